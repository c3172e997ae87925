// The main window over the real settings module (its feature kept in
// memory): its caption and class on the session's bus, arguments from
// another instance, the factory layout written and shown at the first show,
// the designed layout after Ctrl at the start, the layout "default" kept
// from one window to the next (a floating panel in its place, a corrupted
// one ignored, one off every screen brought back), the layout keys, and the
// quick search's views as the font list would get them.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/dialogs/warning.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "desktop/panels/sample.h"
#include "desktop/panels/views.h"
#include "desktop/panels/zoom.h"
#include "desktop/shell/forms/main.h"
#include "desktop/shell/frames/notificationbar.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/shell/glyphwarden/version.h"
#include "testing/temp_root.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QUrl>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace qv::forms {
namespace {
namespace mainform_test {

// Builds main windows over settings kept in memory. The settings and the shared module last for
// one test, so a test can destroy a window and open another that finds what the first one stored.
class MainFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    fSettings.Load(&fFeature);
    fShared = std::make_unique<datamodule::TSharedModule>(&fSettings);
    // Fixes the theme answer, so that the result does not depend on how the machine is set up.
    fShared->AppsUseLightTheme = [] { return std::optional<bool>(true); };
    // A static hook, replaced here so that a Ctrl key held during the run cannot bring up the
    // reset question.
    TMainFormGlyphwarden::CtrlHeldAtStart = [] { return false; };
  }
  // The hook is static and outlives the fixture, so a test that made it answer true must not pass
  // that on. The shared module points to the settings and is released before they are unloaded.
  void TearDown() override {
    TMainFormGlyphwarden::CtrlHeldAtStart = [] { return false; };
    fShared.reset();
    fSettings.Unload();
  }
  // Lends plain pointers, so a window built from it has to be gone before TearDown. Notifications
  // and SafeMode keep their defaults unless a test sets them.
  TMainFormContext Context() {
    TMainFormContext context;
    context.Settings = &fSettings;
    context.Shared = fShared.get();
    return context;
  }
  // Returns only after the window is exposed and pending events have run, so the work of the first
  // show is done. It uses EXPECT because a fatal assertion cannot be used in a function that
  // returns a value. The caller owns the window.
  std::unique_ptr<TMainFormGlyphwarden> Show(const std::vector<std::string>& aArgs = {}) {
    auto form = std::make_unique<TMainFormGlyphwarden>(aArgs, Context());
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::processEvents();
    return form;
  }
  // A set of object names, so neither the order of the panels nor their translated captions affect
  // a comparison.
  static std::set<std::string> Visible(const TMainFormGlyphwarden& aForm) {
    std::set<std::string> names;
    for (QDockWidget* panel : aForm.Panels())
      if (panel->isVisible())
        names.insert(panel->objectName().toStdString());
    return names;
  }

  testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
  std::unique_ptr<datamodule::TSharedModule> fShared;
};

TEST_F(MainFormTest, ArgumentsOfAnotherInstanceBringItBackAndOthersDoNot) {
  // Built but not shown: its caption and its handle on the bus must already work in that state.
  TMainFormGlyphwarden form({}, Context());
  EXPECT_EQ(form.windowTitle().toStdString(), "Glyphwarden 12.0.0.0");
  form.UpdateCaption("DejaVu Sans Bold");
  EXPECT_EQ(form.windowTitle().toStdString(), "Glyphwarden 12.0.0.0 - DejaVu Sans Bold");
  EXPECT_EQ(platform::FindWindow(glyphwarden::kUniqueId), form.WindowHandle()->Handle());

  // From the shell or inside the program: nothing happens.
  module::TCommandLineArgsProcessor::ProcessManually(module::casShell, " a");
  QApplication::processEvents();
  // The events were processed first, so a show that had merely been queued would be noticed here.
  EXPECT_FALSE(form.isVisible());

  // From another instance, on the bus window's thread: shown again.
  std::thread([] { module::TCommandLineArgsProcessor::ProcessManually(module::casOtherInstance, " a b"); }).join();
  // The thread was joined before any event was processed here, so the call must not wait for this
  // thread. The window can only appear while the loop below runs events, and it gets up to ten
  // seconds.
  QElapsedTimer timer;
  timer.start();
  while (!form.isVisible() && timer.elapsed() < 10000)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  EXPECT_TRUE(form.isVisible());
  // The same route also restores a minimised window, here from this thread and with no arguments
  // at all.
  form.showMinimized();
  module::TCommandLineArgsProcessor::ProcessManually(module::casOtherInstance, "");
  QApplication::processEvents();
  EXPECT_FALSE(form.isMinimized());
}

