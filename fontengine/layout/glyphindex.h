#pragma once
// Glyph indexes that let a subtable find the items a glyph can start
// without trying every item in turn. A subtable keeps its index between
// shaping passes and checks it once per pass against the items and the
// glyphs of their classes, so an edited model is never matched through a
// stale index. The items found keep their order: matching tries them as the
// item list would.
#include <bit>
#include <cstdint>
#include <span>
#include <vector>

namespace qv::fontengine {

class TGlyphClass;
class TGlyphContainer;

// Whether the glyph is its font's glyph at its index: only such glyphs are
// found by index as they would be by object.
bool IsIndexedGlyph(const TGlyphContainer& aGlyph);

namespace detail {
// Reached at a fixed offset (the engine lives in programs), as every
// subtable asks for the pass.
[[gnu::tls_model("initial-exec")]] inline thread_local uint64_t tShapingPass = 0;
[[gnu::tls_model("initial-exec")]] inline thread_local int32_t tShapingDepth = 0;
} // namespace detail

// One walk of a lookup over a segment, with the calls nested in it (context
// rules applying other lookups at an index), is one shaping pass: the model
// does not change during it. A call from outside any walk is a pass of its
// own.
class TShapingPass {
public:
  TShapingPass();
  ~TShapingPass() {
    if (--detail::tShapingDepth == 0)
      detail::tShapingPass = 0;
  }
  TShapingPass(const TShapingPass&) = delete;
  TShapingPass& operator=(const TShapingPass&) = delete;

  // The pass running on this thread; 0 outside any.
  static uint64_t Current() { return detail::tShapingPass; }
};

// What an index was built from: the classes, in item order, and the glyphs
// (objects and indexes) of each distinct class.
class TGlyphIndexSnapshot {
public:
  // aClasses may hold null entries and repeated classes.
  bool Matches(const std::vector<const TGlyphClass*>& aClasses) const;
  void Take(const std::vector<const TGlyphClass*>& aClasses);

private:
  struct TClassGlyphs {
    const TGlyphClass* Class;
    std::vector<const TGlyphContainer*> Glyphs;
    std::vector<int32_t> Indexes;
  };
  std::vector<const TGlyphClass*> fClasses;
  std::vector<TClassGlyphs> fDistinct;
};

// A set of glyph indexes, a bit each.
class TGlyphBits {
public:
  void Clear() { fWords.clear(); }
  void Add(const std::vector<uint64_t>& aWords);
  bool Holds(int32_t aGlyphIndex) const {
    const size_t word = size_t(aGlyphIndex) / 64;
    return aGlyphIndex >= 0 && word < fWords.size() && (fWords[word] >> (size_t(aGlyphIndex) % 64) & 1) != 0;
  }

private:
  std::vector<uint64_t> fWords;
};

// The bits set in a word; without the processor's instruction a few
// shifts and one multiplication instead of a library call.
inline uint32_t CountBits(uint64_t aWord) {
#if defined(__POPCNT__)
  return uint32_t(std::popcount(aWord));
#else
  aWord -= (aWord >> 1) & 0x5555555555555555u;
  aWord = (aWord & 0x3333333333333333u) + ((aWord >> 2) & 0x3333333333333333u);
  aWord = (aWord + (aWord >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
  return uint32_t((aWord * 0x0101010101010101u) >> 56);
#endif
}

// Ascending glyph indexes, each found by its place among them at once (a
// bit per glyph index and the count of bits below each word).
class TGlyphRank {
public:
  // aGlyphs ascending, without repeats.
  void Build(const std::vector<int32_t>& aGlyphs);
  // The glyph's place in the list; -1 when it is not there.
  int32_t Find(int32_t aGlyphIndex) const {
    const size_t word = size_t(aGlyphIndex) / 64;
    if (aGlyphIndex < 0 || word >= fPresent.size())
      return -1;
    const uint64_t bit = uint64_t{1} << (size_t(aGlyphIndex) % 64);
    if ((fPresent[word] & bit) == 0)
      return -1;
    return int32_t(fRank[word] + CountBits(fPresent[word] & (bit - 1)));
  }
  const std::vector<uint64_t>& Present() const { return fPresent; }

private:
  std::vector<uint64_t> fPresent;
  std::vector<uint32_t> fRank;
};

// An item whose class holds a glyph, and the glyph's first position in it.
struct TGlyphItem {
  int32_t Item;
  int32_t Position;
};

// Items by glyph index: for every glyph, the items whose class (one per
// item) holds it, ascending.
class TGlyphItemIndex {
public:
  // False when some class holds a glyph that is not its font's glyph at
  // its index: such an index cannot stand in for the classes.
  bool Build(const std::vector<const TGlyphClass*>& aClasses);
  // Ascending by item; empty when no item's class holds the glyph.
  std::span<const TGlyphItem> Items(int32_t aGlyphIndex) const;
  // Adds every glyph index some item's class holds.
  void AddPresenceTo(TGlyphBits& aBits) const { aBits.Add(fRank.Present()); }

private:
  // Sorted glyph indexes, each with its run of items in fItems.
  std::vector<int32_t> fGlyphs;
  std::vector<uint32_t> fStarts;
  std::vector<TGlyphItem> fItems;
  TGlyphRank fRank;
};

// Items by glyph object: for every glyph object some item's class holds,
// the items holding it, ascending, each with the glyph's first position in
// that item's class, as asking every class by object would find them. A
// table of addresses answers a glyph no item holds with a read or two.
class TGlyphObjectItems {
public:
  void Build(const std::vector<const TGlyphClass*>& aClasses);
  std::span<const TGlyphItem> Items(const TGlyphContainer& aGlyph) const {
    if (fSlots.empty())
      return {};
    for (size_t at = Hash(&aGlyph, fShift);; at = (at + 1) & fMask) {
      const TSlot& slot = fSlots[at];
      if (slot.Glyph == &aGlyph)
        return {fItems.data() + slot.Begin, fItems.data() + slot.End};
      if (!slot.Glyph)
        return {};
    }
  }

private:
  struct TSlot {
    const TGlyphContainer* Glyph;
    uint32_t Begin, End;
  };
  // Glyph objects lie at a common stride: the address is mixed, its top
  // bits taken.
  static size_t Hash(const TGlyphContainer* aGlyph, uint32_t aShift) {
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(aGlyph)) * 0x9E3779B97F4A7C15u) >> aShift);
  }

