/*
 * Models one-to-one glyph substitution: reads the subtable from a font, applies it during shaping
 * and writes it back. An item works through its first input class and first output class, so one
 * item can stand for many glyph pairs; loading and CompactItems build such items, and GetFlatList
 * unfolds them into pairs for SaveToFontStream. ApplyAtIndex finds candidates through the base's
 * first-glyph index and remembers each answer per thread for one shaping pass, so the items must
 * stay unchanged during a pass. The other methods walk the same items to carry names, code points
 * and glyph flags between inputs and outputs.
 */
#include "fontengine/layout/gsubsingle.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/glyphindex.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphnamedata.h"
#include "fontengine/shaping/glyphrun.h"

#include <memory>

namespace qv::fontengine {

namespace {

// A class of several glyphs, or the equal one the model already has.
TGlyphClass& RegisterClass(TOpenTypeFeatureSet& aFeatureSet, std::unique_ptr<TGlyphClass> aClass,
                           std::string_view aBaseName) {
  TGlyphClassList& classes = aFeatureSet.GlyphClasses();
  TGlyphClass* result = nullptr;
  TGlyphClass* fresh = aClass.get();
  // The raw pointer is only compared, so it does not matter who owns the class after the call. A
  // name is generated only when the new class itself was taken in; an equal class found in the
  // model keeps the name it has.
  if (classes.ForceByClass(aClass, result) && result == fresh)
    classes.CreateUniqueAutoClassName(*result, aBaseName);
  return *result;
}

} // namespace

void TGSUBSingleLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  const int64_t start = aStream.Position();
  // Both formats begin with three 16-bit words: the format, the coverage offset, and then the
  // delta (format 1) or the substitute count (format 2).
  NeedBytes(aStream, 6);
  const uint16_t format = ReadUInt16BE(aStream);
  if (format != 1 && format != 2)
    RaiseError("Unknown Single Substitution Table format");
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  TOpenTypeFeatureSet& model = FeatureSet();
  TFontContainer& font = model.Owner();
  TGlyphClassList& classes = model.GlyphClasses();
  TOpenTypeCoverageTable coverage(&model);
  if (format == 1) {
    const int16_t delta = ReadInt16BE(aStream);
    // The coverage offset counts from the start of the subtable, not from the current read
    // position.
    aStream.SetPosition(start + coverageOffset);
    coverage.LoadFromStream(aStream);
    // Glyph ids wrap at 65536, so a negative delta works as an unsigned addition: glyph 10 with
    // delta -3 gives 10 + 65533 = 65543, and the mask leaves 7.
    const auto shifted = [&](GlyphID g) { return int32_t((uint32_t(g) + uint32_t(uint16_t(delta))) & 0xFFFF); };
    // Three or more covered glyphs become one class item; one or two become an item per glyph
    // below. CompactItems uses the same threshold of three.
    if (coverage.Count() > 2) {
      auto input = std::make_unique<TGlyphClass>(model, gcsFont);
      auto output = std::make_unique<TGlyphClass>(model, gcsFont);
      for (int32_t i = 0; i < coverage.Count(); ++i) {
        input->AddGlyphByID(coverage.Items(i));
        output->AddGlyphByID(shifted(coverage.Items(i)));
      }
      TGlyphClass& in = RegisterClass(model, std::move(input), "SubstClass");
      TGlyphClass& out = RegisterClass(model, std::move(output), "SubstClass");
      AddItem({&in}, {&out});
      return;
    }
    for (int32_t i = 0; i < coverage.Count(); ++i) {
      const int32_t from = coverage.Items(i), to = shifted(coverage.Items(i));
      // A pair with either id outside the font is left out, while the remaining pairs still load.
      if (font.ValidGlyphId(from) && font.ValidGlyphId(to))
        AddItem({&classes.ForceByGlyphId(from)}, {&classes.ForceByGlyphId(to)});
    }
    return;
  }
  const uint16_t count = ReadUInt16BE(aStream);
  // Checked before the array is allocated and read. The count is widened first; its largest value,
  // 65535, asks for 131070 bytes.
  NeedBytes(aStream, 2 * int64_t{count});
  std::vector<int32_t> substitutes(count);
  for (int32_t& s : substitutes)
    s = ReadUInt16BE(aStream);
  // The substitutes had to be read first, since they follow the count directly and this jump
  // leaves them behind. Entry i of the array belongs to the i-th coverage glyph.
  aStream.SetPosition(start + coverageOffset);
  coverage.LoadFromStream(aStream);
  // Coverage glyphs past the substitute array have no substitute: dropped.
  for (int32_t i = 0; i < coverage.Count() && i < int32_t(count); ++i) {
    const int32_t from = coverage.Items(i), to = substitutes[size_t(i)];
    if (font.ValidGlyphId(from) && font.ValidGlyphId(to))
      AddItem({&classes.ForceByGlyphId(from)}, {&classes.ForceByGlyphId(to)});
  }
}

