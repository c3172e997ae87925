// The selected font against the real service: catalogue fonts become
// available under the face their cache entry was loaded with (a private
// name, or the font's own), selections settle before anything is asked,
// the module works again after a reset, safe mode fails every font at once
// without asking for files, and a summary without font information is
// reported as not available.
#include "catalogue_fixture.h"
#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/selectedfont.h"
#include "platform/registry.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <regex>

namespace qv::desktop {
namespace {
namespace selectedfont_test {

using namespace testing;

std::int32_t FontOf(std::int32_t aCollectionId) {
  return static_cast<std::int32_t>(
      CatalogueCount("SELECT F.id FROM fonts AS F, fonts_data AS D WHERE D.font_id = F.id AND D.file_index = 0 AND "
                     "F.collection_id = " +
                     std::to_string(aCollectionId)));
}

struct Event {
  std::int32_t fontId;  // of the summary; 0 without one
  std::int32_t collectionId;
  TFontUsageStatus status;
  std::u16string face;
};

struct Listener {
  std::vector<Event> events;
  std::vector<std::int32_t> summaries;  // font ids of the summaries seen (0: none)
  void FontReady(const TFontSummary* aSummary, std::int32_t aCollectionId, TFontUsageStatus aStatus,
                 const std::u16string& aFace) {
    events.push_back({aSummary != nullptr ? aSummary->FontId() : 0, aCollectionId, aStatus, aFace});
  }
  void SummaryReady(const TFontSummary* aSummary) { summaries.push_back(aSummary ? aSummary->FontId() : 0); }
};

// The modules the selected font works with, in the shell's order.
struct Modules {
  TGlyphwardenClientModuleList list;
  TGlyphwardenPreviewGenerator* previews = list.Add(std::make_unique<TGlyphwardenPreviewGenerator>());
  TGlyphwardenSummaryGenerator* summaries = list.Add(std::make_unique<TGlyphwardenSummaryGenerator>());
  TGlyphwardenChangeNotifier* notifier = list.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  TGlyphwardenFontCache* cache = list.Add(std::make_unique<TGlyphwardenFontCache>(previews));
  TGlyphwardenSelectedFontHandler* selected =
      list.Add(std::make_unique<TGlyphwardenSelectedFontHandler>(cache, summaries, notifier));
};

class SelectedFont : public ::testing::Test {
protected:
  void Listen(TGlyphwardenSelectedFontHandler& aSelected) {
    aSelected.RegisterSelectedFontReadyEvent(TOnSelectedFontReady::Of<&Listener::FontReady>(&fListener));
    aSelected.RegisterSelectedSummaryReadyEvent(TOnSelectedSummaryReady::Of<&Listener::SummaryReady>(&fListener));
  }
  bool AwaitEvents(std::size_t aCount) {
    return SpinUntil([&] { return fListener.events.size() >= aCount; });
  }

  TGuiSynchronizeHook fHook;
  Units fUnits;
  Listener fListener;
};

TEST_F(SelectedFont, CatalogueFontsBecomeAvailable) {
  FontCatalogue catalogue({kDejaVuSans, kKarla});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  Modules modules;
  ClientHost host(modules.list);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(modules.list.TakeFailures().empty());
  TGlyphwardenSelectedFontHandler& selected = *modules.selected;
  Listen(selected);

  const std::int32_t dejavuCollection = CollectionOf("DejaVuSans.ttf");
  const std::int32_t karlaCollection = CollectionOf("Karla[wght].ttf");
  const std::int32_t dejavu = FontOf(dejavuCollection), karla = FontOf(karlaCollection);
  ASSERT_GT(dejavu, 0);
  ASSERT_GT(karla, 0);

  // Three changes within the settle time ask for one summary: the last font's.
  selected.SetFontId(karla);
  selected.SetFontId(-2);
  selected.SetFontId(dejavu);
  ASSERT_TRUE(AwaitEvents(1));
  ASSERT_EQ(fListener.summaries, std::vector<std::int32_t>{dejavu});
  const Event event = fListener.events.back();
  EXPECT_EQ(event.fontId, dejavu);
  EXPECT_EQ(event.collectionId, dejavuCollection);
  EXPECT_EQ(event.status, fsAvailable);
  const std::string face = QString::fromStdU16String(event.face).toStdString();
  EXPECT_TRUE(std::regex_match(face, std::regex("TMP" + std::to_string(dejavuCollection) + "R[0-9]+"))) << face;
  EXPECT_EQ(selected.SelectedCollectionId(), dejavuCollection);
  EXPECT_EQ(modules.cache->Pool()->LockCountOf(static_cast<std::uint32_t>(dejavuCollection)), 1u);

  // A line drawn with it has ink; another program does not know the face.
  QImage image(300, 50, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    const QFont font = CreateFontByPoints(event.face, 20, 0, false, fqAntialiased);
    EXPECT_EQ(QFontInfo(font).family().toStdString(), face);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignVCenter, "Hamburgefonstiv");
  }
  bool ink = false;
  for (int y = 0; y < image.height() && !ink; ++y)
    for (int x = 0; x < image.width() && !ink; ++x)
      ink = image.pixelColor(x, y) != Qt::white;
  EXPECT_TRUE(ink);
  EXPECT_EQ(qv::testing::RunProgram({"fc-list", ":", "family"}).find(face), std::string::npos);

