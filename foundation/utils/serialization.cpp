/*
 * Frames each value by overriding the header and footer hooks of the base classes, and checks that
 * framing on reading. Integer 5 becomes 69 05 00 00 00 7C, and the String "A" becomes 55 02 00 00
 * 00 41 00 7C.
 */
#include "foundation/utils/serialization.h"

#include <cstdint>

namespace qv {

namespace {
constexpr char kTerminator = '|';
}

void TBinarySerializer::WriteHeader(char aType, uint64_t aLength) {
  const bool hasLength = valuetype::HasLength(aType);
  if (hasLength && aLength > UINT32_MAX)
    RaiseError("WriteHeader: Value of %u bytes is too large for its length field", {aLength});
  InternalWrite(&aType, 1);
  if (hasLength) {
    const uint8_t length[4] = {static_cast<uint8_t>(aLength), static_cast<uint8_t>(aLength >> 8),
                               static_cast<uint8_t>(aLength >> 16), static_cast<uint8_t>(aLength >> 24)};
    InternalWrite(length, 4);
  }
}

void TBinarySerializer::WriteFooter(char) { InternalWrite(&kTerminator, 1); }

void TBinaryDeSerializer::ReadHeader(char& aType, uint64_t& aLength) {
  InternalRead(&aType, 1);
  // For the other kinds aLength keeps the caller's preset.
  if (valuetype::HasLength(aType)) {
    uint8_t length[4];
    InternalRead(length, 4);
    // The stored length is the whole length, also for a block read whose
    // caller passed a buffer size above 32 bits.
    aLength = uint64_t{length[0]} | (uint64_t{length[1]} << 8) | (uint64_t{length[2]} << 16) |
              (uint64_t{length[3]} << 24);
  }
}

void TBinaryDeSerializer::ReadFooter(char) {
  char terminator;
  InternalRead(&terminator, 1);
  if (terminator != kTerminator)
    RaiseError("Expecting \"|\"");
}

char TBinaryDeSerializer::NextTokenType() const {
  // Raises at the end of the block, so test Remaining() first when the end is possible.
  char letter;
  InternalPeek(&letter, 1);
  return letter;
}

uint32_t TBinaryDeSerializer::ReadCount(uint64_t aMinItemSize) {
  // A stored Cardinal above 2147483647 comes back negative and is refused below.
  const int32_t count = ReadInteger();
  if (count < 0)
    RaiseError("ReadCount: Invalid count %d", {count});
  // Dividing avoids an overflow of count times size: 20 bytes left at 3 each allow 6 items. A size
  // of 0 turns the check off.
  if (aMinItemSize != 0 && static_cast<uint64_t>(count) > Remaining() / aMinItemSize)
    RaiseError("InternalRead: Insufficient data available");
  return static_cast<uint32_t>(count);
}

} // namespace qv
