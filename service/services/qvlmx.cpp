#include "service/services/qvlmx.h"

#include "foundation/debug/logging.h"
#include "foundation/ncl/system.h"
#include "foundation/threading/threadlist.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "platform/eventlog.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/service_state.h"
#include "platform/spawn.h"
#include "service/lettermill/folders.h"
#include "service/lettermill/main.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace qv {

std::filesystem::path LettermillStatusFilePath(std::string_view aServiceName) {
  return platform::ServiceStateDir() / (platform::NormalizeServiceName(aServiceName) + ".status");
}

TQVlmx::TQVlmx() : fHost(std::string(kLettermillServiceName), std::string(kLettermillDisplayName)) {
  fHost.OnStart = [this](platform::ServiceHost& s, bool& started) { ServiceStart(s, started); };
  fHost.OnStop = [this](platform::ServiceHost& s, bool& stopped) { ServiceStop(s, stopped); };
  fHost.OnShutdown = [this](platform::ServiceHost& s) { ServiceShutdown(s); };
  fHost.AfterInstall = [this](platform::ServiceHost& s) { ServiceAfterInstall(s); };
}

TQVlmx::~TQVlmx() { DetachStatusFile(); }

int TQVlmx::Run(int argc, char** argv) { return fHost.Run(argc, argv); }

void TQVlmx::WriteStatusFile(const std::filesystem::path& aFile, TLettermillInstance& aInstance) {
  const uint8_t status = aInstance.Status();
  std::ostringstream text;
  text << "status=" << int(status) << "\n"
       << "name=" << LettermillStatusName(status) << "\n"
       << "client=" << int(LettermillStatusToClient(status)) << "\n"
       << "error=" << aInstance.LastError() << "\n"
       << "errorcode=" << int(aInstance.LastErrorCode()) << "\n"
       << "pid=" << ::getpid() << "\n";
  platform::ReplaceServiceFile(aFile, text.str());
}

void TQVlmx::DetachStatusFile() {
  // The instance outlives this object (the unit finalisation frees it), and
  // its last status changes come after the service has stopped: they are
  // not the service's to report any more.
  if (fLettermillInstance)
    fLettermillInstance->SetStatusObserver(nullptr);
}

void TQVlmx::ServiceStart(platform::ServiceHost& aSender, bool& aStarted) {
  aStarted = false;
  TLogCollector::LogCommand(
      SafeFormat("Thread=%d:%s", {static_cast<int64_t>(threading::CurrentThreadId()), "TService"}), ltInfo);
  try {
    TExceptionHandler::ReInit();
    // Every user's programs keep a hive in the registry's users folder and
    // their mutexes, pipes and session folders in the run folder, but may not
    // create those folders in the service's (root's in an installation)
    // folders: the service makes them, shared and sticky, so that nobody
    // replaces or removes another user's files.
    try {
      platform::EnsureDir(platform::RegistryDir() / "users", 01777);
      for (const char* shared : {"pipe", "mutex", "sessions"})
        platform::RuntimeSubDir(shared, 01777);
    } catch (const std::exception& e) {
      TLogCollector::LogCommand(std::string("The users' shared folders are missing: ") + e.what(), ltWarning);
    }
    fLettermillInstance = &TLettermill::Instance();
    // The observer owns what it uses: it may still run on the instance
    // thread while this object goes.
    fLettermillInstance->SetStatusObserver(
        [file = LettermillStatusFilePath(aSender.ServiceName())](TLettermillInstance& aInstance, TLettermillStatus) {
          WriteStatusFile(file, aInstance);
        });
    fLettermillInstance->StartService();
  } catch (const Exception& e) {
    DetachStatusFile();
    aSender.LogMessage("The font management service failed to start. Error: " + e.Message(), 0, 0, 1);
    TLogCollector::LogFatal("Service failed to start because: %s", {e.Message()});
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    throw;
  }
  aStarted = true;
}

void TQVlmx::ServiceStop(platform::ServiceHost&, bool& aStopped) {
  if (fLettermillInstance) {
    fLettermillInstance->StopService();
    DetachStatusFile();
    fLettermillInstance = nullptr;
  }
  aStopped = true;
}

void TQVlmx::ServiceShutdown(platform::ServiceHost& aSender) {
  bool stopped = true;
  ServiceStop(aSender, stopped);
}

void TQVlmx::ServiceAfterInstall(platform::ServiceHost& aSender) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE,
                             std::string(platform::kServicesKey) + "\\" + aSender.Name, platform::KEY_WRITE,
                             key) == platform::ERROR_SUCCESS)
    platform::RegSetValueEx(key, "Description", platform::RegValue::String(kLettermillDescription));
  EnableCorrectEventViewerLogMessages();
  fHost.LogMessage("The font management service is installed.", 0, 0, 1);
}

void TQVlmx::EnableCorrectEventViewerLogMessages() {
  // The client library carries the message table.
  const std::string messageFile = TSystemUtils::AppPath() + "libNimbrel.so";
  if (platform::RegisterEventLogSource(fHost.Name, messageFile, 7) != platform::ERROR_SUCCESS)
    fHost.LogMessage("EnableCorrectEventViewerLogMessages requires administrative rights.",
                     platform::EVENTLOG_WARNING_TYPE, 0, 1);
}

