#include "protocol/qvlmxapi/commands/router.h"

#include "platform/byteorder.h"

#include "protocol/qvlmxapi/commands/packetsniffer.h"
#include "protocol/tests/raw_client.h"

#include "testing/eventually.h"
#include "testing/sanitizer.h"
#include "foundation/threading/threadlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/socket.h>
#include <thread>
#include <fstream>
#include <malloc.h>
#include <mutex>
#include <unistd.h>

namespace {
namespace router_test {

using namespace qv;
using qv::testing::ClientIdent;
using qv::testing::kLongWait;
using qv::testing::RawClient;
using qv::testing::ServiceIdent;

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

std::size_t CountEntries(const char* aFolder) {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(aFolder))
    ++n;
  return n;
}
std::size_t OpenDescriptors() { return CountEntries("/proc/self/fd"); }
std::size_t Threads() { return CountEntries("/proc/self/task"); }

// A client through its handshake with the service's first STAT read.
bool Ready(RawClient& aClient) {
  TQVLMXStatusCode status = scUninitialized;
  std::string text;
  return aClient.Connect() && aClient.Handshake() && ReceiveStatus(aClient, status, text) && status == scReady;
}

// Tells every client, whenever a connection left, that it did.
class TLeaveBroadcaster : public TQVLMXCommandNode {
public:
  explicit TLeaveBroadcaster(TQVLMXCommandRouter& aRouter) : TQVLMXCommandNode("Leaves", QVLMXSig("LEFT"), false, aRouter) {}
  ~TLeaveBroadcaster() override { Deactivate(); }
  std::atomic<int> Told{0};

protected:
  void ProcessCommand(TQVLMXCommand&) override {}
  void SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) override {
    if (!aLeft)
      return;
    // Slow enough that the others' leaving and the cleaning overlap it.
    TThreadEx::SleepFor(5);
    TQVLMXCommandRef note(TQVLMXCommand::Create(4));
    note->WriteUInt32(0, aSocket.SocketID());
    note->SetDestCID(kQVLMXBroadcastCID);
    note->SetDestNID(QVLMXSig("CLNT"));
    SendEx(QVLMXSig("LEFT"), *note);
    ++Told;
  }
};

// Counts the connection changes it hears once its destructor is under way.
class TLateListener : public TQVLMXCommandNode {
public:
  TLateListener(TQVLMXCommandRouter& aRouter, std::atomic<int>& aLate)
      : TQVLMXCommandNode("Late", QVLMXSig("LATE"), false, aRouter), fLate(aLate) {}
  ~TLateListener() override {
    Deactivate();
    fGone = true;
    if (WhileGoing)
      WhileGoing();
  }
  std::function<void()> WhileGoing;

protected:
  void ProcessCommand(TQVLMXCommand&) override {}
  void SocketChanged(TQVLMXCommandSocket&, bool) override {
    if (fGone)
      ++fLate;
  }

private:
  std::atomic<int>& fLate;
  std::atomic<bool> fGone{false};
};

