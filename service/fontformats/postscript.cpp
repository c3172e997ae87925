/*
 * Recognises and loads a two-file Windows Type 1 font. Recognition works on the metrics file
 * alone; loading makes a new reader per call, and the file index tells that reader which of the
 * two files it has been given.
 */
#include "service/fontformats/postscript.h"

#include "foundation/streams/pointerstream.h"
#include "service/fontformats/postscript/reader.h"

namespace qv {

QV_FONT_FORMAT_CLASS(TPostScriptFont);

TPostScriptFont::TPostScriptFont() : SectionHeaderExt(std::make_unique<TPostScriptFontSectionHeaderExt>(*fIntegrity)) {}

bool TPostScriptFont::CanLoadFromStream(const TPointerStream& aStream) {
  if (aStream.Remaining() < 117)
    return false;
  // Moves on a copy, so the caller's stream keeps its position; the size test guarantees the word
  // at 66 is there.
  TPointerStream at(aStream);
  at.Seek(66, soCurrent);
  uint16_t dfType = 0;
  return at.PeekWord(dfType) && dfType == 129;
}

bool TPostScriptFont::IsKnownFileExtension(std::string_view aExtension) {
  if (aExtension.size() != 4)
    return false;
  for (size_t i = 0; i < 4; ++i) {
    const char c = aExtension[i] >= 'A' && aExtension[i] <= 'Z' ? static_cast<char>(aExtension[i] + 32) : aExtension[i];
    if (c != ".pfm"[i])
      return false;
  }
  return true;
}

void TPostScriptFont::LoadFontData(TPointerStream& aStream, int aIndex) {
  TPostScriptFontReader reader(*this);
  reader.LoadFromStream(aStream, aIndex);
}

} // namespace qv
