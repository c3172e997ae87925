/*
 * Handles two kinds of subtable that share a layout: a coverage table with one glyph array per
 * covered glyph. For multiple substitution the output classes of an item form a sequence that
 * replaces the glyph, while for alternate substitution they are choices of which one is taken.
 * Reading goes through shared helpers that check the format and pair coverage with arrays. Writing
 * flattens the items to one entry per input glyph, sorted and without duplicates, and a shared
 * template then emits the coverage and the offsets, leaving only the storing of the array to each
 * kind.
 */
#include "fontengine/layout/gsubmultiple.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/shaping/glyphrun.h"

#include <random>

namespace qv::fontengine {

namespace {

// Format, coverage and the offsets of the sets, one per coverage glyph.
void ReadSets(TOpenTypeFeatureFontStream& aStream, TOpenTypeFeatureSet& aModel, const char* aFormatText,
              const char* aCountText, TOpenTypeCoverageTable& aCoverage, std::vector<int64_t>& aSets) {
  // Offsets in the header are relative to this position, so it is taken before anything is read;
  // the stored set positions are absolute.
  const int64_t start = aStream.Position();
  NeedBytes(aStream, 6);
  if (ReadUInt16BE(aStream) != 1)
    TAbstractFeatureSetLookupSub::RaiseError(aFormatText);
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t count = ReadUInt16BE(aStream);
  NeedBytes(aStream, 2 * int64_t{count});
  for (uint16_t i = 0; i < count; ++i)
    aSets.push_back(start + ReadUInt16BE(aStream));
  aStream.SetPosition(start + coverageOffset);
  aCoverage.LoadFromStream(aStream);
  // Callers use the coverage index to index aSets, which is valid only while both have the same
  // length.
  if (aCoverage.Count() != int32_t(count))
    TAbstractFeatureSetLookupSub::RaiseError(aCountText);
  (void)aModel;
}

// The glyph ids of one sequence or alternate set.
void ReadGlyphArray(TOpenTypeFeatureFontStream& aStream, int64_t aAt, std::vector<int32_t>& aGlyphs) {
  // Replaces whatever aGlyphs held, so callers can reuse one vector for all sets; a count of 0
  // leaves it empty.
  aStream.SetPosition(aAt);
  NeedBytes(aStream, 2);
  const uint16_t n = ReadUInt16BE(aStream);
  NeedBytes(aStream, 2 * int64_t{n});
  aGlyphs.resize(n);
  for (int32_t& g : aGlyphs)
    g = ReadUInt16BE(aStream);
}

// Adds up the class sizes of the first input, or of all inputs with aAllInputs. Two items with
// first classes of 3 and 1 glyphs give 4.
int32_t FirstInputGlyphCount(const TGSUBSimpleList& aItems, bool aAllInputs) {
  int32_t n = 0;
  for (TGSUBSimpleItem* item : aItems.Values())
    for (int32_t c = 0; c < item->Input().Count() && (aAllInputs || c == 0); ++c)
      n += item->Input().Items(c).Glyphs().Count();
  return n;
}

} // namespace

// --- Multiple substitution --------------------------------------------------------------------

void TGSUBMultipleLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  TOpenTypeFeatureSet& model = FeatureSet();
  TGlyphClassList& classes = model.GlyphClasses();
  TOpenTypeCoverageTable coverage(&model);
  std::vector<int64_t> sets;
  ReadSets(aStream, model, "ReadSubTableMultiple: Only SubstFormat 1 is supported!",
           "Expecting coverage table to be the same size as number of Sequences", coverage, sets);
  std::vector<int32_t> glyphs;
  for (int32_t i = 0; i < coverage.Count(); ++i) {
    ReadGlyphArray(aStream, sets[size_t(i)], glyphs);
    TGSUBSimpleItem& item = AddItem({&classes.ForceByGlyphId(coverage.Items(i))}, {});
    // An empty sequence keeps an empty output: the item deletes its glyph.
    for (int32_t g : glyphs)
      item.Output().AddRef(classes.ForceByGlyphId(g));
  }
}

int32_t TGSUBMultipleLookupSub::FullItemCount() const { return FirstInputGlyphCount(*fItems, true); }

// Candidates are taken from the back, so of several items holding the glyph the one latest in the
// list is applied.
bool TGSUBMultipleLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t) {
  if (aSegment.AtBreakPoint() || !aSegment.ValidIndex(aIndex) || !aSegment.Items(aIndex).IncludeGSUB())
    return false;
  TGlyphContainer& glyph = aSegment.Items(aIndex).Glyph();
  const std::span<const TGlyphItem> candidates = ItemsStartingWith(glyph);
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const TGSUBSimpleItem& item = fItems->Items(it->Item);
    const int32_t k = it->Position;
    // Storing applies no other subtable, so one buffer per thread serves.
    thread_local std::vector<TGlyphContainer*> outputs;
    outputs.clear();
    // A glyph's position in the input class picks the output from each class, and a class too
    // short for that position gives its first glyph. With input a b c and output classes x and p q
    // r, glyph b becomes x q. Empty classes add nothing, so outputs may be empty when it is
    // stored.
    for (TGlyphClass* cls : item.Output().Values())
      if (!cls->Empty())
        outputs.push_back(&cls->Glyphs().Items(k < cls->Glyphs().Count() ? k : 0));
    aSegment.StoreSubstitutionMultiple(aIndex, outputs, &item);
    return true;
  }
  return false;
}

