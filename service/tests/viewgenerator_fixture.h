/*
 * Starts a service over newly installed databases and talks to it as a client would. SetUp
 * registers module and node, starts the instance and waits for it; only then do the database files
 * exist that LoadCatalogue fills from outside through the sqlite3 program. A test connects a
 * RawClient, sends a request with SendHeader or Compile, and Receive turns the next VRDY into a
 * TViewReply, whose view id ties it to the request. Connector, Node and Pool reach into the
 * running instance for state that clients can't see, so they work only between SetUp and TearDown.
 */
#pragma once
// A running service instance with the view generator module and its pipe
// node, the real databases below the test's machine root, a small
// catalogue written with the sqlite3 program, and a raw client that speaks
// the view generator's commands.
#include "foundation/rtl/unicode.h"
#include "foundation/utils/watchdog.h"
#include "foundation/windows/atom.h"
#include "protocol/tanglewood/viewgenerator.h"
#include "protocol/tests/raw_client.h"
#include "service/connectors/pipeserver.h"
#include "service/db/virtualset.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/viewgenerator.h"
#include "service/lettermill/viewgenerator/pool.h"
#include "service/pipenodes/viewgenerator.h"
#include "service/threading/mrewsync.h"
#include "testing/eventually.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace qv::testing {

// Font ids by what makes them interesting. Families: 101 DejaVu Sans,
// 102 DejaVu Serif, 103 Noto Sans, 104 Test_Under, 105 TestXUnder,
// 106 O'Brien Mono. Foundries 101, 102. Tags: 1 Serif (shipped), 101 Sans,
// 102 Favourite, 103 Bob's. Groups: 101 (tree 100..105) holds 102 and 103.
inline constexpr const char* kCatalogue = R"SQL(
INSERT INTO families (id, name, upname, signature) VALUES
  (101, 'DejaVu Sans', 'DEJAVU SANS', 0), (102, 'DejaVu Serif', 'DEJAVU SERIF', 0),
  (103, 'Noto Sans', 'NOTO SANS', 0), (104, 'Test_Under', 'TEST_UNDER', 0),
  (105, 'TestXUnder', 'TESTXUNDER', 0), (106, 'O''Brien Mono', 'O''BRIEN MONO', 0);
INSERT INTO foundries (id, name) VALUES (101, 'DejaVu fonts'), (102, 'Google');
INSERT INTO fonts (id, collection_id, available, installed, loaded) VALUES
  (1, 1, 'Y', 'Y', 'Y'), (2, 2, 'Y', 'N', 'N'), (3, 3, 'Y', 'N', 'Y'), (4, 4, 'Y', 'N', 'N'),
  (5, 5, 'Y', 'N', 'N'), (6, 6, 'Y', 'N', 'N'), (7, 7, 'Y', 'N', 'N'), (8, 8, 'Y', 'N', 'N'),
  (9, 9, 'Y', 'N', 'N'), (10, 10, 'Y', 'N', 'N'), (11, 11, 'Y', 'N', 'Y'), (12, 12, 'Y', 'N', 'N'),
  (13, 13, 'Y', 'N', 'N');
INSERT INTO fonts_data (font_id, fullfontname, family_id, style, weight, foundry_id, classification, version, italic, regular) VALUES
  (1, 'DejaVu Sans', 101, 'Book', 400, 101, 2, 2.37, 'N', 'Y'),
  (2, 'DejaVu Sans Bold', 101, 'Bold', 700, 101, 2, 2.37, 'N', 'N'),
  (3, 'DejaVu Serif', 102, 'Book', 400, 101, 1, 2.37, 'N', 'Y'),
  (4, 'DejaVu Serif Medium', 102, 'Medium', 500, 101, 1, 2.37, 'N', 'N'),
  (5, 'Noto Sans 50% Light', 103, 'Light', 300, 102, 2, 2000, 'N', 'N'),
  (6, 'Noto Sans 500 Light', 103, 'Light', 450, 102, 2, 2000, 'Y', 'N'),
  (7, 'Test_Under Regular', 104, 'Regular', 400, 102, 0, 1000, 'N', 'Y'),
  (8, 'TestXUnder Regular', 105, 'Regular', 400, 102, 0, 1000, 'N', 'Y'),
  (9, 'O''Brien Mono', 106, 'Regular', 400, 102, 0, 1000, 'N', 'Y'),
  (10, 'x'' OR 1=1 -- Sans', 101, 'Regular', 400, 101, 0, 1000, 'N', 'Y'),
  (11, 'Orphan Sans', 101, 'Regular', 400, 99, 0, 1000, 'N', 'Y'),
  (12, 'Familyless', 77, 'Regular', 400, 101, 0, 1000, 'N', 'Y'),
  (13, 'Back\slash Sans', 101, 'Regular', 600, 101, 0, 1000, 'N', 'N');
