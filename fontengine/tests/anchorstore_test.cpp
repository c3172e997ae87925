// The font anchor store: anchor classes, glyph anchor sets, the choice of a
// mark's anchor class, class replacement, the project, undo and copy
// records, and OpenType Anchor tables read into it.
#include "fontengine/base/streams.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationregions.h"
#include "fontengine/tests/layer_builders.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace anchorstore_test {

using layertest::Tuple;

// A font with the glyphs a (index 0) and b (index 1) and, without axes, a single master. The tests
// work on the feature set the font owns, so each Store is a separate world that can be filled,
// saved and read into another.
struct Store {
  explicit Store(int aAxes = 0) : Font(layertest::MakeFont(aAxes)) {
    A = &Font->AddGlyph("a");
    B = &Font->AddGlyph("b");
    Default = Font->FontMasters().DefaultMaster();
  }
  TGlyphAnchors& Anchors() const { return Font->FeatureSet().GlyphAnchors(); }
  TAnchorClassList& Classes() const { return Font->FeatureSet().AnchorClasses(); }
  // A null master stands for the default one. The class is created at its first use, so class Ids
  // follow the order of the Put calls. The reference is to the stored anchor, which lets a caller
  // lock or change it afterwards.
  TOTGPOSAnchor& Put(TGlyphContainer& aGlyph, std::string_view aClass, bool aMark, int16_t x, int16_t y,
                     int32_t aComponent = 0, TFontMaster* aMaster = nullptr) {
    TOTGPOSAnchor& a = Anchors().ForceAnchor(aGlyph, Classes().ForceClass(aClass), aMaster, aComponent, aMark);
    a.fXCoord = x;
    a.fYCoord = y;
    return a;
  }
  // Owns the glyphs, masters and anchors that the pointers below and the accessors above refer to.
  std::unique_ptr<TFontContainer> Font;
  TGlyphContainer* A = nullptr;
  TGlyphContainer* B = nullptr;
  TFontMaster* Default = nullptr;
};

TEST(AnchorClassList, UniqueNamesLookupsAndMarkClasses) {
  Store s;
  TAnchorClassList& classes = s.Classes();
  classes.CreateClass("Anchor_1");
  classes.CreateClass("Anchor_3");
  // The lowest free number is taken: 2 fills the gap between 1 and 3, and then 4 is next. The new
  // classes are still appended, so an Id follows the position and not the number in the name.
  EXPECT_EQ(classes.CreateUniqueClass().Name(), "Anchor_2");
  EXPECT_EQ(classes.CreateUniqueClass().Name(), "Anchor_4");
  EXPECT_EQ(classes.Items(3).Id(), 3);
  TAnchorClass& top = classes.CreateClass("top");
  // Names are compared with case.
  EXPECT_EQ(classes.FindClass("Top"), nullptr);
  EXPECT_EQ(classes.FindClass("top"), &top);
  // The index -1 gives the cursive class, which is kept apart from the list and not counted in it.
  // Other indexes outside the list give null.
  EXPECT_EQ(classes.FindClassByIndex(-1), &classes.EntryExitClass());
  EXPECT_EQ(classes.FindClassByIndex(99), nullptr);
  classes.CreateClass("bottom");
  classes.CreateClass("cedilla");
  struct Case {
    int64_t codePoint;
    const char* base;
    const char* mark;
  };
  // U+0327 and U+0328 share the Unicode combining class 202, yet only the first gets "cedilla".
  // The combining class alone therefore does not decide; a class with the fitting name must exist
  // as well.
  const Case cases[] = {
      {0x301, "top", "top"},           // above (230)
      {0x323, "bottom", "bottom"},     // below (220)
      {0x327, "cedilla", "cedilla"},   // attached below, cedilla
      {0x328, nullptr, nullptr},       // ogonek: no class of that name
      {0x31B, nullptr, nullptr},       // horn (216): none here
      {'a', nullptr, nullptr},         // not a mark
  };
  for (const Case& c : cases) {
    const TMarkAnchorClasses found = classes.GetMarkAnchorClasses(c.codePoint);
    EXPECT_EQ(found.AnchorClassBase, c.base ? classes.FindClass(c.base) : nullptr) << c.codePoint;
    EXPECT_EQ(found.AnchorClassMark, c.mark ? classes.FindClass(c.mark) : nullptr) << c.codePoint;
  }
  TMemoryStream first;
  classes.SaveToStreamRC14(first);
  // This list stands alone, without a font, so the record must hold all that is needed to rebuild
  // names and Ids. The order is Anchor_1, Anchor_3, Anchor_2, Anchor_4, then "top" at 4.
  TAnchorClassList read;
  first.SetPosition(0);
  read.LoadFromStreamRC14(first);
  ASSERT_EQ(read.Count(), classes.Count());
  EXPECT_EQ(read.Items(4).Name(), "top");
  EXPECT_EQ(read.Items(4).Id(), 4);
}

