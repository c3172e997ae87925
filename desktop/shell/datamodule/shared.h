#pragma once
// Every command of Glyphwarden as one action of the list aclMainMenu, so that
// menus, toolbars, popup menus and shortcuts of all windows share one set of
// commands with one enabled and marked state; and the helpers the panels and
// dialogs share: confirmations that can be switched off, the guard for bulk
// font operations, the rating stars, dropped files, the names of built-in
// views, the themes and the shared edit commands on the focused control.
//
// The module also answers the client modules' requests of the shell
// (message boxes, actions by name, the options) while it lives.
#include "desktop/client/utils/shellservices.h"
#include "desktop/shell/glyphwarden/actioncontrols.h"
#include "desktop/shell/win7/taskbarprogress.h"
#include "foundation/utils/exceptions.h"

#include <QObject>
#include <QRect>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QAction;
class QDBusVariant;
class QKeySequence;
class QPainter;
class QSystemTrayIcon;
class QWidget;

namespace qv::desktop {
class TGlyphwardenSettings;
}
namespace qv::datamodule {

class TIconList;

QV_DECLARE_EXCEPTION(ESharedModuleException, Exception);

// One command as the action list describes it.
struct TActionInfo {
  const char* Name;
  const char* Category;
  const char* Caption;
  const char* ShortCut;  // a key sequence in portable text; empty for none
  const char* Hint;      // "short|long", or one text for both; empty for none
};

// The whole action list in its design order.
const std::vector<TActionInfo>& SharedActionTable();

// Theme indices: 3 follows the desktop, 4 light, 5 polar dark, 6 dark,
// 7 the platform's own style.
inline constexpr int kThemeAuto = 3;
inline constexpr int kThemeLight = 4;
inline constexpr int kThemeDarkPolar = 5;
inline constexpr int kThemeDarkImpressive = 6;
inline constexpr int kThemeWindows = 7;

// The verb of a font operation in the bulk questions ("install", "load", ...).
std::string FontOperationVerb(std::uint32_t aOperation);

// One star of a rating row: the icon list image and where it goes.
struct TRatingStar {
  int ImageIndex;
  int Left;
  int Top;
};
// The stars DrawRating paints, in order. aAlignment: 0 left, 1 right, 2 centre
// (any other value as right).
std::vector<TRatingStar> RatingStars(int aStarWidth, int aStarHeight, bool aDrawEmpty, int aRating, int aAlignment,
                                     const QRect& aRect);

// The free target names for a dropped file and its companion in the
// destination folder; numbered "name0.ext" ... when taken by other bytes.
struct TDropTarget {
  std::string Source;
  std::string Target;
  std::string CompanionSource;  // empty without a companion
  std::string CompanionTarget;
  bool AlreadyThere = false;
};
TDropTarget FindDropTarget(const std::string& aFile, const std::string& aFolder);

class TSharedModule : public QObject, public TObjectEx, public desktop::IShellServices {
  Q_OBJECT
  QV_OBJECT(TSharedModule, ESharedModuleException)

public:
  // aSettings borrowed (none: the program's client object's, when there is
  // one). Installs the module as the shell's services.
  explicit TSharedModule(desktop::TGlyphwardenSettings* aSettings = nullptr, QObject* aParent = nullptr);
  ~TSharedModule() override;
  TSharedModule(const TSharedModule&) = delete;
  TSharedModule& operator=(const TSharedModule&) = delete;

  // The action of that name; raises for a name not in the list.
  QAction* Action(std::string_view aName) const;
  const std::vector<QAction*>& aclMainMenu() const { return fActions; }
  // The action that handles the key sequence, or none.
  QAction* ActionForShortCut(const QKeySequence& aKeys) const;

