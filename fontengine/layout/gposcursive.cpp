/*
 * Loads, saves and applies cursive joins, with exit glyphs in fBases and entry glyphs in fMarks.
 * Loading turns each record's offsets into anchors and class references; saving flattens both
 * lists and writes one record per covered glyph. In shaping, the current glyph is looked up in an
 * index of the entry classes, and only if it is found there is the preceding glyph sought and
 * tested against the exit classes. The segment then stores the join through StoreMark.
 */
#include "fontengine/layout/gposcursive.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/shaping/glyphrun.h"

#include <utility>
#include <vector>

namespace qv::fontengine {

void TGPOSCursiveLookupSub::SaveToUndoStream(TStream& aStream) const {
  TAbstractFeatureSetObject::SaveToUndoStream(aStream);
  fBases.SaveToUndoStream(aStream);
  fMarks.SaveToUndoStream(aStream);
}

// Reads the parts in the order SaveToUndoStream writes them: inherited state, exits, entries. A
// change to one method needs the same change in the other.
void TGPOSCursiveLookupSub::LoadFromUndoStream(TStream& aStream) {
  TAbstractFeatureSetObject::LoadFromUndoStream(aStream);
  fBases.LoadFromUndoStream(aStream);
  fMarks.LoadFromUndoStream(aStream);
}

void TGPOSCursiveLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  // The coverage and anchor offsets count from the subtable's first byte, so its position is kept
  // before anything is read.
  const int64_t start = aStream.Position();
  if (ReadUInt16BEChecked(aStream) != 1)
    return;
  NeedBytes(aStream, 4);
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t count = ReadUInt16BE(aStream);
  TOpenTypeCoverageTable coverage(&FeatureSet());
  SeekChecked(aStream, start + coverageOffset);
  coverage.LoadFromStream(aStream);
  if (count != coverage.Count())
    RaiseError("Expecting coverage table to be the same size as number of EntryExit records");
  // Reading the coverage moved the stream. The records follow three 16-bit fields, hence 6 bytes
  // from the start, and take 4 bytes each.
  SeekChecked(aStream, start + 6);
  NeedBytes(aStream, int64_t{count} * 4);
  // All records are read before any anchor, because reading an anchor seeks away from the record
  // array.
  std::vector<std::pair<uint16_t, uint16_t>> records(count);
  for (auto& [entry, exit] : records) {
    entry = ReadUInt16BE(aStream);
    exit = ReadUInt16BE(aStream);
  }
  TFontContainer& font = FeatureSet().Owner();
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  TAnchorClass& cursive = FeatureSet().AnchorClasses().EntryExitClass();
  for (size_t i = 0; i < records.size(); ++i) {
    // A covered glyph id that the font does not have is replaced by glyph 0.
    const int32_t index = font.ValidGlyphId(coverage.Values()[i]) ? coverage.Values()[i] : 0;
    TGlyphContainer& glyph = font.Glyphs(index);
    const auto [entry, exit] = records[i];
    // An offset of 0 means the glyph lacks that anchor, so it is not referenced in the matching
    // list. A record may have either, both or neither.
    if (entry != 0) {
      SeekChecked(aStream, start + entry);
      ReadMarkAnchor(aStream, glyph, cursive, true);
      fMarks.AddRef(classes.ForceByGlyphId(index));
    }
    if (exit != 0) {
      SeekChecked(aStream, start + exit);
      ReadMarkAnchor(aStream, glyph, cursive, false);
      fBases.AddRef(classes.ForceByGlyphId(index));
    }
  }
}

void TGPOSCursiveLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  TGPOSXXXLookupSub::SaveToFontStream(aStream, aOptimizer);
  // Taken after the inherited part is written, so that offsets count from the format field.
  const int64_t start = aStream.Position();
  aOptimizer.SetSubOffset(start);
  const std::unique_ptr<TGlyphClass> exits = FlatSorted(fBases);
  const std::unique_ptr<TGlyphClass> entries = FlatSorted(fMarks);
  TOpenTypeCoverageTable coverage(&FeatureSet());
  exits->BuildCoverageTable(coverage);
  // AddUnique gives a glyph with both anchors a single record. Exits 4 and 9 with entries 4 and 7
  // make the coverage 4, 7, 9: glyph 4 has both offsets, 7 only an entry and 9 only an exit.
  for (int32_t g = 0; g < entries->Glyphs().Count(); ++g)
    coverage.AddUnique(static_cast<GlyphID>(entries->Glyphs().Items(g).GlyphIndex()));
  // Records are matched to glyphs by their place in the coverage, so the order must be final
  // before the coverage is stored and the loop below runs.
  coverage.SortByGlyphIndex();
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16));
  WriteUInt16BE(aStream, static_cast<uint32_t>(coverage.Count()));
  TFontContainer& font = FeatureSet().Owner();
  TAnchorClass& cursive = FeatureSet().AnchorClasses().EntryExitClass();
  for (int32_t i = 0; i < coverage.Count(); ++i) {
    const int32_t index = coverage[i];
    TGlyphContainer& glyph = font.Glyphs(font.ValidGlyphId(index) ? index : 0);
    // The position of the offset field itself is passed on, so it is read again before the exit
    // field, two bytes further.
    int64_t at = aStream.Position();
    WriteUInt16BE(aStream, entries->ContainsGlyph(glyph)
                               ? aOptimizer.OptStoreAnchorEx(aStream, at, true, 0, true, cursive, glyph, ofuint16)
                               : 0);
    at = aStream.Position();
    WriteUInt16BE(aStream, exits->ContainsGlyph(glyph)
                               ? aOptimizer.OptStoreAnchorEx(aStream, at, true, 0, false, cursive, glyph, ofuint16)
                               : 0);
  }
}