TEST(GlyphAnchors, BestMarkClassPrefersTheMostImportantName) {
  Store s;
  s.Put(*s.A, "top", false, 250, 700);
  s.Put(*s.A, "top_stacked", false, 250, 900);
  s.Put(*s.A, "bottom", false, 250, 0);
  s.Put(*s.B, "top", true, 50, 480);
  s.Put(*s.B, "top_stacked", true, 50, 600);
  // A class qualifies when the base glyph has its base side and the mark glyph its mark side. That
  // holds for "top" and "top_stacked" but not for "bottom", which b lacks. Of the two, the more
  // important name wins, although "top" was created first.
  EXPECT_EQ(s.Anchors().GetBestMarkAnchorClass(s.A, s.B), s.Classes().FindClass("top_stacked"));
  // 1048576 + 32768 = 1081344.
  EXPECT_EQ(TAnchorClassRefs::Importance("top_stacked"), (1 << 20) + (1 << 15));
  // The first argument is the base. With the glyphs swapped, b has only mark anchors and a only
  // base ones, so nothing fits.
  EXPECT_EQ(s.Anchors().GetBestMarkAnchorClass(s.B, s.A), nullptr);
  EXPECT_EQ(s.Anchors().GetBestMarkAnchorClass(nullptr, s.B), nullptr);
  EXPECT_TRUE(s.Anchors().GlyphHasMarkAnchors(*s.B));
  EXPECT_FALSE(s.Anchors().GlyphHasMarkAnchors(*s.A));
}

TEST(GlyphAnchors, ReplacingAClassKeepsTheFormerSetOfTheOldClass) {
  Store s;
  // The glyph starts with three sets: b as base, a as base and a as mark. Renaming a to b would
  // give two base sets of the same class.
  s.Put(*s.A, "b", false, 1, 1);
  s.Put(*s.A, "a", false, 2, 2);
  s.Put(*s.A, "a", true, 3, 3);
  TAnchorClass& a = *s.Classes().FindClass("a");
  TAnchorClass& b = *s.Classes().FindClass("b");
  s.Anchors().ReplaceAnchorClass(a, b);
  TVarAnchorSetList* sets = nullptr;
  ASSERT_TRUE(s.Anchors().FindByGlyph(*s.A, sets));
  // The former base set of b at (1, 1) has given way to the one that came from a at (2, 2). The
  // mark set had no rival and simply changes its class.
  ASSERT_EQ(sets->Count(), 2);
  TOTGPOSAnchor* kept = s.Anchors().FindAnchor(*s.A, b, nullptr, 0, false);
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->SameCoord(2, 2));
  EXPECT_TRUE(s.Anchors().FindAnchor(*s.A, b, nullptr, 0, true)->SameCoord(3, 3));
}

TEST(GlyphAnchors, DeletingTheOnlyAnchorRemovesSetAndContainer) {
  Store s;
  // Component 2 leaves NULL slots 0 and 1 before the anchor. They must not keep the set alive once
  // the only real anchor is gone.
  s.Put(*s.A, "top", false, 1, 1, 2);
  s.Put(*s.B, "top", false, 5, 5);
  EXPECT_EQ(s.Anchors().Count(), 2);
  TAnchorClass& top = *s.Classes().FindClass("top");
  s.Anchors().DeleteAnchor(*s.A, top, nullptr, 2, false);
  // The removal goes up the whole chain: the emptied list takes its set along, and the last set
  // takes the glyph's container. The container of b is untouched.
  EXPECT_EQ(s.Anchors().ByGlyph(*s.A), nullptr);
  EXPECT_EQ(s.Anchors().Count(), 1);
  EXPECT_TRUE(s.A->States.Contains(gsAnchorChanged));
  // Deleting the class drops the glyph anchors of it.
  s.Font->FeatureSet().DeleteAnchorClass(top);
  EXPECT_EQ(s.Anchors().Count(), 0);
  EXPECT_EQ(s.Classes().Count(), 0);
  // A glyph without a set of the class answers with an empty instance.
  TAnchorClass& other = s.Classes().CreateClass("other");
  // The instance itself is not null, so its anchor list can be asked without a test first.
  auto instance = s.Anchors().InstanceNeededEx(*s.A, &other, false, nullptr);
  EXPECT_EQ(instance->Anchors().Count(), 0);
  EXPECT_EQ(instance->Anchors().FindAnchor(0), nullptr);
}

