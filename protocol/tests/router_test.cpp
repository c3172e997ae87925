#include "protocol/qvlmxapi/commands/router.h"

#include "protocol/qvlmxapi/commands/packetsniffer.h"
#include "protocol/tests/raw_client.h"
#include "testing/child_process.h"

#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <unistd.h>

using namespace qv;
using qv::testing::ChildProcess;
using qv::testing::ClientIdent;
using qv::testing::kLongWait;
using qv::testing::RawClient;
using qv::testing::ServiceIdent;

namespace {

constexpr std::uint32_t ECHO = QVLMXSig("ECHO");
constexpr std::uint32_t ORDR = QVLMXSig("ORDR");

// Answers every request with a copy of its payload.
class TEchoNode : public TQVLMXCommandNode {
public:
  explicit TEchoNode(TQVLMXCommandRouter& aRouter, std::uint32_t aId = ECHO)
      : TQVLMXCommandNode("Echo", aId, false, aRouter) {}
  ~TEchoNode() override { Deactivate(); }

  std::atomic<int> OffPool{0};

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override {
    TThreadEx* thread = TThreadEx::CurrentThread();
    if (!thread || thread->Name().find("TQVLMXCommandRouter:TPoolWorker") != 0)
      ++OffPool;
    if (aCommand.CommandSig() != QVLMXSig("PING"))
      return UnknownCommand(aCommand);
    TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(aCommand.Payload().data(), aCommand.PayloadSize()));
    Reply(QVLMXSig("PONG"), aCommand, *reply);
  }
};

// Records the packet numbers it processes; fails on number 4.
class TOrderedNode : public TQVLMXCommandNode {
public:
  explicit TOrderedNode(TQVLMXCommandRouter& aRouter) : TQVLMXCommandNode("Ordered", ORDR, true, aRouter) {}
  ~TOrderedNode() override { Deactivate(); }

  std::vector<std::uint32_t> Seen() {
    std::lock_guard lock(fLock);
    return fSeen;
  }
  bool WaitSeen(std::size_t aCount) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return fSeen.size() >= aCount; });
  }
  std::atomic<int> Inside{0};
  std::atomic<int> Overlaps{0};

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override {
    if (++Inside > 1)
      ++Overlaps;
    TThreadEx::SleepFor(5);
    --Inside;
    {
      std::lock_guard lock(fLock);
      fSeen.push_back(aCommand.SourcePID());
      fChanged.notify_all();
    }
    if (aCommand.SourcePID() == 4)
      throw EQVLMXNodeException("packet four fails", nullptr);
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::uint32_t> fSeen;
};

// The server side of the pipe as the service runs it: listening server,
// server router, and a status that decides whether clients are accepted.
class TestService {
public:
  explicit TestService(TQVLMXStatusCode aStatus = scReady) : fStatus(aStatus) {
    fRouter.SetLocalIdent(ServiceIdent());
    fRouter.OnCanAcceptSocket = [this](TQVLMXCommandSocket&, std::uint32_t& aCode, std::string& aMsg,
                                       TQVLMXErrorCode& aErrCode, bool& aCanAccept) {
      aCode = fStatus;
      aMsg = fStatus == scReady ? "" : "not ready";
      aErrCode = ecUnknown;
      aCanAccept = fStatus == scReady;
    };
    fServer.OnClientConnect = [this](TQVLMXCommandSocketServer&, std::unique_ptr<TQVLMXCommandSocket> aSocket) {
      fRouter.AddSocket(std::move(aSocket));
    };
  }
  void Start() {
    fServer.Start();
    EXPECT_TRUE(qv::testing::WaitForPipe());
  }
  ~TestService() {
    fServer.Terminate();
    fServer.WaitFor();
  }
  // Waits until every connection is gone from the router.
  bool WaitNoSockets() {
    const std::uint64_t deadline = platform::GetTickCount64() + kLongWait;
    while (fRouter.ActiveSockets().Count() + fRouter.HandshakeSockets().Count() > 0) {
      if (platform::GetTickCount64() > deadline)
        return false;
      TThreadEx::SleepFor(10);
    }
    return true;
  }

