/*
 * Settles where the service's SQLite databases live, installs missing ones, and opens, checks and
 * upgrades them. TDBMgr<T> holds the shared path: NewConnection tests the file, connects and
 * configures, and each manager's CanUseDatabase runs CheckDatabaseUpgrade on top of that. State is
 * kept per manager type in function-local statics. Order matters: set folders before the first
 * Path call, which remembers its answer, and install the base databases before connecting, because
 * a missing file is refused.
 */
#include "service/lettermill/dbmgr.h"

#include "foundation/hashing/crc32.h"
#include "foundation/ncl/system.h"
#include "foundation/rtl/format.h"
#include "platform/paths.h"
#include "service/db/sqlite3.h"
#include "service/lettermill/dbmgr/upgrade.h"

#include <array>
#include <mutex>
#include <type_traits>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {

// ------------------------------------------------------------ service folders

namespace {

// The paths are indexed by the numeric value of TServiceFolder, so the order in which DecideLocked
// fills them must match that enum.
struct TFolders {
  std::mutex lock;
  bool decided = false;
  std::array<std::string, 4> paths;
};

// A local static is built on first use, in a thread-safe way, so callers that run during static
// initialization find it ready.
TFolders& Folders() {
  static TFolders folders;
  return folders;
}

// Lets callers append a file name directly. An empty path would become "/", which is why
// SetServiceFolder turns empty ones away first.
std::string WithDelimiter(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/')
    aPath += '/';
  return aPath;
}

// The caller must hold the lock. The defaults are worked out once; later calls return at the flag.
void DecideLocked(TFolders& f) {
  if (f.decided)
    return;
  const std::string base = WithDelimiter(platform::CommonAppDataDir().string()) + "Quorvane Lettermill/";
  f.paths = {base + "data/", base + "vault/", base + "cache/", base + "plugins/"};
  f.decided = true;
}

} // namespace

// Returns a copy made under the lock, so a later SetServiceFolder cannot change the string in the
// caller's hands.
std::string ServiceFolder(TServiceFolder aFolder) {
  TFolders& f = Folders();
  std::lock_guard<std::mutex> guard(f.lock);
  DecideLocked(f);
  return f.paths[static_cast<size_t>(aFolder)];
}

void SetServiceFolder(TServiceFolder aFolder, std::string_view aPath) {
  // The plugins folder is fixed, and an empty path means no change; both are ignored without an
  // error.
  if (aFolder == TServiceFolder::sfPlugins || aPath.empty())
    return;
  TFolders& f = Folders();
  std::lock_guard<std::mutex> guard(f.lock);
  // The defaults must be in place first; otherwise the next ServiceFolder call would fill them in
  // over the path set here.
  DecideLocked(f);
  f.paths[static_cast<size_t>(aFolder)] = WithDelimiter(std::string(aPath));
}

// ----------------------------------------------------------- base databases

namespace {

// Installation and the FilePath methods share these names, so a file is installed under the name
// it is later opened by.
constexpr const char* kMainFile = "fonts.db3";
constexpr const char* kViewsFile = "views.db3";
constexpr const char* kVaultFile = "vault.vlt";

bool HasBaseDatabases(const fs::path& aDir) {
  // With an error code the test does not throw, and a folder that cannot be read simply counts as
  // not having the file.
  std::error_code ec;
  for (const char* name : {kMainFile, kViewsFile, kVaultFile})
    if (!fs::is_regular_file(aDir / name, ec))
      return false;
  return true;
}

} // namespace

fs::path DefaultBaseDatabaseDir() {
  // Candidates are relative to the program's folder: a program in /usr/bin looks first in
  // /usr/lib/quorvane/basedb. A folder qualifies only with all three files.
  const fs::path program = fs::path(TSystemUtils::AppFileName()).parent_path();
  // Installed programs, then programs and tests in the build tree.
  for (const fs::path& candidate : {program / ".." / "lib" / "quorvane" / "basedb", program / "basedb",
                                    program / ".." / "service" / "basedb"})
    if (HasBaseDatabases(candidate))
      return candidate.lexically_normal();
  // An empty path tells the caller that no candidate was complete.
  return {};
}

