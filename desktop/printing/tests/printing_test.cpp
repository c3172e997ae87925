// Printing font lists: the page arithmetic of the linear page kinds; then
// real prints of corpus fonts indexed by the real service, through the print
// thread onto Qt's PDF output, read back with pdfinfo and pdftotext: the
// listing's header and footer, print jobs cut after "maxpages", copies with
// and without collation, the character set pages of at most ten fonts, and
// a font that never becomes available, which is waited for only as long as
// the font wait time allows.
#include "desktop/printing/forms/printpreview.h"
#include "desktop/printing/forms/printpreview/charactergrid.h"
#include "desktop/printing/tests/printing_fixture.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace qv::forms {
namespace {
namespace printing_test {
namespace {

using namespace desktop::printing_testing;
using desktop::TBasicFontInfo;
using desktop::TBasicFontList;

// Makes fonts whose ids no catalogue holds. All share the family "Quill", and the full names run
// "Quill 0", "Quill 1" and so on; the title tests rely on "Quill 0" being the name of a list's
// first font.
TBasicFontList NamedFonts(int aCount) {
  TBasicFontList fonts;
  for (int i = 0; i < aCount; ++i)
    fonts.push_back(std::make_unique<TBasicFontInfo>(1000 + i, false, 400, false, ftOpenTypeTT, u"Quill",
                                                     u"Quill " + Utf8ToUtf16(std::to_string(i)), 2000 + i));
  return fonts;
}

// The page numbers of the pages of a printed file, in order, from their
// footers.
std::vector<int> FooterPages(const std::filesystem::path& aFile) {
  const std::string text = PdfText(aFile);
  std::vector<int> pages;
  // The expression must match the default footer's wording. Only the first number is captured into
  // the result, so a changed footer text shows up here as an empty list, not as an error.
  const std::regex footer(R"(Page (\d+) of (\d+))");
  // Matches come in the order of the text, and the text follows the pages of the file. A page
  // printed twice is therefore listed twice, which is how the copies test tells 1, 2, 1, 2 from 1,
  // 1, 2, 2.
  for (auto it = std::sregex_iterator(text.begin(), text.end(), footer); it != std::sregex_iterator(); ++it)
    pages.push_back(std::stoi((*it)[1].str()));
  return pages;
}

// Page counts and titles without the service or any printing: the renderers get a context with no
// modules and are only asked for their arithmetic and texts.
class PageArithmetic : public ::testing::Test {
protected:
  Units fUnits;
  preview::TPrintPreview fPreview;
  TPrintingContext fContext;  // no modules: the records' defaults
  // The records are shared by the whole process and the tests here overwrite them. Without this
  // reset, a font size of 2 left by one test would change the page counts of the next.
  void SetUp() override { PrintSettingsRecords() = DefaultPrintSettings(); }
};

TEST_F(PageArithmetic, FontsPerPageAndPageCounts) {
  struct Case {
    const char* kind;
    int fonts;
    int size;
    const char* line2;
    int contentHeight;  // hundredths of a millimetre
    int perPage;
    int pages;
  };
  // The pages are the fonts divided by the fonts per page, rounded up: 25 fonts at 10 a page give
  // 3 pages. The fonts per page are not a plain floor of height over entry height: 166 mm over 14
  // mm is 11.86 and 12 are expected, while 257 mm over 14 mm is 18.36 and gives 18.
  const std::vector<Case> cases = {
      // 257 mm of A4 less 20 mm margins: 25 mm entries (two lines).
      {"listing", 25, 18, "two", 25700, 10, 3},
      // 14 mm entries (one line): 18 a page.
      {"listing", 25, 18, "", 25700, 18, 2},
      {"listing", 25, 18, "", 16600, 12, 3},
      // Sizes are kept within 5 .. 128 points.
      {"listing", 3, 200, "", 25700, 2, 2},
      {"listing", 3, 2, "", 25700, 66, 1},
      // A content area lower than one entry: one font a page.
      {"listing", 3, 18, "two", 1000, 1, 3},
      {"compact", 3, 18, "", 1000, 1, 3},
      {"compact", 25, 18, "", 25700, 36, 1},
      {"information", 3, 18, "", 25700, 1, 3},
  };
  for (const Case& c : cases) {
    // The records must be written before the renderer is made, because it takes its font size from
    // them at construction, as the checks after this loop show.
    PrintSettingsRecords().Texts.FontSize = c.size;
    PrintSettingsRecords().Texts.Line2 = c.line2;
    TBasicFontList fonts = NamedFonts(c.fonts);
    std::unique_ptr<TPreviewFontsLinear> renderer;
    if (std::string(c.kind) == "listing")
      renderer = std::make_unique<TPreviewFontsFontListing>(fonts, fPreview, fContext);
    else if (std::string(c.kind) == "compact")
      renderer = std::make_unique<TPreviewFontsFontListingCompact>(fonts, fPreview, fContext);
    else
      renderer = std::make_unique<TPreviewFontsFontInformation>(fonts, fPreview, fContext);
    // 17000 is the 210 mm width of A4 less two margins of 20 mm. Only the height varies between
    // the cases, since these page kinds stack their fonts downwards.
    renderer->SetPageBounds(QRect(2000, 2000, 17000, c.contentHeight));
    renderer->CalculateNumberOfPages();
    const std::string at = std::string(c.kind) + " " + std::to_string(c.fonts) + " fonts, size " +
                           std::to_string(c.size) + ", height " + std::to_string(c.contentHeight);
    // The linear kinds finish counting inside the call above, so nothing is waited for. The
    // character grid finishes later and has to be polled.
    EXPECT_TRUE(renderer->CalculationCompleted()) << at;
    EXPECT_EQ(renderer->NumberOfFontsPerPage(), c.perPage) << at;
    EXPECT_EQ(renderer->NumberOfPages(), c.pages) << at;
    TBasicFontList last;
    renderer->GetPageFonts(renderer->NumberOfPages(), last);
    // The last page takes what the full pages before it leave: 25 fonts at 10 a page on 3 pages
    // leave 25 - 2 * 10 = 5. Page numbers start at 1, so the page count is itself the last valid
    // page.
    const int expectedLast = c.fonts - (c.pages - 1) * c.perPage;
    EXPECT_EQ(static_cast<int>(last.size()), expectedLast) << at;
    // The list still holds the last page's fonts here, so this also checks that a page beyond the
    // end empties the caller's list instead of leaving it as it was.
    renderer->GetPageFonts(renderer->NumberOfPages() + 1, last);
    EXPECT_TRUE(last.empty()) << at;
  }
  // Both ends of the size range, read straight from the renderer: 200 becomes 128 in the listing
  // and 2 becomes 5 in the compact one.
  PrintSettingsRecords().Texts.FontSize = 200;
  TBasicFontList fonts = NamedFonts(1);
  EXPECT_EQ(TPreviewFontsFontListing(fonts, fPreview, fContext).FontSize, 128);
  PrintSettingsRecords().Texts.FontSize = 2;
  EXPECT_EQ(TPreviewFontsFontListingCompact(fonts, fPreview, fContext).FontSize, 5);
}

// A list of one font puts that font's full name in front of the title; a longer list gets the bare
// title.
TEST_F(PageArithmetic, TitlesAndHeaderTexts) {
  TBasicFontList one = NamedFonts(1), two = NamedFonts(2), twelve = NamedFonts(12), many = NamedFonts(25);
  EXPECT_EQ(TPreviewFontsFontInformation(one, fPreview, fContext).PageTitle(), "Quill 0 Font Information");
  EXPECT_EQ(TPreviewFontsFontInformation(two, fPreview, fContext).PageTitle(), "Font Information");
  EXPECT_EQ(TPreviewFontsFontListingCompact(two, fPreview, fContext).PageTitle(), "Compact Font Listing");
  TPreviewFontsFontListing listing(many, fPreview, fContext);
  listing.SetPageBounds(QRect(2000, 2000, 17000, 25700));
  listing.CalculateNumberOfPages();
  // The number of pages is known only after the calculation, so it has to run before a header is
  // expanded. Placeholders are matched without regard to case, and the page number is the one
  // passed in.
  EXPECT_EQ(listing.ExpandHeaderText("{title} - {page_number}", 2), "Font Listing - 2");
  EXPECT_EQ(listing.ExpandHeaderText("Page {Page_Number} of {NUMBER_OF_PAGES}", 1), "Page 1 of 3");
  // The character set pages keep the first ten of the caller's list.
  {
    // The constructor shortens the list it is given, not a copy of it. A caller that needs the
    // fonts beyond the tenth must save them first.
    TPreviewFontsCharacterGrid grid(twelve, fPreview, fContext);
    EXPECT_EQ(twelve.size(), 10u);
    EXPECT_EQ(grid.PageTitle(), "Character Set");
    // 90 mm of content width: 8 columns of at least 10.50 mm.
    grid.SetMinColumnWidth(1050);
    // Column width, row height, header height and bounds all shape the grid, so they are set
    // before the pages are calculated.
    grid.SetRowHeight(1300);
    grid.SetHeaderHeight(440);
    grid.SetPageBounds(QRect(2000, 2000, 9000, 25700));
    grid.CalculateNumberOfPages();
    // 9000 / 1050 is 8.57, rounded down to 8. The column count can be read at once, without
    // waiting for the page count to be complete.
    EXPECT_EQ(grid.NumberOfColumns(), 8);
  }
  TPreviewFontsCharacterGrid single(one, fPreview, fContext);
  EXPECT_EQ(single.PageTitle(), "Quill 0 Character Set");
}

// Base of the tests that print for real. Each test picks its own fonts, so the service is started
// by Begin and not by SetUp.
class PrintedPages : public ::testing::Test {
protected:
  // A skip raised here leaves only this function, not the test that called it. That is why each
  // test looks at IsSkipped() straight after Begin.
  void Begin(const std::vector<CorpusFont>& aFonts) {
    fPrinting = std::make_unique<PrintingFixture>(aFonts);
    if (!fPrinting->HaveCorpus())
      GTEST_SKIP() << "corpus missing";
    ASSERT_TRUE(fPrinting->Start());
  }
  // Renderers are locals of the test bodies and refer to the fixture's preview and modules. They
  // are gone by the time this runs, so the fixture can be taken down here.
  void TearDown() override { fPrinting.reset(); }
  desktop::TGlyphwardenSettings& Settings() { return *fPrinting->fModules.settings; }

