#pragma once
// The invalid font resources window: the font files the service found and
// rejected (empty files, files that are no font, fonts with integrity
// errors, metrics files without their outline file) with the reason of
// each, the findings of the selected file, its folder in the file manager,
// and deleting such files through a font operation, after which the list
// is asked for again. The window asks the view generator client for the
// service's view of the files with errors.
#include "desktop/shell/dialogs/sizedialog.h"

#include <QRect>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QProgressBar;
class QPushButton;
class QSplitter;
class QTreeWidget;

namespace qv {
class TVirtualResultSet;
}
namespace qv::desktop {
class IIntegrityFrameHost;
class TFontIntegrityFrame;
class TGlyphwardenFontOperator;
class TGlyphwardenSettings;
class TGlyphwardenViewGenerator;
class TGlyphwardenViewGeneratorReadyParms;
class TStringTreeSorter;
} // namespace qv::desktop
namespace qv::gui {
struct TFileManagerRequest;
}

namespace qv::forms {

// The Error column's text of an error code: 1 "File not found", 2 "Empty
// file", 3 "Ancient font format", 4 "Integrity error", 5 "PFB file
// missing", 6 "Not a font file", any other "<unknown>".
std::string ResourceErrorText(std::int64_t aErrorCode);
// The Info column: nothing without findings, the one finding, or the last
// of several; its marker (the first four characters) cut off.
std::string ResourceErrorInfo(std::int64_t aErrorCount, const std::string& aReason);

// What the window works with; a member left out is not used.
struct TInvalidFontResourcesContext {
  // Placement, columns and sorting are kept there.
  desktop::TGlyphwardenSettings* Settings = nullptr;
  desktop::TGlyphwardenViewGenerator* ViewGenerator = nullptr;
  desktop::TGlyphwardenFontOperator* FontOperator = nullptr;
  // The findings panel's pictures.
  const desktop::IIntegrityFrameHost* IntegrityHost = nullptr;
};

class TInvalidFontResourcesForm : public dialogs::TAbstractSizeDialog {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 935;
  static constexpr int kClientHeight = 505;
  static constexpr int kScreenshotHeight = 350;
  static constexpr int kNodeHeight = 17;
  static constexpr int kHelpContext = 298;
  static constexpr const char* kSection = "invalidfonts";
  static constexpr const char* kNoSelectionText = "[-] No or multiple items selected";

  // The list's columns.
  enum TColumn : int { colFile, colPath, colError, colInfo, colFileSize, colModified, colAdded, kColumnCount };
  // The columns of the service's view.
  enum TViewColumn : int {
    vcResId,
    vcFileName,
    vcPath,
    vcFileSize,
    vcModified,
    vcErrorCount,
    vcErrorReason,
    vcErrorCode,
    vcInserted,
    kViewColumnCount
  };

  // aOwner: the main window. The list is asked for at once.
  explicit TInvalidFontResourcesForm(TInvalidFontResourcesContext aContext, QWidget* aOwner = nullptr);
  ~TInvalidFontResourcesForm() override;

  // The fixed rows the documentation's screenshot shows.
  void PrepareScreenshot();

  // Waiting for a list (or for a delete to end).
  bool Busy() const { return !fGUIEnabled; }
  QAction* Action(const char* aName) const;
  std::int32_t CurrentViewId() const { return fCurrViewId; }
  desktop::TStringTreeSorter& Sorter() const { return *fSorter; }

  // The file manager asked to show a file (false: none answered; the
  // folder is opened then), the folder opener and the error box. Tests
  // replace them.
  std::function<bool(const gui::TFileManagerRequest&)> CallFileManager;
  std::function<bool(const std::string& aFolder)> OpenFolder;
  std::function<void(const std::string& aText)> ShowError;

  QTreeWidget* vstView;
  QProgressBar* pbLoading;
  QSplitter* spltIntegrity;
  desktop::TFontIntegrityFrame* fraIntegrityFrame;
  QPushButton* btnDeleteSingle;
  QPushButton* btnDeleteAll;
  QPushButton* btnHelp;
  QPushButton* btnClose;
  QMenu* pmRightClick;

public slots:
  // Esc closes as Close does.
  void reject() override;

protected:
  void showEvent(QShowEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;

private:
  class TResErrorItem;

  QAction* NewAction(const char* aName, const char* aCaption);
  void RequestView();
  void ViewReady(desktop::TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted);
  void SetDataSet(std::unique_ptr<TVirtualResultSet> aDataSet);
  void SetBusy(bool aBusy);
  void ActionsUpdate();
  void SelectionChanged();
  void DeleteRows(bool aAll);
  void OperationDone();
  void OpenFileLocation();
  void PlaceProgressBar();
  void RestoreState();
  void StoreState();

  TInvalidFontResourcesContext fContext;
  std::unique_ptr<desktop::TStringTreeSorter> fSorter;
  std::unique_ptr<TVirtualResultSet> fDataSet;
  std::int32_t fCurrViewId = 0;
  bool fGUIEnabled = false;
  bool fPlacementRestored = false;
  QRect fRestoredGeometry;
  bool fShownOnce = false;
};

// Shows the window modally.
void ShowInvalidFontResources(TInvalidFontResourcesContext aContext, QWidget* aOwner);

} // namespace qv::forms
