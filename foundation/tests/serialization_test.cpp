/*
 * Checks the tagged reader: which stored kinds each read accepts, how it converts them, and how it
 * fails on bad input. Two helpers keyed by the kind letter, one storing a sample value and one
 * reading a value as text, let a table cover every pair of stored and requested kind. The
 * remaining tests use small blobs, some written by the serializer and some spelled out in hex so
 * that they can be malformed. They also fix how far the reader has moved after an error, because a
 * failed tagged read can stop inside a value.
 */
#include "foundation/utils/serialization.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {
namespace serialization_test {

using namespace qv;

std::string Unhex(const std::string& aHex) {
  std::string out;
  for (size_t i = 0; i + 1 < aHex.size(); i += 3)
    out.push_back(static_cast<char>(std::stoi(aHex.substr(i, 2), nullptr, 16)));
  return out;
}

// Returns the message alone, since the tests here compare only the wording; "no error" stands for
// a body that completed.
template <class F>
std::string ErrorOf(F aBody) {
  try {
    aBody();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "no error";
}

// Ten significant digits are enough to tell 4294967295 from 4294967296, which is where Single and
// Extended differ in the table.
std::string Text(long double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10Lg", v);
  return buf;
}

// Shows UTF-16 units as hex, so a replacement character or half of a surrogate pair stays visible.
// An empty string gives empty text.
std::string CodeUnits(const std::u16string& s) {
  std::string out;
  char buf[8];
  for (char16_t c : s) {
    std::snprintf(buf, sizeof buf, "%s%04X", out.empty() ? "" : ",", static_cast<unsigned>(c));
    out += buf;
  }
  return out;
}

// Reads the next value as the kind of `aKind` and renders it as text.
std::string ReadAs(char aKind, TBinaryDeSerializer& r) {
  // The letter picks the read method, not the stored kind; the two differ on purpose in the
  // conversion table. An unknown letter reads nothing and gives "?".
  switch (aKind) {
  case 'B': return std::to_string(r.ReadByte());
  case 'S': return std::to_string(r.ReadShortInt());
  case 'm': return std::to_string(r.ReadWord());
  case 's': return std::to_string(r.ReadSmallInt());
  case 'c': return std::to_string(r.ReadCardinal());
  case 'i': return std::to_string(r.ReadInteger());
  case 'C': return std::to_string(r.ReadUInt64());
  case 'I': return std::to_string(r.ReadInt64());
  case 'f': return Text(r.ReadSingle());
  case 'E': return Text(r.ReadExtended());
  // Through uint8_t the byte E9 prints as 233, also where char is signed.
  case 'a': return std::to_string(static_cast<uint8_t>(r.ReadAnsiChar()));
  case 'b': return r.ReadBoolean() ? "true" : "false";
  case 'w': return CodeUnits(std::u16string(1, r.ReadWideChar()));
  case 'A': return r.ReadAnsiString();
  case 'U': return CodeUnits(r.ReadWideString());
  case 'r': return r.ReadRawByteString();
  case 'x': {
    char buf[4];
    uint64_t size = sizeof buf;
    r.Read(buf, size);
    // size now holds the stored length, so only the bytes actually read are returned.
    return std::string(buf, size);
  }
  case '0': r.ReadNull(); return "null";
  }
  return "?";
}

// One stored value of each kind, in the column order of the table below.
const char kStored[] = "BSmsciCIfEawbAUrx0";

std::string StoredBlob(char aKind) {
  TBinarySerializer w;
  // Every integer kind stores all one bits, so the value read back shows whether the reader filled
  // the upper bits with zeros or with the sign. An unknown letter yields an empty blob.
  switch (aKind) {
  case 'B': w.WriteByte(0xFF); break;
  case 'S': w.WriteShortInt(-1); break;
  case 'm': w.WriteWord(0xFFFF); break;
  case 's': w.WriteSmallInt(-1); break;
  case 'c': w.WriteCardinal(0xFFFFFFFF); break;
  case 'i': w.WriteInteger(-1); break;
  case 'C': w.WriteUInt64(UINT64_MAX); break;
  case 'I': w.WriteInt64(-1); break;
  case 'f': w.WriteSingle(-1.5f); break;
  case 'E': w.WriteExtended(-2.5L); break;
  case 'a': w.WriteAnsiChar('\xE9'); break;
  case 'w': w.WriteWideChar(u'\u263A'); break;
  case 'b': w.WriteBoolean(true); break;
  case 'A': w.WriteAnsiString("\xC3\xA9"); break;  // UTF-8 is the ANSI code page
  case 'U': w.WriteString("\u00FC"); break;
  case 'r': w.WriteRawByteString("r"); break;
  case 'x': w.WriteData("xy", 2); break;
  case '0': w.WriteNull(); break;
  }
  return w.AsRawByteString();
}

// Which stored kinds each read accepts, and how it widens them: all-ones
// patterns show sign against zero extension. "-" = refused.
TEST(BinaryDeSerializer, ConvertsStoredKindsAsTheConversionTableSays) {
  // Unsigned reads always widen with zeros: ShortInt -1 read as Cardinal is 255. Signed reads
  // follow the stored kind: as Integer, Word FFFF is 65535 but SmallInt FFFF is -1. At equal width
  // the bits are kept, so Cardinal FFFFFFFF read as Integer is -1. Single has a 24-bit significand
  // and rounds 4294967295 up to 4294967296. The byte E9 becomes 00E9 as a WideChar but FFFD as a
  // String, which decodes it as UTF-8.
  const struct {
    char kind;
    std::vector<std::string> results;  // per stored kind, order of kStored
  } rows[] = {
      {'B', {"255", "255", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {'S', {"-1", "-1", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {'m', {"255", "255", "65535", "65535", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {'s', {"255", "-1", "-1", "-1", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {'c', {"255", "255", "65535", "65535", "4294967295", "4294967295", "-", "-", "-", "-", "-", "-", "-", "-", "-",
             "-", "-", "-"}},
      {'i', {"255", "-1", "65535", "-1", "-1", "-1", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {'I', {"255", "-1", "65535", "-1", "4294967295", "-1", "-1", "-1", "-", "-", "-", "-", "-", "-", "-", "-", "-",
             "-"}},
      {'C', {"255", "255", "65535", "65535", "4294967295", "4294967295", "18446744073709551615",
             "18446744073709551615", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"}},
      {'f', {"255", "-1", "65535", "-1", "4294967296", "-1", "1.844674407e+19", "-1", "-1.5", "-", "-", "-", "-",
             "-", "-", "-", "-", "-"}},
      {'E', {"255", "-1", "65535", "-1", "4294967295", "-1", "1.844674407e+19", "-1", "-1.5", "-2.5", "-", "-", "-",
             "-", "-", "-", "-", "-"}},
      {'a', {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "233", "-", "-", "-", "-", "-", "-", "-"}},
      {'w', {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "00E9", "263A", "-", "-", "-", "-", "-", "-"}},
      {'b', {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "true", "-", "-", "-", "-", "-"}},
      {'A', {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "\xE9", "-", "-", "\xC3\xA9", "-", "-", "-", "-"}},
      // A lone byte above 127 is no UTF-8 character: the replacement character.
      {'U', {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "FFFD", "263A", "-", "00E9", "00FC", "-", "-", "-"}},
      {'r', {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "r", "-", "-"}},
      {'x', {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "xy", "-"}},
      {'0', {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "null"}},
  };
  for (const auto& row : rows) {
    // Every row needs one result per letter of kStored, as the loop below indexes both with the
    // same column.
    ASSERT_EQ(row.results.size(), std::strlen(kStored));
    for (size_t col = 0; kStored[col]; ++col) {
      const char stored = kStored[col];
      SCOPED_TRACE(std::string("stored ") + stored + " read as " + row.kind);
      const std::string blob = StoredBlob(stored);
      TBinaryDeSerializer r(blob.data(), blob.size());
      if (row.results[col] == "-") {
        // The message names the stored letter first and the requested one second.
        EXPECT_EQ(ErrorOf([&] { ReadAs(row.kind, r); }),
                  std::string("Unable to convert \"") + stored + "\" to \"" + row.kind + "\"");
      } else {
        EXPECT_EQ(ReadAs(row.kind, r), row.results[col]);
        // An accepted read must use up the whole value including its terminator, also when it
        // converts.
        EXPECT_EQ(r.Remaining(), 0u);
      }
    }
  }
}

TEST(BinaryDeSerializer, ConversionsOfSpecialValues) {
  TBinarySerializer w;
  w.WriteUInt64(uint64_t{1} << 63);
  w.WriteUInt64(uint64_t{1} << 63);
  w.WriteCardinal(0xFFFFFFFE);
  w.WriteSmallInt(-12345);
  const std::string blob = w.AsRawByteString();
  TBinaryDeSerializer r(blob.data(), blob.size());
  // 2^63 has only its top bit set, so reading it as signed would turn it negative. The literal
  // rounds to exactly 2^63, because neighbouring Single values there are more than 5e11 apart.
  EXPECT_EQ(r.ReadSingle(), 9.223372e18f);
  EXPECT_EQ(r.ReadExtended(), 9223372036854775808.0L);
  // A Cardinal fits into Int64 without loss, so FFFFFFFE stays 4294967294 and does not become -2.
  EXPECT_EQ(r.ReadInt64(), 4294967294);
  EXPECT_EQ(r.ReadSmallInt(), -12345);

  // WideString values are read by the String read; an odd byte is dropped.
  const std::string wide = Unhex("57 05 00 00 00 41 00 42 00 43 7C");
  TBinaryDeSerializer rw(wide.data(), wide.size());
  // The length 5 covers two whole units, 41 00 and 42 00, and the single byte 43. That byte is
  // left out of the result but still consumed, or the terminator would not be found.
  EXPECT_EQ(rw.ReadString(), "AB");
  EXPECT_EQ(rw.Remaining(), 0u);
}

TEST(BinaryDeSerializer, TaggedBlobsOfTheDocumentedShape) {
  TBinarySerializer w;
  w.WriteShortInt(1);
  w.WriteInteger(2);
  w.WriteString("");
  const std::string blob = w.AsRawByteString();
  EXPECT_EQ(blob, Unhex("53 01 7C 69 02 00 00 00 7C 55 00 00 00 00 7C"));
  TBinaryDeSerializer r(blob.data(), blob.size());
  // The first value was stored as a ShortInt of three bytes; the Integer read widens it and still
  // ends exactly where the next value starts.
  EXPECT_EQ(r.ReadInteger(), 1);
  EXPECT_EQ(r.ReadInteger(), 2);
  EXPECT_EQ(r.ReadString(), "");
  // Reading on at the end.
  EXPECT_EQ(ErrorOf([&] { r.ReadInteger(); }), "InternalRead: Insufficient data available");
  EXPECT_EQ(ErrorOf([&] { r.NextTokenType(); }), "InternalPeek: Insufficient data available");

  // A String read as an Integer fails after its letter and length.
  TBinaryDeSerializer u(blob.data() + 9, 6);
  EXPECT_EQ(ErrorOf([&] { u.ReadInteger(); }), "Unable to convert \"U\" to \"i\"");
  // The letter and the four length bytes stay consumed after a refused conversion. The value
  // cannot simply be read again with another method, so check NextTokenType first when the kind is
  // open.
  EXPECT_EQ(u.Position(), 5u);
}

TEST(BinaryDeSerializer, EveryValueMustEndWithItsTerminator) {
  for (const char* image : {"30 7C", "69 05 00 00 00 7C", "55 04 00 00 00 61 00 62 00 7C", "78 01 00 00 00 09 7C"}) {
    std::string blob = Unhex(image);
    // Only the last byte is damaged and the blob's own letter selects the read, so neither the
    // kind nor the length can cause the error.
    blob.back() = '!';
    TBinaryDeSerializer r(blob.data(), blob.size());
    EXPECT_EQ(ErrorOf([&] {
                if (blob[0] == 'x')
                  r.ReadDataBlock();
                else
                  ReadAs(blob[0], r);
              }),
              "Expecting \"|\"")
        << image;
  }
}

TEST(BinaryDeSerializer, NextTokenTypePeeksWithoutConsuming) {
  const std::string blob = Unhex("30 7C 53 07 7C");
  TBinaryDeSerializer r(blob.data(), blob.size());
  EXPECT_EQ(r.NextTokenType(), '0');
  EXPECT_EQ(r.NextTokenType(), '0');
  r.ReadNull();
  // Null has no value bytes, just its letter and terminator, so the next letter is at position 2.
  EXPECT_EQ(r.Position(), 2u);
  EXPECT_EQ(r.NextTokenType(), 'S');
  EXPECT_EQ(r.ReadInteger(), 7);
}

TEST(BinaryDeSerializer, DataBlockLengthComesFromTheBlob) {
  const std::string blob = Unhex("78 03 00 00 00 01 02 03 7C");
  {
    uint8_t buf[16];
    // The filler shows that nothing is written behind the three stored bytes, although the buffer
    // has room for 16.
    std::memset(buf, 0xEE, sizeof buf);
    uint64_t size = sizeof buf;
    TBinaryDeSerializer r(blob.data(), blob.size());
    r.Read(buf, size);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buf[3], 0xEE);
  }
  {
    // A buffer size above 32 bits does not leak into the stored length.
    uint8_t buf[3];
    // The low 32 bits alone would say 100. The array really has three bytes, so the stored length
    // must decide how much is copied.
    uint64_t size = (uint64_t{1} << 32) + 100;
    TBinaryDeSerializer r(blob.data(), blob.size());
    r.Read(buf, size);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(buf[2], 3);
  }
  {
    // A block larger than the caller's buffer is refused, nothing written.
    uint8_t buf[4] = {9, 9, 9, 9};
    uint64_t size = 2;
    TBinaryDeSerializer r(blob.data(), blob.size());
    EXPECT_NE(ErrorOf([&] { r.Read(buf, size); }), "no error");
    EXPECT_EQ(buf[0], 9);
    // After a refusal size keeps the caller's value, so it must not be taken as the length that
    // was needed.
    EXPECT_EQ(size, 2u);
  }
  TBinaryDeSerializer r(blob.data(), blob.size());
  // Takes no buffer: the result gets its size from the stored length.
  EXPECT_EQ(r.ReadDataBlock(), Unhex("01 02 03"));
}

TEST(BinaryDeSerializer, StringReadShorterThanStoredStopsInsideTheValue) {
  TBinarySerializer w;
  w.WriteAnsiString("abcdef");
  w.WriteRawByteString("xyz");
  const std::string blob = w.AsRawByteString();
  TBinaryDeSerializer r(blob.data(), blob.size());
  std::string s;
  // The rest of the string is still there where the terminator is due.
  EXPECT_EQ(ErrorOf([&] { r.ReadAnsiString(s, 2); }), "Expecting \"|\"");
  // Five bytes of letter and length, two characters, and the byte tested as terminator, here 'c'.
  // The reader is left inside the string, so the next check starts with a new one.
  EXPECT_EQ(r.Position(), 5u + 2u + 1u);
  TBinaryDeSerializer r2(blob.data(), blob.size());
  // The count is an upper limit: 100 still gives the six stored characters. A count of 0, as in
  // the next read, sets no limit and returns the whole value.
  r2.ReadAnsiString(s, 100);
  EXPECT_EQ(s, "abcdef");
  r2.ReadRawByteString(s, 0);
  EXPECT_EQ(s, "xyz");
}

// Lengths and counts from the blob are checked against what remains before
// anything is allocated: a hostile length gives the short-data error.
TEST(BinaryDeSerializer, HostileLengthsAndCountsGiveTheShortDataError) {
  for (const char* image : {"55 FF FF FF FF 41 00 7C", "41 FF FF FF 7F 41 7C", "72 00 00 00 80 7C",
                            "57 FE FF FF FF 7C", "78 FF FF FF FF 00 7C"}) {
    // Four of these lengths have their top bit set and would be negative as signed 32-bit numbers;
    // they must still count as too long.
    const std::string blob = Unhex(image);
    TBinaryDeSerializer r(blob.data(), blob.size());
    EXPECT_EQ(ErrorOf([&] {
                if (blob[0] == 'x')
                  r.ReadDataBlock();
                else if (blob[0] == 'A')
                  r.ReadAnsiString();
                else if (blob[0] == 'r')
                  r.ReadRawByteString();
                else
                  r.ReadString();
              }),
              "InternalRead: Insufficient data available")
        << image;
  }
  TBinarySerializer w;
  w.WriteInteger(1000);
  w.WriteShortInt(1);
  const std::string counts = w.AsRawByteString();
  TBinaryDeSerializer r(counts.data(), counts.size());
  // After the count only the three bytes of one ShortInt remain, far too few for 1000 values. The
  // argument is the least size one element can have, which lets the count be refused before a
  // caller reserves room for it.
  EXPECT_EQ(ErrorOf([&] { r.ReadCount(TBinaryDeSerializer::kMinFixedValueSize); }),
            "InternalRead: Insufficient data available");
  TBinarySerializer neg;
  neg.WriteInteger(-1);
  const std::string negative = neg.AsRawByteString();
  TBinaryDeSerializer rn(negative.data(), negative.size());
  // A negative count gets its own message, as it is wrong whatever data follows.
  EXPECT_EQ(ErrorOf([&] { rn.ReadCount(1); }), "ReadCount: Invalid count -1");
  TBinarySerializer ok;
  ok.WriteShortInt(2);
  ok.WriteNull();
  ok.WriteNull();
  const std::string two = ok.AsRawByteString();
  TBinaryDeSerializer r2(two.data(), two.size());
  // The count may be stored in a narrower kind, here a ShortInt. Two Nulls of two bytes each
  // follow, just enough for two values of the smallest size.
  EXPECT_EQ(r2.ReadCount(TBinaryDeSerializer::kMinValueSize), 2u);
}

} // namespace serialization_test
} // namespace
