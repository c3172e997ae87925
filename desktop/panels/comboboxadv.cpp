#include "desktop/panels/comboboxadv.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>

namespace qv::desktop {

TComboBoxAdv::TComboBoxAdv(QWidget* aParent) : QComboBox(aParent) {}

void TComboBoxAdv::SetDroppedWidth(int aWidth) {
  fDroppedWidth = aWidth;
  if (aWidth > 0)
    ApplyDroppedWidth();
}

void TComboBoxAdv::ApplyDroppedWidth() {
  if (fDroppedWidth <= 0)
    return;
  const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  view()->setMinimumWidth(fDroppedWidth + scrollBar);
}

void TComboBoxAdv::showPopup() {
  ApplyDroppedWidth();
  QComboBox::showPopup();
}

void TComboBoxAdv::focusInEvent(QFocusEvent* aEvent) {
  QComboBox::focusInEvent(aEvent);
  // Entering the box selects none of its edit text; after the focus
  // handling, which would select it all again.
  if (isEditable())
    QTimer::singleShot(0, this, [this] {
      if (lineEdit() != nullptr)
        lineEdit()->deselect();
    });
}

} // namespace qv::desktop
