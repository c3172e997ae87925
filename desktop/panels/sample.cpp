#include "desktop/panels/sample.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/shellservices.h"
#include "desktop/panels/colorbutton.h"
#include "desktop/panels/qvcpaintbox.h"
#include "desktop/panels/utils/rtf.h"
#include "desktop/panels/variationaxis.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/colors.h"
#include "foundation/utils/exceptionhandler.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QAbstractTextDocumentLayout>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

namespace qv::desktop {

namespace {

constexpr int kCaptionHeight = 29;
constexpr int kButtonSize = 23;
constexpr int kGap = 3;
constexpr int kSizeBoxWidth = 56;
constexpr int kOpenTypeBoxWidth = 90;
constexpr std::uint32_t kClBlack = 0x00000000;
constexpr std::uint32_t kClWhite = 0x00FFFFFF;
constexpr std::uint32_t kClBtnFace = 0xFF00000F;

const char* const kSizes[] = {"6",  "7",  "8",  "9",  "10", "11", "12", "14", "16", "18",
                              "20", "22", "24", "26", "28", "36", "48", "72", "128"};

QColor ToQColor(std::uint32_t aColor) {
  const std::uint32_t rgb = ResolveColor(aColor);
  return QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
}

QString Q(const std::string& aText) { return QString::fromStdString(aText); }
std::string S(const QString& aText) { return aText.toStdString(); }

// Blanks and control characters off both ends.
std::string TrimTitle(const QString& aText) {
  qsizetype first = 0, last = aText.size();
  while (first < last && aText.at(first).unicode() <= 0x20)
    ++first;
  while (last > first && aText.at(last - 1).unicode() <= 0x20)
    --last;
  return S(aText.mid(first, last - first));
}

// The memo's text with its paragraphs ending in CR LF.
QString MemoText(const QString& aPlain) {
  QString text = aPlain;
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}
QString FromStoredText(const std::string& aText) {
  QString text = Q(aText);
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return text;
}

QToolButton* SpeedButton(QWidget* aParent, const char* aName, const QString& aHint) {
  auto* button = new QToolButton(aParent);
  button->setObjectName(aName);
  button->setToolTip(aHint);
  button->setAutoRaise(true);
  button->setFixedSize(kButtonSize, kButtonSize);
  return button;
}

} // namespace

TSampleFrame::TSampleFrame(TSampleFrameContext aContext, QWidget* aParent)
    : QFrame(aParent), fContext(std::move(aContext)), fSamples(std::make_unique<TSampleList>(atGlyphwarden)) {
  setObjectName("SampleFrame");
  QFont font(QStringLiteral("Segoe UI"));
  font.setPixelSize(12);
  setFont(font);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  CreateActions();
  CreateCaptionBar();
  CardPanel1 = new QStackedWidget(this);
  CardPanel1->setObjectName("CardPanel1");
  CreateMemoCard();
  CreateOpenTypeCard();
  CardPanel1->setCurrentWidget(CardOpenType);
  layout->addWidget(pnlPreviewTop);
  layout->addWidget(CardPanel1, 1);

  fFontStatus = fsNoFontSelected;
  ShowSampleInfo(Q(std::string(FontUsageText(fsNoFontSelected))));
  mmoSample->hide();

  if (fContext.Settings != nullptr)
    fContext.Settings->RegisterNotifier(TOnSettingsChange::Of<&TSampleFrame::SettingsChanged>(this));
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->RegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TSampleFrame::SelectedFontReady>(this));
}

TSampleFrame::~TSampleFrame() {
  try {
    SaveSettings();
  } catch (const std::exception& e) {
    TExceptionHandler::StoreException(std::string("TSampleFrame.Destroy: ") + e.what());
  }
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->UnRegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TSampleFrame::SelectedFontReady>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->UnRegisterNotifier(TOnSettingsChange::Of<&TSampleFrame::SettingsChanged>(this));
  // The controls go after the panel: what their hiding reports (the size
  // box losing the focus) no longer reaches it.
  for (QObject* child : findChildren<QObject*>())
    child->blockSignals(true);
  for (QObject* watched : std::initializer_list<QObject*>{cmbPreviewSize->lineEdit(), mmoSample, mmoSample->viewport(),
                                                          pnlSample, pbPreview})
    watched->removeEventFilter(this);
}

// ---- building ----------------------------------------------------------------