  std::unique_ptr<PrintingFixture> fPrinting;
};

TEST_F(PrintedPages, ListingJobsAndCopies) {
  Begin(TwentyFiveFonts());
  if (IsSkipped())
    return;
  PrintingFixture& p = *fPrinting;
  // Exactly 25 fonts: of the variable fonts' named instances one each.
  TBasicFontList fonts;
  // The corpus list makes 25 fonts: 6 DejaVu, 14 Noto, 2 faces of the collection, 1 for the Type 1
  // pair and 1 for each variable font. A variable font may be indexed as several instances, so
  // only the first of its family, in print order, is kept.
  std::set<std::u16string> variable;
  std::string listed;
  for (const auto& font : p.fFonts) {
    listed += Utf16ToUtf8(font->fFullFontName) + " (" + Utf16ToUtf8(font->fFamilyName) + ")\n";
    const bool instance = font->fFamilyName == u"Karla" || font->fFamilyName == u"Inter";
    if (!instance || variable.insert(font->fFamilyName).second)
      fonts.push_back(std::make_unique<TBasicFontInfo>(*font));
  }
  ASSERT_EQ(fonts.size(), 25u) << listed;

  // One job of the default listing on A4.
  Settings().WriteInteger(kPrintingSection, "content.textsize", 18);
  {
    TPreviewFontsFontListing listing(fonts, *p.fPreview, p.Context());
    listing.SetPageBounds(p.ContentBounds());
    listing.CalculateNumberOfPages();
    const int pages = listing.NumberOfPages();
    ASSERT_EQ(pages, 3);
    // A limit of 100 is far above the 3 pages, so the range stays one job and the file keeps its
    // plain name, with no page number added.
    const auto result = p.Print(listing, 100);
    ASSERT_TRUE(result.Finished) << result.Error;
    EXPECT_EQ(result.Printed, pages);
    const auto files = p.Printed();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename(), "out.pdf");
    EXPECT_EQ(PdfInfo(files[0], "Pages"), std::to_string(pages));
    EXPECT_EQ(PdfInfo(files[0], "Title"), "Glyphwarden - Font Listing");
    const std::string text = PdfText(files[0]);
    EXPECT_NE(text.find("Font Listing"), std::string::npos) << text;
    EXPECT_NE(text.find("Page 1 of " + std::to_string(pages)), std::string::npos) << text;
    EXPECT_NE(text.find("DejaVu Sans"), std::string::npos);
    EXPECT_NE(text.find("6253 glyphs"), std::string::npos) << "DejaVu Sans' glyph count";
    // Printed() lists whatever the output folder holds, so each print's files are removed before
    // the next one is counted.
    std::filesystem::remove(files[0]);
  }

