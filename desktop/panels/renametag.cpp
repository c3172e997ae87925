/*
 * Builds the rename dialog and closes it on OK once the trimmed name passes. Initialize must run
 * before the dialog is shown, because btnOkClick compares the new name with the one stored there,
 * and a name check has to be assigned before OK to have a say; without one, OK accepts what was
 * typed.
 */
#include "desktop/panels/renametag.h"

#include "desktop/client/glyphwarden/tagmanager/taglist.h"
#include "foundation/rtl/sysutils.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::desktop {

TRenameTagForm::TRenameTagForm(QWidget* aOwner) : TQVBaseForm(aOwner) {
  setObjectName("RenameTagForm");
  setWindowTitle("Rename Tag");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* layout = new QVBoxLayout(this);
  gbNewTagName = new QGroupBox(" New Tag Name ", this);
  auto* box = new QVBoxLayout(gbNewTagName);
  edTag = new QLineEdit(gbNewTagName);
  edTag->setObjectName("edTag");
  box->addWidget(edTag);
  layout->addWidget(gbNewTagName);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnNo = new QPushButton("&Cancel", this);
  btnNo->setObjectName("btnNo");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnNo);
  layout->addLayout(buttons);
  // OK is not tied to accept directly, so that the name check can keep the dialog open.
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnNo, &QPushButton::clicked, this, &QDialog::reject);
  resize(kClientWidth, kClientHeight);
  AfterConstruction();
}

void TRenameTagForm::Initialize(const std::string& aCurrentName, const std::string& aItemKind) {
  fInitialTag = aCurrentName;
  edTag->setText(QString::fromStdString(aCurrentName));
  // With the old name selected, typing replaces it at once.
  edTag->selectAll();
  setWindowTitle(QString::fromStdString("Rename " + aItemKind));
  gbNewTagName->setTitle(QString::fromStdString("New " + aItemKind + " Name"));
}

std::string TRenameTagForm::NewName() const { return std::string(Trim(edTag->text().toStdString())); }

void TRenameTagForm::btnOkClick() {
  // The check sees the same trimmed text that the caller reads later. A refused name leaves the
  // dialog open, and no message is shown here.
  const std::string name = NewName();
  // The unchanged name (or a change of letter case only) needs no check.
  if (CompareTagNames(name, fInitialTag) == 0 || !IsValidNameCheck || IsValidNameCheck(name))
    accept();
}

} // namespace qv::desktop
