// The utility's Settings and Backup tabs on the real service: its files are
// made by the service program itself, checked with sqlite3, cmp and
// sha256sum, and the service is started again on what the utility left.
#include "configutil/datamodule/shared.h"
#include "configutil/forms/foldertabs.h"
#include "configutil/lmxcpl/copyxxx.h"
#include "configutil/lmxcpl/filecopy.h"
#include "configutil/lmxcpl/movexxx.h"
#include "desktop/dialogs/progress.h"
#include "desktop/filesystem/selectfolder.h"
#include "desktop/threading/progressthread.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/filehelpers.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "service/lettermill/folders.h"
#include "service/services/qvlmx.h"
#include "testing/eventually.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

namespace qv {
namespace {
namespace servicefolders_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HKEY_LOCAL_MACHINE;

// A file that cannot be opened gives an empty string, so a caller may poll for a file that does
// not exist yet.
std::string ReadText(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the statement in a sqlite3 process of its own, which sees the database as any other program
// would. The answer keeps its line break, hence "0\n" in the comparisons.
std::string Sql(const fs::path& aDatabase, const std::string& aStatement) {
  return testing::RunProgram({"sqlite3", aDatabase.string(), aStatement});
}

// cmp exits with 0 only for equal contents; a missing file gives another code and so counts as
// unequal.
bool CmpEqual(const fs::path& a, const fs::path& b) {
  int code = -1;
  testing::RunProgram({"cmp", "-s", a.string(), b.string()}, &code);
  return code == 0;
}

// sha256sum's lines for the files of a folder's top level, by name.
std::string Sums(const fs::path& aFolder) {
  std::vector<std::string> args{"sha256sum"};
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(aFolder))
    if (entry.is_regular_file())
      names.push_back(entry.path().string());
  // A directory is listed in no fixed order; sorted names make two results comparable. Each line
  // also holds the file's full path, so only sums of the same folder can be equal.
  std::sort(names.begin(), names.end());
  // Without a file name sha256sum would read its standard input.
  if (names.empty())
    return "";
  args.insert(args.end(), names.begin(), names.end());
  return testing::RunProgram(args);
}

// Lists folders, links and hidden names too, so that a leftover of any kind shows up. A folder
// that is missing gives an empty list, not an exception.
std::vector<std::string> Entries(const fs::path& aFolder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(aFolder, ec))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Serves the workers' synchronised calls as the program's event loop does.
bool SpinUntil(const std::function<bool()>& aCondition) {
  // A worker that waits in a synchronised call goes on only when this thread serves it, so merely
  // sleeping here could leave the condition false for good.
  return testing::Eventually([&] {
    CheckSynchronize();
    QCoreApplication::processEvents();
    return aCondition();
  });
}

// Puts the tabs on a real service record and on files the real service has made. The folder
// picker, message box, question and modal progress dialog are replaced by hooks: they answer from
// fPicks and fConfirm and note what was asked, so a test sets the answers, calls a button's
// handler and compares the lists.
class ServiceFolders : public ::testing::Test {
protected:
  void SetUp() override {
    // As the installer leaves it: the service's key exists.
    platform::RegKey::Create(HKEY_LOCAL_MACHINE, forms::kServiceKey);
    ASSERT_EQ(platform::OpenSCManager({}, {}, platform::SC_MANAGER_ALL_ACCESS, fManager), platform::ERROR_SUCCESS);
    platform::ServiceConfig config;
    config.serviceName = "QVlmx";
    config.displayName = "Quorvane Lettermill";
    // The quotes keep a path with spaces together as one program name.
    config.binaryPathName = std::string("\"") + QV_LETTERMILL_EXE + "\"";
    ASSERT_EQ(platform::CreateService(fManager, config, platform::SERVICE_ALL_ACCESS, fService),
              platform::ERROR_SUCCESS);

    fWindow = std::make_unique<QWidget>();
    fShared = std::make_unique<datamodule::TSharedModule>(fWindow.get());
    // Stands in for the modal run of the dialog: open returns at once, fWhileRunning may then act
    // on the dialog as the user would, and the loop keeps serving the worker until the dialog has
    // closed. The result goes back to the code that asked for the dialog.
    fShared->RunProgressDialog = [this](dialogs::TProgressDialog& aDialog) {
      ++fDialogs;
      fCaptions.push_back(TextFromQString(aDialog.windowTitle()));
      aDialog.open();
      if (fWhileRunning)
        fWhileRunning(aDialog);
      EXPECT_TRUE(SpinUntil([&] { return !aDialog.isVisible(); }));
      return aDialog.result();
    };
    fTabs = std::make_unique<forms::TServiceFoldersTabs>(fWindow.get(), fShared.get());
    forms::TFolderTabsHooks& hooks = fTabs->Hooks();
    // aFolder arrives as the folder the picker would start in and leaves as the one picked. Picks
    // are used up in order; with none left the picker behaves as if it had been cancelled.
    hooks.SelectFolder = [this](std::string& aFolder, const std::string& aTitle) {
      fTitles.push_back(aTitle);
      fStarts.push_back(aFolder);
      if (fPicks.empty())
        return false;
      aFolder = fPicks.front();
      fPicks.erase(fPicks.begin());
      return true;
    };
    hooks.ShowMessage = [this](const std::string& aText, TMsgDlgType) { fMessages.push_back(aText); };
    hooks.Confirm = [this](const std::string& aText) {
      fQuestions.push_back(aText);
      return fConfirm;
    };

    // The service makes its files; then it is stopped, as the tabs require.
    StartAndStop();
    // From here on Data() and Vault() name the live folders. The checks below make sure that the
    // service really made its files, since the tests compare and copy them.
    fFolders = ReadServiceFolders();
    ASSERT_TRUE(fs::is_regular_file(Data() / "fonts.db3"));
    ASSERT_TRUE(fs::is_regular_file(Data() / "views.db3"));
    ASSERT_TRUE(fs::is_regular_file(Vault() / "vault.vlt"));
    // The tabs first read where the folders are and are then told that the service is stopped, the
    // state in which they offer their buttons.
    fTabs->ReadFolderSettings();
    fTabs->ServiceStateChanged(true);
  }

