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

// A count of items each at least aMinItemSize bytes long, refused with the
// stream read error before anything is allocated when they cannot fit.
inline int32_t ReadCountChecked(TStream& aStream, int64_t aMinItemSize) {
  const int32_t n = ReadInt32Checked(aStream);
  CheckStreamItems(aStream, n, aMinItemSize);
  return n;
}

} // namespace qv::fontengine
