// The client object: the connect results, and the router's events and the
// service's statuses as the caller's callbacks see them.
#include "clientlib/fontlib/client.h"
#include "clientlib/fontlib/exports.h"
#include "clientlib/fontlib/nodes.h"
#include "clientlib/tests/loopback_router.h"
#include "clientlib/tests/recording_client.h"
#include "platform/pipe.h"
#include "protocol/qvlmxapi/commands/handshake.h"
#include "platform/service_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace qv::fontlib {
namespace {
namespace client_test {

using testing::TLoopbackRouter;
using namespace std::chrono_literals;

using testing::RecordingClient;

TQVLMXAppInfo AppInfo() {
  TQVLMXAppInfo info{};
  info.Size = kQVLMXAppInfoSize;
  info.Valid = 0x5A;
  // Exactly four characters with no terminator, unlike the name below, whose copied size includes
  // its terminating zero.
  const char16_t id[4] = {u'G', u'W', u'C', u'L'};
  std::memcpy(info.Id, id, sizeof id);
  info.Version[0] = 12;
  const char16_t name[] = u"Test program";
  std::memcpy(info.Name, name, sizeof name);
  info.AppGUID = FeatureGuid("APPGUID");
  return info;
}

// The service as IConnect finds it: recorded, published as running, and
// serving its pipe.
class RunningService {
public:
  // The steps follow what IConnect can tell apart: a recorded service, then a running state, then
  // a pipe. Without the last one the result would be kConnectNoPipe, as
  // ConnectResultsFollowTheServiceState shows. The expectations don't stop the constructor,
  // because a constructor can't use the ASSERT forms.
  RunningService() {
    using namespace platform;
    ScManagerHandle manager;
    EXPECT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, manager), ERROR_SUCCESS);
    ServiceConfig config;
    config.serviceName = kServiceName;
    config.binaryPathName = "/bin/true";
    ScServiceHandle service;
    EXPECT_EQ(CreateService(manager, config, SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
    LSTATUS status = 0;
    std::error_code ec;
    EXPECT_TRUE(fPublisher.Acquire(kServiceName, status, ec));
    SERVICE_STATUS_PROCESS running;
    running.dwCurrentState = SERVICE_RUNNING;
    EXPECT_TRUE(fPublisher.Publish(running));
    std::uint32_t error = 0;
    fListener = PipeListener::Create(kQVLMXServicePipeName, error);
    EXPECT_TRUE(fListener) << error;
    // Accept blocks, so it runs on its own thread while the test thread calls IConnect. It is
    // started after fListener is set, since the thread uses that pointer at once.
    fAccept = std::thread([this] {
      std::uint32_t e = 0;
      fConnection = fListener->Accept(&fCancel, 30000, e);
    });
  }
  // The event is set first so that an Accept still waiting can end before its 30000 ms are up. The
  // join must come before the members go, because the thread uses fListener, fCancel and
  // fConnection, and destroying a joinable std::thread ends the program.
  ~RunningService() {
    fCancel.Set();
    fAccept.join();
  }

private:
  platform::ServiceStatePublisher fPublisher;
  std::unique_ptr<platform::PipeListener> fListener;
  // Written by the accept thread and read by nobody; holding it keeps the service's end of the
  // connection for as long as this object lives.
  std::unique_ptr<platform::PipeConnection> fConnection;
  platform::Event fCancel{false, false};
  std::thread fAccept;
};

class ClientTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The factory keeps a plain pointer to the router while ownership goes to its caller. Each new
    // client replaces fRouter, so it refers to the router made last and must not be used once that
    // router is destroyed.
    SetClientRouterFactory([this] {
      auto router = std::make_unique<TLoopbackRouter>();
      fRouter = router.get();
      return router;
    });
  }
  // The factory captures this fixture, so it must not outlive it.
  void TearDown() override { SetClientRouterFactory(nullptr); }

  IQVLMXClient* Create() {
    const TQVLMXAppInfo info = AppInfo();
    IQVLMXClient* intf = nullptr;
    EXPECT_EQ(GetClientInterface(&info, &fClient, &intf), kClientCreated);
    return intf;
  }

