/*
 * Lets a subtable go from a glyph straight to the items whose class holds it. A shaping pass has a
 * number, and an index refreshed under that number is not checked again until the pass ends;
 * otherwise its snapshot is compared with the classes and a difference leads to a rebuild. One
 * index is keyed by glyph index through a ranked bit set, the other by object address through a
 * hash table, and both sort their entries so that items come out in list order. The set of glyphs
 * a segment holds is filled first and then told which of them can start something.
 */
#include "fontengine/layout/glyphindex.h"

#include "fontengine/layout/glyphclass.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

namespace qv::fontengine {

namespace {

// Pass numbers are unique across threads, so an index checked on one
// thread is checked again on another.
std::atomic<uint64_t> gLastPass{0};

} // namespace

// The range test has to precede the call to Glyphs. The address test then rejects an object whose
// index is in range while the font keeps another object there.
bool IsIndexedGlyph(const TGlyphContainer& aGlyph) {
  const TFontContainer& font = aGlyph.Font();
  const int32_t index = aGlyph.GlyphIndex();
  return index >= 0 && index < font.Count() && &font.Glyphs(index) == &aGlyph;
}

// Only the outermost object on a thread takes a number; nested ones just raise the depth, so
// indexes refreshed by the outer walk stay fresh inside it. Numbers start at 1, which leaves 0 to
// mean no pass.
TShapingPass::TShapingPass() {
  if (detail::tShapingDepth++ == 0)
    detail::tShapingPass = ++gLastPass;
}

// --- TGlyphIndexSnapshot ----------------------------------------------------------------------

bool TGlyphIndexSnapshot::Matches(const std::vector<const TGlyphClass*>& aClasses) const {
  // Order, nulls and repeats all count here, because the indexes store an item as its place in
  // this list.
  if (aClasses != fClasses)
    return false;
  // Each class taken is also in fClasses, which has just compared equal to the caller's list, so
  // taken.Class is one the caller still names.
  for (const TClassGlyphs& taken : fDistinct) {
    const TGlyphContainerList& glyphs = taken.Class->Glyphs();
    // Equal counts keep the reads of the stored vectors below in bounds.
    if (glyphs.Count() != int32_t(taken.Glyphs.size()))
      return false;
    for (int32_t i = 0; i < glyphs.Count(); ++i) {
      const TGlyphContainer& glyph = glyphs.Items(i);
      // The stored glyph pointer is only compared, not followed. The index is compared too, as
      // renumbering keeps the object but changes its key.
      if (&glyph != taken.Glyphs[size_t(i)] || glyph.GlyphIndex() != taken.Indexes[size_t(i)])
        return false;
    }
  }
  return true;
}

void TGlyphIndexSnapshot::Take(const std::vector<const TGlyphClass*>& aClasses) {
  fClasses = aClasses;
  fDistinct.clear();
  std::vector<const TGlyphClass*> seen;
  for (const TGlyphClass* cls : aClasses)
    if (cls)
      seen.push_back(cls);
  // Sorting brings repeats together for unique, so a class shared by many items is stored and
  // later compared once.
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (const TGlyphClass* cls : seen) {
    TClassGlyphs taken{cls, {}, {}};
    const TGlyphContainerList& glyphs = cls->Glyphs();
    for (int32_t i = 0; i < glyphs.Count(); ++i) {
      taken.Glyphs.push_back(&glyphs.Items(i));
      taken.Indexes.push_back(glyphs.Items(i).GlyphIndex());
    }
    fDistinct.push_back(std::move(taken));
  }
}

// --- TGlyphItemIndex --------------------------------------------------------------------------

bool TGlyphItemIndex::Build(const std::vector<const TGlyphClass*>& aClasses) {
  struct TEntry {
    int32_t Glyph, Item, Position;
    bool operator<(const TEntry& o) const {
      // This order gives ascending glyphs, ascending items within a glyph, and the lowest position
      // first.
      return Glyph != o.Glyph ? Glyph < o.Glyph : Item != o.Item ? Item < o.Item : Position < o.Position;
    }
  };
  std::vector<TEntry> entries;
  bool exact = true;
  for (size_t item = 0; item < aClasses.size(); ++item)
    if (const TGlyphClass* cls = aClasses[item])
      for (int32_t i = 0; i < cls->Glyphs().Count(); ++i) {
        const TGlyphContainer& glyph = cls->Glyphs().Items(i);
        if (IsIndexedGlyph(glyph))
          entries.push_back({glyph.GlyphIndex(), int32_t(item), i});
        else
          exact = false;
      }
  std::sort(entries.begin(), entries.end());
  fGlyphs.clear();
  fStarts.clear();
  fItems.clear();
  // Entries (5,0,2), (5,0,4), (5,1,0), (9,1,3) give fGlyphs 5, 9, fItems (0,2), (1,0), (1,3) and,
  // with the closing entry, fStarts 0, 2, 3.
  for (const TEntry& e : entries) {
    if (fGlyphs.empty() || fGlyphs.back() != e.Glyph) {
      fGlyphs.push_back(e.Glyph);
      fStarts.push_back(uint32_t(fItems.size()));
    } else if (fItems.back().Item == e.Item) {
      continue;  // a glyph listed twice in one class: its first position
    }
    fItems.push_back({e.Item, e.Position});
  }
  // The closing entry lets Items read fStarts[k + 1] for the last glyph as well.
  fStarts.push_back(uint32_t(fItems.size()));
  fRank.Build(fGlyphs);
  return exact;
}

std::span<const TGlyphItem> TGlyphItemIndex::Items(int32_t aGlyphIndex) const {
  const int32_t k = fRank.Find(aGlyphIndex);
  if (k < 0)
    return {};
  return {fItems.data() + fStarts[size_t(k)], fItems.data() + fStarts[size_t(k) + 1]};
}

// --- TGlyphRank -------------------------------------------------------------------------------

void TGlyphRank::Build(const std::vector<int32_t>& aGlyphs) {
  // A list with an index below 0 finds nothing (no place would match).
  const bool valid = !aGlyphs.empty() && aGlyphs.front() >= 0;
  // The list ascends, so its ends give the range: a last index of 130 needs 130 / 64 + 1 = 3
  // words.
  fPresent.assign(valid ? size_t(aGlyphs.back()) / 64 + 1 : 0, 0);
  fRank.clear();
  if (!valid)
    return;
  for (const int32_t glyph : aGlyphs)
    fPresent[size_t(glyph) / 64] |= uint64_t{1} << (size_t(glyph) % 64);
  fRank.assign(fPresent.size(), 0);
  // For glyphs 3, 70 and 75 the ranks are 0 and 1; Find(75) adds the one lower bit in its word,
  // that of 70, and returns place 2.
  uint32_t below = 0;
  for (size_t word = 0; word < fPresent.size(); ++word) {
    fRank[word] = below;
    below += CountBits(fPresent[word]);
  }
}

// --- TGlyphBits -------------------------------------------------------------------------------

void TGlyphBits::Add(const std::vector<uint64_t>& aWords) {
  if (aWords.size() > fWords.size())
    fWords.resize(aWords.size(), 0);
  for (size_t i = 0; i < aWords.size(); ++i)
    fWords[i] |= aWords[i];
}

// --- TSegmentGlyphs ---------------------------------------------------------------------------

void TSegmentGlyphs::Clear() {
  // Only slots in use are reset, not the whole table. fIndex may keep old values, since it is read
  // only for slots listed in fUsed.
  for (const uint32_t slot : fUsed)
    fSeen[slot] = 0;
  fUsed.clear();
  // Zeroing whole words is enough, because every bit set in fMet has its index in fIndexes.
  for (const int32_t index : fIndexes)
    fMet[size_t(index) / 64] = 0;
  fIndexes.clear();
}

static_assert(alignof(TGlyphContainer) > 1, "a glyph's address keeps its lowest bit free");

void TSegmentGlyphs::AddUnseen(size_t aSlot, const TGlyphContainer& aGlyph) {
  // Its own slot is another glyph's: the glyph is in a later one, or the
  // first free one takes it.
  size_t slot = aSlot;
  // The search ends because at most half the slots are ever taken.
  for (; fSeen[slot]; slot = (slot + 1) & (kSlots - 1))
    if ((fSeen[slot] & ~kStartsBit) == Address(aGlyph))
      return;
  const int32_t index = IsIndexedGlyph(aGlyph) ? aGlyph.GlyphIndex() : -1;
  // A glyph beyond the limit gets no slot, so MayStart reaches an empty one and answers true. Its
  // index is still recorded below for AnyIn.
  if (fUsed.size() < kMostTaken) {
    fUsed.push_back(uint32_t(slot));
    // Until the starts are known, everything may start.
    fSeen[slot] = Address(aGlyph) | kStartsBit;
    fIndex[slot] = index;
  }
  if (index < 0)
    return;
  const size_t word = size_t(index) / 64;
  if (word >= fMet.size())
    fMet.resize(word + 1, 0);
  const uint64_t bit = uint64_t{1} << (size_t(index) % 64);
  // Glyphs without a slot come here each time they are added; the bit keeps fIndexes free of
  // repeats.
  if ((fMet[word] & bit) == 0) {
    fMet[word] |= bit;
    fIndexes.push_back(index);
  }
}

bool TSegmentGlyphs::AnyIn(const TGlyphBits& aStarts) const {
  for (const int32_t index : fIndexes)
    if (aStarts.Holds(index))
      return true;
  return false;
}

// An index of -1 is in no set, so such a glyph loses its start bit. That holds only for starts
// gathered from exact indexes, whose classes contain no such glyph.
void TSegmentGlyphs::SetStarts(const TGlyphBits& aStarts) {
  for (const uint32_t slot : fUsed)
    fSeen[slot] = (fSeen[slot] & ~kStartsBit) | (aStarts.Holds(fIndex[slot]) ? kStartsBit : 0);
}

// --- TGlyphObjectItems ------------------------------------------------------------------------

void TGlyphObjectItems::Build(const std::vector<const TGlyphClass*>& aClasses) {
  struct TEntry {
    const TGlyphContainer* Glyph;
    int32_t Item, Position;
  };
  std::vector<TEntry> entries;
  for (size_t item = 0; item < aClasses.size(); ++item)
    if (const TGlyphClass* cls = aClasses[item])
      for (int32_t i = 0; i < cls->Glyphs().Count(); ++i)
        entries.push_back({&cls->Glyphs().Items(i), int32_t(item), i});
  // By glyph, then item, then position: a glyph listed twice in one class
  // keeps its first position, as IndexOf finds it.
  std::sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) {
    // std::less orders pointers to unrelated objects, which the built-in comparison does not
    // promise.
    if (a.Glyph != b.Glyph)
      return std::less<const TGlyphContainer*>()(a.Glyph, b.Glyph);
    return a.Item != b.Item ? a.Item < b.Item : a.Position < b.Position;
  });
  fItems.clear();
  struct TRun {
    const TGlyphContainer* Glyph;
    uint32_t Begin, End;
  };
  std::vector<TRun> runs;
  for (const TEntry& e : entries) {
    if (runs.empty() || runs.back().Glyph != e.Glyph)
      runs.push_back({e.Glyph, uint32_t(fItems.size()), uint32_t(fItems.size())});
    else if (fItems.back().Item == e.Item)
      continue;
    fItems.push_back({e.Item, e.Position});
    runs.back().End = uint32_t(fItems.size());
  }
  fSlots.clear();
  fMask = 0;
  fShift = 63;
  if (runs.empty())
    return;
  // At most half the slots taken: a glyph no item holds meets an empty
  // slot at once, mostly.
  uint32_t bits = 1;
  // Five runs need 16 slots: bits is 4, the mask 15 and the shift 60. Starting at 1 bit keeps the
  // shift below 64, where it would be undefined.
  while ((size_t{1} << bits) < 2 * runs.size())
    ++bits;
  fSlots.assign(size_t{1} << bits, TSlot{nullptr, 0, 0});
  fMask = fSlots.size() - 1;
  fShift = 64 - bits;
  // Items probes with the same hash and step, and no slot is emptied after this, so an empty slot
  // proves the glyph absent.
  for (const TRun& run : runs) {
    size_t at = Hash(run.Glyph, fShift);
    while (fSlots[at].Glyph)
      at = (at + 1) & fMask;
    fSlots[at] = {run.Glyph, run.Begin, run.End};
  }
}

} // namespace qv::fontengine
