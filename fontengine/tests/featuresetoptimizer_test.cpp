// The layout model optimiser: the editable import of real fonts prepares
// their models without changing how they shape, and fixtures built in the
// test show each step's rules (temporary tags, empty and duplicate
// features, anchor classes merged by the tenth rule and named after their
// marks, unreferenced items and the GDEF lists that point at them).
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/anchors.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetoptimizer.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/tests/layer_builders.h"
#include "fontengine/tests/shaping_compare.h"
#include "fontengine/tests/written_gpos.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace featuresetoptimizer_test {

struct TRealFont {
  const char* Package;
  const char* Path;
  const char* Sample;
};

const TRealFont kRealFonts[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Tr\xC3\xA9s fi AVAV e\xCC\x81\xCC\xA3 ff"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf",
     "\xD8\xA8\xD8\xB3\xD9\x85 \xD9\x84\xD8\xA7 \xD8\xA8\xD9\x90\xD8\xB3\xD9\x92\xD9\x85\xD9\x90"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf",
     "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7 \xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\x82\xE0\xA4\xA6\xE0\xA5\x80"},
    {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", "AVAT Toffee 1/2 \xC3\xA9"},
    {"fonts-sil-alkalami", "usr/share/fonts/truetype/alkalami/Alkalami-Regular.ttf",
     "\xD8\xA8\xD8\xB3\xD9\x85 \xD9\x83\xD8\xAA\xD8\xA8"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNastaliqUrdu-Regular.ttf",
     "\xD8\xA7\xD8\xB1\xD8\xAF\xD9\x88 \xDA\xA9\xD8\xAA\xD8\xA7\xD8\xA8"},
    {"fonts-allerta", "usr/share/fonts/opentype/allerta/allerta_medium.otf", "AVATAR Toffee WAVE"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf",
     "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 "
     "\xE0\xB8\x97\xE0\xB8\xB5\xE0\xB9\x88\xE0\xB8\x99\xE0\xB8\xB5\xE0\xB9\x88"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansLao-Regular.ttf",
     "\xE0\xBA\x9E\xE0\xBA\xB2\xE0\xBA\xAA\xE0\xBA\xB2\xE0\xBA\xA5\xE0\xBA\xB2\xE0\xBA\xA7 "
     "\xE0\xBA\x82\xE0\xBB\x8D\xE0\xBB\x89"},
};

std::unique_ptr<TFontContainer> ImportEditable(const std::filesystem::path& aFile) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(aFile.string());
  return font;
}

std::vector<std::string> AnchorClassNames(const TOpenTypeFeatureSet& aModel) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < aModel.AnchorClasses().Count(); ++i)
    names.push_back(aModel.AnchorClasses().Items(i).Name());
  return names;
}

bool HasAnchorClass(const TOpenTypeFeatureSet& aModel, const std::string& aName) {
  return aModel.AnchorClasses().FindClass(aName) != nullptr;
}

// Every real font: the prepared model shapes the sample as the model read
// for display does, glyph for glyph and point for point.
TEST(FeatureSetOptimizerRealFonts, EditableImportPreparesTheModelAndShapesAsRead) {
  for (const TRealFont& f : kRealFonts) {
    SCOPED_TRACE(f.Path);
    QV_CORPUS_FILE(file, f.Package, f.Path);
    auto read = shapingtest::ImportReadOnly(file);
    auto edit = ImportEditable(file);
    const TOpenTypeFeatureSet& model = edit->FeatureSet();
    EXPECT_LE(model.AnchorClasses().Count(), read->FeatureSet().AnchorClasses().Count());
    for (int32_t i = 0; i < model.Features().Count(); ++i)
      EXPECT_FALSE(IsTemporaryTag(model.Features().Items(i).Tag().Signature));
    // Nothing the lookups use was freed: every class they name is listed.
    std::set<const TGlyphClass*> listed;
    for (int32_t i = 0; i < model.GlyphClasses().Count(); ++i)
      listed.insert(&model.GlyphClasses().Items(i));
    for (const TGlyphClassReferenceList* gdef : {&model.AttachClasses(), &model.FilterClasses()})
      for (int32_t i = 0; i < gdef->Count(); ++i)
        EXPECT_TRUE(&gdef->Items(i) == &model.GlyphClasses().Class0() || listed.count(&gdef->Items(i)));
    EXPECT_EQ(shapingtest::ShapeOurs(*edit, f.Sample).Glyphs, shapingtest::ShapeOurs(*read, f.Sample).Glyphs);
  }
}

