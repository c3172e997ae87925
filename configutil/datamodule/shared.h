#pragma once
// TSharedModule: the utility's file operations on the service's folders
// (move, backup, restore), each run on a worker behind a modal progress
// dialog that reports through the module's application progress.
//
// The operations keep the service's files whole when anything goes wrong:
// - a move copies and checks every file, records the new folder, and only
//   then removes the sources; failure or cancel removes the copies only;
// - a backup is written under a temporary name and takes its dated name
//   only when complete;
// - a restore copies into staging folders beside the live ones, checks every
//   database, and only then swaps the staged files in (the databases' stale
//   journals leave with the old files); failure or cancel leaves the live
//   files as they were.
#include "desktop/vcl/forms.h"
#include "foundation/utils/exceptions.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace qv::gui {
class TApplicationProgress;
}
namespace qv::dialogs {
class TProgressDialog;
}
namespace qv::threading {
class TProgressThreadEx;
}

namespace qv::datamodule {

QV_DECLARE_EXCEPTION(ESharedModuleException, Exception);

class TSharedModule : public TDataModule {
  Q_OBJECT

public:
  // aOwner: the window the progress dialogs centre on (may be null).
  explicit TSharedModule(QWidget* aOwner = nullptr);
  ~TSharedModule() override;

  // The module of the program, while it exists.
  static TSharedModule* Instance();

  gui::TApplicationProgress& AppProgress() { return *fAppProgress; }

  // Records the destination as the folder in use; runs after every file was
  // copied and checked and before any source is removed. Raising undoes the
  // copies and passes the exception on.
  using TCommit = std::function<void()>;

  // Folders with trailing delimiter. True when the work completed or there
  // was nothing to move (aCommit has run then); false when cancelled or
  // failed (nothing changed).
  bool MoveCacheFiles(const std::string& aFrom, const std::string& aTo, const TCommit& aCommit);
  bool MoveDatabaseFiles(const std::string& aFrom, const std::string& aTo, const TCommit& aCommit);
  bool MoveVaultFiles(const std::string& aFrom, const std::string& aTo, const TCommit& aCommit);
  bool MoveFilesWithProgress(const std::vector<std::string>& aFiles, const std::string& aTo,
                             const std::string& aCaption, const TCommit& aCommit);

  // aBackupFolder: the chosen folder, with delimiter. True when the backup
  // is complete (LastBackup names it) or there was nothing to back up.
  bool CreateBackup(const std::string& aDataFolder, const std::string& aVaultFolder,
                    const std::string& aBackupFolder);
  // aBackupFolder holds "data/" and "vault/". Raises when the checked
  // files could not be swapped in (the live files are back as they were).
  bool RestoreBackup(const std::string& aDataFolder, const std::string& aVaultFolder,
                     const std::string& aBackupFolder);
  // Removes the files; one that cannot be removed is skipped.
  static void DeleteFiles(const std::vector<std::string>& aFiles);

  const std::string& LastBackup() const { return fLastBackup; }
  // Sources of the last move that could not be removed after it.
  const std::vector<std::string>& KeptSources() const { return fKeptSources; }

  // Runs a progress dialog to its end and gives its modal result; the
  // program runs it modally, tests drive it.
  std::function<int(dialogs::TProgressDialog& aDialog)> RunProgressDialog;
  // Test seam: sees each worker before its dialog starts it.
  std::function<void(threading::TProgressThreadEx& aWorker)> PrepareWorker;

private:
  int RunWorker(threading::TProgressThreadEx& aWorker, const std::string& aCaption, bool aCaptionProgress);

  QWidget* fOwner;
  std::unique_ptr<gui::TApplicationProgress> fAppProgress;
  std::string fLastBackup;
  std::vector<std::string> fKeptSources;
};

// aBase with delimiter + aName; while a folder of that name exists, the
// next candidate is aBase with delimiter + aName + "(n)", n from 1. No
// trailing delimiter.
std::string MakeUniqueFolderName(const std::string& aBase, const std::string& aName);
// "lmxbackup" followed by today's local date as yyyymmdd.
std::string BackupFolderName();
// Opens the database and runs SQLite's integrity check; raises
// ESharedModuleException unless the answer is "ok".
void CheckDatabase(const std::string& aFileName);

// The names of the staging folders a restore makes inside the live folders.
inline constexpr const char* kRestoreStagingData = ".lmxrestore-data";
inline constexpr const char* kRestoreStagingVault = ".lmxrestore-vault";

} // namespace qv::datamodule
