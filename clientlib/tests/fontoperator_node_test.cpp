// The client's font operator node over an in-process router: the PERF
// payloads a request object sends (by byte image), request ids, the
// completion and feedback callbacks, and the session work lists: unload
// counts, loads of files that are no fonts, deletes, saves, and paths
// outside the font folders; and the library folders the node follows: asked
// for when the node is made and at every library manager change, acted on
// once known, and left alone once the service no longer lists them.
#include "clientlib/fontlib/nodes/fontoperator.h"

#include "clientlib/fontlib/nodes/changenotifier.h"
#include "clientlib/fontlib/nodes/librarymanager.h"
#include "clientlib/tests/loopback_router.h"
#include "clientlib/tests/node_fixture.h"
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
namespace fontoperator_node_test {

using namespace std::chrono_literals;
using testing::TLoopbackRouter;
using qv::testing::LE32;

// Keeps what the node sends, in order of sending. The router's handler adds packets while the test
// thread waits and reads, so every access takes the lock.
struct Sent {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, std::string>> packets;

  void Add(const TQVLMXCommand& aCommand) {
    std::lock_guard guard(lock);
    // Copies the payload, so the record does not depend on how long the command lives.
    packets.emplace_back(aCommand.CommandSig(),
                         std::string(reinterpret_cast<const char*>(aCommand.Payload().data()), aCommand.PayloadSize()));
    changed.notify_all();
  }
  // Counts from the start of the test, not from the call: a caller that expects one more packet
  // notes Count() first and waits for that number plus one. Returns false when 20 seconds pass
  // without enough packets.
  bool WaitFor(std::size_t aCount) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 20s, [&] { return packets.size() >= aCount; });
  }
  std::pair<std::uint32_t, std::string> At(std::size_t aIndex) {
    std::lock_guard guard(lock);
    // Returns a copy, so the caller can use it without the lock. at() throws for a packet that has
    // not come yet, so wait for it first.
    return packets.at(aIndex);
  }
  std::size_t Count() {
    std::lock_guard guard(lock);
    return packets.size();
  }
};

// Filled by the callbacks of the completion test, which get its address as their user pointer.
// done holds pairs of request id and result, feeds the raw feedback bytes.
struct Completion {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> done;
  std::vector<std::string> feeds;
};

// A work list of one item.
std::string OneItem(std::int32_t aId, TFontOperationFlags aFlags, const std::string& aOld, const std::string& aNew,
                    const std::string& aPath1 = {}, const std::string& aBlob1 = {}, const std::string& aPath2 = {},
                    const std::string& aBlob2 = {}) {
  // The list starts with its item count, here 1, followed by the item. The item goes out with
  // status ifsProcessing and with the wanted operations as flags; the node's answer has the same
  // form, with both fields showing the outcome.
  TBinarySerializer writer;
  writer.WriteInteger(1);
  WriteRemoteFontOpItem(writer, aId, ifsProcessing, aFlags, aOld, aNew, aPath1, aBlob1, aPath2, aBlob2);
  return writer.AsRawByteString();
}

class FontOperatorNode : public ::testing::Test {
protected:
  void SetUp() override {
    // The folders have to exist before fontconfig is pointed at the session's folder and before
    // tests copy files into them.
    fs::create_directories(platform::FontsDir());
    fs::create_directories(platform::SessionFontsDir(platform::CurrentSessionId()));
    qv::testing::UseFontconfigFolders({platform::SessionFontsDir(platform::CurrentSessionId())});
    fRouter = std::make_shared<TLoopbackRouter>([this](TLoopbackRouter&, TQVLMXCommand& aCommand) {
      fSent.Add(aCommand);
    });
    // Active before the node exists, because making the node already sends the packet that SetUp
    // waits for.
    fRouter->SetActive(true);
    fNode = TFontLibFontOperatorNode::CreateInstance(fRouter);
    fIntf = static_cast<IFontLibFontOperator*>(fNode->FeatureInterface());
    // The node announces itself from a worker; a test counting the packets
    // it sends starts after that announcement.
    ASSERT_TRUE(fSent.WaitFor(1));
  }
  void TearDown() override {
    // Lets go in the reverse order of creation: the request, the node that made it, then the
    // router the node sends through. The null checks cover a SetUp that failed early and tests
    // that asked for no request.
    if (fRequest)
      fRequest->_Release();
    if (fNode)
      fNode->Release();
    fRouter->Stop();
  }

