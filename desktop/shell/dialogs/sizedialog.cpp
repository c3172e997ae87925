#include "desktop/shell/dialogs/sizedialog.h"

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <QVBoxLayout>

namespace qv::dialogs {

TAbstractSizeDialog::TAbstractSizeDialog(QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint) {
  setFont(QFont("Tahoma", 8));
  setSizeGripEnabled(false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  fClientArea = new QWidget(this);
  fClientArea->setObjectName("pnlClient");
  layout->addWidget(fClientArea, 1);
  sbStatusBar = new QStatusBar(this);
  sbStatusBar->setObjectName("sbStatusBar");
  sbStatusBarLabel = new QLabel("...", sbStatusBar);
  sbStatusBarLabel->setObjectName("sbStatusBarLabel");
  sbStatusBar->addWidget(sbStatusBarLabel, 1);
  layout->addWidget(sbStatusBar);

  // The smallest window is the size the window opens with: a frame has no
  // part in a widget's size here.
  setMinimumSize(kClientWidth, kClientHeight);
  resize(kClientWidth, kClientHeight);
  // A null icon would fall back to the program's: a transparent one shows none.
  QPixmap blank(16, 16);
  blank.fill(Qt::transparent);
  setWindowIcon(QIcon(blank));
}

TAbstractSizeDialog::~TAbstractSizeDialog() = default;

void TAbstractSizeDialog::showEvent(QShowEvent* aEvent) {
  TQVBaseForm::showEvent(aEvent);
  if (fPlaced)
    return;
  fPlaced = true;
  // Centred on the program's main window; without one on the owner, else
  // on the screen.
  QRect around;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow*>(widget) != nullptr && widget->isVisible()) {
      around = widget->frameGeometry();
      break;
    }
  if (!around.isValid() && parentWidget() != nullptr)
    around = parentWidget()->window()->frameGeometry();
  if (!around.isValid() && QGuiApplication::primaryScreen() != nullptr)
    around = QGuiApplication::primaryScreen()->availableGeometry();
  if (around.isValid()) {
    // move() places the window's frame.
    QRect frame = frameGeometry();
    frame.moveCenter(around.center());
    move(frame.topLeft());
  }
}

} // namespace qv::dialogs
