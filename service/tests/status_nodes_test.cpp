// The status, registry fixer and ignored fonts nodes behind a real pipe:
// the status report's IRDY layout, lists answered with LRDY, a rescan
// waited for, un-ignoring refused to another user, and packets too short
// for their fixed fields answered by nobody.
#include "foundation/lists/cardinallist.h"
#include "foundation/rtl/unicode.h"
#include "service/db/sqlite3.h"
#include "service/db/virtualset.h"
#include "service/lettermill/cyclemanager.h"
#include "service/lettermill/ignoredfonts.h"
#include "service/pipenodes/cyclemanager.h"
#include "service/pipenodes/ignoredfonts.h"
#include "service/pipenodes/registryfixer.h"
#include "service/tanglewood/ignoredfonts.h"
#include "service/tanglewood/registryfixer.h"
#include "service/tests/service_nodes_fixture.h"

#include <atomic>

namespace qv {

// Stand-ins for the registry fixer and ignored fonts modules, over their
// real tables.
class TTestIssueModule : public TLettermillModule, public IRegistryIssueService {
  QV_OBJECT(TTestIssueModule, ELettermillModuleException)

public:
  explicit TTestIssueModule(TLettermillInstance& aService)
      : TLettermillModule(aService), fConn(TMainDBMgr::NewConnection("issues")) {}
  ~TTestIssueModule() override { fConn->Disconnect(); }
  // Scans nothing, just counts. A test that finds the count raised once the answer is in knows
  // that the call had been made before the answer was sent.
  void UpdateNowAndWaitFor() override { ++Scans; }
  std::unique_ptr<TDBResultSet> GetIssueList() override {
    // Callers share one connection, so the lock is held for the whole query, including the reading
    // of its error text.
    std::lock_guard guard(fLock);
    auto rs = fConn->NewResultSet();
    if (!fConn->Query(std::string_view("SELECT id, errormsg FROM registry_fixer_issues ORDER BY id"), rs.get()))
      RaiseError("Query execute failed: %s", {fConn->GetLastError()});
    return rs;
  }
  // Static, so tests can read it without the module object. It carries over from test to test, so
  // they compare it with a value taken beforehand.
  static inline std::atomic<int> Scans{0};

private:
  std::mutex fLock;
  std::unique_ptr<TSQLite3Connection> fConn;
};

class TTestIgnoredModule : public TLettermillModule, public IIgnoredFontsService {
  QV_OBJECT(TTestIgnoredModule, ELettermillModuleException)

public:
  explicit TTestIgnoredModule(TLettermillInstance& aService)
      : TLettermillModule(aService), fConn(TMainDBMgr::NewConnection("ignored")) {}
  ~TTestIgnoredModule() override { fConn->Disconnect(); }
  std::unique_ptr<TDBResultSet> GetIgnoredList() override {
    std::lock_guard guard(fLock);
    auto rs = fConn->NewResultSet();
    if (!fConn->Query(std::string_view("SELECT id, description FROM fonts_ignored ORDER BY id"), rs.get()))
      RaiseError("Query execute failed: %s", {fConn->GetLastError()});
    return rs;
  }
  void UnIngoreItems(const TCardinalList& aItemIds) override {
    std::lock_guard guard(fLock);
    for (uint32_t id : aItemIds) {
      auto q = fConn->NewQuery();
      // Ids are unsigned 32-bit values, and the upper half of that range does not fit a signed
      // 32-bit bind. An id that is not in the table deletes nothing and is no error.
      if (!q->Prepare(std::string_view("DELETE FROM fonts_ignored WHERE id = ?")) || !q->BindInt64(id) ||
          !q->Execute())
        RaiseError("Query execute failed: %s", {fConn->GetLastError()});
    }
  }

private:
  std::mutex fLock;
  std::unique_ptr<TSQLite3Connection> fConn;
};

namespace {
namespace status_nodes_test {

using testing::LE32;
using testing::List;
using testing::Packet;
using testing::RawClient;
using testing::RequestPayload;

constexpr uint32_t kCMGR = QVLMXSig("CMGR");
constexpr uint32_t kREGF = QVLMXSig("REGF");
constexpr uint32_t kIGNF = QVLMXSig("IGNF");

// Column 1 of a list answer's rows, joined by ",".
std::string Names(const TQVLMXCommand& aReply) {
  TVirtualResultSet set;
  // A list answer carries the request id in bytes 0 to 3, the length of the list in bytes 4 to 7
  // and the serialized rows from byte 8.
  EXPECT_TRUE(set.DeSerialize(aReply.Payload().data() + 8, aReply.ReadUInt32(4)));
  std::string names;
  TDBRow* row = nullptr;
  while (set.FetchRow(row))
    names += (names.empty() ? "" : ",") + row->FieldByIndex(1)->AsWideString();
  return names;
}

class StatusNodes : public testing::ServiceNodesTest {
protected:
  void RegisterUnits() override {
    LettermillCycleManagerUnit(ieInitialize);
    TAbstractLettermillModule::Register<TTestIssueModule>();
    TAbstractLettermillModule::Register<TTestIgnoredModule>();
    PipeNodesCycleManagerUnit(ieInitialize);
    PipeNodesRegistryFixerUnit(ieInitialize);
    PipeNodesIgnoredFontsUnit(ieInitialize);
  }
  void SetUp() override {
    testing::ServiceNodesTest::SetUp();
    ASSERT_TRUE(Connect(fClient));
    auto conn = TMainDBMgr::NewConnection("test");
    // The tests below count on the insertion order: ids 1, 2 and 3 are Alpha, Beta and Gamma.
    for (const char* sql : {"INSERT INTO fonts_ignored (collection_id, description) VALUES (1, 'Alpha')",
                            "INSERT INTO fonts_ignored (collection_id, description) VALUES (2, 'Beta')",
                            "INSERT INTO fonts_ignored (collection_id, description) VALUES (3, 'Gamma')",
                            "INSERT INTO registry_fixer_issues (issuetype, errormsg, collection_id, resid, regkey, "
                            "regpath) VALUES (1, 'File not found', 1, 1, 'k', 'p')"})
      ASSERT_TRUE(conn->Query(std::string_view(sql))) << conn->GetLastError();
    conn->Disconnect();
  }
  // Sends, then waits for the answer that carries aId (or for silence).
  TQVLMXCommandRef Ask(uint32_t aNode, const char* aCommand, const std::string& aPayload, uint32_t aId) {
    // Reads the next packet, whatever it is, and expects it to carry aId. That is how silence is
    // checked: an answer to a malformed packet sent earlier would arrive first and fail the
    // comparison. The size is tested before the id is read.
    EXPECT_TRUE(fClient.Send(Packet(aCommand, aNode, aPayload)));
    TQVLMXCommandRef reply = fClient.Receive();
    EXPECT_TRUE(reply && reply->PayloadSize() >= 4 && reply->ReadUInt32(0) == aId) << aCommand;
    return reply;
  }