// An item's outputs are flagged only if each of its input classes is non-empty and has a primary
// glyph in use. Items run in list order, so a glyph flagged by an earlier item may count as input
// for a later one if the flag affects IsUsed.
int32_t TGSUBMultipleLookupSub::MarkGlyphFlags() {
  int32_t marked = 0;
  for (TGSUBSimpleItem* item : fItems->Values()) {
    if (item->Input().Count() == 0)
      continue;
    bool used = true;
    for (TGlyphClass* cls : item->Input().Values())
      used = used && !cls->Empty() && cls->PrimaryGlyph().IsUsed();
    if (!used)
      continue;
    for (TGlyphClass* cls : item->Output().Values())
      marked += cls->MarkGlyphFlags(gfOTLFGSUB, 1);
  }
  return marked;
}

// Splits an item with one input class into one item per glyph, but only if exactly one output
// class holds several glyphs and is as large as the input. In other cases the item stays whole.
void TGSUBMultipleLookupSub::ExpandItem(int32_t aPosition) {
  const TGSUBSimpleItem& item = fItems->Items(aPosition);
  if (item.Input().Count() != 1)
    return;
  const TGlyphClass& input = item.Input().Items(0);
  const int32_t size = input.Glyphs().Count();
  int32_t multi = 0;
  for (TGlyphClass* cls : item.Output().Values())
    multi += cls->Glyphs().Count() > 1 ? 1 : 0;
  if (size < 2 || multi != 1)
    return;
  // The test above left exactly one class with more than one glyph, so this loop is sure to find
  // it and wide is not null below.
  const TGlyphClass* wide = nullptr;
  for (TGlyphClass* cls : item.Output().Values())
    if (cls->Glyphs().Count() > 1)
      wide = cls;
  if (wide->Glyphs().Count() != size)
    return;
  std::unique_ptr<TGSUBSimpleItem> source = fItems->Extract(aPosition);
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (int32_t k = 0; k < size; ++k) {
    auto piece = std::make_unique<TGSUBSimpleItem>(FeatureSet());
    piece->Input().AddRef(classes.ForceByGlyph(input.Glyphs().Items(k)));
    // The wide class gives its glyph k and one-glyph classes repeat theirs: input a b with outputs
    // x and p q becomes a to x p and b to x q.
    for (TGlyphClass* cls : source->Output().Values())
      if (!cls->Empty())
        piece->Output().AddRef(classes.ForceByGlyph(cls->Glyphs().Items(cls->Glyphs().Count() < 2 ? 0 : k)));
    fItems->Insert(aPosition + k, std::move(piece));
  }
}

// --- Alternate substitution -------------------------------------------------------------------

void TGSUBAlternateLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  TOpenTypeFeatureSet& model = FeatureSet();
  TGlyphClassList& classes = model.GlyphClasses();
  TOpenTypeCoverageTable coverage(&model);
  std::vector<int64_t> sets;
  ReadSets(aStream, model, "ReadSubTableAlternate: Only SubstFormat 1 is supported!",
           "Expecting coverage table to be the same size as number of Ligature Sets", coverage, sets);
  std::vector<int32_t> glyphs;
  for (int32_t i = 0; i < coverage.Count(); ++i) {
    ReadGlyphArray(aStream, sets[size_t(i)], glyphs);
    // Unlike an empty sequence, an empty alternate set offers nothing to choose, so no item is
    // made for its glyph. Otherwise each alternate becomes an output class of its own, and its
    // place in the list is the alternate index.
    if (glyphs.empty())
      continue;
    TGSUBSimpleItem& item = AddItem({&classes.ForceByGlyphId(coverage.Items(i))}, {});
    for (int32_t g : glyphs)
      item.Output().AddRef(classes.ForceByGlyphId(g));
  }
}

int32_t TGSUBAlternateLookupSub::FullItemCount() const { return FirstInputGlyphCount(*fItems, false); }

