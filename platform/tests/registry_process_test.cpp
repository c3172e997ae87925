// The registry shared between real processes: concurrent writers, a writer
// killed mid-way, and change notifications across processes.
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/registry_hive.h"
#include "testing/child_process.h"

#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <thread>

namespace {
namespace registry_process_test {

namespace fs = std::filesystem;
using namespace qv::platform;
using qv::testing::ChildProcess;
using qv::testing::ReadySignal;
using namespace std::chrono_literals;

// Each test starts with no registry folder. The error code overload keeps a folder that does not
// exist yet from throwing.
class RegistryProcesses : public ::testing::Test {
protected:
  void SetUp() override {
    std::error_code ec;
    fs::remove_all(RegistryDir(), ec);
  }
};

// Runs `body` in a child and expects it to succeed.
void InChild(const std::function<int()>& body) {
  // ASSERT returns only from this helper. A failing child marks the test as failed, but the
  // calling test carries on with its next line.
  ChildProcess child(body);
  ASSERT_EQ(child.Wait(60s), 0);
}

TEST_F(RegistryProcesses, WhatOneProcessWritesAnotherReads) {
  RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Lettermill");
  key.WriteString("DataPath", "/first");
  EXPECT_EQ(key.ReadString("DataPath"), "/first");  // now cached here

  // The child first proves that it sees the parent's write, then changes the hive behind the
  // parent's back.
  InChild([] {
    RegKey k = RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Quorvane\\Lettermill", KEY_ALL_ACCESS);
    if (k.ReadString("DataPath") != "/first")
      return 1;
    k.WriteString("DataPath", "/second");  // same length: only the file's identity changes
    k.WriteString("VaultPath", "/vault");
    return 0;
  });
  // The key was opened before the child wrote and is not reopened, so a stale cache would still
  // answer "/first" and know no VaultPath.
  EXPECT_EQ(key.ReadString("DataPath"), "/second");
  EXPECT_EQ(key.ReadString("VaultPath"), "/vault");
}

TEST_F(RegistryProcesses, ConcurrentWritersLoseNothing) {
  constexpr int kWriters = 4, kValues = 200;
  // The key must exist before the children start, because they open it and do not create it.
  RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Shared");
  std::vector<std::unique_ptr<ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<ChildProcess>([w] {
      RegKey shared = RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Shared", KEY_ALL_ACCESS);
      for (int i = 0; i < kValues; ++i) {
        // Names run from "w0-0" to "w3-199" and no two writers share one, so an update lost to
        // another writer shows up as a missing value.
        shared.WriteDword("w" + std::to_string(w) + "-" + std::to_string(i), static_cast<uint32_t>(i));
        if (i % 50 == 0)  // new keys too, not only values
          RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Own" + std::to_string(w) + "\\k" + std::to_string(i));
      }
      return 0;
    }));
  }
  for (auto& w : writers)
    ASSERT_EQ(w->Wait(120s), 0);

  RegKey shared = RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Shared");
  // 4 writers times 200 values is 800. A writer that saved a hive read before another's save would
  // drop the other's values and lower the count.
  EXPECT_EQ(shared.ValueNames().size(), static_cast<size_t>(kWriters * kValues));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValues; ++i)
      ASSERT_EQ(shared.ReadDword("w" + std::to_string(w) + "-" + std::to_string(i)), static_cast<uint32_t>(i));
    // i % 50 == 0 holds for 0, 50, 100 and 150, which makes four keys for each writer.
    EXPECT_EQ(RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Own" + std::to_string(w)).SubKeyNames().size(), 4u);
  }
}

