#pragma once
// The one main window of Glyphwarden: the menu bar with the quick search, the
// main toolbar, the status bar and eleven docked panels around the font
// list; it shows the in-app notifications, follows the selected font and
// the library statistics, applies the saved or factory layout on its first
// show and saves the layout "default" when it closes. Its commands are the
// shared actions; the window binds the ones that act on itself.
//
// Its window on the session's bus (class "TMainFormGlyphwarden") is where
// other instances find it; the arguments they hand over bring it to the
// front.
#include "desktop/client/utils/appnotifications.h"
#include "desktop/client/windows/hooking/windowproc.h"
#include "desktop/fontlist/glyphwarden/layoutmanager.h"
#include "desktop/shell/module/commandlineargs.h"
#include "foundation/utils/exceptions.h"

#include <QByteArray>
#include <QMainWindow>
#include <QPointer>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QDockWidget;
class QLabel;
class QLineEdit;
class QMenu;
class QToolBar;
class QToolButton;
class QTimer;

namespace qv {
class TFontSummary;
}
namespace qv::desktop {
class TFontViewFrame;
class TGlyphwardenChangeNotifier;
class TGlyphwardenCycleManager;
class TGlyphwardenFontCache;
class TGlyphwardenFontGrabber;
class TGlyphwardenFontOperator;
class TGlyphwardenGroupManager;
class TGlyphwardenIgnoredFonts;
class TGlyphwardenLibraryManager;
class TGroupsFrame;
class TGlyphwardenNotificationManager;
class TGlyphwardenTagManager;
class TGlyphwardenSelectedFontHandler;
class TGlyphwardenViewGenerator;
class TViewsPanel;
class TTagFrame;
class TNoteFrame;
class TFontIntegrityFrame;
class TFontInfoFrame;
class TGlyphwardenSummaryGenerator;
class TCategorizationFrame;
class TSampleFrame;
class TZoomFrame;
class TCharacterGridFrame;
class TGlyphwardenSettings;
class TGlyphwardenStatistics;
} // namespace qv::desktop
namespace qv::datamodule {
class TResourceModule;
class TSharedModule;
} // namespace qv::datamodule
namespace qv::frames {
class TAppNotificationBar;
}
namespace qv::glyphwarden {
class TPopupPanel;
}
namespace qv::gui {
class TFontViewShellHost;
class TGroupsShellHost;
class TIntegrityShellHost;
}

namespace qv::forms {

QV_DECLARE_EXCEPTION(EMainFormException, Exception);

// What the window works with; the program's modules by default. A module
// left out is not used (tests leave out what they do not look at).
struct TMainFormContext {
  desktop::TGlyphwardenSettings* Settings = nullptr;
  datamodule::TSharedModule* Shared = nullptr;
  const datamodule::TResourceModule* Resources = nullptr;
  desktop::TGlyphwardenNotificationManager* Notifications = nullptr;
  desktop::TGlyphwardenStatistics* Statistics = nullptr;
  desktop::TGlyphwardenSelectedFontHandler* SelectedFont = nullptr;
  // The information panel's comparison columns ask for their summaries.
  desktop::TGlyphwardenSummaryGenerator* Summaries = nullptr;
  desktop::TGlyphwardenViewGenerator* ViewGenerator = nullptr;
  desktop::TGlyphwardenChangeNotifier* ChangeNotifier = nullptr;
  desktop::TGlyphwardenFontCache* FontCache = nullptr;
  // The fonts' summaries and loaded copies for printing and the exports.
  desktop::TGlyphwardenFontGrabber* FontGrabber = nullptr;
  // The selection's font operations; their feedback also goes to the
  // operation status window.
  desktop::TGlyphwardenFontOperator* FontOperator = nullptr;
  desktop::TGlyphwardenTagManager* TagManager = nullptr;
  desktop::TGlyphwardenGroupManager* GroupManager = nullptr;
  desktop::TGlyphwardenLibraryManager* LibraryManager = nullptr;
  desktop::TGlyphwardenIgnoredFonts* IgnoredFonts = nullptr;
  bool SafeMode = false;
  // The program's own window: its close runs under the watchdog and its
  // end disconnects the program's client.
  bool ProgramWindow = false;
  // The service's status reports go to the progress popup.
  desktop::TGlyphwardenCycleManager* CycleManager = nullptr;
};
// The program's client object's modules and the program's shared and
// resource modules.
TMainFormContext ProgramMainFormContext();

// The view a quick search asks the font list for.
struct TQuickSearchView {
  std::string DisplayName;
  std::string Source;
  std::string Title;
  bool RefreshViewsPanel = false;
};

class TOperationStatusForm;
class TWelcomeForm;

class TMainFormGlyphwarden : public QMainWindow, public desktop::ILayoutHost {
  Q_OBJECT

public:
  // aArgs: the program's own arguments without its name.
  explicit TMainFormGlyphwarden(const std::vector<std::string>& aArgs = {},
                                TMainFormContext aContext = ProgramMainFormContext());
  ~TMainFormGlyphwarden() override;

