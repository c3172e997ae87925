// Font operations as the user watches them: the program Glyphwarden on a
// virtual screen against the service on a folder of real fonts, while
// another client of the session installs three of them. During the work
// the progress popup stands in the main window's bottom right corner above
// the status bar, 340 by 160 pixels; some five seconds after its last
// progress it is gone, and the fonts are installed.
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/welcome_off.h"
#include "desktop/shell/tests/shell_fixture.h"
#include "platform/font_resources.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "protocol/tanglewood/fontoperator.h"
#include "testing/fontconfig.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

namespace qv::glyphwarden::testing {
namespace {
namespace operations_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop::testing::Catalogue;
using desktop::testing::FontCatalogue;
using desktop::testing::SpinUntil;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0";

const desktop::testing::CorpusFont kDejaVuSansBold{"fonts-dejavu-core",
                                                   "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"};
const desktop::testing::CorpusFont kDejaVuSerif{"fonts-dejavu-core",
                                                "usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"};

// FONTCONFIG_FILE as it was before the test pointed it at its own folders.
struct FontconfigScope {
  FontconfigScope() {
    if (const char* value = std::getenv("FONTCONFIG_FILE"))
      Old = value;
  }
  ~FontconfigScope() {
    if (Old)
      ::setenv("FONTCONFIG_FILE", Old->c_str(), 1);
    else
      ::unsetenv("FONTCONFIG_FILE");
  }
  std::optional<std::string> Old;
};

struct Ready {
  int count = 0;
  void Done() { ++count; }
};

class OperationsProcess : public ::testing::Test {
protected:
  XServer fX;
};

TEST_F(OperationsProcess, AnInstallShowsTheProgressPopupAboveTheStatusBarUntilFiveSecondsAfterItsLastProgress) {
  const fs::path sessionFonts = platform::SessionFontsDir(platform::CurrentSessionId());
  fs::create_directories(sessionFonts);
  FontconfigScope fontconfig;
  qv::testing::UseFontconfigFolders({platform::FontsDir(), sessionFonts});
  FontCatalogue catalogue({desktop::testing::kDejaVuSans, kDejaVuSansBold, kDejaVuSerif, desktop::testing::kKarla});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  TurnOffWelcome();
  std::vector<std::uint32_t> ids;
  {
    std::istringstream rows(Catalogue("SELECT T1.id FROM fonts AS T1, fonts_data AS T2 WHERE T1.id = T2.font_id AND "
                                      "T2.fullfontname LIKE 'DejaVu%' ORDER BY T1.id"));
    for (std::string id; std::getline(rows, id);)
      ids.push_back(static_cast<std::uint32_t>(std::stoul(id)));
  }
  ASSERT_EQ(ids.size(), 3u);

  Process program({kExe}, fX.Environment());
  const std::string window = WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.empty());
  std::map<std::string, int> geometry = WindowGeometry(window);
  ASSERT_GT(geometry["WIDTH"], kPanelWidth);
  ASSERT_GT(geometry["HEIGHT"], kPanelHeight);

  // The other client of the session.
  desktop::TGuiSynchronizeHook hook;
  desktop::testing::Units units;
  desktop::TGlyphwardenClientModuleList modules;
  auto* fontOperator = modules.Add(std::make_unique<desktop::TGlyphwardenFontOperator>());
  desktop::testing::ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  Ready ready;
  auto run = [&](TFontOperation aOperation) {
    fontOperator->BeginUpdate(aOperation);
    for (std::uint32_t id : ids)
      fontOperator->AddFontId(id);
    return fontOperator->EndUpdateCallback(desktop::TFontOperatorReady::Of<&Ready::Done>(&ready)) > 0;
  };

  // Screenshots while the install runs and after, until the popup shows;
  // when the operation ended before Glyphwarden's first status report (which
  // only names the last operation), the fonts go and come again.
  const fs::path shot = qv::testing::MachineRoot() / "operations.xwd";
  int gap = -1;
  std::chrono::steady_clock::time_point ended;
  for (int attempt = 0; attempt < 2 && gap < 0; ++attempt) {
    if (attempt > 0) {
      const int before = ready.count;
      ASSERT_TRUE(run(foUninstall));
      ASSERT_TRUE(SpinUntil([&] { return ready.count > before; }));
    }
    const int before = ready.count;
    ASSERT_TRUE(run(foInstall));
    bool done = false;
    int seen = -1;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (gap < 0 && std::chrono::steady_clock::now() < deadline) {
      SpinUntil([] { return false; }, 100ms);
      if (!done && ready.count > before) {
        done = true;
        ended = std::chrono::steady_clock::now();
      }
      // Its progress stays five seconds after the end; past that it was missed.
      if (done && std::chrono::steady_clock::now() - ended > 10s)
        break;
      ASSERT_GT(Screenshot(shot), 0u);
      // Where it stands once the slide is over: the same place twice.
      const int now = PopupGap(Shot(shot), geometry);
      if (now >= 0 && now == seen)
        gap = now;
      seen = now;
    }
    if (gap >= 0 && !done) {
      ASSERT_TRUE(SpinUntil([&] { return ready.count > before; }));
      ended = std::chrono::steady_clock::now();
    }
  }
  ASSERT_GE(gap, 0) << "no progress popup in the window's bottom right corner";
  // Above the status bar, not over it nor higher up.
  EXPECT_GE(gap, 12);
  EXPECT_LE(gap, 40);

  // Gone some five seconds after the last progress, which came no earlier
  // than the operation's end.
  const auto deadline = std::chrono::steady_clock::now() + 40s;
  while (PopupGap(Shot(shot), geometry) >= 0 && std::chrono::steady_clock::now() < deadline) {
    SpinUntil([] { return false; }, 200ms);
    ASSERT_GT(Screenshot(shot), 0u);
  }
  const auto gone = std::chrono::steady_clock::now();
  EXPECT_LT(PopupGap(Shot(shot), geometry), 0) << "the popup stayed";
  EXPECT_GE(gone - ended, 4500ms);

  EXPECT_EQ(Catalogue("SELECT COUNT(*) FROM fonts WHERE installed = 'Y'"), "3\n");
  const std::string listed = qv::testing::RunProgram({"fc-list", ":", "file"});
  EXPECT_NE(listed.find((platform::FontsDir() / "DejaVu Sans.ttf").string()), std::string::npos) << listed;

  host.Disconnect();
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(30s), 0);
}

} // namespace operations_process_test
} // namespace
} // namespace qv::glyphwarden::testing
