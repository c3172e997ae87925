/*
 * Shows sample text in the selected font on one of two cards: a memo drawn by Qt, or a preview
 * shaped by the font engine. SelectedFontReady drops the earlier font and keeps the new bytes,
 * CheckFontLoading hands them to a loader, and OnFontLoaded takes over the finished container.
 * Changes in the controls call UpdatePreview, which merely asks for a repaint; shaping and drawing
 * happen in PaintPreview. The flags fFilling, fUpdatingUI and fSettingsState mark changes made by
 * the code itself, so that handlers do not take them for the user's.
 */
#include "desktop/panels/sample.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/shellservices.h"
#include "desktop/panels/colorbutton.h"
#include "desktop/panels/fontloader.h"
#include "fontengine/base/features.h"
#include "fontengine/base/lists.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/shaping/bitmappool.h"
#include "fontengine/shaping/drawing.h"
#include "fontengine/shaping/glyphrun.h"
#include "foundation/utils/garbagecollector.h"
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
#include <QMessageBox>
#include <QPainter>
#include <QScreen>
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
#include <cmath>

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

// Suggestions for the size box. The box is editable, so other sizes can be typed;
// SetSampleTextSize clamps them.
const char* const kSizes[] = {"6",  "7",  "8",  "9",  "10", "11", "12", "14", "16", "18",
                              "20", "22", "24", "26", "28", "36", "48", "72", "128"};

QColor ToQColor(std::uint32_t aColor) {
  const std::uint32_t rgb = ResolveColor(aColor);
  return QColor(ColorRed(rgb), ColorGreen(rgb), ColorBlue(rgb));
}

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// The product is formed as a double, so it cannot overflow an int. Halves round away from zero: 17
// at 144 PPI is 25.5 and gives 26.
int MulDiv(int aValue, int aNumerator, int aDenominator) {
  return static_cast<int>(std::lround(static_cast<double>(aValue) * aNumerator / aDenominator));
}
std::string S(const QString& aText) { return aText.toStdString(); }

// Blanks and control characters off both ends.
std::string TrimTitle(const QString& aText) {
  // The second loop stops at first, so a text of blanks alone gives an empty title instead of a
  // negative length.
  qsizetype first = 0, last = aText.size();
  while (first < last && aText.at(first).unicode() <= 0x20)
    ++first;
  while (last > first && aText.at(last - 1).unicode() <= 0x20)
    --last;
  return S(aText.mid(first, last - first));
}

// The memo's text with its paragraphs ending in CR LF.
QString MemoText(const QString& aPlain) {
  // Qt separates the memo's paragraphs with a bare LF, while samples are stored with CR LF.
  // mmoSampleChange compares in the stored form; without this step a text of several lines would
  // look edited at once.
  QString text = aPlain;
  text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return text;
}
QString FromStoredText(const std::string& aText) {
  // The way back from the stored form. CR LF must be replaced before the lone CR, or each pair
  // would become two line ends.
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
    : QFrame(aParent),
      fContext(std::move(aContext)),
      fSamples(std::make_unique<TSampleList>(atGlyphwarden)),
      fFeatureTags(std::make_unique<fontengine::TOpenTypeFeatureTagRecList>()),
      fBaseLayerInstance(std::make_unique<fontengine::TBaseLayerInstance>()) {
  // The order of building matters: the caption bar and the context menu use the actions, and the
  // OpenType card connects boxes that the caption bar creates.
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
  // Matches the toggle, which starts checked. LoadSettings may choose the other mode later.
  CardPanel1->setCurrentWidget(CardOpenType);
  layout->addWidget(pnlPreviewTop);
  layout->addWidget(CardPanel1, 1);

  fFontStatus = fsNoFontSelected;
  ShowSampleInfo(Q(std::string(FontUsageText(fsNoFontSelected))));
  mmoSample->hide();

  // The notifiers are registered last, so that a callback finds the controls built. Both sources
  // may be missing, and the panel then works without them.
  if (fContext.Settings != nullptr)
    fContext.Settings->RegisterNotifier(TOnSettingsChange::Of<&TSampleFrame::SettingsChanged>(this));
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->RegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TSampleFrame::SelectedFontReady>(this));
}

TSampleFrame::~TSampleFrame() {
  // Set before anything else: from here on UpdatePreview, PaintPreview and OnFontLoaded return at
  // once.
  fDestroying = true;
  // A loader still at work must lose its way back to the panel before the panel's members go.
  DetachFontLoader();
  // The run was built on the font container, so it is released while the container still exists.
  fLastRun.reset();
  // An exception must not leave a destructor. A failed save is recorded, and the rest of the
  // clean-up goes on.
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
  // The child widgets are deleted by the base class, after this class's members are gone. Without
  // its filter a dying child can no longer call into the panel.
  for (QObject* watched : std::initializer_list<QObject*>{cmbPreviewSize->lineEdit(), mmoSample, mmoSample->viewport(),
                                                          pnlSample, pbPreview, clbFeatures})
    watched->removeEventFilter(this);
}

// ---- building ----------------------------------------------------------------

