// Client nodes and the request pattern: requests are numbered per node,
// filed, sent as [id][size][data][0], and each reply reaches its caller's
// callback once, on a router worker, matched by id.
#include "clientlib/fontlib/nodes.h"
#include "clientlib/tests/loopback_router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <map>
#include <thread>

namespace qv::fontlib {
namespace {
namespace nodes_test {

using testing::TLoopbackRouter;

// The test uses one node class under two ids, which shows that request numbers belong to a node
// and not to its class.
constexpr std::uint32_t kTestNodeId = QVLMXSig("TNOD");
constexpr std::uint32_t kOtherNodeId = QVLMXSig("ONOD");
constexpr std::uint32_t kAsk = QVLMXSig("ASKQ");
constexpr std::uint32_t kReply = QVLMXSig("LRDY");
constexpr TGUID kTestFeature = FeatureGuid("TESTFEATURE");

class ITestFeature : public IInterface {
public:
  virtual std::uint32_t IAsk(const void* aData, std::uint32_t aSize, TFontLibRequestCallback aCallBack,
                             void* aUserData) = 0;

protected:
  // Protected and not virtual, so nobody can delete a node through this interface; callers give it
  // back with _Release.
  ~ITestFeature() = default;
};

// Counts living nodes, so a test can tell whether the last reference has really gone.
std::atomic<int> gNodesAlive{0};

// Adds nothing to the request node but a public way to send ASKQ. Numbering, filing and matching
// of replies are the base's work, which is what the tests check.
class TTestNode final : public TFontLibFeatureNode<ITestFeature, TFontLibRequestNode> {
public:
  TTestNode(std::shared_ptr<TClientRouterLink> aRouter, std::uint32_t aId)
      : TFontLibFeatureNode(aId == kTestNodeId ? "testnode" : "othernode", std::move(aRouter), aId, kReply,
                            "test list") {
    ++gNodesAlive;
  }
  ~TTestNode() override { --gNodesAlive; }
  std::uint32_t IAsk(const void* aData, std::uint32_t aSize, TFontLibRequestCallback aCallBack,
                     void* aUserData) override {
    return Request(kAsk, aData, aSize, aCallBack, aUserData);
  }
  static TFontLibQVLMXClientNode* Create(std::shared_ptr<TClientRouterLink> aRouter) {
    auto* node = new TTestNode(std::move(aRouter), kTestNodeId);
    // The node is returned with one reference that belongs to the caller.
    node->AddRef();
    return node;
  }
};

// The service's side of the test feature: answers ASKQ with LRDY carrying the
// request's id and its data reversed.
TQVLMXCommandRef Answer(const TQVLMXCommand& aRequest, std::uint32_t aId) {
  // Reads the request as id at 0, size at 4 and data from 8. The id is a parameter of its own, so
  // a test can answer with one that was never asked.
  const std::uint32_t size = aRequest.ReadUInt32(4);
  auto data = aRequest.ReadBytes(8, size);
  TQVLMXCommandRef reply(TQVLMXCommand::Create(8 + size));
  reply->WriteUInt32(0, aId);
  reply->WriteUInt32(4, size);
  // Writes from the last byte to the first: for "abc", i = 0 takes data[2], and the reply reads
  // "cba". Reversed data shows that the callback got the reply and not its own request.
  for (std::uint32_t i = 0; i < size; ++i)
    reply->WriteUInt8(8 + i, data[size - 1 - i]);
  reply->SetCommandSig(kReply);
  // The reply goes back to the sender, so a request built by hand needs its source id set first.
  reply->SetDestNID(aRequest.SourceNID());
  return reply;
}

void ServiceNode(TLoopbackRouter& aRouter, TQVLMXCommand& aCommand) {
  // Other commands get no answer.
  if (aCommand.CommandSig() == kAsk)
    aRouter.Deliver(Answer(aCommand, aCommand.ReadUInt32(0)));
}

// Collects callbacks from several workers under one lock. It counts calls per id, since data alone
// would not show that a callback ran twice.
struct Completion {
  std::mutex lock;
  std::condition_variable cond;
  std::map<std::uint32_t, int> calls;  // id -> times called
  std::map<std::uint32_t, std::string> data;
  // Starts true and drops to false at the first callback on another thread, so one stray call is
  // enough to fail. Without a router set, the thread is not checked.
  bool onWorker = true;
  TLoopbackRouter* router = nullptr;
  int total = 0;

