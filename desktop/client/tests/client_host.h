#pragma once
// A test host of the client layer: the real service program recorded and
// started under the test's machine root, the client library loaded by path,
// and a client object that loads and starts the host's modules when the
// service says it is ready, as the application shell does.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/fontlibapi/loader.h"
#include "desktop/client/gwmodule.h"
#include "foundation/threading/threadex.h"
#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/initializer.h"
#include "platform/paths.h"
#include "platform/service_control.h"
#include "testing/run_program.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qv::desktop::testing {

inline constexpr const char* kServiceName = "QVlmx";

// The service program, recorded with the service control stand-in.
class ServiceProgram {
public:
  ServiceProgram() {
    using namespace platform;
    EXPECT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, fManager), ERROR_SUCCESS);
    ServiceConfig config;
    config.serviceName = kServiceName;
    config.binaryPathName = std::string("\"") + QV_LETTERMILL_EXE + "\"";
    EXPECT_EQ(CreateService(fManager, config, SERVICE_ALL_ACCESS, fService), ERROR_SUCCESS);
  }
  ~ServiceProgram() { Stop(); }
  bool Start() {
    using namespace platform;
    return StartService(fService, {}) == ERROR_SUCCESS &&
           WaitForServiceState(fService, SERVICE_RUNNING, 60000) == ERROR_SUCCESS;
  }
  bool Stop() {
    using namespace platform;
    SERVICE_STATUS_PROCESS status;
    if (QueryServiceStatusEx(fService, status) == ERROR_SUCCESS && status.dwCurrentState == SERVICE_STOPPED)
      return true;
    return StopServiceAndWait(fService, 60000) == ERROR_SUCCESS;
  }

private:
  platform::ScManagerHandle fManager;
  platform::ScServiceHandle fService;
};

// What the sqlite3 program reads from (or does to) the service's catalogue;
// it waits for the service's lock.
inline std::string Catalogue(const std::string& aSQL) {
  const std::string path = (platform::CommonAppDataDir() / "Quorvane Lettermill" / "data" / "fonts.db3").string();
  return qv::testing::RunProgram({"sqlite3", "-cmd", ".timeout 10000", path, aSQL});
}

// The test process's units (the timer manager, the collector) run for one
// test, and the next test finds them as a fresh process does.
struct Units {
  Units() {
    TUnitInitializer::ResetForTesting(true);
    TUnitInitializer::Initialize();
  }
  ~Units() {
    TUnitInitializer::Finalize();
    TUnitInitializer::ResetForTesting(true);
    ResetFreedSingletonsForTesting();
  }
};

