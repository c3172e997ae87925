/*
 * Gives each database test an open connection to a file of its own. DBTest loads the library,
 * picks an unused path and connects before the test body, then disconnects afterwards; the free
 * functions do the same steps for tests that need further connections. Failures are reported with
 * the connection's last error.
 */
#pragma once
// Shared helpers of the database tests: the run-time loaded library and
// connections to fresh database files below the test's machine root.
#include "service/db/sqlite3.h"
#include "service/db/sqlite3/api/loader.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

namespace qv::testing {

inline void EnsureSQLite() {
  // Loads the library once per process, as later calls find it loaded. ASSERT_TRUE requires a
  // function returning void.
  if (!TSQLite3ModuleLoader::Loaded()) {
    ASSERT_TRUE(TSQLite3ModuleLoader::LoadLibrary(cSQLite3DefaultLibrary)) << TSQLite3ModuleLoader::LastError();
  }
}

inline std::string FreshDBPath(const char* aName = "test") {
  // One counter serves all names, so asking for "a" and then "b" in a fresh process gives a1.db3
  // and b2.db3.
  static std::atomic<int> counter{0};
  return (ScratchDir("db") / (std::string(aName) + std::to_string(++counter) + ".db3")).string();
}

inline std::unique_ptr<TSQLite3Connection> OpenDB(const std::string& aPath, const char* aName = "test") {
  auto conn = std::make_unique<TSQLite3Connection>(aName);
  // A failed connect marks the test as failed but still returns the connection object, so callers
  // never get null.
  EXPECT_TRUE(conn->Connect(aPath)) << conn->GetLastError();
  return conn;
}

// Rows of a query as "a|b|c" lines, NULL shown as "<null>".
inline std::string Rows(TDBConnection& aConn, const std::string& aSQL) {
  // Every row ends with a line break, so 1 and NULL give "1|<null>\n" and no rows give an empty
  // string.
  auto rs = aConn.NewResultSet();
  EXPECT_TRUE(aConn.Query(std::string_view(aSQL), rs.get())) << aSQL << ": " << aConn.GetLastError();
  std::string out;
  TDBRow* row = nullptr;
  while (rs->FetchRow(row)) {
    for (int i = 0; i < row->FieldCount(); ++i)
      out += (row->FieldByIndex(i)->IsNull() ? "<null>" : row->FieldByIndex(i)->AsWideString()) +
             (i + 1 < row->FieldCount() ? "|" : "");
    out += "\n";
  }
  return out;
}

class DBTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureSQLite();
    fPath = FreshDBPath();
    fDB = OpenDB(fPath);
  }
  void TearDown() override {
    // A connection that is already closed or still inside a transaction is skipped here and
    // destroyed with the fixture.
    if (fDB && fDB->Handle() && !fDB->Transacting())
      fDB->Disconnect();
  }
  // Runs one statement that must succeed.
  void Exec(const std::string& aSQL, TDBResultSet* aResultSet = nullptr) {
    // A failure ends only this helper; the calling test continues with its next statement.
    ASSERT_TRUE(fDB->Query(std::string_view(aSQL), aResultSet)) << aSQL << ": " << fDB->GetLastError();
  }
  std::unique_ptr<TDBResultSet> Select(const std::string& aSQL) {
    auto rs = fDB->NewResultSet();
    EXPECT_TRUE(fDB->Query(std::string_view(aSQL), rs.get())) << aSQL << ": " << fDB->GetLastError();
    return rs;
  }

  std::string fPath;
  std::unique_ptr<TSQLite3Connection> fDB;
};

} // namespace qv::testing

// Expects `statement` to raise exception class `cls` with exactly `text`.
#define EXPECT_RAISES(statement, cls, text)                                   \
  do {                                                                        \
    try {                                                                     \
      statement;                                                              \
      ADD_FAILURE() << "no exception from " #statement;                       \
    } catch (const cls& e) {                                                  \
      EXPECT_EQ(std::string(e.Message()), std::string(text)) << #statement;   \
    }                                                                         \
  } while (0)
