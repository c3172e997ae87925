// Previews, summaries, change notifications and cycle information from a
// real service with an indexed library folder of corpus fonts, asked for by
// a raw client over the service's pipe.
#include "foundation/rtl/unicode.h"
#include "protocol/tanglewood/previewgenerator.h"
#include "service/lettermill/previewgenerator.h"
#include "service/lettermill/previewgenerator/pool.h"
#include "service/lettermill/summarygenerator.h"
#include "service/pipenodes/changenotifier.h"
#include "service/pipenodes/cyclemanager.h"
#include "service/pipenodes/previewgenerator.h"
#include "service/pipenodes/summarygenerator.h"
#include "protocol/tanglewood/changenotifier.h"
#include "service/tests/indexing_fixture.h"
#include "service/tests/node_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv {
namespace {
namespace previews_test {

namespace fs = std::filesystem;
using testing::LE32;
using testing::Packet;
using testing::RawClient;

// Equal bytes, without printing them.
::testing::AssertionResult SameBytes(const std::string& aActual, const fs::path& aFile) {
  // On a mismatch only the two sizes and the file's name are reported, since the contents are
  // whole font files.
  const std::string expected = testing::ReadAll(aFile);
  if (aActual == expected)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << aActual.size() << " bytes differ from the " << expected.size() << " of "
                                       << aFile;
}

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kTTC = "usr/share/cargo/registry/ttf-parser-0.15.2/examples/wasm/TTC.ttc";
constexpr const char* kKarla = "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf";
constexpr const char* kTimes = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a";

class PreviewServiceTest : public testing::IndexingServiceTest {
protected:
  // The base goes first, then the pipe connector and the modules before the nodes that serve them.
  // The service itself starts only later, in Library() or in the test, when all units are there.
  void SetUp() override {
    IndexingServiceTest::SetUp();
    PipeServerConnectorUnit(ieInitialize);
    LettermillPreviewGeneratorUnit(ieInitialize);
    LettermillSummaryGeneratorUnit(ieInitialize);
    PipeNodesPreviewGeneratorUnit(ieInitialize);
    PipeNodesSummaryGeneratorUnit(ieInitialize);
    PipeNodesChangeNotifierUnit(ieInitialize);
    PipeNodesCycleManagerUnit(ieInitialize);
  }
  void TearDown() override {
    // The connections close before the service stops, and the connector's unit is finalized only
    // after that, when no service uses it any more.
    fClients.clear();
    Stop();
    PipeServerConnectorUnit(ieFinalize);
    IndexingServiceTest::TearDown();
  }

  // The library: a static font, a two-face collection, a variable font
  // and a Type 1 pair, indexed.
  void Library() {
    // The files are copied before the service starts and the folder is added, so a file missing
    // from the corpus ends the test before anything is indexed.
    const fs::path lib = TestDir("lib");
    fDejaVu = CopyCorpus(lib, "fonts-dejavu-core", kDejaVu);
    fTTC = CopyCorpus(lib, "librust-ttf-parser-dev", kTTC);
    fKarla = CopyCorpus(lib, "fonts-karla", kKarla);
    fPFM = CopyCorpus(lib, "texlive-fonts-recommended", std::string(kTimes) + ".pfm");
    fPFB = CopyCorpus(lib, "texlive-fonts-recommended", std::string(kTimes) + ".pfb");
    if (fDejaVu.empty() || fTTC.empty() || fKarla.empty() || fPFM.empty() || fPFB.empty())
      QV_CORPUS_MISSING("the library's fonts");
    Start();
    AddFolder(lib);
  }
  // The collection and font id of a face by file name and face index.
  int64_t CollectionOf(const fs::path& aFile) {
    // A file is found by its name and extension alone, without its folder, so the names in the
    // library have to differ from each other.
    return Count("SELECT collection_id FROM resources WHERE parent_id = -1 AND file_name || file_extension = '" +
                 aFile.filename().string() + "'");
  }
  int64_t FontOf(const fs::path& aFile, int aIndex) {
    // The index counts the faces within one file: 1 is the second face of the collection, and for
    // the variable font 2 picks one of its instances.
    return Count("SELECT F.id FROM fonts AS F, fonts_data AS D WHERE D.font_id = F.id AND D.file_index = " +
                 std::to_string(aIndex) + " AND F.collection_id = " + std::to_string(CollectionOf(aFile)));
  }