// Counts glyph-level substitutions, where GetItemCount counts items: one item with a 40-glyph
// input class adds 40. A glyph that is input to two items is counted twice.
int32_t TGSUBSingleLookupSub::FullItemCount() const {
  int32_t n = 0;
  for (TGSUBSimpleItem* item : fItems->Values())
    if (item->Input().Count() > 0)
      n += item->Input().Items(0).Glyphs().Count();
  return n;
}

// Looks up the glyph's position in the first input class and leaves the choice to the overload
// below, which answers a negative position with null.
TGlyphContainer* TGSUBSingleLookupSub::Substitute(const TGSUBSimpleItem& aItem, const TGlyphContainer& aGlyph) {
  if (aItem.Input().Count() == 0)
    return nullptr;
  return Substitute(aItem, aItem.Input().Items(0).Glyphs().IndexOf(aGlyph));
}

// Picks the output for input position k. An output class of several glyphs is matched by position
// as far as both classes reach; otherwise its first glyph is used. With inputs A B C and the
// single output X, k = 2 gives X; with outputs X Y Z it gives Z. Null means that the item does not
// apply.
TGlyphContainer* TGSUBSingleLookupSub::Substitute(const TGSUBSimpleItem& aItem, int32_t k) {
  if (aItem.Input().Count() == 0 || aItem.Output().Count() == 0)
    return nullptr;
  const TGlyphClass& input = aItem.Input().Items(0);
  const TGlyphClass& output = aItem.Output().Items(0);
  if (k < 0 || output.Empty())
    return nullptr;
  if (output.Glyphs().Count() > 1 && k < std::min(input.Glyphs().Count(), output.Glyphs().Count()))
    return &output.Glyphs().Items(k);
  return &output.Glyphs().Items(0);
}

