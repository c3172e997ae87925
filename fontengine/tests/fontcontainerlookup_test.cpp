// Glyph lookup and glyph naming of the font container: names and the
// fast-search bracket, definitions, unique and valid names, generated
// names, and automatic naming of a real font without glyph names (post
// table format 3, built with fontTools and read by the engine probe).
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/tools/engine-probe/tablewalker.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

namespace {
namespace fontcontainerlookup_test {

using namespace qv;
using namespace qv::fontengine;

// A font whose glyphs carry the names given, each with a default master layer.
void Fill(TFontContainer& aFont, std::initializer_list<const char*> aNames) {
  // Glyphs are added in list order, so a glyph's index is its position in the list. Duplicate and
  // empty names go in as given, and the tests below rely on both.
  aFont.BeginUpdate();
  for (const char* name : aNames)
    aFont.AddGlyph().SetName(name);
  aFont.EndUpdate(false);
}

// Gives the name of the glyph that a definition resolves to, or "-" for none. It also checks that
// the returned flag and the out pointer agree, so every table row tests that too.
std::string Found(TFontContainer& aFont, std::string_view aText) {
  TGlyphContainer* glyph = nullptr;
  const bool found = aFont.GlyphFromDefinition(aText, glyph);
  EXPECT_EQ(found, glyph != nullptr);
  return glyph ? glyph->Name() : "-";
}

TEST(FontContainerLookup, NamesAndTheFastSearchBracket) {
  TFontContainer font;
  // "a" stands at 0 and 2, and "A" at 3 differs by case alone: a lookup takes the first match and
  // respects case.
  Fill(font, {"a", "b", "a", "A"});
  TGlyphContainer* glyph = nullptr;
  EXPECT_TRUE(font.GlyphByName(" a\t", glyph));
  EXPECT_EQ(glyph->GlyphIndex(), 0);
  EXPECT_EQ(font.GlyphIndexByName("A"), 3);
  EXPECT_EQ(font.GlyphIndexByName("B"), -1);
  // Blank text fails and also clears the pointer, which still held glyph 0 from the first lookup.
  EXPECT_FALSE(font.GlyphByName("  ", glyph));
  EXPECT_EQ(glyph, nullptr);
  EXPECT_TRUE(font.GlyphByNameEx("a", &font.Glyphs(0), glyph));
  EXPECT_EQ(glyph->GlyphIndex(), 2);  // outside the bracket the glyph to skip is skipped

  font.BeginFastGlyphNameSearch();
  font.BeginFastGlyphNameSearch();
  EXPECT_TRUE(font.GlyphByNameEx("a", &font.Glyphs(0), glyph));
  EXPECT_EQ(glyph->GlyphIndex(), 0);  // the dictionary's answer is final
  // The dictionary keeps the names from when the bracket was opened. Until the outermost end call,
  // the new name is not found and the old one still leads to glyph 1.
  font.Glyphs(1).SetName("renamed");
  EXPECT_EQ(font.GlyphIndexByName("renamed"), -1);
  EXPECT_EQ(font.GlyphIndexByName("b"), 1);
  font.EndFastGlyphNameSearch();
  EXPECT_EQ(font.GlyphIndexByName("renamed"), -1);  // still inside the outer bracket
  font.EndFastGlyphNameSearch();
  EXPECT_EQ(font.GlyphIndexByName("renamed"), 1);
  font.EndFastGlyphNameSearch();  // unbalanced: nothing breaks
  EXPECT_EQ(font.FindGlyph("b"), nullptr);
}

TEST(FontContainerLookup, Definitions) {
  TFontContainer font;
  Fill(font, {"A.glyph", "smile", "u0042"});
  font.AddCharacter(0x41, 0);
  font.AddCharacter(0x1F600, 1);
  // Glyph 2 is named u0042 but mapped to U+E000, and nothing is mapped to U+0042. Finding it by
  // "u0042" therefore shows that a glyph name matches where the code point reading would fail.
  font.AddCharacter(0xE000, 2);
  struct Case {
    const char* Text;
    const char* Glyph;
  } cases[] = {
      {"uni0041", "A.glyph"}, {"$41", "A.glyph"}, {"65", "A.glyph"},   {"0x41", "A.glyph"},  {"X41", "A.glyph"},
      {"u1F600", "smile"},    {"128512", "smile"}, {" smile ", "smile"}, {"u0042", "u0042"}, {"uniD800", "-"},
      {"-65", "-"},           {"", "-"},          {"uniE000", "u0042"}, {"u110000", "-"},   {"zzz", "-"},
  };
  // Bare digits are read as decimal: 65 is 0x41 and 128512 is 0x1F600. A surrogate, a negative
  // number and a value above 0x10FFFF find no glyph.
  for (const Case& c : cases)
    EXPECT_EQ(Found(font, c.Text), c.Glyph) << c.Text;
  EXPECT_EQ(font.GlyphIndexByCodepoint(0x1F600), 1);
  EXPECT_EQ(font.GlyphIndexByCodepoint(0x42), -1);
}

TEST(FontContainerLookup, UniqueValidAndGeneratedNames) {
  TFontContainer font;
  Fill(font, {"a.001", "a.002", "x", "", "", "", "", "y"});
  // The numeric suffix counts up past the names in use: .001 and .002 are taken, so glyph 2 gets
  // .003.
  EXPECT_EQ(font.ForceUniqueGlyphName(&font.Glyphs(2), "a.001"), "a.003");
  // A glyph's own name is no clash with itself.
  EXPECT_EQ(font.ForceUniqueGlyphName(&font.Glyphs(0), "a.001"), "a.001");
  // An empty name becomes "Glyph." plus the glyph index padded to three digits.
  EXPECT_EQ(font.ForceUniqueGlyphName(&font.Glyphs(7), ""), "Glyph.007");
  EXPECT_EQ(font.ForceUniqueGlyphName(&font.Glyphs(2), "y"), "y.001");

  // Generated from the glyph's role: no code point, no outline.
  TFontContainer roles;
  Fill(roles, {"", "", "", "", ""});
  // Glyphs 1 and 2 both lack a code point and an outline; glyph 2 is the one given an advance.
  roles.Glyphs(2).Layers().DefaultMaster()->Metrics().InitAW(500);
  roles.AddCharacter(0x41, 3);
  roles.AddCharacter(0x0D, 4);
  EXPECT_EQ(roles.GenerateGlyphNameBasic(0), ".notdef");
  EXPECT_EQ(roles.GenerateGlyphNameBasic(1), ".null");
  EXPECT_EQ(roles.GenerateGlyphNameBasic(2), "nonmarkingreturn");
  EXPECT_EQ(roles.GenerateGlyphNameBasic(3), "uni0041");
  // U+000D gives the same name as glyph 2, so this generator does not make names unique. A caller
  // that needs distinct names must see to that separately.
  EXPECT_EQ(roles.GenerateGlyphNameBasic(4), "nonmarkingreturn");
  EXPECT_THROW(roles.GenerateGlyphNameBasic(5), EArgumentOutOfRangeException);

  // Two .notdef glyphs: the first keeps the name.
  TFontContainer ps;
  Fill(ps, {".notdef", ".notdef", "a b", "a_b", ""});
  ps.ForceValidPostScriptNames(true);
  EXPECT_EQ(ps.Glyphs(0).Name(), ".notdef");
  EXPECT_NE(ps.Glyphs(1).Name(), ".notdef");
  std::set<std::string> names;
  for (int32_t i = 0; i < ps.Count(); ++i)
    names.insert(ps.Glyphs(i).Name());
  // Five distinct names also mean that "a b" did not fall together with "a_b" once its space was
  // replaced.
  EXPECT_EQ(names.size(), 5u);

  // Valid names: glyphs with code points keep theirs.
  TFontContainer valid;
  Fill(valid, {"a(1)", "a1", "", "a1"});
  valid.AddCharacter(0x61, 3);
  valid.ForceValidNames();
  // "a(1)" loses its brackets and becomes "a1", which glyphs 1 and 3 already use. Glyph 3 is
  // mapped and keeps it; the unmapped glyphs 0 and 1 take .1 and .2 in index order.
  EXPECT_EQ(valid.Glyphs(0).Name(), "a1.1");
  EXPECT_EQ(valid.Glyphs(1).Name(), "a1.2");
  EXPECT_EQ(valid.Glyphs(2).Name(), "Glyph.002");
  EXPECT_EQ(valid.Glyphs(3).Name(), "a1");

  TFontContainer basic;
  // The temporary string lives until the end of this statement, so its pointer stays valid
  // throughout the call.
  Fill(basic, {"", " a ", "a", std::string(70, 'n').c_str()});
  basic.ForceBasicUniqueGlyphNames();
  EXPECT_EQ(basic.Glyphs(0).Name(), ".notdef");
  EXPECT_EQ(basic.Glyphs(1).Name(), "a");
  // Glyph 1 is trimmed to "a" first, so the later "a" is the one that gets a suffix.
  EXPECT_EQ(basic.Glyphs(2).Name(), "a.1");
  EXPECT_LE(basic.Glyphs(3).Name().size(), 63u);
  EXPECT_FALSE(basic.Glyphs(3).Name().empty());
}

TEST(FontContainerLookup, GlyphDefinitions) {
  TFontContainer font;
  font.Init(false, 0);
  Fill(font, {"f", "i", "a", "b"});
  std::vector<std::string> lines = {"a-c", "f_i=f+i", ""};
  // A line counts when it names nothing or when its glyph's existence
  // differs from aKeepMissing.
  EXPECT_EQ(font.CheckGlyphDefinitions(lines, false, true, false), 3);
  EXPECT_EQ(lines.size(), 3u);
  // This call rewrites the list: the range becomes one line per glyph and the empty line is
  // dropped, leaving four.
  EXPECT_EQ(font.CheckGlyphDefinitions(lines, true, false, true), 2);  // a and b exist
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "f_i=f+i"}));

  // An index equal to the count appends a glyph. The component that does not exist is left out, so
  // two elements remain.
  TGlyphContainer& ligature = font.DoAddGlyphByDefinition("f_i=f+i+missing", font.Count(), true);
  EXPECT_EQ(ligature.Name(), "f_i");
  EXPECT_TRUE(ligature.AutoAttach());
  EXPECT_EQ(ligature.MainOutlineBase()->Elements().Count(), 2);
  EXPECT_EQ(ligature.ToFormula(), "f+i");
  // An existing index reuses that glyph, which keeps its name "b" although the definition says
  // "a".
  TGlyphContainer& rebuilt = font.DoAddGlyphByDefinition("a", font.GlyphIndexByName("b"), false);
  EXPECT_EQ(rebuilt.Name(), "b");
  EXPECT_EQ(rebuilt.MainOutlineBase()->Elements().Count(), 0);
}

