/*
 * Builds and runs the panel that shows the characters or glyphs of the selected font, with a
 * toolbar, a search bar, a notification bar and a magnifier window around a grid view. A font
 * arrives through GridFontReady, which stores what copying and painting need later and hands the
 * summary to the view; the view answers through the callbacks set in BindListView, which refresh
 * the block list, the actions and the magnifier. The view owns the mode, the size, the active
 * block and the selection, so the controls are refilled from it. Settings are read in one pass
 * under fLoadingSettings, which keeps the view's callbacks from writing the same values back. The
 * owner supplies dialogs, icons and neighbouring panels through the context, and its pointers and
 * functions are tested before use because they may be empty.
 */
#include "desktop/panels/charactergrid.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/types/mapping.h"
#include "desktop/panels/characterlistview.h"
#include "desktop/panels/comboboxadv.h"
#include "desktop/panels/sample.h"
#include "desktop/panels/utils/centredglyph.h"
#include "desktop/panels/utils/rtf.h"
#include "desktop/panels/windowtyper.h"
#include "desktop/panels/zoom.h"
#include "fontengine/base/unicodeblocks.h"
#include "fontengine/base/unicodenames.h"
#include "foundation/rtl/format.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace qv::desktop {

namespace {

// Halves to the even neighbour, as the runtime's Round does.
int GridRound(double aValue) { return static_cast<int>(std::nearbyint(aValue)); }

// Works in double so that the product cannot overflow int. Halves go away from zero here, unlike
// in GridRound: 5 * 1 / 2 gives 3, where GridRound(2.5) gives 2. The denominator must not be zero.
int GridMulDiv(int aValue, int aNumerator, int aDenominator) {
  return static_cast<int>(std::lround(static_cast<double>(aValue) * aNumerator / aDenominator));
}

// Suggestions only: the box is editable and ApplySizeBox reads its text, so sizes between these
// can be typed too.
constexpr const char* kGridPreviewSizes[] = {"6",  "7",  "8",  "9",  "10", "11", "12", "14", "16", "18",
                                         "20", "22", "24", "26", "28", "36", "48", "72", "128"};

// Indexed by TSearchBy, so the order must follow that enumeration. The captions also open the "not
// found" message in acSearchFindExecute.
constexpr const char* kSearchCaptions[] = {"Codepoint", "Character", "Name"};

// The search text as a code point: decimal, or hexadecimal after "$" or
// "0x"; -1 for anything else and for negative numbers.
std::int64_t ParseCodePoint(const std::string& aText) {
  // Only a view of aText: the prefix is cut off without copying, and the view must not outlive the
  // argument.
  std::string_view digits(aText);
  int base = 10;
  // "$41" is read as hexadecimal and gives 65, while a plain "41" stays decimal 41.
  if (!digits.empty() && digits.front() == '$') {
    digits.remove_prefix(1);
    base = 16;
  } else if (digits.size() > 1 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  // Reached with nothing left for an empty text and for a bare "$" or "0x".
  if (digits.empty())
    return -1;
  std::int64_t value = -1;
  // from_chars skips no blanks and takes no plus sign, but it does take a minus, hence the test
  // for negative values below. It also stops quietly at the first foreign character: "12z" yields
  // 12 with the end before "z", and only the comparison of the end rejects it. A number too large
  // for 64 bits comes back as an error.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  if (error != std::errc() || end != digits.data() + digits.size() || value < 0)
    return -1;
  return value;
}

// The way through QString joins surrogate pairs, so a character outside the basic plane becomes
// one four-byte sequence.
std::string Utf8(const std::u16string& aText) { return QString::fromStdU16String(aText).toStdString(); }

// Carries both numbers of a cell. A negative value means that part is absent, which PaintMagnifier
// uses to tell a character from a bare glyph.
TGlyphIndexAndCharMapping ToMapping(const TCharacterCell& aCell) { return {aCell.GlyphIndex, aCell.CharMapping}; }

// One line at the top or bottom of the rectangle, 2 pixels in from the
// side, 1 from the edge.
void DrawMagnifierCaption(QPainter& aCanvas, const QRect& aRect, bool aBottom, Qt::Alignment aAlignment,
                          const QString& aText) {
  const QRect r = aRect.adjusted(2, 1, -2, -1);
  // The vertical side comes from aBottom and the horizontal one from the caller, so captions can
  // share the image's corners without knowing each other's width.
  aCanvas.drawText(r, static_cast<int>(Qt::TextSingleLine | (aBottom ? Qt::AlignBottom : Qt::AlignTop) | aAlignment),
                   aText);
}

} // namespace

// A separate top-level window, although it has a parent: the parent only owns it. It must never
// take the focus, because the grid has to go on receiving the mouse release that hides the window.
TCharacterMagnifier::TCharacterMagnifier(QWidget* aParent)
    : QWidget(aParent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
  setObjectName("twCharacterPreview");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
}

// Only copies the prepared image. The drawing itself is done beforehand by PaintMagnifier, so a
// repaint needs no font work.
void TCharacterMagnifier::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawImage(0, 0, imCharacterPreview);
}

// The frame hooks OnResize to ShowMagnifier, which makes a new image when the window and image
// sizes differ. While no magnifier is wanted that call returns at once.
void TCharacterMagnifier::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  if (OnResize)
    OnResize();
}

// The order matters: the toolbars and the popup menu take actions that CreateActions has made, and
// the settings and font notifiers are registered last because their handlers use the widgets built
// before. The actions' lambdas name the grid view before it exists, which works because they run
// only when triggered.
TCharacterGridFrame::TCharacterGridFrame(TCharacterGridFrameContext aContext, QWidget* aParent)
    : QFrame(aParent), fContext(std::move(aContext)) {
  setObjectName("CharacterGridFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  CreateActions();
  CreateToolbars();
  layout->addWidget(tbCharacterGridPanel);
  layout->addWidget(tbCharacterSearch);
  CreateNotificationBar();
  layout->addWidget(pnlNotificationBar);

  auto* pnlCharacterGrid = new QWidget(this);
  pnlCharacterGrid->setObjectName("pnlCharacterGrid");
  auto* gridLayout = new QVBoxLayout(pnlCharacterGrid);
  gridLayout->setContentsMargins(0, 0, 0, 0);
  fCharacterListView = new TCharacterListView(pnlCharacterGrid);
  // Space the main window has to spare goes to the font list in the middle,
  // not to this panel's dock.
  fCharacterListView->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
  gridLayout->addWidget(fCharacterListView);
  layout->addWidget(pnlCharacterGrid, 1);

  // No font is known yet, so there is no block to choose and no mode to toggle. UpdateActionStates
  // and FillBlockList enable both once the view has something to show.
  cmbUnicodeBlocks->setEnabled(false);
  acGlyphToggle->setEnabled(false);
  cmbUnicodeBlocks->setCurrentIndex(-1);

  twCharacterPreview = new TCharacterMagnifier(this);
  twCharacterPreview->resize(kMagnifierWidth, kMagnifierHeight);
  twCharacterPreview->OnResize = [this] { ShowMagnifier(); };

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  PopupMenu1->addAction(acGoToCodepoint);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(acCopyToClipboard);
  PopupMenu1->addAction(acCopyAsImageToClipboard);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(acAddToSample);
  PopupMenu1->addAction(acAddToBackgroundApplication);
  PopupMenu1->addSeparator();
  PopupMenu1->addAction(acEditSettings);
  // Refreshes the menu just before it opens, so its entries follow the selection of that moment.
  connect(PopupMenu1, &QMenu::aboutToShow, this, [this] { UpdateEnabledActions(); });
  // The grid's keys reach its own actions.
  fCharacterListView->addActions({acCopyAsImageToClipboard, acSearchNext, acSearchPrevious});

  BindListView();
  StyleChanged();
  if (fContext.Settings != nullptr)
    fContext.Settings->RegisterNotifier(TOnSettingsChange::Of<&TCharacterGridFrame::LoadGridSettings>(this));
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->RegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TCharacterGridFrame::GridFontReady>(this));
}