// Returns how many files were put in place. Existing ones are left alone, so calling it at each
// start is cheap and keeps user data.
int EnsureBaseDatabases(const fs::path& aDataDir, const fs::path& aVaultDir, const fs::path& aSourceDir) {
  int installed = 0;
  const std::pair<const char*, const fs::path*> files[] = {
      {kMainFile, &aDataDir}, {kViewsFile, &aDataDir}, {kVaultFile, &aVaultDir}};
  for (const auto& [name, dir] : files) {
    const fs::path target = *dir / name;
    std::error_code ec;
    if (fs::exists(target, ec))
      continue;
    // A source is needed only once a file is found missing; with all three present an empty source
    // is fine.
    if (aSourceDir.empty())
      TObjectEx::RaiseErrorAs<EDBMgrException>("EnsureBaseDatabases: No base database to install as \"%s\"",
                                               {target.string()});
    const fs::path source = aSourceDir / name;
    // Sits beside the target, so the rename stays within one file system and the final name does
    // not show a half-copied file.
    const fs::path partial = target.string() + ".install";
    try {
      platform::EnsureDir(*dir);
      // Overwriting lets a new attempt replace the leftover of one that was interrupted.
      fs::copy_file(source, partial, fs::copy_options::overwrite_existing);
      // A copy takes over the source's permissions, and NewConnection refuses a file without any
      // write permission, so they are set outright.
      fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write);
      // Another process may have installed its copy meanwhile: keep that one.
      if (fs::exists(target)) {
        fs::remove(partial);
        continue;
      }
      fs::rename(partial, target);
      ++installed;
    } catch (const fs::filesystem_error& e) {
      // The error code keeps a failed clean-up from hiding the error being reported.
      fs::remove(partial, ec);
      TObjectEx::RaiseErrorAs<EDBMgrException>("EnsureBaseDatabases: Failed to install \"%s\" from \"%s\": %s",
                                               {target.string(), source.string(), std::string(e.what())});
    }
  }
  return installed;
}

int EnsureBaseDatabases() {
  return EnsureBaseDatabases(ServiceFolder(TServiceFolder::sfData), ServiceFolder(TServiceFolder::sfVault));
}

// ----------------------------------------------------------------- TDBMgr<T>

