/*
 * Checks file-name cleaning, font paths, program facts, data folders and time conversion against
 * real files and the running process. Expected folders are built from the machine root of the test
 * setup, and scratch folders hold the files made on the way. The program identity is static state
 * that changes the reported name, so the test that expects the executable's own name has to run
 * before the one that sets an identity.
 */
#include "foundation/ncl/system.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {
namespace system_test {

using namespace qv;
namespace fs = std::filesystem;

TEST(SystemUtils, ValidFileNames) {
  // Forbidden and control characters are dropped, not replaced, and outer blanks go while inner
  // ones stay: " A<b>:c " becomes "Abc". Where nothing is left the name falls back to "file".
  // Letters outside ASCII survive.
  const std::pair<std::string, std::string> cases[] = {
      {" A<b>:c ", "Abc"},
      {"???", "file"},
      {"", "file"},
      {"\t Report|2024/01\\x*y~\"z\" \x01", "Report202401xyz"},
      {"Lettermill", "Lettermill"},
      {"Schrift ä.ttf", "Schrift ä.ttf"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(TSystemUtils::GetValidFileName(in), out) << in;
}

TEST(SystemUtils, FontsFolderInclusionRoundTrips) {
  std::string fonts = TSystemUtils::FontsFolderEx();
  ASSERT_FALSE(fonts.empty());
  EXPECT_EQ(fonts, (qv::testing::MachineRoot() / "fonts").string());
  std::string full = TSystemUtils::FontsFolderPath("Gentium.ttf");
  EXPECT_EQ(full, fonts + "/Gentium.ttf");
  // A file directly in the fonts folder is stored by bare name, and IncludeFontsFolder puts the
  // folder back.
  EXPECT_EQ(TSystemUtils::ExcludeFontsFolder(full), "Gentium.ttf");
  EXPECT_EQ(TSystemUtils::IncludeFontsFolder("Gentium.ttf"), full);
  // Trailing blanks are dropped before the folder is added.
  EXPECT_EQ(TSystemUtils::IncludeFontsFolder("Gentium.ttf  "), full);
  // Elsewhere, and below the fonts folder, paths pass both ways unchanged.
  for (const std::string& other : {std::string("/srv/fonts/Gentium.ttf"), fonts + "/sub/Gentium.ttf"}) {
    EXPECT_EQ(TSystemUtils::ExcludeFontsFolder(other), other);
    EXPECT_EQ(TSystemUtils::IncludeFontsFolder(other), other);
  }
  // An empty name stays empty; it must not turn into the folder itself.
  EXPECT_EQ(TSystemUtils::IncludeFontsFolder(""), "");
  // A closing slash makes no difference to the comparison.
  EXPECT_TRUE(TSystemUtils::IsFontsFolder(fonts + "/"));
  EXPECT_FALSE(TSystemUtils::IsFontsFolder(fonts + "/sub/"));
}

// Where the kernel reports a program path the process cannot reach (or one
// that leads to another file), the first other name of the same file counts.
TEST(SystemUtils, ThePathOfTheSameFileFallsBackToANameThatLeadsToIt) {
  const fs::path dir = qv::testing::ScratchDir("samefile");
  const fs::path program = dir / "program", other = dir / "other", link = dir / "link";
  std::ofstream(program) << "program";
  std::ofstream(other) << "other";
  fs::create_symlink(program, link);
  const std::string gone = (dir / "gone" / "program").string();
  // One lookup: the path the system reports, the other names to try in order, and the path that
  // should come back.
  struct Case {
    std::string reported;
    std::vector<std::string> others;
    std::string expected;
  };
  // A reported path that leads to the program wins as it stands, even with a "." in it. Otherwise
  // empty names, missing files and different files are passed over. In the second case the link
  // stands before the program, yet the program's own path is expected, not the link's. With no
  // match the reported path comes back.
  const Case cases[] = {
      {program.string(), {other.string()}, program.string()},
      {gone, {"", (dir / "missing").string(), other.string(), link.string(), program.string()}, program.string()},
      {other.string(), {program.string()}, program.string()},
      {(dir / "." / "program").string(), {}, (dir / "." / "program").string()},
      {gone, {other.string(), (dir / "missing").string()}, gone},
      {gone, {}, gone},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TSystemUtils::PathOfSameFile(program.string(), c.reported, c.others), c.expected) << c.reported;
  // A file that cannot be looked at leaves the reported path.
  EXPECT_EQ(TSystemUtils::PathOfSameFile(gone, other.string(), {program.string()}), other.string());
}

TEST(SystemUtils, ProgramFacts) {
  // On Linux /proc/self/exe links to the running executable, which gives an independent answer to
  // compare with.
  EXPECT_EQ(TSystemUtils::AppFileName(), fs::canonical("/proc/self/exe").string());
  EXPECT_EQ(TSystemUtils::AppPath(), fs::canonical("/proc/self/exe").parent_path().string() + "/");
  EXPECT_EQ(TSystemUtils::AppName(), fs::path(TSystemUtils::AppFileName()).filename().string());
  EXPECT_EQ(TSystemUtils::ModuleFileName(), TSystemUtils::AppFileName());
  EXPECT_TRUE(std::regex_match(TSystemUtils::ModuleHash(), std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(std::regex_match(TSystemUtils::AppVersion(), std::regex("\\d+\\.\\d+\\.\\d+\\.\\d+")));

  // The version is read back from the program file's bytes; a file without a
  // version record has none.
  uint32_t v[4] = {};
  // Joined with dots, the four numbers must equal the version text the program gives for itself.
  ASSERT_TRUE(TSystemUtils::GetFileVersionEx(TSystemUtils::AppFileName(), v[0], v[1], v[2], v[3]));
  EXPECT_EQ(std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]),
            TSystemUtils::AppVersion());
  fs::path plain = qv::testing::ScratchDir("version") / "plain.bin";
  std::ofstream(plain) << std::string(3 << 20, 'x') << "QV-FILE-VERSION:1.2" << '\0';
  // The record lies behind 3 MiB of filler and has only two numbers where four are needed, so it
  // doesn't count.
  EXPECT_FALSE(TSystemUtils::GetFileVersionEx(plain.string(), v[0], v[1], v[2], v[3]));
  // A missing file gives false, not an exception.
  EXPECT_FALSE(TSystemUtils::GetFileVersionEx((plain.parent_path() / "missing").string(), v[0], v[1], v[2], v[3]));
  // A record straddling two read blocks is still found.
  // (Built at run time so that this program's own bytes hold no such record.)
  std::ofstream(plain) << std::string((1 << 20) - 5, 'x') << "QV-FILE-VERSION:" << 7 << ".8.9.10" << '\0';
  // The filler is five bytes short of 1 MiB, so the marker starts before that boundary and ends
  // after it.
  ASSERT_TRUE(TSystemUtils::GetFileVersionEx(plain.string(), v[0], v[1], v[2], v[3]));
  // Packs all four parts into one comparison: 7000000 + 80000 + 900 + 10.
  EXPECT_EQ(v[0] * 1000000 + v[1] * 10000 + v[2] * 100 + v[3], 7080910u);
}

TEST(SystemUtils, FoldersLieBelowTheMachineRootAndSiblingsBesideTheProgram) {
  // The backslashes in the last value become folder levels in the product path checked below.
  TSystemUtils::SetProgramIdentity({"Lettermill", "3.0", "Quorvane\\Lettermill\\3.0"});
  EXPECT_EQ(TSystemUtils::AppName(), "Lettermill");
  std::string product = TSystemUtils::GetProductDataFolder();
  EXPECT_EQ(product.rfind(qv::testing::MachineRoot().string(), 0), 0u) << product;
  EXPECT_TRUE(product.ends_with("/Quorvane/Lettermill/3.0/")) << product;
  EXPECT_EQ(TSystemUtils::GetSettingsFolder(), product);
  EXPECT_EQ(TSystemUtils::GetPublicPath(), (qv::testing::MachineRoot() / "ProgramData").string() + "/");

  std::string path;
  // With false the file need not exist; the call still creates the Templates folder.
  EXPECT_TRUE(TSystemUtils::GetDataPath("Templates", "a.xml", false, path));
  EXPECT_EQ(path, product + "Templates/a.xml");
  EXPECT_TRUE(fs::is_directory(product + "Templates"));
  // With true the file itself must exist, and it is written only on the next line.
  EXPECT_FALSE(TSystemUtils::GetDataPath("Templates", "a.xml", true, path));
  std::ofstream(path) << "x";
  EXPECT_TRUE(TSystemUtils::GetBestDataPath("Templates", "a.xml", path));
  EXPECT_EQ(path, product + "Templates/a.xml");

  EXPECT_EQ(TSystemUtils::GetGlyphwardenExeFileName(), "");  // not installed beside the tests
  EXPECT_EQ(TSystemUtils::ExtractFileNameFromURL("https://example.org/dl/report.zip"), "report.zip");
  EXPECT_EQ(TSystemUtils::ExtractFileNameFromURL("report.zip"), "report.zip");
}

TEST(SystemUtils, UnixTimeConversions) {
  // Day numbers count from 30 December 1899, which puts 1 January 1970 at 25569.
  EXPECT_DOUBLE_EQ(TSystemUtils::UnixSecondsToDateTime(0), 25569.0);
  // One day plus half a day of seconds: 25569 + 1.5.
  EXPECT_DOUBLE_EQ(TSystemUtils::UnixSecondsToDateTime(86400 + 43200), 25570.5);
  // A second is 1/86400 of a day, which a double can't hold exactly, so the way back must round to
  // the nearest second. The samples include a time before 1970.
  for (int64_t s : {int64_t{0}, int64_t{1700000000}, int64_t{-86399}, int64_t{4102444799}})
    EXPECT_EQ(TSystemUtils::DateTimeToUnixTime(TSystemUtils::UnixSecondsToDateTime(s)), s);
  int64_t now = TSystemUtils::NowUnixTime();
  // The two clock readings happen at different moments, hence the tolerance of five seconds.
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(std::time(nullptr)), 5.0);
}

} // namespace system_test
} // namespace
