// The font operator client against the real service, this test program
// being the session's client that loads the fonts: an install ends on the
// GUI thread, failed items arrive as feedback rows, an empty operation
// sends nothing; and the display helpers for font record fields.
#include "client_host.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/utils/guisync.h"

#include "platform/font_resources.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace qv::desktop {
namespace {
namespace fontoperator_test {

namespace fs = std::filesystem;
using testing::Catalogue;
using testing::ClientHost;
using testing::ServiceProgram;
using testing::SpinUntil;
using testing::Units;

// The bare counters and flags have no lock, so the test relies on both callbacks running on the
// thread that constructs this object. That thread is also the one remembered as the GUI thread, so
// a Receiver has to be made there.
struct Receiver {
  std::thread::id guiThread = std::this_thread::get_id();
  int ready = 0;
  bool readyOnGui = false;
  std::vector<std::vector<std::string>> rows;  // font_id, status, operation
  bool feedbackOnGui = true;
  void Ready() {
    ++ready;
    readyOnGui = std::this_thread::get_id() == guiThread;
  }
  // feedbackOnGui starts true and is and-ed on every call, so a single call from another thread
  // leaves it false for good. A failed ASSERT_EQ returns from this method only: rows then stays
  // empty and the test's own size check fails.
  void Feedback(const TResultRows& aRows) {
    feedbackOnGui = feedbackOnGui && std::this_thread::get_id() == guiThread;
    ASSERT_EQ(aRows.Columns, (std::vector<std::string>{"font_id", "status", "font_name", "operation"}));
    // The column check above is what makes the indexes 0, 1 and 3 valid; font_name at 2 is left
    // out of the comparison.
    for (const auto& row : aRows.Rows)
      rows.push_back({std::to_string(row[0].Int), std::to_string(row[1].Int), std::to_string(row[3].Int)});
  }
};

TEST(FontOperatorModule, AnInstallEndsOnTheGuiThreadAndFailedItemsArriveAsRows) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path folder = qv::testing::ScratchDir("library");
  fs::copy_file(sans, folder / "DejaVuSans.ttf");
  const fs::path sessionFonts = platform::SessionFontsDir(platform::CurrentSessionId());
  fs::create_directories(sessionFonts);
  qv::testing::UseFontconfigFolders({platform::FontsDir(), sessionFonts});

  // Locals are destroyed in reverse order, so the host goes first, then the modules and the
  // service, and this hook last.
  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* library = modules.Add(std::make_unique<TGlyphwardenLibraryManager>());
  auto* fontOperator = modules.Add(std::make_unique<TGlyphwardenFontOperator>());
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(modules.TakeFailures().empty());

  library->AddFolder(folder.string());
  // The exact text "1\n" means one available font, the single file copied into the folder. The id
  // query below has no where clause and relies on that: stoul stops at the newline and takes the
  // first row.
  ASSERT_TRUE(SpinUntil([&] { return Catalogue("select count(*) from fonts where available = 'Y'") == "1\n"; },
                        std::chrono::seconds(120)));
  const std::uint32_t font = static_cast<std::uint32_t>(std::stoul(Catalogue("select id from fonts")));

  Receiver receiver;
  fontOperator->OnFeedback = TFontOperatorFeedback::Of<&Receiver::Feedback>(&receiver);
  const auto ready = TFontOperatorReady::Of<&Receiver::Ready>(&receiver);

  // Nothing collected: nothing is sent and nothing waits.
  fontOperator->BeginUpdate(foInstall);
  EXPECT_EQ(fontOperator->EndUpdate(), -1);
  EXPECT_EQ(fontOperator->PendingRequests(), 0u);
  // Aborted: the ids are dropped.
  fontOperator->BeginUpdate(foInstall);
  fontOperator->AddFontId(font);
  fontOperator->EndUpdateAbort();
  // No BeginUpdate comes in between, so -1 here shows that the abort left no collected id behind.
  EXPECT_EQ(fontOperator->EndUpdate(), -1);

