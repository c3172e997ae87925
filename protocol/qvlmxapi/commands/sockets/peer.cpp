#include "protocol/qvlmxapi/commands/sockets/peer.h"

#include "platform/session.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace qv {

TQVLMXPeerIdentity MakePeerIdentity(pid_t aPid, uid_t aUid, gid_t aGid) {
  TQVLMXPeerIdentity peer;
  if (aPid <= 0 || aUid == static_cast<uid_t>(-1))
    return peer;
  peer.Known = true;
  peer.Pid = aPid;
  peer.Uid = aUid;
  peer.Gid = aGid;
  // A process that is gone already has no session any more: its uid stands in,
  // as it does for processes outside any login session.
  std::optional<std::uint32_t> session = platform::SessionIdOfProcess(aPid);
  peer.SessionId = session ? *session : static_cast<std::uint32_t>(aUid);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(aUid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    peer.User = found->pw_name;
  else
    peer.User = std::to_string(aUid);
  return peer;
}

} // namespace qv
