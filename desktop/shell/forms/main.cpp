/*
 * Builds the program's main window and drives it from construction to close. The constructor makes
 * the dock panels from one table, then menus, toolbar, status bar and quick search, and binds the
 * shared module's actions to them; a posted event, timers and listener callbacks then keep
 * captions, labels and action states current. The first show records the factory layout and loads
 * the saved one, and closing saves it again. Panels and callbacks use raw pointers to borrowed
 * modules, so the destructor undoes registrations and deletes panels in a fixed order before those
 * modules are let go.
 */
#include "desktop/shell/forms/main.h"

#include "desktop/client/glyphwarden/fontcache.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/gui/applicationprogress.h"
#include "desktop/client/glyphwarden/cyclemanager.h"
#include "desktop/fontlist/fonttreeview.h"
#include "desktop/panels/fontviews.h"
#include "desktop/panels/zoom.h"
#include "desktop/panels/charactergrid.h"
#include "desktop/panels/characterlistview.h"
#include "desktop/panels/categorization.h"
#include "desktop/panels/fontinfo.h"
#include "desktop/panels/integrity.h"
#include "desktop/panels/note.h"
#include "desktop/panels/sample.h"
#include "desktop/panels/renametag.h"
#include "desktop/panels/tags.h"
#include "desktop/panels/vieweditor.h"
#include "desktop/panels/groups.h"
#include "desktop/panels/views.h"
#include "desktop/printing/forms/printpreview.h"
#include "desktop/printing/printcommands.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/glyphwarden/tagmanager.h"
#include "desktop/client/utils/shellservices.h"
#include "desktop/shell/datamodule/resources.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/dialogs/warning.h"
#include "desktop/shell/forms/addtag.h"
#include "desktop/shell/forms/fontlibrary.h"
#include "desktop/shell/forms/ignoredfonts.h"
#include "desktop/shell/forms/invalidresview.h"
#include "desktop/shell/forms/layoutmanager.h"
#include "desktop/shell/forms/tagmanager.h"
#include "desktop/shell/forms/welcome.h"
#include "desktop/shell/forms/operationstatus.h"
#include "desktop/shell/forms/savedocklayout.h"
#include "desktop/shell/forms/update.h"
#include "desktop/shell/frames/notificationbar.h"
#include "desktop/shell/glyphwarden/client.h"
#include "desktop/shell/glyphwarden/popuppanel.h"
#include "desktop/shell/glyphwarden/screenshotmacro.h"
#include "desktop/shell/glyphwarden/starter.h"
#include "desktop/shell/glyphwarden/version.h"
#include "desktop/shell/glyphwarden/actioncontrols.h"
#include "desktop/shell/gui/dockplacement.h"
#include "desktop/shell/gui/fontviewhost.h"
#include "desktop/shell/gui/groupshost.h"
#include "desktop/shell/gui/integrityhost.h"
#include "foundation/ncl/languagemanager.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/watchdog.h"
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDockWidget>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace qv::forms {

namespace {

// Posted to itself: bring the window to the front; refresh the edit commands.
constexpr int kBringToFront = QEvent::User + 0x3826;
// Both ids lie in Qt's range for custom events, which starts at QEvent::User (1000) and ends at
// 65535: 0x3828 is 14376, so this one is 15376. They must stay different from each other, because
// event() switches on the bare number.
constexpr int kRefreshControlActions = QEvent::User + 0x3828;
// Milliseconds between two refreshes of the action states, so four a second. It bounds how long a
// menu entry can lag behind a change that reaches the window by no signal.
constexpr int kActionUpdateMs = 250;

// The records hold a singular and a plural text, and the number handed over with the record picks
// between them. For the statistics that is the font count, not the active count: 12 fonts with 1
// active take the plural form.
const TNumberSnippetRec kLibraryStatistics{"LibraryStatistics", "%d font, %d active", "%d fonts, %d active"};
const TNumberSnippetRec kSelectedFont{"SelectedFont", "%d font selected", "%d fonts selected"};
const TNumberSnippetRec kInstallSelected{"InstallSelectedFont", "Install Selected Font", "Install Selected Fonts"};
const TNumberSnippetRec kLoadSelected{"LoadSelectedFont", "Load Selected Font", "Load Selected Fonts"};
const TNumberSnippetRec kUninstallSelected{"UninstallSelectedFont", "Uninstall Selected Font",
                                           "Uninstall Selected Fonts"};

// One row of the panel table. Name becomes the dock widget's object name, which QMainWindow uses
// to find the panel again in a saved layout, so changing one makes stored layouts lose that panel.
// The row's position counts too: CreatePanels assigns the dp members by index, and ActionUpdate
// pairs row i with fPanels[i].
struct TPanelDef {
  const char* Name;
  const char* Caption;
  const char* Toggle;  // its action; none for the font list
};
// The table order; the font list is fourth.
const std::array<TPanelDef, 11> kPanels = {{
    {"dpViews", "Views", "acViewViewsToggle"},
    {"dpTagsSearch", "Tag Search", "acViewTagSearchToggle"},
    {"dpGroups", "Groups", "acViewGroupsToggle"},
    {"dpFontViews", "%viewname%", nullptr},
    {"dpCharacters", "Characters", "acViewCharsToggle"},
    {"dpInformation", "Information", "acViewInformationToggle"},
    {"dpIntegrity", "Integrity", "acViewIntegrityToggle"},
    {"dpNote", "Note", "acViewFontNoteToggle"},
    {"dpFontTags", "Tags", "acViewFontTagsToggle"},
    {"dpSample", "Sample", "acViewSampleToggle"},
    {"dpZoom", "Zoom", "acViewZoomToggle"},
}};

// The quick search's categories: stored name, menu caption, view field,
// view caption.
struct TSearchCategory {
  // The name is what the settings store under "quicksearch" and what the menu items carry as data;
  // Field is the key written into the view source. The two can differ, as with "tag" and "tags",
  // so neither may stand in for the other.
  const char* Name;
  const char* Caption;
  const char* Field;
  const char* Title;
};
// The menu shows the entries in this order. "name" is also the fallback FirstShow uses when no
// category was stored, so that row has to stay.
const TSearchCategory kSearchCategories[] = {
    {"name", "Font Name", "fontname", "By Font Name"}, {"family", "Family", "family", "By Family Name"},
    {"foundry", "Foundry", "foundry", "By Foundry"},   {"tag", "Tags", "tags", "By Tag"},
    {"comment", "Note", "comment", "By Note"},
};

// Returns a pointer into the static table, valid for the whole run, or null for a name that is not
// in it, as a stored setting may hold. SetSearchCategory and Search both test for null.
const TSearchCategory* FindCategory(const std::string& aName) {
  for (const TSearchCategory& category : kSearchCategories)
    if (aName == category.Name)
      return &category;
  return nullptr;
}

std::string TrimmedText(const QString& aText) { return aText.trimmed().toStdString(); }

// Whole days from a stored floating date (days since 1899-12-30) to now.
double NowAsFloatDate() {
  // 25569 is the number of days from 1899-12-30 to 1970-01-01, where the millisecond clock starts.
  // One day after that start, 86400000 ms, gives 1.0 + 25569.0 = 25570.0. The fraction is the time
  // of day in UTC, and callers that want whole days floor the difference themselves.
  return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 25569.0;
}

} // namespace

// Asks the system for the keys held right now. QGuiApplication::keyboardModifiers() would report
// the state as of the last event handled, and at start there may have been none. The function can
// be replaced, and an empty one skips the question, as the constructor tests it before the call.
std::function<bool()> TMainFormGlyphwarden::CtrlHeldAtStart = [] {
  return (QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier) != 0;
};

// Collects the modules of the running client into one context. Without a client the module
// pointers keep their defaults while Shared, Resources and ProgramWindow are still set; the
// constructor then throws if Settings is null. ProgramWindow marks the one window that may
// disconnect the client, arm the watchdog and start the update check.
TMainFormContext ProgramMainFormContext() {
  TMainFormContext context;
  if (glyphwarden::TGlyphwardenClient* client = glyphwarden::GlyphwardenClient()) {
    context.Settings = client->Settings();
    context.Notifications = client->NotificationManager();
    context.Statistics = client->Statistics();
    context.SelectedFont = client->SelectedFontHandler();
    context.Summaries = client->SummaryGenerator();
    context.ViewGenerator = client->ViewGenerator();
    context.ChangeNotifier = client->ChangeNotifier();
    context.FontCache = client->FontCache();
    context.FontGrabber = client->FontGrabber();
    context.FontOperator = client->FontOperator();
    context.TagManager = client->TagManager();
    context.GroupManager = client->GroupManager();
    context.LibraryManager = client->LibraryManager();
    context.IgnoredFonts = client->IgnoredFonts();
    context.SafeMode = client->FontCache() != nullptr && client->FontCache()->SafeMode();
    context.CycleManager = client->CycleManager();
  }
  context.Shared = datamodule::SharedModule();
  context.Resources = glyphwarden::ResourceModule();
  context.ProgramWindow = true;
  return context;
}

// The order here matters. The shared module comes first because the later steps take their actions
// from it; panels come before menus, toolbar and bindings, which use the font list's own export
// action and the frames; the notification bar exists before its listener is set; and the layout
// manager exists before ActionUpdate is hooked up, since that reads the shortcut names from it.
TMainFormGlyphwarden::TMainFormGlyphwarden(const std::vector<std::string>& aArgs, TMainFormContext aContext)
    : fWindow(std::make_unique<windows::THookableWindow>(glyphwarden::kUniqueId)), fContext(aContext) {
  // Settings is the one module the window cannot do without: it is dereferenced without a test in
  // many places below. The other modules may be null and are tested where the window itself uses
  // them.
  if (fContext.Settings == nullptr)
    throw EMainFormException("The main window needs the settings module");
  setObjectName("MainFormGlyphwarden");
  module::SetOnProcessArgs([this](module::TCommandLineArgsSource aSource, const std::vector<std::string>& aArgs) {
    ProcessArgs(aSource, aArgs);
  });
  // With no shared module in the context the window makes and owns one. The pointer is written
  // back into fContext so that later readers find the same module. As a member, fOwnShared is
  // destroyed after the destructor's body, so the actions still exist while that body disconnects
  // them.
  if (fContext.Shared == nullptr) {
    fOwnShared = std::make_unique<datamodule::TSharedModule>(fContext.Settings);
    fContext.Shared = fOwnShared.get();
  }
  fShared = fContext.Shared;
  fShared->MainWindow = [this] { return static_cast<QWidget*>(this); };
  // The hosts are owned by the window and handed to the frames as bare pointers. They outlive the
  // frames because the destructor deletes the frames in its body, before the members go.
  fFontViewHost = std::make_unique<gui::TFontViewShellHost>(*fShared, fContext.Settings, this);
  fFontViewHost->FontGrabber = fContext.FontGrabber;

  resize(1004, 540 + 80);
  setMinimumSize(520, 322);
  setDockNestingEnabled(true);
  setDockOptions(QMainWindow::AnimatedDocks | QMainWindow::AllowNestedDocks | QMainWindow::AllowTabbedDocks);

  CreatePanels();
  CreateMenus();
  CreateToolbar();
  CreateStatusBar();
  CreateQuickSearch();
  BindActions();
  // Puts the panels in place before the first show, since CreatePanels makes the docks without
  // adding them to an area. FirstShow starts from this arrangement when it records the factory
  // layout.
  ApplyDesignLayout();

  // The bar sits below the toolbars, over the work area.
  fNotificationBar = new frames::TAppNotificationBar(tbMain, this);
  // Hidden until a notification becomes active. It has to exist before SetOnActiveChange below,
  // because ActiveNotificationChanged uses the bar without testing it.
  fNotificationBar->hide();
  if (fContext.Notifications != nullptr)
    fContext.Notifications->AppNotifications().SetOnActiveChange(
        desktop::TAppNotificationActiveChange::Of<&TMainFormGlyphwarden::ActiveNotificationChanged>(this));
  if (fContext.Statistics != nullptr)
    fContext.Statistics->AddEventListener(
        desktop::TGlyphwardenStatisticsChanged::Of<&TMainFormGlyphwarden::StatisticsChanged>(this));
  if (fContext.SelectedFont != nullptr) {
    fContext.SelectedFont->RegisterSelectionCountChange(
        desktop::TOnSelectedCountChange::Of<&TMainFormGlyphwarden::SelectionCountChanged>(this));
    fContext.SelectedFont->RegisterSelectedSummaryReadyEvent(
        desktop::TOnSelectedSummaryReady::Of<&TMainFormGlyphwarden::SelectedSummaryReady>(this));
  }

  // FormCreate
  if (CtrlHeldAtStart && CtrlHeldAtStart()) {
    // The question comes before a stored layout is loaded. The answer is kept in fFactoryDefaults
    // and acted on in FirstShow, which then applies the designed layout in place of the "default"
    // one.
    raise();
    dialogs::TWarningDialogResult answer;
    dialogs::ShowWarningDialog(
        this, glyphwarden::kAppName,
        "Holding down the CTRL key on starting Glyphwarden allows you to reset several settings like window and panel "
        "positions.\r\n\r\nDo you want to reset these settings?",
        mtWarning, -1, true, answer);
    fFactoryDefaults = answer.ModalResult == mrYes;
  }
  // The manager works on this window through the interface the window implements: GetDockLayout,
  // TrySetDockLayout, the toolbar's visibility and the font list values. Nothing is loaded yet;
  // that waits for FirstShow.
  fLayoutManager = std::make_unique<desktop::TLayoutManager>(*fContext.Settings, *this);
  {
    // The status window reports open issues through ShowIssuesLabel, which shows or hides the
    // label in the status bar. A click on that label, caught in eventFilter, brings the status
    // window up.
    TOperationStatusContext status;
    status.Settings = fContext.Settings;
    status.FontOperator = fContext.FontOperator;
    status.ShowIssuesLabel = [this](bool aVisible) { lblFontOperationIssues->setVisible(aVisible); };
    fOpStatusForm = new TOperationStatusForm(std::move(status), this);
  }
  QFont searchFont = beSearch->font();
  searchFont.setItalic(true);
  beSearch->setFont(searchFont);
  UpdateCaption();
  // Posted, not called, so that raising happens once the event loop runs and the window has had
  // the chance to be shown.
  QApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kBringToFront)));
  CreateNotifications();
  // A timer that closes the window by itself. It is started only when the first argument is "-AC";
  // the close takes the normal path through closeEvent, so the layout is saved as well.
  tmrAutoClose = new QTimer(this);
  tmrAutoClose->setSingleShot(true);
  tmrAutoClose->setInterval(kAutoCloseMs);
  connect(tmrAutoClose, &QTimer::timeout, this, [this] { close(); });
  if (!aArgs.empty() && aArgs.front() == "-AC")
    tmrAutoClose->start();
  // Set only now because ActionUpdate dereferences fLayoutManager and the toolbar without a test.
  // The destructor clears it again before it resets the layout manager.
  fShared->OnMainActionListUpdate = [this] { ActionUpdate(); };
  // The frames are tested one by one because the destructor nulls and deletes them while this
  // callback is still set; it is cleared only after they are gone.
  fShared->OnStyleChanged = [this] {
    if (fNotificationBar != nullptr)
      fNotificationBar->update();
    if (fPopupPanel != nullptr)
      fPopupPanel->StyleChanged();
    if (fIntegrityFrame != nullptr)
      fIntegrityFrame->StyleChanged();
    if (fSampleFrame != nullptr)
      fSampleFrame->StyleChanged();
    if (fZoomFrame != nullptr)
      fZoomFrame->StyleChanged();
    if (fCharacterGridFrame != nullptr)
      fCharacterGridFrame->StyleChanged();
    if (fInfoFrame != nullptr)
      fInfoFrame->StyleChanged();
  };
  connect(fShared->Action("acResetFontSizes"), &QAction::triggered, this, [this] {
    if (fZoomFrame != nullptr)
      fZoomFrame->ResetFontSize();
    if (fSampleFrame != nullptr)
      fSampleFrame->ResetFontSize();
    if (fCharacterGridFrame != nullptr)
      fCharacterGridFrame->ResetFontSize();
  });
  // The edit commands depend on which control has the focus, so a focus change refreshes them at
  // once and does not wait for the timer. The connection is on qApp, which outlives the window;
  // the destructor has to cut it before the widgets go.
  connect(qApp, &QApplication::focusChanged, this, [this] { fShared->RefreshControlActions(); });
  // Catches what changes without a signal this window listens to, such as a panel closed with the
  // button on its title bar, whose menu entry would otherwise stay checked.
  fActionUpdate = new QTimer(this);
  fActionUpdate->setInterval(kActionUpdateMs);
  connect(fActionUpdate, &QTimer::timeout, this, [this] { fShared->RefreshControlActions(); });
  fActionUpdate->start();
  {
    // The context is moved into the panel, so it is filled completely first. The progress object
    // belongs to the shared module and is borrowed by address.
    glyphwarden::TPopupPanelContext popup;
    popup.CycleManager = fContext.CycleManager;
    popup.TaskbarProgress = &fShared->TaskbarProgress1();
    fPopupPanel = new glyphwarden::TPopupPanel(this, std::move(popup));
  }
  ApplyIcons();
  fFontViews->Loaded();
  fGroupsPanel->Loaded();
  // After a tag was deleted the selected rows read their tags again.
  if (fContext.TagManager != nullptr)
    fContext.TagManager->SetInvalidateTagsEvent(TMethod<>::Of<&desktop::TFontViewFrame::InvalidateTags>(fFontViews));
  // Printed pages name a font's tags with the program's tag list.
  if (fContext.TagManager != nullptr && fContext.ProgramWindow)
    forms::SetPlaceholderTagConverter([tags = fContext.TagManager](std::string& aTags, TCardinalList& aIds) {
      return tags->IdsToStrings(aTags, aIds);
    });
  // The theme the user chose, right after the construction.
  fShared->SetTheme(fContext.Settings->ReadInteger("gui", "theme", datamodule::kThemeAuto));
  // Brings the action states in line once at the end of construction, with the panels, the layout
  // manager and the theme in place, so that the first menu opened does not depend on the timer's
  // first tick.
  fShared->RefreshControlActions();
  LanguageManager().Subscribe(TLangChangeListenerMethod::Of<&TMainFormGlyphwarden::LanguageChange>(this));
}

