/*
 * Runs the font list panel: it requests a view, shows the reply in the tree and turns menu,
 * toolbar and list events into operations on the selected fonts. SetNamedView, SetGroupView and
 * CompileView each start a request and store its id and description; ViewReady takes the answer,
 * drops outdated ids and, on failure, goes back to the snapshot in fShown. Loaded must follow the
 * constructor: it applies the settings and only then hooks up the list's events. fApplying marks
 * the panel's own settings work. The destructor sets fTreeView to null before deleting the list,
 * so several commands test it.
 */
#include "desktop/panels/fontviews.h"

#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontcache.h"
#include "desktop/client/glyphwarden/fontgrabber.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/groupmanager.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/client/types/basicfontinfo.h"
#include "desktop/client/utils/shellservices.h"
#include "desktop/dialogs/progress.h"
#include "desktop/export/glyphwarden/resourceexporter.h"
#include "desktop/filesystem/selectfolder.h"
#include "desktop/gui/applicationprogress.h"
#include "desktop/client/glyphwarden/tagmanager/taglist.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontidsmime.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/panels/fontcacheadapter.h"
#include "foundation/debug/logging.h"
#include "foundation/ncl/languagemanager.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/unicode.h"
#include "protocol/tanglewood/changenotifier.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDockWidget>
#include <QFrame>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>
#include <set>