  // Size 40: four fonts a page, seven pages, jobs of at most three.
  Settings().WriteInteger(kPrintingSection, "content.textsize", 40);
  {
    TPreviewFontsFontListing listing(fonts, *p.fPreview, p.Context());
    listing.SetPageBounds(p.ContentBounds());
    listing.CalculateNumberOfPages();
    ASSERT_EQ(listing.NumberOfPages(), 7);
    // Seven pages cut after every three give jobs starting at pages 1, 4 and 7 with 3, 3 and 1
    // pages. The first page of a job goes into both its file name and its title.
    const auto result = p.Print(listing, 3);
    ASSERT_TRUE(result.Finished) << result.Error;
    const auto files = p.Printed();
    ASSERT_EQ(files.size(), 3u);
    const std::vector<std::pair<int, int>> jobs = {{1, 3}, {4, 3}, {7, 1}};
    for (const auto& [first, pages] : jobs) {
      const auto file = p.fOutput / ("out " + std::to_string(first) + ".pdf");
      ASSERT_TRUE(std::filesystem::exists(file)) << file;
      EXPECT_EQ(PdfInfo(file, "Title"), "Glyphwarden - Font Listing " + std::to_string(first));
      EXPECT_EQ(PdfInfo(file, "Pages"), std::to_string(pages)) << file;
      std::filesystem::remove(file);
    }
  }

