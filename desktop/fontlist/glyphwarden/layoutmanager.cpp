/*
 * Moves window bounds, header columns and whole named layouts between live widgets and the
 * settings. The static column and placement functions work on whatever section the caller gives.
 * The layout methods reuse them and keep each layout in its own section, with the ids and shortcut
 * slots in a shared one. fLayouts and fShortCuts are memory copies of that shared section, filled
 * by ReadLayoutList at construction and again on a settings notification. Loading a layout mostly
 * copies its values into the live sections, then asks the host to rescale its panels.
 */
#include "desktop/fontlist/glyphwarden/layoutmanager.h"

#include "desktop/client/glyphwarden/settings.h"
#include "foundation/rtl/sysutils.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QSignalBlocker>
#include <QTreeView>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::desktop {

namespace {

constexpr std::string_view kLayoutsSection = "layouts";
// Written by SaveLayout beside the dock text. LoadLayoutById applies that text only on an exact
// match, so raising this number makes it skip older dock texts while still loading the rest of
// those layouts.
constexpr std::int32_t kLayoutVersion = 8;
constexpr std::int32_t kDefaultPPI = 96;
constexpr std::int32_t kDefaultColumnWidth = 100;
constexpr std::int32_t kDefaultColumnOrder = 0;

// The id "layout3" gives the section "layout.layout3".
std::string LayoutSection(std::string_view aId) { return "layout." + std::string(aId); }

// Prefixes the value name so that several windows can share one section: "mainform" and "left"
// give "mainform.left".
std::string Key(std::string_view aPrefix, std::string_view aName) {
  return std::string(aPrefix) + "." + std::string(aName);
}

bool SameId(std::string_view a, std::string_view b) {
  // Goes through QString so that case is also ignored outside ASCII.
  return QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()))
             .compare(QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size())), Qt::CaseInsensitive) == 0;
}

// Empty parts keep their separators, which is what preserves slot numbers in the shortcut text:
// "layout1", "" and "layout3" give "layout1||layout3", with the third still third.
std::string Join(const std::vector<std::string>& aParts) {
  std::string text;
  for (std::size_t i = 0; i < aParts.size(); ++i) {
    if (i > 0)
      text += '|';
    text += aParts[i];
  }
  return text;
}

// Integer a × b ÷ c rounded to nearest, halves away from zero; a when c is
// not positive (a stored density of 0 would otherwise divide by zero).
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  if (c <= 0)
    return a;
  // The 64-bit product cannot overflow for two 32-bit factors. Adding half of c before the
  // truncating division does the rounding: 125 from 96 to 144 is (18000 + 48) / 96 = 188, for an
  // exact 187.5. A negative product is negated first so that -125 gives -188.
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const std::int64_t half = c / 2;
  const std::int64_t result = product >= 0 ? (product + half) / c : -((-product + half) / c);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(result, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// Rounded to nearest, halves to even (the floating-point default).
int RoundEven(double aValue) { return static_cast<int>(std::nearbyint(aValue)); }

// Null for a null widget as well as for one that is not a tree view, so callers need just one
// test.
QTreeView* AsTree(QWidget* aControl) { return qobject_cast<QTreeView*>(aControl); }

// A section's width even while it is hidden (a hidden section reports 0).
int SectionWidth(QHeaderView* aHeader, int aLogical) {
  if (!aHeader->isSectionHidden(aLogical))
    return aHeader->sectionSize(aLogical);
  // The section has to be shown for a moment to read its size. Blocking the header's signals keeps
  // listeners from taking that for a real change of the columns.
  const QSignalBlocker blocker(aHeader);
  aHeader->showSection(aLogical);
  const int width = aHeader->sectionSize(aLogical);
  aHeader->hideSection(aLogical);
  return width;
}

// A window whose size the user cannot change keeps its designed size.
bool IsFixedSize(const QWidget* aForm) {
  return aForm->minimumSize() == aForm->maximumSize() ||
         aForm->windowFlags().testFlag(Qt::MSWindowsFixedSizeDialogHint);
}

QScreen* ScreenContaining(const QPoint& aPoint) {
  // Tests full screen geometry, taskbars included. A point outside all screens, such as one on a
  // monitor since unplugged, gives null.
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->geometry().contains(aPoint))
      return screen;
  return nullptr;
}