namespace {

// One per manager type. An empty path means it has not been asked for yet.
struct TMgrState {
  std::mutex lock;
  std::string path;
  std::string checkMessage;
  int connections = 0;
};

template <class T>
TMgrState& State() {
  // Each T gets its own static, so the three managers share neither path nor count.
  static TMgrState state;
  return state;
}

// Disconnects a connection when the scope ends, whatever happened.
struct TConnectionScope {
  // A reference to the caller's pointer: declare the scope after that pointer, and expect the
  // pointer to be null once the scope has ended.
  std::unique_ptr<TSQLite3Connection>& conn;
  ~TConnectionScope() {
    if (!conn)
      return;
    // Destructors must not throw, least of all while another exception is under way, so errors of
    // the clean-up are swallowed.
    try {
      // Whatever was not committed by now is undone before the connection closes.
      if (conn->Transacting())
        conn->Rollback();
      if (conn->Handle())
        conn->Disconnect();
    } catch (...) {
    }
    conn.reset();
  }
};

// Stored definitions of the per-connection temporary objects.
struct TTempDefinition {
  // Tables give the column list alone and views the SELECT alone; the Create methods add the
  // statement and the "__temp__" prefix.
  const char* name;
  const char* sql;
};

constexpr TTempDefinition kTempTables[] = {
    {"registry", "id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL, path TEXT NOT NULL, "
                 "signature INTEGER NOT NULL"},
    {"active_installed",
     "id INTEGER PRIMARY KEY AUTOINCREMENT, collection_id INTEGER NOT NULL, resource_id INTEGER NOT NULL, "
     "valid CHAR(1) NOT NULL, name TEXT NOT NULL, path TEXT NOT NULL, signature INTEGER NOT NULL, "
     "unclocation CHAR(1) NOT NULL DEFAULT 'N'"},
    {"wm_fontchange",
     "id INTEGER PRIMARY KEY AUTOINCREMENT, fullfontname TEXT NOT NULL, signature INTEGER NOT NULL, "
     "family TEXT NOT NULL, style TEXT NOT NULL, italic CHAR(1) NOT NULL, symbol CHAR(1) NOT NULL, "
     "monospaced CHAR(1) NOT NULL, weight INTEGER NOT NULL, fonttype INTEGER NOT NULL, wintype INTEGER NOT NULL"},
    {"active_loaded", "id INTEGER PRIMARY KEY AUTOINCREMENT, fontchange_id INTEGER NOT NULL, "
                      "font_id INTEGER NOT NULL, resource_id INTEGER NOT NULL"},
    {"active_unknown", "fontchange_id INTEGER NOT NULL"},
};

// In the first view rcount adds up a group and all groups below it through the tree edges: a group
// with edges 2 and 7 includes one whose right edge is 5. Groups with nothing in them stay out
// unless they are at the top level or have no path.
constexpr TTempDefinition kTempViews[] = {
    {"groups",
     "SELECT T1.id, T1.tree_l, T1.tree_r, T1.name, T1.comment, T1.icon, T1.count, "
     "(SELECT SUM(S1.count) FROM groups AS S1 WHERE S1.tree_r BETWEEN T1.tree_l AND T1.tree_r) AS rcount, "
     "L1.id AS libraryid, L2.path AS path, L1.provider AS provider, CAST(L1.flags AS INTEGER) AS flags "
     "FROM groups AS T1 LEFT JOIN library AS L1 ON L1.group_id = T1.id "
     "LEFT JOIN resource_paths AS L2 ON L2.id = T1.resource_paths_id "
     "WHERE rcount > 0 OR T1.parent_id = 0 OR L2.path IS NULL ORDER BY T1.tree_l"},
    {"install_cache",
     "SELECT T1.id AS font_id, T2.fonttype_id, T1.installed, T1.loaded, T1.resource_id, "
     "UPPER(T2.fullfontname) AS upname, T2.version FROM fonts AS T1, fonts_data AS T2 "
     "WHERE T1.id = T2.font_id AND (T1.loaded = 'Y' OR T1.installed = 'Y') "
     "UNION ALL SELECT -1, -1, 'N', 'Y', -1, UPPER(fullfontname), fonttype FROM active_unknown"},
};

// Returns null for an unknown name, on which the Create methods return false without running a
// statement.
template <size_t N>
const char* FindDefinition(const TTempDefinition (&aTable)[N], std::string_view aName) {
  for (const auto& definition : aTable)
    if (aName == definition.name)
      return definition.sql;
  return nullptr;
}

} // namespace

// Asks T::FilePath on the first call and keeps the answer, so folder changes after that have no
// effect. The reference points at the stored string, so SetPath belongs before other threads start
// using it.
template <class T>
const std::string& TDBMgr<T>::Path() {
  TMgrState& s = State<T>();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.path.empty())
    s.path = T::FilePath();
  return s.path;
}

template <class T>
void TDBMgr<T>::SetPath(std::string aPath) {
  TMgrState& s = State<T>();
  std::lock_guard<std::mutex> guard(s.lock);
  // Setting an empty path makes the next Path call ask T::FilePath again.
  s.path = std::move(aPath);
}

// The text of the latest check, empty after a successful one.
template <class T>
const std::string& TDBMgr<T>::CheckMessage() {
  return State<T>().checkMessage;
}

template <class T>
int TDBMgr<T>::ConnectionCount() {
  return State<T>().connections;
}

