/*
 * Moves numbers, strings, tags and small records between memory and a TStream in two layouts: the
 * machine's own little-endian order for project data and big-endian order for sfnt data. The
 * scalar functions of both families go through the four templates ReadRaw, WriteRaw, ReadBE and
 * WriteBE. Readers take bytes from the current position, so calls must follow the order in which
 * the data was written. A scalar read past the end yields zero bytes instead of an exception,
 * while counted blocks such as ReadUnicodeString and ReadSizedStream first ask CheckStreamItems
 * whether the data is there. The rest are alignment, search-header and byte-swap helpers, and
 * TStreamGuard, which checks bounds before it forwards a call to the stream it wraps.
 */
#include "fontengine/base/streams.h"

#include "foundation/rtl/unicode.h"
#include "platform/codepage.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

namespace qv::fontengine {

namespace {

// ReadRaw and WriteRaw copy bytes without swapping, so a big-endian build would read and write a
// different project format.
static_assert(std::endian::native == std::endian::little, "project streams are the machine's own layout");

// Reads up to sizeof(T) bytes; bytes the stream did not deliver stay zero.
template <class T>
T ReadRaw(TStream& s) {
  uint8_t buf[sizeof(T)] = {};
  s.Read(buf, sizeof(T));
  T v;
  // memcpy keeps this valid for a T that needs stricter alignment than the byte buffer has.
  std::memcpy(&v, buf, sizeof(T));
  return v;
}

// The width in the stream is sizeof(T) of the deduced type, so changing a caller's parameter type
// changes the format.
template <class T>
void WriteRaw(TStream& s, const T& v) {
  s.WriteBuffer(&v, sizeof(T));
}

// Builds the value from the first byte down. When the stream ends early, the bytes that did arrive
// are the high ones: a 32-bit read that gets only 12 34 returns 0x12340000.
template <class T>
T ReadBE(TStream& s) {
  uint8_t buf[sizeof(T)] = {};
  s.Read(buf, sizeof(T));
  std::make_unsigned_t<T> v = 0;
  for (uint8_t b : buf)
    v = static_cast<std::make_unsigned_t<T>>(v << 8 | b);
  return static_cast<T>(v);
}

// Stores the highest byte first. The unsigned copy makes negative values shift as plain bits:
// int16_t -2 becomes 0xFFFE and is written FF FE. The field width again follows T, so for the
// double writers it is set by what DoubleToFixed and DoubleToF2Dot14 return.
template <class T>
void WriteBE(TStream& s, T aValue) {
  const auto v = static_cast<std::make_unsigned_t<T>>(aValue);
  uint8_t buf[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i)
    buf[i] = static_cast<uint8_t>(v >> (8 * (sizeof(T) - 1 - i)));
  s.WriteBuffer(buf, sizeof(T));
}

[[noreturn]] void ShortData() { throw EReadError("Stream read error"); }


// Takes a count of 16-bit units, not bytes. Negative counts become 0, and with 5 bytes left a
// request for 10 units returns 2.
std::u16string ReadUnitsBE(TStream& s, int64_t aUnits) {
  // Only what the stream can deliver is allocated; the rest reads as nothing.
  aUnits = std::clamp<int64_t>(aUnits, 0, StreamRemaining(s) / 2);
  std::vector<uint8_t> bytes(static_cast<size_t>(aUnits) * 2);
  const int64_t got = s.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  std::u16string out;
  out.reserve(static_cast<size_t>(got / 2));
  // Stops before a lone last byte, so a read that delivers an odd number of bytes never makes a
  // unit from half its data.
  for (int64_t i = 0; i + 1 < got; i += 2)
    out += static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]);
  return out;
}

} // namespace

// --- Project family ----------------------------------------------------------

uint8_t ReadByte(TStream& s) { return ReadRaw<uint8_t>(s); }
uint8_t ReadUInt8(TStream& s) { return ReadRaw<uint8_t>(s); }
// Any nonzero byte counts as true here, whereas ReadByteBool hands back the stored value itself.
bool ReadBoolean(TStream& s) { return ReadRaw<uint8_t>(s) != 0; }
uint8_t ReadByteBool(TStream& s) { return ReadRaw<uint8_t>(s); }
uint16_t ReadUInt16(TStream& s) { return ReadRaw<uint16_t>(s); }
uint16_t ReadWord(TStream& s) { return ReadRaw<uint16_t>(s); }
int32_t ReadInt32(TStream& s) { return ReadRaw<int32_t>(s); }
int32_t ReadLongInt(TStream& s) { return ReadRaw<int32_t>(s); }
uint32_t ReadCardinal(TStream& s) { return ReadRaw<uint32_t>(s); }
int64_t ReadInt64(TStream& s) { return ReadRaw<int64_t>(s); }
float ReadSingle(TStream& s) { return ReadRaw<float>(s); }
double ReadDouble(TStream& s) { return ReadRaw<double>(s); }

