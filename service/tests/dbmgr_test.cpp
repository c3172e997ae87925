// The database managers on the shipped base databases in the service's own
// folders below the test's machine root.
#include "foundation/hashing/crc32.h"
#include "platform/paths.h"
#include "service/lettermill/dbmgr.h"
#include "service/tests/db_fixture.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace dbmgr_test {

// Runs the managers of the main catalogue, the views and the vault index on freshly installed base
// files. Setup loads SQLite, empties the service folder and installs the three files; the tests
// then upgrade them through CheckDatabaseUpgrade or open them through NewConnection. Plain
// connections from Raw prepare and inspect the files without a manager's settings. Query results
// are mostly compared as text, with columns joined by "|" and each row ended by a newline.
std::string ReadFile(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Fresh base databases in the service folders for every test.
class DBMgr : public ::testing::Test {
protected:
  void SetUp() override {
    testing::EnsureSQLite();
    fData = ServiceFolder(TServiceFolder::sfData);
    fVault = ServiceFolder(TServiceFolder::sfVault);
    // One test points this static path at a scratch folder; without the reset the next test would
    // work on that copy.
    TMainDBMgr::SetPath(TMainDBMgr::FilePath());
    // Two parents up from ".../data/" is the service folder itself, so the vault goes too and the
    // installer below has three files to bring in.
    fs::remove_all(fs::path(fData).parent_path().parent_path());
    ASSERT_EQ(EnsureBaseDatabases(), 3);
  }

  // A plain connection, configured by nobody, for preparing and inspecting.
  static std::unique_ptr<TSQLite3Connection> Raw(const std::string& aPath) { return testing::OpenDB(aPath); }

  static void Exec(TDBConnection& aConn, const std::string& aSQL) {
    // ASSERT leaves only this helper: after a failed statement the calling test records the
    // failure and runs on.
    ASSERT_TRUE(aConn.Query(std::string_view(aSQL))) << aSQL << ": " << aConn.GetLastError();
  }
  static std::string Rows(TDBConnection& aConn, const std::string& aSQL) { return qv::testing::Rows(aConn, aSQL); }
  static void SetVersion(const std::string& aPath, const char* aVersion) {
    auto conn = Raw(aPath);
    // Only the number changes, not the schema. It is an UPDATE, so it does nothing to a file whose
    // version row is gone.
    Exec(*conn, std::string("UPDATE __dbinfo SET value='") + aVersion + "' WHERE name='version'");
    conn->Disconnect();
  }

  std::string fData;
  std::string fVault;
};

TEST_F(DBMgr, FoldersAndPaths) {
  // Folder values carry their trailing slash, so file names are appended directly.
  const std::string base = (platform::CommonAppDataDir() / "Quorvane Lettermill").string() + "/";
  EXPECT_EQ(fData, base + "data/");
  EXPECT_EQ(fVault, base + "vault/");
  EXPECT_EQ(ServiceFolder(TServiceFolder::sfCache), base + "cache/");
  EXPECT_EQ(ServiceFolder(TServiceFolder::sfPlugins), base + "plugins/");
  EXPECT_EQ(TMainDBMgr::Path(), base + "data/fonts.db3");
  EXPECT_EQ(TViewDBMgr::Path(), base + "data/views.db3");
  EXPECT_EQ(TVaultDBMgr::Path(), base + "vault/vault.vlt");
  SetServiceFolder(TServiceFolder::sfPlugins, "/elsewhere");
  // The folder was already read above, and the later call does not move it.
  EXPECT_EQ(ServiceFolder(TServiceFolder::sfPlugins), base + "plugins/");
}

// From the shipped 1.02 files every manager's check upgrades to its version
// through the binding; the command-line tool reads the result.
TEST_F(DBMgr, ShippedBasesUpgradeToTheExpectedVersions) {
  // The old text must be gone after a successful check.
  std::string message = "stale";
  EXPECT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrOk) << message;
  EXPECT_EQ(message, "");
  EXPECT_EQ(TViewDBMgr::CheckDatabaseUpgrade("VIEWS", message, 1.06), dcrOk) << message;
  EXPECT_EQ(TVaultDBMgr::CheckDatabaseUpgrade("VAULT", message, 1.04), dcrOk) << message;
  EXPECT_TRUE(TMainDBMgr::CanUseDatabase());
  EXPECT_TRUE(TViewDBMgr::CanUseDatabase());
  EXPECT_TRUE(TVaultDBMgr::CanUseDatabase());
  // Only the first element is spelt as a pair: it fixes the type of the list, and the bare braces
  // take that type.
  for (const auto& [path, version] : {std::pair{TMainDBMgr::Path(), "1.23\n"}, {TViewDBMgr::Path(), "1.06\n"},
                                      {TVaultDBMgr::Path(), "1.04\n"}}) {
    auto conn = Raw(path);
    EXPECT_EQ(Rows(*conn, "SELECT value FROM __dbinfo WHERE name='version'"), version);
    EXPECT_EQ(Rows(*conn, "PRAGMA integrity_check"), "ok\n");
    conn->Disconnect();
  }

  // The skip ends the test here, after the upgrades themselves have been checked.
  if (!fs::exists("/usr/bin/sqlite3"))
    GTEST_SKIP() << "no sqlite3 command-line tool";
  const fs::path out = testing::ScratchDir("cli") / "out.txt";
  const std::string catalogue = TMainDBMgr::Path();
  // The paths are prepared beforehand, so the child only has to open the file, make it its
  // standard output and turn into the command-line tool.
  testing::ChildProcess cli([&] {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::execl("/usr/bin/sqlite3", "sqlite3", catalogue.c_str(), "select value from __dbinfo where name='version'",
            static_cast<char*>(nullptr));
    // Reached only when execl fails, because on success it does not return. The non-zero code then
    // fails the Wait below.
    return 127;
  });
  EXPECT_EQ(cli.Wait(std::chrono::seconds(60)), 0);
  EXPECT_EQ(ReadFile(out), "1.23\n");
}

