#pragma once
// Value types shared by the sfnt readers. sfnt data is big-endian; every
// value is converted to host order as it is read, through the bounds-checked
// pointer stream (a read that does not fit moves nothing and answers false).
#include "foundation/streams/pointerstream.h"

#include <cstdint>
#include <string>

namespace qv {

struct Fixed {
  int16_t Whole = 0;
  uint16_t Fraction = 0;

  double Value() const { return Whole + Fraction / 65536.0; }
  bool IsMinimum() const { return Whole == -32768 && Fraction == 0; }
  bool IsMaximum() const { return Whole == 32767 && Fraction == 65535; }
  bool operator==(const Fixed&) const = default;
  // Ordered by value.
  int32_t Raw() const { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(Whole)) << 16 | Fraction); }
};

// Seconds since 1904-01-01 00:00.
using LONGDATETIME = uint64_t;
// Unix seconds of a LONGDATETIME; 0 outside the 32-bit range after 1970.
uint32_t LongDateTimeToUnix(LONGDATETIME aValue);

// A tag as its four bytes read big-endian: "head" is 0x68656164.
using TTagNumber = uint32_t;
constexpr TTagNumber TagNumber(const char (&aTag)[5]) {
  return static_cast<TTagNumber>(static_cast<uint8_t>(aTag[0])) << 24 |
         static_cast<TTagNumber>(static_cast<uint8_t>(aTag[1])) << 16 |
         static_cast<TTagNumber>(static_cast<uint8_t>(aTag[2])) << 8 | static_cast<uint8_t>(aTag[3]);
}
// The four bytes in file order, one character each.
std::string TagToString(TTagNumber aTag);
// Each byte in 32 .. 126.
bool IsValidTag(TTagNumber aTag);

enum TPlatformID : uint16_t { piUnicode = 0, piMacintosh = 1, piISO = 2, piWindows = 3, piCustom = 4 };

struct TBinarySearchFields {
  uint16_t searchRange = 0;
  uint16_t entrySelector = 0;
  uint16_t rangeShift = 0;
};
// For aCount entries of aSize bytes; rangeShift kept to 16 bits.
TBinarySearchFields BinarySearchFields(uint32_t aCount, uint32_t aSize);

// Big-endian reads; false (and nothing moved) when the bytes are not there.
bool ReadBE(TPointerStream& aStream, uint8_t& aValue);
bool ReadBE(TPointerStream& aStream, uint16_t& aValue);
bool ReadBE(TPointerStream& aStream, int16_t& aValue);
bool ReadBE(TPointerStream& aStream, uint32_t& aValue);
bool ReadBE(TPointerStream& aStream, int32_t& aValue);
bool ReadBE(TPointerStream& aStream, uint64_t& aValue);
bool ReadBE(TPointerStream& aStream, Fixed& aValue);

// A stream over aLength bytes of aStream from aOffset (positions within
// aStream's block, not its position); false when that range is not inside.
bool SubStream(const TPointerStream& aStream, uint64_t aOffset, uint64_t aLength, TPointerStream& aWindow);
// Moves to aPosition when it lies within 0 .. size; false otherwise.
bool MoveTo(TPointerStream& aStream, uint64_t aPosition);

} // namespace qv
