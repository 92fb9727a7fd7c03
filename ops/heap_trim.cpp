#include "ops/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

bool trim_free_heap(std::size_t threshold) {
#if defined(__GLIBC__)
  // mallinfo2 walks the arenas' bins only: cheap enough once a second, and
  // malloc_trim runs only after a flood has actually left memory behind.
  if (mallinfo2().fordblks <= threshold) return false;
  malloc_trim(0);
  return true;
#else
  (void)threshold;
  return false;
#endif
}
