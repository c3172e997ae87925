// Glyph runs over real fonts: script segments and their directions, the
// slash syntax and the smart text, missing characters, the preprocessing
// (composition, dotted circles, the Thai and Lao AM, mirroring), the line
// and column layout, the time budget, and the shaped runs of engine-probe
// held against hb-shape on copies of the fonts without layout tables.
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/anchors.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/model/autopositioning.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/smarttext.h"
#include "fontengine/tests/layer_builders.h"
#include "foundation/rtl/unicode.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <array>

#include <random>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace glyphrun_test {

// These paths have no leading slash. Each goes to QV_CORPUS_FILE together with a package name, and
// the macro supplies the file to open.
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kInter = "usr/share/fonts/truetype/inter-vf/Inter.var.ttf";
constexpr const char* kNotoThai = "usr/share/fonts/truetype/noto/NotoSansThai-Regular.ttf";
constexpr const char* kNotoLao = "usr/share/fonts/truetype/noto/NotoSansLao-Regular.ttf";
// Adjacent string literals are joined at compile time, so QV_FONTENGINE_TEST_DATA has to expand to
// a literal. The script sits one directory above the test data.
constexpr const char* kCheck = QV_FONTENGINE_TEST_DATA "/../shaping_check.py";

// Loads a font file into a new container that the caller owns. The importer works on the container
// only during this call. Glyph names are left as the font has them, which matters because tests
// below compare against names such as "niggahita_maiEk-lao.right".
std::unique_ptr<TFontContainer> Import(const std::filesystem::path& aFile) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(aFile.string());
  return font;
}

// The layer that nearly all the tests hand to AddString, AddText and the metrics. The pointer is
// dereferenced unchecked, so the font needs a default master.
const TBaseLayer& DefaultLayer(TFontContainer& aFont) { return *aFont.FontMasters().DefaultMaster(); }

// Test texts are written as UTF-32 literals, one element per code point, and converted here
// because the run takes UTF-8.
std::string U8(std::u32string_view aText) { return Utf32ToUtf8(aText); }

