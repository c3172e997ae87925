// The options dialog: "OK" on an empty store writes every setting of its
// pages into the real service's catalogue (a golden dump), the text lists as
// Base64 in lines of 76; damaged or foreign Base64 in the store gives the
// built-in texts; the page it opens on; the text list editing; Cancel and
// Apply; the file load and save of a text sample; its placement; a language
// chosen there translates the open windows at once; and the settings button
// of the registry-issue and proxy notifications, which opens it on its
// warnings page and closes the notification when it was switched off there.
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/notifications.h"
#include "desktop/client/glyphwarden/proxymonitor.h"
#include "desktop/client/glyphwarden/registryfixer.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/main.h"
#include "desktop/shell/forms/options.h"
#include "foundation/utils/serialization.h"
#include "testing/temp_root.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace options_test {
namespace {

namespace fs = std::filesystem;
using desktop::testing::Catalogue;
using desktop::testing::ClientHost;
using desktop::testing::ServiceProgram;
using desktop::testing::SpinUntil;
using desktop::testing::Units;

// Plays the user once the options dialog runs; aDuring must end it. Should
// a check fail before that, the dialog is cancelled, so that the test never
// hangs.
void WhenOptionsRun(const std::function<void(TOptionsForm&)>& aDuring) {
  // A zero timer fires once an event loop runs, which is the dialog's own modal loop, so this must
  // be called before the dialog starts. The function object is copied into the timer, but whatever
  // it captured by reference must still exist when the dialog runs.
  QTimer::singleShot(0, [aDuring] {
    TOptionsForm* form = TOptionsForm::Running();
    // The timer fired in some other event loop or no dialog came up; the test fails here instead
    // of dereferencing null.
    if (form == nullptr) {
      ADD_FAILURE() << "no options dialog runs";
      return;
    }
    aDuring(*form);
    // The address is compared first, so that form is not dereferenced if aDuring ended the dialog
    // and it no longer runs. An ASSERT that fails inside aDuring returns from aDuring only and
    // leaves the dialog open, which is the case caught here.
    if (TOptionsForm::Running() == form && form->isVisible()) {
      ADD_FAILURE() << "the dialog was left open";
      form->reject();
    }
  });
}

// Runs the dialog modally on aTab while aDuring plays the user.
int RunOptions(TOptionsFormTab aTab, desktop::TGlyphwardenSettings& aSettings,
               const std::function<void(TOptionsForm&)>& aDuring) {
  // The user's part is queued first because ShowModalEx does not return until the dialog has been
  // closed.
  WhenOptionsRun(aDuring);
  return TOptionsForm::ShowModalEx(aTab, aSettings);
}

// The rows of a check list, ticked or not.
std::vector<bool> Ticks(const QTreeWidget* aList) {
  // Only a full tick counts as true; a partly checked item would read as false.
  std::vector<bool> ticks;
  for (int i = 0; i < aList->topLevelItemCount(); ++i)
    ticks.push_back(aList->topLevelItem(i)->checkState(0) == Qt::Checked);
  return ticks;
}

// The first column of a list as the view's model gives it, from top to bottom.
std::vector<std::string> Rows(const QTreeView* aView) {
  std::vector<std::string> rows;
  for (int r = 0; r < aView->model()->rowCount(); ++r)
    rows.push_back(aView->model()->index(r, 0).data().toString().toStdString());
  return rows;
}

// Answers -1 both for no selection and for several selected rows, so a test that expects a row
// number also checks that it is the only one.
int SelectedRow(const QTreeView* aView) {
  const QModelIndexList rows = aView->selectionModel()->selectedRows();
  return rows.size() == 1 ? rows.front().row() : -1;
}

// Moves the current index and replaces the selection in one step, as a click on the row would,
// without needing the row to be laid out on screen.
void Select(QTreeView* aView, int aRow) {
  aView->selectionModel()->setCurrentIndex(aView->model()->index(aRow, 0), QItemSelectionModel::ClearAndSelect);
}

// The whole table as the catalogue keeps it, in a stable order; a line break
// inside a value shows as "\r\n" at the end of a line of its own.
constexpr const char* kDumpSQL =
    "select section || '|' || name || '|' || replace(value, char(13) || char(10), '\\r\\n' || char(10)) from settings "
    "where section in ('appearance', 'startup', 'fontlist', 'previews', 'samples', 'charactergrid', "
    "'zoompanel', 'warnings', 'notifications') order by section, name";

// What "OK" stores on an empty store: the table's defaults (booleans as
// -1 and 0), the built-in texts, the older text values empty.
constexpr const char* kGoldenDump = R"(appearance|minimizetotray|0
appearance|previewquality|0
appearance|valuesinhex|-1
charactergrid|copycharimagedimensionheight|300
charactergrid|copycharimagedimensionwidth|400
charactergrid|copycharincludertf|-1
charactergrid|insertcharasplain|0
charactergrid|showasciichar|-1
charactergrid|showcharcodepoint|-1
charactergrid|zoompopupmode|0
fontlist|display.forcetypeicon|0
fontlist|display.fullsubcountcategory|-1
fontlist|display.fullsubcountfamily|0
fontlist|display.horzgridlines|-1
fontlist|display.missinginred|0
fontlist|display.rowstriping|0
fontlist|display.vertgridlines|-1
notifications|proxynotavailable|-1
notifications|registryissues|-1
previews|data|
previews|data2|aQIAAAB8aQAAAAB8aQYAAAB8VRIAAABGAG8AbgB0ACAAbgBhAG0AZQB8VRYAAAB7AEYAbwBuAHQA\r\n
XwBOAGEAbQBlAH0AfFUkAAAAQwBoAGEAcgBhAGMAdABlAHIAcwAgAGkAbgAgAGYAbwBuAHQAfFVM\r\n
AAAAewBGAG8AbgB0AF8AQwBoAGEAcgBzAH0AIABjAGgAYQByAGEAYwB0AGUAcgBzACAAaQBuACAA\r\n
ewBGAG8AbgB0AF8ATgBhAG0AZQB9AHxVDAAAAEQAaQBnAGkAdABzAHxVFAAAADAAMQAyADMANAA1\r\n
ADYANwA4ADkAfFUoAAAAQQBsAHAAaABhAGIAZQB0ACAAKAB1AHAAcABlAHIAYwBhAHMAZQApAHxV\r\n
NAAAAEEAQgBDAEQARQBGAEcASABJAEoASwBMAE0ATgBPAFAAUQBSAFMAVABVAFYAVwBYAFkAWgB8\r\n
VSgAAABBAGwAcABoAGEAYgBlAHQAIAAoAGwAbwB3AGUAcgBjAGEAcwBlACkAfFU0AAAAYQBiAGMA\r\n
ZABlAGYAZwBoAGkAagBrAGwAbQBuAG8AcABxAHIAcwB0AHUAdgB3AHgAeQB6AHxVJgAAAEEAbABw\r\n
AGgAYQBiAGUAdAAgAHUAcAAgAGEAbgBkACAAbABvAHcAfFVoAAAAQQBhAEIAYgBDAGMARABkAEUA\r\n
ZQBGAGYARwBnAEgAaABJAGkASgBqAEsAawBMAGwATQBtAE4AbgBPAG8AUABwAFEAcQBSAHIAUwBz\r\n
AFQAdABVAHUAVgB2AFcAdwBYAHgAWQB5AFoAegB8aQAAAAB8VRYAAAB7AEYAbwBuAHQAXwBOAGEA\r\n
bQBlAH0AfFUSAAAARgBvAG4AdAAgAG4AYQBtAGUAfA==
samples|data|
samples|data2|aQIAAAB8aQAAAAB8aQcAAAB8VRAAAABQAGEAbgBnAHIAYQBtAHMAfFXeAQAAVABoAGUAIABxAHUA\r\n
aQBjAGsAIABiAHIAbwB3AG4AIABmAG8AeAAgAGoAdQBtAHAAcwAgAG8AdgBlAHIAIAB0AGgAZQAg\r\n
AGwAYQB6AHkAIABkAG8AZwAuAA0ACgBKAGEAYwBrAGQAYQB3AHMAIABsAG8AdgBlACAAbQB5ACAA\r\n
YgBpAGcAIABzAHAAaABpAG4AeAAgAG8AZgAgAHEAdQBhAHIAdAB6AC4ADQAKAEMAbwB6AHkAIABs\r\n
AHUAbQBtAG8AeAAgAGcAaQB2AGUAcwAgAHMAbQBhAHIAdAAgAHMAcQB1AGkAZAAgAHcAaABvACAA\r\n
YQBzAGsAcwAgAGYAbwByACAAagBvAGIAIABwAGUAbgAuAA0ACgBIAG8AdwAgAHIAYQB6AG8AcgBi\r\n
AGEAYwBrAC0AagB1AG0AcABpAG4AZwAgAGYAcgBvAGcAcwAgAGMAYQBuACAAbABlAHYAZQBsACAA\r\n
cwBpAHgAIABwAGkAcQB1AGUAZAAgAGcAeQBtAG4AYQBzAHQAcwAhAA0ACgBQAGEAYwBrACAAbQB5\r\n
ACAAYgBvAHgAIAB3AGkAdABoACAAZgBpAHYAZQAgAGQAbwB6AGUAbgAgAGwAaQBxAHUAbwByACAA\r\n
agB1AGcAcwAuAHxVJgAAAEEAUwBDAEkASQAgAEMAaABhAHIAYQBjAHQAZQByACAAUwBlAHQAfFXI\r\n
AAAAIQAiACMAJAAlACYAJwAoACkAKgArACwALQAuAC8ADQAKADAAMQAyADMANAA1ADYANwA4ADkA\r\n
OgA7ADwAPQA+AD8AQAANAAoAQQBCAEMARABFAEYARwBIAEkASgBLAEwATQBOAE8AUABRAFIAUwBU\r\n
AFUAVgBXAFgAWQBaAFsAXABdAF4AXwBgAA0ACgBhAGIAYwBkAGUAZgBnAGgAaQBqAGsAbABtAG4A\r\n
bwBwAHEAcgBzAHQAdQB2AHcAeAB5AHoAewB8AH0AfgB8VSAAAABMAGEAdABpAG4AIABFAHgAdABl\r\n
AG4AZABlAGQAIABBAHxVAAEAAAABAQECAQMBBAEFAQYBBwEIAQkBCgELAQwBDQEOAQ8BEAERARIB\r\n
EwEUARUBFgEXARgBGQEaARsBHAEdAR4BHwEgASEBIgEjASQBJQEmAScBKAEpASoBKwEsAS0BLgEv\r\n
ATABMQEyATMBNAE1ATYBNwE4ATkBOgE7ATwBPQE+AT8BQAFBAUIBQwFEAUUBRgFHAUgBSQFKAUsB\r\n
TAFNAU4BTwFQAVEBUgFTAVQBVQFWAVcBWAFZAVoBWwFcAV0BXgFfAWABYQFiAWMBZAFlAWYBZwFo\r\n
AWkBagFrAWwBbQFuAW8BcAFxAXIBcwF0AXUBdgF3AXgBeQF6AXsBfAF9AX4BfwF8VQoAAABHAHIA\r\n
ZQBlAGsAfFWSAAAAfgOEA4UDhgOHA4gDiQOKA4wDjgOPA5ADkQOSA5MDlAOVA5YDlwOYA5kDmgOb\r\n
A5wDnQOeA58DoAOhA6MDpAOlA6YDpwOoA6kDqgOrA6wDrQOuA68DsAOxA7IDswO0A7UDtgO3A7gD\r\n
uQO6A7sDvAO9A74DvwPAA8EDwgPDA8QDxQPGA8cDyAPJA8oDywPMA80DzgN8VSAAAABHAGUAbwBt\r\n
AGUAdAByAGkAYwAgAFMAaABhAHAAZQBzAHxVjgAAAKAloSWiJaMlpCWlJaYlpyWoJaklqiWrJawl\r\n
rSWuJa8lsCWxJbIlsyW0JbUltiW3JbgluSW6JbslvCW9Jb4lvyXAJcElwiXDJcQlxSXGJcclyCXJ\r\n
JcolyyXMJc0lziXPJdAl0SXSJdMl1CXVJdYl1yXYJdkl2iXbJdwl3SXeJd8l4CXhJeIl4yXkJeUl\r\n
5iV8VSQAAABGAHIAbwBtACAAQQBuAHkAIAB0AG8AIABaAGEAbgBpAGwAeQB8VeoBAABBAG4AeQAg\r\n
AEIAbABvAGsAZQAgAEMAYQBuACAARABlAGYAaQBuAGUAIABFAHQAZQByAG4AaQB0AHkAIABGAG8A\r\n
cgBtAGEAbABsAHkAIABHAGkAdgBlAG4AIABhACAASAB1AG0AbwBuAGcAbwB1AHMAIABJAGQAZQBu\r\n
AHQAaQB0AHkAIABKAHUAeAB0AGEAcABvAHMAZQBkACAAdwBpAHQAaAAgAEsAbAB1AHQAegB5ACAA\r\n
IABMAGkAYgBhAHQAaQBvAG4AcwAgAE0AZQByAGkAdABvAHIAaQBvAHUAcwBsAHkAIABOAG8AdABh\r\n
AHIAaQB6AGUAZAAgAE8AcABlAG4AbAB5ACAAaQBuACAAUABvAHIAdABlAG4AdABvAHUAcwAgAHkA\r\n
ZQB0ACAAUQB1AGkAegB6AGkAYwBhAGwAbAB5ACAAUgBhAG0AYgB1AG4AYwB0AGkAbwB1AHMAIABT\r\n
AHQAdQBwAGUAZgB5AGkAbgBnACAAVABhAG4AdAByAHUAbQBzACAAVQBuAGQAdQBsAGEAdABpAG4A\r\n
ZwAgAFYAaQBzAHUAYQBsAGwAeQAgAFcAaABpAGwAZQAgAFgAeQBsAG8AcABoAG8AbgBlAHMAIABZ\r\n
AGEAbQBtAGUAcgAgAFoAYQBuAGkAbAB5AC4AfFUWAAAATABvAHIAZQBtACAASQBwAHMAdQBtAHxV\r\n
fAMAAEwAbwByAGUAbQAgAGkAcABzAHUAbQAgAGQAbwBsAG8AcgAgAHMAaQB0ACAAYQBtAGUAdAAs\r\n
ACAAYwBvAG4AcwBlAGMAdABlAHQAdQByACAAYQBkAGkAcABpAHMAaQBjAGkAbgBnACAAZQBsAGkA\r\n
dAAsACAAcwBlAGQAIABkAG8AIABlAGkAdQBzAG0AbwBkACAAdABlAG0AcABvAHIAIABpAG4AYwBp\r\n
AGQAaQBkAHUAbgB0ACAAdQB0ACAAbABhAGIAbwByAGUAIABlAHQAIABkAG8AbABvAHIAZQAgAG0A\r\n
YQBnAG4AYQAgAGEAbABpAHEAdQBhAC4AIABVAHQAIABlAG4AaQBtACAAYQBkACAAbQBpAG4AaQBt\r\n
ACAAdgBlAG4AaQBhAG0ALAAgAHEAdQBpAHMAIABuAG8AcwB0AHIAdQBkACAAZQB4AGUAcgBjAGkA\r\n
dABhAHQAaQBvAG4AIAB1AGwAbABhAG0AYwBvACAAbABhAGIAbwByAGkAcwAgAG4AaQBzAGkAIAB1\r\n
AHQAIABhAGwAaQBxAHUAaQBwACAAZQB4ACAAZQBhACAAYwBvAG0AbQBvAGQAbwAgAGMAbwBuAHMA\r\n
ZQBxAHUAYQB0AC4AIABEAHUAaQBzACAAYQB1AHQAZQAgAGkAcgB1AHIAZQAgAGQAbwBsAG8AcgAg\r\n
AGkAbgAgAHIAZQBwAHIAZQBoAGUAbgBkAGUAcgBpAHQAIABpAG4AIAB2AG8AbAB1AHAAdABhAHQA\r\n
ZQAgAHYAZQBsAGkAdAAgAGUAcwBzAGUAIABjAGkAbABsAHUAbQAgAGQAbwBsAG8AcgBlACAAZQB1\r\n
ACAAZgB1AGcAaQBhAHQAIABuAHUAbABsAGEAIABwAGEAcgBpAGEAdAB1AHIALgAgAEUAeABjAGUA\r\n
cAB0AGUAdQByACAAcwBpAG4AdAAgAG8AYwBjAGEAZQBjAGEAdAAgAGMAdQBwAGkAZABhAHQAYQB0\r\n
ACAAbgBvAG4AIABwAHIAbwBpAGQAZQBuAHQALAAgAHMAdQBuAHQAIABpAG4AIABjAHUAbABwAGEA\r\n
IABxAHUAaQAgAG8AZgBmAGkAYwBpAGEAIABkAGUAcwBlAHIAdQBuAHQAIABtAG8AbABsAGkAdAAg\r\n
AGEAbgBpAG0AIABpAGQAIABlAHMAdAAgAGwAYQBiAG8AcgB1AG0ALgB8aQAAAAB8Vd4BAABUAGgA\r\n
ZQAgAHEAdQBpAGMAawAgAGIAcgBvAHcAbgAgAGYAbwB4ACAAagB1AG0AcABzACAAbwB2AGUAcgAg\r\n
AHQAaABlACAAbABhAHoAeQAgAGQAbwBnAC4ADQAKAEoAYQBjAGsAZABhAHcAcwAgAGwAbwB2AGUA\r\n
IABtAHkAIABiAGkAZwAgAHMAcABoAGkAbgB4ACAAbwBmACAAcQB1AGEAcgB0AHoALgANAAoAQwBv\r\n
AHoAeQAgAGwAdQBtAG0AbwB4ACAAZwBpAHYAZQBzACAAcwBtAGEAcgB0ACAAcwBxAHUAaQBkACAA\r\n
dwBoAG8AIABhAHMAawBzACAAZgBvAHIAIABqAG8AYgAgAHAAZQBuAC4ADQAKAEgAbwB3ACAAcgBh\r\n
AHoAbwByAGIAYQBjAGsALQBqAHUAbQBwAGkAbgBnACAAZgByAG8AZwBzACAAYwBhAG4AIABsAGUA\r\n
dgBlAGwAIABzAGkAeAAgAHAAaQBxAHUAZQBkACAAZwB5AG0AbgBhAHMAdABzACEADQAKAFAAYQBj\r\n
AGsAIABtAHkAIABiAG8AeAAgAHcAaQB0AGgAIABmAGkAdgBlACAAZABvAHoAZQBuACAAbABpAHEA\r\n
dQBvAHIAIABqAHUAZwBzAC4AfFUQAAAAUABhAG4AZwByAGEAbQBzAHw=
startup|showwelcome|-1
warnings|changerating|-1
warnings|characteriscopiedfromunactivefont|-1
warnings|deleteuserview|-1
warnings|installball|-1
warnings|installmanyfonts|-1
warnings|loadmanyfonts|-1
warnings|notemanyfonts|-1
warnings|tagmanyfonts|-1
warnings|uninstallbal|-1
warnings|uninstallmanyfonts|-1
zoompanel|showasciichar|-1
zoompanel|showcharcodepoint|-1
zoompanel|showcharname|-1
)";

