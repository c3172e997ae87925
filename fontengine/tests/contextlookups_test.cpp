// Context, chained context and reverse chaining lookups: real fonts' rules
// read as fontTools decompiles them and shaped as hb-shape shapes them,
// fixtures of every format in both tables, and the rule matcher's limits
// on rules built in DejaVu Sans's model.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/shapingtrace.h"
#include "testing/corpus.h"
#include "testing/thread_cpu_time.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace contextlookups_test {

using namespace qv;
using namespace qv::fontengine;

namespace {

constexpr const char* kFlatScript = QV_FONTENGINE_TEST_DATA "/context_flat.py";
constexpr const char* kMakeFont = QV_FONTENGINE_TEST_DATA "/make_context_font.py";
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNaskh = "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
constexpr const char* kDevanagari = "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
constexpr const char* kInter = "usr/share/fonts/truetype/inter-vf/Inter.var.ttf";

std::unique_ptr<TFontContainer> Import(const std::filesystem::path& aFont) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  TMemoryStream file;
  file.LoadFromFile(aFont.string());
  importer.ImportFromStream(file, TImportContext::Normal);
  return font;
}

std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  std::istringstream in(aText);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string ClassText(const TOpenTypeFeatureSet& aModel, const TGlyphClass& aClass) {
  if (&aClass == &aModel.GlyphClasses().Class0())
    return "*";
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < aClass.Glyphs().Count(); ++i)
    ids.push_back(aClass.Glyphs().Items(i).GlyphIndex());
  std::sort(ids.begin(), ids.end());
  std::string text;
  for (int32_t id : ids)
    text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

std::string ClassesText(const TOpenTypeFeatureSet& aModel, const TGlyphClassReferenceList& aList) {
  std::string text;
  for (int32_t i = 0; i < aList.Count(); ++i)
    text += (i ? "|" : "") + ClassText(aModel, aList.Items(i));
  return text;
}

// The model's contextual rules in the script's line format. Lookups are
// numbered per table as the table numbers them.
std::vector<std::string> FlatLines(TOpenTypeFeatureSet& aModel) {
  std::map<const TAbstractFeatureSetLookup*, int32_t> numbers;
  int32_t gsub = 0, gpos = 0;
  for (TAbstractFeatureSetLookup* lookup : aModel.Lookups().Values())
    numbers[lookup] = lookup->IsGPOS() ? gpos++ : gsub++;
  std::vector<std::string> lines;
  for (TAbstractFeatureSetLookup* lookup : aModel.Lookups().Values()) {
    const std::string head = std::string(lookup->IsGPOS() ? "GPOS " : "GSUB ") + std::to_string(numbers[lookup]) + ":";
    lookup->SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
      if (auto* rev = dynamic_cast<TGSUBRevChainingContextLookupSub*>(&aSub)) {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (TContextSubstTable* record : rev->Rule().SubstTables().Values())
          record->Table->SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSingle) {
            for (TGSUBSimpleItem* item : static_cast<TGSUBSingleLookupSub&>(aSingle).Items().Values())
              for (int32_t k = 0; k < item->Input().Items(0).Glyphs().Count(); ++k) {
                const TGlyphContainer& in = item->Input().Items(0).Glyphs().Items(k);
                pairs.emplace_back(in.GlyphIndex(), TGSUBSingleLookupSub::Substitute(*item, in)->GlyphIndex());
              }
          });
        std::sort(pairs.begin(), pairs.end());
        std::string text;
        for (const auto& [in, out] : pairs)
          text += (text.empty() ? "" : ",") + std::to_string(in) + ">" + std::to_string(out);
        lines.push_back(head + " B " + ClassesText(aModel, rev->Rule().BackTrack()) + " L " +
                        ClassesText(aModel, rev->Rule().LookAhead()) + " S " + text);
        return;
      }
      auto* context = dynamic_cast<TAbstractContextBaseLookupSub*>(&aSub);
      if (!context)
        return;
      for (TContextRule* rule : context->Rules().Values()) {
        std::string records;
        for (TContextSubstTable* record : rule->SubstTables().Values())
          records += (records.empty() ? "" : ",") + std::to_string(record->Sequence) + ":" +
                     std::to_string(numbers[record->Table]);
        lines.push_back(head + " B " + ClassesText(aModel, rule->BackTrack()) + " I " +
                        ClassesText(aModel, rule->Input()) + " L " + ClassesText(aModel, rule->LookAhead()) + " R " +
                        records);
      }
    });
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Both sides' lines as multisets; the first difference of each kind shown.
void ExpectSameLines(const std::vector<std::string>& aOurs, const std::vector<std::string>& aTheirs) {
  std::vector<std::string> missing, extra;
  std::set_difference(aTheirs.begin(), aTheirs.end(), aOurs.begin(), aOurs.end(), std::back_inserter(missing));
  std::set_difference(aOurs.begin(), aOurs.end(), aTheirs.begin(), aTheirs.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first: " << missing.front();
  EXPECT_TRUE(extra.empty()) << extra.size() << " extra, first: " << extra.front();
}

std::vector<std::string> FontToolsLines(const std::filesystem::path& aFont) {
  int code = -1;
  const std::string out = qv::testing::RunProgram({"/usr/bin/python3", kFlatScript, aFont.string()}, &code);
  EXPECT_EQ(code, 0) << out;
  return Lines(out);
}

TEST(ContextRealFonts, FlattenedRulesEqualFontTools) {
  struct TFont {
    const char* Package;
    const char* Path;
  };
  const TFont fonts[] = {
      {"fonts-dejavu-core", kDejaVu},
      {"fonts-inter-variable", kInter},
      {"fonts-noto-core", kNaskh},
      {"fonts-noto-core", kDevanagari},
  };
  for (const TFont& f : fonts) {
    QV_CORPUS_FILE(path, f.Package, f.Path);
    SCOPED_TRACE(path.filename().string());
    const std::vector<std::string> theirs = FontToolsLines(path);
    auto font = Import(path);
    const std::vector<std::string> ours = FlatLines(font->FeatureSet());
    EXPECT_GE(ours.size(), 8u);
    EXPECT_EQ(ours.size(), theirs.size());
    ExpectSameLines(ours, theirs);
  }
}

// --- Shaping against hb-shape ----------------------------------------------------------------

struct TShapedGlyph {
  int32_t Glyph, Advance, XOffset, YOffset;
  bool operator==(const TShapedGlyph&) const = default;
};

std::ostream& operator<<(std::ostream& aOut, const TShapedGlyph& aGlyph) {
  return aOut << aGlyph.Glyph << "@" << aGlyph.XOffset << "," << aGlyph.YOffset << "+" << aGlyph.Advance;
}

// engine-probe's run in visual order.
std::vector<TShapedGlyph> ProbeShape(const std::filesystem::path& aFont, const std::string& aText,
                                     const std::string& aVariations = {}) {
  std::vector<std::string> args = {QV_ENGINE_PROBE, "shape", aFont.string(), aText};
  if (!aVariations.empty()) {
    args.push_back("--variations");
    args.push_back(aVariations);
  }
  int code = -1;
  const std::string out = qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << out;
  std::vector<TShapedGlyph> glyphs;
  static const std::regex item(R"re(\{"g":(\d+),"ax":(-?\d+),"dx":(-?\d+),"dy":(-?\d+)\})re");
  const std::string run = out.substr(0, out.find("\"segments\""));
  for (auto it = std::sregex_iterator(run.begin(), run.end(), item); it != std::sregex_iterator(); ++it)
    glyphs.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4])});
  return glyphs;
}

