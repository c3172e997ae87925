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
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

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
// the lam and alef forms at their two positions, marks skipped.
TEST(ContextRealFonts, NaskhRequiredLigaturesEqualHbShape) {
  QV_CORPUS_FILE(naskh, "fonts-noto-core", kNaskh);
  const std::string texts[] = {
      "\xD9\x84\xD8\xA7 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85",                      // la salam
      "\xD9\x84\xD8\xA3 \xD9\x84\xD8\xA5 \xD9\x84\xD8\xA2",                      // lam with hamza alefs
      "\xD8\xA8\xD9\x84\xD8\xA7 \xD8\xB9\xD9\x84\xD8\xA7 \xD9\x83\xD9\x84\xD8\xA7\xD9\x85",  // medial lam
      "\xD9\x81\xD9\x84\xD8\xA7\xD9\x86 \xD8\xA7\xD9\x84\xD8\xA3\xD9\x85\xD8\xB1",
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

} // namespace
