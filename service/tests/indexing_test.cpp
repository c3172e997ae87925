// The indexing road in a running service: a library folder added through
// the library manager is walked, its new files read, checked and written
// into the catalogue and the vault, and the library entry ends idle. The
// faces are checked against fc-scan; duplicates, failures, a second cycle,
// the report, a failing statement and a full vault disk.
#include "service/lettermill/statistics/worker.h"
#include "service/tests/indexing_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace indexing_test {


constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/";
constexpr const char* kTimes = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/";
constexpr const char* kTinyTTC = "usr/share/cargo/registry/ttf-parser-0.15.2/examples/wasm/TTC.ttc";

class Indexing : public testing::IndexingServiceTest {
protected:
  // A small library folder with a font of every kind and the traps of the walk.
  fs::path BuildLibrary() {
    const fs::path lib = TestDir("library") / "Fonts";
    const fs::path sub = lib / "sub";
    const fs::path deeper = sub / "deeper";
    const std::string dejavu = std::string(kDejaVu);
    const std::string times = std::string(kTimes);
    for (const fs::path& copied : {
             CopyCorpus(lib, "fonts-dejavu-core", dejavu + "DejaVuSans.ttf"),
             CopyCorpus(sub, "fonts-dejavu-core", dejavu + "DejaVuSans-Bold.ttf"),
             CopyCorpus(lib / ".hidden", "fonts-dejavu-core", dejavu + "DejaVuSansMono.ttf"),
             CopyCorpus(lib, "librust-ttf-parser-dev", kTinyTTC),
             CopyCorpus(lib, "fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf"),
             CopyCorpus(deeper, "fonts-karla", "usr/share/fonts/truetype/karla/Karla-Regular.otf"),
             CopyCorpus(lib, "texlive-fonts-recommended", times + "utmr8a.pfm"),
             CopyCorpus(lib, "texlive-fonts-recommended", times + "utmr8a.pfb"),
             // The outline file one folder up pairs, two folders up it does not.
             CopyCorpus(sub, "texlive-fonts-recommended", times + "utmri8a.pfm"),
             CopyCorpus(lib, "texlive-fonts-recommended", times + "utmri8a.pfb"),
             CopyCorpus(deeper, "texlive-fonts-recommended", times + "utmbi8a.pfm"),
             CopyCorpus(lib, "texlive-fonts-recommended", times + "utmbi8a.pfb"),
             CopyCorpus(lib, "texlive-fonts-recommended", times + "utmb8a.pfm", "lonely.pfm"),
         }) {
      if (copied.empty())
        return {};
    }
    testing::WriteAll(lib / "junk.ttf", "this is no font at all, only words");
    fs::create_symlink(sub / "DejaVuSans-Bold.ttf", lib / "link.ttf");
    fs::create_directory_symlink(sub, lib / "linked-folder");
    return lib;
  }

};

