// The character map reader and the character data parsers over truncated,
// mutated and random input: the grid of any subtable must answer without a
// crash or a read outside the subtable's bytes, and the line parsers must
// take any text. Run under AddressSanitizer in the sanitizer build (scripts/test.sh).
#include "fontengine/base/characterselection.h"
#include "fontengine/base/codepageranges.h"
#include "fontengine/base/unicodeblocks.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/tests/cmap_builders.h"
#include "fontengine/tests/text_stream.h"

#include <gtest/gtest.h>

#include <random>

namespace {
namespace unicode_fuzz {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::cmaptest;

std::vector<std::string> SampleSubtables() {
  return {Format0(),
          Format2(),
          Format4({{0x20, 0x7E}, {0x391, 0x3A1}, {0x627, 0x64A}}),
          Format12({{0x20, 0x7E, 1}, {0x4E00, 0x4E20, 100}, {0x1F600, 0x1F64F, 200}}),
          Format12({{0x2500, 0x257F, 7}, {0x1F300, 0x1F31F, 8}}, UINT32_MAX, 13)};
}

// Everything the grid answers about one subtable, within bounds.
void WalkGrid(const std::string& aBytes, int aPlatform, int aEncoding, std::mt19937& rng) {
  // A new object for each input keeps state from one subtable out of the next. Rebuild comes
  // before the queries because they answer from the subtable it was given.
  TFontCharacterMappings m;
  m.Rebuild(1, "Fuzz", 2, 100, aBytes, aEncoding, aPlatform);
  constexpr int32_t kColumns = 16;
  int32_t rows = 0, characters = 0;
  m.GetGridCounts(kColumns, rows, characters);
  ASSERT_GE(rows, 0);
  // 0x110000 is the number of code points from 0 to 0x10FFFF. A failed ASSERT leaves only this
  // function, so the calling test goes on to its next input.
  ASSERT_LE(characters, 0x110000);
  // Asks for one row past the end: 3 rows give rows 0 to 3, and an empty grid still gets row 0.
  // The cap of 12 bounds the time spent on large subtables.
  for (int32_t row = 0; row < std::min(rows + 1, 12); ++row) {
    m.GetBlockCaption(kColumns, row);
    m.IsBlockStartRow(kColumns, row);
    for (int32_t column = 0; column < kColumns; ++column) {
      TGlyphIndexAndCharMapping cell;
      m.GetGlyphAtGridCell(kColumns, column, row, cell);
    }
  }
  for (int i = 0; i < 24; ++i) {
    TGlyphIndexAndCharMapping cell;
    // Columns run from -2 to 17 and rows from -1 to rows + 1, so cells beyond each edge of the
    // grid are asked for. The assertion that rows is not negative keeps the divisor at 3 or more.
    m.GetGlyphAtGridCell(kColumns, static_cast<int32_t>(rng() % 20) - 2, static_cast<int32_t>(rng() % (rows + 3)) - 1,
                         cell);
    TCharacterMappingInfo info;
    // Characters run from -16 to 0x11FFEF, which takes in negative values and some above the last
    // code point.
    m.GetGlyphIndexFromStream(static_cast<int64_t>(rng() % 0x120000) - 16, info);
  }
}

template <class T>
void LoadText(const std::string& aText) {
  T target;
  texttest::LoadFromText(target, aText);
}

TEST(UnicodeReadersFuzz, EveryTruncationOfValidSubtables) {
  std::mt19937 rng(2811);
  // Lengths run from empty to the complete sample, and every third one is read under encoding 4
  // instead of 1.
  for (const std::string& sample : SampleSubtables())
    for (size_t n = 0; n <= sample.size(); ++n)
      WalkGrid(sample.substr(0, n), 3, n % 3 == 0 ? 4 : 1, rng);
}

TEST(UnicodeReadersFuzz, MutatedAndRandomSubtables) {
  std::mt19937 rng(20261228);
  const std::vector<std::string> samples = SampleSubtables();
  for (int round = 0; round < 20000; ++round) {
    std::string input;
    if (round % 4 == 0) {
      input.resize(rng() % 700);
      for (char& c : input)
        c = static_cast<char>(rng() % 3 == 0 ? rng() % 4 : rng());
      // A known format, so that the readers behind it run.
      const uint16_t formats[] = {0, 2, 4, 12, 13};
      // The format is a big-endian 16-bit field and the listed values fit in its low byte. Inputs
      // of 0 or 1 byte stay as they are.
      if (input.size() >= 2)
        input[0] = 0, input[1] = static_cast<char>(formats[rng() % 5]);
    } else {
      input = samples[rng() % samples.size()];
      for (int flips = 1 + rng() % 8; flips > 0; --flips)
        input[rng() % input.size()] = static_cast<char>(rng() % 2 ? rng() : rng() % 3);
      // Cutting comes after the byte changes, since it can leave the input empty and the modulo
      // above needs a size above zero.
      if (rng() % 3 == 0)
        input.resize(rng() % (input.size() + 1));
    }
    WalkGrid(input, 3, round % 5 == 0 ? 5 : 1, rng);
  }
}

TEST(UnicodeReadersFuzz, RandomDataFileLines) {
  std::mt19937 rng(1228);
  const char* pieces[] = {";", ";;", "..", "#", " ", "0041", "00C5", "FFFFFFFF", "110000", "<control>", "<font>",
                          "<noBreak> ", "Lu", "Mn", "AL", "RLI", "230", "-1", "x", "\r\n", "\n", "\r", "\xEF\xBB\xBF",
                          "\xC3\xA9", "D", "T", "$", ",", "-", "0x", "1FFF", "LATIN", "\xFF"};
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = rng() % 40; n > 0; --n)
      text += pieces[rng() % std::size(pieces)];
    LoadText<TUnicodeNames>(text);
    LoadText<TUnicodeBlocks>(text);
    LoadText<TUnicodeOMPL>(text);
    LoadText<TUnicodeArabicShapingEntries>(text);
    LoadText<TCodePageList>(text);
    TCharacterSelection selection;
    selection.TryAssignCharactersEx(text);
    TIntegerList marks;
    for (int n = rng() % 6; n > 0; --n)
      marks.Add(static_cast<int32_t>(rng() % 2 ? 0x600 + rng() % 0x100 : rng()));
    // NFCReorder gets the empty list too, while ReorderCombiningMarks is called only with at least
    // one mark.
    NFCReorder(marks);
    if (marks.Count() > 0)
      ReorderCombiningMarks(marks);
    // The subtraction spreads the 32-bit random value over -2147483648 to 2147483647.
    IsInvisibleCharacter(static_cast<int64_t>(rng()) - 0x80000000LL);
    ScriptTagFromName(text);
  }
}

} // namespace unicode_fuzz
} // namespace
