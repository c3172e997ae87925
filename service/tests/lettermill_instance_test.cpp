/*
 * Runs TLettermillInstance inside the test process with recording connectors and modules, and
 * checks the order of its start and stop, its handling of failures and its single-instance rule.
 * Two traces are compared: the events the recorders note, and the statuses the instance reports to
 * the fixture's observer. A test sets the database check, failing step or boot id first, then
 * calls Make and StartAndSettle, and finally StopService. Destroying the instance yields the last
 * status, so tests that compare the whole trace reset it before they look.
 */
#include "service/lettermill/main.h"

#include "foundation/utils/watchdog.h"
#include "foundation/windows/atom.h"
#include "service/lettermill/modules.h"
#include "service/testhost/recorders.h"
#include "service/threading/mrewsync.h"
#include "testing/child_process.h"
#include "testing/service_watch.h"

#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {
namespace lettermill_instance_test {

using namespace std::chrono_literals;

using qv::testing::Eventually;

// A module that other tests look up by its exact class.
class TFinderModule : public TLettermillModule {
  QV_OBJECT(TFinderModule, ELettermillModuleException)

public:
  using TLettermillModule::TLettermillModule;
};

// The lifecycle does not depend on the databases; the service tests run the real checks.
bool PassingCheck(TLettermillInstance&) { return true; }

// SetUp makes no instance, so a test can first change what the instance will meet, such as the
// database check, the registered modules or the boot id.
class LettermillInstance : public ::testing::Test {
protected:
  void SetUp() override {
    LettermillMainUnit(ieInitialize);
    testhost::RegisterRecorders();
    testhost::SetRecordFile("");
    // The failing step is set through the test host, not held in the fixture. The failures test
    // ends with one still set, so it is cleared before each test.
    testhost::SetFailingStep("");
    testhost::ClearRecordedEvents();
    SetDatabaseCheckProc(PassingCheck);
  }
  void TearDown() override {
    // The instance goes first, while the check, the observer's targets and the initialized unit
    // are still there. Its destruction may also stop it, so the watchdog is disarmed only
    // afterwards.
    fInstance.reset();
    SetDatabaseCheckProc(nullptr);
    TGlobalAtom::SetBootIdSource({});
    // Stopping arms a self-destructing watchdog; this process goes on.
    TWatchDog::Disarm();
    LettermillMainUnit(ieFinalize);
  }

  // The assignment builds the new instance before it destroys an old one. Where two must not exist
  // together, the caller resets fInstance first. fStatuses is not cleared, so statuses of
  // successive instances add up within a test.
  TLettermillInstance& Make() {
    fInstance = std::make_unique<TLettermillInstance>();
    fInstance->SetStatusObserver([this](TLettermillInstance&, TLettermillStatus aStatus) {
      std::lock_guard guard(fLock);
      fStatuses.push_back(aStatus);
    });
    return *fInstance;
  }

  // Starts and waits until the start has run to its end, either way.
  void StartAndSettle() {
    fInstance->StartService();
    // The started status is looked for in the collected list, the fatal one on the instance
    // itself. Accepting both lets the failure cases use this helper too; the caller then checks
    // which one it got.
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard guard(fLock);
      return std::find(fStatuses.begin(), fStatuses.end(), lmsStarted) != fStatuses.end() ||
             fInstance->Status() == lmsFatalError;
    }));
  }

  // Returns a copy taken under the lock, as plain numbers that can be compared with the literal
  // lists in the tests.
  std::vector<int> Statuses() {
    std::lock_guard guard(fLock);
    return {fStatuses.begin(), fStatuses.end()};
  }

  // Picks events by their step and keeps the order in which they were recorded: ".Create" matches
  // "TRecModuleA.Create". The size check comes first because the subtraction would wrap around for
  // an event shorter than the suffix.
  static std::vector<std::string> Matching(const std::string& aSuffix) {
    std::vector<std::string> out;
    for (const std::string& e : testhost::RecordedEvents())
      if (e.size() >= aSuffix.size() && e.compare(e.size() - aSuffix.size(), aSuffix.size(), aSuffix) == 0)
        out.push_back(e);
    return out;
  }
  static bool Recorded(const std::string& aEvent) {
    auto events = testhost::RecordedEvents();
    return std::find(events.begin(), events.end(), aEvent) != events.end();
  }

  // Declared before fLock and fStatuses, so it would be destroyed after them. The observer writes
  // to both, even during the instance's destruction, which is why TearDown resets it explicitly.
  std::unique_ptr<TLettermillInstance> fInstance;
  std::mutex fLock;
  std::vector<TLettermillStatus> fStatuses;
};

