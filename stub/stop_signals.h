#pragma once
// SIGINT and SIGTERM as a readable descriptor, so that the socket loop can
// poll for them beside its socket and stop between two messages.

namespace stub {

class StopSignals {
 public:
  // Blocks both signals in the calling thread. Construct it before any other
  // thread starts (the ZeroMQ context's): threads inherit the blocked mask,
  // so a signal waits for the descriptor instead of ending the process.
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Readable once a stop signal came; -1 when the system refused.
  int Fd() const { return fd; }

 private:
  int fd;
};

}  // namespace stub