TEST(GlyphAnchors, InstanceCopyIsScaledWithHalvesToEven) {
  Store s;
  s.Put(*s.A, "top", false, 101, -3);
  // The exit belongs to the cursive class, so no class name is given; the copy must carry it next
  // to the named class.
  s.Anchors().ForceExit(*s.A, nullptr).SetXCoord(7);
  TMemoryStream copy;
  s.Anchors().SaveToUniversalStreamInstance(*s.A, *s.Default, copy);
  Store t;
  copy.SetPosition(0);
  // The record names neither the source glyph nor its font: it was saved from a and is loaded into
  // b of a font that has no classes yet. Halving gives 101 -> 50.5 -> 50 and -3 -> -1.5 -> -2.
  t.Anchors().LoadFromUniversalStreamInstance(*t.B, *t.Default, 0.5, copy);
  EXPECT_EQ(copy.Position(), copy.Size());
  TAnchorClass* top = t.Classes().FindClass("top");
  ASSERT_NE(top, nullptr);
  TOTGPOSAnchor* a = t.Anchors().FindAnchor(*t.B, *top, nullptr, 0, false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->XCoord(), 50);
  EXPECT_EQ(a->YCoord(), -2);
  ASSERT_NE(t.Anchors().FindExit(*t.B, nullptr), nullptr);
  EXPECT_EQ(t.Anchors().FindExit(*t.B, nullptr)->XCoord(), 4);  // 3.5 -> 4

  // All masters: the glyph's sets are replaced by the record's.
  TMemoryStream all;
  // This record takes no scale, so the halved (50, -2) is replaced by the original (101, -3).
  s.Anchors().SaveToUniversalStream(*s.A, all);
  all.SetPosition(0);
  t.Anchors().LoadFromUniversalStream(*t.B, all);
  EXPECT_TRUE(t.Anchors().FindAnchor(*t.B, *top, nullptr, 0, false)->SameCoord(101, -3));
}

// Anchors in two masters of a variable font, with a cursive exit.
void FillTwoMasters(Store& s, TFontMaster& aBold) {
  // Glyph a has a base anchor in both masters. Glyph b has a mark anchor at component 1 in the
  // default master, which leaves a NULL slot 0, and an exit in the bold master only. Records made
  // from this hold gaps, uneven layers and the cursive class together.
  s.Put(*s.A, "top", false, 250, 700);
  s.Put(*s.A, "top", false, 300, 750, 0, &aBold);
  s.Put(*s.B, "top", true, 50, 480, 1);
  s.Anchors().ForceExit(*s.B, &aBold).SetYCoord(-40);
}

TEST(GlyphAnchors, ProjectBlockSectionsReadBackByteIdentical) {
  Store s(1);
  TFontMaster& bold = s.Font->FontMasters().AddMaster(Tuple({1}));
  FillTwoMasters(s, bold);
  TMemoryStream first;
  s.Font->FeatureSet().SaveToProjectStreamEx(first);
  Store t(1);
  // The record refers to glyphs and masters by index, so the receiving font needs the same number
  // of both before it reads.
  t.Font->FontMasters().AddMaster(Tuple({1}));
  first.SetPosition(0);
  t.Font->FeatureSet().LoadFromProjectStreamEx(first);
  // Only "top" is counted; the cursive class is not part of the list.
  EXPECT_EQ(t.Classes().Count(), 1);
  EXPECT_EQ(t.Anchors().Count(), 2);
  TMemoryStream second;
  t.Font->FeatureSet().SaveToProjectStreamEx(second);
  EXPECT_TRUE(SameMemoryStreams(first, second));
  EXPECT_FALSE(t.Font->FeatureSet().IsEmpty());
}

TEST(GlyphAnchors, RecordsWithIndexesOutsideTheirListsOrCountsBeyondTheBytesAreRefused) {
  struct Case {
    const char* name;
    std::vector<int32_t> ints;  // the glyph anchors record; bytes marked -999 are one-byte sides
    bool indexError;
  };
  // container count, glyph index, set count, class Id, side (byte), layer count ...
  const Case cases[] = {
      {"container count beyond the bytes", {500000000}, false},
      {"glyph index outside the glyphs", {1, 7, 0}, true},
      {"set count beyond the bytes", {1, 0, 100000}, false},
      {"class Id outside the classes", {1, 0, 1, 5, -999, 0}, true},
      {"master index outside the masters", {1, 0, 1, -1, -999, 1, 4, 0}, true},
      {"anchor count beyond the bytes", {1, 0, 1, -1, -999, 1, 0, 70000}, false},
  };
  for (const Case& c : cases) {
    // A new store for each row, so that whatever a refused record left behind cannot affect the
    // next.
    Store s;
    TMemoryStream bytes;
    for (int32_t v : c.ints) {
      // The side takes a single byte. Written as four, it would shift the fields after it and the
      // row would fail for another reason.
      if (v == -999)
        WriteByte(bytes, 1);
      else
        WriteInt32(bytes, v);
    }
    bytes.SetPosition(0);
    if (c.indexError)
      EXPECT_THROW(s.Anchors().LoadFromStreamRC14(bytes), EArgumentOutOfRangeException) << c.name;
    else
      EXPECT_THROW(s.Anchors().LoadFromStreamRC14(bytes), EReadError) << c.name;
  }
}

