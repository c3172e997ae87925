/*
 * Moves, backs up and restores database and vault files, and moves cache files, with worker
 * threads behind a progress dialog. Each operation lists its files, hands them to a worker, lets
 * RunWorker show the dialog, and takes its final step only when that gave mrOk. A move commits the
 * new location before it deletes the sources; a backup is built under a temporary name and then
 * renamed; a restore is staged inside the live folders, checked, and swapped in by renames. False
 * means the dialog ended without mrOk, later failures raise, and having nothing to copy counts as
 * success.
 */
#include "configutil/datamodule/shared.h"

#include "configutil/lmxcpl/copyxxx.h"
#include "configutil/lmxcpl/filecopy.h"
#include "configutil/lmxcpl/movexxx.h"
#include "desktop/dialogs/progress.h"
#include "desktop/gui/applicationprogress.h"
#include "desktop/ncl/languagemanager.h"
#include "service/db/sqlite3.h"
#include "service/db/sqlite3/api/loader.h"

#include <stdio.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <mutex>

namespace qv::datamodule {

namespace {

// The module constructed last; not owned.
TSharedModule* gInstance = nullptr;

constexpr uint32_t kWorkerEndWait = 60000;

[[noreturn]] void Raise(const std::string& aMessage) { throw ESharedModuleException(aMessage, QV_CALLER_ADDRESS()); }

// The error_code form does not throw, so a path that cannot be examined counts as no folder.
bool FolderExists(const std::string& aPath) {
  std::error_code ec;
  return std::filesystem::is_directory(aPath, ec);
}

// Callers pass paths ending in a delimiter, which is cut off here. A missing tree is no error, and
// other failures are ignored.
void RemoveTree(const std::string& aPath) {
  std::error_code ec;
  std::filesystem::remove_all(lmxcpl::ExcludeTrailingDelimiter(aPath), ec);
}

// Renames without ever replacing what is there.
bool RenameNoReplace(const std::string& aFrom, const std::string& aTo, int& aError) {
  // The kernel tests for the target and renames in one step, failing with EEXIST if it is there; a
  // separate test would leave a gap for another process.
  if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  aError = errno;
  return false;
}

std::vector<std::string> ListAll(const std::string& aFolder, std::initializer_list<std::string_view> aExtensions) {
  std::vector<std::string> files;
  for (std::string_view extension : aExtensions)
    for (std::string& file : lmxcpl::ListFiles(aFolder, extension))
      files.push_back(std::move(file));
  return files;
}

void EnsureSQLite() {
  // Keeps two callers from both finding the library unloaded and loading it. RestoreBackup calls
  // this directly, and CheckDatabase calls it again from the worker's Verify.
  static std::mutex lock;
  std::lock_guard guard(lock);
  if (!TSQLite3ModuleLoader::Loaded() && !TSQLite3ModuleLoader::LoadLibrary(cSQLite3DefaultLibrary))
    Raise(TSQLite3ModuleLoader::LastError());
}

// One live folder of a restore: what leaves it and what comes in.
struct TSwapFolder {
  std::string folder;    // live, with delimiter
  std::string stage;     // staged copies, with delimiter
  std::string previous;  // the live files while the swap runs, with delimiter
  std::vector<std::string> leaving;
  std::vector<std::string> coming;
};

// Moves every leaving file aside and every staged file in; on any failure
// puts everything back and raises. Renames inside one folder tree, so no
// data is copied and each step is whole.
void SwapIn(std::vector<TSwapFolder>& aFolders) {
  std::vector<std::pair<std::string, std::string>> done;  // (from, to), in order
  auto undo = [&] {
    // Backwards, because staged files took the names that live ones gave up. If a.db3 was moved
    // aside and a staged a.db3 came in, the staged one must go back first; in forward order the
    // old file would be renamed over it.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      ::rename(it->second.c_str(), it->first.c_str());
  };
  auto step = [&](const std::string& aFrom, const std::string& aTo) {
    int error = 0;
    if (!RenameNoReplace(aFrom, aTo, error)) {
      undo();
      Raise("Could not restore \"" + aFrom + "\" to \"" + aTo + "\" because: " + lmxcpl::SystemErrorText(error));
    }
    // Recorded only after the rename worked, so undo never touches the step that failed.
    done.emplace_back(aFrom, aTo);
  };
  for (TSwapFolder& f : aFolders) {
    RemoveTree(f.previous);
    std::error_code ec;
    std::filesystem::create_directory(f.previous, ec);
    if (ec) {
      // The second folder can fail here after the first one's files have moved, so this exit needs
      // the undo too.
      undo();
      Raise("Could not restore to \"" + f.folder + "\" because: " + lmxcpl::SystemErrorText(ec.value()));
    }
    for (const std::string& file : f.leaving)
      step(file, f.previous + lmxcpl::ExtractFileName(file));
  }
  // Starts only once the leaving files of all folders are aside, which frees the names and lets
  // data and vault change together or not at all.
  for (TSwapFolder& f : aFolders)
    for (const std::string& file : f.coming)
      step(file, f.folder + lmxcpl::ExtractFileName(file));
  // All renames are done and the restore stands; a failure to clean up no longer undoes it.
  for (TSwapFolder& f : aFolders) {
    RemoveTree(f.previous);
    RemoveTree(f.stage);
  }
}

} // namespace

TSharedModule::TSharedModule(QWidget* aOwner)
    : TDataModule(nullptr), fOwner(aOwner), fAppProgress(std::make_unique<gui::TApplicationProgress>()) {
  setObjectName("SharedModule");
  gInstance = this;
}

TSharedModule::~TSharedModule() {
  // A newer module may have taken the place already; destroying the older one must not clear it.
  if (gInstance == this)
    gInstance = nullptr;
}

TSharedModule* TSharedModule::Instance() { return gInstance; }

// Returns the dialog's result, not the worker's; callers go on only with mrOk. PrepareWorker and
// RunProgressDialog are optional hooks, the second standing in for the modal exec.
int TSharedModule::RunWorker(threading::TProgressThreadEx& aWorker, const std::string& aCaption,
                             bool aCaptionProgress) {
  if (PrepareWorker)
    PrepareWorker(aWorker);
  int result = mrNone;
  {
    dialogs::TProgressDialog dialog(fOwner, &aWorker, fAppProgress.get());
    dialog.setWindowTitle(QStringFromText(aCaption));
    dialog.SetCaptionProgress(aCaptionProgress);
    result = RunProgressDialog ? RunProgressDialog(dialog) : dialog.exec();
  }
  // The dialog closes on the worker's last report; what the worker left is
  // looked at only after it has ended.
  if (aWorker.Terminated() || aWorker.FinishedState() != threading::tfBusy)
    aWorker.WaitFor(kWorkerEndWait);
  return result;
}

bool TSharedModule::MoveCacheFiles(const std::string& aFrom, const std::string& aTo, const TCommit& aCommit) {
  return MoveFilesWithProgress(lmxcpl::ListFiles(aFrom, ".dat"), aTo, "Moving cache", aCommit);
}

bool TSharedModule::MoveDatabaseFiles(const std::string& aFrom, const std::string& aTo, const TCommit& aCommit) {
  // A database's journal holds part of its state: it travels with it.
  return MoveFilesWithProgress(lmxcpl::WithJournals(lmxcpl::ListFiles(aFrom, ".db3")), aTo, "Moving database",
                               aCommit);
}

bool TSharedModule::MoveVaultFiles(const std::string& aFrom, const std::string& aTo, const TCommit& aCommit) {
  return MoveFilesWithProgress(lmxcpl::ListFiles(aFrom, ".vlt"), aTo, "Moving vault", aCommit);
}

bool TSharedModule::MoveFilesWithProgress(const std::vector<std::string>& aFiles, const std::string& aTo,
                                          const std::string& aCaption, const TCommit& aCommit) {
  // Emptied first, so that after a move that fails or has nothing to do the list does not show
  // files of an earlier one.
  fKeptSources.clear();
  // Nothing to move, or the files are already there: only the record changes.
  if (aFiles.empty() ||
      lmxcpl::SameFile(aFiles.front().substr(0, aFiles.front().rfind('/') + 1), aTo)) {
    // The source folder is read off the first file, as the callers list a single folder: for
    // "/a/b/x.db3" the last slash is at 4, and the first 5 characters give "/a/b/".
    if (aCommit)
      aCommit();
    return true;
  }
  lmxcpl::TFileMoveThread worker(aFiles, lmxcpl::IncludeTrailingDelimiter(aTo));
  if (RunWorker(worker, aCaption, false) != mrOk)
    return false;
  try {
    if (aCommit)
      aCommit();
  } catch (...) {
    // The sources are still complete at this point, so dropping the copies brings back the state
    // before the move. This is why deletion comes after the commit.
    worker.RemoveCopies();
    throw;
  }
  fKeptSources = worker.DeleteSources();
  return true;
}

bool TSharedModule::CreateBackup(const std::string& aDataFolder, const std::string& aVaultFolder,
                                 const std::string& aBackupFolder) {
  const std::string name = BackupFolderName();
  const std::string chosen = lmxcpl::IncludeTrailingDelimiter(aBackupFolder);
  // Written under a name no valid backup has, renamed when complete.
  const std::string temporary = MakeUniqueFolderName(chosen, name + ".incomplete");
  lmxcpl::TFileCopyThread worker;
  worker.SetAction("Backup");
  worker.AddJob(lmxcpl::WithJournals(lmxcpl::ListFiles(aDataFolder, ".db3")), aDataFolder, temporary + "/data/");
  worker.AddJob(lmxcpl::ListFiles(aVaultFolder, ".vlt"), aVaultFolder, temporary + "/vault/");
  // No folder has been made yet, and fLastBackup keeps its earlier value.
  if (worker.TotalFiles() == 0)
    return true;
  if (RunWorker(worker, "Creating backup", true) != mrOk) {
    RemoveTree(temporary);
    return false;
  }
  for (int attempt = 0;; ++attempt) {
    // Chosen anew on each attempt, since the name may be taken between the test for a free one and
    // the rename.
    const std::string target = MakeUniqueFolderName(chosen, name);
    int error = 0;
    if (RenameNoReplace(temporary, target, error)) {
      fLastBackup = target;
      return true;
    }
    // Only a taken name is worth another try, and the count ends the loop after 101 renames. On
    // any other error the finished copy is removed as well.
    if (error != EEXIST || attempt >= 100) {
      RemoveTree(temporary);
      Raise("Could not copy \"" + temporary + "\" to \"" + target + "\" because: " + lmxcpl::SystemErrorText(error));
    }
  }
}

bool TSharedModule::RestoreBackup(const std::string& aDataFolder, const std::string& aVaultFolder,
                                  const std::string& aBackupFolder) {
  const std::string data = lmxcpl::IncludeTrailingDelimiter(aDataFolder);
  const std::string vault = lmxcpl::IncludeTrailingDelimiter(aVaultFolder);
  const std::string backup = lmxcpl::IncludeTrailingDelimiter(aBackupFolder);
  // Staging lies inside the live folders so that the swap can rename instead of copying.
  const std::string dataStage = data + kRestoreStagingData + "/";
  const std::string vaultStage = vault + kRestoreStagingVault + "/";
  // A restore that was cut off (the program ended) left its staging behind.
  RemoveTree(dataStage);
  RemoveTree(vaultStage);
  // Loaded before any copying, so a missing library raises while nothing is staged.
  EnsureSQLite();

  lmxcpl::TFileCopyThread worker;
  worker.SetAction("Restore");
  worker.AddJob(lmxcpl::WithJournals(lmxcpl::ListFiles(backup + "data/", ".db3")), backup + "data/", dataStage);
  worker.AddJob(lmxcpl::ListFiles(backup + "vault/", ".vlt"), backup + "vault/", vaultStage);
  // Opening a staged database also rolls back a journal that came with it.
  worker.Verify = [dataStage] {
    for (const std::string& database : lmxcpl::ListFiles(dataStage, ".db3"))
      CheckDatabase(database);
  };
  // Without this return, an empty backup would go on to the swap and clear out the live files.
  if (worker.TotalFiles() == 0)
    return true;
  if (RunWorker(worker, "Restoring backup", true) != mrOk) {
    RemoveTree(dataStage);
    RemoveTree(vaultStage);
    return false;
  }
  std::vector<TSwapFolder> folders;
  // Listed only now, because checking the staged databases can remove their journals. The live
  // .db3-shm files leave with their databases, but none is brought in: SQLite rebuilds that index
  // from the write-ahead log.
  folders.push_back({data, dataStage, data + ".lmxrestore-previous-data/",
                     ListAll(data, {".db3", ".db3-journal", ".db3-wal", ".db3-shm"}),
                     ListAll(dataStage, {".db3", ".db3-journal", ".db3-wal"})});
  folders.push_back({vault, vaultStage, vault + ".lmxrestore-previous-vault/", ListAll(vault, {".vlt"}),
                     ListAll(vaultStage, {".vlt"})});
  try {
    SwapIn(folders);
  } catch (...) {
    // SwapIn has already put the live files back and returned the staged ones to their folders, so
    // only the staging is left to remove.
    RemoveTree(dataStage);
    RemoveTree(vaultStage);
    throw;
  }
  return true;
}

void TSharedModule::DeleteFiles(const std::vector<std::string>& aFiles) {
  // A file that is missing or cannot be removed is passed over, and the rest are still tried.
  for (const std::string& file : aFiles) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }
}

