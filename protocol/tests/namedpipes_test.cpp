/*
 * Exercises the named pipe server, its sockets and the platform layer below them over real pipes,
 * with some clients in forked child processes. The server's thread puts accepted sockets in a
 * locked queue; the test takes them out and does the reading and writing itself. A transfer has
 * three steps: start it, poll and continue until it completes, then call the matching Update
 * method to learn whether it succeeded. Servers are listening before a child is forked, and a
 * child reports through its exit code.
 */
#include "protocol/namedpipes.h"

#include "platform/event.h"
#include "protocol/qvlmxapi/commands.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
namespace namedpipes_test {

using namespace qv;
using qv::testing::ChildProcess;

const std::string kName = "{40E33C4F-9FC7-4200-A644-EDFA14AF1D74}";
constexpr uint32_t kLong = 60000;  // "it happens" waits: generous for a loaded machine

class TTestServer : public TNamedPipeServer {
public:
  using TNamedPipeServer::TNamedPipeServer;
  // Shutdown belongs in this destructor: the server thread calls the ClientConnected override
  // below and uses the queue, and both are gone by the time the base destructor runs.
  ~TTestServer() override { Shutdown(); }

  // Hands out sockets in order of arrival and passes ownership to the caller. Returns null when no
  // client came within kLong.
  std::unique_ptr<TNamedPipeServerSocket> NextClient() {
    std::unique_lock lock(fLock);
    if (!fArrived.wait_for(lock, std::chrono::milliseconds(kLong), [&] { return !fClients.empty(); }))
      return nullptr;
    auto socket = std::move(fClients.front());
    fClients.pop_front();
    return socket;
  }

protected:
  void ClientConnected(std::unique_ptr<TNamedPipeServerSocket> aSocket) override {
    std::lock_guard lock(fLock);
    fClients.push_back(std::move(aSocket));
    fArrived.notify_all();
  }

private:
  std::mutex fLock;
  std::condition_variable fArrived;
  std::deque<std::unique_ptr<TNamedPipeServerSocket>> fClients;
};

// Started and listening, so that a fork afterwards finds the server thread
// parked in its wait.
std::unique_ptr<TTestServer> StartServer(const std::string& aName = kName) {
  auto server = std::make_unique<TTestServer>(aName);
  server->Start();
  uint32_t error = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
  // A timeout of 0 makes this a probe, repeated every 5 ms, because the server's thread needs a
  // moment to create the pipe.
  while (!platform::WaitNamedPipe(aName, 0, error) && std::chrono::steady_clock::now() < deadline)
    TThreadEx::SleepFor(5);
  // Asked once more so that a failure carries the error's text; the server is returned either way.
  EXPECT_TRUE(platform::WaitNamedPipe(aName, 0, error)) << platform::PipeErrorText(error);
  return server;
}

// Drives the socket's read or write under way until it completed, as the
// thread that owns a connection does: wait for the descriptor, go on.
bool Complete(TNamedPipeSocket& aSocket, bool aStarted, bool aReading) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
  // A transfer that finished at once skips the loop, so there is no poll for an event that might
  // not come.
  bool done = aStarted;
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // The events are asked for anew in each round, as the socket may want different ones after a
    // partial transfer. The result of poll is ignored: after a timeout too, going on is tried and
    // the deadline checked.
    pollfd p{aSocket.Fd(), aSocket.WaitEvents(), 0};
    ::poll(&p, 1, 1000);
    done = aReading ? aSocket.ContinueRead() : aSocket.ContinueWrite();
  }
  // True means completed, not succeeded: a read that broke off with an error is complete as well.
  // False means the deadline passed.
  return done;
}
// ReadNP runs while the arguments are evaluated, so the read is under way before Complete starts
// to wait.
bool ReadWhole(TNamedPipeSocket& aSocket) { return Complete(aSocket, aSocket.ReadNP(), true); }
bool WriteWhole(TNamedPipeSocket& aSocket, const void* aData, uint32_t aSize) {
  return Complete(aSocket, aSocket.WriteNP(aData, aSize), false);
}

// Sends packets through a client socket and waits for a one-byte answer.
int ClientSends(const std::vector<TQVLMXCommandRef>& aPackets) {
  // Runs in a child process, where the result becomes the exit code: 10 to 13 name the step that
  // failed, 0 is success.
  TNamedPipeClientSocket client;
  if (!client.Connect(kName, kLong))
    return 10;
  for (const auto& p : aPackets) {
    if (!WriteWhole(client, p->Block(), p->TotalSize()) || !client.UpdateWriteResult())
      return 11;
    if (client.WriteStatus().BytesTransferred() != p->TotalSize())
      return 12;
  }
  // Waiting for the answer also keeps the connection open until the server has read the packets.
  return ReadWhole(client) && client.UpdateReadResult() ? 0 : 13;
}

