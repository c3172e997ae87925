// The user data and group manager nodes behind a real pipe: a raw client
// sends what the client library sends (and what it never would), and the
// catalogue, the announcements and the answers show what the nodes did.
// With the service as root, a client of another user cannot make the
// service write or read files for it, nor import.
#include "foundation/utils/serialization.h"
#include "platform/paths.h"
#include "platform/pipe.h"
#include "service/db/virtualset.h"
#include "protocol/tanglewood/groupmanager.h"
#include "protocol/tanglewood/userdata.h"
#include "service/tests/node_client.h"
#include "service/tests/userdata_fixture.h"

#include "service/lettermill/userdatamanager/xml.h"
#include "testing/eventually.h"
#include "testing/sanitizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace userdata_nodes_test {

using testing::CatalogueServiceTest;
using testing::Ids;
using testing::LE32;
using testing::List;
using testing::Packet;
using testing::RawClient;
using testing::RequestPayload;

constexpr uint32_t kUDMG = QVLMXSig("UDMG");
constexpr uint32_t kGMGR = QVLMXSig("GMGR");

// The names of a serialised tag list (column 1), in order.
std::vector<std::string> Names(const TQVLMXCommand& aReply, int aColumn = 1) {
  std::vector<std::string> names;
  const uint32_t size = aReply.ReadUInt32(4);
  TVirtualResultSet set;
  EXPECT_TRUE(set.DeSerialize(aReply.Payload().data() + 8, size));
  for (int r = 0; r < set.NumRows(); ++r)
    names.push_back(set.Row(r)->FieldByIndex(aColumn)->AsWideString());
  return names;
}

class UserdataNodes : public CatalogueServiceTest {
protected:
  bool WithPipe() const override { return true; }
  void SetUp() override {
    CatalogueServiceTest::SetUp();
    ASSERT_TRUE(fClient.Connect());
    ASSERT_TRUE(fClient.Handshake());
    TQVLMXCommandRef stat = fClient.Receive();
    ASSERT_TRUE(stat && stat->CommandSig() == cmdSTAT);
  }
  // Sends with the connection's next packet number (nodes with ordered
  // delivery take packets in that sequence).
  bool Post(TQVLMXCommandRef aPacket) {
    aPacket->SetSourcePID(++fPacketId);
    return fClient.Send(aPacket);
  }
  // Sends, then asks for the tag list: ordered delivery makes its answer
  // the sign that everything sent before was handled.
  TQVLMXCommandRef SendAndSync(const char* aCommand, const std::string& aPayload) {
    EXPECT_TRUE(Post(Packet(aCommand, kUDMG, aPayload)));
    return Ask(kUDMG, "TAGL", ++fNextId, "");
  }
  TQVLMXCommandRef Ask(uint32_t aNode, const char* aCommand, uint32_t aId, const std::string& aData) {
    EXPECT_TRUE(Post(Packet(aCommand, aNode, RequestPayload(aId, aData))));
    TQVLMXCommandRef reply = fClient.Receive();
    EXPECT_TRUE(reply) << aCommand;
    if (reply) {
      EXPECT_EQ(reply->CommandTagAsString(), "LRDY") << aCommand;
      EXPECT_EQ(reply->ReadUInt32(0), aId) << aCommand;
    }
    return reply;
  }

  RawClient fClient;
  uint32_t fPacketId = 0;
  uint32_t fNextId = 100;
};

