// TCPHandle::open: serving a listening socket made outside libuv, as a
// service manager hands one over.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support.h"

namespace uvw_test {
namespace {

using uvw::TCPHandle;

using TcpOpenTest = LoopTest;

// A socket bound and listening before the handle existed: the handle
// reports its address, accepts on it, and closes it with itself.
TEST_F(TcpOpenTest, ServesASocketListeningBeforehand) {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const int no = 0;
  ASSERT_EQ(setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no), 0);
  sockaddr_storage any;
  ASSERT_TRUE(uvw::make_address("::", 0, any));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(sockaddr_in6)), 0);
  ASSERT_EQ(::listen(fd, 16), 0);

  auto server = loop->resource<TCPHandle>();
  ASSERT_EQ(server->open(fd), 0);
  const unsigned port = uvw::port_of(server->sock());
  ASSERT_NE(port, 0u);

  // One IPv4 client reaches the dual-stack socket.
  std::string peerSeen;
  server->on<uvw::ListenEvent>([&](auto&, TCPHandle& s) {
    auto conn = s.loop()->resource<TCPHandle>();
    ASSERT_EQ(s.accept(*conn), 0);
    peerSeen = uvw::ip_of(conn->peer());
    conn->close();
    s.close();
  });
  ASSERT_EQ(server->listen(), 0);
  Tally client;
  auto cli = loop->resource<TCPHandle>();
  client.Watch(*cli);
  cli->on<uvw::ConnectEvent>([](auto&, TCPHandle& h) { h.close(); });
  ASSERT_EQ(cli->connect(uvw::as_sockaddr(loopback(port))), 0);
  Run();
  EXPECT_EQ(client.connect, 1);
  EXPECT_EQ(peerSeen, "::ffff:127.0.0.1");
  // Closed with the handle: the descriptor is free again.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// A descriptor that is not open is refused with an error, and the handle
// can still be closed.
TEST_F(TcpOpenTest, RefusesADescriptorThatIsNotOpen) {
  auto handle = loop->resource<TCPHandle>();
  std::vector<int> errors;
  handle->on<uvw::ErrorEvent>([&](uvw::ErrorEvent& e, auto&) { errors.push_back(e.code()); });
  EXPECT_EQ(handle->open(-1), UV_EBADF);
  EXPECT_EQ(errors, std::vector<int>{UV_EBADF});
  handle->close();
  Run();
}

}  // namespace
}  // namespace uvw_test
