/*
 * Installs, uninstalls and updates the plug-ins recorded in the plugins table, and at start brings
 * that table back in line with the files on disk. An operation marks the row busy, reads it,
 * checks the program file, executes it through Run and writes the outcome back. Queries made after
 * construction are serialised by fDBLock together with a read or write section on fDBSync, and the
 * setters broadcast once both are released. LoadModule has to precede StartModule for those
 * broadcasts to reach the change notifier, and StopModule signals the event that Run passes on as
 * its cancel descriptor.
 */
#include "service/lettermill/pluginmanager.h"

#include "foundation/hashing/sha256.h"
#include "foundation/ncl/system.h"
#include "platform/process_runner.h"
#include "service/db.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/pluginmanager/appmeta.h"
#include "service/threading/mrewsync.h"

#include <cstdlib>
#include <filesystem>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {

namespace {

constexpr const char* kUninstallerName = "unins000.exe";

// Paths in the rows may use the Windows separator.
std::string LocalPath(std::string aPath) {
  for (char& c : aPath)
    if (c == '\\')
      c = '/';
  return aPath;
}

std::string FileNameOf(const std::string& aPath) {
  const std::string path = LocalPath(aPath);
  // Without a separator rfind gives npos, and npos + 1 wraps to 0, so a bare name comes back
  // whole.
  return path.substr(path.rfind('/') + 1);
}

std::string JoinPath(const std::string& aFolder, const std::string& aName) {
  const std::string folder = LocalPath(aFolder);
  // An empty folder yields the name alone; adding a separator would turn it into a path from the
  // root.
  if (folder.empty() || folder.back() == '/')
    return folder + aName;
  return folder + "/" + aName;
}

// The file version of a file, packed; false when it carries none.
bool FileVersion(const std::string& aPath, uint64_t& aVersion) {
  uint32_t major = 0, minor = 0, release = 0, build = 0;
  // On failure aVersion keeps the caller's value, which is why callers start it at 0.
  if (aPath.empty() || !TSystemUtils::GetFileVersionEx(aPath, major, minor, release, build))
    return false;
  aVersion = TPluginManager::PackVersion(major, minor, release, build);
  return true;
}

// A file of the plug-ins folder that may run without a pinned digest:
// reached without a link, a regular file owned by the service's user and
// writable by no other. An invalid descriptor otherwise.
platform::UniqueFd TrustedPluginFile(const std::string& aRelative) {
  // Normalising first folds inner steps, so "a/../b" becomes "b" and a path that climbs out of the
  // folder is left with ".." as its first element, where the next test finds it.
  const fs::path relative = fs::path(LocalPath(aRelative)).lexically_normal();
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..")
    return {};
  std::error_code ec;
  const fs::path folder = fs::canonical(ServiceFolder(TServiceFolder::sfPlugins), ec);
  if (ec)
    return {};
  const fs::path expected = folder / relative;
  // canonical resolves links, so a link at any level below the plug-ins folder makes the result
  // differ from the expected path.
  if (fs::canonical(expected, ec) != expected || ec)
    return {};
  // O_NOFOLLOW refuses a link in the last element, and O_NONBLOCK keeps the open from hanging on a
  // FIFO. The type, owner and mode are then read from the open descriptor, so they describe the
  // very file that is returned.
  platform::UniqueFd file(::open(expected.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat st {};
  if (!file || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return {};
  return file;
}

} // namespace

// One plugins row as ReadRow copies it. It is a snapshot: the setters change the table and leave a
// TRow already read as it was.
struct TPluginManager::TRow {
  int32_t Id = 0;
  uint64_t VersionDownloaded = 0;
  // Relative to the plug-ins folder; the uninstaller name is appended to it directly, so it has to
  // bring its own trailing separator.
  std::string DownloadPath;
  std::string DownloadName;
  bool Installed = false;
  std::string InstallPath;
  // Compared as a SHA-256 digest of the installer's bytes, whatever the name suggests.
  std::string InstallerCrc;
  // Relative to the plug-ins folder; TrustedPluginFile turns down an absolute path.
  std::string UninstallPath;
  std::string AppMetaData;
  std::string AppInstallPath;
};

uint64_t TPluginManager::PackVersion(uint32_t aMajor, uint32_t aMinor, uint32_t aRelease, uint32_t aBuild) {
  return uint64_t(aMajor & 0xFFFF) | uint64_t(aMinor & 0xFFFF) << 16 | uint64_t(aRelease & 0xFFFF) << 32 |
         uint64_t(aBuild & 0xFFFF) << 48;
}

// The build number is left out: 0x0004000300020001 gives "1_2_3". Reconcile searches for this form
// inside download paths.
std::string TPluginManager::VersionText(uint64_t aVersion) {
  return std::to_string(aVersion & 0xFFFF) + "_" + std::to_string(aVersion >> 16 & 0xFFFF) + "_" +
         std::to_string(aVersion >> 32 & 0xFFFF);
}

TPluginManager::TPluginManager(TLettermillInstance& aService)
    : TLettermillModule(aService), fDBConn(TMainDBMgr::NewConnection("FontPlugin")),
      fStopEvent(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  TMREWSynchronizer* sync = aService.MainDBSync();
  if (!sync)
    RaiseError("TPluginManager: the \"DBMain\" synchroniser does not exist");
  fDBSync = sync->NewClient("TFontPlugin");
  fListQuery = fDBConn->NewQuery();
  // Prepared once and reused by ListEntries, so it must not outlive fDBConn's connection.
  if (!fListQuery->Prepare(std::string_view("SELECT * FROM plugins")))
    RaiseError("Create: Failed to prepare List query: %s", {fDBConn->GetLastError()});
}

TPluginManager::~TPluginManager() {
  // The prepared query goes before the connection it belongs to is closed. Exceptions from
  // Disconnect are swallowed because one leaving a destructor would end the process.
  fListQuery.reset();
  try {
    fDBConn->Disconnect();
  } catch (...) {
  }
}

void TPluginManager::LoadModule() { fChangeNotifier = &fService->GetModule<TChangeNotifier>(); }

void TPluginManager::UnloadModule() { fChangeNotifier = nullptr; }

void TPluginManager::StartModule() {
  // Rows still marked busy belong to a run that was cut short, so they are reset before Reconcile,
  // which may itself start an uninstall and set these states anew.
  ExecWrite("Query failed: %s", "UPDATE plugins SET statuscode=0 WHERE statuscode IN (?, ?)", [](TDBQuery& aQuery) {
    return aQuery.BindInteger(psInstalling) && aQuery.BindInteger(psUninstalling);
  });
  Reconcile();
}

// Adding to the eventfd counter makes the descriptor readable, which is how a stop request reaches
// the runner started by Run.
void TPluginManager::StopModule() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fStopEvent.Get(), &one, sizeof one);
}

void TPluginManager::Broadcast() {
  if (fChangeNotifier)
    fChangeNotifier->BroadcastPluginmanagerChange();
}

// Runs one write statement; aError needs a single %s for the connection's last error. aBind must
// bind in the order of the placeholders and return false on failure, which raises like a failed
// prepare or execute.
void TPluginManager::ExecWrite(const char* aError, const std::string& aSQL,
                               const std::function<bool(TDBQuery&)>& aBind) {
  {
    // The mutex is taken before the synchroniser section, the same order as in the read methods;
    // mixing the orders could deadlock. The block ends before the caller broadcasts.
    std::lock_guard guard(fDBLock);
    TMREWSSection section(*fDBSync, TMREWSAction::acWrite, 10, 1);
    std::unique_ptr<TDBQuery> query = fDBConn->NewQuery();
    if (!query->Prepare(std::string_view(aSQL)) || !aBind(*query) || !query->Execute())
      RaiseError(aError, {fDBConn->GetLastError()});
  }
}

void TPluginManager::SetStatus(int32_t aPluginId, int32_t aStatus) {
  // The '%s' inside strftime is SQLite's code for Unix seconds. It survives because aSQL goes to
  // Prepare and is not used as a format string.
  ExecWrite("Query failed: %s", "UPDATE plugins SET statuscode=?, statusdate=strftime('%s', 'now') WHERE id=?",
            [&](TDBQuery& aQuery) { return aQuery.BindInteger(aStatus) && aQuery.BindInteger(aPluginId); });
  Broadcast();
}

void TPluginManager::SetAppData(int32_t aPluginId, bool aAvailable, const std::string& aAppInstallPath) {
  ExecWrite("Query error: %s", "UPDATE plugins SET appavailable=?, appinstallpath=? WHERE id=?", [&](TDBQuery& aQuery) {
    return aQuery.BindText(std::string_view(aAvailable ? "Y" : "N")) &&
           aQuery.BindText(std::string_view(aAppInstallPath)) && aQuery.BindInteger(aPluginId);
  });
  Broadcast();
}

void TPluginManager::SetInstalledData(int32_t aPluginId, bool aInstalled, const std::string& aInstallPath,
                                      const std::string& aUninstallPath, uint64_t aVersion) {
  ExecWrite("Query error: %s",
            "UPDATE plugins SET installed=?, installpath=?, uninstallpath=?, version_installed=? WHERE id=?",
            [&](TDBQuery& aQuery) {
              // Flags are stored as "Y" or "N", and ReadRow takes anything but "Y" as not
              // installed. The version goes in as a signed number, so a build of 32768 or more is
              // stored negative.
              return aQuery.BindText(std::string_view(aInstalled ? "Y" : "N")) &&
                     aQuery.BindText(std::string_view(aInstallPath)) &&
                     aQuery.BindText(std::string_view(aUninstallPath)) &&
                     aQuery.BindInt64(static_cast<int64_t>(aVersion)) && aQuery.BindInteger(aPluginId);
            });
  Broadcast();
}

namespace {
// ReadRow fetches these columns by index, so a change of order here has to be matched there.
constexpr const char* kRowColumns =
    "SELECT id, version_downloaded, downloadpath, downloadname, installed, installpath, installer_crc, "
    "uninstallpath, appmetadata, appinstallpath FROM plugins";
} // namespace

// Returns false and leaves aRow untouched when the id does not exist; a database failure raises
// instead.
bool TPluginManager::ReadRow(int32_t aPluginId, TRow& aRow) {
  std::lock_guard guard(fDBLock);
  TMREWSSection section(*fDBSync, TMREWSAction::acRead, 1, 1);
  std::unique_ptr<TDBQuery> query = fDBConn->NewQuery();
  std::unique_ptr<TDBResultSet> rows = fDBConn->NewResultSet();
  if (!query->Prepare(std::string_view(std::string(kRowColumns) + " WHERE id=?")) || !query->BindInteger(aPluginId) ||
      !query->Execute(rows.get()))
    RaiseError("Query error: %s", {fDBConn->GetLastError()});
  TDBRow* row = nullptr;
  if (!rows->FetchRow(row))
    return false;
  aRow.Id = static_cast<int32_t>(RowInt(*row, 0));
  // Casting back to unsigned restores the packed bits even where the stored number is negative.
  aRow.VersionDownloaded = static_cast<uint64_t>(RowInt(*row, 1));
  aRow.DownloadPath = RowText(*row, 2);
  aRow.DownloadName = RowText(*row, 3);
  aRow.Installed = RowText(*row, 4) == "Y";
  aRow.InstallPath = RowText(*row, 5);
  aRow.InstallerCrc = RowText(*row, 6);
  aRow.UninstallPath = RowText(*row, 7);
  aRow.AppMetaData = RowText(*row, 8);
  aRow.AppInstallPath = RowText(*row, 9);
  return true;
}

// Collects the ids first and then reads row by row, so the result is not one consistent snapshot.
// The inner block releases the lock and the section before ReadRow takes them again, and a row
// deleted in between is skipped.
std::vector<TPluginManager::TRow> TPluginManager::ReadRows() {
  std::vector<int32_t> ids;
  {
    std::lock_guard guard(fDBLock);
    TMREWSSection section(*fDBSync, TMREWSAction::acRead, 0, 5);
    std::unique_ptr<TDBResultSet> rows = fDBConn->NewResultSet();
    if (!fDBConn->Query(std::string_view("SELECT id FROM plugins ORDER BY id"), rows.get()))
      RaiseError("HandleList: Failed to select plugin items: %s", {fDBConn->GetLastError()});
    TDBRow* row = nullptr;
    while (rows->FetchRow(row))
      ids.push_back(static_cast<int32_t>(RowInt(*row, 0)));
  }
  std::vector<TRow> result;
  for (int32_t id : ids) {
    TRow row;
    if (ReadRow(id, row))
      result.push_back(std::move(row));
  }
  return result;
}

std::unique_ptr<TDBResultSet> TPluginManager::ListEntries() {
  std::lock_guard guard(fDBLock);
  TMREWSSection section(*fDBSync, TMREWSAction::acRead, 0, 5);
  std::unique_ptr<TDBResultSet> rows = fDBConn->NewResultSet();
  // The statement is shared between calls and has to be reset before it can be executed again.
  fListQuery->Reset();
  if (!fListQuery->Execute(rows.get()))
    RaiseError("HandleList: Failed to select plugin items: %s", {fDBConn->GetLastError()});
  return rows;
}

// Runs the program open at descriptor aProgram, which the caller keeps open meanwhile. aArgs must
// not be empty, as its first entry is also the name used in the error log. Returns -1 if the start
// fails, otherwise the runner's code; callers accept only 0 as success.
int32_t TPluginManager::Run(int aProgram, std::vector<std::string> aArgs, const char* aTimedOut) {
  platform::HiddenRunOptions options;
  options.argv = std::move(aArgs);
  options.timeoutMs = fRunLimit.load();
  options.pollMs = kRunPoll;
  options.cancelFd = fStopEvent.Get();
  options.workingDir = ServiceFolder(TServiceFolder::sfPlugins);
  if (!fs::is_directory(options.workingDir))
    options.workingDir = "/";
  std::error_code ec;
  const int code = platform::RunHidden(aProgram, options, ec);
  if (code < 0) {
    LogError("Could not start \"%s\": %s", {options.argv.front(), ec.message()});
    return -1;
  }
  // A program still active at the limit is logged with the caller's text, and kStillActive is
  // returned in place of an exit code.
  if (code == platform::kStillActive)
    LogError(aTimedOut);
  return code;
}

// Works through the checks from cheap to costly, and a failed check records its own status and
// returns -1. For an unknown id the first update matches no row and ReadRow ends the call.
int32_t TPluginManager::InstallPlugin(int32_t aPluginId) {
  SetStatus(aPluginId, psInstalling);
  TRow row;
  if (!ReadRow(aPluginId, row))
    return -1;
  if (row.DownloadName.empty()) {
    SetStatus(aPluginId, psNoInstaller);
    return -1;
  }
  const std::string path = JoinPath(ServiceFolder(TServiceFolder::sfPlugins) + LocalPath(row.DownloadPath),
                                    row.DownloadName);
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as present here and is left to the copy
  // step below.
  if (::lstat(path.c_str(), &st) != 0) {
    SetStatus(aPluginId, psInstallerMissing);
    return -1;
  }
  // The digest, the version and the run all see one private copy.
  std::string bytes;
  std::error_code ec;
  platform::UniqueFd program = platform::PrivateProgramCopy(path, bytes, ec);
  if (!program) {
    LogError("Plugin installer \"%s\" cannot be read: %s", {path, ec.message()});
    // The file can vanish after the lstat above, so a missing file is told apart from an
    // unreadable one here too.
    SetStatus(aPluginId, ec == std::errc::no_such_file_or_directory ? psInstallerMissing : psInstallerRejected);
    return -1;
  }
  if (!TSHA256Hash::Matches(bytes, row.InstallerCrc)) {
    LogError("Plugin signature check failed (SHA-256)");
    SetStatus(aPluginId, psInstallerRejected);
    return -1;
  }
  uint64_t version = 0;
  // The path under /proc/self/fd names the open copy, so the version is read from the same bytes
  // that were hashed.
  if (!FileVersion("/proc/self/fd/" + std::to_string(program.Get()), version)) {
    LogError("Plugin signature check failed (No version info)");
    SetStatus(aPluginId, psInstallerRejected);
    return -1;
  }
  if (version != row.VersionDownloaded) {
    LogError("Plugin signature check failed (Wrong version info)");
    SetStatus(aPluginId, psInstallerRejected);
    return -1;
  }
  TApplicationMetaData meta;
  const bool parsed = meta.Parse(row.AppMetaData);
  // Written before the result is judged, so a failed parse also clears the availability flag and
  // path left from earlier.
  SetAppData(aPluginId, parsed && meta.AppInstalled(), parsed ? meta.AppInstallPath() : std::string());
  if (!parsed) {
    SetStatus(aPluginId, psMetaDataFailed);
    return -1;
  }
  if (!meta.AppInstalled()) {
    SetStatus(aPluginId, psAppNotInstalled);
    return -1;
  }
  if (platform::IsProgramRunning(FileNameOf(meta.AppInstallPath()))) {
    SetStatus(aPluginId, psAppRunning);
    return -1;
  }
  const int32_t code = Run(program.Get(),
                           {row.DownloadName, "/SP-", "/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES", "/NOICONS",
                            "/DIR=" + meta.PlgInstallPath()},
                           "Plugin installer timed out! Terminting process and hoping for the best");
  if (code != 0) {
    SetStatus(aPluginId, psInstallFailed);
    return code;
  }
  // Reached only after exit code 0; a failed run leaves the installed columns as they were.
  SetInstalledData(aPluginId, true, JoinPath(meta.PlgInstallPath(), meta.PlgInstallName()),
                   row.DownloadPath + kUninstallerName, row.VersionDownloaded);
  SetStatus(aPluginId, psIdle);
  return code;
}

// Has no digest to compare, so it relies on the ownership and mode checks of TrustedPluginFile.
// The installed columns are cleared only after exit code 0.
int32_t TPluginManager::UnInstallPlugin(int32_t aPluginId) {
  SetStatus(aPluginId, psUninstalling);
  TRow row;
  if (!ReadRow(aPluginId, row))
    return -1;
  platform::UniqueFd program = TrustedPluginFile(row.UninstallPath);
  if (!program) {
    LogError("Plugin uninstaller \"%s\" is missing or not trusted", {row.UninstallPath});
    SetStatus(aPluginId, psUninstallerMissing);
    return -1;
  }
  // Uses the application path stored by SetAppData; with none recorded the running check is
  // skipped.
  if (!row.AppInstallPath.empty() && platform::IsProgramRunning(FileNameOf(row.AppInstallPath))) {
    SetStatus(aPluginId, psAppRunning);
    return -1;
  }
  const int32_t code = Run(program.Get(),
                           {FileNameOf(row.UninstallPath), "/SP-", "/VERYSILENT", "/NORESTART", "/SUPPRESSMSGBOXES"},
                           "Plugin uninstaller timed out! Terminting process and hoping for the best");
  if (code != 0) {
    SetStatus(aPluginId, psUninstallFailed);
    return code;
  }
  SetInstalledData(aPluginId, false, "", "", 0);
  SetStatus(aPluginId, psIdle);
  return code;
}

// The old version goes first, and a non-zero code stops the update there. If the install then
// fails, the plug-in stays uninstalled.
int32_t TPluginManager::UpdatePlugin(int32_t aPluginId) {
  const int32_t code = UnInstallPlugin(aPluginId);
  if (code != 0)
    return code;
  return InstallPlugin(aPluginId);
}

// Compares each row with the disk and acts only where the installed flag and the files disagree. A
// failure in ReadRows lies outside the try and ends the whole pass.
void TPluginManager::Reconcile() {
  for (const TRow& row : ReadRows()) {
    try {
      TApplicationMetaData meta;
      const bool parsed = meta.Parse(row.AppMetaData);
      if (parsed) {
        SetAppData(row.Id, meta.AppInstalled(), meta.AppInstallPath());
      } else {
        SetAppData(row.Id, false, "");
        LogError("Failed to evaluate meta data for plugin id \"%d\". Plugin not installed?", {row.Id});
      }
      std::string found;
      uint64_t version = 0;
      // The recorded path is tried first, then the place the metadata names. A file without
      // version information counts as not found.
      if (!row.InstallPath.empty() && FileVersion(LocalPath(row.InstallPath), version))
        found = row.InstallPath;
      else if (parsed && meta.AppInstalled() &&
               FileVersion(JoinPath(meta.PlgInstallPath(), meta.PlgInstallName()), version))
        found = JoinPath(meta.PlgInstallPath(), meta.PlgInstallName());
      if (row.Installed && found.empty()) {
        // The plug-in file is already gone, so the uninstaller's result is ignored and the row is
        // cleared afterwards, replacing any error status it set.
        UnInstallPlugin(row.Id);
        SetInstalledData(row.Id, false, "", "", 0);
        SetStatus(row.Id, psIdle);
      } else if (!row.Installed && !found.empty()) {
        std::string uninstall = row.DownloadPath;
        const std::string from = VersionText(row.VersionDownloaded);
        // The download path carries the downloaded version, while the files found may be of
        // another. With 1.2.3 downloaded and 1.1.0 found, "font_1_2_3/" becomes "font_1_1_0/"
        // before the uninstaller name is added. Only the first match is replaced, and without a
        // match the path stays as it is.
        if (const std::size_t at = uninstall.find(from); at != std::string::npos)
          uninstall.replace(at, from.size(), VersionText(version));
        // The mask drops the build number: 0x0004000300020001 is stored as 0x0000000300020001.
        SetInstalledData(row.Id, true, found, uninstall + kUninstallerName, version & 0x0000FFFFFFFFFFFFull);
      }
    } catch (const Exception& e) {
      // One row that cannot be reconciled leaves the others to be.
      LogError("Reconciling plugin %d failed: %s", {row.Id, e.Message()});
    }
  }
  Broadcast();
}

// ------------------------------------------------------------------ unit

void LettermillPluginManagerUnit(TInitializerEvent aEvent) {
  // Registration of the unit comes first; the module class is registered only in the later
  // initialise event.
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillPluginManagerUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TPluginManager>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
// Constructed during static initialisation, so the handler is passed on without an explicit call.
const TUnitRegistration gRegistration(LettermillPluginManagerUnit);
} // namespace

} // namespace qv