TEST(OptionsService, OkOnAnEmptyStoreWritesTheWholeTableWithTheTextListsInBase64Lines) {
  desktop::TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  {
    // The modules and the client host live in this block only, so the client is gone before the
    // service is stopped and the catalogue is read.
    desktop::TGlyphwardenClientModuleList modules;
    auto* settings = modules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
    ClientHost host(modules);
    ASSERT_TRUE(host.Connect());
    // The settings arrive from the service after the connection is made; the dialog must not be
    // opened on a client copy that is still waiting for them.
    ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));
    // Shows that the store really is empty for the dumped sections, so everything found later was
    // written by "OK".
    ASSERT_EQ(Catalogue(kDumpSQL), "");
    // Nothing is edited in the dialog. The dump thus shows that "OK" writes the whole table and
    // not just changed values.
    EXPECT_EQ(RunOptions(ofAppearance, *settings, [](TOptionsForm& aForm) {
                EXPECT_EQ(aForm.windowTitle(), "Options");
                QTest::mouseClick(aForm.btnOk, Qt::LeftButton);
              }),
              mrOk);
    host.Disconnect();
  }
  // Read once the service has ended: its save may still be on the way.
  ASSERT_TRUE(service.Stop());
  const std::string dump = Catalogue(kDumpSQL);
  // Compares every value of the nine sections at once. A new setting in one of them, or a changed
  // default or built-in text, has to be entered in the golden text too.
  EXPECT_EQ(dump, kGoldenDump);

  // Both lists: Base64 lines of 76 characters joined by CR LF, which read
  // back as the built-in lists.
  desktop::TPreviewList previews;
  // Fresh lists filled with the built-in texts supply the expected records, independent of the
  // dialog that wrote the catalogue.
  previews.RestoreDefaults();
  desktop::TSampleList samples;
  samples.RestoreDefaults();
  const std::pair<const char*, std::string> lists[] = {{"previews", previews.Serialize2()},
                                                       {"samples", samples.Serialize2()}};
  for (const auto& [section, record] : lists) {
    const std::string sql = std::string("select value from settings where section = '") + section +
                            "' and name = 'data2'";
    // The value is read without the replacement done by kDumpSQL, so its own CR LF breaks are
    // still in the text.
    QByteArray text = QByteArray::fromStdString(Catalogue(sql));
    ASSERT_TRUE(text.endsWith('\n')) << section;
    text.chop(1);  // the sqlite3 program's line end
    // Splitting at LF leaves the CR at the end of each line but the last, which explains the 77
    // below: 76 characters of Base64 and one CR.
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_GT(lines.size(), 2) << section;
    // The last line is left out of the loop: it may be shorter and has no line break behind it.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_EQ(lines[i].size(), 77) << section << " line " << i;
      EXPECT_TRUE(lines[i].endsWith('\r')) << section << " line " << i;
    }
    EXPECT_LE(lines.back().size(), 76) << section;
    EXPECT_FALSE(lines.back().contains('\r')) << section;
    // Qt's decoder skips characters outside the Base64 alphabet by default, so the line breaks
    // need not be removed first.
    EXPECT_EQ(QByteArray::fromBase64(text).toStdString(), record) << section;
  }
}