void TSampleFrame::CreateActions() {
  const auto make = [this](const char* aName, const char* aCaption, const char* aHint) {
    auto* action = new QAction(QString::fromUtf8(aCaption).remove(QLatin1Char('&')), this);
    action->setObjectName(aName);
    action->setIconText(QString::fromUtf8(aCaption));
    if (aHint != nullptr)
      action->setToolTip(QString::fromUtf8(aHint));
    return action;
  };
  acAlignmentLeft = make("acAlignmentLeft", "&Left", nullptr);
  acAlignmentCenter = make("acAlignmentCenter", "&Center", nullptr);
  acAlignmentRight = make("acAlignmentRight", "&Right", nullptr);
  auto* alignment = new QActionGroup(this);
  for (QAction* action : {acAlignmentLeft, acAlignmentRight, acAlignmentCenter}) {
    action->setCheckable(true);
    alignment->addAction(action);
  }
  acAlignmentLeft->setChecked(true);
  const std::pair<QAction*, TAlignment> alignments[] = {
      {acAlignmentLeft, taLeftJustify}, {acAlignmentCenter, taCenter}, {acAlignmentRight, taRightJustify}};
  for (const auto& [action, value] : alignments)
    connect(action, &QAction::triggered, this, [this, value] {
      SetSampleAlignment(value);
      SaveSettings();
    });
  acAddToTextSamples = make("acAddToTextSamples", "Add to Text &Samples", "Add to text samples");
  connect(acAddToTextSamples, &QAction::triggered, this, [this] { acAddToTextSamplesExecute(); });
  acEditTextSamples = make("acEditTextSamples", "&Edit Text Samples...", "Edit Text Samples");
  connect(acEditTextSamples, &QAction::triggered, this, [this] {
    if (fContext.EditTextSamples)
      fContext.EditTextSamples();
    else
      ShowShellOptions("TextSample");
  });
  acPrint = make("acPrint", "Pri&nt...", "Print");
  connect(acPrint, &QAction::triggered, this, [this] { acPrintExecute(); });
  acRightToLeftReadingOrder = make("acRightToLeftReadingOrder", "&Right to Left Reading Order", nullptr);
  acRightToLeftReadingOrder->setCheckable(true);
  connect(acRightToLeftReadingOrder, &QAction::triggered, this, [this] {
    ApplyReadingOrder();
    SaveSettings();
  });
  acSwapColors = make("acSwapColors", "", "Switch foreground and background colors");
  connect(acSwapColors, &QAction::triggered, this, [this] {
    const std::uint32_t foreground = btnColorForeground->ColorActive();
    const TSettingsState state = std::exchange(fSettingsState, ssLoad);
    btnColorForeground->SetColorActive(btnColorBackground->ColorActive());
    btnColorBackground->SetColorActive(foreground);
    fSettingsState = state;
    SaveSettings();
  });
}

void TSampleFrame::CreateCaptionBar() {
  pnlPreviewTop = new QWidget(this);
  pnlPreviewTop->setObjectName("pnlPreviewTop");
  pnlPreviewTop->setFixedHeight(kCaptionHeight);
  btnOpenTypeToggle = SpeedButton(pnlPreviewTop, "btnOpenTypeToggle",
                                  "Toggle between memo and OpenType layout features mode");
  btnOpenTypeToggle->setCheckable(true);
  btnOpenTypeToggle->setChecked(true);
  btnOpenTypeToggle->setText(QStringLiteral("x\u2082"));
  connect(btnOpenTypeToggle, &QToolButton::clicked, this, [this] { btnOpenTypeToggleClick(); });

  cmbSampleText = new QComboBox(pnlPreviewTop);
  cmbSampleText->setObjectName("cmbSampleText");
  cmbSampleText->setToolTip("Select a predefined sample text");
  cmbSampleText->setMaxVisibleItems(20);
  connect(cmbSampleText, &QComboBox::currentIndexChanged, this, [this] {
    if (!fFilling)
      cmbSampleTextChange();
  });

  edPreviewText = new QComboBox(pnlPreviewTop);
  edPreviewText->setObjectName("edPreviewText");
  edPreviewText->setEditable(true);
  edPreviewText->setMaxVisibleItems(15);
  edPreviewText->setCompleter(nullptr);
  edPreviewText->setInsertPolicy(QComboBox::NoInsert);
  edPreviewText->setEditText("<enter preview text here>");

  cmbPreviewSize = new QComboBox(pnlPreviewTop);
  cmbPreviewSize->setObjectName("cmbPreviewSize");
  cmbPreviewSize->setToolTip("Text size");
  cmbPreviewSize->setEditable(true);
  cmbPreviewSize->setMaxVisibleItems(20);
  cmbPreviewSize->setCompleter(nullptr);
  cmbPreviewSize->setInsertPolicy(QComboBox::NoInsert);
  for (const char* size : kSizes)
    cmbPreviewSize->addItem(size);
  cmbPreviewSize->setEditText("14");
  cmbPreviewSize->lineEdit()->installEventFilter(this);
  connect(cmbPreviewSize, &QComboBox::activated, this, [this] { cmbPreviewSizeSelect(); });

  btnColorForeground = new TSpTBXColorButton(pnlPreviewTop);
  btnColorForeground->setObjectName("btnColorForeground");
  btnColorForeground->SetColorDefault(kClWindowText);
  btnColorForeground->SetColorActive(kClBlack);
  btnColorForeground->OnChange = [this](QObject*) {
    ApplyColors();
    UpdatePreview();
    SaveSettings();
  };
  btnColorBackground = new TSpTBXColorButton(pnlPreviewTop);
  btnColorBackground->setObjectName("btnColorBackground");
  btnColorBackground->SetColorDefault(kClWindow);
  btnColorBackground->SetColorActive(kClWhite);
  btnColorBackground->OnChange = btnColorForeground->OnChange;
  btnSwapColors = SpeedButton(pnlPreviewTop, "btnSwapColors", acSwapColors->toolTip());
  btnSwapColors->setDefaultAction(acSwapColors);
  btnSwapColors->setText(QStringLiteral("\u21c4"));

  cbOTLFScripts = new QComboBox(pnlPreviewTop);
  cbOTLFScripts->setObjectName("cbOTLFScripts");
  cbOTLFScripts->setToolTip("Select script");
  cbOTLFLanguages = new QComboBox(pnlPreviewTop);
  cbOTLFLanguages->setObjectName("cbOTLFLanguages");
  cbOTLFLanguages->setToolTip("Select language");
  cbFeatures = new QComboBox(pnlPreviewTop);
  cbFeatures->setObjectName("cbFeatures");
  cbFeatures->setToolTip("Define which OpenType layout features need to be active in preview");
  cbFeatures->addItems({"Custom", "Default", "Kerning", "None", "All Known"});
  cbFeatures->setCurrentIndex(0);
  seAlternates = new QSpinBox(pnlPreviewTop);
  seAlternates->setObjectName("seAlternates");
  seAlternates->setRange(1, 512);
  seAlternates->setValue(1);
  seAlternates->setToolTip("This value is used to select alternates");
}