#define QV_LIBRARY(var)                                                                       \
  QV_CORPUS_FILE(sentinel_, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"); \
  const fs::path var = BuildLibrary();                                                        \
  ASSERT_FALSE(var.empty()) << "corpus files missing"

TEST_F(Indexing, ALibraryFolderFillsTheCatalogueAsFcScanCountsIt) {
  QV_LIBRARY(lib);
  Start();
  AddFolder(lib);

  // Faces as fc-scan counts them, less duplicates and failed files.
  const std::set<std::string> failed = FailedFiles();
  EXPECT_EQ(failed, (std::set<std::string>{(lib / "junk.ttf").string(), (lib / "lonely.pfm").string(),
                                           (lib / "sub/deeper/utmbi8a.pfm").string()}));
  const std::vector<testing::TFoundFont> found = testing::FoundFonts(lib);
  EXPECT_EQ(CataloguedFaces(), ScannedFaces(found, failed));
  const int expected = testing::ExpectedFaces(found, failed);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), expected);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts_data"), expected);
  EXPECT_GE(expected, 12);

  // The failures with their findings and codes.
  EXPECT_EQ(Query("SELECT error_code, error_count, error_reason FROM resources_error WHERE file_full_name = 'JUNK.TTF'"),
            "6|1|[E] Unknown magic byte signature \"74686973\"\n");
  EXPECT_EQ(Query("SELECT error_code, error_reason FROM resources_error WHERE file_full_name = 'LONELY.PFM'"),
            "5|[E] Cannot find PFB file\n");
  // A metrics file and its outline file: two rows, one vault entry, faces on the metrics file.
  EXPECT_EQ(Query("SELECT R2.file_name || R2.file_extension, R2.parent_id = R1.id, R1.parent_id FROM resources AS R1, "
                  "resources AS R2 WHERE R1.file_full_name = 'UTMRI8A.PFM' AND R2.parent_id = R1.id"),
            "utmri8a.pfb|1|-1\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts AS F, resources AS R WHERE R.id = F.resource_id AND "
                  "R.file_full_name = 'UTMR8A.PFM'"),
            1);
  // The collection: one file, one vault entry, its members by file index.
  EXPECT_EQ(Query("SELECT group_concat(D.file_index), COUNT(DISTINCT F.vault_id), COUNT(DISTINCT F.collection_id) "
                  "FROM fonts AS F, fonts_data AS D, resources AS R WHERE D.font_id = F.id AND R.id = F.resource_id AND "
                  "R.file_full_name = 'TTC.TTC' ORDER BY D.file_index"),
            "0,1|1|1\n");
  // Named instances: faces of the variable font, each one instance.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts_data WHERE variation = 'Y'"), 6);
  // Links and hidden folders are never entered; nothing else was catalogued.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources WHERE file_full_name IN ('LINK.TTF', 'DEJAVUSANSMONO.TTF')"), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resource_paths WHERE folder_upname IN ('.HIDDEN', 'LINKED-FOLDER')"), 0);
  EXPECT_EQ(ResourcesWithoutFaces(), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts WHERE collection_id > (SELECT value FROM system WHERE name = "
                  "'collection_id')"),
            0);
  // Faces of one family share its row; every face's families have rows.
  EXPECT_EQ(FacesWithoutFamilies(), 0);
  EXPECT_EQ(RepeatedFamilies(), 0);
  EXPECT_EQ(Count("SELECT COUNT(DISTINCT D.win_family_id) FROM fonts_data AS D, families AS F WHERE F.id = "
                  "D.win_family_id AND F.upname = 'DEJAVU SANS'"),
            1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts_data AS D, families AS F WHERE F.id = D.win_family_id AND F.upname = "
                  "'DEJAVU SANS'"),
            2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM features_fonts"), Count("SELECT COUNT(*) FROM features_fonts AS X, fonts AS F "
                                                                "WHERE F.id = X.font_id"));

  // The entry ends idle and refreshed, with its folder row.
  EXPECT_EQ(Query("SELECT path, flags, forcerefresh, recursive, refreshed > 0, resource_paths_id > 0, provider FROM "
                  "library"),
            lib.string() + "/|2|N|-|1|1|F\n");
  EXPECT_EQ(Query("SELECT available, flags_1 & 5 FROM resource_paths WHERE path = '" + lib.string() + "/'"), "Y|5\n");

  // The report matches the tables.
  const int64_t collections = Count("SELECT COUNT(DISTINCT collection_id) FROM fonts");
  std::map<std::string, std::string> report;
  ASSERT_TRUE(::qv::testing::Eventually([&] {
    report = Report();
    return report["statistics.fontcount"] == std::to_string(expected);
  }, std::chrono::seconds(30))) << report["statistics.fontcount"];
  EXPECT_EQ(report["cycle.cycleactive"], "0");
  EXPECT_EQ(report["cycle.cycletotal"], report["cycle.cycledone"]);
  EXPECT_EQ(report["locator.filesfound"], "10");
  EXPECT_EQ(report["indexer.newres"], std::to_string(collections));
  EXPECT_EQ(report["indexer.dupes"], "0");
  EXPECT_EQ(report["indexer.errors"], "3");
  EXPECT_EQ(report["indexer.newfonts"], std::to_string(expected));
  EXPECT_EQ(report["statistics.activecount"], "0");
}

