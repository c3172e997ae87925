// Network folders through a session client: the service's UNCL node and the
// network provider against real connections. A raw client plays the
// session client where the test must choose every byte (listings, answers,
// silence); the client library's host program plays it end to end, with a
// local folder standing in for the user's gvfs mount of the share, and the
// catalogue it gives is compared with one made from the same tree by its
// local path.
#include "service/tests/fontstatus_fixture.h"

#include "foundation/rtl/unicode.h"
#include "foundation/utils/serialization.h"
#include "platform/service_control.h"
#include "platform/service_state.h"
#include "protocol/tests/raw_client.h"
#include "service/fontlocators/network.h"
#include "service/lettermill/folders.h"
#include "service/pipenodes/unclocator.h"
#include "service/tests/host_program.h"
#include "service/tests/published_service.h"
#include "testing/corpus.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <random>
#include <mutex>
#include <thread>

namespace qv {
namespace {
namespace unclocator_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/";
constexpr const char* kTimes = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/";
constexpr const char* kTimesPfm = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfm";
constexpr std::uint32_t kSUNC = QVLMXSig("SUNC");
constexpr std::uint32_t kIDXP = QVLMXSig("IDXP");
constexpr std::uint32_t kIDXF = QVLMXSig("IDXF");
constexpr std::uint32_t kGETR = QVLMXSig("GETR");
constexpr std::uint32_t kIDXD = QVLMXSig("IDXD");
const std::string kShare = "//fontsrv/fonts/";

TQVLMXCommandRef Packet(std::uint32_t aCommand, const std::string& aPayload = {}) {
  TQVLMXCommandRef packet(aPayload.empty() ? TQVLMXCommand::CreateEmpty()
                                           : TQVLMXCommand::CreateCopyBuffer(
                                                 aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
  packet->SetCommandSig(aCommand);
  packet->SetDestNID(kNodeUNCL);
  return packet;
}

std::string PathOf(const TQVLMXCommand& aCommand) {
  const std::uint32_t length = aCommand.ReadUInt32(6);
  return Utf16LEToUtf8(aCommand.Payload().data() + 10, length);
}

// One file entry of a listing, with size and times from a local file.
struct TEntry {
  std::string Name;
  uint64_t Created = 0, Modified = 0, Size = 0;
  uint32_t Touched = 0;
};

TEntry EntryOf(const std::string& aName, const fs::path& aLocal, uint32_t aTouched = 0) {
  struct stat st {};
  EXPECT_EQ(::stat(aLocal.c_str(), &st), 0) << aLocal;
  return {aName, static_cast<uint64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_mtim.tv_sec),
          static_cast<uint64_t>(st.st_size), aTouched};
}

// A listing packet, value by value.
class TListing {
public:
  TListing(uint32_t aCycle, uint32_t aCounter) {
    fOut.WriteCardinal(aCycle);
    fOut.WriteCardinal(aCounter);
  }
  TListing& Folder(uint8_t aFlags, uint32_t aEntry, const std::string& aPath,
                   const std::vector<std::vector<TEntry>>& aFiles, int32_t aClaimedFiles = -1) {
    fOut.WriteInteger(static_cast<int32_t>(kUNCMarkerFLDR));
    fOut.WriteByte(aFlags);
    fOut.WriteCardinal(aEntry);
    fOut.WriteString(std::string_view(aPath));
    fOut.WriteCardinal(1000);
    Files(aFiles, aClaimedFiles);
    return *this;
  }
  TListing& File(uint32_t aRequest, const std::string& aFolder, const std::vector<std::vector<TEntry>>& aFiles) {
    fOut.WriteInteger(static_cast<int32_t>(kUNCMarkerFILE));
    fOut.WriteCardinal(aRequest);
    fOut.WriteString(std::string_view(aFolder));
    fOut.WriteCardinal(0);
    Files(aFiles, -1);
    return *this;
  }
  TListing& Finish() {
    fOut.WriteInteger(static_cast<int32_t>(kUNCMarkerFINS));
    return *this;
  }
  std::string Bytes() {
    std::string bytes = fOut.AsRawByteString();
    TBinarySerializer end;
    end.WriteInteger(static_cast<int32_t>(kUNCMarkerSEOD));
    return bytes + end.AsRawByteString();
  }

private:
  void Files(const std::vector<std::vector<TEntry>>& aFiles, int32_t aClaimed) {
    fOut.WriteInteger(aClaimed >= 0 ? aClaimed : static_cast<int32_t>(aFiles.size()));
    for (const auto& file : aFiles) {
      fOut.WriteInteger(static_cast<int32_t>(file.size()));
      for (const TEntry& e : file) {
        fOut.WriteString(std::string_view(e.Name));
        fOut.WriteUInt64(e.Created);
        fOut.WriteUInt64(e.Modified);
        fOut.WriteUInt64(e.Size);
        fOut.WriteCardinal(e.Touched);
      }
    }
  }
  TBinarySerializer fOut;
};

// A session client played by the test: it records what the service sends
// and, while answering, reads GETR's files from aShareRoot (the share's
// stand-in).
class TFakeUNCClient {
public:
  explicit TFakeUNCClient(fs::path aShareRoot = {}) : fShareRoot(std::move(aShareRoot)) {}
  ~TFakeUNCClient() { Close(); }

  bool Connect() {
    if (!fClient.Connect() || !fClient.Handshake() || !fClient.Receive())
      return false;
    fReader = std::thread([this] { Read(); });
    return true;
  }
  bool Send(std::uint32_t aCommand, const std::string& aPayload = {}) {
    std::lock_guard guard(fSendLock);
    return fClient.Send(Packet(aCommand, aPayload));
  }
  void SetAnswering(bool aValue) { fAnswering = aValue; }
  void Close() {
    if (fReader.joinable()) {
      ::shutdown(fClient.Fd(), SHUT_RDWR);
      fReader.join();
    }
    fClient.Close();
  }

  // The aIndex-th packet of aCommand (from 0), waited for.
  TQVLMXCommandRef Nth(std::uint32_t aCommand, std::size_t aIndex = 0, std::chrono::seconds aLimit = 60s) {
    std::unique_lock lock(fLock);
    TQVLMXCommandRef found;
    fChanged.wait_for(lock, aLimit, [&] {
      std::size_t seen = 0;
      for (const auto& p : fReceived)
        if (p->CommandSig() == aCommand && seen++ == aIndex) {
          found = p;
          return true;
        }
      return false;
    });
    return found;
  }
  std::size_t Count(std::uint32_t aCommand) {
    std::lock_guard guard(fLock);
    return static_cast<std::size_t>(std::count_if(fReceived.begin(), fReceived.end(),
                                                  [&](const auto& p) { return p->CommandSig() == aCommand; }));
  }

  // The answer to a GETR: the files' bytes from the stand-in.
  std::string Answer(const TQVLMXCommand& aRequest) {
    TBinaryDeSerializer in(aRequest.Payload().data() + 8, aRequest.ReadUInt32(4));
    std::vector<std::string> paths;
    for (int32_t n = in.ReadInteger(); n > 0; --n)
      paths.push_back(in.ReadString());
    TBinarySerializer out;
    for (std::size_t i = 0; i < paths.size() && i < 2; ++i) {
      if (i == 1)
        out.WriteBoolean(true);
      const std::string bytes = testing::ReadAll(fShareRoot / paths[i].substr(kShare.size()));
      out.WriteCardinal(static_cast<uint32_t>(bytes.size()));
      out.WriteData(bytes.data(), bytes.size());
    }
    if (paths.size() < 2)
      out.WriteBoolean(false);
    std::string payload(8, '\0');
    platform::PutLE32(reinterpret_cast<uint8_t*>(payload.data()), aRequest.ReadUInt32(0));
    platform::PutLE32(reinterpret_cast<uint8_t*>(payload.data()) + 4, static_cast<uint32_t>(out.Size()));
    return payload + out.AsRawByteString() + std::string(1, '\0');
  }

private:
  void Read() {
    while (TQVLMXCommandRef packet = fClient.Receive(platform::kInfinite)) {
      if (packet->CommandSig() == kGETR && fAnswering)
        Send(kGETR, Answer(*packet));
      std::lock_guard guard(fLock);
      fReceived.push_back(packet);
      fChanged.notify_all();
    }
  }

  fs::path fShareRoot;
  testing::RawClient fClient;
  std::mutex fSendLock;
  std::thread fReader;
  std::atomic<bool> fAnswering{true};
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<TQVLMXCommandRef> fReceived;
};

class UNCLocator : public testing::FontStatusServiceTest {
protected:
  bool WithPipe() const override { return true; }

  void SetUp() override {
    FontStatusServiceTest::SetUp();
    NetworkProviderUnit(ieInitialize);
    PipeNodeUNCLocatorUnit(ieInitialize);
    ASSERT_NO_FATAL_FAILURE(fPublished.Publish());
  }
  void TearDown() override {
    Stop();
    NetworkProviderUnit(ieFinalize);
    FontStatusServiceTest::TearDown();
  }

  TPipeUNCLocatorNode& Node() { return PipeNode<TPipeUNCLocatorNode>("UNCL"); }
  TNetworkLocatorProvider& Provider() {
    return dynamic_cast<TNetworkLocatorProvider&>(*Module<TFontLocator>().GetProvider('N'));
  }
  static void SetTimeOut(uint32_t aSeconds) {
    platform::RegKey::Create(platform::HKEY_LOCAL_MACHINE, kLettermillRegistryKey)
        .WriteDword(kUNCResourceTimeOutValue, aSeconds);
  }
  // A connected client that the service made its active UNC client.
  void Activate(TFakeUNCClient& aClient) {
    ASSERT_TRUE(aClient.Connect());
    ASSERT_TRUE(aClient.Send(kSUNC));
    TQVLMXCommandRef told = aClient.Nth(kSUNC);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->PayloadSize(), 0u);
  }
  // Adds the share's library folder; its id.
  int64_t AddShareEntry(const std::string& aPath) {
    EXPECT_TRUE(Module<TLibraryManager>().AddEntry(aPath, 2, 0, ServiceRequester()));
    return Count("SELECT MAX(id) FROM library");
  }
  bool WaitForNoAccess(const std::string& aRow) {
    return testing::Eventually(
        [&] {
          return Query("SELECT N.file_full_name, N.locator, P.path FROM resources_noaccess AS N, "
                       "resource_paths AS P WHERE P.id = N.file_path_id ORDER BY 1")
                     .find(aRow) != std::string::npos;
        },
        60s);
  }

  testing::PublishedService fPublished;
};

TEST_F(UNCLocator, WithoutAClientTheEntryFailsAndFilesAreNotAccessibleAClientThatComesRefreshes) {
  Start();
  const int64_t entry = AddShareEntry(kShare + "lib/");
  EXPECT_EQ(Query("SELECT provider FROM library"), "N\n");
  ASSERT_TRUE(fWaiter->WaitUntil([&] { return Count("SELECT COUNT(*) FROM library WHERE (flags & 1024) <> 0") == 1; }))
      << Query("SELECT * FROM library");
  Module<TFontLocator>().IndexFiles({kShare + "gone.ttf"}, false);
  ASSERT_TRUE(WaitForNoAccess("GONE.TTF|N|" + kShare + "\n")) << Query("SELECT * FROM resources_noaccess");

  // A session client comes: told it is the one, then asked for the entry.
  TFakeUNCClient client;
  Activate(client);
  TQVLMXCommandRef idxp = client.Nth(kIDXP);
  ASSERT_TRUE(idxp);
  const std::string path = kShare + "lib/";
  ASSERT_EQ(idxp->PayloadSize(), 10 + 2 * path.size() + 1);
  EXPECT_EQ(idxp->ReadUInt32(0), static_cast<uint32_t>(entry));
  EXPECT_EQ(idxp->ReadUInt8(4), 0);  // not all files
  EXPECT_EQ(idxp->ReadUInt8(5), 1);  // with subfolders
  EXPECT_EQ(PathOf(*idxp), path);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM library WHERE (flags & 1024) <> 0"), 0);
}

TEST_F(UNCLocator, BadListingsAreDroppedListingsOfOthersIgnoredAndAValidOneIsIndexed) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  QV_CORPUS_FILE(mono, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSansMono.ttf");
  const fs::path root = TestDir("share");
  fs::create_directories(root / "lib");
  fs::copy_file(sans, root / "lib" / "DejaVuSans.ttf");
  fs::copy_file(mono, root / "lib" / "DejaVuSansMono.ttf");
  const std::string lib = kShare + "lib/";
  const std::vector<TEntry> first = {EntryOf("DejaVuSans.ttf", root / "lib" / "DejaVuSans.ttf", 1000)};
  const std::vector<TEntry> second = {EntryOf("DejaVuSansMono.ttf", root / "lib" / "DejaVuSansMono.ttf", 1000)};
  Start();
  TFakeUNCClient active(root), stranger(root);
  Activate(active);
  ASSERT_TRUE(stranger.Connect());
  ASSERT_TRUE(stranger.Send(kSUNC));
  const uint32_t entry = static_cast<uint32_t>(AddShareEntry(lib));
  ASSERT_TRUE(active.Nth(kIDXP));
  ASSERT_EQ(stranger.Count(kIDXP), 0u);

  // The second volunteer's listing of the entry changes nothing.
  ASSERT_TRUE(stranger.Send(kIDXD, TListing(1, 1).Folder(5, entry, lib, {first}).Finish().Bytes()));
  std::string truncated = TListing(1, 2).Folder(8, entry, lib, {second}).Bytes();
  truncated.resize(truncated.size() - 30);
  const std::string packets[] = {
      // A continuation for a folder that is not (or no longer) there.
      TListing(1, 1).Folder(8, entry, lib + "gone/", {second}).Bytes(),
      truncated,
      // More files claimed than the bytes hold.
      TListing(1, 3).Folder(8, entry, lib, {second}, 100000).Bytes(),
      TListing(1, 4).Folder(4, entry, lib, {first}).Bytes(),
      TListing(1, 5).Folder(1 | 4 | 8, entry, lib, {second}).Bytes(),
      TListing(1, 6).Finish().Bytes(),
  };
  for (const std::string& p : packets)
    ASSERT_TRUE(active.Send(kIDXD, p));
  ASSERT_TRUE(WaitForLibraryIdle()) << Query("SELECT * FROM library");
  EXPECT_EQ(Query("SELECT R.file_full_name, P.path FROM resources AS R, resource_paths AS P WHERE P.id = "
                  "R.file_path_id ORDER BY 1"),
            "DEJAVUSANS.TTF|" + lib + "\nDEJAVUSANSMONO.TTF|" + lib + "\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), 2);
  EXPECT_EQ(active.Count(kGETR), 2u);
  EXPECT_EQ(Provider().QueuedPackets(), 0u);
}

TEST_F(UNCLocator, AClientThatNeverAnswersAReadCostsThatFileOnlyAndALateAnswerIsDropped) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  const fs::path root = TestDir("share");
  fs::create_directories(root);
  fs::copy_file(sans, root / "a.ttf");
  fs::copy_file(sans, root / "b.ttf");
  SetTimeOut(2);
  Start();
  TFakeUNCClient client(root);
  Activate(client);
  client.SetAnswering(false);
  Module<TFontLocator>().IndexFiles({kShare + "a.ttf"}, false);
  TQVLMXCommandRef idxf = client.Nth(kIDXF);
  ASSERT_TRUE(idxf);
  EXPECT_EQ(PathOf(*idxf), kShare + "a.ttf");
  ASSERT_TRUE(client.Send(
      kIDXD, TListing(1, 1).File(idxf->ReadUInt32(0), kShare, {{EntryOf("a.ttf", root / "a.ttf")}}).Bytes()));
  ASSERT_TRUE(client.Send(kIDXD, TListing(1, 2).Finish().Bytes()));
  TQVLMXCommandRef getr = client.Nth(kGETR);
  ASSERT_TRUE(getr);
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitForNoAccess("A.TTF|N|" + kShare + "\n")) << Query("SELECT * FROM resources_noaccess");
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 1900ms);
  EXPECT_EQ(Node().PendingReads(), 0u);

