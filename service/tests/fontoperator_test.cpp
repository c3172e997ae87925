// Font operations through a real service: a client asks over the pipe
// (PERF), a session client - the client library's host program, or a
// scripted connection - does the session's part, and the machine shows the
// result: the Fonts and Type 1 Fonts values, the file in the fonts folder,
// the link in the session's font folder, fontconfig's font list and the
// catalogue's installed and loaded state. Refusals, missing session
// clients and injected faults leave nothing behind.
#include "service/tests/fontstatus_fixture.h"

#include "platform/font_registry_mirror.h"
#include "platform/font_resources.h"
#include "platform/service_control.h"
#include "platform/service_state.h"
#include "platform/session.h"
#include "protocol/qvlmxapi/nodes/fontoperator.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/utils/filehelpers.h"
#include "service/lettermill/fontoperator.h"
#include "service/lettermill/ignoredfonts.h"
#include "service/lettermill/settings.h"
#include "service/lettermill/settings/dbsettings.h"
#include "service/pipenodes/changenotifier.h"
#include "service/pipenodes/fontoperator.h"
#include "service/pipenodes/librarymanager.h"
#include "service/tests/host_program.h"
#include "service/tests/published_service.h"
#include "service/tests/node_client.h"
#include "testing/corpus.h"
#include "testing/fontconfig.h"
#include "testing/run_program.h"

#include <grp.h>

#include <fstream>
#include <thread>

namespace qv {
namespace {
namespace fontoperator_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The paths have no leading slash: they are places inside the corpus package that is named beside
// them in the CopyCorpus calls.
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kWqy = "usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
constexpr const char* kTimes = "usr/share/texlive/texmf-dist/fonts/type1/urw/times/";

// What a requester got for one operation.
struct TOutcome {
  int32_t Result = -1;  // PERD's result; -1: none came
  int Feeds = 0;
  std::string LastFeed;
};

// A connection that asks for operations.
class Requester {
public:
  // Takes the first packet after the handshake here, so that it is not left in front of the
  // replies to the first operation.
  bool Open() { return fClient.Connect() && fClient.Handshake() && static_cast<bool>(fClient.Receive()); }

  // Sends one request and reads until its own answer arrives. Result stays -1 when sending fails
  // or no packet comes within the wait, so a lost answer shows up as a wrong result instead of a
  // hanging test.
  TOutcome Perform(TFontOperation aOperation, std::initializer_list<uint32_t> aIds,
                   TFontOperatorPacketDataType aType = dtFontIds) {
    // The same number serves as request id and as packet number, which makes both rise by one from
    // 1 on this connection. SendRaw draws from the same counter for that reason.
    const uint32_t id = ++fNext;
    const std::string payload =
        TFontOperatorPacket::Build(static_cast<int32_t>(id), 0, aOperation, aType, testing::List(aIds));
    TOutcome outcome;
    TQVLMXCommandRef packet = testing::Packet("PERF", kFontOperatorNodeId, payload);
    packet->SetSourcePID(id);  // the node takes a connection's packets in number order
    if (!fClient.Send(packet))
      return outcome;
    for (;;) {
      // The 20 seconds hold for one packet, not for the operation: each feed or foreign answer
      // that arrives starts the wait again.
      TQVLMXCommandRef reply = fClient.Receive(20000);
      if (!reply)
        return outcome;
      if (reply->CommandSig() == cmdFEED) {
        ++outcome.Feeds;
        // Keeps the last feed only, as raw bytes with their length, because the text in it
        // contains zero bytes.
        outcome.LastFeed.assign(reinterpret_cast<const char*>(reply->Payload().data()), reply->PayloadSize());
      } else if (reply->CommandSig() == cmdPERD && reply->PayloadSize() == 8) {
        // An answer is 8 bytes, the request id and then the result. It is noted before the id is
        // compared, so an answer to an earlier SendRaw is recorded here while the loop goes on
        // waiting for its own.
        Answered.push_back(reply->ReadUInt32(0));
        if (reply->ReadUInt32(0) == id) {
          outcome.Result = static_cast<int32_t>(reply->ReadUInt32(4));
          return outcome;
        }
      }
    }
  }
  // A PERF of any data type; its request id.
  uint32_t SendRaw(TFontOperation aOperation, uint8_t aDataType, const std::string& aData) {
    // Does not wait for an answer. The caller keeps the id and looks for it in Answered after a
    // later Perform.
    const uint32_t id = ++fNext;
    TQVLMXCommandRef packet = testing::Packet(
        "PERF", kFontOperatorNodeId, TFontOperatorPacket::Build(static_cast<int32_t>(id), 0, aOperation, aDataType, aData));
    packet->SetSourcePID(id);
    EXPECT_TRUE(fClient.Send(packet));
    return id;
  }

  std::vector<uint32_t> Answered;  // every PERD's request id

private:
  testing::RawClient fClient;
  uint32_t fNext = 0;
};

// A session client by hand: it volunteers, then answers each work list as
// the test says.
class ScriptedLoader {
public:
  // With aActive, waits until the service made it its session's loader.
  bool Open(bool aActive = true) {
    // The first packet after the handshake must be taken here: Told looks at just one packet and
    // would mistake it for the reply to the announcement.
    if (!fClient.Connect() || !fClient.Handshake() || !fClient.Receive())
      return false;
    TQVLMXCommandRef announce = testing::Packet("SLOD", kFontOperatorNodeId, "");
    announce->SetSourcePID(++fNext);
    if (!fClient.Send(announce))
      return false;
    // A volunteer that comes while the session has a loader is not told anything yet, so waiting
    // here would run the full minute and fail. Such a caller passes false and asks Told later.
    return !aActive || Told(60000);
  }
  // True when the next packet within aWait ms says it is the loader now.
  bool Told(uint32_t aWait) {
    // Consumes whatever packet comes next, even when it returns false. Call it when no work list
    // can be waiting, or that list is lost.
    TQVLMXCommandRef told = fClient.Receive(aWait);
    return told && told->CommandSig() == cmdSLOD;
  }
  // The next work list: its command, id and items.
  bool Next(uint32_t& aCommand, uint32_t& aId, TRemoteFontOpList& aList) {
    // The packet is held in a local until the list is read, because the bytes are a view and not a
    // copy. Returns false on a timeout, on another kind of packet and on a list that does not
    // parse.
    TQVLMXCommandRef work = fClient.Receive(20000);
    std::string_view bytes;
    if (!work || !ReadSessionWorkPacket(*work, aId, bytes))
      return false;
    aCommand = work->CommandSig();
    return aList.DeSerialize(bytes);
  }
  bool Answer(uint32_t aCommand, uint32_t aId, const TRemoteFontOpList& aList) {
    // Command and id must be those of the work list being answered, as they tie the answer to the
    // waiting job. The packet number comes from this connection's own counter, which the
    // announcement began.
    TQVLMXCommandRef answer = BuildSessionWorkPacket(aId, aList.Serialize());
    answer->SetCommandSig(aCommand);
    answer->SetDestNID(kFontOperatorNodeId);
    answer->SetSourceNID(QVLMXSig("CLNT"));
    answer->SetSourcePID(++fNext);
    return fClient.Send(answer);
  }
  void Close() { fClient.Close(); }

private:
  testing::RawClient fClient;
  uint32_t fNext = 0;
};

// Gives an empty string for a missing key, a missing value and an empty value alike. The sub key
// is appended to the path as it is, so it has to start with a backslash, as "\\Extra" does.
std::string FontsValue(const std::string& aName, const std::string& aSubKey = {}) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, std::string(platform::kFontsKeyPath) + aSubKey,
                             platform::KEY_READ, key) != platform::ERROR_SUCCESS)
    return {};
  const auto value = key.TryReadValue(aName);
  return value ? value->AsString() : std::string();
}

void WriteFontsValue(const std::string& aName, const std::string& aData, const std::string& aSubKey = {}) {
  platform::RegKey key;
  // A failing ASSERT leaves this helper and not the test that called it; the test goes on without
  // the value.
  ASSERT_EQ(platform::RegCreateKeyEx(platform::HKEY_LOCAL_MACHINE, std::string(platform::kFontsKeyPath) + aSubKey,
                                     platform::KEY_ALL_ACCESS, key),
            platform::ERROR_SUCCESS);
  key.WriteString(aName, aData);
}