  // Makes the request object at the first call and returns the same one afterwards, so one test's
  // updates share a session. TearDown releases it.
  IFontLibFontOperatorRequest& Request() {
    if (!fRequest) {
      EXPECT_TRUE(fIntf->ICreateRequest(&fRequest));
    }
    return *fRequest;
  }
  // Plays the service: copies the payload into a packet, addresses it to the operator node and
  // hands it to the router as if it had arrived.
  void FromService(std::uint32_t aCommand, const std::string& aPayload) {
    TQVLMXCommandRef packet(
        TQVLMXCommand::CreateCopyBuffer(aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
    packet->SetCommandSig(aCommand);
    packet->SetDestNID(kFontOperatorNodeId);
    fRouter->Deliver(std::move(packet));
  }
  // Sends a work list and returns the processed items of the answer.
  TRemoteFontOpList Work(std::uint32_t aCommand, const std::string& aList) {
    // The answer is taken to be the packet at this index, so nothing else may be sent between the
    // count and the answer. SetUp therefore waits for the node's announcement.
    const std::size_t before = fSent.Count();
    // 77 is a freely chosen id that the answer has to carry back. Of the packet built here only
    // the payload is used; FromService sets the signature and the destination.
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

  Sent fSent;
  std::shared_ptr<TLoopbackRouter> fRouter;
  TFontLibQVLMXClientNode* fNode = nullptr;
  IFontLibFontOperator* fIntf = nullptr;
  IFontLibFontOperatorRequest* fRequest = nullptr;
};

TEST_F(FontOperatorNode, PerfPayloadsByteForByte) {
  ASSERT_TRUE(fSent.WaitFor(1));
  // The announcement is a cmdSLOD packet without payload; it takes index 0, so the first request
  // is found at index 1.
  EXPECT_EQ(fSent.At(0), std::make_pair(cmdSLOD, std::string()));

  IFontLibFontOperatorRequest& request = Request();
  request.IBeginUpdate(foInstall);
  EXPECT_EQ(request.IEndUpdate(nullptr, nullptr), -1);  // nothing added: nothing sent

  request.IBeginUpdate(foUninstall);
  request.IAddFontId(12);
  request.IAddFontName(u"DejaVuSans");
  request.IAddFontId(0xFFFFFFFF);
  // Gets id 1, which shows that the empty update before used up no request id.
  EXPECT_EQ(request.IEndUpdate(nullptr, nullptr), 1);
  ASSERT_TRUE(fSent.WaitFor(2));
  // Ids and names: only the ids, as a cardinal list.
  const std::string ids = qv::testing::TagS(1) + qv::testing::TagI(2) + qv::testing::TagU("") +
                          qv::testing::TagC(12) + qv::testing::TagC(0xFFFFFFFF);
  // The payload in order: request id 1, a number that stays 1 for this request object, the
  // operation, a type byte (0 for font ids), the length of the list, the list and a closing zero
  // byte. The name added between the two ids is absent, so the list counts 2.
  EXPECT_EQ(fSent.At(1), std::make_pair(cmdPERF, LE32(1) + LE32(1) + LE32(foUninstall) + std::string(1, '\0') +
                                                      LE32(static_cast<std::uint32_t>(ids.size())) + ids + '\0'));

  request.IBeginUpdate(foLoad);
  request.IAddFontName(u"Times-Roman");
  EXPECT_EQ(request.IEndUpdate(nullptr, nullptr), 2);
  ASSERT_TRUE(fSent.WaitFor(3));
  // The list has the same head as the id list, then one text. The type byte in front of it is now
  // 1, for names.
  const std::string names = qv::testing::TagS(1) + qv::testing::TagI(1) + qv::testing::TagU("") +
                            qv::testing::TagU("Times-Roman");
  EXPECT_EQ(fSent.At(2).second, LE32(2) + LE32(1) + LE32(foLoad) + std::string(1, '\x01') +
                                    LE32(static_cast<std::uint32_t>(names.size())) + names + '\0');

  // Group ids: one after fonts names the group, two name source and target.
  for (const auto& [groups, type] : {std::pair{1, dtGroupAndFonts}, std::pair{2, dtGroupsAndFonts}}) {
    // Run once with group 40 alone and once with groups 40 and 41, each time with font id 3. These
    // two rounds use up request ids 3 and 4.
    const std::size_t before = fSent.Count();
    request.IBeginUpdate(foCopyFonts);
    request.IAddFontId(3);
    for (int g = 0; g < groups; ++g)
      request.IAddFontGroupId(40 + static_cast<std::uint32_t>(g));
    request.IEndUpdate(nullptr, nullptr);
    ASSERT_TRUE(fSent.WaitFor(before + 1));
    // Three four-byte numbers fill bytes 0 to 11, so byte 12 is the type.
    EXPECT_EQ(static_cast<std::uint8_t>(fSent.At(before).second[12]), type);
  }
  // A second request object shares the node's request ids.
  IFontLibFontOperatorRequest* other = nullptr;
  ASSERT_TRUE(fIntf->ICreateRequest(&other));
  other->IBeginUpdate(foLoad);
  other->IAddFontId(1);
  // Ids 1 to 4 went to the first request object and this one goes on with 5, although its session
  // id is its own.
  EXPECT_EQ(other->IEndUpdate(nullptr, nullptr), 5);
  EXPECT_EQ(static_cast<TFontOperatorSession*>(other)->SessionId(), 2u);
  other->_Release();
}

TEST_F(FontOperatorNode, CompletionAndFeedbackReachTheirCallbacks) {
  // Static so that the wait's lambda below can use it without a capture, and so that it outlives a
  // callback that comes late. A repeated run in the same process would find old entries, hence the
  // two clears.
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
  // This callback belongs to the one request and gets its id and result, while the feedback
  // callback above is set for the whole operator.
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
  // A cmdPERD payload is the request id followed by the result; the id is what leads the node to
  // the right callback.
  FromService(cmdPERD, LE32(static_cast<std::uint32_t>(id)) + LE32(ifsNoClientAvailable));
  std::unique_lock guard(completion.lock);
  // The two packets may be handled by different workers of the library, so
  // either callback may come first.
  ASSERT_TRUE(completion.changed.wait_for(
      guard, 20s, [] { return !completion.done.empty() && !completion.feeds.empty(); }));
  // Exactly one entry, with id 1 as the first request of a new node: the packet for request 99
  // called nothing.
  EXPECT_EQ(completion.done, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, ifsNoClientAvailable}}));
  EXPECT_EQ(completion.feeds, std::vector<std::string>{"feedback bytes"});
  // The answered request has left the node's list of waiting ones, and the unknown id added none.
  EXPECT_EQ(static_cast<TFontLibFontOperatorNode*>(fNode)->PendingCount(), 0u);
}

