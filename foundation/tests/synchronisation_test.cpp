/*
 * Checks a mutex that counts repeated holds by one thread, a named one shared between processes,
 * and the lock that admits a single running copy of a program. Ownership belongs to a thread, so
 * the first tests repeat their questions from a second thread that is joined before the next
 * check. The process tests order parent and child with signals, whose waits are bounded so that a
 * lost partner can't hang the run.
 */
#include "foundation/threading/synchronisation.h"

#include "foundation/glyphwarden/mutex.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>
#include <thread>

namespace {
namespace synchronisation_test {

using namespace qv;
using namespace std::chrono_literals;

// The join makes the result visible to the caller before it is returned. The result type needs a
// default value, and an exception leaving the body would end the process.
template <class F>
auto OnOtherThread(F&& f) {
  decltype(f()) result{};
  std::thread t([&] { result = f(); });
  t.join();
  return result;
}

// An empty result means the release went through, so the call has then really given up one hold.
std::string ReleaseError(TCustomMutex& m) {
  try {
    m.Release();
  } catch (const EMutexException& e) {
    return e.Message();
  }
  return "";
}

TEST(CountingMutex, HoldsCountAndOnlyTheOwnerReleases) {
  TCustomMutex m("test");
  m.Acquire();
  m.Acquire();
  EXPECT_EQ(m.LockCount(), 2);
  EXPECT_TRUE(m.CallerAcquired());
  // Asking whether the caller holds the mutex must not leave an extra hold behind.
  EXPECT_EQ(m.LockCount(), 2);
  EXPECT_FALSE(OnOtherThread([&] { return m.TryAcquire(); }));
  EXPECT_FALSE(OnOtherThread([&] { return m.CallerAcquired(); }));
  EXPECT_TRUE(m.Acquired());
  EXPECT_EQ(OnOtherThread([&] { return ReleaseError(m); }),
            "Release: Thread not owning the mutex is trying to release it!");
  EXPECT_EQ(m.LockCount(), 2);
  m.Release();
  // One of two holds is gone, so the mutex still belongs to this thread.
  EXPECT_FALSE(OnOtherThread([&] { return m.TryAcquire(); }));
  m.Release();
  EXPECT_FALSE(m.Acquired());
  EXPECT_FALSE(m.CallerAcquired());  // a free mutex: false, no complaint

  // Free again: another thread gets it (and gives it back).
  EXPECT_TRUE(OnOtherThread([&] {
    bool got = m.TryAcquire();
    // The release has to happen on the thread that acquired, before that thread ends.
    m.Release();
    return got;
  }));
  EXPECT_EQ(ReleaseError(m), "Release: Thread is trying to release an unlocked mutex!");
  EXPECT_EQ(m.LockCount(), 0);
  // The refused release must not have driven the count below zero or blocked later owners.
  EXPECT_TRUE(OnOtherThread([&] {
    bool got = m.TryAcquire();
    m.Release();
    return got;
  }));
}

TEST(CountingMutex, ClosingAHeldMutexFails) {
  TCustomMutex m("held");
  m.Acquire();
  try {
    m.Close();
    ADD_FAILURE();
  } catch (const EMutexException& e) {
    // The number at the end is the count of holds still open.
    EXPECT_EQ(e.Message(), "Destroy: Mutex was not released! 1");
  }
  m.Release();
  EXPECT_NO_THROW(m.Close());
}

TEST(CountingMutex, ObjectsAreNumbered) {
  TCustomMutex a("a"), b("b");
  EXPECT_GT(a.DebugId(), 0);
  // The ids are consecutive only because nothing creates another mutex between the two.
  EXPECT_EQ(b.DebugId(), a.DebugId() + 1);
  EXPECT_EQ(b.DebugName(), "b");
}

TEST(SharedNamedMutex, SharedAcrossProcessesAndFreedWhenTheOwnerDies) {
  const char* name = "Global\\QV-test-named-mutex";
  qv::testing::ReadySignal held, release;
  qv::testing::ChildProcess child([&] {
    TNamedMutex m(name);
    m.Acquire();
    held.Signal();
    // The child keeps the mutex until told to go, then leaves through _Exit, which runs no
    // destructors, so nothing releases the hold explicitly.
    release.WaitFor(60s);
    // Ends holding it.
    std::_Exit(m.FirstInstance() ? 0 : 1);
    return 2;
  });
  ASSERT_TRUE(held.WaitFor(30s));
  TNamedMutex mine(name, "mine");
  EXPECT_FALSE(mine.FirstInstance());
  EXPECT_FALSE(mine.TryAcquire());
  EXPECT_FALSE(mine.CallerAcquired());
  // Must come before the wait: the child would otherwise sit for up to 60 s, longer than the 30 s
  // allowed.
  release.Signal();
  EXPECT_EQ(child.Wait(30s), 0);
  // The dead owner's mutex is ours now, with exactly one hold.
  EXPECT_TRUE(mine.TryAcquire());
  EXPECT_EQ(mine.LockCount(), 1);
  mine.Release();
  EXPECT_FALSE(mine.Acquired());
}

TEST(AppMutex, OnlyTheFirstCopyRuns) {
  qv::testing::ReadySignal running, stop;
  qv::testing::ChildProcess first([&] {
    if (!TAppMutex::CallerAcquired())
      return 1;
    running.Signal();
    stop.WaitFor(60s);
    TAppMutex::FreeInstance();
    return 0;
  });
  ASSERT_TRUE(running.WaitFor(30s));
  // Exit code 0 means the second copy was refused, the reverse of the first and third children.
  qv::testing::ChildProcess second([] { return TAppMutex::CallerAcquired() ? 1 : 0; });
  EXPECT_EQ(second.Wait(30s), 0);
  stop.Signal();
  EXPECT_EQ(first.Wait(30s), 0);
  // Starts only after the first copy has freed the instance and ended, so it must be admitted.
  qv::testing::ChildProcess third([] {
    bool ok = TAppMutex::CallerAcquired();
    TAppMutex::FreeInstance();
    return ok ? 0 : 1;
  });
  EXPECT_EQ(third.Wait(30s), 0);
}

} // namespace synchronisation_test
} // namespace
