// The settings store in the catalogue's settings table, alone and as the
// service's settings module.
#include "foundation/hashing/crc32.h"
#include "foundation/utils/serialization.h"
#include "foundation/utils/watchdog.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/main.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/tests/crc_twin.h"
#include "service/tests/db_fixture.h"
#include "service/threading/mrewsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace dbsettings_test {

using namespace std::chrono_literals;

class DBSettings : public ::testing::Test {
protected:
  void SetUp() override {
    testing::EnsureSQLite();
    TMainDBMgr::SetPath(TMainDBMgr::FilePath());
    fs::remove_all(fs::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());
    EnsureBaseDatabases();
    ASSERT_TRUE(TMainDBMgr::CanUseDatabase()) << TMainDBMgr::CheckMessage();
    fSync.Start();
  }

  std::unique_ptr<TLettermillDBSettings> Open() { return std::make_unique<TLettermillDBSettings>(fSync); }

  static void Exec(const std::string& aSQL) {
    auto conn = TMainDBMgr::NewConnection("test");
    EXPECT_TRUE(conn->Query(std::string_view(aSQL))) << aSQL << ": " << conn->GetLastError();
    conn->Disconnect();
  }
  // Rows as "section.name=value" lines, by section and name.
  static std::string Table(const char* aColumns = "section || '.' || name || '=' || value") {
    auto conn = TMainDBMgr::NewConnection("test");
    auto rs = conn->NewResultSet();
    EXPECT_TRUE(conn->Query(std::string_view(std::string("SELECT ") + aColumns + " FROM settings ORDER BY section, name"), rs.get()));
    std::string out;
    TDBRow* row = nullptr;
    while (rs->FetchRow(row))
      out += row->FieldByIndex(0)->AsWideString() + "\n";
    rs.reset();
    conn->Disconnect();
    return out;
  }

  TMREWSynchronizer fSync{"DBMain"};
};

TEST_F(DBSettings, ValuesSurviveReopeningAndUpdateTheirRows) {
  {
    auto store = Open();
    std::string data;
    store->GetSettingsData(data);
    TBinarySerializer empty;
    empty.WriteBoolean(false);
    EXPECT_EQ(data, empty.AsRawByteString());

    store->BeginUpdate();
    store->WriteString("Général", "Path", "/usr/share/fonts");
    store->WriteInteger("Général", "Interval", 10);
    store->WriteBool("Indexer", "Enabled", true);
    store->WriteFloat("Indexer", "Ratio", 0.25);
    store->EndUpdate();
  }
  EXPECT_EQ(Table(), "Général.Interval=10\nGénéral.Path=/usr/share/fonts\nIndexer.Enabled=-1\nIndexer.Ratio=0.25\n");
  const auto sig = [](std::string_view s) { return std::to_string(TCRC32Hash::Signature(s)); };
  EXPECT_EQ(Table("sectionsig || '|' || namesig"), sig("Général") + "|" + sig("Interval") + "\n" + sig("Général") +
                                                       "|" + sig("Path") + "\n" + sig("Indexer") + "|" +
                                                       sig("Enabled") + "\n" + sig("Indexer") + "|" + sig("Ratio") + "\n");
  const std::string ids = Table("id");

  auto store = Open();
  EXPECT_EQ(store->ReadString("Général", "Path", ""), "/usr/share/fonts");
  EXPECT_EQ(store->ReadInteger("Général", "Interval", 0), 10);
  EXPECT_TRUE(store->ReadBool("Indexer", "Enabled", false));
  EXPECT_DOUBLE_EQ(store->ReadFloat("Indexer", "Ratio", 0), 0.25);

  // A stored value is updated in place; a new one gets a row of its own.
  store->BeginUpdate();
  store->WriteInteger("Général", "Interval", 20);
  store->WriteString("Général", "New", "n");
  store->EndUpdate();
  EXPECT_EQ(Table("id"), ids.substr(0, ids.find('\n') + 1) + "5\n" + ids.substr(ids.find('\n') + 1));
  EXPECT_EQ(Table(), "Général.Interval=20\nGénéral.New=n\nGénéral.Path=/usr/share/fonts\nIndexer.Enabled=-1\n"
                     "Indexer.Ratio=0.25\n");
}

