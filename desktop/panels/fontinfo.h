#pragma once
// The information panel: the catalogue's summary of the selected font as a
// tree of sections and property rows, and a comparison of up to five fonts
// side by side in five value columns. Rows whose shown values agree are
// tinted green, rows whose values differ red. A pinned column keeps its
// font while the selection moves on; fonts dragged from the font list fill
// the columns from the one they are dropped on.
#include "desktop/client/glyphwarden/summarygenerator.h"

#include <QFrame>
#include <QIcon>
#include <QTreeView>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class TChangeNotificationList;
class TFontSummary;
}

class QPainter;

namespace qv::desktop {

class TGlobalRequestManager;
class TGlyphwardenChangeNotifier;
class TGlyphwardenSelectedFontHandler;
class TGlyphwardenSettings;
class TGlyphwardenTagManager;

enum TSummaryField : int {
  sfNone,
  sfFullFontName,
  sfFamily,
  sfStyle,
  sfType,
  sfInstalled,
  sfLoaded,
  sfVersion,
  sfRegular,
  sfItalic,
  sfWeight,
  sfWidth,
  sfMonospaced,
  sfSymbol,
  sfKerning,
  sfEmbedding,
  sfGlyphs,
  sfCharacters,
  sfUnitsPerEm,
  sfCapHeight,
  sfxHeight,
  sfTypoAscender,
  sfTypoDescender,
  sfTypoLineGap,
  sfContentsLayoutVersion,
  sfExtCopyright,
  sfExtTrademark,
  sfExtDescription,
  sfExtManufacturer,
  sfExtDesigner,
  sfExtLicense,
  sfExtURLVendor,
  sfExtURLDesigner,
  sfExtURLLicense,
  sfSampleText,
  sfPanose1,
  sfPanose2,
  sfPanose3,
  sfPanose4,
  sfPanose5,
  sfPanose6,
  sfPanose7,
  sfPanose8,
  sfPanose9,
  sfPanose10,
  sfClassification,
  sfFeatures,
  sfCreated,
  sfModified,
  sfFileSize,
  sfResources,
  sfFoundry,
  sfGroups,
  sfNote,
  sfRating,
  sfTags
};

// One node of the tree: a section or a property row.
struct TSummaryNode {
  // The views panel's nodes share the first names: these stay inside.
  enum TNodeType : int { ntUnknown, ntSection, ntProperty };
  enum TCompareState : int { ntIgnore, ntCompare, ntEqual, ntLargerThan, ntLesserThan };

  TNodeType NodeType = ntUnknown;
  TSummaryField Field = sfNone;
  std::string Value;  // the English caption, translated when drawn
  TCompareState Compare = ntIgnore;
};

// Value texts of the rows.
std::string InfoTypeText(int aFontType, char aVariation);
std::string InfoFlagText(char aFlag);
std::string InfoItalicText(char aItalic, int aItalicAngle);
std::string InfoWeightText(int aWeight);
std::string InfoWidthText(int aWidth);
std::string InfoEmbeddingText(int aEmbedding);
std::string InfoVersionText(std::int64_t aThousandths);
std::string InfoFileSizeText(std::int64_t aBytes);
// The nine captions of PANOSE digits 2 to 10 for a family kind.
std::vector<std::string> PanoseNames(int aFamilyKind);

// Asks the service for summaries: font id, blocks, callback; the request id.
using TSummaryRequester = std::function<std::int32_t(std::uint32_t, TSummaryBlocks, TSummaryGeneratorReadyCallback)>;

// One comparison slot: the font of one value column and its summary.
class TComparisonItem {
public:
  static constexpr std::uint16_t kFullBlocks = 255;
  static constexpr std::uint16_t kRefreshBlocks = 96;

  TComparisonItem(TSummaryRequester aRequester, std::function<void(TSummaryGeneratorReadyCallback)> aAbort);
  virtual ~TComparisonItem();
  TComparisonItem(const TComparisonItem&) = delete;
  TComparisonItem& operator=(const TComparisonItem&) = delete;

