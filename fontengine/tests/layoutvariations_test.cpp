// Feature variations and feature parameters of the layout model, and the
// container operations that reach them: axis ranges, truncation, and the
// code points moved by a variation's replacement lookups.
#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

namespace {
namespace layoutvariations_test {

using namespace qv;
using namespace qv::fontengine;

// One wght axis 100 .. 900 (user = design), default 400.
std::unique_ptr<TFontContainer> WeightFont(double aMin = 100, double aMax = 900) {
  auto font = std::make_unique<TFontContainer>();
  TVariationAxis& axis = font->VariationAxes().AddVariationAxis(-1);
  axis.InitByTag("wght");
  axis.minValue = aMin;
  // The default stays at 400 whatever the bounds are, so a caller that passes 400 as the minimum
  // gets an axis with nothing below its default.
  axis.defaultValue = 400;
  axis.maxValue = aMax;
  font->VariationAxes().RebuildIds();
  return font;
}

// The set owns the new feature and the reference points into it. Equal tags are allowed, and the
// tests count on features keeping the order in which they were added.
TOpenTypeFeature& AddFeature(TOpenTypeFeatureSet& aSet, const char* aTag) {
  return aSet.Features().Add(std::make_unique<TOpenTypeFeature>(aSet, TOpenTypeFeatureTagRec::FromTag(aTag)));
}

std::string ParamBytes(TOpenTypeFeature& aFeature) {
  TMemoryStream& s = aFeature.FeatureParams();
  // The length is passed explicitly because the parameters contain zero bytes, which would end a
  // plain C string. The whole buffer is copied, wherever the stream stands.
  return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size()));
}

std::string NameOf(TNameList& aNames, uint16_t aLanguage, uint16_t aId) {
  std::string text;
  // Platform 3 with encoding 1 is the Windows Unicode list. When it is missing the result is an
  // empty string, which is also what the test expects for an id without text.
  if (TNamePlatformList* platform = aNames.GetNamePlatformList(3, 1))
    platform->GetNameStringEx(aLanguage, aId, text);
  return text;
}

TEST(LayoutVariations, ConditionsMatchOverlapAndShow) {
  auto font = WeightFont();
  TOpenTypeFeatureSet& set = font->FeatureSet();
  TVariationAxis* wght = &font->VariationAxes().Items(0);
  // Normalized 0.5 .. 1.0 is user 650 .. 900.
  TVarConditions conditions(set, true);
  // On the upper side of the default, 650 becomes (650 - 400) / (900 - 400) = 0.5 and 900 becomes
  // 1.0.
  TVarCondition& c = conditions.AddConditionUser(wght, 650, 900);
  // 0.49999 lies just under the lower bound and still matches, so the comparison has a small
  // tolerance; 0.49 is already too far off.
  for (double v : {0.5, 1.0, 0.49999})
    EXPECT_TRUE(c.MatchesT(v)) << v;
  EXPECT_FALSE(c.MatchesT(0.49));
  struct Case {
    double AMin, AMax, BMin, BMax;
    bool Overlap;
  };
  // Ranges that merely touch, 100 to 400 and 400 to 700, do not overlap. Moving the first one's
  // end to 401 gives them a common stretch.
  for (const Case& k : {Case{100, 400, 400, 700, false}, Case{100, 401, 400, 700, true}}) {
    TVarCondition a(set, wght, k.AMin, k.AMax), b(set, wght, k.BMin, k.BMax);
    EXPECT_EQ(a.Overlaps(b), k.Overlap);
  }
  TOpenTypeFeatureVariation& v = set.Variations().AddVariation();
  v.Conditions().AddConditionUser(wght, 400, 700);
  EXPECT_EQ(v.DisplayNameEx(), "Variation (wght: 400 to 700)");
}

TEST(LayoutVariations, SubstitutionsSortAndLoseDuplicates) {
  auto font = WeightFont();
  TOpenTypeFeatureSet& set = font->FeatureSet();
  // Six features are needed because the substitutions below refer to positions 2 and 5.
  for (int i = 0; i < 6; ++i)
    AddFeature(set, "liga");
  TOpenTypeFeatureVariation& v = set.Variations().AddVariation();
  TOpenTypeFeature& to = set.Features().Items(0);
  // The same target is used each time, so the two entries from feature 5 are true duplicates.
  // Preparing for the save turns 5, 2, 5 into 2, 5, sorted by the position of the replaced
  // feature.
  for (int from : {5, 2, 5})
    v.Substitutions().AddSubstitution(&set.Features().Items(from), &to);
  set.Variations().PrepareForFontSave();
  ASSERT_EQ(v.Substitutions().Count(), 2);
  EXPECT_EQ(v.Substitutions().Items(0).FeatureFrom, &set.Features().Items(2));
  EXPECT_EQ(v.Substitutions().Items(1).FeatureFrom, &set.Features().Items(5));
}

