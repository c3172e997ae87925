/*
 * Establishes who sent a command and decides what that requester may do. RequesterOf copies the
 * identity of the connected peer, HasServiceAuthority weighs it against root, the service's own
 * account and the administrators group, and TRequesterScope carries out work under the requester's
 * identity. An unknown peer is refused at each of these points, so failing to identify a sender
 * never widens its rights.
 */
#include "service/lettermill/requester.h"

#include "foundation/utils/format.h"
#include "platform/eventlog.h"
#include "protocol/qvlmxapi/commands.h"
#include "protocol/qvlmxapi/commands/router.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/services/qvlmx.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <system_error>
#include <unistd.h>

namespace qv {

std::string TRequester::Describe() const {
  if (!Known)
    return "an unknown peer";
  return SafeFormat("uid %u (%s) pid %d", {static_cast<uint32_t>(Uid), User, static_cast<int32_t>(Pid)});
}

TRequester RequesterOf(TQVLMXCommandRouter& aRouter, const TQVLMXCommand& aCommand) {
  TRequester requester;
  TQVLMXCommandSocketList& sockets = aRouter.ActiveSockets();
  // The socket belongs to the list, so its peer data is copied while the list is held and the
  // pointer is not used after Release. If the socket is already gone, Known keeps its default. The
  // group lookup waits until the list is free again.
  sockets.Acquire();
  if (TQVLMXCommandSocket* socket = sockets.SocketById(aCommand.SourceCID())) {
    const TQVLMXPeerIdentity& peer = socket->Peer();
    requester.Known = peer.Known;
    requester.Pid = peer.Pid;
    requester.Uid = peer.Uid;
    requester.Gid = peer.Gid;
    requester.User = peer.User;
  }
  sockets.Release();
  if (requester.Known) {
    // A peer whose process is gone, or whose pid another user's process took
    // over, keeps no supplementary group: it never gains one by the race.
    requester.Groups = platform::ProcessGroups(requester.Pid, requester.Uid).value_or(std::vector<gid_t>());
  }
  return requester;
}

TRequester ServiceRequester() {
  TRequester requester;
  requester.Known = true;
  requester.Pid = ::getpid();
  requester.Uid = ::geteuid();
  requester.Gid = ::getegid();
  // The first call only asks for the number of groups. The second returns how many it wrote, which
  // trims the vector; a failure returns -1 and leaves it empty.
  const int count = ::getgroups(0, nullptr);
  if (count > 0) {
    requester.Groups.resize(static_cast<std::size_t>(count));
    requester.Groups.resize(static_cast<std::size_t>(std::max(0, ::getgroups(count, requester.Groups.data()))));
  }
  requester.User = "service";
  return requester;
}

std::string AdministratorsGroup(TLettermillInstance& aService) {
  try {
    return aService.GetModule<TServiceSettings>().Settings().ReadString(kSecuritySection, kAdministratorsSetting,
                                                                         kDefaultAdministratorsGroup);
  } catch (const Exception&) {
    return std::string(kDefaultAdministratorsGroup);
  }
}

namespace {

std::optional<gid_t> GroupId(const std::string& aName) {
  if (aName.empty())
    return std::nullopt;
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  for (;;) {
    const int rc = ::getgrnam_r(aName.c_str(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles from 4096 bytes up to 1 MiB, eight
    // doublings, after which the lookup counts as failed.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // A missing group is reported as success with a null result, so both must be tested.
    if (rc != 0 || !found)
      return std::nullopt;
    return found->gr_gid;
  }
}

} // namespace

bool HasServiceAuthority(const TRequester& aRequester, std::string_view aAdministratorsGroup) {
  // The user id -1 is the system's mark for no user and is turned away before any comparison.
  if (!aRequester.Known || aRequester.Uid == static_cast<uid_t>(-1))
    return false;
  // Decided before the group lookup, so root and the service's account keep their authority when
  // the group does not exist.
  if (aRequester.Uid == 0 || aRequester.Uid == ::geteuid())
    return true;
  const std::optional<gid_t> admins = GroupId(std::string(aAdministratorsGroup));
  if (!admins)
    return false;
  // The primary group is compared separately because the supplementary list need not contain it.
  return aRequester.Gid == *admins ||
         std::find(aRequester.Groups.begin(), aRequester.Groups.end(), *admins) != aRequester.Groups.end();
}

bool HasServiceAuthority(TLettermillInstance& aService, const TRequester& aRequester) {
  return HasServiceAuthority(aRequester, AdministratorsGroup(aService));
}

void LogRefusal(std::string_view aOperation, const TRequester& aRequester, std::string_view aWhat) {
  platform::ReportEventText(kLettermillServiceName, platform::EVENTLOG_AUDIT_FAILURE, 0, 0,
                            SafeFormat("%s refused for %s: %s", {aOperation, aRequester.Describe(), aWhat}));
}

TRequesterScope::TRequesterScope(const TRequester& aRequester) {
  if (!aRequester.Known)
    throw ERequesterException("Cannot act for an unknown peer");
  try {
    fScope = std::make_unique<platform::ImpersonationScope>(aRequester.Identity());
  } catch (const std::system_error& e) {
    // Turned into the same exception type as the refusal above, so callers such as
    // RequesterCanListFolder need only one handler.
    throw ERequesterException(SafeFormat("Cannot act for %s: %s", {aRequester.Describe(), std::strerror(e.code().value())}));
  }
}

TRequesterScope::~TRequesterScope() = default;

bool RequesterCanListFolder(const TRequester& aRequester, const std::string& aPath) {
  try {
    // The scope is in force while the folder is opened, so the system applies the requester's
    // permissions. If it cannot be entered the answer is false, and the folder is not tried under
    // the service's own rights.
    TRequesterScope scope(aRequester);
    DIR* dir = ::opendir(aPath.c_str());
    if (!dir)
      return false;
    ::closedir(dir);
    return true;
  } catch (const ERequesterException&) {
    return false;
  }
}

} // namespace qv
