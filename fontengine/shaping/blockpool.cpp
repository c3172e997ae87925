/*
 * Keeps freed blocks on per-thread stacks, one per 16-byte size class, and hands them out again
 * before asking the heap. The inline paths in the header handle a non-empty stack or one with
 * room; the functions here take over when a stack is empty, full or already released. Since gPool
 * belongs to one thread, no locking is needed, and a block may be freed on another thread than the
 * one that made it.
 */
#include "fontengine/shaping/blockpool.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace qv::fontengine {

namespace pool_detail {

__thread TThreadPool gPool __attribute__((tls_model("initial-exec")));

} // namespace pool_detail

namespace {

using namespace pool_detail;

struct TPoolRelease {
  bool Armed = false;
  ~TPoolRelease() {
    // Emptied lists have zero capacity, which sends later inline frees to FreeSlow, where Gone
    // keeps them from growing a list again.
    for (TClassList& list : gPool.Lists) {
      for (uint32_t i = 0; i < list.Count; ++i)
        ::operator delete(list.Blocks[i]);
      std::free(list.Blocks);
      list = TClassList{};
    }
    gPool.KeptBytes = 0;
    gPool.Gone = true;
  }
};

[[gnu::tls_model("initial-exec")]] thread_local TPoolRelease gRelease;

// Room for at least aNeeded blocks in the list.
bool Grow(TClassList& aList, size_t aNeeded) noexcept {
  // The first kept block of the thread arms the release at its end.
  gRelease.Armed = true;
  // Doubles from 256, so a need of 300 gives 512 slots.
  size_t capacity = aList.Capacity ? aList.Capacity : 256;
  while (capacity < aNeeded)
    capacity *= 2;
  if (capacity > UINT32_MAX)
    return false;
  void** blocks = static_cast<void**>(std::malloc(sizeof(void*) * capacity));
  if (!blocks)
    return false;
  if (aList.Count)
    std::memcpy(blocks, aList.Blocks, sizeof(void*) * aList.Count);
  std::free(aList.Blocks);
  aList.Blocks = blocks;
  aList.Capacity = uint32_t(capacity);
  return true;
}

} // namespace

namespace pool_detail {

void* AllocateSlow(size_t aSize) {
  // Every block of a class has the class's full size, so that any of them
  // serves any size of the class.
  if (!Kept(aSize))
    return ::operator new(aSize);
  // A request for 20 bytes falls in class 1 and gets 32.
  return ::operator new((ClassOf(aSize) + 1) * kStep);
}

void FreeSlow(void* aBlock, size_t aSize) noexcept {
  if (!aBlock)
    return;
  // A size of 0 is not kept either, because aSize - 1 wraps around in Kept.
  if (!Kept(aSize) || gPool.Gone) {
    ::operator delete(aBlock);
    return;
  }
  const size_t c = ClassOf(aSize), bytes = (c + 1) * kStep;
  TClassList& list = gPool.Lists[c];
  if (gPool.KeptBytes + bytes > kKeptBytes || (list.Count == list.Capacity && !Grow(list, size_t(list.Count) + 1))) {
    ::operator delete(aBlock);
    return;
  }
  list.Blocks[list.Count++] = aBlock;
  gPool.KeptBytes += bytes;
}

} // namespace pool_detail

void* PoolAllocate(size_t aSize) { return PoolAllocateInline(aSize); }

void PoolFree(void* aBlock, size_t aSize) noexcept { PoolFreeInline(aBlock, aSize); }

void PoolFreeAll(void* const* aBlocks, size_t aCount, size_t aSize) noexcept {
  size_t kept = 0;
  if (Kept(aSize) && !gPool.Gone && aCount > 0) {
    const size_t c = ClassOf(aSize), bytes = (c + 1) * kStep;
    TClassList& list = gPool.Lists[c];
    // KeptBytes never exceeds kKeptBytes, so the subtraction cannot wrap.
    const size_t room = (kKeptBytes - gPool.KeptBytes) / bytes;
    kept = aCount < room ? aCount : room;
    // If the stack cannot grow, only its free slots are filled and the remaining blocks go to the
    // heap below.
    if (list.Count + kept > list.Capacity && !Grow(list, list.Count + kept))
      kept = list.Capacity - list.Count;
    if (kept)
      std::memcpy(list.Blocks + list.Count, aBlocks, sizeof(void*) * kept);
    list.Count += uint32_t(kept);
    gPool.KeptBytes += kept * bytes;
  }
  for (size_t i = kept; i < aCount; ++i)
    ::operator delete(aBlocks[i]);
}

} // namespace qv::fontengine
