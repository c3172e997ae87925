/*
 * Builds a whole TrueType file in memory from one index and writes numbered files of this kind to
 * disk. SyntheticFont derives the names, weight, width class and box width from the index, fills
 * one byte buffer per table, and then joins the buffers behind a table directory. TTable appends
 * fields in big-endian order, so the order of the calls is the file layout, and a field left out
 * would shift those that follow it. Checksums are taken over finished bytes, the one for the whole
 * file last. WriteSyntheticFonts calls SyntheticFont for each index and stores the result.
 */
#include "bench/synthfonts.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

namespace qv::bench {

namespace {

// Big-endian bytes, as sfnt tables hold them.
class TTable {
public:
  void U8(uint8_t v) { fBytes.push_back(static_cast<char>(v)); }
  void U16(uint32_t v) {
    U8(static_cast<uint8_t>(v >> 8));
    U8(static_cast<uint8_t>(v));
  }
  void S16(int v) { U16(static_cast<uint16_t>(static_cast<int16_t>(v))); }
  void U32(uint32_t v) {
    U16(v >> 16);
    U16(v & 0xFFFF);
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
  }
  void Tag(const char* aTag) { fBytes.append(aTag, 4); }
  void Bytes(const std::string& aBytes) { fBytes += aBytes; }
  // Overwrites four bytes already written, for a value that depends on the finished data; aAt + 3
  // must lie inside the buffer.
  void PatchU32(size_t aAt, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      fBytes[aAt + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
  }
  size_t Size() const { return fBytes.size(); }
  const std::string& Data() const { return fBytes; }

private:
  std::string fBytes;
};

// Adds the data as big-endian 32-bit words, wrapping on overflow. A short last word is filled with
// zeros, so the sum of an unpadded table equals that of its padded copy in the file.
uint32_t CheckSum(const std::string& aBytes) {
  uint32_t sum = 0;
  for (size_t i = 0; i < aBytes.size(); i += 4) {
    uint32_t word = 0;
    for (size_t k = 0; k < 4; ++k)
      word = word << 8 | (i + k < aBytes.size() ? static_cast<uint8_t>(aBytes[i + k]) : 0u);
    sum += word;
  }
  return sum;
}

std::string Utf16BE(const std::string& aAscii) {
  std::string out;
  for (char c : aAscii) {
    out += '\0';
    out += c;
  }
  return out;
}

struct TStyle {
  const char* name;
  int weight;
  bool italic;
};

constexpr TStyle kStyles[] = {{"Thin", 100, false},    {"Light", 300, false},   {"Regular", 400, false},
                              {"Italic", 400, true},   {"Medium", 500, false},  {"SemiBold", 600, false},
                              {"Bold", 700, false},    {"Bold Italic", 700, true}, {"Black", 900, false}};
constexpr const char* kWords[] = {"Arbor", "Quill", "Lumen", "Verso", "Corvid", "Delta", "Fable", "Glyph",
                                  "Harbor", "Ion",   "Juniper", "Kestrel", "Linnet", "Moraine", "Nimbus", "Oriel"};
constexpr const char* kVendors[] = {"SYNA", "SYNB", "QVTS", "MILL", "BNCH", "FNDR", "TYPO", "GLPH"};

// A closed four-point contour from (x0, y0) to (x1, y1).
void BoxGlyph(TTable& aGlyf, int x0, int y0, int x1, int y1) {
  aGlyf.S16(1);
  aGlyf.S16(x0), aGlyf.S16(y0), aGlyf.S16(x1), aGlyf.S16(y1);
  aGlyf.U16(3);  // the last point of the contour
  aGlyf.U16(0);  // no instructions
  for (int i = 0; i < 4; ++i)
    aGlyf.U8(0x01);  // on the curve, both coordinates as 16-bit deltas
  // The corners go up the left side, across the top and down the right. Each coordinate is stored
  // as the difference from the point before: a box from (50, 0) to (350, 700) gives x 50, 0, 300,
  // 0 and y 0, 700, 0, -700.
  const int xs[] = {x0, x0, x1, x1}, ys[] = {y0, y1, y1, y0};
  int x = 0, y = 0;
  for (int v : xs)
    aGlyf.S16(v - x), x = v;
  for (int v : ys)
    aGlyf.S16(v - y), y = v;
}

} // namespace

std::string SyntheticFont(int aIndex) {
  // The index runs through the nine styles before the family changes: index 12 is style 3, Italic,
  // of family 1, "Synth Quill 1". The number in the family name keeps names apart once the 16
  // words repeat.
  const TStyle& style = kStyles[aIndex % std::size(kStyles)];
  const int familyNumber = aIndex / static_cast<int>(std::size(kStyles));
  const std::string family = std::string("Synth ") + kWords[familyNumber % std::size(kWords)] + " " +
                             std::to_string(familyNumber);
  const std::string full = family + " " + style.name;
  std::string postscript = family + "-" + style.name;
  for (char& c : postscript)
    if (c == ' ')
      c = '_';
  const char* vendor = kVendors[familyNumber % std::size(kVendors)];
  const int widthClass = 3 + familyNumber % 5;
  const int boxWidth = 300 + aIndex % 400;  // every font's "A" differs

  std::map<std::string, TTable> tables;
  // head
  {
    TTable& t = tables["head"];
    t.U32(0x00010000);
    t.U32(0x00010000 + static_cast<uint32_t>(aIndex % 1000));  // font revision
    t.U32(0);                                                   // checksum adjustment, patched below
    t.U32(0x5F0F3CF5);
    t.U16(0x000B);
    t.U16(1000);
    t.U64(3600000000ull + static_cast<uint64_t>(aIndex));  // created
    t.U64(3600000000ull + static_cast<uint64_t>(aIndex));  // modified
    t.S16(0), t.S16(-200), t.S16(boxWidth + 100), t.S16(800);
    // The same weight limit of 700 sets the bold bit here and in OS/2, so the two tables agree;
    // change both together.
    t.U16((style.weight >= 700 ? 1 : 0) | (style.italic ? 2 : 0));
    t.U16(8);
    t.S16(2);
    t.S16(0);  // short offsets in loca
    t.S16(0);
  }
  // glyf and loca: .notdef, space (no outline), "A"
  TTable& glyf = tables["glyf"];
  // Each box takes 34 bytes, so the offsets become 0, 34, 34 and 68. The repeated 34 gives the
  // space glyph a length of zero; loca stores the halves 0, 17, 17 and 34, which is why every
  // offset must be even.
  std::vector<size_t> offsets{0};
  BoxGlyph(glyf, 50, 0, 450, 700);
  offsets.push_back(glyf.Size());
  offsets.push_back(glyf.Size());
  BoxGlyph(glyf, 50, 0, 50 + boxWidth, 700);
  if (glyf.Size() % 2)
    glyf.U8(0);
  offsets.push_back(glyf.Size());
  {
    TTable& t = tables["loca"];
    for (size_t o : offsets)
      t.U16(static_cast<uint32_t>(o / 2));
  }
  const int advances[] = {500, 250, boxWidth + 100};
  {
    TTable& t = tables["hhea"];
    t.U32(0x00010000);
    t.S16(800), t.S16(-200), t.S16(0);
    t.U16(static_cast<uint32_t>(boxWidth + 100));
    t.S16(0), t.S16(0), t.S16(boxWidth + 50);
    t.S16(1), t.S16(0), t.S16(0);
    for (int i = 0; i < 4; ++i)
      t.S16(0);
    t.S16(0);
    t.U16(3);
  }
  {
    TTable& t = tables["hmtx"];
    const int lsb[] = {50, 0, 50};
    for (int g = 0; g < 3; ++g)
      t.U16(static_cast<uint32_t>(advances[g])), t.S16(lsb[g]);
  }
  {
    TTable& t = tables["maxp"];
    t.U32(0x00010000);
    t.U16(3);
    t.U16(4), t.U16(1), t.U16(0), t.U16(0), t.U16(2);
    for (int i = 0; i < 8; ++i)
      t.U16(0);
  }
  {
    TTable& t = tables["OS/2"];
    t.U16(4);
    t.S16((500 + 250 + advances[2]) / 3);
    t.U16(static_cast<uint32_t>(style.weight));
    t.U16(static_cast<uint32_t>(widthClass));
    t.U16(0);  // installable
    const int sub[] = {650, 600, 0, 75, 650, 600, 0, 350, 50, 250};
    for (int v : sub)
      t.S16(v);
    t.S16(familyNumber % 2 ? 0x0800 : 0x0100);  // sans serif or old style serif
    const uint8_t panose[10] = {2, static_cast<uint8_t>(familyNumber % 2 ? 11 : 2), static_cast<uint8_t>(style.weight / 100 + 1),
                                3, 0, 0, 0, 0, 0, 0};
    for (uint8_t p : panose)
      t.U8(p);
    t.U32(1), t.U32(0), t.U32(0), t.U32(0);
    t.Tag(vendor);
    t.U16((style.italic ? 0x0001 : 0) | (style.weight >= 700 ? 0x0020 : 0) |
          (!style.italic && style.weight == 400 ? 0x0040 : 0));
    t.U16(0x20), t.U16(0x41);
    t.S16(800), t.S16(-200), t.S16(0);
    t.U16(800), t.U16(200);
    t.U32(1), t.U32(0);
    t.S16(500), t.S16(700), t.U16(0), t.U16(0x20), t.U16(1);
  }
  {
    // One Windows Unicode subtable of format 4: space and "A".
    TTable& t = tables["cmap"];
    t.U16(0), t.U16(1);
    t.U16(3), t.U16(1), t.U32(12);
    // A code plus its delta, modulo 65536, is the glyph index: 0x20 - 31 = 1 and 0x41 - 63 = 2.
    // The closing segment 0xFFFF + 1 wraps to 0, .notdef.
    const uint16_t starts[] = {0x20, 0x41, 0xFFFF}, ends[] = {0x20, 0x41, 0xFFFF};
    const int16_t deltas[] = {static_cast<int16_t>(1 - 0x20), static_cast<int16_t>(2 - 0x41), 1};
    const int segments = 3;
    t.U16(4), t.U16(static_cast<uint32_t>(16 + 8 * segments)), t.U16(0);
    t.U16(2 * segments), t.U16(4), t.U16(1), t.U16(2 * segments - 4);
    for (uint16_t e : ends)
      t.U16(e);
    t.U16(0);
    for (uint16_t s : starts)
      t.U16(s);
    for (int16_t d : deltas)
      t.S16(d);
    for (int i = 0; i < segments; ++i)
      t.U16(0);
  }
  {
    const std::pair<int, std::string> names[] = {
        {0, "Synthetic font for benchmarks"},
        {1, family},
        {2, style.name},
        {3, std::string(vendor) + ": " + full + ": " + std::to_string(aIndex)},
        {4, full},
        {5, "Version 1." + std::to_string(aIndex % 1000)},
        {6, postscript}};
    TTable& t = tables["name"];
    const int count = static_cast<int>(std::size(names));
    // The strings start behind the 6-byte header and seven 12-byte records, at 90. Each record's
    // offset counts from there: the first text is 58 bytes long, so the second starts at 58.
    t.U16(0), t.U16(static_cast<uint32_t>(count)), t.U16(static_cast<uint32_t>(6 + 12 * count));
    std::string strings;
    for (const auto& [id, text] : names) {
      const std::string bytes = Utf16BE(text);
      t.U16(3), t.U16(1), t.U16(0x409), t.U16(static_cast<uint32_t>(id));
      t.U16(static_cast<uint32_t>(bytes.size())), t.U16(static_cast<uint32_t>(strings.size()));
      strings += bytes;
    }
    t.Bytes(strings);
  }
  {
    TTable& t = tables["post"];
    t.U32(0x00030000);
    t.U32(style.italic ? static_cast<uint32_t>(-12 << 16) : 0);
    t.S16(-100), t.S16(50);
    t.U32(0), t.U32(0), t.U32(0), t.U32(0), t.U32(0);
  }

  // The table directory, tables in tag order, each on a 4-byte boundary.
  const uint32_t numTables = static_cast<uint32_t>(tables.size());
  // Finds the largest power of two not above the table count. With the ten tables here it is 8, so
  // entrySelector is 3, searchRange 128 and the last field 160 - 128 = 32.
  uint32_t entrySelector = 0;
  while ((2u << entrySelector) <= numTables)
    ++entrySelector;
  const uint32_t searchRange = 16u << entrySelector;
  TTable font;
  font.U32(0x00010000);
  font.U16(numTables), font.U16(searchRange), font.U16(entrySelector), font.U16(numTables * 16 - searchRange);
  size_t offset = 12 + 16 * tables.size();
  std::string body;
  size_t headAt = 0;
  for (auto& [tag, table] : tables) {
    font.Tag(tag.c_str());
    font.U32(CheckSum(table.Data()));
    font.U32(static_cast<uint32_t>(offset));
    font.U32(static_cast<uint32_t>(table.Size()));
    if (tag == "head")
      headAt = offset;
    // Padding goes into the file but not into the length recorded above; the next offset counts
    // the padded size.
    std::string bytes = table.Data();
    bytes.resize((bytes.size() + 3) / 4 * 4, '\0');
    body += bytes;
    offset += bytes.size();
  }
  font.Bytes(body);
  // The adjustment field lies 8 bytes into head and is still zero at this point, as the sum over
  // the whole file requires. Patching it before the loop would change head's own directory
  // checksum.
  font.PatchU32(headAt + 8, 0xB1B0AFBAu - CheckSum(font.Data()));
  return font.Data();
}

int WriteSyntheticFonts(const std::filesystem::path& aFolder, int aCount) {
  namespace fs = std::filesystem;
  for (int i = 0; i < aCount; ++i) {
    const fs::path folder = aFolder / ("set" + std::to_string(i / 1000));
    // Index 1234 goes to set1/synth001234.ttf; the folder is made once, at the first index of each
    // thousand.
    if (i % 1000 == 0)
      fs::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "synth%06d.ttf", i);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    const std::string bytes = SyntheticFont(i);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also shows here, since writing to an unopened stream sets its error state. The
    // exception leaves the files written so far in place.
    if (!out)
      throw std::runtime_error("cannot write " + (folder / name).string());
  }
  return aCount;
}

} // namespace qv::bench
