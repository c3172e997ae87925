// The client object against a running service process over the real pipe:
// the handshake, the service's statuses as the caller's callbacks, requests
// through a feature node answered by the service's test node, and the pipe's
// peer check.
#include "clientlib/fontlib/client.h"
#include "clientlib/fontlib/exports.h"
#include "clientlib/fontlib/nodes.h"
#include "clientlib/tests/test_service.h"
#include "clientlib/tests/recording_client.h"
#include "foundation/threading/threadex.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "platform/service_state.h"
#include "protocol/qvlmxapi/commands.h"
#include "protocol/qvlmxapi/commands/handshake.h"
#include "protocol/qvlmxapi/commands/sockets.h"
#include "foundation/utils/serialization.h"
#include "testing/child_process.h"
#include "testing/sanitizer.h"
#include "testing/service_watch.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace qv::fontlib {
namespace {
namespace connection_test {

using namespace std::chrono_literals;
using testing::TestService;

constexpr TGUID kEchoFeature = FeatureGuid("TESTECHO");
constexpr std::uint32_t kTestNode = QVLMXSig("TEST");
constexpr std::uint32_t kTestRequest = QVLMXSig("TREQ");
constexpr std::uint32_t kTestReply = QVLMXSig("TREP");

class ITestEcho : public IInterface {
public:
  virtual std::uint32_t IEcho(const void* aData, std::uint32_t aSize, TFontLibRequestCallback aCallBack,
                              void* aUserData) = 0;

protected:
  ~ITestEcho() = default;
};

// The client end of the service's test node.
class TTestEchoNode final : public TFontLibFeatureNode<ITestEcho, TFontLibRequestNode> {
public:
  explicit TTestEchoNode(std::shared_ptr<TClientRouterLink> aRouter)
      : TFontLibFeatureNode("testecho", std::move(aRouter), kTestNode, kTestReply, "test echo") {}
  std::uint32_t IEcho(const void* aData, std::uint32_t aSize, TFontLibRequestCallback aCallBack,
                      void* aUserData) override {
    return Request(kTestRequest, aData, aSize, aCallBack, aUserData);
  }
  static TFontLibQVLMXClientNode* Create(std::shared_ptr<TClientRouterLink> aRouter) {
    auto* node = new TTestEchoNode(std::move(aRouter));
    node->AddRef();
    return node;
  }
};

using testing::RecordingClient;

TQVLMXAppInfo AppInfo() {
  TQVLMXAppInfo info{};
  info.Size = kQVLMXAppInfoSize;
  const char16_t id[4] = {u'G', u'W', u'C', u'L'};
  std::memcpy(info.Id, id, sizeof id);
  info.Version[0] = TQVLMXCommandSocketHandshake::kGlyphwardenMajor;
  const char16_t name[] = u"Connection test";
  std::memcpy(info.Name, name, sizeof name);
  info.AppGUID = FeatureGuid("CONNTEST");
  return info;
}

class ConnectionTest : public ::testing::Test {
protected:
  IQVLMXClient* Create() {
    const TQVLMXAppInfo info = AppInfo();
    IQVLMXClient* intf = nullptr;
    EXPECT_EQ(GetClientInterface(&info, &fClient, &intf), kClientCreated);
    return intf;
  }
  void TearDown() override { FinalizeLibrary(); }

