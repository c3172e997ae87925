// The resource manager in a running service with real catalogue rows and
// real font files: the font's own file while it is unchanged on a local
// disk, else the vault's copy through the temporary copy cache, and the
// worker that marks gone or changed resources unavailable.
#include "foundation/utils/filehelpers.h"
#include "service/db/sqlite3.h"
#include "service/tests/vault_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace resourcemanager_test {

using testing::ReadAll;
using testing::RunningService;

// Ends in a slash because the tests append the bare file name to it.
constexpr const char* kTimesDir = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/";

// Each test starts a service, stores corpus fonts in its vault and writes the catalogue rows by
// hand. Because no indexer is involved, a test decides exactly what a row says about its file and
// when the two stop agreeing.
class ResourceManager : public testing::VaultServiceTest {
protected:
  bool WithResourceManager() const override { return true; }

  void SetUp() override {
    VaultServiceTest::SetUp();
    fFonts = testing::ScratchDir("fonts");
  }

  // A copy of a corpus file in this test's own folder, so it can change.
  fs::path Copy(const fs::path& aSource, const std::string& aName) {
    const fs::path target = fFonts / aName;
    // A file of the same name is replaced; without the option copy_file would fail on it.
    fs::copy_file(aSource, target, fs::copy_options::overwrite_existing);
    return target;
  }

  // A resources row (with its folder row) that describes aFile as it is now.
  static int32_t InsertResource(TDBConnection& aConn, int32_t aCollection, int32_t aParent, const std::string& aFile) {
    const TPathInfo info = TPathInfo::FromPath(aFile);
    TFileInformation stat;
    std::error_code ec;
    // Share paths are sorted out by their prefix before the disk is asked. The error_code overload
    // makes a path that cannot be resolved answer false instead of throwing. In both cases stat
    // keeps its initial values and the row is still written.
    if (!aFile.starts_with("//") && !aFile.starts_with("\\\\") && fs::exists(aFile, ec)) {
      EXPECT_TRUE(ReadFileInformation(aFile, stat)) << aFile;
    }
    auto query = aConn.NewQuery();
    EXPECT_TRUE(query->Prepare(std::string_view(
        "INSERT INTO resource_paths (folder, folder_upname, path, path_upname) VALUES (?, ?, ?, ?)")));
    EXPECT_TRUE(query->Bind("ssss", {info.Path, info.Path, info.Path, info.Path}) && query->Execute())
        << aConn.GetLastError();
    // Read before the next insert, which would replace the connection's last id with that of the
    // resources row.
    const int64_t pathId = aConn.LastInsertID();
    query = aConn.NewQuery();
    EXPECT_TRUE(query->Prepare(std::string_view(
        "INSERT INTO resources (collection_id, parent_id, file_name, file_extension, file_full_name, file_path_id, "
        "file_size, file_created, file_modified) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")));
    // The binds carry no index, so their order must follow the column list above. The && chain
    // stops at the first failing bind, so Execute runs only with all nine values in place.
    EXPECT_TRUE(query->BindInteger(aCollection) && query->BindInteger(aParent) &&
                query->BindText(std::string_view(info.Name)) && query->BindText(std::string_view(info.Extension)) &&
                query->BindText(std::string_view(info.FullName)) && query->BindInt64(pathId) &&
                query->BindInt64(stat.Size) && query->BindInt64(stat.Created) && query->BindInt64(stat.Modified) &&
                query->Execute())
        << aConn.GetLastError();
    return static_cast<int32_t>(aConn.LastInsertID());
  }

  // A font takes a fonts row and a fonts_data row; the id returned is that of the fonts row. The
  // tests pass type 1 for a single .ttf and type 5 for a .pfm/.pfb pair, and 0 as the resource or
  // vault id where there is none.
  static int32_t InsertFont(TDBConnection& aConn, int32_t aCollection, int32_t aResource, int32_t aVaultId,
                            int aFontType) {
    EXPECT_TRUE(aConn.Query("INSERT INTO fonts (collection_id, resource_id, vault_id) VALUES (%d, %d, %d)",
                            {aCollection, aResource, aVaultId}))
        << aConn.GetLastError();
    const int32_t fontId = static_cast<int32_t>(aConn.LastInsertID());
    EXPECT_TRUE(aConn.Query("INSERT INTO fonts_data (font_id, fonttype_id, fullfontname) VALUES (%d, %d, 'A Font')",
                            {fontId, aFontType}))
        << aConn.GetLastError();
    return fontId;
  }

