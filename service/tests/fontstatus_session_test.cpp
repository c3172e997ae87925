// The font status road between the service and a user session: a host
// program of the client library relays the session bus's font changes, the
// FSMN node picks one reporter per session, broadcasts reach the session,
// dumps carry their update ids, fonts nobody announced are found by the
// poll, and dumps from other connections change nothing.
#include "service/tests/fontstatus_fixture.h"
#include "service/tests/host_program.h"
#include "service/tests/published_service.h"

#include "platform/service_control.h"
#include "platform/service_state.h"
#include "platform/session.h"
#include "platform/window_messages.h"
#include "protocol/tests/raw_client.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv {
namespace {
namespace fontstatus_session_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HostProgram;

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/";
constexpr std::uint32_t kFSMN = QVLMXSig("FSMN");

class FontStatusSession : public testing::FontStatusServiceTest {
protected:
  bool WithPipe() const override { return true; }

  void SetUp() override {
    FontStatusServiceTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(fPublished.Publish());
    fSessionFonts = platform::EnsureSessionDir(platform::CurrentSessionId()) / "fonts";
    fs::create_directories(fSessionFonts);
    fOtherFonts = testing::ScratchDir("other-fonts");
    testing::UseFontconfigFolders({fOtherFonts, fSessionFonts});
  }

  TQVLMXFontStatusMonitorNode& Node() { return PipeNode<TQVLMXFontStatusMonitorNode>("FSMN"); }

  static TQVLMXCommandRef Packet(std::uint32_t aCommand, const std::string& aPayload = {}) {
    TQVLMXCommandRef packet(aPayload.empty() ? TQVLMXCommand::CreateEmpty()
                                             : TQVLMXCommand::CreateCopyBuffer(
                                                   aPayload.data(), static_cast<std::uint32_t>(aPayload.size())));
    packet->SetCommandSig(aCommand);
    packet->SetDestNID(kFSMN);
    return packet;
  }
  // A handshaken connection that has read its STAT.
  static bool Connect(testing::RawClient& aClient) {
    return aClient.Connect() && aClient.Handshake() && static_cast<bool>(aClient.Receive());
  }

  testing::PublishedService fPublished;
  fs::path fSessionFonts;
  fs::path fOtherFonts;
};

TEST_F(FontStatusSession, ABroadcastReachesTheSessionAndTheNextDumpCarriesItsUpdateId) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  fs::create_symlink(sans, fSessionFonts / "DejaVuSans.ttf");
  auto conn = Catalogue();
  const testing::TCatalogueFont font = testing::InsertCatalogueFont(*conn, 1, sans.string(), "DejaVu Sans");
  Start();
  ASSERT_TRUE(Loaded().WaitForStartup(30000));
  // The font operator loaded the font under its operation 7.
  testing::Exec(*conn, "INSERT INTO active_loaded (font_id, resource_id, origin, uid) VALUES (" +
                           std::to_string(font.FontId) + ", " + std::to_string(font.ResourceId) + ", 1, 7)");
  conn->Disconnect();
  const auto origin = [&] { return Query("SELECT origin FROM active_loaded"); };

  // The bus hands each window its copy on that window's own thread: the
  // host's line says nothing of when this listener gets its copy.
  std::mutex broadcastLock;
  std::condition_variable broadcastSeen;
  int broadcasts = 0;
  const auto broadcastsReach = [&](int aCount) {
    std::unique_lock lock(broadcastLock);
    return broadcastSeen.wait_for(lock, std::chrono::seconds(30), [&] { return broadcasts >= aCount; });
  };
  platform::MessageWindow listener("TTestListener", [&](const platform::WindowMessage& aMessage) {
    if (aMessage.message == platform::WM_FONTCHANGE) {
      std::lock_guard lock(broadcastLock);
      ++broadcasts;
      broadcastSeen.notify_all();
    }
    return std::intptr_t{0};
  });
  HostProgram host({QV_NIMBREL_HOST, "fontstatus", "300"});
  ASSERT_TRUE(host.WaitForLine("announced"));

  // Made the session's reporter, the host dumps once, under update id 0.
  ASSERT_TRUE(Loaded().WaitForDumps(1, 30000));
  EXPECT_EQ(Loaded().UpdateId(), 0);
  ASSERT_TRUE(Loaded().WaitForCrossmatchOfDump(1, 30000));
  EXPECT_EQ(origin(), "1\n");

  FontStatus().FontChangeNeeded(5);
  ASSERT_TRUE(host.WaitForLine("bus WM_FONTCHANGE"));
  ASSERT_TRUE(Loaded().WaitForCrossmatchOfDump(2, 30000));
  EXPECT_EQ(Loaded().UpdateId(), 5);
  EXPECT_EQ(origin(), "1\n");  // a dump older than the load confirms nothing

  FontStatus().FontChangeNeeded(7);
  ASSERT_TRUE(host.WaitForLine("bus WM_FONTCHANGE", 2));
  ASSERT_TRUE(Loaded().WaitForCrossmatchOfDump(3, 30000));
  EXPECT_EQ(Loaded().UpdateId(), 7);
  EXPECT_EQ(origin(), "2\n");
  EXPECT_EQ(Loaded().DumpCount(), 3u);  // one dump per announcement and per broadcast
  EXPECT_TRUE(broadcastsReach(2));  // the bus carried both to every window of the session
  EXPECT_EQ(Query("SELECT COUNT(*) FROM active_unknown"), "0\n");
  {
    std::lock_guard lock(broadcastLock);
    EXPECT_EQ(broadcasts, 2);
  }
  EXPECT_EQ(host.Stop(), 0);
}