QScreen* NearestScreen(const QPoint& aPoint) {
  if (QScreen* screen = ScreenContaining(aPoint))
    return screen;
  QScreen* nearest = nullptr;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect r = screen->geometry();
    // Each axis counts only the distance outside the screen, 0 when the point lies within its
    // span. On a screen spanning 0 to 1919, x = 2000 gives dx = 81; with dy = 0 the squared
    // distance is 6561.
    const std::int64_t dx = aPoint.x() < r.left() ? r.left() - aPoint.x()
                            : aPoint.x() > r.right() ? aPoint.x() - r.right() : 0;
    const std::int64_t dy = aPoint.y() < r.top() ? r.top() - aPoint.y()
                            : aPoint.y() > r.bottom() ? aPoint.y() - r.bottom() : 0;
    const std::int64_t distance = dx * dx + dy * dy;
    // The strict comparison lets the first screen in the list win a tie.
    if (distance < best) {
      best = distance;
      nearest = screen;
    }
  }
  return nearest != nullptr ? nearest : QGuiApplication::primaryScreen();
}

} // namespace

// ---- number lists -------------------------------------------------------------

std::vector<std::int32_t> IntegerListFromString(std::string_view aText, std::int32_t aDefault) {
  // Only numbers closed by a comma count, which is why the writers put one after the last number
  // too. With a default of 100, "120,x,80," gives 120, 100, 80, while "120,80" gives just 120. An
  // unreadable number keeps its place through the default, so the list length still matches the
  // column count.
  std::vector<std::int32_t> list;
  std::size_t start = 0;
  for (std::size_t comma = aText.find(','); comma != std::string_view::npos; comma = aText.find(',', start)) {
    std::int32_t value = 0;
    list.push_back(TryStrToInt(aText.substr(start, comma - start), value) ? value : aDefault);
    start = comma + 1;
  }
  return list;
}

// ---- TLayoutList ---------------------------------------------------------------

std::string TLayoutList::IdByName(std::string_view aName) const {
  // Exact comparison, and the first entry wins when two layouts share a name. The empty result for
  // an unknown name is what SaveLayout and LoadLayoutByName test for.
  for (const TLayoutEntry& entry : fItems)
    if (entry.Name == aName)
      return entry.ID;
  return {};
}

std::string TLayoutList::NameById(std::string_view aId) const {
  for (const TLayoutEntry& entry : fItems)
    if (entry.ID == aId)
      return entry.Name;
  return {};
}

// ---- form placement ------------------------------------------------------------

void TLayoutManager::StoreFormPlacement(TGlyphwardenSettings& aSettings, std::string_view aSection,
                                        std::string_view aFormName, QWidget* aForm) {
  if (aForm == nullptr)
    return;
  // The restored bounds, also while the window is maximised.
  const QRect normal = aForm->isMaximized() || aForm->isFullScreen() ? aForm->normalGeometry() : aForm->geometry();
  // These bounds leave out the window frame, as setGeometry expects on restoring, so a window does
  // not creep by its frame's size from one session to the next.
  aSettings.WriteInteger(aSection, Key(aFormName, "left"), normal.left());
  aSettings.WriteInteger(aSection, Key(aFormName, "top"), normal.top());
  aSettings.WriteInteger(aSection, Key(aFormName, "width"), normal.width());
  aSettings.WriteInteger(aSection, Key(aFormName, "height"), normal.height());
  aSettings.WriteBool(aSection, Key(aFormName, "maximized"), aForm->isMaximized());
}

