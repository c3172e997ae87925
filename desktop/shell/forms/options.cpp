/*
 * Builds the modal options dialog and moves its values between the widgets and the settings store.
 * The constructor creates the pages, connects them and then calls LoadSettings, which fills the
 * widgets under fLoading; Apply and OK send the values back through SaveSettings in one update.
 * The two text pages share one set of methods working on a TTextListPage, whose view rows and list
 * entries must keep the same order. Edits there go into the lists at once and into the settings
 * with the next save, while a language choice and the window placement are stored without either
 * button.
 */
#include "desktop/shell/forms/options.h"

#include "desktop/client/glyphwarden/settings.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/ncl/languagemanager.h"
#include "foundation/ncl/languagemanager.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStringDecoder>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace qv::forms {

namespace {

// Section and name of the stored window placement. The constructor restores with this pair and the
// destructor stores with it, so both have to use the same values.
constexpr const char* kFormsSection = "forms";
constexpr const char* kFormName = "options";
constexpr const char* kFileFilter = "Text Files (*.txt);;All Files (*)";

// One row of a check list: one boolean setting.
struct TCheckSetting {
  // Section and Name together are the settings key, for loading and saving alike.
  const char* Section;
  const char* Name;
  // Handed to ReadBool as the default. SaveCheckList writes the box's state whether or not it
  // equals this.
  bool Default;
  const char* Caption;
};

// A row's position here is also the index of its item in the tree. Rows may be reordered, since
// the tree is built from the same array, but the array size must match the rows listed: a larger
// size would add rows whose strings are null pointers.
constexpr std::array<TCheckSetting, 7> kFontViewSettings{{
    {"fontlist", "display.rowstriping", false, "Use row striping"},
    {"fontlist", "display.horzgridlines", true, "Show horizontal grid lines"},
    {"fontlist", "display.vertgridlines", true, "Show vertical grid lines"},
    {"fontlist", "display.forcetypeicon", false, "Always show font type icon"},
    {"fontlist", "display.fullsubcountcategory", true, "Append \"fonts\" and \"families\" text to categories"},
    {"fontlist", "display.fullsubcountfamily", false, "Append \"fonts\" text to font family count"},
    {"fontlist", "display.missinginred", false, "Show preview with missing characters in red"},
}};

constexpr std::array<TCheckSetting, 10> kWarningSettings{{
    {"warnings", "installmanyfonts", true, "Warn when installing more than 100 fonts"},
    {"warnings", "loadmanyfonts", true, "Warn when loading more than 100 fonts"},
    {"warnings", "uninstallmanyfonts", true, "Warn when uninstalling more than 100 fonts"},
    {"warnings", "characteriscopiedfromunactivefont", true, "Warn when copying a character from an inactive font"},
    {"warnings", "deleteuserview", true, "Warn when deleting a view"},
    {"warnings", "installball", true, "Warn when installing a font by clicking the ball in the state column"},
    {"warnings", "uninstallbal", true, "Warn when uninstalling a font by clicking the ball in the state column"},
    {"warnings", "changerating", true, "Warn when changing a font rating by clicking a star"},
    {"warnings", "tagmanyfonts", true, "Warn when modifying tags on more than 100 fonts at once"},
    {"warnings", "notemanyfonts", true, "Warn when modifying note on more than 100 fonts at once"},
}};

constexpr std::array<TCheckSetting, 2> kNotificationSettings{{
    {"notifications", "registryissues", true, "Notify me of new registry issues"},
    {"notifications", "proxynotavailable", true, "Notify me when Relaydesk is not available"},
}};

// The names OptionsFormTabFromName understands. They are not the captions on the tabs: the page
// called FontViews here is shown as "Font Lists".
constexpr std::array<std::pair<TOptionsFormTab, const char*>, 6> kTabNames{{
    {ofAppearance, "Appearance"},
    {ofFontViews, "FontViews"},
    {ofPreviewTexts, "PreviewTexts"},
    {ofTextSample, "TextSample"},
    {ofCharacter, "Character"},
    {ofWarningsAndNotifications, "WarningsAndNotifications"},
}};

// The dialog ShowModalEx runs.
QPointer<TOptionsForm> gRunning;

// Makes one top-level item per table row, in table order, so that item i belongs to aRows[i]. The
// tree must stay unsorted, because loading and saving find the items by position.
template <std::size_t N>
QTreeWidget* NewCheckList(const char* aName, const std::array<TCheckSetting, N>& aRows, QWidget* aParent) {
  auto* list = new QTreeWidget(aParent);
  list->setObjectName(aName);
  list->setColumnCount(1);
  list->setHeaderHidden(true);
  list->setRootIsDecorated(false);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  for (const TCheckSetting& row : aRows) {
    auto* item = new QTreeWidgetItem(list, QStringList{QString::fromUtf8(row.Caption)});
    // ItemIsUserCheckable lets a click change the box; ItemIsEditable is left out, so the caption
    // cannot be edited.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // Qt draws a check box only for an item that has a check state, so one is set before the
    // stored value is known. LoadCheckList puts in the real one.
    item->setCheckState(0, Qt::Unchecked);
  }
  return list;
}

// Has to be given the table the tree was built from: topLevelItem returns null for an index past
// the last item, and the result is used without a test.
template <std::size_t N>
void LoadCheckList(desktop::TGlyphwardenSettings& aSettings, QTreeWidget* aList,
                   const std::array<TCheckSetting, N>& aRows) {
  for (std::size_t i = 0; i < N; ++i)
    aList->topLevelItem(static_cast<int>(i))
        ->setCheckState(0, aSettings.ReadBool(aRows[i].Section, aRows[i].Name, aRows[i].Default) ? Qt::Checked
                                                                                                  : Qt::Unchecked);
}

// Writes each row, changed or not. It opens no update of its own; SaveSettings calls it between
// BeginUpdate and EndUpdate.
template <std::size_t N>
void SaveCheckList(desktop::TGlyphwardenSettings& aSettings, QTreeWidget* aList,
                   const std::array<TCheckSetting, N>& aRows) {
  for (std::size_t i = 0; i < N; ++i)
    aSettings.WriteBool(aRows[i].Section, aRows[i].Name,
                        aList->topLevelItem(static_cast<int>(i))->checkState(0) == Qt::Checked);
}

QGroupBox* NewGroup(const char* aName, const char* aCaption, QWidget* aParent) {
  auto* box = new QGroupBox(QString::fromUtf8(aCaption), aParent);
  box->setObjectName(aName);
  return box;
}

QCheckBox* NewCheckBox(const char* aName, const char* aCaption, QWidget* aParent) {
  auto* box = new QCheckBox(QString::fromUtf8(aCaption), aParent);
  box->setObjectName(aName);
  return box;
}

// The ampersand in the caption makes a shortcut that moves the focus to aBuddy, so the edit or
// combo box has to exist before its label.
QLabel* NewLabel(const char* aName, const char* aCaption, QWidget* aBuddy, QWidget* aParent) {
  auto* label = new QLabel(QString::fromUtf8(aCaption), aParent);
  label->setObjectName(aName);
  label->setBuddy(aBuddy);
  return label;
}

QPushButton* NewButton(const char* aName, const char* aCaption, QWidget* aParent) {
  auto* button = new QPushButton(QString::fromUtf8(aCaption), aParent);
  button->setObjectName(aName);
  // Buttons in a QDialog are auto-default unless told otherwise, and the focused one would then
  // take the Enter key. With this off, Enter goes to OK, which the constructor makes the default
  // button.
  button->setAutoDefault(false);
  return button;
}

// The memo shows the entries' CR LF line breaks as its own LF ones.
QString ToMemo(const std::string& aText) {
  return QString::fromStdString(aText).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}
// The reverse of ToMemo: "a", LF, "b" becomes "a", CR, LF, "b". The input must have bare LF
// breaks, as toPlainText gives them; a CR LF passed in would come out as CR CR LF.
std::string FromMemo(const QString& aText) {
  QString text = aText;
  return text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toStdString();
}

// Gives the absolute folder without the file name, so /home/texts/a.txt gives /home/texts. A
// relative name is resolved against the current directory.
std::string FolderOf(const std::string& aFile) {
  return QFileInfo(QString::fromStdString(aFile)).absolutePath().toStdString();
}

} // namespace