// Every real font: the prepared model's GPOS, written, positions the sample
// and stacks of Latin marks on a copy of the font as the font does (merged
// anchor classes attach the marks where the font's own did).
TEST(FeatureSetOptimizerRealFonts, PreparedModelWrittenPositionsAsTheFont) {
  const char* marks = "x\xCC\xA3\xCC\xA4 n\xCC\x83\xCC\x81 c\xCC\xA7\xCC\x81 g\xCC\xA7 a\xCC\xA8 "
                      "o\xCC\x9B\xCC\x89 q\xCC\x82\xCC\x81 u\xCC\x88\xCC\x8C e\xCC\x86\xCC\xA7 "
                      "A\xCC\x8A\xCC\x81 i\xCC\xB5 O\xCC\xB8";
  for (const TRealFont& f : kRealFonts) {
    SCOPED_TRACE(f.Path);
    QV_CORPUS_FILE(file, f.Package, f.Path);
    auto edit = ImportEditable(file);
    // A font that kerns through 'kern' alone has its marks placed by
    // hb-shape's fallback, which any GPOS turns off.
    const bool kernOnly = std::string(f.Package) == "fonts-allerta";
    shapingtest::ExpectWrittenGposShapesAsOriginal(*edit, file,
                                                   kernOnly ? std::vector<std::string>{f.Sample}
                                                            : std::vector<std::string>{f.Sample, marks});
  }
}

// DejaVu Sans reads twenty anchor classes from its mark lookups; the ones
// that attach the same marks at the same places become one, named after
// the combining acute and the dot below.
TEST(FeatureSetOptimizerRealFonts, DejaVuAnchorClassesMergeAndTakeTheirMarksNames) {
  QV_CORPUS_FILE(file, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  auto read = shapingtest::ImportReadOnly(file);
  auto edit = ImportEditable(file);
  EXPECT_LT(edit->FeatureSet().AnchorClasses().Count(), read->FeatureSet().AnchorClasses().Count());
  EXPECT_FALSE(HasAnchorClass(read->FeatureSet(), "top"));
  for (const char* name : {"top", "bottom", "cedilla", "ogonek", "top-arab", "bottom-arab", "top-hebr"})
    EXPECT_TRUE(HasAnchorClass(edit->FeatureSet(), name)) << name;
}

// A font built with fontTools: temporary feature and language tags go after
// loading, look-alikes stay; two mark lookups that attach the combining acute
// alike end with one anchor class, "top".
TEST(FeatureSetOptimizerFixture, TemporaryTagsGoAndAlikeAnchorClassesMerge) {
  qv::testing::TempRoot root;
  const std::filesystem::path font = root.Path() / "optimizer.ttf";
  int code = -1;
  const std::string out = qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/make_context_font.py", font.string(), "0",
       "languagesystem DFLT dflt; languagesystem latn dflt; languagesystem latn Z001; languagesystem latn z001;"
       "feature z123 { sub a by a.alt; } z123; feature zz07 { sub b by b.alt; } zz07;"
       "feature zA12 { sub c by c.alt; } zA12; feature z12a { sub d by d.alt; } z12a;"
       "feature liga { sub a b by c; } liga;"
       "markClass acutecomb <anchor 0 700> @TOP;"
       "feature mark { lookup M1 { pos base a <anchor 250 700> mark @TOP; } M1; } mark;"
       "feature mkmk { lookup M2 { pos base [a b] <anchor 250 700> mark @TOP; } M2; } mkmk;"},
      &code);
  ASSERT_EQ(code, 0) << out;
  auto features = [](const TOpenTypeFeatureSet& aModel) {
    std::set<std::string> tags;
    for (int32_t i = 0; i < aModel.Features().Count(); ++i)
      tags.insert(aModel.Features().Items(i).Tag().Tag());
    return tags;
  };
  auto languages = [](const TOpenTypeFeatureSet& aModel) {
    std::set<std::string> tags;
    const TOpenTypeFeatureScript* latn = aModel.Scripts().FindByTag(LayoutTag("latn"));
    for (int32_t i = 0; latn && i < latn->Languages().Count(); ++i)
      tags.insert(TOpenTypeFeatureTagRec{latn->Languages().Items(i).Tag()}.Tag());
    return tags;
  };
  auto read = shapingtest::ImportReadOnly(font);
  auto edit = ImportEditable(font);
  EXPECT_EQ(features(read->FeatureSet()),
            (std::set<std::string>{"z123", "zz07", "zA12", "z12a", "liga", "mark", "mkmk"}));
  EXPECT_EQ(features(edit->FeatureSet()), (std::set<std::string>{"zA12", "z12a", "liga", "mark", "mkmk"}));
  EXPECT_EQ(languages(read->FeatureSet()), (std::set<std::string>{"Z001", "z001"}));
  EXPECT_EQ(languages(edit->FeatureSet()), (std::set<std::string>{"Z001"}));
  EXPECT_EQ(read->FeatureSet().AnchorClasses().Count(), 2);
  EXPECT_EQ(AnchorClassNames(edit->FeatureSet()), (std::vector<std::string>{"top"}));
  // Both mark lookups now attach through the one class, as before.
  EXPECT_EQ(shapingtest::ShapeOurs(*edit, "a\xCC\x81" "b\xCC\x81").Glyphs,
            shapingtest::ShapeOurs(*read, "a\xCC\x81" "b\xCC\x81").Glyphs);
}