  TestService fService;  // recorded before the library looks for it
  RecordingClient fClient;
};

TEST_F(ConnectionTest, ReadyAfterTheHandshakeThenStoppingAndDisconnectedWhenTheServiceStops) {
  ASSERT_TRUE(fService.Start());
  IQVLMXClient* intf = Create();
  ASSERT_EQ(intf->IConnect(), kConnectStarted);
  EXPECT_EQ(fClient.WaitEvents(2), (std::vector<std::string>{"Connected", "ReadyToRock"}));

  ASSERT_TRUE(fService.Stop());
  EXPECT_EQ(fClient.WaitEvents(4),
            (std::vector<std::string>{"Connected", "ReadyToRock", "ServiceStopping", "Disconnected"}));
  intf->_Release();
}

TEST_F(ConnectionTest, AServiceThatIsNotReadyOrExpectsAnotherLibraryIsReported) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  TQVLMXGUID other = QVLMXHandshakeSettings().LibraryGUID;
  other[15] ^= 0x5A;
  const Case cases[] = {
      {{"--starting"}, {"ServiceStarting", "Disconnected"}},
      // The service refuses a library identity other than its setting.
      {{"--library-guid=" + GUIDToString(other)},
       {"ReceiveError 0 Handshake error: " + HandshakeFailText(hsfcFailInvalidApp)}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(fService.Start(c.args));
    RecordingClient client;
    const TQVLMXAppInfo info = AppInfo();
    IQVLMXClient* intf = nullptr;
    ASSERT_EQ(GetClientInterface(&info, &client, &intf), kClientCreated);
    ASSERT_EQ(intf->IConnect(), kConnectStarted);
    EXPECT_EQ(client.WaitEvents(c.expected.size()), c.expected) << c.args[0];
    intf->_Release();
    ASSERT_TRUE(fService.Stop());
  }
}

// Ends the program with a report when a count stops going up for a minute: a
// release that never returns would otherwise hang the test program.
class StallWatch {
public:
  explicit StallWatch(const char* aWhat) : fWhat(aWhat), fThread([this] { Watch(); }) {}
  ~StallWatch() {
    {
      std::lock_guard guard(fLock);
      fOver = true;
      fChanged.notify_all();
    }
    fThread.join();
  }
  void Step() {
    std::lock_guard guard(fLock);
    ++fCount;
    fChanged.notify_all();
  }

private:
  void Watch() {
    std::unique_lock guard(fLock);
    while (!fOver) {
      const int seen = fCount;
      if (!fChanged.wait_for(guard, 60s, [&] { return fOver || fCount != seen; })) {
        std::fprintf(stderr, "%s %d did not return within 60 s\n", fWhat, fCount + 1);
        std::abort();
      }
    }
  }
  const char* fWhat;
  std::mutex fLock;
  std::condition_variable fChanged;
  int fCount = 0;
  bool fOver = false;
  std::thread fThread;  // last: starts once the rest exists
};

// A client the starting service turned away is released at once, again and
// again, as a caller that tries until the service is ready does: released on
// the first word, while the router may still be telling the rest, its
// destruction ends the stop thread and the router's workers, whose ends come
// at any moment of the releasing (main) thread's waits. Every release
// returns.
TEST_F(ConnectionTest, AClientTurnedAwayWhileTheServiceStartsIsReleasedAtOnceEveryTime) {
  ASSERT_TRUE(fService.Start({"--starting"}));
  StallWatch watch("release of a turned-away client");
  for (int i = 0; i < 300; ++i) {
    RecordingClient client;
    const TQVLMXAppInfo info = AppInfo();
    IQVLMXClient* intf = nullptr;
    ASSERT_EQ(GetClientInterface(&info, &client, &intf), kClientCreated);
    ASSERT_EQ(intf->IConnect(), kConnectStarted);
    const std::vector<std::string> events = client.WaitEvents(1);
    ASSERT_FALSE(events.empty()) << i;
    EXPECT_EQ(events.front(), "ServiceStarting") << i;
    intf->_Release();
    watch.Step();
  }
}

// Every request of every thread completes once, on a router worker, with the
// data of that request.
struct Completions {
  std::mutex lock;
  std::condition_variable done;
  std::map<std::uint32_t, std::string> sent;      // request id -> data sent
  std::map<std::uint32_t, std::string> received;  // request id -> data of its reply
  std::map<std::uint32_t, int> calls;
  int offWorker = 0;
  std::size_t total = 0;
};

void EchoCompleted(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize) {
  auto* c = static_cast<Completions*>(aUserData);
  TThreadEx* thread = TThreadEx::CurrentThread();
  const bool onWorker = thread && thread->Name().rfind("TQVLMXCommandRouter:TPoolWorker", 0) == 0;
  std::lock_guard guard(c->lock);
  c->received[aRequestId] = std::string(static_cast<const char*>(aData), aSize);
  if (!onWorker)
    ++c->offWorker;
  ++c->calls[aRequestId];
  ++c->total;
  c->done.notify_all();
}

TEST_F(ConnectionTest, RequestsFromManyThreadsEachGetTheirOwnReplyOnce) {
  ASSERT_TRUE(fService.Start());
  IQVLMXClient* intf = Create();
  ClientNodes()->RegisterNodeClass(kEchoFeature, &TTestEchoNode::Create);
  IInterface* feature = nullptr;
  ASSERT_EQ(intf->IGetInterface(kEchoFeature, &feature), 1);
  ITestEcho* node = static_cast<ITestEcho*>(feature);
  ASSERT_EQ(intf->IConnect(), kConnectStarted);
  ASSERT_EQ(fClient.WaitEvents(2), (std::vector<std::string>{"Connected", "ReadyToRock"}));

  constexpr int kThreads = 8;
#ifdef QV_UNDER_SANITIZER
  constexpr int kPerThread = 125;  // many times slower there
#else
  constexpr int kPerThread = 1250;
#endif
  Completions c;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string data = std::to_string(t) + "/" + std::to_string(i) + std::string(i % 50, 'x');
        // Not under the lock: the senders race each other in the node.
        const std::uint32_t id = node->IEcho(data.data(), static_cast<std::uint32_t>(data.size()), &EchoCompleted, &c);
        std::lock_guard guard(c.lock);
        c.sent.emplace(id, data);
      }
    });
  for (std::thread& t : threads)
    t.join();
  {
    std::unique_lock guard(c.lock);
    ASSERT_TRUE(c.done.wait_for(guard, 120s, [&] { return c.total >= kThreads * kPerThread; })) << c.total;
    EXPECT_EQ(c.calls.size(), std::size_t(kThreads * kPerThread));
    for (const auto& [id, count] : c.calls)
      ASSERT_EQ(count, 1) << id;
    EXPECT_EQ(c.sent.size(), std::size_t(kThreads * kPerThread));  // ids are unique
    EXPECT_TRUE(c.received == c.sent);
    EXPECT_EQ(c.offWorker, 0);
  }
  // None came twice, none is left filed.
  std::this_thread::sleep_for(200ms);
  {
    std::lock_guard guard(c.lock);
    EXPECT_EQ(c.total, std::size_t(kThreads * kPerThread));
  }
  EXPECT_EQ(static_cast<TTestEchoNode*>(node)->PendingCount(), 0u);
  feature->_Release();
  intf->_Release();
}