// The comparison is exact, upper and lower case included. If no name matches, the result is false
// and aTab keeps the value the caller put there.
bool OptionsFormTabFromName(std::string_view aName, TOptionsFormTab& aTab) {
  for (const auto& [tab, name] : kTabNames)
    if (aName == name) {
      aTab = tab;
      return true;
    }
  return false;
}

// What one text page works with: the list, two functions that hide the different access methods of
// the preview and sample lists, the page's strings and its widgets. Row i of Model stands for
// entry i of List; the methods that add, delete or refill have to change both.
struct TOptionsForm::TTextListPage {
  desktop::TTextListBase& List;
  // The index must lie between 0 and List.Count() - 1; the callers check it first.
  std::function<desktop::TTextListItem&(int)> Item;
  std::function<void(std::string aTitle, std::string aText)> Append;
  const char* Section;
  // Title of a new entry, and its text too when the list has a current entry; see AddEntry.
  const char* NewTitle;
  const char* ResetQuestion;
  // The widget pointers are null until CreateTextListPage sets them. Of Text and Memo one stays
  // null, and the methods test Memo to tell the two kinds of page apart.
  QTreeView* View = nullptr;
  QStandardItemModel* Model = nullptr;
  QLineEdit* Title = nullptr;
  QLineEdit* Text = nullptr;       // the preview texts' one line
  QPlainTextEdit* Memo = nullptr;  // the text samples' lines
  QPushButton* Add = nullptr;
  QPushButton* Delete = nullptr;
  QPushButton* Reset = nullptr;
  // Set while the edits are filled from the list, so that they do not
  // write back.
  bool Filling = false;

  // The current index can stay valid after its row was deselected, for instance by a click with
  // Ctrl held, so the selection is tested as well. -1 means that no entry is selected.
  int SelectedRow() const {
    const QModelIndex index = View->currentIndex();
    return index.isValid() && View->selectionModel()->isSelected(index) ? index.row() : -1;
  }
  QString EditText() const { return Memo != nullptr ? Memo->toPlainText() : Text->text(); }
};

