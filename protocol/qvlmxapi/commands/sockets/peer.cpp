#include "protocol/qvlmxapi/commands/sockets/peer.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qv {

TQVLMXPeerIdentity MakePeerIdentity(const platform::PeerCredentials& aCredentials) {
  TQVLMXPeerIdentity peer;
  const uid_t uid = aCredentials.uid;
  if (aCredentials.pid <= 0 || uid == static_cast<uid_t>(-1))
    return peer;
  peer.Known = true;
  peer.Pid = aCredentials.pid;
  peer.Uid = uid;
  peer.Gid = aCredentials.gid;
  // Taken with the credentials, while the peer was surely still there.
  peer.SessionId = aCredentials.sessionId;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    peer.User = found->pw_name;
  else
    peer.User = std::to_string(uid);
  return peer;
}

} // namespace qv
