// Library folders as groups, in a running service that indexes a nested
// tree of real fonts: a synchronised entry mirrors every folder as a group
// under its parent folder's group and follows folders deleted on disk; a
// conversion makes plain groups and none for a folder without fonts; a
// removed entry takes its groups along. And the library manager node behind
// a real pipe, with a client of another user that may not change the library.
#include "service/db/virtualset.h"
#include "service/pipenodes/librarymanager.h"
#include "service/tests/indexing_fixture.h"
#include "service/tests/node_client.h"
#include "service/tests/userdata_fixture.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace foldergroups_test {

using testing::kTreeCheck;
using testing::LE32;
using testing::Packet;
using testing::RequestPayload;

constexpr uint32_t kLIBM = QVLMXSig("LIBM");
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/";
constexpr const char* kNoto = "usr/share/fonts/truetype/noto/";

class FolderGroups : public testing::IndexingServiceTest {
protected:
  void TearDown() override {
    fClient.reset();
    fWaiter.reset();
    fService.reset();
    PipeServerConnectorUnit(ieFinalize);
    IndexingServiceTest::TearDown();
  }

  // lib: two fonts; lib/sans: three; lib/sans/mono: two; lib/serif: one.
  // With aJunk also lib/broken, a folder with no font in or below it.
  fs::path Tree(bool aJunk = false) {
    const fs::path lib = TestDir("tree") / "lib";
    const std::string dejavu = kDejaVu, noto = kNoto;
    const struct {
      const char* folder;
      const char* package;
      std::string path;
    } files[] = {
        {"", "fonts-dejavu-core", dejavu + "DejaVuSans.ttf"},
        {"", "fonts-dejavu-core", dejavu + "DejaVuSerif.ttf"},
        {"sans", "fonts-dejavu-core", dejavu + "DejaVuSans-Bold.ttf"},
        {"sans", "fonts-noto-core", noto + "NotoSans-Regular.ttf"},
        {"sans", "fonts-noto-core", noto + "NotoSans-Bold.ttf"},
        {"sans/mono", "fonts-dejavu-core", dejavu + "DejaVuSansMono.ttf"},
        {"sans/mono", "fonts-dejavu-core", dejavu + "DejaVuSansMono-Bold.ttf"},
        {"serif", "fonts-dejavu-core", dejavu + "DejaVuSerif-Bold.ttf"},
    };
    for (const auto& file : files)
      if (CopyCorpus(lib / file.folder, file.package, file.path).empty())
        return {};
    if (aJunk) {
      testing::WriteAll(lib / "broken" / "junk.ttf", "no font here");
      fs::create_directories(lib / "broken" / "empty");
    }
    return lib;
  }

  // What find counts: the .ttf files right inside a folder.
  static int Found(const fs::path& aFolder) {
    const std::string out = testing::RunProgram(
        {"/bin/sh", "-c", "find \"$0\" -maxdepth 1 -type f -name '*.ttf' | wc -l", aFolder.string()});
    return std::stoi(out);
  }

  // Every folder group as "folder path: count, parent folder group's path".
  std::map<std::string, std::string> FolderGroupRows() {
    std::map<std::string, std::string> rows;
    std::istringstream in(Query(
        "SELECT P.path, G.count, coalesce((SELECT Q.path FROM resource_paths AS Q, groups AS PG WHERE PG.id = "
        "G.parent_id AND Q.id = PG.resource_paths_id), '-') FROM groups AS G, resource_paths AS P WHERE P.id = "
        "G.resource_paths_id"));
    for (std::string line; std::getline(in, line);) {
      const auto bar = line.find('|');
      rows[line.substr(0, bar)] = line.substr(bar + 1);
    }
    return rows;
  }