  TQVLMXCommandRouter& Router() { return fRouter; }
  TQVLMXCommandSocketServer& Server() { return fServer; }

private:
  std::atomic<TQVLMXStatusCode> fStatus;
  TQVLMXCommandRouter fRouter{true, 4, 0};
  TQVLMXCommandSocketServer fServer;
};

TQVLMXCommandRef Request(std::uint32_t aNode, std::uint32_t aCommand, std::uint32_t aPid, std::uint32_t aValue) {
  TQVLMXCommandRef p(TQVLMXCommand::Create(4));
  p->SetCommandSig(aCommand);
  p->SetDestNID(aNode);
  p->SetSourceNID(QVLMXSig("CLNT"));
  p->SetSourcePID(aPid);
  p->WriteUInt32(0, aValue);
  return p;
}

bool ReceiveStatus(RawClient& aClient, TQVLMXStatusCode& aStatus, std::string& aText) {
  TQVLMXCommandRef stat = aClient.Receive();
  TQVLMXErrorCode err = ecUnknown;
  return stat && stat->CommandSig() == cmdSTAT && stat->DestNID() == 0 && ReadStatusPacket(*stat, aStatus, err, aText);
}

std::size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

} // namespace

TEST(Router, AClientIsToldTheServiceStatusAfterTheHandshakeAndTheSnifferShowsIt) {
  TestService service;
  std::mutex lock;
  std::vector<std::string> lines;
  service.Router().Sniffer().Capture = [&](const std::string& aLine) {
    std::lock_guard guard(lock);
    lines.push_back(aLine);
  };
  service.Router().SniffConnections = true;
  service.Start();

  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  TQVLMXStatusCode status = scUninitialized;
  std::string text = "x";
  ASSERT_TRUE(ReceiveStatus(client, status, text));
  EXPECT_EQ(status, scReady);
  EXPECT_EQ(text, "");
  // The service notes a packet as sent once its write completed, which may
  // be after this end has read it.
  const std::uint64_t deadline = platform::GetTickCount64() + kLongWait;
  auto statNoted = [&] {
    std::lock_guard guard(lock);
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& l) { return l.find("SENT") != l.npos && l.find("STAT") != l.npos; });
  };
  while (!statNoted() && platform::GetTickCount64() < deadline)
    TThreadEx::SleepFor(5);
  client.Close();
  ASSERT_TRUE(service.WaitNoSockets());

  std::lock_guard guard(lock);
  std::vector<std::string> trace;
  for (const std::string& line : lines)
    if (line.find("[CMD: ") != std::string::npos)
      trace.push_back(line.substr(line.find("- "), 6) + line.substr(line.find("[CMD: ") + 6, 4));
  const std::vector<std::string> expected = {"- READINIT", "- SENTIDEN", "- SENTCHAL", "- READHAND",
                                             "- SENTHSOK", "- SENTSTAT"};
  EXPECT_EQ(trace, expected);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "Socket[1] - Sniffer = primary handler");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Socket[1] - Disconnected"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "Socket[1] - READ - [SCID: 1] [SNID: 0] [SPID: 0] [DNID: 0] [CMD: INIT] [SIZE: 434]"),
            lines.end());
}

TEST(Router, AServiceThatIsNotReadyTellsItsStatusAndDropsTheClient) {
  TestService service(scStarting);
  service.Start();
  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  TQVLMXStatusCode status = scUninitialized;
  std::string text;
  ASSERT_TRUE(ReceiveStatus(client, status, text));
  EXPECT_EQ(status, scStarting);
  EXPECT_EQ(text, "not ready");
  EXPECT_TRUE(client.Closed());
  EXPECT_TRUE(service.WaitNoSockets());
}

