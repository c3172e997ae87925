/*
 * Shows an error in a window that stays on top and refuses to close until its Close button is
 * pressed, which also ends the application. Report creates the window, fills it through Prepare
 * and runs it modally. CloseClick alone sets fClosing, and closeEvent and reject turn away
 * attempts to close before that. The wish to restart outlives the window in the global
 * RestartRequested.
 */
#include "desktop/shell/forms/errorreport.h"

#include "desktop/shell/glyphwarden/version.h"
#include "foundation/utils/exceptions.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>


namespace qv::forms {

// Starts as false, so a program that ends without this window asks for no restart.
std::atomic<bool> RestartRequested{false};

TErrorReport::TErrorReport(QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  // The style sheet selector below spells the class with its namespaces, "::" written as "--".
  // Renaming the class or a namespace without it loses the background and frame with no compile
  // error.
  setObjectName("ErrorReport");
  // Background BGR $CCCCFF inside a red frame.
  setStyleSheet("qv--forms--TErrorReport { background-color: #FFCCCC; border: 2px solid red; }");
  setAutoFillBackground(true);
  // The palette repeats the style sheet's background colour, so the two have to be changed
  // together.
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, QColor(0xFF, 0xCC, 0xCC));
  setPalette(palette);

  auto* layout = new QVBoxLayout(this);
  auto* oops = new QLabel("OOPS!", this);
  oops->setObjectName("lblOops");
  QFont big("Tahoma");
  big.setPixelSize(40);
  big.setBold(true);
  oops->setFont(big);
  oops->setStyleSheet("color: red;");
  layout->addWidget(oops);

  mmoErrorMsg = new QPlainTextEdit(this);
  mmoErrorMsg->setObjectName("mmoErrorMsg");
  mmoErrorMsg->setReadOnly(true);
  mmoErrorMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoErrorMsg->setStyleSheet("background-color: #FFE0E0; color: black;");
  layout->addWidget(mmoErrorMsg);

  cbRestartGlyphwarden = new QCheckBox("Restart Glyphwarden", this);
  cbRestartGlyphwarden->setObjectName("cbRestartGlyphwarden");
  cbRestartGlyphwarden->setChecked(true);
  layout->addWidget(cbRestartGlyphwarden);

  auto* buttons = new QHBoxLayout;
  btnHelp = new QPushButton("Help", this);
  btnHelp->setObjectName("btnHelp");
  // Hidden until Prepare knows the error code.
  btnHelp->setVisible(false);
  btnHelp->setAutoDefault(false);
  btnClose = new QPushButton("Close Glyphwarden", this);
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);
  buttons->addWidget(btnHelp);
  buttons->addStretch();
  buttons->addWidget(btnClose);
  layout->addLayout(buttons);
  setTabOrder(cbRestartGlyphwarden, btnClose);

  connect(btnClose, &QPushButton::clicked, this, [this] { CloseClick(); });
  connect(btnHelp, &QPushButton::clicked, this, [this] { HelpClick(); });
  AfterConstruction();
}

void TErrorReport::Prepare(desktop::TQVLMXErrorCode aCode, const std::string& aMessage) {
  // The build's own word size: the program is not the 32-bit build the
  // Windows caption named.
  const std::string bits = std::to_string(sizeof(void*) * 8) + "-bit";
  // A pointer of 8 bytes gives 8 * 8, shown as "64-bit".
  setWindowTitle(QString::fromStdString(std::string("Error - ") + glyphwarden::kAppName + " version " +
                                        glyphwarden::kVersionText + " (" + bits + ")"));
  fErrorCode = aCode;
  btnHelp->setVisible(aCode == desktop::TQVLMXErrorCode::ecDiskFull);
  std::string text = aMessage;
  if (aCode != desktop::TQVLMXErrorCode::ecUnknown)
    text += "\r\n\r\nClick the help button for more information about this error.";
  mmoErrorMsg->setPlainText(QString::fromStdString(text));
  // The focus starts on the restart box, while Enter still goes to the default Close button.
  cbRestartGlyphwarden->setFocus();
}

void TErrorReport::Report(desktop::TQVLMXErrorCode aCode, const std::string& aMessage) {
  // The shared actions module (with the tray and the taskbar progress) is
  // not part of the program yet; the window stands alone.
  TErrorReport window;
  window.Prepare(aCode, aMessage);
  // Blocks until CloseClick calls done, by which time TerminateApplication has already been
  // called.
  window.exec();
}

// The order matters: the restart wish is stored before the message loop is told to end, since it
// is read after that loop. fClosing is set before the two calls that follow, because a close event
// they cause would otherwise be refused.
void TErrorReport::CloseClick() {
  RestartRequested = cbRestartGlyphwarden->isChecked();
  fClosing = true;
  vcl::forms::TerminateApplication();
  done(0);
}

void TErrorReport::HelpClick() {
  // No help viewer on this platform: the request is only logged.
  TObjectEx::LogText("Help requested for context %d", {static_cast<int64_t>(kHelpContext)});
}

void TErrorReport::closeEvent(QCloseEvent* aEvent) {
  // Only the Close button ends the window.
  if (fClosing)
    aEvent->accept();
  else
    aEvent->ignore();
}

// Escape comes straight here and not through closeEvent, so it needs its own guard. CloseClick
// uses done, which does not pass through reject.
void TErrorReport::reject() {
  if (fClosing)
    TQVBaseForm::reject();
}

} // namespace qv::forms
