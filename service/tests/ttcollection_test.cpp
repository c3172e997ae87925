// Collections: the header, members sharing table objects, one information
// object per member, and the counts and offsets a damaged header claims.
#include "service/fontformats/ttcollection.h"
#include "service/fontinformation/ttcollection.h"
#include "service/tests/font_fixtures.h"
#include "service/tests/font_reading.h"

#include <gtest/gtest.h>

namespace {
namespace ttcollection_test {

using namespace qv;
using namespace qv::fixtures;

std::vector<Table> Member(const std::string& aFamily) {
  TrueTypeParts parts;
  parts.names[1] = aFamily;
  return parts.Tables();
}

uint32_t U32At(const std::string& aBytes, size_t aAt) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = v << 8 | static_cast<uint8_t>(aBytes[aAt + i]);
  return v;
}

// The file offset of the member's directory record with the tag.
size_t RecordOf(const std::string& aCollection, int aMember, const std::string& aTag) {
  const size_t directory = U32At(aCollection, 12 + 4 * aMember);
  const uint16_t n = static_cast<uint16_t>(U32At(aCollection, directory + 2) & 0xFFFF);
  for (size_t i = 0; i < n; ++i)
    if (aCollection.substr(directory + 12 + 16 * i, 4) == aTag)
      return directory + 12 + 16 * i;
  return 0;
}

TEST(Collections, MembersShareTables) {
  const ScopedLocale locale("en_US.UTF-8");
  std::vector<Table> second = Member("Second");
  second.push_back({"vhea", U32(1)});
  const ReadResult r = ReadFont(Collection({Member("First"), second}));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.Findings(), std::vector<std::string>{});
  auto& collection = dynamic_cast<TTrueTypeCollection&>(*r.font);
  ASSERT_EQ(collection.fFonts.size(), 2u);
  // Eight tables each, seven of them the same bytes: nine objects; no unknown table is kept.
  EXPECT_EQ(collection.fTables.Count(), 9);
  EXPECT_EQ(collection.fFonts[1]->fTables.Count(), 8);
  for (TTagNumber tag : {TagNumber("glyf"), TagNumber("loca"), TagNumber("head")})
    EXPECT_EQ(collection.fFonts[0]->fTables.GetTable(tag), collection.fFonts[1]->fTables.GetTable(tag));
  EXPECT_NE(collection.fFonts[0]->fTables.GetTable(TagNumber("name")),
            collection.fFonts[1]->fTables.GetTable(TagNumber("name")));

  auto& info = r.Info<TTTCInformation>();
  ASSERT_EQ(info.fInfos.size(), 2u);
  EXPECT_EQ(info.fInfos[1]->fFamily, "Second");
  EXPECT_EQ(info.fInfos[1]->fFontType, ftOpenTypeCollectionTT);
  EXPECT_EQ(info.fFontType, ftOpenTypeCollectionTT);
  EXPECT_NE(dynamic_cast<TTTC_TFFontInformations*>(info.fInfos[0].get()), nullptr);
}