  static void Callback(void* aUserData, std::uint32_t aId, const void* aData, std::uint32_t aSize) {
    auto* self = static_cast<Completion*>(aUserData);
    std::lock_guard guard(self->lock);
    ++self->calls[aId];
    self->data[aId].assign(static_cast<const char*>(aData), aSize);
    if (self->router && !self->router->IsWorker(std::this_thread::get_id()))
      self->onWorker = false;
    ++self->total;
    self->cond.notify_all();
  }
  bool WaitTotal(int aTotal) {
    std::unique_lock guard(lock);
    // Returns once at least aTotal callbacks have run, so a test for "exactly" has to compare
    // total afterwards.
    return cond.wait_for(guard, std::chrono::seconds(60), [&] { return total >= aTotal; });
  }
};

class NodesTest : public ::testing::Test {
protected:
  void SetUp() override {
    CreateClientNodes();
    ClientNodes()->RegisterNodeClass(kTestFeature, &TTestNode::Create);
    // The router starts inactive. A test that wants answers calls SetActive(true); otherwise
    // packets are dropped and requests stay pending.
    fRouter = std::make_shared<TLoopbackRouter>(&ServiceNode);
  }
  void TearDown() override {
    // The node list goes while the workers still run; only then are they joined.
    FreeClientNodeList();
    fRouter->Stop();
  }
  ITestFeature* Feature() {
    IInterface* intf = nullptr;
    // Each call hands out a reference, which the test gives back with _Release.
    EXPECT_TRUE(ClientNodes()->GetInterface(kTestFeature, fRouter, intf));
    return static_cast<ITestFeature*>(intf);
  }

