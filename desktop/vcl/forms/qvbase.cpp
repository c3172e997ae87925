/*
 * Gives the program's windows their common look, localises them and ties them to language changes,
 * and ends the application on request. AfterConstruction localises and subscribes the window, and
 * the destructor undoes the subscription. TerminateApplication sets a flag shared by the whole
 * process, which ApplicationTerminated reads.
 */
#include "desktop/vcl/forms/qvbase.h"

#include "desktop/ncl/languagemanager.h"
#include "foundation/ncl/languagemanager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QFont>
#include <QPalette>

#include <atomic>

namespace qv::vcl::forms {

namespace {
std::atomic<bool> gTerminated{false};
}

void TerminateApplication() {
  // Set before any loop ends, so code that resumes after a modal dialog already finds the
  // application terminated.
  gTerminated = true;
  // A modal loop started before the main loop does not end with quit().
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog->isModal() && dialog->isVisible())
      dialog->done(0);
  QCoreApplication::quit();
}

bool ApplicationTerminated() { return gTerminated.load(); }

void ResetTerminatedForTesting() { gTerminated = false; }

TQVBaseForm::TQVBaseForm(QWidget* aOwner, Qt::WindowFlags aFlags) : QDialog(aOwner, aFlags) {
  resize(630, 448);
  QFont font("Segoe UI");
  font.setPixelSize(12);
  setFont(font);
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  // The background is filled from the Window role, so this gives the form the colour of buttons.
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
}

TQVBaseForm::~TQVBaseForm() {
  if (fSubscribed)
    LanguageManager().Unsubscribe(TLangChangeListenerMethod::Of<&TQVBaseForm::OnLanguageChange>(this));
  CancelLocalization(this);
}

void TQVBaseForm::LanguageChange(const std::string&) {}

void TQVBaseForm::CenterOnScreen() {
  QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return;
  // move() places the window's frame.
  QRect frame = frameGeometry();
  // On a work area of 1920 by 1040 at the origin, a frame of 640 by 480 lands at 640, 280.
  frame.moveCenter(screen->availableGeometry().center());
  move(frame.topLeft());
}

void TQVBaseForm::AfterConstruction() {
  PerformLocalization(static_cast<QWidget*>(this));
  // A second call localises the window again but does not subscribe it twice.
  if (!fSubscribed) {
    LanguageManager().Subscribe(TLangChangeListenerMethod::Of<&TQVBaseForm::OnLanguageChange>(this));
    fSubscribed = true;
  }
}

} // namespace qv::vcl::forms