bool TGSUBSingleLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t) {
  if (aSegment.AtBreakPoint() || !aSegment.ValidIndex(aIndex))
    return false;
  const TGlyphPositioning& entry = aSegment.Items(aIndex);
  if (!entry.IncludeGSUB())
    return false;
  // What a glyph becomes is the same all through a pass (the model does not
  // change during it), and a pass meets the same few glyphs again and again:
  // the answer is remembered per thread, keyed by subtable, glyph and pass,
  // so the items and their classes (blocks of their own) are read once.
  struct TMemo {
    const TGSUBSingleLookupSub* Sub = nullptr;
    const TGlyphContainer* Glyph = nullptr;
    uint64_t Pass = 0;
    TGlyphContainer* Output = nullptr;
    const TGSUBSimpleItem* Item = nullptr;
  };
  // The slots are taken from the heap at the first call, after the font's
  // glyphs: their size does not move where the glyph objects lie.
  constexpr size_t kSlotBits = 8;
  // With the initial-exec model the variable is reached at a fixed offset from the thread pointer,
  // without a lookup call. In a shared library that uses up scarce static TLS space, so only the
  // pointer lives there and the 256 slots are on the heap.
  [[gnu::tls_model("initial-exec")]] thread_local std::unique_ptr<TMemo[]> memo;
  if (!memo) [[unlikely]]
    memo = std::make_unique<TMemo[]>(size_t{1} << kSlotBits);
  const TGlyphContainer& glyph = entry.Glyph();
  const uint64_t pass = TShapingPass::Current();
  // Multiplying spreads the mixed addresses over the high bits, and the shift by 56 keeps the top
  // 8, giving a slot from 0 to 255. Different keys may share a slot: the later one overwrites it,
  // and the full comparison below turns the collision into a plain miss.
  TMemo& slot = memo[size_t(((uint64_t(reinterpret_cast<uintptr_t>(&glyph)) ^
                              (uint64_t(reinterpret_cast<uintptr_t>(this)) >> 4)) *
                             0x9E3779B97F4A7C15u) >>
                            (64 - kSlotBits))];
  if (pass != 0 && slot.Pass == pass && slot.Glyph == &glyph && slot.Sub == this) [[likely]] {
    // A null output is a remembered answer too: this glyph has no substitute here, and the
    // candidates need not be searched again in this pass.
    if (!slot.Output)
      return false;
    aSegment.StoreSubstitutionSingle(aIndex, *slot.Output, slot.Item);
    return true;
  }
  // The last matching item wins. Each candidate's first class holds the
  // glyph at the candidate's position.
  TGlyphContainer* output = nullptr;
  // Kept beside the output because the segment is given the item that made the substitution, also
  // when the answer comes from the memo.
  const TGSUBSimpleItem* found = nullptr;
  const std::span<const TGlyphItem> candidates = ItemsStartingWith(glyph);
  // Walking backwards lets the search stop at the first usable candidate. A candidate whose output
  // is missing or empty yields null, and the one before it is tried.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
    if (TGlyphContainer* made = Substitute(fItems->Items(it->Item), it->Position)) {
      output = made;
      found = &fItems->Items(it->Item);
      break;
    }
  // Outside a pass nothing is remembered.
  if (pass != 0)
    slot = {this, &glyph, pass, output, found};
  if (!output)
    return false;
  aSegment.StoreSubstitutionSingle(aIndex, *output, found);
  return true;
}

// Works backwards from an output glyph to the input glyph at the same position, which is recorded
// as a source for its name. Each item with such a partner adds an entry; the result tells whether
// there was one.
bool TGSUBSingleLookupSub::CollectGlyphNameInfo(TGlyphNameData& aData) {
  bool added = false;
  for (TGSUBSimpleItem* item : fItems->Values()) {
    if (item->Input().Count() == 0 || item->Output().Count() == 0)
      continue;
    const TGlyphClass& input = item->Input().Items(0);
    const int32_t k = item->Output().Items(0).Glyphs().IndexOf(*aData.Glyph);
    if (k < 0 || k >= input.Glyphs().Count())
      continue;
    aData.AddFromSingle().Glyphs.Add(input.Glyphs().Items(k));
    added = true;
  }
  return added;
}

// Hands the code points of each input glyph to its substitute. Items are handled in order and see
// earlier moves: with A to B followed by B to C, what B received from A moves on to C.
void TGSUBSingleLookupSub::MoveCodepoints() {
  TFontContainer& font = FeatureSet().Owner();
  for (TGSUBSimpleItem* item : fItems->Values()) {
    if (item->Input().Count() == 0 || item->Output().Count() == 0 || item->Output().Items(0).Empty())
      continue;
    const TGlyphClass& input = item->Input().Items(0);
    const TGlyphClass& output = item->Output().Items(0);
    for (int32_t k = 0; k < input.Glyphs().Count(); ++k) {
      TGlyphContainer& glyph = input.Glyphs().Items(k);
      TGlyphContainer& target = output.Glyphs().Items(k < output.Glyphs().Count() ? k : 0);
      TIntegerList codepoints;
      // Taken before the glyph is cleared, since afterwards there would be nothing left to pass
      // on. A glyph that substitutes itself is skipped and keeps its code points.
      codepoints.Assign(glyph.CodePoints());
      if (codepoints.Count() == 0 || &target == &glyph)
        continue;
      glyph.ClearCodePoints();
      font.AddCharacters(codepoints, target.GlyphIndex());
    }
  }
}

