// The GSUB, GPOS and GDEF readers: real fonts read into the layout model as
// fontTools reads them, small tables built here for the reader's rules, the
// model's project block and its operations on models read from real fonts.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/gdefreader.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
namespace layoutreader_test {

using namespace qv;
using namespace qv::fontengine;

// The literal after the macro is joined to it at compile time, so the macro must itself expand to
// a string literal. The script takes a font, a table tag and the path of a probe file, and answers
// with the single line "same" when the two readings agree.
constexpr const char* kModelScript = QV_FONTENGINE_TEST_DATA "/layout_model.py";

struct TRealLayoutFont {
  const char* Package;
  const char* Path;
};

// ProjectBlockRoundTripsRealModels picks entries 0 and 4 by position, so a font inserted before
// the end changes what that test covers.
const TRealLayoutFont kRealFonts[] = {
    {"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
    {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNastaliqUrdu-Regular.ttf"},
    {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf"},
    {"fonts-sil-alkalami", "usr/share/fonts/truetype/alkalami/Alkalami-Regular.ttf"},
};

// --- Real fonts against fontTools ------------------------------------------------------------

TEST(LayoutReaderRealFonts, GsubAloneAndGposAloneReadAsFontToolsDerives) {
  for (const TRealLayoutFont& real : kRealFonts) {
    QV_CORPUS_FILE(font, real.Package, real.Path);
    // GSUB and GPOS are probed in separate runs because a GPOS read after a GSUB adds to the
    // scripts and languages already there. Reading one at a time lets each result be compared with
    // that table alone. GDEF goes along in both runs.
    for (const char* table : {"GSUB", "GPOS"}) {
      SCOPED_TRACE(font.filename().string() + " " + table);
      qv::testing::TempRoot root;
      int code = -1;
      const std::string probe = qv::testing::RunProgram(
          {QV_ENGINE_PROBE, "layout", font.string(), "--tables", std::string("GDEF,") + table}, &code);
      ASSERT_EQ(code, 0) << probe;
      const std::string file = (root.Path() / "probe.json").string();
      // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
      // file. A named stream would still hold buffered text when the Python script below opens the
      // file.
      std::ofstream(file) << probe;
      const std::string compared =
          qv::testing::RunProgram({"/usr/bin/python3", kModelScript, font.string(), table, file}, &code);
      EXPECT_EQ(code, 0) << compared;
      EXPECT_EQ(compared, "same\n");
    }
  }
}

// Imports a font file into a new container that the caller owns. Faults are checked with EXPECT
// because the ASSERT macros return without a value and can't be used in a function that returns
// one. A faulty import therefore marks the test as failed but still hands back the container.
std::unique_ptr<TFontContainer> ImportFont(const std::filesystem::path& aFont, bool aReadOnly) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = aReadOnly;
  importer.FixGlyphNames = fgnNever;
  TMemoryStream file;
  file.LoadFromFile(aFont.string());
  importer.ImportFromStream(file, TImportContext::Normal);
  EXPECT_TRUE(importer.Faults().empty());
  return font;
}

TEST(LayoutReaderRealFonts, GdefPartsReachTheirPlaces) {
  QV_CORPUS_FILE(naskh, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf");
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(inter, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  {
    // Mark glyph sets become named filter classes, which lookups use.
    auto font = ImportFont(naskh, false);
    TOpenTypeFeatureSet& model = font->FeatureSet();
    ASSERT_GT(model.FilterClasses().Count(), 0);
    for (TGlyphClass* cls : model.FilterClasses().Values()) {
      // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
      // same form is used below for the attachment classes and for the feature tags.
      EXPECT_EQ(cls->Name().rfind("MarkFilteringSet", 0), 0u) << cls->Name();
      EXPECT_EQ(cls->Source(), gcsGDEF);
      EXPECT_TRUE(model.GlyphClasses().Contains(cls));
    }
    int32_t filtered = 0;
    // A lookup without a filter class contributes 0 here. The total only has to be positive, which
    // proves that lookups were tied to the very class objects in the filter list.
    for (TAbstractFeatureSetLookup* lookup : model.Lookups().Values())
      filtered += model.FilterClasses().Contains(lookup->FilterClass()) ? 1 : 0;
    EXPECT_GT(filtered, 0);
  }
  {
    // Class 0 of the glyph class list, then one class per attachment type.
    auto font = ImportFont(dejavu, false);
    TOpenTypeFeatureSet& model = font->FeatureSet();
    ASSERT_GE(model.AttachClasses().Count(), 2);
    // The addresses are compared, not the contents: slot 0 must be the glyph class list's own
    // class 0 object. The prefix check below starts at 1 for that reason.
    EXPECT_EQ(&model.AttachClasses().Items(0), &model.GlyphClasses().Class0());
    for (int32_t v = 1; v < model.AttachClasses().Count(); ++v)
      EXPECT_EQ(model.AttachClasses().Items(v).Name().rfind("MarkAttachmentClass", 0), 0u);
  }
  {
    auto font = ImportFont(inter, false);
    EXPECT_FALSE(font->ItemVariationStore().IsEmpty());
  }
}

// The names the stylistic sets and character variants of Inter refer to.
TEST(LayoutReaderRealFonts, InterFeatureParameterNamesAreItsNameRecords) {
  QV_CORPUS_FILE(inter, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  int code = -1;
  // The script prints one "tag id name" line per feature, for example "ss01", the name id and its
  // text. It collects them in a set because one tag can occur in many feature records. Stylistic
  // sets keep the id in UINameID and character variants in FeatUILabelNameID, so the second is the
  // fallback for the first. The name is taken for platform 3, encoding 1, language 0x409.
  const std::string expected = qv::testing::RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from fontTools.ttLib import TTFont\n"
       "f = TTFont(sys.argv[1])\n"
       "names = f['name']\n"
       "lines = set()\n"
       "for r in f['GSUB'].table.FeatureList.FeatureRecord:\n"
       "  p = r.Feature.FeatureParams\n"
       "  if p is None: continue\n"
       "  i = getattr(p, 'UINameID', None) or getattr(p, 'FeatUILabelNameID', None)\n"
       "  lines.add('%s %d %s' % (r.FeatureTag, i, names.getName(i, 3, 1, 0x409).toUnicode()))\n"
       "print(''.join(l + '\\n' for l in sorted(lines)), end='')\n",
       inter.string()},
      &code);
  ASSERT_EQ(code, 0) << expected;
  auto font = ImportFont(inter, false);
  TFeatureParams& params = font->FeatureSet().FeatureParams();
  std::set<std::string> lines;
  std::set<std::string> ss;
  std::set<std::string> cv;
  for (TOpenTypeFeature* feature : font->FeatureSet().Features().Values()) {
    const std::string tag = feature->Tag().Tag();
    // The number in a tag such as "ss01" or "cv11": substr(2) gives "01", which becomes 1. A tag
    // such as "liga" has no digits there and gives 0, which the branches below reject. The size is
    // tested first so that the indexing stays within the tag.
    const int n = tag.size() == 4 && isdigit(tag[2]) && isdigit(tag[3]) ? std::stoi(tag.substr(2)) : 0;
    TNameInfoList names;
    int32_t id = 0;
    if (tag.rfind("ss", 0) == 0 && n >= 1) {
      params.StylisticSets().GetNamesByStylisticSet(n, names);
      // Set numbers start at 1 but the array of ids starts at 0, so ss01 is found at index 0. The
      // character variants below use the same shift.
      id = params.StylisticSets().Ids[size_t(n - 1)];
      ss.insert(tag);
    } else if (tag.rfind("cv", 0) == 0 && n >= 1) {
      TCharacterVariant& variant = params.CharacterVariants().Items(n - 1);
      // A variant has no call that returns just its label, so the entries with NameID 1 are picked
      // out into the same kind of list the stylistic sets fill. The code after the branches can
      // then treat both alike.
      for (int32_t i = 0; i < variant.Names.Count(); ++i)
        if (variant.Names.Items(i).NameID == 1)
          names.AddName(variant.Names.Items(i).LanguageID, 1, variant.Names.Items(i).NameString);
      id = variant.FeatUiLabelNameId;
      cv.insert(tag);
    } else {
      continue;
    }
    // Stays empty when there is no name for language 0x409, which makes the line differ from the
    // expected one instead of dropping it unnoticed.
    std::string text;
    for (int32_t i = 0; i < names.Count(); ++i)
      if (names.Items(i).LanguageID == 0x409)
        text = names.Items(i).NameString;
    // The set removes repeats of a feature and keeps the lines in byte order. Each line starts
    // with its tag, so this gives the order that sorted() gives on the Python side.
    lines.insert(tag + " " + std::to_string(id) + " " + text + "\n");
  }
  // These fixed counts belong to the Inter font of the corpus. They make sure that the comparison
  // at the end isn't between two empty texts.
  EXPECT_EQ(ss.size(), 4u);
  EXPECT_EQ(cv.size(), 11u);
  std::string read;
  for (const std::string& line : lines)
    read += line;
  EXPECT_EQ(read, expected);
}

TEST(LayoutReaderRealFonts, ReadOnlyImportIsNotPrepared) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // The same font is imported twice, differing only in the read-only flag. Lookups and features
  // get their names in the editable import alone, so names are what tells the two models apart
  // here. The equal lookup counts show that the read-only model still has the full list.
  auto shown = ImportFont(dejavu, true);
  auto edited = ImportFont(dejavu, false);
  TOpenTypeFeatureSet& readOnly = shown->FeatureSet();
  TOpenTypeFeatureSet& prepared = edited->FeatureSet();
  ASSERT_GT(readOnly.Lookups().Count(), 0);
  ASSERT_EQ(readOnly.Lookups().Count(), prepared.Lookups().Count());
  EXPECT_TRUE(readOnly.IsReadOnly());
  for (int32_t i = 0; i < readOnly.Lookups().Count(); ++i) {
    EXPECT_EQ(readOnly.Lookups().Items(i).Name(), "");
    EXPECT_NE(prepared.Lookups().Items(i).Name(), "");
  }
  EXPECT_EQ(readOnly.Features().Items(0).Name(), "");
  EXPECT_NE(prepared.Features().Items(0).Name(), "");
}

// --- The project block -------------------------------------------------------------------------

std::string ProjectBlock(const TOpenTypeFeatureSet& aModel) {
  TMemoryStream stream;
  aModel.SaveToProjectStreamEx(stream);
  // The length is passed explicitly because the block contains zero bytes, for instance in its
  // offsets, and a string built from the bare pointer would end at the first one.
  return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(stream.Size()));
}

TEST(LayoutReaderRealFonts, ProjectBlockRoundTripsRealModels) {
  for (const TRealLayoutFont& real : {kRealFonts[0], kRealFonts[4]}) {
    QV_CORPUS_FILE(path, real.Package, real.Path);
    SCOPED_TRACE(path.filename().string());
    auto font = ImportFont(path, false);
    // The second import supplies a container with the same glyphs, and its own model is then
    // cleared. What the later comparisons find in it must have come out of the block.
    auto copy = ImportFont(path, false);
    TOpenTypeFeatureSet& model = font->FeatureSet();
    ASSERT_GT(model.Lookups().Count(), 0);
    const std::string first = ProjectBlock(model);
    copy->FeatureSet().Clear(true);
    TMemoryStream stream;
    stream.WriteBuffer(first.data(), int64_t(first.size()));
    stream.SetPosition(0);
    copy->FeatureSet().LoadFromProjectStreamEx(stream);
    // The reader has to stop exactly at the end of the block. A part left unread would otherwise
    // go unnoticed as long as the parts before it matched.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(ProjectBlock(copy->FeatureSet()), first);
    EXPECT_TRUE(model.EqualContent(copy->FeatureSet()));
    // The opposite check: one changed lookup name must be enough for EqualContent to say no.
    // Without it, a comparison that ignores names would pass the test above.
    copy->FeatureSet().Lookups().Items(0).SetName("renamed");
    EXPECT_FALSE(model.EqualContent(copy->FeatureSet()));
  }
}

TEST(LayoutModelRoot, ProjectVersionsAndTheEmptyModel) {
  TFontContainer font;
  TOpenTypeFeatureSet& model = font.FeatureSet();
  const std::string empty = ProjectBlock(model);
  // Version, eight offsets with only the feature parameters' set, then them.
  ASSERT_GT(empty.size(), 36u);
  // The version and eight offsets are nine 32-bit words, 36 bytes, and the size check above
  // ensures that they can be copied. Offsets count from the end of the version word, so the one
  // that is set is 32, the length of the eight offsets, and its data starts at byte 36 of the
  // block.
  int32_t words[9];
  std::memcpy(words, empty.data(), sizeof words);
  EXPECT_EQ(words[0], 12);
  for (int i = 1; i <= 8; ++i)
    EXPECT_EQ(words[i], i == 7 ? 32 : 0) << i;
  // Version 12 is what the model writes, so 13 is the first one beyond it. Each of these streams
  // holds nothing but the version word. All three must end in EFeatureSetException, but only the
  // text for 13 is fixed, with the number as eight hex digits.
  for (int32_t version : {1, 13, -1}) {
    TMemoryStream stream;
    WriteInt32(stream, version);
    stream.SetPosition(0);
    try {
      model.LoadFromProjectStreamEx(stream);
      // ADD_FAILURE records the failure and goes on, so the remaining versions are still tried.
      ADD_FAILURE() << version;
    } catch (const EFeatureSetException& e) {
      if (version == 13) {
        EXPECT_EQ(e.Message(), "Unsupported OpenType feature format 0000000D");
      }
    }
  }
  // A version 11 body of an empty model reads back.
  TMemoryStream eleven;
  // SaveToProjectStream writes a body without a version word, so the word is put in front by hand.
  // LoadFromProjectStreamEx reads that word first and then takes the body in the older form.
  WriteInt32(eleven, 11);
  model.SaveToProjectStream(eleven);
  eleven.SetPosition(0);
  model.LoadFromProjectStreamEx(eleven);
  EXPECT_EQ(eleven.Position(), eleven.Size());
  EXPECT_TRUE(model.IsEmpty());
}

TEST(LayoutModelRoot, AddLookupToFeatureReachesDfltOnlyWhenItExists) {
  const uint32_t latn = LayoutTag("latn");
  const uint32_t dflt = LayoutTag("DFLT");
  const auto kern = TOpenTypeFeatureTagRec::FromTag("kern");
  for (bool withDflt : {false, true}) {
    SCOPED_TRACE(withDflt);
    TFontContainer font;
    TOpenTypeFeatureSet& model = font.FeatureSet();
    if (withDflt)
      model.AddScript(dflt);
    TOpenTypeFeatureScript& script = model.AddScript(latn);
    // The lookup below is added for the script as a whole. This second language system is there to
    // show that it gets the feature too, and gets the same object as the default one.
    model.AddLanguage(script, LayoutTag("TRK "));
    TAbstractFeatureSetLookup& lookup = model.AddLookup(2);
    model.AddLookupToFeature(latn, kern, false, lookup);
    // Language tag 0 stands for the default language system of a script, here and in the other
    // calls that take a language tag.
    TOpenTypeFeature* feature = model.FindFeature(latn, 0, kern);
    ASSERT_NE(feature, nullptr);
    EXPECT_TRUE(feature->Lookups().Contains(&lookup));
    EXPECT_EQ(model.FindFeature(latn, LayoutTag("TRK "), kern), feature);
    // Up to three language systems refer to the feature, yet the model holds it once. A feature
    // made anew for each of them would raise this count.
    EXPECT_EQ(model.Features().Count(), 1);
    TOpenTypeFeatureScript* d = model.Scripts().FindByTag(dflt);
    EXPECT_EQ(d != nullptr, withDflt);
    if (d) {
      EXPECT_EQ(model.FindFeature(dflt, 0, kern), feature);
    }
  }
}

TEST(LayoutModelRoot, CountersBracketsAndEditing) {
  TFontContainer font;
  for (int i = 0; i < 4; ++i)
    font.AddGlyph("g" + std::to_string(i));
  TOpenTypeFeatureSet& model = font.FeatureSet();
  const auto liga = TOpenTypeFeatureTagRec::FromTag("liga");
  TOpenTypeFeatureScript& latn = model.AddScript(LayoutTag("latn"));
  TOpenTypeFeatureScript& arab = model.AddScript(LayoutTag("arab"));
  // Between BeginUpdate and EndUpdate the reference counts are not brought up to date, as the
  // check before EndUpdate shows. Code that relies on RefCount must run after the outermost
  // EndUpdate.
  model.BeginUpdate();
  TAbstractFeatureSetLookup& used = model.AddLookup(14);
  used.SetName("used");
  // The subtable keeps this lookup, and the copy made from it, from counting as empty. The spare
  // lookup gets none on purpose, so that DeleteEmptyLookups has something to remove later.
  used.AddSubTable();
  TAbstractFeatureSetLookup& spare = model.AddLookup(14);
  spare.SetName("spare");
  TOpenTypeFeature& feature = model.AddFeature(liga, false);
  feature.Lookups().AddRef(used);
  latn.ForceLanguage(0).Features().AddRef(feature);
  // Counters wait for the outermost bracket.
  EXPECT_EQ(used.RefCount(), 0);
  model.EndUpdate();
  // A count is the number of holders: the feature is held by latn's default language system, the
  // used lookup by the feature, and the spare one by nobody.
  EXPECT_EQ(feature.RefCount(), 1);
  EXPECT_EQ(used.RefCount(), 1);
  EXPECT_EQ(spare.RefCount(), 0);

  // A copy right after its source, named apart.
  TAbstractFeatureSetLookup& copy = model.CloneLookup(used);
  // The order was used, spare and becomes used, copy, spare. Position matters because lookups are
  // applied in list order, so a copy put at the end could act at a different point from its
  // source.
  EXPECT_EQ(model.Lookups().IndexOf(&copy), 1);
  EXPECT_EQ(copy.GetLookupKind(), 14);
  EXPECT_NE(copy.Name(), "used");

  // Replacing by a lookup the feature already has: no second entry.
  feature.Lookups().AddRef(copy);
  // The feature lists both lookups at this moment, so simply swapping one reference for the other
  // would list the copy twice. The replaced lookup also leaves the model, which moves the copy
  // from index 1 to 0. Don't use the reference to the replaced lookup after this call.
  model.ReplaceLookup(used, copy, false, true);
  ASSERT_EQ(feature.Lookups().Count(), 1);
  EXPECT_EQ(&feature.Lookups().Items(0), &copy);
  EXPECT_EQ(model.Lookups().IndexOf(&copy), 0);

  // Empty lookups go, and with them their references.
  feature.Lookups().AddRef(spare);
  model.Lookups().DeleteEmptyLookups();
  EXPECT_FALSE(model.Lookups().Contains(&spare));
  EXPECT_EQ(feature.Lookups().Count(), 1);

  // A direction's scripts only.
  TAbstractFeatureSetLookup& rtl = model.AddLookup(14);
  rtl.AddSubTable();
  // This overload takes a direction in place of a script tag. With 1 the feature lands in arab and
  // not in latn, as the next two checks show.
  model.AddLookupToFeature(TOpenTypeFeatureTagRec::FromTag("rlig"), rtl, 1);
  EXPECT_NE(model.FindFeature(LayoutTag("arab"), 0, TOpenTypeFeatureTagRec::FromTag("rlig")), nullptr);
  EXPECT_EQ(latn.DefaultLanguage()->Features().FindByTag(TOpenTypeFeatureTagRec::FromTag("rlig")), nullptr);

  // A feature deleted leaves every language system.
  model.DeleteFeature(feature);
  EXPECT_EQ(latn.DefaultLanguage()->Features().Count(), 0);
  // The feature that remains is rlig, which only arab uses. Deleting liga must not touch it.
  EXPECT_EQ(model.Features().Count(), 1);

  // The default language system of a script.
  model.DeleteLanguage(*arab.DefaultLanguage());
  EXPECT_EQ(arab.DefaultLanguage(), nullptr);

  // A class put in place of another.
  TGlyphClass& first = model.GlyphClasses().Add(std::make_unique<TGlyphClass>(model, gcsUser));
  first.SetName("first");
  auto second = std::make_unique<TGlyphClass>(model, gcsUser);
  second->SetName("second");
  // SetItem takes over the new class and drops the one at that index. The reference named first
  // must not be used from here on, so the checks go through the list again.
  model.GlyphClasses().SetItem(0, std::move(second));
  EXPECT_EQ(model.GlyphClasses().Items(0).Name(), "second");
  EXPECT_EQ(model.GlyphClasses().Count(), 1);
}

TEST(LayoutModelRoot, OverlappingVariationsAreSplit) {
  TFontContainer font;
  TVariationAxis& axis = font.VariationAxes().AddVariationAxis(-1);
  axis.InitByTag("wght");
  axis.minValue = 100;
  axis.defaultValue = 400;
  axis.maxValue = 900;
  // The axis is given its tag and range first and the ids are rebuilt afterwards, before any
  // condition refers to the axis.
  font.VariationAxes().RebuildIds();
  TOpenTypeFeatureSet& model = font.FeatureSet();
  const auto rvrn = TOpenTypeFeatureTagRec::FromTag("rvrn");
  TOpenTypeFeature& base = model.AddFeature(rvrn, false);
  // Adds one variation that replaces the base feature by a new feature holding the given lookup,
  // while the axis lies between the two user values. It returns that new feature so that its
  // lookups can be examined after the split. The order of the calls is the order of the
  // variations.
  auto variation = [&](double aMin, double aMax, TAbstractFeatureSetLookup& aLookup) -> TOpenTypeFeature& {
    TOpenTypeFeatureVariation& v = model.Variations().AddVariation();
    v.Conditions().AddConditionUser(&axis, aMin, aMax);
    TOpenTypeFeature& substitute = model.AddFeature(rvrn, false);
    substitute.Lookups().AddRef(aLookup);
    v.Substitutions().AddSubstitution(&base, &substitute);
    return substitute;
  };
  TAbstractFeatureSetLookup& l1 = model.AddLookup(11);
  TAbstractFeatureSetLookup& l2 = model.AddLookup(11);
  TAbstractFeatureSetLookup& l3 = model.AddLookup(11);
  TAbstractFeatureSetLookup& l4 = model.AddLookup(11);
  variation(400, 900, l1);
  TOpenTypeFeature& q = variation(600, 900, l2);
  TOpenTypeFeature& r = variation(150, 200, l3);
  variation(150, 200, l4);
  // OpenType uses only the first variation whose conditions hold, so at weight 700 the 400 to 900
  // entry would hide the one for 600 to 900. Splitting turns the four entries into three: 400 to
  // 600 with l1, 600 to 900 with l2 and l1, and 150 to 200 with l3 and l4.
  model.SplitOverlappingVariations();
  ASSERT_EQ(model.Variations().Count(), 3);
  // The first now ends where the second begins, which carries both.
  TVarCondition* first = model.Variations().Items(0).Conditions().FindByAxis(&axis);
  EXPECT_DOUBLE_EQ(first->MinValue(), 400);
  EXPECT_DOUBLE_EQ(first->MaxValue(), 600);
  EXPECT_EQ(q.Lookups().Count(), 2);
  EXPECT_TRUE(q.Lookups().Contains(&l1));
  // Equal conditions end as one, the first, with the other's lookups too.
  EXPECT_EQ(r.Lookups().Count(), 2);
  EXPECT_TRUE(r.Lookups().Contains(&l4));
}

// The attach and filter lists point at classes the glyph class list owns:
// a class that is freed leaves them.
TEST(LayoutModelRoot, ClassesFreedLeaveTheAttachAndFilterLists) {
  TFontContainer font;
  for (int i = 0; i < 4; ++i)
    font.AddGlyph("g" + std::to_string(i));
  TOpenTypeFeatureSet& model = font.FeatureSet();
  TGlyphClass& empty = model.GlyphClasses().Add(std::make_unique<TGlyphClass>(model, gcsGDEF));
  auto filled = std::make_unique<TGlyphClass>(model, gcsFont);
  // The glyph ids refer to the four glyphs added above. The class is filled while the test still
  // owns it, and the list takes it over afterwards.
  filled->AddGlyphByID(1);
  filled->AddGlyphByID(2);
  TGlyphClass& pair = model.GlyphClasses().Add(std::move(filled));
  model.FilterClasses().AddRef(empty);
  model.FilterClasses().AddRef(pair);
  model.AttachClasses().AddRef(model.GlyphClasses().Class0());
  model.AttachClasses().AddRef(pair);
  // Removes the class without glyphs from the glyph class list and, with it, from the filter list.
  // Its reference is not valid after this call. Class 0 was given no glyphs either but stays, as
  // the attach list shows at the end.
  model.DeleteEmptyGlyphClasses();
  ASSERT_EQ(model.FilterClasses().Count(), 1);
  EXPECT_EQ(&model.FilterClasses().Items(0), &pair);
  model.RemoveClass(pair);
  EXPECT_EQ(model.FilterClasses().Count(), 0);
  ASSERT_EQ(model.AttachClasses().Count(), 1);
  EXPECT_EQ(&model.AttachClasses().Items(0), &model.GlyphClasses().Class0());
  // Class 0 still exists here but is not counted, because the glyph class list keeps it apart from
  // its items.
  EXPECT_EQ(model.GlyphClasses().Count(), 0);
}

// --- Tables built here -------------------------------------------------------------------------

// A big-endian table with offsets patched in afterwards.
class TTableBytes {
public:
  size_t Size() const { return fBytes.size(); }
  void U16(uint32_t aValue) {
    // The conversion to char keeps only eight bits, so a value above 0xFFFF silently loses its
    // upper part. A negative number must be cast to uint16_t by the caller: -40 is stored as FF
    // D8.
    fBytes.push_back(char(aValue >> 8));
    fBytes.push_back(char(aValue));
  }
  void U32(uint32_t aValue) {
    U16(aValue >> 16);
    U16(aValue & 0xFFFF);
  }
  // Exactly four bytes are copied and zeros don't end the copy. Shorter tags must be padded with
  // spaces, as in "TRK ".
  void Tag(const char* aTag) { fBytes.append(aTag, 4); }
  // Overwrites two bytes that must already have been written, normally a zero put there to hold
  // the place of an offset. The position is not checked.
  void SetU16(size_t aAt, uint32_t aValue) {
    fBytes[aAt] = char(aValue >> 8);
    fBytes[aAt + 1] = char(aValue);
  }
  const std::string& Bytes() const { return fBytes; }

private:
  std::string fBytes;
};

// Features and Required are indexes into the list of feature specs that goes to BuildTable with
// the scripts. They are written as given, so a test can also ask for an index that doesn't exist.
struct TLangSysSpec {
  const char* Tag;  // nullptr: the default language system
  std::vector<uint16_t> Features;
  // 0xFFFF is the format's value for a language system without a required feature.
  uint16_t Required = 0xFFFF;
};
struct TScriptSpec {
  const char* Tag;
  std::vector<TLangSysSpec> Languages;
};
struct TLookupSpec {
  uint16_t Type;
  uint16_t Flags;
  // Each subtable's bytes; for an extension lookup, ignored: one extension
  // subtable per entry of Wrapped.
  std::vector<std::string> Subtables;
  std::vector<uint16_t> Wrapped;
};
struct TFeatureSpec {
  std::string Tag;
  std::vector<uint16_t> Lookups;
};

// A GSUB or GPOS 1.0 table.
std::string BuildTable(const std::vector<TScriptSpec>& aScripts, const std::vector<TFeatureSpec>& aFeatures,
                       const std::vector<TLookupSpec>& aLookups, uint16_t aMajor = 1) {
  TTableBytes t;
  // The header is two version words and the offsets of the script, feature and lookup lists at
  // bytes 4, 6 and 8. They start as zero and are filled in when the list is reached. Each list
  // below repeats the pattern: a count, records with zero offsets, then the bodies, with each
  // record's offset set as its body begins.
  t.U16(aMajor);
  t.U16(0);
  t.U16(0);
  t.U16(0);
  t.U16(0);
  // Script list.
  t.SetU16(4, uint32_t(t.Size()));
  // Offsets inside a list count from the start of that list. With a single script the list is at
  // 10, its record takes bytes 12 to 17, and the script follows at 18, so the offset written is 8.
  const size_t scriptList = t.Size();
  t.U16(uint32_t(aScripts.size()));
  std::vector<size_t> scriptRecords;
  for (const TScriptSpec& s : aScripts) {
    t.Tag(s.Tag);
    scriptRecords.push_back(t.Size());
    t.U16(0);
  }
  for (size_t i = 0; i < aScripts.size(); ++i) {
    const size_t script = t.Size();
    t.SetU16(scriptRecords[i], uint32_t(script - scriptList));
    // The place of the default language system's offset. It stays zero, meaning none, unless one
    // of the specs has no tag.
    t.U16(0);
    size_t others = 0;
    for (const TLangSysSpec& l : aScripts[i].Languages)
      others += l.Tag ? 1 : 0;
    t.U16(uint32_t(others));
    std::vector<std::pair<size_t, const TLangSysSpec*>> records;
    for (const TLangSysSpec& l : aScripts[i].Languages) {
      if (!l.Tag) {
        // The default language system has no record. Its offset is the first word of the script
        // table, so the script's own position is the place to fill in.
        records.push_back({script, &l});
        continue;
      }
      t.Tag(l.Tag);
      records.push_back({t.Size(), &l});
      t.U16(0);
    }
    for (auto [at, l] : records) {
      t.SetU16(at, uint32_t(t.Size() - script));
      t.U16(0);
      t.U16(l->Required);
      t.U16(uint32_t(l->Features.size()));
      for (uint16_t f : l->Features)
        t.U16(f);
    }
  }
  // Feature list.
  t.SetU16(6, uint32_t(t.Size()));
  const size_t featureList = t.Size();
  t.U16(uint32_t(aFeatures.size()));
  std::vector<size_t> featureRecords;
  for (const TFeatureSpec& f : aFeatures) {
    t.Tag(f.Tag.data());
    featureRecords.push_back(t.Size());
    t.U16(0);
  }
  for (size_t i = 0; i < aFeatures.size(); ++i) {
    t.SetU16(featureRecords[i], uint32_t(t.Size() - featureList));
    t.U16(0);
    t.U16(uint32_t(aFeatures[i].Lookups.size()));
    for (uint16_t l : aFeatures[i].Lookups)
      t.U16(l);
  }
  // Lookup list.
  t.SetU16(8, uint32_t(t.Size()));
  const size_t lookupList = t.Size();
  t.U16(uint32_t(aLookups.size()));
  std::vector<size_t> lookupRecords;
  for (size_t i = 0; i < aLookups.size(); ++i) {
    lookupRecords.push_back(t.Size());
    t.U16(0);
  }
  for (size_t i = 0; i < aLookups.size(); ++i) {
    const TLookupSpec& spec = aLookups[i];
    const size_t lookup = t.Size();
    t.SetU16(lookupRecords[i], uint32_t(lookup - lookupList));
    // Whether a lookup is an extension depends on Wrapped alone and not on Type. The caller must
    // also give the extension type, which is 7 for GSUB.
    const bool extension = !spec.Wrapped.empty();
    const size_t subCount = extension ? spec.Wrapped.size() : spec.Subtables.size();
    t.U16(spec.Type);
    t.U16(spec.Flags);
    t.U16(uint32_t(subCount));
    std::vector<size_t> subRecords;
    for (size_t s = 0; s < subCount; ++s) {
      subRecords.push_back(t.Size());
      t.U16(0);
    }
    // Flag 0x10 says that a mark filtering set is used, and the format then places its index right
    // after the subtable offsets. Without this word the reader would take the first bytes of a
    // subtable for it.
    if (spec.Flags & 0x10)
      t.U16(0);
    for (size_t s = 0; s < subCount; ++s) {
      t.SetU16(subRecords[s], uint32_t(t.Size() - lookup));
      if (extension) {
        // Format 1, the wrapped type, and an offset to a subtable right
        // behind: format 1 with an empty coverage and no sets.
        t.U16(1);
        t.U16(spec.Wrapped[s]);
        // The extension subtable is 2 + 2 + 4 = 8 bytes long and the offset counts from its start,
        // so 8 leads to the byte right behind it.
        t.U32(8);
        t.U16(1);
        // The coverage follows the three words of format, coverage offset and count, 6 bytes from
        // the start of the wrapped subtable.
        t.U16(6);
        t.U16(0);
        t.U16(1);
        t.U16(0);
      } else {
        t.U16(0);
      }
    }
  }
  return t.Bytes();
}

// What a test can look at after ReadTables: the font with its model, the warnings in the order
// they came, and the message of the last exception, empty if there was none.
struct TReadResult {
  TFontContainer Font;
  std::vector<std::string> Warnings;
  std::string Error;
};

// Reads the tables in the given order into one model, so a GPOS after a GSUB joins what is there.
// In each pair, true means GSUB and false GPOS. An exception ends only the table it came from, and
// its message is kept for the test.
void ReadTables(TReadResult& aResult, const std::vector<std::pair<bool, std::string>>& aTables,
                bool aStopOnWarning = false) {
  for (int i = 0; i < 8; ++i)
    aResult.Font.AddGlyph("g" + std::to_string(i));
  TOpenTypeFeatureSet& model = aResult.Font.FeatureSet();
  for (const auto& [gsub, bytes] : aTables) {
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    stream.SetPosition(0);
    std::unique_ptr<TOpenTypeFeatureSetReader> reader;
    if (gsub)
      reader = std::make_unique<TGSUBOpenTypeFeatureSetReader>(model);
    else
      reader = std::make_unique<TGPOSOpenTypeFeatureSetReader>(model);
    // Setting aContinue to false turns the warning into an exception with the same text, which the
    // catch below puts into Error.
    reader->fOnWarning = [&](const std::string& aMsg, bool& aContinue) {
      aResult.Warnings.push_back(aMsg);
      aContinue = !aStopOnWarning;
    };
    try {
      reader->LoadFromStream(stream);
    } catch (const Exception& e) {
      aResult.Error = e.Message();
    }
  }
  // Lookups are numbered by their place in the finished list. LookupIds depends on this, since it
  // returns these numbers.
  model.RebuildIds();
}

std::vector<int32_t> LookupIds(const TOpenTypeFeature& aFeature) {
  std::vector<int32_t> ids;
  for (TAbstractFeatureSetLookup* l : aFeature.Lookups().Values())
    ids.push_back(l->Id234());
  return ids;
}

std::vector<std::string> FeatureTags(const TOpenTypeFeatureLanguage* aLanguage) {
  std::vector<std::string> tags;
  // A missing language system gives an empty list, so the comparison in the test fails with a
  // readable difference instead of a null access.
  if (aLanguage)
    for (TOpenTypeFeature* f : aLanguage->Features().Values())
      tags.push_back(f->Tag().Tag());
  return tags;
}

const std::string kSingle = std::string("\0\1\0\6\0\0\0\1\0\0", 10);  // format 1, coverage at 6 (empty)

TEST(LayoutReaderFixtures, VersionTwoIsPassedOver) {
  TReadResult r;
  ReadTables(r, {{true, BuildTable({{"latn", {{nullptr, {0}}}}}, {{"liga", {0}}}, {{4, 0, {kSingle}, {}}}, 2)}});
  EXPECT_TRUE(r.Font.FeatureSet().IsEmpty());
  EXPECT_EQ(r.Error, "");
}

TEST(LayoutReaderFixtures, UnknownLookupTypeLeavesItsNeighbours) {
  TReadResult r;
  // GSUB lookup types end at 8, so type 9 is unknown and no lookup is made for it. The feature
  // asks for 0, 1 and 2 and must end with the first and third, which are now numbered 0 and 1.
  ReadTables(r, {{true, BuildTable({{"latn", {{nullptr, {0}}}}}, {{"liga", {0, 1, 2}}},
                                   {{1, 0, {kSingle}, {}}, {9, 0, {kSingle}, {}}, {4, 0, {kSingle}, {}}})}});
  TOpenTypeFeatureSet& model = r.Font.FeatureSet();
  ASSERT_EQ(model.Lookups().Count(), 2);
  // The model uses one numbering for both tables. GSUB types appear as 10 plus the type, so single
  // substitution, type 1, is 11 and ligatures, type 4, are 14.
  EXPECT_EQ(model.Lookups().Items(0).GetLookupKind(), 11);
  EXPECT_EQ(model.Lookups().Items(1).GetLookupKind(), 14);
  EXPECT_EQ(LookupIds(model.Features().Items(0)), (std::vector<int32_t>{0, 1}));
}

TEST(LayoutReaderFixtures, BlankTagsAndTheRequiredFeature) {
  TReadResult r;
  const std::string nul("\0\0\0\0", 4);
  // The script tag of four spaces is read as DFLT, and the tag of four zeros becomes a name made
  // from the feature's index, 3. The blank script lists features 1 and 2 and requires 3, and the
  // required one must come first.
  ReadTables(r, {{true, BuildTable({{"    ", {{nullptr, {1, 2}, 3}}}, {"latn", {{nullptr, {0}}, {"trk ", {2}}}}},
                                   {{"liga", {0}}, {"liga", {0}}, {"calt", {0}}, {nul, {0}}},
                                   {{4, 0, {kSingle}, {}}})}});
  TOpenTypeFeatureSet& model = r.Font.FeatureSet();
  ASSERT_EQ(model.Features().Count(), 4);
  // Repeated tags stay features of their own.
  EXPECT_EQ(model.Features().Items(1).Tag().Tag(), "liga");
  EXPECT_EQ(model.Features().Items(3).Tag().Tag(), "___3");
  TOpenTypeFeatureScript* dflt = model.Scripts().FindByTag(LayoutTag("DFLT"));
  ASSERT_NE(dflt, nullptr);
  EXPECT_EQ(FeatureTags(dflt->DefaultLanguage()), (std::vector<std::string>{"___3", "liga", "calt"}));
  TOpenTypeFeatureScript* latn = model.Scripts().FindByTag(LayoutTag("latn"));
  ASSERT_NE(latn, nullptr);
  // The count is 1 although latn has two language systems, because the default one is not among
  // the items. The other was written as "trk " and is found in capitals.
  ASSERT_EQ(latn->Languages().Count(), 1);
  EXPECT_EQ(latn->Languages().Items(0).Tag(), LayoutTag("TRK "));
}

TEST(LayoutReaderFixtures, IndexTags) {
  struct Case {
    int32_t Index;
    const char* Tag;
  };
  // The index is padded on the left with underscores to four characters. Longer numbers keep their
  // first four digits, so 12345 gives "1234", the same tag as index 1234.
  for (const Case& c : {Case{3, "___3"}, Case{7, "___7"}, Case{12, "__12"}, Case{123, "_123"}, Case{12345, "1234"}})
    EXPECT_EQ(TOpenTypeFeatureTagRec{TOpenTypeFeatureSetReader::IndexTag(c.Index)}.Tag(), c.Tag);
}

TEST(LayoutReaderFixtures, LookupIndexOutOfBoundsReachesTheHandler) {
  const std::string table =
      BuildTable({{"latn", {{nullptr, {0}}}}}, {{"liga", {0, 5}}}, {{4, 0, {kSingle}, {}}});
  {
    // With a handler that lets reading go on, the feature loses only the bad index 5 and keeps
    // lookup 0.
    TReadResult r;
    ReadTables(r, {{true, table}});
    ASSERT_EQ(r.Warnings, (std::vector<std::string>{"Feature is referencing a lookuptable that is out of bounds"}));
    EXPECT_EQ(LookupIds(r.Font.FeatureSet().Features().Items(0)), (std::vector<int32_t>{0}));
    EXPECT_EQ(r.Error, "");
  }
  {
    TReadResult r;
    ReadTables(r, {{true, table}}, true);
    EXPECT_EQ(r.Error, "Feature is referencing a lookuptable that is out of bounds");
  }
}

TEST(LayoutReaderFixtures, ExtensionsAreUnwrapped) {
  TReadResult r;
  // The three lookups are two extension subtables that wrap type 4, an extension inside an
  // extension, and an extension around the unknown type 9.
  ReadTables(r, {{true, BuildTable({{"latn", {{nullptr, {0}}}}}, {{"liga", {0, 1, 2}}},
                                   {{7, 0x0008, {}, {4, 4}}, {7, 0, {}, {7}}, {7, 0, {}, {9}}})}});
  TOpenTypeFeatureSet& model = r.Font.FeatureSet();
  ASSERT_EQ(model.Lookups().Count(), 3);
  // The wrapped ligature lookup with the extension's flags and one subtable per extension subtable.
  EXPECT_EQ(model.Lookups().Items(0).GetLookupKind(), 14);
  EXPECT_EQ(model.Lookups().Items(0).Flags(), 0x0008);
  EXPECT_EQ(model.Lookups().Items(0).SubTables().Count(), 2);
  // An extension wrapping an extension, and one wrapping an unknown type:
  // empty unknown lookups in the extension's place.
  for (int32_t i : {1, 2}) {
    EXPECT_EQ(model.Lookups().Items(i).GetLookupKind(), 0);
    EXPECT_EQ(model.Lookups().Items(i).SubTables().Count(), 0);
  }
  // Unlike a plain lookup of unknown type, a failed extension keeps its place, so the feature's
  // lookup numbers don't shift.
  EXPECT_EQ(LookupIds(model.Features().Items(0)), (std::vector<int32_t>{0, 1, 2}));
}

TEST(LayoutReaderFixtures, GposAfterGsubJoinsScripts) {
  // In a font, GSUB and GPOS are searched for a language separately, and each falls back to its
  // own default language system. The model has one set of languages for both, so a language that
  // only one table names must also receive the other table's default features, or text in that
  // language would lose them. In the specs, GSUB feature 0 is liga, and GPOS features 0 and 1 are
  // kern and mark.
  struct Case {
    const char* Name;
    std::vector<TLangSysSpec> Gsub;
    std::vector<TLangSysSpec> Gpos;
    std::vector<std::string> Default;
    std::vector<std::string> Turkish;
  };
  const Case cases[] = {
      // GSUB without language systems: GPOS's one gets its features, then GSUB's default ones.
      {"gsub default only", {{nullptr, {0}}}, {{nullptr, {0}}, {"TRK ", {1}}}, {"liga", "kern"}, {"mark", "liga"}},
      // Both with language systems: each keeps its own.
      {"both", {{nullptr, {0}}, {"TRK ", {0}}}, {{nullptr, {0}}, {"TRK ", {1}}}, {"liga", "kern"}, {"liga", "mark"}},
      // GPOS without language systems: its default features reach GSUB's.
      {"gpos default only", {{nullptr, {0}}, {"TRK ", {0}}}, {{nullptr, {0}}}, {"liga", "kern"}, {"liga", "kern"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TReadResult r;
    ReadTables(r, {{true, BuildTable({{"latn", c.Gsub}}, {{"liga", {0}}}, {{4, 0, {kSingle}, {}}})},
                   {false, BuildTable({{"latn", c.Gpos}}, {{"kern", {0}}, {"mark", {0}}}, {{2, 0, {kSingle}, {}}})}});
    TOpenTypeFeatureScript* latn = r.Font.FeatureSet().Scripts().FindByTag(LayoutTag("latn"));
    ASSERT_NE(latn, nullptr);
    EXPECT_EQ(r.Font.FeatureSet().Scripts().Count(), 1);
    EXPECT_EQ(FeatureTags(latn->DefaultLanguage()), c.Default);
    EXPECT_EQ(FeatureTags(latn->Languages().FindByTag(LayoutTag("TRK "))), c.Turkish);
  }
}

TEST(LayoutReaderFixtures, TruncatedListsAreRefusedNotReadAsZeros) {
  const std::string table = BuildTable({{"latn", {{nullptr, {0}}}}}, {{"liga", {0}}}, {{4, 0, {kSingle}, {}}});
  // Every cut of the table: no cut reads past its bytes, and a cut inside a
  // list's array never yields the list's items as zeros.
  for (size_t cut = 0; cut < table.size(); ++cut) {
    TReadResult r;
    ReadTables(r, {{true, table.substr(0, cut)}});
    TOpenTypeFeatureSet& model = r.Font.FeatureSet();
    for (TOpenTypeFeature* feature : model.Features().Values())
      EXPECT_EQ(feature->Tag().Tag(), "liga") << cut;
    for (TOpenTypeFeatureScript* script : model.Scripts().Values())
      EXPECT_EQ(script->Tag(), LayoutTag("latn")) << cut;
  }
  // A lookup count far beyond the bytes.
  std::string inflated = table;
  // The casts are needed where char is signed, as a byte of 0x80 or more would otherwise become a
  // negative number.
  const size_t lookupList = (uint8_t(table[8]) << 8) | uint8_t(table[9]);
  // Changes the high byte of the count, so 1 becomes 0x7F01, or 32513 lookups, whose offsets alone
  // would need about 65000 bytes.
  inflated[lookupList] = char(0x7F);
  TReadResult r;
  ReadTables(r, {{true, inflated}});
  EXPECT_EQ(r.Error, "Layout table data reaches past the end of the table");
  EXPECT_EQ(r.Font.FeatureSet().Lookups().Count(), 0);
}

// Structures shared through offsets could list far more than the table's
// bytes: many lookup records naming one lookup of many subtables, many
// language systems naming one long feature list. Both are refused once they
// pass a budget in proportion to the table's size.
TEST(LayoutReaderFixtures, SharedStructuresAreHeldToTheTablesSize) {
  const uint16_t n = 12000;
  {
    TTableBytes t;
    t.U16(1), t.U16(0), t.U16(0), t.U16(0), t.U16(10);
    t.U16(n);
    // The one lookup table lies behind the count and the n offsets, at 2 + 24000 = 24002 from the
    // start of the list, which still fits in 16 bits. All n lookup records lead there, so some
    // 48000 bytes describe 144 million subtables.
    const uint32_t lookup = 2 + 2 * n;
    for (uint16_t i = 0; i < n; ++i)
      t.U16(lookup);
    t.U16(1), t.U16(0), t.U16(n);
    for (uint16_t i = 0; i < n; ++i)
      t.U16(6);  // every subtable at the same place
    TReadResult r;
    ReadTables(r, {{true, t.Bytes()}});
    EXPECT_EQ(r.Error, "");
    // One warning is expected for each lookup that was left out, so lookups read and warnings add
    // up to n.
    EXPECT_EQ(r.Warnings.size(), size_t(n) - r.Font.FeatureSet().Lookups().Count());
    int64_t subtables = 0;
    for (TAbstractFeatureSetLookup* l : r.Font.FeatureSet().Lookups().Values())
      subtables += l->SubTables().Count();
    EXPECT_LT(subtables, 200000);
    EXPECT_GT(r.Font.FeatureSet().Lookups().Count(), 0);
  }
  {
    // One feature; a script of m language systems that all name one list of
    // m feature indexes.
    const uint16_t m = 6000;
    TTableBytes t;
    t.U16(1), t.U16(0), t.U16(10), t.U16(0), t.U16(0);
    t.U16(1);
    t.Tag("latn");
    t.U16(8);
    // 18: the script.
    t.U16(0);
    t.U16(m);
    // The shared language system begins after the script's two words and m records of 6 bytes, at
    // 36004. With m languages that each name m features, the script asks for 36 million
    // references.
    const uint32_t langSys = 4 + 6 * m;
    for (uint16_t i = 0; i < m; ++i) {
      t.Tag("TRK ");
      t.U16(langSys);
    }
    t.U16(0), t.U16(0xFFFF), t.U16(m);
    for (uint16_t i = 0; i < m; ++i)
      t.U16(0);
    // The feature list in 12 bytes: a count of 1, the tag, offset 8 (written as octal 10), then a
    // feature without parameters and without lookups.
    const std::string featureList = std::string("\0\1liga\0\10\0\0\0\0", 12);
    std::string bytes = t.Bytes() + featureList;
    // The feature list was appended after the script data, so its position is the size of that
    // data, 48028. It is written over the zero that the header holds at bytes 6 and 7.
    bytes[6] = char((t.Size()) >> 8);
    bytes[7] = char(t.Size());
    TReadResult r;
    ReadTables(r, {{true, bytes}});
    // The script is left out with a warning; the rest of the table stays.
    EXPECT_EQ(r.Error, "");
    EXPECT_EQ(r.Warnings, (std::vector<std::string>{"Layout table lists more references than its size allows"}));
    EXPECT_EQ(r.Font.FeatureSet().Scripts().Count(), 0);
    ASSERT_EQ(r.Font.FeatureSet().Features().Count(), 1);
  }
}

TEST(LayoutReaderFixtures, GdefClassesAndSets) {
  // GDEF 1.2: a GlyphClassDef (format 2: glyphs 1-2 base, 3 mark), a
  // MarkAttachClassDef with classes 1 and 2, two mark glyph sets.
  TTableBytes t;
  t.U16(1);
  t.U16(2);
  t.U16(14);  // GlyphClassDef
  t.U16(0);
  t.U16(0);
  t.U16(30);  // MarkAttachClassDef
  t.U16(46);  // MarkGlyphSetsDef
  // 14: ClassDef format 2, two ranges.
  t.U16(2);
  t.U16(2);
  t.U16(1), t.U16(2), t.U16(1);
  t.U16(3), t.U16(3), t.U16(3);
  // 30: ClassDef format 1 from glyph 3: classes 1, 2, 2, then 0.
  ASSERT_EQ(t.Size(), 30u);
  t.U16(1);
  t.U16(3);
  t.U16(4);
  // The classes belong to glyphs 3 to 6 in order, so class 1 holds glyph 3 and class 2 holds
  // glyphs 4 and 5. Together with class 0 this makes the three attach classes checked below.
  t.U16(1), t.U16(2), t.U16(2), t.U16(0);
  ASSERT_EQ(t.Size(), 44u);
  t.U16(0);  // padding
  // 46: MarkGlyphSetsDef: two coverages.
  t.U16(1);
  t.U16(2);
  t.U32(12);
  t.U32(18);
  t.U16(1), t.U16(1), t.U16(3);
  t.U16(1), t.U16(2), t.U16(4), t.U16(5);
  TFontContainer font;
  for (int i = 0; i < 8; ++i)
    font.AddGlyph("g" + std::to_string(i));
  TOpenTypeFeatureSet& model = font.FeatureSet();
  TMemoryStream stream;
  stream.WriteBuffer(t.Bytes().data(), int64_t(t.Size()));
  stream.SetPosition(0);
  TGDEFOpenTypeFeatureSetReader(model).LoadFromStream(stream);
  EXPECT_EQ(font.Glyphs(1).OTType(), gotBase);
  EXPECT_EQ(font.Glyphs(2).OTType(), gotBase);
  EXPECT_EQ(font.Glyphs(3).OTType(), gotMark);
  // Left out of the GlyphClassDef: class 0, not a class to compute.
  EXPECT_EQ(font.Glyphs(0).OTType(), gotUnassigned);
  EXPECT_EQ(font.Glyphs(4).OTType(), gotUnassigned);
  ASSERT_EQ(model.AttachClasses().Count(), 3);
  EXPECT_EQ(&model.AttachClasses().Items(0), &model.GlyphClasses().Class0());
  EXPECT_EQ(model.AttachClasses().Items(1).Glyphs().Count(), 1);
  EXPECT_EQ(model.AttachClasses().Items(2).Glyphs().Count(), 2);
  ASSERT_EQ(model.FilterClasses().Count(), 2);
  EXPECT_EQ(model.FilterClasses().Items(0).Glyphs().Count(), 1);
  EXPECT_EQ(model.FilterClasses().Items(1).Glyphs().Count(), 2);
  EXPECT_EQ(model.FilterClasses().Items(0).Name().rfind("MarkFilteringSet", 0), 0u);

  // Cut inside the second coverage: refused, not read as glyph 0.
  const std::string cut = t.Bytes().substr(0, t.Size() - 3);
  TFontContainer other;
  for (int i = 0; i < 8; ++i)
    other.AddGlyph("g" + std::to_string(i));
  TMemoryStream short_;
  short_.WriteBuffer(cut.data(), int64_t(cut.size()));
  short_.SetPosition(0);
  EXPECT_THROW(TGDEFOpenTypeFeatureSetReader(other.FeatureSet()).LoadFromStream(short_), EOTLFTableReaderException);
  // The first set was complete and had been added before the exception, so a failed read can leave
  // the model partly filled.
  EXPECT_EQ(other.FeatureSet().FilterClasses().Count(), 1);
}

// A glyph's "caret" anchors of the default master, slot by slot: the x of
// each defined anchor, "-" for an empty slot.
std::string CaretText(const TFontContainer& aFont, int32_t aGlyph) {
  TOpenTypeFeatureSet& model = aFont.FeatureSet();
  const TAnchorClass* caret = model.AnchorClasses().FindClass("caret");
  if (!caret)
    return "";
  // The null master selects the anchors of the default master. A glyph without a caret list gives
  // the same empty text as a font without the caret class.
  const TOTGPOSAnchorList* list = model.Anchors().FindBaseAnchors(aFont.Glyphs(aGlyph), *caret, nullptr);
  if (!list)
    return "";
  std::string text;
  for (int32_t i = 0; i < list->Count(); ++i) {
    TOTGPOSAnchor* anchor = nullptr;
    // ValidAnchor sets the pointer, which is read only when the call says that the slot is filled.
    // Empty slots still print "-", so the position of each later caret stays visible.
    text += (text.empty() ? "" : " ") + (list->ValidAnchor(i, anchor) ? std::to_string(anchor->XCoord()) : "-");
  }
  return text;
}

TEST(LayoutReaderFixtures, GdefCaretsBecomeCaretAnchors) {
  // GDEF 1.0 with a LigCaretList for glyphs 2 and 5.
  TTableBytes t;
  t.U16(1), t.U16(0), t.U16(0), t.U16(0), t.U16(12), t.U16(0);
  // 12: LigCaretList: Coverage at 8, two LigGlyphs at 16 and 46.
  t.U16(8), t.U16(2), t.U16(16), t.U16(46);
  // 20: Coverage format 1: glyphs 2 and 5.
  t.U16(1), t.U16(2), t.U16(2), t.U16(5);
  // 28: LigGlyph of glyph 2: a format 1 caret at 120, a format 2 (contour
  // point) caret, and a format 3 caret at 340 with a hinting Device table.
  ASSERT_EQ(t.Size(), 28u);
  t.U16(3), t.U16(8), t.U16(12), t.U16(16);
  t.U16(1), t.U16(120);
  t.U16(2), t.U16(7);
  // The Device table follows the caret's three words, at offset 6, and fills bytes 50 to 57. It
  // belongs to hinting and must not change the coordinate, so 340 is expected as it stands.
  t.U16(3), t.U16(340), t.U16(6);
  t.U16(12), t.U16(12), t.U16(1), t.U16(0x1000);
  // 58: LigGlyph of glyph 5: a format 2 caret, then a format 1 caret at -40.
  ASSERT_EQ(t.Size(), 58u);
  t.U16(2), t.U16(6), t.U16(10);
  t.U16(2), t.U16(3);
  // Written as 0xFFD8, which the reader must take as a signed number to get -40 and not 65496.
  t.U16(1), t.U16(uint16_t(-40));
  auto read = [](const std::string& aBytes, TFontContainer& aFont) {
    for (int i = 0; i < 8; ++i)
      aFont.AddGlyph("g" + std::to_string(i));
    TMemoryStream stream;
    stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
    stream.SetPosition(0);
    TGDEFOpenTypeFeatureSetReader(aFont.FeatureSet()).LoadFromStream(stream);
  };
  TFontContainer font;
  read(t.Bytes(), font);
  // A contour point caret names a point and has no coordinate of its own. Its slot stays empty
  // rather than being dropped, which keeps 340 as the third caret.
  EXPECT_EQ(CaretText(font, 2), "120 - 340");
  EXPECT_EQ(CaretText(font, 5), "- -40");
  EXPECT_EQ(CaretText(font, 3), "");
  ASSERT_NE(font.FeatureSet().AnchorClasses().FindClass("caret"), nullptr);
  EXPECT_EQ(font.FeatureSet().AnchorClasses().Count(), 1);

  // The carets survive the project block.
  TMemoryStream saved;
  font.FeatureSet().SaveToProjectStreamEx(saved);
  TFontContainer copy;
  // The copy needs the same glyphs before its model is loaded, because CaretText finds the carets
  // through them.
  for (int i = 0; i < 8; ++i)
    copy.AddGlyph("g" + std::to_string(i));
  saved.SetPosition(0);
  copy.FeatureSet().LoadFromProjectStreamEx(saved);
  EXPECT_EQ(CaretText(copy, 2), "120 - 340");
  EXPECT_EQ(CaretText(copy, 5), "- -40");

  // A Device table cut off at the end: refused, not read past the table.
  TFontContainer cut;
  // 54 bytes keep the first two words of the Device table that starts at 50 and lose the other
  // two.
  EXPECT_THROW(read(t.Bytes().substr(0, 58 - 4), cut), EOTLFTableReaderException);
}

TEST(LayoutReaderRealFonts, NastaliqCaretsAreFontToolsLigCaretList) {
  QV_CORPUS_FILE(nastaliq, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNastaliqUrdu-Regular.ttf");
  int code = -1;
  // Prints a line for each covered glyph, with its id and its carets, in the form CaretText uses:
  // a coordinate for formats 1 and 3 and "-" for format 2. A coverage lists its glyphs by
  // ascending id, which is the order of the loop below.
  const std::string expected = qv::testing::RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from fontTools.ttLib import TTFont\n"
       "f = TTFont(sys.argv[1])\n"
       "l = f['GDEF'].table.LigCaretList\n"
       "for name, lig in zip(l.Coverage.glyphs, l.LigGlyph):\n"
       "  xs = [str(c.Coordinate) if c.Format in (1, 3) else '-' for c in lig.CaretValue]\n"
       "  print('%d %s' % (f.getGlyphID(name), ' '.join(xs)))\n",
       nastaliq.string()},
      &code);
  ASSERT_EQ(code, 0) << expected;
  // An empty list on both sides would compare as equal, so the font must have carets for the test
  // to mean anything.
  ASSERT_FALSE(expected.empty());
  auto font = ImportFont(nastaliq, false);
  std::string actual;
  for (int32_t g = 0; g < font->Count(); ++g) {
    const std::string text = CaretText(*font, g);
    if (!text.empty())
      actual += std::to_string(g) + " " + text + "\n";
  }
  EXPECT_EQ(actual, expected);
}

// Real models with anchors on every master: the container's project block
// saved, loaded into a new container and saved again gives the same layout
// model bytes, and the anchors are back in their places.
TEST(LayoutReaderRealFonts, ModelsWithAnchorsSaveLoadSaveAlike) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(inter, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  for (const auto& path : {dejavu, inter}) {
    SCOPED_TRACE(path.filename().string());
    auto font = ImportFont(path, false);
    TOpenTypeFeatureSet& model = font->FeatureSet();
    TAnchorClass& top = model.AnchorClasses().ForceClass("top");
    TAnchorClass& bottom = model.AnchorClasses().ForceClass("bottom");
    const int32_t masters = font->FontMasters().Count();
    ASSERT_GT(masters, 0);
    for (int32_t m = 0; m < masters; ++m) {
      TFontMaster& master = font->FontMasters().Items(m);
      for (int32_t g = 1; g < std::min(font->Count(), 40); g += 3) {
        // The slot is g % 2, so glyphs with an odd number get slot 1 while slot 0 is never set.
        // Gaps of that kind must survive saving too. The coordinates depend on both glyph and
        // master, so an anchor that comes back in the wrong place is noticed.
        TOTGPOSAnchor& base = model.Anchors().ForceAnchor(font->Glyphs(g), top, &master, g % 2, false);
        base.SetXCoord(10 * g + m);
        base.SetYCoord(-5 * g);
        model.Anchors().ForceAnchor(font->Glyphs(g + 1), bottom, &master, 0, true).SetXCoord(g - m);
      }
      model.Anchors().ForceExit(font->Glyphs(2), &master).SetXCoord(300 + m);
    }
    TMemoryStream block;
    // The whole container is saved here and not just its model. The one it is loaded into starts
    // with no glyphs or masters, and the anchors are tied to both.
    font->SaveToProjectStreamEx(block);
    TFontContainer loaded;
    block.SetPosition(0);
    loaded.LoadFromProjectStreamEx(block);

    TMemoryStream first;
    TMemoryStream second;
    model.SaveToProjectStreamEx(first);
    loaded.FeatureSet().SaveToProjectStreamEx(second);
    // The sizes must agree before the bytes are compared, since memcmp reads the first block's
    // length from both.
    ASSERT_EQ(second.Size(), first.Size());
    EXPECT_EQ(std::memcmp(first.Memory(), second.Memory(), size_t(first.Size())), 0);
    EXPECT_TRUE(loaded.FeatureSet().EqualContent(model));
    TOpenTypeFeatureSet& back = loaded.FeatureSet();
    const TAnchorClass* loadedTop = back.AnchorClasses().FindClass("top");
    ASSERT_NE(loadedTop, nullptr);
    const TBaseLayer& lastMaster = loaded.FontMasters().Items(masters - 1);
    // The anchor is looked up with the loaded container's own glyph and master. Glyph 7 is one of
    // 1, 4, 7 and so on, and being odd it uses slot 1, so its x is 10 * 7 plus the index of the
    // last master and its y is -5 * 7.
    const TOTGPOSAnchor* anchor = back.Anchors().FindAnchor(loaded.Glyphs(7), *loadedTop, &lastMaster, 1, false);
    ASSERT_NE(anchor, nullptr);
    EXPECT_EQ(anchor->XCoord(), 70 + masters - 1);
    EXPECT_EQ(anchor->YCoord(), -35);
    const TOTGPOSAnchor* exit = back.Anchors().FindExit(loaded.Glyphs(2), &lastMaster);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->XCoord(), 300 + masters - 1);
  }
}

// Copying a model carries its anchors: assigning replaces the anchor
// classes and glyph anchors, merging adds the source's to those held.
TEST(LayoutReaderFixtures, AssignAndMergeCarryAnchors) {
  auto make = [](TFontContainer& aFont, const char* aClass, int32_t aGlyph, int32_t aX) {
    for (int i = 0; i < 6; ++i)
      aFont.AddGlyph("g" + std::to_string(i));
    TOpenTypeFeatureSet& model = aFont.FeatureSet();
    TAnchorClass& cls = model.AnchorClasses().ForceClass(aClass);
    model.Anchors().ForceAnchor(aFont.Glyphs(aGlyph), cls, nullptr, 0, false).SetXCoord(aX);
  };
  // Returns -1 both for a missing class and for a missing anchor. The coordinates used in this
  // test, 30 and 40, can't be mistaken for it.
  auto x = [](const TFontContainer& aFont, const char* aClass, int32_t aGlyph) -> int32_t {
    TOpenTypeFeatureSet& model = aFont.FeatureSet();
    const TAnchorClass* cls = model.AnchorClasses().FindClass(aClass);
    if (!cls)
      return -1;
    const TOTGPOSAnchor* a = model.Anchors().FindAnchor(aFont.Glyphs(aGlyph), *cls, nullptr, 0, false);
    return a ? a->XCoord() : -1;
  };
  TFontContainer source;
  make(source, "top", 3, 30);
  for (bool merge : {false, true}) {
    SCOPED_TRACE(merge ? "merge" : "assign");
    TFontContainer target;
    // The target starts with a class and an anchor that the source doesn't have. Assigning must
    // remove them and leave one class, while merging must keep them beside the source's and leave
    // two.
    make(target, "bottom", 4, 40);
    if (merge)
      target.FeatureSet().Merge(source.FeatureSet());
    else
      target.FeatureSet().AssignRC14(source.FeatureSet());
    EXPECT_EQ(x(target, "top", 3), 30);
    EXPECT_EQ(x(target, "bottom", 4), merge ? 40 : -1);
    EXPECT_EQ(target.FeatureSet().AnchorClasses().Count(), merge ? 2 : 1);
    // The copy stands on its own: the source's classes are not shared.
    EXPECT_NE(target.FeatureSet().AnchorClasses().FindClass("top"), source.FeatureSet().AnchorClasses().FindClass("top"));
  }
}

} // namespace layoutreader_test
} // namespace