  std::vector<TSlot> fSlots;
  size_t fMask = 0;
  uint32_t fShift = 63;
  std::vector<TGlyphItem> fItems;
};

// The glyphs a lookup's walk over a segment meets, by object, and for each
// whether a subtable can start at it. A glyph the set has not seen (one a
// substitution made during the walk) may start anything.
class TSegmentGlyphs {
public:
  void Clear();
  void Add(const TGlyphContainer& aGlyph) {
    const size_t slot = Slot(aGlyph);
    if ((fSeen[slot] & ~kStartsBit) != Address(aGlyph))
      AddUnseen(slot, aGlyph);
  }
  // Whether one of the glyphs seen is their font's glyph at an index the bits hold.
  bool AnyIn(const TGlyphBits& aStarts) const;
  // From now on a glyph seen starts something only when the bits hold its index.
  void SetStarts(const TGlyphBits& aStarts);
  // Mostly one read per entry: a slot holds the glyph's address alone only
  // when that glyph was seen and starts nothing. A glyph whose slot another
  // one took lies in the next free one after it: no glyph pushes another
  // out, so how the objects' addresses fall does not decide how often the
  // walk stops. An empty slot ends the search: that glyph was not seen.
  bool MayStart(const TGlyphContainer& aGlyph) const {
    const uintptr_t address = Address(aGlyph);
    for (size_t slot = Slot(aGlyph);; slot = (slot + 1) & (kSlots - 1)) {
      const uintptr_t seen = fSeen[slot];
      if (seen == address)
        return false;
      if (seen == 0 || (seen & ~kStartsBit) == address)
        return true;
    }
  }

private:
  // Glyph objects lie at a common stride: the address is mixed first.
  static constexpr size_t kSlotBits = 10;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  // Glyphs beyond this many are not taken into the slots (they may start
  // anything): some slots stay free, so every search ends soon.
  static constexpr size_t kMostTaken = kSlots / 2;
  static size_t Slot(const TGlyphContainer& aGlyph) {
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(&aGlyph)) * 0x9E3779B97F4A7C15u) >> (64 - kSlotBits));
  }
  // Glyph objects are aligned: their addresses leave the lowest bit free.
  static constexpr uintptr_t kStartsBit = 1;
  static uintptr_t Address(const TGlyphContainer& aGlyph) { return reinterpret_cast<uintptr_t>(&aGlyph); }
  void AddUnseen(size_t aSlot, const TGlyphContainer& aGlyph);

  // The address of the glyph object seen in each slot (0 for none),
  // with kStartsBit set while it may start something, and its index (-1
  // when it is not its font's glyph at its index).
  uintptr_t fSeen[kSlots] = {};
  int32_t fIndex[kSlots] = {};
  std::vector<uint32_t> fUsed;
  // Every index met, also of glyphs the slots had no room for.
  std::vector<uint64_t> fMet;
  std::vector<int32_t> fIndexes;
};

// The items of a subtable by the glyph their first class must hold,
// refreshed once per shaping pass.
class TFirstGlyphIndex {
public:
  // Whether the index was refreshed in the pass running now.
  bool Fresh() const {
    const uint64_t pass = TShapingPass::Current();
    return pass != 0 && pass == fPass;
  }
  // aCollect(std::vector<const TGlyphClass*>&) appends each item's class
  // (null for an item that can take no glyph); it runs once per pass.
  template <class F>
  void Refresh(F aCollect) {
    if (Fresh())
      return;
    fPass = TShapingPass::Current();
    fScratch.clear();
    aCollect(fScratch);
    if (fBuilt && fSnapshot.Matches(fScratch))
      return;
    fExact = fIndex.Build(fScratch);
    fObjects.Build(fScratch);
    fSnapshot.Take(fScratch);
    fBuilt = true;
  }
  // The items whose class holds the glyph (by object), ascending, as the
  // last Refresh saw them; they stay until the next Refresh.
  std::span<const TGlyphItem> Items(const TGlyphContainer& aGlyph) const { return fObjects.Items(aGlyph); }
  bool Exact() const { return fExact; }
  // Adds the indexes of the glyphs some item can start with, as the last
  // Refresh saw them; false when the index cannot tell.
  bool AddStartsTo(TGlyphBits& aStarts) const {
    if (!fBuilt || !fExact)
      return false;
    fIndex.AddPresenceTo(aStarts);
    return true;
  }

private:
  TGlyphIndexSnapshot fSnapshot;
  TGlyphItemIndex fIndex;
  TGlyphObjectItems fObjects;
  std::vector<const TGlyphClass*> fScratch;
  uint64_t fPass = 0;
  bool fBuilt = false;
  bool fExact = false;
};

} // namespace qv::fontengine