TEST(GlyphAnchors, UndoRecordsCarryDeletedGlyphsAndMasters) {
  Store s(1);
  TFontMaster& bold = s.Font->FontMasters().AddMaster(Tuple({1}));
  FillTwoMasters(s, bold);
  // Marking leaves the glyph and the master in the font. The records can therefore still refer to
  // them, both while saving and when they are loaded back.
  s.B->MarkForDeletion();
  bold.MarkForDeletion();
  TMemoryStream glyphs, masters;
  s.Anchors().SaveToUndoStream(glyphs);
  s.Anchors().SaveToUndoStreamMasters(masters);
  EXPECT_EQ(glyphs.Position(), glyphs.Size());
  glyphs.SetPosition(0);
  // The record begins with its count of glyph containers, and a is not marked.
  EXPECT_EQ(ReadInt32(glyphs), 1);   // b only
  masters.SetPosition(0);
  EXPECT_EQ(ReadInt32(masters), 2);  // a's top and b's exit have the bold master
  // These two calls delete from the store only; the font keeps b and the bold master, so the
  // indexes in the records still resolve.
  s.Anchors().DeleteMarkedGlyphs();
  EXPECT_EQ(s.Anchors().ByGlyph(*s.B), nullptr);
  s.Anchors().DeleteMaster(bold);
  EXPECT_EQ(s.Anchors().FindAnchor(*s.A, *s.Classes().FindClass("top"), &bold, 0, false), nullptr);
  glyphs.SetPosition(0);
  // The glyph record brings back the container of b, and the master record then restores the bold
  // layers, including that of a, which the first record does not hold.
  s.Anchors().LoadFromUndoStream(glyphs);
  masters.SetPosition(0);
  s.Anchors().LoadFromUndoStreamMasters(masters);
  EXPECT_TRUE(s.Anchors().FindAnchor(*s.A, *s.Classes().FindClass("top"), &bold, 0, false)->SameCoord(300, 750));
  EXPECT_EQ(s.Anchors().FindExit(*s.B, &bold)->YCoord(), -40);
}

TEST(GlyphAnchors, CopiesBetweenModelsGoByGlyphIndexAndClassName) {
  Store source;
  source.Put(*source.A, "top", false, 100, 200);
  source.Put(*source.B, "ogonek", true, 7, 8);
  source.Anchors().ForceEntry(*source.B, nullptr).SetYCoord(-5);
  // This glyph has index 2 and a name that neither of the other stores knows, so it tests the
  // lookup by name and then the lookup by index.
  TGlyphContainer& extra = source.Font->AddGlyph("extra");
  source.Put(extra, "top", false, 1, 1);

  // A master imported into a variable font: by glyph name; a glyph the
  // destination lacks is passed over; the destination's own sets get an
  // empty layer of the master.
  Store target(1);
  TFontMaster& bold = target.Font->FontMasters().AddMaster(Tuple({1}));
  target.Put(*target.A, "bottom", false, 300, 0);
  target.Anchors().ImportMaster(bold, source.Anchors(), *source.Default);
  TAnchorClass* top = target.Classes().FindClass("top");
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(target.Anchors().FindAnchor(*target.A, *top, &bold, 0, false)->SameCoord(100, 200));
  // The import fills the bold layer alone. The new "top" set gets nothing in the default master.
  EXPECT_EQ(target.Anchors().FindAnchor(*target.A, *top, nullptr, 0, false), nullptr);
  EXPECT_EQ(target.Anchors().FindEntry(*target.B, &bold)->YCoord(), -5);
  TOTGPOSAnchorList* bottomBold =
      target.Anchors().FindAnchorList(*target.A, *target.Classes().FindClass("bottom"), &bold, false);
  ASSERT_NE(bottomBold, nullptr);
  // The layer exists but is empty: the source has no "bottom" anchors to put into it.
  EXPECT_EQ(bottomBold->Count(), 0);

  // Assign: glyphs by index; an index this font does not have is the index error.
  Store copy;
  copy.Put(*copy.A, "bottom", false, 1, 1);
  TGlyphAnchors& anchors = copy.Anchors();
  EXPECT_THROW(anchors.Assign(source.Anchors()), EArgumentOutOfRangeException);
  // Index 2 now exists. Its name is "third" and not "extra", which does not matter as Assign goes
  // by index.
  copy.Font->AddGlyph("third");
  anchors.Assign(source.Anchors());
  EXPECT_EQ(anchors.Count(), 3);
  // The class "bottom" is still in this font's list, or the lookup would give null; only its
  // anchor has been replaced.
  EXPECT_EQ(anchors.FindAnchor(*copy.A, *copy.Classes().FindClass("bottom"), nullptr, 0, false), nullptr);
  EXPECT_TRUE(anchors.FindAnchor(*copy.B, *copy.Classes().FindClass("ogonek"), nullptr, 0, true)->SameCoord(7, 8));
  // The copied set must point to this font's own cursive class, not to that of the source, which
  // belongs to another font.
  EXPECT_EQ(&anchors.FindAnchorSetEntry(*copy.B)->AnchorClass(), &copy.Classes().EntryExitClass());
}

