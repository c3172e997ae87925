#pragma once
// The service's three databases: the catalogue fonts.db3 and the saved views
// views.db3 in the data folder, the vault index vault.vlt in the vault
// folder. A manager class per file opens new, fully configured connections
// (never shared: each user opens its own and frees it), checks and upgrades
// the schema version, compacts the file and makes the per-connection
// temporary objects. Managers are used as classes only; each keeps its own
// cached path, check message and connection counter.
#include "foundation/utils/exceptions.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

class TDBConnection;
class TSQLite3Connection;

QV_DECLARE_EXCEPTION(EDBMgrException, Exception);

// ------------------------------------------------------------ service folders

enum class TServiceFolder { sfData, sfVault, sfCache, sfPlugins };

// A service folder with a trailing '/'. Defaults: the common application
// data folder + "Quorvane Lettermill/data/", ".../vault/", ".../cache/",
// ".../plugins/". Decided once per process before the first connection.
std::string ServiceFolder(TServiceFolder aFolder);
// Replaces the data, vault or cache folder (the plug-in folder stays); a
// trailing '/' is added when missing. Only before the first connection.
void SetServiceFolder(TServiceFolder aFolder, std::string_view aPath);
// Forgets the folders and the managers' paths and check messages, as in a
// process that has just started. Only for tests, between two of them.
void ResetServiceFoldersForTesting();

// Where the program's base databases (fonts.db3, views.db3, vault.vlt at the
// base version) are installed: beside the program in ../lib/quorvane/basedb,
// or in the build tree's service/basedb. Empty when none is found.
std::filesystem::path DefaultBaseDatabaseDir();

// Copies each base database that is missing into the data and vault folders
// (made when missing); a file that exists is never touched. Each copy is
// written beside its target and renamed into place, so a half-copied
// database never appears. Returns the number of files installed; raises
// EDBMgrException when a missing file cannot be installed.
int EnsureBaseDatabases(const std::filesystem::path& aDataDir, const std::filesystem::path& aVaultDir,
                        const std::filesystem::path& aSourceDir = DefaultBaseDatabaseDir());
// The same for the service folders.
int EnsureBaseDatabases();

// ------------------------------------------------------------------ managers

// Results of CheckDatabaseUpgrade.
enum TDBCheckResult : int {
  dcrOk = 0,
  dcrReadOnly = 1,
  dcrNoVersion = 2,
  dcrNewer = 3,
  dcrDifferent = 4,
  dcrNoConnection = 5,
};

template <class T>
class TDBMgr : public TObjectEx {
  QV_OBJECT(TDBMgr, EDBMgrException)

public:
  // The full path of the file, fixed at first use.
  static const std::string& Path();
  // Fixes the path explicitly (tools, tests); only before connections open.
  static void SetPath(std::string aPath);

  // A new connection, configured, that the caller owns. The connection's
  // destructor rolls back an open transaction and disconnects.
  static std::unique_ptr<TSQLite3Connection> NewConnection(std::string_view aName);
  static std::unique_ptr<TSQLite3Connection> NewConnection(std::string_view aFormat, TVarArgs aArgs);

  // Compacts the file on a connection of its own.
  static void Vacuum();

  // The version check with upgrade (TDBCheckResult); the message of the
  // last check stays readable in CheckMessage.
  static int CheckDatabaseUpgrade(std::string_view aCheckName, std::string& aMessage, double aExpected);
  static const std::string& CheckMessage();
  static int ConnectionCount();

  // Per-connection working copies; false (and nothing run) for a name
  // without a definition.
  static bool CreateTemporaryTable(std::string_view aName, TDBConnection& aConn);
  static bool CreateTemporaryView(std::string_view aName, TDBConnection& aConn);

  static double GetDatabaseVersion(TDBConnection& aConn);

  // Hooks a manager may replace (hidden by a member of the same name).
  static void ConfigureConnection(TSQLite3Connection& aConn);
  static void FirstConnection(TSQLite3Connection&) {}
  static void BeforeUpgrade(TDBConnection&, double, double) {}
  static void AfterUpgrade(TDBConnection&, double, double) {}
};

class TMainDBMgr : public TDBMgr<TMainDBMgr> {
  QV_OBJECT(TMainDBMgr, EDBMgrException)

public:
  static constexpr const char* kCheckName = "MAIN";
  static constexpr double kExpectedVersion = 1.23;
  static const char* ResourceType() { return "RCDBMAIN"; }
  static std::string FilePath();
  // The code steps between the catalogue's scripts: the nested-set numbering
  // of the folder tree after 1.08 -> 1.09, the signatures after 1.19 -> 1.20.
  static void AfterUpgrade(TDBConnection& aConn, double aBeforeVersion, double aAfterVersion);
  static bool CanUseDatabase();

  // The code steps on their own (also used by the upgrade tests).
  static void NumberResourcePaths(TDBConnection& aConn);
  static void RecomputeSignatures(TDBConnection& aConn);
};

class TViewDBMgr : public TDBMgr<TViewDBMgr> {
  QV_OBJECT(TViewDBMgr, EDBMgrException)

public:
  static constexpr const char* kCheckName = "VIEWS";
  static constexpr double kExpectedVersion = 1.06;
  static const char* ResourceType() { return "RCDBVIEWS"; }
  static std::string FilePath();
  // The base configuration, then the catalogue attached as schema "fonts".
  static void ConfigureConnection(TSQLite3Connection& aConn);
  static bool CanUseDatabase();
};

class TVaultDBMgr : public TDBMgr<TVaultDBMgr> {
  QV_OBJECT(TVaultDBMgr, EDBMgrException)

public:
  static constexpr const char* kCheckName = "VAULT";
  static constexpr double kExpectedVersion = 1.04;
  static const char* ResourceType() { return "RCDBVAULT"; }
  static std::string FilePath();
  static bool CanUseDatabase();
};

extern template class TDBMgr<TMainDBMgr>;
extern template class TDBMgr<TViewDBMgr>;
extern template class TDBMgr<TVaultDBMgr>;

} // namespace qv
