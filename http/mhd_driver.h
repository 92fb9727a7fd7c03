#pragma once
// MhdDriver: runs one libmicrohttpd daemon on a libuv loop, with no thread
// of the library's own, so that every turn of the loop polls every socket.
//
// What the owner passes: a daemon it started with MHD_USE_EPOLL (and no
// internal thread), and a run hook called after every run of the library
// (where the owner notes what the run did: closes, room to make). The owner
// keeps the daemon: it closes the driver first, then stops the daemon.
//
// How the library is driven, and why no turn can starve:
// - its epoll descriptor is watched by a poll handle: readiness of any of
//   its sockets runs it once, in the loop's poll phase;
// - its own time-outs (idle connections) by a timer of at least 1 ms;
// - when the library says work is waiting already (MHD_get_timeout of 0:
//   bytes in its buffers, a resumed request, a slot freed at its cap), or
//   the owner says so (RunSoon, e.g. after resuming a request), it runs once
//   in the next turn from an idle handle, after the loop has polled every
//   socket again without waiting. A run never schedules itself within the
//   same phase (a timer re-armed at 0 ms from its own callback is run again
//   in the same timer phase by libuv, and the loop would never poll).
// One run does a bounded amount: each ready connection reads once and
// writes once (the library's own step), so one client pipelining requests
// is served a few of them per turn, beside everyone else.
//
// Loop thread only.

#include <functional>
#include <memory>

#include "util/result.h"
#include "uvw/uvw.h"

struct MHD_Daemon;

namespace http {

class MhdDriver {
 public:
  using RunHook = std::function<void()>;
  // Starts driving `daemon` (not owned); `afterRun` may be empty.
  static util::Result<std::unique_ptr<MhdDriver>> Start(std::shared_ptr<uvw::Loop> loop, MHD_Daemon* daemon,
                                                        RunHook afterRun);
  MhdDriver(const MhdDriver&) = delete;
  MhdDriver& operator=(const MhdDriver&) = delete;
  ~MhdDriver();

  // The library has work to do that its descriptor may not show (a request
  // resumed, a connection shut down from outside): one run next turn.
  void RunSoon();
  // Runs of the library since start (for tests and benchmarks).
  std::uint64_t Runs() const { return runs; }
  // Closes the loop handles; the daemon is left to its owner. Idempotent.
  void Close();

 private:
  struct Key {};

 public:
  MhdDriver(Key, MHD_Daemon* daemon, RunHook afterRun);

 private:
  util::Result<bool> Open(const std::shared_ptr<uvw::Loop>& loop);
  void Run();
  // After a run: the next one from the timer, or next turn if work waits.
  void Schedule();

  MHD_Daemon* daemon;
  RunHook afterRun;
  std::shared_ptr<uvw::PollHandle> poll;
  std::shared_ptr<uvw::TimerHandle> timer;
  std::shared_ptr<uvw::IdleHandle> idle;
  std::uint64_t runs = 0;
  bool running = false;  // within a run: RunSoon waits for its end
  bool soon = false;     // RunSoon asked during a run
};

}  // namespace http
