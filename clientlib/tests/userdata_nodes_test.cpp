// The client library's user data and group manager nodes: the payload of
// every operation byte for byte, requests numbered per node and answered
// once on a router worker, and nothing raised crossing the boundary.
#include "clientlib/fontlib/nodes/groupmanager.h"
#include "clientlib/fontlib/nodes/userdatamanager.h"
#include "clientlib/tests/loopback_router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace qv::fontlib {
namespace {

using testing::TLoopbackRouter;

struct Sent {
  std::string command;
  std::uint32_t node;
  std::string payload;
};

// The service's side: records every packet, answers requests with LRDY
// carrying the id and the list "tree".
class Service {
public:
  void Handle(TLoopbackRouter& aRouter, TQVLMXCommand& aCommand) {
    const std::string command = aCommand.CommandTagAsString();
    {
      std::lock_guard guard(fLock);
      fSent.push_back({command, aCommand.DestNID(),
                       std::string(reinterpret_cast<const char*>(aCommand.Payload().data()), aCommand.PayloadSize())});
      fChanged.notify_all();
    }
    static const std::set<std::string> requests = {"TAGL", "FTGL", "TAGD", "TAGR", "CLUN", "TAGN", "TAGM", "GADD",
                                                   "GDEL", "GMOD", "GMOV", "ADTG", "MVTG", "DLFG", "LIST"};
    if (!requests.count(command))
      return;
    TQVLMXCommandRef reply(TQVLMXCommand::Create(8 + 4 + 1));
    reply->WriteUInt32(0, aCommand.ReadUInt32(0));
    reply->WriteUInt32(4, 4);
    reply->WriteBytes(8, "tree", 4);
    reply->SetCommandSig(QVLMXSig("LRDY"));
    reply->SetDestNID(aCommand.SourceNID());
    aRouter.Deliver(std::move(reply));
  }
  std::vector<Sent> WaitSent(std::size_t aCount) {
    std::unique_lock guard(fLock);
    fChanged.wait_for(guard, std::chrono::seconds(60), [&] { return fSent.size() >= aCount; });
    return fSent;
  }

private:
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<Sent> fSent;
};

struct Replies {
  std::mutex lock;
  std::condition_variable cond;
  std::map<std::uint32_t, std::string> data;
  static void Callback(void* aUserData, std::uint32_t aId, const void* aData, std::uint32_t aSize) {
    auto* self = static_cast<Replies*>(aUserData);
    std::lock_guard guard(self->lock);
    self->data[aId].assign(static_cast<const char*>(aData), aSize);
    self->cond.notify_all();
  }
  bool Wait(std::size_t aCount) {
    std::unique_lock guard(lock);
    return cond.wait_for(guard, std::chrono::seconds(60), [&] { return data.size() >= aCount; });
  }
};

std::string LE32(std::uint32_t aValue) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<char>(aValue >> (8 * i));
  return s;
}

std::string Request(std::uint32_t aId, const std::string& aData) {
  return LE32(aId) + LE32(static_cast<std::uint32_t>(aData.size())) + aData + '\0';
}

class FeatureNodes : public ::testing::Test {
protected:
  void SetUp() override {
    CreateClientNodes();
    ClientNodes()->RegisterNodeClass(kFeatureUserDataManager, &TFontLibUserdataManagerNode::CreateInstance);
    ClientNodes()->RegisterNodeClass(kFeatureGroupManager, &TFontLibGroupManagerNode::CreateInstance);
    fRouter = std::make_shared<TLoopbackRouter>(
        [this](TLoopbackRouter& aRouter, TQVLMXCommand& aCommand) { fService.Handle(aRouter, aCommand); });
    fRouter->SetActive(true);
  }
  void TearDown() override {
    FreeClientNodeList();
    fRouter->Stop();
  }
  template <class I>
  I* Feature(const TGUID& aGuid) {
    IInterface* intf = nullptr;
    EXPECT_TRUE(ClientNodes()->GetInterface(aGuid, fRouter, intf));
    return static_cast<I*>(intf);
  }

  Service fService;
  std::shared_ptr<TLoopbackRouter> fRouter;
};