// Records the replacement lookups asked to move their code points.
class RecordingLookup : public TGSUBSingleLookup {
public:
  using TGSUBSingleLookup::TGSUBSingleLookup;
  // Counts the calls to the override below, which replaces the real move, so the test changes no
  // code points.
  int Moves = 0;
  void MoveCodepoints() override { ++Moves; }
};

TEST(LayoutVariations, ContainerWidensTruncatesAndAppliesVariations) {
  auto font = WeightFont(400, 500);
  TVariationAxis& wght = font->VariationAxes().Items(0);
  // The default master must sit at the axis default, 400; the lambda is called on the spot to
  // build its coordinates.
  font->FontMasters().DefaultMaster()->SetCoordinates([] {
    TVarCoordinates c;
    c.Add(400);
    return c;
  }());
  TOpenTypeFeatureSet& set = font->FeatureSet();
  TOpenTypeFeature& from = AddFeature(set, "rvrn");
  TOpenTypeFeature& to = AddFeature(set, "rvrn");
  auto& recording = static_cast<RecordingLookup&>(set.Lookups().Add(std::make_unique<RecordingLookup>(set)));
  // The recording lookup hangs on the replacement feature alone, so a counted move shows that the
  // substitution took effect.
  to.Lookups().AddRef(recording);
  TOpenTypeFeatureVariation& v = set.Variations().AddVariation();
  v.Conditions().AddConditionUser(&wght, 600, 900);
  v.Substitutions().AddSubstitution(&from, &to);
  // The condition reaches up to 900 while the axis ends at 500, so the update raises the maximum
  // to 900. The minimum stays, as the condition starts above it.
  font->UpdateAxesValues();
  EXPECT_DOUBLE_EQ(wght.minValue, 400);
  EXPECT_DOUBLE_EQ(wght.maxValue, 900);
  // 700 is normalized 0.6 on 400 .. 900.
  font->ApplyVariations(TLayerInterpolated(layertest::Tuple({0.6})));
  // User 700 lies inside the condition's 600 to 900, so the replacement's lookup is asked once.
  EXPECT_EQ(recording.Moves, 1);
  // Normalized 0 is the default, 400, which the condition does not cover, so the count stays at 1.
  font->ApplyVariations(TLayerInterpolated(layertest::Tuple({0})));
  EXPECT_EQ(recording.Moves, 1);
  // Truncated to 300 .. 500: 400 .. 900 becomes 400 .. 500; 600 .. 900 goes.
  TOpenTypeFeatureVariation& kept = set.Variations().AddVariation();
  kept.Conditions().AddConditionUser(&wght, 400, 900);
  wght.minValue = 300;
  wght.maxValue = 500;
  font->TruncateVariableFont();
  ASSERT_EQ(set.Variations().Count(), 1);
  // Comparing addresses shows that the surviving variation is the same object and not a rebuilt
  // copy, so the reference stays usable.
  EXPECT_EQ(&set.Variations().Items(0), &kept);
  EXPECT_DOUBLE_EQ(kept.Conditions().Items(0).MinValue(), 400);
  EXPECT_DOUBLE_EQ(kept.Conditions().Items(0).MaxValue(), 500);
  // Deleting the axis deletes its conditions.
  font->DeleteVariationAxis(0);
  EXPECT_EQ(kept.Conditions().Count(), 0);
}

