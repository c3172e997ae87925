#include "platform/pipe.h"

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {
namespace pipe_test {

using namespace qv::platform;
using qv::testing::ChildProcess;
using qv::testing::ReadySignal;
using namespace std::chrono_literals;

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

// Sends aOut and receives one message at the same time, as a connection's
// owner does: whichever direction can go on, goes on.
std::uint32_t Exchange(PipeConnection& aConn, const std::vector<std::uint8_t>& aOut, std::vector<std::uint8_t>& aIn) {
  std::uint32_t sending = aConn.Send(aOut.data(), aOut.size());
  std::uint32_t receiving = kPipeIoPending;
  PipeMessage message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
  while ((sending == kPipeIoPending || receiving == kPipeIoPending) && std::chrono::steady_clock::now() < deadline) {
    if (receiving == kPipeIoPending)
      receiving = aConn.Receive(message);
    if (sending == kPipeIoPending)
      sending = aConn.ContinueSend();
    pollfd p{aConn.Fd(), static_cast<short>((receiving == kPipeIoPending ? POLLIN : 0) |
                                             (sending == kPipeIoPending ? POLLOUT : 0)), 0};
    if (p.events)
      ::poll(&p, 1, 1000);
  }
  if (receiving == kPipeSuccess)
    aIn.assign(message.data.get(), message.data.get() + message.size);
  return sending != kPipeSuccess ? sending : receiving;
}

TEST(Pipe, LongMessageArrivesWholeInABlockOfItsOwnSize) {
  auto listener = Listen();
  const auto big = Pattern(5 * 1024 * 1024, 1);
  const auto small = Pattern(100, 2);
  ChildProcess child([&] { return SendAll({big, small}); });
  auto conn = AcceptOne(*listener);
  ASSERT_TRUE(conn);

  // Receive takes what is there and says when to wait for more.
  std::uint32_t error = kPipeIoPending;
  PipeMessage message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLong);
  while ((error = conn->Receive(message)) == kPipeIoPending && std::chrono::steady_clock::now() < deadline) {
    pollfd p{conn->Fd(), POLLIN, 0};
    ::poll(&p, 1, 1000);
  }
  ASSERT_EQ(error, kPipeSuccess) << PipeErrorText(error);
  ASSERT_EQ(message.size, big.size());
  EXPECT_TRUE(std::equal(big.begin(), big.end(), message.data.get()));
  EXPECT_EQ(conn->ReceiveDeadline(), PipeClock::time_point::max());  // no message under way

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

TEST(Pipe, BothEndsSendingLargeMessagesAtOnceDoNotBlockEachOther) {
  // Neither side reads before its own send has been started; the sends only
  // finish because each side goes on with its send whenever it may.
  auto listener = Listen();
  const auto toServer = Pattern(8 * 1024 * 1024, 3);
  const auto toClient = Pattern(8 * 1024 * 1024, 4);
  ChildProcess child([&] {
    std::uint32_t error = 0;
    auto conn = PipeConnect(kName, kLong, error);
    if (!conn)
      return 10;
    std::vector<std::uint8_t> got;
    if (Exchange(*conn, toServer, got) != kPipeSuccess)
      return 11;
    return got == toClient ? 0 : 12;
  });
  auto conn = AcceptOne(*listener);
  ASSERT_TRUE(conn);
  std::vector<std::uint8_t> got;
  EXPECT_EQ(Exchange(*conn, toClient, got), kPipeSuccess);
  EXPECT_TRUE(got == toServer);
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

TEST(Pipe, DisconnectEndsTheConnectionForBothEndsAndWakesItsWaiters) {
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

  // Nothing to read: the read waits; a disconnect from another thread ends
  // the wait on the descriptor.
  PipeMessage message;
  EXPECT_EQ(conn->Receive(message), kPipeIoPending);
  const int fd = conn->Fd();
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    conn->Disconnect();
  });
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, static_cast<int>(kLong)), 1);
  closer.join();
  EXPECT_FALSE(conn->Connected());
  EXPECT_EQ(conn->Fd(), -1);
  EXPECT_NE(conn->Receive(message), kPipeSuccess);

  // The other end learns that the peer has gone: a send to a closed peer
  // fails instead of raising SIGPIPE, and a read finds the end.
  const auto big = Pattern(4 * 1024 * 1024, 6);
  EXPECT_FALSE(client->WriteMessage(big.data(), big.size(), kLong, error));
  EXPECT_EQ(error, kPipeBrokenPipe);
  std::vector<std::uint8_t> got;
  EXPECT_FALSE(client->ReadMessage(got, kLong, error));
  EXPECT_EQ(error, kPipeBrokenPipe);
  EXPECT_FALSE(conn->WriteMessage("x", 1, kLong, error));
  EXPECT_EQ(error, kPipeNotConnected);
}

