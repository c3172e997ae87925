/*
 * Paints a window banner into a pixmap: gradient first, then diagonal lines, then the title, each
 * layer over the last.
 */
#include "desktop/shell/gui/headerpicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>

namespace qv::gui {

QPixmap DrawHeaderPicture(const QSize& aSize, const QString& aTitle, qreal aDevicePixelRatio) {
  // At ratio 2.0 a 400x60 banner gets 800x120 pixels, while the painter still works in 400x60
  // coordinates.
  QPixmap picture(aSize * aDevicePixelRatio);
  picture.setDevicePixelRatio(aDevicePixelRatio);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Slate and grey only: the windows' links are the one pure blue they show.
  QLinearGradient band(0, 0, aSize.width(), aSize.height());
  band.setColorAt(0.0, QColor(0x2B, 0x36, 0x40));
  band.setColorAt(1.0, QColor(0x56, 0x66, 0x73));
  painter.fillRect(QRect(QPoint(0, 0), aSize), band);
  painter.setPen(QColor(0xAE, 0xB9, 0xC2));
  // For 400x60 the lines start at x = 220, 250, up to 370, each rising 60 to the right.
  for (int x = aSize.width() - 3 * aSize.height(); x < aSize.width(); x += aSize.height() / 2)
    painter.drawLine(x, aSize.height(), x + aSize.height(), 0);
  QFont font = painter.font();
  // Height 60 gives 24 pixels; low banners stop at 10.
  font.setPixelSize(std::max(10, aSize.height() * 2 / 5));
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(QPoint(aSize.height() / 3, 0), QSize(aSize.width(), aSize.height())),
                   Qt::AlignLeft | Qt::AlignVCenter, aTitle);
  return picture;
}

} // namespace qv::gui
