#pragma once
// Reads a GDEF table into the font and its layout model: glyph classes onto
// the glyphs (a glyph the GlyphClassDef leaves out becomes unassigned),
// mark attachment classes and mark glyph sets into the model's
// attach and filter class lists, the item variation store into the font
// container, ligature carets into the anchor store. Every count and
// offset is checked against the table's bytes; a structure reaching past
// the end is refused with EOTLFTableReaderException.
#include "fontengine/layout/featuresetobject.h"

#include <cstdint>

namespace qv::fontengine {

class TOTClassDef;
class TOpenTypeCoverageTable;

class TGDEFOpenTypeFeatureSetReader : public TObjectEx {
  QV_OBJECT(TGDEFOpenTypeFeatureSetReader, Exception)

public:
  explicit TGDEFOpenTypeFeatureSetReader(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}

  // The table that starts at the stream's position and ends with the stream.
  void LoadFromStream(TStream& aStream);

private:
  void ReadGlyphClassDef(int64_t aStart);
  void ReadItemVarStore(int64_t aStart);
  void ReadLigCaretList(int64_t aStart);
  void ReadLigGlyph(int64_t aStart, int32_t aGlyph);
  void ReadMarkAttachClassDef(int64_t aStart);
  void ReadMarkGlyphSets(int64_t aStart);
  // One caret of a ligature glyph, already checked against the table's
  // bytes: the anchor store keeps it as the glyph's "caret" anchor of the
  // slot, with the masters of a format 3 caret's variation index.
  void StoreCaret(int64_t aCaret, int32_t aGlyph, int32_t aSlot);

  void ReadClassDef(int64_t aStart, TOTClassDef& aClassDef);
  void ReadCoverage(int64_t aStart, TOpenTypeCoverageTable& aCoverage);
  void Need(int64_t aPosition, int64_t aBytes) const;
  uint16_t U16(int64_t aPosition) const;
  uint32_t U32(int64_t aPosition) const;

  TOpenTypeFeatureSet& fFeatureSet;
  // Mark glyph sets may share one coverage: the glyphs they add are held
  // to a budget in proportion to the table's size.
  int64_t fGlyphBudget = 0;
  mutable TOpenTypeFeatureFontStream fData;
};

} // namespace qv::fontengine