// The steps depend on their order: the page structs come before the pages that use them, the
// widgets before the connections and LoadSettings, and the fixed size before the placement is
// restored or the window is centred.
TOptionsForm::TOptionsForm(desktop::TGlyphwardenSettings& aSettings, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      fSettings(aSettings) {
  setObjectName("OptionsForm");
  setWindowTitle("Options");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  pcOptions = new QTabWidget(this);
  pcOptions->setObjectName("pcOptions");
  layout->addWidget(pcOptions, 1);
  // The order here gives the tab indexes. ShowTab casts a TOptionsFormTab to such an index, so the
  // order must follow the values of that enum.
  const std::pair<QWidget**, std::pair<const char*, const char*>> pages[] = {
      {&tsAppearance, {"tsAppearance", "Appearance"}},
      {&tsFontViews, {"tsFontViews", "Font Lists"}},
      {&tsPreviewTexts, {"tsPreviewTexts", "Preview Texts"}},
      {&tsTextSamples, {"tsTextSamples", "Text Samples"}},
      {&tsCharacter, {"tsCharacter", "Characters"}},
      {&tsWarnings, {"tsWarnings", "Warnings and Notifications"}},
  };
  for (const auto& [page, names] : pages) {
    *page = new QWidget(pcOptions);
    (*page)->setObjectName(names.first);
    pcOptions->addTab(*page, QString::fromUtf8(names.second));
  }

  // The initializer ends at ResetQuestion; the members after it take their defaults until
  // CreateTextListPage fills them. Both lambdas reach the list through this, so they must not
  // outlive the form.
  fPreviewPage.reset(new TTextListPage{
      vPreviews, [this](int aIndex) -> desktop::TTextListItem& { return vPreviews.GetPreviewObject(aIndex); },
      [this](std::string aTitle, std::string aText) { vPreviews.Add(std::move(aTitle), aText); },
      desktop::TPreviewList::kSection, "New preview", "Are you sure you restore the default Preview Texts?"});
  fSamplePage.reset(new TTextListPage{
      vSamples, [this](int aIndex) -> desktop::TTextListItem& { return vSamples.GetTextSample(aIndex); },
      [this](std::string aTitle, std::string aText) { vSamples.Add(std::move(aTitle), aText); },
      desktop::TSampleList::kSection, "New text sample", "Are you sure you restore the default Texts Samples?"});

  CreateAppearancePage();
  CreateFontViewsPage();
  CreateTextListPage(*fPreviewPage, tsPreviewTexts, false);
  CreateTextListPage(*fSamplePage, tsTextSamples, true);
  CreateCharacterPage();
  CreateWarningsPage();
  // Second names for widgets the page structs already hold. They can be copied only after
  // CreateTextListPage has run, and LoadSampleFile and SaveSampleFile rely on mmTextSample being
  // set.
  vtPreviewText = fPreviewPage->View;
  edPreviewTitle = fPreviewPage->Title;
  edPreviewText = fPreviewPage->Text;
  btnPreviewAdd = fPreviewPage->Add;
  btnPreviewDelete = fPreviewPage->Delete;
  btnPreviewReset = fPreviewPage->Reset;
  vtTextSamples = fSamplePage->View;
  edTextSampleTitle = fSamplePage->Title;
  mmTextSample = fSamplePage->Memo;
  btnTextSampleAdd = fSamplePage->Add;
  btnTextSampleDelete = fSamplePage->Delete;
  btnTextSampleReset = fSamplePage->Reset;

  auto* buttons = new QHBoxLayout;
  btnHelp = NewButton("btnHelp", "&Help", this);
  btnApply = NewButton("btnApply", "Apply", this);
  btnOk = NewButton("btnOk", "OK", this);
  btnOk->setDefault(true);
  btnCancel = NewButton("btnCancel", "Cancel", this);
  buttons->addWidget(btnHelp);
  buttons->addStretch(1);
  buttons->addWidget(btnApply);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);
  // The values are saved before accept ends the modal loop, so the settings are up to date when
  // ShowModalEx returns mrOk.
  connect(btnOk, &QPushButton::clicked, this, [this] {
    SaveSettings();
    accept();
  });
  connect(btnApply, &QPushButton::clicked, this, [this] { SaveSettings(); });
  // Cancel skips SaveSettings, but it takes nothing back that an earlier Apply has already
  // written.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this,
          [] { TObjectEx::LogText("Help requested for context %d", {static_cast<std::int64_t>(kHelpContext)}); });
  // Connected only after the pages are built. Adding the first tab already changes the current
  // index, and LayOutCheckLists needs the three check lists and the page layouts to exist.
  connect(pcOptions, &QTabWidget::currentChanged, this, [this] { LayOutCheckLists(); });

  // The questions, file dialogs and error boxes go through function members. The methods that call
  // them test for an empty function first, and an empty answer from a file function means that the
  // user cancelled.
  Confirm = [this](const std::string& aQuestion) {
    return QMessageBox::question(this, windowTitle(), QString::fromStdString(aQuestion),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  AskOpenFile = [this](const std::string& aFolder) {
    return QFileDialog::getOpenFileName(this, QString(), QString::fromStdString(aFolder), kFileFilter).toStdString();
  };
  // The platform's dialog asks before it overwrites.
  AskSaveFile = [this](const std::string& aFolder) {
    return QFileDialog::getSaveFileName(this, QString(), QString::fromStdString(aFolder), kFileFilter).toStdString();
  };
  ShowError = [this](const std::string& aMessage) {
    QMessageBox::critical(this, windowTitle(), QString::fromStdString(aMessage));
  };

  // FormCreate: the first page, the stored placement, the settings.
  pcOptions->setCurrentIndex(0);
  // Wider only where this font needs it for the whole captions of the tabs.
  setFixedSize(std::max(kClientWidth, pcOptions->tabBar()->sizeHint().width() + 16), kClientHeight);
  // Centred only when there is no placement to restore.
  if (!desktop::TLayoutManager::RestoreFormPlacement(fSettings, kFormsSection, kFormName, this, false))
    CenterOnScreen();
  // Needs all widgets in place, since it fills the six pages in one go.
  LoadSettings();
  AfterConstruction();
}

// Runs however the dialog was closed, so the placement is kept after Cancel too. Destructors are
// noexcept by default, so an exception leaving this one would end the program; that is why it is
// caught and logged here.
TOptionsForm::~TOptionsForm() {
  // Saved at once, like every other change the dialog makes; settings that
  // went with the connection keep nothing, and say so only in the log.
  try {
    fSettings.BeginUpdate();
    desktop::TLayoutManager::StoreFormPlacement(fSettings, kFormsSection, kFormName, this);
    fSettings.EndUpdate();
  } catch (const Exception& e) {
    TObjectEx::LogError("Options placement not kept: %s", {e.Message()});
  }
}

void TOptionsForm::CreateAppearancePage() {
  auto* page = new QVBoxLayout(tsAppearance);
  auto* display = NewGroup("gbFontDisplay", " Font Display ", tsAppearance);
  auto* displayForm = new QFormLayout(display);
  cmbPreviewQuality = new QComboBox(display);
  cmbPreviewQuality->setObjectName("cmbPreviewQuality");
  // The index is what gets stored as "previewquality", so reordering these items would change the
  // meaning of values already saved.
  cmbPreviewQuality->addItems({"System default", "Non-antialiased", "ClearType", "Antialiased"});
  displayForm->addRow(NewLabel("lblPreviewQuality", "&Preview quality", cmbPreviewQuality, display),
                      cmbPreviewQuality);
  page->addWidget(display);

  auto* values = NewGroup("gbValueFormatting", " Value Formatting ", tsAppearance);
  auto* valuesForm = new QFormLayout(values);
  cmbValueFormatting = new QComboBox(values);
  cmbValueFormatting->setObjectName("cmbValueFormatting");
  // The setting is a boolean, with index 1 standing for true. LoadSettings and SaveSettings both
  // depend on Hexadecimal being the second item.
  cmbValueFormatting->addItems({"Decimal", "Hexadecimal"});
  valuesForm->addRow(NewLabel("lblValueFormatting", "&Show in", cmbValueFormatting, values), cmbValueFormatting);
  page->addWidget(values);

  auto* start = NewGroup("gbStartAndClose", " Start and Close ", tsAppearance);
  auto* startLayout = new QVBoxLayout(start);
  cbShowWelcome = NewCheckBox("cbShowWelcome", "&On start show Welcome dialog", start);
  cbMinimizeToTray = NewCheckBox("cbMinimizeToTray", "&Minimize to System Tray", start);
  startLayout->addWidget(cbShowWelcome);
  startLayout->addWidget(cbMinimizeToTray);
  page->addWidget(start);

  auto* ui = NewGroup("gbInterface", " Interface ", tsAppearance);
  auto* uiForm = new QFormLayout(ui);
  cbLanguage = new QComboBox(ui);
  cbLanguage->setObjectName("cbLanguage");
  uiForm->addRow(NewLabel("lblLanguage", "&Language", cbLanguage, ui), cbLanguage);
  page->addWidget(ui);
  page->addStretch(1);
  // The signal also fires when code changes the index, as FillLanguages does; LanguageChosen tells
  // the two apart by fLoading.
  connect(cbLanguage, &QComboBox::currentIndexChanged, this, [this](int aIndex) { LanguageChosen(aIndex); });
}

void TOptionsForm::CreateFontViewsPage() {
  auto* page = new QVBoxLayout(tsFontViews);
  lvFontViews = NewCheckList("lvFontViews", kFontViewSettings, tsFontViews);
  page->addWidget(lvFontViews);
}

// Builds either text page and stores its widgets in aPage. aMemo chooses between the multi-line
// sample editor with its file buttons and the one-line preview editor; the list, the title and the
// three list buttons work the same on both.
void TOptionsForm::CreateTextListPage(TTextListPage& aPage, QWidget* aTab, bool aMemo) {
  const std::string prefix = aMemo ? "TextSample" : "Preview";
  auto name = [&](const char* aKind, const std::string& aWhat) { return QString::fromStdString(aKind + aWhat); };
  // The list with its buttons on the left, the selected entry's edits on
  // the right.
  auto* page = new QHBoxLayout(aTab);
  auto* left = new QVBoxLayout;
  aPage.View = new QTreeView(aTab);
  aPage.View->setObjectName(aMemo ? "vtTextSamples" : "vtPreviewText");
  aPage.View->setRootIsDecorated(false);
  aPage.View->setEditTriggers(QAbstractItemView::NoEditTriggers);
  aPage.View->setSelectionMode(QAbstractItemView::SingleSelection);
  // The view is the model's parent, so the model is deleted along with it.
  aPage.Model = new QStandardItemModel(0, 1, aPage.View);
  aPage.Model->setHorizontalHeaderLabels({"Text Sample"});
  aPage.View->setModel(aPage.Model);
  left->addWidget(aPage.View, 1);
  auto* listButtons = new QHBoxLayout;
  // With the prefix "Preview" these become btnPreviewAdd, btnPreviewDelete and btnPreviewReset.
  // The strings are named variables so that the c_str pointers stay valid during the calls below.
  const std::string add = "btn" + prefix + "Add", del = "btn" + prefix + "Delete", reset = "btn" + prefix + "Reset";
  aPage.Add = NewButton(add.c_str(), "&Add", aTab);
  aPage.Delete = NewButton(del.c_str(), "&Delete", aTab);
  aPage.Reset = NewButton(reset.c_str(), "&Reset", aTab);
  listButtons->addWidget(aPage.Add);
  listButtons->addWidget(aPage.Delete);
  listButtons->addWidget(aPage.Reset);
  left->addLayout(listButtons);
  page->addLayout(left, 1);

  auto* editors = new QVBoxLayout;
  aPage.Title = new QLineEdit(aTab);
  aPage.Title->setObjectName(name("ed", aMemo ? "TextSampleTitle" : "PreviewTitle"));
  aPage.Title->setMaxLength(kMaxTitleLength);
  editors->addWidget(NewLabel(aMemo ? "lblTextSampleTitle" : "lblPreviewTitle", "&Title:", aPage.Title, aTab));
  editors->addWidget(aPage.Title);
  if (aMemo) {
    aPage.Memo = new QPlainTextEdit(aTab);
    aPage.Memo->setObjectName("mmTextSample");
    aPage.Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    aPage.Memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editors->addWidget(NewLabel("lblTextSample", "Sampl&e Text:", aPage.Memo, aTab));
    editors->addWidget(aPage.Memo, 1);
    auto* fileButtons = new QHBoxLayout;
    btnTextSampleLoad = NewButton("btnTextSampleLoad", "&Load...", aTab);
    btnTextSampleSave = NewButton("btnTextSampleSave", "&Save...", aTab);
    fileButtons->addStretch(1);
    fileButtons->addWidget(btnTextSampleLoad);
    fileButtons->addWidget(btnTextSampleSave);
    editors->addLayout(fileButtons);
    connect(btnTextSampleLoad, &QPushButton::clicked, this, [this] { LoadSampleFile(); });
    connect(btnTextSampleSave, &QPushButton::clicked, this, [this] { SaveSampleFile(); });
  } else {
    aPage.Text = new QLineEdit(aTab);
    aPage.Text->setObjectName("edPreviewText");
    editors->addWidget(NewLabel("lblPreviewText", "&Preview Text:", aPage.Text, aTab));
    editors->addWidget(aPage.Text);
    editors->addStretch(1);
  }
  page->addLayout(editors, 1);

  // The connections keep this address, so the page struct must not be moved or replaced once they
  // are made.
  TTextListPage* list = &aPage;
  // Has to follow setModel, which gives the view a new selection model; a connection made to the
  // earlier one would not see the rows being selected.
  connect(aPage.View->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this, list] { RowSelected(*list); });
  // textChanged fires for setText as well as for typing. TitleEdited and TextEdited therefore
  // ignore it while Filling is set.
  connect(aPage.Title, &QLineEdit::textChanged, this, [this, list](const QString& aText) { TitleEdited(*list, aText); });
  // The memo's signal carries no text, unlike the line edit's, so the lambda reads it from the
  // widget.
  if (aMemo)
    connect(aPage.Memo, &QPlainTextEdit::textChanged, this,
            [this, list] { TextEdited(*list, list->Memo->toPlainText()); });
  else
    connect(aPage.Text, &QLineEdit::textChanged, this, [this, list](const QString& aText) { TextEdited(*list, aText); });
  connect(aPage.Add, &QPushButton::clicked, this, [this, list] { AddEntry(*list); });
  connect(aPage.Delete, &QPushButton::clicked, this, [this, list] { DeleteEntry(*list); });
  connect(aPage.Reset, &QPushButton::clicked, this, [this, list] { ResetEntries(*list); });
}