TEST_F(MainFormTest, GoneItTakesNoMoreArguments) {
  { TMainFormGlyphwarden form({}, Context()); }
  // Nothing is called once the window is gone.
  module::TCommandLineArgsProcessor::ProcessManually(module::casOtherInstance, " a");
  // Runs whatever the call may have queued, so that a call to the destroyed window would happen
  // inside this test. Afterwards the window's name must be gone from the bus as well.
  QApplication::processEvents();
  EXPECT_EQ(platform::FindWindow(glyphwarden::kUniqueId), 0u);
}

TEST_F(MainFormTest, TheFirstShowWritesAndShowsTheFactoryLayout) {
  auto form = Show();
  EXPECT_EQ(Visible(*form), (std::set<std::string>{"dpViews", "dpGroups", "dpFontViews", "dpCharacters", "dpSample"}));
  EXPECT_EQ(form->dockWidgetArea(form->dpViews), Qt::LeftDockWidgetArea);
  EXPECT_EQ(form->dockWidgetArea(form->dpGroups), Qt::LeftDockWidgetArea);
  EXPECT_EQ(form->dockWidgetArea(form->dpCharacters), Qt::RightDockWidgetArea);
  EXPECT_EQ(form->dockWidgetArea(form->dpSample), Qt::BottomDockWidgetArea);
  // The font list is the central widget and not a docked panel, so it has no dock area to check.
  EXPECT_EQ(form->centralWidget(), form->dpFontViews);
  // Left, middle, right; the sample below them.
  const QRect views = form->dpViews->geometry();
  const QRect list = form->dpFontViews->geometry();
  const QRect chars = form->dpCharacters->geometry();
  const QRect sample = form->dpSample->geometry();
  // Only the relative positions are compared, because exact sizes depend on the style and the
  // fonts.
  EXPECT_LT(views.right(), list.left());
  EXPECT_LT(list.right(), chars.left());
  EXPECT_GT(sample.top(), list.bottom());
  // The default of 0 cannot pass for the stored version, so an 8 proves that the first show wrote
  // the layout.
  EXPECT_EQ(fSettings.ReadInteger("layout.factory", "layout.version", 0), 8);
  EXPECT_FALSE(fSettings.ReadString("layout.factory", "dockpositions", "").empty());
  // The panels keep their fixed names and their captions.
  EXPECT_EQ(form->dpTagsSearch->objectName().toStdString(), "dpTagsSearch");
  EXPECT_EQ(form->dpFontTags->windowTitle().toStdString(), "Tags");
  EXPECT_EQ(form->dpIntegrity->windowTitle().toStdString(), "Integrity");
  // The toggle actions mirror their panels: Views belongs to the factory layout and Zoom does not.
  EXPECT_TRUE(fShared->Action("acViewViewsToggle")->isChecked());
  EXPECT_FALSE(fShared->Action("acViewZoomToggle")->isChecked());

  // The toggles show and close their panels.
  fShared->Action("acViewZoomToggle")->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(form->dpZoom->isVisible());
  // The zoom panel fills its dock; Reset Font Sizes brings its factor back.
  ASSERT_NE(form->ZoomFrame(), nullptr);
  EXPECT_EQ(form->dpZoom->widget(), form->ZoomFrame());
  form->ZoomFrame()->SetZoomSizeFromBox(100);
  // Makes sure the factor has really left 0.5, or the reset below would prove nothing.
  EXPECT_NE(form->ZoomFrame()->ZoomNewFactor(), 0.5);
  // So does the sample panel, to its size 14.
  ASSERT_NE(form->SampleFrame(), nullptr);
  EXPECT_EQ(form->dpSample->widget(), form->SampleFrame());
  form->SampleFrame()->SetSampleTextSize(40);
  // One action resets both panels, the zoom factor to 0.5 and the sample text from 40 to 14.
  fShared->Action("acResetFontSizes")->trigger();
  EXPECT_EQ(form->ZoomFrame()->ZoomNewFactor(), 0.5);
  EXPECT_EQ(form->SampleFrame()->SampleTextSize(), 14);
  fShared->Action("acViewViewsToggle")->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(form->dpViews->isVisible());
  // Restore Factory Layout brings back the five.
  fShared->Action("acFactoryLayout")->trigger();
  QApplication::processEvents();
  // At this point Zoom was open and Views closed, so restoring has to close one panel as well as
  // reopen the other.
  EXPECT_EQ(Visible(*form), (std::set<std::string>{"dpViews", "dpGroups", "dpFontViews", "dpCharacters", "dpSample"}));
}