  // "Glyphwarden <version>", and " - <font>" when a font is named.
  void UpdateCaption(const std::string& aFontName = {});
  void ProcessArgs(module::TCommandLineArgsSource aSource, const std::vector<std::string>& aArgs);
  windows::THookableWindow* WindowHandle() const { return fWindow.get(); }

  // ILayoutHost: the docking layout as Base64 of the window's saved state.
  QWidget* MainForm() override { return this; }
  std::string GetDockLayout() override;
  void SetDockLayout(const std::string& aLayout) override { TrySetDockLayout(aLayout); }
  bool GetMainToolbarVisible() override;
  void SetMainToolbarVisible(bool aVisible) override;
  QTreeView* FontListColumns() override;
  std::int32_t FontListPreviewSize() override;
  double FontListPreviewFactor() override;
  std::int32_t SamplePanelTextSize() override;
  void RescalePanels() override;
  // A new language: the panels rebuild their texts.
  void LanguageChange(const std::string& aLanguage);
  // False, and the current layout kept, when the text is no layout.
  bool TrySetDockLayout(const std::string& aLayout);
  // Every panel in its designed place, all shown.
  void ApplyDesignLayout();

  // The modules the window works with.
  const TMainFormContext& Context() const { return fContext; }
  desktop::TLayoutManager& LayoutManager() { return *fLayoutManager; }
  datamodule::TSharedModule& Shared() { return *fShared; }
  frames::TAppNotificationBar* NotificationBar() const { return fNotificationBar; }
  TOperationStatusForm* OperationStatusForm() const { return fOpStatusForm; }
  glyphwarden::TPopupPanel* PopupPanel() const { return fPopupPanel; }
  // The eleven panels in the order of the table (font list fourth).
  const std::array<QDockWidget*, 11>& Panels() const { return fPanels; }
  QDockWidget* Panel(const char* aObjectName) const;

  // Where the quick search's views go; the font list panel's SetCompileView
  // unless set.
  std::function<void(const TQuickSearchView&)> OnCompileView;
  // The font list panel (docked in dpFontViews) and the views panel (dpViews).
  desktop::TFontViewFrame* FontViewFrame() const { return fFontViews; }
  desktop::TViewsPanel* ViewsPanel() const { return fViewsPanel; }
  // The tag search (dpTagsSearch), note (dpNote) and tags (dpFontTags) panels.
  desktop::TTagFrame* TagFrame() const { return fTagFrame; }
  desktop::TNoteFrame* NoteFrame() const { return fNoteFrame; }
  // The integrity panel (dpIntegrity): the selected font's findings.
  desktop::TFontIntegrityFrame* IntegrityFrame() const { return fIntegrityFrame; }
  desktop::TFontInfoFrame* InformationFrame() const { return fInfoFrame; }
  desktop::TCategorizationFrame* CategorizationFrame() const { return fCategorizationFrame; }
  // The sample panel (dpSample).
  desktop::TSampleFrame* SampleFrame() const { return fSampleFrame; }
  // The character grid sets the character it shows.
  desktop::TZoomFrame* ZoomFrame() const { return fZoomFrame; }
  // The characters panel (dpCharacters).
  desktop::TCharacterGridFrame* CharacterGridFrame() const { return fCharacterGridFrame; }
  desktop::TGroupsFrame* GroupsPanel() const { return fGroupsPanel; }
  // What the font list panel's commands use of the program.
  gui::TFontViewShellHost& FontViewHost() const { return *fFontViewHost; }
  // The quick search: the category ("name", "family", "foundry", "tag",
  // "comment") and a search now.
  void SetSearchCategory(const std::string& aCategory);
  void Search();

  // Whether Ctrl is held while the window is made; tests say.
  static std::function<bool()> CtrlHeldAtStart;