TEST_F(RegistryProcesses, WriterKilledMidWayLeavesAWholeEarlierHive) {
  const std::string payload(4096, 'p');  // large enough that a write takes a while
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Removes the previous round's values, "after" among them; the name check below expects the
    // list to begin at v0 again.
    RegDeleteTree(HKEY_LOCAL_MACHINE, "Software\\Loop");
    ReadySignal started;
    ChildProcess writer([&] {
      RegKey k = RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Loop");
      for (int i = 0;; ++i) {
        // Each step adds one value; the count is kept in step with it.
        k.WriteString("v" + std::to_string(i), payload + std::to_string(i));
        // The signal follows the write of v10, so v0 to v10, eleven values, are stored before the
        // parent goes on. That is the minimum asserted after the kill.
        if (i == 10)
          started.Signal();
      }
      return 0;
    });
    ASSERT_TRUE(started.WaitFor(30s));
    // The delays are 20, 57 and 94 ms, so the kill lands at a different point of the write loop in
    // each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * round));
    writer.Kill(SIGKILL);
    // Death by a signal is reported as 128 plus its number, here 137; another result would mean
    // the writer had ended by itself.
    ASSERT_EQ(writer.Wait(), 128 + SIGKILL);

    RegKey k = RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Loop", KEY_ALL_ACCESS);
    auto names = k.ValueNames();
    ASSERT_GE(names.size(), 11u);
    // Values come back in the order they were created, so name i must be "v" + i with its full
    // payload. A gap, a cut value or a mixed state would fail here, whichever write the kill
    // interrupted.
    for (size_t i = 0; i < names.size(); ++i) {
      ASSERT_EQ(names[i], "v" + std::to_string(i));
      ASSERT_EQ(k.ReadString(names[i]), payload + std::to_string(i));
    }
    // The lock died with the writer; the next write goes through and sweeps
    // the dead writer's temporary file.
    k.WriteString("after", "x");
    // Apart from machine.lock, no file may have an extension, which is how a leftover temporary
    // file would show.
    for (const auto& e : fs::directory_iterator(RegistryDir()))
      EXPECT_EQ(e.path().extension(), e.path().filename() == "machine.lock" ? ".lock" : "") << e.path();
  }
}

TEST_F(RegistryProcesses, NotificationFollowsTheWatchedKeyOnly) {
  RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Other");
  RegKey watched = RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts",
                                  KEY_NOTIFY | KEY_READ);
  RegChangeEvent event;
  // The watch is as wide as it gets here, with the subtree and both filters on, so silence in the
  // next step can only come from where the change was made.
  ASSERT_EQ(RegNotifyChangeKeyValue(watched, true, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, event),
            ERROR_SUCCESS);

  // One change is in a sibling branch, the other creates a key under the shared Microsoft parent.
  // Neither is the watched key or lies below it.
  InChild([] {
    RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Other", KEY_ALL_ACCESS).WriteString("x", "y");
    RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Elsewhere");
    return 0;
  });
  // This wait must time out without using up the arming: the write further down is expected to
  // fire the same one.
  EXPECT_FALSE(event.Wait(1500ms)) << "a change elsewhere in the hive was reported";

  ReadySignal writing;
  ChildProcess writer([&] {
    RegKey k = RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", KEY_ALL_ACCESS);
    // Signalled after the key is open and before the write, so the time to start the process and
    // open the key stays out of the measured latency.
    writing.Signal();
    k.WriteString("Arial (TrueType)", "arial.ttf");
    return 0;
  });
  ASSERT_TRUE(writing.WaitFor(30s));
  const auto start = std::chrono::steady_clock::now();  // the write and its delivery
  ASSERT_TRUE(event.Wait(2s)) << "no notification for a write by another process";
  auto latency = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  // The latency is only printed; the limit that can fail the test is the 2 s wait above.
  std::printf("registry change notification latency: %lld us\n", static_cast<long long>(latency.count()));
  EXPECT_EQ(writer.Wait(), 0);
}

