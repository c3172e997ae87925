#pragma once
// A thread acting for a client, as a Windows service impersonates the client
// of its pipe: while an ImpersonationScope lives, the calling thread opens
// files with the client's user, group and supplementary groups, so the file
// system decides what the client may read and write, and files it makes
// belong to the client. Only file access changes (setfsuid, setfsgid and the
// thread's own group list); the process keeps its identity, and so do its
// other threads.
#include <optional>
#include <sys/types.h>
#include <vector>

namespace qv::platform {

struct FileSystemIdentity {
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  std::vector<gid_t> groups;  // supplementary groups
};

// The supplementary groups of a running process, when it still runs as uid
// (real or effective); none when it is gone or its pid now belongs to
// another user.
std::optional<std::vector<gid_t>> ProcessGroups(pid_t pid, uid_t uid);

// Whether this process can act as aIdentity: as root it can act as anyone,
// otherwise only as its own effective user.
bool CanImpersonate(const FileSystemIdentity& aIdentity);

class ImpersonationScope {
public:
  // Takes aIdentity on the calling thread; throws std::system_error
  // (EPERM) when the process cannot act as it, and leaves the thread as it
  // was. The identity of the process's own user is taken as it stands.
  explicit ImpersonationScope(const FileSystemIdentity& aIdentity);
  // Gives the thread its own identity back.
  ~ImpersonationScope();
  ImpersonationScope(const ImpersonationScope&) = delete;
  ImpersonationScope& operator=(const ImpersonationScope&) = delete;

private:
  void Restore() noexcept;

  bool fChanged = false;
  uid_t fSavedUid = 0;
  gid_t fSavedGid = 0;
  std::vector<gid_t> fSavedGroups;
};

} // namespace qv::platform