TEST(Router, PacketsReachTheirNodeOnThePoolAndRepliesGoBackToTheRequest) {
  TestService service;
  auto echo = NewNode<TEchoNode>(service.Router());
  EXPECT_THROW(TEchoNode(service.Router()), EQVLMXNodeException);
  service.Start();

  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  TQVLMXStatusCode status;
  std::string text;
  ASSERT_TRUE(ReceiveStatus(client, status, text));

  // Packets the service cannot place are dropped; the connection goes on.
  ASSERT_TRUE(client.Send(Request(QVLMXSig("NONE"), QVLMXSig("PING"), 1, 0)));
  ASSERT_TRUE(client.Send(Request(0, QVLMXSig("WHAT"), 1, 0)));
  ASSERT_TRUE(client.Send(Request(ECHO, QVLMXSig("ODDS"), 2, 0)));  // unknown command: no reply
  for (std::uint32_t pid : {12u, 13u}) {
    ASSERT_TRUE(client.Send(Request(ECHO, QVLMXSig("PING"), pid, pid * 100)));
    TQVLMXCommandRef reply = client.Receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->CommandTagAsString(), "PONG");
    EXPECT_EQ(reply->DestCID(), 1u);  // the id the service gave this connection
    EXPECT_EQ(reply->DestNID(), QVLMXSig("CLNT"));
    EXPECT_EQ(reply->DestPID(), pid);
    EXPECT_EQ(reply->SourceNID(), ECHO);
    EXPECT_EQ(reply->SourcePID(), pid - 11);  // the node's own numbering, from 1
    EXPECT_EQ(reply->ReadUInt32(0), pid * 100);
  }
  EXPECT_EQ(echo->OffPool.load(), 0);

  // A packet for every node is refused by ending that connection only.
  ASSERT_TRUE(client.Send(Request(kQVLMXEveryNID, QVLMXSig("PING"), 14, 0)));
  EXPECT_TRUE(client.Closed());
  RawClient next;
  ASSERT_TRUE(next.Connect());
  EXPECT_TRUE(next.Handshake());
}

TEST(Router, OrderedDeliveryReleasesEachClientsPacketsStrictlyInSequence) {
  {
    // The queue alone: 2, 3, 1 leave as 1, 2, 3; a duplicate holds back the rest.
    TQVLMXNodeClient queue(7);
    auto queued = [&](std::uint32_t pid) {
      TQVLMXCommand* p = TQVLMXCommand::Create(0);
      p->SetSourcePID(pid);
      queue.QueuePacket(p);
    };
    auto next = [&]() -> std::uint32_t {
      TQVLMXCommandRef p(queue.GetNextCommand());
      return p ? p->SourcePID() : 0;
    };
    queued(2);
    queued(3);
    EXPECT_EQ(next(), 0u);
    queued(1);
    EXPECT_EQ(next(), 1u);
    EXPECT_EQ(next(), 2u);
    EXPECT_EQ(next(), 3u);
    queued(3);
    queued(4);
    EXPECT_EQ(next(), 0u);  // 3 was handed on already and holds 4 back
    EXPECT_EQ(queue.LastPacketId(), 3u);
  }

  TestService service;
  auto ordered = NewNode<TOrderedNode>(service.Router());
  service.Start();
  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  TQVLMXStatusCode status;
  std::string text;
  ASSERT_TRUE(ReceiveStatus(client, status, text));
  // The service joins the connection to its nodes right after the STAT; wait
  // for that by a round trip through the pool.
  auto echo = NewNode<TEchoNode>(service.Router());
  ASSERT_TRUE(client.Send(Request(ECHO, QVLMXSig("PING"), 1, 0)));
  ASSERT_TRUE(client.Receive());

  for (std::uint32_t pid : {3u, 6u, 1u, 2u, 5u, 4u})
    ASSERT_TRUE(client.Send(Request(ORDR, QVLMXSig("WORK"), pid, 0)));
  ASSERT_TRUE(ordered->WaitSeen(6));
  EXPECT_EQ(ordered->Seen(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6}));  // 5 after 4 failed
  EXPECT_EQ(ordered->Overlaps.load(), 0);

  // A second connection starts its own sequence at 1; one that starts at 5 waits.
  RawClient other;
  ASSERT_TRUE(other.Connect());
  ASSERT_TRUE(other.Handshake());
  ASSERT_TRUE(ReceiveStatus(other, status, text));
  ASSERT_TRUE(other.Send(Request(ECHO, QVLMXSig("PING"), 1, 0)));
  ASSERT_TRUE(other.Receive());
  ASSERT_TRUE(other.Send(Request(ORDR, QVLMXSig("WORK"), 5, 0)));
  ASSERT_TRUE(other.Send(Request(ORDR, QVLMXSig("WORK"), 1, 0)));
  ASSERT_TRUE(ordered->WaitSeen(7));
  TThreadEx::SleepFor(100);
  EXPECT_EQ(ordered->Seen().size(), 7u);
  EXPECT_EQ(ordered->Seen().back(), 1u);
}

