#pragma once
// CRC-32 of IEEE 802.3 / zlib / PNG: signatures of names and data. Strings
// are hashed as their UTF-16LE code units, no terminator, so signatures match
// across programs and runs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

class TCRC32Hash {
public:
  TCRC32Hash() = delete;

  static uint32_t HashValue(const void* aBuffer, size_t aSize);
  static uint32_t HashString(std::string_view aString);
  static uint32_t HashString(std::u16string_view aString);

  // A name's signature as the databases store it: the CRC-32 taken as a
  // signed 32-bit value, and its decimal text.
  static int32_t Signature(std::string_view aString) { return static_cast<int32_t>(HashString(aString)); }
  static std::string SignatureText(std::string_view aString) { return std::to_string(Signature(aString)); }
};

} // namespace qv