// Every value of the Fonts key, for failure messages.
std::string FontsValues() {
  platform::RegKey key;
  std::string out;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, platform::kFontsKeyPath, platform::KEY_READ, key) ==
      platform::ERROR_SUCCESS)
    for (const std::string& name : key.ValueNames())
      out += name + " = " + key.ReadString(name) + "\n";
  return out;
}

// An empty list stands for a missing key as well as a missing value, so callers check the size
// before they index into the result.
std::vector<std::string> Type1Value(const std::string& aName) {
  platform::RegKey key;
  if (platform::RegOpenKeyEx(platform::HKEY_LOCAL_MACHINE, platform::kType1FontsKeyPath, platform::KEY_READ, key) !=
      platform::ERROR_SUCCESS)
    return {};
  return key.ValueExists(aName) ? key.ReadMultiString(aName) : std::vector<std::string>{};
}

// The families fc-list shows for the test's configuration.
bool FcListed(const std::string& aFamily) {
  // fc-list puts the names of one family on a line, separated by commas. The line must equal the
  // name or go on with a comma after it; otherwise "DejaVu Sans Mono" would pass for "DejaVu
  // Sans". A name that is not the first on its line is not found.
  std::istringstream out(testing::RunProgram({"fc-list", ":", "family"}));
  for (std::string line; std::getline(out, line);)
    if (line == aFamily || line.rfind(aFamily + ",", 0) == 0)
      return true;
  return false;
}

std::size_t FilesIn(const fs::path& aFolder) {
  std::error_code ec;
  std::size_t count = 0;
  // Counts links even when their target is gone, since is_regular_file follows a link and would
  // leave those out. A folder that does not exist sets the error code and counts as 0. Sub folders
  // are not entered.
  for (fs::directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec))
    count += it->is_regular_file() || it->is_symlink() ? 1 : 0;
  return count;
}

class FontOperatorService : public testing::FontStatusServiceTest {
protected:
  bool WithPipe() const override { return true; }

  void SetUp() override {
    // The units are initialised before the tests call Start, so that the running service finds
    // their modules and nodes. PipeNode and Module look them up later by name and by type.
    FontStatusServiceTest::SetUp();
    LettermillFontOperatorUnit(ieInitialize);
    PipeNodeFontOperatorUnit(ieInitialize);
    // A session client follows the library folders: it may act on their files.
    PipeNodesLibraryManagerUnit(ieInitialize);
    PipeNodesChangeNotifierUnit(ieInitialize);
    ASSERT_NO_FATAL_FAILURE(fPublished.Publish());
    using namespace platform;
    // The session's folder has to exist before fontconfig is pointed at it. From here on FcListed
    // answers for the machine's fonts folder and this one, the two places the operations write to.
    fSessionFonts = SessionFontsDir(CurrentSessionId());
    fs::create_directories(fSessionFonts);
    testing::UseFontconfigFolders({FontsDir(), fSessionFonts});
  }

  // The corpus fonts in a library folder, indexed.
  bool StartWithLibrary() {
    // The files are copied before the service starts and the folder is added last, so the indexing
    // meets a complete library. The Type 1 font needs both its files there. A missing corpus file
    // makes this return false, which the tests assert on.
    fLibrary = TestDir("library");
    if (CopyCorpus(fLibrary, "fonts-dejavu-core", kDejaVu).empty() ||
        CopyCorpus(fLibrary, "fonts-wqy-microhei", kWqy).empty() ||
        CopyCorpus(fLibrary, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfm").empty() ||
        CopyCorpus(fLibrary, "texlive-fonts-recommended", std::string(kTimes) + "utmr8a.pfb").empty())
      return false;
    Start();
    // Shortens the service's wait for a session client to 4 seconds. Tests with a silent client
    // wait this long, and the limit of 3 seconds used in two tests is measured against it. The
    // settings belong to the service, so it must have been started.
    fService->Settings().WriteInteger(TFontOperator::kSettingsSection, TFontOperator::kSessionTimeoutKey, 4000);
    AddFolder(fLibrary);
    return true;
  }

  uint32_t FontId(const std::string& aFullName) {
    // Looks the font up by its full name as stored in the catalogue. Converting stops at the first
    // character that is not a digit, so the newline after the row does no harm and the first row
    // wins if there are several. 0 means not found.
    const std::string rows = Query("SELECT F.id FROM fonts AS F, fonts_data AS D WHERE D.font_id = F.id AND "
                                   "D.fullfontname = " + testing::Quoted(aFullName));
    return rows.empty() ? 0 : static_cast<uint32_t>(std::stoul(rows));
  }
  // Two letters and a newline, installed first and loaded second: "YN\n" would be installed but
  // not loaded.
  std::string State(uint32_t aFontId) {
    return Query("SELECT installed || loaded FROM fonts WHERE id = " + std::to_string(aFontId));
  }
  bool StateBecomes(uint32_t aFontId, const std::string& aState) {
    // The state is written by the monitors after the operation has answered, so it has to be
    // polled. When the time runs out, the message shows the last state and the rows of
    // active_installed.
    const bool reached = testing::Eventually([&] { return State(aFontId) == aState; }, 30s);
    EXPECT_TRUE(reached) << State(aFontId) << Query("SELECT * FROM active_installed");
    return reached;
  }

  TPipeFontOperator& Node() { return PipeNode<TPipeFontOperator>("OPER"); }
  bool LoaderReady() {
    // The host program announces itself on its side of the pipe; the service may register it a
    // moment later. An operation sent in between would end with ifsNoClientAvailable.
    return testing::Eventually([&] { return Node().SessionLoader(platform::CurrentSessionId()) != 0; });
  }

  testing::PublishedService fPublished;
  fs::path fSessionFonts;
  fs::path fLibrary;
};

TEST_F(FontOperatorService, InstallWithASessionClientAndUninstallUndoesIt) {
  QV_CORPUS_FILE(sans, "fonts-dejavu-core", kDejaVu);
  ASSERT_TRUE(StartWithLibrary());
  const uint32_t font = FontId("DejaVu Sans");
  ASSERT_NE(font, 0u);
  testing::HostProgram host({QV_NIMBREL_HOST, "fontoperator", "600"});
  ASSERT_TRUE(host.WaitForPrefix("loader announced"));
  ASSERT_TRUE(LoaderReady());
  Requester client;
  ASSERT_TRUE(client.Open());

  EXPECT_EQ(client.Perform(foInstall, {font}).Result, ifsSucceeded);
  // The file in the fonts folder is named after the font's full name and not after the library's
  // DejaVuSans.ttf. As it lies in that folder, the value holds the bare file name.
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), "DejaVu Sans.ttf");
  const fs::path installed = platform::FontsDir() / "DejaVu Sans.ttf";
  EXPECT_TRUE(fs::is_regular_file(installed));
  EXPECT_EQ(platform::LoadedFontCount(installed.string()), 1);
  // The count is asserted first because the next line reads the first entry of the folder without
  // looking whether there is one.
  ASSERT_EQ(FilesIn(fSessionFonts), 1u);
  EXPECT_EQ(fs::read_symlink(fs::directory_iterator(fSessionFonts)->path()), installed);
  EXPECT_TRUE(FcListed("DejaVu Sans"));
  // The installed-fonts monitor reads the new value again once the job ended.
  EXPECT_TRUE(StateBecomes(font, "YY\n"));
  // The origin is 0 for a font that is loaded because it is installed. A font activated for the
  // session by foLoad has 1 in the tests further down.
  EXPECT_EQ(Query("SELECT origin FROM active_loaded WHERE font_id = " + std::to_string(font)), "0\n");

  EXPECT_EQ(client.Perform(foUninstall, {font}).Result, ifsSucceeded);
  // The registry mirror may have named the file for the moment between the
  // value's removal and the file's; it takes its value away with the file.
  EXPECT_TRUE(testing::Eventually([] { return FontsValue("DejaVu Sans (TrueType)").empty(); }, 10s))
      << FontsValues();
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_EQ(FilesIn(fSessionFonts), 0u);
  EXPECT_FALSE(FcListed("DejaVu Sans"));
  EXPECT_TRUE(StateBecomes(font, "NN\n"));
  // The library's own file stays.
  EXPECT_TRUE(fs::is_regular_file(fLibrary / "DejaVuSans.ttf"));
  EXPECT_EQ(host.Stop(), 0);
}

