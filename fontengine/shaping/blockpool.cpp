#include "fontengine/shaping/blockpool.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv::fontengine {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

constexpr size_t kStep = 16;
constexpr size_t kLargest = 512;
constexpr size_t kClasses = kLargest / kStep;
// What a thread keeps at most, over all sizes.
constexpr size_t kKeptBytes = size_t(16) << 20;

// The kept blocks of one size class, as a stack of addresses: taking one
// reads the stack, not the block (which is cold by then).
struct TClassList {
  void** Blocks;
  uint32_t Count;
  uint32_t Capacity;
};

// The kept blocks of one thread. Plain data, so that reaching it costs no
// check of a thread-local constructor; TPoolRelease gives the blocks back
// when the thread ends, and blocks freed after that go to the heap.
struct TThreadPool {
  TClassList Lists[kClasses];
  size_t KeptBytes;
  bool Gone;
};

// The engine lives in programs, not in libraries loaded later: the thread's
// blocks are reached at a fixed offset, without a call to find them.
[[gnu::tls_model("initial-exec")]] thread_local TThreadPool gPool;

struct TPoolRelease {
  bool Armed = false;
  ~TPoolRelease() {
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

size_t ClassOf(size_t aSize) { return (aSize + kStep - 1) / kStep - 1; }

bool Grow(TClassList& aList) noexcept {
  // The first kept block of the thread arms the release at its end.
  gRelease.Armed = true;
  const uint32_t capacity = aList.Capacity ? aList.Capacity * 2 : 256;
  void** blocks = static_cast<void**>(std::malloc(sizeof(void*) * capacity));
  if (!blocks)
    return false;
  if (aList.Count)
    std::memcpy(blocks, aList.Blocks, sizeof(void*) * aList.Count);
  std::free(aList.Blocks);
  aList.Blocks = blocks;
  aList.Capacity = capacity;
  return true;
}

} // namespace

void* PoolAllocate(size_t aSize) {
  if (!kPooled || aSize == 0 || aSize > kLargest)
    return ::operator new(aSize);
  const size_t c = ClassOf(aSize);
  TClassList& list = gPool.Lists[c];
  if (list.Count > 0) {
    gPool.KeptBytes -= (c + 1) * kStep;
    return list.Blocks[--list.Count];
  }
  // Every block of a class has the class's full size, so that any of them
  // serves any size of the class.
  return ::operator new((c + 1) * kStep);
}

void PoolFree(void* aBlock, size_t aSize) noexcept {
  if (!aBlock)
    return;
  if (!kPooled || aSize == 0 || aSize > kLargest || gPool.Gone) {
    ::operator delete(aBlock);
    return;
  }
  const size_t c = ClassOf(aSize), bytes = (c + 1) * kStep;
  TClassList& list = gPool.Lists[c];
  if (gPool.KeptBytes + bytes > kKeptBytes || (list.Count == list.Capacity && !Grow(list))) {
    ::operator delete(aBlock);
    return;
  }
  list.Blocks[list.Count++] = aBlock;
  gPool.KeptBytes += bytes;
}

} // namespace qv::fontengine
