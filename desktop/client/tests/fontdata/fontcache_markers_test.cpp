// The font cache's crash markers: one hive write for all the loads of a
// pool, no font named once its load is over, a process killed inside a load
// naming that font at the next start, a load that ends in an exception
// keeping its font named, and what the next start does with every kind of
// marker it may find.
#include "desktop/client/glyphwarden/fontcache.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "testing/corpus.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace qv::desktop {
namespace {
namespace fontcache_markers_test {

namespace fs = std::filesystem;

constexpr const char* kLoadKey = "Software\\Quorvane\\Glyphwarden\\Load";

std::string ReadFile(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The user's hive grows its generation by one with every write.
std::uint64_t HiveGeneration() {
  std::ifstream in(platform::RegistryDir() / "users" / std::to_string(::geteuid()));
  std::string magic, version;
  std::uint64_t generation = 0;
  in >> magic >> version >> generation;
  return generation;
}

// Name -> data of the values under the Load key.
std::map<std::string, std::string> LoadValues() {
  std::map<std::string, std::string> values;
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_CURRENT_USER, kLoadKey, platform::KEY_READ, key) != platform::ERROR_SUCCESS)
    return values;
  for (const std::string& name : key.ValueNames())
    values[name] = key.ReadString(name);
  return values;
}

std::vector<fs::path> StateFiles() {
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(FontLoadStateDir(), ec))
    files.push_back(entry.path());
  return files;
}

// Hands the pool a font's bytes as the preview generator would.
void Deliver(TFontCachePool& aPool, std::uint32_t aId, std::u16string_view aName, const std::string& aBytes) {
  aPool.Cache(aId, aName, ftOpenTypeTT);
  // Without a preview generator every item waits under request id 0; the
  // reply goes to the newest, the one just asked for.
  TGlyphwardenPreviewGeneratorReadyParms parms(nullptr, 0);
  auto preview = std::make_unique<TFontPreview>();
  preview->SetCollectionId(static_cast<std::int32_t>(aId));
  preview->SetResBlob(aBytes);
  parms.Previews().push_back(std::move(preview));
  bool accepted = false;
  aPool.PreviewReady(parms, accepted);
  ASSERT_TRUE(accepted);
}

bool Settled(TFontCachePool& aPool, std::uint32_t aId) {
  return testing::Eventually([&] { return aPool.QueryCache(aId).Status != cqrNotCachedPending; });
}

TEST(FontCacheMarkers, OneHiveWriteForAllTheLoadsOfAPool) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  std::vector<std::string> fonts;
  for (const auto& entry : fs::directory_iterator(dejavu.parent_path()))
    if (entry.path().extension() == ".ttf")
      fonts.push_back(ReadFile(entry.path()));
  ASSERT_GE(fonts.size(), 3u);
  // The key as any earlier run leaves it (the first marker ever also
  // creates it, a write of its own).
  platform::RegKey::Create(platform::HKEY_CURRENT_USER, kLoadKey);
  {
    TFontCachePool pool(4, nullptr);
    EXPECT_TRUE(pool.CrashMarkers().empty());
    const std::uint64_t before = HiveGeneration();
    std::uint32_t id = 0;
    for (int round = 0; round < 3; ++round)
      for (const std::string& bytes : fonts)
        Deliver(pool, ++id, u"DejaVu", bytes);
    for (std::uint32_t i = 1; i <= id; ++i) {
      ASSERT_TRUE(Settled(pool, i)) << i;
      EXPECT_EQ(pool.QueryCache(i).Status, cqrCached) << i;
    }
    // One durable write however many loads: the pool's marker, which names
    // its load state, in which no font is named once every load is over.
    EXPECT_EQ(HiveGeneration(), before + 1) << id << " loads";
    const auto values = LoadValues();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(fs::path(values.begin()->second).parent_path(), FontLoadStateDir());
    EXPECT_EQ(StateFiles(), std::vector<fs::path>{values.begin()->second});
    EXPECT_TRUE(CurrentFontLoadMarkers().empty());
  }
  // The pool gone, so are its marker and its load state.
  EXPECT_TRUE(LoadValues().empty());
  EXPECT_TRUE(StateFiles().empty());
}

