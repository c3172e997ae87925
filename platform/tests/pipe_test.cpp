#include "platform/pipe.h"

#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace qv::platform;
using qv::testing::ChildProcess;
using qv::testing::ReadySignal;
using namespace std::chrono_literals;

namespace {

const std::string kName = "{40E33C4F-9FC7-4200-A644-EDFA14AF1D74}";
constexpr std::uint32_t kLong = 60000;  // "it happens" waits: generous for a loaded machine

// Recognisable bytes: a message's content depends on its number and offset,
// so a shifted boundary or a lost slice shows.
std::vector<std::uint8_t> Pattern(std::size_t aSize, std::uint32_t aSeed) {
  std::vector<std::uint8_t> out(aSize);
  std::uint32_t x = aSeed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return out;
}

std::unique_ptr<PipeListener> Listen(const std::string& aName = kName) {
  std::uint32_t error = 0;
  auto listener = PipeListener::Create(aName, error);
  EXPECT_TRUE(listener) << PipeErrorText(error);
  return listener;
}

std::unique_ptr<PipeConnection> AcceptOne(PipeListener& aListener) {
  std::uint32_t error = 0;
  auto conn = aListener.Accept(nullptr, kLong, error);
  EXPECT_TRUE(conn) << PipeErrorText(error);
  return conn;
}

// A child that connects, sends the messages, then waits for one reply
// message before it leaves (so nothing is lost to an early close).
int SendAll(const std::vector<std::vector<std::uint8_t>>& aMessages) {
  std::uint32_t error = 0;
  auto conn = PipeConnect(kName, kLong, error);
  if (!conn)
    return 10;
  for (const auto& m : aMessages)
    if (!conn->WriteMessage(m.data(), m.size(), kLong, error))
      return 11;
  std::vector<std::uint8_t> reply;
  return conn->ReadMessage(reply, kLong, error) ? 0 : 12;
}

} // namespace

TEST(Pipe, LongMessageArrivesWholeThroughASmallerFirstRead) {
  auto listener = Listen();
  const auto big = Pattern(5 * 1024 * 1024, 1);
  const auto small = Pattern(100, 2);
  ChildProcess child([&] { return SendAll({big, small}); });
  auto conn = AcceptOne(*listener);
  ASSERT_TRUE(conn);

  // The first read takes a 2 MiB slice and says how long the message is.
  std::vector<std::uint8_t> block(2 * 1024 * 1024);
  Event done(false, false);
  std::uint32_t error = 0;
  ASSERT_TRUE(conn->ReadAsync(block.data(), block.size(), done, error)) << PipeErrorText(error);
  ASSERT_EQ(done.Wait(kLong), WaitResult::Signaled);
  PipeIoResult first = conn->GetReadResult();
  ASSERT_EQ(first.error, kPipeMoreData);
  EXPECT_EQ(first.bytesTransferred, block.size());
  EXPECT_EQ(first.messageSize, big.size());
  EXPECT_EQ(conn->MessageBytesLeft(), big.size() - block.size());

  block.resize(big.size());
  ASSERT_TRUE(conn->ReadRemainder(block.data() + first.bytesTransferred, big.size() - first.bytesTransferred,
                                  kLong, error))
      << PipeErrorText(error);
  EXPECT_TRUE(block == big);
  EXPECT_EQ(conn->MessageBytesLeft(), 0u);

  // The next read starts at the next message, not inside the last one.
  std::vector<std::uint8_t> next;
  ASSERT_TRUE(conn->ReadMessage(next, kLong, error)) << PipeErrorText(error);
  EXPECT_TRUE(next == small);
  ASSERT_TRUE(conn->WriteMessage("ok", 2, kLong, error));
  EXPECT_EQ(child.Wait(), 0);
}

TEST(Pipe, MessagesSentBackToBackKeepTheirBoundaries) {
  auto listener = Listen();
  // Sizes around the frame header and the socket buffer, empty messages too.
  std::vector<std::vector<std::uint8_t>> messages;
  const std::size_t sizes[] = {0, 1, 3, 4, 5, 68, 4095, 4096, 65536, 65537, 300000, 0, 2};
  for (int round = 0; round < 40; ++round)
    for (std::size_t s : sizes)
      messages.push_back(Pattern(s, static_cast<std::uint32_t>(messages.size())));
  ChildProcess child([&] { return SendAll(messages); });
  auto conn = AcceptOne(*listener);
  ASSERT_TRUE(conn);
  std::uint32_t error = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::vector<std::uint8_t> got;
    ASSERT_TRUE(conn->ReadMessage(got, kLong, error)) << i << ": " << PipeErrorText(error);
    ASSERT_EQ(got.size(), messages[i].size()) << "message " << i;
    ASSERT_TRUE(got == messages[i]) << "message " << i;
  }
  ASSERT_TRUE(conn->WriteMessage("ok", 2, kLong, error));
  EXPECT_EQ(child.Wait(), 0);
}

