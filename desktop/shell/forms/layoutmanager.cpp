/*
 * Lets the user rename, load, delete and save dock layouts and give them shortcuts. The list box
 * and the id list run in parallel: a row number in one is the index in the other, so both have to
 * change together. Selecting a row fills the property fields, and the buttons then fetch the id of
 * that row and pass it to the layout manager. Wherever the list is rebuilt its signals are
 * blocked, and the fields are refreshed by hand once both lists agree again. Closing with the
 * button writes the settings out.
 */
#include "desktop/shell/forms/layoutmanager.h"

#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/shell/forms/savedocklayout.h"

#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>

namespace qv::forms {

namespace {

// The position is the shortcut index plus one: "(none)" at 0 stands for -1 and "CTRL+1" at 1 for
// 0. Loading and saving the properties both depend on this shift.
constexpr const char* kShortcutItems[] = {"(none)", "CTRL+1", "CTRL+2", "CTRL+3", "CTRL+4", "CTRL+5"};

constexpr char kInformation[] =
    "The layout of Glyphwarden can be modified to suit specific needs by dragging and docking the panels.\n\n"
    "To save the current layout, click the Save Current Layout button below.\n\n"
    "When you have several layouts, you can restore them through the view menu or via a shortcut which can be "
    "defined above.";

} // namespace

// Keeps references to both arguments, which must outlive the form. The list is filled after the
// signals are connected and the fields exist.
TLayoutManagerForm::TLayoutManagerForm(desktop::TLayoutManager& aLayouts, desktop::TGlyphwardenSettings& aSettings,
                                       QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                              Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      fLayouts(aLayouts), fSettings(aSettings) {
  setObjectName("LayoutManagerForm");
  setWindowTitle("Layout Manager");

  lbLayouts = new QListWidget(this);
  lbLayouts->setObjectName("lbLayouts");
  lbLayouts->setSelectionMode(QAbstractItemView::SingleSelection);
  lbLayouts->setGeometry(8, 8, 250, 200);

  gbProperties = new QGroupBox(" Layout Properties ", this);
  gbProperties->setObjectName("gbProperties");
  gbProperties->setGeometry(266, 8, 267, 200);
  auto* lblName = new QLabel("Name", gbProperties);
  lblName->setObjectName("lblName");
  lblName->setGeometry(10, 22, 247, 16);
  edName = new QLineEdit(gbProperties);
  edName->setObjectName("edName");
  edName->setGeometry(10, 40, 247, 23);
  auto* lblShortcut = new QLabel("Shortcut", gbProperties);
  lblShortcut->setObjectName("lblShortcut");
  lblShortcut->setGeometry(10, 72, 247, 16);
  cmbShortcut = new QComboBox(gbProperties);
  cmbShortcut->setObjectName("cmbShortcut");
  cmbShortcut->setGeometry(10, 90, 247, 23);
  for (const char* item : kShortcutItems)
    cmbShortcut->addItem(item);
  cmbShortcut->setCurrentIndex(0);
  btnSave = new QPushButton("Save", gbProperties);
  btnSave->setObjectName("btnSave");
  btnSave->setAutoDefault(false);
  btnSave->setGeometry(10, 164, 75, 25);
  btnLoad = new QPushButton("Load Layout", gbProperties);
  btnLoad->setObjectName("btnLoad");
  btnLoad->setAutoDefault(false);
  btnLoad->setGeometry(91, 164, 85, 25);
  btnDelete = new QPushButton("Delete", gbProperties);
  btnDelete->setObjectName("btnDelete");
  btnDelete->setAutoDefault(false);
  btnDelete->setGeometry(182, 164, 75, 25);

  btnSaveCurrent = new QPushButton("Save Current Layout", this);
  btnSaveCurrent->setObjectName("btnSaveCurrent");
  btnSaveCurrent->setAutoDefault(false);
  btnSaveCurrent->setGeometry(8, 216, 150, 25);

  lblInfo = new QLabel(kInformation, this);
  lblInfo->setObjectName("lblInfo");
  lblInfo->setTextFormat(Qt::PlainText);
  lblInfo->setWordWrap(true);
  lblInfo->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblInfo->setGeometry(8, 248, 440, 85);

  btnClose = new QPushButton("&Close", this);
  btnClose->setObjectName("btnClose");
  // Enter closes the window. The other buttons have auto-default switched off so that they do not
  // take over this role.
  btnClose->setDefault(true);
  btnClose->setGeometry(458, 308, 75, 25);

  btnSave->setEnabled(false);
  btnLoad->setEnabled(false);
  btnDelete->setEnabled(false);
  edName->setEnabled(false);
  cmbShortcut->setEnabled(false);

  // Reacts to the selection and not to mouse clicks, so moving through the list with the keyboard
  // updates the fields too.
  connect(lbLayouts, &QListWidget::itemSelectionChanged, this, &TLayoutManagerForm::lbLayoutsClick);
  connect(btnLoad, &QPushButton::clicked, this, &TLayoutManagerForm::btnLoadClick);
  connect(btnSave, &QPushButton::clicked, this, &TLayoutManagerForm::btnSaveClick);
  // Only the user's choice counts as a change, not the selection's display.
  connect(cmbShortcut, &QComboBox::activated, this, &TLayoutManagerForm::cmbShortcutChange);
  connect(btnDelete, &QPushButton::clicked, this, &TLayoutManagerForm::btnDeleteClick);
  connect(btnSaveCurrent, &QPushButton::clicked, this, &TLayoutManagerForm::btnSaveCurrentClick);
  connect(btnClose, &QPushButton::clicked, this, &TLayoutManagerForm::btnCloseClick);

  setFixedSize(kClientWidth, kClientHeight);
  FillList();
  AfterConstruction();
}

TLayoutManagerForm::~TLayoutManagerForm() = default;

void TLayoutManagerForm::ShowModalEx(desktop::TLayoutManager& aLayouts, desktop::TGlyphwardenSettings& aSettings,
                                     QWidget* aOwner) {
  TLayoutManagerForm form(aLayouts, aSettings, aOwner);
  form.exec();
}

// Reads the layouts anew and leaves none selected, so the property fields end up disabled.
void TLayoutManagerForm::FillList() {
  std::vector<std::string> names;
  std::vector<std::string> ids;
  fLayouts.GetLayoutNamesAndIds(names, ids);
  {
    // While the list is rebuilt, fIDList still holds the old ids. A selection signal in between
    // would pair a new row with an old id.
    const QSignalBlocker blocker(lbLayouts);
    lbLayouts->clear();
    for (const std::string& name : names)
      lbLayouts->addItem(QString::fromStdString(name));
    lbLayouts->setCurrentRow(-1);
  }
  fIDList = std::move(ids);
  fSelectedId = -1;
  // Stands in for the blocked signals, after names and ids match again.
  lbLayoutsClick();
}

// Returns the id of the selected row, or an empty string if there is none, which the button
// handlers take as nothing to do.
std::string TLayoutManagerForm::SelectedLayout() const {
  const int row = lbLayouts->currentRow();
  // A row can be current without being selected, so both are tested. The row is checked first
  // because item(-1) would give a null pointer.
  if (row < 0 || !lbLayouts->item(row)->isSelected() || static_cast<std::size_t>(row) >= fIDList.size())
    return {};
  return fIDList[static_cast<std::size_t>(row)];
}

void TLayoutManagerForm::EnableProperties(bool aEnabled) {
  btnLoad->setEnabled(aEnabled);
  btnSave->setEnabled(aEnabled);
  btnDelete->setEnabled(aEnabled);
  cmbShortcut->setEnabled(aEnabled);
  edName->setEnabled(aEnabled);
}

// Shows the selected layout's name and shortcut. Without a selection it disables the fields and
// leaves their contents alone.
void TLayoutManagerForm::lbLayoutsClick() {
  const int row = lbLayouts->currentRow();
  if (row < 0 || !lbLayouts->item(row)->isSelected() || static_cast<std::size_t>(row) >= fIDList.size()) {
    EnableProperties(false);
    return;
  }
  fSelectedId = row;
  edName->setText(lbLayouts->item(row)->text());
  // A layout without a shortcut gives -1 and selects entry 0, "(none)"; index 2 selects entry 3,
  // "CTRL+3".
  cmbShortcut->setCurrentIndex(fLayouts.GetShortcutIndex(fIDList[static_cast<std::size_t>(row)]) + 1);
  EnableProperties(true);
}

void TLayoutManagerForm::btnLoadClick() {
  const std::string id = SelectedLayout();
  if (!id.empty())
    fLayouts.LoadLayoutById(id);
}

void TLayoutManagerForm::btnSaveClick() {
  const std::string id = SelectedLayout();
  if (id.empty())
    return;
  desktop::TLayoutProperties properties;
  properties.Name = edName->text().toStdString();
  fLayouts.SetLayoutProperties(id, properties);
  // Undoes the shift of lbLayoutsClick: entry 0 is stored as -1, entry 3 as 2. Name and shortcut
  // are both set before the layout is saved.
  fLayouts.SetLayoutShortcut(id, cmbShortcut->currentIndex() - 1);
  fLayouts.SaveLayout(id, "");
  // Only the text of the entry is changed. Filling the list again would lose the selection.
  lbLayouts->currentItem()->setText(edName->text());
  // Choosing a shortcut or selecting a layout enables it again.
  btnSave->setEnabled(false);
}

void TLayoutManagerForm::cmbShortcutChange() { btnSave->setEnabled(true); }

void TLayoutManagerForm::btnDeleteClick() {
  // Read before anything is removed, since the same row is needed for both lists. A non-empty id
  // also shows that the row is valid.
  const int row = lbLayouts->currentRow();
  const std::string id = SelectedLayout();
  if (id.empty())
    return;
  fLayouts.DeleteLayoutById(id);
  // Removed at the same row as the list entry: after deleting row 1 of three, the former row 2 is
  // row 1 in both lists.
  fIDList.erase(fIDList.begin() + row);
  {
    // Taking the entry would move the selection to a neighbour.
    const QSignalBlocker blocker(lbLayouts);
    // takeItem hands the item over to the caller, so it has to be deleted here.
    delete lbLayouts->takeItem(row);
    lbLayouts->setCurrentRow(-1);
    lbLayouts->clearSelection();
  }
  fSelectedId = -1;
  edName->clear();
  // The signals were blocked, so the fields are disabled by this direct call.
  lbLayoutsClick();
}

void TLayoutManagerForm::btnSaveCurrentClick() {
  // A handler that has been set replaces the save dialog.
  if (SaveCurrentLayout)
    SaveCurrentLayout();
  else
    ExecuteSaveDockLayout(fLayouts, this);
  // Runs whether or not a layout was saved, as no result is looked at. The selection is lost
  // either way.
  FillList();
}

void TLayoutManagerForm::btnCloseClick() {
  // The layout changes reach the service now, not at the next batch.
  fSettings.SaveChanges();
  done(QDialog::Accepted);
}

void TLayoutManagerForm::PrepareScreenshot() {
  {
    // Selecting row 0 would otherwise run lbLayoutsClick with ids that do not belong to these
    // sample names.
    const QSignalBlocker blocker(lbLayouts);
    lbLayouts->clear();
    for (const char* name : {"Horizontal Layout", "Vertical Layout", "Minimal Layout"})
      lbLayouts->addItem(name);
    lbLayouts->setCurrentRow(0);
  }
  // Ids the settings never hold: the picture's buttons act on nothing.
  fIDList.assign(3, std::string());
  fSelectedId = 0;
  edName->setText("Horizontal Layout");
  // Entry 1 is "CTRL+1".
  cmbShortcut->setCurrentIndex(1);
  EnableProperties(true);
  btnSave->setEnabled(false);
  btnClose->setFocus();
}

void TLayoutManagerForm::showEvent(QShowEvent* aEvent) {
  TQVBaseForm::showEvent(aEvent);
  // Comes after the base class has handled the event, and on each show, so a moved window is
  // centred again when it reappears.
  CenterOnScreen();
}

} // namespace qv::forms
