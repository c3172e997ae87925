// The about window (its texts, the machine's physical memory as the byte
// size text of MemTotal, the credits drawn without font smoothing, the
// two-digit sequence that shows "Crash" and the crash's error report), the
// web links by id with the program's query (the support mail's too) reaching
// the desktop's opener, and the Help menu's actions.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/about.h"
#include "desktop/shell/tests/recording_opener.h"
#include "desktop/shell/utils/weblinks.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/format.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace about_test {
namespace {

namespace fs = std::filesystem;
using glyphwarden::testing::RecordingOpener;
using Starts = std::vector<std::vector<std::string>>;

// MemTotal of /proc/meminfo in bytes.
std::uint64_t MemTotal() {
  // Reads triples of name, number and unit, which fits the "kB" lines; a line without a unit would
  // shift the triples after it. Zero means that no total was found, and the caller asserts against
  // it.
  std::ifstream in("/proc/meminfo");
  std::string name;
  std::uint64_t kb = 0;
  std::string unit;
  while (in >> name >> kb >> unit)
    if (name == "MemTotal:")
      return kb * 1024;
  return 0;
}

// Closes the next shown window of type T once it shows, after aPlay.
template <class T>
void WhenShown(std::function<void(T&)> aPlay) {
  // Polls from the event loop, so it also works while a modal window runs its own loop inside the
  // caller. It must therefore be armed before the action that opens the window, and whatever aPlay
  // captures by reference must live until then. The closing itself is left to aPlay.
  auto* timer = new QTimer;
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, aPlay] {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<T*>(widget); window != nullptr && window->isVisible()) {
        // Stopped before aPlay, which may run events and would otherwise be entered again for the
        // same window. deleteLater, not delete, because this code runs inside the timer's own
        // signal.
        timer->stop();
        timer->deleteLater();
        aPlay(*window);
        return;
      }
  });
  timer->start();
}

TEST(AboutDialog, ItShowsTheProgramTheSystemAndTheMemoryTotal) {
  TAboutDialog dialog;
  dialog.SetCredits("First line of the credits\nSecond line");
  EXPECT_EQ(dialog.windowTitle().toStdString(), "About Glyphwarden");
  EXPECT_EQ(dialog.size(), QSize(556, 468));
  EXPECT_EQ(dialog.lblAppName->text().toStdString(), "Glyphwarden");
  EXPECT_EQ(dialog.lblVersion->text().toStdString(), "Version 12.0.0.0 (64-bit)");
  EXPECT_EQ(dialog.lblMemoryCaption->text().toStdString(), "Physical memory available to Windows:");
  const std::uint64_t total = MemTotal();
  // Rules out a failed read, whose zero would make the comparison below meaningless.
  ASSERT_GT(total, 0u);
  EXPECT_EQ(dialog.lblMemory->text().toStdString(), FormatByteSizeText(total));
  EXPECT_FALSE(dialog.lblWinVersion->text().isEmpty());
  EXPECT_NE(dialog.llblDomainName->text().toStdString().find("https://www.quorvane.com/"), std::string::npos);
  EXPECT_FALSE(dialog.sbCrash->isVisible());

  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  // The name in bold at 1.5 times the window's font, version and copyright
  // at 1.2 times; centred.
  EXPECT_EQ(dialog.lblAppName->font().pixelSize(), 18);
  EXPECT_TRUE(dialog.lblAppName->font().bold());
  // 18 pixels at 1.5 times mean a window font of 12; 1.2 times that is 14.4, which gives 14 whole
  // pixels.
  EXPECT_EQ(dialog.lblVersion->font().pixelSize(), 14);
  EXPECT_EQ(dialog.lblCopyright->font().pixelSize(), 14);
  for (QWidget* centred : std::initializer_list<QWidget*>{dialog.lblAppName, dialog.lblVersion, dialog.lblCopyright,
                                                          dialog.llblDomainName, dialog.btnClose})
    EXPECT_LE(std::abs(centred->geometry().center().x() - 556 / 2), 1) << centred->objectName().toStdString();

  // Credits: two lines as written, in two colours only (no smoothing).
  const QImage credits = dialog.imgCredits->pixmap().toImage();
  ASSERT_FALSE(credits.isNull());
  std::set<QRgb> colours;
  for (int y = 0; y < credits.height(); ++y)
    for (int x = 0; x < credits.width(); ++x)
      colours.insert(credits.pixel(x, y));
  // Text and background; smoothed edges would add blends of the two.
  EXPECT_EQ(colours.size(), 2u);
  // The bounds admit two lines but not three: with a line spacing of 11, a height from 20 to 32
  // passes.
  const int line = QFontMetrics(QFont("Arial", 7)).lineSpacing();
  EXPECT_GE(credits.height(), 2 * line - 2);
  EXPECT_LT(credits.height(), 3 * line);
  // The label is as high as its picture, so no line is cut off.
  EXPECT_EQ(dialog.imgCredits->height(), credits.height());
}

