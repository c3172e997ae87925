// Previews, summaries, cycle information and change notifications from the
// real service program, through the client library's host program: a
// library folder of corpus fonts is indexed, then the host asks for the
// fonts' files and summaries and is told when the library changes. The
// summaries' font information is compared with what the dump tool reads
// from the same files.
#include "platform/service_control.h"
#include "platform/service_state.h"
#include "service/lettermill/dbmgr.h"
#include "service/tests/db_fixture.h"
#include "service/tests/host_program.h"
#include "service/tests/node_client.h"
#include "service/tests/vault_fixture.h"
#include "testing/eventually.h"
#include "testing/process_memory.h"
#include "testing/run_program.h"
#include "testing/sanitizer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace lettermill_previews_test {

using namespace std::chrono_literals;
using testing::Eventually;
using testing::HostProgram;
using testing::ResidentKiB;

// ---- the little JSON the host and the dump tool print

std::size_t SkipValue(const std::string& s, std::size_t at) {
  // A string ends at its first unescaped quote, and a backslash takes the next character with it,
  // so an escaped quote does not end the value. The result is the index just past the closing
  // quote. The text must be well formed: nothing here checks for its end.
  if (s[at] == '"') {
    for (++at; s[at] != '"'; ++at)
      if (s[at] == '\\')
        ++at;
    return at + 1;
  }
  // The scan starts on the opening bracket itself, so depth becomes 1 on the first round and the
  // value ends where it falls back to 0. Both bracket kinds share one counter, which is enough for
  // well-formed text.
  if (s[at] == '{' || s[at] == '[') {
    int depth = 0;
    bool text = false;
    for (;; ++at) {
      const char c = s[at];
      // Brackets inside a string must not count: in {"a":"}"} the first closing brace is text and
      // only the second one ends the object.
      if (text) {
        if (c == '\\')
          ++at;
        else if (c == '"')
          text = false;
      } else if (c == '"') {
        text = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return at + 1;
      }
    }
  }
  // Numbers and bare words have no closing mark, so they run up to the next delimiter. That
  // delimiter is left for the caller to step over.
  while (at < s.size() && s[at] != ',' && s[at] != '}' && s[at] != ']')
    ++at;
  return at;
}

// The members of an object as raw value texts.
std::map<std::string, std::string> Members(const std::string& aObject) {
  std::map<std::string, std::string> members;
  // Index 1 is just past the opening brace. The offsets allow for exactly one colon and one comma
  // and no white space. In {"a":1,"b":2} the key ends at 4, the value is the text from 5 up to 6,
  // and the next key starts at 7. An empty object or an empty text gives an empty map, and a
  // repeated key keeps its last value.
  std::size_t at = 1;
  while (at < aObject.size() && aObject[at] == '"') {
    const std::size_t keyEnd = SkipValue(aObject, at);
    const std::string key = aObject.substr(at + 1, keyEnd - at - 2);
    const std::size_t valueEnd = SkipValue(aObject, keyEnd + 1);
    members[key] = aObject.substr(keyEnd + 1, valueEnd - keyEnd - 1);
    at = valueEnd + 1;
  }
  return members;
}

