// The upgrader on real SQLite with scripts registered as program resources:
// the script format, the version loop, failing scripts, and the shipped
// catalogue scripts.
#include "foundation/rtl/unicode.h"
#include "platform/resources.h"
#include "service/lettermill/dbmgr/upgrade.h"
#include "service/module/resources.h"
#include "service/tests/db_fixture.h"

#include <gtest/gtest.h>

#include <deque>
#include <utility>
#include <vector>

namespace qv {
namespace {
namespace dbupgrade_test {

// Scripts of one resource type, stored as the build stores them: UTF-16LE
// with a byte-order mark, unless told otherwise.
class TestScripts {
public:
  TestScripts(const char* aType, std::vector<std::pair<const char*, std::string>> aScripts, bool aMark = true) {
    for (auto& [name, text] : aScripts) {
      fBytes.push_back((aMark ? std::string("\xFF\xFE", 2) : std::string()) +
                       (aMark ? Utf8ToUtf16LE(text) : text));
      fRecords.push_back({aType, name, fBytes.back().data(), fBytes.back().size()});
    }
    fRegistration = std::make_unique<platform::ResourceRegistration>(fRecords);
  }

private:
  std::deque<std::string> fBytes;
  std::vector<platform::ResourceRecord> fRecords;
  std::unique_ptr<platform::ResourceRegistration> fRegistration;
};

class Upgrader : public testing::DBTest {
protected:
  void SetUp() override {
    DBTest::SetUp();
    Exec("CREATE TABLE __dbinfo (name TEXT PRIMARY KEY, value TEXT NOT NULL)");
    Exec("CREATE TABLE t (v TEXT NOT NULL UNIQUE)");
  }
  void SetVersion(const char* aVersion) {
    Exec(std::string("INSERT OR REPLACE INTO __dbinfo VALUES ('version', '") + aVersion + "')");
  }
  std::string Values() {
    auto rs = Select("SELECT v FROM t ORDER BY rowid");
    std::string out;
    TDBRow* row = nullptr;
    while (rs->FetchRow(row))
      out += row->FieldByIndex(0)->AsWideString() + "|";
    return out;
  }
  // Runs the upgrader of aType from the stored version; the version reached.
  double Run(const char* aType, std::vector<std::pair<double, double>>* aSteps = nullptr) {
    double version = GetDatabaseVersion(*fDB);
    TDBUpgrader upgrader(*fDB, aType);
    upgrader.AfterUpgrade = [&](TDBConnection& aConn, double aBefore, double aAfter) {
      EXPECT_EQ(&aConn, fDB.get());
      EXPECT_TRUE(fDB->Transacting());  // code steps run inside the script's transaction
      if (aSteps)
        aSteps->emplace_back(aBefore, aAfter);
    };
    upgrader.Execute(version);
    return version;
  }
};

// Every line ending, skipped lines, and "#13#10" inside a quoted value; the
// loop goes on while scripts exist and each script reports its step.
TEST_F(Upgrader, ScriptFormatAndVersionLoop) {
  TestScripts scripts("RCDBFMT",
                      {{"UPG_0100", "// comment\r\n   \r\n  // indented comment\rINSERT INTO t VALUES ('a#13#10b')\n"
                                    "\t\n  INSERT INTO t VALUES ('c')  \r\nUPDATE __dbinfo SET value='1.01' WHERE name='version'"},
                       {"UPG_0101", "INSERT INTO t VALUES ('d')\nUPDATE __dbinfo SET value='1.02' WHERE name='version'\n"}});
  SetVersion("1.00");
  std::vector<std::pair<double, double>> steps;
  EXPECT_DOUBLE_EQ(Run("RCDBFMT", &steps), 1.02);
  EXPECT_EQ(Values(), "a\r\nb|c|d|");
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(VersionHundredths(steps[0].first), 100);
  EXPECT_EQ(VersionHundredths(steps[0].second), 101);
  EXPECT_EQ(VersionHundredths(steps[1].second), 102);
  EXPECT_FALSE(fDB->Transacting());
}

// A stored 1.15 is 1.1499... as a double; the script name comes from rounding.
TEST_F(Upgrader, VersionNamesTheScriptByRounding) {
  TestScripts scripts("RCDBRND", {{"UPG_0114", "INSERT INTO t VALUES ('wrong')\n"},
                                  {"UPG_0115", "UPDATE __dbinfo SET value='1.16' WHERE name='version'\n"}});
  SetVersion("1.15");
  EXPECT_EQ(TDBUpgrader::ScriptName(GetDatabaseVersion(*fDB)), "UPG_0115");
  EXPECT_DOUBLE_EQ(Run("RCDBRND"), 1.16);
  EXPECT_EQ(Values(), "");
}

// A script that leaves the version as it was runs once and ends the loop.
TEST_F(Upgrader, ScriptThatKeepsTheVersionRunsOnce) {
  TestScripts scripts("RCDBSAME", {{"UPG_0100", "INSERT INTO t VALUES ('once')\n"}});
  SetVersion("1.00");
  EXPECT_DOUBLE_EQ(Run("RCDBSAME"), 1.00);
  EXPECT_EQ(Values(), "once|");
}

// A failing statement in the middle of a script rolls the whole script back;
// the scripts before it stay committed.
TEST_F(Upgrader, FailingStatementLeavesNoChangeOfItsScript) {
  struct Case {
    const char* bad;
    const char* prefix;
  } cases[] = {
      {"INSERT INTO missing VALUES (1)", "Failed to prepare query: "},
      {"INSERT INTO t VALUES ('kept')", "Failed to execute query: "},  // violates UNIQUE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bad);
    Exec("DELETE FROM t");
    SetVersion("1.00");
    const std::string type = std::string("RCDBFAIL") + c.prefix[10];
    TestScripts scripts(type.c_str(),
                        {{"UPG_0100", "INSERT INTO t VALUES ('kept')\nUPDATE __dbinfo SET value='1.01' WHERE name='version'\n"},
                         {"UPG_0101", std::string("INSERT INTO t VALUES ('lost')\n") + c.bad +
                                          "\nUPDATE __dbinfo SET value='1.02' WHERE name='version'\n"}});
    double version = GetDatabaseVersion(*fDB);
    TDBUpgrader upgrader(*fDB, type);
    try {
      upgrader.Execute(version);
      ADD_FAILURE() << "no exception";
    } catch (const EDBUpgraderException& e) {
      EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << e.Message();
    }
    EXPECT_FALSE(fDB->Transacting());
    EXPECT_EQ(Values(), "kept|");
    EXPECT_DOUBLE_EQ(GetDatabaseVersion(*fDB), 1.01);
  }
}

TEST_F(Upgrader, ScriptWithoutByteOrderMarkIsNotRun) {
  TestScripts scripts("RCDBNOBOM", {{"UPG_0100", "INSERT INTO t VALUES ('x')\n"}}, /*aMark=*/false);
  TModuleResources resources;
  std::string content;
  EXPECT_FALSE(resources.GetResouceContent("RCDBNOBOM", "UPG_0100", content));
  std::vector<std::string> names;
  EXPECT_EQ(resources.GetResourceNames("RCDBNOBOM", names), 1);
  SetVersion("1.00");
  EXPECT_RAISES(Run("RCDBNOBOM"), EDBUpgraderException, "Failed to read upgrade query from resource (does not exist?)");
  EXPECT_EQ(Values(), "");
}

TEST_F(Upgrader, VersionReadBackIsLocaleFreeAndMinusOneWhenMissing) {
  EXPECT_EQ(GetDatabaseVersion(*fDB), -1);
  for (const auto& [text, expected] : std::vector<std::pair<const char*, double>>{
           {"1.23", 1.23}, {" 1.5 ", 1.5}, {"2", 2.0}, {"1,23", -1}, {"", -1}, {"v1", -1}}) {
    SetVersion(text);
    EXPECT_DOUBLE_EQ(GetDatabaseVersion(*fDB), expected) << text;
  }
}

// The shipped catalogue scripts: one at 1.23 finds nothing to run.
TEST_F(Upgrader, CatalogueAtFinalVersionRunsNothing) {
  SetVersion("1.23");
  std::vector<std::pair<double, double>> steps;
  EXPECT_DOUBLE_EQ(Run("RCDBMAIN", &steps), 1.23);
  EXPECT_TRUE(steps.empty());
  std::vector<std::string> names;
  EXPECT_EQ(TModuleResources().GetResourceNames("RCDBMAIN", names), 21);
}

} // namespace dbupgrade_test
} // namespace
} // namespace qv
