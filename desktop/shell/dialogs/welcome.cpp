/*
 * Adds a startup tick box and a Close button to the rich-text window and keeps both centred in a
 * strip along its bottom edge. The strip's height is set in the constructor and read back in
 * PlaceControls.
 */
#include "desktop/shell/dialogs/welcome.h"

#include "desktop/shell/glyphwarden/version.h"

#include <QCheckBox>
#include <QPushButton>

namespace qv::dialogs {

namespace {

constexpr int kWelcomeMargin = 12;
constexpr int kWelcomeButtonWidth = 75;
constexpr int kWelcomeButtonHeight = 25;

} // namespace

TAbstractWelcomeDialog::TAbstractWelcomeDialog(QWidget* aOwner, const datamodule::TRichViewStyle* aGlobalStyle)
    : TRichViewDialog(aOwner, aGlobalStyle) {
  setObjectName("WelcomeDialog");
  // The window deletes itself on closing, so it must be created with new, and pointers to it end
  // there.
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
  // With a height of 451 and a strip of 44, top is 407 and the button sits at 407 + (44 - 25) / 2
  // = 416.
  const int top = height() - BottomHeight();
  btnClose->setGeometry(width() - kWelcomeMargin - kWelcomeButtonWidth,
                        top + (BottomHeight() - kWelcomeButtonHeight) / 2, kWelcomeButtonWidth, kWelcomeButtonHeight);
  // Sized first, because the centring below uses the box's height.
  cbShowStartup->adjustSize();
  cbShowStartup->move(kWelcomeMargin, top + (BottomHeight() - cbShowStartup->height()) / 2);
}

} // namespace qv::dialogs
