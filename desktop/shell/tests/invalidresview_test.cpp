// The invalid font resources window: the texts of its Error and Info
// columns; its sample rows (sizes formatted but sorted as numbers, the
// findings of the focused row, the panel's own text for several rows, a
// folder that is gone); its placement, columns and sorting kept in the
// settings; the main window's command that opens it and its integrity
// panel; and against the real service the rejected files of a library
// folder with their reasons, their folders shown in the file manager, and
// deleting them one and all.
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/fontlist/glyphwarden/viewgenerator.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/fontlist/treesorter.h"
#include "desktop/panels/integrity.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/invalidresview.h"
#include "desktop/shell/forms/main.h"
#include "desktop/shell/gui/fontviewhost.h"
#include "desktop/shell/tests/broken_library.h"
#include "foundation/utils/format.h"
#include "protocol/tanglewood/fontoperator.h"

#include <QAction>
#include <QApplication>
#include <QDockWidget>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace invalidresview_test {
namespace {

namespace fs = std::filesystem;
using Form = TInvalidFontResourcesForm;
using desktop::testing::Catalogue;
using desktop::testing::SpinUntil;

// Reads one column from top to bottom in the order shown, so comparing it with a fixed list checks
// the texts and the sorting at once.
std::vector<std::string> Column(const Form& aForm, int aColumn) {
  std::vector<std::string> texts;
  for (int i = 0; i < aForm.vstView->topLevelItemCount(); ++i)
    texts.push_back(aForm.vstView->topLevelItem(i)->text(aColumn).toStdString());
  return texts;
}

// Copies what the integrity panel shows at the moment. Without exactly one selected row that is a
// single line holding the panel's own text, so the result is not empty then.
std::vector<std::string> IntegrityLines(const Form& aForm) {
  std::vector<std::string> lines;
  for (int i = 0; i < aForm.fraIntegrityFrame->Count(); ++i)
    lines.push_back(aForm.fraIntegrityFrame->Line(i));
  return lines;
}

// Clicks as a user would, a little inside the section and halfway down the header. The position is
// asked for anew at each call, so it stays right after columns were moved or resized. The form
// must be shown first, so that the header is laid out.
void ClickHeader(const Form& aForm, int aColumn) {
  QHeaderView* header = aForm.vstView->header();
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                    QPoint(header->sectionViewportPosition(aColumn) + 5, header->height() / 2));
}

// Selects the rows of these file names, the first of them focused.
void Select(const Form& aForm, const std::vector<std::string>& aFiles) {
  // The earlier selection has to go first: the panel shows findings for a single row, and a
  // leftover row would turn one selected row into several.
  aForm.vstView->clearSelection();
  bool first = true;
  for (int i = 0; i < aForm.vstView->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = aForm.vstView->topLevelItem(i);
    // Names that are not in the list are passed over silently, so callers see a misspelt name
    // through their later checks.
    if (std::find(aFiles.begin(), aFiles.end(), item->text(Form::colFile).toStdString()) == aFiles.end())
      continue;
    // exchange yields true for the first match alone. "First" follows the order of the rows, not
    // that of aFiles. NoUpdate moves the focus without touching the selection, which the next step
    // sets.
    if (std::exchange(first, false))
      aForm.vstView->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    item->setSelected(true);
  }
}

TEST(InvalidFontResourcesTexts, ErrorAndInfoColumns) {
  // The codes 1 to 6 have texts of their own; 0, 7 and -1 lie just outside on either side and must
  // give the fallback, not fail.
  const std::pair<std::int64_t, const char*> codes[] = {
      {1, "File not found"},   {2, "Empty file"},        {3, "Ancient font format"}, {4, "Integrity error"},
      {5, "PFB file missing"}, {6, "Not a font file"},   {0, "<unknown>"},           {7, "<unknown>"},
      {-1, "<unknown>"}};
  for (const auto& [code, text] : codes)
    EXPECT_EQ(ResourceErrorText(code), text) << code;

  // The count decides first: with 0 the text stays empty although a reason is present. Where there
  // are several lines, the last one is taken without its "[E] " mark, so "[W] first\n[E] last\n"
  // gives "last". Both kinds of line break are covered, and so are a trailing break and a mark
  // with nothing after it.
  const struct {
    std::int64_t count;
    const char* reason;
    const char* info;
  } infos[] = {
      {0, "[E] Cannot find PFB file", ""},
      {1, "[E] Cannot find PFB file", "Cannot find PFB file"},
      {3, "[W] first\r\n[W] second\r\n[E] third", "third"},
      {2, "[W] first\n[E] last\n", "last"},
      {1, "[E]", ""},
  };
  for (const auto& c : infos)
    EXPECT_EQ(ResourceErrorInfo(c.count, c.reason), c.info) << c.reason;
}

