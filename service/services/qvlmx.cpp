#include "service/services/qvlmx.h"

#include "foundation/debug/logging.h"
#include "foundation/ncl/system.h"
#include "foundation/threading/threadlist.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/initializer.h"
#include "platform/eventlog.h"
#include "platform/registry.h"
#include "platform/service_state.h"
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

TQVlmx::~TQVlmx() = default;

int TQVlmx::Run(int argc, char** argv) { return fHost.Run(argc, argv); }

void TQVlmx::WriteStatusFile(TLettermillInstance& aInstance) {
  const uint8_t status = aInstance.Status();
  std::ostringstream text;
  text << "status=" << int(status) << "\n"
       << "name=" << LettermillStatusName(status) << "\n"
       << "client=" << int(LettermillStatusToClient(status)) << "\n"
       << "error=" << aInstance.LastError() << "\n"
       << "errorcode=" << int(aInstance.LastErrorCode()) << "\n"
       << "pid=" << ::getpid() << "\n";
  // Replaced whole, so a reader never sees half a status.
  std::error_code ec;
  const std::filesystem::path temp = fStatusFile.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << text.str();
    if (!out)
      return;
  }
  std::filesystem::rename(temp, fStatusFile, ec);
}

void TQVlmx::ServiceStart(platform::ServiceHost& aSender, bool& aStarted) {
  aStarted = false;
  TLogCollector::LogCommand(
      SafeFormat("Thread=%d:%s", {static_cast<int64_t>(threading::CurrentThreadId()), "TService"}), ltInfo);
  try {
    TExceptionHandler::ReInit();
    fLettermillInstance = &TLettermill::Instance();
    fStatusFile = LettermillStatusFilePath(aSender.ServiceName());
    fLettermillInstance->SetStatusObserver(
        [this](TLettermillInstance& aInstance, TLettermillStatus) { WriteStatusFile(aInstance); });
    fLettermillInstance->StartService();
  } catch (const Exception& e) {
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

} // namespace

int LettermillProgram(int argc, char** argv) {
  bool status = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    status |= arg == "/status" || arg == "-status" || arg == "--status";
  }

  TExceptionHandler::StoreInfo("Lettermill", "Initialize");
  // The folders are fixed before any unit can open a database.
  ApplyRegistryServiceFolders();
  TUnitInitializer::Initialize();
  int exitCode = 1;
  try {
    TExceptionHandler::SetSilentExceptions(1);
    if (status) {
      exitCode = PrintStatus(kLettermillServiceName);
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