void TOptionsForm::CreateCharacterPage() {
  auto* page = new QGridLayout(tsCharacter);
  auto* grid = NewGroup("gbCharacterGrid", " Character Grid ", tsCharacter);
  auto* gridLayout = new QVBoxLayout(grid);
  cbCharacterGridShowCharacterCodePoint =
      NewCheckBox("cbCharacterGridShowCharacterCodePoint", "&Show character code point", grid);
  cbCharacterGridShowASCIICharacter = NewCheckBox("cbCharacterGridShowASCIICharacter", "Sh&ow ASCII character", grid);
  cbZoomPopupMode = new QComboBox(grid);
  cbZoomPopupMode->setObjectName("cbZoomPopupMode");
  // Stored by index as "zoompopupmode", so the order of the items is part of the saved format.
  cbZoomPopupMode->addItems({"Always", "Never", "When zoom panel is hidden"});
  gridLayout->addWidget(cbCharacterGridShowCharacterCodePoint);
  gridLayout->addWidget(cbCharacterGridShowASCIICharacter);
  gridLayout->addWidget(NewLabel("lblZoomPopupMode", "Show zoom popup", cbZoomPopupMode, grid));
  gridLayout->addWidget(cbZoomPopupMode);
  page->addWidget(grid, 0, 0);

  auto* zoom = NewGroup("gbZoom", " Zoom ", tsCharacter);
  auto* zoomLayout = new QVBoxLayout(zoom);
  cbZoomPaneShowCharacterCodePoint = NewCheckBox("cbZoomPaneShowCharacterCodePoint", "Show ch&aracter code point", zoom);
  cbZoomPaneShowASCIICharacter = NewCheckBox("cbZoomPaneShowASCIICharacter", "Show ASCII cha&racter", zoom);
  cbZoomPaneShowCharacterName = NewCheckBox("cbZoomPaneShowCharacterName", "Show charac&ter name", zoom);
  zoomLayout->addWidget(cbZoomPaneShowCharacterCodePoint);
  zoomLayout->addWidget(cbZoomPaneShowASCIICharacter);
  zoomLayout->addWidget(cbZoomPaneShowCharacterName);
  zoomLayout->addStretch(1);
  page->addWidget(zoom, 0, 1);

  // Each pair is exclusive within its own box.
  auto radios = [this](const char* aBox, const char* aCaption, const char* aRtf, const char* aPlain,
                       QRadioButton*& aRtfButton, QRadioButton*& aPlainButton) {
    // Qt makes radio buttons with the same parent exclude each other, so each pair needs a group
    // box of its own.
    auto* box = NewGroup(aBox, aCaption, tsCharacter);
    auto* boxLayout = new QVBoxLayout(box);
    aRtfButton = new QRadioButton("&Formatted text (RTF)", box);
    aRtfButton->setObjectName(aRtf);
    aPlainButton = new QRadioButton("&Unformatted text (Plain)", box);
    aPlainButton->setObjectName(aPlain);
    boxLayout->addWidget(aRtfButton);
    boxLayout->addWidget(aPlainButton);
    return box;
  };
  page->addWidget(radios("gbCopyToClipboard", " Copy to Clipboard ", "cbCharacterCopyRTF", "cbCharacterCopyPlain",
                         cbCharacterCopyRTF, cbCharacterCopyPlain),
                  1, 0);
  page->addWidget(radios("gbInsertToBackground", " Insert to Background Application ", "cbCharacterInsertRTF",
                         "cbCharacterInsertPlain", cbCharacterInsertRTF, cbCharacterInsertPlain),
                  1, 1);

  auto* image = NewGroup("gbCopyAsImage", " Copy as Image to Clipboard ", tsCharacter);
  auto* imageForm = new QFormLayout(image);
  auto spin = [image](const char* aName) {
    auto* edit = new QSpinBox(image);
    edit->setObjectName(aName);
    // Also limits what LoadSettings puts in: setValue moves a stored number outside the range to
    // the nearest end, and the next save writes that number.
    edit->setRange(0, kMaxImageDimension);
    return edit;
  };
  edCharacterImageDimensionWidth = spin("edCharacterImageDimensionWidth");
  edCharacterImageDimensionHeight = spin("edCharacterImageDimensionHeight");
  imageForm->addRow(NewLabel("lblImageWidth", "Image &width", edCharacterImageDimensionWidth, image),
                    edCharacterImageDimensionWidth);
  imageForm->addRow(NewLabel("lblImageHeight", "Image &height", edCharacterImageDimensionHeight, image),
                    edCharacterImageDimensionHeight);
  page->addWidget(image, 2, 0);
  page->setRowStretch(3, 1);
}