  RecordingClient fClient;
  TLoopbackRouter* fRouter = nullptr;
};

TEST_F(ClientTest, ConnectedThenReadyThenStoppingThenDisconnected) {
  RunningService service;
  IQVLMXClient* intf = Create();
  ASSERT_TRUE(IsServiceRunning());
  ASSERT_EQ(intf->IConnect(), kConnectStarted);
  EXPECT_EQ(fRouter->SocketsAdded(), 1);

  fRouter->SocketEvent(rseAdd);
  fRouter->Status(scReady);
  fRouter->Status(scStopping);
  fRouter->Status(scReady);  // ignored once the service said it stops
  fRouter->SocketEvent(rseRemove);
  EXPECT_EQ(fClient.Events(),
            (std::vector<std::string>{"Connected", "ReadyToRock", "ServiceStopping", "Disconnected"}));
  intf->_Release();
  // The count left is the recording client's own.
  EXPECT_EQ(fClient.Refs(), 1);  // the library gave back its reference
  EXPECT_EQ(CurrentClient(), nullptr);
  FinalizeLibrary();
}

// Each case sends two statuses but expects one event: after scStarting or scFatalError, the
// scReady that follows yields nothing. A case needs a fresh client and thereby a fresh router,
// which the factory stores in fRouter before the inner loop uses it.
TEST_F(ClientTest, StatusesAfterStartingOrAFailureAreIgnored) {
  struct Case {
    std::vector<TQVLMXStatusCode> statuses;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{scStarting, scReady}, {"ServiceStarting"}},
      {{scFatalError, scReady}, {"ReceiveError 0 Handshake error: Invalid packet size"}},
  };
  for (const Case& c : cases) {
    RecordingClient client;
    const TQVLMXAppInfo info = AppInfo();
    IQVLMXClient* intf = nullptr;
    ASSERT_EQ(GetClientInterface(&info, &client, &intf), kClientCreated);
    for (TQVLMXStatusCode status : c.statuses)
      fRouter->Status(status, 0, "Handshake error: Invalid packet size");
    EXPECT_EQ(client.Events(), c.expected);
    intf->_Release();
  }
}

TEST_F(ClientTest, DisconnectReturnsAtOnceAndCallsBackOnTheStopThreadAfterTheRouterStopped) {
  IQVLMXClient* intf = Create();
  // Carries the results out of the callback, which is a plain function with one integer for user
  // data and so can't capture anything. stopsSeen starts at -1 to tell "not called yet" from a
  // call that saw 0 stops.
  struct Stop {
    std::mutex lock;
    std::condition_variable cond;
    std::thread::id thread;
    int stopsSeen = -1;
    TLoopbackRouter* router = nullptr;
  } stop;
  stop.router = fRouter;
  const std::thread::id caller = std::this_thread::get_id();
  ASSERT_EQ(intf->IDisconnect(
                [](std::uintptr_t aUserData) {
                  auto* s = reinterpret_cast<Stop*>(aUserData);
                  std::lock_guard guard(s->lock);
                  s->thread = std::this_thread::get_id();
                  // The count is taken inside the callback; read later by the test thread, it
                  // couldn't show that the stop came first.
                  s->stopsSeen = s->router->Stops();
                  s->cond.notify_all();
                },
                reinterpret_cast<std::uintptr_t>(&stop)),
            0);
  {
    std::unique_lock guard(stop.lock);
    // The predicate also covers a callback that ran before this wait began, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(stop.cond.wait_for(guard, 30s, [&] { return stop.stopsSeen >= 0; }));
    EXPECT_NE(stop.thread, caller);
    EXPECT_EQ(stop.stopsSeen, 1);  // the router had stopped before the callback
  }
  intf->_Release();
  EXPECT_TRUE(fClient.Events().empty());
  FinalizeLibrary();
}

