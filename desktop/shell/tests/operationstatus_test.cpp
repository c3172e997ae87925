// The operation status window: the texts of its columns, the feedback it
// lists (newest 50, newest first), "Clear" and "Close", the main window's
// issue label it shows and hides, its placement, columns and sorting kept in
// the settings; and the real service's feedback of a delete of an installed
// font reaching it through the font operator client.
#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/utils/resultrows.h"
#include "desktop/fontlist/tests/memory_settings.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/forms/main.h"
#include "desktop/shell/forms/operationstatus.h"
#include "platform/font_resources.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "protocol/tanglewood/fontoperator.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/temp_root.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::forms {
namespace {
namespace operationstatus_test {

namespace fs = std::filesystem;

// FONTCONFIG_FILE as it was before the test pointed it at its own folders.
struct FontconfigScope {
  // The value is copied into a string because the pointer from getenv may dangle after a later
  // setenv. A variable that is not set leaves Old without a value, which is a different state from
  // a variable set to an empty text.
  FontconfigScope() {
    if (const char* value = std::getenv("FONTCONFIG_FILE"))
      Old = value;
  }
  // Puts the environment back when the test's block is left, also after a failed ASSERT. A
  // variable that did not exist before is removed again rather than left behind as an empty one,
  // which a later test would still inherit.
  ~FontconfigScope() {
    if (Old)
      ::setenv("FONTCONFIG_FILE", Old->c_str(), 1);
    else
      ::unsetenv("FONTCONFIG_FILE");
  }
  // No value means that the variable was not set when the scope began.
  std::optional<std::string> Old;
};

// One issue as a test writes it. Operation and status are plain numbers, so a test can also pass
// values without a constant, such as the status 99 below.
struct Row {
  std::string name;
  std::uint32_t operation;
  std::uint32_t status;
};

// Feedback rows as the service sends them: font id, status, name, operation.
desktop::TResultRows Feedback(const std::vector<Row>& aRows) {
  // The field order must match Columns: each row is filled by position, the numbers in Int and the
  // name in Text.
  desktop::TResultRows rows;
  rows.Columns = {"font_id", "status", "font_name", "operation"};
  // Font ids simply count from 1 within one call, so two calls give out the same ids again.
  std::int64_t id = 1;
  for (const Row& row : aRows) {
    // Four value-initialised fields, one per column; the member that a column does not use keeps
    // its default.
    std::vector<desktop::TResultField> fields(4);
    fields[0].Int = id++;
    fields[1].Int = row.status;
    fields[2].Text = row.name;
    fields[3].Int = row.operation;
    rows.Rows.push_back(std::move(fields));
  }
  return rows;
}

// The tree's rows as shown: name, operation, reason.
std::vector<std::vector<std::string>> Shown(const TOperationStatusForm& aForm) {
  std::vector<std::vector<std::string>> rows;
  // Reads through the model that the view itself uses, so the order is the one on display and not
  // the order of Issues().
  const QAbstractItemModel* model = aForm.vstStatus->model();
  for (int r = 0; r < model->rowCount(); ++r) {
    std::vector<std::string> row;
    // Just the first three columns are read; a column missing from the model would come back as an
    // empty text, not as a failure.
    for (int c = 0; c < 3; ++c)
      row.push_back(model->index(r, c).data().toString().toStdString());
    rows.push_back(row);
  }
  return rows;
}

TEST(OperationStatusTexts, OperationAndReasonColumns) {
  // Several operations share one caption, for example five kinds of delete all read "Delete". The
  // two group removals, the bare 18 and 0xFFFFFFFF have no text at all and must give an empty one.
  const std::pair<std::uint32_t, const char*> operations[] = {
      {foInstall, "Install"},           {foInstallSmart, "Install"},   {foLoad, "Load"},
      {foLoadTemp, "Temporary load"},   {foUninstall, "Uninstall"},    {foIgnoreFromGW, "Ignore"},
      {foDeleteFromFS, "Delete"},       {foDeleteFromGW, "Delete"},    {foDeleteFromAll, "Delete"},
      {foDeleteSelRes, "Delete"},       {foDeleteSelResRec, "Delete"}, {foRegistryFix, "Fix registry issue"},
      {foRemoveErrRes, "Delete resource"}, {foMoveFonts, "Move"},      {foMoveFontsRec, "Move"},
      {foCopyFonts, "Copy"},            {foRemoveFromGroup, ""},       {foRemoveFromGroupRec, ""},
      {18, ""},                         {0xFFFFFFFF, ""}};
  for (const auto& [operation, text] : operations)
    EXPECT_EQ(OperationIssueOperationText(operation), text) << operation;

  // In contrast to the operations, a status without a text of its own reads "Unknown". That holds
  // for the gaps 17 and 22 within the range as well as for 0xFFFFFFFF, while 18, also written as a
  // bare number, does have a text.
  const std::pair<std::uint32_t, const char*> reasons[] = {
      {ifsProcessing, "Processing..."},          {ifsSucceeded, "Succeeded"},
      {ifsInstallFailed, "Installation failed"}, {ifsUninstallFailed, "Uninstall failed"},
      {ifsLoadFailed, "Load failed"},            {ifsUnloadFailed, "Unload failed"},
      {ifsSysProtected, "System protected"},     {ifsUserProtected, "User protected"},
      {ifsAlreadyExists, "Already exists"},      {ifsNotAvailable, "Not available"},
      {ifsNotFound, "Not found"},                {ifsSimilarInstalled, "Similar installed"},
      {ifsDeleteAccessDenied, "Access denied"},  {ifsDeleteStillActive, "Still active"},
      {ifsDeleteUnknown, "Delete failed"},       {ifsSimilarLoaded, "Similar loaded"},
      {ifsIgnoreSameCollection, "Same collection"}, {17, "Unknown"},
      {18, "Client not allowed"},                {ifsMoveUnknown, "Move failed"},
      {ifsCopyUnknown, "Copy failed"},           {ifsNoClientAvailable, "No client available"},
      {22, "Unknown"},                           {0xFFFFFFFF, "Unknown"}};
  for (const auto& [status, text] : reasons)
    EXPECT_EQ(OperationIssueReasonText(status), text) << status;
}

// Gives each test settings kept in memory and a way to build the window without a service. The
// tests hand their rows straight to FeedbackReady, because the context made here names no font
// operator.
class OperationStatusWindow : public ::testing::Test {
protected:
  // Load is given the address of fFeature, so Unload in the destructor has to run while that
  // member still exists. The destructor body runs before the members go, which guarantees it.
  OperationStatusWindow() { fSettings.Load(&fFeature); }
  ~OperationStatusWindow() override { fSettings.Unload(); }