bool TLayoutManager::RestoreFormPlacement(TGlyphwardenSettings& aSettings, std::string_view aSection,
                                          std::string_view aFormName, QWidget* aForm, bool aAutoPlaceOnFail) {
  if (aForm == nullptr)
    return false;
  bool placed = false;
  bool maximized = false;
  std::int32_t left = 0, top = 0, width = 0, height = 0;
  // All five values must be readable. If one is missing, none is used and the window counts as not
  // placed.
  if (aSettings.ReadBoolEx(aSection, Key(aFormName, "maximized"), maximized) &&
      aSettings.ReadIntegerEx(aSection, Key(aFormName, "left"), left) &&
      aSettings.ReadIntegerEx(aSection, Key(aFormName, "top"), top) &&
      aSettings.ReadIntegerEx(aSection, Key(aFormName, "width"), width) &&
      aSettings.ReadIntegerEx(aSection, Key(aFormName, "height"), height)) {
    if (IsFixedSize(aForm)) {
      width = aForm->width();
      height = aForm->height();
    }
    const QRect normal(left, top, width, height);
    // Computed in 64 bits because the stored numbers may be any 32-bit values and doubling them
    // could overflow. Left 100 and width 800 give (200 + 800) / 2 = 500.
    const QPoint centre(static_cast<int>((static_cast<std::int64_t>(left) * 2 + width) / 2),
                        static_cast<int>((static_cast<std::int64_t>(top) * 2 + height) / 2));
    // The centre decides whether the bounds are still usable: a window may hang over a screen
    // edge, but not lie mostly on a screen that is gone.
    if (QScreen* screen = ScreenContaining(centre)) {
      const bool shown = aForm->isVisible();
      // The normal bounds are set in the normal state, so that a maximised
      // window keeps them as the bounds it returns to.
      if (aForm->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) {
        // showNormal would make a hidden window appear, so a hidden one only has its state bits
        // cleared. The same split applies to maximising below.
        if (shown)
          aForm->showNormal();
        else
          aForm->setWindowState(aForm->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized |
                                                         Qt::WindowFullScreen));
      }
      // Brings the window onto the target screen before its bounds are set there.
      aForm->move(screen->availableGeometry().topLeft());
      aForm->setGeometry(normal);
      if (maximized) {
        if (shown)
          aForm->showMaximized();
        else
          aForm->setWindowState(aForm->windowState() | Qt::WindowMaximized);
      }
      placed = true;
    }
  }
  // The result stays false after automatic placement: it tells whether the stored bounds were
  // used.
  if (!placed && aAutoPlaceOnFail)
    AutoPlaceForm(aForm);
  return placed;
}

// Centres the window at 90% of the available area of the screen nearest its top left corner. An
// area of 1920 by 1040 at the origin gives left 96, top 52, width 1728 and height 936. A maximised
// window is returned to normal first, so the corner is read after that change.
void TLayoutManager::AutoPlaceForm(QWidget* aForm) {
  if (aForm == nullptr)
    return;
  if (aForm->isMaximized()) {
    if (aForm->isVisible())
      aForm->showNormal();
    else
      aForm->setWindowState(aForm->windowState() & ~Qt::WindowMaximized);
  }
  QScreen* screen = NearestScreen(aForm->geometry().topLeft());
  if (screen == nullptr)
    return;
  const QRect area = screen->availableGeometry();
  const double w = area.width();
  const double h = area.height();
  aForm->setGeometry(RoundEven(area.left() + w * 0.05), RoundEven(area.top() + h * 0.05), RoundEven(w * 0.9),
                     RoundEven(h * 0.9));
}

// ---- columns -------------------------------------------------------------------

std::int32_t TLayoutManager::CurrentPPI(const QWidget* aControl) {
  // The density that goes with stored pixel widths; 96 when there is no control or it has no
  // screen.
  if (aControl != nullptr)
    if (const QScreen* screen = aControl->screen())
      return static_cast<std::int32_t>(std::lround(screen->logicalDotsPerInchY()));
  return kDefaultPPI;
}

