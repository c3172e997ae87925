// The ignored fonts window: the type and time texts; the main window's
// commands opening it and the font folders window modally; its placement, columns
// and sorting kept; and against the real service on DejaVu Sans and Karla,
// both ignored through the font operator: the list with their types (a type
// id with its high bit set read by its lower bits), "--" for a font ignored
// without a time, sorted by the time as a number, "Unignore Selected" and
// "Unignore All" taking the fonts back into the catalogue.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/ignoredfonts.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/fontdata/catalogue_fixture.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/fontlibrary.h"
#include "desktop/shell/forms/main.h"
#include "desktop/shell/forms/ignoredfonts.h"
#include "protocol/tanglewood/fontoperator.h"

#include <QApplication>
#include <QHeaderView>
#include <QTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace ignoredfonts_test {
namespace {

using desktop::testing::Catalogue;
using desktop::testing::ClientHost;
using desktop::testing::FontCatalogue;
using desktop::testing::SpinUntil;
using desktop::testing::Units;

// Pins the two text functions behind the Type and Ignored columns. No window, settings or service
// is needed here, so a failure points at the functions alone.
TEST(IgnoredFontsTexts, TypesByTheirLowerBitsAndTimesFrom1980) {
  // The last five entries probe ids outside the plain table. With the high bit of its byte
  // dropped, 0x81 leaves 1 and 0x85 leaves 5, so they read as "TrueType" and "Type 1"; 0x80 leaves
  // 0 and stays "Unknown", as do 8 and 0xFFFFFFFF, which name no type.
  const std::pair<std::uint32_t, const char*> types[] = {
      {0, "Unknown"},          {1, "TrueType"},          {2, "OpenType TT"}, {3, "OpenType CFF"},
      {4, "OpenType Collection"}, {5, "Type 1"},         {6, "OpenType Collection TT"},
      {7, "OpenType Collection CFF"}, {8, "Unknown"},    {0x81, "TrueType"}, {0x85, "Type 1"},
      {0x80, "Unknown"},       {0xFFFFFFFF, "Unknown"}};
  for (const auto& [type, text] : types)
    EXPECT_EQ(IgnoredFontTypeText(type), text) << type;
  EXPECT_EQ(IgnoredFontTimeText(0), "--");
  EXPECT_EQ(IgnoredFontTimeText(-5), "--");
  // 315532800 is 1980-01-01 00:00:00 UTC, 3652 days of 86400 seconds after 1970. The limit itself
  // still counts as no time; one second later, checked below, a date is shown.
  EXPECT_EQ(IgnoredFontTimeText(315532800), "--");
  const std::time_t time = 315532801;
  std::tm local{};
  // The expected text is built in the machine's own time zone, so the check holds wherever it
  // runs: west of UTC this second still falls in 1979.
  localtime_r(&time, &local);
  char expected[32];
  std::strftime(expected, sizeof expected, "%d-%m-%Y %H:%M:%S", &local);
  EXPECT_EQ(IgnoredFontTimeText(315532801), expected);
}

TEST(IgnoredFontsWindow, PlacementColumnsAndSortingSurviveReopening) {
  // Declared outside the inner block so that the stored values outlive the first form and the
  // second one can read them back.
  qv::testing::MemorySettingsFeature feature;
  desktop::TGlyphwardenSettings settings;
  settings.Load(&feature);
  QRect placed;
  {
    TIgnoredFontsContext context;
    // With just the settings given there is no source for the list, so the form stays in its
    // waiting state until the sample rows are put in.
    context.Settings = &settings;
    TIgnoredFontsForm form(std::move(context));
    EXPECT_EQ(form.windowTitle(), "Ignored Fonts");
    // Nothing answers: the commands wait behind the busy bar.
    EXPECT_FALSE(form.GuiEnabled());
    EXPECT_FALSE(form.btnUnignoreAll->isEnabled());
    // Fills in three sample rows and ends the waiting state, which gives the button and sorting
    // checks something to work on without a service.
    form.PrepareScreenShot();
    EXPECT_TRUE(form.GuiEnabled());
    EXPECT_TRUE(form.pbLoading->isHidden());
    EXPECT_EQ(form.StatusText(), "3 items");
    EXPECT_TRUE(form.btnUnignoreAll->isEnabled());
    // The two buttons follow different conditions: "Unignore All" needs rows in the list,
    // "Unignore Selected" needs a selected row, which the next step provides.
    EXPECT_FALSE(form.btnUnignoreSelected->isEnabled());
    form.vstView->topLevelItem(1)->setSelected(true);
    EXPECT_TRUE(form.btnUnignoreSelected->isEnabled());
    // By name at first; nothing stored asks for the descending order.
    EXPECT_EQ(form.vstView->topLevelItem(0)->text(0), "Niagara Solid");
    EXPECT_EQ(form.vstView->topLevelItem(2)->text(0), "Aachen Bold");
    EXPECT_EQ(form.CellText(*form.vstView->topLevelItem(2), TIgnoredFontsForm::icType), "Type 1");
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.setGeometry(form.x() + 30, form.y() + 20, 600, 350);
    // Lets the pending move and resize events arrive before the geometry is taken as the value to
    // compare with later.
    QApplication::processEvents();
    placed = form.geometry();
    form.vstView->header()->resizeSection(TIgnoredFontsForm::icType, 140);
    // moveSection takes visual positions, not column ids. Both constants still serve as positions
    // because no column has been moved yet: the third column goes to second place, giving name,
    // time, type.
    form.vstView->header()->moveSection(TIgnoredFontsForm::icIgnored, TIgnoredFontsForm::icType);
    // The type column, descending.
    for (int click = 0; click < 2; ++click)
      QTest::mouseClick(form.vstView->header()->viewport(), Qt::LeftButton, {},
                        QPoint(form.vstView->header()->sectionViewportPosition(TIgnoredFontsForm::icType) + 20, 5));
    // The first click on a new column sorts it ascending and the second turns the order round,
    // which is why two clicks are needed to get here.
    EXPECT_EQ(form.vstView->header()->sortIndicatorSection(), TIgnoredFontsForm::icType);
    EXPECT_EQ(form.vstView->header()->sortIndicatorOrder(), Qt::DescendingOrder);
    // "Type 1" sorts after "TrueType" because y follows r, so descending puts the one Type 1 font
    // on top.
    EXPECT_EQ(form.vstView->topLevelItem(0)->text(0), "Aachen Bold");
  }
  // The first form has been destroyed by now, so what is read here comes from the settings alone.
  // The default of -1 tells a missing value from a stored one, in particular from the 0 that
  // stands for descending below.
  EXPECT_EQ(settings.ReadInteger("ignoredfonts", "sortcolumn", -1), TIgnoredFontsForm::icType);
  EXPECT_EQ(settings.ReadInteger("ignoredfonts", "sortasc", -1), 0);
  EXPECT_EQ(settings.ReadInteger("forms", "ignoredfonts.width", 0), placed.width());
  TIgnoredFontsContext context;
  context.Settings = &settings;
  TIgnoredFontsForm again(std::move(context));
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  // Compared after the window is exposed, since the window system may still place it while it is
  // being shown.
  EXPECT_EQ(again.geometry(), placed);
  QHeaderView* header = again.vstView->header();
  EXPECT_EQ(header->sectionSize(TIgnoredFontsForm::icType), 140);
  EXPECT_EQ(header->visualIndex(TIgnoredFontsForm::icIgnored), 1);
  EXPECT_EQ(header->sortIndicatorSection(), TIgnoredFontsForm::icType);
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  // The rows arrive after the sorting was restored, so this also shows that a newly filled list
  // takes the stored order without a click.
  again.PrepareScreenShot();
  EXPECT_EQ(again.vstView->topLevelItem(0)->text(0), "Aachen Bold");
  // Descending as a whole: the tie of the two TrueType fonts too.
  EXPECT_EQ(again.vstView->topLevelItem(1)->text(0), "Niagara Solid");
  settings.Unload();
}

TEST(IgnoredFontsWindow, TheMainWindowsCommandsOpenTheToolWindowsModally) {
  qv::testing::MemorySettingsFeature feature;
  desktop::TGlyphwardenSettings settings;
  settings.Load(&feature);
  {
    // The inner block makes the main window and the shared module go before the settings are
    // unloaded, as both were given a pointer to them.
    datamodule::TSharedModule shared(&settings);
    shared.AppsUseLightTheme = [] { return std::optional<bool>(true); };
    // This hook and the theme one above replace questions to the machine with fixed answers. This
    // one is a static member, so the replacement stays in place for tests that run later in the
    // same process.
    TMainFormGlyphwarden::CtrlHeldAtStart = [] { return false; };
    TMainFormContext context;
    context.Settings = &settings;
    context.Shared = &shared;
    TMainFormGlyphwarden main({}, context);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    for (const char* action : {"acFontFolders", "acIgnoredFonts"}) {
      SCOPED_TRACE(action);
      std::string shown;
      // Opening a modal window blocks inside its own event loop, so the checks are queued first
      // and run from that loop. Without the queued call the window would never be closed and the
      // trigger below would not return.
      QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        shown = modal->windowTitle().toStdString();
        EXPECT_EQ(modal->parentWidget(), &main);
        EXPECT_TRUE(qobject_cast<TFontLibraryForm*>(modal) != nullptr ||
                    qobject_cast<TIgnoredFontsForm*>(modal) != nullptr);
        // Ends the modal loop and hands control back to the line after the trigger.
        modal->close();
      });
      shared.Action(action)->trigger();
      // Read after the trigger has returned, when the queued function has stored the title. Had no
      // modal window come up, the string would still be empty and fail here.
      EXPECT_EQ(shown, std::string(action) == "acFontFolders" ? "Font Folders" : "Ignored Fonts");
    }
  }
  settings.Unload();
}