TEST_F(UserdataNodes, TaggingNotingAndRatingArriveAsTheRecordsSay) {
  const uint32_t a = InsertFont("A"), b = InsertFont("B"), c = InsertFont("C");
  TFontTagData tags;
  tags.FontIds = Ids({a, b, c});
  tags.Tags = "Serif, sans ,SERIF";
  TQVLMXCommandRef used = SendAndSync("TFAD", tags.Serialize());
  EXPECT_EQ(Names(*used), (std::vector<std::string>{"sans", "Serif"}));
  EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts WHERE origin = 'U'"), "6\n");
  const std::vector<std::string> events = fRecorder.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::count(events[0].begin(), events[0].end(), '|'), 2);  // three records

  TFontNoteData note;
  note.FontIds = Ids({a});
  note.Note = "hello";
  SendAndSync("NOTE", note.Serialize());
  SendAndSync("RFTS", List({a, b, 5}));  // the last value is the rating
  SendAndSync("RFNT", LE32(c) + LE32(static_cast<uint32_t>(-3)));
  EXPECT_EQ(Rows("SELECT comment, rating FROM fonts_userdata ORDER BY font_id"), "hello|5\n|5\n|-3\n");
  TFontTagDataById byId;
  byId.FontIds = Ids({c});
  byId.TagIds = Ids({1});
  SendAndSync("TIRM", byId.Serialize());
  EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts WHERE font_id = " + std::to_string(c)), "1\n");
  fRecorder.Take();

  // Too short, malformed or empty: refused, nothing changes, the node goes on.
  SendAndSync("RFNT", LE32(a) + "\x01\x02");
  SendAndSync("RFTS", List({}));
  SendAndSync("RFTS", "garbage");
  SendAndSync("TFAD", "\x69\xFF\xFF\xFF\x7F|");
  SendAndSync("NOTE", "");
  EXPECT_EQ(Rows("SELECT comment, rating FROM fonts_userdata ORDER BY font_id"), "hello|5\n|5\n|-3\n");
  EXPECT_TRUE(fRecorder.Take().empty());
}

TEST_F(UserdataNodes, TagListRequestsAnswerWithTheirLists) {
  const uint32_t a = InsertFont("A");
  TFontTagData tags;
  tags.FontIds = Ids({a});
  tags.Tags = "Serif";
  Post(Packet("TFAD", kUDMG, tags.Serialize()));
  EXPECT_EQ(Names(*Ask(kUDMG, "TAGL", 1, "")), std::vector<std::string>{"Serif"});
  EXPECT_EQ(Names(*Ask(kUDMG, "FTGL", 2, "")).size(), 10u);

  TBinarySerializer name;
  name.WriteString(std::string_view("Zebra"));
  std::vector<std::string> full = Names(*Ask(kUDMG, "TAGN", 3, name.AsRawByteString()));
  ASSERT_EQ(full.size(), 11u);
  EXPECT_EQ(full.back(), "Zebra");

  // TAGR: the id may come as any integer letter.
  TBinarySerializer rename;
  rename.WriteByte(1);
  rename.WriteString(std::string_view("Roman"));
  full = Names(*Ask(kUDMG, "TAGR", 4, rename.AsRawByteString()));
  EXPECT_NE(std::find(full.begin(), full.end(), "Roman"), full.end());
  EXPECT_EQ(std::find(full.begin(), full.end(), "Serif"), full.end());

  EXPECT_EQ(Names(*Ask(kUDMG, "TAGD", 5, List({2, 3}))).size(), 9u);
  EXPECT_EQ(Names(*Ask(kUDMG, "CLUN", 6, "")), std::vector<std::string>{"Roman"});
  EXPECT_EQ(Names(*Ask(kUDMG, "TAGM", 7, List({1}))), std::vector<std::string>{"Roman"});

  // A head shorter than 8 bytes, or one that claims more than arrived, gets
  // no answer; the next request does.
  Post(Packet("TAGL", kUDMG, LE32(8)));
  Post(Packet("FTGL", kUDMG, LE32(9) + LE32(1000) + "x"));
  EXPECT_EQ(Names(*Ask(kUDMG, "TAGL", 10, "")), std::vector<std::string>{"Roman"});
}

