// The registry fixer in a real service: Fonts values written to the
// machine's registry, resolved by the installed fonts monitor against an
// indexed library folder, crossmatched by the loaded fonts monitor, scanned
// into registry_fixer_issues and repaired through the font operator over
// the pipe.
#include "service/tests/fontstatus_fixture.h"

#include "platform/registry.h"
#include "protocol/qvlmxapi/nodes/fontoperator.h"
#include "service/lettermill/fontoperator.h"
#include "service/lettermill/registryfixer.h"
#include "service/lettermill/registryfixer/worker.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/pipenodes/fontoperator.h"
#include "service/tests/node_client.h"
#include "testing/corpus.h"
#include "testing/eventually.h"

#include <fstream>

namespace qv {
namespace {
namespace registryfixer_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HKEY_LOCAL_MACHINE;
using platform::RegKey;

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(RegistryFixerKeys, EntryNamesLoseTheirPrefixOnly) {
  const struct {
    const char* Name;
    const char* Key;
  } cases[] = {
      {"[TTF_HKLM] DejaVu Sans (TrueType)", "DejaVu Sans (TrueType)"},
      {"[TTF_HKU] Arial (TrueType)", "Arial (TrueType)"},
      {"[TYPE1_HKLM] Times", "Times"},
      {"[TTF_HKLM]Extra Sub (TrueType)", "[TTF_HKLM]Extra Sub (TrueType)"},
      {"Plain (TrueType)", "Plain (TrueType)"},
      {"[", "["},
      {"[] x", "x"},
      {"[a] b] c", "b] c"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TRegistryFixerWorker::RegistryKeyOf(c.Name), c.Key) << c.Name;
  EXPECT_STREQ(TRegistryFixerWorker::IssueText(5), "Located on network");
  EXPECT_STREQ(TRegistryFixerWorker::IssueText(6), "Unknown error");
}

class RegistryFixer : public testing::FontStatusServiceTest {
protected:
  bool WithPipe() const override { return true; }

  void SetUp() override {
    FontStatusServiceTest::SetUp();
    LettermillFontOperatorUnit(ieInitialize);
    PipeNodeFontOperatorUnit(ieInitialize);
    LettermillRegistryFixerUnit(ieInitialize);
  }

  TRegistryFixerModule& Fixer() { return Module<TRegistryFixerModule>(); }
  std::string Issues() {
    return Query("SELECT issuetype, errormsg, regkey, regpath, fontname IS NULL FROM registry_fixer_issues ORDER BY "
                 "issuetype, regkey");
  }
  std::string FixerData() { return Query("SELECT name, valid FROM registry_fixer_data ORDER BY name"); }

  // A scan that began after the call has ended.
  void Scan() {
    const uint64_t scans = Fixer().Worker().ScanCount();
    Fixer().UpdateNowAndWaitFor();
    ASSERT_GT(Fixer().Worker().ScanCount(), scans);
  }

  // One PERF over the pipe; PERD's result, -1 when none came.
  int32_t Perform(TFontOperation aOperation, std::initializer_list<uint32_t> aIds, TFontOperatorPacketDataType aType) {
    testing::RawClient client;
    if (!client.Connect() || !client.Handshake() || !client.Receive())
      return -1;
    TQVLMXCommandRef packet = testing::Packet(
        "PERF", kFontOperatorNodeId, TFontOperatorPacket::Build(1, 0, aOperation, aType, testing::List(aIds)));
    packet->SetSourcePID(1);
    if (!client.Send(packet))
      return -1;
    for (;;) {
      TQVLMXCommandRef reply = client.Receive(20000);
      if (!reply)
        return -1;
      if (reply->CommandSig() == cmdPERD && reply->PayloadSize() == 8 && reply->ReadUInt32(0) == 1)
        return static_cast<int32_t>(reply->ReadUInt32(4));
    }
  }

  // DejaVu in a folder; two Fonts values name its file and a third names a
  // file that does not exist (a resources_error row of error code 1).
  // The installed fonts monitor has them indexed; DejaVu is loaded
  // (crossmatched).
  void StartWithEntries() {
    QV_CORPUS_FILE(sans, "fonts-dejavu-core", kDejaVu);
    fLibrary = TestDir("library");
    ASSERT_FALSE(CopyCorpus(fLibrary, "fonts-dejavu-core", kDejaVu).empty());
    Start();
    const RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, kRegFontsKey);
    fonts.WriteString("DejaVu Sans (TrueType)", (fLibrary / "DejaVuSans.ttf").string());
    fonts.WriteString("DejaVu Twice (TrueType)", (fLibrary / "DejaVuSans.ttf").string());
    fonts.WriteString("Gone Font (TrueType)", (fLibrary / "Gone.ttf").string());
    ASSERT_TRUE(testing::Eventually(
        [&] {
          return FixerData() ==
                 "[TTF_HKLM] DejaVu Sans (TrueType)|Y\n[TTF_HKLM] DejaVu Twice (TrueType)|Y\n"
                 "[TTF_HKLM] Gone Font (TrueType)|E\n";
        },
        60s))
        << FixerData();
    // The value naming no file is catalogued as a file not found.
    ASSERT_EQ(Query("SELECT file_full_name, error_code FROM resources_error"), "GONE.TTF|1\n");
    DumpAndMatch(0, testing::DumpTable("1000", {{"DejaVu Sans", "DejaVu Sans", "Book"}}));
    ASSERT_TRUE(CrossmatchDone());
    ASSERT_TRUE(testing::Eventually([&] { return Query("SELECT installed || loaded FROM fonts") == "YY\n"; }, 30s))
        << Query("SELECT installed || loaded FROM fonts");
  }

  fs::path fLibrary;
};

TEST_F(RegistryFixer, AMissingFileAndADuplicateValueAreFoundRepairedAndGone) {
  ASSERT_NO_FATAL_FAILURE(StartWithEntries());
  if (IsSkipped())
    return;
  const std::string gone = (fLibrary / "Gone.ttf").string();
  const std::string sans = (fLibrary / "DejaVuSans.ttf").string();
  ASSERT_NO_FATAL_FAILURE(Scan());
  // The entry whose resource the fonts use stays; with one file for both
  // values, the first by name.
  EXPECT_EQ(Issues(), "1|File not found|Gone Font (TrueType)|" + gone + "|1\n" +
                          "3|Duplicate installed|DejaVu Twice (TrueType)|" + sans + "|0\n");
  EXPECT_EQ(Query("SELECT fontname FROM registry_fixer_issues WHERE issuetype = 3"), "DejaVu Sans\n");
  EXPECT_EQ(Fixer().GetIssueCount(), 2u);
  const std::string ids = Query("SELECT group_concat(id, ' ') FROM registry_fixer_issues");
  EXPECT_EQ(Fixer().GetLastIssueId(), 2u);
  {
    std::unique_ptr<TDBResultSet> list = Fixer().GetIssueList();
    EXPECT_EQ(list->NumRows(), 2u);
  }

  // Found again: the same rows, ids and insert times.
  const std::string before = Query("SELECT id, inserted, issuetype, regkey FROM registry_fixer_issues ORDER BY id");
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Query("SELECT id, inserted, issuetype, regkey FROM registry_fixer_issues ORDER BY id"), before);