TEST_F(FontOperatorService, TakenNamesCollectionsAndType1Values) {
  QV_CORPUS_FILE(ttc, "fonts-wqy-microhei", kWqy);
  ASSERT_TRUE(StartWithLibrary());
  // Occupies the value name the installation would use. The value of the other file must survive,
  // and the new one takes the same name with "(1)" behind it.
  WriteFontsValue("DejaVu Sans (TrueType)", "/elsewhere/other.ttf");
  const uint32_t sans = FontId("DejaVu Sans");
  const uint32_t hei = FontId("WenQuanYi Micro Hei");
  // Query ends a row with a newline, which is cut off before the name is looked up. The library
  // holds one Type 1 font, so there is one row.
  const std::string type1Name = Query("SELECT fullfontname FROM fonts_data WHERE fonttype_id = 5");
  ASSERT_FALSE(type1Name.empty());
  const uint32_t times = FontId(type1Name.substr(0, type1Name.size() - 1));
  testing::HostProgram host({QV_NIMBREL_HOST, "fontoperator", "600"});
  ASSERT_TRUE(host.WaitForPrefix("loader announced"));
  ASSERT_TRUE(LoaderReady());
  Requester client;
  ASSERT_TRUE(client.Open());

  // Three kinds of font in one request get a single result, which is success when all of them went
  // through.
  EXPECT_EQ(client.Perform(foInstall, {sans, hei, times}).Result, ifsSucceeded);
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), "/elsewhere/other.ttf");
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)(1)"), "DejaVu Sans.ttf");
  EXPECT_EQ(FontsValue("WenQuanYi Micro Hei & WenQuanYi Micro Hei Mono (TrueType)"), "WenQuanYi Micro Hei.ttc")
      << FontsValues();
  std::string name = type1Name.substr(0, type1Name.size() - 1);
  // The name of a Type 1 value is the full name with its hyphens turned into spaces.
  std::replace(name.begin(), name.end(), '-', ' ');
  const std::vector<std::string> type1 = Type1Value(name);
  ASSERT_EQ(type1.size(), 3u) << name;
  EXPECT_EQ(type1[0], "T");
  EXPECT_EQ(fs::path(type1[1]).extension(), ".pfm");
  EXPECT_EQ(fs::path(type1[2]).extension(), ".pfb");
  EXPECT_TRUE(FcListed("WenQuanYi Micro Hei"));
  EXPECT_TRUE(FcListed("Nimbus Roman No9 L"));
  EXPECT_TRUE(StateBecomes(hei, "YY\n"));
  // This font was not in the request. It shares the collection file with the one that was, so
  // installing the file installs both.
  EXPECT_TRUE(StateBecomes(FontId("WenQuanYi Micro Hei Mono"), "YY\n"));
  EXPECT_TRUE(StateBecomes(times, "YY\n"));
  EXPECT_EQ(host.Stop(), 0);
}

TEST_F(FontOperatorService, NoSessionClientOrNoAuthorityChangesNothing) {
  ASSERT_TRUE(StartWithLibrary());
  const uint32_t font = FontId("DejaVu Sans");
  Requester client;
  ASSERT_TRUE(client.Open());
  // An unknown data type makes no request and gets no answer.
  const uint32_t unknownType = client.SendRaw(foInstall, 9, testing::List({font}));
  const TOutcome alone = client.Perform(foInstall, {font});
  EXPECT_EQ(std::count(client.Answered.begin(), client.Answered.end(), unknownType), 0);
  EXPECT_EQ(alone.Result, ifsNoClientAvailable);
  EXPECT_EQ(alone.Feeds, 1);
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), "");
  EXPECT_EQ(FilesIn(platform::FontsDir()), 0u);
  EXPECT_EQ(State(font), "NN\n");

  // An unprivileged peer is refused before anything happens.
  testing::OpenPipeToOthers();
  // With the administrators setting naming this group, the peer below cannot count as an
  // administrator: it gives up its groups before it connects.
  fService->Settings().WriteString(kSecuritySection, kAdministratorsSetting, "nogroup-of-nobody");
  testing::RawClient nobody;
  const TQVLMXClientAppIdentInfo ident = testing::ClientIdent();
  // Each refusal answers with the failure its operation reports.
  static constexpr std::pair<TFontOperation, TWorkItemStatus> kRefusals[] = {
      {foInstall, ifsInstallFailed},       {foInstallSmart, ifsInstallFailed}, {foUninstall, ifsUninstallFailed},
      {foDeleteFromAll, ifsDeleteAccessDenied}, {foMoveFonts, ifsMoveUnknown},  {foCopyFonts, ifsCopyUnknown},
      {foRegistryFix, ifsNotAvailable}};
  // The body runs in a process of its own, where test assertions would not reach this one. It
  // reports through its exit code instead: 100 to 103 for a step that failed and 110 upwards for a
  // wrong refusal.
  testing::ChildProcess child([&] {
    // The order matters: once the user id is given up, the process may no longer change its
    // groups. The test therefore has to start with the rights to do all three.
    if (::setgroups(0, nullptr) != 0 || ::setgid(testing::kNobody) != 0 || ::setuid(testing::kNobody) != 0)
      return 100;
    if (!nobody.Connect() || !nobody.Handshake(ident) || !nobody.Receive())
      return 101;
    // Request ids start at 5 and packet numbers at 1, so the packet number is the request id minus
    // 4.
    int request = 5;
    for (const auto& [operation, status] : kRefusals) {
      TQVLMXCommandRef packet = testing::Packet(
          "PERF", kFontOperatorNodeId, TFontOperatorPacket::Build(request, 0, operation, dtFontIds, testing::List({font})));
      packet->SetSourcePID(static_cast<uint32_t>(request - 4));  // the node takes a connection's packets in order
      if (!nobody.Send(packet))
        return 102;
      TQVLMXCommandRef reply = nobody.Receive();
      if (!reply || reply->CommandSig() != cmdPERD || reply->ReadUInt32(0) != static_cast<uint32_t>(request))
        return 103;
      // Names the refusal through the exit code: request 7 is the third entry, foUninstall, and
      // would end the child with 110 + 7 - 5 = 112.
      if (reply->ReadUInt32(4) != status)
        return 110 + request - 5;
      ++request;
    }
    return 0;
  });
  EXPECT_EQ(child.Wait(60s), 0) << "110 + the index of the refusal whose answer differs";
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), "");
  EXPECT_EQ(FilesIn(platform::FontsDir()), 0u);
}

