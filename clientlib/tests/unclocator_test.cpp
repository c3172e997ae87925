// The client's UNC locator node over an in-process router: a share stood in
// for by a local folder in the gvfs place, the batches it sends for folder
// and file requests (records, flags, counters, the closing batch), the
// batch that 8000 files force, outline files beside a metrics file and one
// folder up, reads answered with the files' bytes, and what it answers for
// paths that are no share.
#include "clientlib/fontlib/nodes/unclocator.h"

#include "clientlib/tanglewood/unclocator.h"
#include "clientlib/tests/loopback_router.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/serialization.h"
#include "platform/byteorder.h"
#include "protocol/qvlmxapi/commands.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <vector>

namespace qv::fontlib {
namespace {
namespace unclocator_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TLoopbackRouter;

// Packet signatures the tests send or wait for. IDXP asks for a folder, IDXF for a single font's
// files and GETR for file bytes. The node announces itself with SUNC, sends its batches as IDXD
// and answers a read under GETR again, so GETR travels both ways.
constexpr std::uint32_t kSUNC = QVLMXSig("SUNC");
constexpr std::uint32_t kIDXP = QVLMXSig("IDXP");
constexpr std::uint32_t kIDXF = QVLMXSig("IDXF");
constexpr std::uint32_t kABRT = QVLMXSig("ABRT");
constexpr std::uint32_t kGETR = QVLMXSig("GETR");
constexpr std::uint32_t kIDXD = QVLMXSig("IDXD");

// A batch as read back.
struct Entry {
  // Normally the bare file name. An outline found one folder up has its full share path here
  // instead, because the record's Path names the metrics file's folder.
  std::string Name;
  uint64_t Created, Modified, Size;
  uint32_t Touched;
};
struct Record {
  std::string Kind;  // "FLDR" or "FILE"
  // Bit 4 marks the requested root and bit 1 a finished scan, so a small folder sent in one piece
  // has 5. FILE records carry no flag byte and keep the 0.
  uint8_t Flags = 0;
  uint32_t Id = 0;   // library entry or request id
  std::string Path;
  uint32_t Touched = 0;
  // The outer list has one element per font, the inner one the files of that font: the metrics
  // file first, then its outline if one was found.
  std::vector<std::vector<Entry>> Files;
};
struct Batch {
  uint32_t Cycle = 0, Counter = 0;
  std::vector<Record> Records;
  bool Closing = false;
};

// Reads cycle and counter, then records until the SEOD marker. Markers are four letters read as
// one number from the lowest byte up: 0x444F4553 holds 53 45 4F 44, which is "SEOD".
Batch Decode(const std::string& aBytes) {
  Batch batch;
  TBinaryDeSerializer in(aBytes.data(), aBytes.size());
  batch.Cycle = in.ReadCardinal();
  batch.Counter = in.ReadCardinal();
  for (;;) {
    const int32_t marker = in.ReadInteger();
    if (marker == 0x444F4553)  // SEOD
      break;
    // FINS does not end the batch. It sets the closing mark and reading goes on, so a closing
    // batch still needs its SEOD.
    if (marker == 0x534E4946) {  // FINS
      batch.Closing = true;
      continue;
    }
    Record r;
    r.Kind = marker == 0x52444C46 ? "FLDR" : "FILE";
    // The flag byte exists in folder records alone. Reading it for a FILE record too would shift
    // the id and every field after it by one byte.
    if (r.Kind == "FLDR")
      r.Flags = in.ReadByte();
    r.Id = in.ReadCardinal();
    r.Path = in.ReadString();
    r.Touched = in.ReadCardinal();
    for (int32_t f = in.ReadInteger(); f > 0; --f) {
      std::vector<Entry> file;
      // The braced initializer in the loop body evaluates its reads from left to right, so they
      // follow the order of the bytes: name, created, modified, size, touched. As plain function
      // arguments the order would be open.
      for (int32_t e = in.ReadInteger(); e > 0; --e)
        file.push_back({in.ReadString(), in.ReadUInt64(), in.ReadUInt64(), in.ReadUInt64(), in.ReadCardinal()});
      r.Files.push_back(file);
    }
    batch.Records.push_back(r);
  }
  // Leftover bytes mean that a field was read with the wrong width or that a count was too small,
  // even if the values so far looked plausible.
  EXPECT_EQ(in.Remaining(), 0u);
  return batch;
}

// Collects what the node sends. The router's threads append while the test thread reads, so
// packets is touched under lock, and each new packet wakes the waiting test.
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
  // Waits for a batch that closes a cycle (or aCount packets of aCommand).
  bool WaitFor(std::uint32_t aCommand, std::size_t aCount) {
    // The count runs from the start of the test, not from the previous wait. A test that has
    // already seen one packet of a command must ask for two to wait for the next.
    std::unique_lock guard(lock);
    return changed.wait_for(guard, 60s, [&] { return Of(aCommand).size() >= aCount; });
  }
  // Waits until aCount cycles were closed and every batch of them arrived.
  bool WaitForClosing(std::size_t aCount = 1) {
    std::unique_lock guard(lock);
    // Batches may arrive out of order, so seeing the closing one is not enough. If it comes first
    // with counter 2, one batch is seen against two expected and the wait goes on; once batch 1
    // arrives the numbers match. This relies on counters that start at 1 in each cycle, with 0
    // left to mean that no closing batch has come.
    return changed.wait_for(guard, 60s, [&] {
      std::map<uint32_t, std::pair<uint32_t, uint32_t>> cycles;  // cycle: batches seen, closing counter
      for (const std::string& p : Of(kIDXD)) {
        const Batch b = Decode(p);
        ++cycles[b.Cycle].first;
        if (b.Closing)
          cycles[b.Cycle].second = b.Counter;
      }
      std::size_t closed = 0;
      for (const auto& [cycle, seen] : cycles)
        closed += seen.second != 0 && seen.first == seen.second ? 1 : 0;
      return closed >= aCount;
    });
  }
  // Takes no lock itself, so the caller must hold it. The wait predicates call it with the lock
  // held, and std::mutex cannot be locked twice by one thread.
  std::vector<std::string> Of(std::uint32_t aCommand) const {
    std::vector<std::string> out;
    for (const auto& [command, payload] : packets)
      if (command == aCommand)
        out.push_back(payload);
    return out;
  }
  // In the order they were sent: the router hands them over on several
  // threads, so they may arrive in another.
  std::vector<Batch> Batches() {
    // Locks for itself, unlike Of, so it must not be called from a wait predicate or while a test
    // holds the lock.
    std::lock_guard guard(lock);
    std::vector<Batch> out;
    for (const std::string& p : Of(kIDXD))
      out.push_back(Decode(p));
    std::stable_sort(out.begin(), out.end(), [](const Batch& a, const Batch& b) {
      return a.Cycle != b.Cycle ? a.Cycle < b.Cycle : a.Counter < b.Counter;
    });
    return out;
  }
};

// Builds an IDXP or IDXF request: four bytes of id, two option bytes, the path length at offset 6,
// the UTF-16 path and one spare byte. For IDXP, byte 4 asks for all files instead of fonts and
// byte 5 for subfolders. "//fontsrv/fonts/lib/" has 20 characters, so the payload is 10 + 40 + 1 =
// 51 bytes.
std::string PathPayload(uint32_t aFirst, uint8_t aByte4, uint8_t aByte5, const std::string& aPath) {
  const std::string text = Utf8ToUtf16LE(aPath);
  std::string payload(10, '\0');
  platform::PutLE32(reinterpret_cast<uint8_t*>(payload.data()), aFirst);
  payload[4] = static_cast<char>(aByte4);
  payload[5] = static_cast<char>(aByte5);
  // The length counts UTF-16 units, not bytes, hence the division by two.
  platform::PutLE32(reinterpret_cast<uint8_t*>(payload.data()) + 6, static_cast<uint32_t>(text.size() / 2));
  return payload + text + std::string(1, '\0');
}

void Write(const fs::path& aFile, const std::string& aBytes) {
  fs::create_directories(aFile.parent_path());
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before a request can make the node look at it.
  std::ofstream(aFile, std::ios::binary) << aBytes;
}

uint64_t ModifiedOf(const fs::path& aFile) {
  struct stat st {};
  ::stat(aFile.c_str(), &st);
  return static_cast<uint64_t>(st.st_mtim.tv_sec);
}

class UNCLocatorNode : public ::testing::Test {
protected:
  void SetUp() override {
    // The user's runtime folder, with the share's gvfs mount standing in.
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // An unset variable is kept apart from an empty one, so that TearDown can unset it again
    // instead of leaving it empty.
    fOldRuntime = old ? std::optional<std::string>(old) : std::nullopt;
    const fs::path runtime = ::qv::testing::ScratchDir("runtime");
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // gvfs names an SMB mount by server and share, so this folder is what //fontsrv/fonts/ leads
    // to. It has to exist before a test asks for the share.
    fShare = runtime / "gvfs" / "smb-share:server=fontsrv,share=fonts";
    fs::create_directories(fShare);
    fRouter = std::make_shared<TLoopbackRouter>([this](TLoopbackRouter&, TQVLMXCommand& aCommand) {
      fSent.Add(aCommand);
    });
    // Activated before the node is created, because the node announces itself with SUNC at
    // creation and one test waits for that packet.
    fRouter->SetActive(true);
    fNode = TFontLibUNCLocatorNode::CreateInstance(fRouter);
  }
  void TearDown() override {
    // The node is released first, then the router stopped, and the environment is put back last,
    // when neither can still be working with the test's folder.
    if (fNode)
      fNode->Release();
    fRouter->Stop();
    if (fOldRuntime)
      ::setenv("XDG_RUNTIME_DIR", fOldRuntime->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
  }

  void FromService(std::uint32_t aCommand, const std::string& aPayload) {
    TQVLMXCommandRef packet(TQVLMXCommand::CreateCopyBuffer(aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
    packet->SetCommandSig(aCommand);
    // The destination id is what brings the packet to the locator node. Answers come back through
    // fSent, so a test waits there after calling this.
    packet->SetDestNID(kNodeUNCLocator);
    fRouter->Deliver(std::move(packet));
  }

  // The files of all records of all batches for aPath, in order.
  std::vector<std::vector<Entry>> FilesOf(const std::string& aPath) {
    // Covers every cycle so far. A folder asked for twice gives the files of both answers, one
    // after the other.
    std::vector<std::vector<Entry>> files;
    for (const Batch& b : fSent.Batches())
      for (const Record& r : b.Records)
        if (r.Path == aPath)
          files.insert(files.end(), r.Files.begin(), r.Files.end());
    return files;
  }

  std::optional<std::string> fOldRuntime;
  fs::path fShare;
  Sent fSent;
  std::shared_ptr<TLoopbackRouter> fRouter;
  TFontLibQVLMXClientNode* fNode = nullptr;
};

TEST_F(UNCLocatorNode, AFolderRequestGivesOneRootRecordThenTheClosingBatch) {
  Write(fShare / "lib" / "a.ttf", "font a");
  Write(fShare / "lib" / "B.OTF", "font b");
  Write(fShare / "lib" / "readme.txt", "text");
  Write(fShare / "lib" / "sub" / "c.ttf", "not recursive");
  ASSERT_TRUE(fSent.WaitFor(kSUNC, 1));  // announced at creation
  FromService(kIDXP, PathPayload(7, 0, 0, "//fontsrv/fonts/lib/"));
  ASSERT_TRUE(fSent.WaitForClosing());
  const std::vector<Batch> batches = fSent.Batches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].Cycle, 1u);
  EXPECT_EQ(batches[0].Counter, 1u);
  EXPECT_FALSE(batches[0].Closing);
  ASSERT_EQ(batches[0].Records.size(), 1u);
  const Record& root = batches[0].Records[0];
  EXPECT_EQ(root.Kind, "FLDR");
  EXPECT_EQ(root.Flags, 5);  // root and scanned
  EXPECT_EQ(root.Id, 7u);
  EXPECT_EQ(root.Path, "//fontsrv/fonts/lib/");
  EXPECT_NEAR(static_cast<double>(root.Touched), static_cast<double>(std::time(nullptr)), 60);
  // A folder is listed in no particular order, so the files are looked up by name and not by
  // position.
  std::map<std::string, Entry> files;
  for (const auto& file : root.Files) {
    ASSERT_EQ(file.size(), 1u);
    files[file[0].Name] = file[0];
  }
  // readme.txt is no font and sub was not asked for, which leaves two. B.OTF shows that the
  // extension is matched without regard to case.
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files["a.ttf"].Size, 6u);
  EXPECT_EQ(files["a.ttf"].Modified, ModifiedOf(fShare / "lib" / "a.ttf"));  // seconds since 1970
  EXPECT_EQ(files["a.ttf"].Touched, root.Touched);
  EXPECT_EQ(files.count("B.OTF"), 1u);
  EXPECT_EQ(batches[1].Cycle, 1u);
  EXPECT_EQ(batches[1].Counter, 2u);
  EXPECT_TRUE(batches[1].Closing);
  EXPECT_TRUE(batches[1].Records.empty());