namespace qv::desktop {

namespace {

// The %s takes the view name: with the default text, "Serif" becomes "View > Serif". SetNamedView
// and LanguageChange both fill it.
const TSnippetRec kLibraryView{"LibraryView", "View > %s"};
const TSnippetRec kConfirmChangeRatingCaption{"Dialogs.ConfirmChangeRatingCaption", "Confirm change font rating"};
const TSnippetRec kConfirmRemoveRatingMessage{"Dialogs.ConfirmRemoveRatingMessage",
                                              "Are you sure you want to remove the rating of this font?"};
const TSnippetRec kConfirmSetRatingMessage{"Dialogs.ConfirmSetRatingMessage",
                                           "Are you sure you want to give this font a %d star rating?"};
const TSnippetRec kConfirmInstallFontCaption{"Dialogs.ConfirmInstallFontCaption", "Confirm install font"};
const TSnippetRec kConfirmInstallFontMessage{"Dialogs.ConfirmInstallFontMessage",
                                             "Are you sure you want to install this font?"};
const TSnippetRec kConfirmUninstallFontCaption{"Dialogs.ConfirmUninstallFontCaption", "Confirm uninstall font"};
const TSnippetRec kConfirmUninstallFontMessage{"Dialogs.ConfirmUninstallFontMessage",
                                               "Are you sure you want to uninstall this font?"};
// TRegisterSnippets walks this table, so a new dialog text of this panel must be added here to be
// collected. kLibraryView is collected on its own.
const TSnippetRec* const kFontViewSnippets[] = {
    &kConfirmChangeRatingCaption, &kConfirmRemoveRatingMessage,  &kConfirmSetRatingMessage,
    &kConfirmInstallFontCaption,  &kConfirmInstallFontMessage,   &kConfirmUninstallFontCaption,
    &kConfirmUninstallFontMessage,
};

// The rating actions of the popup, in its order, with their ratings.
struct TRatingAction {
  // Object name of the action. ActionUpdate and PopupUpdate find the action by this text, so it
  // must stay unique within the panel.
  const char* Name;
  const char* Caption;
  // 0 stands for no rating, the others are multiples of 20. FontRateChange divides by 20 to name
  // the stars, so 60 is asked about as 3 stars.
  int Rating;
};
const TRatingAction kRatingActions[] = {{"acRatingNone", "&No Rating", 0}, {"acRateVeryBad", "&Very Bad", 20},
                                        {"acRateBad", "&Bad", 40},          {"acRateAverage", "&Average", 60},
                                        {"acRateGood", "&Good", 80},        {"acRateVeryGood", "V&ery Good", 100}};

// Tagging this many fonts or more asks first.
constexpr int kTagManyFonts = 100;

// CreateToolbar makes one checkable action from each row, and ToolbarUpdate finds it again by Name
// to tick the category in use.
struct TCategoryAction {
  const char* Name;
  const char* Caption;
  const char* Hint;
  // The number handed to the tree and written to the settings. It does not follow the menu order:
  // rows may be moved freely, but a changed number would give stored settings another meaning.
  int Tag;
};
// In the submenu's order.
const TCategoryAction kCategoryActions[] = {
    {"acCatEmbedding", "Embedding", "Categorize by embedding", 2},
    {"acCatFontType", "Font Type", "Categorize by font type", 0},
    {"acCatFoundry", "Foundry", "Categorize by foundry", 4},
    {"acCatRating", "Rating", "Categorize by rating", 5},
    {"acCatWeightClass", "Weight Class", "Categorize by weight class", 3},
    {"acCatWidthClass", "Width Class", "Categorize by width class", 1},
};

// Suggestions only: the size box is editable, so a size between these can be typed.
const char* const kPreviewSizes[] = {"8",  "9",  "10", "11", "12", "14", "16", "18",
                                     "20", "22", "24", "26", "28", "36", "48", "72"};

// The constructor of the one static object below collects the snippets during static
// initialisation. The snippets are defined earlier in the same source file, so they are built
// before it runs.
struct TRegisterSnippets {
  TRegisterSnippets() {
    CollectSnippet(kLibraryView);
    for (const TSnippetRec* snippet : kFontViewSnippets)
      CollectSnippet(*snippet);
  }
};
const TRegisterSnippets kRegisterSnippets;

} // namespace

// Cuts the part after a single bar: "/fonts/a.ttc|1" gives "/fonts/a.ttc". A path with no bar, or
// with two or more, comes back unchanged.
std::string FontFilePath(const std::string& aResourcePath) {
  const std::size_t bar = aResourcePath.find('|');
  if (bar == std::string::npos || aResourcePath.find('|', bar + 1) != std::string::npos)
    return aResourcePath;
  return aResourcePath.substr(0, bar);
}

// The order of the steps counts. The toolbar may be built before the tree, because its handlers
// touch fTreeView only when they are triggered. CreatePopup needs both: it sets the tree's context
// menu policy and adds an action that CreateToolbar made. The list's own events are left
// unconnected until Loaded.
TFontViewFrame::TFontViewFrame(TFontViewFrameContext aContext, QWidget* aParent)
    : QWidget(aParent), fContext(std::move(aContext)) {
  setObjectName("FontViewFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  CreateToolbar();
  layout->addWidget(tbFontView);
  fTreeView = new TVirtualFontTreeView(this);
  // Fonts dragged out of the list go by their ids (to the groups panel).
  fTreeView->OnDragData = [this]() -> QMimeData* {
    const TCardinalList ids = SelectedFontIds();
    // With no font ids in the selection there is nothing to drag, so the list gets null instead of
    // an empty payload.
    return ids.empty() ? nullptr : NewFontIdsMimeData(ids);
  };
  fTreeView->setObjectName("FontList");
  layout->addWidget(fTreeView, 1);
  CreatePopup();
  if (fContext.FontCache != nullptr)
    fCacheAdapter = std::make_unique<TFontListCacheAdapter>(*fContext.FontCache, *fTreeView);

  // "Loading..." covers the empty list until the first reply.
  fOverlay = new QFrame(this);
  fOverlay->setObjectName("LoaderOverlay");
  fOverlay->setFixedSize(200, 96);
  fOverlay->setFrameStyle(QFrame::Box | QFrame::Plain);
  fOverlay->setLineWidth(2);
  fOverlay->setAutoFillBackground(true);
  QPalette palette = fOverlay->palette();
  palette.setColor(QPalette::Window, Qt::white);
  fOverlay->setPalette(palette);
  auto* overlayLayout = new QVBoxLayout(fOverlay);
  lblLoading = new QLabel("Loading...", fOverlay);
  lblLoading->setObjectName("lblLoading");
  lblLoading->setAlignment(Qt::AlignCenter);
  QFont bold = lblLoading->font();
  bold.setBold(true);
  lblLoading->setFont(bold);
  lblLoading->setStyleSheet("color: grey");
  overlayLayout->addWidget(lblLoading);
  fOverlay->raise();
  // Shown at once, without the delay a request normally has. It stays up until a reply starts the
  // hide timer.
  fOverlay->show();
  tmrLoader = new QTimer(this);
  // One timer serves both showing and hiding. Starting it again replaces the pending run, which
  // SetLoaderAction relies on.
  tmrLoader->setSingleShot(true);
  connect(tmrLoader, &QTimer::timeout, this, [this] { LoaderTimer(); });

  // Each registration here has its counterpart in the destructor, built from the same method and
  // object. A notifier added here must be removed there too, or it would call into a deleted
  // panel.
  if (fContext.ChangeNotifier != nullptr) {
    fContext.ChangeNotifier->AddUserDataChangeNotifier(
        TUserDataChangedEvent::Of<&TFontViewFrame::UserDataChanged>(this));
    fContext.ChangeNotifier->AddLibraryChangeNotifier(TLibraryChangedEvent::Of<&TFontViewFrame::LibraryChanged>(this));
    fContext.ChangeNotifier->AddActiveChangeNotifier(TActiveChangedEvent::Of<&TFontViewFrame::ActiveChanged>(this));
  }
  if (fContext.Settings != nullptr)
    fContext.Settings->RegisterNotifier(TOnSettingsChange::Of<&TFontViewFrame::SettingsChanged>(this));
  fCaptionTranslated = "(No view selected)";
  UpdateCaption();
}

// Outside callers are cut off first: the notifiers, then the pending view requests, then the
// settings. Only after that is the panel taken apart, so no reply or change message arrives
// halfway through.
TFontViewFrame::~TFontViewFrame() {
  if (fContext.ChangeNotifier != nullptr) {
    fContext.ChangeNotifier->RemoveUserDataChangeNotifier(
        TUserDataChangedEvent::Of<&TFontViewFrame::UserDataChanged>(this));
    fContext.ChangeNotifier->RemoveLibraryChangeNotifier(
        TLibraryChangedEvent::Of<&TFontViewFrame::LibraryChanged>(this));
    fContext.ChangeNotifier->RemoveActiveChangeNotifier(TActiveChangedEvent::Of<&TFontViewFrame::ActiveChanged>(this));
  }
  if (fContext.ViewGenerator != nullptr)
    fContext.ViewGenerator->AbortRequests(TViewGeneratorReadyCallBack::Of<&TFontViewFrame::ViewReady>(this));
  if (fContext.Settings != nullptr) {
    // The panel stops listening before it saves, so its own write does not come back to it as a
    // settings change.
    fContext.Settings->UnRegisterNotifier(TOnSettingsChange::Of<&TFontViewFrame::SettingsChanged>(this));
    // Before Loaded ran, the tree does not have the stored column layout yet. Saving it then would
    // overwrite the user's layout.
    if (fLoaded)
      SaveColumns();
  }
  // The adapter was built on a reference to the tree, so it goes while the tree still exists.
  fCacheAdapter.reset();
  // The list goes before the rest of the panel: what it reports while it
  // goes (its selection emptied) must not reach a panel half gone.
  for (QObject* child : findChildren<QObject*>())
    disconnect(child, nullptr, this, nullptr);
  // These are plain callbacks, not Qt signals, so the disconnect above does not reach them. A new
  // callback set in Loaded should be cleared here as well.
  fTreeView->OnSelectionChange = nullptr;
  fTreeView->OnFontCountChange = nullptr;
  fTreeView->OnZoomChange = nullptr;
  fTreeView->OnSortColumnChange = nullptr;
  fTreeView->OnFontRateChange = nullptr;
  fTreeView->OnFontStateToggle = nullptr;
  fTreeView->OnSizeFactorChanged = nullptr;
  fTreeView->OnAfterColumnWidthTracking = nullptr;
  // The commands the shell asks for while the list goes find none.
  delete std::exchange(fTreeView, nullptr);
}

// ---- building ---------------------------------------------------------------

QAction* TFontViewFrame::NewAction(const char* aName, const char* aCaption, const char* aHint) {
  // The panel is the parent, so Action() can find the new action among its children and Qt deletes
  // it together with the panel.
  auto* action = new QAction(QString::fromUtf8(aCaption), this);
  action->setObjectName(aName);
  if (aHint != nullptr && *aHint != 0) {
    action->setToolTip(QString::fromUtf8(aHint));
    action->setStatusTip(QString::fromUtf8(aHint));
  }
  // Adding the action to the panel itself lets its shortcut work there even when the action
  // otherwise sits only in a popup menu.
  addAction(action);
  return action;
}

// Gives null for an unknown name. The callers use the result without a test, so a name passed here
// must match one given to NewAction exactly.
QAction* TFontViewFrame::Action(const char* aName) const { return findChild<QAction*>(aName); }

// The handlers hang on triggered, activated and textEdited, which Qt does not send when code calls
// setChecked, setCurrentIndex or setEditText. ToolbarUpdate and ApplySettings can therefore set
// the controls without running the commands behind them.
void TFontViewFrame::CreateToolbar() {
  tbFontView = new QToolBar(this);
  tbFontView->setObjectName("tbFontView");
  tbFontView->setMovable(false);

  QAction* preview = NewAction("acPreviewToggle", "Toggle Previews", "Toggle font preview");
  preview->setCheckable(true);
  connect(preview, &QAction::triggered, this, [this] {
    // The new state comes from the tree, not from the button's own check mark. ToolbarUpdate then
    // sets the mark from the tree, so the two cannot drift apart.
    fTreeView->SetPreviewVisible(!fTreeView->PreviewVisible());
    if (fContext.Settings != nullptr)
      fContext.Settings->WriteBool(kSection, "preview.visible", fTreeView->PreviewVisible());
    ToolbarUpdate();
  });
  tbFontView->addAction(preview);

  cmbPreviewText = new QComboBox(tbFontView);
  cmbPreviewText->setObjectName("cmbPreviewText");
  cmbPreviewText->setEditable(true);
  // An editable combo box completes typed text from its list by default. Here that would replace a
  // custom text with a stored one while the user is typing.
  cmbPreviewText->setCompleter(nullptr);
  // Pressing Enter must not add the typed text to the box, because the box's entries mirror the
  // stored preview list.
  cmbPreviewText->setInsertPolicy(QComboBox::NoInsert);
  cmbPreviewText->setMaxVisibleItems(20);
  cmbPreviewText->setFixedWidth(145);
  cmbPreviewText->setFocusPolicy(Qt::ClickFocus);
  cmbPreviewText->setToolTip("Enter custom preview text");
  // A picked entry is passed on as its index with no text. Typing, connected next, passes index -1
  // with the text, and PreviewTextChanged tells the two cases apart by the sign.
  connect(cmbPreviewText, &QComboBox::activated, this, [this](int aIndex) { PreviewTextChanged(aIndex, {}); });
  connect(cmbPreviewText->lineEdit(), &QLineEdit::textEdited, this,
          [this](const QString& aText) { PreviewTextChanged(-1, aText); });
  tbFontView->addWidget(cmbPreviewText);

  cmbPreviewSize = new QComboBox(tbFontView);
  cmbPreviewSize->setObjectName("cmbPreviewSize");
  cmbPreviewSize->setEditable(true);
  cmbPreviewSize->setInsertPolicy(QComboBox::NoInsert);
  cmbPreviewSize->setToolTip("Change custom preview text size");
  for (const char* size : kPreviewSizes)
    cmbPreviewSize->addItem(size);
  // Typing lets only digits in; pasted text that is no number counts as
  // an empty box.
  cmbPreviewSize->lineEdit()->setValidator(new QIntValidator(0, 9999, cmbPreviewSize));
  cmbPreviewSize->setEditText("14");
  connect(cmbPreviewSize, &QComboBox::activated, this, [this] { ApplyPreviewSize(); });
  connect(cmbPreviewSize->lineEdit(), &QLineEdit::returnPressed, this, [this] { ApplyPreviewSize(); });
  tbFontView->addWidget(cmbPreviewSize);
  tbFontView->addSeparator();

  QAction* none = NewAction("acCatNone", "No Categorization", "Categorization");
  none->setCheckable(true);
  none->setData(-1);
  connect(none, &QAction::triggered, this, [this] { SetCategory(-1); });
  fCategoryMenu = new QMenu(this);
  for (const TCategoryAction& category : kCategoryActions) {
    QAction* action = NewAction(category.Name, category.Caption, category.Hint);
    action->setCheckable(true);
    action->setData(category.Tag);
    // The handler runs long after the loop, so it captures the plain number and not the loop's
    // reference.
    const int tag = category.Tag;
    connect(action, &QAction::triggered, this, [this, tag] { SetCategory(tag); });
    fCategoryMenu->addAction(action);
  }
  auto* categoryButton = new QToolButton(tbFontView);
  categoryButton->setObjectName("tbCategory");
  categoryButton->setDefaultAction(none);
  categoryButton->setMenu(fCategoryMenu);
  // A click on the button itself triggers the default action, which is no categorization, while
  // the arrow beside it opens the menu of categories.
  categoryButton->setPopupMode(QToolButton::MenuButtonPopup);
  tbFontView->addWidget(categoryButton);
  QAction* catSort = NewAction("acCatToggleSort", "Toggle Categorization Sorting", "Toggle categorization sorting");
  connect(catSort, &QAction::triggered, this, [this] {
    fTreeView->SetCategorySortDirection(fTreeView->CategorySortDirection() == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                                                 : Qt::AscendingOrder);
  });
  tbFontView->addAction(catSort);
  tbFontView->addSeparator();

  QAction* grouping = NewAction("acFamilyToggleGrouping", "Toggle Family Grouping", "Toggle family grouping");
  grouping->setCheckable(true);
  connect(grouping, &QAction::triggered, this, [this] {
    fTreeView->SetFamilyGrouping(!fTreeView->FamilyGrouping());
    ToolbarUpdate();
    if (fContext.Settings != nullptr)
      fContext.Settings->WriteBool(kSection, "grouping", fTreeView->FamilyGrouping());
  });
  tbFontView->addAction(grouping);
  QAction* familySort = NewAction("acFamilyToggleSort", "Toggle Family Sorting", "Toggle family group sorting");
  connect(familySort, &QAction::triggered, this, [this] {
    fTreeView->SetFamilyGroupingDirection(
        fTreeView->FamilyGroupingDirection() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder);
  });
  tbFontView->addAction(familySort);
  tbFontView->addSeparator();

  QAction* hide = NewAction("acHideUnavailable", "Hide Unavailable", nullptr);
  hide->setCheckable(true);
  connect(hide, &QAction::triggered, this, [this] {
    fTreeView->SetHideUnavailable(!fTreeView->HideUnavailable());
    Action("acHideUnavailable")->setChecked(fTreeView->HideUnavailable());
  });
  tbFontView->addAction(hide);
  QAction* floating = NewAction("acFloatingPreview", "Show As Floating Preview", nullptr);
  floating->setVisible(false);
  tbFontView->addAction(floating);
}

// Builds the context menu once. What depends on the selection is settled later: PopupUpdate runs
// each time the menu is about to show, and FillTagsMenu when the tags submenu is.
void TFontViewFrame::CreatePopup() {
  pmListPopup = new QMenu(this);
  pmListPopup->setObjectName("pmListPopup");
  QAction* duplicates = NewAction("acSelectDuplicates", "&Select Duplicates", nullptr);
  connect(duplicates, &QAction::triggered, this, [this] { fTreeView->SelectDuplicates(); });
  pmListPopup->addAction(duplicates);
  pmListPopup->addSeparator();

  QAction* catExpand = NewAction("acCatExpand", "Expand all &Categories", "Expand all category nodes");
  connect(catExpand, &QAction::triggered, this, [this] { fTreeView->ExpandCategories(); });
  QAction* famExpand = NewAction("acFamilyExpand", "Expand all &Families", "Expand all family nodes");
  connect(famExpand, &QAction::triggered, this, [this] { fTreeView->ExpandFamilies(); });
  QAction* catCollapse = NewAction("acCatCollapse", "Collapse all &Categories", "Collapse all category nodes");
  connect(catCollapse, &QAction::triggered, this, [this] { fTreeView->CollapseCategories(); });
  QAction* famCollapse = NewAction("acFamilyCollapse", "Collapse all &Families", "Collapse all family nodes");
  connect(famCollapse, &QAction::triggered, this, [this] { fTreeView->CollapseFamilies(); });
  QMenu* expand = pmListPopup->addMenu("E&xpand");
  expand->addAction(catExpand);
  expand->addAction(famExpand);
  QMenu* collapse = pmListPopup->addMenu("C&ollapse");
  collapse->addAction(catCollapse);
  collapse->addAction(famCollapse);
  pmListPopup->addSeparator();

  fTagsMenu = pmListPopup->addMenu("Tags");
  fTagsMenu->setObjectName("miTags");
  connect(fTagsMenu, &QMenu::aboutToShow, this, [this] { FillTagsMenu(); });
  QMenu* rate = pmListPopup->addMenu("Rate Fo&nt(s)");
  rate->setObjectName("miRate");
  CreateCommands(rate);
  QAction* exportFiles = NewAction("acExportToFileSystem", "&Export...", "Export selected font(s) to file system");
  // Disabled at first because nothing is selected yet; ActionUpdate enables it once there is a
  // selection.
  exportFiles->setEnabled(false);
  connect(exportFiles, &QAction::triggered, this, [this] { ExportToFileSystem(); });
  pmListPopup->addAction(exportFiles);
  QAction* openFolder =
      NewAction("acOpenInExplorer", "Open Containing &Folder", "Open the containing folder in the file manager");
  openFolder->setEnabled(false);
  connect(openFolder, &QAction::triggered, this, [this] { OpenContainingFolder(); });
  pmListPopup->addAction(openFolder);
  pmListPopup->addSeparator();
  QAction* editPreview = NewAction("acEditPreviewText", "Edit Preview &Text...", "Edit the preview text");
  // Decided once, from the context given to the constructor. A callback supplied later would not
  // enable the command.
  editPreview->setEnabled(static_cast<bool>(fContext.EditPreviewText));
  connect(editPreview, &QAction::triggered, this, [this] {
    if (fContext.EditPreviewText)
      fContext.EditPreviewText();
  });
  pmListPopup->addAction(editPreview);
  pmListPopup->addSeparator();
  QAction* refresh = NewAction("acRefresh", "&Refresh", "Refresh current view");
  refresh->setShortcut(QKeySequence(Qt::Key_F5));
  // F5 refreshes only while the focus is in this panel or one of its children, so other panels can
  // use the same key.
  refresh->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  connect(refresh, &QAction::triggered, this, [this] { RefreshAction(); });
  pmListPopup->addAction(refresh);
  // Made by CreateToolbar, which therefore has to run before this method.
  pmListPopup->addAction(Action("acFloatingPreview"));

  fTreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pmListPopup, &QMenu::aboutToShow, this, [this] { PopupUpdate(); });
  // For a scroll area such as the tree, Qt reports this position in the viewport's coordinates.
  // Mapping it from the widget itself would shift the menu by the height of the header.
  connect(fTreeView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& aPos) { pmListPopup->popup(fTreeView->viewport()->mapToGlobal(aPos)); });
}

