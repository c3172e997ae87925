// Single, multiple, alternate and ligature substitution: real fonts read as
// fontTools decompiles them and shaped as hb-shape shapes them, and the
// substitution rules on lookups built here in DejaVu Sans's model.
#include "fontengine/base/streams.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/shapingtrace.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace gsubsubstitution_test {

using namespace qv;
using namespace qv::fontengine;

// Checks glyph substitution from two sides. Installed fonts are imported and compared with outside
// tools, either as sorted text lines, one per substitution, or as lists of shaped glyph ids. The
// fixture imports DejaVu Sans afresh for its test, adds lookups to that font's feature set and
// reads the results as glyph names after a run over a short text. The remaining tests import small
// generated fonts or read a table assembled word by word. Lookup kinds 11, 12, 13 and 14 stand
// throughout for single, multiple, alternate and ligature.
constexpr const char* kFlatScript = QV_FONTENGINE_TEST_DATA "/gsub_flat.py";
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNaskh = "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";

// The importer and the stream are locals that end with this call while the container is handed to
// the caller, so callers work on the model alone. Glyph name fixing is off, which leaves the names
// as the import delivers them.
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

// Picks one glyph from each non-empty class: the one at aAt, or the first when the class is too
// short. With classes {x} and {c, d}, aAt 0 gives the ids of "x c" and aAt 1 those of "x d", so a
// single glyph repeats beside a class that varies. Skipping empty classes keeps the fallback to
// index 0 in range.
std::string Ids(const TGlyphClassReferenceList& aClasses, int32_t aAt) {
  std::string text;
  for (TGlyphClass* cls : aClasses.Values())
    if (!cls->Empty())
      text += (text.empty() ? "" : " ") +
              std::to_string(cls->Glyphs().Items(aAt < cls->Glyphs().Count() ? aAt : 0).GlyphIndex());
  return text;
}

