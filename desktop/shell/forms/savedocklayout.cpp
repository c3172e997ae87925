/*
 * Asks for a name and stores the current docking arrangement under it. The constructor fills the
 * box with the saved names, and OK goes through btnOkClick, which asks before a listed name is
 * reused. Every way out that the class handles ends in Close, which keeps the modal result that
 * ExecuteSaveDockLayout reads after exec() to decide whether to save.
 */
#include "desktop/shell/forms/savedocklayout.h"

#include "desktop/fontlist/glyphwarden/layoutmanager.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include <vector>

namespace qv::forms {

namespace {

constexpr char kOverwriteQuestion[] = "This layout name already exists. Are you sure you want to overwite it?";

int AskWithMessageBox(const std::string& aMessage) {
  return LocalizedMessageDlg(aMessage, mtConfirmation, {mbYes, mbNo, mbCancel}, 0);
}

} // namespace

// CustomizeWindowHint switches off the default title bar buttons, leaving just the title, so the
// dialog is left by OK, Cancel or Esc.
TSaveDockLayout::TSaveDockLayout(const desktop::TLayoutManager& aLayouts, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::CustomizeWindowHint),
      AskOverwrite(AskWithMessageBox) {
  setObjectName("SaveDockLayout");
  setWindowTitle("Save docking layout");

  gbLayoutName = new QGroupBox(" Layout name ", this);
  gbLayoutName->setObjectName("gbLayoutName");
  gbLayoutName->setGeometry(8, 8, 316, 53);
  cmbLayoutName = new QComboBox(gbLayoutName);
  cmbLayoutName->setObjectName("cmbLayoutName");
  cmbLayoutName->setEditable(true);
  // A typed name that matches no entry must not pick one on its own.
  cmbLayoutName->setInsertPolicy(QComboBox::NoInsert);
  cmbLayoutName->setGeometry(10, 20, 296, 23);

  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnOk->setGeometry(168, 70, 75, 25);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  btnCancel->setGeometry(249, 70, 75, 25);

  std::vector<std::string> names;
  aLayouts.GetLayoutNames(names);
  for (const std::string& name : names)
    cmbLayoutName->addItem(QString::fromStdString(name));
  // Adding the first entry to an empty combo box makes it current. Resetting the index leaves the
  // edit field blank, so a plain OK cannot overwrite the first layout.
  cmbLayoutName->setCurrentIndex(-1);

  connect(btnOk, &QPushButton::clicked, this, &TSaveDockLayout::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, [this] { Close(mrCancel); });

  setFixedSize(kClientWidth, kClientHeight);
  AfterConstruction();
}

TSaveDockLayout::~TSaveDockLayout() = default;

// "Work|Home" becomes "Work-Home". The name is not trimmed and may be empty; the caller deals with
// that.
std::string TSaveDockLayout::ChosenLayoutName() const {
  QString name = cmbLayoutName->currentText();
  name.replace(u'|', u'-');
  return name.toStdString();
}

void TSaveDockLayout::btnOkClick() {
  // The stored name decides: a name picked from the list, typed as it is
  // listed, or typed so that it becomes a listed one once its "|" are
  // replaced would all overwrite that layout.
  const QString chosen = QString::fromStdString(ChosenLayoutName());
  // MatchFixedString alone ignores case. With the second flag "work" does not match a listed
  // "Work" and is accepted without a question.
  if (cmbLayoutName->findText(chosen, Qt::MatchFixedString | Qt::MatchCaseSensitive) != -1) {
    // With no AskOverwrite set, the answer counts as yes.
    switch (AskOverwrite ? AskOverwrite(kOverwriteQuestion) : mrYes) {
      case mrYes: Close(mrOk); return;
      case mrNo: Close(mrCancel); return;
      default: return;  // Cancel: the dialog stays open to choose another name
    }
  }
  Close(mrOk);
}

// done() carries only accepted or rejected, so the finer result is kept in fModalResult, set
// before exec() can return.
void TSaveDockLayout::Close(int aModalResult) {
  fModalResult = aModalResult;
  done(aModalResult == mrOk ? QDialog::Accepted : QDialog::Rejected);
}

// QDialog calls this for Esc. Going through Close records mrCancel instead of leaving mrNone
// behind.
void TSaveDockLayout::reject() { Close(mrCancel); }

void TSaveDockLayout::showEvent(QShowEvent* aEvent) {
  TQVBaseForm::showEvent(aEvent);
  CenterOnScreen();
}

// An empty name is turned down only here, after the dialog has closed: nothing is saved and the
// result is false, the same as for Cancel.
bool ExecuteSaveDockLayout(desktop::TLayoutManager& aLayouts, QWidget* aOwner) {
  TSaveDockLayout dialog(aLayouts, aOwner);
  dialog.exec();
  if (dialog.ModalResult() != mrOk)
    return false;
  const std::string name = dialog.ChosenLayoutName();
  if (name.empty())
    return false;
  aLayouts.SaveLayout("", name);
  return true;
}

} // namespace qv::forms