  // The result keeps the line end of the row, so callers compare with "Y\n" or "N\n".
  // InsertResource does not set the column: a row nobody has marked shows the table's default,
  // which the tests expect to be Y.
  static std::string Available(TDBConnection& aConn, int32_t aResource) {
    return testing::Rows(aConn, "SELECT available FROM resources WHERE id = " + std::to_string(aResource));
  }

  // Plain concatenation, so the folder must bring its own trailing separator.
  std::string CachePath(const char* aName) const { return ServiceFolder(TServiceFolder::sfCache) + aName; }

  // Holds the copies that tests change or delete; the corpus files themselves are only read.
  fs::path fFonts;
};

// Collection 7 is asked for four times: the catalogued file first (rsResource), the vault's copy
// once the file has grown (rsSaved), then that same copy twice more (rsCached).
TEST_F(ResourceManager, AnUnchangedFileIsHandedOutElseTheVaultCopyWhichTheCacheKeeps) {
  QV_CORPUS_FILE(source, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  const std::string font = ReadAll(source);
  const fs::path file = Copy(source, "Mono.ttf");
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  TResourceManager& manager = service.Manager();
  // The sizes come in the order of the data pointers here. TResourceVault::AddResource takes the
  // second size first, so arguments cannot be moved from one call to the other unchanged.
  const int32_t vaultId = manager.AddResource(font.data(), nullptr, static_cast<uint32_t>(font.size()), 0);
  // Declared after the service, so the connection is destroyed first even when an ASSERT leaves
  // the test early.
  auto conn = TMainDBMgr::NewConnection("test");
  // Must come before the file is changed: the row records the size and times the file has at this
  // moment.
  const int32_t resource = InsertResource(*conn, 7, -1, file.string());
  InsertFont(*conn, 7, resource, vaultId, 1);

  TResourceData own = manager.GetTempResPathByCollectionId(*conn, 7);
  EXPECT_EQ(own.State, rsResource);
  EXPECT_EQ(own.ResourceId, resource);
  EXPECT_EQ(own.AbsolutePath, file.string());

  // Changed after it was catalogued: the vault's bytes, and the row is marked.
  testing::WriteAll(file, font + "changed");
  TResourceManagerWorker& worker = manager.Worker();
  // Read before the request that gives the worker its work. Read afterwards, the count could
  // already include the pass, and the wait for one more would run into its time limit.
  const uint64_t passes = worker.PassCount();
  const auto asked = std::chrono::steady_clock::now();
  TResourceData copy = manager.GetTempResPathByCollectionId(*conn, 7);
  ASSERT_EQ(copy.State, rsSaved);
  // The name is the vault id as eight hex digits plus "a" for the first file. The fixed text
  // relies on this being the first font in a new vault: id 1 gives 00000001a.
  EXPECT_EQ(copy.AbsolutePath, CachePath("cache_00000001a.dat"));
  EXPECT_TRUE(ReadAll(copy.AbsolutePath) == font);
  ASSERT_TRUE(worker.WaitForPasses(passes + 1, 30000)) << "the worker did not mark the resource";
  // The worker lets some time go by between being asked and finishing its pass. The clock was
  // started before the request, so the measured time cannot come out shorter than the real delay.
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(490));
  EXPECT_EQ(Available(*conn, resource), "N\n");

  // Starts at 2 because saving the copy already counted as the first reference; each hit adds one,
  // so the two rounds see 2 and 3.
  for (int32_t hits = 2; hits <= 3; ++hits) {
    TResourceData cached = manager.GetTempResPathByCollectionId(*conn, 7);
    EXPECT_EQ(cached.State, rsCached);
    EXPECT_EQ(cached.AbsolutePath, copy.AbsolutePath);
    TResManCacheItem item;
    // The cache is searched by collection id (7), not by the vault id (1) that the file name
    // carries.
    ASSERT_TRUE(manager.TempCache().Find(7, item));
    EXPECT_EQ(item.RefCount, hits);
  }
  conn->Disconnect();
}

