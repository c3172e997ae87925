/*
 * Maps reads inside a window to places in a parent stream. Each read works out its place afresh
 * from fOffset + fPosition, so it does not matter where the parent stood before. A plain memory
 * stream is copied from directly; other parents are positioned and read through their own methods.
 */
#include "foundation/streams/substream.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

namespace qv {

// typeid matches the exact class only, so a class derived from TMemoryStream, which may read
// differently, takes the general path.
TSubStream::TSubStream(TStream& aParentStream, uint32_t aOffset, uint32_t aSize)
    : fParent(aParentStream), fMemory(typeid(aParentStream) == typeid(TMemoryStream) ? static_cast<TMemoryStream*>(&aParentStream) : nullptr), fOffset(aOffset), fSize(aSize) {
  const int64_t parentSize = aParentStream.Size();
  if (int64_t{aOffset} > parentSize || int64_t{aOffset} + int64_t{aSize} > parentSize)
    TObjectEx::RaiseError("Substream offset is out of range");
}

int64_t TSubStream::Read(void* aBuffer, int64_t aCount) {
  const int64_t n = std::min<int64_t>(aCount, int64_t{fSize} - fPosition);
  if (n <= 0)
    return 0;
  const int64_t at = int64_t{fOffset} + fPosition;
  // Tested on each read, since the parent's size may have changed after construction; if the range
  // no longer fits, the parent's own Read decides.
  if (fMemory != nullptr && at + n <= fMemory->GetSize()) {
    // The parent is left where reading the bytes through it would leave it.
    std::memcpy(aBuffer, fMemory->Memory() + at, static_cast<size_t>(n));
    fMemory->Seek(at + n, soBeginning);
    fPosition += static_cast<uint32_t>(n);
    return n;
  }
  fParent.SetPosition(at);
  const int64_t got = std::max<int64_t>(fParent.Read(aBuffer, n), 0);
  fPosition += static_cast<uint32_t>(got);
  return got;
}

int64_t TSubStream::Seek(int64_t aOffset, TSeekOrigin aOrigin) {
  int64_t target = fPosition;
  switch (aOrigin) {
  case soBeginning: target = aOffset; break;
  case soCurrent: target = int64_t{fPosition} + aOffset; break;
  // With a size of 100, an offset of 10 gives 90, while -10 gives 110 and is clamped to 100.
  case soEnd: target = int64_t{fSize} - aOffset; break;
  }
  fPosition = static_cast<uint32_t>(std::clamp<int64_t>(target, 0, fSize));
  return fPosition;
}

int64_t TSubStream::Write(const void*, int64_t) { TObjectEx::RaiseError("Substream writing is not supported"); }

} // namespace qv
