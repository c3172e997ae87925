// The private font cache: its size limit from the machine's memory, the
// eviction order, and real catalogue fonts loaded through the real service
// under private names (or their own), drawn, referenced, flushed, and kept
// out of other programs; safe mode loads nothing.
#include "catalogue_fixture.h"
#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/fontcache.h"
#include "platform/registry.h"

#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QThread>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace qv::desktop {
namespace {
namespace fontcache_test {

using namespace testing;

std::uint64_t MemInfoBytes(const char* aKey) {
  std::ifstream in("/proc/meminfo");
  for (std::string key; in >> key;) {
    std::uint64_t kb = 0;
    std::string unit;
    in >> kb >> unit;
    if (key == std::string(aKey) + ":")
      return kb * 1024;
  }
  return 0;
}

int MaxSizeFromMemInfo() {
  const std::uint64_t total = MemInfoBytes("MemTotal"), available = MemInfoBytes("MemAvailable");
  const float percent = static_cast<float>(static_cast<double>(total - available) / static_cast<double>(total) * 100);
  return FontCacheMaxSize(total, available, percent);
}

TEST(FontCache, SizeLimitFromMemory) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  struct Case {
    std::uint64_t total, free;
    float percent;
    int expected;
  } cases[] = {
      {8 * GiB, 5 * GiB, 37.5f, 500},             // capped
      {2 * GiB - 4096, GiB, 50.0f, 300},          // just below 2 GiB, half in use is not "above half"
      {8 * GiB, GiB + GiB / 2, 81.25f, 100},      // more than half in use: from the free memory
      {512 * 1024 * 1024, 100 << 20, 80.0f, 50},  // little of everything
  };
  for (const Case& c : cases)
    EXPECT_EQ(FontCacheMaxSize(c.total, c.free, c.percent), c.expected) << c.total << " " << c.free;

