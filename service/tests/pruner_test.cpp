// The pruner in a real service instance: the first start after a machine
// start empties the cache folder's temporary files and their unreferenced
// rows (a plain restart keeps them), and the hourly pruning (its interval
// shortened) deletes resources missing for more than seven days that
// nothing refers to, and goes on after a failing statement.
#include "foundation/windows/atom.h"
#include "service/lettermill/pruner.h"
#include "service/lettermill/pruner/worker.h"
#include "service/tests/vault_fixture.h"
#include "service/threading/mrewsync.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <ctime>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace pruner_test {

using testing::Eventually;

class PrunerTest : public testing::VaultServiceTest {
protected:
  bool WithResourceManager() const override { return true; }
  void SetUp() override {
    VaultServiceTest::SetUp();
    LettermillPrunerUnit(ieInitialize);
    TGlobalAtom::SetBootIdSource([this] { return fBootId; });
  }
  void TearDown() override {
    fService.reset();
    TPrunerWorker::SetInterval(0);
    TGlobalAtom::SetBootIdSource({});
    VaultServiceTest::TearDown();
  }
  void Start() {
    fService = std::make_unique<testing::RunningService>();
    ASSERT_TRUE(fService->Started()) << fService->Instance().LastError();
  }
  void Stop() { fService.reset(); }
  TPrunerWorker& Worker() { return fService->Instance().GetModule<TPruner>().Worker(); }

  // Statements of the test's own, together inside one write section when the
  // service runs, so that a pruning sees all of them or none.
  void Exec(std::initializer_list<std::string> aSQL) {
    std::unique_ptr<TMREWSClient> client;
    if (fService)
      client = fService->Instance().MainDBSync()->NewClient("test");
    std::unique_ptr<TMREWSSection> section;
    if (client)
      section = std::make_unique<TMREWSSection>(*client, TMREWSAction::acWrite, 0, 0);
    auto conn = TMainDBMgr::NewConnection("test");
    for (const std::string& sql : aSQL)
      EXPECT_TRUE(conn->Query(std::string_view(sql))) << sql << ": " << conn->GetLastError();
    conn->Disconnect();
  }
  void Exec(const std::string& aSQL) { Exec({aSQL}); }
  std::string Ids() {
    auto conn = TMainDBMgr::NewConnection("test");
    std::string rows = testing::Rows(*conn, "SELECT id FROM resources WHERE id > 1000 ORDER BY id");
    conn->Disconnect();
    return rows;
  }
  static std::string Resource(int aId, char aAvailable, char aCached, int64_t aTouched) {
    return SafeFormat("(%d, 1, 'f%d', '.ttf', 'f%d.ttf', 1, '%s', '%s', %d)",
                      {aId, aId, aId, std::string(1, aAvailable), std::string(1, aCached), aTouched});
  }
  static std::string InsertResources(const std::vector<std::string>& aValues) {
    std::string sql = "INSERT INTO resources (id, collection_id, file_name, file_extension, file_full_name, "
                      "file_path_id, available, cached, touched) VALUES ";
    for (size_t i = 0; i < aValues.size(); ++i)
      sql += (i ? ", " : "") + aValues[i];
    return sql;
  }
  bool WaitForPrunings(uint64_t aMore) {
    const uint64_t target = Worker().PruneCount() + aMore;
    return Eventually([&] { return Worker().PruneCount() >= target; }, std::chrono::seconds(30));
  }

  std::string fBootId = "boot-1";
  std::unique_ptr<testing::RunningService> fService;
};

TEST_F(PrunerTest, OnlyTheFirstStartAfterAMachineStartEmptiesTheCache) {
  Start();  // makes the databases; the first start of this boot
  Stop();
  const fs::path cache = ServiceFolder(TServiceFolder::sfCache);
  for (const char* name : {"a.dat", "b.dat", "keep.txt"})
    testing::WriteAll(cache / name, "x");
  fs::create_directories(cache / "sub.dat");
  Exec(InsertResources({Resource(1001, 'Y', 'Y', 0), Resource(1002, 'Y', 'Y', 0), Resource(1003, 'Y', 'N', 0),
                        Resource(1004, 'Y', 'Y', 0), Resource(1005, 'Y', 'Y', 0)}));
  Exec("INSERT INTO fonts (collection_id, resource_id) VALUES (1, 1002)");
  // Font ids of their own: these tables' triggers write the font's resource id.
  Exec("INSERT INTO active_installed (font_id, resource_id) VALUES (901, 1004)");
  Exec("INSERT INTO active_loaded (font_id, resource_id) VALUES (902, 1005)");

  Start();  // a restart in the same boot
  Stop();
  EXPECT_TRUE(fs::exists(cache / "a.dat"));
  EXPECT_EQ(Ids(), "1001\n1002\n1003\n1004\n1005\n");

  fBootId = "boot-2";  // the machine restarted
  Start();
  EXPECT_FALSE(fs::exists(cache / "a.dat"));
  EXPECT_FALSE(fs::exists(cache / "b.dat"));
  EXPECT_TRUE(fs::exists(cache / "keep.txt"));
  EXPECT_TRUE(fs::is_directory(cache / "sub.dat"));
  EXPECT_EQ(Ids(), "1002\n1003\n1004\n1005\n");
}

TEST_F(PrunerTest, HourlyPruningDeletesLongMissingUnreferencedResourcesAndGoesOnAfterAFailure) {
  TPrunerWorker::SetInterval(50);
  Start();
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const int64_t day = 86400;
  // The font that refers to 2003 comes with it: a pruning in between would
  // find 2003 unreferenced.
  Exec({InsertResources({Resource(2001, 'N', 'N', now - 8 * day), Resource(2002, 'N', 'N', now - 6 * day),
                         Resource(2003, 'N', 'N', now - 8 * day), Resource(2004, 'Y', 'N', now - 8 * day)}),
        "INSERT INTO fonts (collection_id, resource_id) VALUES (1, 2003)"});
  ASSERT_TRUE(WaitForPrunings(2));
  EXPECT_EQ(Ids(), "2002\n2003\n2004\n");

  // The statement fails while the table is away; the worker goes on.
  Exec("ALTER TABLE resources RENAME TO resources_away");
  ASSERT_TRUE(WaitForPrunings(2));
  Exec("ALTER TABLE resources_away RENAME TO resources");
  Exec(InsertResources({Resource(2005, 'N', 'N', now - 9 * day)}));
  ASSERT_TRUE(WaitForPrunings(2));
  EXPECT_EQ(Ids(), "2002\n2003\n2004\n");
}

} // namespace pruner_test
} // namespace
} // namespace qv
