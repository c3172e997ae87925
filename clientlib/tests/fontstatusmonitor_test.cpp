// The client's font status monitor node over an in-process router: dumps
// only once the service made the connection its reporter, broadcasts on
// the session's message bus, and the update id the next dump carries.
#include "clientlib/fontlib/nodes/fontstatusmonitor.h"

#include "clientlib/tests/loopback_router.h"
#include "platform/byteorder.h"
#include "platform/window_messages.h"
#include "protocol/qvlmxapi/commands.h"
#include "testing/fontconfig.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace qv::fontlib {
namespace {
namespace fontstatusmonitor_test {

using namespace std::chrono_literals;
using testing::TLoopbackRouter;

// SCHG travels both ways here: the node sends it to announce itself, and the service's own SCHG
// makes the node active and brings a dump. BRDC comes from the service with an update id as its
// payload. LFLS is the node's dump, and its first four bytes repeat the last update id.
constexpr std::uint32_t kSCHG = QVLMXSig("SCHG");
constexpr std::uint32_t kBRDC = QVLMXSig("BRDC");
constexpr std::uint32_t kLFLS = QVLMXSig("LFLS");

// What the client sent the service.
struct Sent {
  // Guards packets, because Add runs on the router's workers while the test thread waits and
  // reads.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, std::string>> packets;

  void Add(const TQVLMXCommand& aCommand) {
    std::lock_guard guard(lock);
    // The explicit size keeps zero bytes in the payload, and the copy outlives the packet, which
    // the router drops once the handler returns.
    packets.emplace_back(aCommand.CommandSig(),
                         std::string(reinterpret_cast<const char*>(aCommand.Payload().data()), aCommand.PayloadSize()));
    changed.notify_all();
  }
  bool WaitFor(std::size_t aCount) {
    std::unique_lock guard(lock);
    // A wait for 2 also succeeds with 3 packets, and packets recorded before the call count too.
    // Without enough of them it gives up after 20 seconds and returns false.
    return changed.wait_for(guard, 20s, [&] { return packets.size() >= aCount; });
  }
  std::size_t Count() {
    std::lock_guard guard(lock);
    return packets.size();
  }
  std::uint32_t UpdateIdOf(std::size_t aIndex) {
    std::lock_guard guard(lock);
    // Call this only after WaitFor(aIndex + 1) and for a payload of at least four bytes: at()
    // checks the index, but nothing checks the length.
    return platform::GetLE32(reinterpret_cast<const std::uint8_t*>(packets.at(aIndex).second.data()));
  }
};

class FontStatusMonitorNode : public ::testing::Test {
protected:
  void SetUp() override {
    ::qv::testing::UseFontconfigFolders({::qv::testing::ScratchDir("no-fonts")});
    fRouter = std::make_shared<TLoopbackRouter>([this](TLoopbackRouter&, TQVLMXCommand& aCommand) {
      fSent.Add(aCommand);
    });
    // An inactive loopback router drops what the node sends, so the handler would record nothing
    // and every WaitFor would time out.
    fRouter->SetActive(true);
    fNode = TFontLibFontStatusMonitorNode::CreateInstance(fRouter);
    // The interface holds no reference of its own; it is usable only as long as fNode is.
    fIntf = static_cast<IFontLibFontStatusMonitor*>(fNode->FeatureInterface());
  }
  void TearDown() override {
    // A test that released the node itself leaves null here.
    if (fNode)
      fNode->Release();
    fRouter->Stop();
  }

  // A packet of the service to the node, delivered on a router worker.
  void FromService(std::uint32_t aCommand, const std::string& aPayload = {}) {
    TQVLMXCommandRef packet(aPayload.empty() ? TQVLMXCommand::CreateEmpty()
                                             : TQVLMXCommand::CreateCopyBuffer(aPayload.data(),
                                                                               static_cast<std::uint32_t>(aPayload.size())));
    packet->SetCommandSig(aCommand);
    packet->SetDestNID(kNodeFontStatusMonitor);
    // Deliver only queues the packet. The caller must wait for an effect, and two packets sent in
    // a row may be handled by different workers at once.
    fRouter->Deliver(std::move(packet));
  }
  static std::string UpdateId(std::uint32_t aId, std::size_t aSize = 4) {
    std::string bytes(aSize, '\0');
    // Writes four bytes, so aSize must be at least 4. UpdateId(7, 5) gives 07 00 00 00 00.
    platform::PutLE32(reinterpret_cast<std::uint8_t*>(bytes.data()), aId);
    return bytes;
  }

