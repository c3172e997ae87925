// The installed fonts monitor in a running service: which registry values
// become entries, how an entry is sent for indexing and matched to the
// catalogue's files, and what that does to active_installed, fonts.installed
// and the registry fixer's copy.
#include "service/tests/fontstatus_fixture.h"

#include <fstream>

namespace qv {
namespace {

namespace fs = std::filesystem;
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

  const std::string waiting =
      "[TTF_HKLM] Bare (TrueType)|" + Font("bare.ttf") + "|W|-1\n" +
      "[TTF_HKLM] Share (TrueType)|//server/share/c.ttf|W|-1\n"
      "[TTF_HKLM] Slashes (TrueType)|/opt/fonts/sub/b.ttf|W|-1\n"
      "[TTF_HKLM]Extra Sub (TrueType)|/x/sub.ttf|W|-1\n"
      "[TYPE1_HKLM] Times|" + Font("utmr8a.pfm") + "|" + Font("utmr8a.pfb") + "|W|-1\n";
  EXPECT_TRUE(FixerReads(waiting)) << Fixer();

  // The fixed entry names a file of Windows: there only while that file is.
  std::ofstream(platform::FontsDir() / "marlett.ttf") << "not really a font";
  Installed().SetEnabled(true);
  const std::size_t type1At = waiting.find("[TYPE1_HKLM]");
  EXPECT_TRUE(FixerReads(waiting.substr(0, type1At) + "[TTF_NONE] Marlett (TrueType)|" + Font("marlett.ttf") +
                         "|W|-1\n" + waiting.substr(type1At)))
      << Fixer();
}

TEST_F(InstalledFonts, AnEntryMatchedToACatalogueFileInstallsItsFontsAndItsRemovalUninstallsThem) {
  const std::string file = Font("DejaVuSans.ttf");
  auto conn = Catalogue();
  const testing::TCatalogueFont font = testing::InsertCatalogueFont(*conn, 5, file, "DejaVu Sans");
  conn->Disconnect();
  Start();
  const RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, kRegFontsKey);
  fonts.WriteString("DejaVu Sans (TrueType)", file);

  // Sent for indexing: its file's rows wait for the indexer.
  ASSERT_TRUE(FixerReads("[TTF_HKLM] DejaVu Sans (TrueType)|" + file + "|W|-1\n")) << Fixer();
  EXPECT_EQ(Query("SELECT available FROM resources"), "N\n");
  // What the indexer does: the file is available again, and its cycle ends.
  auto indexer = Catalogue();
  testing::Exec(*indexer, "UPDATE resources SET available = 'Y'");
  indexer->Disconnect();
  Installed().SetEnabled(true);
  ASSERT_TRUE(FixerReads("[TTF_HKLM] DejaVu Sans (TrueType)|" + file + "|Y|5\n")) << Fixer();
  EXPECT_EQ(Query("SELECT font_id, resource_id FROM active_installed"),
            std::to_string(font.FontId) + "|" + std::to_string(font.ResourceId) + "\n");
  EXPECT_EQ(Query("SELECT installed, resource_id FROM fonts"), "Y|" + std::to_string(font.ResourceId) + "\n");

  fonts.DeleteValue("DejaVu Sans (TrueType)");
  ASSERT_TRUE(FixerReads("")) << Fixer();
  ASSERT_TRUE(testing::Eventually([&] { return Query("SELECT installed FROM fonts") == "N\n"; }));
  EXPECT_EQ(Query("SELECT * FROM active_installed"), "");
}

TEST_F(InstalledFonts, ATypeOneEntryWaitsUntilBothItsFilesAreIndexed) {
  const std::string metrics = Font("utmr8a.pfm");
  const std::string outline = Font("utmr8a.pfb");
  auto conn = Catalogue();
  // Only the metrics file is in the catalogue so far.
  testing::InsertCatalogueFont(*conn, 9, metrics, "Nimbus Roman No9 L Regular", 5);
  conn->Disconnect();
  Start();
  RegKey::Create(HKEY_LOCAL_MACHINE, kRegType1FontsKey).WriteMultiString("Times", {"T", metrics, outline});
  const std::string entry = "[TYPE1_HKLM] Times|" + metrics + "|" + outline;
  ASSERT_TRUE(FixerReads(entry + "|W|-1\n")) << Fixer();
  auto indexer = Catalogue();
  testing::Exec(*indexer, "UPDATE resources SET available = 'Y'");
  const uint64_t passes = Installed().PassCount();
  Installed().SetEnabled(true);
  ASSERT_TRUE(Installed().WaitForPasses(passes + 1, 30000));
  EXPECT_EQ(Fixer(), entry + "|W|-1\n");
  // The outline file arrives as the metrics file's child.
  const std::string parent = Query("SELECT id FROM resources");
  int32_t parentId = 0, pathId = 0;
  parentId = std::stoi(parent);
  pathId = std::stoi(Query("SELECT file_path_id FROM resources"));
  testing::Exec(*indexer, "INSERT INTO resources (collection_id, signature3, parent_id, file_name, file_extension, "
                          "file_full_name, file_path_id) VALUES (9, " +
                              std::to_string(TCRC32Hash::Signature("UTMR8A.PFB")) + ", " + std::to_string(parentId) +
                              ", 'utmr8a', '.pfb', 'UTMR8A.PFB', " + std::to_string(pathId) + ")");
  indexer->Disconnect();
  Installed().SetEnabled(true);
  ASSERT_TRUE(FixerReads(entry + "|Y|9\n")) << Fixer();
  EXPECT_EQ(Query("SELECT installed FROM fonts"), "Y\n");
}

TEST_F(InstalledFonts, ADeletedCollectionsEntriesAreSentForIndexingAgain) {
  const std::string file = Font("DejaVuSans.ttf");
  auto conn = Catalogue();
  testing::InsertCatalogueFont(*conn, 5, file, "DejaVu Sans");
  Start();
  RegKey::Create(HKEY_LOCAL_MACHINE, kRegFontsKey).WriteString("DejaVu Sans (TrueType)", file);
  ASSERT_TRUE(FixerReads("[TTF_HKLM] DejaVu Sans (TrueType)|" + file + "|W|-1\n")) << Fixer();
  testing::Exec(*conn, "UPDATE resources SET available = 'Y'");
  Installed().SetEnabled(true);
  ASSERT_TRUE(FixerReads("[TTF_HKLM] DejaVu Sans (TrueType)|" + file + "|Y|5\n")) << Fixer();

  conn->Disconnect();
  Installed().DeleteCollection(5);
  ASSERT_TRUE(FixerReads("")) << Fixer();
  EXPECT_EQ(Query("SELECT * FROM active_installed"), "");
  // The next pass finds the value again and sends its file for indexing.
  Installed().SetEnabled(true);
  ASSERT_TRUE(FixerReads("[TTF_HKLM] DejaVu Sans (TrueType)|" + file + "|W|-1\n")) << Fixer();
}

} // namespace
} // namespace qv