TEST_F(FontOperatorNode, SessionListsLoadUnloadDeleteAndSave) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path font = platform::FontsDir() / "DejaVu Sans.ttf";
  fs::copy_file(sans, font);
  // Loaded three times: the unload removes it three times and stops.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(platform::AddFontResourceW(font.string()), 1);
  // One item is enough to take the load count from 3 to 0. An unload names its file in the old
  // path, a load in the new one.
  TRemoteFontOpList unloaded = Work(cmdQUNL, OneItem(4, {fifUnload}, font.string(), ""));
  ASSERT_EQ(unloaded.Items.size(), 1u);
  // In the answer the flags tell which operations were done, and the status stays ifsProcessing
  // when nothing failed. The failures below show the opposite: no flags and an error status.
  EXPECT_EQ(unloaded.Items[0]->fOpFlags, TFontOperationFlags{fifUnload});
  EXPECT_EQ(unloaded.Items[0]->fStatus, ifsProcessing);
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 0);

  TRemoteFontOpList loaded = Work(cmdQLOD, OneItem(4, {fifLoad}, "", font.string()));
  EXPECT_EQ(loaded.Items[0]->fOpFlags, TFontOperationFlags{fifLoad});
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 1);
  const fs::path text = platform::FontsDir() / "readme.ttf";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // node opens the file.
  std::ofstream(text) << "no font";
  TRemoteFontOpList notFont = Work(cmdQLOD, OneItem(5, {fifLoad}, "", text.string()));
  EXPECT_EQ(notFont.Items[0]->fStatus, ifsLoadFailed);
  EXPECT_TRUE(notFont.Items[0]->fOpFlags.Empty());
  // A file outside every font folder is not touched.
  const fs::path outside = qv::testing::ScratchDir("outside") / "x.ttf";
  // A copy of the font that loaded above, so the refusal can only come from where it lies.
  fs::copy_file(sans, outside);
  EXPECT_EQ(Work(cmdQLOD, OneItem(6, {fifLoad}, "", outside.string())).Items[0]->fStatus, ifsLoadFailed);
  EXPECT_EQ(Work(cmdQDEL, OneItem(6, {fifDeleteFromDisk}, outside.string(), "")).Items[0]->fStatus,
            ifsDeleteAccessDenied);
  EXPECT_TRUE(fs::exists(outside));

  // Deleted, and already gone counts as deleted.
  for (int round = 0; round < 2; ++round) {
    // The first round removes the file and the second finds it gone; both answers carry the delete
    // flag.
    TRemoteFontOpList deleted = Work(cmdQDEL, OneItem(7, {fifDeleteFromDisk}, text.string(), ""));
    EXPECT_EQ(deleted.Items[0]->fOpFlags, TFontOperationFlags{fifDeleteFromDisk}) << round;
    EXPECT_FALSE(fs::exists(text));
  }

  // Saves: one file; a missing folder and a link in the file's place fail with 12.
  const fs::path saved = platform::FontsDir() / "saved.ttf";
  // A save uses the first path and its bytes; the old and new paths stay empty.
  TRemoteFontOpList save = Work(cmdQSAV, OneItem(8, {fifSaveResource}, "", "", saved.string(), "BYTES"));
  EXPECT_EQ(save.Items[0]->fStatus, ifsProcessing);
  // Unlike load, unload and delete, a successful save sets no flag, so its status alone tells it
  // from a failure.
  EXPECT_TRUE(save.Items[0]->fOpFlags.Empty());
  std::ifstream in(saved);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "BYTES");
  const fs::path missing = platform::FontsDir() / "no-folder" / "a.ttf";
  EXPECT_EQ(Work(cmdQSAV, OneItem(9, {fifSaveResource}, "", "", missing.string(), "X")).Items[0]->fStatus,
            ifsDeleteAccessDenied);
  const fs::path link = platform::FontsDir() / "link.ttf";
  // The link lies inside the font folder but leads to the font outside. A save that followed it
  // would overwrite that font with a single byte, which the size check at the end would show.
  fs::create_symlink(outside, link);
  EXPECT_EQ(Work(cmdQSAV, OneItem(10, {fifSaveResource}, "", "", link.string(), "X")).Items[0]->fStatus,
            ifsDeleteAccessDenied);
  EXPECT_EQ(fs::file_size(outside), fs::file_size(sans));
}

