// Anchors, anchor lists, anchor classes and the per-master anchor layers
// with their interpolation and project record.
#include "fontengine/base/streams.h"
#include "fontengine/layout/anchors.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/anchorinterpolator.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

#include <regex>

namespace qv::fontengine {
namespace {
namespace anchors_test {

using layertest::Tuple;

// Forcing index 3 in an empty list has to create slots 0 to 2 as well, because an anchor's index
// is its component number. Those fillers are NULL anchors: present in the list, but not valid.
TEST(Anchors, ForceDeleteAndCompactKeepIndexesStable) {
  TOTGPOSAnchorList list;
  TOTGPOSAnchor& forced = list.ForceAnchor(3);
  ASSERT_EQ(list.Count(), 4);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(list.Items(i).IsNULL()) << i;
    EXPECT_FALSE(list.ValidAnchor(i)) << i;
    EXPECT_NE(list.FindAnchor(i), nullptr) << i;  // a NULL slot is still found
  }
  EXPECT_FALSE(forced.IsNULL());
  EXPECT_TRUE(forced.SameCoord(0, 0));
  EXPECT_EQ(list.FindAnchor(4), nullptr);
  EXPECT_EQ(list.FindAnchor(-1), nullptr);
  // Compact cuts NULL slots only from the end. The live anchor at 3 holds the three NULL slots
  // before it in place, so the count stays 4.
  list.Compact();
  EXPECT_EQ(list.Count(), 4);
  // A reused slot keeps its coordinates.
  list.Items(3).SetXCoord(7);
  // Deleting makes the slot NULL without shrinking the list, which is why the 7 is still there
  // when the slot is forced again.
  list.DeleteAnchor(3);
  EXPECT_EQ(list.ForceAnchor(3).XCoord(), 7);
  list.DeleteAnchor(3);
  EXPECT_FALSE(list.ContainsExistingAnchors());
  // With all four slots NULL, nothing holds the list open and it shrinks to empty.
  list.Compact();
  EXPECT_EQ(list.Count(), 0);
}

TEST(Anchors, MovesRoundHalvesToEvenAndLockedAnchorsStay) {
  struct Case {
    const char* name;
    int16_t x, y;
    double dx, dy;
    bool locked;
    int16_t wantX, wantY;
  };
  // In the last row 32767 + 1 = 32768, which is 0x8000 and reads as -32768 in signed 16 bits: an
  // overflowing coordinate wraps and is not clamped.
  const Case cases[] = {
      {"halves to even", 0, 0, 0.5, 1.5, false, 0, 2},
      {"negative halves", 0, 0, -0.5, -1.5, false, 0, -2},
      {"locked", 10, 20, 5, 5, true, 10, 20},
      {"low 16 bits", 32767, 0, 1, 0, false, -32768, 0},
  };
  for (const Case& c : cases) {
    TOTGPOSAnchor a;
    a.fXCoord = c.x;
    a.fYCoord = c.y;
    a.Lock(c.locked);
    a.Move(c.dx, c.dy);
    EXPECT_EQ(a.XCoord(), c.wantX) << c.name;
    EXPECT_EQ(a.YCoord(), c.wantY) << c.name;
  }
  TOTGPOSAnchor a;
  a.fXCoord = 10;
  const TCM scale = MakeMatrix(0, 0, 1.25, 1, 0, 0);  // 12.5 -> 12
  a.TransMatrix(scale);
  EXPECT_EQ(a.XCoord(), 12);
  a.Lock(true);
  a.TransMatrix(scale);
  EXPECT_EQ(a.XCoord(), 12);
  // Converting a NaN to an integer is undefined in C++, so the helper has to settle on a value, 0,
  // itself.
  EXPECT_EQ(AnchorCoord(std::nan("")), 0);
}

TEST(Anchors, InternalFlagsAndMatching) {
  TOTGPOSAnchorList list;
  TOTGPOSAnchor& a = list.ForceAnchor(0);
  a.Lock(true);
  a.AutoAttached();
  EXPECT_TRUE(a.AutoAttach());
  list.ClearInternalFlags();
  // The lock and the auto-attach state are gone and afWasInherited is the one flag left. The
  // removal that follows turns this anchor NULL.
  EXPECT_EQ(a.Flags(), TAnchorFlags{afWasInherited});
  EXPECT_FALSE(a.Locked());
  list.RemoveInheritedAnchors();
  EXPECT_TRUE(a.IsNULL());

  // NULL is compared before the point: two NULL anchors match, a NULL one does not match a real
  // one, and two real ones match on equal coordinates.
  TOTGPOSAnchor null, other, same;
  null.SetIsNULL(true);
  other.SetIsNULL(true);
  same.fXCoord = 3;
  TOTGPOSAnchor three;
  three.fXCoord = 3;
  EXPECT_TRUE(null.Matches(other));
  EXPECT_FALSE(null.Matches(three));
  EXPECT_TRUE(same.Matches(three));
  EXPECT_FALSE(TOTGPOSAnchor::IsDefined(nullptr));
  // Assign copies the point, not the flags or references.
  three.Lock(true);
  // A new anchor starts with no references, so this makes the count 1, and Assign must leave it at
  // 1.
  three.Ref();
  three.Assign(null);
  EXPECT_TRUE(three.IsNULL());
  EXPECT_TRUE(three.Locked());
  EXPECT_EQ(three.RefCount(), 1);
}

TEST(Anchors, ClassesNameThemselvesAndTheCursiveClassIsFixed) {
  TAnchorClass a, b;
  // An unnamed class makes its own name of "Anchor_" and eight lowercase hex digits, and two new
  // classes must not share one.
  EXPECT_TRUE(std::regex_match(a.Name(), std::regex("Anchor_[0-9a-f]{8}"))) << a.Name();
  EXPECT_NE(a.Name(), b.Name());
  EXPECT_EQ(a.TypeName(true), "Mark");
  EXPECT_EQ(a.TypeName(false), "Base");
  a.SetName("top (accent)/x");
  // Spaces, parentheses and the slash are dropped, not replaced, which joins the parts into one
  // word.
  a.ForceValidName();
  EXPECT_EQ(a.Name(), "topaccentx");
  TAnchorClassCursive cursive;
  EXPECT_TRUE(cursive.IsCursive());
  // The Id -1 lies outside the positions of a class list, so it cannot clash with a listed class.
  EXPECT_EQ(cursive.Id(), -1);
  EXPECT_EQ(cursive.Name(), "Cursive");
  EXPECT_EQ(cursive.TypeName(true), "Entry");
  EXPECT_EQ(cursive.TypeName(false), "Exit");
}

// A one-axis font with masters at 0 (default), 0.5 and 1.
struct ThreeMasters {
  // The masters get the indexes 0, 1 and 2 in this order, which the tests below rely on. Half is
  // kept while Full is added, so the list must not move its masters.
  ThreeMasters() : Font(layertest::MakeFont(1)) {
    Default = Font->FontMasters().DefaultMaster();
    Half = &Font->FontMasters().AddMaster(Tuple({0.5}));
    Full = &Font->FontMasters().AddMaster(Tuple({1}));
    Layers = std::make_unique<TVarAnchorLayers>(Font->FeatureSet());
  }
  void Set(TFontMaster& aMaster, int16_t x, int16_t y) {
    // The layer and slot 0 are created at the first call for a master; a later call overwrites the
    // same anchor.
    TOTGPOSAnchor& a = Layers->ForceMaster(aMaster, false).Anchors().ForceAnchor(0);
    a.fXCoord = x;
    a.fYCoord = y;
  }
  std::unique_ptr<TFontContainer> Font;
  TFontMaster* Default = nullptr;
  TFontMaster* Half = nullptr;
  TFontMaster* Full = nullptr;
  // Declared after Font and so destroyed before it, while the feature set and masters it refers to
  // still exist.
  std::unique_ptr<TVarAnchorLayers> Layers;
};

TEST(AnchorInterpolation, ThreeMastersGiveTheExactAverageBetweenThem) {
  ThreeMasters f;
  f.Set(*f.Default, 100, 0);
  f.Set(*f.Half, 300, 40);
  f.Set(*f.Full, 200, 100);
  TAnchorLayerInterpolator interpolator(f.Font->VariationAxes(), *f.Layers);
  interpolator.Prepare();
  // One header for each master besides the default. Half needs its own because the straight line
  // from (100, 0) to (200, 100) would give (150, 50) there, not (300, 40).
  ASSERT_EQ(interpolator.AnchorVariationHeaders().Count(), 2);
  // 0.75 lies midway between Half (300, 40) and Full (200, 100), which gives (250, 70). The
  // default master has no influence on this stretch.
  TLayerInterpolated at(Tuple({0.75}));
  auto instance = f.Layers->InstanceNeededEx(at);
  EXPECT_TRUE(instance->OwnsLayer());
  TOTGPOSAnchor* a = nullptr;
  ASSERT_TRUE(instance->Anchors().ValidAnchor(0, a));
  EXPECT_EQ(a->XCoord(), 250);
  EXPECT_EQ(a->YCoord(), 70);
  // At a master with its own anchors the instance borrows that layer.
  auto own = f.Layers->InstanceNeededEx(*f.Half);
  EXPECT_FALSE(own->OwnsLayer());
  EXPECT_EQ(&own->Anchors(), &f.Layers->FindByLayer(*f.Half)->Anchors());
}

TEST(AnchorInterpolation, AMasterOnTheLineAddsNoHeaderAndIgnoredLayersTakeNoPart) {
  ThreeMasters f;
  f.Set(*f.Default, 100, 0);
  f.Set(*f.Half, 150, 50);  // exactly between the others
  f.Set(*f.Full, 200, 100);
  {
    TAnchorLayerInterpolator interpolator(f.Font->VariationAxes(), *f.Layers);
    interpolator.Prepare();
    // The line already gives (150, 50) at 0.5, so Half differs by nothing and only Full keeps a
    // header.
    EXPECT_EQ(interpolator.AnchorVariationHeaders().Count(), 1);
  }
  // Re-interpolating a master replaces its anchors by what the others give.
  f.Set(*f.Half, 999, 999);
  // The 999 values must not feed into their own replacement, so the result comes from Default and
  // Full alone. The layer must not be left ignored afterwards, or it would drop out of later
  // interpolation.
  f.Layers->Reinterpolate(*f.Half);
  EXPECT_TRUE(f.Layers->FindByLayer(*f.Half)->Anchors().Items(0).SameCoord(150, 50));
  EXPECT_FALSE(f.Layers->FindByLayer(*f.Half)->fIgnore);
  // A master without a layer is filled from the instance at its location.
  TFontMaster& quarter = f.Font->FontMasters().AddMaster(Tuple({0.25}));
  // At 0.25, midway between (100, 0) and (150, 50), the new layer gets (125, 25).
  f.Layers->ForceIntersections();
  ASSERT_NE(f.Layers->FindByLayer(quarter), nullptr);
  EXPECT_TRUE(f.Layers->FindByLayer(quarter)->Anchors().Items(0).SameCoord(125, 25));
}

TEST(AnchorLayers, ProjectRecordKeepsCoordinatesAndRefusesWhatDoesNotFit) {
  ThreeMasters f;
  f.Set(*f.Default, -32768, 32767);
  f.Set(*f.Full, 5, -5);
  // Forcing index 2 leaves a NULL anchor at index 1, a gap the record has to carry.
  f.Layers->FindByLayer(*f.Full)->Anchors().ForceAnchor(2).SetYCoord(9);
  TMemoryStream first;
  f.Layers->SaveToProjectStream(first);
  TVarAnchorLayers read(f.Font->FeatureSet());
  first.SetPosition(0);
  read.LoadFromStreamRC14(first);
  // The reader must use exactly the bytes that were written; a field too many or too few shows
  // here.
  EXPECT_EQ(first.Position(), first.Size());
  EXPECT_TRUE(read.SameEx(*f.Layers));
  EXPECT_TRUE(read.Items(0).Anchors().Items(0).SameCoord(-32768, 32767));
  // Half has no layer, so the second layer read is that of Full.
  EXPECT_TRUE(read.Items(1).Anchors().Items(1).IsNULL());
  // Saving again and comparing bytes also catches differences that SameEx might not look at.
  TMemoryStream second;
  read.SaveToProjectStream(second);
  EXPECT_EQ(first.Size(), second.Size());
  EXPECT_TRUE(SameMemoryStreams(first, second));

  struct Case {
    const char* name;
    std::vector<int32_t> ints;  // layer count, master index, anchor count, then nothing
    bool indexError;
  };
  // The font has masters 0 to 2, so 3 is the first index outside. A count is held against the
  // bytes left, while a negative one passes as an empty list.
  const Case cases[] = {
      {"layer count beyond the bytes", {1000000}, false},
      {"anchor count beyond the bytes", {1, 0, 1000000}, false},
      {"negative anchor count reads nothing", {1, 0, -5}, false},
      {"master index outside the masters", {1, 3, 0}, true},
  };
  for (const Case& c : cases) {
    TMemoryStream s;
    for (int32_t v : c.ints)
      WriteInt32(s, v);
    s.SetPosition(0);
    TVarAnchorLayers target(f.Font->FeatureSet());
    if (c.indexError)
      EXPECT_THROW(target.LoadFromStreamRC14(s), EArgumentOutOfRangeException) << c.name;
    else if (std::string(c.name).find("negative") != std::string::npos)
      EXPECT_NO_THROW(target.LoadFromStreamRC14(s)) << c.name;
    else
      EXPECT_THROW(target.LoadFromStreamRC14(s), EReadError) << c.name;
  }
}

TEST(AnchorLayers, ComparisonsOverMasters) {
  ThreeMasters f;
  f.Set(*f.Default, 10, 20);
  f.Set(*f.Full, 10, 30);
  int32_t value = -1;
  // X is 10 in both layers and comes back through value, while Y is 20 in one and 30 in the other.
  EXPECT_TRUE(f.Layers->SameX(0, value));
  EXPECT_EQ(value, 10);
  EXPECT_FALSE(f.Layers->SameY(0, value));
  // Component 1 has no anchors in either layer, which counts as not the same, and value is reset
  // to 0.
  EXPECT_FALSE(f.Layers->SameX(1, value));
  EXPECT_EQ(value, 0);
  EXPECT_EQ(f.Layers->MaxComponents(), 1);
  // A ligature's component 1 against a component glyph's anchors.
  TVarAnchorLayers ligature(f.Font->FeatureSet());
  // The anchors of component 0 land in slot 1 of the ligature, so that slot is the one changed
  // below to break the match.
  ligature.AssignToComponent(*f.Layers, 1);
  EXPECT_TRUE(f.Layers->MatchesComponent(ligature, 1));
  ligature.FindByLayer(*f.Full)->Anchors().Items(1).SetXCoord(11);
  EXPECT_FALSE(f.Layers->MatchesComponent(ligature, 1));
  // Index 2 is Full. Its layer is dropped once marked, and the default master's remains.
  f.Font->FontMasters().Items(2).MarkForDeletion();
  EXPECT_EQ(f.Layers->ContainsMasterMarkedForDeletion(), 1);
  f.Layers->DeleteVarLayers();
  EXPECT_EQ(f.Layers->Count(), 1);
  EXPECT_EQ(f.Layers->ContainsMasterMarkedForDeletion(), 0);
}

} // namespace anchors_test
} // namespace
} // namespace qv::fontengine
