/*
 * Checks the byte images of the binary writer and reader, plain and tagged, and the errors for
 * reading too far or writing too much. A table holds one value of each kind with its expected
 * image and a check that reads it back, and one test sends it through both forms. A tagged value
 * is a kind letter, a four-byte length for kinds of variable size, the value in little-endian
 * order and a closing 7C. The plain form is the value bytes alone. Other tests cover buffer growth
 * and the ten-byte floating-point format.
 */
#include "foundation/utils/serialization.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {
namespace readerwriter_test {

using namespace qv;

// The buffer fits a separator, two digits and the closing zero. Looping over unsigned char keeps
// bytes from 80 up from being sign-extended to eight digits.
std::string Hex(const std::string& aBytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : aBytes) {
    std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", c);
    out += buf;
  }
  return out;
}

// Expects two digits per byte with one separator between them, hence the step of three. The bound
// i + 1 takes in the last pair, which has no separator after it.
std::string Unhex(const std::string& aHex) {
  std::string out;
  for (size_t i = 0; i + 1 < aHex.size(); i += 3)
    out.push_back(static_cast<char>(std::stoi(aHex.substr(i, 2), nullptr, 16)));
  return out;
}

// Returns class name and message together, so a test pins the exception type as well as its text.
// Exceptions not derived from Exception pass through and fail the test.
template <class F>
std::string ErrorOf(F aBody) {
  try {
    aBody();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

// One value of every kind: how to write it, its tagged image, and a check
// that reads it back.
struct ValueCase {
  // Shown in the trace when a check fails, since the loops give no other hint of which case was
  // running.
  const char* kind;
  // Takes the base writer, so the same case drives the plain writer and the tagging serializer;
  // readBack does the same for the two readers.
  std::function<void(TBinaryWriter&)> write;
  const char* tagged;
  std::function<void(TBinaryReader&)> readBack;
};

const uint8_t kBlock[3] = {1, 2, 3};

// The lengths in the images count bytes, not characters: the String case has four UTF-16 units, so
// its length is 08. Multi-byte numbers show their low byte first, as in SmallInt -300, which is
// FED4 and is stored as D4 FE.
std::vector<ValueCase> AllKinds() {
  return {
      {"Null", [](auto& w) { w.WriteNull(); }, "30 7C", [](auto& r) { r.ReadNull(); }},
      {"AnsiChar", [](auto& w) { w.WriteAnsiChar('Z'); }, "61 5A 7C",
       [](auto& r) { EXPECT_EQ(r.ReadAnsiChar(), 'Z'); }},
      {"AnsiString", [](auto& w) { w.WriteAnsiString("hi"); }, "41 02 00 00 00 68 69 7C",
       [](auto& r) { EXPECT_EQ(r.ReadAnsiString(), "hi"); }},
      {"Boolean", [](auto& w) { w.WriteBoolean(true); }, "62 01 7C", [](auto& r) { EXPECT_TRUE(r.ReadBoolean()); }},
      {"Byte", [](auto& w) { w.WriteByte(0xFE); }, "42 FE 7C", [](auto& r) { EXPECT_EQ(r.ReadByte(), 0xFE); }},
      {"Cardinal", [](auto& w) { w.WriteCardinal(0x12345678); }, "63 78 56 34 12 7C",
       [](auto& r) { EXPECT_EQ(r.ReadCardinal(), 0x12345678u); }},
      {"Data", [](auto& w) { w.WriteData(kBlock, 3); }, "78 03 00 00 00 01 02 03 7C",
       [](auto& r) {
         uint8_t buf[8] = {};
         // Goes in as the room in the buffer and comes back as the number of bytes read, 8 and
         // then 3.
         uint64_t size = sizeof buf;
         r.Read(buf, size);
         EXPECT_EQ(size, 3u);
         EXPECT_EQ(std::memcmp(buf, kBlock, 3), 0);
       }},
      {"Extended", [](auto& w) { w.WriteExtended(-2.5L); }, "45 00 00 00 00 00 00 00 A0 00 C0 7C",
       [](auto& r) { EXPECT_EQ(r.ReadExtended(), -2.5L); }},
      {"Integer", [](auto& w) { w.WriteInteger(-2); }, "69 FE FF FF FF 7C",
       [](auto& r) { EXPECT_EQ(r.ReadInteger(), -2); }},
      {"Int64", [](auto& w) { w.WriteInt64(0x0102030405060708); }, "49 08 07 06 05 04 03 02 01 7C",
       [](auto& r) { EXPECT_EQ(r.ReadInt64(), 0x0102030405060708); }},
      {"RawByteString", [](auto& w) { w.WriteRawByteString(std::string("\0\xFF", 2)); }, "72 02 00 00 00 00 FF 7C",
       [](auto& r) { EXPECT_EQ(r.ReadRawByteString(), std::string("\0\xFF", 2)); }},
      {"ShortInt", [](auto& w) { w.WriteShortInt(-1); }, "53 FF 7C", [](auto& r) { EXPECT_EQ(r.ReadShortInt(), -1); }},
      {"Single", [](auto& w) { w.WriteSingle(1.5f); }, "66 00 00 C0 3F 7C",
       [](auto& r) { EXPECT_EQ(r.ReadSingle(), 1.5f); }},
      {"SmallInt", [](auto& w) { w.WriteSmallInt(-300); }, "73 D4 FE 7C",
       [](auto& r) { EXPECT_EQ(r.ReadSmallInt(), -300); }},
      {"WideChar", [](auto& w) { w.WriteWideChar(u'\u00E9'); }, "77 E9 00 7C",
       [](auto& r) { EXPECT_EQ(r.ReadWideChar(), u'\u00E9'); }},
      // A character outside the BMP travels as a surrogate pair.
      {"String", [](auto& w) { w.WriteString("a\u00E9\U0001F600"); }, "55 08 00 00 00 61 00 E9 00 3D D8 00 DE 7C",
       [](auto& r) { EXPECT_EQ(r.ReadString(), "a\u00E9\U0001F600"); }},
      {"WideString", [](auto& w) { w.WriteString(std::u16string_view(u"\xD800x")); }, "55 04 00 00 00 00 D8 78 00 7C",
       [](auto& r) { EXPECT_EQ(r.ReadWideString(), u"\xD800x"); }},
      {"Word", [](auto& w) { w.WriteWord(0xBEEF); }, "6D EF BE 7C", [](auto& r) { EXPECT_EQ(r.ReadWord(), 0xBEEF); }},
      {"UInt64", [](auto& w) { w.WriteUInt64(UINT64_MAX); }, "43 FF FF FF FF FF FF FF FF 7C",
       [](auto& r) { EXPECT_EQ(r.ReadUInt64(), UINT64_MAX); }},
  };
}

// The untagged image: the value bytes alone.
std::string Untagged(const std::string& aTagged) {
  // Drops the letter, the length if there is one, and the terminator. For "hi" the tagged image
  // has 8 bytes, and 8 - 5 - 1 = 2 remain. The input must be one complete tagged value.
  const size_t skip = valuetype::HasLength(aTagged[0]) ? 5 : 1;
  return aTagged.substr(skip, aTagged.size() - skip - 1);
}

TEST(BinaryWriter, EveryKindGivesItsLittleEndianImageAndReadsBack) {
  std::string all;
  TBinarySerializer tagged;
  for (const auto& c : AllKinds()) {
    SCOPED_TRACE(c.kind);
    const std::string expected = Unhex(c.tagged);
    TBinarySerializer s;
    c.write(s);
    EXPECT_EQ(Hex(s.AsRawByteString()), c.tagged);
    // The same value also goes to one serializer shared by the whole loop, whose output must equal
    // all images joined without anything between them.
    c.write(tagged);
    all += expected;

    TBinaryWriter plain;
    c.write(plain);
    EXPECT_EQ(Hex(plain.AsRawByteString()), Hex(Untagged(expected)));
    // Plain bytes carry no length, so a plain reader could not tell where a string or block ends;
    // those kinds are read back only in tagged form.
    if (!valuetype::HasLength(expected[0])) {
      const std::string bytes = plain.AsRawByteString();
      TBinaryReader r(bytes.data(), bytes.size());
      c.readBack(r);
      EXPECT_EQ(r.Remaining(), 0u);
    }
  }
  // All values back to back read back in order.
  EXPECT_EQ(tagged.AsRawByteString(), all);
  TBinaryDeSerializer r(all.data(), all.size());
  for (const auto& c : AllKinds()) {
    SCOPED_TRACE(c.kind);
    c.readBack(r);
  }
  EXPECT_EQ(r.Remaining(), 0u);
}

TEST(BinaryWriter, BufferGrowsByTheValueOrBy64KiB) {
  TBinaryWriter w;
  EXPECT_EQ(w.Size(), 0u);
  EXPECT_EQ(w.AsRawByteString(), "");
  EXPECT_EQ(w.MaxSize(), 65536u);
  std::string big(70000, 'x');
  w.WriteData(big.data(), big.size());
  // A value larger than 64 KiB adds its own size to the capacity: 65536 + 70000 = 135536.
  EXPECT_EQ(w.MaxSize(), 135536u);
  EXPECT_EQ(w.AsRawByteString(), big);

  TBinaryWriter bytes;
  for (int i = 0; i < 65536; ++i)
    bytes.WriteByte(static_cast<uint8_t>(i));
  // Filling the buffer to its last byte does not grow it. The next byte does, by the minimum step,
  // to 65536 + 65536 = 131072.
  EXPECT_EQ(bytes.MaxSize(), 65536u);
  bytes.WriteByte(7);
  EXPECT_EQ(bytes.MaxSize(), 131072u);
  const auto copy = bytes.GetBytes();
  ASSERT_EQ(copy.size(), 65537u);
  EXPECT_EQ(copy[255], 255);
  EXPECT_EQ(copy[65536], 7);
  bytes.WriteByte(8);  // copies leave the writer usable
  EXPECT_EQ(bytes.Size(), 65538u);
}

// The image is an eight-byte significand with its leading 1 stored, then two bytes of sign and
// exponent, biased by 16383. For 3.0 = 1.5 * 2^1 the significand starts with C0 and the exponent
// is 16384, or 4000, stored as 00 40.
TEST(BinaryWriter, ExtendedImagesMatchTheX87Format) {
  const struct {
    long double value;
    const char* image;
  } cases[] = {
      {1.0L, "00 00 00 00 00 00 00 80 FF 3F"},
      {0.0L, "00 00 00 00 00 00 00 00 00 00"},
      {-0.0L, "00 00 00 00 00 00 00 00 00 80"},
      {3.0L, "00 00 00 00 00 00 00 C0 00 40"},
      {HUGE_VALL, "00 00 00 00 00 00 00 80 FF 7F"},
      {-HUGE_VALL, "00 00 00 00 00 00 00 80 FF FF"},
      {0.1, "00 D0 CC CC CC CC CC CC FB 3F"},  // the double 0.1 widened
  };
  for (const auto& c : cases) {
    uint8_t bytes[10];
    EncodeExtended(c.value, bytes);
    EXPECT_EQ(Hex(std::string(reinterpret_cast<char*>(bytes), 10)), c.image) << static_cast<double>(c.value);
    // Zero and minus zero compare equal, so only the image check above proves that the sign of
    // zero is kept.
    EXPECT_EQ(DecodeExtended(bytes), c.value);
  }
  uint8_t nan[10];
  EncodeExtended(std::nanl(""), nan);
  // NaN is unequal even to itself, so the round trip is checked by class and not by value.
  EXPECT_TRUE(std::isnan(DecodeExtended(nan)));
#if LDBL_MANT_DIG == 64
  // Where long double is the x87 type, the image is its memory form.
  for (long double v : {1e-4940L, 1e4931L, -123456.789L, LDBL_MIN, LDBL_MAX, LDBL_TRUE_MIN}) {
    uint8_t bytes[10];
    EncodeExtended(v, bytes);
    // Only the first 10 bytes hold the number; the rest of a long double is padding with no
    // defined content.
    EXPECT_EQ(std::memcmp(bytes, &v, 10), 0) << static_cast<double>(v);
    EXPECT_EQ(DecodeExtended(bytes), v);
  }
#endif
}

TEST(BinaryReader, ReadingPastTheEndFailsAndMovesNothing) {
  const uint8_t three[3] = {1, 2, 3};
  TBinaryReader r(three, 3);
  uint8_t out[4];
  EXPECT_EQ(ErrorOf([&] { r.InternalRead(out, 4); }), "EReadException: InternalRead: Insufficient data available");
  EXPECT_EQ(r.Position(), 0u);
  EXPECT_EQ(ErrorOf([&] { r.ReadCardinal(); }), "EReadException: InternalRead: Insufficient data available");
  EXPECT_EQ(ErrorOf([&] { r.InternalSkip(4); }), "EReadException: InternalSkip: Insufficient data available");
  EXPECT_EQ(ErrorOf([&] { r.InternalPeek(out, 4); }), "EReadException: InternalPeek: Insufficient data available");
  EXPECT_EQ(r.Position(), 0u);
  // A peek leaves the position alone, so the skip passes byte 1 and the word is built from 2 and
  // 3, low byte first: 0302.
  r.InternalPeek(out, 3);
  r.InternalSkip(1);
  EXPECT_EQ(r.ReadWord(), 0x0302);
  EXPECT_EQ(r.Remaining(), 0u);

  // An owned block lives as long as the reader.
  TBinaryReader owned(std::string("\x05\x00", 2));
  // The string was given an explicit size of 2, as its second byte is a zero that would otherwise
  // end it.
  EXPECT_EQ(owned.ReadSmallInt(), 5);
}

// The length field has 32 bits and ends at 4294967295, one below the size used here. The block
// really has three bytes, so the refusal must also come before the source is read.
TEST(BinarySerializer, RefusesValuesTooLargeForTheirLengthField) {
  TBinarySerializer w;
  // A value of 4 GiB cannot carry its length: refused before a byte is written.
  EXPECT_EQ(ErrorOf([&] { w.WriteData(kBlock, uint64_t{1} << 32); }),
            "EWriteException: WriteHeader: Value of 4294967296 bytes is too large for its length field");
  EXPECT_EQ(w.Size(), 0u);
}

} // namespace readerwriter_test
} // namespace
