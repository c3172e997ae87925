// The program Glyphwarden as real processes on a virtual screen: the splash
// with a stopped service and its end 8 seconds later, the main window
// against the real service, a second instance handing over and ending, a
// stopped or killed first instance, a held application mutex, a service that
// still starts, Esc, SIGTERM and SIGHUP, and the fatal-error window's restart.
#include "desktop/shell/tests/process_host.h"
#include "desktop/shell/tests/shell_fixture.h"

#include "foundation/glyphwarden/mutex.h"
#include "platform/named_mutex.h"

#include <filesystem>
#include <fstream>

namespace qv::glyphwarden::testing {
namespace {
namespace program_process_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kExe = QV_GLYPHWARDEN_EXE;
const std::string kMainWindow = "^Glyphwarden 12\\.0\\.0\\.0$";

class GlyphwardenProcess : public ::testing::Test {
protected:
  ~GlyphwardenProcess() override {
    // Nothing held and no window left behind on the bus.
    EXPECT_FALSE(platform::NamedMutex::IsHeld("Global\\TMainFormGlyphwarden"));
    EXPECT_FALSE(platform::NamedMutex::IsHeld(kAppMutexName));
    std::error_code ec;
    const fs::path windows = fs::path(std::getenv("QUORVANE_ROOT")) / "run" / "sessions";
    for (const auto& entry : fs::recursive_directory_iterator(windows, ec))
      if (entry.path().parent_path().filename() == "windows")
        ADD_FAILURE() << "window left: " << entry.path();
  }

  fs::path Root() const { return std::getenv("QUORVANE_ROOT"); }
  // A killed process leaves its bus windows behind (the bus drops them when
  // it next finds them dead); the test clears what its kill left.
  void RemoveWindowsOf(pid_t aPid) {
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(Root() / "run" / "sessions", ec)) {
      const std::string name = entry.path().filename().string();
      if (entry.path().parent_path().filename() != "windows" || name.find('.') == std::string::npos)
        continue;
      if ((std::stoull(name.substr(0, name.find('.')), nullptr, 16) >> 20) == static_cast<unsigned long long>(aPid))
        fs::remove(entry.path(), ec);
    }
  }
  std::unique_ptr<Process> Start(const std::vector<std::string>& aArgs = {}, const std::string& aExe = kExe,
                                 std::vector<std::string> aEnvironment = {}) {
    std::vector<std::string> args{aExe};
    args.insert(args.end(), aArgs.begin(), aArgs.end());
    const std::vector<std::string> x = fX.Environment();
    aEnvironment.insert(aEnvironment.end(), x.begin(), x.end());
    return std::make_unique<Process>(args, aEnvironment);
  }
  // The program's folder copied with another client library in it.
  std::string CopyProgram(const std::string& aLibrary) {
    const fs::path folder = Root() / "app";
    fs::create_directories(folder);
    fs::copy_file(kExe, folder / "Glyphwarden", fs::copy_options::overwrite_existing);
    if (!aLibrary.empty())
      fs::copy_file(aLibrary, folder / "libNimbrel.so", fs::copy_options::overwrite_existing);
    return (folder / "Glyphwarden").string();
  }
  static void WaitUntilReady() {
    desktop::TGlyphwardenClientModuleList modules;
    desktop::testing::ClientHost host(modules);
    EXPECT_TRUE(host.Connect());
  }