TEST(GlyphAnchors, SelectionSortingAndFallbackClasses) {
  Store s;
  // Glyph b is filled before a, so its container comes first until the sort. Class "top" gets Id 0
  // and "bottom" Id 1.
  s.Put(*s.B, "top", false, 100, 700);
  s.Put(*s.B, "bottom", false, 100, 0);
  s.Put(*s.B, "bottom", true, 90, 10);
  s.Put(*s.A, "top", false, 5, 5);
  // Containers by glyph index, sets by class Id.
  s.Anchors().SortEx();
  EXPECT_EQ(&s.Anchors().Items(0).Glyph(), s.A);
  TVarAnchorSetList* sets = nullptr;
  ASSERT_TRUE(s.Anchors().FindByGlyph(*s.B, sets));
  EXPECT_EQ(sets->Items(0).AnchorClass().Name(), "top");
  EXPECT_EQ(sets->Items(0).AnchorClassTypeName(), "Base");
  // Both sides of "bottom" share an Id, and the base side stands before the mark side.
  EXPECT_EQ(sets->Items(2).AnchorClassTypeName(), "Mark");
  // The first base class with a mark side too; else the last base class.
  const TMarkAnchorClasses fallback = s.Anchors().GetMarkAnchorClassesFallback(*s.B);
  // "top" comes first but has no mark side on this glyph, so it is passed over for "bottom", which
  // has both.
  EXPECT_EQ(fallback.AnchorClassBase, s.Classes().FindClass("bottom"));
  EXPECT_EQ(fallback.AnchorClassMark, s.Classes().FindClass("bottom"));
  const TMarkAnchorClasses onlyBase = s.Anchors().GetMarkAnchorClassesFallback(*s.A);
  EXPECT_EQ(onlyBase.AnchorClassBase, s.Classes().FindClass("top"));
  EXPECT_EQ(onlyBase.AnchorClassMark, nullptr);
  // Anchors in a rectangle, edges included, go into the selection.
  TAnchorSelection selection;
  // The two "bottom" anchors lie exactly on corners, at (100, 0) and (90, 10), while "top" at
  // (100, 700) is well outside.
  EXPECT_TRUE(s.Anchors().AnchorsInRectangle(*s.B, *s.Default, TDoubleRect{90, 0, 100, 10}, &selection));
  EXPECT_EQ(selection.Count(), 2);
  // With a null selection the call only answers whether there is an anchor in the rectangle.
  EXPECT_FALSE(s.Anchors().AnchorsInRectangle(*s.B, *s.Default, TDoubleRect{200, 0, 300, 10}, nullptr));
  for (const TAnchorSelectionItem& item : selection)
    s.B->AnchorSelection().AddSelection(item.AnchorClassIndex, item.Mark, item.ComponentIndex);
  // The mark anchor goes while it is still selected, leaving an entry that refers to nothing.
  // ValidateSelection drops that entry and keeps the one for the base side.
  s.Anchors().DeleteAnchor(*s.B, *s.Classes().FindClass("bottom"), nullptr, 0, true);
  s.Anchors().ValidateSelection(*s.B, *s.Default);
  ASSERT_EQ(s.B->AnchorSelection().Count(), 1);
  EXPECT_FALSE(s.B->AnchorSelection().Items(0).Mark);
}

// Transforming a master's outline carries that master's anchors along,
// except locked ones; other masters' anchors stay.
TEST(GlyphAnchors, OutlineTransformsMoveTheAnchorsOfTheirMaster) {
  Store s(1);
  TFontMaster& bold = s.Font->FontMasters().AddMaster(Tuple({1}));
  TGlyphLayerMaster& layer = layertest::AddSquareLayer(*s.A, *s.Default, 100, 500);
  // The bold master has an outline of its own, so its anchor could be moved by mistake too.
  layertest::AddSquareLayer(*s.A, bold, 100, 500);
  s.Put(*s.A, "top", false, 50, 700);
  s.Put(*s.A, "top", false, 60, 800, 0, &bold);
  TOTGPOSAnchor& locked = s.Put(*s.A, "bottom", false, 50, 0);
  locked.Lock(true);
  // A plain shift by (10, -5) with scale 1, so (50, 700) becomes (60, 695). The bold anchor at
  // (60, 800) and the locked one at (50, 0) keep their places.
  layer.Outline().TransMatrix(MakeMatrix(10, -5, 1, 1, 0, 0));
  TAnchorClass& top = *s.Classes().FindClass("top");
  EXPECT_TRUE(s.Anchors().FindAnchor(*s.A, top, nullptr, 0, false)->SameCoord(60, 695));
  EXPECT_TRUE(s.Anchors().FindAnchor(*s.A, top, &bold, 0, false)->SameCoord(60, 800));
  EXPECT_TRUE(locked.SameCoord(50, 0));
}