  // The callback captures the fixture and writes fLabel, so a form must not outlive its test; the
  // local unique_ptr in each test body sees to that.
  std::unique_ptr<TOperationStatusForm> Make() {
    TOperationStatusContext context;
    context.Settings = &fSettings;
    context.ShowIssuesLabel = [this](bool aVisible) { fLabel = aVisible; };
    return std::make_unique<TOperationStatusForm>(std::move(context));
  }

  // Declared ahead of fSettings and therefore destroyed after it, since the settings were loaded
  // with a pointer to this object.
  testing::MemorySettingsFeature fFeature;
  desktop::TGlyphwardenSettings fSettings;
  // Empty until the window first reports the label's state, so "was told to hide" can be told from
  // "was told nothing".
  std::optional<bool> fLabel;
};

TEST_F(OperationStatusWindow, FeedbackShowsTheNewestFiftyIssuesNewestFirst) {
  auto form = Make();
  EXPECT_EQ(form->windowTitle().toStdString(), "Font Operation Status");
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->lblIssueCount->text().toStdString(), "0 issues");

  // A single issue is enough to open the window without blocking the program, to report the label
  // as visible and to give the count its singular form.
  form->FeedbackReady(Feedback({{"DejaVu Sans", foDeleteFromFS, ifsDeleteStillActive}}));
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isModal());
  EXPECT_EQ(fLabel, true);
  EXPECT_EQ(Shown(*form), (std::vector<std::vector<std::string>>{{"DejaVu Sans", "Delete", "Still active"}}));
  EXPECT_EQ(form->lblIssueCount->text().toStdString(), "1 issue");