  RawClient fClient;
};

TEST_F(StatusNodes, TheStatusReportComesAsUtf16WithItsLengthAndAPad) {
  EXPECT_TRUE(fClient.Send(Packet("CINF", kCMGR, "abc")));  // no request id: nobody to answer
  TQVLMXCommandRef reply = Ask(kCMGR, "CINF", LE32(77), 77);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->CommandTagAsString(), "IRDY");
  // The report is fetched a second time here, so the comparison relies on it not having changed
  // since the answer.
  const std::string expected = Module<TCycleManager>().GetStatusReport();
  ASSERT_FALSE(expected.empty());
  const uint32_t bytes = reply->ReadUInt32(4);
  EXPECT_EQ(bytes, 2 * Utf16Length(expected));
  // Four bytes of id, four of length, the text and one zero byte. The length counts bytes and
  // leaves out the pad: a report of 10 ASCII characters gives a length of 20 and a payload of 29.
  EXPECT_EQ(reply->PayloadSize(), bytes + 9);
  EXPECT_EQ(Utf16LEToUtf8(reply->Payload().data() + 8, bytes / 2), expected);
  EXPECT_EQ(reply->Payload()[8 + bytes], 0);
}

TEST_F(StatusNodes, RegistryIssuesAreListedAndARescanIsWaitedFor) {
  const int scans = TTestIssueModule::Scans.load();
  EXPECT_EQ(Names(*Ask(kREGF, "LIST", RequestPayload(1, ""), 1)), "File not found");
  // LIST reads what is stored and starts no scan.
  EXPECT_EQ(TTestIssueModule::Scans.load(), scans);
  // Shorter than its head, or claiming more than it carries: no answer.
  EXPECT_TRUE(fClient.Send(Packet("SCAN", kREGF, LE32(2))));
  // Claims 100 bytes and carries one.
  EXPECT_TRUE(fClient.Send(Packet("LIST", kREGF, LE32(3) + LE32(100) + "x")));
  TQVLMXCommandRef reply = Ask(kREGF, "SCAN", RequestPayload(4, ""), 4);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->CommandTagAsString(), "LRDY");
  EXPECT_EQ(Names(*reply), "File not found");
  // Exactly one more: the short SCAN packet did not start a scan either, and the valid one had
  // called the module before its answer came.
  EXPECT_EQ(TTestIssueModule::Scans.load(), scans + 1);
}

TEST_F(StatusNodes, UnIgnoringAnswersWithWhatRemainsAndARefusalWithTheListUnchanged) {
  EXPECT_EQ(Names(*Ask(kIGNF, "LIST", RequestPayload(1, ""), 1)), "Alpha,Beta,Gamma");
  // An empty id list is a valid request: it removes nothing and is still answered with the list.
  EXPECT_EQ(Names(*Ask(kIGNF, "UNIG", RequestPayload(2, List({})), 2)), "Alpha,Beta,Gamma");

  // Another user's request is refused and answered with the list unchanged.
  EXPECT_EQ(AsNobody([](RawClient& aClient) {
              if (!aClient.Send(Packet("UNIG", kIGNF, RequestPayload(5, List({1, 2})))))
                return 20;
              TQVLMXCommandRef reply = aClient.Receive();
              if (!reply || reply->CommandTagAsString() != "LRDY" || reply->ReadUInt32(0) != 5)
                return 21;
              return Names(*reply) == "Alpha,Beta,Gamma" ? 0 : 22;
            }),
            0);
  // Reads the table directly, so the check does not depend on the answer the node gave.
  EXPECT_EQ(Sqlite("SELECT count(*) FROM fonts_ignored"), "3\n");
  // A malformed id list changes nothing either.
  EXPECT_TRUE(fClient.Send(Packet("UNIG", kIGNF, RequestPayload(3, "garbage"))));
  EXPECT_EQ(Names(*Ask(kIGNF, "LIST", RequestPayload(4, ""), 4)), "Alpha,Beta,Gamma");

  // Id 99 does not exist. It is passed over and does not keep 1 and 3 from being removed.
  TQVLMXCommandRef reply = Ask(kIGNF, "UNIG", RequestPayload(7, List({1, 3, 99})), 7);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->CommandTagAsString(), "LRDY");
  EXPECT_EQ(Names(*reply), "Beta");
  EXPECT_EQ(Sqlite("SELECT description FROM fonts_ignored"), "Beta\n");
}

} // namespace status_nodes_test
} // namespace
} // namespace qv