  // The service goes first, so that no process still uses the files. The objects follow in the
  // reverse order of their making, because the tabs were given pointers to the shared module and
  // the window.
  void TearDown() override {
    platform::SERVICE_STATUS_PROCESS last{};
    platform::StopServiceAndWait(fService, 30000, &last);
    fTabs.reset();
    fShared.reset();
    fWindow.reset();
  }

  // Starts the service, waits until it serves, stops it again.
  void StartAndStop() {
    ASSERT_EQ(platform::StartService(fService), platform::ERROR_SUCCESS)
        << ReadText(platform::ServiceLogPath("QVlmx"));
    ASSERT_EQ(platform::WaitForServiceState(fService, platform::SERVICE_RUNNING, 60000), platform::ERROR_SUCCESS)
        << ReadText(platform::ServiceLogPath("QVlmx"));
    // Serving: its databases are open and up to date. The status is a whole
    // line ("name=lmsStartedService" comes long before the databases).
    std::string status;
    // The line break put before the status lets its first line match as well. One is demanded
    // after the line too, so "name=lmsStartedService" does not pass for "name=lmsStarted", nor
    // does a last line that is only half written.
    const auto hasLine = [&](const char* aLine) { return ("\n" + status).find(std::string("\n") + aLine + "\n") != std::string::npos; };
    // A fatal error ends the wait too, so that a failed start is reported at once with the
    // service's log and not after the whole waiting time.
    EXPECT_TRUE(testing::Eventually([&] {
      status = ReadText(LettermillStatusFilePath("QVlmx"));
      return hasLine("name=lmsStarted") || hasLine("name=lmsFatalError");
    }));
    ASSERT_TRUE(hasLine("name=lmsStarted")) << status << ReadText(platform::ServiceLogPath("QVlmx"));
    ASSERT_EQ(platform::StopServiceAndWait(fService, 30000), platform::ERROR_SUCCESS);
  }

  fs::path Data() const { return fFolders.Data; }
  fs::path Vault() const { return fFolders.Vault; }

  std::string RegValue(const char* aKey, const char* aName) {
    platform::RegKey key;
    if (platform::RegOpenKeyEx(HKEY_LOCAL_MACHINE, aKey, platform::KEY_READ, key) != platform::ERROR_SUCCESS)
      return "<no key>";
    std::optional<platform::RegValue> value = key.TryReadValue(aName);
    return value ? value->AsString() : "<none>";
  }

  // A folder below the test's root (never on tmpfs: the refusals test that).
  fs::path Scratch(const char* aName) { return testing::ScratchDir(aName); }

