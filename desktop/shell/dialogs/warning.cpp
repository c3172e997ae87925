/*
 * Builds a message box at fixed coordinates, fits it to its text and hands back the button pressed
 * and the state of the tick box. ShowWarningDialog drives it: it sets the public fields first,
 * then runs FitMessage, which reads them, and then exec. The buttons and reject both end in
 * Answer, which records the result and closes the window. A new height comes back through
 * resizeEvent, which moves the bottom panel, since no layout does it.
 */
#include "desktop/shell/dialogs/warning.h"

#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <atomic>
#include <climits>

namespace qv::dialogs {

namespace {

// Nothing sets this back to zero, so a test has to compare the count before and after.
std::atomic<int> gBeeps{0};

// Logical pixels at 96 dots per inch; Qt scales them to the screen.
constexpr int kMargin = 16;
constexpr int kIconSize = 32;
// 16 + 32 + 16 = 64, which leaves the message 468 - 64 - 16 = 388 pixels of width.
constexpr int kMessageLeft = kMargin + kIconSize + kMargin;
constexpr int kBottomHeight = 66;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonTop = 32;
constexpr int kButtonGap = 4;  // either side of the middle

// The returned pixmap counts only while aNone is false; mtCustom, or a value outside the
// enumeration, sets aNone and gives a mere filler.
QStyle::StandardPixmap IconOf(TMsgDlgType aType, bool& aNone) {
  aNone = false;
  switch (aType) {
    case mtWarning: return QStyle::SP_MessageBoxWarning;
    case mtError: return QStyle::SP_MessageBoxCritical;
    case mtInformation: return QStyle::SP_MessageBoxInformation;
    case mtConfirmation: return QStyle::SP_MessageBoxQuestion;
    case mtCustom: break;
  }
  aNone = true;
  return QStyle::SP_CustomBase;
}

} // namespace

int WarningBeepsForTesting() { return gBeeps.load(); }

TWarningDialog::TWarningDialog(QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
  setObjectName("WarningDialog");
  setWindowTitle("Warning");

  imIcon = new QLabel(this);
  imIcon->setObjectName("imIcon");
  imIcon->setScaledContents(true);
  imIcon->setGeometry(kMargin, kMargin, kIconSize, kIconSize);

  lblMessage = new QLabel(this);
  lblMessage->setObjectName("lblMessage");
  // Messages carry file and font names: shown as they are, never as markup.
  lblMessage->setTextFormat(Qt::PlainText);
  lblMessage->setWordWrap(true);
  lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // One line high to begin with: FitMessage measures the window's growth from this height and
  // wraps at this width.
  lblMessage->setGeometry(kMessageLeft, kMargin, kClientWidth - kMessageLeft - kMargin,
                          lblMessage->fontMetrics().height());

  pnlBottom = new QWidget(this);
  pnlBottom->setObjectName("pnlBottom");
  cbDontShowAgain = new QCheckBox("Don't show this warning again", pnlBottom);
  cbDontShowAgain->setObjectName("cbDontShowAgain");
  cbDontShowAgain->move(kMargin, 6);
  cbDontShowAgain->adjustSize();
  btnYes = new QPushButton("&Yes", pnlBottom);
  btnYes->setObjectName("btnYes");
  btnYes->setDefault(true);
  btnNo = new QPushButton("&No", pnlBottom);
  btnNo->setObjectName("btnNo");
  // Without auto-default, No does not become the default button on getting the focus, so Enter
  // stays with Yes.
  btnNo->setAutoDefault(false);
  btnYes->resize(kButtonWidth, kButtonHeight);
  btnNo->resize(kButtonWidth, kButtonHeight);

  // Ticked, the warning can only be confirmed.
  connect(cbDontShowAgain, &QCheckBox::toggled, this, [this](bool aTicked) { btnNo->setEnabled(!aTicked); });
  connect(btnYes, &QPushButton::clicked, this, [this] { Answer(mrYes); });
  connect(btnNo, &QPushButton::clicked, this, [this] { Answer(mrNo); });

  setFixedSize(kClientWidth, kMinClientHeight);
  // A hidden widget gets its resize event only when it is shown, so the panel is placed directly
  // here.
  PlaceBottomPanel();
  AfterConstruction();
}

TWarningDialog::~TWarningDialog() = default;

// The flag also decides what reject answers, so the mode has to be changed here and not on the
// buttons alone.
void TWarningDialog::SetYesNo(bool aYesNo) {
  fYesNo = aYesNo;
  btnYes->setText(aYesNo ? "&Yes" : "OK");
  btnNo->setVisible(aYesNo);
  PlaceBottomPanel();
}

// Button positions are relative to the panel. At a width of 468 the middle is 234: Yes starts at
// 234 - 4 - 75 = 155 and No at 238, while a lone OK starts at (468 - 75) / 2 = 196.
void TWarningDialog::PlaceBottomPanel() {
  pnlBottom->setGeometry(0, height() - kBottomHeight, width(), kBottomHeight);
  const int middle = width() / 2;
  if (fYesNo) {
    btnYes->move(middle - kButtonGap - btnYes->width(), kButtonTop);
    btnNo->move(middle + kButtonGap, kButtonTop);
  } else {
    btnYes->move((width() - btnYes->width()) / 2, kButtonTop);
  }
}

// Can run again after the message changes: the window's height less the label's stays the same, so
// only the difference is added. With a line height of 16, ten lines give 150 - 16 + 160 = 294.
void TWarningDialog::FitMessage() {
  QString text = QString::fromStdString(MessageString);
  text.replace("\r\n", "\n");
  lblMessage->setText(text);

  bool none = false;
  const QStyle::StandardPixmap icon = IconOf(DlgType, none);
  if (none)
    imIcon->clear();
  else
    imIcon->setPixmap(style()->standardIcon(icon, nullptr, this).pixmap(kIconSize, kIconSize));

  const int oldHeight = lblMessage->height();
  // The unlimited height lets the text wrap at the label's width without being cut off.
  const QRect needed = lblMessage->fontMetrics().boundingRect(QRect(0, 0, lblMessage->width(), INT_MAX),
                                                              Qt::AlignLeft | Qt::TextWordWrap, text);
  // An empty message still keeps the height of one line.
  const int newHeight = std::max(needed.height(), lblMessage->fontMetrics().height());
  lblMessage->resize(lblMessage->width(), newHeight);
  setFixedSize(width(), std::max(kMinClientHeight, height() - oldHeight + newHeight));
}

void TWarningDialog::resizeEvent(QResizeEvent* aEvent) {
  TQVBaseForm::resizeEvent(aEvent);
  PlaceBottomPanel();
}

void TWarningDialog::showEvent(QShowEvent* aEvent) {
  TQVBaseForm::showEvent(aEvent);
  CenterOnScreen();
  // Zero is a beep type too; only negative values are silent.
  if (MessageBeepType >= 0) {
    ++gBeeps;
    QApplication::beep();
  }
}

void TWarningDialog::Answer(int aModalResult) {
  // Stored before done, because done ends exec and the caller then reads the result.
  fModalResult = aModalResult;
  done(aModalResult);
}

// QDialog's own close event calls reject and drops the close if the window is still visible
// afterwards, so doing nothing here keeps the box open.
void TWarningDialog::reject() {
  // Escape and the window's close answer No, which a ticked box takes away
  // (the warning can then only be confirmed); the OK-only form has no No and
  // is closed with the runtime's Cancel.
  if (!fYesNo)
    Answer(mrCancel);
  else if (btnNo->isEnabled())
    Answer(mrNo);
}

void ShowWarningDialog(QWidget* aOwner, const std::string& aCaption, const std::string& aMessage,
                       TMsgDlgType aDlgType, int aBeepType, bool aYesNo, TWarningDialogResult& aResult) {
  TWarningDialog dialog(aOwner);
  dialog.setWindowTitle(QString::fromStdString(aCaption));
  dialog.SetYesNo(aYesNo);
  dialog.MessageString = aMessage;
  dialog.DlgType = aDlgType;
  dialog.MessageBeepType = aBeepType;
  dialog.FitMessage();
  dialog.exec();
  // The dialog lives on the stack, so its answers are copied out before it goes. A ticked box
  // counts even when the OK form was closed with Cancel.
  aResult.ModalResult = dialog.ModalResult();
  aResult.ShowAgain = !dialog.cbDontShowAgain->isChecked();
}

} // namespace qv::dialogs