// Runs the dialog on settings kept in memory, for the tests that need no service. Loading and
// unloading are paired in the constructor and destructor, so a test starts from an empty store.
class OptionsDialog : public ::testing::Test {
protected:
  OptionsDialog() { fSettings.Load(&fFeature); }
  ~OptionsDialog() override { fSettings.Unload(); }

  // A missing entry reads as "-", which keeps it apart from an entry stored as an empty text.
  std::string Stored(const char* aSection, const char* aName) { return fSettings.ReadString(aSection, aName, "-"); }

  // Must be declared before fSettings, which is loaded with its address and is destroyed first.
  qv::testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
};

// A record of the text lists written here field by field.
std::string Record(std::int32_t aVersion, const std::vector<std::pair<std::string, std::string>>& aItems,
                   std::int32_t aIndex, const std::string& aText, const std::string& aTitle) {
  // Writes the version, a zero, the number of items and the title and text of each, then the
  // current index with the current text and title. The writer does not check that the parts agree,
  // so a test can build a record with a version of its choice.
  TBinarySerializer w;
  w.WriteInteger(aVersion);
  w.WriteInteger(0);
  w.WriteInteger(static_cast<std::int32_t>(aItems.size()));
  for (const auto& [title, text] : aItems) {
    w.WriteString(title);
    w.WriteString(text);
  }
  w.WriteInteger(aIndex);
  w.WriteString(aText);
  w.WriteString(aTitle);
  return w.AsRawByteString();
}

