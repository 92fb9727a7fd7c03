// libzmq is not built for ThreadSanitizer: its lock-free queues between our
// thread and its I/O thread look like races. Built into the test program so
// it runs clean without any environment.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libzmq.so.5\n"; }