// Runs the form without a service. The settings live in memory, and calls to the file manager and
// the error box are recorded in lists instead of reaching the desktop.
class InvalidFontResourcesWindow : public ::testing::Test {
protected:
  InvalidFontResourcesWindow() { fSettings.Load(&fFeature); }
  // Forms made by a test are locals of its body and are gone by now, so whatever they store on
  // closing still finds the settings loaded.
  ~InvalidFontResourcesWindow() override { fSettings.Unload(); }

  // The context names neither a view generator nor a font operator, so the form waits until sample
  // rows are put in. The hooks capture the fixture, so a form must not outlive it.
  std::unique_ptr<Form> Make() {
    TInvalidFontResourcesContext context;
    context.Settings = &fSettings;
    auto form = std::make_unique<Form>(context);
    form->CallFileManager = [this](const gui::TFileManagerRequest& aRequest) {
      fRequests.push_back(aRequest.Uri);
      // Reports the request as handled, as if a file manager had opened.
      return true;
    };
    form->ShowError = [this](const std::string& aText) { fErrors.push_back(aText); };
    return form;
  }

  // Stands before the settings that are loaded from it, so it is destroyed after them.
  testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
  std::vector<std::string> fRequests;
  std::vector<std::string> fErrors;
};

TEST_F(InvalidFontResourcesWindow, SampleRowsSortTheirSizesAsNumbersAndShowTheFocusedRowsFindings) {
  // Stored before the form is made, because the form takes its sorting from the settings while it
  // is being constructed.
  fSettings.WriteInteger(Form::kSection, "sortasc", 1);
  auto form = Make();
  EXPECT_EQ(form->windowTitle().toStdString(), "Invalid Font Resources");
  // Nothing to wait for: no view generator answers.
  EXPECT_TRUE(form->Busy());
  EXPECT_TRUE(form->pbLoading->isVisibleTo(form.get()));
  // While the form is busy there is no list to act on, so the three commands must be disabled.
  for (const char* name : {"acDeleteFile", "acDeleteAllFiles", "acOpenFileLocation"})
    EXPECT_FALSE(form->Action(name)->isEnabled()) << name;

  form->PrepareScreenshot();
  EXPECT_FALSE(form->Busy());
  EXPECT_FALSE(form->pbLoading->isVisibleTo(form.get()));
  EXPECT_EQ(form->height(), Form::kScreenshotHeight);
  EXPECT_EQ(form->sbStatusBarLabel->text().toStdString(), "5 items");
  EXPECT_EQ(Column(*form, Form::colFile), (std::vector<std::string>{"CHALK.TTF", "CHELSEABOLD.TTF", "MANSLEM.TTF",
                                                                     "N-GAGE.PFM", "REBECCA.TTF"}));
  EXPECT_EQ(Column(*form, Form::colError), (std::vector<std::string>{"Integrity error", "Empty file", "Integrity error",
                                                                      "PFB file missing", "Not a font file"}));
  // Sizes below 1024 are shown in bytes, larger ones in KB with two decimals: 31335 / 1024 gives
  // "30.60 KB", while 982 stays "982 B".
  EXPECT_EQ(Column(*form, Form::colFileSize),
            (std::vector<std::string>{"30.60 KB", "0 B", "47.38 KB", "672 B", "982 B"}));
  EXPECT_EQ(Column(*form, Form::colPath)[3], "C:\\Windows\\Fonts");
  const std::vector<std::string> info = Column(*form, Form::colInfo);
  EXPECT_EQ(info[0], "OS/2 version (0) size mismatch; expected 78 read 68 table size: 68");
  EXPECT_EQ(info[4], "Unknown magic byte signature \"00000100\"");
  EXPECT_NE(Column(*form, Form::colModified)[0], "--");
  EXPECT_EQ(Column(*form, Form::colAdded)[0], Column(*form, Form::colModified)[0]);
  // The alignment may also carry a vertical flag, so the right flag is masked out before it is
  // compared.
  EXPECT_EQ(form->vstView->topLevelItem(0)->textAlignment(Form::colFileSize) & Qt::AlignRight, Qt::AlignRight);

  // The first row focused and selected: its seventeen findings.
  EXPECT_EQ(form->vstView->currentItem(), form->vstView->topLevelItem(0));
  const std::vector<std::string> lines = IntegrityLines(*form);
  // An ASSERT, because the next line reads the first entry and would have nothing to read in an
  // empty list.
  ASSERT_EQ(lines.size(), 17u);
  EXPECT_EQ(lines.front(), "offset table searchRange not correct (found 48 but should be 128)");
  EXPECT_EQ(form->fraIntegrityFrame->ImageIndex(0), 108);
  EXPECT_TRUE(form->Action("acDeleteFile")->isEnabled());
  EXPECT_TRUE(form->btnDeleteSingle->isEnabled());
  EXPECT_TRUE(form->Action("acDeleteAllFiles")->isEnabled());

  // Sizes sort as numbers: 982 before 31335, then the other way round.
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  ClickHeader(*form, Form::colFileSize);
  // Sorted as texts, "30.60 KB" and "47.38 KB" would come before "672 B" and "982 B". This order
  // therefore shows that the numbers behind the texts are compared.
  EXPECT_EQ(Column(*form, Form::colFile), (std::vector<std::string>{"CHELSEABOLD.TTF", "N-GAGE.PFM", "REBECCA.TTF",
                                                                     "CHALK.TTF", "MANSLEM.TTF"}));
  ClickHeader(*form, Form::colFileSize);
  EXPECT_EQ(Column(*form, Form::colFile).front(), "MANSLEM.TTF");

  // Two rows: the panel's own text, unmarked.
  Select(*form, {"CHALK.TTF", "REBECCA.TTF"});
  EXPECT_EQ(IntegrityLines(*form), std::vector<std::string>{"No or multiple items selected"});
  EXPECT_EQ(form->fraIntegrityFrame->ImageIndex(0), 105);
  // Back to one row: the panel must leave its own text and show the findings of the new row, not
  // those of the row focused first.
  Select(*form, {"MANSLEM.TTF"});
  EXPECT_EQ(IntegrityLines(*form), std::vector<std::string>{"Table length is out of range: acol"});
  EXPECT_EQ(form->fraIntegrityFrame->ImageIndex(0), 109);

  // A folder that is gone: the error box, no file manager.
  form->Action("acOpenFileLocation")->trigger();
  // The sample rows point to folders that do not exist here. The command checks for the folder
  // before it calls the file manager, hence one error and no request.
  EXPECT_EQ(fErrors, std::vector<std::string>{"Folder no longer exists"});
  EXPECT_TRUE(fRequests.empty());

  // Esc closes as Close does, with the modal result 1.
  QTest::keyClick(form.get(), Qt::Key_Escape);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), 1);
}