// The operator node as the registry makes it, with the library manager and
// change notifier nodes; the service answers every library list with the
// folders the test sets, once it answers at all.
class FontOperatorLibraryFolders : public testing::TNodeFixture {
protected:
  // The lambda hands every service request to Answer, which uses members of this class. Those are
  // built after the base, so no request may come in before construction is done.
  FontOperatorLibraryFolders()
      : TNodeFixture({{kFeatureFontOperator, &TFontLibFontOperatorNode::CreateInstance},
                      {kFeatureLibraryManager, &TFontLibLibraryManagerNode::CreateInstance},
                      {kFeatureChangeNotifier, &TFontLibChangeNotifierNode::CreateInstance}},
                     [this](const std::string& aCommand, std::uint32_t aNode) { return Answer(aCommand, aNode); }) {}

  void SetUp() override {
    fs::create_directories(platform::SessionFontsDir(platform::CurrentSessionId()));
    qv::testing::UseFontconfigFolders({platform::SessionFontsDir(platform::CurrentSessionId())});
    TNodeFixture::SetUp();
  }
  // The test's own interface references go first, while the base fixture still stands. Both
  // pointers are null if the test stopped before fetching them.
  void TearDown() override {
    if (fLibrary)
      fLibrary->_Release();
    if (fOperator)
      fOperator->_Release();
    TNodeFixture::TearDown();
  }

