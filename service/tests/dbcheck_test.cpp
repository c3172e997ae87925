// The start-up checks on the shipped databases in the service's folders.
#include "foundation/utils/exceptionhandler.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/dbmgr/check.h"
#include "service/tests/db_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace dbcheck_test {

// Runs the service's start-up check on real database files below the test's machine root and reads
// its verdict and message. Each test starts with the service folder removed, so the first full
// check has to install, upgrade and sign everything. The helpers open a short connection for each
// statement, which lets a test damage one file between two checks. The state of a file is compared
// as the text "signature|sigid", where new files read "0|0" and signed ones share one signature
// and counter.
class StartupCheck : public ::testing::Test {
protected:
  void SetUp() override {
    // The path is static and outlives a test, so it is put back to its default here.
    TMainDBMgr::SetPath(TMainDBMgr::FilePath());
    // The folder ends in a slash: the first parent_path only strips that, the second drops "data".
    // The whole service folder goes, vault included.
    fs::remove_all(fs::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());
  }
  // The whole check, as the service runs it at start.
  bool Check(std::string& aMessage) { return CheckDatabasesAtStart(aMessage, cSQLite3DefaultLibrary); }

  static std::string Value(const std::string& aPath, const std::string& aSQL) {
    auto conn = testing::OpenDB(aPath);
    auto rs = conn->NewResultSet();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(conn->Query(std::string_view(aSQL), rs.get())) << aSQL << ": " << conn->GetLastError();
    std::string value = rs->NumRows() ? rs->Row(0)->FieldByIndex(0)->AsWideString() : "<none>";
    rs.reset();
    conn->Disconnect();
    return value;
  }
  static void Exec(const std::string& aPath, const std::string& aSQL) {
    auto conn = testing::OpenDB(aPath);
    EXPECT_TRUE(conn->Query(std::string_view(aSQL))) << aSQL << ": " << conn->GetLastError();
    conn->Disconnect();
  }
  // signature|sigid of one file's system table
  static std::string Signature(const std::string& aPath) {
    return Value(aPath, "SELECT value FROM system WHERE name='signature'") + "|" +
           Value(aPath, "SELECT value FROM system WHERE name='sigid'");
  }
};

// A missing library stops the start before any database is touched.
TEST_F(StartupCheck, MissingLibraryStopsBeforeAnyDatabase) {
  // An earlier test in the same process may have loaded SQLite already, so the state is compared
  // with what it was, not with false.
  const bool loaded = TSQLite3ModuleLoader::Loaded();
  std::string message;
  EXPECT_FALSE(CheckDatabasesAtStart(message, "/nonexistent/libsqlite3.so.0"));
  EXPECT_EQ(message, "SQLite 3 library problem (code 1)");
  EXPECT_FALSE(fs::exists(ServiceFolder(TServiceFolder::sfData)));
  EXPECT_EQ(TSQLite3ModuleLoader::Loaded(), loaded);
}

// New files are installed, upgraded and signed alike; every later start
// raises both counters.
TEST_F(StartupCheck, HealthyDatabasesPassAndGetOneSignature) {
  // The old text shows that a passing check clears the message.
  std::string message = "stale";
  ASSERT_TRUE(Check(message)) << message;
  EXPECT_EQ(message, "");
  EXPECT_EQ(Value(TMainDBMgr::Path(), "SELECT value FROM __dbinfo WHERE name='version'"), "1.23");
  EXPECT_EQ(Value(TViewDBMgr::Path(), "SELECT value FROM __dbinfo WHERE name='version'"), "1.02");  // upgraded by its user
  EXPECT_EQ(Value(TVaultDBMgr::Path(), "SELECT value FROM __dbinfo WHERE name='version'"), "1.04");
  const std::string first = Signature(TMainDBMgr::Path());
  EXPECT_EQ(first, Signature(TVaultDBMgr::Path()));
  // A signature of 0 belongs to files not signed yet, so a signed pair must show another number.
  EXPECT_NE(first.substr(0, 2), "0|");
  EXPECT_EQ(first.substr(first.find('|')), "|1");

  ASSERT_TRUE(Check(message)) << message;
  const std::string second = Signature(TVaultDBMgr::Path());
  EXPECT_EQ(second, Signature(TMainDBMgr::Path()));
  // The signature stays and only the counter moves, from 1 to 2, in both files.
  EXPECT_EQ(second, first.substr(0, first.find('|')) + "|2");

  bool version = false;
  // The check must also leave the library's version with the exception handler; it is searched by
  // name because its position is not fixed.
  for (const auto& info : TExceptionHandler::InfoItems())
    version = version || info.fName == "sqlite_dll_real_version";
  EXPECT_TRUE(version);
}

