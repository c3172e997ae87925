// The loaded fonts monitor in a running service: dumps matched against the
// catalogue into active_loaded and active_unknown, the operator's rows
// confirmed by the dump of their update id, and dumps it must not take.
#include "service/tests/fontstatus_fixture.h"

#include <random>

namespace qv {
namespace {
namespace loadedfonts_test {

using testing::DumpTable;
using testing::TDumpFont;

class LoadedFonts : public testing::FontStatusServiceTest {};

TEST_F(LoadedFonts, AnOperatorsLoadIsConfirmedByTheDumpOfItsUpdateIdAndNoEarlierOne) {
  auto conn = Catalogue();
  const testing::TCatalogueFont font = testing::InsertCatalogueFont(*conn, 1, "/fonts/DejaVuSans.ttf", "DejaVu Sans");
  Start();
  // A first crossmatch: the monitor has done with its start (which drops
  // the operator's rows of an earlier boot).
  DumpAndMatch(0, DumpTable("1000", {}));
  // The font operator loaded the font in the session under update id 7.
  testing::Exec(*conn, "INSERT INTO active_loaded (font_id, resource_id, origin, uid) VALUES (" +
                           std::to_string(font.FontId) + ", " + std::to_string(font.ResourceId) + ", 1, 7)");
  conn->Disconnect();
  const std::string loaded = DumpTable("1000", {{"DejaVu Sans", "DejaVu Sans", "Book"}});
  const auto origin = [&] { return Query("SELECT origin, uid FROM active_loaded"); };

  DumpAndMatch(0, loaded);
  EXPECT_EQ(origin(), "1|7\n");
  DumpAndMatch(5, loaded);
  EXPECT_EQ(origin(), "1|7\n");
  EXPECT_EQ(Loaded().UpdateId(), 5);
  DumpAndMatch(3, loaded);  // older than the last: not taken
  EXPECT_EQ(Loaded().UpdateId(), 5);
  DumpAndMatch(7, loaded);
  EXPECT_EQ(origin(), "2|7\n");
  EXPECT_EQ(Query("SELECT loaded FROM fonts"), "Y\n");

  // Gone from the session: the row and the flag go.
  DumpAndMatch(8, DumpTable("1000", {}));
  EXPECT_EQ(origin(), "");
  EXPECT_EQ(Query("SELECT loaded FROM fonts"), "N\n");
  // A table without rows is no dump; update id 0 is always taken.
  const uint64_t dumps = Loaded().DumpCount();
  Dump(9, DumpTable(nullptr, {}));
  EXPECT_EQ(Loaded().DumpCount(), dumps);
  EXPECT_EQ(Loaded().UpdateId(), 8);
  DumpAndMatch(0, DumpTable("1000", {}));
  EXPECT_EQ(Loaded().UpdateId(), 0);
}

TEST_F(LoadedFonts, FontsTheCatalogueLacksAreUnknownWithTheirFamilyAndVerticalTwinsGo) {
  auto conn = Catalogue();
  const testing::TCatalogueFont known = testing::InsertCatalogueFont(*conn, 1, "/fonts/Known.ttf", "Known Sans");
  testing::Exec(*conn, "UPDATE fonts SET installed = 'Y' WHERE id = " + std::to_string(known.FontId));
  testing::InsertCatalogueFont(*conn, 2, "/fonts/Idle.ttf", "Idle Sans");  // neither installed nor loaded
  conn->Disconnect();
  Start();
  DumpAndMatch(0, DumpTable("1000", {{"Known Sans", "Known"},
                                     {"Idle Sans", "Idle"},
                                     {"Mystery Sans", "Mystery"},
                                     {"Mincho", "Mincho"},
                                     {"@Mincho", "@Mincho"},
                                     {"@Lonely", "@Lonely"}}));
  EXPECT_EQ(Query("SELECT font_id, origin, uid FROM active_loaded"), std::to_string(known.FontId) + "|0|0\n");
  EXPECT_EQ(Query("SELECT fullfontname, family, T2.name, T2.upname FROM active_unknown AS T1 LEFT JOIN families AS "
                  "T2 ON T2.id = T1.family_id ORDER BY fullfontname"),
            "@Lonely|@Lonely|@Lonely|@LONELY\nIdle Sans|Idle|Idle|IDLE\nMincho|Mincho|Mincho|MINCHO\n"
            "Mystery Sans|Mystery|Mystery|MYSTERY\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM families WHERE signature = " +
                  std::to_string(TCRC32Hash::Signature("MYSTERY"))),
            "1\n");
  EXPECT_EQ(Query("SELECT value FROM system WHERE name = 'crossmatched'"), "1\n");
  EXPECT_TRUE(CrossmatchDone());

