#pragma once
// The font list panel: it owns the font list control and is the one place
// where views become font lists. The views panel, the quick search and the
// other panels tell it which view to show; it asks the view generator
// client, hands the reply of the latest request to the list (replies of
// superseded requests are dropped) and keeps the list current from the
// service's change notifications. Around the list: the preview text and
// size, categorisation, family grouping and the "Loading..." overlay, shown
// only for views that take longer than 400 ms.
//
// A compiled view (quick search, tag search, the view editor) keeps its
// source, so that a refresh compiles it again.
#include "desktop/client/glyphwarden/groupmanager.h"
#include "desktop/fontlist/glyphwarden/previews.h"
#include "desktop/fontlist/glyphwarden/viewgenerator.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/utils/exceptions.h"
#include "protocol/tanglewood/fontoperator.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;

namespace qv {
class TChangeNotificationList;
class TFontSummary;
}

namespace qv::gui {
class TApplicationProgress;
}

namespace qv::desktop {

class TBasicFontList;
class TGlyphwardenChangeNotifier;
class TGlyphwardenFontCache;
class TGlyphwardenFontGrabber;
class TGlyphwardenFontOperator;
class TGlyphwardenSelectedFontHandler;
class TGlyphwardenSettings;
class TGlyphwardenTagManager;
class TTagList;
class TVirtualFontTreeView;
class TFontListCacheAdapter;

QV_DECLARE_EXCEPTION(EFontViewFrameException, Exception);

enum TCurrentViewStyle { cvsNone, cvsActive, cvsNamed, cvsGroup, cvsTag };
enum TLoaderAction { laLoaderPreShow, laLoaderShowing, laLoaderPreHide, laLoaderHidden };

struct TGroupViewData {
  std::uint32_t GroupId = 0;
  bool Recursive = false;
  bool KeepInSync = false;
  bool Networked = false;
};

// The path of a font file from a resource path: a collection member's path
// "file|index" (exactly one "|") gives the file; any other text is whole.
std::string FontFilePath(const std::string& aResourcePath);

// The shared edit commands on the list, in the order (and with the bits) of
// the shell's action-control registry.
enum TFontListEditAction : std::uint8_t {
  feCut, feCopy, fePaste, feDelete, feIgnore, feSelectAll, feInvertSel
};
constexpr std::uint8_t EditActionBit(TFontListEditAction aAction) { return static_cast<std::uint8_t>(1u << aAction); }

// What of the program the panel's commands need and the shell provides:
// questions that can be switched off, the bulk-operation guard, the delete
// and file location dialogs, the file manager and the group clipboard.
class IFontViewHost {
public:
  // ConfirmAction of the shared module: the settings key under "warnings",
  // caption and question; true to go on.
  virtual bool ConfirmAction(const std::string& aKey, const std::string& aCaption, const std::string& aQuestion) = 0;
  virtual bool VerifyFontOperation(std::int32_t aCount, TFontOperation aOperation) = 0;
  // The delete fonts dialog for the shown group (GroupId 0: a view); its
  // choice is remembered whether it ends with OK or not. False when
  // cancelled.
  virtual bool ChooseDeleteOperation(const TGroupViewData& aGroup, TFontOperation& aOperation) = 0;
  // The file location dialog over a font's resource paths; false when
  // cancelled.
  virtual bool ChooseFontFile(const std::vector<std::string>& aResourcePaths, std::string& aPath) = 0;
  // Shows the file in the desktop's file manager.
  virtual void ShowInFileManager(const std::string& aPath) = 0;
  // The group clipboard.
  virtual void CopyGroupFonts(const TCardinalList& aFontIds) = 0;
  virtual void CutGroupFonts(const TCardinalList& aFontIds, const TGroupViewData& aGroup) = 0;
  virtual void PasteGetGroupFonts(TCardinalList& aFontIds, std::uint8_t& aAction, TGroupViewData& aSource) = 0;
  virtual bool HasGroupFonts() = 0;
  // The HTML export: its wizard, then the fonts aFonts gives (all or the
  // selection, sorted by family name) exported; aSelectedRows sets the
  // wizard's range. Nothing in a host without exports.
  virtual void ShowHTMLExport(int /*aSelectedRows*/,
                              const std::function<void(bool aAll, TBasicFontList& aFonts)>& /*aFonts*/) {}

protected:
  ~IFontViewHost() = default;
};

class TFontViewFrame;

// What the panel works with. A module left out is not used.
struct TFontViewFrameContext {
  TGlyphwardenViewGenerator* ViewGenerator = nullptr;
  TGlyphwardenSettings* Settings = nullptr;
  TGlyphwardenChangeNotifier* ChangeNotifier = nullptr;
  TGlyphwardenSelectedFontHandler* SelectedFont = nullptr;
  // The private font cache: the list draws previews with the fonts it
  // loads, and a refresh flushes it.
  TGlyphwardenFontCache* FontCache = nullptr;
  // The program's translation of the built-in views' names; the name itself
  // when not given.
  std::function<std::string(const std::string&)> TranslateViewName;
  // Opens the options on the preview texts; the action stays disabled
  // without it.
  std::function<void()> EditPreviewText;
  // The commands on the selection; without the operator, tag manager,
  // group manager or host, what needs them does nothing.
  TGlyphwardenFontOperator* FontOperator = nullptr;
  TGlyphwardenTagManager* TagManager = nullptr;
  TGlyphwardenGroupManager* GroupManager = nullptr;
  IFontViewHost* Host = nullptr;
  // Printing (false) and the print preview (true) of the list's fonts, which
  // the program's printing runs; without it the commands do nothing.
  std::function<void(TFontViewFrame& aFrame, bool aPreview)> Print;
  // The font file export: the font data comes through the grabber, the
  // work shows in a progress dialog on the application progress (one of the
  // panel's own when not given). Without the grabber only fonts the
  // catalogue does not know are exported.
  TGlyphwardenFontGrabber* FontGrabber = nullptr;
  gui::TApplicationProgress* ApplicationProgress = nullptr;
};

class TFontViewFrame : public QWidget {
public:
  static constexpr const char* kSection = "fontlist";
  static constexpr const char* kCurrentView = "%current%";
  static constexpr const char* kActiveView = "%active%";
  static constexpr int kLoaderShowMs = 400;
  static constexpr int kLoaderHideMs = 100;
  // The font file export's last folder.
  static constexpr const char* kExportSection = "exportresources";
  static constexpr std::uint32_t kExportEndWaitMs = 60000;

