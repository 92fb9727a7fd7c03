#pragma once
// Gives the heap's free memory back to the system once there is a lot of it.
// A flood of clients leaves the heap large and full of holes when they go
// (glibc keeps freed memory for reuse and returns only the top of the heap);
// on a small board that memory is better held by the system. Any thread;
// the server calls it from the loop thread about once a second.

#include <cstddef>

// When the heap holds more than `threshold` free bytes, returns every whole
// free page to the system (glibc malloc_trim). Returns whether it trimmed.
// Elsewhere than glibc it does nothing.
bool trim_free_heap(std::size_t threshold);
