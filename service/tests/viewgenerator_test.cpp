// The view generator as clients meet it: a running service, its pipe node
// VGEN, the module's pool and jobs, and views compiled from sources,
// compared with hand-written SQL run by the sqlite3 program over the same
// catalogue.
#include "service/tests/viewgenerator_fixture.h"

#include "service/db/sqlite3.h"
#include "service/tests/font_reading.h"
#include "testing/corpus.h"

#include <fstream>
#include <map>
#include <regex>

namespace qv::testing {
namespace {
namespace viewgenerator_test {

// Base of the hand-written queries: the fonts a view shows have font data
// and a family.
const std::string kHand =
    "SELECT d.font_id FROM fonts_data d JOIN families f ON f.id = d.family_id JOIN fonts o ON o.id = d.font_id "
    "LEFT JOIN fonts_userdata u ON u.font_id = d.font_id WHERE ";

// The name goes into the SQL as it is, so callers double quotes themselves: Tagged("Bob''s") looks
// for Bob's.
std::string Tagged(const std::string& aName) {
  return "d.font_id IN (SELECT font_id FROM tags_fonts JOIN tags ON tags.id = tag_id WHERE tags.name = '" + aName +
         "')";
}

// A set of one integer column with aRows rows.
std::unique_ptr<TDBResultSet> Rows(int aRows) {
  // The values run from 0 to aRows - 1, each added as the four bytes of an int32.
  auto set = std::make_unique<TSQLite3ResultSet>();
  set->AddColumn("font_id", 0);
  for (std::int32_t i = 0; i < aRows; ++i) {
    set->BeginRow(1);
    set->AddValue(&i, 4, ddtInteger);
    set->EndRow();
  }
  return set;
}

TEST(ViewGeneratorRequest, SetsOfDifferentRowCountsAreNeverAnswered) {
  int calls = 0;
  bool aborted = false;
  // The callback is how the owner learns what became of its request, so counting its calls shows
  // whether it was told once, twice or not at all.
  auto request = TViewGeneratorRequestRef::Adopt(new TViewGeneratorRequest([&](TViewGeneratorRequest& aRequest) {
    ++calls;
    aborted = aRequest.Aborted();
  }));
  // The third set has yet another count, 5, but only the static and dynamic counts are compared:
  // the message below names 3 and 2.
  request->SetSets(Rows(3), Rows(2), Rows(5));
  try {
    request->Done();
    ADD_FAILURE() << "Done accepted 3 static and 2 dynamic rows";
  } catch (const EViewGeneratorException& e) {
    EXPECT_EQ(e.Message(), "Row count mismatch between static(3) and dynamic(2) font data!");
  }
  // Done throws before it reaches the callback, so the owner has heard nothing and the request
  // doesn't count as processed.
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(request->Processed());
  // The failed job lets the request go: its owner hears of it as aborted, once.
  request->Abandon();
  // The second call has to stay silent, or the owner would be told twice about one request.
  request->Abandon();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(aborted);

  // Equal counts, or a static set alone, are answered.
  for (bool dynamic : {true, false}) {
    calls = 0;
    auto fine = TViewGeneratorRequestRef::Adopt(new TViewGeneratorRequest([&](TViewGeneratorRequest&) { ++calls; }));
    // In the second round the dynamic set is null, and there is no count to compare with.
    fine->SetSets(Rows(2), dynamic ? Rows(2) : nullptr, nullptr);
    fine->Done();
    // Abandoning a finished request changes nothing: still one call, processed and not aborted.
    fine->Abandon();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(fine->Processed());
    EXPECT_FALSE(fine->Aborted());
  }
}

// Each test starts with a filled catalogue and a connected client. The client connects after Load,
// and every request made through these helpers takes the next view id.
class ViewGenerator : public ViewServiceTest {
protected:
  // Compiles on the test's connection and returns the reply.
  TViewReply CompileAndWait(const std::string& aName, const std::vector<std::string>& aFields) {
    // The id has to grow from compile to compile, because the node doesn't answer a compile
    // request older than the newest one of the connection.
    EXPECT_TRUE(Compile(*fClient, ++fViewId, Source(aName, aFields)));
    TViewReply reply = Receive(*fClient);
    EXPECT_EQ(reply.ViewId, static_cast<std::uint32_t>(fViewId));
    return reply;
  }
  // No reply came for what was sent before: the node let every request go
  // without sending, and the next request's answer is the next packet.
  void ExpectNoReplyPending(std::uint64_t aRepliesBefore) {
    // The counter is read only once nothing is pending. Read earlier, it would miss a reply that
    // was still on its way.
    ASSERT_TRUE(Eventually([&] { return Node().PendingCount() == 0; }));
    EXPECT_EQ(Node().RepliesSent(), aRepliesBefore);
    // A reply left over from before would arrive first and carry a different id, so the comparison
    // below would catch it.
    ASSERT_TRUE(SendHeader(*fClient, cmdVLST, ++fViewId, u"%viewlist%", {2}));
    EXPECT_EQ(Receive(*fClient).ViewId, static_cast<std::uint32_t>(fViewId));
  }

  void SetUp() override {
    ViewServiceTest::SetUp();
    // A failed ASSERT in the base only leaves the base's SetUp, so the failure has to be asked for
    // here.
    if (HasFatalFailure())
      return;
    Load();
    // Load may fail or skip the test. The client then stays null, which does no harm as GoogleTest
    // doesn't run the test body.
    if (HasFatalFailure() || IsSkipped())
      return;
    fClient = Connect();
  }
  // The hook by which a derived fixture brings its own catalogue. It runs while the service is up
  // and before the client connects.
  virtual void Load() { LoadCatalogue(); }

