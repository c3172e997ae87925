/*
 * Builds the dialog that edits a virtual group's name, description and icon, and copies them from
 * and to a TGroupItem. The caller fills the widgets with FromGroupItem, runs the dialog and, once
 * it is accepted, calls ToGroupItem; OK itself writes nothing to a record. The icon lives in
 * fIconIndex rather than in a widget, so whatever changes it must call ShowIcon to bring the
 * picture in line. SelectIcon runs the picker through the replaceable RunIconPicker.
 */
#include "desktop/shell/forms/groupaddedit.h"

#include "desktop/shell/datamodule/resources.h"
#include "desktop/shell/forms/groupselecticon.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::forms {

TNewGroupForm::TNewGroupForm(int aStyle, const datamodule::IScaledIcons* aIcons, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), fIcons(aIcons) {
  setObjectName("NewGroupForm");
  setWindowTitle(aStyle == 0 ? "New Group" : "Edit Group");
  auto* layout = new QVBoxLayout(this);
  auto* top = new QWidget(this);
  // A child widget paints its own Window colour only with auto fill on; without this the white set
  // below would not show.
  top->setAutoFillBackground(true);
  QPalette palette = top->palette();
  palette.setColor(QPalette::Window, Qt::white);
  top->setPalette(palette);
  auto* grid = new QGridLayout(top);
  grid->addWidget(new QLabel("Group name", top), 0, 0);
  edGroupName = new QLineEdit(top);
  edGroupName->setObjectName("edGroupName");
  grid->addWidget(edGroupName, 0, 1, 1, 2);
  grid->addWidget(new QLabel("Description", top), 1, 0);
  mmoDescription = new QPlainTextEdit(top);
  mmoDescription->setObjectName("mmoDescription");
  grid->addWidget(mmoDescription, 1, 1, 1, 2);
  grid->addWidget(new QLabel("Icon", top), 2, 0);
  imgIcon = new QLabel(top);
  imgIcon->setFixedSize(21, 21);
  grid->addWidget(imgIcon, 2, 1);
  btnSelect = new QPushButton("Select...", top);
  grid->addWidget(btnSelect, 2, 2, Qt::AlignLeft);
  layout->addWidget(top);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOk = new QPushButton("&OK", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("&Cancel", this);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnSelect, &QPushButton::clicked, this, [this] { SelectIcon(); });
  connect(edGroupName, &QLineEdit::textChanged, this, [this] { UpdateOk(); });
  // The index is written on Accepted alone, so a cancelled picker leaves the caller's value as it
  // was.
  RunIconPicker = [this](int& aIndex) {
    TSelectIconForm picker(fIcons, this);
    picker.SetIconIndex(aIndex);
    if (picker.exec() != QDialog::Accepted)
      return false;
    aIndex = picker.IconIndex();
    return true;
  };
  resize(kClientWidth, kClientHeight);
  ShowIcon();
  UpdateOk();
  AfterConstruction();
}

void TNewGroupForm::FromGroupItem(const TGroupItem& aItem) {
  mmoDescription->setPlainText(QString::fromStdString(aItem.Comment));
  edGroupName->setText(QString::fromStdString(aItem.Name));
  fIconIndex = aItem.IconIndex;
  // Follows the new fIconIndex, as the picture does not track it by itself.
  ShowIcon();
  // setText reports only a changed text; this call covers a name equal to the one already shown.
  UpdateOk();
}

void TNewGroupForm::ToGroupItem(TGroupItem& aItem) const {
  aItem.Comment = mmoDescription->toPlainText().toStdString();
  aItem.Name = edGroupName->text().toStdString();
  aItem.IconIndex = fIconIndex;
}

void TNewGroupForm::SelectIcon() {
  int index = fIconIndex;
  // The picker works on a copy, so fIconIndex changes only on true. Calling an empty std::function
  // would throw, hence the first test.
  if (RunIconPicker && RunIconPicker(index)) {
    fIconIndex = index;
    ShowIcon();
  }
}

// Trimming serves this check alone: a name of blanks keeps OK off, while ToGroupItem hands over
// the text as typed.
void TNewGroupForm::UpdateOk() { btnOk->setEnabled(!edGroupName->text().trimmed().isEmpty()); }

void TNewGroupForm::ShowIcon() {
  if (fIcons == nullptr)
    return;
  // Scale relative to 96 dpi, read anew on each call: 96 gives 100, 120 gives 125, 144 gives 150.
  const int percent = 100 * logicalDpiX() / 96;
  int image = TSelectIconForm::kFirstImage + fIconIndex;
  // Indexes 0 to 29 map to images 124 to 153. Others, such as 30 with image 154, show the first
  // icon, but fIconIndex keeps its value and ToGroupItem returns it unchanged.
  if (fIconIndex < 0 || image > TSelectIconForm::kLastImage)
    image = TSelectIconForm::kFirstImage;
  imgIcon->setPixmap(fIcons->GetScaledIcons(percent, true).Pixmap(image));
}

void TNewGroupForm::showEvent(QShowEvent* aEvent) {
  TQVBaseForm::showEvent(aEvent);
  UpdateOk();
}

void TNewGroupForm::changeEvent(QEvent* aEvent) {
  TQVBaseForm::changeEvent(aEvent);
  if (aEvent->type() == QEvent::ScreenChangeInternal)
    ShowIcon();
}

} // namespace qv::forms