  // 60 rows more: the oldest of them and the first issue are gone.
  std::vector<Row> rows;
  // Together with the first issue this makes 61. Keeping 50 drops 11: "DejaVu Sans" and "Font 0"
  // to "Font 9", so "Font 10" becomes the oldest one left.
  for (int i = 0; i < 60; ++i)
    rows.push_back({"Font " + std::to_string(i), foInstall, ifsInstallFailed});
  // A status past the last one the window knows, and a row without every
  // column, which is no issue.
  rows.back().status = 99;
  desktop::TResultRows feedback = Feedback(rows);
  // Added after the call because Feedback gives every row its four fields. Were this two-field row
  // counted as an issue, one more would drop out and "Font 11" would be the oldest.
  feedback.Rows.push_back(std::vector<desktop::TResultField>(2));
  form->FeedbackReady(feedback);
  ASSERT_EQ(form->Issues().size(), TOperationStatusForm::kMaxIssues);
  // Issues() holds the oldest first, the reverse of what the tree shows; front() here and
  // shown.back() below are the same issue.
  EXPECT_EQ(form->Issues().front().fFontName, "Font 10");
  const auto shown = Shown(*form);
  ASSERT_EQ(shown.size(), 50u);
  // The newest row carries the status 99, which falls back to "Unknown" while its operation keeps
  // its text.
  EXPECT_EQ(shown.front(), (std::vector<std::string>{"Font 59", "Install", "Unknown"}));
  EXPECT_EQ(shown[1], (std::vector<std::string>{"Font 58", "Install", "Installation failed"}));
  EXPECT_EQ(shown.back()[0], "Font 10");
  EXPECT_EQ(form->lblIssueCount->text().toStdString(), "50 issues");
  // The mask drops any vertical alignment flag that the role may carry, so only the horizontal
  // part is compared.
  EXPECT_EQ(form->vstStatus->model()->index(0, 2).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight,
            Qt::AlignRight);
}

TEST_F(OperationStatusWindow, ClearThenNewFeedbackShowsOnlyTheNewIssuesAndCloseOnlyHides) {
  auto form = Make();
  form->FeedbackReady(Feedback({{"Old One", foUninstall, ifsSysProtected}, {"Old Two", foLoad, ifsLoadFailed}}));
  ASSERT_TRUE(form->isVisible());

  // "Clear" empties the list and reports the label as hidden, but leaves the window itself open.
  QTest::mouseClick(form->btnClear, Qt::LeftButton);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(fLabel, false);
  EXPECT_TRUE(Shown(*form).empty());
  EXPECT_EQ(form->lblIssueCount->text().toStdString(), "0 issues");

  QTest::mouseClick(form->btnClose, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());

  // The window is hidden at this point and has to reopen by itself. Seeing just the new row proves
  // that the two cleared issues were removed and not merely out of view.
  form->FeedbackReady(Feedback({{"New", foMoveFonts, ifsMoveUnknown}}));
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(fLabel, true);
  EXPECT_EQ(Shown(*form), (std::vector<std::vector<std::string>>{{"New", "Move", "Move failed"}}));

  // Close keeps the issues.
  QTest::mouseClick(form->btnClose, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->Issues().size(), 1u);
}

