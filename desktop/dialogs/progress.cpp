/*
 * Shows the progress of one worker in a modal dialog and turns the way the worker ends into the
 * modal result. The first show event installs the worker's callbacks and starts it. Its reports go
 * to the application progress, which calls the dialog back as a listener to update the label and
 * bar. Every close goes through done, where CanClose refuses results that neither the worker nor
 * the button has earned.
 */
#include "desktop/dialogs/progress.h"

#include "desktop/ncl/languagemanager.h"
#include "desktop/threading/progressthread.h"
#include "foundation/utils/format.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::dialogs {

TProgressDialog::TProgressDialog(QWidget* aOwner, threading::TProgressThreadEx* aProgressThread,
                                 gui::TApplicationProgress* aApplicationProgress)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      fApplicationProgress(aApplicationProgress), fThread(aProgressThread) {
  setObjectName("ProgressDialog");
  setWindowTitle("Progress");
  setFont(QApplication::font("QMessageBox"));
  setFixedSize(428, 158);

  auto* outer = new QVBoxLayout(this);
  auto* bevel = new QFrame(this);
  bevel->setObjectName("Bevel1");
  bevel->setFrameShape(QFrame::StyledPanel);
  outer->addWidget(bevel);
  auto* inner = new QVBoxLayout(bevel);
  auto* innerBevel = new QFrame(bevel);
  innerBevel->setObjectName("Bevel2");
  innerBevel->setFrameShape(QFrame::StyledPanel);
  inner->addWidget(innerBevel, 1);
  auto* message = new QVBoxLayout(innerBevel);
  lblAction = new QLabel("Message", innerBevel);
  lblAction->setObjectName("lblAction");
  lblAction->setWordWrap(true);
  lblAction->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  lblAction->setTextFormat(Qt::PlainText);
  message->addWidget(lblAction);
  ProgressBar1 = new QProgressBar(bevel);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  inner->addWidget(ProgressBar1);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  // Keeps Enter from picking this button as the dialog's default and so cancelling the work.
  btnCancel->setAutoDefault(false);
  outer->addWidget(btnCancel, 0, Qt::AlignHCenter);
  connect(btnCancel, &QPushButton::clicked, this, [this] { CancelClicked(); });

  // The listener callbacks use the label and the bar, so registration waits until both exist.
  fApplicationProgress->AddListener(this);
  AfterConstruction();
  // Centres on the owner: with its centre at (800, 500) and this dialog's own centre at (213, 78),
  // the corner goes to (587, 422).
  if (aOwner != nullptr)
    move(aOwner->frameGeometry().center() - rect().center());
  else
    CenterOnScreen();
}

TProgressDialog::~TProgressDialog() {
  // Detached first, so that ending the progress below does not call back into a dialog being
  // destroyed.
  fApplicationProgress->RemoveListener(this);
  if (fInProgress && fApplicationProgress->InProgress())
    fApplicationProgress->EndProgress();
  // Both callbacks capture this dialog, and the worker outlives it.
  fThread->OnFinished = nullptr;
  fThread->OnProgress = nullptr;
}

void TProgressDialog::SetCaptionProgress(bool aValue) {
  // The title is saved only when the option goes from off to on; a second call would otherwise
  // take a title that already carries a percentage as the original.
  if (aValue && !fCaptionProgress)
    fOrgCaption = TextFromQString(windowTitle());
  fCaptionProgress = aValue;
}

void TProgressDialog::showEvent(QShowEvent* aEvent) {
  TQVBaseForm::showEvent(aEvent);
  // A dialog can be hidden and shown again, but the worker may be started only once.
  if (fStarted)
    return;
  fStarted = true;
  if (!AlreadyInProgress) {
    fApplicationProgress->BeginProgress();
    fInProgress = true;
  }
  // The callbacks are in place before the worker starts, so an early report is not lost.
  fThread->OnFinished = [this](TObjectEx*, threading::TProgressThreadState aState, const std::string& aText) {
    ThreadFinished(aState, aText);
  };
  fThread->OnProgress = [this](TObjectEx*, const std::string& aTitle, int aPercentage) {
    ThreadProgress(aTitle, aPercentage);
  };
  fThread->Init();
  fThread->Start();
}

void TProgressDialog::ThreadProgress(const std::string& aTitle, int aPercentage) {
  fApplicationProgress->SetProgress(aTitle, aPercentage);
}