// Passes the new language to the two panels that react to it here. The destructor unsubscribes
// before it deletes them; the null tests cover a call while a panel is missing.
void TMainFormGlyphwarden::LanguageChange(const std::string& aLanguage) {
  if (fFontViews != nullptr)
    fFontViews->LanguageChange();
  if (fInfoFrame != nullptr)
    fInfoFrame->LanguageChange(aLanguage);
}

// Teardown runs from the outside in: first what can call into the window from elsewhere, then the
// frames, then the remaining signals and module listeners, then the shared callbacks, the layout
// manager, and last the client's connection. Moving a step up or down risks a callback into a
// deleted frame or a frame using a module that was already disconnected.
TMainFormGlyphwarden::~TMainFormGlyphwarden() {
  // The handler captures this window and may be run from another thread, so it is taken away
  // before anything else is torn down.
  module::SetOnProcessArgs(nullptr);
  LanguageManager().Unsubscribe(TLangChangeListenerMethod::Of<&TMainFormGlyphwarden::LanguageChange>(this));
  // The welcome window stores its box while the settings are bound.
  delete fWelcome.data();
  // The panels leave while the client's modules they use are still bound:
  // their pending requests are dropped and the list's columns stored.
  delete fViewsPanel;
  fViewsPanel = nullptr;
  // std::exchange nulls the member before the delete runs. Whatever the frame triggers while it
  // dies then finds a null pointer and not a half destroyed frame, which is what the null tests in
  // the style and action callbacks rely on.
  delete std::exchange(fTagFrame, nullptr);
  delete std::exchange(fNoteFrame, nullptr);
  delete std::exchange(fIntegrityFrame, nullptr);
  delete std::exchange(fInfoFrame, nullptr);
  delete std::exchange(fCategorizationFrame, nullptr);
  // The character grid shows its cells in the zoom and sample panels.
  if (fShared != nullptr && fCharacterGridFrame != nullptr)
    fShared->ActionControls().UnRegisterControl(&fCharacterGridFrame->CharacterListView());
  // Deleted before the sample and zoom frames, since the grid was given pointers to both. Its list
  // leaves the action registry first, because the registry identifies controls by address.
  delete std::exchange(fCharacterGridFrame, nullptr);
  if (fShared != nullptr && fSampleFrame != nullptr)
    fShared->ActionControls().UnRegisterControl(fSampleFrame->mmoSample);
  delete std::exchange(fSampleFrame, nullptr);
  if (fShared != nullptr && fGroupsPanel != nullptr)
    fShared->ActionControls().UnRegisterControl(fGroupsPanel->Tree());
  delete fGroupsPanel;
  fGroupsPanel = nullptr;
  if (fShared != nullptr && fFontViews != nullptr)
    fShared->ActionControls().UnRegisterControl(&fFontViews->Treeview());
  if (fContext.TagManager != nullptr)
    fContext.TagManager->SetInvalidateTagsEvent({});
  if (fContext.ProgramWindow)
    forms::SetPlaceholderTagConverter({});
  // What the panel's going reports (the list losing the focus runs the
  // action update) no longer reaches it.
  delete std::exchange(fFontViews, nullptr);
  // Both leave their modules' handlers while the modules are bound; the
  // status window stores its placement.
  delete fPopupPanel;
  fPopupPanel = nullptr;
  delete fOpStatusForm;
  fOpStatusForm = nullptr;
  // The update window may belong to another parent. It is freed here only when it is this window's
  // child, before Qt's own child cleanup would delete it.
  if (UpdateForm() != nullptr && UpdateForm()->parent() == this)
    FreeUpdateForm();
  // The widgets go after this part of the window: what they and the
  // application report while they go (the focus moving, a panel leaving)
  // must not reach it.
  disconnect(qApp, nullptr, this, nullptr);
  // findChildren searches the whole tree, so widgets nested deep inside the remaining panels are
  // covered too. Without this, signals sent while QMainWindow's destructor deletes its children
  // would run lambdas on a window whose own members are already gone.
  for (QObject* child : findChildren<QObject*>())
    disconnect(child, nullptr, this, nullptr);
  // Notifications belong to their module and can outlive the window, so their handlers are
  // emptied. Contains is asked before a stored pointer is used; NotificationEvent has normally
  // nulled the slots of destroyed ones.
  if (fContext.Notifications != nullptr) {
    fContext.Notifications->AppNotifications().SetOnActiveChange({});
    for (desktop::TAppNotification* notification : fNotifications)
      if (notification != nullptr && fContext.Notifications->AppNotifications().Contains(notification)) {
        notification->OnEvent = {};
        notification->OnClick = {};
      }
  }
  if (fContext.Statistics != nullptr)
    fContext.Statistics->RemoveEventListener(
        desktop::TGlyphwardenStatisticsChanged::Of<&TMainFormGlyphwarden::StatisticsChanged>(this));
  if (fContext.SelectedFont != nullptr) {
    fContext.SelectedFont->UnRegisterSelectedCountChange(
        desktop::TOnSelectedCountChange::Of<&TMainFormGlyphwarden::SelectionCountChanged>(this));
    fContext.SelectedFont->UnRegisterSelectedSummaryReadyEvent(
        desktop::TOnSelectedSummaryReady::Of<&TMainFormGlyphwarden::SelectedSummaryReady>(this));
  }
  // The shared module may live on after this window, so the three callbacks that capture it are
  // cleared. Only with OnMainActionListUpdate gone may the layout manager be reset below.
  if (fShared != nullptr) {
    fShared->OnMainActionListUpdate = nullptr;
    fShared->OnStyleChanged = nullptr;
    fShared->MainWindow = nullptr;
    // The actions outlive the window: they leave its menus and toolbar.
    for (QAction* action : fShared->aclMainMenu())
      disconnect(action, nullptr, this, nullptr);
  }
  fLayoutManager.reset();
  // Only the program's own window disconnects the program's client, under
  // the watchdog: a hang there ends the process.
  if (fContext.ProgramWindow)
    try {
      // The exception is stored and not passed on: a destructor is noexcept by default, so one
      // that left it would end the program.
      TWatchDog::WatchIt(true, 30);
      if (glyphwarden::TGlyphwardenClient* client = glyphwarden::GlyphwardenClient())
        client->Disconnect();
    } catch (const std::exception& e) {
      TExceptionHandler::StoreException(std::string("TMainForm.Destroy - TheClient.Disconnect failed...") + e.what());
    }
}

