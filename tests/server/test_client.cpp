#include "test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace server_test {

namespace {

sockaddr_in ipv4(const std::string& ip, unsigned port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, ip.c_str(), &address.sin_addr);
  return address;
}

}  // namespace

TestClient::TestClient(const std::string& source, unsigned port, int receiveBuffer) {
  fd = socket(AF_INET, SOCK_STREAM, 0);
  // Set before connect, because the TCP window scale is settled during the handshake.
  if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // Port 0 lets the kernel pick a free source port.
  const sockaddr_in from = ipv4(source, 0);
  const sockaddr_in to = ipv4("127.0.0.1", port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    fd = -1;
  }
}

TestClient::~TestClient() {
  if (fd >= 0) close(fd);
}

bool TestClient::Send(const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed connection
    // into an error return; SIGPIPE would end the test process.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

void TestClient::ShutdownWrite() { shutdown(fd, SHUT_WR); }

void TestClient::Reset() {
  // Lingering for zero seconds makes close drop unsent data and send a RST instead of the usual
  // FIN.
  const linger hard{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close(fd);
  // Keeps the destructor from closing the same number again.
  fd = -1;
}

TestClient::Read TestClient::ReadSome(std::chrono::milliseconds limit, std::size_t most) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0) return {Seen::nothing, {}};
  std::string bytes(most, '\0');
  const ssize_t n = recv(fd, bytes.data(), bytes.size(), 0);
  if (n < 0) return {errno == ECONNRESET ? Seen::reset : Seen::nothing, {}};
  if (n == 0) return {Seen::end, {}};
  bytes.resize(static_cast<std::size_t>(n));
  return {Seen::data, std::move(bytes)};
}

TestClient::Outcome TestClient::ReadToEnd(std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + limit;
  Outcome outcome{{}, Seen::nothing, {}};
  while (Clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Under a millisecond left is cut to 0, which would make poll return at once and this loop
    // spin; 1 ms lets it wait.
    Read read = ReadSome(std::max(left, std::chrono::milliseconds(1)));
    if (read.seen == Seen::data) {
      outcome.bytes += read.bytes;
      continue;
    }
    if (read.seen != Seen::nothing) {
      outcome.last = read.seen;
      break;
    }
  }
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return outcome;
}

}  // namespace server_test