  std::unique_ptr<RawClient> fClient;
  std::int32_t fViewId = 0;
};

// A catalogue indexed from real fonts: every DejaVu and Noto core font read
// by the service's font readers, its names, weight and flags written as
// catalogue rows by the sqlite3 program, then tags, notes, ratings, groups
// and loaded flags given to them by rules over those rows.
class ViewGeneratorCorpus : public ViewGenerator {
protected:
  void Load() override {
    QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    QV_CORPUS_FILE(noto, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoSans-Regular.ttf");
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::path& dir : {dejavu.parent_path(), noto.parent_path()})
      for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".ttf")
          files.push_back(entry.path());
    // Folder iteration has no fixed order, while font ids are given by position and the rules
    // below go by id. Sorting gives the same files the same tags, notes and flags on each run.
    std::sort(files.begin(), files.end());
    const auto quote = [](std::string aText) { return "'" + std::regex_replace(aText, std::regex("'"), "''") + "'"; };
    // One transaction around the whole script makes a single commit of what would otherwise be one
    // commit per insert.
    std::string sql = "BEGIN;";
    std::map<std::string, int> families;
    for (const std::filesystem::path& file : files) {
      std::ifstream in(file, std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const fixtures::ReadResult read = fixtures::ReadFont(bytes);
      // Leaves Load on the first font that can't be read; SetUp then sees the fatal failure and
      // stops.
      ASSERT_TRUE(read.info && read.error.empty()) << file << ": " << read.error;
      const TFontInformation& info = *read.info;
      // The preferred names are taken where a font has them, the plain ones otherwise. Family and
      // style are chosen separately.
      const std::string family = info.fFamilyPref.empty() ? info.fFamily : info.fFamilyPref;
      const std::string style = info.fSubFamilyPref.empty() ? info.fSubFamily : info.fSubFamilyPref;
      // The id is worked out before the insertion: the first family gets 101, the second 102. For
      // a family already known, emplace changes nothing and returns the entry with its old id.
      auto [known, added] = families.emplace(family, static_cast<int>(families.size()) + 101);
      if (added)
        sql += "INSERT INTO families (id, name, upname, signature) VALUES (" + std::to_string(known->second) + ", " +
               quote(family) + ", upper(" + quote(family) + "), 0);";
      // Ids start at 1 without gaps, so after the loop fFonts is both the last id and the number
      // of fonts.
      const std::string id = std::to_string(++fFonts);
      sql += "INSERT INTO fonts (id, collection_id) VALUES (" + id + ", " + id + ");" +
             "INSERT INTO fonts_data (font_id, fullfontname, family_id, style, weight, width, italic, regular, "
             "monospaced, glyphs, version) VALUES (" +
             id + ", " + quote(info.fFullFontName) + ", " + std::to_string(known->second) + ", " + quote(style) +
             ", " + std::to_string(info.fWeight) + ", " + std::to_string(info.fWidth) + ", '" + info.fItalic + "', '" +
             info.fRegular + "', '" + info.fMonospaced + "', " + std::to_string(info.fGlyphCount) + ", " +
             std::to_string(info.fVersion) + ");";
    }
    // Remainders of the id spread the properties so that they overlap: font 20 is a Favourite (20
    // % 4) and loaded (20 % 5), font 36 has both Favourite and Bob's. Ids divisible by 11 are
    // given no foundry and those divisible by 13 lose their user data, which brings missing rows
    // into the views. One DejaVu font gets Bob's by name, so that the case asking for Bob's and
    // Mono is sure to find something. Font 1 is in two groups at once.
    sql += R"SQL(
INSERT INTO foundries (id, name) VALUES (101, 'Google'), (102, 'DejaVu fonts');
UPDATE fonts_data SET foundry_id = CASE WHEN fullfontname LIKE 'Noto%' THEN 101 ELSE 102 END WHERE font_id % 11 <> 0;
INSERT INTO tags (id, name) VALUES (201, 'Sans'), (202, 'Serif'), (203, 'Mono'), (204, 'Favourite'), (205, 'Bob''s');
INSERT INTO tags_fonts (tag_id, font_id) SELECT 201, font_id FROM fonts_data WHERE fullfontname LIKE '%Sans%';
INSERT INTO tags_fonts (tag_id, font_id) SELECT 202, font_id FROM fonts_data WHERE fullfontname LIKE '%Serif%';
INSERT INTO tags_fonts (tag_id, font_id) SELECT 203, font_id FROM fonts_data WHERE fullfontname LIKE '%Mono%';
INSERT INTO tags_fonts (tag_id, font_id) SELECT 204, font_id FROM fonts_data WHERE font_id % 4 = 0;
INSERT INTO tags_fonts (tag_id, font_id) SELECT 205, font_id FROM fonts_data WHERE font_id % 9 = 0
  OR fullfontname = 'DejaVu Sans Mono Bold';
UPDATE fonts_userdata SET rating = font_id * 37 % 100, comment = CASE font_id % 3 WHEN 0 THEN 'for the 50% layout'
  WHEN 1 THEN 'O''Brien''s book' ELSE 'body_text' END;
DELETE FROM fonts_userdata WHERE font_id % 13 = 0;
UPDATE fonts SET loaded = 'Y' WHERE id % 5 = 0;
INSERT INTO groups (id, tree_l, tree_r, name, parent_id) VALUES
  (301, 300, 305, 'Work', 0), (302, 301, 302, 'DejaVu', 301), (303, 303, 304, 'Noto Sans', 301);
INSERT INTO groups_fonts (group_id, font_id) SELECT 302, font_id FROM fonts_data WHERE fullfontname LIKE 'DejaVu%';
INSERT INTO groups_fonts (group_id, font_id) SELECT 303, font_id FROM fonts_data JOIN families ON families.id = family_id
  WHERE families.name = 'Noto Sans';
INSERT INTO groups_fonts (group_id, font_id) VALUES (301, 1), (303, 1);
COMMIT;
)SQL";
    Sql(Catalogue(), sql);
  }