  // The pool takes it from the machine's figures (/proc/meminfo).
  const int before = MaxSizeFromMemInfo();
  TFontCachePool pool(1, nullptr);
  const int after = MaxSizeFromMemInfo();
  EXPECT_TRUE(pool.MaxSize() == before || pool.MaxSize() == after) << pool.MaxSize() << " " << before;
  EXPECT_EQ(pool.FontComplexity(), tfcAcceptNormal);
  EXPECT_FALSE(pool.SafeMode());
}

std::unique_ptr<TFontCacheItem> Item(std::uint32_t aId, TFontCacheItemStatus aStatus, std::uint32_t aTouched,
                                     int aRefs = 0) {
  auto item = std::make_unique<TFontCacheItem>();
  item->CollectionId = aId;
  item->Status = aStatus;
  item->Touched = aTouched;
  for (int i = 0; i < aRefs; ++i)
    item->AddRef();
  return item;
}

std::vector<std::uint32_t> Ids(const TFontCacheItemList& aItems) {
  std::vector<std::uint32_t> ids;
  for (const auto& item : aItems)
    ids.push_back(item->CollectionId);
  return ids;
}

TEST(FontCache, EvictionOrder) {
  // 501 unreferenced fonts over a limit of 500: down to 400, the least
  // recently used go, failed ones before any other.
  TFontCacheItemList items;
  for (std::uint32_t i = 1; i <= 501; ++i)
    items.push_back(Item(i, i % 100 == 0 ? fcisError : fcisReady, 1000 + i));
  TFontCacheItemList removed = MakeRoom(items, 500);
  ASSERT_EQ(items.size(), 400u);
  ASSERT_EQ(removed.size(), 101u);
  for (std::size_t i = 0; i < 5; ++i)
    EXPECT_EQ(removed[i]->Status, fcisError);
  EXPECT_EQ(removed[5]->CollectionId, 1u);  // then the least recently touched
  for (const auto& item : items) {  // the five failed and the 96 oldest went
    EXPECT_GT(item->CollectionId, 96u);
    EXPECT_EQ(item->Status, fcisReady);
  }

  // Requested and queued items are passed over; a referenced one stops the walk.
  TFontCacheItemList mixed;
  mixed.push_back(Item(1, fcisReady, 1));
  mixed.push_back(Item(2, fcisError, 9));
  mixed.push_back(Item(3, fcisReady, 5));
  mixed.push_back(Item(4, fcisReady, 2, 1));
  mixed.push_back(Item(5, fcisReady, 7));
  mixed.push_back(Item(6, fcisRequested, 0));
  removed = MakeRoom(mixed, 5);  // target 4
  EXPECT_EQ(Ids(removed), (std::vector<std::uint32_t>{2, 1}));
  EXPECT_EQ(Ids(mixed), (std::vector<std::uint32_t>{4, 5, 3, 6}));

  TFontCacheItemList held;
  held.push_back(Item(1, fcisReady, 1, 1));
  held.push_back(Item(2, fcisError, 1, 1));
  held.push_back(Item(3, fcisReady, 2));
  EXPECT_TRUE(MakeRoom(held, 2).empty());
  EXPECT_TRUE(MakeRoom(held, 3).empty());  // within the limit: nothing
}

// Records the ready notifications and the thread they come on.
struct Listener {
  int calls = 0;
  bool onGuiThread = true;
  void Ready() {
    ++calls;
    onGuiThread = onGuiThread && QThread::currentThread() == QCoreApplication::instance()->thread();
  }
};

bool HasInk(const QImage& aImage) {
  for (int y = 0; y < aImage.height(); ++y)
    for (int x = 0; x < aImage.width(); ++x)
      if (aImage.pixelColor(x, y) != Qt::white)
        return true;
  return false;
}

TEST(FontCache, LoadsCatalogueFontsPrivately) {
  FontCatalogue catalogue({kDejaVuSans, kKarla, kTimesPfb, kTimesPfm});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  TGuiSynchronizeHook hook;
  Units units;
  ASSERT_TRUE(catalogue.Start());
  TGlyphwardenClientModuleList modules;
  auto* previews = modules.Add(std::make_unique<TGlyphwardenPreviewGenerator>());
  auto* cache = modules.Add(std::make_unique<TGlyphwardenFontCache>(previews));
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(modules.TakeFailures().empty());
  ASSERT_NE(cache->Pool(), nullptr);
  EXPECT_FALSE(cache->SafeMode());

  Listener listener;
  const auto notifier = TFontCacheReadyEvent::Of<&Listener::Ready>(&listener);
  cache->RegisterNotifier(notifier);

  const std::uint32_t dejavu = static_cast<std::uint32_t>(CollectionOf("DejaVuSans.ttf"));
  const std::uint32_t karla = static_cast<std::uint32_t>(CollectionOf("Karla[wght].ttf"));
  const std::uint32_t times = static_cast<std::uint32_t>(CollectionOf("utmr8a.pfm"));
  ASSERT_GT(dejavu, 0u);
  ASSERT_GT(karla, 0u);
  ASSERT_GT(times, 0u);

  TFontCacheQueryInfo info = cache->CacheAndRef(dejavu, u"DejaVu Sans", ftOpenTypeTT);
  EXPECT_EQ(info.Status, cqrNotCachedPending);
  info = cache->QueryCache(dejavu);
  EXPECT_EQ(info.Status, cqrNotCachedPending);
  EXPECT_TRUE(info.FullNameLoad.empty());  // named when the load starts
  cache->CacheAndRef(dejavu, u"DejaVu Sans", ftOpenTypeTT);
  EXPECT_EQ(cache->Pool()->LockCountOf(dejavu), 2u);
  EXPECT_EQ(cache->Pool()->Count(), 1);
  cache->Cache(karla, u"Karla", ftOpenTypeTT);
  cache->Cache(times, u"Nimbus Roman No9 L Regular", ftPostScript);

  const auto ready = [&](std::uint32_t aId) {
    return SpinUntil([&] { return cache->QueryCache(aId).Status != cqrNotCachedPending; });
  };
  ASSERT_TRUE(ready(dejavu));
  ASSERT_TRUE(ready(karla));
  ASSERT_TRUE(ready(times));
  info = cache->QueryCache(dejavu);
  ASSERT_EQ(info.Status, cqrCached);
  const QString dejavuName = QString::fromStdU16String(info.FullNameLoad);
  EXPECT_TRUE(std::regex_match(dejavuName.toStdString(), std::regex("TMP" + std::to_string(dejavu) + "R[0-9]+")))
      << dejavuName.toStdString();
  EXPECT_GT(cache->Pool()->TotalMemory(), 0u);

  // Drawn with the private name, the line has ink and Qt took our font.
  const QFont font = CreateFontByPoints(info.FullNameLoad, 24, 0, false, fqAntialiased);
  EXPECT_EQ(QFontInfo(font).family(), dejavuName);
  QImage image(400, 60, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignVCenter, "Quorvane");
  }
  EXPECT_TRUE(HasInk(image));
  // Other programs do not see it.
  EXPECT_EQ(qv::testing::RunProgram({"fc-list"}).find(dejavuName.toStdString()), std::string::npos);

