#pragma once
// Constant character tables of legacy encodings: the 258 glyphs of the
// standard Macintosh order ('post' formats 1 and 2) with their Unicode values
// and Mac OS Roman codes, and Adobe StandardEncoding.
#include <array>
#include <cstdint>

namespace qv::fontengine {

struct TMacGlyph {
  const char* Name;
  int32_t Unicode;   // -1 for .notdef, .null and nonmarkingreturn
  uint16_t MacCode;  // 0xFFFF outside Mac OS Roman
};

const std::array<TMacGlyph, 258>& StandardMacGlyphs();
// Unicode value per code, -1 where the encoding is empty.
const std::array<int32_t, 256>& StandardEncodingTable();

} // namespace qv::fontengine
