// PostScript Type 1 fonts: the metrics file, the outline file's segments,
// decryption and text rules, and the font information from both.
#include "service/fontformats/postscript.h"
#include "service/fontinformation/postscript.h"
#include "service/postscriptfont/sections/headerext.h"
#include "service/tests/font_fixtures.h"
#include "service/tests/font_reading.h"

#include <gtest/gtest.h>

namespace {
namespace postscript_test {

using namespace qv;
using namespace qv::fixtures;

// The metrics are the first file of the font and the outlines the second, which is why an error
// about the outline file speaks of index 1.
ReadResult ReadType1(const PfmParts& aPfm, const std::string& aPfb) {
  return ReadFont(aPfm.Build(), &TPostScriptFont::Class, aPfb);
}

TEST(PostScriptFonts, MetricsAndProgramMakeOneFont) {
  PfmParts pfm;
  pfm.copyright = "Copyright (c) 1990";
  const ReadResult r = ReadType1(pfm, Pfb(Type1Header()));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.Findings(), std::vector<std::string>{});
  const auto& info = r.Info<TPostScriptFontInformation>();
  EXPECT_EQ(info.fFontType, ftPostScript);
  EXPECT_EQ(info.fFamily, "Fixture");
  EXPECT_EQ(info.fSubFamily, "Regular");
  EXPECT_EQ(info.fFamilyPref + "/" + info.fSubFamilyPref, "Fixture/Regular");
  EXPECT_EQ(info.fFullFontName, "Fixture-Regular");
  EXPECT_EQ(info.fPostScriptName, "Fixture-Regular");
  EXPECT_EQ(info.fVersion, 1002u);
  // The notice's escaped brackets are plain; an equal metrics copyright is not repeated.
  EXPECT_EQ(info.fJoinedCopyright, "Copyright (c) 1990");
  EXPECT_EQ(info.fExtendedNaming.Copyright, "Copyright (c) 1990");
  EXPECT_EQ(info.fGlyphCount, 3u);
  EXPECT_EQ(info.fCharCount, 3u);
  EXPECT_EQ(info.fWeight, 400);
  EXPECT_EQ(info.fRegular, 'Y');
  EXPECT_EQ(info.fMonospaced, 'N');
  // The tag is four characters without a closing NUL, so the length has to be given. Without a
  // foundry it is four blanks.
  EXPECT_EQ(std::string(info.fFoundry.Tag, 4), "    ");
}

TEST(PostScriptFonts, MetricsFileFields) {
  struct Case {
    uint16_t weight;
    uint8_t italic, charSet;
    int expectedWeight;
    const char* subFamily;
    char regular, symbol;
  } cases[] = {{0, 0, 0, 400, "Regular", 'Y', 'N'},
               {1200, 0, 2, 700, "Bold", 'N', 'Y'},
               {500, 1, 0, 500, "Italic", 'N', 'N'},
               {600, 1, 0, 600, "Bold Italic", 'N', 'N'}};
  for (const Case& c : cases) {
    PfmParts pfm;
    pfm.weight = c.weight;
    pfm.italic = c.italic;
    pfm.charSet = c.charSet;
    const ReadResult r = ReadType1(pfm, Pfb(Type1Header()));
    ASSERT_EQ(r.error, "") << c.weight;
    EXPECT_EQ(r.info->fWeight, c.expectedWeight);
    EXPECT_EQ(r.info->fSubFamily, c.subFamily);
    EXPECT_EQ(r.info->fRegular, c.regular);
    EXPECT_EQ(r.info->fItalic, c.italic ? 'Y' : 'N');
    EXPECT_EQ(r.info->fSymbol, c.symbol);
  }

  // The sizes are checked after both names were read.
  PfmParts sizes;
  sizes.sizeFields = 28;
  const ReadResult r = ReadType1(sizes, Pfb(Type1Header()));
  EXPECT_EQ(r.error, "dfSizeFields not valid");
  // The size field is wrong, yet the PostScript name is already there, so the check comes after
  // the names and a failed font can still be named.
  EXPECT_EQ(dynamic_cast<TPostScriptFont&>(*r.font).SectionHeaderExt->fPostScriptName, "Fixture-Regular");

  PfmParts longName;
  longName.face = std::string(300, 'F');
  // A face name of 300 characters is a warning and not an error.
  EXPECT_EQ(ReadType1(longName, Pfb(Type1Header())).Findings().front(), "[W] TheFaceName too long");

  // The numbers below are byte offsets into a good file: dfFace at 105, dfOriginTable at 127,
  // dfDriverInfo at 139 and dfReserved at 143, four bytes each. The header takes 117 bytes and its
  // extension 30, so a cut at 140 falls inside the extension.
  const std::string good = PfmParts().Build();
  struct Broken {
    const char* name;
    std::string pfm;
    const char* error;
  } broken[] = {
      {"short", good.substr(0, 140), "Failed to read PFM Section HeaderExt: Stream too short"},
      {"face beyond the file", std::string(good).replace(105, 4, LE32(5000)), "Failed to jump to vPFMHeader.dfFace"},
      {"face at the end", std::string(good).replace(105, 4, LE32(static_cast<uint32_t>(good.size()))),
       "Failed to read Windows Name: Stream too short"},
      {"font name below the header", std::string(good).replace(139, 4, LE32(20)), "dfDriverInfo not valid"},
      {"origin table", std::string(good).replace(127, 4, LE32(1)), "dfOriginTable not valid"},
      {"reserved", std::string(good).replace(143, 4, LE32(1)), "dfReserved not valid"},
  };
  // A face offset of 5000 fails at the jump, while one equal to the file's size can be reached and
  // fails at the read. Font name offset 20 would point into the header itself.
  for (const Broken& b : broken)
    EXPECT_EQ(ReadFont(b.pfm, &TPostScriptFont::Class, Pfb(Type1Header())).error, b.error) << b.name;
}

TEST(PostScriptFonts, ProgramTextRules) {
  PfmParts pfm;
  // Octal escapes are Macintosh Roman; nested brackets stay; other escapes go.
  ReadResult r = ReadType1(pfm, Pfb(Type1Header("Fixture-Regular", "(1.5)", "(\\251 Fixture \\(A (nested\\)) \\12xy\\q)")));
  ASSERT_EQ(r.error, "");
  auto* font = &dynamic_cast<TPostScriptFont&>(*r.font);
  EXPECT_EQ(font->ResourcePFBInfo.Copyright, "\xC2\xA9 Fixture (A (nested)) xy");
  // The version is kept in thousandths: 1.5 becomes 1500. The text "001.005a" further down is no
  // number and gives 0.
  EXPECT_EQ(font->ResourcePFBInfo.FontVersion, 1500u);
  // A different metrics copyright comes first, joined by " - ".
  EXPECT_EQ(r.info->fJoinedCopyright, "Copyright Fixture - \xC2\xA9 Fixture (A (nested)) xy");

  std::string header = Type1Header("Fixture-Regular", "(001.005a)", "()");
  // Both texts are 19 characters long, so the rest of the header stays in place. The second blank
  // before "true" must not disturb the reading.
  header.replace(header.find("/isFixedPitch false"), 19, "/isFixedPitch  true");
  header += "/Copyright (Old Style) def\n";
  r = ReadType1(pfm, Pfb(header));
  // The earlier pointer led into the result that was just replaced, so it has to be taken again.
  font = &dynamic_cast<TPostScriptFont&>(*r.font);
  EXPECT_EQ(font->ResourcePFBInfo.FontVersion, 0u);
  EXPECT_EQ(font->ResourcePFBInfo.Copyright, "Old Style");
  EXPECT_EQ(r.info->fMonospaced, 'Y');

  // Without /FontInfo nothing is taken, and the two files do not match.
  EXPECT_EQ(ReadType1(pfm, Pfb("%!FontType1\n/FontName /Fixture-Regular def\n")).error, "PFB PFM Mismatch!");
  PfmParts other;
  other.postScriptName = "Other";
  EXPECT_EQ(ReadType1(other, Pfb(Type1Header())).error, "PFB PFM Mismatch!");
}

TEST(PostScriptFonts, ProgramSegments) {
  const PfmParts pfm;
  // A segment starts with the byte 80 hex, then its kind (1 text, 2 binary, 3 end) and, for the
  // first two, a size of four bytes, lowest first. The cases below break one of these at a time.
  const std::string text = PfbSegment(1, Type1Header());
  struct Case {
    const char* name;
    std::string pfb;
    std::string error;
  } cases[] = {
      {"no glyph dictionary", Pfb(Type1Header(), "/Private 8 dict"), "Invalid glyph count"},
      {"glyph count not a number", Pfb(Type1Header(), "/CharStrings abc dict"), "Invalid glyph count"},
      {"wrong tag", "\x7F\x01" + LE32(0), "Invalid PFB segment header tag"},
      {"no segment size", "\x80\x01\x05", "Failed to read PFB segment size: Stream too short"},
      {"text longer than the file", "\x80\x01" + LE32(0xFFFFFFFF) + "abc", "Failed to read PFB segment: Stream too short"},
      {"binary longer than the file", text + "\x80\x02" + LE32(4096) + "abc", "Failed to read PFB Segment 2: Stream too short"},
      {"no end segment", text + PfbSegment(2, Encrypt("/CharStrings 3 dict")), "Failed to read PFB segment header: Stream too short"},
      {"empty file", "", "Filesize (index 1) is 0 bytes"},
  };
  for (const Case& c : cases) {
    const ReadResult r = ReadType1(pfm, c.pfb);
    EXPECT_EQ(r.error, c.error) << c.name;
  }
  EXPECT_EQ(ReadType1(pfm, "").font->Integrity().ErrorCode(), recZeroByteFile);

  // Decryption runs on across binary segments; the count may sit in the second.
  const std::string encrypted = Encrypt("/Private 8 dict end /CharStrings 229 dict dup begin");
  // The key for each byte depends on the encrypted bytes before it. Starting afresh at the second
  // segment would garble its beginning and lose the count of 229.
  const std::string split = text + PfbSegment(2, encrypted.substr(0, 20)) + PfbSegment(2, encrypted.substr(20)) + PfbSegment(3, "");
  EXPECT_EQ(ReadType1(pfm, split).info->fGlyphCount, 229u);

  // A third file of a Type 1 font reads nothing.
  TPostScriptFont font;
  // Index 2 is the third file. Its content "x" is no font data, and still no issue is recorded.
  font.LoadFromMemory("x", 1, 2, {});
  EXPECT_EQ(font.Integrity().GetIssueCount(), 0);
}

TEST(PostScriptFonts, CopyrightEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain", "plain"},
      {"\\(c\\) 1990", "(c) 1990"},
      {"a\\\\b", "a\\b"},
      {"\\251 URW", "\xC2\xA9 URW"},
      {"\\89x", "\\89x"},
      {"\\389", ""},
      {"\\1\\(", "\\1("},
      {"\\q", "\\q"},
      {"open\\", "open"},
      {"open\\12", "open"},
  };
  // An escape cut off by the end of the text is dropped, while \q and \89 stay as they are. The
  // program text above loses its \q, so this function alone does not give the same result as
  // reading a whole font.
  for (const Case& c : cases)
    EXPECT_EQ(ResolveCopyrightEscapes(c.in), c.out) << c.in;
}

} // namespace postscript_test
} // namespace
