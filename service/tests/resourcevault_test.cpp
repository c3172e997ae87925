// The resource vault in a running service on real fonts: storing and
// reading back, the container as an outside ZIP walker sees it, the index
// rows, copies on disk, containers that fill up, restarts, the integrity
// check, a full disk and appends whose index rows never reached the disk.
#include "foundation/hashing/crc32.h"
#include "platform/byteorder.h"
#include "protocol/qvlmxapi/commands/handshake/packets.h"
#include "protocol/tanglewood/errorcodes.h"
#include "service/lettermill/resourcevault/integrity.h"
#include "service/tanglewood/fontoperator.h"
#include "service/tests/vault_fixture.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace resourcevault_test {

using testing::AsString;
using testing::ReadAll;
using testing::RunningService;
using testing::RunProgram;
using testing::VaultExec;
using testing::VaultRows;

constexpr const char* kDejaVu = "fonts-dejavu-core";
constexpr const char* kDejaVuDir = "usr/share/fonts/truetype/dejavu/";
constexpr const char* kTimesDir = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/";

#define QV_DEJAVU(var, file) QV_CORPUS_FILE(var, kDejaVu, std::string(kDejaVuDir) + file)

class ResourceVault : public testing::VaultServiceTest {
protected:
  static std::string Container(int aNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "vault%03x.vlt", aNumber);
    return VaultFolder() + name;
  }
  static uint32_t SizeUsed(int aRow = 1) {
    return static_cast<uint32_t>(std::stoul(VaultRows("SELECT sizeused FROM datafiles WHERE id = " + std::to_string(aRow))));
  }
  // The used part of a container, as a pipe would carry it.
  static std::string UsedPart(int aNumber, uint32_t aSize) { return testing::ReadHead(Container(aNumber), aSize); }

  static void ExpectStored(TResourceVault& aVault, int32_t aId, const std::string& aData1, const std::string& aData2 = {}) {
    std::unique_ptr<uint8_t[]> b1, b2;
    uint32_t s1 = 0, s2 = 0;
    ASSERT_TRUE(aVault.GetResourceInMem(aId, b1, s2, s1, b2)) << "vault id " << aId;
    EXPECT_EQ(s1, aData1.size());
    EXPECT_TRUE(AsString(b1, s1) == aData1) << "vault id " << aId;
    EXPECT_EQ(s2, aData2.size());
    EXPECT_TRUE(AsString(b2, s2) == aData2) << "vault id " << aId;
  }

  static int32_t Add(TResourceVault& aVault, const std::string& aData1, const std::string& aData2 = {}) {
    return aVault.AddResource(aData1.data(), aData2.empty() ? nullptr : aData2.data(),
                              static_cast<uint32_t>(aData2.size()), static_cast<uint32_t>(aData1.size()));
  }

  static uint32_t Marker(int aNumber, uint32_t aSizeUsed) {
    const std::string bytes = testing::ReadHead(Container(aNumber), aSizeUsed);
    return aSizeUsed >= 4 && bytes.size() >= aSizeUsed
               ? platform::GetLE32(reinterpret_cast<const uint8_t*>(bytes.data() + aSizeUsed - 4))
               : 0;
  }

  void Fresh() {
    fs::remove_all(fs::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());
  }
};

// The names bsdtar lists, in order.
std::vector<std::string> ListedNames(const std::string& aListing) {
  std::vector<std::string> names;
  std::istringstream lines(aListing);
  std::string line;
  while (std::getline(lines, line))
    names.push_back(line.substr(line.find_last_of(' ') + 1));
  return names;
}

