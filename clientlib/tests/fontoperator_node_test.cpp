// The client's font operator node over an in-process router: the PERF
// payloads a request object sends (by byte image), request ids, the
// completion and feedback callbacks, and the session work lists: unload
// counts, loads of files that are no fonts, deletes, saves, and paths
// outside the font folders.
#include "clientlib/fontlib/nodes/fontoperator.h"

#include "clientlib/tests/loopback_router.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/utils/serialization.h"
#include "platform/font_resources.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "protocol/tests/tagged_bytes.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace qv::fontlib {
namespace {

using namespace std::chrono_literals;
using testing::TLoopbackRouter;
using qv::testing::LE32;

struct Sent {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, std::string>> packets;

  void Add(const TQVLMXCommand& aCommand) {
    std::lock_guard guard(lock);
    packets.emplace_back(aCommand.CommandSig(),
                         std::string(reinterpret_cast<const char*>(aCommand.Payload().data()), aCommand.PayloadSize()));
    changed.notify_all();
  }
  bool WaitFor(std::size_t aCount) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 20s, [&] { return packets.size() >= aCount; });
  }
  std::pair<std::uint32_t, std::string> At(std::size_t aIndex) {
    std::lock_guard guard(lock);
    return packets.at(aIndex);
  }
  std::size_t Count() {
    std::lock_guard guard(lock);
    return packets.size();
  }
};

struct Completion {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> done;
  std::vector<std::string> feeds;
};

class FontOperatorNode : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(platform::FontsDir());
    fs::create_directories(platform::SessionFontsDir(platform::CurrentSessionId()));
    qv::testing::UseFontconfigFolders({platform::SessionFontsDir(platform::CurrentSessionId())});
    fRouter = std::make_shared<TLoopbackRouter>([this](TLoopbackRouter&, TQVLMXCommand& aCommand) {
      fSent.Add(aCommand);
    });
    fRouter->SetActive(true);
    fNode = TFontLibFontOperatorNode::CreateInstance(fRouter);
    fIntf = static_cast<IFontLibFontOperator*>(fNode->FeatureInterface());
  }
  void TearDown() override {
    if (fRequest)
      fRequest->_Release();
    if (fNode)
      fNode->Release();
    fRouter->Stop();
  }

  IFontLibFontOperatorRequest& Request() {
    if (!fRequest) {
      EXPECT_TRUE(fIntf->ICreateRequest(&fRequest));
    }
    return *fRequest;
  }
  void FromService(std::uint32_t aCommand, const std::string& aPayload) {
    TQVLMXCommandRef packet(
        TQVLMXCommand::CreateCopyBuffer(aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
    packet->SetCommandSig(aCommand);
    packet->SetDestNID(kFontOperatorNodeId);
    fRouter->Deliver(std::move(packet));
  }
  // Sends a work list and returns the processed items of the answer.
  TRemoteFontOpList Work(std::uint32_t aCommand, const std::string& aList) {
    const std::size_t before = fSent.Count();
    TQVLMXCommandRef packet = BuildSessionWorkPacket(77, aList);
    FromService(aCommand, std::string(reinterpret_cast<const char*>(packet->Payload().data()), packet->PayloadSize()));
    TRemoteFontOpList answer;
    EXPECT_TRUE(fSent.WaitFor(before + 1));
    const auto [command, payload] = fSent.At(before);
    EXPECT_EQ(command, aCommand);
    TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(payload.data(), static_cast<std::uint32_t>(payload.size())));
    std::uint32_t id = 0;
    std::string_view bytes;
    EXPECT_TRUE(ReadSessionWorkPacket(*reply, id, bytes));
    EXPECT_EQ(id, 77u);
    EXPECT_TRUE(answer.DeSerialize(bytes));
    return answer;
  }
  static std::string OneItem(std::int32_t aId, TFontOperationFlags aFlags, const std::string& aOld,
                             const std::string& aNew, const std::string& aPath1 = {}, const std::string& aBlob1 = {},
                             const std::string& aPath2 = {}, const std::string& aBlob2 = {}) {
    TBinarySerializer writer;
    writer.WriteInteger(1);
    WriteRemoteFontOpItem(writer, aId, ifsProcessing, aFlags, aOld, aNew, aPath1, aBlob1, aPath2, aBlob2);
    return writer.AsRawByteString();
  }

  Sent fSent;
  std::shared_ptr<TLoopbackRouter> fRouter;
  TFontLibQVLMXClientNode* fNode = nullptr;
  IFontLibFontOperator* fIntf = nullptr;
  IFontLibFontOperatorRequest* fRequest = nullptr;
};

