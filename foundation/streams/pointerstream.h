#pragma once
// Reads typed little-endian values from a block of memory that somebody
// else owns (typically a whole font file), without copying and without
// exceptions on short data: each typed read says whether enough bytes were
// left, and moves nothing when they were not.
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <string>

namespace qv {

QV_DECLARE_EXCEPTION(EPointerStreamException, Exception);

class TPointerStream : public TObjectEx {
  QV_OBJECT(TPointerStream, EPointerStreamException)

public:
  TPointerStream(const void* aMemory, uint32_t aSize);

  const uint8_t* Memory() const { return fMemory; }
  // The byte at the position; nullptr at the end.
  const uint8_t* MemoryAtPosition() const { return fPosition < fSize ? fMemory + fPosition : nullptr; }
  int64_t Position() const { return fPosition; }
  // Seeks from the beginning: an out-of-range position is ignored.
  void SetPosition(int64_t aPosition) { Seek(aPosition, soBeginning); }
  uint32_t Size() const { return fSize; }
  uint64_t Remaining() const { return fSize - static_cast<uint64_t>(fPosition); }

  // Up to aSize bytes; returns how many.
  uint64_t Read(void* aBuffer, uint64_t aSize);
  uint64_t Peek(void* aBuffer, uint64_t aSize) const;
  // All aSize bytes or nothing.
  bool TryRead(void* aBuffer, uint64_t aSize);
  bool TryPeek(void* aBuffer, uint64_t aSize) const;
  bool TestSize(uint64_t aSize) const { return aSize <= Remaining(); }

  bool ReadBool(bool& aValue);
  bool ReadByte(uint8_t& aValue) { return TryRead(&aValue, 1); }
  bool ReadShortInt(int8_t& aValue) { return TryRead(&aValue, 1); }
  bool ReadWord(uint16_t& aValue) { return ReadLE(aValue); }
  bool ReadSmallInt(int16_t& aValue) { return ReadLE(aValue); }
  bool ReadCardinal(uint32_t& aValue) { return ReadLE(aValue); }
  bool ReadInteger(int32_t& aValue) { return ReadLE(aValue); }
  bool ReadInt64(int64_t& aValue) { return ReadLE(aValue); }
  bool ReadUInt64(uint64_t& aValue) { return ReadLE(aValue); }

  bool PeekBool(bool& aValue) const;
  bool PeekByte(uint8_t& aValue) const { return TryPeek(&aValue, 1); }
  bool PeekShortInt(int8_t& aValue) const { return TryPeek(&aValue, 1); }
  bool PeekWord(uint16_t& aValue) const { return PeekLE(aValue); }
  bool PeekSmallInt(int16_t& aValue) const { return PeekLE(aValue); }
  bool PeekCardinal(uint32_t& aValue) const { return PeekLE(aValue); }
  bool PeekInteger(int32_t& aValue) const { return PeekLE(aValue); }
  bool PeekInt64(int64_t& aValue) const { return PeekLE(aValue); }
  bool PeekUInt64(uint64_t& aValue) const { return PeekLE(aValue); }

  // aLength bytes.
  bool ReadAnsiString(std::string& aAnsiString, uint32_t aLength);
  // aLength UTF-16LE code units.
  bool ReadWideString(std::u16string& aWideString, uint32_t aLength);
  // aLength UTF-16LE code units as UTF-8 text; empty on failure.
  bool ReadString(std::string& aString, uint32_t aLength);
  bool PeekAnsiString(std::string&, uint32_t) const { return false; }
  bool PeekWideString(std::u16string&, uint32_t) const { return false; }

  // A target outside 0 .. Size leaves the position; returns the position.
  int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin);
  bool TrySeek(int64_t aOffset, TSeekOrigin aOrigin);
  void Rewind() { Seek(0, soBeginning); }

private:
  template <class T>
  bool ReadLE(T& aValue) {
    if (!PeekLE(aValue))
      return false;
    fPosition += sizeof(T);
    return true;
  }
  template <class T>
  bool PeekLE(T& aValue) const {
    if (!TestSize(sizeof(T)))
      return false;
    uint64_t v = 0;
    for (size_t i = sizeof(T); i-- > 0;)
      v = (v << 8) | fMemory[fPosition + static_cast<int64_t>(i)];
    aValue = static_cast<T>(v);
    return true;
  }

  const uint8_t* fMemory;
  uint32_t fSize;
  int64_t fPosition = 0;
};

} // namespace qv
