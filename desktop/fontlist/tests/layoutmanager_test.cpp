// The layout manager over the real settings module (its feature kept in
// memory): layouts saved, listed, bound to shortcut slots, loaded and
// deleted; the column texts of trees and list views; window placement on the
// two offscreen screens of this program.
#include "desktop/fontlist/glyphwarden/layoutmanager.h"

#include "desktop/client/glyphwarden/settings.h"
#include "memory_settings.h"
#include "screens_environment.h"

#include <QDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStandardItemModel>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace qv::desktop {
namespace {
namespace layoutmanager_test {

using ::qv::testing::kLeftScreen;
using ::qv::testing::kRightScreen;
using ::qv::testing::MemorySettingsFeature;

// Returns null when no screen has that name. MakeTree passes the result straight to setScreen, so
// a renamed screen shows up first in the LayoutScreens test, which asserts that both names exist.
QScreen* ScreenNamed(const QString& aName) {
  for (QScreen* screen : QGuiApplication::screens())
    if (screen->name() == aName)
      return screen;
  return nullptr;
}

// A tree with aCount columns, 50 px each, on the named screen.
std::unique_ptr<QTreeView> MakeTree(int aCount, const QString& aScreen = "left") {
  auto tree = std::make_unique<QTreeView>();
  // The model is parented to the tree because setModel takes no ownership; this way it is freed
  // together with the tree.
  auto* model = new QStandardItemModel(0, aCount, tree.get());
  tree->setModel(model);
  // With stretching on, the last column would grow to fill the view and its width would no longer
  // be the one set here.
  tree->header()->setStretchLastSection(false);
  tree->header()->setMinimumSectionSize(1);
  for (int i = 0; i < aCount; ++i)
    tree->header()->resizeSection(i, 50);
  // The screen decides the pixel density that column widths are saved with and scaled to: 96 on
  // "left", 144 on "right".
  tree->setScreen(ScreenNamed(aScreen));
  return tree;
}

// Stands in for the main window. The getters hand out fixed values that a saved layout must
// contain, and the setters record what a loaded layout applies. The three columns of the tree are
// the source of the "YYY" and "50,50,50," texts expected below.
struct TestHost : ILayoutHost {
  QWidget Form;
  std::string Dock = "dock-A";
  // A list rather than the last value, so that a test can also tell that a load applied no dock
  // layout: the count then stays the same.
  std::vector<std::string> DockApplied;
  bool Toolbar = true;
  std::unique_ptr<QTreeView> Columns = MakeTree(3);
  int Rescales = 0;

  QWidget* MainForm() override { return &Form; }
  std::string GetDockLayout() override { return Dock; }
  void SetDockLayout(const std::string& aLayout) override { DockApplied.push_back(aLayout); }
  bool GetMainToolbarVisible() override { return Toolbar; }
  void SetMainToolbarVisible(bool aVisible) override { Toolbar = aVisible; }
  QTreeView* FontListColumns() override { return Columns.get(); }
  std::int32_t FontListPreviewSize() override { return 22; }
  double FontListPreviewFactor() override { return 1.25; }
  std::int32_t SamplePanelTextSize() override { return 17; }
  void RescalePanels() override { ++Rescales; }
};

// Settings backed by memory plus a recording host, built anew for each test. The feature is
// declared before the settings that are loaded from it, so it is destroyed after them. Managers
// are locals of the test bodies and are gone before TearDown unloads the settings they refer to.
class LayoutManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    fSettings.Load(&fFeature);
    // These bounds lie on the left screen and return as mainform.left 100 and mainform.width 600
    // in saved layouts.
    fHost.Form.setGeometry(100, 100, 600, 400);
  }
  void TearDown() override { fSettings.Unload(); }
  // Tests that need stored lists seed them before calling this, so the manager starts from them.
  std::unique_ptr<TLayoutManager> Manager() { return std::make_unique<TLayoutManager>(fSettings, fHost); }
  std::string Read(std::string_view aSection, std::string_view aName) {
    return fSettings.ReadString(aSection, aName, "<none>");
  }
  void Seed(std::string_view aSection, std::string_view aName, std::string_view aValue) {
    fSettings.WriteString(aSection, aName, aValue);
  }

  MemorySettingsFeature fFeature;
  TGlyphwardenSettings fSettings;
  TestHost fHost;
};

// ---- layouts -----------------------------------------------------------------

