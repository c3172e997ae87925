#pragma once
// TPluginManager: the plug-ins the suite installs into other applications,
// one row each in table plugins. It lists them, installs, uninstalls and
// updates them by running their installers hidden, refuses while the
// target application runs, keeps a status code per plug-in, and at start
// reconciles the table with what is found on disk. Every change is
// broadcast as a plug-in manager change.
//
// An installer runs only after its SHA-256 digest equals the row's
// installer_crc (64 hexadecimal characters, case ignored), taken over the
// very bytes that run: the file is opened once, not through a link, and a
// sealed private copy of it is what runs. An uninstaller has no pinned
// digest: it runs only from inside the plug-ins folder (no link on the
// way), owned by the service's user and writable by no other; otherwise it
// counts as missing. Programs run from an argument vector, in a process
// group of their own, for at most two minutes; the module's stop ends them.
//
// Authority is the caller's business (the plug-in manager node checks it).
#include "foundation/utils/initializer.h"
#include "platform/unique_fd.h"
#include "service/lettermill/modules.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <vector>

namespace qv {

class TChangeNotifier;
class TDBQuery;
class TDBResultSet;
class TMREWSClient;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(TPluginManagerException, ELettermillModuleException);

// Status codes of a plug-in row.
enum TPluginStatus : int32_t {
  psIdle = 0,
  psNoInstaller = 1,
  psInstallerMissing = 2,
  psInstallerRejected = 3,
  psInstallFailed = 4,
  psUninstallFailed = 5,
  psAppNotInstalled = 6,
  psAppRunning = 7,
  psUninstallerMissing = 8,
  psInstalling = 9,
  psUninstalling = 10,
  psMetaDataFailed = 13,
};

class TPluginManager : public TLettermillModule {
  QV_OBJECT(TPluginManager, TPluginManagerException)

public:
  static constexpr uint32_t kRunLimit = 120000;  // ms an installer may run
  static constexpr uint32_t kRunPoll = 100;      // ms between looks at it

  explicit TPluginManager(TLettermillInstance& aService);
  ~TPluginManager() override;

  void LoadModule() override;
  // Turns statuses left at 9 or 10 by an interrupted run into 0, then
  // reconciles the table with the disk.
  void StartModule() override;
  // Ends a running installer or uninstaller (its group is killed).
  void StopModule() override;
  void UnloadModule() override;

  // Every row of plugins; the caller owns the set.
  std::unique_ptr<TDBResultSet> ListEntries();
  // The program's exit code, or -1 when it did not run; the outcome is the
  // row's status code.
  int32_t InstallPlugin(int32_t aPluginId);
  int32_t UnInstallPlugin(int32_t aPluginId);
  // The uninstall's result when it is not 0, else the install's.
  int32_t UpdatePlugin(int32_t aPluginId);

  // How long a program may run (ms); for tests.
  void SetRunLimit(uint32_t aMilliseconds) { fRunLimit = aMilliseconds; }

  // A file version packed as the rows keep it: major in bits 0-15, minor
  // 16-31, release 32-47, build 48-63.
  static uint64_t PackVersion(uint32_t aMajor, uint32_t aMinor, uint32_t aRelease, uint32_t aBuild);
  // "%d_%d_%d" of major, minor and release, as folder names carry it.
  static std::string VersionText(uint64_t aVersion);

private:
  struct TRow;
  void ExecWrite(const char* aError, const std::string& aSQL, const std::function<bool(TDBQuery&)>& aBind);
  void SetStatus(int32_t aPluginId, int32_t aStatus);
  void SetAppData(int32_t aPluginId, bool aAvailable, const std::string& aAppInstallPath);
  void SetInstalledData(int32_t aPluginId, bool aInstalled, const std::string& aInstallPath,
                        const std::string& aUninstallPath, uint64_t aVersion);
  bool ReadRow(int32_t aPluginId, TRow& aRow);
  std::vector<TRow> ReadRows();
  void Reconcile();
  void Broadcast();
  // Runs the program open at aProgram; -1 when it could not start.
  int32_t Run(int aProgram, std::vector<std::string> aArgs, const char* aTimedOut);

  std::mutex fDBLock;
  std::unique_ptr<TMREWSClient> fDBSync;
  std::unique_ptr<TSQLite3Connection> fDBConn;
  std::unique_ptr<TDBQuery> fListQuery;
  TChangeNotifier* fChangeNotifier = nullptr;
  platform::UniqueFd fStopEvent;  // an eventfd, set at the stop
  std::atomic<uint32_t> fRunLimit{kRunLimit};
};

// Registers TPluginManager as a module at priority 50.
void LettermillPluginManagerUnit(TInitializerEvent aEvent);

} // namespace qv
