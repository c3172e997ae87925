// The shaping engine's pool of small blocks: blocks alive at the same time
// never overlap and hold what was written into them, whatever mix of sizes
// is asked, and a freed block serves the next request of its size.
#include "fontengine/shaping/blockpool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

namespace qv::fontengine {
namespace {
namespace blockpool_test {

struct TBlock {
  unsigned char* Bytes;
  size_t Size;
  unsigned char Fill;
};

// Every size up to past the largest kept one, in a shuffled order, half of
// them freed and asked again while the others live.
TEST(BlockPool, LiveBlocksNeverOverlapAndKeepTheirBytes) {
  std::mt19937 random(11);
  std::vector<TBlock> blocks;
  auto make = [&](size_t aSize) {
    TBlock block{static_cast<unsigned char*>(PoolAllocate(aSize)), aSize, static_cast<unsigned char>(random())};
    ASSERT_EQ(reinterpret_cast<uintptr_t>(block.Bytes) % __STDCPP_DEFAULT_NEW_ALIGNMENT__, 0u) << aSize;
    std::memset(block.Bytes, block.Fill, aSize);
    blocks.push_back(block);
  };
  for (int32_t round = 0; round < 3; ++round)
    for (size_t size = 1; size <= 700; size += 1 + size / 64)
      make(size);
  std::shuffle(blocks.begin(), blocks.end(), random);
  const size_t half = blocks.size() / 2;
  std::vector<size_t> freedSizes;
  for (size_t i = 0; i < half; ++i) {
    PoolFree(blocks[i].Bytes, blocks[i].Size);
    freedSizes.push_back(blocks[i].Size);
  }
  blocks.erase(blocks.begin(), blocks.begin() + std::ptrdiff_t(half));
  for (size_t size : freedSizes)
    make(size);
  std::vector<std::pair<uintptr_t, uintptr_t>> spans;
  for (const TBlock& block : blocks) {
    for (size_t k = 0; k < block.Size; ++k)
      ASSERT_EQ(block.Bytes[k], block.Fill) << block.Size;
    spans.emplace_back(reinterpret_cast<uintptr_t>(block.Bytes), reinterpret_cast<uintptr_t>(block.Bytes) + block.Size);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t i = 1; i < spans.size(); ++i)
    ASSERT_LE(spans[i - 1].second, spans[i].first);
  for (const TBlock& block : blocks)
    PoolFree(block.Bytes, block.Size);
}

TEST(BlockPool, AFreedBlockServesTheNextOfItsSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "every block comes from the heap under AddressSanitizer";
#endif
  void* first = PoolAllocate(40);
  PoolFree(first, 40);
  // 33 to 48 bytes share one size.
  void* again = PoolAllocate(48);
  EXPECT_EQ(again, first);
  void* other = PoolAllocate(40);
  EXPECT_NE(other, first);
  PoolFree(again, 48);
  PoolFree(other, 40);
  PoolFree(nullptr, 40);
}

// Blocks given back together (a segment's entries) serve the next requests
// of their size, more of them than the pool held room for, and mixed with
// single ones.
TEST(BlockPool, BlocksFreedTogetherServeTheNextOfTheirSize) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "every block comes from the heap under AddressSanitizer";
#endif
  for (const size_t size : {size_t(24), size_t(288), size_t(512)})
    for (const size_t count : {size_t(1), size_t(300)}) {
      std::vector<void*> blocks;
      for (size_t i = 0; i < count; ++i)
        blocks.push_back(PoolAllocate(size));
      PoolFreeAll(blocks.data(), blocks.size(), size);
      std::vector<void*> again;
      for (size_t i = 0; i < count; ++i)
        again.push_back(PoolAllocate(size));
      std::sort(blocks.begin(), blocks.end());
      std::sort(again.begin(), again.end());
      EXPECT_EQ(again, blocks) << size << " " << count;
      PoolFree(again.back(), size);
      again.pop_back();
      PoolFreeAll(again.data(), again.size(), size);
    }
  PoolFreeAll(nullptr, 0, 40);
}

} // namespace blockpool_test
} // namespace
} // namespace qv::fontengine
