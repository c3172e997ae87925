#pragma once
// Value types shared by the sfnt readers. sfnt data is big-endian; every
// value is converted to host order as it is read, through the bounds-checked
// pointer stream (a read that does not fit moves nothing and answers false).
#include "foundation/streams/pointerstream.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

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

// Finds the first item of an id in a list that only grows (platforms,
// encodings, languages of a table): a scan while the list is short, a hash
// map once it is long, so that tens of thousands of records read in linear
// time without a map for every small list.
template <class Key>
class TFirstIndex {
public:
  template <class List, class IdOf>
  int Find(Key aKey, const List& aItems, IdOf aIdOf) const {
    if (fMap.empty()) {
      for (size_t i = 0; i < aItems.size(); ++i)
        if (aIdOf(aItems[i]) == aKey)
          return static_cast<int>(i);
      return -1;
    }
    const auto it = fMap.find(aKey);
    return it == fMap.end() ? -1 : it->second;
  }
  // After an item was appended, or removed (aRebuild).
  template <class List, class IdOf>
  void Update(const List& aItems, IdOf aIdOf, bool aRebuild = false) {
    if (aRebuild)
      fMap.clear();
    if (aItems.size() <= kScanLimit)
      return;
    if (fMap.empty()) {
      for (size_t i = 0; i < aItems.size(); ++i)
        fMap.emplace(aIdOf(aItems[i]), static_cast<int>(i));
    } else {
      fMap.emplace(aIdOf(aItems.back()), static_cast<int>(aItems.size() - 1));
    }
  }

private:
  static constexpr size_t kScanLimit = 16;
  std::unordered_map<Key, int> fMap;
};

} // namespace qv
