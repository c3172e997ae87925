// The machine's Fonts and Type 1 Fonts keys follow the system font folders:
// a value per font file no other value names, kept in step by the watching
// mirror, and never a value the mirror did not write.
#include "platform/font_registry_mirror.h"

#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/corpus.h"
#include "testing/eventually.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace qv::platform {
namespace {
namespace font_registry_mirror_test {

using namespace std::chrono_literals;

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/";
constexpr const char* kTimes = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/";

// Every value of a key as name -> text (multi-strings joined by "|").
std::map<std::string, std::string> Values(const char* aKeyPath) {
  std::map<std::string, std::string> values;
  RegKey key;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, aKeyPath, KEY_READ, key) != ERROR_SUCCESS)
    return values;
  for (const std::string& name : key.ValueNames()) {
    // The mirror's thread may remove a value between the listing and its
    // read: such a value is gone, as if listed a moment later.
    const std::optional<RegValue> read = key.TryReadValue(name);
    if (!read)
      continue;
    const RegValue& value = *read;
    if (value.type == REG_MULTI_SZ) {
      std::string joined;
      for (const std::string& s : value.AsMultiString())
        joined += (joined.empty() ? "" : "|") + s;
      values[name] = joined;
    } else {
      values[name] = value.AsString();
    }
  }
  return values;
}

std::map<std::string, std::string> Fonts() { return Values(kFontsKeyPath); }
std::map<std::string, std::string> Type1Fonts() { return Values(kType1FontsKeyPath); }

class FontRegistryMirrorTest : public ::testing::Test {
protected:
  void SetUp() override { fs::create_directories(FontsDir()); }
  static fs::path Fonts(const char* aName) { return FontsDir() / aName; }
};