// ---- building ---------------------------------------------------------------

void TMainFormGlyphwarden::CreatePanels() {
  // Makes one dock per table row. Row 3, the font list, gets its real frame at once because the
  // other frames take a reference to it; the rest start with a label that is replaced further
  // down. So the loop must finish before a frame that needs *fFontViews is made.
  for (std::size_t i = 0; i < kPanels.size(); ++i) {
    auto* panel = new QDockWidget(QString::fromUtf8(kPanels[i].Caption), this);
    panel->setObjectName(kPanels[i].Name);
    if (i == 3) {
      desktop::TFontViewFrameContext frame;
      frame.ViewGenerator = fContext.ViewGenerator;
      frame.Settings = fContext.Settings;
      frame.ChangeNotifier = fContext.ChangeNotifier;
      frame.SelectedFont = fContext.SelectedFont;
      frame.FontCache = fContext.FontCache;
      frame.FontGrabber = fContext.FontGrabber;
      // Asks whether the singleton exists before using it, so that building the window does not
      // create it. Without one the frame's progress pointer keeps its default.
      if (gui::TApplicationProgressSingleton::HasInstance())
        frame.ApplicationProgress = &gui::TApplicationProgressSingleton::Instance();
      frame.FontOperator = fContext.FontOperator;
      frame.TagManager = fContext.TagManager;
      frame.GroupManager = fContext.GroupManager;
      frame.Host = fFontViewHost.get();
      frame.TranslateViewName = &datamodule::TSharedModule::TranslateLibraryViewsText;
      frame.EditPreviewText = [] { desktop::ShowShellOptions("PreviewTexts"); };
      frame.Print = [this](desktop::TFontViewFrame& aFrame, bool aPreview) { ShowPrint(aFrame, aPreview); };
      fFontViews = new desktop::TFontViewFrame(std::move(frame), panel);
      panel->setWidget(fFontViews);
      fPanels[i] = panel;
      continue;
    }
    // The frame comes with its own step; until then its caption holds the place.
    auto* placeholder = new QLabel(panel);
    placeholder->setObjectName(QString(kPanels[i].Name) + "Placeholder");
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setText(i == 3 ? QString("Font list") : QString::fromUtf8(kPanels[i].Caption));
    placeholder->setMinimumSize(40, 40);
    panel->setWidget(placeholder);
    fPanels[i] = panel;
  }
  // The members are names for the same docks as fPanels, assigned by position. A row inserted into
  // kPanels shifts these indices, and also the 3 that marks the font list in the loop above.
  dpViews = fPanels[0];
  dpTagsSearch = fPanels[1];
  dpGroups = fPanels[2];
  dpFontViews = fPanels[3];
  dpCharacters = fPanels[4];
  dpInformation = fPanels[5];
  dpIntegrity = fPanels[6];
  dpNote = fPanels[7];
  dpFontTags = fPanels[8];
  dpSample = fPanels[9];
  dpZoom = fPanels[10];
  {
    desktop::TViewsPanelContext views;
    views.ViewGenerator = fContext.ViewGenerator;
    views.Statistics = fContext.Statistics;
    views.TranslateViewName = &datamodule::TSharedModule::TranslateLibraryViewsText;
    views.ConfirmDelete = [this] {
      return fShared->ConfirmAction(this, "deleteuserview", "Confirm delete view",
                                    "Are you sure you want to delete this view?");
    };
    // The rename dialog the tag panel uses; a refused name keeps it open.
    views.AskRename = [this](const std::string& aCaption,
                             const std::function<std::string(const std::string&)>& aCheck, std::string& aNewName) {
      // The dialog and the check are captured by reference. That holds because exec() returns
      // before either goes out of scope, and the check runs only while the dialog is open.
      // aNewName is written on acceptance alone, so a cancelled rename leaves the caller's text as
      // it was.
      desktop::TRenameTagForm form(this);
      form.Initialize(aCaption, "View");
      form.IsValidNameCheck = [&form, &aCheck](const std::string& aName) {
        const std::string refusal = aCheck(aName);
        if (!refusal.empty())
          QMessageBox::critical(&form, "Error", QString::fromStdString(refusal), QMessageBox::Ok);
        return refusal.empty();
      };
      if (form.exec() != QDialog::Accepted)
        return false;
      aNewName = form.NewName();
      return true;
    };
    fViewsPanel = new desktop::TViewsPanel(std::move(views), *fFontViews, dpViews);
    // Files dropped on the list go to the library (into the group shown,
    // once the groups panel shows groups).
    fFontViews->Treeview().OnFileDrop = [this](desktop::TVirtualFontTreeView*,
                                               const std::vector<std::string>& aFiles) {
      fShared->ProcessDroppedFiles(aFiles, {});
    };
    // QDockWidget::setWidget does not delete the widget it replaces, so the placeholder is
    // remembered and deleted by hand. The same three steps recur for the other docks below.
    QWidget* placeholder = dpViews->widget();
    dpViews->setWidget(fViewsPanel);
    delete placeholder;
  }
  CreateUserDataPanels();
  {
    desktop::TZoomFrameContext zoom;
    zoom.Settings = fContext.Settings;
    zoom.SelectedFont = fContext.SelectedFont;
    fZoomFrame = new desktop::TZoomFrame(zoom, dpZoom);
    QWidget* placeholder = dpZoom->widget();
    dpZoom->setWidget(fZoomFrame);
    delete placeholder;
    fZoomFrame->Loaded();
  }
  // Comes after CreateUserDataPanels and the zoom frame, because the character grid copies the
  // pointers to the sample and zoom frames into its context. Made earlier, it would hold null for
  // both.
  CreateCharacterGrid();
  {
    fGroupsHost = std::make_unique<gui::TGroupsShellHost>(fShared, fContext.Resources, this);
    desktop::TGroupsFrameContext groups;
    groups.GroupManager = fContext.GroupManager;
    groups.LibraryManager = fContext.LibraryManager;
    groups.FontOperator = fContext.FontOperator;
    groups.ChangeNotifier = fContext.ChangeNotifier;
    groups.Settings = fContext.Settings;
    groups.FontViewHost = fFontViewHost.get();
    groups.Host = fGroupsHost.get();
    if (fContext.Resources != nullptr)
      groups.Icon16 = [icons = fContext.Resources](int aIndex) { return icons->ilIcons16().Icon(aIndex); };
    fGroupsPanel = new desktop::TGroupsFrame(std::move(groups), *fFontViews, dpGroups);
    QWidget* placeholder = dpGroups->widget();
    dpGroups->setWidget(fGroupsPanel);
    delete placeholder;
  }
  // The font list fills the middle: no buttons, never dragged.
  dpFontViews->setFeatures(QDockWidget::NoDockWidgetFeatures);
  // The font list's dock is the central widget, not a dock in an area. ApplyDesignLayout therefore
  // leaves it out when it removes and adds docks, and it takes the space the others leave.
  setCentralWidget(dpFontViews);
  for (QDockWidget* panel : fPanels)
    if (panel != dpFontViews) {
      panel->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                         QDockWidget::DockWidgetFloatable);
      // Runs when a panel is pulled out or docked again, and adjusts it only in the first case.
      connect(panel, &QDockWidget::topLevelChanged, this, [panel](bool aFloating) {
        if (aFloating)
          gui::KeepFloatingPanelOnScreen(panel);
      });
    }
}

