// The splash and its start-up state machine in the test process, with the
// real service and client library: each failure's text, the way through to
// the main window, the service that still starts, Esc, the time-outs on the
// injected clock, and the order of the program's unit finalisation.
#include "desktop/shell/tests/shell_fixture.h"

#include "desktop/client/fontlibapi/loader.h"
#include "desktop/shell/datamodule/resources.h"
#include "desktop/shell/datamodule/shared.h"
#include "foundation/utils/initializer.h"

#include <QElapsedTimer>
#include <QKeyEvent>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace qv::glyphwarden::testing {
namespace {
namespace starter_test {

// Drives the start-up in two ways: through the whole splash with RunSplash, whose result and
// recorded lines are compared with the expected texts, and by calling Step on a starter directly
// while the test moves the clock. A failed start shows in three places together: a result other
// than 1, red closing lines and the application's terminated flag. A slow service is played by a
// stub library in front of the real one, steered by environment variables and files under
// QUORVANE_ROOT. Units, terminated flag and client object belong to the whole process, so each run
// depends on what the one before reset.
const QColor kRed(0xFF, 0, 0), kGreen(0, 0x80, 0), kBlack(0, 0, 0);

class Starter : public ShellFixture {};

TEST_F(Starter, EachStartFailureShowsItsTextInRedAndEndsTheSplash) {
  struct Case {
    const char* name;
    std::string library;
    bool recordService;
    std::vector<std::string> failure;
  };
  const Case cases[] = {
      {"no library", "/nonexistent/libNimbrel.so", false,
       {"- Unable to load the font service library! Please re-install Glyphwarden."}},
      {"not recorded", QV_NIMBREL_LIBRARY, false, {"- The font service is not installed! Please re-install Glyphwarden."}},
      {"stopped", QV_NIMBREL_LIBRARY, true,
       {"- The font service is not running!", "- Please run Millwright or contact customer support."}},
  };
  std::unique_ptr<ServiceProgram> service;
  for (const Case& c : cases) {
    // Creating the ServiceProgram is what records the service; Start is not called here, which
    // makes the "stopped" case. The object stays for later rounds, so cases that need an
    // unrecorded service must come before it in the table.
    if (c.recordService && !service)
      service = std::make_unique<ServiceProgram>();
    // All cases share one process: without these resets the flag set by the first failure would
    // satisfy the terminated check of the next case.
    RestartUnits();
    vcl::forms::ResetTerminatedForTesting();
    QElapsedTimer elapsed;
    elapsed.start();
    const SplashRun run = RunSplash(c.library);
    EXPECT_NE(run.result, 1) << c.name;
    EXPECT_TRUE(vcl::forms::ApplicationTerminated()) << c.name;
    // The text stays one fail interval before the end.
    EXPECT_GE(elapsed.elapsed(), StarterTimings().FailMs) << c.name;
    std::vector<std::string> expected{"- Initializing..."};
    expected.insert(expected.end(), c.failure.begin(), c.failure.end());
    EXPECT_EQ(run.Texts(), expected) << c.name;
    for (std::size_t i = 1; i < run.lines.size(); ++i)
      EXPECT_EQ(run.lines[i].color, kRed) << c.name << ": " << run.lines[i].text;
  }
}

TEST_F(Starter, AgainstTheRunningServiceTheSplashEndsWithTheModulesStarted) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  // A service that is still starting would add its own lines to the splash, and the exact list of
  // five texts below would not match.
  WaitUntilReady();
  const SplashRun run = RunSplash(QV_NIMBREL_LIBRARY, [](forms::TSplashScreen& aSplash) {
    // Alt+F4 is refused while the start-up runs.
    EXPECT_FALSE(aSplash.close());
  });
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.Texts(), (std::vector<std::string>{"- Initializing...", "- Connecting to the font service...",
                                                   "- Loading settings...", "- Loading modules...",
                                                   "- Starting Glyphwarden..."}));
  EXPECT_EQ(run.lines.back().color, kGreen);
  EXPECT_EQ(run.lines.front().color, kBlack);
  TGlyphwardenClient* client = GlyphwardenClient();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->Status(), csReadyToRock);
  EXPECT_EQ(client->Operations(), coLoadLibrary | coLoadModules | coStartModules);
  EXPECT_TRUE(client->Modules().TakeFailures().empty());
  EXPECT_FALSE(vcl::forms::ApplicationTerminated());
  // Steps 8 and 9: the pictures and the actions, which answer for the shell.
  ASSERT_NE(ResourceModule(), nullptr);
  EXPECT_EQ(ResourceModule()->ilIcons16().Count(), datamodule::kIconCount);
  ASSERT_NE(SharedActions(), nullptr);
  EXPECT_EQ(datamodule::SharedModule(), SharedActions());
  EXPECT_EQ(desktop::ShellServices(), SharedActions());

  // Disconnecting twice: the second does nothing; the library is gone.
  client->Disconnect();
  EXPECT_EQ(client->Status(), csDisconnectedInternal);
  EXPECT_EQ(client->Operations(), 0);
  EXPECT_FALSE(desktop::TFontLibraryLoader::Loaded());
  client->Disconnect();
  EXPECT_EQ(client->Status(), csDisconnectedInternal);
}

