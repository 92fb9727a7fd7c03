#pragma once
// The one link to the name-system daemon, driven from the caller's libuv
// loop: requests go out with Ask, and every reply handler runs on the loop
// thread. Loop thread only, every method.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uvw/uvw.h"

class VMQ {
 public:
  // `parts` are the reply parts when `success`, otherwise empty.
  using Handler = std::function<void(bool success, std::vector<std::string> parts)>;

  // What became of the requests since start (see kelnmq::RequestCounters).
  struct RequestCounts {
    std::uint64_t sent = 0;
    std::uint64_t failed = 0;
    std::uint64_t timedOut = 0;
  };

  // Starts the messaging library on `loop` and asks it to connect to
  // `rpcurl` (a ZeroMQ endpoint), without waiting for the connection. Its
  // messages go to standard output, from warnings up, or from debug up when
  // `verbose`. An endpoint the library rejects raises its error.
  VMQ(uvw::Loop& loop, std::string rpcurl, bool verbose);
  // Closes as Close does.
  ~VMQ();
  VMQ(const VMQ&) = delete;
  VMQ& operator=(const VMQ&) = delete;

  // Sends `body` to the daemon's `endpoint`. `handler` runs later on the
  // loop thread, never inside this call, at most once: `true` with the
  // reply, or `false` on a refusal, a time-out or no connection.
  void Ask(std::string_view endpoint, std::string body, Handler handler);

  RequestCounts Counters() const;

  // Fails every request not yet answered, closes the library's handles on
  // the loop (their closes complete when it next runs) and stops its
  // threads. No handler runs after it returns.
  void Close();

 private:
  struct State;
  std::shared_ptr<State> state;
};