TEST(LayoutVariations, ProjectRecordReadsBackAndRefusesBadIds) {
  auto font = WeightFont();
  TOpenTypeFeatureSet& set = font->FeatureSet();
  TOpenTypeFeature& a = AddFeature(set, "rvrn");
  TOpenTypeFeature& b = AddFeature(set, "rvrn");
  TOpenTypeFeatureVariation& v = set.Variations().AddVariation();
  v.Conditions().AddConditionUser(&font->VariationAxes().Items(0), 450.5, 700);
  v.Substitutions().AddSubstitution(&a, &b);
  // The record names features by id, so the ids have to be brought up to date before saving.
  set.RebuildIds();
  TMemoryStream first;
  set.Variations().SaveToProjectStream(first);
  first.SetPosition(0);
  // Loading into the set that was just saved must replace its content; variations added to the old
  // ones would make the second record longer.
  set.Variations().LoadFromProjectStream(first, 12);
  TMemoryStream second;
  set.Variations().SaveToProjectStream(second);
  // The sizes must agree before memcmp, which reads the first record's length from both buffers.
  ASSERT_EQ(first.Size(), second.Size());
  EXPECT_EQ(0, memcmp(first.Memory(), second.Memory(), size_t(first.Size())));
  // A feature id beyond the list: the list's index error.
  TMemoryStream bad;
  WriteInt32(bad, 1);
  WriteInt32(bad, 0);
  WriteInt32(bad, 1);
  WriteInt32(bad, 0);
  // The model holds two features, so 2 is the first id past the end.
  WriteInt32(bad, 2);
  // Writing leaves the stream at its end, so it is rewound before the load.
  bad.SetPosition(0);
  EXPECT_THROW(set.Variations().LoadFromProjectStream(bad, 12), EArgumentOutOfRangeException);
}

TEST(LayoutFeatureParams, StylisticSetSizeAndCharacterVariantNames) {
  auto font = WeightFont();
  TOpenTypeFeatureSet& set = font->FeatureSet();
  TOpenTypeFeature& ss03 = AddFeature(set, "ss03");
  TOpenTypeFeature& size = AddFeature(set, "size");
  TOpenTypeFeature& cv01 = AddFeature(set, "cv01");
  TOpenTypeFeature& cv02 = AddFeature(set, "cv02");
  TFeatureParams& params = set.FeatureParams();
  // Ids is indexed from zero while stylistic sets are numbered from one, so entry 2 belongs to
  // ss03 and IncludesStylisticSet is asked for 3. ProcessNaming takes the text because its id,
  // 260, is the one stored here.
  params.StylisticSets().Ids[2] = 260;
  EXPECT_TRUE(params.ProcessNaming(0x409, 260, "Alternate digits"));
  EXPECT_FALSE(params.ProcessNaming(0x409, 0, "nothing"));
  EXPECT_TRUE(params.StylisticSets().IncludesStylisticSet(3));
  params.OpticalSize().DesignSize = 100;
  // With subfamily value 0 the range fields are not written: 80 and 120 are set below, yet the
  // expected "size" bytes hold the design size 100 (0x64) and then zeros.
  params.OpticalSize().SubfamilyValue = 0;
  params.OpticalSize().RangeStartAfter = 80;
  params.OpticalSize().RangeEndAt = 120;
  TCharacterVariant& cv = params.CharacterVariants().Items(0);
  // The names are added as kinds 3, 1, 2, out of order on purpose: the ids follow the kind, not
  // the order of adding.
  cv.Names.AddName(0x409, 3, "Sample");
  cv.Names.AddName(0x409, 1, "Label");
  cv.Names.AddName(0x409, 2, "Tip");
  cv.Characters.Add(0x61);
  TNameList names;
  params.AddToName(names, set.Features());
  // Character variants first: label 256, tooltip 257, sample text 258;
  // no text goes under id 0.
  EXPECT_EQ(cv.FeatUiLabelNameId, 256);
  EXPECT_EQ(cv.FeatUiTooltipNameId, 257);
  EXPECT_EQ(cv.SampleTextNameId, 258);
  EXPECT_EQ(NameOf(names, 0x409, 0), "");
  EXPECT_EQ(NameOf(names, 0x409, cv.FeatUiLabelNameId), "Label");
  EXPECT_EQ(NameOf(names, 0x409, cv.FeatUiTooltipNameId), "Tip");
  EXPECT_EQ(NameOf(names, 0x409, cv.SampleTextNameId), "Sample");
  // Big-endian words: format 0, label 0x0100, tooltip 0x0101, sample 0x0102, no named parameters,
  // first parameter label 0, one character, then the 3-byte code point 0x000061. That makes 7 * 2
  // + 3 = 17 bytes.
  EXPECT_EQ(ParamBytes(cv01), std::string("\0\0\1\0\1\1\1\2\0\0\0\0\0\1\0\0\x61", 17));
  EXPECT_EQ(ParamBytes(cv02), "");
  EXPECT_EQ(ParamBytes(size), std::string("\0\x64\0\0\0\0\0\0\0\0", 10));
  // The set takes the first id left free: 259.
  EXPECT_EQ(ParamBytes(ss03), std::string("\0\0\1\3", 4));
  EXPECT_EQ(NameOf(names, 0x409, 259), "Alternate digits");
}

