/*
 * Ties a collection to its members. The collection is recognised and loaded as a file; its reader
 * creates the members, which take their load flags from it and refer to its tables.
 */
#include "service/fontformats/ttcollection.h"

#include "service/fontformats/truetype.h"
#include "service/fontformats/ttcollection/reader.h"

namespace qv {

QV_FONT_FORMAT_CLASS(TTrueTypeCollectionFont);

QV_FONT_FORMAT_CLASS(TTrueTypeCollection);

TTrueTypeCollectionFont::TTrueTypeCollectionFont(TTrueTypeCollection* aParentFont) : fParentFont(aParentFont) {
  if (aParentFont)
    fLoadFlags = aParentFont->LoadFlags();
}

// Members come into being only through their collection's reader.
bool TTrueTypeCollectionFont::CanLoadFromStream(const TPointerStream&) { return false; }

bool TTrueTypeCollectionFont::IsKnownFileExtension(std::string_view aExtension) {
  return TTrueTypeFont::IsKnownFileExtension(aExtension);
}

bool TTrueTypeCollection::CanLoadFromStream(const TPointerStream& aStream) {
  return StartsWithSignature(aStream, 50, {"ttcf"});
}

bool TTrueTypeCollection::IsKnownFileExtension(std::string_view aExtension) {
  return aExtension == ".ttc" || aExtension == ".otc";
}

void TTrueTypeCollection::LoadFontData(TPointerStream& aStream, int) {
  TTTCReader reader(*this);
  reader.LoadFromStream(aStream);
}

void TTrueTypeCollection::Clear() {
  // Members go first: their lists point at tables that the base call then frees.
  fFonts.clear();
  TSFNTFont::Clear();
}

} // namespace qv