// The store never outlives what it points at: deleted glyphs and masters
// take their anchors with them (the sanitizer build would see a freed glyph
// or master read here).
TEST(GlyphAnchors, DeletedGlyphsAndMastersTakeTheirAnchors) {
  Store s(1);
  TFontMaster& bold = s.Font->FontMasters().AddMaster(Tuple({1}));
  FillTwoMasters(s, bold);
  // The marked glyph is gone from the font once the update ends, and its anchor container must
  // have gone with it.
  s.Font->BeginUpdate();
  s.B->MarkForDeletion();
  s.Font->EndUpdate();
  ASSERT_EQ(s.Font->Count(), 1);
  ASSERT_EQ(s.Anchors().Count(), 1);
  EXPECT_EQ(&s.Anchors().Items(0).Glyph(), s.A);
  TFontMasterReferenceList masters;
  s.Anchors().CollectMasters(*s.A, masters);
  // Glyph a has anchors in the default and the bold master, so both are collected.
  EXPECT_EQ(masters.Count(), 2);
  s.Font->DeleteMaster(bold.ItemIndex());
  // The list still refers to the deleted master, so it is emptied before it is filled again.
  masters.Clear();
  s.Anchors().CollectMasters(*s.A, masters);
  ASSERT_EQ(masters.Count(), 1);
  EXPECT_EQ(masters[0], s.Default);
  TMemoryStream project;
  // Saving walks the whole store, so any pointer left to the deleted glyph or master would be
  // followed here.
  s.Font->FeatureSet().SaveToProjectStreamEx(project);
  // Although 3 is more than the one glyph left, setting the count must leave no anchors behind.
  s.Font->SetGlyphCount(3);
  EXPECT_EQ(s.Anchors().Count(), 0);
}

// Mutated and cut project, undo and copy records: every failure is one of
// the engine's exceptions, and nothing reads outside the bytes (the
// sanitizer build runs this too).
TEST(GlyphAnchors, MutatedRecordsFailCleanly) {
  Store s(1);
  TFontMaster& bold = s.Font->FontMasters().AddMaster(Tuple({1}));
  FillTwoMasters(s, bold);
  // The undo record of masters holds only layers of marked masters, so without this it would have
  // next to nothing to damage.
  bold.MarkForDeletion();
  struct Record {
    const char* name;
    std::function<void(Store&, TStream&)> save, load;
  };
  const Record records[] = {
      {"project block", [](Store& a, TStream& o) { a.Font->FeatureSet().SaveToProjectStreamEx(o); },
       [](Store& a, TStream& i) { a.Font->FeatureSet().LoadFromProjectStreamEx(i); }},
      {"undo masters", [](Store& a, TStream& o) { a.Anchors().SaveToUndoStreamMasters(o); },
       [](Store& a, TStream& i) { a.Anchors().LoadFromUndoStreamMasters(i); }},
      {"copy, all masters", [](Store& a, TStream& o) { a.Anchors().SaveToUniversalStream(*a.B, o); },
       [](Store& a, TStream& i) { a.Anchors().LoadFromUniversalStream(*a.A, i); }},
      {"copy, one instance",
       [](Store& a, TStream& o) { a.Anchors().SaveToUniversalStreamInstance(*a.A, *a.Default, o); },
       [](Store& a, TStream& i) { a.Anchors().LoadFromUniversalStreamInstance(*a.A, *a.Default, 0.5, i); }},
  };
  // The fixed seed gives the same damage on each run, so a failure can be repeated.
  std::mt19937 rng(61);
  for (const Record& r : records) {
    TMemoryStream original;
    r.save(s, original);
    std::vector<uint8_t> bytes(size_t(original.Size()));
    original.SetPosition(0);
    original.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    int32_t failures = 0;
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> mutated = bytes;
      // Every fourth round cuts the record at a random length, from nothing up to the full size.
      // The others overwrite one to four bytes, about a third of them with 0xFF, which easily
      // turns a count or an index negative or very large.
      if (round % 4 == 0) {
        mutated.resize(rng() % (mutated.size() + 1));
      } else {
        for (int n = 1 + int(rng() % 4); n > 0 && !mutated.empty(); --n)
          mutated[rng() % mutated.size()] = uint8_t(rng() % 3 == 0 ? 0xFF : rng());
      }
      // Built like the saved store, with two glyphs and two masters, so that a failure comes from
      // the damage and not from an index that never fitted.
      Store t(1);
      t.Font->FontMasters().AddMaster(Tuple({1}));
      TMemoryStream in;
      if (!mutated.empty())
        in.WriteBuffer(mutated.data(), int64_t(mutated.size()));
      in.SetPosition(0);
      try {
        r.load(t, in);
      } catch (const Exception&) {
        ++failures;
      }
    }
    // Some damage only alters a coordinate and still reads well, so not every round has to fail.
    // No failure at all would mean that the damage did not reach the checks.
    EXPECT_GT(failures, 0) << r.name;
  }
}

// --- OpenType Anchor tables --------------------------------------------------------------------------

std::vector<uint8_t> BE(std::initializer_list<int32_t> aWords) {
  // OpenType data is big-endian. Each word gives the low 16 bits with the high byte first, so -30
  // becomes FF E2.
  std::vector<uint8_t> out;
  for (int32_t w : aWords) {
    out.push_back(uint8_t((w >> 8) & 0xFF));
    out.push_back(uint8_t(w & 0xFF));
  }
  return out;
}

void Fill(TMemoryStream& aStream, const std::vector<uint8_t>& aBytes) {
  aStream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  // Writing leaves the position at the end, so it goes back to the start for the reader.
  aStream.SetPosition(0);
}