  // The expected rows for the folders of the tree (given relative to lib).
  static std::map<std::string, std::string> Expected(const fs::path& aLib, const std::vector<std::string>& aFolders) {
    std::map<std::string, std::string> rows;
    for (const std::string& folder : aFolders) {
      const fs::path path = folder.empty() ? aLib : aLib / folder;
      const std::string parent = folder.empty() ? "-" : (path.parent_path().string() + "/");
      rows[path.string() + "/"] = std::to_string(Found(path)) + "|" + parent;
    }
    return rows;
  }

  // A client on the pipe, for the node tests (the pipe is set up before Start).
  void WithPipe() {
    PipeServerConnectorUnit(ieInitialize);
    PipeNodesLibraryManagerUnit(ieInitialize);
  }
  void Connect() {
    fClient = std::make_unique<testing::RawClient>();
    ASSERT_TRUE(fClient->Connect());
    ASSERT_TRUE(fClient->Handshake());
    TQVLMXCommandRef stat = fClient->Receive();
    ASSERT_TRUE(stat && stat->CommandSig() == cmdSTAT);
  }
  bool Post(TQVLMXCommandRef aPacket) {
    aPacket->SetSourcePID(++fPacketId);
    return fClient->Send(aPacket);
  }
  // The folder paths of a LIST answer to request aId.
  std::vector<std::string> Listed(uint32_t aId) {
    TQVLMXCommandRef reply = fClient->Receive();
    std::vector<std::string> paths;
    EXPECT_TRUE(reply);
    if (!reply)
      return paths;
    EXPECT_EQ(reply->CommandTagAsString(), "LIST");
    EXPECT_EQ(reply->ReadUInt32(0), aId);
    TVirtualResultSet set;
    EXPECT_TRUE(set.DeSerialize(reply->Payload().data() + 8, reply->ReadUInt32(4)));
    for (int r = 0; r < set.NumRows(); ++r)
      paths.push_back(set.Row(r)->FieldByIndex(1)->AsWideString());
    return paths;
  }
  std::vector<std::string> List(uint32_t aId) {
    EXPECT_TRUE(Post(Packet("LIST", kLIBM, LE32(aId))));
    return Listed(aId);
  }
  // A serialised result set of one row (index, path, flags, interval), or none.
  static std::string EntryRow(int32_t aIndex, const std::string& aPath, int32_t aFlags, int32_t aInterval,
                              bool aRow = true) {
    auto conn = TMainDBMgr::NewConnection("entry");
    auto rows = conn->NewResultSet();
    auto query = conn->NewQuery();
    EXPECT_TRUE(query->Prepare(std::string_view(aRow ? "SELECT ?, ?, ?, ?" : "SELECT ?, ?, ?, ? WHERE 0")));
    EXPECT_TRUE(query->BindInteger(aIndex) && query->BindText(std::string_view(aPath)) &&
                query->BindInteger(aFlags) && query->BindInteger(aInterval) && query->Execute(rows.get()));
    std::string blob;
    SerializeResultSet(*rows, blob);
    rows.reset();
    query.reset();
    conn->Disconnect();
    return blob;
  }

  std::unique_ptr<testing::RawClient> fClient;
  uint32_t fPacketId = 0;
};

