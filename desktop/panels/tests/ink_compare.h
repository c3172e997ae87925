#pragma once
// Comparing a drawn glyph with an oracle's picture of it: the box of the
// ink, and the mean grey difference over the oracle's box laid on the
// drawing's.
#include "testing/run_program.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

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

// hb-view's drawing of aText in aFont at aPixelSize, black on white without
// a margin, written to aPng and read back as an 8-bit grey image (null when
// hb-view drew nothing).
inline QImage HbViewGrey(const std::filesystem::path& aFont, int aPixelSize, const std::string& aText,
                         const std::filesystem::path& aPng) {
  ::qv::testing::RunProgram({"hb-view", "--font-size=" + std::to_string(aPixelSize), "--margin=0",
                             "--background=FFFFFF", "--foreground=000000", "-O", "png", "-o", aPng.string(),
                             aFont.string(), aText});
  const QImage drawn(QString::fromStdString(aPng.string()));
  return drawn.isNull() ? drawn : drawn.convertToFormat(QImage::Format_Grayscale8);
}

} // namespace qv::desktop::testing