TEST_F(FontOperatorService, ActivationLoadsTheFontIntoTheRequestersSession) {
  // A font the session client may touch: one in the machine's fonts folder.
  const fs::path system = platform::FontsDir();
  ASSERT_FALSE(CopyCorpus(system, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf").empty());
  ASSERT_TRUE(StartWithLibrary());
  // The machine's folder is added to the catalogue as well; the font was copied there and has no
  // id until its folder has been indexed.
  AddFolder(system);
  const uint32_t mono = FontId("DejaVu Sans Mono");
  ASSERT_NE(mono, 0u);
  testing::HostProgram host({QV_NIMBREL_HOST, "fontoperator", "600"});
  ASSERT_TRUE(host.WaitForPrefix("loader announced"));
  ASSERT_TRUE(LoaderReady());
  Requester client;
  ASSERT_TRUE(client.Open());
  EXPECT_EQ(client.Perform(foLoad, {mono}).Result, ifsSucceeded);
  // An activated font is loaded from where it lies: the count is asked for the original path, and
  // no copy is made for it.
  EXPECT_EQ(platform::LoadedFontCount((system / "DejaVuSansMono.ttf").string()), 1);
  EXPECT_EQ(Query("SELECT origin FROM active_loaded WHERE font_id = " + std::to_string(mono)), "1\n");
  // Loaded already: success without a second load.
  EXPECT_EQ(client.Perform(foLoad, {mono}).Result, ifsSucceeded);
  EXPECT_EQ(platform::LoadedFontCount((system / "DejaVuSansMono.ttf").string()), 1);
  EXPECT_EQ(host.Stop(), 0);
}

TEST_F(FontOperatorService, FontsOfALibraryFolderAreActivatedInTheSessionAndNothingOutside) {
  Start();
  fService->Settings().WriteInteger(TFontOperator::kSettingsSection, TFontOperator::kSessionTimeoutKey, 4000);
  testing::HostProgram host({QV_NIMBREL_HOST, "fontoperator", "600"});
  ASSERT_TRUE(host.WaitForPrefix("loader announced"));
  ASSERT_TRUE(LoaderReady());
  // The folder comes while the session client runs.
  const fs::path library = TestDir("library");
  const fs::path font = CopyCorpus(library, "fonts-dejavu-core", kDejaVu);
  ASSERT_FALSE(font.empty());
  AddFolder(library);
  const uint32_t sans = FontId("DejaVu Sans");
  ASSERT_NE(sans, 0u);
  // The client's list is the service's list now.
  ASSERT_TRUE(host.WriteLine("folders"));
  ASSERT_TRUE(host.WaitForLine("folders listed"));
  Requester client;
  ASSERT_TRUE(client.Open());

  EXPECT_EQ(client.Perform(foLoad, {sans}).Result, ifsSucceeded);
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 1);
  EXPECT_EQ(Query("SELECT origin FROM active_loaded WHERE font_id = " + std::to_string(sans)), "1\n");
  EXPECT_TRUE(FcListed("DejaVu Sans"));
  // fontconfig in the session finds the font through the session's link to the library's file.
  const fs::path matched = testing::RunProgram({"fc-match", "-f", "%{file}", "DejaVu Sans"});
  // The match must lie in the session's folder and be a link, which the next check follows back to
  // the library's file.
  EXPECT_EQ(matched.parent_path(), fSessionFonts);
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(matched, ec), font) << matched;

  // Uninstalling also ends a mere activation: the font is unloaded and its link goes, while the
  // library's file stays.
  EXPECT_EQ(client.Perform(foUninstall, {sans}).Result, ifsSucceeded);
  EXPECT_EQ(platform::LoadedFontCount(font.string()), 0);
  EXPECT_EQ(FilesIn(fSessionFonts), 0u);
  EXPECT_FALSE(FcListed("DejaVu Sans"));
  EXPECT_TRUE(fs::is_regular_file(font));

  // Catalogue fonts whose files lie outside every folder the client acts on:
  // beside the library, reached from it through "..", and through a link in it.
  const fs::path outside = CopyCorpus(TestDir("outside"), "fonts-dejavu-core", kDejaVu);
  fs::create_directory_symlink(outside.parent_path(), library / "escape");
  // Three spellings of one and the same file. Two of them begin with the library's path, so
  // comparing the beginning of the text would let them in; it takes the resolved path to see that
  // the file is outside.
  const std::vector<fs::path> escapes = {outside, library / ".." / "outside" / outside.filename(),
                                         library / "escape" / outside.filename()};
  std::vector<uint32_t> ids;
  {
    auto section = fService->Instance().MainDBSync()->NewClient("test");
    // Rows are written straight into the catalogue of a running service, so the write lock is
    // taken first. The connection is declared after the lock and therefore goes before it.
    TMREWSSection write(*section, TMREWSAction::acWrite, 0, 0);
    auto conn = TMainDBMgr::NewConnection("test");
    for (std::size_t i = 0; i < escapes.size(); ++i) {
      const testing::TCatalogueFont escape = testing::InsertCatalogueFont(
          *conn, static_cast<int32_t>(9000 + i), escapes[i].string(), "Escape " + std::to_string(i));
      // The file as the catalogue knows it, so that the service hands its path out.
      TFileInformation info;
      ASSERT_TRUE(ReadFileInformation(escapes[i].string(), info));
      // Size and times are those of the real file. Rows that do not fit the file would make the
      // service fail earlier, and the client's refusal would not be tested.
      testing::Exec(*conn, "UPDATE resources SET available = 'Y', cached = 'N', file_size = " +
                               std::to_string(info.Size) + ", file_created = " + std::to_string(info.Created) +
                               ", file_modified = " + std::to_string(info.Modified) +
                               " WHERE id = " + std::to_string(escape.ResourceId));
      ids.push_back(static_cast<uint32_t>(escape.FontId));
    }
    conn->Disconnect();
  }
  // One request for each spelling, so that each gets a result of its own. The load count is asked
  // under the spelling and under the plain path, in case the font was loaded under its resolved
  // name.
  for (std::size_t i = 0; i < escapes.size(); ++i) {
    EXPECT_EQ(client.Perform(foLoad, {ids[i]}).Result, ifsLoadFailed) << escapes[i];
    EXPECT_EQ(platform::LoadedFontCount(escapes[i].string()), 0) << escapes[i];
    EXPECT_EQ(platform::LoadedFontCount(outside.string()), 0) << escapes[i];
  }
  EXPECT_EQ(FilesIn(fSessionFonts), 0u);
  EXPECT_EQ(host.Stop(), 0);
}

TEST_F(FontOperatorService, InstallSmartUninstallsTheOtherFontOfTheSameNameFirst) {
  ASSERT_TRUE(StartWithLibrary());
  const uint32_t wanted = FontId("DejaVu Sans");
  // Another catalogue font of the same full name, installed from a file of
  // its own. The installed-fonts monitor rests meanwhile: it would take the
  // file, the same bytes as the library's, for the library's font.
  Installed().SetEnabled(false);
  // A pass the library's indexing set off may still come (each cycle's end
  // wakes the monitor): wait until none has come for a while.
  for (int i = 0; i < 20; ++i) {
    // Waits for one pass more than have been counted. The loop ends with the first 1.5 seconds
    // that bring none and gives up after 20 rounds.
    const uint64_t passes = Installed().PassCount();
    if (!Installed().WaitForPasses(passes + 1, 1500))
      break;
  }
  const fs::path otherFile = CopyCorpus(TestDir("other"), "fonts-dejavu-core", kDejaVu);
  testing::TCatalogueFont other;
  {
    auto client = fService->Instance().MainDBSync()->NewClient("test");
    TMREWSSection section(*client, TMREWSAction::acWrite, 0, 0);
    auto conn = TMainDBMgr::NewConnection("test");
    other = testing::InsertCatalogueFont(*conn, 9999, otherFile.string(), "DejaVu Sans", 2);
    // The row in active_installed makes the font count as installed without an operation having
    // run. Together with the registry value written below it is what the service has to undo.
    testing::Exec(*conn, "INSERT INTO active_installed (font_id, resource_id) VALUES (" +
                             std::to_string(other.FontId) + ", " + std::to_string(other.ResourceId) + ")");
    conn->Disconnect();
  }
  WriteFontsValue("DejaVu Sans (TrueType)", otherFile.string());
  ScriptedLoader loader;
  ASSERT_TRUE(loader.Open());
  std::vector<uint32_t> commands;
  // Perform blocks until the session client has answered, so the client's part needs a thread that
  // is running before the request goes out. The list of commands is read after the join, when the
  // thread no longer writes to it.
  std::thread session([&] {
    for (int list = 0; list < 2; ++list) {
      uint32_t command = 0, id = 0;
      TRemoteFontOpList items;
      if (!loader.Next(command, id, items))
        return;
      commands.push_back(command);
      // The flag set on an item reports the step as done: unloaded for an unload list, loaded for
      // a load list.
      for (auto& item : items.Items)
        item->fOpFlags = TFontOperationFlags{command == cmdQUNL ? fifUnload : fifLoad};
      loader.Answer(command, id, items);
    }
  });
  Requester client;
  ASSERT_TRUE(client.Open());
  EXPECT_EQ(client.Perform(foInstallSmart, {wanted}).Result, ifsSucceeded);
  session.join();
  // The order is what the test is about: the other font is unloaded before the wanted one is
  // loaded. The value name is then free, and the new value gets it without the "(1)" of a taken
  // name.
  EXPECT_EQ(commands, (std::vector<uint32_t>{cmdQUNL, cmdQLOD}));
  // The other font's value is gone (its file, outside the fonts folder, stays).
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), "DejaVu Sans.ttf") << FontsValues();
  EXPECT_TRUE(fs::is_regular_file(otherFile));
  EXPECT_TRUE(StateBecomes(wanted, "YY\n"));
}