TEST_F(FeatureNodes, UserDataSendsCarryTheCallersBytesAndRequestsTheirHead) {
  auto* udm = Feature<IFontLibUserDataManager>(kFeatureUserDataManager);
  Replies replies;
  udm->INoteFonts("note", 4);
  udm->IRateFont(0x01020304, -2);
  udm->IRateFonts("rates", 5);
  udm->IRandomRatings();
  udm->ITagFontsSet("s", 1);
  udm->ITagFontsAdd("a", 1);
  udm->ITagFontsDel("d", 1);
  EXPECT_EQ(udm->IRequestTagList(&Replies::Callback, &replies), 1u);
  EXPECT_EQ(udm->IRequestFullTagList(&Replies::Callback, &replies), 2u);
  EXPECT_EQ(udm->ITagDelete(&Replies::Callback, &replies, "del", 3), 3u);
  EXPECT_EQ(udm->ITagRename(&Replies::Callback, &replies, "ren", 3), 4u);
  EXPECT_EQ(udm->ITagCleanUnused(&Replies::Callback, &replies), 5u);
  EXPECT_EQ(udm->ITagAddNew(&Replies::Callback, &replies, "new", 3), 6u);
  EXPECT_EQ(udm->ITagMerge(&Replies::Callback, &replies, "mrg", 3), 7u);
  udm->ITagFontsSetById("S", 1);
  udm->ITagFontsAddById("A", 1);
  udm->ITagFontsDelById("D", 1);
  udm->IDataExport("/x", 2);
  udm->IDataImport("/y", 2);
  udm->INoteFonts(nullptr, 5);  // no bytes where some are announced: an empty payload
  const std::vector<Sent> sent = fService.WaitSent(20);
  ASSERT_EQ(sent.size(), 20u);
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"NOTE", "note"},          {"RFNT", "\x04\x03\x02\x01\xFE\xFF\xFF\xFF"s}, {"RFTS", "rates"},
      {"RRND", ""},              {"TFST", "s"},                                  {"TFAD", "a"},
      {"TFRM", "d"},             {"TAGL", Request(1, "")},                       {"FTGL", Request(2, "")},
      {"TAGD", Request(3, "del")}, {"TAGR", Request(4, "ren")},                 {"CLUN", Request(5, "")},
      {"TAGN", Request(6, "new")}, {"TAGM", Request(7, "mrg")},                 {"TIST", "S"},
      {"TIAD", "A"},             {"TIRM", "D"},                                  {"XEAD", "/x"},
      {"MIAD", "/y"},            {"NOTE", ""}};
  // Sends may overtake each other on the workers; compare by content.
  for (const auto& [command, payload] : expected) {
    const bool found = std::any_of(sent.begin(), sent.end(), [&](const Sent& s) {
      return s.command == command && s.payload == payload && s.node == QVLMXSig("UDMG");
    });
    EXPECT_TRUE(found) << command << " with " << payload.size() << " bytes";
  }
  EXPECT_EQ(Request(5, "").size(), 9u);  // ITagCleanUnused: the head and the spare byte
  ASSERT_TRUE(replies.Wait(7));
  for (std::uint32_t id = 1; id <= 7; ++id)
    EXPECT_EQ(replies.data[id], "tree") << id;
  udm->_Release();
}

TEST_F(FeatureNodes, GroupRequestsCarryTheirFixedFieldsAndEachAnswerArrivesOnce) {
  auto* groups = Feature<IFontLibGroupManager>(kFeatureGroupManager);
  Replies replies;
  EXPECT_EQ(groups->IRequestList(&Replies::Callback, &replies), 1);
  EXPECT_EQ(groups->IRequestList(&Replies::Callback, &replies), 2);
  EXPECT_EQ(groups->IDelGroup(&Replies::Callback, &replies, 7), 3);
  EXPECT_EQ(groups->IMoveGroup(&Replies::Callback, &replies, 5, 6, 2), 4);
  EXPECT_EQ(groups->IAddGroup(&Replies::Callback, &replies, "item", 4), 5);
  EXPECT_EQ(groups->IModGroup(&Replies::Callback, &replies, "mod", 3), 6);
  EXPECT_EQ(groups->IAddToGroup(&Replies::Callback, &replies, "add", 3), 7);
  EXPECT_EQ(groups->IMovToGroup(&Replies::Callback, &replies, "mov", 3), 8);
  EXPECT_EQ(groups->IDelFromGroup(nullptr, nullptr, "del", 3), 9);  // no callback: the answer is dropped
  ASSERT_TRUE(replies.Wait(8));
  const std::vector<Sent> sent = fService.WaitSent(9);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"LIST", Request(1, "")},
      {"LIST", Request(2, "")},
      {"GDEL", Request(3, LE32(7))},
      {"GMOV", Request(4, LE32(5) + LE32(6) + '\x02')},
      {"GADD", Request(5, "item")},
      {"GMOD", Request(6, "mod")},
      {"ADTG", Request(7, "add")},
      {"MVTG", Request(8, "mov")},
      {"DLFG", Request(9, "del")}};
  for (const auto& [command, payload] : expected) {
    const bool found = std::any_of(sent.begin(), sent.end(), [&](const Sent& s) {
      return s.command == command && s.payload == payload && s.node == QVLMXSig("GMGR");
    });
    EXPECT_TRUE(found) << command;
  }
  EXPECT_EQ(replies.data[1], "tree");
  EXPECT_EQ(replies.data[2], "tree");
  // Every answer came exactly once: no record is left waiting.
  fRouter->Stop();  // every delivery has run
  EXPECT_EQ(static_cast<TFontLibGroupManagerNode*>(groups)->PendingCount(), 0u);
  groups->_Release();
}

TEST_F(FeatureNodes, PendingRequestsOfAFreedNodeCallNothing) {
  fRouter->SetActive(false);  // nothing goes out, nothing comes back
  auto* groups = Feature<IFontLibGroupManager>(kFeatureGroupManager);
  Replies replies;
  groups->IRequestList(&Replies::Callback, &replies);
  groups->IRequestList(&Replies::Callback, &replies);
  EXPECT_EQ(static_cast<TFontLibGroupManagerNode*>(groups)->PendingCount(), 2u);
  groups->_Release();
  ClientNodes()->ClearInterfaces();
  fRouter->Stop();
  EXPECT_TRUE(replies.data.empty());
}

} // namespace
} // namespace qv::fontlib