TEST_F(UserdataNodes, AnExportOrImportThatFailsIsNotAnswered) {
  TFontExportData missing;
  missing.Filename = "/nonexistent/folder/file.xml";
  Post(Packet("MIAD", kUDMG, missing.Serialize()));
  Post(Packet("XEAD", kUDMG, missing.Serialize()));
  Post(Packet("MIAD", kUDMG, "junk"));
  // The next packet is the answer to this request: nothing came for the others.
  EXPECT_TRUE(Ask(kUDMG, "TAGL", 1, ""));
  EXPECT_TRUE(fRecorder.Take().empty());

  // The service's own user may export and import.
  const uint32_t a = InsertFont("A", 1, 2, 3, 0);
  TFontNoteData note;
  note.FontIds = Ids({a});
  note.Note = "kept";
  Post(Packet("NOTE", kUDMG, note.Serialize()));
  TFontExportData file;
  file.Filename = (testing::ScratchDir("node-export") / "data.xml").string();
  SendAndSync("XEAD", file.Serialize());
  EXPECT_TRUE(fs::exists(file.Filename));
  Exec("UPDATE fonts_userdata SET comment = ''");
  SendAndSync("MIAD", file.Serialize());
  EXPECT_EQ(Rows("SELECT comment FROM fonts_userdata"), "kept\n");
}

TEST_F(UserdataNodes, GroupCommandsAnswerWithTheWholeList) {
  const uint32_t f10 = InsertFont("Ten"), f11 = InsertFont("Eleven");
  TGroupItem item;
  item.Name = "Parent";
  item.GroupID = 0;
  std::vector<std::string> names = Names(*Ask(kGMGR, "GADD", 1, item.Serialize()), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"%root%", "Parent"}));
  const uint32_t parent = std::stoul(Rows("SELECT id FROM groups WHERE name = 'Parent'"));
  item.Name = "Child";
  item.GroupID = parent;
  Ask(kGMGR, "GADD", 2, item.Serialize());
  const uint32_t child = std::stoul(Rows("SELECT id FROM groups WHERE name = 'Child'"));
  item.Name = "Other";
  item.GroupID = 0;
  Ask(kGMGR, "GADD", 3, item.Serialize());
  const uint32_t other = std::stoul(Rows("SELECT id FROM groups WHERE name = 'Other'"));

  // ADTG 10, 11, 7: fonts 10 and 11 into group 7 (here: the child).
  Ask(kGMGR, "ADTG", 4, List({f10, f11, child}));
  EXPECT_EQ(Rows("SELECT group_id, font_id FROM groups_fonts ORDER BY font_id"),
            std::to_string(child) + "|" + std::to_string(f10) + "\n" + std::to_string(child) + "|" +
                std::to_string(f11) + "\n");
  // MVTG 10, 1, 3, 7: font 10 out of the parent and everything below it, into Other.
  Ask(kGMGR, "MVTG", 5, List({f10, 1, parent, other}));
  EXPECT_EQ(Rows("SELECT group_id FROM groups_fonts WHERE font_id = " + std::to_string(f10)),
            std::to_string(other) + "\n");
  Ask(kGMGR, "DLFG", 6, List({f11, 1, parent}));
  EXPECT_EQ(Rows("SELECT count(*) FROM groups_fonts WHERE font_id = " + std::to_string(f11)), "0\n");

  // GMOV operation 1 puts Other above Parent.
  names = Names(*Ask(kGMGR, "GMOV", 7, LE32(other) + LE32(parent) + '\x01'), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"%root%", "Other", "Parent", "Child"}));
  // A move into its own subtree is refused; the answer is the unchanged list.
  names = Names(*Ask(kGMGR, "GMOV", 8, LE32(parent) + LE32(child) + '\x00'), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"%root%", "Other", "Parent", "Child"}));

  // Fixed fields shorter than they must be: refused without an answer.
  const std::string before = Rows("SELECT * FROM groups ORDER BY id");
  Post(Packet("GDEL", kGMGR, RequestPayload(9, "\x01\x00")));
  Post(Packet("GMOV", kGMGR, RequestPayload(10, LE32(other) + LE32(parent))));
  Post(Packet("ADTG", kGMGR, RequestPayload(11, List({}))));
  Post(Packet("GADD", kGMGR, RequestPayload(12, item.Serialize().substr(0, 10))));
  Ask(kGMGR, "LIST", 13, "");
  EXPECT_EQ(Rows("SELECT * FROM groups ORDER BY id"), before);

  names = Names(*Ask(kGMGR, "GDEL", 14, LE32(parent)), 3);
  EXPECT_EQ(names, (std::vector<std::string>{"%root%", "Other"}));
}