// The child widgets are deleted by the base class destructor, when this class's own members are
// already gone. A callback left in the view could then run on a half-destroyed frame, so all of
// them are emptied here. The notifiers are removed with the same method and object they were
// registered with.
TCharacterGridFrame::~TCharacterGridFrame() {
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->UnRegisterSelectedFontReadyEvent(
        TOnSelectedFontReady::Of<&TCharacterGridFrame::GridFontReady>(this));
  if (fContext.Settings != nullptr)
    fContext.Settings->UnRegisterNotifier(TOnSettingsChange::Of<&TCharacterGridFrame::LoadGridSettings>(this));
  // The grid's events point into this frame.
  fCharacterListView->OnSelectionChanged = nullptr;
  fCharacterListView->OnGroupChanged = nullptr;
  fCharacterListView->OnMappingsChanged = nullptr;
  fCharacterListView->OnCharacterSizeChanged = nullptr;
  fCharacterListView->OnSizeFactorChanged = nullptr;
  fCharacterListView->OnFallbackCharacterCodePointChanged = nullptr;
  fCharacterListView->OnMouseDown = fCharacterListView->OnMouseUp = nullptr;
  fCharacterListView->OnClick = fCharacterListView->OnDoubleClick = nullptr;
  fCharacterListView->OnMouseLeave = nullptr;
}

void TCharacterGridFrame::CreateActions() {
  const auto make = [this](const char* aName, const char* aCaption, const char* aHint) {
    auto* action = new QAction(QString::fromUtf8(aCaption), this);
    action->setObjectName(aName);
    if (aHint != nullptr)
      action->setToolTip(QString::fromUtf8(aHint));
    return action;
  };
  acGlyphToggle = make("acGlyphToggle", "Toggle between character and glyph mode",
                       "Toggle between character and glyph mode");
  acGlyphToggle->setCheckable(true);
  acGlyphToggle->setChecked(true);
  // Uses triggered rather than toggled: setChecked from code emits only toggled, so
  // ViewModeChanged can correct the button without switching the mode again. Checked means
  // character mode, hence the negation for a parameter that asks for glyphs.
  connect(acGlyphToggle, &QAction::triggered, this, [this](bool aChecked) { SwitchViewMode(!aChecked); });
  acPreviousBlock = make("acPreviousBlock", "Previous Block", "Previous block");
  // The index is not limited here. UpdateActionStates disables this action on the first block and
  // the next one on the last block.
  connect(acPreviousBlock, &QAction::triggered, this,
          [this] { fCharacterListView->SetActiveGroupIndex(fCharacterListView->ActiveGroupIndex() - 1); });
  acNextBlock = make("acNextBlock", "Next Block", "Next block");
  connect(acNextBlock, &QAction::triggered, this,
          [this] { fCharacterListView->SetActiveGroupIndex(fCharacterListView->ActiveGroupIndex() + 1); });
  acCopyToClipboard = make("acCopyToClipboard", "&Copy to Clipboard", "Copy the selected character to the clipboard");
  connect(acCopyToClipboard, &QAction::triggered, this, [this] { CopyCharacter(); });
  acCopyAsImageToClipboard = make("acCopyAsImageToClipboard", "Copy as &Image to Clipboard",
                                  "Copy the selected character as an image to the clipboard");
  acCopyAsImageToClipboard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  // The shortcut works while the focus is in a widget that carries the action or in one of its
  // children. That is why the constructor adds this action and the two search actions to the grid
  // view.
  acCopyAsImageToClipboard->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(acCopyAsImageToClipboard, &QAction::triggered, this, [this] { acCopyAsImageToClipboardExecute(); });
  acAddToSample = make("acAddToSample", "&Add to Sample", "Add the selected character to the sample text");
  connect(acAddToSample, &QAction::triggered, this, [this] { acAddToSampleExecute(); });
  acAddToBackgroundApplication = make("acAddToBackgroundApplication", "Add to &Background Application",
                                      "Add the selected character to another application");
  connect(acAddToBackgroundApplication, &QAction::triggered, this, [this] { acAddToBackgroundApplicationExecute(); });
  acEditSettings = make("acEditSettings", "Edit &Settings...", nullptr);
  connect(acEditSettings, &QAction::triggered, this, [this] {
    if (fContext.EditSettings)
      fContext.EditSettings();
  });
  acGoToCodepoint = make("acGoToCodepoint", "&Go to Codepoint...", "Select a specific character");
  acGoToCodepoint->setCheckable(true);
  // Uses toggled, so the search bar follows the check mark even when code changes it. Showing the
  // bar also puts the cursor in the search box.
  connect(acGoToCodepoint, &QAction::toggled, this, [this](bool aChecked) {
    tbCharacterSearch->setVisible(aChecked);
    if (aChecked)
      edSearch->setFocus(Qt::OtherFocusReason);
  });
  acSearchFind = make("acSearchFind", "Find", nullptr);
  connect(acSearchFind, &QAction::triggered, this, [this] { acSearchFindExecute(); });
  acSearchNext = make("acSearchNext", "Next", nullptr);
  acSearchNext->setShortcut(QKeySequence(Qt::Key_F3));
  acSearchNext->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  // Hidden because the search starts in code point mode; SetSearchBy shows this action and its
  // counterpart when the mode becomes search by name.
  acSearchNext->setVisible(false);
  acSearchPrevious = make("acSearchPrevious", "Previous", nullptr);
  acSearchPrevious->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
  acSearchPrevious->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  acSearchPrevious->setVisible(false);
  // Shared by both directions. The visibility test makes F3 and Shift+F3 do nothing while the
  // search bar is closed.
  const auto byName = [this](bool aBackward) {
    if (tbCharacterSearch->isVisible() && isVisible())
      SearchByName(edSearch->currentText().trimmed().toStdString(), aBackward);
  };
  connect(acSearchNext, &QAction::triggered, this, [byName] { byName(false); });
  connect(acSearchPrevious, &QAction::triggered, this, [byName] { byName(true); });
}