  // The answer that comes too late finds nothing; the next file is indexed.
  ASSERT_TRUE(client.Send(kGETR, client.Answer(*getr)));
  client.SetAnswering(true);
  Module<TFontLocator>().IndexFiles({kShare + "b.ttf"}, false);
  idxf = client.Nth(kIDXF, 1);
  ASSERT_TRUE(idxf);
  ASSERT_TRUE(client.Send(
      kIDXD, TListing(2, 1).File(idxf->ReadUInt32(0), kShare, {{EntryOf("b.ttf", root / "b.ttf")}}).Bytes()));
  ASSERT_TRUE(client.Send(kIDXD, TListing(2, 2).Finish().Bytes()));
  ASSERT_TRUE(testing::Eventually([&] { return Count("SELECT COUNT(*) FROM fonts") == 1; }, 60s))
      << Query("SELECT * FROM resources");
  EXPECT_EQ(Query("SELECT file_full_name FROM resources"), "B.TTF\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources_noaccess"), 1);
  EXPECT_EQ(Node().PendingFiles(), 0u);
}

TEST_F(UNCLocator, WhenTheActiveClientLeavesItsWorkIsAbortedAndTheNextVolunteerTakesOver) {
  const fs::path root = TestDir("share");
  fs::create_directories(root);
  testing::WriteAll(root / "a.ttf", "bytes the service never gets");
  SetTimeOut(600);  // the abort, not the bound, ends the read
  Start();
  TFakeUNCClient first(root), second(root);
  Activate(first);
  ASSERT_TRUE(second.Connect());
  ASSERT_TRUE(second.Send(kSUNC));
  first.SetAnswering(false);
  const std::string lib = kShare + "lib/";
  const int64_t entry = AddShareEntry(lib);
  ASSERT_TRUE(first.Nth(kIDXP));
  Module<TFontLocator>().IndexFiles({kShare + "a.ttf"}, false);
  TQVLMXCommandRef idxf = first.Nth(kIDXF);
  ASSERT_TRUE(idxf);
  ASSERT_TRUE(first.Send(
      kIDXD, TListing(1, 1).File(idxf->ReadUInt32(0), kShare, {{EntryOf("a.ttf", root / "a.ttf")}}).Bytes()));
  ASSERT_TRUE(first.Nth(kGETR));
  Module<TFontLocator>().IndexFiles({kShare + "b.ttf"}, false);
  ASSERT_TRUE(first.Nth(kIDXF, 1));
  ASSERT_TRUE(testing::Eventually([&] { return Node().PendingReads() == 1 && Node().PendingFiles() == 1; }));
  EXPECT_EQ(second.Count(kSUNC), 0u);

  first.Close();
  // The next volunteer is told, and asked for the entry again.
  ASSERT_TRUE(second.Nth(kSUNC));
  TQVLMXCommandRef idxp = second.Nth(kIDXP);
  ASSERT_TRUE(idxp);
  EXPECT_EQ(idxp->ReadUInt32(0), static_cast<uint32_t>(entry));
  // The read returned at once (its bound is ten minutes), the file request
  // went to the provider as not accessible. (The rows of not accessible
  // network files go again once a client is there, to be asked anew.)
  EXPECT_TRUE(testing::Eventually([&] { return Node().PendingReads() == 0 && Node().PendingFiles() == 0; }, 30s));
  EXPECT_NE(Node().ActiveClient(), 0u);
}