void TSampleFrame::CreateMemoCard() {
  CardMemo = new QWidget(CardPanel1);
  CardMemo->setObjectName("CardMemo");
  auto* layout = new QVBoxLayout(CardMemo);
  layout->setContentsMargins(0, 0, 0, 0);
  pnlSample = new QWidget(CardMemo);
  pnlSample->setObjectName("pnlSample");
  pnlSample->setAutoFillBackground(true);
  pnlSample->installEventFilter(this);
  layout->addWidget(pnlSample);
  auto* sampleLayout = new QVBoxLayout(pnlSample);
  sampleLayout->setContentsMargins(0, 0, 0, 0);
  lblSampleInfo = new QLabel(QStringLiteral("No font selected."), pnlSample);
  lblSampleInfo->setObjectName("lblSampleInfo");
  lblSampleInfo->adjustSize();
  mmoSample = new QTextEdit(pnlSample);
  mmoSample->setObjectName("mmoSample");
  mmoSample->setAcceptRichText(false);
  mmoSample->setFrameShape(QFrame::NoFrame);
  mmoSample->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoSample->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mmoSample->document()->setDocumentMargin(0);
  mmoSample->viewport()->installEventFilter(this);
  mmoSample->installEventFilter(this);
  mmoSample->setContextMenuPolicy(Qt::CustomContextMenu);
  sampleLayout->addWidget(mmoSample);
  connect(mmoSample, &QTextEdit::textChanged, this, [this] {
    if (!fFilling)
      mmoSampleChange();
  });

  pmSample = new QMenu(this);
  pmSample->setObjectName("pmSample");
  pmSample->addAction(acAddToTextSamples);
  pmSample->addSeparator();
  // The shared edit commands act on the memo as the main menu's do.
  const std::pair<const char*, TMemoAction> edits[] = {{"Cu&t", maCut}, {"&Copy", maCopy}, {"&Paste", maPaste}};
  const auto addEdit = [this](const char* aCaption, TMemoAction aAction) {
    QAction* action = pmSample->addAction(QString::fromUtf8(aCaption).remove(QLatin1Char('&')));
    connect(action, &QAction::triggered, this, [this, aAction] { PerformMemoAction(aAction); });
    return action;
  };
  for (const auto& [caption, action] : edits)
    addEdit(caption, action);
  pmSample->addSeparator();
  QMenu* alignment = pmSample->addMenu("Alignment");
  alignment->setObjectName("mnuAlignment");
  alignment->addActions({acAlignmentLeft, acAlignmentRight, acAlignmentCenter});
  pmSample->addSeparator();
  pmSample->addAction(acPrint);
  pmSample->addSeparator();
  addEdit("&Delete", maDelete);
  pmSample->addSeparator();
  addEdit("Select &All", maSelectAll);
  pmSample->addSeparator();
  pmSample->addAction(acRightToLeftReadingOrder);
  pmSample->addSeparator();
  pmSample->addAction(acEditTextSamples);
  connect(mmoSample, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aAt) { pmSample->popup(mmoSample->mapToGlobal(aAt)); });
  CardPanel1->addWidget(CardMemo);
}

