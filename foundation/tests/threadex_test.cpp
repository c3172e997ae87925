#include "foundation/threading/threadex.h"

#include "foundation/threading/threadlist.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/event.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include "testing/eventually.h"

#include <gtest/gtest.h>
#include <semaphore>
#include <thread>

namespace {
namespace threadex_test {

using namespace qv;
using namespace std::chrono_literals;

// Waits up to 20 s for a condition: "it happens" checks on a loaded machine.
using qv::testing::Eventually;

// The thread's line in the registry dump ("" when absent).
std::string RegistryLine(const TThreadEx& aThread) {
  std::vector<std::string> lines;
  threading::TThreadList::Output(lines);
  std::string found;
  for (auto& line : lines)
    if (line.find(" : " + aThread.Name() + " - ") != std::string::npos)
      found = line;
  return found;
}

// One iteration per permit; the count says how many iterations began.
class Stepper : public TThreadEx {
public:
  std::atomic<int> count{0};
  std::counting_semaphore<1000> permits{0};
  std::atomic<bool> executed{false};

  Stepper() : TThreadEx("Stepper") {}
  ~Stepper() override { Shutdown(); }

protected:
  void TerminateRequested() override { permits.release(); }
  void Execute() override {
    executed = true;
    while (!CheckTerminated()) {
      ++count;
      permits.acquire();
    }
  }
};

// Runs a given body.
class Body : public TThreadEx {
public:
  explicit Body(std::function<void(Body&)> aBody) : TThreadEx("Body"), fBody(std::move(aBody)) {}
  ~Body() override { Shutdown(); }
  using TThreadEx::CheckTerminated;

protected:
  void Execute() override { fBody(*this); }

private:
  std::function<void(Body&)> fBody;
};

TEST(ManagedThread, StartsBlockedRunsPausesResumesAndTerminates) {
  Stepper t;
  EXPECT_TRUE(t.Suspended());
  EXPECT_NE(RegistryLine(t), "");
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(t.executed) << "ran before Start";

  t.Start();
  ASSERT_TRUE(Eventually([&] { return t.count == 1; }));
  EXPECT_NE(RegistryLine(t).find(" - Running (since "), std::string::npos) << RegistryLine(t);

  // Paused: the running iteration ends and the body holds at CheckTerminated.
  t.Pause();
  EXPECT_FALSE(t.Running());
  t.permits.release();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(t.count, 1);

  t.Resume();
  ASSERT_TRUE(Eventually([&] { return t.count == 2; }));

  // Pause, then Terminate: the paused body wakes and sees the flag.
  t.Pause();
  t.permits.release();
  std::this_thread::sleep_for(50ms);
  t.Terminate();
  EXPECT_TRUE(t.WaitFor(20000));
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.count, 2);
  EXPECT_NE(RegistryLine(t).find(" - Terminated (since "), std::string::npos) << RegistryLine(t);
  EXPECT_NE(RegistryLine(t).find("You have been Terminated"), std::string::npos);
}

TEST(ManagedThread, TerminateBeforeStartSkipsTheBody) {
  Stepper t;
  t.Terminate();
  t.Terminate();  // no further effect
  EXPECT_TRUE(t.WaitFor(20000));
  EXPECT_FALSE(t.executed);
  EXPECT_EQ(RegistryLine(t).find("Finished"), std::string::npos);
}

// A platform thread whose body ended goes on to the next managed thread at
// once; freeing the first managed thread then waits for its own body only,
// not for the body that runs there now.
TEST(ManagedThread, FreeingOneWaitsOnlyForItsOwnBodyOnAReusedPlatformThread) {
  bool reused = false;
  for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
    auto first = std::make_unique<Body>([](Body&) {});
    first->Start();
    ASSERT_TRUE(first->WaitFor(20000));
    std::binary_semaphore release{0};
    auto second = std::make_unique<Body>([&](Body&) { release.try_acquire_for(60s); });
    second->Start();
    reused = second->ThreadId() == first->ThreadId();
    std::promise<void> freed;
    std::thread freeing([&] {
      first.reset();
      freed.set_value();
    });
    const bool quick = freed.get_future().wait_for(20s) == std::future_status::ready;
    release.release();
    freeing.join();
    second.reset();
    EXPECT_TRUE(quick) << "attempt " << attempt << (reused ? ", platform thread reused" : "");
  }
  EXPECT_TRUE(reused) << "no managed thread ever ran on its predecessor's platform thread";
}

TEST(ManagedThread, NamesCarryTheAddressAndReachTheKernel) {
  Stepper a, b;
  EXPECT_NE(a.Name(), b.Name());
  EXPECT_EQ(a.Name(), "Stepper.@" + std::to_string(reinterpret_cast<uintptr_t>(&a)));
  std::ifstream comm("/proc/self/task/" + std::to_string(a.ThreadId()) + "/comm");
  std::string kernelName;
  std::getline(comm, kernelName);
  EXPECT_EQ(kernelName, a.Name().substr(0, 15));
}