void TCharacterGridFrame::CreateToolbars() {
  tbCharacterGridPanel = new QToolBar(this);
  tbCharacterGridPanel->setObjectName("tbCharacterGridPanel");
  tbCharacterGridPanel->setMovable(false);
  tbCharacterGridPanel->setIconSize(QSize(16, 16));
  // Icons only: the toolbar fits the panel's narrow dock.
  tbCharacterGridPanel->setToolButtonStyle(Qt::ToolButtonIconOnly);
  // Without an icon function the actions simply get no icons; everything else works the same.
  if (fContext.Icon) {
    acGlyphToggle->setIcon(fContext.Icon(kIconUnicode));
    acPreviousBlock->setIcon(fContext.Icon(kIconPrevious));
    acNextBlock->setIcon(fContext.Icon(kIconNext));
    acGoToCodepoint->setIcon(fContext.Icon(kIconFind));
    acCopyToClipboard->setIcon(fContext.Icon(kIconCopy));
    acAddToSample->setIcon(fContext.Icon(kIconAdd));
    acEditSettings->setIcon(fContext.Icon(kIconSettings));
  }
  tbCharacterGridPanel->addAction(acGlyphToggle);
  cmbUnicodeBlocks = new TComboBoxAdv(tbCharacterGridPanel);
  cmbUnicodeBlocks->setObjectName("cmbUnicodeBlocks");
  cmbUnicodeBlocks->setFixedWidth(226);
  cmbUnicodeBlocks->SetDroppedWidth(320);
  cmbUnicodeBlocks->setMaxVisibleItems(20);
  cmbUnicodeBlocks->setToolTip("Unicode blocks");
  // activated comes only from a choice by the user, not from setCurrentIndex, so following the
  // view's active block does not send the index back to the view. The index can be passed on
  // directly because FillBlockList adds the blocks in the view's order.
  connect(cmbUnicodeBlocks, &QComboBox::activated, this,
          [this](int aIndex) { fCharacterListView->SetActiveGroupIndex(aIndex); });
  tbCharacterGridPanel->addWidget(cmbUnicodeBlocks);
  tbCharacterGridPanel->addAction(acPreviousBlock);
  tbCharacterGridPanel->addAction(acNextBlock);
  tbCharacterGridPanel->addAction(acGoToCodepoint);
  cmbPreviewSize = new QComboBox(tbCharacterGridPanel);
  cmbPreviewSize->setObjectName("cmbPreviewSize");
  cmbPreviewSize->setEditable(true);
  // Typed sizes are applied but not added to the list of suggestions.
  cmbPreviewSize->setInsertPolicy(QComboBox::NoInsert);
  cmbPreviewSize->setFixedWidth(55);
  cmbPreviewSize->setMaxVisibleItems(20);
  cmbPreviewSize->setFocusPolicy(Qt::ClickFocus);
  cmbPreviewSize->setToolTip("Change font size");
  for (const char* size : kGridPreviewSizes)
    cmbPreviewSize->addItem(size);
  cmbPreviewSize->setEditText("14");
  // The filter handles Enter and refuses keys that are not digits; see eventFilter.
  cmbPreviewSize->lineEdit()->installEventFilter(this);
  connect(cmbPreviewSize, &QComboBox::activated, this, [this](int aIndex) {
    cmbPreviewSize->setEditText(cmbPreviewSize->itemText(aIndex));
    ApplySizeBox();
  });
  tbCharacterGridPanel->addWidget(cmbPreviewSize);

  tbCharacterSearch = new QToolBar(this);
  tbCharacterSearch->setObjectName("tbCharacterSearch");
  tbCharacterSearch->setMovable(false);
  tbCharacterSearch->addWidget(new QLabel("Search By:", tbCharacterSearch))->setObjectName("liSearchBy");
  miSearchBy = new QToolButton(tbCharacterSearch);
  miSearchBy->setObjectName("miSearchBy");
  miSearchBy->setPopupMode(QToolButton::InstantPopup);
  auto* searchMenu = new QMenu(miSearchBy);
  auto* group = new QActionGroup(searchMenu);
  // Captures the local menu and group by reference, which is fine because it is called only inside
  // this method. The slot it connects outlives the method and therefore captures just this and the
  // mode by value.
  const auto radio = [&](const char* aName, TSearchBy aMode) {
    QAction* item = searchMenu->addAction(kSearchCaptions[aMode]);
    item->setObjectName(aName);
    item->setCheckable(true);
    group->addAction(item);
    connect(item, &QAction::triggered, this, [this, aMode] { SetSearchBy(aMode); });
    return item;
  };
  miSearchCodepoint = radio("miSearchCodepoint", sbCodepoint);
  miSearchCharacter = radio("miSearchCharacter", sbCharacter);
  miSearchName = radio("miSearchName", sbName);
  // Does not run SetSearchBy, since setChecked emits no triggered signal. The button text below
  // and the hidden next and previous actions are therefore set by hand to the same starting mode.
  miSearchCodepoint->setChecked(true);
  miSearchBy->setMenu(searchMenu);
  miSearchBy->setText(kSearchCaptions[sbCodepoint]);
  tbCharacterSearch->addWidget(miSearchBy);
  edSearch = new QComboBox(tbCharacterSearch);
  edSearch->setObjectName("edSearch");
  edSearch->setEditable(true);
  edSearch->setInsertPolicy(QComboBox::NoInsert);
  edSearch->setFixedWidth(145);
  edSearch->lineEdit()->installEventFilter(this);
  tbCharacterSearch->addWidget(edSearch);
  tbCharacterSearch->addAction(acSearchFind);
  tbCharacterSearch->addAction(acSearchPrevious);
  tbCharacterSearch->addAction(acSearchNext);
  // Hidden to match acGoToCodepoint, which starts unchecked and controls this bar from then on.
  tbCharacterSearch->setVisible(false);
}

void TCharacterGridFrame::CreateNotificationBar() {
  pnlNotificationBar = new QFrame(this);
  pnlNotificationBar->setObjectName("pnlNotificationBar");
  pnlNotificationBar->setFixedHeight(30);
  pnlNotificationBar->setAutoFillBackground(true);
  // Takes the tooltip colours of the current palette, so the bar stands out and stays readable in
  // light and dark styles.
  QPalette palette = pnlNotificationBar->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::ToolTipBase));
  palette.setColor(QPalette::WindowText, palette.color(QPalette::ToolTipText));
  pnlNotificationBar->setPalette(palette);
  auto* bar = new QHBoxLayout(pnlNotificationBar);
  bar->setContentsMargins(4, 3, 8, 2);
  Image1 = new QLabel(pnlNotificationBar);
  Image1->setObjectName("Image1");
  Image1->setFixedSize(24, 24);
  bar->addWidget(Image1);
  lblNotification = new QLabel(pnlNotificationBar);
  lblNotification->setObjectName("lblNotification");
  QFont bold = lblNotification->font();
  bold.setBold(true);
  lblNotification->setFont(bold);
  bar->addWidget(lblNotification, 1);
  btnShowAnyway = new QPushButton("Show anyway", pnlNotificationBar);
  btnShowAnyway->setObjectName("btnShowAnyway");
  btnShowAnyway->setFixedSize(144, 25);
  bar->addWidget(btnShowAnyway);
  // Closes the bar first and then has the view show the font regardless of its complexity.
  // GridFontReady offers this button only for the status fsTooComplex.
  connect(btnShowAnyway, &QPushButton::clicked, this, [this] {
    pnlNotificationBar->setVisible(false);
    fCharacterListView->ForceShowFont();
  });
  pnlNotificationBar->setVisible(false);
}