TEST_F(StartupCheck, DamagedOrNewerCatalogueFails) {
  const std::string prefix = "Database manager reports database has a serious problem!: ";
  std::string message;
  // A good start comes first, so the failures below stem from the changes alone.
  ASSERT_TRUE(Check(message)) << message;

  Exec(TMainDBMgr::Path(), "UPDATE __dbinfo SET value='1.24' WHERE name='version'");
  EXPECT_FALSE(Check(message));
  EXPECT_EQ(message, prefix + "The database version (1.24) is newer than the application expects (1.23)");

  Exec(TMainDBMgr::Path(), "DELETE FROM __dbinfo WHERE name='version'");
  EXPECT_FALSE(Check(message));
  EXPECT_EQ(message, prefix + "The database does not contain version information!");

  {
    // Opening for both reading and writing keeps the file's contents, so only the first 32 bytes,
    // the literal's exact length, are replaced. The block closes the stream, which puts them on
    // disk before the check.
    std::fstream file(TMainDBMgr::Path(), std::ios::in | std::ios::out | std::ios::binary);
    file.write("garbage, not the database header", 32);
  }
  EXPECT_FALSE(Check(message));
  // Only the beginning is compared, since the rest depends on the connection error.
  EXPECT_EQ(message.rfind(prefix + "Failed to connect to database: ", 0), 0u) << message;

  // The vault index is checked the same way.
  fs::remove(TMainDBMgr::Path());
  // The catalogue is new again beside a signed vault index, yet the expected complaint is about
  // the version, not the signatures.
  EnsureBaseDatabases();
  Exec(TVaultDBMgr::Path(), "UPDATE __dbinfo SET value='1.05' WHERE name='version'");
  EXPECT_FALSE(Check(message));
  EXPECT_EQ(message, prefix + "The database version (1.05) is newer than the application expects (1.04)");
}

// Files that do not belong together fail and are left as they were.
TEST_F(StartupCheck, MismatchedVaultIndexFails) {
  const std::string text = "Main database and vault signatures do not match or are invalid";
  std::string message;
  ASSERT_TRUE(Check(message)) << message;
  const std::string catalogue = Signature(TMainDBMgr::Path());

  struct Case {
    const char* name;
    const char* vaultSQL;
  } cases[] = {
      {"an older copy of the vault index", "UPDATE system SET value=value-1 WHERE name='sigid'"},
      {"another catalogue's vault index", "UPDATE system SET value=value+1 WHERE name='signature'"},
      {"a vault index without its counter", "DELETE FROM system WHERE name='sigid'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The vault index is rebuilt for every case, so no change carries over; the catalogue stays
    // signed throughout.
    fs::remove(TVaultDBMgr::Path());
    EnsureBaseDatabases();
    ASSERT_TRUE(TVaultDBMgr::CanUseDatabase());
    // The vault index of the catalogue, then changed.
    const std::string signature = catalogue.substr(0, catalogue.find('|'));
    Exec(TVaultDBMgr::Path(), "UPDATE system SET value=" + signature + " WHERE name='signature'");
    Exec(TVaultDBMgr::Path(), "UPDATE system SET value=1 WHERE name='sigid'");
    Exec(TVaultDBMgr::Path(), c.vaultSQL);
    // Taken after the damage, so the comparison below shows that the failed check wrote nothing.
    const std::string vault = Signature(TVaultDBMgr::Path());
    EXPECT_FALSE(Check(message));
    EXPECT_EQ(message, text);
    EXPECT_EQ(Signature(TMainDBMgr::Path()), catalogue);
    EXPECT_EQ(Signature(TVaultDBMgr::Path()), vault);
  }
}

// Two new files pass only when the vault index holds every entry the
// catalogue refers to.
TEST_F(StartupCheck, NewFilesNeedEveryVaultEntry) {
  testing::EnsureSQLite();
  ASSERT_EQ(EnsureBaseDatabases(), 3);
  ASSERT_TRUE(TMainDBMgr::CanUseDatabase());
  ASSERT_TRUE(TVaultDBMgr::CanUseDatabase());
  // The font refers to vault entry 2 while the index holds a single entry, so both files must stay
  // unsigned. The later insert supplies the second entry and the pair passes.
  Exec(TMainDBMgr::Path(), "INSERT INTO fonts (collection_id, vault_id) VALUES (1, 2)");
  Exec(TVaultDBMgr::Path(), "INSERT INTO entries (numfiles, startindex) VALUES (1, 1)");
  TSignatureChecker checker;
  EXPECT_FALSE(checker.SignaturesValid());
  EXPECT_EQ(Signature(TMainDBMgr::Path()), "0|0");
  EXPECT_EQ(Signature(TVaultDBMgr::Path()), "0|0");

  Exec(TVaultDBMgr::Path(), "INSERT INTO entries (numfiles, startindex) VALUES (1, 2)");
  TSignatureChecker again;
  EXPECT_TRUE(again.SignaturesValid());
  EXPECT_EQ(Signature(TMainDBMgr::Path()), Signature(TVaultDBMgr::Path()));
  // The catalogue is detached again: the checker leaves no trace behind.
  EXPECT_TRUE(fs::exists(TMainDBMgr::Path()));
}

} // namespace dbcheck_test
} // namespace
} // namespace qv
