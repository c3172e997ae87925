#pragma once
// TQVlmx: the Windows service object of Lettermill over the service
// framework stand-in. Start, stop and shutdown requests of the service
// control manager reach the service instance through its handlers; /install
// also records the description and the event-log source.
//
// While it runs, the service writes its detailed status to
// "<run>/services/<name>.status" (key=value lines), so that a status query
// can tell "running" from "running in the fatal-error status".
#include "foundation/utils/exceptions.h"
#include "platform/service_host.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

class TLettermillInstance;

inline constexpr std::string_view kLettermillServiceName = "QVlmx";
inline constexpr std::string_view kLettermillDisplayName = "Quorvane Lettermill";
inline constexpr std::string_view kLettermillDescription =
    "Provides font management services for applications like Runecarver, Glyphwarden and Penloom";

class TQVlmx : public TObjectEx {
  QV_OBJECT(TQVlmx, Exception)

public:
  TQVlmx();
  ~TQVlmx() override;

  int Run(int argc, char** argv);
  platform::ServiceHost& Host() { return fHost; }

  void ServiceStart(platform::ServiceHost& aSender, bool& aStarted);
  void ServiceStop(platform::ServiceHost& aSender, bool& aStopped);
  void ServiceShutdown(platform::ServiceHost& aSender);
  void ServiceAfterInstall(platform::ServiceHost& aSender);
  void EnableCorrectEventViewerLogMessages();

private:
  static void WriteStatusFile(const std::filesystem::path& aFile, TLettermillInstance& aInstance);
  void DetachStatusFile();

  platform::ServiceHost fHost;
  TLettermillInstance* fLettermillInstance = nullptr;
};

// The detailed status file of a service name.
std::filesystem::path LettermillStatusFilePath(std::string_view aServiceName);

// The program block of Lettermill. "/status" prints the service's state and
// detailed status and ends; everything else goes to the service framework.
int LettermillProgram(int argc, char** argv);

} // namespace qv
