#pragma once
// The registry fixer window: the font registry problems the service has
// found (values naming damaged or missing files, fonts installed twice or
// not loaded, fonts on the network), one row each, repaired through the
// font operator: the chosen issues go as one registry fix, and the local
// fonts that can take the place of network ones as one install after it.
// The list comes whole from the registry fixer client; the window asks
// again when the service reports changed issues and after each repair.
#include "desktop/client/utils/resultrows.h"
#include "desktop/vcl/forms/qvbase.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv::desktop {
class TGlyphwardenChangeNotifier;
class TGlyphwardenFontOperator;
class TGlyphwardenRegistryFixer;
class TGlyphwardenSettings;
class TStringTreeSorter;
struct TGlyphwardenRegistryFixerReadyParms;
} // namespace qv::desktop

namespace qv::forms {

// The columns of an issue row, in the order the service sends them.
enum TRegistryIssueColumn : std::size_t {
  vcIssueId = 0,
  vcStatus = 1,
  vcIssueType = 2,
  vcErrorMsg = 3,
  vcCollectionId = 4,
  vcFontName = 5,
  vcRegKey = 6,
  vcRegPath = 7,
  vcInserted = 8,
};

// The "Info/Solution" text of an issue kind.
std::string RegistryIssueSolutionText(std::int64_t aIssueType);
// The "Name" cell: the font's name; without one, the registry value's name
// without its " (TrueType)" ending.
std::string RegistryIssueNameText(const std::vector<desktop::TResultField>& aRow);

// What the window works with; a member left out is not used.
struct TRegistryFixerContext {
  // Placement, columns and sorting are kept there.
  desktop::TGlyphwardenSettings* Settings = nullptr;
  desktop::TGlyphwardenRegistryFixer* RegistryFixer = nullptr;
  desktop::TGlyphwardenFontOperator* FontOperator = nullptr;
  desktop::TGlyphwardenChangeNotifier* ChangeNotifier = nullptr;
};
// The program's client modules.
TRegistryFixerContext ProgramRegistryFixerContext();

class TRegistryFixerForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 948;
  static constexpr int kClientHeight = 439;
  static constexpr int kHelpContext = 296;
  static constexpr const char* kFormName = "registryfixer";
  static constexpr const char* kSection = "registryissues";

  explicit TRegistryFixerForm(TRegistryFixerContext aContext, QWidget* aOwner = nullptr);
  ~TRegistryFixerForm() override;

  // Disables the window and asks for the issue list.
  void RequestList();
  // The fixed state the screenshot macro shows.
  void PrepareScreenshot();

  bool GuiEnabled() const { return fGuiEnabled; }
  const desktop::TResultRows& DataSet() const { return fDataSet; }
  // The row of the service's list a tree item shows.
  const std::vector<desktop::TResultField>* RowOf(const QTreeWidgetItem* aItem) const;

  QTreeWidget* vstView;
  QAction* acRepairSelected;
  QAction* acRepairAll;
  QAction* acRescan;
  QPushButton* btnRepairSelected;
  QPushButton* btnRepairAll;
  QPushButton* btnRescan;
  QPushButton* btnHelp;
  QPushButton* btnClose;
  QProgressBar* pbLoading;
  QStatusBar* StatusBar1;
  QMenu* pmView;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

private:
  void ListReady(desktop::TGlyphwardenRegistryFixerReadyParms& aParms, bool& aAccepted);
  void IssuesChanged(std::uint32_t aLastIssueId, std::uint32_t aTotalIssues);
  void RepairReady();
  void Repair(bool aAll);
  void Rescan();
  void ShowList();
  void EnableGui(bool aFlag);
  void UpdateActions();
  void PlaceBusyBar();
  void RestoreState();
  void StoreState();

  TRegistryFixerContext fContext;
  desktop::TResultRows fDataSet;
  std::unique_ptr<desktop::TStringTreeSorter> fSorter;
  bool fGuiEnabled = false;
  std::uint32_t fCurrViewId = 0;
  std::uint32_t fLastIssueId = 0;
  std::uint32_t fLastCount = 0;
  bool fPlacementRestored = false;
  bool fShownOnce = false;
};

// Shows the window modally.
void ShowRegistryFixer(TRegistryFixerContext aContext, QWidget* aOwner);

} // namespace qv::forms