TEST(LayoutFeatureParams, OlderRecordNeedsItsMarker) {
  for (uint16_t marker : {uint16_t(1244), uint16_t(1243)}) {
    TFeatureParams params;
    // The target starts with its own character, 7, so the final check can tell a part that was
    // read from one that was passed over.
    params.CharacterVariants().Items(4).Characters.Add(7);
    TFeatureParams source;
    source.CharacterVariants().Items(4).Characters.Add(0x62);
    TMemoryStream s;
    // The record is put together by hand: a zero byte before each of the three parts, and the
    // marker right before the character variants.
    WriteByte(s, 0);
    source.OpticalSize().SaveToStream(s);
    WriteByte(s, 0);
    source.StylisticSets().SaveToStream(s);
    WriteByte(s, 0);
    WriteUInt16BE(s, marker);
    source.CharacterVariants().SaveToStream(s);
    s.SetPosition(0);
    params.LoadFromProjectStreamRC13(s);
    EXPECT_EQ(params.CharacterVariants().Items(4).Characters.Last(), marker == 1244 ? 0x62 : 7);
  }
}

TEST(LayoutVariations, CopiesAndAxisUndo) {
  auto font = WeightFont();
  TOpenTypeFeatureSet& set = font->FeatureSet();
  TVariationAxis* wght = &font->VariationAxes().Items(0);
  TOpenTypeFeature& from = AddFeature(set, "rvrn");
  TOpenTypeFeature& to = AddFeature(set, "rvrn");
  TAbstractFeatureSetLookup& lookup = set.Lookups().Add(set.AddLookupOfKind(11));
  to.Lookups().AddRef(lookup);
  TOpenTypeFeatureVariation& source = set.Variations().AddVariation();
  source.Conditions().AddConditionUser(wght, 500, 900);
  source.Substitutions().AddSubstitution(&from, &to);
  // A copy inside the model gets a feature of its own with the same lookups.
  TOpenTypeFeatureVariation& copy = set.Variations().AddVariation();
  copy.Assign(source);
  ASSERT_EQ(set.Features().Count(), 3);
  TOpenTypeFeature* added = copy.Substitutions().Items(0).FeatureTo;
  // The two features made above take positions 0 and 1, so the copy's own replacement is appended
  // at 2.
  EXPECT_EQ(added, &set.Features().Items(2));
  EXPECT_EQ(added->Lookups().Count(), 1);
  EXPECT_TRUE(set.Features().HasUniqueName(*added));
  EXPECT_TRUE(copy.Conditions().Matches(source.Conditions()));
  TOpenTypeFeatureVariation empty(set), scratch(set);
  // A freshly made variation cannot serve as a source: Assign raises the index error.
  EXPECT_THROW(scratch.Assign(empty), EArgumentOutOfRangeException);
  // Into another model of the same structure: axes and features by position.
  auto other = WeightFont();
  // The source model now has three features, counting the one made by the copy, and references are
  // carried over by position, so the target needs as many.
  for (int i = 0; i < 3; ++i)
    AddFeature(other->FeatureSet(), "rvrn");
  other->FeatureSet().Variations().Assign(set.Variations());
  ASSERT_EQ(other->FeatureSet().Variations().Count(), 2);
  const TOpenTypeFeatureVariation& second = other->FeatureSet().Variations().Items(1);
  EXPECT_EQ(second.Conditions().Items(0).Axis(), &other->VariationAxes().Items(0));
  EXPECT_EQ(second.Substitutions().Items(0).FeatureTo, &other->FeatureSet().Features().Items(2));
  // The conditions of an axis marked for deletion come back from the undo record.
  wght->MarkForDeletion();
  TMemoryStream undo;
  set.Variations().SaveToUndoStreamAxis(undo);
  // This removes the conditions and leaves the axis in the font, so wght is still valid when the
  // reloaded condition is compared with it.
  set.Variations().DeleteVariationAxis(0);
  EXPECT_EQ(source.Conditions().Count(), 0);
  undo.SetPosition(0);
  set.Variations().LoadFromUndoStreamAxis(undo);
  ASSERT_EQ(source.Conditions().Count(), 1);
  EXPECT_DOUBLE_EQ(source.Conditions().Items(0).MinValue(), 500);
  EXPECT_EQ(copy.Conditions().Items(0).Axis(), wght);
}

} // namespace layoutvariations_test
} // namespace