TEST(Pipe, BothEndsWritingLargeMessagesAtOnceDoNotBlockEachOther) {
  // Neither side reads before its own write has been started; the writes
  // only finish because they run in the background.
  auto listener = Listen();
  const auto toServer = Pattern(8 * 1024 * 1024, 3);
  const auto toClient = Pattern(8 * 1024 * 1024, 4);
  ChildProcess child([&] {
    std::uint32_t error = 0;
    auto conn = PipeConnect(kName, kLong, error);
    if (!conn)
      return 10;
    Event sent(false, false);
    if (!conn->WriteAsync(toServer.data(), toServer.size(), sent, error))
      return 11;
    std::vector<std::uint8_t> got;
    if (!conn->ReadMessage(got, kLong, error) || got != toClient)
      return 12;
    if (sent.Wait(kLong) != WaitResult::Signaled || conn->GetWriteResult().error != kPipeSuccess)
      return 13;
    return 0;
  });
  auto conn = AcceptOne(*listener);
  ASSERT_TRUE(conn);
  Event sent(false, false);
  std::uint32_t error = 0;
  ASSERT_TRUE(conn->WriteAsync(toClient.data(), toClient.size(), sent, error));
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(conn->ReadMessage(got, kLong, error)) << PipeErrorText(error);
  EXPECT_TRUE(got == toServer);
  ASSERT_EQ(sent.Wait(kLong), WaitResult::Signaled);
  EXPECT_EQ(conn->GetWriteResult().error, kPipeSuccess);
  EXPECT_EQ(child.Wait(), 0);
}

