// The library manager: who may change the entries, folders checked with the
// requester's own file-system identity, entries changed in place or
// replaced, and entries a stop interrupted requested again.
#include "service/lettermill/librarymanager/worker.h"
#include "service/tests/indexing_fixture.h"
#include "service/lettermill/requester.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <semaphore>
#include <thread>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace librarymanager_test {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

TRequester Nobody() {
  TRequester nobody;
  nobody.Known = true;
  nobody.Uid = kNobody;
  nobody.Gid = kNoGroup;
  nobody.User = "nobody";
  return nobody;
}

class LibraryManager : public testing::IndexingServiceTest {
protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root to act as another user";
    IndexingServiceTest::SetUp();
    // Other users may pass through this test's own folders.
    for (fs::path p = testing::ScratchDir("library"); p.has_relative_path() && p != p.root_path(); p = p.parent_path()) {
      if (p.string().size() <= fs::temp_directory_path().string().size())
        break;
      fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    }
  }

  fs::path Folder(const std::string& aName, fs::perms aPerms) {
    const fs::path folder = testing::ScratchDir("library") / aName;
    fs::create_directories(folder);
    fs::permissions(folder, aPerms);
    return folder;
  }

  TLibraryManager& Manager() { return Module<TLibraryManager>(); }
};

TEST_F(LibraryManager, OnlyAdministratorsChangeEntriesOfFoldersTheyCanList) {
  Start();
  const fs::path open = Folder("open", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
  const fs::path closed = Folder("closed", fs::perms::owner_all);

  // Nobody is no administrator: refused, nothing changes.
  EXPECT_FALSE(Manager().AddEntry(open.string(), 0, 0, Nobody()));
  EXPECT_FALSE(Manager().RefreshFullLibrary(Nobody()));
  TRequester unknown;
  EXPECT_FALSE(Manager().AddEntry(open.string(), 0, 0, unknown));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM library"), 0);

  // Made an administrator through the setting, nobody may add what nobody can list.
  fService->Settings().WriteString(kSecuritySection, kAdministratorsSetting, "nogroup");
  try {
    Manager().AddEntry(closed.string(), 0, 0, Nobody());
    ADD_FAILURE() << "a folder nobody cannot list was added";
  } catch (const TLibraryManagerException& e) {
    EXPECT_EQ(e.Message(), "Could not find a suitable fontlocator for \"" + closed.string() + "\"");
  }
  EXPECT_TRUE(Manager().AddEntry(open.string(), 0, 0, Nobody()));
  ASSERT_TRUE(WaitForLibraryIdle());
  // Root lists every folder; a folder that does not exist has no provider.
  EXPECT_TRUE(Manager().AddEntry(closed.string(), 0, 0, ServiceRequester()));
  EXPECT_THROW(Manager().AddEntry((open / "missing").string(), 0, 0, ServiceRequester()), TLibraryManagerException);
  ASSERT_TRUE(WaitForLibraryIdle());
  EXPECT_EQ(Query("SELECT path, recursive, provider FROM library ORDER BY id"),
            open.string() + "/|-|F\n" + closed.string() + "/|-|F\n");

  // Listing is open to everybody.
  auto list = Manager().ListEntries();
  EXPECT_EQ(list->NumRows(), 2);
}

TEST_F(LibraryManager, AnEntryChangesInPlaceOrIsReplacedUnderItsId) {
  Start();
  const fs::path a = Folder("a", fs::perms::owner_all);
  const fs::path b = Folder("b", fs::perms::owner_all);
  testing::WriteAll(b / "junk.ttf", "not a font");
  ASSERT_TRUE(Manager().AddEntry(a.string(), 0, 10, ServiceRequester()));
  ASSERT_TRUE(WaitForLibraryIdle());
  const std::string refreshed = Query("SELECT refreshed FROM library WHERE id = 1");

  // The interval alone: in place, nothing requested.
  ASSERT_TRUE(Manager().ModEntry(1, a.string(), 60, 0, ServiceRequester()));
  EXPECT_EQ(Query("SELECT path, interval, forcerefresh, refreshed FROM library"),
            a.string() + "/|60|N|" + refreshed);
  // Another folder, or another recursion: the entry is replaced (same id) and refreshed.
  ASSERT_TRUE(Manager().ModEntry(1, b.string(), 60, 2, ServiceRequester()));
  EXPECT_EQ(Query("SELECT id, path, flags & 255, interval FROM library"), "1|" + b.string() + "/|2|60\n");
  ASSERT_TRUE(WaitForLibraryIdle());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources_error WHERE file_full_name = 'JUNK.TTF'"), 1);
  EXPECT_FALSE(Manager().ModEntry(7, b.string(), 60, 2, ServiceRequester()));

  // A removed entry is gone with its queued work, and clients hear of it.
  const uint64_t broadcasts = fWaiter->Count();
  ASSERT_TRUE(Manager().RemoveEntry(1, ServiceRequester()));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM library"), 0);
  EXPECT_TRUE(fWaiter->WaitUntil([&] { return fWaiter->Count() > broadcasts; }, std::chrono::seconds(30)));
}

TEST_F(LibraryManager, EntriesAStopInterruptedAreRequestedAgain) {
  const fs::path a = Folder("a", fs::perms::owner_all);
  testing::WriteAll(a / "junk.otf", "not a font either");
  {
    // The catalogue as a stop left it: a refresh in progress, a conversion
    // pending, and a network entry.
    EnsureBaseDatabases();
    std::string message;
    ASSERT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrOk) << message;
    auto conn = TMainDBMgr::NewConnection("setup");
    auto insert = conn->NewQuery();
    ASSERT_TRUE(insert->Prepare(std::string_view(
        "INSERT INTO library (path, flags, provider, forcerefresh, interval) VALUES (?, ?, ?, ?, 0)")));
    ASSERT_TRUE(insert->Bind("sdss", {a.string() + "/", 512 | 2048, "F", "N"}) && insert->Execute());
    ASSERT_TRUE(insert->Bind("sdss", {"//server/share/fonts/", 0, "N", "N"}) && insert->Execute());
    conn->Disconnect();
  }
  Start();
  ASSERT_TRUE(fWaiter->WaitUntil([this] {
    return Count("SELECT COUNT(*) FROM library WHERE id = 1 AND forcerefresh = 'N' AND flags = 0 AND refreshed > 0") ==
           1;
  }));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources_error WHERE file_full_name = 'JUNK.OTF'"), 1);
  // No session client serves network paths: the entry is marked lost.
  EXPECT_EQ(Count("SELECT flags & 1024 FROM library WHERE id = 2"), 1024);
}