  // The catalogue's font and one it does not know, which fails.
  constexpr std::uint32_t kUnknown = 999999;
  fontOperator->BeginUpdate(foInstall);
  TCardinalList ids;
  ids.Add(font);
  ids.Add(kUnknown);
  fontOperator->AddFontIds(ids);
  // A positive result is the id of a request that was sent, against the -1 of an empty operation.
  const std::int32_t id = fontOperator->EndUpdateCallback(ready);
  ASSERT_GT(id, 0);
  ASSERT_TRUE(SpinUntil([&] { return receiver.ready == 1; }));
  EXPECT_TRUE(receiver.readyOnGui);
  EXPECT_TRUE(receiver.feedbackOnGui);
  // There is no wait here: the row must have arrived by the time the completion is called. One row
  // for two ids means that the font that installed gives no feedback.
  ASSERT_EQ(receiver.rows.size(), 1u);
  EXPECT_EQ(receiver.rows[0], (std::vector<std::string>{std::to_string(kUnknown), std::to_string(ifsNotAvailable),
                                                        std::to_string(foInstall)}));
  // The installed file is called "DejaVu Sans.ttf", with a space, although the library's copy is
  // DejaVuSans.ttf, so the source file name is not carried over.
  EXPECT_TRUE(fs::is_regular_file(platform::FontsDir() / "DejaVu Sans.ttf"));
  // The flag is polled, so it may turn after the completion. The query has no where clause, so a
  // row added for the unknown id would break the match too.
  EXPECT_TRUE(SpinUntil([&] { return Catalogue("select installed from fonts") == "Y\n"; }));
  EXPECT_EQ(fontOperator->PendingRequests(), 0u);