  // A scan whose statement fails leaves the table as it was; the worker
  // goes on and the next scan runs.
  const std::string rows = Query("SELECT * FROM registry_fixer_issues ORDER BY id");
  const uint64_t failed = Fixer().Worker().FailedScanCount();
  TRegistryFixerWorker::FailNextScan();
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Fixer().Worker().FailedScanCount(), failed + 1);
  EXPECT_EQ(Query("SELECT * FROM registry_fixer_issues ORDER BY id"), rows);
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Fixer().Worker().FailedScanCount(), failed + 1);
  EXPECT_EQ(Query("SELECT id, inserted, issuetype, regkey FROM registry_fixer_issues ORDER BY id"), before);

  // Repair: the missing file's value and the second value go, and so do both rows.
  std::vector<uint32_t> issueIds;
  std::istringstream idList(ids);
  for (uint32_t id; idList >> id;)
    issueIds.push_back(id);
  ASSERT_EQ(issueIds.size(), 2u);
  EXPECT_EQ(Perform(foRegistryFix, {issueIds[0], issueIds[1]}, dtRegIssueIds), ifsSucceeded);
  const RegKey fonts = RegKey::Open(HKEY_LOCAL_MACHINE, kRegFontsKey);
  EXPECT_EQ(fonts.ValueNames(), std::vector<std::string>{"DejaVu Sans (TrueType)"});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM registry_fixer_issues"), "0\n");
  ASSERT_TRUE(testing::Eventually([&] { return FixerData() == "[TTF_HKLM] DejaVu Sans (TrueType)|Y\n"; }, 60s))
      << FixerData();
  // The session's fonts matched again after the repair's passes: a scan
  // while the catalogue is still settling may see DejaVu installed but not
  // loaded for a moment.
  DumpAndMatch(0, testing::DumpTable("1000", {{"DejaVu Sans", "DejaVu Sans", "Book"}}));
  ASSERT_TRUE(testing::Eventually([&] { return Query("SELECT installed || loaded FROM fonts") == "YY\n"; }, 30s))
      << Query("SELECT installed || loaded FROM fonts");
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Issues(), "");
  EXPECT_EQ(Fixer().GetIssueCount(), 0u);
}