// hb-shape's text output: [gid@dx,dy+ax|...].
std::vector<TShapedGlyph> HbShape(const std::filesystem::path& aFont, const std::string& aText,
                                  const std::string& aVariations = {}, const std::string& aFeatures = {}) {
  std::vector<std::string> args = {"hb-shape", "--no-glyph-names", "--no-clusters"};
  if (!aVariations.empty())
    args.push_back("--variations=" + aVariations);
  if (!aFeatures.empty())
    args.push_back("--features=" + aFeatures);
  args.push_back(aFont.string());
  args.push_back(aText);
  const std::string out = qv::testing::RunProgram(args);
  std::vector<TShapedGlyph> glyphs;
  static const std::regex item(R"((\d+)(?:@(-?\d+),(-?\d+))?\+(-?\d+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    glyphs.push_back({std::stoi(m[1]), std::stoi(m[4]), m[2].matched ? std::stoi(m[2]) : 0,
                      m[3].matched ? std::stoi(m[3]) : 0});
  }
  return glyphs;
}

void ExpectNear(const std::vector<TShapedGlyph>& aOurs, const std::vector<TShapedGlyph>& aTheirs, int32_t aUnits) {
  ASSERT_EQ(aOurs.size(), aTheirs.size());
  for (size_t i = 0; i < aOurs.size(); ++i) {
    EXPECT_EQ(aOurs[i].Glyph, aTheirs[i].Glyph) << i;
    EXPECT_NEAR(aOurs[i].Advance, aTheirs[i].Advance, aUnits) << i;
    EXPECT_NEAR(aOurs[i].XOffset, aTheirs[i].XOffset, aUnits) << i;
    EXPECT_NEAR(aOurs[i].YOffset, aTheirs[i].YOffset, aUnits) << i;
  }
}

// Inter's 'calt' raises punctuation between figures and capitals, joins
// arrows and picks case forms, all through chained contexts; its kerning
// varies with the location. The engine's default features include capital
// spacing ('cpsp'), which hb-shape leaves off.
TEST(ContextRealFonts, InterContextualAlternatesEqualHbShapeAtItsInstances) {
  QV_CORPUS_FILE(inter, "fonts-inter-variable", kInter);
  const std::string texts[] = {"12:30 10x20 3/4 1-2", "(A-B) [HELLO] {X} A:B", "x --> <-- :) 1:1 A-B (H)"};
  for (const char* at : {"", "wght=100", "wght=900", "slnt=-10", "wght=700,slnt=-10"})
    for (const std::string& text : texts) {
      SCOPED_TRACE(std::string(at) + " " + text);
      const auto theirs = HbShape(inter, text, at, "+cpsp");
      ExpectNear(ProbeShape(inter, text, at), theirs, 1);
      // The contexts fire: without them hb-shape shapes another run.
      EXPECT_NE(theirs, HbShape(inter, text, at, "+cpsp,-calt"));
    }
}

// Noto Naskh's 'rlig' forms lam-alef through a chained context that calls
// the lam and alef forms at their two positions, marks skipped (and then
// attached to the ligature).
TEST(ContextRealFonts, NaskhRequiredLigaturesEqualHbShape) {
  QV_CORPUS_FILE(naskh, "fonts-noto-core", kNaskh);
  const std::string texts[] = {
      "\xD9\x84\xD8\xA7 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",                      // la salam
      "\xD9\x84\xD8\xA3 \xD9\x84\xD8\xA5 \xD9\x84\xD8\xA2",                      // lam with hamza alefs
      "\xD8\xA8\xD9\x84\xD8\xA7 \xD8\xB9\xD9\x84\xD8\xA7 \xD9\x83\xD9\x84\xD8\xA7\xD9\x85",  // medial lam
      "\xD9\x81\xD9\x84\xD8\xA7\xD9\x86 \xD8\xA7\xD9\x84\xD8\xA3\xD9\x85\xD8\xB1",
      // With harakat between lam and alef.
      "\xD9\x84\xD9\x8E\xD8\xA7 \xD8\xB3\xD9\x8E\xD9\x84\xD9\x8E\xD8\xA7\xD9\x85\xD9\x8C",
      "\xD9\x84\xD9\x91\xD8\xA7 \xD8\xA8\xD9\x90\xD9\x84\xD9\x8E\xD8\xA3 \xD9\x81\xD9\x8E\xD9\x84\xD9\x8E\xD8\xA7",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const auto theirs = HbShape(naskh, text);
    EXPECT_EQ(ProbeShape(naskh, text), theirs);
    EXPECT_NE(theirs, HbShape(naskh, text, "", "-rlig"));
  }
}

// --- Fixtures of every format ---------------------------------------------------------------

struct TFixture {
  std::filesystem::path Path;
  std::string Formats;  // the script's "TABLE TYPE.FORMAT" lines
};

TFixture MakeFont(const qv::testing::TempRoot& aRoot, const std::string& aName, int aFormat,
                  const std::vector<std::string>& aFlags, const std::string& aFeatures) {
  TFixture fixture{aRoot.Path() / (aName + ".ttf"), {}};
  std::vector<std::string> args = {"/usr/bin/python3", kMakeFont, fixture.Path.string(), std::to_string(aFormat)};
  args.insert(args.end(), aFlags.begin(), aFlags.end());
  args.push_back(aFeatures);
  int code = -1;
  fixture.Formats = qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << fixture.Formats;
  return fixture;
}

const char* const kLookups =
    "lookup S1 { sub a by a.alt; sub b by b.alt; sub c by c.alt; sub d by d.alt; } S1;"
    "lookup S2 { sub c by c.alt; sub d by d.alt; sub b by b.alt; } S2;"
    "lookup K1 { pos a 100; pos b -50; pos c <10 20 30 0>; pos d <0 -40 0 0>; } K1;"
    "lookup K2 { pos c <0 0 -70 0>; pos d 25; pos b <5 5 5 5>; } K2;"
    "@AB = [a b]; @CD = [c d]; @XY = [x y];";

