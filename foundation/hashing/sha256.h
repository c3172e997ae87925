#pragma once
// SHA-256 (FIPS 180-4) digests as the suite pins them: 64 lower-case
// hexadecimal characters. A pinned digest is what decides whether
// downloaded or installed code may run, so a comparison accepts nothing but
// a complete digest (case ignored).
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

class TSHA256Hash {
public:
  TSHA256Hash() = delete;

  // The digest of the bytes; empty only when the library fails.
  static std::string HexDigest(std::string_view aBytes);
  // HMAC-SHA256 of aData under aKey, in the same form.
  static std::string HmacHexDigest(std::string_view aKey, std::string_view aData);
  // Whether aPinned is a whole digest (64 hexadecimal characters) equal to
  // the bytes' digest.
  static bool Matches(std::string_view aBytes, std::string_view aPinned);
  static bool IsDigestText(std::string_view aText);
};

} // namespace qv
