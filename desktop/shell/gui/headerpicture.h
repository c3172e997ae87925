#pragma once
// The banner at the top of the program's informational windows (welcome,
// about): the product's name on a calm slate band, drawn at the size the
// window shows it.
#include <QPixmap>
#include <QString>

namespace qv::gui {

QPixmap DrawHeaderPicture(const QSize& aSize, const QString& aTitle, qreal aDevicePixelRatio = 1.0);

} // namespace qv::gui