// The model's substitutions at glyph level, in the script's line format.
std::vector<std::string> FlatLines(TOpenTypeFeatureSet& aModel) {
  std::vector<std::string> lines;
  for (TAbstractFeatureSetLookup* lookup : aModel.Lookups().Values())
    lookup->SubTables().ForEach([&](TAbstractFeatureSetLookupSub& sub) {
      auto* simple = dynamic_cast<TAbstractGSUBSimpleLookupSub*>(&sub);
      // Subtables that are not simple ones have no item list to flatten, so they add no lines. The
      // return leaves the lambda and ForEach goes on with the next subtable.
      if (!simple)
        return;
      for (TGSUBSimpleItem* item : simple->Items().Values()) {
        if (item->Input().Count() == 0)
          continue;
        const TGlyphClass& first = item->Input().Items(0);
        const int32_t kind = lookup->GetLookupKind();
        // A ligature item gives one line, built from the primary glyph of each component class.
        // The other kinds give one line per glyph of the first input class, which is why this
        // branch continues before the loop below.
        if (kind == 14) {
          std::string comps;
          for (TGlyphClass* cls : item->Input().Values())
            comps += (comps.empty() ? "" : " ") + std::to_string(cls->PrimaryGlyphIndex());
          lines.push_back("L " + comps + ": " + std::to_string(item->Output().FirstGlyphIndex()));
          continue;
        }
        // k is the position inside the input class and selects the matching output. An item {a, b}
        // to {x, y} yields "S a x" for k 0 and "S b y" for k 1, written with ids. An alternate's
        // output list is the same for all its inputs, hence the fixed 0 there.
        for (int32_t k = 0; k < first.Glyphs().Count(); ++k) {
          const std::string in = std::to_string(first.Glyphs().Items(k).GlyphIndex());
          if (kind == 11)
            lines.push_back("S " + in + " " +
                            std::to_string(TGSUBSingleLookupSub::Substitute(*item, first.Glyphs().Items(k))->GlyphIndex()));
          else if (kind == 12)
            lines.push_back("M " + in + ": " + Ids(item->Output(), k));
          else if (kind == 13)
            lines.push_back("A " + in + ": " + Ids(item->Output(), 0));
        }
      }
    });
  // std::set_difference needs both of its ranges in the same order. This sort supplies it for our
  // side by plain string comparison, so the script has to print its lines sorted the same way.
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Each font is flattened twice, by the Python script and by FlatLines, and the two sets of lines
// are compared in both directions, so a failure tells a lost substitution from an invented one.
TEST(GSUBSubstitutionRealFonts, FlattenedSubtablesEqualFontTools) {
  struct TFont {
    const char* Package;
    const char* Path;
  };
  const TFont fonts[] = {
      {"fonts-dejavu-core", kDejaVu},
      {"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf"},
      {"fonts-noto-core", kNaskh},
      {"fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf"},
  };
  for (const TFont& f : fonts) {
    QV_CORPUS_FILE(path, f.Package, f.Path);
    SCOPED_TRACE(path.filename().string());
    int code = -1;
    const std::string expected = qv::testing::RunProgram({"/usr/bin/python3", kFlatScript, path.string()}, &code);
    // On failure the message carries the script's own output, since expected then holds whatever
    // the program printed. ASSERT leaves the whole test here, so later fonts are not tried.
    ASSERT_EQ(code, 0) << expected;
    std::vector<std::string> theirs;
    std::istringstream in(expected);
    for (std::string line; std::getline(in, line);)
      theirs.push_back(line);
    auto font = Import(path);
    const std::vector<std::string> ours = FlatLines(font->FeatureSet());
    // Guards against an empty comparison: if both sides produced nothing, the checks below would
    // pass without having compared a single line.
    EXPECT_GT(ours.size(), 10u);
    EXPECT_EQ(ours.size(), theirs.size());
    std::vector<std::string> missing, extra;
    std::set_difference(theirs.begin(), theirs.end(), ours.begin(), ours.end(), std::back_inserter(missing));
    std::set_difference(ours.begin(), ours.end(), theirs.begin(), theirs.end(), std::back_inserter(extra));
    // The streamed message is evaluated just when the expectation fails, so front() is not called
    // on an empty vector.
    EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first: " << missing.front();
    EXPECT_TRUE(extra.empty()) << extra.size() << " extra, first: " << extra.front();
  }
}

// Runs the engine's probe program and collects the number behind each "g": key. The checks here
// are EXPECT because ASSERT needs a function returning void.
std::vector<int32_t> ProbeIds(const std::vector<std::string>& aArgs) {
  int code = -1;
  std::vector<std::string> args = {QV_ENGINE_PROBE, "shape"};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  const std::string out = qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << out;
  std::vector<int32_t> ids;
  // Cuts the output before the "segments" key so that "g" keys behind it are not counted. If the
  // key is absent, find gives npos and the whole output is kept.
  const std::string glyphs = out.substr(0, out.find("\"segments\""));
  // The key with its quotes and colon is 4 characters long, so at + 4 is where the number starts.
  // std::stoi stops by itself at the first character that is not a digit.
  for (size_t at = glyphs.find("\"g\":"); at != std::string::npos; at = glyphs.find("\"g\":", at + 1))
    ids.push_back(std::stoi(glyphs.substr(at + 4)));
  return ids;
}

std::vector<int32_t> HbIds(const std::vector<std::string>& aArgs) {
  int code = -1;
  // Names, positions and clusters are switched off so that the digits left in the output are glyph
  // ids. With any of them on, the digit scan below would pick up extra numbers.
  std::vector<std::string> args = {"hb-shape", "--no-glyph-names", "--no-positions", "--no-clusters"};
  args.insert(args.end(), aArgs.begin(), aArgs.end());
  const std::string out = qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << out;
  std::vector<int32_t> ids;
  std::string number;
  // An id is stored when the first non-digit after it arrives: "[82|5044|70|72]" gives 82 at the
  // first bar and 72 at the closing bracket. Digits at the very end of the output, with nothing
  // behind them, would not be stored.
  for (char c : out)
    if (std::isdigit(static_cast<unsigned char>(c)))
      number += c;
    else if (!number.empty()) {
      ids.push_back(std::stoi(number));
      number.clear();
    }
  return ids;
}

TEST(GSUBSubstitutionRealFonts, ShapedGlyphsEqualHbShape) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", kDejaVu);
  QV_CORPUS_FILE(naskh, "fonts-noto-core", kNaskh);
  QV_CORPUS_FILE(inter, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  // A prefix rather than a complete option: the cases append ",+ss01" and the like, so one feature
  // is switched on after the others were switched off. It mirrors our side, where the feature list
  // names that one feature.
  const std::string kInterOff = "--features=-calt,-ccmp,-kern,-locl,-rlig,-clig,-liga,-mark,-mkmk";
  struct TCase {
    std::string Font;
    std::string Text;
    // Ours holds arguments for the probe and Theirs options for hb-shape. They differ because the
    // two programs start from different default features, and a case has to bring both to the same
    // active set.
    std::vector<std::string> Ours;
    std::vector<std::string> Theirs;
    std::vector<int32_t> Expected;  // when set, the ids both must give
  };
  const TCase cases[] = {
      // "office" takes uniFB03 (5044).
      {dejavu.string(), "office", {"--features", "liga"}, {}, {82, 5044, 70, 72}},
      {dejavu.string(), "office flat AVATAR Type Wave", {"--features", "liga"}, {"--features=-kern"}, {}},
      // Inter's single substitutions feature by feature; hb-shape with its
      // contextual and default features off.
      {inter.string(), "Gallery 0123 (a-b) Rag", {"--features", "ss01"}, {kInterOff + ",+ss01"}, {}},
      {inter.string(), "Gallery 0123 (a-b) Rag", {"--features", "case"}, {kInterOff + ",+case"}, {}},
      {inter.string(), "Gallery 0123 (a-b) Rag", {"--features", "tnum"}, {kInterOff + ",+tnum"}, {}},
      {inter.string(), "Gallery 0123 (a-b) Rag", {"--features", "zero"}, {kInterOff + ",+zero"}, {}},
      {inter.string(), "Gallery 0123 (a-b) Rag", {"--features", "cv05"}, {kInterOff + ",+cv05"}, {}},
      {inter.string(), "Gallery 0123 (a-b) Rag", {"--features", "ss02", "--variations", "wght=900"},
       {kInterOff + ",+ss02", "--variations=wght=900"}, {}},
      // Positional forms in simple mode: hb-shape without the other features.
      {naskh.string(), "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD8\xB9\xD9\x84\xD9\x8A\xD9\x83\xD9\x85",
       {"--simple", "--features", "init,medi,fina"}, {"--features=-ccmp,-locl,-rlig,-liga,-mark,-mkmk"}, {}},
      {naskh.string(), "\xD8\xA8\xD9\x86\xD8\xAA \xD9\x83\xD8\xAA\xD8\xA8 \xD9\x85\xD8\xAD\xD9\x85\xD8\xAF",
       {"--simple", "--features", "init,medi,fina"}, {"--features=-ccmp,-locl,-rlig,-liga,-mark,-mkmk"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    // The probe takes font and text first and its options behind them, while the hb-shape list
    // below has the options first. The two argument vectors are therefore filled in opposite
    // order.
    std::vector<std::string> ours = {c.Font, c.Text};
    ours.insert(ours.end(), c.Ours.begin(), c.Ours.end());
    std::vector<std::string> theirs = c.Theirs;
    theirs.push_back(c.Font);
    theirs.push_back(c.Text);
    const std::vector<int32_t> hb = HbIds(theirs);
    const std::vector<int32_t> probe = ProbeIds(ours);
    EXPECT_EQ(probe, hb);
    // Agreement between the two programs is required in each case. Fixed ids add a second anchor
    // where given, so a change that moved both results together would still be noticed.
    if (!c.Expected.empty()) {
      EXPECT_EQ(probe, c.Expected);
    }
  }
}

// --- Rules on lookups built in DejaVu Sans's model --------------------------------------------

class GSUBSubstitutionDejaVu : public ::testing::Test {
protected:
  // Runs before each test on a new fixture object, so lookups, classes and deletions made by one
  // test do not reach the next.
  void SetUp() override {
    const std::filesystem::path path = qv::testing::CorpusFile("fonts-dejavu-core", kDejaVu);
    if (path.empty())
      QV_CORPUS_MISSING("fonts-dejavu-core");
    Font = Import(path);
  }
  // Returns the feature set's class for one glyph name as a reference, so its address can go
  // straight into AddItem. An unknown name is reported through EXPECT, since a function that
  // returns a value cannot use ASSERT.
  TGlyphClass& Single(const char* aName) {
    TGlyphClass* cls = nullptr;
    EXPECT_TRUE(Font->FeatureSet().GlyphClasses().ForceByGlyphName(aName, cls)) << aName;
    return *cls;
  }
  // Builds a user class in the order of the names given. That order matters: class items pair
  // inputs and outputs by position, so {"x", "y"} and {"y", "x"} give different substitutions. The
  // feature set's class list takes ownership, and the reference returned is used for items and
  // later edits.
  TGlyphClass& Class(std::initializer_list<const char*> aNames) {
    auto cls = std::make_unique<TGlyphClass>(Font->FeatureSet(), gcsUser);
    for (const char* name : aNames)
      cls->Glyphs().Add(Single(name).PrimaryGlyph());
    return Font->FeatureSet().GlyphClasses().Add(std::move(cls));
  }
  // Puts the subtable in a lookup of its own, so several built in one test do not act on each
  // other. The cast is unchecked: S has to fit aKind, as in TGSUBSingleLookupSub with 11 or
  // TGSUBLigatureLookupSub with 14.
  template <class S>
  S& NewSub(int32_t aKind, uint16_t aFlags = 0) {
    TAbstractFeatureSetLookup& lookup = Font->FeatureSet().Lookups().Add(Font->FeatureSet().AddLookupOfKind(aKind));
    lookup.SetFlags(aFlags);
    return static_cast<S&>(lookup.AddSubTable());
  }
  // The glyph names after the subtable's lookup ran over the text.
  std::vector<std::string> Run(TAbstractFeatureSetLookupSub& aSub, const std::string& aText, int32_t aAlternate = 0,
                               std::vector<std::string>* aTrace = nullptr) {
    // The run is created at first use and kept for later calls, with ClearAndInit resetting it
    // before each text. The repeat test for alternates depends on this reuse, as it compares two
    // passes through the same object.
    if (!fRun)
      fRun = std::make_unique<TGlyphRun>(*Font);
    fRun->ClearAndInit(false);
    fRun->AddString(aText, *Font->FontMasters().DefaultMaster());
    fRun->Prepare(0);
    std::vector<std::string> names;
    for (int32_t s = 0; s < fRun->Count(); ++s) {
      // Applies the subtable list of the parent lookup, not aSub alone, so a lookup with several
      // subtables would run them all. The names are read after the call, when i runs over the
      // changed glyph count of the segment.
      aSub.Parent().SubTables().ApplyToRun(fRun->Items(s), aAlternate);
      for (int32_t i = 0; i < fRun->Items(s).Count(); ++i)
        names.push_back(fRun->Items(s).Items(i).GlyphName());
    }
    if (aTrace)
      fRun->DebugRoot().CollectLines(*aTrace);
    return names;
  }
  std::unique_ptr<TFontContainer> Font;
  // Declared after Font so that it is destroyed first: members go in reverse order, and the run
  // was built on that font.
  std::unique_ptr<TGlyphRun> fRun;
};

using TNames = std::vector<std::string>;

// Covers what decides which ligature wins: item order, ignored marks, and the choice of output
// when components are classes. The outcome before and after the save preparation is checked on the
// same subtable.
TEST_F(GSUBSubstitutionDejaVu, LigaturesLongestFirstSkippedMarksAndClassItems) {
  auto& liga = NewSub<TGSUBLigatureLookupSub>(14, kLookupIgnoreMarks);
  liga.AddItem({&Single("f"), &Single("f")}, {&Single("uniFB00")});
  liga.AddItem({&Single("f"), &Single("f"), &Single("i")}, {&Single("uniFB03")});
  // Read order would let f f win; the save preparation puts f f i first.
  EXPECT_EQ(Run(liga, "ffi"), (TNames{"uniFB00", "i"}));
  liga.PrepareForFontSave();
  // The mark case splits its literal into two strings because f is a hexadecimal digit and would
  // otherwise be read as part of the \x81 escape. The bytes CC 81 are the UTF-8 form of the
  // combining acute.
  struct TCase {
    std::string Text;
    TNames Expected;
  } cases[] = {
      {"ffi", {"uniFB03"}},
      {"ff", {"uniFB00"}},
      {"ffiff", {"uniFB03", "uniFB00"}},
      // A mark the lookup skips stays, after the ligature.
      {"f\xCC\x81" "f", {"uniFB00", "acutecomb"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Run(liga, c.Text), c.Expected) << c.Text;

  // Class item {f, F} x {i, I}: F then i is combination 2.
  auto& classes = NewSub<TGSUBLigatureLookupSub>(14);
  classes.AddItem({&Class({"f", "F"}), &Class({"i", "I"})}, {&Class({"A", "B", "C", "D"})});
  EXPECT_EQ(Run(classes, "Fi"), (TNames{"C"}));
  EXPECT_EQ(Run(classes, "FI"), (TNames{"D"}));
  auto& mismatch = NewSub<TGSUBLigatureLookupSub>(14);
  // Two times two inputs make four combinations, but there are three outputs. The item still
  // applies: "Fi" would be index 2, yet the first output A is used and the trace says why.
  mismatch.AddItem({&Class({"f", "F"}), &Class({"i", "I"})}, {&Class({"A", "B", "C"})});
  std::vector<std::string> trace;
  EXPECT_EQ(Run(mismatch, "Fi", 0, &trace), (TNames{"A"}));
  EXPECT_NE(std::find_if(trace.begin(), trace.end(),
                         [](const std::string& l) {
                           return l.find("Ligature number of input and output items mismatch; using first output glyph") !=
                                  std::string::npos;
                         }),
            trace.end());
  // Expanded for writing: one item per combination.
  classes.ExpandItem(0);
  ASSERT_EQ(classes.Items().Count(), 4);
  // Expansion keeps the combination order, so item 2 is again F with i and still produces C. The
  // full count was 4 combinations and is now 4 items.
  EXPECT_EQ(classes.Items().Items(2).Output().FirstGlyph().Name(), "C");
  EXPECT_EQ(classes.FullItemCount(), 4);
}

// A ligature's items are tried by their first two glyphs: an item of one
// component keeps its place among the longer ones, and a second class
// edited between two walks is matched as edited.
TEST_F(GSUBSubstitutionDejaVu, LigaturesBySecondGlyphKeepItemOrderAndEdits) {
  auto& liga = NewSub<TGSUBLigatureLookupSub>(14);
  // Kept by reference because the class is edited after the first walk. The items refer to it, so
  // the edit reaches the first item without touching the item list.
  TGlyphClass& seconds = Class({"i"});
  liga.AddItem({&Single("f"), &seconds}, {&Single("A")});
  liga.AddItem({&Single("f")}, {&Single("F")});
  liga.AddItem({&Single("f"), &Single("l")}, {&Single("B")});
  liga.AddItem({&Single("f"), &Single("i"), &Single("x")}, {&Single("X")});
  // The earliest matching item wins, whatever its length. "fl" stops at the single f and gives F,
  // so the later f l item is not reached; "fix" takes f i from the first item and leaves x,
  // although a longer item follows.
  struct TCase {
    std::string Text;
    TNames Expected;
  } before[] = {{"fi", {"A"}}, {"fl", {"F", "l"}}, {"fx", {"F", "x"}}, {"f", {"F"}}, {"fix", {"A", "x"}}},
    after[] = {{"fi", {"A"}}, {"fl", {"A"}}, {"fx", {"F", "x"}}, {"fll", {"A", "l"}}};
  for (const TCase& c : before)
    EXPECT_EQ(Run(liga, c.Text), c.Expected) << c.Text;
  // With l in the class the first item also covers f l, ahead of the single f, so "fl" turns from
  // F l into A. Anything remembered from the first walk about second glyphs has to be renewed for
  // this to hold.
  seconds.Glyphs().Add(Single("l").PrimaryGlyph());
  for (const TCase& c : after)
    EXPECT_EQ(Run(liga, c.Text), c.Expected) << c.Text;
}

TEST_F(GSUBSubstitutionDejaVu, MultipleDeletesAndAlternatesRepeatAfterClearAndInit) {
  auto& multiple = NewSub<TGSUBMultipleLookupSub>(12);
  // An item with no output deletes its input glyph. The texts place a at the end, in the middle
  // and twice in front, so the walk is tested for skipping an entry after the run has become
  // shorter.
  multiple.AddItem({&Single("a")}, {});
  multiple.AddItem({&Single("b")}, {&Single("x"), &Single("y")});
  std::vector<std::string> trace;
  EXPECT_EQ(Run(multiple, "cba", 0, &trace), (TNames{"c", "x", "y"}));
  // The entry after a deleted one is still examined.
  EXPECT_EQ(Run(multiple, "cab", 0), (TNames{"c", "x", "y"}));
  EXPECT_EQ(Run(multiple, "aab", 0), (TNames{"x", "y"}));
  EXPECT_NE(std::find_if(trace.begin(), trace.end(),
                         [](const std::string& l) {
                           return l.find("Substitution (index 3 - a) is used as delete which is strongly discouraged") !=
                                  std::string::npos;
                         }),
            trace.end());

  auto& alternates = NewSub<TGSUBAlternateLookupSub>(13);
  alternates.AddItem({&Single("a")}, {&Single("b"), &Single("c"), &Single("d"), &Single("e")});
  // The alternate number counts from 0: b, c, d, e are 0 to 3, so 2 selects d and 4 is already
  // outside.
  EXPECT_EQ(Run(alternates, "a", 2), (TNames{"d"}));
  // Past the alternates: nothing applies.
  EXPECT_EQ(Run(alternates, "a", 4), (TNames{"a"}));
  // With -1 the choice varies from glyph to glyph, yet must repeat for the same text once the run
  // is reset. The last check rules out that one fixed alternate is taken for all twelve glyphs.
  const TNames first = Run(alternates, "aaaaaaaaaaaa", -1);
  const TNames second = Run(alternates, "aaaaaaaaaaaa", -1);
  EXPECT_EQ(first, second);
  EXPECT_GT(std::set<std::string>(first.begin(), first.end()).size(), 1u);
}

TEST_F(GSUBSubstitutionDejaVu, SingleFormatsCompactingAndExpanding) {
  // Format 3 is refused with the type's message.
  TGSUBSingleLookupSub& sub = NewSub<TGSUBSingleLookupSub>(11);
  TOpenTypeFeatureFontStream bad;
  // Writes the big-endian words 3, 6 and 0, where the first is the format number. The same
  // subtable then loads a valid table below, so a refused load must leave it usable.
  for (uint8_t b : {0, 3, 0, 6, 0, 0})
    WriteByte(bad, b);
  bad.SetPosition(0);
  try {
    sub.LoadFromFontStream(bad);
    ADD_FAILURE() << "format 3 read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unknown Single Substitution Table format");
  }
  // Format 2: coverage {a, b}, substitutes {x, y}.
  TOpenTypeFeatureFontStream format2;
  const int32_t a = Single("a").PrimaryGlyphIndex(), b = Single("b").PrimaryGlyphIndex();
  const int32_t x = Single("x").PrimaryGlyphIndex(), y = Single("y").PrimaryGlyphIndex();
  // The words are format 2, coverage offset 10, count 2 and the two substitutes, which is five
  // words or 10 bytes, so the coverage follows directly. It is format 1 with two glyphs, and its
  // order pairs a with x and b with y.
  for (int32_t v : {2, 10, 2, x, y, 1, 2, a, b})
    WriteUInt16BE(format2, uint16_t(v));
  format2.SetPosition(0);
  sub.LoadFromFontStream(format2);
  EXPECT_EQ(Run(sub, "abc"), (TNames{"x", "y", "c"}));

  // Runs of three consecutive pairs merge into one class item; two do not.
  struct TCase {
    std::vector<int32_t> From;
    int32_t Items;
  } cases[] = {{{10, 11, 12}, 1}, {{10, 11}, 2}, {{10, 11, 12, 40}, 2}, {{5, 10, 11, 12, 13}, 2}};
  for (const TCase& c : cases) {
    TGSUBSingleLookupSub& runs = NewSub<TGSUBSingleLookupSub>(11);
    TGlyphClassList& classes = Font->FeatureSet().GlyphClasses();
    // Inputs and outputs both rise in step, since each output is the input plus 10; that makes the
    // pairs candidates for merging. In {5, 10, 11, 12, 13} the 5 stands alone and the other four
    // form one run, giving 2 items.
    for (int32_t from : c.From)
      runs.AddItem({&classes.ForceByGlyphId(from)}, {&classes.ForceByGlyphId(from + 10)});
    runs.OptimizeItems();
    EXPECT_EQ(runs.Items().Count(), c.Items) << c.From.size();
    // Merging changes how the pairs are stored, not how many there are, so the glyph-level count
    // still equals the number of inputs added.
    EXPECT_EQ(runs.FullItemCount(), int32_t(c.From.size()));
  }
  // Class to class: 3 and 3 pair by position, 3 and 2 expand to 2 items.
  for (int32_t outputs : {3, 2}) {
    TGSUBSingleLookupSub& expand = NewSub<TGSUBSingleLookupSub>(11);
    // The shorter side sets the number of items: with two outputs the third input c has no partner
    // and gets none. Item 1 is b to y in both cases.
    expand.AddItem({&Class({"a", "b", "c"})}, {outputs == 3 ? &Class({"x", "y", "z"}) : &Class({"x", "y"})});
    expand.ExpandItem(0);
    ASSERT_EQ(expand.Items().Count(), outputs);
    EXPECT_EQ(expand.Items().Items(1).Output().FirstGlyph().Name(), "y");
  }
}

TEST_F(GSUBSubstitutionDejaVu, UndoRecordsAndSizeChecks) {
  auto& sub = NewSub<TGSUBSingleLookupSub>(11);
  sub.AddItem({&Single("a")}, {&Single("b")});
  TMemoryStream undo;
  // The second value, 5, is the item position that the message reports. The subtable holds a
  // single item, so the load has to refuse it before using it as an index.
  WriteInt32(undo, 1);
  WriteInt32(undo, 5);
  WriteInt32(undo, 0);
  undo.SetPosition(0);
  try {
    sub.LoadFromUndoStream(undo);
    ADD_FAILURE() << "position 5 read";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Undo/Redo stream error: Pair index out of bounds (5)");
  }
  // 65535 glyph-level inputs pass; 65536 are refused.
  for (int32_t extra : {0, 1}) {
    auto& big = NewSub<TGSUBLigatureLookupSub>(14);
    TGlyphClass& wide = Class({"a", "b", "c", "d", "e"});
    // One class used for all six components makes the glyph-level count grow as a power while the
    // item list stays short. The limit applies to the product of the class sizes, not to the
    // number of items.
    std::vector<TGlyphClass*> input(6, &wide);  // 5^6 = 15625
    for (int32_t i = 0; i < 4; ++i)
      big.AddItem(input, {&Single("x")});
    std::vector<TGlyphClass*> rest;
    big.AddItem({&Class({"a", "b", "c"}), &Class({"a", "b", "c"}), &Class({"a", "b", "c"})}, {&Single("x")});  // 27
    // Fills up to the exact limit with one-glyph items: 4 * 15625 + 27 is 62527, so 3008 more make
    // 65535. The second pass adds one further item and reaches 65536.
    for (int32_t i = 0; i < 65535 - 4 * 15625 - 27 + extra; ++i)
      big.AddItem({&Single("a")}, {&Single("x")});
    if (extra == 0) {
      EXPECT_NO_THROW(big.ExpandSimpleItems());
    } else {
      EXPECT_THROW(big.ExpandSimpleItems(), Exception);
    }
  }
}

TEST_F(GSUBSubstitutionDejaVu, ItemTypesDuplicatesBreakingAndExpanding) {
  // Folding item types: the table's rows.
  struct TType {
    TGSUBSimpleItemType A, B, Result;
  } types[] = {
      {sitSingle, sitSingle, sitSingle},       {sitSingle, sitMultiple, sitMultiple},
      {sitSingle, sitAlternate, sitInvalid},   {sitSingle, sitLigature, sitLigature},
      {sitMultiple, sitSingle, sitMultiple},   {sitMultiple, sitLigature, sitInvalid},
      {sitAlternate, sitAlternate, sitAlternate}, {sitAlternate, sitSingle, sitInvalid},
      {sitLigature, sitSingle, sitLigature},   {sitLigature, sitMultiple, sitInvalid},
      {sitInvalid, sitSingle, sitInvalid},     {sitSingle, sitInvalid, sitInvalid},
  };
  // A single item takes on the type of a multiple or ligature item in either order, but does not
  // combine with an alternate. Multiple with ligature is invalid too, and once a result is invalid
  // it stays so.
  for (const TType& t : types)
    EXPECT_EQ(CombineSimpleItemTypes(t.A, t.B), t.Result) << int(t.A) << " " << int(t.B);

  // Two items for one input glyph: the earlier one stays.
  auto& dupes = NewSub<TGSUBSingleLookupSub>(11);
  dupes.AddItem({&Single("b")}, {&Single("y")});
  dupes.AddItem({&Single("a")}, {&Single("x")});
  dupes.AddItem({&Single("b")}, {&Single("z")});
  EXPECT_EQ(Run(dupes, "b"), (TNames{"z"}));  // shaping: the last item wins
  // Sorts by input glyph and drops the later item for b, so the shaping result for b changes from
  // z to y. Code that optimizes a subtable with duplicate inputs must expect this difference.
  dupes.OptimizeItems();
  ASSERT_EQ(dupes.Items().Count(), 2);
  EXPECT_EQ(Run(dupes, "ab"), (TNames{"x", "y"}));

  // Breaking a class expands every item that uses it.
  auto& broken = NewSub<TGSUBSingleLookupSub>(11);
  TGlyphClass& letters = Class({"a", "b", "c"});
  broken.AddItem({&letters}, {&Class({"x", "y", "z"})});
  broken.AddItem({&Single("d")}, {&Single("e")});
  // The three new items take the place of the class item, so the item for d moves from index 1 to
  // 3 and is otherwise untouched.
  broken.BreakClass(letters);
  ASSERT_EQ(broken.Items().Count(), 4);
  EXPECT_EQ(broken.Items().Items(2).Output().FirstGlyph().Name(), "z");
  EXPECT_EQ(broken.Items().Items(3).Input().FirstGlyph().Name(), "d");
  EXPECT_EQ(Run(broken, "abcd"), (TNames{"x", "y", "z", "e"}));

  // A multiple item {a, b} -> x {c, d}: a -> x c and b -> x d.
  auto& multiple = NewSub<TGSUBMultipleLookupSub>(12);
  multiple.AddItem({&Class({"a", "b"})}, {&Single("x"), &Class({"c", "d"})});
  // The class output follows the position of the input glyph and the single output x repeats. The
  // same text is run again after expanding, to show that splitting the item leaves shaping
  // unchanged.
  EXPECT_EQ(Run(multiple, "ba"), (TNames{"x", "d", "x", "c"}));
  multiple.ExpandItem(0);
  ASSERT_EQ(multiple.Items().Count(), 2);
  EXPECT_EQ(multiple.Items().Items(1).Input().FirstGlyph().Name(), "b");
  EXPECT_EQ(multiple.Items().Items(1).Output().Items(1).PrimaryGlyph().Name(), "d");
  EXPECT_EQ(Run(multiple, "ba"), (TNames{"x", "d", "x", "c"}));
}

// Many items sharing their inputs: the sort stays within the list and the
// first item of each input survives.
TEST_F(GSUBSubstitutionDejaVu, ManyDuplicatesSortSafely) {
  auto& sub = NewSub<TGSUBSingleLookupSub>(11);
  TGlyphClassList& classes = Font->FeatureSet().GlyphClasses();
  for (int32_t i = 0; i < 96; ++i)
    sub.AddItem({&classes.ForceByGlyphId(40 + (i * 7) % 4)}, {&classes.ForceByGlyphId(200 + i)});
  // Sorting by itself removes nothing, so all 96 items must remain. It must also leave the
  // earliest item of equal inputs in front, or the survivors checked below would be others.
  sub.SortItems();
  ASSERT_EQ(sub.Items().Count(), 96);
  sub.OptimizeItems();
  // The inputs 40 to 43 are consecutive, but their surviving outputs are 200, 203, 202 and 201.
  // They do not rise together with the inputs, so no class item is formed and four items remain.
  ASSERT_EQ(sub.Items().Count(), 4);
  for (int32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(sub.Items().Items(k).Input().FirstGlyphIndex(), 40 + k);
    // Item i has input 40 + 7i mod 4: the first for 40 + k is i = (3k) mod 4.
    EXPECT_EQ(sub.Items().Items(k).Output().FirstGlyphIndex(), 200 + (3 * k) % 4);
  }
}

// Subtables past an estimated 65000 bytes move their tail into a new
// subtable right behind them; 8 bytes per one-to-one item.
TEST_F(GSUBSubstitutionDejaVu, AutoSplitAndMessages) {
  // 8125 * 8 is exactly 65000 and stays whole; one item more makes 65008 and is split. The
  // boundary itself therefore still counts as fitting.
  for (int32_t items : {8125, 8126}) {
    auto& sub = NewSub<TGSUBSingleLookupSub>(11);
    TGlyphClassList& classes = Font->FeatureSet().GlyphClasses();
    // Ids wrap at 4000, so many inputs repeat. That does not matter here, because splitting goes
    // by the number of items and keeps duplicates.
    for (int32_t i = 0; i < items; ++i)
      sub.AddItem({&classes.ForceByGlyphId(i % 4000)}, {&classes.ForceByGlyphId(1 + i % 4000)});
    TAbstractFeatureSetLookup& lookup = sub.Parent();
    sub.AutoSplit();
    ASSERT_EQ(lookup.SubTables().Count(), items == 8125 ? 1 : 2);
    if (items == 8126) {
      EXPECT_EQ(sub.Items().Count(), 8125);
      EXPECT_EQ(static_cast<TGSUBSingleLookupSub&>(lookup.SubTables().Items(1)).Items().Count(), 1);
    }
  }
  auto& empty = NewSub<TGSUBLigatureLookupSub>(14);
  try {
    empty.GetContextInputCount();
    ADD_FAILURE() << "no items";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "GetContextInputCount: No input items!");
  }
  auto& big = NewSub<TGSUBMultipleLookupSub>(12);
  TGlyphClass& many = Font->FeatureSet().GlyphClasses().Add(std::make_unique<TGlyphClass>(Font->FeatureSet(), gcsUser));
  // 14 items over a class of 5000 glyphs make 70000 inputs at glyph level. The message shows both
  // figures as 14/70000, so a user can see that large classes and not many items caused the
  // refusal.
  for (int32_t g = 0; g < 5000; ++g)
    many.Glyphs().Add(Font->Glyphs(g));
  for (int32_t i = 0; i < 14; ++i)
    big.AddItem({&many}, {&Single("x")});
  // The message quotes the names of the lookup and the subtable, so both are set to fixed text for
  // the comparison.
  big.Parent().SetName("Multiple1");
  big.SetName("Subtable 1");
  try {
    big.ExpandSimpleItems();
    ADD_FAILURE() << "70000 inputs";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Lookup Multiple1 subtable Subtable 1 (14/70000) has too many input items (70000)");
  }
}

TEST_F(GSUBSubstitutionDejaVu, ProjectRecordsAndGlyphDeletionUndo) {
  auto& sub = NewSub<TGSUBSingleLookupSub>(11);
  sub.AddItem({&Class({"a", "b", "c"})}, {&Class({"x", "y", "z"})});
  sub.AddItem({&Single("d")}, {&Single("e")});
  Font->FeatureSet().RebuildIds();
  TMemoryStream record;
  sub.SaveToProjectStreamRC14(record);
  record.SetPosition(0);
  // The new subtable is held here and not added to the lookup, so it can be compared with the
  // original while later runs still apply just the one subtable.
  std::unique_ptr<TAbstractFeatureSetLookupSub> read = sub.Parent().CreateSubTable();
  read->LoadFromProjectStreamRC13(record, 12);
  // The reader must consume the record to its last byte; a leftover or overrun would put whatever
  // follows in a larger stream out of step.
  EXPECT_EQ(record.Position(), record.Size());
  EXPECT_TRUE(sub.MatchesSub(*read));
  // A subtable does not count as a match for itself, although its contents are equal. A search for
  // an equal subtable can thus walk a list that includes the one it started from.
  EXPECT_FALSE(sub.MatchesSub(sub));

  // Deleting b keeps a -> x and c -> z in the class item's place; the undo
  // record puts the class item back.
  TGlyphContainer& b = Single("b").PrimaryGlyph();
  // The order matters from here on: b is marked, the class flags are recalculated from that mark,
  // the undo record is taken while the class item is still whole, and the deletion comes last.
  b.States.Include(gsDeletePending);
  for (TGlyphClass* cls : Font->FeatureSet().GlyphClasses().Values())
    cls->CalculateClassDeletionFlags();
  TMemoryStream undo;
  sub.SaveToUndoStream(undo);
  sub.DeleteMarkedItems();
  // The mark is taken back and the glyph itself was not removed, so b can still appear in the text
  // below. It comes out unchanged because no item covers it any longer.
  b.States.Exclude(gsDeletePending);
  EXPECT_EQ(Run(sub, "abcd"), (TNames{"x", "b", "z", "e"}));
  ASSERT_EQ(sub.Items().Count(), 3);
  undo.SetPosition(0);
  sub.LoadFromUndoStream(undo);
  // The two items split off from the class are gone again and the class has its three glyphs back.
  // Undo replaces the split items rather than adding the old one beside them.
  ASSERT_EQ(sub.Items().Count(), 2);
  EXPECT_EQ(sub.Items().Items(0).Input().Items(0).Glyphs().Count(), 3);
  EXPECT_EQ(Run(sub, "abcd"), (TNames{"x", "y", "z", "e"}));
}

TEST_F(GSUBSubstitutionDejaVu, UsageFlagsAndLigatureTypes) {
  auto& liga = NewSub<TGSUBLigatureLookupSub>(14);
  liga.AddItem({&Single("f"), &Single("f"), &Single("l")}, {&Single("uniFB04")});
  TGlyphContainer& ffl = Single("uniFB04").PrimaryGlyph();
  // Clears the flag and the calculated type first, since the import may have set them already.
  // Otherwise the call below might find nothing to change and return 0.
  ffl.DoFlagChange({}, {gfOTLFGSUB});
  ffl.SetOTTypeCalc(gotUnassigned);
  // The return value counts what was newly marked, so a repeated call gives 0 and a caller can
  // tell when there is nothing further to mark. The component count of 3 comes from the item f f
  // l.
  EXPECT_EQ(liga.MarkGlyphFlags(), 1);
  EXPECT_TRUE(ffl.Flags().Contains(gfOTLFGSUB));
  EXPECT_EQ(ffl.OTTypeCalc(), gotLigature);
  EXPECT_EQ(ffl.LigaCompCountCalc, 3);
  EXPECT_EQ(liga.MarkGlyphFlags(), 0);  // nothing new
  EXPECT_EQ(liga.Items().GetBestInputScript(), ScriptTagFromText("latn"));
  auto& none = NewSub<TGSUBSingleLookupSub>(11);
  // With no items there is no input glyph to take a script from, and the unknown value is returned
  // instead of a failure.
  EXPECT_EQ(none.Items().GetBestInputScript(), kGlyphScriptUnknown);
}

TEST_F(GSUBSubstitutionDejaVu, NamingSourcesAndMovedCodePoints) {
  auto& single = NewSub<TGSUBSingleLookupSub>(11);
  single.AddItem({&Single("a")}, {&Single("x")});
  TGlyphContainer& a = Single("a").PrimaryGlyph();
  TGlyphContainer& x = Single("x").PrimaryGlyph();
  // Makes sure the code point starts on a, as the checks after the move would otherwise prove
  // nothing. A negative index means the glyph does not have the code point.
  ASSERT_GE(a.CodePoints().IndexOf('a'), 0);
  single.Parent().MoveCodepoints();
  EXPECT_LT(a.CodePoints().IndexOf('a'), 0);
  EXPECT_GE(x.CodePoints().IndexOf('a'), 0);
}

// Unnamed glyphs produced by single substitutions are named after their
// source and the preferred tag of the features that use the lookup.
TEST(GSUBSubstitutionNaming, AutoNameGlyphsTakesSourcesAndFeatureSuffixes) {
  struct TCase {
    const char* Features;
    // Where two features use the substitution, the suffix does not follow their order in the text:
    // c2sc and ss01 are written first, yet smcp and salt are taken.
    const char* Suffix;  // of a.alt (glyph 4), after the name of a (glyph 3)
  } cases[] = {
      {"feature smcp { sub a by a.alt; } smcp;", ".smcp"},
      {"feature c2sc { sub a by a.alt; } c2sc; feature smcp { sub a by a.alt; } smcp;", ".smcp"},
      {"feature ss01 { sub a by a.alt; } ss01; feature salt { sub a by a.alt; } salt;", ".salt"},
  };
  for (const TCase& c : cases) {
    qv::testing::TempRoot root;
    const std::string file = (root.Path() / "naming.ttf").string();
    int code = -1;
    const std::string made = qv::testing::RunProgram(
        {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/make_gsub_naming_font.py", file,
         std::string("languagesystem DFLT dflt; languagesystem latn dflt; ") + c.Features},
        &code);
    ASSERT_EQ(code, 0) << made;
    auto font = Import(file);
    ASSERT_GE(font->Count(), 5);
    font->AutoNameGlyphs();
    EXPECT_FALSE(font->Glyphs(3).Name().empty());
    // Compares with whatever name glyph 3 was given, so the case tests the link between source and
    // substitute and not one particular base name.
    EXPECT_EQ(font->Glyphs(4).Name(), font->Glyphs(3).Name() + c.Suffix) << c.Features;
  }
}

// A subtable of an unknown single substitution format is dropped; the
// lookup keeps the one after it.
TEST(GSUBSubstitutionReader, UnknownSingleFormatIsDroppedAndTheRestReads) {
  TFontContainer font;
  // The glyphs must exist before the table is read, because it refers to ids 5 and 7.
  font.SetGlyphCount(20);
  std::vector<std::string> warnings;
  TMemoryStream table;
  // Offsets count from the start of their own table. The lookup list at 14 points 4 further, to
  // the lookup at 18; its subtable offsets 10 and 16 lead to 28 and 34. The format 3 subtable
  // fills bytes 28 to 33, and the coverage of the next one lies at 34 + 8 = 42.
  const uint16_t words[] = {
      1, 0, 10, 12, 14,         // header: script, feature and lookup lists
      0,                        // no scripts
      0,                        // no features
      1, 4,                     // one lookup, at 18
      1, 0, 2, 10, 16,          // type 1, two subtables
      3, 0, 0,                  // format 3
      2, 8, 1, 7, 1, 1, 5,      // format 2: coverage {5}, substitute 7
  };
  for (uint16_t w : words)
    WriteUInt16BE(table, w);
  table.SetPosition(0);
  TGSUBOpenTypeFeatureSetReader reader(font.FeatureSet());
  reader.fOnWarning = [&](const std::string& aText, bool&) { warnings.push_back(aText); };
  reader.LoadFromStream(table);
  ASSERT_EQ(font.FeatureSet().Lookups().Count(), 1);
  TAbstractFeatureSetLookup& lookup = font.FeatureSet().Lookups().Items(0);
  // The dropped subtable leaves no empty place behind, so the format 2 subtable is now at index 0.
  ASSERT_EQ(lookup.SubTables().Count(), 1);
  auto& sub = static_cast<TGSUBSingleLookupSub&>(lookup.SubTables().Items(0));
  ASSERT_EQ(sub.Items().Count(), 1);
  EXPECT_EQ(sub.Items().Items(0).Input().FirstGlyphIndex(), 5);
  EXPECT_EQ(sub.Items().Items(0).Output().FirstGlyphIndex(), 7);
}

// At a location of a feature variation, the code points of the glyphs its
// single substitutions replace move to the substitutes.
TEST(GSUBSubstitutionVariations, ApplyVariationsMovesCodePointsToTheSubstitute) {
  // The weights lie on both sides of the variation's range: 0.75 and 1.0 are inside, 0.25 and the
  // default 0.0 outside, where the code points must stay put.
  struct TCase {
    double Weight;  // normalized
    bool Moved;
  } cases[] = {{0.75, true}, {1.0, true}, {0.25, false}, {0.0, false}};
  for (const TCase& c : cases) {
    qv::testing::TempRoot root;
    const std::string file = (root.Path() / "variation.ttf").string();
    int code = -1;
    const std::string made = qv::testing::RunProgram(
        {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/make_gsub_variation_font.py", file}, &code);
    ASSERT_EQ(code, 0) << made;
    // Imported anew for each weight, because ApplyVariations changes the code points in the model
    // and a second location would start from the result of the first.
    auto font = Import(file);
    ASSERT_EQ(font->Count(), 5);
    TVarTuple tuple;
    tuple.Add(c.Weight);
    const TLayerInterpolated layer(tuple);
    ASSERT_GE(font->Glyphs(3).CodePoints().IndexOf('a'), 0);
    font->ApplyVariations(layer);
    // Both glyphs are checked so that the code point is known to have moved and not been copied:
    // exactly one of them may carry it at any weight.
    EXPECT_EQ(font->Glyphs(4).CodePoints().IndexOf('a') >= 0, c.Moved) << c.Weight;
    EXPECT_EQ(font->Glyphs(3).CodePoints().IndexOf('a') >= 0, !c.Moved) << c.Weight;
  }
}

} // namespace gsubsubstitution_test
} // namespace
