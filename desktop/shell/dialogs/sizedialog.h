#pragma once
// The resizable base of the tool windows that list things: a status bar with
// one text item below the contents, no window icon, centred on the window
// that owns it.
#include "desktop/vcl/forms/qvbase.h"

class QLabel;
class QStatusBar;
class QVBoxLayout;
class QWidget;

namespace qv::dialogs {

class TAbstractSizeDialog : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  explicit TAbstractSizeDialog(QWidget* aOwner = nullptr);
  ~TAbstractSizeDialog() override;

  QStatusBar* sbStatusBar;
  QLabel* sbStatusBarLabel;

  static constexpr int kClientWidth = 684;
  static constexpr int kClientHeight = 362;

protected:
  // The area above the status bar that a window fills with its controls.
  QWidget* ClientArea() const { return fClientArea; }
  void showEvent(QShowEvent* aEvent) override;

private:
  QWidget* fClientArea;
  bool fPlaced = false;
};

} // namespace qv::dialogs
