// The client library's view generator node: the bytes of every request it
// sends and how a VRDY reaches the caller.
#include "clientlib/fontlib/nodes/viewgenerator.h"

#include "clientlib/tests/loopback_router.h"
#include "protocol/tanglewood/viewgenerator.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace qv::fontlib {
namespace {
namespace viewgenerator_node_test {

using testing::TLoopbackRouter;

// What the service end received, in order.
struct TSent {
  // The router's callback appends under this lock while the test thread waits for a packet by its
  // index.
  std::mutex lock;
  std::condition_variable cond;
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> packets;

  void Add(const TQVLMXCommand& aCommand) {
    std::lock_guard guard(lock);
    packets.emplace_back(aCommand.CommandSig(),
                         std::vector<std::uint8_t>(aCommand.Payload().begin(), aCommand.Payload().end()));
    cond.notify_all();
  }
  // Returns a copy, so the test can read it without the lock. After a timeout the expectation
  // fails and an empty pair comes back instead of an access past the end.
  std::pair<std::uint32_t, std::vector<std::uint8_t>> Wait(std::size_t aIndex) {
    std::unique_lock guard(lock);
    EXPECT_TRUE(cond.wait_for(guard, std::chrono::seconds(60), [&] { return packets.size() > aIndex; }));
    return packets.size() > aIndex ? packets[aIndex] : std::pair<std::uint32_t, std::vector<std::uint8_t>>{};
  }
};

struct TReady {
  std::mutex lock;
  std::condition_variable cond;
  int calls = 0;
  std::uint32_t id = 0;
  // These pointers lead into the reply and are kept for comparing positions. They must not be read
  // through after the callback; block1 has the copied bytes for that.
  const std::uint8_t* sets[3] = {};
  std::uint32_t sizes[3] = {};
  std::vector<std::uint8_t> block1;

  static void Callback(void* aUserData, std::uint32_t aViewID, const std::uint8_t* aSet1, const std::uint8_t* aSet2,
                       const std::uint8_t* aSet3, std::uint32_t aSize1, std::uint32_t aSize2, std::uint32_t aSize3) {
    // The callback is a static function, so the object comes in as user data. It has to outlive
    // the request it was passed with.
    auto* self = static_cast<TReady*>(aUserData);
    std::lock_guard guard(self->lock);
    ++self->calls;
    self->id = aViewID;
    self->sets[0] = aSet1, self->sets[1] = aSet2, self->sets[2] = aSet3;
    self->sizes[0] = aSize1, self->sizes[1] = aSize2, self->sizes[2] = aSize3;
    self->block1.assign(aSet1, aSet1 + aSize1);
    self->cond.notify_all();
  }
  bool WaitCalls(int aCalls) {
    std::unique_lock guard(lock);
    // Satisfied by more calls than asked for. A test that needs an exact number stops the router
    // first and compares calls afterwards.
    return cond.wait_for(guard, std::chrono::seconds(60), [&] { return calls >= aCalls; });
  }
};

class ViewGeneratorNode : public ::testing::Test {
protected:
  void SetUp() override {
    // The node list must exist before the view generator unit is initialized, and both before the
    // feature can be fetched from the list.
    CreateClientNodes();
    ViewGeneratorNodeUnit(ieInitialize);
    fRouter = std::make_shared<TLoopbackRouter>([this](TLoopbackRouter&, TQVLMXCommand& aCommand) {
      fSent.Add(aCommand);
    });
    fRouter->SetActive(true);
    IInterface* intf = nullptr;
    ASSERT_TRUE(ClientNodes()->GetInterface(kFeatureViewGenerator, fRouter, intf));
    // Goes through the feature's own interface before the step down to the node class. The tests
    // need the class itself because they ask it for PendingCount.
    fFeature = static_cast<TFontLibViewGeneratorNode*>(static_cast<IFontLibViewGenerator*>(intf));
  }
  void TearDown() override {
    // fFeature is still null if SetUp failed to get the interface. The reference is given back
    // before the node list is freed.
    if (fFeature)
      fFeature->_Release();
    FreeClientNodeList();
    fRouter->Stop();
  }

  // A VRDY for request aId with the given blocks' sizes, the blocks filled
  // with their number.
  void DeliverReady(std::uint32_t aId, std::uint32_t aSize1, std::uint32_t aSize2, std::uint32_t aSize3,
                    std::uint32_t aClaimExtra = 0) {
    TQVLMXCommandRef reply = BuildViewReady(aId, std::string(aSize1, '\1'), std::string(aSize2, '\2'),
                                            std::string(aSize3, '\3'));
    // Offset 12 holds the third size. With blocks of 4, 4 and 4 bytes and an extra of 2 it claims
    // 6, so the blocks would end at 16 + 14 = 30 while the payload has 16 + 12 + 1 = 29 bytes.
    if (aClaimExtra)
      reply->WriteUInt32(12, aSize3 + aClaimExtra);
    reply->SetCommandSig(cmdVRDY);
    reply->SetDestNID(kViewGeneratorNodeId);
    fRouter->Deliver(std::move(reply));
  }