// A listing over a heap block of exactly its size, so that the
// AddressSanitizer build catches any read past its end.
class TExactListing : public TNetworkLocatorUNCData {
public:
  static std::unique_ptr<TExactListing> Make(const std::string& aBytes) {
    auto block = std::make_unique<uint8_t[]>(aBytes.size() + !aBytes.size());
    std::memcpy(block.get(), aBytes.data(), aBytes.size());
    return std::unique_ptr<TExactListing>(new TExactListing(std::move(block), aBytes.size()));
  }

private:
  TExactListing(std::unique_ptr<uint8_t[]> aBlock, size_t aSize)
      : TNetworkLocatorUNCData(aBlock.get(), static_cast<uint32_t>(aSize)), fBlock(std::move(aBlock)) {}
  std::unique_ptr<uint8_t[]> fBlock;
};

// Mutated listings and read answers: each is dropped or taken, never a
// crash, an out-of-range read or a stuck provider; a valid listing after
// them is indexed. QV_FUZZ_ITERATIONS sets the number of mutants.
TEST_F(UNCLocator, MutatedListingsAndAnswersAreDroppedAndTheProviderGoesOn) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  const fs::path root = TestDir("share");
  fs::create_directories(root / "lib" / "sub");
  fs::copy_file(sans, root / "lib" / "sub" / "DejaVuSans.ttf");
  const std::string lib = kShare + "lib/";
  const TEntry font = EntryOf("DejaVuSans.ttf", root / "lib" / "sub" / "DejaVuSans.ttf", 7);
  const char* text = std::getenv("QV_FUZZ_ITERATIONS");
  const int iterations = text && std::atoi(text) > 0 ? std::atoi(text) : 600;
  Start();
  TFakeUNCClient client(root);
  Activate(client);
  const uint32_t entry = 5;
  const std::string seed = TListing(1, 1)
                               .Folder(4, entry, lib, {{font}, {font, font}})
                               .Folder(0, entry, lib + "sub/", {{font}})
                               .Folder(1 | 8, entry, lib, {})
                               .File(3, kShare, {{font}})
                               .Bytes();
  // The cycle id and packet counter (12 bytes) stay; everything after may change.
  std::mt19937 random(1234);
  uint32_t counter = 0;
  for (int i = 0; i < iterations; ++i) {
    std::string mutant = seed;
    switch (i % 4) {
      case 0:  // flipped bytes
        for (int n = 1 + static_cast<int>(random() % 8); n > 0; --n)
          mutant[12 + random() % (mutant.size() - 12)] ^= static_cast<char>(1 + random() % 255);
        break;
      case 1:  // cut short
        mutant.resize(12 + random() % (mutant.size() - 12));
        break;
      case 2: {  // a length or count at its extreme
        const size_t at = 12 + random() % (mutant.size() - 16);
        const uint32_t value = random() % 2 ? 0xFFFFFFFFu : 0x7FFFFFFFu;
        std::memcpy(mutant.data() + at, &value, 4);
        break;
      }
      default:  // a run of bytes repeated
        mutant.insert(12 + random() % (mutant.size() - 12), std::string(1 + random() % 64, mutant[20]));
    }
    TBinarySerializer head;
    head.WriteCardinal(1);
    head.WriteCardinal(++counter);
    mutant.replace(0, 12, head.AsRawByteString());
    Provider().AddLocatorUNCData(TExactListing::Make(mutant));
  }
  Provider().WaitForPacketsTaken(counter, 120000);
  ASSERT_EQ(Provider().PacketsTaken(), counter);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources"), 0);

  // Read answers cut short, with counts beyond their bytes, for no request.
  for (int i = 0; i < 200; ++i) {
    std::string answer(8 + random() % 40, '\0');
    for (char& c : answer)
      c = static_cast<char>(random());
    if (i % 2)
      platform::PutLE32(reinterpret_cast<uint8_t*>(answer.data()) + 4, static_cast<uint32_t>(answer.size() - 8));
    ASSERT_TRUE(client.Send(kGETR, answer));
  }

  // The service asks for the entry; the client's valid listing is indexed.
  const uint32_t real = static_cast<uint32_t>(AddShareEntry(lib));
  ASSERT_TRUE(client.Nth(kIDXP));
  ASSERT_TRUE(client.Send(kIDXD, TListing(1, ++counter).Folder(1 | 4, real, lib, {}).Folder(1, real, lib + "sub/", {{font}}).Bytes()));
  ASSERT_TRUE(client.Send(kIDXD, TListing(1, ++counter).Finish().Bytes()));
  ASSERT_TRUE(WaitForLibraryIdle()) << Query("SELECT * FROM library");
  EXPECT_EQ(Query("SELECT R.file_full_name, P.path FROM resources AS R, resource_paths AS P WHERE P.id = "
                  "R.file_path_id"),
            "DEJAVUSANS.TTF|" + lib + "sub/\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), 1);
}

