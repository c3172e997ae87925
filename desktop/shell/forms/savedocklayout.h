#pragma once
// The "Save docking layout" dialog: the user picks a saved layout's name or
// types a new one; the main window's current arrangement is then stored
// under it by the layout manager. Overwriting a listed layout is asked for.
#include "desktop/ncl/languagemanager.h"
#include "desktop/vcl/forms/qvbase.h"

#include <functional>
#include <string>

class QComboBox;
class QGroupBox;
class QPushButton;
class QWidget;

namespace qv::desktop {
class TLayoutManager;
}

namespace qv::forms {

class TSaveDockLayout : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 332;
  static constexpr int kClientHeight = 103;

  // The box lists the names of aLayouts' saved layouts.
  explicit TSaveDockLayout(const desktop::TLayoutManager& aLayouts, QWidget* aOwner = nullptr);
  ~TSaveDockLayout() override;

  // The typed or chosen name as it can be stored: the layout list is kept
  // "|"-separated, so every "|" becomes "-".
  std::string ChosenLayoutName() const;
  // The runtime's modal result of the last close (mrNone while open).
  int ModalResult() const { return fModalResult; }

  // Asks whether a listed layout is to be overwritten; answers mrYes, mrNo
  // or mrCancel. A message box by default.
  std::function<int(const std::string& aMessage)> AskOverwrite;

  QGroupBox* gbLayoutName;
  QComboBox* cmbLayoutName;
  QPushButton* btnOk;
  QPushButton* btnCancel;

protected:
  void showEvent(QShowEvent* aEvent) override;
  void reject() override;

private:
  void btnOkClick();
  void Close(int aModalResult);

  int fModalResult = mrNone;
};

// The "S&ave Layout" command: shows the dialog modally and, confirmed,
// saves the current arrangement under the chosen name (a layout of that
// name is overwritten, else a new one made). True when a layout was saved.
bool ExecuteSaveDockLayout(desktop::TLayoutManager& aLayouts, QWidget* aOwner);

} // namespace qv::forms