namespace {

std::string StateName(uint32_t aState) {
  switch (aState) {
  case platform::SERVICE_STOPPED: return "STOPPED";
  case platform::SERVICE_START_PENDING: return "START_PENDING";
  case platform::SERVICE_STOP_PENDING: return "STOP_PENDING";
  case platform::SERVICE_RUNNING: return "RUNNING";
  default: return "UNKNOWN";
  }
}

int PrintStatus(std::string_view aServiceName) {
  const platform::PublishedServiceState state = platform::ReadServiceState(aServiceName);
  std::cout << "Service " << aServiceName << ": " << StateName(state.status.dwCurrentState);
  if (state.status.dwProcessId != 0)
    std::cout << " (pid " << state.status.dwProcessId << ")";
  if (!state.message.empty())
    std::cout << ": " << state.message;
  std::cout << "\n";
  if (state.live) {
    std::ifstream in(LettermillStatusFilePath(aServiceName));
    std::string line;
    std::string name, error;
    while (std::getline(in, line)) {
      if (line.rfind("name=", 0) == 0)
        name = line.substr(5);
      else if (line.rfind("error=", 0) == 0)
        error = line.substr(6);
    }
    if (!name.empty()) {
      std::cout << "Lettermill: " << name;
      if (!error.empty())
        std::cout << ": " << error;
      std::cout << "\n";
    }
  }
  return state.live ? 0 : 3;
}

// Waits until a started service has settled: its instance running, or in
// its fatal-error status, or the process gone.
void WaitUntilSettled(std::string_view aServiceName) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The status file lives beside the service's state: the watch hears both.
  platform::ServiceStateWatch watch;
  while (std::chrono::steady_clock::now() < end) {
    const platform::PublishedServiceState state = platform::ReadServiceState(aServiceName);
    if (!state.live)
      return;
    std::ifstream in(LettermillStatusFilePath(aServiceName));
    std::string line;
    while (std::getline(in, line))
      if (line == "name=lmsStarted" || line == "name=lmsFatalError")
        return;
    watch.WaitForChange(end, state.publisherPid);
  }
}

// Records the service for this program when it is not recorded (or recorded
// for another program), starts it through the service control manager and
// tells its status.
int StartThroughServiceControl(std::string_view aServiceName) {
  using namespace platform;
  const std::string exe = ServiceHost::ExecutablePath();
  ScManagerHandle manager;
  LSTATUS rc = OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, manager);
  ScServiceHandle service;
  if (rc == ERROR_SUCCESS && OpenService(manager, aServiceName, SERVICE_ALL_ACCESS, service) == ERROR_SUCCESS) {
    ServiceConfig config;
    if (QueryServiceConfig(service, config) == ERROR_SUCCESS && SplitCommandLine(config.binaryPathName).size() > 0 &&
        SplitCommandLine(config.binaryPathName)[0] != exe) {
      std::cout << "Re-recording " << aServiceName << " for " << exe << "\n";
      DeleteService(service);
      CloseServiceHandle(service);
    }
  }
  if (rc == ERROR_SUCCESS && !service.IsOpen()) {
    TQVlmx installer;
    std::vector<std::string> args = {exe, "/install", "/silent"};
    if (installer.Host().Run(args) != 0)
      return 1;
    rc = OpenService(manager, aServiceName, SERVICE_ALL_ACCESS, service);
  }
  if (rc == ERROR_SUCCESS) {
    rc = StartService(service);
    if (rc == ERROR_SERVICE_ALREADY_RUNNING)
      rc = ERROR_SUCCESS;
  }
  if (rc != ERROR_SUCCESS) {
    std::cerr << aServiceName << ": " << ServiceErrorText(rc) << "\n";
    return 1;
  }
  WaitUntilSettled(aServiceName);
  return PrintStatus(aServiceName);
}

int StopThroughServiceControl(std::string_view aServiceName) {
  using namespace platform;
  ScManagerHandle manager;
  ScServiceHandle service;
  LSTATUS rc = OpenSCManager({}, {}, SC_MANAGER_CONNECT, manager);
  if (rc == ERROR_SUCCESS)
    rc = OpenService(manager, aServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS, service);
  if (rc == ERROR_SUCCESS)
    rc = StopServiceAndWait(service, 30000);
  if (rc != ERROR_SUCCESS && rc != ERROR_SERVICE_NOT_ACTIVE) {
    std::cerr << aServiceName << ": " << ServiceErrorText(rc) << "\n";
    return 1;
  }
  PrintStatus(aServiceName);
  return 0;
}

} // namespace

int LettermillProgram(int argc, char** argv) {
  // Switches of the program itself, in the manner of "net start": /status,
  // /start (records the service when needed), /stop.
  std::string command;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    for (const char* name : {"status", "start", "stop"})
      if (arg == std::string("/") + name || arg == std::string("-") + name || arg == std::string("--") + name)
        command = name;
  }
  const bool status = !command.empty();

  TExceptionHandler::StoreInfo("Lettermill", "Initialize");
  // The folders are fixed before any unit can open a database.
  ApplyRegistryServiceFolders();
  TUnitInitializer::Initialize();
  int exitCode = 1;
  try {
    TExceptionHandler::SetSilentExceptions(1);
    if (status) {
      exitCode = command == "start"  ? StartThroughServiceControl(kLettermillServiceName)
                 : command == "stop" ? StopThroughServiceControl(kLettermillServiceName)
                                     : PrintStatus(kLettermillServiceName);
    } else {
      TQVlmx service;
      exitCode = service.Run(argc, argv);
    }
  } catch (...) {
    TExceptionHandler::StoreInfo("Lettermill", "Done");
    TUnitInitializer::Finalize();
    throw;
  }
  TExceptionHandler::StoreInfo("Lettermill", "Done");
  TUnitInitializer::Finalize();
  return exitCode;
}

} // namespace qv
