// The client library's preview, summary, cycle and change notifier nodes:
// the bytes each request sends, how answers and change messages reach the
// caller, and the answers and messages that are dropped for being short.
#include "clientlib/fontlib/nodes/changenotifier.h"
#include "clientlib/fontlib/nodes/previewgenerator.h"
#include "clientlib/fontlib/nodes/summarygenerator.h"

#include "clientlib/tests/loopback_router.h"
#include "protocol/qvlmxapi/commands.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace qv::fontlib {
namespace {
namespace preview_nodes_test {

using testing::TLoopbackRouter;
using TPacket = std::pair<std::uint32_t, std::vector<std::uint8_t>>;

// Packets the nodes have sent, each kept as its signature and a copy of its payload. The router's
// handler adds them and the tests wait for them by position.
struct TSent {
  std::mutex lock;
  std::condition_variable cond;
  std::vector<TPacket> packets;

  void Add(const TQVLMXCommand& aCommand) {
    std::lock_guard guard(lock);
    packets.emplace_back(aCommand.CommandSig(),
                         std::vector<std::uint8_t>(aCommand.Payload().begin(), aCommand.Payload().end()));
    cond.notify_all();
  }
  // Takes a position from zero, not a count: Wait(0) returns once one packet is there. After 60
  // seconds without it the expectation fails and an empty packet comes back, so the caller's
  // comparison fails too instead of reading past the end.
  TPacket Wait(std::size_t aIndex) {
    std::unique_lock guard(lock);
    EXPECT_TRUE(cond.wait_for(guard, std::chrono::seconds(60), [&] { return packets.size() > aIndex; }));
    return packets.size() > aIndex ? packets[aIndex] : TPacket{};
  }
};

// Calls of any callback or handler, in order, as text.
struct TCalls {
  std::mutex lock;
  std::condition_variable cond;
  std::vector<std::string> calls;

