// A tree node's caption and right-aligned count: whether the count is kept
// depends on the cell's right edge and on whether both texts fit.
#include "desktop/client/glyphwarden/librarymanager.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <algorithm>

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace drawlibraryentry_test {

QImage Draw(const QString& aCaption, const QString& aSuffix, const QRect& aCell, bool aHelper) {
  QImage image(400, 24, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  painter.setPen(Qt::black);
  if (aHelper) {
    DrawLibraryEntryText(painter, aCaption, aSuffix, aCell);
  } else {
    // The caption alone, cut with an ellipsis to the whole cell.
    const QString shown = painter.fontMetrics().elidedText(aCaption, Qt::ElideRight, aCell.width());
    painter.drawText(aCell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  }
  painter.end();
  return image;
}

bool HasInk(const QImage& aImage, int aFromX, int aToX) {
  for (int y = 0; y < aImage.height(); ++y)
    for (int x = std::max(aFromX, 0); x <= aToX && x < aImage.width(); ++x)
      if (qGray(aImage.pixel(x, y)) < 128)
        return true;
  return false;
}

TEST(DrawLibraryEntryText, KeepsTheCountWhenItFitsOrTheCellReachesPast150) {
  const QString shortCaption = "Serif";
  const QString longCaption = "A caption far too long to share a narrow cell with its count";
  const QString suffix = "(123)";
  struct Case {
    const char* name;
    QString caption;
    QRect cell;
    bool countKept;
  } cases[] = {
      {"both fit in a narrow cell", shortCaption, QRect(4, 0, 140, 24), true},
      {"a long caption in a narrow cell drops the count", longCaption, QRect(4, 0, 140, 24), false},
      {"right edge 150 is still narrow", longCaption, QRect(0, 0, 150, 24), false},
      {"past 150 the count stays and the caption is cut", longCaption, QRect(0, 0, 151, 24), true},
      {"a wide cell keeps both", shortCaption, QRect(10, 0, 380, 24), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QImage drawn = Draw(c.caption, suffix, c.cell, true);
    const QImage captionOnly = Draw(c.caption, suffix, c.cell, false);
    if (!c.countKept) {
      EXPECT_EQ(drawn, captionOnly);
      continue;
    }
    EXPECT_NE(drawn, captionOnly);
    QPainter probe;
    QImage scratch(1, 1, QImage::Format_RGB32);
    probe.begin(&scratch);
    const int suffixWidth = probe.fontMetrics().horizontalAdvance(suffix);
    probe.end();
    const int right = c.cell.left() + c.cell.width();
    // The count ends 2 pixels inside the cell and nothing is drawn in the gap
    // of 8 pixels minus what the count's own right-aligned box leaves free.
    EXPECT_TRUE(HasInk(drawn, right - suffixWidth - 8, right - 3));
    EXPECT_FALSE(HasInk(drawn, right - 1, drawn.width() - 1));
    EXPECT_FALSE(HasInk(drawn, 0, c.cell.left() - 1));
  }
}

} // namespace drawlibraryentry_test
} // namespace
} // namespace qv::desktop
