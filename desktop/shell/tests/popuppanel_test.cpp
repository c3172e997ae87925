// The progress popup in a window with a status bar, fed with status reports
// as the cycle manager client hands them over and driven by a clock of the
// test's own: an operation's progress, the indexing cycle's with and
// without the time left, the slide in to the bottom right corner above the
// status bar and the slide out five seconds after the last progress, "X",
// and the owner it needs.
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/main.h"
#include "desktop/shell/glyphwarden/popuppanel.h"
#include "desktop/shell/win7/taskbarprogress.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "foundation/rtl/inifiles.h"

#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace qv::glyphwarden {
namespace {
namespace popuppanel_test {

using Values = std::map<std::string, std::string>;

// A report: "section/name" = value.
TMemIniFile Report(const Values& aValues) {
  TMemIniFile ini;
  for (const auto& [key, value] : aValues)
    ini.WriteString(key.substr(0, key.find('/')), key.substr(key.find('/') + 1), value);
  return ini;
}

Values Operation(int aId, bool aActive, int aQueued, int aSucceeded, int aFailed, const std::string& aLast,
                 int aOperation = 0) {
  return {{"fontoperator/operationid", std::to_string(aId)},
          {"fontoperator/active", aActive ? "1" : "0"},
          {"fontoperator/operation", std::to_string(aOperation)},
          {"fontoperator/numqueued", std::to_string(aQueued)},
          {"fontoperator/numsucceeded", std::to_string(aSucceeded)},
          {"fontoperator/numfailed", std::to_string(aFailed)},
          {"fontoperator/lastfont", aLast},
          {"fontoperator/lasticon", "3"},
          {"cycle/cycleid", "1"},
          {"cycle/cycleactive", "0"}};
}

class PopupPanelTest : public ::testing::Test {
protected:
  PopupPanelTest() {
    fForm.resize(1000, 600);
    fForm.setCentralWidget(new QWidget(&fForm));
    fForm.statusBar()->addWidget(new QLabel("status", fForm.statusBar()));
    fForm.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&fForm));
    TPopupPanelContext context;
    context.TaskbarProgress = &fTaskbar;
    context.TickCount = [this] { return fNow; };
    fPanel = new TPopupPanel(&fForm, std::move(context));
  }

  void Send(const Values& aValues) { fPanel->CycleInfo(nullptr, Report(aValues)); }
  // Runs the slide to its end; the number of ticks it took.
  int FinishSlide() {
    int ticks = 0;
    while (fPanel->tmrAnimate->isActive() && ticks < 1000) {
      fPanel->AnimateTick();
      ++ticks;
    }
    return ticks;
  }
  QRect ShownRect() const {
    return {fForm.width() - 340, fForm.height() - fForm.statusBar()->height() - 160, 340, 160};
  }

  QMainWindow fForm;
  win7::TTaskbarProgress fTaskbar;
  std::uint64_t fNow = 1000000;
  TPopupPanel* fPanel = nullptr;
};

TEST(PopupPanelOwner, OnlyAWindowMayOwnThePanel) {
  QWidget window;
  auto* child = new QWidget(&window);
  try {
    TPopupPanel panel(child);
    FAIL() << "a child widget was taken";
  } catch (const EPopupPanelException& e) {
    EXPECT_EQ(e.Message(), "A TPopupPanel can only have a TForm as owner/parent");
  }
  EXPECT_THROW(TPopupPanel(nullptr), EPopupPanelException);
  TPopupPanel panel(&window);
  EXPECT_EQ(panel.parentWidget(), &window);
}

