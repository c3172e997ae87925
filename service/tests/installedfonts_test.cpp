// The installed fonts monitor in a running service: which registry values
// become entries, how an entry is sent for indexing and matched to the
// catalogue's files, and what that does to active_installed, fonts.installed
// and the registry fixer's copy.
#include "service/tests/fontstatus_fixture.h"

#include <chrono>
#include <fstream>

namespace qv {
namespace {
namespace installedfonts_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::HKEY_LOCAL_MACHINE;
using platform::RegKey;
using platform::RegValue;

class InstalledFonts : public testing::FontStatusServiceTest {
protected:
  std::string Fixer() { return Query("SELECT name, path, valid, collection_id FROM registry_fixer_data ORDER BY name"); }
  // Waits until the registry fixer's copy reads aRows.
  bool FixerReads(const std::string& aRows) {
    return testing::Eventually([&] { return Fixer() == aRows; }, std::chrono::seconds(30));
  }
  static std::string Font(const char* aName) { return (platform::FontsDir() / aName).string(); }
};

TEST_F(InstalledFonts, ValuesThatNameNoFontFileAreSkippedAndTheOthersRead) {
  Start();
  const RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, kRegFontsKey);
  fonts.WriteString("Bare (TrueType)", "bare.ttf");
  fonts.WriteString("Slashes (TrueType)", "/opt//fonts\\sub\\\\b.ttf");
  fonts.WriteString("Share (TrueType)", "\\\\server\\share\\\\c.ttf");
  fonts.WriteDword("Number (TrueType)", 7);
  fonts.WriteValue("Expand (TrueType)", RegValue::ExpandString("/x/expand.ttf"));
  fonts.WriteString("Blank (TrueType)", "   ");
  fonts.WriteString("Composite", "/x/Some.CompositeFont");
  RegKey::Create(fonts, "Extra").WriteString("Sub (TrueType)", "/x/sub.ttf");
  const RegKey type1 = RegKey::Create(HKEY_LOCAL_MACHINE, kRegType1FontsKey);
  type1.WriteMultiString("Times", {"T", "utmr8a.pfm", "utmr8a.pfb"});
  type1.WriteMultiString("One string", {"utmr8a.pfm"});
  type1.WriteMultiString("Not T", {"X", "a.pfm", "b.pfb"});
  type1.WriteString("Plain", "a.pfm");

  // Their files were sent for indexing; none exists. Local ones are files
  // not found (E); the share's waits for its server (A).
  const std::string unreachable =
      "[TTF_HKLM] Bare (TrueType)|" + Font("bare.ttf") + "|E|-1\n" +
      "[TTF_HKLM] Share (TrueType)|//server/share/c.ttf|A|-1\n"
      "[TTF_HKLM] Slashes (TrueType)|/opt/fonts/sub/b.ttf|E|-1\n"
      "[TTF_HKLM]Extra Sub (TrueType)|/x/sub.ttf|E|-1\n";
  const std::string times = "[TYPE1_HKLM] Times|" + Font("utmr8a.pfm") + "|" + Font("utmr8a.pfb") + "|E|-1\n";
  EXPECT_TRUE(FixerReads(unreachable + times)) << Fixer();

  // The fixed entry names a file of Windows: there only while that file is
  // (and this one is no font).
  std::ofstream(platform::FontsDir() / "marlett.ttf") << "not really a font";
  Installed().SetEnabled(true);
  EXPECT_TRUE(FixerReads(unreachable + "[TTF_NONE] Marlett (TrueType)|" + Font("marlett.ttf") + "|E|-1\n" + times))
      << Fixer();
}

// Turned off (the font operator at work), the monitor reads no registry
// value: a pass woken otherwise waits for it to be turned on again.
TEST_F(InstalledFonts, WhileTurnedOffNoPassReadsTheRegistryUntilTurningOnStartsOne) {
  Start();
  ASSERT_TRUE(Installed().WaitForPasses(1, 30000));
  Installed().SetEnabled(false);
  RegKey::Create(HKEY_LOCAL_MACHINE, kRegFontsKey).WriteString("Bare (TrueType)", "/elsewhere/bare.ttf");
  // Two wake-ups of another kind, each followed by a pass: the second pass
  // at the latest began after the value was written.
  for (int wake = 0; wake < 2; ++wake) {
    const uint64_t passes = Installed().PassCount();
    Installed().ProviderAvailable('N');
    ASSERT_TRUE(Installed().WaitForPasses(passes + 1, 30000));
  }
  EXPECT_EQ(Fixer(), "");
  EXPECT_EQ(Query("SELECT * FROM active_installed"), "");

  Installed().SetEnabled(true);
  EXPECT_TRUE(FixerReads("[TTF_HKLM] Bare (TrueType)|/elsewhere/bare.ttf|E|-1\n")) << Fixer();
}

TEST_F(InstalledFonts, ADejaVuFontDroppedIntoTheFontsFolderIsInstalledAndRemovingItUninstallsIt) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  Start();
  const std::string file = Font("DejaVuSans.ttf");
  const auto dropped = std::chrono::steady_clock::now();
  fs::copy_file(sans, file);
  const RegKey fonts = RegKey::Open(HKEY_LOCAL_MACHINE, kRegFontsKey);
  ASSERT_TRUE(testing::Eventually([&] { return fonts.ValueExists("DejaVu Sans (TrueType)"); }, 30s));
  EXPECT_EQ(fonts.ReadString("DejaVu Sans (TrueType)"), file);