  explicit TFontViewFrame(TFontViewFrameContext aContext, QWidget* aParent = nullptr);
  ~TFontViewFrame() override;

  // What the constructor leaves to the end of the window's loading: the
  // settings, the caption "(No view selected)" and the list's events.
  void Loaded();

  void SetNamedView(const std::string& aDisplayName, const std::string& aViewName, bool aForce);
  void SetGroupView(const std::string& aDisplayName, const TGroupViewData& aGroupData, bool aForce);
  void SetCompileView(const std::string& aDisplayName, const std::string& aSource, const std::string& aTitle,
                      bool aOnViewReadyRefreshViewsPanel);
  void SetTagView(const std::string& aDisplayName, const std::string& aSource);
  // Shows the current view again, keeping the user's place.
  void Refresh();
  // F5: drops the cached fonts and previews, then Refresh.
  void RefreshAction();
  void ApplySettings();
  void LanguageChange();
  // Fills the main window's "Sort by" menu as it opens: an item per column
  // in index order, the sort column ticked; choosing one sorts ascending by it.
  void FillSortMenu(QMenu& aMenu);

  TVirtualFontTreeView& Treeview() const { return *fTreeView; }
  TCurrentViewStyle ViewStyle() const { return ffViewStyle; }
  const TGroupViewData& GroupData() const { return fGroupData; }
  const std::string& ViewName() const { return fViewName; }
  const std::string& DisplayName() const { return fDispName; }
  const std::string& ViewSource() const { return fViewSource; }
  // The caption as the dock shows it.
  const QString& Caption() const { return fCaption; }
  TLoaderAction LoaderAction() const { return fLoaderAction; }
  bool OverlayVisible() const;
  std::int32_t CurrentViewId() const { return fCurrViewId; }
  std::int32_t RequestedViewId() const { return fReqdViewId; }
  TPreviewList& Previews() { return fPreviews; }
  QComboBox* PreviewTextBox() const { return cmbPreviewText; }
  QComboBox* PreviewSizeBox() const { return cmbPreviewSize; }
  QAction* Action(const char* aName) const;

  // ---- commands on the selected fonts ----
  // The selection's font ids, whole families included.
  TCardinalList SelectedFontIds() const;
  void PerformSelectedFontsOperation(TFontOperation aFontOperation);
  void PerformSelectedFontsOperationEx(TFontOperation aFontOperation, const TCardinalList& aFontIds);
  // Moves (foMoveFonts) or copies (foCopyFonts) fonts from one group into
  // another.
  void SelectedFontsOp(TFontOperation aFontOperation, TCardinalList& aFontIds, const TGroupViewData& aSrcGroup,
                       const TGroupViewData& aDstGroup);
  void ProcessDelete();
  void ProcessIgnore();
  void ToggleFontPreview();
  void ResetFontSize();
  void SelectDuplicates();
  void SetRating(std::int32_t aRating);
  void IncludeTag(std::uint32_t aTagId);
  void ExcludeTag(std::uint32_t aTagId);
  bool ConfirmTagAction(int aCount);
  // Per entry of aTagList (same order): 2 every selected font or family row
  // carries the tag, 1 some do, 0 none does.
  std::vector<int> GetTagStatus(const TTagList& aTagList);
  // The note of the first selected font row that has one.
  std::string GetNoteStatus() const;
  // The tag manager changed tags: the selected rows read theirs again.
  void InvalidateTags();
  // The HTML export of the shown fonts or the selection, through the host.
  void ShowHTMLExport();
  // Asks for a folder and writes the selected fonts' files into it, the
  // catalogue's fonts on a worker under a progress dialog, never replacing a
  // file.
  void ExportToFileSystem();
  // Shows the selected font's file in the file manager: its only file, or
  // the one the user picks of several.
  void OpenContainingFolder();
  void OpenContainingFolderOf(const TFontSummary* aSummary);
  void ShowPrint();
  void ShowPrintPreview();
  // The shared edit commands the list supports now, as EditActionBit bits.
  std::uint8_t SupportedEditActions() const;
  void DoEditAction(TFontListEditAction aAction);
  // The popup's state as it opens: the rating ticked, the folder command.
  void PopupUpdate();
  // The action update: the rating actions.
  void ActionUpdate();
  QMenu* ListPopup() const { return pmListPopup; }
  QMenu* TagsMenu() const { return fTagsMenu; }