// Walks the header by visual position, so entry i of all three texts describes the column shown at
// place i, not column i. With columns shown as 2, 0, 1 and column 0 hidden, Order is "2,0,1," and
// Visible is "YNY". The density is not filled in here; SaveColumns writes it separately.
TColumInfo TLayoutManager::CollectColumnInfo(QWidget* aTree) {
  TColumInfo info;
  QTreeView* tree = AsTree(aTree);
  if (tree == nullptr)
    return info;
  info.Valid = true;
  QHeaderView* header = tree->header();
  for (int position = 0; position < header->count(); ++position) {
    const int column = header->logicalIndex(position);
    info.Visible += header->isSectionHidden(column) ? 'N' : 'Y';
    info.Width += std::to_string(SectionWidth(header, column)) + ",";
    info.Order += std::to_string(column) + ",";
  }
  return info;
}

void TLayoutManager::ApplyColumnInfo(QWidget* aTree, TColumnFlags aFlags, const TColumInfo& aInfo) {
  QTreeView* tree = AsTree(aTree);
  if (tree == nullptr)
    return;
  QHeaderView* header = tree->header();
  const int count = header->count();
  const std::vector<std::int32_t> widths = IntegerListFromString(aInfo.Width, kDefaultColumnWidth);
  std::vector<std::int32_t> order = IntegerListFromString(aInfo.Order, kDefaultColumnOrder);
  // Each part is judged on its own: one whose length differs from the column count, such as the
  // empty text of a missing key, is skipped and the others still apply.
  const bool useWidths = (aFlags & cfWidth) != 0 && widths.size() == static_cast<std::size_t>(count);
  bool useOrder = (aFlags & cfOrder) != 0 && order.size() == static_cast<std::size_t>(count);
  if (useOrder) {
    // Only a permutation of the columns is an order; anything else (a
    // damaged text) would move or address columns that are not there.
    std::vector<std::int32_t> sorted = order;
    // Sorted, a permutation reads 0, 1, 2 and so on. The order 2,0,1 passes; 2,0,2 sorts to 0,2,2
    // and fails at index 1. An unreadable number arrives as 0 and so normally fails as a
    // duplicate.
    std::sort(sorted.begin(), sorted.end());
    for (int i = 0; i < count && useOrder; ++i)
      useOrder = sorted[static_cast<std::size_t>(i)] == i;
  }
  const bool useVisibility =
      (aFlags & cfVisibility) != 0 && aInfo.Visible.size() == static_cast<std::size_t>(count);
  const std::int32_t ppi = CurrentPPI(tree);
  // The earlier state is put back at the end instead of plain true, so a caller that had already
  // suspended updates keeps them suspended.
  const bool updates = tree->updatesEnabled();
  tree->setUpdatesEnabled(false);
  for (int position = 0; position < count; ++position) {
    // The texts are indexed by position while the header calls take a column, so the order list
    // translates between them. Without a usable order, position and column are taken as equal.
    const int column = useOrder ? order[static_cast<std::size_t>(position)] : position;
    if (useWidths)
      header->resizeSection(column, MulDiv(widths[static_cast<std::size_t>(position)], ppi, aInfo.PPI));
    // Places are filled from the left, so the wanted column sits at this position or further right
    // and moving it leaves the finished places alone. From 0,1,2 to 2,0,1 the first step moves
    // column 2 to the front and the rest already fits. The visual index is looked up anew because
    // earlier moves shift it.
    if (useOrder)
      header->moveSection(header->visualIndex(column), position);
    if (useVisibility)
      header->setSectionHidden(column, aInfo.Visible[static_cast<std::size_t>(position)] != 'Y');
  }
  tree->setUpdatesEnabled(updates);
}

bool TLayoutManager::LoadColumns(TGlyphwardenSettings& aSettings, QWidget* aTree, std::string_view aSection,
                                 TColumnFlags aFlags) {
  // False only when the widget is not a tree view. Missing or unusable values still give true and
  // leave the columns as they are.
  if (AsTree(aTree) == nullptr)
    return false;
  TColumInfo info;
  info.Valid = true;
  info.Visible = aSettings.ReadString(aSection, "columns.visible", "");
  info.Width = aSettings.ReadString(aSection, "columns.width", "");
  info.PPI = aSettings.ReadInteger(aSection, "ppi", kDefaultPPI);
  info.Order = aSettings.ReadString(aSection, "columns.order", "");
  ApplyColumnInfo(aTree, aFlags, info);
  return true;
}

