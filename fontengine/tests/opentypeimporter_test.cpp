// The font importer: real fonts read whole (against fontTools, fc-scan and
// the instancer through engine-probe's load command), and small fonts built
// here for the table directory's faults and the import's errors.
#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/tables/fonttables.h"
#include "testing/corpus.h"
#include "testing/thread_cpu_time.h"
#include "testing/run_program.h"
#include "testing/sanitizer.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace opentypeimporter_test {

// The macro must be a string literal, since it is joined to the path at compile time. Both scripts
// lie one level above the test data folder.
constexpr const char* kImporterCheck = QV_FONTENGINE_TEST_DATA "/../importer_check.py";
constexpr const char* kProbeCheck = QV_FONTENGINE_TEST_DATA "/../engine_probe_check.py";

// The exit code alone decides the result. It starts at -1, so a run that leaves it unset fails
// too. The report is attached to a failure and also printed when the check passes.
void RunCheck(const char* aScript, const std::vector<std::string>& aArguments) {
  std::vector<std::string> args = {"/usr/bin/python3", aScript};
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  int code = -1;
  const std::string report = ::qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << report;
  std::cout << report;
}

// The stream is a temporary that closes at the end of its statement, so the dump is complete on
// disk before a check script opens it. A failure names the output file, where whatever the program
// printed can be read.
void Probe(const std::vector<std::string>& aArguments, const std::filesystem::path& aOut) {
  std::vector<std::string> args = {QV_ENGINE_PROBE, "load"};
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  int code = -1;
  std::ofstream(aOut) << ::qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << aOut;
}

// One row of the corpus table. The two flags choose which checks run on top of the importer check,
// which runs for all rows.
struct TRealFont {
  const char* Package;
  const char* Path;
  int Index;
  bool Glyf;       // outlines against fontTools' glyf
  bool Instances;  // every named instance against the instancer
};

class RealFontImport : public ::testing::TestWithParam<TRealFont> {};

// The font is loaded once through the probe, and the scripts then compare that one JSON dump with
// the font file. A row therefore costs one load however many checks its flags turn on.
TEST_P(RealFontImport, ReadsAsFontToolsAndFcScanSeeIt) {
  const TRealFont& c = GetParam();
  QV_CORPUS_FILE(font, c.Package, c.Path);
  const auto dir = ::qv::testing::ScratchDir("import");
  const std::string json = (dir / "load.json").string();
  const std::string index = std::to_string(c.Index);
  std::vector<std::string> args = {font, "--index", index};
  // This condition has to stay in step with the one before the "instances" check below, which
  // reads the same dump.
  if (c.Instances)
    args.push_back("--instances");
  Probe(args, dir / "load.json");
  RunCheck(kImporterCheck, {font, json, "--index", index});
  if (c.Glyf)
    RunCheck(kProbeCheck, {"default", font, json});
  if (c.Instances)
    RunCheck(kProbeCheck, {"instances", font, json, "--jobs", "3"});
}