// A caller that connects, hears the service is ready, disconnects and is
// told the library stopped waits milliseconds, not tenths of a second.
TEST_F(ConnectionTest, ConnectingAndDisconnectingTakeMilliseconds) {
  QV_SKIP_UNDER_SANITIZER();
  ASSERT_TRUE(fService.Start());
  struct Stopped {
    std::mutex lock;
    std::condition_variable done;
    bool called = false;
    static void Call(std::uintptr_t aSelf) {
      auto* self = reinterpret_cast<Stopped*>(aSelf);
      std::lock_guard guard(self->lock);
      self->called = true;
      self->done.notify_all();
    }
  };
  // What the work itself takes shows in the short rounds: on a shared machine
  // other work stretches any round by as long as it likes, never shortens
  // one. Rounds go on until two were quick (one alone might have been lucky),
  // or their number is spent.
  constexpr double kQuick = 5.0;  // ms
  std::vector<double> times;
  int quick = 0;
  // The first round is not counted: it makes what later rounds reuse.
  for (int i = 0; i <= 40 && quick < 2; ++i) {
    RecordingClient client;
    const TQVLMXAppInfo info = AppInfo();
    IQVLMXClient* intf = nullptr;
    ASSERT_EQ(GetClientInterface(&info, &client, &intf), kClientCreated);
    Stopped stopped;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(intf->IConnect(), kConnectStarted);
    ASSERT_EQ(client.WaitEvents(2), (std::vector<std::string>{"Connected", "ReadyToRock"}));
    ASSERT_EQ(intf->IDisconnect(&Stopped::Call, reinterpret_cast<std::uintptr_t>(&stopped)), 0);
    {
      std::unique_lock guard(stopped.lock);
      ASSERT_TRUE(stopped.done.wait_for(guard, 60s, [&] { return stopped.called; }));
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (i > 0) {
      times.push_back(ms);
      quick += ms < kQuick;
    }
    intf->_Release();
  }
  std::sort(times.begin(), times.end());
  EXPECT_EQ(quick, 2) << times.size() << " rounds, " << times.front() << " .. " << times.back() << " ms";
}

#ifdef QV_LETTERMILL_EXE
// A client of the service program once its modules run: the service counts as
// running before its pipe listens, and while its modules start it turns
// clients away with scStarting, and a client object that heard that is
// done, so the next one tries again. aEvents gets what the last one heard.
std::unique_ptr<RecordingClient> ConnectWhenStarted(IQVLMXClient*& aIntf, std::vector<std::string>& aEvents) {
  std::unique_ptr<RecordingClient> client;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    client = std::make_unique<RecordingClient>();
    const TQVLMXAppInfo info = AppInfo();
    EXPECT_EQ(GetClientInterface(&info, client.get(), &aIntf), kClientCreated);
    // Running is said before the pipe listens: no pipe yet is tried again.
    const std::int32_t connect = aIntf->IConnect();
    if (connect != kConnectNoPipe) {
      EXPECT_EQ(connect, kConnectStarted);
      aEvents = client->WaitEvents(2);
      if (aEvents != std::vector<std::string>{"ServiceStarting", "Disconnected"})
        return client;
    }
    if (std::chrono::steady_clock::now() > deadline)
      return client;
    aIntf->_Release();
    std::this_thread::sleep_for(50ms);
  }
}

