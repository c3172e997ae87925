#include "protocol/qvlmxapi/commands/sockets/peer.h"

#include <mutex>
#include <pwd.h>
#include <unordered_map>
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
  peer.User = UserName(uid);
  return peer;
}

std::string UserName(uid_t aUid) {
  // The account database is read once per user, not once per connection: a
  // client that connects again and again must not make the service read it
  // again and again. A name that changes is seen when the table is renewed.
  static std::mutex lock;
  static std::unordered_map<uid_t, std::string> known;
  {
    std::lock_guard guard(lock);
    auto it = known.find(aUid);
    if (it != known.end())
      return it->second;
  }
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  std::string name = ::getpwuid_r(aUid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name
                         ? std::string(found->pw_name)
                         : std::to_string(aUid);
  std::lock_guard guard(lock);
  if (known.size() >= kUserNamesKept)
    known.clear();
  known.emplace(aUid, name);
  return name;
}

} // namespace qv
