#pragma once
// Comparing a drawn glyph with an oracle's picture of it: the box of the
// ink, and the mean grey difference over the oracle's box laid on the
// drawing's.
#include <QImage>
#include <QRect>

#include <cstdlib>

namespace qv::desktop::testing {

// The box of the pixels darker than mid grey (an 8-bit grey image).
inline QRect InkBox(const QImage& aGrey) {
  QRect box;
  for (int y = 0; y < aGrey.height(); ++y) {
    const uchar* line = aGrey.constScanLine(y);
    for (int x = 0; x < aGrey.width(); ++x)
      if (line[x] < 128)
        box |= QRect(x, y, 1, 1);
  }
  return box;
}

// Pixels of aImage outside it count as white.
inline double MeanGreyDifference(const QImage& aImage, const QRect& aBox, const QImage& aOracle,
                                 const QRect& aOracleBox) {
  double sum = 0;
  for (int y = 0; y < aOracleBox.height(); ++y)
    for (int x = 0; x < aOracleBox.width(); ++x) {
      const QPoint p = aBox.topLeft() + QPoint(x, y), q = aOracleBox.topLeft() + QPoint(x, y);
      const int mine = aImage.rect().contains(p) ? qGray(aImage.pixel(p)) : 255;
      sum += std::abs(mine - qGray(aOracle.pixel(q)));
    }
  return sum / (aOracleBox.width() * aOracleBox.height());
}

} // namespace qv::desktop::testing