// Connects the view to the frame. The destructor empties these callbacks again, so one added here
// must be added there too.
void TCharacterGridFrame::BindListView() {
  TCharacterListView& view = *fCharacterListView;
  view.setObjectName("CharacterListView");
  view.OnCharacterSizeChanged = [this] {
    // While LoadGridSettings runs, the size was just read from the settings and must not be
    // written back to them.
    if (!fLoadingSettings && fContext.Settings != nullptr)
      fContext.Settings->WriteInteger(kSection, "charsize", fCharacterListView->GlyphCharacterSize());
    // The size can change inside the view as well as through the box; the text is adjusted in
    // either case, with the box's signals held back.
    const QSignalBlocker quiet(cmbPreviewSize);
    cmbPreviewSize->setEditText(QString::number(fCharacterListView->GlyphCharacterSize()));
  };
  view.OnSizeFactorChanged = [this] {
    if (!fLoadingSettings && fContext.Settings != nullptr)
      fContext.Settings->WriteFloat(kSection, "sizefactor", fCharacterListView->SizeFactor());
  };
  view.OnFallbackCharacterCodePointChanged = [this] {
    if (!fLoadingSettings && fContext.Settings != nullptr)
      fContext.Settings->WriteInteger(kSection, "fallback",
                                      static_cast<std::int32_t>(fCharacterListView->FallbackCharacterCodePoint()));
  };
  // New mappings mean another set of blocks, so the list is rebuilt before the previous and next
  // actions are judged by it.
  view.OnMappingsChanged = [this] {
    FillBlockList();
    UpdateActionStates();
  };
  view.OnGroupChanged = [this] {
    const int index = fCharacterListView->ActiveGroupIndex();
    // The view may report a group for which the box has no entry, for instance -1 when there is
    // none; the box then keeps its current entry.
    if (index >= 0 && index < cmbUnicodeBlocks->count()) {
      const QSignalBlocker quiet(cmbUnicodeBlocks);
      cmbUnicodeBlocks->setCurrentIndex(index);
    }
    UpdateActionStates();
  };
  view.OnSelectionChanged = [this] { SelectionChanged(); };
  view.OnMouseDown = [this](QMouseEvent& aEvent) {
    if (aEvent.button() != Qt::LeftButton)
      return;
    // zpmAlways shows the magnifier on every left press, zpmHybrid only while the zoom panel is
    // not on screen. If the context has no ZoomShown function, the panel counts as not shown, so
    // hybrid behaves like always.
    const bool wanted = fZoomPopupMode == zpmAlways ||
                        (fZoomPopupMode == zpmHybrid && !(fContext.ZoomShown && fContext.ZoomShown()));
    if (!wanted)
      return;
    // From here until HideMagnifier, each change of the selection repaints and moves the
    // magnifier, so it follows the mouse while the button is held.
    fShowZoomPopup = true;
    // Posted instead of called, so the magnifier opens only after the view has finished with this
    // mouse press. It also covers a press on a cell that is already selected, where no change of
    // selection need follow. The event queue takes ownership of the event.
    if (fCharacterListView->SelectedItem() >= 0)
      QApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(QEvent::User + kShowMagnifierMessage)));
  };
  // Release, click, double click and leaving the grid all end the magnifier. HideMagnifier can be
  // called repeatedly, so it does no harm when several of these arrive for one press.
  view.OnMouseUp = [this](QMouseEvent&) { HideMagnifier(); };
  view.OnClick = [this](QMouseEvent&) { HideMagnifier(); };
  view.OnDoubleClick = [this](QMouseEvent&) { HideMagnifier(); };
  view.OnMouseLeave = [this] { HideMagnifier(); };
  // The scroll area takes its viewport's context menu events itself: the
  // menu is asked of the view, at a place in the viewport's coordinates.
  view.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&view, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aPos) { PopupMenu1->popup(fCharacterListView->viewport()->mapToGlobal(aPos)); });
}

// To be called once the context is usable: it reads the settings, sets the icon and then brings
// the toggle, block list and actions in line with the view.
void TCharacterGridFrame::Loaded() {
  LoadGridSettings();
  ReinitDPIAwareness();
  ViewModeChanged();
}

// Runs from Loaded and again whenever the settings report a change, so it has to work on a view
// that already shows a font. Without settings the view and the fields keep their present values.
void TCharacterGridFrame::LoadGridSettings() {
  TCharacterListView& view = *fCharacterListView;
  TGlyphwardenSettings* s = fContext.Settings;
  if (s == nullptr)
    return;
  fLoadingSettings = true;
  // Clears the flag on every way out, including an exception. If it stayed set, later changes of
  // size by the user would no longer be saved.
  struct TDone {
    bool& Flag;
    ~TDone() { Flag = false; }
  } done{fLoadingSettings};
  view.SetPreviewQuality(s->ReadQualityValue("appearance", "previewquality", 0));
  view.SetOptionsShowValuesInHexNot(s->ReadBool("appearance", "valuesinhex", true));
  view.SetShowCharacterCodePoint(s->ReadBool(kSection, "showcharcodepoint", true));
  view.SetShowASCIICharacter(s->ReadBool(kSection, "showasciichar", true));
  view.InitCellSize(s->ReadInteger(kSection, "charsize", 20), s->ReadFloat(kSection, "sizefactor", 1.0));
  // The stored value is true for glyphs, the opposite of the toggle button, which is checked for
  // characters.
  const TCharacterViewMode mode = s->ReadBool(kSection, "glyphtoggle", false) ? vmGlyphs : vmCharacters;
  // The block list is rebuilt only for a real change of mode, because rebuilding puts the box back
  // to its first entry.
  if (mode != view.ViewMode()) {
    view.SetViewMode(mode);
    ViewModeChanged();
  }
  view.SetFallbackCharacterCodePoint(s->ReadInteger(kSection, "fallback", 0));
  CopyCharIncludeRTF = s->ReadBool(kSection, "copycharincludertf", true);
  CopyCharImageDimensionWidth = s->ReadInteger(kSection, "copycharimagedimensionwidth", 400);
  CopyCharImageDimensionHeight = s->ReadInteger(kSection, "copycharimagedimensionheight", 300);
  InsertCharAsPlain = s->ReadBool(kSection, "insertcharasplain", false);
  // Not checked against the known modes: a value other than zpmAlways and zpmHybrid leaves the
  // magnifier off.
  fZoomPopupMode = s->ReadInteger(kSection, "zoompopupmode", zpmAlways);
}

