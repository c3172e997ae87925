/*
 * Derives login session ids from /proc, prepares a session's folder and identifies the peer of a
 * local socket. A process's id is its audit session when the kernel has set one, else its real
 * user id. The same two /proc readers serve the lookup by pid and the peer check, which starts
 * from the credentials the kernel kept for the socket and uses /proc only to refine the session.
 */
#include "platform/session.h"

#include "platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv::platform {

namespace {

fs::path ProcDir(pid_t pid) { return fs::path("/proc") / std::to_string(pid); }

// Real and effective uid of a process from its status file.
bool ProcessUids(pid_t pid, uid_t& real, uid_t& effective) {
  std::ifstream in(ProcDir(pid) / "status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) != 0)
      continue;
    unsigned long r = 0, e = 0;
    // The line lists the real, effective, saved and file system ids in that order: "Uid: 1000 0 0
    // 0" gives real 1000 and effective 0.
    if (std::sscanf(line.c_str() + 4, "%lu %lu", &r, &e) != 2)
      return false;
    real = static_cast<uid_t>(r);
    effective = static_cast<uid_t>(e);
    return true;
  }
  return false;
}

std::optional<std::uint32_t> AuditSession(pid_t pid) {
  std::ifstream in(ProcDir(pid) / "sessionid");
  unsigned long long id = 0;
  // An unset session reads as 4294967295, which equals kNoAuditSession. A missing or unreadable
  // file fails the extraction and counts as unset too.
  if (!(in >> id) || id >= kNoAuditSession)
    return std::nullopt;
  return static_cast<std::uint32_t>(id);
}

} // namespace

std::optional<std::uint32_t> SessionIdOfProcess(pid_t pid) {
  uid_t real = 0, effective = 0;
  if (pid <= 0 || !ProcessUids(pid, real, effective))
    return std::nullopt;
  if (auto id = AuditSession(pid))
    return id;
  return static_cast<std::uint32_t>(real);
}

std::uint32_t CurrentSessionId() {
  return SessionIdOfProcess(::getpid()).value_or(static_cast<std::uint32_t>(::getuid()));
}

fs::path SessionDir(std::uint32_t sessionId) { return RuntimeDir() / "sessions" / std::to_string(sessionId); }

fs::path EnsureSessionDir(std::uint32_t sessionId) {
  fs::path dir = RuntimeSubDir("sessions") / std::to_string(sessionId);
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
    throw fs::filesystem_error("EnsureSessionDir", dir, std::error_code(errno, std::generic_category()));
  // EEXIST says only that something has this name. lstat does not follow a symbolic link, so a
  // link fails the folder test below even when it points to a folder.
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0)
    throw fs::filesystem_error("EnsureSessionDir", dir, std::error_code(errno, std::generic_category()));
  const uid_t me = ::geteuid();
  if (!S_ISDIR(st.st_mode) || (me != 0 && st.st_uid != me))
    throw fs::filesystem_error("EnsureSessionDir", dir, std::make_error_code(std::errc::permission_denied));
  return dir;
}

std::optional<PeerCredentials> GetPeerCredentials(int socketFd) {
  // A listening socket answers with its own credentials: not a peer.
  int listening = 0;
  socklen_t optLen = sizeof listening;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) != 0 || listening)
    return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.pid <= 0)
    return std::nullopt;
  PeerCredentials peer;
  peer.uid = cred.uid;
  peer.gid = cred.gid;
  peer.pid = cred.pid;
  // The uid stands as the session until /proc confirms the process: if uid 1000 connected and its
  // pid now belongs to a process of uid 0, the result stays 1000.
  peer.sessionId = static_cast<std::uint32_t>(cred.uid);
  // A pid that now belongs to another user's process was reused: its
  // session says nothing about this peer.
  uid_t real = 0, effective = 0;
  if (ProcessUids(cred.pid, real, effective) && (effective == cred.uid || real == cred.uid))
    peer.sessionId = AuditSession(cred.pid).value_or(static_cast<std::uint32_t>(real));
  return peer;
}

} // namespace qv::platform