// Second stage of the setup. The settings are applied while the list's callbacks are still empty,
// so restoring sort order, zoom and columns does not write the same values straight back.
// Callbacks that can fire during a later ApplySettings test fApplying for the same reason.
void TFontViewFrame::Loaded() {
  ApplySettings();
  fCaptionRaw.clear();
  fNewCount = -1;
  fCaptionTranslated = "(No view selected)";
  UpdateCaption();
  ToolbarUpdate();
  fTreeView->OnSelectionChange = [this](TVirtualFontTreeView*) { SelectionReport(); };
  // Changes inside the list, such as rows being hidden, alter the count without a new request, so
  // the caption follows this event as well as ViewReady.
  fTreeView->OnFontCountChange = [this](TVirtualFontTreeView*, int aCount) {
    fNewCount = aCount;
    UpdateCaption();
  };
  fTreeView->OnZoomChange = [this](TVirtualFontTreeView*) {
    if (fContext.Settings != nullptr)
      fContext.Settings->WriteInteger(kSection, "preview.size", fTreeView->PreviewSize());
    ToolbarUpdate();
  };
  fTreeView->OnSortColumnChange = [this](TVirtualFontTreeView*, int aColumn, Qt::SortOrder aDirection) {
    // While settings are being applied, this change is the stored sort order coming in and needs
    // no saving.
    if (fContext.Settings == nullptr || fApplying)
      return;
    fContext.Settings->WriteInteger(kSection, "columns.sortindex", aColumn);
    // 0 is ascending and 1 descending. ApplySettings reads the same coding back and takes 0 as the
    // default.
    fContext.Settings->WriteInteger(kSection, "columns.sortdirection", aDirection == Qt::AscendingOrder ? 0 : 1);
  };
  fTreeView->OnSizeFactorChanged = [this](TVirtualFontTreeView*) {
    if (fContext.Settings != nullptr)
      fContext.Settings->WriteFloat(kSection, "preview.factor", fTreeView->SizeFactor());
  };
  fTreeView->OnAfterColumnWidthTracking = [this] { SaveColumns(); };
  fTreeView->OnFontRateChange = [this](TVirtualFontTreeView*, std::int32_t aFontId, int aRating, bool& aAbort) {
    FontRateChange(aFontId, aRating, aAbort);
  };
  fTreeView->OnFontStateToggle = [this](TVirtualFontTreeView*, std::int32_t aFontId, bool aToggle) {
    FontStateToggle(aFontId, aToggle);
  };
  // Loading the stored columns can move sections too. Without the fApplying test, a half-restored
  // layout could be saved over the full one.
  connect(fTreeView->header(), &QHeaderView::sectionMoved, this, [this] {
    if (!fApplying)
      SaveColumns();
  });
  // From here on the tree holds the user's layout, and the destructor may save it.
  fLoaded = true;
}

void TFontViewFrame::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  PlaceOverlay();
}

void TFontViewFrame::PlaceOverlay() {
  // The overlay lies on top of the layout and not in it, so it is centred by hand. In a panel of
  // 600 by 400 the frame of 200 by 96 goes to (200, 152).
  fOverlay->move((width() - fOverlay->width()) / 2, (height() - fOverlay->height()) / 2);
}

// Asks whether the overlay was hidden explicitly, so the answer does not depend on the panel
// itself being on screen.
bool TFontViewFrame::OverlayVisible() const { return !fOverlay->isHidden(); }

// ---- views ------------------------------------------------------------------

std::string TFontViewFrame::Translated(const std::string& aName) const {
  // Without a translator in the context, the name is shown as it stands.
  return fContext.TranslateViewName ? fContext.TranslateViewName(aName) : aName;
}

// fReqdViewId is the newest request and fCurrViewId the oldest reply still welcome. A new view
// raises both: after request 6, a late reply 5 is dropped. Asking for the same view again raises
// only the first: after re-ask 7, reply 6 may still fill the list, as it shows the right view, and
// 7 then replaces it.
void TFontViewFrame::AfterRequest(std::int32_t aId, bool aReAsk) {
  fReqdViewId = aId;
  if (!aReAsk)
    fCurrViewId = fReqdViewId;
}

// Refresh calls this with the panel's own fDispName and fViewName as arguments, by reference.
// Neither field may be cleared or changed before its parameter has been read for the last time.
void TFontViewFrame::SetNamedView(const std::string& aDisplayName, const std::string& aViewName, bool aForce) {
  const TCurrentViewStyle style = aViewName == kActiveView ? cvsActive : cvsNamed;
  const bool reAsk = style == ffViewStyle && aDisplayName == fDispName && aViewName == fViewName;
  // Clicking the view already shown costs nothing; only a forced call asks for it again.
  if (reAsk && !aForce)
    return;
  // Once set, the flag stays until a reply settles it. A forced refresh sent while a new view is
  // still loading must not cancel the jump to the first font that the new view is owed.
  if (!fNewViewId)
    fNewViewId = !aForce;
  SetLoaderAction(laLoaderPreShow);
  std::int32_t id = 0;
  const auto callBack = TViewGeneratorReadyCallBack::Of<&TFontViewFrame::ViewReady>(this);
  if (fContext.ViewGenerator != nullptr)
    id = style == cvsActive ? fContext.ViewGenerator->RequestActiveView(callBack)
                            : fContext.ViewGenerator->RequestNamedView(callBack, aViewName);
  AfterRequest(id, reAsk);
  ffViewStyle = style;
  fTreeView->SetHideNotActive(style == cvsActive);
  fViewName = aViewName;
  // Source and title belong to compiled views only. They are emptied so that the snapshot and a
  // later Refresh do not carry those of an earlier search.
  fViewSource.clear();
  fViewTitle.clear();
  fDispName = Translated(aDisplayName);
  fCaptionRaw = fDispName;
  fCaptionTranslated = SnippetFormat(kLibraryView, {fDispName});
  fGroupData = {};
  // -1 makes the caption say "(loading...)" until the reply or the list's own count event brings a
  // number.
  fNewCount = -1;
  UpdateCaption();
}

void TFontViewFrame::SetGroupView(const std::string& aDisplayName, const TGroupViewData& aGroupData, bool aForce) {
  // Two group views are the same when id and recursion match; the display name does not count.
  // Switching recursion on the same group is thus a new view.
  const bool reAsk = ffViewStyle == cvsGroup && aGroupData.GroupId == fGroupData.GroupId &&
                     aGroupData.Recursive == fGroupData.Recursive;
  if (reAsk && !aForce)
    return;
  if (!fNewViewId)
    fNewViewId = !aForce;
  SetLoaderAction(laLoaderPreShow);
  // On a refresh aGroupData is fGroupData itself, so this assigns the field to itself and the
  // lines below still read valid values.
  fGroupData = aGroupData;
  std::int32_t id = 0;
  if (fContext.ViewGenerator != nullptr)
    id = fContext.ViewGenerator->RequestGroupView(TViewGeneratorReadyCallBack::Of<&TFontViewFrame::ViewReady>(this),
                                                  aGroupData.GroupId, aGroupData.Recursive);
  AfterRequest(id, reAsk);
  ffViewStyle = cvsGroup;
  fDispName = aDisplayName;
  fViewName.clear();
  fViewSource.clear();
  fViewTitle.clear();
  // An empty raw caption tells LanguageChange that this caption is not built from the translated
  // view snippet.
  fCaptionRaw.clear();
  fCaptionTranslated = "Group > " + aDisplayName;
  fTreeView->SetHideNotActive(false);
  fNewCount = -1;
  UpdateCaption();
}