// Between start and stop the instance thread sleeps without waking up, and
// a stop reaches it at once.
TEST_F(LettermillInstance, AnIdleInstanceSleepsUntilItsStopAndStopsAtOnce) {
#ifdef QV_UNDER_SANITIZER
  GTEST_SKIP() << "measures wake-ups and time";
#endif
  Make();
  StartAndSettle();
  ASSERT_EQ(fInstance->Status(), lmsStarted);
  const pid_t thread = static_cast<pid_t>(fInstance->ThreadId());
  const long before = testing::ThreadWakeUps(::getpid()).at(thread);
  std::this_thread::sleep_for(1s);
  // One stray wake-up is allowed. A thread polling every 100 ms would show about ten in this
  // second.
  EXPECT_LE(testing::ThreadWakeUps(::getpid()).at(thread) - before, 1);

  // The fastest of a few stops: a busy machine only ever adds to the time.
  auto fastest = std::chrono::steady_clock::duration::max();
  // Ends at the first stop under 50 ms: with times of 80 ms and 30 ms it makes two runs. Run 0
  // stops the instance measured above; later runs need a new one.
  for (int run = 0; run < 5 && fastest >= 50ms; ++run) {
    if (run > 0) {
      fInstance.reset();
      Make();
      StartAndSettle();
    }
    const auto start = std::chrono::steady_clock::now();
    // StopService returns only when the stop is complete, as the status check below confirms, so
    // the measured time covers the whole stop.
    fInstance->StopService();
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
    EXPECT_EQ(fInstance->Status(), lmsStoppedService);
  }
  EXPECT_LT(fastest, 50ms) << std::chrono::duration_cast<std::chrono::microseconds>(fastest).count() << " us";
}

// Every phase finishes for all objects before the next begins, and connectors are created, loaded
// and started before the first module is made. The modules' own phases are then framed by calls to
// the connectors.
TEST_F(LettermillInstance, RunsEveryObjectThroughItsLifecycleAndTakesThemDownInMirrorOrder) {
  Make();
  StartAndSettle();
  EXPECT_EQ(fInstance->Status(), lmsStarted);
  fInstance->StopService();
  fInstance.reset();

  std::vector<std::string> expected = {
      "TRecConnectorX.Create", "TRecConnectorY.Create", "TRecConnectorX.Load", "TRecConnectorY.Load",
      "TRecConnectorX.Start", "TRecConnectorY.Start",
      "TRecModuleA.Create", "TRecModuleB.Create", "TRecModuleC.Create",
      "TRecConnectorX.ModulesLoading", "TRecConnectorY.ModulesLoading",
      "TRecModuleA.LoadModule", "TRecModuleB.LoadModule", "TRecModuleC.LoadModule",
      "TRecConnectorX.ModulesLoaded", "TRecConnectorY.ModulesLoaded",
      "TRecConnectorX.ModulesStarting", "TRecConnectorY.ModulesStarting",
      "TRecModuleA.StartModule", "TRecModuleB.StartModule", "TRecModuleC.StartModule",
      "TRecModuleA.ModulesStarted", "TRecModuleB.ModulesStarted", "TRecModuleC.ModulesStarted",
      "TRecConnectorX.ModulesStarted", "TRecConnectorY.ModulesStarted",
  };
  expected.insert(expected.end(), testhost::kStopOrder.begin(), testhost::kStopOrder.end());
  EXPECT_EQ(testhost::RecordedEvents(), expected);

  // These are the status values in the order reported, which is not ascending: 9 to 11 come before
  // 2, and 15 before 13. Renumbering the enum changes this list and the one in the failed database
  // check test.
  const std::vector<int> statuses = {9, 10, 11, 2, 3, 4, 5, 6, 7, 8, 12,
                                     15, 13, 17, 18, 19, 20, 21, 22, 14, 16, 23, 24};
  EXPECT_EQ(Statuses(), statuses);
}

