#pragma once
// SHA-512 (FIPS 180-4) content digest of a font file.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

class TSHA512Hash {
public:
  TSHA512Hash() = delete;

  using TDigest = std::array<uint8_t, 64>;

  static TDigest Digest(const void* aData, size_t aSize);
  // The digest as 64 UTF-16 characters, character i having the code of
  // digest byte i (0 to 255): the stored form, not hexadecimal text.
  static std::u16string HashBin(const void* aData, size_t aSize);
  // Lower-case hexadecimal text of a digest.
  static std::string ToHex(const TDigest& aDigest);
};

} // namespace qv