template <class T>
std::unique_ptr<TSQLite3Connection> TDBMgr<T>::NewConnection(std::string_view aName) {
  const std::string& path = Path();
  // Filled once and used for all three tests below. A file of mode 0644 that belongs to the
  // service ends up as 0600.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    T::RaiseError("Database does not exist! \"%s\"", {path});
  // A file nobody may write is what a read-only attribute is on Windows.
  if ((st.st_mode & 0222) == 0)
    T::RaiseError("Database is read only!");
  // Only the service opens its databases: another user who could read one
  // could also hold a lock on it and keep the service from writing.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::chmod(path.c_str(), st.st_mode & 0700);

  auto conn = std::make_unique<TSQLite3Connection>(aName);
  LogText("Opening database connection \"%s\" to \"%s\"", {conn->Name(), path});
  try {
    // A file that does not open has no connection to configure; it fails as
    // the first configuration step does.
    if (!conn->Connect(path))
      T::RaiseError("Failed to enable foreign key support!");
    // Decided under the lock but acted on after its release, since this mutex is not recursive and
    // FirstConnection may want the same state.
    bool first = false;
    {
      TMgrState& s = State<T>();
      std::lock_guard<std::mutex> guard(s.lock);
      // Closing a connection does not lower the count, so FirstConnection runs for the first one
      // opened and not again after all have closed.
      first = s.connections++ == 0;
    }
    if (first)
      T::FirstConnection(*conn);
    // Called through T, so a manager that declares its own version, as TViewDBMgr does, gets that
    // one.
    T::ConfigureConnection(*conn);
  } catch (...) {
    // An unnamed scope ends with this statement, so the connection is closed before the exception
    // travels on.
    TConnectionScope{conn};
    throw;
  }
  return conn;
}

template <class T>
std::unique_ptr<TSQLite3Connection> TDBMgr<T>::NewConnection(std::string_view aFormat, TVarArgs aArgs) {
  return NewConnection(std::string_view(Format(aFormat, aArgs)));
}

// These settings, apart from write-ahead mode, belong to the connection and not to the file, so
// each new connection repeats them.
template <class T>
void TDBMgr<T>::ConfigureConnection(TSQLite3Connection& aConn) {
  // Comes first, so the statements below already wait for a lock held elsewhere instead of failing
  // at once.
  aConn.SetBusyTimeOut(4000);
  // SQLite ignores this switch inside a transaction, so configuration has to come before any
  // transaction is begun.
  if (!aConn.Query("PRAGMA foreign_keys=on"))
    T::RaiseError("Failed to enable foreign key support!");
  if (!aConn.Query("PRAGMA recursive_triggers=off"))
    T::RaiseError("Failed to disable recursive trigger support!");
  // Value 2 keeps temporary tables and indexes in memory.
  if (!aConn.Query("PRAGMA temp_store=2"))
    T::RaiseError("Failed to set temp_store");
  // The vault's index takes one small transaction per stored font: in
  // write-ahead mode with normal syncing a store waits for no disk sync (a
  // power failure may lose the last stores, never the index's soundness).
  // The catalogue keeps its fully synced journal.
  if (!aConn.Query(std::is_same_v<T, TVaultDBMgr> ? "PRAGMA journal_mode=wal" : "PRAGMA journal_mode=truncate"))
    T::RaiseError("Failed to set journal mode!");
  if constexpr (std::is_same_v<T, TVaultDBMgr>) {
    if (!aConn.Query("PRAGMA synchronous=normal"))
      T::RaiseError("Failed to set the sync mode!");
  }
}

template <class T>
void TDBMgr<T>::Vacuum() {
  // VACUUM cannot run inside a transaction; a fresh connection has none open.
  std::unique_ptr<TSQLite3Connection> conn = NewConnection("Vacuum");
  TConnectionScope scope{conn};
  if (!conn->Query("VACUUM"))
    T::RaiseError("Query failed: %s", {conn->GetLastError()});
  LogText("Vacuum Completed");
}

template <class T>
double TDBMgr<T>::GetDatabaseVersion(TDBConnection& aConn) {
  // The qualifier picks the free function; without it the method would call itself.
  return qv::GetDatabaseVersion(aConn);
}