void TLayoutManager::StoreListFormState(TGlyphwardenSettings& aSettings, std::string_view aFormName,
                                        std::string_view aSection, QWidget* aForm, QWidget* aTree, int aSortColumn,
                                        bool aAscending) {
  // This batch object outlives the one SaveColumns makes, so its scope covers the bounds, the
  // columns and the sort values alike. A null form or a widget that is no tree view skips its own
  // part; the sort values are still written.
  TSettingsBatch batch(aSettings);
  StoreFormPlacement(aSettings, "forms", aFormName, aForm);
  SaveColumns(aSettings, aTree, aSection, kAllColumnFlags);
  aSettings.WriteInteger(aSection, "sortcolumn", aSortColumn);
  aSettings.WriteInteger(aSection, "sortasc", aAscending ? 1 : 0);
}

void TLayoutManager::SaveColumns(TGlyphwardenSettings& aSettings, QWidget* aTree, std::string_view aSection,
                                 TColumnFlags aFlags) {
  const TColumInfo info = CollectColumnInfo(aTree);
  if (!info.Valid)
    return;
  TSettingsBatch batch(aSettings);
  aSettings.WriteInteger(aSection, "version", 1);
  if (aFlags & cfVisibility)
    aSettings.WriteString(aSection, "columns.visible", info.Visible);
  if (aFlags & cfOrder)
    aSettings.WriteString(aSection, "columns.order", info.Order);
  // Widths are pixels at the current density, so the density is written only together with them.
  // Saving without cfWidth leaves the older pair of values matching each other.
  if (aFlags & cfWidth) {
    aSettings.WriteInteger(aSection, "ppi", CurrentPPI(aTree));
    aSettings.WriteString(aSection, "columns.width", info.Width);
  }
}

bool TLayoutManager::LoadColumns2(TGlyphwardenSettings& aSettings, QTreeView* aListView, std::string_view aSection,
                                  TColumnFlags aFlags) {
  if (aListView == nullptr)
    return true;
  const std::int32_t stored = aSettings.ReadInteger(aSection, "ppi", kDefaultPPI);
  const std::vector<std::int32_t> widths =
      IntegerListFromString(aSettings.ReadString(aSection, "columns.width", ""), kDefaultColumnWidth);
  QHeaderView* header = aListView->header();
  // Here widths are indexed by logical column, not by position as in LoadColumns, although the key
  // is the same. A section should therefore be read by the counterpart of the method that wrote
  // it. A wrong count leaves all widths alone, and the result is true in either case.
  if ((aFlags & cfWidth) && widths.size() == static_cast<std::size_t>(header->count())) {
    const std::int32_t ppi = CurrentPPI(aListView);
    for (int i = 0; i < header->count(); ++i)
      header->resizeSection(i, MulDiv(widths[static_cast<std::size_t>(i)], ppi, stored));
  }
  return true;
}

void TLayoutManager::SaveColumns2(TGlyphwardenSettings& aSettings, QTreeView* aListView, std::string_view aSection,
                                  TColumnFlags aFlags) {
  if (aListView == nullptr)
    return;
  QHeaderView* header = aListView->header();
  std::string widths;
  // Logical order, as LoadColumns2 reads it. Hidden columns are measured too, so the count matches
  // the header when it is loaded.
  for (int i = 0; i < header->count(); ++i)
    widths += std::to_string(SectionWidth(header, i)) + ",";
  TSettingsBatch batch(aSettings);
  aSettings.WriteInteger(aSection, "version", 1);
  if (aFlags & cfWidth) {
    aSettings.WriteInteger(aSection, "ppi", CurrentPPI(aListView));
    aSettings.WriteString(aSection, "columns.width", widths);
  }
}

// ---- layouts -------------------------------------------------------------------

