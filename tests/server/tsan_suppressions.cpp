// Linked into the test program only in ThreadSanitizer builds, so that it runs
// clean without any environment; kelnmq/tsan.supp holds the same line and why
// (libzmq is not instrumented: its own I/O thread, and the fake daemon's,
// hand message buffers through atomics ThreadSanitizer cannot see).
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libzmq.so.5\n"; }
