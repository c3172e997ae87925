/*
 * Converts pair kerning in both directions between a kern table and the feature set's GPOS
 * lookups. One direction wraps each kern pair in two glyph classes obtained by glyph index. The
 * other reduces the features' lookups to pair positioning, multiplies each class pair out into
 * glyph pairs and lets the table drop the repeats.
 */
#include "fontengine/tables/kernconverter.h"

#include "fontengine/layout/featurearray.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/gpospair.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/tables/kerntable.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

// Keeps the class list's fast glyph-index mode for the guard's life.
class TFastGlyphIdBracket {
public:
  // The mode ends in the destructor, so it also ends when an exception leaves the conversion.
  // Copying is deleted because a copy would end the mode a second time.
  explicit TFastGlyphIdBracket(TGlyphClassList& aClasses) : fClasses(aClasses) { fClasses.BeginFastGlyphId(); }
  ~TFastGlyphIdBracket() { fClasses.EndFastGlyphId(); }
  TFastGlyphIdBracket(const TFastGlyphIdBracket&) = delete;
  TFastGlyphIdBracket& operator=(const TFastGlyphIdBracket&) = delete;

private:
  TGlyphClassList& fClasses;
};

// Bit 2 of a GPOS value format is the x advance.
constexpr TValueFormats kXAdvanceOnly = 0x0004;

// One code point above zero makes a glyph count as mapped; zero and negative values do not count.
bool HasCodePoint(const TGlyphContainer& aGlyph) {
  const auto& values = aGlyph.CodePoints().Values();
  return std::any_of(values.begin(), values.end(), [](int32_t cp) { return cp > 0; });
}

} // namespace

void TKerningConverter::KernToGPOS(TOpenTypeFeatureSet& aFeatureSet, TTableKern& aKernTable) {
  auto created = std::make_unique<TGPOSPairLookup>(aFeatureSet);
  TAbstractFeatureSetLookup& lookup = aFeatureSet.AddLookup(std::move(created));
  lookup.SetName("KerningFromKernTable");
  auto& sub = static_cast<TGPOSPairLookupSub&>(lookup.AddSubTable());
  TFontMaster& master = *aFeatureSet.Owner().FontMasters().DefaultMaster();
  TGlyphClassList& classes = aFeatureSet.GlyphClasses();
  const TFastGlyphIdBracket fast(classes);
  for (int32_t i = 0; i < aKernTable.Count(); ++i) {
    const TKerningPairEx& p = aKernTable.Get(i);
    TGlyphClass& left = classes.ForceByGlyphId(p.Left);
    TGlyphClass& right = classes.ForceByGlyphId(p.Right);
    TGPOSPair& pair = sub.Items().Add(std::make_unique<TGPOSPair>(aFeatureSet, &left, &right));
    pair.LayersFirst().AddMaster(master).Value().XAdvance = p.Value;
    // The second glyph gets a layer for the same master but no value is assigned to it: the whole
    // kern value belongs to the first glyph's advance.
    pair.LayersSecond().AddMaster(master);
  }
}

void TKerningConverter::GPOSToKern(TOpenTypeFeatureSet& aFeatureSet, TTableKern& aKernTable) {
  aKernTable.Clear();
  TOpenTypeFeatureArray array(aFeatureSet);
  array.RemoveGSUB();
  // GPOS lookup type 2 is pair adjustment.
  array.RemoveAllGPOSLookupsExcept(2);
  array.RemoveDuplicateLookups();
  for (int32_t e = 0; e < array.Entries().Count(); ++e) {
    TAbstractFeatureSetLookup& lookup = *array.Entries().Items(e).Lookup;
    for (int32_t s = 0; s < lookup.SubTables().Count(); ++s) {
      const auto* sub = dynamic_cast<const TGPOSPairLookupSub*>(&lookup.SubTables().Items(s));
      if (!sub || sub->GetValueFormatsLeft() != kXAdvanceOnly || sub->GetValueFormatsRight() != 0)
        continue;
      for (const TGPOSPair* pair : sub->Items().Values()) {
        const TGPOSValueLayerMasterPrimary* layer = pair->LayersFirst().DefaultMaster();
        if (!layer || layer->Value().XAdvance == 0 || !pair->ClassFirst || !pair->ClassSecond)
          continue;
        const int16_t value = layer->Value().XAdvance;
        const TGlyphContainerList& firsts = pair->ClassFirst->Glyphs();
        const TGlyphContainerList& seconds = pair->ClassSecond->Glyphs();
        // A class pair stands for the full product of its members: 3 first and 4 second glyphs
        // give up to 12 kern pairs.
        for (int32_t a = 0; a < firsts.Count(); ++a) {
          const TGlyphContainer& left = firsts.Items(a);
          if (!HasCodePoint(left))
            continue;
          for (int32_t b = 0; b < seconds.Count(); ++b) {
            const TGlyphContainer& right = seconds.Items(b);
            if (HasCodePoint(right))
              aKernTable.AddKerningPairNew(uint16_t(left.GlyphIndex()), uint16_t(right.GlyphIndex()), value);
          }
        }
      }
    }
  }
  // The sort behind this is stable, so where several subtables kern the same two glyphs, the pair
  // added first wins.
  aKernTable.RemoveDuplicates();
}

} // namespace qv::fontengine
