/*
 * Lets the user set up a web page export of fonts in a three-card wizard and then runs the export.
 * ShowHTMLExport drives the whole path: Initialize fills the cards from the settings, the wizard
 * runs, and Finalize stores the choices once it is accepted. The getters turn widget contents into
 * values for Finalize, for the check made on Finish and for the generator. The generator is itself
 * the worker that the progress dialog starts and watches.
 */
#include "desktop/export/forms/htmlexport.h"

#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/types/basicfontinfo.h"
#include "desktop/dialogs/progress.h"
#include "desktop/export/glyphwarden/htmlgenerator.h"
#include "desktop/filesystem/selectfolder.h"
#include "desktop/gui/applicationprogress.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/threading/progressthread.h"
#include "foundation/rtl/format.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <climits>
#include <filesystem>

namespace qv::forms {

namespace fs = std::filesystem;

namespace {

// These defaults serve twice: as the starting value when no setting is stored, and as the result
// when a field's text is not a number.
constexpr int kDefaultMaxFonts = 50;
constexpr int kDefaultWidth = 740;
constexpr int kDefaultHeight = 80;
constexpr int kDefaultFontSize = 36;
constexpr int kDefaultLeftMargin = 12;
constexpr const char* kDefaultPreviewText = "{Font_Name}";

// Adds a slash only where one is missing, so "/a" and "/a/" both give "/a/". An empty path becomes
// "/".
std::string WithDelimiter(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/')
    aPath += '/';
  return aPath;
}

// Strips repeated slashes, "/a//" becoming "/a", but keeps the last character so that the root
// stays "/".
std::string WithoutDelimiter(std::string aPath) {
  while (aPath.size() > 1 && aPath.back() == '/')
    aPath.pop_back();
  return aPath;
}

QString Q(const std::string& aText) { return QStringFromText(aText); }
std::string S(const QString& aText) { return TextFromQString(aText); }

// The runtime's StrToIntDef: the whole text, blanks around it allowed.
int NumberOr(const QString& aText, int aDefault) {
  // " 48 " gives 48, while an empty text, "48px" or a number too large for int gives aDefault.
  bool ok = false;
  const int value = aText.trimmed().toInt(&ok);
  return ok ? value : aDefault;
}

QLabel* Text(const char* aText, QWidget* aParent) {
  auto* label = new QLabel(aText, aParent);
  label->setWordWrap(true);
  return label;
}

// The wizard's picture: a band of the program's blue with a page outline.
QPixmap WizardPicture() {
  QPixmap picture(120, 270);
  QPainter painter(&picture);
  QLinearGradient band(0, 0, 0, picture.height());
  band.setColorAt(0, QColor(0x2D, 0x4A, 0x6B));
  band.setColorAt(1, QColor(0x6A, 0x8C, 0xB0));
  // A new QPixmap has undefined contents, so the gradient must cover the whole picture before
  // anything else is drawn.
  painter.fillRect(picture.rect(), band);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::white, 2));
  painter.setBrush(QColor(255, 255, 255, 40));
  painter.drawRoundedRect(QRectF(28, 60, 64, 84), 4, 4);
  // The text lines lie at y = 80, 92, 104, 116 and 128, inside the outline that spans 60 to 144.
  // The second and fourth stop at x = 70 instead of 82, like short lines of a paragraph.
  for (int line = 0; line < 5; ++line)
    painter.drawLine(QPointF(38, 80 + line * 12), QPointF(line % 2 ? 70 : 82, 80 + line * 12));
  QFont font = painter.font();
  font.setPixelSize(28);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRectF(0, 160, picture.width(), 40), Qt::AlignCenter, "Aa");
  return picture;
}

} // namespace

// ---- TSpinEdit ---------------------------------------------------------------