TCoordinatePoint ReadCoordinatePoint(TStream& s) {
  TCoordinatePoint p;
  p.X = ReadDouble(s);
  p.Y = ReadDouble(s);
  return p;
}

TDoubleRect ReadDoubleRect(TStream& s) {
  TDoubleRect r;
  r.Left = ReadDouble(s);
  r.Top = ReadDouble(s);
  r.Right = ReadDouble(s);
  r.Bottom = ReadDouble(s);
  return r;
}

// The elements are stored row by row, in the same order that WriteMatrix uses.
TCM ReadMatrix(TStream& s) {
  TCM m;
  for (auto& row : m)
    for (double& v : row)
      v = ReadDouble(s);
  return m;
}

// The prefix counts UTF-16 units: "Ab" is stored as 02 00 00 00 41 00 62 00. A zero or negative
// count gives an empty text and consumes nothing beyond the prefix.
std::string ReadUnicodeString(TStream& s) {
  const int32_t n = ReadInt32(s);
  if (n <= 0)
    return {};
  // Must come before the allocation, because a damaged count could otherwise ask for up to 4 GB.
  CheckStreamItems(s, n, 2);
  std::vector<uint8_t> bytes(static_cast<size_t>(n) * 2);
  s.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return Utf16LEToUtf8(bytes.data(), static_cast<size_t>(n));
}

// One length byte, then that many bytes, returned without code page conversion. If the stream ends
// early the text is cut to what arrived.
std::string ReadPascalString(TStream& s) {
  const uint8_t n = ReadByte(s);
  std::string text(n, '\0');
  text.resize(static_cast<size_t>(std::max<int64_t>(0, s.Read(text.data(), n))));
  return text;
}

// aCount is a number of bytes in the ANSI code page, so the UTF-8 result can be longer. A negative
// count reads nothing, and a count past the end is cut to what remains instead of raising.
std::string ReadAnsiChars(TStream& s, int32_t aCount) {
  const int64_t n = std::clamp<int64_t>(aCount, 0, StreamRemaining(s));
  std::string bytes(static_cast<size_t>(n), '\0');
  bytes.resize(static_cast<size_t>(std::max<int64_t>(0, s.Read(bytes.data(), n))));
  std::u16string text;
  platform::MultiByteToUtf16(platform::CP_ACP, bytes, text, false);
  return Utf16ToUtf8(text);
}

void WriteByte(TStream& s, uint8_t v) { WriteRaw(s, v); }
void WriteUInt8(TStream& s, uint8_t v) { WriteRaw(s, v); }
void WriteUInt8Alt(TStream& s, uint8_t v) { WriteRaw(s, v); }
void WriteBoolean(TStream& s, bool v) { WriteRaw<uint8_t>(s, v ? 1 : 0); }
void WriteByteBool(TStream& s, uint8_t v) { WriteRaw(s, v); }
void WriteUInt16(TStream& s, uint16_t v) { WriteRaw(s, v); }
void WriteWord(TStream& s, uint16_t v) { WriteRaw(s, v); }
void WriteInt32(TStream& s, int32_t v) { WriteRaw(s, v); }
void WriteLongInt(TStream& s, int32_t v) { WriteRaw(s, v); }
void WriteCardinal(TStream& s, uint32_t v) { WriteRaw(s, v); }
void WriteInt64(TStream& s, int64_t v) { WriteRaw(s, v); }
void WriteSingle(TStream& s, float v) { WriteRaw(s, v); }
void WriteDouble(TStream& s, double v) { WriteRaw(s, v); }

void WriteCoordinatePoint(TStream& s, const TCoordinatePoint& p) {
  WriteDouble(s, p.X);
  WriteDouble(s, p.Y);
}

void WriteMatrix(TStream& s, const TCM& m) {
  for (const auto& row : m)
    for (double v : row)
      WriteDouble(s, v);
}