TEST(AboutDialog, OnlyTheTwoDigitsInARowShowTheCrashButtonWhichReportsItsError) {
  struct Case {
    const char* name;
    std::vector<Qt::Key> keys;
    bool shown;
  };
  // The 2 must directly follow a 4. What came before that 4 does no harm, and a repeated 4 still
  // counts as the first digit.
  const Case cases[] = {
      {"4 2", {Qt::Key_4, Qt::Key_2}, true},
      {"2 alone", {Qt::Key_2}, false},
      {"4, another key, 2", {Qt::Key_4, Qt::Key_X, Qt::Key_2}, false},
      {"2 4 2", {Qt::Key_2, Qt::Key_4, Qt::Key_2}, true},
      {"4 4 2", {Qt::Key_4, Qt::Key_4, Qt::Key_2}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new window for each case, so that no digit is carried over from the case before.
    TAboutDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    for (const Qt::Key key : c.keys)
      QTest::keyClick(dialog.btnClose, key);
    EXPECT_EQ(dialog.sbCrash->isVisible(), c.shown);
  }

  // The crash goes through the error reports and its box; the window stays.
  const std::uint32_t before = TExceptionHandler::ReportCount();
  TAboutDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  std::string boxText;
  // Armed before the click: boxText is read straight after mouseClick, so the box has to open and
  // be accepted within that call.
  WhenShown<QMessageBox>([&](QMessageBox& aBox) {
    boxText = aBox.text().toStdString();
    aBox.accept();
  });
  QTest::keyClick(dialog.btnClose, Qt::Key_4);
  QTest::keyClick(dialog.btnClose, Qt::Key_2);
  ASSERT_TRUE(dialog.sbCrash->isVisible());
  QTest::mouseClick(dialog.sbCrash, Qt::LeftButton);
  EXPECT_EQ(boxText, "We hope you enjoyed clicking this crash button");
  EXPECT_EQ(TExceptionHandler::ReportCount(), before + 1);
  std::string reports;
  // With ec a folder that cannot be opened gives an empty loop instead of an exception; the
  // searches below then fail.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(TExceptionHandler::ReportFolder(), ec)) {
    // UTF-16LE with its byte-order mark; the texts looked for are ASCII.
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Starts behind the two-byte mark and takes the low byte of each unit: FF FE 45 00 41 00 gives
    // "EA".
    for (std::size_t i = 2; i < bytes.size(); i += 2)
      reports += bytes[i];
  }
  EXPECT_NE(reports.find("EAboutDialogException"), std::string::npos);
  EXPECT_NE(reports.find("We hope you enjoyed clicking this crash button"), std::string::npos);
  EXPECT_TRUE(dialog.isVisible());
}