// Turns the GUI thread's loop until aDone or the time-out; true when done.
inline bool SpinUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = std::chrono::seconds(60)) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!aDone()) {
    if (elapsed.elapsed() > aTimeout.count())
      return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

// The client object: loads and starts the modules on the ready callback.
class ClientHost final : public fontlib::IFontLibClient {
public:
  explicit ClientHost(TGlyphwardenClientModuleList& aModules, const char* aLibrary = QV_NIMBREL_LIBRARY)
      : fModules(aModules) {
    fLoaded = TFontLibraryLoader::LoadLibrary(aLibrary);
    EXPECT_TRUE(fLoaded);
  }
  ~ClientHost() { Disconnect(); }

  // Connects, trying again while the service still starts; true once the
  // modules were loaded and started.
  bool Connect() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      fontlib::TQVLMXAppInfo info{};
      info.Size = fontlib::kQVLMXAppInfoSize;
      info.Valid = 1;
      const char16_t id[4] = {u'G', u'W', u'C', u'L'};
      for (int i = 0; i < 4; ++i)
        info.Id[i] = id[i];
      info.Version[0] = 12;
      const char16_t name[] = u"Glyphwarden";
      for (std::size_t i = 0; i < std::size(name); ++i)
        info.Name[i] = name[i];
      fState = 0;
      const std::int32_t created = TFontLibraryLoader::GetClientInterface(&info, this, &fIntf);
      if (created != fontlib::kClientCreated) {
        ADD_FAILURE() << "GetClientInterface: " << created;
        return false;
      }
      const std::int32_t connect = fIntf->IConnect();
      if (connect == fontlib::kConnectStarted) {
        std::unique_lock guard(fLock);
        fChanged.wait_for(guard, std::chrono::seconds(60), [&] { return fState != 0; });
        if (fState == 1)
          return true;
      } else {
        std::lock_guard guard(fLock);
        fRefusal = "IConnect " + std::to_string(connect);
      }
      // Turned away (the service still starts): the connection is down
      // already, so the client object only goes.
      fIntf->_Release();
      fIntf = nullptr;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Why it never got in (a service that cannot start tells so here).
    std::lock_guard guard(fLock);
    ADD_FAILURE() << "the service turned the client away for 120 s, the last time with: " << fRefusal;
    return false;
  }

  // Stops and unloads the modules on this (the GUI) thread, then ends the
  // connection and the library.
  void Disconnect() {
    if (fIntf != nullptr) {
      if (fStarted.exchange(false)) {
        fModules.Stop();
        fModules.Unload();
      }
      ReleaseClient();
    }
    if (fLoaded) {
      TFontLibraryLoader::FinalizeLibrary();
      TFontLibraryLoader::UnLoadLibrary();
      fLoaded = false;
    }
  }

  fontlib::IQVLMXClient* Interface() const { return fIntf; }

  std::int32_t QueryInterface(const fontlib::TGUID&, void** aObj) override {
    *aObj = nullptr;
    return fontlib::kE_NOINTERFACE;
  }
  std::int32_t _AddRef() override { return 2; }
  std::int32_t _Release() override { return 1; }
  void IOnConnectFailed(std::int32_t aCode) override { SetState(2, "connect failed " + std::to_string(aCode)); }
  void IOnConnected() override {}
  void IOnReadyToRock() override {
    fModules.Load(fIntf);
    fModules.Start();
    fStarted = true;
    SetState(1);
  }
  void IOnDisconnected() override { SetState(2, "disconnected"); }
  void IOnServiceStarting() override { SetState(2, "service starting"); }
  void IOnServiceStopping() override { SetState(2, "service stopping"); }
  void IOnReceiveError(std::int32_t aCode, const char16_t* aMessage, std::int32_t aLength) override {
    std::string text = "error " + std::to_string(aCode) + ": ";
    for (std::int32_t i = 0; i < aLength; ++i)
      text.push_back(aMessage[i] < 0x80 ? static_cast<char>(aMessage[i]) : '?');
    SetState(2, text);
  }

private:
  void SetState(int aState, const std::string& aRefusal = {}) {
    std::lock_guard guard(fLock);
    if (fState == 0) {
      fState = aState;
      if (aState != 1)
        fRefusal = aRefusal;
    }
    fChanged.notify_all();
  }
  void ReleaseClient() {
    if (fIntf == nullptr)
      return;
    // The library calls back on its stop thread once the connection is down.
    struct Done {
      std::mutex lock;
      std::condition_variable changed;
      bool done = false;
    } done;
    fIntf->IDisconnect(
        [](std::uintptr_t aDone) {
          auto* d = reinterpret_cast<Done*>(aDone);
          std::lock_guard guard(d->lock);
          d->done = true;
          d->changed.notify_all();
        },
        reinterpret_cast<std::uintptr_t>(&done));
    // The library's threads may be handing a reply to this (the GUI)
    // thread: serve them while waiting, as the program's disconnecter does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      {
        std::lock_guard guard(done.lock);
        if (done.done)
          break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the library did not confirm the disconnection";
        break;
      }
      CheckSynchronize(20);
    }
    fIntf->_Release();
    fIntf = nullptr;
  }

  TGlyphwardenClientModuleList& fModules;
  fontlib::IQVLMXClient* fIntf = nullptr;
  bool fLoaded = false;
  std::atomic<bool> fStarted{false};
  std::mutex fLock;
  std::condition_variable fChanged;
  int fState = 0;  // 0 waiting, 1 ready, 2 refused or gone
  std::string fRefusal;  // what the last refusal said
};

} // namespace qv::desktop::testing