void TSampleFrame::CreateActions() {
  // The action's text loses the mnemonic mark &, while the icon text keeps the caption as written.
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
  // An action group is exclusive by default: checking one alignment clears the other two.
  auto* alignment = new QActionGroup(this);
  for (QAction* action : {acAlignmentLeft, acAlignmentRight, acAlignmentCenter}) {
    action->setCheckable(true);
    alignment->addAction(action);
  }
  acAlignmentLeft->setChecked(true);
  const std::pair<QAction*, TAlignment> alignments[] = {
      {acAlignmentLeft, taLeftJustify}, {acAlignmentCenter, taCenter}, {acAlignmentRight, taRightJustify}};
  // The signal triggered comes from a user's choice and not from setChecked, so SetSampleAlignment
  // can update the check mark without being called again.
  for (const auto& [action, value] : alignments)
    connect(action, &QAction::triggered, this, [this, value] {
      SetSampleAlignment(value);
      SaveSettings();
    });
  acAddToTextSamples = make("acAddToTextSamples", "Add to Text &Samples", "Add to text samples");
  connect(acAddToTextSamples, &QAction::triggered, this, [this] { acAddToTextSamplesExecute(); });
  acEditTextSamples = make("acEditTextSamples", "&Edit Text Samples...", "Edit Text Samples");
  connect(acEditTextSamples, &QAction::triggered, this, [this] {
    // Without a handler in the context, the shell's options open at the text sample page.
    if (fContext.EditTextSamples)
      fContext.EditTextSamples();
    else
      ShowShellOptions("TextSample");
  });
  acPrint = make("acPrint", "Pri&nt...", "Print");
  connect(acPrint, &QAction::triggered, this, [this] { acPrintExecute(); });
  acRightToLeftReadingOrder = make("acRightToLeftReadingOrder", "&Right to Left Reading Order", nullptr);
  acRightToLeftReadingOrder->setCheckable(true);
  // ApplyReadingOrder reads the action's check mark, which Qt has already switched when this runs.
  connect(acRightToLeftReadingOrder, &QAction::triggered, this, [this] {
    ApplyReadingOrder();
    SaveSettings();
  });
  acSwapColors = make("acSwapColors", "", "Switch foreground and background colors");
  connect(acSwapColors, &QAction::triggered, this, [this] {
    const std::uint32_t foreground = btnColorForeground->ColorActive();
    // With the state away from ssIdle, SaveSettings returns at once. A change reported between the
    // two assignments would otherwise store both colours alike: black on white would be saved as
    // white on white. One save follows after the swap.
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
  // Refilling the list changes the index as well; fFilling keeps that from loading a sample into
  // the memo.
  connect(cmbSampleText, &QComboBox::currentIndexChanged, this, [this] {
    if (!fFilling)
      cmbSampleTextChange();
  });

  edPreviewText = new QComboBox(pnlPreviewTop);
  edPreviewText->setObjectName("edPreviewText");
  edPreviewText->setEditable(true);
  edPreviewText->setMaxVisibleItems(15);
  // No completion and no insertion: the typed text is previewed as it stands, and Enter adds no
  // entry to the list of samples.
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
  // eventFilter lets digits through to this editor and applies the size on Enter.
  cmbPreviewSize->lineEdit()->installEventFilter(this);
  // The signal activated comes from a choice by the user, so the text that SetSampleTextSize
  // writes into the box does not lead back here.
  connect(cmbPreviewSize, &QComboBox::activated, this, [this] { cmbPreviewSizeSelect(); });

  btnColorForeground = new TSpTBXColorButton(pnlPreviewTop);
  btnColorForeground->setObjectName("btnColorForeground");
  btnColorForeground->SetColorDefault(kClWindowText);
  btnColorForeground->SetColorActive(kClBlack);
  // The memo takes its colours from palettes and the preview reads them from the buttons while
  // painting, so both need a push before the save. The background button gets a copy of the same
  // handler.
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
  // Comes after setDefaultAction, which overwrites the button's text with that of the action.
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
  // Index 0 is Custom, which leaves the feature tags as they are. The change signal is connected
  // later, in CreateOpenTypeCard.
  cbFeatures->setCurrentIndex(0);
  seAlternates = new QSpinBox(pnlPreviewTop);
  seAlternates->setObjectName("seAlternates");
  // Counted from 1 for the user; ShapeSampleText passes the value less 1, so 0 to 511.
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
  // The panel paints its own background in the sample's background colour, see ApplyColors. It is
  // what shows while the memo is hidden.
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
  // Pasted text loses its formatting, so the memo shows one font throughout.
  mmoSample->setAcceptRichText(false);
  mmoSample->setFrameShape(QFrame::NoFrame);
  // A bar that is permanently visible keeps the line width, so lines do not wrap anew when the
  // text outgrows the view.
  mmoSample->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmoSample->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The side margins come from the root frame instead, see SetMemoMargins.
  mmoSample->document()->setDocumentMargin(0);
  // A scroll area gets its wheel events at the viewport but its keys at the widget itself, so both
  // are watched.
  mmoSample->viewport()->installEventFilter(this);
  mmoSample->installEventFilter(this);
  mmoSample->setContextMenuPolicy(Qt::CustomContextMenu);
  sampleLayout->addWidget(mmoSample);
  // setPlainText reports a change too. Under fFilling a sample that is just being loaded does not
  // count as edited.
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
  // The menu goes through PerformMemoAction rather than the memo's own slots, so that Copy asks
  // and adds the formatted text as the copy key does.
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
  // The width for a font with axes until OnFontLoaded computes it from the box; a font without
  // axes shrinks the panel to one pixel there.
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
  // The rows are sorted by text, so their order says nothing about the order of insertion.
  // clbFeaturesClickCheck therefore goes by the item's text.
  clbFeatures->setSortingEnabled(true);
  clbFeatures->setFixedWidth(253);
  // Items run from left to right and wrap. Together with the grid size from UpdateFeatureColumns
  // this gives even columns.
  clbFeatures->setFlow(QListView::LeftToRight);
  clbFeatures->setWrapping(true);
  clbFeatures->setResizeMode(QListView::Adjust);
  clbFeatures->installEventFilter(this);
  pnlImage = new QWidget(CardOpenType);
  pnlImage->setObjectName("pnlImage");
  pnlImage->setAutoFillBackground(true);
  auto* image = new QHBoxLayout(pnlImage);
  image->setContentsMargins(0, 0, 0, 0);
  image->setSpacing(0);
  pbPreview = new TQvcPaintBox(pnlImage);
  pbPreview->setObjectName("pbPreview");
  pbPreview->installEventFilter(this);
  sbPreview = new TQvcScrollBar(Qt::Vertical, pnlImage);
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

  fVariationBox->SetDisplayMode(dmUser);
  fVariationBox->OnCoordinatesChanged = [this](QObject* aSender, const fontengine::TVarCoordinates& aCoordinates) {
    VariationCoordinatesChanged(aSender, aCoordinates);
  };
  pbPreview->OnPaint = [this](TQvcPaintBox&, QPainter& aCanvas) { PaintPreview(aCanvas); };
  pbPreview->OnMouseWheelDown = [this](TQvcPaintBox&, Qt::KeyboardModifiers aShift, const QPoint&, bool& aHandled) {
    // Ctrl with the wheel changes the text size, which FrameMouseWheel does; it must not scroll as
    // well.
    if (aShift & Qt::ControlModifier)
      return;
    // One wheel event moves a third of the large change, which DrawPreview sets to the height of
    // the image panel: 300 pixels give a step of 100. The new value repaints through valueChanged.
    sbPreview->setValue(ClampScrollBarPos(*sbPreview, sbPreview->value() + sbPreview->LargeChange() / 3));
    aHandled = true;
  };
  pbPreview->OnMouseWheelUp = [this](TQvcPaintBox&, Qt::KeyboardModifiers aShift, const QPoint&, bool& aHandled) {
    if (aShift & Qt::ControlModifier)
      return;
    sbPreview->setValue(ClampScrollBarPos(*sbPreview, sbPreview->value() - sbPreview->LargeChange() / 3));
    aHandled = true;
  };
  pbPreview->OnDblClick = [this](TQvcPaintBox&) {
    QMessageBox::information(this, QString(),
                             "You can not type inside this area as you are in OpenType layout features mode. Instead "
                             "type within the text sample combo box, as available in the caption bar of this panel, "
                             "or switch back to Memo mode.",
                             QMessageBox::Ok);
  };
  // The range 0..1 leaves the bar disabled until a text turns out too long for the view.
  SetScrollBarParams(*sbPreview, 0, 1, 1, 1, 1);
  // Connected after the controls have their first values, so building the panel asks for no
  // preview. Later changes by code either block these signals or are stopped by flags in the
  // handlers.
  connect(sbPreview, &QScrollBar::valueChanged, this, [this] { UpdatePreview(); });
  connect(cbNamedInstances, &QComboBox::currentIndexChanged, this, [this] { cbNamedInstancesChange(); });
  connect(cbOTLFScripts, &QComboBox::currentIndexChanged, this, [this] { cbOTLFScriptsChange(); });
  connect(cbOTLFLanguages, &QComboBox::currentIndexChanged, this, [this] { UpdatePreview(); });
  connect(cbFeatures, &QComboBox::currentIndexChanged, this, [this] { cbFeaturesChange(); });
  connect(edPreviewText, &QComboBox::editTextChanged, this, [this] { UpdatePreview(); });
  connect(seAlternates, &QSpinBox::valueChanged, this, [this] { UpdatePreview(); });
  // A changed check mark is reported as an item change; fFilling shuts out those made while the
  // list is filled.
  connect(clbFeatures, &QListWidget::itemChanged, this, [this] {
    if (!fFilling)
      clbFeaturesClickCheck();
  });
}

void TSampleFrame::LayoutCaptionBar() {
  // Controls of 23 pixels in a bar of 29 leave 3 above and below.
  const int top = (kCaptionHeight - kButtonSize) / 2;
  btnOpenTypeToggle->move(kGap, top);
  // From the right edge: the layout features boxes (while shown), the
  // colours and the size.
  int right = pnlPreviewTop->width() - kGap;
  // Places one control and moves the right edge past it. A hidden control takes no room, so its
  // neighbours close up. isHidden is asked and not isVisible, because before the window is shown
  // no child counts as visible, and the whole row would be skipped.
  const auto place = [&](QWidget* aWidget, int aWidth) {
    if (aWidget->isHidden())
      return;
    right -= aWidth;
    aWidget->setGeometry(right, top, aWidth, kButtonSize);
    right -= kGap;
  };
  // The order of the calls is the order on the screen from right to left.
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
  // The same gap stays free before the size box. In a narrow panel the width ends at 0 and does
  // not go negative.
  const int width = std::max(0, cmbPreviewSize->x() - left - btnOpenTypeToggle->x());
  // Both boxes share one place; UpdateModeControls shows one of them at a time.
  for (QComboBox* box : {edPreviewText, cmbSampleText})
    box->setGeometry(left, top, width, kButtonSize);
}

// ---- modes ---------------------------------------------------------------------

bool TSampleFrame::OpenTypeMode() const { return btnOpenTypeToggle->isEnabled() && btnOpenTypeToggle->isChecked(); }

// The message drawn in place of the preview; it is empty for a loaded font, where the preview
// itself is drawn.
const char* TSampleFrame::LoadedFontStatusText(TLoadedFontStatus aStatus) {
  switch (aStatus) {
    case lfsNoFont: return FontUsageText(fsNoFontSelected).data();
    case lfsSafeMode: return "Glyphwarden is in safe mode and will not load fonts.";
    case lfsFontNotSupported: return "Font not supported in OpenType layout features mode.";
    case lfsFontLoading: return "Loading font.";
    case lfsFontInvalid: return "Failed to load the font.";
    case lfsFontLoaded: break;
  }
  return "";
}

void TSampleFrame::CheckFontLoading() {
  // Must come first: it picks the card that is tested below.
  UpdateModeControls();
  // In safe mode no loader is created; the preview shows the reason instead.
  if (fContext.SafeMode && fContext.SafeMode()) {
    fLoadedFontStatus = lfsSafeMode;
    return;
  }
  // One loader or one container per selected font. While the memo card is shown nothing is loaded,
  // and the bytes wait for a switch to the other card.
  if (fFontContainer || fFontLoader || CardPanel1->currentWidget() != CardOpenType)
    return;
  if (!fFontStream.empty()) {
    auto loader = std::make_unique<TFontLoader>();
    loader->InitStream(fFontStream);
    fFontStream.clear();
    // The handler is set before Start, so that a quick finish is not lost.
    loader->OnLoaded = [this](TFontLoader& aLoader) { OnFontLoaded(aLoader); };
    // The loader is stored before Start as well, since OnFontLoaded compares the sender with this
    // member and drops a report from any other loader.
    fFontLoader = std::move(loader);
    fFontLoader->Start();
    fLoadedFontStatus = lfsFontLoading;
  } else {
    // No bytes with a font selected means a kind of font that cannot be shaped here, or one whose
    // data could not be had.
    fLoadedFontStatus = fFontStatus != fsNoFontSelected ? lfsFontNotSupported : lfsNoFont;
  }
}

// Lets go of the loader without waiting for it. The handler is cleared first, because the loader
// may live on in the collector after the panel is gone. Without a loader nothing happens.
void TSampleFrame::DetachFontLoader() {
  if (fFontLoader) {
    fFontLoader->OnLoaded = nullptr;
    TGarbageCollector::Collect(std::move(fFontLoader));
  }
}

void TSampleFrame::OnFontLoaded(TFontLoader& aLoader) {
  // Drops a late report: the panel is closing, or another font has been selected and this loader
  // is no longer the current one.
  if (fDestroying || &aLoader != fFontLoader.get())
    return;
  // While the flag is set, the handlers for instances and coordinates return at once, so filling
  // the controls does not change the location. The old value is kept and put back at both exits.
  const bool updating = std::exchange(fUpdatingUI, true);
  try {
    // One pixel hides the variations panel in effect; it stays so for a font without axes and
    // after a failed load.
    int variationsWidth = 1;
    if (aLoader.FontContainer() != nullptr) {
      TExceptionHandler::StoreInfo("OnFontLoaded", aLoader.FontContainer()->DisplayName());
      fLoadedFontStatus = lfsFontLoaded;
      // The last run belongs to the earlier container and goes before that is replaced.
      fLastRun.reset();
      fFontContainer = aLoader.TakeFontContainer();
      // Points into the container, so it must be cleared whenever the container goes;
      // SelectedFontReady does so.
      fFeatureSet = &fFontContainer->FeatureSet();
      fontengine::TFontContainer& font = *fFontContainer;
      // Clearing and filling a combo box changes its index; blocked, this does not select an
      // instance.
      cbNamedInstances->blockSignals(true);
      cbNamedInstances->clear();
      for (int32_t i = 0; i < font.VarInstances().Count(); ++i)
        cbNamedInstances->addItem(Q(font.VarInstances().Items(i).StyleName.DefaultName()));
      // The box chooses its first item as it is filled; only the start
      // instance below is chosen.
      cbNamedInstances->setCurrentIndex(-1);
      cbNamedInstances->blockSignals(false);
      const fontengine::TVarInstance* start = nullptr;
      // A variable font opens at the named instance that matches the selected font's subfamily.
      // The search may find none, and the font then starts at its current layer or default master.
      if (font.IsVariable())
        start = font.VarInstances().FindBySubfamilyName(fCurrentFontSubFamily);
      else if (font.VarInstances().Count() > 0)
        start = &font.GetDefaultVarInstance();
      if (start != nullptr && font.IsVariable()) {
        SelectNamedInstance(*start);
      } else {
        // A font without axes has its one location: its default instance
        // is shown chosen, and the preview stays on its master.
        if (start != nullptr)
          ShowNamedInstance(*start);
        fontengine::TBaseLayer* current = font.LayerInstance().Layer();
        if (current == nullptr)
          current = font.FontMasters().DefaultMaster();
        // The layer gives both the coordinates shown in the variation box and the outlines to be
        // drawn, so the two agree from the start.
        if (current != nullptr) {
          fVariationBox->SetData(current->Tuple(), &font.VariationAxes());
          fBaseLayerInstance->SetLayer(*current);
        }
      }
      // The gap to the left of the box is repeated on its right: at x = 2 and a width of 245 the
      // panel becomes 249 wide.
      if (font.IsVariable())
        variationsWidth = cbNamedInstances->x() * 2 + cbNamedInstances->width();
    } else {
      // The failed loader stays in fFontLoader, so CheckFontLoading makes no second attempt before
      // another font is selected.
      fLoadedFontStatus = lfsFontInvalid;
      fFeatureSet = nullptr;
    }
    pnlVariations->setFixedWidth(variationsWidth);
    // Empty names ask for the script and language shown so far; they stay chosen if the new font
    // has them too.
    FillScriptList(fFeatureSet, QString(), QString());
    UpdatePreview();
  } catch (...) {
    // If the flag stayed set, the panel would ignore later choices of an instance or an axis
    // value.
    fUpdatingUI = updating;
    throw;
  }
  fUpdatingUI = updating;
}

// Finds the entry by address, so the argument has to be one of the font's own instances; a copy
// with equal values would select nothing. The signal is blocked, as the caller decides whether the
// location changes with the box.
void TSampleFrame::ShowNamedInstance(const fontengine::TVarInstance& aInstance) {
  fontengine::TFontContainer& font = *fFontContainer;
  for (int32_t i = 0; i < font.VarInstances().Count(); ++i)
    if (&font.VarInstances().Items(i) == &aInstance) {
      const bool blocked = cbNamedInstances->blockSignals(true);
      cbNamedInstances->setCurrentIndex(i);
      cbNamedInstances->blockSignals(blocked);
    }
}

// Brings the box, the drawn location and the axis controls to the same instance. It needs a loaded
// container and leaves the repaint to the caller.
void TSampleFrame::SelectNamedInstance(const fontengine::TVarInstance& aInstance) {
  fontengine::TFontContainer& font = *fFontContainer;
  ShowNamedInstance(aInstance);
  fontengine::TVarTuple tuple;
  font.VariationAxes().SetTuple(tuple, aInstance.Coordinates);
  fBaseLayerInstance->SetInstance(tuple);
  fVariationBox->SetData(aInstance.Coordinates, &font.VariationAxes());
}

void TSampleFrame::cbNamedInstancesChange() {
  // Also catches the change reported when SelectedFontReady clears the box after the old container
  // has gone.
  if (fUpdatingUI || fLoadedFontStatus != lfsFontLoaded || !fFontContainer)
    return;
  const int index = cbNamedInstances->currentIndex();
  // Index -1 means that no named instance is chosen; the location then stays as it is.
  if (index >= 0 && index < fFontContainer->VarInstances().Count())
    SelectNamedInstance(fFontContainer->VarInstances().Items(index));
  UpdatePreview();
}

void TSampleFrame::VariationCoordinatesChanged(QObject*, const fontengine::TVarCoordinates& aCoordinates) {
  if (fUpdatingUI || fLoadedFontStatus != lfsFontLoaded || !fFontContainer)
    return;
  fontengine::TFontContainer& font = *fFontContainer;
  fontengine::TFontMaster* master = nullptr;
  // A location that falls exactly on a master uses its layer as drawn. Elsewhere the coordinates
  // become a tuple, and the instance is made for it.
  if (font.FontMasters().FindByCoordinates(aCoordinates, master) && master != nullptr) {
    fBaseLayerInstance->SetLayer(*master);
  } else {
    fontengine::TVarTuple tuple;
    font.VariationAxes().SetTuple(tuple, aCoordinates);
    fBaseLayerInstance->SetInstance(tuple);
  }
  // The answer is negative when the location has no name. The index then goes to -1, and the box
  // shows its placeholder in place of an entry.
  const int instance = font.VarInstances().FindByCoordinates(aCoordinates);
  // Without the block the new index would lead to cbNamedInstancesChange, which would set the
  // location again while the user is still moving an axis.
  const bool blocked = cbNamedInstances->blockSignals(true);
  cbNamedInstances->setCurrentIndex(instance);
  if (instance < 0) {
    cbNamedInstances->setPlaceholderText("<custom>");
  }
  cbNamedInstances->blockSignals(blocked);
  UpdatePreview();
}

// ---- script, language and feature lists -------------------------------------------

void TSampleFrame::FillScriptList(fontengine::TOpenTypeFeatureSet* aFeatureSet, const QString& aScript,
                                  const QString& aLanguage) {
  // The name asked for wins, then the one shown now. It has to be read before the list is cleared;
  // this is how a script survives a change of font.
  const QString preferred =
      !aScript.isEmpty() ? aScript : (cbOTLFScripts->currentIndex() >= 0 ? cbOTLFScripts->currentText() : QString());
  QString language = aLanguage;
  const bool blocked = cbOTLFScripts->blockSignals(true);
  cbOTLFScripts->clear();
  if (aFeatureSet != nullptr) {
    // Auto takes index 0, and GetScriptLanguagePair reads 0 or less as no script chosen. Another
    // entry in front of it would break that.
    cbOTLFScripts->addItem("Auto");
    for (int32_t i = 0; i < aFeatureSet->Scripts().Count(); ++i)
      cbOTLFScripts->addItem(Q(aFeatureSet->Scripts().Items(i).DisplayName()));
  }
  const int found = preferred.isEmpty() ? -1 : cbOTLFScripts->findText(preferred);
  if (found >= 0) {
    cbOTLFScripts->setCurrentIndex(found);
  } else {
    // The script is not in this font, so the first entry is chosen. A language asked for together
    // with it is dropped, as it was meant for that script.
    cbOTLFScripts->setCurrentIndex(cbOTLFScripts->count() > 0 ? 0 : -1);
    language.clear();
  }
  cbOTLFScripts->blockSignals(blocked);
  cbOTLFScripts->setEnabled(cbOTLFScripts->count() > 0);
  // Has to follow the choice of the script, which FillLanguageList reads from the box. Signals
  // were blocked, so nothing else would refresh it.
  FillLanguageList(aFeatureSet, language);
  FillFeatureList(aFeatureSet);
}

void TSampleFrame::FillLanguageList(fontengine::TOpenTypeFeatureSet* aFeatureSet, const QString& aLanguage) {
  const bool blocked = cbOTLFLanguages->blockSignals(true);
  // Index 0 is Auto. The branch also covers -1, where no script is found, the list stays empty and
  // the box ends up disabled.
  if (cbOTLFScripts->currentIndex() != 0) {
    const fontengine::TOpenTypeFeatureScript* script =
        aFeatureSet != nullptr && cbOTLFScripts->currentIndex() > 0
            ? aFeatureSet->Scripts().FindByDisplayName(S(cbOTLFScripts->currentText()))
            : nullptr;
    // Read before the clear, so that a language of the same name stays chosen when the script
    // changes.
    const QString preferred = !aLanguage.isEmpty() ? aLanguage
                              : cbOTLFLanguages->currentIndex() >= 0 ? cbOTLFLanguages->currentText()
                                                                      : QString();
    cbOTLFLanguages->clear();
    if (script != nullptr) {
      // The default language is kept apart from the script's other languages, so it is added
      // separately and comes first.
      if (script->DefaultLanguage() != nullptr)
        cbOTLFLanguages->addItem(Q(script->DefaultLanguage()->DisplayName()));
      for (int32_t i = 0; i < script->Languages().Count(); ++i)
        cbOTLFLanguages->addItem(Q(script->Languages().Items(i).DisplayName()));
    }
    const int found = preferred.isEmpty() ? -1 : cbOTLFLanguages->findText(preferred);
    cbOTLFLanguages->setCurrentIndex(found >= 0 ? found : cbOTLFLanguages->count() > 0 ? 0 : -1);
  } else {
    // With an automatic script there is no language to choose, and Auto is the single entry.
    cbOTLFLanguages->clear();
    cbOTLFLanguages->addItem("Auto");
    cbOTLFLanguages->setCurrentIndex(0);
  }
  cbOTLFLanguages->blockSignals(blocked);
  cbOTLFLanguages->setEnabled(cbOTLFLanguages->count() > 0);
}

namespace {
// A row that is not a feature tag: its check mark stands for fOpenTypeDesignerLayoutMode. Code
// that reads the list must keep it apart from the features.
constexpr const char* kShaperItem = "_shaper";
constexpr int kTagRole = Qt::UserRole + 1;
} // namespace

// Rebuilds the rows from the font, but takes the check marks from fFeatureTags. The choice
// therefore carries over to the next font, where it applies to the features that font has.
void TSampleFrame::FillFeatureList(fontengine::TOpenTypeFeatureSet* aFeatureSet) {
  const bool filling = std::exchange(fFilling, true);
  clbFeatures->clear();
  const auto add = [this](const QString& aText, bool aChecked) {
    auto* item = new QListWidgetItem(aText);
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(aChecked ? Qt::Checked : Qt::Unchecked);
    clbFeatures->addItem(item);
  };
  add(kShaperItem, fOpenTypeDesignerLayoutMode);
  if (aFeatureSet != nullptr) {
    // A font can hold several features with the same tag, for instance kern for two scripts. One
    // row stands for them, since the choice is by tag.
    std::vector<std::string> listed;
    for (int32_t i = 0; i < aFeatureSet->Features().Count(); ++i) {
      const fontengine::TOpenTypeFeatureTagRec tag = aFeatureSet->Features().Items(i).Tag();
      const std::string text = tag.Tag();
      if (std::find(listed.begin(), listed.end(), text) != listed.end())
        continue;
      listed.push_back(text);
      add(Q(text), fFeatureTags->IndexOf(tag) >= 0);
    }
  }
  fFilling = filling;
}

void TSampleFrame::UpdateFeatureColumns(int aWidth) {
  // One column per 100 pixels at 96 PPI, and one more.
  const int columns = aWidth / MulDiv(100, PPI(), 96) + 1;
  clbFeatures->setGridSize(QSize(std::max(1, aWidth / columns), MulDiv(17, PPI(), 96)));
}

// The language box is refilled with its signals blocked, so a change of script leads to one update
// here.
void TSampleFrame::cbOTLFScriptsChange() {
  FillLanguageList(fFeatureSet, QString());
  UpdatePreview();
}

void TSampleFrame::cbFeaturesChange() {
  const QString preset = cbFeatures->currentText();
  // The presets are matched by their text, which must stay the same as the items added in
  // CreateCaptionBar. Custom matches none of them and keeps the tags. The shaper row is not part
  // of a preset and keeps its state.
  if (preset == "Default") {
    fFeatureTags->Clear();
    fFeatureTags->AddDefaultFeatures();
  } else if (preset == "Kerning") {
    fFeatureTags->Clear();
    fFeatureTags->AddKernFeature();
  } else if (preset == "None") {
    fFeatureTags->Clear();
  } else if (preset == "All Known") {
    fFeatureTags->Clear();
    fFeatureTags->AddAllKnownFeatures();
  }
  // Shows the preset in the check marks; the list itself is the same as before.
  FillFeatureList(fFeatureSet);
  UpdatePreview();
}

void TSampleFrame::clbFeaturesClickCheck() {
  // Switched off here and on again below if its row is checked, so the mode follows the list.
  fOpenTypeDesignerLayoutMode = false;
  // Blocked on purpose: cbFeaturesChange would refill the list from the old tags, undo the user's
  // click, and delete the very item whose change is being handled.
  const bool blocked = cbFeatures->blockSignals(true);
  cbFeatures->setCurrentIndex(cbFeatures->findText("Custom"));
  cbFeatures->blockSignals(blocked);
  // The tags are rebuilt from the rows. A feature chosen earlier that the current font does not
  // have has no row and drops out with this click.
  fFeatureTags->Clear();
  for (int i = 0; i < clbFeatures->count(); ++i) {
    const QListWidgetItem* item = clbFeatures->item(i);
    if (item->checkState() != Qt::Checked)
      continue;
    if (item->text() == kShaperItem)
      fOpenTypeDesignerLayoutMode = true;
    else
      fFeatureTags->AddFeature(fontengine::TOpenTypeFeatureTagRec::FromTag(S(item->text())));
  }
  UpdatePreview();
}

// Turns the two boxes into pointers into the font's feature set. The pair stays empty for Auto or
// without a feature set, and it may hold a script without a language. The pointers are good as
// long as the container lives.
fontengine::TScriptLanguagePair TSampleFrame::GetScriptLanguagePair(fontengine::TOpenTypeFeatureSet* aFeatureSet) const {
  fontengine::TScriptLanguagePair pair;
  if (aFeatureSet == nullptr || cbOTLFScripts->currentIndex() <= 0)
    return pair;
  pair.Script = aFeatureSet->Scripts().FindByDisplayName(S(cbOTLFScripts->currentText()));
  if (pair.Script == nullptr || cbOTLFLanguages->currentIndex() < 0)
    return pair;
  const std::string language = S(cbOTLFLanguages->currentText());
  // Tested first because FillLanguageList adds the default language separately from the list
  // searched below.
  if (pair.Script->DefaultLanguage() != nullptr && pair.Script->DefaultLanguage()->DisplayName() == language)
    pair.Language = pair.Script->DefaultLanguage();
  else
    pair.Language = pair.Script->Languages().FindByDisplayName(language);
  return pair;
}

// ---- the preview ---------------------------------------------------------------

int TSampleFrame::PPI() const {
  // Without a screen the size falls back to 96, which means no scaling.
  const QScreen* shown = screen();
  return shown != nullptr ? static_cast<int>(std::lround(shown->logicalDotsPerInchY())) : 96;
}

// The margins grow with the text. At 96 PPI a size of 20 gives 4 + 2 and 3 + 2, so 6 and 5, since
// 20 / 12 rounds to 2. A size of 30 gives 2.5, which rounds to the even 2 and so to the same
// margins.
std::pair<int, int> TSampleFrame::PreviewMargins(int aTextSize, int aPPI) {
  int horizontal = MulDiv(4, aPPI, 96), vertical = MulDiv(3, aPPI, 96);
  if (aTextSize > 12) {
    // Half to even, as the size's twelfths round.
    const int grow = static_cast<int>(std::nearbyint(aTextSize / 12.0));
    horizontal += grow;
    vertical += grow;
  }
  return {horizontal, vertical};
}

// Fills the run with the preview text and applies the chosen features. It needs a loaded font,
// because fFeatureSet is used without a test; OnFontLoaded sets both together. A run left empty is
// a normal result.
void TSampleFrame::ShapeSampleText(fontengine::TGlyphRun& aRun, const fontengine::TScriptLanguagePair& aPair) {
  aRun.ClearAndInit(false);
  // The panel shows the shaped text, not how it was shaped.
  aRun.SetTraceRecording(false);
  // Set before the text is added; with Auto the run is left to its own script.
  if (aPair.Script != nullptr)
    aRun.SetDefaultScript(aPair.Script->Tag());
  // Cut as UTF-32, so the limit counts code points and a character outside the basic plane is not
  // split in half.
  const std::u32string text = edPreviewText->currentText().toStdU32String();
  const std::string cut =
      QString::fromStdU32String(text.substr(0, std::min<std::size_t>(text.size(), kMaxPreviewChars))).toStdString();
  // The location chosen in the panel, or the default master when none is set. With neither, the
  // run stays empty.
  const fontengine::TBaseLayer* layer = fBaseLayerInstance->Layer();
  if (layer == nullptr)
    layer = aRun.FontContainer().FontMasters().DefaultMaster();
  if (layer == nullptr)
    return;
  aRun.AddString(cut, *layer);
  aRun.Prepare(1000);
  try {
    const int32_t alternate = seAlternates->value() - 1;
    // The features are applied to each item of the run. A chosen script and language go through
    // the variant that takes them; otherwise the engine gets the item alone.
    for (int32_t s = 0; s < aRun.Count(); ++s) {
      if (aPair.IsAssigned())
        fFeatureSet->ApplyToRunSL(aPair.Script, aPair.Language, aRun.Items(s), *fFeatureTags, alternate,
                                  fOpenTypeDesignerLayoutMode);
      else
        fFeatureSet->ApplyToRun(aRun.Items(s), *fFeatureTags, alternate, fOpenTypeDesignerLayoutMode);
    }
  } catch (const std::exception&) {
    // Shaping that fails or runs out of time draws nothing this time.
    aRun.ClearAndInit(false);
  }
}

// Cheap to call: Qt merges several requests into one paint event, so the handlers need not take
// turns. While the memo card is shown nothing is done.
void TSampleFrame::UpdatePreview() {
  if (fDestroying || CardPanel1->currentWidget() != CardOpenType)
    return;
  pbPreview->update();
}

void TSampleFrame::PaintPreview(QPainter& aCanvas) {
  if (fDestroying || CardPanel1->currentWidget() != CardOpenType || pbPreview->width() <= 0 ||
      pbPreview->height() <= 0)
    return;
  if (fLoadedFontStatus == lfsFontLoaded && fFontContainer) {
    lblSampleInfo->hide();
    // Drawn into an image of the box's size first, since the engine works on bitmaps and not on a
    // QPainter.
    QImage image(pbPreview->size(), QImage::Format_ARGB32_Premultiplied);
    // A failure in here sets the status to invalid. This paint then shows the plain background,
    // and the message follows with the next one.
    DrawPreview(image);
    aCanvas.drawImage(0, 0, image);
    return;
  }
  const QString text = LoadedFontStatusText(fLoadedFontStatus);
  {
    // The features belong to a loaded font, so the list is emptied while there is none to show.
    const bool filling = std::exchange(fFilling, true);
    clbFeatures->clear();
    fFilling = filling;
  }
  ShowSampleInfo(text);
  // The label with the same text lies on the memo card, which is hidden now, so the message is
  // drawn here as well.
  aCanvas.fillRect(pbPreview->rect(), ToQColor(SampleBGColor()));
  aCanvas.setPen(ToQColor(SampleFGColor()));
  aCanvas.setFont(font());
  aCanvas.drawText(pbPreview->rect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text);
}

// Shapes the text anew for each paint, places the lines, sets the scroll bar and draws. It must
// have a container; PaintPreview checks that.
void TSampleFrame::DrawPreview(QImage& aImage) {
  fontengine::TFontContainer& font = *fFontContainer;
  const int ppi = PPI();
  const fontengine::TScriptLanguagePair pair = GetScriptLanguagePair(fFeatureSet);
  // Parts of colour glyphs that use the text colour take it from the palette, so the chosen
  // foreground is written there before each drawing.
  if (font.Palettes().Count() > 0)
    font.Palettes().Items(0).ForegroundColor = ColorToOpaqueARGB(SampleFGColor());
  fontengine::TOutlineDrawOptions options;
  font.InitOutlineDrawOptions(options, ppi, fontengine::gdmColorIfAvailable, fontengine::gomFMX_Winding, true, false);
  options.DrawLine = false;
  options.FillColor = ColorToOpaqueARGB(SampleFGColor());
  options.FillBackground = true;
  options.BackgroundColor = ColorToOpaqueARGB(SampleBGColor());
  fontengine::TPreviewColors colors;
  fontengine::InitPreviewColors(colors);
  const int width = pbPreview->width(), height = pbPreview->height();
  fontengine::TBGRABitmap bitmap(width, height);
  const auto [m, v] = PreviewMargins(fSampleTextSize, ppi);
  // The top of the rectangle is 0, as the top margin is already in the origin; the bottom leaves
  // the lower margin free.
  const fontengine::TDoubleRect rect{double(m), 0, double(width - m), double(height - v)};
  const fontengine::TCoordinatePoint origin{double(m), double(v)};
  // Pixels per font unit. A size of 20 at 96 PPI with 1000 units per em gives 20 * 96 / 72000,
  // about 0.0267, so the em is about 26.7 pixels high.
  const double scale = fSampleTextSize * ppi / (72.0 * font.UnitsPerEm());
  fLastRun.reset();
  auto run = std::make_unique<fontengine::TGlyphRun>(font);
  try {
    ShapeSampleText(*run, pair);
    // The same choice as in ShapeSampleText, so the line metrics belong to the outlines that were
    // shaped.
    const fontengine::TBaseLayer* layer = fBaseLayerInstance->Layer();
    if (layer == nullptr)
      layer = font.FontMasters().DefaultMaster();
    std::unique_ptr<fontengine::TMetricsInstance> metrics = font.FontMasters().MetricsNeeded(*layer);
    run->CalcPositions(rect, scale, origin, false, true, fontengine::wmHorizontalTB, metrics->Metrics(), true, false,
                       options.GlyphDrawMode);
    const double lineHeight = font.GetSafeLineHeight(metrics->Metrics());
    metrics.reset();
    // At least 1, because the next line divides by it. A line of 1200 units at a scale of 0.0267
    // is 32 pixels high.
    const int h = std::max(1, static_cast<int>(std::lround(lineHeight * scale)));
    const int visible = (height - 2 * v) / h;
    if (run->LineCount() > visible) {
      const int page = pnlImage->height();
      // The maximum includes the page, so the last position is the height of the lines that do not
      // fit. With 12 lines, 9 visible and 32 pixels a line it is page + 96 - 1, and the bar runs
      // from 0 to 96.
      SetScrollBarParams(*sbPreview, 0, page + (run->LineCount() - visible) * h - 1, page, h, page);
      // Read after the range is set, because the old position may just have been clamped. The
      // minus sign moves the text up.
      run->Scroll(0, -sbPreview->value());
    } else {
      SetScrollBarParams(*sbPreview, 0, 1, 1, 1, 1);
    }
    fontengine::DrawGlyphRunOnBitmap(bitmap, *run, nullptr, colors, options, scale, {0, 0, width, height});
  } catch (const std::exception&) {
    // Positioning or drawing failed: the font is shown as failed from now on.
    fLoadedFontStatus = lfsFontInvalid;
    // The caller draws the image in either case, so it must not be left with undefined pixels.
    aImage.fill(ToQColor(SampleBGColor()));
    return;
  }
  // The run refers to the font, so whoever releases the container has to reset this member first.
  fLastRun = std::move(run);
  // This image merely wraps the bitmap's memory. The bitmap goes at the end of the function, so
  // the result must be a deep copy.
  const QImage drawn(bitmap.ScanLine(0), width, height, bitmap.Stride(), QImage::Format_ARGB32_Premultiplied);
  aImage = drawn.copy();
}

void TSampleFrame::UpdateModeControls() {
  // The layout loader and its font container join the font bytes here.
  btnOpenTypeToggle->setEnabled(!fFontStream.empty());
  const bool openType = OpenTypeMode();
  // Shown or hidden before LayoutCaptionBar runs, as that gives no room to hidden boxes.
  for (QWidget* box : std::initializer_list<QWidget*>{cbOTLFScripts, cbOTLFLanguages, cbFeatures, seAlternates,
                                                      edPreviewText})
    box->setVisible(openType);
  cmbSampleText->setVisible(!openType);
  if (openType) {
    CardPanel1->setCurrentWidget(CardOpenType);
    FixScrollbarIssue();
  } else {
    CardPanel1->setCurrentWidget(CardMemo);
    // For the two states left out the memo shows its text in the font; the others need the reason
    // in its place.
    if (fFontStatus != fsAvailable && fFontStatus != fsUnknownFont)
      ShowSampleInfo(Q(std::string(FontUsageText(fFontStatus))));
  }
  LayoutCaptionBar();
}

// The card is switched indirectly: ApplyReadingOrder ends in CheckFontLoading, which reads the
// toggle, changes the card and starts a load if one is due.
void TSampleFrame::btnOpenTypeToggleClick() {
  ApplyReadingOrder();
  SaveSettings();
  UpdatePreview();
}

void TSampleFrame::ApplyReadingOrder() {
  // A copy of the present option is changed, so the alignment stored in it is kept.
  QTextOption option = mmoSample->document()->defaultTextOption();
  option.setTextDirection(acRightToLeftReadingOrder->isChecked() ? Qt::RightToLeft : Qt::LeftToRight);
  mmoSample->document()->setDefaultTextOption(option);
  // The widget gets the direction too, which moves its scroll bar to the other side.
  mmoSample->setLayoutDirection(option.textDirection());
  // Reading order and loading are tied together here: Loaded, LoadSettings and the toggle rely on
  // this call to refresh the mode.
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
  // While the application is closing a new font would be loaded for nothing.
  if (QCoreApplication::closingDown())
    return;
  fFontStream.clear();
  // The earlier font's loader and model are released, never waited for.
  DetachFontLoader();
  // What refers to the old font goes before the font does: the run, the feature set and the layer
  // instance, which may be set to one of its masters.
  fLastRun.reset();
  fFeatureSet = nullptr;
  fLoadedFontStatus = lfsNoFont;
  fBaseLayerInstance = std::make_unique<fontengine::TBaseLayerInstance>();
  if (fFontContainer)
    TGarbageCollector::Collect(std::move(fFontContainer));
  const TBasicFontInfo* basic = fContext.SelectedFont != nullptr ? fContext.SelectedFont->BasicFontInfo() : nullptr;
  // A font without a summary is described by the basic information, and its bytes come from that
  // object as well. If they cannot be had, the stream stays empty and no loader is started.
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
    // One bit per style, at the position of its enum value. A weight above 500 counts as bold: 700
    // sets the bit, 500 does not. CopyTextWithRtf gets the result.
    fCurrentFontStyle = static_cast<std::uint8_t>((info.fWeight > 500 ? 1u << fsBold : 0u) |
                                                  (info.fItalic == 'Y' ? 1u << fsItalic : 0u));
    fCurrentFontStatusLoaded = aSummary->FontStatus().Loaded;
    // Only single-font files can be shaped; collections and Type 1 give none.
    const TFontType type = info.fFontType;
    if (!aSummary->ResBlob1.empty() && (type == ftTrueType_Obsolete || type == ftOpenTypeTT || type == ftOpenTypeCFF))
      fFontStream = aSummary->ResBlob1;
  }
  // The memo takes the new font here, so the name and weight have to be set before.
  SetFontStatus(aStatus);
  // The change this reports is harmless: the status is lfsNoFont and the container is gone, so the
  // handler returns.
  cbNamedInstances->clear();
  fVariationBox->HideData();
  // Comes after the bytes and the font status, as both decide between loading, not supported and
  // no font.
  CheckFontLoading();
  pbPreview->update();
}

void TSampleFrame::SetFontStatus(TFontUsageStatus aStatus) {
  fFontStatus = aStatus;
  UpdateSampleFont();
}

void TSampleFrame::UpdateSampleFont() {
  // In these two states the font can be asked for by name, so the memo shows it. In the others the
  // memo is hidden and the label gives the reason.
  if (fFontStatus == fsUnknownFont || fFontStatus == fsAvailable) {
    lblSampleInfo->clear();
    lblSampleInfo->hide();
    mmoSample->setFont(
        CreateFontByPoints(fFullNameLoad, fSampleTextSize, fCurrentFontWeight, fCurrentFontItalic, fPreviewQuality));
    SetMemoMargins();
    mmoSample->show();
  } else {
    // The hidden memo goes back to the panel's own font and stops using the one selected before.
    mmoSample->setFont(CreateFontByPoints(font().family().toStdU16String(), fSampleTextSize, 0, false, fPreviewQuality));
    mmoSample->hide();
    ShowSampleInfo(Q(std::string(FontUsageText(fFontStatus))));
  }
}

void TSampleFrame::ShowSampleInfo(const QString& aText) {
  lblSampleInfo->setText(aText);
  // The label must have its new size before it is centred, since the position is worked out from
  // its width.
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
  // Nothing is done before Loaded has run; Loaded sets the flag and calls this again.
  if (!fFrameLoaded)
    return;
  // The root frame's format is copied and written back with new side margins, so its other
  // properties stay.
  QTextFrameFormat format = mmoSample->document()->rootFrame()->frameFormat();
  format.setLeftMargin(kMemoMargin);
  format.setRightMargin(kMemoMargin);
  mmoSample->document()->rootFrame()->setFrameFormat(format);
}

// ---- size, colours, alignment ---------------------------------------------------

void TSampleFrame::SetSampleTextSize(int aValue) {
  // The range is enforced here for typed sizes, stored ones and the wheel. The box is then
  // rewritten, so it shows the size in use and not the one asked for.
  fSampleTextSize = std::clamp(aValue, kMinTextSize, kMaxTextSize);
  cmbPreviewSize->setEditText(QString::number(fSampleTextSize));
  UpdateSampleFont();
  UpdatePreview();
}

void TSampleFrame::cmbPreviewSizeSelect() {
  const QString text = cmbPreviewSize->currentText().trimmed();
  // An emptied box keeps the present size, and SetSampleTextSize writes it back into the box.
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

// Returns true when the event is used up, so eventFilter can return the result as it is. Without
// Ctrl the answer is false, and the widget scrolls as usual.
bool TSampleFrame::FrameMouseWheel(QWheelEvent* aEvent) {
  if (!(aEvent->modifiers() & Qt::ControlModifier))
    return false;
  // Some systems report a wheel turned with a modifier key as horizontal, so the other axis is
  // used when the vertical one is 0.
  const int delta = aEvent->angleDelta().y() != 0 ? aEvent->angleDelta().y() : aEvent->angleDelta().x();
  if (delta == 0)
    return true;
  // One event changes the size by one, however large its delta. Nothing is saved here; the next
  // SaveSettings stores the size.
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
    // PerformMemoAction asks first where the context wants it and adds the formatted text.
    // Returning true keeps the key from the memo.
    PerformMemoAction(maCopy);
    return true;
  }
  if (aEvent->type() == QEvent::Wheel && (aWatched == mmoSample->viewport() || aWatched == pbPreview))
    return FrameMouseWheel(static_cast<QWheelEvent*>(aEvent));
  if (aWatched == cmbPreviewSize->lineEdit() && aEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(aEvent);
    // The key is used up here, so Enter applies the size and does nothing else, such as pressing a
    // dialog's default button.
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      cmbPreviewSizeSelect();
      return true;
    }
    // These two keys carry a control character as their text and would fall to the digit test
    // below.
    if (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Tab)
      return false;
    const QString text = key->text();
    // Moving keys carry no text and pass; every other character but a
    // digit is dropped.
    if (!text.isEmpty() && !(text.size() == 1 && text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9')))
      return true;
    return false;
  }
  // The event itself still goes on to the list; only the grid is adapted to the new width.
  if (aWatched == clbFeatures && aEvent->type() == QEvent::Resize)
    UpdateFeatureColumns(clbFeatures->width());
  // The label lies outside the panel's layout and has to be centred again after a resize. A press
  // beside the memo takes the focus to the frame.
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
  // The caption bar has no Qt layout, so its controls are placed anew with each resize.
  LayoutCaptionBar();
}

// The colours are kept in the two buttons alone; there is no copy to hold in step.
std::uint32_t TSampleFrame::SampleFGColor() const { return btnColorForeground->ColorActive(); }
void TSampleFrame::SetSampleFGColor(std::uint32_t aValue) { btnColorForeground->SetColorActive(aValue); }
std::uint32_t TSampleFrame::SampleBGColor() const { return btnColorBackground->ColorActive(); }
void TSampleFrame::SetSampleBGColor(std::uint32_t aValue) { btnColorBackground->SetColorActive(aValue); }

// The panel behind the memo gets the same background, so the area looks alike with the memo shown
// or hidden. The preview needs nothing here, as it reads the buttons.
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
  // Affects the memo's font. SaveSettings does not write this value; LoadSettings reads it.
  fPreviewQuality = aValue;
  UpdateSampleFont();
}

// The document's option is the single place where the alignment is kept. Whatever is neither
// centred nor right counts as left.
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
  // AlignAbsolute keeps left and right as the user chose them. Without it Qt swaps the two sides
  // for text that runs from right to left.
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
  // Taken from the frame's palette, which has the new style's colours; the panel has a palette of
  // its own and is set by hand.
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
  // Runs without settings too, so the boxes then show the list as it was constructed.
  FillSampleTexts();
}