  std::optional<testing::TServiceReply> Answer(const std::string& aCommand, std::uint32_t aNode) {
    // The answer is asked for outside the test's own flow, while ServiceLists changes the folders
    // from the test, so both take this lock.
    std::lock_guard guard(fFoldersLock);
    // Other requests get no answer, and neither does a library list before the first ServiceLists
    // call. That is how the test keeps the node without a known list.
    if (aNode != QVLMXSig("LIBM") || aCommand != "LIST" || !fAnswering)
      return std::nullopt;
    // The library table's list: id, path (with its trailing separator), flags.
    TBinarySerializer writer;
    // The table's form is the column count, the row count, the column names, then the rows. One
    // folder gives 3, 1, the three names and the row with id 1.
    writer.WriteInteger(3);
    writer.WriteInteger(static_cast<std::int32_t>(fFolders.size()));
    for (const char* column : {"id", "path", "flags"})
      writer.WriteString(std::string_view(column));
    for (std::size_t i = 0; i < fFolders.size(); ++i) {
      writer.WriteInteger(static_cast<std::int32_t>(i + 1));
      writer.WriteString(std::string_view(fFolders[i]));
      writer.WriteInteger(2);
    }
    return testing::TServiceReply{QVLMXSig("LIST"), writer.AsRawByteString()};
  }
  // The first call also switches answering on. An empty vector is still an answer, a table without
  // rows, and differs from the silence before it.
  void ServiceLists(std::vector<std::string> aFolders) {
    std::lock_guard guard(fFoldersLock);
    fAnswering = true;
    fFolders = std::move(aFolders);
  }

  // Looks at all packets sent so far; a minimum of 0 makes WaitSent return without waiting for
  // more.
  std::size_t Count(const std::string& aCommand, std::uint32_t aNode) {
    const std::vector<testing::TSentPacket> sent = fService.WaitSent(0);
    return static_cast<std::size_t>(std::count_if(sent.begin(), sent.end(), [&](const testing::TSentPacket& p) {
      return p.command == aCommand && p.node == aNode;
    }));
  }
  // Waits until aNode was sent aCount packets of aCommand.
  bool WaitForCount(const std::string& aCommand, std::uint32_t aNode, std::size_t aCount) {
    // The total is read before the count, so a packet that comes in between makes the next
    // WaitSent return at once instead of being missed. With 5 packets seen it waits for a sixth: 5
    // again means the time ran out, 6 means count again.
    for (std::size_t total = fService.WaitSent(0).size();;) {
      if (Count(aCommand, aNode) >= aCount)
        return true;
      const std::size_t now = fService.WaitSent(total + 1).size();
      if (now == total)
        return false;  // nothing more came in time
      total = now;
    }
  }

