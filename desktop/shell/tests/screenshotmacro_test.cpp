// The screenshot macro in the whole program of this process against the
// real service, started from its Developer Tools entry: without its output
// folder it stops with the folder's error; with DejaVu Sans selected it asks
// for Arial; with a copy of DejaVu renamed Arial (fontTools) selected it
// walks every panel and window and writes its pictures as PNG files, each
// one sound by pngcheck, and hides the menu only while it runs.
#include "desktop/shell/tests/shell_fixture.h"

#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "desktop/shell/forms/main.h"
#include "desktop/shell/glyphwarden/screenshotmacro.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "foundation/rtl/unicode.h"
#include "platform/font_resources.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <set>

namespace qv::glyphwarden::testing {
namespace {
namespace screenshotmacro_test {
namespace {

namespace fs = std::filesystem;
using desktop::testing::Catalogue;
using desktop::testing::SpinUntil;

// Every message box the macro shows, answered with its default button (OK).
class MessageAnswerer {
public:
  MessageAnswerer() {
    fTimer.setInterval(20);
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->defaultButton() == nullptr)
        return;
      Texts.push_back(box->text().toStdString());
      box->defaultButton()->click();
    });
    fTimer.start();
  }
  std::vector<std::string> Take() { return std::exchange(Texts, {}); }
  std::vector<std::string> Texts;

private:
  QTimer fTimer;
};

const char* const kBegin =
    "The screenshot macro will now begin. Do not touch your mouse and/or keyboard while in progress. Wait for the "
    "finished dialog!!";

const std::set<std::string> kPictures = {
    "Glyphwarden_001_Mainform",          "Glyphwarden_002_Views",
    "Glyphwarden_004_Groups",            "Glyphwarden_005_FontInformation",
    "Glyphwarden_006_Integrity",         "Glyphwarden_007_Characters",
    "Glyphwarden_008_Characters",        "Glyphwarden_009_Zoom",
    "Glyphwarden_024_TagSearch",         "Glyphwarden_025_FontTags",
    "Glyphwarden_025_FontTags_2",        "Glyphwarden_100_Options_Appearance",
    "Glyphwarden_101_Options_FontLists", "Glyphwarden_102_Options_PreviewTexts",
    "Glyphwarden_103_Options_TextSamples", "Glyphwarden_104_Options_Character",
    "Glyphwarden_105_Options_Warnings",  "Glyphwarden_011_LayoutManager",
    "Glyphwarden_025_TagManager",        "Glyphwarden_013_OperationStatus",
    "Glyphwarden_012_DeleteFont",        "Glyphwarden_014_FontFolderPaths",
    "Glyphwarden_026_FontFolderPaths",   "Glyphwarden_003_ViewEditor",
    "Glyphwarden_015_PluginManager",     "Glyphwarden_018_GenWeb_1",
    "Glyphwarden_019_GenWeb_2",          "Glyphwarden_020_GenWeb_3",
    "Glyphwarden_016_PrintOptions_General", "Glyphwarden_021_IgnoredFonts",
    "Glyphwarden_022_Registry_Fixer",    "Glyphwarden_023_InvalidFonts",
};

class ScreenshotMacro : public ShellFixture {
protected:
  ~ScreenshotMacro() override { help::TScreenshotMacro::ProgramFolder = fProgramFolder; }

  // Selects the font row whose full name is aName and waits until the
  // selected font handler has its summary.
  void Select(forms::TMainFormGlyphwarden& aMain, const std::string& aName) {
    desktop::TVirtualFontTreeView& list = aMain.FontViewFrame()->Treeview();
    QAbstractItemModel* model = list.model();
    list.selectionModel()->clearSelection();
    std::vector<QModelIndex> parents{QModelIndex()};
    while (!parents.empty()) {
      const QModelIndex parent = parents.back();
      parents.pop_back();
      for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        const desktop::TNodeInfo* node = list.NodeData(index);
        if (node != nullptr && node->Kind == desktop::nkFont &&
            Utf16ToUtf8(desktop::TBasicFontInfo(*node).FullFontName()) == aName) {
          list.setCurrentIndex(index);
          list.selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        if (model->hasChildren(index))
          parents.push_back(index);
      }
    }
    const desktop::TGlyphwardenSelectedFontHandler* selected = aMain.Context().SelectedFont;
    ASSERT_TRUE(SpinUntil([&] {
      const TFontSummary* summary = selected->SelectedSummary();
      return summary != nullptr && summary->FontInfo() != nullptr && summary->FontInfo()->fFullFontName == aName;
    }, std::chrono::seconds(60)))
        << aName;
  }

