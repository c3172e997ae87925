#pragma once
// A name with the same CRC-32 signature as another: the catalogue signs names
// by the CRC-32 of their UTF-16LE bytes, and CRC-32 is affine in the message
// bits, so five appended characters whose low bytes are solved for over GF(2)
// reach any signature. The characters lie in U+0100..U+01FF: printable, two
// bytes in UTF-8, never a surrogate or NUL.
#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::testing {

inline uint32_t Utf16Crc32(const std::u16string& aText) {
  std::string bytes;
  for (char16_t unit : aText) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// aName (ASCII) followed by five characters, with the signature of aTarget
// (ASCII; aName itself when empty).
inline std::string CrcTwin(std::string_view aName, std::string_view aTarget = {}) {
  if (aTarget.empty())
    aTarget = aName;
  constexpr size_t kFree = 5;
  const uint32_t target = Utf16Crc32(std::u16string(aTarget.begin(), aTarget.end()));
  std::u16string twin(aName.begin(), aName.end());
  const size_t first = twin.size();
  twin.append(kFree, u'\u0100');
  const uint32_t start = Utf16Crc32(twin);

  // basis[b]: a combination of free bits whose effect on the CRC has b as its
  // highest set bit.
  std::array<std::optional<std::pair<uint32_t, uint64_t>>, 32> basis;
  for (size_t bit = 0; bit < kFree * 8; ++bit) {
    std::u16string flipped = twin;
    flipped[first + bit / 8] ^= static_cast<char16_t>(1u << (bit % 8));
    uint32_t effect = Utf16Crc32(flipped) ^ start;
    uint64_t mask = uint64_t{1} << bit;
    for (int b = 31; b >= 0 && effect; --b) {
      if (!(effect >> b & 1))
        continue;
      if (!basis[b]) {
        basis[b] = std::make_pair(effect, mask);
        break;
      }
      effect ^= basis[b]->first;
      mask ^= basis[b]->second;
    }
  }
  uint32_t wanted = target ^ start;
  uint64_t chosen = 0;
  for (int b = 31; b >= 0; --b) {
    if (!(wanted >> b & 1))
      continue;
    if (!basis[b])
      return {};
    wanted ^= basis[b]->first;
    chosen ^= basis[b]->second;
  }
  for (size_t bit = 0; bit < kFree * 8; ++bit)
    if (chosen >> bit & 1)
      twin[first + bit / 8] ^= static_cast<char16_t>(1u << (bit % 8));

  std::string utf8(aName);
  for (size_t i = first; i < twin.size(); ++i) {
    utf8.push_back(static_cast<char>(0xC0 | (twin[i] >> 6)));
    utf8.push_back(static_cast<char>(0x80 | (twin[i] & 0x3F)));
  }
  return utf8;
}

} // namespace qv::testing
