// User data moved between machines: a catalogue that indexed a tree of
// real fonts exports its notes, ratings and tags, a fresh catalogue that
// indexed the same files imports them, and the sqlite3 program lists the
// same user data per font in both.
#include "service/lettermill/userdatamanager.h"
#include "service/tests/indexing_fixture.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace userdata_roundtrip_test {

class UserdataRoundTrip : public testing::IndexingServiceTest {
protected:
  void SetUp() override {
    IndexingServiceTest::SetUp();
    LettermillUserdataManagerUnit(ieInitialize);
  }

  TUserdataManager& Userdata() { return Module<TUserdataManager>(); }
  uint32_t FontId(const std::string& aFullName) {
    return static_cast<uint32_t>(Count("SELECT font_id FROM fonts_data WHERE fullfontname = '" + aFullName + "'"));
  }
  // Full name, note, rating and the sorted tag names of every font, as the
  // sqlite3 program reads them from the catalogue file.
  static std::string Listing() {
    int status = -1;
    const std::string out = testing::RunProgram(
        {"sqlite3", TMainDBMgr::Path(),
         "SELECT D.fullfontname, U.comment, U.rating, (SELECT group_concat(name, ',') FROM (SELECT T.name FROM "
         "tags_fonts AS TF JOIN tags AS T ON T.id = TF.tag_id WHERE TF.font_id = D.font_id ORDER BY T.name)) FROM "
         "fonts_data AS D JOIN fonts_userdata AS U ON U.font_id = D.font_id ORDER BY D.fullfontname"},
        &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  }
};

TEST_F(UserdataRoundTrip, AFreshCatalogueOfTheSameFilesImportsWhatTheOtherExported) {
  QV_CORPUS_FILE(sentinel, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
  const fs::path lib = TestDir("fonts");
  for (const auto& [folder, package, path] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"", "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
           {"serif", "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"},
           {"serif/bold", "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"},
           {"noto", "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSans-Regular.ttf"},
           {"noto", "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSans-Bold.ttf"}})
    ASSERT_FALSE(CopyCorpus(lib / folder, package, path).empty());
  Start();
  AddFolder(lib);
  const uint32_t sans = FontId("DejaVu Sans"), serif = FontId("DejaVu Serif"), noto = FontId("Noto Sans Bold");
  ASSERT_GT(sans, 0u);
  ASSERT_GT(serif, 0u);
  ASSERT_GT(noto, 0u);
  Userdata().TagFontsAdd(TCardinalList{sans, serif, noto}, "Serif, sans ,SERIF");
  Userdata().TagFontsAdd(TCardinalList{noto}, "Text");
  Userdata().NoteFonts(TCardinalList{sans}, "first line\nsecond & <third>");
  Userdata().NoteFonts(TCardinalList{noto}, "plain");
  Userdata().RateFonts(TCardinalList{sans, noto}, 4);
  Userdata().RateFonts(TCardinalList{serif}, -2);
  const std::string before = Listing();
  ASSERT_NE(before.find("second & <third>"), std::string::npos) << before;
  const fs::path file = testing::ScratchDir("exchange") / "userdata.xml";
  Userdata().DataExport(file.string(), ServiceRequester());
  Stop();

  // Another machine: no catalogue, no vault, the same files.
  fs::remove_all(ServiceFolder(TServiceFolder::sfData));
  fs::remove_all(ServiceFolder(TServiceFolder::sfVault));
  Start();
  AddFolder(lib);
  const std::string fresh = Listing();
  EXPECT_EQ(fresh.find("plain"), std::string::npos) << fresh;
  Userdata().DataImport(file.string(), ServiceRequester());

  std::string expected = before;
  const auto lf = expected.find("first line\n");
  ASSERT_NE(lf, std::string::npos);
  expected.replace(lf, 11, "first line\r\n");  // a bare LF comes back as CR LF
  EXPECT_EQ(Listing(), expected);
}

} // namespace userdata_roundtrip_test
} // namespace
} // namespace qv