TEST(Pipe, AnnouncedLengthOverTheLimitEndsOnlyThatConnection) {
  auto listener = Listen();
  listener->SetMaxMessageSize(1024 * 1024);

  // A hostile client announces 4 GiB - 1 and sends a few bytes; a raw socket,
  // because the pipe layer would never frame such a message itself.
  int raw = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(raw, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, PipePath(kName).c_str());
  ASSERT_EQ(::connect(raw, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::uint8_t hostile[] = {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3};
  ASSERT_EQ(::send(raw, hostile, sizeof hostile, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof hostile));

  auto bad = AcceptOne(*listener);
  ASSERT_TRUE(bad);
  std::vector<std::uint8_t> got;
  std::uint32_t error = 0;
  EXPECT_FALSE(bad->ReadMessage(got, kLong, error));
  EXPECT_EQ(error, kPipeInvalidData);
  // The connection is over for both sides: no later read or write on it.
  EXPECT_FALSE(bad->ReadMessage(got, kLong, error));
  EXPECT_FALSE(bad->WriteMessage("x", 1, kLong, error));
  char c;
  EXPECT_EQ(::recv(raw, &c, 1, 0), 0);
  ::close(raw);

  // Within the limit: a message of exactly the limit still passes, to the
  // next client of the same server.
  const auto fits = Pattern(1024 * 1024, 5);
  ChildProcess child([&] { return SendAll({fits}); });
  auto good = AcceptOne(*listener);
  ASSERT_TRUE(good);
  ASSERT_TRUE(good->ReadMessage(got, kLong, error)) << PipeErrorText(error);
  EXPECT_TRUE(got == fits);
  ASSERT_TRUE(good->WriteMessage("ok", 2, kLong, error));
  EXPECT_EQ(child.Wait(), 0);
}

TEST(Pipe, OneLiveServerPerNameAndAStaleSocketFileIsReplaced) {
  ReadySignal listening;
  ChildProcess server([&] {
    std::uint32_t error = 0;
    auto listener = PipeListener::Create(kName, error);
    if (!listener)
      return 10;
    listening.Signal();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(listening.WaitFor(std::chrono::milliseconds(kLong)));
  std::uint32_t error = 0;
  EXPECT_TRUE(WaitNamedPipe(kName, kLong, error)) << PipeErrorText(error);

  // A live server holds the name: a second one is refused, and the first
  // still answers.
  EXPECT_FALSE(PipeListener::Create(kName, error));
  EXPECT_EQ(error, kPipeAccessDenied);
  EXPECT_TRUE(PipeConnect(kName, kLong, error)) << PipeErrorText(error);

  // The server dies without cleaning up: its socket file stays, stale.
  server.Kill(SIGKILL);
  server.Wait();
  struct stat st {};
  ASSERT_EQ(::lstat(PipePath(kName).c_str(), &st), 0);
  EXPECT_FALSE(PipeConnect(kName, kLong, error));
  EXPECT_EQ(error, kPipeFileNotFound);

  auto listener = PipeListener::Create(kName, error);
  ASSERT_TRUE(listener) << PipeErrorText(error);
  auto client = PipeConnect(kName, kLong, error);
  ASSERT_TRUE(client) << PipeErrorText(error);
  auto conn = AcceptOne(*listener);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(client->WriteMessage("hello", 5, kLong, error));
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(conn->ReadMessage(got, kLong, error));
  EXPECT_EQ(std::string(got.begin(), got.end()), "hello");

  // Every local user may connect.
  ASSERT_EQ(::stat(PipePath(kName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  // Closing the server removes the name.
  listener.reset();
  EXPECT_FALSE(WaitNamedPipe(kName, 0, error));
  EXPECT_EQ(error, kPipeFileNotFound);
}

TEST(Pipe, EachEndKnowsTheKernelCredentialsOfTheOther) {
  auto listener = Listen();
  const pid_t serverPid = ::getpid();
  ChildProcess child([&] {
    std::uint32_t error = 0;
    auto conn = PipeConnect(kName, kLong, error);
    if (!conn)
      return 10;
    const PeerCredentials& server = conn->Peer();
    if (server.pid != serverPid || server.uid != ::getuid() || server.gid != ::getgid())
      return 11;
    std::vector<std::uint8_t> reply;
    return conn->ReadMessage(reply, kLong, error) ? 0 : 12;
  });
  auto conn = AcceptOne(*listener);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Peer().pid, child.Pid());
  EXPECT_EQ(conn->Peer().uid, ::getuid());
  EXPECT_EQ(conn->Peer().gid, ::getgid());
  EXPECT_EQ(conn->Peer().sessionId, CurrentSessionId());  // the child's, inherited
  std::uint32_t error = 0;
  ASSERT_TRUE(conn->WriteMessage("ok", 2, kLong, error));
  EXPECT_EQ(child.Wait(), 0);
}

TEST(Pipe, MissingOrInvalidNamesFailWithTheirCodes) {
  struct Case {
    std::string name;
    std::uint32_t error;
  } cases[] = {
      {kName, kPipeFileNotFound},
      {"", kPipeInvalidName},
      {"a/b", kPipeInvalidName},
      {"a\\b", kPipeInvalidName},
      {"..", kPipeInvalidName},
      {kName + ".lock", kPipeInvalidName},
      {std::string(200, 'x'), kPipeInvalidName},
  };
  for (const auto& c : cases) {
    std::uint32_t error = 0;
    // A generous time-out that a missing pipe must not wait for.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(PipeConnect(c.name, kLong, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_FALSE(WaitNamedPipe(c.name, kLong, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLong / 2)) << c.name;
    if (c.error == kPipeInvalidName) {
      EXPECT_FALSE(PipeListener::Create(c.name, error)) << c.name;
      EXPECT_EQ(error, kPipeInvalidName) << c.name;
    }
  }
}

TEST(Pipe, CancelEndsPendingWorkAndAClosedPeerBreaksThePipe) {
  auto listener = Listen();
  std::uint32_t error = 0;

  // A server waiting for a client stops when its cancel event is set.
  Event stop(false, false);
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.Set();
  });
  EXPECT_FALSE(listener->Accept(&stop, kLong, error));
  EXPECT_EQ(error, kPipeOperationAborted);
  canceller.join();

  auto client = PipeConnect(kName, kLong, error);
  ASSERT_TRUE(client);
  auto conn = AcceptOne(*listener);
  ASSERT_TRUE(conn);

  // A read with nothing to read stays pending until cancelled.
  std::vector<std::uint8_t> block(16);
  Event done(false, false);
  ASSERT_TRUE(conn->ReadAsync(block.data(), block.size(), done, error));
  EXPECT_EQ(error, kPipeIoPending);
  EXPECT_EQ(conn->GetReadResult().error, kPipeIoIncomplete);
  conn->CancelIo();
  ASSERT_EQ(done.Wait(kLong), WaitResult::Signaled);
  EXPECT_EQ(conn->GetReadResult().error, kPipeOperationAborted);

  // The pending read of the other end learns that the peer has gone; a
  // write to a closed peer fails instead of raising SIGPIPE.
  Event clientDone(false, false);
  ASSERT_TRUE(client->ReadAsync(block.data(), block.size(), clientDone, error));
  conn->Disconnect();
  EXPECT_FALSE(conn->Connected());
  ASSERT_EQ(clientDone.Wait(kLong), WaitResult::Signaled);
  EXPECT_EQ(client->GetReadResult().error, kPipeBrokenPipe);
  const auto big = Pattern(4 * 1024 * 1024, 6);
  EXPECT_FALSE(client->WriteMessage(big.data(), big.size(), kLong, error));
  EXPECT_EQ(error, kPipeBrokenPipe);
  EXPECT_FALSE(conn->WriteMessage("x", 1, kLong, error));
  EXPECT_EQ(error, kPipeNotConnected);
}
