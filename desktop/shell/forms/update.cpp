/*
 * Draws the update window's header and keeps the program's one update window in gUpdateForm.
 * StartUpdateForm raises that window if it is visible; otherwise it deletes it, builds another and
 * starts it.
 */
#include "desktop/shell/forms/update.h"

#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace qv::forms {

namespace {
// Becomes null by itself when the form is deleted, also by its owner, so no stale pointer is left
// to test or delete.
QPointer<TUpdateForm> gUpdateForm;
}

TUpdateForm::TUpdateForm(QWidget* aOwner) : TAbstractUpdateDialog(aOwner) {}

void TUpdateForm::SetHeaderPicture() {
  // The pixmap is sized in device pixels but drawn in logical ones: at ratio 1.5 it has 816 x 120
  // pixels, while the coordinates below stay within 544 x 80.
  const qreal ratio = devicePixelRatioF();
  QPixmap picture(QSize(544, 80) * ratio);
  picture.setDevicePixelRatio(ratio);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QColor(0x1F, 0x3A, 0x93));
  QFont title = font();
  title.setPointSize(18);
  title.setBold(true);
  painter.setFont(title);
  painter.drawText(QRect(24, 10, 496, 36), Qt::AlignLeft | Qt::AlignVCenter, "Glyphwarden");
  QFont subtitle = font();
  subtitle.setPointSize(11);
  painter.setFont(subtitle);
  painter.setPen(Qt::darkGray);
  painter.drawText(QRect(24, 44, 496, 26), Qt::AlignLeft | Qt::AlignVCenter, windowTitle());
  painter.end();
  Image1->setPixmap(picture);
}

void StartUpdateForm(QWidget* aMainWindow, TAbstractSettings* aSettings, bool aInBackground) {
  if (gUpdateForm && gUpdateForm->isVisible()) {
    gUpdateForm->raise();
    gUpdateForm->activateWindow();
    return;
  }
  FreeUpdateForm();
  gUpdateForm = new TUpdateForm(aMainWindow);
  const QPointer<QWidget> mainWindow(aMainWindow);
  // Set before Start, which in the foreground returns only after the window has closed.
  gUpdateForm->OnRestart = [mainWindow] {
    if (mainWindow)
      mainWindow->close();
  };
  gUpdateForm->Start(aInBackground, aSettings);
}

TUpdateForm* UpdateForm() { return gUpdateForm.data(); }

void FreeUpdateForm() { delete gUpdateForm.data(); }

} // namespace qv::forms