  XServer fX;
};

TEST_F(GlyphwardenProcess, WithoutAServiceTheSplashSaysWhyAndTheProgramEndsEightSecondsLater) {
  // Missing library, service not recorded, recorded but stopped: each shows
  // its text in red.
  std::unique_ptr<ServiceProgram> service;
  for (const int step : {0, 1, 2}) {
    if (step == 2)
      service = std::make_unique<ServiceProgram>();  // recorded, not started
    auto program = Start({}, step == 0 ? CopyProgram("") : kExe);
    EXPECT_FALSE(WaitForWindow("", 10s).empty()) << step;  // the splash (it has no name)
    std::this_thread::sleep_for(3s);
    EXPECT_GT(Screenshot(Root() / "splash.xwd"), 0u);
    EXPECT_GT(RedPixels(Root() / "splash.xwd"), 200u) << step;
    EXPECT_EQ(program->Wait(30s), 0) << step;
    EXPECT_GE(program->Seconds(), 8.0) << step;
    EXPECT_LT(program->Seconds(), 14.0) << step;
    EXPECT_TRUE(FindWindows(kMainWindow).empty());
  }
}

TEST_F(GlyphwardenProcess, TheMainWindowComesUpAndASecondStartHandsOverAndEnds) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  WaitUntilReady();
  auto first = Start({"-AC"});
  const std::string window = WaitForWindow(kMainWindow);
  ASSERT_FALSE(window.empty());
  EXPECT_GT(Screenshot(Root() / "main.xwd"), 0u);
  EXPECT_EQ(RedPixels(Root() / "main.xwd"), 0u);

  // A second start shows nothing and ends at once.
  auto second = Start({"a b", "c"});
  EXPECT_EQ(second->Wait(10s), 0);
  EXPECT_LT(second->Seconds(), 2.0);
  EXPECT_EQ(FindWindows(kMainWindow).size(), 1u);

  // The first ends by itself ("-AC"): closing exits 0.
  EXPECT_EQ(first->Wait(30s), 0);
  EXPECT_TRUE(FindWindows(kMainWindow).empty());
}

// A shutdown's SIGTERM, or the SIGHUP of a login session that ended, closes
// the main window as the user closes it: exit 0, both mutexes free and no
// window left on the bus (the fixture checks those). Also during the splash.
TEST_F(GlyphwardenProcess, SigtermOrSighupClosesTheProgramAsExitDoes) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  WaitUntilReady();
  for (const int signal : {SIGTERM, SIGHUP}) {
    auto program = Start();
    ASSERT_FALSE(WaitForWindow(kMainWindow).empty()) << signal;
    program->Signal(signal);
    EXPECT_EQ(program->Wait(20s), 0) << signal;
    EXPECT_TRUE(FindWindows(kMainWindow).empty()) << signal;
  }
  ASSERT_TRUE(service.Stop());
  // The splash waits for a stopped service: SIGTERM ends the wait at once.
  auto program = Start();
  // The splash of this process, shown (not a window of the last one, which
  // may linger a moment on the screen: xdotool takes a window that meets any
  // one of its conditions unless told --all).
  bool shown = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;
       !shown && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
    int found = 0;  // 1 while there is none
    shown = !qv::testing::RunProgram({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                      std::to_string(program->Pid()), "--name", ""},
                                     &found)
                 .empty();
  }
  ASSERT_TRUE(shown);
  program->Signal(SIGTERM);
  EXPECT_EQ(program->Wait(20s), 0);
  EXPECT_LT(program->Seconds(), 8.0);
  EXPECT_TRUE(FindWindows(kMainWindow).empty());
}

TEST_F(GlyphwardenProcess, AStoppedFirstInstanceIsAskedTwiceAndAKilledOneMakesWayAndAHeldMutexEndsAStart) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  WaitUntilReady();
  {
    auto first = Start();
    ASSERT_FALSE(WaitForWindow(kMainWindow).empty());
    first->Signal(SIGSTOP);
    // Not answered: asked whether it is primary, then to become it; the
    // second start hands nothing over and ends.
    auto second = Start({"x"});
    EXPECT_EQ(second->Wait(20s), 0);
    EXPECT_GE(second->Seconds(), 4.0);
    EXPECT_LT(second->Seconds(), 8.0);
    first->Signal(SIGKILL);
    EXPECT_EQ(first->Wait(10s), 128 + SIGKILL);
    RemoveWindowsOf(first->Pid());
  }
  // The killed instance's mutexes went with it: the next start runs.
  {
    auto next = Start({"-AC"});
    EXPECT_FALSE(WaitForWindow(kMainWindow).empty());
    EXPECT_EQ(next->Wait(30s), 0);
  }
  // A previous instance that still holds the application mutex: a start
  // ends without a window.
  std::error_code ec;
  auto held = platform::NamedMutex::Create(kAppMutexName, ec);
  ASSERT_TRUE(held) << ec.message();
  ASSERT_EQ(held->Wait(0), platform::WaitResult::Signaled);
  auto blocked = Start();
  EXPECT_EQ(blocked->Wait(10s), 0);
  EXPECT_LT(blocked->Seconds(), 3.0);
  EXPECT_TRUE(FindWindows(kMainWindow).empty());
  held->Release();
}