void TOptionsForm::CreateWarningsPage() {
  auto* page = new QVBoxLayout(tsWarnings);
  auto* warnings = NewGroup("gbWarnings", " Warnings ", tsWarnings);
  auto* warningsLayout = new QVBoxLayout(warnings);
  lvWarnings = NewCheckList("lvWarnings", kWarningSettings, warnings);
  warningsLayout->addWidget(lvWarnings);
  // The factors 3 and 1 give the warnings three quarters of the spare height and the notifications
  // one quarter.
  page->addWidget(warnings, 3);
  auto* notifications = NewGroup("gbNotifications", " Notifications ", tsWarnings);
  auto* notificationsLayout = new QVBoxLayout(notifications);
  lvNotifications = NewCheckList("lvNotifications", kNotificationSettings, notifications);
  notificationsLayout->addWidget(lvNotifications);
  page->addWidget(notifications, 1);
}

// Runs at most one dialog at a time and blocks until it closes. exec handles events, so a second
// call can arrive while the first is waiting; it brings the open dialog to the front and returns
// mrNone, without using its own aTab or aSettings.
int TOptionsForm::ShowModalEx(TOptionsFormTab aTab, desktop::TGlyphwardenSettings& aSettings, QWidget* aOwner) {
  if (gRunning) {
    gRunning->raise();
    gRunning->activateWindow();
    return mrNone;
  }
  // The form lives on the stack, so its destructor stores the placement before the caller gets the
  // result. aSettings has to stay valid until then.
  TOptionsForm form(aSettings, aOwner);
  form.ShowTab(aTab);
  gRunning = &form;
  const int result = form.exec();
  // Cleared while the form still exists, so Running() already gives null when the destructor runs.
  gRunning = nullptr;
  return result == QDialog::Accepted ? mrOk : mrCancel;
}

// Null except while ShowModalEx is inside exec.
TOptionsForm* TOptionsForm::Running() { return gRunning.data(); }

