/*
 * Hashes a buffer in one OpenSSL call and renders the 64-byte digest either as 64 wide characters
 * or as 128 hex digits.
 */
#include "foundation/hashing/sha512.h"

#include "foundation/rtl/exception.h"

#include <openssl/evp.h>

namespace qv {

TSHA512Hash::TDigest TSHA512Hash::Digest(const void* aData, size_t aSize) {
  TDigest digest{};
  unsigned int length = 0;
  static const uint8_t kEmpty = 0;
  // An empty input may come with a null pointer, so OpenSSL gets the address of a dummy byte and a
  // length of zero.
  if (EVP_Digest(aSize ? aData : &kEmpty, aSize, digest.data(), &length, EVP_sha512(), nullptr) != 1 ||
      length != digest.size())
    throw Exception("Digest: SHA-512 failed");
  return digest;
}

std::u16string TSHA512Hash::HashBin(const void* aData, size_t aSize) {
  const TDigest digest = Digest(aData, aSize);
  return std::u16string(digest.begin(), digest.end());
}

std::string TSHA512Hash::ToHex(const TDigest& aDigest) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : aDigest) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

} // namespace qv
