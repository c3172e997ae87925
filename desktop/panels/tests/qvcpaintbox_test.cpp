// The paint box and its helpers: the scroll position clamp (a table), the
// stand-alone scroll bar's parameters (the range 0..1 disables it whatever
// the page, a new range clamps the position), the colour swatch's pixels
// enabled and disabled, and the box itself: it paints only through its
// handler, keeps Tab for itself and takes the focus on a press.
#include "desktop/panels/qvcpaintbox.h"

#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace qvcpaintbox_test {

TEST(QvcPaintBox, ClampScrollPosKeepsThePositionInsideTheLastPage) {
  struct Case {
    int Min, Max, Page, Pos, Result;
  };
  const Case cases[] = {{0, 99, 20, 90, 80}, {0, 99, 20, -5, 0}, {0, 99, 20, 80, 80}, {0, 99, 20, 0, 0},
                        {0, 99, 20, 81, 80}, {10, 50, 0, 51, 51}, {10, 50, 0, 52, 51}, {10, 50, 1, 9, 10}};
  for (const Case& c : cases)
    EXPECT_EQ(ClampScrollPos(c.Min, c.Max, c.Page, c.Pos), c.Result) << c.Min << " " << c.Max << " " << c.Page
                                                                        << " " << c.Pos;
}

TEST(QvcPaintBox, ScrollBarParamsDisableTheBarForTheRangeZeroToOne) {
  for (int page : {0, 1, 5, 100}) {
    TQvcScrollBar bar(Qt::Vertical);
    SetScrollBarParams(bar, 0, 99, 10, 1, 20);
    bar.setValue(50);
    SetScrollBarParams(bar, 0, 1, 10, 1, page);
    EXPECT_FALSE(bar.isEnabled()) << page;
    EXPECT_EQ(bar.value(), 0) << page;
    EXPECT_EQ(bar.maximum(), 0) << page;
    // Any other range enables it again.
    SetScrollBarParams(bar, 0, 2, 10, 1, page);
    EXPECT_TRUE(bar.isEnabled()) << page;
  }
}

TEST(QvcPaintBox, ScrollBarParamsClampThePositionAndKeepTheSystemRange) {
  TQvcScrollBar bar(Qt::Horizontal);
  SetScrollBarParams(bar, 0, 999, 100, 10, 100);
  EXPECT_EQ(bar.maximum(), 900);
  EXPECT_EQ(bar.pageStep(), 100);
  EXPECT_EQ(bar.singleStep(), 10);
  bar.setValue(900);
  EXPECT_EQ(bar.value(), 900);
  // A shorter range moves the position to the new last page.
  SetScrollBarParams(bar, 0, 99, 5, 8, 20);
  EXPECT_EQ(bar.value(), 80);
  EXPECT_EQ(bar.Max(), 99);
  EXPECT_EQ(bar.PageSize(), 20);
  // The large change is never below the small change.
  EXPECT_EQ(bar.LargeChange(), 8);
  EXPECT_EQ(ClampScrollBarPos(bar, 95), 80);
  EXPECT_EQ(ClampScrollBarPos(bar, -1), 0);
  // A maximum below the minimum is raised to it; the page is cut to the maximum.
  SetScrollBarParams(bar, 10, 5, 1, 1, 50);
  EXPECT_EQ(bar.Max(), 10);
  EXPECT_EQ(bar.PageSize(), 10);
  EXPECT_EQ(bar.value(), 10);
}

TEST(QvcPaintBox, TheColorSwatchIsAGreyFrameAroundTheColor) {
  struct Case {
    int Ppi;
    bool Enabled;
    QRect Frame;  // outer edge of the grey frame
    int Inset;    // the colour starts this far inside
  };
  const QRgb grey = qRgb(172, 168, 153);
  // In a 43 × 21 rectangle at (0, 0): 6 and 5 pixels in, 10 more on the right.
  const Case cases[] = {{96, true, QRect(QPoint(6, 5), QPoint(26, 15)), 1},
                        {96, false, QRect(QPoint(6, 5), QPoint(26, 15)), 1},
                        // 9, 8 and 15 pixels at 144 PPI; the frame then the colour 2 in.
                        {144, true, QRect(QPoint(9, 8), QPoint(18, 12)), 1}};
  for (const Case& c : cases) {
    QImage image(43, 21, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      DrawColorSwatch(painter, QRect(0, 0, 43, 21), 0x000000FF, c.Ppi, c.Enabled);
    }
    const QRgb fill = c.Enabled ? qRgb(255, 0, 0) : grey;
    EXPECT_EQ(image.pixel(c.Frame.left() - 1, c.Frame.top()), qRgb(255, 255, 255)) << c.Ppi;
    EXPECT_EQ(image.pixel(c.Frame.topLeft()), grey) << c.Ppi;
    EXPECT_EQ(image.pixel(c.Frame.bottomRight()), grey) << c.Ppi;
    EXPECT_EQ(image.pixel(c.Frame.right() + 1, c.Frame.bottom()), qRgb(255, 255, 255)) << c.Ppi;
    EXPECT_EQ(image.pixel(c.Frame.left(), c.Frame.bottom() + 1), qRgb(255, 255, 255)) << c.Ppi;
    EXPECT_EQ(image.pixel(c.Frame.left() + c.Inset, c.Frame.top() + c.Inset), fill) << c.Ppi;
    EXPECT_EQ(image.pixel(c.Frame.center()), fill) << c.Ppi;
  }
}

TEST(QvcPaintBox, PaintsThroughItsHandlerKeepsTabAndTakesTheFocusOnAPress) {
  QWidget form;
  auto* layout = new QVBoxLayout(&form);
  auto* before = new QLineEdit(&form);
  auto* box = new TQvcPaintBox(&form);
  auto* after = new QLineEdit(&form);
  layout->addWidget(before);
  layout->addWidget(box);
  layout->addWidget(after);
  box->setFixedSize(60, 40);
  QFont font = box->font();
  font.setPointSize(31);
  box->setFont(font);
  int paints = 0;
  int canvasPointSize = 0;
  box->OnPaint = [&](TQvcPaintBox& aSender, QPainter& aCanvas) {
    EXPECT_EQ(&aSender, box);
    ++paints;
    canvasPointSize = aCanvas.font().pointSize();
    aCanvas.fillRect(QRect(0, 0, 10, 10), Qt::blue);
  };
  std::vector<int> keys;
  box->OnKeyDown = [&](TQvcPaintBox&, QKeyEvent& aEvent) { keys.push_back(aEvent.key()); };
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  // What the handler leaves is the parent's background.
  const QImage shot = box->grab().toImage();
  EXPECT_GT(paints, 0);
  EXPECT_EQ(canvasPointSize, 31);
  EXPECT_EQ(shot.pixel(2, 2), QColor(Qt::blue).rgb());
  EXPECT_EQ(shot.pixel(40, 30), form.palette().color(QPalette::Window).rgb());

  before->setFocus();
  QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(30, 20));
  EXPECT_TRUE(box->hasFocus());
  for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Left, Qt::Key_Down})
    QTest::keyClick(box, key);
  EXPECT_EQ(keys, (std::vector<int>{Qt::Key_Tab, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Left, Qt::Key_Down}));
  EXPECT_TRUE(box->hasFocus());
}

} // namespace qvcpaintbox_test
} // namespace
} // namespace qv::desktop
