#pragma once
// The ignored fonts window: the fonts the user told the service to ignore,
// which the catalogue no longer shows, with their type and when they were
// ignored; "Unignore" takes them back into the catalogue through the
// ignored fonts client. Every answer carries the whole list and replaces the
// shown one; a library change the service reports asks for it again. While
// an answer is awaited a busy bar shows and the commands wait.
#include "desktop/client/glyphwarden/ignoredfonts.h"
#include "desktop/vcl/forms/qvbase.h"

#include <cstdint>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace qv::desktop {
class TGlyphwardenChangeNotifier;
class TGlyphwardenSettings;
class TStringTreeSorter;
} // namespace qv::desktop

namespace qv::forms {

// The type column's text of a font type id (its lower seven bits count).
std::string IgnoredFontTypeText(std::uint32_t aTypeId);
// The "Ignored" column's text of a UNIX time: "--" before 1980-01-01
// 00:00:01, else the local "dd-mm-YYYY hh:mm:ss".
std::string IgnoredFontTimeText(std::int64_t aUnixTime);

// What the window works with; all borrowed, they outlive it.
struct TIgnoredFontsContext {
  desktop::TGlyphwardenIgnoredFonts* IgnoredFonts = nullptr;
  desktop::TGlyphwardenChangeNotifier* ChangeNotifier = nullptr;
  // Placement, columns and sorting are kept there.
  desktop::TGlyphwardenSettings* Settings = nullptr;
};

class TIgnoredFontsForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kClientWidth = 686;
  static constexpr int kClientHeight = 380;
  static constexpr int kHelpContext = 299;
  static constexpr const char* kSection = "ignoredfonts";
  // The list's columns.
  enum TColumn { icName, icType, icIgnored, icCount };

  explicit TIgnoredFontsForm(TIgnoredFontsContext aContext, QWidget* aOwner = nullptr);
  ~TIgnoredFontsForm() override;

  // Asks the service for the list; the commands wait for it.
  void RequestList();
  // The fixed state the screenshot macro shows.
  void PrepareScreenShot();
  bool GuiEnabled() const { return fGuiEnabled; }
  // A cell's text as the list shows it.
  QString CellText(const QTreeWidgetItem& aItem, int aColumn) const;
  QString StatusText() const;

  QTreeWidget* vstView;
  QProgressBar* pbLoading;
  QPushButton* btnUnignoreSelected;
  QPushButton* btnUnignoreAll;
  QPushButton* btnHelp;
  QPushButton* btnClose;
  QStatusBar* StatusBar1;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;

private:
  class TTimeDelegate;

  void ListReady(desktop::TGlyphwardenIgnoredFontsReadyParms& aParms, bool& aAccepted);
  void LibraryChanged();
  void ShowList();
  void EnableGui(bool aEnabled);
  void Unignore(bool aAll);
  void RestoreState();
  void StoreState();
  void Detach();
  desktop::TIgnoredFontsReadyCallBack ListCallBack();

  TIgnoredFontsContext fContext;
  std::unique_ptr<desktop::TResultRows> fDataSet;
  std::unique_ptr<desktop::TStringTreeSorter> fSorter;
  QLabel* fCount = nullptr;
  bool fGuiEnabled = false;
  bool fAttached = false;
  std::uint32_t fCurrViewId = 0;
};

// Shows the window modally.
void ShowIgnoredFonts(TIgnoredFontsContext aContext, QWidget* aOwner);

} // namespace qv::forms
