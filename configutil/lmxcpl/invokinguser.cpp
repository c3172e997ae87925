/*
 * Finds the user behind a pkexec or sudo run and starts programs under that identity. InvokingUser
 * reads the uid from the environment, then takes name, home and groups from the system's user
 * database; StartProgram hands them to SpawnDetached. With no such user, runAs and environment are
 * left unset and the program starts in its own folder.
 */
#include "configutil/lmxcpl/invokinguser.h"

#include "platform/spawn.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace qv::lmxcpl {

namespace {

std::optional<uid_t> UidFrom(const char* aVariable) {
  const char* text = std::getenv(aVariable);
  if (text == nullptr || *text == '\0')
    return std::nullopt;
  unsigned long value = 0;
  const char* end = text + std::char_traits<char>::length(text);
  const auto [ptr, ec] = std::from_chars(text, end, value);
  // The whole text must be a number: 1000 passes, 1000x does not. The uid_t value of -1 is refused
  // because system calls take it to mean no user.
  if (ec != std::errc() || ptr != end || value >= static_cast<unsigned long>(static_cast<uid_t>(-1)))
    return std::nullopt;
  return static_cast<uid_t>(value);
}

} // namespace

std::optional<TInvokingUser> InvokingUser() {
  if (::geteuid() != 0)
    return std::nullopt;
  std::optional<uid_t> uid = UidFrom("PKEXEC_UID");
  // Only a missing or unreadable PKEXEC_UID falls through to SUDO_UID; a PKEXEC_UID of 0 gives no
  // user at all.
  if (!uid)
    uid = UidFrom("SUDO_UID");
  if (!uid || *uid == 0)
    return std::nullopt;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(*uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  TInvokingUser user;
  user.Uid = found->pw_uid;
  user.Gid = found->pw_gid;
  user.Name = found->pw_name ? found->pw_name : "";
  user.Home = found->pw_dir ? found->pw_dir : "";
  int count = 32;
  for (int attempt = 0; attempt < 4; ++attempt) {
    user.Groups.resize(static_cast<std::size_t>(count));
    // On failure count becomes the number needed: for 40 groups the first call fails with room for
    // 32 and the second has room for 40.
    if (::getgrouplist(user.Name.c_str(), user.Gid, user.Groups.data(), &count) >= 0) {
      user.Groups.resize(static_cast<std::size_t>(count));
      return user;
    }
  }
  // Groups that cannot be listed: the user's own group only.
  user.Groups = {user.Gid};
  return user;
}

bool StartProgram(const std::string& aPath) {
  std::error_code ec;
  if (aPath.empty() || !std::filesystem::is_regular_file(aPath, ec))
    return false;
  platform::SpawnOptions options;
  options.argv = {aPath};
  options.workingDir = std::filesystem::path(aPath).parent_path();
  if (const std::optional<TInvokingUser> user = InvokingUser()) {
    options.runAs = platform::SpawnOptions::Identity{user->Uid, user->Gid, user->Groups};
    options.environment = {{"HOME", user->Home}, {"USER", user->Name}, {"LOGNAME", user->Name}};
    // The user may not enter every folder root can.
    options.workingDir = "/";
  }
  return platform::SpawnDetached(options, ec) > 0;
}

} // namespace qv::lmxcpl
