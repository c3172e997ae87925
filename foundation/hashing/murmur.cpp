#include "foundation/hashing/murmur.h"

#include "foundation/rtl/unicode.h"

#include <string>

namespace qv {

namespace {
constexpr uint32_t kM = 0x5BD1E995;
constexpr int kR = 24;

inline void Mix(uint32_t& h, uint32_t k) {
  k *= kM;
  k ^= k >> kR;
  k *= kM;
  h *= kM;
  h ^= k;
}
} // namespace

uint32_t TMurmurHash2::Hash(const void* aData, size_t aSize, uint32_t aSeed) {
  const auto* data = static_cast<const uint8_t*>(aData);
  // Unlike plain MurmurHash2 the length is mixed in at the end, not folded
  // into the seed, and the tail always gets a block mix.
  uint32_t h = aSeed;
  size_t left = aSize;
  for (; left >= 4; left -= 4, data += 4)
    Mix(h, uint32_t{data[0]} | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 24));
  uint32_t t = 0;
  switch (left) {
  case 3: t ^= uint32_t{data[2]} << 16; [[fallthrough]];
  case 2: t ^= uint32_t{data[1]} << 8; [[fallthrough]];
  case 1: t ^= data[0];
  }
  Mix(h, t);
  Mix(h, static_cast<uint32_t>(aSize));
  h ^= h >> 13;
  h *= kM;
  h ^= h >> 15;
  return h;
}

uint32_t TMurmurHash2::HashString(std::string_view aString, uint32_t aSeed) {
  const std::string bytes = Utf8ToUtf16LE(aString);
  return Hash(bytes.data(), bytes.size(), aSeed);
}

} // namespace qv