// Reports a failed connection, a failed write test or an unsuitable version as a result code with
// a message, while errors raised during the upgrade pass through to the caller. Versions are
// compared in whole hundredths, 1.09 as 109, because such fractions are not exact as doubles.
template <class T>
int TDBMgr<T>::CheckDatabaseUpgrade(std::string_view aCheckName, std::string& aMessage, double aExpected) {
  TMgrState& s = State<T>();
  // Each result leaves through here, so the caller's message and the stored one agree.
  auto finish = [&](int aResult, std::string aText) {
    aMessage = std::move(aText);
    s.checkMessage = aMessage;
    return aResult;
  };
  LogText("CheckDatabaseUpgrade %s", {std::string(aCheckName)});
  std::unique_ptr<TSQLite3Connection> conn;
  try {
    conn = NewConnection("DBChecker");
  } catch (const Exception& e) {
    return finish(dcrNoConnection, "Failed to connect to database: " + e.Message());
  }
  // Declared before the scope and therefore destroyed after it: the log line appears once the
  // connection is closed.
  struct TCompleted {
    ~TCompleted() { LogText("CheckDatabaseUpgrade Completed"); }
  } completed;
  TConnectionScope scope{conn};

  // A real write is the test, since a file can be opened and read and still refuse changes.
  if (!conn->Query("UPDATE __dbinfo SET value=value+1 WHERE name='rwcheck'"))
    return finish(dcrReadOnly, "The database is read only");
  double version = GetDatabaseVersion(*conn);
  if (version == -1)
    return finish(dcrNoVersion, "The database does not contain version information!");
  LogText("Database version check, DB: %f, APP: %f", {version, aExpected});
  if (VersionHundredths(version) > VersionHundredths(aExpected))
    return finish(dcrNewer, SafeFormat("The database version (%f) is newer than the application expects (%f)",
                                       {version, aExpected}));
  if (VersionHundredths(version) < VersionHundredths(aExpected)) {
    TDBUpgrader upgrader(*conn, T::ResourceType());
    // The hooks are taken from T, so a manager's own AfterUpgrade runs, as TMainDBMgr's does.
    upgrader.BeforeUpgrade = &T::BeforeUpgrade;
    upgrader.AfterUpgrade = &T::AfterUpgrade;
    upgrader.Execute(version);
  }
  // Tested again after the upgrade: success requires the expected version exactly, and anything
  // else is reported as different.
  if (VersionHundredths(version) == VersionHundredths(aExpected))
    return finish(dcrOk, "");
  return finish(dcrDifferent,
                SafeFormat("The database version (%f) is different from the one the application expects (%f)",
                           {version, aExpected}));
}

template <class T>
bool TDBMgr<T>::CreateTemporaryTable(std::string_view aName, TDBConnection& aConn) {
  // The name goes into the statement only after it was found in the table, so "registry" gives
  // __temp__registry and a foreign name gives false.
  const char* columns = FindDefinition(kTempTables, aName);
  if (!columns)
    return false;
  return aConn.Query(std::string_view("CREATE TEMPORARY TABLE __temp__" + std::string(aName) + "(" + columns + ");"));
}

template <class T>
bool TDBMgr<T>::CreateTemporaryView(std::string_view aName, TDBConnection& aConn) {
  const char* select = FindDefinition(kTempViews, aName);
  if (!select)
    return false;
  return aConn.Query(std::string_view("CREATE TEMPORARY VIEW __temp__" + std::string(aName) + " AS " + select + ";"));
}

// The method bodies are in this source file, so other units can link only to what is instantiated
// here; a new manager type needs its own line.
template class TDBMgr<TMainDBMgr>;
template class TDBMgr<TViewDBMgr>;
template class TDBMgr<TVaultDBMgr>;

// Makes the next calls work out folders and paths afresh. The connection counts stay, so
// FirstConnection does not run again. The locks are taken one after another and not nested.
void ResetServiceFoldersForTesting() {
  {
    TFolders& f = Folders();
    std::lock_guard<std::mutex> guard(f.lock);
    f.decided = false;
  }
  for (TMgrState* s : {&State<TMainDBMgr>(), &State<TViewDBMgr>(), &State<TVaultDBMgr>()}) {
    std::lock_guard<std::mutex> guard(s->lock);
    s->path.clear();
    s->checkMessage.clear();
  }
}

// ---------------------------------------------------------------- TMainDBMgr

std::string TMainDBMgr::FilePath() {
  // Needs no separator, since service folders end in a slash.
  return ServiceFolder(TServiceFolder::sfData) + kMainFile;
}