TEST_F(OperationStatusWindow, PlacementColumnsAndSortingAreKept) {
  {
    // This form is destroyed at the end of the block, so the checks after it read what is in the
    // settings once the window is gone.
    auto form = Make();
    // Fills the list with two sample rows, which spares this test any feedback.
    form->PrepareScreenShot();
    EXPECT_EQ(Shown(*form), (std::vector<std::vector<std::string>>{{"Arial", "Uninstall", "System protected"},
                                                                    {"Verdana", "Load", "Similar loaded"}}));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    // The width 222 and the sort column 2 are set on the header directly and must come back from
    // the second form's header.
    form->vstStatus->header()->resizeSection(0, 222);
    form->vstStatus->header()->setSortIndicator(2, Qt::AscendingOrder);
  }
  // The default -1 differs from every expected value, so a missing entry cannot pass. Ascending is
  // kept as 1 although Qt::AscendingOrder is 0, hence the stored number is not the Qt value
  // itself.
  EXPECT_EQ(fSettings.ReadInteger("fontstatus", "sortcolumn", -1), 2);
  EXPECT_EQ(fSettings.ReadInteger("fontstatus", "sortasc", -1), 1);
  EXPECT_FALSE(fSettings.ReadString("forms", "fontstatus.width", "").empty());
  auto again = Make();
  EXPECT_EQ(again->vstStatus->header()->sectionSize(0), 222);
  EXPECT_EQ(again->vstStatus->header()->sortIndicatorSection(), 2);
  EXPECT_EQ(again->vstStatus->header()->sortIndicatorOrder(), Qt::AscendingOrder);
}

// The main window makes the one window; its feedback shows the status
// label, whose click brings the hidden window back.
TEST_F(OperationStatusWindow, TheMainWindowsIssueLabelFollowsTheWindow) {
  datamodule::TSharedModule shared(&fSettings);
  // A fixed answer takes the desktop's own theme out of the test.
  shared.AppsUseLightTheme = [] { return std::optional<bool>(true); };
  // A static member of the form class, so this replacement stays in force for later tests of the
  // same process.
  TMainFormGlyphwarden::CtrlHeldAtStart = [] { return false; };
  TMainFormContext context;
  context.Settings = &fSettings;
  context.Shared = &shared;
  TMainFormGlyphwarden main({}, context);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  // Borrowed from the main window, which is also its parent widget; the test must not delete it.
  TOperationStatusForm* form = main.OperationStatusForm();
  ASSERT_NE(form, nullptr);
  EXPECT_FALSE(main.lblFontOperationIssues->isVisible());

  form->FeedbackReady(Feedback({{"DejaVu Sans", foDeleteFromFS, ifsDeleteStillActive}}));
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(main.lblFontOperationIssues->isVisible());
  EXPECT_EQ(form->parentWidget(), &main);

  // "Close" hides the window without touching the label, which therefore is still there to be
  // clicked in the next step.
  QTest::mouseClick(form->btnClose, Qt::LeftButton);
  EXPECT_FALSE(form->isVisible());
  QTest::mouseClick(main.lblFontOperationIssues, Qt::LeftButton);
  EXPECT_TRUE(form->isVisible());

  QTest::mouseClick(form->btnClear, Qt::LeftButton);
  EXPECT_FALSE(main.lblFontOperationIssues->isVisible());
}

