// The light font reader against real fonts (renaming checked with ttx and
// fontconfig) and small fonts built here for the directory's edge cases,
// then a fuzz loop over truncated and mutated fonts.
#include "desktop/client/utils/simpletruetypefont.h"
#include "fontengine/base/streams.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace qv {
namespace {
namespace simpletruetypefont_test {

using Bytes = std::vector<uint8_t>;

uint32_t BE32(const Bytes& b, size_t p) {
  return uint32_t{b.at(p)} << 24 | uint32_t{b.at(p + 1)} << 16 | uint32_t{b.at(p + 2)} << 8 | b.at(p + 3);
}
uint16_t BE16(const Bytes& b, size_t p) { return static_cast<uint16_t>(b.at(p) << 8 | b.at(p + 1)); }

Bytes ReadFile(const fs::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const fs::path& aPath, const Bytes& aBytes) {
  std::ofstream out(aPath, std::ios::binary);
  out.write(reinterpret_cast<const char*>(aBytes.data()), static_cast<std::streamsize>(aBytes.size()));
}

Bytes ToBytes(TMemoryStream& s) { return Bytes(s.Memory(), s.Memory() + s.Size()); }

void Fill(TMemoryStream& s, const Bytes& b) {
  if (!b.empty())
    s.WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
  s.SetPosition(0);
}

// The tables of an sfnt file by tag: their bytes as stored.
std::map<std::string, Bytes> TablesOf(const Bytes& aFont) {
  std::map<std::string, Bytes> tables;
  for (uint16_t i = 0; i < BE16(aFont, 4); ++i) {
    const size_t e = 12 + 16 * size_t{i};
    const std::string tag(aFont.begin() + static_cast<long>(e), aFont.begin() + static_cast<long>(e + 4));
    const uint32_t offset = BE32(aFont, e + 8), length = BE32(aFont, e + 12);
    tables[tag] = Bytes(aFont.begin() + offset, aFont.begin() + offset + length);
  }
  return tables;
}

uint32_t WordSum(const Bytes& aFont) {
  uint32_t sum = 0;
  for (size_t p = 0; p + 4 <= aFont.size(); p += 4)
    sum += BE32(aFont, p);
  return sum;
}

Bytes Rename(const Bytes& aFont, std::u16string_view aName, const char* aDropTable = nullptr) {
  TSimpleTrueTypeFont font;
  TMemoryStream in;
    Fill(in, aFont);
  EXPECT_TRUE(font.LoadFromStream(in));
  if (aDropTable != nullptr)
    for (int32_t i = font.Tables().Count() - 1; i >= 0; --i)
      if (font.Tables().Items(i).TagText() == aDropTable)
        font.Tables().Delete(i);
  EXPECT_TRUE(font.CanChangeFontName());
  font.SetFontName(aName);
  TMemoryStream out;
  font.SaveToStream(out);
  return ToBytes(out);
}

// A font of the given tables (bytes as given), version aVersion.
Bytes BuildFont(uint32_t aVersion, const std::vector<std::pair<std::string, Bytes>>& aTables) {
  Bytes b;
  auto put32 = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
      b.push_back(static_cast<uint8_t>(v >> s));
  };
  put32(aVersion);
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(aTables.size()));
  b.insert(b.end(), 6, 0);
  uint32_t offset = static_cast<uint32_t>(12 + 16 * aTables.size());
  for (const auto& [tag, bytes] : aTables) {
    b.insert(b.end(), tag.begin(), tag.end());
    put32(0);
    put32(offset);
    put32(static_cast<uint32_t>(bytes.size()));
    offset += static_cast<uint32_t>((bytes.size() + 3) & ~size_t{3});
  }
  for (const auto& [tag, bytes] : aTables) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    b.insert(b.end(), (4 - bytes.size() % 4) % 4, 0);
  }
  return b;
}

// A name table with one record for each (platform, encoding) pair.
Bytes NameTable(const std::vector<std::pair<uint16_t, uint16_t>>& aPairs) {
  Bytes b = {0, 0, 0, static_cast<uint8_t>(aPairs.size()), 0, static_cast<uint8_t>(6 + 12 * aPairs.size())};
  for (const auto& [platform, encoding] : aPairs)
    b.insert(b.end(), {0, static_cast<uint8_t>(platform), 0, static_cast<uint8_t>(encoding), 0, 0, 0, 1, 0, 0, 0, 0});
  return b;
}

