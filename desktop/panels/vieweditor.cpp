/*
 * Two dialogs turn a set of filter controls into INI text and back, and ask for the name to keep
 * that text under. A user's move in a control runs Changed, which marks the editor dirty and, with
 * automatic update on, sends fresh text to the font view frame through ShowResults. Saving ends in
 * SaveUnder, which sends the text with the view's name in it and clears the dirty mark. Loading
 * runs the other way, from SourceReady through FromIni into the controls. The flag fUpdating is
 * shared by these paths: while it is set, signals from controls that the code fills do not count
 * as edits.
 */
#include "desktop/panels/vieweditor.h"

#include "desktop/client/helpers/inifiles.h"
#include "desktop/panels/fontviews.h"
#include "fontengine/base/features.h"
#include "foundation/rtl/inifiles.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <map>

namespace qv::desktop {
namespace {

constexpr const char* kIdent = "ident";
constexpr const char* kFields = "fields";
// Serves as the name of a loaded text that has no "dispname", and as the name under which unsaved
// conditions are shown.
constexpr const char* kNewView = "New View";
constexpr const char* kAskSave = "Do you want to save your current view?";
// The operator items after the empty one, and what they write.
constexpr const char* kOpTexts[] = {"IS", "IS NOT", "ABOVE", "BELOW", "BETWEEN"};
// Runs parallel to kOpTexts. The empty item takes box index 0, so index i + 1 stands for
// kOpKeys[i]: "BETWEEN" is item 5 and is written as kOpKeys[4], "between".
constexpr const char* kOpKeys[] = {"is", "isnot", "above", "below", "between"};
// Both the box index of "BETWEEN" and the number of operators, so it also bounds the loops over
// kOpKeys. It must change when the operator lists do.
constexpr int kBetween = 5;

QString Trimmed(const QString& aText) { return aText.trimmed(); }

// Stands in when no fAsk was given. The pressed button comes back as an int, so callers compare it
// with the same QMessageBox values in both cases.
int AskDefault(QWidget* aParent, const QString& aText, int aButtons) {
  return QMessageBox::question(aParent, QObject::tr("Confirm"), aText,
                               static_cast<QMessageBox::StandardButtons>(aButtons));
}

// Index 0 means no condition, 1 yes and 2 no. WriteYesNo and ReadYesNo rely on this order.
QComboBox* YesNoBox(QWidget* aParent) {
  auto* box = new QComboBox(aParent);
  box->addItems({"", "Yes", "No"});
  return box;
}

QComboBox* OpBox(QWidget* aParent) {
  auto* box = new QComboBox(aParent);
  box->addItem("");
  for (const char* text : kOpTexts)
    box->addItem(text);
  return box;
}

// The number travels as item data, so WriteRange reads it from there and SelectValue finds an item
// by it, whatever its text says.
QComboBox* ValueBox(QWidget* aParent, const std::vector<TViewEditorForm::TValueItem>& aItems) {
  auto* box = new QComboBox(aParent);
  for (const auto& item : aItems)
    box->addItem(item.Text, item.Value);
  return box;
}

// The engine's registered features by description, each carrying its tag.
QComboBox* FeatureBox(QWidget* aParent) {
  // Built and sorted at the first call and then shared by the feature boxes, so a feature
  // registered later does not show up. The stable sort keeps registry order between equal
  // descriptions.
  static const std::vector<std::pair<QString, std::uint32_t>> items = [] {
    std::vector<std::pair<QString, std::uint32_t>> list;
    for (const auto& desc : fontengine::FeatureRegistry())
      list.emplace_back(QString::fromStdString(desc.Description), desc.Feature.Feature());
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
      return QString::localeAwareCompare(a.first, b.first) < 0;
    });
    return list;
  }();
  auto* box = new QComboBox(aParent);
  box->setMaxVisibleItems(24);
  // The empty item carries 0 with the same unsigned type as the tags. It sits at index 0, so an
  // index above 0 means that a feature is chosen.
  box->addItem("", 0u);
  for (const auto& [text, tag] : items)
    box->addItem(text, tag);
  return box;
}

