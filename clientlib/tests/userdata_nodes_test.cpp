// The client library's user data and group manager nodes: the payload of
// every operation byte for byte, requests numbered per node and answered
// once on a router worker, and nothing raised crossing the boundary.
#include "clientlib/fontlib/nodes/groupmanager.h"
#include "clientlib/fontlib/nodes/userdatamanager.h"
#include "clientlib/tests/node_fixture.h"

#include <gtest/gtest.h>

#include <set>

namespace qv::fontlib {
namespace {
namespace userdata_nodes_test {

using namespace testing;

// The service's side: answers requests with LRDY carrying the list "tree".
std::optional<TServiceReply> Answer(const std::string& aCommand, std::uint32_t) {
  // The commands that get an answer. Plain sends such as NOTE or RFNT are missing here, so Answer
  // returns nothing for them and no reply is made.
  static const std::set<std::string> requests = {"TAGL", "FTGL", "TAGD", "TAGR", "CLUN", "TAGN", "TAGM", "GADD",
                                                 "GDEL", "GMOD", "GMOV", "ADTG", "MVTG", "DLFG", "LIST"};
  if (!requests.count(aCommand))
    return std::nullopt;
  return TServiceReply{QVLMXSig("LRDY"), "tree"};
}

class FeatureNodes : public TNodeFixture {
protected:
  // Registers both nodes with their factories and lets Answer play the service, so each test
  // fetches the node it needs through Feature.
  FeatureNodes()
      : TNodeFixture({{kFeatureUserDataManager, &TFontLibUserdataManagerNode::CreateInstance},
                      {kFeatureGroupManager, &TFontLibGroupManagerNode::CreateInstance}},
                     &Answer) {}
};

// The sends and requests are mixed on purpose. Seven plain sends come before the first request,
// which still gets id 1, so only requests use up numbers.
TEST_F(FeatureNodes, UserDataSendsCarryTheCallersBytesAndRequestsTheirHead) {
  auto* udm = Feature<IFontLibUserDataManager>(kFeatureUserDataManager);
  TReplies replies;
  udm->INoteFonts("note", 4);
  // Both values are expected as four bytes, lowest first: 0x01020304 becomes 04 03 02 01, and -2
  // becomes FE FF FF FF.
  udm->IRateFont(0x01020304, -2);
  udm->IRateFonts("rates", 5);
  udm->IRandomRatings();
  udm->ITagFontsSet("s", 1);
  udm->ITagFontsAdd("a", 1);
  udm->ITagFontsDel("d", 1);
  EXPECT_EQ(udm->IRequestTagList(&TReplies::Callback, &replies), 1u);
  EXPECT_EQ(udm->IRequestFullTagList(&TReplies::Callback, &replies), 2u);
  EXPECT_EQ(udm->ITagDelete(&TReplies::Callback, &replies, "del", 3), 3u);
  EXPECT_EQ(udm->ITagRename(&TReplies::Callback, &replies, "ren", 3), 4u);
  EXPECT_EQ(udm->ITagCleanUnused(&TReplies::Callback, &replies), 5u);
  EXPECT_EQ(udm->ITagAddNew(&TReplies::Callback, &replies, "new", 3), 6u);
  EXPECT_EQ(udm->ITagMerge(&TReplies::Callback, &replies, "mrg", 3), 7u);
  udm->ITagFontsSetById("S", 1);
  udm->ITagFontsAddById("A", 1);
  udm->ITagFontsDelById("D", 1);
  udm->IDataExport("/x", 2);
  udm->IDataImport("/y", 2);
  udm->INoteFonts(nullptr, 5);  // no bytes where some are announced: an empty payload
  // Twenty packets are thirteen plain sends, the null note among them, and seven requests.
  // ExpectSent then compares them in the order of the calls.
  const std::vector<TSentPacket> sent = fService.WaitSent(20);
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
  ExpectSent(sent, QVLMXSig("UDMG"), expected);
  EXPECT_EQ(Request(5, "").size(), 9u);  // ITagCleanUnused: the head and the spare byte
  // The seven answers come on a router worker, so the test has to wait before it looks at the
  // data.
  ASSERT_TRUE(replies.Wait(7));
  for (std::uint32_t id = 1; id <= 7; ++id)
    EXPECT_EQ(replies.data[id], "tree") << id;
  udm->_Release();
}

// The different group operations draw their ids from one counter, so nine calls in a row return 1
// to 9 whatever they ask for.
TEST_F(FeatureNodes, GroupRequestsCarryTheirFixedFieldsAndEachAnswerArrivesOnce) {
  auto* groups = Feature<IFontLibGroupManager>(kFeatureGroupManager);
  TReplies replies;
  EXPECT_EQ(groups->IRequestList(&TReplies::Callback, &replies), 1);
  EXPECT_EQ(groups->IRequestList(&TReplies::Callback, &replies), 2);
  EXPECT_EQ(groups->IDelGroup(&TReplies::Callback, &replies, 7), 3);
  // The three arguments travel as two four-byte numbers and a single byte, nine bytes after the
  // request's head: 5, 6 and then 2.
  EXPECT_EQ(groups->IMoveGroup(&TReplies::Callback, &replies, 5, 6, 2), 4);
  EXPECT_EQ(groups->IAddGroup(&TReplies::Callback, &replies, "item", 4), 5);
  EXPECT_EQ(groups->IModGroup(&TReplies::Callback, &replies, "mod", 3), 6);
  EXPECT_EQ(groups->IAddToGroup(&TReplies::Callback, &replies, "add", 3), 7);
  EXPECT_EQ(groups->IMovToGroup(&TReplies::Callback, &replies, "mov", 3), 8);
  EXPECT_EQ(groups->IDelFromGroup(nullptr, nullptr, "del", 3), 9);  // no callback: the answer is dropped
  // Nine requests go out but eight callbacks can come, as the last call passed none.
  ASSERT_TRUE(replies.Wait(8));
  const std::vector<TSentPacket> sent = fService.WaitSent(9);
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
  ExpectSent(sent, QVLMXSig("GMGR"), expected);
  EXPECT_EQ(replies.data[1], "tree");
  EXPECT_EQ(replies.data[2], "tree");
  // Every answer came exactly once: no record is left waiting.
  fRouter->Stop();  // every delivery has run
  // The ninth request counts here too: its record must be removed when the answer arrives,
  // although there is nobody to call. The router is stopped first, since before that a delivery
  // could still be under way and the count not final.
  EXPECT_EQ(static_cast<TFontLibGroupManagerNode*>(groups)->PendingCount(), 0u);
  groups->_Release();
}

TEST_F(FeatureNodes, PendingRequestsOfAFreedNodeCallNothing) {
  fRouter->SetActive(false);  // nothing goes out, nothing comes back
  auto* groups = Feature<IFontLibGroupManager>(kFeatureGroupManager);
  TReplies replies;
  groups->IRequestList(&TReplies::Callback, &replies);
  groups->IRequestList(&TReplies::Callback, &replies);
  // Both requests are recorded although the inactive router sent nothing, which makes sure that
  // there is something pending when the node goes.
  EXPECT_EQ(static_cast<TFontLibGroupManagerNode*>(groups)->PendingCount(), 2u);
  // The caller's reference goes first, then the node list is cleared, and the router is stopped
  // last. After that no delivery can still run, so an empty reply map is final and replies may go
  // out of scope.
  groups->_Release();
  ClientNodes()->ClearInterfaces();
  fRouter->Stop();
  EXPECT_TRUE(replies.data.empty());
}

} // namespace userdata_nodes_test
} // namespace
} // namespace qv::fontlib