// Every table, column, index and trigger of the upgraded files is that of
// the final schema, row for row in the small tables the scripts seed.
TEST_F(DBMgr, UpgradedFilesHaveTheFinalSchema) {
  std::string message;
  ASSERT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrOk) << message;
  ASSERT_EQ(TViewDBMgr::CheckDatabaseUpgrade("VIEWS", message, 1.06), dcrOk) << message;
  ASSERT_EQ(TVaultDBMgr::CheckDatabaseUpgrade("VAULT", message, 1.04), dcrOk) << message;
  // One line for each column of each table. Sorting by column name leaves out the position, so a
  // table whose columns were added in another order by the upgrade scripts still compares equal.
  const std::string structure =
      "SELECT m.name, p.name, p.type, p.\"notnull\", p.dflt_value, p.pk FROM sqlite_master m, "
      "pragma_table_info(m.name) p WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.name";
  // An index gives one line per column, in index order. The LEFT JOIN keeps triggers, which have
  // no index columns and would otherwise drop out of the comparison.
  const std::string objects =
      "SELECT m.type, m.name, m.tbl_name, i.name FROM sqlite_master m LEFT JOIN pragma_index_info(m.name) i "
      "WHERE m.type IN ('index', 'trigger') ORDER BY m.name, i.seqno";
  for (const auto& [db, path] : {std::pair{"main", TMainDBMgr::Path()}, {"views", TViewDBMgr::Path()},
                                  {"vault", TVaultDBMgr::Path()}}) {
    SCOPED_TRACE(db);
    const std::string finalPath = (testing::ScratchDir("final") / (std::string(db) + ".db3")).string();
    auto final = Raw(finalPath);
    std::istringstream script(ReadFile(fs::path(QV_SCHEMA_DIR) / db / "final.sql"));
    // The schema file holds one statement per line; blank lines and lines starting with // are
    // skipped.
    for (std::string line; std::getline(script, line);) {
      if (line.empty() || line.rfind("//", 0) == 0)
        continue;
      // The script writes a line break as the six characters #13#10, and each is turned into a
      // real CR LF. The replacement does not contain that text, so the search comes to an end.
      for (size_t p; (p = line.find("#13#10")) != std::string::npos;)
        line.replace(p, 6, "\r\n");
      Exec(*final, line);
    }
    auto upgraded = Raw(path);
    const std::string expected = Rows(*final, structure);
    // Two empty results would be equal as well, so one known column must be present first.
    EXPECT_NE(expected.find("__dbinfo|value|TEXT|1"), std::string::npos);
    EXPECT_EQ(Rows(*upgraded, structure), expected);
    EXPECT_EQ(Rows(*upgraded, objects), Rows(*final, objects));
    for (const char* table : {"__dbinfo", "types", "tags", "plugins", "views", "system", "__temp"}) {
      const std::string exists = std::string("SELECT COUNT(*) FROM sqlite_master WHERE name='") + table + "'";
      // The list covers all three databases; a table that this one's final schema lacks is passed
      // over.
      if (Rows(*final, exists) != "1\n")
        continue;
      // Plug-in rows carry the time they were written.
      const std::string columns = std::string(table) == "plugins" ? "id, name, shortname, version_internet, appmetadata" : "*";
      // Sorting by the first column makes the comparison independent of the order in which the
      // scripts inserted the rows.
      const std::string all = "SELECT " + columns + " FROM " + table + " WHERE 1 ORDER BY 1";
      std::string expected = Rows(*final, all);
      std::string actual = Rows(*upgraded, all);
      if (std::string(table) == "__dbinfo")  // the write probe counted
        expected = expected.substr(0, expected.find("rwcheck")), actual = actual.substr(0, actual.find("rwcheck"));
      EXPECT_EQ(actual, expected) << table;
    }
    upgraded->Disconnect();
    final->Disconnect();
  }
}