// The worker sleeps while nothing is due, yet wakes by itself when an entry's
// refresh interval ends (nobody asks for that refresh).
TEST_F(LibraryManager, AnEntryIsRefreshedWhenItsIntervalEnds) {
  const fs::path a = Folder("a", fs::perms::owner_all);
  testing::WriteAll(a / "junk.ttf", "not a font");
  const int64_t stamp = static_cast<int64_t>(std::time(nullptr)) - 57;  // due 3-4 s from now
  {
    EnsureBaseDatabases();
    std::string message;
    ASSERT_EQ(TMainDBMgr::CheckDatabaseUpgrade("MAIN", message, 1.23), dcrOk) << message;
    auto conn = TMainDBMgr::NewConnection("setup");
    auto insert = conn->NewQuery();
    ASSERT_TRUE(insert->Prepare(std::string_view("INSERT INTO library (path, flags, provider, forcerefresh, interval, "
                                                 "refreshed) VALUES (?, 1, 'F', 'N', 1, ?)")));
    ASSERT_TRUE(insert->Bind("sd", {a.string() + "/", stamp}) && insert->Execute());
    conn->Disconnect();
  }
  Start();
  ASSERT_TRUE(fWaiter->WaitUntil(
      [&] { return Count("SELECT COUNT(*) FROM library WHERE refreshed > " + std::to_string(stamp)) == 1; },
      std::chrono::seconds(30)));
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources_error WHERE file_full_name = 'JUNK.TTF'"), 1);
}

TEST(RequesterIdentity, AThreadReadsAsTheRequesterAndTheOthersAsTheService) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  const fs::path dir = testing::ScratchDir("identity");
  const fs::path secret = dir / "secret";
  testing::WriteAll(secret, "root only");
  ::chmod(secret.c_str(), 0600);
  EXPECT_TRUE(HasServiceAuthority(ServiceRequester(), "sudo"));
  EXPECT_FALSE(HasServiceAuthority(Nobody(), "sudo"));
  EXPECT_TRUE(HasServiceAuthority(Nobody(), "nogroup"));
  EXPECT_FALSE(HasServiceAuthority(Nobody(), "no-such-group"));
  const fs::path closed = dir / "closed";
  fs::create_directory(closed);
  fs::permissions(closed, fs::perms::owner_all);
  EXPECT_FALSE(RequesterCanListFolder(Nobody(), closed.string()));
  EXPECT_TRUE(RequesterCanListFolder(ServiceRequester(), closed.string()));

  std::binary_semaphore switched{0}, checked{0};
  bool nobodyOpened = true;
  std::thread requester([&] {
    {
      TRequesterScope scope(Nobody());
      const int fd = ::open(secret.c_str(), O_RDONLY);
      nobodyOpened = fd >= 0;
      if (fd >= 0)
        ::close(fd);
      switched.release();
      EXPECT_TRUE(checked.try_acquire_for(std::chrono::seconds(30)));
    }
    const int fd = ::open(secret.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << "the identity was not put back";
    if (fd >= 0)
      ::close(fd);
  });
  ASSERT_TRUE(switched.try_acquire_for(std::chrono::seconds(30)));
  // While the other thread acts as nobody, this one is still the service.
  const int fd = ::open(secret.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  if (fd >= 0)
    ::close(fd);
  checked.release();
  requester.join();
  EXPECT_FALSE(nobodyOpened);
}

} // namespace librarymanager_test
} // namespace
} // namespace qv
