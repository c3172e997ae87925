/*
 * Builds fonts from a face name, size, weight and quality; a size in points is first turned into
 * pixels with the cached screen resolution, so both routes end in CreateFontByHeight.
 */
#include "desktop/client/fontlibrary.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

constexpr size_t kMaxFaceName = 31;  // LF_FACESIZE less the terminator

// Multiplies in double, so the product cannot overflow int, and rounds to the nearest: 10 points
// at 96 per inch give 960 / 72 = 13.33, so 13.
int MulDiv(int a, int b, int c) { return static_cast<int>(std::lround(static_cast<double>(a) * b / c)); }

} // namespace

int InitScreenPixelsPerInch() {
  // The first call fixes the figure for the process: made before a QGuiApplication exists, it
  // keeps 96.
  static const int sPixelsPerInch = [] {
    const QScreen* screen = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                ? QGuiApplication::primaryScreen()
                                : nullptr;
    return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
  }();
  return sPixelsPerInch;
}

QFont CreateFontByHeight(std::u16string_view aFaceName, int aPixelHeight, int aWeight, bool aItalic, int aQuality) {
  aFaceName = aFaceName.substr(0, std::min(aFaceName.size(), kMaxFaceName));
  QFont font(QString::fromUtf16(aFaceName.data(), static_cast<qsizetype>(aFaceName.size())));
  // Drops the sign and turns 0 into 1, as Qt takes only pixel sizes above zero.
  font.setPixelSize(std::max(1, std::abs(aPixelHeight)));
  font.setWeight(aWeight <= 0 ? QFont::Normal : static_cast<QFont::Weight>(std::clamp(aWeight, 1, 1000)));
  font.setItalic(aItalic);
  switch (aQuality) {
  case fqNonAntialiased: font.setStyleStrategy(QFont::NoAntialias); break;
  case fqAntialiased:
  case fqClearType:
  case fqClearTypeNatural: font.setStyleStrategy(QFont::PreferAntialias); break;
  default: break;
  }
  return font;
}

QFont CreateFontByPoints(std::u16string_view aFaceName, int aPointSize, int aWeight, bool aItalic, int aQuality) {
  return CreateFontByHeight(aFaceName, MulDiv(aPointSize, InitScreenPixelsPerInch(), 72), aWeight, aItalic, aQuality);
}

} // namespace qv
