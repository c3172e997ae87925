#pragma once
// The group dialog: a virtual group's name, description and icon. It only
// edits the record; the groups panel sends it to the service.
#include "desktop/vcl/forms/qvbase.h"
#include "protocol/tanglewood/groupmanager.h"

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv::datamodule {
class IScaledIcons;
}

namespace qv::forms {

class TNewGroupForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 368;
  static constexpr int kClientHeight = 188;

  // aStyle 0: "New Group", 1: "Edit Group". aIcons is borrowed (may be null).
  TNewGroupForm(int aStyle, const datamodule::IScaledIcons* aIcons, QWidget* aOwner = nullptr);

  void FromGroupItem(const TGroupItem& aItem);
  void ToGroupItem(TGroupItem& aItem) const;
  int IconIndex() const { return fIconIndex; }
  // "Select...": the icon picker on the current icon; its choice on OK.
  void SelectIcon();
  // Runs the picker; tests replace it. Returns the picker's result and
  // leaves the chosen index in aIndex.
  std::function<bool(int& aIndex)> RunIconPicker;

  QLineEdit* edGroupName;
  QPlainTextEdit* mmoDescription;
  QLabel* imgIcon;
  QPushButton* btnSelect;
  QPushButton* btnOk;
  QPushButton* btnCancel;

protected:
  void showEvent(QShowEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;

private:
  void UpdateOk();
  void ShowIcon();

  const datamodule::IScaledIcons* fIcons;
  int fIconIndex = 0;
};

} // namespace qv::forms