// The write probe raises the counter on every check.
TEST_F(DBMgr, CheckProbesForWriting) {
  std::string message;
  ASSERT_EQ(TVaultDBMgr::CheckDatabaseUpgrade("VAULT", message, 1.04), dcrOk);
  ASSERT_EQ(TVaultDBMgr::CheckDatabaseUpgrade("VAULT", message, 1.04), dcrOk);
  auto conn = Raw(TVaultDBMgr::Path());
  // Two checks on a new file make 2: the one that also upgraded counts like the other.
  EXPECT_EQ(Rows(*conn, "SELECT value FROM __dbinfo WHERE name='rwcheck'"), "2\n");
  // A file that another connection holds locked cannot be written: the probe
  // waits out the busy time-out, then reports it.
  Exec(*conn, "BEGIN IMMEDIATE");
  // Writes each value back unchanged. BEGIN IMMEDIATE holds the write lock but still lets others
  // read, so the manager gets as far as its own write before it fails.
  Exec(*conn, "UPDATE datafiles SET reserved = reserved");
  EXPECT_EQ(TVaultDBMgr::CheckDatabaseUpgrade("VAULT", message, 1.04), dcrReadOnly);
  EXPECT_EQ(message, "The database is read only");
  // The manager keeps the text of its last check for later callers.
  EXPECT_EQ(TVaultDBMgr::CheckMessage(), "The database is read only");
  Exec(*conn, "ROLLBACK");
  conn->Disconnect();
}

TEST_F(DBMgr, CheckResultsForUnusableDatabases) {
  const std::string path = TMainDBMgr::Path();
  std::string message;
  {
    auto conn = Raw(path);
    Exec(*conn, "DELETE FROM __dbinfo WHERE name='version'");
    conn->Disconnect();
  }
  EXPECT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrNoVersion);
  EXPECT_EQ(message, "The database does not contain version information!");

  {
    auto conn = Raw(path);
    // The version row was deleted above, so it has to be inserted; an UPDATE would match nothing
    // and the file would stay without a version.
    Exec(*conn, "INSERT INTO __dbinfo (name, value) VALUES ('version', '1.24')");
    conn->Disconnect();
  }
  EXPECT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrNewer);
  EXPECT_EQ(message, "The database version (1.24) is newer than the application expects (1.23)");
  {
    auto conn = Raw(path);  // no script ran: the base tables are as shipped
    EXPECT_EQ(Rows(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name='features_fonts'"), "0\n");
    conn->Disconnect();
  }
  EXPECT_FALSE(TMainDBMgr::CanUseDatabase());

  // A file that is no database at all.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(4096, 'x');
  // The stream above is a temporary that closes at the end of its statement, so the 4096 bytes are
  // on disk before the manager opens the file.
  EXPECT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrNoConnection);
  EXPECT_EQ(message.rfind("Failed to connect to database: ", 0), 0u) << message;
  EXPECT_FALSE(TMainDBMgr::CanUseDatabase());
  EXPECT_EQ(TMainDBMgr::CheckMessage(), message);

  // A catalogue whose scripts end below the expected version.
  SetVersion(TVaultDBMgr::Path(), "1.04");
  // No script leads on from 1.04, so the file stays below the expected 1.05. That is reported as
  // different, while a higher version is reported as newer.
  EXPECT_EQ(TVaultDBMgr::CheckDatabaseUpgrade("VAULT", message, 1.05), dcrDifferent);
  EXPECT_EQ(message, "The database version (1.04) is different from the one the application expects (1.05)");
}