// Builds six frames in the same way: fill a context from fContext, add the callbacks that need
// this window, create the frame with its dock as parent, swap it for the placeholder, then call
// Loaded where the frame has it. The callbacks capture this, so the frames must go before the
// window, which the destructor sees to.
void TMainFormGlyphwarden::CreateUserDataPanels() {
  // Yields an empty icon when there are no resources, so the frames need no test of their own. It
  // is copied into two contexts below and looks the resources up at each call.
  const auto icon16 = [this](int aIndex) {
    return fContext.Resources != nullptr ? fContext.Resources->GetScaledIcons(100, true).Icon(aIndex) : QIcon();
  };
  const auto replace = [](QDockWidget* aPanel, QWidget* aFrame) {
    QWidget* placeholder = aPanel->widget();
    aPanel->setWidget(aFrame);
    delete placeholder;
  };
  desktop::TTagFrameContext tags;
  tags.TagManager = fContext.TagManager;
  tags.Settings = fContext.Settings;
  tags.Icon16 = icon16;
  // "Create custom view from selection" names the view in the save-view dialog.
  tags.AskViewName = [this](std::string& aName) {
    // The dialog starts with an empty list of view data and is used for its name alone. Returning
    // false on cancel leaves aName untouched.
    desktop::TSaveViewForm form(fContext.ViewGenerator, {}, this);
    if (!form.ExecuteAs())
      return false;
    aName = form.ViewName();
    return true;
  };
  fTagFrame = new desktop::TTagFrame(std::move(tags), *fFontViews, dpTagsSearch);
  replace(dpTagsSearch, fTagFrame);
  fTagFrame->Loaded();

  desktop::TNoteFrameContext note;
  note.SelectedFont = fContext.SelectedFont;
  note.TagManager = fContext.TagManager;
  note.ConfirmAction = [this](const std::string& aKey, const std::string& aCaption, const std::string& aQuestion) {
    return fShared->ConfirmAction(this, aKey, aCaption, aQuestion);
  };
  fNoteFrame = new desktop::TNoteFrame(std::move(note), *fFontViews, dpNote);
  replace(dpNote, fNoteFrame);
  fNoteFrame->Loaded();

  fIntegrityHost = std::make_unique<gui::TIntegrityShellHost>(fContext.Resources);
  desktop::TIntegrityFrameContext integrity;
  integrity.SelectedFont = fContext.SelectedFont;
  integrity.Host = fIntegrityHost.get();
  fIntegrityFrame = new desktop::TFontIntegrityFrame(integrity, dpIntegrity);
  replace(dpIntegrity, fIntegrityFrame);

  desktop::TFontInfoFrameContext information;
  information.Summaries = fContext.Summaries;
  information.SelectedFont = fContext.SelectedFont;
  information.TagManager = fContext.TagManager;
  information.ChangeNotifier = fContext.ChangeNotifier;
  information.Settings = fContext.Settings;
  // The three drawing callbacks are set together or left empty together. They capture the resource
  // pointer by value and ask for the icon list at the scale given in the call, so a move to a
  // denser screen needs no new context.
  if (fContext.Resources != nullptr) {
    information.Icon = [resources = fContext.Resources](int aIndex, int aScalePercent) {
      return resources->GetScaledIcons(aScalePercent, true).Icon(aIndex);
    };
    information.DrawRating = [resources = fContext.Resources](QPainter& aCanvas, int aRating, bool aSelected,
                                                              const QRect& aRect, int aScalePercent) {
      datamodule::TSharedModule::DrawRating(aCanvas, &resources->GetScaledIcons(aScalePercent, true), aSelected,
                                            aRating, 0, aRect);
    };
    information.ScaleFont = [resources = fContext.Resources](const QWidget& aControl, QFont& aFont) {
      resources->ReinitDPIAwareness(aControl, aFont);
    };
  }
  information.Translate = &datamodule::TSharedModule::TranslateInformationRowText;
  fInfoFrame = new desktop::TFontInfoFrame(information, dpInformation);
  replace(dpInformation, fInfoFrame);
  fInfoFrame->Loaded();

  desktop::TCategorizationFrameContext categories;
  categories.SelectedFont = fContext.SelectedFont;
  categories.TagManager = fContext.TagManager;
  categories.Settings = fContext.Settings;
  categories.Icon16 = icon16;
  // The name check captures the tag manager's pointer by value and is set only when there is one.
  // Finalize has to run between acceptance and TagName, and is skipped when the dialog was
  // cancelled.
  categories.AskNewTag = [this](std::string& aName) {
    TAddTagForm form(this);
    form.Initialize();
    if (fContext.TagManager != nullptr)
      form.fIsValidNameCheck = [tags = fContext.TagManager](const std::string& aText) { return tags->TagIsValid(aText); };
    if (form.exec() != QDialog::Accepted)
      return false;
    form.Finalize();
    aName = form.TagName();
    return true;
  };
  categories.ShowTagManager = [this](std::int32_t aPreselect) { ShowTagManager(aPreselect); };
  fCategorizationFrame = new desktop::TCategorizationFrame(std::move(categories), *fFontViews, dpFontTags);
  replace(dpFontTags, fCategorizationFrame);
  fCategorizationFrame->Loaded();

  desktop::TSampleFrameContext sample;
  sample.Settings = fContext.Settings;
  sample.SelectedFont = fContext.SelectedFont;
  // Asked at each use, not once: the flag copied when the context was made counts, and so does the
  // cache's present state. If either reports safe mode, the answer is yes.
  sample.SafeMode = [this] {
    return fContext.SafeMode || (fContext.FontCache != nullptr && fContext.FontCache->SafeMode());
  };
  sample.ConfirmCopy = [this](QWidget* aOwner, const std::string& aCaption, bool aLoaded) {
    return fShared->CheckThisOrSimilarFontIsInstalledOrLoaded(aOwner, aCaption, aLoaded);
  };
  fSampleFrame = new desktop::TSampleFrame(std::move(sample), dpSample);
  replace(dpSample, fSampleFrame);
  fSampleFrame->Loaded();
}

// Needs fZoomFrame and fSampleFrame already built, since the grid shows its selected character in
// both. The dock's title is set by the grid through SetCaption, so the caption from kPanels holds
// only until the first such call.
void TMainFormGlyphwarden::CreateCharacterGrid() {
  desktop::TCharacterGridFrameContext grid;
  grid.Settings = fContext.Settings;
  grid.SelectedFont = fContext.SelectedFont;
  grid.Zoom = fZoomFrame;
  grid.Sample = fSampleFrame;
  // Lets the grid ask whether the zoom panel is on screen at that moment. The dock is read at each
  // call, so hiding or showing it later is seen.
  grid.ZoomShown = [this] { return dpZoom->isVisible(); };
  grid.SetCaption = [this](const std::string& aCaption) {
    dpCharacters->setWindowTitle(QString::fromStdString(aCaption));
  };
  grid.ConfirmCopy = [this](QWidget* aOwner, const std::string& aCaption, bool aLoaded) {
    return fShared->CheckThisOrSimilarFontIsInstalledOrLoaded(aOwner, aCaption, aLoaded);
  };
  grid.EditSettings = [this] { fShared->ShowOptions("Character"); };
  if (fContext.Resources != nullptr)
    grid.Icon = [resources = fContext.Resources](int aIndex) {
      return resources->GetScaledIcons(100, true).Icon(aIndex);
    };
  // After the selection's own handling, as a posted refresh.
  grid.RefreshActions = [this] {
    QMetaObject::invokeMethod(this, [this] { fShared->RefreshControlActions(); }, Qt::QueuedConnection);
  };
  // Shows the dock first, since it may have been closed, and then brings the window up with it.
  grid.ActivateMainWindow = [this] {
    dpCharacters->show();
    raise();
    activateWindow();
  };
  fCharacterGridFrame = new desktop::TCharacterGridFrame(std::move(grid), dpCharacters);
  QWidget* placeholder = dpCharacters->widget();
  dpCharacters->setWidget(fCharacterGridFrame);
  delete placeholder;
  fCharacterGridFrame->Loaded();
}

// Shared by the Tools menu command, which passes -1, and the categorization panel, which passes
// the tag to preselect. Does nothing without a tag manager, because the form takes it by
// reference.
void TMainFormGlyphwarden::ShowTagManager(std::int32_t aPreselect) {
  if (fContext.TagManager != nullptr)
    forms::ShowTagManager(*fContext.TagManager, fContext.Settings, aPreselect, this);
}

// The library's, the ignored fonts' and the invalid font resources' windows, modal over this one.
void TMainFormGlyphwarden::BindToolWindows() {
  // The contexts are built when a command runs, not here, so they hold what fContext has at that
  // time. fIntegrityHost is borrowed by the error window and already exists, as the panels are
  // created before BindActions calls this.
  datamodule::TSharedModule& shared = *fShared;
  connect(shared.Action("acFontFolders"), &QAction::triggered, this, [this] {
    TFontLibraryContext context;
    context.LibraryManager = fContext.LibraryManager;
    context.ChangeNotifier = fContext.ChangeNotifier;
    context.Settings = fContext.Settings;
    if (fContext.Resources != nullptr)
      context.Icon16 = [icons = fContext.Resources](int aIndex) { return icons->ilIcons16().Icon(aIndex); };
    ShowFontLibrary(std::move(context), this);
  });
  connect(shared.Action("acIgnoredFonts"), &QAction::triggered, this, [this] {
    TIgnoredFontsContext context;
    context.IgnoredFonts = fContext.IgnoredFonts;
    context.ChangeNotifier = fContext.ChangeNotifier;
    context.Settings = fContext.Settings;
    ShowIgnoredFonts(std::move(context), this);
  });
  connect(shared.Action("acFontErrors"), &QAction::triggered, this, [this] {
    TInvalidFontResourcesContext errors;
    errors.Settings = fContext.Settings;
    errors.ViewGenerator = fContext.ViewGenerator;
    errors.FontOperator = fContext.FontOperator;
    errors.IntegrityHost = fIntegrityHost.get();
    ShowInvalidFontResources(errors, this);
  });
}

// Rebuilds the designed arrangement from any state. Docks are first unfloated and removed, so that
// nothing of the old splits or tabs remains, then placed one after another. It is called in the
// constructor and again from FirstShow when the user asked for a reset, and it leaves every panel
// visible.
void TMainFormGlyphwarden::ApplyDesignLayout() {
  for (QDockWidget* panel : fPanels) {
    if (panel == dpFontViews)
      continue;
    panel->setFloating(false);
    removeDockWidget(panel);
  }
  // The sequence is fixed because splitDockWidget divides the space of its first dock, which must
  // be in the layout already. Left gets three panels stacked, right the characters, the bottom
  // five side by side.
  addDockWidget(Qt::LeftDockWidgetArea, dpViews);
  splitDockWidget(dpViews, dpTagsSearch, Qt::Vertical);
  splitDockWidget(dpTagsSearch, dpGroups, Qt::Vertical);
  addDockWidget(Qt::RightDockWidgetArea, dpCharacters);
  addDockWidget(Qt::BottomDockWidgetArea, dpInformation);
  splitDockWidget(dpInformation, dpNote, Qt::Horizontal);
  splitDockWidget(dpNote, dpFontTags, Qt::Horizontal);
  splitDockWidget(dpFontTags, dpSample, Qt::Horizontal);
  splitDockWidget(dpSample, dpZoom, Qt::Horizontal);
  tabifyDockWidget(dpInformation, dpIntegrity);
  // removeDockWidget hides a dock and adding it back does not show it, so they are shown
  // explicitly, before the raise and the sizes below.
  for (QDockWidget* panel : fPanels)
    panel->show();
  // Information and Integrity share one tabbed place; raising picks Information as the tab on top.
  dpInformation->raise();
  // The lists pair up dock by dock: Views is asked to be 186 wide and Characters 298. Qt treats
  // the numbers as wishes and adjusts them to the window's size and the panels' minimum sizes.
  resizeDocks({dpViews, dpCharacters}, {186, 298}, Qt::Horizontal);
  resizeDocks({dpViews, dpTagsSearch, dpGroups}, {86, 82, 86}, Qt::Vertical);
  resizeDocks({dpInformation}, {171}, Qt::Vertical);
  resizeDocks({dpInformation, dpNote, dpFontTags, dpSample, dpZoom}, {267, 207, 162, 177, 155}, Qt::Horizontal);
}

// Finds a panel by the object name from kPanels; null when no panel has it.
QDockWidget* TMainFormGlyphwarden::Panel(const char* aObjectName) const {
  for (QDockWidget* panel : fPanels)
    if (panel->objectName() == aObjectName)
      return panel;
  return nullptr;
}