// Changes one thing of each kind on the first form (placement, column width, column order,
// sorting), then checks a second form made from the same settings.
TEST_F(InvalidFontResourcesWindow, PlacementColumnsAndSortingSurviveReopening) {
  QRect placed;
  {
    auto form = Make();
    form->PrepareScreenshot();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->setGeometry(QRect(31, 42, 700, 420));
    placed = form->geometry();
    form->vstView->header()->resizeSection(Form::colPath, 122);
    // moveSection works on visual positions while colError is a logical column, so its present
    // position is looked up first. resizeSection above takes the logical column directly.
    form->vstView->header()->moveSection(form->vstView->header()->visualIndex(Form::colError), 0);
    ClickHeader(*form, Form::colModified);
    // One click on a column that was not the sorted one gives ascending order, so the values
    // expected below are colModified and 1.
    EXPECT_EQ(form->Sorter().SortColumn(), Form::colModified);
    EXPECT_TRUE(form->Sorter().SortAscending());
    // Closes by the button; the end of the block then destroys the form, so the reads that follow
    // see what has reached the settings.
    QTest::mouseClick(form->btnClose, Qt::LeftButton);
    EXPECT_EQ(form->result(), 1);
  }
  EXPECT_EQ(fSettings.ReadInteger(Form::kSection, "sortcolumn", -1), Form::colModified);
  EXPECT_EQ(fSettings.ReadInteger(Form::kSection, "sortasc", -1), 1);
  // The placement is kept in the shared "forms" section under the window's own prefix, apart from
  // the sorting, which has a section for this form.
  EXPECT_EQ(fSettings.ReadInteger("forms", "invalidfonts.width", -1), 700);
  auto again = Make();
  // Checked before the window is shown: columns and sorting are restored during construction. The
  // geometry is compared last, once the window is exposed.
  EXPECT_EQ(again->vstView->header()->sectionSize(Form::colPath), 122);
  EXPECT_EQ(again->vstView->header()->logicalIndex(0), Form::colError);
  EXPECT_EQ(again->Sorter().SortColumn(), Form::colModified);
  EXPECT_TRUE(again->Sorter().SortAscending());
  // The sorter and the arrow in the header keep separate states. Restoring one without the other
  // would show an arrow that does not match the order.
  EXPECT_EQ(again->vstView->header()->sortIndicatorSection(), Form::colModified);
  again->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(again.get()));
  EXPECT_EQ(again->geometry(), placed);
}