TEST_F(GlyphwardenProcess, AServiceStillStartingIsWaitedForAndEscAbortsTheWait) {
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  WaitUntilReady();
  const std::string exe = CopyProgram(QV_STUB_SHELL);
  const std::string count = (Root() / "starting").string();
  const std::vector<std::string> stub{"QV_REAL_NIMBREL=" + std::string(QV_NIMBREL_LIBRARY),
                                      "QV_STUB_STARTING_FILE=" + count};
  std::ofstream(count) << 2;
  {
    auto program = Start({"-AC"}, exe, stub);
    EXPECT_FALSE(WaitForWindow(kMainWindow).empty());
    EXPECT_EQ(program->Wait(30s), 0);
    std::ifstream in(count);
    int left = -1;
    in >> left;
    EXPECT_EQ(left, 0);
  }
  std::ofstream(count, std::ios::trunc) << 1000000;
  auto program = Start({}, exe, stub);
  const std::string splash = WaitForWindow("", 10s);
  ASSERT_FALSE(splash.empty());
  // Esc until "Aborted by user." shows in red (a key that comes before the
  // window takes the focus is pressed again).
  bool aborted = false;
  for (int i = 0; i < 20 && !aborted; ++i) {
    std::this_thread::sleep_for(500ms);
    Keys(splash, {"Escape"});
    std::this_thread::sleep_for(500ms);
    Screenshot(Root() / "abort.xwd");
    aborted = RedPixels(Root() / "abort.xwd") > 100;
  }
  EXPECT_TRUE(aborted);
  EXPECT_EQ(program->Wait(30s), 0);
  EXPECT_GE(program->Seconds(), 8.0);
  EXPECT_TRUE(FindWindows(kMainWindow).empty());
}

TEST_F(GlyphwardenProcess, TheFatalErrorWindowRestartsTheProgramOnlyWhenTicked) {
  ServiceProgram service;
  for (const bool ticked : {true, false}) {
    ASSERT_TRUE(service.Start());
    WaitUntilReady();
    auto program = Start();
    ASSERT_FALSE(WaitForWindow(kMainWindow).empty());
    ASSERT_TRUE(service.Stop());
    const std::string report = WaitForWindow("^Error - Glyphwarden version 12\\.0\\.0\\.0", 30s);
    ASSERT_FALSE(report.empty());
    EXPECT_GT(Screenshot(Root() / "oops.xwd"), 0u);
    // The focus starts on the box; Return presses the Close button.
    if (ticked) {
      // Return until the window goes (a key before the focus is pressed again).
      for (int i = 0; i < 10 && !FindWindows("^Error - Glyphwarden").empty(); ++i) {
        Keys(report, {"Return"});
        std::this_thread::sleep_for(1s);
      }
    } else {
      Keys(report, {"space", "Return"});
    }
    EXPECT_EQ(program->Wait(30s), 0);
    const std::vector<pid_t> restarted = ProgramsOfThisRoot(kExe, program->Pid());
    EXPECT_EQ(restarted.size(), ticked ? 1u : 0u);
    // The new process finds the service stopped and ends by itself.
    for (const pid_t pid : restarted) {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (::kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
      EXPECT_NE(::kill(pid, 0), 0);
    }
  }
}

} // namespace program_process_test
} // namespace
} // namespace qv::glyphwarden::testing