// Called for each font selection and status change. aSummary may be null, for example when no font
// is selected.
void TCharacterGridFrame::GridFontReady(const TFontSummary* aSummary, std::int32_t, TFontUsageStatus aStatus,
                                        const std::u16string& aFullNameLoad) {
  fFullNameLoad = aFullNameLoad;
  const TFontInformation* info = aSummary != nullptr ? aSummary->FontInfo() : nullptr;
  // Without font information the family, weight and style of the previous font stay in place; only
  // the load name above is replaced in every case.
  if (info != nullptr) {
    fCurrentFontFamily = info->fFamily;
    fCurrentFontFullFontName = info->fFullFontName;
    fCurrentFontStatusLoaded = aSummary->FontStatus().Loaded;
    fCurrentFontWeight = info->fWeight;
    fCurrentFontItalic = info->fItalic == 'Y';
  }
  // The count is added to the caption only for these three statuses. In other states the caption
  // is the bare word, even if font information is present.
  if (info != nullptr && (aStatus == fsAvailable || aStatus == fsFailed || aStatus == fsTooComplex))
    fCaption = qv::Format("Characters (%d)", {static_cast<std::int64_t>(info->fCharCount)});
  else
    fCaption = "Characters";
  if (fContext.SetCaption)
    fContext.SetCaption(fCaption);
  // Statuses not listed leave the notification bar as it is. Only a font that is too complex can
  // be shown anyway, so the button is hidden for a failed one.
  switch (aStatus) {
    case fsAvailable: pnlNotificationBar->setVisible(false); break;
    case fsFailed:
      lblNotification->setText("Font not available.");
      btnShowAnyway->setVisible(false);
      pnlNotificationBar->setVisible(true);
      break;
    case fsTooComplex:
      lblNotification->setText("Font too complex.");
      btnShowAnyway->setVisible(true);
      pnlNotificationBar->setVisible(true);
      break;
    default: break;
  }
  // Comes after the fields above, so that callbacks the view makes from here on find the name,
  // weight and style of the new font.
  fCharacterListView->SetSummary(aSummary, aStatus, aFullNameLoad);
  UpdateActionStates();
}

// The user's way to change the mode: the choice is stored as well as applied. LoadGridSettings
// sets the view directly instead, as its value comes from the settings.
void TCharacterGridFrame::SwitchViewMode(bool aGlyphs) {
  if (fContext.Settings != nullptr)
    fContext.Settings->WriteBool(kSection, "glyphtoggle", aGlyphs);
  fCharacterListView->SetViewMode(aGlyphs ? vmGlyphs : vmCharacters);
  ViewModeChanged();
}

void TCharacterGridFrame::ViewModeChanged() {
  // Sets the check mark from the view's actual mode. This emits toggled but not triggered, so it
  // does not lead back into SwitchViewMode.
  acGlyphToggle->setChecked(fCharacterListView->ViewMode() == vmCharacters);
  FillBlockList();
  UpdateActionStates();
}

// Rebuilds the box from the view. Entries must stay in the order of the view's blocks, because the
// box index is used as the group index in both directions.
void TCharacterGridFrame::FillBlockList() {
  const TCharacterListView& view = *fCharacterListView;
  const QSignalBlocker quiet(cmbUnicodeBlocks);
  cmbUnicodeBlocks->clear();
  if (view.ViewMode() == vmCharacters) {
    for (int i = 0; i < view.GetUnicodeBlockCount(); ++i) {
      const fontengine::TAvailableUnicodeBlock& block = view.GetUnicodeBlock(i);
      // A block named Basic Latin with 95 displayed characters out of 128 reads "Basic Latin (95
      // of 128)".
      cmbUnicodeBlocks->addItem(QString::fromStdString(
          qv::Format("%s (%d of %d)", {block.Block().BlockName, static_cast<std::int64_t>(block.fDisplayCount),
                                        static_cast<std::int64_t>(block.GetMaxSizeAndCharacterDisplayCount())})));
    }
  } else if (view.ViewMode() == vmGlyphs) {
    // Glyphs are not divided into blocks, so the box holds a single line with their number, or
    // nothing if the font is unavailable or has none.
    if (view.FontStatus() == fsAvailable && view.GetNumberOfGlyphs() > 0)
      cmbUnicodeBlocks->addItem(
          QString::fromStdString(qv::Format("%d glyphs", {static_cast<std::int64_t>(view.GetNumberOfGlyphs())})));
  } else {
    throw ECharacterGridException("Unknown view mode");
  }
  // An empty box is disabled and has no current entry; otherwise the first block is preselected
  // until OnGroupChanged reports another.
  if (cmbUnicodeBlocks->count() == 0) {
    cmbUnicodeBlocks->setEnabled(false);
    cmbUnicodeBlocks->setCurrentIndex(-1);
  } else {
    cmbUnicodeBlocks->setEnabled(true);
    cmbUnicodeBlocks->setCurrentIndex(0);
  }
}

void TCharacterGridFrame::UpdateActionStates() {
  const TCharacterListView& view = *fCharacterListView;
  if (view.FontStatus() == fsAvailable) {
    acGlyphToggle->setEnabled(true);
    acPreviousBlock->setEnabled(view.ActiveGroupIndex() > 0);
    // With three groups, index 0 allows only next, index 1 both and index 2 only previous. With no
    // groups the limit is -1, so next stays disabled for an index of 0 or -1.
    acNextBlock->setEnabled(view.ActiveGroupIndex() < view.GroupCount() - 1);
  } else {
    acGlyphToggle->setEnabled(false);
    acPreviousBlock->setEnabled(false);
    acNextBlock->setEnabled(false);
  }
  // Puts the view's size back into the box, which also drops a number that was typed but not
  // confirmed with Enter.
  const QSignalBlocker quiet(cmbPreviewSize);
  cmbPreviewSize->setEditText(QString::number(view.GlyphCharacterSize()));
  UpdateEnabledActions();
}

// Depends on the selection and the font status alone, so it is cheap enough to run on each
// selection change and each time the menu opens.
void TCharacterGridFrame::UpdateEnabledActions() {
  const bool selected = fCharacterListView->SelectedItem() >= 0;
  acCopyToClipboard->setEnabled(selected);
  acCopyAsImageToClipboard->setEnabled(selected);
  acAddToSample->setEnabled(selected);
  acAddToBackgroundApplication->setEnabled(selected);
  acGoToCodepoint->setEnabled(fCharacterListView->FontStatus() == fsAvailable);
}

void TCharacterGridFrame::ApplySizeBox() {
  const QString text = cmbPreviewSize->currentText().trimmed();
  bool ok = false;
  const int size = text.toInt(&ok);
  // Text that is not a whole number, including an empty box, falls back to the size in use. The
  // box is then filled from the view, so it shows the size that really applies rather than what
  // was typed.
  fCharacterListView->SetGlyphCharacterSize(ok ? size : fCharacterListView->GlyphCharacterSize());
  const QSignalBlocker quiet(cmbPreviewSize);
  cmbPreviewSize->setEditText(QString::number(fCharacterListView->GlyphCharacterSize()));
}

// Watches the editors of the size box and the search box. Returning true swallows the key;
// everything else goes on to the base class.
bool TCharacterGridFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(aEvent);
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (aWatched == cmbPreviewSize->lineEdit()) {
      // Enter is consumed after the size has been applied, so the combo box does not handle it a
      // second time.
      if (enter) {
        ApplySizeBox();
        return true;
      }
      // Digits only; editing and moving keys carry no text.
      const QString text = key->text();
      // "a" is printable and no digit, so it is dropped, while "7" passes. Backspace and Ctrl+V
      // yield control characters, which are not printable and pass as well, so text can be pasted;
      // ApplySizeBox ignores it if it is no number.
      if (!text.isEmpty() && text.at(0).isPrint() && !(text.size() == 1 && text.at(0).isDigit()))
        return true;
    } else if (aWatched == edSearch->lineEdit() && enter) {
      // In name mode Enter acts like the next action and searches forward; in the other two modes
      // it acts like the Find button.
      if (fSearchBy == sbName)
        SearchByName(edSearch->currentText().trimmed().toStdString(), false);
      else
        acSearchFindExecute();
      return true;
    }
  }
  return QFrame::eventFilter(aWatched, aEvent);
}

