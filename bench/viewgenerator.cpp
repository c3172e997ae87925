// The view generator on a catalogue of 100,000 fonts: the time from a
// client's request to the VRDY payload, for each system view, the active
// view and a compiled view of tags and weight, measured at a raw client of
// a running service (the module, its pool and the pipe node, in process).
// Each figure is the median of several runs, printed in milliseconds and as
// a ratio to the baseline: SQLite's C API reading the static columns of
// every font of the catalogue once (the work a view of all fonts cannot
// avoid), measured in the same run.
//
//   viewgenerator-bench [runs [case]]   runs default 7; case: a part of the
//                                       request names below (default all)
#include "foundation/rtl/unicode.h"
#include "foundation/utils/watchdog.h"
#include "protocol/tanglewood/viewgenerator.h"
#include "protocol/tests/raw_client.h"
#include "service/connectors/pipeserver.h"
#include "service/db/virtualset.h"
#include "service/lettermill/dbmgr.h"
#include "service/lettermill/viewgenerator.h"
#include "service/pipenodes/viewgenerator.h"
#include "testing/temp_root.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace qv;
using qv::testing::RawClient;

namespace {

constexpr int kFonts = 100000;
constexpr int kFamilies = 2000;
constexpr int kFoundries = 50;
constexpr int kTags = 200;
constexpr int kGroups = 100;
// Must not exceed kFonts: FillCatalogue marks every (kFonts / kLoaded)-th font, here each 100th,
// and a quotient of zero would make its modulo divide by zero.
constexpr int kLoaded = 1000;

// std::exit does not unwind the stack, so code after a call may rely on the checked condition, and
// the locals of main are not destroyed.
[[noreturn]] void Fail(const std::string& aWhy) {
  std::fprintf(stderr, "viewgenerator-bench: %s\n", aWhy.c_str());
  std::exit(1);
}

double Milliseconds(const std::function<void()>& aWork) {
  const auto start = std::chrono::steady_clock::now();
  aWork();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy. The vector must not be empty; with an even count the upper of the two middle
// values is returned, so 4 runs give the third smallest.
double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

// One SQLite connection for filling and reading the databases directly, beside the service.
// Opening, Exec, Prepare and Step end the program on an error, so callers check nothing there.
// Statements from Prepare belong to the caller and must be finalized before the object goes, since
// sqlite3_close refuses to close a connection that still has some.
class TRawDB {
public:
  explicit TRawDB(const std::string& aPath) {
    if (sqlite3_open(aPath.c_str(), &fDB) != SQLITE_OK)
      Fail("cannot open " + aPath);
    // The service is already running, so a lock held by another connection is waited for up to ten
    // seconds instead of failing at once.
    sqlite3_busy_timeout(fDB, 10000);
  }
  ~TRawDB() { sqlite3_close(fDB); }
  void Exec(const std::string& aSQL) {
    char* error = nullptr;
    if (sqlite3_exec(fDB, aSQL.c_str(), nullptr, nullptr, &error) != SQLITE_OK)
      Fail(aSQL.substr(0, 80) + ": " + (error ? error : "?"));
  }
  sqlite3_stmt* Prepare(const std::string& aSQL) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(fDB, aSQL.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      Fail(aSQL.substr(0, 80) + ": " + sqlite3_errmsg(fDB));
    return stmt;
  }
  // Runs a statement with integer and text parameters.
  void Step(sqlite3_stmt* aStmt, std::initializer_list<std::int64_t> aInts, std::initializer_list<std::string> aTexts = {}) {
    int index = 1;
    for (std::int64_t v : aInts)
      sqlite3_bind_int64(aStmt, index++, v);
    for (const std::string& t : aTexts)
      sqlite3_bind_text(aStmt, index++, t.c_str(), -1, SQLITE_TRANSIENT);
    // Only SQLITE_DONE passes, so the statement must not return rows. The reset makes it ready for
    // the next call.
    if (sqlite3_step(aStmt) != SQLITE_DONE)
      Fail(std::string("step: ") + sqlite3_errmsg(fDB));
    sqlite3_reset(aStmt);
  }
  sqlite3* Handle() const { return fDB; }

private:
  sqlite3* fDB = nullptr;
};

// Families, foundries, fonts with their face data, user data, tags, groups,
// fonts loaded in sessions and a few the catalogue does not know.
void FillCatalogue(const std::string& aPath) {
  TRawDB db(aPath);
  // The fixed seed makes repeated runs of one build create the same rows, apart from the times of
  // use. An extra or missing call of random() shifts everything after it.
  std::mt19937 random(20250101);
  // One transaction for all rows; otherwise each insert would commit on its own and filling would
  // take far longer.
  db.Exec("BEGIN");
  sqlite3_stmt* family = db.Prepare("INSERT INTO families (id, name, upname, signature) VALUES (?, ?, ?, 0)");
  for (int f = 1; f <= kFamilies; ++f) {
    const std::string name = "Family " + std::to_string(f);
    sqlite3_bind_int(family, 1, 1000 + f);
    sqlite3_bind_text(family, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(family, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(family) != SQLITE_DONE)
      Fail("families");
    sqlite3_reset(family);
  }
  sqlite3_finalize(family);
  for (int f = 1; f <= kFoundries; ++f)
    db.Exec("INSERT INTO foundries (id, name) VALUES (" + std::to_string(1000 + f) + ", 'Foundry " +
            std::to_string(f) + "')");
  for (int t = 1; t <= kTags; ++t)
    db.Exec("INSERT INTO tags (id, name) VALUES (" + std::to_string(1000 + t) + ", 'Tag " + std::to_string(t) + "')");

  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count();
  sqlite3_stmt* font = db.Prepare(
      "INSERT INTO fonts (id, collection_id, available, installed, loaded, used) VALUES (?, ?, ?, ?, ?, ?)");
  sqlite3_stmt* data = db.Prepare(
      "INSERT INTO fonts_data (font_id, fonttype_id, fullfontname, family_id, style, weight, width, classification, "
      "foundry_id, version, glyphs, chars) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // A random draw can pick the same tag twice for a font; OR IGNORE passes over a row that breaks
  // a uniqueness constraint instead of stopping in Step.
  sqlite3_stmt* tag = db.Prepare("INSERT OR IGNORE INTO tags_fonts (tag_id, font_id) VALUES (?, ?)");
  sqlite3_stmt* member = db.Prepare("INSERT OR IGNORE INTO groups_fonts (group_id, font_id) VALUES (?, ?)");
  // The placeholders are out of order because Step binds both integers first: 1 is the rating, 2
  // the font, 3 the comment. A font without a row in fonts_userdata is left unchanged and raises
  // no error.
  sqlite3_stmt* user = db.Prepare("UPDATE fonts_userdata SET rating = ?1, comment = ?3 WHERE font_id = ?2");
  static const char* const styles[] = {"Regular", "Bold", "Italic", "Bold Italic", "Light", "Medium", "Black"};
  for (int i = 1; i <= kFonts; ++i) {
    // Fonts go round the families: fonts 1 and 2001 both get family 1001, which makes 50 fonts in
    // each.
    const int familyId = 1000 + 1 + (i - 1) % kFamilies;
    const std::string style = styles[random() % std::size(styles)];
    const bool loaded = i % (kFonts / kLoaded) == 0;
    // About one font in ten was used within the last million seconds, some eleven and a half days;
    // the others get 0.
    const std::int64_t used = random() % 10 == 0 ? now - static_cast<std::int64_t>(random() % 1000000) : 0;
    sqlite3_bind_int(font, 1, i);
    sqlite3_bind_int(font, 2, i);
    sqlite3_bind_text(font, 3, random() % 50 ? "Y" : "N", -1, SQLITE_STATIC);
    sqlite3_bind_text(font, 4, random() % 20 ? "N" : "Y", -1, SQLITE_STATIC);
    sqlite3_bind_text(font, 5, loaded ? "Y" : "N", -1, SQLITE_STATIC);
    sqlite3_bind_int64(font, 6, used);
    if (sqlite3_step(font) != SQLITE_DONE)
      Fail("fonts");
    sqlite3_reset(font);
    const std::string name = "Family " + std::to_string(familyId - 1000) + " " + style;
    sqlite3_bind_int(data, 1, i);
    sqlite3_bind_int(data, 2, 1 + static_cast<int>(random() % 3));
    sqlite3_bind_text(data, 3, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(data, 4, familyId);
    sqlite3_bind_text(data, 5, style.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(data, 6, 100 * (1 + static_cast<int>(random() % 9)));
    sqlite3_bind_int(data, 7, 1 + static_cast<int>(random() % 9));
    sqlite3_bind_int(data, 8, static_cast<int>(random() % 4));
    sqlite3_bind_int(data, 9, random() % 10 ? 1000 + 1 + static_cast<int>(random() % kFoundries) : 1);
    sqlite3_bind_double(data, 10, 1.0 + static_cast<double>(random() % 3000) / 1000.0);
    sqlite3_bind_int(data, 11, 200 + static_cast<int>(random() % 4000));
    sqlite3_bind_int(data, 12, 200 + static_cast<int>(random() % 3000));
    if (sqlite3_step(data) != SQLITE_DONE)
      Fail(std::string("fonts_data: ") + sqlite3_errmsg(db.Handle()));
    sqlite3_reset(data);
    for (int t = static_cast<int>(random() % 6); t > 0; --t)
      db.Step(tag, {1000 + 1 + static_cast<std::int64_t>(random() % kTags), i});
    if (random() % 2)
      db.Step(member, {1000 + 1 + static_cast<std::int64_t>(random() % kGroups), i});
    // About a third of the fonts get a rating from 0 to 100, and about a third of those a comment
    // that is not empty.
    if (random() % 3 == 0)
      db.Step(user, {static_cast<std::int64_t>(random() % 101), i}, {random() % 3 ? "" : "a note on this face"});
  }
  sqlite3_finalize(font);
  sqlite3_finalize(data);
  sqlite3_finalize(tag);
  sqlite3_finalize(member);
  sqlite3_finalize(user);
  // Ten groups of nine nested groups each, below the root.
  for (int g = 0; g < kGroups; ++g) {
    // Nested-set bounds: a group holds each group whose left value lies between its own two. Group
    // 20 is a top group with 300 and 319; group 23 is its child 3 with 305 and 306, and its nine
    // children fill 301 to 318 without gaps.
    const int parent = g / 10, child = g % 10;
    const int left = 100 + parent * 100 + (child == 0 ? 0 : 2 * child - 1);
    const int right = child == 0 ? left + 19 : left + 1;
    db.Exec("INSERT INTO groups (id, tree_l, tree_r, name, parent_id) VALUES (" + std::to_string(1000 + 1 + g) + ", " +
            std::to_string(left) + ", " + std::to_string(right) + ", 'Group " + std::to_string(g) + "', " +
            std::to_string(child == 0 ? 0 : 1000 + 1 + parent * 10) + ")");
  }
  for (int u = 0; u < 20; ++u)
    db.Exec("INSERT INTO active_unknown (fullfontname, signature, family_id, family, style, fonttype) VALUES "
            "('Session font " + std::to_string(u) + "', " + std::to_string(u) + ", 0, 'Session', 'Regular', 2)");
  db.Exec("COMMIT");
  // Run after the commit so that the query planner's statistics describe the full tables.
  db.Exec("ANALYZE");
}

// The static columns of every font with a family, read through the C API.
double Baseline(const std::string& aPath) {
  TRawDB db(aPath);
  sqlite3_stmt* stmt = db.Prepare(
      "SELECT T3.font_id, T3.fonttype_id, T3.fullfontname, T3.family_id, T4.name, T3.style, T3.regular, T3.italic, "
      "T3.symbol, T3.monospaced, T3.embedding, T3.glyphs, T3.chars, T3.width, T3.weight, CAST(T3.version AS "
      "INTEGER), T3.created, T3.inserted, T3.modified, T3.original_size, T3.variation, T3.kerning, T3.features, "
      "T3.classification, T3.color, T3.sampletext FROM fonts_data AS T3, families AS T4 WHERE T4.id = T3.family_id");
  // Opening and preparing stay outside the clock; only stepping and reading count. Asking for the
  // UTF-16 size makes SQLite convert text stored as UTF-8, so that cost is part of the baseline.
  // The 26 must match the number of selected columns.
  const double ms = Milliseconds([&] {
    std::size_t bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW)
      for (int c = 0; c < 26; ++c)
        bytes += sqlite3_column_type(stmt, c) == SQLITE_TEXT ? static_cast<std::size_t>(sqlite3_column_bytes16(stmt, c))
                                                             : static_cast<std::size_t>(sqlite3_column_int64(stmt, c) != 0);
    if (bytes == 0)
      Fail("baseline read nothing");
  });
  sqlite3_finalize(stmt);
  return ms;
}

std::vector<std::string> SystemViews(const std::string& aViewsPath) {
  TRawDB db(aViewsPath);
  sqlite3_stmt* stmt = db.Prepare("SELECT name FROM views WHERE type = 'S' ORDER BY orderid");
  std::vector<std::string> names;
  // The name is copied at once, as SQLite's pointer is valid only until the next step.
  while (sqlite3_step(stmt) == SQLITE_ROW)
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  return names;
}

std::atomic<std::uint32_t> gPacketId{0};

TQVLMXCommandRef Addressed(std::uint32_t aCommand, TQVLMXCommandRef aPacket) {
  aPacket->SetCommandSig(aCommand);
  aPacket->SetDestNID(kViewGeneratorNodeId);
  aPacket->SetSourceNID(QVLMXSig("BNCH"));
  aPacket->SetSourcePID(++gPacketId);
  return aPacket;
}

TQVLMXCommandRef Header(std::uint32_t aCommand, std::int32_t aId, const std::string& aName) {
  TViewRequestHeader header;
  header.ViewID = aId;
  header.ViewName = Utf8ToUtf16(aName);
  TQVLMXCommandRef packet(TQVLMXCommand::Create(TViewRequestHeader::kSize));
  header.Encode(packet->MutablePayload().data());
  return Addressed(aCommand, std::move(packet));
}

struct TCase {
  std::string name;
  // Builds a fresh packet per run, so that each carries its own view and packet id.
  std::function<TQVLMXCommandRef(std::int32_t aId)> request;
};

} // namespace

int main(int argc, char** argv) {
  // At least one run, since Median needs a value; text that is not a number counts as 0 and
  // becomes 1.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string only = argc > 2 ? argv[2] : "";
  qv::testing::TempRoot root;
  LettermillMainUnit(ieInitialize);
  PipeServerConnectorUnit(ieInitialize);
  TAbstractLettermillModule::Register<TViewGenerator>();
  TPipeServerNode::Register<TQVLMXViewGeneratorNode>();
  auto instance = std::make_unique<TLettermillInstance>();
  instance->StartService();
  // Polls every 10 ms for at most 60 seconds; a fatal error ends the wait early. A timeout fails
  // the check below just as an error does.
  for (int i = 0; i < 6000 && instance->Status() != lmsStarted && instance->Status() != lmsFatalError; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (instance->Status() != lmsStarted)
    Fail("the service did not start: " + instance->LastError());

  std::printf("building a catalogue of %d fonts...\n", kFonts);
  // FillCatalogue only inserts, so it needs the tables to exist and runs after the service has
  // started.
  FillCatalogue(TMainDBMgr::Path());
  std::vector<double> baselines;
  for (int r = 0; r < runs; ++r)
    baselines.push_back(Baseline(TMainDBMgr::Path()));
  const double baseline = Median(baselines);

  RawClient client;
  // The packet received here comes before any request; left unread, it would be taken for the
  // first reply.
  if (!client.Connect() || !client.Handshake() || !client.Receive())
    Fail("no connection to the service");
  std::vector<TCase> cases;
  for (const std::string& view : SystemViews(TViewDBMgr::Path()))
    cases.push_back({"view " + view, [view](std::int32_t aId) { return Header(cmdVNAM, aId, view); }});
  cases.push_back({"active view", [](std::int32_t aId) { return Header(cmdACTI, aId, "%active%"); }});
  cases.push_back({"compiled: tags and weight", [](std::int32_t aId) {
                     return Addressed(cmdVCMP, BuildCompileRequest(static_cast<std::uint32_t>(aId),
                                                                   u"[ident]\r\ndispname=Bench\r\n[fields]\r\ntags=Tag "
                                                                   u"7, Tag 12, -Tag 9\r\nweight=400\r\nweightop="
                                                                   u"between\r\nweightr=700\r\n"));
                   }});

  std::printf("baseline: the static columns of all %d fonts through the C API: %.1f ms (median of %d)\n\n", kFonts,
              baseline, runs);
  std::printf("%-32s %8s %10s %8s\n", "request", "fonts", "ms", "ratio");
  // Counts on across all cases, so a reply to an earlier request fails the id check below.
  std::int32_t id = 0;
  for (const TCase& c : cases) {
    // An empty filter is found at position 0 of every name, so all cases run.
    if (c.name.find(only) == std::string::npos)
      continue;
    std::vector<double> times;
    int fonts = -1;
    for (int r = 0; r <= runs; ++r) {  // the first run warms up
      // The request is built before the clock starts and the reply decoded after it stops, so the
      // time covers sending, the service's work and receiving.
      TQVLMXCommandRef request = c.request(++id);
      TQVLMXCommandRef reply;
      const double ms = Milliseconds([&] {
        if (!client.Send(request))
          Fail("send");
        reply = client.Receive();
      });
      TViewReadyBlocks blocks;
      // The order matters: the reply is tested for null before it is read, and blocks is filled by
      // ReadViewReady before its ViewId is compared.
      if (!reply || reply->CommandSig() != cmdVRDY || !ReadViewReady(*reply, blocks) || blocks.ViewId != static_cast<std::uint32_t>(id))
        Fail("no answer to " + c.name);
      TDBResultSet rows;
      if (!DeserializeResultRows(rows, blocks.Blocks[0], blocks.Sizes[0]))
        Fail("unreadable answer to " + c.name);
      fonts = rows.NumRows();
      if (r > 0)
        times.push_back(ms);
    }
    const double median = Median(times);
    std::printf("%-32s %8d %10.1f %8.2f\n", c.name.c_str(), fonts, median, median / baseline);
  }
  // Taken down in reverse: the client first, then the service, and the units last, in the opposite
  // order of their start.
  client.Close();
  instance->StopService();
  instance.reset();
  TWatchDog::Disarm();
  PipeServerConnectorUnit(ieFinalize);
  LettermillMainUnit(ieFinalize);
  return 0;
}