TEST(ContextFixtures, EveryFormatOfBothTablesReadsAsFontToolsAndShapesAsHbShape) {
  struct TCase {
    int Format;
    std::vector<std::string> Flags;
    std::string Features;
    std::string Formats;
    std::string Text;
    const char* Feature;  // the feature of the contexts
  };
  const std::string gsubContext1 = "feature calt { sub a' lookup S1 b' c' lookup S2; sub b' lookup S1 a'; } calt;";
  const std::string gsubContext2 = "feature calt { sub @AB' lookup S1 @CD' lookup S2; sub @CD' lookup S1 @AB'; } calt;";
  const std::string gsubChained1 = "feature calt { sub x a' lookup S1 b' y; sub a' lookup S1 c; } calt;";
  const std::string gsubChained2 = "feature calt { sub @XY @AB' lookup S1 @CD; sub e @CD' lookup S2 @AB' lookup S1; } calt;";
  const std::string gposContext1 = "feature kern { pos a' lookup K1 b' lookup K2 c' lookup K2; pos d' lookup K1 a'; } kern;";
  const std::string gposContext2 = "feature kern { pos @AB' lookup K1 @CD' lookup K2; pos @CD' lookup K1 @AB'; } kern;";
  const std::string gposChained1 = "feature kern { pos x a' lookup K1 b' lookup K2 y; pos a' lookup K1 c; } kern;";
  const std::string gposChained2 = "feature kern { pos @XY @AB' lookup K1 @CD; pos e @CD' lookup K2 @AB' lookup K1; } kern;";
  const std::string text = "abc ba ac bd ca da xaby xab ac xac ybd ecb edax";
  const TCase cases[] = {
      {1, {}, gsubContext1, "GSUB 5.1\n", text, "calt"},
      {2, {}, gsubContext2, "GSUB 5.2\n", text, "calt"},
      {3, {}, gsubContext2, "GSUB 5.3\nGSUB 5.3\n", text, "calt"},
      {1, {}, gsubChained1, "GSUB 6.1\n", text, "calt"},
      {2, {}, gsubChained2, "GSUB 6.2\n", text, "calt"},
      {3, {}, gsubChained2, "GSUB 6.3\nGSUB 6.3\n", text, "calt"},
      {1, {"--context-pos"}, gposContext1, "GPOS 7.1\n", text, "kern"},
      {2, {"--context-pos"}, gposContext2, "GPOS 7.2\n", text, "kern"},
      {3, {"--context-pos"}, gposContext2, "GPOS 7.3\nGPOS 7.3\n", text, "kern"},
      {1, {}, gposChained1, "GPOS 8.1\n", text, "kern"},
      {2, {}, gposChained2, "GPOS 8.2\n", text, "kern"},
      {3, {}, gposChained2, "GPOS 8.3\nGPOS 8.3\n", text, "kern"},
      // Extension lookups are unwrapped: the wrapped lookups take their places.
      {2, {"--extension"}, gsubChained2 + gposChained2, "GSUB 6.2 (extension)\nGPOS 8.2 (extension)\n", text,
       "calt,-kern"},
      {3, {"--extension", "--context-pos"}, gsubContext1 + gposContext2,
       "GSUB 5.3 (extension)\nGSUB 5.3 (extension)\nGPOS 7.3 (extension)\nGPOS 7.3 (extension)\n", text,
       "calt,-kern"},
  };
  qv::testing::TempRoot root;
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Formats);
    const TFixture fixture = MakeFont(root, "f" + std::to_string(n++), c.Format, c.Flags, kLookups + c.Features);
    EXPECT_EQ(fixture.Formats, c.Formats);
    auto font = Import(fixture.Path);
    const std::vector<std::string> ours = FlatLines(font->FeatureSet());
    EXPECT_EQ(ours, FontToolsLines(fixture.Path));
    EXPECT_FALSE(ours.empty());
    for (TAbstractFeatureSetLookup* lookup : font->FeatureSet().Lookups().Values())
      EXPECT_NE(lookup->GetLookupKind(), 255);
    const auto theirs = HbShape(fixture.Path, c.Text);
    EXPECT_EQ(ProbeShape(fixture.Path, c.Text), theirs);
    EXPECT_NE(theirs, HbShape(fixture.Path, c.Text, "", std::string("-") + c.Feature));
  }
}

// Class 0 of a format 2 subtable stands for the glyphs its ClassDef puts in
// no class, whichever rules use the other classes; a rule set of class 0
// starts only at glyphs the coverage lists (the subtable is described in
// make_context_font.py).
TEST(ContextFixtures, ClassZeroMatchesTheGlyphsOfNoClass) {
  qv::testing::TempRoot root;
  const TFixture fixture = MakeFont(
      root, "class0", 0, {"--class0"},
      "lookup S { sub a by a.alt; sub b by b.alt; sub c by c.alt; sub d by d.alt; } S;"
      "lookup C { sub x a' lookup S; } C; lookup T { sub a by b.alt; sub c by d.alt; } T;"
      "feature calt { lookup C; } calt; feature ss01 { lookup T; } ss01;");
  EXPECT_EQ(fixture.Formats, "GSUB 6.2\n");
  auto font = Import(fixture.Path);
  EXPECT_EQ(FlatLines(font->FeatureSet()), FontToolsLines(fixture.Path));
  const auto name = [&](int32_t aGlyph) { return font->Glyphs(aGlyph).Name(); };
  struct TCase {
    const char* Text;
    std::vector<std::string> Expected;
  } cases[] = {
      // x is of backtrack class 1, which only the first rule uses.
      {"xa", {"x", "a"}},
      {"ya", {"y", "a"}},
      {"ea", {"e", "a.alt"}},
      {"xaz", {"x", "a.alt", "z"}},
      // a is of input class 1, which only other rules use.
      {"ba", {"b", "a.alt"}},
      {"bc", {"b", "d.alt"}},
      {"cz", {"c.alt", "z"}},
      // d is of no input class, but the coverage does not list it.
      {"dz", {"d", "z"}},
  };
  for (const TCase& c : cases) {
    const auto theirs = HbShape(fixture.Path, c.Text);
    const auto ours = ProbeShape(fixture.Path, c.Text);
    EXPECT_EQ(ours, theirs) << c.Text;
    std::vector<std::string> names;
    for (const TShapedGlyph& g : ours)
      names.push_back(name(g.Glyph));
    EXPECT_EQ(names, c.Expected) << c.Text;
  }
}