// A message must be whole within its time once it began: a peer that sends
// one byte now and then loses its connection instead of holding it.
TEST(Pipe, AMessageThatTricklesInEndsItsConnectionWhenItsTimeIsUp) {
  auto listener = Listen();
  listener->SetMessageTimeOut(400);
  std::uint32_t error = 0;
  auto client = PipeConnect(kName, kLong, error);
  ASSERT_TRUE(client);
  auto conn = AcceptOne(*listener);
  ASSERT_TRUE(conn);

  // In time: half now, half 100 ms later.
  const auto whole = Pattern(1000, 7);
  int raw = client->Fd();
  const std::uint8_t header[4] = {0xE8, 0x03, 0, 0};
  ASSERT_EQ(::send(raw, header, 4, MSG_NOSIGNAL), 4);
  ASSERT_EQ(::send(raw, whole.data(), 500, MSG_NOSIGNAL), 500);
  std::thread rest([&] {
    std::this_thread::sleep_for(100ms);
    ::send(raw, whole.data() + 500, 500, MSG_NOSIGNAL);
  });
  std::vector<std::uint8_t> got;
  EXPECT_TRUE(conn->ReadMessage(got, kLong, error)) << PipeErrorText(error);
  EXPECT_TRUE(got == whole);
  rest.join();

  // Trickling: a byte every 100 ms of a message that needs far longer.
  std::atomic<bool> stopped{false};
  std::thread trickle([&] {
    ::send(raw, header, 4, MSG_NOSIGNAL);
    for (int i = 0; i < 1000 && !stopped; ++i) {
      if (::send(raw, "x", 1, MSG_NOSIGNAL) != 1)
        break;
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(conn->ReadMessage(got, kLong, error));
  EXPECT_EQ(error, kPipeSemTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kLong / 2));
  EXPECT_FALSE(conn->Connected());
  stopped = true;
  trickle.join();
}

// One user cannot take every instance of the pipe: past its limit its new
// clients are turned away at once, while root and the user's own earlier
// connections are served.
TEST(Pipe, EachUserHasABoundedNumberOfConnections) {
  const bool root = ::geteuid() == 0;
  const uid_t user = root ? 65534 : ::geteuid();
  qv::testing::LetOtherUsersReach(PipePath(kName).parent_path());
  auto listener = Listen();
  listener->SetMaxConnectionsPerUser(2);

  ChildProcess child([&] {
    if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      return 10;
    std::uint32_t error = 0;
    auto a = PipeConnect(kName, kLong, error);
    auto b = PipeConnect(kName, kLong, error);
    auto c = PipeConnect(kName, kLong, error);
    if (!a || !b || !c)
      return 11;
    std::vector<std::uint8_t> got;
    if (c->ReadMessage(got, kLong, error) || error != kPipeBrokenPipe)
      return 12;  // the third was turned away
    if (!a->WriteMessage("c refused", 9, kLong, error))
      return 13;
    if (b->ReadMessage(got, kLong, error))
      return 14;  // the server let the second go
    auto d = PipeConnect(kName, kLong, error);
    if (!d || !d->ReadMessage(got, kLong, error) || std::string(got.begin(), got.end()) != "welcome")
      return 15;
    return 0;
  });
  auto a = AcceptOne(*listener);
  auto b = AcceptOne(*listener);
  ASSERT_TRUE(a && b);
  std::uint32_t error = 0;
  PeerCredentials peer;
  EXPECT_FALSE(listener->Accept(nullptr, kLong, error, &peer));
  EXPECT_EQ(error, kPipeBusy);
  EXPECT_EQ(peer.uid, user);
  EXPECT_EQ(listener->ConnectionsOf(user), 2u);
  std::vector<std::uint8_t> got;
  ASSERT_TRUE(a->ReadMessage(got, kLong, error));
  EXPECT_EQ(std::string(got.begin(), got.end()), "c refused");
  if (root) {
    // Root is never turned away.
    auto mine = PipeConnect(kName, kLong, error);
    ASSERT_TRUE(mine);
    EXPECT_TRUE(AcceptOne(*listener));
  }
  b->Disconnect();
  EXPECT_EQ(listener->ConnectionsOf(user), 1u);
  auto d = AcceptOne(*listener);
  ASSERT_TRUE(d);
  EXPECT_EQ(listener->ConnectionsOf(user), 2u);
  ASSERT_TRUE(d->WriteMessage("welcome", 7, kLong, error));
  EXPECT_EQ(child.Wait(), 0);
}

// Out of descriptors, the listener turns the waiting client away and goes on
// listening; once descriptors are free again, clients are served.
TEST(Pipe, TheListenerOutlivesRunningOutOfDescriptors) {
  ReadySignal starved;
  ChildProcess server([&] {
    auto listener = Listen();
    if (!listener)
      return 10;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
      return 11;
    std::vector<int> filler;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
      filler.push_back(fd);
    starved.Signal();
    std::uint32_t error = 0;
    if (listener->Accept(nullptr, kLong, error) || error != kPipeGenFailure)
      return 12;
    for (int fd : filler)
      ::close(fd);
    auto conn = listener->Accept(nullptr, kLong, error);
    if (!conn || !conn->WriteMessage("served", 6, kLong, error))
      return 13;
    std::vector<std::uint8_t> got;
    conn->ReadMessage(got, kLong, error);  // until the client is done
    return 0;
  });
  ASSERT_TRUE(starved.WaitFor(std::chrono::milliseconds(kLong)));
  std::uint32_t error = 0;
  ASSERT_TRUE(WaitNamedPipe(kName, kLong, error));
  auto turnedAway = PipeConnect(kName, kLong, error);
  ASSERT_TRUE(turnedAway);
  std::vector<std::uint8_t> got;
  EXPECT_FALSE(turnedAway->ReadMessage(got, kLong, error));
  auto served = PipeConnect(kName, kLong, error);
  ASSERT_TRUE(served);
  ASSERT_TRUE(served->ReadMessage(got, kLong, error)) << PipeErrorText(error);
  EXPECT_EQ(std::string(got.begin(), got.end()), "served");
  served.reset();
  EXPECT_EQ(server.Wait(), 0);
}

} // namespace pipe_test
} // namespace