  // Karla (a STAT table) keeps its name; the reference moves with the selection.
  selected.SetFontId(karla);
  ASSERT_TRUE(AwaitEvents(2));
  EXPECT_EQ(fListener.events.back().status, fsAvailable);
  // A variable font's instance is drawn with its own full name.
  const QString karlaFace = QString::fromStdU16String(fListener.events.back().face);
  EXPECT_TRUE(karlaFace.startsWith("Karla")) << karlaFace.toStdString();
  EXPECT_EQ(modules.cache->Pool()->LockCountOf(static_cast<std::uint32_t>(dejavuCollection)), 0u);
  EXPECT_EQ(modules.cache->Pool()->LockCountOf(static_cast<std::uint32_t>(karlaCollection)), 1u);

  // Nothing usable, and a font outside the catalogue.
  selected.SetFontId(-2);
  ASSERT_TRUE(AwaitEvents(3));
  EXPECT_EQ(fListener.events.back().fontId, 0);
  EXPECT_EQ(fListener.events.back().collectionId, -2);
  EXPECT_EQ(fListener.events.back().status, fsNoFontSelected);
  auto outside = std::make_unique<TBasicFontInfo>();
  outside->fFontId = -5;
  outside->fFullFontName = u"Elsewhere";
  selected.SetFont(std::move(outside));
  ASSERT_TRUE(AwaitEvents(4));
  EXPECT_EQ(fListener.events.back().collectionId, -1);
  EXPECT_EQ(fListener.events.back().status, fsUnknownFont);
  ASSERT_NE(selected.BasicFontInfo(), nullptr);
  EXPECT_EQ(selected.BasicFontInfo()->fFullFontName, u"Elsewhere");

  // The same font again after nothing asks for its summary again.
  const std::size_t summariesBefore = fListener.summaries.size();
  selected.SetFontId(dejavu);
  ASSERT_TRUE(AwaitEvents(5));
  EXPECT_EQ(fListener.summaries.size(), summariesBefore + 1);
  EXPECT_EQ(fListener.summaries.back(), dejavu);
  EXPECT_EQ(fListener.events.back().status, fsAvailable);

  // A reset and a new start: the selection is followed again.
  modules.list.Stop();
  EXPECT_EQ(fListener.events.back().status, fsNoFontSelected);  // Stop sends the no-font state
  modules.list.Unload();
  modules.list.Load(host.Interface());
  modules.list.Start();
  ASSERT_TRUE(modules.list.TakeFailures().empty());
  const std::size_t before = fListener.events.size();
  selected.SetFontId(karla);
  ASSERT_TRUE(AwaitEvents(before + 1));
  EXPECT_EQ(fListener.events.back().status, fsAvailable);
  EXPECT_EQ(fListener.events.back().collectionId, karlaCollection);

  // A summary that passes the availability test but has no font
  // information is reported as not available, without touching the cache.
  TSummaryGeneratorReadyParams parms(modules.summaries, 0xFFFFFFF0u);
  auto bare = std::make_unique<TFontSummary>(karla, TSummaryBlocks(1u << sbFontStatus));
  bare->FontStatus().Available = true;
  bare->FontStatus().CollectionId = static_cast<std::uint32_t>(karlaCollection);
  parms.Summaries().push_back(std::move(bare));
  bool accepted = false;
  selected.SummaryReady(parms, accepted);
  EXPECT_TRUE(accepted);
  ASSERT_EQ(fListener.events.size(), before + 2);
  EXPECT_EQ(fListener.events.back().status, fsFailed);
  EXPECT_EQ(selected.SelectedFontStatus(), fsFailed);
  EXPECT_EQ(modules.cache->Pool()->LockCountOf(static_cast<std::uint32_t>(karlaCollection)), 0u);

}

TEST_F(SelectedFont, SafeModeFailsEveryCatalogueFontAtOnce) {
  FontCatalogue catalogue({kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  ASSERT_TRUE(catalogue.Start());
  platform::RegKey::Create(platform::HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden").WriteDword("SafeMode", 1);
  Modules modules;
  ClientHost host(modules.list);
  ASSERT_TRUE(host.Connect());
  Listen(*modules.selected);
  const std::int32_t dejavuCollection = CollectionOf("DejaVuSans.ttf");
  modules.selected->SetFontId(FontOf(dejavuCollection));
  ASSERT_TRUE(AwaitEvents(1));
  EXPECT_EQ(fListener.events.back().status, fsFailed);
  EXPECT_EQ(fListener.events.back().collectionId, dejavuCollection);
  EXPECT_EQ(modules.previews->PendingRequests(), 0u);
  EXPECT_EQ(modules.cache->Pool()->Count(), 0);
}

} // namespace selectedfont_test
} // namespace
} // namespace qv::desktop
