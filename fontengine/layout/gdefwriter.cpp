/*
 * Reserves a header of zeros, appends the parts while noting where each begins, and finally writes
 * the real header over the zeros. Offsets count from fStartPos, which SaveToStream sets before
 * anything else and Offset16 depends on. A header offset that stays 0 means the part is absent.
 * The ligature carets are built in a stream of their own and copied in. The variation store comes
 * last: its header field has 32 bits, so its size cannot push another part out of 16-bit reach.
 */
#include "fontengine/layout/gdefwriter.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/classdef.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"

namespace qv::fontengine {

uint16_t TGDEFOpenTypeFeatureSetWriter::Offset16(TStream& aStream) const {
  const int64_t offset = aStream.Position() - fStartPos;
  // 65535 is the last offset that fits; at 65536 the exception ends the save, where the cast would
  // wrap to 0.
  if (offset > 0xFFFF)
    throw TableOptimizerOffsetException(
        SafeFormat("%s Offset out of ofuint16 bounds (%d)!", {ClassName(), offset}));
  return uint16_t(offset);
}

void TGDEFOpenTypeFeatureSetWriter::AddToGlyphClassDef(TOTClassDef& aClassDef, int32_t aGlyph, int32_t aClass) {
  const int32_t old = aClassDef.ClassOf(GlyphID(aGlyph));
  // Tested before the conflict cases, so giving a glyph of class 4 the same class again is no
  // error, while giving it class 2 raises one.
  if (old == aClass)
    return;
  if (old == 1 || old == 2) {
    aClassDef.MoveToClass(GlyphID(aGlyph), old, aClass);
  } else if (old == 3) {
    return;
  } else if (old < 0) {
    aClassDef.AddSingle(aClass, GlyphID(aGlyph));
  } else {
    RaiseError("Cannot add glyphid \"%d\" to class \"%d\" because it is already defined in class \"%d\"",
               {aGlyph, aClass, old});
  }
}

void TGDEFOpenTypeFeatureSetWriter::SaveToStream(TStream& aStream) {
  fStartPos = aStream.Position();
  // Built ahead of the header so that an empty result can leave the offset at 0. The offsets
  // inside count from the block's own start, so it can be copied to wherever the table has got to.
  TMemoryStream ligCarets;
  WriteLigCaretList(ligCarets);
  TFontContainer& font = fFeatureSet.Owner();
  const TItemVariationStore& store = font.ItemVariationStore();
  // The store decides first: with one the version is 1.3 even without filter classes, and a mark
  // glyph sets table with a count of 0 is then written.
  const uint16_t minor = !store.IsEmpty() ? 3 : fFeatureSet.FilterClasses().Count() > 0 ? 2 : 0;
  // The sizes follow the fields written at the end: 4 bytes of version and four 16-bit offsets
  // make 12, the mark glyph sets offset makes 14, the 32-bit store offset 18. A change to either
  // place needs the other.
  const int64_t headerSize = minor == 3 ? 18 : minor == 2 ? 14 : 12;
  const uint8_t zeros[18] = {};
  aStream.WriteBuffer(zeros, headerSize);
  uint16_t glyphClassDef = 0, ligCaretList = 0, markGlyphSets = 0;
  uint32_t varStore = 0;
  {
    // Taken before the write, because afterwards the position is behind the part; it is kept only
    // if something was written.
    const uint16_t at = Offset16(aStream);
    if (WriteGlyphClassDef(aStream))
      glyphClassDef = at;
  }
  if (ligCarets.Size() > 0) {
    ligCaretList = Offset16(aStream);
    aStream.WriteBuffer(ligCarets.Memory(), ligCarets.Size());
  }
  // Shapers classify marks by these classes beyond the lookup flags, so the
  // classes read from a font go back even though lookups name their marks
  // by filtering sets.
  uint16_t markAttachClassDef = 0;
  const TGlyphClassReferenceList& attach = fFeatureSet.AttachClasses();
  // Entry 0 is class 0, which a class definition leaves implicit, so a list holding nothing else
  // writes no table.
  if (attach.Count() > 1) {
    TOTClassDef classDef;
    for (int32_t v = 1; v < attach.Count(); ++v) {
      classDef.ForceClass(v);
      for (int32_t g = 0; g < attach.Items(v).Glyphs().Count(); ++g)
        classDef.AddSingle(v, GlyphID(attach.Items(v).Glyphs().Items(g).GlyphIndex()));
    }
    markAttachClassDef = Offset16(aStream);
    classDef.SaveToStream(aStream);
  }
  if (minor >= 2) {
    markGlyphSets = Offset16(aStream);
    WriteMarkGlyphSets(aStream);
  }
  if (minor == 3) {
    varStore = uint32_t(aStream.Position() - fStartPos);
    store.SaveToStream(aStream, font.VariationAxes());
  }
  TMemoryStream header;
  WriteUInt16BE(header, 1);
  WriteUInt16BE(header, minor);
  WriteUInt16BE(header, glyphClassDef);
  WriteUInt16BE(header, 0);
  WriteUInt16BE(header, ligCaretList);
  WriteUInt16BE(header, markAttachClassDef);
  if (minor >= 2)
    WriteUInt16BE(header, markGlyphSets);
  if (minor == 3)
    WriteUInt32BE(header, varStore);
  WriteBackAt(aStream, header.Memory(), int32_t(header.Size()), fStartPos);
  aStream.Seek(0, soEnd);
}

// Glyphs whose type is none of the four GDEF classes are left out, and the reader turns them back
// into unassigned ones. When no glyph has a class the stream stays untouched and the result is
// false.
bool TGDEFOpenTypeFeatureSetWriter::WriteGlyphClassDef(TStream& aStream) {
  TFontContainer& font = fFeatureSet.Owner();
  TOTClassDef classDef;
  bool any = false;
  for (int32_t g = 0; g < font.Count(); ++g) {
    const int32_t type = font.Glyphs(g).OTTypeUsed();
    if (type >= gotBase && type <= gotComponent) {
      AddToGlyphClassDef(classDef, g, type);
      any = true;
    }
  }
  if (!any)
    return false;
  classDef.SaveToStream(aStream);
  return true;
}

// Needs an empty stream of its own, since the optimizer is given the literal position 0 as the
// start of the list.
void TGDEFOpenTypeFeatureSetWriter::WriteLigCaretList(TStream& aStream) {
  TAnchorClass* caret = fFeatureSet.AnchorClasses().FindClass("caret");
  if (!caret)
    return;
  TFontContainer& font = fFeatureSet.Owner();
  TOpenTypeCoverageTable coverage(&fFeatureSet);
  std::vector<TVarAnchorSet*> sets;
  for (int32_t g = 0; g < font.Count(); ++g)
    if (TVarAnchorSet* set = fFeatureSet.Anchors().FindAnchorSetBase(font.Glyphs(g), *caret)) {
      // Both lists grow together, so coverage index i and sets[i] mean the same glyph, and the
      // loop's order keeps the coverage ascending.
      coverage.Add(GlyphID(g));
      sets.push_back(set);
    }
  if (coverage.Count() == 0)
    return;
  TTableOptimizer optimizer(aStream, 0);
  optimizer.SetFeatureSet(fFeatureSet);
  optimizer.SetSubOffset(0);
  WriteUInt16BE(aStream, optimizer.OptStoreCoverage(aStream, 0, coverage, ofuint16));
  WriteUInt16BE(aStream, uint32_t(coverage.Count()));
  for (TVarAnchorSet* set : sets) {
    const int64_t at = aStream.Position();
    WriteUInt16BE(aStream, optimizer.OptStoreLigatureGlyph(aStream, at, *set, font, ofuint16));
  }
  optimizer.ProcessAll();
}

void TGDEFOpenTypeFeatureSetWriter::WriteMarkGlyphSets(TStream& aStream) {
  const TGlyphClassReferenceList& sets = fFeatureSet.FilterClasses();
  const int64_t start = aStream.Position();
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, uint32_t(sets.Count()));
  const int64_t offsets = aStream.Position();
  for (int32_t i = 0; i < sets.Count(); ++i)
    WriteUInt32BE(aStream, 0);
  // Each slot is filled in just before its coverage is written. With 2 sets the fixed part takes 4
  // + 8 = 12 bytes, so the first slot gets 12; the second slot lies 4 bytes further on.
  for (int32_t i = 0; i < sets.Count(); ++i) {
    uint8_t offset[4];
    const uint32_t value = uint32_t(aStream.Position() - start);
    for (int b = 0; b < 4; ++b)
      offset[b] = uint8_t(value >> (24 - 8 * b));
    WriteBackAt(aStream, offset, 4, offsets + 4 * i);
    TOpenTypeCoverageTable coverage(&fFeatureSet);
    sets.Items(i).BuildCoverageTable(coverage);
    coverage.SaveToStream(aStream);
  }
}

} // namespace qv::fontengine