TEST_F(RegistryFixer, InstalledButNotLoadedFontsComeThreeAScanAndAScanThatFindsNothingEmptiesTheTable) {
  auto conn = Catalogue();
  for (int i = 0; i < 5; ++i) {
    const testing::TCatalogueFont font = testing::InsertCatalogueFont(
        *conn, 10 + i, "/fonts/Idle" + std::to_string(i) + ".ttf", "Idle Sans " + std::to_string(i));
    testing::Exec(*conn, "UPDATE fonts SET installed = 'Y', loaded = 'N' WHERE id = " + std::to_string(font.FontId));
  }
  const testing::TCatalogueFont type1 =
      testing::InsertCatalogueFont(*conn, 20, "/t1/utmr8a.pfm|/t1/utmr8a.pfb", "Nimbus Roman", 5);
  testing::Exec(*conn, "UPDATE fonts SET installed = 'Y', loaded = 'N' WHERE id = " + std::to_string(type1.FontId));
  // Loaded and installed: the crossmatch finds it, and it is no issue.
  const testing::TCatalogueFont busy = testing::InsertCatalogueFont(*conn, 30, "/fonts/Busy.ttf", "Busy Sans");
  testing::Exec(*conn, "UPDATE fonts SET installed = 'Y' WHERE id = " + std::to_string(busy.FontId));
  conn->Disconnect();
  Start();
  DumpAndMatch(0, testing::DumpTable("1000", {{"Busy Sans", "Busy"}}));
  ASSERT_TRUE(CrossmatchDone());
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM registry_fixer_issues WHERE issuetype = 2"), "3\n") << Issues();
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Query("SELECT COUNT(*) FROM registry_fixer_issues WHERE issuetype = 2"), "6\n") << Issues();
  EXPECT_EQ(Query("SELECT regpath, errormsg FROM registry_fixer_issues WHERE regkey = 'Nimbus Roman'"),
            "/t1/utmr8a.pfm|/t1/utmr8a.pfb|Installed, but not loaded\n");
  EXPECT_EQ(Query("SELECT regpath FROM registry_fixer_issues WHERE regkey = 'Idle Sans 0'"), "/fonts/Idle0.ttf\n");

  Exec("UPDATE fonts SET installed = 'N' WHERE id <> " + std::to_string(busy.FontId));
  ASSERT_NO_FATAL_FAILURE(Scan());
  EXPECT_EQ(Issues(), "");
  EXPECT_EQ(Fixer().GetIssueCount(), 0u);
  EXPECT_EQ(Fixer().GetLastIssueId(), 6u);
}

TEST_F(RegistryFixer, AWaitForAScanThatCannotRunEndsAtItsBound) {
  Start();
  fService->Settings().WriteInteger(TRegistryFixerModule::kSettingsSection, TRegistryFixerModule::kWaitTimeoutKey,
                                    300);
  // Before the first crossmatch no scan runs; after it, the scan waits for
  // the catalogue the test holds. Either way the caller gets the list.
  auto client = fService->Instance().MainDBSync()->NewClient("test");
  {
    TMREWSSection section(*client, TMREWSAction::acWrite, 0, 0);
    const auto begun = std::chrono::steady_clock::now();
    Fixer().UpdateNowAndWaitFor();
    const auto waited = std::chrono::steady_clock::now() - begun;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 10s);
  }
  EXPECT_NE(Fixer().GetIssueList(), nullptr);
}

} // namespace registryfixer_test
} // namespace
} // namespace qv
