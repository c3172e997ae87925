/*
 * Checks the platform's folder lookup with a machine root set and without one, and the conversion
 * of backslash paths. The case without a root runs in a forked child, because it clears the
 * environment and may give up root for good; the child sends its answers back through a pipe as
 * lines of text.
 */
#include "platform/paths.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
namespace paths_test {

namespace fs = std::filesystem;
using namespace qv::platform;

TEST(Paths, EverythingLivesBelowTheMachineRoot) {
  const fs::path root = qv::testing::MachineRoot();
  ASSERT_TRUE(HasMachineRoot());
  EXPECT_EQ(CommonAppDataDir(), root / "ProgramData");
  EXPECT_EQ(RegistryDir(), root / "registry");
  EXPECT_EQ(RuntimeDir(), root / "run");
  EXPECT_EQ(FontsDir(), root / "fonts");
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(UserAppDataDir().string().rfind((root / "users").string(), 0), 0u);
}

TEST(Paths, RuntimeSubDirIsCreatedShared) {
  fs::path dir = RuntimeSubDir("mutex");
  ASSERT_TRUE(fs::is_directory(dir));
  struct stat st{};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The sticky bit lets every user create files here without being able to delete those of others.
  EXPECT_EQ(st.st_mode & 07777, 01777u);
}

TEST(Paths, WindowsRelativePaths) {
  EXPECT_EQ(FromWindowsRelative("Quorvane Lettermill\\data\\"), fs::path("Quorvane Lettermill/data"));
  EXPECT_EQ(FromWindowsRelative("Quorvane\\Errors\\"), fs::path("Quorvane/Errors"));
  EXPECT_EQ(FromWindowsRelative(""), fs::path());
}

// Without QUORVANE_ROOT every user, not only root, gets the machine's folders,
// so an ordinary user's programs meet the service root runs. Checked in a
// child with an empty environment that (when it can) becomes uid 65534.
TEST(Paths, WithoutARootEveryUserGetsTheMachineFolders) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    ::clearenv();
    // setgid must precede setuid, which takes away the right to change groups.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(3);
    std::string out = std::to_string(::geteuid()) + "\n";
    // The order here fixes the order of lines in the expected string at the end.
    for (MachineFolder f : {MachineFolder::CommonAppData, MachineFolder::Registry, MachineFolder::Runtime,
                            MachineFolder::Fonts})
      out += MachineFolderPath(f).string() + "\n";
    out += HasMachineRoot() ? "root\n" : "none\n";
    const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(ok ? 0 : 4);
  }
  ::close(fds[1]);
  std::string got;
  char buf[512];
  // A read of 0 means end of file, which comes only once the parent's own write end is closed as
  // well.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR)
      continue;
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string uid = ::geteuid() == 0 ? "65534" : std::to_string(::geteuid());
  EXPECT_EQ(got, uid + "\n/var/lib/quorvane\n/var/lib/quorvane/registry\n/run/quorvane\n/usr/local/share/fonts\nnone\n");
}

} // namespace paths_test
} // namespace