TEST(ManagedThread, WaitForTimesOutOffAndOnTheMainThread) {
  Stepper t;
  t.Start();
  std::atomic<bool> result{true};
  std::thread waiter([&] { result = t.WaitFor(250); });
  waiter.join();
  EXPECT_FALSE(result);

  // On the main thread the wait keeps serving synchronised calls.
  std::atomic<bool> ran{false};
  Body syncer([&](Body& self) {
    TThreadEx::Synchronize("SetRan", [&] { ran = std::this_thread::get_id() != std::thread::id(); });
    while (!self.CheckTerminated())
      TThreadEx::SleepFor(5);
  });
  syncer.Start();
  ASSERT_EQ(threading::CurrentThreadId(), MainThreadId());
  EXPECT_FALSE(syncer.WaitFor(250));
  // On a loaded machine the body may not have queued its call yet.
  ASSERT_TRUE(Eventually([&] { syncer.WaitFor(100); return ran.load(); }));
  syncer.Terminate();
  EXPECT_TRUE(syncer.WaitFor(20000));
}

TEST(ManagedThread, SynchronizeRunsOnThePumpingThread) {
  std::atomic<uint32_t> ranOn{0};
  std::string failure;
  Body t([&](Body&) {
    TThreadEx::Synchronize("Record", [&] { ranOn = threading::CurrentThreadId(); });
    try {
      TThreadEx::Synchronize("Explode", [] { throw Exception("boom"); });
    } catch (const ESynchronizedException& e) {
      failure = e.Message();
    }
  });
  t.Start();
  // While the call waits, the registry shows the caller blocked.
  ASSERT_TRUE(Eventually([&] { return RegistryLine(t).find(" - Blocked (since ") != std::string::npos; }));
  EXPECT_NE(RegistryLine(t).find(") : Synchronizing..."), std::string::npos);
  ASSERT_TRUE(Eventually([&] {
    CheckSynchronize(50);
    return t.WaitFor(0);
  }));
  EXPECT_EQ(ranOn, MainThreadId());
  EXPECT_EQ(failure, "Synchronize (Explode) raised an exception: boom");
  EXPECT_EQ(RegistryLine(t).find("Blocked"), std::string::npos);

  // Plain threads go through the same queue; the main thread calls directly.
  std::atomic<uint32_t> plainRanOn{0};
  std::atomic<bool> plainDone{false};
  std::thread plain([&] {
    TThreadEx::Synchronize([&] { plainRanOn = threading::CurrentThreadId(); });
    plainDone = true;
  });
  ASSERT_TRUE(Eventually([&] {
    CheckSynchronize(50);
    return plainDone.load();
  }));
  plain.join();
  EXPECT_EQ(plainRanOn, MainThreadId());
  uint32_t direct = 0;
  TThreadEx::Synchronize([&] { direct = threading::CurrentThreadId(); });
  EXPECT_EQ(direct, MainThreadId());
}

TEST(ManagedThread, SynchronizeWithoutAMainThreadFails) {
  uint32_t main = MainThreadId();
  SetMainThreadId(0);
  try {
    TThreadEx::Synchronize([] {});
    ADD_FAILURE() << "no exception";
  } catch (const EThreadExException& e) {
    EXPECT_EQ(e.Message(), "Trying to call Synchronize from a DLL context?");
  }
  SetMainThreadId(main);
}

TEST(ManagedThread, ExceptionEndsTheBodyWithoutFinished) {
  TCrashInstance crash("deliberate", 10);
  EXPECT_TRUE(crash.WaitFor(20000));
  EXPECT_FALSE(crash.Finished());
  // The thread ended but was never terminated: destroying it must not hang.
}

TEST(ManagedThread, ObjectEventsAreNamedAfterTheirOwnerAndAutoReset) {
  Stepper owner;
  auto ev = NewObjectEvent(&owner, "fEventObject");
  EXPECT_EQ(ev->Name(), "Stepper.fEventObject@" + std::to_string(reinterpret_cast<uintptr_t>(&owner)));
  EXPECT_FALSE(ev->IsSet());
  ev->Set();
  EXPECT_EQ(ev->Wait(0), platform::WaitResult::Signaled);
  EXPECT_EQ(ev->Wait(0), platform::WaitResult::Timeout);
}

TEST(ManagedThread, EscapedExceptionIsReported) {
  {
    TCrashInstance crash("deliberate crash", 0);
    ASSERT_TRUE(crash.WaitFor(20000));
  }
  bool info = false;
  for (auto& item : TExceptionHandler::InfoItems())
    if (item.fName.rfind("TSubThread.Execute Exception ", 0) == 0 && item.fValue == "Exception: deliberate crash")
      info = true;
  EXPECT_TRUE(info);
  bool report = false;
  for (auto& entry : std::filesystem::directory_iterator(TExceptionHandler::ReportFolder())) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;  // the report is UTF-16LE; its ASCII is enough here
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += bytes[i];
    if (text.find("Exception: deliberate crash") != std::string::npos &&
        text.find("Thread       : TCrashInstance.@") != std::string::npos)
      report = true;
  }
  EXPECT_TRUE(report);
}

} // namespace threadex_test
} // namespace