  // The worker of the next operation waits before file aFile of job aJob
  // until the test cancels the dialog.
  void CancelBeforeCopy(size_t aJob, size_t aFile) {
    // held tells the test that the worker has arrived, gate lets the worker go on. Both are shared
    // pointers copied into the callbacks, which run long after this function has returned.
    // Counting starts at 0: (0, 1) stops before the second file of the first job, (1, 0) before
    // the first file of the second.
    auto gate = std::make_shared<std::promise<void>>();
    auto held = std::make_shared<std::atomic<bool>>(false);
    fShared->PrepareWorker = [=](threading::TProgressThreadEx& aWorker) {
      // Backups and restores run on this kind of worker; moves use TFileMoveThread, for which this
      // helper does not work.
      auto* copy = dynamic_cast<lmxcpl::TFileCopyThread*>(&aWorker);
      ASSERT_NE(copy, nullptr);
      copy->BeforeFileForTesting = [=](size_t aAtJob, size_t aAtFile) {
        if (aAtJob == aJob && aAtFile == aFile) {
          *held = true;
          // The time limit frees the worker if the test gives up before it opens the gate.
          gate->get_future().wait_for(60s);
        }
      };
    };
    fWhileRunning = [=](dialogs::TProgressDialog& aDialog) {
      ASSERT_TRUE(SpinUntil([&] { return held->load(); }));
      // Cancel comes before the gate opens. The other way round, the worker could copy the next
      // file, or even finish, before it learned of the cancel.
      aDialog.btnCancel->click();
      gate->set_value();
    };
  }

  // A failed worker leaves its dialog open with "Close".
  void CloseOnFailure() {
    // The button's change to "&Close" is the sign that the worker has failed. The error line is
    // saved before the click, because the dialog is gone by the time the test looks at it; the
    // click also ends the wait in RunProgressDialog.
    fWhileRunning = [this](dialogs::TProgressDialog& aDialog) {
      ASSERT_TRUE(SpinUntil([&] { return aDialog.btnCancel->text() == "&Close"; }));
      fFailure = TextFromQString(aDialog.lblAction->text());
      aDialog.btnCancel->click();
    };
  }