// A failing create, load or start step ends the start in the fatal-error
// status with the failure's message; whatever was made is still stopped and
// freed, last first. Stop-side failures are logged and the walk goes on.
TEST_F(LettermillInstance, FailuresFollowTheStartAndStopRules) {
  struct Case {
    const char* failing;
    bool fatal;               // the start ends in the fatal-error status
    const char* notReached;   // an event that must not happen
    const char* stillReached; // an event that must still happen
  };
  // The stop side covers every object made, however far it got. When TRecModuleB.LoadModule fails,
  // TRecModuleC is never loaded, yet its UnloadModule is still called. When TRecModuleB.Create
  // fails, TRecModuleC does not exist and TRecModuleA is still unloaded. When TRecConnectorY.Start
  // fails, no module is made at all, but TRecConnectorX is stopped.
  const Case cases[] = {
      {"TRecModuleB.Create", true, "TRecModuleC.Create", "TRecModuleA.UnloadModule"},
      {"TRecModuleB.LoadModule", true, "TRecModuleC.LoadModule", "TRecModuleC.UnloadModule"},
      {"TRecModuleB.StartModule", true, "TRecModuleC.StartModule", "TRecModuleC.StopModule"},
      {"TRecModuleA.ModulesStarted", true, "TRecConnectorX.ModulesStarted", "TRecModuleA.ModulesStopped"},
      {"TRecConnectorY.Start", true, "TRecModuleA.Create", "TRecConnectorX.Stop"},
      {"TRecConnectorX.ModulesLoading", true, "TRecModuleA.LoadModule", "TRecModuleA.Free"},
      {"TRecModuleB.StopModule", false, "", "TRecModuleA.StopModule"},
      {"TRecModuleB.UnloadModule", false, "", "TRecModuleA.UnloadModule"},
      {"TRecConnectorY.ModulesStopping", false, "", "TRecModuleC.StopModule"},
      {"TRecConnectorY.Stop", false, "", "TRecConnectorX.Stop"},
      // The one stop-side step that raises: the rest of the stop sequence is left out.
      {"TRecModuleB.ModulesStopped", false, "TRecModuleA.UnloadModule", "TRecModuleA.Free"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    testhost::ClearRecordedEvents();
    testhost::SetFailingStep(c.failing);
    {
      // All cases share one fixture. A started status left from the case before would end the wait
      // in StartAndSettle at once.
      std::lock_guard guard(fLock);
      fStatuses.clear();
    }
    Make();
    StartAndSettle();
    if (c.fatal) {
      EXPECT_EQ(fInstance->Status(), lmsFatalError);
      EXPECT_EQ(fInstance->LastError(), std::string(c.failing) + " failed");
    } else {
      // The failing step of these cases belongs to the stop, so the start must not notice it.
      EXPECT_EQ(fInstance->Status(), lmsStarted);
    }
    fInstance->StopService();
    fInstance.reset();

    // An empty name means that the case has no event to rule out.
    if (*c.notReached) {
      EXPECT_FALSE(Recorded(c.notReached));
    }
    EXPECT_TRUE(Recorded(c.stillReached));
    // Every object made is freed exactly once, in the reverse of the order made.
    // A constructor that raised made no object.
    std::vector<std::string> created = Matching(".Create");
    // Removes something only when the failing step is itself a .Create; for a case such as
    // TRecModuleB.StopModule the list stays as it is.
    std::erase(created, std::string(c.failing));
    std::vector<std::string> freed = Matching(".Free");
    // Cuts the step off so that both lists hold bare names: "TRecModuleA.Create" and
    // "TRecModuleA.Free" both become "TRecModuleA".
    auto stripped = [](std::vector<std::string> v, const char* suffix) {
      for (std::string& s : v)
        s.resize(s.size() - std::char_traits<char>::length(suffix));
      return v;
    };
    created = stripped(created, ".Create");
    freed = stripped(freed, ".Free");
    auto modulesOf = [](const std::vector<std::string>& v, bool modules) {
      std::vector<std::string> out;
      for (const std::string& s : v)
        if ((s.find("Module") != std::string::npos) == modules)
          out.push_back(s);
      return out;
    };
    // Modules and connectors are compared apart, so this checks the order within each group and
    // not between them. Modules made as A, B, C must be freed as C, B, A.
    for (bool modules : {true, false}) {
      std::vector<std::string> c1 = modulesOf(created, modules);
      std::reverse(c1.begin(), c1.end());
      EXPECT_EQ(modulesOf(freed, modules), c1);
    }
    // Whatever happened, the stop reached the end of its statuses.
    std::vector<int> statuses = Statuses();
    EXPECT_EQ(statuses.back(), lmsDestroyed);
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), lmsStoppedService), statuses.end());
  }
}

