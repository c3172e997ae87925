// What the font information extracts from sfnt fonts: names by platform,
// encoding and language, style, weight, width, embedding, version, type,
// features, colour and the normalisation the catalogue gets.
#include "service/fontformats/opentype.h"
#include "service/fontinformation/opentype.h"
#include "service/fontinformation/truetype.h"
#include "service/sfntfont/tables/otlfcommon.h"
#include "service/tests/font_fixtures.h"
#include "service/tests/font_reading.h"

#include <gtest/gtest.h>

namespace {
namespace fontinformation_test {

using namespace qv;
using namespace qv::fixtures;

// Passes no format, so the built bytes go through recognition first. With aNormalize false the
// information keeps the values as they were extracted, and the test can call Normalize itself and
// compare before and after.
ReadResult Read(const TrueTypeParts& aParts, bool aNormalize = true) {
  return ReadFont(aParts.Build(), nullptr, {}, {lfCharacterCount}, aNormalize);
}

TEST(FontInformation, StyleFromOS2OrHead) {
  const ScopedLocale locale("en_US.UTF-8");
  TrueTypeParts parts;
  parts.withOS2 = false;
  // The style bits of the head table are 1 for bold, 2 for italic and 32 for condensed, together
  // 35 or 0x23. Without an OS/2 table they are the source of weight 700, width 3 and the italic
  // mark below.
  parts.head = Head(0x23);  // bold, italic, condensed
  ReadResult r = Read(parts);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.Findings(), (std::vector<std::string>{"[W] offset table numTables suspiciously low (found 7)",
                                                    "[W] No OS/2 table found"}));
  EXPECT_EQ(r.info->fWeight, 700);
  EXPECT_EQ(r.info->fWidth, 3);
  EXPECT_EQ(r.info->fItalic, 'Y');
  EXPECT_EQ(r.info->fRegular, 'N');
  EXPECT_EQ(r.info->fEmbedding, 0);
  EXPECT_EQ(std::string(r.info->fFoundry.Tag, 4), "    ");
  EXPECT_EQ(r.info->fOS2Version, -1);
  EXPECT_EQ(r.info->fMonospaced, 'N');
  EXPECT_EQ(r.info->fVersion, 1000u);  // name ID 5 over the head's 1.5
  EXPECT_EQ(r.info->fGlyphCount, 2u);
  EXPECT_EQ(r.info->fCharCount, 95u);

  OS2Fields os2;
  // The vendor tag is cleaned up while extracting: letters go to upper case and the zero byte
  // becomes a space, so "abc\0" turns into "ABC ".
  os2.vendor = std::string("abc\0", 4);
  os2.fsSelection = 1;
  os2.weight = 0;
  os2.width = 10;
  // Sets two embedding bits at once, 0x0004 and 0x0008. Extraction keeps 0x000C; normalising
  // leaves 0x0008, the more permissive of the two.
  os2.fsType = 0x000C;
  os2.familyClass = 0x0800;
  os2.panoseFamily = 2;
  os2.panoseProportion = 9;
  parts = TrueTypeParts();
  parts.os2 = OS2(os2);
  parts.post = Post(-12.5);
  r = Read(parts, false);
  EXPECT_EQ(std::string(r.info->fFoundry.Tag, 4), "ABC ");
  EXPECT_EQ(r.info->fItalic, 'Y');
  EXPECT_EQ(r.info->fRegular, 'N');
  EXPECT_EQ(r.info->fMonospaced, 'Y');
  EXPECT_EQ(r.info->fClassification, 2);
  EXPECT_EQ(r.info->fEmbedding, 0x000C);
  // The angle is kept in thousandths of a degree and without its sign: -12.5 becomes 12500.
  EXPECT_EQ(r.info->fItalicAngle, 12500);
  EXPECT_EQ(r.info->fCapHeight, 700);
  // Values out of range are dropped in this step and not before: weight 0 and width 10, beyond the
  // width classes 1 to 9, both become -1.
  r.info->Normalize();
  EXPECT_EQ(r.info->fWeight, -1);
  EXPECT_EQ(r.info->fWidth, -1);
  EXPECT_EQ(r.info->fEmbedding, 0x0008);