  // ---- helpers ----
  bool ConfirmAction(QWidget* aOwner, const std::string& aSettingsName, const std::string& aCaption,
                     const std::string& aQuestion);
  bool VerifyFontOperation(std::int32_t aCount, std::uint32_t aOperation);
  bool CheckThisOrSimilarFontIsInstalledOrLoaded(QWidget* aOwner, const std::string& aCaption, bool aActive);
  static void DrawRating(QPainter& aCanvas, const TIconList* aImages, bool aDrawEmpty, int aRating, int aAlignment,
                         const QRect& aRect);
  void AddFontFolder(const std::string& aFolder);
  void ProcessDroppedPath(const std::string& aPath);
  // Copies into aFolder, never overwriting; false when a copy failed.
  bool ProcessDroppedFiles(const std::vector<std::string>& aFiles, const std::string& aFolder);
  static std::string TranslateInformationRowText(const std::string& aText);
  static std::string TranslateViewColumnText(const std::string& aText);
  static std::string TranslateLibraryViewsText(const std::string& aText);

  // ---- themes ----
  void SetTheme(int aIndex);
  void HandleThemes();
  int ThemeIndex() const { return fThemeIndex; }
  // Whether the theme index 3 shows light; none: the desktop portal's
  // colour scheme (nothing when the portal does not say).
  std::function<std::optional<bool>()> AppsUseLightTheme;
  // Told after the style changed (the main window tells its panels).
  std::function<void()> OnStyleChanged;
  // Dark palette in use now.
  bool DarkThemeActive() const { return fDark; }

  // ---- edit commands and updates ----
  glyphwarden::TActionControls& ActionControls() { return *fActionControls; }
  void RefreshControlActions();
  // The main window's action update, run before the edit actions are set.
  std::function<void()> OnMainActionListUpdate;
  void RestoreFromTray();
  void Minimize();

  // ---- help ----
  // The help's contents, or a box saying the help file could not be opened.
  void ShowHelpContents();
  // The help's contents page in the program's folder.
  static std::string HelpFileName();
  // The about window, modal, with the credits of the list components.
  void ShowAbout();
  static const char* AboutCredits();

  // ---- hooks of later windows and of tests ----
  // Asked for a folder to add in place of the font folder dialog (tests).
  std::function<void(const std::string& aFolder)> OnAddFontFolder;
  // Refreshes the groups panel's library folder after dropped files.
  std::function<void()> OnDroppedFilesCopied;
  // The main window to close on Exit and to parent boxes on.
  std::function<QWidget*()> MainWindow;
  // The plug-in and registry fixer windows (acPlugins, acRegistryFixer);
  // unset: modal over the program's client modules, and nothing while the
  // program has no client.
  std::function<void()> OnShowPlugins;
  std::function<void()> OnShowRegistryFixer;
  // Where the configuration utility is looked for.
  std::string MillwrightPath() const;

  // IShellServices
  void ShowMessageBox(const std::string& aText, desktop::TMessageIcon aIcon) override;
  void RunAction(const std::string& aAction) override;
  void ShowOptions(const std::string& aPage) override;

  // Every message box the module shows goes here first; tests record them.
  std::function<bool(const std::string& aText, desktop::TMessageIcon aIcon)> OnMessageBox;

  // The progress on the program's taskbar button.
  win7::TTaskbarProgress& TaskbarProgress1() { return fTaskbarProgress; }

private slots:
  // The desktop portal reports a changed setting; a new colour scheme
  // re-applies the automatic theme.
  void PortalSettingChanged(const QString& aNamespace, const QString& aKey, const QDBusVariant& aValue);

private:
  void CreateActions();
  void WatchPortal();
  void ConnectActions();
  void ExecuteEditAction(glyphwarden::TCtrlAction aAction);
  void UpdateEditActions();
  void RunMillwright();
  desktop::TGlyphwardenSettings* Settings() const;

  desktop::TGlyphwardenSettings* fSettings;
  std::vector<QAction*> fActions;
  std::unique_ptr<glyphwarden::TActionControls> fActionControls;
  std::unique_ptr<QSystemTrayIcon> fTray;
  int fThemeIndex = kThemeAuto;
  bool fPortalWatched = false;
  bool fDark = false;
  QString fPlatformStyle;
  win7::TTaskbarProgress fTaskbarProgress;
};

// The program's module: null before start-up step 9 and after the unit
// finalisation.
TSharedModule* SharedModule();
void SetSharedModule(TSharedModule* aModule);

} // namespace qv::datamodule
