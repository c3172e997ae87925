#pragma once
// The plug-in manager window: the plug-ins the service offers for other
// applications of the machine, with the version offered, whether and in
// which version each is installed and what became of the last request; it
// sends install, uninstall and update requests through the plug-in manager
// client. Every answer carries the whole list again, which replaces the one
// shown; the window asks again when the service reports a change.
#include "desktop/vcl/forms/qvbase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace qv::desktop {
class TGlyphwardenChangeNotifier;
class TGlyphwardenPluginManager;
class TPluginManagerEntry;
struct TPluginManagerReadyParams;
} // namespace qv::desktop

namespace qv::forms {

// "%d.%d.%d": major, minor and release of a version.
std::string PluginVersionText(std::uint64_t aVersion);
// The text of an entry's status code, with its status date where the text
// names one.
std::string PluginStatusText(const desktop::TPluginManagerEntry& aEntry);
// The "Status" and "Info" cells of an entry.
std::string PluginStatusCell(const desktop::TPluginManagerEntry& aEntry);
std::string PluginInfoCell(const desktop::TPluginManagerEntry& aEntry);

// What the window works with; a member left out is not used.
struct TPluginFormContext {
  desktop::TGlyphwardenPluginManager* PluginManager = nullptr;
  desktop::TGlyphwardenChangeNotifier* ChangeNotifier = nullptr;
};
// The program's client modules.
TPluginFormContext ProgramPluginFormContext();

class TPluginForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 814;
  static constexpr int kClientHeight = 395;
  // How long the screenshot state waits for a list with rows.
  static constexpr int kScreenShotWaitMs = 10000;

  explicit TPluginForm(TPluginFormContext aContext, QWidget* aOwner = nullptr);
  ~TPluginForm() override;

  // Asks for the list again.
  void RequestList();
  // The fixed state the screenshot macro shows: waits (bounded) until the
  // list has rows, then selects the last and focuses "&Close".
  void PrepareScreenShot();

  using TEntries = std::vector<std::unique_ptr<desktop::TPluginManagerEntry>>;
  const TEntries& List() const { return fList; }
  bool GUIBlocked() const { return fGUIBlocked; }
  // The entry of the selected row, or none.
  const desktop::TPluginManagerEntry* SelectedEntry() const;

  QTreeView* lvPlugins;
  QAction* acInstall;
  QAction* acUninstall;
  QAction* acUpdate;
  QPushButton* btnInstall;
  QPushButton* btnUninstall;
  QPushButton* btnUpdate;
  QPushButton* btnClose;
  QProgressBar* pbLoading;
  QMenu* pmPlugins;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

private:
  class TPluginModel;
  enum TRequest { rqInstall, rqUninstall, rqUpdate };

  void ListReady(desktop::TPluginManagerReadyParams& aParms, bool& aAccepted);
  void PluginsChanged();
  void Send(TRequest aRequest);
  void UpdateActions();
  void PlaceBusyBar();

  TPluginFormContext fContext;
  TEntries fList;
  TPluginModel* fModel = nullptr;
  bool fGUIBlocked = false;
  std::uint32_t fShownRequestId = 0;
  bool fShownOnce = false;
};

// Shows the window modally.
void ShowPluginManager(TPluginFormContext aContext, QWidget* aOwner);

} // namespace qv::forms
