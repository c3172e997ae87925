/*
 * Asks for one tag name and closes with OK only when the caller's check takes the trimmed text.
 * The check sees the same string that TagName returns afterwards, so what was checked is what the
 * caller gets.
 */
#include "desktop/shell/forms/addtag.h"

#include "foundation/rtl/sysutils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::forms {

TAddTagForm::TAddTagForm(QWidget* aOwner) : TQVBaseForm(aOwner) {
  setObjectName("AddTagForm");
  setWindowTitle("Add Tag");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  auto* label = new QLabel("Tag Name", this);
  edTag = new QLineEdit(this);
  edTag->setObjectName("edTag");
  label->setBuddy(edTag);
  row->addWidget(label);
  row->addWidget(edTag, 1);
  layout->addLayout(row);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnOk = new QPushButton("&OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("&Cancel", this);
  btnCancel->setObjectName("btnCancel");
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  resize(kClientWidth, kClientHeight);
  AfterConstruction();
}

// Empties the edit so that a dialog used again does not start with the previous name.
void TAddTagForm::Initialize() { edTag->clear(); }

std::string TAddTagForm::TagName() const { return std::string(Trim(edTag->text().toStdString())); }

// With no check set, any name passes, even an empty one. A refused name leaves the dialog open
// with its text and shows no message, so telling the user is up to the check.
void TAddTagForm::btnOkClick() {
  if (!fIsValidNameCheck || fIsValidNameCheck(TagName()))
    accept();
}

} // namespace qv::forms