void TFontViewFrame::SetCompileView(const std::string& aDisplayName, const std::string& aSource,
                                    const std::string& aTitle, bool aOnViewReadyRefreshViewsPanel) {
  CompileView(aDisplayName, aSource, aTitle, aOnViewReadyRefreshViewsPanel, false);
}

// Shared by searches, tag views and their refreshes. On a refresh the string arguments are the
// panel's own fields, so each is assigned as a whole and none is cleared beforehand.
void TFontViewFrame::CompileView(const std::string& aDisplayName, const std::string& aSource,
                                 const std::string& aTitle, bool aRefreshViewsPanel, bool aForce) {
  const bool reAsk = aDisplayName == fDispName && fViewName == kCurrentView;
  // A user's search replaces the list; compiling the shown view again (a
  // refresh) keeps the user's place.
  if (!aForce)
    fNewViewId = true;
  SetLoaderAction(laLoaderPreShow);
  std::int32_t id = 0;
  if (fContext.ViewGenerator != nullptr)
    id = fContext.ViewGenerator->CompileView(aDisplayName, aSource,
                                             TViewGeneratorReadyCallBack::Of<&TFontViewFrame::ViewReady>(this));
  AfterRequest(id, reAsk);
  // Only the reply to this one request should refresh the views panel. ViewReady recognises it by
  // the id kept here.
  if (aRefreshViewsPanel)
    fViewsPanelRefreshId = id;
  fViewName = kCurrentView;
  fViewSource = aSource;
  fViewTitle = aTitle;
  // Set for every compiled view. SetTagView and the tag case of Refresh overwrite it right after
  // the call.
  ffViewStyle = cvsNamed;
  fDispName = aDisplayName;
  fCaptionRaw.clear();
  // With the name "Search" and the title "bold" the caption is "Search > bold"; without a title it
  // is just "Search".
  fCaptionTranslated = aTitle.empty() ? aDisplayName : aDisplayName + " > " + aTitle;
  fGroupData = {};
  fTreeView->SetHideNotActive(false);
  fNewCount = -1;
  UpdateCaption();
}

// A tag view is a compiled view with another style. The style has to be set after CompileView,
// which sets cvsNamed. ViewReady looks at it to report the tag set, and LibraryChanged leaves tag
// views alone because of it.
void TFontViewFrame::SetTagView(const std::string& aDisplayName, const std::string& aSource) {
  CompileView(aDisplayName, aSource, {}, false, false);
  ffViewStyle = cvsTag;
}

// Repeats the last request with force on, which gets past the tests for an unchanged view and,
// unless a new view is still loading, keeps the user's place in the list. Compiled views are told
// from stored ones by the name kCurrentView, since both have the style cvsNamed.
void TFontViewFrame::Refresh() {
  switch (ffViewStyle) {
    case cvsActive:
    case cvsNamed:
      if (fViewName == kCurrentView)
        CompileView(fDispName, fViewSource, fViewTitle, false, true);
      else
        SetNamedView(fDispName, fViewName, true);
      break;
    case cvsGroup: SetGroupView(fDispName, fGroupData, true); break;
    case cvsTag:
      CompileView(fDispName, fViewSource, fViewTitle, false, true);
      ffViewStyle = cvsTag;
      break;
    case cvsNone: break;
  }
}

// The user's refresh goes further than Refresh: the font cache is flushed and the selected font
// told to reload first, so that what is drawn for the new reply does not come from old copies.
void TFontViewFrame::RefreshAction() {
  if (fContext.FontCache != nullptr)
    fContext.FontCache->Flush();
  if (fContext.SelectedFont != nullptr)
    fContext.SelectedFont->ForceReload();
  fTreeView->InvalidateFull();
  Refresh();
}

// Records all that describes the view in the list. ViewReady takes it only after a successful
// reply, so fShown matches what the list really holds even while the fields already describe the
// next request.
TFontViewFrame::TShownView TFontViewFrame::Snapshot() const {
  TShownView shown;
  shown.Style = ffViewStyle;
  shown.DispName = fDispName;
  shown.ViewName = fViewName;
  shown.Source = fViewSource;
  shown.Title = fViewTitle;
  shown.CaptionRaw = fCaptionRaw;
  shown.CaptionTranslated = fCaptionTranslated;
  shown.Group = fGroupData;
  shown.HideNotActive = fTreeView->HideNotActive();
  return shown;
}

// Handles a reply in three steps: drop it if outdated, put the old description back if it failed,
// otherwise give the data to the tree. aAccepted starts as false, and HandOverViewData is the only
// call here that receives it.
void TFontViewFrame::ViewReady(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted) {
  const std::int32_t id = aParms.ViewId();
  // Tested before the age of the reply, so the views panel is refreshed even if the user has moved
  // on to another view since.
  if (id == fViewsPanelRefreshId && OnViewsPanelRefresh)
    OnViewsPanelRefresh();
  aAccepted = false;
  // Replies may come out of order. With fCurrViewId at 6, reply 5 is ignored; reply 7 would raise
  // the mark to 7 and shut out a late 6.
  if (id < fCurrViewId)
    return;
  fCurrViewId = id;
  if (aParms.Failed()) {
    // The list keeps what it shows, and so do the names and the caption:
    // a refresh asks for the view the list holds.
    if (id != fReqdViewId)
      return;
    // Logged before the fields are put back, so the entry names the view that failed and not the
    // one still shown.
    TObjectEx::LogText("View \"%s\" failed: %s", {fDispName, aParms.FailReason()});
    ffViewStyle = fShown.Style;
    fDispName = fShown.DispName;
    fViewName = fShown.ViewName;
    fViewSource = fShown.Source;
    fViewTitle = fShown.Title;
    fCaptionRaw = fShown.CaptionRaw;
    fCaptionTranslated = fShown.Style == cvsNone ? std::string("(No view selected)") : fShown.CaptionTranslated;
    fGroupData = fShown.Group;
    fTreeView->SetHideNotActive(fShown.HideNotActive);
    // The new view never came, so its claim on the first font ends here. Otherwise the next
    // refresh would move the user's selection.
    fNewViewId = false;
    // The rows were not touched, so their number is taken from the tree. With no view shown yet
    // there is no number to give.
    fNewCount = fShown.Style == cvsNone ? -1 : fTreeView->FontCount();
    UpdateCaption();
    SetLoaderAction(laLoaderPreHide);
    return;
  }
  // Only the reply to the newest request counts as new. The reply to an earlier request for the
  // same view leaves the flag set for the one still to come.
  const bool newView = id == fReqdViewId && fNewViewId;
  if (newView)
    fNewViewId = false;
  HandOverViewData(aParms, aAccepted, *fTreeView, newView);
  // The tag search narrows its list to the tags of the found fonts.
  if (ffViewStyle == cvsTag && OnTagViewReady)
    OnTagViewReady(aParms.TagSet());
  if (newView)
    fTreeView->SelectFirstFont();
  fNewCount = fTreeView->FontCount();
  // The rows were replaced, so the kept selection counts are taken afresh instead of relying on a
  // selection event.
  CountSelection();
  // The snapshot follows the hand-over, once the fields and the tree describe the same view.
  fShown = Snapshot();
  UpdateCaption();
  SetLoaderAction(laLoaderPreHide);
}

// ---- overlay and caption ----------------------------------------------------

void TFontViewFrame::SetLoaderAction(TLoaderAction aAction) {
  // The two Pre states only start the timer; LoaderTimer carries them out. A reply that arrives
  // before the show delay is over restarts the timer for hiding, so a quick request never flashes
  // the overlay. A new request during the hide delay keeps the overlay up in the same way.
  fLoaderAction = aAction;
  switch (aAction) {
    case laLoaderPreShow: tmrLoader->start(kLoaderShowMs); break;
    case laLoaderShowing:
      PlaceOverlay();
      fOverlay->raise();
      fOverlay->show();
      break;
    case laLoaderPreHide: tmrLoader->start(kLoaderHideMs); break;
    case laLoaderHidden: fOverlay->hide(); break;
  }
}

// Moves on from the two waiting states only. In the other states there is nothing left to do.
void TFontViewFrame::LoaderTimer() {
  tmrLoader->stop();
  if (fLoaderAction == laLoaderPreShow)
    SetLoaderAction(laLoaderShowing);
  else if (fLoaderAction == laLoaderPreHide)
    SetLoaderAction(laLoaderHidden);
}

// Adds the state to the text: "View > Serif (loading...)" while fNewCount is negative, "View >
// Serif (12)" once it is known. With no view selected the text stands alone. An empty view shows
// "(0)", which is why -1 and not 0 marks an unknown count.
void TFontViewFrame::UpdateCaption() {
  std::string caption = fCaptionTranslated;
  if (ffViewStyle != cvsNone)
    caption += fNewCount < 0 ? std::string(" (loading...)") : " (" + std::to_string(fNewCount) + ")";
  // A dock's title shows "&" as it is.
  fCaption = QString::fromStdString(caption);
  // The cast gives null when the panel does not sit directly in a dock. OnCaptionChange then still
  // passes the text on.
  if (auto* dock = qobject_cast<QDockWidget*>(parentWidget()))
    dock->setWindowTitle(fCaption);
  if (OnCaptionChange)
    OnCaptionChange(fCaption);
}

