#pragma once
// Stream primitives of the font engine. Two families that are never mixed:
// - the project and undo streams: native little-endian values, 32-bit counts,
//   texts as a 32-bit count of UTF-16 code units and the units;
// - sfnt data: big-endian values as the TrueType/OpenType tables lay them
//   out (also the older project pieces that were written big-endian).
//
// Single-value readers do not report short data: bytes the stream did not
// deliver read as zero (so ReadUInt16BE of an exhausted stream is 0). Readers
// whose length comes from the data (texts, sized streams) check it against
// the bytes that remain before allocating or reading anything, and fail with
// the stream read error ("Stream read error") when the bytes are not there.
// Texts are UTF-8 inside the program and UTF-16 in the streams.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::fontengine {

// --- Project stream family (little-endian) ---------------------------------

uint8_t ReadByte(TStream& s);
uint8_t ReadUInt8(TStream& s);
bool ReadBoolean(TStream& s);
// The byte as stored (any non-zero value means true).
uint8_t ReadByteBool(TStream& s);
uint16_t ReadUInt16(TStream& s);
uint16_t ReadWord(TStream& s);
int32_t ReadInt32(TStream& s);
int32_t ReadLongInt(TStream& s);
uint32_t ReadCardinal(TStream& s);
int64_t ReadInt64(TStream& s);
float ReadSingle(TStream& s);
double ReadDouble(TStream& s);
TCoordinatePoint ReadCoordinatePoint(TStream& s);
TDoubleRect ReadDoubleRect(TStream& s);
TCM ReadMatrix(TStream& s);
// A count n <= 0 gives the empty text.
std::string ReadUnicodeString(TStream& s);
// One length byte, then that many single-byte characters (kept as bytes).
std::string ReadPascalString(TStream& s);
// aCount single-byte characters of the system code page, as text.
std::string ReadAnsiChars(TStream& s, int32_t aCount);

void WriteByte(TStream& s, uint8_t v);
void WriteUInt8(TStream& s, uint8_t v);
void WriteUInt8Alt(TStream& s, uint8_t v);
void WriteBoolean(TStream& s, bool v);
void WriteByteBool(TStream& s, uint8_t v);
void WriteUInt16(TStream& s, uint16_t v);
void WriteWord(TStream& s, uint16_t v);
void WriteInt32(TStream& s, int32_t v);
void WriteLongInt(TStream& s, int32_t v);
void WriteCardinal(TStream& s, uint32_t v);
void WriteInt64(TStream& s, int64_t v);
void WriteSingle(TStream& s, float v);
void WriteDouble(TStream& s, double v);
void WriteCoordinatePoint(TStream& s, const TCoordinatePoint& p);
void WriteMatrix(TStream& s, const TCM& m);
void WriteUnicodeString(TStream& s, std::string_view aText);
// The length modulo 256, then that many characters.
void WritePascalString(TStream& s, std::string_view aText);
// The text in the system code page, without a length.
void WriteAnsiChars(TStream& s, std::string_view aText);

// --- sfnt family (big-endian) ----------------------------------------------------

uint16_t ReadUInt16BE(TStream& s);
int16_t ReadInt16BE(TStream& s);
uint16_t ReadUFWordBE(TStream& s);
int16_t ReadFWordBE(TStream& s);
uint32_t ReadUInt24BE(TStream& s);
// n below 2 reads one byte, n of 4 or more reads four.
uint64_t ReadUIntNBE(TStream& s, int n);
int32_t ReadInt32BE(TStream& s);
uint32_t ReadUInt32BE(TStream& s);
int64_t ReadInt64BE(TStream& s);
// The 16.16 pattern, not a double.
uint32_t ReadFixedBE(TStream& s);
double ReadF2Dot14BE(TStream& s);
// Four bytes as read.
TTag ReadTag(TStream& s);
TPanose ReadPanose(TStream& s);
// A 16-bit byte length L, then L div 2 code units (an odd last byte is skipped).
std::u16string ReadUTF16BEString(TStream& s);
// aLength bytes as L div 2 code units.
std::u16string ReadUTF16BEChars(TStream& s, int32_t aLength);
// A 32-bit byte count, then that many bytes into the cleared target.
void ReadSizedStream(TStream& s, TMemoryStream& aTarget);