TEST_F(ClientTest, ConnectResultsFollowTheServiceState) {
  using namespace platform;
  IQVLMXClient* intf = Create();
  EXPECT_EQ(intf->IConnect(), kConnectNotInstalled);

  ScManagerHandle manager;
  ASSERT_EQ(OpenSCManager({}, {}, SC_MANAGER_ALL_ACCESS, manager), ERROR_SUCCESS);
  ServiceConfig config;
  config.serviceName = kServiceName;
  config.binaryPathName = "/bin/true";
  ScServiceHandle service;
  ASSERT_EQ(CreateService(manager, config, SERVICE_ALL_ACCESS, service), ERROR_SUCCESS);
  // IConnect goes by the controller's last refresh.
  EXPECT_EQ(intf->IConnect(), kConnectNotInstalled);
  // Nothing else happens between the two IConnect calls, so these queries are what moves the
  // result from kConnectNotInstalled to kConnectNotRunning. Keep them between the two.
  EXPECT_TRUE(IsServiceInstalled());
  EXPECT_FALSE(IsServiceRunning());
  EXPECT_EQ(intf->IConnect(), kConnectNotRunning);

  ServiceStatePublisher publisher;
  LSTATUS status = 0;
  std::error_code ec;
  ASSERT_TRUE(publisher.Acquire(kServiceName, status, ec));
  SERVICE_STATUS_PROCESS running;
  running.dwCurrentState = SERVICE_RUNNING;
  ASSERT_TRUE(publisher.Publish(running));
  EXPECT_EQ(intf->IConnect(), kConnectNoPipe);
  // None of the failed connects above handed the router a socket.
  EXPECT_EQ(fRouter->SocketsAdded(), 0);
  intf->_Release();
}

TEST_F(ClientTest, InterfacesComeFromTheRegistryAndUnknownOnesCreateNothing) {
  IQVLMXClient* intf = Create();
  ASSERT_NE(ClientNodes(), nullptr);
  // A non-null start value, never dereferenced, proves that the failed lookup itself writes null.
  IInterface* feature = reinterpret_cast<IInterface*>(0x1);
  EXPECT_EQ(intf->IGetInterface(FeatureGuid("NOBODY"), &feature), 0);
  EXPECT_EQ(feature, nullptr);
  EXPECT_EQ(intf->IHasInterface(FeatureGuid("NOBODY")), 0);
  intf->_Release();
}

TEST(ClientIdentities, CopyTheRecordAndCarryTheHandshakesLibraryGuid) {
  const TQVLMXAppInfo info = AppInfo();
  const TQVLMXIdentInfo app = BuildApplicationIdent(info);
  EXPECT_EQ(app.Valid, 0x5A);  // passed on
  EXPECT_EQ(app.Id.Text(), "GWCL");
  EXPECT_EQ(app.Version.Major, 12);
  EXPECT_EQ(app.NameText(), "Test program");
  EXPECT_EQ(std::memcmp(app.AppGUID.data(), &info.AppGUID, 16), 0);
  EXPECT_EQ(app.SessGUID, TQVLMXGUID{});

  // The service refuses a library whose GUID differs from its setting: both
  // ends take it from the same place, and a changed setting moves both.
  const TQVLMXHandshakeSettings saved = QVLMXHandshakeSettings();
  EXPECT_EQ(BuildLibraryIdent().AppGUID, saved.LibraryGUID);
  TQVLMXHandshakeSettings changed = saved;
  // Flipping all bits of one byte gives a different GUID whatever the setting holds, for example
  // 0x00 becomes 0xFF.
  changed.LibraryGUID[0] ^= 0xFF;
  SetQVLMXHandshakeSettings(changed);
  const TQVLMXIdentInfo lib = BuildLibraryIdent();
  // The settings are shared by the whole process, so they are put back before the results are
  // checked.
  SetQVLMXHandshakeSettings(saved);
  EXPECT_EQ(lib.AppGUID, changed.LibraryGUID);
  EXPECT_EQ(lib.Id.Text(), "LMXL");
  EXPECT_EQ(lib.NameText(), kLibraryTitle);
}

} // namespace client_test
} // namespace
} // namespace qv::fontlib