TEST_F(MainFormTest, CtrlHeldAtTheStartAndYesShowsAllElevenPanels) {
  // Yes comes first on purpose: the second pass runs over the same settings and must still start
  // with the five factory panels, although the first one showed all eleven.
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "yes" : "no");
    TMainFormGlyphwarden::CtrlHeldAtStart = [] { return true; };
    int asked = 0;
    // Armed before Show because the question blocks inside it; the timer then fires in the
    // dialog's own event loop and clicks the answer. If no dialog is visible, asked stays 0.
    QTimer::singleShot(0, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<dialogs::TWarningDialog*>(widget); dialog != nullptr && dialog->isVisible()) {
          ++asked;
          EXPECT_NE(dialog->lblMessage->text().toStdString().find("Do you want to reset these settings?"),
                    std::string::npos);
          QTest::mouseClick(yes ? dialog->btnYes : dialog->btnNo, Qt::LeftButton);
        }
    });
    auto form = Show();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Visible(*form).size(), yes ? 11u : 5u);
  }
}

// Each block opens a window, closes it and destroys it before the next one starts. close() stores
// the layout "default", which the next window reads.
TEST_F(MainFormTest, TheDefaultLayoutComesBackWithAFloatingPanelInItsPlace) {
  QRect floated;
  {
    auto form = Show();
    fShared->Action("acViewZoomToggle")->trigger();
    form->dpViews->setFloating(true);
    const QRect work = form->screen()->availableGeometry();
    // Placed relative to the screen's work area so that the panel is fully reachable and the next
    // start has no reason to move it.
    form->dpViews->setGeometry(work.left() + 100, work.top() + 120, 220, 300);
    QApplication::processEvents();
    // Read back after the events have run, because the window system may adjust the requested
    // geometry. This is what has to be restored.
    floated = form->dpViews->geometry();
    form->close();
  }
  EXPECT_FALSE(fSettings.ReadString("layout.default", "dockpositions", "").empty());
  {
    auto form = Show();
    // Six panels, since Zoom was opened on top of the factory five before closing.
    EXPECT_EQ(Visible(*form), (std::set<std::string>{"dpViews", "dpGroups", "dpFontViews", "dpCharacters", "dpSample",
                                                     "dpZoom"}));
    EXPECT_TRUE(form->dpViews->isFloating());
    EXPECT_EQ(form->dpViews->geometry(), floated);
    // Off every screen: brought back on the next start.
    form->dpViews->move(-20000, -20000);
    form->close();
  }
  {
    auto form = Show();
    EXPECT_TRUE(form->dpViews->isFloating());
    const QRect work = form->dpViews->screen()->availableGeometry();
    // Only the centre has to be on the screen; where exactly the panel lands is left open.
    EXPECT_TRUE(work.contains(form->dpViews->geometry().center())) << form->dpViews->geometry().x();
    form->close();
  }
  // A corrupted "default" starts in the factory layout.
  fSettings.WriteString("layout.default", "dockpositions", "not a layout!");
  auto form = Show();
  EXPECT_EQ(Visible(*form), (std::set<std::string>{"dpViews", "dpGroups", "dpFontViews", "dpCharacters", "dpSample"}));
  // Nothing of the earlier arrangement is left: Zoom is closed and Views, floating until now, is
  // docked again.
  EXPECT_FALSE(form->dpViews->isFloating());
}