void TSampleFrame::SaveSamples() {
  if (fContext.Settings != nullptr)
    fSamples->SaveToSettings(*fContext.Settings, TSampleList::kSection);
}

void TSampleFrame::FillSampleTexts() {
  // Clearing and filling would otherwise count as choosing a sample and as editing the memo, and
  // both would write to the settings. The old value is put back, so the function can be called
  // while filling.
  const bool filling = std::exchange(fFilling, true);
  cmbSampleText->clear();
  edPreviewText->clear();
  for (int i = 0; i < fSamples->Count(); ++i) {
    // The two boxes hold the same samples in the same order: titles for the memo mode, whole texts
    // for the preview.
    cmbSampleText->addItem(Q(fSamples->GetTextSample(i).Title()));
    edPreviewText->addItem(Q(fSamples->GetTextSample(i).Text()));
  }
  // An item index below 0 stands for a text of the user's own. No entry is chosen then, and its
  // title shows as the placeholder.
  cmbSampleText->setCurrentIndex(fSamples->ItemIndex() >= 0 ? fSamples->ItemIndex() : -1);
  cmbSampleText->setPlaceholderText(Q(fSamples->CurrentTitle()));
  mmoSample->setPlainText(FromStoredText(fSamples->CurrentText()));
  fFilling = filling;
}