TEST(FeatureSetOptimizerFixture, TemporaryTagForm) {
  for (const char* tag : {"z000", "z123", "z999", "zz00", "zz07", "zz99"})
    EXPECT_TRUE(IsTemporaryTag(LayoutTag(tag))) << tag;
  for (const char* tag : {"zA12", "z12a", "Z123", "zzz0", "y123", "z 12", "liga"})
    EXPECT_FALSE(IsTemporaryTag(LayoutTag(tag))) << tag;
}

// A model of a small font, with features and lookups made in the test.
class OptimizerModel : public ::testing::Test {
protected:
  void SetUp() override {
    Font = layertest::MakeFont(0);
    Font->AddGlyph(".notdef");
  }
  TOpenTypeFeatureSet& Set() { return Font->FeatureSet(); }
  TFontMaster& Master() { return *Font->FontMasters().DefaultMaster(); }
  // A substitution lookup with one item (.notdef by itself).
  TAbstractFeatureSetLookup& Lookup(int32_t aKind = 11) {
    TAbstractFeatureSetLookup& lookup = Set().AddLookup(aKind);
    TGlyphClass* notdef = &Set().GlyphClasses().ForceByGlyphId(0);
    dynamic_cast<TAbstractGSUBSimpleLookupSub&>(lookup.AddSubTable()).AddItem({notdef}, {notdef});
    return lookup;
  }
  TOpenTypeFeature& Feature(const char* aTag, std::initializer_list<TAbstractFeatureSetLookup*> aLookups,
                            TOpenTypeFeatureLanguage* aLanguage = nullptr) {
    TOpenTypeFeature& feature = Set().AddFeature(TOpenTypeFeatureTagRec::FromTag(aTag), false);
    for (TAbstractFeatureSetLookup* lookup : aLookups)
      feature.Lookups().AddRef(*lookup);
    if (aLanguage)
      aLanguage->Features().AddRef(feature);
    return feature;
  }
  TOpenTypeFeatureLanguage& Language(const char* aScript, uint32_t aTag = 0) {
    return Set().Scripts().ForceByEnum(LayoutTag(aScript)).ForceLanguage(aTag);
  }
  std::vector<std::string> Tags() {
    std::vector<std::string> tags;
    for (int32_t i = 0; i < Set().Features().Count(); ++i)
      tags.push_back(Set().Features().Items(i).Tag().Tag());
    return tags;
  }
  std::unique_ptr<TFontContainer> Font;
};

