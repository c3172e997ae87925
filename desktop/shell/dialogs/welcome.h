#pragma once
// The welcome window's frame: "Welcome to" the product, the rich-text
// content of its subclass, a box for showing it at the next start and a
// Close button. Modeless; closing frees it.
#include "desktop/shell/dialogs/richview.h"

class QCheckBox;
class QPushButton;

namespace qv::dialogs {

class TAbstractWelcomeDialog : public TRichViewDialog {
  Q_OBJECT

public:
  explicit TAbstractWelcomeDialog(QWidget* aOwner = nullptr, const datamodule::TRichViewStyle* aGlobalStyle = nullptr);
  ~TAbstractWelcomeDialog() override;

  QCheckBox* cbShowStartup;
  QPushButton* btnClose;

  static constexpr int kWelcomeClientHeight = 451;
  static constexpr int kBottomHeight = 44;

protected:
  void PlaceControls() override;
};

} // namespace qv::dialogs
