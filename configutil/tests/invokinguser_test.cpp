// Whom a run of the utility acts for: as root, the user pkexec or sudo
// names; nobody else, whatever the environment claims.
#include "configutil/lmxcpl/invokinguser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <unistd.h>

namespace qv::lmxcpl {
namespace {
namespace invokinguser_test {

TEST(InvokingUser, AsRootItIsTheUserPkexecOrSudoNames) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "only a run as root acts for another user";
  struct Case {
    const char* pkexec;
    const char* sudo;
    std::optional<uid_t> uid;
  } cases[] = {
      {nullptr, nullptr, std::nullopt},
      {nullptr, "65534", 65534},
      {"65534", "1", 65534},
      {"", "65534", 65534},
      {nullptr, "0", std::nullopt},
      {nullptr, "65534x", std::nullopt},
      {nullptr, "-1", std::nullopt},
      {nullptr, "4000000000", std::nullopt},
      {"99999", nullptr, std::nullopt},  // no such user
  };
  for (const Case& c : cases) {
    c.pkexec ? ::setenv("PKEXEC_UID", c.pkexec, 1) : ::unsetenv("PKEXEC_UID");
    c.sudo ? ::setenv("SUDO_UID", c.sudo, 1) : ::unsetenv("SUDO_UID");
    const auto user = InvokingUser();
    EXPECT_EQ(user ? std::optional<uid_t>(user->Uid) : std::nullopt, c.uid)
        << (c.pkexec ? c.pkexec : "-") << " " << (c.sudo ? c.sudo : "-");
    if (user && user->Uid == 65534) {
      EXPECT_FALSE(user->Name.empty());
      EXPECT_FALSE(user->Groups.empty());
    }
  }
  ::unsetenv("PKEXEC_UID");
  ::unsetenv("SUDO_UID");
}

TEST(InvokingUser, StartProgramRefusesAMissingFile) {
  EXPECT_FALSE(StartProgram(""));
  EXPECT_FALSE(StartProgram("/nonexistent/Relaydesk"));
}

} // namespace invokinguser_test
} // namespace
} // namespace qv::lmxcpl