TEST_F(MainFormTest, ALayoutSavedUnderANameLoadsByItsKey) {
  auto form = Show();
  // The empty id lets the manager make one and bind it to the first free shortcut, which is the
  // one behind acLoadLayout1.
  form->LayoutManager().SaveLayout("", "a-b");
  // Saving directly through the manager goes past the actions, so they are refreshed here before
  // their text and visibility are checked.
  fShared->RefreshControlActions();
  QAction* first = fShared->Action("acLoadLayout1");
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->text().toStdString(), "a-b");
  // An action whose slot holds no layout stays hidden.
  EXPECT_FALSE(fShared->Action("acLoadLayout2")->isVisible());
  // Change the arrangement, then Ctrl+1 brings the saved one back.
  fShared->Action("acViewZoomToggle")->trigger();
  QApplication::processEvents();
  EXPECT_TRUE(form->dpZoom->isVisible());
  // Qt delivers window shortcuts only in the active window, so it is activated before the key is
  // sent.
  form->activateWindow();
  QTest::keyClick(form.get(), Qt::Key_1, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_FALSE(form->dpZoom->isVisible());
  // The toolbar toggle.
  fShared->Action("acMainToolbarToggle")->trigger();
  EXPECT_FALSE(form->GetMainToolbarVisible());
  fShared->Action("acMainToolbarToggle")->trigger();
  EXPECT_TRUE(form->GetMainToolbarVisible());
}

TEST_F(MainFormTest, MinimisedItGoesToTheTrayOnlyWhenTheUserWantsItAndOpenBringsItBack) {
  // The pass without the tray comes first: it must leave "firsttray" untouched, and the second
  // pass then clears it. Both use the same settings, so the order matters.
  for (const bool toTray : {false, true}) {
    SCOPED_TRACE(toTray ? "to the tray" : "minimised");
    // Written before the window is built, so it is in force from the start.
    fSettings.WriteBool("appearance", "minimizetotray", toTray);
    auto form = Show();
    form->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(form->isHidden() == toTray, 5000);
    // When the window is not meant to hide, the wait above ends at once. These events give a
    // mistaken hide the chance to happen before the check.
    QApplication::processEvents();
    EXPECT_EQ(form->isHidden(), toTray);
    // The balloon is shown once.
    EXPECT_EQ(fSettings.ReadBool("appearance", "firsttray", true), !toTray);
    // The same action restores a hidden window and one that is merely minimised.
    fShared->Action("acRestoreFromTray")->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isMinimized());
  }
}