// A value above the last tab leaves the current page as it is.
void TOptionsForm::ShowTab(TOptionsFormTab aTab) {
  if (aTab <= ofWarningsAndNotifications)
    pcOptions->setCurrentIndex(static_cast<int>(aTab));
}

// The lists have their real widths only once the dialog is laid out, so the columns are sized
// here. A page that was hidden at that time gets its turn through the tab change connected in the
// constructor.
void TOptionsForm::showEvent(QShowEvent* aEvent) {
  TQVBaseForm::showEvent(aEvent);
  LayOutCheckLists();
}

void TOptionsForm::LayOutCheckLists() {
  // The single column leaves 20 logical pixels of the list free, at any
  // pixel density.
  const double scale = logicalDpiX() / 96.0;
  // The lower bound of 0 covers a viewport narrower than the free strip, which would otherwise
  // give a negative width.
  for (QTreeWidget* list : {lvFontViews, lvWarnings, lvNotifications})
    list->setColumnWidth(0, std::max(0, list->viewport()->width() - static_cast<int>(20 * scale)));
  const auto px = [scale](int aLogical) { return static_cast<int>(aLogical * scale); };
  tsFontViews->layout()->setContentsMargins(px(12), px(8), px(12), px(8));
  tsWarnings->layout()->setContentsMargins(px(8), px(8), px(8), px(8));
  tsWarnings->layout()->setSpacing(px(20));
}

// ---- settings ---------------------------------------------------------------

void TOptionsForm::LoadSettings() {
  // Keeps LanguageChosen from treating the filling of the language box as a choice by the user. It
  // must be cleared again at the end, or later choices would be ignored.
  fLoading = true;
  desktop::TGlyphwardenSettings& s = fSettings;
  // A stored index outside the box's items falls back to the first one: with four items, -1 and 4
  // both give 0.
  const int quality = s.ReadInteger("appearance", "previewquality", 0);
  cmbPreviewQuality->setCurrentIndex(quality >= 0 && quality < cmbPreviewQuality->count() ? quality : 0);
  cmbValueFormatting->setCurrentIndex(s.ReadBool("appearance", "valuesinhex", true) ? 1 : 0);
  cbShowWelcome->setChecked(s.ReadBool("startup", "showwelcome", true));
  cbMinimizeToTray->setChecked(s.ReadBool("appearance", "minimizetotray", false));
  FillLanguages();
  LoadCheckList(s, lvFontViews, kFontViewSettings);
  LoadTextList(*fPreviewPage);
  LoadTextList(*fSamplePage);
  cbCharacterGridShowCharacterCodePoint->setChecked(s.ReadBool("charactergrid", "showcharcodepoint", true));
  cbCharacterGridShowASCIICharacter->setChecked(s.ReadBool("charactergrid", "showasciichar", true));
  // Checked against the item count in the same way as the preview quality.
  const int popup = s.ReadInteger("charactergrid", "zoompopupmode", 0);
  cbZoomPopupMode->setCurrentIndex(popup >= 0 && popup < cbZoomPopupMode->count() ? popup : 0);
  cbZoomPaneShowCharacterCodePoint->setChecked(s.ReadBool("zoompanel", "showcharcodepoint", true));
  cbZoomPaneShowASCIICharacter->setChecked(s.ReadBool("zoompanel", "showasciichar", true));
  cbZoomPaneShowCharacterName->setChecked(s.ReadBool("zoompanel", "showcharname", true));
  // The two settings have opposite senses: this one is true for formatted text, while
  // "insertcharasplain" below is true for unformatted text. With both defaults, the RTF button of
  // each pair is checked.
  const bool copyRtf = s.ReadBool("charactergrid", "copycharincludertf", true);
  cbCharacterCopyRTF->setChecked(copyRtf);
  cbCharacterCopyPlain->setChecked(!copyRtf);
  const bool insertPlain = s.ReadBool("charactergrid", "insertcharasplain", false);
  cbCharacterInsertPlain->setChecked(insertPlain);
  cbCharacterInsertRTF->setChecked(!insertPlain);
  edCharacterImageDimensionWidth->setValue(s.ReadInteger("charactergrid", "copycharimagedimensionwidth", 400));
  edCharacterImageDimensionHeight->setValue(s.ReadInteger("charactergrid", "copycharimagedimensionheight", 300));
  LoadCheckList(s, lvWarnings, kWarningSettings);
  LoadCheckList(s, lvNotifications, kNotificationSettings);
  fLoading = false;
  // The Delete buttons depend on the entry counts, so this comes after both text lists are loaded.
  UpdateUI();
}

// The counterpart of LoadSettings; a key changed in one has to be changed in the other. The
// language is left out because LanguageChosen stores it. Everything, the text lists included, is
// written between one BeginUpdate and EndUpdate.
void TOptionsForm::SaveSettings() {
  desktop::TGlyphwardenSettings& s = fSettings;
  s.BeginUpdate();
  s.WriteInteger("appearance", "previewquality", cmbPreviewQuality->currentIndex());
  s.WriteBool("appearance", "valuesinhex", cmbValueFormatting->currentIndex() == 1);
  s.WriteBool("startup", "showwelcome", cbShowWelcome->isChecked());
  s.WriteBool("appearance", "minimizetotray", cbMinimizeToTray->isChecked());
  SaveCheckList(s, lvFontViews, kFontViewSettings);
  SaveTextList(*fPreviewPage);
  SaveTextList(*fSamplePage);
  s.WriteBool("charactergrid", "showcharcodepoint", cbCharacterGridShowCharacterCodePoint->isChecked());
  s.WriteBool("charactergrid", "showasciichar", cbCharacterGridShowASCIICharacter->isChecked());
  s.WriteInteger("charactergrid", "zoompopupmode", cbZoomPopupMode->currentIndex());
  s.WriteBool("zoompanel", "showcharcodepoint", cbZoomPaneShowCharacterCodePoint->isChecked());
  s.WriteBool("zoompanel", "showasciichar", cbZoomPaneShowASCIICharacter->isChecked());
  s.WriteBool("zoompanel", "showcharname", cbZoomPaneShowCharacterName->isChecked());
  s.WriteBool("charactergrid", "copycharincludertf", cbCharacterCopyRTF->isChecked());
  s.WriteBool("charactergrid", "insertcharasplain", cbCharacterInsertPlain->isChecked());
  s.WriteInteger("charactergrid", "copycharimagedimensionwidth", edCharacterImageDimensionWidth->value());
  s.WriteInteger("charactergrid", "copycharimagedimensionheight", edCharacterImageDimensionHeight->value());
  SaveCheckList(s, lvWarnings, kWarningSettings);
  SaveCheckList(s, lvNotifications, kNotificationSettings);
  s.EndUpdate();
}