  // All files, recursive: every file and the subfolder; the next cycle.
  FromService(kIDXP, PathPayload(8, 1, 1, "//fontsrv/fonts/lib/"));
  ASSERT_TRUE(fSent.WaitForClosing(2));
  std::vector<std::string> names;
  for (const auto& file : FilesOf("//fontsrv/fonts/lib/"))
    names.push_back(file[0].Name);
  EXPECT_EQ(names.size(), 5u);  // two fonts of the first cycle, then three files
  ASSERT_EQ(FilesOf("//fontsrv/fonts/lib/sub/").size(), 1u);
  // Indexes 0 and 1 are the two batches of the first cycle, so index 2 is where the second begins.
  // The cycle number goes up while the counter starts again at 1.
  const Batch first = fSent.Batches().at(2);
  EXPECT_EQ(first.Cycle, 2u);
  EXPECT_EQ(first.Counter, 1u);
}

TEST_F(UNCLocatorNode, OutlineFilesBesideAndOneFolderUpAndSingleFilePairs) {
  // times has its outline beside it, helv.pfm lies in deep with its outline one folder up in t1,
  // and lonely has none. These are the three ways a metrics file can turn out.
  Write(fShare / "lib" / "t1" / "times.pfm", "pfm");
  Write(fShare / "lib" / "t1" / "times.pfb", "pfb outline");
  Write(fShare / "lib" / "t1" / "deep" / "helv.pfm", "pfm");
  Write(fShare / "lib" / "t1" / "helv.pfb", "parent outline");
  Write(fShare / "lib" / "t1" / "deep" / "lonely.pfm", "pfm");
  FromService(kIDXP, PathPayload(3, 0, 1, "//fontsrv/fonts/lib/"));
  ASSERT_TRUE(fSent.WaitForClosing());
  std::map<std::string, std::vector<Entry>> byName;
  for (const std::string folder : {"//fontsrv/fonts/lib/t1/", "//fontsrv/fonts/lib/t1/deep/"})
    for (const auto& file : FilesOf(folder))
      byName[file[0].Name] = file;
  ASSERT_EQ(byName.size(), 3u);  // .pfb files are no fonts of their own
  ASSERT_EQ(byName["times.pfm"].size(), 2u);
  EXPECT_EQ(byName["times.pfm"][1].Name, "times.pfb");
  EXPECT_EQ(byName["times.pfm"][1].Size, 11u);
  EXPECT_EQ(byName["times.pfm"][1].Modified, ModifiedOf(fShare / "lib" / "t1" / "times.pfb"));
  ASSERT_EQ(byName["helv.pfm"].size(), 2u);
  // The outline is not in the folder named by the record, so a bare name would point to the wrong
  // place; the full share path is expected instead.
  EXPECT_EQ(byName["helv.pfm"][1].Name, "//fontsrv/fonts/lib/t1/helv.pfb");
  EXPECT_EQ(byName["lonely.pfm"].size(), 1u);

  // A pair asked for on its own: one FILE record for the metrics file's folder.
  FromService(kIDXF, PathPayload(41, 0, 0, "//fontsrv/fonts/lib/t1/times.pfm|//fontsrv/fonts/lib/t1/times.pfb"));
  ASSERT_TRUE(fSent.WaitForClosing(2));
  // The last batch is the closing one of the second cycle, so the one before it carries the FILE
  // record.
  const Batch single = fSent.Batches().at(fSent.Batches().size() - 2);
  ASSERT_EQ(single.Records.size(), 1u);
  EXPECT_EQ(single.Records[0].Kind, "FILE");
  EXPECT_EQ(single.Records[0].Id, 41u);
  EXPECT_EQ(single.Records[0].Path, "//fontsrv/fonts/lib/t1/");
  EXPECT_EQ(single.Records[0].Touched, 0u);
  ASSERT_EQ(single.Records[0].Files.size(), 1u);
  ASSERT_EQ(single.Records[0].Files[0].size(), 2u);
  EXPECT_EQ(single.Records[0].Files[0][0].Name, "times.pfm");
  EXPECT_EQ(single.Records[0].Files[0][1].Name, "times.pfb");
  EXPECT_EQ(single.Records[0].Files[0][1].Size, 11u);
}

TEST_F(UNCLocatorNode, EightThousandFilesForceABatchAtOnce) {
  const fs::path lib = fShare / "many";
  fs::create_directories(lib);
  // One file more than a batch holds, so that a remainder is left after the batch the 8000th file
  // forces.
  for (int i = 0; i < 8001; ++i)
    std::ofstream(lib / ("f" + std::to_string(i) + ".ttf")).put('x');
  FromService(kIDXP, PathPayload(1, 0, 0, "//fontsrv/fonts/many/"));
  ASSERT_TRUE(fSent.WaitForClosing());
  const std::vector<Batch> batches = fSent.Batches();
  // The 8000th file sends a batch at once, the forced one takes the rest,
  // then the closing one; a slow machine may add batches sent by time.
  ASSERT_GE(batches.size(), 3u);
  std::size_t total = 0;
  // Leaves out the last batch, which closes the cycle and has no records; at(0) on it would throw.
  for (std::size_t i = 0; i + 1 < batches.size(); ++i) {
    const std::size_t files = batches[i].Records.at(0).Files.size();
    EXPECT_LE(files, 8000u);
    total += files;
  }
  EXPECT_EQ(total, 8001u);
  // The exact split can be checked only if no batch was sent by time: 8000 files, then 1, then the
  // closing batch. The unscanned root has flags 4, and the record with the rest 4 + 1 + 8 = 13.
  if (batches.size() == 3) {
    EXPECT_EQ(batches[0].Records.at(0).Files.size(), 8000u);
    EXPECT_EQ(batches[0].Records.at(0).Flags, 4);  // not scanned yet
    EXPECT_EQ(batches[1].Records.at(0).Flags, 4 | 1 | 8);
  }
  EXPECT_TRUE(batches.back().Closing);
  // Counters run from 1 without gaps, so the closing one equals the number of batches.
  // WaitForClosing relies on the same rule.
  EXPECT_EQ(batches.back().Counter, batches.size());
}

TEST_F(UNCLocatorNode, ReadsAnswerWithTheBytesAndUnreachablePathsWithNothing) {
  Write(fShare / "r" / "one.pfm", "metrics");
  Write(fShare / "r" / "one.pfb", "outline bytes");
  // Builds a GETR payload: request id at 0, size of the path list at 4, the list from 8 on and one
  // spare byte that the size does not include.
  const auto request = [](int32_t aId, const std::vector<std::string>& aPaths) {
    TBinarySerializer paths;
    paths.WriteInteger(static_cast<int32_t>(aPaths.size()));
    for (const std::string& p : aPaths)
      paths.WriteString(std::string_view(p));
    std::string payload(8, '\0');
    platform::PutLE32(reinterpret_cast<uint8_t*>(payload.data()), static_cast<uint32_t>(aId));
    platform::PutLE32(reinterpret_cast<uint8_t*>(payload.data()) + 4, static_cast<uint32_t>(paths.Size()));
    return payload + paths.AsRawByteString() + std::string(1, '\0');
  };
  const struct {
    int32_t id;
    std::vector<std::string> paths;
    std::string first;
    bool more;
    std::string second;
  } cases[] = {
      {1, {"//fontsrv/fonts/r/one.pfm", "//fontsrv/fonts/r/one.pfb"}, "metrics", true, "outline bytes"},
      {2, {"//fontsrv/fonts/r/one.pfb"}, "outline bytes", false, ""},
      {3, {"//fontsrv/fonts/r/missing.ttf"}, "", false, ""},
      {4, {"/etc/passwd"}, "", false, ""},                      // no share
      {5, {"//fontsrv/fonts/r/../../../etc/passwd"}, "", false, ""},  // no steps up
      {6, {"//otherhost/fonts/r/one.pfb"}, "", false, ""},      // not mounted
  };
  for (const auto& c : cases)
    FromService(kGETR, request(c.id, c.paths));
  // Claims 5000 bytes of path list where far fewer follow. The node has to answer this as well, or
  // the wait for seven answers below fails.
  std::string truncated = request(7, {"//fontsrv/fonts/r/one.pfb"});
  platform::PutLE32(reinterpret_cast<uint8_t*>(truncated.data()) + 4, 5000);  // more bytes than sent
  FromService(kGETR, truncated);
  ASSERT_TRUE(fSent.WaitFor(kGETR, 7));
  // Keyed by request id, because the answers may arrive in another order than the requests.
  std::map<int32_t, std::string> answers;
  {
    std::lock_guard guard(fSent.lock);
    for (const std::string& p : fSent.Of(kGETR))
      answers[static_cast<int32_t>(platform::GetLE32(reinterpret_cast<const uint8_t*>(p.data())))] = p;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string& p = answers.at(c.id);
    const uint32_t size = platform::GetLE32(reinterpret_cast<const uint8_t*>(p.data()) + 4);
    // Checked before anything is decoded: 8 bytes of head, the announced size and a spare byte
    // must make up the whole packet. The reader is then given just the announced part.
    ASSERT_EQ(p.size(), 8u + size + 1u);
    TBinaryDeSerializer in(p.data() + 8, size);
    EXPECT_EQ(in.ReadCardinal(), c.first.size());
    EXPECT_EQ(in.ReadDataBlock(), c.first);
    // The boolean after a block tells whether another follows. Request 1 reads 7 bytes, true, then
    // 13 bytes; a path that cannot be served reads as length 0, an empty block and false.
    EXPECT_EQ(in.ReadBoolean(), c.more);
    if (c.more) {
      EXPECT_EQ(in.ReadCardinal(), c.second.size());
      EXPECT_EQ(in.ReadDataBlock(), c.second);
    }
    EXPECT_EQ(in.Remaining(), 0u);
  }
  // For the truncated request the test checks just that the answer's size agrees with its head,
  // not what the answer says.
  EXPECT_EQ(answers.at(7).size(), 8u + platform::GetLE32(reinterpret_cast<const uint8_t*>(answers.at(7).data()) + 4) + 1u);

  // A folder that is no share is sent scanned and empty.
  FromService(kIDXP, PathPayload(9, 0, 0, "/etc/"));
  // Reads open no cycle, so this folder request is the first one and its record is in batch 0.
  ASSERT_TRUE(fSent.WaitForClosing());
  const Batch b = fSent.Batches().at(0);
  ASSERT_EQ(b.Records.size(), 1u);
  EXPECT_EQ(b.Records[0].Flags, 5);
  EXPECT_TRUE(b.Records[0].Files.empty());
}

// Mutated requests of the service: each is ignored or answered, never a
// crash or an out-of-range read; the node goes on serving.
TEST_F(UNCLocatorNode, MutatedRequestsAreIgnoredOrAnswered) {
  Write(fShare / "z" / "a.ttf", "font");
  const char* text = std::getenv("QV_FUZZ_ITERATIONS");
  // An unset variable, text that is no number, zero and negative values all fall back to 400
  // rounds.
  const int iterations = text && std::atoi(text) > 0 ? std::atoi(text) : 400;
  TBinarySerializer paths;
  paths.WriteInteger(2);
  paths.WriteString(std::string_view("//fontsrv/fonts/z/a.ttf"));
  paths.WriteString(std::string_view("//fontsrv/fonts/z/b.pfb"));
  std::string getr(8, '\0');
  platform::PutLE32(reinterpret_cast<uint8_t*>(getr.data()) + 4, static_cast<uint32_t>(paths.Size()));
  getr += paths.AsRawByteString() + std::string(1, '\0');
  const std::pair<std::uint32_t, std::string> seeds[] = {
      {kIDXP, PathPayload(1, 0, 1, "//fontsrv/fonts/z/")},
      {kIDXF, PathPayload(2, 0, 0, "//fontsrv/fonts/z/a.ttf|//fontsrv/fonts/z/a.pfb")},
      {kABRT, std::string(11, '\0')},
      {kGETR, getr},
  };
  // A fixed seed gives the same mutants in every run, so a failing round can be repeated.
  std::mt19937 random(99);
  std::size_t reads = 0;
  for (int i = 0; i < iterations; ++i) {
    const auto& [command, seed] = seeds[i % 4];
    std::string mutant = seed;
    // Every third round cuts the request short, the others change one to four bytes. With four
    // seeds in turn, each seed gets both treatments within twelve rounds. The XOR value lies
    // between 1 and 255, so a single change is never without effect.
    if (i % 3 == 0)
      mutant.resize(random() % (mutant.size() + 1));
    else
      for (int n = 1 + static_cast<int>(random() % 4); n > 0; --n)
        mutant[random() % mutant.size()] ^= static_cast<char>(1 + random() % 255);
    if (mutant.empty())
      mutant = "x";
    // Eight bytes hold the id and the size. A shorter read request has no complete head, so no
    // answer to it is counted on.
    reads += command == kGETR && mutant.size() >= 8 ? 1 : 0;
    FromService(command, mutant);
  }
  // Every read with a request id is answered, however bad its paths.
  ASSERT_TRUE(fSent.WaitFor(kGETR, reads));
  FromService(kIDXP, PathPayload(77, 0, 0, "//fontsrv/fonts/z/"));
  std::unique_lock guard(fSent.lock);
  // Looks for request 77 itself, since nobody can tell how many cycles the mutants opened. The
  // lock is already held here, so this uses Of and not Batches.
  EXPECT_TRUE(fSent.changed.wait_for(guard, 60s, [&] {
    for (const std::string& p : fSent.Of(kIDXD))
      for (const Record& r : Decode(p).Records)
        if (r.Id == 77 && r.Files.size() == 1)
          return true;
    return false;
  }));
}

TEST(UNCSharePaths, MountsOfTheShareAreFound) {
  // Lines as Linux lists mounts, with the file system type and source after the dash. \040 is an
  // octal space and must come out as one. The first source differs from the requested share in
  // case, and the NFS source host:/path has to match //host/path.
  const std::string mountInfo =
      "36 35 98:0 / /mnt/fonts rw - cifs //FontSrv/Fonts rw\n"
      "37 35 98:1 / /mnt/deep\\040folder rw - cifs //fontsrv/other/sub rw\n"
      "38 35 0:44 / /mnt/nfs rw shared:1 - nfs4 nfshost:/export/type rw\n"
      "39 35 0:45 / /mnt/local rw - ext4 /dev/sda1 rw\n";
  // A null local means that no mapping may be found. //fontsrv/fontsX/ checks that a share name
  // matches as a whole and not as a prefix; //fontsrv/other/elsewhere/ lies outside the mounted
  // sub folder.
  const struct {
    const char* share;
    const char* local;
  } cases[] = {
      {"//fontsrv/fonts/lib/a.ttf", "/mnt/fonts/lib/a.ttf"},
      {"//fontsrv/fonts/", "/mnt/fonts/"},
      {"//fontsrv/other/sub/x/", "/mnt/deep folder/x/"},
      {"//nfshost/export/type/y.otf", "/mnt/nfs/y.otf"},
      {"//fontsrv/other/elsewhere/", nullptr},
      {"//fontsrv/fontsX/a.ttf", nullptr},
      {"//fontsrv/fonts/../x", nullptr},
      {"/mnt/fonts/lib/", nullptr},
      {"//", nullptr},
  };
  // With the variable unset, no gvfs folder of the user running the test can supply a mapping, and
  // the mount text decides alone.
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("XDG_RUNTIME_DIR");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.share);
    std::string local;
    EXPECT_EQ(MapSharePath(c.share, local, mountInfo), c.local != nullptr);
    if (c.local) {
      EXPECT_EQ(local, c.local);
    }
  }
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
}

} // namespace unclocator_test
} // namespace
} // namespace qv::fontlib