QString TSampleFrame::ShownSampleTitle() const {
  return cmbSampleText->currentIndex() >= 0 ? cmbSampleText->currentText() : cmbSampleText->placeholderText();
}

void TSampleFrame::cmbSampleTextChange() {
  // Index -1 comes when an edited text has left its sample; there is nothing to load.
  if (fSamples->Count() == 0 || cmbSampleText->currentIndex() < 0)
    return;
  fSamples->SetItemIndex(cmbSampleText->currentIndex());
  // The sample's text goes into the memo as a load, not as an edit, or mmoSampleChange would run
  // for it.
  const bool filling = std::exchange(fFilling, true);
  mmoSample->setPlainText(FromStoredText(fSamples->GetTextSample(fSamples->ItemIndex()).Text()));
  fFilling = filling;
  SaveSamples();
}

void TSampleFrame::mmoSampleChange() {
  const std::string text = S(MemoText(mmoSample->toPlainText()));
  // The text already stands apart from the samples, so it is just kept. This is also why later
  // edits add no second star to the title.
  if (fSamples->ItemIndex() == -1) {
    fSamples->SetCurrentText(text);
  } else if (fSamples->GetTextSample(fSamples->ItemIndex()).Text() != text) {
    // The first edit turns the chosen sample into a text of its own and leaves the sample
    // unchanged: Pangram becomes Pangram *. The title has to be read before the item index is set
    // to -1.
    fSamples->SetCurrentTitle(fSamples->GetTextSample(fSamples->ItemIndex()).Title() + " *");
    fSamples->SetCurrentText(text);
    fSamples->SetItemIndex(-1);
    // Resetting the box is a change made here, so it must not be taken for a choice of the user.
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
  // The title is made from the first 20 characters, trimmed after the cut, so a blank at the cut
  // is dropped as well.
  sample.SetTitle(TrimTitle(Q(sample.Text()).left(20)));
  // The new sample is the last one and becomes the chosen one. FillSampleTexts then shows it in
  // both boxes.
  fSamples->SetItemIndex(fSamples->Count() - 1);
  SaveSamples();
  FillSampleTexts();
}

// Appends to whichever text the toggle selects. In the memo the insertion is reported as a change,
// so mmoSampleChange treats it like typing and saves it.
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
  // A set with one bit per action, at the position of its enum value. Selecting is offered in any
  // state, the rest depends on the selection and the clipboard.
  std::uint8_t actions = static_cast<std::uint8_t>(1u << maSelectAll | 1u << maInvertSel);
  if (mmoSample->textCursor().hasSelection())
    actions |= static_cast<std::uint8_t>(1u << maCut | 1u << maCopy | 1u << maDelete);
  // There may be no clipboard data at all, so the pointer is tested before it is asked for text.
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (data != nullptr && data->hasText())
    actions |= static_cast<std::uint8_t>(1u << maPaste);
  return actions;
}