// To be called after anything that changes the number of entries. Delete is off when a list has
// one entry left, the same limit that DeleteEntry checks again for itself.
void TOptionsForm::UpdateUI() {
  btnPreviewDelete->setEnabled(vPreviews.Count() > 1);
  btnTextSampleDelete->setEnabled(vSamples.Count() > 1);
}

// ---- language ---------------------------------------------------------------

void TOptionsForm::FillLanguages() {
  // The earlier value is put back at the end instead of false. Inside LoadSettings the flag is
  // already set and has to stay set for the rest of the loading.
  const bool loading = fLoading;
  fLoading = true;
  TLanguageManager& manager = LanguageManager();
  const TTranslations& translations = manager.Translations();
  cbLanguage->clear();
  // Stays -1 when no translation has the manager's language; the box then shows no choice.
  int current = -1;
  for (std::size_t i = 0; i < translations.Count(); ++i) {
    const TTranslation& translation = translations.Items(i);
    // The description is what the user sees; the language code travels as item data, where
    // LanguageChosen reads it.
    cbLanguage->addItem(QString::fromStdString(translation.Description()), QString::fromStdString(translation.Lang()));
    if (translation.Lang() == manager.Lang())
      current = static_cast<int>(i);
  }
  // Needed for -1 too: Qt selects the first item by itself when it is added to an empty box, which
  // would show a language that is not the active one.
  cbLanguage->setCurrentIndex(current);
  fLoading = loading;
}

void TOptionsForm::LanguageChosen(int aIndex) {
  // An index of -1 means that nothing is chosen, as after clear, so there is no code to apply.
  if (fLoading || aIndex < 0)
    return;
  // Copied before the language is switched, so the value stored below does not depend on what
  // retranslating does to the box.
  const std::string locale = cbLanguage->itemData(aIndex).toString().toStdString();
  // Applied at once: every open window, this one too, is translated again
  // before the call returns. Cancel does not undo it.
  LanguageManager().TrySetLang(locale, false);
  fSettings.BeginUpdate();
  fSettings.WriteString("appearance", "lang", locale);
  fSettings.EndUpdate();
}

// ---- text lists -------------------------------------------------------------

void TOptionsForm::LoadTextList(TTextListPage& aPage) {
  // data2 when it holds anything, else the older data; damaged values give
  // the built-in texts.
  aPage.List.LoadFromSettings(fSettings, aPage.Section);
  // Leaves the edits empty and no row selected, so a row has to be selected afterwards.
  FillTextList(aPage);
  SelectRow(aPage, aPage.List.Count() > 0 ? 0 : -1);
  aPage.View->setFocus();
}

// Called by SaveSettings inside its update. The older value is emptied first, so this cannot wipe
// out anything SaveToSettings writes.
void TOptionsForm::SaveTextList(TTextListPage& aPage) {
  fSettings.WriteString(aPage.Section, "data", "");
  aPage.List.SaveToSettings(fSettings, aPage.Section);
}

// Rebuilds the view rows from the list, one for each entry in the same order. Filling keeps
// RowSelected quiet while removed rows change the selection; the direct call at the end then
// brings the edits up to date.
void TOptionsForm::FillTextList(TTextListPage& aPage) {
  aPage.Filling = true;
  aPage.Model->removeRows(0, aPage.Model->rowCount());
  for (int i = 0; i < aPage.List.Count(); ++i) {
    auto* row = new QStandardItem(QString::fromStdString(aPage.Item(i).Title()));
    row->setEditable(false);
    aPage.Model->appendRow(row);
  }
  aPage.Filling = false;
  RowSelected(aPage);
}

void TOptionsForm::SelectRow(TTextListPage& aPage, int aRow) {
  // The limit is the number of view rows, not of list entries, so a new row has to be in the model
  // before it can be selected. Any other number, such as -1, clears the selection.
  if (aRow < 0 || aRow >= aPage.Model->rowCount()) {
    aPage.View->selectionModel()->clear();
  } else {
    const QModelIndex index = aPage.Model->index(aRow, 0);
    aPage.View->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    aPage.View->scrollTo(index);
  }
  // Selecting a row that is already selected emits no signal, although the entry behind it may
  // have changed. This call refreshes the edits in that case too.
  RowSelected(aPage);
}

// Shows the selected entry in the edits, or empties them when there is none. It runs from the
// selection signal and directly from the methods that change rows.
void TOptionsForm::RowSelected(TTextListPage& aPage) {
  if (aPage.Filling)
    return;
  const int row = aPage.SelectedRow();
  // Without this flag, showing an entry would write it back. A title longer than kMaxTitleLength,
  // which the edit cuts, would then be shortened in the list just by being selected.
  aPage.Filling = true;
  const bool entry = row >= 0 && row < aPage.List.Count();
  aPage.Title->setText(entry ? QString::fromStdString(aPage.Item(row).Title()) : QString());
  if (aPage.Memo != nullptr)
    aPage.Memo->setPlainText(entry ? ToMemo(aPage.Item(row).Text()) : QString());
  else
    aPage.Text->setText(entry ? QString::fromStdString(aPage.Item(row).Text()) : QString());
  aPage.Filling = false;
}

// Writes each change straight into the list entry and the view row, so there is no separate step
// to confirm an edit. Without a selected entry the typed text goes nowhere.
void TOptionsForm::TitleEdited(TTextListPage& aPage, const QString& aText) {
  const int row = aPage.SelectedRow();
  if (aPage.Filling || row < 0 || row >= aPage.List.Count())
    return;
  aPage.Item(row).SetTitle(aText.toStdString());
  aPage.Model->item(row)->setText(aText);
}

void TOptionsForm::TextEdited(TTextListPage& aPage, const QString& aText) {
  const int row = aPage.SelectedRow();
  if (aPage.Filling || row < 0 || row >= aPage.List.Count())
    return;
  desktop::TTextListItem& item = aPage.Item(row);
  // The memo's text gets its CR LF breaks back here; the single line of a preview needs no
  // conversion.
  item.SetText(aPage.Memo != nullptr ? FromMemo(aText) : aText.toStdString());
  // The list keeps its current text apart from the entries, so it has to be updated as well when
  // the edited entry is the current one.
  if (aPage.List.ItemIndex() == row)
    aPage.List.SetCurrentText(item.Text());
}

