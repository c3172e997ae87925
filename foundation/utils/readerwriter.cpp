/*
 * Turns typed values into little-endian bytes in one growing buffer and reads them back with
 * bounds checks. A typed write runs WriteHeader, InternalWrite and WriteFooter in that order; a
 * typed read mirrors it with ReadHeader, the value bytes and ReadFooter. The hooks are virtual and
 * empty here, so a derived class can add framing without touching the value code. Each typed read
 * presets the letter it expects; a header hook may replace it with the stored one, which then
 * decides the width and the conversion.
 */
#include "foundation/utils/readerwriter.h"

#include "foundation/rtl/unicode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qv {

namespace {

// Initial capacity and smallest growth step, so that many small writes share one reallocation.
constexpr uint64_t kWriterGrowth = 65536;

// Stored bytes of each fixed-size kind. Zero covers null, the kinds with a length and unknown
// letters alike, so callers filter the letter before relying on the width.
int FixedWidth(char aLetter) {
  switch (aLetter) {
  case 'a': case 'b': case 'B': case 'S':
    return 1;
  case 'm': case 's': case 'w':
    return 2;
  case 'c': case 'i': case 'f':
    return 4;
  case 'C': case 'I':
    return 8;
  case 'E':
    return 10;
  default:
    return 0;
  }
}

// Works on any host byte order: bytes 34 12 with width 2 give 0x1234. Bits above aWidth bytes stay
// zero, which SignExtend relies on.
uint64_t LoadLE(const uint8_t* aBytes, int aWidth) {
  uint64_t v = 0;
  for (int i = aWidth - 1; i >= 0; --i)
    v = (v << 8) | aBytes[i];
  return v;
}

// Keeps the low aWidth bytes and drops the rest, so a negative value widened to 64 bits still
// fits: -2 at width 4 gives FE FF FF FF.
void StoreLE(uint8_t* aBytes, uint64_t aValue, int aWidth) {
  for (int i = 0; i < aWidth; ++i, aValue >>= 8)
    aBytes[i] = static_cast<uint8_t>(aValue);
}

uint64_t SignExtend(uint64_t aBits, int aWidth) {
  if (aWidth >= 8)
    return aBits;
  // Flipping the sign bit and subtracting it fills the upper bits only if it was set. For one
  // byte, FF becomes 7F, and 7F - 80 wraps to all ones, which is -1; 7F becomes FF, and FF - 80 is
  // 7F again.
  const uint64_t sign = uint64_t{1} << (aWidth * 8 - 1);
  return (aBits ^ sign) - sign;
}

bool Contains(std::string_view aSet, char aLetter) { return aSet.find(aLetter) != std::string_view::npos; }

float BitsToSingle(uint32_t aBits) {
  float f;
  std::memcpy(&f, &aBits, 4);
  return f;
}

// Letters a floating-point read accepts besides its own, and those of them
// that hold signed values.
constexpr std::string_view kNumericLetters = "BSmsciCI";
// Int64 belongs here although SignExtend leaves it unchanged: the list also decides whether the
// bits are converted as a signed number, and all ones must become -1, not 2^64 - 1.
constexpr std::string_view kSignedLetters = "SsiI";

} // namespace

// --- Extended ------------------------------------------------------------