TEST_F(UNCLocator, AShareListedByTheSessionClientIsCataloguedAsItsLocalTreeWouldBe) {
  QV_CORPUS_FILE(pfm, "texlive-fonts-recommended", kTimesPfm);
  const fs::path runtime = TestDir("runtime");
  const fs::path share = runtime / "gvfs" / "smb-share:server=fontsrv,share=fonts";
  const fs::path lib = share / "lib";
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSerif.ttf"})
    CopyCorpus(lib, "fonts-dejavu-core", std::string(kDejaVu) + name);
  CopyCorpus(lib / "mono", "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSansMono.ttf");
  CopyCorpus(lib / "type1", "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfm");
  CopyCorpus(lib / "type1", "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfb");
  // The outline file one folder up from its metrics file.
  CopyCorpus(lib / "type1" / "deeper", "texlive-fonts-recommended", std::string(kTimes) + "utmb8a.pfm");
  CopyCorpus(lib / "type1", "texlive-fonts-recommended", std::string(kTimes) + "utmb8a.pfb");
  testing::WriteAll(lib / "mono" / "notes.txt", "no font");

  const std::string resourcesSQL =
      "SELECT R.file_full_name, R.signature1, R.file_modified, R.parent_id = -1 FROM resources AS R ORDER BY 1, 2";
  const auto pathsBelow = [&](const std::string& aPrefix) {
    std::string rows;
    std::istringstream in(Query("SELECT path FROM resource_paths ORDER BY 1"));
    for (std::string line; std::getline(in, line);)
      if (line.rfind(aPrefix, 0) == 0)
        rows += line.substr(aPrefix.size()) + "\n";
    return rows;
  };

  // The tree by its local path.
  Start();
  AddFolder(lib);
  const std::string localResources = Query(resourcesSQL);
  const int64_t localFonts = Count("SELECT COUNT(*) FROM fonts");
  const std::string localPaths = pathsBelow(lib.string() + "/");
  ASSERT_GE(localFonts, 5);
  Stop();
  fs::remove_all(fs::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());

  // The same tree as the share, listed and read by the session client.
  Start();
  testing::HostProgram host({QV_NIMBREL_HOST, "unclocator", "300"}, {"XDG_RUNTIME_DIR=" + runtime.string()});
  ASSERT_TRUE(host.WaitForLine("unc locator"));
  ASSERT_TRUE(testing::Eventually([&] { return Node().ActiveClient() != 0; }, 60s));
  ASSERT_TRUE(Module<TLibraryManager>().AddEntry(kShare + "lib/", 2, 0, ServiceRequester()));
  ASSERT_TRUE(WaitForLibraryIdle()) << Query("SELECT * FROM library");
  EXPECT_EQ(Query(resourcesSQL), localResources);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), localFonts);
  EXPECT_EQ(pathsBelow(kShare + "lib/"), localPaths);
  EXPECT_EQ(pathsBelow(runtime.string()), "");  // nothing in local form
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources_error"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources_noaccess"), 0);
  EXPECT_EQ(host.Stop(), 0);
  // The client gone, the entry waits for the next one.
  ASSERT_TRUE(fWaiter->WaitUntil([&] { return Count("SELECT COUNT(*) FROM library WHERE (flags & 1024) <> 0") == 1; }));
}

} // namespace unclocator_test
} // namespace
} // namespace qv
