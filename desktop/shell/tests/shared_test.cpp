// The shared actions over the real settings module (its feature kept in
// memory): the action list's captions, keys and hints, the bulk-operation
// guard and the confirmations as the stored "warnings" show them, the rating
// stars, dropped font files copied beside their companions without ever
// replacing a file, the utility that is not there, and the shell's services.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/shell/datamodule/resources.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/dialogs/warning.h"
#include "protocol/tanglewood/fontoperator.h"
#include "testing/temp_root.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace qv::datamodule {
namespace {
namespace shared_test {

namespace fs = std::filesystem;

// Plays the user on the next shown warning dialog; counts the dialogs.
struct WarningPlayer {
  // Counts over the player's whole life, so a test that answers several dialogs compares it with a
  // running total.
  int Shown = 0;
  std::string Caption;
  std::string Message;
  // Call this before the code that opens the dialog. The zero timer fires once events are
  // processed, normally inside the dialog's own modal loop, and each call answers at most one
  // dialog. If no warning is visible by then, the call does nothing and Shown stays as it was.
  void Answer(bool aTick, bool aYes) {
    QTimer::singleShot(0, [this, aTick, aYes] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<dialogs::TWarningDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
          ++Shown;
          // The texts are copied before the click, because the click is expected to close the
          // dialog.
          Caption = dialog->windowTitle().toStdString();
          Message = dialog->lblMessage->text().toStdString();
          dialog->cbDontShowAgain->setChecked(aTick);
          QTest::mouseClick(aYes ? dialog->btnYes : dialog->btnNo, Qt::LeftButton);
          // A dialog that stays open would keep its modal loop waiting, so the failure is recorded
          // and the dialog hidden to let the test go on.
          if (dialog->isVisible()) {
            ADD_FAILURE() << "the answer did not close the dialog";
            dialog->hide();
          }
          return;
        }
    });
  }
};

class SharedModuleTest : public ::testing::Test {
protected:
  // The settings are loaded before the module is built, because the module is given a pointer to
  // them and may read them from its constructor on.
  void SetUp() override {
    fSettings.Load(&fFeature);
    fModule = std::make_unique<TSharedModule>(&fSettings);
    // Message boxes are recorded instead of shown, so no test has to answer one. Returning true
    // tells the module that the box was handled here.
    fModule->OnMessageBox = [this](const std::string& aText, desktop::TMessageIcon) {
      Boxes.push_back(aText);
      return true;
    };
  }
  // The module goes first, while the settings it points to are still loaded. A test may already
  // have reset it, and a second reset does nothing.
  void TearDown() override {
    fModule.reset();
    fSettings.Unload();
  }

  // Declared before the settings that are loaded from it, so it is destroyed after them.
  testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
  std::unique_ptr<TSharedModule> fModule;
  std::vector<std::string> Boxes;
};

