#pragma once
// Typed values to a growing byte block and back. All multi-byte values are
// little-endian. Every typed operation is bracketed by a header and a footer
// hook; here they do nothing, the tagged form (utils/serialization.h) makes
// them write and check a type letter, a length and a terminator.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EWriteException, Exception);
QV_DECLARE_EXCEPTION(EReadException, Exception);

// The type letter of each value kind.
namespace valuetype {
inline constexpr char Null = '0';
inline constexpr char AnsiChar = 'a';
inline constexpr char AnsiString = 'A';
inline constexpr char Boolean = 'b';
inline constexpr char Byte = 'B';
inline constexpr char Cardinal = 'c';
inline constexpr char Data = 'x';
inline constexpr char Extended = 'E';
inline constexpr char Integer = 'i';
inline constexpr char Int64 = 'I';
inline constexpr char RawByteString = 'r';
inline constexpr char ShortInt = 'S';
inline constexpr char Single = 'f';
inline constexpr char SmallInt = 's';
inline constexpr char WideChar = 'w';
inline constexpr char String = 'U';
inline constexpr char WideString = 'W';
inline constexpr char Word = 'm';
inline constexpr char UInt64 = 'C';

// True for the kinds whose value carries a byte length.
constexpr bool HasLength(char aLetter) {
  return aLetter == AnsiString || aLetter == String || aLetter == WideString || aLetter == RawByteString ||
         aLetter == Data;
}
} // namespace valuetype

// The 10-byte x87 extended-precision image of a value and back, computed
// from the widest floating type so that it is the same on every platform.
void EncodeExtended(long double aValue, uint8_t aBytes[10]);
long double DecodeExtended(const uint8_t aBytes[10]);

class TCustomWriter : public TObjectEx {
  QV_OBJECT(TCustomWriter, EWriteException)

public:
  TCustomWriter();
  ~TCustomWriter() override;
  TCustomWriter(const TCustomWriter&) = delete;
  TCustomWriter& operator=(const TCustomWriter&) = delete;

  uint64_t Size() const { return fSize; }
  uint64_t MaxSize() const { return fMaxSize; }
  // The bytes written so far; valid until the next write.
  const uint8_t* Data() const { return fDataOrg.get(); }

  // Copies of the bytes written so far; writing may go on afterwards.
  std::string AsRawByteString() const;
  std::vector<uint8_t> GetBytes() const;

  virtual void InternalWrite(const void* aData, uint64_t aLength);
  virtual void WriteHeader(char aType, uint64_t aLength);
  virtual void WriteFooter(char aType);

  virtual void WriteNull() = 0;
  virtual void WriteAnsiChar(char aAnsiChar) = 0;
  virtual void WriteAnsiString(std::string_view aAnsiString) = 0;
  virtual void WriteBoolean(bool aBoolean) = 0;
  virtual void WriteByte(uint8_t aByte) = 0;
  virtual void WriteCardinal(uint32_t aCardinal) = 0;
  virtual void WriteData(const void* aData, uint64_t aSize) = 0;
  virtual void WriteExtended(long double aExtended) = 0;
  virtual void WriteInteger(int32_t aInteger) = 0;
  virtual void WriteInt64(int64_t aInt64) = 0;
  virtual void WriteRawByteString(std::string_view aRawByteString) = 0;
  virtual void WriteShortInt(int8_t aShortInt) = 0;
  virtual void WriteSingle(float aSingle) = 0;
  virtual void WriteSmallInt(int16_t aSmallInt) = 0;
  virtual void WriteWideChar(char16_t aWideChar) = 0;
  // A String: UTF-8 text stored as UTF-16LE, or UTF-16 text stored as is.
  virtual void WriteString(std::string_view aString) = 0;
  virtual void WriteString(std::u16string_view aString) = 0;
  virtual void WriteWord(uint16_t aWord) = 0;
  virtual void WriteUInt64(uint64_t aUInt64) = 0;

private:
  struct FreeDeleter {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, FreeDeleter> fDataOrg;
  uint64_t fSize = 0;
  uint64_t fMaxSize = 0;
};

class TCustomReader : public TObjectEx {
  QV_OBJECT(TCustomReader, EReadException)

public:
  // Over a caller's block, which must outlive the reader.
  TCustomReader(const void* aData, uint64_t aSize);
  // Over a block the reader takes over.
  explicit TCustomReader(std::string aOwnedData);
  TCustomReader(const TCustomReader&) = delete;
  TCustomReader& operator=(const TCustomReader&) = delete;

  uint64_t Size() const { return fSize; }
  uint64_t Position() const { return fPos; }
  uint64_t Remaining() const { return fSize - fPos; }
  // The next unread byte; for readers that hand out pointers into the block.
  const uint8_t* Cursor() const { return fData + fPos; }

  void InternalRead(void* aDest, uint64_t aCount);
  void InternalSkip(uint64_t aCount);
  void InternalPeek(void* aDest, uint64_t aCount) const;

  virtual void ReadFooter(char aType);
  virtual void ReadHeader(char& aType, uint64_t& aLength);

