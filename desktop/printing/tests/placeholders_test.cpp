// The font placeholder texts: the value texts of their tables (weights,
// widths, embedding bits, types), matching without regard to case, HTML
// encoding and links; then the placeholders filled from the real service's
// summaries of DejaVu Sans and a variable font, against what ttx reads from
// the same files.
#include "desktop/printing/forms/printpreview.h"
#include "desktop/printing/tests/printing_fixture.h"
#include "foundation/lists/cardinallist.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

namespace qv::forms {
namespace {
namespace placeholders_test {
namespace {

using namespace desktop::printing_testing;

// A small bold TrueType font as a base: a test changes the fields it is about and can rely on the
// rest, such as the name "Quill Bold". The caller owns the result.
std::unique_ptr<TFontSummary> Summary() {
  auto summary = std::make_unique<TFontSummary>(7, TSummaryBlocks{255});
  auto info = std::make_unique<TFontInformation>();
  info->fFamilyPref = "Quill";
  info->fSubFamilyPref = "Bold";
  info->fFullFontName = "Quill Bold";
  info->fFontType = ftOpenTypeTT;
  info->fWeight = 700;
  info->fWidth = 5;
  info->fEmbedding = 0;
  info->fVersion = 1500;
  summary->SetFontInfo(std::move(info));
  return summary;
}

TEST(FontPlaceholders, ValueTextsOfTheTables) {
  // A template, the change made to a fresh summary, and the text expected from filling the
  // template.
  struct Case {
    const char* placeholder;
    std::function<void(TFontInformation&)> set;
    const char* expected;
  };
  // A weight on a named step shows the name alone, one between steps adds its number (720 gives
  // "Bold (720)"), and one outside 1 to 1000 gives "--". Embedding texts combine a permission with
  // extra bits: 0x0108 is 0x0008, editable, plus 0x0100, no subsetting. Versions count
  // thousandths, so 2370 gives "2.370".
  const std::vector<Case> cases = {
      {"{FONT_WEIGHT}", [](TFontInformation& i) { i.fWeight = 700; }, "Bold"},
      {"{FONT_WEIGHT}", [](TFontInformation& i) { i.fWeight = 720; }, "Bold (720)"},
      {"{FONT_WEIGHT}", [](TFontInformation& i) { i.fWeight = 0; }, "--"},
      {"{FONT_WEIGHT}", [](TFontInformation& i) { i.fWeight = 1001; }, "--"},
      {"{FONT_WEIGHT}", [](TFontInformation& i) { i.fWeight = 1; }, "Thin (1)"},
      {"{FONT_WEIGHT}", [](TFontInformation& i) { i.fWeight = 350; }, "Semi-light"},
      {"{FONT_WEIGHT}", [](TFontInformation& i) { i.fWeight = 374; }, "Semi-light (374)"},
      {"{FONT_WEIGHT}", [](TFontInformation& i) { i.fWeight = 950; }, "Extra-black"},
      {"{FONT_WEIGHT}", [](TFontInformation& i) { i.fWeight = 1000; }, "Super-bold"},
      {"{FONT_WIDTH}", [](TFontInformation& i) { i.fWidth = 1; }, "Ultra-condensed"},
      {"{FONT_WIDTH}", [](TFontInformation& i) { i.fWidth = 9; }, "Ultra-expanded"},
      {"{FONT_WIDTH}", [](TFontInformation& i) { i.fWidth = 10; }, "--"},
      {"{FONT_EMBEDDING}", [](TFontInformation& i) { i.fEmbedding = 0x0108; }, "Editable, No subsetting"},
      {"{FONT_EMBEDDING}", [](TFontInformation& i) { i.fEmbedding = 0; }, "Installable"},
      {"{FONT_EMBEDDING}", [](TFontInformation& i) { i.fEmbedding = 0x0204; }, "Print and preview, Bitmap only"},
      {"{FONT_EMBEDDING}", [](TFontInformation& i) { i.fEmbedding = 0x0002; }, "Restricted license"},
      {"{FONT_EMBEDDING}", [](TFontInformation& i) { i.fEmbedding = -1; }, "--"},
      {"{FONT_TYPE}",
       [](TFontInformation& i) {
         // Two fields make up this text: the font type gives the name and the variation mark adds
         // "(VAR)".
         i.fFontType = ftOpenTypeTT;
         i.fVariation = 'Y';
       },
       "OpenType TT (VAR)"},
      {"{FONT_TYPE}", [](TFontInformation& i) { i.fFontType = ftPostScript; }, "Type 1"},
      {"{FONT_TYPE}", [](TFontInformation& i) { i.fFontType = ftOpenTypeCollectionCFF; }, "OpenType Collection CFF"},
      {"{FONT_TYPE}", [](TFontInformation& i) { i.fFontType = ftUnknown; }, "Unknown"},
      {"{FONT_VERSION}", [](TFontInformation& i) { i.fVersion = 2370; }, "2.370"},
      {"{FONT_VERSION}", [](TFontInformation& i) { i.fVersion = static_cast<std::uint32_t>(-5); }, "--"},
      {"{font_name}", [](TFontInformation&) {}, "Quill Bold"},
      {"[{Font_Family}|{FONT_style}]", [](TFontInformation&) {}, "[Quill|Bold]"},
      {"{FONT_NAME} {FONT_NAME}", [](TFontInformation&) {}, "Quill Bold Quill Bold"},
      {"{FONT_COPYRIGHT_100}",
       [](TFontInformation& i) { i.fExtendedNaming.Copyright = std::string(120, 'c'); },
       "ccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccccc..."},
      {"{FONT_VENDOR}",
       [](TFontInformation& i) { i.fExtendedNaming.Manufacturer = "Quill & Co"; },
       "Quill & Co"},
      {"{FONT_VENDOR}",
       [](TFontInformation& i) {
         i.fExtendedNaming.Manufacturer = "Quill";
         i.fExtendedNaming.URLVendor = " quill.example ";
       },
       "<a href=\"http://quill.example\" title=\"Quill\">Quill</a>"},
      {"{FONT_DESIGNER}",
       [](TFontInformation& i) {
         // An address that starts with a slash gets no scheme. A long name is cut in the link's
         // text, while the title keeps more of it.
         i.fExtendedNaming.Designer = std::string(50, 'd');
         i.fExtendedNaming.URLDesigner = "/people/d";
       },
       "<a href=\"/people/d\" title=\"dddddddddddddddddddddddddddddddddddddddddddddddddd\">"
       "ddddddddddddddddddddddddddddddddddddddd...</a>"},
      {"{FONT_GROUPS} {FONT_GROUPS_FULL}", [](TFontInformation&) {}, "<None> <None>"},
  };
  for (const Case& c : cases) {
    // Each case starts from a new summary, so a field set by one cannot change the result of the
    // next.
    auto summary = Summary();
    c.set(*summary->FontInfo());
    EXPECT_EQ(ReplaceFontPlaceholders(c.placeholder, *summary, false), c.expected) << c.placeholder;
  }
}

TEST(FontPlaceholders, HtmlEncodingLeavesTheLinksAsTheyAre) {
  auto summary = Summary();
  // The UTF-8 bytes C2 A9 and C3 A9 are the characters 169 and 233, expected below as decimal
  // references; the markup characters are expected as named entities.
  summary->FontInfo()->fExtendedNaming.Copyright = "\xc2\xa9 Quill & Caf\xc3\xa9 <\"q\">";
  summary->FontInfo()->fExtendedNaming.Manufacturer = "Quill & Co";
  summary->FontInfo()->fExtendedNaming.URLVendor = "https://quill.example/?a=1&b=2";
  summary->FontInfo()->fSampleText = "\xf0\x9f\x98\x80";  // beyond the basic plane
  EXPECT_EQ(ReplaceFontPlaceholders("{FONT_COPYRIGHT}", *summary, true),
            "&#169; Quill &amp; Caf&#233; &lt;&quot;q&quot;&gt;");
  EXPECT_EQ(ReplaceFontPlaceholders("{FONT_COPYRIGHT}", *summary, false), summary->FontInfo()->fExtendedNaming.Copyright);
  // A character beyond the basic plane gives two references, one per UTF-16 half: U+1F600 is D83D
  // and DE00, or 55357 and 56832.
  EXPECT_EQ(ReplaceFontPlaceholders("{SAMPLE_TEXT}", *summary, true), "&#55357;&#56832;");
  // Links are encoded when they are made, so the same text is expected with HTML encoding on or
  // off; a second pass would turn "&amp;" into "&amp;amp;".
  const std::string link = "<a href=\"https://quill.example/?a=1&amp;b=2\" title=\"Quill &amp; Co\">Quill &amp; Co</a>";
  EXPECT_EQ(ReplaceFontPlaceholders("{FONT_VENDOR}", *summary, true), link);
  EXPECT_EQ(ReplaceFontPlaceholders("{FONT_VENDOR}", *summary, false), link);
  // Tab, line ends and 127 become references, while the tilde, 126, stays as it is.
  EXPECT_EQ(HtmlEncode("a\tb\r\n~\x7f"), "a&#9;b&#13;&#10;~&#127;");
  // With no text of its own the link shows its address.
  EXPECT_EQ(MakeHtmlLink("", "./page.html", "Page"), "<a href=\"./page.html\" title=\"Page\">./page.html</a>");
  // A network path keeps its backslashes and gets no scheme, and an empty title still leaves the
  // attribute in place.
  EXPECT_EQ(MakeHtmlLink("Here", "\\\\server\\share", ""), "<a href=\"\\\\server\\share\" title=\"\">Here</a>");
  // A blank address makes no link: the text comes back trimmed and not encoded.
  EXPECT_EQ(MakeHtmlLink(" <b> ", "  ", "t"), "<b>");
}

TEST(FontPlaceholders, TagsAreNamedOnceAndGroupsJoined) {
  auto summary = Summary();
  // The summary starts with tag ids as comma-separated text; the converter below puts names in
  // their place.
  summary->TagString = "3,9";
  summary->Groups().push_back({4, "Serif", "Work > Serif"});
  summary->Groups().push_back({5, "Titles", "Work > Titles"});
  int calls = 0;
  // The converter gets the id text, fills the id list from it and overwrites the text with names.
  // The counter shows how often it is asked.
  SetPlaceholderTagConverter([&](std::string& aTags, TCardinalList& aIds) {
    ++calls;
    aIds.FromCommaSeparated(aTags);
    aTags = "Round, Warm";
    return true;
  });
  EXPECT_EQ(ReplaceFontPlaceholders("{FONT_NAME}", *summary, false), "Quill Bold");
  EXPECT_EQ(calls, 0);  // not asked for
  // Both spellings stand for the same placeholder, and one conversion has to serve both.
  EXPECT_EQ(ReplaceFontPlaceholders("{Font_Tags}/{FONT_TAGS}", *summary, false), "Round, Warm/Round, Warm");
  EXPECT_EQ(ReplaceFontPlaceholders("{FONT_TAGS}", *summary, false), "Round, Warm");
  // Still one after the second template as well, so the names found first are kept with the
  // summary.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(summary->TagIds.size(), 2u);
  // The converter refers to the local counter, so it has to be removed before this test returns.
  SetPlaceholderTagConverter({});
  // Several groups are joined with " - "; the full form uses each group's path instead of its
  // name.
  EXPECT_EQ(ReplaceFontPlaceholders("{FONT_GROUPS}|{FONT_GROUPS_FULL}", *summary, false),
            "Serif - Titles|Work > Serif - Work > Titles");
  // 757076 / 1024 is 739.33, shown with two decimals; the byte form keeps the plain number.
  summary->FontStatus().FileSize = 757076;
  EXPECT_EQ(ReplaceFontPlaceholders("{FONT_FILE_SIZE_BYTES} = {FONT_FILE_SIZE}", *summary, false),
            "757076 = 739.33 KB");
  // Below 1024 the size stays in bytes, without decimals.
  summary->FontStatus().FileSize = 900;
  EXPECT_EQ(ReplaceFontPlaceholders("{FONT_FILE_SIZE}", *summary, false), "900 B");
}

// What ttx reads of a font: table values by element name (the first one),
// and the Windows English names by name id.
struct TtxDump {
  std::map<std::string, std::string> values;
  std::map<int, std::string> names;
};

// Runs fontTools for four tables with the XML going to standard output, and picks values out with
// two patterns instead of an XML parser. The patterns therefore depend on the order in which ttx
// writes the attributes.
TtxDump Ttx(const std::filesystem::path& aFont) {
  const std::string xml = qv::testing::RunProgram(
      {"/usr/bin/python3", "-m", "fontTools.ttx", "-q", "-o", "-", "-t", "name", "-t", "OS/2", "-t", "head", "-t",
       "maxp", aFont.string()});
  TtxDump dump;
  // Finds elements that have a value attribute and nothing else; emplace keeps the first when a
  // name occurs again in a later table.
  const std::regex value(R"re(<(\w+) value="([^"]*)"/>)re");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), value); it != std::sregex_iterator(); ++it)
    dump.values.emplace((*it)[1].str(), (*it)[2].str());
  // A name may run over several lines, so the pattern takes any characters up to the first closing
  // tag and leaves out the blanks around them. XML entities stay in the text, which is why some
  // comparisons use Unescaped.
  const std::regex name(R"re(<namerecord nameID="(\d+)" platformID="3" platEncID="1" langID="0x409">\s*([\s\S]*?)\s*</namerecord>)re");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), name); it != std::sregex_iterator(); ++it)
    dump.names.emplace(std::stoi((*it)[1].str()), (*it)[2].str());
  return dump;
}

// ttx writes a name's lines indented; compare texts by their words.
std::string Words(const std::string& aText) {
  std::string out;
  bool blank = false;
  for (char c : aText) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
      // Only remembers the gap. The space is written before the next word, so blanks at the start
      // and end vanish: "  a \n b " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank)
      out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string Unescaped(std::string aText) {
  for (auto [from, to] : {std::pair{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}}) {
    // Searches from the start after each replacement; every replacement shortens the text, so the
    // loop ends.
    for (std::size_t at; (at = aText.find(from)) != std::string::npos;)
      aText.replace(at, std::strlen(from), to);
  }
  return aText;
}

class PlaceholdersFromTheService : public ::testing::Test {
protected:
  // Declared before the units, so the hook is in place when they are made and goes after them.
  desktop::TGuiSynchronizeHook fHook;
  Units fUnits;
};

// Fetches summaries through a connected client and compares the filled placeholders with the
// tables of the same font file, so the expected values come from an independent reader.
TEST_F(PlaceholdersFromTheService, DejaVuSansAsTtxReadsIt) {
  FontCatalogue catalogue({DejaVu("DejaVuSans.ttf"), desktop::testing::kKarla});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  PrintModules modules;
  ClientHost host(modules.list);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(modules.list.TakeFailures().empty());

  const desktop::TBasicFontList fonts = CatalogueFonts();
  // DejaVu Sans and the named instances of Karla.
  ASSERT_GT(fonts.size(), 2u);
  // Keyed by full font name, which lets the test pick out DejaVu Sans and lets the wait below
  // count the fonts that have arrived.
  std::map<std::string, std::unique_ptr<TFontSummary>> summaries;
  // Moves each summary out of the callback's parameters, so the map owns it from then on. A
  // summary without font information is skipped and does not count towards the wait.
  struct Receiver {
    std::map<std::string, std::unique_ptr<TFontSummary>>* into;
    void Ready(desktop::TSummaryGeneratorReadyParams& aParms, bool& aAccepted) {
      aAccepted = true;
      for (auto& summary : aParms.Summaries())
        if (summary && summary->FontInfo() != nullptr)
          (*into)[summary->FontInfo()->fFullFontName] = std::move(summary);
    }
  } receiver{&summaries};
  TCardinalList ids;
  for (const auto& font : fonts)
    ids.Add(static_cast<std::uint32_t>(font->fFontId));
  // The request keeps the receiver's address, so receiver and map must live until the summaries
  // have come.
  ASSERT_GT(modules.summaries->RequestSummaries(
                ids, TSummaryBlocks{235},
                desktop::TSummaryGeneratorReadyCallback::Of<&Receiver::Ready>(&receiver)),
            0);
  // Finishes when there are as many names as fonts, which needs every font in the list to have a
  // full name of its own.
  ASSERT_TRUE(SpinUntil([&] { return summaries.size() == fonts.size(); }));

  const std::filesystem::path file = catalogue.Folder() / "DejaVuSans.ttf";
  const TtxDump ttx = Ttx(file);
  TFontSummary& sans = *summaries.at("DejaVu Sans");
  const auto fill = [&](const std::string& aTemplate) { return ReplaceFontPlaceholders(aTemplate, sans, false); };
  // Name ids 16 and 17 hold the typographic family and style and take precedence; a font without
  // them is described by ids 1 and 2.
  const std::string family = ttx.names.count(16) ? ttx.names.at(16) : ttx.names.at(1);
  const std::string style = ttx.names.count(17) ? ttx.names.at(17) : ttx.names.at(2);
  EXPECT_EQ(fill("{FULL_FONT_NAME}"), ttx.names.at(4));
  EXPECT_EQ(fill("{FONT_FAMILY}|{FONT_STYLE}"), family + "|" + style);
  // This placeholder joins family and style, unlike the full name above, which is the font's name
  // id 4.
  EXPECT_EQ(fill("{font_name}"), family + " " + style);
  char version[16];
  // Three decimals match the summary's thousandths, so a revision of 2.37 is expected as "2.370".
  std::snprintf(version, sizeof version, "%.3f", std::stod(ttx.values.at("fontRevision")));
  EXPECT_EQ(fill("{FONT_VERSION}"), version);
  EXPECT_EQ(fill("{FONT_TYPE}"), "OpenType TT");
  EXPECT_EQ(fill("{FONT_GLYPHS}"), ttx.values.at("numGlyphs"));
  EXPECT_EQ(fill("{FONT_WEIGHT}|{FONT_WIDTH}"),
            FontWeightText(std::stoi(ttx.values.at("usWeightClass"))) + "|" +
                FontWidthText(std::stoi(ttx.values.at("usWidthClass"))));
  // The comparison above takes its expected text from FontWeightText itself; this fixed word also
  // pins what that function returns.
  EXPECT_EQ(fill("{FONT_WEIGHT}"), "Normal");
  const std::string fsType = ttx.values.at("fsType");  // "00000000 00000000", bit 15 first
  int embedding = 0;
  // Reads the digits as one binary number and skips the space between the bytes: "00000001
  // 00001000" gives 264, which is 0x0108.
  for (char bit : fsType)
    if (bit == '0' || bit == '1')
      embedding = embedding * 2 + (bit - '0');
  EXPECT_EQ(fill("{FONT_EMBEDDING}"), FontEmbeddingText(embedding));
  EXPECT_EQ(fill("{FONT_OS2_VERSION}"), ttx.values.at("version"));
  EXPECT_EQ(fill("{FONT_TYPO_ASCENDER} {FONT_TYPO_DESCENDER} {FONT_TYPO_LINEGAP}"),
            ttx.values.at("sTypoAscender") + " " + ttx.values.at("sTypoDescender") + " " +
                ttx.values.at("sTypoLineGap"));
  std::string panose;
  for (const char* digit : {"bFamilyType", "bSerifStyle", "bWeight", "bProportion", "bContrast", "bStrokeVariation",
                            "bArmStyle", "bLetterForm", "bMidline", "bXHeight"}) {
    char hex[8];
    // ttx writes the ten PANOSE values in decimal and the placeholder shows them as hexadecimal
    // digits joined by dashes, so 2, 11, 6 become "2-B-6".
    std::snprintf(hex, sizeof hex, "%X", std::stoi(ttx.values.at(digit)));
    panose += (panose.empty() ? "" : "-") + std::string(hex);
  }
  EXPECT_EQ(fill("{FONT_PANOSE}"), panose);
  EXPECT_EQ(fill("{FONT_CLASSIFICATION}"), "Latin Text");
  // The XML entities are resolved first, then both sides are reduced to their words because line
  // breaks and indentation differ.
  EXPECT_EQ(Words(fill("{FONT_COPYRIGHT}")), Words(Unescaped(ttx.names.at(0))));
  // A font without a trademark, name id 7, is expected to give an empty text and not a mark such
  // as "--".
  EXPECT_EQ(fill("{FONT_TRADEMARK}"), ttx.names.count(7) ? Unescaped(ttx.names.at(7)) : "");
  // Name id 8 is the manufacturer and 11 the vendor's address. The expected link is joined without
  // encoding, which works while neither name contains markup characters.
  EXPECT_EQ(fill("{FONT_VENDOR}"), "<a href=\"" + ttx.names.at(11) + "\" title=\"" + ttx.names.at(8) + "\">" +
                                       ttx.names.at(8) + "</a>");
  EXPECT_EQ(fill("{FONT_FILE_SIZE_BYTES}"), std::to_string(std::filesystem::file_size(file)));
  EXPECT_EQ(fill("{FONT_GROUPS}"), "<None>");
  // The copyright's line breaks, encoded.
  EXPECT_NE(ReplaceFontPlaceholders("{FONT_COPYRIGHT}", sans, true).find("&#10;"), std::string::npos);

  // The other summaries are named instances of a variable font, and each of them must carry the
  // variable mark.
  for (auto& [name, summary] : summaries) {
    if (summary->FontInfo()->fFamilyPref == "Karla") {
      EXPECT_EQ(ReplaceFontPlaceholders("{FONT_TYPE}", *summary, false), "OpenType TT (VAR)") << name;
    }
  }
}

} // namespace
} // namespace placeholders_test
} // namespace
} // namespace qv::forms