int32_t TGSUBSingleLookupSub::MarkGlyphFlags() {
  int32_t marked = 0;
  for (TGSUBSimpleItem* item : fItems->Values()) {
    if (item->Input().Count() == 0 || item->Output().Count() == 0)
      continue;
    TGlyphClass& input = item->Input().Items(0);
    TGlyphClass& output = item->Output().Items(0);
    if (input.Empty() || output.Empty())
      continue;
    // The number of output glyphs that can be reached: one if either class is a single-glyph
    // class, otherwise the smaller count, so 5 inputs and 3 outputs give 3.
    const int32_t n = input.IsSingleClass() || output.IsSingleClass()
                          ? std::min(output.Glyphs().Count(), 1)
                          : std::min(input.Glyphs().Count(), output.Glyphs().Count());
    TGlyphContainer& source = input.PrimaryGlyph();
    // The primary input glyph stands for the whole input class: only if it is accessible are the
    // outputs marked and counted.
    if (source.IsAccessible())
      marked += output.MarkGlyphFlags(gfOTLFGSUB, n);
    // The glyph type follows the substitution. A base source makes the outputs bases unless the
    // primary output is already a ligature; a ligature source is handled last, so it prevails and
    // brings its component count along.
    if (output.PrimaryGlyph().OTTypeUsed() != gotLigature && source.OTTypeCalc() == gotBase)
      output.SetOTTypeCalc(gotBase, 0);
    if (source.OTTypeUsed() == gotLigature)
      output.SetOTTypeCalc(gotLigature, source.LigaCompCountUsed());
  }
  return marked;
}

bool TGSUBSingleLookupSub::IncludesGlyph(const TGlyphContainer& aGlyph) const {
  for (TGSUBSimpleItem* item : fItems->Values())
    if (item->Input().Count() > 0 && item->Input().Items(0).ContainsGlyph(aGlyph))
      return true;
  return false;
}

// Replaces runs of at least three neighbouring items, whose input and output glyph indexes both
// rise by one, with a single class item. Items 10 to 50, 11 to 51 and 12 to 52 become one item
// with the classes 10-12 and 50-52.
void TGSUBSingleLookupSub::CompactItems() {
  if (fItems->Count() < 3)
    return;
  const auto glyphs = [](const TGSUBSimpleItem& aItem, int32_t& aIn, int32_t& aOut) {
    if (aItem.Input().Count() != 1 || aItem.Output().Count() != 1 || aItem.Input().Items(0).Empty() ||
        aItem.Output().Items(0).Empty())
      return false;
    aIn = aItem.Input().FirstGlyphIndex();
    aOut = aItem.Output().FirstGlyphIndex();
    return true;
  };
  const auto merge = [&](int32_t aFirst, int32_t aLast) {
    if (aLast - aFirst + 1 < 3)
      return;
    auto input = std::make_unique<TGlyphClass>(FeatureSet(), gcsAuto);
    auto output = std::make_unique<TGlyphClass>(FeatureSet(), gcsAuto);
    // Both classes are filled in ascending item order, so equal positions stay partners. This must
    // come before the deletion, because the glyphs are read from the items.
    for (int32_t i = aFirst; i <= aLast; ++i) {
      input->Glyphs().Add(fItems->Items(i).Input().FirstGlyph());
      output->Glyphs().Add(fItems->Items(i).Output().FirstGlyph());
    }
    TGlyphClass& in = RegisterClass(FeatureSet(), std::move(input), "SingleClass");
    TGlyphClass& out = RegisterClass(FeatureSet(), std::move(output), "SingleClass");
    // Deleting from the back keeps the remaining indexes of the run valid. The merged item then
    // takes the place of the run's first item, and nothing before it shifts, so the descending
    // outer loop can go on.
    for (int32_t i = aLast; i >= aFirst; --i)
      fItems->Delete(i);
    auto item = std::make_unique<TGSUBSimpleItem>(FeatureSet());
    item->Input().AddRef(in);
    item->Output().AddRef(out);
    fItems->Insert(aFirst, std::move(item));
  };
  // From the last item to the first: a run continues while both glyph
  // indexes go down by one.
  int32_t runEnd = fItems->Count() - 1;
  // No glyph has index -2, so the first item examined, and the one before an unusable item, always
  // starts a new run.
  int32_t nextIn = -2, nextOut = -2;
  for (int32_t i = fItems->Count() - 1; i >= 0; --i) {
    int32_t in = 0, out = 0;
    const bool usable = glyphs(fItems->Items(i), in, out);
    if (usable && in == nextIn && out == nextOut) {
      nextIn = in - 1;
      nextOut = out - 1;
      continue;
    }
    // Item i does not continue the run, so the run i + 1 to runEnd is closed and i opens the next
    // one. On the first pass the range is empty and merge returns at once.
    merge(i + 1, runEnd);
    runEnd = i;
    nextIn = usable ? in - 1 : -2;
    nextOut = usable ? out - 1 : -2;
  }
  // The loop closes a run only when it meets an item outside it, so the run that reaches index 0
  // is still open here.
  merge(0, runEnd);
}

