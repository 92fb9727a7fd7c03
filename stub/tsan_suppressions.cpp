// Linked into vornd-stub only in ThreadSanitizer builds. libzmq is not built
// for it: its lock-free queues between our thread and its I/O thread look
// like races, and would drown any report about our own code.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libzmq.so.5\n"; }