// Tools > Invalid Font Resources opens the window modally; the integrity
// dock holds the integrity panel.
TEST_F(InvalidFontResourcesWindow, TheMainWindowsCommandOpensTheWindow) {
  // Declared before the main window, which gets a pointer to it, so it is destroyed after that
  // window.
  datamodule::TSharedModule shared(&fSettings);
  shared.AppsUseLightTheme = [] { return std::optional<bool>(true); };
  // A static hook: the fixed answer remains for later tests in the process. It keeps the start
  // from depending on the keyboard.
  TMainFormGlyphwarden::CtrlHeldAtStart = [] { return false; };
  TMainFormContext context;
  context.Settings = &fSettings;
  context.Shared = &shared;
  TMainFormGlyphwarden main({}, context);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  ASSERT_NE(main.IntegrityFrame(), nullptr);
  EXPECT_EQ(main.dpIntegrity->widget(), main.IntegrityFrame());
  EXPECT_EQ(main.IntegrityFrame()->EmptyIntegrityText(), desktop::TFontIntegrityFrame::kDefaultEmptyText);

  std::string title;
  bool modal = false;
  // Queued before the command is triggered, since the trigger does not return while the modal
  // window is open. If another window were active, the title would stay empty and the checks below
  // would fail.
  QTimer::singleShot(0, [&] {
    if (auto* form = qobject_cast<Form*>(QApplication::activeModalWidget())) {
      title = form->windowTitle().toStdString();
      modal = form->isModal();
      form->btnClose->click();
    }
  });
  shared.Action("acFontErrors")->trigger();
  EXPECT_EQ(title, "Invalid Font Resources");
  EXPECT_TRUE(modal);
  // The window has left the modal state by the time the command returns, so the main window can be
  // used again.
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The real service: a library folder of files it rejected.
TEST(InvalidFontResourcesService, RejectedFilesWithTheirReasonsTheirFoldersAndDeletingThem) {
  glyphwarden::testing::BrokenLibrary library;
  QV_REQUIRE_BROKEN_LIBRARY(library);
  desktop::TGuiSynchronizeHook hook;
  desktop::testing::Units units;
  ASSERT_TRUE(library.Start());
  // Takes over the modules added below; the pointers kept here are valid while it lives. The
  // settings come first because the view generator is constructed with them.
  desktop::TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
  auto* views = modules.Add(std::make_unique<desktop::TGlyphwardenViewGenerator>(settings));
  auto* fontOperator = modules.Add(std::make_unique<desktop::TGlyphwardenFontOperator>());
  desktop::testing::ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  // Being connected does not yet mean the settings have arrived. The form reads them in its
  // constructor, so it has to wait for them.
  ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));

  TInvalidFontResourcesContext context;
  context.Settings = settings;
  context.ViewGenerator = views;
  context.FontOperator = fontOperator;
  auto form = std::make_unique<Form>(context);
  std::vector<gui::TFileManagerRequest> requests;
  std::vector<std::string> errors;
  // Keeps the whole request, unlike the fixture's hook, because the method and the folder are
  // checked here as well as the address.
  form->CallFileManager = [&](const gui::TFileManagerRequest& aRequest) {
    requests.push_back(aRequest);
    return true;
  };
  form->ShowError = [&](const std::string& aText) { errors.push_back(aText); };
  // With a view generator in the context the form is busy from its construction until the first
  // list arrives, so the wait below cannot end too early.
  EXPECT_TRUE(form->Busy());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  ASSERT_TRUE(SpinUntil([&] { return !form->Busy(); }));
  EXPECT_FALSE(form->pbLoading->isVisibleTo(form.get()));

  // Every file of the broken folder, none of the good one.
  const fs::path broken = library.BrokenFolder();
  const std::vector<std::string> files = library.BrokenFiles();
  ASSERT_EQ(form->vstView->topLevelItemCount(), static_cast<int>(files.size()));
  EXPECT_EQ(form->sbStatusBarLabel->text().toStdString(), std::to_string(files.size()) + " items");
  // Keyed by file name so that the checks do not depend on the order of the rows. A file missing
  // from the list yields two empty texts and fails the comparison with its name in the message.
  std::map<std::string, std::pair<std::string, std::string>> shown;  // file: error, info
  for (int i = 0; i < form->vstView->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = form->vstView->topLevelItem(i);
    shown[item->text(Form::colFile).toStdString()] = {item->text(Form::colError).toStdString(),
                                                      item->text(Form::colInfo).toStdString()};
    // The catalogue's folders end in a slash and the test's path does not, hence the one added
    // here.
    EXPECT_EQ(item->text(Form::colPath).toStdString(), broken.string() + "/");
  }
  const std::map<std::string, std::pair<std::string, std::string>> expected = {
      {"empty.ttf", {"Empty file", "Filesize is too small (0 bytes)"}},
      {"words.ttf", {"Not a font file", "Unknown magic byte signature \"74686973\""}},
      {"lonely.pfm", {"PFB file missing", "Cannot find PFB file"}},
      {"DCLMarker-Bold.ttf", {"Integrity error", "No maxp table found"}},
  };
  for (const auto& [file, texts] : expected)
    EXPECT_EQ(shown[file], texts) << file;
  // For the other files of this family just the kind of error is fixed; their reasons are left
  // open.
  for (const std::string& file : files) {
    if (file.starts_with("DCLMarker")) {
      EXPECT_EQ(shown[file].first, "Integrity error") << file;
    }
  }

  // File Size sorts by the sizes, not by their texts.
  ClickHeader(*form, Form::colFileSize);
  // Takes the sizes from the disk in the order the list shows the files, so the sorting is
  // measured against the real files and not against the shown texts. Files of equal size may stand
  // in either order.
  std::vector<std::uintmax_t> sizes;
  for (const std::string& file : Column(*form, Form::colFile))
    sizes.push_back(fs::file_size(broken / file));
  EXPECT_TRUE(std::is_sorted(sizes.begin(), sizes.end()));
  EXPECT_EQ(Column(*form, Form::colFile).front(), "empty.ttf");
  EXPECT_EQ(Column(*form, Form::colFileSize).front(), "0 B");

  // The focused file selected in the file manager; one that is gone: its
  // folder; a folder that is gone: the error box.
  Select(*form, {"lonely.pfm"});
  EXPECT_EQ(IntegrityLines(*form), std::vector<std::string>{"Cannot find PFB file"});
  form->Action("acOpenFileLocation")->trigger();
  ASSERT_EQ(requests.size(), 1u);
  // While the file exists the request names the file itself, so the file manager can select it.
  // The address is percent-encoded in full, hence the same encoding in the expected value.
  EXPECT_EQ(requests[0].Method, "ShowItems");
  EXPECT_EQ(requests[0].Uri, QUrl::fromLocalFile(QString::fromStdString((broken / "lonely.pfm").string()))
                                 .toString(QUrl::FullyEncoded)
                                 .toStdString());
  fs::rename(broken / "lonely.pfm", broken.parent_path() / "lonely.pfm");
  form->Action("acOpenFileLocation")->trigger();
  // Put back as soon as the command has returned: the deletions further down expect each rejected
  // file in its place.
  fs::rename(broken.parent_path() / "lonely.pfm", broken / "lonely.pfm");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Uri,
            QUrl::fromLocalFile(QString::fromStdString(broken.string())).toString(QUrl::FullyEncoded).toStdString());
  // The same folder in two forms: the address has no trailing slash, the Folder field keeps the
  // one from the catalogue.
  EXPECT_EQ(requests[1].Folder, broken.string() + "/");
  fs::rename(broken, broken.parent_path() / "moved");
  form->Action("acOpenFileLocation")->trigger();
  fs::rename(broken.parent_path() / "moved", broken);
  // Still the two requests from before: with the folder gone the file manager is not called, and
  // the error box takes its place.
  EXPECT_EQ(requests.size(), 2u);
  EXPECT_EQ(errors, std::vector<std::string>{"Folder no longer exists"});

  // One file deleted: it goes from the disk, the catalogue and the list.
  const auto errorRows = [](const std::string& aFile) {
    // The catalogue keeps the name and the extension in separate columns, so they are joined
    // before being compared with a full file name.
    return Catalogue("SELECT COUNT(*) FROM resources_error WHERE file_name || file_extension = '" + aFile + "'");
  };
  ASSERT_EQ(errorRows("empty.ttf"), "1\n");
  Select(*form, {"empty.ttf"});
  // Each new list has a higher id than the one before it. Waiting for a greater id below makes
  // sure that the rows checked come from after the deletion and not from the old list.
  const std::int32_t before = form->CurrentViewId();
  form->Action("acDeleteFile")->trigger();
  // The form turns busy within the trigger, which also blocks a second deletion while the first is
  // running.
  EXPECT_TRUE(form->Busy());
  EXPECT_FALSE(form->Action("acDeleteAllFiles")->isEnabled());
  ASSERT_TRUE(SpinUntil([&] { return !form->Busy() && form->CurrentViewId() > before; }));
  EXPECT_FALSE(fs::exists(broken / "empty.ttf"));
  EXPECT_EQ(errorRows("empty.ttf"), "0\n");
  EXPECT_EQ(form->vstView->topLevelItemCount(), static_cast<int>(files.size()) - 1);
  // The rows that remain must still have their files: deleting one must not touch its neighbours.
  for (const std::string& file : Column(*form, Form::colFile)) {
    EXPECT_NE(file, "empty.ttf");
    EXPECT_TRUE(fs::exists(broken / file)) << file;
  }

  // Delete All: every rejected file goes; the good folder stays.
  form->btnDeleteAll->click();
  ASSERT_TRUE(SpinUntil([&] { return !form->Busy() && form->vstView->topLevelItemCount() == 0; }));
  // Goes through the original list, so empty.ttf, deleted before, is checked again and must not
  // have come back.
  for (const std::string& file : files) {
    // Starts at -1 so that a program that could not be run does not pass for success; "test ! -e"
    // gives 0 when the path does not exist.
    int code = -1;
    qv::testing::RunProgram({"test", "!", "-e", (broken / file).string()}, &code);
    EXPECT_EQ(code, 0) << file;
  }
  EXPECT_EQ(Catalogue("SELECT COUNT(*) FROM resources_error"), "0\n");
  EXPECT_TRUE(fs::exists(library.GoodFolder() / "DejaVuSans.ttf"));
  EXPECT_EQ(form->sbStatusBarLabel->text().toStdString(), "0 items");
  EXPECT_FALSE(form->Action("acDeleteAllFiles")->isEnabled());
  EXPECT_FALSE(form->btnDeleteAll->isEnabled());
  // With no row left nothing is selected, and the panel shows the same text as for several rows.
  EXPECT_EQ(IntegrityLines(*form), std::vector<std::string>{"No or multiple items selected"});

  // The window leaves the modules' requests when it goes.
  form.reset();
  // The modules outlive the form here, so a request left behind would later be answered to a form
  // that no longer exists. None may be pending.
  EXPECT_EQ(views->PendingRequests(), 0u);
}

} // namespace
} // namespace invalidresview_test
} // namespace
} // namespace qv::forms