// Only stored views keep a raw name in fCaptionRaw, and only their caption can be built again.
// Captions of group and compiled views stay as they are.
void TFontViewFrame::LanguageChange() {
  fTreeView->TranslateColumns();
  if (!fCaptionRaw.empty()) {
    fCaptionTranslated = SnippetFormat(kLibraryView, {fCaptionRaw});
    UpdateCaption();
  }
}

// Fills the menu anew from the tree's header, so the entries follow the current column titles and
// the tick follows the current sort column. A tree without a model leaves the menu empty.
void TFontViewFrame::FillSortMenu(QMenu& aMenu) {
  aMenu.clear();
  QAbstractItemModel* model = fTreeView->model();
  if (model == nullptr)
    return;
  for (int column = 0; column < model->columnCount(); ++column) {
    QAction* item = aMenu.addAction(model->headerData(column, Qt::Horizontal).toString());
    item->setCheckable(true);
    item->setChecked(column == fTreeView->SortColumn());
    connect(item, &QAction::triggered, this, [this, column] {
      // Choosing from this menu always sorts ascending, also for the column already in use, and
      // the stored direction is set to 0 to match.
      fTreeView->SetSortColumn(column, Qt::AscendingOrder);
      if (fContext.Settings != nullptr) {
        fContext.Settings->WriteInteger(kSection, "columns.sortindex", column);
        fContext.Settings->WriteInteger(kSection, "columns.sortdirection", 0);
      }
    });
  }
}

// ---- toolbar and settings ---------------------------------------------------

void TFontViewFrame::ToolbarUpdate() {
  Action("acPreviewToggle")->setChecked(!fTreeView->PreviewVisible());
  cmbPreviewSize->setEnabled(fTreeView->PreviewVisible());
  // Shows the size the tree really uses, whatever was typed in the box before.
  cmbPreviewSize->setEditText(QString::number(fTreeView->PreviewSize()));
  const bool grouping = fTreeView->FamilyGrouping();
  Action("acFamilyToggleGrouping")->setChecked(grouping);
  Action("acFamilyExpand")->setEnabled(grouping);
  Action("acFamilyCollapse")->setEnabled(grouping);
  Action("acFamilyToggleSort")->setEnabled(grouping);
  const bool categorised = fTreeView->Categorization();
  Action("acCatToggleSort")->setEnabled(categorised);
  Action("acCatExpand")->setEnabled(categorised);
  Action("acCatCollapse")->setEnabled(categorised);
  Action("acCatNone")->setChecked(categorised);
  // The number is compared only when categorization is on; otherwise no category is ticked,
  // whatever number the tree still holds.
  for (const TCategoryAction& category : kCategoryActions)
    Action(category.Name)->setChecked(categorised && fTreeView->Category() == category.Tag);
  Action("acHideUnavailable")->setChecked(fTreeView->HideUnavailable());
}

// -1 means no category. The cast makes it 255 for the tree, while the settings keep -1;
// ApplySettings reads that -1 and makes the same cast.
void TFontViewFrame::SetCategory(int aCategory) {
  fTreeView->SetCategory(static_cast<std::uint8_t>(aCategory));
  ToolbarUpdate();
  if (fContext.Settings != nullptr)
    fContext.Settings->WriteInteger(kSection, "category", aCategory);
}

// Uses the same section and column flags as LoadColumns in ApplySettings. Change them together, or
// the saved layout will not be the one that is read.
void TFontViewFrame::SaveColumns() {
  if (fContext.Settings != nullptr)
    TLayoutManager::SaveColumns(*fContext.Settings, fTreeView, kSection, kAllColumnFlags);
}

// Brings list and toolbar in line with the stored settings. fApplying turns away nested calls,
// because writes made in here can come back as a settings change, and it also keeps the list's
// events from saving values that were just read.
void TFontViewFrame::ApplySettings() {
  if (fContext.Settings == nullptr || fApplying)
    return;
  TGlyphwardenSettings& settings = *fContext.Settings;
  fApplying = true;
  // Painting is held back until all values are in, so the list is drawn once instead of after each
  // setter. The matching call further down must be reached on every path.
  fTreeView->setUpdatesEnabled(false);
  TLayoutManager::LoadColumns(settings, fTreeView, kSection, kAllColumnFlags);
  // A request that works once: the columns are set up anew and the flag is cleared at once, so the
  // next start keeps the user's layout.
  if (settings.ReadBool(kSection, "ReInitializeColumns", false)) {
    fTreeView->ReInitializeColumns();
    settings.WriteBool(kSection, "ReInitializeColumns", false);
  }
  // Without stored values the list is sorted by column 1, ascending. Reading the direction,
  // anything but 0 counts as descending.
  fTreeView->SetSortColumn(settings.ReadInteger(kSection, "columns.sortindex", 1),
                           settings.ReadInteger(kSection, "columns.sortdirection", 0) == 0 ? Qt::AscendingOrder
                                                                                           : Qt::DescendingOrder);
  fTreeView->SetCategory(static_cast<std::uint8_t>(settings.ReadInteger(kSection, "category", -1)));
  fTreeView->SetFamilyGrouping(settings.ReadBool(kSection, "grouping", false));
  fTreeView->SetPreviewQuality(settings.ReadQualityValue("appearance", "previewquality", 0));
  fTreeView->SetRowStriping(settings.ReadBool(kSection, "display.rowstriping", false));
  fTreeView->SetForceShowTypeIcon(settings.ReadBool(kSection, "display.forcetypeicon", false));
  // The tree's present value serves as the default here and in the next lines, so a missing entry
  // changes nothing.
  fTreeView->SetFullSubCountCat(
      settings.ReadBool(kSection, "display.fullsubcountcategory", fTreeView->FullSubCountCat()));
  fTreeView->SetFullSubCountFamily(
      settings.ReadBool(kSection, "display.fullsubcountfamily", fTreeView->FullSubCountFamily()));
  fTreeView->SetMissingInRed(settings.ReadBool(kSection, "display.missinginred", fTreeView->MissingInRed()));

  fPreviews.LoadFromSettings(settings, TPreviewList::kSection);
  // The panel's own writes come back as a settings change: a box that
  // already shows the stored list is left alone, so typing goes on.
  QStringList titles;
  for (int i = 0; i < fPreviews.Count(); ++i)
    titles.append(QString::fromStdString(fPreviews.GetPreviewObject(i).Title()));
  QStringList shown;
  for (int i = 0; i < cmbPreviewText->count(); ++i)
    shown.append(cmbPreviewText->itemText(i));
  if (titles != shown) {
    cmbPreviewText->clear();
    cmbPreviewText->addItems(titles);
  }
  // Typed text leaves the box's index where it was: the text is what counts.
  const QString current = QString::fromStdString(fPreviews.CurrentText());
  // An index of 0 or more means a stored text is chosen and the box follows the index. A negative
  // one means the user's own text, which is written only if it differs, so that the cursor is not
  // moved during typing.
  if (fPreviews.ItemIndex() >= 0 && cmbPreviewText->currentIndex() != fPreviews.ItemIndex())
    cmbPreviewText->setCurrentIndex(fPreviews.ItemIndex());
  else if (fPreviews.ItemIndex() < 0 && cmbPreviewText->currentText() != current)
    cmbPreviewText->setEditText(current);
  fTreeView->SetPreviewCustomText(fPreviews.CurrentText());

  fTreeView->SetPreviewSize(settings.ReadInteger(kSection, "preview.size", fTreeView->PreviewSize()));
  fTreeView->SetSizeFactor(settings.ReadFloat(kSection, "preview.factor", 1.0));
  fTreeView->SetPreviewVisible(settings.ReadBool(kSection, "preview.visible", true));
  fTreeView->setUpdatesEnabled(true);
  fApplying = false;
  ToolbarUpdate();
}

// aIndex is 0 or more for a picked entry, and aTyped is then ignored. -1 means typed text, which
// becomes the list's current text.
void TFontViewFrame::PreviewTextChanged(int aIndex, const QString& aTyped) {
  if (fApplying)
    return;
  fPreviews.SetItemIndex(aIndex);
  if (aIndex < 0)
    fPreviews.SetCurrentText(aTyped.toStdString());
  fTreeView->SetPreviewCustomText(fPreviews.CurrentText());
  if (fContext.Settings != nullptr) {
    // Saving can trigger a settings change that leads back to ApplySettings. With the flag set
    // that call returns at once and does not touch the box the user is typing in.
    fApplying = true;
    fPreviews.SaveToSettings(*fContext.Settings, TPreviewList::kSection);
    fApplying = false;
  }
}

// Takes over the number in the box. Text that is no number keeps the present size. The box is then
// filled from the tree, so it shows the size in force, and that value is the one saved.
void TFontViewFrame::ApplyPreviewSize() {
  bool ok = false;
  const int size = cmbPreviewSize->currentText().trimmed().toInt(&ok);
  fTreeView->SetPreviewSize(ok ? size : fTreeView->PreviewSize());
  cmbPreviewSize->setEditText(QString::number(fTreeView->PreviewSize()));
  if (fContext.Settings != nullptr)
    fContext.Settings->WriteInteger(kSection, "preview.size", fTreeView->PreviewSize());
}

// ---- the list's events and the service's notifications ---------------------

void TFontViewFrame::SelectionReport() {
  int selected = 0, valid = 0;
  fTreeView->GetSelectedFontCount(selected, valid);
  // The commands' state is asked for often: the count is kept.
  fSelected = selected;
  fValidSelected = valid;
  if (fContext.SelectedFont == nullptr)
    return;
  // The counts go out before the font, so whoever is told of the new font can already see how many
  // are selected.
  fContext.SelectedFont->SetSelectedCount(selected, valid);
  QModelIndex reference = fTreeView->currentIndex();
  QItemSelectionModel* selection = fTreeView->selectionModel();
  // The current row need not be selected, for example after it was deselected with Ctrl held. The
  // first selected row then stands in; with no selection the index stays invalid.
  if (!reference.isValid() || selection == nullptr || !selection->isSelected(reference)) {
    reference = {};
    if (selection != nullptr) {
      const QModelIndexList rows = selection->selectedRows();
      if (!rows.isEmpty())
        reference = rows.front();
    }
  }
  const TNodeInfo* node = fTreeView->NodeData(reference);
  // -2 is sent when there is no font to show: nothing selected, a category row, or a font that is
  // not available. It differs from -1, which a row's own id can hold.
  std::int32_t fontId = -2;
  if (node != nullptr && node->Kind != nkCategory && node->Info != nullptr && node->Info->Available)
    fontId = node->Info->FontId;
  // An id of -1 cannot identify the font, so a font object built from the row is handed over
  // instead. The test also proves that node is not null, because without a node the id would still
  // be -2.
  if (fontId == -1 && node->Kind == nkFont)
    fContext.SelectedFont->SetFont(std::make_unique<TBasicFontInfo>(*node));
  else
    fContext.SelectedFont->SetFontId(fontId);
}