TEST_F(RegistryProcesses, NotificationFiltersSubtreeAndOneShot) {
  // Each case watches its own key; one child then makes every change, last a
  // change that only the sentinel sees. Once the sentinel fires, the watcher
  // has seen every earlier write, so silent cases have had their chance.
  struct Case {
    const char* what;
    bool subtree;
    // Names cover keys that come and go, last-set covers values. The deleted key is expected to
    // fire even under last-set alone.
    uint32_t filter;
    // Selects the branch in makeChanges; a word not tested there falls through to the rewrite of
    // "same".
    const char* change;  // "value", "subvalue", "subkey", "delete", "same"
    bool fires;
  };
  // Rows come in contrasting pairs. "subvalue" writes into Child, so it stays silent with subtree
  // off and fires with it on; "subkey" fires under the name filter and stays silent under
  // last-set.
  const std::vector<Case> cases = {
      {"value on the key, key only", false, REG_NOTIFY_CHANGE_LAST_SET, "value", true},
      {"value below, key only", false, REG_NOTIFY_CHANGE_LAST_SET, "subvalue", false},
      {"value below, subtree", true, REG_NOTIFY_CHANGE_LAST_SET, "subvalue", true},
      {"new subkey, names", false, REG_NOTIFY_CHANGE_NAME, "subkey", true},
      {"new subkey, values only", false, REG_NOTIFY_CHANGE_LAST_SET, "subkey", false},
      {"value on the key, names only", false, REG_NOTIFY_CHANGE_NAME, "value", false},
      {"key deleted", false, REG_NOTIFY_CHANGE_LAST_SET, "delete", true},
      {"value rewritten unchanged", false, REG_NOTIFY_CHANGE_LAST_SET, "same", false},
  };
  auto keyOf = [](size_t i) { return "Software\\Case" + std::to_string(i); };
  // "same" and Child must be in place before arming. Otherwise the rewrite would be a real change,
  // and the "subvalue" case would have no key to open.
  for (size_t i = 0; i < cases.size(); ++i) {
    RegKey k = RegKey::Create(HKEY_LOCAL_MACHINE, keyOf(i));
    k.WriteString("same", "unchanged");
    RegKey::Create(k, "Child");
  }
  RegKey sentinelKey = RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Sentinel");

  // Held by pointer so that the armed events keep their addresses while the vector grows.
  std::vector<std::unique_ptr<RegChangeEvent>> events;
  for (size_t i = 0; i < cases.size(); ++i) {
    events.push_back(std::make_unique<RegChangeEvent>());
    // k goes out of scope at the end of each pass, yet the event armed through it is still
    // expected to fire.
    RegKey k = RegKey::Open(HKEY_LOCAL_MACHINE, keyOf(i), KEY_NOTIFY);
    ASSERT_EQ(RegNotifyChangeKeyValue(k, cases[i].subtree, cases[i].filter, *events.back()), ERROR_SUCCESS);
  }
  RegChangeEvent sentinel;
  ASSERT_EQ(RegNotifyChangeKeyValue(sentinelKey, false, REG_NOTIFY_CHANGE_LAST_SET, sentinel), ERROR_SUCCESS);

  auto makeChanges = [&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      RegKey k = RegKey::Open(HKEY_LOCAL_MACHINE, keyOf(i), KEY_ALL_ACCESS);
      std::string change = cases[i].change;
      if (change == "value")
        k.WriteString("new", "1");
      else if (change == "subvalue")
        RegKey::Open(k, "Child", KEY_ALL_ACCESS).WriteDword("n", 1);
      else if (change == "subkey")
        RegKey::Create(k, "Another");
      else if (change == "delete")
        RegDeleteTree(HKEY_LOCAL_MACHINE, keyOf(i));
      else
        k.WriteString("same", "unchanged");
    }
    // Must stay the last write; the zero waits below rely on this order.
    RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Sentinel", KEY_ALL_ACCESS).WriteDword("tick", 1);
    return 0;
  };
  InChild(makeChanges);
  ASSERT_TRUE(sentinel.Wait(5s));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    // Cases that should fire get up to 2 s. Silent ones are only polled, because the sentinel has
    // already shown that the earlier writes were seen.
    EXPECT_EQ(events[i]->Wait(cases[i].fires ? 2000ms : 0ms), cases[i].fires);
  }

  // One report per arming: a second change does not signal again until re-armed.
  ASSERT_EQ(RegNotifyChangeKeyValue(sentinelKey, false, REG_NOTIFY_CHANGE_LAST_SET, sentinel), ERROR_SUCCESS);
  // Event 0 fired above and was not armed again, so this write to its key must leave it silent.
  // The sentinel write after it marks the point where that can be judged.
  RegKey first = RegKey::Open(HKEY_LOCAL_MACHINE, keyOf(0), KEY_ALL_ACCESS);
  first.WriteString("again", "2");  // same process this time
  RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Sentinel", KEY_ALL_ACCESS).WriteDword("tick", 2);
  ASSERT_TRUE(sentinel.Wait(5s));
  EXPECT_FALSE(events[0]->Wait(0ms));

  // KEY_READ includes the notify right, so the empty filter is what gets refused here. In the next
  // call the filter is valid and the missing KEY_NOTIFY is the reason.
  EXPECT_EQ(RegNotifyChangeKeyValue(RegKey::Open(HKEY_LOCAL_MACHINE, "Software", KEY_READ), false, 0, sentinel),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegNotifyChangeKeyValue(RegKey::Open(HKEY_LOCAL_MACHINE, "Software", KEY_QUERY_VALUE), false,
                                    REG_NOTIFY_CHANGE_LAST_SET, sentinel),
            ERROR_ACCESS_DENIED);
}