TEST_F(LayoutManagerTest, ANewNameTakesTheNextIdAndTheFirstFreeSlot) {
  // A null text means that the key is not written at all, which differs from writing an empty one.
  // A slot of -1 means that the layout got no shortcut.
  struct Case {
    const char* uuid;
    const char* list;
    const char* shortcuts;
    const char* id;
    const char* listAfter;
    int slot;
    const char* shortcutsAfter;
  };
  // The id is the stored counter plus one: uuid 7 gives layout8 and stores 8, and a missing
  // counter counts as 0 and gives layout1. The id then goes into the first empty slot, so
  // "|layout7|||" becomes "layout8|layout7|||". With five slots taken the layout is still listed
  // but stays unbound.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "layout1", "layout1", 0, "layout1||||"},
      {"7", "layout7", "|layout7|||", "layout8", "layout7|layout8", 0, "layout8|layout7|||"},
      {"3", "a|b|c|d|e", "a|b|c|d|e", "layout4", "a|b|c|d|e|layout4", -1, "a|b|c|d|e"},
      // A short stored slot list is filled up to five.
      {"2", "", "x", "layout3", "layout3", 1, "x|layout3|||"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The cases share one settings object, so keys left by the previous row would stand in for
    // those that this row leaves out.
    fSettings.DeleteSection("layouts");
    if (c.uuid)
      Seed("layouts", "uuid", c.uuid);
    if (c.list)
      Seed("layouts", "list", c.list);
    if (c.shortcuts)
      Seed("layouts", "shortcuts", c.shortcuts);
    auto manager = Manager();
    // An empty id with a new name asks for a new layout; the manager makes up the id itself.
    manager->SaveLayout("", "Work");
    EXPECT_EQ(Read("layouts", "list"), c.listAfter);
    EXPECT_EQ(Read("layouts", "uuid"), std::to_string(std::stoi(c.uuid ? c.uuid : "0") + 1));
    EXPECT_EQ(Read("layouts", "shortcuts"), c.shortcutsAfter);
    EXPECT_EQ(manager->GetShortcutIndex(c.id), c.slot);
    EXPECT_EQ(manager->Layouts().IdByName("Work"), c.id);
    const std::string section = std::string("layout.") + c.id;
    EXPECT_EQ(Read(section, "name"), "Work");
    EXPECT_EQ(Read(section, "layout.version"), "8");
    EXPECT_EQ(Read(section, "dockpositions"), "dock-A");
    EXPECT_EQ(Read(section, "mainform.left"), "100");
    EXPECT_EQ(Read(section, "mainform.width"), "600");
    EXPECT_EQ(Read(section, "fontlist.version"), "1");
    EXPECT_EQ(Read(section, "fontlist.columns.visible"), "YYY");
    EXPECT_EQ(Read(section, "fontlist.columns.width"), "50,50,50,");
    EXPECT_EQ(Read(section, "fontlist.columns.order"), "0,1,2,");
    // The preview size and the text size come from the host's getters. The host has no getter for
    // the grid's character size, and with nothing stored for it the layout gets 20.
    EXPECT_EQ(Read(section, "fontlist.preview.size"), "22");
    EXPECT_EQ(Read(section, "samplepanel.textsize"), "17");
    EXPECT_EQ(Read(section, "charactergrid.charsize"), "20");
    EXPECT_EQ(Read(section, "ppi"), "<none>");
    // The clean-up at the top of the loop covers just the "layouts" section, so the layout's own
    // section is removed here.
    fSettings.DeleteSection(section);
  }
}

// The name is looked up first, and a match reuses its id: the counter stays at 1 and the list
// keeps one entry. The slot must survive too. Slot 0 is free again after the move to 3, yet the
// second save must not bind the layout there.
TEST_F(LayoutManagerTest, SavingUnderAnExistingNameOverwritesItAndKeepsItsSlot) {
  auto manager = Manager();
  manager->SaveLayout("", "Mine");
  manager->SetLayoutShortcut("layout1", 3);
  fHost.Dock = "dock-B";
  manager->SaveLayout("", "Mine");
  EXPECT_EQ(Read("layouts", "list"), "layout1");
  EXPECT_EQ(Read("layouts", "uuid"), "1");
  EXPECT_EQ(Read("layouts", "shortcuts"), "|||layout1|");
  EXPECT_EQ(Read("layout.layout1", "dockpositions"), "dock-B");
  EXPECT_EQ(manager->GetShortcutIndex("layout1"), 3);
}

