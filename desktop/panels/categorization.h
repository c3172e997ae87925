#pragma once
// The "Tags" panel: every tag of the catalogue with its usage count and,
// for the fonts selected in the font list, whether all, some or none of
// them carry it (the state icon). Tags are added to and removed from the
// selected fonts by the toolbar, the context menu, Space, a click on a
// state icon and the text editor line; a hundred fonts or more ask first.
// Requests are fire-and-forget: the panel changes when the tag manager
// reports the new tag list.
#include "desktop/client/glyphwarden/tagmanager/taglist.h"
#include "foundation/fontlibrary.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QIcon;
class QPlainTextEdit;
class QSplitter;
class QToolBar;

namespace qv {
class TFontSummary;
}

namespace qv::desktop {

class TFontViewFrame;
class TGlobalRequestManager;
class TGlyphwardenSelectedFontHandler;
class TGlyphwardenSettings;
class TGlyphwardenTagManager;
class TTagListModel;
class TTagTreeView;

struct TCategorizationFrameContext {
  TGlyphwardenSelectedFontHandler* SelectedFont = nullptr;
  TGlyphwardenTagManager* TagManager = nullptr;
  TGlyphwardenSettings* Settings = nullptr;
  // The program's shared 16-pixel icons by index; none without it.
  std::function<QIcon(int)> Icon16;
  // The add-tag dialog with the tag manager's name check: true and the
  // name on OK.
  std::function<bool(std::string& aName)> AskNewTag;
  // The tag manager window, modal; the tag id to select or -1.
  std::function<void(std::int32_t aPreselect)> ShowTagManager;
};

class TCategorizationFrame : public QWidget {
public:
  static constexpr const char* kSection = "fonttagset";
  static constexpr int kIconSome = 100, kIconNone = 101, kIconAll = 102;

  // aFontViews borrowed; it outlives the panel.
  TCategorizationFrame(TCategorizationFrameContext aContext, TFontViewFrame& aFontViews, QWidget* aParent = nullptr);
  ~TCategorizationFrame() override;

  void Loaded();
  void SelectedFontReady(const TFontSummary* aSummary, std::int32_t aCollectionId, TFontUsageStatus aStatus,
                         const std::u16string& aFullNameLoad);
  // The editor line's Enter.
  void ApplyEditorText();
  // Space released on the tree.
  void ToggleSelectedTags();
  void IconClick(std::uint32_t aTagId, bool aCtrl);
  // Fonts of the font list dropped on a tag: its selected fonts get the tag.
  void DropFontsOn(std::uint32_t aTagId);
  void Sort(int aColumn);  // -1: the current column reversed
  void LoadSettings();

  TTagList& TagList() { return *fTagList; }
  TTagTreeView* Tree() const { return vstTree; }
  QPlainTextEdit* Editor() const { return mmoTagsSet; }
  QAction* Action(const char* aName) const;
  int SortColumn() const { return fSortColumn; }
  TSortDirection SortDirection() const { return fSortDirection; }
  bool EditingEnabled() const { return fEditing; }

protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

private:
  QAction* NewAction(const char* aName, const char* aCaption, const char* aHint);
  void TagListChanged(TGlyphwardenTagManager* aSender);
  void UpdateTagStates();
  void Rebuild();
  void StoreSelection();
  void EnableEditing(bool aEnabled);
  void UpdateControls();
  void SaveSettings();
  void ActionsUpdate();
  // Fonts acted on, after the confirmation; empty when declined or none.
  TCardinalList ConfirmedFonts();
  void AddSelected(bool aAdd);
  void NewTag();
  void OpenTagManager();
  bool DragEvent(QEvent* aEvent);
  // Leaves the modules' handlers (also when the main window ends first).
  void Detach(TGlobalRequestManager* aSender);

  TCategorizationFrameContext fContext;
  TFontViewFrame& fFontViews;
  std::unique_ptr<TTagList> fTagList;
  TCardinalList fSelectedIds;
  int fSortColumn = 1;
  TSortDirection fSortDirection = sdDescending;
  bool fShowText = false;
  bool fEditing = false;
  bool fLoadingSettings = false;
  bool fDetached = false;

  QToolBar* tbViewsPanel = nullptr;
  TTagTreeView* vstTree = nullptr;
  TTagListModel* fModel = nullptr;
  QSplitter* Splitter1 = nullptr;
  QPlainTextEdit* mmoTagsSet = nullptr;
};

} // namespace qv::desktop
