// The pipe server connector inside a running service instance: real pipe,
// real router, a raw client speaking the wire protocol.
#include "service/connectors/pipeserver.h"

#include "foundation/utils/watchdog.h"
#include "foundation/windows/atom.h"
#include "platform/registry.h"
#include "protocol/tests/raw_client.h"
#include "service/lettermill/folders.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/sanitizer.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qv {
namespace {
namespace pipeserver_test {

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

// Milliseconds from a new client's connect to its first STAT, the middle one
// of a few (so that a moment of load elsewhere on the machine does not count).
double ServedWithin(int aTries = 5) {
  std::vector<double> times;
  for (int i = 0; i < aTries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    RawClient client;
    if (!client.Connect() || !client.Handshake() || ReceiveStatus(client).Code != scReady)
      return 1e9;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// One user that opens connection after connection, through the handshake or
// not, and holds them: it gets its share of the pipe and no more, and root
// and every other user are still served at once.
TEST_F(PipeServer, AUserHoldingThousandsOfConnectionsLeavesThePipeToEveryoneElse) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to connect as other users";
  QV_SKIP_UNDER_SANITIZER();
  // A service has the usual 1024 descriptors: one user's connections alone
  // would take them all.
  struct Descriptors {
    rlimit saved{};
    Descriptors() {
      ::getrlimit(RLIMIT_NOFILE, &saved);
      rlimit usual = saved;
      usual.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
      ::setrlimit(RLIMIT_NOFILE, &usual);
    }
    ~Descriptors() { ::setrlimit(RLIMIT_NOFILE, &saved); }
  } descriptors;
  StartAndSettle();
  ASSERT_EQ(fInstance->Status(), lmsStarted);
  qv::testing::LetOtherUsersReach(platform::PipePath(kQVLMXServicePipeName).parent_path());
  const std::uint32_t cap = Connector().SocketServer().MaxConnectionsPerUser();
  ASSERT_EQ(cap, TQVLMXCommandSocketServer::kDefaultMaxConnectionsPerUser);

  constexpr int kFlood = 2000;
  qv::testing::ReadySignal flooded;
  qv::testing::ChildProcess flood([&] {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      return 10;
    std::vector<RawClient> clients(kFlood);
    for (int i = 0; i < kFlood; ++i) {
      if (!clients[i].Connect())
        return 11;
      // Every other one of those the service keeps goes through its handshake.
      if (i < static_cast<int>(cap) && i % 2 == 0 && !clients[i].Handshake())
        return 12;
    }
    flooded.Signal();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(flooded.WaitFor(std::chrono::milliseconds(qv::testing::kLongWait))) << flood.Wait(std::chrono::milliseconds(0));
  // The listener has turned the rest away.
  ASSERT_TRUE(Eventually([&] { return Connector().SocketServer().Refused() >= kFlood - cap; }))
      << Connector().SocketServer().Refused();

  EXPECT_LT(ServedWithin(), 50.0) << "root";
  qv::testing::ChildProcess other([&] {
    if (::setgid(1) != 0 || ::setuid(1) != 0)
      return 100;
    return static_cast<int>(std::min(ServedWithin(), 99.0));
  });
  EXPECT_LT(other.Wait(std::chrono::milliseconds(qv::testing::kLongWait)), 50) << "another user";
  flood.Kill(SIGKILL);
}

TEST_F(PipeServer, ConnectionsPerUserAreASetting) {
  platform::RegKey::Create(platform::HKEY_LOCAL_MACHINE, kLettermillRegistryKey)
      .WriteDword(kPipeConnectionsPerUserValue, 3);
  StartAndSettle();
  EXPECT_EQ(Connector().SocketServer().MaxConnectionsPerUser(), 3u);
}

// The stop ends every connection at once, whatever its client is doing, and
// an idle listener stops in a moment.
TEST_F(PipeServer, TheStopEndsEveryConnectionAtOnceWhateverItsClientDoes) {
  StartAndSettle();
  ASSERT_EQ(fInstance->Status(), lmsStarted);
  RawClient reading, halfway, trickling, silent;
  ASSERT_TRUE(reading.Connect() && reading.Handshake());
  ASSERT_EQ(ReceiveStatus(reading).Code, scReady);
  ASSERT_TRUE(halfway.Connect());
  ASSERT_TRUE(halfway.Send(BuildIdentPacket(cmdINIT, qv::testing::ClientIdent())));
  ASSERT_TRUE(trickling.Connect() && trickling.Handshake());
  ASSERT_EQ(ReceiveStatus(trickling).Code, scReady);
  const std::uint8_t begun[] = {0x00, 0x00, 0x10, 0x00, 1};  // 1 MiB announced, one byte sent
  ASSERT_EQ(::send(trickling.Fd(), begun, sizeof begun, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof begun));
  ASSERT_TRUE(silent.Connect());
  ASSERT_TRUE(Eventually([&] { return Connector().Router().ActiveSockets().Count() == 2; }));

  const auto start = std::chrono::steady_clock::now();
  fInstance->StopService();
  const auto stopped = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(ReceiveStatus(reading).Code, scStopping);
  for (RawClient* client : {&reading, &halfway, &trickling, &silent})
    EXPECT_TRUE(client->EndsWithin(qv::testing::kLongWait));
  // Well inside the stop's own wait, let alone its watchdog.
  EXPECT_LT(stopped, std::chrono::seconds(10));
}

TEST_F(PipeServer, AnIdleListenerStopsInAMoment) {
  QV_SKIP_UNDER_SANITIZER();
  StartAndSettle();
  const auto start = std::chrono::steady_clock::now();
  Connector().Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  RawClient late;
  EXPECT_FALSE(late.Connect(kQVLMXServicePipeName));
}

} // namespace pipeserver_test
} // namespace
} // namespace qv
