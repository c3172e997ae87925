/*
 * Recognises an OpenType font by its first four bytes and loads it through a reader built around
 * this object, without using the file index. Extensions are judged by the TrueType class.
 */
#include "service/fontformats/opentype.h"

#include "service/fontformats/opentype/reader.h"
#include "service/fontformats/truetype.h"

namespace qv {

QV_FONT_FORMAT_CLASS(TOpenTypeFont);

bool TOpenTypeFont::CanLoadFromStream(const TPointerStream& aStream) {
  return StartsWithSignature(aStream, 50, {"OTTO", "TOOT"});
}

bool TOpenTypeFont::IsKnownFileExtension(std::string_view aExtension) {
  return TTrueTypeFont::IsKnownFileExtension(aExtension);
}

void TOpenTypeFont::LoadFontData(TPointerStream& aStream, int) {
  TOpenTypeFontReader reader(*this);
  reader.LoadFromStream(aStream);
}

} // namespace qv