TEST_F(FontOperatorNode, PerfPayloadsByteForByte) {
  ASSERT_TRUE(fSent.WaitFor(1));
  EXPECT_EQ(fSent.At(0), std::make_pair(cmdSLOD, std::string()));

  IFontLibFontOperatorRequest& request = Request();
  request.IBeginUpdate(foInstall);
  EXPECT_EQ(request.IEndUpdate(nullptr, nullptr), -1);  // nothing added: nothing sent

  request.IBeginUpdate(foUninstall);
  request.IAddFontId(12);
  request.IAddFontName(u"DejaVuSans");
  request.IAddFontId(0xFFFFFFFF);
  EXPECT_EQ(request.IEndUpdate(nullptr, nullptr), 1);
  ASSERT_TRUE(fSent.WaitFor(2));
  // Ids and names: only the ids, as a cardinal list.
  const std::string ids = qv::testing::TagS(1) + qv::testing::TagI(2) + qv::testing::TagU("") +
                          qv::testing::TagC(12) + qv::testing::TagC(0xFFFFFFFF);
  EXPECT_EQ(fSent.At(1), std::make_pair(cmdPERF, LE32(1) + LE32(1) + LE32(foUninstall) + std::string(1, '\0') +
                                                      LE32(static_cast<std::uint32_t>(ids.size())) + ids + '\0'));

  request.IBeginUpdate(foLoad);
  request.IAddFontName(u"Times-Roman");
  EXPECT_EQ(request.IEndUpdate(nullptr, nullptr), 2);
  ASSERT_TRUE(fSent.WaitFor(3));
  const std::string names = qv::testing::TagS(1) + qv::testing::TagI(1) + qv::testing::TagU("") +
                            qv::testing::TagU("Times-Roman");
  EXPECT_EQ(fSent.At(2).second, LE32(2) + LE32(1) + LE32(foLoad) + std::string(1, '\x01') +
                                    LE32(static_cast<std::uint32_t>(names.size())) + names + '\0');

  // Group ids: one after fonts names the group, two name source and target.
  for (const auto& [groups, type] : {std::pair{1, dtGroupAndFonts}, std::pair{2, dtGroupsAndFonts}}) {
    const std::size_t before = fSent.Count();
    request.IBeginUpdate(foCopyFonts);
    request.IAddFontId(3);
    for (int g = 0; g < groups; ++g)
      request.IAddFontGroupId(40 + static_cast<std::uint32_t>(g));
    request.IEndUpdate(nullptr, nullptr);
    ASSERT_TRUE(fSent.WaitFor(before + 1));
    EXPECT_EQ(static_cast<std::uint8_t>(fSent.At(before).second[12]), type);
  }
  // A second request object shares the node's request ids.
  IFontLibFontOperatorRequest* other = nullptr;
  ASSERT_TRUE(fIntf->ICreateRequest(&other));
  other->IBeginUpdate(foLoad);
  other->IAddFontId(1);
  EXPECT_EQ(other->IEndUpdate(nullptr, nullptr), 5);
  EXPECT_EQ(static_cast<TFontOperatorSession*>(other)->SessionId(), 2u);
  other->_Release();
}

TEST_F(FontOperatorNode, CompletionAndFeedbackReachTheirCallbacks) {
  static Completion completion;
  completion.done.clear();
  completion.feeds.clear();
  fIntf->ISetOnFeedback(
      [](void* aUser, const void* aData, std::uint32_t aSize) {
        auto* c = static_cast<Completion*>(aUser);
        std::lock_guard guard(c->lock);
        c->feeds.emplace_back(static_cast<const char*>(aData), aSize);
        c->changed.notify_all();
      },
      &completion);
  IFontLibFontOperatorRequest& request = Request();
  request.IBeginUpdate(foInstall);
  request.IAddFontId(9);
  const std::int32_t id = request.IEndUpdate(
      [](void* aUser, std::uint32_t aRequestId, std::uint32_t aResult) {
        auto* c = static_cast<Completion*>(aUser);
        std::lock_guard guard(c->lock);
        c->done.emplace_back(aRequestId, aResult);
        c->changed.notify_all();
      },
      &completion);
  FromService(cmdFEED, "feedback bytes");
  FromService(cmdPERD, LE32(99) + LE32(1));  // nobody asked: dropped
  FromService(cmdPERD, LE32(static_cast<std::uint32_t>(id)) + LE32(ifsNoClientAvailable));
  std::unique_lock guard(completion.lock);
  ASSERT_TRUE(completion.changed.wait_for(guard, 20s, [] { return !completion.done.empty(); }));
  EXPECT_EQ(completion.done, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, ifsNoClientAvailable}}));
  EXPECT_EQ(completion.feeds, std::vector<std::string>{"feedback bytes"});
  EXPECT_EQ(static_cast<TFontLibFontOperatorNode*>(fNode)->PendingCount(), 0u);
}