TLayoutManager::TLayoutManager(TGlyphwardenSettings& aSettings, ILayoutHost& aHost)
    : fSettings(aSettings), fHost(aHost) {
  // The first read is done here; later ones come through the notifier.
  ReadLayoutList();
  fSettings.RegisterNotifier(TOnSettingsChange::Of<&TLayoutManager::ReadLayoutList>(this));
}

TLayoutManager::~TLayoutManager() {
  // The registration holds this object's address, so it must be withdrawn before the object goes,
  // with the same method and object as in the constructor.
  fSettings.UnRegisterNotifier(TOnSettingsChange::Of<&TLayoutManager::ReadLayoutList>(this));
}

void TLayoutManager::ReadLayoutList() {
  // Runs again on notifications, so it starts from an empty list.
  fLayouts.Clear();
  for (std::string& id : SplitDelimitedText(fSettings.ReadString(kLayoutsSection, "list", ""), '|')) {
    // A layout without a stored name shows its id. The name is read before the id is moved away in
    // the next line.
    std::string name = fSettings.ReadString(LayoutSection(id), "name", id);
    fLayouts.Add(std::move(id), std::move(name));
  }
  fShortCuts = SplitDelimitedText(fSettings.ReadString(kLayoutsSection, "shortcuts", "||||"), '|');
  // Pads a short stored text so that indexing any slot below kShortcutCount stays in range, which
  // the other methods rely on.
  while (fShortCuts.size() < static_cast<std::size_t>(kShortcutCount))
    fShortCuts.emplace_back();
}

std::string TLayoutManager::JoinedShortCuts() const { return Join(fShortCuts); }

// Raises the stored counter and appends the new id to the list: counter 4 and list
// "layout1|layout4" give "layout5" and "layout1|layout4|layout5". Deleting a layout does not lower
// the counter, so its id is not handed out again.
std::string TLayoutManager::NewLayoutId() {
  const std::int32_t number = fSettings.ReadInteger(kLayoutsSection, "uuid", 0) + 1;
  fSettings.WriteInteger(kLayoutsSection, "uuid", number);
  std::string id = "layout" + std::to_string(number);
  const std::string list = fSettings.ReadString(kLayoutsSection, "list", "");
  fSettings.WriteString(kLayoutsSection, "list", list.empty() ? id : list + "|" + id);
  return id;
}

// Changes memory only; SaveLayout writes the slots afterwards. When all slots are taken the layout
// simply gets none.
void TLayoutManager::FirstFreeShortcut(const std::string& aId) {
  for (int i = 0; i < kShortcutCount; ++i) {
    if (fShortCuts[static_cast<std::size_t>(i)].empty()) {
      fShortCuts[static_cast<std::size_t>(i)] = aId;
      return;
    }
  }
}

void TLayoutManager::GetLayoutNames(std::vector<std::string>& aItems) const {
  aItems.clear();
  for (std::size_t i = 0; i < fLayouts.Count(); ++i)
    aItems.push_back(fLayouts[i].Name);
}

// The two lists run in parallel: the same index gives a layout's name and its id.
void TLayoutManager::GetLayoutNamesAndIds(std::vector<std::string>& aNames, std::vector<std::string>& aIds) const {
  aNames.clear();
  aIds.clear();
  for (std::size_t i = 0; i < fLayouts.Count(); ++i) {
    aNames.push_back(fLayouts[i].Name);
    aIds.push_back(fLayouts[i].ID);
  }
}

// The argument is used as an id: it becomes part of the section name and is not looked up among
// the layout names.
bool TLayoutManager::LayoutExists(std::string_view aName) { return fSettings.SectionExists(LayoutSection(aName)); }

