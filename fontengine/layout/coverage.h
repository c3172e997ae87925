#pragma once
// The glyphs a GSUB, GPOS or GDEF subtable applies to, in coverage-index
// order, read from and written as an OpenType Coverage table.
#include "fontengine/layout/glyphidlist.h"
#include "foundation/rtl/stream.h"

namespace qv::fontengine {

class TOpenTypeFeatureSet;

class TOpenTypeCoverageTable : public TGlyphIdList {
public:
  explicit TOpenTypeCoverageTable(TOpenTypeFeatureSet* aFeatureSet = nullptr) : fFeatureSet(aFeatureSet) {}

  TOpenTypeFeatureSet* FeatureSet() const { return fFeatureSet; }
  void AddUnique(GlyphID aGlyph) {
    if (!Contains(aGlyph))
      Add(aGlyph);
  }
  void SortByGlyphIndex() { Sort(); }

  // Empties the list; "Unsupported Coverage table format" for a format other
  // than 1 and 2.
  void LoadFromStream(TStream& aStream);
  // A format 1 body without its format word, appended. With
  // aStartWithSecondGlyph the array lacks its first glyph (the caller has it).
  void LoadFromStreamFormat1(TStream& aStream, bool aStartWithSecondGlyph);
  // The shorter format; format 2 when both are as long. The list is written
  // as it is: callers hand in sorted lists without duplicates.
  void SaveToStream(TStream& aStream) const;
  void SaveToStreamFormat1(TStream& aStream) const;

private:
  TOpenTypeFeatureSet* fFeatureSet;
};

} // namespace qv::fontengine
