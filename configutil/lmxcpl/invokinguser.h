#pragma once
// The user an administrator's run of the utility acts for. Started as root
// through pkexec or sudo, the programs it opens (the desktop program, the
// proxy) run as the user who asked, and that user's safe-mode switch is the
// one shown and written; otherwise the utility acts as itself.
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qv::lmxcpl {

struct TInvokingUser {
  uid_t Uid = 0;
  gid_t Gid = 0;
  std::vector<gid_t> Groups;
  std::string Name;
  std::string Home;
};

// As root: the user named by PKEXEC_UID, else by SUDO_UID, when it is a
// known user other than root. Nothing otherwise.
std::optional<TInvokingUser> InvokingUser();

// Opens a program file as the shell's "open" would, with no arguments and
// an argument vector, never through a shell: as the invoking user when there
// is one (with that user's HOME, USER and LOGNAME). False when the file does
// not exist or cannot be started.
bool StartProgram(const std::string& aPath);

} // namespace qv::lmxcpl