// The run is visited from its end: the last a has no lookahead, the middle
// one becomes b, and the first then sees b and stays.
TEST(ContextFixtures, ReverseChainingRunsFromTheEnd) {
  qv::testing::TempRoot root;
  const TFixture fixture = MakeFont(root, "reverse", 0, {}, "feature calt { rsub a' a by b; rsub [x y] c' by d; } calt;");
  EXPECT_EQ(fixture.Formats, "GSUB 8.1\nGSUB 8.1\n");
  auto font = Import(fixture.Path);
  EXPECT_EQ(FlatLines(font->FeatureSet()), FontToolsLines(fixture.Path));
  struct TCase {
    const char* Text;
    std::vector<int32_t> Expected;  // a 1, b 2, c 3, d 4, x 6, y 7
  } cases[] = {{"aaa", {1, 2, 1}}, {"aaaa", {2, 1, 2, 1}}, {"xc yc cc", {6, 4, 0, 7, 4, 0, 3, 3}}};
  for (const TCase& c : cases) {
    const auto ours = ProbeShape(fixture.Path, c.Text);
    EXPECT_EQ(ours, HbShape(fixture.Path, c.Text)) << c.Text;
    std::vector<int32_t> ids;
    for (const TShapedGlyph& g : ours)
      ids.push_back(g.Glyph);
    EXPECT_EQ(ids, c.Expected) << c.Text;
  }
  // A copy of the model (a lookup list assigned) keeps the reverse lookups
  // calling their single substitutions.
  TFontContainer copy;
  copy.SetGlyphCount(font->Count());
  copy.FeatureSet().AssignRC14(font->FeatureSet());
  EXPECT_EQ(FlatLines(copy.FeatureSet()), FlatLines(font->FeatureSet()));
}

// --- Rules built in DejaVu Sans's model --------------------------------------------------------

using TNames = std::vector<std::string>;

class ContextRulesDejaVu : public ::testing::Test {
protected:
  void SetUp() override {
    const std::filesystem::path path = qv::testing::CorpusFile("fonts-dejavu-core", kDejaVu);
    if (path.empty())
      QV_CORPUS_MISSING("fonts-dejavu-core");
    Font = Import(path);
  }
  TOpenTypeFeatureSet& Model() { return Font->FeatureSet(); }
  TGlyphClass& Single(const char* aName) {
    TGlyphClass* cls = nullptr;
    EXPECT_TRUE(Model().GlyphClasses().ForceByGlyphName(aName, cls)) << aName;
    return *cls;
  }
  TGlyphClass& Class(std::initializer_list<const char*> aNames) {
    auto cls = std::make_unique<TGlyphClass>(Model(), gcsUser);
    for (const char* name : aNames)
      cls->Glyphs().Add(Single(name).PrimaryGlyph());
    return Model().GlyphClasses().Add(std::move(cls));
  }
  TGlyphClass& Class0() { return Model().GlyphClasses().Class0(); }
  TAbstractFeatureSetLookup& NewLookup(int32_t aKind, uint16_t aFlags = 0) {
    TAbstractFeatureSetLookup& lookup = Model().Lookups().Add(Model().AddLookupOfKind(aKind));
    lookup.SetFlags(aFlags);
    return lookup;
  }
  // A single substitution lookup of the pairs.
  TAbstractFeatureSetLookup& Singles(std::initializer_list<std::pair<const char*, const char*>> aPairs,
                                     const char* aName = "") {
    TAbstractFeatureSetLookup& lookup = NewLookup(11);
    lookup.SetName(aName);
    auto& sub = static_cast<TGSUBSingleLookupSub&>(lookup.AddSubTable());
    for (const auto& [from, to] : aPairs)
      sub.AddItem({&Single(from)}, {&Single(to)});
    return lookup;
  }
  TAbstractContextBaseLookupSub& Context(TAbstractFeatureSetLookup& aLookup) {
    return static_cast<TAbstractContextBaseLookupSub&>(aLookup.AddSubTable());
  }
  TContextRule& Rule(TAbstractContextBaseLookupSub& aSub, std::vector<TGlyphClass*> aBack,
                     std::vector<TGlyphClass*> aInput, std::vector<TGlyphClass*> aLook,
                     std::vector<std::pair<TAbstractFeatureSetLookup*, int32_t>> aRecords) {
    TContextRule& rule = aSub.AddRule();
    for (TGlyphClass* cls : aBack)
      rule.BackTrack().AddRef(*cls);
    for (TGlyphClass* cls : aInput)
      rule.Input().AddRef(*cls);
    for (TGlyphClass* cls : aLook)
      rule.LookAhead().AddRef(*cls);
    for (const auto& [lookup, sequence] : aRecords)
      rule.SubstTables().Add(*lookup, sequence);
    return rule;
  }
  TGlyphRun& NewRun(const std::string& aText) {
    fRun = std::make_unique<TGlyphRun>(*Font);
    fRun->AddString(aText, *Font->FontMasters().DefaultMaster());
    fRun->Prepare(0);
    return *fRun;
  }
  // The glyph names after the lookup ran over the text; the trace lines
  // when asked for.
  TNames Run(TAbstractFeatureSetLookup& aLookup, const std::string& aText, std::vector<std::string>* aTrace = nullptr) {
    TGlyphRun& run = NewRun(aText);
    TNames names;
    for (int32_t s = 0; s < run.Count(); ++s) {
      run.Items(s).TraceFeature(nullptr, nullptr, &aLookup);
      aLookup.SubTables().ApplyToRun(run.Items(s), 0);
      for (int32_t i = 0; i < run.Items(s).Count(); ++i)
        names.push_back(run.Items(s).Items(i).GlyphName());
    }
    if (aTrace)
      run.DebugRoot().CollectLines(*aTrace);
    return names;
  }
  static int32_t CountLines(const std::vector<std::string>& aTrace, const std::string& aText) {
    return int32_t(std::count_if(aTrace.begin(), aTrace.end(),
                                 [&](const std::string& l) { return l.find(aText) != std::string::npos; }));
  }
  std::unique_ptr<TFontContainer> Font;
  std::unique_ptr<TGlyphRun> fRun;
};

