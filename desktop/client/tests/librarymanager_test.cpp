// The library manager client against the real service: a folder added
// with AddFolder becomes a library folder kept in sync and indexed
// recursively, its fonts enter the catalogue and the folder list comes back
// as entries; paths on no supported drive are refused before anything is
// sent; drive types come from the mount table.
#include "client_host.h"
#include "desktop/client/fontlibapi/librarymanager.h"
#include "desktop/client/glyphwarden/librarymanager.h"
#include "desktop/client/utils/guisync.h"
#include "desktop/client/utils/resultrows.h"
#include "desktop/client/utils/shellservices.h"

#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/initializer.h"
#include "foundation/utils/readerwriter.h"
#include "platform/paths.h"
#include "testing/corpus.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv::desktop {
namespace {
namespace librarymanager_test {

using testing::ClientHost;
using testing::Catalogue;
using testing::Units;
using testing::ServiceProgram;
using testing::SpinUntil;

struct RecordingShell final : IShellServices {
  RecordingShell() { SetShellServices(this); }
  void ShowOptions(const std::string&) override {}
  ~RecordingShell() { SetShellServices(nullptr); }
  void ShowMessageBox(const std::string& aText, TMessageIcon) override { Boxes.push_back(aText); }
  void RunAction(const std::string&) override {}
  std::vector<std::string> Boxes;
};

struct Requester {
  int replies = 0;
  TFontLibraryItemList entries;
  void Ready(TLibraryManagerReadyParams& aParms, bool& aAccepted) {
    ++replies;
    entries = std::move(aParms.ItemList);
    aAccepted = false;
  }
};

TEST(LibraryManagerModule, AFolderAddedIsKeptInSyncAndItsFontsEnterTheCatalogue) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // The test's own copy of the DejaVu folder, one level down to show the
  // recursive scan.
  const std::filesystem::path folder = qv::testing::ScratchDir("library");
  std::filesystem::create_directories(folder / "dejavu");
  std::filesystem::copy(sans.parent_path(), folder / "dejavu", std::filesystem::copy_options::recursive);
  const auto fontFiles = std::distance(std::filesystem::directory_iterator(folder / "dejavu"),
                                       std::filesystem::directory_iterator());

  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* library = modules.Add(std::make_unique<TGlyphwardenLibraryManager>());
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(modules.TakeFailures().empty());
  RecordingShell shell;

  library->AddFolder(folder.string());
  ASSERT_TRUE(SpinUntil([&] { return library->PendingRequests() == 0; }));  // answered, nobody to tell
  EXPECT_TRUE(shell.Boxes.empty());
  // The service keeps folders with a trailing separator.
  const std::string stored = folder.string() + "/";
  EXPECT_EQ(Catalogue("select path, flags & 3 from library"), stored + "|3\n");

  Requester requester;
  const auto handler = TLibraryManagerReadyCallBack::Of<&Requester::Ready>(&requester);
  ASSERT_GT(library->RequestLibrary(handler), 0u);
  ASSERT_TRUE(SpinUntil([&] { return requester.replies == 1; }));
  ASSERT_EQ(requester.entries.size(), 1u);
  const TFontLibraryEntry& entry = *requester.entries[0];
  EXPECT_EQ(entry.Path, stored);
  EXPECT_EQ(entry.Flags & 3, 3);
  EXPECT_EQ(std::to_string(entry.ID) + "\n", Catalogue("select id from library"));
  EXPECT_GT(entry.Inserted, 0u);

  // The scan finds every font of the copy, below the folder itself.
  EXPECT_TRUE(SpinUntil(
      [&] { return Catalogue("select count(*) from fonts where available = 'Y'") == std::to_string(fontFiles) + "\n"; },
      std::chrono::seconds(120)))
      << Catalogue("select count(*) from fonts");

  // Removed: the list comes back empty.
  ASSERT_GT(library->RemoveEntry(entry.ID, handler), 0u);
  ASSERT_TRUE(SpinUntil([&] { return requester.replies == 2; }));
  EXPECT_TRUE(requester.entries.empty());
  EXPECT_EQ(Catalogue("select count(*) from library"), "0\n");

  // A path that is no folder on any drive is refused before anything goes.
  for (const std::string& bad : {std::string("   "), (folder / "missing").string()}) {
    shell.Boxes.clear();
    library->AddFolder(bad);
    EXPECT_EQ(library->PendingRequests(), 0u);
    EXPECT_EQ(shell.Boxes, std::vector<std::string>{"The selected path is not located on a supported drive."});
  }
  EXPECT_EQ(Catalogue("select count(*) from library"), "0\n");
}

TEST(LibraryManagerModule, DriveTypesComeFromTheMountTable) {
  EXPECT_EQ(GetDriveTypeEx(""), dtUnknown);
  EXPECT_EQ(GetDriveTypeEx(" \t\n"), dtUnknown);
  EXPECT_EQ(GetDriveTypeEx("/no/such/folder/anywhere"), dtNoRootDir);
  EXPECT_EQ(GetDriveTypeEx("/proc"), dtFixed);  // a file system of no special kind
  if (std::filesystem::is_directory("/dev/shm")) {
    EXPECT_EQ(GetDriveTypeEx(" /dev/shm "), dtRamDisk);
  }
  EXPECT_TRUE(LibraryFolderExists("/"));
  const std::filesystem::path root = qv::testing::ScratchDir("links");
  std::filesystem::create_directory_symlink(root.parent_path(), root / "link");
  EXPECT_TRUE(LibraryFolderExists((root / "link").string()));
  EXPECT_FALSE(LibraryFolderExists((root / "none").string()));
}

TEST(LibraryManagerModule, AnEntryTravelsAsAOneRowResultSet) {
  TFontLibraryEntry entry;
  entry.ID = 7;
  entry.Flags = kLibKeepInSync | kLibCreateGroups;
  entry.Interval = 60;
  entry.Refreshed = 99;  // not sent
  for (const std::string& path : {std::string(), std::string("/srv/fonts/Ünïcode")}) {
    entry.Path = path;
    const std::string blob = entry.Serialize();
    EXPECT_EQ(blob.substr(0, 6), std::string("S\x04|S\x01|", 6));
    const TResultRows rows = ReadResultRows(blob.data(), blob.size());
    EXPECT_EQ(rows.Columns, (std::vector<std::string>{"id", "path", "flags", "interval"}));
    ASSERT_EQ(rows.Rows.size(), 1u);
    EXPECT_EQ(rows.Rows[0][0].Int, 7);
    EXPECT_EQ(rows.Rows[0][1].Text, path);
    EXPECT_EQ(rows.Rows[0][2].Int, 257);
    EXPECT_EQ(rows.Rows[0][3].Int, 60);
  }
  // Read back from a row of the folder list.
  std::vector<TResultField> row(10);
  for (std::size_t i = 0; i < row.size(); ++i)
    row[i].Int = static_cast<std::int64_t>(i + 10);
  row[1].Text = "/fonts";
  const auto read = TFontLibraryEntry::CreateFromRow(row);
  EXPECT_EQ(read->ID, 10u);
  EXPECT_EQ(read->Path, "/fonts");
  EXPECT_EQ(read->Flags, 12);
  EXPECT_EQ(read->Refreshed, 14u);
  EXPECT_EQ(read->Inserted, 15u);
  EXPECT_EQ(read->Modified, 16u);
  EXPECT_EQ(read->Interval, 18u);
  // A short list is an error of the reader.
  EXPECT_THROW(ReadResultRows(std::string("S\x04|S\x05|", 6).data(), 6), EReadException);
}

} // namespace librarymanager_test
} // namespace
} // namespace qv::desktop
