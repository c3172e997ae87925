/*
 * Lists font file paths in a dialog and hands the chosen one back to the caller. FillList loads
 * the rows, OpenSelected stores the current row's text in fSelectedPath and accepts, and
 * SelectedPath then returns it. Nothing is opened here, and Cancel leaves fSelectedPath as it was.
 */
#include "desktop/shell/forms/fontfilelocation.h"

#include "desktop/panels/fontviews.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv::forms {

TFontFileLocationForm::TFontFileLocationForm(QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("FontFileLocationForm");
  setWindowTitle("Open Font File Location");
  auto* layout = new QVBoxLayout(this);
  lbFiles = new QListWidget(this);
  lbFiles->setObjectName("lbFiles");
  layout->addWidget(lbFiles, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnOpen = new QPushButton("Open", this);
  btnOpen->setObjectName("btnOpen");
  btnOpen->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  buttons->addWidget(btnOpen);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  connect(btnOpen, &QPushButton::clicked, this, [this] { OpenSelected(); });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lbFiles, &QListWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
  resize(kClientWidth, kClientHeight);
  AfterConstruction();
}

void TFontFileLocationForm::FillList(const std::vector<std::string>& aResourcePaths) {
  lbFiles->clear();
  // Duplicates are not merged, so two members of one collection file give two equal rows.
  for (const std::string& path : aResourcePaths)
    lbFiles->addItem(QString::fromStdString(desktop::FontFilePath(path)));
  if (lbFiles->count() > 0)
    lbFiles->setCurrentRow(0);
}

void TFontFileLocationForm::OpenSelected() {
  QListWidgetItem* item = lbFiles->currentItem();
  // An item can stay current after a Ctrl click has deselected it, so both states are checked.
  // With nothing selected the dialog stays open.
  if (item == nullptr || !item->isSelected())
    return;
  fSelectedPath = item->text().toStdString();
  accept();
}

} // namespace qv::forms