TEST(Router, AClientIsToldTheServiceStatusAfterTheHandshakeAndTheSnifferShowsIt) {
  // The sniffer's lines outlive the service: it notes a connection's end
  // when the router frees it, which may be as the service goes.
  std::mutex lock;
  std::vector<std::string> lines;
  TestService service;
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
  // The router lets go of a connection once its state says it ended, which
  // may be before the connection has told its listeners (the sniffer).
  const auto disconnectedNoted = [&] {
    std::lock_guard guard(lock);
    return std::find(lines.begin(), lines.end(), "Socket[1] - Disconnected") != lines.end();
  };
  while (!disconnectedNoted() && platform::GetTickCount64() < deadline + kLongWait)
    TThreadEx::SleepFor(5);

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

// A client's node that the service's node (numbering across all its
// connections) sends to: its packets leave in the order they were read.
TEST(Router, ArrivalOrderReleasesPacketsAsTheyWereRead) {
  TQVLMXNodeClient queue(7, true);
  auto queued = [&](std::uint32_t pid) {
    TQVLMXCommand* p = TQVLMXCommand::Create(0);
    p->SetSourcePID(pid);
    queue.QueuePacket(p);
  };
  auto next = [&]() -> std::uint32_t {
    TQVLMXCommandRef p(queue.GetNextCommand());
    return p ? p->SourcePID() : 0;
  };
  for (std::uint32_t pid : {10u, 14u, 12u})
    queue.Expect(pid);
  queued(14);
  queued(12);
  EXPECT_EQ(next(), 0u);  // 10 was read first
  queued(10);
  EXPECT_EQ(next(), 10u);
  EXPECT_EQ(next(), 14u);
  EXPECT_EQ(next(), 12u);
  EXPECT_EQ(next(), 0u);
  queued(3);  // not announced: goes as it comes
  EXPECT_EQ(next(), 3u);
}

// A program that sends a last packet (its settings) and quits at once: the
// router has read the packet when the connection ends, and the clean-up of
// the connection may run before the packet reaches its ordered node. The
// connection's queue stays until that packet has been delivered.
TEST(Router, APacketOnItsWayWhenItsConnectionIsCleanedUpIsStillDelivered) {
  TestService service;
  auto ordered = NewNode<TOrderedNode>(service.Router());
  auto echo = NewNode<TEchoNode>(service.Router());
  service.Start();
  RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  TQVLMXStatusCode status;
  std::string text;
  ASSERT_TRUE(ReceiveStatus(client, status, text));
  ASSERT_TRUE(client.Send(Request(ECHO, QVLMXSig("PING"), 1, 0)));
  ASSERT_TRUE(client.Receive());  // joined to the nodes by now
  std::uint32_t id = 0;
  {
    TQVLMXCommandSocketList& sockets = service.Router().ActiveSockets();
    sockets.Acquire();
    ASSERT_EQ(sockets.Count(), 1u);
    id = sockets.Items(0)->SocketID();
    sockets.Release();
  }
  ASSERT_EQ(ordered->ClientQueues(), 1u);

  // The order of the race that lost the packet: routed, cleaned up, delivered.
  TQVLMXCommandRef packet = Request(ORDR, QVLMXSig("WORK"), 1, 0);
  packet->SetSourceCID(id);
  ASSERT_TRUE(ordered->PacketRouted(id));
  ordered->SocketCleanedUp(id);
  EXPECT_EQ(ordered->ClientQueues(), 1u);
  ordered->DeliverCommand(*packet, true);
  EXPECT_EQ(ordered->Seen(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(ordered->ClientQueues(), 0u);  // its last packet delivered, the queue goes

  // With nothing on its way, the clean-up frees the queue at once.
  RawClient other;
  ASSERT_TRUE(other.Connect());
  ASSERT_TRUE(other.Handshake());
  ASSERT_TRUE(ReceiveStatus(other, status, text));
  ASSERT_TRUE(other.Send(Request(ECHO, QVLMXSig("PING"), 1, 0)));
  ASSERT_TRUE(other.Receive());
  ASSERT_EQ(ordered->ClientQueues(), 1u);
  other.Close();
  const std::uint64_t deadline = platform::GetTickCount64() + kLongWait;
  while (ordered->ClientQueues() != 0 && platform::GetTickCount64() < deadline)
    TThreadEx::SleepFor(5);
  EXPECT_EQ(ordered->ClientQueues(), 0u);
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
  constexpr int kClients = 64;
  // Under a sanitizer every call is many times slower: fewer requests still
  // keep all clients busy at once, and memory is not measured there.
  constexpr std::uint32_t kRequests = qv::testing::kUnderSanitizer ? 150 : 1000;
  static constexpr std::uint32_t kWindow = 50;
  TestService service;
  auto echo = NewNode<TEchoNode>(service.Router());
  service.Start();

  const TQVLMXHandshakeSettings settings = QVLMXHandshakeSettings();
  const TQVLMXClientAppIdentInfo ident = ClientIdent();
  // One client: a window of requests at a time, every reply checked. Every
  // wait in it is bounded, so a lost reply fails it rather than hanging.
  auto client = [&](std::uint32_t c, std::uint32_t aRequests) {
    RawClient client(settings);
    if (!client.Connect() || !client.Handshake(ident))
      return 10;
    TQVLMXCommandRef stat = client.Receive();
    if (!stat || stat->CommandSig() != cmdSTAT)
      return 11;
    for (std::uint32_t sent = 0; sent < aRequests; sent += kWindow) {
      const std::uint32_t n = std::min(kWindow, aRequests - sent);
      for (std::uint32_t i = 1; i <= n; ++i)
        if (!client.Send(Request(ECHO, QVLMXSig("PING"), sent + i, c << 16 | (sent + i))))
          return 12;
      std::vector<bool> got(n + 1, false);
      for (std::uint32_t i = 0; i < n; ++i) {
        TQVLMXCommandRef reply = client.Receive();
        if (!reply || reply->CommandSig() != QVLMXSig("PONG"))
          return 13;
        const std::uint32_t k = reply->DestPID() - sent;
        if (k < 1 || k > n || got[k] || reply->ReadUInt32(0) != (c << 16 | reply->DestPID()))
          return 14;
        got[k] = true;
      }
    }
    return 0;
  };
  // The clients run on threads of this process: a sanitizer's allocator is
  // not safe in a child forked while other threads allocate.
  auto runClients = [&](int aCount, std::uint32_t aRequests) {
    std::vector<int> results(static_cast<std::size_t>(aCount), -1);
    std::vector<std::thread> threads;
    for (int c = 0; c < aCount; ++c)
      threads.emplace_back(
          [&, c] { results[static_cast<std::size_t>(c)] = client(static_cast<std::uint32_t>(c), aRequests); });
    for (auto& t : threads)
      t.join();
    return static_cast<int>(std::count_if(results.begin(), results.end(), [](int r) { return r != 0; }));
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
  EXPECT_TRUE(service.Router().WaitUntilIdle(kLongWait));
  EXPECT_EQ(echo->OffPool.load(), 0);
  if (qv::testing::kUnderSanitizer)
    return;  // its allocator keeps freed memory aside on purpose
  ::malloc_trim(0);
  const std::size_t after = ResidentBytes();
  EXPECT_LT(after, baseline + 48u * 1024 * 1024) << "baseline " << baseline << ", after " << after;
}

// Connections that end together while a node sends on every leave: the
// cleaning must never wait for a leaving connection while it holds the list
// that connection's node sends through.
TEST(Router, ConnectionsEndingTogetherWhileANodeBroadcastsNeverHangTheRouter) {
  TestService service;
  auto broadcaster = NewNode<TLeaveBroadcaster>(service.Router());
  service.Start();
  constexpr int kClients = 8;
  for (int round = 0; round < 12; ++round) {
    std::vector<RawClient> clients(kClients);
    for (RawClient& client : clients)
      ASSERT_TRUE(Ready(client));
    ASSERT_TRUE(qv::testing::Eventually(
        [&] { return service.Router().ActiveSockets().Count() == static_cast<std::size_t>(kClients); }));
    std::vector<std::thread> closers;
    for (RawClient& client : clients)
      closers.emplace_back([&client] { client.Close(); });
    for (auto& t : closers)
      t.join();
    ASSERT_TRUE(service.WaitNoSockets()) << "round " << round;
  }
  EXPECT_TRUE(qv::testing::Eventually([&] { return broadcaster->Told.load() == 12 * kClients; }))
      << broadcaster->Told.load();
  RawClient late;
  EXPECT_TRUE(Ready(late));
}

// Once a node is deactivated, as the first thing its destructor does, no
// connection's thread calls into it any more.
TEST(Router, ADeactivatedNodeHearsNoMoreConnectionChanges) {
  TestService service;
  std::atomic<int> late{0};
  auto listener = NewNode<TLateListener>(service.Router(), late);
  // Registered after the listener: it hears each change after it.
  auto witness = NewNode<TLeaveBroadcaster>(service.Router());
  service.Start();
  listener->WhileGoing = [&] {
    RawClient client;
    EXPECT_TRUE(Ready(client));
    client.Close();
    EXPECT_TRUE(qv::testing::Eventually([&] { return witness->Told.load() == 1; }));
  };
  listener.reset();
  EXPECT_EQ(late.load(), 0);
}

// A node may broadcast from any thread at any time; a client that has just
// finished its handshake still hears its status first.
TEST(Router, AClientHearsItsStatusBeforeAnyBroadcast) {
  TestService service;
  auto echo = NewNode<TEchoNode>(service.Router());
  service.Start();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread broadcaster([&] {
    while (!stop) {
      TQVLMXCommandRef note(TQVLMXCommand::Create(4));
      note->SetDestCID(kQVLMXBroadcastCID);
      note->SetDestNID(QVLMXSig("CLNT"));
      echo->SendEx(QVLMXSig("NOTE"), *note);
      ++sent;
      std::this_thread::yield();
    }
  });
  constexpr int kClients = 40;
  int notReady = 0;
  {
    // Kept open, so that every later client joins a crowd of listeners.
    std::vector<RawClient> clients(kClients);
    for (RawClient& client : clients)
      notReady += !Ready(client);
  }
  stop = true;
  broadcaster.join();
  EXPECT_EQ(notReady, 0);
  EXPECT_GT(sent.load(), 0);
}

// Before its handshake a client cannot make the service hold a large block:
// a message longer than the largest packet of a handshake ends it. Once
// ready, the connection takes large packets again.
TEST(Router, AConnectionTakesLargeMessagesOnlyOnceItIsReady) {
  TestService service;
  auto echo = NewNode<TEchoNode>(service.Router());
  service.Start();

  RawClient tooLong;
  ASSERT_TRUE(tooLong.Connect());
  std::vector<std::uint8_t> blob(kQVLMXMaxUnreadyMessage + 1, 0x5A);
  ASSERT_TRUE(tooLong.SendBytes(blob.data(), blob.size()));
  EXPECT_TRUE(tooLong.EndsWithin(kLongWait));

  // The largest a handshake needs is still read (and refused as no
  // handshake packet, with an answer).
  RawClient largest;
  ASSERT_TRUE(largest.Connect());
  TQVLMXCommandRef junk(TQVLMXCommand::Create(kQVLMXMaxUnreadyMessage - TQVLMXCommand::kHeaderSize));
  junk->SetCommandSig(QVLMXSig("JUNK"));
  ASSERT_TRUE(largest.Send(junk));
  TQVLMXCommandRef answer = largest.Receive();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->CommandSig(), cmdHSFL);
  EXPECT_EQ(answer->ReadUInt8(0), hsfcUnknownCommand);

  RawClient ready;
  ASSERT_TRUE(Ready(ready));
  TQVLMXCommandRef big(TQVLMXCommand::Create(1024 * 1024));
  big->SetCommandSig(QVLMXSig("PING"));
  big->SetDestNID(ECHO);
  big->SetSourcePID(1);
  big->WriteUInt32(0, 77);
  ASSERT_TRUE(ready.Send(big));
  TQVLMXCommandRef reply = ready.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->PayloadSize(), 1024u * 1024u);
  EXPECT_EQ(reply->ReadUInt32(0), 77u);
}

// A peer that sends a byte now and then never completes a message: neither
// its handshake nor, later, a slow message keeps its connection.
TEST(Router, BytesTricklingInDoNotKeepAConnection) {
  TestService service;
  TQVLMXHandshakeSettings settings = QVLMXHandshakeSettings();
  settings.TimeOut = 600;
  service.Router().SetHandshakeSettings(settings);
  service.Server().SetMessageTimeOut(400);
  service.Start();
  auto trickle = [](RawClient& aClient, const TQVLMXCommandRef& aPacket, std::atomic<bool>& aStop) {
    std::vector<std::uint8_t> frame(4 + aPacket->TotalSize());
    platform::PutLE32(frame.data(), aPacket->TotalSize());
    std::memcpy(frame.data() + 4, aPacket->Block(), aPacket->TotalSize());
    for (std::size_t i = 0; i < frame.size() && !aStop; ++i) {
      if (::send(aClient.Fd(), frame.data() + i, 1, MSG_NOSIGNAL) != 1)
        return;
      TThreadEx::SleepFor(100);
    }
  };

  // The handshake's own time: whole messages are not needed to run it out.
  {
    RawClient client;
    ASSERT_TRUE(client.Connect());
    std::atomic<bool> stop{false};
    std::thread sender(trickle, std::ref(client), BuildIdentPacket(cmdINIT, ClientIdent()), std::ref(stop));
    EXPECT_TRUE(client.EndsWithin(kLongWait / 2));
    stop = true;
    sender.join();
  }
  // A ready connection: a message must be whole within its time.
  {
    RawClient client;
    ASSERT_TRUE(Ready(client));
    std::atomic<bool> stop{false};
    std::thread sender(trickle, std::ref(client), Request(ECHO, QVLMXSig("PING"), 1, 0), std::ref(stop));
    EXPECT_TRUE(client.EndsWithin(kLongWait / 2));
    stop = true;
    sender.join();
  }
  EXPECT_TRUE(service.WaitNoSockets());
}

// The stop closes every connection at once, whatever its client does:
// reading, silent in the middle of its handshake, or sending slowly.
TEST(Router, ClosingEveryConnectionEndsThemAllAtOnce) {
  TestService service;
  service.Start();
  RawClient reading, handshaking, sending;
  ASSERT_TRUE(Ready(reading));
  ASSERT_TRUE(handshaking.Connect());
  ASSERT_TRUE(handshaking.Send(BuildIdentPacket(cmdINIT, ClientIdent())));
  ASSERT_TRUE(Ready(sending));
  const std::uint8_t start[] = {0x00, 0x10, 0x00, 0x00, 1, 2, 3};  // 4 KiB announced, 3 bytes sent
  ASSERT_EQ(::send(sending.Fd(), start, sizeof start, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof start));
  ASSERT_TRUE(qv::testing::Eventually([&] { return service.Router().ActiveSockets().Count() == 2; }));

  service.Router().DisconnectAllSockets(scStopping, "bye", ecUnknown);
  service.Router().CloseAllSockets();
  TQVLMXStatusCode status = scUninitialized;
  std::string text;
  ASSERT_TRUE(ReceiveStatus(reading, status, text));
  EXPECT_EQ(status, scStopping);
  EXPECT_EQ(text, "bye");
  for (RawClient* client : {&reading, &handshaking, &sending})
    EXPECT_TRUE(client->EndsWithin(kLongWait));
  EXPECT_TRUE(service.WaitNoSockets());
}

// A connection costs the service one thread and two descriptors (its socket
// and the thread's wake-up), handshaken or not; once it is gone, what is left
// is at most a platform thread kept idle for the next one, with its wake-up.
TEST(Router, AConnectionCostsOneThreadAndTwoDescriptors) {
  TestService service;
  service.Start();
  RawClient warm;
  ASSERT_TRUE(Ready(warm));
  warm.Close();
  ASSERT_TRUE(service.WaitNoSockets());
  // Out of the lists first, then freed (with its descriptor).
  ASSERT_TRUE(qv::testing::Eventually([] { return TQVLMXCommandSocket::LiveCount() == 0; }));
  const std::size_t fds = OpenDescriptors(), threads = Threads();

  constexpr std::size_t kClients = 24;
  std::vector<RawClient> clients(kClients);
  for (std::size_t i = 0; i < kClients; ++i)
    ASSERT_TRUE(i % 2 ? Ready(clients[i]) : clients[i].Connect());
  ASSERT_TRUE(qv::testing::Eventually([&] {
    return service.Router().ActiveSockets().Count() + service.Router().HandshakeSockets().Count() == kClients;
  }));
  EXPECT_LE(Threads(), threads + kClients);
  EXPECT_LE(OpenDescriptors(), fds + kClients /* the clients' own */ + 2 * kClients);
  clients.clear();
  ASSERT_TRUE(service.WaitNoSockets());
  constexpr std::size_t kKept = TThreadEx::kIdlePlatformThreads;
  EXPECT_TRUE(qv::testing::Eventually([&] { return Threads() <= threads + kKept && OpenDescriptors() == fds; }))
      << Threads() << " threads, " << OpenDescriptors() << " descriptors";
}

// A long-running service takes connections for ever: after a hundred
// thousand of them, its threads, descriptors, thread registry and memory are
// back where they were.
TEST(Router, AHundredThousandConnectionsLeaveNothingBehind) {
  QV_SKIP_UNDER_SANITIZER();
  TestService service;
  service.Server().SetMaxConnectionsPerUser(0);  // every one of them served
  service.Start();
  constexpr int kThreads = 8;
  constexpr int kConnections = 100000;
  auto connectMany = [&](int aEach) {
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < aEach; ++i) {
          RawClient client;
          // Now and then one goes through its handshake first.
          if (!(i % 50 == t ? Ready(client) : client.Connect()))
            ++failed;
        }
      });
    for (auto& t : threads)
      t.join();
    return failed.load();
  };
  // Every connection made has been taken by the listener and is gone again.
  std::uint32_t made = 0;
  auto settled = [&] {
    return qv::testing::Eventually([&] {
      return service.Server().Count() == made && TQVLMXCommandSocket::LiveCount() == 0 && !service.Router().Busy() &&
             service.Router().ActiveSockets().Count() + service.Router().HandshakeSockets().Count() == 0;
    });
  };
  ASSERT_EQ(connectMany(500), 0);
  made += kThreads * 500;
  ASSERT_TRUE(settled());
  ::malloc_trim(0);
  const std::size_t rss = ResidentBytes(), fds = OpenDescriptors(), threads = Threads();
  const std::size_t registry = threading::TThreadList::Count();

  ASSERT_EQ(connectMany(kConnections / kThreads), 0);
  made += kThreads * (kConnections / kThreads);
  ASSERT_TRUE(settled());
  // Idle platform threads are kept for the next connections (no more than
  // their limit); they hold no descriptor.
  EXPECT_TRUE(qv::testing::Eventually([&] {
    return Threads() <= threads + TThreadEx::kIdlePlatformThreads && OpenDescriptors() == fds;
  })) << Threads() << " threads (" << threads << " before), " << OpenDescriptors() << " descriptors (" << fds
      << " before)";
  EXPECT_LE(threading::TThreadList::Count(), registry + threading::kEndedThreadsKept);
  ::malloc_trim(0);
  // What every connection kept (a registry entry was 200 bytes) shows as
  // tens of megabytes by now; the allocator's own arenas stay well below.
  EXPECT_LT(ResidentBytes(), rss + 6u * 1024 * 1024) << "before " << rss << ", after " << ResidentBytes();
}