  TFontSummary* Summary() const { return fSummary.get(); }
  // Shows aSummary (taken) without asking the service; none shows nothing.
  void SetSummary(std::unique_ptr<TFontSummary> aSummary);
  std::int32_t FontId() const { return fFontId; }
  // Asks for the font (-1 empties the slot; the shown font again refreshes
  // its groups and tags; while a request is out only the latest is queued).
  void SetFontId(std::int32_t aValue);
  bool Visible() const { return fFontId >= 0 || InFlight(); }
  bool Locked() const { return fLocked; }
  void SetLocked(bool aValue) { fLocked = aValue; }
  bool InFlight() const { return fCurrRequestId != fRequestId; }
  std::function<void()> OnChange;

  virtual void DoChange();
  virtual void ClearSummary();
  // The replies of the full request and of the refresh.
  virtual void SummaryReady(TSummaryGeneratorReadyParams& aParms, bool& aKeepData);
  virtual void SummaryRefreshed(TSummaryGeneratorReadyParams& aParms, bool& aKeepData);

private:
  void StartQueued();

  std::uint32_t fCurrRequestId = 0;
  std::uint32_t fRequestId = 0;
  std::int32_t fFontId = -1;
  std::uint32_t fLastId = 0;
  bool fDoRequest = false;
  std::unique_ptr<TFontSummary> fSummary;
  bool fLocked = false;
  TSummaryRequester fRequester;
  std::function<void(TSummaryGeneratorReadyCallback)> fAbort;
};

struct TFontInfoFrameContext {
  // The service's summaries; without it (or a requester) nothing is asked.
  TGlyphwardenSummaryGenerator* Summaries = nullptr;
  TSummaryRequester Requester;
  // Turns a summary's tag ids into names; its tag-list changes refresh the
  // shown fonts.
  TGlyphwardenTagManager* TagManager = nullptr;
  // Changes of user data patch the shown summaries; group changes refresh.
  TGlyphwardenChangeNotifier* ChangeNotifier = nullptr;
  // When given, the panel follows the selected font.
  TGlyphwardenSelectedFontHandler* SelectedFont = nullptr;
  // The program's settings: the column widths (section "fontinfo", through
  // the layout manager's column helpers) and the collapsed sections; their
  // changes load both again.
  TGlyphwardenSettings* Settings = nullptr;
  // The string settings (section, name); by default those of Settings.
  std::function<bool(std::string_view, std::string_view, std::string&)> ReadString;
  std::function<void(std::string_view, std::string_view, std::string_view)> WriteString;
  // The picture of an icon list index (the pin glyphs 110 to 115) in the
  // 16-pixel list for a scale percentage.
  std::function<QIcon(int, int)> Icon;
  // Paints a rating's five stars (painter, rating, row selected, cell, scale
  // percentage of the star pictures); none shows the rating as a number.
  std::function<void(QPainter&, int, bool, const QRect&, int)> DrawRating;
  // Gives the panel's font for the density the panel is shown at.
  std::function<void(const QWidget&, QFont&)> ScaleFont;
  // Translates a row caption; none keeps the English one.
  std::function<std::string(const std::string&)> Translate;
};

class TFontInfoFrame : public QFrame {
public:
  static constexpr int kSlots = 5;
  static constexpr int kDefaultRowHeight = 19;
  static constexpr int kIconSize = 16;
  static constexpr int kTreeMargin = 4;

  explicit TFontInfoFrame(TFontInfoFrameContext aContext = {}, QWidget* aParent = nullptr);
  ~TFontInfoFrame() override;

