#pragma once
// The warning or confirmation box with "Don't show this warning again": the
// shared confirmations and the main window's warnings show it through
// ShowWarningDialog and keep the box's answer in the "warnings" settings.
#include "desktop/ncl/languagemanager.h"
#include "desktop/vcl/forms/qvbase.h"

#include <string>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace qv::dialogs {

struct TWarningDialogResult {
  int ModalResult = mrNone;
  bool ShowAgain = true;
};

class TWarningDialog : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  explicit TWarningDialog(QWidget* aOwner = nullptr);
  ~TWarningDialog() override;

  // Shows MessageString with the icon of DlgType and fits the window's
  // height to the wrapped text.
  void FitMessage();
  // Yes/no: "&Yes" left and "&No" right of the middle; otherwise "&Yes"
  // becomes a centred "OK" and "&No" is hidden.
  void SetYesNo(bool aYesNo);
  // The runtime's modal result of the last answer (mrNone while open).
  int ModalResult() const { return fModalResult; }

  std::string MessageString = "Warning message";
  TMsgDlgType DlgType = mtWarning;
  // The message beep played on showing; negative for none.
  int MessageBeepType = -1;

  QLabel* imIcon;
  QLabel* lblMessage;
  QWidget* pnlBottom;
  QCheckBox* cbDontShowAgain;
  QPushButton* btnYes;
  QPushButton* btnNo;

  static constexpr int kClientWidth = 468;
  static constexpr int kMinClientHeight = 150;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;
  void reject() override;

private:
  void Answer(int aModalResult);
  void PlaceBottomPanel();

  int fModalResult = mrNone;
  bool fYesNo = true;
};

// Shows the dialog modally. aYesNo: "&Yes" and "&No" either side of the
// middle; otherwise one centred "OK". Returns the answer and whether the
// warning is to be shown again (the box was not ticked).
void ShowWarningDialog(QWidget* aOwner, const std::string& aCaption, const std::string& aMessage,
                       TMsgDlgType aDlgType, int aBeepType, bool aYesNo, TWarningDialogResult& aResult);

// The message beep behind every shown warning; tests count them.
int WarningBeepsForTesting();

} // namespace qv::dialogs