// Both ends of the pipe built from this code: the client router becomes
// active with the service's STAT, and a client node's request comes back to it.
TEST(Router, AClientRouterConnectsAndItsNodeGetsTheReply) {
  TestService service;
  auto echo = NewNode<TEchoNode>(service.Router());
  service.Start();

  TQVLMXCommandRouter client(false, 4, 0);
  client.SetLocalIdent(ClientIdent());
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;
  auto note = [&](std::string aEvent) {
    std::lock_guard guard(lock);
    events.push_back(std::move(aEvent));
    changed.notify_all();
  };
  const int token = client.RegisterSocketEvent(
      [&](TQVLMXCommandSocket&, TQVLMXSocketEventType aType) { note(aType == setAdd ? "add" : "remove"); });
  client.OnRouterStatus = [&](TQVLMXStatusCode aStatus, TQVLMXErrorCode, const std::string&) {
    note("status " + std::to_string(aStatus));
  };
  class TClientNode : public TQVLMXCommandNode {
  public:
    TClientNode(TQVLMXCommandRouter& r, std::function<void(std::string)> aNote)
        : TQVLMXCommandNode("Client", QVLMXSig("CLNT"), false, r), fNote(std::move(aNote)) {}
    ~TClientNode() override { Deactivate(); }

  protected:
    void ProcessCommand(TQVLMXCommand& c) override { fNote(c.CommandTagAsString() + std::to_string(c.ReadUInt32(0))); }

  private:
    std::function<void(std::string)> fNote;
  };
  auto node = NewNode<TClientNode>(client, note);

  auto pipe = std::make_unique<TNamedPipeClientSocket>();
  ASSERT_TRUE(pipe->Connect(kQVLMXServicePipeName));
  client.AddSocket(std::make_unique<TQVLMXCommandSocket>(0, std::move(pipe)));
  auto waitFor = [&](const std::string& aEvent) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(kLongWait),
                            [&] { return std::find(events.begin(), events.end(), aEvent) != events.end(); });
  };
  ASSERT_TRUE(waitFor("status 4"));
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(events, (std::vector<std::string>{"add", "status 4"}));
  }
  TQVLMXCommandRef request(TQVLMXCommand::Create(4));
  request->SetDestNID(ECHO);
  request->SetDestCID(kQVLMXBroadcastCID);
  request->WriteUInt32(0, 77);
  node->SendEx(QVLMXSig("PING"), *request);
  EXPECT_TRUE(waitFor("PONG77"));

  // The service going away ends the connection on the client's side.
  service.Router().DisconnectAllSockets(scStopping, "bye", ecUnknown);
  EXPECT_TRUE(waitFor("status 3"));
  EXPECT_TRUE(waitFor("remove"));
  client.UnRegisterSocketEvent(token);
}