// aCount tag names, "name0,name1,...".
std::string TagNames(int aCount) {
  std::string names;
  for (int i = 0; i < aCount; ++i)
    names += (i ? ",name" : "name") + std::to_string(i);
  return names;
}

// An exchange file of one item that names the font made by
// InsertFont(..., 1, 2, 3, 0) with aCount tag names, after aOthers items
// that name no font of the catalogue and carry as many names each.
std::string ImportFile(int aCount, int aOthers = 0) {
  const std::string names = TagNames(aCount);
  TFontDataExchanger file;
  for (int i = 0; i < aOthers; ++i)
    file.AddFontExportData(0, "", names, 1, "other", 7, 7, 7, i);
  file.AddFontExportData(0, "", names, 9, "imported", 3, 2, 1, 0);
  const std::string path = (testing::ScratchDir("node-import") / "userdata.xml").string();
  file.SaveToFile(path);
  return path;
}

// While one client's import is read, checked and written, another client's
// reads of the catalogue are answered as ever: the file is worked through
// before the write section is taken, and the writing is one short pass
// (here a hundred thousand links to tags another font carries already).
TEST_F(UserdataNodes, ReadsOfAnotherClientAreAnsweredWhileAnImportRuns) {
  using namespace std::chrono;
  const uint32_t a = InsertFont("A", 1, 2, 3, 0), b = InsertFont("B");
  Userdata().TagFontsAdd(Ids({b}), TagNames(100000));
  TFontExportData file;
  file.Filename = ImportFile(100000, 20);
  RawClient reader;
  ASSERT_TRUE(reader.Connect());
  ASSERT_TRUE(reader.Handshake());
  ASSERT_TRUE(reader.Receive());  // its STAT

  // The importer's next answer comes once its import has been handled.
  ASSERT_TRUE(Post(Packet("MIAD", kUDMG, file.Serialize())));
  ASSERT_TRUE(Post(Packet("TAGL", kUDMG, RequestPayload(1, ""))));
  auto imported = std::async(std::launch::async, [&] { return fClient.Receive(120000); });
  uint32_t id = 1000, asked = 0;
  milliseconds slowest{0};
  do {
    // The group list: a read of the catalogue under "DBMain", as views and summaries read.
    TQVLMXCommandRef request = Packet("LIST", kGMGR, RequestPayload(++id, ""));
    request->SetSourcePID(asked + 1);  // the reader's own packet numbers
    const auto start = steady_clock::now();
    ASSERT_TRUE(reader.Send(request));
    TQVLMXCommandRef reply = reader.Receive(5000);
    slowest = std::max(slowest, duration_cast<milliseconds>(steady_clock::now() - start));
    ASSERT_TRUE(reply) << "no answer while the import runs";
    EXPECT_EQ(reply->ReadUInt32(0), id);
    ++asked;
  } while (imported.wait_for(milliseconds(0)) != std::future_status::ready);
  // A sanitizer slows the writing pass several times over; the bound grows with it.
  EXPECT_LT(slowest, milliseconds(testing::kUnderSanitizer ? 4000 : 1000)) << asked << " reads";
  TQVLMXCommandRef done = imported.get();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->ReadUInt32(0), 1u);
  EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts WHERE font_id = " + std::to_string(a)), "100000\n");
}

// A stop while an import is written ends it at once: the service is down
// in a few seconds, not after the pipe's wait for its workers, and the
// catalogue keeps nothing of the import.
TEST_F(UserdataNodes, AStopDuringAnImportEndsItPromptlyAndKeepsNothing) {
  using namespace std::chrono;
  InsertFont("A", 1, 2, 3, 0);
  TFontExportData file;
  file.Filename = ImportFile(2000000);
  ASSERT_TRUE(Post(Packet("MIAD", kUDMG, file.Serialize())));
  // The import has read and checked the file and is writing.
  ASSERT_TRUE(testing::Eventually([&] { return Userdata().HasLock(); }, seconds(60)));
  const auto start = steady_clock::now();
  fRecorder.Detach();
  fService.reset();
  EXPECT_LT(steady_clock::now() - start, seconds(5));
  EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts"), "0\n");
  EXPECT_EQ(Rows("SELECT comment, rating FROM fonts_userdata"), "|0\n");
}

