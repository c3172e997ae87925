/*
 * Reads ligature subtables into items with one class per component, matches those items against a
 * run of glyphs, and writes them back as ligature sets grouped by first glyph. Matching narrows in
 * steps: the inherited index yields the items whose first class holds the current glyph, a second
 * index kept here narrows them by the next glyph, and only then are later components compared.
 * Where classes hold several glyphs, matching, splitting and writing number the combinations
 * alike, with the last component running fastest. An output class with one glyph per combination
 * therefore gives the same ligature in all three.
 */
#include "fontengine/layout/gsubligature.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphnamedata.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/shapingtrace.h"

namespace qv::fontengine {

void TGSUBLigatureLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  // Coverage and set offsets count from the start of the subtable, ligature offsets from the start
  // of their own set, so both bases are kept while the stream position jumps about.
  const int64_t start = aStream.Position();
  NeedBytes(aStream, 6);
  if (ReadUInt16BE(aStream) != 1)
    RaiseError("ReadSubTableLigature: Only SubstFormat 1 is supported!");
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t setCount = ReadUInt16BE(aStream);
  NeedBytes(aStream, 2 * int64_t{setCount});
  std::vector<int64_t> sets(setCount);
  for (int64_t& set : sets)
    set = start + ReadUInt16BE(aStream);
  TOpenTypeFeatureSet& model = FeatureSet();
  TGlyphClassList& classes = model.GlyphClasses();
  TOpenTypeCoverageTable coverage(&model);
  aStream.SetPosition(start + coverageOffset);
  coverage.LoadFromStream(aStream);
  // Coverage glyph i owns set i. With unequal counts the loop below would index past the end of
  // sets or leave sets unread.
  if (coverage.Count() != int32_t(setCount))
    RaiseError("Expecting coverage table to be the same size as number of Ligature Sets");
  for (int32_t i = 0; i < coverage.Count(); ++i) {
    // Glyph ids the font lacks become glyph 0 (ForceByGlyphId).
    TGlyphClass& first = classes.ForceByGlyphId(coverage.Items(i));
    aStream.SetPosition(sets[size_t(i)]);
    NeedBytes(aStream, 2);
    const uint16_t count = ReadUInt16BE(aStream);
    NeedBytes(aStream, 2 * int64_t{count});
    std::vector<int64_t> ligatures(count);
    for (int64_t& ligature : ligatures)
      ligature = sets[size_t(i)] + ReadUInt16BE(aStream);
    for (int64_t at : ligatures) {
      aStream.SetPosition(at);
      NeedBytes(aStream, 4);
      const uint16_t glyph = ReadUInt16BE(aStream);
      const uint16_t components = ReadUInt16BE(aStream);
      // The output goes in before the input is known. A ligature with a component count of 0 thus
      // stays in the list with no input, and matching and writing pass over it.
      TGSUBSimpleItem& item = AddItem({}, {&classes.ForceByGlyphId(glyph)});
      if (components == 0)
        continue;
      // The count includes the first component, which comes from the coverage table and is not
      // stored again: a count of 3 is followed by two ids, 4 bytes, and a count of 1 by none.
      NeedBytes(aStream, 2 * (int64_t{components} - 1));
      item.Input().AddRef(first);
      for (int32_t c = 1; c < components; ++c)
        item.Input().AddRef(classes.ForceByGlyphId(ReadUInt16BE(aStream)));
    }
  }
}

// Counts glyph combinations, not items: an item with classes of 2 and 3 glyphs counts as 6. The
// sum is kept in 64 bits and capped at INT32_MAX on return.
int32_t TGSUBLigatureLookupSub::FullItemCount() const {
  int64_t n = 0;
  for (TGSUBSimpleItem* item : fItems->Values())
    n += TGSUBSimpleItem::GlyphProduct(item->Input());
  return int32_t(std::min<int64_t>(n, INT32_MAX));
}

int32_t TGSUBLigatureLookupSub::GetMaxContext() const {
  int32_t n = 0;
  for (TGSUBSimpleItem* item : fItems->Values())
    n = std::max(n, item->Input().Count());
  return n;
}

// Classes and counts are filled in the same walk with one entry per item, so an item's number
// indexes both. An item with fewer than two components passes a null class to hold its place;
// leaving it out would shift the numbers of the items after it.
void TGSUBLigatureLookupSub::RefreshSecondGlyphs() {
  fSecondGlyphs.Refresh([this](std::vector<const TGlyphClass*>& aClasses) {
    fInputCounts.clear();
    for (const TGSUBSimpleItem* item : fItems->Values()) {
      const int32_t n = item->Input().Count();
      fInputCounts.push_back(n);
      aClasses.push_back(n >= 2 ? &item->Input().Items(1) : nullptr);
    }
  });
}