  std::function<std::string()> fProgramFolder = help::TScreenshotMacro::ProgramFolder;
};

TEST_F(ScreenshotMacro, AsksForArialAndWritesEveryPictureOfTheHelp) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path fonts = qv::testing::ScratchDir("fonts");
  fs::copy_file(sans, fonts / "DejaVuSans.ttf");
  // The same font named Arial.
  qv::testing::RunProgram(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from fontTools.ttLib import TTFont\n"
       "f = TTFont(sys.argv[1])\n"
       "n = f['name']\n"
       "for r in list(n.names):\n"
       "  if r.nameID in (1, 3, 4, 6, 16, 17): n.removeNames(nameID=r.nameID)\n"
       "for i, t in ((1, 'Arial'), (3, 'Arial'), (4, 'Arial'), (6, 'Arial'), (2, 'Regular')):\n"
       "  n.setName(t, i, 3, 1, 0x409)\n"
       "  n.setName(t, i, 1, 0, 0)\n"
       "f.save(sys.argv[2])\n",
       sans.string(), (fonts / "Arial.ttf").string()});

  // The machine's own fonts stay out of the catalogue.
  const fs::path sessionFonts = platform::SessionFontsDir(platform::CurrentSessionId());
  fs::create_directories(sessionFonts);
  qv::testing::UseFontconfigFolders({platform::FontsDir(), sessionFonts});
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  WaitUntilReady();
  ASSERT_EQ(RunSplash(QV_NIMBREL_LIBRARY).result, 1);
  GlyphwardenClient()->LibraryManager()->AddFolder(fonts.string());
  ASSERT_TRUE(SpinUntil([] { return Catalogue("select count(*) from fonts where available = 'Y'") == "2\n"; },
                        std::chrono::seconds(120)));

  // The program's folder: <root>/bin, so the pictures go to <root>/help/screenshots.
  const fs::path root = std::getenv("QUORVANE_ROOT");
  help::TScreenshotMacro::ProgramFolder = [root] { return (root / "bin").string() + "/"; };
  const fs::path output = root / "help" / "screenshots";

  forms::TMainFormGlyphwarden main;
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  // The views panel shows the first built-in view once its list arrives,
  // which is how the list gets its first view; the library is chosen after
  // that, or that late first view would replace it.
  ASSERT_TRUE(SpinUntil([&] { return main.FontViewFrame()->ViewName() == "%active%"; }, std::chrono::seconds(60)));
  main.FontViewFrame()->SetNamedView("Library", "%library%", true);
  ASSERT_TRUE(SpinUntil([&] { return main.FontViewFrame()->Treeview().FontCount() == 2; }, std::chrono::seconds(60)))
      << main.FontViewFrame()->Treeview().FontCount() << " in " << main.FontViewFrame()->ViewName();
  QMenu* developer = main.findChild<QMenu*>("mDeveloperTools");
  ASSERT_NE(developer, nullptr);
  EXPECT_FALSE(developer->menuAction()->isVisible());
  QAction* macro1 = main.findChild<QAction*>("acScreenshotMacro");
  ASSERT_NE(macro1, nullptr);
  EXPECT_EQ(macro1->text().toStdString(), "Screenshot Macro");

  MessageAnswerer answers;
  // No output folder.
  Select(main, "DejaVu Sans");
  macro1->trigger();
  EXPECT_EQ(answers.Take(), (std::vector<std::string>{kBegin, "Output path (" + output.string() + "/) does not exist!"}));

  // DejaVu Sans selected: nothing is shot.
  fs::create_directories(output);
  macro1->trigger();
  EXPECT_EQ(answers.Take(), (std::vector<std::string>{kBegin, "Please make sure Arial is your selected font!", "Finished!"}));
  EXPECT_TRUE(fs::is_empty(output));

  // Arial selected: every picture, each a sound PNG file.
  Select(main, "Arial");
  macro1->trigger();
  EXPECT_EQ(answers.Take(),
            (std::vector<std::string>{kBegin, "Make all notifications are closed. Then click OK to begin screenshot macro",
                                      "Finished!"}));
  EXPECT_EQ(main.windowTitle().toStdString(), "Glyphwarden - Arial");
  EXPECT_EQ(main.size(), QSize(980, 720));
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(output)) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    written.insert(entry.path().stem().string());
    int code = -1;
    const std::string said = qv::testing::RunProgram({"pngcheck", "-q", entry.path().string()}, &code);
    EXPECT_EQ(code, 0) << entry.path() << ": " << said;
  }
  EXPECT_EQ(written, kPictures);
  EXPECT_FALSE(developer->menuAction()->isVisible());
}

} // namespace
} // namespace screenshotmacro_test
} // namespace
} // namespace qv::glyphwarden::testing