std::vector<std::string> Elements(const std::string& aArray) {
  std::vector<std::string> items;
  // Each round steps over the one character after an element, a comma or the closing bracket.
  // [1,22] gives the raw texts 1 and 22, then at is 6, the size, and the loop ends. An empty array
  // gives no elements.
  for (std::size_t at = 1; at < aArray.size() && aArray[at] != ']';) {
    const std::size_t end = SkipValue(aArray, at);
    items.push_back(aArray.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

// Cuts one character off each end without looking at it and leaves escapes as they are, so the raw
// text must be a quoted string. An empty text, such as a missing member, makes substr throw.
std::string Unquote(const std::string& aRaw) { return aRaw.substr(1, aRaw.size() - 2); }
// Adds the quotes but escapes nothing, so its result can be compared with a raw value from Members
// as long as the text needs no escapes.
std::string Quoted(const std::string& aText) { return "\"" + aText + "\""; }

// Runs the service as a separate process and looks at it from outside: the sqlite3 program reads
// its catalogue, and the host program or raw connections send the requests.
class LettermillPreviews : public ::testing::Test {
protected:
  void SetUp() override { testing::EnsureSQLite(); }
  // A failed ASSERT leaves the test early with the service process possibly still running, so the
  // stop is repeated here. If Record was never called, the manager is not open and there is
  // nothing to stop.
  void TearDown() override {
    platform::ScServiceHandle service;
    if (fManager.IsOpen() && platform::OpenService(fManager, "QVlmx", platform::SERVICE_ALL_ACCESS, service) ==
                                 platform::ERROR_SUCCESS)
      platform::StopServiceAndWait(service, 30000);
  }

  // Only enters the service with the control manager and opens fManager on the way; starting it is
  // left to StartAndSettle. The checks are EXPECTs because an ASSERT cannot be used in a function
  // that returns a value.
  platform::ScServiceHandle Record() {
    EXPECT_EQ(platform::OpenSCManager({}, {}, platform::SC_MANAGER_ALL_ACCESS, fManager), platform::ERROR_SUCCESS);
    platform::ServiceConfig config;
    config.serviceName = "QVlmx";
    config.displayName = "Quorvane Lettermill";
    config.binaryPathName = std::string("\"") + QV_LETTERMILL_EXE + "\"";
    platform::ScServiceHandle service;
    EXPECT_EQ(platform::CreateService(fManager, config, platform::SERVICE_ALL_ACCESS, service), platform::ERROR_SUCCESS);
    return service;
  }
  // RUNNING says nothing about the databases or the indexing, so the tests wait for those
  // separately with Eventually. A failed ASSERT here leaves only this helper.
  static void StartAndSettle(const platform::ScServiceHandle& aService) {
    ASSERT_EQ(platform::StartService(aService), platform::ERROR_SUCCESS);
    ASSERT_EQ(platform::WaitForServiceState(aService, platform::SERVICE_RUNNING, 60000), platform::ERROR_SUCCESS);
  }
  // The result is the sqlite3 shell's plain text: columns joined by a bar, a newline after each
  // row, and nothing at all for a statement without rows.
  static std::string Catalogue(const std::string& aSQL) {
    // The service may be writing: wait for its lock.
    return testing::RunProgram({"sqlite3", "-cmd", ".timeout 30000", TMainDBMgr::FilePath(), aSQL});
  }
  // stoll reads the leading number and stops at the newline, so this also serves to fetch an id,
  // taken from the first row. No row gives -1.
  static int64_t Count(const std::string& aSQL) {
    const std::string rows = Catalogue(aSQL);
    return rows.empty() ? -1 : std::stoll(rows);
  }
  // Idle means that every library row is settled: no refresh asked for, none of bits 9 to 12 of
  // flags set (512 + 1024 + 2048 + 4096 = 7680) and a refresh time recorded. With no rows both
  // counts are 0 and this is true at once, so the row has to be inserted before waiting.
  static bool LibraryIdle() {
    return Count("SELECT COUNT(*) FROM library WHERE forcerefresh = 'N' AND (flags & 7680) = 0 AND refreshed > 0") ==
           Count("SELECT COUNT(*) FROM library");
  }
  // The catalogue keeps name and extension apart, the extension with its dot, so the two are
  // joined to match a name such as DejaVuSans.ttf. The name goes into the SQL as it is and must
  // not contain a single quote.
  static int64_t CollectionOf(const fs::path& aFile) {
    return Count("SELECT collection_id FROM resources WHERE parent_id = -1 AND file_name || file_extension = '" +
                 aFile.filename().string() + "'");
  }
  static int64_t FontOf(const fs::path& aFile, int aIndex) {
    return Count("SELECT F.id FROM fonts AS F, fonts_data AS D WHERE D.font_id = F.id AND D.file_index = " +
                 std::to_string(aIndex) + " AND F.collection_id = " + std::to_string(CollectionOf(aFile)));
  }
  // The host's output lines after its request line.
  static std::vector<std::string> Host(const std::vector<std::string>& aArgs) {
    // Lines up to and including the first request line are dropped, because the line is tested
    // before answered is set. Event lines and the stop callback line can come between the answers
    // and are left out, so that the tests can index the answers by position.
    std::vector<std::string> args{QV_NIMBREL_HOST};
    args.insert(args.end(), aArgs.begin(), aArgs.end());
    std::istringstream out(testing::RunProgram(args));
    std::vector<std::string> lines;
    bool answered = false;
    for (std::string line; std::getline(out, line);) {
      if (answered && line.rfind("event ", 0) != 0 && line != "stop callback")
        lines.push_back(line);
      answered = answered || line.rfind("request ", 0) == 0;
    }
    return lines;
  }
  // Face aIndex of the dump tool's reading of a file, un-normalised.
  static std::map<std::string, std::string> DumpFace(const std::string& aFile, int aIndex) {
    // Only the first line of the output is parsed. An index beyond the faces found makes at()
    // throw, which fails the test.
    const std::string dump =
        testing::RunProgram({QV_FONTDUMP_EXE, "--no-normalize", "--flags=count,info,extended", aFile});
    return Members(Elements(Members(dump.substr(0, dump.find('\n')))["faces"]).at(static_cast<std::size_t>(aIndex)));
  }

  // Opened by Record; TearDown takes an open handle as the sign that a service may need stopping.
  platform::ScManagerHandle fManager;
};

TEST_F(LettermillPreviews, PreviewsSummariesCycleInfoAndNotificationsThroughTheHost) {
  const fs::path lib = testing::ScratchDir("library") / "fonts";
  const fs::path out = testing::ScratchDir("host");
  struct {
    const char* package;
    const char* path;
  } files[] = {{"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
               {"librust-ttf-parser-dev", "usr/share/cargo/registry/ttf-parser-0.15.2/examples/wasm/TTC.ttc"},
               {"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf"},
               {"texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfm"},
               {"texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfb"}};
  std::vector<fs::path> copies;
  fs::create_directories(lib);
  for (const auto& f : files) {
    QV_CORPUS_FILE(source, f.package, f.path);
    copies.push_back(lib / source.filename());
    fs::copy_file(source, copies.back());
  }
  // The references point into the vector and follow the order of files[], so they are taken only
  // after the last push_back, which could have moved the elements.
  const fs::path &dejavu = copies[0], &ttc = copies[1], &karla = copies[2], &pfm = copies[3], &pfb = copies[4];

  platform::ScServiceHandle service = Record();
  StartAndSettle(service);  // the first start makes the databases
  ASSERT_TRUE(Eventually([] { return fs::exists(TMainDBMgr::FilePath()); }, 60s));
  // The library row goes in while the service is down, so the next start finds it. Its
  // forcerefresh of Y keeps LibraryIdle false until the service has dealt with the row.
  ASSERT_EQ(platform::StopServiceAndWait(service, 30000), platform::ERROR_SUCCESS);
  Catalogue("INSERT INTO library (path, flags, provider, forcerefresh, interval) VALUES ('" + lib.string() +
            "/', 2, 'F', 'Y', 0)");
  StartAndSettle(service);
  ASSERT_TRUE(Eventually([] { return LibraryIdle(); }, 120s)) << Catalogue("SELECT * FROM library");

  // Previews: [-c, c] gives a path that opens and bytes equal to the file.
  const int64_t collection = CollectionOf(ttc);
  std::vector<std::string> lines =
      Host({"previews", out.string(), std::to_string(-collection), std::to_string(collection)});
  ASSERT_EQ(lines.size(), 2u);
  const std::string pathLine = "preview 0 collection " + std::to_string(collection) + " path ";
  ASSERT_EQ(lines[0].rfind(pathLine, 0), 0u) << lines[0];
  // The contents are compared and not the path, so any path that opens to the same bytes will do.
  EXPECT_EQ(testing::ReadAll(lines[0].substr(pathLine.size())), testing::ReadAll(ttc));
  const std::string bytesFile = (out / "preview-1.bin").string();
  EXPECT_EQ(lines[1], "preview 1 collection " + std::to_string(collection) + " bytes " +
                          std::to_string(fs::file_size(ttc)) + " file " + bytesFile);
  EXPECT_EQ(testing::RunProgram({"cmp", bytesFile, ttc.string()}), "");
  // The order of the request, and an unknown id's empty preview.
  const int64_t first = CollectionOf(dejavu);
  lines = Host({"previews", out.string(), "999999", std::to_string(first)});
  ASSERT_EQ(lines.size(), 2u);
  // The unknown id still gets an answer in its own place, so positions in the answer match
  // positions in the request.
  EXPECT_EQ(lines[0], "preview 0 collection 999999 bytes 0");
  EXPECT_EQ(lines[1].rfind("preview 1 collection " + std::to_string(first) + " bytes", 0), 0u);

  // Summaries with blocks 511: a static face, a collection member, a named
  // instance and a Type 1 pair.
  struct Face {
    fs::path file;
    // For the variable font this is the number of the named instance, not of a face in the file.
    int index;
    // The dump tool takes a Type 1 pair as one argument, the two paths joined by a bar.
    std::string dumpArg;
  } faces[] = {{dejavu, 0, dejavu.string()}, {ttc, 1, ttc.string()}, {karla, 2, karla.string()},
               {pfm, 0, pfm.string() + "|" + pfb.string()}};
  std::vector<std::string> args{"summaries", "511", out.string()};
  for (const Face& f : faces)
    args.push_back(std::to_string(FontOf(f.file, f.index)));
  lines = Host(args);
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(faces[i].dumpArg);
    ASSERT_EQ(lines[i].rfind("summary ", 0), 0u);
    std::map<std::string, std::string> summary = Members(lines[i].substr(8));
    // 511 is bits 0 to 8, and the mask that comes back names the blocks served, so all nine must
    // have arrived.
    EXPECT_EQ(summary["blocks"], "511");
    std::map<std::string, std::string> status = Members(summary["status"]);
    // The expected text is put together in the form the sqlite3 shell prints a row, with bars
    // between the columns and a newline at the end.
    EXPECT_EQ(Catalogue("SELECT F.collection_id || '|' || D.file_index || '|' || D.original_size FROM fonts AS F, "
                        "fonts_data AS D WHERE D.font_id = F.id AND F.id = " + summary["fontId"]),
              status["collectionId"] + "|" + status["fileIndex"] + "|" + status["fileSize"] + "\n");
    // Every field of the font information as the dump tool reads the face.
    std::map<std::string, std::string> info = Members(summary["fontInfo"]);
    // The instance is looked up in the variations of face 0, so its index must not be used as a
    // face index here.
    std::map<std::string, std::string> dump = DumpFace(faces[i].dumpArg, i == 2 ? 0 : faces[i].index);
    if (i == 2) {
      // A named instance: the face's information with that instance applied.
      const auto v = Members(Elements(dump["variations"]).at(static_cast<std::size_t>(faces[i].index)));
      // The full name starts with the preferred family, or with the plain one if that is empty. A
      // family Demo without a preferred name and an instance Bold give Demo Bold.
      const std::string family = Unquote(dump["familyPref"]).empty() ? Unquote(dump["family"]) : Unquote(dump["familyPref"]);
      dump["fullName"] = Quoted(family + " " + Unquote(v.at("nameGen")));
      dump["family"] = Quoted(Unquote(dump["family"]) + " " + Unquote(v.at("namePart")));
      dump["subFamily"] = v.at("nameGen");
      // A face without a preferred subfamily keeps it empty for its instances too; only an
      // existing one is replaced by the instance's name.
      if (!Unquote(dump["subFamilyPref"]).empty())
        dump["subFamilyPref"] = v.at("nameInst");
      dump["weight"] = v.at("weight");
      dump["width"] = v.at("width");
      dump["italic"] = v.at("italic");
      dump["variation"] = "\"Y\"";
    }
    // A field the dump lacks reads as an empty text, which equals no raw value and so fails. The
    // two fields left out here still count in the total below.
    for (const auto& [key, value] : info) {
      if (key != "foundry" && key != "cmapBytes") {
        EXPECT_EQ(value, dump[key]) << key;
      }
    }
    // Without this count a summary with missing fields, or none at all, would pass the loop above.
    EXPECT_EQ(info.size(), 33u);
    const std::vector<std::string> resources = Elements(summary["resources"]);
    ASSERT_EQ(resources.size(), 1u);
    const std::string path = i == 3 ? pfm.string() + "|" + pfb.string() : faces[i].file.string();
    EXPECT_EQ(Members(resources[0])["path"], Quoted(path));
    const std::vector<std::string> written = Elements(summary["files"]);
    // A Type 1 pair is written as two files, the pfm first and the pfb second. cmp prints nothing
    // when two files are equal.
    ASSERT_EQ(written.size(), i == 3 ? 2u : 1u);
    EXPECT_EQ(testing::RunProgram({"cmp", Unquote(written[0]), i == 3 ? pfm.string() : faces[i].file.string()}), "");
    if (i == 3) {
      EXPECT_EQ(testing::RunProgram({"cmp", Unquote(written[1]), pfb.string()}), "");
    }
  }
  // The resource path is not served: only the blocks produced before it.
  lines = Host({"summaries", std::to_string((1 << 9) | (1 << 8) | (1 << 6) | (1 << 1)), out.string(),
                std::to_string(FontOf(dejavu, 0))});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Members(lines[0].substr(8))["blocks"], std::to_string((1 << 6) | (1 << 1)));

  // Cycle info.
  lines = Host({"cycleinfo"});
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1], "[cycle]");

  // Notifications: a registered host hears the library change when a new
  // file in the folder is committed; one that left hears nothing.
  HostProgram gone({QV_NIMBREL_HOST, "notifications", "300"});
  ASSERT_TRUE(gone.WaitForLine("registered"));
  EXPECT_EQ(gone.Stop(), 0);
  HostProgram host({QV_NIMBREL_HOST, "notifications", "300"});
  // Registration must be complete before the file is copied and the refresh is sent, or the one
  // notification could go out before the host listens.
  ASSERT_TRUE(host.WaitForLine("registered"));
  QV_CORPUS_FILE(serif, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
  fs::copy_file(serif, lib / "DejaVuSerif.ttf");
  testing::RawClient refresh;
  ASSERT_TRUE(refresh.Connect() && refresh.Handshake());
  ASSERT_TRUE(refresh.Receive());  // the service's status
  // The library table holds the single row inserted above, so the output is one id, and stoul
  // stops at its newline.
  const std::string entry = Catalogue("SELECT id FROM library");
  TQVLMXCommandRef packet =
      testing::Packet("REFR", QVLMXSig("LIBM"), testing::RequestPayload(1, testing::LE32(std::stoul(entry))));
  packet->SetSourcePID(1);
  ASSERT_TRUE(refresh.Send(packet));
  ASSERT_TRUE(host.WaitForLine("notification LCHG", 1, 120s));
  // Asked only after the notification, this shows that the new font was already in the catalogue
  // when the host was told.
  EXPECT_EQ(Count("SELECT COUNT(*) FROM resources WHERE file_name = 'DejaVuSerif'"), 1);
  EXPECT_EQ(host.Stop(), 0);

  ASSERT_EQ(platform::StopServiceAndWait(service, 30000), platform::ERROR_SUCCESS);
}

// Font files served as bytes pass through the service in blocks of
// megabytes, on several threads at once; once sent they do not stay in its
// resident memory.
TEST_F(LettermillPreviews, ServedFontFilesDoNotStayResident) {
  // A sanitizer's own bookkeeping and the freed memory it holds back would distort the resident
  // size.
  QV_SKIP_UNDER_SANITIZER();
  const fs::path lib = testing::ScratchDir("library") / "fonts";
  fs::create_directories(lib);
  QV_CORPUS_FILE(wqy, "fonts-wqy-microhei", "usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  fs::copy_file(wqy, lib / wqy.filename());
  fs::copy_file(dejavu, lib / dejavu.filename());
  platform::ScServiceHandle service = Record();
  StartAndSettle(service);
  ASSERT_TRUE(Eventually([] { return fs::exists(TMainDBMgr::FilePath()); }, 60s));
  ASSERT_EQ(platform::StopServiceAndWait(service, 30000), platform::ERROR_SUCCESS);
  Catalogue("INSERT INTO library (path, flags, provider, forcerefresh, interval) VALUES ('" + lib.string() +
            "/', 2, 'F', 'Y', 0)");
  StartAndSettle(service);
  ASSERT_TRUE(Eventually([] { return LibraryIdle(); }, 120s)) << Catalogue("SELECT * FROM library");
  const auto big = static_cast<std::uint32_t>(CollectionOf(lib / wqy.filename()));
  const auto small = static_cast<std::uint32_t>(CollectionOf(lib / dejavu.filename()));
  ASSERT_GT(big, 0u);
  platform::SERVICE_STATUS_PROCESS status;
  ASSERT_EQ(platform::QueryServiceStatusEx(service, status), platform::ERROR_SUCCESS);
  const std::uint32_t pid = status.dwProcessId;

  // Four connections with four requests in flight each: the 5 MB face and
  // the 0.7 MB one by bytes, in turn.
  constexpr int kConnections = 4, kPerConnection = 150, kInFlight = 4;
  std::vector<std::unique_ptr<testing::RawClient>> clients;
  for (int c = 0; c < kConnections; ++c) {
    clients.push_back(std::make_unique<testing::RawClient>());
    // The status that follows the handshake is read here; otherwise the first Receive in the
    // thread would get it in place of a PRDY.
    ASSERT_TRUE(clients.back()->Connect() && clients.back()->Handshake() && clients.back()->Receive());
  }
  // Measured with all connections open, so that setting them up does not count as growth.
  const long before = ResidentKiB(pid);
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  // c is bound to its client when the lambda is made, because the loop variable is gone once the
  // loop moves on. Everything else is shared by reference and outlives the threads, which are
  // joined below.
  for (auto& client : clients)
    threads.emplace_back([&, &c = *client] {
      std::uint32_t packet = 0;
      auto send = [&] {
        // Even packets ask for the big file and odd ones for the small, 75 of each per connection.
        // The positive id asks for bytes, not for a path.
        const std::string ids = testing::List({packet % 2 ? small : big});
        TQVLMXCommandRef p = testing::Packet("PREQ", QVLMXSig("PGEN"), testing::RequestPayload(packet, ids));
        p->SetSourcePID(++packet);
        return c.Send(p);
      };
      for (int i = 0; i < kInFlight; ++i)
        if (!send())
          return;
      for (int i = 0; i < kPerConnection; ++i) {
        TQVLMXCommandRef reply = c.Receive();
        // A lost connection or another reply ends the thread quietly; the total checked after the
        // join then falls short and fails the test.
        if (!reply || reply->CommandTagAsString() != "PRDY")
          return;
        ++answered;
        // Each reply makes room for one new request. Four go out first and the replies 0 to 145
        // each send one more, which makes 150, so the last four replies empty the window and none
        // is left over.
        if (i + kInFlight < kPerConnection && !send())
          return;
      }
    });
  for (std::thread& t : threads)
    t.join();
  ASSERT_EQ(answered.load(), kConnections * kPerConnection);
  const long after = ResidentKiB(pid);
  ASSERT_GT(before, 0);
  // 600 files of 5 MB and 0.7 MB went out; what stays is the service's own
  // growth (connections, caches), far below one file per thread that
  // handled them.
  EXPECT_LT(after - before, 12 * 1024) << before << " KiB before, " << after << " KiB after";
  clients.clear();
  ASSERT_EQ(platform::StopServiceAndWait(service, 30000), platform::ERROR_SUCCESS);
}

} // namespace lettermill_previews_test
} // namespace
} // namespace qv