TEST(FontCacheMarkers, AProcessKilledInsideALoadNamesTheFontAtTheNextStart) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string bytes = ReadFile(dejavu);
  // A program of its own loads one font, then dies inside the next load.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SetFontCacheLoadHookForTesting([](std::uint32_t aId) {
          if (aId == 77)
            ::kill(::getpid(), SIGKILL);
        });
        TFontCachePool pool(4, nullptr);
        Deliver(pool, 76, u"DejaVu Sans Other", bytes);
        const bool first = Settled(pool, 76) && pool.QueryCache(76).Status == cqrCached;
        Deliver(pool, 77, u"DejaVu Sans", bytes);
        testing::Eventually([] { return false; }, std::chrono::seconds(60));
        ::_exit(first ? 3 : 4);  // not killed
      },
      ::testing::KilledBySignal(SIGKILL), "");

  // What the dead program left: its marker and its load state.
  std::vector<TFontLoadMarker> left = CurrentFontLoadMarkers();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].FullFontName, "DejaVu Sans");
  EXPECT_EQ(left[0].CollectionId, 77u);

  // The next start knows the font; the hive names it as a marker of its own.
  {
    TFontCachePool next(4, nullptr);
    ASSERT_EQ(next.CrashMarkers().size(), 1u);
    EXPECT_EQ(next.CrashMarkers()[0].FullFontName, "DejaVu Sans");
    EXPECT_EQ(next.CrashMarkers()[0].CollectionId, 77u);
    const auto values = LoadValues();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.begin()->first, next.CrashMarkers()[0].Name);
    EXPECT_EQ(values.begin()->second, "DejaVu Sans 77");
    EXPECT_TRUE(StateFiles().empty());
  }
  // It stays named for every later start.
  TFontCachePool later(1, nullptr);
  ASSERT_EQ(later.CrashMarkers().size(), 1u);
  EXPECT_EQ(later.CrashMarkers()[0].CollectionId, 77u);
  EXPECT_EQ(LoadValues().size(), 1u);
}

TEST(FontCacheMarkers, ALoadEndingInAnExceptionKeepsItsFontNamed) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  std::string broken = ReadFile(dejavu);
  broken.resize(broken.size() / 2);  // tables beyond the end: the reader raises
  {
    TFontCachePool pool(2, nullptr);
    Deliver(pool, 5, u"Broken Sans", broken);
    ASSERT_TRUE(Settled(pool, 5));
    EXPECT_EQ(pool.QueryCache(5).Status, cqrNotCachedFailure);
    Deliver(pool, 6, u"DejaVu Sans", ReadFile(dejavu));
    ASSERT_TRUE(Settled(pool, 6));
    EXPECT_EQ(pool.QueryCache(6).Status, cqrCached);
    const std::vector<TFontLoadMarker> named = CurrentFontLoadMarkers();
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].FullFontName, "Broken Sans");
    EXPECT_EQ(named[0].CollectionId, 5u);
  }
  const auto values = LoadValues();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values.begin()->second, "Broken Sans 5");
}

TEST(FontCacheMarkers, AFontQtRefusesFailsWithNoFontNamed) {
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const std::string good = ReadFile(dejavu);
  // Its directory and name table are sound, so it is renamed; with a file
  // version of no font format Qt cannot open it, also not when it tries
  // once more.
  std::string refused = good;
  refused.replace(0, 4, "QVXX");
  {
    TFontCachePool pool(4, nullptr);
    Deliver(pool, 1, u"Refused Sans", refused);
    Deliver(pool, 2, u"DejaVu Sans", good);
    Deliver(pool, 3, u"Refused Sans", refused);
    for (std::uint32_t id = 1; id <= 3; ++id)
      ASSERT_TRUE(Settled(pool, id)) << id;
    EXPECT_EQ(pool.QueryCache(1).Status, cqrNotCachedFailure);
    EXPECT_EQ(pool.QueryCache(2).Status, cqrCached);
    EXPECT_EQ(pool.QueryCache(3).Status, cqrNotCachedFailure);
    EXPECT_EQ(pool.TotalMemory(), good.size());
    EXPECT_TRUE(CurrentFontLoadMarkers().empty());
  }
  EXPECT_TRUE(LoadValues().empty());
}

