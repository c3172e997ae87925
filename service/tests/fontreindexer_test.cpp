// The re-indexer in a real service instance with the whole indexing road:
// a forced re-index (the system row reindex) and a change of the locale
// mark the catalogue once; the marked fonts are read again from the vault
// (their own files are gone), get their availability back and their
// feature rows refilled; the next start marks nothing.
#include "service/lettermill/fontreindexer.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/tests/indexing_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace fontreindexer_test {

using namespace std::chrono_literals;

class FontReIndexerTest : public testing::IndexingServiceTest {
protected:
  void SetUp() override {
    if (const char* locale = std::getenv("LC_ALL"))
      fLocale = locale;
    ::setenv("LC_ALL", "en_US.UTF-8", 1);
    IndexingServiceTest::SetUp();
    LettermillFontReIndexerUnit(ieInitialize);
  }
  void TearDown() override {
    IndexingServiceTest::TearDown();
    if (fLocale.empty())
      ::unsetenv("LC_ALL");
    else
      ::setenv("LC_ALL", fLocale.c_str(), 1);
  }

  // A catalogue of a static font, a collection and a Type 1 pair, whose
  // files are then removed; one font is marked missing.
  void IndexLibrary() {
    const fs::path lib = TestDir("lib");
    const bool copied =
        !CopyCorpus(lib, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").empty() &&
        !CopyCorpus(lib, "librust-ttf-parser-dev", "usr/share/cargo/registry/ttf-parser-0.15.2/examples/wasm/TTC.ttc")
             .empty() &&
        !CopyCorpus(lib, "texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfm")
             .empty() &&
        !CopyCorpus(lib, "texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb")
             .empty();
    if (!copied)
      QV_CORPUS_MISSING("the library's fonts");
    Start();
    AddFolder(lib);
    Exec("UPDATE fonts SET available = 'N' WHERE id = (SELECT MIN(id) FROM fonts)");
    fs::remove_all(lib);
  }
  std::string Snapshot() {
    return Query("SELECT F.id, F.available, D.fullfontname, D.weight, D.glyphs FROM fonts AS F, fonts_data AS D WHERE "
                 "D.font_id = F.id ORDER BY F.id") +
           "features:\n" + Query("SELECT * FROM features_fonts ORDER BY 1, 2");
  }
  bool ReIndexed() { return Count("SELECT COUNT(*) FROM fonts WHERE available IN ('R', 'S')") == 0; }
  int Queued() { return Module<TFontReIndexer>().QueuedCount(); }
  std::string Lcid() {
    std::string value;
    Module<TServiceSettings>().Settings().ReadStringEx("system", "lcid", value);
    return value;
  }

  std::string fLocale;
};

TEST_F(FontReIndexerTest, AForcedReIndexRunsOnceFromTheVault) {
  IndexLibrary();
  if (HasFatalFailure() || IsSkipped())
    return;
  EXPECT_EQ(Queued(), 0);
  const std::string before = Snapshot();
  ASSERT_NE(before.find("|N|"), std::string::npos);
  ASSERT_GT(Count("SELECT COUNT(*) FROM features_fonts"), 0) << "no feature rows to refill";
  Stop();
  {
    auto conn = TMainDBMgr::NewConnection("test");
    ASSERT_TRUE(conn->Query(std::string_view("UPDATE system SET value = 1 WHERE name = 'reindex'")));
    conn->Disconnect();
  }
  Start();
  EXPECT_EQ(Queued(), Count("SELECT COUNT(DISTINCT collection_id) FROM fonts"));
  ASSERT_TRUE(testing::Eventually([&] { return ReIndexed(); }, 120s)) << Query("SELECT id, available FROM fonts");
  ASSERT_TRUE(testing::Eventually([&] { return Snapshot() == before; }, 30s));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(Query("SELECT value FROM system WHERE name = 'reindex'"), "0\n");
  Stop();
  Start();
  EXPECT_EQ(Queued(), 0);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(FontReIndexerTest, AnotherLocaleReIndexesOnceAndIsRemembered) {
  IndexLibrary();
  if (HasFatalFailure() || IsSkipped())
    return;
  EXPECT_EQ(Lcid(), "1033");  // the first start only writes it down
  const std::string before = Snapshot();
  Stop();
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  Start();
  EXPECT_GT(Queued(), 0);
  EXPECT_EQ(Lcid(), "1031");
  ASSERT_TRUE(testing::Eventually([&] { return ReIndexed() && Snapshot() == before; }, 120s)) << Snapshot();
  Stop();
  Start();
  EXPECT_EQ(Queued(), 0);
}

} // namespace fontreindexer_test
} // namespace
} // namespace qv