bool TMainDBMgr::CanUseDatabase() {
  std::string message;
  const int result = CheckDatabaseUpgrade(kCheckName, message, kExpectedVersion);
  // Known-foundry rows whose foundry is gone, left by older versions. When
  // the check already failed, its message is the one to report: a file that
  // could not be checked cannot be opened for this either.
  try {
    // The check's own connection was closed when it returned, so this is a new one.
    std::unique_ptr<TSQLite3Connection> conn = NewConnection("Foundry Bug Fix");
    TConnectionScope scope{conn};
    conn->Query(
        "DELETE FROM foundries_known WHERE NOT EXISTS(SELECT NULL FROM foundries f WHERE f.id = foundry_id)");
  } catch (const Exception& e) {
    if (result == dcrOk)
      throw;
    LogError(e.Message());
  }
  return result == dcrOk;
}

// Renumbering belongs to the one step from 1.08 to 1.09, while signatures are recomputed whenever
// 1.20 is reached, from whatever version.
void TMainDBMgr::AfterUpgrade(TDBConnection& aConn, double aBeforeVersion, double aAfterVersion) {
  if (VersionHundredths(aBeforeVersion) == 108 && VersionHundredths(aAfterVersion) == 109) {
    LogText("Upgrading resource_paths table to version 1.09!");
    NumberResourcePaths(aConn);
  }
  if (VersionHundredths(aAfterVersion) == 120) {
    LogText("Upgrading signatures to version 1.20!");
    RecomputeSignatures(aConn);
  }
}

namespace {

void RunOrRaise(TDBConnection& aConn, std::string_view aSQL, TDBResultSet* aResultSet = nullptr) {
  if (!aConn.Query(aSQL, aResultSet))
    TMainDBMgr::RaiseError("Query failed: %s", {aConn.GetLastError()});
}

// Numbers node aId, which is given aNumber, and its subtree; returns the
// number after its right edge, which goes to its next sibling.
int NumberNode(TDBConnection& aConn, TDBQuery& aUpdate, int64_t aId, int aNumber) {
  // A node takes its left number before its children and its right one after them. Starting at 0
  // with two leaves, the leaves get 1-2 and 3-4, the node gets 0-5, and 6 is returned. The parent
  // links must not form a loop, or the recursion would not end.
  auto rs = aConn.NewResultSet();
  RunOrRaise(aConn, std::string_view(SafeFormat("SELECT id FROM resource_paths WHERE parent_id=%d", {aId})),
             rs.get());
  std::vector<int64_t> children;
  children.reserve(static_cast<size_t>(rs->NumRows()));
  TDBRow* row = nullptr;
  while (rs->FetchRow(row))
    children.push_back(row->FieldByIndex(0)->AsInt64());
  // The children are copied out and the result set is released first, so a deep tree does not keep
  // one open per level.
  rs.reset();
  int next = aNumber + 1;
  for (int64_t child : children)
    next = NumberNode(aConn, aUpdate, child, next);
  const int right = next;
  // One prepared statement serves the whole tree. It is used after the children are finished, and
  // the values are bound in the order left, right, id.
  aUpdate.Reset();
  if (!aUpdate.BindInteger(aNumber) || !aUpdate.BindInteger(right) || !aUpdate.BindInt64(aId) || !aUpdate.Execute())
    TMainDBMgr::RaiseError("Query failed: %s", {aConn.GetLastError()});
  return right + 1;
}

// Changes only a to z and leaves other bytes alone, so UTF-8 text stays intact and the result does
// not depend on the locale.
std::string AsciiUpper(std::string aText) {
  for (char& c : aText)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return aText;
}

// Every row of aSelect (id first, then the texts) gets its signatures from
// aSign, written with aUpdate (signatures first, id last).
template <class Sign>
void Resign(TDBConnection& aConn, std::string_view aSelect, std::string_view aUpdate, Sign aSign) {
  auto rs = aConn.NewResultSet();
  RunOrRaise(aConn, aSelect, rs.get());
  std::unique_ptr<TDBQuery> update = aConn.NewQuery();
  // Prepared once and reset for each row. aSign must return exactly as many values as the
  // statement has signature places, since the id is bound right after them.
  if (!update->Prepare(aUpdate))
    TMainDBMgr::RaiseError("Query failed: %s", {aConn.GetLastError()});
  TDBRow* row = nullptr;
  while (rs->FetchRow(row)) {
    update->Reset();
    bool ok = true;
    // After a failed bind the remaining steps are skipped, and the row ends in the error below.
    for (int32_t signature : aSign(*row))
      ok = ok && update->BindInteger(signature);
    ok = ok && update->BindInt64(row->FieldByIndex(0)->AsInt64()) && update->Execute();
    if (!ok)
      TMainDBMgr::RaiseError("Query failed: %s", {aConn.GetLastError()});
  }
}

} // namespace