// --- Writing ------------------------------------------------------------------------------

void TGSUBSingleLookupSub::GetFlatList(TFlatItemList& aList) const {
  for (TGSUBSimpleItem* item : fItems->Values()) {
    if (item->Input().Count() == 0 || item->Output().Count() == 0)
      continue;
    TGlyphClass& input = item->Input().Items(0);
    TGlyphClass& output = item->Output().Items(0);
    if (input.Empty() || output.Empty())
      continue;
    // Classes of equal size are paired position by position; a single output glyph serves each
    // input glyph.
    const bool byPosition = input.Glyphs().Count() == output.Glyphs().Count() && input.Glyphs().Count() > 1;
    for (int32_t k = 0; k < input.Glyphs().Count(); ++k)
      aList.AddUnique(input.Glyphs().Items(k), output.Glyphs().Items(byPosition ? k : 0));
  }
  // Coverage tables list glyphs in ascending order, and the substitute array must follow that same
  // order.
  aList.SortByGlyphId();
}

void TGSUBSingleLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  TFlatItemList pairs;
  GetFlatList(pairs);
  // The difference modulo 65536, matching the wrap used on loading: 12 to 10 gives 65534, which
  // reads back as the signed delta -2.
  const auto delta = [&](int32_t i) {
    return uint32_t(pairs.Items(i).Right->GlyphIndex() - pairs.Items(i).Left->GlyphIndex() + 65536) % 65536;
  };
  bool sameDelta = true;
  for (int32_t i = 1; i < pairs.Count() && sameDelta; ++i)
    sameDelta = delta(i) == delta(0);
  TOpenTypeCoverageTable coverage(&FeatureSet());
  for (int32_t i = 0; i < pairs.Count(); ++i)
    coverage.Add(GlyphID(pairs.Items(i).Left->GlyphIndex()));
  // Remembered before anything is written: the coverage offset counts from here, and its field
  // lies at start + 2, just after the format word.
  const int64_t start = aStream.Position();
  // One shared delta needs no substitute array, so format 1 is enough. An empty list also takes
  // this form, with an empty coverage and delta 0.
  const bool format1 = pairs.Count() < 2 || sameDelta;
  WriteUInt16BE(aStream, format1 ? 1 : 2);
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16));
  if (format1) {
    WriteUInt16BE(aStream, pairs.Count() > 0 ? delta(0) : 0);
    return;
  }
  // The count and the array below match the coverage entry for entry, because both come from the
  // same sorted list, in which each input glyph occurs once.
  WriteUInt16BE(aStream, uint32_t(coverage.Count()));
  for (int32_t i = 0; i < pairs.Count(); ++i)
    WriteUInt16BE(aStream, uint32_t(pairs.Items(i).Right->GlyphIndex()));
}

} // namespace qv::fontengine