// The count is in UTF-16 units, so a character outside the Basic Multilingual Plane adds 2 to it.
void WriteUnicodeString(TStream& s, std::string_view aText) {
  const std::string bytes = Utf8ToUtf16LE(aText);
  WriteInt32(s, static_cast<int32_t>(bytes.size() / 2));
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void WritePascalString(TStream& s, std::string_view aText) {
  const auto n = static_cast<uint8_t>(aText.size() % 256);
  WriteByte(s, n);
  s.WriteBuffer(aText.data(), n);
}

// Writes no length. A caller that stores one needs the size after conversion: "é" is two bytes in
// UTF-8 but one in code page 1252.
void WriteAnsiChars(TStream& s, std::string_view aText) {
  std::string bytes;
  platform::Utf16ToMultiByte(platform::CP_ACP, Utf8ToUtf16(aText), bytes);
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// --- sfnt family ------------------------------------------------------------------

uint16_t ReadUInt16BE(TStream& s) { return ReadBE<uint16_t>(s); }
int16_t ReadInt16BE(TStream& s) { return ReadBE<int16_t>(s); }
uint16_t ReadUFWordBE(TStream& s) { return ReadBE<uint16_t>(s); }
int16_t ReadFWordBE(TStream& s) { return ReadBE<int16_t>(s); }

uint32_t ReadUInt24BE(TStream& s) {
  // Separate initializers run from left to right. Calling ReadByte three times inside one
  // expression would leave the order of the reads open.
  const uint32_t b0 = ReadByte(s), b1 = ReadByte(s), b2 = ReadByte(s);
  return b0 << 16 | b1 << 8 | b2;
}

// The width is forced into 1 to 4, so 0 still consumes one byte and 6 consumes four. With n = 3
// the bytes 01 02 03 give 0x010203.
uint64_t ReadUIntNBE(TStream& s, int n) {
  n = std::clamp(n, 1, 4);
  uint64_t v = 0;
  for (int i = 0; i < n; ++i)
    v = v << 8 | ReadByte(s);
  return v;
}

int32_t ReadInt32BE(TStream& s) { return ReadBE<int32_t>(s); }
uint32_t ReadUInt32BE(TStream& s) { return ReadBE<uint32_t>(s); }
int64_t ReadInt64BE(TStream& s) { return ReadBE<int64_t>(s); }
// Returns the stored bits unscaled: 1.5 in 16.16 form arrives as 0x00018000.
uint32_t ReadFixedBE(TStream& s) { return ReadBE<uint32_t>(s); }
double ReadF2Dot14BE(TStream& s) { return F2Dot14ToDouble(ReadUInt16BE(s)); }

TTag ReadTag(TStream& s) {
  TTag t;
  for (int i = 0; i < 4; ++i)
    t += static_cast<char>(ReadByte(s));
  return t;
}

// The order of this list is the order in the stream, and WritePanose must keep the same one.
TPanose ReadPanose(TStream& s) {
  TPanose p;
  for (uint8_t* f : {&p.FamilyType, &p.SerifStyle, &p.Weight, &p.Proportion, &p.Contrast, &p.StrokeVariation,
                     &p.ArmStyle, &p.Letterform, &p.Midline, &p.XHeight})
    *f = ReadByte(s);
  return p;
}

// The 16-bit prefix counts bytes. It is read while the argument is evaluated, so ReadUnitsBE
// measures the remaining stream after the prefix.
std::u16string ReadUTF16BEString(TStream& s) { return ReadUnitsBE(s, ReadUInt16BE(s) / 2); }

// aLength is in bytes: 10 asks for five units, and the odd byte of a length like 11 stays unread
// in the stream.
std::u16string ReadUTF16BEChars(TStream& s, int32_t aLength) { return ReadUnitsBE(s, aLength / 2); }

void ReadSizedStream(TStream& s, TMemoryStream& aTarget) {
  aTarget.Clear();
  const uint32_t n = ReadUInt32BE(s);
  // A zero size has to stop here, because a count of 0 does not mean "nothing" to CopyFrom:
  // WriteSizedStream passes it to copy a whole stream.
  if (n == 0)
    return;
  CheckStreamItems(s, n, 1);
  aTarget.CopyFrom(s, n);
}

// Keeps only the low 16 bits, so 0x12345 is written as 23 45. Callers with larger values must
// check the range first, as WriteUTF16BEString does.
void WriteUInt16BE(TStream& s, uint32_t v) { WriteBE(s, static_cast<uint16_t>(v)); }
void WriteInt16BE(TStream& s, int16_t v) { WriteBE(s, v); }
void WriteUFWordBE(TStream& s, uint16_t v) { WriteBE(s, v); }
void WriteFWordBE(TStream& s, int16_t v) { WriteBE(s, v); }

void WriteUInt24BE(TStream& s, uint32_t v) {
  WriteByte(s, static_cast<uint8_t>(v >> 16));
  WriteByte(s, static_cast<uint8_t>(v >> 8));
  WriteByte(s, static_cast<uint8_t>(v));
}

void WriteInt32BE(TStream& s, int32_t v) { WriteBE(s, v); }
void WriteUInt32BE(TStream& s, uint32_t v) { WriteBE(s, v); }
void WriteInt64BE(TStream& s, int64_t v) { WriteBE(s, v); }
void WriteFixedBE(TStream& s, uint32_t aPattern) { WriteBE(s, aPattern); }
void WriteFixedDoubleBE(TStream& s, double v) { WriteBE(s, DoubleToFixed(v)); }
void WriteF2Dot14BE(TStream& s, double v) { WriteBE(s, DoubleToF2Dot14(v)); }

// Four bytes go out whatever the length of aTag, so NormalizeTag has to return at least four
// characters.
void WriteTag(TStream& s, std::string_view aTag) {
  const TTag t = NormalizeTag(aTag);
  s.WriteBuffer(t.data(), 4);
}

void WritePanose(TStream& s, const TPanose& p) {
  for (uint8_t f : {p.FamilyType, p.SerifStyle, p.Weight, p.Proportion, p.Contrast, p.StrokeVariation, p.ArmStyle,
                    p.Letterform, p.Midline, p.XHeight})
    WriteByte(s, f);
}

void WriteUTF16BEString(TStream& s, std::u16string_view aText) {
  // The byte length must fit its 16 bits; a wrapped length would make every
  // later reader take the wrong number of units.
  if (aText.size() > 32767)
    RaiseFontExceptionFmt("WriteUTF16BEString: Text of %d code units does not fit a 16-bit length",
                          {static_cast<int64_t>(aText.size())});
  // The largest accepted text, 32767 units, gives 65534 here; one more unit would wrap to 0.
  WriteUInt16BE(s, static_cast<uint32_t>(aText.size() * 2));
  WriteUTF16BEChars(s, aText);
}

void WriteUTF16BEChars(TStream& s, std::u16string_view aText) {
  std::vector<uint8_t> bytes;
  bytes.reserve(aText.size() * 2);
  for (char16_t c : aText) {
    bytes.push_back(static_cast<uint8_t>(c >> 8));
    bytes.push_back(static_cast<uint8_t>(c));
  }
  s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// The prefix is the full size of the source, whatever its current position. An empty source writes
// just the zero prefix, which ReadSizedStream turns back into an empty stream.
void WriteSizedStream(TStream& s, TMemoryStream& aSource) {
  const int64_t size = aSource.Size();
  WriteUInt32BE(s, static_cast<uint32_t>(size));
  if (size != 0)
    s.CopyFrom(aSource, 0);
}

// --- Helpers ---------------------------------------------------------------------------

int64_t StreamRemaining(TStream& s) { return std::max<int64_t>(0, s.Size() - s.Position()); }

// Divides the remaining bytes instead of multiplying the count, which could overflow. With 10
// bytes left and items of 4, two items pass and three raise EReadError. A zero or negative count
// or item size passes.
void CheckStreamItems(TStream& s, int64_t aCount, int64_t aItemSize) {
  if (aCount > 0 && aItemSize > 0 && aCount > StreamRemaining(s) / aItemSize)
    ShortData();
}

// Alignment is measured from the start of the stream, not of the current table: at position 10 an
// alignment of 4 adds two zero bytes. The early return also keeps 0 out of the modulo.
void PadStreamToBoundary(TStream& s, int32_t aAlignment) {
  if (aAlignment <= 1)
    return;
  while (s.Position() % aAlignment != 0)
    WriteByte(s, 0);
}

// Uses the largest power of two not above n. For 10 entries of 16 bytes k is 8, giving searchRange
// 128, entrySelector 3 and rangeShift 32. For n = 0 the fields stay zero, since countr_zero(0)
// would return 32.
void CalcBinarySearchHeader(uint32_t n, uint32_t aEntrySize, TBinarySearchHeader& h) {
  h = {};
  if (n == 0)
    return;
  const uint32_t k = std::bit_floor(n);
  h.searchRange = static_cast<uint16_t>(aEntrySize * k);
  h.entrySelector = static_cast<uint16_t>(std::countr_zero(k));
  h.rangeShift = static_cast<uint16_t>(aEntrySize * (n - k));
}

// Compares contents only; stream positions play no part. Equal sizes are required before memcmp
// runs, and two empty streams match without their memory being touched.
bool SameMemoryStreams(const TMemoryStream& a, const TMemoryStream& b) {
  auto& ma = const_cast<TMemoryStream&>(a);
  auto& mb = const_cast<TMemoryStream&>(b);
  const int64_t size = ma.Size();
  return size == mb.Size() && (size == 0 || std::memcmp(ma.Memory(), mb.Memory(), size_t(size)) == 0);
}

uint16_t SwapUInt16(uint16_t v) { return __builtin_bswap16(v); }
int16_t SwapInt16(int16_t v) { return static_cast<int16_t>(__builtin_bswap16(static_cast<uint16_t>(v))); }
int32_t SwapInt32(int32_t v) { return static_cast<int32_t>(__builtin_bswap32(static_cast<uint32_t>(v))); }
uint32_t SwapUInt32(uint32_t v) { return __builtin_bswap32(v); }
uint32_t SwapFixed(uint32_t v) { return __builtin_bswap32(v); }
int64_t SwapInt64(int64_t v) { return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(v))); }

uint32_t SwapDWord(uint32_t v) {
  SwapDWordBuffer(&v, 4);
  return v;
}

// Swaps the two bytes of each 16-bit word in place. The count is in bytes, and an odd one throws
// before anything is changed.
void SwapWordBuffer(void* aBuffer, int64_t aByteCount) {
  if (aByteCount % 2 != 0)
    throw Exception("Invalid swap count");
  auto* b = static_cast<uint8_t*>(aBuffer);
  for (int64_t i = 0; i + 1 < aByteCount; i += 2)
    std::swap(b[i], b[i + 1]);
}

// Reverses each group of four in place, outer pair first, then inner: 11 22 33 44 becomes 44 33 22
// 11.
void SwapDWordBuffer(void* aBuffer, int64_t aByteCount) {
  if (aByteCount % 4 != 0)
    throw Exception("Invalid swap count");
  auto* b = static_cast<uint8_t*>(aBuffer);
  for (int64_t i = 0; i + 3 < aByteCount; i += 4) {
    std::swap(b[i], b[i + 3]);
    std::swap(b[i + 1], b[i + 2]);
  }
}

void SwapWordInPlace(uint16_t& v) { SwapWordBuffer(&v, 2); }
void SwapDWordInPlace(uint32_t& v) { SwapDWordBuffer(&v, 4); }

// Reverses the four 16-bit words but keeps the byte order inside each, unlike SwapInt64:
// 0x1111222233334445 becomes 0x4445333322221111. A second call restores the value.
uint64_t SwapQWord(uint64_t v) {
  return (v & 0xFFFF) << 48 | ((v >> 16) & 0xFFFF) << 32 | ((v >> 32) & 0xFFFF) << 16 | (v >> 48);
}

void ReverseWordOrder64(uint64_t& v) { v = SwapQWord(v); }

// --- TStreamGuard ------------------------------------------------------------------------

int64_t TStreamGuard::Read(void* aBuffer, int64_t aCount) {
  // The whole request must fit, so a read that the plain stream would shorten raises here: at
  // position 8 of 10, two bytes pass and three do not.
  if (aCount < 0 || fStream.Position() + aCount > fStream.Size())
    RaiseError("Stream index out of bounds");
  return fStream.Read(aBuffer, aCount);
}

int64_t TStreamGuard::Write(const void* aBuffer, int64_t aCount) {
  if (aCount < 0 || fStream.Position() + aCount >= fStream.Size())
    RaiseError("Stream index out of bounds");
  return fStream.Write(aBuffer, aCount);
}

int64_t TStreamGuard::Seek(int64_t aOffset, TSeekOrigin aOrigin) {
  const int64_t size = fStream.Size();
  if (aOrigin == soCurrent) {
    // A zero offset is exempt so that the current position can still be queried when the stream
    // stands at its end.
    if (aOffset != 0 && fStream.Position() + aOffset >= size)
      RaiseError("Stream index out of bounds \"%u\"", {static_cast<uint64_t>(static_cast<uint32_t>(aOffset))});
  } else if (aOffset > size) {
    RaiseError("Stream index out of bounds");
  }
  return fStream.Seek(aOffset, aOrigin);
}

} // namespace qv::fontengine
