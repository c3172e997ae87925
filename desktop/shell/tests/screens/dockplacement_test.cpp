// Floating panels of a main window on the two offscreen screens of this
// program ("left" 1010 x 810 at 96 dots per inch, "right" 1230 x 850 at 144
// beside it): panels off every screen come back, panels in sight stay.
#include "desktop/shell/gui/dockplacement.h"

#include "desktop/fontlist/tests/screens_environment.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace qv::gui {
namespace {
namespace dockplacement_test {

using testing::kLeftScreen;
using testing::kRightScreen;

class DockPlacementTest : public ::testing::Test {
protected:
  void SetUp() override {
    fMain.setCentralWidget(new QLabel("fonts"));
    fMain.setGeometry(50, 50, 800, 600);
    for (const char* name : {"dpViews", "dpGroups", "dpCharacters", "dpSample"}) {
      auto* panel = new QDockWidget(name, &fMain);
      panel->setObjectName(name);
      panel->setWidget(new QLabel(name));
      fMain.addDockWidget(Qt::LeftDockWidgetArea, panel);
      fPanels.push_back(panel);
    }
    fMain.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fMain));
  }
  // Floats panel aIndex with its window at aRect.
  QDockWidget* Float(int aIndex, const QRect& aRect) {
    QDockWidget* panel = fPanels[static_cast<std::size_t>(aIndex)];
    panel->setFloating(true);
    panel->show();
    panel->resize(aRect.size());
    panel->move(aRect.topLeft());
    EXPECT_EQ(panel->frameGeometry().topLeft(), aRect.topLeft());
    return panel;
  }

  QMainWindow fMain;
  std::vector<QDockWidget*> fPanels;
};

TEST_F(DockPlacementTest, AShownPanelKeepsItsTopAndTwoMarginsOfItsWidthInTheWorkArea) {
  // m is 32 on the left screen, 48 on the right one. The window's width is
  // its frame's: the panel's 300 and the platform's borders.
  const int fw = Float(1, QRect(100, 100, 300, 200))->frameGeometry().width();
  struct Case {
    const char* name;
    QRect window;
    QPoint placed;
  };
  const Case cases[] = {
      {"in sight stays", QRect(100, 100, 300, 200), QPoint(100, 100)},
      {"across both screens stays", QRect(900, 300, 300, 200), QPoint(900, 300)},
      {"off every screen to the right", QRect(5000, 100, 300, 200), QPoint(2240 - 96, 100)},
      {"top one pixel inside, left far right", QRect(3000, 1, 300, 200), QPoint(2144, 1)},
      {"far below the left screen", QRect(100, 3000, 300, 200), QPoint(100, 810 - 32)},
      {"above and left of everything", QRect(-2000, -500, 300, 200), QPoint(64 - fw, 0)},
      // The limits to the pixel.
      {"top at the bottom margin stays", QRect(1200, 850 - 48, 300, 200), QPoint(1200, 802)},
      {"top one pixel below the bottom margin", QRect(1200, 850 - 47, 300, 200), QPoint(1200, 802)},
      {"left at the right margin stays", QRect(2240 - 96, 300, 300, 200), QPoint(2144, 300)},
      {"left one pixel right of the right margin", QRect(2240 - 95, 300, 300, 200), QPoint(2144, 300)},
      {"2m of the width visible on the left stays", QRect(64 - fw, 200, 300, 200), QPoint(64 - fw, 200)},
      {"one pixel less visible on the left", QRect(63 - fw, 200, 300, 200), QPoint(64 - fw, 200)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDockWidget* panel = Float(1, c.window);
    KeepFloatingPanelOnScreen(panel);
    EXPECT_EQ(panel->frameGeometry().topLeft(), c.placed);
    EXPECT_EQ(panel->size(), c.window.size());
  }
}

TEST_F(DockPlacementTest, ADockedPanelIsLeftAlone) {
  const QRect before = fPanels[0]->geometry();
  KeepFloatingPanelOnScreen(fPanels[0]);
  EXPECT_EQ(fPanels[0]->geometry(), before);
  EXPECT_FALSE(fPanels[0]->isFloating());
}

TEST_F(DockPlacementTest, AfterALayoutLoadPanelsOutOfSightJoinTheNearestScreensCascade) {
  // Panel 0 stays docked; each floating one counts by its place in the window.
  QDockWidget* gone = Float(1, QRect(4000, 2000, 300, 200));        // a screen that is no more
  QDockWidget* visible = Float(2, QRect(1200, 100, 300, 200));      // well on the right screen
  QDockWidget* titleAbove = Float(3, QRect(200, -60, 300, 200));    // centre in sight, title not
  RepairFloatingDockSites(&fMain);
  EXPECT_FALSE(fPanels[0]->isFloating());
  EXPECT_EQ(gone->frameGeometry().topLeft(),
            QPoint(kRightScreen.left() + 1 * (kRightScreen.width() / 20), kRightScreen.top() + 1 * (850 / 20)));
  EXPECT_EQ(gone->size(), QSize(300, 200));
  EXPECT_EQ(visible->frameGeometry().topLeft(), QPoint(1200, 100));
  EXPECT_EQ(titleAbove->frameGeometry().topLeft(),
            QPoint(kLeftScreen.left() + 3 * (kLeftScreen.width() / 20), kLeftScreen.top() + 3 * (810 / 20)));
}

TEST_F(DockPlacementTest, APanelLargerThanAnyScreenShrinksTo200) {
  QDockWidget* huge = Float(2, QRect(100, 100, 300, 200));
  huge->resize(25000, 300);
  ASSERT_GT(huge->width(), 20000);
  RepairFloatingDockSites(&fMain);
  EXPECT_EQ(huge->size(), QSize(200, 200));
  // Its place was in sight: it stays.
  EXPECT_EQ(huge->frameGeometry().topLeft(), QPoint(100, 100));
}

} // namespace dockplacement_test
} // namespace
} // namespace qv::gui