// Applies changes to the rows in place, without asking for the view again. Fonts that are not in
// this view are skipped.
void TFontViewFrame::UserDataChanged(const TChangeNotificationList& aChanges) {
  TFontInfoSet* rows = fTreeView->InfoSet();
  if (rows == nullptr)
    return;
  bool availability = false, activity = false;
  for (std::size_t i = 0; i < aChanges.Count(); ++i) {
    const TChangeNotification& change = aChanges.Items(i);
    TFontInfoRow* row = rows->FindByFontId(change.FontId());
    if (row == nullptr)
      continue;
    row->Update(change);
    availability |= change.Field() == nfAvailable;
    activity |= change.Field() == nfInstalled || change.Field() == nfLoaded || change.Field() == nfInstalledLoaded;
  }
  // Reported once after the loop, with the two kinds of change summed up, so a long change list
  // does not make the tree rework itself for each font.
  fTreeView->InfoSetChanged(availability, activity);
  // A font that appears or disappears can change the number of usable fonts in the selection
  // although the selection itself stayed the same.
  if (availability)
    CountSelection();
  fTreeView->viewport()->update();
}

// Concerns stored views and compiled searches, which share cvsNamed. The refresh is forced, so the
// user's place in the list is kept.
void TFontViewFrame::LibraryChanged() {
  if (ffViewStyle == cvsNamed)
    Refresh();
}

// Only the view of active fonts depends on which fonts are active; other views get such changes
// row by row through UserDataChanged.
void TFontViewFrame::ActiveChanged() {
  if (ffViewStyle == cvsActive)
    Refresh();
}

// ---- commands on the selected fonts ----------------------------------------

void TFontViewFrame::CreateCommands(QMenu* aRateMenu) {
  fRateMenu = aRateMenu;
  // The group makes the ratings exclude each other, so at most one is ticked after a click.
  auto* rateGroup = new QActionGroup(this);
  for (const TRatingAction& r : kRatingActions) {
    QAction* action = NewAction(r.Name, r.Caption, nullptr);
    action->setCheckable(true);
    action->setEnabled(false);
    action->setData(r.Rating);
    rateGroup->addAction(action);
    aRateMenu->addAction(action);
    const int rating = r.Rating;
    connect(action, &QAction::triggered, this, [this, rating] { SetRating(rating); });
    if (r.Rating == 0)
      aRateMenu->addSeparator();
  }
}

TCardinalList TFontViewFrame::SelectedFontIds() const {
  TCardinalList ids;
  fTreeView->GetSelectedFontIds(&ids, -1, true);
  return ids;
}

bool TFontViewFrame::AvailableFontSelected() const { return fValidSelected > 0; }

// Also called without a selection event, whenever rows may have changed under the selection. Both
// counts are zeroed first, so they read as nothing selected once the tree is gone.
void TFontViewFrame::CountSelection() {
  fSelected = 0;
  fValidSelected = 0;
  if (fTreeView != nullptr)
    fTreeView->GetSelectedFontCount(fSelected, fValidSelected);
}

// Can be called while the panel is being destroyed, so it does nothing once fTreeView is null. It
// works with the kept counts and does not walk the selection.
void TFontViewFrame::ActionUpdate() {
  if (fTreeView == nullptr)
    return;
  const bool available = AvailableFontSelected();
  for (const TRatingAction& r : kRatingActions)
    Action(r.Name)->setEnabled(available && fContext.TagManager != nullptr);
  // Goes by all selected fonts, not only the usable ones, because the export also writes fonts
  // that have no catalogue id.
  Action("acExportToFileSystem")->setEnabled(fSelected > 0);
}

// Brings the menu up to date just before it opens. Unlike ActionUpdate it walks the selected rows,
// which is acceptable once per opening.
void TFontViewFrame::PopupUpdate() {
  ActionUpdate();
  Action("acOpenInExplorer")->setEnabled(AvailableFontSelected() && fContext.SelectedFont != nullptr &&
                                         fContext.Host != nullptr);
  // The rating all selected font and family rows share is ticked.
  std::set<std::int32_t> ratings;
  bool rows = false;
  if (QItemSelectionModel* selection = fTreeView->selectionModel())
    for (const QModelIndex& index : selection->selectedRows()) {
      const TNodeInfo* node = fTreeView->NodeData(index);
      if (node == nullptr || node->Kind == nkCategory || node->Info == nullptr)
        continue;
      rows = true;
      ratings.insert(node->Info->Rating);
    }
  // A set keeps equal ratings once: rows rated 60, 60 and 60 leave one value and tick "Average",
  // while 40 and 80 leave two and tick nothing. With no rows the set is empty, and the size test
  // keeps begin() from being read.
  for (const TRatingAction& r : kRatingActions)
    Action(r.Name)->setChecked(ratings.size() == 1 && *ratings.begin() == r.Rating);
  fRateMenu->setEnabled(rows);
  fTagsMenu->setEnabled(rows && fContext.TagManager != nullptr);
}

void TFontViewFrame::PerformSelectedFontsOperation(TFontOperation aFontOperation) {
  PerformSelectedFontsOperationEx(aFontOperation, SelectedFontIds());
}

// Common path for operations on fonts: ask the host for permission, warn about Type 1 fonts,
// release cached files before a removal, then send everything to the font operator as one batch.
// Each refusal leaves before anything has been changed.
void TFontViewFrame::PerformSelectedFontsOperationEx(TFontOperation aFontOperation, const TCardinalList& aFontIds) {
  if (aFontIds.empty() || fContext.FontOperator == nullptr)
    return;
  // Done before the checks, so the host and the warning below see the operation that will really
  // run.
  if (aFontOperation == foInstall)
    aFontOperation = foInstallSmart;
  if (fContext.Host != nullptr &&
      !fContext.Host->VerifyFontOperation(static_cast<std::int32_t>(aFontIds.size()), aFontOperation))
    return;
  if (aFontOperation == foInstallSmart || aFontOperation == foLoad || aFontOperation == foLoadTemp) {
    TBasicFontList fonts;
    fTreeView->GetSelectedFontList(&fonts);
    const auto type1 = std::count_if(fonts.begin(), fonts.end(), [](const std::unique_ptr<TBasicFontInfo>& aFont) {
      return aFont->FontType() == ftPostScript;
    });
    // Loading and installing alone get this warning, and without a host nobody can be asked, so
    // the operation goes on.
    if (type1 > 0 && fContext.Host != nullptr) {
      const char* verb = aFontOperation == foInstallSmart ? "install"
                         : aFontOperation == foLoad       ? "load"
                                                          : "temporary load";
      if (!fContext.Host->ConfirmAction(
              "activatelegacy", Format("Confirm %s %d fonts", {verb, static_cast<std::int64_t>(aFontIds.size())}),
              Format("You are about to %s %d Type 1 fonts. This font format is considered legacy, so if possible we "
                     "recommend to use an alternative OpenType font. Do you still want to continue?",
                     {verb, static_cast<std::int64_t>(type1)})))
        return;
    }
  }
  switch (aFontOperation) {
    case foUninstall:
    case foDeleteFromFS:
    case foDeleteFromAll:
    case foDeleteSelRes:
    case foDeleteSelResRec:
      // No private copy of the files may stay loaded while they go.
      if (fContext.FontCache != nullptr) {
        TBasicFontList fonts;
        fTreeView->GetSelectedFontList(&fonts);
        TCardinalList collections;
        // A negative id means the font has no collection. It must be left out, as the cast to
        // unsigned would turn it into a huge number.
        for (const auto& font : fonts)
          if (font->CollectionId() >= 0)
            collections.Add(static_cast<std::uint32_t>(font->CollectionId()));
        fContext.FontCache->Flush(collections);
      }
      break;
    default: break;
  }
  TGlyphwardenFontOperator& fontOperator = *fContext.FontOperator;
  // The batch opens with BeginUpdate and is sent by EndUpdate. If a step in between throws,
  // EndUpdateAbort closes the batch; an error from that is swallowed, since the first one is
  // already logged and this runs from a GUI command.
  try {
    fontOperator.BeginUpdate(aFontOperation);
    fontOperator.AddFontIds(aFontIds);
    // These two operations also need the group they were started from, which is the one shown in
    // this panel.
    if (aFontOperation == foDeleteSelRes || aFontOperation == foDeleteSelResRec)
      fontOperator.AddFontGroupId(fGroupData.GroupId);
    fontOperator.EndUpdate();
  } catch (const std::exception& e) {
    TObjectEx::LogText("Font operation %d failed: %s", {static_cast<std::int64_t>(aFontOperation), e.what()});
    try {
      fontOperator.EndUpdateAbort();
    } catch (const std::exception&) {
    }
  }
}

