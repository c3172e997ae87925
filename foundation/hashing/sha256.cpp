/*
 * Produces SHA-256 and HMAC-SHA256 digests through OpenSSL as lower-case hex text and compares
 * data with an expected digest. Matches checks the form of the expected text with IsDigestText,
 * then hashes the bytes and compares character by character.
 */
#include "foundation/hashing/sha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>

namespace qv {

namespace {

std::string Hex(const unsigned char* aDigest, unsigned int aSize) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(aSize * 2);
  for (unsigned int i = 0; i < aSize; ++i) {
    // The high four bits come first: byte 0x3A becomes 3a.
    text.push_back(kHex[aDigest[i] >> 4]);
    text.push_back(kHex[aDigest[i] & 15]);
  }
  return text;
}

} // namespace

std::string TSHA256Hash::HexDigest(std::string_view aBytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(aBytes.data(), aBytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    return {};
  return Hex(digest, size);
}

std::string TSHA256Hash::HmacHexDigest(std::string_view aKey, std::string_view aData) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), aKey.data(), static_cast<int>(aKey.size()),
           reinterpret_cast<const unsigned char*>(aData.data()), aData.size(), digest, &size) == nullptr)
    return {};
  return Hex(digest, size);
}

bool TSHA256Hash::IsDigestText(std::string_view aText) {
  if (aText.size() != 64)
    return false;
  for (const char c : aText)
    if (!std::isxdigit(static_cast<unsigned char>(c)))
      return false;
  return true;
}

bool TSHA256Hash::Matches(std::string_view aBytes, std::string_view aPinned) {
  // Must come before the comparison: otherwise an empty expected text would equal the empty string
  // HexDigest returns on failure.
  if (!IsDigestText(aPinned))
    return false;
  const std::string digest = HexDigest(aBytes);
  if (digest.size() != aPinned.size())
    return false;
  // Only the expected side needs folding, since Hex writes lower case.
  for (std::size_t i = 0; i < digest.size(); ++i)
    if (digest[i] != std::tolower(static_cast<unsigned char>(aPinned[i])))
      return false;
  return true;
}

} // namespace qv
