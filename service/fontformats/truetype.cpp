/*
 * Recognises a TrueType font by size and first bytes and loads it through a reader that lives for
 * one call.
 */
#include "service/fontformats/truetype.h"

#include "service/fontformats/truetype/reader.h"

#include <cstring>

namespace qv {

QV_FONT_FORMAT_CLASS(TTrueTypeFont);

bool StartsWithSignature(const TPointerStream& aStream, uint32_t aMinimum,
                         std::initializer_list<std::string_view> aSignatures) {
  char head[4];
  if (aStream.Remaining() < aMinimum || !aStream.TryPeek(head, 4))
    return false;
  // Four bytes are compared whatever the view's length, so a signature must not be shorter.
  for (std::string_view signature : aSignatures)
    if (std::memcmp(head, signature.data(), 4) == 0)
      return true;
  return false;
}

bool TTrueTypeFont::CanLoadFromStream(const TPointerStream& aStream) {
  // The length is spelled out because a view made from the bare literal would end at its leading
  // zero byte.
  return StartsWithSignature(aStream, 50, {std::string_view("\0\1\0\0", 4)});
}

bool TTrueTypeFont::IsKnownFileExtension(std::string_view aExtension) {
  return aExtension == ".ttf" || aExtension == ".otf";
}

void TTrueTypeFont::LoadFontData(TPointerStream& aStream, int) {
  TTrueTypeFontReader reader(*this);
  reader.LoadFromStream(aStream);
}

} // namespace qv