// The stand-in library in front of the real one answers "still starting"
// for the first connects.
struct StartingLibrary {
  // Must be built before the splash runs, as the stub writes its log line while it is being
  // loaded. The stub lowers the count by one at each connect: with 2, two connects are told "still
  // starting" and the third, finding 0, goes to the real library. QUORVANE_ROOT has to be set,
  // since a path cannot be made from a null pointer.
  explicit StartingLibrary(int aTimes) {
    const std::filesystem::path root = std::getenv("QUORVANE_ROOT");
    fCount = (root / "starting").string();
    fLoads = (root / "loads").string();
    std::ofstream(fCount) << aTimes;
    ::setenv("QV_STUB_STARTING_FILE", fCount.c_str(), 1);
    ::setenv("QV_STUB_LOAD_LOG", fLoads.c_str(), 1);
    ::setenv("QV_REAL_NIMBREL", QV_NIMBREL_LIBRARY, 1);
  }
  // The variables hold for the whole process, so they are removed before another test can load the
  // stub with them.
  ~StartingLibrary() {
    ::unsetenv("QV_STUB_STARTING_FILE");
    ::unsetenv("QV_STUB_LOAD_LOG");
    ::unsetenv("QV_REAL_NIMBREL");
  }
  // Counts the lines of the log, 0 if there is no file. The stub writes from a constructor
  // function, which runs only when the library is really mapped; opening it again while it is
  // still loaded adds no line. The count therefore also shows that the library was unloaded
  // between tries.
  int Loads() const {
    std::ifstream in(fLoads);
    int count = 0;
    for (std::string line; std::getline(in, line);)
      ++count;
    return count;
  }
  std::string fCount, fLoads;
};

TEST_F(Starter, AServiceThatStillStartsMakesTheStarterReloadTheLibraryEachTime) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  WaitUntilReady();
  StartingLibrary library(2);
  const SplashRun run = RunSplash(QV_STUB_SHELL);
  ASSERT_EQ(run.result, 1);
  const std::string pause = "- The font service is still starting...";
  const std::vector<std::string> texts = run.Texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), pause), 2);
  // Either of two colours is accepted for the waiting text, so the test does not depend on which
  // one a given try shows.
  for (const Line& line : run.lines) {
    if (line.text == pause) {
      EXPECT_TRUE(line.color == QColor(0x80, 0, 0x80) || line.color == QColor(0x80, 0x80, 0));
    }
  }
  EXPECT_EQ(texts.back(), "- Starting Glyphwarden...");
  // Loaded once for each try: the first and after each report.
  EXPECT_EQ(library.Loads(), 3);
  EXPECT_EQ(GlyphwardenClient()->Status(), csReadyToRock);
}

TEST_F(Starter, EscWhileWaitingAbortsAndTheProgramEndsAfterTheText) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  // Far more refusals than the test can use up: no connect reaches the real service, so the wait
  // can end only by Esc or a time-out.
  StartingLibrary library(1000000);
  const SplashRun run = RunSplash(QV_STUB_SHELL, [](forms::TSplashScreen& aSplash) {
    // Sent from a timer so that the start-up is already waiting when the key arrives. With the
    // splash as context object, the call is dropped if the splash is destroyed first.
    QTimer::singleShot(200, &aSplash, [&aSplash] {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(&aSplash, &escape);
    });
  });
  EXPECT_NE(run.result, 1);
  EXPECT_TRUE(vcl::forms::ApplicationTerminated());
  ASSERT_FALSE(run.lines.empty());
  EXPECT_EQ(run.lines.back().text, "- Aborted by user.");
  EXPECT_EQ(run.lines.back().color, kRed);
}

