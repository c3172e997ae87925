// The pipe server connector inside a running service instance: real pipe,
// real router, a raw client speaking the wire protocol.
#include "service/connectors/pipeserver.h"

#include "foundation/utils/watchdog.h"
#include "foundation/windows/atom.h"
#include "protocol/tests/raw_client.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <mutex>

namespace qv {
namespace {

using qv::testing::Eventually;
using qv::testing::RawClient;

std::mutex gEventLock;
std::vector<std::string> gEvents;

void Note(const std::string& aEvent) {
  std::lock_guard guard(gEventLock);
  gEvents.push_back(aEvent);
}

std::vector<std::string> Events() {
  std::lock_guard guard(gEventLock);
  return gEvents;
}

constexpr std::uint32_t kIds[] = {QVLMXSig("RECA"), QVLMXSig("RECB"), QVLMXSig("RECC")};

// Answers PING with PONG; notes when it is made and freed. Class D takes
// class A's id.
template <char C>
class TRecNode : public TPipeServerNode {
public:
  static constexpr const char* StaticClassName() { return kNames[C - 'A']; }
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
    aName = std::string("Rec") + C;
    aNodeId = kIds[C == 'D' ? 0 : C - 'A'];
    aForceOrder = false;
  }
  TRecNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
      : TPipeServerNode(NodeInfoOf<TRecNode>(), aManager, aService) {
    Note(std::string(1, C) + ".Create");
  }
  ~TRecNode() override {
    Deactivate();
    Note(std::string(1, C) + ".Free");
  }

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override {
    TQVLMXCommandRef reply(TQVLMXCommand::CreateEmpty());
    Reply(QVLMXSig("PONG"), aCommand, *reply);
  }

private:
  static constexpr const char* kNames[] = {"TRecNodeA", "TRecNodeB", "TRecNodeC", "TRecNodeD"};
};

bool PassingCheck(TLettermillInstance&) { return true; }

struct Status {
  TQVLMXStatusCode Code = scUninitialized;
  TQVLMXErrorCode Error = ecUnknown;
  std::string Text = "unread";
};

// The STAT that follows a completed handshake, or any later one.
Status ReceiveStatus(RawClient& aClient) {
  Status status;
  TQVLMXCommandRef stat = aClient.Receive();
  if (!stat || stat->CommandSig() != cmdSTAT || !ReadStatusPacket(*stat, status.Code, status.Error, status.Text))
    status.Text = "no STAT";
  return status;
}

TQVLMXCommandRef Ping(std::uint32_t aNode, std::uint32_t aPid) {
  TQVLMXCommandRef p(TQVLMXCommand::Create(0));
  p->SetCommandSig(QVLMXSig("PING"));
  p->SetDestNID(aNode);
  p->SetSourceNID(QVLMXSig("CLNT"));
  p->SetSourcePID(aPid);
  return p;
}

class PipeServer : public ::testing::Test {
protected:
  void SetUp() override {
    LettermillMainUnit(ieInitialize);
    PipeServerConnectorUnit(ieInitialize);
    SetDatabaseCheckProc(PassingCheck);
    std::lock_guard guard(gEventLock);
    gEvents.clear();
  }
  void TearDown() override {
    fInstance.reset();
    SetDatabaseCheckProc(nullptr);
    TGlobalAtom::SetBootIdSource({});
    TWatchDog::Disarm();  // armed by the stop
    PipeServerConnectorUnit(ieFinalize);
    LettermillMainUnit(ieFinalize);
  }

  void StartAndSettle() {
    fInstance = std::make_unique<TLettermillInstance>();
    fInstance->StartService();
    ASSERT_TRUE(Eventually([&] {
      const TLettermillStatus s = fInstance->Status();
      return s == lmsStarted || s == lmsFatalError;
    }));
  }

  TPipeServerConnector& Connector() {
    TLettermillConnectorList& list = fInstance->Connectors();
    TThreadListLock<TAbstractLettermillConnector*> guard(list);
    return dynamic_cast<TPipeServerConnector&>(*list.Items(0));
  }

