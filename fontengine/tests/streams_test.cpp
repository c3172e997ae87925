// Stream primitives: byte layouts of both families, the guard, the swaps and
// the lengths that come from the data.
#include "fontengine/base/streams.h"

#include <gtest/gtest.h>

#include <functional>

namespace {
namespace streams_test {

using namespace qv;
using namespace qv::fontengine;
using namespace std::string_literals;

// Checks the stream primitives against literal bytes: what the writers emit, what the readers make
// of given bytes, how lengths taken from the data are limited, and where the guard stops an
// access. Written runs a writer on an empty stream and returns its bytes, Reader serves fixed
// bytes from the start, and ErrorOf turns an exception into a "class: message" string, so failures
// are compared like ordinary values.
std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

std::string Written(const std::function<void(TStream&)>& aWrite) {
  TMemoryStream s;
  aWrite(s);
  return Bytes(s);
}

// A stream over fixed bytes, positioned at the start.
struct Reader {
  explicit Reader(std::string_view aBytes) {
    s.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
    s.SetPosition(0);
  }
  TMemoryStream s;
};

// ClassName reports the thrown type although the catch names the base class, so a test can tell
// EReadError from FontException. A body that finishes gives "no error", which then shows up as a
// plain mismatch.
template <class F>
std::string ErrorOf(F aBody) {
  try {
    aBody();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no error";
}

TEST(EngineStreams, ByteLayoutsOfBothFamilies) {
  using namespace std::string_literals;
  // The s suffix keeps zero bytes inside the expected strings. Worked values: -1.5 in 16.16 is
  // -98304, or FF FE 80 00; the little-endian Unicode string counts code units (2), while the
  // big-endian UTF-16 string counts bytes (4).
  const struct {
    const char* what;
    std::function<void(TStream&)> write;
    std::string bytes;
  } cases[] = {
      {"UInt16 LE", [](TStream& s) { WriteUInt16(s, 0x1234); }, "\x34\x12"s},
      {"Int32 LE", [](TStream& s) { WriteInt32(s, -2); }, "\xFE\xFF\xFF\xFF"s},
      {"Boolean", [](TStream& s) { WriteBoolean(s, true); }, "\x01"s},
      {"UInt16 BE low bits", [](TStream& s) { WriteUInt16BE(s, 0x12345); }, "\x23\x45"s},
      {"UInt24 BE", [](TStream& s) { WriteUInt24BE(s, 0xABCDEF); }, "\xAB\xCD\xEF"s},
      {"Int64 BE", [](TStream& s) { WriteInt64BE(s, 0x0102030405060708); }, "\x01\x02\x03\x04\x05\x06\x07\x08"s},
      {"Fixed double", [](TStream& s) { WriteFixedDoubleBE(s, -1.5); }, "\xFF\xFE\x80\x00"s},
      {"F2Dot14", [](TStream& s) { WriteF2Dot14BE(s, -1); }, "\xC0\x00"s},
      {"tag", [](TStream& s) { WriteTag(s, "cvt"); }, "cvt "s},
      {"empty unicode string", [](TStream& s) { WriteUnicodeString(s, ""); }, "\0\0\0\0"s},
      {"unicode string", [](TStream& s) { WriteUnicodeString(s, "A\xE2\x82\xAC"); }, "\x02\0\0\0A\0\xAC\x20"s},
      {"UTF-16 BE string", [](TStream& s) { WriteUTF16BEString(s, u"A\u20AC"); }, "\0\x04\0A\x20\xAC"s},
      {"sized stream", [](TStream& s) {
         TMemoryStream m;
         m.WriteBuffer("xyz", 3);
         WriteSizedStream(s, m);
       }, "\0\0\0\x03xyz"s},
      {"ansi chars", [](TStream& s) { WriteAnsiChars(s, "\xE2\x82\xAC\xC3\xA9"); }, "\x80\xE9"s},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Written(c.write), c.bytes) << c.what;

  // One byte holds the length, so 300 is taken modulo 256: 44 characters follow, 45 bytes with the
  // length.
  const std::string pascal = Written([](TStream& s) { WritePascalString(s, std::string(300, 'p')); });
  EXPECT_EQ(pascal.size(), 45u);
  EXPECT_EQ(uint8_t(pascal[0]), 44);
}

TEST(EngineStreams, ReadersOfBothFamilies) {
  // The literal is split before "cvt " because c is a hexadecimal digit and would otherwise be
  // read as part of the \xFF escape.
  Reader r("\x80\x00\x80\x00\x40\x00\xC0\x00\x7F\xFF" "cvt " "\xAB\xCD\xEF" "\x01\x02\x03\x04"s);
  EXPECT_EQ(ReadInt16BE(r.s), -32768);
  EXPECT_EQ(ReadUInt16BE(r.s), 32768);
  EXPECT_EQ(ReadF2Dot14BE(r.s), 1.0);
  EXPECT_EQ(ReadF2Dot14BE(r.s), -1.0);
  EXPECT_EQ(ReadF2Dot14BE(r.s), 1.99993896484375);
  EXPECT_EQ(ReadTag(r.s), "cvt ");
  EXPECT_EQ(ReadUInt24BE(r.s), 0xABCDEFu);
  EXPECT_EQ(ReadUIntNBE(r.s, 0), 1u);   // below 2: one byte
  EXPECT_EQ(ReadUIntNBE(r.s, 9), 0x02030400u);  // four or more: four; a missing byte reads as 0
  EXPECT_EQ(ReadUInt16BE(r.s), 0);      // exhausted

  // Values are read back in the order written from one stream, so a reader that takes too many or
  // too few bytes spoils those after it.
  TMemoryStream s;
  WriteCoordinatePoint(s, {1.5, -2});
  WriteMatrix(s, {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}});
  WriteUnicodeString(s, "N\xC3\xA4me");
  WriteInt64(s, -5);
  WriteSingle(s, 0.25f);
  WriteTag(s, "ab");
  WritePanose(s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  s.SetPosition(0);
  EXPECT_EQ(ReadCoordinatePoint(s), (TCoordinatePoint{1.5, -2}));
  EXPECT_EQ(ReadMatrix(s)[2][1], 8);
  EXPECT_EQ(ReadUnicodeString(s), "N\xC3\xA4me");
  EXPECT_EQ(ReadInt64(s), -5);
  EXPECT_EQ(ReadSingle(s), 0.25f);
  EXPECT_EQ(ReadTag(s), "ab  ");
  EXPECT_EQ(ReadPanose(s).XHeight, 10);

  Reader neg("\xFF\xFF\xFF\xFF" "after"s);
  EXPECT_EQ(ReadUnicodeString(neg.s), "");
  EXPECT_EQ(neg.s.Position(), 4);  // a negative count reads nothing more
  // Five bytes are two whole code units and a half; the odd byte yields no character.
  Reader odd("\0\x05\0A\0B\0"s);
  EXPECT_EQ(ReadUTF16BEString(odd.s), u"AB");
}

// Lengths taken from the data are checked before anything is allocated.
TEST(EngineStreams, HostileLengthsAreRefused) {
  // The count is 0x7FFFFFFF, positive, so it is refused for exceeding the two bytes that follow,
  // unlike the negative count that reads as an empty string.
  Reader bigUnicode("\xFF\xFF\xFF\x7F" "ab"s);
  EXPECT_EQ(ErrorOf([&] { ReadUnicodeString(bigUnicode.s); }), "EReadError: Stream read error");
  Reader bigSized("\xFF\xFF\xFF\xF0" "abc"s);
  TMemoryStream target;
  // Old content shows that the target is emptied even when the read fails.
  target.WriteBuffer("old", 3);
  EXPECT_EQ(ErrorOf([&] { ReadSizedStream(bigSized.s, target); }), "EReadError: Stream read error");
  EXPECT_EQ(target.Size(), 0);
  // A claim of 65534 bytes with four present gives those four; this reader shortens where the
  // sized ones raise an error.
  Reader shortUtf16("\xFF\xFE\0A\0B"s);
  EXPECT_EQ(ReadUTF16BEString(shortUtf16.s), u"AB");
  Reader ansi("ab"s);
  EXPECT_EQ(ReadAnsiChars(ansi.s, 1 << 30), "ab");
  Reader sized("\0\0\0\x02xyz"s);
  ReadSizedStream(sized.s, target);
  EXPECT_EQ(Bytes(target), "xy");
}

TEST(EngineStreams, LongUtf16TextIsRefusedNotWrapped) {
  TMemoryStream s;
  // 32767 units take 65534 bytes, the largest even length 16 bits hold. One unit more makes 65536,
  // which would wrap to 0, so it is refused before a byte is written.
  const std::u16string fits(32767, u'a');
  WriteUTF16BEString(s, fits);
  EXPECT_EQ(s.Size(), 2 + 65534);
  s.SetPosition(0);
  EXPECT_EQ(ReadUTF16BEString(s), fits);
  TMemoryStream t;
  EXPECT_EQ(ErrorOf([&] { WriteUTF16BEString(t, std::u16string(32768, u'a')); }),
            "FontException: WriteUTF16BEString: Text of 32768 code units does not fit a 16-bit length");
  EXPECT_EQ(t.Size(), 0);
}

TEST(EngineStreams, HelpersAndSwaps) {
  TBinarySearchHeader h;
  // Five entries of 16 bytes: the largest power of two within 5 is 4, so the range is 4 * 16 = 64,
  // the selector log2(4) = 2, and the shift 80 - 64 = 16.
  CalcBinarySearchHeader(5, 16, h);
  EXPECT_EQ(h.searchRange, 64);
  EXPECT_EQ(h.entrySelector, 2);
  EXPECT_EQ(h.rangeShift, 16);
  CalcBinarySearchHeader(1, 6, h);
  EXPECT_EQ(h.searchRange, 6);
  EXPECT_EQ(h.entrySelector, 0);
  EXPECT_EQ(h.rangeShift, 0);
  CalcBinarySearchHeader(0, 6, h);
  EXPECT_EQ(h.searchRange + h.entrySelector + h.rangeShift, 0);

  TMemoryStream s;
  s.WriteBuffer("0123456789abc", 13);
  PadStreamToBoundary(s, 4);
  EXPECT_EQ(s.Size(), 16);
  PadStreamToBoundary(s, 4);
  EXPECT_EQ(s.Size(), 16);

  // SwapQWord reverses the order of the four 16-bit words and keeps the bytes inside each; a full
  // byte swap would give 0x0400030002000100.
  EXPECT_EQ(SwapQWord(0x0001000200030004ull), 0x0004000300020001ull);
  EXPECT_EQ(SwapUInt32(0x11223344), 0x44332211u);
  EXPECT_EQ(SwapInt16(0x0180), int16_t(0x8001));
  EXPECT_EQ(SwapDWord(0x11223344), 0x44332211u);
  uint8_t buf[6] = {1, 2, 3, 4, 5, 6};
  // Six is no multiple of four, and the count is checked before the first swap, so the buffer is
  // still unchanged afterwards.
  EXPECT_EQ(ErrorOf([&] { SwapDWordBuffer(buf, 6); }), "Exception: Invalid swap count");
  EXPECT_EQ(buf[0], 1);
  SwapWordBuffer(buf, 6);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[5], 5);

  TMemoryStream a, b;
  a.WriteBuffer("xy", 2);
  b.WriteBuffer("xy", 2);
  EXPECT_TRUE(SameMemoryStreams(a, b));
  b.Memory()[1] = 'z';
  EXPECT_FALSE(SameMemoryStreams(a, b));
}

TEST(EngineStreams, GuardRefusesOutOfBounds) {
  TMemoryStream inner;
  inner.WriteBuffer("0123456789", 10);
  TStreamGuard g(inner);
  uint8_t buf[8];
  g.SetPosition(6);
  // A read may end exactly at the size, 6 + 4 = 10, but not at 11. Writing is held one byte
  // tighter: four bytes from 6 are refused and three are accepted.
  EXPECT_EQ(g.Read(buf, 4), 4);
  g.SetPosition(6);
  EXPECT_EQ(ErrorOf([&] { g.Read(buf, 5); }), "EStreamGuardException: Stream index out of bounds");
  g.SetPosition(6);
  EXPECT_EQ(ErrorOf([&] { g.Write(buf, 4); }), "EStreamGuardException: Stream index out of bounds");
  EXPECT_EQ(g.Write(buf, 3), 3);
  EXPECT_EQ(g.Seek(10, soBeginning), 10);
  EXPECT_EQ(ErrorOf([&] { g.Seek(11, soBeginning); }), "EStreamGuardException: Stream index out of bounds");
  g.SetPosition(8);
  EXPECT_EQ(ErrorOf([&] { g.Seek(2, soCurrent); }), "EStreamGuardException: Stream index out of bounds \"2\"");
  EXPECT_EQ(inner.Size(), 10);
  // The engine's readers work through the guard and are stopped by it.
  g.SetPosition(9);
  EXPECT_THROW(ReadUInt16BE(g), EStreamGuardException);
}

} // namespace streams_test
} // namespace
