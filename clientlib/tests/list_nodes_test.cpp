// The client library's plug-in, library, registry fixer and ignored fonts
// nodes: the payload of every operation byte for byte, the answers each
// service command gets, records of unanswered requests that wait without
// calling anybody, and two nodes of one name told apart by their ids.
#include "clientlib/fontlib/nodes/ignoredfonts.h"
#include "clientlib/fontlib/nodes/librarymanager.h"
#include "clientlib/fontlib/nodes/pluginmanager.h"
#include "clientlib/fontlib/nodes/registryfixer.h"
#include "clientlib/tests/loopback_router.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

namespace qv::fontlib {
namespace {

using testing::TLoopbackRouter;

struct Sent {
  std::string command;
  std::uint32_t node;
  std::string payload;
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

// The service's side as the Parts have it: which commands are answered,
// and with which reply; the answer names the node that asked.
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
    const std::uint32_t node = aCommand.DestNID();
    std::string reply;
    if (node == QVLMXSig("PMGR") && command == "LIST")
      reply = "LIST";
    else if (node == QVLMXSig("LIBM") && command != "TOGR")
      reply = "LIST";
    else if (node == QVLMXSig("REGF") || node == QVLMXSig("IGNF"))
      reply = "LRDY";
    if (reply.empty())
      return;
    const std::string who = SignatureOf(node);
    TQVLMXCommandRef answer(TQVLMXCommand::Create(8 + 4 + 1));
    answer->WriteUInt32(0, aCommand.ReadUInt32(0));
    answer->WriteUInt32(4, 4);
    answer->WriteBytes(8, who.data(), 4);
    answer->SetCommandSig(reply == "LIST" ? QVLMXSig("LIST") : QVLMXSig("LRDY"));
    answer->SetDestNID(aCommand.SourceNID());
    aRouter.Deliver(std::move(answer));
  }
  std::vector<Sent> WaitSent(std::size_t aCount) {
    std::unique_lock guard(fLock);
    fChanged.wait_for(guard, std::chrono::seconds(60), [&] { return fSent.size() >= aCount; });
    return fSent;
  }
  static std::string SignatureOf(std::uint32_t aSig) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
      s[static_cast<std::size_t>(i)] = static_cast<char>(aSig >> (8 * i));
    return s;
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

class ListNodes : public ::testing::Test {
protected:
  void SetUp() override {
    CreateClientNodes();
    ClientNodes()->RegisterNodeClass(kFeaturePluginManager, &TFontLibPluginManagerNode::CreateInstance);
    ClientNodes()->RegisterNodeClass(kFeatureLibraryManager, &TFontLibLibraryManagerNode::CreateInstance);
    ClientNodes()->RegisterNodeClass(kFeatureRegistryFixer, &TFontLibRegistryFixer::CreateInstance);
    ClientNodes()->RegisterNodeClass(kFeatureIgnoredFonts, &TFontLibIgnoredFonts::CreateInstance);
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
  void ExpectSent(const std::vector<Sent>& aSent, const char* aNode,
                  const std::vector<std::pair<std::string, std::string>>& aExpected) {
    // Sends may overtake each other on the workers; compare by content.
    for (const auto& [command, payload] : aExpected) {
      const bool found = std::any_of(aSent.begin(), aSent.end(), [&](const Sent& s) {
        return s.command == command && s.payload == payload && s.node == Sig(aNode);
      });
      EXPECT_TRUE(found) << aNode << " " << command << " with " << payload.size() << " bytes";
    }
  }
  static std::uint32_t Sig(const char* aNode) {
    return std::uint32_t(std::uint8_t(aNode[0])) | std::uint32_t(std::uint8_t(aNode[1])) << 8 |
           std::uint32_t(std::uint8_t(aNode[2])) << 16 | std::uint32_t(std::uint8_t(aNode[3])) << 24;
  }

  Service fService;
  std::shared_ptr<TLoopbackRouter> fRouter;
};

TEST_F(ListNodes, PluginChangesCarryTheIdAndOnlyTheListIsAnswered) {
  auto* plugins = Feature<IFontLibPluginManager>(kFeaturePluginManager);
  Replies replies;
  EXPECT_EQ(plugins->IInstallPlugin(5, &Replies::Callback, &replies), 1u);
  EXPECT_EQ(plugins->IUnInstallPlugin(0x01020304, &Replies::Callback, &replies), 2u);
  EXPECT_EQ(plugins->IUpdatePlugin(7, &Replies::Callback, &replies), 3u);
  EXPECT_EQ(plugins->IRequestList(&Replies::Callback, &replies), 4u);
  const std::vector<Sent> sent = fService.WaitSent(4);
  ExpectSent(sent, "PMGR",
             {{"INST", Request(1, LE32(5))},
              {"UNST", Request(2, LE32(0x01020304))},
              {"UPDT", Request(3, LE32(7))},
              {"LIST", Request(4, "")}});
  EXPECT_EQ(Request(1, LE32(5)).size(), 13u);
  ASSERT_TRUE(replies.Wait(1));
  fRouter->Stop();  // every delivery has run
  EXPECT_EQ(replies.data.size(), 1u);
  EXPECT_EQ(replies.data[4], "PMGR");
  // The unanswered ones wait, and call nobody, until the node goes.
  EXPECT_EQ(static_cast<TFontLibPluginManagerNode*>(plugins)->PendingCount(), 3u);
  plugins->_Release();
}

TEST_F(ListNodes, LibraryRequestsAreAnsweredAndConvertingIsAPlainSend) {
  auto* library = Feature<IFontLibLibraryManager>(kFeatureLibraryManager);
  Replies replies;
  EXPECT_EQ(library->IRequestList(&Replies::Callback, &replies), 1u);
  EXPECT_EQ(library->IAddEntry(&Replies::Callback, &replies, "entry", 5), 2u);
  EXPECT_EQ(library->IRemoveEntry(&Replies::Callback, &replies, 9), 3u);
  EXPECT_EQ(library->IRefresh(&Replies::Callback, &replies, 2), 4u);
  EXPECT_EQ(library->IRefreshAll(&Replies::Callback, &replies), 5u);
  EXPECT_EQ(library->IModifyEntry(&Replies::Callback, &replies, "mod", 3), 6u);
  library->IConvertToGroups(0x0A0B0C0D);
  const std::vector<Sent> sent = fService.WaitSent(7);
  ExpectSent(sent, "LIBM",
             {{"LIST", Request(1, "")},
              {"ADD ", Request(2, "entry")},
              {"DEL ", Request(3, LE32(9))},
              {"REFR", Request(4, LE32(2))},
              {"REFR", Request(5, "\xFF\xFF\xFF\xFF")},
              {"MOD ", Request(6, "mod")},
              {"TOGR", LE32(0x0A0B0C0D)}});
  ASSERT_TRUE(replies.Wait(6));
  fRouter->Stop();
  for (std::uint32_t id = 1; id <= 6; ++id)
    EXPECT_EQ(replies.data[id], "LIBM") << id;
  EXPECT_EQ(static_cast<TFontLibLibraryManagerNode*>(library)->PendingCount(), 0u);  // TOGR filed nothing
  library->_Release();
}

TEST_F(ListNodes, RegistryFixerAndIgnoredFontsShareANameButNotTheirAnswers) {
  auto* fixer = Feature<IFontLibRegistryFixer>(kFeatureRegistryFixer);
  auto* ignored = Feature<IFontLibIgnoredFonts>(kFeatureIgnoredFonts);
  EXPECT_EQ(static_cast<TFontLibRegistryFixer*>(fixer)->Name(), "registryfixer");
  EXPECT_EQ(static_cast<TFontLibIgnoredFonts*>(ignored)->Name(), "registryfixer");
  Replies fixes, ignores;
  EXPECT_EQ(fixer->IRequestList(&Replies::Callback, &fixes), 1u);
  EXPECT_EQ(fixer->IReScanForIssues(&Replies::Callback, &fixes), 2u);
  EXPECT_EQ(ignored->IRequestList(&Replies::Callback, &ignores), 1u);
  EXPECT_EQ(ignored->IUnIgnoreItems(&Replies::Callback, &ignores, "ids", 3), 2u);
  const std::vector<Sent> sent = fService.WaitSent(4);
  ExpectSent(sent, "REGF", {{"LIST", Request(1, "")}, {"SCAN", Request(2, "")}});
  ExpectSent(sent, "IGNF", {{"LIST", Request(1, "")}, {"UNIG", Request(2, "ids")}});
  ASSERT_TRUE(fixes.Wait(2));
  ASSERT_TRUE(ignores.Wait(2));
  EXPECT_EQ(fixes.data[1], "REGF");
  EXPECT_EQ(fixes.data[2], "REGF");
  EXPECT_EQ(ignores.data[1], "IGNF");
  EXPECT_EQ(ignores.data[2], "IGNF");
  fixer->_Release();
  ignored->_Release();
}

} // namespace
} // namespace qv::fontlib