  // Size 32: five fonts a page, five pages; two copies.
  Settings().WriteInteger(kPrintingSection, "content.textsize", 32);
  // One renderer serves all the prints below: copies, collation and page range belong to the print
  // thread, not to the renderer.
  TPreviewFontsFontListing listing(fonts, *p.fPreview, p.Context());
  listing.SetPageBounds(p.ContentBounds());
  listing.CalculateNumberOfPages();
  ASSERT_EQ(listing.NumberOfPages(), 5);
  struct Case {
    bool collate;
    int ownCopies;
    std::vector<int> order;
  };
  const std::vector<Case> cases = {{true, 0, {1, 2, 3, 4, 5, 1, 2, 3, 4, 5}},
                                   {false, 0, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5}},
                                   // A printer that makes the copies itself gets the range once.
                                   {true, 2, {1, 2, 3, 4, 5}}};
  for (const Case& c : cases) {
    // With 0 the thread repeats the pages itself: 5 pages in 2 copies make 10. With 2 the printer
    // takes care of the copies, so the thread sends 5.
    p.fPreview->SetOwnCopiesForTesting(c.ownCopies);
    const auto result = p.Print(listing, 100, -1, -1, 2, c.collate);
    ASSERT_TRUE(result.Finished) << result.Error;
    // The total counts the pages actually sent, copies included, so it is 10, 10 and 5 for the
    // three cases.
    EXPECT_EQ(result.Total, static_cast<int>(c.order.size()));
    const auto files = p.Printed();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(FooterPages(files[0]), c.order) << "collate " << c.collate << ", own copies " << c.ownCopies;
    std::filesystem::remove(files[0]);
  }
  // Back to no copies by the printer, so that the last case does not carry over into the print
  // below.
  p.fPreview->SetOwnCopiesForTesting(0);
  // A range of one page (the preview's selection): that page in one job
  // titled without a number.
  const auto result = p.Print(listing, 1, 4, 4);
  ASSERT_TRUE(result.Finished) << result.Error;
  const auto files = p.Printed();
  ASSERT_EQ(files.size(), 1u);
  // The footer keeps the page's number within the whole listing: 4, not 1, although it is the only
  // page of the file.
  EXPECT_EQ(FooterPages(files[0]), std::vector<int>{4});
  EXPECT_EQ(PdfInfo(files[0], "Title"), "Glyphwarden - Font Listing");
}

TEST_F(PrintedPages, CharacterSetsOfTheFirstTenFonts) {
  Begin(TwelveSmallFonts());
  if (IsSkipped())
    return;
  PrintingFixture& p = *fPrinting;
  ASSERT_EQ(p.fFonts.size(), 12u);
  TBasicFontList fonts = FirstFonts(p.fFonts, 12);
  // The names are copied before the grid is made, because its constructor cuts the list to ten and
  // entries 10 and 11 no longer exist afterwards.
  const std::u16string eleventh = fonts[10]->fFullFontName, twelfth = fonts[11]->fFullFontName;
  Settings().WriteBool("charactergrid", "showcharcodepoint", true);
  Settings().WriteBool("appearance", "valuesinhex", false);
  TPreviewFontsCharacterGrid grid(fonts, *p.fPreview, p.Context());
  ASSERT_EQ(fonts.size(), 10u);
  grid.SetMinColumnWidth(1050);
  grid.SetRowHeight(1300);
  grid.SetHeaderHeight(440);
  grid.SetPageBounds(p.ContentBounds());
  std::vector<int> counts;
  // Set before the calculation starts so that no change of the count is missed. The last value
  // reported must be the final number of pages.
  grid.OnNumberOfPagesChange = [&](TObjectEx*, int aPages) { counts.push_back(aPages); };
  grid.CalculateNumberOfPages();
  EXPECT_EQ(grid.NumberOfColumns(), 17000 / 1050);
  // The grid needs each font's characters before it can count pages, so completion comes some time
  // after the call and is polled for up to two minutes.
  ASSERT_TRUE(SpinUntil([&] { return grid.CalculationCompleted(); }, std::chrono::seconds(120)));
  ASSERT_FALSE(counts.empty());
  EXPECT_EQ(counts.back(), grid.NumberOfPages());
  // Every font has its pages, in list order.
  std::vector<int> fontOfPage;
  for (int page = 1; page <= grid.NumberOfPages(); ++page) {
    // The entry's Index is the font's position in the list, so the loop yields one font index for
    // every page.
    TPageCharacterGrid entry;
    ASSERT_TRUE(grid.PageEntry(page, entry));
    fontOfPage.push_back(entry.Index);
  }
  EXPECT_TRUE(std::is_sorted(fontOfPage.begin(), fontOfPage.end()));
  // Sorted order and ten different indexes together prove that each of the ten fonts has at least
  // one page and that its pages lie side by side.
  EXPECT_EQ(std::set<int>(fontOfPage.begin(), fontOfPage.end()).size(), 10u);

  const auto result = p.Print(grid, 1000);
  ASSERT_TRUE(result.Finished) << result.Error;
  const auto files = p.Printed();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(PdfInfo(files[0], "Pages"), std::to_string(grid.NumberOfPages()));
  EXPECT_EQ(PdfInfo(files[0], "Title"), "Glyphwarden - Character Set");
  const std::string text = PdfText(files[0]);
  for (const auto& font : fonts)
    EXPECT_NE(text.find(Utf16ToUtf8(font->fFullFontName)), std::string::npos) << Utf16ToUtf8(font->fFullFontName);
  // The two fonts cut from the list must leave no trace in the file, not even a caption.
  EXPECT_EQ(text.find(Utf16ToUtf8(eleventh)), std::string::npos);
  EXPECT_EQ(text.find(Utf16ToUtf8(twelfth)), std::string::npos);
  // Block captions, and decimal code points with the characters.
  EXPECT_NE(text.find("Basic Latin ("), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("65"), std::string::npos);
}

// The single page of details about one font: its names, version and metrics, the sample texts and
// a first line set by the user, whose placeholder is replaced by the family name.
TEST_F(PrintedPages, FontInformationOfOneFont) {
  Begin({DejaVu("DejaVuSans.ttf")});
  if (IsSkipped())
    return;
  PrintingFixture& p = *fPrinting;
  ASSERT_EQ(p.fFonts.size(), 1u);
  Settings().WriteString(kPrintingSection, "content.line1", "{Font_Family} at every size");
  TBasicFontList fonts = FirstFonts(p.fFonts, 1);
  TPreviewFontsFontInformation information(fonts, *p.fPreview, p.Context());
  information.SetPageBounds(p.ContentBounds());
  information.CalculateNumberOfPages();
  ASSERT_EQ(information.NumberOfPages(), 1);
  const auto result = p.Print(information, 2);
  ASSERT_TRUE(result.Finished) << result.Error;
  const auto files = p.Printed();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(PdfInfo(files[0], "Title"), "Glyphwarden - DejaVu Sans Font Information");
  const std::string text = PdfText(files[0]);
  for (const char* expected : {"DejaVu Sans Font Information", "Font Family Name", "Revision Version", "2.370",
                               "Glyphs", "6253", "Units per Em", "2048", "Installable", "Bitstream",
                               "ASCII Character Set (font size 15)", "DejaVu Sans at every size",
                               "The quick brown fox"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

TEST_F(PrintedPages, AFontThatNeverComesIsWaitedForOnlyAsLongAsAllowed) {
  Begin({DejaVu("DejaVuSans.ttf"), DejaVu("DejaVuSansMono.ttf"), DejaVu("DejaVuSerif.ttf")});
  if (IsSkipped())
    return;
  PrintingFixture& p = *fPrinting;
  ASSERT_EQ(p.fFonts.size(), 3u);
  // The wait is in milliseconds; the elapsed time measured around the print below is compared with
  // the same 1500.
  Settings().WriteInteger(kPrintingSection, "fontwait", 1500);
  Settings().WriteInteger(kPrintingSection, "content.textsize", 18);
  Settings().WriteString(kPrintingSection, "content.line2", "");
  TBasicFontList fonts = FirstFonts(p.fFonts, 3);
  // The rest of the test relies on the print order: Sans, Sans Mono, Serif. The font to be
  // withheld has to be the one at index 1.
  ASSERT_EQ(fonts[1]->fFullFontName, u"DejaVu Sans Mono");
  // The others are gathered; the middle font's summary is asked for and
  // then abandoned, so its grab record never becomes available.
  desktop::TGlyphwardenFontGrabber& grabber = *p.fModules.grabber;
  TBasicFontList others;
  others.push_back(std::make_unique<TBasicFontInfo>(*fonts[0]));
  others.push_back(std::make_unique<TBasicFontInfo>(*fonts[2]));
  grabber.Collect(others, false);
  // A font has no grab record until it has been collected, so a null result counts as not yet
  // available.
  const auto available = [&](const TBasicFontInfo& aFont) {
    desktop::TFontGrabInfo* info = grabber.FindFontGrabInfo(static_cast<std::uint32_t>(aFont.fFontId));
    return info != nullptr && info->Available();
  };
  // The abort below names only the grabber's callback, not a font. The other two must have arrived
  // first, or their requests could be dropped along with the middle font's.
  ASSERT_TRUE(SpinUntil([&] { return available(*fonts[0]) && available(*fonts[2]); }));
  TBasicFontList ghost;
  ghost.push_back(std::make_unique<TBasicFontInfo>(*fonts[1]));
  grabber.Collect(ghost, false);
  p.fModules.summaries->AbortRequests(
      desktop::TSummaryGeneratorReadyCallback::Of<&desktop::TGlyphwardenFontGrabber::SummaryReady>(&grabber));
  {
    TPreviewFontsFontListing listing(fonts, *p.fPreview, p.Context());
    listing.SetPageBounds(p.ContentBounds());
    listing.CalculateNumberOfPages();
    ASSERT_EQ(listing.NumberOfPages(), 1);
    const auto start = std::chrono::steady_clock::now();
    const auto result = p.Print(listing, 100);
    ASSERT_TRUE(result.Finished) << result.Error;
    // Only the lower bound is checked here; the upper one is the time limit inside Print. A font
    // that is missing after the wait does not make the job fail, since the thread still reports
    // that it finished.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    const auto files = p.Printed();
    ASSERT_EQ(files.size(), 1u);
    const std::string text = PdfText(files[0]);
    // The others are there, the missing one's place is empty.
    EXPECT_NE(text.find("DejaVu Sans "), std::string::npos) << text;
    EXPECT_NE(text.find("DejaVu Serif"), std::string::npos) << text;
    EXPECT_EQ(text.find("DejaVu Sans Mono"), std::string::npos) << text;
    std::filesystem::remove(files[0]);
  }
  // Counting character set pages: the missing font gets none.
  TPreviewFontsCharacterGrid grid(fonts, *p.fPreview, p.Context());
  grid.SetMinColumnWidth(1050);
  grid.SetRowHeight(1300);
  grid.SetHeaderHeight(440);
  grid.SetPageBounds(p.ContentBounds());
  grid.CalculateNumberOfPages();
  ASSERT_TRUE(SpinUntil([&] { return grid.CalculationCompleted(); }, std::chrono::seconds(120)));
  std::set<int> indexes;
  for (int page = 1; page <= grid.NumberOfPages(); ++page) {
    TPageCharacterGrid entry;
    ASSERT_TRUE(grid.PageEntry(page, entry));
    indexes.insert(entry.Index);
  }
  // The missing font is passed over without renumbering: the others keep their list positions 0
  // and 2.
  EXPECT_EQ(indexes, (std::set<int>{0, 2}));
}

} // namespace
} // namespace printing_test
} // namespace
} // namespace qv::forms