TEST_F(OptimizerModel, EmptyFeaturesGoUnlessSizeParametersOrAVariationKeepThem) {
  TOpenTypeFeatureLanguage& dflt = Language("latn");
  TAbstractFeatureSetLookup& lookup = Lookup();
  Feature("liga", {&lookup}, &dflt);
  Feature("size", {}, &dflt);
  Feature("ss01", {}, &dflt);
  TOpenTypeFeature& from = Feature("rvrn", {}, &dflt);
  TOpenTypeFeature& to = Feature("rvrn", {&lookup});
  Set().Variations().AddVariation().Substitutions().AddSubstitution(&from, &to);
  Set().FeatureParams().OpticalSize().DesignSize = 100;
  TOpenTypeFeatureSetOptimizer(Set()).DeleteEmptyFeatures();
  EXPECT_EQ(Tags(), (std::vector<std::string>{"liga", "size", "rvrn", "rvrn"}));
  Set().FeatureParams().OpticalSize().DesignSize = 0;
  TOpenTypeFeatureSetOptimizer(Set()).DeleteEmptyFeatures();
  EXPECT_EQ(Tags(), (std::vector<std::string>{"liga", "rvrn", "rvrn"}));
  EXPECT_EQ(dflt.Features().Count(), 2);
}

TEST_F(OptimizerModel, TheEarlierOfTwoEqualFeaturesReplacesTheLaterEverywhere) {
  TAbstractFeatureSetLookup& a = Lookup();
  TAbstractFeatureSetLookup& b = Lookup();
  TOpenTypeFeatureLanguage& latn = Language("latn");
  TOpenTypeFeatureLanguage& trk = Language("latn", LayoutTag("TRK "));
  TOpenTypeFeature& first = Feature("liga", {&a, &b}, &latn);
  TOpenTypeFeature& second = Feature("liga", {&b, &a}, &trk);
  TOpenTypeFeature& substitute = Feature("liga", {&a});
  TVarFeatureSubstitution& s = Set().Variations().AddVariation().Substitutions().AddSubstitution(&second, &substitute);
  TOpenTypeFeatureSetOptimizer(Set()).OptimizeDuplicateFeatures();
  EXPECT_EQ(Set().Features().Count(), 2);
  EXPECT_EQ(&trk.Features().Items(0), &first);
  EXPECT_EQ(s.FeatureFrom, &first);

  // A variation that replaces two equal features by different ones keeps both.
  TAbstractFeatureSetLookup& c = Lookup();
  TOpenTypeFeature& x = Feature("kern", {&c}, &latn);
  TOpenTypeFeature& y = Feature("kern", {&c}, &trk);
  TOpenTypeFeature& toX = Feature("kern", {&a});
  TOpenTypeFeature& toY = Feature("kern", {&b});
  TOpenTypeFeatureVariation& v = Set().Variations().AddVariation();
  v.Substitutions().AddSubstitution(&x, &toX);
  v.Substitutions().AddSubstitution(&y, &toY);
  TOpenTypeFeatureSetOptimizer(Set()).OptimizeDuplicateFeatures();
  EXPECT_TRUE(Set().Features().Contains(&x));
  EXPECT_TRUE(Set().Features().Contains(&y));
  EXPECT_EQ(&trk.Features().Items(1), &y);
}

// Two anchor classes used on 100 base glyphs each, of which k carry both at
// one place; each class has a mark of its own, so only the bases agree.
class AnchorMerge : public OptimizerModel {
protected:
  void Build(int32_t aShared, bool aOneDiffers) {
    for (int32_t g = 0; g < 200; ++g)
      Font->AddGlyph("base" + std::to_string(g));
    TGlyphContainer& acute = Font->AddGlyph("acutecomb");
    Font->AddCharacter(0x0301, acute.GlyphIndex());
    TGlyphContainer& dot = Font->AddGlyph("dotbelowcomb");
    Font->AddCharacter(0x0323, dot.GlyphIndex());
    TAnchorClassList& classes = Set().AnchorClasses();
    Old = &classes.CreateClass("Anchor_1");
    New = &classes.CreateClass("Anchor_2");
    TGlyphAnchors& anchors = Set().GlyphAnchors();
    for (int32_t g = 0; g < 100; ++g) {
      Place(anchors.ForceAnchor(Font->Glyphs(1 + g), *Old, nullptr, 0, false), 250, 700);
      const bool differs = aOneDiffers && g == 0;
      Place(anchors.ForceAnchor(Font->Glyphs(1 + 100 - aShared + g), *New, nullptr, 0, false), 250, differs ? 710 : 700);
    }
    Place(anchors.ForceAnchor(acute, *Old, nullptr, 0, true), 0, 700);
    Place(anchors.ForceAnchor(dot, *New, nullptr, 0, true), 0, -100);
  }
  static void Place(TOTGPOSAnchor& aAnchor, int32_t aX, int32_t aY) {
    aAnchor.SetXCoord(aX);
    aAnchor.SetYCoord(aY);
  }
  TAnchorClass* Old = nullptr;
  TAnchorClass* New = nullptr;
};