void TOptionsForm::AddEntry(TTextListPage& aPage) {
  const std::string title = aPage.NewTitle;
  // With no current entry, the new one takes over the list's current text. Otherwise its text is
  // the same as its title, for example "New preview" for both.
  aPage.Append(title, aPage.List.ItemIndex() < 0 ? aPage.List.CurrentText() : title);
  const int last = aPage.List.Count() - 1;
  auto* row = new QStandardItem(QString::fromStdString(title));
  row->setEditable(false);
  // Holds back RowSelected until the row is in place; SelectRow below then fills the edits.
  aPage.Filling = true;
  aPage.Model->appendRow(row);
  aPage.Filling = false;
  aPage.View->setFocus();
  SelectRow(aPage, last);
  UpdateUI();
}

// Deletes the selected entry and moves the selection to a neighbour. List and view are changed one
// after the other, so the order of the steps keeps RowSelected from reading the wrong entry in
// between. The last remaining entry is never deleted.
void TOptionsForm::DeleteEntry(TTextListPage& aPage) {
  const int row = aPage.SelectedRow();
  if (row < 0 || row >= aPage.List.Count() || aPage.List.Count() <= 1)
    return;
  const int current = aPage.List.ItemIndex();
  // The deleted entry can no longer be the current one, so the list is left with no current entry.
  if (current == row)
    aPage.List.SetItemIndex(-1);
  // The entry below, or the one above when the last is deleted. Of three entries, deleting row 0
  // selects row 1, and deleting row 2 selects row 1 as well.
  const int next = row + 1 < aPage.List.Count() ? row + 1 : row - 1;
  SelectRow(aPage, next);
  // Between the two removals the rows do not match. With A, B, C and B being deleted, C is already
  // at view row 1 while entry 1 of the list is still B, so the edits must not be filled yet.
  aPage.Filling = true;
  aPage.Model->removeRow(row);
  aPage.Filling = false;
  aPage.List.Delete(row);
  // A current entry after the deleted one stays the current one; its title
  // and text stay as they were.
  if (current > row) {
    // With the current entry at 3 and row 1 deleted, the same entry is now at 2. Title and text
    // are read before SetItemIndex and put back after it, so whatever that call does to them has
    // no lasting effect.
    const std::string title = aPage.List.CurrentTitle(), text = aPage.List.CurrentText();
    aPage.List.SetItemIndex(current - 1);
    aPage.List.SetCurrentTitle(title);
    aPage.List.SetCurrentText(text);
  }
  // View and list match again here, so the edits can be filled for the row now selected.
  RowSelected(aPage);
  UpdateUI();
}

// Nothing is changed unless Confirm is set and returns true.
void TOptionsForm::ResetEntries(TTextListPage& aPage) {
  if (!Confirm || !Confirm(aPage.ResetQuestion))
    return;
  aPage.List.RestoreDefaults();
  // The old rows no longer match the list, so they are rebuilt before the first one is selected.
  FillTextList(aPage);
  SelectRow(aPage, 0);
  UpdateUI();
}

// Puts a text file into the memo in place of its text. If the file cannot be read, the error is
// shown and the memo stays as it was.
void TOptionsForm::LoadSampleFile() {
  if (!AskOpenFile)
    return;
  const std::string file = AskOpenFile(fOpenFolder);
  if (file.empty())
    return;
  std::string bytes;
  try {
    TFileStream stream(file, fmOpenRead);
    bytes.resize(static_cast<std::size_t>(stream.Size()));
    // An empty file skips the read and goes on as an empty text, which empties the memo.
    if (!bytes.empty())
      stream.ReadBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  } catch (const Exception& e) {
    if (ShowError)
      ShowError(e.Message());
    return;
  }
  // A byte-order mark says the encoding; without one the text is UTF-8.
  const QByteArray data = QByteArray::fromStdString(bytes);
  // The bytes FF FE at the start, for instance, give UTF-16 little-endian, the form SaveSampleFile
  // writes.
  const auto encoding = QStringConverter::encodingForData(data).value_or(QStringConverter::Utf8);
  QStringDecoder decoder(encoding);
  QString text = decoder.decode(data);
  // A mark that the decoder left in would become an invisible first character of the sample.
  if (!text.isEmpty() && text.front() == QChar(0xFEFF))
    text.remove(0, 1);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Filling is not set here, so the memo's signal runs TextEdited and the text goes into the
  // selected entry, with its breaks turned back into CR LF.
  mmTextSample->setPlainText(text);
  fSaveFolder = FolderOf(file);
}

// Writes what the memo shows to a file of the user's choice; neither the list nor the settings are
// touched.
void TOptionsForm::SaveSampleFile() {
  if (!AskSaveFile)
    return;
  const std::string file = AskSaveFile(fSaveFolder);
  if (file.empty())
    return;
  // UTF-16 little-endian with its byte-order mark, each line ended by CR LF.
  std::u16string text = u"\xFEFF";
  // The memo's lines: none when it is empty, and a last line break ends the
  // last line rather than starting another.
  QStringList lines = mmTextSample->toPlainText().split(QLatin1Char('\n'));
  // Splitting "a", LF, "b", LF gives "a", "b" and an empty string, which is dropped to leave two
  // lines. An empty memo gives one empty string, so its file holds just the byte-order mark.
  if (!lines.isEmpty() && lines.back().isEmpty())
    lines.removeLast();
  for (const QString& line : lines)
    text += line.toStdU16String() + u"\r\n";
  std::string bytes;
  // Two bytes for each UTF-16 unit. The lines "a" and "b" make 7 units with the mark and the
  // breaks, so 14 bytes.
  bytes.reserve(text.size() * 2);
  for (const char16_t c : text) {
    // The low byte goes first whatever the machine's own byte order: the mark FEFF becomes FF FE,
    // and "A" becomes 41 00. Characters outside the basic plane are already two units and need no
    // special case.
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  try {
    // The bytes are complete before the file is created, so the file is open just for the one
    // write.
    TFileStream stream(file, fmCreate);
    stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  } catch (const Exception& e) {
    if (ShowError)
      ShowError(e.Message());
    return;
  }
  fOpenFolder = FolderOf(file);
}

} // namespace qv::forms