TEST_F(Indexing, DuplicatesSecondCyclesAddedAndRemovedFiles) {
  QV_LIBRARY(lib);
  Start();
  AddFolder(lib);
  const int64_t fonts = Count("SELECT COUNT(*) FROM fonts");

  // The same file in a second folder: a resources row with the existing
  // collection, no face, counted as a duplicate.
  const fs::path second = TestDir("second");
  fs::copy_file(lib / "DejaVuSans.ttf", second / "Copy.ttf");
  AddFolder(second, 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), fonts);
  EXPECT_EQ(Query("SELECT COUNT(DISTINCT collection_id), COUNT(*) FROM resources WHERE file_full_name IN "
                  "('COPY.TTF', 'DEJAVUSANS.TTF')"),
            "1|2\n");
  EXPECT_EQ(Report()["indexer.dupes"], "1");

  // A second cycle over the unchanged folder changes nothing but touched.
  const std::string kResources =
      "SELECT id, collection_id, signature1, signature2, signature3, parent_id, file_name, file_extension, "
      "file_full_name, file_path_id, file_size, file_created, file_modified, available, cached FROM resources ORDER BY id";
  const std::string kFonts = "SELECT * FROM fonts ORDER BY id";
  const std::string kFontsData = "SELECT * FROM fonts_data ORDER BY font_id";
  const std::string resources = Query(kResources), faces = Query(kFonts), data = Query(kFontsData);
  const std::string errors = Query("SELECT * FROM resources_error ORDER BY id");
  // Marked so that a new touched shows.
  Exec("UPDATE resources SET touched = 1 WHERE file_full_name IN ('KARLA-REGULAR.OTF', 'DEJAVUSANS-BOLD.TTF')");
  Refresh(1);
  EXPECT_EQ(Query(kResources), resources);
  EXPECT_EQ(Query(kFonts), faces);
  EXPECT_EQ(Query(kFontsData), data);
  EXPECT_EQ(Query("SELECT * FROM resources_error ORDER BY id"), errors);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources WHERE touched = 1"), 0);
  auto report = Report();
  EXPECT_EQ(report["indexer.newres"], "0");
  EXPECT_EQ(report["cycle.cycletotal"], report["cycle.cycledone"]);
  EXPECT_EQ(report["preindexer.known"], "10");

  // An added file gets its faces; a removed one keeps its old touched.
  Exec("UPDATE resources SET touched = 1 WHERE file_full_name = 'KARLA-REGULAR.OTF'");
  fs::remove(lib / "sub/deeper/Karla-Regular.otf");
  CopyCorpus(lib / "sub", "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSerif.ttf");
  Refresh(1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), fonts + 1);
  EXPECT_EQ(Query("SELECT touched FROM resources WHERE file_full_name = 'KARLA-REGULAR.OTF'"), "1\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources WHERE touched = 1"), 1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts_data WHERE fullfontname = 'DejaVu Serif'"), 1);
  EXPECT_EQ(ResourcesWithoutFaces(), 0);
}

TEST_F(Indexing, AFailingStatementTakesTheBatchBackAndThePoolGoesOn) {
  QV_LIBRARY(lib);
  Start();
  Exec("CREATE TRIGGER injected BEFORE INSERT ON fonts_data WHEN NEW.fullfontname = 'DejaVu Sans Bold' "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  AddFolder(lib);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts_data WHERE fullfontname = 'DejaVu Sans Bold'"), 0);
  EXPECT_EQ(ResourcesWithoutFaces(), 0);
  // The write section was released and the pool writes the next batches.
  Exec("DROP TRIGGER injected");
  Refresh(1);
  const int expected = testing::ExpectedFaces(testing::FoundFonts(lib), FailedFiles());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), expected);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts_data WHERE fullfontname = 'DejaVu Sans Bold'"), 1);
  EXPECT_EQ(ResourcesWithoutFaces(), 0);
  // Families added by the batch taken back are added again, not taken as known.
  EXPECT_EQ(FacesWithoutFamilies(), 0);
  EXPECT_EQ(RepeatedFamilies(), 0);
}

