// Built into the test program so that it runs clean under ThreadSanitizer
// without any environment; the same text as kelnmq/tsan.supp, which says why.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libzmq.so.5\n"; }