void TSampleFrame::CreateOpenTypeCard() {
  CardOpenType = new QWidget(CardPanel1);
  CardOpenType->setObjectName("CardOpenType");
  auto* layout = new QHBoxLayout(CardOpenType);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pnlVariations = new QWidget(CardOpenType);
  pnlVariations->setObjectName("pnlVariations");
  pnlVariations->setFixedWidth(249);
  auto* variations = new QVBoxLayout(pnlVariations);
  variations->setContentsMargins(0, 0, 0, 0);
  pnlNamedInstances = new QWidget(pnlVariations);
  pnlNamedInstances->setObjectName("pnlNamedInstances");
  pnlNamedInstances->setFixedHeight(kCaptionHeight);
  pnlNamedInstances->setAutoFillBackground(true);
  auto* named = new QHBoxLayout(pnlNamedInstances);
  named->setContentsMargins(2, 2, 2, 2);
  cbNamedInstances = new QComboBox(pnlNamedInstances);
  cbNamedInstances->setObjectName("cbNamedInstances");
  cbNamedInstances->setMaxVisibleItems(24);
  named->addWidget(cbNamedInstances);
  pnlLocation = new QWidget(pnlVariations);
  pnlLocation->setObjectName("pnlLocation");
  auto* location = new QVBoxLayout(pnlLocation);
  location->setContentsMargins(0, 0, 0, 0);
  fVariationBox = new TVariationBox(pnlLocation);
  fVariationBox->setObjectName("VariationBox");
  location->addWidget(fVariationBox);
  variations->addWidget(pnlNamedInstances);
  variations->addWidget(pnlLocation, 1);
  clbFeatures = new QListWidget(CardOpenType);
  clbFeatures->setObjectName("clbFeatures");
  clbFeatures->setFrameShape(QFrame::NoFrame);
  clbFeatures->setSortingEnabled(true);
  clbFeatures->setFixedWidth(253);
  pnlImage = new QWidget(CardOpenType);
  pnlImage->setObjectName("pnlImage");
  pnlImage->setAutoFillBackground(true);
  auto* image = new QHBoxLayout(pnlImage);
  image->setContentsMargins(0, 0, 0, 0);
  image->setSpacing(0);
  pbPreview = new TQvcPaintBox(pnlImage);
  pbPreview->setObjectName("pbPreview");
  pbPreview->installEventFilter(this);
  sbPreview = new QScrollBar(Qt::Vertical, pnlImage);
  sbPreview->setObjectName("sbPreview");
  sbPreview->setFixedWidth(17);
  sbPreview->setPageStep(20);
  image->addWidget(pbPreview, 1);
  image->addWidget(sbPreview);
  layout->addWidget(pnlVariations);
  layout->addWidget(clbFeatures);
  layout->addSpacing(10);
  layout->addWidget(pnlImage, 1);
  CardPanel1->addWidget(CardOpenType);
}

void TSampleFrame::LayoutCaptionBar() {
  const int top = (kCaptionHeight - kButtonSize) / 2;
  btnOpenTypeToggle->move(kGap, top);
  // From the right edge: the layout features boxes (while shown), the
  // colours and the size.
  int right = pnlPreviewTop->width() - kGap;
  const auto place = [&](QWidget* aWidget, int aWidth) {
    if (aWidget->isHidden())
      return;
    right -= aWidth;
    aWidget->setGeometry(right, top, aWidth, kButtonSize);
    right -= kGap;
  };
  place(seAlternates, 52);
  place(cbFeatures, kOpenTypeBoxWidth);
  place(cbOTLFLanguages, kOpenTypeBoxWidth);
  place(cbOTLFScripts, kOpenTypeBoxWidth);
  place(btnSwapColors, kButtonSize);
  place(btnColorBackground, TSpTBXColorButton::kWidth);
  place(btnColorForeground, TSpTBXColorButton::kWidth);
  place(cmbPreviewSize, kSizeBoxWidth);
  // The text box fills the space between the toggle and the size box.
  const int left = btnOpenTypeToggle->x() * 2 + btnOpenTypeToggle->width();
  const int width = std::max(0, cmbPreviewSize->x() - left - btnOpenTypeToggle->x());
  for (QComboBox* box : {edPreviewText, cmbSampleText})
    box->setGeometry(left, top, width, kButtonSize);
}

// ---- modes ---------------------------------------------------------------------

bool TSampleFrame::OpenTypeMode() const { return btnOpenTypeToggle->isEnabled() && btnOpenTypeToggle->isChecked(); }

void TSampleFrame::CheckFontLoading() { UpdateModeControls(); }