// A save by the id "default" fills a section but takes no number from the counter, gets no name
// and joins no list. The slot list is still written, as five empty slots joined by four bars.
TEST_F(LayoutManagerTest, TheDefaultLayoutIsWrittenButNotListed) {
  auto manager = Manager();
  manager->SaveLayout("default", "");
  EXPECT_TRUE(manager->LayoutExists("default"));
  EXPECT_EQ(Read("layout.default", "dockpositions"), "dock-A");
  EXPECT_EQ(Read("layout.default", "name"), "<none>");
  EXPECT_EQ(Read("layouts", "list"), "<none>");
  EXPECT_EQ(Read("layouts", "shortcuts"), "||||");
  std::vector<std::string> names;
  manager->GetLayoutNames(names);
  EXPECT_TRUE(names.empty());
  manager->SaveLayout("", "");  // neither id nor name: nothing
  EXPECT_EQ(Read("layouts", "uuid"), "<none>");
}

// Deletion blanks the slot instead of closing the gap, so layout2 keeps slot 1 and its shortcut
// does not change. Numbers are not reused either: the next layout becomes layout3 although layout1
// is free again.
TEST_F(LayoutManagerTest, DeletingALayoutRemovesItsSectionListEntryAndShortcutSlots) {
  auto manager = Manager();
  manager->SaveLayout("", "A");
  manager->SaveLayout("", "B");
  ASSERT_EQ(Read("layouts", "shortcuts"), "layout1|layout2|||");
  // Taken after the two saves, so the later comparison counts just what the deletion sends.
  const int saves = fFeature.Saves;
  manager->DeleteLayoutById("layout1");
  EXPECT_FALSE(manager->LayoutExists("layout1"));
  EXPECT_EQ(Read("layouts", "list"), "layout2");
  EXPECT_EQ(Read("layouts", "shortcuts"), "|layout2|||");
  EXPECT_GT(fFeature.Saves, saves);  // sent at once
  std::string name;
  EXPECT_FALSE(manager->GetShortCutName(0, name));
  EXPECT_EQ(manager->GetShortcutIndex("layout1"), -1);
  // The freed slot goes to the next new layout.
  manager->SaveLayout("", "C");
  EXPECT_EQ(manager->GetShortcutIndex("layout3"), 0);
  // An id without a section changes nothing.
  manager->DeleteLayoutById("layout9");
  EXPECT_EQ(Read("layouts", "list"), "layout2|layout3");
}

// Ids match without regard to case: the stored "Layout2" is found as "layout2" and "LAYOUT2". An
// empty id must give -1, although the free slots hold empty texts that it would otherwise equal.
TEST_F(LayoutManagerTest, ShortcutSlotsBindMoveAndNameLayouts) {
  Seed("layouts", "list", "layout1|Layout2");
  Seed("layout.layout1", "name", "First");
  Seed("layouts", "shortcuts", "|Layout2|||");
  auto manager = Manager();
  struct Case {
    const char* id;
    int expected;
  } cases[] = {{"layout2", 1}, {"LAYOUT2", 1}, {"Layout2", 1}, {"layout1", -1}, {"", -1}};
  for (const Case& c : cases)
    EXPECT_EQ(manager->GetShortcutIndex(c.id), c.expected) << c.id;

  std::string name;
  EXPECT_TRUE(manager->GetShortCutName(1, name));
  EXPECT_EQ(name, "Layout2");  // an entry without a name shows its id
  EXPECT_FALSE(manager->GetShortCutName(0, name));
  // Valid slots run from 0 to 4, so 5 and -1 lie just outside both ends and must be refused rather
  // than read.
  EXPECT_FALSE(manager->GetShortCutName(5, name));
  EXPECT_FALSE(manager->GetShortCutName(-1, name));

  manager->SetLayoutShortcut("layout1", 4);
  EXPECT_EQ(Read("layouts", "shortcuts"), "|Layout2|||layout1");
  // A layout holds one slot at a time: binding it to 0 also clears slot 4.
  manager->SetLayoutShortcut("layout1", 0);
  EXPECT_EQ(Read("layouts", "shortcuts"), "layout1|Layout2|||");
  manager->SetLayoutShortcut("layout2", 7);  // out of range: unbound
  EXPECT_EQ(Read("layouts", "shortcuts"), "layout1||||");

  // The new name must be visible through the slot lookup at once, with the same manager still in
  // use.
  manager->SetLayoutProperties("layout1", {"Renamed"});
  EXPECT_TRUE(manager->GetShortCutName(0, name));
  EXPECT_EQ(name, "Renamed");
}

