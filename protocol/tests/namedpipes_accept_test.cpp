#include "protocol/namedpipes.h"

#include "protocol/tests/raw_client.h"
#include "testing/child_process.h"
#include "testing/eventually.h"
#include "testing/sanitizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sys/resource.h>
#include <system_error>

namespace {
namespace namedpipes_accept_test {

using namespace qv;

class TCountingServer : public TNamedPipeServer {
public:
  using TNamedPipeServer::TNamedPipeServer;
  ~TCountingServer() override { Shutdown(); }
  std::atomic<int> Accepted{0};
  std::vector<std::unique_ptr<TNamedPipeServerSocket>> Kept;

protected:
  void ClientConnected(std::unique_ptr<TNamedPipeServerSocket> aSocket) override {
    Kept.push_back(std::move(aSocket));
    ++Accepted;
  }
};

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// Out of descriptors, the server cannot take clients; it drops those
// attempts, keeps listening, and serves clients once descriptors are there again.
TEST(NamedPipes, AnAcceptErrorCostsOneAttemptAndTheServerKeepsListening) {
  if (qv::testing::kUnderSanitizer)
    GTEST_SKIP() << "a sanitizer needs descriptors of its own for its checks: starved of them, it cannot tell "
                    "a sound object from a broken one";
  constexpr int kClients = 12;
  qv::testing::ReadySignal listening;
  qv::testing::ReadySignal connected;
  qv::testing::ReadySignal restored;
  qv::testing::ReadySignal lateConnected;
  qv::testing::ChildProcess server([&] {
    rlimit original{};
    ::getrlimit(RLIMIT_NOFILE, &original);
    auto pipe = std::make_unique<TCountingServer>(kQVLMXServicePipeName);
    pipe->Start();
    if (!qv::testing::WaitForPipe())
      return 10;
    rlimit tight = original;
    tight.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 3);
    ::setrlimit(RLIMIT_NOFILE, &tight);
    listening.Signal();
    if (!connected.WaitFor(std::chrono::milliseconds(qv::testing::kLongWait)))
      return 11;
    TThreadEx::SleepFor(300);  // accepts fail meanwhile
    if (pipe->Accepted >= kClients || pipe->WaitFor(0))
      return 12;  // the limit did not bite, or the server gave up
    const int before = pipe->Accepted;
    ::setrlimit(RLIMIT_NOFILE, &original);
    restored.Signal();
    // The server must live until the late client is in, and then take every
    // client: each one dropped in the shortage is counted as refused.
    if (!lateConnected.WaitFor(std::chrono::milliseconds(qv::testing::kLongWait)))
      return 14;
    const auto settled = [&] { return pipe->Accepted + static_cast<int>(pipe->Refused()) >= kClients + 1; };
    for (int i = 0; i < 600 && !settled(); ++i)
      TThreadEx::SleepFor(50);
    return pipe->Accepted > before && settled() ? 0 : 13;
  });
  ASSERT_TRUE(listening.WaitFor(std::chrono::milliseconds(qv::testing::kLongWait)));
  std::vector<qv::testing::RawClient> clients(kClients);
  for (auto& c : clients)
    ASSERT_TRUE(c.Connect());
  connected.Signal();
  // A client that comes after the shortage is served.
  ASSERT_TRUE(restored.WaitFor(std::chrono::milliseconds(qv::testing::kLongWait)));
  qv::testing::RawClient late;
  ASSERT_TRUE(late.Connect());
  lateConnected.Signal();
  EXPECT_EQ(server.Wait(std::chrono::minutes(2)), 0);
}

// What a client needs may not be there (no thread, no memory): that client
// goes, the server keeps listening and serves the next.
TEST(NamedPipes, AClientThatCannotBeServedCostsOnlyItself) {
  class TFailingServer : public TNamedPipeServer {
  public:
    using TNamedPipeServer::TNamedPipeServer;
    ~TFailingServer() override { Shutdown(); }
    std::atomic<int> Calls{0};
    std::vector<std::unique_ptr<TNamedPipeServerSocket>> Kept;

  protected:
    void ClientConnected(std::unique_ptr<TNamedPipeServerSocket> aSocket) override {
      if (++Calls == 1)
        throw std::system_error(EAGAIN, std::generic_category(), "no thread for the client");
      Kept.push_back(std::move(aSocket));
    }
  };
  const std::string name = "{UnservedClients}";
  TFailingServer server(name);
  server.Start();
  ASSERT_TRUE(server.WaitUntilListening(qv::testing::kLongWait));
  qv::testing::RawClient first, second;
  ASSERT_TRUE(first.Connect(name));
  EXPECT_TRUE(first.EndsWithin(qv::testing::kLongWait));  // turned away
  ASSERT_TRUE(second.Connect(name));
  EXPECT_TRUE(qv::testing::Eventually([&] { return server.Calls.load() == 2; }));
  EXPECT_FALSE(server.WaitFor(0));  // still listening
  EXPECT_EQ(server.Refused(), 1u);
}

} // namespace namedpipes_accept_test
} // namespace