TEST_F(FontOperatorNode, SessionListsLoadUnloadDeleteAndSave) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path font = platform::FontsDir() / "DejaVu Sans.ttf";
  fs::copy_file(sans, font);
  // Loaded three times: the unload removes it three times and stops.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(platform::AddFontResourceW(font.string()), 1);
  TRemoteFontOpList unloaded = Work(cmdQUNL, OneItem(4, {fifUnload}, font.string(), ""));
  ASSERT_EQ(unloaded.Items.size(), 1u);
  EXPECT_EQ(unloaded.Items[0]->fOpFlags, TFontOperationFlags{fifUnload});
  EXPECT_EQ(unloaded.Items[0]->fStatus, ifsProcessing);
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 0);

  TRemoteFontOpList loaded = Work(cmdQLOD, OneItem(4, {fifLoad}, "", font.string()));
  EXPECT_EQ(loaded.Items[0]->fOpFlags, TFontOperationFlags{fifLoad});
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 1);
  const fs::path text = platform::FontsDir() / "readme.ttf";
  std::ofstream(text) << "no font";
  TRemoteFontOpList notFont = Work(cmdQLOD, OneItem(5, {fifLoad}, "", text.string()));
  EXPECT_EQ(notFont.Items[0]->fStatus, ifsLoadFailed);
  EXPECT_TRUE(notFont.Items[0]->fOpFlags.Empty());
  // A file outside every font folder is not touched.
  const fs::path outside = qv::testing::ScratchDir("outside") / "x.ttf";
  fs::copy_file(sans, outside);
  EXPECT_EQ(Work(cmdQLOD, OneItem(6, {fifLoad}, "", outside.string())).Items[0]->fStatus, ifsLoadFailed);
  EXPECT_EQ(Work(cmdQDEL, OneItem(6, {fifDeleteFromDisk}, outside.string(), "")).Items[0]->fStatus,
            ifsDeleteAccessDenied);
  EXPECT_TRUE(fs::exists(outside));

  // Deleted, and already gone counts as deleted.
  for (int round = 0; round < 2; ++round) {
    TRemoteFontOpList deleted = Work(cmdQDEL, OneItem(7, {fifDeleteFromDisk}, text.string(), ""));
    EXPECT_EQ(deleted.Items[0]->fOpFlags, TFontOperationFlags{fifDeleteFromDisk}) << round;
    EXPECT_FALSE(fs::exists(text));
  }

  // Saves: one file; a missing folder and a link in the file's place fail with 12.
  const fs::path saved = platform::FontsDir() / "saved.ttf";
  TRemoteFontOpList save = Work(cmdQSAV, OneItem(8, {fifSaveResource}, "", "", saved.string(), "BYTES"));
  EXPECT_EQ(save.Items[0]->fStatus, ifsProcessing);
  EXPECT_TRUE(save.Items[0]->fOpFlags.Empty());
  std::ifstream in(saved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "BYTES");
  const fs::path missing = platform::FontsDir() / "no-folder" / "a.ttf";
  EXPECT_EQ(Work(cmdQSAV, OneItem(9, {fifSaveResource}, "", "", missing.string(), "X")).Items[0]->fStatus,
            ifsDeleteAccessDenied);
  const fs::path link = platform::FontsDir() / "link.ttf";
  fs::create_symlink(outside, link);
  EXPECT_EQ(Work(cmdQSAV, OneItem(10, {fifSaveResource}, "", "", link.string(), "X")).Items[0]->fStatus,
            ifsDeleteAccessDenied);
  EXPECT_EQ(fs::file_size(outside), fs::file_size(sans));
}

} // namespace
} // namespace qv::fontlib
