/*
 * Checks change reports against a real key: a notifier is opened on the key, enabled, and then
 * calls OnChange when something is written there. Reports arrive asynchronously, so the tests wait
 * for an expected count with Eventually and then use Settle to catch a report too many. The last
 * tests cover refused opens, the limit on open notifiers and a handler that throws.
 */
#include "service/windows/registry/notifier.h"

#include "testing/child_process.h"

#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

namespace qv {
namespace {
namespace registry_notifier_test {

using namespace std::chrono_literals;
using namespace platform;

constexpr std::string_view kKey = "Software\\Quorvane\\NotifierTest";
// Covers subkeys being added or removed and values being written, which is what the tests do to
// the key.
constexpr uint32_t kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

using qv::testing::Eventually;

// Long enough for a stray report to arrive on a loaded machine.
void Settle() { std::this_thread::sleep_for(500ms); }

// Counts the reports of one notifier. The handler keeps a pointer to this object, so it must stay
// where it was built; the count is atomic as the test reads it while reports come in.
struct Counting {
  TRegistryChangeNotifier notifier;
  std::atomic<int> calls{0};

  explicit Counting(bool aEnabled = true) {
    notifier.OnChange = [this](TRegistryChangeNotifier&) { ++calls; };
    EXPECT_TRUE(notifier.Open(HKEY_LOCAL_MACHINE, kKey, kFilter, false));
    notifier.SetEnabled(aEnabled);
  }
};

class RegistryNotifier : public ::testing::Test {
protected:
  // The key has to exist before a notifier is opened, as Open returns false for a missing one.
  void SetUp() override { fKey = RegKey::Create(HKEY_LOCAL_MACHINE, kKey); }
  RegKey fKey;
};

TEST_F(RegistryNotifier, AChangeFromAnotherProcessIsReportedOncePerArming) {
  Counting watch;
  testing::ChildProcess writer([] {
    // The child opens the key itself, so the change comes through a handle this process does not
    // own.
    RegKey::Open(HKEY_LOCAL_MACHINE, kKey, KEY_ALL_ACCESS).WriteString("Name", "one");
    return 0;
  });
  ASSERT_EQ(writer.Wait(), 0);
  ASSERT_TRUE(Eventually([&] { return watch.calls.load() >= 1; }));
  Settle();
  EXPECT_EQ(watch.calls.load(), 1);

  // Re-armed after the report: the next change is reported again, once.
  fKey.WriteDword("Other", 2);
  ASSERT_TRUE(Eventually([&] { return watch.calls.load() >= 2; }));
  Settle();
  EXPECT_EQ(watch.calls.load(), 2);
}

TEST_F(RegistryNotifier, ChangesMadeWhileTheHandlerRunsAreReportedAfterwards) {
  std::mutex lock;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> calls{0};
  TRegistryChangeNotifier notifier;
  notifier.OnChange = [&](TRegistryChangeNotifier&) {
    // The count goes up before the handler blocks, so the test can see that the first call is
    // under way. Later calls pass straight through.
    if (++calls == 1) {
      std::unique_lock guard(lock);
      cv.wait(guard, [&] { return release; });
    }
  };
  ASSERT_TRUE(notifier.Open(HKEY_LOCAL_MACHINE, kKey, kFilter, false));
  notifier.SetEnabled(true);
  fKey.WriteDword("A", 1);
  ASSERT_TRUE(Eventually([&] { return calls.load() == 1; }));
  // Both writes fall while the first call is still held, so neither may be lost.
  fKey.WriteDword("B", 2);
  fKey.WriteDword("C", 3);
  {
    std::lock_guard guard(lock);
    // Set under the mutex so that the handler cannot check the flag, miss the notification and
    // sleep on.
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(Eventually([&] { return calls.load() >= 2; }));
  Settle();
  // One call for A, plus one or two for B and C: 2 or 3 in all.
  EXPECT_LE(calls.load(), 3);  // folded into one report, or one each
  notifier.Close();
}

TEST_F(RegistryNotifier, ADisabledNotifierStaysArmedAndReportsOnlyLaterChanges) {
  Counting watch(false);
  fKey.WriteString("Before", "x");
  Settle();
  EXPECT_EQ(watch.calls.load(), 0);
  watch.notifier.SetEnabled(true);
  Settle();
  // Enabling does not replay the change made while the notifier was disabled.
  EXPECT_EQ(watch.calls.load(), 0);
  fKey.WriteString("After", "y");
  ASSERT_TRUE(Eventually([&] { return watch.calls.load() == 1; }));
}

TEST_F(RegistryNotifier, TwoNotifiersOnOneKeyBothReportAndAClosedOneNeverAgain) {
  Counting first;
  Counting second;
  fKey.WriteString("Both", "x");
  ASSERT_TRUE(Eventually([&] { return first.calls.load() == 1 && second.calls.load() == 1; }));

  first.notifier.Close();
  EXPECT_FALSE(first.notifier.Opened());
  fKey.WriteString("Both", "y");
  ASSERT_TRUE(Eventually([&] { return second.calls.load() == 2; }));
  Settle();
  EXPECT_EQ(first.calls.load(), 1);
}

TEST_F(RegistryNotifier, MissingKeysAndTheSixtyFourthNotifierAreRefused) {
  TRegistryChangeNotifier missing;
  EXPECT_FALSE(missing.Open(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\NoSuchKey", kFilter, false));
  EXPECT_FALSE(missing.Opened());

  std::list<TRegistryChangeNotifier> open;
  // A list builds each notifier in place and never moves it. The refused open above took no place,
  // so all 63 fit.
  for (std::size_t i = 0; i < TRegistryChangeNotifierThread::kMaxNotifiers; ++i)
    ASSERT_TRUE(open.emplace_back().Open(HKEY_LOCAL_MACHINE, kKey, kFilter, false));
  TRegistryChangeNotifier extra;
  try {
    // A full list throws, unlike a missing key, which only returns false.
    extra.Open(HKEY_LOCAL_MACHINE, kKey, kFilter, false);
    FAIL() << "64th notifier opened";
  } catch (const ERegistryChangeNotifierException& e) {
    EXPECT_EQ(e.Message(), "Cannot create more than 63 registry change notifiers");
  }
  EXPECT_FALSE(extra.Opened());
  // Room again once one closes; the full list kept working meanwhile.
  open.pop_front();
  // Takes the one free place, bringing the count back to 63, and must still get its report.
  Counting watch;
  fKey.WriteString("Room", "x");
  ASSERT_TRUE(Eventually([&] { return watch.calls.load() == 1; }));
}

TEST_F(RegistryNotifier, ARaisingHandlerDoesNotEndTheWatcher) {
  TRegistryChangeNotifier failing;
  failing.OnChange = [](TRegistryChangeNotifier&) { throw Exception("handler failed"); };
  ASSERT_TRUE(failing.Open(HKEY_LOCAL_MACHINE, kKey, kFilter, false));
  failing.SetEnabled(true);
  fKey.WriteString("Fail", "x");
  // Opened after the first write, so its count can only come from the second one, made with the
  // failing notifier still open.
  Counting watch;
  fKey.WriteString("Fail", "y");
  ASSERT_TRUE(Eventually([&] { return watch.calls.load() >= 1; }));
}

} // namespace registry_notifier_test
} // namespace
} // namespace qv