// The empty item writes no key at all: a missing key is how the text says that there is no
// condition. The resource box goes through here too, as its items keep the same order.
void WriteYesNo(TMemIniFile& aIni, const char* aKey, const QComboBox* aBox) {
  if (aBox->currentIndex() == 1)
    aIni.WriteString(kFields, aKey, "1");
  else if (aBox->currentIndex() == 2)
    aIni.WriteString(kFields, aKey, "0");
}

void ReadYesNo(const TMemIniFile& aIni, const char* aKey, QComboBox* aBox) {
  // A missing key has to select the empty item, or the box would keep the answer of the view shown
  // before.
  if (!aIni.ValueExists(kFields, aKey)) {
    aBox->setCurrentIndex(0);
    return;
  }
  // Only a whole number other than 0 reads as yes.
  aBox->setCurrentIndex(aIni.ReadInteger(kFields, aKey, 0) != 0 ? 1 : 2);
}

// Weight BETWEEN Light and Bold gives weightop=between, weightr=700 and weight=300. Other
// operators leave out the "r" key. A value box with nothing selected has no data and is written as
// 0, which ReadRange turns back into no selection, since no item has that value.
void WriteRange(TMemIniFile& aIni, const std::string& aKey, const QComboBox* aOp, const QComboBox* aLeft,
                const QComboBox* aRight) {
  const int op = aOp->currentIndex();
  // Covers -1, a box with no selection, as well as the empty item.
  if (op < 1 || op > kBetween)
    return;
  aIni.WriteString(kFields, aKey + "op", kOpKeys[op - 1]);
  if (op == kBetween)
    aIni.WriteInteger(kFields, aKey + "r", aRight->currentData().toInt());
  aIni.WriteInteger(kFields, aKey, aLeft->currentData().toInt());
}

// Undoes WriteRange. A missing or unknown operator selects the empty item and leaves the value
// boxes alone. A value that no item has, such as a weight of 450, shows as no selection instead of
// a wrong item.
void ReadRange(const TMemIniFile& aIni, const std::string& aKey, QComboBox* aOp, QComboBox* aLeft,
               QComboBox* aRight) {
  const std::string op = aIni.ReadString(kFields, aKey + "op", "");
  int index = 0;
  for (int i = 0; i < kBetween; ++i)
    if (op == kOpKeys[i])
      index = i + 1;
  aOp->setCurrentIndex(index);
  if (index == 0)
    return;
  // The short circuit keeps the right box untouched unless the operator is "between", as its key
  // is written for that one alone.
  if (index == kBetween && !TViewEditorForm::SelectValue(aRight, aIni.ReadInteger(kFields, aKey + "r", 0)))
    aRight->setCurrentIndex(-1);
  if (!TViewEditorForm::SelectValue(aLeft, aIni.ReadInteger(kFields, aKey, 0)))
    aLeft->setCurrentIndex(-1);
}

} // namespace

// ---------------------------------------------------------------- save view