// Tries the candidates in item order and stores the first one that fits, so a long ligature must
// stand before a shorter one that begins with the same glyphs. False means that nothing was
// stored.
bool TGSUBLigatureLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t) {
  if (aSegment.AtBreakPoint() || !aSegment.ValidIndex(aIndex))
    return false;
  // The first entry is taken whatever the flags say; every item needs it
  // open to substitution.
  const TGlyphPositioning& first = aSegment.Items(aIndex);
  if (!first.IncludeGSUB())
    return false;
  // Only the items whose first class holds the first glyph can match.
  const std::span<const TGlyphItem> candidates = ItemsStartingWith(first.Glyph());
  if (candidates.empty())
    return false;
  if (!fSecondGlyphs.Fresh())
    RefreshSecondGlyphs();
  const uint16_t flags = LookupFlags();
  const TGlyphClass* filter = LookupFilterClass();
  // Items longer than the range being operated on are not tried.
  const int32_t limit = aSegment.OperateRangeActive() ? aSegment.OperateRangeLength : INT32_MAX;
  // Counts ignored entries too, so it is only an upper bound: with 2 entries left a 3-component
  // item cannot fit, while with 3 left it may still fail in follow.
  const int32_t left = aSegment.Count() - aIndex;
  // The others skip what the lookup ignores. The chain of entries is the
  // same for every item, so it is followed once, as far as the longest item
  // tried needs. Nothing here applies another subtable, so one buffer per
  // thread serves.
  [[gnu::tls_model("initial-exec")]] thread_local std::vector<int32_t> chain;
  // The buffer outlives the call, so it is reset to hold just the first entry.
  chain.assign(1, aIndex);
  bool chainBroken = false, numbered = false;
  int32_t lig = 0, comp = 0;
  // Extends the chain to aCount entries where it can and tells whether it is that long. A break is
  // remembered, so later requests do not search again, yet the entries already found still serve
  // shorter items.
  auto follow = [&](int32_t aCount) {
    while (!chainBroken && int32_t(chain.size()) < aCount) {
      const int32_t next = aSegment.GetNextCompGlyph(chain.back(), flags, filter);
      if (next < 0) {
        chainBroken = true;
        break;
      }
      if (!numbered) {
        lig = aSegment.LigatureIndexAt(aIndex);
        comp = aSegment.ComponentIndexAt(aIndex);
        numbered = true;
      }
      const int32_t qLig = aSegment.LigatureIndexAt(next), qComp = aSegment.ComponentIndexAt(next);
      // If the first entry has both numbers set, the next must carry the same pair: 2/1 followed
      // by 2/2 breaks the chain. Otherwise only a next entry with both numbers set and a different
      // ligature number breaks it: 0/0 followed by 3/1 does, 3/0 followed by 3/2 does not.
      if (lig > 0 && comp > 0 ? (qLig != lig || qComp != comp) : (qLig > 0 && qComp > 0 && qLig != lig)) {
        chainBroken = true;
        break;
      }
      chain.push_back(next);
    }
    return int32_t(chain.size()) >= aCount;
  };
  // The items whose second class holds the second glyph, when the chain
  // reaches one; ascending by item, like the candidates.
  std::span<const TGlyphItem> seconds;
  bool secondsKnown = false;
  size_t s = 0;
  for (const TGlyphItem& candidate : candidates) {
    const int32_t n = fInputCounts[size_t(candidate.Item)];
    if (n <= 0 || n > limit || left < n)
      continue;
    int32_t secondPosition = -1;
    if (n >= 2) {
      // The entry the chain would take second; whether it may join the
      // first (the ligature numbers) is asked only of an item that holds it.
      if (!secondsKnown) {
        secondsKnown = true;
        if (const int32_t next = aSegment.GetNextCompGlyph(aIndex, flags, filter); next >= 0)
          seconds = fSecondGlyphs.Items(aSegment.Items(next).Glyph());
      }
      // Both spans ascend by item, so s never moves back and the scan is a merge. With candidates
      // 2, 5, 9 and seconds 5, 9, item 2 fails with s at 0 and item 5 then matches there.
      while (s < seconds.size() && seconds[s].Item < candidate.Item)
        ++s;
      if (s >= seconds.size() || seconds[s].Item != candidate.Item || !follow(n))
        continue;
      secondPosition = seconds[s].Position;
    }
    // The item's components are the chain's first n entries; the first
    // two are known to be in their classes.
    const TGSUBSimpleItem& item = fItems->Items(candidate.Item);
    const TGlyphClassReferenceList& input = item.Input();
    // For two or more components follow(n) has succeeded, so chain[1] exists. A single component
    // was already checked as the first entry.
    bool applies = n < 2 || aSegment.Items(chain[1]).IncludeGSUB();
    for (int32_t k = 2; k < n && applies; ++k) {
      const TGlyphPositioning& entry = aSegment.Items(chain[size_t(k)]);
      applies = entry.IncludeGSUB() && input.Items(k).Glyphs().IndexOf(entry.Glyph()) >= 0;
    }
    if (!applies || item.Output().Count() == 0 || item.Output().Items(0).Empty())
      continue;
    bool allMarks = true;
    int64_t index = 0, product = 1;
    for (int32_t k = 0; k < n; ++k) {
      const TGlyphPositioning& entry = aSegment.Items(chain[size_t(k)]);
      const TGlyphClass& cls = input.Items(k);
      const int32_t position = k == 0 ? candidate.Position
                               : k == 1 ? secondPosition
                                        : cls.Glyphs().IndexOf(entry.Glyph());
      // Builds the combination's number digit by digit: with classes of 2 and 3 glyphs and
      // positions 1 and 2, index goes 1, then 1 * 3 + 2 = 5, and product ends at 6. The cap of
      // 2^40 holds back overflow for long inputs and lies above any int32_t count, so a capped
      // product cannot pass the equality test below.
      index = std::min<int64_t>(index * cls.Glyphs().Count() + position, int64_t{1} << 40);
      product = std::min<int64_t>(product * cls.Glyphs().Count(), int64_t{1} << 40);
      allMarks = allMarks && entry.ActsAsMark();
    }
    const TGlyphClass& output = item.Output().Items(0);
    int32_t at = 0;
    if (output.Glyphs().Count() > 1) {
      if (output.Glyphs().Count() != product) {
        if (TOTLFDebugData* trace = aSegment.DebugData())
          trace->StoreWarning("Ligature number of input and output items mismatch; using first output glyph");
      } else {
        at = int32_t(index);
      }
    }
    // A longer item that failed earlier may have left extra entries. If it stretched the chain to
    // 3 and a 2-component item now matches, the third entry must not be consumed.
    chain.resize(size_t(n));
    aSegment.StoreSubstitutionLigature(aIndex, chain, allMarks, output.Glyphs().Items(at), &item);
    return true;
  }
  return false;
}

