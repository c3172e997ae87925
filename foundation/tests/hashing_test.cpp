/*
 * Checks the CRC-32, MurmurHash2, SHA-512 and SHA-256 classes against values that come from
 * elsewhere. The fixture writes a sample file; one test hashes its bytes in memory and compares
 * the results with what a Python script and sha512sum print for the same path, while the other
 * tests use published digests and edge cases. The script's output is a plain stream of numbers, so
 * the test must read them in exactly the order in which the script prints them.
 */
#include "foundation/hashing/crc32.h"
#include "foundation/hashing/murmur.h"
#include "foundation/hashing/sha256.h"
#include "foundation/hashing/sha512.h"
#include "foundation/rtl/stream.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

namespace {
namespace hashing_test {

using namespace qv;
using qv::testing::RunProgram;

// Reference values computed independently: zlib's CRC-32 and MurmurHash2A
// written out from its published definition.
const char* kReference = R"PY(
import sys, zlib
data = open(sys.argv[1], 'rb').read()
M = 0xFFFFFFFF
m = 0x5BD1E995
def mix(h, k):
    k = (k * m) & M; k ^= k >> 24; k = (k * m) & M
    h = (h * m) & M; h ^= k
    return h
def murmur2a(data, seed):
    h = seed; n = len(data); i = 0
    while n - i >= 4:
        h = mix(h, int.from_bytes(data[i:i + 4], 'little')); i += 4
    t = 0; rest = data[i:]
    if len(rest) >= 3: t ^= rest[2] << 16
    if len(rest) >= 2: t ^= rest[1] << 8
    if len(rest) >= 1: t ^= rest[0]
    h = mix(h, t); h = mix(h, n & M)
    h ^= h >> 13; h = (h * m) & M; h ^= h >> 15
    return h
print(zlib.crc32(data), murmur2a(data, 0x544E4F46))
for n in range(9):
    print(murmur2a(data[:n], 0), murmur2a(data[:n], 0x544E4F46))
for name in ["", "A", "Arial Bold", "\u00dcn\u00efc\u00f8d\u00e9 \U0001F600"]:
    b = name.encode('utf-16-le')
    print(zlib.crc32(b), murmur2a(b, 7))
)PY";

// The same texts in the same order as the name list at the end of the script; a change to one list
// needs the same change in the other. The last text ends in a character that takes two UTF-16
// units.
const char* kNames[] = {"", "A", "Arial Bold", "\u00DCn\u00EFc\u00F8d\u00E9 \U0001F600"};

class HashingFile : public ::testing::Test {
protected:
  void SetUp() override {
    path = (qv::testing::ScratchDir("hashing") / "sample.bin").string();
    // A fixed seed gives the same bytes on each run, since the standard defines the output of
    // mt19937.
    std::mt19937 rng(20240611);
    // The shift binds before the OR, so the size is 1048576 + 3 = 1048579 bytes, which leaves a
    // three-byte tail after the last whole four-byte block.
    std::string bytes(1 << 20 | 3, '\0');
    for (auto& c : bytes)
      c = static_cast<char>(rng());
    TFileStream f(path, fmCreate);
    f.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  std::string path;
};

TEST_F(HashingFile, AllThreeHashesMatchIndependentImplementations) {
  TMemoryStream file;
  file.LoadFromFile(path);
  const auto* data = file.Memory();
  const auto size = static_cast<size_t>(file.Size());

  // With -c, Python passes the path on as sys.argv[1].
  std::istringstream ref(RunProgram({"python3", "-c", kReference, path}));
  uint32_t crc = 0, murmur = 0;
  ref >> crc >> murmur;
  EXPECT_EQ(TCRC32Hash::HashValue(data, size), crc);
  EXPECT_EQ(TMurmurHash2::Hash(data, size, TMurmurHash2::kFontSeed), murmur);
  // Every tail length, including none at all.
  for (size_t n = 0; n < 9; ++n) {
    // Lengths 0 to 8 combine zero, one and two whole blocks with the possible tails: n = 7 is one
    // block and three bytes.
    uint32_t seed0 = 0, seedFont = 0;
    ref >> seed0 >> seedFont;
    EXPECT_EQ(TMurmurHash2::Hash(data, n, 0), seed0) << n;
    EXPECT_EQ(TMurmurHash2::Hash(data, n, TMurmurHash2::kFontSeed), seedFont) << n;
  }
  for (const char* name : kNames) {
    uint32_t nameCrc = 0, nameMurmur = 0;
    ref >> nameCrc >> nameMurmur;
    // The script hashes the UTF-16LE form, so the narrow text has to be converted before hashing.
    EXPECT_EQ(TCRC32Hash::HashString(name), nameCrc) << name;
    // The signature is the same 32 bits read as a signed number: a CRC of 0xCBF43926 would give
    // -873187034.
    EXPECT_EQ(TCRC32Hash::Signature(name), static_cast<int32_t>(nameCrc)) << name;
    EXPECT_EQ(TCRC32Hash::SignatureText(name), std::to_string(static_cast<int32_t>(nameCrc))) << name;
    EXPECT_EQ(TMurmurHash2::HashString(name, 7), nameMurmur) << name;
  }
  // If the script prints too little, the later reads leave zeros; this tells such a run from a
  // real mismatch.
  ASSERT_FALSE(ref.fail());

  const std::string sum = RunProgram({"/usr/bin/sha512sum", path});
  const auto digest = TSHA512Hash::Digest(data, size);
  // sha512sum prints the file name after the digest, so only the first 128 characters, two for
  // each of the 64 bytes, are compared.
  EXPECT_EQ(TSHA512Hash::ToHex(digest), sum.substr(0, 128));
  // HashBin widens each digest byte to one 16-bit unit instead of packing two bytes into it.
  const std::u16string bin = TSHA512Hash::HashBin(data, size);
  ASSERT_EQ(bin.size(), 64u);
  for (size_t i = 0; i < 64; ++i)
    EXPECT_EQ(bin[i], digest[i]);
}

TEST(Hashing, PublishedCheckValuesAndEdgeCases) {
  EXPECT_EQ(TCRC32Hash::HashValue("", 0), 0u);
  EXPECT_EQ(TCRC32Hash::HashValue("123456789", 9), 0xCBF43926u);
  // A one-letter string is two bytes: the letter and a zero.
  EXPECT_EQ(TCRC32Hash::HashString("A"), TCRC32Hash::HashValue("A\0", 2));
  EXPECT_EQ(TCRC32Hash::HashString(u"A"), TCRC32Hash::HashValue("A\0", 2));
  EXPECT_EQ(TCRC32Hash::HashString(""), 0u);
  EXPECT_EQ(TSHA512Hash::ToHex(TSHA512Hash::Digest("abc", 3)),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
  EXPECT_EQ(TSHA512Hash::HashBin(nullptr, 0).size(), 64u);
  // The letters lie in memory order on a little-endian machine, which gives 0x544E4F46, the seed
  // written out in the script.
  EXPECT_EQ(TMurmurHash2::kFontSeed, uint32_t{'F'} | uint32_t{'O'} << 8 | uint32_t{'N'} << 16 | uint32_t{'T'} << 24);
}

// A pinned SHA-256 digest matches in any letter case and only whole: a
// shorter digest (an MD5 one) or one with a stray character never does.
TEST(Hashing, Sha256DigestsAndTheirPinnedForm) {
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(TSHA256Hash::HexDigest("abc"), abc);
  EXPECT_EQ(TSHA256Hash::HexDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, test case 2.
  EXPECT_EQ(TSHA256Hash::HmacHexDigest("Jefe", "what do ya want for nothing?"),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  std::string upper = abc;
  for (char& c : upper)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(TSHA256Hash::Matches("abc", abc));
  EXPECT_TRUE(TSHA256Hash::Matches("abc", upper));
  // The last entry is well formed but belongs to another text, so a check of length and digits
  // alone would not pass.
  for (const std::string& wrong : {abc.substr(0, 32), abc + "0", abc.substr(0, 63) + "g", std::string(),
                                   TSHA256Hash::HexDigest("abd")})
    EXPECT_FALSE(TSHA256Hash::Matches("abc", wrong)) << wrong;
}
} // namespace hashing_test
} // namespace