// Display settings can be written by any local user: whatever "data2" and
// "data" hold, the dialog shows a list (the built-in one when the value is
// damaged) and its editing works.
TEST_F(OptionsDialog, DamagedOrShortBase64InTheStoreGivesTheBuiltInTexts) {
  // The well-formed record from which damaged ones are made: two entries with the second one
  // current.
  const std::string good = Record(2, {{"Mine", "my text"}, {"Yours", "your text"}}, 1, "your text", "Yours");
  std::string longTitle = good;  // the first title's length field says 2 GiB
  longTitle[16 + 4] = '\x7f';
  std::string pastTheEnd = good;  // the first title's length one byte past the record
  const auto past = static_cast<std::uint32_t>(good.size() - 21);
  for (int i = 0; i < 4; ++i)
    pastTheEnd[16 + 1 + i] = static_cast<char>((past >> (8 * i)) & 0xFF);
  std::string hugeCount = good;
  hugeCount[12 + 4] = '\x7f';
  std::string noise;
  // A fixed sequence from the start value 12345, so the 3000 bytes are the same on every run and a
  // failure can be repeated. The multiplication overflows on purpose, which is well defined for
  // unsigned numbers.
  for (unsigned i = 0, x = 12345; i < 3000; ++i, x = x * 1103515245u + 12345u)
    noise.push_back(static_cast<char>(x >> 16));
  // Damaged records are wrapped in the same lines of Base64 as good ones, so the fault lies in the
  // record and not in the encoding around it.
  const auto b64 = [](const std::string& aBytes) { return desktop::EncodeBase64Lines(aBytes); };
  // The titles of the six built-in previews. The samples have a built-in list of their own, which
  // is checked by its length only.
  const std::vector<std::string> builtIn = {"Font name",           "Characters in font",   "Digits",
                                            "Alphabet (uppercase)", "Alphabet (lowercase)", "Alphabet up and low"};
  // Each case gives both stored values and the preview titles expected from them. A record of
  // version 3 is the exception among the odd inputs: it is not replaced by the built-in texts but
  // gives an empty list.
  const struct {
    const char* what;
    std::string data2, data;
    std::vector<std::string> rows;
  } cases[] = {
      {"a good record", b64(good), "", {"Mine", "Yours"}},
      {"not Base64 at all", "%%% this is not *** Base64 ###", "", builtIn},
      {"Base64 cut short", b64(good).substr(0, 30), "", builtIn},
      {"Base64 cut inside a quartet", b64(good).substr(0, 33), "", builtIn},
      {"only line breaks", "\r\n\r\n", "", builtIn},
      {"padding only", "====", "", builtIn},
      {"a title length of 2 GiB", b64(longTitle), "", builtIn},
      {"a title length past the bytes", b64(pastTheEnd), "", builtIn},
      {"a count beyond the bytes", b64(hugeCount), "", builtIn},
      {"noise", b64(noise), "", builtIn},
      {"another version", b64(Record(3, {{"Mine", "x"}}, 0, "x", "Mine")), "", {}},
      {"no data2, noise as the older value", "", "\x01\x02garbage\xC3\xA9", builtIn},
      {"no data2, a cut older value", "", good.substr(0, 25), builtIn},
  };
  // The same values go to both sections, so previews and samples are put through the same input.
  for (const auto& c : cases) {
    for (const char* section : {"previews", "samples"}) {
      // Both entries are written in every round, otherwise a value from the case before would
      // still be in the store.
      fSettings.WriteString(section, "data2", c.data2);
      fSettings.WriteString(section, "data", c.data);
    }
    // The lists are read while the form is built; it need not be shown for these checks.
    TOptionsForm form(fSettings);
    EXPECT_EQ(Rows(form.vtPreviewText), c.rows) << c.what;
    EXPECT_EQ(form.Previews().Count(), static_cast<int>(c.rows.size())) << c.what;
    // The first row is selected on opening. With an empty list nothing is, and the title field
    // below has to be empty as well.
    EXPECT_EQ(SelectedRow(form.vtPreviewText), c.rows.empty() ? -1 : 0) << c.what;
    EXPECT_EQ(form.edPreviewTitle->text().toStdString(), c.rows.empty() ? "" : c.rows.front()) << c.what;
    const int samples = form.Samples().Count();
    // The built-in lists differ in length, six previews against seven samples, so the expected
    // count cannot be taken from c.rows when the fallback applies.
    EXPECT_EQ(samples, c.rows == builtIn ? 7 : static_cast<int>(c.rows.size())) << c.what;
    EXPECT_EQ(static_cast<int>(Rows(form.vtTextSamples).size()), samples) << c.what;
    // Editing goes on from what was read.
    QTest::mouseClick(form.btnPreviewAdd, Qt::LeftButton);
    EXPECT_EQ(Rows(form.vtPreviewText).back(), "New preview") << c.what;
    // "Delete" needs more than one entry. The good record goes from two to three and has it
    // enabled; the empty list of the other version goes from none to one and keeps it disabled.
    EXPECT_EQ(form.btnPreviewDelete->isEnabled(), form.Previews().Count() > 1) << c.what;
  }
}