  // The next dump: one unknown font gone, one new; its family is found again.
  DumpAndMatch(0, DumpTable("1000", {{"Known Sans", "Known"}, {"Mystery Sans Bold", "Mystery", "Bold"}}));
  EXPECT_EQ(Query("SELECT fullfontname FROM active_unknown ORDER BY fullfontname"), "Mystery Sans Bold\n");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM families WHERE upname = 'MYSTERY'"), "1\n");
}

// The dump held when the operator uninstalls a font still lists it until the
// session's dump of that operation comes: matched again meanwhile (the
// installed fonts monitor's pass wakes a crossmatch), the font is no unknown
// loaded font, which would make its next install succeed without loading it.
TEST_F(LoadedFonts, ADumpOlderThanTheLastOperationAddsNoUnknownFonts) {
  auto conn = Catalogue();
  const testing::TCatalogueFont font = testing::InsertCatalogueFont(*conn, 1, "/fonts/DejaVuSans.ttf", "DejaVu Sans");
  testing::Exec(*conn, "UPDATE fonts SET installed = 'Y' WHERE id = " + std::to_string(font.FontId));
  conn->Disconnect();
  Start();
  const std::string before = DumpTable("1000", {{"DejaVu Sans", "DejaVu Sans", "Book"}});
  DumpAndMatch(5, before);
  ASSERT_EQ(Query("SELECT font_id FROM active_loaded"), std::to_string(font.FontId) + "\n");

  // The operation of update id 6 uninstalls and unloads it.
  auto uninstall = Catalogue();
  testing::Exec(*uninstall, "DELETE FROM active_loaded");
  testing::Exec(*uninstall, "UPDATE fonts SET installed = 'N', loaded = 'N'");
  uninstall->Disconnect();
  Loaded().OperationEnded(6);
  DumpAndMatch(5, before);
  EXPECT_EQ(Query("SELECT fullfontname FROM active_unknown"), "");
  EXPECT_EQ(Query("SELECT COUNT(*) FROM active_loaded"), "0\n");

  // The operation's own dump and later ones are matched as ever.
  DumpAndMatch(6, DumpTable("1000", {{"Mystery Sans", "Mystery"}}));
  EXPECT_EQ(Query("SELECT fullfontname FROM active_unknown"), "Mystery Sans\n");
  Loaded().OperationEnded(4);  // an older operation changes nothing
  DumpAndMatch(0, DumpTable("1000", {{"Mystery Sans", "Mystery"}, {"DejaVu Sans", "DejaVu Sans", "Book"}}));
  EXPECT_EQ(Query("SELECT fullfontname FROM active_unknown ORDER BY 1"), "DejaVu Sans\nMystery Sans\n");
}

TEST_F(LoadedFonts, OneDumpedFontMatchingSeveralCatalogueFontsKeepsTheInstalledOne) {
  auto conn = Catalogue();
  const testing::TCatalogueFont first = testing::InsertCatalogueFont(*conn, 1, "/a/Twin.ttf", "Twin Sans");
  const testing::TCatalogueFont installed = testing::InsertCatalogueFont(*conn, 2, "/b/Twin.ttf", "Twin Sans");
  const testing::TCatalogueFont last = testing::InsertCatalogueFont(*conn, 3, "/c/Twin.ttf", "Twin Sans");
  testing::Exec(*conn, "UPDATE fonts SET loaded = 'Y'");
  testing::Exec(*conn, "UPDATE fonts SET installed = 'Y' WHERE id = " + std::to_string(installed.FontId));
  conn->Disconnect();
  Start();
  // Candidates without a row of their own stay the first time; once this
  // monitor saw them loaded, the installed one wins.
  DumpAndMatch(0, DumpTable("1000", {{"Twin Sans", "Twin"}}));
  DumpAndMatch(0, DumpTable("1000", {{"Twin Sans", "Twin"}}));
  EXPECT_EQ(Query("SELECT font_id FROM active_loaded"), std::to_string(installed.FontId) + "\n");

  // Without an installed candidate only the last one stays.
  auto again = Catalogue();
  testing::Exec(*again, "DELETE FROM active_loaded");
  testing::Exec(*again, "UPDATE fonts SET installed = 'N', loaded = 'Y'");
  again->Disconnect();
  DumpAndMatch(0, DumpTable("1000", {{"Twin Sans", "Twin"}}));
  EXPECT_EQ(Query("SELECT font_id FROM active_loaded"), std::to_string(last.FontId) + "\n");
  (void)first;
}

TEST_F(LoadedFonts, ThePeersUserNamesTheHiveReadNotTheDumpsRow) {
  Start();
  const platform::RegKey fonts = platform::RegKey::Create(platform::HKEY_USERS, std::string("4242\\") + kRegFontsKey);
  fonts.WriteString("Users Own (TrueType)", "/home/u/own.ttf");
  const platform::RegKey other = platform::RegKey::Create(platform::HKEY_USERS, std::string("999\\") + kRegFontsKey);
  other.WriteString("Claimed (TrueType)", "/home/v/claimed.ttf");
  const uint64_t passes = Installed().PassCount();
  DumpAndMatch(0, DumpTable("999", {}), "4242");
  EXPECT_EQ(LastReportedUserSID(), "4242");
  // The pass writes its rows before it counts itself done.
  ASSERT_TRUE(testing::Eventually([&] {
    return Query("SELECT name FROM registry_fixer_data WHERE name LIKE '[TTF_HKU]%'") ==
               "[TTF_HKU] Users Own (TrueType)\n" &&
           Installed().PassCount() > passes;
  }));
}

TEST_F(LoadedFonts, ACrossmatchWhoseStatementFailsIsRolledBackAndTheNextDumpMatchesAgain) {
  auto conn = Catalogue();
  // The second unknown font's row is refused, after the first and both
  // families went in.
  testing::Exec(*conn, "CREATE TRIGGER refuse BEFORE INSERT ON active_unknown WHEN (SELECT COUNT(*) FROM "
                       "active_unknown) > 0 BEGIN SELECT RAISE(ABORT, 'refused'); END");
  conn->Disconnect();
  Start();
  const std::string table = DumpTable("1000", {{"Mystery Sans", "Mystery"}, {"Enigma Serif", "Enigma"}});
  const auto unknown = [&] {
    return Query("SELECT fullfontname FROM active_unknown ORDER BY 1") +
           Query("SELECT upname FROM families WHERE upname IN ('MYSTERY', 'ENIGMA') ORDER BY 1");
  };
  DumpAndMatch(0, table);
  EXPECT_EQ(unknown(), "");

  // The thread goes on: the next dump's crossmatch does the work.
  Exec("DROP TRIGGER refuse");
  DumpAndMatch(0, table);
  EXPECT_EQ(unknown(), "Enigma Serif\nMystery Sans\nENIGMA\nMYSTERY\n");
}

TEST_F(LoadedFonts, DumpsOfTheWrongShapeChangeNothing) {
  Start();
  DumpAndMatch(4, DumpTable("1000", {{"Mystery Sans", "Mystery"}}));
  const std::string before = Query("SELECT fullfontname FROM active_unknown");
  ASSERT_EQ(before, "Mystery Sans\n");
  const uint64_t dumps = Loaded().DumpCount();
  // Too few columns; a text where a flag belongs.
  TBinarySerializer narrow;
  narrow.WriteInteger(2);
  narrow.WriteInteger(1);
  narrow.WriteString(std::string_view("fullname"));
  narrow.WriteString(std::string_view("facename"));
  narrow.WriteString(std::string_view("X"));
  narrow.WriteString(std::string_view("Y"));
  Dump(5, narrow.AsRawByteString());
  TBinarySerializer wrong;
  wrong.WriteShortInt(9);
  wrong.WriteCardinal(1);
  for (int i = 0; i < 9; ++i)
    wrong.WriteString(std::string_view("c"));
  for (int i = 0; i < 9; ++i)
    wrong.WriteString(std::string_view("not a number"));
  Dump(6, wrong.AsRawByteString());
  EXPECT_EQ(Loaded().DumpCount(), dumps);
  EXPECT_EQ(Loaded().UpdateId(), 4);

  // Mutated dumps: the decoder refuses them or the monitor does; never more.
  const std::string good = DumpTable("1000", {{"Other Sans", "Other"}, {"Third", "Third", "Bold", true}});
  std::mt19937 random(17);
  for (int i = 0; i < 400; ++i) {
    std::string bytes = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e)
      bytes[random() % bytes.size()] = static_cast<char>(random());
    if (i % 5 == 0)
      bytes.resize(random() % bytes.size());
    TVirtualResultSet dump;
    if (dump.DeSerialize(bytes.data(), bytes.size()))
      Loaded().SetLoadedFonts(0, dump, "1000");
  }
  DumpAndMatch(0, DumpTable("1000", {{"Mystery Sans", "Mystery"}}));
  EXPECT_EQ(Query("SELECT fullfontname FROM active_unknown"), before);
}

} // namespace loadedfonts_test
} // namespace
} // namespace qv