TEST_F(RegistryProcesses, TwoNotificationsOnOneKeyBothFire) {
  RegKey key = RegKey::Create(HKEY_CURRENT_USER, "Software\\Fonts");
  // Each event has its own arming on the shared key; one change must reach both, not just the
  // first or the last armed.
  RegChangeEvent a, b;
  ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, a), ERROR_SUCCESS);
  ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, b), ERROR_SUCCESS);
  InChild([] {
    RegKey::Open(HKEY_CURRENT_USER, "Software\\Fonts", KEY_ALL_ACCESS).WriteString("Font (TrueType)", "f.ttf");
    return 0;
  });
  EXPECT_TRUE(a.Wait(2s));
  EXPECT_TRUE(b.Wait(2s));
}

TEST_F(RegistryProcesses, ChangesBetweenReportAndReArmingAreReported) {
  RegKey key = RegKey::Create(HKEY_LOCAL_MACHINE, "Software\\Type 1 Fonts", KEY_ALL_ACCESS);
  RegChangeEvent event;
  // The write is complete when this returns, because InChild waits for the child to exit.
  auto write = [](const char* name) {
    InChild([name] {
      RegKey::Open(HKEY_LOCAL_MACHINE, "Software\\Type 1 Fonts", KEY_ALL_ACCESS).WriteMultiString(name, {"T", "a", "b"});
      return 0;
    });
  };
  ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event), ERROR_SUCCESS);
  write("first");
  ASSERT_TRUE(event.Wait(2s));
  // No arming is active at this moment. The next one has to compare with the state last reported
  // rather than the current one, or this write would be lost.
  write("second");  // while the owner is still handling the first report
  ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event), ERROR_SUCCESS);
  EXPECT_TRUE(event.Wait(2s));
  // Nothing new since: the next arming waits for the next change.
  ASSERT_EQ(RegNotifyChangeKeyValue(key, false, REG_NOTIFY_CHANGE_LAST_SET, event), ERROR_SUCCESS);
  // The timeout leaves this arming pending, so the third write fires it with no further call.
  EXPECT_FALSE(event.Wait(300ms));
  write("third");
  EXPECT_TRUE(event.Wait(2s));
}

} // namespace registry_process_test
} // namespace