TSpinEdit::TSpinEdit(QWidget* aParent) : QSpinBox(aParent) {
  // QSpinBox starts with the range 0 to 99, which would clamp stored values such as a width of
  // 740.
  setRange(INT_MIN, INT_MAX);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

// Reads the text instead of value(): when the user empties the box, value() still holds the
// earlier number, while this returns aDefault.
int TSpinEdit::ValueOr(int aDefault) const { return NumberOr(text(), aDefault); }

// Accepting any text lets the user clear or retype the field freely; the meaning is settled later,
// in ValueOr.
QValidator::State TSpinEdit::validate(QString&, int&) const { return QValidator::Acceptable; }

// Unreadable text yields the value already held, so typing a stray letter does not change the
// number behind the field.
int TSpinEdit::valueFromText(const QString& aText) const { return NumberOr(aText, value()); }

// Left empty so that the typed text is not rewritten.
void TSpinEdit::fixup(QString&) const {}

// ---- TExportHTMLForm -----------------------------------------------------------

TExportHTMLForm::TExportHTMLForm(desktop::TGlyphwardenSettings* aSettings, QWidget* aOwner)
    : TQVBaseForm(aOwner), fSettings(aSettings) {
  setObjectName("ExportHTMLForm");
  setWindowTitle("Generate Web-based Collection of Fonts Wizard");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto* layout = new QVBoxLayout(this);
  auto* body = new QHBoxLayout();
  imgWizard = new QLabel(this);
  imgWizard->setObjectName("imgWizard");
  imgWizard->setPixmap(WizardPicture());
  imgWizard->setAlignment(Qt::AlignTop);
  body->addWidget(imgWizard);
  CardPanel1 = new QStackedWidget(this);
  CardPanel1->setObjectName("CardPanel1");
  body->addWidget(CardPanel1, 1);
  layout->addLayout(body, 1);
  // The first card added to a QStackedWidget becomes the current one, so the start card goes
  // first. All three must be built before the connections below, which use widgets made in
  // BuildWeb and BuildImage.
  BuildStep1();
  BuildWeb();
  BuildImage();

  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  btnBack = new QPushButton("< &Back", this);
  btnBack->setObjectName("btnBack");
  btnNext = new QPushButton("&Next >", this);
  btnNext->setObjectName("btnNext");
  btnNext->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnHelp = new QPushButton("&Help", this);
  btnHelp->setObjectName("btnHelp");
  for (QPushButton* button : {btnBack, btnNext, btnCancel, btnHelp}) {
    // Without auto-default, a focused Back or Cancel does not replace Next as the button that
    // Enter presses.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  btnNext->setDefault(true);
  layout->addLayout(buttons);
  connect(btnNext, &QPushButton::clicked, this, [this] { btnNextClick(); });
  connect(btnBack, &QPushButton::clicked, this, [this] { btnBackClick(); });
  // Rejecting makes exec return something other than Accepted, so ShowHTMLExport leaves before
  // Finalize and the settings stay as they were.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
  // Both check boxes decide which other controls can be used, so each change recomputes the
  // enabled states.
  connect(cbUseDefaultTemplate, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  connect(cbPreviewImageTransparent, &QCheckBox::toggled, this, [this] { UpdateControls(); });
  connect(btnFolderOutput, &QPushButton::clicked, this, [this] { BrowseFolder(edFolderOutput); });
  connect(btnFolderInput, &QPushButton::clicked, this, [this] { BrowseFolder(edFolderInput); });

  resize(kClientWidth, kClientHeight);
  AfterConstruction();
  CenterOnScreen();
}

TExportHTMLForm::~TExportHTMLForm() = default;

void TExportHTMLForm::BuildStep1() {
  CardStep1 = new QWidget(CardPanel1);
  CardStep1->setObjectName("CardStep1");
  auto* layout = new QVBoxLayout(CardStep1);
  layout->addWidget(Text("This wizard will guide you through the font export process.", CardStep1));
  layout->addWidget(Text("Select which fonts you want to export from the selected view.", CardStep1));
  auto* range = new QGroupBox(" Range ", CardStep1);
  range->setObjectName("gbRange");
  auto* rangeLayout = new QVBoxLayout(range);
  rbRangeAllFonts = new QRadioButton("&All Fonts", range);
  rbRangeAllFonts->setObjectName("rbRangeAllFonts");
  // Sharing the group box as parent makes the two buttons exclusive. ShowHTMLExport may move the
  // choice to the selected fonts before the wizard opens.
  rbRangeAllFonts->setChecked(true);
  rbRangeSelectedFonts = new QRadioButton("&Selected Fonts", range);
  rbRangeSelectedFonts->setObjectName("rbRangeSelectedFonts");
  rangeLayout->addWidget(rbRangeAllFonts);
  rangeLayout->addWidget(rbRangeSelectedFonts);
  layout->addWidget(range);
  layout->addStretch(1);
  layout->addWidget(
      Text("Click Next to continue with the font export, or click Cancel to exit this Wizard.", CardStep1));
  CardPanel1->addWidget(CardStep1);
}

void TExportHTMLForm::BuildWeb() {
  CardWeb = new QWidget(CardPanel1);
  CardWeb->setObjectName("CardWeb");
  auto* layout = new QVBoxLayout(CardWeb);
  auto* group = new QGroupBox(" Web Page Generation ", CardWeb);
  group->setObjectName("gbWeb");
  auto* grid = new QGridLayout(group);
  auto* outputLabel = new QLabel("S&elect the output folder:", group);
  edFolderOutput = new QLineEdit(group);
  edFolderOutput->setObjectName("edFolderOutput");
  // The buddy gives the label's Alt shortcut a target: pressing it moves the focus to the edit
  // field.
  outputLabel->setBuddy(edFolderOutput);
  btnFolderOutput = new QPushButton("Br&owse...", group);
  btnFolderOutput->setObjectName("btnFolderOutput");
  grid->addWidget(outputLabel, 0, 0, 1, 2);
  grid->addWidget(edFolderOutput, 1, 0);
  grid->addWidget(btnFolderOutput, 1, 1);
  auto* maxLabel = new QLabel("&Max. number of fonts per page:", group);
  cbMaxNoFonts = new QComboBox(group);
  cbMaxNoFonts->setObjectName("cbMaxNoFonts");
  // The list holds suggestions only. Another number can be typed, and NoInsert keeps it from being
  // added to the list.
  cbMaxNoFonts->setEditable(true);
  cbMaxNoFonts->setInsertPolicy(QComboBox::NoInsert);
  cbMaxNoFonts->addItems({"10", "20", "50", "100", "500", "1000"});
  maxLabel->setBuddy(cbMaxNoFonts);
  auto* maxRow = new QHBoxLayout();
  maxRow->addWidget(maxLabel);
  maxRow->addWidget(cbMaxNoFonts);
  maxRow->addStretch(1);
  grid->addLayout(maxRow, 2, 0, 1, 2);
  cbOverwriteFiles = new QCheckBox("O&verwrite existing files (.html .gif .png .css .ico)", group);
  cbOverwriteFiles->setObjectName("cbOverwriteFiles");
  grid->addWidget(cbOverwriteFiles, 3, 0, 1, 2);
  cbUseDefaultTemplate = new QCheckBox("&Use default template", group);
  cbUseDefaultTemplate->setObjectName("cbUseDefaultTemplate");
  grid->addWidget(cbUseDefaultTemplate, 4, 0, 1, 2);
  auto* inputLabel = new QLabel("S&elect custom template folder:", group);
  edFolderInput = new QLineEdit(group);
  edFolderInput->setObjectName("edFolderInput");
  inputLabel->setBuddy(edFolderInput);
  btnFolderInput = new QPushButton("B&rowse...", group);
  btnFolderInput->setObjectName("btnFolderInput");
  grid->addWidget(inputLabel, 5, 0, 1, 2);
  grid->addWidget(edFolderInput, 6, 0);
  grid->addWidget(btnFolderInput, 6, 1);
  layout->addWidget(group);
  layout->addStretch(1);
  layout->addWidget(Text("Click Next to continue with the font export.", CardWeb));
  CardPanel1->addWidget(CardWeb);
}

void TExportHTMLForm::BuildImage() {
  CardImage = new QWidget(CardPanel1);
  CardImage->setObjectName("CardImage");
  auto* layout = new QVBoxLayout(CardImage);
  auto* group = new QGroupBox(" Font Preview Image Generation ", CardImage);
  group->setObjectName("gbImage");
  auto* grid = new QGridLayout(group);
  auto* textLabel = new QLabel("&Text:", group);
  edPreviewImageText = new QLineEdit(group);
  edPreviewImageText->setObjectName("edPreviewImageText");
  edPreviewImageText->setText(kDefaultPreviewText);
  textLabel->setBuddy(edPreviewImageText);
  grid->addWidget(textLabel, 0, 0);
  grid->addWidget(edPreviewImageText, 0, 1, 1, 3);
  // The editor pointer is taken by reference, so the call fills in the form's member. The label
  // goes into aColumn and the editor beside it: column 2 puts them in 2 and 3, which makes the
  // grid four columns wide, as the spans of the check boxes expect.
  const auto spin = [&](const char* aCaption, const char* aName, TSpinEdit*& aEdit, int aRow, int aColumn) {
    auto* label = new QLabel(aCaption, group);
    aEdit = new TSpinEdit(group);
    aEdit->setObjectName(aName);
    label->setBuddy(aEdit);
    grid->addWidget(label, aRow, aColumn);
    grid->addWidget(aEdit, aRow, aColumn + 1);
  };
  spin("&Width:", "sePreviewImageWidth", sePreviewImageWidth, 1, 0);
  spin("&Height:", "sePreviewImageHeight", sePreviewImageHeight, 1, 2);
  spin("&Font size:", "sePreviewFontSize", sePreviewFontSize, 2, 0);
  spin("&Left margin:", "sePreviewLeftMargin", sePreviewLeftMargin, 2, 2);
  cbPreviewImageTransparent = new QCheckBox("T&ransparent background", group);
  cbPreviewImageTransparent->setObjectName("cbPreviewImageTransparent");
  grid->addWidget(cbPreviewImageTransparent, 3, 0, 1, 4);
  // Same layout as spin, fixed to row 4. The active colour starts equal to the default, and
  // Initialize later replaces only the active one.
  const auto color = [&](const char* aCaption, const char* aName, desktop::TSpTBXColorButton*& aButton,
                         std::uint32_t aDefault, int aColumn) {
    auto* label = new QLabel(aCaption, group);
    aButton = new desktop::TSpTBXColorButton(group);
    aButton->setObjectName(aName);
    aButton->SetLoading(true);
    aButton->SetColorDefault(aDefault);
    aButton->SetColorActive(aDefault);
    aButton->SetLoading(false);
    label->setBuddy(aButton);
    grid->addWidget(label, 4, aColumn);
    grid->addWidget(aButton, 4, aColumn + 1, Qt::AlignLeft);
  };
  color("F&oreground:", "btnColorF", btnColorF, kColorBlack, 0);
  color("B&ackground:", "btnColorB", btnColorB, kColorWhite, 2);
  cbOpenMainPage = new QCheckBox("Wh&en finished display in default web browser", group);
  cbOpenMainPage->setObjectName("cbOpenMainPage");
  grid->addWidget(cbOpenMainPage, 5, 0, 1, 4);
  layout->addWidget(group);
  layout->addStretch(1);
  layout->addWidget(Text("Click Finish to start the font export; this might take several minutes. Click Back if you "
                         "want to review or change any settings.",
                         CardImage));
  CardPanel1->addWidget(CardImage);
}

void TExportHTMLForm::ShowCard(QWidget* aCard) { CardPanel1->setCurrentWidget(aCard); }

std::string TExportHTMLForm::DefaultTemplateFolder() {
  // The name is appended without a separator, so this relies on ShellFolder returning a path that
  // ends in a slash. ShowHTMLExport installs the default template into this same folder.
  return filesystem::ShellFolder(filesystem::TShellFolder::sfCommonAppData) + "Glyphwarden/template";
}

std::string TExportHTMLForm::DefaultOutputFolder() {
  return filesystem::ShellFolder(filesystem::TShellFolder::sfPersonal) + "Glyphwarden/Web Export";
}

// Puts the wizard on its first card and loads the fields from the settings, or from the defaults
// when there are no settings. The font range is left alone, because ShowHTMLExport has already
// chosen it from the number of selected rows.
void TExportHTMLForm::Initialize() {
  btnBack->hide();
  ShowCard(CardStep1);
  desktop::TGlyphwardenSettings* settings = fSettings;
  const auto readInt = [settings](const char* aName, int aDefault) {
    return settings != nullptr ? settings->ReadInteger(kSection, aName, aDefault) : aDefault;
  };
  const auto readBool = [settings](const char* aName, bool aDefault) {
    return settings != nullptr ? settings->ReadBool(kSection, aName, aDefault) : aDefault;
  };
  const auto readString = [settings](const char* aName, const std::string& aDefault) {
    return settings != nullptr ? settings->ReadString(kSection, aName, aDefault) : aDefault;
  };
  // Sets the edit text rather than a list index, so a stored number such as 75 shows although it
  // is not in the list.
  cbMaxNoFonts->setEditText(QString::number(readInt("max.fonts.per.page", kDefaultMaxFonts)));
  const std::string templateFolder = readString("template.folder", "");
  edFolderInput->setText(Q(templateFolder));
  std::error_code ec;
  // With the error code argument a failing check does not throw; it counts as a folder that does
  // not exist.
  const bool templateExists = !templateFolder.empty() && fs::is_directory(templateFolder, ec);
  // A stored custom folder that has since disappeared falls back to the default template: with
  // "defaulttemplate" stored as false and the folder gone, the box is still checked.
  cbUseDefaultTemplate->setChecked(readBool("defaulttemplate", true) || !templateExists);
  std::string output;
  // The return value decides, not the text, so the default applies when ReadStringEx reports no
  // value.
  if (settings == nullptr || !settings->ReadStringEx(kSection, "output.folder", output))
    output = DefaultOutputFolder();
  edFolderOutput->setText(Q(output));
  cbOverwriteFiles->setChecked(readBool("overwritefiles", true));
  cbOpenMainPage->setChecked(readBool("openmainpage", true));
  sePreviewImageWidth->setValue(readInt("preview.image.width", kDefaultWidth));
  sePreviewImageHeight->setValue(readInt("preview.image.height", kDefaultHeight));
  edPreviewImageText->setText(Q(readString("preview.image.text", kDefaultPreviewText)));
  sePreviewFontSize->setValue(readInt("preview.font.size", kDefaultFontSize));
  sePreviewLeftMargin->setValue(readInt("preview.image.margin.left", kDefaultLeftMargin));
  cbPreviewImageTransparent->setChecked(readBool("preview.image.transparent", true));
  // Colours are unsigned but pass through the settings as int. The casts keep the bits: 0xFF000000
  // is stored as -16777216 and comes back unchanged.
  btnColorF->SetColorActive(static_cast<std::uint32_t>(readInt("preview.fgcolor", static_cast<int>(kColorBlack))));
  btnColorB->SetColorActive(
      static_cast<std::uint32_t>(readInt("preview.bgcolor", static_cast<std::int32_t>(kColorWindow))));
  // Needed although the check boxes are connected: toggled fires only on a change, so a box that
  // keeps its initial state would leave the dependent controls unset.
  UpdateControls();
}

// Stores what the getters return, not the raw texts, so a width field left empty is saved as 740.
// The choice between all and selected fonts is not stored.
void TExportHTMLForm::Finalize() {
  if (fSettings == nullptr)
    return;
  // Each BeginUpdate needs its EndUpdate, so a new write belongs between the two and must not
  // return early.
  fSettings->BeginUpdate();
  fSettings->WriteInteger(kSection, "max.fonts.per.page", MaxNoFonts());
  fSettings->WriteBool(kSection, "defaulttemplate", UseDefaultTemplate());
  fSettings->WriteString(kSection, "template.folder", FolderInput());
  fSettings->WriteString(kSection, "output.folder", FolderOutput());
  fSettings->WriteBool(kSection, "overwritefiles", OverwriteFiles());
  fSettings->WriteBool(kSection, "openmainpage", OpenMainPage());
  fSettings->WriteInteger(kSection, "preview.image.width", PreviewImageDimensionWidth());
  fSettings->WriteInteger(kSection, "preview.image.height", PreviewImageDimensionHeight());
  fSettings->WriteString(kSection, "preview.image.text", PreviewImageText());
  fSettings->WriteInteger(kSection, "preview.font.size", PreviewImageFontSize());
  fSettings->WriteInteger(kSection, "preview.image.margin.left", PreviewImageLeftMargin());
  fSettings->WriteBool(kSection, "preview.image.transparent", PreviewImageTransparent());
  fSettings->WriteInteger(kSection, "preview.fgcolor", static_cast<std::int32_t>(PreviewImageForeground()));
  fSettings->WriteInteger(kSection, "preview.bgcolor", static_cast<std::int32_t>(PreviewImageBackground()));
  fSettings->EndUpdate();
}

// Puts the form into the look of card 1, 2 or 3 without passing through btnNextClick. The cases
// only add to the current state: 1 does not hide Back and 2 does not restore the caption of Next,
// so start from a freshly initialized form and go upwards. Any other index throws.
void TExportHTMLForm::PrepareScreenshot(int aIndex) {
  switch (aIndex) {
    case 1:
      ShowCard(CardStep1);
      btnNext->setFocus();
      break;
    case 2:
      ShowCard(CardWeb);
      btnBack->show();
      edFolderOutput->setText("/home/user/Documents/Glyphwarden/Web Export");
      edFolderInput->setText("/home/user/Documents/Glyphwarden/My Template");
      break;
    case 3:
      ShowCard(CardImage);
      btnBack->show();
      btnNext->setText(Q(SnippetText(threading::kGlobalTextFinish)));
      break;
    default: throw EExportHTMLFormException(Format("Unknown screenshot index %d", {aIndex}));
  }
}

bool TExportHTMLForm::IncludeAllFonts() const { return rbRangeAllFonts->isChecked(); }
// For an editable combo box currentText is the text being edited, so a typed number counts even if
// it matches no list entry.
int TExportHTMLForm::MaxNoFonts() const { return NumberOr(cbMaxNoFonts->currentText(), kDefaultMaxFonts); }
bool TExportHTMLForm::UseDefaultTemplate() const { return cbUseDefaultTemplate->isChecked(); }
std::string TExportHTMLForm::FolderInput() const { return S(edFolderInput->text()); }
// Gives the folder the export reads from. FolderInput returns the custom text even while the
// default template is chosen, and Finalize stores that text, so the custom folder is not
// forgotten.
std::string TExportHTMLForm::FolderInputUsed() const {
  return UseDefaultTemplate() ? DefaultTemplateFolder() : FolderInput();
}
std::string TExportHTMLForm::FolderOutput() const { return S(edFolderOutput->text()); }
bool TExportHTMLForm::OverwriteFiles() const { return cbOverwriteFiles->isChecked(); }
bool TExportHTMLForm::OpenMainPage() const { return cbOpenMainPage->isChecked(); }
int TExportHTMLForm::PreviewImageDimensionWidth() const { return sePreviewImageWidth->ValueOr(kDefaultWidth); }
int TExportHTMLForm::PreviewImageDimensionHeight() const { return sePreviewImageHeight->ValueOr(kDefaultHeight); }
std::string TExportHTMLForm::PreviewImageText() const { return S(edPreviewImageText->text()); }
int TExportHTMLForm::PreviewImageFontSize() const { return sePreviewFontSize->ValueOr(kDefaultFontSize); }
int TExportHTMLForm::PreviewImageLeftMargin() const { return sePreviewLeftMargin->ValueOr(kDefaultLeftMargin); }
bool TExportHTMLForm::PreviewImageTransparent() const { return cbPreviewImageTransparent->isChecked(); }
// Both colours are returned whether or not the background is transparent; the generator receives
// that flag separately.
std::uint32_t TExportHTMLForm::PreviewImageForeground() const { return btnColorF->ColorActive(); }
std::uint32_t TExportHTMLForm::PreviewImageBackground() const { return btnColorB->ColorActive(); }

// Disabled fields keep their contents, so unchecking a box brings back the folder or colour set
// before.
void TExportHTMLForm::UpdateControls() {
  const bool custom = !cbUseDefaultTemplate->isChecked();
  edFolderInput->setEnabled(custom);
  btnFolderInput->setEnabled(custom);
  btnColorB->setEnabled(!cbPreviewImageTransparent->isChecked());
}

// Returns the first problem found, or an empty string when the export may start. It runs when
// Finish is pressed and looks at the folder really used, so the default template is checked as
// well.
std::string TExportHTMLForm::ValidationError() const {
  const std::string input = WithDelimiter(FolderInputUsed());
  const std::string output = WithDelimiter(FolderOutput());
  // The added slashes and the case-insensitive comparison make "/data/Web" and "/data/web/" count
  // as the same folder.
  if (Q(input).compare(Q(output), Qt::CaseInsensitive) == 0)
    return Format("Template folder and Output folder point to the same folder %s.", {input});
  // The templates are checked in this order, and the first one missing is named in the message.
  for (const char* name : {"mainpage.htf", "fontpage.htf", "fontitem.htf"}) {
    const std::string path = input + name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
      return Format("Template %s not found.", {path});
  }
  return {};
}

// The current card is the wizard's only state: the first two cards lead to the next one, and the
// last one validates. A failed check shows its message and leaves the wizard open on the same card
// for correction.
void TExportHTMLForm::btnNextClick() {
  QWidget* card = CardPanel1->currentWidget();
  if (card == CardStep1) {
    ShowCard(CardWeb);
    btnBack->show();
  } else if (card == CardWeb) {
    ShowCard(CardImage);
    btnNext->setText(Q(SnippetText(threading::kGlobalTextFinish)));
  } else {
    const std::string error = ValidationError();
    if (error.empty()) {
      accept();
    } else if (ShowInformation) {
      // When the callback is set it takes the place of the message box.
      ShowInformation(error);
    } else {
      LocalizedMessageDlg(error, mtInformation, {mbOK}, 0);
    }
  }
}

void TExportHTMLForm::btnBackClick() {
  // The last card renames the button to Finish, so going back restores the caption whatever card
  // was showing.
  btnNext->setText("&Next >");
  QWidget* card = CardPanel1->currentWidget();
  if (card == CardWeb) {
    ShowCard(CardStep1);
    btnNext->setEnabled(true);
    btnBack->hide();
  } else if (card == CardImage) {
    ShowCard(CardWeb);
  }
}

// Only writes the help context to the log and opens no help.
void TExportHTMLForm::btnHelpClick() {
  TObjectEx::LogText("Help requested for context %d", {static_cast<std::int64_t>(kHelpContext)});
}

// The folder string works both ways: it passes in the field's present text and returns the choice.
// When SelectFolder returns false the field stays untouched.
void TExportHTMLForm::BrowseFolder(QLineEdit* aEdit) {
  std::string folder = S(aEdit->text());
  if (filesystem::SelectFolder(folder, {}, this))
    aEdit->setText(Q(WithoutDelimiter(folder)));
}

// ---- the command ---------------------------------------------------------------

void ShowHTMLExport(const THTMLExportContext& aContext, int aSelectedRows,
                    const std::function<void(bool aAll, desktop::TBasicFontList& aFonts)>& aFonts) {
  // Done before the wizard opens, so that the default template files can be in place when
  // ValidationError looks for them.
  desktop::InstallDefaultTemplate(TExportHTMLForm::DefaultTemplateFolder());
  TExportHTMLForm wizard(aContext.Settings, aContext.Owner);
  // With no rows selected the choice is disabled, with one it can be picked but "All Fonts" stays
  // checked, and from two on it is checked in advance.
  wizard.rbRangeSelectedFonts->setEnabled(aSelectedRows > 0);
  if (aSelectedRows > 1)
    wizard.rbRangeSelectedFonts->setChecked(true);
  wizard.Initialize();
  // A RunWizard callback replaces the modal loop, and its result counts as the user's answer.
  const bool ok = aContext.RunWizard ? aContext.RunWizard(wizard) : wizard.exec() == QDialog::Accepted;
  if (!ok)
    return;
  // Stored before the fonts are fetched, so the choices are kept even when the list turns out
  // empty and the export stops.
  wizard.Finalize();
  desktop::TBasicFontList fonts;
  // Without a callback the list stays empty and the call ends with the message below.
  if (aFonts)
    aFonts(wizard.IncludeAllFonts(), fonts);
  if (fonts.empty()) {
    const std::string text = "No fonts available. Please select one or more fonts and try again.";
    if (aContext.ShowError)
      aContext.ShowError(text);
    else
      LocalizedMessageDlg(text, mtError, {mbOK}, 0);
    return;
  }
  // The generator gets a pointer to the list, so fonts must be declared before it and is destroyed
  // after it. The other values are read from the wizard here, before the work starts.
  desktop::THTMLGenerator generator(
      &fonts, wizard.FolderInputUsed(), wizard.FolderOutput(), wizard.MaxNoFonts(), wizard.OverwriteFiles(),
      wizard.OpenMainPage(), wizard.PreviewImageDimensionWidth(), wizard.PreviewImageDimensionHeight(),
      wizard.PreviewImageText(), wizard.PreviewImageFontSize(), wizard.PreviewImageLeftMargin(),
      wizard.PreviewImageTransparent(), wizard.PreviewImageForeground(), wizard.PreviewImageBackground());
  generator.FontGrabber = aContext.FontGrabber;
  // The wait is raised to at least 0 before the cast to unsigned; a stored -1 would otherwise
  // become 4294967295 milliseconds.
  if (aContext.Settings != nullptr)
    generator.FontWaitMs = static_cast<std::uint32_t>(std::max<std::int32_t>(
        0, aContext.Settings->ReadInteger(TExportHTMLForm::kSection, desktop::THTMLGenerator::kFontWaitSetting,
                                          static_cast<std::int32_t>(desktop::THTMLGenerator::kDefaultFontWaitMs))));
  // Declared outside the block below so that a progress made here outlives the dialog that listens
  // to it.
  std::unique_ptr<gui::TApplicationProgress> ownProgress;
  gui::TApplicationProgress* progress = aContext.ApplicationProgress;
  if (progress == nullptr) {
    ownProgress = std::make_unique<gui::TApplicationProgress>();
    progress = ownProgress.get();
  }
  {
    // The block ends the dialog first: its destructor removes itself from the progress and clears
    // its callbacks in the generator while both still exist. The dialog's result is not used here,
    // since a failure is shown in the dialog itself.
    dialogs::TProgressDialog dialog(aContext.Owner, &generator, progress);
    dialog.setWindowTitle("Export Progress");
    if (aContext.RunProgress)
      aContext.RunProgress(dialog);
    else
      dialog.exec();
  }
}

} // namespace qv::forms
