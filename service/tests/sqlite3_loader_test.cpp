/*
 * Exercises loading the SQLite library at run time and the table of entry points that a load fills
 * in. The loaded state belongs to the loader class, not to an object, so tests share it and the
 * fixture clears it around each one. A load is tried, the table is called through, and the library
 * is unloaded before the next load, because a second load raises. A failed load returns false and
 * leaves its reason in LastError().
 */
#include "service/db/sqlite3/api/loader.h"
#include "service/db/sqlite3.h"
#include "service/tests/db_fixture.h"

#include <gtest/gtest.h>

namespace qv {
namespace {
namespace sqlite3_loader_test {

using Loader = TSQLite3ModuleLoader;

// Each test starts with the library not loaded, as a process does; other
// tests load it again when they need it.
class SQLite3Loader : public ::testing::Test {
protected:
  void SetUp() override {
    if (Loader::Loaded())
      Loader::UnLoadLibrary();
  }
  void TearDown() override { SetUp(); }
};

TEST_F(SQLite3Loader, EveryEntryPointFailsBeforeLoading) {
  ASSERT_FALSE(Loader::Loaded());
  EXPECT_RAISES(sqlite3api().libversion(), EModuleLoaderException, ": Module not loaded, call .LoadModule first");
  EXPECT_RAISES(sqlite3api().step(nullptr), EModuleLoaderException, ": Module not loaded, call .LoadModule first");
  // The layer above reaches the library only through the table.
  TSQLite3Connection conn("early");
  EXPECT_RAISES(conn.Connect(testing::FreshDBPath()), EModuleLoaderException,
                ": Module not loaded, call .LoadModule first");
}

TEST_F(SQLite3Loader, WrongPathReturnsFalseWithTheSystemReason) {
  const std::string path = "/nonexistent/dir/libsqlite3.so.0";
  EXPECT_FALSE(Loader::LoadLibrary(path));
  EXPECT_FALSE(Loader::Loaded());
  // The text between the brackets comes from the system, so it is searched for a phrase instead of
  // being compared whole.
  const std::string prefix = "LoadLibrary " + path + " failed: [";
  EXPECT_EQ(Loader::LastError().substr(0, prefix.size()), prefix);
  EXPECT_NE(Loader::LastError().find("No such file"), std::string::npos) << Loader::LastError();
  EXPECT_EQ(Loader::LastError().back(), ']');
}

TEST_F(SQLite3Loader, LibraryWithoutTheEntryPointsIsRefusedAndLeavesStubs) {
  // A real shared library that exports none of SQLite's names.
  EXPECT_FALSE(Loader::LoadLibrary("libz.so.1"));
  EXPECT_EQ(Loader::LastError(), "LoadMethod: Failed to find entrypoint for \"sqlite3_bind_blob\"");
  EXPECT_TRUE(Loader::Loaded());  // stays loaded until unloaded
  // Loaded() being true does not mean that the table can be used: after a refused library its
  // entries still raise.
  EXPECT_RAISES(sqlite3api().libversion(), EModuleLoaderException, ": Module not loaded, call .LoadModule first");
  EXPECT_RAISES(Loader::LoadLibrary("libz.so.1"), EModuleLoaderException, "Library has already been loaded!");
  Loader::UnLoadLibrary();
  EXPECT_FALSE(Loader::Loaded());
  // A refused library does no lasting harm: once it is unloaded, the right one loads and binds.
  ASSERT_TRUE(Loader::LoadLibrary(cSQLite3DefaultLibrary)) << Loader::LastError();
  EXPECT_EQ(std::string(sqlite3api().libversion()).substr(0, 2), "3.");
}

TEST_F(SQLite3Loader, LoadUnloadCycleRebindsTheTable) {
  ASSERT_TRUE(Loader::LoadLibrary(cSQLite3DefaultLibrary)) << Loader::LastError();
  EXPECT_EQ(Loader::LibraryPath(), cSQLite3DefaultLibrary);
  EXPECT_NE(sqlite3api().threadsafe(), 0);  // several connections on several threads
  EXPECT_FALSE(std::string(sqlite3api().sourceid()).empty());
  EXPECT_RAISES(Loader::LoadLibrary(cSQLite3DefaultLibrary), EModuleLoaderException,
                "Library has already been loaded!");
  Loader::UnLoadLibrary();
  // Unloading puts the raising stubs back, so no entry keeps pointing into an unloaded library.
  EXPECT_RAISES(sqlite3api().libversion(), EModuleLoaderException, ": Module not loaded, call .LoadModule first");
  ASSERT_TRUE(Loader::LoadLibrary(cSQLite3DefaultLibrary));
  // Opening a file and running a query takes the rebound table through more than one entry.
  auto conn = testing::OpenDB(testing::FreshDBPath());
  EXPECT_TRUE(conn->Query("SELECT 1"));
  conn->Disconnect();
}

} // namespace sqlite3_loader_test
} // namespace
} // namespace qv
