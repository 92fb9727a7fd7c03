#pragma once
// A blocking loopback client for the lifecycle tests: binds the source
// address it is given (the server counts connections per address), sends,
// and reads with a time limit, so that a server that forgets to close shows
// as a failed expectation in seconds rather than a hung test.

#include <chrono>
#include <string>

namespace server_test {

class TestClient {
 public:
  // Connects from `source` (an IPv4 loopback address) to 127.0.0.1:port.
  // `receiveBuffer` > 0 sets SO_RCVBUF before connecting (a reader that
  // makes the server meet a full socket).
  TestClient(const std::string& source, unsigned port, int receiveBuffer = 0);
  ~TestClient();
  TestClient(const TestClient&) = delete;
  TestClient& operator=(const TestClient&) = delete;

  bool Connected() const { return fd >= 0; }
  // False once the connection is gone (a send after the server's close is
  // reset).
  bool Send(const std::string& bytes);
  void ShutdownWrite();
  // Closes with a reset (SO_LINGER 0).
  void Reset();

  // What one read gives within `limit`.
  enum class Seen { data, end, reset, nothing };
  struct Read {
    Seen seen;
    std::string bytes;
  };
  Read ReadSome(std::chrono::milliseconds limit, std::size_t most = 65536);

  // Reads until the server ends the stream (or resets it) or `limit` passes.
  struct Outcome {
    std::string bytes;
    Seen last;  // end, reset, or nothing (still open at the limit)
    std::chrono::milliseconds took;
  };
  Outcome ReadToEnd(std::chrono::milliseconds limit);

 private:
  int fd = -1;
};

}  // namespace server_test
