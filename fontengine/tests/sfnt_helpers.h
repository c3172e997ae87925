#pragma once
// Test helpers: one table of a font file or of one face of a collection,
// found through the table directory.
#include "fontengine/base/streams.h"

#include <string>
#include <string_view>

namespace qv::fontengine::sfnttest {

// Offset and length of a table of face aFace (0 for a single font).
inline bool FindTable(TMemoryStream& aFont, std::string_view aTag, uint32_t& aOffset, uint32_t& aLength,
                      uint32_t aFace = 0) {
  aFont.SetPosition(0);
  uint32_t directory = 0;
  if (ReadTag(aFont) == "ttcf") {
    aFont.SetPosition(8);
    if (aFace >= ReadUInt32BE(aFont))
      return false;
    aFont.SetPosition(12 + 4 * aFace);
    directory = ReadUInt32BE(aFont);
  }
  aFont.SetPosition(directory + 4);
  const uint16_t count = ReadUInt16BE(aFont);
  for (uint16_t i = 0; i < count; ++i) {
    aFont.SetPosition(directory + 12 + 16 * i);
    const TTag tag = ReadTag(aFont);
    ReadUInt32BE(aFont);
    aOffset = ReadUInt32BE(aFont);
    aLength = ReadUInt32BE(aFont);
    if (tag == aTag)
      return aOffset + uint64_t{aLength} <= uint64_t(aFont.Size());
  }
  return false;
}

// The bytes of one table in a stream of their own.
inline bool LoadTable(const std::string& aFile, std::string_view aTag, TMemoryStream& aTable, uint32_t aFace = 0) {
  TMemoryStream font;
  font.LoadFromFile(aFile);
  uint32_t offset = 0, length = 0;
  if (!FindTable(font, aTag, offset, length, aFace))
    return false;
  aTable.Clear();
  aTable.WriteBuffer(font.Memory() + offset, length);
  aTable.SetPosition(0);
  return true;
}

} // namespace qv::fontengine::sfnttest
