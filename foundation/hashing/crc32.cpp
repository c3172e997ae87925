/*
 * Computes CRC-32 with zlib; both string overloads convert to UTF-16LE first, so equal text hashes
 * alike from either encoding.
 */
#include "foundation/hashing/crc32.h"

#include "foundation/rtl/unicode.h"

#include <zlib.h>

namespace qv {

uint32_t TCRC32Hash::HashValue(const void* aBuffer, size_t aSize) {
  // Empty input gives 0 without using the pointer.
  if (aSize == 0)
    return 0;
  return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(aBuffer), aSize));
}

uint32_t TCRC32Hash::HashString(std::string_view aString) {
  const std::string bytes = Utf8ToUtf16LE(aString);
  return HashValue(bytes.data(), bytes.size());
}

uint32_t TCRC32Hash::HashString(std::u16string_view aString) {
  const std::string bytes = Utf16ToUtf16LE(aString);
  return HashValue(bytes.data(), bytes.size());
}

} // namespace qv
