// The summary generator client against the real service: a font's summary
// with every block reaches the requester on the GUI thread, whose accepted
// summaries are its own; a raising receiver loses its reply and leaves a
// report; abandoned requests call nobody. The service's reply itself, taken
// from the client library, reads back and writes back byte for byte, and
// the reader refuses a wrong marker, an unknown block and every cut.
#include "client_host.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/glyphwarden/summarygenerator.h"
#include "desktop/client/utils/guisync.h"

#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/readerwriter.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace qv::desktop {
namespace {
namespace summarygenerator_test {

namespace fs = std::filesystem;
using testing::Catalogue;
using testing::ClientHost;
using testing::ServiceProgram;
using testing::SpinUntil;
using testing::Units;

// Asks a running service for font summaries and checks them on two paths. Most tests go through
// the generator module: the fixture indexes a scratch folder, a request is filed with a callback,
// and the GUI loop turns until the receiver has been called or the request record is gone. One
// test instead takes the raw bytes from the client library's own node, on a foreign thread, and
// feeds them whole, altered and cut to the summary reader. Fonts must be copied into the folder
// before it is indexed, since the index step yields the font id the requests need.
constexpr TSummaryBlocks kSelectedFont(511);

struct Receiver {
  // Taken when the object is built, so a Receiver has to be created on the GUI thread for onGui to
  // mean anything.
  std::thread::id guiThread = std::this_thread::get_id();
  int replies = 0;
  bool onGui = false;
  bool accept = false;
  bool raise = false;
  std::vector<std::unique_ptr<TFontSummary>> kept;
  void Ready(TSummaryGeneratorReadyParams& aParms, bool& aAccepted) {
    // Counted before the possible throw, so a reply that ends in an exception is still seen by the
    // waiting test.
    ++replies;
    onGui = std::this_thread::get_id() == guiThread;
    if (raise)
      throw Exception("no room");
    if (accept) {
      // The summaries are moved out of the parameters and outlive the reply. Without accept they
      // stay where they are and aAccepted is left as it came.
      for (auto& summary : aParms.Summaries())
        kept.push_back(std::move(summary));
      aAccepted = true;
    }
  }
};

// The raw reply of the client library's summary node.
struct RawReply {
  std::mutex lock;
  std::condition_variable arrived;
  std::string bytes;
  bool done = false;
  // A plain function, because the library calls back with only an opaque pointer, here the
  // RawReply itself. It copies the data and sets done under the lock, so the waiting thread cannot
  // see done with half the bytes.
  static void Ready(void* aSelf, std::uint32_t, const void* aData, std::uint32_t aSize) {
    auto* self = static_cast<RawReply*>(aSelf);
    std::lock_guard guard(self->lock);
    self->bytes.assign(static_cast<const char*>(aData), aSize);
    self->done = true;
    self->arrived.notify_all();
  }
  bool Wait() {
    std::unique_lock guard(lock);
    // The predicate covers a reply that came before the wait began as well as a spurious wake-up.
    // After 60 seconds without a reply the result is false.
    return arrived.wait_for(guard, std::chrono::seconds(60), [&] { return done; });
  }
};

class SummaryGeneratorModule : public ::testing::Test {
protected:
  void SetUp() override {
    fFolder = qv::testing::ScratchDir("library");
    fService = std::make_unique<ServiceProgram>();
    ASSERT_TRUE(fService->Start());
    fLibrary = fModules.Add(std::make_unique<TGlyphwardenLibraryManager>());
    fGenerator = fModules.Add(std::make_unique<TGlyphwardenSummaryGenerator>());
    fHost = std::make_unique<ClientHost>(fModules);
    ASSERT_TRUE(fHost->Connect());
    ASSERT_TRUE(fModules.TakeFailures().empty());
  }
  // The connection is dropped first, while the modules and the service it works with still exist.
  void TearDown() override { fHost.reset(); }