  void FromService(std::uint32_t aCommand, std::uint32_t aNode, const std::string& aPayload) {
    TQVLMXCommandRef packet(
        TQVLMXCommand::CreateCopyBuffer(aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
    packet->SetCommandSig(aCommand);
    packet->SetDestNID(aNode);
    fRouter->Deliver(std::move(packet));
  }
  // A library manager change, then a list asked for by the test: once that
  // arrived, the node knows a list at least as new as the change.
  void LibraryManagerChanged() {
    // Counted before the change is sent, so that one more list request must be the node's reaction
    // to it.
    const std::size_t lists = Count("LIST", QVLMXSig("LIBM"));
    FromService(QVLMXSig("LMCH"), QVLMXSig("CNOT"), "");
    ASSERT_TRUE(WaitForCount("LIST", QVLMXSig("LIBM"), lists + 1)) << "no list asked for at the change";
    // The callback writes into this local, so the function must not return before the reply is in;
    // the last line waits for it.
    testing::TReplies replies;
    ASSERT_NE(fLibrary->IRequestList(&testing::TReplies::Callback, &replies), 0u);
    ASSERT_TRUE(replies.Wait(1));
  }
  // One item of a work list, processed by the node: its answer.
  std::unique_ptr<TRemoteFontOpItem> Work(std::uint32_t aCommand, TFontOperationFlags aFlags, const fs::path& aOld,
                                          const fs::path& aNew, const fs::path& aPath1 = {}) {
    const std::string command = SignatureAsString(aCommand);
    const std::size_t answers = Count(command, kFontOperatorNodeId);
    // Each item gets a fresh work id, since the record of sent packets keeps the answers to
    // earlier ones. The "BYTES" content goes along only when a path to save to is given.
    TQVLMXCommandRef packet =
        BuildSessionWorkPacket(++fWorkId, OneItem(5, aFlags, aOld.string(), aNew.string(),
                                                                    aPath1.string(), aPath1.empty() ? "" : "BYTES"));
    FromService(aCommand, kFontOperatorNodeId,
                std::string(reinterpret_cast<const char*>(packet->Payload().data()), packet->PayloadSize()));
    EXPECT_TRUE(WaitForCount(command, kFontOperatorNodeId, answers + 1)) << command;
    // Goes through the whole record and skips packets of other commands and nodes. The id is
    // compared before the list is read, so an older answer to the same command is passed over.
    for (const testing::TSentPacket& sent : fService.WaitSent(0)) {
      if (sent.command != command || sent.node != kFontOperatorNodeId)
        continue;
      TQVLMXCommandRef reply(
          TQVLMXCommand::CreateCopyBuffer(sent.payload.data(), static_cast<std::uint32_t>(sent.payload.size())));
      std::uint32_t id = 0;
      std::string_view bytes;
      TRemoteFontOpList list;
      if (ReadSessionWorkPacket(*reply, id, bytes) && id == fWorkId && list.DeSerialize(bytes) &&
          list.Items.size() == 1)
        return std::move(list.Items[0]);
    }
    ADD_FAILURE() << "no answer to " << command;
    // An empty item instead of null, because the callers use the result without a check; the test
    // has already failed at this point.
    return std::make_unique<TRemoteFontOpItem>();
  }

  IFontLibFontOperator* fOperator = nullptr;
  IFontLibLibraryManager* fLibrary = nullptr;

private:
  // Guards the two members below it. The work id needs no lock, as only the test's own calls to
  // Work touch it.
  std::mutex fFoldersLock;
  bool fAnswering = false;
  std::vector<std::string> fFolders;
  std::uint32_t fWorkId = 0;
};

TEST_F(FontOperatorLibraryFolders, FollowsTheServicesListAndActsOnlyInsideIt) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path library = qv::testing::ScratchDir("library");
  const fs::path outside = qv::testing::ScratchDir("outside");
  const fs::path font = library / "DejaVuSans.ttf";
  fs::copy_file(sans, font);
  fs::copy_file(sans, outside / "x.ttf");
  // A link that lies in the library folder but leads out of it, used by three of the refused paths
  // below.
  fs::create_directory_symlink(outside, library / "escape");

  // Made before the service answers lists: the list is asked for, and the
  // change notifier registered.
  fOperator = Feature<IFontLibFontOperator>(kFeatureFontOperator);
  ASSERT_TRUE(WaitForCount("LIST", QVLMXSig("LIBM"), 1));
  ASSERT_TRUE(WaitForCount("REGN", QVLMXSig("CNOT"), 1));
  fLibrary = Feature<IFontLibLibraryManager>(kFeatureLibraryManager);
  // No list known yet: refused at once, and asked for again.
  EXPECT_EQ(Work(cmdQLOD, {fifLoad}, "", font)->fStatus, ifsLoadFailed);
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 0);
  EXPECT_TRUE(WaitForCount("LIST", QVLMXSig("LIBM"), 2));