// Lets the test tell that the fatal status came from its own check and not from some other failure
// of the start.
bool gCheckRan = false;
// Sets the message and code itself before returning false; the test then expects exactly these to
// survive later errors.
bool FailingCheck(TLettermillInstance& aInstance) {
  gCheckRan = true;
  aInstance.SetFatalError("Database manager reports database has a serious problem!: damaged", ecDiskFull);
  return false;
}

TEST_F(LettermillInstance, AFailedDatabaseCheckKeepsTheFatalStatusUntilTheStopAndMakesNoModules) {
  SetDatabaseCheckProc(FailingCheck);
  Make();
  StartAndSettle();
  ASSERT_TRUE(gCheckRan);
  EXPECT_EQ(fInstance->Status(), lmsFatalError);
  EXPECT_EQ(fInstance->LastErrorCode(), ecDiskFull);

  // Later start-side statuses do not leave the fatal status, nor does a second error replace the first.
  fInstance->SetStatus(lmsStarted);
  fInstance->SetFatalError("second");
  EXPECT_EQ(fInstance->Status(), lmsFatalError);
  EXPECT_EQ(fInstance->LastError(), "Database manager reports database has a serious problem!: damaged");
  EXPECT_EQ(fInstance->LastErrorCode(), ecDiskFull);
  // The check runs after the connectors are created and before any module is, so a failed one
  // leaves only the connectors to free.
  EXPECT_TRUE(Matching(".Create") == std::vector<std::string>({"TRecConnectorX.Create", "TRecConnectorY.Create"}));
  EXPECT_EQ(fInstance->MainDBSync(), nullptr);

  fInstance->StopService();
  EXPECT_EQ(fInstance->Status(), lmsStoppedService);
  fInstance.reset();
  EXPECT_TRUE(Recorded("TRecConnectorX.Free"));
  std::vector<int> statuses = Statuses();
  // Stopping leaves the fatal status: 13 onwards take effect again.
  auto fatal = std::find(statuses.begin(), statuses.end(), lmsFatalError);
  ASSERT_NE(fatal, statuses.end());
  // The list starts right after the fatal status with 15, so the lmsStarted set by hand above
  // never reached the observer. The rest equals the stop half of an undisturbed run.
  EXPECT_EQ(std::vector<int>(fatal + 1, statuses.end()), (std::vector<int>{15, 13, 17, 18, 19, 20, 21, 22, 14, 16, 23, 24}));
}

