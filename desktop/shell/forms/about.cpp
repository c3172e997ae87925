/*
 * Puts the program's header picture into the about frame and hands each new window to the base
 * class, which takes ownership and shows it.
 */
#include "desktop/shell/forms/about.h"

#include "desktop/shell/glyphwarden/version.h"
#include "desktop/shell/gui/headerpicture.h"

#include <QLabel>

namespace qv::forms {

TAboutDialog::TAboutDialog(QWidget* aOwner) : TAbstractAboutDialog(aOwner) {
  setObjectName("AboutDialog");
  // Drawn at the label's current size, so the label must be sized before this.
  imgHeader->setPixmap(gui::DrawHeaderPicture(imgHeader->size(), glyphwarden::kAppTitle, devicePixelRatio()));
  AfterConstruction();
}

TAboutDialog::~TAboutDialog() = default;

int TAboutDialog::ShowModalEx(const std::string& aCredits, QWidget* aOwner) {
  return TAbstractAboutDialog::ShowModalEx(std::make_unique<TAboutDialog>(aOwner), aCredits);
}

} // namespace qv::forms