// Keeps the mode, the button text, the menu's check mark and the visible actions together.
// Searching by name can be repeated and so has next and previous; the other modes have a single
// result and use Find.
void TCharacterGridFrame::SetSearchBy(TSearchBy aMode) {
  fSearchBy = aMode;
  miSearchBy->setText(kSearchCaptions[aMode]);
  (aMode == sbCodepoint ? miSearchCodepoint : aMode == sbCharacter ? miSearchCharacter : miSearchName)
      ->setChecked(true);
  acSearchFind->setVisible(aMode != sbName);
  acSearchNext->setVisible(aMode == sbName);
  acSearchPrevious->setVisible(aMode == sbName);
}

// Results are code points, which can be selected only in character mode, so the view leaves glyph
// mode first. That switch is stored in the settings like one made by the user.
void TCharacterGridFrame::SelectFound(std::int64_t aCodePoint) {
  if (fCharacterListView->ViewMode() != vmCharacters) {
    acGlyphToggle->setChecked(true);
    SwitchViewMode(false);
  }
  fCharacterListView->SetSelectedCharacterCodePoint(aCodePoint);
}

void TCharacterGridFrame::acSearchFindExecute() {
  std::string text = edSearch->currentText().trimmed().toStdString();
  // Stays -1 for an empty text in both modes, which leads to the "not found" message below.
  std::int64_t codePoint = -1;
  if (fSearchBy == sbCodepoint) {
    if (!text.empty()) {
      codePoint = ParseCodePoint(text);
      if (codePoint < 0) {
        Information("\"" + text + "\" is not a valid codepoint.");
        return;
      }
    }
  } else if (!text.empty()) {
    // Only the first character counts: "abc" searches for "a". Converting to UCS-4 first keeps a
    // surrogate pair together, and text is replaced so that a failure message names just the
    // character that was looked for.
    const QString searched = QString::fromStdString(text);
    const char32_t first = searched.toUcs4().value(0);
    text = QString::fromUcs4(&first, 1).toStdString();
    // A character is checked against the font here, whereas a typed code point goes to the view
    // without this check.
    if (fCharacterListView->ContainsCodepoint(first))
      codePoint = first;
  }
  if (codePoint < 0) {
    Information(std::string(kSearchCaptions[fSearchBy]) + " \"" + text + "\" not found.");
    return;
  }
  SelectFound(codePoint);
}

void TCharacterGridFrame::SearchByName(const std::string& aText, bool aBackward) {
  // The first attempt continues from the current place in the search direction. The second starts
  // from the far end, that is from the first character when searching forward and from the last
  // when searching backward.
  std::int64_t found = fCharacterListView->FindByName(aText, aBackward, true);
  if (found < 0) {
    found = fCharacterListView->FindByName(aText, aBackward, false);
    if (found < 0) {
      Information("\"" + aText + "\" not found.");
      return;
    }
    // The second search has already succeeded at this point, so the question is asked only when
    // continuing leads to a match. Declining leaves the selection untouched.
    if (!Ask(qv::Format("\"%s\" not found. Continue search from %s character?",
                        {aText, std::string(aBackward ? "last" : "first")}),
             false))
      return;
  }
  SelectFound(found);
}

// True only if the grid was in character mode from the start. After a switch it still returns
// false: the caller stops and the user has to give the command again, now with a character
// selected.
bool TCharacterGridFrame::SwitchToCharacters(const char* aQuestion) {
  if (fCharacterListView->ViewMode() == vmCharacters)
    return true;
  if (Ask(aQuestion, true)) {
    acGlyphToggle->setChecked(true);
    SwitchViewMode(false);
  }
  return false;
}

// Without a ConfirmCopy function the action is allowed. The function also learns whether the
// current font is loaded, and a false result stops the caller before the clipboard is touched.
bool TCharacterGridFrame::ConfirmLeaving(const std::string& aCaption) {
  return !fContext.ConfirmCopy || fContext.ConfirmCopy(this, aCaption, fCurrentFontStatusLoaded);
}

// Serves the copy action as well as the shared copy command in DoGridAction. The mode is settled
// before the confirmation, so the user is not asked to confirm a copy that cannot take place.
void TCharacterGridFrame::CopyCharacter() {
  if (!SwitchToCharacters("The grid must be in character mode in order to copy a character to the clipboard. Do "
                          "you want to switch from glyph to character mode?"))
    return;
  if (!ConfirmLeaving("Confirm copy text to clipboard"))
    return;
  const std::u16string character = fCharacterListView->GetSelectedCharacter();
  if (character.empty())
    return;
  CopyTextWithRtf(Utf8(character), CopyCharIncludeRTF, fCurrentFontFamily, 12, fCharacterListView->IsSymbol(),
                  CurrentFontStyle());
}

std::uint8_t TCharacterGridFrame::CurrentFontStyle() const {
  // A bit set with one bit per style. Bold begins above 500, so a weight of 500 counts as regular
  // and 600 as bold.
  return static_cast<TFontStyles>((fCurrentFontWeight > 500 ? 1u << fsBold : 0u) |
                                  (fCurrentFontItalic ? 1u << fsItalic : 0u));
}

void TCharacterGridFrame::acCopyAsImageToClipboardExecute() {
  int width = CopyCharImageDimensionWidth, height = CopyCharImageDimensionHeight;
  // If either dimension is zero or negative, both are replaced, so the default proportions are
  // kept instead of mixing a default with a stored value.
  if (width <= 0 || height <= 0) {
    width = 400;
    height = 300;
  }
  width = std::min(width, kMaxImageDimension);
  height = std::min(height, kMaxImageDimension);
  // Picks the font size from the tighter dimension. With 400 x 300 the products are 10000 and
  // 9000, and 9000 / 65 gives 138. Both dimensions were limited just before, which also keeps the
  // products small.
  const int size = std::min(width * 25, height * 30) / 65;
  QImage image(width, height, QImage::Format_RGB32);
  // QImage reports a failed allocation as a null image rather than by an exception, and painting
  // on one would have no effect.
  if (image.isNull()) {
    Error(qv::Format("Copy failed! Your system has not enough resources to copy the character as image (dimension "
                     "%d x %d). Change the width and/ or height of the image (through Tools -> Options -> "
                     "Characters) and try again.",
                     {static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)}));
    return;
  }
  // 96 pixels per inch: 3780 dots per metre.
  image.setDotsPerMeterX(3780);
  image.setDotsPerMeterY(3780);
  // A new QImage holds undefined pixels, so the background has to be filled before anything is
  // drawn.
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image goes to the clipboard.
    QPainter canvas(&image);
    const QFont font = CreateFontByPoints(fFullNameLoad, size, 0, false, kQualityAntialiased);
    canvas.setFont(font);
    canvas.setPen(Qt::black);
    canvas.setClipRect(image.rect());
    const QFontMetrics metrics(font, &image);
    int h = metrics.boundingRect(TCharacterListView::kMeasureText).height();
    // Some fonts give no usable height for the sample text. The height is then worked out from the
    // size: 138 points at 96 pixels per inch make 184 pixels.
    if (h <= 0)
      h = GridMulDiv(size, InitScreenPixelsPerInch(), 72);
    const int x = width / 2;
    // Places the text slightly above the middle. For an image 300 high and a text height of 184,
    // (300 - 1 - 184) * 0.45 is 51.75, rounded to 52, plus 4 gives 56. A text taller than the
    // image gets a negative share and is clipped.
    const int y = GridRound((height - 1 - h) * 0.45) + 4;
    std::u16string text;
    std::uint32_t flags = 0;
    DisplayText(ToMapping(fCharacterListView->GetGlyphIndexAndCharMapping()), false, text, flags);
    // With this flag the first unit of the text is a glyph index, not a character, and must not be
    // drawn as text.
    if ((flags & kTextOutGlyphIndex) != 0) {
      DrawCentredGlyph(canvas, font, text.empty() ? 0 : text.front(), x, y);
    } else {
      const QString character = QString::fromStdU16String(text);
      // drawText takes the baseline, so the ascent is added to the top position; half the advance
      // width is taken off to centre the character on x.
      canvas.drawText(QPointF(x - metrics.horizontalAdvance(character) / 2, y + metrics.ascent()), character);
    }
  }
  QApplication::clipboard()->setImage(image);
}

