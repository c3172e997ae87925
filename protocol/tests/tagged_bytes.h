#pragma once
// Tagged values spelled out byte by byte, for tests that compare a writer's
// output with a hand-built image: letter, the value (a 4-byte length first
// for strings and blocks), "|".
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::testing {

inline std::string LE32(std::uint32_t aValue) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i)
    out[static_cast<std::size_t>(i)] = static_cast<char>(aValue >> (8 * i));
  return out;
}
// "i" (Integer) and "c" (Cardinal): 4 bytes.
inline std::string TagI(std::int32_t aValue) { return "i" + LE32(static_cast<std::uint32_t>(aValue)) + "|"; }
inline std::string TagC(std::uint32_t aValue) { return "c" + LE32(aValue) + "|"; }
// "S" (ShortInt): 1 byte.
inline std::string TagS(std::int8_t aValue) { return std::string("S") + static_cast<char>(aValue) + "|"; }
// "U": an ASCII text as UTF-16LE, its length in bytes.
inline std::string TagU(std::string_view aAscii) {
  std::string utf16;
  for (char c : aAscii) {
    utf16 += c;
    utf16 += '\0';
  }
  return "U" + LE32(static_cast<std::uint32_t>(utf16.size())) + utf16 + "|";
}
// "x": a raw block.
inline std::string TagX(std::string_view aBytes) {
  return "x" + LE32(static_cast<std::uint32_t>(aBytes.size())) + std::string(aBytes) + "|";
}

} // namespace qv::testing
