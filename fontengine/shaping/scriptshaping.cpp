// The script preprocessing of a segment before its features apply:
// character-level mirroring in right-to-left text, the Thai and Lao AM
// split with the repair of mark combinations, and canonical composition.
#include "fontengine/shaping/scriptshaping.h"

#include "fontengine/base/unicodenames.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/shaping/glyphrun.h"
#include "foundation/utils/format.h"

#include <algorithm>

namespace qv::fontengine {

// --- Validators -------------------------------------------------------------------------------

TAbstractInvalidCombiningMarks::TAbstractInvalidCombiningMarks(std::vector<std::vector<int32_t>> aClasses)
    : fClasses(std::move(aClasses)), fCounters(fClasses.size(), 0) {}

// Needed at each new base, since the counters describe the marks of one base only.
void TAbstractInvalidCombiningMarks::Reset() { std::fill(fCounters.begin(), fCounters.end(), 0); }

// The first class that lists the mark is counted. A mark found in no class changes nothing, so it
// can never make a combination invalid.
void TAbstractInvalidCombiningMarks::AddMark(int32_t aCodepoint) {
  for (size_t c = 0; c < fClasses.size(); ++c)
    if (std::find(fClasses[c].begin(), fClasses[c].end(), aCodepoint) != fClasses[c].end()) {
      ++fCounters[c];
      return;
    }
}

// Valid means at most one mark from each class. In Thai, 0x0E48 followed by 0x0E49 brings the same
// counter to 2 and fails, while 0x0E34 followed by 0x0E48 passes.
bool TAbstractInvalidCombiningMarks::IsValid() const {
  return std::all_of(fCounters.begin(), fCounters.end(), [](int32_t n) { return n <= 1; });
}

// Null means the script has no rules here, and RepairMarks then inserts no dotted circles. Tags
// have four characters, hence the space at the end of the Lao one.
std::unique_ptr<TAbstractInvalidCombiningMarks> TAbstractInvalidCombiningMarks::ForScript(uint32_t aScript) {
  if (aScript == ScriptTagFromText("arab"))
    return std::make_unique<TInvalidCombiningMarksArabic>();
  if (aScript == ScriptTagFromText("hebr"))
    return std::make_unique<TInvalidCombiningMarksHebrew>();
  if (aScript == ScriptTagFromText("thai"))
    return std::make_unique<TInvalidCombiningMarksThai>();
  if (aScript == ScriptTagFromText("lao "))
    return std::make_unique<TInvalidCombiningMarksLao>();
  return nullptr;
}

// The order of the first two classes matters, because IsValid addresses them by index.
TInvalidCombiningMarksArabic::TInvalidCombiningMarksArabic()
    : TAbstractInvalidCombiningMarks({{0x064B, 0x064C, 0x064E, 0x064F, 0x0652, 0x0657, 0x0658, 0x06E1},
                                      {0x064D, 0x0650, 0x0656},
                                      {0x0651},
                                      {0x0659, 0x06DF, 0x06E0, 0x06E2, 0x06E4, 0x06E7, 0x06E8, 0x06EB, 0x06EC},
                                      {0x06E3, 0x06EA, 0x06ED},
                                      {0x0670},
                                      {0x0653},
                                      {0x0654, 0x0655}}) {}

// Besides the limit per class, the first two classes exclude each other: 0x064E with 0x0650 fails,
// while 0x064E with 0x0651 passes.
bool TInvalidCombiningMarksArabic::IsValid() const {
  return TAbstractInvalidCombiningMarks::IsValid() && !(Counter(0) > 0 && Counter(1) > 0);
}

// Marks that share a class exclude each other, such as 0x05C1 and 0x05C2; a point with a class of
// its own is merely limited to one per base.
TInvalidCombiningMarksHebrew::TInvalidCombiningMarksHebrew()
    : TAbstractInvalidCombiningMarks({{0x05BB},
                                      {0x0599, 0x05A1, 0x05A9, 0x05AE},
                                      {0x0597, 0x05A8, 0x05AC},
                                      {0x05A7, 0x05AB},
                                      {0x0598, 0x059C, 0x059E, 0x059F},
                                      {0x059D, 0x05A0},
                                      {0x059B, 0x05A5},
                                      {0x0591, 0x05A3, 0x05A6},
                                      {0x0596, 0x05A4, 0x05AA},
                                      {0x059A, 0x05AD},
                                      {0x05AF},
                                      {0x05BC},
                                      {0x05C4},
                                      {0x05B9},
                                      {0x05BD},
                                      {0x05B7},
                                      {0x05B8},
                                      {0x05BF},
                                      {0x05C1, 0x05C2}}) {}

TInvalidCombiningMarksThai::TInvalidCombiningMarksThai()
    : TAbstractInvalidCombiningMarks({{0x0E31, 0x0E34, 0x0E35, 0x0E36, 0x0E37},
                                      {0x0E47, 0x0E4D},
                                      {0x0E48, 0x0E49, 0x0E4A, 0x0E4B},
                                      {0x0E4C, 0x0E4E},
                                      {0x0E38, 0x0E39},
                                      {0x0E3A},
                                      {0x0E33}}) {}

// 0x0ECD is in one class with the upper vowels, so it cannot be combined with any of them, whereas
// a mark of the second class may be added to either.
TInvalidCombiningMarksLao::TInvalidCombiningMarksLao()
    : TAbstractInvalidCombiningMarks({{0x0EB1, 0x0EB4, 0x0EB5, 0x0EB6, 0x0EB7, 0x0EBB, 0x0ECD},
                                      {0x0EC8, 0x0EC9, 0x0ECA, 0x0ECB, 0x0ECC},
                                      {0x0EBC},
                                      {0x0EB8, 0x0EB9}}) {}

// --- The segment's preprocessing ----------------------------------------------------------------

namespace {

// Reduces the lookup to one pointer, null if the font does not map the code point, so that callers
// need a single test.
TGlyphContainer* MappedGlyph(TFontContainer& aFont, int32_t aCodepoint) {
  TGlyphContainer* glyph = nullptr;
  return aFont.GlyphByCodepoint(aCodepoint, glyph) ? glyph : nullptr;
}

// An entry without a Unicode mapping does not count as a mark.
bool IsNonspacingMark(const TGlyphPositioning& aEntry) {
  return aEntry.UnicodeMapping() && aEntry.UnicodeMapping()->GeneralCategory == gcNonspacingMark;
}

} // namespace

// The steps build on each other: marks are checked before composition, because Normalize can merge
// a base and its marks into fewer entries, which would change what the validator counts.
void TScriptSegment::ScriptShapeOpenType() {
  if (!fRoot)
    return;
  NumberTail();
  MirrorCharacters();
  if (!fRoot->AllInstances)
    RepairMarks();
  // Hebrew keeps its base letters and points as separate entries.
  if (fScript != ScriptTagFromText("hebr"))
    Normalize();
}

void TScriptSegment::MirrorCharacters() {
  if (LTR())
    return;
  TFontContainer& font = fRoot->FontContainer();
  const TUnicodeOMPL& pairs = UnicodeOMPL();
  // A text repeats few characters: each one's mirror is looked up once.
  struct TMemo {
    // No code point equals -1, since negative ones are skipped before the lookup, so an unused
    // slot never matches.
    int64_t Codepoint = -1;
    bool Found = false;
    uint32_t Mirror = 0;
  } memo[64];
  // Only glyphs change here: the entries are read as one block.
  const TGlyphEntryList::const_iterator items = fItems.begin();
  for (int32_t i = 0; i < Count(); ++i) {
    TGlyphPositioning& entry = *items[i];
    if (!entry.fIncludeGSUB || entry.fOriginalCodepoint < 0)
      continue;
    // Code points that are equal modulo 64 share a slot, such as 0x28 and 0x68. The later one
    // overwrites the earlier, which costs another lookup but never gives a wrong mirror, because
    // the full code point is compared.
    TMemo& known = memo[uint32_t(entry.fOriginalCodepoint) % 64];
    if (known.Codepoint != entry.fOriginalCodepoint) {
      known.Codepoint = entry.fOriginalCodepoint;
      known.Found = pairs.Exists(uint32_t(entry.fOriginalCodepoint), known.Mirror);
    }
    if (!known.Found)
      continue;
    const uint32_t mirror = known.Mirror;
    TGlyphContainer* glyph = MappedGlyph(font, int32_t(mirror));
    if (!glyph) {
      // A mirror the font does not map is shown with glyph 0; a font without glyphs leaves the
      // entry as it was.
      if (font.Count() == 0)
        continue;
      glyph = &font.Glyphs(0);
    }
    if (fDebugData)
      fDebugData->StoreCharacterLevelMirroring(
          SafeFormat("Index: %d - %s -> %s", {i, entry.GlyphName(), glyph->Name()}));
    // Only the glyph changes: the entry keeps the advance of the character.
    entry.fGlyph = glyph;
    // Must follow the change of fGlyph, as must taking the layer, so that both work from the
    // mirrored glyph.
    fItems.GlyphChanged(size_t(i));
    entry.TakeLayer(LayerRef());
  }
}

// Works in two stages: for Lao and Thai the AM vowel is split into its two parts, then marks
// without a base or in invalid combinations get a dotted circle in front. The split comes first,
// so the check runs over the resulting entries.
void TScriptSegment::RepairMarks() {
  TFontContainer& font = fRoot->FontContainer();
  auto takesPart = [](const TGlyphPositioning& e) { return e.fIncludeGSUB && e.fUnicodeMapping; };
  if (fScript == ScriptTagFromText("lao ")) {
    TGlyphContainer* niggahita = MappedGlyph(font, 0x0ECD);
    TGlyphContainer* aa = MappedGlyph(font, 0x0EB2);
    // Both parts must be in the font, otherwise AM stays whole. The walk runs backwards, because
    // replacing one entry with two moves only entries that have already been visited.
    if (niggahita && aa)
      for (int32_t i = Count() - 1; i >= 2; --i) {
        const TGlyphPositioning& am = *fItems[size_t(i)];
        const TGlyphPositioning& mark = *fItems[size_t(i - 1)];
        const TGlyphPositioning& base = *fItems[size_t(i - 2)];
        // Splits only after a base and exactly one nonspacing mark directly before AM, as the
        // first part has to go between these two.
        if (am.fOriginalCodepoint != 0x0EB3 || !am.fIncludeGSUB || !takesPart(mark) || !takesPart(base) ||
            IsNonspacingMark(base) || !IsNonspacingMark(mark))
          continue;
        // From base, mark, AM with i = 2: AM goes, the niggahita enters at 1 and aa at 3, which
        // gives base, niggahita, mark, aa.
        Delete(i);
        InsertSubGlyph(i - 1, *niggahita, nullptr);
        InsertSubGlyph(i + 1, *aa, nullptr);
        if (fDebugData)
          fDebugData->StoreInvalidCombiningMarks(SafeFormat(
              "Analyze characters; index %d : vowelsignam-lao -> niggahitacomb-lao and vowelsignaa-lao", {i}));
      }
  } else if (fScript == ScriptTagFromText("thai")) {
    TGlyphContainer* nikhahit = MappedGlyph(font, 0x0E4D);
    TGlyphContainer* aa = MappedGlyph(font, 0x0E32);
    if (nikhahit && aa)
      for (int32_t i = Count() - 1; i >= 0; --i) {
        const TGlyphPositioning& am = *fItems[size_t(i)];
        if (am.fOriginalCodepoint != 0x0E33 || !am.fIncludeGSUB)
          continue;
        // Unlike in Lao, the parts take AM's own place, so a mark before it stays in front: base,
        // mark, AM becomes base, mark, nikhahit, aa.
        Delete(i);
        InsertSubGlyph(i, *nikhahit, nullptr);
        InsertSubGlyph(i + 1, *aa, nullptr);
        if (fDebugData)
          fDebugData->StoreInvalidCombiningMarks(
              SafeFormat("Analyze characters; index %d :saraam-thai -> nikhahitcomb-thai and saraaa-thai", {i}));
      }
  }

  std::unique_ptr<TAbstractInvalidCombiningMarks> validator = TAbstractInvalidCombiningMarks::ForScript(fScript);
  if (!validator)
    return;
  validator->Reset();
  // Without a dotted circle in the font glyph 0 stands in; a font without glyphs leaves circle
  // null, and then nothing is inserted.
  TGlyphContainer* circle = MappedGlyph(font, 0x25CC);
  if (!circle && font.Count() > 0)
    circle = &font.Glyphs(0);
  bool haveBase = false;
  // Whether the validator counted a mark since its last reset: a base
  // after a base leaves it as it is.
  bool counted = false;
  // The entries are read as one block until a dotted circle goes in; from
  // then on through the list, whose gap stays where the circles go in.
  TGlyphEntryList::const_iterator items = fItems.begin();
  for (int32_t i = 0; i < Count(); ++i) {
    const TGlyphPositioning& entry = items ? *items[i] : *fItems[size_t(i)];
    if (!takesPart(entry))
      continue;
    if (!IsNonspacingMark(entry)) {
      if (counted)
        validator->Reset();
      counted = false;
      haveBase = true;
      continue;
    }
    // Marks ahead of the first base are invalid without being counted, and each gets a circle of
    // its own.
    bool invalid = !haveBase;
    if (haveBase) {
      validator->AddMark(entry.fOriginalCodepoint);
      counted = true;
      // The counters are not reset after a circle goes in, so once a combination is invalid,
      // further marks up to the next base get a circle too.
      invalid = !validator->IsValid();
    }
    if (!invalid || !circle)
      continue;
    if (fDebugData)
      fDebugData->StoreInvalidCombiningMarks(
          SafeFormat("Inserted dotted circle at index %d because of invalid combining marks", {i}));
    fItems.insert(size_t(i),
                  std::make_unique<TGlyphPositioning>(*this, *circle, LayerRef(), nullptr, circle->PreferredCodePoint()));
    // The insertion may move the list's storage, so the block must not be read through the old
    // iterator any more.
    items = nullptr;
    // The mark now stands one further on. Stepping over it keeps it from being counted twice, and
    // the circle itself is never taken for a base.
    ++i;  // past the mark
  }
}

// Takes a start with its marks, decomposes the start, orders the marks and composes again. The
// entries are replaced only if something composed, the font maps the entire result, and the glyphs
// differ from the present ones.
void TScriptSegment::Normalize() {
  TFontContainer& font = fRoot->FontContainer();
  const TCanonicals& canonicals = UnicodeNames().Canonicals();
  const bool arabic = fScript == ScriptTagFromText("arab");
  // Only a start followed by a combining mark can compose: the walk begins
  // before the first mark, and a segment without one stays as it is.
  auto isMark = [](const TGlyphPositioning& aEntry) {
    return aEntry.fIncludeGSUB && aEntry.fUnicodeMapping && aEntry.fUnicodeMapping->CanonicalCombiningClass >= 1;
  };
  if (Count() < 2)
    return;
  int32_t first = 1;
  for (TGlyphEntryList::const_iterator e = fItems.begin() + 1, end = fItems.end(); e < end && !isMark(**e); ++e)
    ++first;
  // If no mark was found, first equals Count() and the loop does not run. The bound is read anew
  // each time, because a replacement can change the number of entries.
  for (int32_t i = first - 1; i < Count() - 1; ++i) {
    const TGlyphPositioning& start = *fItems[size_t(i)];
    if (!start.fIncludeGSUB || start.fOriginalCodepoint < 0 ||
        (start.fUnicodeMapping && start.fUnicodeMapping->CanonicalCombiningClass != 0))
      continue;
    // Only a start followed by combining marks can compose: the marks are
    // counted before the start's decomposition is looked up.
    int32_t accepted = 1;
    for (int32_t j = i + 1; j < Count() && isMark(*fItems[size_t(j)]); ++j)
      ++accepted;
    // The start itself is counted in accepted, so 1 means that no mark follows.
    if (accepted < 2)
      continue;
    TIntegerList codes;
    {
      // The first code point of a decomposition is decomposed again.
      std::vector<int32_t> tail;
      int32_t cp = start.fOriginalCodepoint;
      // Follows the first part down and puts each second part in front of the tail: 0x1EA5 gives
      // 0x00E2 and 0x0301, then 0x00E2 gives 0x0061 and 0x0302, so codes becomes 0x0061, 0x0302,
      // 0x0301. The depth limit ends the walk even on a circular table.
      for (int32_t depth = 0; depth < 8; ++depth) {
        const TCanonical* d = canonicals.ByCodePoint(cp);
        if (!d || d->fDecompositionMapping1 < 0)
          break;
        if (d->fDecompositionMapping2 >= 0)
          tail.insert(tail.begin(), d->fDecompositionMapping2);
        cp = d->fDecompositionMapping1;
      }
      codes.Add(cp);
      for (int32_t t : tail)
        codes.Add(t);
    }
    for (int32_t j = i + 1; j < i + accepted; ++j)
      codes.Add(fItems[size_t(j)]->fOriginalCodepoint);
    // The marks are put in order first, because the composition below tries them from left to
    // right and its result depends on which comes first.
    NFCReorder(codes);
    if (arabic)
      ReorderCombiningMarks(codes);
    bool composed = false;
    // After a match k stays, because the next code has moved into its slot; a code that does not
    // compose is stepped over and kept. From 0x0065, 0x0323, 0x0302 the first code becomes 0x1EB9
    // and then 0x1EC7.
    for (int32_t k = 1; k < codes.Count();) {
      if (const TCanonical* c = canonicals.Find(codes[0], codes[k])) {
        codes[0] = c->fUnicodeValue;
        codes.Delete(k);
        composed = true;
      } else {
        ++k;
      }
    }
    if (!composed)
      continue;
    std::vector<TGlyphContainer*> glyphs;
    for (int32_t k = 0; k < codes.Count(); ++k) {
      TGlyphContainer* glyph = MappedGlyph(font, codes[k]);
      if (!glyph)
        break;
      glyphs.push_back(glyph);
    }
    // One unmapped code point is enough to keep the original entries, so composing never costs a
    // glyph the text already had.
    if (int32_t(glyphs.size()) != codes.Count())
      continue;
    // The start may have been taken apart only to be put together again; if the glyphs come out
    // the same, the entries stay as they are.
    bool same = int32_t(glyphs.size()) == accepted;
    for (size_t k = 0; same && k < glyphs.size(); ++k)
      same = glyphs[k] == fItems[size_t(i) + k]->fGlyph;
    if (same)
      continue;
    std::string before, after;
    // Deletes at i each time, as the next entry slides into that place; the name has to be read
    // before its entry goes.
    for (int32_t k = 0; k < accepted; ++k) {
      before += " " + fItems[size_t(i)]->GlyphName();
      Delete(i);
    }
    for (size_t k = 0; k < glyphs.size(); ++k) {
      InsertSubGlyph(i + int32_t(k), *glyphs[k], nullptr);
      after += " " + glyphs[k]->Name();
    }
    if (fDebugData)
      fDebugData->StoreNormalization(SafeFormat("Index %d : %s -> %s", {i, before, after}));
  }
}

} // namespace qv::fontengine
