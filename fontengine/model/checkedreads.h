#pragma once
// Project-stream reads for the variation model that fail with the stream read
// error when a value is not all there. The base readers give zero bytes for
// data that is missing, so a truncated block would otherwise read as a
// shorter, valid one.
#include "fontengine/base/streams.h"

#include <cstdint>
#include <string>

namespace qv::fontengine {

// Fails with the stream read error unless aBytes remain.
inline void NeedBytes(TStream& aStream, int64_t aBytes) { CheckStreamItems(aStream, 1, aBytes); }

inline uint8_t ReadByteChecked(TStream& aStream) {
  NeedBytes(aStream, 1);
  return ReadByte(aStream);
}

inline bool ReadBooleanChecked(TStream& aStream) { return ReadByteChecked(aStream) != 0; }

inline int32_t ReadInt32Checked(TStream& aStream) {
  NeedBytes(aStream, 4);
  return ReadInt32(aStream);
}

inline double ReadDoubleChecked(TStream& aStream) {
  NeedBytes(aStream, 8);
  return ReadDouble(aStream);
}

inline TTag ReadTagChecked(TStream& aStream) {
  NeedBytes(aStream, 4);
  return ReadTag(aStream);
}

inline std::string ReadUnicodeStringChecked(TStream& aStream) {
  NeedBytes(aStream, 4);
  return ReadUnicodeString(aStream);
}

inline uint16_t ReadUInt16Checked(TStream& aStream) {
  NeedBytes(aStream, 2);
  return ReadUInt16(aStream);
}

inline int64_t ReadInt64Checked(TStream& aStream) {
  NeedBytes(aStream, 8);
  return ReadInt64(aStream);
}

inline uint16_t ReadUInt16BEChecked(TStream& aStream) {
  NeedBytes(aStream, 2);
  return ReadUInt16BE(aStream);
}

inline int32_t ReadInt32BEChecked(TStream& aStream) {
  NeedBytes(aStream, 4);
  return ReadInt32BE(aStream);
}

inline uint32_t ReadUInt32BEChecked(TStream& aStream) {
  NeedBytes(aStream, 4);
  return ReadUInt32BE(aStream);
}

// A big-endian byte length and that many bytes of UTF-16BE text.
inline std::u16string ReadUTF16BEStringChecked(TStream& aStream) {
  const uint16_t bytes = ReadUInt16BEChecked(aStream);
  NeedBytes(aStream, bytes);
  return ReadUTF16BEChars(aStream, bytes);
}

// The stream read error, for data that points outside the stream.
[[noreturn]] inline void FailStreamRead() { throw EReadError("Stream read error"); }

// Moves to aPosition, which must lie inside the stream (its end included).
inline void SeekChecked(TStream& aStream, int64_t aPosition) {
  if (aPosition < 0 || aPosition > aStream.Size())
    FailStreamRead();
  aStream.SetPosition(aPosition);
}

// A count of items each at least aMinItemSize bytes long, refused with the
// stream read error before anything is allocated when they cannot fit.
inline int32_t ReadCountChecked(TStream& aStream, int64_t aMinItemSize) {
  const int32_t n = ReadInt32Checked(aStream);
  CheckStreamItems(aStream, n, aMinItemSize);
  return n;
}

} // namespace qv::fontengine
