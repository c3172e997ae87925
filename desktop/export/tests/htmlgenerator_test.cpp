// The web collection's pieces: alphabet buckets and their names, the font
// type icons, both navigations (page 1 and 11 of 30, the "?" entry only
// when fonts need it), preview names (cleaned, counted on repeats, never
// one name for two fonts), the template texts' encodings and the pages'
// form (byte-order mark, CR LF), and the links a font's own addresses give.
#include "desktop/export/glyphwarden/htmlgenerator.h"
#include "desktop/printing/forms/printpreview.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace htmlgenerator_test {
namespace {

std::string Link(int aPage, const std::string& aText, const char* aCode = "n") {
  return "<a href=\"./fonts-" + std::string(aCode) + "-" + std::to_string(aPage) + ".html\">" + aText + "</a>";
}

TEST(HTMLGeneratorPieces, BucketsByTheFamilysFirstCharacter) {
  struct Case {
    std::u16string family;
    int bucket;
    const char* label;
    const char* code;
    const char* title;
  } cases[] = {
      {u"7 Segment", 0, "#", "no", "Fonts starting with a digit"},
      {u"Arial", 1, "A", "a", "Fonts starting with letter A"},
      {u"noto Sans", 14, "N", "n", "Fonts starting with letter N"},
      {u"Zapf", 26, "Z", "z", "Fonts starting with letter Z"},
      {u"\u00e9l\u00e9gant", 27, "?", "un", "Other fonts"},
      {u"(Bracket)", 27, "?", "un", "Other fonts"},
      {u"", 27, "?", "un", "Other fonts"},
  };
  for (const Case& c : cases) {
    const int bucket = AlphabetBucket(c.family);
    EXPECT_EQ(bucket, c.bucket) << c.label;
    EXPECT_EQ(BucketLabel(bucket), c.label);
    EXPECT_EQ(BucketFileCode(bucket), c.code);
    EXPECT_EQ(BucketTitle(bucket), c.title);
  }
  EXPECT_EQ(BucketPageName(14, 3), "fonts-n-3.html");
}

TEST(HTMLGeneratorPieces, TypeIconsByTypeAndVariation) {
  struct Case {
    TFontType type;
    bool variable;
    const char* icon;
  } cases[] = {
      {ftTrueType_Obsolete, false, "images/ft-tt.png"},     {ftOpenTypeTT, false, "images/ft-ot-ttf.png"},
      {ftOpenTypeTT, true, "images/ft-ot-ttf-var.png"},     {ftOpenTypeCFF, true, "images/ft-ot-cff-var.png"},
      {ftTrueTypeCollection_Obsolete, false, "images/ft-ttc.png"},
      {ftOpenTypeCollectionCFF, true, "images/ft-ttc-var.png"},
      {ftPostScript, false, "images/ft-ps.png"},            {ftUnknown, false, "images/ft-unknown.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FontTypeImage(c.type, c.variable), c.icon) << c.type;
  // Every icon the generator names (but the unknown one) is in the template.
  const std::vector<std::string>& files = TemplateStaticFiles();
  for (const Case& c : cases) {
    if (c.type != ftUnknown) {
      EXPECT_NE(std::find(files.begin(), files.end(), c.icon), files.end()) << c.icon;
    }
  }
}

TEST(HTMLGeneratorPieces, SubPageNavigation) {
  // Page 1 of 30: pages 1 to 10, "... " and 30, and "Next".
  std::string first = "<span class=\"hot\">1</span> ";
  for (int p = 2; p <= 10; ++p)
    first += Link(p, std::to_string(p)) + " ";
  first += "... " + Link(30, "30") + " " + Link(2, "Next");
  EXPECT_EQ(BuildSubPageNavigation(14, 1, 30), first);

  // Page 11 of 30: every page.
  std::string eleventh = Link(10, "Prev") + " ";
  for (int p = 1; p <= 30; ++p)
    eleventh += (p == 11 ? std::string("<span class=\"hot\">11</span>") : Link(p, std::to_string(p))) + " ";
  eleventh += "... " + Link(30, "30") + " " + Link(12, "Next");
  EXPECT_EQ(BuildSubPageNavigation(14, 11, 30), eleventh);

  // Page 15 of 30: "1... ", pages 6 to 24, "... 30".
  std::string middle = Link(14, "Prev") + " " + Link(1, "1") + "... ";
  for (int p = 6; p <= 24; ++p)
    middle += (p == 15 ? std::string("<span class=\"hot\">15</span>") : Link(p, std::to_string(p))) + " ";
  middle += "... " + Link(30, "30") + " " + Link(16, "Next");
  EXPECT_EQ(BuildSubPageNavigation(14, 15, 30), middle);

  // The last of three pages, and a bucket of one page.
  EXPECT_EQ(BuildSubPageNavigation(0, 3, 3), Link(2, "Prev", "no") + " " + Link(1, "1", "no") + " " +
                                                 Link(2, "2", "no") + " <span class=\"hot\">3</span> ");
  EXPECT_EQ(BuildSubPageNavigation(27, 1, 1), "<span class=\"hot\">1</span> ");
}

TEST(HTMLGeneratorPieces, AlphabetNavigation) {
  std::array<int, kAlphabetBuckets> counts{};
  counts[1] = 1;    // A
  counts[14] = 41;  // N
  std::string expected = "#";
  for (int bucket = 1; bucket <= 26; ++bucket) {
    const std::string label(1, static_cast<char>('A' + bucket - 1));
    expected += " ";
    if (bucket == 1)
      expected += "<a href=\"./fonts-a-1.html\" title=\"1 font\">A</a>";
    else if (bucket == 14)
      expected += "<span class=\"hot\">N</span>";
    else
      expected += label;
  }
  // Without fonts in it, "?" is left out.
  EXPECT_EQ(BuildAlphabetNavigation(counts, 14), expected);
  counts[27] = 2;
  const std::string withOthers = BuildAlphabetNavigation(counts, -1);
  EXPECT_NE(withOthers.find("<a href=\"./fonts-n-1.html\" title=\"41 fonts\">N</a>"), std::string::npos);
  EXPECT_TRUE(withOthers.ends_with(" <a href=\"./fonts-un-1.html\" title=\"2 fonts\">?</a>")) << withOthers;
}

TEST(HTMLGeneratorPieces, PreviewNamesAreCleanAndNeverShared) {
  TBasicFontList none;
  THTMLGenerator generator(&none, "in", "out", 20, true, false, 740, 80, "{Font_Name}", 36, 12, true, 0, 0xFFFFFF);
  struct Case {
    std::u16string full;
    const char* name;
  } cases[] = {
      {u"Noto Sans Bold", "noto_sans_bold.png"},
      {u"Noto-Sans Bold", "notosans_bold.png"},
      {u"Noto Sans Bold", "noto_sans_bold1.png"},
      {u"NOTO SANS BOLD", "noto_sans_bold2.png"},
      {u"\u00a9\u2122!?", "font.png"},
      {u"***", "font1.png"},
      // Only the first 32 characters count.
      {u"An Extremely Long Family Name Bold Italic", "an_extremely_long_family_name_bo.png"},
      // A font whose own name is what a count made: the next count.
      {u"Font1", "font11.png"},
      {u"Font", "font2.png"},
      {u"Font", "font3.png"},
      {u"font2", "font21.png"},
      // The count would make a name a font has already: passed over.
      {u"Sans1", "sans1.png"},
      {u"Sans", "sans.png"},
      {u"Sans", "sans2.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(generator.PreviewFileName(c.full), c.name);
}

TEST(HTMLGeneratorPieces, TemplateTextsAndPages) {
  EXPECT_EQ(DecodeTemplateText("\xEF\xBB\xBF{TITLE} \xC3\xA9"), "{TITLE} \xC3\xA9");
  EXPECT_EQ(DecodeTemplateText(std::string("\xFF\xFE{\0\xE9\0", 6)), "{\xC3\xA9");
  EXPECT_EQ(DecodeTemplateText(std::string("\xFE\xFF\0{\0\xE9", 6)), "{\xC3\xA9");
  // Without a mark: the system code page (Windows-1252).
  EXPECT_EQ(DecodeTemplateText("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");

  EXPECT_EQ(EncodePageText("a\nb\r\nc\rd"), "\xEF\xBB\xBF" "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(EncodePageText("a\r\n\r\n"), "\xEF\xBB\xBF" "a\r\n\r\n");
  EXPECT_EQ(EncodePageText(""), "\xEF\xBB\xBF");
  EXPECT_EQ(ReplaceNulChars(std::string("a\0b\0", 4)), "a b ");
}

TEST(HTMLGeneratorPieces, AFontsAddressesLinkOnlyToWebAndMail) {
  struct Case {
    const char* address;
    const char* result;
  } cases[] = {
      {"https://quill.example/a", "<a href=\"https://quill.example/a\" title=\"T\">Quill</a>"},
      {"HTTP://quill.example", "<a href=\"HTTP://quill.example\" title=\"T\">Quill</a>"},
      {"mailto:q@quill.example", "<a href=\"mailto:q@quill.example\" title=\"T\">Quill</a>"},
      {"quill.example", "<a href=\"http://quill.example\" title=\"T\">Quill</a>"},
      {"./about:me", "<a href=\"./about:me\" title=\"T\">Quill</a>"},
      {"javascript:alert(1)", "Quill"},
      {" JavaScript:alert(1)", "Quill"},
      {"java\tscript:alert(1)", "Quill"},
      {"\x01javascript:alert(1)", "Quill"},
      {"data:text/html,<b>x</b>", "Quill"},
      {"vbscript:msgbox", "Quill"},
      {"file:///etc/passwd", "Quill"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(forms::MakeHtmlLink("Quill", c.address, "T"), c.result) << c.address;
  // A refused address gives the text encoded.
  EXPECT_EQ(forms::MakeHtmlLink("<b>x</b>", "javascript:alert(1)", "t"), "&lt;b&gt;x&lt;/b&gt;");

  // A vendor or designer without an address is encoded in HTML, and left as
  // it is for print.
  TFontSummary summary(7, TSummaryBlocks(0));
  auto info = std::make_unique<TFontInformation>();
  info->fExtendedNaming.Designer = "<b>x</b>";
  info->fExtendedNaming.Manufacturer = "Quill & Co";
  info->fExtendedNaming.URLVendor = "javascript:alert(1)";
  summary.SetFontInfo(std::move(info));
  EXPECT_EQ(forms::ReplaceFontPlaceholders("{FONT_DESIGNER}|{FONT_VENDOR}", summary, true),
            "&lt;b&gt;x&lt;/b&gt;|Quill &amp; Co");
  EXPECT_EQ(forms::ReplaceFontPlaceholders("{FONT_DESIGNER}", summary, false), "<b>x</b>");
}

} // namespace
} // namespace htmlgenerator_test
} // namespace
} // namespace qv::desktop