// Asks for no copy confirmation, unlike the clipboard and background actions, since the character
// goes to the program's own sample panel.
void TCharacterGridFrame::acAddToSampleExecute() {
  if (!SwitchToCharacters("The grid must be in character mode in order to add a character to the sample. Do you "
                          "want to switch from glyph to character mode?"))
    return;
  const std::u16string character = fCharacterListView->GetSelectedCharacter();
  if (!character.empty() && fContext.Sample != nullptr)
    fContext.Sample->AddToSample(Utf8(character));
}

void TCharacterGridFrame::acAddToBackgroundApplicationExecute() {
  if (!ConfirmLeaving("Confirm add character to background application"))
    return;
  const std::int64_t codePoint = fCharacterListView->GetSelectedCharacterCodePoint();
  // Drops zero and the negative value of an empty selection. The main window is still activated
  // afterwards, but not when the confirmation was declined above.
  if (codePoint > 0 && IsValidCodePoint(codePoint)) {
    const std::u32string text(1, static_cast<char32_t>(codePoint));
    // The paste mode takes its text from the clipboard, so the formatted character must be put
    // there first; this replaces what the clipboard held. In plain mode the clipboard is left
    // alone and the text itself is typed.
    if (!InsertCharAsPlain)
      CopyTextWithRtf(Utf8(fCharacterListView->GetSelectedCharacter()), true, fCurrentFontFamily, 12,
                      fCharacterListView->IsSymbol(), CurrentFontStyle());
    // No window behind ours, or no X11 display: nothing is sent, silently.
    TypeIntoWindowBehind(*this, text, InsertCharAsPlain ? TWindowTypeMode::wtmPlain : TWindowTypeMode::wtmPaste);
  }
  if (fContext.ActivateMainWindow)
    fContext.ActivateMainWindow();
}

std::uint8_t TCharacterGridFrame::GetGridActions() const {
  // Bit 1: the shared copy command.
  return fCharacterListView->SelectedItem() >= 0 ? static_cast<std::uint8_t>(1u << 1) : 0;
}

// Takes the bit number, not the mask: GetGridActions returns 2 for the copy command, and the
// matching call here passes 1.
void TCharacterGridFrame::DoGridAction(std::uint8_t aAction) {
  if (aAction == 1)
    CopyCharacter();
}

// Passes the selection on to the zoom panel, the magnifier, this panel's actions and the main
// window's actions. ShowMagnifier does nothing unless a mouse press has asked for the magnifier.
void TCharacterGridFrame::SelectionChanged() {
  if (fContext.Zoom != nullptr)
    fContext.Zoom->SetGlyphIndexAndCharMapping(ToMapping(fCharacterListView->GetGlyphIndexAndCharMapping()));
  ShowMagnifier();
  UpdateEnabledActions();
  if (fContext.RefreshActions)
    fContext.RefreshActions();
}

void TCharacterGridFrame::HideMagnifier() {
  // Cleared first, so that a magnifier message still in the queue finds the flag off and does not
  // reopen the window.
  fShowZoomPopup = false;
  twCharacterPreview->hide();
  // Wipes the old picture, so the next opening cannot briefly show the previous character.
  twCharacterPreview->imCharacterPreview.fill(palette().color(QPalette::Window));
}

// Opens the magnifier or refreshes it for the present selection. It may be called freely, because
// fShowZoomPopup decides whether anything happens.
void TCharacterGridFrame::ShowMagnifier() {
  if (!fShowZoomPopup)
    return;
  TCharacterMagnifier& window = *twCharacterPreview;
  // The image must match the window, which paints it unscaled from the top left corner.
  if (window.imCharacterPreview.size() != window.size())
    window.imCharacterPreview = QImage(window.size(), QImage::Format_RGB32);
  PaintMagnifier(window.imCharacterPreview);
  const TCharacterListView& view = *fCharacterListView;
  // Centres the window on the selected cell in screen coordinates. With nothing selected it stays
  // where it was and shows the message painted by PaintMagnifier.
  if (view.SelectedItem() >= 0) {
    const QRect cell = view.CellRect(view.SelectedGroup(), view.SelectedItem());
    const QPoint centre = view.viewport()->mapToGlobal(cell.center());
    QRect placed(QPoint(0, 0), window.size());
    placed.moveCenter(centre);
    // Takes the screen under the mouse pointer, which may be another than the panel's own; the
    // view's screen serves if the pointer is on none.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr)
      screen = view.screen();
    if (screen != nullptr) {
      const QRect area = screen->geometry();
      // Keeps the window on the screen. On a screen from 0 to 1919 a window 300 wide may start at
      // 1919 - 300 + 1 = 1620 at most. The inner max covers a window wider than the screen, as
      // std::clamp requires that the upper limit is not below the lower.
      placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width() + 1)));
      placed.moveTop(std::clamp(placed.top(), area.top(), std::max(area.top(), area.bottom() - placed.height() + 1)));
    }
    window.move(placed.topLeft());
  }
  window.show();
  window.update();
  // Gives the keyboard back to the grid, so its arrow keys and shortcuts go on working.
  fCharacterListView->setFocus(Qt::OtherFocusReason);
}

