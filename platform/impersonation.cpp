#include "platform/impersonation.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace qv::platform {

namespace {

// The kernel's own calls, not glibc's: glibc's setgroups changes every
// thread of the process, the system call only the calling one.
int ThreadSetGroups(const std::vector<gid_t>& aGroups) {
  return static_cast<int>(::syscall(SYS_setgroups, aGroups.size(), aGroups.empty() ? nullptr : aGroups.data()));
}

std::vector<gid_t> ThreadGroups() {
  const int count = static_cast<int>(::syscall(SYS_getgroups, 0, nullptr));
  std::vector<gid_t> groups(count > 0 ? static_cast<std::size_t>(count) : 0);
  if (count > 0) {
    const int got = static_cast<int>(::syscall(SYS_getgroups, count, groups.data()));
    groups.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  return groups;
}

// setfsuid and setfsgid answer the previous value whether they succeeded or
// not; asking with an invalid id changes nothing and answers the current one.
uid_t CurrentFsUid() { return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1))); }

} // namespace

std::optional<std::vector<gid_t>> ProcessGroups(pid_t pid, uid_t uid) {
  if (pid <= 0)
    return std::nullopt;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool uidMatches = false;
  std::optional<std::vector<gid_t>> groups;
  while (std::getline(in, line)) {
    if (line.rfind("Uid:", 0) == 0) {
      unsigned long real = 0, effective = 0;
      uidMatches = std::sscanf(line.c_str() + 4, "%lu %lu", &real, &effective) == 2 &&
                   (real == uid || effective == uid);
    } else if (line.rfind("Groups:", 0) == 0) {
      std::istringstream list(line.substr(7));
      groups.emplace();
      unsigned long gid = 0;
      while (list >> gid)
        groups->push_back(static_cast<gid_t>(gid));
    }
  }
  if (!uidMatches)
    return std::nullopt;
  return groups;
}

bool CanImpersonate(const FileSystemIdentity& aIdentity) {
  return ::geteuid() == 0 || aIdentity.uid == ::geteuid();
}

ImpersonationScope::ImpersonationScope(const FileSystemIdentity& aIdentity) {
  const uid_t self = ::geteuid();
  if (self != 0) {
    // The process's own user needs no change; another is out of reach.
    if (aIdentity.uid == self)
      return;
    throw std::system_error(EPERM, std::generic_category(), "ImpersonationScope");
  }
  if (aIdentity.uid == static_cast<uid_t>(-1) || aIdentity.gid == static_cast<gid_t>(-1))
    throw std::system_error(EPERM, std::generic_category(), "ImpersonationScope");
  fSavedUid = CurrentFsUid();
  fSavedGid = CurrentFsGid();
  fSavedGroups = ThreadGroups();
  fChanged = true;
  // Groups and group first: setting the user away from root takes the
  // file capabilities that changing the groups may need.
  bool done = ThreadSetGroups(aIdentity.groups) == 0;
  if (done) {
    ::setfsgid(aIdentity.gid);
    done = CurrentFsGid() == aIdentity.gid;
  }
  if (done) {
    ::setfsuid(aIdentity.uid);
    done = CurrentFsUid() == aIdentity.uid;
  }
  if (!done) {
    Restore();
    throw std::system_error(EPERM, std::generic_category(), "ImpersonationScope");
  }
}

ImpersonationScope::~ImpersonationScope() { Restore(); }

void ImpersonationScope::Restore() noexcept {
  if (!fChanged)
    return;
  fChanged = false;
  // The user first: back at root the thread has the capabilities again.
  ::setfsuid(fSavedUid);
  ::setfsgid(fSavedGid);
  ThreadSetGroups(fSavedGroups);
}

} // namespace qv::platform
