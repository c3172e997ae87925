#pragma once
// Builds a GDEF table back from the places the reader spread it over: the
// glyphs' GDEF classes, the "caret" anchors of ligature glyphs, the model's
// mark filtering sets (FilterClasses) and the font's item variation store.
// The version follows the content: 1.3 with a variation store, else 1.2
// with mark glyph sets, else 1.0. The mark attachment classes read from a
// font are written back (lookups name their marks by filtering sets);
// attachment points are not kept and not written.
#include "fontengine/layout/featuresetobject.h"

#include <cstdint>

namespace qv::fontengine {

class TOTClassDef;

class TGDEFOpenTypeFeatureSetWriter : public TObjectEx {
  QV_OBJECT(TGDEFOpenTypeFeatureSetWriter, Exception)

public:
  explicit TGDEFOpenTypeFeatureSetWriter(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}

  // The whole table at the stream's position; the stream ends after it.
  void SaveToStream(TStream& aStream);

  // A glyph of class 1 or 2 moves to the new class, one of class 3 stays;
  // "Cannot add glyphid \"%d\" to class \"%d\" because it is already defined
  // in class \"%d\"" for a glyph of another class.
  static void AddToGlyphClassDef(TOTClassDef& aClassDef, int32_t aGlyph, int32_t aClass);

private:
  bool WriteGlyphClassDef(TStream& aStream);
  void WriteLigCaretList(TStream& aStream);
  void WriteMarkGlyphSets(TStream& aStream);
  uint16_t Offset16(TStream& aStream) const;

  TOpenTypeFeatureSet& fFeatureSet;
  int64_t fStartPos = 0;
};

} // namespace qv::fontengine
