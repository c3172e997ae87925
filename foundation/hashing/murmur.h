#pragma once
// MurmurHash2A, the incremental variant of MurmurHash2: a fast 32-bit
// content hash. Strings are hashed as their UTF-16LE code units.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

class TMurmurHash2 {
public:
  TMurmurHash2() = delete;

  // The seed the indexer uses for file contents: the letters FONT as four
  // little-endian bytes.
  static constexpr uint32_t kFontSeed = 0x544E4F46;

  static uint32_t Hash(const void* aData, size_t aSize, uint32_t aSeed);
  static uint32_t HashString(std::string_view aString, uint32_t aSeed);
};

} // namespace qv