// The service program itself: once it has started, it takes the library's
// handshake, says it is ready, and tells the client when it stops.
TEST(ServiceProgram, TakesTheLibraryAndTellsItWhenItStops) {
  qv::testing::ServiceWatch watch;
  TestService lettermill(QV_LETTERMILL_EXE);
  watch.Recorded(kServiceName);
  ASSERT_TRUE(lettermill.Start());
  watch.Started(kServiceName);
  IQVLMXClient* intf = nullptr;
  std::vector<std::string> events;
  std::unique_ptr<RecordingClient> client = ConnectWhenStarted(intf, events);
  ASSERT_EQ(events, (std::vector<std::string>{"Connected", "ReadyToRock"}));
  ASSERT_TRUE(lettermill.Stop());
  EXPECT_EQ(client->WaitEvents(4),
            (std::vector<std::string>{"Connected", "ReadyToRock", "ServiceStopping", "Disconnected"}));
  intf->_Release();
  FinalizeLibrary();
  // The service ended with exit code 0, logged no error and left no file.
  watch.ExpectCleanEnd();
}

// What the sqlite3 program reads from the service's catalogue.
std::string Catalogue(const std::string& aSQL) {
  const std::string path = (platform::CommonAppDataDir() / "Quorvane Lettermill" / "data" / "fonts.db3").string();
  // The service's own work at start-up may hold the write lock a moment.
  return qv::testing::RunProgram({"sqlite3", "-cmd", ".timeout 30000", path, aSQL});
}

void ListArrived(void* aUserData, std::uint32_t, const void*, std::uint32_t) {
  static_cast<qv::testing::ReadySignal*>(aUserData)->Signal();
}