// The backtrack must fit into the raw entries before the index; skipped
// glyphs are stepped over while matching.
TEST_F(ContextRulesDejaVu, BacktrackAtTheRunStartAndSkippedMarks) {
  TAbstractFeatureSetLookup& ax = Singles({{"a", "x"}});
  for (uint16_t flags : {uint16_t(0), kLookupIgnoreMarks}) {
    TAbstractFeatureSetLookup& lookup = NewLookup(15, flags);
    Rule(Context(lookup), {&Single("a"), &Single("a")}, {&Single("a")}, {}, {{&ax, 0}});
    EXPECT_EQ(Run(lookup, "aa"), (TNames{"a", "a"}));
    EXPECT_EQ(Run(lookup, "aaa"), (TNames{"a", "a", "x"}));
    const TNames marked = Run(lookup, "a\xCC\x81" "aa");
    EXPECT_EQ(marked, (TNames{"a", "acutecomb", "a", flags ? "x" : "a"})) << flags;
  }
}

TEST_F(ContextRulesDejaVu, AContextCallingItselfStopsAtDepth100) {
  TAbstractFeatureSetLookup& ax = Singles({{"a", "x"}});
  TAbstractFeatureSetLookup& self = NewLookup(15);
  // The innermost match applies nothing; the one around it goes on to a -> x.
  Rule(Context(self), {}, {&Single("a")}, {}, {{&self, 0}, {&ax, 0}});
  std::vector<std::string> trace;
  EXPECT_EQ(Run(self, "a", &trace), (TNames{"x"}));
  EXPECT_EQ(CountLines(trace, "Warning: Context depth overrun. Be aware of infinite recursion."), 1);
  EXPECT_EQ(CountLines(trace, "Match index 0 : Input: a"), kContextDepthLimit - 1);
  EXPECT_EQ(fRun->Items(0).Depth, 0);
}

// Two calls per match would double the work at every level (2^99 rule
// applications): the run's budget ends it.
TEST_F(ContextRulesDejaVu, AContextCallingItselfTwiceEndsInTheBudget) {
  TAbstractFeatureSetLookup& twice = NewLookup(15);
  Rule(Context(twice), {}, {&Single("a")}, {}, {{&twice, 0}, {&twice, 0}});
  TGlyphRun run(*Font);
  run.AddString("a", *Font->FontMasters().DefaultMaster());
  // Every look at the clock takes a millisecond.
  auto now = std::chrono::steady_clock::now();
  int64_t looks = 0;
  run.SetClock([&] {
    ++looks;
    return now += std::chrono::milliseconds(1);
  });
  run.Prepare(1000);
  try {
    twice.ApplyToRunFull(run.Items(0), 0);
    ADD_FAILURE() << "no budget";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Shaping engine out of time");
  }
  EXPECT_LT(looks, 1100);
  EXPECT_EQ(run.Items(0).Depth, 0);
  EXPECT_EQ(run.Items(0).OperateRangeLength, 0);
}

// Class0 at a position matches the glyphs of none of the rule's classes of
// that sequence and none of the subtable's exclusion classes.
TEST_F(ContextRulesDejaVu, ClassZeroExcludesTheRulesClassesAndTheExclusions) {
  TAbstractFeatureSetLookup& toY = Singles({{"a", "y"}, {"b", "y"}, {"c", "y"}, {"x", "y"}});
  TAbstractFeatureSetLookup& lookup = NewLookup(15);
  TAbstractContextBaseLookupSub& sub = Context(lookup);
  Rule(sub, {}, {&Single("a"), &Class0()}, {}, {{&toY, 1}});
  sub.InputExcl().AddRef(Class({"x", "z"}));
  EXPECT_TRUE(sub.UsesClass0());
  struct TCase {
    const char* Text;
    TNames Expected;
  } cases[] = {{"ab", {"a", "y"}}, {"ac", {"a", "y"}}, {"aa", {"a", "a"}}, {"ax", {"a", "x"}}};
  for (const TCase& c : cases)
    EXPECT_EQ(Run(lookup, c.Text), c.Expected) << c.Text;
}

// A rule without records needs a context to match; with one it matches,
// changes nothing and ends the lookup at that glyph.
TEST_F(ContextRulesDejaVu, RulesWithoutRecordsAndRecordsPastTheInput) {
  TAbstractFeatureSetLookup& ax = Singles({{"a", "x"}, {"b", "y"}}, "Single1");
  TAbstractFeatureSetLookup& inputOnly = NewLookup(15);
  Rule(Context(inputOnly), {}, {&Single("a")}, {}, {});
  Rule(Context(inputOnly), {}, {&Single("a")}, {}, {{&ax, 0}});
  EXPECT_EQ(Run(inputOnly, "a"), (TNames{"x"}));
  TAbstractFeatureSetLookup& withContext = NewLookup(15);
  Rule(Context(withContext), {}, {&Single("a")}, {&Single("b")}, {});
  Rule(Context(withContext), {}, {&Single("a")}, {}, {{&ax, 0}});
  EXPECT_EQ(Run(withContext, "ab"), (TNames{"a", "b"}));
  EXPECT_EQ(Run(withContext, "ac"), (TNames{"x", "c"}));

  // Position 3 of a two-glyph input has no marked entry; the next record runs.
  TAbstractFeatureSetLookup& past = NewLookup(15);
  Rule(Context(past), {}, {&Single("a"), &Single("b")}, {}, {{&ax, 3}, {&ax, 1}});
  std::vector<std::string> trace;
  EXPECT_EQ(Run(past, "abab", &trace), (TNames{"a", "y", "a", "y"}));
  EXPECT_EQ(CountLines(trace, "Error: Single1 - Sequence index out of bounds 3"), 2);
}

TEST_F(ContextRulesDejaVu, MaxContextItemCountsAndFirstUse) {
  TAbstractFeatureSetLookup& ax = Singles({{"a", "x"}, {"b", "y"}, {"c", "z"}});
  TAbstractFeatureSetLookup& lookup = NewLookup(15);
  TAbstractContextBaseLookupSub& sub = Context(lookup);
  TGlyphClass& a = Single("a");
  Rule(sub, {&a, &a, &a}, {&a, &a}, {&a}, {{&ax, 0}});
  EXPECT_EQ(sub.GetMaxContext(), 3);
  EXPECT_EQ(lookup.GetMaxContext(), 3);
  // The called lookups count; a contextual one ends the count.
  Rule(sub, {}, {&a}, {}, {{&ax, 0}, {&lookup, 0}, {&ax, 0}});
  EXPECT_EQ(sub.GetItemCount(), 6);
  EXPECT_EQ(lookup.GetItemCount(), -1);
  // A new contextual lookup starts with one empty rule.
  TAbstractFeatureSetLookup& fresh = NewLookup(5);
  Model().Lookups().InitForFirstUse(fresh);
  auto& first = static_cast<TAbstractContextBaseLookupSub&>(fresh.SubTables().Items(0));
  ASSERT_EQ(first.Rules().Count(), 1);
  EXPECT_EQ(first.Rules().Items(0).Name(), "Rule 1");
  EXPECT_TRUE(first.Empty());
}