  struct Embedding {
    uint16_t fsType;
    int normalised;
  } embeddings[] = {{0x0006, 0x0004}, {0x0002, 0x0002}, {0x030F, 0x0308}, {0x0001, 0}};
  // Of the low four bits the most permissive one survives and the higher bits stay: 0x030F keeps
  // 0x0300 and 0x0008, giving 0x0308. 0x0001 alone leaves 0.
  for (const Embedding& e : embeddings) {
    os2 = OS2Fields();
    os2.fsType = e.fsType;
    parts.os2 = OS2(os2);
    EXPECT_EQ(Read(parts).info->fEmbedding, e.normalised) << e.fsType;
  }
  // Classification by PANOSE when the family class is 0.
  os2 = OS2Fields();
  os2.panoseSerif = 2;
  parts.os2 = OS2(os2);
  EXPECT_EQ(Read(parts).info->fClassification, 1);
}

TEST(FontInformation, NamingPlatformAndFallbacks) {
  const ScopedLocale locale("en_US.UTF-8");
  // A symbol font: names and map of Windows encoding 0.
  TrueTypeParts symbol;
  symbol.cmap = Cmap({{3, 0, Cmap4({{0xF020, 0xF07E}})}});
  symbol.names.clear();
  // There is no name 6 here, so the PostScript name checked below is taken from the full name.
  symbol.extraNames = WindowsNames({{1, "Sym"}, {2, "Regular"}, {3, "Sym 1"}, {4, "Sym"}}, 0);
  ReadResult r = Read(symbol);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.info->fSymbol, 'Y');
  EXPECT_EQ(r.info->fEncodingId, 0);
  EXPECT_EQ(r.info->fPostScriptName, "Sym");

  // A Windows map of format 6 passes the Windows names over: Macintosh
  // names when there are some, else no naming at all.
  TrueTypeParts format6;
  // The Windows map is a format 6 header with no entries, the Macintosh map a usable one. With the
  // Windows names passed over and no Macintosh names added yet, the first read ends in an error.
  format6.cmap = Cmap({{3, 1, U16(6) + U16(10) + U16(0) + U16(0) + U16(0)}, {1, 0, Cmap4({{0x20, 0x7E}})}});
  EXPECT_EQ(Read(format6).error, "No valid naming fields found!");
  for (uint16_t id : {1, 2, 3, 4})
    format6.extraNames.push_back({1, 0, 0, id, id == 2 ? "Roman" : "Mac \x8A"});
  r = Read(format6);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.info->fPlatformId, 1);
  EXPECT_EQ(r.info->fFamily, "Mac \xC3\xA4");
  EXPECT_EQ(r.info->fSubFamily, "Roman");
  // Counted from the Macintosh map: 0x20 to 0x7E are 126 - 32 + 1 = 95 characters.
  EXPECT_EQ(r.info->fCharCount, 95u);

  TrueTypeParts noWindowsNames;
  noWindowsNames.names.clear();
  noWindowsNames.extraNames = {{1, 0, 0, 1, "F"}};
  EXPECT_EQ(Read(noWindowsNames).error, "M$ platform for cmap but not for name");
  TrueTypeParts noFamily;
  noFamily.names.erase(1);
  EXPECT_EQ(Read(noFamily).error, "Font name inFontFamilyName is empty. Info  3 1");
  TrueTypeParts noUnique;
  noUnique.names.erase(3);
  EXPECT_EQ(Read(noUnique).error, "Font name inUniqueIdentifier is empty. Info  3 1");
  TrueTypeParts strange;
  // Map and names agree on an encoding that is neither symbol nor Unicode. That is worth a
  // warning, and the reading still goes through.
  strange.cmap = Cmap({{3, 2, Cmap4({{0x20, 0x7E}})}});
  strange.names.clear();
  strange.extraNames = WindowsNames({{1, "S"}, {2, "R"}, {3, "U"}, {4, "S"}}, 2);
  r = Read(strange);
  EXPECT_EQ(r.Findings(), std::vector<std::string>{"[W] M$ platform with strange encoding 2"});
  EXPECT_EQ(r.info->fEncodingId, 2);
}

