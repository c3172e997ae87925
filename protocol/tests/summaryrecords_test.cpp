// The font summary's serialised form: the block header bytes, every block
// read back as written, blocks in another order, and the reader's refusals;
// the desktop's checks of resource files and the resources and groups as text.
#include "foundation/utils/readerwriter.h"
#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qv {
namespace {
namespace summaryrecords_test {

// Gives every block content that a careless reader or writer would damage: text beyond ASCII,
// strings holding zero bytes, a negative height, a creation time wider than 32 bits. Each call
// builds a fresh object, so a test may change one summary and still compare it with another.
std::unique_ptr<TFontSummary> FullSummary() {
  TSummaryBlocks blocks;
  for (int b = 0; b < kSummaryBlockCount; ++b)
    blocks.Include(static_cast<TSummaryBlock>(b));
  auto s = std::make_unique<TFontSummary>(42, blocks);
  auto info = std::make_unique<TFontInformation>();
  info->fFontType = ftOpenTypeCFF;
  info->fFamily = "Fämily";
  info->fSubFamilyPref = "Bold Italic";
  info->fCreated = 0x1'0000'0002LL;
  info->fItalic = 'Y';
  info->fKerning = '\0';
  info->fPanose.Weight = 8;
  info->fUnitsPerEM = 2048;
  info->fxheight = -3;
  info->fFeatures = {0x6E72656B, 0x61676976};
  // The length is passed because the data begins with a zero byte; without it the string would
  // come out empty.
  info->fCMAPData = std::string("\0\1\2", 3);
  info->fExtendedNaming.Designer = "Someone";
  info->fExtendedNaming.URLLicense = "https://example.org/";
  s->SetFontInfo(std::move(info));
  // Valid is the one flag set to false, so a reader that simply turned on every flag would be
  // noticed.
  s->FontStatus() = {true, true, true, false, 17, 2, 123456, 80, "a note"};
  s->Integrity = "Warning: something";
  s->Resources().push_back({5, "/a/b.pfm|/a/b.pfb", true});
  s->Groups().push_back({3, "Sans", "Work > Sans"});
  s->TagString = "1,101";
  s->ResBlob1 = "bytes one";
  s->ResBlob2 = std::string("\0two", 4);
  s->ResPath = "/tmp/x.ttf";
  return s;
}

// Comparing the bytes covers whatever Serialize writes without naming the fields. State kept
// outside the byte form needs checks of its own.
void ExpectSame(const TFontSummary& a, const TFontSummary& b) {
  EXPECT_EQ(a.Serialize(), b.Serialize());
  EXPECT_EQ(a.FontId(), b.FontId());
  EXPECT_EQ(a.Blocks(), b.Blocks());
}

// The list written into a block of its own size is the same, byte for
// byte; a block of another size is refused.
TEST(FontSummaryRecords, ListWrittenIntoABlockAsSerialized) {
  TFontSummaryList empty, list;
  list.push_back(FullSummary());
  list.push_back(FullSummary());
  list.back()->ResBlob1 = std::string(300000, 'x');
  list.push_back(std::make_unique<TFontSummary>(7, TSummaryBlocks()));
  for (const TFontSummaryList* l : {&empty, &list}) {
    const std::string expected = l->Serialize();
    ASSERT_EQ(l->SerializedSize(), expected.size());
    // The filler is not zero, because zero bytes are common in the expected data and would hide a
    // byte that SerializeInto left unwritten.
    std::string block(expected.size(), '\xee');
    l->SerializeInto(block.data(), block.size());
    EXPECT_TRUE(block == expected);
    std::string longer(expected.size() + 1, '\0');
    EXPECT_THROW(l->SerializeInto(longer.data(), longer.size()), Exception);
    // The size passed in decides, not the memory behind it: this buffer is large enough, yet one
    // byte too few is refused just like one too many.
    EXPECT_THROW(l->SerializeInto(longer.data(), expected.size() - 1), Exception);
  }
}

TEST(FontSummaryRecords, StatusBlockHeaderBytes) {
  TSummaryBlocks blocks;
  blocks.Include(sbFontStatus);
  TFontSummary s(1, blocks);
  const std::string bytes = s.Serialize();
  // The font number and the block count take 6 bytes each (letter, 4 bytes, bar), so the first
  // block starts at offset 12. Its header is 9 bytes: the marker 0x12345678 with its lowest byte
  // first, then the block number 1 as a single byte.
  EXPECT_EQ(bytes.substr(12, 9), std::string("i\x78\x56\x34\x12|S\1|", 9));
  TFontSummary none(9, TSummaryBlocks());
  // A summary without blocks still writes its count of zero, giving 6 + 6 = 12 bytes. The explicit
  // length keeps the zero bytes in the literal.
  EXPECT_EQ(none.Serialize(), std::string("i\x09\0\0\0|i\0\0\0\0|", 12));
}

TEST(FontSummaryRecords, EveryBlockReadsBackAsWritten) {
  const auto written = FullSummary();
  TFontSummaryList list;
  list.push_back(FullSummary());
  list.push_back(std::make_unique<TFontSummary>(7, TSummaryBlocks()));
  TFontSummaryList back;
  back.DeSerialize(list.Serialize());
  ASSERT_EQ(back.size(), 2u);
  ExpectSame(*back[0], *written);
  const TFontSummary& s = *back[0];
  ASSERT_NE(s.FontInfo(), nullptr);
  // Information and extended naming are separate blocks but must end up in one object, so reading
  // the second block may not replace what the first one filled.
  EXPECT_EQ(s.FontInfo(), s.FontInfoEx());
  EXPECT_EQ(s.FontInfo()->fFamily, "Fämily");
  // A value cut to 32 bits on the way would come back as 2.
  EXPECT_EQ(s.FontInfo()->fCreated, 0x1'0000'0002LL);
  EXPECT_EQ(s.FontInfo()->fPanose.Weight, 8);
  EXPECT_EQ(s.FontInfo()->fFeatures, (TCardinalList{0x6E72656B, 0x61676976}));
  EXPECT_EQ(s.CMAPData(), std::string("\0\1\2", 3));
  EXPECT_EQ(s.FontInfo()->fExtendedNaming.URLLicense, "https://example.org/");
  EXPECT_FALSE(s.FontStatus().Valid);
  EXPECT_EQ(s.FontStatus().FileSize, 123456);
  EXPECT_EQ(s.Resources().at(0).Path, "/a/b.pfm|/a/b.pfb");
  EXPECT_EQ(s.Groups().at(0).Path, "Work > Sans");
  EXPECT_EQ(s.ResBlob2, std::string("\0two", 4));
  EXPECT_EQ(back[1]->Blocks().Bits(), 0);
}

TEST(FontSummaryRecords, NamingWithoutInformationAndEmptyBlobs) {
  TSummaryBlocks blocks;
  blocks.Include(sbExtendedNaming);
  blocks.Include(sbResBlob);
  // No font information is set here, yet the naming block is still written; the reader has to
  // create the information object to hold it.
  TFontSummary s(3, blocks);
  TFontSummary back;
  back.DeSerialize(s.Serialize());
  ASSERT_NE(back.FontInfo(), nullptr);
  EXPECT_TRUE(back.FontInfo()->fExtendedNaming.Copyright.empty());
  EXPECT_TRUE(back.ResBlob1.empty() && back.ResBlob2.empty());
  // A block whose strings are all empty still counts as present, which differs from a block that
  // was never written.
  EXPECT_TRUE(back.Blocks().Contains(sbResBlob));
}

TEST(FontSummaryRecords, BlocksInAnyOrderAndHighBitsOfTheNumber) {
  TBinarySerializer w;
  w.WriteInteger(5);
  w.WriteInteger(2);
  w.WriteInteger(TFontSummary::kBlockMarker);
  // As a signed byte this is -119; the reader must drop the high bit and see 9, the block of the
  // resource path.
  w.WriteShortInt(static_cast<int8_t>(0x89));  // block 9 with a high bit
  w.WriteString(std::string_view("/p"));
  w.WriteInteger(TFontSummary::kBlockMarker);
  w.WriteShortInt(6);
  w.WriteString(std::string_view("4,5"));
  TFontSummary s;
  s.DeSerialize(w.AsRawByteString());
  EXPECT_EQ(s.ResPath, "/p");
  EXPECT_EQ(s.TagString, "4,5");
  // The block set is built from what was read, here bits 9 and 6, and does not depend on the order
  // of the blocks.
  EXPECT_EQ(s.Blocks().Bits(), (1 << sbResPath) | (1 << sbTagInfo));
}

TEST(FontSummaryRecords, RefusesWrongMarkersNumbersAndShortData) {
  struct Case {
    int32_t Marker;
    int8_t Number;
    const char* Message;
  };
  // Each case breaks one thing only: a marker off by one with a valid number, then the right
  // marker with the first number past the last block.
  for (const Case& c : {Case{0x12345679, 1, "Block marker expected"}, Case{TFontSummary::kBlockMarker, 10, "Unknown block"}}) {
    TBinarySerializer w;
    w.WriteInteger(1);
    w.WriteInteger(1);
    w.WriteInteger(c.Marker);
    w.WriteShortInt(c.Number);
    TFontSummary s;
    try {
      s.DeSerialize(w.AsRawByteString());
      ADD_FAILURE() << c.Message;
    } catch (const EFontSummaryException& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  TFontSummaryList list;
  list.push_back(FullSummary());
  const std::string good = list.Serialize();
  // Every shortened copy must throw, including the empty one at cut 0. The step of 7 makes the
  // cuts fall at varying places inside the tagged values; any exception type will do.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    TFontSummaryList back;
    EXPECT_ANY_THROW(back.DeSerialize(good.substr(0, cut))) << cut;
  }
}

TEST(FontSummaryRecords, AssignCopiesBlobsAndDesktopState) {
  auto source = FullSummary();
  // TagIds and HasTags are set on the source alone and checked by name below, since ExpectSame
  // does not look at them.
  source->TagIds = {1, 101};
  source->HasTags = true;
  TFontSummary copy;
  copy.Assign(*source);
  ExpectSame(copy, *source);
  EXPECT_EQ(copy.ResBlob1, "bytes one");
  EXPECT_TRUE(copy.HasTags);
  EXPECT_EQ(copy.TagIds, source->TagIds);
}

TEST(FontSummaryRecords, MissingResourceFilesAreDroppedAndPresentOnesAvailable) {
  const std::filesystem::path dir = testing::ScratchDir("resources");
  const std::string a = (dir / "a.pfm").string(), b = (dir / "b.pfb").string(), c = (dir / "c.ttf").string();
  std::ofstream(a) << "x";
  std::ofstream(c) << "x";
  // The link itself exists but its target does not, so a check that fails to follow links would
  // wrongly keep it.
  std::filesystem::create_symlink(dir / "gone.ttf", dir / "dangling.ttf");
  TSummaryBlocks blocks;
  blocks.Include(sbResources);
  TFontSummary s(1, blocks);
  s.Resources() = {};
  // A path may join several files with a bar, and all of them must exist. Of these six entries,
  // only c and the pair a and c survive: b and d are missing, the link dangles and the last path
  // is empty.
  for (const std::string& path : {a + "|" + b, c, (dir / "d.ttf").string(), a + "|" + c, (dir / "dangling.ttf").string(),
                                  std::string()})
    s.Resources().push_back({7, path, false});
  TFontSummary unchecked(2, TSummaryBlocks());  // no resources block: left alone
  unchecked.Resources().push_back({8, (dir / "d.ttf").string(), false});
  TFontSummaryList list;
  list.push_back(std::make_unique<TFontSummary>());
  list[0]->Assign(s);
  list.push_back(std::make_unique<TFontSummary>());
  // Only the resources are copied, not the block set, so this entry has no resources block and
  // keeps its missing file.
  list[1]->Resources() = unchecked.Resources();
  list.ValidateResources();
  ASSERT_EQ(list[0]->Resources().size(), 2u);
  EXPECT_EQ(list[0]->Resources()[0].Path, c);
  EXPECT_EQ(list[0]->Resources()[1].Path, a + "|" + c);
  EXPECT_TRUE(list[0]->Resources()[0].Available && list[0]->Resources()[1].Available);
  EXPECT_EQ(list[1]->Resources().size(), 1u);
}

TEST(FontSummaryRecords, ResourcesSortDropDuplicatesAndShowAsText) {
  TFontSummaryResources resources;
  EXPECT_EQ(resources.ToString(), "(none)");
  resources.RemoveDuplicates();
  for (const char* path : {"/f/b.ttf", "/f/B.ttf", "/f/a.pfm|/f/a.pfb", "/f/b.ttf", "/f/A.ttf"})
    resources.push_back({0, path, true});
  resources.SortByName();
  // The order ignores letter case, and paths equal but for case keep the order they were added in:
  // b, B, b. A bar is shown as a plus sign, and no line break follows the last entry.
  EXPECT_EQ(resources.ToString(), "/f/a.pfm + /f/a.pfb\r\n/f/A.ttf\r\n/f/b.ttf\r\n/f/B.ttf\r\n/f/b.ttf");
  // Copies of a path go even when a path equal but for letter case lies
  // between them; that path is a different file and stays.
  resources.RemoveDuplicates();
  // Of the two identical paths the later one stays, which is why b now follows B.
  EXPECT_EQ(resources.ToString(), "/f/a.pfm + /f/a.pfb\r\n/f/A.ttf\r\n/f/B.ttf\r\n/f/b.ttf");

  TFontSummaryGroups groups;
  EXPECT_EQ(groups.ToString(), "(none)");
  groups.push_back({1, "Sans", "Work > Sans"});
  groups.push_back({2, "Top", "Top"});
  EXPECT_EQ(groups.ToString(), "Work > Sans\r\nTop");
  groups.Clear();
  EXPECT_TRUE(groups.empty());
}

} // namespace summaryrecords_test
} // namespace
} // namespace qv