TEST(WebLinks, EveryLinkIdOpensItsPageAndTheQueryNamesTheProgram) {
  RecordingOpener opener;
  EXPECT_EQ(utils::WebLinkQuery(), "prod=gw&ver=12.0.0.0");
  const std::string mail = utils::WebLinkTarget(utils::wlSupportMail, true);
  // rfind from position 0 tests the prefix alone.
  EXPECT_EQ(mail.rfind("mailto:", 0), 0u);
  const std::string query = "?prod=gw&ver=12.0.0.0";
  EXPECT_EQ(mail.substr(mail.size() - query.size()), query);
  std::set<std::string> pages;
  // The ids that have a page; the gaps 3, 4 and 8 are tried further down.
  for (const int id : {0, 1, 2, 5, 6, 7, 9, 10, 11, 12}) {
    SCOPED_TRACE(id);
    const std::string page = utils::WebLinkTarget(id, false);
    EXPECT_TRUE(utils::IsOpenableLink(page)) << page;
    EXPECT_EQ(utils::WebLinkTarget(id, true), page + query);
    pages.insert(page);
    // Emptied for each id, so that Starts must hold exactly this one link.
    opener.Clear();
    EXPECT_TRUE(utils::OpenWebLink(nullptr, id, true));
    EXPECT_EQ(opener.Starts(), (Starts{{page + query}}));
  }
  // Ten ids and ten different pages: two ids sharing a page would make the set smaller.
  EXPECT_EQ(pages.size(), 10u);
  // An id without a page opens nothing.
  opener.Clear();
  // -1 and 13 lie just outside the range of ids, the others are gaps within it.
  for (const int id : {-1, 3, 4, 8, 13}) {
    EXPECT_EQ(utils::WebLinkTarget(id, true), "");
    EXPECT_FALSE(utils::OpenWebLink(nullptr, id, false));
  }
  EXPECT_TRUE(opener.Starts().empty());
  // Control characters never pass, wherever they stand.
  EXPECT_FALSE(utils::IsOpenableLink("https://example.org/\nfile:///etc/passwd"));
  // The length is given because a plain literal would end at the zero character and leave a good
  // link. 21 characters are the 20 of the address and the zero itself.
  EXPECT_FALSE(utils::IsOpenableLink(std::string("https://example.org/\0x", 21)));
  EXPECT_FALSE(utils::IsOpenableLink(" https://example.org/"));

  // The about window's address opens the home page.
  TAboutDialog dialog;
  opener.Clear();
  // Emits the label's signal directly, without a mouse click, so the test covers the connection
  // from the label to the opener.
  emit dialog.llblDomainName->linkActivated(QString::fromStdString(utils::WebLinkTarget(utils::wlHome, false)));
  EXPECT_EQ(opener.Starts(), (Starts{{"https://www.quorvane.com/"}}));
}

// Runs the shared module's actions on settings held in memory. Message boxes are recorded as text
// and icon instead of shown, so a test can trigger an action and then look at fBoxes and fIcons,
// whose entries belong together by index.
class HelpMenuTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Loaded first, since the shared module is built on these settings.
    fSettings.Load(&fFeature);
    fShared = std::make_unique<datamodule::TSharedModule>(&fSettings);
    fShared->OnMessageBox = [this](const std::string& aText, desktop::TMessageIcon aIcon) {
      fBoxes.push_back(aText);
      fIcons.push_back(aIcon);
      return true;
    };
  }
  void TearDown() override {
    // The reverse of SetUp: the module goes before the settings it was given a pointer to.
    fShared.reset();
    fSettings.Unload();
  }

  testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
  std::unique_ptr<datamodule::TSharedModule> fShared;
  std::vector<std::string> fBoxes;
  std::vector<desktop::TMessageIcon> fIcons;
};

TEST_F(HelpMenuTest, TheHelpActionsOpenTheirPagesTheAboutWindowAndSayWhenTheHelpIsMissing) {
  RecordingOpener opener;
  fShared->Action("acWebSite")->trigger();
  fShared->Action("acOnlineSupport")->trigger();
  EXPECT_EQ(opener.Starts(), (Starts{{utils::WebLinkTarget(utils::wlHome, false)},
                                     {utils::WebLinkTarget(utils::wlForum, false)}}));

  // No help beside the program: the box names the file.
  opener.Clear();
  // The message depends on the file being absent, so a help file beside the program stops the test
  // here.
  ASSERT_FALSE(fs::exists(datamodule::TSharedModule::HelpFileName()));
  fShared->Action("acHelp")->trigger();
  // Asserted, because the next checks read the first entry.
  ASSERT_EQ(fBoxes.size(), 1u);
  EXPECT_EQ(fBoxes[0], QApplication::applicationName().toStdString() + " could not open the help file " +
                           datamodule::TSharedModule::HelpFileName() + ".");
  EXPECT_EQ(fIcons[0], desktop::TMessageIcon::Information);
  fShared->Action("acUserManual")->trigger();
  // Covers both actions above: neither acHelp nor acUserManual reached the opener.
  EXPECT_TRUE(opener.Starts().empty());

  std::string caption, credits;
  // The window is closed from inside the trigger call below; the texts are copied out first
  // because the dialog may be gone once that call returns.
  WhenShown<TAboutDialog>([&](TAboutDialog& aDialog) {
    caption = aDialog.windowTitle().toStdString();
    credits = aDialog.Credits();
    EXPECT_TRUE(aDialog.isModal());
    aDialog.reject();
  });
  fShared->Action("acAbout")->trigger();
  EXPECT_EQ(caption, "About Glyphwarden");
  EXPECT_EQ(credits, datamodule::TSharedModule::AboutCredits());
}

} // namespace
} // namespace about_test
} // namespace
} // namespace qv::forms
