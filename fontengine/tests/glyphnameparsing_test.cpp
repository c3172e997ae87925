// Production-name parsing of glyph names, the composers and edits built on
// it, ligature definitions and the two small name records.
#include "fontengine/base/glyphnames.h"
#include "fontengine/model/glyphnameparsing.h"

#include <gtest/gtest.h>

namespace {
namespace glyphnameparsing_test {

using namespace qv::fontengine;

using Items = std::vector<std::string>;

// A small glyph-name list for the default names; removed again at the end.
struct InstalledNames {
  InstalledNames() {
    auto list = std::make_unique<TAdobeGlyphList>();
    // U+0042 and U+0046 are left out on purpose of the later cases: a name that needs either of
    // them has no default name to go to, as with f_i, whose upper case would need U+0046.
    for (const auto& [cp, name] : std::vector<std::pair<int32_t, const char*>>{
             {0x41, "A"}, {0x49, "I"}, {0x61, "a"}, {0x66, "f"}, {0x69, "i"}, {0x430, "a-cy"}, {0x410, "A-cy"}})
      list->Add(cp, name);
    // The entries are added out of code point order (0x430 before 0x410), so the list is sorted
    // before it is handed over.
    list->SortByCodepoint();
    InstallGlyphNameList(std::move(list));
  }
  // The installed list is process-wide. Left in place, it would give names to code points in tests
  // that expect none, such as an empty name for U+0041.
  ~InstalledNames() { InstallGlyphNameList(nullptr); }
};

TEST(GlyphNameParsing, ParsesComponentsScriptAndSuffixes) {
  struct Case {
    const char* name;
    Items ligatures;
    const char* script;
    Items suffixes;
    const char* glyphName;
  };
  // Empty parts between separators are kept, so a__b has three components and a.b..c three
  // suffixes. A leading underscore makes the whole name parse to nothing, suffix included, while a
  // leading dot leaves no component but keeps the suffix. The script runs from the first hyphen to
  // the first dot, later hyphens included. A space inside a name separates components like an
  // underscore and comes back as one.
  const Case cases[] = {
      {"f_f_i.liga", {"f", "f", "i"}, "", {"liga"}, "f_f_i.liga"},
      {"  a-cy.sc.alt ", {"a"}, "cy", {"sc", "alt"}, "a-cy.sc.alt"},
      {"_part.alt", {}, "", {}, ""},
      {".notdef", {}, "", {"notdef"}, ".notdef"},
      {"a__b", {"a", "", "b"}, "", {}, "a__b"},
      {"a_", {"a", ""}, "", {}, "a_"},
      {"_", {}, "", {}, ""},
      {"a.b..c", {"a"}, "", {"b", "", "c"}, "a.b..c"},
      {"x-latn-ext", {"x"}, "latn-ext", {}, "x-latn-ext"},
      {"a b_c", {"a", "b", "c"}, "", {}, "a_b_c"},
      {"uni0041", {"uni0041"}, "", {}, "uni0041"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TComplexGlyphName name(c.name);
    EXPECT_EQ(name.Ligatures(), c.ligatures);
    EXPECT_EQ(name.Script(), c.script);
    EXPECT_EQ(name.SuffixList(), c.suffixes);
    EXPECT_EQ(name.GlyphName(), c.glyphName);
  }
  EXPECT_EQ(TComplexGlyphName(" \tf_i ").Name(), "f_i");
}

TEST(GlyphNameParsing, ComposersAndQueries) {
  // With the script present, the last suffix goes and cy stays: a-cy.sc.alt becomes a-cy.sc, and
  // a-cy once both suffixes are dropped.
  const TComplexGlyphName a("a-cy.sc.alt");
  EXPECT_EQ(a.GlyphNameWithoutLastSuffix(), "a-cy.sc");
  EXPECT_EQ(a.GlyphNameWithoutSuffix(), "a-cy");
  EXPECT_EQ(TComplexGlyphName("a.sc").GlyphNameWithoutLastSuffix(), "a");
  EXPECT_EQ(TComplexGlyphName("a.sc.alt").GlyphNameWithoutLastSuffix(), "a.sc");
  EXPECT_EQ(a.LastSuffix(), "alt");
  EXPECT_EQ(TComplexGlyphName("a").LastSuffix(), "");
  EXPECT_TRUE(a.HasCapSuffix());
  // Suffixes are compared whole, so scx does not count as sc.
  EXPECT_FALSE(TComplexGlyphName("a.scx.alt").HasCapSuffix());
  EXPECT_TRUE(a.ContainsSuffix("sc"));
  EXPECT_FALSE(a.ContainsSuffix("SC"));
  // The script cy is what makes this name not basic.
  EXPECT_FALSE(a.GlyphIsBasicScript());
  EXPECT_TRUE(a.LastSuffixEquals("alt"));
  // A suffix that occurs twice does not count as the last one here, although LastSuffix compares
  // by position.
  EXPECT_FALSE(TComplexGlyphName("a.sc.sc").LastSuffixEquals("sc"));
  // LastSuffix gives an empty text for a name without suffixes, yet asking whether the last suffix
  // equals the empty text is still false.
  EXPECT_FALSE(TComplexGlyphName("a").LastSuffixEquals(""));

  const TComplexGlyphName lig("f_i-latn.liga.ss01");
  // Components are numbered from 0, and the script, written once at the end of the ligature, is
  // handed to the single component: number 1 of f_i-latn is i-latn.
  EXPECT_EQ(lig.LigatureWithoutSuffix(1), "i-latn");
  EXPECT_EQ(lig.LigatureWithSuffix(0), "f-latn.liga.ss01");
  // Two components make 1 the highest index, so 2 is the first one that throws.
  EXPECT_THROW(lig.LigatureWithSuffix(2), qv::EArgumentOutOfRangeException);
}

TEST(GlyphNameParsing, Edits) {
  // The edits below work on one object in turn, so each expected value depends on the edits before
  // it.
  TComplexGlyphName name("a_b_c.sc.alt.ss01");
  EXPECT_FALSE(name.RemoveSuffix("liga"));
  EXPECT_TRUE(name.RemoveSuffix("alt"));
  EXPECT_EQ(name.Suffixes(), "sc.ss01");
  name.ReverseLigatures();
  EXPECT_EQ(name.Base(), "c_b_a");
  // Trimming drops the named suffix and what follows it: sc.ss01 loses ss01 as well. A second call
  // finds no sc and returns false.
  EXPECT_TRUE(name.TrimSuffixes("sc"));
  EXPECT_EQ(name.GlyphName(), "c_b_a");
  EXPECT_FALSE(name.TrimSuffixes("sc"));
  name.RemoveLastSuffix();  // none left: nothing happens
  // Setting the base splits it into components again, so the reversed c, b, a are gone.
  name.SetBase("x_y");
  EXPECT_EQ(name.Ligatures(), (Items{"x", "y"}));

  TComplexGlyphName comb("acutecomb");
  EXPECT_TRUE(comb.BaseRemoveTail("comb"));
  EXPECT_EQ(comb.GlyphName(), "acute");
  // The tail is refused when nothing would remain before it, when the name is a ligature, or when
  // the base does not end in it. A refusal leaves the name as it was.
  for (const char* n : {"comb", "a_acutecomb", "acute"}) {
    TComplexGlyphName other(n);
    EXPECT_FALSE(other.BaseRemoveTail("comb")) << n;
    EXPECT_EQ(other.GlyphName(), n);
  }

  TComplexGlyphName gr("a-gr");
  // Two different scripts cannot share one name, so gr and cy are refused and the name stays
  // unchanged.
  EXPECT_FALSE(gr.AddGlyph("b-cy"));
  EXPECT_EQ(gr.GlyphName(), "a-gr");
  TComplexGlyphName alt("a.alt");
  // A name without a script takes that of the added glyph. Suffixes are joined in order, with a
  // shared one kept once: sc and sc.alt give sc.alt, not sc.sc.alt.
  EXPECT_TRUE(alt.AddGlyph("b-cy.sc"));
  EXPECT_EQ(alt.GlyphName(), "a_b-cy.alt.sc");
  TComplexGlyphName same("a-cy.sc");
  EXPECT_TRUE(same.AddGlyph("b.sc.alt"));
  EXPECT_EQ(same.GlyphName(), "a_b-cy.sc.alt");
}

TEST(GlyphNameParsing, ExpandLigaturesAndUpperCase) {
  // Must outlive both loops, because expansion and upper-casing look up default names in the
  // installed list.
  InstalledNames names;
  struct Case {
    const char* name;
    bool expands;
    const char* expanded;
  };
  // Expansion is all or nothing: in uni00660042 the first half is known as f, but the second has
  // no name, so the text stays whole. A script gained on the way moves behind the last component,
  // as in f_a-cy.
  const Case expand[] = {
      {"uni00660069", true, "f_i"},
      {"uni0066_i.liga", true, "f_i.liga"},
      {"u0066_uni0430", true, "f_a-cy"},
      {"uni00660042", false, "uni00660042"},  // U+0042 has no default name here
      {"f_xyz", false, "f_xyz"},
  };
  for (const Case& c : expand) {
    SCOPED_TRACE(c.name);
    TComplexGlyphName name(c.name);
    EXPECT_EQ(name.ExpandLigatures(), c.expands);
    EXPECT_EQ(name.GlyphName(), c.expanded);
  }

  // Here the expands field holds the result expected from ToUpperCase. The dotaccent suffix joins
  // the base only when it directly follows the i; behind sc it stays a suffix. The name _x gives
  // an empty text because it already parsed to nothing.
  const Case upper[] = {
      {"i.dotaccent", true, "Idotaccent"},
      {"i.sc.dotaccent", true, "I.sc.dotaccent"},
      {"a.sc", true, "A.sc"},
      {"a-cy.alt", true, "A-cy.alt"},
      {"A", false, "A"},
      {"f_i", false, "f_i"},  // no default name for U+0046: unchanged
      {"_x", false, ""},
  };
  for (const Case& c : upper) {
    SCOPED_TRACE(c.name);
    TComplexGlyphName name(c.name);
    EXPECT_EQ(name.ToUpperCase(), c.expands);
    EXPECT_EQ(name.GlyphName(), c.expanded);
  }
}

TEST(GlyphNameParsing, LigatureDefinitionsAndNameRecords) {
  // Spaces around the equals sign and the plus signs are dropped. Without an equals sign the whole
  // text is the glyph name and there are no components.
  const TLigatureDefinition def(" f_f_i = f + f+i ");
  EXPECT_EQ(def.GlyphName(), "f_f_i");
  EXPECT_EQ(def.Components(), (Items{"f", "f", "i"}));
  const TLigatureDefinition plain(" f_f_i ");
  EXPECT_EQ(plain.GlyphName(), "f_f_i");
  EXPECT_TRUE(plain.Components().empty());
  EXPECT_EQ(TLigatureDefinition("x=a++b").Components(), (Items{"a", "", "b"}));

  const TGlyphNameBaseSuffix bs = TGlyphNameBaseSuffix::FromGlyphName("a-cy.sc.alt");
  EXPECT_EQ(bs.Base, "a");
  EXPECT_EQ(bs.Script, "cy");
  // The suffixes are held as one text without the leading dot, but HasSuffix looks for a single
  // one, so sc.alt is not found although it is the complete text.
  EXPECT_EQ(bs.SuffixHa, "sc.alt");
  EXPECT_EQ(bs.GlyphNameWithAdditionalSuffix("ss01"), "a-cy.sc.alt.ss01");
  // The text goes behind the base and before the script, not to the end of the name.
  EXPECT_EQ(bs.ExtendBase("acute"), "aacute-cy.sc.alt");
  EXPECT_EQ(bs.GlyphNameWithoutSuffix(), "a-cy");
  EXPECT_TRUE(bs.HasSuffix("alt"));
  EXPECT_FALSE(bs.HasSuffix("sc.alt"));
  EXPECT_TRUE(bs.HasCapSuffix());
  EXPECT_TRUE(TGlyphNameBaseSuffix::FromGlyphName("acutecomb.case").BaseEndsWithComb());
  EXPECT_FALSE(TGlyphNameBaseSuffix::FromGlyphName("comb").BaseEndsWithComb());
  const TGlyphNameBaseSuffix plainName = TGlyphNameBaseSuffix::FromGlyphName("x");
  EXPECT_EQ(plainName.GlyphName(), "x");
  EXPECT_EQ(plainName.Script, "");

  struct Case {
    const char* name;
    const char* base;
    const char* suffix;
  };
  // The split is at the first dot, and the dot stays with the suffix, so both parts joined give
  // the name back, even for .notdef with its empty first part.
  for (const Case& c : {Case{".notdef", "", ".notdef"}, Case{"a.sc.alt", "a", ".sc.alt"}, Case{"a", "a", ""}}) {
    const TGlyphNameAndSuffix ns = TGlyphNameAndSuffix::FromGlyphName(c.name);
    EXPECT_EQ(ns.Name, c.base) << c.name;
    EXPECT_EQ(ns.Suffix, c.suffix) << c.name;
  }
}

} // namespace glyphnameparsing_test
} // namespace