  RawClient& Connect() {
    auto client = std::make_unique<RawClient>();
    EXPECT_TRUE(client->Connect());
    EXPECT_TRUE(client->Handshake());
    // The service sends STAT on its own after the handshake. It must be taken here, or the first
    // request's reply would be mistaken for it.
    TQVLMXCommandRef stat = client->Receive();
    EXPECT_TRUE(stat && stat->CommandSig() == cmdSTAT);
    // The clients are held by pointer, so the returned reference stays valid when the vector
    // grows. It ends when the client is erased from fClients.
    fClients.push_back(std::move(client));
    return *fClients.back();
  }
  bool Post(RawClient& aClient, const char* aCommand, uint32_t aNode, const std::string& aPayload) {
    TQVLMXCommandRef packet = Packet(aCommand, aNode, aPayload);
    // The count starts at 1 for each connection, as the map makes a new entry with 0 and the
    // increment comes before the use.
    packet->SetSourcePID(++fPacketIds[&aClient]);  // numbered per connection
    return aClient.Send(packet);
  }
  static std::string PreviewRequest(int32_t aId, std::initializer_list<uint32_t> aIds) {
    return TPreviewGeneratorPacket::Build(aId, TCardinalList(aIds).Serialize());
  }
  static std::string SummaryRequest(int32_t aId, uint16_t aBlocks, std::initializer_list<uint32_t> aIds) {
    return TSummaryGeneratorPacket::Build(aId, aBlocks, TCardinalList(aIds).Serialize());
  }
  // The previews of the next PRDY, which must answer aRequestId.
  static TFontPreviewList Previews(RawClient& aClient, int32_t aRequestId) {
    TFontPreviewList list;
    TQVLMXCommandRef reply = aClient.Receive();
    if (!reply) {
      // A function that returns a value cannot use ASSERT, so the failure is recorded and an empty
      // list goes back; the callers' size checks then fail too.
      ADD_FAILURE() << "no PRDY";
      return list;
    }
    EXPECT_EQ(reply->CommandTagAsString(), "PRDY");
    EXPECT_EQ(static_cast<int32_t>(reply->ReadUInt32(0)), aRequestId);
    const uint32_t size = reply->ReadUInt32(4);
    // The payload is the request id, the size, the list and one closing byte: 4 + 4 + size + 1.
    EXPECT_EQ(reply->PayloadSize(), size + 9);
    list.DeSerialize(reply->Payload().data() + 8, size);
    return list;
  }
  static TFontSummaryList Summaries(RawClient& aClient, int32_t aRequestId) {
    TFontSummaryList list;
    TQVLMXCommandRef reply = aClient.Receive();
    if (!reply) {
      ADD_FAILURE() << "no SRDY";
      return list;
    }
    EXPECT_EQ(reply->CommandTagAsString(), "SRDY");
    EXPECT_EQ(static_cast<int32_t>(reply->ReadUInt32(0)), aRequestId);
    // Two bytes stand between the request id and the size in this reply, and both must be 0. They
    // move the list to offset 10 and make the payload the size plus 11.
    EXPECT_EQ(reply->ReadUInt8(4) | reply->ReadUInt8(5), 0);
    const uint32_t size = reply->ReadUInt32(6);
    EXPECT_EQ(reply->PayloadSize(), size + 11);
    list.DeSerialize(reply->Payload().data() + 10, size);
    return list;
  }