DELETE FROM fonts_userdata WHERE font_id = 11;
UPDATE fonts_userdata SET comment = 'great for 50% layouts', rating = 80 WHERE font_id = 1;
UPDATE fonts_userdata SET comment = 'body text', rating = 40 WHERE font_id = 3;
UPDATE fonts_userdata SET comment = 'it''s great', rating = 60 WHERE font_id = 9;
UPDATE fonts_userdata SET comment = 'great', rating = 20 WHERE font_id = 2;
INSERT INTO tags (id, name) VALUES (101, 'Sans'), (102, 'Favourite'), (103, 'Bob''s');
INSERT INTO tags_fonts (tag_id, font_id) VALUES
  (101, 1), (101, 2), (102, 1), (102, 2), (1, 3), (1, 4), (102, 3), (101, 13), (1, 13), (103, 9), (101, 9), (102, 9);
INSERT INTO groups (id, tree_l, tree_r, name, parent_id) VALUES
  (101, 100, 105, 'Work', 0), (102, 101, 102, 'Sans', 101), (103, 103, 104, 'Serif', 101);
INSERT INTO groups_fonts (group_id, font_id) VALUES (101, 1), (102, 1), (102, 2), (103, 3), (103, 4);
INSERT INTO active_unknown (fullfontname, signature, family_id, family, style, fonttype) VALUES
  ('Session Only', 1, 0, 'Session', 'Regular', 2), ('Session Sans', 2, 101, 'ignored', 'Bold', 3);
)SQL";

// What a VRDY brought: the id and each block read back (null for size 0).
struct TViewReply {
  // Stays 0 when no usable reply came.
  std::uint32_t ViewId = 0;
  // For font views, 0 is the static font data, 1 the dynamic data in the same row order, and 2 the
  // tags with their counts. Replies such as a view's source fill only 0.
  std::unique_ptr<TDBResultSet> Sets[3];