TQVLMXCommandRef Packet(uint32_t aPayload, uint32_t aCommand) {
  TQVLMXCommandRef p(TQVLMXCommand::Create(aPayload));
  p->SetCommandSig(aCommand);
  p->SetDestNID(QVLMXSig("PGEN"));
  // The bytes depend on both position and command, so a shifted block or one from the other packet
  // does not compare equal. As 7 is odd, the pattern repeats after 256 bytes and no sooner.
  auto payload = p->MutablePayload();
  for (std::size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<std::uint8_t>(i * 7 + aCommand);
  return p;
}

TEST(NamedPipes, ALongPacketArrivesAsOneBlockOfItsOwnSize) {
  auto server = StartServer();
  // A long packet followed at once by a tiny one shows that reads stop at the message boundary:
  // neither block may hold bytes of the other.
  const auto big = Packet(5 * 1024 * 1024, QVLMXSig("PRDY"));
  const auto small = Packet(3, QVLMXSig("STAT"));
  ChildProcess child([&] { return ClientSends({big, small}); });
  auto socket = server->NextClient();
  ASSERT_TRUE(socket);
  EXPECT_EQ(socket->Peer().pid, child.Pid());

  for (const auto& expected : {big, small}) {
    ASSERT_TRUE(ReadWhole(*socket));
    ASSERT_TRUE(socket->UpdateReadResult()) << socket->SocketError();
    EXPECT_EQ(socket->ReadStatus().Status(), ssReady);
    // Read before TakeBuffer gives the block away.
    const uint32_t size = socket->ReadStatus().BytesTransferred();
    ASSERT_EQ(size, expected->TotalSize());
    // The block becomes the packet as it is, without a copy.
    TQVLMXCommandRef got(TQVLMXCommand::CreateFromPacket(socket->ReadStatus().TakeBuffer(), size));
    EXPECT_EQ(got->Header(), expected->Header());
    ASSERT_EQ(got->PayloadSize(), expected->PayloadSize());
    EXPECT_EQ(std::memcmp(got->Payload().data(), expected->Payload().data(), got->PayloadSize()), 0);
  }
  // The child is waiting for this byte and would not exit with 0 without it.
  ASSERT_TRUE(WriteWhole(*socket, "k", 1));
  EXPECT_TRUE(socket->UpdateWriteResult());
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(server->Count(), 1u);
}

TEST(NamedPipes, AnOversizedMessageFailsItsConnectionAndTheServerGoesOn) {
  auto server = std::make_unique<TTestServer>(kName);
  // Set before Start, so that the limit holds from the first client on.
  server->SetMaxMessageSize(64 * 1024);
  server->Start();
  uint32_t error = 0;
  // Right after Start the pipe may not exist yet, so "file not found" is accepted here and the
  // loop below waits for it; another error fails the test.
  ASSERT_TRUE(platform::WaitNamedPipe(kName, kLong, error) || error == platform::kPipeFileNotFound);
  while (!platform::WaitNamedPipe(kName, 0, error))
    TThreadEx::SleepFor(5);

  // The limit covers the whole message: 65536 bytes of payload plus the 68-byte header make 65604,
  // which is too much.
  ChildProcess tooBig([&] { return ClientSends({Packet(64 * 1024, QVLMXSig("BIGP"))}); });
  auto bad = server->NextClient();
  ASSERT_TRUE(bad);
  // The read completes, but as a failure, which the next line shows.
  ASSERT_TRUE(ReadWhole(*bad));
  EXPECT_FALSE(bad->UpdateReadResult());
  EXPECT_EQ(bad->ReadStatus().Status(), ssError);
  EXPECT_EQ(bad->SocketError(), "The data is invalid.");
  EXPECT_NE(tooBig.Wait(), 0);  // its connection ended before any answer
  bad->Disconnect();

  // 65468 bytes of payload plus 68 of header are exactly 65536, so a message of the limit's own
  // size still passes.
  const auto fits = Packet(64 * 1024 - 68, QVLMXSig("FITS"));
  ChildProcess good([&] { return ClientSends({fits}); });
  auto socket = server->NextClient();
  ASSERT_TRUE(socket);
  ASSERT_TRUE(ReadWhole(*socket));
  ASSERT_TRUE(socket->UpdateReadResult()) << socket->SocketError();
  EXPECT_EQ(socket->ReadStatus().BytesTransferred(), 64u * 1024u);
  ASSERT_TRUE(WriteWhole(*socket, "k", 1));
  EXPECT_EQ(good.Wait(), 0);
}

TEST(NamedPipes, ASecondServerOnALiveNameEndsAndTerminateFreesTheName) {
  auto first = StartServer();

  // The second cannot create its first instance; its thread ends.
  auto second = std::make_unique<TTestServer>(kName);
  second->Start();
  ASSERT_TRUE(second->WaitFor(kLong));
  // The thread has ended without Finished() being set; after the Terminate further down both hold.
  EXPECT_FALSE(second->Finished());
  // Repeats the failed step on the test's own thread, where the reason can be read from the
  // socket.
  TNamedPipeServerSocket probe(second.get());
  EXPECT_FALSE(probe.Connect(true));
  EXPECT_EQ(probe.SocketError(), "Access is denied.");
  // Destroyed before the client connects, to show that the loser's cleanup leaves the first
  // server's pipe alone.
  second.reset();

  // The first still serves.
  TNamedPipeClientSocket client;
  ASSERT_TRUE(client.Connect(kName, kLong)) << client.SocketError();
  EXPECT_EQ(client.Peer().pid, ::getpid());
  auto socket = first->NextClient();
  ASSERT_TRUE(socket);

  // Terminating the waiting server ends its thread and gives the name up.
  first->Terminate();
  ASSERT_TRUE(first->WaitFor(kLong));
  EXPECT_TRUE(first->Finished());
  uint32_t error = 0;
  EXPECT_FALSE(platform::WaitNamedPipe(kName, 0, error));
  EXPECT_EQ(error, platform::kPipeFileNotFound);
  TNamedPipeClientSocket late;
  EXPECT_FALSE(late.Connect(kName, kLong));
  EXPECT_EQ(late.SocketError(), "The system cannot find the file specified.");
}

TEST(NamedPipes, NameChangesWaitForTheNextStartAndBackslashesAreRefused) {
  auto server = StartServer("first");
  try {
    server->SetName("a\\b");
    FAIL() << "a backslash must be refused";
  } catch (const ENamedPipeSocketException& e) {
    EXPECT_EQ(e.Message(), "TTestServer.SetName: \"a\\b\" is not a valid pipe name");
  }
  server->SetName("second");
  EXPECT_EQ(server->GetName(), "second");
  // GetName gives the name for the next start, RealName the one being served, which is also the
  // one clients still reach.
  EXPECT_EQ(server->RealName(), "first");
  TNamedPipeClientSocket client;
  EXPECT_TRUE(client.Connect("first", kLong)) << client.SocketError();
  EXPECT_FALSE(client.Connect("second", kLong));
}

TEST(NamedPipes, SocketOperationsCheckTheirState) {
  TNamedPipeClientSocket idle;
  // Caught by hand instead of with EXPECT_THROW because the message is checked as well.
  try {
    idle.ReadNP();
    FAIL() << "reading an unconnected socket must raise";
  } catch (const ENamedPipeNotConnected& e) {
    EXPECT_EQ(e.Message(), "TNamedPipeClientSocket.Not connected");
  }
  EXPECT_THROW(idle.WriteNP("x", 1), ENamedPipeNotConnected);
  EXPECT_THROW(idle.UpdateReadResult(), ENamedPipeSocketException);  // nothing started

  auto server = StartServer();
  TNamedPipeClientSocket client;
  ASSERT_TRUE(client.Connect(kName, kLong));
  auto socket = server->NextClient();
  ASSERT_TRUE(socket);
  // Starts a read that stays pending; the checks down to the disconnect depend on it.
  EXPECT_FALSE(client.ReadNP());  // nothing there yet
  EXPECT_EQ(client.ReadStatus().Status(), ssBusy);
  EXPECT_EQ(client.WaitEvents(), POLLIN);
  EXPECT_THROW(client.UpdateReadResult(), ENamedPipeSocketException);  // not complete
  try {
    client.ReadNP();
    FAIL() << "a second read while one is pending must raise";
  } catch (const ENamedPipeSocketException& e) {
    EXPECT_EQ(e.Message(), "Read: Socket is not idle or ready");
  }
  // The peer going away completes the pending read as a failure.
  socket->Disconnect();
  // Passes false instead of calling ReadNP again, which would raise: the read begun above is
  // carried on to its end.
  ASSERT_TRUE(Complete(client, false, true));
  EXPECT_FALSE(client.UpdateReadResult());
  EXPECT_EQ(client.SocketError(), "The pipe has been ended.");
  client.Disconnect();
  EXPECT_FALSE(client.Connected());
}

TEST(NamedPipes, AClientRefusesAServerOfAnotherUser) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to serve as another user";
  // A name of its own: root's servers of other tests leave their lock files.
  const std::string kName = "{ServedByAnotherUser}";
  // Let another user reach this test's pipe folder.
  const auto pipeDir = platform::PipePath(kName).parent_path();
  // Gives others the right to pass through the folders from above the pipe folder up to the
  // machine root. The pipe folder's own mode is left as it is.
  for (auto dir = pipeDir.parent_path(); dir != qv::testing::MachineRoot().parent_path(); dir = dir.parent_path())
    ASSERT_EQ(::chmod(dir.c_str(), 0711), 0) << dir;
  qv::testing::ReadySignal ready;
  ChildProcess impostor([&] {
    // The group goes first: once the user id is no longer root, the process may not change its
    // group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      return 10;
    uint32_t error = 0;
    // The pipe folder is shared (sticky, world-writable), so anyone may
    // claim a free name.
    auto listener = platform::PipeListener::Create(kName, error);
    if (!listener)
      return 11;
    // Sent after the listener exists, so the client below is turned down because of the owner and
    // not because the name is missing.
    ready.Signal();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(ready.WaitFor(std::chrono::milliseconds(kLong)));
  TNamedPipeClientSocket client;
  EXPECT_FALSE(client.Connect(kName, kLong));
  EXPECT_EQ(client.SocketError(), "Access is denied.");
  EXPECT_FALSE(client.Connected());
}

} // namespace namedpipes_test
} // namespace
