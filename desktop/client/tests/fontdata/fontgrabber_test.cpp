// The font grabber against the real service: a pass gathers summaries and
// loaded fonts and calls back once (and a record is copied only once it is
// available); later passes ask only for what is
// missing and take no further cache references; flushes give them back; a
// summary for a released font changes nothing; in safe mode a pass
// completes as soon as the summaries arrive.
#include "catalogue_fixture.h"
#include "desktop/client/glyphwarden/fontgrabber.h"
#include "platform/registry.h"

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace fontgrabber_test {

using namespace testing;

struct Caller {
  std::vector<std::int32_t> passes;
  void Ready(std::int32_t aId) { passes.push_back(aId); }
};

struct Modules {
  TGlyphwardenClientModuleList list;
  TGlyphwardenPreviewGenerator* previews = list.Add(std::make_unique<TGlyphwardenPreviewGenerator>());
  TGlyphwardenSummaryGenerator* summaries = list.Add(std::make_unique<TGlyphwardenSummaryGenerator>());
  TGlyphwardenFontCache* cache = list.Add(std::make_unique<TGlyphwardenFontCache>(previews));
  TGlyphwardenFontGrabber* grabber = list.Add(std::make_unique<TGlyphwardenFontGrabber>(cache, summaries));
};

std::unique_ptr<TBasicFontInfo> Font(const std::string& aFile, const char16_t* aName) {
  auto font = std::make_unique<TBasicFontInfo>();
  font->fCollectionId = CollectionOf(aFile);
  font->fFontId = static_cast<std::int32_t>(CatalogueCount(
      "SELECT F.id FROM fonts AS F, fonts_data AS D WHERE D.font_id = F.id AND D.file_index = 0 AND "
      "F.collection_id = " +
      std::to_string(font->fCollectionId)));
  font->fFontType = ftOpenTypeTT;
  font->fFullFontName = aName;
  return font;
}

class FontGrabber : public ::testing::Test {
protected:
  TGuiSynchronizeHook fHook;
  Units fUnits;
  Caller fCaller;
};

TEST_F(FontGrabber, PassesGatherSummariesAndFontsOnce) {
  FontCatalogue catalogue({kDejaVuSans, kKarla});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  Modules modules;
  ClientHost host(modules.list);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(modules.list.TakeFailures().empty());
  TGlyphwardenFontGrabber& grabber = *modules.grabber;
  grabber.Callback = TGrabberReadyCallBack::Of<&Caller::Ready>(&fCaller);

  TBasicFontList fonts;
  fonts.push_back(Font("DejaVuSans.ttf", u"DejaVu Sans"));
  fonts.push_back(Font("Karla[wght].ttf", u"Karla"));
  const auto dejavu = static_cast<std::uint32_t>(fonts[0]->fFontId), karla = static_cast<std::uint32_t>(fonts[1]->fFontId);
  const auto dejavuCollection = static_cast<std::uint32_t>(fonts[0]->fCollectionId);
  const auto karlaCollection = static_cast<std::uint32_t>(fonts[1]->fCollectionId);
  ASSERT_GT(dejavu, 0u);
  ASSERT_GT(karla, 0u);
  const auto refs = [&](std::uint32_t aCollection) { return modules.cache->Pool()->LockCountOf(aCollection); };

  EXPECT_EQ(grabber.Collect(fonts, false), 1);
  // The copy for other threads: nothing before the record is available.
  TFontSummary copied;
  TFontCacheQueryInfo cached;
  EXPECT_FALSE(grabber.CopyAvailableFontGrabInfo(karla, copied, cached));
  ASSERT_TRUE(SpinUntil([&] { return !fCaller.passes.empty(); }));
  EXPECT_EQ(fCaller.passes.front(), 1);
  ASSERT_TRUE(grabber.CopyAvailableFontGrabInfo(karla, copied, cached));
  EXPECT_EQ(copied.FontId(), static_cast<std::int32_t>(karla));
  ASSERT_NE(copied.FontInfo(), nullptr);
  EXPECT_EQ(copied.FontInfo()->fFullFontName, grabber.FindFontGrabInfo(karla)->fSummary->FontInfo()->fFullFontName);
  EXPECT_EQ(cached.Status, cqrCached);
  EXPECT_EQ(cached.FullNameLoad, grabber.FindFontGrabInfo(karla)->fCachedInfo.FullNameLoad);
  EXPECT_FALSE(cached.FullNameLoad.empty());
  for (std::uint32_t id : {dejavu, karla}) {
    TFontGrabInfo* info = grabber.FindFontGrabInfo(id);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->Available());
    EXPECT_EQ(info->fCachedInfo.Status, cqrCached);
    EXPECT_FALSE(info->fSummary->Blocks().Contains(sbResBlob));
    EXPECT_EQ(info->fSummary->FontId(), static_cast<std::int32_t>(id));
  }
  EXPECT_EQ(refs(dejavuCollection), 1u);
  EXPECT_EQ(refs(karlaCollection), 1u);

  // The same fonts again: nothing is asked, no reference taken.
  EXPECT_EQ(grabber.Collect(fonts, false), 2);
  EXPECT_EQ(modules.summaries->PendingRequests(), 0u);
  EXPECT_EQ(grabber.FindFontGrabInfo(dejavu)->fCollectId, 2u);
  EXPECT_EQ(refs(dejavuCollection), 1u);

  // With the files' bytes: the summaries come again with the blob block.
  const std::size_t callbacks = fCaller.passes.size();
  EXPECT_EQ(grabber.Collect(fonts, true), 3);
  ASSERT_TRUE(SpinUntil([&] { return fCaller.passes.size() > callbacks; }));
  EXPECT_EQ(fCaller.passes.back(), 3);
  EXPECT_TRUE(grabber.FindFontGrabInfo(karla)->fSummary->Blocks().Contains(sbResBlob));
  EXPECT_FALSE(grabber.FindFontGrabInfo(karla)->fSummary->ResBlob1.empty());
  EXPECT_EQ(refs(karlaCollection), 1u);

  // DejaVu renewed in pass 4, then empty passes up to 9: pass 3 is outdated, pass 4 not.
  TBasicFontList one;
  one.push_back(Font("DejaVuSans.ttf", u"DejaVu Sans"));
  EXPECT_EQ(grabber.Collect(one, false), 4);
  for (int pass = 5; pass <= 9; ++pass)
    EXPECT_EQ(grabber.Collect(TBasicFontList(), false), pass);
  grabber.FlushOutdated();
  EXPECT_EQ(grabber.FindFontGrabInfo(karla), nullptr);
  EXPECT_NE(grabber.FindFontGrabInfo(dejavu), nullptr);
  EXPECT_EQ(refs(karlaCollection), 0u);
  EXPECT_EQ(refs(dejavuCollection), 1u);

  // A summary for the released font is taken and dropped.
  TSummaryGeneratorReadyParams late(modules.summaries, 99);
  late.Summaries().push_back(std::make_unique<TFontSummary>(static_cast<std::int32_t>(karla), TSummaryBlocks(3)));
  bool accepted = false;
  grabber.SummaryReady(late, accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(grabber.FindFontGrabInfo(karla), nullptr);
  EXPECT_EQ(grabber.Count(), 1u);

  grabber.Flush(4);
  EXPECT_EQ(grabber.Count(), 0u);
  EXPECT_EQ(refs(dejavuCollection), 0u);

  // Stopping releases whatever is left.
  grabber.Collect(fonts, false);
  EXPECT_EQ(refs(karlaCollection), 1u);
  modules.list.Stop();
  EXPECT_EQ(grabber.Count(), 0u);
  EXPECT_EQ(refs(karlaCollection), 0u);
}

TEST_F(FontGrabber, SafeModePassCompletesWithTheSummaries) {
  FontCatalogue catalogue({kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  platform::RegKey::Create(platform::HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden").WriteDword("SafeMode", 1);
  Modules modules;
  ClientHost host(modules.list);
  ASSERT_TRUE(host.Connect());
  modules.grabber->Callback = TGrabberReadyCallBack::Of<&Caller::Ready>(&fCaller);
  TBasicFontList fonts;
  fonts.push_back(Font("DejaVuSans.ttf", u"DejaVu Sans"));
  EXPECT_EQ(modules.grabber->Collect(fonts, false), 1);
  ASSERT_TRUE(SpinUntil([&] { return !fCaller.passes.empty(); }));
  TFontGrabInfo* info = modules.grabber->FindFontGrabInfo(static_cast<std::uint32_t>(fonts[0]->fFontId));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->fCachedInfo.Status, cqrNotCachedFailure);
  EXPECT_EQ(modules.cache->Pool()->Count(), 0);
  EXPECT_EQ(modules.previews->PendingRequests(), 0u);
}

} // namespace fontgrabber_test
} // namespace
} // namespace qv::desktop
