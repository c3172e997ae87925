#pragma once
// Login sessions in the place of Windows sessions. A session id is the
// kernel's audit session id of a process when one is set, else its user id.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace qv::platform {

// /proc/PID/sessionid of a process outside any login session.
inline constexpr std::uint32_t kNoAuditSession = 0xFFFFFFFFu;

std::uint32_t CurrentSessionId();
// None when the process does not exist (any more).
std::optional<std::uint32_t> SessionIdOfProcess(pid_t pid);

// run/sessions/<id>, not created.
std::filesystem::path SessionDir(std::uint32_t sessionId);
// The same, created (0755) when missing. Throws filesystem_error when the
// path is not a real folder of the calling user (someone planted it in the
// shared parent), unless the caller is root.
std::filesystem::path EnsureSessionDir(std::uint32_t sessionId);

// Who is at the other end of a connected AF_UNIX socket, as the kernel
// recorded it at connect time.
// Ids the kernel did not give stay -1: an unknown peer never passes for root.
struct PeerCredentials {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  pid_t pid = 0;
  std::uint32_t sessionId = 0;  // derived from pid; the uid when that is gone
};

// None when `socketFd` is not a connected AF_UNIX socket.
std::optional<PeerCredentials> GetPeerCredentials(int socketFd);

} // namespace qv::platform
