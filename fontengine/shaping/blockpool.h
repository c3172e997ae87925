#pragma once
// Memory for the shaping engine's many small objects of a few sizes (glyph
// entries, trace nodes and the lists of an entry's actions): a run makes thousands of them and frees them all
// together, over and over as the text changes. Freed blocks are kept per
// thread, by size, for the next ones, up to a bound; the rest goes back to
// the general heap. Under AddressSanitizer every block comes from the heap,
// so that a use after free is still found.
//
// For the few callers that make and free blocks by the thousand (the glyph
// entries) taking and giving back a kept block is also inline
// (PoolAllocateInline, PoolFreeInline: a few instructions per block).
#include <cstddef>
#include <cstdint>

namespace qv::fontengine {

namespace pool_detail {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kPooled = false;
#else
inline constexpr bool kPooled = true;
#endif

inline constexpr size_t kStep = 16;
inline constexpr size_t kLargest = 512;
inline constexpr size_t kClasses = kLargest / kStep;
// What a thread keeps at most, over all sizes.
inline constexpr size_t kKeptBytes = size_t(16) << 20;

// The kept blocks of one size class, as a stack of addresses: taking one
// reads the stack, not the block (which is cold by then).
struct TClassList {
  void** Blocks;
  uint32_t Count;
  uint32_t Capacity;
};

// The kept blocks of one thread. Plain data, so that reaching it costs no
// check of a thread-local constructor; the pool gives the blocks back when
// the thread ends (its lists are emptied then, so that blocks freed after
// that go to the heap).
struct TThreadPool {
  TClassList Lists[kClasses];
  size_t KeptBytes;
  bool Gone;
};

// The engine lives in programs, not in libraries loaded later: the thread's
// blocks are reached at a fixed offset, without a call to find them.
extern __thread TThreadPool gPool __attribute__((tls_model("initial-exec")));

constexpr size_t ClassOf(size_t aSize) { return (aSize + kStep - 1) / kStep - 1; }
constexpr bool Kept(size_t aSize) { return kPooled && aSize - 1 < kLargest; }

void* AllocateSlow(size_t aSize);
void FreeSlow(void* aBlock, size_t aSize) noexcept;

} // namespace pool_detail

// A block of aSize bytes, aligned as operator new aligns.
void* PoolAllocate(size_t aSize);
// Gives back a block of PoolAllocate with the same size.
void PoolFree(void* aBlock, size_t aSize) noexcept;
// Gives back aCount blocks of PoolAllocate, all of size aSize, at once.
void PoolFreeAll(void* const* aBlocks, size_t aCount, size_t aSize) noexcept;

// PoolAllocate and PoolFree, the kept blocks' path inline.
inline void* PoolAllocateInline(size_t aSize) {
  using namespace pool_detail;
  if (Kept(aSize)) {
    const size_t c = ClassOf(aSize);
    TClassList& list = gPool.Lists[c];
    if (list.Count > 0) {
      gPool.KeptBytes -= (c + 1) * kStep;
      return list.Blocks[--list.Count];
    }
  }
  return AllocateSlow(aSize);
}

inline void PoolFreeInline(void* aBlock, size_t aSize) noexcept {
  using namespace pool_detail;
  if (Kept(aSize) && aBlock) {
    const size_t c = ClassOf(aSize), bytes = (c + 1) * kStep;
    TClassList& list = gPool.Lists[c];
    if (list.Count < list.Capacity && gPool.KeptBytes + bytes <= kKeptBytes) {
      list.Blocks[list.Count++] = aBlock;
      gPool.KeptBytes += bytes;
      return;
    }
  }
  FreeSlow(aBlock, aSize);
}

// Class-specific allocation through the pool for a class and the classes
// derived from it (a virtual destructor hands the dynamic size back).
#define QV_POOLED_ALLOCATION                                                                                     \
  static void* operator new(size_t aSize) { return ::qv::fontengine::PoolAllocate(aSize); }                     \
  static void operator delete(void* aBlock, size_t aSize) noexcept { ::qv::fontengine::PoolFree(aBlock, aSize); }

// A standard allocator over the pool, for the small lists such objects hold.
template <class T>
struct TPoolAllocator {
  using value_type = T;
  TPoolAllocator() = default;
  template <class U>
  TPoolAllocator(const TPoolAllocator<U>&) noexcept {}
  T* allocate(size_t aCount) { return static_cast<T*>(PoolAllocate(aCount * sizeof(T))); }
  void deallocate(T* aBlock, size_t aCount) noexcept { PoolFree(aBlock, aCount * sizeof(T)); }
  template <class U>
  bool operator==(const TPoolAllocator<U>&) const noexcept {
    return true;
  }
};

} // namespace qv::fontengine