// The real service: a font installed by this program (the session's client)
// cannot be deleted from disk while it is active; the window lists it.
TEST(OperationStatusService, DeletingAnInstalledFontListsDeleteStillActive) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // The delete request below is aimed at this copy and not at the corpus file.
  const fs::path folder = qv::testing::ScratchDir("library");
  fs::copy_file(sans, folder / "DejaVuSans.ttf");
  const fs::path sessionFonts = platform::SessionFontsDir(platform::CurrentSessionId());
  fs::create_directories(sessionFonts);
  // Has to be constructed before the next line changes the variable; afterwards it would remember
  // the test's own folders as the old value.
  FontconfigScope fontconfig;
  qv::testing::UseFontconfigFolders({platform::FontsDir(), sessionFonts});

  using desktop::testing::Catalogue;
  using desktop::testing::SpinUntil;
  desktop::TGuiSynchronizeHook hook;
  desktop::testing::Units units;
  desktop::testing::ServiceProgram service;
  ASSERT_TRUE(service.Start());
  desktop::TGlyphwardenClientModuleList modules;
  // The list owns the modules; the raw pointers stay valid as long as modules does.
  auto* library = modules.Add(std::make_unique<desktop::TGlyphwardenLibraryManager>());
  auto* fontOperator = modules.Add(std::make_unique<desktop::TGlyphwardenFontOperator>());
  desktop::testing::ClientHost host(modules);
  ASSERT_TRUE(host.Connect());

  library->AddFolder(folder.string());
  // The folder is read in the background, so the test waits until the catalogue holds one
  // available font. Catalogue returns the query's output with its line end, hence "1\n".
  ASSERT_TRUE(SpinUntil([&] { return Catalogue("select count(*) from fonts where available = 'Y'") == "1\n"; },
                        std::chrono::seconds(120)));
  // The table has this one font, so no condition is needed, and stoul stops at the line end.
  const auto font = static_cast<std::uint32_t>(std::stoul(Catalogue("select id from fonts")));

  bool label = false;
  TOperationStatusContext context;
  context.FontOperator = fontOperator;
  context.ShowIssuesLabel = [&](bool aVisible) { label = aVisible; };
  // The context carries no settings here; the window is joined to the client through the font
  // operator, whose feedback it takes.
  auto form = std::make_unique<TOperationStatusForm>(std::move(context));

  int done = 0;
  // Counts finished updates. Both updates use the same object, so done reaches 1 after the install
  // and 2 after the delete.
  struct Done {
    int* count;
    void Ready() { ++*count; }
  } ready{&done};
  fontOperator->BeginUpdate(foInstall);
  fontOperator->AddFontId(font);
  ASSERT_GT(fontOperator->EndUpdateCallback(desktop::TFontOperatorReady::Of<&Done::Ready>(&ready)), 0);
  ASSERT_TRUE(SpinUntil([&] { return done == 1; }));
  // The ready callback alone is not taken as proof. The delete is refused only for an installed
  // font, so the catalogue must say so before the delete is sent.
  ASSERT_TRUE(SpinUntil([&] { return Catalogue("select installed from fonts") == "Y\n"; }));
  // An install that succeeds leaves the window closed.
  EXPECT_FALSE(form->isVisible());

  fontOperator->BeginUpdate(foDeleteFromFS);
  fontOperator->AddFontId(font);
  ASSERT_GT(fontOperator->EndUpdateCallback(desktop::TFontOperatorReady::Of<&Done::Ready>(&ready)), 0);
  ASSERT_TRUE(SpinUntil([&] { return done == 2; }));
  // Feedback is waited for separately from the ready callback, so the test does not depend on
  // which of the two arrives first.
  ASSERT_TRUE(SpinUntil([&] { return !form->Issues().empty(); }));
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(label);
  const auto shown = Shown(*form);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0][1], "Delete");
  EXPECT_EQ(shown[0][2], "Still active");
  EXPECT_NE(shown[0][0].find("DejaVu Sans"), std::string::npos) << shown[0][0];
  // The refusal is real and not just a message: the file is still on disk.
  EXPECT_TRUE(fs::exists(folder / "DejaVuSans.ttf"));

  // The window leaves the operator's feedback when it goes.
  form.reset();
  // The operator outlives the form, so a handler left in place would call into a destroyed window.
  EXPECT_FALSE(static_cast<bool>(fontOperator->OnFeedback));
}

} // namespace operationstatus_test
} // namespace
} // namespace qv::forms
