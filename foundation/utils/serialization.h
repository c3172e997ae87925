#pragma once
// The self-describing form of every structured blob the programs exchange:
// each value is its type letter, a 32-bit byte length for the variable-length
// kinds, the value bytes and the terminator "|". A blob is values back to
// back, nothing else; the reader must know their order.
#include "foundation/utils/readerwriter.h"

namespace qv {

class TBinarySerializer : public TBinaryWriter {
public:
  // Values of 4 GiB or more cannot be written: their length field would
  // lose the high bits, so they are refused before anything is written.
  void WriteHeader(char aType, uint64_t aLength) override;
  void WriteFooter(char aType) override;
};

class TBinaryDeSerializer : public TBinaryReader {
public:
  // The fewest bytes a value can take (a null: "0|"), and one of the
  // one-byte fixed kinds ("B", "S", "a", "b").
  static constexpr uint64_t kMinValueSize = 2;
  static constexpr uint64_t kMinFixedValueSize = 3;

  using TBinaryReader::TBinaryReader;

  void ReadHeader(char& aType, uint64_t& aLength) override;
  void ReadFooter(char aType) override;

  // The type letter of the next value, nothing consumed.
  char NextTokenType() const;

  // Reads a count (an Integer, or any kind read as one) of items that take at least
  // aMinItemSize bytes each and checks it against the bytes that remain, so
  // that a hostile count never drives an allocation.
  uint32_t ReadCount(uint64_t aMinItemSize);
};

} // namespace qv