  fs::path fDejaVu, fTTC, fKarla, fPFM, fPFB;
  std::vector<std::unique_ptr<RawClient>> fClients;
  std::map<RawClient*, uint32_t> fPacketIds;
};

TEST_F(PreviewServiceTest, PreviewsByPathAndBytesInRequestOrder) {
  Library();
  // A missing corpus file or a failed assertion only leaves Library(), not the test, so each test
  // that calls it has to ask for both.
  if (HasFatalFailure() || IsSkipped())
    return;
  const auto ttc = static_cast<uint32_t>(CollectionOf(fTTC));
  const auto dejavu = static_cast<uint32_t>(CollectionOf(fDejaVu));
  RawClient& client = Connect();
  // A negative id asks for the path in place of the bytes and travels as an unsigned number: for
  // collection 2 it is FFFFFFFE hex. The preview comes back with the positive id.
  ASSERT_TRUE(Post(client, "PREQ", kPreviewGeneratorNodeId, PreviewRequest(7, {uint32_t(-int32_t(ttc)), ttc})));
  TFontPreviewList previews = Previews(client, 7);
  ASSERT_EQ(previews.size(), 2u);
  EXPECT_TRUE(previews[0]->ByPath());
  EXPECT_EQ(previews[0]->CollectionId(), static_cast<int32_t>(ttc));
  EXPECT_TRUE(SameBytes(testing::ReadAll(previews[0]->ResPath()), fTTC));
  EXPECT_FALSE(previews[1]->ByPath());
  EXPECT_TRUE(SameBytes(previews[1]->ResBlob(), fTTC));

  // Order of the ids, and an unknown id still answered (empty).
  ASSERT_TRUE(Post(client, "PREQ", kPreviewGeneratorNodeId, PreviewRequest(8, {dejavu, 999999, ttc})));
  previews = Previews(client, 8);
  ASSERT_EQ(previews.size(), 3u);
  EXPECT_TRUE(SameBytes(previews[0]->ResBlob(), fDejaVu));
  // An unknown id keeps its place in the answer, so a caller can match the previews to its ids by
  // position.
  EXPECT_EQ(previews[1]->CollectionId(), 999999);
  EXPECT_TRUE(previews[1]->ResBlob().empty());
  EXPECT_EQ(previews[2]->CollectionId(), static_cast<int32_t>(ttc));
}

TEST_F(PreviewServiceTest, MalformedRequestsAreRefusedWithoutJobsOrReplies) {
  Library();
  if (HasFatalFailure() || IsSkipped())
    return;
  RawClient& client = Connect();
  std::string list = TCardinalList{1, 2, 3}.Serialize();
  const std::string cut = list.substr(0, list.size() - 3);  // the count promises more ids than arrive
  // Each of these gets nothing: the next answer is the one for request 9.
  ASSERT_TRUE(Post(client, "PREQ", kPreviewGeneratorNodeId, TPreviewGeneratorPacket::Build(1, cut)));
  // The length is given because the text contains NULs. Three bytes cannot even hold the request
  // id.
  ASSERT_TRUE(Post(client, "PREQ", kPreviewGeneratorNodeId, std::string("\2\0\0", 3)));
  ASSERT_TRUE(Post(client, "PREQ", kPreviewGeneratorNodeId, PreviewRequest(3, {})));
  std::string overlong = PreviewRequest(4, {1});
  // Byte 4 is the lowest of the size that follows the four-byte request id. The list behind it is
  // complete, so this request is answered with its one preview, unlike the cut lists.
  overlong[4] = 100;  // DataSize beyond the bytes: the list is read from what arrived
  ASSERT_TRUE(Post(client, "SREQ", kSummaryGeneratorNodeId, TSummaryGeneratorPacket::Build(5, 2, cut)));
  ASSERT_TRUE(Post(client, "SREQ", kSummaryGeneratorNodeId, std::string(9, '\0')));
  ASSERT_TRUE(Post(client, "PREQ", kPreviewGeneratorNodeId, overlong));
  EXPECT_EQ(Previews(client, 4).size(), 1u);
  ASSERT_TRUE(Post(client, "PREQ", kPreviewGeneratorNodeId, PreviewRequest(9, {5})));
  EXPECT_EQ(Previews(client, 9).size(), 1u);
  // A late answer to one of the refused requests would arrive after that for request 9, so the
  // connection is listened to a little longer.
  EXPECT_FALSE(client.Receive(300)) << "a refused request was answered";
}

TEST_F(PreviewServiceTest, SummariesOfStaticCollectionAndInstanceFaces) {
  Library();
  if (HasFatalFailure() || IsSkipped())
    return;
  RawClient& client = Connect();
  const auto dejavu = static_cast<uint32_t>(FontOf(fDejaVu, 0));
  const auto member = static_cast<uint32_t>(FontOf(fTTC, 1));
  const auto instance = static_cast<uint32_t>(FontOf(fKarla, 2));
  const auto times = static_cast<uint32_t>(FontOf(fPFM, 0));
  // The id is used in the request and in queries below; 0 would mean that the variable font's
  // instance was not indexed.
  ASSERT_GT(instance, 0u);
  Exec("INSERT INTO tags (id, name) VALUES (201, 'A'), (202, 'B')");
  Exec("INSERT INTO tags_fonts (tag_id, font_id) VALUES (201, " + std::to_string(dejavu) + "), (202, " +
       std::to_string(dejavu) + ")");
  // Groups are nested by their left and right numbers: 201 to 202 lies within 200 to 205, so
  // "Sans" is a child of "Work" and its path reads "Work > Sans".
  Exec("INSERT INTO groups (id, tree_l, tree_r, name) VALUES (301, 200, 205, 'Work'), (302, 201, 202, 'Sans')");
  Exec("INSERT INTO groups_fonts (group_id, font_id) VALUES (302, " + std::to_string(dejavu) + ")");
  Exec("UPDATE fonts_userdata SET rating = 60, comment = 'nice' WHERE font_id = " + std::to_string(dejavu));

  // 511 is 2^9 - 1, so the nine lowest bits are set and nine blocks are asked for at once.
  ASSERT_TRUE(Post(client, "SREQ", kSummaryGeneratorNodeId, SummaryRequest(11, 511, {dejavu, member, instance, times})));
  TFontSummaryList summaries = Summaries(client, 11);
  ASSERT_EQ(summaries.size(), 4u);
  const std::vector<uint32_t> ids{dejavu, member, instance, times};
  for (size_t i = 0; i < ids.size(); ++i) {
    const TFontSummary& s = *summaries[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(s.FontId(), static_cast<int32_t>(ids[i]));
    EXPECT_EQ(s.Blocks().Bits(), 511);
    // The expected values come from the database, joined by "|" as the query prints them. The
    // summary's values are put together in the same form, so one comparison covers all four.
    const std::string row = Query("SELECT F.collection_id, D.file_index, D.original_size, D.fullfontname FROM fonts AS "
                                  "F, fonts_data AS D WHERE D.font_id = F.id AND F.id = " + std::to_string(ids[i]));
    const TFontStatus& st = s.FontStatus();
    EXPECT_EQ(row, std::to_string(st.CollectionId) + "|" + std::to_string(st.FileIndex) + "|" +
                       std::to_string(st.FileSize) + "|" + (s.FontInfo() ? s.FontInfo()->fFullFontName : "") + "\n");
    EXPECT_TRUE(st.Available);
    ASSERT_EQ(s.Resources().size(), 1u);
    EXPECT_TRUE(s.Resources()[0].Available);
  }
  const TFontSummary& d = *summaries[0];
  EXPECT_TRUE(SameBytes(d.ResBlob1, fDejaVu));
  // Only a font of two files fills the second blob. The Type 1 pair below has its metrics in the
  // first and its outlines in the second, with the two paths joined by "|".
  EXPECT_TRUE(d.ResBlob2.empty());
  EXPECT_EQ(d.TagString, "201,202");
  ASSERT_EQ(d.Groups().size(), 1u);
  EXPECT_EQ(d.Groups()[0].Path, "Work > Sans");
  EXPECT_EQ(d.FontStatus().Rating, 60u);
  EXPECT_EQ(d.FontStatus().Comment, "nice");
  EXPECT_EQ(d.Resources()[0].Path, fDejaVu.string());
  EXPECT_FALSE(d.FontInfo()->fFoundryStr.empty());
  EXPECT_EQ(summaries[1]->FontStatus().FileIndex, 1);
  EXPECT_EQ(summaries[2]->FontInfo()->fVariation, 'Y');
  const TFontSummary& t = *summaries[3];
  EXPECT_EQ(t.Resources()[0].Path, fPFM.string() + "|" + fPFB.string());
  EXPECT_TRUE(SameBytes(t.ResBlob1, fPFM));
  EXPECT_TRUE(SameBytes(t.ResBlob2, fPFB));
  EXPECT_EQ(t.FontInfo()->fFontType, ftPostScript);

  // The resource path is not served: only the blocks before it come back.
  ASSERT_TRUE(Post(client, "SREQ", kSummaryGeneratorNodeId,
                   SummaryRequest(12, (1 << sbResPath) | (1 << sbResBlob) | (1 << sbTagInfo) | (1 << sbFontStatus),
                                  {dejavu, 999999})));
  summaries = Summaries(client, 12);
  ASSERT_EQ(summaries.size(), 2u);
  // The bits in the answer name the blocks it really holds and not those requested, so a reader
  // has to go by them: the font's bytes were asked for too and are absent.
  EXPECT_EQ(summaries[0]->Blocks().Bits(), (1 << sbTagInfo) | (1 << sbFontStatus));
  EXPECT_EQ(summaries[0]->TagString, "201,202");
  EXPECT_TRUE(summaries[0]->ResBlob1.empty());
  // As with previews, an unknown font id gets an entry of its own, here marked as not available.
  EXPECT_FALSE(summaries[1]->FontStatus().Available);
}

TEST_F(PreviewServiceTest, ChangeNotificationsReachRegisteredConnectionsOnly) {
  Start();
  RawClient& first = Connect();
  RawClient& second = Connect();
  RawClient& silent = Connect();
  ASSERT_TRUE(Post(first, "REGN", kChangeNotifierNodeId, ""));
  ASSERT_TRUE(Post(second, "REGN", kChangeNotifierNodeId, "ignored"));
  // REGN is not answered: wait until both are listed.
  const auto& node = [&]() -> TPipeChangeNotifierNode& {
    TPipeServerConnector& connector = dynamic_cast<TPipeServerConnector&>(*fService->Instance().Connectors().Items(0));
    // The lock covers only the search through the connector's nodes. The reference is used after
    // it is released, which works because the node stays for as long as the service runs.
    TThreadListLock<TPipeServerNode*> guard(connector.Nodes());
    for (size_t i = 0; i < connector.Nodes().Count(); ++i)
      if (auto* n = dynamic_cast<TPipeChangeNotifierNode*>(connector.Nodes().Items(i)))
        return *n;
    // Without the node there is nothing to refer to, so the exception ends the test here.
    throw std::runtime_error("no CNOT");
  }();
  ASSERT_TRUE(testing::Eventually([&] { return node.NotifierSockets().size() == 2; }));
  TChangeNotifier& notifier = Module<TChangeNotifier>();
  // The two numbers travel as four bytes each, lowest first, so 3 and 0 make the eight bytes
  // expected below.
  notifier.BroadcastGroupChange(3, 0);
  // An empty list is still sent, as a packet of 6 bytes.
  notifier.BroadcastUserDataChange(TChangeNotificationList());
  for (RawClient* client : {&first, &second}) {
    TQVLMXCommandRef group = client->Receive();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->CommandTagAsString(), "GCHG");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(group->Payload().data()), group->PayloadSize()),
              std::string("\3\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(group->DestNID(), kChangeNotifierNodeId);
    TQVLMXCommandRef user = client->Receive();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->CommandTagAsString(), "UCHG");
    EXPECT_EQ(user->PayloadSize(), 6u);
  }
  // This destroys the client behind "first", so that reference must not be used from here on.
  fClients.erase(fClients.begin());  // the first leaves
  // The node notices the closed connection a little later. Waiting for it means the next broadcast
  // goes out with one listener left.
  ASSERT_TRUE(testing::Eventually([&] { return node.NotifierSockets().size() == 1; }));
  notifier.BroadcastLibraryChange();
  TQVLMXCommandRef library = second.Receive();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->CommandTagAsString(), "LCHG");
  // Asked last, this covers all the broadcasts at once: a connection that did not send REGN
  // received none of them.
  EXPECT_FALSE(silent.Receive(300));
}