TEST_F(FontStatusSession, AFontNobodyAnnouncedIsFoundByThePollAndOtherConnectionsDumpsChangeNothing) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSans.ttf");
  QV_CORPUS_FILE(mono, "fonts-dejavu-core", std::string(kDejaVu) + "DejaVuSansMono.ttf");
  fs::copy_file(sans, fOtherFonts / "DejaVuSans.ttf");
  Start();
  HostProgram host({QV_NIMBREL_HOST, "fontstatus", "300"});
  ASSERT_TRUE(host.WaitForLine("announced"));
  ASSERT_TRUE(Loaded().WaitForDumps(1, 30000));
  ASSERT_TRUE(Loaded().WaitForCrossmatchOfDump(1, 30000));
  EXPECT_EQ(Query("SELECT fullfontname FROM active_unknown"), "DejaVu Sans\n");
  const std::uint32_t reporter = Node().ActiveReporter();
  ASSERT_NE(reporter, 0u);

  // Another connection of the session volunteers too and sends a dump of its own.
  testing::RawClient other;
  ASSERT_TRUE(Connect(other));
  ASSERT_TRUE(other.Send(Packet(QVLMXSig("SCHG"))));
  ASSERT_TRUE(other.Send(Packet(QVLMXSig("LFLS"), testing::DumpPayload(0, testing::DumpTable("1000", {{"Forged", "Forged"}})))));

  // A font linked into the session's folder, with no broadcast.
  fs::create_symlink(mono, fSessionFonts / "DejaVuSansMono.ttf");
  const auto linked = std::chrono::steady_clock::now();
  ASSERT_TRUE(testing::Eventually(
      [&] { return Query("SELECT fullfontname FROM active_unknown ORDER BY 1") == "DejaVu Sans\nDejaVu Sans Mono\n"; },
      40s))
      << Query("SELECT fullfontname FROM active_unknown");
  EXPECT_LT(std::chrono::steady_clock::now() - linked, 25s);
  EXPECT_EQ(Query("SELECT T2.name FROM active_unknown AS T1, families AS T2 WHERE T2.id = T1.family_id AND "
                  "T1.fullfontname = 'DejaVu Sans Mono'"),
            "DejaVu Sans Mono\n");
  EXPECT_EQ(Node().ActiveReporter(), reporter);
  EXPECT_EQ(Loaded().DumpCount(), 2u);
  EXPECT_EQ(host.Count("bus WM_FONTCHANGE"), 0);
}

TEST_F(FontStatusSession, OneReporterPerSessionTheNextTakesOverWhenItLeaves) {
  Start();
  testing::RawClient first, second;
  ASSERT_TRUE(Connect(first));
  ASSERT_TRUE(Connect(second));
  ASSERT_TRUE(first.Send(Packet(QVLMXSig("SCHG"))));
  TQVLMXCommandRef told = first.Receive();
  ASSERT_TRUE(told);
  EXPECT_EQ(told->CommandSig(), QVLMXSig("SCHG"));
  EXPECT_EQ(told->PayloadSize(), 0u);
  const std::uint32_t firstId = Node().ActiveReporter();
  EXPECT_EQ(Node().SessionReporter(platform::CurrentSessionId()), firstId);
  ASSERT_TRUE(second.Send(Packet(QVLMXSig("SCHG"))));
  ASSERT_TRUE(testing::Eventually([&] { return Node().ActiveReporter() == firstId; }));

  FontStatus().FontChangeNeeded(3);
  TQVLMXCommandRef broadcast = first.Receive();
  ASSERT_TRUE(broadcast);
  EXPECT_EQ(broadcast->CommandSig(), QVLMXSig("BRDC"));
  ASSERT_EQ(broadcast->PayloadSize(), 4u);
  EXPECT_EQ(broadcast->ReadUInt32(0), 3u);

  first.Close();
  // The second is told it reports now, and gets the next broadcast alone.
  TQVLMXCommandRef taken = second.Receive();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->CommandSig(), QVLMXSig("SCHG"));
  EXPECT_NE(Node().ActiveReporter(), firstId);
  FontStatus().FontChangeNeeded(4);
  broadcast = second.Receive();
  ASSERT_TRUE(broadcast);
  EXPECT_EQ(broadcast->CommandSig(), QVLMXSig("BRDC"));
  EXPECT_EQ(broadcast->ReadUInt32(0), 4u);
  // Packets that are no dumps: too short, or no table.
  ASSERT_TRUE(second.Send(Packet(QVLMXSig("LFLS"), "ab")));
  ASSERT_TRUE(second.Send(Packet(QVLMXSig("LFLS"), testing::DumpPayload(1, "garbage"))));
  ASSERT_TRUE(second.Send(Packet(QVLMXSig("LFLS"), testing::DumpPayload(2, testing::DumpTable("1000", {})))));
  ASSERT_TRUE(Loaded().WaitForDumps(1, 30000));
  EXPECT_EQ(Loaded().UpdateId(), 2);
  EXPECT_EQ(Loaded().DumpCount(), 1u);
}

} // namespace fontstatus_session_test
} // namespace
} // namespace qv