std::string MakeUniqueFolderName(const std::string& aBase, const std::string& aName) {
  const std::string base = lmxcpl::IncludeTrailingDelimiter(aBase);
  std::string candidate = base + aName;
  // With "x" and "x(1)" present the result is "x(2)". The name is only found free, not reserved,
  // so the caller must cope with its being taken before use.
  for (int counter = 1; FolderExists(candidate); ++counter)
    candidate = SafeFormat("%s%s(%d)", {base, aName, counter});
  return candidate;
}

std::string BackupFolderName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char date[16];
  // Local date as eight digits, which fit the buffer with their terminator. Backups of one day
  // share this name; MakeUniqueFolderName tells them apart.
  std::strftime(date, sizeof date, "%Y%m%d", &local);
  return std::string("lmxbackup") + date;
}

void CheckDatabase(const std::string& aFileName) {
  EnsureSQLite();
  TSQLite3Connection connection("restorecheck");
  if (!connection.Connect(aFileName))
    Raise("The database \"" + aFileName + "\" cannot be opened: " + connection.GetLastError());
  std::string answer;
  {
    auto rows = connection.NewResultSet();
    if (!connection.Query(std::string_view("PRAGMA integrity_check"), rows.get())) {
      // Read before Disconnect, while the connection still holds the error.
      const std::string error = connection.GetLastError();
      connection.Disconnect();
      Raise("The database \"" + aFileName + "\" is damaged: " + error);
    }
    TDBRow* row = nullptr;
    // SQLite answers with the single row "ok" or with a row for each problem found; these are
    // joined with "; " into one message.
    while (rows->FetchRow(row))
      for (int i = 0; i < row->FieldCount(); ++i)
        answer += (answer.empty() ? "" : "; ") + row->FieldByIndex(i)->AsWideString();
  }
  connection.Disconnect();
  // An answer without any rows stays empty and so counts as damage too.
  if (answer != "ok")
    Raise("The database \"" + aFileName + "\" is damaged: " + answer);
}

} // namespace qv::datamodule