TEST_F(Indexing, AnEntryWhoseFolderCannotBeRecordedFailsAndTheWorkerGoesOn) {
  QV_CORPUS_FILE(sentinel, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path broken = TestDir("lib") / "Unrecordable";
  const fs::path fine = TestDir("fine");
  ASSERT_FALSE(CopyCorpus(broken, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf").empty());
  ASSERT_FALSE(CopyCorpus(fine, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans-Bold.ttf").empty());
  Start();
  Exec("CREATE TRIGGER injected BEFORE INSERT ON resource_paths WHEN NEW.folder_upname = 'UNRECORDABLE' "
       "BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
  ASSERT_TRUE(Module<TLibraryManager>().AddEntry(broken.string(), 0, 0, ServiceRequester()));
  // The entry ends failed instead of waiting for its root folder for ever,
  // and the worker takes the next entry.
  ASSERT_TRUE(fWaiter->WaitUntil([this] { return Count("SELECT flags & 1024 FROM library WHERE id = 1") == 1024; }))
      << Query("SELECT * FROM library");
  ASSERT_TRUE(Module<TLibraryManager>().AddEntry(fine.string(), 0, 0, ServiceRequester()));
  ASSERT_TRUE(fWaiter->WaitUntil([this] {
    return Count("SELECT COUNT(*) FROM library WHERE id = 2 AND forcerefresh = 'N' AND (flags & 7680) = 0 AND "
                 "refreshed > 0") == 1;
  })) << Query("SELECT * FROM library");
  EXPECT_EQ(Query("SELECT fullfontname FROM fonts_data"), "DejaVu Sans Bold\n");
  // Once the folder can be recorded, a refresh indexes it.
  Exec("DROP TRIGGER injected");
  Refresh(1);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), 2);
  EXPECT_EQ(ResourcesWithoutFaces(), 0);
}

TEST_F(Indexing, FilesThatCannotBeReadAreRecordedWithTheirFindings) {
  QV_CORPUS_FILE(sentinel, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfm");
  const fs::path lib = TestDir("lib");
  testing::WriteAll(lib / "tiny.ttf", "0123456789");
  testing::WriteAll(lib / "empty.otf", "");
  // Sparse: above the size any font may have, never read into memory.
  { std::ofstream(lib / "huge.ttf").close(); }
  fs::resize_file(lib / "huge.ttf", 600u << 20);
  Start();
  AddFolder(lib, 0);
  EXPECT_EQ(Query("SELECT file_full_name, error_code, error_reason FROM resources_error ORDER BY file_full_name"),
            "EMPTY.OTF|2|[E] Filesize is too small (0 bytes)\n"
            "HUGE.TTF|6|[E] Filesize is too large (629145600 bytes)\n"
            "TINY.TTF|2|[E] Filesize is too small (10 bytes)\n");

  // Single files: one that is gone is recorded as not found (no longer as
  // waiting to be reached); a metrics file and its outline file asked for
  // as a pair are read together.
  const fs::path single = TestDir("single");
  const fs::path pfm = CopyCorpus(single, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfm");
  const fs::path pfb = CopyCorpus(single, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfb");
  Module<TFontLocator>().IndexFiles({(single / "gone.ttf").string(), pfm.string() + "|" + pfb.string()}, false);
  ASSERT_TRUE(::qv::testing::Eventually([&] {
    return Count("SELECT COUNT(*) FROM resources_error") == 4 && Count("SELECT COUNT(*) FROM fonts") == 1;
  })) << Query("SELECT * FROM resources_error");
  EXPECT_EQ(Query("SELECT E.file_full_name, E.error_code, E.error_reason, P.path FROM resources_error AS E, "
                  "resource_paths AS P WHERE P.id = E.file_path_id AND E.error_code = 1"),
            "GONE.TTF|1|File not found|" + single.string() + "/\n");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources_noaccess"), 0);
  EXPECT_EQ(Query("SELECT R.file_full_name, R.parent_id = -1 FROM resources AS R ORDER BY R.id"),
            "UTMR8A.PFM|1\nUTMR8A.PFB|0\n");
  EXPECT_EQ(ResourcesWithoutFaces(), 0);
}

TEST_F(Indexing, StatisticsFollowActiveChangesAndOutliveAFailingCount) {
  Start();
  auto reported = [this](const char* aActive) {
    return ::qv::testing::Eventually([&] {
      auto report = Report();
      return report["statistics.fontcount"] == "0" && report["statistics.activecount"] == aActive;
    });
  };
  EXPECT_TRUE(reported("0"));
  // Fonts active in a session without a catalogue row count as active.
  Exec("INSERT INTO active_unknown (fullfontname, signature) VALUES ('Elsewhere', 1)");
  Module<TChangeNotifier>().BroadcastActiveChange();
  EXPECT_TRUE(reported("1"));

  // A count that fails keeps the last numbers, and the worker counts again
  // at the next change.
  TStatisticsWorkerThread& worker = Module<TStatisticsModule>().Worker();
  Exec("ALTER TABLE active_unknown RENAME TO active_unknown_away");
  const uint64_t counted = worker.UpdateCount();
  Module<TChangeNotifier>().BroadcastActiveChange();
  ASSERT_TRUE(::qv::testing::Eventually([&] { return worker.UpdateCount() > counted; }));
  EXPECT_EQ(Report()["statistics.activecount"], "1");
  Exec("ALTER TABLE active_unknown_away RENAME TO active_unknown");
  Exec("INSERT INTO active_unknown (fullfontname, signature) VALUES ('Elsewhere Bold', 2)");
  Module<TChangeNotifier>().BroadcastActiveChange();
  EXPECT_TRUE(reported("2"));
}

// The corpus's sfnt fonts and Type 1 pairs, each package in its own folder,
// as hard links where the file system allows (the walk never follows
// symbolic links).
class IndexingCorpus : public testing::IndexingServiceTest {
protected:
  TVaultParameters Parameters() const override { return Sizes(64 << 20, 32 << 20, 256 << 20, 1 << 20); }

  static void Link(const fs::path& aSource, const fs::path& aTarget) {
    fs::create_directories(aTarget.parent_path());
    std::error_code ec;
    fs::create_hard_link(aSource, aTarget, ec);
    if (ec)
      fs::copy_file(aSource, aTarget);
  }
};

TEST_F(IndexingCorpus, TheWholeCorpusAsFcScanCountsIt) {
  QV_CORPUS_FILE(sentinel, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path corpus = testing::CorpusDir();
  const fs::path lib = TestDir("corpus");
  int files = 0;
  for (auto it = fs::recursive_directory_iterator(corpus); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file())
      continue;
    std::string ext = it->path().extension().string();
    for (char& c : ext)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const fs::path target = lib / fs::relative(it->path(), corpus);
    if (ext == ".ttf" || ext == ".otf" || ext == ".ttc") {
      Link(it->path(), target);
      ++files;
    } else if (ext == ".pfm") {
      fs::path outline = it->path();
      outline.replace_extension(".pfb");
      if (fs::is_regular_file(outline)) {
        Link(it->path(), target);
        Link(outline, fs::path(target).replace_extension(".pfb"));
        ++files;
      }
    }
  }
  ASSERT_GT(files, 400);
  Start();
  AddFolder(lib);
  const std::set<std::string> failed = FailedFiles();
  // File by file: the faces of its collection are those fc-scan finds.
  const std::vector<testing::TFoundFont> found = testing::FoundFonts(lib);
  EXPECT_EQ(CataloguedFaces(), ScannedFaces(found, failed));
  const int expected = testing::ExpectedFaces(found, failed);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM fonts"), expected);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources WHERE parent_id = -1") + Count("SELECT COUNT(*) FROM "
                                                                                  "resources_error"),
            files);
  EXPECT_EQ(ResourcesWithoutFaces(), 0);
  const auto report = Report();
  EXPECT_EQ(report.at("cycle.cycletotal"), std::to_string(files));
  EXPECT_EQ(report.at("cycle.cycledone"), std::to_string(files));
  EXPECT_EQ(std::stoll(report.at("indexer.newres")) + std::stoll(report.at("indexer.dupes")) +
                std::stoll(report.at("indexer.errors")),
            files);
}

std::atomic<bool> gVaultHasRoom{true};

class IndexingDiskFull : public testing::IndexingServiceTest {
protected:
  // The first container is made at start; once the test says so, no growth fits.
  TVaultParameters Parameters() const override {
    TVaultParameters p = Sizes(1 << 20, 1 << 20, 64 << 20, 1 << 20);
    p.FreeSpace = [](const std::string&) -> uint64_t { return gVaultHasRoom ? uint64_t{1} << 40 : 0; };
    return p;
  }
};

TEST_F(IndexingDiskFull, AFontTheVaultCannotTakeLeavesNoFileRowWithoutFaces) {
  QV_CORPUS_FILE(sentinel, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const fs::path lib = TestDir("full");
  for (const char* name : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"})
    ASSERT_FALSE(CopyCorpus(lib, "fonts-dejavu-core", std::string(kDejaVu) + name).empty());
  gVaultHasRoom = true;
  Start();
  gVaultHasRoom = false;
  ASSERT_TRUE(Module<TLibraryManager>().AddEntry(lib.string(), 0, 0, ServiceRequester()));
  ASSERT_TRUE(::qv::testing::Eventually([&] { return fService->Instance().Status() == lmsFatalError; }));
  EXPECT_EQ(fService->Instance().LastErrorCode(), ecDiskFull);
  Stop();
  gVaultHasRoom = true;
  auto conn = TMainDBMgr::NewConnection("check");
  EXPECT_EQ(testing::Rows(*conn, "SELECT COUNT(*) FROM resources AS R WHERE R.parent_id = -1 AND NOT EXISTS "
                                 "(SELECT 1 FROM fonts AS F WHERE F.collection_id = R.collection_id)"),
            "0\n");
  EXPECT_EQ(testing::Rows(*conn, "PRAGMA integrity_check"), "ok\n");
  conn->Disconnect();
}

} // namespace indexing_test
} // namespace
} // namespace qv

#undef QV_LIBRARY
