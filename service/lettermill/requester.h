#pragma once
// Who asked for a change, and whether they may make it. A request's sender is
// the peer of the connection it came on, as the kernel recorded it; whatever
// a packet says about its sender is never trusted.
//
// Changing machine-wide state (the library, user-data import) needs the
// service's authority: root, the service's own user, or a member of the
// administrators group (setting "security"/"administrators", default
// "sudo"). Files a client names are opened with the client's own file-system
// identity (RequesterScope), so the file system decides what it may touch.
#include "foundation/rtl/exception.h"
#include "platform/impersonation.h"

#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qv {

class TQVLMXCommand;
class TQVLMXCommandRouter;
class TLettermillInstance;

QV_DECLARE_EXCEPTION(ERequesterException, Exception);

struct TRequester {
  bool Known = false;  // false: the connection is gone or its peer unknown
  pid_t Pid = 0;
  uid_t Uid = static_cast<uid_t>(-1);
  gid_t Gid = static_cast<gid_t>(-1);
  std::vector<gid_t> Groups;  // the peer process's supplementary groups
  std::string User;

  platform::FileSystemIdentity Identity() const { return {Uid, Gid, Groups}; }
  // "uid 65534 (nobody) pid 4711", for log lines.
  std::string Describe() const;
};

// The sender of aCommand: the peer of the connection named by its SourceCID.
TRequester RequesterOf(TQVLMXCommandRouter& aRouter, const TQVLMXCommand& aCommand);
// The service itself, for work the service starts on its own.
TRequester ServiceRequester();

inline constexpr std::string_view kSecuritySection = "security";
inline constexpr std::string_view kAdministratorsSetting = "administrators";
inline constexpr std::string_view kDefaultAdministratorsGroup = "sudo";

// The administrators group of the service's settings (the default when the
// settings module is not there).
std::string AdministratorsGroup(TLettermillInstance& aService);

// Root, the service's own user, or a member of aAdministratorsGroup (by the
// peer's primary or supplementary groups). An unknown requester has none.
bool HasServiceAuthority(const TRequester& aRequester, std::string_view aAdministratorsGroup);
bool HasServiceAuthority(TLettermillInstance& aService, const TRequester& aRequester);

// Records a refused request in the service's event log (an audit failure):
// the operation, the requester and what was refused.
void LogRefusal(std::string_view aOperation, const TRequester& aRequester, std::string_view aWhat);

// The calling thread acts with the requester's file-system identity while
// the scope lives; raises ERequesterException when the service cannot act as
// the requester, before anything is touched.
class TRequesterScope {
public:
  explicit TRequesterScope(const TRequester& aRequester);
  ~TRequesterScope();
  TRequesterScope(const TRequesterScope&) = delete;
  TRequesterScope& operator=(const TRequesterScope&) = delete;

private:
  std::unique_ptr<platform::ImpersonationScope> fScope;
};

// Whether the requester can list the folder, opened with the requester's
// file-system identity; false also when the service cannot act as them.
bool RequesterCanListFolder(const TRequester& aRequester, const std::string& aPath);

} // namespace qv
