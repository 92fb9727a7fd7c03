/*
 * Blocks the two stop signals, then opens a descriptor for them that the destructor closes.
 */
#include "stub/stop_signals.h"

#include <csignal>

#include <sys/signalfd.h>
#include <unistd.h>

namespace stub {

StopSignals::StopSignals() : fd(-1) {
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  // Unblocked signals would still take their default action.
  if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) return;
  fd = signalfd(-1, &stop, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
  if (fd >= 0) close(fd);
}

}  // namespace stub