TEST_F(FontOperatorService, RegistryRepairRemovesTheIssuesValueAndRow) {
  Start();
  WriteFontsValue("Gone Font (TrueType)", "/nowhere/gone.ttf");
  WriteFontsValue("Odd Font (TrueType)", "/nowhere/odd.ttf");
  // In an issue row regkey holds the name of the value and regpath the file it points to. Type 1
  // is the missing file the repair can deal with; type 9 stands for a kind it does not know.
  Exec("INSERT INTO registry_fixer_issues (id, issuetype, errormsg, collection_id, resid, regkey, regpath) VALUES "
       "(7, 1, 'File not found', 0, 0, 'Gone Font (TrueType)', '/nowhere/gone.ttf'), "
       "(8, 9, 'Unknown', 0, 0, 'Odd Font (TrueType)', '/nowhere/odd.ttf')");
  Requester client;
  ASSERT_TRUE(client.Open());
  // A file that is not found: its value goes, and so does the issue.
  EXPECT_EQ(client.Perform(foRegistryFix, {7}, dtRegIssueIds).Result, ifsSucceeded);
  EXPECT_EQ(FontsValue("Gone Font (TrueType)"), "");
  EXPECT_EQ(Query("SELECT id FROM registry_fixer_issues"), "8\n");
  // An issue no longer there is done; one of a kind the repair does not know is not.
  EXPECT_EQ(client.Perform(foRegistryFix, {7}, dtRegIssueIds).Result, ifsSucceeded);
  EXPECT_EQ(client.Perform(foRegistryFix, {8}, dtRegIssueIds).Result, ifsNotAvailable);
  EXPECT_EQ(FontsValue("Odd Font (TrueType)"), "/nowhere/odd.ttf");
  EXPECT_EQ(Query("SELECT id FROM registry_fixer_issues"), "8\n");
}

TEST_F(FontOperatorService, ProtectedAndForeignSystemFontsStayInstalled) {
  const fs::path system = TestDir("system-fonts");
  platform::AddSystemFontFolder(system);
  ASSERT_FALSE(CopyCorpus(system, "fonts-dejavu-core", kDejaVu).empty());
  ASSERT_TRUE(StartWithLibrary());
  AddFolder(system);
  // A font of the protected list, as a catalogue row.
  {
    auto conn = TMainDBMgr::NewConnection("test");
    // Borrows collection and resource from an existing font, so that the added row points to
    // something real. The protection under test goes by the full name given below.
    Exec("INSERT INTO fonts (collection_id, resource_id) SELECT collection_id, resource_id FROM fonts WHERE id = " +
         std::to_string(FontId("WenQuanYi Micro Hei")));
    const std::string last = Query("SELECT MAX(id) FROM fonts");
    // The id still carries the newline of the query result, which SQL takes as white space.
    Exec("INSERT INTO fonts_data (font_id, fonttype_id, fullfontname) VALUES (" + last + ", 1, 'Arial')");
  }
  // Finds the font by its folder, since the library holds a DejaVu Sans too and the name alone
  // would not settle which is meant. Paths are stored with a slash at the end.
  const std::string systemFont = Query("SELECT F.id FROM fonts AS F, resources AS R, resource_paths AS P WHERE "
                                       "R.id = F.resource_id AND P.id = R.file_path_id AND P.path = " +
                                       testing::Quoted(system.string() + "/"));
  ASSERT_FALSE(systemFont.empty());
  Requester client;
  ASSERT_TRUE(client.Open());
  // Two different refusals: a name on the protected list gives ifsSysProtected, a file in a system
  // font folder gives ifsDeleteAccessDenied. Neither may remove rows or files.
  EXPECT_EQ(client.Perform(foUninstall, {FontId("Arial")}).Result, ifsSysProtected);
  const std::string before = Query("SELECT COUNT(*) FROM fonts");
  EXPECT_EQ(client.Perform(foUninstall, {static_cast<uint32_t>(std::stoul(systemFont))}).Result,
            ifsDeleteAccessDenied);
  EXPECT_TRUE(fs::is_regular_file(system / "DejaVuSans.ttf"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM fonts"), before);
}

TEST_F(FontOperatorService, InjectedFaultsLeaveNothingBehind) {
  ASSERT_TRUE(StartWithLibrary());
  const uint32_t font = FontId("DejaVu Sans");
  ScriptedLoader loader;
  // A loader has to be present, or the installations below would end with ifsNoClientAvailable
  // instead of showing the injected faults.
  ASSERT_TRUE(loader.Open());
  Requester client;
  ASSERT_TRUE(client.Open());

  // The fonts folder cannot take the copy: reported, nothing changed.
  const fs::path fonts = platform::FontsDir();
  // Puts a plain file where the folder was. Copying into it fails whatever rights the service has,
  // which cleared permission bits would not ensure for a privileged process.
  fs::rename(fonts, fonts.string() + ".away");
  std::ofstream(fonts) << "not a folder";
  const TOutcome unwritable = client.Perform(foInstall, {font});
  EXPECT_EQ(unwritable.Result, ifsNotAvailable);
  EXPECT_EQ(unwritable.Feeds, 1);
  // The feed carries the font's name with two bytes for a character, low byte first. "DejaVu"
  // without its last zero is 6 letters and 5 zeros, 11 bytes.
  EXPECT_NE(unwritable.LastFeed.find(std::string("D\0e\0j\0a\0V\0u", 11)), std::string::npos);
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), "");
  // The file has to go before the folder can take its name back; the next fault needs a working
  // fonts folder.
  fs::remove(fonts);
  fs::rename(fonts.string() + ".away", fonts);

  // The registry refuses the value after the copy: the copy goes again.
  const fs::path lock = platform::RegistryDir() / "machine.lock";
  fs::remove(lock);
  // A folder in place of the lock file makes the registry refuse to write. It is removed right
  // after the operation, before the value is read and before the next part writes values.
  fs::create_directory(lock);
  EXPECT_EQ(client.Perform(foInstall, {font}).Result, ifsInstallFailed);
  fs::remove(lock);
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), "");
  EXPECT_EQ(FilesIn(fonts), 0u);
  EXPECT_EQ(State(font), "NN\n");

  // Two values name the library's file, one in a sub key; the session
  // client fails the unload: both come back where they were.
  const std::string file = (fLibrary / "DejaVuSans.ttf").string();
  WriteFontsValue("DejaVu Sans (TrueType)", file);
  WriteFontsValue("DejaVu Again", file, "\\Extra");
  std::atomic<bool> served{false};
  std::thread session([&] {
    uint32_t command = 0, id = 0;
    TRemoteFontOpList list;
    // Two values name the file, but the client is asked to unload it once. If the list looks
    // different the thread ends without an answer and served stays false.
    if (!loader.Next(command, id, list) || command != cmdQUNL || list.Items.size() != 1)
      return;
    list.Items[0]->fStatus = ifsUnloadFailed;
    served = loader.Answer(command, id, list);
  });
  EXPECT_EQ(client.Perform(foUninstall, {font}).Result, ifsUnloadFailed);
  session.join();
  EXPECT_TRUE(served);
  // The values had been taken away before the unload was tried. They must come back under the old
  // name and, for the second, in the sub key.
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), file);
  EXPECT_EQ(FontsValue("DejaVu Again", "\\Extra"), file);
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST_F(FontOperatorService, WhenTheSessionsLoaderLeavesItsWorkFailsAndTheNextVolunteerTakesOver) {
  ASSERT_TRUE(StartWithLibrary());
  const uint32_t font = FontId("DejaVu Sans");
  ScriptedLoader first, second;
  ASSERT_TRUE(first.Open());
  // Passes false because the first volunteer is the loader: the second gets no packet until that
  // one has left.
  ASSERT_TRUE(second.Open(false));
  EXPECT_FALSE(second.Told(500));  // not while the first is there
  Requester client;
  ASSERT_TRUE(client.Open());
  // Takes the work list and closes the connection instead of answering, so the loader disappears
  // while the job waits for it.
  std::thread leaving([&] {
    uint32_t command = 0, id = 0;
    TRemoteFontOpList list;
    if (first.Next(command, id, list))
      first.Close();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Perform(foInstall, {font}).Result, ifsNoClientAvailable);
  // The wait for an answer is set to 4 seconds. Ending in less than 3 shows that the closed
  // connection ended the job and not the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);  // not the wait's bound
  leaving.join();
  EXPECT_EQ(FilesIn(platform::FontsDir()), 0u);
  // Must come before the next request: until the second client has been told, the session may have
  // no loader. It also takes the packet that Next would otherwise receive in place of the work
  // list.
  ASSERT_TRUE(second.Told(20000));
  std::thread serving([&] {
    uint32_t command = 0, id = 0;
    TRemoteFontOpList list;
    if (!second.Next(command, id, list))
      return;
    for (auto& item : list.Items)
      item->fOpFlags = TFontOperationFlags{fifLoad};
    second.Answer(command, id, list);
  });
  EXPECT_EQ(client.Perform(foInstall, {font}).Result, ifsSucceeded);
  serving.join();
  const auto report = Report();
  // The report is read after the successful job: no operation is under way, no failure is counted,
  // and the last font is still named.
  EXPECT_EQ(report.at("fontoperator.operation"), "0");
  EXPECT_EQ(report.at("fontoperator.numfailed"), "0");
  EXPECT_EQ(report.at("fontoperator.lastfont"), "DejaVu Sans");
}

TEST_F(FontOperatorService, ASessionClientThatAnswersForOtherFontsOrNeverEndsTheJob) {
  ASSERT_TRUE(StartWithLibrary());
  const uint32_t font = FontId("DejaVu Sans");
  ScriptedLoader loader;
  ASSERT_TRUE(loader.Open());
  Requester client;
  ASSERT_TRUE(client.Open());
  std::thread session([&] {
    uint32_t command = 0, id = 0;
    TRemoteFontOpList list;
    // First list: answered for another font.
    if (!loader.Next(command, id, list) || list.Items.empty())
      return;
    // Changes the id by which the service matches an answer to its font. Such an answer counts as
    // none, and the copied file is taken away again.
    list.Items[0]->fFontOpId += 1000;
    loader.Answer(command, id, list);
    // Second: never answered. Third: answered as asked.
    TRemoteFontOpList ignored, third;
    // The second list is taken and left unanswered. Waiting for the third outlasts the service's 4
    // seconds, because Next waits up to 20.
    if (!loader.Next(command, id, ignored) || !loader.Next(command, id, third))
      return;
    for (auto& item : third.Items)
      item->fOpFlags = TFontOperationFlags{fifLoad};
    loader.Answer(command, id, third);
  });
  EXPECT_EQ(client.Perform(foInstall, {font}).Result, ifsNoClientAvailable);
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), "");
  EXPECT_EQ(FilesIn(platform::FontsDir()), 0u);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Perform(foInstall, {font}).Result, ifsNoClientAvailable);
  // The mirror image of the loader that leaves: with the connection still open the job has to wait
  // until its time is up.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_EQ(FilesIn(platform::FontsDir()), 0u);
  EXPECT_EQ(client.Perform(foInstall, {font}).Result, ifsSucceeded);
  session.join();
  EXPECT_EQ(FontsValue("DejaVu Sans (TrueType)"), "DejaVu Sans.ttf");
  // The unanswered list must not stay behind in the node once its job has timed out.
  EXPECT_EQ(Node().PendingRemoteCount(), 0u);
}

} // namespace fontoperator_test
} // namespace
} // namespace qv

