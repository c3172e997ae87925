#pragma once
// Who asks the service for a change, and what that requester may see.
// Changing machine-wide state (library folders among it) is for root, the
// service's own user and the members of the administrators group; files a
// requester names are opened with the requester's file-system identity, so
// the service never reads on a requester's behalf what the requester could
// not read.
#include "platform/session.h"

#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qv {

// The administrators group when no setting names another.
inline constexpr std::string_view kDefaultAdministratorsGroup = "sudo";

// Root, the service's user, or a member of aAdministratorsGroup (by its
// primary group or its supplementary groups). An unknown peer never is.
bool MayChangeMachineState(const platform::PeerCredentials& aRequester, std::string_view aAdministratorsGroup);

// The requester's user, primary group and supplementary groups taken as the
// calling thread's file-system identity for the life of the object, and the
// service's own put back at its end. Other threads keep theirs.
class TRequesterFileSystemIdentity {
public:
  explicit TRequesterFileSystemIdentity(const platform::PeerCredentials& aRequester);
  ~TRequesterFileSystemIdentity();
  TRequesterFileSystemIdentity(const TRequesterFileSystemIdentity&) = delete;
  TRequesterFileSystemIdentity& operator=(const TRequesterFileSystemIdentity&) = delete;

  // The thread works with the requester's identity (or the requester is the
  // service's own user).
  bool Assumed() const { return fAssumed; }

private:
  void Restore();

  bool fAssumed = false;
  bool fSwitched = false;
  uid_t fOldUid = 0;
  gid_t fOldGid = 0;
  std::vector<gid_t> fOldGroups;
};

// Whether the requester may list the folder: opened with the requester's
// file-system identity. False also when that identity cannot be taken.
bool RequesterCanListFolder(const platform::PeerCredentials& aRequester, const std::string& aPath);

} // namespace qv