void TMainFormGlyphwarden::CreateMenus() {
  datamodule::TSharedModule& shared = *fShared;
  QMenuBar* bar = menuBar();
  bar->setObjectName("tbMenu");
  // Adds the named shared actions in order. A name that starts with '-' stands for a separator, so
  // no action name may begin with one. The menus hold the shared QAction objects themselves, which
  // is why a change of text or state in ActionUpdate shows up here and on the toolbar alike.
  auto add = [&shared](QMenu* aMenu, std::initializer_list<const char*> aNames) {
    for (const char* name : aNames)
      if (name[0] == '-')
        aMenu->addSeparator();
      else
        aMenu->addAction(shared.Action(name));
  };
  QMenu* file = bar->addMenu("&File");
  file->setObjectName("mFile");
  add(file, {"acInstall", "acLoad", "acUninstall", "-"});
  // The font list panel's own command.
  file->addAction(fFontViews->Action("acExportToFileSystem"));
  add(file, {"acPrint", "acPrintPreview", "-", "acExit"});
  QMenu* edit = bar->addMenu("&Edit");
  edit->setObjectName("mEdit");
  add(edit, {"acCut", "acCopy", "acPaste", "-", "acDelete", "-", "acIgnore", "-", "acSelectAll", "acInvertSelection"});
  QMenu* view = bar->addMenu("&View");
  view->setObjectName("mView");
  QMenu* panels = view->addMenu("&Panels");
  add(panels, {"acViewViewsToggle", "acViewGroupsToggle", "acViewCharsToggle", "acViewSampleToggle",
               "acViewZoomToggle", "acViewTagSearchToggle", "acViewInformationToggle", "acViewIntegrityToggle",
               "acViewFontNoteToggle", "acViewFontTagsToggle"});
  QMenu* toolbars = view->addMenu("&Toolbars");
  add(toolbars, {"acMainToolbarToggle"});
  QMenu* sortBy = view->addMenu("Sort by");
  sortBy->setObjectName("miSortBy");
  // Filled anew each time it opens. An entry list built once here would not follow later changes
  // in the font list.
  connect(sortBy, &QMenu::aboutToShow, this, [this, sortBy] {
    if (fFontViews != nullptr)
      fFontViews->FillSortMenu(*sortBy);
  });
  view->addSeparator();
  QMenu* layouts = view->addMenu("&Load Layout");
  layouts->setObjectName("miLoadLayout");
  add(layouts, {"acLoadLayout1", "acLoadLayout2", "acLoadLayout3", "acLoadLayout4", "acLoadLayout5", "-",
                "acFactoryLayout"});
  add(view, {"acViewSaveDockLayout", "acViewManageLayouts", "-"});
  QMenu* theme = view->addMenu("T&heme");
  add(theme, {"acThemeAuto", "-", "acThemeLight", "acThemeDarkImpressive", "acThemeDarkPolar", "-", "acThemeWindows"});
  view->addSeparator();
  add(view, {"acHideFontPreview", "acResetFontSizes"});
  QMenu* library = bar->addMenu("&Library");
  library->setObjectName("mLibrary");
  add(library, {"acAddFolder", "acFontFolders", "acRefreshFolders", "-", "acSelectDuplicates"});
  QMenu* tools = bar->addMenu("&Tools");
  tools->setObjectName("mTools");
  add(tools, {"acPlugins", "-", "acRegistryFixer", "acFontErrors", "acIgnoredFonts", "acTagManager", "-", "acExport"});
  QMenu* importExport = tools->addMenu("Import and &Export");
  add(importExport, {"acDataImport", "acDataExport"});
  add(tools, {"-", "acMillwright", "-", "acOptions"});
  QMenu* help = bar->addMenu("&Help");
  help->setObjectName("mHelp");
  add(help, {"acHelp", "acUserManual", "-", "acCheckForUpdates", "acWebSite", "acOnlineSupport", "-", "acAbout"});
  glyphwarden::CreateDeveloperToolsMenu(*this, *bar);
}

void TMainFormGlyphwarden::CreateToolbar() {
  tbMain = new QToolBar("Main Toolbar", this);
  tbMain->setObjectName("tbMain");
  tbMain->setMovable(false);
  tbMain->setToolButtonStyle(Qt::ToolButtonIconOnly);
  addToolBar(Qt::TopToolBarArea, tbMain);
  datamodule::TSharedModule& shared = *fShared;
  tbMain->addAction(fFontViews->Action("acExportToFileSystem"));
  // Uses the same '-' convention as the menus. The export action is added separately above because
  // it belongs to the font list panel and is not among the shared actions.
  for (const char* name : {"acPrintPreview", "acPrint", "acExport", "-", "acCut", "acCopy", "acPaste", "acDelete", "-",
                           "acInstall", "acLoad", "acUninstall", "-", "acFontFolders", "acAddFolder",
                           "acRefreshFolders", "-", "acTagManager", "-", "acPlugins", "acRegistryFixer",
                           "acFontErrors", "acIgnoredFonts", "-", "acViewManageLayouts", "-", "acHelp"})
    if (name[0] == '-')
      tbMain->addSeparator();
    else
      tbMain->addAction(shared.Action(name));
  // pmToolbar: the main toolbar, then the ten panels.
  tbMain->setContextMenuPolicy(Qt::CustomContextMenu);
  // Built afresh for each click from kPanels. The font list has no toggle and is skipped, since it
  // cannot be hidden. The position arrives in toolbar coordinates and must be mapped to the
  // screen.
  connect(tbMain, &QWidget::customContextMenuRequested, this, [this](const QPoint& aPos) {
    QMenu menu(this);
    menu.addAction(fShared->Action("acMainToolbarToggle"));
    menu.addSeparator();
    for (const TPanelDef& def : kPanels)
      if (def.Toggle != nullptr)
        menu.addAction(fShared->Action(def.Toggle));
    menu.exec(tbMain->mapToGlobal(aPos));
  });
  // Dropping files and following the toolbar's geometry are both handled in eventFilter; without
  // setAcceptDrops Qt would not deliver the drag events to the toolbar.
  tbMain->setAcceptDrops(true);
  tbMain->installEventFilter(this);
}

void TMainFormGlyphwarden::CreateStatusBar() {
  QStatusBar* bar = statusBar();
  bar->setObjectName("SpTBXStatusBar1");
  lblFontSelectionInfo = new QLabel("No font selected", bar);
  lblFontSelectionInfo->setObjectName("lblFontSelectionInfo");
  lblStatistics = new QLabel(bar);
  lblStatistics->setObjectName("lblStatistics");
  lblToolbarStatus = new QLabel(bar);
  lblToolbarStatus->setObjectName("lblToolbarStatus");
  lblFontOperationIssues = new QLabel("Font operation issues!", bar);
  lblFontOperationIssues->setObjectName("lblFontOperationIssues");
  lblFontOperationIssues->setToolTip("Click here to view issues");
  // Starts hidden and is shown by the status window through ShowIssuesLabel. A QLabel has no
  // clicked signal, so the click is picked up by the event filter installed below.
  lblFontOperationIssues->hide();
  lblFontOperationIssues->setCursor(Qt::PointingHandCursor);
  lblFontOperationIssues->installEventFilter(this);
  bar->addWidget(lblFontSelectionInfo);
  bar->addWidget(lblStatistics);
  // The stretch factor of 1 gives this label the spare width, so hints have room while the two
  // labels before it keep to their text.
  bar->addWidget(lblToolbarStatus, 1);
  bar->addPermanentWidget(lblFontOperationIssues);
  // Hints go to the toolbar status label.
  connect(bar, &QStatusBar::messageChanged, this, [this](const QString& aText) { lblToolbarStatus->setText(aText); });
}

// Builds the search box in the menu bar's right corner. The category is not chosen here: FirstShow
// calls SetSearchCategory with the stored one, which checks the menu item and sets the button's
// caption.
void TMainFormGlyphwarden::CreateQuickSearch() {
  auto* area = new QWidget(this);
  area->setObjectName("QuickSearchArea");
  auto* layout = new QHBoxLayout(area);
  layout->setContentsMargins(0, 0, 4, 0);
  layout->setSpacing(2);
  auto* label = new QLabel("Search By:", area);
  miSearchBy = new QToolButton(area);
  miSearchBy->setObjectName("miSearchBy");
  miSearchBy->setPopupMode(QToolButton::InstantPopup);
  fSearchMenu = new QMenu(miSearchBy);
  auto* group = new QActionGroup(fSearchMenu);
  group->setExclusive(true);
  for (const TSearchCategory& category : kSearchCategories) {
    QAction* item = fSearchMenu->addAction(category.Caption);
    item->setObjectName(QString("miSearch_") + category.Name);
    item->setCheckable(true);
    // The item carries the stored name, not the caption, as its data. SetSearchCategory compares
    // against it to decide which item is checked.
    item->setData(QString(category.Name));
    group->addAction(item);
    const std::string name = category.Name;
    connect(item, &QAction::triggered, this, [this, name] { SetSearchCategory(name); });
  }
  miSearchBy->setMenu(fSearchMenu);
  beSearch = new QLineEdit(area);
  beSearch->setObjectName("beSearch");
  beSearch->setPlaceholderText("Quick Search");
  beSearch->setToolTip("Quick Search");
  beSearch->setMaxLength(64);
  beSearch->setClearButtonEnabled(true);
  // The box takes the focus by mouse, not by Tab. The acQuickSearch action sets it by code, which
  // this policy does not prevent.
  beSearch->setFocusPolicy(Qt::ClickFocus);
  beSearch->setMinimumWidth(160);
  beSearch->installEventFilter(this);
  layout->addWidget(label);
  layout->addWidget(miSearchBy);
  layout->addWidget(beSearch);
  menuBar()->setCornerWidget(area, Qt::TopRightCorner);

  // The timer repeats until the box loses the focus; starting it again while it runs restarts the
  // wait, so a search comes when typing pauses. Further ticks with unchanged text end early in
  // Search, which compares against fPrevSearch.
  tmrSearch = new QTimer(this);
  tmrSearch->setInterval(kSearchDelayMs);
  connect(tmrSearch, &QTimer::timeout, this, [this] { Search(); });
  // textEdited reports changes by the user and not those by setText, so filling the box from code
  // does not start a search.
  connect(beSearch, &QLineEdit::textEdited, this, [this] {
    if (beSearch->hasFocus())
      tmrSearch->start();
  });
}

