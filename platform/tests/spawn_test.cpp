// Command lines split without a shell, and detached starts of real programs.
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "platform/spawn.h"
#include "testing/temp_root.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace spawn_test {

namespace fs = std::filesystem;
using namespace qv::platform;

using Args = std::vector<std::string>;

// What a detached program wrote to its output once it has ended (at most a
// minute): it is no child of ours, so its end is watched through a pidfd.
std::string OutputAtTheEnd(pid_t pid, const fs::path& file) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (::poll(&p, 1, 60000) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
  }  // else it has ended and is gone already
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(CommandLine, SplitsByWindowsRules) {
  struct Case {
    const char* line;
    Args args;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"/usr/bin/svc", {"/usr/bin/svc"}},
      {"  a\t b  ", {"a", "b"}},
      {"\"/opt/with space/svc\" --x", {"/opt/with space/svc", "--x"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {R"(a\\b)", {R"(a\\b)"}},              // backslashes without a quote stay
      {R"("a\"b")", {R"(a"b)"}},             // 1 backslash + quote: a literal quote
      {R"("a\\" b)", {R"(a\)", "b"}},        // 2 backslashes + quote: one, and the quote closes
      {R"(a\\\"b)", {R"(a\"b)"}},            // 3 backslashes + quote
      {"$(rm -rf /); `x` | y > z", {"$(rm", "-rf", "/);", "`x`", "|", "y", ">", "z"}},
      {"\"unterminated arg", {"unterminated arg"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, QuotingRoundTrips) {
  Args args = {"/plain", "with space", "", "tab\there", "quote\"inside", R"(trailing\)", R"(two\\)",
               R"(back\"slash)", "new\nline", R"(\\server\share)"};
  for (const auto& a : args)
    EXPECT_EQ(SplitCommandLine(QuoteCommandLineArg(a)), Args{a}) << a;
  EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args);
  EXPECT_EQ(QuoteCommandLineArg("/usr/bin/svc"), "/usr/bin/svc");
  EXPECT_EQ(QuoteCommandLineArg("/a b/svc"), "\"/a b/svc\"");
}

TEST(SpawnDetached, ProgramRunsAloneInItsOwnSession) {
  fs::path dir = qv::testing::ScratchDir("spawn");
  fs::path out = dir / "out.txt";
  // A descriptor the caller forgot to mark close-on-exec must not leak.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);

  SpawnOptions options;
  options.argv = {"/bin/sh", "-c",
                  "echo sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$; echo var=$QV_SPAWN_VAR; "
                  "echo fds:; ls /proc/$$/fd; echo :fds; readlink /proc/$$/fd/0; echo cwd=$(pwd); echo done",
                  "ignored-$0"};
  options.environment = {{"QV_SPAWN_VAR", "it works"}};
  options.outputFile = out;
  std::error_code ec;
  pid_t pid = SpawnDetached(options, ec);
  ::close(leaky);
  ASSERT_GT(pid, 0) << ec.message();

  std::string text = OutputAtTheEnd(pid, out);
  ASSERT_NE(text.find("done"), std::string::npos) << text;
  EXPECT_NE(text.find("sid=" + std::to_string(pid) + " pid=" + std::to_string(pid)), std::string::npos) << text;
  EXPECT_NE(text.find("var=it works"), std::string::npos) << text;
  // The shell's own descriptors, listed by a child that has none from a pipe.
  EXPECT_NE(text.find("fds:\n0\n1\n2\n:fds\n"), std::string::npos) << "only the standard descriptors: " << text;
  EXPECT_NE(text.find("/dev/null"), std::string::npos) << text;
  EXPECT_NE(text.find("cwd=/\n"), std::string::npos) << text;
  // Not our child: nothing to reap.
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(SpawnDetached, FailuresComeBackAsErrors) {
  struct Case {
    Args argv;
    std::errc expected;
  } cases[] = {
      {{"/nonexistent/program"}, std::errc::no_such_file_or_directory},
      {{"relative/program"}, std::errc::invalid_argument},
      {{}, std::errc::invalid_argument},
      {{"/dev/null"}, std::errc::permission_denied},
  };
  for (const auto& c : cases) {
    SpawnOptions options;
    options.argv = c.argv;
    std::error_code ec;
    EXPECT_EQ(SpawnDetached(options, ec), -1);
    EXPECT_EQ(ec, std::make_error_code(c.expected)) << (c.argv.empty() ? "(empty)" : c.argv[0]);
  }
}

// A program given as an open copy runs as it was when it was copied (a
// script too: its interpreter reads it from the descriptor), whatever
// happens to its file afterwards; argv[0] is only its name.
TEST(SpawnDetached, AProgramCopyRunsAsItWasCopied) {
  fs::path dir = qv::testing::ScratchDir("spawn");
  const fs::path out = dir / "out.txt", script = dir / "setup";
  std::ofstream(script) << "#!/bin/sh\necho checked\nfor a in \"$@\"; do echo \"[$a]\"; done\n";
  std::string bytes;
  std::error_code ec;
  UniqueFd copy = PrivateProgramCopy(script.string(), bytes, ec);
  ASSERT_TRUE(copy) << ec.message();
  std::ofstream(script) << "#!/bin/sh\necho changed\n";
  SpawnOptions options;
  options.argv = {"setup", "a b", "/SILENT"};
  options.program = copy.Get();
  options.outputFile = out;
  const pid_t pid = SpawnDetached(options, ec);
  ASSERT_GT(pid, 0) << ec.message();
  EXPECT_EQ(OutputAtTheEnd(pid, out), "checked\n[a b]\n[/SILENT]\n");

  // What is no program fails as exec fails.
  std::ofstream(script) << "no program";
  UniqueFd junk = PrivateProgramCopy(script.string(), bytes, ec);
  ASSERT_TRUE(junk);
  options.program = junk.Get();
  EXPECT_EQ(SpawnDetached(options, ec), -1);
  EXPECT_EQ(ec, std::make_error_code(std::errc::executable_format_error));
}

// As root, a program can be started as another user: its user, group and
// supplementary groups are that user's alone from the start.
TEST(SpawnDetached, RunsAsAnotherUserWhenAskedByRoot) {
  fs::path dir = qv::testing::ScratchDir("spawn");
  fs::path out = dir / "as-user.txt";
  SpawnOptions options;
  options.argv = {"/bin/sh", "-c", "echo ids=$(id -u):$(id -g):$(id -G); cat /proc/$$/status | grep ^Uid; echo done"};
  options.outputFile = out;
  options.runAs = SpawnOptions::Identity{65534, 65534, {65534}};
  std::error_code ec;
  const pid_t pid = SpawnDetached(options, ec);
  if (::geteuid() != 0) {
    EXPECT_EQ(pid, -1) << "only root may start a program as another user";
    EXPECT_EQ(ec, std::make_error_code(std::errc::operation_not_permitted));
    return;
  }
  ASSERT_GT(pid, 0) << ec.message();
  const std::string text = OutputAtTheEnd(pid, out);
  EXPECT_NE(text.find("ids=65534:65534:65534\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Uid:\t65534\t65534\t65534\t65534\n"), std::string::npos) << text;
}

// A child start is reaped by its caller, who learns how it ended; a
// program that cannot be run fails the start with exec's errno.
TEST(SpawnChild, TheCallerWaitsForItsEndAndItsExitCode) {
  struct Case {
    Args argv;
    int code;
  } cases[] = {{{"/bin/sh", "-c", "exit 7"}, 7}, {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM}};
  for (const auto& c : cases) {
    SpawnOptions options;
    options.argv = c.argv;
    std::error_code ec;
    const pid_t pid = SpawnChild(options, ec);
    ASSERT_GT(pid, 0) << ec.message();
    EXPECT_EQ(WaitForChild(pid), c.code) << c.argv.back();
    EXPECT_EQ(WaitForChild(pid), -1);
  }
  const fs::path document = qv::testing::ScratchDir("spawn") / "page.html";
  std::ofstream(document) << "<p>not a program</p>";
  for (const auto& [program, expected] :
       {std::pair{std::string("/nonexistent/program"), std::errc::no_such_file_or_directory},
        std::pair{document.string(), std::errc::permission_denied}}) {
    SpawnOptions options;
    options.argv = {program};
    std::error_code ec;
    EXPECT_EQ(SpawnChild(options, ec), -1);
    EXPECT_EQ(ec, std::make_error_code(expected)) << program;
  }
}
} // namespace spawn_test
} // namespace