  // Without a handler the completion still frees its record; an abandoned
  // request's completion calls nobody.
  fontOperator->BeginUpdate(foUninstall);
  fontOperator->AddFontId(font);
  ASSERT_GT(fontOperator->EndUpdate(), 0);
  ASSERT_TRUE(SpinUntil([&] { return fontOperator->PendingRequests() == 0; }));
  EXPECT_TRUE(SpinUntil([&] { return Catalogue("select installed from fonts") == "N\n"; }));
  fontOperator->BeginUpdate(foInstall);
  fontOperator->AddFontId(font);
  ASSERT_GT(fontOperator->EndUpdateCallback(ready), 0);
  // The request is abandoned by its handler, not by the id that EndUpdateCallback returned.
  fontOperator->AbortRequest(ready);
  ASSERT_TRUE(SpinUntil([&] { return fontOperator->PendingRequests() == 0; }));
  // Still 1 from the first install; a call for the abandoned request would have made it 2.
  EXPECT_EQ(receiver.ready, 1);
  // The module list was declared before the receiver and outlives it, so the handler must not stay
  // behind pointing at it.
  fontOperator->OnFeedback = {};
}

TEST(FontOperatorDisplay, CatalogueValuesAsText) {
  // 8 and -1, on either side of the run 0 to 7, fall back to .ttf.
  const std::pair<int, const char*> extensions[] = {{0, ".ttf"}, {1, ".ttf"}, {2, ".ttf"}, {3, ".otf"}, {4, ".ttc"},
                                                    {5, ".pfm"}, {6, ".ttc"}, {7, ".otc"}, {8, ".ttf"}, {-1, ".ttf"}};
  for (const auto& [format, text] : extensions)
    EXPECT_EQ(FontFormatExtension(format), text) << format;

  // The two ends differ: -1 gives a dash, while 6 gives the same text as 0.
  const std::pair<int, const char*> classes[] = {{-1, "-"},       {0, "Undefined"},  {1, "Serif"},
                                                 {2, "Sans"},     {3, "Decorative"}, {4, "Script"},
                                                 {5, "Symbolic"}, {6, "Undefined"}};
  for (const auto& [value, text] : classes)
    EXPECT_EQ(ClassificationText(value), text) << value;
  // Codes are case sensitive: 'H' is known, 'h' gives the dash.
  const std::pair<char, const char*> kerning[] = {{'H', "Both"}, {'L', "kern"}, {'Y', "OTLF"},
                                                  {'N', "None"}, {'h', "-"},    {'\0', "-"}};
  for (const auto& [code, text] : kerning)
    EXPECT_EQ(KerningText(code), text) << code;

  // source, target, effects
  const int drops[][3] = {{0, 0, 3}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {0, 2, 1}, {1, 3, 1}, {2, 2, 3},
                          {3, 2, 3}, {2, 3, 3}, {4, 2, 0}, {0, 1, 0}, {0, 4, 0}, {2, 1, 0}};
  // Direction matters: 1 -> 0 gives 1, but 0 -> 1 gives 0.
  for (const auto& d : drops)
    EXPECT_EQ(AllowedGroupDropEffects(d[0], d[1]), d[2]) << d[0] << " -> " << d[1];
}

TEST(FontOperatorDisplay, DatesPanoseAndFeatures) {
  const char* tz = std::getenv("TZ");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards tz is
  // only tested for null.
  const std::string saved = tz ? tz : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // 315532800 is 1980-01-01 00:00:00 UTC. With true as second argument that moment and 0 give
  // dashes, while one second later is printed; with false the moment itself is printed.
  EXPECT_EQ(FormatOperatorDateTime(315532800, true), "--");
  EXPECT_EQ(FormatOperatorDateTime(0, true), "--");
  EXPECT_EQ(FormatOperatorDateTime(315532800, false), "01-01-1980 00:00:00");
  EXPECT_EQ(FormatOperatorDateTime(315532801, true), "01-01-1980 00:00:01");
  EXPECT_EQ(FormatOperatorDateTime(1700000000, true), "14-11-2023 22:13:20");
  // An unset TZ and an empty one are different settings, so the pointer decides here and not the
  // saved text.
  if (tz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();

  // DejaVu Sans's PANOSE.
  const TPanoseBytes dejavu = {2, 11, 6, 3, 3, 8, 4, 2, 2, 4};
  // Each byte is written in upper-case hexadecimal without padding: 11 becomes B, and 255 below
  // becomes FF.
  EXPECT_EQ(PanoseToNumbers(dejavu), "2-B-6-3-3-8-4-2-2-4");
  EXPECT_EQ(PanoseToNames(dejavu), "Latin Text, Normal Sans, Medium, Modern, Very Low, Rapid/ Horizontal, "
                                   "Straight Arms/ Vertical, Normal/ Contact, Standard/ Trimmed, Constant/ Large");
  EXPECT_EQ(PanoseToNumbers({0, 0, 0, 0, 0, 0, 0, 0, 0, 255}), "0-0-0-0-0-0-0-0-0-FF");
  EXPECT_EQ(PanoseToNames({2, 0, 11, 1, 10, 3, 3, 0, 0, 8}),
            "Latin Text, Any, Extra Black (Nord), No fit, Invalid, Gradual/ Diagonal, Straight Arms/ Wedge, Any, Any, "
            "Invalid");
  // With 1 as first byte, 0 and 1 still read as Any and No fit, and the 2 is Invalid.
  EXPECT_EQ(PanoseToNames({1, 2, 1, 0, 0, 0, 0, 0, 0, 0}), "No fit, Invalid, No fit, Any, Any, Any, Any, Any, Any, Any");
  // An unknown first byte makes all ten places Invalid, even the 0 and 1 that have a text
  // elsewhere.
  EXPECT_EQ(PanoseToNames({6, 0, 1, 2, 0, 0, 0, 0, 0, 0}),
            "Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, Invalid, Invalid");
  // The first byte selects the word lists: 3 in fourth place is Monospaced here but Modern for
  // DejaVu Sans above.
  EXPECT_EQ(PanoseToNames({5, 2, 2, 3, 2, 3, 9, 10, 0, 1}),
            "Latin Symbol (Pictorial), Montages, Invalid, Monospaced, Invalid, Exceptionally Wide, Very Narrow, "
            "Invalid, Any, No fit");

  // The first character goes into the lowest byte, so "liga" becomes 0x6167696C. The parameter
  // type accepts only arrays of five chars, four letters and the terminator.
  auto tag = [](const char (&aTag)[5]) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(aTag[0])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(aTag[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(aTag[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(aTag[3])) << 24;
  };
  EXPECT_EQ(FeatureListText({}), "");
  TCardinalList features;
  features.Add(tag("liga"));
  features.Add(tag("zzzz"));
  features.Add(tag("kern"));
  // The lines are in alphabetical order, not as added nor by number, since kern (0x6E72656B) is
  // above liga. CR LF stands between entries and not after the last, and an unknown tag keeps its
  // four letters.
  EXPECT_EQ(FeatureListText(features), "Kerning\r\nStandard Ligatures\r\nUnknown_zzzz");
  features.clear();
  features.Add(tag("zhcn"));
  EXPECT_EQ(FeatureListText(features), "Simplified Chinese Forms (Deprecated)");
}

} // namespace fontoperator_test
} // namespace
} // namespace qv::desktop
