/*
 * Copies the whole table into fData, reads the header's offsets and hands each nonzero one to the
 * reader of that subtable. Offsets inside a subtable count from its own start, so the helpers take
 * absolute positions in fData and the callers add the base. U16 and U32 check their bounds
 * themselves; class definitions, coverages, carets and the variation store are loaded by seeking
 * fData and letting the object read on from there. The variation store goes in before the ligature
 * carets, whose variation indexes refer to it.
 */
#include "fontengine/layout/gdefreader.h"

#include "fontengine/layout/classdef.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/variationaxes.h"

#include <algorithm>
#include <vector>

namespace qv::fontengine {

namespace {

constexpr const char* kGdefPastEnd = "GDEF table data reaches past the end of the table";
// Lookup flags carry a mark attachment type in 8 bits: classes above it
// could never be referenced.
constexpr int32_t kMaxAttachClass = 255;

} // namespace

void TGDEFOpenTypeFeatureSetReader::Need(int64_t aPosition, int64_t aBytes) const {
  // The position is subtracted from the size instead of being added to the length, so a huge
  // length cannot overflow. In a 10-byte table, position 8 with 2 bytes passes and position 9 with
  // 2 bytes throws.
  if (aPosition < 0 || aBytes < 0 || aPosition > fData.Size() || aBytes > fData.Size() - aPosition)
    throw EOTLFTableReaderException(kGdefPastEnd);
}

uint16_t TGDEFOpenTypeFeatureSetReader::U16(int64_t aPosition) const {
  Need(aPosition, 2);
  const uint8_t* p = fData.Memory() + aPosition;
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

uint32_t TGDEFOpenTypeFeatureSetReader::U32(int64_t aPosition) const {
  return uint32_t{U16(aPosition)} << 16 | U16(aPosition + 2);
}

void TGDEFOpenTypeFeatureSetReader::ReadClassDef(int64_t aStart, TOTClassDef& aClassDef) {
  Need(aStart, 2);
  fData.SetPosition(aStart);
  aClassDef.LoadFromStream(fData);
}

void TGDEFOpenTypeFeatureSetReader::ReadCoverage(int64_t aStart, TOpenTypeCoverageTable& aCoverage) {
  Need(aStart, 2);
  fData.SetPosition(aStart);
  aCoverage.LoadFromStream(fData);
}

void TGDEFOpenTypeFeatureSetReader::LoadFromStream(TStream& aStream) {
  const int64_t size = std::max<int64_t>(0, aStream.Size() - aStream.Position());
  fData.SetSize(size);
  if (size > 0)
    aStream.ReadBuffer(fData.Memory(), size);
  // Set afresh for each table, before ReadMarkGlyphSets spends it. A table of 100 bytes may list
  // 6400 + 262144 = 268544 glyphs.
  fGlyphBudget = 64 * size + (1 << 18);
  // Another major version is skipped quietly and leaves the font as it was, while a table too
  // short to hold the field throws from U16.
  if (U16(0) != 1)
    return;
  const uint16_t minor = U16(2);
  const uint16_t glyphClassDef = U16(4);
  const uint16_t ligCaretList = U16(8);
  const uint16_t markAttachClassDef = U16(10);
  // The later fields are read only in the versions that have them; in a 1.0 table the bytes from
  // 12 on already belong to subtables.
  const uint16_t markGlyphSets = minor >= 2 ? U16(12) : 0;
  const uint32_t itemVarStore = minor >= 3 ? U32(14) : 0;
  if (glyphClassDef != 0)
    ReadGlyphClassDef(glyphClassDef);
  if (itemVarStore != 0)
    ReadItemVarStore(itemVarStore);
  if (ligCaretList != 0)
    ReadLigCaretList(ligCaretList);
  if (markAttachClassDef != 0)
    ReadMarkAttachClassDef(markAttachClassDef);
  if (markGlyphSets != 0)
    ReadMarkGlyphSets(markGlyphSets);
}

void TGDEFOpenTypeFeatureSetReader::ReadGlyphClassDef(int64_t aStart) {
  TOTClassDef classDef;
  ReadClassDef(aStart, classDef);
  TFontContainer& font = fFeatureSet.FontContainer();
  // A glyph the table leaves out is in class 0 for every shaper, so it is
  // unassigned rather than automatic: a class computed for it later would
  // make it a mark or base the font never declared. Values beyond the four
  // GDEF classes name no glyph class either.
  std::vector<TGlyphOpenTypeType> types(size_t(std::max<int32_t>(font.Count(), 0)), gotUnassigned);
  const int32_t last = std::min<int32_t>(classDef.ClassCount() - 1, gotComponent);
  for (int32_t v = 1; v <= last; ++v) {
    try {
      for (GlyphID glyph : classDef.GetClass(v).Values())
        if (font.ValidGlyphId(glyph))
          types[size_t(glyph)] = static_cast<TGlyphOpenTypeType>(v);
    } catch (const Exception&) {
    }
  }
  // Types are gathered first and applied to the whole font afterwards, so a glyph the table never
  // names also loses the type it had.
  for (size_t g = 0; g < types.size(); ++g)
    font.Glyphs(int32_t(g)).SetOTType(types[g]);
}

void TGDEFOpenTypeFeatureSetReader::ReadItemVarStore(int64_t aStart) {
  Need(aStart, 2);
  fData.SetPosition(aStart);
  TFontContainer& font = fFeatureSet.FontContainer();
  font.ItemVariationStore().LoadFromStream(fData, font.VariationAxes().Used());
}

void TGDEFOpenTypeFeatureSetReader::ReadLigCaretList(int64_t aStart) {
  const uint16_t coverageOffset = U16(aStart);
  const uint16_t count = U16(aStart + 2);
  Need(aStart + 4, 2 * int64_t{count});
  TOpenTypeCoverageTable coverage;
  ReadCoverage(aStart + coverageOffset, coverage);
  // Coverage index i belongs to offset i. With unequal counts the pairing is unknown, so no caret
  // is read.
  if (coverage.Count() != count)
    return;
  TFontContainer& font = fFeatureSet.FontContainer();
  for (uint16_t i = 0; i < count; ++i) {
    const GlyphID glyph = coverage[i];
    if (!font.ValidGlyphId(glyph))
      return;
    ReadLigGlyph(aStart + U16(aStart + 4 + 2 * int64_t{i}), glyph);
  }
}

void TGDEFOpenTypeFeatureSetReader::ReadLigGlyph(int64_t aStart, int32_t aGlyph) {
  const uint16_t count = U16(aStart);
  Need(aStart + 2, 2 * int64_t{count});
  // The slot is the caret's place in the table, and skipped formats use up theirs: formats 1, 2, 3
  // fill slots 0 and 2.
  for (uint16_t k = 0; k < count; ++k) {
    const int64_t caret = aStart + U16(aStart + 2 + 2 * int64_t{k});
    const uint16_t format = U16(caret);
    if (format != 1 && format != 3)
      continue;
    // The whole caret and its variation index lie inside the table.
    Need(caret + 2, 2);
    // A format 3 caret points to a 6-byte variation index, counted from the caret's own start; an
    // offset of 0 means there is none.
    if (format == 3)
      if (const uint16_t device = U16(caret + 4))
        Need(caret + device, 6);
    StoreCaret(caret, aGlyph, k);
  }
}

void TGDEFOpenTypeFeatureSetReader::StoreCaret(int64_t aCaret, int32_t aGlyph, int32_t aSlot) {
  fData.SetPosition(aCaret);
  fFeatureSet.Anchors().ReadCaretValue(fData, fFeatureSet.FontContainer().Glyphs(aGlyph), aSlot);
}

void TGDEFOpenTypeFeatureSetReader::ReadMarkAttachClassDef(int64_t aStart) {
  TOTClassDef classDef;
  ReadClassDef(aStart, classDef);
  TGlyphClassList& classes = fFeatureSet.GlyphClasses();
  // Class 0 takes the first place so that a class's position in AttachClasses equals its number in
  // the table. The writer counts on this and starts from 1.
  fFeatureSet.AttachClasses().AddRef(classes.Class0());
  if (classDef.ClassCount() < 2)
    return;
  const int32_t last = std::min(classDef.ClassCount() - 1, kMaxAttachClass);
  int32_t counter = 0;
  // Classes without glyphs are added too, since leaving one out would shift the numbers of those
  // after it. With 300 classes the loop ends at 255.
  for (int32_t v = 1; v <= last; ++v) {
    auto created = std::make_unique<TGlyphClass>(fFeatureSet, gcsFont);
    for (GlyphID glyph : classDef.GetClass(v).Values())
      created->AddGlyphByID(glyph);
    TGlyphClass& added = classes.Add(std::move(created));
    classes.CreateUniqueName(added, "MarkAttachmentClass", &counter);
    fFeatureSet.AttachClasses().AddRef(added);
  }
}

void TGDEFOpenTypeFeatureSetReader::ReadMarkGlyphSets(int64_t aStart) {
  const uint16_t count = U16(aStart + 2);
  Need(aStart + 4, 4 * int64_t{count});
  TGlyphClassList& classes = fFeatureSet.GlyphClasses();
  int32_t counter = 0;
  for (uint16_t i = 0; i < count; ++i) {
    TOpenTypeCoverageTable coverage;
    ReadCoverage(aStart + U32(aStart + 4 + 4 * int64_t{i}), coverage);
    // One more than the glyph count is charged, so an empty set costs something as well. A
    // coverage of 1000 glyphs shared by several sets costs 1001 each time.
    fGlyphBudget -= coverage.Count() + 1;
    if (fGlyphBudget < 0)
      throw EOTLFTableReaderException("GDEF mark glyph sets list more glyphs than the table's size allows");
    // Each set adds one class, empty or not, which keeps its position in this run of FilterClasses
    // equal to its index in the table.
    auto created = std::make_unique<TGlyphClass>(fFeatureSet, gcsGDEF);
    for (int32_t g = 0; g < coverage.Count(); ++g)
      created->AddGlyphByID(coverage[g]);
    TGlyphClass& added = classes.Add(std::move(created));
    classes.CreateUniqueName(added, "MarkFilteringSet", &counter);
    fFeatureSet.FilterClasses().AddRef(added);
  }
}

} // namespace qv::fontengine