void TMainFormGlyphwarden::BindActions() {
  datamodule::TSharedModule& shared = *fShared;
  // The keys of every action work in the window.
  addActions(QList<QAction*>(shared.aclMainMenu().begin(), shared.aclMainMenu().end()));
  // Matches a dock to its row by object name, then ties the row's action to it. The font list
  // drops out because its Toggle is null. triggered is used and not toggled, since ActionUpdate
  // calls setChecked regularly and that would otherwise open and close panels.
  for (QDockWidget* panel : fPanels) {
    const TPanelDef* def = nullptr;
    for (const TPanelDef& candidate : kPanels)
      if (panel->objectName() == candidate.Name)
        def = &candidate;
    if (def == nullptr || def->Toggle == nullptr)
      continue;
    connect(shared.Action(def->Toggle), &QAction::triggered, this, [this, panel] { TogglePanel(panel); });
  }
  // Action names count from 1 and slots from 0: slot 0 belongs to acLoadLayout1 and slot 4 to
  // acLoadLayout5. The slot is captured by value because the loop variable changes.
  for (int slot = 0; slot < desktop::TLayoutManager::kShortcutCount; ++slot)
    connect(shared.Action("acLoadLayout" + std::to_string(slot + 1)), &QAction::triggered, this,
            [this, slot] { fLayoutManager->LoadLayoutByShortCutIndex(slot); });
  connect(shared.Action("acViewSaveDockLayout"), &QAction::triggered, this,
          [this] { ExecuteSaveDockLayout(*fLayoutManager, this); });
  connect(shared.Action("acViewManageLayouts"), &QAction::triggered, this, [this] {
    // The form lives on the stack while exec() runs, so the callback may hold a reference to it.
    // The save dialog gets the form as owner, as it would otherwise open under a window that is
    // modal.
    TLayoutManagerForm form(*fLayoutManager, *fContext.Settings, this);
    form.SaveCurrentLayout = [this, &form] { ExecuteSaveDockLayout(*fLayoutManager, &form); };
    form.exec();
  });
  connect(shared.Action("acFactoryLayout"), &QAction::triggered, this,
          [this] { fLayoutManager->LoadLayoutById("factory"); });
  connect(shared.Action("acQuickSearch"), &QAction::triggered, this, [this] {
    beSearch->setFocus(Qt::ShortcutFocusReason);
    beSearch->selectAll();
  });
  connect(shared.Action("acTagManager"), &QAction::triggered, this, [this] { ShowTagManager(-1); });
  connect(shared.Action("acExport"), &QAction::triggered, this, [this] { fFontViews->ShowHTMLExport(); });
  connect(shared.Action("acPrint"), &QAction::triggered, this, [this] { fFontViews->ShowPrint(); });
  connect(shared.Action("acPrintPreview"), &QAction::triggered, this, [this] { fFontViews->ShowPrintPreview(); });
  BindToolWindows();
  connect(shared.Action("acMainToolbarToggle"), &QAction::triggered, this,
          [this](bool aChecked) { SetMainToolbarVisible(aChecked); });
  const std::pair<const char*, TFontOperation> operations[] = {
      {"acInstall", foInstall}, {"acLoad", foLoad}, {"acUninstall", foUninstall}};
  for (const auto& [name, operation] : operations) {
    // Copied into a plain variable because a lambda cannot capture a structured binding before
    // C++20.
    const TFontOperation op = operation;
    connect(shared.Action(name), &QAction::triggered, this, [this, op] { fFontViews->PerformSelectedFontsOperation(op); });
  }
  // The list takes part in the shared edit commands; the registry's
  // commands and the panel's have the same order.
  static_assert(glyphwarden::caCut == static_cast<int>(desktop::feCut) &&
                glyphwarden::caInvertSel == static_cast<int>(desktop::feInvertSel));
  // The registry keeps its entries after the panel went (and the shared
  // module may outlive this window): the callbacks hold a guarded pointer.
  const QPointer<desktop::TFontViewFrame> frame(fFontViews);
  // The first callback carries out a command, the second reports which commands the control
  // supports now. Both accept that the frame is gone: the command does nothing and the supported
  // set becomes 0. The enum cast is sound only as long as the static_assert above holds.
  shared.ActionControls().RegisterControl(
      &fFontViews->Treeview(),
      [frame](QObject*, glyphwarden::TCtrlAction aAction) {
        if (frame)
          frame->DoEditAction(static_cast<desktop::TFontListEditAction>(aAction));
      },
      [frame](QObject*, glyphwarden::TCtrlActions& aActions) {
        aActions = frame ? frame->SupportedEditActions() : 0;
      });
  // The sample memo copies as rich text; the other commands act on its
  // text.
  static_assert(glyphwarden::caCopy == static_cast<int>(desktop::TSampleFrame::maCopy) &&
                glyphwarden::caInvertSel == static_cast<int>(desktop::TSampleFrame::maInvertSel));
  // Guarded for the same reason as the font list's pointer. The registered control is the memo
  // inside the frame, and the destructor unregisters that same address before it deletes the
  // frame.
  const QPointer<desktop::TSampleFrame> sample(fSampleFrame);
  shared.ActionControls().RegisterControl(
      sample->mmoSample,
      [sample](QObject*, glyphwarden::TCtrlAction aAction) {
        if (sample)
          sample->PerformMemoAction(static_cast<desktop::TSampleFrame::TMemoAction>(aAction));
      },
      [sample](QObject*, glyphwarden::TCtrlActions& aActions) { aActions = sample ? sample->GetMemoActions() : 0; });
  // The character grid copies its selected character.
  static_assert(glyphwarden::caCopy == 1);
  const QPointer<desktop::TCharacterGridFrame> grid(fCharacterGridFrame);
  shared.ActionControls().RegisterControl(
      &fCharacterGridFrame->CharacterListView(),
      [grid](QObject*, glyphwarden::TCtrlAction aAction) {
        if (grid)
          grid->DoGridAction(static_cast<std::uint8_t>(aAction));
      },
      [grid](QObject*, glyphwarden::TCtrlActions& aActions) { aActions = grid ? grid->GetGridActions() : 0; });
  // The groups panel registers its tree, not the frame, because the tree is the control that takes
  // the focus. Its command numbers are passed on as a byte without a static_assert, so a change to
  // the shared order must be checked against the panel by hand.
  const QPointer<desktop::TGroupsFrame> groups(fGroupsPanel);
  shared.ActionControls().RegisterControl(
      groups->Tree(),
      [groups](QObject*, glyphwarden::TCtrlAction aAction) {
        if (groups)
          groups->DoEditAction(static_cast<std::uint8_t>(aAction));
      },
      [groups](QObject*, glyphwarden::TCtrlActions& aActions) {
        aActions = groups ? groups->SupportedEditActions() : 0;
      });
}

// Gives the actions their pictures at the screen's density. Runs at construction and again from
// RescalePanels after a change of screen, so it must be repeatable: it replaces icons and adds
// nothing.
void TMainFormGlyphwarden::ApplyIcons() {
  if (fContext.Resources == nullptr)
    return;
  // The icon list's picture of each command that shows one.
  static const std::pair<const char*, const char*> kActionIcons[] = {
      {"acPrintPreview", "document-print-preview"}, {"acPrint", "document-print"},
      {"acExport", "document-export"},               {"acCut", "edit-cut"},
      {"acCopy", "edit-copy"},                       {"acPaste", "edit-paste"},
      {"acDelete", "edit-delete"},                   {"acInstall", "font-enable"},
      {"acLoad", "media-playback-start"},            {"acUninstall", "font-disable"},
      {"acFontFolders", "folder"},                   {"acAddFolder", "folder-new"},
      {"acRefreshFolders", "view-refresh"},          {"acTagManager", "tag"},
      {"acPlugins", "preferences-plugin"},           {"acRegistryFixer", "edit-find-replace"},
      {"acFontErrors", "dialog-warning"},            {"acIgnoredFonts", "view-hidden"},
      {"acViewManageLayouts", "view-split-left-right"}, {"acHelp", "help-contents"},
      {"acAbout", "help-about"},                     {"acOptions", "configure"},
      {"acExit", "application-exit"},                {"acSelectAll", "edit-select-all"},
      {"acCheckForUpdates", "system-software-update"}, {"acViewSaveDockLayout", "document-save"},
      {"acDataImport", "document-import"},           {"acDataExport", "document-export"},
      {"acMillwright", "archive-insert"},            {"acQuickSearch", "edit-find"},
  };
  // 96 dpi counts as 100 percent, so 144 dpi gives 150. Values below are lifted to 100: 72 dpi
  // would give 75 and becomes 100.
  const int percent = std::max(100, static_cast<int>(std::lround(logicalDpiX() * 100.0 / 96.0)));
  const datamodule::TIconList& menu = fContext.Resources->GetScaledIcons(percent, true);
  const datamodule::TIconList& toolbar = fContext.Resources->GetScaledIcons(percent, false);
  const auto& names = datamodule::IconNames();
  for (const auto& [action, icon] : kActionIcons) {
    // An icon's place in IconNames() is also its index in both icon lists, so the name is looked
    // up once and the index used twice. The comparison goes through string_view because comparing
    // two const char* would compare addresses. An unknown name leaves the action without a new
    // icon.
    const auto it = std::find_if(names.begin(), names.end(), [icon](const char* aName) { return std::string_view(aName) == icon; });
    if (it == names.end())
      continue;
    const int index = static_cast<int>(it - names.begin());
    // One QIcon holds the menu and the toolbar picture, and Qt picks the one that fits the size
    // asked for. So the same action is sharp in both places.
    QIcon both;
    both.addPixmap(menu.Pixmap(index));
    both.addPixmap(toolbar.Pixmap(index));
    fShared->Action(action)->setIcon(both);
  }
  // The font list panel's export, first on the toolbar.
  const auto save = std::find_if(names.begin(), names.end(),
                                 [](const char* aName) { return std::string_view(aName) == "document-save-as"; });
  if (save != names.end() && fFontViews != nullptr) {
    const int index = static_cast<int>(save - names.begin());
    QIcon both;
    both.addPixmap(menu.Pixmap(index));
    both.addPixmap(toolbar.Pixmap(index));
    fFontViews->Action("acExportToFileSystem")->setIcon(both);
  }
  // The toolbar draws at the size of the list just used; left at the old size after a change of
  // screen, it would scale the new pictures.
  tbMain->setIconSize(QSize(toolbar.Size(), toolbar.Size()));
}

// Fills the printing context and starts the print or preview command. The callbacks for pictures
// and loaders are set only when resources exist. The font source refers to aFrame, so the frame
// must live at least as long as the source is used.
void TMainFormGlyphwarden::ShowPrint(desktop::TFontViewFrame& aFrame, bool aPreview) {
  forms::TPrintingContext printing;
  printing.Settings = fContext.Settings;
  printing.FontGrabber = fContext.FontGrabber;
  if (const datamodule::TResourceModule* resources = fContext.Resources) {
    // The index counts from 0 and the picture names from 1: index 0 loads "printpreview1".
    printing.PrintPreviewPicture = [resources](int aIndex) {
      return resources->PrintPreview("printpreview" + std::to_string(aIndex + 1));
    };
    printing.Icon = [resources](const char* aName, int aScalePercent) {
      const auto& names = datamodule::IconNames();
      const auto it = std::find_if(names.begin(), names.end(),
                                   [aName](const char* aEntry) { return std::string_view(aEntry) == aName; });
      // An unknown icon name gives an empty icon. Scales under 100 percent are raised to 100, as
      // in ApplyIcons.
      return it == names.end() ? QIcon()
                               : resources->GetScaledIcons(std::max(100, aScalePercent), false)
                                     .Icon(static_cast<int>(it - names.begin()));
    };
    printing.AssignLoader = [resources](QLabel& aLabel, int aScalePercent) {
      resources->AssignAnimatedLoader(aLabel, aScalePercent);
    };
    printing.AnimateLoader = [](QLabel& aLabel, bool aOn) { datamodule::TResourceModule::AnimateLoader(aLabel, aOn); };
  }
  forms::TPrintFontSource source;
  // The list is fetched when printing asks for it, with aAll choosing between the whole list and a
  // part of it. The number of selected rows below is taken once, at the time of the command.
  source.SortedFonts = [&aFrame](desktop::TBasicFontList& aList, bool aAll) {
    aFrame.Treeview().GetSortedFontList(&aList, aAll, false, true, desktop::ctFontFamilyName);
  };
  if (aFrame.Treeview().selectionModel() != nullptr)
    source.SelectedRows = static_cast<int>(aFrame.Treeview().selectionModel()->selectedRows().size());
  forms::ShowPrintCommand(printing, this, source, aPreview);
}

void TMainFormGlyphwarden::RescalePanels() {
  ApplyIcons();
  if (fInfoFrame != nullptr)
    fInfoFrame->ReinitDPIAwareness();
  // Starts from the window's font, not from the box's own, so the box takes on the new screen's
  // size; the italic style has to be set again because the fresh copy lacks it.
  QFont searchFont = font();
  searchFont.setItalic(true);
  beSearch->setFont(searchFont);
}

// ---- notifications ----------------------------------------------------------