// Draws the background, then the large character, then the captions, so the captions stay readable
// where they overlap the character. It can end early with a message or an empty background,
// depending on the font status.
void TCharacterGridFrame::PaintMagnifier(QImage& aImage) {
  const TCharacterListView& view = *fCharacterListView;
  const QRect r = aImage.rect();
  QPainter canvas(&aImage);
  canvas.fillRect(r, view.palette().color(QPalette::Base));
  canvas.setPen(palette().color(QPalette::WindowText));
  canvas.setFont(font());
  const TFontUsageStatus status = view.FontStatus();
  if (status == fsNoFontSelected || status == fsFailed) {
    DrawMagnifierCaption(canvas, r, false, Qt::AlignHCenter, QString::fromStdString(std::string(FontUsageText(status))));
    return;
  }
  // The remaining statuses, such as a font that is too complex, leave just the background.
  if (status != fsAvailable)
    return;
  const TGlyphIndexAndCharMapping mapping = ToMapping(view.GetGlyphIndexAndCharMapping());
  // Only both values being negative means no selection. In glyph mode the character value alone
  // may be negative.
  if (mapping.GlyphIndex < 0 && mapping.CharMapping < 0) {
    DrawMagnifierCaption(canvas, r, false, Qt::AlignHCenter, "No character selected.");
    return;
  }
  bool showCodePoint = true, showLatin1 = true, showName = true, hex = true;
  int quality = 0;
  if (fContext.Settings != nullptr) {
    quality = fContext.Settings->ReadQualityValue("appearance", "previewquality", 0);
    // Read from the zoom panel's section, not the grid's, so the magnifier shows the same captions
    // as that panel. The grid's own options of the same names concern its cells.
    showCodePoint = fContext.Settings->ReadBool(TZoomFrame::kSection, "showcharcodepoint", true);
    showLatin1 = fContext.Settings->ReadBool(TZoomFrame::kSection, "showasciichar", true);
    showName = fContext.Settings->ReadBool(TZoomFrame::kSection, "showcharname", true);
    hex = fContext.Settings->ReadBool("appearance", "valuesinhex", true);
  }
  // Half the image width, scaled down for dense screens: a width of 300 gives 150 at 96 dots per
  // inch and 75 at 192. The max keeps a reported density of zero from becoming the divisor.
  const int points = GridMulDiv(r.width() / 2, 96, std::max(1, view.logicalDpiY()));
  const QFont glyphFont = CreateFontByPoints(fFullNameLoad, points, fCurrentFontWeight, fCurrentFontItalic, quality);
  {
    // The saved state brings back the panel's own font for the captions, which would otherwise be
    // drawn in the large glyph font.
    canvas.save();
    canvas.setFont(glyphFont);
    canvas.setClipRect(r);
    const QFontMetrics metrics(glyphFont);
    int h = metrics.height();
    if (h <= 0)
      h = GridMulDiv(points, InitScreenPixelsPerInch(), 72);
    const int x = r.width() / 2;
    // The same placement as in the copied image, a little above the middle, but based on the full
    // font height instead of a measured sample text.
    const int y = GridRound((r.height() - h) * 0.45) + 4;
    std::u16string text;
    std::uint32_t flags = 0;
    DisplayText(mapping, false, text, flags);
    if ((flags & kTextOutGlyphIndex) != 0) {
      DrawCentredGlyph(canvas, glyphFont, text.empty() ? 0 : text.front(), x, y);
    } else {
      const QString character = QString::fromStdU16String(text);
      canvas.drawText(QPointF(x - metrics.horizontalAdvance(character) / 2, y + metrics.ascent()), character);
    }
    canvas.restore();
  }
  std::string caption;
  const bool symbol = view.IsSymbol();
  // A character gets up to three captions: the code at the top left, the Latin-1 text at the top
  // right and the name at the bottom left.
  if (mapping.CharMapping >= 0) {
    if (showCodePoint) {
      SymbolCodeToText(symbol, hex, caption, mapping.CharMapping);
      DrawMagnifierCaption(canvas, r, false, Qt::AlignLeft, QString::fromStdString(caption));
    }
    if (showLatin1) {
      SymbolCodeToLatin1Text(symbol, caption, mapping.CharMapping);
      DrawMagnifierCaption(canvas, r, false, Qt::AlignRight, QString::fromStdString(caption));
    }
    if (showName) {
      caption = fontengine::UnicodeNames().GetCharacterDescription(symbol, mapping.CharMapping);
      DrawMagnifierCaption(canvas, r, true, Qt::AlignLeft, QString::fromStdString(caption));
    }
  } else if (showCodePoint) {
    // A glyph without a character has no name or Latin-1 text, so only its index is shown. The
    // symbol flag is passed as false, because the number is no character code.
    SymbolCodeToText(false, hex, caption, mapping.GlyphIndex);
    DrawMagnifierCaption(canvas, r, false, Qt::AlignLeft, QString::fromStdString(caption));
  }
}

bool TCharacterGridFrame::event(QEvent* aEvent) {
  // The message posted by OnMouseDown in BindListView. If the button has been released by now,
  // ShowMagnifier returns at once.
  if (aEvent->type() == static_cast<QEvent::Type>(QEvent::User + kShowMagnifierMessage)) {
    ShowMagnifier();
    return true;
  }
  if (aEvent->type() == static_cast<QEvent::Type>(QEvent::User + kUpdateToolbarMessage)) {
    tbCharacterGridPanel->updateGeometry();
    if (tbCharacterGridPanel->layout() != nullptr)
      tbCharacterGridPanel->layout()->invalidate();
    return true;
  }
  // Does not return: the resize still has to reach the base class, as do all events not handled
  // above.
  if (aEvent->type() == QEvent::Resize)
    PlaceNotificationButton();
  return QFrame::event(aEvent);
}

void TCharacterGridFrame::PlaceNotificationButton() {
  // The layout keeps the button at the bar's right edge, 8 pixels in.
  if (pnlNotificationBar->layout() != nullptr)
    pnlNotificationBar->layout()->invalidate();
}

// Gives both toolbars the panel's button colour, then lets the view take over the new style. The
// constructor calls it once, so it needs the toolbars and the view to exist.
void TCharacterGridFrame::StyleChanged() {
  const QColor face = palette().color(QPalette::Button);
  for (QToolBar* bar : {tbCharacterGridPanel, tbCharacterSearch}) {
    QPalette p = bar->palette();
    p.setColor(QPalette::Window, face);
    bar->setPalette(p);
  }
  fCharacterListView->StyleChanged();
}

void TCharacterGridFrame::ResetFontSize() { fCharacterListView->ResetFontSize(); }

// Renders the error icon of the notification bar anew, since a pixmap made for one screen density
// does not adapt to another. Without an icon function the style's own critical icon is used.
void TCharacterGridFrame::ReinitDPIAwareness() {
  const QIcon icon = fContext.Icon ? fContext.Icon(kIconError) : style()->standardIcon(QStyle::SP_MessageBoxCritical);
  Image1->setPixmap(icon.pixmap(24, 24));
  fCharacterListView->StyleChanged();
}

// Like Ask and Error below, prefers the owner's dialog function and falls back to a modal message
// box.
void TCharacterGridFrame::Information(const std::string& aText) {
  if (fContext.ShowInformation)
    fContext.ShowInformation(aText);
  else
    QMessageBox::information(this, "Information", QString::fromStdString(aText));
}

// aError chooses only the look, an error box or a plain question. True means Yes; closing the
// message box counts as No.
bool TCharacterGridFrame::Ask(const std::string& aText, bool aError) {
  if (fContext.Confirm)
    return fContext.Confirm(aText, aError);
  const QString text = QString::fromStdString(aText);
  const auto buttons = QMessageBox::Yes | QMessageBox::No;
  return (aError ? QMessageBox::critical(this, "Error", text, buttons)
                 : QMessageBox::question(this, "Confirm", text, buttons)) == QMessageBox::Yes;
}

void TCharacterGridFrame::Error(const std::string& aText) {
  if (fContext.ShowError)
    fContext.ShowError(aText);
  else
    QMessageBox::critical(this, "Error", QString::fromStdString(aText));
}

} // namespace qv::desktop
