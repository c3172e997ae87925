#pragma once
// The "Tag Search" panel: the tags in use, each marked as included in the
// search (fonts that carry it), excluded (fonts that do not) or not
// searched. Every change of the marks shows a tag view in the font list;
// while a search is shown the list narrows to the tags of the found fonts
// with their counts there, and excluded tags stay without a count.
#include "desktop/client/glyphwarden/tagmanager/taglist.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QIcon;
class QLabel;
class QToolBar;

namespace qv {
class TDBResultSet;
}

namespace qv::desktop {

class TFontViewFrame;
class TGlyphwardenSettings;
class TGlyphwardenTagManager;
class TTagListModel;
class TTagTreeView;

struct TTagFrameContext {
  TGlyphwardenTagManager* TagManager = nullptr;
  TGlyphwardenSettings* Settings = nullptr;
  std::function<QIcon(int)> Icon16;
  // The save-view dialog: true and the view's name on OK. Without it the
  // search cannot be saved as a view.
  std::function<bool(std::string& aName)> AskViewName;
};

class TTagFrame : public QWidget {
public:
  static constexpr const char* kSection = "tagpanel";
  static constexpr const char* kDisplayName = "Tag Search";
  static constexpr int kIconNormal = 101, kIconIncluded = 102, kIconExcluded = 104;

  // aFontViews borrowed; it outlives the panel. The panel takes the font
  // list panel's tag view results.
  TTagFrame(TTagFrameContext aContext, TFontViewFrame& aFontViews, QWidget* aParent = nullptr);
  ~TTagFrame() override;

  void Loaded();
  void TagViewReady(TDBResultSet& aTagSet);
  // Marks of a tag: forced, or toggled (Ctrl toggles the exclusion).
  void SetMark(std::uint32_t aTagId, TTagState aState);
  void ToggleMark(std::uint32_t aTagId, bool aCtrl);
  void ApplySearch();
  void NewSearch();
  void Sort(int aColumn);  // -1: the current column reversed

  TTagList& View() { return *fView; }
  TTagTreeView* Tree() const { return vstTree; }
  QLabel* NoTagsLabel() const { return lblNoTags; }
  QAction* Action(const char* aName) const;
  const std::string& CompileData() const { return fCompileData; }
  // The source text of the marks.
  static std::string CompileText(const TTagList& aList);

protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
  QAction* NewAction(const char* aName, const char* aCaption, const char* aHint);
  void TagListChanged(TGlyphwardenTagManager* aSender);
  void LoadUsedTags();
  void Rebuild();
  void RememberSelection();
  void ReadSettings();
  void UpdateSortActions();
  void ActionsUpdate();
  const TTagListEntry* FirstSelected() const;
  void MarksChanged();
  void ViewFromTags();

  TTagFrameContext fContext;
  TFontViewFrame& fFontViews;
  std::unique_ptr<TTagList> fView;
  std::int64_t fSelectedId = -1;
  bool fDirty = false;
  std::string fCompileData;
  bool fFirstTime = true;
  int fSortColumn = 2;
  TSortDirection fSortDirection = sdDescending;
  int fUpdateCount = 0;

  QToolBar* tbTagsPanel = nullptr;
  TTagTreeView* vstTree = nullptr;
  TTagListModel* fModel = nullptr;
  QWidget* pnlNoSearch = nullptr;
  QLabel* lblNoTags = nullptr;
};

} // namespace qv::desktop
