#pragma once
// Named window layouts of the main window and the persistence helpers every
// window uses for its own placement and for the columns of its lists. A
// layout is one settings section "layout.<id>"; the list of the user's
// layouts and the five shortcut slots (Ctrl+1 to Ctrl+5) live in the section
// "layouts". Two ids are reserved: "default" (saved at close, loaded at
// start, never listed) and "factory" (the designed layout).
//
// The manager knows the main window only through ILayoutHost, which the
// program's shell implements; nothing here includes the shell.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QTreeView;
class QWidget;

namespace qv::desktop {

class TGlyphwardenSettings;

QV_DECLARE_EXCEPTION(ELayoutManagerException, Exception);

struct TLayoutEntry {
  std::string ID;
  std::string Name;
};

// The user's layouts in the order of the stored list.
class TLayoutList {
public:
  void Add(std::string aId, std::string aName) { fItems.push_back({std::move(aId), std::move(aName)}); }
  void Clear() { fItems.clear(); }
  std::size_t Count() const { return fItems.size(); }
  const TLayoutEntry& operator[](std::size_t aIndex) const { return fItems.at(aIndex); }
  // The id of the first layout named exactly aName; empty when none.
  std::string IdByName(std::string_view aName) const;
  // The name of the first layout with the id aId; empty when none.
  std::string NameById(std::string_view aId) const;

private:
  std::vector<TLayoutEntry> fItems;
};

struct TLayoutProperties {
  std::string Name;
};

enum TColumnFlag : unsigned { cfVisibility = 1, cfWidth = 2, cfOrder = 4 };
using TColumnFlags = unsigned;
inline constexpr TColumnFlags kAllColumnFlags = cfVisibility | cfWidth | cfOrder;

// The column state of one list, in the stored text forms.
struct TColumInfo {
  bool Valid = false;
  std::string Visible;
  std::int32_t PPI = 96;
  std::string Width;
  std::string Order;
};

// A stored number list: every "," ends an entry, an entry that is no number
// counts as aDefault, text after the last "," is ignored.
std::vector<std::int32_t> IntegerListFromString(std::string_view aText, std::int32_t aDefault);

// What the layouts need of the main window.
class ILayoutHost {
public:
  // The main window, for its placement.
  virtual QWidget* MainForm() = 0;
  // The docking layout as text, and applying one.
  virtual std::string GetDockLayout() = 0;
  virtual void SetDockLayout(const std::string& aLayout) = 0;
  virtual bool GetMainToolbarVisible() = 0;
  virtual void SetMainToolbarVisible(bool aVisible) = 0;
  // The font list's column control; none while the font list is not there.
  virtual QTreeView* FontListColumns() = 0;
  virtual std::int32_t FontListPreviewSize() = 0;
  virtual double FontListPreviewFactor() = 0;
  virtual std::int32_t SamplePanelTextSize() = 0;
  // Called after a layout has been applied and the panels took their values.
  virtual void RescalePanels() = 0;

protected:
  ~ILayoutHost() = default;
};

class TLayoutManager : public TObjectEx {
  QV_OBJECT(TLayoutManager, ELayoutManagerException)

public:
  static constexpr int kShortcutCount = 5;

  // Both borrowed; they outlive the manager.
  TLayoutManager(TGlyphwardenSettings& aSettings, ILayoutHost& aHost);
  ~TLayoutManager() override;
  TLayoutManager(const TLayoutManager&) = delete;
  TLayoutManager& operator=(const TLayoutManager&) = delete;

  // ---- form placement (no instance needed) ----
  static void StoreFormPlacement(TGlyphwardenSettings& aSettings, std::string_view aSection,
                                 std::string_view aFormName, QWidget* aForm);
  static bool RestoreFormPlacement(TGlyphwardenSettings& aSettings, std::string_view aSection,
                                   std::string_view aFormName, QWidget* aForm, bool aAutoPlaceOnFail);
  static void AutoPlaceForm(QWidget* aForm);

  // ---- columns ----
  // For a tree (QTreeView); false and nothing done for any other control.
  static bool LoadColumns(TGlyphwardenSettings& aSettings, QWidget* aTree, std::string_view aSection,
                          TColumnFlags aFlags);
  static void SaveColumns(TGlyphwardenSettings& aSettings, QWidget* aTree, std::string_view aSection,
                          TColumnFlags aFlags);
  // For a list view with columns: the widths by column index.
  static bool LoadColumns2(TGlyphwardenSettings& aSettings, QTreeView* aListView, std::string_view aSection,
                           TColumnFlags aFlags);
  static void SaveColumns2(TGlyphwardenSettings& aSettings, QTreeView* aListView, std::string_view aSection,
                           TColumnFlags aFlags);
  // A list window's state in one settings batch: its placement under
  // "forms"/aFormName, its tree's columns and its sort ("sortcolumn", and
  // "sortasc" 1 for ascending) under aSection.
  static void StoreListFormState(TGlyphwardenSettings& aSettings, std::string_view aFormName,
                                 std::string_view aSection, QWidget* aForm, QWidget* aTree, int aSortColumn,
                                 bool aAscending);
  static TColumInfo CollectColumnInfo(QWidget* aTree);
  static void ApplyColumnInfo(QWidget* aTree, TColumnFlags aFlags, const TColumInfo& aInfo);
  // The screen density the control is shown at.
  static std::int32_t CurrentPPI(const QWidget* aControl);

  // ---- layouts ----
  void GetLayoutNames(std::vector<std::string>& aItems) const;
  void GetLayoutNamesAndIds(std::vector<std::string>& aNames, std::vector<std::string>& aIds) const;
  bool LayoutExists(std::string_view aName);
  bool LoadLayoutById(std::string_view aId);
  void LoadLayoutByName(std::string_view aName);
  void LoadLayoutByShortCutIndex(int aIndex);
  void SaveLayout(std::string_view aId, std::string_view aName);
  void DeleteLayoutById(std::string_view aId);
  void SetLayoutProperties(std::string_view aId, const TLayoutProperties& aProps);
  void SetLayoutShortcut(std::string_view aId, int aIndex);
  int GetShortcutIndex(std::string_view aId) const;
  bool GetShortCutName(int aIndex, std::string& aName) const;

  const TLayoutList& Layouts() const { return fLayouts; }
  const std::vector<std::string>& ShortCuts() const { return fShortCuts; }

private:
  void ReadLayoutList();
  std::string NewLayoutId();
  void FirstFreeShortcut(const std::string& aId);
  std::string JoinedShortCuts() const;

  TGlyphwardenSettings& fSettings;
  ILayoutHost& fHost;
  TLayoutList fLayouts;
  std::vector<std::string> fShortCuts;
};

} // namespace qv::desktop