  int fFonts = 0;
};

TEST_F(ViewGenerator, CompiledSourcesSelectWhatHandWrittenSQLSelects) {
  // Each case pairs the field lines of a source with a query written independently of the
  // compiler. The tags case "Sans, -Serif" works out as fonts 1, 2, 9 and 13 tagged Sans, less 13,
  // which is tagged Serif too. The weight 0x190 is hexadecimal for 400.
  const struct {
    std::vector<std::string> fields;
    std::string hand;
  } cases[] = {
      {{"family=DejaVu", "familyop=like"}, kHand + "f.name LIKE '%DejaVu%'"},
      {{"weight=400", "weightop=between", "weightr=500"}, kHand + "d.weight BETWEEN 400 AND 500"},
      {{"weight=0x190", "weightop=above"}, kHand + "d.weight > 400"},
      {{"tags=Sans, -Serif"}, kHand + Tagged("Sans") + " AND NOT " + Tagged("Serif")},
      {{"tags=Sans,Favourite", "comment=great", "commentop=like"},
       kHand + Tagged("Sans") + " AND " + Tagged("Favourite") + " AND u.comment LIKE '%great%'"},
      {{"fullfontname=50%", "fullfontnameop=like"}, kHand + "d.fullfontname LIKE '%50\\%%' ESCAPE '\\'"},
      {{"fullfontname=_", "fullfontnameop=like"}, kHand + "d.fullfontname LIKE '%\\_%' ESCAPE '\\'"},
      {{"family=O'Brien", "familyop=like"}, kHand + "f.name LIKE '%O''Brien%'"},
      {{"tags=bob's"}, kHand + Tagged("Bob''s")},
      {{"fullfontname=Back\\slash", "fullfontnameop=like"}, kHand + "instr(d.fullfontname, 'Back\\slash') > 0"},
      {{"comment=50%", "commentop=like"}, kHand + "u.comment LIKE '%50\\%%' ESCAPE '\\'"},
      {{"fontname=Sans Bold", "fontnameop=like"}, kHand + "f.name || ' ' || d.style LIKE '%Sans Bold%'"},
      {{"foundry=google", "foundryop=like"},
       kHand + "d.foundry_id IN (SELECT id FROM foundries WHERE name LIKE '%google%')"},
      {{"italic=1", "loaded=0"}, kHand + "d.italic = 'Y' AND o.loaded = 'N'"},
      {{"loaded=yes"}, kHand + "o.loaded = 'Y'"},
      {{"tags=Favourite", "family=Sans", "familyop=like", "fontname=Book", "fontnameop=like"},
       kHand + Tagged("Favourite") + " AND f.name LIKE '%Sans%' AND f.name || ' ' || d.style LIKE '%Book%'"},
      {{"unknown=1"}, kHand + "1"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hand);
    // The expected ids come from the same database file at run time, so a change of the catalogue
    // doesn't break the comparison.
    const std::vector<std::int64_t> expected = Ids(Catalogue(), c.hand);
    // The running number gives each case its own display name. A repeated name would update the
    // earlier view rather than make a new one.
    EXPECT_EQ(CompileAndWait("case " + std::to_string(++n), c.fields).FontIds(), expected);
  }
  // The cases are not trivial: some select a few fonts, none all of them.
  EXPECT_EQ(Ids(Catalogue(), cases[5].hand), (std::vector<std::int64_t>{5}));
  // The underscore has to be escaped in the pattern: unescaped it stands for any character and
  // would also find font 8, TestXUnder. In the same way 50% finds font 5 but not font 6, whose
  // name has 500.
  EXPECT_EQ(Ids(Catalogue(), cases[6].hand), (std::vector<std::int64_t>{7}));
  // Fonts 1, 2, 3 and 9 are Favourites, but 3 lacks the tag Sans. The comments of the other three
  // all contain "great".
  EXPECT_EQ(Ids(Catalogue(), cases[4].hand), (std::vector<std::int64_t>{1, 2, 9}));
}

TEST_F(ViewGenerator, SearchTextsMatchOnlyNamesHoldingThemAndEveryTableStays) {
  const std::string tables = "SELECT name FROM sqlite_master ORDER BY name";
  const std::string catalogueBefore = Sql(Catalogue(), tables);
  // Each text tries to end the quoted string or to widen the pattern. Handled as plain text it can
  // match only names that contain it literally.
  for (const std::string text : {"x' OR 1=1 --", "'); DROP TABLE fonts; --", "%' OR '%'='", "\\' OR 1=1 --"}) {
    SCOPED_TRACE(text);
    for (const char* key : {"fullfontname", "family", "foundry", "comment"}) {
      // instr knows no wildcards, so the expected ids follow from a plain substring search. For a
      // font without a comment it yields null, and the row is left out.
      const std::string hand = kHand + "instr(" +
                               (std::string(key) == "family"    ? "f.name"
                                : std::string(key) == "foundry" ? "(SELECT name FROM foundries WHERE id = d.foundry_id)"
                                : std::string(key) == "comment" ? "u.comment"
                                                                : "d.fullfontname") +
                               ", '" + std::regex_replace(text, std::regex("'"), "''") + "') > 0";
      // Text and key together make the display name, so each combination is stored as a view of
      // its own.
      EXPECT_EQ(CompileAndWait(text + key, {std::string(key) + "=" + text, std::string(key) + "op=like"}).FontIds(),
                Ids(Catalogue(), hand));
    }
    // No tag has such a name, so the list is valid but selects no font.
    EXPECT_TRUE(CompileAndWait(text + "tags", {"tags=" + text}).FontIds().empty());
  }
  // Font 10 really has this text in its name. Finding it alone shows that the search does work and
  // the empty results above aren't just failures.
  EXPECT_EQ(CompileAndWait("x", {"fullfontname=x' OR 1=1 --", "fullfontnameop=like"}).FontIds(),
            (std::vector<std::int64_t>{10}));
  // Names in sqlite_master cover tables and indexes alike, so one dropped or added would show
  // here.
  EXPECT_EQ(Sql(Catalogue(), tables), catalogueBefore);
  EXPECT_EQ(Sql(Catalogue(), "SELECT count(*) FROM fonts"), "13\n");
  // The stored statement keeps the text form, the search text quoted in it.
  EXPECT_EQ(Sql(Views(), "SELECT query FROM views WHERE displayname = 'x'"),
            "SELECT DISTINCT T1.id AS font_id FROM fonts AS T1, fonts_data AS T2 WHERE T1.id = T2.font_id AND "
            "fullfontname LIKE '%x'' OR 1=1 --%' ESCAPE '\\'\n");
}

TEST_F(ViewGenerator, EdgeSourcesCompileAsViewsOrGetNoReply) {
  // No fields section: an empty view, still answered.
  ASSERT_TRUE(Compile(*fClient, ++fViewId, "[ident]\r\ndispname=Empty\r\n"));
  TViewReply empty = Receive(*fClient);
  EXPECT_EQ(empty.ViewId, static_cast<std::uint32_t>(fViewId));
  // An empty view is answered with all three sets present and without rows, not with sets left
  // out.
  ASSERT_TRUE(empty.Sets[0] && empty.Sets[1] && empty.Sets[2]);
  EXPECT_EQ(empty.Sets[0]->NumRows(), 0);
  EXPECT_EQ(empty.Sets[1]->NumRows(), 0);

  // An empty tag list, or one of only commas, selects nothing.
  EXPECT_TRUE(CompileAndWait("blank tags", {"tags= "}).FontIds().empty());
  EXPECT_TRUE(CompileAndWait("comma tags", {"tags=, ,"}).FontIds().empty());
  // Tags are cleaned: duplicates without regard to case go.
  EXPECT_EQ(CompileAndWait("clean tags", {"tags=Serif, sans ,SERIF"}).FontIds(), (std::vector<std::int64_t>{13}));
  // Trimming and dropping SERIF leaves two names, sorted without regard to case. The count has to
  // follow the cleaned list: with 3 in HAVING no font could reach it, and the view would be empty
  // instead of showing font 13.
  EXPECT_NE(Sql(Views(), "SELECT query FROM views WHERE displayname = 'clean tags'")
                .find("IN ('sans','Serif')   GROUP BY     T7.font_id   HAVING     COUNT(T7.tag_id) = 2"),
            std::string::npos);
  // A between whose upper bound is not above the lower adds nothing.
  EXPECT_EQ(CompileAndWait("no range", {"weight=400", "weightop=between", "weightr=400"}).FontIds(),
            Ids(Catalogue(), kHand + "1"));

  // A text operator other than "like" fails the compile: no reply.
  const std::uint64_t replies = Node().RepliesSent();
  // The assertion covers only the sending. That the compile failed is seen from the unchanged
  // reply count.
  ASSERT_TRUE(Compile(*fClient, ++fViewId, Source("contains", {"family=Sans", "familyop=contains"})));
  ExpectNoReplyPending(replies);
}

TEST_F(ViewGenerator, ActiveViewHoldsLoadedFontsAndSessionOnlyFontsInBothSets) {
  ASSERT_TRUE(SendHeader(*fClient, cmdACTI, 41, u"%active%"));
  TViewReply active = Receive(*fClient);
  EXPECT_EQ(active.ViewId, 41u);
  ASSERT_TRUE(active.Sets[0] && active.Sets[1] && active.Sets[2]);
  // Fonts 1, 3 and 11 are loaded and two rows stand in active_unknown, which makes 5.
  const int expected = std::stoi(Sql(Catalogue(), "SELECT (SELECT count(*) FROM fonts WHERE loaded = 'Y') + "
                                                  "(SELECT count(*) FROM active_unknown)"));
  EXPECT_EQ(expected, 5);
  EXPECT_EQ(active.Sets[0]->NumRows(), expected);
  EXPECT_EQ(active.Sets[1]->NumRows(), expected);
  // Catalogue fonts come first, by id. Session-only fonts have no id of their own and are both
  // given -1.
  EXPECT_EQ(active.Column(0, "font_id"), (std::vector<std::string>{"1", "3", "11", "-1", "-1"}));
  EXPECT_EQ(active.Column(1, "font_id"), active.Column(0, "font_id"));
  // The second session font has family id 101 and gets that family's name, not the text 'ignored'
  // in its row. The first has family id 0 and keeps its own text.
  EXPECT_EQ(active.Column(0, "family"),
            (std::vector<std::string>{"DejaVu Sans", "DejaVu Serif", "DejaVu Sans", "Session", "DejaVu Sans"}));
  // 2.37 is read as an integer, hence "2".
  EXPECT_EQ(active.Column(0, "version"), (std::vector<std::string>{"2", "2", "1000", "-1", "-1"}));
  // The font without user data or foundry row is answered with defaults.
  EXPECT_EQ(active.Column(1, "rating"), (std::vector<std::string>{"80", "40", "0", "0", "0"}));
  EXPECT_EQ(active.Column(1, "comment"), (std::vector<std::string>{"great for 50% layouts", "body text", "", "", ""}));
  // Font 11 names foundry 99, which has no row. It is answered with 0 and "--", like the session
  // fonts.
  EXPECT_EQ(active.Column(1, "foundry_id"), (std::vector<std::string>{"101", "101", "0", "0", "0"}));
  EXPECT_EQ(active.Column(1, "foundry"), (std::vector<std::string>{"DejaVu fonts", "DejaVu fonts", "--", "--", "--"}));
  EXPECT_EQ(active.Column(1, "grouped"), (std::vector<std::string>{"Y", "Y", "N", "N", "N"}));
  // The tag ids of a font are joined by commas in ascending order.
  EXPECT_EQ(active.Column(1, "tags"), (std::vector<std::string>{"101,102", "1,102", "", "", ""}));
  EXPECT_EQ(active.Column(1, "collection_id"), (std::vector<std::string>{"1", "3", "11", "-1", "-1"}));
  EXPECT_EQ(active.Column(1, "installed"), (std::vector<std::string>{"Y", "N", "N", "N", "N"}));
  // The third set has one row per tag in use: 1, 101 and 102 among the fonts shown.
  EXPECT_EQ(active.Column(2, "tag_id").size(), 3u);
  // Same through a stored view: a font without user data row is in both sets.
  ASSERT_TRUE(SendHeader(*fClient, cmdVNAM, 42, u"%active%"));
  TViewReply stored = Receive(*fClient);
  // The stored view of the same name selects from the catalogue alone, so the two session-only
  // fonts are missing here.
  EXPECT_EQ(stored.Column(0, "font_id"), (std::vector<std::string>{"1", "3", "11"}));
  EXPECT_EQ(stored.Column(1, "font_id"), stored.Column(0, "font_id"));
}

// The tags a view shows follow changes of the catalogue made elsewhere, on
// whichever worker answers (each keeps the tag pairs it read last).
TEST_F(ViewGenerator, TagsFollowTheCatalogueOnEveryWorker) {
  std::int32_t id = 50;
  // Returns the tags cell of each of the five fonts, followed by the number of fonts for each tag.
  // Both must change together, as they come from the same tag pairs.
  const auto tags = [&] {
    const std::int32_t view = ++id;
    EXPECT_TRUE(SendHeader(*fClient, cmdACTI, view, u"%active%"));
    TViewReply reply = Receive(*fClient);
    std::vector<std::string> both = reply.Column(1, "tags");
    for (const std::string& count : reply.Column(2, "num"))
      both.push_back(count);
    return both;
  };
  // The test can't choose which worker answers. Two rounds per worker give each a good chance to
  // have read the pairs before the change and to be asked again after it.
  for (int round = 0; round < 2 * TViewGeneratorPool::kWorkers; ++round)
    EXPECT_EQ(tags(), (std::vector<std::string>{"101,102", "1,102", "", "", "", "1", "1", "2"})) << round;
  // Written by another process, so the service is not told of it. Font 1 loses tag 101 and font 3
  // gains 103; the row of 101 therefore disappears from the counts and one for 103 appears at the
  // end.
  Sql(Catalogue(), "INSERT INTO tags_fonts (tag_id, font_id) VALUES (103, 3); DELETE FROM tags_fonts WHERE tag_id = "
                   "101 AND font_id = 1");
  for (int round = 0; round < 2 * TViewGeneratorPool::kWorkers; ++round)
    EXPECT_EQ(tags(), (std::vector<std::string>{"102", "1,102,103", "", "", "", "1", "2", "1"})) << round;
}

TEST_F(ViewGenerator, NamedAndGroupViews) {
  ASSERT_TRUE(SendHeader(*fClient, cmdVNAM, 1, u"%nosuchview%"));
  TViewReply missing = Receive(*fClient);
  // An unknown name is no error: the client gets its answer, with three empty sets.
  for (const auto& set : missing.Sets) {
    ASSERT_TRUE(set);
    EXPECT_EQ(set->NumRows(), 0);
  }
  // The first request has to create the view's table, the second finds it there. The row must look
  // the same after both: table name made from the id with at least three digits, valid and
  // created.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(SendHeader(*fClient, cmdVNAM, 2 + round, u"%serif%"));
    EXPECT_EQ(Receive(*fClient).FontIds(), (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(Sql(Views(), "SELECT tablename || valid || created FROM views WHERE name = '%serif%'"),
              Sql(Views(), "SELECT printf('view%03dYY', id) FROM views WHERE name = '%serif%'"));
  }
  const struct {
    std::uint32_t group;
    bool recursive;
    // Font 1 is in group 101 and again in its subgroup 102, yet the recursive view lists it once.
    // Without recursion only the group's own font remains. Group 999 doesn't exist and is answered
    // with empty sets.
    std::vector<std::int64_t> fonts;
  } groups[] = {{101, true, {1, 2, 3, 4}}, {101, false, {1}}, {102, true, {1, 2}}, {999, true, {}}};
  for (const auto& g : groups) {
    std::array<std::uint8_t, 32> params{};
    // The group id goes in with its low byte first, and the recursive flag is byte 4. Bytes 2 and
    // 3 may stay 0 as these ids are below 65536.
    params[0] = static_cast<std::uint8_t>(g.group);
    params[1] = static_cast<std::uint8_t>(g.group >> 8);
    params[4] = g.recursive;
    ASSERT_TRUE(SendHeader(*fClient, cmdVGRP, 10, u"%group%", params));
    TViewReply reply = Receive(*fClient);
    EXPECT_EQ(reply.FontIds(), g.fonts) << g.group << " " << g.recursive;
    EXPECT_EQ(reply.Column(1, "font_id").size(), g.fonts.size());
    ASSERT_TRUE(reply.Sets[2]);
    // Group views bring no tag counts, but the set itself is still sent.
    EXPECT_EQ(reply.Sets[2]->NumRows(), 0);
  }
}

// The change counter in the header of a database file, which every commit
// that changes the file moves on.
std::uint32_t ChangeCounter(const std::string& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  // Unsigned bytes keep values from 128 up from turning negative in the shifts. The array starts
  // zeroed, so a missing file reads as 0.
  unsigned char bytes[28] = {};
  in.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  // The counter is stored high byte first at offset 24: the bytes 0, 0, 1, 2 make 258.
  return std::uint32_t{bytes[24]} << 24 | std::uint32_t{bytes[25]} << 16 | std::uint32_t{bytes[26]} << 8 | bytes[27];
}

// A view's own table follows its fonts, and is only written when they changed.
TEST_F(ViewGenerator, AViewsTableIsWrittenOnlyWhenItsFontsChange) {
  // Ordering by rowid shows the ids in the order in which they were stored, not merely which ones
  // there are.
  const std::string table = "SELECT group_concat(font_id) FROM (SELECT font_id FROM view%.3d ORDER BY rowid)";
  const std::string id = Sql(Views(), "SELECT id FROM views WHERE name = '%serif%'");
  // stoi stops at the newline that ends the program's output, so the id needs no trimming.
  const std::string rows = SafeFormat(table, {std::stoi(id)});
  ASSERT_TRUE(SendHeader(*fClient, cmdVNAM, 1, u"%serif%"));
  EXPECT_EQ(Receive(*fClient).FontIds(), (std::vector<std::int64_t>{3, 4}));
  // Taken after the first request, as that one creates and fills the table and so writes the file.
  const std::uint32_t evaluated = ChangeCounter(Views());
  ASSERT_TRUE(SendHeader(*fClient, cmdVNAM, 2, u"%serif%"));
  EXPECT_EQ(Receive(*fClient).FontIds(), (std::vector<std::int64_t>{3, 4}));
  // The second request evaluates the view to the same fonts. An unchanged counter shows that
  // nothing at all was written to the views database.
  EXPECT_EQ(ChangeCounter(Views()), evaluated) << "the same fonts again";
  EXPECT_EQ(Sql(Views(), rows), "3,4\n");

  // Makes font 1 a serif font in the catalogue only. The view's row still says valid, so the new
  // font can appear only if the view is evaluated again.
  Sql(Catalogue(), "UPDATE fonts_data SET classification = 1 WHERE font_id = 1");
  ASSERT_TRUE(SendHeader(*fClient, cmdVNAM, 3, u"%serif%"));
  EXPECT_EQ(Receive(*fClient).FontIds(), (std::vector<std::int64_t>{1, 3, 4}));
  EXPECT_NE(ChangeCounter(Views()), evaluated);
  EXPECT_EQ(Sql(Views(), rows), "1,3,4\n");
  // The changed list went into the same table: name and flags are as before.
  EXPECT_EQ(Sql(Views(), "SELECT tablename || valid || created FROM views WHERE name = '%serif%'"),
            SafeFormat("view%.3dYY\n", {std::stoi(id)}));
}

TEST_F(ViewGenerator, UserViewsAreSavedListedRenamedAndDeleted) {
  CompileAndWait("My View's 50%", {"family=Serif", "familyop=like"});
  const std::string name = Sql(Views(), "SELECT name FROM views WHERE displayname = 'My View''s 50%'");
  // The stored name is derived from the display name in lower case, with underscores for other
  // characters, and ends in four hexadecimal digits that the test can't predict.
  EXPECT_TRUE(std::regex_match(name, std::regex("my_view_s_50_[0-9A-F]{4}\n"))) << name;
  // The same display name again updates that view.
  EXPECT_EQ(CompileAndWait("My View's 50%", {"family=Sans", "familyop=like"}).FontIds(),
            Ids(Catalogue(), kHand + "f.name LIKE '%Sans%'"));
  // Still one row with the same name: the second compile replaced source and statement and kept
  // the view's identity.
  EXPECT_EQ(Sql(Views(), "SELECT count(*), name, type, autoupdate FROM views WHERE displayname = 'My View''s 50%'"),
            "1|" + name.substr(0, name.size() - 1) + "|U|N\n");
  // Cuts off the newline of the program's output, which is no part of the name.
  const std::u16string viewName = Utf8ToUtf16(name.substr(0, name.size() - 1));

  ASSERT_TRUE(SendHeader(*fClient, cmdVSRC, 5, viewName));
  TViewReply source = Receive(*fClient);
  EXPECT_EQ(source.ViewId, 5u);
  EXPECT_EQ(source.Column(0, "source"), (std::vector<std::string>{Source("My View's 50%", {"family=Sans", "familyop=like"})}));
  // Only the first block carries the source; the others are not sent, so they are null rather than
  // empty.
  EXPECT_FALSE(source.Sets[1]);
  EXPECT_FALSE(source.Sets[2]);

  ASSERT_TRUE(SendHeader(*fClient, cmdVLST, 6, u"%viewlist%", {0}));
  // A first parameter byte of 0 asks for the views of type 'S', so the user view made above must
  // not be counted.
  EXPECT_EQ(Receive(*fClient).Column(0, "name").size(), std::stoul(Sql(Views(), "SELECT count(*) FROM views WHERE type = 'S'")));

  // One name field carries both display names, old and new, separated by a newline. The reply is
  // the list of user views after the change.
  ASSERT_TRUE(SendHeader(*fClient, cmdVREN, 7, u"My View's 50%\nRenamed"));
  EXPECT_EQ(Receive(*fClient).Column(0, "displayname"), (std::vector<std::string>{"Renamed"}));
  // A view never evaluated has no table; deleting it still removes it.
  Sql(Views(), "INSERT INTO views (name, displayname, type) VALUES ('fresh', 'Fresh', 'U')");
  ASSERT_TRUE(SendHeader(*fClient, cmdVDEL, 8, u"fresh"));
  // A delete is likewise answered with the user views that remain.
  EXPECT_EQ(Receive(*fClient).Column(0, "name"), (std::vector<std::string>{name.substr(0, name.size() - 1)}));
  ASSERT_TRUE(SendHeader(*fClient, cmdVDEL, 9, viewName));
  EXPECT_EQ(Receive(*fClient).Sets[0]->NumRows(), 0);
  ASSERT_TRUE(SendHeader(*fClient, cmdVDEL, 10, u"nosuchview"));
  // Deleting a name that doesn't exist is answered too, so the client isn't left waiting.
  EXPECT_EQ(Receive(*fClient).ViewId, 10u);
  EXPECT_EQ(Sql(Views(), "SELECT count(*) FROM views WHERE type = 'U'"), "0\n");
  // Looks for tables named like a view's table that no row refers to; deleting a view has to take
  // its table along.
  EXPECT_EQ(Sql(Views(), "SELECT count(*) FROM sqlite_master WHERE name GLOB 'view[0-9]*' AND name NOT IN (SELECT tablename FROM views)"),
            "0\n");
}

TEST_F(ViewGenerator, FontFilesWithErrorsAreListed) {
  // The three rows differ so that only the first qualifies: the second is not available, and the
  // third has error code 3 instead of 2.
  Sql(Catalogue(),
      "INSERT INTO resource_paths (id, folder, folder_upname, path, path_upname) VALUES (501, 'f', 'F', '/fonts/', "
      "'/FONTS/');"
      "INSERT INTO resources_error (file_name, file_extension, file_full_name, file_path_id, file_size, file_created, "
      "file_modified, available, error_reason, error_count, error_code, signature1, signature2, signature3) VALUES "
      "('bad', '.ttf', 'bad.ttf', 501, 10, 0, 0, 'Y', 'No HEAD table found', 1, 2, '', 0, 0),"
      "('gone', '.ttf', 'gone.ttf', 501, 10, 0, 0, 'N', 'x', 1, 2, '', 0, 0),"
      "('fine', '.otf', 'fine.otf', 501, 10, 0, 0, 'Y', 'x', 1, 3, '', 0, 0);");
  ASSERT_TRUE(SendHeader(*fClient, cmdVRER, 3, u"%reserror%"));
  TViewReply errors = Receive(*fClient);
  EXPECT_EQ(errors.Column(0, "file_name"), (std::vector<std::string>{"bad.ttf"}));
  EXPECT_EQ(errors.Column(0, "path"), (std::vector<std::string>{"/fonts/"}));
}

TEST_F(ViewGenerator, MalformedAndOutdatedRequestsGetNoReplyAndAreLetGo) {
  // A compile request older than the connection's newest one is not answered.
  fViewId = 4;
  // CompileAndWait adds one first, so this compile carries id 5 and the 4 sent next is older.
  CompileAndWait("five", {"loaded=1"});
  std::uint64_t replies = Node().RepliesSent();
  ASSERT_TRUE(Compile(*fClient, 4, Source("four", {"loaded=1"})));
  ExpectNoReplyPending(replies);
  // The same id again is answered.
  fViewId = 4;
  // Id 5 once more. The list request inside ExpectNoReplyPending already used 6, so only compile
  // requests count for what is newest.
  CompileAndWait("five again", {"loaded=1"});
  // The outdated request was dropped before it had any effect: its view was not stored either.
  EXPECT_EQ(Sql(Views(), "SELECT count(*) FROM views WHERE displayname = 'four'"), "0\n");

  replies = Node().RepliesSent();
  // One byte short of a whole header.
  TQVLMXCommandRef shortHeader(TQVLMXCommand::Create(TViewRequestHeader::kSize - 1));
  ASSERT_TRUE(Send(*fClient, cmdVNAM, std::move(shortHeader)));
  TQVLMXCommandRef overlong = BuildCompileRequest(100, u"[fields]");
  // The character count stands at offset 4. It now claims 1000 where "[fields]" has 8, so a reader
  // trusting it would run past the packet.
  overlong->WriteUInt32(4, 1000);  // more characters than it carries
  ASSERT_TRUE(Send(*fClient, cmdVCMP, std::move(overlong)));
  // Six bytes can't hold the view id and the character count, which take four each.
  TQVLMXCommandRef stub(TQVLMXCommand::Create(6));
  ASSERT_TRUE(Send(*fClient, cmdVCMP, std::move(stub)));
  // A rename needs exactly one newline: this name has none, the next has two.
  ASSERT_TRUE(SendHeader(*fClient, cmdVREN, 101, u"Old"));
  ASSERT_TRUE(SendHeader(*fClient, cmdVREN, 102, u"Old\nNew\nNewer"));
  ASSERT_TRUE(SendHeader(*fClient, cmdVLST, 103, u"%viewlist%", {7}));  // no such section
  ASSERT_TRUE(SendHeader(*fClient, QVLMXSig("VXYZ"), 104));
  // A stored query the database rejects fails its evaluation: no reply,
  // and the view keeps no table.
  Sql(Views(), "INSERT INTO views (name, displayname, type, query) VALUES ('broken', 'Broken', 'U', "
               "'SELECT font_id FROM no_such_table')");
  ASSERT_TRUE(SendHeader(*fClient, cmdVNAM, 105, u"broken"));
  // One check covers everything sent since the counter was read. Each request must also have been
  // let go, or PendingCount would never reach 0.
  ExpectNoReplyPending(replies);
  EXPECT_EQ(Sql(Views(), "SELECT tablename IS NULL OR tablename = '' FROM views WHERE name = 'broken'"), "1\n");
}

TEST_F(ViewGenerator, OfABacklogTheOldestRequestIsSkipped) {
  // Four active views hold the four workers while the catalogue is being
  // written; three requests wait behind them.
  std::unique_ptr<TMREWSClient> writer = fInstance->MainDBSync()->NewClient("test writer");
  writer->BeginWrite();
  // One at a time: packets of one connection may reach the node in any order.
  for (std::int32_t id = 1; id <= 4; ++id) {
    ASSERT_TRUE(SendHeader(*fClient, cmdACTI, id, u"%active%"));
    // Waiting for each job to start fixes the order and makes sure that it occupies a worker. The
    // 4 has to agree with kWorkers: with fewer workers this wait would fail, with more the
    // requests below would not queue up.
    ASSERT_TRUE(Eventually([&] { return BusyWorkers() == id; }));
  }
  for (std::int32_t id = 5; id <= 7; ++id) {
    ASSERT_TRUE(SendHeader(*fClient, cmdVLST, id, u"%viewlist%", {0}));
    // With all workers held, the lists stay in the queue: ids 5, 6 and 7 bring it to 1, 2 and 3
    // jobs.
    ASSERT_TRUE(Eventually([&] { return Pool().JobCount() == id - 4; }));
  }
  // Has to come before the first Receive, as no reply can be made while the lock is held.
  writer->EndWrite();
  std::set<std::uint32_t> answered;
  // Seven requests less the one that is skipped. A set is compared because the workers finish in
  // any order.
  for (int i = 0; i < 6; ++i)
    answered.insert(Receive(*fClient).ViewId);
  EXPECT_EQ(answered, (std::set<std::uint32_t>{1, 2, 3, 4, 6, 7}));
  // The skipped request has to be released as well, though nothing was sent for it.
  ASSERT_TRUE(Eventually([&] { return Node().PendingCount() == 0; }));
  // Makes sure that the answer to 5 isn't merely late.
  EXPECT_FALSE(fClient->Receive(200));
}

TEST_F(ViewGenerator, AClientThatLeavesMidViewGetsNoReply) {
  // A second connection, so that fClient can show afterwards that others are still served.
  std::unique_ptr<RawClient> leaving = Connect();
  std::unique_ptr<TMREWSClient> writer = fInstance->MainDBSync()->NewClient("test writer");
  writer->BeginWrite();
  ASSERT_TRUE(SendHeader(*leaving, cmdACTI, 1, u"%active%"));
  // The job must already be running when the client goes; closing earlier would test a request
  // that never started.
  ASSERT_TRUE(Eventually([&] { return BusyWorkers() == 1; }));
  leaving->Close();
  // Waits until the server has noticed the closing and only fClient's socket is left. Releasing
  // the lock sooner could let the reply go out to a connection that still looks open.
  ASSERT_TRUE(Eventually([&] { return Connector().Router().ActiveSockets().Count() == 1; }));
  writer->EndWrite();
  ASSERT_TRUE(Eventually([&] { return Node().PendingCount() == 0; }));
  // The instance is new for this test and nothing has been asked before, so the count is exactly
  // 0.
  EXPECT_EQ(Node().RepliesSent(), 0u);
  // The other client is served as before.
  ASSERT_TRUE(SendHeader(*fClient, cmdACTI, 2, u"%active%"));
  EXPECT_EQ(Receive(*fClient).ViewId, 2u);
}

TEST_F(ViewGenerator, AStoredViewHoldsAtMost50000Fonts) {
  // Ids 1000 to 51009 are 50010 fonts, ten more than a view may hold. They need font data and an
  // existing family, 101, to be shown at all.
  Sql(Catalogue(),
      "WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i + 1 FROM n WHERE i < 51009) "
      "INSERT INTO fonts (id, collection_id) SELECT i, i FROM n;"
      "INSERT INTO fonts_data (font_id, fullfontname, family_id) SELECT id, 'Bulk ' || id, 101 FROM fonts WHERE id "
      ">= 1000;");
  // The view is written straight into the database, so its statement doesn't pass through the
  // compiler. It reads the catalogue under the schema name fonts.
  Sql(Views(), "INSERT INTO views (name, displayname, type, query) VALUES ('bulk', 'Bulk', 'U', 'SELECT id AS "
               "font_id FROM fonts.fonts WHERE id >= 1000')");
  ASSERT_TRUE(SendHeader(*fClient, cmdVNAM, 1, u"bulk"));
  TViewReply bulk = Receive(*fClient);
  // Both sets are cut at the same number, which they must be, as sets of different row counts are
  // never answered.
  EXPECT_EQ(bulk.Sets[0]->NumRows(), 50000);
  EXPECT_EQ(bulk.Sets[1]->NumRows(), 50000);
}

TEST_F(ViewGeneratorCorpus, ViewsOfRealFontsSelectWhatHandWrittenSQLSelects) {
  // Guards against a corpus with too few fonts, where the comparisons below would prove little.
  ASSERT_GT(fFonts, 200);
  // Many hand queries take another route than the compiled statement, such as instr over lower
  // case text or equality with the whole comment, so the same mistake is unlikely on both sides.
  const struct {
    std::vector<std::string> fields;
    std::string hand;
  } cases[] = {
      {{"family=DejaVu", "familyop=like"}, kHand + "f.name LIKE '%DejaVu%'"},
      {{"weight=400", "weightop=between", "weightr=500"}, kHand + "d.weight BETWEEN 400 AND 500"},
      {{"weight=600", "weightop=above", "italic=1"}, kHand + "d.weight > 600 AND d.italic = 'Y'"},
      {{"monospaced=1"}, kHand + "d.monospaced = 'Y'"},
      {{"fontname=Sans Bold", "fontnameop=like"}, kHand + "instr(lower(f.name || ' ' || d.style), 'sans bold') > 0"},
      {{"fullfontname=Bold Italic", "fullfontnameop=like", "family=Noto", "familyop=like"},
       kHand + "instr(lower(d.fullfontname), 'bold italic') > 0 AND f.name LIKE 'Noto%'"},
      {{"foundry=dejavu", "foundryop=like"},
       kHand + "d.foundry_id IN (SELECT id FROM foundries WHERE name = 'DejaVu fonts')"},
      {{"tags=sans, -SERIF, favourite"},
       kHand + Tagged("Sans") + " AND " + Tagged("Favourite") + " AND NOT " + Tagged("Serif")},
      {{"tags=Bob's,Mono"}, kHand + Tagged("Bob''s") + " AND " + Tagged("Mono")},
      {{"tags=Serif", "comment=50%", "commentop=like"},
       kHand + Tagged("Serif") + " AND u.comment = 'for the 50% layout'"},
      {{"comment=o'brien", "commentop=like", "loaded=1"}, kHand + "u.comment LIKE 'O''Brien%' AND o.loaded = 'Y'"},
      {{"comment=_", "commentop=like"}, kHand + "u.comment = 'body_text'"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hand);
    const std::vector<std::int64_t> expected = Ids(Catalogue(), c.hand);
    // Every case picks some of the fonts, none all of them.
    EXPECT_FALSE(expected.empty());
    // A condition that was silently dropped would select every font, so no expected result may be
    // that large.
    EXPECT_LT(expected.size(), static_cast<std::size_t>(fFonts));
    TViewReply reply = CompileAndWait("corpus " + std::to_string(++n), c.fields);
    EXPECT_EQ(reply.FontIds(), expected);
    ASSERT_TRUE(reply.Sets[1]);
    // Compared without sorting: a client pairs static and dynamic data by row, so the order must
    // agree as well.
    EXPECT_EQ(reply.Column(1, "font_id"), reply.Column(0, "font_id"));
  }

  // The font list's other sources over the same fonts.
  ASSERT_TRUE(SendHeader(*fClient, cmdACTI, 900, u"%active%"));
  // This catalogue adds no session-only fonts, so the active view is just the loaded ones.
  EXPECT_EQ(Receive(*fClient).FontIds(), Ids(Catalogue(), "SELECT id FROM fonts WHERE loaded = 'Y'"));
  std::array<std::uint8_t, 32> work{};
  // 301 is 1 * 256 + 45: byte 0 gets 45, byte 1 gets 1. Byte 4 asks for the subgroups too.
  work[0] = 301 & 0xFF, work[1] = 301 >> 8, work[4] = 1;
  ASSERT_TRUE(SendHeader(*fClient, cmdVGRP, 901, u"%group%", work));
  const TViewReply group = Receive(*fClient);
  // Group 301 is the root of all groups here, so its recursive view equals every grouped font.
  // DISTINCT is needed because some fonts are in more than one group.
  EXPECT_EQ(group.FontIds(), Ids(Catalogue(), "SELECT DISTINCT font_id FROM groups_fonts"));
  EXPECT_EQ(group.Column(1, "font_id"), group.Column(0, "font_id"));
  ASSERT_TRUE(SendHeader(*fClient, cmdVNAM, 902, u"%sansserif%"));
  const TViewReply sans = Receive(*fClient);
  // The rows written by Load set no classification, so nothing is claimed about which fonts
  // appear, only that both sets have the same length.
  EXPECT_EQ(sans.Sets[0]->NumRows(), sans.Sets[1]->NumRows());
}

} // namespace viewgenerator_test
} // namespace
} // namespace qv::testing