TEST_F(MainFormTest, InSafeModeTheWarningShowsAtOnceUnderTheToolbarsAndItsButtonRunsTheUtility) {
  // Declared before the form, which gets a pointer to it, so that it is destroyed after the form.
  desktop::TGlyphwardenNotificationManager notifications;
  std::vector<std::string> boxes;
  // Records the text in place of a modal box, which would stop the test.
  fShared->OnMessageBox = [&](const std::string& aText, desktop::TMessageIcon) {
    boxes.push_back(aText);
    return true;
  };
  TMainFormContext context = Context();
  context.Notifications = &notifications;
  context.SafeMode = true;
  TMainFormGlyphwarden form({}, context);
  form.resize(1300, 700);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  QApplication::processEvents();
  frames::TAppNotificationBar* bar = form.NotificationBar();
  ASSERT_NE(bar->Active(), nullptr);
  EXPECT_EQ(bar->Active()->Style, desktop::nsWarning);
  EXPECT_EQ(bar->Active()->DefaultText, "Disable Safe Mode");
  EXPECT_TRUE(bar->isVisible());
  // Centred, 180 narrower than a form narrower than 1380.
  ASSERT_LT(form.width(), 1380);
  // At a width of 1300 the bar is 1120 wide, and half of the remaining 180 puts it at x 90.
  EXPECT_EQ(bar->width(), form.width() - 180);
  EXPECT_EQ(bar->x(), 90);
  // QRect::bottom() is the last row inside the rectangle, so the row below it is one further.
  EXPECT_EQ(bar->y(), form.tbMain->geometry().bottom() + 1);
  // The first-run tip waits a minute; the reminders start counting today.
  EXPECT_EQ(notifications.AppNotifications().Count(), 2u);
  EXPECT_GT(fSettings.ReadFloat("general", "remindbackup", 0), 40000.0);
  // Without the toolbar the bar sits under the menu bar.
  fShared->Action("acMainToolbarToggle")->trigger();
  EXPECT_EQ(bar->y(), form.menuBar()->geometry().bottom() + 1);
  QTest::mouseClick(bar->btnDefault, Qt::LeftButton);
  QApplication::processEvents();
  // The button tries to start the utility, which is not found here, and the failure arrives as a
  // message. The notification is used up all the same: the count falls from 2 to 1, and with only
  // the waiting tip left the bar has nothing active.
  EXPECT_EQ(boxes, std::vector<std::string>{"File not found."});
  EXPECT_EQ(notifications.AppNotifications().Count(), 1u);
  EXPECT_EQ(bar->Active(), nullptr);
}

TEST_F(MainFormTest, APathDroppedOnTheToolbarOffersItsFolder) {
  auto form = Show();
  std::vector<std::string> offered;
  fShared->OnAddFontFolder = [&](const std::string& aFolder) { offered.push_back(aFolder); };
  const std::filesystem::path folder = qv::testing::ScratchDir("dropped");
  std::ofstream(folder / "a.ttf") << "font";
  // A dropped file offers the folder it lies in and a dropped folder offers itself, so both give
  // the same path.
  for (const std::filesystem::path& path : {folder / "a.ttf", folder}) {
    // The events keep only a pointer to this data. It outlives them because sendEvent handles each
    // one before returning.
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->tbMain, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form->tbMain, &drop);
  }
  EXPECT_EQ(offered, (std::vector<std::string>{folder.string(), folder.string()}));
}

