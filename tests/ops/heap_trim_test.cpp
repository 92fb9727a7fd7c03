// After a flood the heap's free memory goes back to the system: resident
// memory falls once the trim runs, and a heap with little free is left alone.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "ops/heap_trim.h"
#include "ops/resident_memory.h"

namespace {

#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(HeapTrim, AFloodsFreedMemoryLeavesTheProcess) {
  constexpr std::size_t kBlock = 60000;  // a long query line, as a flood leaves them
  constexpr std::size_t kBlocks = 1000;  // 60 MB
  std::vector<std::unique_ptr<char[]>> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.emplace_back(new char[kBlock]);
    std::memset(blocks.back().get(), 'a', kBlock);  // resident, not just reserved
  }
  // Every block freed but every 50th, so that the free memory sits in holes
  // that glibc does not give back by itself.
  for (std::size_t i = 0; i < kBlocks; ++i) {
    if (i % 50 != 49) blocks[i].reset();
  }
  const std::uint64_t before = resident_bytes().value();
  // Under its threshold the heap is left as it is.
  EXPECT_FALSE(trim_free_heap(std::size_t{1} << 30));
  EXPECT_GT(resident_bytes().value() + 4 * 1024 * 1024, before);
  EXPECT_TRUE(trim_free_heap(4 * 1024 * 1024));
  const std::uint64_t after = resident_bytes().value();
  EXPECT_LT(after + 40 * 1024 * 1024, before) << before << " -> " << after;
}
#endif

}  // namespace