void TSampleFrame::UpdateModeControls() {
  // The layout loader and its font container join the font bytes here.
  btnOpenTypeToggle->setEnabled(!fFontStream.empty());
  const bool openType = OpenTypeMode();
  for (QWidget* box : std::initializer_list<QWidget*>{cbOTLFScripts, cbOTLFLanguages, cbFeatures, seAlternates,
                                                      edPreviewText})
    box->setVisible(openType);
  cmbSampleText->setVisible(!openType);
  if (openType) {
    CardPanel1->setCurrentWidget(CardOpenType);
    FixScrollbarIssue();
  } else {
    CardPanel1->setCurrentWidget(CardMemo);
    if (fFontStatus != fsAvailable && fFontStatus != fsUnknownFont)
      ShowSampleInfo(Q(std::string(FontUsageText(fFontStatus))));
  }
  LayoutCaptionBar();
}

void TSampleFrame::btnOpenTypeToggleClick() {
  ApplyReadingOrder();
  SaveSettings();
  UpdatePreview();
}

void TSampleFrame::ApplyReadingOrder() {
  QTextOption option = mmoSample->document()->defaultTextOption();
  option.setTextDirection(acRightToLeftReadingOrder->isChecked() ? Qt::RightToLeft : Qt::LeftToRight);
  mmoSample->document()->setDefaultTextOption(option);
  mmoSample->setLayoutDirection(option.textDirection());
  CheckFontLoading();
  CenterSampleInfo();
}

// ---- the selected font --------------------------------------------------------

void TSampleFrame::SetCurrentFont(const std::u16string& aFullFontName, int aWeight, const std::u16string& aFullNameLoad,
                                  bool aItalic) {
  fCurrentFontFullFontName = aFullFontName;
  fCurrentFontWeight = aWeight;
  fFullNameLoad = aFullNameLoad;
  fCurrentFontItalic = aItalic;
}

void TSampleFrame::SelectedFontReady(const TFontSummary* aSummary, std::int32_t, TFontUsageStatus aStatus,
                                     const std::u16string& aFullNameLoad) {
  if (QCoreApplication::closingDown())
    return;
  fFontStream.clear();
  const TBasicFontInfo* basic = fContext.SelectedFont != nullptr ? fContext.SelectedFont->BasicFontInfo() : nullptr;
  if (aStatus == fsUnknownFont && basic != nullptr) {
    SetCurrentFont(basic->FullFontName(), basic->Weight(), basic->FullFontName(), basic->IsItalic());
    TMemoryStream stream;
    if (basic->SaveFontToStream(stream))
      fFontStream.assign(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
  } else if (aSummary != nullptr && aSummary->FontInfo() != nullptr) {
    const TFontInformation& info = *aSummary->FontInfo();
    TExceptionHandler::StoreInfo("TSampleFrame.SelectedFontReady",
                                 info.fFullFontName + " (" + std::to_string(aSummary->ResBlob1.size()) + ")");
    SetCurrentFont(QString::fromStdString(info.fFullFontName).toStdU16String(), info.fWeight, aFullNameLoad,
                   info.fItalic == 'Y');
    fCurrentFontFamily = info.fFamily;
    fCurrentFontSubFamily = info.fSubFamilyPref;
    fCurrentIsSymbol = info.fSymbol == 'Y';
    fCurrentFontStyle = static_cast<std::uint8_t>((info.fWeight > 500 ? 1u << fsBold : 0u) |
                                                  (info.fItalic == 'Y' ? 1u << fsItalic : 0u));
    fCurrentFontStatusLoaded = aSummary->FontStatus().Loaded;
    // Only single-font files can be shaped; collections and Type 1 give none.
    const TFontType type = info.fFontType;
    if (!aSummary->ResBlob1.empty() && (type == ftTrueType_Obsolete || type == ftOpenTypeTT || type == ftOpenTypeCFF))
      fFontStream = aSummary->ResBlob1;
  }
  SetFontStatus(aStatus);
  cbNamedInstances->clear();
  fVariationBox->HideData();
  CheckFontLoading();
  pbPreview->update();
}

void TSampleFrame::SetFontStatus(TFontUsageStatus aStatus) {
  fFontStatus = aStatus;
  UpdateSampleFont();
}

void TSampleFrame::UpdateSampleFont() {
  if (fFontStatus == fsUnknownFont || fFontStatus == fsAvailable) {
    lblSampleInfo->clear();
    lblSampleInfo->hide();
    mmoSample->setFont(
        CreateFontByPoints(fFullNameLoad, fSampleTextSize, fCurrentFontWeight, fCurrentFontItalic, fPreviewQuality));
    SetMemoMargins();
    mmoSample->show();
  } else {
    mmoSample->setFont(CreateFontByPoints(font().family().toStdU16String(), fSampleTextSize, 0, false, fPreviewQuality));
    mmoSample->hide();
    ShowSampleInfo(Q(std::string(FontUsageText(fFontStatus))));
  }
}

void TSampleFrame::ShowSampleInfo(const QString& aText) {
  lblSampleInfo->setText(aText);
  lblSampleInfo->adjustSize();
  lblSampleInfo->setVisible(!aText.isEmpty());
  CenterSampleInfo();
}

void TSampleFrame::CenterSampleInfo() {
  // Placed by hand over the memo's place, not by the panel's layout.
  lblSampleInfo->move((pnlSample->width() - lblSampleInfo->width()) / 2, lblSampleInfo->y());
  lblSampleInfo->raise();
}

void TSampleFrame::SetMemoMargins() {
  if (!fFrameLoaded)
    return;
  QTextFrameFormat format = mmoSample->document()->rootFrame()->frameFormat();
  format.setLeftMargin(kMemoMargin);
  format.setRightMargin(kMemoMargin);
  mmoSample->document()->rootFrame()->setFrameFormat(format);
}

// ---- size, colours, alignment ---------------------------------------------------

void TSampleFrame::SetSampleTextSize(int aValue) {
  fSampleTextSize = std::clamp(aValue, kMinTextSize, kMaxTextSize);
  cmbPreviewSize->setEditText(QString::number(fSampleTextSize));
  UpdateSampleFont();
  UpdatePreview();
}

void TSampleFrame::cmbPreviewSizeSelect() {
  const QString text = cmbPreviewSize->currentText().trimmed();
  int size = fSampleTextSize;
  if (!text.isEmpty()) {
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // Digits only reach the box; a number too long for an integer is the
    // largest size.
    size = ok ? static_cast<int>(std::clamp<qlonglong>(value, kMinTextSize, kMaxTextSize)) : kMaxTextSize;
  }
  SetSampleTextSize(size);
  SaveSettings();
}

bool TSampleFrame::FrameMouseWheel(QWheelEvent* aEvent) {
  if (!(aEvent->modifiers() & Qt::ControlModifier))
    return false;
  const int delta = aEvent->angleDelta().y() != 0 ? aEvent->angleDelta().y() : aEvent->angleDelta().x();
  if (delta == 0)
    return true;
  SetSampleTextSize(fSampleTextSize + (delta > 0 ? 1 : -1));
  aEvent->accept();
  return true;
}

void TSampleFrame::wheelEvent(QWheelEvent* aEvent) {
  if (!FrameMouseWheel(aEvent))
    QFrame::wheelEvent(aEvent);
}

bool TSampleFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The memo's own copy key would put plain text only on the clipboard.
  if (aWatched == mmoSample && aEvent->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(aEvent)->matches(QKeySequence::Copy)) {
    PerformMemoAction(maCopy);
    return true;
  }
  if (aEvent->type() == QEvent::Wheel && (aWatched == mmoSample->viewport() || aWatched == pbPreview))
    return FrameMouseWheel(static_cast<QWheelEvent*>(aEvent));
  if (aWatched == cmbPreviewSize->lineEdit() && aEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(aEvent);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      cmbPreviewSizeSelect();
      return true;
    }
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Tab)
      return false;
    const QString text = key->text();
    // Moving keys carry no text and pass; every other character but a
    // digit is dropped.
    if (!text.isEmpty() && !(text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9')))
      return true;
    return false;
  }
  if (aWatched == pnlSample) {
    if (aEvent->type() == QEvent::Resize)
      CenterSampleInfo();
    else if (aEvent->type() == QEvent::MouseButtonPress)
      setFocus();
  }
  return QFrame::eventFilter(aWatched, aEvent);
}

