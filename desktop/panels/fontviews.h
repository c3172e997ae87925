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
#include "desktop/fontlist/glyphwarden/previews.h"
#include "desktop/fontlist/glyphwarden/viewgenerator.h"
#include "foundation/utils/exceptions.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QTimer;
class QToolBar;

namespace qv {
class TChangeNotificationList;
}

namespace qv::desktop {

class TGlyphwardenChangeNotifier;
class TGlyphwardenFontCache;
class TGlyphwardenSelectedFontHandler;
class TGlyphwardenSettings;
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
};

class TFontViewFrame : public QWidget {
public:
  static constexpr const char* kSection = "fontlist";
  static constexpr const char* kCurrentView = "%current%";
  static constexpr const char* kActiveView = "%active%";
  static constexpr int kLoaderShowMs = 400;
  static constexpr int kLoaderHideMs = 100;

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

  // Called when a reply arrives whose request asked for the views panel
  // to reload its user views.
  std::function<void()> OnViewsPanelRefresh;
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
};

} // namespace qv::desktop