TEST_F(AnchorMerge, ATenthOfTheGlyphsAgreeingMergesTheClasses) {
  struct TCase {
    int32_t Shared;
    bool OneDiffers;
    bool Merged;
  };
  for (const TCase& c : {TCase{9, false, false}, TCase{10, false, true}, TCase{40, false, true},
                         TCase{10, true, false}, TCase{11, true, false}, TCase{0, false, false}}) {
    SCOPED_TRACE(std::to_string(c.Shared) + (c.OneDiffers ? " one differs" : ""));
    SetUp();
    Build(c.Shared, c.OneDiffers);
    EXPECT_EQ(TOpenTypeFeatureSetOptimizer(Set()).CanMergeAnchorClasses(*Old, *New), c.Merged);
    TOpenTypeFeatureSetOptimizer(Set()).OptimizeAnchorClasses();
    if (c.Merged) {
      // The merged class has the acute too now: the dot below names it after
      // the merge, the later rule winning.
      EXPECT_EQ(AnchorClassNames(Set()), (std::vector<std::string>{"bottom"}));
      EXPECT_NE(Set().GlyphAnchors().FindAnchor(Font->Glyphs(1), *New, nullptr, 0, false), nullptr);
    } else {
      EXPECT_EQ(AnchorClassNames(Set()), (std::vector<std::string>{"top", "bottom"}));
    }
  }
}

TEST_F(AnchorMerge, ANameAnotherClassHasIsNotGivenTwice) {
  Build(0, false);
  Set().AnchorClasses().CreateClass("top");
  TOpenTypeFeatureSetOptimizer(Set()).OptimizeAnchorClasses();
  EXPECT_EQ(AnchorClassNames(Set()), (std::vector<std::string>{"Anchor_1", "bottom", "top"}));
}

// Unused features, lookups and classes go; the GDEF lists let go of the
// classes that are freed.
TEST_F(OptimizerModel, CleanUpDropsWhatNothingUsesAndTheGDEFListsFollow) {
  for (int32_t g = 1; g <= 4; ++g)
    Font->AddGlyph("g" + std::to_string(g));
  TGlyphClassList& classes = Set().GlyphClasses();
  auto make = [&](const char* aName, std::initializer_list<int32_t> aGlyphs) -> TGlyphClass& {
    TGlyphClass& cls = classes.Add(classes.AddGlyphClass(gcsFont, aName));
    for (int32_t g : aGlyphs)
      cls.AddGlyphByID(g);
    return cls;
  };
  TGlyphClass& usedAttach = make("MarkAttachmentClass1", {1, 2});
  TGlyphClass& unusedAttach = make("MarkAttachmentClass2", {3, 4});
  TGlyphClass& unusedFilter = make("MarkFilteringSet1", {2, 3});
  Set().AttachClasses().AddRef(classes.Class0());
  Set().AttachClasses().AddRef(usedAttach);
  Set().AttachClasses().AddRef(unusedAttach);
  Set().FilterClasses().AddRef(unusedFilter);
  TAbstractFeatureSetLookup& used = Lookup(12);
  used.SetFilterClass(&usedAttach);
  TAbstractFeatureSetLookup& unused = Lookup(12);
  unused.SetFilterClass(&unusedFilter);
  Feature("ccmp", {&used}, &Language("latn"));
  Feature("liga", {&unused});
  Set().CleanUp();
  EXPECT_EQ(Tags(), (std::vector<std::string>{"ccmp"}));
  ASSERT_EQ(Set().Lookups().Count(), 1);
  EXPECT_EQ(&Set().Lookups().Items(0), &used);
  EXPECT_EQ(classes.GetClassByName("MarkAttachmentClass1"), &usedAttach);
  EXPECT_EQ(classes.GetClassByName("MarkAttachmentClass2"), nullptr);
  EXPECT_EQ(classes.GetClassByName("MarkFilteringSet1"), nullptr);
  ASSERT_EQ(Set().AttachClasses().Count(), 2);
  EXPECT_EQ(&Set().AttachClasses().Items(1), &usedAttach);
  EXPECT_EQ(Set().FilterClasses().Count(), 0);
}

} // namespace featuresetoptimizer_test
} // namespace
} // namespace qv::fontengine