TEST_F(FolderGroups, ASynchronisedEntryMirrorsItsFoldersAndFollowsThemOnDisk) {
  QV_CORPUS_FILE(sentinel, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
  const fs::path lib = Tree();
  ASSERT_FALSE(lib.empty());
  Start();
  AddFolder(lib, 1 | 2);
  EXPECT_EQ(FolderGroupRows(), Expected(lib, {"", "sans", "sans/mono", "serif"}));
  // The entry's folder group lies under the tree root and is the entry's group.
  EXPECT_EQ(Query("SELECT G.parent_id, G.name, G.id = L.group_id, G.resource_paths_id = L.resource_paths_id FROM "
                  "groups AS G, library AS L WHERE G.parent_id = 0 AND G.id <> 0"),
            "0|lib|1|1\n");
  EXPECT_EQ(Query(kTreeCheck), "");

  // A refresh with nothing changed changes no group.
  const std::string before = Query("SELECT * FROM groups ORDER BY id");
  Refresh(1);
  EXPECT_EQ(Query("SELECT * FROM groups ORDER BY id"), before);

  // A folder deleted on disk loses its group and the groups below it; a
  // file deleted leaves its folder's group.
  fs::remove_all(lib / "sans");
  fs::remove(lib / "DejaVuSerif.ttf");
  Refresh(1);
  EXPECT_EQ(FolderGroupRows(), Expected(lib, {"", "serif"}));
  EXPECT_EQ(Query(kTreeCheck), "");
  EXPECT_EQ(Count("SELECT COUNT(*) FROM groups_fonts"), 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resource_paths WHERE available = 'N' AND flags_2 = 8"), 2);
}

TEST_F(FolderGroups, AConversionMakesPlainGroupsOnlyForFoldersWithFonts) {
  QV_CORPUS_FILE(sentinel, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
  const fs::path lib = Tree(true);
  ASSERT_FALSE(lib.empty());
  WithPipe();
  Start();
  Connect();
  AddFolder(lib, 2);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM groups"), 1);  // the root alone

  // TOGR acts only on a payload of exactly 4 bytes, and answers nothing.
  ASSERT_TRUE(Post(Packet("TOGR", kLIBM, LE32(1) + LE32(0))));
  ASSERT_TRUE(Post(Packet("TOGR", kLIBM, LE32(1))));
  ASSERT_EQ(List(5).size(), 1u);
  ASSERT_TRUE(WaitForLibraryIdle());
  EXPECT_EQ(Query("SELECT G.name, G.count, G.resource_paths_id IS NULL, P.name FROM groups AS G, groups AS P WHERE "
                  "P.id = G.parent_id AND G.id <> 0 ORDER BY G.tree_l"),
            "lib|2|1|%root%\nsans|3|1|lib\nmono|2|1|sans\nserif|1|1|lib\n");
  EXPECT_EQ(Query(kTreeCheck), "");
}

TEST_F(FolderGroups, TheNodeChangesTheLibraryAndAnswersWithTheList) {
  QV_CORPUS_FILE(sentinel, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
  const fs::path lib = Tree();
  ASSERT_FALSE(lib.empty());
  const fs::path other = TestDir("other");
  WithPipe();
  Start();
  Connect();
  // A user's own group before the library's, to stay where it is.
  Exec("INSERT INTO groups (tree_l, tree_r, name, parent_id) VALUES (1, 2, 'Mine', 0)");
  Exec("UPDATE groups SET tree_r = 3 WHERE id = 0");

  // "ADD " without a row: no change and no answer; the LIST after it is the next answer.
  ASSERT_TRUE(Post(Packet("ADD ", kLIBM, RequestPayload(1, EntryRow(0, lib.string(), 3, 0, false)))));
  EXPECT_TRUE(List(2).empty());
  ASSERT_TRUE(Post(Packet("ADD ", kLIBM, RequestPayload(3, EntryRow(0, lib.string(), 3, 0)))));
  EXPECT_EQ(Listed(3), std::vector<std::string>{lib.string() + "/"});
  ASSERT_TRUE(WaitForLibraryIdle());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM groups WHERE resource_paths_id IS NOT NULL"), 4);

  // "MOD " of another folder replaces the entry under its id.
  ASSERT_TRUE(Post(Packet("MOD ", kLIBM, RequestPayload(4, EntryRow(1, other.string(), 2, 30)))));
  EXPECT_EQ(Listed(4), std::vector<std::string>{other.string() + "/"});
  ASSERT_TRUE(WaitForLibraryIdle());
  EXPECT_EQ(Query("SELECT id, flags & 255, interval FROM library"), "1|2|30\n");
  // The replaced entry took its folder groups along; the user's group stays.
  EXPECT_EQ(Query("SELECT name FROM groups ORDER BY tree_l"), "%root%\nMine\n");
  EXPECT_EQ(Query(kTreeCheck), "");

  // Sizes other than the commands' are refused without an answer.
  ASSERT_TRUE(Post(Packet("DEL ", kLIBM, RequestPayload(5, LE32(1) + "x"))));
  ASSERT_TRUE(Post(Packet("REFR", kLIBM, RequestPayload(6, "\x01\x00"))));
  ASSERT_TRUE(Post(Packet("DEL ", kLIBM, LE32(7))));
  ASSERT_TRUE(Post(Packet("LIST", kLIBM, "\x08\x00")));
  ASSERT_TRUE(Post(Packet("MOD ", kLIBM, RequestPayload(9, "junk"))));
  std::string twoColumns;
  {
    // A row of two columns where four are read.
    auto conn = TMainDBMgr::NewConnection("entry");
    auto rows = conn->NewResultSet();
    ASSERT_TRUE(conn->Query(std::string_view("SELECT 1, 'x'"), rows.get()));
    twoColumns.clear();
    SerializeResultSet(*rows, twoColumns);
    rows.reset();
    conn->Disconnect();
  }
  ASSERT_TRUE(Post(Packet("MOD ", kLIBM, RequestPayload(13, twoColumns))));
  EXPECT_EQ(List(10).size(), 1u);
  EXPECT_EQ(Query("SELECT id, flags & 255, interval FROM library"), "1|2|30\n");

  // REFR 0xFFFFFFFF refreshes every entry: a font put into the folder is found.
  ASSERT_FALSE(CopyCorpus(other, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSerif.ttf").empty());
  ASSERT_TRUE(Post(Packet("REFR", kLIBM, RequestPayload(11, LE32(0xFFFFFFFF)))));
  EXPECT_EQ(Listed(11).size(), 1u);
  ASSERT_TRUE(WaitForLibraryIdle());
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources AS R, resource_paths AS P WHERE P.id = R.file_path_id AND "
                  "R.available = 'Y' AND P.path = '" + other.string() + "/'"),
            1);
  ASSERT_TRUE(Post(Packet("DEL ", kLIBM, RequestPayload(12, LE32(1)))));
  EXPECT_TRUE(Listed(12).empty());
}

// The service runs as root; the client is nobody (65534).
TEST_F(FolderGroups, AnotherUserCannotChangeTheLibraryNorAddWhatItCannotList) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "needs root to serve a client of another user";
  const fs::path root = TestDir("folders");
  const fs::path open = root / "open";
  const fs::path closed = root / "closed";
  fs::create_directories(open);
  fs::create_directories(closed);
  fs::permissions(closed, fs::perms::owner_all);
  for (fs::path p = open; p.string().size() > fs::temp_directory_path().string().size(); p = p.parent_path())
    fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  WithPipe();
  Start();
  testing::OpenPipeToOthers();
  auto add = [](uint32_t aId, const fs::path& aFolder) {
    return Packet("ADD ", kLIBM, RequestPayload(aId, EntryRow(0, aFolder.string(), 2, 0)));
  };
  const auto list = [](uint32_t aId) { return Packet("LIST", kLIBM, LE32(aId)); };

  // No authority: refused, the answer lists nothing.
  EXPECT_EQ(testing::SendAsNobody({}, add(1, open), "LIST", 1), 0);
  EXPECT_EQ(testing::SendAsNobody({}, Packet("REFR", kLIBM, RequestPayload(2, LE32(0xFFFFFFFF))), "LIST", 2), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM library"), 0);

  // An administrator (by the setting) still cannot add a folder it cannot list.
  fService->Settings().WriteString(kSecuritySection, kAdministratorsSetting, "nogroup");
  EXPECT_EQ(testing::SendAsNobody({add(4, closed)}, list(5), "LIST", 5), 0);
  EXPECT_EQ(Count("SELECT COUNT(*) FROM library"), 0);
  EXPECT_EQ(testing::SendAsNobody({}, add(6, open), "LIST", 6), 0);
  EXPECT_EQ(Query("SELECT path FROM library"), open.string() + "/\n");
}

} // namespace foldergroups_test
} // namespace
} // namespace qv
