// The user data manager in a running service over a real catalogue: tagging
// by names and ids, notes, ratings, the tag vocabulary, the update section,
// and the exchange file in and out.
#include "foundation/rtl/stream.h"
#include "foundation/rtl/unicode.h"
#include "service/lettermill/requester.h"
#include "service/lettermill/userdatamanager/xml.h"
#include "service/tests/userdata_fixture.h"
#include "testing/sanitizer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

namespace qv {
namespace {
namespace userdatamanager_test {

using testing::CatalogueServiceTest;
using testing::Ids;

class UserdataManager : public CatalogueServiceTest {
protected:
  // The catalogue's seeded tags out of the way, through the module.
  void ClearTags() {
    TCardinalList all;
    for (uint32_t id = 1; id <= 10; ++id)
      all.Add(id);
    Userdata().DeleteTags(all);
  }
  // An exchange file of one item that names the font made by
  // InsertFont(..., 1, 2, 3, 0).
  std::string ImportFile(const std::string& aNote, const std::string& aTags, const char* aName = "import") {
    TFontDataExchanger file;
    file.AddFontExportData(0, "", aTags, 9, aNote, 3, 2, 1, 0);
    const std::string path = (testing::ScratchDir(aName) / "userdata.xml").string();
    file.SaveToFile(path);
    return path;
  }
  std::string FontTags(uint32_t aFont) {
    return Rows("SELECT IFNULL(group_concat(name, ','), '') FROM (SELECT T2.name FROM tags_fonts T1 JOIN tags T2 ON T2.id = "
                "T1.tag_id WHERE T1.font_id = " + std::to_string(aFont) + " ORDER BY T2.name COLLATE NOCASE)");
  }
};

TEST_F(UserdataManager, TaggingThreeFontsByNameMakesMissingTagsAndAnnouncesEachFontsFullTagList) {
  ClearTags();
  const uint32_t a = InsertFont("A"), b = InsertFont("B"), c = InsertFont("C");
  Userdata().TagFontsAdd(Ids({b}), "Serif");  // Serif exists for b already
  fRecorder.Take();

  Userdata().TagFontsAdd(Ids({a, b, c}), "Serif, sans ,SERIF");
  EXPECT_EQ(Rows("SELECT name FROM tags ORDER BY name COLLATE NOCASE"), "sans\nSerif\n");
  EXPECT_EQ(Rows("SELECT count(*), min(origin), max(origin) FROM tags_fonts"), "6|U|U\n");
  const std::string ids = Rows("SELECT group_concat(id, ', ') FROM (SELECT id FROM tags ORDER BY id)");
  const std::string list = ids.substr(0, ids.size() - 1);
  EXPECT_EQ(fRecorder.Take(), (std::vector<std::string>{"user " + std::to_string(a) + ":tags=" + list + "|" +
                                                        std::to_string(b) + ":tags=" + list + "|" +
                                                        std::to_string(c) + ":tags=" + list}));

  // Set replaces, by name and by id; removing names nobody has changes
  // nothing but still reports every font.
  Userdata().TagFontsSet(Ids({a, b}), "Display");
  EXPECT_EQ(FontTags(a), "Display\n");
  EXPECT_EQ(FontTags(b), "Display\n");
  EXPECT_EQ(FontTags(c), "sans,Serif\n");
  const uint32_t sans = static_cast<uint32_t>(Userdata().TagCache().FindById("SANS"));
  Userdata().TagFontsSet(Ids({a, c}), Ids({sans}));
  EXPECT_EQ(FontTags(a), "sans\n");
  EXPECT_EQ(FontTags(c), "sans\n");
  fRecorder.Take();
  const std::string before = Rows("SELECT * FROM tags_fonts ORDER BY tag_id, font_id");
  Userdata().TagFontsDelete(Ids({a, b}), "Nothing, Nobody");
  EXPECT_EQ(Rows("SELECT * FROM tags_fonts ORDER BY tag_id, font_id"), before);
  EXPECT_EQ(fRecorder.Take().size(), 1u);
  EXPECT_EQ(Rows("SELECT count(*) FROM tags WHERE name IN ('Nothing', 'Nobody')"), "0\n");

  // By id; an id no tag has is not linked to anything.
  Userdata().TagFontsAdd(Ids({b}), Ids({sans, 999999}));
  EXPECT_EQ(FontTags(b), "Display,sans\n");
  EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts WHERE tag_id = 999999 OR font_id = 999999"), "0\n");
  Userdata().TagFontsAdd(Ids({999999}), "Display");
  EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts WHERE font_id = 999999"), "0\n");
  Userdata().TagFontsDelete(Ids({a, b, c}), Ids({sans}));
  EXPECT_EQ(FontTags(b), "Display\n");
  EXPECT_EQ(FontTags(a), "\n");
}

TEST_F(UserdataManager, TagListsNotesAndRatings) {
  const uint32_t a = InsertFont("A"), b = InsertFont("B");
  Userdata().TagFontsAdd(Ids({a, b}), "Serif");
  std::unique_ptr<TDBResultSet> used = Userdata().GetTagList();
  std::unique_ptr<TDBResultSet> all = Userdata().GetFullTagList();
  ASSERT_EQ(used->NumRows(), 1);
  EXPECT_EQ(used->Row(0)->FieldByIndex(1)->AsWideString(), "Serif");
  EXPECT_EQ(used->Row(0)->FieldByIndex(2)->AsInteger(), 2);
  EXPECT_EQ(all->NumRows(), 10);  // the seeded vocabulary, unused ones with 0
  EXPECT_EQ(all->ColumnName(0), "id");
  EXPECT_EQ(all->Row(0)->FieldByIndex(1)->AsWideString(), "Blackletter");
  EXPECT_EQ(all->Row(0)->FieldByIndex(2)->AsInteger(), 0);
  used.reset();
  all.reset();
  fRecorder.Take();

  Userdata().NoteFonts(Ids({a, b}), "line one\nline \"two\"");
  Userdata().RateFont(a, 4);
  Userdata().RateFonts(Ids({a, b}), -2);
  EXPECT_EQ(Rows("SELECT font_id, comment, rating FROM fonts_userdata ORDER BY font_id"),
            std::to_string(a) + "|line one\nline \"two\"|-2\n" + std::to_string(b) + "|line one\nline \"two\"|-2\n");
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  EXPECT_EQ(fRecorder.Take(), (std::vector<std::string>{"user " + sa + ":note=line one\nline \"two\"|" + sb +
                                                            ":note=line one\nline \"two\"",
                                                        "user " + sa + ":rating=4",
                                                        "user " + sa + ":rating=-2|" + sb + ":rating=-2"}));
  Userdata().RandomRating();
  EXPECT_EQ(Rows("SELECT count(*) FROM fonts_userdata WHERE rating < 0 OR rating > 99"), "0\n");
  EXPECT_EQ(fRecorder.Take().size(), 1u);

  // A note is held to 4,096 characters, a CR LF counting once; a longer one changes nothing.
  std::string longest;
  for (int line = 0; line < 1024; ++line)
    longest += line ? "\r\nabc" : "abcd";
  ASSERT_EQ(Utf16Length(longest), 4096u + 1023u);
  Userdata().NoteFonts(Ids({a}), longest);
  EXPECT_EQ(Rows("SELECT length(comment) FROM fonts_userdata WHERE font_id = " + sa), "5119\n");
  fRecorder.Take();
  for (const std::string& note : {std::string(4097, 'x'), longest + "x", std::string(52 << 20, 'n')})
    EXPECT_THROW(Userdata().NoteFonts(Ids({a, b}), note), Exception) << note.size();
  EXPECT_EQ(Rows("SELECT length(comment) FROM fonts_userdata ORDER BY font_id"), "5119\n19\n");
  EXPECT_TRUE(fRecorder.Take().empty());
}

TEST_F(UserdataManager, TheVocabularyRenamesDeletesAndMergesWithTheLinksOrigins) {
  ClearTags();
  const uint32_t a = InsertFont("A"), b = InsertFont("B"), c = InsertFont("C");
  Userdata().AddTag("Four");
  EXPECT_EQ(fRecorder.Take(), std::vector<std::string>{"tags"});
  for (const char* name : {"Five", "Six", "Seven", "Eight", "Nine", "Ten", "Eleven"})
    Userdata().AddTag(name);
  const auto id = [&](const char* aName) { return static_cast<uint32_t>(Userdata().TagCache().FindById(aName)); };
  Userdata().TagFontsAdd(Ids({a}), "Four");
  Userdata().TagFontsAdd(Ids({b}), "Nine");
  Userdata().TagFontsAdd(Ids({c}), "Eleven, Nine");
  Exec("UPDATE tags_fonts SET origin = 'L' WHERE font_id = " + std::to_string(c));
  fRecorder.Take();

  Userdata().TagMerge(Ids({id("Four"), id("Nine"), id("Eleven")}));
  EXPECT_EQ(Rows("SELECT count(*) FROM tags WHERE name IN ('Nine', 'Eleven')"), "0\n");
  EXPECT_EQ(Rows("SELECT font_id, origin FROM tags_fonts WHERE tag_id = " + std::to_string(id("Four")) +
                 " ORDER BY font_id"),
            std::to_string(a) + "|U\n" + std::to_string(b) + "|U\n" + std::to_string(c) + "|L\n");
  EXPECT_EQ(fRecorder.Take().size(), 1u);
  EXPECT_EQ(id("Nine"), static_cast<uint32_t>(-1));  // the cache was reloaded
  // A list of one only reports; a tag merged into itself stays.
  Userdata().TagMerge(Ids({id("Four"), id("Four")}));
  EXPECT_NE(id("Four"), static_cast<uint32_t>(-1));
  EXPECT_THROW(Userdata().TagMerge(TCardinalList()), EArgumentOutOfRangeException);

  // 200 characters: the first 128, trimmed.
  Userdata().RenameTag(id("Four"), " " + std::string(126, 'R') + "   " + std::string(70, 'x'));
  EXPECT_EQ(Rows("SELECT name FROM tags WHERE id = " + std::to_string(id(std::string(126, 'R').c_str()))),
            std::string(126, 'R') + "\n");
  fRecorder.Take();

  // Unused tags go; tagging with a deleted name makes a new row.
  const uint32_t sixBefore = id("Six");
  Userdata().DeleteUnused();
  EXPECT_EQ(Rows("SELECT count(*) FROM tags"), "1\n");
  EXPECT_EQ(fRecorder.Take(), std::vector<std::string>{"tags"});
  Userdata().TagFontsAdd(Ids({a}), "Six");
  EXPECT_NE(id("Six"), sixBefore);
  EXPECT_EQ(Rows("SELECT count(*) FROM tags WHERE name = 'Six'"), "1\n");
}

TEST_F(UserdataManager, UpdateSectionsNestOnTheirThreadAndAFailedOperationChangesNothing) {
  Userdata().LockUpdate();
  Userdata().LockUpdate();  // nested: counted, nothing more
  EXPECT_TRUE(Userdata().HasLock());
  std::thread([&] { Userdata().UnlockUpdate(); }).join();  // not the holder: nothing
  EXPECT_TRUE(Userdata().HasLock());
  Userdata().UnlockUpdate();
  EXPECT_TRUE(Userdata().HasLock());
  Userdata().UnlockUpdate();
  EXPECT_FALSE(Userdata().HasLock());
  Userdata().UnlockUpdate();  // none held: nothing

  const uint32_t a = InsertFont("A"), b = InsertFont("B");
  Exec("CREATE TRIGGER refuse BEFORE INSERT ON tags_fonts WHEN NEW.font_id = " + std::to_string(b) +
       " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  fRecorder.Take();
  try {
    Userdata().TagFontsAdd(Ids({a, b}), "Brand New");
    ADD_FAILURE() << "no error";
  } catch (const EUserdataManagerException& e) {
    EXPECT_NE(e.Message().find("Query failed: "), std::string::npos) << e.Message();
  }
  // The first font's link and the new tag went with the rollback; nothing was announced.
  EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts"), "0\n");
  EXPECT_EQ(Rows("SELECT count(*) FROM tags WHERE name = 'Brand New'"), "0\n");
  EXPECT_TRUE(fRecorder.Take().empty());
  EXPECT_FALSE(Userdata().HasLock());
  Exec("DROP TRIGGER refuse");
  Userdata().TagFontsAdd(Ids({a, b}), "Brand New");
  EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts T1 JOIN tags T2 ON T2.id = T1.tag_id WHERE T2.name = 'Brand New'"),
            "2\n");
}

TEST_F(UserdataManager, ExportAndImportCarryNotesRatingsAndTagsByFileValues) {
  // Signatures and sizes above 2^31 stored as positive numbers, a
  // modification value wider than 32 bits, a collection member.
  const uint32_t a = InsertFont("Alpha", 4000000000LL, 70000, 65536, 0);
  const uint32_t b = InsertFont("Beta", 123, 3000000000LL, 0x1234567890LL, 3);
  const uint32_t c = InsertFont("Gamma", -5, 10, 10, 1);
  Userdata().NoteFonts(Ids({a}), "first\nsecond & <third>");
  Userdata().RateFonts(Ids({a, b}), 7);
  Userdata().TagFontsAdd(Ids({a, b}), "Serif, Mine");
  Userdata().TagFontsAdd(Ids({c}), "Display");
  const char* listing =
      "SELECT T1.fullfontname, T2.comment, T2.rating, (SELECT group_concat(name, ',') FROM (SELECT T4.name FROM "
      "tags_fonts T3 JOIN tags T4 ON T4.id = T3.tag_id WHERE T3.font_id = T1.font_id ORDER BY T4.name)) "
      "FROM fonts_data T1 JOIN fonts_userdata T2 ON T2.font_id = T1.font_id ORDER BY T1.fullfontname";
  const std::string before = Rows(listing);

  const std::string file = (testing::ScratchDir("export") / "userdata.xml").string();
  Userdata().DataExport(file, ServiceRequester());
  TFontDataExchanger written;
  written.LoadFromFile(file);
  ASSERT_EQ(written.FontDataList().size(), 3u);
  EXPECT_EQ(written.FontDataList()[0]->UID(), "EE6B2800-00011170-00010000-0000");
  EXPECT_EQ(written.FontDataList()[1]->UID(), "0000007B-B2D05E00-34567890-0003");
  EXPECT_EQ(written.FontDataList()[0]->Tags, "Serif,Mine");  // in the order of the tag ids

  // Wipe the user data, then import it back.
  Userdata().NoteFonts(Ids({a, b, c}), "");
  Userdata().RateFonts(Ids({a, b, c}), 0);
  Userdata().TagFontsSet(Ids({a, b, c}), "");
  Userdata().DeleteUnused();
  fRecorder.Take();
  Userdata().DataImport(file, ServiceRequester());
  std::string expected = before;
  for (std::size_t at = expected.find("first\nsecond"); at != std::string::npos; at = std::string::npos)
    expected.replace(at, 6, "first\r\n");  // a bare LF comes back as CR LF
  EXPECT_EQ(Rows(listing), expected);
  const std::vector<std::string> events = fRecorder.Take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(std::count(events[0].begin(), events[0].end(), '|'), 8);  // three records per font

  // A file that names no font of this catalogue changes nothing and announces an empty list.
  TFontDataExchanger stranger;
  stranger.AddFontExportData(0, "", "Other", 3, "n", 1, 2, 3, 4);
  stranger.SaveToFile(file);
  Userdata().DataImport(file, ServiceRequester());
  EXPECT_EQ(Rows(listing), expected);
  EXPECT_EQ(fRecorder.Take(), std::vector<std::string>{"user "});
  // A file that cannot be read or parsed fails before anything changes.
  EXPECT_THROW(Userdata().DataImport(file + ".missing", ServiceRequester()), EFOpenError);
  testing::WriteAll(file, "<DATA><GlyphwardenData><FontItems><FontItem><Bad/></FontItem></FontItems>"
                          "</GlyphwardenData></DATA>");
  EXPECT_THROW(Userdata().DataImport(file, ServiceRequester()), EFontDataExchangerException);
  EXPECT_EQ(Rows(listing), expected);
  EXPECT_TRUE(fRecorder.Take().empty());
}

// Tag names are found by hash, never by shifting a sorted list, and are
// written a batch at a time: two hundred thousand names on one font (which
// once took a minute) import in a few seconds. Two million names of 32
// characters make a file beyond the default "maximportsize" bound of 64 MB,
// which is refused with its error before it is read; so is any file beyond
// the bound set.
TEST_F(UserdataManager, ManyTagNamesImportInTimeAndFilesBeyondTheSizeBoundAreRefused) {
  using namespace std::chrono;
  const uint32_t a = InsertFont("A", 1, 2, 3, 0);
  const auto names = [](int aCount, const char* aPrefix) {
    std::string text;
    for (int i = 0; i < aCount; ++i)
      text += (i ? "," : "") + std::string(aPrefix) + std::to_string(i);
    return text;
  };
  // Generous under a sanitizer, which slows this unit's own code several times.
  const auto limit = seconds(testing::kUnderSanitizer ? 30 : 10);
  const std::string path = ImportFile("many", names(200000, "name"));
  auto start = steady_clock::now();
  Userdata().DataImport(path, ServiceRequester());
  EXPECT_LT(steady_clock::now() - start, limit);
  EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts WHERE font_id = " + std::to_string(a)), "200000\n");
  EXPECT_EQ(Rows("SELECT count(*) FROM tags WHERE name LIKE 'name%'"), "200000\n");
  EXPECT_EQ(Rows("SELECT comment, rating FROM fonts_userdata"), "many|9\n");

  // Beyond the bound: refused with its error, nothing changes.
  Exec("UPDATE fonts_userdata SET comment = 'before', rating = 0");
  Exec("DELETE FROM tags_fonts");
  fRecorder.Take();
  const auto refused = [&](const std::string& aPath, int64_t aBound) {
    start = steady_clock::now();
    try {
      Userdata().DataImport(aPath, ServiceRequester());
      ADD_FAILURE() << "imported beyond the bound";
    } catch (const EFontDataExchangerException& e) {
      EXPECT_NE(e.Message().find("is larger than the largest import allowed (" + std::to_string(aBound) + " bytes)"),
                std::string::npos)
          << e.Message();
    }
    EXPECT_LT(steady_clock::now() - start, seconds(2));
    EXPECT_EQ(Rows("SELECT count(*) FROM tags_fonts"), "0\n");
    EXPECT_EQ(Rows("SELECT comment, rating FROM fonts_userdata"), "before|0\n");
    EXPECT_TRUE(fRecorder.Take().empty());
    EXPECT_FALSE(Userdata().HasLock());
  };
  const std::string huge = ImportFile("huge", names(2000000, "a-tag-name-of-32-characters-"), "huge");
  ASSERT_GT(std::filesystem::file_size(huge), uintmax_t{64} << 20);
  refused(huge, TUserdataManager::kDefaultMaxImportSize);
  const auto size = static_cast<int64_t>(std::filesystem::file_size(path));
  fService->Settings().WriteInt64(TUserdataManager::kSettingsSection, TUserdataManager::kMaxImportSizeKey, size - 1);
  refused(path, size - 1);
}

// A file that is not UTF-8 or holds a note beyond its bound is refused whole
// before anything is written; a tag name beyond 128 characters is cut, as
// every tag name is.
TEST_F(UserdataManager, ImportLimitsRefuseBadTextAndLongNotesAndCutLongTagNames) {
  ClearTags();
  const uint32_t a = InsertFont("A", 1, 2, 3, 0);
  Userdata().NoteFonts(Ids({a}), "before");
  Userdata().TagFontsSet(Ids({a}), "Old");
  const char* listing =
      "SELECT T1.comment, T1.rating, (SELECT group_concat(name, ',') FROM (SELECT T3.name FROM tags_fonts T2 JOIN "
      "tags T3 ON T3.id = T2.tag_id WHERE T2.font_id = T1.font_id ORDER BY T3.name)), (SELECT count(*) FROM tags) "
      "FROM fonts_userdata T1";
  const std::string before = Rows(listing);
  struct Case {
    const char* what;
    std::string note;
    std::string tags;
    const char* error;  // nullptr: imported
  };
  const Case cases[] = {
      {"a note with a byte that is no UTF-8", "caf\xE9", "New", "is not valid UTF-8 text"},
      {"a tag name with an encoded surrogate", "n", "\xED\xA0\x80", "is not valid UTF-8 text"},
      {"a note of 4097 characters", std::string(4097, 'n'), "New", "is longer than 4096 characters"},
      {"a note of 52 MB", std::string(52 << 20, 'n'), "New", "is longer than 4096 characters"},
  };
  for (const Case& c : cases) {
    fRecorder.Take();
    const std::string path = ImportFile(c.note, c.tags);
    try {
      Userdata().DataImport(path, ServiceRequester());
      ADD_FAILURE() << c.what << ": imported";
    } catch (const EFontDataExchangerException& e) {
      EXPECT_NE(e.Message().find(c.error), std::string::npos) << c.what << ": " << e.Message();
    }
    EXPECT_EQ(Rows(listing), before) << c.what;
    EXPECT_TRUE(fRecorder.Take().empty()) << c.what;
  }

  // At the bounds: 4096 characters of note stay whole, a 200-character
  // name keeps its first 128, trimmed.
  const std::string note(4096, 'n');
  const std::string longName = std::string(126, 'L') + "  " + std::string(72, 'x');
  Userdata().DataImport(ImportFile(note, longName + ", Short"), ServiceRequester());
  EXPECT_EQ(Rows(listing), note + "|9|" + std::string(126, 'L') + ",Short|3\n");
}

// A change whose commit the database refuses (another connection holds its
// read lock past the busy time-out) fails with its error, and the write
// section and the module's lock are free again at once: the next change,
// from another thread, goes through.
TEST_F(UserdataManager, AFailedCommitEndsTheUpdateSectionSoTheNextChangeGoesThrough) {
  using namespace std::chrono;
  const uint32_t a = InsertFont("A"), b = InsertFont("B");
  Exec("BEGIN");
  EXPECT_EQ(Rows("SELECT count(*) FROM fonts"), "2\n");  // keeps its shared lock until the end of the transaction
  fRecorder.Take();
  try {
    Userdata().TagFontsAdd(Ids({a}), "Held");
    ADD_FAILURE() << "committed under a reader's lock";
  } catch (const EUserdataManagerException& e) {
    EXPECT_NE(e.Message().find("Commit failed"), std::string::npos) << e.Message();
  }
  EXPECT_FALSE(Userdata().HasLock());
  Exec("COMMIT");
  EXPECT_EQ(Rows("SELECT count(*) FROM tags WHERE name = 'Held'"), "0\n");
  EXPECT_TRUE(fRecorder.Take().empty());
  EXPECT_EQ(Userdata().TagCache().FindById("Held"), -1);

  auto next = std::async(std::launch::async, [&] { Userdata().TagFontsAdd(Ids({b}), "Fresh"); });
  ASSERT_EQ(next.wait_for(seconds(2)), std::future_status::ready) << "the update section is still held";
  next.get();
  EXPECT_EQ(FontTags(b), "Fresh\n");
}

} // namespace userdatamanager_test
} // namespace
} // namespace qv