  // Indexes the folder's aCount fonts; the id of the one named aFullName.
  std::uint32_t Index(int aCount, const std::string& aFullName) {
    fLibrary->AddFolder(fFolder.string());
    // The count must match exactly, so aCount is the number of fonts, not of files. A timeout is
    // only recorded, because the fatal assertions cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(SpinUntil(
        [&] { return Catalogue("select count(*) from fonts where available = 'Y'") == std::to_string(aCount) + "\n"; },
        std::chrono::seconds(120)));
    const std::string id =
        Catalogue("select font_id from fonts_data where fullfontname = '" + aFullName + "'");
    // An unknown name gives no row and so 0, which callers can test for since it is no usable font
    // id. For a found font stoul stops at the line end: "7\n" becomes 7.
    return id.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(id));
  }

  // Members are destroyed from the bottom up, so the modules go before the service, and the hook
  // goes last.
  TGuiSynchronizeHook fHook;
  Units fUnits;
  fs::path fFolder;
  std::unique_ptr<ServiceProgram> fService;
  TGlyphwardenClientModuleList fModules;
  TGlyphwardenLibraryManager* fLibrary = nullptr;
  TGlyphwardenSummaryGenerator* fGenerator = nullptr;
  std::unique_ptr<ClientHost> fHost;
};

TEST_F(SummaryGeneratorModule, ASelectedFontsSummaryReachesTheRequesterWhoKeepsIt) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  fs::copy_file(sans, fFolder / "DejaVuSans.ttf");
  const std::uint32_t font = Index(1, "DejaVu Sans");
  ASSERT_NE(font, 0u);

  Receiver receiver;
  receiver.accept = true;
  const auto callback = TSummaryGeneratorReadyCallback::Of<&Receiver::Ready>(&receiver);
  // An empty list is answered with -1 and leaves no record, whereas a font id of 0 raises. Neither
  // calls the receiver, so the single reply awaited below belongs to the valid request.
  EXPECT_EQ(fGenerator->RequestSummaries({}, kSelectedFont, callback), -1);
  EXPECT_EQ(fGenerator->PendingRequests(), 0u);
  EXPECT_THROW(fGenerator->RequestSummary(0, kSelectedFont, callback), EGlyphwardenExampleException);

  ASSERT_GT(fGenerator->RequestSummary(font, kSelectedFont, callback), 0);
  ASSERT_TRUE(SpinUntil([&] { return receiver.replies == 1; }));
  EXPECT_TRUE(receiver.onGui);
  ASSERT_EQ(receiver.kept.size(), 1u);
  const TFontSummary& s = *receiver.kept[0];
  EXPECT_EQ(s.FontId(), static_cast<std::int32_t>(font));
  EXPECT_EQ(s.Blocks(), kSelectedFont);
  ASSERT_NE(s.FontInfo(), nullptr);
  EXPECT_EQ(s.FontInfo()->fFamily, "DejaVu Sans");
  EXPECT_FALSE(s.CMAPData().empty());
  EXPECT_NE(s.FontInfo()->fExtendedNaming.Copyright.find("Bitstream"), std::string::npos);
  EXPECT_TRUE(s.FontStatus().Available);
  EXPECT_FALSE(s.FontStatus().Valid);  // not carried
  EXPECT_EQ(s.FontStatus().FileSize, static_cast<std::int32_t>(fs::file_size(sans)));
  std::ifstream file(sans, std::ios::binary);
  // The first blob is the font file itself, byte for byte; the second stays empty because this
  // font consists of one file.
  EXPECT_EQ(s.ResBlob1, std::string(std::istreambuf_iterator<char>(file), {}));
  EXPECT_TRUE(s.ResBlob2.empty());
  ASSERT_EQ(s.Resources().size(), 1u);
  EXPECT_EQ(s.Resources()[0].Path, (fFolder / "DejaVuSans.ttf").string());
  EXPECT_TRUE(s.Resources()[0].Available);
  // The record goes once the library thread is back from the hand-over.
  EXPECT_TRUE(SpinUntil([&] { return fGenerator->PendingRequests() == 0; }));
}

