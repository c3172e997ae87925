#pragma once
// The tag manager window: every tag of the catalogue with the number of
// fonts carrying it; tags are added, renamed, deleted, merged and the unused
// ones cleaned up through the tag manager client. After each change a busy
// bar shows, and every command but the sorting waits, until the client
// reports its reloaded list; the window then reloads and keeps the
// selection.
#include "desktop/client/glyphwarden/tagmanager/taglist.h"
#include "desktop/vcl/forms/qvbase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QAction;
class QProgressBar;
class QStatusBar;
class QToolBar;

namespace qv::desktop {
class TGlyphwardenSettings;
class TGlyphwardenTagManager;
class TTagListModel;
class TTagTreeView;
}

namespace qv::forms {

class TTagManagerForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr const char* kSection = "fonttagset";

  // Both borrowed; they outlive the window.
  TTagManagerForm(desktop::TGlyphwardenTagManager& aTagManager, desktop::TGlyphwardenSettings* aSettings,
                  QWidget* aOwner = nullptr);
  ~TTagManagerForm() override;

  // A tag id of 0 or more is selected.
  void Initialize(std::int32_t aPreselect);
  void Sort(int aColumn);  // -1: the current column reversed
  bool Busy() const;
  QAction* Action(const char* aName) const;
  desktop::TTagTreeView* Tree() const { return vstTree; }
  desktop::TTagList& View() { return *fView; }
  int SortColumn() const { return fSortColumn; }
  desktop::TSortDirection SortDirection() const { return fSortDirection; }
  QString StatusText() const;
  // The dialogs and questions; by default the add-tag dialog, the rename
  // dialog and a Yes/No box. Tests answer them.
  std::function<bool(std::string& aName)> AskNewName;
  std::function<bool(const std::string& aOld, std::string& aNew)> AskRename;
  std::function<bool(const std::string& aQuestion)> Confirm;
  // The image acReverseSort shows: 5 descending, 6 ascending.
  int ReverseSortImage() const { return fSortDirection == desktop::sdDescending ? 5 : 6; }

  QToolBar* tbTagsPanel;
  desktop::TTagTreeView* vstTree;
  QProgressBar* pbLoading;
  QStatusBar* StatusBar1;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;

private:
  QAction* NewAction(const char* aName, const char* aCaption, const char* aShortCut);
  void TagListChanged(desktop::TGlyphwardenTagManager* aSender);
  void Reload();
  void Refresh();
  void ShowBusy();
  void ActionsUpdate();
  void StoreSettings();
  bool NameCheck(const std::string& aName);
  void NewTag();
  void Rename();
  void Delete();
  void DeleteUnused();
  void Merge();

  desktop::TGlyphwardenTagManager& fTagManager;
  desktop::TGlyphwardenSettings* fSettings;
  std::unique_ptr<desktop::TTagList> fView;
  desktop::TTagListModel* fModel = nullptr;
  TCardinalList fSelectedIds;
  int fSortColumn = 2;
  desktop::TSortDirection fSortDirection = desktop::sdDescending;
};

// Shows the window modally.
void ShowTagManager(desktop::TGlyphwardenTagManager& aTagManager, desktop::TGlyphwardenSettings* aSettings,
                    std::int32_t aPreselect, QWidget* aOwner);

} // namespace qv::forms