TEST_F(ContextRulesDejaVu, ProjectRecordsOfBothVersionsAndTheUndoRecord) {
  TAbstractFeatureSetLookup& ax = Singles({{"a", "x"}});
  TAbstractFeatureSetLookup& lookup = NewLookup(15);
  TAbstractContextBaseLookupSub& sub = Context(lookup);
  TGlyphClass& gone = Class({"d", "e"});
  Rule(sub, {&Class({"b", "c"})}, {&Single("a"), &Class0()}, {&Single("f")}, {{&ax, 0}});
  Rule(sub, {}, {&gone}, {}, {{&ax, 0}, {&lookup, 1}});
  sub.BackTrackExcl().AddRef(Class({"q", "r"}));
  Model().RebuildIds();
  TMemoryStream record;
  sub.SaveToProjectStreamRC14(record);
  record.SetPosition(0);
  std::unique_ptr<TAbstractFeatureSetLookupSub> read = lookup.CreateSubTable();
  read->LoadFromProjectStreamRC13(record, 12);
  EXPECT_EQ(record.Position(), record.Size());
  read->ResolveLookupReferences(nullptr);
  EXPECT_TRUE(sub.MatchesSub(*read));
  EXPECT_FALSE(sub.MatchesSub(sub));

  // Version 7: one rule given directly, named "Rule 1", no exclusions.
  TMemoryStream old;
  WriteUnicodeString(old, "Old");
  WriteUnicodeString(old, "");
  const TContextRule& rule = sub.Rules().Items(0);
  rule.BackTrack().SaveToProjectStream(old);
  rule.Input().SaveToProjectStream(old);
  rule.LookAhead().SaveToProjectStream(old);
  rule.SubstTables().SaveToProjectStream(old);
  old.SetPosition(0);
  std::unique_ptr<TAbstractFeatureSetLookupSub> oldRead = lookup.CreateSubTable();
  oldRead->LoadFromProjectStreamRC13(old, 7);
  oldRead->ResolveLookupReferences(nullptr);
  auto& oldSub = static_cast<TAbstractContextBaseLookupSub&>(*oldRead);
  ASSERT_EQ(oldSub.Rules().Count(), 1);
  EXPECT_EQ(oldSub.Rules().Items(0).Name(), "Rule 1");
  EXPECT_TRUE(oldSub.Rules().Items(0).Matches(rule));

  // Deleting d and e drops the rule that uses them; the undo record puts it back.
  for (int32_t i = 0; i < gone.Glyphs().Count(); ++i)
    gone.Glyphs().Items(i).States.Include(gsDeletePending);
  gone.CalculateClassDeletionFlags();
  lookup.CalculateDeletionFlags();
  EXPECT_TRUE(sub.Flags.Contains(ccfChanged));
  EXPECT_FALSE(sub.Flags.Contains(ccfDelete));
  TMemoryStream undo;
  lookup.SaveToUndoStream(undo);
  lookup.DeleteMarkedGlyphs();
  ASSERT_EQ(sub.Rules().Count(), 1);
  undo.SetPosition(0);
  lookup.LoadFromUndoStream(undo);
  EXPECT_EQ(undo.Position(), undo.Size());
  ASSERT_EQ(lookup.SubTables().Count(), 1);
  EXPECT_TRUE(sub.Rules().Matches(static_cast<TAbstractContextBaseLookupSub&>(*read).Rules()));

  TMemoryStream bad;
  for (int32_t v : {-1, -1, 1, 5})
    WriteInt32(bad, v);
  WriteBoolean(bad, false);
  bad.SetPosition(0);
  try {
    lookup.LoadFromUndoStream(bad);
    ADD_FAILURE() << "position 5 read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Undo/Redo stream error: Chain index out of bounds (5)");
  }
}

// A context lookup read from a font is copied as a chained one with the
// same rules and no backtrack or lookahead.
TEST(ContextFixtures, ACopiedContextLookupIsChained) {
  qv::testing::TempRoot root;
  const TFixture fixture = MakeFont(root, "copy", 1, {},
                                    std::string(kLookups) + "feature calt { sub a' lookup S1 b' c' lookup S2; } calt;");
  EXPECT_EQ(fixture.Formats, "GSUB 5.1\n");
  auto font = Import(fixture.Path);
  TOpenTypeFeatureSet& model = font->FeatureSet();
  TAbstractFeatureSetLookup* context = nullptr;
  for (TAbstractFeatureSetLookup* lookup : model.Lookups().Values())
    if (dynamic_cast<TGSUBContextLookup*>(lookup))
      context = lookup;
  ASSERT_NE(context, nullptr);
  TAbstractFeatureSetLookup& copy = model.CloneLookup(*context);
  EXPECT_NE(dynamic_cast<TGSUBChainedContextLookup*>(&copy), nullptr);
  auto& from = static_cast<TAbstractContextBaseLookupSub&>(context->SubTables().Items(0));
  auto& to = static_cast<TAbstractContextBaseLookupSub&>(copy.SubTables().Items(0));
  ASSERT_EQ(to.Rules().Count(), 1);
  EXPECT_TRUE(to.Rules().Items(0).Matches(from.Rules().Items(0)));
  EXPECT_EQ(to.Rules().Items(0).Input().Count(), 3);
  EXPECT_EQ(to.Rules().Items(0).BackTrack().Count() + to.Rules().Items(0).LookAhead().Count(), 0);
}

// --- Reading damaged and hostile subtables ------------------------------------------------------

// A GSUB table with one lookup of the type whose one subtable is given
// (its offsets count from the subtable's start).
std::string GSUBWith(uint16_t aType, const std::vector<uint16_t>& aSubtable) {
  TMemoryStream table;
  const uint16_t header[] = {1, 0, 10, 12, 14, 0, 0, 1, 4, aType, 0, 1, 8};
  for (uint16_t w : header)
    WriteUInt16BE(table, w);
  for (uint16_t w : aSubtable)
    WriteUInt16BE(table, w);
  return std::string(reinterpret_cast<const char*>(table.Memory()), size_t(table.Size()));
}

void ReadGSUB(TFontContainer& aFont, const std::string& aBytes) {
  TMemoryStream stream;
  stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  stream.SetPosition(0);
  TGSUBOpenTypeFeatureSetReader(aFont.FeatureSet()).LoadFromStream(stream);
}

int32_t RuleCount(const TAbstractFeatureSetLookup& aLookup) {
  int32_t n = 0;
  aLookup.SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
    n += static_cast<TAbstractContextBaseLookupSub&>(aSub).Rules().Count();
  });
  return n;
}

