/*
 * Runs the start-up behind a frameless window and reports its progress. The constructor creates
 * the starter and ties its status callback to ShowStatus, but the first showEvent is what starts
 * it. From then on the starter drives the window: its statuses become coloured lines, and
 * ssInvalidStep ends the dialog with result 1. Close requests by the user are turned away until
 * that result is set.
 */
#include "desktop/shell/forms/splashscreen.h"

#include "fontengine/shaping/drawing.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QRandomGenerator>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>

namespace qv::forms {

using glyphwarden::TStarterStatus;

TSplashScreen::TSplashScreen(QWidget* aOwner, std::string aLibraryPath)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName("SplashScreen");
  setFixedSize(480, 320);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  // Needs the fixed size set above, since rect() supplies the window's half. On a 1920 by 1080
  // screen at the origin the centres are (959, 539) and (239, 159), which puts the corner at (720,
  // 380).
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - rect().center());

  lblAppName = new QLabel("Glyphwarden", this);
  lblAppName->setObjectName("lblAppName");
  QFont title("Verdana");
  title.setPixelSize(33);
  title.setBold(true);
  lblAppName->setFont(title);
  lblAppName->setStyleSheet("color: #003366;");
  lblAppName->setAlignment(Qt::AlignHCenter);
  lblAppName->setGeometry(0, 24, 480, 44);

  lblSpecialBuild = new QLabel(this);
  lblSpecialBuild->setObjectName("lblSpecialBuild");
  lblSpecialBuild->setFont(title);
  lblSpecialBuild->setStyleSheet("color: red;");
  lblSpecialBuild->setAlignment(Qt::AlignHCenter);
  lblSpecialBuild->setGeometry(0, 70, 480, 44);
  lblSpecialBuild->clear();

  lblCopyright = new QLabel("Copyright Quorvane", this);
  lblCopyright->setObjectName("lblCopyright");
  QFont small("Tahoma");
  small.setPixelSize(9);
  lblCopyright->setFont(small);
  lblCopyright->setStyleSheet("color: grey;");
  lblCopyright->setAlignment(Qt::AlignHCenter);
  lblCopyright->setGeometry(0, 296, 480, 16);

  pnlStatus = new QFrame(this);
  pnlStatus->setObjectName("pnlStatus");
  pnlStatus->setGeometry((480 - 353) / 2, 160, 353, 120);
  // Disabling the frame disables the text box inside it too, so the user can neither select text
  // nor put the focus there.
  pnlStatus->setEnabled(false);
  RichEdit1 = new QTextEdit(pnlStatus);
  RichEdit1->setObjectName("RichEdit1");
  RichEdit1->setReadOnly(true);
  RichEdit1->setFrameShape(QFrame::NoFrame);
  RichEdit1->setGeometry(0, 0, 353, 120);

  fStarter = std::make_unique<glyphwarden::TGlyphwardenStarter>(std::move(aLibraryPath));
  fStarter->OnStatus = [this](const std::string& aText, TStarterStatus aStatus) { ShowStatus(aText, aStatus); };
  AfterConstruction();
}

// The status callback writes into this window, so the starter goes first, while the widgets it
// uses still exist.
TSplashScreen::~TSplashScreen() { fStarter.reset(); }

void TSplashScreen::showEvent(QShowEvent* aEvent) {
  TQVBaseForm::showEvent(aEvent);
  // A window can be shown more than once, but the start-up must run only once.
  if (fStarted)
    return;
  fStarted = true;
  setCursor(Qt::BusyCursor);
  fStarter->Start();
  // The glyph drawing's first-use cost is paid while the splash is up.
  fontengine::WarmUpDrawing();
}

// Esc asks the starter to abort and goes no further, so the base class does not treat it as
// closing the dialog.
void TSplashScreen::keyPressEvent(QKeyEvent* aEvent) {
  if (aEvent->key() == Qt::Key_Escape) {
    fStarter->Abort();
    aEvent->accept();
    return;
  }
  TQVBaseForm::keyPressEvent(aEvent);
}

// Only result 1, set by ShowStatus, lets the window close.
void TSplashScreen::closeEvent(QCloseEvent* aEvent) {
  if (result() == 1) {
    unsetCursor();
    aEvent->accept();
  } else {
    aEvent->ignore();
  }
}

void TSplashScreen::reject() {
  // Esc and Alt+F4 reach here: only the starter ends the splash.
}

// Any status but ssInfo gives the normal cursor back. ssInvalidStep adds no line; it just ends the
// dialog.
void TSplashScreen::ShowStatus(const std::string& aText, TStarterStatus aStatus) {
  if (aStatus != glyphwarden::ssInfo)
    unsetCursor();
  QColor color = Qt::black;
  switch (aStatus) {
    case glyphwarden::ssInfo:
    case glyphwarden::ssOops: color = Qt::black; break;
    case glyphwarden::ssOk: color = QColor(0x00, 0x80, 0x00); break;
    case glyphwarden::ssFail: color = QColor(0xFF, 0x00, 0x00); break;
    case glyphwarden::ssPause:
      // Picks one of two colours at random for each pause line: an odd number from 0 to 99 gives
      // purple, an even one olive.
      color = QRandomGenerator::global()->bounded(100) % 2 == 1 ? QColor(0x80, 0x00, 0x80) : QColor(0x80, 0x80, 0x00);
      break;
    case glyphwarden::ssInvalidStep:
      // Set ahead of done(), so that a close event arriving on the way already finds the result
      // closeEvent asks for.
      setResult(1);
      done(1);
      return;
  }
  // Text goes in at the end wherever the cursor stood. A new block is started only when there is
  // text already, which avoids a blank first line.
  QTextCursor cursor = RichEdit1->textCursor();
  cursor.movePosition(QTextCursor::End);
  QTextCharFormat format;
  format.setFont(RichEdit1->font());
  format.setForeground(color);
  if (!RichEdit1->document()->isEmpty())
    cursor.insertBlock();
  cursor.insertText(QString::fromStdString("- " + aText), format);
  RichEdit1->setTextCursor(cursor);
  RichEdit1->verticalScrollBar()->setValue(RichEdit1->verticalScrollBar()->maximum());
  // Draws at once instead of waiting for the event loop, so the line is visible even if the next
  // step keeps the thread busy.
  RichEdit1->repaint();
}

} // namespace qv::forms