void TMainFormGlyphwarden::CreateNotifications() {
  // Without a notification module the fNotifications slots stay as they are and nothing is shown.
  if (fContext.Notifications == nullptr)
    return;
  desktop::TGlyphwardenSettings& settings = *fContext.Settings;
  const auto click = desktop::TAppNotificationClick::Of<&TMainFormGlyphwarden::NotificationClick>(this);
  const auto events = desktop::TAppNotificationEvent::Of<&TMainFormGlyphwarden::NotificationEvent>(this);
  // Creates one notification and remembers it in the slot of its kind. Buttons, text, handler and
  // slot are set before it is shown, because showing can make it the active one and a click is
  // recognised by comparing with the slot. A delay of 0 shows it at once.
  auto create = [&](TNotificationKind aKind, desktop::TAppNotificationStyle aStyle, const char* aText,
                    const char* aDefault, std::uint32_t aDelay) {
    desktop::TAppNotification* notification = fContext.Notifications->CreateNotification(aStyle, aText, click);
    notification->Buttons = desktop::ButtonBit(desktop::nbDefault) | desktop::ButtonBit(desktop::nbClose);
    notification->DefaultText = aDefault;
    notification->OnEvent = events;
    fNotifications[aKind] = notification;
    if (aDelay == 0)
      notification->Show();
    else
      notification->ShowDelayed(aDelay);
  };
  const double now = NowAsFloatDate();
  // A reminder is due that many whole days after its stored date; a date
  // never stored starts the count today.
  auto due = [&](const char* aName, int aDays) {
    // A worked case for 100 days: stored 45000.25, now 45100.20 gives 99.95, floored to 99, so not
    // yet due; at 45100.25 it is. A missing date reads as 0, falls under 1 and is replaced by the
    // present time, so a new user waits the full span.
    const double stored = settings.ReadFloat("general", aName, 0);
    if (stored < 1) {
      settings.WriteFloat("general", aName, now);
      return false;
    }
    return std::floor(now - stored) >= aDays;
  };
  // The flag stays true until the notification is clicked or closed, so the hint returns at the
  // next start if the user never touched it.
  if (settings.ReadBool("general", "firstrun", true))
    create(nkFirstRun, desktop::nsInfo,
           "You can easily add fonts that are stored on your file system or network drive. In the main menu, select "
           "Library and then click Add Font Folder.",
           "Add Font Folder", 60000);
  if (fContext.SafeMode)
    create(nkSafeMode, desktop::nsWarning,
           "Glyphwarden is currently running in safe mode, so font previews are disabled. To return to normal mode, "
           "use Millwright to disable safe mode and then restart Glyphwarden.",
           "Disable Safe Mode", 0);
  if (due("promoteglyphwarden", 146))
    create(nkPromote, desktop::nsInfo,
           "It seems you like Glyphwarden. If so, do let other people know about it. Use twitter, Facebook, "
           "Instagram, or just call some friends to let them know about Glyphwarden!",
           "I like Glyphwarden...", 1000);
  // The font editor is not made for this platform: it is never installed.
  if (due("remindrunecarver", 176))
    create(nkRunecarver, desktop::nsInfo,
           "If you want to make your own fonts, or need to edit an existing font, do give Runecarver a try!",
           "Runecarver Info...", 1200000);
  if (due("remindbackup", 100))
    create(nkBackup, desktop::nsInfo,
           "Glyphwarden comes with a Lmx Service configuration utility that allows you to make backups of the "
           "database and the vault.",
           "Show It...", 120000);
}

void TMainFormGlyphwarden::ActiveNotificationChanged(desktop::TAppNotification* aNotification) {
  // The bar gets its content first and is placed afterwards, as its position is worked out for
  // what it now shows.
  fNotificationBar->SetActiveNotification(aNotification);
  PlaceNotificationBar();
}

void TMainFormGlyphwarden::PlaceNotificationBar() {
  if (fNotificationBar == nullptr)
    return;
  // Place positions the bar by the toolbar; the vertical position is then corrected when the
  // toolbar is hidden. QRect::bottom() is the last row inside, so a menu bar at 0 with height 22
  // has bottom 21 and the bar starts at 22.
  fNotificationBar->Place();
  // Without the main toolbar the bar goes right under the menu bar.
  if (tbMain->isHidden())
    fNotificationBar->move(fNotificationBar->x(), menuBar()->geometry().bottom() + 1);
  // The bar is a plain child lying over the work area, not part of the layout, so it must be
  // raised above the docks after each placement.
  fNotificationBar->raise();
}

void TMainFormGlyphwarden::NotificationClick(desktop::TAppNotification* aNotification,
                                             desktop::TAppNotificationButton aButton, bool&) {
  // Finds out which notification it was by comparing with the remembered pointers. What must be
  // stored is stored for both buttons, while the action behind the default button runs for that
  // button alone.
  desktop::TGlyphwardenSettings& settings = *fContext.Settings;
  const bool isDefault = aButton == desktop::nbDefault;
  if (aNotification == fNotifications[nkFirstRun]) {
    // Closing counts as seen too: the flag is cleared before the button is looked at. The safe
    // mode branch stores nothing, so that warning returns at each start while safe mode lasts.
    settings.WriteBool("general", "firstrun", false);
    if (isDefault)
      fShared->Action("acAddFolder")->trigger();
  } else if (aNotification == fNotifications[nkSafeMode]) {
    if (isDefault)
      fShared->Action("acMillwright")->trigger();
  } else if (aNotification == fNotifications[nkPromote]) {
    // Writing the present date restarts the count whichever button was used, so the reminder is
    // next due a full 146 days from now. The two branches below do the same with their own dates.
    settings.WriteFloat("general", "promoteglyphwarden", NowAsFloatDate());
  } else if (aNotification == fNotifications[nkRunecarver]) {
    settings.WriteFloat("general", "remindrunecarver", NowAsFloatDate());
  } else if (aNotification == fNotifications[nkBackup]) {
    settings.WriteFloat("general", "remindbackup", NowAsFloatDate());
    if (isDefault)
      fShared->Action("acMillwright")->trigger();
  }
}

void TMainFormGlyphwarden::NotificationEvent(desktop::TAppNotification* aNotification,
                                             desktop::TAppNotificationEventType aEvent) {
  // Only the end of a notification matters here. Its slot is nulled so that neither
  // NotificationClick nor the destructor works with a dead pointer.
  if (aEvent != desktop::neDestroying)
    return;
  for (desktop::TAppNotification*& notification : fNotifications)
    if (notification == aNotification)
      notification = nullptr;
}

// ---- module events ----------------------------------------------------------

void TMainFormGlyphwarden::StatisticsChanged(TObjectEx*) {
  // The font count is passed twice: once to choose singular or plural, once as the first number of
  // the text. 12 fonts with 5 active read "12 fonts, 5 active" in English.
  const std::int32_t fonts = fContext.Statistics->FontCount();
  const std::int32_t active = fContext.Statistics->ActiveCount();
  lblStatistics->setText(QString::fromStdString(NumberSnippetFormat(kLibraryStatistics, fonts, {fonts, active})));
}

void TMainFormGlyphwarden::SelectionCountChanged(std::int32_t aTotal, std::int32_t aValid) {
  // Two counts are kept apart: the total goes into the status bar, while the valid ones decide in
  // ActionUpdate whether install, load and uninstall are enabled. The label is emptied when
  // nothing is selected.
  fValidSelected = aValid;
  lblFontSelectionInfo->setText(
      aTotal == 0 ? QString() : QString::fromStdString(NumberSnippetFormat(kSelectedFont, aTotal, {aTotal})));
  // Posted so that the refresh runs after the current selection change has been dealt with; by
  // then fValidSelected holds the new count.
  QApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(kRefreshControlActions)));
}

void TMainFormGlyphwarden::SelectedSummaryReady(const TFontSummary* aSummary) {
  // The summary or its font info may be missing, for instance with nothing to describe; the
  // caption then falls back to program name and version.
  if (aSummary != nullptr && aSummary->FontInfo() != nullptr)
    UpdateCaption(aSummary->FontInfo()->fFullFontName);
  else
    UpdateCaption();
}

// ---- caption, arguments, layouts --------------------------------------------

void TMainFormGlyphwarden::UpdateCaption(const std::string& aFontName) {
  fLastFontName = aFontName;
  std::string caption = std::string(glyphwarden::kAppName) + " " + glyphwarden::kVersionText;
  if (!aFontName.empty())
    caption += " - " + aFontName;
  setWindowTitle(QString::fromStdString(caption));
}

void TMainFormGlyphwarden::ProcessArgs(module::TCommandLineArgsSource aSource, const std::vector<std::string>&) {
  // The arguments themselves are not looked at. A second start of the program only brings this
  // window to the front.
  if (aSource != module::casOtherInstance)
    return;
  // Handed over on the bus window's thread; the window is the GUI thread's.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Minimised and hidden are separate states: a minimised window is restored, one hidden
        // away is shown again. Both are settled before raising, which has no visible effect on a
        // hidden window.
        if (isMinimized())
          showNormal();
        if (isHidden())
          show();
        raise();
        activateWindow();
      },
      Qt::QueuedConnection);
}

// saveState returns binary data; base64 turns it into plain text that fits a string setting. The
// version number is stored inside the state and checked again by TrySetDockLayout.
std::string TMainFormGlyphwarden::GetDockLayout() { return saveState(kFactoryLayoutVersion).toBase64().toStdString(); }

bool TMainFormGlyphwarden::TrySetDockLayout(const std::string& aLayout) {
  // restoreState refuses data whose version differs from kFactoryLayoutVersion, so raising that
  // constant invalidates the stored layouts. On false the floating panels are not repaired, and
  // the caller has to choose another layout.
  const QByteArray state = QByteArray::fromBase64(QByteArray::fromStdString(aLayout));
  if (state.isEmpty() || !restoreState(state, kFactoryLayoutVersion))
    return false;
  gui::RepairFloatingDockSites(this);
  return true;
}

// Uses isHidden and not isVisible: the latter is also false while the window itself is not shown,
// and a layout saved at that moment would record the toolbar as switched off.
bool TMainFormGlyphwarden::GetMainToolbarVisible() { return !tbMain->isHidden(); }

void TMainFormGlyphwarden::SetMainToolbarVisible(bool aVisible) {
  // Also called when a layout is applied, so the menu's check mark is set here and not left to the
  // click. setChecked does not emit triggered, so the action does not call back. The bar moves
  // because its place depends on the toolbar.
  tbMain->setVisible(aVisible);
  fShared->Action("acMainToolbarToggle")->setChecked(aVisible);
  PlaceNotificationBar();
}

QTreeView* TMainFormGlyphwarden::FontListColumns() { return fFontViews != nullptr ? &fFontViews->Treeview() : nullptr; }

std::int32_t TMainFormGlyphwarden::FontListPreviewSize() {
  // The value after the key is the default for a setting not stored yet. These three readers and
  // the two above give the layout manager the values that belong to a layout.
  return fContext.Settings->ReadInteger("fontlist", "preview.size", 14);
}
double TMainFormGlyphwarden::FontListPreviewFactor() {
  return fContext.Settings->ReadFloat("fontlist", "preview.factor", 1.0);
}
std::int32_t TMainFormGlyphwarden::SamplePanelTextSize() {
  return fContext.Settings->ReadInteger("samplepanel", "textsize", 14);
}

void TMainFormGlyphwarden::TogglePanel(QDockWidget* aPanel) {
  // Goes by the dock's real state, not by the action's check mark, which the click has already
  // flipped; ActionUpdate brings the mark back in line.
  if (aPanel->isVisible()) {
    aPanel->close();
    return;
  }
  // A floating panel may have been hidden on a screen that is no longer there, so its position is
  // corrected before it is shown. The raise below brings a tabbed panel to the front of its tabs.
  if (aPanel->isFloating())
    gui::KeepFloatingPanelOnScreen(aPanel);
  aPanel->show();
  aPanel->raise();
}

// ---- quick search -----------------------------------------------------------

void TMainFormGlyphwarden::SetSearchCategory(const std::string& aCategory) {
  // An unknown name is kept and stored all the same; the button then shows "-" and Search builds
  // no source for it. With text already searched for, the search runs again at once under the new
  // category.
  const TSearchCategory* category = FindCategory(aCategory);
  fSearchCategory = aCategory;
  miSearchBy->setText(category != nullptr ? category->Caption : "-");
  for (QAction* item : fSearchMenu->actions())
    item->setChecked(item->data().toString().toStdString() == aCategory);
  fContext.Settings->WriteString("quicksearch", "category", aCategory);
  if (!fSearchText.empty())
    Search();
}