// Each of the two pairs is damaged in a different half. Both must come back complete from the
// vault, while only the damaged half's row is marked.
TEST_F(ResourceManager, ATypeOneFontWithAFileGoneOrChangedComesFromTheVault) {
  QV_CORPUS_FILE(pfbSource, "texlive-fonts-recommended", std::string(kTimesDir) + "utmr8a.pfb");
  QV_CORPUS_FILE(pfmSource, "texlive-fonts-recommended", std::string(kTimesDir) + "utmr8a.pfm");
  const std::string pfb = ReadAll(pfbSource), pfm = ReadAll(pfmSource);
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  TResourceManager& manager = service.Manager();
  auto conn = TMainDBMgr::NewConnection("test");
  // The path members share their names with the strings outside: pairs[i].pfm is a file's path,
  // while plain pfm is the corpus bytes that copies are compared with.
  struct Pair {
    fs::path pfm, pfb;
    int32_t vaultId, parent, child;
  };
  std::vector<Pair> pairs;
  for (int32_t collection = 1; collection <= 2; ++collection) {
    Pair p;
    p.pfm = Copy(pfmSource, "times" + std::to_string(collection) + ".pfm");
    p.pfb = Copy(pfbSource, "times" + std::to_string(collection) + ".pfb");
    // Metrics first, outline second. This order decides which file becomes "a" and which "b" in
    // the cache.
    p.vaultId = manager.AddResource(pfm.data(), pfb.data(), static_cast<uint32_t>(pfm.size()),
                                    static_cast<uint32_t>(pfb.size()));
    // The metrics row is the parent (-1: it has none itself) and the outline row points to it. The
    // font row names only the parent, so the outline is reached through parent_id.
    p.parent = InsertResource(*conn, collection, -1, p.pfm.string());
    p.child = InsertResource(*conn, collection, p.parent, p.pfb.string());
    InsertFont(*conn, collection, p.parent, p.vaultId, 5);
    pairs.push_back(p);
  }
  TResourceData own = manager.GetTempResPathByCollectionId(*conn, 1);
  EXPECT_EQ(own.State, rsResource);
  EXPECT_EQ(own.AbsolutePath, pairs[0].pfm.string() + "|" + pairs[0].pfb.string());

  fs::remove(pairs[0].pfm);                               // the metrics file is gone
  // Cutting the file to 1000 bytes changes its size, so noticing the change does not depend on how
  // finely the disk keeps modification times.
  testing::WriteAll(pairs[1].pfb, pfb.substr(0, 1000));  // the outline file changed
  TResourceManagerWorker& worker = manager.Worker();
  const uint64_t passes = worker.PassCount();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    SCOPED_TRACE(i);
    TResourceData copy = manager.GetTempResPathByCollectionId(*conn, static_cast<int32_t>(i + 1));
    ASSERT_EQ(copy.State, rsSaved);
    char a[32], b[32];
    // With vault id 2 the two names are cache_00000002a.dat and cache_00000002b.dat, 19 characters
    // each, well within the buffers.
    std::snprintf(a, sizeof a, "cache_%08xa.dat", static_cast<unsigned>(pairs[i].vaultId));
    std::snprintf(b, sizeof b, "cache_%08xb.dat", static_cast<unsigned>(pairs[i].vaultId));
    EXPECT_EQ(copy.AbsolutePath, CachePath(a) + "|" + CachePath(b));
    EXPECT_TRUE(ReadAll(copy.Path1) == pfm);
    EXPECT_TRUE(ReadAll(copy.Path2) == pfb);
  }
  ASSERT_TRUE(worker.WaitForPasses(passes + 1, 30000));
  // An id added while the first pass ran has signalled the next one.
  for (int more = 0; more < 2; ++more) {
    // The worker's thread uses the same list, so it is counted under its lock. The lock is given
    // back before the wait below, since the worker needs the list to make progress.
    worker.UpdateCache().Acquire();
    const std::size_t waiting = worker.UpdateCache().Count();
    worker.UpdateCache().Release();
    if (waiting == 0)
      break;
    ASSERT_TRUE(worker.WaitForPasses(worker.PassCount() + 1, 30000));
  }
  // Parent first, then child. In the first pair the metrics file is gone, in the second the
  // outline changed; the intact half stays available each time.
  EXPECT_EQ(Available(*conn, pairs[0].parent) + Available(*conn, pairs[0].child), "N\nY\n");
  EXPECT_EQ(Available(*conn, pairs[1].parent) + Available(*conn, pairs[1].child), "Y\nN\n");
  conn->Disconnect();
}

