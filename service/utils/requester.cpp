#include "service/utils/requester.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace qv {

namespace {

constexpr uid_t kUnknownUid = static_cast<uid_t>(-1);
constexpr gid_t kUnknownGid = static_cast<gid_t>(-1);

// The groups of a user as the group database lists them, with its primary group.
std::vector<gid_t> GroupsOf(uid_t aUid, gid_t aGid) {
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(aUid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return {aGid};
  int count = 64;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  while (::getgrouplist(found->pw_name, aGid, groups.data(), &count) < 0 && count > static_cast<int>(groups.size()))
    groups.resize(static_cast<size_t>(count));
  groups.resize(static_cast<size_t>(std::max(count, 0)));
  if (std::find(groups.begin(), groups.end(), aGid) == groups.end())
    groups.push_back(aGid);
  return groups;
}

bool GroupId(std::string_view aName, gid_t& aGid) {
  std::vector<char> buffer(16384);
  group entry;
  group* found = nullptr;
  const std::string name(aName);
  if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return false;
  aGid = found->gr_gid;
  return true;
}

// The raw system calls change only the calling thread (glibc's wrappers of
// setgroups change every thread of the process).
std::vector<gid_t> ThreadGroups() {
  const long count = ::syscall(SYS_getgroups, 0, nullptr);
  std::vector<gid_t> groups(static_cast<size_t>(std::max(count, 0L)));
  if (count > 0 && ::syscall(SYS_getgroups, count, groups.data()) != count)
    groups.clear();
  return groups;
}

bool SetThreadGroups(const std::vector<gid_t>& aGroups) {
  return ::syscall(SYS_setgroups, aGroups.size(), aGroups.empty() ? nullptr : aGroups.data()) == 0;
}

// setfsuid and setfsgid answer the previous value and fail silently: the
// value is checked by asking again.
bool SetFsUid(uid_t aUid) {
  ::setfsuid(aUid);
  return static_cast<uid_t>(::setfsuid(kUnknownUid)) == aUid;
}

bool SetFsGid(gid_t aGid) {
  ::setfsgid(aGid);
  return static_cast<gid_t>(::setfsgid(kUnknownGid)) == aGid;
}

} // namespace

bool MayChangeMachineState(const platform::PeerCredentials& aRequester, std::string_view aAdministratorsGroup) {
  if (aRequester.uid == kUnknownUid)
    return false;
  if (aRequester.uid == 0 || aRequester.uid == ::geteuid())
    return true;
  gid_t admins = 0;
  if (aAdministratorsGroup.empty() || !GroupId(aAdministratorsGroup, admins))
    return false;
  if (aRequester.gid == admins)
    return true;
  const std::vector<gid_t> groups = GroupsOf(aRequester.uid, aRequester.gid);
  return std::find(groups.begin(), groups.end(), admins) != groups.end();
}

TRequesterFileSystemIdentity::TRequesterFileSystemIdentity(const platform::PeerCredentials& aRequester) {
  if (aRequester.uid == kUnknownUid || aRequester.gid == kUnknownGid)
    return;
  if (aRequester.uid == ::geteuid() && aRequester.gid == ::getegid()) {
    fAssumed = true;
    return;
  }
  fOldUid = static_cast<uid_t>(::setfsuid(kUnknownUid));
  fOldGid = static_cast<gid_t>(::setfsgid(kUnknownGid));
  fOldGroups = ThreadGroups();
  fSwitched = true;
  // Groups first: once the user is no longer root the thread may not change them.
  if (!SetThreadGroups(GroupsOf(aRequester.uid, aRequester.gid)) || !SetFsGid(aRequester.gid) ||
      !SetFsUid(aRequester.uid)) {
    Restore();
    return;
  }
  fAssumed = true;
}

TRequesterFileSystemIdentity::~TRequesterFileSystemIdentity() { Restore(); }

void TRequesterFileSystemIdentity::Restore() {
  if (!fSwitched)
    return;
  fSwitched = false;
  // The user first, which gives the thread back the rights to set the rest.
  SetFsUid(fOldUid);
  SetFsGid(fOldGid);
  SetThreadGroups(fOldGroups);
}

bool RequesterCanListFolder(const platform::PeerCredentials& aRequester, const std::string& aPath) {
  TRequesterFileSystemIdentity identity(aRequester);
  if (!identity.Assumed())
    return false;
  DIR* dir = ::opendir(aPath.c_str());
  if (!dir)
    return false;
  ::closedir(dir);
  return true;
}

} // namespace qv
