// Hostile bytes for everything that reads user data from outside: the wire
// records and request heads of the user data, group and library nodes, the
// exchange file's reader, and the nodes themselves behind a real pipe. Every outcome
// must be a value read or the reader's own error; never a crash, an
// out-of-range read (each input sits in a block of exactly its size for the
// AddressSanitizer build) or a runaway allocation. QV_FUZZ_ITERATIONS sets
// the mutants per seed.
#include "foundation/utils/serialization.h"
#include "protocol/tests/raw_client.h"
#include "service/lettermill/userdatamanager/xml.h"
#include "service/pipenodes/listreply.h"
#include "protocol/tanglewood/groupmanager.h"
#include "protocol/tanglewood/userdata.h"
#include "service/db/virtualset.h"
#include "service/fuzz/hostile_bytes.h"
#include "service/pipenodes/librarymanager.h"
#include "service/tests/indexing_fixture.h"
#include "service/tests/node_client.h"
#include "service/tests/userdata_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string_view>

namespace {
namespace userdata_fuzz {

using namespace qv;
using namespace qv::fuzz;

// The characters the readers care about, which mutants favour.
constexpr char kSpecialBytes[] = {'&', ';', '<', '>', '#', 'x', '0', '9', '-', '|', 'i', 'c', 'U', 'B', '\xFF', '\0', '\x7F', '\n', '\r'};
// The length comes from sizeof because the array holds a zero byte and has no terminator; a view
// made from the pointer alone would end at that zero.
constexpr std::string_view kSpecial(kSpecialBytes, sizeof kSpecialBytes);

// Seeds every record type with a valid serialized form, then gives each input to all the readers,
// so a reader also meets the damaged records of the other types.
TEST(UserdataFuzz, WireRecordReadersRefuseHostileBytesCleanly) {
  TFontNoteData note;
  // The last id does not fit a signed 32-bit number, so the seed covers the upper half of the
  // unsigned range.
  note.FontIds = {1, 2, 4000000000u};
  note.Note = "n\xC3\xB6te";
  TFontTagData tags;
  tags.FontIds = {7};
  tags.Tags = "Serif, sans";
  TFontTagDataById byId;
  byId.FontIds = {1, 2};
  byId.TagIds = {3};
  TFontExportData file;
  file.Filename = "/tmp/x.xml";
  TGroupItem group;
  group.GroupID = 5;
  group.Name = "Group";
  group.Comment = "c";
  const std::vector<std::string> seeds = {note.Serialize(), tags.Serialize(), byId.Serialize(), file.Serialize(),
                                          group.Serialize()};
  Hammer(seeds, kSpecial, 1234567, [](const uint8_t* aData, std::size_t aSize) {
    TFontNoteData a;
    TFontTagData b;
    TFontTagDataById c;
    TFontExportData d;
    TGroupItem e;
    // Each reader has its own try block, so one that refuses the input does not keep the next ones
    // from seeing it.
    for (auto read : std::initializer_list<std::function<void()>>{
             [&] { a.DeSerialize(aData, aSize); }, [&] { b.DeSerialize(aData, aSize); },
             [&] { c.DeSerialize(aData, aSize); }, [&] { d.DeSerialize(aData, aSize); },
             [&] { e.DeSerialize(aData, aSize); }}) {
      try {
        read();
      } catch (const Exception&) {
      }
    }
    // The list reader needs no try block of its own: it comes last, and Hammer catches what it
    // throws.
    TCardinalList list;
    list.DeSerialize(aData, aSize);
  });
}

// Builds short random payloads and checks that the data a request head announces never reaches
// past the payload it came in.
TEST(UserdataFuzz, RequestHeadsAreReadOnlyWithinThePayload) {
  std::mt19937 random(99);
  for (int i = 0; i < Iterations() * 4; ++i) {
    // Lengths run from 0 to 23, so many payloads are too short even for the 8 bytes of the head.
    std::string payload(random() % 24, '\0');
    // Three bytes in four are below 16 and the rest are 0xFF, which gives a mix of small counts
    // and huge ones.
    for (char& c : payload)
      c = static_cast<char>(random() % 4 == 0 ? 0xFF : random() % 16);
    // The packet is built once and then made again from its raw block, header included, so the
    // head is read from a packet that was parsed from bytes.
    const TQVLMXCommandRef built(TQVLMXCommand::CreateCopyBuffer(payload.data(), static_cast<uint32_t>(payload.size())));
    TQVLMXCommandRef packet(TQVLMXCommand::CreateFromPacket(built->Block(), TQVLMXCommand::kHeaderSize + payload.size()));
    try {
      const TNodeRequest request = ReadNodeRequest(*packet, "Fuzz");
      // The head takes 8 bytes, so a payload of 23 may yield at most 15 bytes of data. A request
      // that claims more has to be refused with an exception.
      ASSERT_LE(request.Data.size() + 8, payload.size());
      // The offset may lie anywhere from 0 to 7, also beyond short data; a value or an exception
      // are both fine.
      RequestUInt32(request, random() % 8, "Fuzz");
    } catch (const Exception&) {
    }
  }
}

// Uses two seeds: a document the exchanger wrote itself, with markup characters in its texts, and
// a hand-written one with a DOCTYPE, external, internal and undefined entities, character
// references and a CDATA section.
TEST(UserdataFuzz, ExchangeFileReaderSurvivesMutatedDocuments) {
  TFontDataExchanger out;
  out.Name = "Fuzz & <friends>";
  out.AddFontExportData(1, "", "Serif,sans", 5, "a &amp; \"b\"\nline", 65536, 70000, -1, 2);
  out.AddFontExportData(2, "", "", -3, "", 0, 0, 0, 0);
  const std::string document = out.SaveToString();
  const std::string entities =
      "<?xml version=\"1.0\"?><!DOCTYPE DATA [<!ENTITY x SYSTEM \"file:///etc/passwd\"><!ENTITY y \"z\">]>"
      "<DATA><GlyphwardenData><Version>2</Version><FontItems><FontItem><UID>1-2-3-4</UID><Note>&x;&y;&#65;&#x42;"
      "<![CDATA[&c;]]></Note><Rating>1</Rating><Tags>&amp;;&unknown;</Tags></FontItem></FontItems>"
      "</GlyphwardenData></DATA>";
  Hammer({document, entities}, kSpecial, 1234567, [](const uint8_t* aData, std::size_t aSize) {
    TFontDataExchanger in;
    // The view has no terminating zero behind it, so the reader must stop at the given size.
    in.LoadFromString(std::string_view(reinterpret_cast<const char*>(aData), aSize));
    // Asking each item for its UID also uses what a damaged document left in the list.
    for (const auto& item : in.FontDataList())
      (void)item->UID();
  });
}

// The nodes themselves: hostile packets of every command they know, over a
// real connection; afterwards the connection is still served and the group
// tree is sound.
class UserdataNodesFuzz : public qv::testing::CatalogueServiceTest {
protected:
  bool WithPipe() const override { return true; }
};

// Sends mutated commands to both nodes over one connection without reading in between, then asks
// each node for a plain answer and checks the group tree in the database.
TEST_F(UserdataNodesFuzz, HostilePacketsLeaveTheNodesServingAndTheTreeSound) {
  for (int i = 0; i < 5; ++i)
    InsertFont("F" + std::to_string(i));
  qv::testing::RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  ASSERT_TRUE(client.Receive());  // STAT
  TGroupItem item;
  item.Name = "G";
  TFontTagData tags;
  tags.FontIds = {1, 2};
  tags.Tags = "a,b";
  // Builds a request: the id and the data size as four bytes each, low byte first, then the data
  // and a zero byte that the size does not count. An id of 0xABCDEF with no data gives EF CD AB
  // 00, 00 00 00 00, 00, nine bytes in all.
  auto request = [](uint32_t aId, const std::string& aData) {
    std::string head(8, '\0');
    for (int i = 0; i < 4; ++i) {
      head[i] = static_cast<char>(aId >> (8 * i));
      head[4 + i] = static_cast<char>(aData.size() >> (8 * i));
    }
    return head + aData + '\0';
  };
  struct Seed {
    uint32_t node;
    const char* command;
    std::string payload;
  };
  const uint32_t udmg = QVLMXSig("UDMG"), gmgr = QVLMXSig("GMGR");
  const std::vector<Seed> seeds = {
      {udmg, "TFAD", tags.Serialize()}, {udmg, "NOTE", TFontNoteData().Serialize()},
      {udmg, "RFNT", std::string(8, '\x01')}, {udmg, "RFTS", TCardinalList{1, 2, 3}.Serialize()},
      {udmg, "TIST", TFontTagDataById().Serialize()}, {udmg, "TAGR", request(1, "c\x01\0\0\0|U\x02\0\0\0a\0|")},
      {udmg, "TAGM", request(2, TCardinalList{1, 2}.Serialize())}, {udmg, "TAGN", request(3, "U\x02\0\0\0z\0|")},
      {gmgr, "GADD", request(4, item.Serialize())}, {gmgr, "GMOV", request(5, std::string("\x01\0\0\0\0\0\0\0\0", 9))},
      {gmgr, "GDEL", request(6, std::string("\x05\0\0\0", 4))}, {gmgr, "ADTG", request(7, TCardinalList{1, 2}.Serialize())},
      {gmgr, "MVTG", request(8, TCardinalList{1, 1, 0, 2}.Serialize())}};
  // A fixed seed makes the sequence of packets the same on every run with the same iteration
  // count.
  std::mt19937 random(4242);
  // Each node takes a connection's packets in its own unbroken sequence.
  std::map<uint32_t, uint32_t> pid;
  for (int i = 0; i < Iterations(); ++i) {
    const Seed& seed = seeds[random() % seeds.size()];
    const std::string payload = Mutate(seed.payload, random, kSpecial);
    // Mutate can cut a payload down to nothing, and such a packet is made by its own call.
    TQVLMXCommandRef packet(payload.empty() ? TQVLMXCommand::CreateEmpty()
                                            : TQVLMXCommand::CreateCopyBuffer(payload.data(),
                                                                              static_cast<uint32_t>(payload.size())));
    // The first letter goes into the lowest byte, so TFAD becomes 0x44414654. The casts through
    // uint8_t keep a negative char from spreading its sign into the higher bytes.
    packet->SetCommandSig(uint32_t(uint8_t(seed.command[0])) | uint32_t(uint8_t(seed.command[1])) << 8 |
                          uint32_t(uint8_t(seed.command[2])) << 16 | uint32_t(uint8_t(seed.command[3])) << 24);
    packet->SetDestNID(seed.node);
    // The number is raised before use, so each node's sequence starts at 1. The final requests
    // below must go on from the same counters.
    packet->SetSourcePID(++pid[seed.node]);
    ASSERT_TRUE(client.Send(packet));
  }
  // Drain whatever was answered, then one request per node must be answered.
  for (uint32_t node : {udmg, gmgr}) {
    // The request string is a temporary that lives only to the end of this statement, so the
    // packet must hold a copy. The 9 is the 8 bytes of the head plus the closing zero. The heads
    // built for the seeds use ids 1 to 8, so 0xABCDEF picks out this answer.
    TQVLMXCommandRef last(TQVLMXCommand::CreateCopyBuffer(request(0xABCDEF, "").data(), 9));
    last->SetCommandSig(node == udmg ? QVLMXSig("TAGL") : QVLMXSig("LIST"));
    last->SetDestNID(node);
    last->SetSourcePID(++pid[node]);
    ASSERT_TRUE(client.Send(last));
    bool answered = false;
    // Answers to the mutants may come first and are skipped. A null reply ends the loop and leaves
    // answered false. The size is tested before the id is read, as a reply may hold fewer than
    // four bytes.
    while (TQVLMXCommandRef reply = client.Receive()) {
      if (reply->PayloadSize() >= 4 && reply->ReadUInt32(0) == 0xABCDEF) {
        answered = true;
        break;
      }
    }
    EXPECT_TRUE(answered);
  }
  // The groups form a nested set, where each left bound must be smaller than its right bound.
  EXPECT_EQ(Rows("SELECT count(*) FROM groups WHERE tree_l >= tree_r"), "0\n");
  // No bound may occur twice over both columns. A parent with 1 and 4 and a child with 2 and 3
  // pass; a child with 3 and 4 would use 4 a second time and be counted.
  EXPECT_EQ(Rows("SELECT count(*) FROM (SELECT b FROM (SELECT tree_l AS b FROM groups UNION ALL SELECT tree_r FROM "
                 "groups) GROUP BY b HAVING count(*) > 1)"),
            "0\n");
}

// The library manager node over hostile packets. No font locator provider
// is registered, so no folder a mutated path may name is ever accepted, let
// alone scanned; what is fuzzed is the node's reading of heads, sizes and
// result sets.
class LibraryNodeFuzz : public qv::testing::IndexingServiceTest {
protected:
  // The file system providers are taken down after the base class has set up, and the connector is
  // initialized before the library manager node.
  void SetUp() override {
    IndexingServiceTest::SetUp();
    FileSystemProviderUnit(ieFinalize);
    PipeServerConnectorUnit(ieInitialize);
    PipeNodesLibraryManagerUnit(ieInitialize);
  }
  // The waiter and the service go before the connector unit is finalized, and the base class
  // cleans up last.
  void TearDown() override {
    fWaiter.reset();
    fService.reset();
    PipeServerConnectorUnit(ieFinalize);
    IndexingServiceTest::TearDown();
  }
};

// Puts one folder into the library, sends mutated commands to the node and then expects an answer
// to a plain LIST and the same row as before.
TEST_F(LibraryNodeFuzz, HostilePacketsChangeNothingAndLeaveTheNodeServing) {
  Start();
  Exec("INSERT INTO library (path, flags) VALUES ('/nonexistent-qv-folder/', 2)");
  // The comparison at the end masks 7680, bits 9 to 12, out of the flags. This snapshot needs no
  // mask, because the row was stored with flags 2.
  const std::string before = Query("SELECT id, path, flags, group_id FROM library");
  qv::testing::RawClient client;
  ASSERT_TRUE(client.Connect());
  ASSERT_TRUE(client.Handshake());
  ASSERT_TRUE(client.Receive());  // STAT
  // Lets the database produce a result set from literal values and returns it serialized, the form
  // in which the ADD and MOD seeds carry their entry. The result set is released before its
  // connection is closed.
  auto entry = [](const char* aSQL) {
    auto conn = TMainDBMgr::NewConnection("seed");
    auto rows = conn->NewResultSet();
    EXPECT_TRUE(conn->Query(std::string_view(aSQL), rows.get()));
    std::string blob;
    SerializeResultSet(*rows, blob);
    rows.reset();
    conn->Disconnect();
    return blob;
  };
  using qv::testing::LE32;
  using qv::testing::RequestPayload;
  const std::vector<std::pair<const char*, std::string>> seeds = {
      {"ADD ", RequestPayload(1, entry("SELECT 0, '/nonexistent-qv-folder/a', 3, 10"))},
      {"MOD ", RequestPayload(2, entry("SELECT 1, '/nonexistent-qv-folder/b', 1, 0"))},
      {"DEL ", RequestPayload(3, LE32(7))},
      {"REFR", RequestPayload(4, LE32(0xFFFFFFFF))},
      {"TOGR", LE32(9)},
      {"LIST", LE32(5)}};
  std::mt19937 random(777);
  // One counter is enough here, since all packets go to the same node.
  uint32_t pid = 0;
  for (int i = 0; i < Iterations(); ++i) {
    const auto& seed = seeds[random() % seeds.size()];
    TQVLMXCommandRef packet = qv::testing::Packet(seed.first, QVLMXSig("LIBM"), Mutate(seed.second, random, kSpecial));
    packet->SetSourcePID(++pid);
    ASSERT_TRUE(client.Send(packet));
  }
  // This request is sent unmutated, with an id that the seeds do not use, so its answer can be
  // told from theirs.
  TQVLMXCommandRef last = qv::testing::Packet("LIST", QVLMXSig("LIBM"), LE32(0xABCDEF));
  last->SetSourcePID(++pid);
  ASSERT_TRUE(client.Send(last));
  bool answered = false;
  // Reads past the answers to the mutants until the id matches or no reply comes.
  while (TQVLMXCommandRef reply = client.Receive()) {
    if (reply->PayloadSize() >= 4 && reply->ReadUInt32(0) == 0xABCDEF) {
      answered = true;
      break;
    }
  }
  EXPECT_TRUE(answered);
  // Refreshes may have been asked for; nothing else changed.
  EXPECT_EQ(Query("SELECT id, path, flags & ~7680, group_id FROM library"), before);
}

} // namespace userdata_fuzz
} // namespace