TEST_F(ResourceVault, FontsGoIntoAReservedContainerThatAnOutsideZipWalkerReads) {
  QV_DEJAVU(ttfPath, "DejaVuSans.ttf");
  QV_CORPUS_FILE(ttcPath, "fonts-wqy-microhei", "usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  QV_CORPUS_FILE(pfbPath, "texlive-fonts-recommended", std::string(kTimesDir) + "utmr8a.pfb");
  QV_CORPUS_FILE(pfmPath, "texlive-fonts-recommended", std::string(kTimesDir) + "utmr8a.pfm");
  const std::string ttf = ReadAll(ttfPath), ttc = ReadAll(ttcPath), pfb = ReadAll(pfbPath), pfm = ReadAll(pfmPath);
  const auto crc = [](const std::string& s) { return std::to_string(TCRC32Hash::HashValue(s.data(), s.size())); };
  SetVaultParameters(TVaultParameters());  // the service's own sizes

  {
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    struct stat st;
    ASSERT_EQ(::stat(Container(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0x20000000);
    EXPECT_GE(static_cast<int64_t>(st.st_blocks) * 512, 0x20000000) << "the space is not reserved";
    EXPECT_EQ(VaultRows("SELECT name, reserved, sizeused, metaoffset, file_count, finalize_sig FROM datafiles"),
              "vault000.vlt|536870912|4138|38|0|0\n");
    const std::string head = UsedPart(0, 4138);
    std::array<uint8_t, 16> guid;
    std::memcpy(guid.data(), head.data() + 48, 16);
    EXPECT_EQ(VaultRows("SELECT guid FROM datafiles"), GUIDToString(guid) + "\n");

    TResourceVault& vault = service.Vault();
    EXPECT_EQ(Add(vault, ttf), 1);
    EXPECT_EQ(Add(vault, ttc), 2);
    EXPECT_EQ(Add(vault, pfm, pfb), 3);

    EXPECT_EQ(VaultRows("SELECT id, numfiles, startindex FROM entries ORDER BY id"), "1|1|1\n2|1|2\n3|2|3\n");
    // The same through the sqlite3 program.
    const testing::TProgramResult cli =
        RunProgram({"/usr/bin/sqlite3", TVaultDBMgr::Path(), "SELECT id, numfiles, startindex FROM entries"}, "");
    EXPECT_EQ(cli.Status, 0) << cli.Err;
    EXPECT_EQ(cli.Out, "1|1|1\n2|1|2\n3|2|3\n");
    EXPECT_EQ(VaultRows("SELECT id, datafile_id, available, internal_name, original_name, file_size, file_hash "
                        "FROM files ORDER BY id"),
              "1|1|Y||%stream%a|" + std::to_string(ttf.size()) + "|" + crc(ttf) + "\n" +
              "2|1|Y||%stream%a|" + std::to_string(ttc.size()) + "|" + crc(ttc) + "\n" +
              "3|1|Y||%stream%a|" + std::to_string(pfm.size()) + "|" + crc(pfm) + "\n" +
              "4|1|Y||%stream%b|" + std::to_string(pfb.size()) + "|" + crc(pfb) + "\n");
    EXPECT_EQ(VaultRows("SELECT header_offset, file_offset FROM files WHERE id = 1"), "4134|4173\n");
    EXPECT_EQ(VaultRows("SELECT sizeused = (SELECT MAX(file_offset + file_size + 4) FROM files), file_count "
                        "FROM datafiles"),
              "1|4\n");
    ExpectStored(vault, 1, ttf);
    ExpectStored(vault, 2, ttc);
    ExpectStored(vault, 3, pfm, pfb);

    // The used part through a pipe: bsdtar's streaming reader walks the
    // local headers to the end-of-data marker.
    const std::string used = UsedPart(0, SizeUsed());
    const testing::TProgramResult list = RunProgram({"/usr/bin/bsdtar", "-tvf", "-"}, used);
    EXPECT_EQ(list.Status, 0) << list.Err;
    EXPECT_EQ(ListedNames(list.Out),
              (std::vector<std::string>{"__META__", "%stream%a", "%stream%a", "%stream%a", "%stream%b"}))
        << list.Out;
    const testing::TProgramResult extract = RunProgram({"/usr/bin/bsdtar", "-xOf", "-", "%stream%*"}, used);
    EXPECT_EQ(extract.Status, 0) << extract.Err;
    EXPECT_EQ(extract.Err, "");
    EXPECT_EQ(extract.Out.size(), ttf.size() + ttc.size() + pfm.size() + pfb.size());
    EXPECT_TRUE(extract.Out == ttf + ttc + pfm + pfb) << "the stored files differ from the fonts added";
  }

  RunningService again;
  ASSERT_TRUE(again.Started()) << again.Instance().LastError();
  ExpectStored(again.Vault(), 1, ttf);
  ExpectStored(again.Vault(), 2, ttc);
  ExpectStored(again.Vault(), 3, pfm, pfb);
  // A service that ran less than five minutes never looked at the last check.
  int64_t last = 0;
  EXPECT_FALSE(again.Settings().ReadInt64Ex("system", "vault.lastintegritycheck", last));
}

TEST_F(ResourceVault, CopiesAreNamedAfterTheVaultIdAndNeverOverwriteAFile) {
  QV_DEJAVU(ttfPath, "DejaVuSansMono.ttf");
  QV_CORPUS_FILE(pfbPath, "texlive-fonts-recommended", std::string(kTimesDir) + "utmr8a.pfb");
  QV_CORPUS_FILE(pfmPath, "texlive-fonts-recommended", std::string(kTimesDir) + "utmr8a.pfm");
  const std::string ttf = ReadAll(ttfPath), pfb = ReadAll(pfbPath), pfm = ReadAll(pfmPath);
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  TResourceVault& vault = service.Vault();
  VaultExec("DELETE FROM sqlite_sequence WHERE name = 'entries'");
  VaultExec("INSERT INTO sqlite_sequence (name, seq) VALUES ('entries', 254)");
  ASSERT_EQ(Add(vault, ttf), 255);
  ASSERT_EQ(Add(vault, pfm, pfb), 256);
  const std::string folder = testing::ScratchDir("copies").string();

  struct Case {
    int32_t id;
    const char* preferred;
    const char* path1;
    const char* path2;  // "" for one file
  };
  const Case cases[] = {
      {255, "", "cache_000000ffa.dat", ""},
      {255, "", "cache_000000ffa(1).dat", ""},
      {256, "", "cache_00000100a.dat", "cache_00000100b.dat"},
      {256, "Times.pfm", "Times.pfm", "Times.pfb"},
      {256, "Times.pfm", "Times(1).pfm", "Times(1).pfb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path1);
    TResourceData data;
    vault.GetResourceByPath(c.id, folder, data, false, c.preferred);
    ASSERT_EQ(data.State, rsSaved);
    EXPECT_EQ(data.VaultId, c.id);
    EXPECT_FALSE(data.Blob1 || data.Blob2);
    const std::string p1 = folder + "/" + c.path1;
    const std::string p2 = *c.path2 ? folder + "/" + c.path2 : std::string();
    EXPECT_EQ(data.Path1, p1);
    EXPECT_EQ(data.Path2, p2);
    EXPECT_EQ(data.AbsolutePath, p2.empty() ? p1 : p1 + "|" + p2);
    EXPECT_TRUE(ReadAll(p1) == (c.id == 255 ? ttf : pfm));
    if (!p2.empty()) {
      EXPECT_TRUE(ReadAll(p2) == pfb);
    }
    struct stat st;
    ASSERT_EQ(::stat(p1.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "copies are readable by every local user, writable by the service";
  }
  // One of a pair taken moves both to the next number.
  testing::WriteAll(folder + "/Times(2).pfb", "taken");
  TResourceData pair;
  vault.GetResourceByPath(256, folder, pair, false, "Times.pfm");
  EXPECT_EQ(pair.AbsolutePath, folder + "/Times(3).pfm|" + folder + "/Times(3).pfb");
  EXPECT_EQ(ReadAll(folder + "/Times(2).pfb"), "taken");

  // In memory only, or where nothing can be written: the bytes, no file.
  const std::string blocked = folder + "/not-a-folder";
  testing::WriteAll(blocked, "");
  for (const auto& [where, inMemory] : {std::pair{folder, true}, std::pair{blocked, false}}) {
    TResourceData data;
    vault.GetResourceByPath(256, where, data, inMemory, "");
    ASSERT_EQ(data.State, rsBlobs);
    EXPECT_TRUE(AsString(data.Blob1, data.Size1) == pfm);
    EXPECT_TRUE(AsString(data.Blob2, data.Size2) == pfb);
    EXPECT_FALSE(fs::exists(data.Path1));
  }

  // Deleted entries answer false; a deleted second file alone is an error.
  vault.DeleteResource(255);
  EXPECT_EQ(VaultRows("SELECT available FROM files WHERE id = 1"), "2\n");
  std::unique_ptr<uint8_t[]> b1, b2;
  uint32_t s1 = 0, s2 = 0;
  EXPECT_FALSE(vault.GetResourceInMem(255, b1, s2, s1, b2));
  EXPECT_FALSE(b1);
  TResourceData gone;
  vault.GetResourceByPath(255, folder, gone, false, "");
  EXPECT_EQ(gone.State, rsInvalid);
  EXPECT_FALSE(vault.GetResourceInMem(9999, b1, s2, s1, b2));
  VaultExec("UPDATE files SET available = 2 WHERE id = 3");
  EXPECT_RAISES(vault.GetResourceInMem(256, b1, s2, s1, b2), EResourceVaultException,
                "Hey! you are requesting an item from the vault that was deleted!!!!");
}

TEST_F(ResourceVault, AFullContainerIsFinalisedAndBothLoadAfterARestart) {
  std::vector<std::string> fonts;
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                           "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"}) {
    QV_DEJAVU(path, name);
    fonts.push_back(ReadAll(path));
  }
  uint32_t closeSig = 0;
  {
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    for (std::size_t i = 0; i < fonts.size(); ++i)
      EXPECT_EQ(Add(service.Vault(), fonts[i]), static_cast<int32_t>(i + 1));
    ASSERT_EQ(service.Vault().DataFileCount(), 2u);
    // Grown in whole steps up to the finalising size, then closed.
    EXPECT_EQ(fs::file_size(Container(0)), 2u << 20);
    TVaultDataFile first;
    ASSERT_TRUE(first.QuickLoadFromFile(Container(0), SizeUsed(1),
                                        static_cast<uint32_t>(std::stoul(VaultRows("SELECT file_count FROM datafiles WHERE id = 1"))),
                                        false));
    EXPECT_EQ(first.MetaData().Status, zmsClosed);
    closeSig = first.MetaData().CloseSig;
    EXPECT_EQ(VaultRows("SELECT finalize_sig, file_count, (SELECT COUNT(*) FROM files WHERE datafile_id = 1) FROM "
                        "datafiles WHERE id = 1"),
              std::to_string(closeSig) + "|3|3\n");
    EXPECT_EQ(VaultRows("SELECT name, finalize_sig FROM datafiles WHERE id = 2"), "vault001.vlt|0\n");
    for (std::size_t i = 0; i < fonts.size(); ++i)
      ExpectStored(service.Vault(), static_cast<int32_t>(i + 1), fonts[i]);
  }
  // A lost signature of a closed container is written again.
  VaultExec("UPDATE datafiles SET finalize_sig = 0 WHERE id = 1");
  {
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    EXPECT_EQ(service.Vault().DataFileCount(), 2u);
    for (std::size_t i = 0; i < fonts.size(); ++i)
      ExpectStored(service.Vault(), static_cast<int32_t>(i + 1), fonts[i]);
  }
  EXPECT_EQ(VaultRows("SELECT finalize_sig FROM datafiles WHERE id = 1"), std::to_string(closeSig) + "\n");

  // The last container finalised while its row says open (a crash between
  // the two): the vault refuses to guess.
  {
    TVaultDataFile last;
    ASSERT_TRUE(last.QuickLoadFromFile(Container(1), SizeUsed(2), 3, true));
    last.FinalizeArchive();
  }
  RunningService service;
  EXPECT_EQ(service.Instance().Status(), lmsFatalError);
  EXPECT_EQ(service.Instance().LastError(), "Vault file <> Database mismatch. \"" + Container(1) +
                                                "\" has been finalized but database assumes it's still open.");
}

// Fonts stored together take one sync per container: ids in order, a
// group never spans two containers (the first is finalised with exactly
// the fonts its index rows hold), two-file fonts keep both files, and all
// load again after a restart.
TEST_F(ResourceVault, FontsStoredTogetherFillContainersAsOneByOneDoes) {
  std::vector<std::string> fonts;
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf",
                           "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"}) {
    QV_DEJAVU(path, name);
    fonts.push_back(ReadAll(path));
  }
  const std::string second = "the second file of a two-file font";
  std::vector<TResourceVault::TNewResource> items;
  for (std::size_t i = 0; i < fonts.size(); ++i)
    items.push_back({fonts[i].data(), static_cast<uint32_t>(fonts[i].size()), i == 4 ? second.data() : nullptr,
                     i == 4 ? static_cast<uint32_t>(second.size()) : 0u});
  {
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    EXPECT_TRUE(service.Vault().AddResources({}).empty());
    EXPECT_EQ(service.Vault().AddResources(items), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(service.Vault().DataFileCount(), 2u);
    EXPECT_EQ(VaultRows("SELECT file_count, (SELECT COUNT(*) FROM files WHERE datafile_id = 1) FROM datafiles WHERE "
                        "id = 1"),
              "3|3\n");
    for (std::size_t i = 0; i < fonts.size(); ++i)
      ExpectStored(service.Vault(), static_cast<int32_t>(i + 1), fonts[i], i == 4 ? second : std::string());
  }
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  EXPECT_EQ(service.Vault().DataFileCount(), 2u);
  for (std::size_t i = 0; i < fonts.size(); ++i)
    ExpectStored(service.Vault(), static_cast<int32_t>(i + 1), fonts[i], i == 4 ? second : std::string());
  EXPECT_EQ(Add(service.Vault(), fonts[0]), 7);
}

// The schedule on a clock that stands still, so the boundary is exact.
class ResourceVaultIntegrity : public ResourceVault {
protected:
  static constexpr int64_t kNow = 1700000000;
  TVaultParameters Parameters() const override {
    TVaultParameters p = ResourceVault::Parameters();
    p.Now = [] { return kNow; };
    return p;
  }
};

TEST_F(ResourceVaultIntegrity, TheCheckRunsEvery42HoursAndStopsTheServiceAtDamage) {
  QV_DEJAVU(ttfPath, "DejaVuSansMono.ttf");
  const std::string ttf = ReadAll(ttfPath);
  const std::string failure =
      "Vault integrity check failed.\r\n\r\nPlease restore your most recent backup, or contact customer "
      "support.\r\n\r\nThe error returned was: ";
  enum Damage { None, Cut, Foreign };
  struct Case {
    const char* name;
    int64_t age;  // seconds since the last check; -1: never checked
    Damage damage;
    const char* error;  // nullptr: the service keeps running
    bool checked;       // the last check time moves to now
  };
  const Case cases[] = {
      {"first run", -1, Cut, nullptr, true},
      {"checked 151199 s ago", 151199, Cut, nullptr, false},
      {"checked 151200 s ago", 151200, None, nullptr, true},
      {"cut before its marker", 151200, Cut, "Vault file \"vault000.vlt\" ends before its end-of-data marker (offset 0x00054CDE)"},
      {"foreign bytes for a header", 151200, Foreign,
       "Vault file \"vault000.vlt\" is corrupted (unexpected signature \"0xDEADBEEF\") at offset 0x00001053"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    TResourceVault& vault = service.Vault();
    Add(vault, "a font", {});
    Add(vault, ttf);
    const int64_t now = kNow;
    TLettermillDBSettings& settings = service.Settings();
    if (c.age >= 0) {
      settings.BeginUpdate();
      settings.WriteInt64("system", "vault.lastintegritycheck", now - c.age);
      settings.EndUpdate();
    }
    if (c.damage == Cut) {
      ASSERT_EQ(::truncate(Container(0).c_str(), SizeUsed() - 100), 0);
    }
    if (c.damage == Foreign) {
      const int fd = ::open(Container(0).c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      const uint32_t bad = 0xDEADBEEF;
      ASSERT_EQ(::pwrite(fd, &bad, 4, 4134 + 39 + 6), 4);  // the header after "a font"
      ::close(fd);
    }
    vault.Integrity().CheckNow();
    ASSERT_TRUE(vault.Integrity().WaitFor(30000)) << "the check did not end";
    if (c.error) {
      EXPECT_EQ(service.Instance().Status(), lmsFatalError);
      EXPECT_EQ(service.Instance().LastError(), failure + c.error);
    } else {
      EXPECT_EQ(service.Instance().Status(), lmsStarted) << service.Instance().LastError();
    }
    const int64_t stored = settings.ReadInt64("system", "vault.lastintegritycheck", 0);
    if (c.checked) {
      EXPECT_EQ(stored, now);
    } else if (!c.error) {
      EXPECT_EQ(stored, now - c.age);
    }
  }
}

std::atomic<uint64_t> gFreeSpace{UINT64_MAX};

class ResourceVaultDiskFull : public ResourceVault {
protected:
  TVaultParameters Parameters() const override {
    TVaultParameters p = ResourceVault::Parameters();
    p.FreeSpace = [](const std::string&) { return gFreeSpace.load(); };
    return p;
  }
  void TearDown() override {
    gFreeSpace = UINT64_MAX;
    ResourceVault::TearDown();
  }
  static void ExpectDiskFull(RunningService& aService) {
    EXPECT_EQ(aService.Instance().Status(), lmsFatalError);
    EXPECT_EQ(aService.Instance().LastErrorCode(), ecDiskFull);
    const std::string text = aService.Instance().LastError();
    EXPECT_EQ(text.rfind("Disk (", 0), 0u) << text;
    EXPECT_NE(text.find(") has not enough free disk space.\r\nPlease free some disk space"), std::string::npos) << text;
  }
};

TEST_F(ResourceVaultDiskFull, AContainerOrGrowthThatDoesNotFitStopsTheServiceBeforeAnythingIsWritten) {
  std::vector<std::string> fonts;
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSansMono.ttf", "DejaVuSansMono-Bold.ttf"}) {
    QV_DEJAVU(path, name);
    fonts.push_back(ReadAll(path));
  }
  // No room for the first container: 1 MiB + the margin is 2 MiB.
  gFreeSpace = (2u << 20) - 1;
  {
    RunningService service;
    ExpectDiskFull(service);
    EXPECT_FALSE(fs::exists(Container(0)));
    EXPECT_EQ(VaultRows("SELECT COUNT(*) FROM datafiles"), "0\n");
  }
  gFreeSpace = 2u << 20;
  {
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    Add(service.Vault(), fonts[0]);
    // The second font needs a growth step: 512 KiB + 1 MiB do not fit.
    gFreeSpace = (3u << 19) - 1;
    const std::string before = ReadAll(Container(0));
    const std::string rows = VaultRows("SELECT * FROM datafiles");
    EXPECT_THROW(Add(service.Vault(), fonts[1]), EDiskFullException);
    ExpectDiskFull(service);
    EXPECT_TRUE(ReadAll(Container(0)) == before) << "the container changed";
    EXPECT_EQ(VaultRows("SELECT * FROM datafiles"), rows);
    EXPECT_EQ(VaultRows("SELECT COUNT(*) FROM files"), "1\n");
  }
  gFreeSpace = UINT64_MAX;
  {
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    for (std::size_t i = 1; i < 3; ++i)
      Add(service.Vault(), fonts[i]);
    ASSERT_EQ(fs::file_size(Container(0)), 2u << 20);
    // The next font needs a new container; the full one stays open.
    gFreeSpace = 1u << 20;
    EXPECT_THROW(Add(service.Vault(), fonts[3]), EDiskFullException);
    ExpectDiskFull(service);
    EXPECT_EQ(service.Vault().DataFileCount(), 1u);
    EXPECT_EQ(ReadAll(Container(0))[38 + 30], '\0') << "the container was finalised";
    EXPECT_FALSE(fs::exists(Container(1)));
  }
  gFreeSpace = UINT64_MAX;
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  EXPECT_EQ(Add(service.Vault(), fonts[3]), 4);
  for (std::size_t i = 0; i < fonts.size(); ++i)
    ExpectStored(service.Vault(), static_cast<int32_t>(i + 1), fonts[i]);
}

// An append whose index rows were never committed leaves the container
// ending where the index says, at once (a failed transaction) or at the
// next load (a crash between the write and the commit).
TEST_F(ResourceVault, AppendsWithoutIndexRowsNeverMakeTheVaultUnloadable) {
  QV_DEJAVU(onePath, "DejaVuSansMono.ttf");
  QV_DEJAVU(twoPath, "DejaVuSerif.ttf");
  QV_DEJAVU(threePath, "DejaVuSerif-Bold.ttf");
  const std::string one = ReadAll(onePath), two = ReadAll(twoPath), three = ReadAll(threePath);
  uint32_t used = 0;
  {
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    Add(service.Vault(), one);
    used = SizeUsed();
    VaultExec("CREATE TRIGGER refuse BEFORE INSERT ON entries BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_THROW(Add(service.Vault(), two), Exception);
    EXPECT_EQ(SizeUsed(), used);
    EXPECT_EQ(Marker(0, used), 0x06054B50u) << "the marker did not go back";
    EXPECT_EQ(VaultRows("SELECT COUNT(*), (SELECT file_count FROM datafiles) FROM files"), "1|1\n");
    VaultExec("DROP TRIGGER refuse");
    EXPECT_EQ(Add(service.Vault(), two), 2);
    EXPECT_EQ(VaultRows("SELECT header_offset FROM files WHERE id = 2"), std::to_string(used - 4) + "\n");
    used = SizeUsed();
  }
  {
    // The bytes of a third font reach the container, its rows never the index.
    TVaultDataFile file;
    ASSERT_TRUE(file.QuickLoadFromFile(Container(0), used, 2, true));
    TVaultFileInfo info;
    file.AddFile("%stream%a", three.data(), info, static_cast<uint32_t>(three.size()));
  }
  {
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    EXPECT_EQ(Marker(0, used), 0x06054B50u);
    const testing::TProgramResult list = RunProgram({"/usr/bin/bsdtar", "-tf", "-"}, UsedPart(0, used));
    EXPECT_EQ(list.Status, 0) << list.Err;
    EXPECT_EQ(ListedNames(list.Out), (std::vector<std::string>{"__META__", "%stream%a", "%stream%a"}));
    EXPECT_EQ(Add(service.Vault(), three), 3);
    EXPECT_EQ(VaultRows("SELECT header_offset FROM files WHERE id = 3"), std::to_string(used - 4) + "\n");
  }
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  ExpectStored(service.Vault(), 1, one);
  ExpectStored(service.Vault(), 2, two);
  ExpectStored(service.Vault(), 3, three);
}

// A mount namespace of this process's own, with mounts kept from the rest of
// the machine; empty when made, else why not. Threads made before it stay in
// the old namespace and never see what is mounted in the new one.
std::string MakeOwnMountNamespace() {
  if (::geteuid() != 0)
    return "needs root";
  if (::unshare(CLONE_NEWNS) != 0)
    return std::string("unshare: ") + std::strerror(errno);
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("private mounts: ") + std::strerror(errno);
  return {};
}

// Empty when a small tmpfs can be mounted on aFolder in a namespace of its
// own (found out in a child process, which takes its namespace with it), else
// why not.
std::string SmallDisksPossible(const std::string& aFolder) {
  if (::geteuid() != 0)
    return "needs root";
  std::error_code ec;
  fs::create_directories(aFolder, ec);
  testing::ChildProcess child([&] {
    if (!MakeOwnMountNamespace().empty())
      return 1;
    return ::mount("tmpfs", aFolder.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0 ? 0 : 2;
  });
  switch (child.Wait()) {
    case 0: return {};
    case 1: return "no mount namespace of its own";
    case 2: return "no tmpfs";
    default: return "the trial process failed";
  }
}

// A real full disk: a small tmpfs over the vault folder. It is mounted in a
// fresh process of this test program, in a mount namespace of that process
// made before the service starts, so that every thread of the service sees
// it and no other test or program does.
class ResourceVaultOnASmallDisk : public ResourceVault {
protected:
  TVaultParameters Parameters() const override { return Sizes(2 << 20, 1 << 20, 4 << 20, 256 << 10); }
  // In the fresh process: the small disk, then aBody; the exit code.
  static int OnASmallDisk(const char* aSize, const std::function<void()>& aBody) {
    if (const std::string why = MakeOwnMountNamespace(); !why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 2;
    }
    fs::create_directories(VaultFolder());
    const std::string options = std::string("size=") + aSize + ",mode=0755";
    if (::mount("tmpfs", VaultFolder().c_str(), "tmpfs", 0, options.c_str()) != 0) {
      std::fprintf(stderr, "tmpfs: %s\n", std::strerror(errno));
      return 3;
    }
    aBody();
    // The failures, for the test's own output (the parent shows this stderr).
    const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result.total_part_count(); ++i)
      if (const ::testing::TestPartResult& part = result.GetTestPartResult(i); part.failed())
        std::fprintf(stderr, "%s:%d: %s\n", part.file_name() ? part.file_name() : "?", part.line_number(),
                     part.message());
    return ::testing::Test::HasFailure() ? 1 : 0;
  }
  // The checks on the small disk; the fonts' bytes.
  static void FullDiskChecks(const std::string& one, const std::string& two, const std::string& big,
                             const std::string& bold, const std::string& pfm);
  // Writes until the disk is full.
  static void Fill(const std::string& aName) {
    const int fd = ::open((VaultFolder() + aName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    static const std::string chunk(64 << 10, 'x');
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
      while (::write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }
};

TEST_F(ResourceVaultOnASmallDisk, AFullDiskLeavesTheVaultLoadableAndEveryStoredFontReadable) {
  QV_DEJAVU(onePath, "DejaVuSansMono.ttf");
  QV_DEJAVU(twoPath, "DejaVuSerif.ttf");
  QV_DEJAVU(bigPath, "DejaVuSans.ttf");
  QV_DEJAVU(boldPath, "DejaVuSans-Bold.ttf");
  QV_CORPUS_FILE(pfmPath, "texlive-fonts-recommended", std::string(kTimesDir) + "utmr8a.pfm");
  const std::string one = ReadAll(onePath), two = ReadAll(twoPath), big = ReadAll(bigPath), bold = ReadAll(boldPath),
                    pfm = ReadAll(pfmPath);
  if (const std::string why = SmallDisksPossible(VaultFolder()); !why.empty())
    GTEST_SKIP() << "no tmpfs for the vault (" << why << "); the replaced free-space query covers the checks";
  QV_EXPECT_FRESH_PROCESS_EXIT(OnASmallDisk("4m", [&] { FullDiskChecks(one, two, big, bold, pfm); }), 0);
}

void ResourceVaultOnASmallDisk::FullDiskChecks(const std::string& one, const std::string& two, const std::string& big,
                                               const std::string& bold, const std::string& pfm) {
  {
    RunningService service;
    ASSERT_TRUE(service.Started()) << service.Instance().LastError();
    TResourceVault& vault = service.Vault();
    ASSERT_EQ(Add(vault, one), 1);
    ASSERT_EQ(Add(vault, two), 2);
    const uint32_t used = SizeUsed();
    const std::string rows = VaultRows("SELECT * FROM datafiles") + VaultRows("SELECT * FROM files");
    Fill("filler1");

    // The bytes fit the reserved space, the index rows find no room.
    try {
      Add(vault, pfm);
      ADD_FAILURE() << "the append went through";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("full"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(VaultRows("SELECT * FROM datafiles") + VaultRows("SELECT * FROM files"), rows);
    EXPECT_EQ(Marker(0, used), 0x06054B50u);

    // A growth that does not fit stops the service before anything is written.
    const std::string before = UsedPart(0, used);
    EXPECT_THROW(Add(vault, big, bold), EDiskFullException);
    EXPECT_EQ(service.Instance().Status(), lmsFatalError);
    EXPECT_EQ(service.Instance().LastErrorCode(), ecDiskFull);
    EXPECT_EQ(service.Instance().LastError(),
              "Disk (" + VaultFolder().substr(0, VaultFolder().size() - 1) +
                  ") has not enough free disk space.\r\nPlease free some disk space, then restart the font service "
                  "with Millwright or restart your computer.");
    EXPECT_EQ(fs::file_size(Container(0)), 2u << 20);
    EXPECT_TRUE(UsedPart(0, used) == before);

    // Spare space that is not really reserved (here: given back to the
    // disk, which is then filled again): the append itself meets ENOSPC.
    const int fd = ::open(Container(0).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const off_t hole = (static_cast<off_t>(used) + 8192) / 4096 * 4096;
    ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, hole, (2 << 20) - hole), 0);
    ::close(fd);
    Fill("filler2");
    EXPECT_RAISES(Add(vault, big), EResourceVaultException, "Failed to add 1st file to vault!");
    EXPECT_EQ(Marker(0, used), 0x06054B50u);
    EXPECT_EQ(VaultRows("SELECT * FROM datafiles") + VaultRows("SELECT * FROM files"), rows);
  }
  fs::remove(VaultFolder() + "filler1");
  fs::remove(VaultFolder() + "filler2");
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  ExpectStored(service.Vault(), 1, one);
  ExpectStored(service.Vault(), 2, two);
  EXPECT_EQ(Add(service.Vault(), big), 3);
  ExpectStored(service.Vault(), 3, big);
}

} // namespace resourcevault_test
} // namespace
} // namespace qv

#undef QV_DEJAVU