// The same request is made twice around a change in the catalogue, so the first reply proves that
// the resource is normally delivered.
TEST_F(SummaryGeneratorModule, AResourceWhoseFileIsGoneIsDroppedBeforeTheReceiverSeesIt) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  fs::copy_file(sans, fFolder / "DejaVuSans.ttf");
  const std::uint32_t font = Index(1, "DejaVu Sans");
  ASSERT_NE(font, 0u);

  Receiver receiver;
  receiver.accept = true;
  const auto callback = TSummaryGeneratorReadyCallback::Of<&Receiver::Ready>(&receiver);
  TSummaryBlocks blocks;
  blocks.Include(sbFontStatus);
  blocks.Include(sbResources);
  ASSERT_GT(fGenerator->RequestSummary(font, blocks, callback), 0);
  ASSERT_TRUE(SpinUntil([&] { return receiver.replies == 1; }));
  ASSERT_EQ(receiver.kept.size(), 1u);
  ASSERT_EQ(receiver.kept[0]->Resources().size(), 1u);

  // The catalogue names a file that is not there (as after a change the
  // service has not seen yet).
  Catalogue("update resources set file_name = 'Gone' where file_name = 'DejaVuSans'");
  // Makes sure the update hit exactly one row; otherwise the second request would be tested
  // against an unchanged catalogue. The font file on disk is not touched.
  ASSERT_EQ(Catalogue("select count(*) from resources where file_name = 'Gone'"), "1\n");
  ASSERT_GT(fGenerator->RequestSummary(font, blocks, callback), 0);
  ASSERT_TRUE(SpinUntil([&] { return receiver.replies == 2; }));
  ASSERT_EQ(receiver.kept.size(), 2u);
  // Dropping the resource does not alter the status block: the font still counts as available
  // although its resource list is now empty.
  EXPECT_TRUE(receiver.kept[1]->FontStatus().Available);
  EXPECT_TRUE(receiver.kept[1]->Resources().empty());
}

TEST_F(SummaryGeneratorModule, TheServicesReplyReadsAndWritesBackByteForByte) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  QV_CORPUS_FILE(pfb, "texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb");
  QV_CORPUS_FILE(pfm, "texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfm");
  fs::copy_file(sans, fFolder / "DejaVuSans.ttf");
  fs::copy_file(pfb, fFolder / "utmr8a.pfb");
  fs::copy_file(pfm, fFolder / "utmr8a.pfm");
  // Three files were copied but two fonts are expected, since the pfb and pfm together make one.
  // The other font's id is looked up by its type.
  const std::uint32_t dejavu = Index(2, "DejaVu Sans");
  const std::uint32_t times =
      static_cast<std::uint32_t>(std::stoul(Catalogue("select font_id from fonts_data where fonttype_id = 5")));

  fontlib::IInterface* intf = nullptr;
  ASSERT_NE(fHost->Interface()->IGetInterface(fontlib::kFeatureSummaryGenerator, &intf), 0);
  auto* node = static_cast<fontlib::IFontLibSummaryGenerator*>(intf);
  RawReply raw;
  // The order of the ids matters below: the reply keeps it, so the Type 1 font is the second
  // summary.
  const std::string ids = TCardinalList{dejavu, times}.Serialize();
  node->IRequestSummaries(&RawReply::Ready, kSelectedFont.Bits(), &raw, ids.data(),
                          static_cast<std::uint32_t>(ids.size()));
  // The result is kept and the node released before the assertion, which would otherwise leave the
  // function with the reference still held.
  const bool arrived = raw.Wait();
  node->_Release();
  ASSERT_TRUE(arrived);

  TFontSummaryList list;
  list.DeSerialize(raw.bytes);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list.Serialize(), raw.bytes);
  // The Type 1 font: its two files, as one paired resource and two blobs.
  const TFontSummary& t = *list[1];
  EXPECT_EQ(t.FontId(), static_cast<std::int32_t>(times));
  ASSERT_EQ(t.Resources().size(), 1u);
  // Both paths share one string, joined by a bar with the pfm first. The blobs follow the same
  // order, and the readable form puts a plus sign between the paths.
  EXPECT_EQ(t.Resources()[0].Path, (fFolder / "utmr8a.pfm").string() + "|" + (fFolder / "utmr8a.pfb").string());
  EXPECT_EQ(t.ResBlob1.size(), fs::file_size(pfm));
  EXPECT_EQ(t.ResBlob2.size(), fs::file_size(pfb));
  EXPECT_EQ(t.Resources().ToString(),
            (fFolder / "utmr8a.pfm").string() + " + " + (fFolder / "utmr8a.pfb").string());

  // The first block of the first summary opens after the list count, the
  // font id and the block count (6 bytes each): its marker value at 19, its
  // number at 25.
  ASSERT_EQ(raw.bytes.substr(18, 9), std::string("i\x78\x56\x34\x12|S\1|", 9));
  // Each fault changes one byte and keeps the length, so the reader gets as far as the value
  // itself. The first turns the marker's low byte from 78 to 79 hex, the second turns block number
  // 1 into 10.
  const struct {
    std::size_t Offset;
    char Byte;
    const char* Message;
  } faults[] = {{19, '\x79', "Block marker expected"}, {25, '\x0A', "Unknown block"}};
  for (const auto& fault : faults) {
    std::string bad = raw.bytes;
    bad[fault.Offset] = fault.Byte;
    TFontSummaryList back;
    try {
      back.DeSerialize(bad);
      ADD_FAILURE() << fault.Message;
    } catch (const EFontSummaryException& e) {
      EXPECT_EQ(e.Message(), fault.Message);
    }
  }
  // Every cut raises the reader's error, never more.
  for (std::size_t cut = 0; cut < raw.bytes.size(); cut += 1 + cut / 64) {
    // The step between cuts grows with the position: every length up to 64 is tried, then every
    // second one, and around 6400 every 101st. That covers the headers densely without parsing a
    // large reply at each length. The loop ends before the full size, so each input really is
    // incomplete.
    TFontSummaryList back;
    EXPECT_THROW(back.DeSerialize(raw.bytes.substr(0, cut)), EReadException) << cut;
  }
}