// A change whose commit the database refuses fails; another client's tag
// change right after it is answered within two seconds.
TEST_F(UserdataNodes, AfterAFailedCommitAnotherClientsTagChangeGoesThrough) {
  const uint32_t a = InsertFont("A");
  Exec("BEGIN");
  EXPECT_EQ(Rows("SELECT count(*) FROM fonts"), "1\n");  // a shared lock until the end of the transaction
  EXPECT_THROW(Userdata().TagFontsSet(Ids({a}), "Held"), EUserdataManagerException);
  Exec("COMMIT");
  TBinarySerializer name;
  name.WriteString(std::string_view("Fresh"));
  ASSERT_TRUE(Post(Packet("TAGN", kUDMG, RequestPayload(5, name.AsRawByteString()))));
  TQVLMXCommandRef reply = fClient.Receive(2000);
  ASSERT_TRUE(reply) << "no answer within 2 s";
  const std::vector<std::string> names = Names(*reply);
  EXPECT_NE(std::find(names.begin(), names.end(), "Fresh"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "Held"), names.end());
}

// The service runs as root; the client is nobody (65534).
class OtherUser : public UserdataNodes {
protected:
  static constexpr uid_t kNobody = testing::kNobody;
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "needs root to serve a client of another user";
    UserdataNodes::SetUp();
    testing::OpenPipeToOthers();
  }
  // Sends aPackets as nobody; 0 once the tag list request sent after them was answered.
  int AsNobody(const std::vector<TQVLMXCommandRef>& aPackets) {
    return testing::SendAsNobody(aPackets, Packet("TAGL", kUDMG, RequestPayload(77, "")), "LRDY", 77);
  }
};

TEST_F(OtherUser, CannotMakeTheServiceWriteWhereItMayNotOrImport) {
  const fs::path dir = testing::ScratchDir("nobody");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const uint32_t a = InsertFont("A", 1, 2, 3, 0);
  TFontNoteData note;
  note.FontIds = Ids({a});
  note.Note = "root's note";
  Post(Packet("NOTE", kUDMG, note.Serialize()));
  TFontExportData rootFile;
  rootFile.Filename = (dir / "root-owned.xml").string();
  SendAndSync("XEAD", rootFile.Serialize());  // written by root's client
  const std::string rootText = testing::ReadAll(rootFile.Filename);
  ASSERT_FALSE(rootText.empty());
  fs::permissions(rootFile.Filename, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  TFontExportData newFile;
  newFile.Filename = (dir / "new.xml").string();
  TFontExportData planted;  // a link nobody made to the root-owned file
  planted.Filename = (dir / "link.xml").string();
  fs::create_symlink(rootFile.Filename, planted.Filename);
  Exec("UPDATE fonts_userdata SET comment = 'changed since'");
  fRecorder.Take();
  EXPECT_EQ(AsNobody({Packet("XEAD", kUDMG, newFile.Serialize()), Packet("XEAD", kUDMG, rootFile.Serialize()),
                      Packet("XEAD", kUDMG, planted.Serialize()), Packet("MIAD", kUDMG, rootFile.Serialize())}),
            0);
  EXPECT_FALSE(fs::exists(newFile.Filename));
  EXPECT_EQ(testing::ReadAll(rootFile.Filename), rootText);
  EXPECT_EQ(Rows("SELECT comment FROM fonts_userdata"), "changed since\n");
  EXPECT_TRUE(fRecorder.Take().empty());

  // Where nobody may write, the file is nobody's own.
  const fs::path open = testing::ScratchDir("nobody-open");
  fs::permissions(open, fs::perms::all);
  TFontExportData own;
  own.Filename = (open / "mine.xml").string();
  EXPECT_EQ(AsNobody({Packet("XEAD", kUDMG, own.Serialize())}), 0);
  struct stat st{};
  ASSERT_EQ(::stat(own.Filename.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
}

} // namespace userdata_nodes_test
} // namespace
} // namespace qv