TEST(IgnoredFontsService, IgnoredFontsAreListedAndUnignoringTakesThemBack) {
  FontCatalogue catalogue({desktop::testing::kDejaVuSans, desktop::testing::kKarla});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  desktop::TGuiSynchronizeHook hook;
  Units units;
  ASSERT_TRUE(catalogue.Start());
  // The list takes over the modules; the pointers kept from Add are for use while the list lives.
  // It is declared before the form, so the form goes first.
  desktop::TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
  auto* notifier = modules.Add(std::make_unique<desktop::TGlyphwardenChangeNotifier>());
  auto* ignored = modules.Add(std::make_unique<desktop::TGlyphwardenIgnoredFonts>());
  auto* fontOperator = modules.Add(std::make_unique<desktop::TGlyphwardenFontOperator>());
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  // The form takes its placement and sorting from the settings, so it is created after they have
  // come from the service.
  ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));
  const std::string sans = Catalogue("select min(font_id) from fonts_data where fullfontname like 'DejaVu%'");
  const std::string karla = Catalogue("select min(font_id) from fonts_data where fullfontname like 'Karla%'");
  ASSERT_FALSE(sans.empty());
  ASSERT_FALSE(karla.empty());
  // Kept as the answer's raw text, line end included, for the comparison after both fonts have
  // been taken back.
  const std::string available = Catalogue("select count(*) from fonts where available = 'Y'");

  TIgnoredFontsContext context;
  context.IgnoredFonts = ignored;
  context.ChangeNotifier = notifier;
  context.Settings = settings;
  TIgnoredFontsForm form(std::move(context));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  // An empty list is an answer too: the form leaves its waiting state with no rows, and "Unignore
  // All" stays disabled because there is nothing to take back.
  ASSERT_TRUE(SpinUntil([&] { return form.GuiEnabled(); }));
  EXPECT_EQ(form.vstView->topLevelItemCount(), 0);
  EXPECT_EQ(form.StatusText(), "0 items");
  EXPECT_FALSE(form.btnUnignoreAll->isEnabled());

  // Both ignored: the service's library change brings them into the window.
  fontOperator->BeginUpdate(foIgnoreFromGW);
  // The catalogue's answer ends in a line break; stoul stops reading there, so the text needs no
  // trimming.
  fontOperator->AddFontId(static_cast<std::uint32_t>(std::stoul(sans)));
  fontOperator->AddFontId(static_cast<std::uint32_t>(std::stoul(karla)));
  fontOperator->EndUpdate();
  // The test does not ask for the list here; the form has to do so itself. Waiting for GuiEnabled
  // alone would not do, as it is already true from the earlier empty list.
  ASSERT_TRUE(SpinUntil([&] { return form.GuiEnabled() && form.vstView->topLevelItemCount() == 2; },
                        std::chrono::seconds(120)));
  EXPECT_EQ(Catalogue("select count(*) from fonts where available = 'Y'"), "0\n");
  EXPECT_EQ(form.StatusText(), "2 items");
  // Karla ignored at a known time, with a type id whose high bit is set;
  // DejaVu without a time.
  Catalogue("update fonts_ignored set fonttype_id = 129, inserted = 1700000000 where description like 'Karla%'");
  Catalogue("update fonts_ignored set inserted = 0 where description like 'DejaVu%'");
  // The rows were changed straight in the database, so the test asks for a new list itself.
  form.RequestList();
  // The waiting state begins within the call, before any event is processed. The wait below
  // therefore cannot be satisfied by the old list.
  EXPECT_FALSE(form.GuiEnabled());
  EXPECT_FALSE(form.pbLoading->isHidden());
  ASSERT_TRUE(SpinUntil([&] { return form.GuiEnabled(); }));
  struct Row {
    std::string Name, Type, Ignored;
  };
  // Reads the rows in their present order, so calling it again after a header click shows the new
  // sorting.
  const auto rows = [&] {
    std::vector<Row> shown;
    for (int i = 0; i < form.vstView->topLevelItemCount(); ++i) {
      const QTreeWidgetItem& item = *form.vstView->topLevelItem(i);
      shown.push_back({form.CellText(item, 0).toStdString(), form.CellText(item, 1).toStdString(),
                       form.CellText(item, 2).toStdString()});
    }
    return shown;
  };
  // By name, descending.
  std::vector<Row> shown = rows();
  ASSERT_EQ(shown.size(), 2u);
  // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
  EXPECT_EQ(shown[0].Name.rfind("Karla ", 0), 0u) << shown[0].Name;
  EXPECT_EQ(shown[0].Type, "TrueType");
  EXPECT_EQ(shown[0].Ignored, IgnoredFontTimeText(1700000000));
  EXPECT_EQ(shown[1].Name, "DejaVu Sans");
  // The service chose this type when the font was ignored, so the expected text is derived from
  // the stored id and not written out.
  EXPECT_EQ(shown[1].Type, IgnoredFontTypeText(static_cast<std::uint32_t>(
                               std::stoul(Catalogue("select fonttype_id from fonts_ignored where description like "
                                                    "'DejaVu%'")))));
  EXPECT_EQ(shown[1].Ignored, "--");
  // By the time as a number: the unset one first ascending, last descending.
  QHeaderView* header = form.vstView->header();
  // Twenty pixels into the column keeps the click off the section's edge, where it would start a
  // resize. The point serves both clicks, as sorting moves no column.
  const QPoint ignoredColumn(header->sectionViewportPosition(TIgnoredFontsForm::icIgnored) + 20, 5);
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ignoredColumn);
  // The stored values are 0 and 1700000000, so ascending begins with the font shown as "--".
  EXPECT_EQ(rows()[0].Ignored, "--");
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, ignoredColumn);
  EXPECT_EQ(rows()[0].Name.rfind("Karla", 0), 0u);

  // Karla alone, then the rest: each answer's list replaces the shown one.
  ASSERT_EQ(rows()[0].Name.rfind("Karla ", 0), 0u);
  // Row 0 is Karla because of the descending order just set, which is why the check above is an
  // ASSERT: with another order the wrong font would be unignored.
  form.vstView->topLevelItem(0)->setSelected(true);
  QTest::mouseClick(form.btnUnignoreSelected, Qt::LeftButton);
  EXPECT_FALSE(form.GuiEnabled());
  ASSERT_TRUE(SpinUntil([&] { return form.GuiEnabled() && form.vstView->topLevelItemCount() == 1; }));
  EXPECT_EQ(rows()[0].Name, "DejaVu Sans");
  // The id still carries its line break, which is harmless at the end of the statement. Together
  // with the two checks below this shows that one font came back and the other stayed ignored.
  EXPECT_EQ(Catalogue("select available from fonts where id = " + karla), "Y\n");
  EXPECT_EQ(Catalogue("select count(*) from fonts_ignored"), "1\n");
  EXPECT_EQ(Catalogue("select available from fonts where id = " + sans), "N\n");
  QTest::mouseClick(form.btnUnignoreAll, Qt::LeftButton);
  ASSERT_TRUE(SpinUntil([&] { return form.GuiEnabled() && form.vstView->topLevelItemCount() == 0; }));
  EXPECT_FALSE(form.btnUnignoreAll->isEnabled());
  EXPECT_EQ(Catalogue("select count(*) from fonts_ignored"), "0\n");
  // Equal to the count taken before anything was ignored, so nothing is left hidden.
  EXPECT_EQ(Catalogue("select count(*) from fonts where available = 'Y'"), available);
}

} // namespace
} // namespace ignoredfonts_test
} // namespace
} // namespace qv::forms