TEST(ContextReader, CountsAreCheckedAgainstTheBytesAndSharedRuleSetsAgainstABudget) {
  // Chained format 1: coverage {5} at 8, one rule set at 14 of one rule at
  // 18: 5 before 6, no records.
  const std::vector<uint16_t> good = {1, 8, 1, 14, 1, 1, 5, 1, 4, 0, 1, 1, 6, 0};
  struct TCase {
    std::vector<uint16_t> Subtable;
    int32_t Rules;
  } cases[] = {
      {good, 1},
      // The rule set lists 1000 rules, the table ends after one.
      {{1, 8, 1, 14, 1, 1, 5, 1000, 4, 0, 1, 1, 6, 0}, -1},
      // The rule's lookahead holds 200 glyphs.
      {{1, 8, 1, 14, 1, 1, 5, 1, 4, 0, 1, 200, 6, 0}, -1},
      // 300 lookup records.
      {{1, 8, 1, 14, 1, 1, 5, 1, 4, 0, 1, 1, 6, 300}, -1},
      // 5000 set offsets for the one covered glyph.
      {{1, 8, 5000, 14}, -1},
  };
  for (const TCase& c : cases) {
    TFontContainer font;
    font.SetGlyphCount(20);
    ReadGSUB(font, GSUBWith(6, c.Subtable));
    ASSERT_EQ(font.FeatureSet().Lookups().Count(), 1);
    const TAbstractFeatureSetLookup& lookup = font.FeatureSet().Lookups().Items(0);
    EXPECT_EQ(lookup.SubTables().Count(), c.Rules < 0 ? 0 : 1) << c.Subtable.size();
    if (c.Rules >= 0) {
      EXPECT_EQ(RuleCount(lookup), c.Rules);
    }
  }

  // 5000 covered glyphs share one rule set of 500 rules that share one rule:
  // 2.5 million rules from 11 KB. The table's budget ends the subtable.
  std::vector<uint16_t> shared = {1, 0, 5000};
  const uint16_t set = uint16_t(6 + 2 * 5000);
  for (int i = 0; i < 5000; ++i)
    shared.push_back(set);
  shared.push_back(500);
  for (int i = 0; i < 500; ++i)
    shared.push_back(uint16_t(2 + 2 * 500));
  for (uint16_t w : {0, 1, 0, 0})  // the rule: no backtrack, one input, no lookahead, no records
    shared.push_back(w);
  shared[1] = uint16_t(2 * shared.size());
  for (uint16_t w : {2, 1, 0, 4999, 0})  // coverage: glyphs 0 to 4999
    shared.push_back(w);
  TFontContainer font;
  font.SetGlyphCount(20);
  const auto started = ::qv::testing::ThreadCpuTime();
  ReadGSUB(font, GSUBWith(6, shared));
  EXPECT_LT(::qv::testing::ThreadCpuTime() - started, std::chrono::seconds(10));
  ASSERT_EQ(font.FeatureSet().Lookups().Count(), 1);
  EXPECT_EQ(font.FeatureSet().Lookups().Items(0).SubTables().Count(), 0);
}

TEST(ContextReader, FormatsAndExtensionsOfUnknownTypes) {
  struct TCase {
    uint16_t Type;
    std::vector<uint16_t> Subtable;
    int32_t Lookups;  // kept in the model
    int32_t Kind;     // of the first
    int32_t SubTables;
  } cases[] = {
      // Chained context format 4 does not exist: the subtable is dropped.
      {6, {4, 0, 0}, 1, 15, 0},
      // Context format 2 without a ClassDef.
      {5, {2, 8, 0, 0, 1, 1, 5}, 1, 15, 0},
      // Type 9 is no GSUB type: an unknown lookup, dropped by the reader.
      {9, {1, 2, 3}, 0, 0, 0},
      // An extension of type 9 keeps its empty unknown lookup.
      {7, {1, 9, 0, 8, 1, 2, 3}, 1, 0, 0},
      // An extension of an extension wraps nothing it could read.
      {7, {1, 7, 0, 8, 1, 6, 0, 8}, 1, 0, 0},
      // An extension of a chained context: the context lookup in its place.
      {7, {1, 6, 0, 8, 1, 8, 1, 14, 1, 1, 5, 1, 4, 0, 1, 1, 6, 0}, 1, 15, 1},
  };
  for (const TCase& c : cases) {
    TFontContainer font;
    font.SetGlyphCount(20);
    ReadGSUB(font, GSUBWith(c.Type, c.Subtable));
    const TFeatureSetLookupList& lookups = font.FeatureSet().Lookups();
    ASSERT_EQ(lookups.Count(), c.Lookups) << c.Type;
    if (c.Lookups == 0)
      continue;
    EXPECT_EQ(lookups.Items(0).GetLookupKind(), c.Kind) << c.Type;
    EXPECT_EQ(lookups.Items(0).SubTables().Count(), c.SubTables) << c.Type;
  }
}

TEST_F(ContextRulesDejaVu, ReverseChainingFormatCountsAndDepth) {
  const auto load = [&](const std::vector<uint16_t>& aWords) {
    TAbstractFeatureSetLookup& lookup = NewLookup(17);
    TAbstractFeatureSetLookupSub& sub = lookup.AddSubTable();
    TOpenTypeFeatureFontStream bytes;
    for (uint16_t w : aWords)
      WriteUInt16BE(bytes, w);
    bytes.SetPosition(0);
    sub.LoadFromFontStream(bytes);
    return &lookup;
  };
  const uint16_t a = uint16_t(Single("a").PrimaryGlyphIndex()), b = uint16_t(Single("b").PrimaryGlyphIndex());
  const uint16_t x = uint16_t(Single("x").PrimaryGlyphIndex()), c = uint16_t(Single("c").PrimaryGlyphIndex());
  const int32_t temporary = Model().TempRevLookups().Count();
  struct TCase {
    std::vector<uint16_t> Words;
    const char* Message;
  } failures[] = {
      {{2, 0, 0, 0, 0}, "Unsupported ReverseChainSingleSubstFormat"},
      // Coverage {a, b}, one substitute.
      {{1, 12, 0, 0, 1, x, 1, 2, a, b}, "ReverseChainingContext: Coverage(2) and substition(1) counts do not match!"},
  };
  for (const TCase& f : failures) {
    try {
      load(f.Words);
      ADD_FAILURE() << f.Message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), f.Message);
    }
  }
  EXPECT_EQ(Model().TempRevLookups().Count(), temporary);
  // a -> x before c: the lookahead coverage at 14, the input's at 20.
  TAbstractFeatureSetLookup& lookup = *load({1, 20, 0, 1, 14, 1, x, 1, 1, c, 1, 1, a});
  EXPECT_EQ(Model().TempRevLookups().Count(), temporary + 1);
  EXPECT_EQ(Run(lookup, "acab"), (TNames{"x", "c", "a", "b"}));
  // At depth 100 nothing is applied, without a warning.
  TGlyphRun& run = NewRun("ac");
  run.Items(0).Depth = kContextDepthLimit - 1;
  lookup.SubTables().ApplyToRun(run.Items(0), 0);
  EXPECT_EQ(run.Items(0).Items(0).GlyphName(), "a");
  std::vector<std::string> trace;
  run.DebugRoot().CollectLines(trace);
  EXPECT_EQ(CountLines(trace, "Warning"), 0);
  EXPECT_EQ(run.Items(0).Depth, kContextDepthLimit - 1);
}

