#pragma once
// Memory for the shaping engine's many small objects of a few sizes (glyph
// entries, trace nodes and the lists of an entry's actions): a run makes thousands of them and frees them all
// together, over and over as the text changes. Freed blocks are kept per
// thread, by size, for the next ones, up to a bound; the rest goes back to
// the general heap. Under AddressSanitizer every block comes from the heap,
// so that a use after free is still found.
#include <cstddef>

namespace qv::fontengine {

// A block of aSize bytes, aligned as operator new aligns.
void* PoolAllocate(size_t aSize);
// Gives back a block of PoolAllocate with the same size.
void PoolFree(void* aBlock, size_t aSize) noexcept;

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
