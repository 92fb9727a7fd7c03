#include "http/mhd_driver.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include <microhttpd.h>

namespace http {

MhdDriver::MhdDriver(Key, MHD_Daemon* daemon, RunHook afterRun) : daemon(daemon), afterRun(std::move(afterRun)) {}

util::Result<std::unique_ptr<MhdDriver>> MhdDriver::Start(std::shared_ptr<uvw::Loop> loop, MHD_Daemon* daemon,
                                                          RunHook afterRun) {
  auto driver = std::make_unique<MhdDriver>(Key{}, daemon, std::move(afterRun));
  auto opened = driver->Open(loop);
  if (!opened.Ok()) return util::Fail(opened.ErrorKind(), opened.Error());
  return driver;
}

util::Result<bool> MhdDriver::Open(const std::shared_ptr<uvw::Loop>& loop) {
  const MHD_DaemonInfo* info = daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_EPOLL_FD) : nullptr;
  if (info == nullptr) return util::Fail(util::Kind::invalid, "the HTTP library runs without an epoll descriptor");
  poll = loop->resource<uvw::PollHandle>(info->epoll_fd);
  timer = loop->resource<uvw::TimerHandle>();
  idle = loop->resource<uvw::IdleHandle>();
  if (!poll || !timer || !idle) {
    Close();
    return util::Fail(util::Kind::unavailable, "cannot watch the HTTP library's descriptor");
  }
  poll->on<uvw::PollEvent>([this](const uvw::PollEvent&, uvw::PollHandle&) { Run(); });
  timer->on<uvw::TimerEvent>([this](const uvw::TimerEvent&, uvw::TimerHandle&) { Run(); });
  idle->on<uvw::IdleEvent>([this](const uvw::IdleEvent&, uvw::IdleHandle&) {
    idle->stop();
    Run();
  });
  poll->start(UV_READABLE);
  // The first run takes up whatever the library has already (a listening
  // socket with connections queued).
  idle->start();
  return true;
}

MhdDriver::~MhdDriver() { Close(); }

void MhdDriver::Close() {
  daemon = nullptr;
  if (poll) poll->close();
  if (timer) timer->close();
  if (idle) idle->close();
  poll.reset();
  timer.reset();
  idle.reset();
}

void MhdDriver::RunSoon() {
  if (running) {
    soon = true;
    return;
  }
  if (idle && !idle->active()) idle->start();
}

void MhdDriver::Run() {
  if (daemon == nullptr) return;
  running = true;
  soon = false;
  MHD_run(daemon);
  ++runs;
  running = false;
  if (afterRun) afterRun();  // may close this driver
  if (daemon == nullptr) return;
  Schedule();
}

void MhdDriver::Schedule() {
  MHD_UNSIGNED_LONG_LONG timeout = 0;
  const bool timed = MHD_get_timeout(daemon, &timeout) == MHD_YES;
  if (soon || (timed && timeout == 0)) {
    soon = false;
    timer->stop();
    if (!idle->active()) idle->start();
    return;
  }
  if (timed)
    timer->start(std::chrono::milliseconds(std::max<MHD_UNSIGNED_LONG_LONG>(timeout, 1)), std::chrono::milliseconds(0));
  else
    timer->stop();
}

}  // namespace http
