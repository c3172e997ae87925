/*
 * Exercises a mutex that processes share by name through a lock file: ownership, recursion,
 * abandonment, fork, name-to-path mapping and the service scope. Tests that need a second process
 * run a lambda in a ChildProcess, order the two sides with ReadySignal and read the verdict from
 * the exit code, where different nonzero numbers mark different failed steps. Ownership belongs to
 * a thread, not to a handle, so rival attempts within one process are made from a separate thread
 * that is joined before its result is read.
 */
#include "platform/named_mutex.h"
#include "platform/paths.h"
#include "platform/sysinfo.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
namespace named_mutex_test {

namespace fs = std::filesystem;
using namespace qv::platform;
using namespace std::chrono_literals;
using qv::testing::ChildProcess;
using qv::testing::ReadySignal;

// Used for waits that are expected to succeed, so its size only bounds a hang; waits expected to
// time out use 0, 50 or 100.
constexpr std::uint32_t kLong = 30000;
constexpr const char* kGuidName = "Global\\{38A8A09F-20A8-4664-A860-94EF3E5FE39B}";

// A failed Create is recorded as a non-fatal failure and null is returned, so callers check the
// pointer before using it.
std::unique_ptr<NamedMutex> MakeMutex(std::string_view name) {
  std::error_code ec;
  auto m = NamedMutex::Create(name, ec);
  EXPECT_TRUE(m) << name << ": " << ec.message();
  return m;
}

// The result type must be default-constructible, because the thread assigns to a variable made
// beforehand. The join makes that write visible, and also means a lock taken by f and not released
// is left by a finished thread.
template <class F>
auto OnOtherThread(F f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

TEST(NamedMutex, HeldByAnotherProcessUntilItIsKilled) {
  ReadySignal ready;
  ChildProcess child([&] {
    auto m = MakeMutex(kGuidName);
    if (!m || m->Wait(0) != WaitResult::Signaled)
      return 1;
    // Signalled only once the lock is held, so the parent's checks cannot run too early.
    ready.Signal();
    for (;;)
      ::pause();
  });
  ASSERT_TRUE(ready.WaitFor(30s));

  EXPECT_TRUE(NamedMutex::IsHeld(kGuidName));
  EXPECT_TRUE(NamedMutex::Exists(kGuidName));
  auto m = MakeMutex(kGuidName);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->AlreadyExisted());
  EXPECT_EQ(m->Wait(0), WaitResult::Timeout);
  EXPECT_EQ(m->Wait(100), WaitResult::Timeout);
  EXPECT_EQ(m->HoldCount(), 0u);

  child.Kill(SIGKILL);
  // 128 + 9 gives 137. Reaping the child first also ensures the owner is dead before the next
  // wait.
  EXPECT_EQ(child.Wait(), 128 + SIGKILL);
  // The dead owner never released it: the next owner learns that.
  EXPECT_EQ(m->Wait(kLong), WaitResult::Abandoned);
  // Abandoned still grants ownership, so it needs a Release just as Signaled does.
  EXPECT_TRUE(m->OwnedByCaller());
  EXPECT_TRUE(NamedMutex::IsHeld(kGuidName));
  EXPECT_TRUE(m->Release());
  EXPECT_FALSE(NamedMutex::IsHeld(kGuidName));
  EXPECT_EQ(m->Wait(0), WaitResult::Signaled);  // a clean release is not an abandonment
  EXPECT_TRUE(m->Release());

  // Every local user may open it.
  struct stat st{};
  ASSERT_EQ(::stat(NamedMutex::LockFilePath(kGuidName).c_str(), &st), 0);
  // Creating the file with 0666 under a umask of 022 would leave 0644, so this also catches a mode
  // left to the umask.
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST(NamedMutex, AlreadyExistedWhileAnyHandleIsOpenAnywhere) {
  const char* name = "first-instance";
  EXPECT_FALSE(NamedMutex::Exists(name));
  auto a = MakeMutex(name);
  auto b = MakeMutex(name);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(a->AlreadyExisted());
  EXPECT_TRUE(b->AlreadyExisted());

  // A process that starts after us finds it, though nobody owns it.
  {
    ReadySignal go;
    ChildProcess child([&] {
      // These resets drop only the child's copies. The parent's handles stay open, and they alone
      // can make AlreadyExisted true below.
      a.reset();
      b.reset();
      if (!go.WaitFor(30s))
        return 2;
      auto m = MakeMutex(name);
      return m && m->AlreadyExisted() ? 0 : 1;
    });
    go.Signal();
    EXPECT_EQ(child.Wait(), 0);
  }

  a.reset();
  b.reset();
  // The lock file stays behind, but with no handle open the object is gone.
  EXPECT_TRUE(fs::exists(NamedMutex::LockFilePath(name)));
  EXPECT_FALSE(NamedMutex::Exists(name));
  // Started after both handles are closed, so the child inherits no open one and must count as the
  // first opener despite the leftover file.
  ChildProcess child([&] {
    auto m = MakeMutex(name);
    return m && !m->AlreadyExisted() ? 0 : 1;
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST(NamedMutex, OwnerHoldsRecursivelyOthersTimeOutAndCannotRelease) {
  for (const char* name : {"", "Global\\recursive"}) {
    SCOPED_TRACE(name);
    auto m = MakeMutex(name);
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->Release());  // not held at all

    ASSERT_EQ(m->Wait(0), WaitResult::Signaled);
    // An infinite wait must return at once for the owner; if recursion broke, the test would hang
    // here.
    ASSERT_EQ(m->Wait(kInfinite), WaitResult::Signaled);
    EXPECT_EQ(m->HoldCount(), 2u);
    EXPECT_EQ(m->OwnerThreadId(), CurrentThreadId());
    EXPECT_TRUE(m->OwnedByCaller());

    EXPECT_EQ(OnOtherThread([&] { return m->Wait(0); }), WaitResult::Timeout);
    EXPECT_EQ(OnOtherThread([&] { return m->Wait(50); }), WaitResult::Timeout);
    EXPECT_FALSE(OnOtherThread([&] { return m->Release(); }));
    EXPECT_FALSE(OnOtherThread([&] { return m->OwnedByCaller(); }));
    // The refused waits and the refused release must leave the owner's count untouched.
    EXPECT_EQ(m->HoldCount(), 2u);

    // The count goes from 2 to 1, so other threads are still shut out; the second release brings
    // it to 0, and a third is refused.
    EXPECT_TRUE(m->Release());
    EXPECT_EQ(OnOtherThread([&] { return m->Wait(0); }), WaitResult::Timeout);
    EXPECT_TRUE(m->Release());
    EXPECT_EQ(m->HoldCount(), 0u);
    EXPECT_FALSE(m->Release());
    if (*name) {
      EXPECT_FALSE(NamedMutex::IsHeld(name));
    }

    // A second handle to a name in this process is the same object; a second
    // private mutex is another one.
    auto other = MakeMutex(name);
    ASSERT_EQ(m->Wait(0), WaitResult::Signaled);
    // The attempt needs its own thread: on this one, a wait on the same object would just recurse
    // and prove nothing.
    std::thread owner([&] {
      EXPECT_EQ(other->Wait(0), *name ? WaitResult::Timeout : WaitResult::Signaled);
      if (!*name) {
        // Released by the thread that took it, since ending while owning would abandon it.
        EXPECT_TRUE(other->Release());
      }
    });
    owner.join();
    EXPECT_TRUE(m->Release());
    EXPECT_EQ(other->HoldCount(), 0u);
  }
}

TEST(NamedMutex, BlockedWaiterGetsItWhenReleased) {
  for (const char* name : {"", "handoff"}) {
    SCOPED_TRACE(name);
    auto m = MakeMutex(name);
    ASSERT_EQ(m->Wait(0), WaitResult::Signaled);
    // Starts as Failed so that a waiter that never stores a result cannot pass.
    WaitResult got = WaitResult::Failed;
    std::thread waiter([&] {
      got = m->Wait(kLong);
      if (got == WaitResult::Signaled)
        m->Release();
    });
    // Gives the waiter time to block. If it starts late it simply finds the mutex free, so a slow
    // machine weakens the test but does not fail it.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(m->Release());
    waiter.join();
    EXPECT_EQ(got, WaitResult::Signaled);
  }
}

TEST(NamedMutex, ThreadEndingWhileOwningAbandonsIt) {
  for (const char* name : {"", "abandoned-by-thread"}) {
    SCOPED_TRACE(name);
    auto m = MakeMutex(name);
    std::thread([&] { EXPECT_EQ(m->Wait(0), WaitResult::Signaled); }).join();
    EXPECT_EQ(m->Wait(kLong), WaitResult::Abandoned);
    // The new owner starts at 1; the dead thread's hold is not added to it.
    EXPECT_EQ(m->HoldCount(), 1u);
    EXPECT_TRUE(m->Release());
    // Abandonment is reported once: after a proper release the next wait is an ordinary Signaled.
    EXPECT_EQ(m->Wait(0), WaitResult::Signaled);
    EXPECT_TRUE(m->Release());
  }
}

// A forked child shares the parent's open files and memory; neither may let
// it pass for the owner of the parent's lock, nor lock it out for ever.
TEST(NamedMutex, ForkedChildNeitherInheritsNorBlocksOwnership) {
  const char* name = "inherited";
  auto m = MakeMutex(name);
  ASSERT_EQ(m->Wait(0), WaitResult::Signaled);
  ReadySignal childChecked, parentReleased;
  ChildProcess child([&] {
    // The child's copied memory was taken while the parent held the lock, so both calls must
    // notice that the process has changed.
    if (m->OwnedByCaller() || m->Release())
      return 1;
    if (m->Wait(0) != WaitResult::Timeout)
      return 2;
    childChecked.Signal();
    if (!parentReleased.WaitFor(30s))
      return 3;
    // Signaled rather than Abandoned, because the parent released the mutex properly.
    return m->Wait(kLong) == WaitResult::Signaled && m->Release() ? 0 : 4;
  });
  ASSERT_TRUE(childChecked.WaitFor(30s));
  // The child's refused Release must not have freed the parent's lock.
  EXPECT_TRUE(m->OwnedByCaller());
  EXPECT_TRUE(m->Release());
  parentReleased.Signal();
  EXPECT_EQ(child.Wait(), 0);

  // Forked while free, the parent takes it afterwards.
  ReadySignal taken;
  // Here the copied state says "free", so the child gets the right answer only by consulting the
  // shared lock.
  ChildProcess late([&] {
    if (!taken.WaitFor(30s))
      return 3;
    return m->Wait(0) == WaitResult::Timeout ? 0 : 1;
  });
  ASSERT_EQ(m->Wait(0), WaitResult::Signaled);
  taken.Signal();
  EXPECT_EQ(late.Wait(), 0);
  EXPECT_TRUE(m->Release());
}

TEST(NamedMutex, NamesMapToDistinctFilesInsideTheMutexFolder) {
  const fs::path folder = RuntimeDir() / "mutex";
  EXPECT_EQ(NamedMutex::LockFilePath(kGuidName), folder / "{38A8A09F-20A8-4664-A860-94EF3E5FE39B}");
  // The Global prefix is dropped whatever its case, whereas "Local\\x" below must not share a file
  // with "x".
  EXPECT_EQ(NamedMutex::LockFilePath("global\\x"), NamedMutex::LockFilePath("x"));
  EXPECT_TRUE(NamedMutex::LockFilePath("").empty());

  // Both are 1000 characters long and differ only in the last, so cutting names to fit the
  // 255-byte limit would make them collide.
  const std::string longA(1000, 'a'), longB = std::string(999, 'a') + "b";
  // "a/b" and "a%2Fb" collide if a slash is escaped as %2F without escaping the percent sign too.
  const std::vector<std::string> names = {"x", "Local\\x", "a/b", "a%2Fb", "..", ".", ".hidden",
                                          "sp ace", "tab\tname", longA, longB};
  std::set<fs::path> seen;
  for (const std::string& n : names) {
    fs::path p = NamedMutex::LockFilePath(n);
    EXPECT_EQ(p.parent_path(), folder) << n;
    EXPECT_LE(p.filename().string().size(), 255u) << n;
    EXPECT_NE(p.filename().string().front(), '.') << n;
    EXPECT_TRUE(seen.insert(p).second) << n << " shares " << p;
  }
}

TEST(NamedMutex, RefusesALockFileThatIsASymlink) {
  fs::path victim = qv::testing::ScratchDir("victim") / "file";
  std::ofstream(victim) << "keep";
  fs::path planted = NamedMutex::LockFilePath("planted");
  fs::create_directories(planted.parent_path());
  fs::create_symlink(victim, planted);

  std::error_code ec;
  EXPECT_FALSE(NamedMutex::Create("planted", ec));
  EXPECT_TRUE(ec);
  std::ifstream in(victim);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "keep");
}

// A service mutex: another process of the service's user sees it held, but
// no other user can open its lock file, nor make one in its place.
TEST(NamedMutex, AServiceMutexIsOnlyForTheServicesUser) {
  std::error_code ec;
  auto mine = NamedMutex::Create(kGuidName, ec, MutexScope::Service);
  ASSERT_TRUE(mine) << ec.message();
  ASSERT_EQ(mine->Wait(0), WaitResult::Signaled);
  // Not the shared mutex of the same name.
  EXPECT_FALSE(NamedMutex::IsHeld(kGuidName));
  EXPECT_TRUE(NamedMutex::IsHeld(kGuidName, MutexScope::Service));

  const fs::path file = NamedMutex::LockFilePath(kGuidName, MutexScope::Service);
  struct stat st{};
  // lstat does not follow links, so a symlink in the file's place would show its own mode.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::lstat(file.parent_path().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  ChildProcess sibling([] {
    std::error_code e;
    auto m = NamedMutex::Create(kGuidName, e, MutexScope::Service);
    return m && m->AlreadyExisted() && m->Wait(0) == WaitResult::Timeout ? 0 : 1;
  });
  EXPECT_EQ(sibling.Wait(), 0);

  // The skip comes after the checks that need no privilege, so those still count for an ordinary
  // user.
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  // Lets the other user pass through the machine root, so that the refusals below come from the
  // service's own folders.
  fs::permissions(qv::testing::MachineRoot(), fs::perms(0755));
  ChildProcess other([&file] {
    // The group goes first, because giving up root's uid also gives up the right to change it.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      return 10;
    if (::open(file.c_str(), O_RDONLY | O_CLOEXEC) >= 0 || errno != EACCES)
      return 11;
    // (This process inherited the object of kGuidName: another name shows
    // that nothing can be made in the service's folder.)
    std::error_code e;
    if (NamedMutex::Create("Global\\{8C1D0A52-3B6E-4F07-9D2A-5E4B3C2A1F00}", e, MutexScope::Service) ||
        e != std::errc::permission_denied)
      return 12;
    return 0;
  });
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_TRUE(mine->Release());
}

} // namespace named_mutex_test
} // namespace