TEST(Collections, MixedOutlinesAndOddRecords) {
  const ScopedLocale locale("en_US.UTF-8");
  std::vector<Table> cff = Member("Cff");
  for (Table& t : cff)
    if (t.tag == "maxp")
      t.bytes = Maxp05();
  cff.push_back({"CFF ", U32(7)});
  std::string ttc = Collection({Member("True"), cff});
  // The CFF member's post record points at the first member's name table.
  const size_t post = RecordOf(ttc, 1, "post");
  ttc.replace(post + 8, 4, U32(U32At(ttc, RecordOf(ttc, 0, "name") + 8)));
  const ReadResult r = ReadFont(ttc);
  ASSERT_EQ(r.error, "");
  auto& collection = dynamic_cast<TTrueTypeCollection&>(*r.font);
  const uint32_t nameOffset = U32At(ttc, RecordOf(ttc, 0, "name") + 8);
  EXPECT_EQ(Findings(collection.fFonts[1]->Integrity()),
            std::vector<std::string>{"[W] Tables of different types referenced at same offset (" +
                                     std::to_string(nameOffset) + ")"});
  EXPECT_EQ(r.Findings(), std::vector<std::string>{});
  EXPECT_TRUE(collection.fFonts[1]->fContainsCFFBasedOutlines);
  auto& info = r.Info<TTTCInformation>();
  EXPECT_NE(dynamic_cast<TTTC_TFFontInformations*>(info.fInfos[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<TTTC_OTFontInformations*>(info.fInfos[1].get()), nullptr);
  EXPECT_EQ(info.fInfos[0]->fFontType, ftOpenTypeCollectionTT);
  EXPECT_EQ(info.fInfos[1]->fFontType, ftOpenTypeCollectionCFF);
  EXPECT_EQ(info.fFontType, ftOpenTypeCollectionCFF);
}

TEST(Collections, HeaderFindings) {
  const ScopedLocale locale("en_US.UTF-8");
  std::vector<std::vector<Table>> many(24, Member("Many"));
  EXPECT_EQ(ReadFont(Collection(many)).Findings(),
            std::vector<std::string>{"[W] Collection contains suspiciously high amount of fonts \"24"});
  EXPECT_EQ(ReadFont(Collection({Member("A")}, 1, 1)).Findings(),
            std::vector<std::string>{"[W] Unknown TTC header version 65537!"});
  EXPECT_EQ(ReadFont(Collection({Member("A")}, 2, 0)).Findings(), std::vector<std::string>{});

  std::string two = Collection({Member("A"), Member("B")});
  const uint32_t first = U32At(two, 12);
  ReadResult r = ReadFont(std::string(two).replace(16, 4, U32(first)));
  EXPECT_EQ(r.Findings(), std::vector<std::string>{"[W] Duplicate OffsetTable offset (" + std::to_string(first) +
                                                   ") found for font index 0 and 1"});
  EXPECT_EQ(r.Info<TTTCInformation>().fInfos.size(), 2u);
  EXPECT_EQ(ReadFont(std::string(two).replace(16, 4, U32(999999))).error,
            "OffsetTable offset (999999) for font index 2 is out of range");
  // A member sharing the first one's offset is reported when the first is checked.
  std::string three = Collection({Member("A"), Member("B"), Member("C")});
  three.replace(16, 4, U32(999999)).replace(20, 4, U32(U32At(three, 12)));
  EXPECT_EQ(ReadFont(three).Findings(),
            (std::vector<std::string>{"[W] Duplicate OffsetTable offset (" + std::to_string(U32At(three, 12)) +
                                          ") found for font index 0 and 2",
                                      "[E] OffsetTable offset (999999) for font index 2 is out of range"}));

  std::string badMagic = Collection({Member("A")});
  EXPECT_EQ(ReadFont(badMagic.replace(0, 4, "ttcx"), &TTrueTypeCollection::Class).error,
            "TTC magic bytes are invalid 66637474 expected but 78637474 found");
  // Offsets the file cannot hold are refused before the members are made.
  EXPECT_EQ(ReadFont("ttcf" + U16(1) + U16(0) + U32(20000) + std::string(100, '\0')).error,
            "Failed to read TTC header: Stream too short");
}

TEST(Collections, DamagedMembers) {
  const ScopedLocale locale("en_US.UTF-8");
  // Thousands of members at one directory: each duplicate is reported once,
  // and directories that together need more bytes than the file has end the
  // reading instead of multiplying the work.
  std::string ttc = "ttcf" + U16(1) + U16(0) + U32(3000);
  const std::string font = Sfnt(Member("Same"), 0x00010000, static_cast<uint32_t>(12 + 4 * 3000));
  for (int i = 0; i < 3000; ++i)
    ttc += U32(12 + 4 * 3000);
  ttc += font;
  const ReadResult r = ReadFont(ttc);
  EXPECT_EQ(r.error, "Failed to read table records: Stream too short");
  EXPECT_EQ(r.font->Integrity().GetIssueCount(), 1 + 2999 + 1);
  EXPECT_EQ(r.font->Integrity().GetLastIssue(), "[E] Failed to read table records: Stream too short");

  // A member whose directory is damaged: its findings go to the collection's list.
  std::string two = Collection({Member("A"), Member("B")});
  const size_t record = RecordOf(two, 1, "post");
  two.replace(record + 12, 4, U32(0x7FFFFFFF));
  const ReadResult damaged = ReadFont(two);
  EXPECT_EQ(damaged.Findings(), std::vector<std::string>{"[E] Table length is out of range: post"});
  EXPECT_EQ(dynamic_cast<TTrueTypeCollection&>(*damaged.font).fFonts.size(), 1u);

  // A member whose names fail: the member's findings join the collection's.
  std::vector<Table> nameless = Member("B");
  for (Table& t : nameless)
    if (t.tag == "name")
      t.bytes = Name(WindowsNames({{2, "Regular"}}));
  const ReadResult failed = ReadFont(Collection({Member("A"), nameless}));
  EXPECT_EQ(failed.error, "Font name inUniqueIdentifier is empty. Info  3 1");
  EXPECT_EQ(failed.font->Integrity().GetLastIssue(), "[E] Font name inUniqueIdentifier is empty. Info  3 1");
}

} // namespace ttcollection_test
} // namespace
