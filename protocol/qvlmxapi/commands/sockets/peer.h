#pragma once
// Who is at the other end of a connection, as the kernel recorded it when the
// connection was made. The service derives the peer's user and session from
// these values only; whatever a packet claims about them is never trusted.
#include "platform/session.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace qv {

struct TQVLMXPeerIdentity {
  bool Known = false;  // false when the credentials could not be taken
  pid_t Pid = 0;
  uid_t Uid = static_cast<uid_t>(-1);
  gid_t Gid = static_cast<gid_t>(-1);
  // The login session of the peer's process (its audit session id, else its uid).
  std::uint32_t SessionId = 0;
  // The account name of Uid; its decimal text when the account has no name.
  std::string User;
};

// Completes the identity from the kernel's record of the peer.
TQVLMXPeerIdentity MakePeerIdentity(const platform::PeerCredentials& aCredentials);

// The account name of a user (its decimal text when it has none), from a
// table of at most kUserNamesKept users that is renewed when it is full.
inline constexpr std::size_t kUserNamesKept = 256;
std::string UserName(uid_t aUid);

} // namespace qv