  // The folder as the service stores it, with its trailing separator.
  ServiceLists({library.string() + "/"});
  // An ASSERT in the helper ends just the helper; this wrapper makes its failure end the test too.
  ASSERT_NO_FATAL_FAILURE(LibraryManagerChanged());
  auto loaded = Work(cmdQLOD, {fifLoad}, "", font);
  EXPECT_EQ(loaded->fOpFlags, TFontOperationFlags{fifLoad});
  EXPECT_EQ(loaded->fStatus, ifsProcessing);
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 1);
  EXPECT_EQ(Work(cmdQUNL, {fifUnload}, font, "")->fOpFlags, TFontOperationFlags{fifUnload});
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 0);
  // Saving and then deleting the same file covers both commands inside the folder and leaves it as
  // it was.
  const fs::path saved = library / "saved.ttf";
  EXPECT_EQ(Work(cmdQSAV, {fifSaveResource}, "", "", saved)->fStatus, ifsProcessing);
  EXPECT_TRUE(fs::is_regular_file(saved));
  EXPECT_EQ(Work(cmdQDEL, {fifDeleteFromDisk}, saved, "")->fOpFlags, TFontOperationFlags{fifDeleteFromDisk});
  EXPECT_FALSE(fs::exists(saved));

  // Out of the folder through "..", through a link in it, or named relatively.
  const struct {
    std::uint32_t command;
    TFontOperationFlag flag;
    fs::path path;
    std::uint32_t refused;
  } escapes[] = {
      {cmdQLOD, fifLoad, library / ".." / "outside" / "x.ttf", ifsLoadFailed},
      {cmdQLOD, fifLoad, library / "escape" / "x.ttf", ifsLoadFailed},
      {cmdQLOD, fifLoad, fs::relative(font, fs::current_path()), ifsLoadFailed},
      {cmdQDEL, fifDeleteFromDisk, library / "escape" / "x.ttf", ifsDeleteAccessDenied},
      {cmdQSAV, fifSaveResource, library / "escape" / "new.ttf", ifsDeleteAccessDenied},
  };
  for (const auto& escape : escapes) {
    // Decides which argument of Work carries the path: the new path for a load, the saved path for
    // a save, the old path for a delete. The other two stay empty.
    const bool load = escape.command == cmdQLOD;
    const bool save = escape.command == cmdQSAV;
    const auto item = Work(escape.command, {escape.flag}, load || save ? fs::path() : escape.path,
                           load ? escape.path : fs::path(), save ? escape.path : fs::path());
    EXPECT_EQ(item->fStatus, escape.refused) << escape.path;
    EXPECT_TRUE(item->fOpFlags.Empty()) << escape.path;
  }
  // A refusal in the answer is not enough: the font outside must also be not loaded, not deleted
  // and not changed in size, and no new file may lie beside it.
  EXPECT_EQ(platform::LoadedFontCount((outside / "x.ttf").string()), 0);
  EXPECT_EQ(fs::file_size(outside / "x.ttf"), fs::file_size(sans));
  EXPECT_FALSE(fs::exists(outside / "new.ttf"));

  // The folder left the library: its fonts are left alone again.
  ServiceLists({});
  ASSERT_NO_FATAL_FAILURE(LibraryManagerChanged());
  // The same file loaded before, so only the service's new, empty list can explain the refusal.
  EXPECT_EQ(Work(cmdQLOD, {fifLoad}, "", font)->fStatus, ifsLoadFailed);
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 0);
}

TEST(LibraryFolderList, PathsOfTheListAndMalformedLists) {
  TBinarySerializer writer;
  // Three columns and two rows. The third column is not the one the fixture sends, and it holds a
  // 64-bit number in one row and a null in the other; the reader must step over both to reach the
  // next path.
  writer.WriteInteger(3);
  writer.WriteInteger(2);
  for (const char* column : {"id", "path", "refreshed"})
    writer.WriteString(std::string_view(column));
  writer.WriteInteger(1);
  writer.WriteString(std::string_view("/fonts/a/"));
  writer.WriteInt64(1700000000);
  writer.WriteInteger(2);
  writer.WriteString(std::string_view("/fonts/b/"));
  writer.WriteNull();
  const std::string list = writer.AsRawByteString();
  // Paths come back in row order with their trailing slashes.
  EXPECT_EQ(LibraryFoldersOfList(list.data(), list.size()), (std::vector<std::string>{"/fonts/a/", "/fonts/b/"}));
  // Cut short anywhere, or a path that is no text: unreadable, never half read.
  for (std::size_t size : {std::size_t{0}, list.size() / 2, list.size() - 1})
    EXPECT_THROW(LibraryFoldersOfList(list.data(), size), EReadException) << size;
  // A complete table of one column and one row whose path is the number 7, so the exception comes
  // from the type of the value and not from missing bytes.
  TBinarySerializer numbers;
  numbers.WriteInteger(1);
  numbers.WriteInteger(1);
  numbers.WriteString(std::string_view("path"));
  numbers.WriteInteger(7);
  const std::string odd = numbers.AsRawByteString();
  EXPECT_THROW(LibraryFoldersOfList(odd.data(), odd.size()), EReadException);
}

} // namespace fontoperator_node_test
} // namespace
} // namespace qv::fontlib