  virtual void Read(char& aAnsiChar) = 0;
  // aSize 0 reads the whole stored string, else at most aSize bytes of it.
  virtual void ReadAnsiString(std::string& aAnsiString, uint32_t aSize) = 0;
  virtual void Read(bool& aBoolean) = 0;
  virtual void Read(uint8_t& aByte) = 0;
  virtual void Read(uint32_t& aCardinal) = 0;
  // A data block into the caller's buffer of aSize bytes; aSize becomes the
  // stored length. A stored block larger than the buffer fails unread.
  virtual void Read(void* aData, uint64_t& aSize) = 0;
  virtual void Read(long double& aExtended) = 0;
  virtual void Read(int32_t& aInteger) = 0;
  virtual void Read(int64_t& aInt64) = 0;
  virtual void ReadRawByteString(std::string& aRawByteString, uint32_t aSize) = 0;
  virtual void Read(int8_t& aShortInt) = 0;
  virtual void Read(float& aSingle) = 0;
  virtual void Read(int16_t& aSmallInt) = 0;
  virtual void Read(char16_t& aWideChar) = 0;
  // A String, as its UTF-16 code units.
  virtual void Read(std::u16string& aString) = 0;
  virtual void Read(uint16_t& aWord) = 0;
  virtual void Read(uint64_t& aUInt64) = 0;
  virtual void ReadNull() = 0;

  char ReadAnsiChar();
  std::string ReadAnsiString();
  bool ReadBoolean();
  uint8_t ReadByte();
  uint32_t ReadCardinal();
  long double ReadExtended();
  int64_t ReadInt64();
  int32_t ReadInteger();
  std::string ReadRawByteString();
  int8_t ReadShortInt();
  float ReadSingle();
  int16_t ReadSmallInt();
  std::string ReadString();  // as UTF-8
  uint64_t ReadUInt64();
  char16_t ReadWideChar();
  std::u16string ReadWideString();
  uint16_t ReadWord();

protected:
  // Raises what InternalRead raises when fewer than aCount bytes remain; for
  // checking a stored length before anything is allocated for it.
  void CheckAvailable(uint64_t aCount) const;

private:
  std::string fOwned;
  const uint8_t* fData;
  uint64_t fSize;
  uint64_t fPos = 0;
};

class TBinaryWriter : public TCustomWriter {
public:
  void WriteNull() override;
  void WriteAnsiChar(char aAnsiChar) override;
  void WriteAnsiString(std::string_view aAnsiString) override;
  void WriteBoolean(bool aBoolean) override;
  void WriteByte(uint8_t aByte) override;
  void WriteCardinal(uint32_t aCardinal) override;
  void WriteData(const void* aData, uint64_t aSize) override;
  void WriteExtended(long double aExtended) override;
  void WriteInteger(int32_t aInteger) override;
  void WriteInt64(int64_t aInt64) override;
  void WriteRawByteString(std::string_view aRawByteString) override;
  void WriteShortInt(int8_t aShortInt) override;
  void WriteSingle(float aSingle) override;
  void WriteSmallInt(int16_t aSmallInt) override;
  void WriteWideChar(char16_t aWideChar) override;
  void WriteString(std::string_view aString) override;
  void WriteString(std::u16string_view aString) override;
  void WriteWord(uint16_t aWord) override;
  void WriteUInt64(uint64_t aUInt64) override;

private:
  void WriteValue(char aType, const void* aBytes, uint64_t aLength);
};

// The ANSI code page of these programs is UTF-8: AnsiString bytes read as a
// String are decoded as UTF-8.
class TBinaryReader : public TCustomReader {
public:
  using TCustomReader::TCustomReader;
  using TCustomReader::ReadAnsiString;
  using TCustomReader::ReadRawByteString;

  void Read(char& aAnsiChar) override;
  void ReadAnsiString(std::string& aAnsiString, uint32_t aSize) override;
  void Read(bool& aBoolean) override;
  void Read(uint8_t& aByte) override;
  void Read(uint32_t& aCardinal) override;
  void Read(void* aData, uint64_t& aSize) override;
  void Read(long double& aExtended) override;
  void Read(int32_t& aInteger) override;
  void Read(int64_t& aInt64) override;
  void ReadRawByteString(std::string& aRawByteString, uint32_t aSize) override;
  void Read(int8_t& aShortInt) override;
  void Read(float& aSingle) override;
  void Read(int16_t& aSmallInt) override;
  void Read(char16_t& aWideChar) override;
  void Read(std::u16string& aString) override;
  void Read(uint16_t& aWord) override;
  void Read(uint64_t& aUInt64) override;
  void ReadNull() override;

  // A whole data block as bytes, its stored length checked against the
  // bytes that remain before anything is allocated.
  std::string ReadDataBlock();

private:
  [[noreturn]] static void ConvertError(char aStored, char aExpected);
  uint64_t ReadBits(char aLetter);
  template <class T>
  T ReadIntegral(char aExpected, std::string_view aAccepted, std::string_view aSigned);
  std::string ReadBytes(uint64_t aLength);
};

} // namespace qv
