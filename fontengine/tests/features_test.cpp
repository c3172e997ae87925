// The feature registry and feature tag lists.
#include "fontengine/base/features.h"

#include <gtest/gtest.h>

namespace {
namespace features_test {

using namespace qv::fontengine;

// Checks the table of known features, the conversion between tags and text, and the editing of tag
// lists. T turns a literal into a tag record, which the tests use as the key for registry lookups
// and as the expected list item. The list test is one sequence: each step works on what the
// previous one left in l, so reordering steps changes the expected strings.
TOpenTypeFeatureTagRec T(std::string_view aTag) { return TOpenTypeFeatureTagRec::FromTag(aTag); }

TEST(FeatureRegistry, NamesAndGroups) {
  ASSERT_EQ(FeatureRegistry().size(), 250u);
  EXPECT_EQ(FeatureRegistry().front().Feature, T("aalt"));
  EXPECT_EQ(FeatureRegistry().back().Feature, T("vrot"));
  EXPECT_EQ(T("liga").Signature & 0xFF, uint32_t('l'));  // first character in the lowest byte
  // A short name drops spaces, punctuation and a trailing parenthesis, except that "(Deprecated)"
  // becomes "_Deprecated". For an unknown tag the long name keeps the padding, shows a control
  // character as an underscore and encodes a high byte as UTF-8, while the short name trims the
  // padding and leaves the other bytes raw.
  const struct {
    const char* tag;
    const char* name;
    const char* shortName;
  } rows[] = {
      {"liga", "Standard Ligatures", "StandardLigatures"},
      {"zhcn", "Simplified Chinese Forms (Deprecated)", "SimplifiedChineseForms_Deprecated"},
      {"vrot", "Vrot (Deprecated)", "Vrot_Deprecated"},
      {"abvf", "Above-base Forms", "AboveBaseForms"},
      {"ss01", "Stylistic Set 1", "StylisticSet1"},
      {"cv07", "Character Variants 07", "CharacterVariants07"},
      {"hojo", "Hojo Kanji Forms (JIS X 0212-1990 Kanji Forms)", "HojoKanjiForms"},
      {"ccmp", "Glyph Composition / Decomposition", "GlyphCompositionDecomposition"},
      {"fin2", "Terminal Forms #2", "TerminalForms2"},
      {"xyz1", "Unknown_xyz1", "Unknown_xyz1"},
      {"ab", "Unknown_ab  ", "Unknown_ab"},
      {"a\tb\xA1", "Unknown_a_b\xC2\xA1", "Unknown_a\tb\xA1"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(GetFeatureName(T(r.tag)), r.name) << r.tag;
    EXPECT_EQ(GetFeatureShortName(T(r.tag)), r.shortName) << r.tag;
  }
  EXPECT_EQ(GetFeatureParamGroup(T("ss07")), fpgStylisticSet);
  // Both characters after "ss" have to be digits for the group to apply.
  EXPECT_EQ(GetFeatureParamGroup(T("ss7a")), fpgUndefined);
  EXPECT_EQ(GetFeatureParamGroup(T("cv00")), fpgCharacterVariants);
  EXPECT_EQ(GetFeatureParamGroup(T("size")), fpgOpticalSize);
  EXPECT_EQ(GetFeatureParamNumber(T("cv42")), 42);
  EXPECT_EQ(GetFeatureParamNumber(T("liga")), -1);
  EXPECT_TRUE(IsFeatureDeprecated(T("trak")));
  EXPECT_FALSE(IsFeatureDeprecated(T("kern")));
  EXPECT_TRUE(IsKnownFeature(T("cv99")));
  EXPECT_FALSE(IsKnownFeature(T("ss21")));
  EXPECT_TRUE(IsDefaultFeature(T("vjmo")));
  EXPECT_FALSE(IsDefaultFeature(T("smcp")));
  int deprecated = 0;
  for (const auto& d : FeatureRegistry())
    deprecated += d.Deprecated;
  EXPECT_EQ(deprecated, 9);
}

TEST(FeatureRegistry, TagTexts) {
  TOpenTypeFeatureTagRec tag;
  // Short tags are padded to four characters; the wide text trims the padding again.
  ASSERT_TRUE(TryStrToFeatureTag("ab", tag));
  EXPECT_EQ(FeatureTagToString(tag), "ab  ");
  EXPECT_EQ(FeatureTagToWideString(tag), "ab");
  EXPECT_FALSE(TryStrToFeatureTag("abcde", tag));
  EXPECT_FALSE(TryStrToFeatureTag("", tag));
  EXPECT_FALSE(TryStrToFeatureTag("   ", tag));
  EXPECT_FALSE(TryStrToFeatureTag("a\x01", tag));
  EXPECT_TRUE(StrToFeatureTagAlt("kern", tag));
}

TEST(FeatureRegistry, TagLists) {
  TOpenTypeFeatureTagRecList l;
  l.AddDefaultFeatures();
  ASSERT_EQ(l.Count(), 32);
  const char* first[] = {"abvf", "abvm", "abvs", "blwm", "blws", "calt", "ccmp", "clig", "cpsp", "curs", "fin2"};
  for (int i = 0; i < 11; ++i)
    EXPECT_EQ(l.Items(i), T(first[i])) << i;
  l.Clear();
  l.AddKernFeature();
  // The second call adds nothing, since kern and palt are already there.
  l.AddKernFeature();
  EXPECT_EQ(l.SaveToString(), "kern,palt");
  l.AddAllKnownFeatures();
  EXPECT_EQ(l.Count(), 250);
  EXPECT_FALSE(l.AddFeature(uint32_t{0x20202020}));  // blank
  EXPECT_FALSE(l.AddFeature(T("a\x7F").Feature()));

  // Loading replaces the old content and, unlike the Add methods, keeps duplicates.
  l.LoadFromString("liga,kern,liga");
  EXPECT_EQ(l.Count(), 3);
  EXPECT_EQ(l.SaveToString(), "liga,kern,liga");
  // Spaces and commas both separate tags. Overlong and empty entries are dropped, and a padded tag
  // is saved in quotes so its blanks survive.
  l.LoadFromString("liga kern \"ab\" toolong,,");
  EXPECT_EQ(l.SaveToString(), "liga,kern,\"ab  \"");
  TOpenTypeFeatureTagRecList other;
  other.LoadFromString("\"ab  \"");
  EXPECT_EQ(other.Items(0), T("ab"));
  TOpenTypeFeatureTagRecList include;
  include.LoadFromString("KERN,smcp,liga");
  // Tags compare by case here: KERN is appended beside kern, while liga is skipped as present.
  l.DoInclude(include);
  EXPECT_EQ(l.SaveToString(), "liga,kern,\"ab  \",KERN,smcp");
  l.DoExclude(other);
  // Sorting keeps kern and KERN together; plain byte order would put KERN first.
  l.SortByTag();
  EXPECT_EQ(l.SaveToString(), "kern,KERN,liga,smcp");
  EXPECT_TRUE(l.RemoveFeature(T("KERN")));
  EXPECT_FALSE(l.RemoveFeature(T("KERN")));
  other.Assign(l);
  EXPECT_EQ(other.SaveToString(), "kern,liga,smcp");
}

} // namespace features_test
} // namespace