TEST_F(DBMgr, NewConnectionRefusesMissingAndReadOnlyFiles) {
  const std::string path = TMainDBMgr::Path();
  fs::remove(path);
  EXPECT_RAISES(TMainDBMgr::NewConnection("x"), EDBMgrException, "Database does not exist! \"" + path + "\"");
  // SQLite by default creates a missing file on opening, which would leave an empty database in
  // place of the lost one, so the manager has to refuse without making it.
  EXPECT_FALSE(fs::exists(path));
  std::string message;
  // The same refusal reaches a caller of the check as a result and a message, not as an exception.
  EXPECT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrNoConnection);
  EXPECT_EQ(message, "Failed to connect to database: Database does not exist! \"" + path + "\"");

  ::chmod(TVaultDBMgr::Path().c_str(), 0444);
  // With the write bits gone the manager refuses at once instead of handing out a connection that
  // fails on its first write.
  EXPECT_RAISES(TVaultDBMgr::NewConnection("x"), EDBMgrException, "Database is read only!");
}

TEST_F(DBMgr, ConnectionsAreConfigured) {
  auto conn = TVaultDBMgr::NewConnection("vault_worker_data(%d)", {3});
  // The arguments fill the pattern, %d becoming 3, and the engine's name goes in front.
  EXPECT_EQ(conn->Name(), "SQLITE3.vault_worker_data(3)");
  EXPECT_EQ(Rows(*conn, "PRAGMA foreign_keys"), "1\n");
  EXPECT_EQ(Rows(*conn, "PRAGMA recursive_triggers"), "0\n");
  // SQLite answers with numbers here: temp_store 2 keeps temporary tables in memory.
  EXPECT_EQ(Rows(*conn, "PRAGMA temp_store"), "2\n");
  // The vault's index stores one font per transaction: write-ahead, normal
  // syncing; the catalogue keeps its fully synced journal.
  EXPECT_EQ(Rows(*conn, "PRAGMA journal_mode"), "wal\n");
  EXPECT_EQ(Rows(*conn, "PRAGMA synchronous"), "1\n");
  // The count may include other open connections, so only a lower bound is certain while this one
  // is open.
  EXPECT_GE(TVaultDBMgr::ConnectionCount(), 1);
  conn->Disconnect();
  auto main = TMainDBMgr::NewConnection("main");
  EXPECT_EQ(Rows(*main, "PRAGMA journal_mode"), "truncate\n");
  // 2 is full syncing, against the vault's 1, which is normal.
  EXPECT_EQ(Rows(*main, "PRAGMA synchronous"), "2\n");
  main->Disconnect();
}

// Every views connection sees the catalogue as "fonts", whatever characters
// the catalogue's path holds: the path is bound, not joined into SQL.
TEST_F(DBMgr, ViewConnectionsAttachTheCatalogue) {
  // The quotes, the AS, the semicolon and the comment dashes would each break or change an ATTACH
  // statement that was put together as text.
  const fs::path odd = testing::ScratchDir("odd") / "it's ' AS x; --data";
  fs::create_directories(odd);
  fs::copy_file(TMainDBMgr::Path(), odd / "fonts.db3");
  TMainDBMgr::SetPath((odd / "fonts.db3").string());
  {
    auto raw = Raw(TMainDBMgr::Path());
    // The row goes into the copy alone, so reading 42 below shows that this file is attached and
    // not the one in the data folder.
    Exec(*raw, "INSERT INTO fonts (collection_id) VALUES (42)");
    raw->Disconnect();
  }
  // An attachment belongs to a single connection, so the second one must get its own.
  for (int i = 0; i < 2; ++i) {
    auto conn = TViewDBMgr::NewConnection("view_generator_%d", {i});
    EXPECT_EQ(Rows(*conn, "SELECT collection_id FROM fonts.fonts"), "42\n");
    EXPECT_EQ(Rows(*conn, "SELECT file FROM pragma_database_list WHERE name='fonts'"), TMainDBMgr::Path() + "\n");
    conn->Disconnect();
  }
}

