/*
 * Turns raw sfnt bytes into host values and keeps positions and windows inside the block. The
 * integer reads wider than a byte share one template that takes its bytes in a single read, so a
 * failed read leaves the caller's value as it was.
 */
#include "service/fontformats/sfntfont/types.h"

namespace qv {

uint32_t LongDateTimeToUnix(LONGDATETIME aValue) {
  constexpr uint64_t kEpochDelta = 2082844800;  // 1904-01-01 to 1970-01-01
  if (aValue <= kEpochDelta)
    return 0;
  const uint64_t d = aValue - kEpochDelta;
  // The largest 32-bit value counts as out of range too. 2082844801 gives 1.
  return d < 4294967295u ? static_cast<uint32_t>(d) : 0;
}

std::string TagToString(TTagNumber aTag) {
  std::string text(4, '\0');
  for (int i = 0; i < 4; ++i)
    text[i] = static_cast<char>(aTag >> (24 - 8 * i));
  return text;
}

bool IsValidTag(TTagNumber aTag) {
  for (int i = 0; i < 4; ++i) {
    const uint8_t b = static_cast<uint8_t>(aTag >> (8 * i));
    if (b < 32 || b > 126)
      return false;
  }
  return true;
}

// Finds the largest power of two not above aCount. For 12 records of 16 bytes, p is 8 and log 3,
// so searchRange is 128, entrySelector 3 and rangeShift 16 * (12 - 8) = 64.
TBinarySearchFields BinarySearchFields(uint32_t aCount, uint32_t aSize) {
  TBinarySearchFields f;
  // With no entries p would still be 1 and aCount - p would wrap, so the fields stay 0.
  if (aCount == 0)
    return f;
  uint32_t p = 1, log = 0;
  while (p * 2 <= aCount) {
    p *= 2;
    ++log;
  }
  f.searchRange = static_cast<uint16_t>(aSize * p);
  f.entrySelector = static_cast<uint16_t>(log);
  f.rangeShift = static_cast<uint16_t>(aSize * (aCount - p));
  return f;
}

namespace {
template <class T>
bool ReadBig(TPointerStream& aStream, T& aValue) {
  uint8_t bytes[sizeof(T)];
  if (!aStream.TryRead(bytes, sizeof bytes))
    return false;
  uint64_t v = 0;
  for (uint8_t b : bytes)
    v = (v << 8) | b;
  // The cast gives signed types their sign: FF FE read as int16_t is -2.
  aValue = static_cast<T>(v);
  return true;
}
} // namespace

bool ReadBE(TPointerStream& aStream, uint8_t& aValue) { return aStream.ReadByte(aValue); }
bool ReadBE(TPointerStream& aStream, uint16_t& aValue) { return ReadBig(aStream, aValue); }
bool ReadBE(TPointerStream& aStream, int16_t& aValue) { return ReadBig(aStream, aValue); }
bool ReadBE(TPointerStream& aStream, uint32_t& aValue) { return ReadBig(aStream, aValue); }
bool ReadBE(TPointerStream& aStream, int32_t& aValue) { return ReadBig(aStream, aValue); }
bool ReadBE(TPointerStream& aStream, uint64_t& aValue) { return ReadBig(aStream, aValue); }

bool ReadBE(TPointerStream& aStream, Fixed& aValue) {
  uint32_t raw;
  if (!ReadBig(aStream, raw))
    return false;
  // The upper half is signed, the fraction always adds: 0x00018000 is 1.5 and 0xFFFF8000 is -1 +
  // 0.5 = -0.5.
  aValue.Whole = static_cast<int16_t>(raw >> 16);
  aValue.Fraction = static_cast<uint16_t>(raw);
  return true;
}

bool SubStream(const TPointerStream& aStream, uint64_t aOffset, uint64_t aLength, TPointerStream& aWindow) {
  // Subtracts instead of adding offset and length, whose sum could wrap; the first test must come
  // first so that the difference cannot.
  if (aOffset > aStream.Size() || aLength > aStream.Size() - aOffset)
    return false;
  // The only place an sfnt reader takes an address inside the block: the
  // range was checked against the block's size just above.
  aWindow = TPointerStream(aStream.Memory() + aOffset, static_cast<uint32_t>(aLength));
  return true;
}

bool MoveTo(TPointerStream& aStream, uint64_t aPosition) {
  if (aPosition > aStream.Size())
    return false;
  aStream.SetPosition(static_cast<int64_t>(aPosition));
  return true;
}

} // namespace qv