// Nodes write from threads of their own, to single connections and to all,
// while connections come, end and are freed: a write never outlives its
// connection (the sanitizer runs would see it), writes that wait for room
// end with their connection, and the router goes on serving.
TEST(Router, WritesFromOtherThreadsRaceConnectionsThatEndAndAreFreed) {
  TestService service;
  auto echo = NewNode<TEchoNode>(service.Router());
  service.Start();
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w)
    writers.emplace_back([&, w] {
      while (!stop) {
        const std::uint32_t last = service.Server().LastSocketID();
        for (std::uint32_t id = last > 8 ? last - 8 : 1; id <= last && !stop; ++id) {
          TQVLMXCommandRef note(TQVLMXCommand::Create(512));
          note->SetDestCID(w == 0 ? kQVLMXBroadcastCID : id);
          note->SetDestNID(QVLMXSig("CLNT"));
          echo->SendEx(QVLMXSig("NOTE"), *note);
          ++sent;
        }
      }
    });
  bool allReady = true;
  for (int round = 0; round < 20 && allReady; ++round) {
    std::vector<RawClient> clients(4);
    for (RawClient& client : clients)
      allReady = allReady && Ready(client);
    for (RawClient& client : clients)
      client.Close();
  }
  stop = true;
  for (auto& t : writers)
    t.join();
  EXPECT_TRUE(allReady);
  EXPECT_GT(sent.load(), 0);
  EXPECT_TRUE(service.WaitNoSockets());
  RawClient late;
  EXPECT_TRUE(Ready(late));
}

} // namespace router_test
} // namespace