TEST_F(DBMgr, TemporaryObjects) {
  std::string message;
  ASSERT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrOk) << message;
  auto conn = TMainDBMgr::NewConnection("TFontOperator");
  // An unknown name is refused, and so is a table's name asked for as a view; neither leaves
  // anything in the temporary schema.
  EXPECT_FALSE(TMainDBMgr::CreateTemporaryTable("nothing", *conn));
  EXPECT_FALSE(TMainDBMgr::CreateTemporaryView("registry", *conn));  // a table's name
  EXPECT_EQ(Rows(*conn, "SELECT COUNT(*) FROM sqlite_temp_master"), "0\n");
  for (const char* name : {"registry", "active_installed", "wm_fontchange", "active_loaded", "active_unknown"}) {
    EXPECT_TRUE(TMainDBMgr::CreateTemporaryTable(name, *conn)) << name << ": " << conn->GetLastError();
    // The object is called "__temp__" plus the name that was passed in.
    Rows(*conn, std::string("SELECT * FROM __temp__") + name);
  }
  for (const char* name : {"groups", "install_cache"})
    EXPECT_TRUE(TMainDBMgr::CreateTemporaryView(name, *conn)) << name << ": " << conn->GetLastError();
  Exec(*conn, "UPDATE fonts SET installed='Y'");
  Exec(*conn, "INSERT INTO active_unknown (fullfontname, signature, family_id, family, style, italic, symbol, "
              "monospaced, weight, fonttype, wintype) VALUES ('Odd Sans', 1, 0, 'Odd', 'Regular', 'N', 'N', 'N', 400, 7, 4)");
  // A font that is active but not in the catalogue appears with font_id -1, as loaded but not
  // installed, and with its name in upper case.
  EXPECT_EQ(Rows(*conn, "SELECT font_id, installed, loaded, upname, version FROM __temp__install_cache"),
            "-1|N|Y|ODD SANS|7\n");
  // The root group is listed even though the test created no group.
  EXPECT_EQ(Rows(*conn, "SELECT id, name, rcount FROM __temp__groups"), "0|%root%|0\n");
  // Another connection does not see them.
  auto other = TMainDBMgr::NewConnection("other");
  // SQLite keeps temporary objects per connection, so two workers can create the same names
  // without a clash.
  EXPECT_EQ(Rows(*other, "SELECT COUNT(*) FROM sqlite_temp_master"), "0\n");
  other->Disconnect();
  conn->Disconnect();
}

// The 1.08 script is followed by the nested-set numbering of the folder
// tree, the 1.19 script by the signature recomputation.
TEST_F(DBMgr, CodeStepsBetweenCatalogueScripts) {
  {
    auto conn = Raw(TMainDBMgr::Path());
    // The rows go in before any script has run. Their numeric signatures are 0, so other values
    // found afterwards were computed by the upgrade.
    for (const char* sql : {
             // 1 (2 (4), 3), 5
             "INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname) VALUES (1, NULL, 'a', 'A', '/a/', '/A/')",
             "INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname) VALUES (2, 1, 'b', 'B', '/a/b/', '/A/B/')",
             "INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname) VALUES (3, 1, 'c', 'C', '/a/c/', '/A/C/')",
             "INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname) VALUES (4, 2, 'd', 'D', '/a/b/d/', '/A/B/D/')",
             "INSERT INTO resource_paths (id, parent_id, folder, folder_upname, path, path_upname) VALUES (5, NULL, 'e', 'E', '/e/', '/E/')",
             "INSERT INTO settings (sectionsig, section, namesig, name, value) VALUES (0, 'Général', 0, 'Path', 'x')",
             "INSERT INTO families (name, upname, signature) VALUES ('Aachen', 'AACHEN', 0)",
             "INSERT INTO fonts (id, collection_id) VALUES (1, 1)",
             "INSERT INTO fonts_data (font_id, fullfontname) VALUES (1, 'Aachen Bold')",
             "INSERT INTO resources (collection_id, file_name, file_extension, file_full_name, file_path_id) VALUES (1, 'aachen', '.ttf', 'Aachen-é.ttf', 2)",
             "INSERT INTO resources_error (file_name, file_extension, file_full_name, file_path_id, file_size, file_created, file_modified, available, error_reason, error_count, signature1, signature2, signature3) VALUES ('a', '.ttf', 'a.ttf', 2, 0, 0, 0, 'Y', '[E] File does not exist!', 1, '', 0, 0)",
         })
      Exec(*conn, sql);
    conn->Disconnect();
  }
  std::string message;
  ASSERT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrOk) << message;

  auto conn = Raw(TMainDBMgr::Path());
  // One counter numbers each folder on the way in and again on the way out: the root enters at 0,
  // folder 1 at 1, folder 2 at 2, and folder 4 takes 3 and 4. Folder 2 leaves at 5, folder 3 takes
  // 6 and 7, folder 1 leaves at 8, folder 5 takes 9 and 10, and the root closes at 11. A folder's
  // descendants are those whose numbers lie between its own two.
  EXPECT_EQ(Rows(*conn, "SELECT id, tree_l, tree_r FROM resource_paths ORDER BY id"),
            "0|0|11\n1|1|8\n2|2|5\n3|6|7\n4|3|4\n5|9|10\n");
  // The expected values come from the same hash class, so these lines check which text is hashed,
  // not the hash itself.
  const auto sig = [](std::string_view s) { return std::to_string(TCRC32Hash::Signature(s)); };
  EXPECT_EQ(Rows(*conn, "SELECT sectionsig, namesig FROM settings"), sig("Général") + "|" + sig("Path") + "\n");
  // Families are hashed by their upper-cased name, while a font's full name in the next line is
  // hashed as written.
  EXPECT_EQ(Rows(*conn, "SELECT signature FROM families"), sig("AACHEN") + "\n");
  EXPECT_EQ(Rows(*conn, "SELECT signature3 FROM fonts_data"), sig("Aachen Bold") + "\n");
  // File names are upper-cased in the ASCII range only.
  EXPECT_EQ(Rows(*conn, "SELECT signature3 FROM resources"), sig("AACHEN-é.TTF") + "\n");
  EXPECT_EQ(Rows(*conn, "SELECT signature3 FROM resources_error"), sig("A.TTF") + "\n");
  conn->Disconnect();
}