void TProgressDialog::ThreadFinished(threading::TProgressThreadState aState, const std::string& aText) {
  switch (aState) {
    case threading::tfCompleted:
      // Must be set before done, because CanClose accepts mrCancel without a click only from a
      // finished worker.
      fFinished = true;
      done(mrOk);
      break;
    case threading::tfAbortedByUser:
      fFinished = true;
      done(mrCancel);
      break;
    case threading::tfError:
      // A running application progress passes the failure to its listeners; without one the dialog
      // updates itself directly.
      if (fApplicationProgress->InProgress()) {
        fApplicationProgress->SetProgress(aText, 100);
        fApplicationProgress->SetProgressState(gui::apsError);
      } else {
        ProgressChanged(fApplicationProgress, aText, 100);
        ProgressState(fApplicationProgress, gui::apsError);
      }
      fFailed = true;
      btnCancel->setText(QStringFromText(SnippetText(MsgDlgButtonSnippet(mbClose))));
      // CancelClicked may have disabled the button before the failure arrived.
      btnCancel->setEnabled(true);
      break;
    case threading::tfBusy: break;
  }
}

void TProgressDialog::CancelClicked() {
  fButtonClicked = true;
  if (fFailed) {
    done(mrClose);
    return;
  }
  btnCancel->setEnabled(false);
  fThread->Abort();
  fThread->Terminate();
  lblAction->setText(QStringFromText(SnippetText(threading::kGlobalTextCancelling)));
  // Terminated before its body began, the worker will never report its end.
  if (fThread->ClaimUnbegun())
    ThreadFinished(threading::tfAbortedByUser, {});
}

bool TProgressDialog::CanClose(int aResult) const {
  // A worker that ended on its own (aborted by its work) closes the dialog
  // too, so that the dialog never waits for a click that cannot end it.
  return aResult == mrOk || fButtonClicked || (fFinished && aResult == mrCancel);
}

void TProgressDialog::done(int aResult) {
  if (!CanClose(aResult))
    return;
  if (fInProgress) {
    // Cleared before the call so that the destructor does not end the same progress again.
    fInProgress = false;
    fApplicationProgress->EndProgress();
  }
  TQVBaseForm::done(aResult);
}

void TProgressDialog::reject() {
  // Escape presses the button.
  if (btnCancel->isEnabled())
    btnCancel->click();
}

void TProgressDialog::closeEvent(QCloseEvent* aEvent) { aEvent->ignore(); }

void TProgressDialog::ProgressBegin(gui::TApplicationProgress*) {
  SetBarState(gui::apsNormal);
  ProgressBar1->setValue(0);
  lblAction->clear();
  setCursor(Qt::WaitCursor);
}

// Nothing closes here: the dialog ends through ThreadFinished or the button.
void TProgressDialog::ProgressEnd(gui::TApplicationProgress*) {}

void TProgressDialog::ProgressChanged(gui::TApplicationProgress*, const std::string& aAction, int aPercentage) {
  lblAction->setText(QStringFromText(aAction));
  // QProgressBar ignores values outside its range, so an unclamped 130 would leave the bar where
  // it was instead of full.
  ProgressBar1->setValue(std::clamp(aPercentage, 0, 100));
  if (fCaptionProgress)
    setWindowTitle(QStringFromText(SafeFormat("%s (%d%%)", {fOrgCaption, aPercentage})));
}

void TProgressDialog::ProgressState(gui::TApplicationProgress*, gui::TApplicationProgressState aState) {
  SetBarState(aState);
  if (aState == gui::apsNormal)
    setCursor(Qt::WaitCursor);
  else
    unsetCursor();
}

void TProgressDialog::SetBarState(gui::TApplicationProgressState aState) {
  fBarState = aState;
  QPalette palette = ProgressBar1->palette();
  // The normal colour comes from the application's palette, because the bar's own may still hold
  // the yellow or red of an earlier state.
  const QPalette base = QApplication::palette(ProgressBar1);
  switch (aState) {
    case gui::apsNormal: palette.setColor(QPalette::Highlight, base.color(QPalette::Highlight)); break;
    case gui::apsPause: palette.setColor(QPalette::Highlight, QColor(0xDA, 0xCB, 0x26)); break;
    case gui::apsError: palette.setColor(QPalette::Highlight, QColor(0xDA, 0x26, 0x26)); break;
  }
  ProgressBar1->setPalette(palette);
}

} // namespace qv::dialogs