  // Reads back the column widths and the collapsed sections, then fits the
  // panel to its density.
  void Loaded();
  // The settings' handler: the column widths and the collapsed sections
  // again.
  void LoadSettings();
  // The font and the icons for the density the panel is shown at (after
  // loading, on a scale change and on every resize).
  void ReinitDPIAwareness();
  int ScalePercent() const { return fScalePercent; }
  // The visual style changed: the children follow it, the tints are taken
  // again from its window colour.
  void StyleChanged();
  // The header's caption again in the language now chosen; the row
  // captions follow when drawn.
  void LanguageChange(const std::string& aLanguage);
  // Shows the selected font (copied) in the first unpinned column; none
  // empties that column.
  void SetSelectedSummary(const TFontSummary* aSummary);
  // Every shown column asks for its font again.
  void Refresh();
  void CopyToClipboard();
  // Patches the shown summaries of the fonts the records name.
  void UserDataChanged(const TChangeNotificationList& aChanges);
  void SaveCollapse();
  void LoadCollapse();
  // Pins or unpins a value column (1 to 4), as a click on its glyph does.
  void TogglePin(int aColumn);
  // Fonts dropped on a column (0 or -1: the last visible one).
  void DropFonts(const std::vector<std::uint32_t>& aFontIds, int aColumn);
  void ReCompare();

  // Column 1 to 5; null beyond.
  TComparisonItem* Slot(int aColumn) const;
  bool ColumnVisible(int aColumn) const;
  // The highest visible value column, 0 when none.
  int LastVisibleColumn() const;
  std::string ColumnCaption(int aColumn) const;
  // The value text of a slot (0 to 4); empty without a summary.
  std::string GetFieldText(int aSlot, TSummaryField aField) const;
  // Rows in tree order (sections with their rows below them).
  int NodeCount() const { return static_cast<int>(fNodes.size()); }
  const TSummaryNode& Node(int aIndex) const { return fNodes.at(static_cast<std::size_t>(aIndex)); }
  // The row of a caption in a section ("" any), -1 when none.
  int FindNode(std::string_view aCaption, std::string_view aSection = {}) const;
  // The row's background; none for untinted rows.
  QColor RowColor(int aNode) const;
  void SetExpanded(int aNode, bool aExpanded);
  bool IsExpanded(int aNode) const;
  // The header glyph rectangle of a value column, in header coordinates.
  QRect GlyphRect(int aColumn) const;

  QTreeView* vdtInformation = nullptr;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;
  void showEvent(QShowEvent* aEvent) override;

private:
  enum TSettingsState { ssIdle, ssLoad };

  class TInfoModel;
  class TPinHeader;
  class TInfoTree;
  class TRatingDelegate;
  friend class TInfoModel;
  friend class TRatingDelegate;
  friend class TPinHeader;
  friend class TInfoTree;

  void BuildRows();
  void SlotChanged();
  void UpdateColumnCaptions();
  void ApplyColumns();
  void SelectedSummaryReady(const TFontSummary* aSummary);
  void GroupChanged(std::uint32_t aSourceGroup, std::uint32_t aDestGroup);
  void TagListChanged(TGlyphwardenTagManager* aSender);
  void Detach(TGlobalRequestManager* aSender);
  void RemoveHandlers();
  // After the user resized a column (a drag ended, a double click).
  void ColumnsTracked();
  void SaveColumns();
  std::string Caption(const TSummaryNode& aNode) const;
  QModelIndex IndexOf(int aNode, int aColumn) const;

  TFontInfoFrameContext fContext;
  std::vector<TSummaryNode> fNodes;
  std::vector<int> fSectionOf;  // node -> its section's node
  std::array<std::unique_ptr<TComparisonItem>, kSlots> fItems;
  std::array<bool, kSlots> fVisible{};
  std::array<std::string, kSlots> fCaptions;
  std::vector<std::string> fPanoseNames;
  TInfoModel* fModel = nullptr;
  TPinHeader* fHeader = nullptr;
  bool fDetached = false;
  TSettingsState fSettingsState = ssIdle;
  std::string fPropertyCaption;
  int fScalePercent = 100;
  int fIconSize = kIconSize;
};

} // namespace qv::desktop
