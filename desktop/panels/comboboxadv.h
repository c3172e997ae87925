#pragma once
// A combo box whose drop-down list can be wider than the box itself, so
// that long items (the Unicode block names) can be read in full.
#include <QComboBox>

namespace qv::desktop {

class TComboBoxAdv : public QComboBox {
public:
  explicit TComboBoxAdv(QWidget* aParent = nullptr);

  int DroppedWidth() const { return fDroppedWidth; }
  // Pixels; the list is as wide plus a vertical scroll bar. 0 or less
  // leaves the list as wide as the box.
  void SetDroppedWidth(int aWidth);

protected:
  void showPopup() override;
  void focusInEvent(QFocusEvent* aEvent) override;

private:
  void ApplyDroppedWidth();

  int fDroppedWidth = 0;
};

} // namespace qv::desktop
