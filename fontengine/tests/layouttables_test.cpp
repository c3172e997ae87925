// Every Coverage and ClassDef table of the GSUB and GPOS of two real fonts,
// read by the engine and compared with what fontTools decompiles, then
// written back and decompiled by fontTools again.
#include "fontengine/layout/classdef.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/rangelist.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
namespace layouttables_test {

using namespace qv;
using namespace qv::fontengine;

// The two literals are joined at compile time, so the macro must expand to a string literal; the
// script is sought one directory above the test data.
constexpr const char* kScript = QV_FONTENGINE_TEST_DATA "/../layout_tables.py";

// One line of the script's output. Kind 'C' stands for a Coverage table, and CheckFont takes
// anything else as a ClassDef.
struct Entry {
  std::string Table;
  char Kind;
  int64_t Offset;
  std::string Body;
};

std::vector<Entry> Parse(const std::string& aText) {
  std::vector<Entry> entries;
  std::istringstream lines(aText);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    Entry e;
    fields >> e.Table >> e.Kind >> e.Offset;
    // Extraction stops at the blank after the offset, so Body starts with that blank and loses it
    // below; a line that ends at the offset gives an empty Body.
    std::getline(fields, e.Body);
    if (!e.Body.empty() && e.Body[0] == ' ')
      e.Body.erase(0, 1);
    entries.push_back(e);
  }
  return entries;
}

// The glyphs keep the order of the list, so the comparison also checks order: 5, 9, 12 gives
// "5,9,12".
std::string CoverageText(const TGlyphIdList& aGlyphs) {
  std::string text;
  for (int32_t i = 0; i < aGlyphs.Count(); ++i)
    text += (i ? "," : "") + std::to_string(aGlyphs[i]);
  return text;
}

std::string ClassDefText(const TOTClassDef& aClassDef) {
  std::map<int32_t, int32_t> pairs;
  // Going down from the highest class lets the lowest one win: a glyph in classes 3 and 1 ends as
  // 1. Class 0 is left out, and the map sorts by glyph.
  for (int32_t c = aClassDef.ClassCount() - 1; c >= 1; --c)
    for (GlyphID g : aClassDef.GetClass(c).Values())
      pairs[g] = c;
  std::string text;
  for (auto [g, c] : pairs)
    text += (text.empty() ? "" : ",") + std::to_string(g) + ":" + std::to_string(c);
  return text;
}

void CheckFont(const std::filesystem::path& aFont) {
  qv::testing::TempRoot root;
  int code = -1;
  const std::vector<Entry> expected = Parse(qv::testing::RunProgram(
      {"/usr/bin/python3", kScript, "dump", aFont.string(), root.Path().string()}, &code));
  ASSERT_EQ(code, 0);
  // Guards against a dump so short that the loops below would prove little.
  ASSERT_GT(expected.size(), 20u);
  // Everything read, then written into one file for fontTools.
  std::string listing;
  TMemoryStream written;
  std::vector<std::string> ours;
  std::map<std::string, TMemoryStream> tables;
  for (const Entry& e : expected) {
    TMemoryStream& table = tables[e.Table];
    // The map creates an empty stream at a table's first entry, so its file is loaded then and
    // reused by later entries.
    if (table.Size() == 0)
      table.LoadFromFile((root.Path() / e.Table).string());
    table.SetPosition(e.Offset);
    const int64_t at = written.Position();
    if (e.Kind == 'C') {
      TOpenTypeCoverageTable coverage;
      coverage.LoadFromStream(table);
      EXPECT_EQ(CoverageText(coverage), e.Body) << e.Table << " coverage at " << e.Offset;
      coverage.SaveToStream(written);
      // The shorter format, format 2 on a tie.
      TCoverageRangeList runs;
      runs.Assign(coverage);
      // Format 1 takes 2 bytes a glyph, format 2 takes 6 a range. Glyphs 5 to 8 need 12 or 10
      // bytes, so 10 is expected.
      const int64_t f1 = 4 + 2 * coverage.Count(), f2 = 4 + 6 * runs.Count();
      EXPECT_EQ(written.Position() - at, f1 < f2 ? f1 : f2);
    } else {
      TOTClassDef classDef;
      classDef.LoadFromStream(table);
      EXPECT_EQ(ClassDefText(classDef), e.Body) << e.Table << " classdef at " << e.Offset;
      classDef.SaveToStream(written);
    }
    // The offset counts from the start of the written tables, not of the file, where the listing
    // and the "--" line come first.
    listing += std::string(1, e.Kind) + " " + std::to_string(at) + "\n";
    ours.push_back(e.Body);
  }
  const std::filesystem::path file = root.Path() / "written";
  {
    // The inner block closes the file, which flushes it before the script opens it.
    std::ofstream out(file, std::ios::binary);
    out << listing << "--\n";
    out.write(reinterpret_cast<const char*>(written.Memory()), written.Size());
  }
  const std::vector<Entry> back =
      Parse(qv::testing::RunProgram({"/usr/bin/python3", kScript, "check", aFont.string(), file.string()}, &code));
  ASSERT_EQ(code, 0);
  // The loop below indexes both lists by position, so their lengths must agree first.
  ASSERT_EQ(back.size(), expected.size());
  for (size_t i = 0; i < back.size(); ++i)
    EXPECT_EQ(back[i].Body, expected[i].Body) << "written table " << i;
}

TEST(LayoutTables, DejaVuSansCoverageAndClassDefsMatchFontTools) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  CheckFont(font);
}

TEST(LayoutTables, NotoNaskhArabicCoverageAndClassDefsMatchFontTools) {
  QV_CORPUS_FILE(font, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf");
  CheckFont(font);
}

} // namespace layouttables_test
} // namespace
