#pragma once
// TProgressDialog: runs one progress worker from the moment it is shown until
// the worker finishes, showing its message line and percentage through the
// application progress. The modal result is mrOk when the worker completed
// and mrCancel when it ended aborted; a failed worker leaves the dialog open
// with its message, a full red bar and a "Close" button whose result is
// mrClose. The user cannot close the dialog otherwise.
#include "desktop/gui/applicationprogress.h"
#include "desktop/threading/progresstypes.h"
#include "desktop/vcl/forms/qvbase.h"

#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qv::threading {
class TProgressThreadEx;
}

namespace qv::dialogs {

class TProgressDialog : public vcl::forms::TQVBaseForm, public gui::IApplicationProcessListener {
  Q_OBJECT

public:
  // Neither the worker nor the application progress is owned; both outlive
  // the dialog.
  TProgressDialog(QWidget* aOwner, threading::TProgressThreadEx* aProgressThread,
                  gui::TApplicationProgress* aApplicationProgress);
  ~TProgressDialog() override;

  threading::TProgressThreadEx* Thread() const { return fThread; }
  bool CaptionProgress() const { return fCaptionProgress; }
  // When switched on, progress shows in the caption as "<caption> (<n>%)".
  void SetCaptionProgress(bool aValue);
  // The bar's look: normal, paused or error.
  gui::TApplicationProgressState BarState() const { return fBarState; }

  // Set before showing when the caller began the application progress
  // itself; the dialog then neither begins nor ends it.
  bool AlreadyInProgress = false;

  QLabel* lblAction = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* btnCancel = nullptr;

  void done(int aResult) override;
  void reject() override;

protected:
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;

private:
  void ProgressBegin(gui::TApplicationProgress* aSender) override;
  void ProgressEnd(gui::TApplicationProgress* aSender) override;
  void ProgressChanged(gui::TApplicationProgress* aSender, const std::string& aAction, int aPercentage) override;
  void ProgressState(gui::TApplicationProgress* aSender, gui::TApplicationProgressState aState) override;

  void ThreadProgress(const std::string& aTitle, int aPercentage);
  void ThreadFinished(threading::TProgressThreadState aState, const std::string& aText);
  void CancelClicked();
  void SetBarState(gui::TApplicationProgressState aState);
  bool CanClose(int aResult) const;

  bool fButtonClicked = false;
  bool fCaptionProgress = false;
  std::string fOrgCaption;
  gui::TApplicationProgress* fApplicationProgress;
  threading::TProgressThreadEx* fThread;
  bool fInProgress = false;
  bool fStarted = false;
  // The worker has finished; its result may close the dialog.
  bool fFinished = false;
  // The button closes with mrClose after a failure.
  bool fFailed = false;
  gui::TApplicationProgressState fBarState = gui::apsNormal;
};

} // namespace qv::dialogs