  // Column aColumn of every row of set aSet, as text.
  std::vector<std::string> Column(int aSet, std::string_view aColumn) const {
    std::vector<std::string> values;
    // The set must be there: a null one is dereferenced, so tests that can get a null set check it
    // first.
    TDBResultSet& set = *Sets[aSet];
    const int column = set.GetColumnIndex(aColumn);
    for (int i = 0; i < set.NumRows(); ++i) {
      TDBField* field = set.Row(i)->FieldByIndex(column);
      // Everything that isn't a string is read as an integer, so a version of 2.37 comes out as
      // "2".
      values.push_back(field->DataType() == ddtString ? field->AsWideString() : std::to_string(field->AsInt64()));
    }
    return values;
  }
  // Sorted to compare with Ids, which sorts too. Duplicates are kept, so a font listed twice makes
  // a comparison fail.
  std::vector<std::int64_t> FontIds() const {
    std::vector<std::int64_t> ids;
    for (const std::string& id : Column(0, "font_id"))
      ids.push_back(std::stoll(id));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
};

class ViewServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    LettermillMainUnit(ieInitialize);
    PipeServerConnectorUnit(ieInitialize);
    // Both registrations precede the instance, so that the one created below has the module and
    // the node.
    TAbstractLettermillModule::Register<TViewGenerator>();
    TPipeServerNode::Register<TQVLMXViewGeneratorNode>();
    SetDatabaseCheckProc(nullptr);
    // Fresh databases for every test: the start installs and upgrades them.
    std::filesystem::remove_all(std::filesystem::path(ServiceFolder(TServiceFolder::sfData)).parent_path().parent_path());
    // Catalogue and Views hand these same paths to the sqlite3 program, so both sides work on the
    // same files.
    TMainDBMgr::SetPath(TMainDBMgr::FilePath());
    TViewDBMgr::SetPath(TViewDBMgr::FilePath());
    fInstance = std::make_unique<TLettermillInstance>();
    fInstance->StartService();
    // Waiting for a fatal error too lets a failed start end here with LastError in the message,
    // rather than by running out of time.
    ASSERT_TRUE(Eventually([&] {
      const TLettermillStatus s = fInstance->Status();
      return s == lmsStarted || s == lmsFatalError;
    }));
    ASSERT_EQ(fInstance->Status(), lmsStarted) << fInstance->LastError();
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a failed SetUp as well, so the instance may be missing.
    if (fInstance)
      fInstance->StopService();
    fInstance.reset();
    SetDatabaseCheckProc(nullptr);
    TGlobalAtom::SetBootIdSource({});
    // Stopping the service arms a watchdog that would end the process, and the tests after this
    // one still need it.
    TWatchDog::Disarm();
    PipeServerConnectorUnit(ieFinalize);
    LettermillMainUnit(ieFinalize);
  }

  TPipeServerConnector& Connector() {
    TLettermillConnectorList& list = fInstance->Connectors();
    // The lock covers only the lookup. The returned reference is used without it and holds as long
    // as the service runs. If the first connector were of another type, the cast would throw.
    TThreadListLock<TAbstractLettermillConnector*> guard(list);
    return dynamic_cast<TPipeServerConnector&>(*list.Items(0));
  }
  TQVLMXViewGeneratorNode& Node() {
    TPipeServerNodeList& nodes = Connector().Nodes();
    TThreadListLock<TPipeServerNode*> guard(nodes);
    for (std::size_t i = 0; i < nodes.Count(); ++i)
      if (auto* node = dynamic_cast<TQVLMXViewGeneratorNode*>(nodes.Items(i)))
        return *node;
    // Reached only when the registered node was not created; throwing avoids returning a reference
    // to nothing.
    throw std::runtime_error("no view generator node");
  }
  TViewGeneratorPool& Pool() { return fInstance->GetModule<TViewGenerator>().Pool(); }
  // Workers running a job.
  int BusyWorkers() {
    int busy = 0;
    // The workers are looked at one after another while they run, so the sum is no snapshot. Tests
    // poll it until it has the value they wait for.
    for (int i = 0; i < TViewGeneratorPool::kWorkers; ++i)
      busy += Pool().Worker(i).Status() == pwsBusy;
    return busy;
  }

  // Runs SQL on a database file with the sqlite3 program; its output.
  static std::string Sql(const std::string& aPath, const std::string& aSQL) {
    // Each statement is committed by the time the program ends. The result keeps the newline after
    // every row, so a single count reads "13\n".
    return RunProgram({"sqlite3", "-batch", aPath, aSQL});
  }
  static std::string Catalogue() { return TMainDBMgr::Path(); }
  static std::string Views() { return TViewDBMgr::Path(); }
  // The ids a query prints, one per line, sorted.
  static std::vector<std::int64_t> Ids(const std::string& aPath, const std::string& aSQL) {
    std::vector<std::int64_t> ids;
    std::istringstream lines(Sql(aPath, aSQL));
    // Only the number at the start of a line is taken. Output that doesn't start with one makes
    // stoll throw, which fails the test.
    for (std::string line; std::getline(lines, line);)
      if (!line.empty())
        ids.push_back(std::stoll(line));
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  void LoadCatalogue() { Sql(Catalogue(), kCatalogue); }

  // A client that passed the handshake and saw the service ready.
  std::unique_ptr<RawClient> Connect() {
    auto client = std::make_unique<RawClient>();
    EXPECT_TRUE(client->Connect());
    EXPECT_TRUE(client->Handshake());
    // The status packet is taken off the connection here, so that the first packet a test receives
    // is an answer to its own request.
    TQVLMXCommandRef stat = client->Receive();
    EXPECT_TRUE(stat && stat->CommandSig() == cmdSTAT);
    return client;
  }

  static bool Send(RawClient& aClient, std::uint32_t aCommand, TQVLMXCommandRef aPacket) {
    aPacket->SetCommandSig(aCommand);
    aPacket->SetDestNID(kViewGeneratorNodeId);
    aPacket->SetSourceNID(QVLMXSig("CLNT"));
    // One counter for all clients of the process, so no two packets sent through here carry the
    // same source id until it wraps.
    static std::atomic<std::uint32_t> pid{0};
    aPacket->SetSourcePID(++pid);
    return aClient.Send(aPacket);
  }
  static bool SendHeader(RawClient& aClient, std::uint32_t aCommand, std::int32_t aViewId,
                         std::u16string aName = {}, std::array<std::uint8_t, 32> aParams = {}) {
    // Params are 32 bytes, zero where not given: {2} sets the first byte and leaves the rest 0.
    TViewRequestHeader header;
    header.ViewID = aViewId;
    header.ViewName = std::move(aName);
    header.Params = aParams;
    // The packet is created at the full header size first, as Encode writes straight into its
    // payload.
    TQVLMXCommandRef packet(TQVLMXCommand::Create(TViewRequestHeader::kSize));
    header.Encode(packet->MutablePayload().data());
    return Send(aClient, aCommand, std::move(packet));
  }
  static bool Compile(RawClient& aClient, std::int32_t aViewId, const std::string& aSource) {
    // True means only that the packet was sent. A source that doesn't compile shows later, by the
    // reply that never comes.
    return Send(aClient, cmdVCMP, BuildCompileRequest(static_cast<std::uint32_t>(aViewId), Utf8ToUtf16(aSource)));
  }
  // The next VRDY; fails the test when something else or nothing comes.
  static TViewReply Receive(RawClient& aClient, std::uint32_t aTimeOut = kLongWait) {
    TViewReply reply;
    TQVLMXCommandRef packet = aClient.Receive(aTimeOut);
    // Without a usable packet the caller gets id 0 and null sets, so its comparison of view ids
    // fails too.
    if (!packet) {
      ADD_FAILURE() << "no reply";
      return reply;
    }
    EXPECT_EQ(packet->CommandTagAsString(), "VRDY");
    TViewReadyBlocks blocks;
    if (!ReadViewReady(*packet, blocks)) {
      ADD_FAILURE() << "malformed VRDY";
      return reply;
    }
    reply.ViewId = blocks.ViewId;
    // A block of size 0 was not sent and stays null. A set without rows still has a block, so
    // tests can tell "no set" from "empty set".
    for (int i = 0; i < 3; ++i) {
      if (blocks.Sizes[i] == 0)
        continue;
      reply.Sets[i] = std::make_unique<TDBResultSet>();
      EXPECT_TRUE(DeserializeResultRows(*reply.Sets[i], blocks.Blocks[i], blocks.Sizes[i])) << "block " << i;
    }
    return reply;
  }
  // A source in the form the client writes.
  static std::string Source(const std::string& aName, const std::vector<std::string>& aFields) {
    // A stored source is read back unchanged, so tests compare it with this text byte for byte,
    // line ends included.
    std::string text = "[ident]\r\ndispname=" + aName + "\r\n[fields]\r\n";
    for (const std::string& field : aFields)
      text += field + "\r\n";
    return text;
  }

  // Empty again after TearDown; the service is stopped before it is released.
  std::unique_ptr<TLettermillInstance> fInstance;
};

} // namespace qv::testing