TEST(AnchorTables, FormatsOneToThreeInAFontWithoutVariations) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int16_t x, y;
  };
  // In format 3 the two device offsets follow the coordinates. The header is five words long, so a
  // device at offset 10 starts right behind it.
  const Case cases[] = {
      {"format 1", BE({1, 120, -30}), 120, -30},
      {"format 2 keeps x and y, the point is unused", BE({2, 5, 6, 3}), 5, 6},
      {"format 3 without variations ignores its devices", BE({3, -7, 8, 10, 0, 0, 0, 0x8000}), -7, 8},
      {"an unknown format keeps its first six bytes", BE({9, 11, 12}), 11, 12},
  };
  for (const Case& c : cases) {
    Store s;
    TMemoryStream table;
    Fill(table, c.bytes);
    TAnchorClass& top = s.Classes().ForceClass("top");
    // The component is 2, so slots 0 and 1 are filled with NULL anchors, and the reference
    // returned is the anchor in the store itself.
    TOTGPOSAnchor& read = s.Anchors().ReadAnchorTable(table, *s.A, top, 2, false);
    EXPECT_TRUE(read.SameCoord(c.x, c.y)) << c.name;
    EXPECT_EQ(s.Anchors().FindAnchor(*s.A, top, nullptr, 2, false), &read) << c.name;
    EXPECT_TRUE(s.Anchors().FindAnchorList(*s.A, top, nullptr, false)->Items(0).IsNULL()) << c.name;
  }
  Store s;
  TMemoryStream cut;
  // Four bytes hold the format and x but no y.
  Fill(cut, BE({1, 120}));
  EXPECT_THROW(s.Anchors().ReadAnchorTable(cut, *s.A, s.Classes().ForceClass("top"), 0, true), EReadError);
}

// A one-axis store: region 0 is (0, 1, 1); outer 0 rows: inner 0 = +40, inner 1 = -10.
void AddStore(TFontContainer& aFont) {
  // The region rises from 0 to its peak at 1. Row 0 therefore adds 40 at the end of the axis and
  // 20 half way.
  TItemVariationStore& store = aFont.ItemVariationStore();
  store.VariationRegionList().Add(std::make_unique<TVariationRegion>(Tuple({0}), Tuple({1}), Tuple({1}),
                                                                      &aFont.VariationAxes()));
  auto data = std::make_unique<TItemVariationDataSubtable>();
  // A row holds one delta for each region index, so one value per row is complete here.
  data->RegionIndexes.Add(0);
  data->AddDeltaSet().Add(40);
  data->AddDeltaSet().Add(-10);
  store.ItemVariationDataSubtables().Add(std::move(data));
}

TEST(AnchorTables, FormatThreeInAVariableFontMakesMastersAtTheRegionTuples) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool varies;
    int16_t boldX, boldY;
  };
  // Each VariationIndex table is three words: outer index, inner index and 0x8000. With both
  // present, the second starts at 10 + 6 = 16. The bold values are 100 + 40 = 140 and 200 - 10 =
  // 190. An offset of 0 means no device, and x then stays 100.
  const Case cases[] = {
      // x device at 10: VariationIndex (0, 0); y device at 16: VariationIndex (0, 1).
      {"both coordinates vary", BE({3, 100, 200, 10, 16, 0, 0, 0x8000, 0, 1, 0x8000}), true, 140, 190},
      {"only y varies", BE({3, 100, 200, 0, 10, 0, 1, 0x8000}), true, 100, 190},
      {"a hinting device table does not vary", BE({3, 100, 200, 10, 0, 0, 0, 3}), false, 0, 0},
  };
  for (const Case& c : cases) {
    Store s(1);
    // The deltas must be in the font before the anchor is read, since reading looks them up and
    // creates the masters.
    AddStore(*s.Font);
    TMemoryStream table;
    Fill(table, c.bytes);
    TAnchorClass& top = s.Classes().ForceClass("top");
    TOTGPOSAnchor& read = s.Anchors().ReadAnchorTable(table, *s.A, top, 0, false);
    EXPECT_TRUE(read.SameCoord(100, 200)) << c.name;
    TFontMaster* bold = nullptr;
    // The font starts with the default master only. One at the region's peak appears just when a
    // coordinate varies; a hinting device must not add any.
    EXPECT_EQ(s.Font->FontMasters().FindByTuple(Tuple({1}), bold), c.varies) << c.name;
    TVarAnchorSet* set = s.Anchors().FindAnchorSet(*s.A, top, false);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->AnchorsLayers().Count(), c.varies ? 2 : 1) << c.name;
    if (!c.varies || !bold)
      continue;
    TOTGPOSAnchor* varied = s.Anchors().FindAnchor(*s.A, top, bold, 0, false);
    ASSERT_NE(varied, nullptr) << c.name;
    EXPECT_TRUE(varied->SameCoord(c.boldX, c.boldY)) << c.name << " " << varied->XCoord() << "," << varied->YCoord();
    // Half way the instance lies in between.
    TLayerInterpolated half(Tuple({0.5}));
    auto instance = s.Anchors().InstanceNeededEx(*s.A, &top, false, &half);
    // For the first row this is (120, 195), and for the second (100, 195). The sums are even, so
    // the integer division loses nothing.
    EXPECT_TRUE(instance->Anchors().Items(0).SameCoord((100 + c.boldX) / 2, (200 + c.boldY) / 2)) << c.name;
  }
  // A device offset past the table's bytes is refused.
  Store s(1);
  AddStore(*s.Font);
  TMemoryStream table;
  // The table has ten bytes, and the x device is said to start at 400.
  Fill(table, BE({3, 100, 200, 400, 0}));
  EXPECT_THROW(s.Anchors().ReadAnchorTable(table, *s.A, s.Classes().ForceClass("top"), 0, false), EReadError);
}

