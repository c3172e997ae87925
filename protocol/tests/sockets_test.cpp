#include "protocol/qvlmxapi/commands/sockets.h"

#include "platform/event.h"

#include "protocol/qvlmxapi/commands/sockets/handler.h"
#include "protocol/qvlmxapi/commands/sockets/monitor.h"
#include "protocol/tests/raw_client.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {
namespace sockets_test {

using namespace qv;
using qv::testing::kLongWait;
using qv::testing::RawClient;

// Notes what reaches it; reads go on while Continue is set.
class TRecorder : public TQVLMXSocketEventHandler {
public:
  explicit TRecorder(std::string aName, bool aContinue = true) : fName(std::move(aName)), fContinue(aContinue) {}
  bool ISocketReadComplete(TQVLMXCommandSocket&, TQVLMXCommand& c, bool&) override {
    Note(fName + " read " + c.CommandTagAsString());
    return fContinue;
  }
  bool ISocketWriteComplete(TQVLMXCommandSocket&, TQVLMXCommand&, bool&) override { return true; }
  void ISocketPrimaryHandler(TQVLMXCommandSocket&) override { Note(fName + " primary"); }
  void ISocketDisconnected(TQVLMXCommandSocket&) override { Note(fName + " disconnected"); }
  std::vector<std::string> Events() {
    std::lock_guard lock(fLock);
    return fEvents;
  }
  bool WaitFor(const std::string& aEvent) {
    std::unique_lock lock(fLock);
    return fChanged.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] {
      return std::find(fEvents.begin(), fEvents.end(), aEvent) != fEvents.end();
    });
  }

private:
  void Note(std::string aEvent) {
    std::lock_guard lock(fLock);
    fEvents.push_back(std::move(aEvent));
    fChanged.notify_all();
  }
  std::string fName;
  bool fContinue;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::string> fEvents;
};

// Hands out the command sockets of accepted clients.
class Server {
public:
  Server() {
    fServer.OnClientConnect = [this](TQVLMXCommandSocketServer&, std::unique_ptr<TQVLMXCommandSocket> s) {
      std::lock_guard lock(fLock);
      fSockets.push_back(std::move(s));
      fChanged.notify_all();
    };
    fServer.Start();
    EXPECT_TRUE(qv::testing::WaitForPipe());
  }
  ~Server() {
    fServer.Terminate();
    fServer.WaitFor();
  }
  std::unique_ptr<TQVLMXCommandSocket> Next() {
    std::unique_lock lock(fLock);
    if (!fChanged.wait_for(lock, std::chrono::milliseconds(kLongWait), [&] { return !fSockets.empty(); }))
      return nullptr;
    auto s = std::move(fSockets.front());
    fSockets.erase(fSockets.begin());
    return s;
  }

private:
  TQVLMXCommandSocketServer fServer;
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> fSockets;
};

TQVLMXCommandRef Packet(const char (&aCommand)[5], TQVLMXPacketPriority aPriority = ppNormal) {
  TQVLMXCommandRef p(TQVLMXCommand::Create(0));
  p->SetCommandTag({{aCommand[0], aCommand[1], aCommand[2], aCommand[3]}});
  p->SetPriority(aPriority);
  return p;
}

TEST(CommandSocket, UrgentPacketsGoFirstAndADisconnectWaitsForTheQueue) {
  Server server;
  RawClient client;
  ASSERT_TRUE(client.Connect());
  auto socket = server.Next();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->SocketID(), 1u);
  EXPECT_EQ(socket->Peer().Pid, ::getpid());
  EXPECT_EQ(socket->Peer().Uid, ::getuid());
  EXPECT_FALSE(socket->Peer().User.empty());
  EXPECT_EQ(socket->Peer().SessionId, platform::CurrentSessionId());
  EXPECT_EQ(socket->Status(), cssConnected);
  EXPECT_THROW(socket->Start(), EQVLMXCommandSocketException);  // no listener yet

  TRecorder recorder("r");
  socket->AddHandler(&recorder);
  socket->SendCommand(Packet("NORM").Get());
  socket->SendCommand(Packet("HIGH", ppHigh).Get());
  socket->SendCommand(Packet("ULTR", ppUltraHigh).Get());
  socket->SendCommand(Packet("LOW_", ppLow).Get());
  socket->DisconnectAfterQueueIsEmpty();
  socket->SendCommand(Packet("LATE").Get());  // refused: the connection is ending
  socket->Start();
  std::vector<std::string> got;
  for (TQVLMXCommandRef p = client.Receive(); p; p = client.Receive())
    got.push_back(p->CommandTagAsString());
  // A packet queued while the writer is idle goes out at once, so only the
  // packets still waiting are reordered: which of them that is depends on
  // timing. Always: everything arrives once, nothing jumps ahead of a more
  // urgent packet queued before it, and the low one, queued last, is last.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got.back(), "LOW_");
  auto at = [&](const char* tag) { return std::find(got.begin(), got.end(), tag) - got.begin(); };
  EXPECT_LT(at("ULTR"), 4);
  EXPECT_LT(at("HIGH"), at("LOW_"));
  EXPECT_LT(at("NORM"), at("LOW_"));
  if (at("NORM") > 0) {  // NORM waited: both urgent packets overtook it
    EXPECT_GT(at("NORM"), std::max(at("ULTR"), at("HIGH")));
  }
  EXPECT_TRUE(recorder.WaitFor("r disconnected"));
  socket.reset();

  RawClient second;
  ASSERT_TRUE(second.Connect());
  auto next = server.Next();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->SocketID(), 2u);
}