void TSampleFrame::resizeEvent(QResizeEvent* aEvent) {
  QFrame::resizeEvent(aEvent);
  LayoutCaptionBar();
}

std::uint32_t TSampleFrame::SampleFGColor() const { return btnColorForeground->ColorActive(); }
void TSampleFrame::SetSampleFGColor(std::uint32_t aValue) { btnColorForeground->SetColorActive(aValue); }
std::uint32_t TSampleFrame::SampleBGColor() const { return btnColorBackground->ColorActive(); }
void TSampleFrame::SetSampleBGColor(std::uint32_t aValue) { btnColorBackground->SetColorActive(aValue); }

void TSampleFrame::ApplyColors() {
  QPalette palette = mmoSample->palette();
  palette.setColor(QPalette::Text, ToQColor(btnColorForeground->ColorActive()));
  palette.setColor(QPalette::Base, ToQColor(btnColorBackground->ColorActive()));
  mmoSample->setPalette(palette);
  QPalette panel = pnlSample->palette();
  panel.setColor(QPalette::Window, ToQColor(btnColorBackground->ColorActive()));
  pnlSample->setPalette(panel);
}

void TSampleFrame::SetPreviewQuality(int aValue) {
  fPreviewQuality = aValue;
  UpdateSampleFont();
}

TSampleFrame::TAlignment TSampleFrame::SampleAlignment() const {
  const Qt::Alignment alignment = mmoSample->document()->defaultTextOption().alignment();
  if (alignment & Qt::AlignHCenter)
    return taCenter;
  if (alignment & Qt::AlignRight)
    return taRightJustify;
  return taLeftJustify;
}

