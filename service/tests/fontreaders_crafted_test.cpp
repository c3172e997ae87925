// Damaged fonts built in the test: each gives exactly the findings, in
// order, with the error code the readers promise, and never more.
#include "service/fontformats/postscript.h"
#include "service/fontformats/truetype.h"
#include "service/fontformats/ttcollection.h"
#include "service/tests/font_fixtures.h"
#include "service/tests/font_reading.h"

#include <gtest/gtest.h>

namespace {
namespace fontreaders_crafted_test {

using namespace qv;
using namespace qv::fixtures;

// Sets the length field of the directory record with the tag.
std::string WithRecordLength(std::string aFont, const std::string& aTag, int64_t aLengthFromEnd) {
  // The table count is big-endian at bytes 4 and 5. The casts to uint8_t keep a byte of 0x80 or
  // more from being sign-extended where char is signed.
  const uint16_t n = static_cast<uint16_t>(static_cast<uint8_t>(aFont[4]) << 8 | static_cast<uint8_t>(aFont[5]));
  for (uint16_t i = 0; i < n; ++i) {
    // Records of 16 bytes follow the 12-byte header, with tag, checksum, offset and length at 0,
    // 4, 8 and 12. Record 2 thus starts at 44.
    const size_t record = 12 + 16 * size_t{i};
    if (aFont.substr(record, 4) != aTag)
      continue;
    uint32_t offset = 0;
    for (int k = 0; k < 4; ++k)
      offset = offset << 8 | static_cast<uint8_t>(aFont[record + 8 + k]);
    // Makes the table end aLengthFromEnd bytes past the end of the file. With a file of 1000
    // bytes, an offset of 900 and an argument of 1, the length becomes 101. Only these four bytes
    // change; a font without the tag comes back as it was.
    aFont.replace(record + 12, 4, U32(static_cast<uint32_t>(aFont.size() - offset + aLengthFromEnd)));
  }
  return aFont;
}

// The header and two records take 12 + 32 = 44 bytes, and the 8 zeros bring the file to 52. The
// third record would need bytes 44 to 59, so reading stops halfway through it.
std::string ShortDirectory() {
  // Four tables announced, two records present, then the file ends.
  std::string font = U32(0x00010000) + U16(4) + U16(64) + U16(2) + U16(0);
  font += "abcd" + U32(0) + U32(0) + U32(12);
  font += "efgh" + U32(0) + U32(0) + U32(12);
  return font + std::string(8, '\0');
}

std::string UnorderedCmap() {
  TrueTypeParts parts;
  // The segments are given in the wrong order, so their end codes run 0x5A, then 0x30.
  parts.cmap = Cmap({{3, 1, Cmap4({{0x41, 0x5A}, {0x20, 0x30}})}});
  return parts.Build();
}

std::string FvarOutOfRange() {
  TrueTypeParts parts;
  // The axis range 100, 400, 900 is in order and the one instance lies inside it; the offset of
  // 2000 is what must be refused.
  parts.extra = {{"fvar", Fvar({{"wght", 100, 400, 900}}, {{2, {400}}}, false, 2000)}};
  return parts.Build();
}

std::string CollectionOf(uint32_t aCount) {
  std::string ttc = "ttcf" + U16(1) + U16(0) + U32(aCount);
  // The 40 zero bytes stay the same whatever the count. For 40000 members the offsets alone would
  // take 160000 bytes, so the count has to be refused before they are read; otherwise other
  // findings would appear.
  return ttc + std::string(40, '\0');
}

struct Row {
  const char* name;
  std::string bytes;
  // Null except for the empty file, which has no bytes to recognise a format by.
  TFontFormatClassRef format;
  std::string second;  // the outline file of a Type 1 font
  // The complete list in order. When code is not recNoError the last entry must be the error that
  // ended the reading, because the loop derives the expected exception text from it.
  std::vector<std::string> findings;
  TIntegrityErrorCode code;
};

TEST(FontReadersCrafted, FindingsTextsSeveritiesAndCodes) {
  TrueTypeParts duplicateKern;
  // The two tables differ in size, 4 and 8 bytes. A repeated tag is only a warning, so this is the
  // one row that ends without an error.
  duplicateKern.extra = {{"kern", U16(0) + U16(0)}, {"kern", U16(0) + U16(0) + U16(0) + U16(0)}};
  PfmParts faceAt100;
  // dfFace is the file offset of the face name, and 100 still lies inside the 117-byte PFM header.
  faceAt100.dfFace = 100;
  // Shared by both PFB rows, so that their findings can come only from the outline file.
  const std::string pfm = PfmParts().Build();

  // Texts are compared letter for letter, spelling and quotes included, so a reworded message in
  // the readers has to be changed here too.
  const Row rows[] = {
      {"empty file", "", &TTrueTypeFont::Class, "", {"[E] Filesize is 0 bytes"}, recZeroByteFile},
      {"short directory",
       ShortDirectory(),
       nullptr,
       "",
       {"[W] offset table numTables suspiciously low (found 4)", "[E] Failed to read table records: Stream too short"},
       recIntegrityError},
      {"table past the end",
       WithRecordLength(TrueTypeParts().Build(), "post", 1),
       nullptr,
       "",
       {"[E] Table length is out of range: post"},
       recIntegrityError},
      {"duplicate kern", duplicateKern.Build(), nullptr, "", {"[W] Duplicate table found (kern)"}, recNoError},
      {"unordered cmap format 4",
       UnorderedCmap(),
       nullptr,
       "",
       {"[W] The endCode array is not in ascending order PlatID = 3, EncID = 1, Fmt = 4",
        "[E] No valid naming fields found!"},
       recIntegrityError},
      {"fvar offset out of range",
       FvarOutOfRange(),
       nullptr,
       "",
       {"[E] fvar variation axis offset 2000 out of range"},
       recIntegrityError},
      {"collection of 0 members", CollectionOf(0), nullptr, "", {"[E] Collection does not contain any fonts!"},
       recIntegrityError},
      {"collection of 40000 members",
       CollectionOf(40000),
       nullptr,
       "",
       {"[W] Collection contains suspiciously high amount of fonts \"40000",
        "[E] Collection contains insanely high amount of fonts \"40000\""},
       recIntegrityError},
      {"PFM with dfFace 100", faceAt100.Build(), nullptr, Pfb(Type1Header()), {"[E] dfFace not valid"},
       recIntegrityError},
      {"PFB segment type 4", pfm, nullptr, PfbSegment(4, "x"), {"[E] Invalid PFB segmnent header type"},
       recIntegrityError},
      {"PFB with /Blend",
       pfm,
       nullptr,
       Pfb(Type1Header() + "/Blend 3 dict dup begin end\n"),
       {"[E] PostScript Multiple Master not supported!"},
       recIntegrityError},
  };
  for (const Row& row : rows) {
    // All rows run through the same assertions; the trace tells which one failed.
    SCOPED_TRACE(row.name);
    const ReadResult r = ReadFont(row.bytes, row.format, row.second);
    ASSERT_TRUE(r.font);
    EXPECT_EQ(r.Findings(), row.findings);
    EXPECT_EQ(r.font->Integrity().ErrorCode(), row.code);
    const bool failed = row.code != recNoError;
    // Warnings alone must not count as errors. Below, substr(4) cuts the "[E] " prefix, so "[E]
    // dfFace not valid" expects the exception text "dfFace not valid".
    EXPECT_EQ(r.font->Integrity().ContainsErrors(), failed);
    // The exception that ended the reading carries the error's text.
    EXPECT_EQ(r.error, failed ? row.findings.back().substr(4) : "");
  }
}

TEST(FontReadersCrafted, DuplicateTableKeepsTheLaterRecord) {
  TrueTypeParts parts;
  // Different lengths show which record was kept: the first table has 4 bytes, the later one 8.
  parts.extra = {{"kern", U16(0) + U16(0)}, {"kern", U16(0) + U16(0) + U16(0) + U16(0)}};
  const ReadResult r = ReadFont(parts.Build());
  auto& font = dynamic_cast<TSFNTFont&>(*r.font);
  // Fatal, because the next line dereferences the table that GetTable returns.
  ASSERT_TRUE(font.fTables.Exists(TagNumber("kern")));
  EXPECT_EQ(font.fTables.GetTable(TagNumber("kern"))->fSize, 8u);
  // A kern table without a kern feature: kerning from the table only.
  EXPECT_EQ(r.info->fKerning, 'L');
}

} // namespace fontreaders_crafted_test
} // namespace