void TMainFormGlyphwarden::Search() {
  // Builds the view source from text and category. With category "foundry" and the text "mono" the
  // source is "[fields]", "foundryop=like" and "foundry=mono" on three lines, titled "By Foundry".
  // Without text or without a known category it stays empty.
  fSearchText = TrimmedText(beSearch->text());
  std::string source;
  std::string title;
  if (!fSearchText.empty())
    if (const TSearchCategory* category = FindCategory(fSearchCategory)) {
      // The text goes into the view source as typed; the service's view
      // compiler quotes it.
      source = std::string("[fields]\r\n") + category->Field + "op=like\r\n" + category->Field + "=" + fSearchText;
      title = category->Title;
    }
  // The timer and the loss of focus both come here, often with nothing changed. Comparing the
  // finished source, which holds category and text, avoids compiling the same view again; an
  // emptied box differs from the last search and so does go through.
  if (source == fPrevSearch)
    return;
  fPrevSearch = source;
  // OnCompileView, when set, takes the place of the font list and receives the view as one record.
  // Otherwise its four parts go to the list directly.
  const TQuickSearchView view{"Quick Search", source, title, false};
  if (OnCompileView)
    OnCompileView(view);
  else if (fFontViews != nullptr)
    fFontViews->SetCompileView(view.DisplayName, view.Source, view.Title, view.RefreshViewsPanel);
}

// ---- events -----------------------------------------------------------------

bool TMainFormGlyphwarden::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // Steers the search by focus and keys. Events other than a swallowed Enter go on to the box
  // through the base class at the end, so typing and focus work as usual.
  if (aWatched == beSearch) {
    switch (aEvent->type()) {
      case QEvent::FocusIn:
        // Forgetting the last source lets the same text search again when the user returns to the
        // box, since the list may show another view by then.
        fPrevSearch.clear();
        tmrSearch->start();
        break;
      case QEvent::FocusOut:
        // Stops the repeating timer first, then searches once more so that text typed just before
        // leaving is not lost.
        tmrSearch->stop();
        Search();
        break;
      case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(aEvent);
        // Enter is swallowed; the search needs no confirmation, as the running timer picks up the
        // text.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
          return true;
        tmrSearch->start();
        break;
      }
      default: break;
    }
  } else if (aWatched == lblFontOperationIssues) {
    // Reacts to the release, as a button would, with any mouse button. The status window may
    // already be open behind others, hence raise and activate after show.
    if (aEvent->type() == QEvent::MouseButtonRelease && fOpStatusForm != nullptr) {
      fOpStatusForm->show();
      fOpStatusForm->raise();
      fOpStatusForm->activateWindow();
      return true;
    }
  } else if (aWatched == tbMain) {
    // The bar follows the toolbar's bottom edge.
    if (aEvent->type() == QEvent::Move || aEvent->type() == QEvent::Resize || aEvent->type() == QEvent::Show ||
        aEvent->type() == QEvent::Hide)
      PlaceNotificationBar();
    // The bar's placement above returns nothing, so the toolbar still gets those events itself. A
    // drag is accepted here as soon as it carries URLs; whether the first one is a local file is
    // decided at the drop.
    if (aEvent->type() == QEvent::DragEnter) {
      auto* drag = static_cast<QDragEnterEvent*>(aEvent);
      if (drag->mimeData()->hasUrls()) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
      }
    } else if (aEvent->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(aEvent);
      const QList<QUrl> urls = drop->mimeData()->urls();
      // Just the first URL is used. If it is not a local file, the event is passed on to the base
      // class unaccepted.
      if (!urls.isEmpty() && urls.front().isLocalFile()) {
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        fShared->ProcessDroppedPath(urls.front().toLocalFile().toStdString());
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(aWatched, aEvent);
}

bool TMainFormGlyphwarden::event(QEvent* aEvent) {
  // Cast to int because the two ids are no members of QEvent::Type and would not fit a switch over
  // the enum.
  switch (static_cast<int>(aEvent->type())) {
    case kBringToFront:
      raise();
      activateWindow();
      return true;
    case kRefreshControlActions: fShared->RefreshControlActions(); return true;
    default: break;
  }
  return QMainWindow::event(aEvent);
}

void TMainFormGlyphwarden::changeEvent(QEvent* aEvent) {
  // The base class goes first so that the new state is settled. Minimize is queued because hiding
  // a window from within its own state change would interfere with the change under way; whether
  // it goes to the tray is left to the shared module.
  QMainWindow::changeEvent(aEvent);
  // Minimised: to the tray when the user wants it there.
  if (aEvent->type() == QEvent::WindowStateChange && isMinimized() && fShared != nullptr)
    QMetaObject::invokeMethod(this, [this] { fShared->Minimize(); }, Qt::QueuedConnection);
}

void TMainFormGlyphwarden::resizeEvent(QResizeEvent* aEvent) {
  QMainWindow::resizeEvent(aEvent);
  PlaceNotificationBar();
}

void TMainFormGlyphwarden::showEvent(QShowEvent* aEvent) {
  QMainWindow::showEvent(aEvent);
  // Show events come again after each hide or minimise, but FirstShow may run once only. The flag
  // is set before the call, so a show event caused by it does not start it again. The screen
  // signal is connected here because windowHandle() is null until the native window exists.
  if (!fNotFirstShow) {
    fNotFirstShow = true;
    // Moved to a screen of another density: the icons and the search box
    // follow.
    if (QWindow* window = windowHandle())
      connect(window, &QWindow::screenChanged, this, [this] { RescalePanels(); });
    FirstShow();
  }
  PlaceNotificationBar();
}

// Sets up what needs a shown window, in this order: record the factory layout, then replace it by
// the stored or designed one, then restore the search category, then the welcome window and the
// update check.
void TMainFormGlyphwarden::FirstShow() {
  desktop::TGlyphwardenSettings& settings = *fContext.Settings;
  // The factory layout: the designed one with six panels hidden.
  for (QDockWidget* panel : {dpFontTags, dpZoom, dpNote, dpTagsSearch, dpInformation, dpIntegrity})
    panel->hide();
  {
    // The factory layout is written anew at each start, from the state just arranged, so "factory"
    // matches the present set of panels. The scope closes the batch before another layout is
    // loaded. The recording must come before LoadLayoutById, or it would capture the user's own
    // layout.
    desktop::TSettingsBatch batch(settings);
    settings.WriteInteger("layout.factory", "layout.version", kFactoryLayoutVersion);
    settings.WriteString("layout.factory", "dockpositions", GetDockLayout());
  }
  if (fFactoryDefaults)
    ApplyDesignLayout();
  else
    fLayoutManager->LoadLayoutById("default");
  // fSearchText is still empty at this point, so choosing the category starts no search. The call
  // also writes the category back to the settings.
  SetSearchCategory(settings.ReadString("quicksearch", "category", "name"));
  fSearchText.clear();
  if (settings.ReadBool("startup", "showwelcome", true)) {
    // fWelcome is a guarded pointer: if the user closes the window and it is deleted, the
    // destructor's delete meets null. The welcome window is the queued call's context, so the call
    // is dropped if the window is gone by then.
    fWelcome = new TWelcomeForm(&settings, this);
    // Shown after this window came to the front, so that it stands above it.
    QMetaObject::invokeMethod(
        fWelcome.data(), [welcome = fWelcome.data()] { welcome->show(); }, Qt::QueuedConnection);
  }
  fShared->RefreshControlActions();
  // The automatic update check belongs to the program's own window.
  if (fContext.ProgramWindow)
    StartUpdateForm(this, settings.Wrapper(), true);
}

void TMainFormGlyphwarden::closeEvent(QCloseEvent* aEvent) {
  // After the first pass the layout is saved, so a second close event is accepted without saving
  // again.
  if (fClosing) {
    aEvent->accept();
    return;
  }
  desktop::TGlyphwardenSettings& settings = *fContext.Settings;
  // A hang while saving ends the process.
  if (fContext.ProgramWindow)
    TWatchDog::WatchIt(true, 30);
  // Switched off for the saving so that the writes do not set off listeners in a window about to
  // close. The catch below keeps an exception inside this function, so the switch back on is
  // reached in either case.
  settings.SetNotificationsEnabled(false);
  try {
    desktop::TSettingsBatch batch(settings);
    fLayoutManager->SaveLayout("default", "");
  } catch (const std::exception& e) {
    TExceptionHandler::StoreException(std::string("Saving the layout \"default\" failed: ") + e.what());
  }
  settings.SetNotificationsEnabled(true);
  // Set after the attempt to save, successful or not: a failure is stored in the log and must not
  // keep the window from closing.
  fClosing = true;
  aEvent->accept();
}

void TMainFormGlyphwarden::ActionUpdate() {
  // Sets checks, texts and availability from the real state, so it can run as often as wanted. It
  // relies on the commands being connected to triggered, which setChecked does not emit.
  datamodule::TSharedModule& shared = *fShared;
  // Relies on kPanels and fPanels having the same order. The font list has no action to check.
  for (std::size_t i = 0; i < kPanels.size(); ++i)
    if (kPanels[i].Toggle != nullptr)
      shared.Action(kPanels[i].Toggle)->setChecked(fPanels[i]->isVisible());
  const std::pair<const char*, int> themes[] = {{"acThemeAuto", datamodule::kThemeAuto},
                                                {"acThemeLight", datamodule::kThemeLight},
                                                {"acThemeDarkPolar", datamodule::kThemeDarkPolar},
                                                {"acThemeDarkImpressive", datamodule::kThemeDarkImpressive},
                                                {"acThemeWindows", datamodule::kThemeWindows}};
  for (const auto& [name, index] : themes)
    shared.Action(name)->setChecked(shared.ThemeIndex() == index);
  for (int slot = 0; slot < desktop::TLayoutManager::kShortcutCount; ++slot) {
    QAction* action = shared.Action("acLoadLayout" + std::to_string(slot + 1));
    std::string name;
    // An unbound slot is hidden and disabled: hiding removes it from the menu, disabling also
    // stops its shortcut. A bound one takes the layout's name as its text, so renaming a layout
    // shows up at the next refresh.
    const bool used = fLayoutManager->GetShortCutName(slot, name);
    action->setEnabled(used);
    action->setVisible(used);
    if (used)
      action->setText(QString::fromStdString(name));
  }
  // Takes the count from the last SelectionCountChanged. With one valid font the entry reads
  // "Install Selected Font", with three "Install Selected Fonts"; with none it is disabled.
  const std::int32_t valid = fValidSelected;
  const std::pair<const char*, const TNumberSnippetRec*> operations[] = {
      {"acInstall", &kInstallSelected}, {"acLoad", &kLoadSelected}, {"acUninstall", &kUninstallSelected}};
  for (const auto& [name, snippet] : operations) {
    QAction* action = shared.Action(name);
    action->setText(QString::fromStdString(NumberSnippetText(*snippet, valid)));
    action->setEnabled(valid > 0);
  }
  // The list is null during teardown, when losing the focus can still lead here.
  if (fFontViews != nullptr)
    fFontViews->ActionUpdate();
  // isHidden for the same reason as in GetMainToolbarVisible: a minimised or not yet shown window
  // must not clear the mark.
  shared.Action("acMainToolbarToggle")->setChecked(!tbMain->isHidden());
}

} // namespace qv::forms
