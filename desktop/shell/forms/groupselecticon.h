#pragma once
// The group icon picker: the 30 group icons in five rows of six.
#include "desktop/vcl/forms/qvbase.h"

class QTableWidget;

namespace qv::datamodule {
class IScaledIcons;
}

namespace qv::forms {

class TSelectIconForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kColumns = 6;
  static constexpr int kRows = 5;
  static constexpr int kFirstImage = 124;
  static constexpr int kLastImage = 153;

  // aIcons (borrowed, may be null) supplies the pictures.
  explicit TSelectIconForm(const datamodule::IScaledIcons* aIcons, QWidget* aOwner = nullptr);

  // The focused cell as row * 6 + column; 0 without one.
  int IconIndex() const;
  void SetIconIndex(int aIndex);
  // The image a cell shows: its group icon, the first beyond the last.
  static int CellImage(int aRow, int aColumn);

  QTableWidget* vstIcons;

protected:
  void changeEvent(QEvent* aEvent) override;

private:
  void ApplyIcons();
  const datamodule::IScaledIcons* fIcons;
};

} // namespace qv::forms