  platform::ScManagerHandle fManager;
  platform::ScServiceHandle fService;
  TServiceFolders fFolders;
  std::unique_ptr<QWidget> fWindow;
  std::unique_ptr<datamodule::TSharedModule> fShared;
  std::unique_ptr<forms::TServiceFoldersTabs> fTabs;
  // The folders the next picker calls return, first one first. The lists after it collect titles,
  // starting folders, messages, questions and dialog captions until a test clears them.
  std::vector<std::string> fPicks;
  std::vector<std::string> fTitles;
  std::vector<std::string> fStarts;
  std::vector<std::string> fMessages;
  std::vector<std::string> fQuestions;
  std::vector<std::string> fCaptions;
  // Stays set for later dialogs too, so a test with several operations has to replace or clear it.
  std::function<void(dialogs::TProgressDialog&)> fWhileRunning;
  std::string fFailure;
  bool fConfirm = true;
  int fDialogs = 0;
};

TEST_F(ServiceFolders, ABackupHoldsEqualFilesUnderTheDatedNameAndTheNextOneThatDayGetsACounter) {
  const fs::path chosen = Scratch("backups");
  const std::string name = datamodule::BackupFolderName();
  // The same folder is picked three times: the first backup gets the plain dated name, the next
  // "(1)" after it, the third "(2)", and the earlier ones stay.
  for (const char* expected : {"", "(1)", "(2)"}) {
    SCOPED_TRACE(expected);
    fPicks = {chosen.string()};
    fMessages.clear();
    fTabs->btnCreateBackupClick();
    EXPECT_EQ(fMessages, std::vector<std::string>{"Backup successfully created."});
    const fs::path backup = chosen / (name + expected);
    for (const char* file : {"fonts.db3", "views.db3"})
      EXPECT_TRUE(CmpEqual(Data() / file, backup / "data" / file)) << file;
    EXPECT_TRUE(CmpEqual(Vault() / "vault.vlt", backup / "vault" / "vault.vlt"));
  }
  // No folder with a temporary name is left, and the caption was the one of a backup.
  std::vector<std::string> expected{name, name + "(1)", name + "(2)"};
  EXPECT_EQ(Entries(chosen), expected);
  EXPECT_EQ(fCaptions.front(), "Creating backup");
  EXPECT_EQ(fTitles.front(), "Create Backup");
  // The folder is stored with a slash at its end, and in that form it comes back as the picker's
  // next starting folder.
  EXPECT_EQ(RegValue(forms::kUtilityKey, "BackupPath"), chosen.string() + "/");
  // The next backup starts where the last one went.
  EXPECT_EQ(fStarts.back(), chosen.string() + "/");
}

TEST_F(ServiceFolders, ABackupThatFailsOrIsCancelledLeavesNothingThatPassesAsABackup) {
  const fs::path chosen = Scratch("backups");
  struct TCase {
    const char* name;
    std::function<void()> arrange;
  };
  const TCase cases[] = {
      {"cancelled in its database job", [&] { CancelBeforeCopy(0, 1); }},
      {"an unreadable vault file",
       [&] {
         // The link opens like a file, but reading from its beginning fails, for root as well.
         // Taking away read permission would not do, since root reads such files all the same.
         fs::create_symlink("/proc/self/mem", Vault() / "zz.vlt");
         CloseOnFailure();
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The hooks of the case before must go, or the second backup would be held and cancelled like
    // the first and never reach the unreadable file.
    fShared->PrepareWorker = nullptr;
    fWhileRunning = nullptr;
    c.arrange();
    fMessages.clear();
    fPicks = {chosen.string()};
    fTabs->btnCreateBackupClick();
    // Neither a success message nor an error box: a failure shows in the progress dialog alone.
    EXPECT_EQ(fMessages, std::vector<std::string>{});
    EXPECT_EQ(Entries(chosen), std::vector<std::string>{});
  }
  // Both cases got as far as a dialog, so the folder is empty because the work was undone and not
  // because the backup was refused at the start.
  EXPECT_EQ(fDialogs, 2);
  fs::remove(Vault() / "zz.vlt");
}

TEST_F(ServiceFolders, TheLiveFoldersParentIsRefusedForABackupAndARestoreHoweverItIsNamed) {
  // The data folder's path ends in a slash, so the first parent_path only drops that and the
  // second one steps up. The check below makes sure of it.
  const fs::path parent = Data().parent_path().parent_path();
  ASSERT_TRUE(fs::is_directory(parent / "data"));
  const std::vector<std::string> before = Entries(parent);
  const fs::path link = Scratch("links") / "service";
  fs::create_directory_symlink(parent, link);
  // The same folder by its own path, through a link, with a doubled slash and with a "." step.
  // Comparing the texts would catch only the first, so the paths have to be resolved.
  const std::string cases[] = {parent.string(), link.string(), parent.string() + "//", link.string() + "/./"};
  for (const std::string& pick : cases) {
    SCOPED_TRACE(pick);
    fMessages.clear();
    fPicks = {pick};
    fTabs->btnCreateBackupClick();
    EXPECT_EQ(fMessages, std::vector<std::string>{"The selected folder is the current active vault or database and "
                                                  "cannot be used to store a backup."});
    fMessages.clear();
    fPicks = {pick};
    fTabs->btnRestoreBackupClick();
    EXPECT_EQ(fMessages, std::vector<std::string>{"The selected folder contains the active vault and/or database."});
  }
  // The refusal comes before any worker starts, and the folder holds the same entries as before.
  EXPECT_EQ(fDialogs, 0);
  EXPECT_EQ(Entries(parent), before);
}

TEST_F(ServiceFolders, ARestoreBringsBackTheBackupsStateAndTheServiceStartsOnIt) {
  const fs::path chosen = Scratch("backups");
  fPicks = {chosen.string()};
  fTabs->btnCreateBackupClick();
  ASSERT_EQ(fMessages, std::vector<std::string>{"Backup successfully created."});
  const fs::path backup = fShared->LastBackup();

  const std::string tagsBefore = Sql(Data() / "fonts.db3", "SELECT count(*) FROM tags");
  // A change made after the backup, which the restore has to take away again; without it a restore
  // that did nothing would pass.
  Sql(Data() / "fonts.db3", "INSERT INTO tags (name) VALUES ('added after the backup')");
  ASSERT_NE(Sql(Data() / "fonts.db3", "SELECT count(*) FROM tags"), tagsBefore);
  // A journal left beside a live database belongs to the old state.
  std::ofstream(Data() / "views.db3-wal") << "stale";

  fMessages.clear();
  fPicks = {backup.string()};
  fTabs->btnRestoreBackupClick();
  EXPECT_EQ(fQuestions, std::vector<std::string>{"Restoring a backup will remove all changes made after the backup "
                                                 "was created. Are you sure you want to continue?"});
  EXPECT_EQ(fMessages, std::vector<std::string>{"Backup successfully restored."});
  EXPECT_EQ(fCaptions.back(), "Restoring backup");
  EXPECT_EQ(Sql(Data() / "fonts.db3", "SELECT count(*) FROM tags"), tagsBefore);
  // Asks for the row by name as well, since an equal count alone does not show which rows are
  // there.
  EXPECT_EQ(Sql(Data() / "fonts.db3", "SELECT count(*) FROM tags WHERE name = 'added after the backup'"), "0\n");
  for (const char* file : {"fonts.db3", "views.db3"})
    EXPECT_EQ(Sql(Data() / file, "PRAGMA integrity_check"), "ok\n") << file;
  EXPECT_TRUE(CmpEqual(Vault() / "vault.vlt", backup / "vault" / "vault.vlt"));
  // Nothing of the swap is left: no staging, no old files, no stale journal.
  EXPECT_EQ(Entries(Data()), Entries(backup / "data"));
  EXPECT_EQ(Entries(Vault()), Entries(backup / "vault"));
  // The last word is the service's own: it must open the restored databases and report lmsStarted.
  // It comes after the comparisons because a running service may change its files.
  StartAndStop();
}

// A database's write-ahead log holds committed rows that are not in the
// database file yet: it travels with the database into the backup and back.
TEST_F(ServiceFolders, ADatabasesLogTravelsWithItIntoTheBackupAndBack) {
  const fs::path fonts = Data() / "fonts.db3";
  // A writer that ends without closing leaves its log behind, unmerged.
  testing::RunProgram({"python3", "-c",
                       "import os, sqlite3, sys\n"
                       "c = sqlite3.connect(sys.argv[1])\n"
                       "c.execute('PRAGMA journal_mode=WAL')\n"
                       "c.execute(\"INSERT INTO tags (name) VALUES ('only in the log')\")\n"
                       "c.commit()\n"
                       "os._exit(0)\n",
                       fonts.string()});
  ASSERT_GT(fs::file_size(Data() / "fonts.db3-wal"), 0u);

  fPicks = {Scratch("backups").string()};
  fTabs->btnCreateBackupClick();
  const fs::path backup = fShared->LastBackup();
  ASSERT_TRUE(fs::is_regular_file(backup / "data" / "fonts.db3-wal"));

  // This sqlite3 run closes normally, so the live database ends up without the row and without the
  // old log. The row can then come back only from the log kept in the backup.
  Sql(fonts, "DELETE FROM tags WHERE name = 'only in the log'");
  ASSERT_EQ(Sql(fonts, "SELECT count(*) FROM tags WHERE name = 'only in the log'"), "0\n");
  fMessages.clear();
  fPicks = {backup.string()};
  fTabs->btnRestoreBackupClick();
  EXPECT_EQ(fMessages, std::vector<std::string>{"Backup successfully restored."});
  // The backup's fonts.db3 by itself lacks the row; a count of 1 shows that the log was put back
  // beside it and fits it.
  EXPECT_EQ(Sql(fonts, "SELECT count(*) FROM tags WHERE name = 'only in the log'"), "1\n");
  EXPECT_EQ(Sql(fonts, "PRAGMA integrity_check"), "ok\n");
}

TEST_F(ServiceFolders, ARestoreThatIsCancelledFailsOrFindsADamagedDatabaseLeavesTheLiveFilesAsTheyWere) {
  const fs::path chosen = Scratch("backups");
  fPicks = {chosen.string()};
  fTabs->btnCreateBackupClick();
  const fs::path backup = fShared->LastBackup();
  ASSERT_FALSE(backup.empty());
  // Makes the live database differ from the backup. If they were equal, a restore that had already
  // swapped some files would go unnoticed. The sums and entries are taken after it, so they
  // describe the state that must survive.
  Sql(Data() / "fonts.db3", "INSERT INTO tags (name) VALUES ('kept')");
  const std::string data = Sums(Data());
  const std::string vault = Sums(Vault());
  const std::vector<std::string> dataEntries = Entries(Data());
  const std::vector<std::string> vaultEntries = Entries(Vault());

  struct TCase {
    const char* name;
    std::function<void()> arrange;
    const char* failure;  // the dialog's error line starts so; empty for a cancel
  };
  // Each case damages this copy, which the loop makes anew, so the backup itself stays whole for
  // the next case.
  const fs::path copy = Scratch("copies") / "backup";
  const TCase cases[] = {
      {"cancelled in its vault job", [&] { CancelBeforeCopy(1, 0); }, ""},
      {"an unreadable vault file",
       [&] {
         // Reading the process's memory at offset 0 fails, also for root.
         fs::remove(copy / "vault" / "vault.vlt");
         // The file is still listed under its name, so the backup looks complete and the failure
         // comes only when the worker reads it.
         fs::create_symlink("/proc/self/mem", copy / "vault" / "vault.vlt");
         CloseOnFailure();
       },
       "Could not copy \""},
      {"a damaged database",
       [&] {
         std::fstream db(copy / "data" / "views.db3", std::ios::in | std::ios::out | std::ios::binary);
         // Page 1's tree header, right after the file header.
         db.seekp(100);
         // Name, size and the first 100 bytes stay as they were, so the file can be copied without
         // an error and only a check of the database itself finds the damage.
         db << std::string(200, '\xff');
         CloseOnFailure();
       },
       "The database \""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(copy);
    fs::copy(backup, copy, fs::copy_options::recursive);
    fShared->PrepareWorker = nullptr;
    fWhileRunning = nullptr;
    fFailure.clear();
    c.arrange();
    fMessages.clear();
    fPicks = {copy.string()};
    fTabs->btnRestoreBackupClick();
    EXPECT_EQ(fMessages, std::vector<std::string>{});
    // Searching at position 0 only means "starts with". For the cancelled case the expected text
    // is empty, which always matches, so there is nothing to compare.
    EXPECT_EQ(fFailure.rfind(c.failure, 0), 0u) << fFailure;
    // The sums show that no byte has changed; the entries further down show that no staging folder
    // or set-aside file is left either.
    EXPECT_EQ(Sums(Data()), data);
    EXPECT_EQ(Sums(Vault()), vault);
    EXPECT_EQ(Entries(Data()), dataEntries);
    EXPECT_EQ(Entries(Vault()), vaultEntries);
  }
  EXPECT_EQ(Sql(Data() / "fonts.db3", "SELECT count(*) FROM tags WHERE name = 'kept'"), "1\n");
}

TEST_F(ServiceFolders, MovingTheDatabasesRecordsTheFolderAndTheServiceStartsThereWithTheSameCounts) {
  Sql(Data() / "fonts.db3", "INSERT INTO tags (name) VALUES ('one'), ('two'), ('three')");
  // One statement with three counts answers in a single line, so the state before and after can be
  // compared as text.
  const std::string counts = "SELECT (SELECT count(*) FROM tags), (SELECT count(*) FROM settings), "
                             "(SELECT count(*) FROM families)";
  const std::string before = Sql(Data() / "fonts.db3", counts);
  const std::string viewsBefore = Sql(Data() / "views.db3", "SELECT count(*) FROM sqlite_master");
  const fs::path target = Scratch("moved") / "data";
  fs::create_directories(target);
  const fs::path old = Data();
  // Taken after the last sqlite3 call, because opening a database can add or remove its journal
  // files and the list has to match what is moved.
  const std::vector<std::string> moving = Entries(old);
  ASSERT_EQ(moving.front(), "fonts.db3");

  fPicks = {target.string()};
  fTabs->btnMoveDataPathClick();
  EXPECT_EQ(fMessages, std::vector<std::string>{});
  EXPECT_EQ(fTitles, std::vector<std::string>{"Move Databases"});
  EXPECT_EQ(fCaptions, std::vector<std::string>{"Moving database"});
  EXPECT_EQ(RegValue(forms::kServiceKey, "DataPath"), target.string());
  // The journals travel with their databases.
  EXPECT_EQ(Entries(target), moving);
  EXPECT_EQ(Entries(old), std::vector<std::string>{});
  EXPECT_EQ(TextFromQString(fTabs->edDataPath->text()), target.string());

  // The service finds the new folder through the DataPath value alone. If it missed it, it would
  // make new databases in the old folder and the counts would differ.
  StartAndStop();
  EXPECT_EQ(Sql(target / "fonts.db3", counts), before);
  EXPECT_EQ(Sql(target / "views.db3", "SELECT count(*) FROM sqlite_master"), viewsBefore);
  // The service made no new databases in the old folder.
  EXPECT_EQ(Entries(old), std::vector<std::string>{});
}

// Both cases fail on the second file on purpose: the first one has been dealt with by then, so the
// move has something to take back before the folders are as they were.
TEST_F(ServiceFolders, AMoveThatFailsOnItsSecondFileChangesNothing) {
  const std::string sums = Sums(Data());
  struct TCase {
    const char* name;
    std::function<void(const fs::path& aTarget)> arrange;
    const char* failure;
  };
  const TCase cases[] = {
      {"the target exists",
       [this](const fs::path& aTarget) { std::ofstream(aTarget / Entries(Data())[1]) << "someone else's"; },
       "\" because: File exists"},
      {"the second source cannot be read",
       [this](const fs::path&) {
         fShared->PrepareWorker = [this](threading::TProgressThreadEx& aWorker) {
           // The move's worker lists its files, so the test can name the second one without
           // knowing the order in which they are taken.
           auto* move = dynamic_cast<lmxcpl::TFileMoveThread*>(&aWorker);
           ASSERT_NE(move, nullptr);
           ASSERT_GE(move->Files().size(), 2u);
           const fs::path second = move->Files()[1];
           move->BeforeFileForTesting = [second](size_t aIndex) {
             // Replaced just before it is taken: reading it fails.
             if (aIndex == 1) {
               // The real file is only set aside, so that the test can put it back afterwards and
               // compare the sums.
               fs::rename(second, second.string() + ".aside");
               fs::create_symlink("/proc/self/mem", second);
             }
           };
         };
       },
       "\" because: Input/output error"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = Scratch("moved") / std::to_string(n++);
    fs::create_directories(target);
    c.arrange(target);
    fShared->PrepareWorker = nullptr;
    c.arrange(target);
    // Taken after the case is arranged, so the file already in the target is part of what must
    // stay: the move may neither overwrite nor remove it.
    const std::string targetSums = Sums(target);
    CloseOnFailure();
    fPicks = {target.string()};
    fTabs->btnMoveDataPathClick();
    EXPECT_NE(fFailure.find(c.failure), std::string::npos) << fFailure;
    EXPECT_EQ(fFailure.rfind("Could not move \"", 0), 0u) << fFailure;
    // The folder is recorded only once the move has succeeded; otherwise the service would look
    // for its databases in a folder without them.
    EXPECT_EQ(RegValue(forms::kServiceKey, "DataPath"), "<none>");
    EXPECT_EQ(Sums(target), targetSums);
    for (const auto& entry : fs::directory_iterator(Data()))
      if (entry.is_symlink()) {
        // Undoes the swapped source: the link goes and the set-aside file gets its name back,
        // without which the sums below could not match.
        fs::remove(entry.path());
        fs::rename(entry.path().string() + ".aside", entry.path());
      }
    EXPECT_EQ(Sums(Data()), sums);
  }
  EXPECT_EQ(fMessages, std::vector<std::string>{});
}

TEST_F(ServiceFolders, MovingAFolderWithoutItsFilesRecordsTheFolderWithoutADialog) {
  // The precondition of the test: with no ".dat" file in the cache there is nothing to move, so
  // the new folder is recorded straight away.
  ASSERT_TRUE(lmxcpl::ListFiles(fFolders.Cache, ".dat").empty());
  const fs::path target = Scratch("moved") / "cache";
  fs::create_directories(target);
  fPicks = {target.string()};
  fTabs->btnMoveCachePathClick();
  EXPECT_EQ(RegValue(forms::kServiceKey, "CachePath"), target.string());
  EXPECT_EQ(fDialogs, 0);
  EXPECT_EQ(fMessages, std::vector<std::string>{});
  EXPECT_EQ(fTitles, std::vector<std::string>{"Move Cache"});
}

TEST_F(ServiceFolders, MovesAndBackupsRefuseFoldersOnMemoryDrives) {
  // The counter-check: the scratch folders of the other tests lie on a fixed drive, so they are
  // not refused for the drive they are on.
  ASSERT_EQ(GetDriveTypeEx(Scratch("fixed").string()), DRIVE_FIXED);
  // mkdtemp writes the name it has chosen over the six X's, so this must be an array that can be
  // changed and not a pointer to a literal. Afterwards shm holds the real path.
  char shm[] = "/dev/shm/qv-configutil-XXXXXX";
  ASSERT_NE(::mkdtemp(shm), nullptr);
  ASSERT_EQ(GetDriveTypeEx(shm), DRIVE_RAMDISK);
  struct TCase {
    // A pointer to the button's handler, so one loop can check the three Move buttons, which
    // differ only in value name and message.
    void (forms::TServiceFoldersTabs::*click)();
    const char* value;
    const char* message;
  };
  const TCase cases[] = {
      {&forms::TServiceFoldersTabs::btnMoveDataPathClick, "DataPath",
       "The selected folder is a network path or a read-only drive and cannot be used to store the databases."},
      {&forms::TServiceFoldersTabs::btnMoveVaultPathClick, "VaultPath",
       "The selected folder is a network path or a read-only drive and cannot be used to store the vault."},
      {&forms::TServiceFoldersTabs::btnMoveCachePathClick, "CachePath",
       "The selected folder is a network path or a read-only drive and cannot be used to store the cache."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.value);
    fMessages.clear();
    fPicks = {shm};
    (fTabs.get()->*c.click)();
    EXPECT_EQ(fMessages, std::vector<std::string>{c.message});
    EXPECT_EQ(RegValue(forms::kServiceKey, c.value), "<none>");
  }
  // A backup may not go there either; a restore may come from there.
  fMessages.clear();
  fPicks = {shm};
  fTabs->btnCreateBackupClick();
  EXPECT_EQ(fMessages, std::vector<std::string>{
                           "The selected folder is on a read-only drive and cannot be used to store the backup."});
  EXPECT_EQ(Entries(shm), std::vector<std::string>{});
  // This folder lies outside the test's own root, so the test has to remove it itself.
  fs::remove_all(shm);
  EXPECT_EQ(fDialogs, 0);
}

TEST_F(ServiceFolders, SelectRecordsTheFolderAsPickedAndNeedsTheServicesKey) {
  const fs::path target = Scratch("picked");
  fPicks = {target.string()};
  fTabs->btnSelVaultPathClick();
  EXPECT_EQ(fTitles, std::vector<std::string>{"Select Vault Directory"});
  // The picker starts in the vault folder in use; parent_path takes off only the slash at its end.
  EXPECT_EQ(fStarts, std::vector<std::string>{fs::path(fFolders.Vault).parent_path().string()});
  EXPECT_EQ(RegValue(forms::kServiceKey, "VaultPath"), target.string());
  EXPECT_EQ(fDialogs, 0);

  // Select writes into the service's key but does not create it: without the key it reports the
  // failure, and the key is still missing afterwards.
  platform::RegDeleteTree(platform::RegKey(HKEY_LOCAL_MACHINE), forms::kServiceKey);
  fPicks = {target.string()};
  fTabs->btnSelCachePathClick();
  EXPECT_EQ(fMessages, std::vector<std::string>{"Failed to open registry key"});
  EXPECT_EQ(RegValue(forms::kServiceKey, "CachePath"), "<no key>");
}

TEST_F(ServiceFolders, TheButtonsAreOfferedOnlyWhileTheServiceIsStoppedAndItsFilesAreThere) {
  // The stopped state comes second, so the tabs are left in it for the checks after the loop.
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped);
    fTabs->ServiceStateChanged(stopped);
    for (QPushButton* button : {fTabs->btnSelDataPath, fTabs->btnSelVaultPath, fTabs->btnSelCachePath,
                                fTabs->btnMoveDataPath, fTabs->btnMoveVaultPath, fTabs->btnMoveCachePath,
                                fTabs->btnCreateBackup, fTabs->btnRestoreBackup})
      EXPECT_EQ(button->isEnabled(), stopped) << TextFromQString(button->objectName());
    // The window is never shown in this test, so isVisible would be false throughout; isVisibleTo
    // asks about the note bar within its tab only.
    EXPECT_EQ(fTabs->pnlNoteBarSettings->isVisibleTo(fTabs->SettingsTab()), !stopped);
    EXPECT_EQ(fTabs->pnlNoteBarBackupRestore->isVisibleTo(fTabs->BackupTab()), !stopped);
  }
  EXPECT_EQ(fTabs->DataStatusIcon(), forms::siTick);
  // One missing database is enough for the error icon. The move is then no longer offered, but
  // selecting another folder is, as that needs no files in the old one.
  fs::remove(Data() / "views.db3");
  fTabs->ServiceStateChanged(true);
  EXPECT_EQ(fTabs->DataStatusIcon(), forms::siError);
  EXPECT_FALSE(fTabs->btnMoveDataPath->isEnabled());
  EXPECT_TRUE(fTabs->btnSelDataPath->isEnabled());
  EXPECT_EQ(fTabs->VaultStatusIcon(), forms::siTick);
}

TEST_F(ServiceFolders, ARestoreNeedsAWholeBackupAndTheUsersYes) {
  const fs::path chosen = Scratch("backups");
  fPicks = {chosen.string()};
  fTabs->btnCreateBackupClick();
  const fs::path backup = fShared->LastBackup();
  const std::string sums = Sums(Data());
  // With views.db3 outside its data folder the backup is incomplete. It is turned down before the
  // question is asked, so the user is not asked to confirm something that cannot be done.
  fs::rename(backup / "data" / "views.db3", backup / "views.db3");
  fMessages.clear();
  fPicks = {backup.string()};
  fTabs->btnRestoreBackupClick();
  EXPECT_EQ(fMessages, std::vector<std::string>{"The selected folder does not contain a valid backup."});
  EXPECT_EQ(fQuestions, std::vector<std::string>{});

  // Whole again, so that in the second half only the user's "no" can stop the restore.
  fs::rename(backup / "views.db3", backup / "data" / "views.db3");
  Sql(Data() / "fonts.db3", "INSERT INTO tags (name) VALUES ('kept')");
  const std::string changed = Sums(Data());
  fConfirm = false;
  fMessages.clear();
  fPicks = {backup.string()};
  // The backup at the start has already shown a dialog, so the count is compared with its present
  // value and not with 0.
  const int dialogs = fDialogs;
  fTabs->btnRestoreBackupClick();
  EXPECT_EQ(fQuestions.size(), 1u);
  EXPECT_EQ(fMessages, std::vector<std::string>{});
  EXPECT_EQ(fDialogs, dialogs);
  EXPECT_EQ(Sums(Data()), changed);
  // Shows that the added row does alter the sums; otherwise the comparison above could not tell a
  // refused restore from one that was carried out.
  EXPECT_NE(changed, sums);
}

} // namespace servicefolders_test
} // namespace
} // namespace qv