namespace qv {
namespace {
namespace status_nodes_test {

// The ignored fonts module itself, behind its node.
class IgnoredFontsModule : public testing::ServiceNodesTest {
protected:
  void RegisterUnits() override {
    LettermillIgnoredFontsUnit(ieInitialize);
    PipeNodesIgnoredFontsUnit(ieInitialize);
  }
  void SetUp() override {
    testing::ServiceNodesTest::SetUp();
    // The notifier calls back into this fixture, so TearDown takes the registration out before the
    // base class ends the service.
    Module<TChangeNotifier>().AddLibraryChangeNotifier(TLibraryChangedEvent::Of<&IgnoredFontsModule::Changed>(this));
  }
  void TearDown() override {
    // The service may be missing if the set-up did not get that far, and then there is no notifier
    // to ask.
    if (fService)
      Module<TChangeNotifier>().RemoveLibraryChangeNotifier(
          TLibraryChangedEvent::Of<&IgnoredFontsModule::Changed>(this));
    testing::ServiceNodesTest::TearDown();
  }
  void Changed() { ++fChanges; }

  // Atomic because a change made through the node may be announced on another thread than the one
  // running the test.
  std::atomic<int> fChanges{0};
};

TEST_F(IgnoredFontsModule, UnIgnoringMakesTheCollectionsFontsAvailableAndIsBroadcast) {
  TIgnoredFontsModule& module = Module<TIgnoredFontsModule>();
  std::unique_ptr<TDBResultSet> empty = module.GetIgnoredList();
  EXPECT_EQ(empty->NumRows(), 0);
  // The columns are there even when the table is empty.
  EXPECT_EQ(empty->ColumnCount(), 4);
  // Two fonts belong to collection 1 and one to collection 2, all unavailable, so the end of the
  // test can tell whose fonts were released.
  Sqlite("INSERT INTO fonts (collection_id, available) VALUES (1, 'N'), (1, 'N'), (2, 'N');"
         "INSERT INTO fonts_ignored (collection_id, description, fonttype_id) VALUES (1, 'One', 2), (2, 'Two', 4);");

  // Nothing to remove means nothing to announce.
  module.UnIngoreItems(TCardinalList());
  EXPECT_EQ(fChanges.load(), 0);
  EXPECT_EQ(module.GetIgnoredList()->NumRows(), 2);

  // Through the node: the answer is the list after the change.
  RawClient client;
  ASSERT_TRUE(Connect(client));
  // Id 1 is the entry for collection 1; 77 matches no entry.
  ASSERT_TRUE(client.Send(Packet("UNIG", kIGNF, RequestPayload(9, List({1, 77})))));
  TQVLMXCommandRef reply = client.Receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->ReadUInt32(0), 9u);
  EXPECT_EQ(Names(*reply), "Two");
  // One announcement for the whole request, not one for each id, and it has been made by the time
  // the answer arrives.
  EXPECT_EQ(fChanges.load(), 1);
  // Both fonts of collection 1 are available again; the font of collection 2, which is still
  // ignored, stays as it was.
  EXPECT_EQ(Sqlite("SELECT collection_id, available FROM fonts ORDER BY id"), "1|Y\n1|Y\n2|N\n");
}

} // namespace status_nodes_test
} // namespace
} // namespace qv