TEST(FontInformation, LanguagesFollowTheLocale) {
  TrueTypeParts parts;
  // 0x407 is German as written in Germany and 0x809 is British English, the same numbers as the
  // locales 1031 and 2057. The scopes below set one locale at a time and put the former one back
  // before the next begins.
  parts.extraNames = WindowsNames({{1, "Deutsch"}}, 1, 0x407);
  parts.extraNames.push_back({3, 1, 0x809, 1, Utf16BE("British")});
  parts.names[1] = "English";
  {
    const ScopedLocale locale("de_DE.UTF-8");
    EXPECT_EQ(Read(parts).info->fFamily, "Deutsch");
  }
  {
    const ScopedLocale locale("de_AT.UTF-8");  // no Austrian names: the German default
    EXPECT_EQ(Read(parts).info->fFamily, "Deutsch");
  }
  {
    const ScopedLocale locale("en_GB.UTF-8");
    EXPECT_EQ(Read(parts).info->fFamily, "British");
  }
  {
    const ScopedLocale locale("fr_FR.UTF-8");  // none in French: English first
    EXPECT_EQ(Read(parts).info->fFamily, "English");
  }
}

TEST(FontInformation, VersionNamesAndTypes) {
  const ScopedLocale locale("en_US.UTF-8");
  struct Case {
    const char* version;
    uint32_t expected;
  } versions[] = {{"Version 2.500", 2500}, {"version 2.5; ttfautohint", 2500}, {"Version 2,5", 1500},
                  {"v2.5", 1500},          {"Version 1.0005", 1000}};
  // A name that does not parse falls back to the head table's 1.5, hence 1500 for the decimal
  // comma and for "v2.5". Digits beyond the third decimal are cut, so 1.0005 gives 1000.
  for (const Case& c : versions) {
    TrueTypeParts parts;
    parts.names[5] = c.version;
    EXPECT_EQ(Read(parts).info->fVersion, c.expected) << c.version;
  }

  TrueTypeParts longName;
  // The name has 70 + 1 + 69 = 140 characters. The space becomes a hyphen and the result is cut to
  // 70 + 1 + 58 = 129.
  longName.names[6] = std::string(70, 'a') + " " + std::string(69, 'b');
  EXPECT_EQ(Read(longName).info->fPostScriptName, std::string(70, 'a') + "-" + std::string(58, 'b'));
  TrueTypeParts noPostScript;
  noPostScript.names.erase(6);
  noPostScript.names[4] = "Full Name";
  EXPECT_EQ(Read(noPostScript).info->fPostScriptName, "Full-Name");

  // Typographic names: both, only the subfamily, none.
  TrueTypeParts typographic;
  typographic.names[16] = "Fixture";
  typographic.names[17] = "Sans";
  ReadResult r = Read(typographic);
  EXPECT_EQ(r.info->fFamilyPref + "/" + r.info->fSubFamilyPref, "Fixture/Sans");
  // With the typographic family gone, the ordinary family name stands in for it while the
  // typographic subfamily is kept; the two are filled in separately.
  typographic.names.erase(16);
  r = Read(typographic);
  EXPECT_EQ(r.info->fFamilyPref + "/" + r.info->fSubFamilyPref, "Fixture Sans/Sans");
  r = Read(TrueTypeParts());
  EXPECT_EQ(r.info->fFamilyPref + "/" + r.info->fSubFamilyPref, "Fixture Sans/Regular");
  EXPECT_EQ(r.info->fFontType, ftOpenTypeTT);  // OS/2 version 4

  // Names 0 to 6 only, OS/2 version 1, no DSIG, GPOS or GSUB: the old kind.
  TrueTypeParts old;
  OS2Fields os2;
  os2.version = 1;
  old.os2 = OS2(os2);
  EXPECT_EQ(Read(old).info->fFontType, ftTrueType_Obsolete);
  // One name above 6 is enough to lift the font out of the old kind, with everything else
  // unchanged.
  old.names[13] = "License";
  EXPECT_EQ(Read(old).info->fFontType, ftOpenTypeTT);

  TrueTypeParts layout;
  // The kern feature occurs in both layout tables and must be listed once; the order is GPOS
  // first, then what GSUB adds.
  layout.extra = {{"GPOS", Layout({"kern", "mark"})}, {"GSUB", Layout({"liga", "kern"})}, {"COLR", U32(0)},
                  {"SVG ", U32(0)}};
  r = Read(layout);
  EXPECT_EQ(r.info->fFeatures, (TCardinalList{FeatureTag("kern"), FeatureTag("mark"), FeatureTag("liga")}));
  EXPECT_EQ(r.info->fHasFeatures, 'Y');
  EXPECT_EQ(r.info->fKerning, 'Y');
  EXPECT_EQ(r.info->fColor, 3);
  // Kerning through the layout feature gives 'Y'; a kern table beside it turns that into 'H', and
  // a font with neither gets 'N'.
  layout.extra.push_back({"kern", U32(0)});
  EXPECT_EQ(Read(layout).info->fKerning, 'H');
  EXPECT_EQ(Read(TrueTypeParts()).info->fKerning, 'N');
}