TEST_F(SummaryGeneratorModule, ARaisingReceiverLosesItsReplyAndAbandonedRequestsCallNobody) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  fs::copy_file(sans, fFolder / "DejaVuSans.ttf");
  const std::uint32_t font = Index(1, "DejaVu Sans");

  Receiver receiver;
  receiver.raise = true;
  const auto callback = TSummaryGeneratorReadyCallback::Of<&Receiver::Ready>(&receiver);
  // The count belongs to the whole process, so only its growth is compared.
  const std::uint32_t reports = TExceptionHandler::ReportCount();
  ASSERT_GT(fGenerator->RequestSummary(font, kSelectedFont, callback), 0);
  // Waiting for the reply alone would be too early, because the receiver counts it before
  // throwing; the report may not exist until the record has gone too.
  ASSERT_TRUE(SpinUntil([&] { return receiver.replies == 1 && fGenerator->PendingRequests() == 0; }));
  EXPECT_EQ(TExceptionHandler::ReportCount(), reports + 1);

  // From here a reply that slipped through would raise nothing and simply push the count to 2.
  receiver.raise = false;
  ASSERT_GT(fGenerator->RequestSummaries({font, font}, TSummaryBlocks(96), callback), 0);
  // The loop does not turn between the request and this call, so the receiver cannot have been
  // reached in between. The record still lingers for a while, hence the wait for zero.
  fGenerator->AbortRequests(callback);
  ASSERT_TRUE(SpinUntil([&] { return fGenerator->PendingRequests() == 0; }));
  // Stop abandons what is still pending.
  ASSERT_GT(fGenerator->RequestSummary(font, kSelectedFont, callback), 0);
  fModules.Stop();
  ASSERT_TRUE(SpinUntil([&] { return fGenerator->PendingRequests() == 0; }));
  // The one reply is that of the raising receiver; neither the aborted request nor the one cut off
  // by Stop added to it.
  EXPECT_EQ(receiver.replies, 1);
}

} // namespace summarygenerator_test
} // namespace
} // namespace qv::desktop