// ------------------------------------ delete, ignore, move, copy, errors

namespace qv {
namespace {
namespace fontoperator_test {

constexpr const char* kDejaVuSerif = "usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";
constexpr const char* kDCLMarker = "usr/share/fonts/truetype/dclfonts/DCLMarker-Bold.ttf";

class FontRemoval : public FontOperatorService {
protected:
  void SetUp() override {
    FontOperatorService::SetUp();
    // Comes after the base class has set up its units and before the tests call Start, like the
    // other units.
    LettermillIgnoredFontsUnit(ieInitialize);
  }
  std::string CollectionOf(uint32_t aFontId) {
    const std::string rows = Query("SELECT collection_id FROM fonts WHERE id = " + std::to_string(aFontId));
    // "-1" stands for a font that is not found. It fits into the queries below and matches no
    // collection there, so they count 0 rows.
    return rows.empty() ? "-1" : rows.substr(0, rows.size() - 1);
  }
  // Rows of a collection in fonts, fonts_data and resources.
  std::string CollectionRows(const std::string& aCollection) {
    // One row with four counts: fonts, their data, resources, and the resources that are
    // available. A single font with its file gives "1|1|1|1\n".
    return Query("SELECT (SELECT COUNT(*) FROM fonts WHERE collection_id = " + aCollection +
                 "), (SELECT COUNT(*) FROM fonts_data AS D, fonts AS F WHERE D.font_id = F.id AND F.collection_id = " +
                 aCollection + "), (SELECT COUNT(*) FROM resources WHERE collection_id = " + aCollection +
                 "), (SELECT COUNT(*) FROM resources WHERE available = 'Y' AND collection_id = " + aCollection + ")");
  }
  uint32_t GroupId(const std::string& aName) {
    const std::string rows = Query("SELECT id FROM groups WHERE name = " + testing::Quoted(aName));
    return rows.empty() ? 0 : static_cast<uint32_t>(std::stoul(rows));
  }
  // One name to a line in alphabetical order, so a text comparison checks the whole membership; a
  // font in no group gives an empty string.
  std::string GroupsOf(uint32_t aFontId) {
    return Query("SELECT G.name FROM groups_fonts AS GF, groups AS G WHERE G.id = GF.group_id AND GF.font_id = " +
                 std::to_string(aFontId) + " ORDER BY G.name");
  }
};

TEST_F(FontRemoval, DeleteFromAllFromDiskAndOfAnActiveFont) {
  ASSERT_TRUE(StartWithLibrary());
  Requester client;
  ASSERT_TRUE(client.Open());

  // From everywhere: the file and every row of its collection.
  const uint32_t sans = FontId("DejaVu Sans");
  // Read before the deletion, because afterwards no font row is left to look the collection up
  // with.
  const std::string sansCollection = CollectionOf(sans);
  EXPECT_EQ(CollectionRows(sansCollection), "1|1|1|1\n");
  EXPECT_EQ(client.Perform(foDeleteFromAll, {sans}).Result, ifsSucceeded);
  EXPECT_FALSE(fs::exists(fLibrary / "DejaVuSans.ttf"));
  EXPECT_EQ(CollectionRows(sansCollection), "0|0|0|0\n");

  // A Type 1 font loses both files.
  const std::string times = Query("SELECT D.fullfontname FROM fonts_data AS D WHERE D.fonttype_id = 5");
  ASSERT_FALSE(times.empty());
  const uint32_t type1 = FontId(times.substr(0, times.size() - 1));
  EXPECT_EQ(client.Perform(foDeleteFromAll, {type1}).Result, ifsSucceeded);
  EXPECT_FALSE(fs::exists(fLibrary / "utmr8a.pfm"));
  EXPECT_FALSE(fs::exists(fLibrary / "utmr8a.pfb"));

  // From disk only: the rows stay, unavailable.
  const std::string wqy = Query("SELECT D.fullfontname FROM fonts_data AS D, fonts AS F WHERE D.font_id = F.id AND "
                                "D.fullfontname LIKE 'WenQuanYi%' ORDER BY F.id LIMIT 1");
  ASSERT_FALSE(wqy.empty());
  const uint32_t micro = FontId(wqy.substr(0, wqy.size() - 1));
  const std::string microCollection = CollectionOf(micro);
  EXPECT_EQ(client.Perform(foDeleteFromFS, {micro}).Result, ifsSucceeded);
  EXPECT_FALSE(fs::exists(fLibrary / "wqy-microhei.ttc"));
  // Two fonts with their data and one resource for the shared file, of which none is available any
  // more.
  EXPECT_EQ(CollectionRows(microCollection), "2|2|1|0\n");
}

TEST_F(FontRemoval, AnInstalledOrLoadedFontIsNotDeleted) {
  ASSERT_TRUE(StartWithLibrary());
  Requester client;
  ASSERT_TRUE(client.Open());
  const uint32_t sans = FontId("DejaVu Sans");
  for (const char* flag : {"installed", "loaded"}) {
    // Clears both flags first, so that each round tests one of them alone: being installed or
    // being loaded is enough to refuse.
    Exec("UPDATE fonts SET installed = 'N', loaded = 'N'");
    Exec(std::string("UPDATE fonts SET ") + flag + " = 'Y' WHERE id = " + std::to_string(sans));
    for (TFontOperation operation : {foDeleteFromAll, foDeleteFromFS, foIgnoreFromGW})
      EXPECT_EQ(client.Perform(operation, {sans}).Result, ifsDeleteStillActive) << flag << " " << operation;
    EXPECT_TRUE(fs::is_regular_file(fLibrary / "DejaVuSans.ttf"));
    EXPECT_EQ(CollectionRows(CollectionOf(sans)), "1|1|1|1\n");
  }
}

TEST_F(FontRemoval, IgnoringKeepsFilesAndRowsAndUnIgnoringMakesTheFontsAvailable) {
  QV_CORPUS_FILE(ttc, "fonts-wqy-microhei", kWqy);
  fLibrary = TestDir("library");
  ASSERT_FALSE(CopyCorpus(fLibrary, "fonts-wqy-microhei", kWqy).empty());
  Start();
  AddFolder(fLibrary, 1 | 2);  // the folder is a group
  Requester client;
  ASSERT_TRUE(client.Open());
  const std::string wqy = Query("SELECT D.fullfontname FROM fonts_data AS D, fonts AS F WHERE D.font_id = F.id AND "
                                "D.fullfontname LIKE 'WenQuanYi%' ORDER BY F.id");
  std::istringstream names(wqy);
  std::string first, second;
  ASSERT_TRUE(std::getline(names, first) && std::getline(names, second)) << wqy;
  const uint32_t micro = FontId(first), mono = FontId(second);
  const std::string collection = CollectionOf(micro);
  // Tags both fonts of the collection, so that the checks below can show the tags go for both
  // although the request names one of them.
  Exec("INSERT INTO tags (id, name) VALUES (77, 'Mine')");
  Exec("INSERT INTO tags_fonts (tag_id, font_id) VALUES (77, " + std::to_string(micro) + "), (77, " +
       std::to_string(mono) + ")");
  ASSERT_NE(GroupsOf(micro), "");

  EXPECT_EQ(client.Perform(foIgnoreFromGW, {micro}).Result, ifsSucceeded);
  // The entry is made for the collection and not for the single font; its description joins the
  // names of both with " & ".
  EXPECT_EQ(Query("SELECT collection_id, description FROM fonts_ignored"),
            collection + "|" + first + " & " + second + "\n");
  EXPECT_EQ(GroupsOf(micro) + GroupsOf(mono), "");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM tags_fonts"), "0\n");
  EXPECT_TRUE(fs::is_regular_file(fLibrary / "wqy-microhei.ttc"));
  EXPECT_EQ(CollectionRows(collection), "2|2|1|1\n");
  EXPECT_EQ(Query("SELECT DISTINCT available FROM fonts WHERE collection_id = " + collection), "N\n");

  // Un-ignoring: an empty list changes nothing; the row's id brings the fonts back.
  TIgnoredFontsModule& ignored = Module<TIgnoredFontsModule>();
  ignored.UnIngoreItems(TCardinalList{});
  const std::string id = Query("SELECT id FROM fonts_ignored");
  ASSERT_FALSE(id.empty());
  // Takes ids of fonts_ignored rows, not of fonts or collections.
  ignored.UnIngoreItems(TCardinalList{static_cast<uint32_t>(std::stoul(id))});
  EXPECT_EQ(Query("SELECT COUNT(*) FROM fonts_ignored"), "0\n");
  EXPECT_EQ(Query("SELECT DISTINCT available FROM fonts WHERE collection_id = " + collection), "Y\n");
}

// lib/A holds DejaVu Sans, lib/B DejaVu Serif; each folder is a group.
class FontMoves : public FontRemoval {
protected:
  bool StartWithGroups() {
    fLibrary = TestDir("library");
    if (CopyCorpus(fLibrary / "A", "fonts-dejavu-core", kDejaVu).empty() ||
        CopyCorpus(fLibrary / "B", "fonts-dejavu-core", kDejaVuSerif).empty())
      return false;
    Start();
    fService->Settings().WriteInteger(TFontOperator::kSettingsSection, TFontOperator::kSessionTimeoutKey, 4000);
    AddFolder(fLibrary, 1 | 2);
    // Both groups come from the indexed folders. Checking them here keeps a missing group from
    // turning up later as id 0 in a request.
    return GroupId("A") != 0 && GroupId("B") != 0;
  }
  // Serves one save list: writes the files, or fails them with aFail.
  std::thread Serve(ScriptedLoader& aLoader, bool aFail) {
    // The flag is captured by value, as the parameter is gone once Serve has returned. The loader
    // is captured by reference and has to outlive the thread, which the caller must join.
    return std::thread([&aLoader, aFail] {
      uint32_t command = 0, id = 0;
      TRemoteFontOpList list;
      if (!aLoader.Next(command, id, list))
        return;
      for (auto& item : list.Items) {
        if (aFail) {
          item->fStatus = ifsDeleteAccessDenied;
        } else {
          // The file's bytes travel inside the item, so the client writes them without reading the
          // source. A second path is present for fonts made of two files and empty otherwise.
          std::ofstream(item->fPath1, std::ios::binary) << item->fBlob1;
          if (!item->fPath2.empty())
            std::ofstream(item->fPath2, std::ios::binary) << item->fBlob2;
        }
        // The flags are cleared in both cases. What tells the service that a save failed is the
        // status set above.
        item->fOpFlags.Clear();
      }
      aLoader.Answer(command, id, list);
    });
  }
};

TEST_F(FontMoves, MoveCopiesFirstAndCopyChecksTheSessionClientsAnswer) {
  ASSERT_TRUE(StartWithGroups());
  const uint32_t a = GroupId("A"), b = GroupId("B");
  const uint32_t sans = FontId("DejaVu Sans"), serif = FontId("DejaVu Serif");
  ASSERT_EQ(GroupsOf(sans), "A\n");
  ScriptedLoader loader;
  ASSERT_TRUE(loader.Open());
  Requester client;
  ASSERT_TRUE(client.Open());

  // A save the session client fails: move keeps the source, copy adds nothing.
  const std::string resources = Query("SELECT * FROM resources ORDER BY id");
  for (TFontOperation operation : {foMoveFonts, foCopyFonts}) {
    std::thread session = Serve(loader, true);
    // The ids are the font, the group it comes from and the group it goes to.
    EXPECT_EQ(client.Perform(operation, {sans, a, b}, dtGroupsAndFonts).Result,
              operation == foMoveFonts ? ifsMoveUnknown : ifsCopyUnknown);
    session.join();
    EXPECT_TRUE(fs::is_regular_file(fLibrary / "A" / "DejaVuSans.ttf"));
    EXPECT_EQ(GroupsOf(sans), "A\n");
    EXPECT_EQ(Query("SELECT * FROM resources ORDER BY id"), resources);
  }

  // Moved: the file in B's folder with a row of its own, the font in B only.
  std::thread session = Serve(loader, false);
  EXPECT_EQ(client.Perform(foMoveFonts, {sans, a, b}, dtGroupsAndFonts).Result, ifsSucceeded);
  session.join();
  EXPECT_TRUE(fs::is_regular_file(fLibrary / "B" / "DejaVuSans.ttf"));
  EXPECT_FALSE(fs::exists(fLibrary / "A" / "DejaVuSans.ttf"));
  EXPECT_EQ(GroupsOf(sans), "B\n");
  // The file name is stored in upper case in this column, and the empty last part of the path adds
  // the slash that stored folders end with.
  EXPECT_EQ(Query("SELECT R.available FROM resources AS R, resource_paths AS P WHERE P.id = R.file_path_id AND "
                  "R.file_full_name = 'DEJAVUSANS.TTF' AND P.path = " +
                  testing::Quoted((fLibrary / "B" / "").string())),
            "Y\n");

  // A copy into a folder that already holds the font.
  EXPECT_EQ(client.Perform(foCopyFonts, {serif, a, b}, dtGroupsAndFonts).Result, ifsAlreadyExists);
  EXPECT_EQ(GroupsOf(serif), "B\n");
}

TEST_F(FontMoves, MoveAndCopyWithoutASessionClientChangeNothing) {
  ASSERT_TRUE(StartWithGroups());
  const uint32_t a = GroupId("A"), b = GroupId("B");
  const uint32_t sans = FontId("DejaVu Sans");
  Requester client;
  ASSERT_TRUE(client.Open());
  // The missing client is reported as the operation's general failure, the same codes as for a
  // failed save, and not as ifsNoClientAvailable.
  EXPECT_EQ(client.Perform(foMoveFonts, {sans, a, b}, dtGroupsAndFonts).Result, ifsMoveUnknown);
  EXPECT_EQ(client.Perform(foCopyFonts, {sans, a, b}, dtGroupsAndFonts).Result, ifsCopyUnknown);
  EXPECT_TRUE(fs::is_regular_file(fLibrary / "A" / "DejaVuSans.ttf"));
  EXPECT_FALSE(fs::exists(fLibrary / "B" / "DejaVuSans.ttf"));
  EXPECT_EQ(GroupsOf(sans), "A\n");
}

TEST_F(FontMoves, DeletingFromAGroupAndItsSubGroupsTakesTheFilesInTheirFolders) {
  fLibrary = TestDir("library");
  // The same file in three folders is one font in the catalogue with three resources, so a single
  // id belongs to all three groups.
  ASSERT_FALSE(CopyCorpus(fLibrary / "top" / "one", "fonts-dejavu-core", kDejaVu).empty());
  ASSERT_FALSE(CopyCorpus(fLibrary / "top" / "two", "fonts-dejavu-core", kDejaVu).empty());
  ASSERT_FALSE(CopyCorpus(fLibrary / "other", "fonts-dejavu-core", kDejaVu).empty());
  Start();
  AddFolder(fLibrary, 1 | 2);
  const uint32_t sans = FontId("DejaVu Sans");
  ASSERT_EQ(GroupsOf(sans), "one\nother\ntwo\n");
  Requester client;
  ASSERT_TRUE(client.Open());

  // Not recursive: the group's own folder holds no file of it.
  EXPECT_EQ(client.Perform(foDeleteSelRes, {sans, GroupId("top")}, dtGroupAndFonts).Result, ifsSucceeded);
  EXPECT_TRUE(fs::is_regular_file(fLibrary / "top" / "one" / "DejaVuSans.ttf"));
  EXPECT_EQ(client.Perform(foDeleteSelResRec, {sans, GroupId("top")}, dtGroupAndFonts).Result, ifsSucceeded);
  EXPECT_FALSE(fs::exists(fLibrary / "top" / "one" / "DejaVuSans.ttf"));
  EXPECT_FALSE(fs::exists(fLibrary / "top" / "two" / "DejaVuSans.ttf"));
  EXPECT_TRUE(fs::is_regular_file(fLibrary / "other" / "DejaVuSans.ttf"));
  EXPECT_EQ(GroupsOf(sans), "other\n");
  // Of the three resources, the one outside the group is the last that is still available.
  EXPECT_EQ(Query("SELECT P.path, R.available FROM resources AS R, resource_paths AS P WHERE P.id = R.file_path_id "
                  "AND R.available = 'Y'"),
            (fLibrary / "other" / "").string() + "|Y\n");
}

TEST_F(FontRemoval, ErrorResourcesAreDeletedByTheServiceOrTheSessionClient) {
  QV_CORPUS_FILE(marker, "fonts-dclfonts", kDCLMarker);
  fLibrary = TestDir("library");
  // Three copies of a file the indexing puts into resources_error, one for each way of deleting
  // it: by the service, without a client, and with one.
  ASSERT_FALSE(CopyCorpus(fLibrary, "fonts-dclfonts", kDCLMarker).empty());
  ASSERT_FALSE(CopyCorpus(fLibrary / "stuck", "fonts-dclfonts", kDCLMarker).empty());
  ASSERT_FALSE(CopyCorpus(fLibrary / "session", "fonts-dclfonts", kDCLMarker).empty());
  Start();
  fService->Settings().WriteInteger(TFontOperator::kSettingsSection, TFontOperator::kSessionTimeoutKey, 4000);
  AddFolder(fLibrary);
  // Finds the error row by the folder, as the file name is the same in all three. 0 means that the
  // folder has no such row.
  const auto errorId = [&](const std::string& aFolder) {
    const std::string rows = Query("SELECT E.id FROM resources_error AS E, resource_paths AS P WHERE P.id = "
                                   "E.file_path_id AND P.path = " +
                                   testing::Quoted((fs::path(aFolder) / "").string()));
    return rows.empty() ? 0u : static_cast<uint32_t>(std::stoul(rows));
  };
  const uint32_t local = errorId(fLibrary.string());
  const uint32_t stuck = errorId((fLibrary / "stuck").string());
  ASSERT_NE(local, 0u) << Query("SELECT * FROM resources_error");
  ASSERT_NE(stuck, 0u);
  Requester client;
  ASSERT_TRUE(client.Open());

  EXPECT_EQ(client.Perform(foRemoveErrRes, {local}, dtResErrIds).Result, ifsSucceeded);
  EXPECT_FALSE(fs::exists(fLibrary / "DCLMarker-Bold.ttf"));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM resources_error WHERE id = " + std::to_string(local)), "0\n");

  // A file the service cannot delete (a folder in its place) goes to the
  // session client; without one the item fails, and its row is gone.
  const fs::path blocked = fLibrary / "stuck" / "DCLMarker-Bold.ttf";
  fs::remove(blocked);
  // The inner folder keeps the outer one from being empty, so removing it like a single file or an
  // empty folder fails.
  fs::create_directories(blocked / "inside");
  EXPECT_EQ(client.Perform(foRemoveErrRes, {stuck}, dtResErrIds).Result, ifsNoClientAvailable);
  EXPECT_TRUE(fs::exists(blocked));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM resources_error WHERE id = " + std::to_string(stuck)), "0\n");

  // With a session client, the client deletes it.
  const uint32_t viaSession = errorId((fLibrary / "session").string());
  ASSERT_NE(viaSession, 0u);
  const fs::path other = fLibrary / "session" / "DCLMarker-Bold.ttf";
  fs::remove(other);
  fs::create_directories(other / "inside");
  ScriptedLoader loader;
  // Opened this late on purpose of the step before, which needs a session without a loader.
  ASSERT_TRUE(loader.Open());
  std::vector<std::string> asked;
  std::thread session([&] {
    uint32_t command = 0, id = 0;
    TRemoteFontOpList list;
    if (!loader.Next(command, id, list))
      return;
    for (auto& item : list.Items) {
      asked.push_back(item->fOldPath);
      // Removes the folder together with its content, which the service's own attempt could not
      // do. The flag set next reports the deletion as done.
      fs::remove_all(item->fOldPath);
      item->fOpFlags = TFontOperationFlags{fifDeleteFromDisk};
    }
    loader.Answer(command, id, list);
  });
  EXPECT_EQ(client.Perform(foRemoveErrRes, {viaSession}, dtResErrIds).Result, ifsSucceeded);
  session.join();
  // The client was asked for exactly this one path. The list is read after the join, when the
  // thread has finished writing to it.
  EXPECT_EQ(asked, std::vector<std::string>{other.string()});
  EXPECT_FALSE(fs::exists(other));
  EXPECT_EQ(Query("SELECT COUNT(*) FROM resources_error WHERE id = " + std::to_string(viaSession)), "0\n");
}

} // namespace fontoperator_test
} // namespace
} // namespace qv