TEST(Router, SixtyFourClientsGetEveryReplyAndMemoryReturnsAfterTheyLeave) {
#ifdef QV_UNDER_SANITIZER
  // A sanitizer's allocator holds on to freed memory and is many times
  // slower: fewer requests, and no memory figure.
  constexpr int kClients = 16;
  constexpr std::uint32_t kRequests = 200;
  constexpr bool kMeasureMemory = false;
#else
  constexpr int kClients = 64;
  constexpr std::uint32_t kRequests = 1000;
  constexpr bool kMeasureMemory = true;
#endif
  static constexpr std::uint32_t kWindow = 50;
  TestService service;
  auto echo = NewNode<TEchoNode>(service.Router());
  service.Start();

  const TQVLMXHandshakeSettings settings = QVLMXHandshakeSettings();
  const TQVLMXClientAppIdentInfo ident = ClientIdent();
  auto runClients = [&](int aCount, std::uint32_t aRequests) {
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int c = 0; c < aCount; ++c)
      children.push_back(std::make_unique<ChildProcess>([c, aRequests, &settings, &ident] {
        RawClient client(settings);
        if (!client.Connect() || !client.Handshake(ident))
          return 10;
        TQVLMXCommandRef stat = client.Receive();
        if (!stat || stat->CommandSig() != cmdSTAT)
          return 11;
        for (std::uint32_t sent = 0; sent < aRequests; sent += kWindow) {
          const std::uint32_t n = std::min(kWindow, aRequests - sent);
          for (std::uint32_t i = 1; i <= n; ++i)
            if (!client.Send(Request(ECHO, QVLMXSig("PING"), sent + i, static_cast<std::uint32_t>(c) << 16 | (sent + i))))
              return 12;
          std::vector<bool> got(n + 1, false);
          for (std::uint32_t i = 0; i < n; ++i) {
            TQVLMXCommandRef reply = client.Receive();
            if (!reply || reply->CommandSig() != QVLMXSig("PONG"))
              return 13;
            const std::uint32_t k = reply->DestPID() - sent;
            if (k < 1 || k > n || got[k] || reply->ReadUInt32(0) != (static_cast<std::uint32_t>(c) << 16 | reply->DestPID()))
              return 14;
            got[k] = true;
          }
        }
        return 0;
      }));
    int failures = 0;
    for (auto& child : children)
      failures += child->Wait(std::chrono::minutes(10)) != 0;
    return failures;
  };

  // Warm up, so that the baseline includes what the first connections set up
  // once (thread stacks, allocator arenas).
  ASSERT_EQ(runClients(8, 50), 0);
  ASSERT_TRUE(service.WaitNoSockets());
  ::malloc_trim(0);
  const std::size_t baseline = ResidentBytes();

  EXPECT_EQ(runClients(kClients, kRequests), 0);
  ASSERT_TRUE(service.WaitNoSockets());
  // A connection's object goes when the router has cleaned it up, a moment
  // after its pipe closed.
  EXPECT_TRUE(qv::testing::Eventually([] { return TQVLMXCommandSocket::LiveCount() == 0; }))
      << TQVLMXCommandSocket::LiveCount() << " command sockets still alive";
  const std::uint64_t deadline = platform::GetTickCount64() + kLongWait;
  while (service.Router().Busy() && platform::GetTickCount64() < deadline)
    TThreadEx::SleepFor(10);
  EXPECT_FALSE(service.Router().Busy());
  ::malloc_trim(0);
  const std::size_t after = ResidentBytes();
  if (kMeasureMemory) {
    EXPECT_LT(after, baseline + 48u * 1024 * 1024) << "baseline " << baseline << ", after " << after;
  }
  EXPECT_EQ(echo->OffPool.load(), 0);
}