// A stop queues each client's last packet and ends every connection at
// once; a packet queued while another thread was the writer must still go
// out, not be dropped because the connection's thread closed the pipe under
// that writer.
TEST(CommandSocket, APacketQueuedBeforeAnAbortGoesOutWhileAnotherThreadIsTheWriter) {
  // Holds the writer of ONE_ inside the notice of its write until released.
  class THoldingWriter : public TRecorder {
  public:
    THoldingWriter() : TRecorder("h") {}
    bool ISocketWriteComplete(TQVLMXCommandSocket&, TQVLMXCommand& c, bool&) override {
      if (c.CommandTagAsString() == "ONE_") {
        fInside.Set();
        fRelease.Wait(kLongWait);
      }
      return true;
    }
    platform::Event fInside{true, false}, fRelease{true, false};
  };
  Server server;
  RawClient client;
  ASSERT_TRUE(client.Connect());
  auto socket = server.Next();
  ASSERT_TRUE(socket);
  THoldingWriter holder;
  socket->AddHandler(&holder);
  socket->Start();
  std::thread writer([&] { socket->SendCommand(Packet("ONE_").Get()); });
  ASSERT_EQ(holder.fInside.Wait(kLongWait), platform::WaitResult::Signaled);
  socket->SendCommand(Packet("TWO_").Get());  // left to the writer at work
  socket->Abort();
  TThreadEx::SleepFor(100);  // the connection's thread reaches its end meanwhile
  holder.fRelease.Set();
  writer.join();
  std::vector<std::string> got;
  for (TQVLMXCommandRef p = client.Receive(); p; p = client.Receive())
    got.push_back(p->CommandTagAsString());
  EXPECT_EQ(got, (std::vector<std::string>{"ONE_", "TWO_"}));
  EXPECT_TRUE(holder.WaitFor("h disconnected"));
}

TEST(CommandSocket, ListenersFormAChainAndAFalseAnswerStopsReading) {
  Server server;
  RawClient client;
  ASSERT_TRUE(client.Connect());
  auto socket = server.Next();
  ASSERT_TRUE(socket);
  TRecorder first("first", false);
  TRecorder second("second");
  socket->AddHandler(&first);
  socket->AddHandler(&second);
  socket->Start();
  ASSERT_TRUE(client.Send(Packet("ONE_")));
  ASSERT_TRUE(first.WaitFor("first read ONE_"));
  ASSERT_TRUE(client.Send(Packet("TWO_")));
  TThreadEx::SleepFor(100);
  EXPECT_EQ(first.Events(), (std::vector<std::string>{"first primary", "first read ONE_"}));
  EXPECT_TRUE(second.Events().empty());  // the first answered false: dispatch and reading stop

  socket->RemoveHandler(&first);
  EXPECT_EQ(second.Events(), std::vector<std::string>{"second primary"});
  // A message too short to be a packet is dropped; the connection stays.
  ASSERT_TRUE(client.SendBytes("tiny", 4));
  socket->Disconnect();
  EXPECT_EQ(socket->Status(), cssDisconnected);
  EXPECT_TRUE(second.WaitFor("second disconnected"));
}

TEST(CommandSocket, TheActiveSocketMonitorNamesTheLongestListedConnection) {
  TQVLMXActiveSocketMonitor monitor;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changes;
  monitor.SetOnSocketChange([&](std::uint32_t a, std::uint32_t b) { changes.emplace_back(a, b); });
  monitor.AddSocket(4);
  monitor.AddSocket(9);
  monitor.AddSocket(11);
  monitor.RemoveSocket(4);
  EXPECT_EQ(monitor.ActiveSocket(), 9u);
  monitor.RemoveSocket(11);
  monitor.RemoveSocket(9);
  EXPECT_EQ(changes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 4}, {4, 9}, {9, 0}}));
  changes.clear();
  monitor.AddSocket(5);
  monitor.AddSocket(5);
  monitor.RemoveSocket(5);
  EXPECT_EQ(monitor.ActiveSocket(), 5u);
  EXPECT_EQ(changes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0, 5}, {5, 5}}));

  TQVLMXSocketDataList<std::string> data;
  data.AddSocket(3, std::make_unique<std::string>("three"));
  std::string* found = nullptr;
  ASSERT_TRUE(data.GetSocketData(3, found));
  EXPECT_EQ(*found, "three");
  EXPECT_EQ(*data.RemoveSocket(3), "three");
  EXPECT_FALSE(data.GetSocketData(3, found));
  EXPECT_EQ(data.RemoveSocket(3), nullptr);
}

} // namespace sockets_test
} // namespace