// The index picks a face of a collection: wqy-microhei.ttc is read as its second face. NimbusSans
// has CFF outlines, so the comparison with glyf data is off for it.
INSTANTIATE_TEST_SUITE_P(
    Corpus, RealFontImport,
    ::testing::Values(
        TRealFont{"fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, true, false},
        TRealFont{"fonts-wqy-microhei", "usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 1, false, false},
        TRealFont{"fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf", 0, true, true},
        TRealFont{"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf", 0, true, true},
        TRealFont{"fonts-hosny-amiri", "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf", 0, true,
                  false},
        TRealFont{"fonts-open-sans", "usr/share/fonts/truetype/open-sans/OpenSans-Bold.ttf", 0, true, false},
        TRealFont{"fonts-urw-base35", "usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 0, false,
                  false}));

// --- Small fonts built here ------------------------------------------------------------------

std::string U16(uint32_t v) { return {char(v >> 8), char(v & 0xff)}; }
// High half first, as sfnt data is big-endian. U16 keeps just the low 16 bits of its argument, so
// a negative number passed to it comes out in two's complement: U16(-64) gives the bytes FF C0.
std::string U32(uint32_t v) { return U16(v >> 16) + U16(v & 0xffff); }

// Describes one directory record and its data. -1 means that Font computes the value. A set Offset
// also keeps Data out of the file, while a set Length changes the record alone, so a record can
// claim more bytes than exist.
struct TTableSpec {
  std::string Tag;
  std::string Data;
  int64_t Offset = -1;  // the record's offset when set
  int64_t Length = -1;  // the record's length when set
};

// Builds the 54 bytes of the table. The magic number sits at byte 12, where the IsValidTrueType
// test overwrites it, and the units per em (1000) at byte 18. indexToLocFormat 0 means 16-bit loca
// entries, which is how TwoGlyphs writes them.
std::string Head() {
  std::string t = U32(0x00010000) + U32(0) + U32(0) + U32(0x5F0F3CF5) + U16(0) + U16(1000);
  t += std::string(16, '\0');                                          // created, modified
  t += U16(0) + U16(0) + U16(500) + U16(700) + U16(0) + U16(7) + U16(2);  // box, macStyle, lowestRecPPEM, hint
  return t + U16(0) + U16(0);                                          // indexToLocFormat 0, glyphDataFormat
}
// Version 0.5, the 6-byte form that holds nothing but the glyph count. The TrueType fixtures use
// it as well.
std::string Maxp(uint16_t aGlyphs) { return U32(0x00005000) + U16(aGlyphs); }
// 0xFF38 is -200, the descender. The 22 zero bytes bring the metric count to byte 34, the last
// field of the 36-byte table. That count must match the long metrics in 'hmtx'.
std::string Hhea(uint16_t aMetrics) {
  return U32(0x00010000) + U16(800) + U16(0xFF38) + U16(0) + U16(600) + std::string(22, '\0') + U16(aMetrics);
}

// A TrueType font of two empty glyphs (advances 500 and 600) unless the
// specs replace its tables; records in the given order.
std::vector<TTableSpec> TwoGlyphs() {
  // Three equal loca entries give both glyphs a length of zero, which is why 'glyf' can be empty.
  // 'head' has to stay first: the bad-magic case edits element 0, and the validity test relies on
  // records that come after it.
  return {{"head", Head()},
          {"hhea", Hhea(2)},
          {"hmtx", U16(500) + U16(0) + U16(600) + U16(0)},
          {"loca", U16(0) + U16(0) + U16(0)},
          {"glyf", ""},
          {"maxp", Maxp(2)}};
}

// Writes the header, one 16-byte record per table, then the data. Checksums and the binary search
// fields stay zero. For TwoGlyphs the data starts at 12 + 16 * 6 = 108; 'head' takes 54 bytes
// padded to 56, so 'hhea' lands at 164.
std::string Font(const std::vector<TTableSpec>& aTables, uint32_t aVersion = 0x00010000) {
  std::string directory = U32(aVersion) + U16(uint32_t(aTables.size())) + U16(0) + U16(0) + U16(0);
  std::string data;
  const uint32_t start = 12 + 16 * uint32_t(aTables.size());
  for (const TTableSpec& t : aTables) {
    const uint32_t offset = t.Offset >= 0 ? uint32_t(t.Offset) : start + uint32_t(data.size());
    // The record carries the unpadded length, so a reader sees 54 bytes for 'head' although the
    // next table starts 56 bytes on.
    directory += t.Tag + U32(0) + U32(offset) + U32(t.Length >= 0 ? uint32_t(t.Length) : uint32_t(t.Data.size()));
    // A table with a forced offset adds no bytes, so the computed offsets of the tables after it
    // do not shift.
    if (t.Offset < 0) {
      data += t.Data;
      // Rounds up to a multiple of four. As the directory's size is one too, all computed offsets
      // are 4-byte aligned.
      data.resize((data.size() + 3) & ~size_t(3), '\0');
    }
  }
  return directory + data;
}

// What one import left behind: the container, the warnings in order, the error text (empty if
// nothing was thrown) and whether the container had left its updating state.
struct TImport {
  TFontContainer Font;
  std::vector<std::string> Warnings;
  std::string Error;
  bool Closed = false;
};

// Runs one import over bytes in memory. The observer lives until the function returns, so it sees
// the warnings of the whole import. An Exception becomes text in the result, which lets a test
// look at the container after a failure.
void Import(TImport& aResult, const std::string& aBytes, TImportContext aContext = TImportContext::Normal,
            int64_t aPosition = 0, std::function<void(TObjectEx&, bool&)> aAbort = nullptr) {
  TWarningObserver observer([&](std::string_view aWarning) { aResult.Warnings.emplace_back(aWarning); });
  TMemoryStream stream;
  if (!aBytes.empty())
    stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  // Writing leaves the position at the end of the data, where an import reports an empty stream,
  // so it has to be set back. A position above zero selects a font that starts later in the
  // stream.
  stream.SetPosition(aPosition);
  TOpenTypeImporter importer(aResult.Font);
  importer.FixGlyphNames = fgnNever;
  importer.OnCheckAbortEx = std::move(aAbort);
  try {
    importer.ImportFromStream(stream, aContext);
  } catch (const Exception& e) {
    aResult.Error = e.Message();
  }
  // Taken after the catch, so it is set for failed imports as well as for good ones.
  aResult.Closed = !aResult.Font.IsUpdating();
}

// --- CFF outlines whose work is hostile ------------------------------------------------------

std::string Bytes(std::initializer_list<int> aBytes) {
  std::string s;
  for (int b : aBytes)
    s += char(b);
  return s;
}

// A CFF INDEX with offSize 2.
std::string CffIndex(const std::vector<std::string>& aItems) {
  // An empty INDEX is the two count bytes and nothing else. Otherwise there is one more offset
  // than there are items: {"A"} becomes 00 01, 02, 00 01, 00 02, 41, eight bytes in all.
  std::string out = U16(uint32_t(aItems.size()));
  if (aItems.empty())
    return out;
  out += '\2';
  // INDEX offsets count from the byte before the data, so the first is 1 and the last is the data
  // size plus 1. With two-byte offsets the items together must stay below 65535 bytes.
  uint32_t offset = 1;
  out += U16(offset);
  for (const auto& item : aItems)
    out += U16(offset += uint32_t(item.size()));
  for (const auto& item : aItems)
    out += item;
  return out;
}

// Operator byte 29 introduces a 32-bit operand. It takes five bytes whatever the value, so the
// size of a DICT is known before its offsets are.
std::string DictInt(uint32_t v) { return "\x1d" + U32(v); }

// A 'CFF ' table of one font: the charstrings and local subroutines given,
// the predefined charset, no global subroutines.
std::string CffTable(const std::vector<std::string>& aCharStrings, const std::vector<std::string>& aSubrs) {
  const std::string header = Bytes({1, 0, 4, 2});
  const std::string names = CffIndex({"A"});
  const std::string strings = CffIndex({}), globals = CffIndex({});
  // Each number takes five bytes and each operator one: 6 for CharStrings, 11 for Private with its
  // two numbers. A placeholder of these 17 bytes gives the Top DICT INDEX its final size, which
  // breaks the circle between offsets and the DICT that holds them.
  const size_t topSize = 6 + 11;  // CharStrings; Private size and offset
  const std::string topIndex = CffIndex({std::string(topSize, '\0')});
  // Offsets in the Top DICT count from the start of the table. Here the sum is 4 + 8 + 24 + 2 + 2
  // = 40. The order of the terms must match the order in which the parts are joined at the end.
  const uint32_t charStringsAt = uint32_t(header.size() + names.size() + topIndex.size() + strings.size() + globals.size());
  const std::string charStrings = CffIndex(aCharStrings);
  const uint32_t privateAt = charStringsAt + uint32_t(charStrings.size());
  // The Subrs offset counts from the start of the Private DICT, unlike the Top DICT's offsets. 6
  // is the length of this DICT, so the subroutine INDEX has to follow it directly.
  const std::string privateDict = DictInt(6) + "\x13";  // Subrs right after the 6 bytes of the Private DICT
  const std::string top = DictInt(charStringsAt) + "\x11" + DictInt(uint32_t(privateDict.size())) + DictInt(privateAt) + "\x12";
  return header + names + CffIndex({top}) + strings + globals + charStrings + privateDict + CffIndex(aSubrs);
}

// An OpenType font with CFF outlines around aCff, aGlyphs glyphs of advance 500.
std::string CffFont(const std::string& aCff, uint16_t aGlyphs) {
  // One long metric per glyph, in agreement with the count that Hhea and Maxp are given below.
  std::string hmtx;
  for (uint16_t g = 0; g < aGlyphs; ++g)
    hmtx += U16(500) + U16(0);
  // Version 3.0 of 'post' carries no glyph names, so the 32-byte header is the whole table.
  const std::string post = U32(0x00030000) + std::string(28, '\0');
  // The version is the tag 'OTTO', which marks CFF outlines. In the cmap, U16(1 - 0x41) is 0xFFC0,
  // and 0x41 + 0xFFC0 is 0x10001, which is 1 modulo 65536. The closing segment maps 0xFFFF with
  // delta 1 to glyph 0.
  return Font({{"head", Head()},
               {"hhea", Hhea(aGlyphs)},
               {"maxp", Maxp(aGlyphs)},
               {"hmtx", hmtx},
               {"cmap", U16(0) + U16(1) + U16(3) + U16(1) + U32(12) +  // one format 4 subtable: 'A' to glyph 1
                            U16(4) + U16(32) + U16(0) + U16(4) + U16(4) + U16(1) + U16(0) + U16(0x41) + U16(0xFFFF) +
                            U16(0) + U16(0x41) + U16(0xFFFF) + U16(1 - 0x41) + U16(1) + U16(0) + U16(0)},
               {"post", post},
               {"CFF ", aCff}},
              0x4F54544F);
}

// Glyphs 0 and 3 are squares; glyph 1 calls subroutines nested ten deep,
// each level calling the next 16 times (16^10 calls); glyph 2 calls a chain
// of three levels whose last body draws 24 lines (98,304 points).
std::string SubroutineBombFont() {
  // Type 2 charstrings subtract this bias from subroutine numbers when a font has fewer than 1240
  // of them; this one has 14.
  const int bias = 107;
  // A one-byte operand stores its value plus 139. For subroutine 13 that is 139 + 13 - 107 = 45,
  // read as -94, and adding the bias gives 13 again.
  auto push = [&](int aSubr) { return Bytes({139 + aSubr - bias}); };
  std::vector<std::string> subrs;
  // Levels 0 to 8 hold nothing but calls, and level 9 draws one line of zero length. Ten nested
  // calls are within the Type 2 limit, so it is the amount of work and not the depth that stops
  // glyph 1.
  for (int level = 0; level < 10; ++level) {
    std::string body;
    for (int call = 0; call < 16 && level < 9; ++call)
      body += push(level + 1) + "\x0a";
    subrs.push_back(level < 9 ? body + "\x0b" : Bytes({139, 139, 5, 11}));
  }
  // 48 operands of 1 fill the Type 2 operand stack, so a single line operator draws 24 lines.
  subrs.push_back(std::string(48, char(140)) + "\x05\x0b");  // 10: 24 lines
  // Subroutines 11 to 13 each call the one before 16 times, so the lines are drawn 16 * 16 * 16 =
  // 4096 times. That takes about 12,800 operators, well under 65536, so this glyph reaches the
  // point limit and not the operator limit.
  for (int level = 11; level < 14; ++level) {
    std::string body;
    for (int call = 0; call < 16; ++call)
      body += push(level - 1) + "\x0a";
    subrs.push_back(body + "\x0b");
  }
  // A move to 0,0, then lines by 100,0 and 0,100 and -100,0, then endchar. The start and the three
  // line ends make the four points that the test counts.
  const std::string square = Bytes({139, 139, 21, 239, 139, 5, 139, 239, 5, 39, 139, 5, 14});
  return CffFont(CffTable({square, push(0) + "\x0a\x0e", push(13) + "\x0a\x0e", square}, subrs), 4);
}

struct TFaultImport {
  TFontContainer Font;
  std::vector<TOpenTypeImporter::TImportFault> Faults;
  std::string Error;
};

// Like Import, but with IsReadOnly set and the importer's fault list kept. The list is copied
// after the catch, while the importer still exists, so a failed import reports its faults too.
void ImportKeepingFaults(TFaultImport& aResult, const std::string& aBytes) {
  TMemoryStream stream;
  stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  stream.SetPosition(0);
  TOpenTypeImporter importer(aResult.Font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  try {
    importer.ImportFromStream(stream, TImportContext::Normal);
  } catch (const Exception& e) {
    aResult.Error = e.Message();
  }
  aResult.Faults = importer.Faults();
}

// Sums over the contours of the glyph's first layer. A glyph without contours gives 0.
int32_t PointCount(TFontContainer& aFont, int32_t aGlyph) {
  int32_t points = 0;
  TOutlineContours& contours = aFont.Glyphs(aGlyph).Layers().Items(0).Outline().Elements().OutlineContours();
  for (int32_t c = 0; c < contours.Count(); ++c)
    points += contours[c]->Count();
  return points;
}

TEST(OpenTypeImporter, CharstringWorkIsBoundedPerGlyph) {
  const std::string font = SubroutineBombFont();
  // Shows how little input is enough: the work comes from repeated calls, not from the size of the
  // file.
  EXPECT_LT(font.size(), 2048u);
  TFaultImport result;
  // Processor time of this thread, so waiting for other processes on a busy machine does not count
  // against the bound.
  const auto started = ::qv::testing::ThreadCpuTime();
  ImportKeepingFaults(result, font);
  const auto took = ::qv::testing::ThreadCpuTime() - started;
  // A fault in one glyph is recorded without ending the import, so there are two faults and still
  // no error.
  ASSERT_EQ(result.Error, "");
  ASSERT_EQ(result.Font.Count(), 4);
  ASSERT_EQ(result.Faults.size(), 2u);
  EXPECT_EQ(result.Faults[0].Table, "CFF ");
  EXPECT_EQ(result.Faults[0].Glyph, 1);
  EXPECT_EQ(result.Faults[0].Text, "Charstring too complex: more than 65536 operators");
  EXPECT_EQ(result.Faults[1].Glyph, 2);
  EXPECT_EQ(result.Faults[1].Text, "Charstring too complex: more than 65536 points");
  // The failed glyphs are empty, the others read.
  EXPECT_EQ(PointCount(result.Font, 0), 4);
  EXPECT_EQ(PointCount(result.Font, 1), 0);
  EXPECT_EQ(PointCount(result.Font, 2), 0);
  // Glyph 3 comes after both failing glyphs, so its four points show that reading went on past
  // them.
  EXPECT_EQ(PointCount(result.Font, 3), 4);
  // A generous bound (the two glyphs fail in milliseconds).
  if (!::qv::testing::kUnderSanitizer) {
    EXPECT_LT(took, std::chrono::seconds(2));
  }
}

// --- A Top DICT carrying operators of the Private DICT -----------------------------------------

struct TSfntTable {
  std::string Tag, Data;
};

// Splits a single font into its tables in directory order, for Font to put together again. Each
// record has its offset at byte 8 and its length at byte 12. The input must be a well-formed font
// and not a collection, because bytes 4 and 5 are taken as the table count.
std::vector<TSfntTable> SfntTables(const std::string& aFont) {
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(aFont[at])) << 8 | uint8_t(aFont[at + 1]); };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  std::vector<TSfntTable> tables;
  for (uint32_t i = 0, n = u16(4); i < n; ++i) {
    const size_t record = 12 + 16 * size_t(i);
    tables.push_back({aFont.substr(record, 4), aFont.substr(u32(record + 8), u32(record + 12))});
  }
  return tables;
}

struct TDictEntry {
  std::vector<std::string> Operands;  // as encoded
  std::string Operator;
};

// One entry is always open: operands collect in it, and an operator closes it and opens the next.
// The open entry left at the end is dropped, along with operands that no operator follows.
std::vector<TDictEntry> ParseDict(const std::string& aDict) {
  std::vector<TDictEntry> entries(1);
  for (size_t at = 0; at < aDict.size();) {
    const uint8_t b0 = uint8_t(aDict[at]);
    size_t size = 1;
    // Bytes up to 21 are operators. 12 is an escape whose second byte belongs to the operator.
    if (b0 <= 21) {
      size = b0 == 12 ? 2 : 1;
      entries.back().Operator = aDict.substr(at, size);
      entries.emplace_back();
      at += size;
      continue;
    }
    // The first byte gives the operand's length, and values not listed here take one byte. A real
    // number (30) runs up to the byte with an F nibble: 1E 0A 03 96 25 FF is six bytes.
    if (b0 == 28)
      size = 3;
    else if (b0 == 29)
      size = 5;
    else if (b0 >= 247 && b0 <= 254)
      size = 2;
    else if (b0 == 30)
      while (at + size <= aDict.size() && (uint8_t(aDict[at + size - 1]) & 0x0f) != 0x0f &&
             (size == 1 || (uint8_t(aDict[at + size - 1]) & 0xf0) != 0xf0))
        ++size;
    entries.back().Operands.push_back(aDict.substr(at, size));
    at += size;
  }
  entries.pop_back();
  return entries;
}

// aCff with aInserted placed at the start of its Top DICT and every offset
// the Top DICT holds (charset, Encoding, CharStrings, Private, FDArray,
// FDSelect) moved by the growth, written as 32-bit operands.
std::string InsertIntoTopDict(const std::string& aCff, const std::string& aInserted) {
  auto u16 = [&](size_t at) { return uint32_t(uint8_t(aCff[at])) << 8 | uint8_t(aCff[at + 1]); };
  auto offset = [&](size_t at, int aSize) {
    uint32_t v = 0;
    for (int i = 0; i < aSize; ++i)
      v = v << 8 | uint8_t(aCff[at + size_t(i)]);
    return v;
  };
  // Finds the first byte after an INDEX. The last offset is the data size plus 1, hence the -1.
  // For {"A"} at byte 4 with two-byte offsets that is 4 + 3 + 4 + 2 - 1 = 12.
  auto indexEnd = [&](size_t at) {
    const uint32_t count = u16(at);
    if (count == 0)
      return at + 2;
    const int offSize = uint8_t(aCff[at + 2]);
    return at + 3 + size_t(count + 1) * size_t(offSize) + offset(at + 3 + size_t(count) * size_t(offSize), offSize) - 1;
  };
  const size_t namesAt = uint8_t(aCff[2]);
  const size_t topAt = indexEnd(namesAt);
  const size_t topEnd = indexEnd(topAt);
  const int offSize = uint8_t(aCff[topAt + 2]);
  // The start of the DICT below is worked out for exactly two offsets, which holds for one font in
  // the table.
  EXPECT_EQ(u16(topAt), 1u);
  const size_t dictAt = topAt + 3 + 2 * size_t(offSize);
  const std::vector<TDictEntry> entries = ParseDict(aCff.substr(dictAt, topEnd - dictAt));
  // Reads integers only; a real number would be misread. It is called on the operands of offset
  // operators alone. As an example, the bytes 247 100 give 0 * 256 + 100 + 108 = 208.
  auto decode = [](const std::string& aOperand) -> int64_t {
    const uint8_t b0 = uint8_t(aOperand[0]);
    if (b0 >= 32 && b0 <= 246)
      return b0 - 139;
    if (b0 >= 247 && b0 <= 250)
      return (b0 - 247) * 256 + uint8_t(aOperand[1]) + 108;
    if (b0 >= 251 && b0 <= 254)
      return -(b0 - 251) * 256 - uint8_t(aOperand[1]) - 108;
    if (b0 == 28)
      return int16_t(uint8_t(aOperand[1]) << 8 | uint8_t(aOperand[2]));
    return int32_t(uint32_t(uint8_t(aOperand[1])) << 24 | uint32_t(uint8_t(aOperand[2])) << 16 |
                   uint32_t(uint8_t(aOperand[3])) << 8 | uint8_t(aOperand[4]));
  };
  // Moved operands are rewritten as five bytes whatever the growth is, so the result has the same
  // length for any argument. That lets the growth be measured with build(0) before the real call.
  auto build = [&](int64_t aGrowth) {
    std::string dict = aInserted;
    for (const TDictEntry& e : entries) {
      const std::string& op = e.Operator;
      const bool isOffset = op == "\x0f" || op == "\x10" || op == "\x11" || op == "\x12" || op == "\x0c\x24" ||
                            op == "\x0c\x25";
      for (size_t i = 0; i < e.Operands.size(); ++i) {
        // Only the last operand is an offset: Private has its size in front, which must not
        // change. Charset values 0 to 2 and Encoding values 0 and 1 name predefined tables, so
        // they stay as they are.
        const bool moved = isOffset && i + 1 == e.Operands.size() && !(op == "\x0f" && decode(e.Operands[i]) <= 2) &&
                           !(op == "\x10" && decode(e.Operands[i]) <= 1);
        dict += moved ? DictInt(uint32_t(decode(e.Operands[i]) + aGrowth)) : e.Operands[i];
      }
      dict += op;
    }
    return dict;
  };
  auto index = [](const std::string& aDict) {  // one item, offSize 4
    return U16(1) + "\x04" + U32(1) + U32(uint32_t(aDict.size()) + 1) + aDict;
  };
  // Compares whole INDEXes, so wider offsets in the new INDEX header and operands that grew to
  // five bytes are counted along with the inserted ones.
  const int64_t growth = int64_t(index(build(0)).size()) - int64_t(topEnd - topAt);
  return aCff.substr(0, topAt) + index(build(growth)) + aCff.substr(topEnd);
}

TEST(OpenTypeImporter, TopDictSkipsPrivateAndReservedOperators) {
  QV_CORPUS_FILE(path, "fonts-karla", "usr/share/fonts/truetype/karla/Karla-Regular.otf");
  TMemoryStream file;
  file.LoadFromFile(path);
  const std::string original(reinterpret_cast<const char*>(file.Memory()), size_t(file.Size()));
  TFaultImport reference;
  ImportKeepingFaults(reference, original);
  ASSERT_EQ(reference.Error, "");
  // Keeps the comparison below from passing on a font that read as nearly empty.
  ASSERT_GT(reference.Font.Count(), 100);
  struct Case {
    std::string Name;
    std::string Inserted;  // operands and operator
  };
  // Operands are encoded by hand. BlueValues is 0, 10, 100 and 620, the last from (249 - 247) *
  // 256 + 0 + 108. BlueScale is the real number 0.039625, with F nibbles to end it.
  const std::vector<Case> cases = {
      {"BlueValues", Bytes({139, 149, 239, 249, 0, 6})},  {"OtherBlues", Bytes({129, 139, 7})},
      {"FamilyBlues", Bytes({139, 149, 8})},               {"FamilyOtherBlues", Bytes({129, 139, 9})},
      {"StdHW", Bytes({189, 10})},                         {"StdVW", Bytes({199, 11})},
      {"Subrs", DictInt(12345) + "\x13"},                  {"defaultWidthX", Bytes({247, 100, 20})},
      {"nominalWidthX", Bytes({247, 10, 21})},             {"BlueScale", Bytes({30, 0x0a, 0x03, 0x96, 0x25, 0xff, 12, 9})},
      {"ForceBold", Bytes({140, 12, 14})},                 {"ExpansionFactor", Bytes({30, 0x0a, 0x06, 0xff, 12, 18})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The font is taken apart and rebuilt with one table changed, so the other tables reach the
    // importer with the same bytes as in the reference.
    std::vector<TTableSpec> specs;
    for (const TSfntTable& t : SfntTables(original))
      specs.push_back({t.Tag, t.Tag == "CFF " ? InsertIntoTopDict(t.Data, c.Inserted) : t.Data});
    TFaultImport changed;
    ImportKeepingFaults(changed, Font(specs, 0x4F54544F));
    ASSERT_EQ(changed.Error, "");
    EXPECT_TRUE(changed.Faults.empty());
    ASSERT_EQ(changed.Font.Count(), reference.Font.Count());
    for (int32_t g = 0; g < reference.Font.Count(); ++g) {
      TOutlineContours& a = reference.Font.Glyphs(g).Layers().Items(0).Outline().Elements().OutlineContours();
      TOutlineContours& b = changed.Font.Glyphs(g).Layers().Items(0).Outline().Elements().OutlineContours();
      // The counts are asserted before the items are indexed, because a mismatch has to stop the
      // test rather than run past the shorter list.
      ASSERT_EQ(a.Count(), b.Count()) << "glyph " << g;
      for (int32_t k = 0; k < a.Count(); ++k) {
        ASSERT_EQ(a[k]->Count(), b[k]->Count()) << "glyph " << g;
        for (int32_t p = 0; p < a[k]->Count(); ++p)
          ASSERT_EQ(a[k]->Items(p)->Coordinate, b[k]->Items(p)->Coordinate) << "glyph " << g;
      }
    }
  }
  // Bytes that are no operator at all still end the table.
  std::vector<TTableSpec> specs;
  for (const TSfntTable& t : SfntTables(original))
    specs.push_back({t.Tag, t.Tag == "CFF " ? InsertIntoTopDict(t.Data, Bytes({139, 12, 99})) : t.Data});
  TFaultImport wrong;
  ImportKeepingFaults(wrong, Font(specs, 0x4F54544F));
  // 12 99 is not a defined operator. Its text arrives twice, as the error that ends the import and
  // as a fault of the table, where glyph -1 means that no single glyph is concerned.
  EXPECT_EQ(wrong.Error, "Wrong DICT bytes 12 99");
  ASSERT_EQ(wrong.Faults.size(), 1u);
  EXPECT_EQ(wrong.Faults[0].Table, "CFF ");
  EXPECT_EQ(wrong.Faults[0].Glyph, -1);
}

// --- engine-probe import ---------------------------------------------------------------------

TEST(OpenTypeImporter, EngineProbeImportPrintsGlyphAndTableFaults) {
  const auto dir = ::qv::testing::ScratchDir("probe-import");
  // The stream closes at the end of its statement, so the probe finds a complete file. The files
  // are written while the case table is built, before the first run.
  auto write = [&](const std::string& aName, const std::string& aBytes) {
    const auto path = dir / aName;
    std::ofstream(path, std::ios::binary) << aBytes;
    return path.string();
  };
  auto without = TwoGlyphs();
  std::erase_if(without, [](const TTableSpec& t) { return t.Tag == "head"; });
  struct Case {
    std::string Name;
    std::string File;
    int Exit;
    std::vector<std::string> Parts;  // each printed
  };
  // Glyph faults leave the exit code at 0; an error that ends the import gives 1. The hand-made
  // CFF is a header, a name INDEX holding "A", a Top DICT INDEX with the bytes 139 12 99, and two
  // empty INDEXes from the four zero bytes.
  const std::vector<Case> cases = {
      {"subroutine bomb", write("bomb.otf", SubroutineBombFont()), 0,
       {"\"imported\":true", "\"error\":null", "\"glyphs\":4", "\"cff\":true",
        "{\"table\":\"CFF \",\"glyph\":1,\"text\":\"Charstring too complex: more than 65536 operators\"}",
        "{\"table\":\"CFF \",\"glyph\":2,\"text\":\"Charstring too complex: more than 65536 points\"}",
        "\"tables\":[\"CFF \",\"cmap\",\"head\",\"hhea\",\"hmtx\",\"maxp\",\"post\"]"}},
      {"TrueType", write("two.ttf", Font(TwoGlyphs())), 0,
       {"\"imported\":true", "\"glyphs\":2", "\"cff\":false", "\"faults\":[]"}},
      {"no head", write("nohead.ttf", Font(without)), 1,
       {"\"imported\":false", "\"error\":\"The font is not valid, as the head table is missing.\""}},
      {"wrong Top DICT", write("wrongdict.otf", CffFont(Bytes({1, 0, 4, 1, 0, 1, 1, 1, 2, 'A', 0, 1, 1, 1, 4, 139, 12, 99}) + std::string(4, '\0'), 1)), 1,
       {"\"imported\":false", "\"error\":\"Wrong DICT bytes 12 99\"",
        "\"faults\":[{\"table\":\"CFF \",\"text\":\"Wrong DICT bytes 12 99\"}]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int code = -1;
    const std::string out = ::qv::testing::RunProgram({QV_ENGINE_PROBE, "import", c.File}, &code);
    EXPECT_EQ(code, c.Exit) << out;
    // The parts are searched for separately, so the order of the keys and any further output are
    // left open.
    for (const std::string& part : c.Parts)
      EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << out;
  }
}

TEST(OpenTypeImporter, FaultsEndInTheirTextsWithTheContainerClosed) {
  auto without = [](const char* aTag) {
    auto tables = TwoGlyphs();
    std::erase_if(tables, [&](const TTableSpec& t) { return t.Tag == aTag; });
    return tables;
  };
  auto noOutlines = without("glyf");
  std::erase_if(noOutlines, [](const TTableSpec& t) { return t.Tag == "loca"; });
  // The sfnt version is printed as two decimal halves: 0x1234 is 4660 and 0x5678 is 22136. The
  // same tables under 'OTTO' give the CFF message, so the version decides which outline tables are
  // asked for.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "Stream is empty!"},
      {Font(without("head")), "The font is not valid, as the head table is missing."},
      {Font(without("maxp")), "The font is not valid, as the maxp table is missing."},
      {Font(noOutlines, 0x12345678), "The font contains an unknown sfnt version (version number 4660.22136)."},
      {Font(noOutlines, 0x4F54544F),
       "The font is not valid, as maxp, CFF, CFF2, post and/ or hmtx table(s) are missing!"},
      {Font(without("hmtx")),
       "The font is not valid, as maxp, glyf, loca, post and/ or hmtx table(s) are missing!"},
  };
  for (const auto& [bytes, text] : cases) {
    TImport result;
    Import(result, bytes);
    EXPECT_EQ(result.Error, text);
    // The container must leave its updating state on the error paths as well.
    EXPECT_TRUE(result.Closed) << text;
  }
  // A stream already at its end changes nothing.
  TImport atEnd;
  const std::string font = Font(TwoGlyphs());
  Import(atEnd, font, TImportContext::Normal, int64_t(font.size()));
  EXPECT_EQ(atEnd.Error, "Stream is empty!");
  EXPECT_EQ(atEnd.Font.Count(), 0);
}

TEST(OpenTypeImporter, DirectoryRecordsOutsideTheFontAreSkippedAndTheFirstTableWins) {
  auto tables = TwoGlyphs();
  // Inside the directory's records, past the stream, a second 'maxp' and
  // a length that runs past the end.
  tables.push_back({"gasp", "", 50, 4});
  // The directory of ten records ends at 12 + 16 * 10 = 172, so offset 50 points into the records,
  // while 1 << 20 lies far beyond this font of 300 bytes.
  tables.push_back({"name", "", 1 << 20, 4});
  tables.push_back({"maxp", Maxp(7)});
  tables.push_back({"zzzz", "abcd", -1, 400});
  TImport result;
  Import(result, Font(tables));
  EXPECT_EQ(result.Error, "");
  // 2 and not 7: the first 'maxp' is the one that counts.
  EXPECT_EQ(result.Font.Count(), 2);
  // 'maxp' is read in the first pass, before the other tables.
  const std::vector<std::string> expected = {"Duplicate font table: maxp", "Invalid table offset: 50",
                                             "Invalid table offset: 1048576"};
  EXPECT_EQ(result.Warnings, expected);
  TTableUnknown* cut = result.Font.UnknownTables().TableByTag("zzzz");
  ASSERT_NE(cut, nullptr);
  // 'zzzz' is the last data in the file, so its claimed 400 bytes are cut to the 4 that remain.
  EXPECT_EQ(cut->Stream().Size(), 4);
  EXPECT_TRUE(result.Closed);
}

TEST(OpenTypeImporter, MetricsTablesFindTheirHeadersWhateverTheRecordOrder) {
  // 'hmtx' before 'hhea' and 'maxp': still two long metrics for two glyphs.
  std::vector<TTableSpec> tables = {{"hmtx", U16(500) + U16(0) + U16(600) + U16(0)},
                                    {"loca", U16(0) + U16(0) + U16(0)},
                                    {"glyf", ""},
                                    {"hhea", Hhea(2)},
                                    {"maxp", Maxp(2)},
                                    {"head", Head()}};
  TImport result;
  Import(result, Font(tables));
  ASSERT_EQ(result.Error, "");
  ASSERT_EQ(result.Font.Count(), 2);
  // Splitting 'hmtx' needs the metric count from 'hhea' and the glyph count from 'maxp', both of
  // which come later in this directory. The right widths show that they were known by then.
  EXPECT_EQ(result.Font.Glyphs(0).Layers().Items(0).Metrics().IntValueAW(), 500);
  EXPECT_EQ(result.Font.Glyphs(1).Layers().Items(0).Metrics().IntValueAW(), 600);
}

TEST(OpenTypeImporter, MemberOfACollectionReadsFromItsDirectory) {
  // A font after 100 bytes of something else, its offsets counted from the
  // stream's start.
  const std::string pad(100, 'x');
  auto tables = TwoGlyphs();
  const std::string plain = Font(tables);
  std::string member = pad + plain;
  // Rebase every record offset by the padding.
  for (size_t i = 0; i < tables.size(); ++i) {
    // Record i starts 12 + 16 * i bytes into the member, with its offset field 8 bytes further on.
    // The first field is at 120, and its value goes from 108 to 208.
    const size_t at = pad.size() + 12 + 16 * i + 8;
    uint32_t offset = 0;
    for (int b = 0; b < 4; ++b)
      offset = (offset << 8) | uint8_t(member[at + size_t(b)]);
    const std::string rebased = U32(offset + uint32_t(pad.size()));
    member.replace(at, 4, rebased);
  }
  TImport result;
  Import(result, member, TImportContext::Normal, int64_t(pad.size()));
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(result.Font.Count(), 2);
  EXPECT_TRUE(result.Warnings.empty());
}

TEST(OpenTypeImporter, AbortKeepsWhatWasReadAndClosesTheContainer) {
  int calls = 0;
  TImport result;
  Import(result, Font(TwoGlyphs()), TImportContext::Normal, 0, [&](TObjectEx&, bool& aAbort) {
    // Asks for the abort at the second call. The count staying at 2 below shows that the callback
    // is not asked again, and the empty error shows that an abort is not reported as a failure.
    aAbort = ++calls == 2;
  });
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(result.Font.Count(), 2);
  EXPECT_TRUE(result.Closed);
}

TEST(OpenTypeImporter, ProjectImportOfAVariableFontIsStatic) {
  QV_CORPUS_FILE(font, "fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf");
  TMemoryStream file;
  file.LoadFromFile(font);
  const std::string bytes(reinterpret_cast<const char*>(file.Memory()), size_t(file.Size()));
  TImport normal, project;
  Import(normal, bytes);
  // The same bytes with another context, so the differences below come from the context alone.
  Import(project, bytes, TImportContext::FromProject);
  ASSERT_EQ(normal.Error, "");
  ASSERT_EQ(project.Error, "");
  EXPECT_TRUE(normal.Font.IsVariable());
  EXPECT_GT(normal.Font.FontMasters().Count(), 1);
  EXPECT_FALSE(project.Font.IsVariable());
  EXPECT_EQ(project.Font.FontMasters().Count(), 1);
  EXPECT_EQ(project.Font.Count(), normal.Font.Count());
}

TEST(OpenTypeImporter, DclMarkerWithoutHeadEndsInTheText) {
  QV_CORPUS_FILE(font, "fonts-dclfonts", "usr/share/fonts/truetype/dclfonts/DCLMarker-Bold.ttf");
  TFontContainer container;
  TOpenTypeImporter importer(container);
  try {
    importer.ImportFromFile(font.string());
    // Reached only when the import did not throw; without it a silent success would pass the test.
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The font is not valid, as the head table is missing.");
  }
  EXPECT_FALSE(container.IsUpdating());
  EXPECT_FALSE(TOpenTypeImporter::IsValidTrueType(font.string()));
}

TEST(OpenTypeImporter, IsValidTrueTypeWantsEveryRecordInsideAndTheHeadMagic) {
  const auto dir = ::qv::testing::ScratchDir("valid");
  auto write = [&](const std::string& aName, const std::string& aBytes) {
    const auto path = dir / aName;
    std::ofstream(path, std::ios::binary) << aBytes;
    return path.string();
  };
  auto outside = TwoGlyphs();
  outside.push_back({"zzzz", "abcd", -1, 400});
  auto badMagic = TwoGlyphs();
  // Element 0 is 'head', and byte 12 is where its magic number starts. The table keeps its length,
  // so the magic is the one thing wrong with this font.
  badMagic[0].Data.replace(12, 4, U32(0x12345678));
  EXPECT_TRUE(TOpenTypeImporter::IsValidTrueType(write("good.ttf", Font(TwoGlyphs()))));
  EXPECT_FALSE(TOpenTypeImporter::IsValidTrueType(write("bad-magic.ttf", Font(badMagic))));
  EXPECT_FALSE(TOpenTypeImporter::IsValidTrueType(write("empty.ttf", Font({}))));
  // A file that does not exist gives false and not an exception.
  EXPECT_FALSE(TOpenTypeImporter::IsValidTrueType((dir / "missing.ttf").string()));
  // The walk stops once 'head' matched: a later record past the end is not seen.
  EXPECT_TRUE(TOpenTypeImporter::IsValidTrueType(write("outside-after-head.ttf", Font(outside))));
  // Moves 'zzzz' to the front, so its record is met before 'head'. Its data now starts at 12 + 16
  // * 7 = 124, and 400 bytes from there run past the file's 244.
  std::rotate(outside.begin(), outside.end() - 1, outside.end());
  EXPECT_FALSE(TOpenTypeImporter::IsValidTrueType(write("outside-first.ttf", Font(outside))));
}

} // namespace opentypeimporter_test
} // namespace
} // namespace qv::fontengine
