// The client library's plug-in, library, registry fixer and ignored fonts
// nodes: the payload of every operation byte for byte, the answers each
// service command gets, records of unanswered requests that wait without
// calling anybody, and two nodes of one name told apart by their ids.
#include "clientlib/fontlib/nodes/ignoredfonts.h"
#include "clientlib/fontlib/nodes/librarymanager.h"
#include "clientlib/fontlib/nodes/pluginmanager.h"
#include "clientlib/fontlib/nodes/registryfixer.h"
#include "clientlib/tests/node_fixture.h"

#include <gtest/gtest.h>

namespace qv::fontlib {
namespace {
namespace list_nodes_test {

using namespace testing;

// The service's side: which commands are answered, and with which reply;
// the answer names the node that asked.
std::optional<TServiceReply> Answer(const std::string& aCommand, std::uint32_t aNode) {
  // Only LIST is answered for this node; its INST, UNST and UPDT fall through to nullopt and stay
  // pending. The reply data is the node's signature, which reads as "PMGR", so a test can see
  // whose answer it got.
  if (aNode == QVLMXSig("PMGR") && aCommand == "LIST")
    return TServiceReply{QVLMXSig("LIST"), LE32(aNode)};
  // TOGR is left out because its payload has no request id that an answer could carry back.
  if (aNode == QVLMXSig("LIBM") && aCommand != "TOGR")
    return TServiceReply{QVLMXSig("LIST"), LE32(aNode)};
  // These two nodes get their answers as LRDY, where the two above get LIST.
  if (aNode == QVLMXSig("REGF") || aNode == QVLMXSig("IGNF"))
    return TServiceReply{QVLMXSig("LRDY"), LE32(aNode)};
  return std::nullopt;
}

class ListNodes : public TNodeFixture {
protected:
  // Registers each node class under its feature id, so Feature() can create the node on request,
  // and hands Answer to the recording service as its rule.
  ListNodes()
      : TNodeFixture({{kFeaturePluginManager, &TFontLibPluginManagerNode::CreateInstance},
                      {kFeatureLibraryManager, &TFontLibLibraryManagerNode::CreateInstance},
                      {kFeatureRegistryFixer, &TFontLibRegistryFixer::CreateInstance},
                      {kFeatureIgnoredFonts, &TFontLibIgnoredFonts::CreateInstance}},
                     &Answer) {}
};

TEST_F(ListNodes, PluginChangesCarryTheIdAndOnlyTheListIsAnswered) {
  auto* plugins = Feature<IFontLibPluginManager>(kFeaturePluginManager);
  TReplies replies;
  // Each call returns the id it filed its request under, counting from 1 in this node. The same id
  // opens the payload checked below.
  EXPECT_EQ(plugins->IInstallPlugin(5, &TReplies::Callback, &replies), 1u);
  EXPECT_EQ(plugins->IUnInstallPlugin(0x01020304, &TReplies::Callback, &replies), 2u);
  EXPECT_EQ(plugins->IUpdatePlugin(7, &TReplies::Callback, &replies), 3u);
  EXPECT_EQ(plugins->IRequestList(&TReplies::Callback, &replies), 4u);
  const std::vector<TSentPacket> sent = fService.WaitSent(4);
  ExpectSent(sent, QVLMXSig("PMGR"),
             {{"INST", Request(1, LE32(5))},
              {"UNST", Request(2, LE32(0x01020304))},
              {"UPDT", Request(3, LE32(7))},
              {"LIST", Request(4, "")}});
  // Four bytes of id, four of size, four of data and one NUL make 13.
  EXPECT_EQ(Request(1, LE32(5)).size(), 13u);
  ASSERT_TRUE(replies.Wait(1));
  fRouter->Stop();  // every delivery has run
  // The size is checked before the lookup, because operator[] would add an empty entry for a
  // missing id. Only id 4, the LIST, may be there.
  EXPECT_EQ(replies.data.size(), 1u);
  EXPECT_EQ(replies.data[4], "PMGR");
  // The unanswered ones wait, and call nobody, until the node goes.
  EXPECT_EQ(static_cast<TFontLibPluginManagerNode*>(plugins)->PendingCount(), 3u);
  plugins->_Release();
}

TEST_F(ListNodes, LibraryRequestsAreAnsweredAndConvertingIsAPlainSend) {
  auto* library = Feature<IFontLibLibraryManager>(kFeatureLibraryManager);
  TReplies replies;
  EXPECT_EQ(library->IRequestList(&TReplies::Callback, &replies), 1u);
  EXPECT_EQ(library->IAddEntry(&TReplies::Callback, &replies, "entry", 5), 2u);
  EXPECT_EQ(library->IRemoveEntry(&TReplies::Callback, &replies, 9), 3u);
  EXPECT_EQ(library->IRefresh(&TReplies::Callback, &replies, 2), 4u);
  EXPECT_EQ(library->IRefreshAll(&TReplies::Callback, &replies), 5u);
  EXPECT_EQ(library->IModifyEntry(&TReplies::Callback, &replies, "mod", 3), 6u);
  // Returns no id and takes no callback. Its payload is the bare number, 0D 0C 0B 0A, without id,
  // size or closing NUL.
  library->IConvertToGroups(0x0A0B0C0D);
  const std::vector<TSentPacket> sent = fService.WaitSent(7);
  // Refreshing one entry and refreshing all share REFR; four FF bytes in place of the entry's id
  // mean all.
  ExpectSent(sent, QVLMXSig("LIBM"),
             {{"LIST", Request(1, "")},
              {"ADD ", Request(2, "entry")},
              {"DEL ", Request(3, LE32(9))},
              {"REFR", Request(4, LE32(2))},
              {"REFR", Request(5, "\xFF\xFF\xFF\xFF")},
              {"MOD ", Request(6, "mod")},
              {"TOGR", LE32(0x0A0B0C0D)}});
  // Seven packets went out but only six can be answered, so waiting for a seventh reply would run
  // into the timeout.
  ASSERT_TRUE(replies.Wait(6));
  // Stop lets the workers empty their queue and joins them, so the replies can be read without
  // their lock.
  fRouter->Stop();
  for (std::uint32_t id = 1; id <= 6; ++id)
    EXPECT_EQ(replies.data[id], "LIBM") << id;
  EXPECT_EQ(static_cast<TFontLibLibraryManagerNode*>(library)->PendingCount(), 0u);  // TOGR filed nothing
  library->_Release();
}

TEST_F(ListNodes, RegistryFixerAndIgnoredFontsShareANameButNotTheirAnswers) {
  auto* fixer = Feature<IFontLibRegistryFixer>(kFeatureRegistryFixer);
  auto* ignored = Feature<IFontLibIgnoredFonts>(kFeatureIgnoredFonts);
  // Both nodes report the same name, so the name cannot tell them apart; packets and answers are
  // matched by the node id, REGF or IGNF.
  EXPECT_EQ(static_cast<TFontLibRegistryFixer*>(fixer)->Name(), "registryfixer");
  EXPECT_EQ(static_cast<TFontLibIgnoredFonts*>(ignored)->Name(), "registryfixer");
  TReplies fixes, ignores;
  EXPECT_EQ(fixer->IRequestList(&TReplies::Callback, &fixes), 1u);
  EXPECT_EQ(fixer->IReScanForIssues(&TReplies::Callback, &fixes), 2u);
  // Numbering starts at 1 again, as each node counts its own requests. Ids 1 and 2 are therefore
  // in use twice at the same time.
  EXPECT_EQ(ignored->IRequestList(&TReplies::Callback, &ignores), 1u);
  EXPECT_EQ(ignored->IUnIgnoreItems(&TReplies::Callback, &ignores, "ids", 3), 2u);
  const std::vector<TSentPacket> sent = fService.WaitSent(4);
  // Both LIST packets have the same payload, so only the node id passed to ExpectSent separates
  // them.
  ExpectSent(sent, QVLMXSig("REGF"), {{"LIST", Request(1, "")}, {"SCAN", Request(2, "")}});
  ExpectSent(sent, QVLMXSig("IGNF"), {{"LIST", Request(1, "")}, {"UNIG", Request(2, "ids")}});
  ASSERT_TRUE(fixes.Wait(2));
  ASSERT_TRUE(ignores.Wait(2));
  // Each answer carries the signature of the node it was meant for. If an answer for id 1 went to
  // the wrong node, the other signature would stand here.
  EXPECT_EQ(fixes.data[1], "REGF");
  EXPECT_EQ(fixes.data[2], "REGF");
  EXPECT_EQ(ignores.data[1], "IGNF");
  EXPECT_EQ(ignores.data[2], "IGNF");
  fixer->_Release();
  ignored->_Release();
}

} // namespace list_nodes_test
} // namespace
} // namespace qv::fontlib