TEST_F(FontRegistryMirrorTest, AFontDroppedIntoTheFontsFolderGetsItsValueAndLosesItWithTheFile) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  QV_CORPUS_FILE(pfm, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfm");
  QV_CORPUS_FILE(pfb, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfb");
  FontRegistryMirror mirror;
  mirror.Start();
  EXPECT_TRUE(font_registry_mirror_test::Fonts().empty() && Type1Fonts().empty());

  const fs::path file = Fonts("DejaVuSans.ttf");
  fs::copy_file(sans, file);
  ASSERT_TRUE(testing::Eventually([&] { return font_registry_mirror_test::Fonts().size() == 1; }, 10s));
  EXPECT_EQ(font_registry_mirror_test::Fonts(), (std::map<std::string, std::string>{{"DejaVu Sans (TrueType)", file.string()}}));

  // A metrics file with its outline file, in a folder made after the start.
  fs::create_directories(Fonts("type1"));
  fs::copy_file(pfb, Fonts("type1") / "UTMR8A.PFB");
  fs::copy_file(pfm, Fonts("type1") / "utmr8a.pfm");
  ASSERT_TRUE(testing::Eventually([&] { return Type1Fonts().size() == 1; }, 10s));
  EXPECT_EQ(Type1Fonts(),
            (std::map<std::string, std::string>{
                {"Nimbus Roman No9 L Regular",
                 "T|" + (Fonts("type1") / "utmr8a.pfm").string() + "|" + (Fonts("type1") / "UTMR8A.PFB").string()}}));
  EXPECT_EQ(font_registry_mirror_test::Fonts().size(), 1u);  // a Type 1 file is no sfnt value

  fs::remove(file);
  fs::remove(Fonts("type1") / "UTMR8A.PFB");
  ASSERT_TRUE(testing::Eventually([&] { return font_registry_mirror_test::Fonts().empty() && Type1Fonts().empty(); }, 10s));
  mirror.Stop();
}

TEST_F(FontRegistryMirrorTest, ValuesOfOtherWritersNameTheirFilesAndStayUntouched) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  QV_CORPUS_FILE(mono, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSansMono.ttf");
  QV_CORPUS_FILE(serif, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSerif.ttf");
  fs::copy_file(sans, Fonts("DejaVuSans.ttf"));
  fs::copy_file(mono, Fonts("DejaVuSansMono.ttf"));
  // Another writer's value names the first by its bare file name, and holds
  // the name the second would get.
  const RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, kFontsKeyPath);
  fonts.WriteString("Installed Sans (TrueType)", "DejaVuSans.ttf");
  fonts.WriteString("DejaVu Sans Mono (TrueType)", "/elsewhere/Mono.ttf");

  FontRegistryMirror mirror({FontsDir()});
  EXPECT_EQ(mirror.Sync(), 1);
  EXPECT_EQ(font_registry_mirror_test::Fonts(), (std::map<std::string, std::string>{
                                   {"Installed Sans (TrueType)", "DejaVuSans.ttf"},
                                   {"DejaVu Sans Mono (TrueType)", "/elsewhere/Mono.ttf"},
                                   {"DejaVu Sans Mono (TrueType)(1)", Fonts("DejaVuSansMono.ttf").string()}}));
  EXPECT_EQ(mirror.Sync(), 0);  // in step: nothing written

  // Two files with the same name: the next free name.
  fs::copy_file(mono, Fonts("Copy of Mono.ttf"));
  EXPECT_EQ(mirror.Sync(), 1);
  EXPECT_EQ(font_registry_mirror_test::Fonts()["DejaVu Sans Mono (TrueType)(2)"], Fonts("Copy of Mono.ttf").string());

  // A value of ours that someone changed is theirs now: it stays when the file goes.
  fonts.WriteString("DejaVu Sans Mono (TrueType)(2)", "/elsewhere/Other.ttf");
  fs::copy_file(serif, Fonts("DejaVuSerif.ttf"));
  fs::remove(Fonts("Copy of Mono.ttf"));
  EXPECT_EQ(mirror.Sync(), 1);  // the serif's value
  EXPECT_EQ(font_registry_mirror_test::Fonts()["DejaVu Sans Mono (TrueType)(2)"], "/elsewhere/Other.ttf");
  EXPECT_EQ(font_registry_mirror_test::Fonts()["DejaVu Serif (TrueType)"], Fonts("DejaVuSerif.ttf").string());

  // When another writer names a file, the mirror's own value for it goes.
  fonts.WriteString("Serif installed (TrueType)", Fonts("DejaVuSerif.ttf").string());
  EXPECT_EQ(mirror.Sync(), 1);
  EXPECT_EQ(font_registry_mirror_test::Fonts().count("DejaVu Serif (TrueType)"), 0u);
  EXPECT_EQ(font_registry_mirror_test::Fonts().size(), 5u);

  // Files that are no fonts get nothing.
  std::FILE* junk = std::fopen(Fonts("notes.ttf").c_str(), "w");
  std::fputs("OTTO but not a font", junk);
  std::fclose(junk);
  EXPECT_EQ(mirror.Sync(), 0);
}

// A writer that pairs files in the fonts folder with values of its own holds
// the mirror meanwhile: no file is named by the mirror while held, and the
// last release leaves the keys in step.
TEST_F(FontRegistryMirrorTest, AHeldMirrorNamesNoFileUntilTheLastReleaseBringsTheKeysInStep) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  QV_CORPUS_FILE(mono, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSansMono.ttf");
  QV_CORPUS_FILE(serif, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSerif.ttf");
  const auto mirror = std::make_shared<FontRegistryMirror>();
  mirror->Start();
  const RegKey fonts = RegKey::Create(HKEY_LOCAL_MACHINE, kFontsKeyPath);
  {
    FontRegistryMirrorHold outer(mirror);
    mirror->Hold();
    // An install: the file, then the writer's value.
    const uint64_t passes = mirror->SyncCount();
    fs::copy_file(sans, Fonts("DejaVu Sans.ttf"));
    ASSERT_TRUE(mirror->WaitForSyncs(passes + 1, 10s));
    EXPECT_TRUE(font_registry_mirror_test::Fonts().empty());
    fonts.WriteString("DejaVu Sans (TrueType)", "DejaVu Sans.ttf");
    // An install given up: the file came and went. And a file someone else
    // dropped in meanwhile.
    fs::copy_file(serif, Fonts("DejaVu Serif.ttf"));
    fs::copy_file(mono, Fonts("DejaVuSansMono.ttf"));
    const uint64_t more = mirror->SyncCount();
    fs::remove(Fonts("DejaVu Serif.ttf"));
    ASSERT_TRUE(mirror->WaitForSyncs(more + 1, 10s));
    EXPECT_EQ(font_registry_mirror_test::Fonts(), (std::map<std::string, std::string>{{"DejaVu Sans (TrueType)", "DejaVu Sans.ttf"}}));
    mirror->Release();
    EXPECT_EQ(font_registry_mirror_test::Fonts().size(), 1u);  // held once more
  }
  // In step once the last release returned.
  EXPECT_EQ(font_registry_mirror_test::Fonts(), (std::map<std::string, std::string>{
                                   {"DejaVu Sans (TrueType)", "DejaVu Sans.ttf"},
                                   {"DejaVu Sans Mono (TrueType)", Fonts("DejaVuSansMono.ttf").string()}}));
  // Watching goes on as before.
  fs::remove(Fonts("DejaVuSansMono.ttf"));
  EXPECT_TRUE(testing::Eventually([&] { return font_registry_mirror_test::Fonts().size() == 1; }, 10s)) << font_registry_mirror_test::Fonts().size();
  mirror->Release();  // one release too many changes nothing
  EXPECT_EQ(mirror->Sync(), 0);
  mirror->Stop();
}

TEST_F(FontRegistryMirrorTest, OnlyTheFontsFolderAndAddedFoldersCountUnderAMachineRoot) {
  EXPECT_EQ(SystemFontFolders(), std::vector<fs::path>{FontsDir()});
  const fs::path extra = testing::ScratchDir("extra-fonts");
  AddSystemFontFolder(extra);
  AddSystemFontFolder(extra);
  EXPECT_EQ(SystemFontFolders(), (std::vector<fs::path>{FontsDir(), extra}));
}

} // namespace font_registry_mirror_test
} // namespace
} // namespace qv::platform