TEST_F(ContextRulesDejaVu, EditingSortingSplittingAndCalledLookups) {
  TAbstractFeatureSetLookup& s1 = Singles({{"a", "x"}});
  TAbstractFeatureSetLookup& s2 = Singles({{"b", "y"}});
  TAbstractFeatureSetLookup& lookup = NewLookup(15);
  TAbstractContextBaseLookupSub& sub = Context(lookup);
  TGlyphClass& a = Single("a");
  TGlyphClass& c = Single("c");
  // Sorted: without input, class0 first, then by first glyph; stable.
  Rule(sub, {}, {&c}, {}, {{&s1, 0}}).SetName("c");
  Rule(sub, {}, {&a, &c}, {}, {{&s2, 0}}).SetName("a1");
  Rule(sub, {&a}, {}, {}, {}).SetName("none");
  Rule(sub, {}, {&Class0()}, {&a}, {}).SetName("class0");
  Rule(sub, {}, {&a}, {&a}, {}).SetName("a2");
  sub.Rules().SortByClass();
  std::vector<std::string> order;
  for (TContextRule* rule : sub.Rules().Values())
    order.push_back(rule->Name());
  EXPECT_EQ(order, (std::vector<std::string>{"none", "class0", "a1", "a2", "c"}));
  TClassTree tree;
  sub.Rules().GetClassTree(tree);
  ASSERT_EQ(tree.Count(), 3);
  ASSERT_NE(tree.GetRuleList(a), nullptr);
  EXPECT_EQ(tree.GetRuleList(a)->Count(), 2);
  EXPECT_EQ(tree.GetRuleList(Single("d")), nullptr);

  // Removing a class takes its first occurrence out of each sequence.
  TGlyphClass& k = Class({"k", "l"});
  TContextRule& uses = Rule(sub, {}, {&a, &k, &k}, {&k}, {});
  sub.LookAheadExcl().AddRef(k);
  sub.RemoveClass(k);
  EXPECT_EQ(uses.Input().Count(), 2);
  EXPECT_EQ(uses.LookAhead().Count(), 0);
  EXPECT_EQ(sub.LookAheadExcl().Count(), 0);

  // The called lookups, the most recently reached first, to the depth.
  TAbstractFeatureSetLookup& outer = NewLookup(15);
  Rule(Context(outer), {}, {&a}, {}, {{&s1, 0}, {&lookup, 0}});
  TLookupList used;
  outer.GetUsedLookups(used, 3);
  // The sorted rules call s2 and then s1.
  ASSERT_EQ(used.Count(), 3);
  EXPECT_EQ(&used.Items(0), &s1);
  EXPECT_EQ(&used.Items(1), &s2);
  EXPECT_EQ(&used.Items(2), &lookup);
  used.Clear();
  outer.GetUsedLookups(used, 2);
  EXPECT_EQ(used.Count(), 2);

  // References through a cycle stop at 100.
  TAbstractFeatureSetLookup& cycle = NewLookup(15);
  Rule(Context(cycle), {}, {&a}, {}, {{&cycle, 0}});
  cycle.ClearReferences();
  cycle.ReferenceLookups(true);
  EXPECT_EQ(cycle.RefCount(), 100);

  // Removing a lookup drops the rules that call it, and a subtable left
  // without rules.
  lookup.RemoveLookup(s1);
  EXPECT_EQ(sub.Rules().Count(), 5);
  outer.RemoveLookup(s1);
  EXPECT_EQ(outer.SubTables().Count(), 0);
  // A rule whose only record calls an empty lookup loses the record.
  TAbstractFeatureSetLookup& empty = NewLookup(11);
  TContextRule& lonely = Rule(sub, {}, {&a}, {&a}, {{&empty, 0}});
  lookup.UpdateSubTableReferences();
  EXPECT_EQ(lonely.SubstTables().Count(), 0);
  EXPECT_TRUE(static_cast<TAbstractContextBaseLookup&>(lookup).IsReferencingTables());

  // Assigning takes the rules over.
  TAbstractContextBaseLookupSub& taker = Context(lookup);
  const int32_t rules = sub.Rules().Count();
  taker.Assign(&sub);
  EXPECT_EQ(taker.Rules().Count(), rules);
  EXPECT_EQ(sub.Rules().Count(), 0);
}

// Rules whose classes of one role share glyphs go to subtables of their own,
// so that format 2 ClassDefs stay free of overlapping classes.
TEST_F(ContextRulesDejaVu, AutoSplitAtTheFirstOverlapAndTheFontSavePreparation) {
  TAbstractFeatureSetLookup& s1 = Singles({{"a", "x"}});
  TAbstractFeatureSetLookup& lookup = NewLookup(15);
  TAbstractContextBaseLookupSub& sub = Context(lookup);
  Rule(sub, {}, {&Class({"a", "b"})}, {}, {{&s1, 0}});
  Rule(sub, {}, {&Class({"c", "d"})}, {}, {{&s1, 0}});
  Rule(sub, {}, {&Class({"b", "c"})}, {}, {{&s1, 0}});
  Rule(sub, {}, {&Single("e")}, {}, {{&s1, 0}});
  sub.InputExcl().AddRef(Class({"q"}));
  lookup.AutoSplit();
  ASSERT_EQ(lookup.SubTables().Count(), 2);
  EXPECT_EQ(sub.Rules().Count(), 2);
  auto& split = static_cast<TAbstractContextBaseLookupSub&>(lookup.SubTables().Items(1));
  EXPECT_EQ(split.Rules().Count(), 2);
  EXPECT_EQ(split.InputExcl().Count(), 1);
  // Without a rule that uses class0 the exclusions go before writing.
  lookup.PrepareForFontSave();
  EXPECT_EQ(sub.InputExcl().Count(), 0);
}

} // namespace

} // namespace contextlookups_test
} // namespace