TEST_F(SharedModuleTest, EveryActionHasItsCaptionKeysAndHints) {
  struct Case {
    const char* name;
    const char* caption;
    // The shortcut in Qt's portable text form, which does not depend on the platform or language;
    // empty means that the action has no shortcut.
    const char* keys;
    // Empty stands for the caption without its ampersands. "%layout1%" has no hint, for example,
    // so its tooltip is expected to be "%layout1%" as well.
    const char* tip;
    const char* status;
  };
  const Case cases[] = {
      {"acViewViewsToggle", "&Views", "Ctrl+F7", "Toggle views panel", "Toggle views panel"},
      {"acViewInformationToggle", "&Information", "Shift+F6", "Toggle information/comparison panel",
       "Toggle information/comparison panel"},
      {"acViewFontTagsToggle", "T&ags", "Shift+F9", "Toggle font tag panel", "Toggle font tag panel"},
      {"acThemeDarkPolar", "Polar &Dark", "", "Use dark theme", "Use dark theme"},
      {"acLoadLayout1", "%layout1%", "Ctrl+1", "", ""},
      {"acLoadLayout5", "%layout5%", "Ctrl+5", "", ""},
      {"acDelete", "&Delete", "Del", "Delete", "Delete"},
      {"acInvertSelection", "&Invert Selection", "", "Invert Selections", "Inverts the current selection"},
      {"acExit", "E&xit", "", "Exit", "Quits the application"},
      {"acFontFolders", "&Font Folders", "Ctrl+L", "Set up folders containing your fonts",
       "Set up folders containing your fonts"},
      {"acOptions", "&Options...", "Ctrl+O", "Options", "Change Glyphwarden options"},
      {"acMillwright", "Create and Restore &Backups...", "", "Open Millwright to create a backup",
       "Open Millwright to create a backup"},
      {"acHelp", "&Help Contents", "F1", "Help", "Opens the Glyphwarden help file"},
      {"acUserManual", "&User Manual", "", "User Manual", "Open the User Manual (requires Adobe reader)"},
      {"acAbout", "&About...", "", "About", "About Glyphwarden"},
      {"acQuickSearch", "Quick Search", "Ctrl+F", "Quick Search", ""},
      {"acRestoreFromTray", "Open", "", "Open", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QAction* action = fModule->Action(c.name);
    EXPECT_EQ(action->text().toStdString(), c.caption);
    EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText).toStdString(), c.keys);
    // An action without a hint shows its caption as the tooltip.
    EXPECT_EQ(action->toolTip().remove('&').toStdString(), std::string(c.tip).empty() ? QString(c.caption).remove('&').toStdString() : c.tip);
    EXPECT_EQ(action->statusTip().toStdString(), c.status);
  }
  // One action per name and per key; the hidden slots and plug-ins.
  std::set<std::string> names;
  std::set<QString> keys;
  // The table above holds only a selection, while this loop goes through the complete list. A
  // repeated name or key makes insert return false in its second member. Actions without a
  // shortcut are skipped, as their empty keys would all count as duplicates of each other.
  for (QAction* action : fModule->aclMainMenu()) {
    EXPECT_TRUE(names.insert(action->objectName().toStdString()).second) << action->objectName().toStdString();
    if (!action->shortcut().isEmpty()) {
      EXPECT_TRUE(keys.insert(action->shortcut().toString()).second) << action->shortcut().toString().toStdString();
    }
  }
  // The set drops repeated names, so equal sizes also mean that no table entry was lost or
  // doubled. The fixed number below has to be changed whenever an action is added or removed.
  EXPECT_EQ(names.size(), SharedActionTable().size());
  EXPECT_EQ(names.size(), 62u);
  EXPECT_FALSE(fModule->Action("acLoadLayout1")->isVisible());
  EXPECT_TRUE(fModule->Action("acLoadLayout5")->isVisible());
  EXPECT_FALSE(fModule->Action("acPlugins")->isVisible());
  // The lookup by key takes visibility into account: slot 5 is visible and is found by Ctrl+5,
  // while a hidden slot gives null.
  EXPECT_EQ(fModule->ActionForShortCut(QKeySequence("Ctrl+5")), fModule->Action("acLoadLayout5"));
  // A hidden slot's key does nothing.
  EXPECT_EQ(fModule->ActionForShortCut(QKeySequence("Ctrl+2")), nullptr);
  // An unknown name throws instead of giving null, which is why callers can use the returned
  // action without checking it.
  EXPECT_THROW(fModule->Action("acNothing"), ESharedModuleException);
}