  void Add(std::string aCall) {
    std::lock_guard guard(lock);
    calls.push_back(std::move(aCall));
    cond.notify_all();
  }
  // The calls once there are aCount (or after the wait).
  std::vector<std::string> Wait(std::size_t aCount) {
    std::unique_lock guard(lock);
    EXPECT_TRUE(cond.wait_for(guard, std::chrono::seconds(60), [&] { return calls.size() >= aCount; }));
    return calls;
  }
  // Takes exactly aSize bytes, so the zero byte that ends a payload stays out of the text. Id 2
  // with the two bytes "pq" becomes "2:pq", and an empty answer becomes "2:".
  static void Reply(void* aUserData, std::uint32_t aId, const void* aData, std::uint32_t aSize) {
    static_cast<TCalls*>(aUserData)->Add(std::to_string(aId) + ":" +
                                         std::string(static_cast<const char*>(aData), aSize));
  }
  static void Changed(void* aUserData) { static_cast<TCalls*>(aUserData)->Add("changed"); }
  static void Other(void* aUserData) { static_cast<TCalls*>(aUserData)->Add("other"); }
  // Serves both the group and the registry fixer handler; a test tells their calls apart by the
  // numbers it sends.
  static void Two(void* aUserData, std::uint32_t a, std::uint32_t b) {
    static_cast<TCalls*>(aUserData)->Add(std::to_string(a) + "," + std::to_string(b));
  }
  static void UserData(void* aUserData, const void* aData, std::uint32_t aSize) {
    static_cast<TCalls*>(aUserData)->Add("user " + std::to_string(aSize) + " " +
                                         std::string(static_cast<const char*>(aData), aSize));
  }
};

// Builds a payload byte by byte, so zeros inside it are kept, as they would not be from a plain C
// string.
std::string Bytes(std::initializer_list<int> aBytes) {
  std::string s;
  for (int b : aBytes)
    s.push_back(static_cast<char>(b));
  return s;
}

class PreviewNodes : public ::testing::Test {
protected:
  // The node list has to exist before the node units are initialised, and the router before a test
  // asks it for a feature.
  void SetUp() override {
    CreateClientNodes();
    PreviewGeneratorNodeUnit(ieInitialize);
    SummaryGeneratorNodeUnit(ieInitialize);
    ChangeNotifierNodeUnit(ieInitialize);
    fRouter = std::make_shared<TLoopbackRouter>([this](TLoopbackRouter&, TQVLMXCommand& aCommand) {
      fSent.Add(aCommand);
    });
    fRouter->SetActive(true);
  }
  void TearDown() override {
    for (IInterface* intf : fInterfaces)
      intf->_Release();
    FreeClientNodeList();
    // Stopped here and not left to the destructor: fSent is declared after fRouter and so is
    // destroyed first, while the router's handler still refers to it.
    fRouter->Stop();
  }
  template <class I>
  I* Feature(const TGUID& aGuid) {
    IInterface* intf = nullptr;
    EXPECT_TRUE(ClientNodes()->GetInterface(aGuid, fRouter, intf));
    fInterfaces.push_back(intf);
    return static_cast<I*>(intf);
  }
  // Hands the router a packet as if the service had sent it to node aNode. aCommand needs at least
  // four characters.
  void Deliver(std::string_view aCommand, std::uint32_t aNode, const std::string& aPayload) {
    TQVLMXCommandRef packet(aPayload.empty() ? TQVLMXCommand::CreateEmpty()
                                             : TQVLMXCommand::CreateCopyBuffer(
                                                   aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
    // The first character goes into the lowest byte: "PRDY" gives 0x59445250.
    std::uint32_t sig = 0;
    for (int i = 0; i < 4; ++i)
      sig |= std::uint32_t(std::uint8_t(aCommand[static_cast<std::size_t>(i)])) << (8 * i);
    packet->SetCommandSig(sig);
    packet->SetDestNID(aNode);
    fRouter->Deliver(std::move(packet));
  }

  std::shared_ptr<TLoopbackRouter> fRouter;
  TSent fSent;
  std::vector<IInterface*> fInterfaces;
};

TEST_F(PreviewNodes, RequestPayloads) {
  TCalls calls;
  auto* previews = Feature<IFontLibPreviewGenerator>(kFeaturePreviewGenerator);
  auto* summaries = Feature<IFontLibSummaryGenerator>(kFeatureSummaryGenerator);
  auto* cycle = Feature<IFontLibCycleManager>(kFeatureCycleManager);
  // Each node numbers its own requests from 1, which is why the first request on all three returns
  // 1.
  EXPECT_EQ(previews->IRequestPreviews(&TCalls::Reply, &calls, "abc", 3), 1u);
  // A four-byte id, a four-byte size, the data and a closing zero that the size leaves out: 4 + 4
  // + 3 + 1 = 12 bytes, low byte first.
  EXPECT_EQ(fSent.Wait(0), TPacket(QVLMXSig("PREQ"), {1, 0, 0, 0, 3, 0, 0, 0, 'a', 'b', 'c', 0}));
  const std::string twelve = "0123456789AB";
  EXPECT_EQ(summaries->IRequestSummaries(&TCalls::Reply, 0x1EB, &calls, twelve.data(), 12), 1u);
  // The summary request puts its second argument between id and size as two bytes, 0x1EB as EB 01,
  // so the data starts at offset 10 and not 8.
  std::vector<std::uint8_t> expected{1, 0, 0, 0, 0xEB, 0x01, 12, 0, 0, 0};
  expected.insert(expected.end(), twelve.begin(), twelve.end());
  expected.push_back(0);
  EXPECT_EQ(fSent.Wait(1), TPacket(QVLMXSig("SREQ"), expected));
  EXPECT_EQ(cycle->IRequestCycleInfo(&TCalls::Reply, &calls), 1u);
  EXPECT_EQ(fSent.Wait(2), TPacket(QVLMXSig("CINF"), {1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(PreviewNodes, AnswersReachTheirCallbacksAndShortOnesAreDropped) {
  TCalls calls;
  auto* previews = Feature<IFontLibPreviewGenerator>(kFeaturePreviewGenerator);
  auto* summaries = Feature<IFontLibSummaryGenerator>(kFeatureSummaryGenerator);
  auto* cycle = Feature<IFontLibCycleManager>(kFeatureCycleManager);
  // Gives every node two open requests, ids 1 and 2: the short answers below use up id 1, the
  // well-formed ones id 2.
  for (int i = 0; i < 2; ++i) {
    previews->IRequestPreviews(&TCalls::Reply, &calls, nullptr, 0);
    summaries->IRequestSummaries(&TCalls::Reply, 3, &calls, nullptr, 0);
    cycle->IRequestCycleInfo(&TCalls::Reply, &calls);
  }
  // Sizes beyond the payload: dropped (each request is then forgotten).
  Deliver("PRDY", QVLMXSig("PGEN"), Bytes({1, 0, 0, 0, 5, 0, 0, 0, 'x', 0}));
  // Claims nine bytes of data, but only two follow the ten-byte header.
  Deliver("SRDY", QVLMXSig("SGEN"), Bytes({1, 0, 0, 0, 0, 0, 9, 0, 0, 0, 'x', 0}));
  Deliver("IRDY", QVLMXSig("CMGR"), Bytes({1, 0, 0, 0, 4, 0, 0, 0, 'x', 0}));
  // Ends after five bytes, inside the header itself.
  Deliver("SRDY", QVLMXSig("SGEN"), Bytes({1, 0, 0, 0, 0}));
  // Well-formed ones: the data from offset 8 (10 for summaries), the size given.
  Deliver("PRDY", QVLMXSig("PGEN"), Bytes({2, 0, 0, 0, 2, 0, 0, 0, 'p', 'q', 0}));
  Deliver("SRDY", QVLMXSig("SGEN"), Bytes({2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 's', 0}));
  // A size of zero is still a valid answer, and its callback runs with no data.
  Deliver("IRDY", QVLMXSig("CMGR"), Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0}));
  std::vector<std::string> seen = calls.Wait(3);
  // Sorted because the test does not rely on the order in which different nodes call back.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"2:", "2:pq", "2:s"}));
  // An answer nobody waits for any more is dropped.
  Deliver("PRDY", QVLMXSig("PGEN"), Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Well-formed this time, but id 1 was forgotten when its short answer was dropped.
  Deliver("PRDY", QVLMXSig("PGEN"), Bytes({1, 0, 0, 0, 0, 0, 0, 0, 0}));
  previews->IRequestPreviews(&TCalls::Reply, &calls, nullptr, 0);
  // Serves as a marker behind the two unwanted answers: its call is the fourth, so if either of
  // them had reached the callback before it, the count would be above four.
  Deliver("PRDY", QVLMXSig("PGEN"), Bytes({3, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(calls.Wait(4).size(), 4u);
}

TEST_F(PreviewNodes, ChangeMessagesGoToTheirHandlers) {
  TCalls first, second;
  auto* notifier = Feature<IFontLibChangeNotifier>(kFeatureChangeNotifier);
  // Obtaining the notifier is enough to send the registration, with no payload and before any
  // handler is set.
  EXPECT_EQ(fSent.Wait(0), TPacket(QVLMXSig("REGN"), {}));
  const std::uint32_t cnot = QVLMXSig("CNOT");
  Deliver("TMCH", cnot, "");  // no handler: logged and dropped
  notifier->ISetLibraryChangedHandler(&first, &TCalls::Changed);
  notifier->ISetLibraryChangedHandler(&second, &TCalls::Other);  // replaces the first
  notifier->ISetGroupChangedHandler(&second, &TCalls::Two);
  notifier->ISetRegistryFixerChangedHandler(&second, &TCalls::Two);
  notifier->ISetUserDataChangedHandler(&second, &TCalls::UserData);
  Deliver("GCHG", cnot, Bytes({3, 0, 0, 0, 0, 0, 0}));  // 7 bytes: dropped
  Deliver("FCHG", cnot, "");                            // dropped
  // Eight bytes, two numbers of four bytes each, is the least that this message needs.
  Deliver("GCHG", cnot, Bytes({3, 0, 0, 0, 0, 0, 0, 0}));
  // The second number is 1 + 1 * 256 = 257, which shows that the bytes are read low byte first.
  Deliver("FCHG", cnot, Bytes({9, 0, 0, 0, 1, 1, 0, 0}));
  // Unlike GCHG and FCHG, these last two messages may be empty: between them they produce "other"
  // and "user 0 ".
  Deliver("UCHG", cnot, "");
  Deliver("LCHG", cnot, "");
  // Seven messages went out and four lead to a call. Comparing the whole list also shows that the
  // dropped ones called nobody.
  std::vector<std::string> seen = second.Wait(4);
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"3,0", "9,257", "other", "user 0 "}));
  EXPECT_TRUE(first.calls.empty());
}

} // namespace preview_nodes_test
} // namespace
} // namespace qv::fontlib