void TGPOSCursiveLookupSub::BreakClass(TGlyphClass& aClass) {
  BreakInList(fBases, aClass);
  BreakInList(fMarks, aClass);
}

void TGPOSCursiveLookupSub::RemoveClass(TGlyphClass& aClass) {
  fBases.RemoveAll(aClass);
  fMarks.RemoveAll(aClass);
}

void TGPOSCursiveLookupSub::RefreshEntryGlyphs() {
  // Classes are appended in fMarks order, since ApplyAtIndex uses the item number found to pick
  // the class from fMarks.
  fEntryGlyphs.Refresh([this](std::vector<const TGlyphClass*>& aClasses) {
    for (const TGlyphClass* entry : fMarks.Values())
      aClasses.push_back(entry);
  });
}

// The refresh comes first so that the starts reflect the present classes. False means that the
// index is not exact and its starts cannot be relied on to rule glyphs out.
bool TGPOSCursiveLookupSub::AddStartGlyphs(TGlyphBits& aStarts) {
  RefreshEntryGlyphs();
  return fEntryGlyphs.AddStartsTo(aStarts);
}

bool TGPOSCursiveLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t) {
  // Index 0 is refused along with those out of range, as no glyph precedes it to join to.
  if (aSegment.AtBreakPoint() || aIndex <= 0 || aIndex >= aSegment.Count())
    return false;
  const TAbstractFeatureSetLookup& lookup = Parent();
  // A glyph without an entry anchor joins nothing, whatever comes before it.
  TGlyphPositioning& current = aSegment.Items(aIndex);
  RefreshEntryGlyphs();
  // The span points into the index and lasts until the next refresh; its first item is read again
  // below.
  const std::span<const TGlyphItem> entries = fEntryGlyphs.Items(current.Glyph());
  if (entries.empty())
    return false;
  // The lookup's flags and filter class take part in the choice, so the glyph found need not be at
  // aIndex - 1.
  const int32_t previous = aSegment.GetPrecedingBaseGlyph(aIndex, lookup.Flags(), lookup.FilterClass(), 7);
  if (previous < 0)
    return false;
  TGlyphPositioning& before = aSegment.Items(previous);
  const TGlyphClass* exitClass = fBases.FindClassByGlyph(before.Glyph());
  if (!exitClass)
    return false;
  // The first entry class that holds the glyph, as the trace names it.
  const TGlyphClass* entryClass = &fMarks.Items(entries.front().Item);
  const TGlyphAnchors& anchors = FeatureSet().GlyphAnchors();
  const TBaseLayer& layer = aSegment.LayerRef();
  const auto exit = anchors.InstanceNeededExit(before.Glyph(), &layer);
  const auto entry = anchors.InstanceNeededEntry(current.Glyph(), &layer);
  // The preceding glyph goes with its exit anchor and the current one with its entry anchor; the
  // two pairs must stay in step.
  aSegment.StoreMark(previous, aIndex, 0, exit->Anchors().FindAnchor(0), entry->Anchors().FindAnchor(0), true,
                     (lookup.Flags() & kLookupRightToLeft) != 0, exitClass, entryClass);
  return true;
}

bool TGPOSCursiveLookupSub::MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const {
  if (&aOther == this || aOther.Parent().GetLookupKind() != Parent().GetLookupKind())
    return false;
  const auto* other = dynamic_cast<const TGPOSCursiveLookupSub*>(&aOther);
  // The lists hold class pointers, so two distinct classes with the same glyphs do not match, nor
  // do the same classes in another order.
  return other && fBases.Values() == other->fBases.Values() && fMarks.Values() == other->fMarks.Values();
}

void TGPOSCursiveLookupSub::DeleteMarkedItems() {
  fBases.DeleteMarkedGlyphs();
  fMarks.DeleteMarkedGlyphs();
}

void TGPOSCursiveLookupSub::ReferenceAnchors() {
  TGlyphAnchors& anchors = FeatureSet().GlyphAnchors();
  TAnchorClass& cursive = FeatureSet().AnchorClasses().EntryExitClass();
  // The last argument tells the sides apart, false for exit and true for entry, as when the
  // anchors are loaded. A glyph in both lists has both anchors referenced.
  for (TGlyphClass* exit : fBases.Values())
    for (int32_t g = 0; g < exit->Glyphs().Count(); ++g)
      anchors.ReferenceAnchor(exit->Glyphs().Items(g), cursive, 0, false);
  for (TGlyphClass* entry : fMarks.Values())
    for (int32_t g = 0; g < entry->Glyphs().Count(); ++g)
      anchors.ReferenceAnchor(entry->Glyphs().Items(g), cursive, 0, true);
}

} // namespace qv::fontengine