void EncodeExtended(long double aValue, uint8_t aBytes[10]) {
  uint64_t mantissa = 0;
  int exponent = 0;
  // signbit instead of a comparison with 0, so that -0.0 keeps its sign; a zero skips all branches
  // below with both fields 0.
  const bool negative = std::signbit(aValue);
  if (std::isnan(aValue)) {
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(aValue)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (aValue != 0) {
    int e = 0;
    long double m = std::frexp(std::fabs(aValue), &e);  // |v| = m * 2^e, m in [0.5, 1)
    // frexp puts m in [0.5, 1), while the format counts from a leading one at bit 63, hence e - 1.
    // For 1.0, m is 0.5 and e is 1, so biased is 16383, scaled is 2^63 and the last three bytes
    // are 80 FF 3F.
    int biased = e - 1 + 16383;
    // Below the normal range the exponent cannot go lower, so the value is scaled by a fixed
    // 2^16445 and gives up leading mantissa bits instead.
    long double scaled = biased > 0 ? std::ldexp(m, 64) : std::ldexp(std::fabs(aValue), 16382 + 63);
    scaled = std::nearbyint(scaled);
    // Rounding can carry a mantissa of all ones up to 2^64, which does not fit 64 bits; 2^63 with
    // the next exponent is the same value.
    if (biased > 0 && scaled >= std::ldexp(1.0L, 64)) {
      scaled = std::ldexp(1.0L, 63);
      ++biased;
    }
    // Tested after the carry, which can itself push the largest finite exponent to 0x7FFF; the
    // result is then infinity.
    if (biased >= 0x7FFF) {
      exponent = 0x7FFF;
      mantissa = 0x8000000000000000ull;
    } else {
      exponent = biased > 0 ? biased : 0;
      mantissa = static_cast<uint64_t>(scaled);
      if (biased <= 0 && (mantissa >> 63))
        exponent = 1;  // rounded up into the normal range
    }
  }
  StoreLE(aBytes, mantissa, 8);
  StoreLE(aBytes + 8, static_cast<uint64_t>(exponent) | (negative ? 0x8000u : 0u), 2);
}

long double DecodeExtended(const uint8_t aBytes[10]) {
  const uint64_t mantissa = LoadLE(aBytes, 8);
  const auto se = static_cast<uint16_t>(LoadLE(aBytes + 8, 2));
  const int exponent = se & 0x7FFF;
  // At 0x7FFF the shift discards the explicit leading bit: nothing left means infinity, anything
  // else a NaN. Exponent 0 uses the same scale as exponent 1, 2^-16445, matching the subnormal
  // case in EncodeExtended.
  long double v;
  if (exponent == 0x7FFF)
    v = (mantissa << 1) == 0 ? HUGE_VALL : std::nanl("");
  else if (exponent == 0)
    v = std::ldexp(static_cast<long double>(mantissa), -16382 - 63);
  else
    v = std::ldexp(static_cast<long double>(mantissa), exponent - 16383 - 63);
  return (se & 0x8000) ? -v : v;
}

// --- TCustomWriter -------------------------------------------------------

void TCustomWriter::FreeDeleter::operator()(uint8_t* p) const { std::free(p); }

// The block exists from the start, so Data() is not null even before the first write.
TCustomWriter::TCustomWriter() : fDataOrg(static_cast<uint8_t*>(std::malloc(kWriterGrowth))), fMaxSize(kWriterGrowth) {
  if (!fDataOrg)
    throw std::bad_alloc();
}

TCustomWriter::~TCustomWriter() = default;

// An empty write returns before memcpy, so aData may be null then. Otherwise aData must not point
// into this writer's own block, which realloc may move before the copy.
void TCustomWriter::InternalWrite(const void* aData, uint64_t aLength) {
  if (aLength == 0)
    return;
  if (fSize + aLength > fMaxSize) {
    // From a capacity of 65536, a write of 10 bytes that does not fit gives 131072, one of 100000
    // bytes gives 165536. Adding at least aLength makes one step enough.
    const uint64_t capacity = fMaxSize + std::max(aLength, kWriterGrowth);
    // On failure realloc keeps the old block, so the writer still owns its data when bad_alloc is
    // thrown. On success the old pointer is gone, hence release before reset: reset alone would
    // free it a second time.
    auto* grown = static_cast<uint8_t*>(std::realloc(fDataOrg.get(), capacity));
    if (!grown)
      throw std::bad_alloc();
    (void)fDataOrg.release();
    fDataOrg.reset(grown);
    fMaxSize = capacity;
  }
  std::memcpy(fDataOrg.get() + fSize, aData, aLength);
  fSize += aLength;
}

void TCustomWriter::WriteHeader(char, uint64_t) {}
void TCustomWriter::WriteFooter(char) {}

std::string TCustomWriter::AsRawByteString() const {
  return std::string(reinterpret_cast<const char*>(fDataOrg.get()), fSize);
}

std::vector<uint8_t> TCustomWriter::GetBytes() const { return std::vector<uint8_t>(fDataOrg.get(), fDataOrg.get() + fSize); }

// --- TCustomReader -------------------------------------------------------

TCustomReader::TCustomReader(const void* aData, uint64_t aSize)
    : fData(static_cast<const uint8_t*>(aData)), fSize(aData ? aSize : 0) {}

// fData points into fOwned, so fOwned must be initialized first. The declaration order of the
// members ensures that, and reordering them would break it.
TCustomReader::TCustomReader(std::string aOwnedData)
    : fOwned(std::move(aOwnedData)), fData(reinterpret_cast<const uint8_t*>(fOwned.data())), fSize(fOwned.size()) {}

void TCustomReader::InternalRead(void* aDest, uint64_t aCount) {
  // fPos never exceeds fSize, so the subtraction cannot wrap, whereas fPos + aCount could for a
  // huge count. On failure the position has not moved.
  if (aCount > fSize - fPos)
    RaiseError("InternalRead: Insufficient data available");
  // A zero count skips memcpy, since fData is null for a reader over a null block.
  if (aCount) {
    std::memcpy(aDest, fData + fPos, aCount);
    fPos += aCount;
  }
}

void TCustomReader::InternalSkip(uint64_t aCount) {
  if (aCount > fSize - fPos)
    RaiseError("InternalSkip: Insufficient data available");
  fPos += aCount;
}

void TCustomReader::InternalPeek(void* aDest, uint64_t aCount) const {
  // Same bounds as InternalRead, but the position stays, so the next read sees these bytes again.
  if (aCount > fSize - fPos)
    RaiseError("InternalPeek: Insufficient data available");
  if (aCount)
    std::memcpy(aDest, fData + fPos, aCount);
}

void TCustomReader::CheckAvailable(uint64_t aCount) const {
  if (aCount > fSize - fPos)
    RaiseError("InternalRead: Insufficient data available");
}

void TCustomReader::ReadFooter(char) {}
// Leaves both references as the caller preset them: the expected letter then counts as the stored
// one, and the preset length is used.
void TCustomReader::ReadHeader(char&, uint64_t&) {}

// In these wrappers the type of the local v selects the virtual Read overload, so a changed return
// type needs a changed local as well.
char TCustomReader::ReadAnsiChar() { char v; Read(v); return v; }
std::string TCustomReader::ReadAnsiString() { std::string v; ReadAnsiString(v, 0); return v; }
bool TCustomReader::ReadBoolean() { bool v; Read(v); return v; }
uint8_t TCustomReader::ReadByte() { uint8_t v; Read(v); return v; }
uint32_t TCustomReader::ReadCardinal() { uint32_t v; Read(v); return v; }
long double TCustomReader::ReadExtended() { long double v; Read(v); return v; }
int64_t TCustomReader::ReadInt64() { int64_t v; Read(v); return v; }
int32_t TCustomReader::ReadInteger() { int32_t v; Read(v); return v; }
std::string TCustomReader::ReadRawByteString() { std::string v; ReadRawByteString(v, 0); return v; }
int8_t TCustomReader::ReadShortInt() { int8_t v; Read(v); return v; }
float TCustomReader::ReadSingle() { float v; Read(v); return v; }
int16_t TCustomReader::ReadSmallInt() { int16_t v; Read(v); return v; }
// Goes through UTF-16, so the kinds that Read(std::u16string&) converts are accepted here too.
std::string TCustomReader::ReadString() { return Utf16ToUtf8(ReadWideString()); }
uint64_t TCustomReader::ReadUInt64() { uint64_t v; Read(v); return v; }
char16_t TCustomReader::ReadWideChar() { char16_t v; Read(v); return v; }
std::u16string TCustomReader::ReadWideString() { std::u16string v; Read(v); return v; }
uint16_t TCustomReader::ReadWord() { uint16_t v; Read(v); return v; }

// --- TBinaryWriter -------------------------------------------------------

void TBinaryWriter::WriteValue(char aType, const void* aBytes, uint64_t aLength) {
  WriteHeader(aType, aLength);
  InternalWrite(aBytes, aLength);
  WriteFooter(aType);
}

namespace {
template <class T>
struct LE {
  // The cast sign-extends a negative value and StoreLE cuts it back to sizeof(T) bytes. A
  // temporary lives until its full expression ends, so LE(x).bytes can be passed straight to
  // WriteValue, but a pointer kept longer would dangle.
  explicit LE(T aValue) { StoreLE(bytes, static_cast<uint64_t>(aValue), sizeof(T)); }
  uint8_t bytes[sizeof(T)];
};
} // namespace

// A null is header and footer alone, so with the empty hooks it leaves no bytes at all.
void TBinaryWriter::WriteNull() {
  WriteHeader(valuetype::Null, 0);
  WriteFooter(valuetype::Null);
}

void TBinaryWriter::WriteAnsiChar(char aAnsiChar) { WriteValue(valuetype::AnsiChar, &aAnsiChar, 1); }

void TBinaryWriter::WriteAnsiString(std::string_view aAnsiString) {
  WriteValue(valuetype::AnsiString, aAnsiString.data(), aAnsiString.size());
}

void TBinaryWriter::WriteBoolean(bool aBoolean) {
  const uint8_t b = aBoolean ? 1 : 0;
  WriteValue(valuetype::Boolean, &b, 1);
}

void TBinaryWriter::WriteByte(uint8_t aByte) { WriteValue(valuetype::Byte, &aByte, 1); }
void TBinaryWriter::WriteCardinal(uint32_t aCardinal) { WriteValue(valuetype::Cardinal, LE(aCardinal).bytes, 4); }
void TBinaryWriter::WriteData(const void* aData, uint64_t aSize) { WriteValue(valuetype::Data, aData, aSize); }

void TBinaryWriter::WriteExtended(long double aExtended) {
  uint8_t bytes[10];
  EncodeExtended(aExtended, bytes);
  WriteValue(valuetype::Extended, bytes, 10);
}

void TBinaryWriter::WriteInteger(int32_t aInteger) { WriteValue(valuetype::Integer, LE(aInteger).bytes, 4); }
void TBinaryWriter::WriteInt64(int64_t aInt64) { WriteValue(valuetype::Int64, LE(aInt64).bytes, 8); }

void TBinaryWriter::WriteRawByteString(std::string_view aRawByteString) {
  WriteValue(valuetype::RawByteString, aRawByteString.data(), aRawByteString.size());
}

void TBinaryWriter::WriteShortInt(int8_t aShortInt) { WriteValue(valuetype::ShortInt, &aShortInt, 1); }

void TBinaryWriter::WriteSingle(float aSingle) {
  // The bit pattern is sent as an integer, which fixes the byte order and keeps NaN payloads.
  uint32_t bits;
  std::memcpy(&bits, &aSingle, 4);
  WriteValue(valuetype::Single, LE(bits).bytes, 4);
}

void TBinaryWriter::WriteSmallInt(int16_t aSmallInt) { WriteValue(valuetype::SmallInt, LE(aSmallInt).bytes, 2); }
void TBinaryWriter::WriteWideChar(char16_t aWideChar) { WriteValue(valuetype::WideChar, LE(aWideChar).bytes, 2); }

void TBinaryWriter::WriteString(std::string_view aString) {
  // The length handed on counts UTF-16 bytes, not characters or UTF-8 bytes: "A" gives 2.
  const std::string bytes = Utf8ToUtf16LE(aString);
  WriteValue(valuetype::String, bytes.data(), bytes.size());
}

void TBinaryWriter::WriteString(std::u16string_view aString) {
  const std::string bytes = Utf16ToUtf16LE(aString);
  WriteValue(valuetype::String, bytes.data(), bytes.size());
}

void TBinaryWriter::WriteWord(uint16_t aWord) { WriteValue(valuetype::Word, LE(aWord).bytes, 2); }
void TBinaryWriter::WriteUInt64(uint64_t aUInt64) { WriteValue(valuetype::UInt64, LE(aUInt64).bytes, 8); }

// --- TBinaryReader -------------------------------------------------------

void TBinaryReader::ConvertError(char aStored, char aExpected) {
  // ReadHeader has already run and nothing rewinds, so a tagged reader stands past the header of
  // the refused value.
  RaiseError("Unable to convert \"%s\" to \"%s\"", {std::string(1, aStored), std::string(1, aExpected)});
}

uint64_t TBinaryReader::ReadBits(char aLetter) {
  uint8_t bytes[8];
  // The stored letter, not the type the caller wants, sets how many bytes are taken. The buffer
  // holds 8, so the 10-byte Extended has its own branch in Read(long double&).
  const int width = FixedWidth(aLetter);
  InternalRead(bytes, width);
  return LoadLE(bytes, width);
}

std::string TBinaryReader::ReadBytes(uint64_t aLength) {
  // Checked before the string is built, so an excessive length raises instead of allocating or
  // reading past the block.
  CheckAvailable(aLength);
  std::string bytes(reinterpret_cast<const char*>(Cursor()), aLength);
  InternalSkip(aLength);
  return bytes;
}

// Takes the value at its stored width, then converts it to T. aAccepted lists the stored kinds
// allowed, aSigned those to sign-extend first: read as Int64, byte FF stored as 'S' becomes -1,
// stored as 'B' it becomes 255. The final cast keeps the low bits with no range check, so Cardinal
// FFFFFFFF read as Integer gives -1.
template <class T>
T TBinaryReader::ReadIntegral(char aExpected, std::string_view aAccepted, std::string_view aSigned) {
  char letter = aExpected;
  uint64_t length = 0;
  ReadHeader(letter, length);
  if (!Contains(aAccepted, letter))
    ConvertError(letter, aExpected);
  uint64_t bits = ReadBits(letter);
  if (Contains(aSigned, letter))
    bits = SignExtend(bits, FixedWidth(letter));
  ReadFooter(letter);
  return static_cast<T>(bits);
}

void TBinaryReader::Read(char& aAnsiChar) { aAnsiChar = ReadIntegral<char>('a', "a", ""); }
void TBinaryReader::Read(bool& aBoolean) { aBoolean = ReadIntegral<uint8_t>('b', "b", "") != 0; }
void TBinaryReader::Read(uint8_t& aByte) { aByte = ReadIntegral<uint8_t>('B', "BS", ""); }
void TBinaryReader::Read(int8_t& aShortInt) { aShortInt = ReadIntegral<int8_t>('S', "BS", ""); }
void TBinaryReader::Read(uint16_t& aWord) { aWord = ReadIntegral<uint16_t>('m', "BSms", ""); }
// Only signed kinds narrower than the target need listing; one of equal width gets its sign from
// the cast. With an empty list the value is zero-extended: ShortInt -1 read as a Word gives 255.
void TBinaryReader::Read(int16_t& aSmallInt) { aSmallInt = ReadIntegral<int16_t>('s', "BSms", "S"); }
void TBinaryReader::Read(uint32_t& aCardinal) { aCardinal = ReadIntegral<uint32_t>('c', "BSmsci", ""); }
void TBinaryReader::Read(int32_t& aInteger) { aInteger = ReadIntegral<int32_t>('i', "BSmsci", "Ss"); }
void TBinaryReader::Read(int64_t& aInt64) { aInt64 = ReadIntegral<int64_t>('I', "BSmsciCI", "Ssi"); }
void TBinaryReader::Read(uint64_t& aUInt64) { aUInt64 = ReadIntegral<uint64_t>('C', "BSmsciCI", ""); }
// An AnsiChar byte is zero-extended to a code unit, with no UTF-8 decoding.
void TBinaryReader::Read(char16_t& aWideChar) { aWideChar = ReadIntegral<char16_t>('w', "aw", ""); }

void TBinaryReader::Read(long double& aExtended) {
  char letter = valuetype::Extended;
  uint64_t length = 0;
  ReadHeader(letter, length);
  if (letter == valuetype::Extended) {
    uint8_t bytes[10];
    InternalRead(bytes, 10);
    aExtended = DecodeExtended(bytes);
  } else if (letter == valuetype::Single) {
    aExtended = BitsToSingle(static_cast<uint32_t>(ReadBits(letter)));
  } else if (Contains(kNumericLetters, letter)) {
    const uint64_t bits = ReadBits(letter);
    aExtended = Contains(kSignedLetters, letter)
                    ? static_cast<long double>(static_cast<int64_t>(SignExtend(bits, FixedWidth(letter))))
                    : static_cast<long double>(bits);
  } else {
    ConvertError(letter, valuetype::Extended);
  }
  ReadFooter(letter);
}

// Extended is not among the accepted letters, so a stored one raises and is not narrowed.
void TBinaryReader::Read(float& aSingle) {
  char letter = valuetype::Single;
  uint64_t length = 0;
  ReadHeader(letter, length);
  if (letter == valuetype::Single) {
    aSingle = BitsToSingle(static_cast<uint32_t>(ReadBits(letter)));
  } else if (Contains(kNumericLetters, letter)) {
    // Straight to single precision: one rounding, to nearest.
    const uint64_t bits = ReadBits(letter);
    aSingle = Contains(kSignedLetters, letter)
                  ? static_cast<float>(static_cast<int64_t>(SignExtend(bits, FixedWidth(letter))))
                  : static_cast<float>(bits);
  } else {
    ConvertError(letter, valuetype::Single);
  }
  ReadFooter(letter);
}

void TBinaryReader::ReadAnsiString(std::string& aAnsiString, uint32_t aSize) {
  char letter = valuetype::AnsiString;
  uint64_t length = 0;
  ReadHeader(letter, length);
  // A stored AnsiChar is taken as a string of one byte; it has no length, and aSize plays no part.
  if (letter == valuetype::AnsiString)
    aAnsiString = ReadBytes(aSize != 0 && aSize < length ? aSize : length);
  else if (letter == valuetype::AnsiChar)
    aAnsiString = std::string(1, static_cast<char>(ReadBits(letter)));
  else
    ConvertError(letter, valuetype::AnsiString);
  ReadFooter(letter);
}

void TBinaryReader::ReadRawByteString(std::string& aRawByteString, uint32_t aSize) {
  char letter = valuetype::RawByteString;
  uint64_t length = 0;
  ReadHeader(letter, length);
  // Stricter than ReadAnsiString: no other kind converts, not even AnsiString.
  if (letter != valuetype::RawByteString)
    ConvertError(letter, valuetype::RawByteString);
  aRawByteString = ReadBytes(aSize != 0 && aSize < length ? aSize : length);
  ReadFooter(letter);
}

void TBinaryReader::Read(std::u16string& aString) {
  char letter = valuetype::String;
  uint64_t length = 0;
  ReadHeader(letter, length);
  switch (letter) {
  case valuetype::String:
  case valuetype::WideString: {
    // An odd trailing byte (never written) is consumed and dropped, so the
    // terminator check still lines up.
    CheckAvailable(length);
    // length counts bytes and the decoder takes code units, so 6 bytes give 3 and 5 give 2. It
    // reads directly from the block, which is why the check must come first.
    aString = Utf16LEToUtf16(Cursor(), length / 2);
    InternalSkip(length);
    break;
  }
  case valuetype::AnsiString:
    aString = Utf8ToUtf16(ReadBytes(length));
    break;
  case valuetype::AnsiChar:
    aString = Utf8ToUtf16(std::string(1, static_cast<char>(ReadBits(letter))));
    break;
  case valuetype::WideChar:
    // The code unit is taken as it is, even if it is half of a surrogate pair.
    aString = std::u16string(1, static_cast<char16_t>(ReadBits(letter)));
    break;
  default:
    ConvertError(letter, valuetype::String);
  }
  ReadFooter(letter);
}

void TBinaryReader::Read(void* aData, uint64_t& aSize) {
  char letter = valuetype::Data;
  // Preset to the buffer size, so that with an empty header hook exactly aSize bytes are read; a
  // tagged header replaces it with the stored length.
  uint64_t length = aSize;
  ReadHeader(letter, length);
  if (letter != valuetype::Data)
    ConvertError(letter, valuetype::Data);
  if (length > aSize)
    RaiseError("Read: Data block of %u bytes does not fit a buffer of %u bytes", {length, aSize});
  InternalRead(aData, length);
  // Updated only after the copy, so input that ends too soon leaves the caller's aSize unchanged.
  aSize = length;
  ReadFooter(letter);
}

std::string TBinaryReader::ReadDataBlock() {
  char letter = valuetype::Data;
  uint64_t length = 0;
  ReadHeader(letter, length);
  if (letter != valuetype::Data)
    ConvertError(letter, valuetype::Data);
  std::string bytes = ReadBytes(length);
  ReadFooter(letter);
  return bytes;
}

void TBinaryReader::ReadNull() {
  char letter = valuetype::Null;
  uint64_t length = 0;
  // Header and footer are all there is to read; with the empty hooks the position does not move.
  ReadHeader(letter, length);
  if (letter != valuetype::Null)
    ConvertError(letter, valuetype::Null);
  ReadFooter(letter);
}

} // namespace qv