TEST_F(Starter, ALibraryLoadedAgainAfterAResetIsLetGoByTheNextDisconnect) {
  TGlyphwardenStarter starter(QV_NIMBREL_LIBRARY);
  TGlyphwardenClient& client = *GlyphwardenClient();
  starter.Reset();
  EXPECT_EQ(client.Status(), csDisconnectedInternal);
  // Loads without connecting, so the Disconnect that follows has a library to let go but no
  // connection to end.
  ASSERT_TRUE(client.LoadLibrary());
  client.Disconnect();
  EXPECT_EQ(client.Operations(), 0);
  EXPECT_FALSE(desktop::TFontLibraryLoader::Loaded());
}

TEST_F(Starter, TheTimeOutCountsFromCreationAndIsLongerJustAfterBoot) {
  struct Case {
    std::uint64_t start, now;
    bool timedOut;
  };
  // 150000 ms while the machine is up less than 250000 ms, else 30000 ms.
  const Case cases[] = {{1000, 151000, false}, {1000, 151001, true}, {1000, 40000, false},
                        {300000, 330000, false}, {300000, 330001, true}};
  for (const Case& c : cases) {
    std::uint64_t clock = c.start;
    // Installed before the starter is built, because the starter takes its start time from this
    // clock. Moving the variable afterwards lets minutes pass without waiting.
    StarterTimings().TickCount = [&clock] { return clock; };
    TGlyphwardenStarter starter(QV_NIMBREL_LIBRARY);
    std::vector<std::pair<std::string, TStarterStatus>> reported;
    starter.OnStatus = [&](const std::string& aText, TStarterStatus aStatus) { reported.emplace_back(aText, aStatus); };
    clock = c.now;
    starter.Step();
    if (c.timedOut) {
      ASSERT_EQ(reported.size(), 1u);
      EXPECT_EQ(reported[0].first, "Failed to start Glyphwarden.");
      EXPECT_EQ(reported[0].second, ssFail);
      // No advance: the terminate comes one fail interval later still.
      EXPECT_EQ(starter.CurrentStep(), TGlyphwardenStarter::kFailStep);
      starter.Step();
      EXPECT_EQ(starter.CurrentStep(), TGlyphwardenStarter::kTerminateStep);
      EXPECT_EQ(starter.Interval(), StarterTimings().FailMs);
    } else {
      EXPECT_TRUE(reported.empty()) << c.start << " " << c.now;
      // In time, the single Step reports nothing and just moves on to step 1.
      EXPECT_EQ(starter.CurrentStep(), 1u);
    }
  }
  vcl::forms::ResetTerminatedForTesting();
}

// Records, at its own finalisation, whether the client object was gone.
bool gClientGoneAtFinalize = false;
// Ignores the other events; the flag is written only when this unit's own turn in the finalisation
// comes.
void ProbeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieFinalize)
    gClientGoneAtFinalize = GlyphwardenClient() == nullptr;
}

// Does not use the Starter fixture, so it sets up the units and the application window itself and
// undoes both at the end.
TEST(ProgramUnits, TheStarterClosesRegistrationAndItsClientGoesFirst) {
  TUnitInitializer::ResetForTesting(true);
  windows::THookableWindow application("TApplication");
  windows::THookableWindow::SetApplication(&application);
  // Has to come before RegisterProgramUnits, after which registration is closed.
  TUnitInitializer::Register(ProbeUnit, 49);
  RegisterProgramUnits();
  // Registering after the starter's unit is too late.
  EXPECT_THROW(TUnitInitializer::Register(ProbeUnit, 60), std::exception);
  TUnitInitializer::Initialize();
  { TGlyphwardenStarter starter(QV_NIMBREL_LIBRARY); }
  ASSERT_NE(GlyphwardenClient(), nullptr);  // outlives the starter
  TUnitInitializer::Finalize();
  EXPECT_TRUE(gClientGoneAtFinalize);
  EXPECT_EQ(GlyphwardenClient(), nullptr);
  TUnitInitializer::ResetForTesting(true);
  ResetFreedSingletonsForTesting();
  // The window is local to this test; left installed, the pointer would dangle once the test
  // returns.
  windows::THookableWindow::SetApplication(nullptr);
}

} // namespace starter_test
} // namespace
} // namespace qv::glyphwarden::testing