// The code points of each segment, with its script and direction.
struct TSegmentShape {
  std::string Script;
  bool RTL;
  std::vector<int32_t> Codes;
  // Compares member by member, so two shapes are equal only if their codes also stand in the same
  // order. EXPECT_EQ on whole vectors of shapes relies on it.
  bool operator==(const TSegmentShape&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup when a comparison fails, so it has
// to stay in the namespace of TSegmentShape. Codes print in hexadecimal: meem, lam, alef come out
// as "arab rtl [645 644 627 ]".
std::ostream& operator<<(std::ostream& aOut, const TSegmentShape& aShape) {
  aOut << aShape.Script << (aShape.RTL ? " rtl [" : " ltr [");
  for (int32_t c : aShape.Codes)
    aOut << std::hex << c << " ";
  return aOut << "]";
}

// Reads the original code points, not the glyphs shown, so the result tells how the text was split
// whatever glyphs stand for it. Codes stay in text order in right-to-left segments too; nothing is
// reversed for display.
std::vector<TSegmentShape> Shapes(const TGlyphRun& aRun) {
  std::vector<TSegmentShape> shapes;
  for (int32_t s = 0; s < aRun.Count(); ++s) {
    TScriptSegment& segment = aRun.Items(s);
    TSegmentShape shape{ScriptTagToText(segment.ScriptTag()), !segment.LTR(), {}};
    for (int32_t i = 0; i < segment.Count(); ++i)
      shape.Codes.push_back(segment.Items(i).OriginalCodepoint());
    shapes.push_back(shape);
  }
  return shapes;
}

// Names of the glyphs the segment holds at the time of the call. Unlike Shapes, this shows what
// substitutions, compositions and inserted circles have done, so it has to be called after shaping
// to see them.
std::vector<std::string> GlyphNames(const TScriptSegment& aSegment) {
  std::vector<std::string> names;
  for (int32_t i = 0; i < aSegment.Count(); ++i)
    names.push_back(aSegment.Items(i).GlyphName());
  return names;
}

// Gives "?" for a code point the font does not map, so a wrong assumption about the font shows up
// as a name mismatch and not as a null dereference.
std::string GlyphNameOf(TFontContainer& aFont, int32_t aCodepoint) {
  TGlyphContainer* glyph = nullptr;
  return aFont.GlyphByCodepoint(aCodepoint, glyph) ? glyph->Name() : std::string("?");
}

// Flattens the debug tree from its root into text lines. The result is a snapshot: a test that
// stores something more has to call it again to see the new lines.
std::vector<std::string> TraceLines(const TGlyphRun& aRun) {
  std::vector<std::string> lines;
  aRun.DebugRoot().CollectLines(lines);
  return lines;
}

// Matches a whole line, not a part of one, so expected texts must carry the exact spacing and
// punctuation of the trace.
bool HasLine(const std::vector<std::string>& aLines, const std::string& aText) {
  return std::find(aLines.begin(), aLines.end(), aText) != aLines.end();
}

// GoogleTest builds a new fixture for each test, so each test gets its own import of the font.
// Runs declared in a test body are destroyed before the fixture, which keeps Font alive for as
// long as they refer to it.
class GlyphRunDejaVu : public ::testing::Test {
protected:
  void SetUp() override {
    // The macro declares the variable "file", which the next line imports.
    QV_CORPUS_FILE(file, "fonts-dejavu-core", kDejaVu);
    Font = Import(file);
  }
  std::unique_ptr<TFontContainer> Font;
};

TEST_F(GlyphRunDejaVu, TextSplitsIntoSegmentsOfOneScriptAndDirection) {
  const int32_t alef = 0x0627, lam = 0x0644, meem = 0x0645;
  struct TCase {
    std::u32string Text;
    std::vector<TSegmentShape> Expected;
  } cases[] = {
      // Digits open a left-to-right segment and take the spaces before them.
      {U"\u0645\u0644\u0627 123", {{"arab", true, {meem, lam, alef}}, {"latn", false, {32, '1', '2', '3'}}}},
      // CR LF is one line break (glyph 0, code point 10), which ends a segment.
      {U"A\r\nB", {{"latn", false, {'A', 10}}, {"latn", false, {'B'}}}},
      {U"a\tb", {{"latn", false, {'a', 32, 'b'}}}},
      // A CR alone is a character like any other.
      {U"a\rb", {{"latn", false, {'a', 13, 'b'}}}},
      // A combining mark joins the segment of its letter.
      {U"e\u0301\u0645", {{"latn", false, {'e', 0x301}}, {"arab", true, {meem}}}},
      {U"\u0645ab", {{"arab", true, {meem}}, {"latn", false, {'a', 'b'}}}},
      // Text that starts neutral takes the default script.
      {U"12", {{"latn", false, {'1', '2'}}}},
      {U"", {}},
  };
  for (const TCase& c : cases) {
    // A new run for each case, since AddString appends and a reused run would still hold the
    // segments of the case before.
    TGlyphRun run(*Font);
    run.AddString(U8(c.Text), DefaultLayer(*Font));
    run.Prepare(1000);
    EXPECT_EQ(Shapes(run), c.Expected) << U8(c.Text);
  }
  {
    // Moved spaces belong to the segment that holds them.
    TGlyphRun moved(*Font);
    moved.AddString(U8(U"\u0645 1"), DefaultLayer(*Font));
    ASSERT_EQ(moved.Count(), 2);
    // For meem, space, 1 the segments are [645] and [20 31]. The space was read while the Arabic
    // segment was open, so moving it must also redirect its back reference; comparing addresses
    // shows that it did.
    EXPECT_EQ(&moved.Items(1).Items(0).ScriptSegment(), &moved.Items(1));
  }
  TGlyphRun run(*Font);
  run.AddString("A\r\nB", DefaultLayer(*Font));
  // Three characters precede B, yet the first segment holds two entries, A and the break: the CR
  // is dropped and the LF stands for both.
  ASSERT_EQ(run.Items(0).Count(), 2);
  EXPECT_EQ(run.Items(0).Items(1).Glyph().GlyphIndex(), 0);
  EXPECT_EQ(run.Items(0).Items(1).GlyphName(), "newline");
  // The break carries no width, so it cannot push a line over its limit or shift what is aligned
  // with it.
  EXPECT_EQ(run.Items(0).Items(1).AdvanceWidth(), 0);
  // An Arabic segment without a strong character still reads right to left.
  TGlyphRun neutral(*Font);
  neutral.AddString(U8(U"\u064B"), DefaultLayer(*Font));
  // The tag is set by hand after AddString has made the segment. A lone combining mark has no
  // script of its own, and text without one would take the default script.
  neutral.Items(0).SetScriptTag(ScriptTagFromText("arab"));
  neutral.Prepare(1000);
  EXPECT_EQ(neutral.Items(0).BidiClass(), bcArabicLetter);
}

// Text goes in as its code points, whichever way it is decoded: ASCII and
// two-byte sequences as they come, any other text (three- and four-byte
// sequences, malformed bytes) through the general conversion; tabs become
// spaces and CR LF one line break either way.
TEST_F(GlyphRunDejaVu, TextGoesInAsItsCodePoints) {
  // The malformed strings cover a sequence cut off at the end of the text, overlong forms, trail
  // bytes without a lead and bytes that UTF-8 does not use. What they turn into is not written
  // down here; the general conversion decides it.
  const std::string texts[] = {
      "plain ASCII, with\ttab and CR LF\r\nand a lone \r CR",
      "two-byte \xC3\xA9\xC3\x9F \xD0\x96 \xD9\x85\xD9\x84\xD8\xA7 \xDF\xBF\xC2\x80\r\n",
      "mixed \xC3\xA9 \xE2\x80\xA6 \xF0\x9F\x98\x80 \xEF\xBF\xBD end",
      "truncated \xC3",
      "overlong \xC0\x80 \xC1\xBF",
      "stray \x80\xBF trail bytes",
      "lead without trail \xC3 x \xD9\xD9\x85",
      "bytes never in UTF-8 \xFE\xFF \xF8",
      "\xE2\x82 truncated three-byte",
  };
  for (const std::string& text : texts) {
    // The expected list is built from the general conversion: a 13 directly before a 10 is left
    // out, a 9 becomes 32, the rest is kept. "F\r\na" gives F, 10, a. The bound on i + 1 keeps a
    // CR at the very end and stops the look-ahead from leaving the text.
    std::vector<int32_t> expected;
    const std::u32string codes = Utf8ToUtf32(text);
    for (size_t i = 0; i < codes.size(); ++i)
      if (!(codes[i] == 13 && i + 1 < codes.size() && codes[i + 1] == 10))
        expected.push_back(codes[i] == 9 ? 32 : int32_t(codes[i]));
    TGlyphRun run(*Font);
    run.AddString(text, DefaultLayer(*Font));
    // Line breaks and script changes cut the text into segments, so the entries are gathered
    // across them. Spaces that move to a following segment do not upset the comparison, as the
    // overall order stays the same.
    std::vector<int32_t> got;
    for (int32_t s = 0; s < run.Count(); ++s)
      for (int32_t e = 0; e < run.Items(s).Count(); ++e)
        got.push_back(run.Items(s).Items(e).OriginalCodepoint());
    EXPECT_EQ(got, expected) << text;
  }
}

// The entry list keeps a gap of free slots where entries last came or
// went: read by position or as one block, it holds what a plain vector
// would after any mix of changes, its glyphs beside the entries stay the
// entries' own, and its lowest change is the lowest position changed since
// the reset.
TEST_F(GlyphRunDejaVu, EntryListAgreesWithAVectorUnderChanges) {
  const TBaseLayer& layer = DefaultLayer(*Font);
  // This run exists only to supply a segment, which the constructor of an entry asks for. The
  // entries made below go into the separate list, not into the segment.
  TGlyphRun run(*Font);
  run.AddString("a", layer);
  TScriptSegment& segment = run.Items(0);
  // Makes an entry that belongs to no list yet. The caller must note its raw address before moving
  // it into the list, as the model needs that address afterwards.
  auto made = [&](int32_t aGlyph) {
    return std::make_unique<TGlyphPositioning>(segment, Font->Glyphs(aGlyph), layer, nullptr, -1);
  };
  TGlyphEntryList list;
  // Plain addresses without ownership; the list owns the entries. An address must leave the model
  // in the same step in which its entry leaves the list, or later comparisons would read a
  // destroyed entry.
  std::vector<TGlyphPositioning*> model;
  // The fixed seed makes a failure repeat at the same step, and the step number is printed with
  // it.
  std::mt19937 random(7);
  auto below = [&](size_t aBound) { return size_t(random() % aBound); };
  // SIZE_MAX stands for "nothing changed since the reset", so that taking the minimum with any
  // position yields that position.
  size_t lowest = SIZE_MAX;
  for (int32_t step = 0; step < 3000; ++step) {
    // With fewer than four entries the step always appends, so the branches that take, replace or
    // erase have something to work on and below() is not asked for a remainder of zero.
    const size_t op = model.size() < 4 ? 0 : below(6);
    if (op == 0 || op == 1) {
      // Inserts (and appends) in runs, so that the gap fills up and grows.
      for (int32_t k = int32_t(below(40)); k >= 0; --k) {
        // The bound is size() + 1 for inserts, so that the position just past the last entry can
        // come up as well.
        const size_t at = op == 0 ? model.size() : below(model.size() + 1);
        auto entry = made(int32_t(below(200)) + 1);
        // The address is recorded before the entry is moved away; after the move, entry is null.
        model.insert(model.begin() + std::ptrdiff_t(at), entry.get());
        // The model has already grown by one, so its last index is the position just filled. An
        // append always matches that; a random insert may match it too, and the test on op then
        // sends it through insert, which covers inserting at the end.
        if (at == model.size() - 1 && op == 0)
          list.push_back(std::move(entry));
        else
          list.insert(at, std::move(entry));
        lowest = std::min(lowest, at);
      }
    } else if (op == 2) {
      const size_t at = below(model.size());
      // Ownership comes back to the test, so the entry lives until the end of this branch and its
      // address can still be compared with the model's.
      std::unique_ptr<TGlyphPositioning> taken = list.take(at);
      EXPECT_EQ(taken.get(), model[at]);
      model.erase(model.begin() + std::ptrdiff_t(at));
      lowest = std::min(lowest, at);
    } else if (op == 3) {
      const size_t at = below(model.size());
      auto entry = made(3);
      // Noted before the move, for the same reason as with the inserts.
      TGlyphPositioning* in = entry.get();
      // replace hands back the entry it pushed out. It is compared with model[at] before the next
      // line overwrites that slot.
      EXPECT_EQ(list.replace(at, std::move(entry)).get(), model[at]);
      model[at] = in;
      lowest = std::min(lowest, at);
    } else if (op == 4) {
      // Ascending positions, some next to each other, as a ligature's components.
      std::vector<int32_t> positions;
      // The step is at least 1, which keeps the positions strictly ascending, and the start lies
      // inside the list, so there is at least one position and front() below is valid. At most
      // five are collected.
      for (size_t at = below(model.size()); at < model.size() && positions.size() < 5; at += 1 + below(30))
        positions.push_back(int32_t(at));
      list.erase_ascending(positions.data(), positions.size());
      // The list gets positions as they were before the call. The model erases one by one, so it
      // goes from the back: for 3, 4, 9 it removes 9, then 4, then 3, and no removal shifts a
      // position still to come.
      for (size_t k = positions.size(); k-- > 0;)
        model.erase(model.begin() + positions[k]);
      lowest = std::min(lowest, size_t(positions.front()));
    } else {
      // Starts a new span of observation. The entries stay as they are; just the record of the
      // lowest change is cleared.
      list.ResetLowestChange();
      lowest = SIZE_MAX;
    }
    ASSERT_EQ(list.size(), model.size()) << step;
    ASSERT_EQ(list.LowestChange(), lowest) << step;
    // Checks both halves of the list: the entry at each position and the glyph kept beside it. If
    // a change moved one without the other, GlyphAt would differ from the entry's own glyph.
    for (size_t i = 0; i < model.size(); ++i) {
      ASSERT_EQ(list[i], model[i]) << step << " at " << i;
      ASSERT_EQ(list.GlyphAt(i), &model[i]->Glyph()) << step << " at " << i;
    }
    // Walking the glyphs must give the order of the entries, with no free slot in between showing
    // up as a glyph.
    if (step % 5 == 0) {
      std::vector<const TGlyphContainer*> glyphs;
      list.ForEachGlyph([&glyphs](const TGlyphContainer& aGlyph) { glyphs.push_back(&aGlyph); });
      ASSERT_EQ(glyphs.size(), model.size()) << step;
      for (size_t i = 0; i < model.size(); ++i)
        ASSERT_EQ(glyphs[i], &model[i]->Glyph()) << step << " at " << i;
    }
    // Reading the entries as one block is done only now and then, so that in the steps between,
    // the reads by position meet the list as the changes left it.
    if (step % 7 == 0) {
      ASSERT_EQ(std::vector<TGlyphPositioning*>(list.begin(), list.end()), model) << step;
      ASSERT_EQ(list.back(), model.back());
    }
  }
}

TEST_F(GlyphRunDejaVu, MissingCharactersAreListedOnceWithGlyphZero) {
  TGlyphRun run(*Font);
  // Five characters: a, U+A7C0, b, U+A7C0 again and U+A7C1. Three of them have no glyph, yet two
  // distinct ones are reported below.
  run.AddString(U8(U"a\uA7C0b\uA7C0\uA7C1"), DefaultLayer(*Font));
  ASSERT_EQ(run.Count(), 1);
  EXPECT_EQ(run.Items(0).Items(1).Glyph().GlyphIndex(), 0);
  // An entry for a missing character is kept out of substitutions, so that no lookup acts on glyph
  // 0 in its place.
  EXPECT_FALSE(run.Items(0).Items(1).IncludeGSUB());
  EXPECT_EQ(run.Items(0).Items(1).OriginalCodepoint(), 0xA7C0);
  // Writes the list into the debug tree; the trace is read after this call to find the line.
  run.AddMissingCharsToDebug();
  EXPECT_EQ(run.MissingChars().Count(), 2);
  EXPECT_TRUE(HasLine(TraceLines(run), "Missing characters: /" + GlyphNameForCodePoint(0xA7C0) + "/" +
                                           GlyphNameForCodePoint(0xA7C1)));
}

TEST_F(GlyphRunDejaVu, SlashSyntaxNamesGlyphsLineBreaksAndTheActiveGlyph) {
  // The glyph that "/?" stands for. Z occurs in none of the texts, so a Z in the output can have
  // come only from the placeholder.
  TGlyphContainer* active = nullptr;
  ASSERT_TRUE(Font->GlyphByCodepoint('Z', active));
  struct TCase {
    const char* Text;
    const char* Expected;  // ToText of the run
  } cases[] = {
      {"a//b", "a/b"},
      {"x/?y", "xZy"},
      {"/A", "A"},
      {"/uni0042\\c", "Bc"},
      {"/nosuchglyph", "/nosuchglyph"},
      {"a/", "a/"},
  };
  // Traced: "//" yields one slash; "/?" yields Z; the backslash after "/uni0042" ends the name and
  // disappears, leaving B and then c. An unknown name and a slash at the end of the text come back
  // as they were typed.
  for (const TCase& c : cases) {
    TGlyphRun run(*Font);
    run.AddText(c.Text, active, DefaultLayer(*Font));
    EXPECT_EQ(run.ToText(), c.Expected) << c.Text;
  }
  TGlyphRun run(*Font);
  // The space ends the glyph name and is used up by it, so the second segment holds b alone. The
  // line break closes the first segment just as a typed one does.
  run.AddText("/newline b", active, DefaultLayer(*Font));
  run.Prepare(0);
  EXPECT_EQ(Shapes(run), (std::vector<TSegmentShape>{{"latn", false, {10}}, {"latn", false, {'b'}}}));
  TGlyphRun fallback(*Font);
  // Without an active glyph the placeholder still yields an entry: glyph 0, with -1 in place of a
  // code point because no character was typed for it.
  fallback.AddText("/?", nullptr, DefaultLayer(*Font));
  ASSERT_EQ(fallback.Count(), 1);
  EXPECT_EQ(fallback.Items(0).Items(0).Glyph().GlyphIndex(), 0);
  EXPECT_EQ(fallback.Items(0).Items(0).OriginalCodepoint(), -1);
}

TEST_F(GlyphRunDejaVu, SmartTextShowsTheCurrentItemUnshapedAndPlaceholdersShaped) {
  TSmartText text;
  text.AddText("a/b/c");
  // a, /b and /c make three items: the first a character, the other two glyphs by name.
  ASSERT_EQ(text.Count(), 3);
  EXPECT_EQ(text.Items(1).CharType(), ctGlyph);
  text.AddText("//");
  text.AddText("/?");
  // The doubled slash adds one character item and "/?" one placeholder, which makes five. The
  // later checks count on this order: the slash at 3, the placeholder at 4.
  ASSERT_EQ(text.Count(), 5);
  EXPECT_EQ(text.Items(3).CodePoint(), '/');
  EXPECT_EQ(text.Items(4).CharType(), ctPlaceholder);
  // The current item has to be chosen before the text goes into the run, as AddSmartText returns
  // the entry made for it and repeats its glyph at the placeholder.
  text.SetCurrent(0);
  TGlyphRun run(*Font);
  TGlyphPositioning* current = run.AddSmartText(text, DefaultLayer(*Font));
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(current->IsCurrent());
  EXPECT_FALSE(current->IncludeGSUB());
  EXPECT_EQ(current, run.GetCurrent());
  // The link goes both ways: the run knows its current entry, and the item knows the entry it was
  // turned into.
  EXPECT_EQ(text.Items(0).Destination(), current);
  // The placeholder repeats the current character, with substitutions.
  TGlyphPositioning* repeat = dynamic_cast<TGlyphPositioning*>(text.Items(4).Destination());
  ASSERT_NE(repeat, nullptr);
  EXPECT_EQ(&repeat->Glyph(), &current->Glyph());
  EXPECT_TRUE(repeat->IncludeGSUB());
  // Glyph items of mapped glyphs show as their characters.
  EXPECT_EQ(run.ToText(), "abc/a");

  // Forcing the character: the item becomes one for the glyph shown.
  text.ForceCharacter(*current);
  EXPECT_EQ(text.Count(), 5);
  EXPECT_EQ(text.Current(), 0);
  EXPECT_EQ(text.Items(0).CodePoint(), 'a');

  // The 1025th item is refused.
  TSmartText full;
  for (int i = 0; i < TSmartText::kMaxItems; ++i)
    ASSERT_NE(full.AddChar('x', true), nullptr);
  // A refused item comes back as null and leaves the count unchanged, so a caller has to test the
  // pointer it gets.
  EXPECT_EQ(full.AddChar('y', true), nullptr);
  EXPECT_EQ(full.Count(), TSmartText::kMaxItems);
}

// Shapes the text with the font's layout model, every segment in turn.
void Shape(TFontContainer& aFont, TGlyphRun& aRun, bool aLayoutMode, TOpenTypeFeatureTagRecList aTags = {}) {
  aRun.Prepare(0);
  for (int32_t s = 0; s < aRun.Count(); ++s)
    aFont.FeatureSet().ApplyToRun(aRun.Items(s), aTags, 0, aLayoutMode);
}

TEST_F(GlyphRunDejaVu, PreprocessingComposesRepairsMarksAndMirrors) {
  // Names are looked up through the font, not written out, so the test depends on its character
  // map and not on how it names its glyphs.
  const std::string eacute = GlyphNameOf(*Font, 0xE9), e = GlyphNameOf(*Font, 'e'),
                    acute = GlyphNameOf(*Font, 0x301), circle = GlyphNameOf(*Font, 0x25CC);
  const std::string beh = GlyphNameOf(*Font, 0x628), fatha = GlyphNameOf(*Font, 0x64E),
                    kasra = GlyphNameOf(*Font, 0x650), shadda = GlyphNameOf(*Font, 0x651);
  // A request for the normalizing feature alone. It makes e and acute compose even with layout
  // mode off, where they would otherwise stay two glyphs.
  TOpenTypeFeatureTagRecList normalize;
  normalize.AddFeature(TOpenTypeFeatureTagRec{kFeatureTagNormalize});
  struct TCase {
    std::u32string Text;
    bool LayoutMode;
    bool Normalize;
    std::vector<std::string> Expected;
  } cases[] = {
      {U"e\u0301", true, false, {eacute}},
      {U"e\u0301", false, true, {eacute}},
      {U"e\u0301", false, false, {e, acute}},
      // Fatha and kasra exclude each other; a second shadda cannot stack.
      {U"\u0628\u064E\u0650", true, false, {beh, fatha, circle, kasra}},
      {U"\u0628\u0651\u0651", true, false, {beh, shadda, circle, shadda}},
      {U"\u0628\u064E\u0650", false, false, {beh, fatha, kasra}},
  };
  // In layout mode a mark that cannot stack on the ones before it gets a dotted circle as its own
  // base. Beh, fatha, kasra becomes beh, fatha, circle, kasra: three characters, four glyphs. With
  // layout mode off the same text stays at three.
  for (const TCase& c : cases) {
    TGlyphRun run(*Font);
    run.AddString(U8(c.Text), DefaultLayer(*Font));
    Shape(*Font, run, c.LayoutMode, c.Normalize ? normalize : TOpenTypeFeatureTagRecList());
    ASSERT_EQ(run.Count(), 1);
    EXPECT_EQ(GlyphNames(run.Items(0)), c.Expected) << U8(c.Text) << " layout " << c.LayoutMode;
  }
  // A right-to-left "(" shows ")" and keeps its own advance.
  TGlyphRun run(*Font);
  // After beh the parenthesis stays in the Arabic segment, so it is laid out right to left. Alone
  // it would take the default script.
  run.AddString(U8(U"\u0628("), DefaultLayer(*Font));
  TGlyphRun plain(*Font);
  plain.AddString("(", DefaultLayer(*Font));
  // Measured in a run of its own, unshaped, so that it is the advance of "(" itself and not of the
  // mirrored glyph it is compared with below.
  const int32_t parenAdvance = plain.Items(0).Items(0).AdvanceWidth();
  Shape(*Font, run, true);
  ASSERT_EQ(run.Count(), 1);
  EXPECT_EQ(run.Items(0).Items(1).GlyphName(), GlyphNameOf(*Font, ')'));
  EXPECT_EQ(run.Items(0).Items(1).AdvanceWidth(), parenAdvance);
  EXPECT_TRUE(HasLine(TraceLines(run), "Character Level Mirroring"));
  TGlyphRun simple(*Font);
  simple.AddString(U8(U"\u0628("), DefaultLayer(*Font));
  // Mirroring belongs to layout mode: with it off the same text keeps the glyph of "(".
  Shape(*Font, simple, false);
  EXPECT_EQ(simple.Items(0).Items(1).GlyphName(), GlyphNameOf(*Font, '('));
}

TEST(GlyphRunNoto, ThaiAndLaoAmSplitIntoTheirTwoParts) {
  QV_CORPUS_FILE(thaiFile, "fonts-noto-core", kNotoThai);
  QV_CORPUS_FILE(laoFile, "fonts-noto-core", kNotoLao);
  auto thai = Import(thaiFile);
  auto lao = Import(laoFile);
  struct TCase {
    // Borrowed from the two containers above, which outlive the table.
    TFontContainer* Font;
    std::u32string Text;
    std::vector<int32_t> Expected;  // code points of the glyphs shown
    std::vector<std::string> Ligatures = {};  // (position, name) pairs flattened: shown instead
  } cases[] = {
      {thai.get(), U"\u0E01\u0E33", {0x0E01, 0x0E4D, 0x0E32}},
      // The font's 'ccmp' joins the split niggahita with the tone mark
      // before it, and a chained context then takes the ligature's
      // right-hand form after the consonant, as hb-shape does.
      {lao.get(), U"\u0E81\u0EC8\u0EB3", {0x0E81, 0x0ECD, 0x0EB2}, {"1", "niggahita_maiEk-lao.right"}},
      // Without a tone mark the Lao AM stays.
      {lao.get(), U"\u0E81\u0EB3", {0x0E81, 0x0EB3}},
  };
  // Thai: two characters become three glyphs, since AM splits into U+0E4D and U+0E32. Lao with a
  // tone mark: three characters split into four glyphs, and the ligature of niggahita and tone
  // mark brings them back to three.
  for (const TCase& c : cases) {
    TGlyphRun run(*c.Font);
    run.AddString(U8(c.Text), DefaultLayer(*c.Font));
    Shape(*c.Font, run, true);
    ASSERT_EQ(run.Count(), 1);
    std::vector<std::string> expected;
    for (int32_t cp : c.Expected)
      expected.push_back(GlyphNameOf(*c.Font, cp));
    for (size_t i = 0; i + 1 < c.Ligatures.size(); i += 2)
      expected[size_t(std::stoi(c.Ligatures[i]))] = c.Ligatures[i + 1];
    EXPECT_EQ(GlyphNames(run.Items(0)), expected) << U8(c.Text);
    TGlyphRun simple(*c.Font);
    simple.AddString(U8(c.Text), DefaultLayer(*c.Font));
    Shape(*c.Font, simple, false);
    // With layout mode off nothing is split, so there is one glyph for each character. size()
    // counts code points here because the text is UTF-32.
    EXPECT_EQ(simple.Items(0).Count(), int32_t(c.Text.size()));
  }
}

// Holds references only, so it is made as a temporary around a run and metrics that live longer.
struct TLayout {
  TGlyphRun& Run;
  const TVariationMetrics& Metrics;
  // With scale 1 and origin 0 the positions come out in font units, so the tests can compare them
  // directly with advances, the em and the line height. By default the first baseline lies at 0,
  // at the top of the area.
  void Calc(double aWidth, double aHeight, TWritingMode aMode = wmHorizontalTB, bool aFixBaseLine = false) {
    Run.CalcPositions({0, 0, aWidth, aHeight}, 1.0, {0, 0}, false, true, aMode, Metrics, aFixBaseLine, false,
                      gdmMonochrome);
  }
};

TEST_F(GlyphRunDejaVu, LayoutWrapsLinesBreaksLongWordsAndStacksColumns) {
  // The instance owns the metrics that the next line refers to, so it has to stay alive to the end
  // of the test.
  TMetricsInstance metricsInstance(Font->FontMasters(), DefaultLayer(*Font));
  const TVariationMetrics& metrics = metricsInstance.Metrics();
  // Rounded to whole units, because the layout steps from line to line by the rounded height and
  // the baselines are compared exactly.
  const double lineHeight = double(RoundToInt(Font->GetSafeLineHeight(metrics)));
  const double ascent = metrics.Value("hcla");
  // Returns a prepared but unshaped run, so the advances are those of the plain glyphs and the
  // sums below hold without kerning. CalcPositions can follow directly.
  auto run = [&](std::u32string aText) {
    auto r = std::make_unique<TGlyphRun>(*Font);
    r->AddString(U8(aText), DefaultLayer(*Font));
    r->Prepare(0);
    return r;
  };
  {
    // "aaa bbb ccc" where only two words fit: the third starts the next line.
    auto r = run(U"aaa bbb ccc");
    const double a = r->Items(0).Items(0).AdvanceWidth(), space = r->Items(0).Items(3).AdvanceWidth();
    // Seven advances of a plus a space: room for "aaa bbb" with some slack, as b need not be as
    // wide as a, but too little for a third word. Indexes: aaa is 0 to 2, a space 3, bbb 4 to 6, a
    // space 7, ccc from 8.
    TLayout{*r, metrics}.Calc(6 * a + space + a, 100000);
    const TScriptSegment& s = r->Items(0);
    EXPECT_EQ(r->LineCount(), 2);
    EXPECT_EQ(s.Items(8).Left(), 0);
    EXPECT_EQ(s.Items(8).Base(), lineHeight);
    EXPECT_EQ(s.Items(4).Base(), 0);
    // The second word starts after three letters and one space, so no width is added or lost
    // inside the line.
    EXPECT_EQ(s.Items(4).Left(), 3 * a + space);
  }
  {
    // Right-to-left lines wrap the same way and end at the right edge.
    auto r = run(U"\u0628\u0628\u0628 \u0628\u0628\u0628 \u0628\u0628\u0628");
    const double b = r->Items(0).Items(0).AdvanceWidth(), space = r->Items(0).Items(3).AdvanceWidth();
    const double width = 6 * b + space + b;
    TLayout{*r, metrics}.Calc(width, 100000);
    const TScriptSegment& s = r->Items(0);
    EXPECT_EQ(r->LineCount(), 2);
    // The first character of a right-to-left line touches the right edge of the area, and index 8,
    // the first of the third word, does so again one line below.
    EXPECT_EQ(s.Items(0).Right(), width);
    EXPECT_EQ(s.Items(0).Base(), 0);
    EXPECT_EQ(s.Items(6).Base(), 0);
    EXPECT_EQ(s.Items(8).Right(), width);
    EXPECT_EQ(s.Items(8).Base(), lineHeight);
    // Within a line the text runs leftwards, so the last letter of the third word lies left of its
    // first.
    EXPECT_LT(s.Items(10).Left(), s.Items(8).Left());
  }
  {
    // A word wider than the line is broken where it overflows.
    auto r = run(U"aaaaaaaa");
    const double a = r->Items(0).Items(0).AdvanceWidth();
    // Three letters fit into 3.5 advances and a fourth does not, so eight letters break as 3, 3
    // and 2, and the new lines start at indexes 3 and 6.
    TLayout{*r, metrics}.Calc(3.5 * a, 100000);
    const TScriptSegment& s = r->Items(0);
    EXPECT_EQ(r->LineCount(), 3);
    EXPECT_EQ(s.Items(3).Left(), 0);
    EXPECT_EQ(s.Items(3).Base(), lineHeight);
    EXPECT_EQ(s.Items(6).Base(), 2 * lineHeight);
  }
  {
    // A trailing line break counts a line; the first baseline can sit one ascent down.
    auto one = run(U"a"), two = run(U"a\n");
    // The size is far beyond the text, so no wrapping takes part and the count comes from line
    // breaks alone.
    TLayout{*one, metrics}.Calc(100000, 100000);
    TLayout{*two, metrics}.Calc(100000, 100000);
    EXPECT_EQ(one->LineCount(), 1);
    EXPECT_EQ(two->LineCount(), 2);
    // The same run is laid out a second time with other settings; CalcPositions replaces the
    // earlier positions, so no new run is needed.
    TLayout{*one, metrics}.Calc(100000, 100000, wmHorizontalTB, true);
    EXPECT_EQ(one->Items(0).Items(0).Base(), double(RoundToInt(ascent)));
  }
  {
    // Arabic-Indic digits run left to right inside right-to-left text.
    auto r = run(U"\u0628\u0628 \u0661\u0662\u0663");
    // Unlike ASCII digits, which open a left-to-right segment, these digits stay in the Arabic
    // segment. The change of direction therefore has to happen inside one segment.
    ASSERT_EQ(r->Count(), 1);
    TLayout{*r, metrics}.Calc(100000, 100000);
    const TScriptSegment& s = r->Items(0);
    // Indexes 0 and 1 are letters and run leftwards; 3 to 5 are the digits, and each lies to the
    // right of the one before.
    EXPECT_LT(s.Items(1).Left(), s.Items(0).Left());
    EXPECT_LT(s.Items(3).Left(), s.Items(4).Left());
    EXPECT_LT(s.Items(4).Left(), s.Items(5).Left());
  }
  {
    // Vertical columns from right to left, each starting at the top.
    auto r = run(U"aaaa");
    const double em = Font->UnitsPerEm();
    // In a column each letter takes one em, so 2.5 em hold two. The third starts a new column at
    // the top, one line height to the left of the first.
    TLayout{*r, metrics}.Calc(100000, 2.5 * em, wmVerticalRL);
    const TScriptSegment& s = r->Items(0);
    EXPECT_EQ(s.Items(0).Top(), 0);
    EXPECT_EQ(s.Items(1).Top(), em);
    EXPECT_EQ(s.Items(2).Top(), 0);
    EXPECT_EQ(s.Items(2).Right(), s.Items(0).Right() - lineHeight);
    // Right-to-left text fills its columns from the top as well.
    auto arabic = run(U"\u0628\u0628\u0628\u0628");
    TLayout{*arabic, metrics}.Calc(100000, 2.5 * em, wmVerticalRL);
    const TScriptSegment& a = arabic->Items(0);
    EXPECT_EQ(a.Items(0).Top(), 0);
    EXPECT_EQ(a.Items(1).Top(), em);
    EXPECT_EQ(a.Items(2).Top(), 0);
    // The order of the columns is what counts here, so the check asks only that the later one lies
    // further left.
    EXPECT_LT(a.Items(2).Right(), a.Items(0).Right());
  }
}

TEST_F(GlyphRunDejaVu, StoresRewriteEntriesAndKeepTheirSources) {
  // Looks up a glyph that must exist: the expectation reports a failure, but the pointer is
  // dereferenced in either case, so use it with mapped code points only.
  auto glyph = [&](int32_t aCodepoint) -> TGlyphContainer& {
    TGlyphContainer* g = nullptr;
    EXPECT_TRUE(Font->GlyphByCodepoint(aCodepoint, g));
    return *g;
  };
  // The stores record their actions under the subtable being tried.
  TAbstractFeatureSetLookup& lookup = Font->FeatureSet().Lookups().Items(0);
  auto trying = [&](TScriptSegment& aSegment) {
    aSegment.TraceFeature(nullptr, nullptr, &lookup);
    aSegment.TraceSubTable(&lookup.SubTables().Items(0));
  };
  {
    // A single substitution hands the smart character and indexes on.
    TSmartText text;
    text.AddText("ab");
    // The two items have the positions 0 and 1, so 2 lies past them and neither a nor b is the
    // current item, which would be shown unshaped.
    text.SetCurrent(2);
    TGlyphRun run(*Font);
    run.AddSmartText(text, DefaultLayer(*Font));
    TScriptSegment& s = run.Items(0);
    // An arbitrary value set by hand, so that finding it again after the substitution proves it
    // was handed on and not set anew.
    s.Items(0).SetComponentIndex(3);
    // Stores move the run index forward, and the checks below read it, so it has to start from a
    // known state.
    s.ResetRunIndex();
    trying(s);
    s.StoreSubstitutionSingle(0, glyph('A'));
    ASSERT_EQ(s.Count(), 2);
    EXPECT_EQ(s.Items(0).GlyphName(), "A");
    EXPECT_EQ(s.Items(0).SmartChar(), &text.Items(0));
    EXPECT_EQ(text.Items(0).Destination(), &s.Items(0));
    EXPECT_EQ(s.Items(0).ComponentIndex(), 3);
    EXPECT_EQ(s.Items(0).Actions().size(), 1u);
    EXPECT_TRUE(HasLine(TraceLines(run), "Index 0 : a -> A"));
    // A multiple substitution: outputs in order, the smart character at the first.
    s.StoreSubstitutionMultiple(1, {&glyph('C'), &glyph('D')});
    EXPECT_EQ(GlyphNames(s), (std::vector<std::string>{"A", "C", "D"}));
    EXPECT_EQ(s.RunIndex(), 2);
    EXPECT_EQ(text.Items(1).Destination(), &s.Items(1));
    // Moving the run index backwards is refused with a warning.
    s.StoreSingle(0, {0, 0, -20, 0}, "");
    EXPECT_EQ(s.RunIndex(), 2);
    EXPECT_EQ(s.Items(0).XAdvance(), -20);
    const auto lines = TraceLines(run);
    EXPECT_TRUE(HasLine(lines, "Warning: Illegal run index update!"));
    EXPECT_TRUE(HasLine(lines, "Index 0 : A -> kern value (-20)"));
    // An empty list of outputs removes the entry: D at index 2 goes, and three entries become two.
    s.StoreSubstitutionMultiple(2, {});
    EXPECT_EQ(s.Count(), 2);
    EXPECT_TRUE(HasLine(TraceLines(run), "Warning: Substitution (index 2 - D) is used as delete which is strongly "
                                         "discouraged"));
  }
  {
    // f, a skipped mark, i: the mark stays after the ligature and belongs to its first component.
    TGlyphRun run(*Font);
    run.AddString(U8(U"f\u0301i"), DefaultLayer(*Font));
    TScriptSegment& s = run.Items(0);
    s.ResetRunIndex();
    // The components are given by position before the change, 0 and 2; the mark at 1 is not among
    // them. The ligature takes the place of the first component, the i disappears, and the mark
    // keeps its place behind it with component 0 and the ligature's number.
    s.StoreSubstitutionLigature(0, {0, 2}, false, glyph(0xFB01));
    ASSERT_EQ(s.Count(), 2);
    EXPECT_EQ(&s.Items(0).Glyph(), &glyph(0xFB01));
    EXPECT_EQ(s.Items(1).OriginalCodepoint(), 0x301);
    EXPECT_EQ(s.Items(1).ComponentIndex(), 0);
    EXPECT_EQ(s.Items(1).LigatureIndex(), s.Items(0).LigatureIndex());
    EXPECT_EQ(s.Items(0).LigatureIndex(), 2);
  }
  {
    // A ligature numbers the entries after each component as setting them
    // component by component does, up to the next ligature glyph, whatever
    // lies between the components.
    struct TLigatureCase {
      std::u32string Text;
      std::vector<int32_t> Components;
    };
    // In the first case the components f and i stand at 0 and 3. The marks at 1 and 2 follow
    // component 0; from 4 on, entries follow component 1, up to the typed ligature at 7, which
    // ends the run. The other cases put ligature glyphs between the components, behind marks, or
    // leave nothing in between.
    const TLigatureCase cases[] = {{U"f\u0301\u0301i\u0301 x\uFB01y\u0301", {0, 3}},
                                   {U"ffi\u0301a\uFB01b", {0, 1, 2}},
                                   {U"f\uFB01\u0301i\u0301\u0301", {0, 3}},
                                   {U"f\u0301\uFB01i\uFB01\u0301", {0, 3}},
                                   {U"fi", {0, 1}}};
    for (const TLigatureCase& c : cases) {
      TGlyphRun run(*Font), reference(*Font);
      run.AddString(U8(c.Text), DefaultLayer(*Font));
      reference.AddString(U8(c.Text), DefaultLayer(*Font));
      TScriptSegment& s = run.Items(0);
      TScriptSegment& r = reference.Items(0);
      // Makes sure that both runs start from the same glyph at the last component before they are
      // changed in different ways.
      ASSERT_EQ(s.Items(c.Components.back()).Glyph().GlyphIndex(), r.Items(c.Components.back()).Glyph().GlyphIndex());
      s.ResetRunIndex();
      s.StoreSubstitutionLigature(0, c.Components, false, glyph(0xFB01));
      // Collected as addresses, because the insertion below shifts positions while the entries
      // stay the same objects.
      std::vector<TGlyphPositioning*> components;
      for (int32_t k : c.Components)
        components.push_back(&r.Items(k));
      // The reference does the work in small steps: a new ligature number, then the entries behind
      // each component numbered in turn. Later components overwrite what earlier ones set, so the
      // order has to be ascending.
      r.IncLigatureIndex();
      for (size_t k = 0; k < components.size(); ++k)
        r.SetMarkComponentIndexAfter(*components[k], int32_t(k));
      // Goes in right behind the first component, which stands at 0 in each case. This has to
      // happen before the deletions, since it is given the first component as its source.
      r.InsertSubGlyph(1, glyph(0xFB01), components.front());
      r.SetLigatureIndex(1);
      for (TGlyphPositioning* component : components)
        r.Delete(r.IndexOf(component));
      // Glyph, ligature number and component number of each entry, so one comparison covers the
      // order of the glyphs as well as their numbering.
      auto numbers = [](const TScriptSegment& aSegment) {
        std::vector<std::array<int32_t, 3>> out;
        for (int32_t i = 0; i < aSegment.Count(); ++i)
          out.push_back({aSegment.Items(i).Glyph().GlyphIndex(), aSegment.Items(i).LigatureIndex(),
                         aSegment.Items(i).ComponentIndex()});
        return out;
      };
      EXPECT_EQ(numbers(s), numbers(r)) << U8(c.Text);
    }
    // A ligature typed as a character counts as a ligature glyph from the start, without any
    // substitution having made it.
    TGlyphRun typed(*Font);
    typed.AddString(U8(U"\uFB01"), DefaultLayer(*Font));
    EXPECT_EQ(typed.Items(0).Items(0).OrgOTTypeUsed(), gotLigature);
  }
  {
    // Pairs and marks.
    TGlyphRun run(*Font);
    run.AddString(U8(U"AVe\u0301"), DefaultLayer(*Font));
    TScriptSegment& s = run.Items(0);
    s.ResetRunIndex();
    trying(s);
    // Only the first value is filled, an advance of -50 on A. The run index stays at 0, on the
    // first glyph of the pair, and V remembers A as the glyph it was adjusted against.
    s.StorePair(0, 1, {0, 0, -50, 0}, {}, "", "", false);
    EXPECT_EQ(s.RunIndex(), 0);
    EXPECT_EQ(s.Items(1).PlacementGlyphAdjkPos(), &s.Items(0));
    EXPECT_TRUE(HasLine(TraceLines(run), "Index 0 1 : A V -> kern value (-50)"));
    TOTGPOSAnchor base, mark, none;
    base.SetXCoord(300);
    base.SetYCoord(500);
    mark.SetXCoord(-100);
    mark.SetYCoord(20);
    none.SetIsNULL(true);
    // A null anchor attaches nothing: the mark is left without a base, and the next store can
    // still place it.
    s.StoreMark(2, 3, 0, &base, &none, false, false);
    EXPECT_EQ(s.Items(3).PlacementGlyphMarkPos(), nullptr);
    s.StoreMark(2, 3, 0, &base, &mark, false, false);
    EXPECT_EQ(s.RunIndex(), 3);
    EXPECT_EQ(s.Items(3).PlacementGlyphMarkPos(), &s.Items(2));
    // The offset is the base anchor minus the mark anchor: 300 - (-100) = 400 across and 500 - 20
    // = 480 up.
    EXPECT_EQ(s.Items(3).XPlacementMrk(), 400);
    EXPECT_EQ(s.Items(3).YPlacement(), 480);
    TMetricsInstance metrics(Font->FontMasters(), DefaultLayer(*Font));
    run.CalcPositions({0, 0, 100000, 100000}, 1, {0, 0}, true, false, wmHorizontalTB, metrics.Metrics(), false,
                      false, gdmMonochrome);
    EXPECT_EQ(s.Items(3).Left(), s.Items(2).Left() + 400);
    // Placement counts upwards while layout coordinates grow downwards, so a mark raised by 480
    // has a baseline smaller by 480.
    EXPECT_EQ(s.Items(3).Base(), s.Items(2).Base() - 480);
    // The kerning of A shows in where V starts: at A's own advance less 50.
    EXPECT_EQ(s.Items(1).Left(), s.Items(0).AdvanceWidth() - 50);
  }
}

// Series of ligatures (in text order, out of it, of marks) mixed with other
// stores and with reads by index give the numbers that numbering every
// entry at once, component by component, gives; the run after a ligature's
// last component is owed until read, so reads before, inside and after it
// are held against the reference at every step.
TEST_F(GlyphRunDejaVu, OwedLigatureNumbersReadAsNumberedAtOnce) {
  auto glyph = [&](int32_t aCodepoint) -> TGlyphContainer& {
    TGlyphContainer* g = nullptr;
    EXPECT_TRUE(Font->GlyphByCodepoint(aCodepoint, g));
    return *g;
  };
  // Goes through Items for each entry, so it sees the numbers after whatever was still owed has
  // been settled.
  auto numbers = [](TScriptSegment& aSegment) {
    std::vector<std::array<int32_t, 3>> out;
    for (int32_t i = 0; i < aSegment.Count(); ++i)
      out.push_back({aSegment.Items(i).Glyph().GlyphIndex(), aSegment.Items(i).LigatureIndex(),
                     aSegment.Items(i).ComponentIndex()});
    return out;
  };
  std::mt19937 rng(4711);
  // The acute stands in the pool twice, so marks come up twice as often as each other character
  // and ligatures often have some to number. The typed ligature ends runs of numbering early.
  const char32_t pool[] = {U'f', U'i', U'a', U'\u0301', U'\u0301', U'\uFB01', U' '};
  for (int round = 0; round < 60; ++round) {
    std::u32string text;
    for (int n = 0; n < 40; ++n)
      text.push_back(pool[size_t(rng()) % std::size(pool)]);
    TGlyphRun run(*Font), reference(*Font);
    run.AddString(U8(text), DefaultLayer(*Font));
    reference.AddString(U8(text), DefaultLayer(*Font));
    // Letters, marks, spaces and the ligature all end up in one segment, so the positions below
    // can be used on segment 0 alone.
    ASSERT_EQ(run.Count(), 1);
    TScriptSegment& s = run.Items(0);
    TScriptSegment& r = reference.Items(0);
    // More than three entries are needed so that the remainder taken for "at" has a bound of at
    // least 2 and leaves two entries behind "at".
    for (int step = 0; step < 30 && s.Count() > 3; ++step) {
      s.ResetRunIndex();
      r.ResetRunIndex();
      // Of eight values five make ligatures, one a single and one a multiple substitution, and one
      // reads without changing anything.
      const int kind = int(rng() % 8);
      const int32_t at = int32_t(rng() % uint32_t(s.Count() - 2));
      if (kind <= 4) {
        // A ligature of two or three components from at on, mostly in text
        // order; kind 3 a mark ligature, kind 4 its components out of order.
        std::vector<int32_t> components{at};
        for (int32_t k = 0; k < 1 + int32_t(rng() % 2); ++k) {
          // Zero to two entries are skipped between components. From the last possible start,
          // Count() - 3, a step of 3 lands on Count(), which the next test refuses.
          const int32_t next = components.back() + 1 + int32_t(rng() % 3);
          if (next >= s.Count())
            break;
          components.push_back(next);
        }
        // A component that would have fallen outside is left out, which may leave just one. That
        // is no ligature, and neither run has been changed yet, so the step can be dropped.
        if (components.size() < 2)
          continue;
        if (kind == 4)
          std::reverse(components.begin() + 1, components.end());
        const bool marks = kind == 3;
        s.StoreSubstitutionLigature(at, components, marks, glyph(0xFB01));
        std::vector<TGlyphPositioning*> entries;
        for (int32_t k : components)
          entries.push_back(&r.Items(k));
        // A ligature made of marks takes no number of its own and leaves the numbering of what
        // follows alone, so the reference skips these steps for it.
        if (!marks) {
          r.IncLigatureIndex();
          for (size_t k = 0; k < entries.size(); ++k)
            r.SetMarkComponentIndexAfter(*entries[k], int32_t(k));
        }
        // Placed behind the first component and before any deletion, as in the reference of the
        // preceding test; here the first component stands at "at" instead of 0.
        r.InsertSubGlyph(at + 1, glyph(0xFB01), entries.front());
        if (!marks)
          r.SetLigatureIndex(at + 1);
        for (TGlyphPositioning* entry : entries)
          r.Delete(r.IndexOf(entry));
      } else if (kind == 5) {
        // The reference uses the same store here. These two kinds are not under test themselves;
        // they change the entries while ligature numbers may still be owed.
        s.StoreSubstitutionSingle(at, glyph('a'));
        r.StoreSubstitutionSingle(at, glyph('a'));
      } else if (kind == 6) {
        s.StoreSubstitutionMultiple(at, {&glyph('f'), &glyph(0x301)});
        r.StoreSubstitutionMultiple(at, {&glyph('f'), &glyph(0x301)});
      } else {
        // Reads by index before, inside and past the owed run.
        for (int32_t k = 0; k < 3; ++k) {
          const int32_t read = int32_t(rng() % uint32_t(s.Count()));
          // Reads one position directly instead of through a walk, so an owed run is met in the
          // middle, with entries on both sides of the position.
          ASSERT_EQ(s.LigatureIndexAt(read), r.LigatureIndexAt(read)) << U8(text) << " step " << step;
          ASSERT_EQ(s.ComponentIndexAt(read), r.ComponentIndexAt(read)) << U8(text) << " step " << step;
        }
      }
    }
    ASSERT_EQ(numbers(s), numbers(r)) << U8(text);
  }
}

// The members of the context match are the entries set since the last reset
// and those made since, wherever stores put, replaced or took entries in
// between: SequenceIndex counts them as a walk over every entry does.
TEST_F(GlyphRunDejaVu, SequenceMembersCountAsAWalkOverAllEntries) {
  auto glyph = [&](int32_t aCodepoint) -> TGlyphContainer& {
    TGlyphContainer* g = nullptr;
    EXPECT_TRUE(Font->GlyphByCodepoint(aCodepoint, g));
    return *g;
  };
  std::mt19937 rng(1234);
  for (int round = 0; round < 40; ++round) {
    TGlyphRun run(*Font);
    // Without kerning or features applied this is one entry per letter, 26 in all, which leaves
    // room for many deletions before the loop gives up.
    run.AddString("abcdefghijklmnopqrstuvwxyz", DefaultLayer(*Font));
    TScriptSegment& s = run.Items(0);
    for (int step = 0; step < 40 && s.Count() > 4; ++step) {
      // Each step picks a position at random, often before the last one. Without the reset the
      // stores would meet a run index that lies further on.
      s.ResetRunIndex();
      const int32_t at = int32_t(rng() % uint32_t(s.Count() - 2));
      switch (rng() % 8) {
      case 0:
        s.ResetSequence();
        break;
      case 6:
        // Inserts with no source entry, so the new glyph has nothing to take over from.
        s.InsertSubGlyph(at, glyph('w'), nullptr);
        break;
      case 1:
      case 2:
        s.SetInSequence(at);
        break;
      case 3:
        s.StoreSubstitutionSingle(at, glyph('x'));
        break;
      case 4:
        // Half of the time the list of outputs is empty, which removes the entry and may take a
        // member out of the sequence.
        s.StoreSubstitutionMultiple(at, rng() % 2 ? std::vector<TGlyphContainer*>{&glyph('y'), &glyph('z')}
                                                  : std::vector<TGlyphContainer*>{});
        break;
      case 5:
        // Skips the entry between the two components. At most Count() - 3 comes up for "at", so at
        // + 2 is still a valid position.
        s.StoreSubstitutionLigature(at, {at, at + 2}, false, glyph(0xFB01));
        break;
      default:
        s.Delete(at);
      }
      // The plain answer to compare with: the positions of the members, found by asking each
      // entry.
      std::vector<int32_t> members;
      for (int32_t i = 0; i < s.Count(); ++i)
        if (s.InSequence(i))
          members.push_back(i);
      // Runs one past the last member to check the end as well: for members at 2 and 5 the answers
      // must be 2, 5 and then -1.
      for (size_t k = 0; k <= members.size(); ++k)
        ASSERT_EQ(s.SequenceIndex(int32_t(k)), k < members.size() ? members[k] : -1)
            << "round " << round << " step " << step;
    }
  }
}

TEST_F(GlyphRunDejaVu, HitTestsFindTheGlyphUnderThePoint) {
  TGlyphRun run(*Font);
  run.AddString("AV", DefaultLayer(*Font));
  run.Prepare(0);
  TMetricsInstance metrics(Font->FontMasters(), DefaultLayer(*Font));
  run.CalcPositions({0, 0, 100000, 100000}, 0.5, {0, 0}, true, false, wmHorizontalTB, metrics.Metrics(), true, false,
                    gdmMonochrome);
  TScriptSegment& s = run.Items(0);
  // The boxes are read after CalcPositions, so they are in the same scaled coordinates as the
  // points tested below.
  const TDoubleRect a = s.Items(0).OutlineBoundingBox(), v = s.Items(1).OutlineBoundingBox();
  // Confirms that y grows downwards and that the box has a height, on which the points below
  // depend.
  ASSERT_LT(a.Top, a.Bottom);
  // The middle of A's left leg, and the empty middle of V's top.
  const double legX = a.Left + 4, legY = a.Bottom - 2;
  EXPECT_EQ(run.GlyphAtPos(legX, legY, true), &s.Items(0));
  // The point lies inside the box of V but between its arms, where there is no ink. With the last
  // argument false the box is enough for a hit; with true the outline itself must be met, and the
  // answer is null.
  const double gapX = (v.Left + v.Right) / 2, gapY = v.Top + 2;
  EXPECT_EQ(run.GlyphAtPos(gapX, gapY, false), &s.Items(1));
  EXPECT_EQ(run.GlyphAtPos(gapX, gapY, true), nullptr);
  EXPECT_EQ(run.GlyphAtPos(-50, -50, false), nullptr);
  TGlyphPositioningList list;
  run.AddGlyphsInRect({v.Left, v.Top, v.Right, v.Bottom}, list);
  EXPECT_EQ(list, (TGlyphPositioningList{&s.Items(1)}));
  TGlyphPositioningList toggle{&s.Items(0)};
  // Merging works as a toggle: A is in both lists and drops out, V is new and comes in.
  toggle.Merge(TGlyphPositioningList{&s.Items(0), &s.Items(1)});
  EXPECT_EQ(toggle, (TGlyphPositioningList{&s.Items(1)}));
}

TEST_F(GlyphRunDejaVu, PositionalFeaturesActByWordPositionAndJoining) {
  const uint32_t isol = ScriptTagFromText("isol"), init = ScriptTagFromText("init"), medi = ScriptTagFromText("medi"),
                 fina = ScriptTagFromText("fina"), kern = ScriptTagFromText("kern");
  struct TCase {
    std::u32string Text;
    int32_t Index;
    uint32_t Allowed;  // the one positional tag that may act there; 0 for none
  } cases[] = {
      {U"abc d", 0, init}, {U"abc d", 1, medi}, {U"abc d", 2, fina}, {U"abc d", 4, isol}, {U"abc d", 3, 0},
      {U"a\u0301b", 0, init}, {U"a\u0301b", 2, fina},
      // beh joins on both sides, alef only to the right, the space not at all.
      {U"\u0628\u0628\u0628", 0, init}, {U"\u0628\u0628\u0628", 1, medi}, {U"\u0628\u0628\u0628", 2, fina},
      {U"\u0628\u0627\u0628", 1, fina}, {U"\u0628\u0627\u0628", 2, isol}, {U"\u0628 \u0628", 1, isol},
  };
  // Latin letters go by their place in the word, and a mark does not count: in a, acute, b the b
  // at index 2 is the last letter. Arabic goes by joining: in beh, alef, beh the alef joins to the
  // beh before it, but not to the one after, which therefore stands isolated.
  for (const TCase& c : cases) {
    TGlyphRun run(*Font);
    run.AddString(U8(c.Text), DefaultLayer(*Font));
    run.Prepare(0);
    ASSERT_EQ(run.Count(), 1);
    TScriptSegment& s = run.Items(0);
    // Tries the four tags at the same position, so a case fails also if a second tag is let
    // through. For 0 none of them may pass, as no tag has that value.
    for (uint32_t tag : {isol, init, medi, fina})
      EXPECT_EQ(s.DoProcess(tag, c.Index), tag == c.Allowed) << U8(c.Text) << " " << c.Index << " "
                                                              << ScriptTagToText(tag);
    // Kerning is not a positional feature and applies whatever the position.
    EXPECT_TRUE(s.DoProcess(kern, c.Index));
  }
}

TEST_F(GlyphRunDejaVu, TraceNumbersNodesAndRecordsTheShaping) {
  TGlyphRun run(*Font);
  run.ClearAndInit(true);
  // The break point is a node number. It is set before any text goes in, because nodes are
  // numbered as they are made.
  run.SetBreakPoint(2);
  run.AddString("ab", DefaultLayer(*Font));
  run.Prepare(0);
  TScriptSegment& s = run.Items(0);
  // Preparing the segment made node 1, which lies before the break point at 2, so it counts as
  // processed and nothing stops yet.
  EXPECT_EQ(s.DebugData()->InternalIndex(), 1);
  EXPECT_EQ(s.DebugData()->BreakPointState(), bpsProcessed);
  EXPECT_FALSE(s.AtBreakPoint());
  TOpenTypeFeatureTagRecList tags;
  tags.AddKernFeature();
  // Applying the features starts a new node for the segment. It gets number 2 and so lands on the
  // break point.
  Font->FeatureSet().ApplyToRun(s, tags, 0, false);
  EXPECT_EQ(s.DebugData()->InternalIndex(), 2);
  EXPECT_EQ(s.DebugData()->BreakPointState(), bpsAtBreakPoint);
  EXPECT_TRUE(s.AtBreakPoint());
  // rfind with position 0 can match only at the start, which makes it a prefix test. The rest of
  // the name depends on the font and is left open.
  EXPECT_EQ(s.DebugData()->DisplayName().rfind("Cluster: " + GetScriptName(ScriptTagFromText("latn")) +
                                                    " - using features from ",
                                                0),
            0u)
      << s.DebugData()->DisplayName();
  const auto lines = TraceLines(run);
  // Kerning moves glyphs but exchanges none, so input and output read the same.
  EXPECT_TRUE(HasLine(lines, "Input: /a/b"));
  EXPECT_TRUE(HasLine(lines, "Output: /a/b"));
  // The kerning lookups ran as the feature being applied.
  EXPECT_EQ(s.CurrentFeatureTag(), ScriptTagFromText("kern"));
  run.StoreExtendedGlyphInfo();
  // Collected again, because the extended information was added after the first snapshot.
  const auto info = TraceLines(run);
  EXPECT_TRUE(HasLine(info, "LigatureIndex: 0 ComponentIndex: 0"));
  EXPECT_TRUE(HasLine(info, "0 " + s.Items(0).ExtendedGlyphInfo()));
  EXPECT_EQ(s.Items(0).ExtendedGlyphInfo().rfind("a glyphtype: ", 0), 0u);

  // A model without scripts applies nothing, and says so.
  auto empty = layertest::MakeFont(0);
  TGlyphContainer& glyph = empty->AddGlyph(".notdef");
  layertest::AddSquareLayer(glyph, *empty->FontMasters().DefaultMaster(), 100, 500);
  TGlyphRun bare(*empty);
  bare.AddString("x", *empty->FontMasters().DefaultMaster());
  bare.Prepare(0);
  empty->FeatureSet().ApplyToRun(bare.Items(0), tags, 0, true);
  const std::string name = bare.Items(0).DebugData()->DisplayName();
  EXPECT_NE(name.find("no OpenType layout features available."), std::string::npos) << name;
}

TEST_F(GlyphRunDejaVu, DirectiveSegmentsChangeTheRequestedFeaturesInPlace) {
  TGlyphRun run(*Font);
  run.AddString("ab", DefaultLayer(*Font));
  run.Prepare(0);
  TScriptSegment& s = run.Items(0);
  // Drops the features the caller asked for before the segment's own lists are applied.
  s.SetClearCurrentFeatureTags(true);
  s.FeatureTagsInclude().AddFeature(TOpenTypeFeatureTagRec::FromTag("smcp"));
  s.FeatureTagsInclude().AddFeature(TOpenTypeFeatureTagRec::FromTag("liga"));
  s.FeatureTagsExclude().AddFeature(TOpenTypeFeatureTagRec::FromTag("liga"));
  TOpenTypeFeatureTagRecList tags;
  tags.AddKernFeature();
  // The list changes step by step: {kern} is cleared, smcp and liga come in, liga is excluded
  // again, and {smcp} remains. The caller sees this in its own list, which is passed by reference.
  Font->FeatureSet().ApplyToRun(s, tags, 0, true);
  ASSERT_EQ(tags.Count(), 1);
  EXPECT_EQ(tags.Items(0), TOpenTypeFeatureTagRec::FromTag("smcp"));
}

TEST_F(GlyphRunDejaVu, HebrewPointsWithoutABaseGetTheirOwnCircles) {
  TGlyphRun run(*Font);
  run.AddString(U8(U"\u05B7\u05B8\u05D0\u05B7\u05B7"), DefaultLayer(*Font));
  Shape(*Font, run, true);
  ASSERT_EQ(run.Count(), 1);
  const std::string circle = GlyphNameOf(*Font, 0x25CC), patah = GlyphNameOf(*Font, 0x5B7),
                    qamats = GlyphNameOf(*Font, 0x5B8), alef = GlyphNameOf(*Font, 0x5D0);
  // Five characters give eight glyphs. Patah and qamats at the start have no base and get a circle
  // each; the first patah after alef sits on the letter, and the repeated one gets a circle again.
  EXPECT_EQ(GlyphNames(run.Items(0)),
            (std::vector<std::string>{circle, patah, circle, qamats, alef, patah, circle, patah}));
}

TEST_F(GlyphRunDejaVu, LookupFlagsSkipGlyphsByTheirClass) {
  TGlyphRun run(*Font);
  run.AddString(U8(U"a\u0301\u0302b"), DefaultLayer(*Font));
  TScriptSegment& s = run.Items(0);
  // The classes are checked first, since the skipping below goes by them. The positions are a 0,
  // acute 1, circumflex 2, b 3.
  ASSERT_EQ(s.Items(1).OrgOTTypeUsed(), gotMark);
  ASSERT_EQ(s.Items(0).OrgOTTypeUsed(), gotBase);
  // The flags name the classes to skip: 0x0008 passes over marks and 0x0002 over base glyphs, so
  // the mark is ignored under the first and not under the second.
  EXPECT_TRUE(s.IgnoreGlyph(1, 0x0008, nullptr));
  EXPECT_FALSE(s.IgnoreGlyph(1, 0x0002, nullptr));
  EXPECT_TRUE(s.IgnoreGlyph(0, 0x0002, nullptr));
  // From a, both marks are passed over and b at 3 is next; the way back from 3 leads to 0. Where
  // no glyph is left in that direction the answer is -1.
  EXPECT_EQ(s.GetNextCompGlyph(0, 0x0008, nullptr), 3);
  EXPECT_EQ(s.GetPrevCompGlyph(3, 0x0008, nullptr), 0);
  EXPECT_EQ(s.GetPrevCompGlyph(0, 0, nullptr), -1);
  struct TCase {
    int32_t Kind;
    int32_t Expected;
  } cases[] = {{3, 0}, {4, 1}, {6, -1}, {7, 0}, {1, 1}};
  for (const TCase& c : cases)
    EXPECT_EQ(s.GetPrecedingBaseGlyph(2, 0, nullptr, c.Kind), c.Expected) << c.Kind;
  // Searching back from the circumflex passes over the acute to the letter at 0. There is no
  // ligature in the text, so that search ends with -1.
  EXPECT_EQ(s.GetBaseGlyph(2, 0, nullptr), 0);
  EXPECT_EQ(s.GetLigatureGlyph(2, 0, nullptr), -1);
  EXPECT_EQ(s.GetMarkGlyph(3, 0x0002, nullptr), 2);
  s.ResetSequence();
  s.SetInSequence(1);
  s.SetInSequence(3);
  // Members are counted from 0, so number 1 is the second one set, at position 3, and number 2
  // does not exist.
  EXPECT_EQ(s.SequenceIndex(1), 3);
  EXPECT_EQ(s.SequenceIndex(2), -1);
  // Set by hand to a range of two glyphs: an input of two fits, three are too many, and the exact
  // test refuses one because it falls short.
  s.OperateRangeLength = 2;
  EXPECT_TRUE(s.ValidInputCount(2));
  EXPECT_FALSE(s.ValidInputCount(3));
  EXPECT_FALSE(s.ValidInputCountExact(1));
  // The four entries have the positions 0 to 3; the first one beyond raises an exception instead
  // of reading past the end.
  EXPECT_THROW(s.Items(4), EArgumentOutOfRangeException);
}

TEST_F(GlyphRunDejaVu, ShapingStopsWhenTheBudgetIsSpent) {
  // Without lookups there would be no shaping work for the time-out to interrupt.
  ASSERT_GT(Font->FeatureSet().Lookups().Count(), 0);
  auto now = std::chrono::steady_clock::time_point();
  TGlyphRun run(*Font);
  // The lambda holds "now" by reference, so adding to the variable moves the clock of the run and
  // no real time has to pass. The clock must be in place before Prepare, from which the budget
  // counts.
  run.SetClock([&] { return now; });
  run.AddString("abc", DefaultLayer(*Font));
  run.Prepare(1000);
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  // Exactly 1000 ms used is still within a budget of 1000; one millisecond more is too much. The
  // two calls fix the limit from both sides.
  now += std::chrono::milliseconds(1000);
  EXPECT_NO_THROW(Font->FeatureSet().ApplyToRun(run.Items(0), tags, 0, true));
  now += std::chrono::milliseconds(1);
  // Written as try and catch so that the message can be checked as well. If nothing is thrown,
  // FAIL ends the test here.
  try {
    Font->FeatureSet().ApplyToRun(run.Items(0), tags, 0, true);
    FAIL() << "no time-out";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Shaping engine out of time");
  }
  // Below 1 ms the budget is unlimited.
  run.Prepare(0);
  now += std::chrono::hours(1);
  EXPECT_NO_THROW(Font->FeatureSet().ApplyToRun(run.Items(0), tags, 0, true));
}

TEST_F(GlyphRunDejaVu, ComposedMembersKernThroughTheRun) {
  TGlyphContainer *a = nullptr, *v = nullptr, *beh = nullptr;
  ASSERT_TRUE(Font->GlyphByCodepoint('A', a));
  ASSERT_TRUE(Font->GlyphByCodepoint('V', v));
  ASSERT_TRUE(Font->GlyphByCodepoint(0x628, beh));
  TFontAutoPositionLayout layout(*Font);
  // Neither value is an expected result, so the checks also show that KernPair wrote to both.
  int32_t advance = -1, placement = -1;
  EXPECT_TRUE(layout.KernPair(*a, *v, DefaultLayer(*Font), advance, placement));
  // DejaVu kerns A V by -131 units.
  EXPECT_EQ(advance, -131);
  EXPECT_EQ(placement, 0);
  // Members of two scripts are no pair of one segment.
  EXPECT_FALSE(layout.KernPair(*a, *beh, DefaultLayer(*Font), advance, placement));
}

TEST(GlyphRunTabularFigures, AFontWithoutDigitsChangesNothing) {
  auto font = layertest::MakeFont(0);
  TGlyphContainer& notdef = font->AddGlyph(".notdef");
  layertest::AddSquareLayer(notdef, *font->FontMasters().DefaultMaster(), 100, 500);
  TGlyphRun run(*font);
  // The font has only .notdef, so both digits are shown by glyph 0 and there is no digit width to
  // align them to.
  run.AddString("12", *font->FontMasters().DefaultMaster());
  ASSERT_EQ(run.Count(), 1);
  ASSERT_EQ(run.Items(0).Count(), 2);
  // Read beforehand, so that the check compares with what was really there and does not assume 0.
  const int16_t placement = run.Items(0).Items(0).XPlacementVal();
  run.TabularFigures(0, 0.5);
  EXPECT_EQ(run.Items(0).Items(0).XAdvance(), 0);
  EXPECT_EQ(run.Items(0).Items(0).XPlacementVal(), placement);
  // An adjustment put in by hand. The call below brings it back to 0, which shows that a value
  // from before is cleared and not added to.
  run.Items(0).Items(1).SetXAdvance(40);
  run.TabularFigures(2, 0);
  EXPECT_EQ(run.Items(0).Items(1).XAdvance(), 0);
}

// Outside text of any kind: the run never fails and its layout stays finite.
TEST_F(GlyphRunDejaVu, FuzzedTextShapesAndLaysOut) {
  std::mt19937 rng(6202);
  // A length of 0 is allowed, so empty texts are tried as well. Of the ten values of pick, 0 to 6
  // draw from the pool and 7 to 9 any code below 0x2000.
  std::uniform_int_distribution<int> length(0, 24), pick(0, 9);
  // Characters with a special path: the slash syntax, tabs and line breaks, a zero, Arabic with
  // marks, the Thai AM, a parenthesis to mirror, a character outside the first plane and control
  // codes.
  const char32_t pool[] = {U'a', U'/', U'?', U'\\', U' ', U'\n', U'\r', U'\t', 0, U'\u0628', U'\u064E', U'\u0651',
                           U'1', U'\u0E33', U'(', U'\u0301', U'\U0001F600', 0x7F, 0x1F};
  TMetricsInstance metricsInstance(Font->FontMasters(), DefaultLayer(*Font));
  for (int round = 0; round < 300; ++round) {
    std::u32string text;
    for (int n = length(rng); n > 0; --n)
      text.push_back(pick(rng) < 7 ? pool[size_t(rng()) % std::size(pool)] : char32_t(rng() % 0x2000));
    TGlyphRun run(*Font);
    // Odd rounds read the text with slash syntax and without an active glyph, even rounds take it
    // literally.
    if (round % 2)
      run.AddText(U8(text), nullptr, DefaultLayer(*Font));
    else
      run.AddString(U8(text), DefaultLayer(*Font));
    // Two rounds of three shape in layout mode. With vertical columns in each fourth round and a
    // width of 3000, the rounds mix shaping, wrapping and direction.
    Shape(*Font, run, round % 3 != 0);
    run.CalcPositions({0, 0, 3000, 100000}, 0.5, {0, 0}, false, true, round % 4 ? wmHorizontalTB : wmVerticalRL,
                      metricsInstance.Metrics(), true, false, gdmMonochrome);
    for (int32_t s = 0; s < run.Count(); ++s)
      for (int32_t i = 0; i < run.Items(s).Count(); ++i)
        ASSERT_TRUE(std::isfinite(run.Items(s).Items(i).Left()));
  }
}

// engine-probe's runs on copies without layout tables against hb-shape.
TEST(GlyphRunProbe, ShapedRunsMatchHbShapeOnFontsWithoutLayoutTables) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", kDejaVu);
  QV_CORPUS_FILE(inter, "fonts-inter-variable", kInter);
  const auto dir = ::qv::testing::ScratchDir("shaping");
  // Each row starts with the font file; the rest are arguments for the script: the mode, the text
  // and, for Inter, the axis values and the tolerance.
  const std::vector<std::vector<std::string>> cases = {
      {dejavu.string(), "latin", "Hamburgefonstiv, AVATAR Wave! 1234"},
      {dejavu.string(), "latin", U8(U"cafe\u0301 d\u00E9j\u00E0")},
      {inter.string(), "latin", "Hamburgefonstiv AVATAR 1234", "--variations", "wght=700,slnt=-10", "--tolerance",
       "1"},
      {dejavu.string(), "rtl", U8(U"\u0645\u0631\u062D\u0628\u0627")},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"/usr/bin/python3", kCheck, QV_ENGINE_PROBE, c[0], dir.string()};
    // The font went in before the scratch directory, so the copy starts at the second element and
    // the font is not passed twice.
    args.insert(args.end(), c.begin() + 1, c.end());
    // Starts at -1, so that a program which fails to set the code cannot pass as a success.
    int code = -1;
    const std::string report = ::qv::testing::RunProgram(args, &code);
    EXPECT_EQ(code, 0) << report;
    // Printed on success too, so the log shows what was compared.
    std::cout << report;
  }
}

TEST_F(GlyphRunDejaVu, ProbePrintsTheSegments) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", kDejaVu);
  const std::string out =
      ::qv::testing::RunProgram({QV_ENGINE_PROBE, "shape", dejavu.string(), U8(U"\u0645\u0644 12")});
  // Looks for raw text, so it depends on the order of the keys and on the absence of spaces in the
  // output. Meem and lam give the Arabic segment, the space and 12 the Latin one.
  EXPECT_NE(out.find("\"segments\":[{\"script\":\"arab\",\"rtl\":true"), std::string::npos) << out;
  EXPECT_NE(out.find("{\"script\":\"latn\",\"rtl\":false"), std::string::npos) << out;
  const auto dir = ::qv::testing::ScratchDir("shape-bad");
  int code = -1;
  const std::string bad =
      ::qv::testing::RunProgram({QV_ENGINE_PROBE, "shape", (dir / "missing.ttf").string(), "x"}, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(bad.rfind("{\"error\":", 0), 0u) << bad;
}

} // namespace glyphrun_test
} // namespace
} // namespace qv::fontengine