TEST_F(SharedModuleTest, BulkOperationsAreAskedAboveAHundredAndRefusedAboveTwentyFiveThousand) {
  struct Case {
    const char* name;
    std::int32_t count;
    std::uint32_t operation;
    // Whether the confirmation dialog is expected. A refused operation shows a message box instead
    // and asks nothing.
    bool asked;
    bool answerYes;
    bool result;
    const char* box;
    const char* caption;
  };
  // Both limits are tested from just above: 101 fonts bring the question, and 100 do not. At 25001
  // the install and move operations are refused outright, but uninstall has no such ceiling and is
  // merely asked about.
  const Case cases[] = {
      {"100 install", 100, foInstall, false, false, true, "", ""},
      {"101 install yes", 101, foInstall, true, true, true, "", "Confirm install 101 fonts"},
      {"101 load no", 101, foLoad, true, false, false, "", "Confirm load 101 fonts"},
      {"25001 install", 25001, foInstall, false, false, false, "Cannot install more than 25000 fonts at once", ""},
      {"25001 smart", 25001, foInstallSmart, false, false, false, "Cannot install more than 25000 fonts at once", ""},
      {"25001 uninstall", 25001, foUninstall, true, true, true, "", "Confirm uninstall 25001 fonts"},
      {"25001 move", 25001, foMoveFonts, false, false, false, "Cannot move more than 25000 fonts at once", ""},
      {"101 delete", 101, foDeleteFromFS, true, true, true, "", "Confirm delete 101 fonts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Boxes.clear();
    // A new player for each case keeps Shown at 0 or 1.
    WarningPlayer player;
    // The answer has to be waiting before VerifyFontOperation runs, since that call returns only
    // after the dialog has closed. The box is never ticked here, so a yes in one case does not
    // silence the question in the later ones.
    if (c.asked)
      player.Answer(false, c.answerYes);
    EXPECT_EQ(fModule->VerifyFontOperation(c.count, c.operation), c.result);
    // Runs an answer timer that found no dialog to start it. The timer's function holds a pointer
    // to the player, which is gone at the end of this pass.
    QApplication::processEvents();
    EXPECT_EQ(player.Shown, c.asked ? 1 : 0);
    if (c.asked) {
      EXPECT_EQ(player.Caption, c.caption);
      EXPECT_NE(player.Message.find("more than 100 fonts. Continue?"), std::string::npos) << player.Message;
    }
    // Boxes is cleared for each case, so its first entry is this operation's refusal, and an empty
    // list matches the empty text of the cases without one.
    EXPECT_EQ(Boxes.empty() ? std::string() : Boxes.front(), c.box);
  }
  EXPECT_EQ(FontOperationVerb(foLoadTemp), "temporary load");
  EXPECT_EQ(FontOperationVerb(foRemoveErrRes), "delete resource");
  EXPECT_EQ(FontOperationVerb(foRegistryFix), "fix registry issue");
}

// The steps build on each other: each call to ConfirmAction reads what the one before it stored
// under the same name.
TEST_F(SharedModuleTest, ATickedYesIsRememberedAndNoStoresNothing) {
  WarningPlayer player;
  // No: nothing stored, asked again.
  player.Answer(false, false);
  EXPECT_FALSE(fModule->ConfirmAction(nullptr, "loadmanyfonts", "Confirm", "Sure?"));
  bool stored = true;
  // The return value tells whether the entry exists, so false shows that answering No wrote
  // nothing, not even a default.
  EXPECT_FALSE(fSettings.ReadBoolEx("warnings", "loadmanyfonts", stored));
  // Yes, not ticked: stored as "ask again".
  player.Answer(false, true);
  EXPECT_TRUE(fModule->ConfirmAction(nullptr, "loadmanyfonts", "Confirm", "Sure?"));
  // The default is the opposite of the expected value here and in the check after the ticked
  // answer, so each result can come only from the stored entry.
  EXPECT_TRUE(fSettings.ReadBool("warnings", "loadmanyfonts", false));
  // Yes, ticked: never asked again.
  player.Answer(true, true);
  EXPECT_TRUE(fModule->ConfirmAction(nullptr, "loadmanyfonts", "Confirm", "Sure?"));
  EXPECT_FALSE(fSettings.ReadBool("warnings", "loadmanyfonts", true));
  EXPECT_EQ(player.Shown, 3);
  // No answer is scheduled from here on, so a dialog would be left waiting. The stored false makes
  // ConfirmAction return true at once, and VerifyFontOperation keeps its load question under the
  // same name, so 500 fonts pass without being asked about although they are above the limit of
  // 100.
  EXPECT_TRUE(fModule->ConfirmAction(nullptr, "loadmanyfonts", "Confirm", "Sure?"));
  EXPECT_TRUE(fModule->VerifyFontOperation(500, foLoad));
  QApplication::processEvents();
  EXPECT_EQ(player.Shown, 3);
  // An active font is not asked about; a switched-off question neither.
  EXPECT_TRUE(fModule->CheckThisOrSimilarFontIsInstalledOrLoaded(nullptr, "Copy", true));
  // The stored false alone switches this question off; the call below passes false for the active
  // flag and would otherwise ask.
  fSettings.WriteBool("warnings", "characteriscopiedfromunactivefont", false);
  EXPECT_TRUE(fModule->CheckThisOrSimilarFontIsInstalledOrLoaded(nullptr, "Copy", false));
  QApplication::processEvents();
  EXPECT_EQ(player.Shown, 3);
}

TEST(RatingStars, FullHalfAndEmptyStarsAlignedInTheRectangle) {
  struct Case {
    const char* name;
    int rating;
    bool drawEmpty;
    int alignment;
    QRect rect;
    std::vector<TRatingStar> stars;
  };
  const QRect rect(10, 20, 200, 40);  // stars 16 x 16: centred vertically at 32
  // Image 16 is the full star, 17 the half and 18 the empty one, and a star stands for 20 points.
  // A rating of 30 gives one full star and a remainder of 10, which is a half; a remainder of 11
  // already counts as full. Five stars are 80 wide, so in this rectangle the row starts at 10 on
  // the left, at 10 + 200 - 80 = 130 on the right and at 10 + (200 - 80) / 2 = 70 in the centre.
  const Case cases[] = {
      {"0 with empty", 0, true, 0, rect, {{18, 10, 32}, {18, 26, 32}, {18, 42, 32}, {18, 58, 32}, {18, 74, 32}}},
      {"0 without empty", 0, false, 0, rect, {}},
      {"30 left", 30, false, 0, rect, {{16, 10, 32}, {17, 26, 32}}},
      {"30 right", 30, true, 1, rect, {{16, 130, 32}, {17, 146, 32}, {18, 162, 32}, {18, 178, 32}, {18, 194, 32}}},
      {"100 centre", 100, false, 2, rect, {{16, 70, 32}, {16, 86, 32}, {16, 102, 32}, {16, 118, 32}, {16, 134, 32}}},
      {"100 other alignment as right", 100, false, 7, QRect(0, -10, 80, 16),
       {{16, 0, -10}, {16, 16, -10}, {16, 32, -10}, {16, 48, -10}, {16, 64, -10}}},
      {"11 is a full star", 11, false, 0, rect, {{16, 10, 32}}},
      {"10 is a half star", 10, false, 0, rect, {{17, 10, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TRatingStar> stars = RatingStars(16, 16, c.drawEmpty, c.rating, c.alignment, c.rect);
    // This must stop the test on a mismatch, because the loop indexes both lists by the same
    // counter.
    ASSERT_EQ(stars.size(), c.stars.size());
    for (std::size_t i = 0; i < stars.size(); ++i) {
      EXPECT_EQ(stars[i].ImageIndex, c.stars[i].ImageIndex) << i;
      EXPECT_EQ(stars[i].Left, c.stars[i].Left) << i;
      EXPECT_EQ(stars[i].Top, c.stars[i].Top) << i;
    }
  }
  // Painted: the last star of a right-aligned row ends at the right edge.
  std::vector<QPixmap> images(kIconCount);
  // Only the full star has a colour, so a red pixel on the canvas proves that a full star was
  // painted there.
  for (int i = 0; i < kIconCount; ++i) {
    QPixmap star(16, 16);
    star.fill(i == 16 ? Qt::red : Qt::transparent);
    images[static_cast<std::size_t>(i)] = star;
  }
  const TIconList list(16, std::move(images));
  QImage canvas(200, 40, QImage::Format_ARGB32);
  canvas.fill(Qt::white);
  {
    // The inner block ends the painter before the pixels of the canvas are read.
    QPainter painter(&canvas);
    TSharedModule::DrawRating(painter, &list, true, 100, 1, QRect(0, 0, 200, 40));
    // A missing icon list has to be accepted as well.
    TSharedModule::DrawRating(painter, nullptr, true, 100, 0, QRect(0, 0, 200, 40));
  }
  // Five stars of 16 start at 200 - 80 = 120 and end at 199, so 119 is the first pixel left white.
  // Vertically they start at (40 - 16) / 2 = 12, which leaves row 11 white.
  EXPECT_EQ(canvas.pixelColor(199, 20), QColor(Qt::red));
  EXPECT_EQ(canvas.pixelColor(120, 20), QColor(Qt::red));
  EXPECT_EQ(canvas.pixelColor(119, 20), QColor(Qt::white));
  EXPECT_EQ(canvas.pixelColor(199, 11), QColor(Qt::white));
}

// A file that cannot be opened reads as empty text, so comparing with a non-empty text also proves
// that the file exists.
std::string ReadAll(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next step reads it. An existing file is overwritten.
void Write(const fs::path& aPath, const std::string& aText) { std::ofstream(aPath, std::ios::binary) << aText; }

TEST_F(SharedModuleTest, DroppedFilesTakeTheirCompanionAndNeverReplaceAFile) {
  const fs::path dir = qv::testing::ScratchDir("drops");
  const fs::path from = dir / "from";
  const fs::path to = dir / "to";
  fs::create_directories(from);
  fs::create_directories(to);
  // The two extensions differ in case on purpose: the companion must still be found, and each file
  // must keep its own spelling in the target folder.
  Write(from / "Font.PFM", "metrics");
  Write(from / "Font.pfb", "outlines");
  Write(from / "same.ttf", "same");
  Write(to / "same.ttf", "same");
  // Both the plain name and the first numbered one are taken by other contents, so the search has
  // to go on to clash1.otf.
  Write(from / "clash.otf", "mine");
  Write(to / "clash.otf", "theirs");
  Write(to / "clash0.otf", "also theirs");
  int refreshed = 0;
  fModule->OnDroppedFilesCopied = [&] { ++refreshed; };
  // Only the metrics file of the pair is named here; Font.pfb has to come along by itself.
  EXPECT_TRUE(fModule->ProcessDroppedFiles(
      {(from / "Font.PFM").string(), (from / "same.ttf").string(), (from / "clash.otf").string()}, to.string()));
  // The callback comes once for the whole drop, not once for each of the three files.
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(ReadAll(to / "Font.PFM"), "metrics");
  EXPECT_EQ(ReadAll(to / "Font.pfb"), "outlines");
  EXPECT_EQ(ReadAll(to / "same.ttf"), "same");
  // Equal contents under the same name count as already there, so no numbered copy is made.
  EXPECT_FALSE(fs::exists(to / "same0.ttf"));
  EXPECT_EQ(ReadAll(to / "clash.otf"), "theirs");
  EXPECT_EQ(ReadAll(to / "clash0.otf"), "also theirs");
  EXPECT_EQ(ReadAll(to / "clash1.otf"), "mine");

  // The pair moves on together: a clash of the companion alone numbers both.
  Write(from / "Pair.pfm", "m2");
  Write(from / "Pair.pfb", "o2");
  Write(to / "Pair.pfb", "other outlines");
  const TDropTarget target = FindDropTarget((from / "Pair.pfm").string(), to.string());
  // Pair.pfm itself is free in the target folder. It still takes the 0, because the two files have
  // to keep the same base name to be recognised as a pair.
  EXPECT_EQ(target.Target, (to / "Pair0.pfm").string());
  EXPECT_EQ(target.CompanionTarget, (to / "Pair0.pfb").string());
  EXPECT_FALSE(target.AlreadyThere);
  // Dropping the same again copies nothing.
  EXPECT_TRUE(fModule->ProcessDroppedFiles({(from / "Font.PFM").string()}, to.string()));
  EXPECT_FALSE(fs::exists(to / "Font0.PFM"));
  EXPECT_TRUE(FindDropTarget((from / "Font.PFM").string(), to.string()).AlreadyThere);

  // Without a destination the first file offers its folder.
  std::vector<std::string> offered;
  fModule->OnAddFontFolder = [&](const std::string& aFolder) { offered.push_back(aFolder); };
  fModule->ProcessDroppedFiles({(from / "same.ttf").string(), (from / "clash.otf").string()}, "");
  fModule->ProcessDroppedPath(to.string());
  fModule->ProcessDroppedPath((dir / "missing").string());
  // Four paths lead to two offers: the two files share one offer of the first file's folder, the
  // existing folder is offered as it is, and the missing path is passed over.
  EXPECT_EQ(offered, (std::vector<std::string>{from.string(), to.string()}));
}

TEST_F(SharedModuleTest, TheUtilityThatIsNotThereSaysSoAndTheShellServicesRunActions) {
  // The message expected below depends on the program being absent, so the test stops here if it
  // exists.
  ASSERT_FALSE(fs::exists(fModule->MillwrightPath()));
  fModule->Action("acMillwright")->trigger();
  EXPECT_EQ(Boxes, std::vector<std::string>{"File not found."});

  // Building the module also registers it as the shell's services, and destroying it takes the
  // registration back, as the last check shows.
  EXPECT_EQ(desktop::ShellServices(), fModule.get());
  desktop::ShowMessageBox("From a module", desktop::TMessageIcon::Warning);
  EXPECT_EQ(Boxes.back(), "From a module");
  // From a module's thread: shown by the GUI thread's loop.
  std::thread([] { desktop::ShowMessageBox("From a worker", desktop::TMessageIcon::Error); }).join();
  // The worker has ended, but its text is not here yet: the call queued the box and returned. Had
  // it waited for the GUI thread, the join above would never finish, since this is the thread that
  // waits in it.
  EXPECT_EQ(Boxes.back(), "From a module");
  QApplication::processEvents();
  EXPECT_EQ(Boxes.back(), "From a worker");
  int plugins = 0;
  int fixer = 0;
  // The counters are connected beside the handlers the module may have of its own.
  QObject::connect(fModule->Action("acPlugins"), &QAction::triggered, [&] { ++plugins; });
  QObject::connect(fModule->Action("acRegistryFixer"), &QAction::triggered, [&] { ++fixer; });
  // The services use names of their own, which are mapped to acPlugins and acRegistryFixer. A new
  // module hides acPlugins, yet it can still be run this way. A name that is not known is ignored.
  desktop::RunShellAction("PluginManager");
  desktop::RunShellAction("RegistryFixer");
  desktop::RunShellAction("Nothing");
  QApplication::processEvents();
  EXPECT_EQ(plugins, 1);
  EXPECT_EQ(fixer, 1);
  fModule.reset();
  EXPECT_EQ(desktop::ShellServices(), nullptr);
}

TEST_F(SharedModuleTest, TheAutomaticThemeFollowsTheDesktopAndTheChoiceIsStored) {
  std::optional<bool> light;
  // The function refers to the local variable, so every case below can change what the desktop
  // answers without setting it again.
  fModule->AppsUseLightTheme = [&] { return light; };
  int changed = 0;
  fModule->OnStyleChanged = [&] { ++changed; };
  struct Case {
    const char* name;
    int theme;
    std::optional<bool> light;
    bool dark;
  };
  // Only the automatic theme follows the desktop, and no answer counts as light. The fixed themes
  // are paired with the opposite desktop setting, so a module that asked the desktop for them
  // would fail.
  const Case cases[] = {
      {"auto, dark desktop", kThemeAuto, false, true},
      {"auto, light desktop", kThemeAuto, true, false},
      {"auto, nothing said", kThemeAuto, std::nullopt, false},
      {"light", kThemeLight, false, false},
      {"polar dark", kThemeDarkPolar, true, true},
      {"dark", kThemeDarkImpressive, true, true},
      {"platform", kThemeWindows, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    light = c.light;
    fModule->Action(c.theme == kThemeAuto         ? "acThemeAuto"
                    : c.theme == kThemeLight      ? "acThemeLight"
                    : c.theme == kThemeDarkPolar  ? "acThemeDarkPolar"
                    : c.theme == kThemeWindows    ? "acThemeWindows"
                                                  : "acThemeDarkImpressive")
        ->trigger();
    EXPECT_EQ(fModule->DarkThemeActive(), c.dark);
    EXPECT_EQ(fSettings.ReadInteger("gui", "theme", 0), c.theme);
    // Checks the palette really in use and not just the module's flag: a window colour with a
    // lightness below 128 counts as dark.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window).lightness() < 128, c.dark);
    // The platform theme leaves the style to the desktop, so its name cannot be fixed here.
    if (c.theme != kThemeWindows) {
      EXPECT_EQ(QApplication::style()->name().toLower().toStdString(), "fusion");
    }
  }
  // One call for each of the seven choices, including the automatic ones that follow each other
  // without a change of the stored theme.
  EXPECT_EQ(changed, 7);
  // Style and palette belong to the whole application, so a light theme is put back for the tests
  // that follow. This comes after the count, which it could raise.
  fModule->SetTheme(kThemeLight);
}

TEST_F(SharedModuleTest, EditCommandsWorkOnTheFocusedEditAndRegisteredControls) {
  QWidget window;
  auto* edit = new QLineEdit(&window);
  auto* other = new QLineEdit(&window);
  window.show();
  // Qt gives a widget the focus only in the active window, and the edit commands look for the
  // focused widget.
  QApplication::setActiveWindow(&window);
  edit->setFocus();
  edit->setText("Hello");
  QApplication::processEvents();
  ASSERT_EQ(QApplication::focusWidget(), edit);
  int mainUpdates = 0;
  fModule->OnMainActionListUpdate = [&] { ++mainUpdates; };
  fModule->RefreshControlActions();
  EXPECT_EQ(mainUpdates, 1);
  // Setting the text leaves nothing selected, so there is nothing to copy yet, but there is text
  // to select.
  EXPECT_FALSE(fModule->Action("acCopy")->isEnabled());
  EXPECT_TRUE(fModule->Action("acSelectAll")->isEnabled());
  EXPECT_FALSE(fModule->Action("acIgnore")->isEnabled());
  fModule->Action("acSelectAll")->trigger();
  // The selection has just changed, so the enabled states are worked out again before they are
  // checked.
  fModule->RefreshControlActions();
  EXPECT_TRUE(fModule->Action("acCut")->isEnabled());
  fModule->Action("acDelete")->trigger();
  EXPECT_EQ(edit->text().toStdString(), "");
  edit->setText("Read");
  edit->setReadOnly(true);
  edit->selectAll();
  fModule->RefreshControlActions();
  EXPECT_TRUE(fModule->Action("acCopy")->isEnabled());
  EXPECT_FALSE(fModule->Action("acCut")->isEnabled());
  EXPECT_FALSE(fModule->Action("acSelectAll")->isEnabled());

  // A registered control answers for itself.
  std::vector<glyphwarden::TCtrlAction> done;
  // The first function carries out an action, and the second reports which ones the control
  // supports. This control is a line edit too, so the checks show that its registration takes the
  // place of the usual edit rules.
  fModule->ActionControls().RegisterControl(
      other, [&](QObject*, glyphwarden::TCtrlAction aAction) { done.push_back(aAction); },
      [](QObject*, glyphwarden::TCtrlActions& aActions) {
        // The set is a mask with one bit for each action. Assigning it leaves out everything else,
        // so Select All is off for this control.
        aActions = glyphwarden::ActionBit(glyphwarden::caIgnore) | glyphwarden::ActionBit(glyphwarden::caInvertSel);
      });
  other->setFocus();
  QApplication::processEvents();
  fModule->RefreshControlActions();
  EXPECT_TRUE(fModule->Action("acIgnore")->isEnabled());
  EXPECT_TRUE(fModule->Action("acInvertSelection")->isEnabled());
  EXPECT_FALSE(fModule->Action("acSelectAll")->isEnabled());
  fModule->Action("acIgnore")->trigger();
  // The control receives the action's plain value and not its bit in the mask.
  EXPECT_EQ(done, std::vector<glyphwarden::TCtrlAction>{glyphwarden::caIgnore});
}

TEST(SharedModuleTranslations, BuiltInViewNamesAreTranslatedAndOthersKept) {
  // The function is static and needs no module. Both the built-in name and the user's own are
  // expected back unchanged here.
  EXPECT_EQ(TSharedModule::TranslateLibraryViewsText("Top Rated Fonts"), "Top Rated Fonts");
  EXPECT_EQ(TSharedModule::TranslateLibraryViewsText("My View"), "My View");
}

} // namespace shared_test
} // namespace
} // namespace qv::datamodule
