// The user data manager in a running service over a real catalogue: tagging
// by names and ids, notes, ratings, the tag vocabulary, the update section,
// and the exchange file in and out.
#include "foundation/rtl/stream.h"
#include "service/lettermill/requester.h"
#include "service/lettermill/userdatamanager/xml.h"
#include "service/tests/userdata_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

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

} // namespace
} // namespace qv
