#pragma once
// A service in this process with its settings, the change notifier, the
// pipe server and the nodes a test asks for, recorded and published as
// running so that the client library's programs find it; a raw client that
// speaks for itself or, from a child process, as nobody (65534).
#include "platform/service_control.h"
#include "platform/service_state.h"
#include "service/connectors/pipeserver.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/dbmgr.h"
#include "service/tests/node_client.h"
#include "service/tests/published_service.h"
#include "service/tests/vault_fixture.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace qv::testing {

class ServiceNodesTest : public ::testing::Test {
protected:
  void SetUp() override {
    EnsureSQLite();
    std::filesystem::remove_all(
        std::filesystem::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());
    LettermillMainUnit(ieInitialize);
    LettermillSettingsUnit(ieInitialize);
    TAbstractLettermillModule::Register<TChangeNotifier>();
    PipeServerConnectorUnit(ieInitialize);
    RegisterUnits();
    SetDatabaseCheckProc(nullptr);
    ASSERT_NO_FATAL_FAILURE(fPublished.Publish());
    if (StartAtSetUp())
      StartService();
  }
  void TearDown() override {
    StopService();
    PipeServerConnectorUnit(ieFinalize);
    LettermillMainUnit(ieFinalize);
  }

  // The modules and nodes of the test (their units' ieInitialize).
  virtual void RegisterUnits() = 0;
  // Work before the service starts (catalogue rows the start reads).
  virtual bool StartAtSetUp() const { return true; }

  void StartService() {
    fService = std::make_unique<RunningService>();
    ASSERT_TRUE(fService->Started());
  }
  void StopService() {
    if (fService)
      fService->Stop();
    fService.reset();
  }
  template <class M>
  M& Module() {
    return fService->Instance().GetModule<M>();
  }

  static std::string CataloguePath() { return ServiceFolder(TServiceFolder::sfData) + "fonts.db3"; }
  // What the sqlite3 program prints for aSQL on the catalogue.
  static std::string Sqlite(const std::string& aSQL) { return RunProgram({"sqlite3", "-cmd", ".timeout 20000", CataloguePath(), aSQL}); }

  // A handshaken connection that has read its STAT.
  static bool Connect(RawClient& aClient) {
    return aClient.Connect() && aClient.Handshake() && static_cast<bool>(aClient.Receive());
  }

  // Runs aBody as nobody on a connection of its own (made here, before the
  // fork); its result is the child's exit code (0 for success).
  static int AsNobody(const std::function<int(RawClient&)>& aBody) {
    OpenPipeToOthers();
    RawClient client;
    const TQVLMXClientAppIdentInfo ident = ClientIdent();
    ChildProcess child([&] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        return 10;
      if (!client.Connect() || !client.Handshake(ident) || !client.Receive())
        return 11;
      return aBody(client);
    });
    return child.Wait(std::chrono::seconds(60));
  }

  std::unique_ptr<RunningService> fService;
  PublishedService fPublished;
};

} // namespace qv::testing
