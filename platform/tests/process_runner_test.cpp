// Hidden program runs: the argument vector arrives as given, the exit code
// comes back, a program past its limit is killed with its whole group, a
// stop ends a run early, private copies refuse links, and running programs
// are found by their executable's file name.
#include "platform/process_runner.h"
#include "testing/eventually.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv::platform {
namespace {
namespace process_runner_test {

namespace fs = std::filesystem;

// The stream is a temporary, so it is flushed and closed when the statement ends. A script still
// open for writing could not be executed (ETXTBSY). Calling this again with the same path
// overwrites the earlier script.
fs::path Script(const fs::path& aPath, const std::string& aBody) {
  std::ofstream(aPath) << "#!/bin/sh\n" << aBody << "\n";
  fs::permissions(aPath, fs::perms::owner_all);
  return aPath;
}

std::string ReadFile(const fs::path& aPath) {
  std::ifstream in(aPath);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Signal 0 delivers nothing and only tests for existence; a negative id addresses the whole group.
// ESRCH means no member is left. A killed process that nobody has reaped yet still counts, so
// callers poll.
bool GroupGone(pid_t aGroup) { return ::kill(-aGroup, 0) != 0 && errno == ESRCH; }

TEST(ProcessRunner, TheCopyRunsWithItsArgumentsAndGivesItsExitCode) {
  const fs::path dir = testing::ScratchDir("runner");
  const fs::path marker = dir / "marker";
  // "$@" leaves out argv[0], so the marker holds one line for each real argument and "inst" never
  // appears in it.
  const fs::path script = Script(dir / "inst", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                                   marker.string() + "'\nexit 3");
  std::string bytes;
  std::error_code ec;
  UniqueFd copy = PrivateProgramCopy(script, bytes, ec);
  ASSERT_TRUE(copy) << ec.message();
  EXPECT_EQ(bytes, ReadFile(script));
  // The file changes after the copy: the copy is what runs.
  Script(script, "exit 9");
  HiddenRunOptions options;
  // The space and the quote would be split or lost if the arguments were joined and parsed again
  // on the way.
  options.argv = {"inst", "/SP-", "/DIR=/opt/plug ins/x\"y"};
  // Exit code 3 belongs to the copied text; running the file by its path would give 9.
  EXPECT_EQ(RunHidden(copy.Get(), options, ec), 3) << ec.message();
  EXPECT_EQ(ReadFile(marker), "/SP-\n/DIR=/opt/plug ins/x\"y\n");

  // Not through a link, not a folder, not a missing file.
  fs::create_symlink(script, dir / "link");
  EXPECT_FALSE(PrivateProgramCopy(dir / "link", bytes, ec));
  EXPECT_EQ(ec, std::errc::too_many_symbolic_link_levels);
  EXPECT_FALSE(PrivateProgramCopy(dir, bytes, ec));
  EXPECT_FALSE(PrivateProgramCopy(dir / "none", bytes, ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  EXPECT_EQ(RunHidden(-1, options, ec), -1);
}

TEST(ProcessRunner, AProgramPastItsLimitOrAStopIsKilledWithItsGroup) {
  const fs::path dir = testing::ScratchDir("runner");
  const fs::path pidFile = dir / "pid";
  // The background sleep shares the shell's group, so killing the shell alone would leave it
  // running and GroupGone would stay false.
  const fs::path script =
      Script(dir / "hang", "echo $$ > '" + pidFile.string() + "'\nsleep 300 &\nsleep 300\nexit 0");
  std::string bytes;
  std::error_code ec;
  UniqueFd copy = PrivateProgramCopy(script, bytes, ec);
  ASSERT_TRUE(copy);
  HiddenRunOptions options;
  options.argv = {"hang"};
  options.timeoutMs = 600;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunHidden(copy.Get(), options, ec), kStillActive);
  // Only the lower bound is checked, since a loaded machine may take longer to finish the kill.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
  const pid_t group = static_cast<pid_t>(std::stol(ReadFile(pidFile)));
  EXPECT_TRUE(testing::Eventually([&] { return GroupGone(group); })) << "a process of the group is left";

  // A stop ends the wait long before the limit.
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  options.timeoutMs = 120000;
  options.cancelFd = stop.Get();
  // The first run's pid file would satisfy the stopper at once, and the stop could arrive before
  // the second script has started.
  fs::remove(pidFile);
  std::thread stopper([&] {
    // The shell creates the file before echo fills it, so existence alone does not mean the pid
    // can be read.
    testing::Eventually([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; });
    // An eventfd takes exactly eight bytes; adding 1 to its zero counter makes the descriptor
    // readable.
    const uint64_t one = 1;
    EXPECT_EQ(::write(stop.Get(), &one, sizeof one), 8);
  });
  EXPECT_EQ(RunHidden(copy.Get(), options, ec), kStillActive);
  stopper.join();
  const pid_t second = static_cast<pid_t>(std::stol(ReadFile(pidFile)));
  EXPECT_TRUE(testing::Eventually([&] { return GroupGone(second); }));
}

TEST(ProcessRunner, RunningProgramsAreFoundByTheirFileNameInAnyCase) {
  const fs::path dir = testing::ScratchDir("runner");
  const fs::path program = dir / "Target App.EXE";
  fs::copy_file("/bin/sleep", program);
  EXPECT_FALSE(IsProgramRunning("target app.exe"));
  const pid_t pid = ::fork();
  // argv[0] is "sleep" here, so a match can come only from the executable's own file name.
  if (pid == 0) {
    ::execl(program.c_str(), "sleep", "300", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(pid, 0);
  // fork returns before the child has reached exec, hence the polling.
  EXPECT_TRUE(testing::Eventually([&] { return IsProgramRunning("target app.exe"); }));
  EXPECT_FALSE(IsProgramRunning("target app"));
  EXPECT_FALSE(IsProgramRunning(""));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  // The child has been reaped by now, so one direct check is enough.
  EXPECT_FALSE(IsProgramRunning("TARGET APP.exe"));
}

} // namespace process_runner_test
} // namespace
} // namespace qv::platform