// Moves or copies fonts between groups. The target decides the way: a group with KeepInSync set
// goes through the font operator, any other through the group manager. Operations other than move
// and copy are ignored.
void TFontViewFrame::SelectedFontsOp(TFontOperation aFontOperation, TCardinalList& aFontIds,
                                     const TGroupViewData& aSrcGroup, const TGroupViewData& aDstGroup) {
  if (aFontIds.empty())
    return;
  TGlyphwardenFontOperator* fontOperator = fContext.FontOperator;
  TGlyphwardenGroupManager* groups = fContext.GroupManager;
  const auto sendOperation = [&](TFontOperation aOperation) {
    if (fontOperator == nullptr)
      return;
    try {
      fontOperator->BeginUpdate(aOperation);
      fontOperator->AddFontIds(aFontIds);
      fontOperator->AddGroupId(aSrcGroup.GroupId);
      fontOperator->AddGroupId(aDstGroup.GroupId);
    } catch (const std::exception& e) {
      TObjectEx::LogText("Adding to font operation %d failed: %s", {static_cast<std::int64_t>(aOperation), e.what()});
    }
    try {
      fontOperator->EndUpdate();
    } catch (const std::exception& e) {
      TObjectEx::LogText("Font operation %d failed: %s", {static_cast<std::int64_t>(aOperation), e.what()});
    }
  };
  switch (aFontOperation) {
    case foMoveFonts:
      if (!aDstGroup.KeepInSync) {
        if (groups != nullptr)
          groups->MoveToGroup(OnGroupsReady, aSrcGroup.GroupId, aDstGroup.GroupId, aFontIds, aDstGroup.Recursive);
      } else {
        // The operation sent depends on the target's Recursive flag, while the removal from the
        // source group that follows uses the source's own flag.
        sendOperation(aDstGroup.Recursive ? foMoveFontsRec : foMoveFonts);
        if (groups != nullptr)
          groups->DelFromGroup({}, aSrcGroup.GroupId, aSrcGroup.Recursive, aFontIds);
      }
      Refresh();
      break;
    case foCopyFonts:
      if (aDstGroup.KeepInSync)
        sendOperation(foCopyFonts);
      else if (groups != nullptr)
        groups->AddToGroup(OnGroupsReady, aDstGroup.GroupId, aFontIds);
      // A copy changes only the target group, so the list is refreshed only if that group is on
      // display. A move refreshes in any case.
      if (ffViewStyle == cvsGroup && aDstGroup.GroupId == fGroupData.GroupId)
        Refresh();
      break;
    default: break;
  }
}

// The host asks the user what deleting should mean here and sets the operation; a cancelled
// question ends the command.
void TFontViewFrame::ProcessDelete() {
  if (fContext.Host == nullptr)
    return;
  TFontOperation operation = foDeleteFromAll;
  if (!fContext.Host->ChooseDeleteOperation(fGroupData, operation))
    return;
  // A range test on the enum: every operation declared between these two goes to the font
  // operator. Inserting or reordering values there changes what this branch accepts. Removing from
  // a group is left to the group manager instead.
  if (operation >= foIgnoreFromGW && operation <= foDeleteSelResRec) {
    PerformSelectedFontsOperation(operation);
  } else if (operation == foRemoveFromGroup || operation == foRemoveFromGroupRec) {
    TCardinalList ids = SelectedFontIds();
    if (fContext.GroupManager != nullptr && !ids.empty())
      fContext.GroupManager->DelFromGroup({}, fGroupData.GroupId, operation == foRemoveFromGroupRec, ids);
  }
}

void TFontViewFrame::ProcessIgnore() { PerformSelectedFontsOperation(foIgnoreFromGW); }

void TFontViewFrame::ToggleFontPreview() { Action("acPreviewToggle")->trigger(); }

void TFontViewFrame::ResetFontSize() { fTreeView->ResetFontSize(); }

void TFontViewFrame::SelectDuplicates() { fTreeView->SelectDuplicates(); }

void TFontViewFrame::SetRating(std::int32_t aRating) {
  TCardinalList ids = SelectedFontIds();
  if (ids.empty() || fContext.TagManager == nullptr)
    return;
  fContext.TagManager->RateFonts(ids, aRating);
}

// Called by the list when the user rates a font in a row. aAbort is the answer to the list: true
// when the question was declined, and it is set on both paths.
void TFontViewFrame::FontRateChange(std::int32_t aFontId, int aRating, bool& aAbort) {
  const std::string question = aRating == 0 ? SnippetText(kConfirmRemoveRatingMessage)
                                            : SnippetFormat(kConfirmSetRatingMessage, {aRating / 20});
  if (fContext.Host != nullptr &&
      !fContext.Host->ConfirmAction("changerating", SnippetText(kConfirmChangeRatingCaption), question)) {
    aAbort = true;
    return;
  }
  aAbort = false;
  // A font with a negative id has no entry to rate, so nothing is sent for it.
  if (fContext.TagManager != nullptr && aFontId >= 0) {
    TCardinalList ids;
    ids.Add(static_cast<std::uint32_t>(aFontId));
    fContext.TagManager->RateFonts(ids, aRating);
  }
}

// Called when a font is switched on or off in its row. Installing and uninstalling have separate
// question keys, so the host can treat them apart; with no host the change goes ahead unasked.
void TFontViewFrame::FontStateToggle(std::int32_t aFontId, bool aToggle) {
  if (aFontId < 0)
    return;
  const bool confirmed =
      fContext.Host == nullptr ||
      (aToggle ? fContext.Host->ConfirmAction("installball", SnippetText(kConfirmInstallFontCaption),
                                              SnippetText(kConfirmInstallFontMessage))
               : fContext.Host->ConfirmAction("uninstallbal", SnippetText(kConfirmUninstallFontCaption),
                                              SnippetText(kConfirmUninstallFontMessage)));
  if (!confirmed)
    return;
  TCardinalList ids;
  ids.Add(static_cast<std::uint32_t>(aFontId));
  PerformSelectedFontsOperationEx(aToggle ? foInstall : foUninstall, ids);
}

// 99 fonts pass without a question, 100 bring it up. With no host the answer is yes.
bool TFontViewFrame::ConfirmTagAction(int aCount) {
  if (aCount < kTagManyFonts || fContext.Host == nullptr)
    return true;
  return fContext.Host->ConfirmAction(
      "tagmanyfonts", Format("Confirm tagging %d fonts", {static_cast<std::int64_t>(aCount)}),
      Format("You are about to change tags on more than %d fonts. Continue?", {static_cast<std::int64_t>(kTagManyFonts)}));
}

void TFontViewFrame::IncludeTag(std::uint32_t aTagId) {
  const TCardinalList ids = SelectedFontIds();
  // The question comes last, so the user is not asked about an action that could not run anyway.
  if (ids.empty() || fContext.TagManager == nullptr || !ConfirmTagAction(static_cast<int>(ids.size())))
    return;
  TCardinalList tags;
  tags.Add(aTagId);
  fContext.TagManager->TagFontsAdd(ids, tags);
}

void TFontViewFrame::ExcludeTag(std::uint32_t aTagId) {
  const TCardinalList ids = SelectedFontIds();
  if (ids.empty() || fContext.TagManager == nullptr || !ConfirmTagAction(static_cast<int>(ids.size())))
    return;
  TCardinalList tags;
  tags.Add(aTagId);
  fContext.TagManager->TagFontsDel(ids, tags);
}

// Gives one number for each entry of aTagList, in the same order: 0 if no selected row carries the
// tag, 1 if some do, 2 if all do. Category rows are left out of the count.
std::vector<int> TFontViewFrame::GetTagStatus(const TTagList& aTagList) {
  TTagTextConverter converter;
  if (fContext.TagManager != nullptr)
    converter = [tags = fContext.TagManager](std::string& aTags, TCardinalList& aIds) {
      return tags->IdsToStrings(aTags, aIds);
    };
  // Holds pointers into the rows' own data, good only as long as the list does not replace its
  // rows. They are used up before the method returns.
  std::vector<const TCardinalList*> rows;
  if (QItemSelectionModel* selection = fTreeView->selectionModel())
    for (const QModelIndex& index : selection->selectedRows()) {
      const TNodeInfo* node = fTreeView->NodeData(index);
      if (node == nullptr || node->Kind == nkCategory || node->Info == nullptr)
        continue;
      // Keep this call ahead of TagIds: it is the one that gets the converter for turning tag ids
      // into names.
      node->Info->TagText(converter);
      rows.push_back(&node->Info->TagIds());
    }
  const std::vector<std::int32_t> carried = aTagList.CountCarriers(rows);
  const auto count = static_cast<std::int32_t>(rows.size());
  std::vector<int> states(carried.size(), 0);
  // With three rows, counts of 0, 2 and 3 give 0, 1 and 2. Zero is tested first, so with no rows
  // selected a count of 0 gives 0 and not 2.
  for (std::size_t i = 0; i < states.size(); ++i)
    states[i] = carried[i] == 0 ? 0 : carried[i] >= count ? 2 : 1;
  return states;
}

// Returns the first comment found among the selected font rows. Family rows do not count, and the
// result is empty when no selected font has one.
std::string TFontViewFrame::GetNoteStatus() const {
  if (QItemSelectionModel* selection = fTreeView->selectionModel())
    for (const QModelIndex& index : selection->selectedRows()) {
      const TNodeInfo* node = fTreeView->NodeData(index);
      if (node != nullptr && node->Kind == nkFont && node->Info != nullptr && !node->Info->Comment.empty())
        return node->Info->Comment;
    }
  return {};
}

// Clears the tag mark on the selected font rows and repaints them; the rows themselves and the
// selection stay as they are.
void TFontViewFrame::InvalidateTags() {
  if (QItemSelectionModel* selection = fTreeView->selectionModel())
    for (const QModelIndex& index : selection->selectedRows()) {
      const TNodeInfo* node = fTreeView->NodeData(index);
      if (node != nullptr && node->Kind == nkFont && node->Info != nullptr)
        node->Info->HasTags = false;
    }
  fTreeView->viewport()->update();
}

void TFontViewFrame::ShowHTMLExport() {
  if (fContext.Host == nullptr)
    return;
  QItemSelectionModel* selection = fTreeView->selectionModel();
  const int selected = selection != nullptr ? static_cast<int>(selection->selectedRows().size()) : 0;
  // Catalogue fonts only, by family name.
  fContext.Host->ShowHTMLExport(selected, [this](bool aAll, TBasicFontList& aFonts) {
    fTreeView->GetSortedFontList(&aFonts, aAll, false, true, ctFontFamilyName);
  });
}