  Sent fSent;
  std::shared_ptr<TLoopbackRouter> fRouter;
  TFontLibQVLMXClientNode* fNode = nullptr;
  IFontLibFontStatusMonitor* fIntf = nullptr;
};

TEST_F(FontStatusMonitorNode, DumpsBeginWhenTheServiceMakesTheConnectionItsReporter) {
  auto& node = static_cast<TFontLibFontStatusMonitorNode&>(*fNode);
  fIntf->IFontChangeReceived();  // not active yet: nothing
  fIntf->IAnnouncePassthrough();
  // The wait before each next step fixes the indexes: 0 is the announcement, 1 to 3 are dumps. A
  // dump sent while the node was inactive would upset them.
  ASSERT_TRUE(fSent.WaitFor(1));
  EXPECT_EQ(fSent.packets[0].first, kSCHG);
  EXPECT_TRUE(fSent.packets[0].second.empty());

  FromService(kSCHG);
  ASSERT_TRUE(fSent.WaitFor(2));
  EXPECT_EQ(fSent.packets[1].first, kLFLS);
  EXPECT_EQ(fSent.UpdateIdOf(1), 0u);
  EXPECT_TRUE(node.Monitor().Active());

  // Each SCHG brings one dump; a relayed font change one more.
  FromService(kSCHG);
  ASSERT_TRUE(fSent.WaitFor(3));
  fIntf->IFontChangeReceived();
  ASSERT_TRUE(fSent.WaitFor(4));
  EXPECT_EQ(fSent.packets[3].first, kLFLS);
}

TEST_F(FontStatusMonitorNode, ABroadcastReachesTheSessionsWindowsAndTheNextDumpCarriesItsId) {
  auto& node = static_cast<TFontLibFontStatusMonitorNode&>(*fNode);
  // Declared before the window, whose callback uses these locals, so they are destroyed after it.
  std::mutex lock;
  std::condition_variable received;
  int fontChanges = 0;
  // A host program's window relays what the bus brings.
  platform::MessageWindow window("THostWindow", [&](const platform::WindowMessage& aMessage) {
    if (aMessage.message == platform::WM_FONTCHANGE) {
      // Relayed before counting, so once fontChanges reaches 1 the node has already been told of
      // the change.
      fIntf->IFontChangeReceived();
      std::lock_guard guard(lock);
      ++fontChanges;
      received.notify_all();
    }
    return std::intptr_t{0};
  });
  FromService(kSCHG);
  // Waiting for this dump makes the node active and puts the dump with id 0 first, before a
  // broadcast can change the id.
  ASSERT_TRUE(fSent.WaitFor(1));
  EXPECT_EQ(fSent.UpdateIdOf(0), 0u);

  FromService(kBRDC, UpdateId(7, 5));  // not 4 bytes: ignored
  FromService(kBRDC, UpdateId(7));
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(received.wait_for(guard, 20s, [&] { return fontChanges >= 1; }));
  }
  ASSERT_TRUE(fSent.WaitFor(2));
  EXPECT_EQ(fSent.packets[1].first, kLFLS);
  EXPECT_EQ(fSent.UpdateIdOf(1), 7u);
  EXPECT_EQ(node.Monitor().UpdateId(), 7u);
  {
    std::lock_guard guard(lock);
    // Two BRDC packets went in, but only the one of four bytes may have become a window message by
    // now.
    EXPECT_EQ(fontChanges, 1);
  }
}

TEST_F(FontStatusMonitorNode, ReleasingTheNodeEndsItsMonitorWithoutWaitingForThePoll) {
  FromService(kSCHG);
  ASSERT_TRUE(fSent.WaitFor(1));
  const auto start = std::chrono::steady_clock::now();
  // fNode becomes null before the release, so TearDown does not release the node a second time.
  std::exchange(fNode, nullptr)->Release();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

} // namespace fontstatusmonitor_test
} // namespace
} // namespace qv::fontlib