// Tags added through the library land in the service's catalogue: missing
// names become tags once, whatever their case and spaces.
TEST(ServiceProgram, TagsAddedThroughTheLibraryLandInTheCatalogue) {
  TestService lettermill(QV_LETTERMILL_EXE);
  ASSERT_TRUE(lettermill.Start());
  IQVLMXClient* intf = nullptr;
  std::vector<std::string> events;
  std::unique_ptr<RecordingClient> client = ConnectWhenStarted(intf, events);
  ASSERT_EQ(events, (std::vector<std::string>{"Connected", "ReadyToRock"}));
  Catalogue("INSERT INTO fonts (collection_id) VALUES (1), (1), (1); INSERT INTO fonts_data (font_id, fullfontname) "
            "SELECT id, 'Font ' || id FROM fonts");
  std::vector<std::uint32_t> ids;
  std::istringstream rows(Catalogue("SELECT id FROM fonts ORDER BY id"));
  for (std::string line; std::getline(rows, line);)
    ids.push_back(static_cast<std::uint32_t>(std::stoul(line)));
  ASSERT_EQ(ids.size(), 3u);
  const std::string tagsBefore = Catalogue("SELECT count(*) FROM tags");

  IInterface* feature = nullptr;
  ASSERT_EQ(intf->IGetInterface(kFeatureUserDataManager, &feature), 1);
  auto* userdata = static_cast<IFontLibUserDataManager*>(feature);
  TBinarySerializer record;  // the font ids, then the tag names
  record.WriteInteger(static_cast<std::int32_t>(ids.size()));
  for (std::uint32_t id : ids)
    record.WriteCardinal(id);
  record.WriteString(std::string_view("Serif, sans ,SERIF"));
  const std::string bytes = record.AsRawByteString();
  userdata->ITagFontsAdd(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  // The node takes a connection's packets in order: once the tag list is
  // answered, the tags were added.
  qv::testing::ReadySignal listed;
  userdata->IRequestTagList(&ListArrived, &listed);
  ASSERT_TRUE(listed.WaitFor(std::chrono::milliseconds(60000)));

  // Each name once, whether it was a tag before or not.
  EXPECT_EQ(Catalogue("SELECT count(*) FROM tags WHERE upper(name) IN ('SERIF', 'SANS')"), "2\n");
  EXPECT_LE(std::stoi(Catalogue("SELECT count(*) FROM tags")) - std::stoi(tagsBefore), 2);
  EXPECT_EQ(Catalogue("SELECT count(*), count(DISTINCT tag_id), min(origin), max(origin) FROM tags_fonts"), "6|2|U|U\n");
  EXPECT_EQ(Catalogue("SELECT T.name FROM tags AS T WHERE T.id IN (SELECT tag_id FROM tags_fonts) ORDER BY T.name"),
            "Serif\nsans\n");
  feature->_Release();
  intf->_Release();
  ASSERT_TRUE(lettermill.Stop());
  FinalizeLibrary();
}
#endif

// A server of another user holds the pipe's name: the client counts the pipe
// as not there and says nothing to it.
TEST_F(ConnectionTest, APipeServedByAnotherUserIsRefusedBeforeTheHandshake) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to serve the pipe as another user";
  constexpr uid_t kOtherUser = 65534;
  // The other user must be able to reach the run folder.
  for (std::filesystem::path p = platform::RuntimeDir() / "pipe"; !p.empty() && p != p.parent_path();
       p = p.parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(p, ec);
    std::filesystem::permissions(p, std::filesystem::perms::all, ec);
    if (p == platform::RuntimeDir().parent_path())
      break;
  }
  using qv::testing::ChildProcess;
  using qv::testing::ReadySignal;
  ReadySignal listening;
  ChildProcess impostor([&] {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0)
      return 1;
    const std::string path = platform::PipePath(kQVLMXServicePipeName).string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
      return 2;
    listening.Signal();
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 30000) != 1)
      return 5;  // no client came
    const int connection = ::accept(fd, nullptr, nullptr);
    if (connection < 0)
      return 3;
    // The client closes without a byte: an INIT would arrive here first.
    char byte = 0;
    return ::recv(connection, &byte, 1, 0) == 0 ? 0 : 4;
  });
  ASSERT_TRUE(listening.WaitFor(30s));
  // The service is recorded; it only has to count as running.
  platform::ServiceStatePublisher publisher;
  platform::LSTATUS status = 0;
  std::error_code ec;
  ASSERT_TRUE(publisher.Acquire(kServiceName, status, ec));
  platform::SERVICE_STATUS_PROCESS running;
  running.dwCurrentState = platform::SERVICE_RUNNING;
  ASSERT_TRUE(publisher.Publish(running));

  IQVLMXClient* intf = Create();
  EXPECT_EQ(intf->IConnect(), kConnectNoPipe);
  EXPECT_EQ(impostor.Wait(60s), 0);  // nothing was sent to it
  intf->_Release();
}

} // namespace connection_test
} // namespace
} // namespace qv::fontlib