TEST(AnchorTables, CaretValuesBecomeCaretAnchors) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool caret;
    int16_t x, boldX;
  };
  // A caret value has one coordinate, so the header of format 3 is three words and the device
  // starts at 6. With the +40 of row 0, the bold caret is at 390.
  const Case cases[] = {
      {"format 1", BE({1, 350}), true, 350, 350},
      {"format 2 is a contour point: no caret", BE({2, 7}), false, 0, 0},
      {"format 3 with a VariationIndex table", BE({3, 350, 6, 0, 0, 0x8000}), true, 350, 390},
      {"format 3 with a hinting device table", BE({3, 350, 6, 0, 0, 1}), true, 350, 350},
  };
  for (const Case& c : cases) {
    Store s(1);
    AddStore(*s.Font);
    TMemoryStream table;
    Fill(table, c.bytes);
    TOTGPOSAnchor* caret = s.Anchors().ReadCaretValue(table, *s.A, 1);
    EXPECT_EQ(caret != nullptr, c.caret) << c.name;
    if (!caret)
      continue;
    // No class was made before reading, so the reader has created this one. The caret is kept on
    // its base side, under the component asked for.
    TAnchorClass* caretClass = s.Classes().FindClass("caret");
    ASSERT_NE(caretClass, nullptr);
    EXPECT_EQ(s.Anchors().FindAnchor(*s.A, *caretClass, nullptr, 1, false), caret) << c.name;
    EXPECT_EQ(caret->XCoord(), c.x) << c.name;
    TFontMaster* bold = nullptr;
    const bool varies = s.Font->FontMasters().FindByTuple(Tuple({1}), bold);
    // A second master is expected only where the bold value differs from the default one.
    EXPECT_EQ(varies, c.boldX != c.x) << c.name;
    if (varies) {
      EXPECT_EQ(s.Anchors().FindAnchor(*s.A, *caretClass, bold, 1, false)->XCoord(), c.boldX) << c.name;
    }
  }
}

// --- The universal instance record of a glyph ---------------------------------------------------

TEST(GlyphAnchors, UniversalInstanceRecordCarriesAnchorsIntoAnotherFont) {
  Store s;
  layertest::AddSquareLayer(*s.A, *s.Default, 200, 500);
  s.Put(*s.A, "top", false, 101, 603);
  TMemoryStream record;
  s.A->SaveInstanceToUniversalStream(record, *s.Default);
  record.SetPosition(0);
  // The record opens with two offsets of four bytes each. The first points right behind them, to
  // 8, and the second to the anchors, which must lie inside the record and after the first part.
  EXPECT_EQ(ReadInt32(record), 8);
  const int32_t anchorsOffset = ReadInt32(record);
  EXPECT_GT(anchorsOffset, 8);
  EXPECT_LT(anchorsOffset, record.Size());

  Store t;
  record.SetPosition(0);
  // All values are halved: x 101 -> 50.5 -> 50, y 603 -> 301.5 -> 302, both going to the even
  // neighbour, and the advance width 500 -> 250.
  t.A->LoadInstanceFromUniversalStream(record, *t.Default, false, 0.5, {gpOutline, gpMetrics, gpAnchors}, {mpLSB, mpAW});
  TAnchorClass* top = t.Classes().FindClass("top");
  ASSERT_NE(top, nullptr);
  TOTGPOSAnchor* a = t.Anchors().FindAnchor(*t.A, *top, nullptr, 0, false);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->SameCoord(50, 302)) << a->XCoord() << "," << a->YCoord();
  ASSERT_NE(t.A->Layers().FindByMaster(*t.Default), nullptr);
  EXPECT_EQ(t.A->Layers().FindByMaster(*t.Default)->Metrics().IntValueAW(), 250);
  // Without gpAnchors the anchors stay where they were.
  Store u;
  // The earlier load moved the position, so the same record is rewound for the second reader.
  record.SetPosition(0);
  u.A->LoadInstanceFromUniversalStream(record, *u.Default, false, 0.5, {gpOutline, gpMetrics}, {});
  EXPECT_EQ(u.Anchors().Count(), 0);
}

} // namespace anchorstore_test
} // namespace
} // namespace qv::fontengine