TEST_F(LettermillInstance, GetModuleFindsOnlyTheExactClass) {
  // Has to come before the start, which makes the modules from the registered classes.
  TAbstractLettermillModule::Register<TFinderModule>();
  Make();
  StartAndSettle();
  ASSERT_EQ(fInstance->Status(), lmsStarted);
  ASSERT_NE(fInstance->MainDBSync(), nullptr);
  EXPECT_EQ(fInstance->MainDBSync()->SyncName(), "DBMain");
  EXPECT_EQ(fInstance->ViewDBSync()->SyncName(), "DBView");

  TFinderModule& found = fInstance->GetModule<TFinderModule>();
  EXPECT_EQ(found.ClassName(), "TFinderModule");
  try {
    // TFinderModule derives from TLettermillModule, so a lookup that accepted descendants would
    // return it here. Only the exception shows that the exact class is compared.
    fInstance->GetModule<TLettermillModule>();
    FAIL() << "a parent class matched";
  } catch (const ELettermillException& e) {
    EXPECT_EQ(e.Message(), "Module \"TLettermillModule\" does not exist!");
  }
  fInstance->StopService();
}

// Compares the number of statuses as well as the last one, since a repeated stop sequence could
// end in the same status again.
TEST_F(LettermillInstance, StopServiceOnAnEndedThreadChangesNothing) {
  Make();
  StartAndSettle();
  fInstance->StopService();
  const size_t seen = Statuses().size();
  fInstance->StopService();
  EXPECT_EQ(Statuses().size(), seen);
  EXPECT_EQ(fInstance->Status(), lmsStoppedService);
}

TEST_F(LettermillInstance, ASecondServiceFindsTheMutexTaken) {
  testing::ReadySignal ready;
  // The holder is a process of its own, so the mutex is tested between processes. It signals only
  // after StartService has returned, when the mutex is already taken, and then loops to keep its
  // instance alive until killed. The return is never reached; it gives the lambda its int result.
  testing::ChildProcess holder([&] {
    TLettermillInstance instance;
    instance.StartService();
    ready.Signal();
    for (;;)
      std::this_thread::sleep_for(1s);
    return 0;
  });
  ASSERT_TRUE(ready.WaitFor(30s));
  SetDatabaseCheckProc(PassingCheck);
  Make();
  // The refusal is thrown to the caller of StartService and is not a fatal status: the observer
  // hears nothing.
  try {
    fInstance->StartService();
    FAIL() << "second service started";
  } catch (const ELettermillException& e) {
    EXPECT_EQ(e.Message(), "Start: Another service is already running");
  }
  EXPECT_EQ(Statuses(), std::vector<int>());
  // SIGKILL runs no destructor in the holder, so the mutex must come free through the death of the
  // process alone. Wait makes sure that it has ended before the next attempt. That attempt uses
  // the same instance, which shows that a refused start leaves it usable.
  holder.Kill(SIGKILL);
  holder.Wait();
  // With the holder gone, this one starts.
  StartAndSettle();
  EXPECT_EQ(fInstance->Status(), lmsStarted);
  fInstance->StopService();
}

// The answer depends on the boot id and outlives the instance: boot-A gives true, then false for a
// second instance, and boot-B gives true again. Each instance is destroyed before the next is
// made, and none needs to be started for the answer.
TEST_F(LettermillInstance, FirstSessionRunOnlyOnTheFirstStartSinceBoot) {
  TGlobalAtom::SetBootIdSource([] { return std::string("boot-A"); });
  EXPECT_TRUE(Make().FirstSessionRun());
  fInstance.reset();
  EXPECT_FALSE(Make().FirstSessionRun());
  fInstance.reset();
  TGlobalAtom::SetBootIdSource([] { return std::string("boot-B"); });
  EXPECT_TRUE(Make().FirstSessionRun());
}

TEST(LettermillGUID, RandomIdentitiesDiffer) {
  TGUID a, b;
  NewRandomGUID(a);
  NewRandomGUID(b);
  EXPECT_NE(a, b);
  // Also compared with a default TGUID, so that an identity left unfilled does not pass.
  EXPECT_NE(a, TGUID());
}

} // namespace lettermill_instance_test
} // namespace
} // namespace qv