// The index counts from 0, and -1 asks for a random choice. An item for which the index is out of
// range, or whose class there is empty, is passed over and the next candidate is tried, again from
// the last item to the first.
bool TGSUBAlternateLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) {
  if (aSegment.AtBreakPoint() || !aSegment.ValidIndex(aIndex) || !aSegment.Items(aIndex).IncludeGSUB())
    return false;
  TGlyphContainer& glyph = aSegment.Items(aIndex).Glyph();
  int32_t alternate = aAlternateIndex;
  const std::span<const TGlyphItem> candidates = ItemsStartingWith(glyph);
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    const TGSUBSimpleItem& item = fItems->Items(it->Item);
    if (!aSegment.ValidInputCountExact(item.Input().Count()))
      continue;
    const int32_t count = item.Output().Count();
    // The drawn value stays for the items tried after this one.
    if (alternate == -1 && count > 0)
      alternate = std::uniform_int_distribution<int32_t>(0, count - 1)(ShapingRandom());
    // A value drawn for one item is tested against the next one's count too: a 4 drawn from 5
    // alternates passes over a later candidate with only 3.
    if (alternate < 0 || alternate >= count || item.Output().Items(alternate).Empty())
      continue;
    aSegment.StoreSubstitutionSingle(aIndex, item.Output().Items(alternate).PrimaryGlyph(), &item);
    return true;
  }
  return false;
}

int32_t TGSUBAlternateLookupSub::MarkGlyphFlags() {
  int32_t marked = 0;
  for (TGSUBSimpleItem* item : fItems->Values()) {
    if (item->Input().Count() == 0 || item->Input().Items(0).Empty() || !item->Input().FirstGlyph().IsUsed())
      continue;
    // Any alternate may be chosen at shaping time, so one used input glyph is enough to mark all
    // output classes.
    for (TGlyphClass* cls : item->Output().Values())
      marked += cls->MarkGlyphFlagsAll(gfOTLFGSUB);
  }
  return marked;
}

// --- Writing ------------------------------------------------------------------------------

namespace {

// Item points into the list and is not owned, so the list must not change while entries are in
// use. InputIndex is the glyph's position in the item's first input class.
struct TFlatEntry {
  GlyphID Left;
  const TGSUBSimpleItem* Item;
  int32_t InputIndex;
};

// One entry per glyph of every item's first input class, ascending by glyph;
// of two entries for one glyph the earlier item's stays.
std::vector<TFlatEntry> FlatEntries(const TGSUBSimpleList& aItems) {
  std::vector<TFlatEntry> entries;
  for (const TGSUBSimpleItem* item : aItems.Values()) {
    if (item->Input().Count() == 0)
      continue;
    const TGlyphClass& input = item->Input().Items(0);
    for (int32_t k = 0; k < input.Glyphs().Count(); ++k)
      entries.push_back({GlyphID(input.Glyphs().Items(k).GlyphIndex()), item, k});
  }
  // std::unique keeps the first of each run of equals, so the stable sort is what makes the
  // earlier item the one that stays.
  std::stable_sort(entries.begin(), entries.end(), [](const TFlatEntry& a, const TFlatEntry& b) { return a.Left < b.Left; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const TFlatEntry& a, const TFlatEntry& b) { return a.Left == b.Left; }),
                entries.end());
  return entries;
}

// Format 1 of both: the coverage, then one offset per coverage glyph.
template <class F>
void WriteFormat1(TOpenTypeFeatureSet& aModel, TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer,
                  const std::vector<TFlatEntry>& aEntries, F aStore) {
  // Coverage and offsets come from the same entries in the same order, and both need glyphs to be
  // unique and ascending. The coverage offset field lies 2 bytes after start, behind the format.
  const int64_t start = aStream.Position();
  TOpenTypeCoverageTable coverage(&aModel);
  for (const TFlatEntry& entry : aEntries)
    coverage.Add(entry.Left);
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16));
  WriteUInt16BE(aStream, uint32_t(aEntries.size()));
  // aStore receives the position of the offset field about to be written, since the argument is
  // evaluated before the write moves the stream.
  for (const TFlatEntry& entry : aEntries)
    WriteUInt16BE(aStream, aStore(entry, aStream.Position()));
}

} // namespace

// Saving changes the item list: class items are split first, from the back so that pending
// positions hold. The entries must be built after that, because they point at the items.
void TGSUBMultipleLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  for (int32_t i = fItems->Count() - 1; i >= 0; --i)
    ExpandItem(i);
  // InputIndex goes along because an item that was not split can still cover several glyphs, and
  // each of them gets a sequence of its own.
  WriteFormat1(FeatureSet(), aStream, aOptimizer, FlatEntries(*fItems), [&](const TFlatEntry& aEntry, int64_t aAt) {
    return aOptimizer.OptStoreSequence(aStream, aAt, *aEntry.Item, aEntry.InputIndex, ofuint16);
  });
}

void TGSUBAlternateLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  // No input position is passed here: all glyphs of an item's input class share the same list of
  // alternates.
  WriteFormat1(FeatureSet(), aStream, aOptimizer, FlatEntries(*fItems), [&](const TFlatEntry& aEntry, int64_t aAt) {
    return aOptimizer.OptStoreAlternateSet(aStream, aAt, *aEntry.Item, ofuint16);
  });
}

} // namespace qv::fontengine