TEST(SimpleTrueTypeFont, RenamesDejaVuSans) {
  QV_CORPUS_FILE(path, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  const Bytes original = ReadFile(path);
  const Bytes renamed = Rename(original, u"TMP1234R7");
  EXPECT_EQ(renamed.size() % 4, 0u);
  EXPECT_EQ(WordSum(renamed), 0xB1B0AFBAu);
  EXPECT_EQ(BE32(renamed, 0), 0x00010000u);
  EXPECT_EQ(BE16(renamed, 6), 256);  // 20 tables: searchRange 16 * 16
  EXPECT_EQ(BE16(renamed, 8), 4);
  EXPECT_EQ(BE16(renamed, 10), 64);

  // Every other table keeps its bytes; head only its checksum adjustment.
  const auto before = TablesOf(original), after = TablesOf(renamed);
  ASSERT_EQ(before.size(), after.size());
  for (const auto& [tag, bytes] : before) {
    if (tag == "name")
      continue;
    Bytes expected = bytes, actual = after.at(tag);
    if (tag == "head") {
      std::fill_n(expected.begin() + 8, 4, 0);
      std::fill_n(actual.begin() + 8, 4, 0);
    }
    EXPECT_EQ(actual, expected) << tag;
  }

  // 12 records sorted by platform: 1..6 in language 0 for Macintosh, then
  // 1..6 in 1033 for Windows; ids 1, 4 and 6 share id 3's storage.
  const Bytes& name = after.at("name");
  ASSERT_EQ(BE16(name, 2), 12);
  const uint16_t storage = BE16(name, 4);
  std::map<std::pair<int, int>, std::pair<uint16_t, uint16_t>> records;  // (platform, id) -> (length, offset)
  for (int i = 0; i < 12; ++i) {
    const size_t r = 6 + 12 * size_t(i);
    const int platform = BE16(name, r), language = BE16(name, r + 4), id = BE16(name, r + 6);
    EXPECT_EQ(platform, i < 6 ? 1 : 3);
    EXPECT_EQ(language, platform == 3 ? 1033 : 0);
    EXPECT_EQ(id, i % 6 + 1);
    records[{platform, id}] = {BE16(name, r + 8), BE16(name, r + 10)};
  }
  for (int id : {1, 4, 6}) {
    const auto mac = records[std::pair(1, id)], win = records[std::pair(3, id)];
    EXPECT_EQ(mac.second, records[std::pair(1, 3)].second + 6) << id;
    EXPECT_EQ(win.second, records[std::pair(3, 3)].second + 12) << id;
    EXPECT_EQ(win.first, 18);
  }
  const auto macId3 = records[std::pair(1, 3)];
  const std::string macUnique(name.begin() + storage + macId3.second,
                              name.begin() + storage + macId3.second + macId3.first);
  EXPECT_EQ(macUnique, "UNIQUETMP1234R7");

  const fs::path out = testing::ScratchDir("simplettf") / "renamed.ttf";
  WriteFile(out, renamed);
  const std::string ttx =
      testing::RunProgram({"/usr/bin/python3", "-m", "fontTools.ttx", "-q", "-o", "-", "-t", "name", out.string()});
  size_t count = 0;
  for (size_t p = ttx.find("<namerecord"); p != std::string::npos; p = ttx.find("<namerecord", p + 1))
    ++count;
  EXPECT_EQ(count, 12u);
  EXPECT_NE(ttx.find("UNIQUETMP1234R7"), std::string::npos);
  EXPECT_NE(ttx.find("Regular"), std::string::npos);
  EXPECT_EQ(testing::RunProgram({"fc-scan", "--format", "%{family}", out.string()}), "TMP1234R7");
}

TEST(SimpleTrueTypeFont, CffVersionsAndStat) {
  QV_CORPUS_FILE(cantarell, "pango1.0-tests", "usr/libexec/installed-tests/pango/fonts/Cantarell-VF.otf");
  const Bytes vf = ReadFile(cantarell);
  {
    TSimpleTrueTypeFont font;
    TMemoryStream in;
    Fill(in, vf);
    font.LoadFromStream(in);
    EXPECT_FALSE(font.CanChangeFontName());  // STAT refers to the old names
  }
  // A CFF2 font keeps 'OTTO'; the renamed font still loads in fontconfig.
  const Bytes renamed = Rename(vf, u"TMP5R1", "STAT");
  EXPECT_EQ(BE32(renamed, 0), 0x4F54544Fu);
  EXPECT_EQ(WordSum(renamed), 0xB1B0AFBAu);
  const fs::path out = testing::ScratchDir("simplettf") / "cantarell.otf";
  WriteFile(out, renamed);
  // One line for the default and each named instance.
  std::istringstream families(testing::RunProgram({"fc-scan", "--format", "%{family}\n", out.string()}));
  int faces = 0;
  for (std::string line; std::getline(families, line); ++faces)
    EXPECT_EQ(line, "TMP5R1");
  EXPECT_GT(faces, 0);

  // 'CFF ' gives 'OTTO' whatever the input said; anything else 0x00010000.
  const Bytes head(54, 0);
  const std::vector<std::pair<uint32_t, std::string>> cases = {
      {0x74727565, "CFF "}, {0x4F54544F, "glyf"}, {0x12345678, "CFF2"}};
  for (const auto& [version, outlines] : cases) {
    const Bytes font = BuildFont(version, {{"head", head}, {outlines, Bytes(5, 1)}, {"name", NameTable({{3, 1}})}});
    const Bytes out2 = Rename(font, u"X");
    const uint32_t expected = outlines == "CFF " ? 0x4F54544Fu : outlines == "CFF2" ? 0x12345678u : 0x00010000u;
    EXPECT_EQ(BE32(out2, 0), expected) << outlines;
  }
}

TEST(SimpleTrueTypeFont, DirectoryEdgeCases) {
  // Five tables: searchRange 64, entrySelector 2, rangeShift 16. The
  // name table pairs are taken in the order first seen, once each.
  const Bytes font = BuildFont(0x00010000, {{"head", Bytes(54, 0)},
                                            {"abcd", Bytes(3, 7)},
                                            {"efgh", Bytes(9, 8)},
                                            {"ijkl", Bytes(1, 9)},
                                            {"name", NameTable({{3, 1}, {1, 0}, {3, 1}, {0, 3}})}});
  TSimpleTrueTypeFont simple;
  TMemoryStream in;
    Fill(in, font);
  simple.LoadFromStream(in);
  EXPECT_EQ(simple.Size(), static_cast<int64_t>(font.size()));
  EXPECT_TRUE(simple.Tables().TruncTable("efghXYZ"));
  EXPECT_FALSE(simple.Tables().TruncTable("zzzz"));
  simple.SetFontName(u"Ab");
  TMemoryStream out;
  simple.SaveToStream(out);
  const Bytes saved = ToBytes(out);
  EXPECT_EQ(BE16(saved, 6), 64);
  EXPECT_EQ(BE16(saved, 8), 2);
  EXPECT_EQ(BE16(saved, 10), 16);
  EXPECT_EQ(WordSum(saved), 0xB1B0AFBAu);
  const auto tables = TablesOf(saved);
  EXPECT_EQ(tables.at("efgh"), Bytes(2, 0));
  EXPECT_EQ(tables.at("ijkl"), Bytes(1, 9));
  const Bytes& name = tables.at("name");
  ASSERT_EQ(BE16(name, 2), 18);  // three pairs of six records
  EXPECT_EQ(BE16(name, 6), 0);   // Unicode platform first
  EXPECT_EQ(BE16(name, 6 + 12 * 6), 1);
  EXPECT_EQ(BE16(name, 6 + 12 * 12), 3);
  EXPECT_EQ(name.size() % 4, 0u);
}

TEST(SimpleTrueTypeFont, ShortDataAndMissingNameTable) {
  const Bytes font = BuildFont(0x00010000, {{"head", Bytes(54, 0)}, {"glyf", Bytes(40, 1)}});
  struct Case {
    const char* what;
    Bytes bytes;
    const char* message;
  };
  Bytes pastEnd = font;
  pastEnd.resize(font.size() - 8);  // glyf ends beyond the data
  Bytes directoryCut = font;
  directoryCut.resize(20);  // the directory itself is cut
  const std::vector<Case> cases = {{"eleven bytes", Bytes(11, 0), "Not a valid TrueTypeFont"},
                                   {"table past the end", pastEnd, "Stream index out of bounds"},
                                   {"directory cut", directoryCut, "Stream index out of bounds"}};
  for (const Case& c : cases) {
    TSimpleTrueTypeFont simple;
    TMemoryStream in;
    Fill(in, c.bytes);
    try {
      simple.LoadFromStream(in);
      ADD_FAILURE() << c.what << " loaded";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message) << c.what;
    }
  }

  // No name table: the font cannot be renamed and loads as it is.
  TSimpleTrueTypeFont simple;
  TMemoryStream in;
    Fill(in, font);
  simple.LoadFromStream(in);
  EXPECT_FALSE(simple.CanChangeFontName());
  EXPECT_THROW(simple.SetFontName(u"TMP1R1"), ESimpleTrueTypeFontException);
}