// True means that the action has been dealt with, and so does a copy the user refused; the caller
// must not then copy in another way.
bool TSampleFrame::DoMemoAction(TMemoAction aAction) {
  if (aAction != maCopy)
    return false;
  if (fContext.ConfirmCopy && !fContext.ConfirmCopy(this, "Confirm copy text to clipboard", fCurrentFontStatusLoaded))
    return true;
  QString text = mmoSample->textCursor().selectedText();
  // Qt marks the paragraph ends of a selection with U+2029, which other programs would not show as
  // line ends.
  text.replace(QChar(0x2029), QStringLiteral("\r\n"));
  CopyTextWithRtf(S(text), true, fCurrentFontFamily, fSampleTextSize, fCurrentIsSymbol, fCurrentFontStyle);
  return true;
}

void TSampleFrame::PerformMemoAction(TMemoAction aAction) {
  // Copy ends here, so the switch below has no case for it.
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
  // A handler in the context takes the place of the print dialog; false from it means cancelled,
  // as a closed dialog does.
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
  // A new document knows nothing of the memo's alignment, so it is carried over. The memo's
  // colours and side margins are not.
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
  // Set first, because LoadSettings reaches SetMemoMargins through the text size, and that does
  // nothing while the flag is false.
  fFrameLoaded = true;
  LoadSettings();
  ApplyReadingOrder();
  SetMemoMargins();
}

