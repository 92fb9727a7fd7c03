// TCPHandle over loopback: connection life cycle, reads, writes and errors.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "support.h"

namespace uvw_test {
namespace {

using uvw::TCPHandle;

// Accepts every connection into a handle counted by `tally`, reads it, and
// closes it at the end of the stream or on an error.
void serve(TCPHandle& server, Tally& tally) {
  server.on<uvw::ListenEvent>([&tally](auto&, TCPHandle& srv) {
    auto conn = srv.loop()->resource<TCPHandle>();
    tally.Watch(*conn);
    conn->on<uvw::EndEvent>([](auto&, TCPHandle& h) { h.close(); });
    conn->on<uvw::ErrorEvent>([](auto&, TCPHandle& h) { h.close(); });
    ASSERT_EQ(srv.accept(*conn), 0);
    ASSERT_EQ(conn->read(), 0);
  });
}

using TcpTest = LoopTest;

// Ping and pong with half-closes on both sides. The test keeps no reference
// to any handle: each lives on its own until its close completes.
TEST_F(TcpTest, ExchangeWithHalfClosesAndNoOutsideReferences) {
  Tally server, conn, client;
  std::weak_ptr<TCPHandle> weakServer, weakConn, weakClient;
  unsigned port = 0;
  {
    auto srv = Listener(&port);
    weakServer = srv;
    server.Watch(*srv);
    srv->on<uvw::ListenEvent>([&](auto&, TCPHandle& s) {
      auto c = s.loop()->resource<TCPHandle>();
      weakConn = c;
      conn.Watch(*c);
      c->on<uvw::EndEvent>([&](auto&, TCPHandle& h) {
        EXPECT_EQ(uvw::port_of(h.sock()), port);
        EXPECT_EQ(uvw::ip_of(h.peer()), "127.0.0.1");
        h.write(bytes_of("pong"), 4);
        h.shutdown();
      });
      c->on<uvw::ShutdownEvent>([&s](auto&, TCPHandle& h) {
        h.close();
        s.close();
      });
      ASSERT_EQ(s.accept(*c), 0);
      ASSERT_EQ(c->read(), 0);
    });

    auto cli = loop->resource<TCPHandle>();
    weakClient = cli;
    client.Watch(*cli);
    cli->on<uvw::ConnectEvent>([&](auto&, TCPHandle& h) {
      EXPECT_EQ(uvw::port_of(h.peer()), port);
      h.noDelay(true);
      h.read();
      h.write(bytes_of("ping"), 4);
      h.shutdown();
    });
    cli->on<uvw::EndEvent>([](auto&, TCPHandle& h) { h.close(); });
    ASSERT_EQ(cli->connect(uvw::as_sockaddr(loopback(port))), 0);
  }
  Run();

  EXPECT_EQ(server.listen, 1);
  EXPECT_EQ(conn.received, "ping");
  EXPECT_EQ(client.received, "pong");
  for (Tally* t : {&conn, &client}) {
    EXPECT_EQ(t->end, 1);
    EXPECT_EQ(t->write, 1);
    EXPECT_EQ(t->shutdown, 1);
  }
  EXPECT_EQ(client.connect, 1);
  for (Tally* t : {&server, &conn, &client}) {
    EXPECT_EQ(t->close, 1);
    EXPECT_TRUE(t->errors.empty()) << uv_err_name(t->errors.front());
  }
  EXPECT_TRUE(weakServer.expired());
  EXPECT_TRUE(weakConn.expired());
  EXPECT_TRUE(weakClient.expired());
}

// How the server side sees a peer that goes away: an orderly close is the
// end of the stream, a reset is a read error, and neither is seen twice.
TEST_F(TcpTest, PeerCloseIsEndAndPeerResetIsError) {
  struct Case {
    const char* name;
    std::function<void(TCPHandle&)> leave;
    int ends;
    std::vector<int> errors;
  };
  const Case cases[] = {
      {"close", [](TCPHandle& h) { h.close(); }, 1, {}},
      {"closeReset", [](TCPHandle& h) { h.closeReset(); }, 0, {UV_ECONNRESET}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tally conn;
    unsigned port = 0;
    auto srv = Listener(&port);
    auto cli = loop->resource<TCPHandle>();
    // Leave only once the server holds the connection and the client knows
    // it is connected, so neither side's outcome depends on timing.
    int ready = 0;
    auto leaveWhenReady = [&] {
      if (++ready == 2) c.leave(*cli);
    };
    srv->on<uvw::ListenEvent>([&](auto&, TCPHandle& s) {
      auto h = s.loop()->resource<TCPHandle>();
      conn.Watch(*h);
      h->on<uvw::EndEvent>([](auto&, TCPHandle& x) { x.close(); });
      h->on<uvw::ErrorEvent>([](auto&, TCPHandle& x) { x.close(); });
      ASSERT_EQ(s.accept(*h), 0);
      ASSERT_EQ(h->read(), 0);
      s.close();
      leaveWhenReady();
    });
    cli->on<uvw::ConnectEvent>([&](auto&, auto&) { leaveWhenReady(); });
    ASSERT_EQ(cli->connect(uvw::as_sockaddr(loopback(port))), 0);
    Run();
    EXPECT_EQ(conn.end, c.ends);
    EXPECT_EQ(conn.errors, c.errors);
    EXPECT_EQ(conn.data, 0);
    EXPECT_EQ(conn.close, 1);
  }
}

// One large write arrives as several reads, none larger than the read
// buffer, with every byte intact, though each read reuses the buffer.
TEST_F(TcpTest, LargeSendArrivesAsSeveralBoundedReads) {
  constexpr std::size_t kSize = 100'000;
  std::string sent(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) sent[i] = static_cast<char>((i * 7919) >> 3);

  std::vector<std::string> kept;
  int ends = 0;
  unsigned port = 0;
  auto srv = Listener(&port);
  srv->on<uvw::ListenEvent>([&](auto&, TCPHandle& s) {
    auto conn = s.loop()->resource<TCPHandle>();
    conn->on<uvw::DataEvent>([&](uvw::DataEvent& e, auto&) { kept.emplace_back(e.data, e.length); });
    conn->on<uvw::EndEvent>([&](auto&, TCPHandle& h) {
      ++ends;
      h.close();
    });
    ASSERT_EQ(s.accept(*conn), 0);
    ASSERT_EQ(conn->read(), 0);
    s.close();
  });
  Tally client;
  auto cli = loop->resource<TCPHandle>();
  client.Watch(*cli);
  cli->on<uvw::ConnectEvent>([&](auto&, TCPHandle& h) {
    h.write(bytes_of(sent), kSize);
    h.shutdown();
  });
  cli->on<uvw::ShutdownEvent>([](auto&, TCPHandle& h) { h.close(); });
  ASSERT_EQ(cli->connect(uvw::as_sockaddr(loopback(port))), 0);
  Run();

  EXPECT_EQ(client.write, 1);
  EXPECT_TRUE(client.errors.empty());
  EXPECT_EQ(ends, 1);
  EXPECT_GE(kept.size(), 2u);
  std::string received;
  for (const std::string& read : kept) {
    EXPECT_GT(read.size(), 0u);
    EXPECT_LE(read.size(), 65'536u);
    received += read;
  }
  EXPECT_EQ(received.size(), kSize);
  EXPECT_TRUE(received == sent) << "bytes differ";
}

TEST_F(TcpTest, BindToPortInUseReportsAddressInUse) {
  unsigned port = 0;
  auto first = Listener(&port);
  auto second = loop->resource<TCPHandle>();
  Tally tally;
  tally.Watch(*second);
  std::string name, text;
  second->on<uvw::ErrorEvent>([&](uvw::ErrorEvent& e, auto&) {
    name = e.name();
    text = e.what();
  });

  int rc = second->bind(uvw::as_sockaddr(loopback(port)));
  EXPECT_EQ(rc, UV_EADDRINUSE);
  EXPECT_EQ(tally.errors, std::vector<int>{UV_EADDRINUSE}) << "published before bind returned";
  EXPECT_EQ(name, "EADDRINUSE");
  EXPECT_EQ(text, "address already in use");

  first->close();
  second->close();
  Run();
  EXPECT_EQ(tally.errors.size(), 1u);
  EXPECT_EQ(tally.close, 1);
}

// What a synchronous failure looks like: the negative libuv code returned,
// and exactly one ErrorEvent with that code already published by then.
TEST_F(TcpTest, SynchronousFailuresPublishThenReturnTheCode) {
  struct Case {
    const char* name;
    int code;
    std::function<int(TCPHandle&)> op;
  };
  const Case cases[] = {
      {"write before connecting", UV_EBADF, [](TCPHandle& h) { return h.write(bytes_of("ping"), 4); }},
      {"read before connecting", UV_ENOTCONN, [](TCPHandle& h) { return h.read(); }},
      {"shutdown before connecting", UV_ENOTCONN, [](TCPHandle& h) { return h.shutdown(); }},
      {"IPv6-only bind of an IPv4 address", UV_EINVAL,
       [](TCPHandle& h) { return h.bind(uvw::as_sockaddr(loopback(0)), UV_TCP_IPV6ONLY); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto h = loop->resource<TCPHandle>();
    Tally tally;
    tally.Watch(*h);
    int rc = c.op(*h);
    EXPECT_EQ(rc, c.code) << uv_err_name(rc);
    const std::vector<int> expected{c.code};
    EXPECT_EQ(tally.errors, expected);
    h->close();
    Run();
    EXPECT_EQ(tally.errors, expected) << "nothing more published later";
    EXPECT_EQ(tally.close, 1);
  }
}

TEST_F(TcpTest, AcceptFailureIsPublishedOnTheListener) {
  unsigned port = 0;
  auto srv = Listener(&port);
  Tally server, client;
  server.Watch(*srv);
  auto cli = loop->resource<TCPHandle>();
  client.Watch(*cli);
  EXPECT_EQ(srv->accept(*cli), UV_EAGAIN);
  EXPECT_EQ(server.errors, std::vector<int>{UV_EAGAIN});
  EXPECT_TRUE(client.errors.empty());
  srv->close();
  cli->close();
  Run();
}

// A write still queued when its handle closes completes with ECANCELED, and
// never as a success; AddressSanitizer checks that its buffer is freed once.
TEST_F(TcpTest, WritePendingAtCloseIsCancelled) {
  struct Case {
    const char* name;
    bool afterConnect;  // else written and closed while still connecting
    std::size_t size;
    int connects;
    std::vector<int> errors;
  };
  const Case cases[] = {
      {"queued behind the connect", false, 4, 0, {UV_ECANCELED, UV_ECANCELED}},
      {"larger than the socket buffers", true, 32u << 20, 1, {UV_ECANCELED}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tally sink, client;
    unsigned port = 0;
    auto srv = Listener(&port);
    serve(*srv, sink);
    auto cli = loop->resource<TCPHandle>();
    client.Watch(*cli);
    auto writeAndClose = [&c](TCPHandle& h) {
      ASSERT_EQ(h.write(std::make_unique<char[]>(c.size), c.size), 0);
      ASSERT_GT(h.writeQueueSize(), 0u) << "the write completed at once";
      h.close();
    };
    cli->on<uvw::ConnectEvent>([&](auto&, TCPHandle& h) { writeAndClose(h); });
    cli->on<uvw::CloseEvent>([&srv](auto&, auto&) { srv->close(); });
    ASSERT_EQ(cli->connect(uvw::as_sockaddr(loopback(port))), 0);
    if (!c.afterConnect) writeAndClose(*cli);
    Run();
    EXPECT_EQ(client.connect, c.connects);
    EXPECT_EQ(client.write, 0);
    EXPECT_EQ(client.errors, c.errors);
    EXPECT_EQ(client.close, 1);
  }
}

// shutdownNow sends the FIN within the call once the writes are out, and
// publishes nothing; with a write still queued it refuses, and so it does on a
// handle that is not connected.
TEST_F(TcpTest, ShutdownNowEndsTheSendingSideOnceTheWritesAreOut) {
  {
    auto idle = loop->resource<TCPHandle>();
    EXPECT_NE(idle->shutdownNow(), 0);
    idle->close();
  }
  Tally sink, client;
  unsigned port = 0;
  auto srv = Listener(&port);
  serve(*srv, sink);
  auto cli = loop->resource<TCPHandle>();
  client.Watch(*cli);
  int busy = 1, now = 1;
  constexpr unsigned kLarge = 32u << 20;  // more than the socket buffers take at once
  cli->on<uvw::ConnectEvent>([&](auto&, TCPHandle& h) {
    ASSERT_EQ(h.write(std::make_unique<char[]>(kLarge), kLarge), 0);
    ASSERT_GT(h.writeQueueSize(), 0u) << "the write completed at once";
    busy = h.shutdownNow();
    h.read();
  });
  cli->on<uvw::WriteEvent>([&](auto&, TCPHandle& h) { now = h.shutdownNow(); });
  cli->on<uvw::EndEvent>([&srv](auto&, TCPHandle& h) {
    h.close();
    srv->close();
  });
  ASSERT_EQ(cli->connect(uvw::as_sockaddr(loopback(port))), 0);
  Run();
  EXPECT_EQ(busy, UV_EBUSY);
  EXPECT_EQ(now, 0);
  EXPECT_EQ(sink.received.size(), kLarge);
  EXPECT_EQ(sink.end, 1);  // the FIN came: the server ended its side in turn
  EXPECT_EQ(client.end, 1);
  EXPECT_EQ(client.shutdown, 0);
  EXPECT_TRUE(client.errors.empty());
}

// What the socket takes at once is written with no request and no event;
// with a write queued, nothing is, so the bytes keep their order.
// Both ways of trying: a plain write, and one the FIN is to follow.
TEST_F(TcpTest, TryWriteTakesWhatTheSocketTakesAndNothingBehindAQueuedWrite) {
  for (const bool endFollows : {false, true}) {
    SCOPED_TRACE(endFollows ? "end follows" : "plain");
    Tally sink;
    unsigned port = 0;
    auto srv = Listener(&port);
    serve(*srv, sink);
    auto cli = loop->resource<TCPHandle>();
    int small = -1, behind = -1, writes = 0;
    constexpr unsigned kLarge = 32u << 20;  // more than the socket buffers take at once
    cli->on<uvw::ConnectEvent>([&](auto&, TCPHandle& h) {
      small = h.tryWrite("abc", 3, endFollows);
      ASSERT_EQ(h.write(std::make_unique<char[]>(kLarge), kLarge), 0);
      ASSERT_GT(h.writeQueueSize(), 0u) << "the write completed at once";
      behind = h.tryWrite("def", 3, endFollows);
    });
    cli->on<uvw::WriteEvent>([&](auto&, TCPHandle& h) {
      ++writes;
      ASSERT_EQ(h.tryWrite("ghi", 3, endFollows), 3);
      h.close();
      srv->close();
    });
    ASSERT_EQ(cli->connect(uvw::as_sockaddr(loopback(port))), 0);
    Run();
    EXPECT_EQ(small, 3);
    EXPECT_EQ(behind, 0);
    EXPECT_EQ(writes, 1);  // the queued one; the tried ones publish nothing
    ASSERT_EQ(sink.received.size(), 3 + kLarge + 3);
    EXPECT_EQ(sink.received.substr(0, 3), "abc");
    EXPECT_EQ(sink.received.substr(3 + kLarge), "ghi");
  }
}

// The kernel's TCP_INFO goes on past glibc's struct tcp_info (the kernel
// only ever appends to it): the counter of segments sent comes after four
// 64-bit rates and counts.
struct KernelTcpInfo {
  tcp_info known;
  std::uint64_t pacingRate, maxPacingRate, bytesAcked, bytesReceived;
  std::uint32_t segmentsOut, segmentsIn;
};

// Nothing where the counter is not given (an emulator's TCP_INFO may be a
// single int).
std::optional<unsigned> segments_sent(TCPHandle& handle) {
  uv_os_fd_t fd = -1;
  if (uv_fileno(reinterpret_cast<uv_handle_t*>(handle.raw()), &fd) != 0) return std::nullopt;
  KernelTcpInfo info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || size < offsetof(KernelTcpInfo, segmentsIn))
    return std::nullopt;
  return info.segmentsOut;
}

// A short write followed at once by the FIN: with endFollows they leave in
// one segment, which spares the peer a second wake-up; the peer reads the
// same bytes and the same end either way.
TEST_F(TcpTest, TryWriteBeforeTheEndSendsTheDataAndTheFinInOneSegment) {
  for (const auto& [follows, segments] : {std::pair{false, 2u}, std::pair{true, 1u}}) {
    const bool endFollows = follows;  // clang 14 lets no lambda capture a structured binding
    SCOPED_TRACE(endFollows ? "end follows" : "plain");
    Tally sink;
    unsigned port = 0;
    auto srv = Listener(&port);
    serve(*srv, sink);
    auto cli = loop->resource<TCPHandle>();
    std::optional<unsigned> before, after;
    cli->on<uvw::ConnectEvent>([&](auto&, TCPHandle& h) {
      before = segments_sent(h);
      ASSERT_EQ(h.tryWrite("answer\r\n", 8, endFollows), 8);
      ASSERT_EQ(h.shutdownNow(), 0);
      after = segments_sent(h);
      h.read();
    });
    cli->on<uvw::EndEvent>([&](auto&, TCPHandle& h) {
      h.close();
      srv->close();
    });
    ASSERT_EQ(cli->connect(uvw::as_sockaddr(loopback(port))), 0);
    Run();
    EXPECT_EQ(sink.received, "answer\r\n");
    EXPECT_EQ(sink.end, 1);
    if (!before || !after) GTEST_SKIP() << "TCP_INFO here does not count the segments sent";
    EXPECT_EQ(*after - *before, segments);
  }
}

}  // namespace
}  // namespace uvw_test
