/*
 * Keeps one shared set of print settings and lets the user edit it in a tabbed dialog.
 * LoadPrintSettings fills the shared records from the settings store, falling back on
 * DefaultPrintSettings; the form's Initialize calls it and copies the records into the controls.
 * Finalize goes the other way, from the controls to the records and then to the store. The two
 * directions must agree on section and key names, so a new setting needs a line in the defaults,
 * the load, Initialize and Finalize. Closing the dialog does not copy anything by itself; that
 * takes the call to Finalize.
 */
#include "desktop/printing/forms/printsettings.h"

#include "desktop/client/glyphwarden/settings.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/printing/preview.h"
#include "foundation/ncl/languagemanager.h"
#include "foundation/utils/exceptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>
#include <charconv>

namespace qv::forms {

// Each snippet pairs a key with its English text. These two stand outside the unnamed namespace,
// unlike the descriptions below, which are used in this file alone.
const TSnippetRec kGlobalTextPrint{"GlobalTextPrint", "Print"};
const TSnippetRec kGlobalTextPreview{"GlobalTextPreview", "Preview..."};

namespace {

const TSnippetRec kInfoFontInformation{
    "PrintSettings.InfoFontInformation",
    "Prints one font per page. The page will contain basic font information, ASCII character set and both single "
    "lines and paragraphs in different font sizes."};
const TSnippetRec kInfoCharacterSet{"PrintSettings.InfoCharacterSet",
                                    "Prints the full character set for all fonts. Depending on the size of the "
                                    "character set each font can take up to several hundred pages."};
const TSnippetRec kInfoFontListing{"PrintSettings.InfoFontListing", "Prints several fonts per page."};
const TSnippetRec kInfoFontListingCompact{"PrintSettings.InfoFontListingCompact",
                                          "Prints several fonts per page in two columns."};

// Hands the snippets to CollectSnippet from a constructor, so that the registration runs during
// static initialization without a call from elsewhere. A new snippet must be added to this list as
// well.
struct TRegisterPrintSettingsSnippets {
  TRegisterPrintSettingsSnippets() {
    for (const TSnippetRec* snippet : {&kGlobalTextPrint, &kGlobalTextPreview, &kInfoFontInformation,
                                       &kInfoCharacterSet, &kInfoFontListing, &kInfoFontListingCompact})
      CollectSnippet(*snippet);
  }
};
// Must stay below the snippets it registers: objects in one source file are initialized in the
// order of their definitions, so an earlier place could pass on snippets not yet constructed.
const TRegisterPrintSettingsSnippets kRegisterPrintSettingsSnippets;

// UpdatePrintWhat uses the value of PrintOptions as the index, so the order here must follow the
// numeric values of TPrintOptions. A new kind of print needs an entry, or the index runs past the
// end.
const std::array<const TSnippetRec*, 4> kDescriptions = {&kInfoFontInformation, &kInfoCharacterSet,
                                                         &kInfoFontListing, &kInfoFontListingCompact};

// Both directions go through UTF-8, so text outside ASCII survives the way from the records to the
// controls and back.
QString Q(const std::string& aText) { return QString::fromStdString(aText); }
std::string S(const QString& aText) { return aText.toStdString(); }

// The number a box holds; aDefault when it holds none.
std::int32_t NumberOf(const QString& aText, std::int32_t aDefault) {
  // The whole trimmed text must be a number: " 12 " gives 12, while "12 pt", an empty box and a
  // value too large for 32 bits give aDefault. from_chars stops at the first character it can't
  // use, which is why the end pointer is compared too.
  const std::string text = S(aText.trimmed());
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() ? value : aDefault;
}

// The items are suggestions, since the user can type other text. NoInsert keeps typed text out of
// the list when Return is pressed. The parent owns the box.
QComboBox* TextBox(const QStringList& aItems, QWidget* aParent, const char* aName) {
  auto* box = new QComboBox(aParent);
  box->setObjectName(aName);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->addItems(aItems);
  return box;
}

// Margins are in millimetres with one decimal. The spin box clamps what it is given, so a stored
// margin of 250 is shown as 200, and Finalize then writes 200 back.
QDoubleSpinBox* MarginBox(QWidget* aParent, const char* aName) {
  auto* box = new QDoubleSpinBox(aParent);
  box->setObjectName(aName);
  box->setDecimals(1);
  box->setRange(0.0, 200.0);
  box->setSingleStep(0.5);
  return box;
}

} // namespace

// Fields not assigned here, such as the margins, keep the initial values of their types. The words
// in braces are placeholders of the kind the header and footer boxes offer.
TPrintSettingsRecords DefaultPrintSettings() {
  TPrintSettingsRecords r;
  r.HeadersAndFooters.HeaderLeft = "{Title}";
  r.HeadersAndFooters.HeaderRight = "{Date_Time}";
  r.HeadersAndFooters.FooterLeft =
      std::string("Printed with Glyphwarden from Quorvane. Download the latest release from ") + kDownloadAddress;
  r.HeadersAndFooters.FooterRight = "Page {Page_Number} of {Number_Of_Pages}";
  r.Texts.FontSize = kDefaultTextSize;
  r.Texts.Line1 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  r.Texts.Line2 = "Pack my box with five dozen liquor jugs. How razorback-jumping frogs can level six piqued gymnasts!";
  // Line breaks are kept as CR LF in the records and the store; the form converts them for its
  // text box.
  r.Texts.Paragraph =
      "The quick brown fox jumps over the lazy dog.\r\nJackdaws love my big sphinx of quartz.\r\nCozy lummox gives "
      "smart squid who asks for job pen.";
  return r;
}

// The records are created with the defaults on the first call, so they can be read even if no
// settings were ever loaded. Callers get a reference to the one shared object, and a change made
// through it is seen by all of them.
TPrintSettingsRecords& PrintSettingsRecords() {
  static TPrintSettingsRecords sRecords = DefaultPrintSettings();
  return sRecords;
}

// Fallback values come from a fresh set of defaults and not from the current records, so a missing
// key goes back to its default instead of keeping an earlier edit. The records are overwritten in
// place, which keeps references to them valid.
void LoadPrintSettings(desktop::TGlyphwardenSettings& aSettings) {
  const TPrintSettingsRecords d = DefaultPrintSettings();
  TPrintSettingsRecords& r = PrintSettingsRecords();
  const char* s = kPrintingSection;
  r.MaxPages = aSettings.ReadInteger(s, "maxpages", kDefaultMaxPages);
  // The number is stored as read; the form's Initialize treats one it doesn't know as font
  // information.
  r.Layout = aSettings.ReadInteger(s, "layout", poFontInformation);
  r.Margins.Top = aSettings.ReadFloat(s, "metrics.top", d.Margins.Top);
  r.Margins.Bottom = aSettings.ReadFloat(s, "metrics.bottom", d.Margins.Bottom);
  r.Margins.Left = aSettings.ReadFloat(s, "metrics.left", d.Margins.Left);
  r.Margins.Right = aSettings.ReadFloat(s, "metrics.right", d.Margins.Right);
  r.HeadersAndFooters.HeaderLeft = aSettings.ReadString(s, "header.txt.left", d.HeadersAndFooters.HeaderLeft);
  r.HeadersAndFooters.HeaderRight = aSettings.ReadString(s, "header.txt.right", d.HeadersAndFooters.HeaderRight);
  r.HeadersAndFooters.FooterLeft = aSettings.ReadString(s, "footer.txt.left", d.HeadersAndFooters.FooterLeft);
  r.HeadersAndFooters.FooterRight = aSettings.ReadString(s, "footer.txt.right", d.HeadersAndFooters.FooterRight);
  r.HeadersAndFooters.HeaderLine = aSettings.ReadBool(s, "header.line", true);
  r.HeadersAndFooters.FooterLine = aSettings.ReadBool(s, "footer.line", true);
  r.Texts.FontSize = aSettings.ReadInteger(s, "content.textsize", kDefaultTextSize);
  r.Texts.Line1 = aSettings.ReadString(s, "content.line1", d.Texts.Line1);
  r.Texts.Line2 = aSettings.ReadString(s, "content.line2", d.Texts.Line2);
  r.Texts.Paragraph = aSettings.ReadString(s, "content.paragraph", d.Texts.Paragraph);
  // These three values come from other sections than the print settings. The dialog has no
  // controls for them and Finalize does not write them.
  r.CharacterGrid.ShowCharCodePoint = aSettings.ReadBool("charactergrid", "showcharcodepoint", true);
  r.CharacterGrid.ShowAsciiChar = aSettings.ReadBool("charactergrid", "showasciichar", true);
  r.CharacterGrid.ValuesInHex = aSettings.ReadBool("appearance", "valuesinhex", true);
  // Read here but without a control in the dialog, so Finalize leaves the stored value alone.
  r.FontWaitTime = aSettings.ReadInteger(s, "fontwait", kDefaultFontWaitTime);
}

// Builds the controls and their connections; the stored values come later, from Initialize.
// Widgets are given a parent, directly or through a layout, and Qt deletes them with the form.
TPrintSettingsForm::TPrintSettingsForm(const TPrintingContext& aContext, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      fContext(aContext) {
  setObjectName("PrintSettingsForm");
  setWindowTitle("Print Options");
  auto* layout = new QVBoxLayout(this);

  auto* printer = new QGroupBox(" Printer ", this);
  printer->setObjectName("gbPrinter");
  auto* printerRow = new QHBoxLayout(printer);
  printerRow->addWidget(new QLabel("Name:", printer));
  lblPrinterName = new QLabel(printer);
  lblPrinterName->setObjectName("lblPrinterName");
  printerRow->addWidget(lblPrinterName, 1);
  btnSetup = new QPushButton("Set&up...", printer);
  btnSetup->setObjectName("btnSetup");
  // Push buttons in a dialog are auto-default unless told otherwise, and a focused one would then
  // take the Return key. Turning it off here and on Help and Cancel leaves Return to OK.
  btnSetup->setAutoDefault(false);
  printerRow->addWidget(btnSetup);
  layout->addWidget(printer);

  pcOptions = new QTabWidget(this);
  pcOptions->setObjectName("pcOptions");
  // Both line boxes share these suggestions. The last one is a placeholder and not sample text.
  const QStringList lines = {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz",
                             "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                             "abcdefghijklmnopqrstuvwxyz",
                             "!\"#$%&'()*+,-./0123456789:;<=>?@",
                             "The quick brown fox jumps over the lazy dog.",
                             "Jackdaws love my big sphinx of quartz.",
                             "Cozy lummox gives smart squid who asks for job pen.",
                             "How razorback-jumping frogs can level six piqued gymnasts!",
                             "Pack my box with five dozen liquor jugs.",
                             "{Font_Name}"};
  // Text
  auto* text = new QWidget(pcOptions);
  auto* textLayout = new QVBoxLayout(text);
  auto* lines1 = new QGroupBox(" Lines and Paragraph ", text);
  auto* grid = new QVBoxLayout(lines1);
  grid->addWidget(new QLabel("&Paragraph used with Font Information:", lines1));
  memParagraph = new QPlainTextEdit(lines1);
  memParagraph->setObjectName("memParagraph");
  grid->addWidget(memParagraph);
  grid->addWidget(new QLabel("&Font size used with both Font Listings:", lines1));
  // Other sizes can be typed; Finalize turns text that is not a number into the default size.
  cmbFontSize = TextBox({"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "26", "28", "36"}, lines1,
                        "cmbFontSize");
  grid->addWidget(cmbFontSize);
  grid->addWidget(new QLabel("&Line used with Font Information and both Font Listings:", lines1));
  cmbLine1 = TextBox(lines, lines1, "cmbLine1");
  grid->addWidget(cmbLine1);
  grid->addWidget(new QLabel("L&ine used with Font Listing:", lines1));
  cmbLine2 = TextBox(lines, lines1, "cmbLine2");
  grid->addWidget(cmbLine2);
  textLayout->addWidget(lines1);
  pcOptions->addTab(text, "Text");

  // Headers and Footers
  const QStringList placeholders = {"{Title}",       "{Date_Time}",        "{Date}",
                                    "{Time}",        "{Page_Number}",      "{Number_Of_Pages}",
                                    "Page {Page_Number} of {Number_Of_Pages}"};
  auto* headers = new QWidget(pcOptions);
  auto* headersLayout = new QVBoxLayout(headers);
  auto* headerGroup = new QGroupBox(" Headers ", headers);
  auto* headerGrid = new QGridLayout(headerGroup);
  headerGrid->addWidget(new QLabel("&Left:", headerGroup), 0, 0);
  // The two header boxes and the two footer boxes offer the same placeholders, and plain text can
  // be mixed with them, as in the last suggestion.
  cmbHeaderLeft = TextBox(placeholders, headerGroup, "cmbHeaderLeft");
  headerGrid->addWidget(cmbHeaderLeft, 0, 1);
  headerGrid->addWidget(new QLabel("&Right:", headerGroup), 1, 0);
  cmbHeaderRight = TextBox(placeholders, headerGroup, "cmbHeaderRight");
  headerGrid->addWidget(cmbHeaderRight, 1, 1);
  cbHeaderLine = new QCheckBox("&Line between headers and page content", headerGroup);
  cbHeaderLine->setObjectName("cbHeaderLine");
  headerGrid->addWidget(cbHeaderLine, 2, 0, 1, 2);
  headersLayout->addWidget(headerGroup);
  auto* footerGroup = new QGroupBox(" Footers ", headers);
  auto* footerGrid = new QGridLayout(footerGroup);
  footerGrid->addWidget(new QLabel("L&eft:", footerGroup), 0, 0);
  cmbFooterLeft = TextBox(placeholders, footerGroup, "cmbFooterLeft");
  footerGrid->addWidget(cmbFooterLeft, 0, 1);
  footerGrid->addWidget(new QLabel("R&ight:", footerGroup), 1, 0);
  cmbFooterRight = TextBox(placeholders, footerGroup, "cmbFooterRight");
  footerGrid->addWidget(cmbFooterRight, 1, 1);
  cbFooterLine = new QCheckBox("Li&ne between footers and page content", footerGroup);
  cbFooterLine->setObjectName("cbFooterLine");
  footerGrid->addWidget(cbFooterLine, 2, 0, 1, 2);
  headersLayout->addWidget(footerGroup);
  headersLayout->addStretch(1);
  pcOptions->addTab(headers, "Headers and Footers");

  // Margins
  auto* margins = new QWidget(pcOptions);
  auto* marginsLayout = new QVBoxLayout(margins);
  auto* marginGroup = new QGroupBox(" Margins ", margins);
  auto* marginGrid = new QGridLayout(marginGroup);
  // Adds one row of caption, box and unit. The box is passed as a reference to a pointer, so the
  // call fills the form's member itself. Capturing by reference is fine because the lambda is used
  // only inside this constructor.
  const auto addMargin = [&](int aRow, const char* aCaption, QDoubleSpinBox*& aBox, const char* aName) {
    marginGrid->addWidget(new QLabel(aCaption, marginGroup), aRow, 0);
    aBox = MarginBox(marginGroup, aName);
    marginGrid->addWidget(aBox, aRow, 1);
    marginGrid->addWidget(new QLabel("mm", marginGroup), aRow, 2);
  };
  addMargin(0, "&Top:", seMarginTop, "seMarginTop");
  addMargin(1, "&Bottom:", seMarginBottom, "seMarginBottom");
  addMargin(2, "&Left:", seMarginLeft, "seMarginLeft");
  addMargin(3, "&Right:", seMarginRight, "seMarginRight");
  marginsLayout->addWidget(marginGroup);
  marginsLayout->addStretch(1);
  pcOptions->addTab(margins, "Margins");

  // General
  auto* general = new QWidget(pcOptions);
  auto* generalLayout = new QVBoxLayout(general);
  auto* range = new QGroupBox(" Range ", general);
  auto* rangeLayout = new QVBoxLayout(range);
  // Radio buttons with the same parent exclude one another. The two range buttons belong to this
  // group box and the four print kinds to the next, so a choice in one group does not clear the
  // other.
  rbAllFonts = new QRadioButton("&All fonts from selected view", range);
  rbAllFonts->setObjectName("rbAllFonts");
  rbAllFonts->setChecked(true);
  rbSelectedFonts = new QRadioButton("&Selected fonts", range);
  rbSelectedFonts->setObjectName("rbSelectedFonts");
  rangeLayout->addWidget(rbAllFonts);
  rangeLayout->addWidget(rbSelectedFonts);
  generalLayout->addWidget(range);
  auto* what = new QGroupBox(" Print What ", general);
  auto* whatLayout = new QGridLayout(what);
  rbFontInformation = new QRadioButton("&Font information", what);
  rbFontInformation->setObjectName("rbFontInformation");
  // Checked before the toggled signals are connected further down, so UpdatePrintWhat does not run
  // while the picture and description labels are still missing.
  rbFontInformation->setChecked(true);
  rbCharacterSet = new QRadioButton("C&haracter set (max. 10 fonts)", what);
  rbCharacterSet->setObjectName("rbCharacterSet");
  rbFontListing = new QRadioButton("F&ont listing", what);
  rbFontListing->setObjectName("rbFontListing");
  rbFontListingCompact = new QRadioButton("Co&mpact font listing", what);
  rbFontListingCompact->setObjectName("rbFontListingCompact");
  whatLayout->addWidget(rbFontInformation, 0, 0);
  whatLayout->addWidget(rbCharacterSet, 1, 0);
  whatLayout->addWidget(rbFontListing, 2, 0);
  whatLayout->addWidget(rbFontListingCompact, 3, 0);
  imgPrintPreview = new QLabel(what);
  imgPrintPreview->setObjectName("imgPrintPreview");
  // The fixed size is also the box that UpdatePrintWhat scales the picture into, so a large
  // picture can't stretch the dialog.
  imgPrintPreview->setFixedSize(96, 96);
  whatLayout->addWidget(imgPrintPreview, 0, 1, 4, 1);
  lblDescription = new QLabel(what);
  lblDescription->setObjectName("lblDescription");
  lblDescription->setWordWrap(true);
  whatLayout->addWidget(lblDescription, 4, 0, 1, 2);
  generalLayout->addWidget(what);
  auto* print = new QGroupBox(" Print ", general);
  auto* printLayout = new QGridLayout(print);
  printLayout->addWidget(new QLabel("Start a new print job after", print), 0, 0);
  // The number goes to the "maxpages" setting, which the progress form reads to decide when a
  // print job is full.
  cmbMaxPages = TextBox({"1", "2", "3", "4", "5", "6", "7", "8", "10", "25", "100", "999", "9999"}, print,
                        "cmbMaxPages");
  printLayout->addWidget(cmbMaxPages, 0, 1);
  printLayout->addWidget(new QLabel("pages.", print), 0, 2);
  auto* hint = new QLabel("This should prevent your printer from running out of memory.", print);
  hint->setWordWrap(true);
  printLayout->addWidget(hint, 1, 0, 1, 3);
  generalLayout->addWidget(print);
  generalLayout->addStretch(1);
  pcOptions->addTab(general, "General");
  layout->addWidget(pcOptions, 1);

  auto* buttons = new QHBoxLayout;
  btnHelp = new QPushButton("&Help", this);
  btnHelp->setObjectName("btnHelp");
  btnHelp->setAutoDefault(false);
  btnOk = new QPushButton("OK", this);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Cancel", this);
  btnCancel->setObjectName("btnCancel");
  btnCancel->setAutoDefault(false);
  buttons->addWidget(btnHelp);
  buttons->addStretch(1);
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  layout->addLayout(buttons);

  // OK and Cancel differ only in the dialog's result. The edits stay in the controls until
  // Finalize is called.
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnHelp, &QPushButton::clicked, this,
          [] { TObjectEx::LogText("Help requested for context %d", {static_cast<std::int64_t>(kHelpContext)}); });
  connect(btnSetup, &QPushButton::clicked, this, [this] { Setup(); });
  // Switching kinds sends toggled twice, once for the button going off and once for the one going
  // on. Acting on the second alone gives one update per switch, made when the new button is
  // already checked.
  for (QRadioButton* kind : {rbFontInformation, rbCharacterSet, rbFontListing, rbFontListingCompact})
    connect(kind, &QRadioButton::toggled, this, [this](bool aOn) {
      if (aOn)
        UpdatePrintWhat();
    });
  CenterOnScreen();
  AfterConstruction();
}

TPrintSettingsForm::~TPrintSettingsForm() = default;

// Reads the store again on each call, so changes in the records that were not written to it are
// lost. Without settings, the shared records are shown as they stand.
void TPrintSettingsForm::Initialize() {
  pcOptions->setCurrentIndex(0);
  // Return is OK from the start (not a new line in the paragraph).
  pcOptions->setFocus();
  if (fContext.Settings != nullptr)
    LoadPrintSettings(*fContext.Settings);
  const TPrintSettingsRecords& r = PrintSettingsRecords();
  // The text box works with single line feeds, so "a\r\nb" goes in as "a\nb"; Finalize does the
  // reverse.
  memParagraph->setPlainText(Q(r.Texts.Paragraph).replace("\r\n", "\n"));
  // setEditText also takes values that are not in the list, so a typed size such as 13 comes back
  // as it was stored.
  cmbFontSize->setEditText(QString::number(r.Texts.FontSize));
  cmbLine1->setEditText(Q(r.Texts.Line1));
  cmbLine2->setEditText(Q(r.Texts.Line2));
  cmbHeaderLeft->setEditText(Q(r.HeadersAndFooters.HeaderLeft));
  cmbHeaderRight->setEditText(Q(r.HeadersAndFooters.HeaderRight));
  cbHeaderLine->setChecked(r.HeadersAndFooters.HeaderLine);
  cmbFooterLeft->setEditText(Q(r.HeadersAndFooters.FooterLeft));
  cmbFooterRight->setEditText(Q(r.HeadersAndFooters.FooterRight));
  cbFooterLine->setChecked(r.HeadersAndFooters.FooterLine);
  seMarginTop->setValue(r.Margins.Top);
  seMarginBottom->setValue(r.Margins.Bottom);
  seMarginLeft->setValue(r.Margins.Left);
  seMarginRight->setValue(r.Margins.Right);
  // A number without a case here selects font information, the same choice PrintOptions falls back
  // on.
  switch (r.Layout) {
  case poCharacterSet: rbCharacterSet->setChecked(true); break;
  case poFontListing: rbFontListing->setChecked(true); break;
  case poFontListingCompact: rbFontListingCompact->setChecked(true); break;
  default: rbFontInformation->setChecked(true); break;
  }
  cmbMaxPages->setEditText(QString::number(r.MaxPages));
  // Called directly because checking a button that is already checked sends no toggled signal;
  // with font information stored, the description would otherwise stay empty on first use.
  UpdatePrintWhat();
  UpdatePrinterName();
}

// Updates the shared records first and the store second. Without settings the values still hold
// for the rest of the run, but are not saved.
void TPrintSettingsForm::Finalize() {
  TPrintSettingsRecords& r = PrintSettingsRecords();
  // toPlainText separates lines with single line feeds, so the replacement can't double an
  // existing carriage return.
  r.Texts.Paragraph = S(memParagraph->toPlainText().replace("\n", "\r\n"));
  r.Texts.FontSize = NumberOf(cmbFontSize->currentText(), kDefaultTextSize);
  r.Texts.Line1 = S(cmbLine1->currentText());
  r.Texts.Line2 = S(cmbLine2->currentText());
  r.HeadersAndFooters.HeaderLeft = S(cmbHeaderLeft->currentText());
  r.HeadersAndFooters.HeaderRight = S(cmbHeaderRight->currentText());
  r.HeadersAndFooters.HeaderLine = cbHeaderLine->isChecked();
  r.HeadersAndFooters.FooterLeft = S(cmbFooterLeft->currentText());
  r.HeadersAndFooters.FooterRight = S(cmbFooterRight->currentText());
  r.HeadersAndFooters.FooterLine = cbFooterLine->isChecked();
  r.Margins.Top = seMarginTop->value();
  r.Margins.Bottom = seMarginBottom->value();
  r.Margins.Left = seMarginLeft->value();
  r.Margins.Right = seMarginRight->value();
  // An empty or non-numeric box gives the default instead of 0.
  r.MaxPages = NumberOf(cmbMaxPages->currentText(), kDefaultMaxPages);
  r.Layout = PrintOptions();
  if (fContext.Settings == nullptr)
    return;
  desktop::TGlyphwardenSettings& settings = *fContext.Settings;
  const char* s = kPrintingSection;
  // The writes stand between BeginUpdate and EndUpdate; a new setting belongs inside this pair,
  // under the same key as in LoadPrintSettings.
  settings.BeginUpdate();
  settings.WriteInteger(s, "maxpages", r.MaxPages);
  settings.WriteInteger(s, "layout", r.Layout);
  settings.WriteFloat(s, "metrics.top", r.Margins.Top);
  settings.WriteFloat(s, "metrics.bottom", r.Margins.Bottom);
  settings.WriteFloat(s, "metrics.left", r.Margins.Left);
  settings.WriteFloat(s, "metrics.right", r.Margins.Right);
  settings.WriteString(s, "header.txt.left", r.HeadersAndFooters.HeaderLeft);
  settings.WriteString(s, "header.txt.right", r.HeadersAndFooters.HeaderRight);
  settings.WriteString(s, "footer.txt.left", r.HeadersAndFooters.FooterLeft);
  settings.WriteString(s, "footer.txt.right", r.HeadersAndFooters.FooterRight);
  settings.WriteBool(s, "header.line", r.HeadersAndFooters.HeaderLine);
  settings.WriteBool(s, "footer.line", r.HeadersAndFooters.FooterLine);
  settings.WriteInteger(s, "content.textsize", r.Texts.FontSize);
  settings.WriteString(s, "content.line1", r.Texts.Line1);
  settings.WriteString(s, "content.line2", r.Texts.Line2);
  settings.WriteString(s, "content.paragraph", r.Texts.Paragraph);
  settings.EndUpdate();
}

// Font information is the result when none of the other three is checked, so the value is usable
// as an index into kDescriptions in every case.
TPrintOptions TPrintSettingsForm::PrintOptions() const {
  if (rbCharacterSet->isChecked())
    return poCharacterSet;
  if (rbFontListing->isChecked())
    return poFontListing;
  if (rbFontListingCompact->isChecked())
    return poFontListingCompact;
  return poFontInformation;
}

// This choice is not part of the records: it starts as all fonts with each new form and is not
// saved.
bool TPrintSettingsForm::IncludeAllFonts() const { return rbAllFonts->isChecked(); }

// Puts sample values into the controls. It must come after Initialize, which would replace the
// printer name with the real one.
void TPrintSettingsForm::PrepareScreenshot() {
  lblPrinterName->setText("HP LaserJet");
  rbSelectedFonts->setChecked(true);
  btnOk->setText("Print");
}

// Brings the description and the picture in line with the checked kind. Without a picture callback
// the description alone changes.
void TPrintSettingsForm::UpdatePrintWhat() {
  const int kind = PrintOptions();
  lblDescription->setText(QStringFromText(SnippetText(*kDescriptions[static_cast<std::size_t>(kind)])));
  if (fContext.PrintPreviewPicture) {
    const QPixmap picture = fContext.PrintPreviewPicture(kind);
    // A null picture is passed on unscaled, which clears the label, so no picture of the previous
    // kind remains. Others are fitted into the label with their proportions kept.
    imgPrintPreview->setPixmap(picture.isNull() ? picture
                                                : picture.scaled(imgPrintPreview->size(), Qt::KeepAspectRatio,
                                                                 Qt::SmoothTransformation));
  }
}

void TPrintSettingsForm::UpdatePrinterName() {
  try {
    // Asking for the printer can throw; the name is then left empty and the dialog stays usable.
    lblPrinterName->setText(preview::PrinterDisplayName(preview::Printer()));
  } catch (...) {
    lblPrinterName->clear();
  }
}

void TPrintSettingsForm::Setup() {
  try {
    preview::ShowPrinterSetup(this);
  } catch (...) {
    // The printer stays as it was.
  }
  // Runs after a failed setup too, so the label shows the printer now in effect.
  UpdatePrinterName();
}

} // namespace qv::forms