bool TGSUBLigatureLookupSub::CollectGlyphNameInfo(TGlyphNameData& aData) {
  bool added = false;
  for (TGSUBSimpleItem* item : fItems->Values()) {
    // An item qualifies only through the first glyph of its output, compared by address; each
    // match adds one source listing the primary glyphs of its non-empty input classes.
    if (item->Input().Count() == 0 || item->Output().Count() == 0 || item->Output().Items(0).Empty() ||
        &item->Output().FirstGlyph() != aData.Glyph)
      continue;
    TGNDSubst& source = aData.AddFromLigature();
    for (TGlyphClass* cls : item->Input().Values())
      if (!cls->Empty())
        source.Glyphs.Add(cls->PrimaryGlyph());
    added = true;
  }
  return added;
}

// Does two separate jobs per item: it flags the output if all input is in use, and it derives the
// output's glyph type from the input types even when the input is not in use. The result sums what
// the flagging calls return.
int32_t TGSUBLigatureLookupSub::MarkGlyphFlags() {
  int32_t marked = 0;
  for (TGSUBSimpleItem* item : fItems->Values()) {
    if (item->Input().Count() == 0 || item->Output().Count() == 0 || item->Output().Items(0).Empty())
      continue;
    int32_t components = 0;
    bool used = true;
    for (TGlyphClass* cls : item->Input().Values()) {
      if (cls->Empty()) {
        used = false;
        continue;
      }
      const TGlyphOpenTypeType type = cls->PrimaryGlyph().OTTypeUsed();
      // Marks are not counted as components, so base plus mark gives 1 and the output stays a
      // base, while three bases give a ligature with 3 components.
      components += type == gotBase || type == gotLigature ? 1 : 0;
      used = used && cls->PrimaryGlyph().IsUsed();
    }
    TGlyphClass& output = item->Output().Items(0);
    if (used)
      marked += output.MarkGlyphFlags(gfOTLFGSUB, 1);
    if (item->Input().Items(0).Empty())
      continue;
    switch (item->Input().FirstGlyph().OTTypeUsed()) {
    case gotBase:
      if (components < 2)
        output.SetOTTypeCalc(gotBase, 0);
      else
        output.SetOTTypeCalc(gotLigature, components);
      break;
    case gotLigature: output.SetOTTypeCalc(gotLigature, components); break;
    case gotMark: output.SetOTTypeCalc(gotMark, 0); break;
    default: break;
    }
  }
  return marked;
}

// Goes from last to first because ExpandItem puts several items where one stood; the positions
// still to be visited lie below and do not move.
void TGSUBLigatureLookupSub::PrepareForFontSave() {
  for (int32_t i = fItems->Count() - 1; i >= 0; --i)
    ExpandItem(i);
  fItems->PrepareForFontSave();
}

