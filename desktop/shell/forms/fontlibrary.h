#pragma once
// The font folders window: the library folders the service indexes, with
// how each is kept in sync and when it was last refreshed; folders are
// added, changed and removed through the entry dialog, rescanned and turned
// into groups. Every change goes to the library manager client, whose
// answer (the whole folder list) replaces the shown one; a library change
// the service reports asks for the list again. While a list is awaited
// after a change a busy bar shows and only the commands that need no
// answer work.
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/vcl/forms/qvbase.h"

#include <cstdint>
#include <functional>
#include <string>

class QAction;
class QIcon;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace qv::desktop {
class TGlyphwardenChangeNotifier;
class TGlyphwardenSettings;
} // namespace qv::desktop

namespace qv::forms {

// The list's columns.
enum TFontLibraryColumn { flcPath, flcSync, flcRecursive, flcLastRefresh, flcAdded, flcCount };

// A cell's text as the list shows it.
std::string FontLibraryCellText(const desktop::TFontLibraryEntry& aEntry, int aColumn);

// What the window works with; all borrowed, they outlive it.
struct TFontLibraryContext {
  desktop::TGlyphwardenLibraryManager* LibraryManager = nullptr;
  desktop::TGlyphwardenChangeNotifier* ChangeNotifier = nullptr;
  // The column widths are kept there.
  desktop::TGlyphwardenSettings* Settings = nullptr;
  // The program's 16-pixel icons by index; none: rows without icons.
  std::function<QIcon(int aIndex)> Icon16;
};

class TFontLibraryForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 773;
  static constexpr int kClientHeight = 353;
  static constexpr int kHelpContext = 271;
  static constexpr const char* kColumnsSection = "fontfolders";
  static constexpr int kIconRefreshPending = 26;
  static constexpr int kIconNotAvailable = 31;

  explicit TFontLibraryForm(TFontLibraryContext aContext, QWidget* aOwner = nullptr);
  ~TFontLibraryForm() override;

  // The fixed state the screenshot macro shows.
  void PrepareScreenShot();
  bool Busy() const;
  QAction* Action(const char* aName) const;
  const desktop::TFontLibraryItemList& List() const { return fList; }
  // The selected entry, or none.
  const desktop::TFontLibraryEntry* SelectedEntry() const;
  void SelectRow(int aRow);

  // The entry dialog on aEntry (shown modally, finalised whatever the
  // answer); true on OK. Tests play it.
  std::function<bool(desktop::TFontLibraryEntry& aEntry)> EditEntry;
  // A Yes/No question; true for Yes.
  std::function<bool(const std::string& aQuestion)> Confirm;

  QTreeView* lvLibrary;
  QProgressBar* pbLoading;
  QPushButton* btnAdd;
  QPushButton* btnRemove;
  QPushButton* btnModify;
  QPushButton* btnRefresh;
  QPushButton* btnRefreshAll;
  QPushButton* btnHelp;
  QPushButton* btnClose;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;

private:
  class TLibraryModel;

  QAction* NewAction(const char* aName, const char* aCaption);
  desktop::TLibraryManagerReadyCallBack ListCallBack();
  void ListReady(desktop::TLibraryManagerReadyParams& aParms, bool& aAccepted);
  void LibraryChanged();
  void SetList(desktop::TFontLibraryItemList aList);
  void ShowBusy();
  void HideBusy();
  void ActionsUpdate();
  void Add();
  void Modify();
  void Remove();
  void Refresh();
  void RefreshAll();
  void CreateGroups();

  TFontLibraryContext fContext;
  desktop::TFontLibraryItemList fList;
  TLibraryModel* fModel = nullptr;
};

// Shows the window modally.
void ShowFontLibrary(TFontLibraryContext aContext, QWidget* aOwner);

} // namespace qv::forms