// Builds the tags submenu each time it opens, so tags and ticks are current. A tag carried by only
// part of the selection is shown without a tick.
void TFontViewFrame::FillTagsMenu() {
  fTagsMenu->clear();
  if (fContext.TagManager == nullptr)
    return;
  // Made on first use and kept, because the tag manager fills the same object again on each
  // opening.
  if (!fList)
    fList = std::make_unique<TTagList>();
  fContext.TagManager->GetTagListFull(*fList);
  // The states run parallel to the entries of fList, so the loop below can use one index for both.
  const std::vector<int> states = GetTagStatus(*fList);
  for (std::size_t i = 0; i < fList->Count(); ++i) {
    const TTagListEntry& entry = fList->Items(i);
    QAction* item = fTagsMenu->addAction(QString::fromStdString(entry.Name));
    item->setCheckable(true);
    item->setChecked(states[i] == 2);
    const std::uint32_t id = entry.TagId;
    // The state at the time of filling decides what a click does: a ticked tag is removed from the
    // selection, any other is added. A tag that 2 of 5 fonts carry is thus added to all 5.
    const bool checked = states[i] == 2;
    connect(item, &QAction::triggered, this, [this, id, checked] {
      if (checked)
        ExcludeTag(id);
      else
        IncludeTag(id);
    });
  }
}

void TFontViewFrame::ShowPrint() {
  if (fContext.Print)
    fContext.Print(*this, false);
}

void TFontViewFrame::ShowPrintPreview() {
  if (fContext.Print)
    fContext.Print(*this, true);
}

// Exports in two passes. Catalogue fonts go through an exporter thread with a progress dialog;
// fonts without a catalogue id are then written one by one from the data the font object delivers.
// Cancelling the folder choice ends the command before anything is written or remembered.
void TFontViewFrame::ExportToFileSystem() {
  if (fTreeView == nullptr)
    return;
  std::string folder;
  if (fContext.Settings != nullptr)
    folder = fContext.Settings->ReadString(kExportSection, "folder", "");
  if (!filesystem::SelectFolder(folder, {}, this))
    return;
  if (fContext.Settings != nullptr)
    fContext.Settings->WriteString(kExportSection, "folder", folder);
  // The file names are appended straight to this text, so it must end in a slash: "/home/out"
  // becomes "/home/out/", and "/home/out/" stays.
  if (folder.empty() || folder.back() != '/')
    folder += '/';

  TBasicFontList known;
  fTreeView->GetSortedFontList(&known, false, false, true, ctFontFamilyName);
  if (!known.empty() && fContext.FontGrabber != nullptr) {
    TResourceExporter exporter(known, folder, *fContext.FontGrabber);
    std::unique_ptr<gui::TApplicationProgress> ownProgress;
    // The shared progress object is used if the context has one. Otherwise a temporary one is
    // made, which lives until the block ends and so outlasts the dialog that uses it.
    gui::TApplicationProgress* progress = fContext.ApplicationProgress;
    if (progress == nullptr) {
      ownProgress = std::make_unique<gui::TApplicationProgress>();
      progress = ownProgress.get();
    }
    {
      // The dialog has a scope of its own, so it is gone before the wait below and before the
      // exporter it points to.
      dialogs::TProgressDialog dialog(window(), &exporter, progress);
      dialog.setWindowTitle("Export font files");
      dialog.exec();
    }
    // The dialog closes on the worker's last report; the worker ends after it.
    if (exporter.Terminated() || exporter.FinishedState() != threading::tfBusy)
      exporter.WaitFor(kExportEndWaitMs);
  }

  // Fonts the catalogue does not know are written from the system's copy.
  TBasicFontList all;
  // This list also takes in the fonts the first pass asked for, so those with an id of 1 or more
  // are skipped in the loop.
  fTreeView->GetSortedFontList(&all, false, true, true, ctFontFamilyName);
  for (const auto& font : all) {
    if (font->fFontId >= 1)
      continue;
    TMemoryStream data;
    if (!font->SaveFontToStream(data))
      continue;
    // Caught for each font, so one file that cannot be written does not stop the rest. The view
    // passed on points into data, which lives until the end of this turn of the loop.
    try {
      WriteNumberedFiles(folder, CleanFileName(Utf16ToUtf8(font->fFullFontName)), FontTypeFileExtension(font->fFontType),
                         std::string_view(reinterpret_cast<const char*>(data.Memory()),
                                          static_cast<std::size_t>(data.GetSize())));
    } catch (const std::exception& e) {
      TLogCollector::LogError("Font %s was not exported: %s", {Utf16ToUtf8(font->fFullFontName), std::string(e.what())});
    }
  }
}

// Without a selected font object null is passed on, and OpenContainingFolderOf turns that into a
// message.
void TFontViewFrame::OpenContainingFolder() {
  OpenContainingFolderOf(fContext.SelectedFont != nullptr ? fContext.SelectedFont->SelectedSummary() : nullptr);
}

void TFontViewFrame::OpenContainingFolderOf(const TFontSummary* aSummary) {
  if (fContext.Host == nullptr)
    return;
  const TFontSummary* summary = aSummary;
  if (summary == nullptr) {
    ShowMessageBox("Cannot locate folder information right now. Please try again.", TMessageIcon::Warning);
    return;
  }
  TFontSummaryResources resources = summary->Resources();
  // Done before counting, so a font listed twice under the same location does not bring up the
  // choice of files.
  resources.RemoveDuplicates();
  if (resources.empty()) {
    ShowMessageBox("The font has no known file locations. If you wish to inspect the font file, right click the font "
                   "to export it.",
                   TMessageIcon::Information);
    return;
  }
  std::string path;
  // A single location is opened directly, without the part after its bar, if it has one. With
  // several the user picks one, and a declined choice ends the command quietly.
  if (resources.size() == 1) {
    path = FontFilePath(resources.front().Path);
  } else {
    std::vector<std::string> paths;
    for (const TFontSummaryResource& resource : resources)
      paths.push_back(resource.Path);
    if (!fContext.Host->ChooseFontFile(paths, path))
      return;
  }
  if (!path.empty())
    fContext.Host->ShowInFileManager(path);
}

// Returns one bit for each edit command the shell may offer now. In a plain view with a usable
// font selected, these are select all, invert, copy, delete and ignore. Once the list is gone the
// answer is 0.
std::uint8_t TFontViewFrame::SupportedEditActions() const {
  if (fTreeView == nullptr)
    return 0;
  std::uint8_t actions = EditActionBit(feSelectAll) | EditActionBit(feInvertSel);
  // Cut and paste change a group, so they need a group view whose id is not 0 and which is not
  // networked. DoEditAction tests the same conditions for paste.
  const bool group = ffViewStyle == cvsGroup && fGroupData.GroupId != 0 && !fGroupData.Networked;
  if (AvailableFontSelected()) {
    actions |= EditActionBit(feCopy) | EditActionBit(feDelete) | EditActionBit(feIgnore);
    if (group)
      actions |= EditActionBit(feCut);
  }
  // Paste does not depend on the selection: an empty group can receive fonts too.
  if (group && fContext.Host != nullptr && fContext.Host->HasGroupFonts())
    actions |= EditActionBit(fePaste);
  return actions;
}

// Runs an edit command from the shell. Cut and paste test their conditions again here, since a
// call may come without SupportedEditActions having been asked just before.
void TFontViewFrame::DoEditAction(TFontListEditAction aAction) {
  if (fTreeView == nullptr)
    return;
  switch (aAction) {
    case feCut:
    case feCopy: {
      const TCardinalList ids = SelectedFontIds();
      if (fContext.Host == nullptr || (aAction == feCut && (SupportedEditActions() & EditActionBit(feCut)) == 0))
        return;
      // Cut passes the source group along, so that a later paste knows where the fonts are to be
      // taken from. Copy needs only the ids.
      if (aAction == feCut)
        fContext.Host->CutGroupFonts(ids, fGroupData);
      else
        fContext.Host->CopyGroupFonts(ids);
      break;
    }
    case fePaste: {
      if (fContext.Host == nullptr || ffViewStyle != cvsGroup || fGroupData.GroupId == 0 || fGroupData.Networked)
        return;
      TCardinalList ids;
      std::uint8_t origin = 0;
      TGroupViewData source;
      fContext.Host->PasteGetGroupFonts(ids, origin, source);
      if (ids.empty())
        return;
      // The host reports where the ids come from: 1 is a cut and moves the fonts, 2 is a copy. Any
      // other value changes no group.
      if (origin == 1)
        SelectedFontsOp(foMoveFonts, ids, source, fGroupData);
      else if (origin == 2)
        SelectedFontsOp(foCopyFonts, ids, source, fGroupData);
      Refresh();
      break;
    }
    case feDelete: ProcessDelete(); break;
    case feIgnore: ProcessIgnore(); break;
    case feSelectAll: fTreeView->selectAll(); break;
    case feInvertSel: {
      QItemSelectionModel* selection = fTreeView->selectionModel();
      QAbstractItemModel* model = fTreeView->model();
      if (selection == nullptr || model == nullptr)
        return;
      // Every row the list holds, expanded or not, turns.
      QItemSelection all;
      // A stack of parents still to visit, beginning with the invisible root. It replaces
      // recursion, and the order of the visits does not matter because the ranges are only
      // collected.
      std::vector<QModelIndex> parents{QModelIndex()};
      while (!parents.empty()) {
        const QModelIndex parent = parents.back();
        parents.pop_back();
        const int rows = model->rowCount(parent);
        if (rows == 0)
          continue;
        // One range covers all children of a parent, from the first cell to the last. A parent
        // with no rows was skipped above, as rows - 1 would be -1 and give an invalid corner.
        all.select(model->index(0, 0, parent), model->index(rows - 1, model->columnCount(parent) - 1, parent));
        for (int row = 0; row < rows; ++row)
          if (model->hasChildren(model->index(row, 0, parent)))
            parents.push_back(model->index(row, 0, parent));
      }
      // Toggled in a single call on the collected ranges, so the selection changes as a whole and
      // the list does not report it anew for each parent.
      selection->select(all, QItemSelectionModel::Toggle);
      break;
    }
  }
}

} // namespace qv::desktop