TEST_F(MainFormTest, QuickSearchSendsOneViewWhenTheTypingPausesAndOnePerSlowKey) {
  auto form = Show();
  std::vector<TQuickSearchView> views;
  form->OnCompileView = [&](const TQuickSearchView& aView) { views.push_back(aView); };
  form->activateWindow();
  form->beSearch->setFocus();
  QApplication::processEvents();
  ASSERT_TRUE(form->beSearch->hasFocus());
  // A key per 200 ms, then idle.
  for (const char c : std::string("DejaVu S")) {
    QTest::keyClicks(form->beSearch, QString(QChar(c)));
    QTest::qWait(200);
  }
  QTest::qWait(1500);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].Source, "[fields]\r\nfontnameop=like\r\nfontname=DejaVu S");
  EXPECT_EQ(views[0].DisplayName, "Quick Search");
  EXPECT_EQ(views[0].Title, "By Font Name");
  EXPECT_FALSE(views[0].RefreshViewsPanel);
  // A key per 1.5 s: one view per key.
  views.clear();
  // The keys are added to the text already in the field, so "DejaVu S" becomes "DejaVu Sa" and
  // then "DejaVu San".
  for (const char c : std::string("an")) {
    QTest::keyClicks(form->beSearch, QString(QChar(c)));
    QTest::qWait(1500);
  }
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].Source, "[fields]\r\nfontnameop=like\r\nfontname=DejaVu Sa");
  EXPECT_EQ(views[1].Source, "[fields]\r\nfontnameop=like\r\nfontname=DejaVu San");
  // Family resends at once and is stored; the text goes in as typed.
  views.clear();
  form->SetSearchCategory("family");
  // Checked with no wait in between: changing the category does not go through the typing pause.
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].Source, "[fields]\r\nfamilyop=like\r\nfamily=DejaVu San");
  EXPECT_EQ(views[0].Title, "By Family Name");
  EXPECT_EQ(fSettings.ReadString("quicksearch", "category", ""), "family");
  // The outer spaces are dropped from the view's source, while the apostrophe and the quotes stay
  // unescaped.
  form->beSearch->setText("  it's \"x\"  ");
  form->Search();
  EXPECT_EQ(views.back().Source, "[fields]\r\nfamilyop=like\r\nfamily=it's \"x\"");
  // The same text again sends nothing.
  form->Search();
  // One view came from the category and one from the first Search. No event loop ran after
  // setText, so a pending typing pause cannot have added another.
  EXPECT_EQ(views.size(), 2u);
}

TEST_F(MainFormTest, TheFontListFillsItsDockAndSavedLayoutsCarryItsColumns) {
  auto form = Show();
  ASSERT_NE(form->FontViewFrame(), nullptr);
  EXPECT_EQ(form->dpFontViews->widget(), form->FontViewFrame());
  // The very tree of the panel, so the columns saved with a layout are those on the screen.
  EXPECT_EQ(form->FontListColumns(), &form->FontViewFrame()->Treeview());
  EXPECT_EQ(form->dpViews->widget(), form->ViewsPanel());
  // Nothing asked for yet.
  EXPECT_EQ(form->dpFontViews->windowTitle().toStdString(), "(No view selected)");

  form->LayoutManager().SaveLayout("mine", "Mine");
  // One letter per column, 29 in all, with Y for a visible one.
  EXPECT_EQ(fSettings.ReadString("layout.mine", "fontlist.columns.visible", ""), "YYNYYYNNNNNNYYNNNNNYYYYYYNNNN");
  const std::string widths = fSettings.ReadString("layout.mine", "fontlist.columns.width", "");
  // As many commas as columns, because the last width is followed by one too.
  EXPECT_EQ(std::count(widths.begin(), widths.end(), ','), 29) << widths;
  EXPECT_EQ(widths.back(), ',');

  // View > Sort by: an item per column, the sort column ticked; choosing
  // one sorts by it and stores it.
  auto* sortBy = form->findChild<QMenu*>("miSortBy");
  ASSERT_NE(sortBy, nullptr);
  // The menu is filled when it is about to show. Emitting the signal does that without opening a
  // popup, and the actions are read only afterwards.
  emit sortBy->aboutToShow();
  const QList<QAction*> items = sortBy->actions();
  ASSERT_EQ(items.size(), 29);
  EXPECT_EQ(items[1]->text().toStdString(), "Preview");
  // An item's position in the menu equals its column's index, so exactly the item of the sort
  // column may be ticked.
  for (int i = 0; i < items.size(); ++i)
    EXPECT_EQ(items[i]->isChecked(), i == form->FontViewFrame()->Treeview().SortColumn()) << i;
  items[2]->trigger();
  EXPECT_EQ(form->FontViewFrame()->Treeview().SortColumn(), 2);
  // The default of -1 is no column, so a 2 can only come from the stored choice.
  EXPECT_EQ(fSettings.ReadInteger("fontlist", "columns.sortindex", -1), 2);
}

} // namespace mainform_test
} // namespace
} // namespace qv::forms