void TSampleFrame::SetSampleAlignment(TAlignment aValue) {
  QTextOption option = mmoSample->document()->defaultTextOption();
  option.setAlignment(aValue == taCenter        ? Qt::AlignHCenter
                      : aValue == taRightJustify ? Qt::AlignRight | Qt::AlignAbsolute
                                                 : Qt::AlignLeft | Qt::AlignAbsolute);
  mmoSample->document()->setDefaultTextOption(option);
  // Blocks laid out before keep their own option.
  for (QTextBlock block = mmoSample->document()->begin(); block.isValid(); block = block.next())
    mmoSample->document()->markContentsDirty(block.position(), block.length());
  (aValue == taCenter ? acAlignmentCenter : aValue == taRightJustify ? acAlignmentRight : acAlignmentLeft)
      ->setChecked(true);
}

void TSampleFrame::StyleChanged() {
  QPalette named = pnlNamedInstances->palette();
  named.setColor(QPalette::Window, palette().color(QPalette::Button));
  pnlNamedInstances->setPalette(named);
  btnColorForeground->SetColorDefault(kClWindowText);
  btnColorBackground->SetColorDefault(kClWindow);
  SaveSettings();
}

// ---- text samples ---------------------------------------------------------------

void TSampleFrame::LoadSamples() {
  if (fContext.Settings != nullptr)
    fSamples->LoadFromSettings(*fContext.Settings, TSampleList::kSection);
  FillSampleTexts();
}

void TSampleFrame::SaveSamples() {
  if (fContext.Settings != nullptr)
    fSamples->SaveToSettings(*fContext.Settings, TSampleList::kSection);
}

void TSampleFrame::FillSampleTexts() {
  const bool filling = std::exchange(fFilling, true);
  cmbSampleText->clear();
  edPreviewText->clear();
  for (int i = 0; i < fSamples->Count(); ++i) {
    cmbSampleText->addItem(Q(fSamples->GetTextSample(i).Title()));
    edPreviewText->addItem(Q(fSamples->GetTextSample(i).Text()));
  }
  cmbSampleText->setCurrentIndex(fSamples->ItemIndex() >= 0 ? fSamples->ItemIndex() : -1);
  cmbSampleText->setPlaceholderText(Q(fSamples->CurrentTitle()));
  mmoSample->setPlainText(FromStoredText(fSamples->CurrentText()));
  fFilling = filling;
}

QString TSampleFrame::ShownSampleTitle() const {
  return cmbSampleText->currentIndex() >= 0 ? cmbSampleText->currentText() : cmbSampleText->placeholderText();
}

void TSampleFrame::cmbSampleTextChange() {
  if (fSamples->Count() == 0 || cmbSampleText->currentIndex() < 0)
    return;
  fSamples->SetItemIndex(cmbSampleText->currentIndex());
  const bool filling = std::exchange(fFilling, true);
  mmoSample->setPlainText(FromStoredText(fSamples->GetTextSample(fSamples->ItemIndex()).Text()));
  fFilling = filling;
  SaveSamples();
}

void TSampleFrame::mmoSampleChange() {
  const std::string text = S(MemoText(mmoSample->toPlainText()));
  if (fSamples->ItemIndex() == -1) {
    fSamples->SetCurrentText(text);
  } else if (fSamples->GetTextSample(fSamples->ItemIndex()).Text() != text) {
    fSamples->SetCurrentTitle(fSamples->GetTextSample(fSamples->ItemIndex()).Title() + " *");
    fSamples->SetCurrentText(text);
    fSamples->SetItemIndex(-1);
    const bool filling = std::exchange(fFilling, true);
    cmbSampleText->setPlaceholderText(Q(fSamples->CurrentTitle()));
    cmbSampleText->setCurrentIndex(-1);
    fFilling = filling;
  }
  SaveSamples();
  UpdatePreview();
}

void TSampleFrame::acAddToTextSamplesExecute() {
  const QString text = MemoText(mmoSample->toPlainText());
  TTextSample& sample = fSamples->Add({}, S(text));
  sample.SetTitle(TrimTitle(Q(sample.Text()).left(20)));
  fSamples->SetItemIndex(fSamples->Count() - 1);
  SaveSamples();
  FillSampleTexts();
}

void TSampleFrame::AddToSample(const std::string& aText) {
  if (btnOpenTypeToggle->isChecked()) {
    edPreviewText->setEditText(edPreviewText->currentText() + Q(aText));
    UpdatePreview();
    return;
  }
  mmoSample->moveCursor(QTextCursor::End);
  mmoSample->insertPlainText(Q(aText));
}

// ---- edit commands, print -------------------------------------------------------

