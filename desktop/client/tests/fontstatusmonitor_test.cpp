// The font status monitor against a service running in this process, whose
// pipe's sniffer shows every packet it reads: a WM_FONTCHANGE on the
// session's bus reaches the service as an LFLS dump while the module runs,
// every message goes on down the window's chain, and after Stop a font
// change sends nothing.
#include "client_host.h"
#include "desktop/client/glyphwarden/fontstatusmonitor.h"
#include "desktop/client/windows/hooking/windowproc.h"

#include "foundation/utils/watchdog.h"
#include "platform/window_messages.h"
#include "protocol/qvlmxapi/commands/packetsniffer.h"
#include "protocol/qvlmxapi/commands/router.h"
#include "service/connectors/pipeserver.h"
#include "service/lettermill/main.h"
#include "service/pipenodes/fontstatusmonitor.h"
#include "service/tests/published_service.h"
#include "testing/fontconfig.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace qv::desktop {
namespace {
namespace fontstatusmonitor_test {

using testing::ClientHost;
using testing::SpinUntil;
using testing::Units;

constexpr std::uint32_t kOtherMessage = 0x0400;

// Records every message that reaches it, then passes it on.
class RecordingHook final : public windows::TWindowProcHook {
public:
  using TWindowProcHook::TWindowProcHook;
  void WndProc(windows::TMessage& aMessage) override {
    {
      std::lock_guard guard(fLock);
      fSeen.push_back(aMessage.Msg);
    }
    TWindowProcHook::WndProc(aMessage);
  }
  std::vector<std::uint32_t> Seen() {
    std::lock_guard guard(fLock);
    return fSeen;
  }

private:
  std::mutex fLock;
  std::vector<std::uint32_t> fSeen;
};

bool PassingCheck(TLettermillInstance&) { return true; }

// The service with only its pipe and the font status node, in this process,
// sniffing every connection; published as running for the client library.
class SniffedService {
public:
  SniffedService() {
    // Only the pipe and the node: no module of this program's other units.
    LettermillMainUnit(ieFinalize);
    LettermillMainUnit(ieInitialize);
    PipeServerConnectorUnit(ieFinalize);
    PipeServerConnectorUnit(ieInitialize);
    PipeNodeFontStatusMonitorUnit(ieInitialize);
    SetDatabaseCheckProc(PassingCheck);
    fPublished.Publish();
    fInstance = std::make_unique<TLettermillInstance>();
    fInstance->SetStatusObserver([this](TLettermillInstance&, TLettermillStatus aStatus) {
      std::lock_guard guard(fLock);
      if (aStatus == lmsStarted || aStatus == lmsFatalError)
        fSettled = true;
      fChanged.notify_all();
    });
    fInstance->StartService();
    std::unique_lock guard(fLock);
    EXPECT_TRUE(fChanged.wait_for(guard, std::chrono::seconds(60), [this] { return fSettled; }));
    guard.unlock();
    TQVLMXCommandRouter& router = Router();
    router.Sniffer().Capture = [this](const std::string& aLine) {
      if (aLine.find(" - READ - ") == std::string::npos)
        return;
      std::lock_guard lines(fLock);
      if (aLine.find("[CMD: LFLS]") != std::string::npos)
        ++fDumps;
      else if (aLine.find("[CMD: SCHG]") != std::string::npos)
        ++fAnnouncements;
    };
    router.SniffConnections = true;
  }
  ~SniffedService() {
    fInstance->StopService();
    TWatchDog::Disarm();  // stopping arms a self-destructing watchdog; this process goes on
    fInstance.reset();
    SetDatabaseCheckProc(nullptr);
  }

  bool Started() const { return fInstance->Status() == lmsStarted; }
  int Dumps() {
    std::lock_guard guard(fLock);
    return fDumps;
  }
  int Announcements() {
    std::lock_guard guard(fLock);
    return fAnnouncements;
  }

private:
  TQVLMXCommandRouter& Router() {
    TLettermillConnectorList& connectors = fInstance->Connectors();
    TPipeServerConnector* found = nullptr;
    connectors.Acquire();
    for (std::size_t i = 0; i < connectors.Count() && !found; ++i)
      found = dynamic_cast<TPipeServerConnector*>(connectors.Items(i));
    connectors.Release();
    if (!found)
      throw Exception("no pipe server");
    return found->Router();
  }

  qv::testing::PublishedService fPublished;
  std::unique_ptr<TLettermillInstance> fInstance;
  std::mutex fLock;
  std::condition_variable fChanged;
  bool fSettled = false;
  int fDumps = 0;
  int fAnnouncements = 0;
};

TEST(FontStatusMonitor, AFontChangeReachesTheServiceAsADumpAndNoneAfterStop) {
  Units units;
  // The library's snapshot reads an empty font folder: quick, and no poll
  // finds a change of its own.
  qv::testing::UseFontconfigFolders({qv::testing::ScratchDir("no-fonts")});
  SniffedService service;
  ASSERT_TRUE(service.Started());

  windows::THookableWindow window("TApplication");
  // Below the monitor's notifier in the chain: sees what the notifier passes on.
  RecordingHook below(&window);
  below.Enable();
  TGlyphwardenClientModuleList modules;
  auto* monitor = modules.Add(std::make_unique<TGlyphwardenFontStatusMonitor>(&window));
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  // Start announced the relay; made the reporter, the library sends its
  // first dump by itself.
  ASSERT_TRUE(SpinUntil([&] { return service.Dumps() == 1; }));

  ASSERT_TRUE(platform::PostMessage(platform::HWND_BROADCAST, platform::WM_FONTCHANGE, 0, 0));
  ASSERT_TRUE(platform::PostMessage(window.Handle(), kOtherMessage, 0, 0));
  ASSERT_TRUE(SpinUntil([&] { return service.Dumps() == 2; }));
  EXPECT_EQ(monitor->Relayed(), 1u);
  ASSERT_TRUE(SpinUntil([&] { return below.Seen().size() >= 2; }));
  EXPECT_EQ(below.Seen(), (std::vector<std::uint32_t>{platform::WM_FONTCHANGE, kOtherMessage}));

  modules.Stop();
  std::intptr_t result = -1;
  ASSERT_TRUE(platform::SendMessageTimeout(window.Handle(), platform::WM_FONTCHANGE, 0, 0, platform::SMTO_NORMAL,
                                           10000, &result));
  EXPECT_EQ(below.Seen().size(), 3u);  // it still reaches the window
  QCoreApplication::processEvents();
  // A packet behind any dump on the same connection: once the service has
  // read it, a dump sent before it would have been read too.
  fontlib::IInterface* intf = nullptr;
  ASSERT_NE(host.Interface()->IGetInterface(fontlib::kFeatureFontStatMonitor, &intf), 0);
  auto* feature = static_cast<fontlib::IFontLibFontStatusMonitor*>(intf);
  const int announced = service.Announcements();
  feature->IAnnouncePassthrough();
  feature->_Release();
  ASSERT_TRUE(SpinUntil([&] { return service.Announcements() > announced; }));
  EXPECT_EQ(service.Dumps(), 2);
  EXPECT_EQ(monitor->Relayed(), 1u);
  host.Disconnect();
}

} // namespace fontstatusmonitor_test
} // namespace
} // namespace qv::desktop