void TMainDBMgr::NumberResourcePaths(TDBConnection& aConn) {
  std::unique_ptr<TDBQuery> update = aConn.NewQuery();
  if (!update->Prepare(std::string_view("UPDATE resource_paths SET tree_l=?, tree_r=? WHERE id=?")))
    RaiseError("Query failed: %s", {aConn.GetLastError()});
  // Starts at id 0, the parent id of the top-level paths, so all trees are numbered in one
  // sequence. If no row has that id, its own update changes nothing.
  NumberNode(aConn, *update, 0, 0);
}

void TMainDBMgr::RecomputeSignatures(TDBConnection& aConn) {
  using Sigs = std::vector<int32_t>;
  Resign(aConn, "SELECT id, section, name FROM settings", "UPDATE settings SET sectionsig=?, namesig=? WHERE id=?",
         [](TDBRow& r) {
           // The order must match the statement: section first, then name.
           return Sigs{TCRC32Hash::Signature(RowText(r, 1)), TCRC32Hash::Signature(RowText(r, 2))};
         });
  Resign(aConn, "SELECT id, upname FROM families", "UPDATE families SET signature=? WHERE id=?",
         [](TDBRow& r) { return Sigs{TCRC32Hash::Signature(RowText(r, 1))}; });
  Resign(aConn, "SELECT font_id, fullfontname FROM fonts_data", "UPDATE fonts_data SET signature3=? WHERE font_id=?",
         [](TDBRow& r) { return Sigs{TCRC32Hash::Signature(RowText(r, 1))}; });
  // File names are put in capitals before hashing, so spellings that differ only in ASCII case get
  // the same signature. The texts above are hashed as stored.
  const auto fileName = [](TDBRow& r) { return Sigs{TCRC32Hash::Signature(AsciiUpper(RowText(r, 1)))}; };
  Resign(aConn, "SELECT id, file_full_name FROM resources", "UPDATE resources SET signature3=? WHERE id=?", fileName);
  Resign(aConn, "SELECT id, file_full_name FROM resources_error", "UPDATE resources_error SET signature3=? WHERE id=?",
         fileName);
}

// ---------------------------------------------------------------- TViewDBMgr

std::string TViewDBMgr::FilePath() {
  return ServiceFolder(TServiceFolder::sfData) + kViewsFile;
}

// Adds the main database to each views connection under the name fonts, so one statement can use
// tables of both. It goes by TMainDBMgr::Path, so a path set there applies here too.
void TViewDBMgr::ConfigureConnection(TSQLite3Connection& aConn) {
  TDBMgr<TViewDBMgr>::ConfigureConnection(aConn);
  // The path is bound, never joined into the statement.
  std::unique_ptr<TDBQuery> attach = aConn.NewQuery();
  if (!attach->Prepare(std::string_view("ATTACH ? AS fonts")) || !attach->BindText(std::string_view(TMainDBMgr::Path())) ||
      !attach->Execute())
    RaiseError("Failed to attach fonts database!");
}

bool TViewDBMgr::CanUseDatabase() {
  std::string message;
  // The local message is dropped; CheckMessage still has the text for whoever reports the failure.
  return CheckDatabaseUpgrade(kCheckName, message, kExpectedVersion) == dcrOk;
}

// --------------------------------------------------------------- TVaultDBMgr

std::string TVaultDBMgr::FilePath() {
  // The vault's index has a folder of its own, apart from the other two databases.
  return ServiceFolder(TServiceFolder::sfVault) + kVaultFile;
}

bool TVaultDBMgr::CanUseDatabase() {
  std::string message;
  return CheckDatabaseUpgrade(kCheckName, message, kExpectedVersion) == dcrOk;
}

} // namespace qv