bool TLayoutManager::LoadLayoutById(std::string_view aId) {
  const std::string section = LayoutSection(aId);
  const bool factory = SameId(aId, "factory");
  {
    TSettingsBatch batch(fSettings);
    // The window is placed before the layout is known to be complete, so an id without a dock text
    // still moves the main window and then returns false, with neither the live sections nor the
    // panels touched.
    RestoreFormPlacement(fSettings, section, "mainform", fHost.MainForm(), true);
    const std::string dock = fSettings.ReadString(section, "dockpositions", "");
    if (dock.empty())
      return false;
    if (fSettings.ReadInteger(section, "layout.version", 0) == kLayoutVersion)
      fHost.SetDockLayout(dock);
    // The current visibility is the fallback, so a layout without this value leaves the toolbar as
    // it is.
    fHost.SetMainToolbarVisible(fSettings.ReadBool(section, "maintoolbar.visible", fHost.GetMainToolbarVisible()));
    if (factory)
      fSettings.WriteBool("fontlist", "ReInitializeColumns", true);
    // From here on the layout's values overwrite the live sections. A value missing in the layout
    // is written as its default, not left at what was live before.
    fSettings.WriteString("fontlist", "columns.visible", fSettings.ReadString(section, "fontlist.columns.visible", ""));
    fSettings.WriteString("fontlist", "columns.width", fSettings.ReadString(section, "fontlist.columns.width", ""));
    fSettings.WriteString("fontlist", "columns.order", fSettings.ReadString(section, "fontlist.columns.order", ""));
    fSettings.WriteInteger("fontlist", "preview.size", fSettings.ReadInteger(section, "fontlist.preview.size", 14));
    fSettings.WriteFloat("fontlist", "preview.factor", fSettings.ReadFloat(section, "fontlist.preview.factor", 1.0));
    fSettings.WriteInteger("samplepanel", "textsize", fSettings.ReadInteger(section, "samplepanel.textsize", 14));
    fSettings.WriteInteger("charactergrid", "charsize", fSettings.ReadInteger(section, "charactergrid.charsize", 20));
    fSettings.WriteFloat("charactergrid", "sizefactor",
                         fSettings.ReadFloat(section, "charactergrid.sizefactor", 1.0));
    // SaveLayout does not store this value, so it is set only when the factory layout is loaded.
    if (factory)
      fSettings.WriteBool("samplepanel", "otlfmode", fSettings.ReadBool(section, "samplepanel.otlfmode", true));
  }
  // Called after the block has ended the batch object's life, not within it.
  fHost.RescalePanels();
  return true;
}

void TLayoutManager::LoadLayoutByName(std::string_view aName) {
  const std::string id = fLayouts.IdByName(aName);
  if (!id.empty())
    LoadLayoutById(id);
}

void TLayoutManager::LoadLayoutByShortCutIndex(int aIndex) {
  if (aIndex < 0 || aIndex >= kShortcutCount)
    return;
  // A copy, because loading writes settings, and a notification that runs ReadLayoutList would
  // replace the slot's string while LoadLayoutById still views it.
  const std::string id = fShortCuts[static_cast<std::size_t>(aIndex)];
  if (!id.empty())
    LoadLayoutById(id);
}

// Saves the host's current state. A given id is used as it stands and is not added to the list;
// with only a name, the layout of that name is overwritten, or a new one is created and given a
// free shortcut slot. Saving with an id and no name keeps the stored name.
void TLayoutManager::SaveLayout(std::string_view aId, std::string_view aName) {
  if (aId.empty() && aName.empty())
    return;
  std::string id(aId);
  if (id.empty())
    id = fLayouts.IdByName(aName);
  TSettingsBatch batch(fSettings);
  if (id.empty()) {
    id = NewLayoutId();
    FirstFreeShortcut(id);
  }
  const std::string section = LayoutSection(id);
  if (!aName.empty())
    fSettings.WriteString(section, "name", aName);
  fSettings.WriteInteger(section, "layout.version", kLayoutVersion);
  fSettings.WriteString(section, "dockpositions", fHost.GetDockLayout());
  fSettings.WriteBool(section, "maintoolbar.visible", fHost.GetMainToolbarVisible());
  StoreFormPlacement(fSettings, section, "mainform", fHost.MainForm());
  fSettings.WriteString(kLayoutsSection, "shortcuts", JoinedShortCuts());
  const TColumInfo columns = CollectColumnInfo(fHost.FontListColumns());
  // If the host's font list is not a tree view, column values from an earlier save stay in the
  // section.
  if (columns.Valid) {
    fSettings.WriteInteger(section, "fontlist.version", 1);
    fSettings.WriteString(section, "fontlist.columns.visible", columns.Visible);
    fSettings.WriteString(section, "fontlist.columns.width", columns.Width);
    fSettings.WriteString(section, "fontlist.columns.order", columns.Order);
  }
  fSettings.WriteInteger(section, "fontlist.preview.size", fHost.FontListPreviewSize());
  fSettings.WriteFloat(section, "fontlist.preview.factor", fHost.FontListPreviewFactor());
  fSettings.WriteInteger(section, "samplepanel.textsize", fHost.SamplePanelTextSize());
  // The character grid's sizes are copied from its live settings, while the preview and sample
  // sizes above come from the host.
  fSettings.WriteInteger(section, "charactergrid.charsize", fSettings.ReadInteger("charactergrid", "charsize", 20));
  fSettings.WriteFloat(section, "charactergrid.sizefactor", fSettings.ReadFloat("charactergrid", "sizefactor", 1.0));
}

