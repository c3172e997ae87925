/*
 * Shows the group icons as a fixed grid and turns the focused cell into an icon index and back.
 * The caller sets the index, runs the dialog and reads IconIndex after it is accepted. Indexes
 * count cells row by row from 0, while CellImage adds the offset into the image list, so callers
 * never handle image numbers.
 */
#include "desktop/shell/forms/groupselecticon.h"

#include "desktop/shell/datamodule/resources.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv::forms {

// Row 2, column 3 gives 124 + 12 + 3 = 139, and the last cell, row 4, column 5, gives 153. A
// larger grid would repeat the first image in its extra cells.
int TSelectIconForm::CellImage(int aRow, int aColumn) {
  const int image = kFirstImage + aRow * kColumns + aColumn;
  return image > kLastImage ? kFirstImage : image;
}

TSelectIconForm::TSelectIconForm(const datamodule::IScaledIcons* aIcons, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), fIcons(aIcons) {
  setObjectName("SelectIconForm");
  setWindowTitle("Select Group Icon");
  auto* layout = new QVBoxLayout(this);
  vstIcons = new QTableWidget(kRows, kColumns, this);
  vstIcons->setObjectName("vstIcons");
  vstIcons->horizontalHeader()->hide();
  vstIcons->verticalHeader()->hide();
  vstIcons->horizontalHeader()->setDefaultSectionSize(32);
  vstIcons->verticalHeader()->setDefaultSectionSize(32);
  vstIcons->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  vstIcons->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  vstIcons->setShowGrid(true);
  vstIcons->setEditTriggers(QAbstractItemView::NoEditTriggers);
  vstIcons->setSelectionMode(QAbstractItemView::SingleSelection);
  // Both scroll bars are off, so the table must be large enough for its cells: 6 * 32 + 2 = 194
  // wide and 5 * 32 + 2 = 162 high.
  vstIcons->setFixedSize(kColumns * 32 + 2, kRows * 32 + 2);
  // A QTableWidget returns null for a cell that was never given an item, and ApplyIcons uses each
  // item unchecked, so this loop must come before it.
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      vstIcons->setItem(r, c, new QTableWidgetItem);
  layout->addWidget(vstIcons);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* ok = new QPushButton("&OK", this);
  ok->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", this);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(vstIcons, &QTableWidget::cellDoubleClicked, this, [this] { accept(); });
  ApplyIcons();
  AfterConstruction();
}

int TSelectIconForm::IconIndex() const {
  const QModelIndex focused = vstIcons->currentIndex();
  // Row 3, column 4 gives 3 * 6 + 4 = 22.
  return focused.isValid() ? focused.row() * kColumns + focused.column() : 0;
}

void TSelectIconForm::SetIconIndex(int aIndex) {
  // The reverse of IconIndex: 22 gives row 3, column 4. An index of 30 would be row 5, which the
  // grid does not have.
  vstIcons->setCurrentCell(aIndex / kColumns, aIndex % kColumns);
}

void TSelectIconForm::ApplyIcons() {
  if (fIcons == nullptr)
    return;
  // The icon list is chosen by the dpi of the moment, so the icons must be set again when that
  // changes.
  const int percent = 100 * logicalDpiX() / 96;
  const datamodule::TIconList& list = fIcons->GetScaledIcons(percent, true);
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c)
      vstIcons->item(r, c)->setIcon(list.Icon(CellImage(r, c)));
}

void TSelectIconForm::changeEvent(QEvent* aEvent) {
  TQVBaseForm::changeEvent(aEvent);
  if (aEvent->type() == QEvent::ScreenChangeInternal)
    ApplyIcons();
}

} // namespace qv::forms