TEST_F(OptionsDialog, OpensOnThePageAskedAndOnlyOnce) {
  // The name by which a page is asked for, its constant and its caption. Name and caption differ
  // for some pages, such as "FontViews" and "Font Lists".
  const struct {
    const char* name;
    TOptionsFormTab tab;
    const char* caption;
  } cases[] = {
      {"Appearance", ofAppearance, "Appearance"},
      {"FontViews", ofFontViews, "Font Lists"},
      {"PreviewTexts", ofPreviewTexts, "Preview Texts"},
      {"TextSample", ofTextSample, "Text Samples"},
      {"Character", ofCharacter, "Characters"},
      {"WarningsAndNotifications", ofWarningsAndNotifications, "Warnings and Notifications"},
  };
  for (const auto& c : cases) {
    // Set anew for each case, so the value found by the case before cannot pass for this one's.
    TOptionsFormTab tab = ofAppearance;
    ASSERT_TRUE(OptionsFormTabFromName(c.name, tab)) << c.name;
    EXPECT_EQ(tab, c.tab) << c.name;
    RunOptions(tab, fSettings, [&](TOptionsForm& aForm) {
      EXPECT_EQ(aForm.pcOptions->tabText(aForm.pcOptions->currentIndex()).toStdString(), c.caption) << c.name;
      // A second call while it runs only brings it to the front.
      EXPECT_EQ(TOptionsForm::ShowModalEx(ofAppearance, fSettings), mrNone);
      // The page asked for by the second call is ignored: the dialog stays where it was instead of
      // changing to "Appearance".
      EXPECT_EQ(aForm.pcOptions->tabText(aForm.pcOptions->currentIndex()).toStdString(), c.caption) << c.name;
      // Ends the modal loop; without it WhenOptionsRun would report the dialog as left open.
      QTest::keyClick(&aForm, Qt::Key_Escape);
    });
  }
  TOptionsFormTab tab = ofCharacter;
  // "Characters" is the caption, while the name is "Character". A lookup that fails must leave the
  // caller's variable as it was.
  EXPECT_FALSE(OptionsFormTabFromName("Characters", tab));
  EXPECT_EQ(tab, ofCharacter);
}

TEST_F(OptionsDialog, ControlsShowTheStoredValuesAndWriteThemBack) {
  // Groups the writes that follow into one update, closed by EndUpdate before the dialog reads the
  // values.
  fSettings.BeginUpdate();
  fSettings.WriteInteger("appearance", "previewquality", 2);
  fSettings.WriteBool("appearance", "valuesinhex", false);
  fSettings.WriteBool("startup", "showwelcome", false);
  fSettings.WriteBool("fontlist", "display.rowstriping", true);
  fSettings.WriteBool("fontlist", "display.vertgridlines", false);
  fSettings.WriteInteger("charactergrid", "zoompopupmode", 2);
  fSettings.WriteBool("charactergrid", "copycharincludertf", false);
  fSettings.WriteBool("charactergrid", "insertcharasplain", true);
  // Beyond what the spin edit allows, to show what becomes of such a value when it is read and
  // saved again.
  fSettings.WriteInteger("charactergrid", "copycharimagedimensionwidth", 20000);
  fSettings.WriteBool("warnings", "uninstallbal", false);
  fSettings.WriteBool("notifications", "proxynotavailable", false);
  fSettings.EndUpdate();
  {
    TOptionsForm form(fSettings);
    EXPECT_EQ(form.cmbPreviewQuality->currentText(), "ClearType");
    EXPECT_EQ(form.cmbValueFormatting->currentText(), "Decimal");
    EXPECT_FALSE(form.cbShowWelcome->isChecked());
    // Three of the seven are ticked: row striping, switched on above, and the horizontal grid
    // lines and the category count, which are on by default. The vertical grid lines would be on
    // too but were switched off above.
    EXPECT_EQ(Ticks(form.lvFontViews), (std::vector<bool>{true, true, false, false, true, false, false}));
    EXPECT_EQ(form.cbZoomPopupMode->currentText(), "When zoom panel is hidden");
    EXPECT_FALSE(form.cbCharacterCopyRTF->isChecked());
    // Copying has one stored flag but two buttons. With "copycharincludertf" off, the plain button
    // is the one checked.
    EXPECT_TRUE(form.cbCharacterCopyPlain->isChecked());
    EXPECT_TRUE(form.cbCharacterInsertPlain->isChecked());
    EXPECT_FALSE(form.cbCharacterInsertRTF->isChecked());
    EXPECT_EQ(form.edCharacterImageDimensionWidth->value(), 10000);  // the spin edit's limit
    EXPECT_EQ(form.edCharacterImageDimensionHeight->value(), 300);
    // The only warning without a tick is row 6, the "uninstallbal" switched off above; the others
    // have no stored value yet and show their default.
    EXPECT_EQ(Ticks(form.lvWarnings),
              (std::vector<bool>{true, true, true, true, true, true, false, true, true, true}));
    EXPECT_EQ(Ticks(form.lvNotifications), (std::vector<bool>{true, false}));

    // The index in the box is the stored number, so this has to arrive in the store as 3.
    form.cmbPreviewQuality->setCurrentIndex(3);
    form.cmbValueFormatting->setCurrentIndex(1);
    // Row 6 of the font views is "display.missinginred", which is read back below.
    form.lvFontViews->topLevelItem(6)->setCheckState(0, Qt::Checked);
    form.cbCharacterCopyRTF->setChecked(true);
    // Checking this button has to clear its plain counterpart, since the stored flag is
    // "insertcharasplain" and is expected to turn false.
    form.cbCharacterInsertRTF->setChecked(true);
    form.lvWarnings->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    form.cbZoomPopupMode->setCurrentIndex(1);
    QTest::mouseClick(form.btnApply, Qt::LeftButton);  // saves, stays open
  }
  // Read after the form is gone, so the values come from the settings and not from its controls.
  EXPECT_EQ(Stored("appearance", "previewquality"), "3");
  // The same entry read as a font quality: the stored 3 turns into the antialiased one.
  EXPECT_EQ(fSettings.ReadQualityValue("appearance", "previewquality", 0), desktop::kQualityAntialiased);
  // The defaults passed here and in the next checks are the opposite of what is expected, so an
  // entry that was not written fails the check.
  EXPECT_TRUE(fSettings.ReadBool("appearance", "valuesinhex", false));
  EXPECT_TRUE(fSettings.ReadBool("fontlist", "display.missinginred", false));
  EXPECT_TRUE(fSettings.ReadBool("charactergrid", "copycharincludertf", false));
  EXPECT_FALSE(fSettings.ReadBool("charactergrid", "insertcharasplain", true));
  EXPECT_FALSE(fSettings.ReadBool("warnings", "installmanyfonts", true));
  EXPECT_EQ(fSettings.ReadInteger("charactergrid", "zoompopupmode", -1), 1);
  // The width was not edited after loading, yet the limited 10000 replaces the stored 20000:
  // "Apply" writes what the control holds.
  EXPECT_EQ(fSettings.ReadInteger("charactergrid", "copycharimagedimensionwidth", -1), 10000);

  // Cancel, Escape and the close box keep nothing.
  for (const int way : {0, 1, 2}) {
    // Each round changes two controls and leaves by another way: the button, the Escape key, or
    // closing the window.
    RunOptions(ofAppearance, fSettings, [&](TOptionsForm& aForm) {
      aForm.cbShowWelcome->setChecked(true);
      aForm.lvNotifications->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
      if (way == 0)
        QTest::mouseClick(aForm.btnCancel, Qt::LeftButton);
      else if (way == 1)
        QTest::keyClick(&aForm, Qt::Key_Escape);
      else
        aForm.close();
    });
    // Both values must be those saved by "Apply". The welcome page stays off, and the registry
    // notification, which this test did not write itself, is on because "Apply" stored untouched
    // settings as well.
    EXPECT_FALSE(fSettings.ReadBool("startup", "showwelcome", true)) << way;
    EXPECT_TRUE(fSettings.ReadBool("notifications", "registryissues", false)) << way;
  }
}