void TLayoutManager::DeleteLayoutById(std::string_view aId) {
  const std::string section = LayoutSection(aId);
  // An id without a section changes nothing, not even the list or the slots.
  if (!fSettings.SectionExists(section))
    return;
  fSettings.DeleteSection(section);
  std::vector<std::string> rest;
  // Rebuilds the stored list without the id, ignoring case as the slot comparison below does.
  for (std::string& id : SplitDelimitedText(fSettings.ReadString(kLayoutsSection, "list", ""), '|'))
    if (!SameId(id, aId))
      rest.push_back(std::move(id));
  fSettings.WriteString(kLayoutsSection, "list", Join(rest));
  // A slot left bound to a deleted layout would stay taken and, pressed,
  // only re-place the main window.
  bool freed = false;
  for (std::string& slot : fShortCuts) {
    if (!slot.empty() && SameId(slot, aId)) {
      slot.clear();
      freed = true;
    }
  }
  if (freed)
    fSettings.WriteString(kLayoutsSection, "shortcuts", JoinedShortCuts());
  fSettings.SaveChanges();
  // Rereads the list and the slots so that memory matches what was just stored.
  ReadLayoutList();
}

void TLayoutManager::SetLayoutProperties(std::string_view aId, const TLayoutProperties& aProps) {
  // Only the name is taken from the properties; the reread then brings it into fLayouts.
  fSettings.WriteString(LayoutSection(aId), "name", aProps.Name);
  ReadLayoutList();
}

// Moves a layout to another slot, so that it does not keep its old one. An index outside the
// slots, such as -1, only frees the old slot. A layout already in the target slot loses it: with A
// in slot 0 and B in slot 1, setting A to 1 leaves slot 0 free and B without a shortcut.
void TLayoutManager::SetLayoutShortcut(std::string_view aId, int aIndex) {
  const int current = GetShortcutIndex(aId);
  if (current >= 0 && current == aIndex)
    return;
  if (current >= 0)
    fShortCuts[static_cast<std::size_t>(current)].clear();
  if (aIndex >= 0 && aIndex < kShortcutCount)
    fShortCuts[static_cast<std::size_t>(aIndex)] = std::string(aId);
  fSettings.WriteString(kLayoutsSection, "shortcuts", JoinedShortCuts());
}

int TLayoutManager::GetShortcutIndex(std::string_view aId) const {
  if (aId.empty())
    return -1;  // an empty id would match a free slot
  for (std::size_t i = 0; i < fShortCuts.size(); ++i)
    if (SameId(fShortCuts[i], aId))
      return static_cast<int>(i);
  return -1;
}

bool TLayoutManager::GetShortCutName(int aIndex, std::string& aName) const {
  // On false aName is left untouched. A slot whose id is not in the list gives true with an empty
  // name.
  if (aIndex < 0 || aIndex >= kShortcutCount || fShortCuts[static_cast<std::size_t>(aIndex)].empty())
    return false;
  aName = fLayouts.NameById(fShortCuts[static_cast<std::size_t>(aIndex)]);
  return true;
}

} // namespace qv::desktop
