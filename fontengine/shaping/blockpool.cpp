#include "fontengine/shaping/blockpool.h"

#include <new>

namespace qv::fontengine {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif
#else
constexpr bool kPooled = true;
#endif

constexpr size_t kStep = 16;
constexpr size_t kLargest = 512;
constexpr size_t kClasses = kLargest / kStep;
// What a thread keeps at most, over all sizes.
constexpr size_t kKeptBytes = size_t(16) << 20;

struct TFreeBlock {
  TFreeBlock* Next;
};

// The kept blocks of one thread: one list per size class. Its lifetime
// ends with the thread; blocks freed after that go to the heap.
struct TThreadPool {
  TFreeBlock* Lists[kClasses] = {};
  size_t KeptBytes = 0;
  ~TThreadPool();
};

thread_local bool gPoolGone = false;
thread_local TThreadPool gPool;

TThreadPool::~TThreadPool() {
  for (TFreeBlock*& list : Lists)
    while (list) {
      TFreeBlock* block = list;
      list = block->Next;
      ::operator delete(block);
    }
  KeptBytes = 0;
  gPoolGone = true;
}

size_t ClassOf(size_t aSize) { return (aSize + kStep - 1) / kStep - 1; }

} // namespace

void* PoolAllocate(size_t aSize) {
  if (!kPooled || aSize == 0 || aSize > kLargest || gPoolGone)
    return ::operator new(aSize);
  const size_t c = ClassOf(aSize);
  TThreadPool& pool = gPool;
  if (TFreeBlock* block = pool.Lists[c]) {
    pool.Lists[c] = block->Next;
    pool.KeptBytes -= (c + 1) * kStep;
    return block;
  }
  // Every block of a class has the class's full size, so that any of them
  // serves any size of the class.
  return ::operator new((c + 1) * kStep);
}

void PoolFree(void* aBlock, size_t aSize) noexcept {
  if (!aBlock)
    return;
  if (!kPooled || aSize == 0 || aSize > kLargest || gPoolGone) {
    ::operator delete(aBlock);
    return;
  }
  const size_t c = ClassOf(aSize);
  TThreadPool& pool = gPool;
  if (pool.KeptBytes + (c + 1) * kStep > kKeptBytes) {
    ::operator delete(aBlock);
    return;
  }
  TFreeBlock* block = static_cast<TFreeBlock*>(aBlock);
  block->Next = pool.Lists[c];
  pool.Lists[c] = block;
  pool.KeptBytes += (c + 1) * kStep;
}

} // namespace qv::fontengine