// A section deleted and written again before one save keeps its new values,
// whether a client sends both in one blob or the program does it in one update.
TEST_F(DBSettings, SectionDeletedAndRewrittenKeepsItsNewValues) {
  {
    auto store = Open();
    store->BeginUpdate();
    store->WriteString("Views", "old", "1");
    store->WriteString("Other", "kept", "2");
    store->WriteString("Blob", "old", "3");
    store->EndUpdate();

    store->BeginUpdate();
    store->DeleteSection("Views");
    store->WriteString("Views", "new", "4");
    store->EndUpdate();

    TBinarySerializer blob;
    blob.WriteBoolean(true);
    blob.WriteString(std::string_view("Blob"));
    blob.WriteInteger(-1);
    blob.WriteBoolean(true);
    blob.WriteString(std::string_view("Blob"));
    blob.WriteInteger(1);
    blob.WriteString(std::string_view("fresh"));
    blob.WriteString(std::string_view("5"));
    blob.WriteBoolean(false);
    store->DeserializeDirty(blob.AsRawByteString());
  }
  EXPECT_EQ(Table(), "Blob.fresh=5\nOther.kept=2\nViews.new=4\n");
  auto store = Open();
  EXPECT_EQ(store->ReadString("Views", "old", "gone"), "gone");
  EXPECT_EQ(store->ReadString("Views", "new", ""), "4");
  EXPECT_EQ(store->ReadString("Blob", "fresh", ""), "5");

  // A plain deletion removes the rows and the section.
  store->BeginUpdate();
  store->DeleteSection("Other");
  store->EndUpdate();
  EXPECT_FALSE(store->SectionExists("Other"));
  EXPECT_EQ(Table(), "Blob.fresh=5\nViews.new=4\n");
}

