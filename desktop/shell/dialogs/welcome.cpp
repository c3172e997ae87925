#include "desktop/shell/dialogs/welcome.h"

#include "desktop/shell/glyphwarden/version.h"

#include <QCheckBox>
#include <QPushButton>

namespace qv::dialogs {

namespace {

constexpr int kMargin = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

} // namespace

TAbstractWelcomeDialog::TAbstractWelcomeDialog(QWidget* aOwner, const datamodule::TRichViewStyle* aGlobalStyle)
    : TRichViewDialog(aOwner, aGlobalStyle) {
  setObjectName("WelcomeDialog");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QString("Welcome to ") + glyphwarden::kAppName);
  cbShowStartup =
      new QCheckBox(QString("&Show this Welcome dialog next time you start ") + glyphwarden::kAppName, this);
  cbShowStartup->setObjectName("cbShowStartup");
  btnClose = new QPushButton("&Close", this);
  btnClose->setObjectName("btnClose");
  btnClose->setDefault(true);
  connect(btnClose, &QPushButton::clicked, this, [this] { close(); });
  resize(width(), kWelcomeClientHeight);
  SetBottomHeight(kBottomHeight);
}

TAbstractWelcomeDialog::~TAbstractWelcomeDialog() = default;

void TAbstractWelcomeDialog::PlaceControls() {
  TRichViewDialog::PlaceControls();
  const int top = height() - BottomHeight();
  btnClose->setGeometry(width() - kMargin - kButtonWidth, top + (BottomHeight() - kButtonHeight) / 2, kButtonWidth,
                        kButtonHeight);
  cbShowStartup->adjustSize();
  cbShowStartup->move(kMargin, top + (BottomHeight() - cbShowStartup->height()) / 2);
}

} // namespace qv::dialogs