// Paths on a network share or on a medium the service cannot reach are never
// handed out, and are not marked either: the share may only be away.
TEST_F(ResourceManager, AFontNotOnALocalFixedDiskIsServedFromTheVault) {
  QV_CORPUS_FILE(source, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  const std::string font = ReadAll(source);
  // A folder whose path cannot be resolved (a symbolic link to itself).
  fs::create_symlink("loop", fFonts / "loop");
  // The first path is told apart by its leading slashes alone. The second lies on the scratch
  // disk, but a lookup through the link fails.
  const std::string paths[] = {"//server/share/fonts/Serif.ttf", (fFonts / "loop" / "Serif.ttf").string()};
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  TResourceManager& manager = service.Manager();
  auto conn = TMainDBMgr::NewConnection("test");
  int32_t collection = 0;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    // The copy cache goes by collection id, so a new collection each round gives rsSaved;
    // repeating one would give rsCached.
    ++collection;
    const int32_t vaultId = manager.AddResource(font.data(), nullptr, static_cast<uint32_t>(font.size()), 0);
    const int32_t resource = InsertResource(*conn, collection, -1, path);
    InsertFont(*conn, collection, resource, vaultId, 1);
    TResourceData data = manager.GetTempResPathByCollectionId(*conn, collection);
    ASSERT_EQ(data.State, rsSaved);
    // rfind from position 0 is a test for the prefix: the path must lie in the cache folder.
    EXPECT_EQ(data.AbsolutePath.rfind(ServiceFolder(TServiceFolder::sfCache), 0), 0u) << data.AbsolutePath;
    EXPECT_TRUE(ReadAll(data.AbsolutePath) == font);
    EXPECT_EQ(Available(*conn, resource), "Y\n");
  }
  manager.Worker().UpdateCache().Acquire();
  // The worker marks rows with a delay, so the Y seen above could merely be early. An empty list
  // shows that no id is waiting to be marked either.
  EXPECT_EQ(manager.Worker().UpdateCache().Count(), 0u);
  manager.Worker().UpdateCache().Release();
  conn->Disconnect();
}