  std::shared_ptr<TLoopbackRouter> fRouter;
  TSent fSent;
  TFontLibViewGeneratorNode* fFeature = nullptr;
};

// Reads the name field, UTF-16 with the low byte first, from offset 4 up to a zero character or
// byte 262. That leaves room for (262 - 4) / 2 = 129 characters, so a full field needs no zero to
// end it.
std::u16string NameAt(const std::vector<std::uint8_t>& aPayload) {
  std::u16string name;
  for (std::size_t at = 4; at + 1 < 262 && (aPayload[at] | aPayload[at + 1]); at += 2)
    name.push_back(static_cast<char16_t>(aPayload[at] | aPayload[at + 1] << 8));
  return name;
}

std::uint32_t U32(const std::vector<std::uint8_t>& aPayload, std::size_t aAt) {
  std::uint32_t v = 0;
  // Copied bytewise because fields such as the group id at offset 263 are not aligned for a
  // four-byte read.
  std::memcpy(&v, aPayload.data() + aAt, 4);
  return v;
}

TEST_F(ViewGeneratorNode, RequestsCarryTheirIdNameAndParameters) {
  TReady ready;
  EXPECT_EQ(fFeature->IRequestActiveView(&TReady::Callback, &ready), 1u);
  auto [command, payload] = fSent.Wait(0);
  EXPECT_EQ(command, cmdACTI);
  ASSERT_EQ(payload.size(), 295u);
  EXPECT_EQ(U32(payload, 0), 1u);
  EXPECT_EQ(NameAt(payload), u"%active%");
  // "%active%" takes 16 bytes from offset 4, so everything from 20 on is unused by this request
  // and must be zero.
  EXPECT_TRUE(std::all_of(payload.begin() + 20, payload.end(), [](std::uint8_t b) { return b == 0; }));

  EXPECT_EQ(fFeature->IRequestGroupView(&TReady::Callback, &ready, 7, true), 2u);
  std::tie(command, payload) = fSent.Wait(1);
  EXPECT_EQ(command, cmdVGRP);
  ASSERT_EQ(payload.size(), 295u);
  EXPECT_EQ(NameAt(payload), u"%group%");
  // The parameters start at 263, right after the name field and the byte at 262. The group id
  // fills 263 to 266 and the flag follows at 267.
  EXPECT_EQ(U32(payload, 263), 7u);
  EXPECT_EQ(payload[267], 1);

  EXPECT_EQ(fFeature->ICompileView(&TReady::Callback, &ready, u"Mine", u""), 3u);
  std::tie(command, payload) = fSent.Wait(2);
  EXPECT_EQ(command, cmdVCMP);
  // A compile request has no fixed name field: id, text length in characters, text and a closing
  // zero character. An empty text gives 4 + 4 + 0 + 2 = 10 bytes, and the name "Mine" is not sent.
  EXPECT_EQ(payload, (std::vector<std::uint8_t>{3, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  fFeature->ICompileView(&TReady::Callback, &ready, nullptr, u"[x]");
  std::tie(command, payload) = fSent.Wait(3);
  // The length 3 leaves out the closing zero character, which makes 4 + 4 + 6 + 2 = 16 bytes. A
  // null name is accepted.
  EXPECT_EQ(payload, (std::vector<std::uint8_t>{4, 0, 0, 0, 3, 0, 0, 0, '[', 0, 'x', 0, ']', 0, 0, 0}));

  fFeature->IRequestViewList(&TReady::Callback, &ready, 2);
  std::tie(command, payload) = fSent.Wait(4);
  EXPECT_EQ(command, cmdVLST);
  EXPECT_EQ(NameAt(payload), u"%viewlist%");
  EXPECT_EQ(payload[263], 2);

  fFeature->IRenameView(&TReady::Callback, &ready, u"Old", u"New");
  std::tie(command, payload) = fSent.Wait(5);
  EXPECT_EQ(command, cmdVREN);
  // Both names share the one name field, old before new, with a line feed between them.
  EXPECT_EQ(NameAt(payload), u"Old\nNew");

  // Names longer than 129 characters are cut; byte 262 stays 0.
  const std::u16string longName(200, u'n');
  fFeature->IRequestNamedView(&TReady::Callback, &ready, longName.c_str());
  std::tie(command, payload) = fSent.Wait(6);
  EXPECT_EQ(command, cmdVNAM);
  EXPECT_EQ(NameAt(payload), longName.substr(0, 129));
  EXPECT_EQ(payload[262], 0);

  const struct {
    std::uint32_t (TFontLibViewGeneratorNode::*send)(TViewGeneratorReadyCallback, void*, const char16_t*);
    std::uint32_t command;
  } named[] = {{&TFontLibViewGeneratorNode::IDeleteView, cmdVDEL},
               {&TFontLibViewGeneratorNode::IRequestViewSource, cmdVSRC}};
  // Packets 0 to 6 belong to the requests above. Inserting a request before this point means
  // raising this number.
  std::size_t index = 7;
  for (const auto& n : named) {
    (fFeature->*n.send)(&TReady::Callback, &ready, u"view");
    std::tie(command, payload) = fSent.Wait(index++);
    EXPECT_EQ(command, n.command);
    EXPECT_EQ(NameAt(payload), u"view");
  }
  fFeature->IRequestResErrorView(&TReady::Callback, &ready);
  std::tie(command, payload) = fSent.Wait(index);
  EXPECT_EQ(command, cmdVRER);
  EXPECT_EQ(NameAt(payload), u"%reserror%");
}

TEST_F(ViewGeneratorNode, AReplyReachesItsCallbackWithTheThreeBlocks) {
  TReady ready;
  const std::uint32_t id = fFeature->IRequestActiveView(&TReady::Callback, &ready);
  // The blocks point into the reply; after the call only their bytes are kept.
  DeliverReady(id, 10, 0, 5);
  ASSERT_TRUE(ready.WaitCalls(1));
  std::lock_guard guard(ready.lock);
  EXPECT_EQ(ready.id, id);
  EXPECT_EQ(ready.sizes[0], 10u);
  EXPECT_EQ(ready.sizes[1], 0u);
  EXPECT_EQ(ready.sizes[2], 5u);
  // The blocks follow each other without gaps, and an empty one still gets a position: the second
  // starts 10 bytes after the first, and the third starts at the same place.
  EXPECT_EQ(ready.sets[1], ready.sets[0] + 10);
  EXPECT_EQ(ready.sets[2], ready.sets[1]);
  EXPECT_EQ(ready.block1, std::vector<std::uint8_t>(10, 1));
  // WaitCalls can return as soon as the callback has signalled, so the request must have left the
  // pending list before its callback is called.
  EXPECT_EQ(fFeature->PendingCount(), 0u);
}

TEST_F(ViewGeneratorNode, BlocksStartAtOffset16And26) {
  TQVLMXCommandRef reply = BuildViewReady(9, std::string(10, 'a'), "", std::string(5, 'c'));
  TViewReadyBlocks blocks;
  ASSERT_TRUE(ReadViewReady(*reply, blocks));
  const std::uint8_t* payload = reply->Payload().data();
  EXPECT_EQ(blocks.Blocks[0], payload + 16);
  EXPECT_EQ(blocks.Blocks[1], payload + 26);
  EXPECT_EQ(blocks.Blocks[2], payload + 26);
  // The head of 16 bytes, blocks of 10 + 0 + 5 and one spare byte, which belongs to no block.
  EXPECT_EQ(reply->PayloadSize(), 16u + 15u + 1u);
}

TEST_F(ViewGeneratorNode, ANewerCompileRequestSupersedesThePendingOlderOnes) {
  TReady ready;
  const std::uint32_t first = fFeature->ICompileView(&TReady::Callback, &ready, u"a", u"[fields]");
  // Placed between the two compile requests to show that a newer one replaces older compile
  // requests and leaves other kinds pending.
  const std::uint32_t active = fFeature->IRequestActiveView(&TReady::Callback, &ready);
  const std::uint32_t second = fFeature->ICompileView(&TReady::Callback, &ready, u"a", u"[fields]\nx=1");
  EXPECT_EQ(fFeature->PendingCount(), 2u);  // the active view and the newest compile request
  // A late answer to the superseded request reaches nobody.
  DeliverReady(first, 1, 1, 1);
  DeliverReady(active, 1, 1, 1);
  DeliverReady(second, 2, 2, 2);
  ASSERT_TRUE(ready.WaitCalls(2));
  fRouter->Stop();  // every delivery has run
  std::lock_guard guard(ready.lock);
  // Three replies were delivered. The exact count is taken after the stop, when a wrong call for
  // the first one would have shown up as a third.
  EXPECT_EQ(ready.calls, 2);
  EXPECT_EQ(fFeature->PendingCount(), 0u);
}

TEST_F(ViewGeneratorNode, MalformedRepliesCallNothingAndAreDropped) {
  TReady ready;
  const std::uint32_t id = fFeature->IRequestActiveView(&TReady::Callback, &ready);
  DeliverReady(id, 4, 4, 4, 2);  // the third size claims one byte more than arrived (pad byte included)
  // Twelve bytes end before the third size, so the head itself is incomplete.
  TQVLMXCommandRef stub(TQVLMXCommand::Create(12));
  stub->SetCommandSig(cmdVRDY);
  stub->SetDestNID(kViewGeneratorNodeId);
  fRouter->Deliver(std::move(stub));
  // Long enough for a head, but with another command, so its size cannot be the reason for
  // ignoring it.
  TQVLMXCommandRef other(TQVLMXCommand::Create(40));
  other->SetCommandSig(QVLMXSig("PRDY"));
  other->SetDestNID(kViewGeneratorNodeId);
  fRouter->Deliver(std::move(other));
  fRouter->Stop();
  std::lock_guard guard(ready.lock);
  EXPECT_EQ(ready.calls, 0);
  // The damaged reply still uses up the request it names: the request is removed without a call
  // and does not wait for a better answer.
  EXPECT_EQ(fFeature->PendingCount(), 0u);
}

} // namespace viewgenerator_node_test
} // namespace
} // namespace qv::fontlib