TEST(FontCacheMarkers, TheNextStartSortsWhatItFinds) {
  platform::RegKey key = platform::RegKey::Create(platform::HKEY_CURRENT_USER, kLoadKey);
  // A live pool in this process, loading a font.
  TFontLoadMarkers live(4);
  live.Begin(1, "Live Sans", 11);
  ASSERT_FALSE(live.StateFile().empty());
  // A pool that died loading a font on worker 2: its load state as it was
  // left (a copy nobody holds) and its marker.
  TFontLoadMarkers dying(4);
  dying.Begin(2, "Dead Sans", 9);
  const fs::path deadFile = FontLoadStateDir() / "1.0.1.load";
  fs::copy_file(dying.StateFile(), deadFile);
  dying.End(2);
  // One that died loading a font on worker 1 before its marker reached the
  // hive: its load state alone names the font, under the marker name it
  // keeps (its first load ran on worker 3).
  TFontLoadMarkers early(4);
  early.Begin(3, "Early Serif", 12);
  early.End(3);
  early.Begin(1, "Early Mono", 13);
  const fs::path unmarked = FontLoadStateDir() / "1.0.5.load";
  fs::copy_file(early.StateFile(), unmarked);
  early.End(1);
  std::string earlyName;
  for (const auto& [name, data] : LoadValues())
    if (data == early.StateFile().string())
      earlyName = name;
  ASSERT_TRUE(earlyName.ends_with(" 3")) << earlyName;
  const std::string unmarkedName = earlyName.substr(0, earlyName.size() - 1) + "1";
  key.WriteString("12/18/26 07:00:00 100 5 0", deadFile.string());
  // One that died with every load over.
  const fs::path idleFile = FontLoadStateDir() / "1.0.2.load";
  fs::copy_file(dying.StateFile(), idleFile);
  key.WriteString("12/18/26 07:00:01 101 6 3", idleFile.string());
  // One whose load state is gone, a load state no marker names, a marker
  // left by an earlier start and a value that is no marker.
  key.WriteString("12/18/26 07:00:02 102 7 1", (FontLoadStateDir() / "1.0.3.load").string());
  const fs::path orphan = FontLoadStateDir() / "1.0.4.load";
  fs::copy_file(idleFile, orphan);
  key.WriteString("12/18/26 06:00:00 99 4 2", "Old Serif 4");
  key.WriteString("Note", "written by hand");

  const std::vector<TFontLoadMarker> found = RecoverFontLoadMarkers();
  std::vector<TFontLoadMarker> expected = {{"12/18/26 06:00:00 99 4 2", "Old Serif", 4},
                                           {"12/18/26 07:00:00 100 5 2", "Dead Sans", 9},
                                           {unmarkedName, "Early Mono", 13}};
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.Name < b.Name; });
  EXPECT_EQ(found, expected);
  const auto values = LoadValues();
  EXPECT_EQ(values.size(), 7u);  // the three fonts, the live pools' markers and the note
  EXPECT_EQ(values.at("12/18/26 07:00:00 100 5 2"), "Dead Sans 9");
  EXPECT_EQ(values.at(unmarkedName), "Early Mono 13");
  EXPECT_EQ(values.at("12/18/26 06:00:00 99 4 2"), "Old Serif 4");
  EXPECT_EQ(values.at("Note"), "written by hand");
  for (const fs::path& gone : {deadFile, idleFile, orphan, unmarked})
    EXPECT_FALSE(fs::exists(gone)) << gone;
  EXPECT_TRUE(fs::exists(live.StateFile()));
  EXPECT_TRUE(fs::exists(dying.StateFile()));

  // The live pool's font is named while it loads, and not found as a crash.
  std::vector<TFontLoadMarker> now = CurrentFontLoadMarkers();
  ASSERT_EQ(now.size(), 4u);
  const auto liveFont = std::find_if(now.begin(), now.end(), [](const auto& m) { return m.FullFontName == "Live Sans"; });
  ASSERT_NE(liveFont, now.end());
  EXPECT_EQ(liveFont->CollectionId, 11u);
  EXPECT_TRUE(liveFont->Name.ends_with(" 1"));  // the worker's index
  live.End(1);
  EXPECT_EQ(CurrentFontLoadMarkers().size(), 3u);
  EXPECT_EQ(RecoverFontLoadMarkers(), expected);
}

} // namespace fontcache_markers_test
} // namespace
} // namespace qv::desktop