TEST_F(ResourceManager, AWaitingResourceIsSkippedAndAFailingBatchWaitsForTheNextPass) {
  QV_CORPUS_FILE(source, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf");
  const std::string font = ReadAll(source);
  const fs::path file = Copy(source, "Bold.ttf");
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  TResourceManager& manager = service.Manager();
  TResourceManagerWorker& worker = manager.Worker();
  auto conn = TMainDBMgr::NewConnection("test");
  const int32_t vaultId = manager.AddResource(font.data(), nullptr, static_cast<uint32_t>(font.size()), 0);
  const int32_t resource = InsertResource(*conn, 3, -1, file.string());
  InsertFont(*conn, 3, resource, vaultId, 1);
  // Copies the ids under the lock and returns after releasing it, so a failing comparison never
  // leaves the list locked.
  auto waiting = [&] {
    std::vector<int32_t> ids;
    worker.UpdateCache().Acquire();
    for (std::size_t i = 0; i < worker.UpdateCache().Count(); ++i)
      ids.push_back(worker.UpdateCache().Items(i));
    worker.UpdateCache().Release();
    return ids;
  };

  // Already waiting, in the middle of the list: skipped, not added again.
  worker.UpdateCache().Add(9001);
  // Stands between two ids that belong to no row, so a look at only the first or last entry would
  // miss it. The ids are added without a signal and stay until the test calls Signal.
  worker.UpdateCache().Add(resource);
  worker.UpdateCache().Add(9002);
  // The file is unchanged on disk; the vault's copy is handed out only because the id is waiting
  // to be marked.
  TResourceData data = manager.GetTempResPathByCollectionId(*conn, 3);
  EXPECT_EQ(data.State, rsSaved);
  EXPECT_EQ(waiting(), (std::vector<int32_t>{9001, resource, 9002}));

  // The catalogue refuses the batch: the worker keeps the ids and goes on.
  ASSERT_TRUE(conn->Query(std::string_view(
      "CREATE TRIGGER refuse BEFORE UPDATE OF available ON resources BEGIN SELECT RAISE(ABORT, 'refused'); END")));
  uint64_t passes = worker.PassCount();
  worker.Signal();
  // A pass counts even when its update was refused, so the wait ends here too. The ids must then
  // still be there, in the same order.
  ASSERT_TRUE(worker.WaitForPasses(passes + 1, 30000));
  EXPECT_EQ(Available(*conn, resource), "Y\n");
  EXPECT_EQ(waiting(), (std::vector<int32_t>{9001, resource, 9002}));
  EXPECT_FALSE(worker.Finished());

  ASSERT_TRUE(conn->Query(std::string_view("DROP TRIGGER refuse")));
  // Counted afresh, since the refused pass has already moved the counter.
  passes = worker.PassCount();
  worker.Signal();
  ASSERT_TRUE(worker.WaitForPasses(passes + 1, 30000));
  // The file never changed, yet its row is marked: the worker acts on the waiting id without
  // checking the file again. 9001 and 9002 match no row and simply leave the list.
  EXPECT_EQ(Available(*conn, resource), "N\n");
  EXPECT_TRUE(waiting().empty());
  conn->Disconnect();
}

TEST_F(ResourceManager, VaultLookupsByCollectionAndFont) {
  QV_CORPUS_FILE(source, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf");
  const std::string font = ReadAll(source);
  RunningService service;
  ASSERT_TRUE(service.Started()) << service.Instance().LastError();
  TResourceManager& manager = service.Manager();
  auto conn = TMainDBMgr::NewConnection("test");
  const int32_t vaultId = manager.AddResource(font.data(), nullptr, static_cast<uint32_t>(font.size()), 0);
  // Resource 0 means no resources row: these lookups go from the fonts row straight to its vault
  // id and need no file on disk.
  const int32_t fontId = InsertFont(*conn, 4, 0, vaultId, 1);
  InsertFont(*conn, 5, 0, 0, 1);  // catalogued, never stored

  std::unique_ptr<uint8_t[]> b1, b2;
  uint32_t s1 = 0, s2 = 0;
  // Both buffers come first, then the sizes in the same order; the vault's own GetResourceInMem
  // takes the second size before the first.
  ASSERT_TRUE(manager.GetResInMemByCollectionId(*conn, 4, b1, b2, s1, s2));
  EXPECT_TRUE(testing::AsString(b1, s1) == font);
  // A font stored as one file leaves the second buffer empty.
  EXPECT_FALSE(b2);
  ASSERT_TRUE(manager.GetResInMemByFontId(*conn, fontId, b1, b2, s1, s2));
  EXPECT_TRUE(testing::AsString(b1, s1) == font);
  // Ids without a fonts row answer false and do not throw.
  EXPECT_FALSE(manager.GetResInMemByCollectionId(*conn, 99, b1, b2, s1, s2));
  EXPECT_FALSE(manager.GetResInMemByFontId(*conn, 9999, b1, b2, s1, s2));

  const std::string folder = testing::ScratchDir("out").string();
  // The folder has no trailing slash, so the manager has to put one before the preferred name.
  TResourceData named = manager.GetResPathByCollectionId(*conn, 4, folder, "Serif Bold.ttf", false);
  EXPECT_EQ(named.State, rsSaved);
  EXPECT_EQ(named.AbsolutePath, folder + "/Serif Bold.ttf");
  // With the last argument true the bytes come back in memory, so no file name is needed.
  TResourceData blob = manager.GetResPathByCollectionId(*conn, 4, folder, "", true);
  EXPECT_EQ(blob.State, rsBlobs);
  EXPECT_TRUE(testing::AsString(blob.Blob1, blob.Size1) == font);
  // Collection 5 has a font whose vault id is 0, collection 99 has no font at all. Callers get
  // rsInvalid for both and cannot tell them apart by the state.
  for (int32_t collection : {5, 99}) {
    EXPECT_EQ(manager.GetResPathByCollectionId(*conn, collection, folder, "", false).State, rsInvalid);
    EXPECT_EQ(manager.GetTempResPathByCollectionId(*conn, collection).State, rsInvalid);
  }
  conn->Disconnect();
}

} // namespace resourcemanager_test
} // namespace
} // namespace qv
