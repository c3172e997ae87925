/*
 * Bounds-checked reading from a borrowed memory block through one cursor, fPosition. Each typed
 * read first asks TestSize whether enough bytes are left, then copies or decodes at the cursor and
 * moves it last, so a refused read leaves the position alone. Remaining() subtracts unsigned
 * numbers, so all of this rests on 0 <= fPosition <= fSize, which the constructor, the reads and
 * TrySeek keep.
 */
#include "foundation/streams/pointerstream.h"

#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <cstring>

namespace qv {

TPointerStream::TPointerStream(const void* aMemory, uint32_t aSize)
    : fMemory(static_cast<const uint8_t*>(aMemory)), fSize(aSize) {
  // A null block is refused even when aSize is 0.
  if (!aMemory)
    RaiseError("Trying to create a pointerstream on a nil pointer");
}

uint64_t TPointerStream::Peek(void* aBuffer, uint64_t aSize) const {
  // With 10 bytes left, a request for 16 copies 10 and returns 10; at the end it returns 0 and
  // does not touch the buffer.
  const uint64_t n = std::min(aSize, Remaining());
  if (n)
    std::memcpy(aBuffer, fMemory + fPosition, n);
  return n;
}

uint64_t TPointerStream::Read(void* aBuffer, uint64_t aSize) {
  const uint64_t n = Peek(aBuffer, aSize);
  fPosition += static_cast<int64_t>(n);
  return n;
}

bool TPointerStream::TryPeek(void* aBuffer, uint64_t aSize) const {
  if (!TestSize(aSize))
    return false;
  Peek(aBuffer, aSize);
  return true;
}

bool TPointerStream::TryRead(void* aBuffer, uint64_t aSize) {
  if (!TestSize(aSize))
    return false;
  Read(aBuffer, aSize);
  return true;
}

bool TPointerStream::ReadBool(bool& aValue) {
  uint8_t b;
  if (!TryRead(&b, 1))
    return false;
  aValue = b != 0;
  return true;
}

bool TPointerStream::PeekBool(bool& aValue) const {
  uint8_t b;
  if (!TryPeek(&b, 1))
    return false;
  aValue = b != 0;
  return true;
}

bool TPointerStream::ReadAnsiString(std::string& aAnsiString, uint32_t aLength) {
  if (!TestSize(aLength))
    return false;
  aAnsiString.assign(reinterpret_cast<const char*>(fMemory + fPosition), aLength);
  fPosition += aLength;
  return true;
}

bool TPointerStream::ReadWideString(std::u16string& aWideString, uint32_t aLength) {
  // Widened before doubling: a length of 0x80000000 would wrap to 0 in 32 bits and pass the size
  // test.
  const uint64_t bytes = uint64_t{aLength} * 2;
  if (!TestSize(bytes))
    return false;
  aWideString = Utf16LEToUtf16(fMemory + fPosition, aLength);
  fPosition += static_cast<int64_t>(bytes);
  return true;
}

bool TPointerStream::ReadString(std::string& aString, uint32_t aLength) {
  const uint64_t bytes = uint64_t{aLength} * 2;
  if (!TestSize(bytes)) {
    aString.clear();
    return false;
  }
  aString = Utf16LEToUtf8(fMemory + fPosition, aLength);
  fPosition += static_cast<int64_t>(bytes);
  return true;
}

bool TPointerStream::TrySeek(int64_t aOffset, TSeekOrigin aOrigin) {
  int64_t target;
  switch (aOrigin) {
  case soBeginning: target = aOffset; break;
  case soCurrent: target = fPosition + aOffset; break;
  case soEnd: target = int64_t{fSize} + aOffset; break;
  default: TObjectEx::RaiseError("Murphy says: Unknown seek origin ?!");
  }
  // The end itself is a legal position: with a size of 10, a target of 10 is accepted and 11
  // refused.
  if (target < 0 || target > int64_t{fSize})
    return false;
  fPosition = target;
  return true;
}

int64_t TPointerStream::Seek(int64_t aOffset, TSeekOrigin aOrigin) {
  TrySeek(aOffset, aOrigin);
  return fPosition;
}

} // namespace qv