TEST(FontContainerLookup, CodePointNamePairsFile) {
  TFontContainer font;
  Fill(font, {"uni0041", "Bee", "private", "ctrl"});
  font.AddCharacter(0x41, 0);
  font.AddCharacter(0x42, 1);
  font.AddCharacter(0xE001, 2);
  font.AddCharacter(0x1F, 3);
  font.AddCharacter(0x1F600, 1);
  const auto file = ::qv::testing::ScratchDir("pairs") / "pairs.txt";
  font.StoreCodepointGlyphNamePairs(file.string());
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  // Left out are uni0041, whose name already follows from its code point, the private use
  // character and the control character. Bee is mapped twice and gets two lines, in code point
  // order.
  EXPECT_EQ(text.str(), "0042;Bee\n1F600;Bee\n");
  EXPECT_THROW(font.StoreCodepointGlyphNamePairs((file.parent_path() / "missing" / "x.txt").string()), FontException);
}

TEST(FontContainerLookup, AutomaticNamesForAFontWithoutGlyphNames) {
  const auto dir = ::qv::testing::ScratchDir("post3");
  int code = -1;
  // The script writes the font into the directory and prints pairs of glyph index and decimal code
  // point, which the loop below reads until none is left.
  std::istringstream cmap(::qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/make_container_fixtures.py", dir.string()}, &code));
  ASSERT_EQ(code, 0);
  probe::TProbeFont probe((dir / "post3.ttf").string());
  TFontContainer& font = probe.Font();
  font.ClearGlyphNames();  // the probe numbers the glyphs; the file names none
  for (int32_t glyph = 0, cp = 0; cmap >> glyph >> cp;)
    font.AddCharacter(cp, glyph);
  ASSERT_EQ(font.Count(), 12);
  font.BeginUpdate();
  font.AutoNameGlyphs();
  font.EndUpdate();
  std::set<std::string> names;
  for (int32_t i = 0; i < font.Count(); ++i) {
    const std::string& name = font.Glyphs(i).Name();
    EXPECT_FALSE(name.empty()) << i;
    EXPECT_LE(name.size(), 63u) << i;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 12u);
  EXPECT_EQ(font.Glyphs(0).Name(), ".notdef");
  EXPECT_EQ(font.Glyphs(2).Name(), "uni0041");
  // Code points above 0xFFFF take the prefix "u" with as many digits as needed; those below take
  // "uni" and four digits.
  EXPECT_EQ(font.Glyphs(10).Name(), "u1F600");
  EXPECT_EQ(font.Glyphs(11).Name(), "uni2010");
  EXPECT_EQ(font.Glyphs(8).Name(), "glyph8");  // unmapped: no substitution names it
  // An unmapped composite is named after its components.
  EXPECT_EQ(font.GenerateGlyphNameBasicCo(8), "");  // no components
  EXPECT_EQ(font.GenerateGlyphNameBasicCo(5), "");  // mapped
  font.Glyphs(2).SetName("A");
  font.Glyphs(4).SetName("acutecomb");
  // This removes the glyph's mappings, not the glyph: index 5 stays valid. Being unmapped is what
  // lets the component naming below return a name, where it gave an empty one before.
  font.DeleteByGlyph(font.Glyphs(5));
  EXPECT_FALSE(font.Glyphs(5).IsMapped());
  EXPECT_EQ(font.GlyphIndexByCodepoint(0xC1), -1);
  EXPECT_EQ(font.GenerateGlyphNameBasicCo(5), "A_acutecomb");
}

} // namespace fontcontainerlookup_test
} // namespace