  // The groups panel's handler of the group lists that moving and copying
  // fonts into a user group bring back; none: the lists are dropped.
  TGroupManagerReadyCallBack OnGroupsReady;
  // Called when a reply arrives whose request asked for the views panel
  // to reload its user views.
  std::function<void()> OnViewsPanelRefresh;
  // A tag view's result arrived: its tag set, rows of (tag id, number of
  // found fonts carrying the tag).
  std::function<void(TDBResultSet& aTagSet)> OnTagViewReady;
  // The caption changed (also written to a parent dock's title).
  std::function<void(const QString&)> OnCaptionChange;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;

private:
  // What was shown when the last reply was taken; a failed request goes
  // back to it.
  struct TShownView {
    TCurrentViewStyle Style = cvsNone;
    std::string DispName, ViewName, Source, Title, CaptionRaw, CaptionTranslated;
    TGroupViewData Group;
    bool HideNotActive = false;
  };

  void CreateToolbar();
  void CreatePopup();
  QAction* NewAction(const char* aName, const char* aCaption, const char* aHint);
  void ViewReady(TGlyphwardenViewGeneratorReadyParms& aParms, bool& aAccepted);
  void CompileView(const std::string& aDisplayName, const std::string& aSource, const std::string& aTitle,
                   bool aRefreshViewsPanel, bool aForce);
  void AfterRequest(std::int32_t aId, bool aReAsk);
  void SetLoaderAction(TLoaderAction aAction);
  void LoaderTimer();
  void UpdateCaption();
  void ToolbarUpdate();
  void SelectionReport();
  void UserDataChanged(const TChangeNotificationList& aChanges);
  void LibraryChanged();
  void ActiveChanged();
  void SettingsChanged() { ApplySettings(); }
  void PreviewTextChanged(int aIndex, const QString& aTyped);
  void ApplyPreviewSize();
  void SetCategory(int aCategory);
  void SaveColumns();
  void PlaceOverlay();
  std::string Translated(const std::string& aName) const;
  TShownView Snapshot() const;
  void CreateCommands(QMenu* aRateMenu);
  void FillTagsMenu();
  void FontRateChange(std::int32_t aFontId, int aRating, bool& aAbort);
  void FontStateToggle(std::int32_t aFontId, bool aToggle);
  bool AvailableFontSelected() const;
  void CountSelection();

  TFontViewFrameContext fContext;
  TVirtualFontTreeView* fTreeView = nullptr;
  std::unique_ptr<TFontListCacheAdapter> fCacheAdapter;
  std::int32_t fCurrViewId = 0;
  std::int32_t fReqdViewId = 0;
  std::int32_t fViewsPanelRefreshId = -1;
  bool fNewViewId = false;
  std::string fCaptionRaw;
  std::string fCaptionTranslated;
  int fNewCount = -1;
  TCurrentViewStyle ffViewStyle = cvsNone;
  std::string fDispName;
  std::string fViewName;
  std::string fViewSource;
  std::string fViewTitle;
  TGroupViewData fGroupData;
  TLoaderAction fLoaderAction = laLoaderHidden;
  TPreviewList fPreviews;
  TShownView fShown;
  QString fCaption;
  bool fApplying = false;
  bool fLoaded = false;

  QToolBar* tbFontView = nullptr;
  QComboBox* cmbPreviewText = nullptr;
  QComboBox* cmbPreviewSize = nullptr;
  QFrame* fOverlay = nullptr;
  QLabel* lblLoading = nullptr;
  QTimer* tmrLoader = nullptr;
  QMenu* pmListPopup = nullptr;
  QMenu* fCategoryMenu = nullptr;
  QMenu* fTagsMenu = nullptr;
  QMenu* fRateMenu = nullptr;
  std::unique_ptr<TTagList> fList;
  // Selected fonts, and those with a collection, as of the last selection
  // change.
  int fSelected = 0;
  int fValidSelected = 0;
};

} // namespace qv::desktop