TEST(FontInformation, OutlineKinds) {
  const ScopedLocale locale("en_US.UTF-8");
  TrueTypeParts cff;
  cff.maxp = Maxp05();
  std::vector<Table> tables = cff.Tables();
  tables.push_back({"CFF ", U32(0)});
  // 0x4F54544F spells OTTO, which sends the bytes to the OpenType format. Such a font goes with
  // the short maxp of version 0.5, set above.
  ReadResult r = ReadFont(Sfnt(tables, 0x4F54544F));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.font->ClassName(), "TOpenTypeFont");
  EXPECT_EQ(r.info->fFontType, ftOpenTypeCFF);
  EXPECT_EQ(r.info->fFullFontName, "FixtureSans");
  EXPECT_EQ(r.info->fPostScriptName, "FixtureSans");

  // Builds fonts that lack one needed table or pair the signature with the wrong maxp. The lambdas
  // are called on the spot and rebuild the font after erasing one table. Version 0.5 is stored as
  // 0x00005000 and printed as its two halves, hence "0.20480" in the message.
  struct Case {
    const char* name;
    std::string font;
    const char* error;
  } cases[] = {
      {"CFF font with maxp 1.0", Sfnt(TrueTypeParts().Tables(), 0x4F54544F), "No CFF(2) table found"},
      {"TrueType font with maxp 0.5", cff.Build(), "Invalid maxp table version 0.20480!"},
      {"no maxp", [] {
         auto t = TrueTypeParts().Tables();
         std::erase_if(t, [](const Table& x) { return x.tag == "maxp"; });
         return Sfnt(t);
       }(),
       "No maxp table found"},
      {"no glyf", [] {
         auto t = TrueTypeParts().Tables();
         std::erase_if(t, [](const Table& x) { return x.tag == "glyf"; });
         return Sfnt(t);
       }(),
       "No glyf table found"},
      {"no cmap", [] {
         auto t = TrueTypeParts().Tables();
         std::erase_if(t, [](const Table& x) { return x.tag == "cmap"; });
         return Sfnt(t);
       }(),
       "No CMAP table found"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReadFont(c.font).error, c.error) << c.name;
  tables = cff.Tables();
  tables.push_back({"CFF2", U32(0)});
  // Leaves a name table in which the PostScript name is present but empty. Full name and unique
  // identifier are absent too, yet the error is about the PostScript name, which this outline kind
  // cannot do without.
  for (Table& t : tables)
    if (t.tag == "name")
      t.bytes = Name(WindowsNames({{1, "F"}, {2, "R"}, {6, ""}}));
  EXPECT_EQ(ReadFont(Sfnt(tables, 0x4F54544F)).error, "Font name inPostScriptName missing. Info 3 1");
}

} // namespace fontinformation_test
} // namespace