  std::shared_ptr<TLoopbackRouter> fRouter;
};

TEST_F(NodesTest, RepliesReachTheirCallbackOnceOnARouterWorkerWithTheReplyData) {
  fRouter->SetActive(true);
  ITestFeature* feature = Feature();
  Completion done;
  done.router = fRouter.get();
  EXPECT_EQ(feature->IAsk("abc", 3, &Completion::Callback, &done), 1u);
  // Null data with size 0 is a valid request: it is sent as nine bytes, and its answer is empty.
  EXPECT_EQ(feature->IAsk(nullptr, 0, &Completion::Callback, &done), 2u);
  ASSERT_TRUE(done.WaitTotal(2));
  EXPECT_EQ(done.data[1], "cba");
  EXPECT_EQ(done.data[2], "");
  EXPECT_TRUE(done.onWorker);
  // Payloads: id, size, data, one zero byte.
  EXPECT_EQ(fRouter->SentPayloadSizes(), (std::vector<std::uint32_t>{3 + 9, 9}));
  feature->_Release();
}

TEST_F(NodesTest, IdsArePerNodeAndLookupsShareOneInstance) {
  ITestFeature* first = Feature();
  ITestFeature* again = Feature();
  EXPECT_EQ(first, again);
  EXPECT_EQ(gNodesAlive.load(), 1);
  IInterface* none = nullptr;
  // An unregistered feature returns false, leaves the pointer null and creates no node.
  EXPECT_FALSE(ClientNodes()->GetInterface(FeatureGuid("NOBODY"), fRouter, none));
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(gNodesAlive.load(), 1);

  // Made directly and not through the list, so the test takes and releases its reference itself.
  auto* other = new TTestNode(fRouter, kOtherNodeId);
  other->AddRef();
  // No callback is needed here, as the inactive router drops the packet and no answer comes.
  EXPECT_EQ(first->IAsk("x", 1, nullptr, nullptr), 1u);
  EXPECT_EQ(first->IAsk("x", 1, nullptr, nullptr), 2u);
  EXPECT_EQ(other->IAsk("x", 1, nullptr, nullptr), 1u);
  // Not active: the packets were dropped and the requests stay pending.
  EXPECT_EQ(fRouter->Dropped(), 3);
  EXPECT_EQ(other->PendingCount(), 1u);
  other->Release();
  first->_Release();
  again->_Release();
  // The list keeps a reference of its own, so the node goes only when the callers' two and the
  // list's are all released.
  ClientNodes()->ClearInterfaces();
  EXPECT_EQ(gNodesAlive.load(), 0);
}

TEST_F(NodesTest, DuplicateUnknownAndMalformedRepliesCallNothing) {
  // The router stays inactive, so the service never answers, and the only replies are those built
  // below.
  ITestFeature* feature = Feature();
  auto* node = static_cast<TTestNode*>(feature);
  Completion done;
  const std::uint32_t id = feature->IAsk("hello", 5, &Completion::Callback, &done);
  // 14 bytes: id 4, size 4, "hello" 5 and one closing zero.
  TQVLMXCommandRef request(TQVLMXCommand::Create(5 + 9));
  request->WriteUInt32(0, id);
  request->WriteUInt32(4, 5);
  request->WriteBytes(8, "hello", 5);
  request->SetSourceNID(kTestNodeId);

  fRouter->Deliver(Answer(*request, id));
  // The two replies may run on different workers at once. Whichever comes first takes the filed
  // request, and the other finds none.
  fRouter->Deliver(Answer(*request, id));       // the same id again
  fRouter->Deliver(Answer(*request, id + 7));   // nobody asked
  ASSERT_TRUE(done.WaitTotal(1));

  // A reply whose size claims more than arrived is dropped, not read.
  const std::uint32_t id2 = feature->IAsk("x", 1, &Completion::Callback, &done);
  // Ten bytes in all, of which two are data, while the size field claims 1000.
  TQVLMXCommandRef bad(TQVLMXCommand::Create(8 + 2));
  bad->WriteUInt32(0, id2);
  bad->WriteUInt32(4, 1000);
  bad->SetCommandSig(kReply);
  bad->SetDestNID(kTestNodeId);
  fRouter->Deliver(std::move(bad));
  // A reply under another command is not a reply.
  const std::uint32_t id3 = feature->IAsk("x", 1, &Completion::Callback, &done);
  TQVLMXCommandRef other(Answer(*request, id3));
  other->SetCommandSig(QVLMXSig("VRDY"));
  fRouter->Deliver(std::move(other));

  // Waits up to two seconds, 200 times 10 ms. The count falls to 1 when id and id2 are gone: the
  // malformed reply uses up its request without calling back, while id3 stays.
  for (int i = 0; i < 200 && node->PendingCount() != 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  fRouter->Stop();  // every delivery has run
  std::lock_guard guard(done.lock);
  EXPECT_EQ(done.total, 1);
  EXPECT_EQ(done.calls[id], 1);
  EXPECT_EQ(node->PendingCount(), 1u);  // only id3 is still waiting
  feature->_Release();
}

TEST_F(NodesTest, DestroyingANodeDropsItsPendingRequestsSilently) {
  ITestFeature* feature = Feature();
  Completion done;
  for (int i = 0; i < 5; ++i)
    feature->IAsk("x", 1, &Completion::Callback, &done);
  feature->_Release();
  // The list held the last reference, so this destroys the node with five requests still filed.
  // None of them may call back, then or later.
  ClientNodes()->ClearInterfaces();
  EXPECT_EQ(gNodesAlive.load(), 0);
  // A late reply for the gone node finds nobody.
  TQVLMXCommandRef reply(TQVLMXCommand::Create(8));
  reply->WriteUInt32(0, 1);
  reply->WriteUInt32(4, 0);
  reply->SetCommandSig(kReply);
  reply->SetDestNID(kTestNodeId);
  fRouter->Deliver(std::move(reply));
  fRouter->Stop();
  // Read without the lock, which is fine once Stop has joined the workers.
  EXPECT_EQ(done.total, 0);
}

TEST_F(NodesTest, TenThousandRequestsFromEightThreadsEachCompleteOnce) {
  fRouter->SetActive(true);
  ITestFeature* feature = Feature();
  Completion done;
  done.router = fRouter.get();
  constexpr int kThreads = 8;
  // Eight threads of 1250 requests make 10000.
  constexpr int kPerThread = 1250;
  std::vector<std::thread> threads;
  std::mutex idsLock;
  std::vector<std::uint32_t> ids;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string text = std::to_string(t) + ":" + std::to_string(i);
        const std::uint32_t id =
            feature->IAsk(text.data(), static_cast<std::uint32_t>(text.size()), &Completion::Callback, &done);
        // Guards only the list of ids. IAsk runs outside it, so the eight threads really compete
        // for the node's numbering.
        std::lock_guard guard(idsLock);
        ids.push_back(id);
      }
    });
  for (std::thread& t : threads)
    t.join();
  ASSERT_TRUE(done.WaitTotal(kThreads * kPerThread));
  // Callbacks beyond the expected total would have run by the time Stop returns, so the counts
  // below are final.
  fRouter->Stop();
  std::sort(ids.begin(), ids.end());
  // Without duplicates, 10000 sorted ids that start at 1 and end at 10000 must be every number
  // between, so none was skipped or given twice.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_EQ(ids.front(), 1u);
  EXPECT_EQ(ids.back(), std::uint32_t(kThreads * kPerThread));
  std::lock_guard guard(done.lock);
  EXPECT_EQ(done.total, kThreads * kPerThread);
  // As many ids were called back as were given out, and the loop below checks that each was called
  // once.
  EXPECT_EQ(done.calls.size(), ids.size());
  for (const auto& [id, count] : done.calls)
    ASSERT_EQ(count, 1) << "request " << id;
  EXPECT_TRUE(done.onWorker);
  EXPECT_EQ(static_cast<TTestNode*>(feature)->PendingCount(), 0u);
  feature->_Release();
}

TEST(FeatureGuids, SpellTheirNamesAndLieInMemoryAsWindowsLaysOutGuids) {
  EXPECT_EQ(GuidToString(kFeatureSettings), "{53455454-494E-4753-0000-000000000000}");
  EXPECT_EQ(GuidToString(kFeaturePreviewGenerator), "{50524556-4945-5747-454E-455241544F52}");
  EXPECT_EQ(GuidToString(kFeatureFontStatMonitor), "{464F4E54-5354-4154-4D4F-4E49544F5200}");
  // The name has 10 characters and a GUID has 16 bytes; the zero bytes that fill it up are not
  // part of the name read back.
  EXPECT_EQ(GuidToFeatureName(kFeatureUNCLocator), "UNCLOCATOR");
  char bytes[16];
  std::memcpy(bytes, &kFeatureFontOperator, 16);
  // In memory the first field of four bytes and the next two of two bytes lie low byte first,
  // while the last eight bytes keep their order. FONT, OP, ER, ATOR thus becomes TNOF, PO, RE,
  // ATOR. This holds on a little-endian machine.
  EXPECT_EQ(std::string(bytes, 16), std::string("TNOFPOREATOR\0\0\0\0", 16));
}

} // namespace nodes_test
} // namespace
} // namespace qv::fontlib