TSaveViewForm::TSaveViewForm(TGlyphwardenViewGenerator* aViewGenerator, TViewEditorAsk aAsk, QWidget* aParent)
    : QDialog(aParent), fViewGenerator(aViewGenerator), fAsk(std::move(aAsk)) {
  setObjectName("SaveViewForm");
  setWindowTitle("Save View");
  auto* layout = new QVBoxLayout(this);
  lbViews = new QListWidget(this);
  lbViews->setObjectName("lbViews");
  layout->addWidget(lbViews);
  auto* nameRow = new QHBoxLayout;
  nameRow->addWidget(new QLabel("Name:", this));
  edViewName = new QLineEdit(this);
  edViewName->setObjectName("edViewName");
  nameRow->addWidget(edViewName);
  layout->addLayout(nameRow);
  pbLoading = new QProgressBar(this);
  // An empty range makes Qt show a busy bar, which fits a wait of unknown length.
  pbLoading->setRange(0, 0);
  layout->addWidget(pbLoading);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnSave = new QPushButton("Save", this);
  btnSave->setDefault(true);
  // Stays off until UpdateSave finds both a loaded list and a name that is not blank. Before the
  // list is there, Save could not tell whether a name is taken.
  btnSave->setEnabled(false);
  auto* cancel = new QPushButton("Cancel", this);
  buttons->addWidget(btnSave);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(btnSave, &QPushButton::clicked, this, [this] { Save(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(edViewName, &QLineEdit::textChanged, this, [this] { UpdateSave(); });
  connect(lbViews, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* aItem) { edViewName->setText(aItem->text()); });
  connect(lbViews, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* aItem) {
    edViewName->setText(aItem->text());
    Save();
  });
  // Comes last because ListReady writes to the widgets made above. Without a generator the list
  // never counts as loaded and the button stays off.
  if (fViewGenerator != nullptr)
    fViewGenerator->RequestViewList(TViewGeneratorReadyCallBack::Of<&TSaveViewForm::ListReady>(this), tglUser);
}

TSaveViewForm::~TSaveViewForm() {
  // The callback is built from the same method and object as in the constructor, so it names that
  // request. An answer after this point would reach a destroyed dialog.
  if (fViewGenerator != nullptr)
    fViewGenerator->AbortRequests(TViewGeneratorReadyCallBack::Of<&TSaveViewForm::ListReady>(this));
}

void TSaveViewForm::PrepareAs(bool aSaveAs) {
  fSaveAs = aSaveAs;
  setWindowTitle(aSaveAs ? "Save View As..." : "Save View");
}

bool TSaveViewForm::Execute() {
  PrepareAs(false);
  return exec() == QDialog::Accepted;
}

bool TSaveViewForm::ExecuteAs() {
  PrepareAs(true);
  return exec() == QDialog::Accepted;
}

// A failed request also ends the wait: the list stays empty, the name box gets "View 1" and saving
// becomes possible.
void TSaveViewForm::ListReady(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted) {
  aAccepted = true;
  lbViews->clear();
  if (!aParms.Failed()) {
    TVirtualResultSet& rows = aParms.StaticSet();
    for (int r = 0; r < rows.NumRows(); ++r) {
      TDBRow* row = rows.Row(r);
      // The name is read from field 1, so rows with fewer than two fields, like null rows, are
      // passed over.
      if (row != nullptr && row->FieldCount() >= 2)
        lbViews->addItem(QString::fromStdString(row->FieldByIndex(1)->AsWideString()));
    }
  }
  pbLoading->hide();
  fListLoaded = true;
  // Counts the names shown, not the rows received: three listed views suggest "View 4".
  edViewName->setText(QString("View %1").arg(lbViews->count() + 1));
  // Setting the text signals only when it differs from what is there. This call covers the case
  // where it does not, now that fListLoaded has changed.
  UpdateSave();
}

void TSaveViewForm::UpdateSave() { btnSave->setEnabled(fListLoaded && !Trimmed(edViewName->text()).isEmpty()); }

void TSaveViewForm::Save() {
  const QString typed = edViewName->text();
  if (Trimmed(typed).isEmpty())
    return;
  // Kept as typed, blanks included. It is set before the question, but RunSaveForm reads it only
  // after the dialog was accepted.
  fViewName = typed.toStdString();
  // The service drops blanks around a name, so a name that differs only
  // in them replaces the listed view too.
  for (int i = 0; i < lbViews->count(); ++i)
    if (Trimmed(lbViews->item(i)->text()).compare(Trimmed(typed), Qt::CaseInsensitive) == 0) {
      // Reached for a match that ignores case as well as outer blanks: "my view " meets a listed
      // "My View".
      const QString question = "The selected view already exists, do you want to overwrite it?";
      const int answer = fAsk ? fAsk(question, QMessageBox::Yes | QMessageBox::No)
                              : AskDefault(this, question, QMessageBox::Yes | QMessageBox::No);
      if (answer != QMessageBox::Yes)
        return;
      // One yes is enough, even if further listed names would match.
      break;
    }
  accept();
}

// -------------------------------------------------------------- view editor

const std::vector<TViewEditorForm::TValueItem>& TViewEditorForm::WeightItems() {
  // The ascending order matters: RangeRule compares item positions, not values, and the last item
  // is the first upper end of a range.
  static const std::vector<TValueItem> items = {
      {"Thin", 100},     {"Extra-Light", 200}, {"Light", 300},      {"Normal", 400}, {"Medium", 500},
      {"Semi-bold", 600}, {"Bold", 700},       {"Extra-bold", 800}, {"Black", 900}, {"Extra-black", 950}};
  return items;
}

const std::vector<TViewEditorForm::TValueItem>& TViewEditorForm::WidthItems() {
  // Must ascend for the same reason as the weights.
  static const std::vector<TValueItem> items = {
      {"Ultra-condensed", 1}, {"Extra-condensed", 2}, {"Condensed", 3},      {"Semi-condensed", 4},
      {"Medium (normal)", 5}, {"Semi-Expanded", 6},   {"Expanded", 7},       {"Extra-expanded", 8},
      {"Ultra-expanded", 9}};
  return items;
}

// Leaves the selection as it was when no item matches, so the caller decides on a fallback.
bool TViewEditorForm::SelectValue(QComboBox* aBox, int aValue) {
  const int index = aBox->findData(aValue);
  if (index < 0)
    return false;
  aBox->setCurrentIndex(index);
  return true;
}

TViewEditorForm::TViewEditorForm(TGlyphwardenViewGenerator* aViewGenerator, TFontViewFrame* aFontViews,
                                 TViewEditorAsk aAsk, QWidget* aParent)
    : QDialog(aParent), fViewGenerator(aViewGenerator), fFontViews(aFontViews), fAsk(std::move(aAsk)) {
  setObjectName("ViewEditorForm");
  setWindowTitle("View Editor");
  // Holds Changed off until the controls have their first state, so the editor opens clean with
  // both save actions disabled.
  fUpdating = true;
  auto* layout = new QVBoxLayout(this);
  auto* toolbar = new QToolBar(this);
  acNewView = toolbar->addAction("New View");
  acNewView->setToolTip("Create a new view");
  toolbar->addSeparator();
  acSaveView = toolbar->addAction("Save View");
  acSaveView->setToolTip("Save view");
  acSaveViewAs = toolbar->addAction("Save As");
  acSaveViewAs->setToolTip("Save view as");
  layout->addWidget(toolbar);
  connect(acNewView, &QAction::triggered, this, [this] { NewView(); });
  connect(acSaveView, &QAction::triggered, this, [this] { SaveView(); });
  connect(acSaveViewAs, &QAction::triggered, this, [this] { SaveViewAs(); });

  auto* group = new QGroupBox(" Match all of the following ", this);
  auto* grid = new QGridLayout(group);
  int row = 0;
  // Each call fills one grid row. The widget spans three columns because the feature row needs
  // three boxes side by side.
  auto addRow = [&](const char* aLabel, QWidget* aWidget) {
    grid->addWidget(new QLabel(aLabel, group), row, 0);
    grid->addWidget(aWidget, row++, 1, 1, 3);
  };
  addRow("Installed", cmbInstalled = YesNoBox(group));
  addRow("Loaded", cmbLoaded = YesNoBox(group));
  addRow("Regular", cmbRegular = YesNoBox(group));
  addRow("Italic", cmbItalic = YesNoBox(group));
  cmbClassification = new QComboBox(group);
  // ToIniString writes the item's index as the value, so this order is part of the saved text:
  // Serif is 1 and Symbolic is 5.
  cmbClassification->addItems({"", "Serif", "Sans", "Decorative", "Script", "Symbolic"});
  addRow("Classification", cmbClassification);
  // The pointers are taken by reference so that the form's own members receive the new widgets.
  auto addRange = [&](const char* aLabel, QComboBox*& aOp, QComboBox*& aLeft, QLabel*& aAnd, QComboBox*& aRight,
                      const std::vector<TValueItem>& aItems) {
    grid->addWidget(new QLabel(aLabel, group), row, 0);
    aOp = OpBox(group);
    aLeft = ValueBox(group, aItems);
    aAnd = new QLabel("and", group);
    aRight = ValueBox(group, aItems);
    // With the left box on its first item, a newly chosen BETWEEN covers the whole scale, for
    // weights 100 to 950.
    aRight->setCurrentIndex(aRight->count() - 1);
    auto* line = new QHBoxLayout;
    line->addWidget(aOp);
    line->addWidget(aLeft);
    line->addWidget(aAnd);
    line->addWidget(aRight);
    grid->addLayout(line, row++, 1, 1, 3);
  };
  addRange("Weight", cmbWeight, cmbWeightLeft, lblWeightAnd, cmbWeightRight, WeightItems());
  addRange("Width", cmbWidth, cmbWidthLeft, lblWidthAnd, cmbWidthRight, WidthItems());
  cmbResAvail = new QComboBox(group);
  cmbResAvail->addItems({"", "Available", "Not available"});
  addRow("Resource", cmbResAvail);
  grid->addWidget(new QLabel("Features", group), row, 0);
  cmbFeature1 = FeatureBox(group);
  cmbFeature2 = FeatureBox(group);
  cmbFeature3 = FeatureBox(group);
  grid->addWidget(cmbFeature1, row, 1);
  grid->addWidget(cmbFeature2, row, 2);
  grid->addWidget(cmbFeature3, row++, 3);
  addRow("Note", edNote = new QLineEdit(group));
  mmoTags = new QPlainTextEdit(group);
  mmoTags->setMaximumHeight(60);
  addRow("Tags", mmoTags);
  // A separate row counter, so these boxes stand beside the first rows in columns 4 and 5.
  int right = 0;
  auto addRight = [&](const char* aLabel, QComboBox*& aBox) {
    grid->addWidget(new QLabel(aLabel, group), right, 4);
    grid->addWidget(aBox = YesNoBox(group), right++, 5);
  };
  addRight("Monospaced", cmbMono);
  addRight("Symbol", cmbSymbol);
  addRight("Color", cmbColor);
  addRight("Variable", cmbVariation);
  layout->addWidget(group);

  pbLoading = new QProgressBar(this);
  pbLoading->setRange(0, 0);
  pbLoading->hide();
  layout->addWidget(pbLoading);
  lblMessage = new QLabel(this);
  lblMessage->hide();
  layout->addWidget(lblMessage);
  auto* bottom = new QHBoxLayout;
  chkAutoUpdate = new QCheckBox("Automatic update", this);
  chkAutoUpdate->setChecked(true);
  bottom->addWidget(chkAutoUpdate);
  bottom->addStretch();
  btnShowResults = new QPushButton("Show Results", this);
  btnShowResults->setEnabled(false);
  btnClose = new QPushButton("Close", this);
  bottom->addWidget(btnShowResults);
  bottom->addWidget(btnClose);
  layout->addLayout(bottom);
  connect(btnShowResults, &QPushButton::clicked, this, [this] { ShowResults(); });
  connect(btnClose, &QPushButton::clicked, this, [this] { reject(); });
  // Switching updates back on sends the conditions at once, to catch up with edits made while they
  // were off.
  connect(chkAutoUpdate, &QCheckBox::toggled, this, [this](bool aOn) {
    btnShowResults->setEnabled(!aOn);
    if (aOn)
      ShowResults();
  });

  for (QComboBox* box : {cmbInstalled, cmbLoaded, cmbRegular, cmbItalic, cmbClassification, cmbResAvail, cmbFeature1,
                         cmbFeature2, cmbFeature3, cmbMono, cmbSymbol, cmbColor, cmbVariation})
    connect(box, &QComboBox::currentIndexChanged, this, [this] { Changed(); });
  connect(edNote, &QLineEdit::textChanged, this, [this] { Changed(); });
  connect(mmoTags, &QPlainTextEdit::textChanged, this, [this] { Changed(); });
  // The moved box is captured so that RangeRule knows which end must give way. The rule runs
  // before Changed, so the text sent has the ends in order. When the rule moves the other box,
  // that box's signal runs Changed as well.
  for (QComboBox* box : {cmbWeight, cmbWeightLeft, cmbWeightRight})
    connect(box, &QComboBox::currentIndexChanged, this, [this, box] {
      RangeRule(cmbWeight, cmbWeightLeft, lblWeightAnd, cmbWeightRight, box);
      Changed();
    });
  for (QComboBox* box : {cmbWidth, cmbWidthLeft, cmbWidthRight})
    connect(box, &QComboBox::currentIndexChanged, this, [this, box] {
      RangeRule(cmbWidth, cmbWidthLeft, lblWidthAnd, cmbWidthRight, box);
      Changed();
    });
  RangeRule(cmbWeight, cmbWeightLeft, lblWeightAnd, cmbWeightRight, nullptr);
  RangeRule(cmbWidth, cmbWidthLeft, lblWidthAnd, cmbWidthRight, nullptr);
  fUpdating = false;
  UpdateActions();
}

TViewEditorForm::~TViewEditorForm() {
  if (fViewGenerator != nullptr)
    fViewGenerator->AbortRequests(TViewGeneratorReadyCallBack::Of<&TViewEditorForm::SourceReady>(this));
}

// Sets which boxes are enabled, then keeps left at or below right by pulling the end that did not
// move. With Normal (3) on the right, moving left to Bold (6) sets right to Bold too. A null
// aMoved updates the enabled state alone.
void TViewEditorForm::RangeRule(QComboBox* aOp, QComboBox* aLeft, QLabel* aAnd, QComboBox* aRight,
                                QComboBox* aMoved) {
  const bool between = aOp->currentIndex() == kBetween;
  aLeft->setEnabled(aOp->currentIndex() > 0);
  aAnd->setEnabled(between);
  aRight->setEnabled(between);
  // While loading, the ends stay as the text gave them. An end with no selection has index -1 and
  // cannot be compared.
  if (!between || fUpdating || aLeft->currentIndex() < 0 || aRight->currentIndex() < 0)
    return;
  if (aMoved == aLeft && aLeft->currentIndex() > aRight->currentIndex())
    aRight->setCurrentIndex(aLeft->currentIndex());
  else if (aMoved == aRight && aRight->currentIndex() < aLeft->currentIndex())
    aLeft->setCurrentIndex(aRight->currentIndex());
}

std::string TViewEditorForm::ToIniString(bool aAddIdent) const {
  TMemIniFile ini;
  // The name goes in for a save but not for a mere display of results.
  if (aAddIdent)
    ini.WriteString(kIdent, "dispname", fEditingView);
  WriteYesNo(ini, "regular", cmbRegular);
  WriteYesNo(ini, "italic", cmbItalic);
  WriteRange(ini, "weight", cmbWeight, cmbWeightLeft, cmbWeightRight);
  WriteRange(ini, "width", cmbWidth, cmbWidthLeft, cmbWidthRight);
  WriteYesNo(ini, "installed", cmbInstalled);
  WriteYesNo(ini, "loaded", cmbLoaded);
  WriteYesNo(ini, "monospaced", cmbMono);
  WriteYesNo(ini, "symbol", cmbSymbol);
  WriteYesNo(ini, "available", cmbResAvail);
  WriteYesNo(ini, "variation", cmbVariation);
  WriteYesNo(ini, "color", cmbColor);
  if (cmbClassification->currentIndex() > 0) {
    ini.WriteString(kFields, "classificationop", "is");
    ini.WriteInteger(kFields, "classification", cmbClassification->currentIndex());
  }
  // Chosen features close up: the first chosen is always "features".
  static constexpr const char* kFeatureKeys[] = {"features", "features2", "features3"};
  // With the first box empty and the other two set, the tags go to "features" and "features2", so
  // after loading they appear in the first two boxes.
  int next = 0;
  for (const QComboBox* box : {cmbFeature1, cmbFeature2, cmbFeature3})
    if (box->currentIndex() > 0)
      ini.WriteString(kFields, kFeatureKeys[next++], std::to_string(box->currentData().toUInt()));
  const QString note = Trimmed(edNote->text());
  if (!note.isEmpty()) {
    ini.WriteString(kFields, "commentop", "like");
    ini.WriteString(kFields, "comment", note.toStdString());
  }
  const QString tags = Trimmed(mmoTags->toPlainText());
  if (!tags.isEmpty())
    ini.WriteString(kFields, "tags", tags.toStdString());
  return MemIniFileToText(ini);
}

void TViewEditorForm::FromIni(const std::string& aIniData) {
  // SourceReady calls this between BeginUpdate and EndUpdate, so the earlier state is put back
  // rather than cleared.
  const bool wasUpdating = fUpdating;
  fUpdating = true;
  TMemIniFile ini;
  MemIniFileFromText(ini, aIniData);
  fEditingView = ini.ReadString(kIdent, "dispname", kNewView);
  ReadYesNo(ini, "regular", cmbRegular);
  ReadYesNo(ini, "italic", cmbItalic);
  ReadYesNo(ini, "installed", cmbInstalled);
  ReadYesNo(ini, "loaded", cmbLoaded);
  ReadYesNo(ini, "monospaced", cmbMono);
  ReadYesNo(ini, "symbol", cmbSymbol);
  ReadYesNo(ini, "available", cmbResAvail);
  ReadYesNo(ini, "variation", cmbVariation);
  ReadYesNo(ini, "color", cmbColor);
  ReadRange(ini, "weight", cmbWeight, cmbWeightLeft, cmbWeightRight);
  ReadRange(ini, "width", cmbWidth, cmbWidthLeft, cmbWidthRight);
  // Needed besides the signals, which do not come when an index stays the same.
  RangeRule(cmbWeight, cmbWeightLeft, lblWeightAnd, cmbWeightRight, nullptr);
  RangeRule(cmbWidth, cmbWidthLeft, lblWidthAnd, cmbWidthRight, nullptr);
  if (ini.ValueExists(kFields, "classification")) {
    const int index = ini.ReadInteger(kFields, "classification", -1);
    if (index >= 0 && index < cmbClassification->count())
      cmbClassification->setCurrentIndex(index);
  }
  static constexpr const char* kFeatureKeys[] = {"features", "features2", "features3"};
  QComboBox* boxes[] = {cmbFeature1, cmbFeature2, cmbFeature3};
  for (int i = 0; i < 3; ++i)
    if (ini.ValueExists(kFields, kFeatureKeys[i])) {
      const std::string value = ini.ReadString(kFields, kFeatureKeys[i], "");
      char* end = nullptr;
      const unsigned long tag = std::strtoul(value.c_str(), &end, 10);
      // The whole value must be a decimal number: an empty text or one like "12x" gives -1. The
      // test for an index above 0 then also drops a 0, which would find the empty item.
      const int index = end != value.c_str() && *end == '\0' ? boxes[i]->findData(static_cast<std::uint32_t>(tag)) : -1;
      if (index > 0)
        boxes[i]->setCurrentIndex(index);
    }
  edNote->setText(QString::fromStdString(ini.ReadString(kFields, "comment", "")));
  mmoTags->setPlainText(QString::fromStdString(ini.ReadString(kFields, "tags", "")));
  fIsDirty = false;
  fUpdating = wasUpdating;
  UpdateActions();
}

void TViewEditorForm::SourceReady(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted) {
  aAccepted = false;
  // The order of the tests counts: the rows are looked at after a failure is ruled out, and the
  // first row after the count shows that there is one.
  if (aParms.Failed() || aParms.StaticSet().NumRows() == 0 || aParms.StaticSet().Row(0) == nullptr ||
      aParms.StaticSet().Row(0)->FieldCount() < 1) {
    lblMessage->setText("View data not available");
    lblMessage->show();
    return;
  }
  const std::string source = aParms.StaticSet().Row(0)->FieldByIndex(0)->AsWideString();
  SetWaitState(false);
  BeginUpdate();
  FromIni(source);
  EndUpdate();
}

void TViewEditorForm::SetWaitState(bool aWait) {
  pbLoading->setVisible(aWait);
  for (QWidget* w : std::initializer_list<QWidget*>{cmbRegular, cmbItalic, cmbWeight, cmbWeightLeft, cmbWeightRight,
                                                    cmbWidth, cmbWidthLeft, cmbWidthRight, cmbMono, cmbSymbol, mmoTags})
    w->setEnabled(!aWait);
  // The loop above also enables the value boxes of a range without an operator, so the range rule
  // has to run again.
  if (!aWait) {
    RangeRule(cmbWeight, cmbWeightLeft, lblWeightAnd, cmbWeightRight, nullptr);
    RangeRule(cmbWidth, cmbWidthLeft, lblWidthAnd, cmbWidthRight, nullptr);
  }
}

void TViewEditorForm::ClearForm() {
  // Keeps the many resets from each sending a result. One call at the end sends the outcome,
  // whatever the automatic update box says.
  fUpdating = true;
  for (QComboBox* box : {cmbRegular, cmbItalic, cmbMono, cmbSymbol, cmbWeight, cmbWidth})
    box->setCurrentIndex(0);
  cmbWeightLeft->setCurrentIndex(0);
  cmbWidthLeft->setCurrentIndex(0);
  cmbWeightRight->setCurrentIndex(cmbWeightRight->count() - 1);
  cmbWidthRight->setCurrentIndex(cmbWidthRight->count() - 1);
  mmoTags->clear();
  RangeRule(cmbWeight, cmbWeightLeft, lblWeightAnd, cmbWeightRight, nullptr);
  RangeRule(cmbWidth, cmbWidthLeft, lblWidthAnd, cmbWidthRight, nullptr);
  fUpdating = false;
  fIsDirty = false;
  UpdateActions();
  ShowResults();
}

void TViewEditorForm::Changed() {
  if (fUpdating)
    return;
  fIsDirty = true;
  UpdateActions();
  if (chkAutoUpdate->isChecked())
    ShowResults();
}

void TViewEditorForm::UpdateActions() {
  acSaveView->setEnabled(fIsDirty);
  acSaveViewAs->setEnabled(fIsDirty);
}

void TViewEditorForm::ShowResults() {
  // Leaves fEditingView and the dirty mark alone, so showing results never counts as saving.
  if (fFontViews != nullptr)
    fFontViews->SetCompileView(kNewView, ToIniString(false), "", false);
}

void TViewEditorForm::SaveUnder(const std::string& aName) {
  // Must come before ToIniString, which writes fEditingView into the text. SaveView passes that
  // very string as aName, and assigning it to itself is harmless.
  fEditingView = aName;
  if (fFontViews != nullptr)
    fFontViews->SetCompileView(aName, ToIniString(true), "", true);
  fIsDirty = false;
  UpdateActions();
}

bool TViewEditorForm::RunSaveForm(bool aSaveAs, std::string& aName) {
  TSaveViewForm form(fViewGenerator, fAsk, this);
  // Points to a dialog on the stack, so it is valid just while the dialog runs and is cleared
  // right after. On cancel, aName is left untouched.
  fSaveForm = &form;
  const bool ok = aSaveAs ? form.ExecuteAs() : form.Execute();
  fSaveForm = nullptr;
  if (ok)
    aName = form.ViewName();
  return ok;
}

void TViewEditorForm::SaveView() {
  // A view that already has a name is saved again under it without asking.
  if (!fEditingView.empty()) {
    SaveUnder(fEditingView);
    return;
  }
  std::string name;
  if (RunSaveForm(false, name))
    SaveUnder(name);
}

void TViewEditorForm::SaveViewAs() {
  std::string name;
  if (RunSaveForm(true, name))
    SaveUnder(name);
}

void TViewEditorForm::NewView() {
  if (!fIsDirty)
    return;
  const int answer = fAsk ? fAsk(kAskSave, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)
                          : AskDefault(this, kAskSave, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer == QMessageBox::Yes)
    SaveView();
  else if (answer == QMessageBox::No)
    ClearForm();
}

bool TViewEditorForm::MayClose() {
  if (!fIsDirty)
    return true;
  const int answer = fAsk ? fAsk(kAskSave, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)
                          : AskDefault(this, kAskSave, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  if (answer == QMessageBox::Cancel)
    return false;
  if (answer == QMessageBox::Yes)
    SaveView();
  return true;
}

void TViewEditorForm::reject() {
  // The Close button, the Escape key and closing the window all arrive here. The flag keeps a
  // nested call during the base class's work from asking again, and it is dropped afterwards so
  // that a reopened editor asks anew.
  if (fClosing || MayClose()) {
    fClosing = true;
    QDialog::reject();
    fClosing = false;
  }
}

} // namespace qv::desktop