// A statement that fails during a save rolls the save back and raises;
// everything stays dirty, so the next save writes it all.
TEST_F(DBSettings, FailingSaveLosesNothing) {
  auto store = Open();
  store->BeginUpdate();
  store->WriteString("Old", "x", "1");
  store->WriteString("Keep", "y", "2");
  store->EndUpdate();

  Exec("CREATE TRIGGER refuse BEFORE INSERT ON settings WHEN NEW.value = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  store->BeginUpdate();
  store->DeleteSection("Old");
  store->WriteString("Keep", "y", "3");
  store->WriteString("New", "a", "boom");
  store->WriteString("New", "b", "fine");
  try {
    store->EndUpdate();
    ADD_FAILURE() << "the save did not fail";
  } catch (const ELettermillDBSettingsException& e) {
    EXPECT_EQ(e.Message().rfind("Failed to execute query: ", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("refused"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(Table(), "Keep.y=2\nOld.x=1\n");

  Exec("DROP TRIGGER refuse");
  store->BeginUpdate();
  store->EndUpdate();
  EXPECT_EQ(Table(), "Keep.y=3\nNew.a=boom\nNew.b=fine\n");

  // The save of a blob fails the same way and is retried by the next save.
  Exec("CREATE TRIGGER refuse BEFORE UPDATE ON settings WHEN NEW.value = 'boom' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  TBinarySerializer blob;
  blob.WriteBoolean(true);
  blob.WriteString(std::string_view("Keep"));
  blob.WriteInteger(1);
  blob.WriteString(std::string_view("y"));
  blob.WriteString(std::string_view("boom"));
  blob.WriteBoolean(false);
  EXPECT_THROW(store->DeserializeDirty(blob.AsRawByteString()), ELettermillDBSettingsException);
  EXPECT_EQ(Table(), "Keep.y=3\nNew.a=boom\nNew.b=fine\n");
  Exec("DROP TRIGGER refuse");
  store->BeginUpdate();
  store->EndUpdate();
  EXPECT_EQ(Table(), "Keep.y=boom\nNew.a=boom\nNew.b=fine\n");
  EXPECT_EQ(Open()->ReadString("Keep", "y", ""), "boom");
}

// Names that share a signature are different settings: in memory, in the
// table and when the table is loaded again; deleting one section leaves its
// twin's rows alone.
TEST_F(DBSettings, NamesWithOneSignatureStayApart) {
  const std::string section = testing::CrcTwin("security");
  const std::string name = testing::CrcTwin("administrators");
  ASSERT_FALSE(section.empty());
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(TCRC32Hash::Signature(section), TCRC32Hash::Signature("security"));
  ASSERT_EQ(TCRC32Hash::Signature(name), TCRC32Hash::Signature("administrators"));
  {
    auto store = Open();
    store->BeginUpdate();
    store->WriteString("security", "administrators", "sudo");
    store->WriteString(section, "administrators", "nogroup");
    store->WriteString("security", name, "twin");
    store->EndUpdate();
    // A value written again updates its own row, not its twin's.
    store->BeginUpdate();
    store->WriteString(section, "administrators", "staff");
    store->EndUpdate();
  }
  EXPECT_EQ(Table(), "security.administrators=sudo\nsecurity." + name + "=twin\n" + section +
                         ".administrators=staff\n");
  {
    auto store = Open();
    EXPECT_EQ(store->ReadString("security", "administrators", ""), "sudo");
    EXPECT_EQ(store->ReadString("security", name, ""), "twin");
    EXPECT_EQ(store->ReadString(section, "administrators", ""), "staff");
    store->BeginUpdate();
    store->DeleteSection(section);
    store->EndUpdate();
  }
  EXPECT_EQ(Table(), "security.administrators=sudo\nsecurity." + name + "=twin\n");
  // Rows stored under one signature with other section texts load apart too.
  const std::string sig = std::to_string(TCRC32Hash::Signature("A"));
  Exec("INSERT INTO settings (sectionsig, section, namesig, name, value) VALUES (" + sig + ", 'A', 1, 'x', '1')");
  Exec("INSERT INTO settings (sectionsig, section, namesig, name, value) VALUES (" + sig + ", 'B', 2, 'y', '2')");
  auto store = Open();
  EXPECT_EQ(store->ReadString("A", "x", ""), "1");
  EXPECT_EQ(store->ReadString("A", "y", ""), "");
  EXPECT_EQ(store->ReadString("B", "y", ""), "2");
}

// No reader of the catalogue sees a save half done: the save waits for the
// catalogue's write section.
TEST_F(DBSettings, SaveTakesTheCatalogueWriteSection) {
  auto store = Open();
  auto reader = fSync.NewClient("reader");
  reader->BeginRead();
  std::atomic<bool> saved{false};
  std::thread saver([&] {
    store->BeginUpdate();
    store->WriteString("S", "n", "v");
    store->EndUpdate();
    saved = true;
  });
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(saved.load());
  EXPECT_EQ(Table(), "");
  reader->EndRead();
  saver.join();
  EXPECT_TRUE(saved.load());
  EXPECT_EQ(Table(), "S.n=v\n");
}

// The settings module in a running service: what one run writes, the next
// run reads.
class SettingsModule : public ::testing::Test {
protected:
  void SetUp() override {
    fs::remove_all(fs::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());
    LettermillMainUnit(ieInitialize);
    LettermillSettingsUnit(ieInitialize);
    SetDatabaseCheckProc(nullptr);  // the service's own database check
  }
  void TearDown() override {
    TWatchDog::Disarm();  // stopping arms a self-destructing watchdog
    LettermillMainUnit(ieFinalize);
  }

  // Starts a service, runs aBody with its settings module, stops it.
  template <class F>
  void Run(F aBody) {
    TLettermillInstance instance;
    std::atomic<int> status{-1};
    instance.SetStatusObserver([&](TLettermillInstance&, TLettermillStatus aStatus) {
      if (aStatus == lmsStarted || aStatus == lmsFatalError)
        status = aStatus;
    });
    instance.StartService();
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (status.load() < 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    ASSERT_EQ(status.load(), lmsStarted) << instance.LastError();
    aBody(instance.GetModule<TServiceSettings>().Settings());
    instance.StopService();
    TWatchDog::Disarm();
  }
};

// A client's changes whose save failed are written when the service ends,
// when no later save came to retry them.
TEST_F(SettingsModule, ChangesWhoseSaveFailedAreWrittenWhenTheServiceEnds) {
  const auto exec = [](const char* aSQL) {
    auto conn = TMainDBMgr::NewConnection("test");
    EXPECT_TRUE(conn->Query(std::string_view(aSQL))) << aSQL << ": " << conn->GetLastError();
    conn->Disconnect();
  };
  Run([&](TLettermillDBSettings& aSettings) {
    exec("CREATE TRIGGER refuse BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'refused'); END");
    TBinarySerializer blob;
    blob.WriteBoolean(true);
    blob.WriteString(std::string_view("registryfixer"));
    blob.WriteInteger(1);
    blob.WriteString(std::string_view("lastissueid"));
    blob.WriteString(std::string_view("43"));
    blob.WriteBoolean(false);
    EXPECT_THROW(aSettings.ApplyChanges(blob.AsRawByteString()), ELettermillDBSettingsException);
    exec("DROP TRIGGER refuse");
  });
  Run([](TLettermillDBSettings& aSettings) {
    EXPECT_EQ(aSettings.ReadString("registryfixer", "lastissueid", ""), "43");
  });
}

TEST_F(SettingsModule, SettingsSurviveARestart) {
  Run([](TLettermillDBSettings& aSettings) {
    aSettings.BeginUpdate();
    aSettings.WriteString("Service", "Greeting", "hello");
    aSettings.WriteInteger("Service", "Workers", 4);
    aSettings.EndUpdate();
  });
  Run([](TLettermillDBSettings& aSettings) {
    EXPECT_EQ(aSettings.ReadString("Service", "Greeting", ""), "hello");
    EXPECT_EQ(aSettings.ReadInteger("Service", "Workers", 0), 4);
  });
}

} // namespace dbsettings_test
} // namespace
} // namespace qv