// Writes go past the manager, straight into the settings, and it must pick them up when the update
// ends. Quotes around a list entry are dropped, an entry without a stored name shows its id, and a
// slot list of one entry is filled up to five.
TEST_F(LayoutManagerTest, TheListIsReadAgainOnEverySettingsChange) {
  auto manager = Manager();
  EXPECT_EQ(manager->Layouts().Count(), 0u);
  fSettings.BeginUpdate();
  fSettings.WriteString("layouts", "list", "\"layout5\"|layout6");
  fSettings.WriteString("layout.layout6", "name", "Six");
  fSettings.WriteString("layouts", "shortcuts", "layout6");
  fSettings.EndUpdate();
  std::vector<std::string> names, ids;
  manager->GetLayoutNamesAndIds(names, ids);
  EXPECT_EQ(ids, (std::vector<std::string>{"layout5", "layout6"}));
  EXPECT_EQ(names, (std::vector<std::string>{"layout5", "Six"}));
  EXPECT_EQ(manager->ShortCuts(), (std::vector<std::string>{"layout6", "", "", "", ""}));
  // The manager goes before the settings do. A handler left registered would be called on a
  // destroyed object by the next change.
  manager.reset();
  // Unregistered with the manager: a later change reaches nobody.
  fSettings.BeginUpdate();
  fSettings.WriteString("layouts", "list", "x");
  fSettings.EndUpdate();
  EXPECT_EQ(fSettings.HandlerFailures(), 0u);
}

TEST_F(LayoutManagerTest, LoadingALayoutAppliesItAndCopiesPanelValues) {
  auto manager = Manager();
  // The saved bounds are on the right screen and the form is moved back to the left before
  // loading, so the geometry check can pass only if the load moves the window.
  fHost.Form.setGeometry(1100, 100, 500, 300);
  manager->SaveLayout("", "Wide");
  // The stored values are changed after saving so that they differ from the host's 22 and visible
  // toolbar. The load must therefore take them from the layout section, not from the host.
  Seed("layout.layout1", "fontlist.preview.size", "30");
  Seed("layout.layout1", "maintoolbar.visible", "0");
  fHost.Form.setGeometry(100, 100, 600, 400);

  // The first new layout was bound to slot 0 by SaveLayout, so the shortcut index finds it without
  // further set-up.
  manager->LoadLayoutByShortCutIndex(0);
  EXPECT_EQ(fHost.Form.geometry(), QRect(1100, 100, 500, 300));
  EXPECT_EQ(fHost.DockApplied, std::vector<std::string>{"dock-A"});
  EXPECT_FALSE(fHost.Toolbar);
  EXPECT_EQ(fHost.Rescales, 1);
  EXPECT_EQ(Read("fontlist", "preview.size"), "30");
  EXPECT_EQ(Read("fontlist", "columns.width"), "50,50,50,");
  EXPECT_EQ(Read("samplepanel", "textsize"), "17");
  EXPECT_EQ(Read("fontlist", "ReInitializeColumns"), "<none>");
  EXPECT_EQ(Read("samplepanel", "otlfmode"), "<none>");

  // Another version keeps the docks; the factory layout resets the font
  // list's columns and brings its OpenType layout mode.
  Seed("layout.factory", "dockpositions", "dock-F");
  // Saved layouts carry version 8. With 7 the dock text is present but not applied, so DockApplied
  // keeps its single entry, while the rest of the layout still loads and the call returns true.
  Seed("layout.factory", "layout.version", "7");
  EXPECT_TRUE(manager->LoadLayoutById("factory"));
  EXPECT_EQ(fHost.DockApplied.size(), 1u);
  EXPECT_EQ(Read("fontlist", "ReInitializeColumns"), "-1");
  EXPECT_EQ(Read("samplepanel", "otlfmode"), "-1");
  // The factory section holds no preview size, so the default 14 replaces the 30 copied by the
  // load before.
  EXPECT_EQ(Read("fontlist", "preview.size"), "14");

  // Without a dock layout only the main window is placed, automatically
  // when the layout holds no placement.
  EXPECT_FALSE(manager->LoadLayoutById("missing"));
  // The form is on the right screen since the first load, so that screen's work area is used: a
  // margin of 5 % and 90 % of its 1230 × 850 give 1107 × 765. The panels are not rescaled for this
  // load, so the count stays at the two that succeeded.
  EXPECT_EQ(fHost.Form.geometry(), QRect(1010 + 62, 42, 1107, 765));
  EXPECT_EQ(fHost.Rescales, 2);
  // An unknown name, an empty slot and a slot out of range must each do nothing.
  manager->LoadLayoutByName("nobody");
  manager->LoadLayoutByShortCutIndex(4);
  manager->LoadLayoutByShortCutIndex(5);
  EXPECT_EQ(fHost.Rescales, 2);
}