std::uint8_t TSampleFrame::GetMemoActions() const {
  std::uint8_t actions = static_cast<std::uint8_t>(1u << maSelectAll | 1u << maInvertSel);
  if (mmoSample->textCursor().hasSelection())
    actions |= static_cast<std::uint8_t>(1u << maCut | 1u << maCopy | 1u << maDelete);
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data != nullptr && data->hasText())
    actions |= static_cast<std::uint8_t>(1u << maPaste);
  return actions;
}

bool TSampleFrame::DoMemoAction(TMemoAction aAction) {
  if (aAction != maCopy)
    return false;
  if (fContext.ConfirmCopy && !fContext.ConfirmCopy(this, "Confirm copy text to clipboard", fCurrentFontStatusLoaded))
    return true;
  QString text = mmoSample->textCursor().selectedText();
  text.replace(QChar(0x2029), QStringLiteral("\r\n"));
  CopyTextWithRtf(S(text), true, fCurrentFontFamily, fSampleTextSize, fCurrentIsSymbol, fCurrentFontStyle);
  return true;
}

void TSampleFrame::PerformMemoAction(TMemoAction aAction) {
  if (DoMemoAction(aAction))
    return;
  switch (aAction) {
    case maCut: mmoSample->cut(); break;
    case maPaste: mmoSample->paste(); break;
    case maDelete: mmoSample->textCursor().removeSelectedText(); break;
    case maSelectAll: mmoSample->selectAll(); break;
    default: break;
  }
}

void TSampleFrame::acPrintExecute() {
  QPrinter printer;
  if (fContext.AskPrinter) {
    if (!fContext.AskPrinter(printer, this))
      return;
  } else {
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
      return;
  }
  // A document of its own, as the memo shows it: its text, alignment and
  // font.
  QTextDocument document;
  QTextOption option = document.defaultTextOption();
  option.setAlignment(mmoSample->document()->defaultTextOption().alignment());
  document.setDefaultTextOption(option);
  document.setDefaultFont(mmoSample->font());
  document.setPlainText(mmoSample->toPlainText());
  printer.setDocName(kPrintTitle);
  document.setMetaInformation(QTextDocument::DocumentTitle, kPrintTitle);
  document.print(&printer);
}

// ---- settings -------------------------------------------------------------------

void TSampleFrame::Loaded() {
  fFrameLoaded = true;
  LoadSettings();
  ApplyReadingOrder();
  SetMemoMargins();
}

void TSampleFrame::LoadSettings() {
  if (fSettingsState != ssIdle || fContext.Settings == nullptr)
    return;
  fSettingsState = ssLoad;
  try {
    TGlyphwardenSettings& settings = *fContext.Settings;
    fPreviewQuality = settings.ReadQualityValue("appearance", "previewquality", 0);
    SetSampleTextSize(settings.ReadInteger("samplepanel", "textsize", 20));
    SetSampleAlignment(static_cast<TAlignment>(settings.ReadInteger("samplepanel", "alignment", taLeftJustify)));
    btnColorForeground->SetColorActive(static_cast<std::uint32_t>(settings.ReadInteger("samplepanel", "fgcolor", 0)));
    btnColorBackground->SetColorActive(
        static_cast<std::uint32_t>(settings.ReadInteger("samplepanel", "bgcolor", static_cast<std::int32_t>(kClWindow))));
    ApplyColors();
    acRightToLeftReadingOrder->setChecked(settings.ReadBool("samplepanel", "righttoleft", false));
    LoadSamples();
    btnOpenTypeToggle->setChecked(settings.ReadBool("samplepanel", "otlfmode", true));
    edPreviewText->setEditText(Q(settings.ReadString("samplepanel", "otlfpreview", "This is looking good!")));
    ApplyReadingOrder();
    update();
  } catch (...) {
    fSettingsState = ssIdle;
    throw;
  }
  fSettingsState = ssIdle;
}

void TSampleFrame::SaveSettings() {
  if (fSettingsState != ssIdle || fContext.Settings == nullptr)
    return;
  fSettingsState = ssLoad;
  TGlyphwardenSettings& settings = *fContext.Settings;
  settings.BeginUpdate();
  try {
    settings.WriteString("samplepanel", "otlfpreview", S(edPreviewText->currentText()));
    settings.WriteBool("samplepanel", "otlfmode", btnOpenTypeToggle->isChecked());
    settings.WriteInteger("samplepanel", "textsize", fSampleTextSize);
    settings.WriteInteger("samplepanel", "fgcolor", static_cast<std::int32_t>(btnColorForeground->ColorActive()));
    settings.WriteInteger("samplepanel", "bgcolor", static_cast<std::int32_t>(btnColorBackground->ColorActive()));
    settings.WriteInteger("samplepanel", "alignment", SampleAlignment());
    settings.WriteBool("samplepanel", "righttoleft", acRightToLeftReadingOrder->isChecked());
  } catch (...) {
    settings.EndUpdate();
    fSettingsState = ssIdle;
    throw;
  }
  settings.EndUpdate();
  fSettingsState = ssIdle;
}

} // namespace qv::desktop
