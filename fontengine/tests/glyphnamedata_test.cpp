// The data of automatic glyph naming: proposals from single and ligature
// substitutions, the preferred suffix order, the rebound states, unique
// names within 63 characters, and new names with their suffixed followers.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphnamedata.h"

#include <gtest/gtest.h>

namespace {
namespace glyphnamedata_test {

using namespace qv;
using namespace qv::fontengine;

struct Fixture {
  TFontContainer Font;
  // Finds or adds, so a name used in several sources yields one and the same glyph instead of
  // duplicates.
  TGlyphContainer& Glyph(const std::string& aName) {
    if (TGlyphContainer* glyph = Font.FindGlyph(aName))
      return *glyph;
    return Font.AddGlyph(aName);
  }
  TGNDSubst Subst(std::initializer_list<const char*> aNames, const char* aSuffix) {
    TGNDSubst s;
    for (const char* name : aNames)
      s.Glyphs.Add(Glyph(name));
    s.Suffix = aSuffix;
    return s;
  }
};

TEST(GlyphNameData, ProposalsFromSubstitutions) {
  Fixture f;
  // A suffix on the source glyph wins over the feature's: a.alt with sc keeps alt. For ligatures
  // the joining forms of the first and last parts combine: init with fina gives isol, medi with
  // fina gives fina, init with medi gives init. A script tag moves behind the joined base, as in
  // f_i-latn, and a part with nothing before its dot makes the proposal invalid.
  struct Case {
    std::initializer_list<const char*> Sources;
    const char* Suffix;
    bool Valid;
    const char* Base;
    const char* ProposedSuffix;
  } cases[] = {
      {{"a"}, "sc", true, "a", "sc"},
      {{"a.alt"}, "sc", true, "a", "alt"},
      {{"a-cy"}, "smcp", true, "a-cy", "smcp"},
      {{"lam.init", "alef.fina"}, "liga", true, "lam_alef", "isol"},
      {{"lam.medi", "alef.fina"}, "liga", true, "lam_alef", "fina"},
      {{"lam.init", "alef.medi"}, "liga", true, "lam_alef", "init"},
      {{"f", "i"}, "liga", true, "f_i", "liga"},
      {{"f-latn", "i"}, "", true, "f_i-latn", ""},
      {{"f", ".hidden"}, "liga", false, "", ""},
  };
  for (const Case& c : cases) {
    const TGNDSubst s = f.Subst(c.Sources, c.Suffix);
    // The number of sources picks the method: one glyph is a single substitution, more are a
    // ligature.
    const TGlyphNameInfo info = c.Sources.size() == 1 ? s.NameFromSingle() : s.NameFromLigature();
    EXPECT_EQ(info.Valid, c.Valid) << *c.Sources.begin();
    EXPECT_EQ(info.Base, c.Base) << *c.Sources.begin();
    EXPECT_EQ(info.Suffix, c.ProposedSuffix) << *c.Sources.begin();
    // A source of the other kind never proposes.
    EXPECT_FALSE((c.Sources.size() == 1 ? s.NameFromLigature() : s.NameFromSingle()).Valid);
  }
}

TEST(GlyphNameData, SuffixOrderAndReboundStates) {
  Fixture f;
  TNewNames names;
  TGlyphContainer& target = f.Font.AddGlyph("");
  TGlyphNameData data(names, target);
  for (const char* suffix : {"aalt", "zzzz", "smcp", "liga", "abcd"}) {
    data.AddFromSingle().Glyphs.Add(f.Glyph("a"));
    // Called after every added source, so each one gets its own suffix; sources that already have
    // one keep it.
    data.SetSuffix(suffix);
  }
  data.AddFromLigature();
  data.AddFromLigature();
  data.SetSuffix("dlig");  // both ligature sources
  data.SortByPreferredPrefix();
  std::vector<std::string> order;
  for (int32_t i = 0; i < data.Count(); ++i)
    order.push_back(data.Items(i).Suffix);
  // Known suffixes follow a fixed preference, with aalt last of all. The unlisted abcd and zzzz go
  // just before it in alphabetical order, although zzzz was added first.
  EXPECT_EQ(order, (std::vector<std::string>{"liga", "dlig", "dlig", "smcp", "abcd", "zzzz", "aalt"}));

  EXPECT_TRUE(data.AllowNameFrom());
  // Takes the first single substitution in sorted order, a with liga, so the sort above decides
  // the proposal.
  EXPECT_TRUE(data.NameFromSubstitute());
  EXPECT_EQ(data.ReboundStatus, rsFound);
  EXPECT_EQ(data.GeneratedBase, "a");
  EXPECT_EQ(data.GeneratedSuffix, "liga");
  EXPECT_FALSE(data.NameFromSubstitute());  // a proposal is there already
  // The rebound state lets a new proposal replace the existing one, even for a glyph that has a
  // name. Success is then reported as rsReboundFound instead of rsFound.
  data.ReboundStatus = rsRebound;
  target.SetName("named");
  EXPECT_TRUE(data.NameFromSubstitute());
  EXPECT_EQ(data.ReboundStatus, rsReboundFound);
  EXPECT_FALSE(data.NameFromLigature());  // no glyphs in the ligature sources
}

TEST(GlyphNameData, UniqueNames) {
  TUniqueNameList list;
  EXPECT_EQ(list.ForceUniqueName("name"), "name");
  list.Add("name.1");
  // The first call recorded "name" itself and name.1 was added by hand, so the next free number is
  // 2. Each returned name is recorded too, which gives 3 on the following call.
  EXPECT_EQ(list.ForceUniqueName("name"), "name.2");
  EXPECT_EQ(list.ForceUniqueName("name"), "name.3");
  const std::string long62(62, 'x');
  EXPECT_EQ(list.ForceUniqueName(long62), long62);
  const std::string second = list.ForceUniqueName(long62);
  // 62 characters plus ".1" would make 64, so the base is cut to 61 to stay within 63.
  EXPECT_EQ(second, std::string(61, 'x') + ".1");
  std::string last;
  for (int i = 0; i < 12; ++i)
    last = list.ForceUniqueName(long62);
  // Twelve more calls run from .2 to .13. The two-digit number takes three characters with its
  // dot, so the base shrinks to 60.
  EXPECT_EQ(last, std::string(60, 'x') + ".13");
}

TEST(GlyphNameData, NewNamesAndFollowers) {
  Fixture f;
  for (const char* name : {"uni0041", "uni0041.sc", "uni0041.alt", "uni0042.sc", "x"})
    f.Font.AddGlyph(name);
  // The fillers take indexes 5 to 44, which puts the unnamed glyph at 45 and makes 46 the first
  // index out of range.
  for (int i = 0; i < 40; ++i)
    f.Font.AddGlyph("filler");
  f.Font.AddGlyph("");
  TNewNames names;
  // The old names must be collected before ClearGlyphNames, since followers are found through
  // them.
  for (int32_t i = 0; i < f.Font.Count(); ++i)
    names.AddFromGlyph(f.Font.Glyphs(i));
  f.Font.ClearGlyphNames();
  names.SetNewNameSmart(0, "A");
  names.SetNewName(0, "ignored");  // named already
  EXPECT_EQ(f.Font.Glyphs(0).Name(), "A");
  // Glyphs whose old name was uni0041 plus a suffix now take A plus that suffix. The base of
  // uni0042.sc was never renamed, so glyph 3 stays unnamed.
  names.ProcessSmartOnes();
  EXPECT_EQ(f.Font.Glyphs(1).Name(), "A.sc");
  EXPECT_EQ(f.Font.Glyphs(2).Name(), "A.alt");
  EXPECT_EQ(f.Font.Glyphs(3).Name(), "");
  // An empty name falls back to "glyph" plus the index. Glyph 4 then asks for that same name and
  // gets .1 appended.
  names.SetNewName(45, "");
  EXPECT_EQ(f.Font.Glyphs(45).Name(), "glyph45");
  names.Items(4).SetNewName("glyph45");
  EXPECT_EQ(f.Font.Glyphs(4).Name(), "glyph45.1");
  EXPECT_THROW(names.SetNewName(46, "out"), EArgumentOutOfRangeException);
}

} // namespace glyphnamedata_test
} // namespace