TEST_F(PopupPanelTest, AnInstallShowsItsProgressInTheCornerAndSlidesOutFiveSecondsAfterTheLast) {
  EXPECT_FALSE(fPanel->isVisible());
  // The first report only names the operation that ran last.
  Send(Operation(6, false, 2, 2, 0, "Old"));
  EXPECT_FALSE(fPanel->tmrAnimate->isActive());
  EXPECT_EQ(fPanel->AnimateKind(), adNone);

  Send(Operation(7, true, 10, 4, 3, "DejaVu Sans Bold"));
  EXPECT_EQ(fPanel->AnimateKind(), adSlideIn);
  EXPECT_EQ(fPanel->Subject(), "Processing font operation...");
  EXPECT_EQ(fPanel->Message(), "Installing font 7 of 10\n3 failed\nLast: DejaVu Sans Bold");
  EXPECT_EQ(fPanel->pbProgress->value(), 7);
  EXPECT_EQ(fPanel->pbProgress->maximum(), 10);
  EXPECT_FALSE(fPanel->pbProgress->isHidden());
  EXPECT_FALSE(fPanel->imgStatus->isHidden());
  EXPECT_EQ(fTaskbar.State(), win7::pbsNormal);
  EXPECT_EQ(fTaskbar.Position(), 7);
  EXPECT_EQ(fTaskbar.MaxPos(), 10);

  // First tick: just below the window's area; then up in twentieths.
  fPanel->AnimateTick();
  EXPECT_TRUE(fPanel->isVisible());
  EXPECT_EQ(fPanel->geometry(), QRect(fForm.width() - 340, fForm.height(), 340, 160));
  fPanel->AnimateTick();
  EXPECT_EQ(fPanel->y(), fForm.height() - 8);
  EXPECT_GT(FinishSlide(), 10);
  EXPECT_EQ(fPanel->geometry(), ShownRect());
  EXPECT_TRUE(fPanel->isVisible());

  // The operation ends: its last state is shown once more.
  fNow += 1000;
  Send(Operation(7, false, 10, 7, 3, "DejaVu Serif"));
  EXPECT_EQ(fPanel->Message(), "Installing font 10 of 10\n3 failed\nLast: DejaVu Serif");
  const std::uint64_t last = fNow;
  // Idle reports: the panel stays up to five seconds after the last progress.
  fNow = last + 4999;
  Send(Operation(7, false, 10, 7, 3, "DejaVu Serif"));
  EXPECT_EQ(fPanel->AnimateKind(), adSlideIn);
  EXPECT_EQ(fTaskbar.State(), win7::pbsNoProgress);
  EXPECT_TRUE(fPanel->isVisible());
  fNow = last + 5001;
  Send(Operation(7, false, 10, 7, 3, "DejaVu Serif"));
  EXPECT_EQ(fPanel->AnimateKind(), adSlideOut);
  fPanel->AnimateTick();
  EXPECT_EQ(fPanel->geometry(), ShownRect());
  fPanel->AnimateTick();
  EXPECT_EQ(fPanel->y(), ShownRect().y() + 8);
  FinishSlide();
  EXPECT_FALSE(fPanel->isVisible());
  // Asked again with the slide over: it stays in its end state.
  fNow += 1000;
  Send(Operation(7, false, 10, 7, 3, "DejaVu Serif"));
  EXPECT_FALSE(fPanel->tmrAnimate->isActive());
  EXPECT_FALSE(fPanel->isVisible());
}

// A service that has run no operation yet names none (0): its first
// operation, ended before the next report, is still shown.
TEST_F(PopupPanelTest, TheServicesFirstOperationIsShown) {
  Send(Operation(0, false, 0, 0, 0, ""));
  EXPECT_NE(fPanel->AnimateKind(), adSlideIn);
  Send(Operation(1, false, 2, 2, 0, "Karla"));
  EXPECT_EQ(fPanel->AnimateKind(), adSlideIn);
  EXPECT_EQ(fPanel->Message(), "Installing font 2 of 2\n\nLast: Karla");
}

TEST_F(PopupPanelTest, ASlideEndsWithinFiveSecondsAndTheCornerFollowsTheWindow) {
  Send(Operation(1, false, 0, 0, 0, ""));
  Send(Operation(2, true, 3, 0, 0, "A", 4));
  EXPECT_EQ(fPanel->Message(), "Uninstalling font 0 of 3\n\nLast: A");
  fPanel->AnimateTick();
  fPanel->AnimateTick();
  fNow += TPopupPanel::kSlideLimitMs;
  fPanel->AnimateTick();
  EXPECT_FALSE(fPanel->tmrAnimate->isActive());
  EXPECT_EQ(fPanel->geometry(), ShownRect());
  fForm.resize(900, 500);
  QApplication::processEvents();
  EXPECT_EQ(fPanel->geometry(), ShownRect());
}

TEST_F(PopupPanelTest, OperationKindsAndRegistryFixes) {
  struct Case {
    int operation;
    const char* subject;  // nullptr: nothing shown
    const char* message;
  };
  const Case cases[] = {
      {1, "Processing font operation...", "Installing font 5 of 9\n1 failed\nLast: F"},
      {2, "Processing font operation...", "Loading font 5 of 9\n1 failed\nLast: F"},
      {3, "Processing font operation...", "Loading font 5 of 9\n1 failed\nLast: F"},
      {5, "Processing font operation...", "Ignoring font 5 of 9\n1 failed\nLast: F"},
      {6, "Processing font operation...", "Deleting font 5 of 9\n1 failed\nLast: F"},
      {8, "Processing font operation...", "Deleting font 5 of 9\n1 failed\nLast: F"},
      {11, "Fixing registry issues...", "Fixing issue 5 of 9\n1 failed\nLast: F"},
      {9, nullptr, nullptr},
      {13, nullptr, nullptr},
  };
  int id = 10;
  Send(Operation(id, false, 0, 0, 0, ""));
  for (const Case& c : cases) {
    fPanel->lblSubject->clear();
    fPanel->lblMessage->clear();
    Send(Operation(++id, true, 9, 4, 1, "F", c.operation));
    EXPECT_EQ(fPanel->Subject(), c.subject ? c.subject : "") << c.operation;
    EXPECT_EQ(fPanel->Message(), c.message ? c.message : "") << c.operation;
  }
}