TEST_F(DBMgr, VacuumCompactsTheFile) {
  {
    auto conn = Raw(TViewDBMgr::Path());
    // Dropping the table frees its pages inside the file without shrinking it, so the million
    // bytes stay for Vacuum to give back.
    Exec(*conn, "CREATE TABLE filler (b BLOB)");
    Exec(*conn, "INSERT INTO filler SELECT zeroblob(1000000)");
    Exec(*conn, "DROP TABLE filler");
    conn->Disconnect();
  }
  const auto before = fs::file_size(TViewDBMgr::Path());
  TViewDBMgr::Vacuum();
  // Half the blob's size is margin enough for page overhead. The unsigned subtraction cannot wrap,
  // because the file still holds the freed pages.
  EXPECT_LT(fs::file_size(TViewDBMgr::Path()), before - 500000);
}

TEST_F(DBMgr, BaseDatabasesAreInstalledOnlyWhereMissing) {
  const fs::path source = DefaultBaseDatabaseDir();
  ASSERT_FALSE(source.empty());
  // Compared before a manager has opened the catalogue, so the installed file must equal its
  // source byte for byte.
  EXPECT_EQ(ReadFile(source / "fonts.db3"), ReadFile(TMainDBMgr::Path()));
  {
    auto conn = Raw(TMainDBMgr::Path());
    // This row exists only in the installed catalogue and would vanish if the file were installed
    // over again.
    Exec(*conn, "INSERT INTO settings (sectionsig, section, namesig, name, value) VALUES (1, 's', 2, 'n', 'kept')");
    conn->Disconnect();
  }
  fs::remove(TViewDBMgr::Path());
  // Only the removed views file counts as installed; the two others are there and left alone.
  EXPECT_EQ(EnsureBaseDatabases(), 1);
  EXPECT_TRUE(fs::exists(TViewDBMgr::Path()));
  auto conn = Raw(TMainDBMgr::Path());
  EXPECT_EQ(Rows(*conn, "SELECT value FROM settings"), "kept\n");
  conn->Disconnect();

  // A source without the files installs nothing and leaves nothing behind.
  const fs::path data = testing::ScratchDir("other") / "data";
  const fs::path empty = testing::ScratchDir("empty");
  EXPECT_THROW(EnsureBaseDatabases(data, data, empty), EDBMgrException);
  // is_empty throws for a path that does not exist, so the target folder must have been created
  // even though no file ended up in it.
  EXPECT_TRUE(fs::is_empty(data));
}

} // namespace dbmgr_test
} // namespace
} // namespace qv