  // A font with a STAT table and a Type 1 font keep their own names.
  info = cache->QueryCache(karla);
  ASSERT_EQ(info.Status, cqrCached);
  EXPECT_EQ(QString::fromStdU16String(info.FullNameLoad), "Karla");
  info = cache->QueryCache(times);
  ASSERT_EQ(info.Status, cqrCached);
  EXPECT_FALSE(QString::fromStdU16String(info.FullNameLoad).startsWith("TMP"));
  EXPECT_EQ(QFontInfo(CreateFontByPoints(info.FullNameLoad, 12, 0, false, 0)).family().toStdU16String(),
            info.FullNameLoad);

  // No crash marker names a font whose load ended (the pool's own marker
  // stays while the pool lives; it names its load state).
  EXPECT_TRUE(CurrentFontLoadMarkers().empty());
  EXPECT_TRUE(SpinUntil([&] { return listener.calls > 0; }));
  EXPECT_TRUE(listener.onGuiThread);

  // References never fall below zero: an UnRef without one leaves none.
  EXPECT_EQ(cache->Pool()->LockCountOf(karla), 0u);
  cache->UnRef(karla);
  EXPECT_EQ(cache->Pool()->LockCountOf(karla), 0u);
  EXPECT_EQ(cache->Ref(karla).Status, cqrCached);
  EXPECT_EQ(cache->Pool()->LockCountOf(karla), 1u);

  // Flush takes a referenced font too; a later UnRef of it changes nothing.
  TCardinalList flushed;
  flushed.Add(dejavu);
  cache->Flush(flushed);
  EXPECT_EQ(cache->QueryCache(dejavu).Status, cqrNotCached);
  EXPECT_EQ(QFontInfo(font).family() == dejavuName, false);  // the private font is gone
  cache->UnRef(dejavu);
  EXPECT_EQ(cache->Pool()->Count(), 2);

  // Unload keeps the item; its font leaves the process.
  cache->Unload(times);
  EXPECT_EQ(cache->QueryCache(times).Status, cqrNotCachedPending);
  EXPECT_EQ(cache->Pool()->Count(), 2);

  cache->UnRegisterNotifier(notifier);
}

TEST(FontCache, SafeModeLoadsNothing) {
  FontCatalogue catalogue({kDejaVuSans});
  QV_REQUIRE_CATALOGUE_CORPUS(catalogue);
  TGuiSynchronizeHook hook;
  Units units;
  ASSERT_TRUE(catalogue.Start());
  platform::RegKey::Create(platform::HKEY_CURRENT_USER, "Software\\Quorvane\\Glyphwarden").WriteDword("SafeMode", 1);
  TGlyphwardenClientModuleList modules;
  auto* previews = modules.Add(std::make_unique<TGlyphwardenPreviewGenerator>());
  auto* cache = modules.Add(std::make_unique<TGlyphwardenFontCache>(previews));
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  EXPECT_TRUE(cache->SafeMode());
  const std::uint32_t dejavu = static_cast<std::uint32_t>(CollectionOf("DejaVuSans.ttf"));
  EXPECT_EQ(cache->CacheAndRef(dejavu, u"DejaVu Sans", ftOpenTypeTT).Status, cqrNotCachedFailure);
  cache->Cache(dejavu, u"DejaVu Sans", ftOpenTypeTT);
  EXPECT_EQ(cache->Pool()->Count(), 0);
  EXPECT_EQ(previews->PendingRequests(), 0u);
}

} // namespace fontcache_test
} // namespace
} // namespace qv::desktop