  ASSERT_TRUE(testing::Eventually([&] { return Query("SELECT installed FROM fonts") == "Y\n"; }, 60s))
      << Fixer() << Query("SELECT * FROM fonts");
  EXPECT_LT(std::chrono::steady_clock::now() - dropped, 30s);
  const std::string collection = Query("SELECT collection_id FROM fonts");
  const std::string resource = Query("SELECT id FROM resources WHERE file_full_name = 'DEJAVUSANS.TTF'");
  EXPECT_EQ(Fixer(), "[TTF_HKLM] DejaVu Sans (TrueType)|" + file + "|Y|" + collection);
  EXPECT_EQ(Query("SELECT T1.font_id = T2.id, T1.resource_id FROM active_installed AS T1, fonts AS T2"),
            "1|" + resource);
  EXPECT_EQ(Query("SELECT fullfontname FROM fonts_data"), "DejaVu Sans\n");

  fs::remove(file);
  ASSERT_TRUE(testing::Eventually([&] { return !fonts.ValueExists("DejaVu Sans (TrueType)"); }, 30s));
  ASSERT_TRUE(FixerReads("")) << Fixer();
  ASSERT_TRUE(testing::Eventually([&] { return Query("SELECT installed FROM fonts") == "N\n"; }));
  EXPECT_EQ(Query("SELECT * FROM active_installed"), "");
}

TEST_F(InstalledFonts, ATypeOnePairGetsOneValueAndResolvesToBothFiles) {
  QV_CORPUS_FILE(pfm, "texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfm");
  QV_CORPUS_FILE(pfb, "texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb");
  Start();
  fs::copy_file(pfb, Font("utmr8a.pfb"));
  fs::copy_file(pfm, Font("utmr8a.pfm"));
  const RegKey type1 = RegKey::Open(HKEY_LOCAL_MACHINE, kRegType1FontsKey);
  ASSERT_TRUE(testing::Eventually([&] { return type1.ValueNames().size() == 1; }, 30s));
  EXPECT_EQ(type1.ReadMultiString("Nimbus Roman No9 L Regular"),
            (std::vector<std::string>{"T", Font("utmr8a.pfm"), Font("utmr8a.pfb")}));
  EXPECT_TRUE(RegKey::Open(HKEY_LOCAL_MACHINE, kRegFontsKey).ValueNames().empty());

  ASSERT_TRUE(testing::Eventually([&] { return Query("SELECT installed FROM fonts") == "Y\n"; }, 60s)) << Fixer();
  const std::string collection = Query("SELECT collection_id FROM fonts");
  EXPECT_EQ(Fixer(), "[TYPE1_HKLM] Nimbus Roman No9 L Regular|" + Font("utmr8a.pfm") + "|" + Font("utmr8a.pfb") +
                         "|Y|" + collection);
  // The entry names the metrics file's resource; the outline file is its child.
  EXPECT_EQ(Query("SELECT T1.file_full_name, T2.file_full_name FROM resources AS T1, resources AS T2, "
                  "active_installed AS A WHERE T1.id = A.resource_id AND T2.parent_id = T1.id"),
            "UTMR8A.PFM|UTMR8A.PFB\n");
}

TEST_F(InstalledFonts, ADeletedCollectionsEntriesAreSentForIndexingAgain) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  Start();
  fs::copy_file(sans, Font("DejaVuSans.ttf"));
  ASSERT_TRUE(testing::Eventually([&] { return Query("SELECT installed FROM fonts") == "Y\n"; }, 60s)) << Fixer();
  const int32_t collection = std::stoi(Query("SELECT collection_id FROM fonts"));

  Installed().DeleteCollection(collection);
  ASSERT_TRUE(FixerReads("")) << Fixer();
  EXPECT_EQ(Query("SELECT * FROM active_installed"), "");
  // The next pass finds the value again and has its file indexed again.
  Installed().SetEnabled(true);
  ASSERT_TRUE(testing::Eventually([&] { return Query("SELECT installed FROM fonts") == "Y\n"; }, 60s)) << Fixer();
}

TEST_F(InstalledFonts, AFailingStatementRollsThePassBackAndTheNextWakeUpDoesItsWork) {
  auto conn = Catalogue();
  for (const char* name : {"First", "Second"})
    testing::InsertCatalogueFont(*conn, 1, std::string("/elsewhere/") + name + ".ttf", name);
  // The second file's "unavailable" mark is refused, after the first's.
  testing::Exec(*conn, "CREATE TRIGGER refuse BEFORE UPDATE OF available ON resources WHEN (SELECT COUNT(*) FROM "
                       "resources WHERE available = 'N') > 0 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  conn->Disconnect();
  const RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, kRegFontsKey);
  fonts.WriteString("First (TrueType)", "/elsewhere/First.ttf");
  fonts.WriteString("Second (TrueType)", "/elsewhere/Second.ttf");
  Start();
  ASSERT_TRUE(Installed().WaitForPasses(1, 30000));
  EXPECT_EQ(Query("SELECT available FROM resources"), "Y\nY\n");
  EXPECT_EQ(Fixer(), "");

  // The thread goes on: the next wake-up sends both files for indexing,
  // which finds neither.
  Exec("DROP TRIGGER refuse");
  Installed().SetEnabled(true);
  EXPECT_TRUE(FixerReads("[TTF_HKLM] First (TrueType)|/elsewhere/First.ttf|E|-1\n"
                         "[TTF_HKLM] Second (TrueType)|/elsewhere/Second.ttf|E|-1\n"))
      << Fixer();
  EXPECT_EQ(Query("SELECT available FROM resources"), "N\nN\n");
}

} // namespace installedfonts_test
} // namespace
} // namespace qv