TEST_F(PopupPanelTest, TheCycleShowsTheTimeLeftOnlyWhenItMeansSomething) {
  Values cycle = Operation(3, false, 0, 0, 0, "");
  Send(cycle);
  cycle["cycle/cycleid"] = "4";
  cycle["cycle/cycleactive"] = "1";
  cycle["cycle/cycletotal"] = "100";
  cycle["cycle/cycledone"] = "40";
  cycle["preindexer/known"] = "20";
  cycle["indexer/dupes"] = "2";
  cycle["indexer/newres"] = "15";
  cycle["indexer/newfonts"] = "17";
  cycle["indexer/errors"] = "3";
  cycle["indexer/lastfont"] = "Karla";
  struct Case {
    const char* estimate;
    const char* locatorActive;  // nullptr: not in the report (counts as active)
    const char* timeLeft;
  };
  const Case cases[] = {
      {"5", "1", ""},
      {"5", nullptr, ""},
      {"5", "0", "About 5 seconds remaining"},
      {"10", "1", "About 10 seconds remaining"},
      {"125", "1", "About 2 minutes and 5 seconds remaining"},
      {"0", "0", ""},
      {"-1", "0", ""},
  };
  for (const Case& c : cases) {
    cycle["cycle/cycleestimate"] = c.estimate;
    if (c.locatorActive)
      cycle["locator/active"] = c.locatorActive;
    else
      cycle.erase("locator/active");
    Send(cycle);
    EXPECT_EQ(fPanel->Subject(), "Processed 40 out of 100 resources");
    EXPECT_EQ(fPanel->Message(), std::string("15 new resources (17 fonts)\n22 known resources\n3 invalid "
                                             "resources\nLast font: Karla\n") +
                                     c.timeLeft)
        << c.estimate;
  }
  EXPECT_EQ(fPanel->pbProgress->value(), 40);
  EXPECT_EQ(fPanel->AnimateKind(), adSlideIn);

  // Done beyond the total is cut; a total of 0 shows nothing.
  cycle["cycle/cycledone"] = "140";
  Send(cycle);
  EXPECT_EQ(fPanel->Subject(), "Processed 100 out of 100 resources");
  cycle["cycle/cycletotal"] = "0";
  fPanel->lblSubject->clear();
  Send(cycle);
  EXPECT_EQ(fPanel->Subject(), "");

  // An ended cycle whose done count still grows shows progress; once it
  // stands still the panel goes five seconds later.
  cycle["cycle/cycletotal"] = "200";
  cycle["cycle/cycleactive"] = "0";
  cycle["cycle/cycledone"] = "150";
  Send(cycle);
  EXPECT_EQ(fPanel->Subject(), "Processed 150 out of 200 resources");
  fNow += 5001;
  Send(cycle);
  EXPECT_EQ(fPanel->AnimateKind(), adSlideOut);
}

TEST_F(PopupPanelTest, CloseKeepsThePanelHiddenUntilTheNextOperation) {
  Send(Operation(1, false, 0, 0, 0, ""));
  Send(Operation(2, true, 10, 1, 0, "A"));
  FinishSlide();
  ASSERT_TRUE(fPanel->isVisible());
  QTest::mouseClick(fPanel->sbClose, Qt::LeftButton);
  EXPECT_TRUE(fPanel->Closed());
  EXPECT_FALSE(fPanel->isVisible());

  // The same operation goes on: nothing shows, the timer does nothing.
  Send(Operation(2, true, 10, 5, 0, "B"));
  EXPECT_FALSE(fPanel->isVisible());
  EXPECT_EQ(fPanel->Message(), "Installing font 1 of 10\n\nLast: A");
  fPanel->AnimateTick();
  EXPECT_FALSE(fPanel->isVisible());

  // The next operation shows it again.
  Send(Operation(3, true, 4, 1, 0, "C"));
  EXPECT_FALSE(fPanel->Closed());
  EXPECT_EQ(fPanel->Message(), "Installing font 1 of 4\n\nLast: C");
  FinishSlide();
  EXPECT_TRUE(fPanel->isVisible());
  EXPECT_EQ(fPanel->geometry(), ShownRect());
}

// The main window makes the panel in its bottom right corner; without a
// report it stays hidden.
TEST(PopupPanelMainWindow, TheMainWindowOwnsThePanel) {
  ::qv::testing::MemorySettingsFeature feature;
  desktop::TGlyphwardenSettings settings;
  settings.Load(&feature);
  {
    datamodule::TSharedModule shared(&settings);
    shared.AppsUseLightTheme = [] { return std::optional<bool>(true); };
    forms::TMainFormGlyphwarden::CtrlHeldAtStart = [] { return false; };
    forms::TMainFormContext context;
    context.Settings = &settings;
    context.Shared = &shared;
    forms::TMainFormGlyphwarden main({}, context);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    TPopupPanel* panel = main.PopupPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->parentWidget(), &main);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(340, 160));
    EXPECT_EQ(panel->ShownPosition(),
              QPoint(main.width() - 340, main.height() - main.statusBar()->height() - 160));
    panel->ShowProgress("S", "M", 1, 2, 0);
    EXPECT_EQ(shared.TaskbarProgress1().Position(), 1);
    EXPECT_EQ(shared.TaskbarProgress1().MaxPos(), 2);
  }
  settings.Unload();
}

} // namespace popuppanel_test
} // namespace
} // namespace qv::glyphwarden