Bytes RenameInOnePass(const Bytes& aFont, std::u16string_view aName) {
  const std::string_view view(reinterpret_cast<const char*>(aFont.data()), aFont.size());
  TSimpleTrueTypeFontRenamer renamer(view);
  EXPECT_TRUE(renamer.CanChangeFontName());
  renamer.SetFontName(aName);
  Bytes out(renamer.Size(), 0xEE);
  renamer.WriteTo(reinterpret_cast<char*>(out.data()));
  return out;
}

TEST(SimpleTrueTypeFontRenamer, RenamesInOnePassAsTheReaderRenames) {
  // A real font whose name table has room for the private one, and a
  // built one whose small name table has not (the new one follows the
  // last table); the second starts with an odd length.
  QV_CORPUS_FILE(dejavu, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  Bytes built = BuildFont(0x00010000, {{"head", Bytes(54, 3)},
                                       {"glyf", Bytes(40, 1)},
                                       {"name", NameTable({{3, 1}, {1, 0}})},
                                       {"post", Bytes(7, 2)}});
  built.resize(built.size() - 1);
  struct Case {
    const char* what;
    Bytes font;
    bool inPlace;
  } cases[] = {{"DejaVuSans", ReadFile(dejavu), true}, {"built", built, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes renamed = RenameInOnePass(c.font, u"TMP1234R7");
    const Bytes reference = Rename(c.font, u"TMP1234R7");
    EXPECT_EQ(renamed.size() == c.font.size(), c.inPlace);
    EXPECT_EQ(renamed.size() % 4 == 0, c.inPlace ? c.font.size() % 4 == 0 : true);
    // The same name table as the reader writes; every other table where
    // and as it was, head but for its checksum adjustment.
    const auto tables = TablesOf(renamed), original = TablesOf(c.font), expected = TablesOf(reference);
    EXPECT_EQ(tables.at("name"), expected.at("name"));
    for (const auto& [tag, bytes] : original) {
      if (tag == "name")
        continue;
      Bytes was = bytes, is = tables.at(tag);
      if (tag == "head") {
        std::fill_n(was.begin() + 8, 4, 0);
        std::fill_n(is.begin() + 8, 4, 0);
      }
      EXPECT_EQ(is, was) << tag;
    }
    for (uint16_t i = 0; i < BE16(renamed, 4); ++i) {
      const size_t e = 12 + 16 * size_t{i};
      if (std::string(renamed.begin() + long(e), renamed.begin() + long(e) + 4) != "name") {
        EXPECT_EQ(BE32(renamed, e + 8), BE32(c.font, e + 8)) << i;  // no table moved
      } else {
        const Bytes& name = tables.at("name");
        Bytes padded = name;
        padded.resize((name.size() + 3) & ~size_t{3});
        EXPECT_EQ(BE32(renamed, e + 4), WordSum(padded));
        if (!c.inPlace) {
          EXPECT_EQ(BE32(renamed, e + 8), (c.font.size() + 3) & ~size_t{3});
        }
      }
    }
    // The font sums to what it summed to: right for a font that was right.
    Bytes font = c.font, out = renamed;
    font.resize((font.size() + 3) & ~size_t{3});
    out.resize((out.size() + 3) & ~size_t{3});
    EXPECT_EQ(WordSum(out), WordSum(font));
  }
  Bytes dejavuRenamed = RenameInOnePass(ReadFile(dejavu), u"TMP1234R7");
  EXPECT_EQ(WordSum(dejavuRenamed), 0xB1B0AFBAu);
  const fs::path out = testing::ScratchDir("simplettf") / "onepass.ttf";
  WriteFile(out, dejavuRenamed);
  EXPECT_EQ(testing::RunProgram({"fc-scan", "--format", "%{family}", out.string()}), "TMP1234R7");

  // A STAT table keeps the name; no name table cannot be renamed; damaged
  // directories fail as the reader fails.
  const Bytes stat = BuildFont(0x00010000, {{"STAT", Bytes(8, 0)}, {"name", NameTable({{3, 1}})}});
  const Bytes nameless = BuildFont(0x00010000, {{"head", Bytes(54, 0)}, {"glyf", Bytes(40, 1)}});
  const auto view = [](const Bytes& b) { return std::string_view(reinterpret_cast<const char*>(b.data()), b.size()); };
  EXPECT_FALSE(TSimpleTrueTypeFontRenamer(view(stat)).CanChangeFontName());
  TSimpleTrueTypeFontRenamer noName(view(nameless));
  EXPECT_FALSE(noName.CanChangeFontName());
  EXPECT_THROW(noName.SetFontName(u"TMP1R1"), ESimpleTrueTypeFontException);
  Bytes pastEnd = nameless;
  pastEnd.resize(nameless.size() - 8);
  Bytes directoryCut = nameless;
  directoryCut.resize(20);
  const std::pair<Bytes, const char*> damaged[] = {{Bytes(11, 0), "Not a valid TrueTypeFont"},
                                                   {pastEnd, "Stream index out of bounds"},
                                                   {directoryCut, "Stream index out of bounds"}};
  for (const auto& [bytes, message] : damaged) {
    try {
      TSimpleTrueTypeFontRenamer renamer(view(bytes));
      ADD_FAILURE() << message << ": read";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

TEST(SimpleTrueTypeFontFuzz, TruncatedAndMutatedFonts) {
  const Bytes small = BuildFont(0x00010000, {{"head", Bytes(54, 3)},
                                             {"STAX", Bytes(17, 4)},
                                             {"name", NameTable({{3, 1}, {1, 0}})},
                                             {"CFF ", Bytes(6, 5)}});
  std::vector<Bytes> seeds = {small};
  // Without the corpus the built font is fuzzed all the same.
  const fs::path dejavu = testing::CorpusFile("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (!dejavu.empty()) {
    Bytes head = ReadFile(dejavu);
    head.resize(4096);  // directory and the first tables
    seeds.push_back(head);
  }
  std::mt19937 rng(7123);
  int loaded = 0, renamed = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes b = seeds[static_cast<size_t>(round) % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t p = rng() % b.size();
      // Bias edits into the header and directory, where the reader's trust lies.
      const size_t q = rng() % 2 ? p : p % std::min<size_t>(b.size(), 12 + 16 * 5);
      b[q] = static_cast<uint8_t>(rng());
    }
    if (rng() % 4 == 0)
      b.resize(rng() % b.size());
    try {
      TSimpleTrueTypeFont font;
      TMemoryStream in;
    Fill(in, b);
      font.LoadFromStream(in);
      if (font.CanChangeFontName())
        font.SetFontName(u"TMP1R1");
      TMemoryStream out;
      font.SaveToStream(out);
      ++loaded;
    } catch (const ESimpleTrueTypeFontException&) {
    } catch (const fontengine::EStreamGuardException&) {
    }
    // The one-pass renamer never writes outside the size it gives.
    try {
      TSimpleTrueTypeFontRenamer renamer(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      if (renamer.CanChangeFontName())
        renamer.SetFontName(u"TMP1R1");
      std::vector<char> out(renamer.Size() + 4, 'x');
      renamer.WriteTo(out.data());
      EXPECT_EQ(std::string(out.end() - 4, out.end()), "xxxx");
      ++renamed;
    } catch (const ESimpleTrueTypeFontException&) {
    }
  }
  EXPECT_GT(loaded, 100);
  EXPECT_GT(renamed, 100);
  if (dejavu.empty())
    QV_CORPUS_MISSING("fonts-dejavu-core DejaVuSans.ttf");
}

} // namespace simpletruetypefont_test
} // namespace
} // namespace qv