  // "-AC" as the first argument closes the window this long after it was made.
  static constexpr int kAutoCloseMs = 10000;
  static constexpr int kSearchDelayMs = 1000;
  static constexpr int kFactoryLayoutVersion = 8;

  QDockWidget *dpViews, *dpTagsSearch, *dpGroups, *dpFontViews, *dpCharacters, *dpInformation, *dpIntegrity, *dpNote,
      *dpFontTags, *dpSample, *dpZoom;
  QToolBar* tbMain;
  QLineEdit* beSearch;
  QToolButton* miSearchBy;
  QLabel* lblFontSelectionInfo;
  QLabel* lblStatistics;
  QLabel* lblToolbarStatus;
  QLabel* lblFontOperationIssues;
  QTimer* tmrSearch;
  QTimer* tmrAutoClose;

protected:
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;
  bool event(QEvent* aEvent) override;
  void changeEvent(QEvent* aEvent) override;

private:
  void CreatePanels();
  void CreateUserDataPanels();
  // The characters panel in dpCharacters, after the zoom and sample panels it feeds.
  void CreateCharacterGrid();
  void ShowTagManager(std::int32_t aPreselect);
  void BindToolWindows();
  void CreateMenus();
  void CreateToolbar();
  void CreateStatusBar();
  void CreateQuickSearch();
  void BindActions();
  void CreateNotifications();
  void FirstShow();
  void ActionUpdate();
  void TogglePanel(QDockWidget* aPanel);
  void ApplyIcons();
  // The font list panel's print commands.
  void ShowPrint(desktop::TFontViewFrame& aFrame, bool aPreview);
  void PlaceNotificationBar();

  // module events
  void ActiveNotificationChanged(desktop::TAppNotification* aNotification);
  void NotificationClick(desktop::TAppNotification* aNotification, desktop::TAppNotificationButton aButton,
                         bool& aClose);
  void NotificationEvent(desktop::TAppNotification* aNotification, desktop::TAppNotificationEventType aEvent);
  void StatisticsChanged(TObjectEx* aSender);
  void SelectionCountChanged(std::int32_t aTotal, std::int32_t aValid);
  void SelectedSummaryReady(const TFontSummary* aSummary);

  std::unique_ptr<windows::THookableWindow> fWindow;
  TMainFormContext fContext;
  std::unique_ptr<datamodule::TSharedModule> fOwnShared;
  datamodule::TSharedModule* fShared = nullptr;
  std::unique_ptr<desktop::TLayoutManager> fLayoutManager;
  std::unique_ptr<gui::TFontViewShellHost> fFontViewHost;
  frames::TAppNotificationBar* fNotificationBar = nullptr;
  TOperationStatusForm* fOpStatusForm = nullptr;
  QPointer<TWelcomeForm> fWelcome;
  glyphwarden::TPopupPanel* fPopupPanel = nullptr;
  desktop::TFontViewFrame* fFontViews = nullptr;
  desktop::TViewsPanel* fViewsPanel = nullptr;
  desktop::TTagFrame* fTagFrame = nullptr;
  desktop::TNoteFrame* fNoteFrame = nullptr;
  std::unique_ptr<gui::TIntegrityShellHost> fIntegrityHost;
  desktop::TFontIntegrityFrame* fIntegrityFrame = nullptr;
  desktop::TFontInfoFrame* fInfoFrame = nullptr;
  desktop::TCategorizationFrame* fCategorizationFrame = nullptr;
  desktop::TSampleFrame* fSampleFrame = nullptr;
  desktop::TZoomFrame* fZoomFrame = nullptr;
  desktop::TCharacterGridFrame* fCharacterGridFrame = nullptr;
  desktop::TGroupsFrame* fGroupsPanel = nullptr;
  std::unique_ptr<gui::TGroupsShellHost> fGroupsHost;
  std::array<QDockWidget*, 11> fPanels{};
  QMenu* fSearchMenu = nullptr;
  QTimer* fActionUpdate = nullptr;
  // The notifications of this window, by kind; cleared when one closes.
  enum TNotificationKind { nkFirstRun, nkSafeMode, nkPromote, nkRunecarver, nkBackup, nkCount };
  std::array<desktop::TAppNotification*, nkCount> fNotifications{};
  bool fFactoryDefaults = false;
  bool fNotFirstShow = false;
  bool fClosing = false;
  std::int32_t fValidSelected = 0;
  std::string fSearchCategory = "name";
  std::string fSearchText;
  std::string fPrevSearch;
  std::string fLastFontName;
};

} // namespace qv::forms