void TSampleFrame::LoadSettings() {
  if (fSettingsState != ssIdle || fContext.Settings == nullptr)
    return;
  // The controls report changes while they are set, and their handlers save. In this state
  // SaveSettings returns, so values not yet read are not overwritten by defaults.
  fSettingsState = ssLoad;
  try {
    TGlyphwardenSettings& settings = *fContext.Settings;
    // Read before the text size, which builds the memo's font with this quality.
    fPreviewQuality = settings.ReadQualityValue("appearance", "previewquality", 0);
    SetSampleTextSize(settings.ReadInteger("samplepanel", "textsize", 20));
    // A stored number that is neither centre nor right ends up as left in SetSampleAlignment.
    SetSampleAlignment(static_cast<TAlignment>(settings.ReadInteger("samplepanel", "alignment", taLeftJustify)));
    // Colours are stored as signed 32 bit integers. System colours have the top bit set and come
    // out negative; the casts in both directions keep the bits.
    btnColorForeground->SetColorActive(static_cast<std::uint32_t>(settings.ReadInteger("samplepanel", "fgcolor", 0)));
    btnColorBackground->SetColorActive(
        static_cast<std::uint32_t>(settings.ReadInteger("samplepanel", "bgcolor", static_cast<std::int32_t>(kClWindow))));
    ApplyColors();
    acRightToLeftReadingOrder->setChecked(settings.ReadBool("samplepanel", "righttoleft", false));
    LoadSamples();
    // Set before ApplyReadingOrder below, which shows the card for this mode.
    btnOpenTypeToggle->setChecked(settings.ReadBool("samplepanel", "otlfmode", true));
    // Has to follow LoadSamples, which clears and refills this box and would replace the stored
    // text.
    edPreviewText->setEditText(Q(settings.ReadString("samplepanel", "otlfpreview", "This is looking good!")));
    UpdateFeatureColumns(clbFeatures->width());
    ApplyReadingOrder();
    update();
  } catch (...) {
    // The state must go back before the exception leaves, or later loads and saves would be
    // skipped without notice.
    fSettingsState = ssIdle;
    throw;
  }
  fSettingsState = ssIdle;
}

void TSampleFrame::SaveSettings() {
  // Also the way out for handlers that fire during a load or during another save.
  if (fSettingsState != ssIdle || fContext.Settings == nullptr)
    return;
  // Busy for the time of writing: a settings notification that comes back to the panel starts
  // neither a load nor a second save.
  fSettingsState = ssLoad;
  TGlyphwardenSettings& settings = *fContext.Settings;
  // Brackets the writes as one update. Both exits below call EndUpdate, so the bracket is closed
  // after a failure too.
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
  // The state turns idle after EndUpdate, so what is reported at the end of the update still meets
  // a busy panel.
  settings.EndUpdate();
  fSettingsState = ssIdle;
}

} // namespace qv::desktop