// ---- columns -----------------------------------------------------------------

TEST(LayoutNumberLists, EveryCommaEndsAnEntryAndNonNumbersTakeTheDefault) {
  // Text after the last comma is dropped, so "120,80" yields just 120. An empty entry and one that
  // is not wholly a number, such as "12 " with its blank, become the default 100, while a sign is
  // accepted.
  struct Case {
    const char* text;
    std::vector<std::int32_t> expected;
  } cases[] = {
      {"120,80,300,", {120, 80, 300}},
      {"120,80", {120}},
      {"a,", {100}},
      {",7,", {100, 7}},
      {"", {}},
      {"12 ,-3,y1,", {100, -3, 100}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IntegerListFromString(c.text, 100), c.expected) << c.text;
}

// Indexed by column, not by position. Qt reports 0 for a hidden section, so callers show hidden
// columns first when they need the real width.
std::vector<int> Widths(QTreeView& aTree) {
  std::vector<int> widths;
  for (int i = 0; i < aTree.header()->count(); ++i)
    widths.push_back(aTree.header()->sectionSize(i));
  return widths;
}
// Entry p is the column shown at position p, the same direction as the stored "columns.order"
// text.
std::vector<int> Order(QTreeView& aTree) {
  std::vector<int> order;
  for (int p = 0; p < aTree.header()->count(); ++p)
    order.push_back(aTree.header()->logicalIndex(p));
  return order;
}
// Letters go by column, while the stored "columns.visible" text goes by position. The two differ
// once columns have moved.
std::string Visible(QTreeView& aTree) {
  std::string visible;
  for (int i = 0; i < aTree.header()->count(); ++i)
    visible += aTree.header()->isSectionHidden(i) ? 'N' : 'Y';
  return visible;
}

TEST_F(LayoutManagerTest, StoredColumnTextsApplyPartByPart) {
  struct Case {
    const char* what;
    int columns;
    const char* screen;
    const char* visible;
    const char* width;
    const char* order;
    const char* ppi;
    TColumnFlags flags;
    std::string visibleAfter;
    std::vector<int> widthsAfter;
    std::vector<int> orderAfter;
  };
  // Visibility and widths are stored by position and go through the order. In the first row
  // position 2 shows column 1, so its N hides column 1 and its width 30 goes there. Scaling
  // multiplies by 144 / 96, so 301 becomes 451.5 and rounds to 452. A list whose length differs
  // from the column count, or an order with repeated or unknown columns, is ignored and leaves
  // that part of the tree alone.
  const Case cases[] = {
      {"all parts", 4, "left", "YYNY", "10,20,30,40,", "0,2,1,3,", nullptr, kAllColumnFlags, "YNYY",
       {10, 30, 20, 40}, {0, 2, 1, 3}},
      {"no trailing comma: one width", 3, "left", "", "120,80,300", "", nullptr, kAllColumnFlags, "YYY",
       {50, 50, 50}, {0, 1, 2}},
      {"a non-number is the default", 3, "left", "", "a,80,300,", "", nullptr, cfWidth, "YYY",
       {100, 80, 300}, {0, 1, 2}},
      {"96 at 144 widens by half", 3, "right", "", "120,80,301,", "", "96", cfWidth, "YYY", {180, 120, 452},
       {0, 1, 2}},
      {"144 at 144 stays", 3, "right", "", "120,80,301,", "", "144", cfWidth, "YYY", {120, 80, 301},
       {0, 1, 2}},
      {"flags pick the parts", 3, "left", "NYY", "1,2,3,", "2,1,0,", nullptr, cfOrder, "YYY", {50, 50, 50},
       {2, 1, 0}},
      {"lists of another length", 3, "left", "YN", "1,2,", "1,0,", nullptr, kAllColumnFlags, "YYY",
       {50, 50, 50}, {0, 1, 2}},
      {"an order that is no permutation", 3, "left", "", "", "0,0,7,", nullptr, kAllColumnFlags, "YYY",
       {50, 50, 50}, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Also removes the ppi of the previous row, which would otherwise apply to rows that store
    // none.
    fSettings.DeleteSection("list");
    Seed("list", "columns.visible", c.visible);
    Seed("list", "columns.width", c.width);
    Seed("list", "columns.order", c.order);
    if (c.ppi)
      Seed("list", "ppi", c.ppi);
    auto tree = MakeTree(c.columns, c.screen);
    // True says that the control is a tree; it stays true when the stored texts are ignored.
    ASSERT_TRUE(TLayoutManager::LoadColumns(fSettings, tree.get(), "list", c.flags));
    EXPECT_EQ(Visible(*tree), c.visibleAfter);
    std::vector<int> widths;
    for (int i = 0; i < c.columns; ++i) {
      // Has to follow the visibility check above, since showing the columns erases that state.
      // Without it a hidden column would report a width of 0.
      tree->header()->showSection(i);
      widths.push_back(tree->header()->sectionSize(i));
    }
    EXPECT_EQ(widths, c.widthsAfter);
    EXPECT_EQ(Order(*tree), c.orderAfter);
  }
}

TEST_F(LayoutManagerTest, SavedColumnsListPositionsInDisplayOrder) {
  auto tree = MakeTree(4, "right");
  QHeaderView* header = tree->header();
  header->resizeSection(0, 120);
  header->resizeSection(1, 80);
  header->resizeSection(2, 300);
  header->resizeSection(3, 40);
  header->moveSection(2, 1);  // display order 0, 2, 1, 3
  header->hideSection(1);     // hidden at position 2; its width is kept
  TLayoutManager::SaveColumns(fSettings, tree.get(), "list", kAllColumnFlags);
  // Position 2 shows column 1, the hidden one, so the N stands third. The widths follow the same
  // order: columns 0, 2, 1, 3 give 120, 300, 80, 40.
  EXPECT_EQ(Read("list", "columns.visible"), "YYNY");
  EXPECT_EQ(Read("list", "columns.width"), "120,300,80,40,");
  EXPECT_EQ(Read("list", "columns.order"), "0,2,1,3,");
  EXPECT_EQ(Read("list", "ppi"), "144");
  EXPECT_EQ(Read("list", "version"), "1");
  // Saving must leave the tree as it was, with the hidden column still hidden although its width
  // was read.
  EXPECT_EQ(header->sectionSize(0), 120);
  EXPECT_TRUE(header->isSectionHidden(1));

  // Read back into a fresh tree on the same screen: the same state.
  auto copy = MakeTree(4, "right");
  ASSERT_TRUE(TLayoutManager::LoadColumns(fSettings, copy.get(), "list", kAllColumnFlags));
  EXPECT_EQ(Order(*copy), (std::vector<int>{0, 2, 1, 3}));
  EXPECT_EQ(Visible(*copy), "YNYY");
  copy->header()->showSection(1);
  EXPECT_EQ(Widths(*copy), (std::vector<int>{120, 80, 300, 40}));

  fSettings.DeleteSection("only");
  // The ppi describes the widths, so it is not written when they are left out.
  TLayoutManager::SaveColumns(fSettings, tree.get(), "only", cfVisibility);
  EXPECT_EQ(Read("only", "columns.visible"), "YYNY");
  EXPECT_EQ(Read("only", "columns.width"), "<none>");
  EXPECT_EQ(Read("only", "ppi"), "<none>");

  // Other controls are no trees.
  QWidget plain;
  // A control of another kind is refused without a crash, and saving it must not even create the
  // section.
  EXPECT_FALSE(TLayoutManager::LoadColumns(fSettings, &plain, "list", kAllColumnFlags));
  TLayoutManager::SaveColumns(fSettings, &plain, "plain", kAllColumnFlags);
  EXPECT_FALSE(fSettings.SectionExists("plain"));
  EXPECT_FALSE(TLayoutManager::CollectColumnInfo(nullptr).Valid);
}

// Unlike SaveColumns, the widths are written by column index. By position the moved columns would
// read 30, 90, 60.
TEST_F(LayoutManagerTest, AListViewKeepsItsWidthsByColumn) {
  QTreeWidget list;
  list.setColumnCount(3);
  list.header()->setStretchLastSection(false);
  list.setScreen(ScreenNamed("right"));
  list.header()->resizeSection(0, 90);
  list.header()->resizeSection(1, 60);
  list.header()->resizeSection(2, 30);
  list.header()->moveSection(2, 0);  // positions do not matter: indexes do
  TLayoutManager::SaveColumns2(fSettings, &list, "lv", kAllColumnFlags);
  EXPECT_EQ(Read("lv", "columns.width"), "90,60,30,");
  EXPECT_EQ(Read("lv", "ppi"), "144");

  QTreeWidget other;
  other.setColumnCount(3);
  other.header()->setStretchLastSection(false);
  // Replaces the stored 144, so the same widths now count as measured at 96: unchanged on a 96
  // screen and times 1.5 on the right one, 90 to 135.
  Seed("lv", "ppi", "96");
  EXPECT_TRUE(TLayoutManager::LoadColumns2(fSettings, &other, "lv", kAllColumnFlags));
  EXPECT_EQ(Widths(other), (std::vector<int>{90, 60, 30}));  // other is on the 96 screen
  other.setScreen(ScreenNamed("right"));
  EXPECT_TRUE(TLayoutManager::LoadColumns2(fSettings, &other, "lv", kAllColumnFlags));
  EXPECT_EQ(Widths(other), (std::vector<int>{135, 90, 45}));
  // Two widths for three columns are ignored, yet the call still reports true.
  Seed("lv", "columns.width", "1,2,");
  EXPECT_TRUE(TLayoutManager::LoadColumns2(fSettings, &other, "lv", kAllColumnFlags));
  EXPECT_EQ(Widths(other), (std::vector<int>{135, 90, 45}));
}

// ---- form placement ------------------------------------------------------------

TEST(LayoutScreens, TheProgramHasTwoScreensOfItsOwn) {
  // The placement and scaling tests rest on these facts. Both screens are asserted to exist before
  // they are dereferenced below.
  ASSERT_NE(ScreenNamed("left"), nullptr);
  ASSERT_NE(ScreenNamed("right"), nullptr);
  EXPECT_EQ(ScreenNamed("left")->availableGeometry(), kLeftScreen);
  EXPECT_EQ(ScreenNamed("right")->availableGeometry(), kRightScreen);
  EXPECT_EQ(qRound(ScreenNamed("right")->logicalDotsPerInchY()), 144);
}

// The result is the work area with 5 % off each side, so width and height are 90 %: 1010 × 810
// gives 909 × 729. Points outside both screens go to the nearer one, and the form's own 300 × 200
// plays no part.
TEST_F(LayoutManagerTest, AutoPlacementTakesTheNearestWorkArea) {
  struct Case {
    QPoint from;
    QRect expected;
  } cases[] = {
      // 1010 × 810: 50.5 and 40.5 round to even.
      {{100, 100}, {50, 40, 909, 729}},
      {{-3000, -3000}, {50, 40, 909, 729}},
      // 1230 × 850 from 1010: 1071.5 → 1072, 42.5 → 42.
      {{1500, 200}, {1072, 42, 1107, 765}},
      {{9000, 2000}, {1072, 42, 1107, 765}},
  };
  for (const Case& c : cases) {
    QWidget form;
    form.setGeometry(QRect(c.from, QSize(300, 200)));
    // Automatic placement must also bring a maximised window back to normal, or the computed
    // bounds would not show.
    form.setWindowState(Qt::WindowMaximized);
    TLayoutManager::AutoPlaceForm(&form);
    EXPECT_EQ(form.geometry(), c.expected) << c.from.x();
    EXPECT_FALSE(form.isMaximized());
  }
}

// The centre decides. Bounds at 900 with width 400 have it at 1100, past the left screen's edge at
// 1010, so they are accepted on the right one. At 3000 the centre is 3200, beyond both, and at top
// 700 with height 400 it is 900, below the 810 of the left screen.
TEST_F(LayoutManagerTest, AStoredPlacementIsRestoredOnlyWhereItsCentreIsOnAScreen) {
  struct Case {
    const char* what;
    QRect stored;
    bool maximized;
    QPoint formAt;
    bool restored;
    QRect expected;
  } cases[] = {
      {"on the left screen", {20, 30, 400, 300}, false, {900, 700}, true, {20, 30, 400, 300}},
      {"across both, centre right", {900, 30, 400, 300}, true, {0, 0}, true, {900, 30, 400, 300}},
      {"centre off every screen", {3000, 30, 400, 300}, false, {1500, 100}, false, {1072, 42, 1107, 765}},
      {"centre below the screens", {0, 700, 400, 400}, false, {5, 5}, false, {50, 40, 909, 729}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fSettings.DeleteSection("forms");
    QWidget stored;
    stored.setGeometry(c.stored);
    if (c.maximized)
      stored.setWindowState(Qt::WindowMaximized);
    TLayoutManager::StoreFormPlacement(fSettings, "forms", "tool", &stored);
    EXPECT_EQ(Read("forms", "tool.maximized"), c.maximized ? "-1" : "0");

    QWidget form;
    // Where the form stands before the call decides which screen automatic placement takes when
    // the stored bounds are refused.
    form.setGeometry(QRect(c.formAt, QSize(200, 100)));
    // The result tells whether the stored bounds were used. It is false after the automatic
    // fallback, even though the form was moved.
    EXPECT_EQ(TLayoutManager::RestoreFormPlacement(fSettings, "forms", "tool", &form, true), c.restored);
    EXPECT_EQ(form.isMaximized(), c.restored && c.maximized);
    // A maximised window keeps the restored bounds as its normal geometry, the ones it returns to.
    EXPECT_EQ(form.isMaximized() ? form.normalGeometry() : form.geometry(), c.expected);
  }
}

TEST_F(LayoutManagerTest, AMaximisedWindowStoresItsNormalBounds) {
  QWidget form;
  form.setGeometry(200, 150, 500, 400);
  // Really shown here, so the current geometry is that of the maximised window and differs from
  // the bounds that must be stored.
  form.showMaximized();
  ASSERT_TRUE(form.isMaximized());
  TLayoutManager::StoreFormPlacement(fSettings, "forms", "main", &form);
  EXPECT_EQ(Read("forms", "main.left"), "200");
  EXPECT_EQ(Read("forms", "main.top"), "150");
  EXPECT_EQ(Read("forms", "main.width"), "500");
  EXPECT_EQ(Read("forms", "main.height"), "400");
  EXPECT_EQ(Read("forms", "main.maximized"), "-1");

  // Shown and restored as not maximised: shown normal at the stored bounds.
  Seed("forms", "main.maximized", "0");
  Seed("forms", "main.left", "1100");
  EXPECT_TRUE(TLayoutManager::RestoreFormPlacement(fSettings, "forms", "main", &form, false));
  EXPECT_FALSE(form.isMaximized());
  EXPECT_EQ(form.geometry(), QRect(1100, 150, 500, 400));
}

// A dialog of fixed size takes the stored position but not the stored 800 × 600, while the
// resizable widget below takes both from the same keys.
TEST_F(LayoutManagerTest, ADialogKeepsItsSizeAndAMissingKeyFails) {
  Seed("forms", "dlg.maximized", "0");
  Seed("forms", "dlg.left", "1100");
  Seed("forms", "dlg.top", "120");
  Seed("forms", "dlg.width", "800");
  Seed("forms", "dlg.height", "600");
  QDialog dialog;
  dialog.setFixedSize(300, 200);
  dialog.move(10, 10);
  EXPECT_TRUE(TLayoutManager::RestoreFormPlacement(fSettings, "forms", "dlg", &dialog, true));
  EXPECT_EQ(dialog.geometry(), QRect(1100, 120, 300, 200));

  QWidget resizable;
  resizable.setGeometry(10, 10, 300, 200);
  EXPECT_TRUE(TLayoutManager::RestoreFormPlacement(fSettings, "forms", "dlg", &resizable, true));
  EXPECT_EQ(resizable.geometry(), QRect(1100, 120, 800, 600));

  // Any key missing: no placement, and none made up without auto placement.
  fSettings.DeleteSection("forms");
  Seed("forms", "dlg.left", "1100");
  Seed("forms", "dlg.top", "120");
  Seed("forms", "dlg.width", "800");
  Seed("forms", "dlg.height", "600");
  resizable.setGeometry(10, 10, 300, 200);
  // Here "dlg.maximized" is the missing key: four valid bounds alone are not enough. With
  // automatic placement off, the window must stay exactly where it was.
  EXPECT_FALSE(TLayoutManager::RestoreFormPlacement(fSettings, "forms", "dlg", &resizable, false));
  EXPECT_EQ(resizable.geometry(), QRect(10, 10, 300, 200));
}

} // namespace layoutmanager_test
} // namespace
} // namespace qv::desktop