// Replaces an item by one item per glyph combination, inserted at the old position in combination
// order, so its rank among its neighbours is kept. Items with fewer than two combinations or no
// output stay as they are.
void TGSUBLigatureLookupSub::ExpandItem(int32_t aPosition) {
  const TGSUBSimpleItem& item = fItems->Items(aPosition);
  const int64_t product = TGSUBSimpleItem::GlyphProduct(item.Input());
  if (product < 2 || item.Output().Count() == 0 || item.Output().Items(0).Empty())
    return;
  std::unique_ptr<TGSUBSimpleItem> source = fItems->Extract(aPosition);
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  const TGlyphClass& output = source->Output().Items(0);
  const bool byPosition = output.Glyphs().Count() == product;
  const int32_t n = source->Input().Count();
  std::vector<int32_t> at(size_t(n), 0);
  for (int64_t combination = 0; combination < product; ++combination) {
    auto piece = std::make_unique<TGSUBSimpleItem>(FeatureSet());
    for (int32_t k = 0; k < n; ++k)
      piece->Input().AddRef(classes.ForceByGlyph(source->Input().Items(k).Glyphs().Items(at[size_t(k)])));
    piece->Output().AddRef(classes.ForceByGlyph(output.Glyphs().Items(byPosition ? int32_t(combination) : 0)));
    fItems->Insert(aPosition + int32_t(combination), std::move(piece));
    // Steps the positions like an odometer. For classes of 2 and 3 glyphs they run 0,0 0,1 0,2 1,0
    // 1,1 1,2, so combination 5 is 1,2, the same number ApplyAtIndex computes.
    for (int32_t k = n - 1; k >= 0; --k) {
      if (++at[size_t(k)] < source->Input().Items(k).Glyphs().Count())
        break;
      at[size_t(k)] = 0;
    }
  }
}

// --- Writing ------------------------------------------------------------------------------

void TGSUBLigatureLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  // Every combination of component glyphs, in item order; entries with the
  // same first glyph keep that order (longer ligatures first).
  std::vector<TLigatureEntry> entries;
  // Expands combinations into plain glyph ids without touching the items, so saving works whether
  // or not PrepareForFontSave has split them.
  for (const TGSUBSimpleItem* item : fItems->Values()) {
    const int32_t n = item->Input().Count();
    if (n == 0 || item->Output().Count() == 0 || item->Output().Items(0).Empty())
      continue;
    const int64_t product = TGSUBSimpleItem::GlyphProduct(item->Input());
    const TGlyphClass& output = item->Output().Items(0);
    const bool byPosition = output.Glyphs().Count() == product;
    std::vector<int32_t> at(size_t(n), 0);
    for (int64_t combination = 0; combination < product; ++combination) {
      TLigatureEntry entry;
      entry.Ligature = GlyphID(output.Glyphs().Items(byPosition ? int32_t(combination) : 0).GlyphIndex());
      for (int32_t k = 0; k < n; ++k)
        entry.Components.push_back(GlyphID(item->Input().Items(k).Glyphs().Items(at[size_t(k)]).GlyphIndex()));
      entries.push_back(std::move(entry));
      for (int32_t k = n - 1; k >= 0; --k) {
        if (++at[size_t(k)] < item->Input().Items(k).Glyphs().Count())
          break;
        at[size_t(k)] = 0;
      }
    }
  }
  // The sort must be stable: it compares first glyphs only, and an unstable one could put a short
  // ligature ahead of a longer one that should be tried first.
  std::stable_sort(entries.begin(), entries.end(), [](const TLigatureEntry& a, const TLigatureEntry& b) {
    return a.Components[0] < b.Components[0];
  });
  const int64_t start = aStream.Position();
  TOpenTypeCoverageTable coverage(&FeatureSet());
  // Entries with equal first glyphs are now adjacent, so a look at the last coverage glyph is
  // enough to add each glyph once.
  for (const TLigatureEntry& entry : entries)
    if (coverage.Count() == 0 || coverage.Items(coverage.Count() - 1) != entry.Components[0])
      coverage.Add(entry.Components[0]);
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16));
  WriteUInt16BE(aStream, uint32_t(coverage.Count()));
  size_t at = 0;
  // Each run of equal first glyphs forms one set. The runs follow the order of the coverage built
  // above, which gives as many offsets as the count just written.
  while (at < entries.size()) {
    std::vector<TLigatureEntry> set;
    const GlyphID first = entries[at].Components[0];
    while (at < entries.size() && entries[at].Components[0] == first)
      set.push_back(entries[at++]);
    WriteUInt16BE(aStream, aOptimizer.OptStoreLigatureSet(aStream, aStream.Position(), set, ofuint16));
  }
}

} // namespace qv::fontengine