TEST_F(PreviewServiceTest, CycleInfoIsTheReportInUtf16) {
  Start();
  RawClient& client = Connect();
  // 2a hex is 42, the request id that the answer has to repeat.
  ASSERT_TRUE(Post(client, "CINF", kCycleManagerNodeId, std::string("\x2a\0\0\0\0\0\0\0\0", 9)));
  TQVLMXCommandRef reply = client.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->CommandTagAsString(), "IRDY");
  EXPECT_EQ(reply->ReadUInt32(0), 42u);
  const uint32_t size = reply->ReadUInt32(4);
  EXPECT_EQ(reply->PayloadSize(), size + 9);
  // The size counts bytes and the conversion takes UTF-16 units of two bytes, hence the half.
  const std::string text = Utf16LEToUtf8(reply->Payload().data() + 8, size / 2);
  EXPECT_EQ(text.rfind("[cycle]", 0), 0u) << text;
  // Too short for its id: no answer.
  ASSERT_TRUE(Post(client, "CINF", kCycleManagerNodeId, std::string("\1\0", 2)));
  EXPECT_FALSE(client.Receive(300));
}

// Jobs still queued when the module stops are freed with their requests
// and packets (the leak checker watches); requests whose jobs never ran
// never call back, each job's reference on its request is gone, nothing
// stays queued, the workers have ended, and the service still stops.
TEST_F(PreviewServiceTest, StopWithQueuedJobsReleasesEverything) {
  Library();
  if (HasFatalFailure() || IsSkipped())
    return;
  RawClient& client = Connect();
  const auto ttc = static_cast<uint32_t>(CollectionOf(fTTC));
  TPreviewGenerator& generator = Module<TPreviewGenerator>();
  // Twenty requests of five ids make 100 jobs whose progress the test can count. The requests sent
  // over the pipe add their own jobs, which are not counted here.
  constexpr int kRequests = 20, kIds = 5;
  // The callbacks come from the pool's threads, so the counter has to be atomic.
  std::atomic<int> calls{0};
  std::vector<TPreviewGeneratorRequestRef> requests;
  // Declared outside the block so that the thread can be joined after the write section has ended.
  std::thread stopper;
  {
    // While the test writes, every job waits for its read section of
    // "DBMain": the module stops with its jobs queued.
    auto writer = fService->Instance().MainDBSync()->NewClient("test");
    TMREWSSection section(*writer, TMREWSAction::acWrite, 0, 0);
    for (int i = 0; i < kRequests; ++i) {
      ASSERT_TRUE(Post(client, "PREQ", kPreviewGeneratorNodeId, PreviewRequest(i, {ttc, ttc, ttc, ttc, ttc})));
      ASSERT_TRUE(Post(client, "SREQ", kSummaryGeneratorNodeId, SummaryRequest(i, 511, {1, 2, 3, 4, 5})));
      // Adopt() takes over the reference a new request starts with, so a count of 1 later means
      // that only this vector still holds it.
      requests.push_back(TPreviewGeneratorRequestRef::Adopt(
          new TPreviewGeneratorRequest([&calls](TPreviewGeneratorRequest&) { ++calls; })));
      requests.back()->CollectionIds() = TCardinalList{ttc, ttc, ttc, ttc, ttc};
      generator.GetPreviews(*requests.back());
    }
    // The connections go away while their jobs are still queued, so the stop also has to cope with
    // requests whose clients have left.
    fClients.clear();
    // The stop waits for the workers, and they wait for the write section held here. Called on
    // this thread it would not return.
    stopper = std::thread([&generator] { generator.StopModule(); });
    // The write section may end only once the pool is told to stop. If it ended earlier, the
    // workers could empty the queue first and nothing would be left to cancel.
    EXPECT_TRUE(testing::Eventually([&generator] { return generator.Pool().Terminated(); }));
  }
  // The jobs the workers had begun finish; the queued ones are cancelled.
  stopper.join();
  EXPECT_TRUE(generator.Pool().Finished());
  EXPECT_EQ(generator.Pool().JobCount(), 0);
  int complete = 0, jobsRun = 0;
  for (const TPreviewGeneratorRequestRef& request : requests) {
    EXPECT_EQ(request->RefCount(), 1) << "a job still holds its request";
    EXPECT_LE(request->DoneCount(), kIds);
    // A request counts as complete only with all its jobs run: 5 of 5 adds one here, while 3 of 5
    // adds to jobsRun alone and must not have called back.
    complete += request->DoneCount() == kIds;
    jobsRun += request->DoneCount();
  }
  EXPECT_EQ(calls.load(), complete) << "a request called back without all its jobs, or a complete one did not";
  // Fewer than 100 jobs run proves that some were cancelled in the queue; without that the checks
  // above would say nothing about cancelling.
  EXPECT_LT(jobsRun, kRequests * kIds) << "no job was left queued";
  // After the stop the module takes no more work: a new request is freed
  // with its jobs at once and never calls back.
  auto late = TPreviewGeneratorRequestRef::Adopt(new TPreviewGeneratorRequest([&calls](TPreviewGeneratorRequest&) { ++calls; }));
  late->CollectionIds() = TCardinalList{ttc};
  generator.GetPreviews(*late);
  // The count is back at 1 as soon as the call returns, so no job was kept that holds the request.
  EXPECT_EQ(late->RefCount(), 1);
  EXPECT_EQ(late->DoneCount(), 0);
  EXPECT_EQ(calls.load(), complete);
  fWaiter.reset();  // it leaves the change notifier before the stop frees it
  TLettermillInstance& instance = fService->Instance();
  instance.StopService();
  EXPECT_TRUE(instance.Finished()) << "the service did not stop within its limit";
  Stop();
}

} // namespace previews_test
} // namespace
} // namespace qv
