// The font importer: real fonts read whole (against fontTools, fc-scan and
// the instancer through engine-probe's load command), and small fonts built
// here for the table directory's faults and the import's errors.
#include "fontengine/base/fonttable.h"
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/tables/fonttables.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {

constexpr const char* kImporterCheck = QV_FONTENGINE_TEST_DATA "/../importer_check.py";
constexpr const char* kProbeCheck = QV_FONTENGINE_TEST_DATA "/../engine_probe_check.py";

void RunCheck(const char* aScript, const std::vector<std::string>& aArguments) {
  std::vector<std::string> args = {"/usr/bin/python3", aScript};
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  int code = -1;
  const std::string report = ::qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << report;
  std::cout << report;
}

void Probe(const std::vector<std::string>& aArguments, const std::filesystem::path& aOut) {
  std::vector<std::string> args = {QV_ENGINE_PROBE, "load"};
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  int code = -1;
  std::ofstream(aOut) << ::qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << aOut;
}

struct TRealFont {
  const char* Package;
  const char* Path;
  int Index;
  bool Glyf;       // outlines against fontTools' glyf
  bool Instances;  // every named instance against the instancer
};

class RealFontImport : public ::testing::TestWithParam<TRealFont> {};

TEST_P(RealFontImport, ReadsAsFontToolsAndFcScanSeeIt) {
  const TRealFont& c = GetParam();
  QV_CORPUS_FILE(font, c.Package, c.Path);
  const auto dir = ::qv::testing::ScratchDir("import");
  const std::string json = (dir / "load.json").string();
  const std::string index = std::to_string(c.Index);
  std::vector<std::string> args = {font, "--index", index};
  if (c.Instances)
    args.push_back("--instances");
  Probe(args, dir / "load.json");
  RunCheck(kImporterCheck, {font, json, "--index", index});
  if (c.Glyf)
    RunCheck(kProbeCheck, {"default", font, json});
  if (c.Instances)
    RunCheck(kProbeCheck, {"instances", font, json, "--jobs", "3"});
}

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
std::string U32(uint32_t v) { return U16(v >> 16) + U16(v & 0xffff); }

struct TTableSpec {
  std::string Tag;
  std::string Data;
  int64_t Offset = -1;  // the record's offset when set
  int64_t Length = -1;  // the record's length when set
};

std::string Head() {
  std::string t = U32(0x00010000) + U32(0) + U32(0) + U32(0x5F0F3CF5) + U16(0) + U16(1000);
  t += std::string(16, '\0');                                          // created, modified
  t += U16(0) + U16(0) + U16(500) + U16(700) + U16(0) + U16(7) + U16(2);  // box, macStyle, lowestRecPPEM, hint
  return t + U16(0) + U16(0);                                          // indexToLocFormat 0, glyphDataFormat
}
std::string Maxp(uint16_t aGlyphs) { return U32(0x00005000) + U16(aGlyphs); }
std::string Hhea(uint16_t aMetrics) {
  return U32(0x00010000) + U16(800) + U16(0xFF38) + U16(0) + U16(600) + std::string(22, '\0') + U16(aMetrics);
}

// A TrueType font of two empty glyphs (advances 500 and 600) unless the
// specs replace its tables; records in the given order.
std::vector<TTableSpec> TwoGlyphs() {
  return {{"head", Head()},
          {"hhea", Hhea(2)},
          {"hmtx", U16(500) + U16(0) + U16(600) + U16(0)},
          {"loca", U16(0) + U16(0) + U16(0)},
          {"glyf", ""},
          {"maxp", Maxp(2)}};
}

std::string Font(const std::vector<TTableSpec>& aTables, uint32_t aVersion = 0x00010000) {
  std::string directory = U32(aVersion) + U16(uint32_t(aTables.size())) + U16(0) + U16(0) + U16(0);
  std::string data;
  const uint32_t start = 12 + 16 * uint32_t(aTables.size());
  for (const TTableSpec& t : aTables) {
    const uint32_t offset = t.Offset >= 0 ? uint32_t(t.Offset) : start + uint32_t(data.size());
    directory += t.Tag + U32(0) + U32(offset) + U32(t.Length >= 0 ? uint32_t(t.Length) : uint32_t(t.Data.size()));
    if (t.Offset < 0) {
      data += t.Data;
      data.resize((data.size() + 3) & ~size_t(3), '\0');
    }
  }
  return directory + data;
}

struct TImport {
  TFontContainer Font;
  std::vector<std::string> Warnings;
  std::string Error;
  bool Closed = false;
};

void Import(TImport& aResult, const std::string& aBytes, TImportContext aContext = TImportContext::Normal,
            int64_t aPosition = 0, std::function<void(TObjectEx&, bool&)> aAbort = nullptr) {
  TWarningObserver observer([&](std::string_view aWarning) { aResult.Warnings.emplace_back(aWarning); });
  TMemoryStream stream;
  if (!aBytes.empty())
    stream.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  stream.SetPosition(aPosition);
  TOpenTypeImporter importer(aResult.Font);
  importer.FixGlyphNames = fgnNever;
  importer.OnCheckAbortEx = std::move(aAbort);
  try {
    importer.ImportFromStream(stream, aContext);
  } catch (const Exception& e) {
    aResult.Error = e.Message();
  }
  aResult.Closed = !aResult.Font.IsUpdating();
}

TEST(OpenTypeImporter, FaultsEndInTheirTextsWithTheContainerClosed) {
  auto without = [](const char* aTag) {
    auto tables = TwoGlyphs();
    std::erase_if(tables, [&](const TTableSpec& t) { return t.Tag == aTag; });
    return tables;
  };
  auto noOutlines = without("glyf");
  std::erase_if(noOutlines, [](const TTableSpec& t) { return t.Tag == "loca"; });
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
  tables.push_back({"name", "", 1 << 20, 4});
  tables.push_back({"maxp", Maxp(7)});
  tables.push_back({"zzzz", "abcd", -1, 400});
  TImport result;
  Import(result, Font(tables));
  EXPECT_EQ(result.Error, "");
  EXPECT_EQ(result.Font.Count(), 2);
  // 'maxp' is read in the first pass, before the other tables.
  const std::vector<std::string> expected = {"Duplicate font table: maxp", "Invalid table offset: 50",
                                             "Invalid table offset: 1048576"};
  EXPECT_EQ(result.Warnings, expected);
  TTableUnknown* cut = result.Font.UnknownTables().TableByTag("zzzz");
  ASSERT_NE(cut, nullptr);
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
  badMagic[0].Data.replace(12, 4, U32(0x12345678));
  EXPECT_TRUE(TOpenTypeImporter::IsValidTrueType(write("good.ttf", Font(TwoGlyphs()))));
  EXPECT_FALSE(TOpenTypeImporter::IsValidTrueType(write("bad-magic.ttf", Font(badMagic))));
  EXPECT_FALSE(TOpenTypeImporter::IsValidTrueType(write("empty.ttf", Font({}))));
  EXPECT_FALSE(TOpenTypeImporter::IsValidTrueType((dir / "missing.ttf").string()));
  // The walk stops once 'head' matched: a later record past the end is not seen.
  EXPECT_TRUE(TOpenTypeImporter::IsValidTrueType(write("outside-after-head.ttf", Font(outside))));
  std::rotate(outside.begin(), outside.end() - 1, outside.end());
  EXPECT_FALSE(TOpenTypeImporter::IsValidTrueType(write("outside-first.ttf", Font(outside))));
}

} // namespace
} // namespace qv::fontengine