TEST_F(OptionsDialog, PreviewTextsAreEditedAddedDeletedAndReset) {
  // The dialog is shown directly instead of modally, so the test can go on working with it line by
  // line.
  TOptionsForm form(fSettings);
  form.ShowTab(ofPreviewTexts);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.Previews().Count(), 6);
  EXPECT_EQ(SelectedRow(form.vtPreviewText), 0);
  EXPECT_EQ(form.edPreviewTitle->text(), "Font name");
  EXPECT_EQ(form.edPreviewText->text(), "{Font_Name}");
  EXPECT_EQ(form.edPreviewTitle->maxLength(), 100);

  // Editing the current entry's text moves the list's current text along;
  // the title goes to the entry and its row.
  form.edPreviewTitle->setText("Name");
  form.edPreviewText->setText("{Font_Name}!");
  EXPECT_EQ(Rows(form.vtPreviewText)[0], "Name");
  EXPECT_EQ(form.Previews().GetPreviewObject(0).Text(), "{Font_Name}!");
  EXPECT_EQ(form.Previews().CurrentText(), "{Font_Name}!");
  // From here on the selected row is 2 while the current entry is still 0, so edits reach the
  // entry but not the current text.
  Select(form.vtPreviewText, 2);
  EXPECT_EQ(form.edPreviewText->text(), "0123456789");
  form.edPreviewText->setText("01");
  EXPECT_EQ(form.Previews().CurrentText(), "{Font_Name}!");  // not the current entry

  // Deleting an entry before the current one leaves that one current.
  form.Previews().SetItemIndex(3);
  // Entry 3, "Alphabet (uppercase)", has just been made current. Deleting row 1 moves it up to
  // index 2, and the index has to follow, otherwise "Alphabet (lowercase)" would become current
  // without being chosen.
  Select(form.vtPreviewText, 1);
  QTest::mouseClick(form.btnPreviewDelete, Qt::LeftButton);
  EXPECT_EQ(form.Previews().Count(), 5);
  EXPECT_EQ(form.Previews().ItemIndex(), 2);
  EXPECT_EQ(form.Previews().GetPreviewObject(2).Title(), "Alphabet (uppercase)");
  EXPECT_EQ(SelectedRow(form.vtPreviewText), 1);  // the next row, now at the deleted one's place
  EXPECT_EQ(form.edPreviewTitle->text(), "Digits");

  // Deleting the current entry leaves none current; the next "Add" takes
  // the current text; the last row goes to the previous one.
  Select(form.vtPreviewText, 2);
  // Row 2 is the current entry itself. The index becomes -1, but the current text stays, and the
  // next "Add" uses it as the new entry's text.
  QTest::mouseClick(form.btnPreviewDelete, Qt::LeftButton);
  EXPECT_EQ(form.Previews().ItemIndex(), -1);
  EXPECT_EQ(form.Previews().CurrentText(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  QTest::mouseClick(form.btnPreviewAdd, Qt::LeftButton);
  EXPECT_EQ(Rows(form.vtPreviewText).back(), "New preview");
  // Four entries were left after the two deletes, so the added one sits at index 4 and is selected
  // for editing.
  EXPECT_EQ(SelectedRow(form.vtPreviewText), 4);
  EXPECT_EQ(form.edPreviewText->text(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  // Gives the list a current entry again, which changes what "Add" puts into the text field.
  form.Previews().SetItemIndex(0);
  QTest::mouseClick(form.btnPreviewAdd, Qt::LeftButton);
  EXPECT_EQ(form.edPreviewText->text(), "New preview");  // with a current entry: its own title
  // Row 5 is the last of six. No next row can take its place, so the selection falls back to row
  // 4.
  Select(form.vtPreviewText, 5);
  QTest::mouseClick(form.btnPreviewDelete, Qt::LeftButton);
  EXPECT_EQ(SelectedRow(form.vtPreviewText), 4);

  // Down to one entry: "Delete" is off until another is added.
  while (form.Previews().Count() > 1) {
    // Five entries remain, so this runs four times. The row is selected again in each round, so
    // the loop does not rely on where the delete put the selection.
    Select(form.vtPreviewText, 0);
    QTest::mouseClick(form.btnPreviewDelete, Qt::LeftButton);
  }
  EXPECT_FALSE(form.btnPreviewDelete->isEnabled());
  QTest::mouseClick(form.btnPreviewAdd, Qt::LeftButton);
  EXPECT_TRUE(form.btnPreviewDelete->isEnabled());

  // "Reset" asks; No keeps the list, Yes brings the built-in texts back.
  std::vector<std::string> questions;
  bool answer = false;
  // Replaces the question box, which would otherwise wait for a user. The variable answer is
  // captured by reference, so changing it later changes the reply without setting a new handler.
  form.Confirm = [&](const std::string& aQuestion) {
    questions.push_back(aQuestion);
    return answer;
  };
  QTest::mouseClick(form.btnPreviewReset, Qt::LeftButton);
  // The two entries left by the steps above are still there, so the refused reset did nothing.
  EXPECT_EQ(form.Previews().Count(), 2);
  answer = true;
  QTest::mouseClick(form.btnPreviewReset, Qt::LeftButton);
  EXPECT_EQ(form.Previews().Count(), 6);
  EXPECT_EQ(SelectedRow(form.vtPreviewText), 0);
  // Exactly two entries also prove that each click asked once.
  EXPECT_EQ(questions, std::vector<std::string>(2, "Are you sure you restore the default Preview Texts?"));
  // The samples page has its own question but goes through the same handler, here one that agrees.
  form.Confirm = [&](const std::string& aQuestion) {
    questions.push_back(aQuestion);
    return true;
  };
  QTest::mouseClick(form.btnTextSampleReset, Qt::LeftButton);
  EXPECT_EQ(questions.back(), "Are you sure you restore the default Texts Samples?");
}

TEST_F(OptionsDialog, AnEmptyData2ReadsTheOlderValueAndSavingEmptiesIt) {
  // The older value: the record's bytes as the characters of the string.
  const std::string record = Record(2, {{"Old", "old text"}, {"Older", "older"}}, 0, "old text", "Old");
  std::u16string chars;
  // One character per byte, with the byte as its code. The cast keeps a byte above 0x7F from being
  // sign-extended: 0xE9 would become 0xFFE9 instead of 0x00E9.
  for (const char byte : record)
    chars.push_back(static_cast<unsigned char>(byte));
  fSettings.WriteString("previews", "data", QString::fromStdU16String(chars).toStdString());
  fSettings.WriteString("previews", "data2", "");
  {
    TOptionsForm form(fSettings);
    EXPECT_EQ(Rows(form.vtPreviewText), (std::vector<std::string>{"Old", "Older"}));
    // The button also saves when the form is not running modally.
    QTest::mouseClick(form.btnOk, Qt::LeftButton);
  }
  // An empty text and not "-", so the older entry is still present but emptied.
  EXPECT_EQ(Stored("previews", "data"), "");
  desktop::TPreviewList read;
  // A new list reads the store by itself. With the older value empty, the two entries can only
  // come from "data2".
  read.LoadFromSettings(fSettings, desktop::TPreviewList::kSection);
  ASSERT_EQ(read.Count(), 2);
  EXPECT_EQ(read.GetPreviewObject(1).Title(), "Older");
}

TEST_F(OptionsDialog, ATextSampleIsLoadedFromAFileAndSavedAsUtf16) {
  const fs::path folder = qv::testing::ScratchDir("samples");
  // The source and the target have separate folders, so the checks can tell which of the two the
  // dialog remembered.
  const fs::path in = folder / "in" / "pangram.txt";
  fs::create_directories(in.parent_path());
  // The file starts with the UTF-8 byte order mark, has one character of two bytes and uses CR LF,
  // and the stream is binary so that these bytes are written as they stand.
  std::ofstream(in, std::ios::binary) << "\xEF\xBB\xBFZo\xC3\xAB's line\r\nsecond line\r\n";
  const fs::path out = folder / "out" / "saved.txt";
  fs::create_directories(out.parent_path());

  TOptionsForm form(fSettings);
  form.ShowTab(ofTextSample);
  form.show();  // a page is laid out once it shows
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  EXPECT_EQ(form.mmTextSample->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  Select(form.vtTextSamples, 0);
  EXPECT_EQ(form.mmTextSample->toPlainText().split('\n').size(), 5);  // the pangrams, CR LF in the entry
  std::vector<std::string> errors;
  // Errors are collected instead of shown in a message box, which would block the test.
  form.ShowError = [&](const std::string& aMessage) { errors.push_back(aMessage); };
  std::string offered;
  // Stands in for the file dialog: it notes the folder it was offered and answers with a path.
  form.AskOpenFile = [&](const std::string& aFolder) {
    offered = aFolder;
    return in.string();
  };
  QTest::mouseClick(form.btnTextSampleLoad, Qt::LeftButton);
  // The byte order mark is gone and the two bytes have become one character. The memo has plain
  // LF, while the entry behind it keeps CR LF.
  EXPECT_EQ(form.mmTextSample->toPlainText(), "Zo\u00EB's line\nsecond line\n");
  EXPECT_EQ(form.Samples().GetTextSample(0).Text(), "Zo\u00EB's line\r\nsecond line\r\n");
  // Loading sets the folder for the next save, and the save below in turn sets the folder for the
  // next load.
  EXPECT_EQ(form.SaveFolder(), in.parent_path().string());

  form.AskSaveFile = [&](const std::string& aFolder) {
    offered = aFolder;
    return out.string();
  };
  QTest::mouseClick(form.btnTextSampleSave, Qt::LeftButton);
  // The save question starts in the folder of the file loaded before.
  EXPECT_EQ(offered, in.parent_path().string());
  std::ifstream saved(out, std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  std::u16string expected = u"\xFEFFZo\u00EB's line\r\nsecond line\r\n";
  std::string expectedBytes;
  for (const char16_t c : expected) {
    // Low byte first: the mark U+FEFF becomes FF FE, and U+00EB becomes EB 00. Writing the bytes
    // one by one keeps the expectation independent of the machine's byte order.
    expectedBytes.push_back(static_cast<char>(c & 0xFF));
    expectedBytes.push_back(static_cast<char>(c >> 8));
  }
  EXPECT_EQ(bytes, expectedBytes);
  EXPECT_EQ(form.OpenFolder(), out.parent_path().string());
  EXPECT_TRUE(errors.empty());

  // A file that cannot be read or written reaches the user as the file
  // system's error; the memo stays.
  form.AskOpenFile = [&](const std::string&) { return (folder / "missing.txt").string(); };
  QTest::mouseClick(form.btnTextSampleLoad, Qt::LeftButton);
  // The parent folder does not exist, so the file cannot be created.
  form.AskSaveFile = [&](const std::string&) { return (folder / "no" / "such" / "folder.txt").string(); };
  QTest::mouseClick(form.btnTextSampleSave, Qt::LeftButton);
  ASSERT_EQ(errors.size(), 2u);
  // With a start position of 0, rfind only finds a match at the very beginning, which makes this a
  // prefix test. Whatever text follows, such as the system's own reason, is not compared.
  EXPECT_EQ(errors[0].rfind("Cannot open file \"" + (folder / "missing.txt").string() + "\".", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("Cannot create file", 0), 0u) << errors[1];
  // The failed load has neither emptied the memo nor changed its text.
  EXPECT_EQ(form.mmTextSample->toPlainText(), "Zo\u00EB's line\nsecond line\n");
}

TEST_F(OptionsDialog, ThePlacementSurvivesReopening) {
  QPoint moved;
  RunOptions(ofAppearance, fSettings, [&](TOptionsForm& aForm) {
    EXPECT_GE(aForm.width(), TOptionsForm::kClientWidth);
    EXPECT_EQ(aForm.height(), TOptionsForm::kClientHeight);
    // Moved relative to where it opened, so the new position differs from the initial one wherever
    // that was.
    aForm.move(aForm.pos() + QPoint(37, 23));
    // Reads back the position that the form reports instead of calculating it, and the second run
    // is compared with that.
    moved = aForm.pos();
    // Leaves by "Cancel" on purpose: that discards changed options, but the placement must be kept
    // all the same.
    QTest::mouseClick(aForm.btnCancel, Qt::LeftButton);
  });
  EXPECT_FALSE(fSettings.ReadString("forms", "options.left", "").empty());
  RunOptions(ofAppearance, fSettings, [&](TOptionsForm& aForm) {
    EXPECT_EQ(aForm.pos(), moved);
    QTest::mouseClick(aForm.btnCancel, Qt::LeftButton);
  });
}

// ---- the language -----------------------------------------------------------

// English as the deployed file holds it (the windows' own texts, which
// switching back to English brings back) and German.
fs::path LanguageFolder() {
  const fs::path dir = qv::testing::ScratchDir("lang");
  fs::create_directories(dir);
  const auto file = [&](const char* aName, const char* aLocale, const char* aLanguage, const char* aTitle,
                        const char* aPage, const char* aCancel, const char* aDeleteView, const char* aTools) {
    // Writes one language file. Both files get the same keys, so switching in either direction
    // finds a text for everything that the test looks at.
    std::ofstream out(dir / aName, std::ios::binary);
    out << "_meta.locale = \"" << aLocale << "\";\n_meta.language = \"" << aLanguage << "\";\n"
        << "Forms.OptionsForm = \"" << aTitle << "\";\n"
        << "Forms.OptionsForm.tsAppearance = \"" << aPage << "\";\n"
        << "Forms.OptionsForm.btnCancel = \"" << aCancel << "\";\n"
        << "Forms.MainFormGlyphwarden.mTools = \"" << aTools << "\";\n";
    // A list's items are translated all together.
    const char* warnings[] = {"Warn when installing more than 100 fonts", "Warn when loading more than 100 fonts",
                              "Warn when uninstalling more than 100 fonts",
                              "Warn when copying a character from an inactive font", aDeleteView,
                              "Warn when installing a font by clicking the ball in the state column",
                              "Warn when uninstalling a font by clicking the ball in the state column",
                              "Warn when changing a font rating by clicking a star",
                              "Warn when modifying tags on more than 100 fonts at once",
                              "Warn when modifying note on more than 100 fonts at once"};
    // The ten lines must be in the order of the dialog's warning list. Only index 4, the one about
    // deleting a view, has a German text; the other nine are English in both files.
    for (int i = 0; i < 10; ++i)
      out << "Forms.OptionsForm.lvWarnings.Items[" << i << "] = \"" << warnings[i] << "\";\n";
  };
  file("lang.en", "en", "English", "Options", "Appearance", "Cancel", "Warn when deleting a view", "&Tools");
  file("lang.de", "de", "Deutsch", "Optionen", "Darstellung", "Abbrechen",
       "Vor dem L\xC3\xB6schen einer Ansicht warnen", "&Extras");
  return dir;
}

// The process's translation manager as a test found it.
struct LanguageScope {
  // The translation manager is shared by the whole process, so the language in use is noted before
  // a test loads its own files.
  LanguageScope() : Old(LanguageManager().Lang()) { WindowLocalization(); }
  // Puts the earlier language back after the form and main window of the test are gone, as the
  // scope is declared before them. A language left behind would change the texts that later tests
  // compare.
  ~LanguageScope() {
    LanguageManager().Load("");
    LanguageManager().TrySetLang(Old, false);
  }
  std::string Old;
};

// Looks for the object name, because the title changes with the language. Gives null when there is
// no such menu, which the caller has to check.
QMenu* ToolsMenu(QWidget& aMain) {
  for (QMenu* menu : aMain.findChildren<QMenu*>())
    if (menu->objectName() == "mTools")
      return menu;
  return nullptr;
}

TEST_F(OptionsDialog, ALanguageChosenThereTranslatesTheOpenWindowsAtOnceAndCancelKeepsIt) {
  // Comes first in the test so that it is destroyed last, after the windows whose texts are
  // translated.
  LanguageScope scope;
  LanguageManager().Load(LanguageFolder().string());
  ASSERT_TRUE(LanguageManager().TrySetLang("en", false));

  datamodule::TSharedModule shared(&fSettings);
  shared.AppsUseLightTheme = [] { return std::optional<bool>(true); };
  // A static member, so the replacement also applies to main windows made later in this process.
  TMainFormGlyphwarden::CtrlHeldAtStart = [] { return false; };
  TMainFormContext context;
  context.Settings = &fSettings;
  context.Shared = &shared;
  TMainFormGlyphwarden main({}, context);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  QMenu* tools = ToolsMenu(main);
  ASSERT_NE(tools, nullptr);
  EXPECT_EQ(tools->title(), "&Tools");

  RunOptions(ofAppearance, fSettings, [&](TOptionsForm& aForm) {
    EXPECT_EQ(aForm.cbLanguage->currentText().toStdString(), "English (en)");
    // findText gives -1 when the language is not offered. The check after it then leaves this
    // function early, and WhenOptionsRun cancels the dialog.
    const int german = aForm.cbLanguage->findText("Deutsch (de)");
    ASSERT_GE(german, 0);
    // Chosen: the program speaks German before the dialog closes.
    aForm.cbLanguage->setCurrentIndex(german);
    // No event is processed between choosing and checking, so the switch has to happen within
    // setCurrentIndex itself.
    EXPECT_EQ(LanguageManager().Lang(), "de");
    EXPECT_EQ(aForm.windowTitle(), "Optionen");
    EXPECT_EQ(aForm.pcOptions->tabText(0), "Darstellung");
    EXPECT_EQ(aForm.btnCancel->text(), "Abbrechen");
    EXPECT_EQ(aForm.lvWarnings->topLevelItem(4)->text(0), "Vor dem L\u00F6schen einer Ansicht warnen");
    // The main window behind the modal dialog is translated too, without being reopened.
    EXPECT_EQ(tools->title(), "&Extras");
    EXPECT_EQ(aForm.cbLanguage->currentText().toStdString(), "Deutsch (de)");
    // Unlike the other options, the language is not taken back by "Cancel", as the checks after
    // the dialog show.
    QTest::mouseClick(aForm.btnCancel, Qt::LeftButton);
  });
  EXPECT_EQ(LanguageManager().Lang(), "de");
  EXPECT_EQ(Stored("appearance", "lang"), "de");
  EXPECT_EQ(tools->title(), "&Extras");
  // Stored at once, not only in the client's copy.
  EXPECT_GT(fFeature.Saves, 0);

  // Opened again, it shows the language in use, in that language.
  RunOptions(ofAppearance, fSettings, [&](TOptionsForm& aForm) {
    EXPECT_EQ(aForm.cbLanguage->currentText().toStdString(), "Deutsch (de)");
    EXPECT_EQ(aForm.windowTitle(), "Optionen");
    // Goes back to English with the dialog open, which works only because the English file has the
    // same keys as the German one.
    aForm.cbLanguage->setCurrentIndex(aForm.cbLanguage->findText("English (en)"));
    EXPECT_EQ(aForm.windowTitle(), "Options");
    EXPECT_EQ(tools->title(), "&Tools");
    QTest::mouseClick(aForm.btnOk, Qt::LeftButton);
  });
  EXPECT_EQ(Stored("appearance", "lang"), "en");
}

// ---- the notifications' settings button -------------------------------------

TEST(OptionsNotifications, TheSettingsButtonOpensTheWarningsPageAndTurningTheNotificationOffClosesIt) {
  desktop::TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  desktop::TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
  auto* notifier = modules.Add(std::make_unique<desktop::TGlyphwardenChangeNotifier>());
  auto* notifications = modules.Add(std::make_unique<desktop::TGlyphwardenNotificationManager>());
  // The peers are passed by reference to modules added just before, so those three have to exist
  // first.
  auto* fixer = modules.Add(std::make_unique<desktop::TGlyphwardenRegistryFixer>(
      desktop::TRegistryFixerPeers{*notifier, *notifications, *settings}));
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  // The notification switches are settings, so they must have arrived from the service before the
  // modules are told about them in the next step.
  ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));
  modules.SettingsChanged();
  // Not used by name again; constructing it on the settings is what the test needs, and it has to
  // live until the last click below.
  datamodule::TSharedModule shared(settings);  // the shell's services
  desktop::TAppNotificationManager& shown = notifications->AppNotifications();
  // Not part of the module list, so it is built after the connection and the test runs its check
  // by hand.
  desktop::TGlyphwardenProxyMonitor proxy(desktop::TProxyMonitorPeers{*notifications, *settings});

  // Each case names the notification's row in the options list and a function that raises it and
  // returns it. Both go through the same two visits to the dialog.
  const struct {
    const char* what;
    int row;  // of the notifications list
    std::function<desktop::TAppNotification*()> show;
  } cases[] = {
      {"registry issues", 0,
       [&] {
         fixer->IssueNotification()->RegistryIssuesChanged(42, 1);
         return fixer->IssueNotification()->Notification();
       }},
      {"proxy not available", 1,
       [&] {
         proxy.CheckProxy();
         return proxy.Notification();
       }},
  };
  for (const auto& c : cases) {
    desktop::TAppNotification* notification = c.show();
    // Without a notification the clicks below would have nothing to act on, so the test stops
    // here.
    ASSERT_NE(notification, nullptr) << c.what;
    // Left on: the notification stays.
    WhenOptionsRun([&](TOptionsForm& aForm) {
      EXPECT_EQ(aForm.pcOptions->currentWidget(), aForm.tsWarnings) << c.what;
      QTest::mouseClick(aForm.btnOk, Qt::LeftButton);
    });
    // This click opens the dialog and returns after it is closed; the user's part therefore has to
    // be queued before it.
    shown.NotificationClicked(notification, desktop::nbSettings);
    EXPECT_TRUE(shown.Contains(notification)) << c.what;

    // Turned off there: closed when the dialog is.
    WhenOptionsRun([&](TOptionsForm& aForm) {
      // Takes the tick from this case's own row only, so the second case still finds its
      // notification switched on.
      aForm.lvNotifications->topLevelItem(c.row)->setCheckState(0, Qt::Unchecked);
      QTest::mouseClick(aForm.btnOk, Qt::LeftButton);
    });
    shown.NotificationClicked(notification, desktop::nbSettings);
    // Once it is closed, the pointer serves only as the argument of Contains and must not be
    // dereferenced by the test.
    EXPECT_FALSE(shown.Contains(notification)) << c.what;
    EXPECT_EQ(shown.RefusedCloses(), 0u) << c.what;
  }
  // The default is true, so reading false proves that the switch was stored and not just missing.
  EXPECT_FALSE(settings->ReadBool("notifications", "registryissues", true));
  EXPECT_FALSE(settings->ReadBool("notifications", "proxynotavailable", true));
  // Ends the connection while the modules, the proxy monitor and the shared module still exist.
  host.Disconnect();
}

} // namespace
} // namespace options_test
} // namespace
} // namespace qv::forms