  std::unique_ptr<TLettermillInstance> fInstance;
};

TEST_F(PipeServer, NodesServeAcceptedClientsUntilTheStopEndsEveryConnection) {
  TPipeServerNode::Register<TRecNode<'A'>>();
  TPipeServerNode::Register<TRecNode<'B'>>();
  TPipeServerNode::Register<TRecNode<'C'>>();
  StartAndSettle();
  ASSERT_EQ(fInstance->Status(), lmsStarted);
  EXPECT_EQ(Events(), (std::vector<std::string>{"A.Create", "B.Create", "C.Create"}));

  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  EXPECT_EQ(client.Service.LibIdent.Id.Text(), "LMX ");
  EXPECT_EQ(client.Service.LibIdent.NameText(), "Quorvane Lettermill");
  TQVLMXGUID serviceGUID{};
  ASSERT_TRUE(StringToGUID(kLettermillGUID, serviceGUID));
  EXPECT_EQ(client.Service.LibIdent.AppGUID, serviceGUID);
  Status status = ReceiveStatus(client);
  EXPECT_EQ(status.Code, scReady);
  EXPECT_EQ(status.Text, "");

  // A packet for a node that does not exist is dropped; the connection stays.
  ASSERT_TRUE(client.Send(Ping(QVLMXSig("NONE"), 1)));
  for (std::uint32_t node : {kIds[1], kIds[2]}) {
    ASSERT_TRUE(client.Send(Ping(node, 2)));
    TQVLMXCommandRef reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->CommandTagAsString(), "PONG");
    EXPECT_EQ(reply->SourceNID(), node);
    EXPECT_EQ(reply->DestPID(), 2u);
  }

  // The stop tells the client and ends its connection before any node goes.
  fInstance->StopService();
  status = ReceiveStatus(client);
  EXPECT_EQ(status.Code, scStopping);
  EXPECT_TRUE(client.Closed());
  fInstance.reset();
  EXPECT_EQ(Events(), (std::vector<std::string>{"A.Create", "B.Create", "C.Create", "C.Free", "B.Free", "A.Free"}));
}

TEST_F(PipeServer, AFatalErrorTellsEveryClientItsTextAndEndsTheirConnections) {
  StartAndSettle();
  RawClient clients[2];
  for (RawClient& client : clients) {
    ASSERT_TRUE(client.Connect());
    ASSERT_TRUE(client.Handshake());
    ASSERT_EQ(ReceiveStatus(client).Code, scReady);
  }
  // Both connections are active before the failure comes.
  ASSERT_TRUE(Eventually([&] { return Connector().Router().ActiveSockets().Count() == 2; }));

  fInstance->SetFatalError("The disk is full", ecDiskFull);
  EXPECT_EQ(Connector().Status(), scFatalError);
  for (RawClient& client : clients) {
    const Status status = ReceiveStatus(client);
    EXPECT_EQ(status.Code, scFatalError);
    EXPECT_EQ(status.Error, ecDiskFull);
    EXPECT_EQ(status.Text, "The disk is full");
    EXPECT_TRUE(client.Closed());
  }
}

TEST_F(PipeServer, ANodeThatCannotBeMadeFailsTheStartAndLaterClientsAreRefused) {
  TPipeServerNode::Register<TRecNode<'A'>>();
  TPipeServerNode::Register<TRecNode<'D'>>();  // the same id as A
  StartAndSettle();
  ASSERT_EQ(fInstance->Status(), lmsFatalError);
  EXPECT_EQ(fInstance->LastError(), "A node with this same signature already exists!");

  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  const Status status = ReceiveStatus(client);
  EXPECT_EQ(status.Code, scFatalError);
  EXPECT_EQ(status.Text, "A node with this same signature already exists!");
  EXPECT_TRUE(client.Closed());

  fInstance->StopService();
  fInstance.reset();
  EXPECT_EQ(Events(), (std::vector<std::string>{"A.Create", "A.Free"}));
}

} // namespace
} // namespace qv