void WriteUInt16BE(TStream& s, uint32_t v);  // the low 16 bits
void WriteInt16BE(TStream& s, int16_t v);
void WriteUFWordBE(TStream& s, uint16_t v);
void WriteFWordBE(TStream& s, int16_t v);
void WriteUInt24BE(TStream& s, uint32_t v);
void WriteInt32BE(TStream& s, int32_t v);
void WriteUInt32BE(TStream& s, uint32_t v);
void WriteInt64BE(TStream& s, int64_t v);
void WriteFixedBE(TStream& s, uint32_t aPattern);
void WriteFixedDoubleBE(TStream& s, double v);
void WriteF2Dot14BE(TStream& s, double v);
void WriteTag(TStream& s, std::string_view aTag);
void WritePanose(TStream& s, const TPanose& p);
// A text of more than 32767 code units does not fit the 16-bit byte length
// and is refused with FontException before anything is written.
void WriteUTF16BEString(TStream& s, std::u16string_view aText);
void WriteUTF16BEChars(TStream& s, std::u16string_view aText);
void WriteSizedStream(TStream& s, TMemoryStream& aSource);

// --- Helpers ------------------------------------------------------------------------

// Bytes the stream holds after its position.
int64_t StreamRemaining(TStream& s);
// For a count read from the data: fails with the stream read error unless
// aCount items of aItemSize bytes remain (nothing to check for aCount <= 0).
void CheckStreamItems(TStream& s, int64_t aCount, int64_t aItemSize);
// Zero bytes up to a multiple of aAlignment.
void PadStreamToBoundary(TStream& s, int32_t aAlignment);

struct TBinarySearchHeader {
  uint16_t searchRange = 0;
  uint16_t entrySelector = 0;
  uint16_t rangeShift = 0;
};
void CalcBinarySearchHeader(uint32_t n, uint32_t aEntrySize, TBinarySearchHeader& aHeader);

bool SameMemoryStreams(const TMemoryStream& a, const TMemoryStream& b);

uint16_t SwapUInt16(uint16_t v);
int16_t SwapInt16(int16_t v);
int32_t SwapInt32(int32_t v);
uint32_t SwapUInt32(uint32_t v);
uint32_t SwapFixed(uint32_t v);
int64_t SwapInt64(int64_t v);
uint32_t SwapDWord(uint32_t v);
// In place; "Invalid swap count" (Exception) for an odd count (words) or one
// that is not a multiple of 4 (double words), before the buffer is touched.
void SwapWordBuffer(void* aBuffer, int64_t aByteCount);
void SwapDWordBuffer(void* aBuffer, int64_t aByteCount);
void SwapWordInPlace(uint16_t& v);
void SwapDWordInPlace(uint32_t& v);
// The four 16-bit words in reverse order; the bytes inside each word stay.
uint64_t SwapQWord(uint64_t v);
void ReverseWordOrder64(uint64_t& v);

// --- TStreamGuard ----------------------------------------------------------------------

QV_DECLARE_EXCEPTION(EStreamGuardException, Exception);

// Refuses accesses outside the wrapped stream (which it does not own): a read
// must end within it, a write must end before its last byte.
class TStreamGuard : public TStream {
  QV_OBJECT(TStreamGuard, EStreamGuardException)

public:
  explicit TStreamGuard(TStream& aStream) : fStream(aStream) {}

  int64_t Read(void* aBuffer, int64_t aCount) override;
  int64_t Write(const void* aBuffer, int64_t aCount) override;
  int64_t Seek(int64_t aOffset, TSeekOrigin aOrigin) override;
  int64_t GetSize() override { return fStream.Size(); }

private:
  TStream& fStream;
};

} // namespace qv::fontengine
