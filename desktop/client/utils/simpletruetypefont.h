#pragma once
// The light font reader: splits a single sfnt font into its table directory
// and raw tables, can replace the 'name' table by a small one that carries
// only a private family name, and writes the font back with fresh table
// checksums, directory search fields and head checksum adjustment. It knows
// nothing of the font beyond the directory and the name table; every other
// table is carried through byte for byte. The desktop's font cache uses it to
// load catalogue fonts under names of their own.
//
// Reads go through the font engine's stream guard, so a directory entry or a
// table beyond the end of the data fails with "Stream index out of bounds".
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(ESimpleTrueTypeFontException, Exception);

// The 12-byte sfnt header, in host order in memory.
struct TTrueTypeFontHeader {
  fontengine::TFixedRec SFNTVersion;
  uint16_t numTables = 0;
  uint16_t searchRange = 0;
  uint16_t entrySelector = 0;
  uint16_t rangeShift = 0;
};

// One 16-byte directory entry, in host order in memory.
struct TTrueTypeTableEntry {
  uint32_t Tag = 0;
  uint32_t CheckSum = 0;
  uint32_t Offset = 0;
  uint32_t Length = 0;
};

// Between the file's big-endian layout and host order, in place.
void SwapTrueTypeFontHeader(TTrueTypeFontHeader& aHeader);
void SwapTrueTypeTableEntry(TTrueTypeTableEntry& aEntry);

// A four-character tag as the 32-bit number the directory stores.
constexpr uint32_t MakeTableTag(const char (&aTag)[5]) {
  return uint32_t{static_cast<uint8_t>(aTag[0])} << 24 | uint32_t{static_cast<uint8_t>(aTag[1])} << 16 |
         uint32_t{static_cast<uint8_t>(aTag[2])} << 8 | static_cast<uint8_t>(aTag[3]);
}

class TTrueTypeTableInfoList;

// One table: its directory entry and its bytes.
class TTrueTypeTableInfo : public TObjectEx {
  QV_OBJECT(TTrueTypeTableInfo, ESimpleTrueTypeFontException)

public:
  int32_t fId = 0;  // creation number within its list, from 1
  std::unique_ptr<TMemoryStream> fStream = std::make_unique<TMemoryStream>();
  TTrueTypeTableEntry Entry;

  // The tag as its four characters.
  std::string TagText() const;
};

class TTrueTypeTableInfoList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TTrueTypeTableInfo& Items(int32_t aIndex) const;
  // Creates a table at the end of the list with the next creation number.
  TTrueTypeTableInfo& Add();
  void Delete(int32_t aIndex);
  void Clear() { fItems.clear(); }
  // The last table with the tag; nullptr when none.
  TTrueTypeTableInfo* Find(uint32_t aTag) const;

  // Replaces the bytes of the last table tagged with the first four
  // characters of aTag by one 16-bit zero; true when there was one.
  bool TruncTable(std::string_view aTag);
  void SortByIndex();
  void SortByOffset();

private:
  std::vector<std::unique_ptr<TTrueTypeTableInfo>> fItems;
  int32_t fLastId = 0;
};

class TSimpleTrueTypeFont : public TObjectEx {
  QV_OBJECT(TSimpleTrueTypeFont, ESimpleTrueTypeFontException)

public:
  TSimpleTrueTypeFont() = default;

  // Loads the header, the directory and every table; raises "Not a valid
  // TrueTypeFont" for fewer than 12 bytes and the guard's "Stream index out
  // of bounds" for data beyond the end. Returns true.
  bool LoadFromStream(TStream& aStream);
  bool LoadFromFile(const std::string& aFileName);
  void SaveToStream(TStream& aStream);
  void SaveToFile(const std::string& aFileName);

  // False when a 'STAT' table refers to name ids the new name table would
  // not carry, and when there is no 'name' table to rewrite.
  bool CanChangeFontName() const;
  // Replaces the name table by one with only aName (UTF-16) for every
  // platform and encoding the old table had; raises without a 'name' table.
  void SetFontName(std::u16string_view aName);

  TTrueTypeTableInfoList& Tables() { return fTables; }
  int64_t Size() const { return fSize; }
  const TTrueTypeFontHeader& Header() const { return fHeader; }

private:
  TTrueTypeTableInfo* fTableName = nullptr;
  TTrueTypeTableInfoList fTables;
  int64_t fSize = 0;
  TTrueTypeFontHeader fHeader;
};

// A single font renamed as TSimpleTrueTypeFont::SetFontName renames it, in
// one pass over its bytes into the buffer the font is then loaded from,
// without taking it apart: every table stays where it is, the new name
// table takes the old one's place when it fits there and follows the last
// table otherwise, and the name table's directory entry and the head
// checksum adjustment are the only other bytes that change. The other
// tables keep the checksums they came with.
class TSimpleTrueTypeFontRenamer {
public:
  // Reads the directory of aFont (borrowed: it must outlive the renamer) and
  // checks that every table lies inside the data; raises "Not a valid
  // TrueTypeFont" for fewer than 12 bytes and "Stream index out of bounds"
  // for a directory or a table beyond the end, as LoadFromStream does.
  explicit TSimpleTrueTypeFontRenamer(std::string_view aFont);

  // As TSimpleTrueTypeFont::CanChangeFontName.
  bool CanChangeFontName() const { return fName >= 0 && !fHasStat; }
  // Builds the new name table; raises without a 'name' table.
  void SetFontName(std::u16string_view aName);
  // Bytes of the renamed font (of the font as it is before SetFontName).
  std::size_t Size() const { return fSize; }
  // Writes the renamed font, Size() bytes, to aOut.
  void WriteTo(char* aOut) const;

private:
  std::string_view fFont;
  int fName = -1;  // directory index of 'name'
  int fHead = -1;  // directory index of 'head'
  bool fHasStat = false;
  std::string fNameTable;  // the new one, padded to four bytes
  std::size_t fNameOffset = 0;
  std::size_t fSize = 0;
};

// The sum modulo 2^32 of aLength div 4 big-endian 32-bit words from aPosition.
uint32_t CalcTableChecksum(TStream& aStream, int64_t aPosition, uint32_t aLength);

// The name-table model of the reader, apart from the font engine's.
namespace simpletruetypefont {

class TNameField {
public:
  uint16_t NameID = 0;
  std::u16string NameString;
};

class TNameLanguageList {
public:
  std::vector<std::unique_ptr<TNameField>> NameLanguageList;
  uint16_t LanguageID = 0;

  void SetNameString(uint16_t aNameID, std::u16string_view aNameString);
};

class TNamePlatformList {
public:
  std::vector<std::unique_ptr<TNameLanguageList>> NameLanguageList;
  uint16_t PlatformID = 0;
  uint16_t PlatformSpecificEncodingID = 0;

  TNameLanguageList& GetNameLanguageList(uint16_t aLanguageID);
  void SetNameStringEx(uint16_t aLanguageID, uint16_t aNameID, std::u16string_view aNameString);
};

class TNameList {
public:
  std::vector<std::unique_ptr<TNamePlatformList>> NamePlatformList;

  TNamePlatformList& GetNamePlatformList(uint16_t aPlatformID, uint16_t aPlatformSpecificEncodingID);
  void SetNameString(uint16_t aPlatformID, uint16_t aPlatformSpecificEncodingID, std::u16string_view aNameString,
                     uint16_t aNameID, uint16_t aLanguageID);
};

class TExtendedNameField {
public:
  TExtendedNameField(uint16_t aPlatformID, uint16_t aEncodingID, std::u16string_view aNameString, uint16_t aNameID,
                     uint16_t aLanguageID);

  const std::u16string& NameString() const { return FNameString; }
  void SetNameString(std::u16string_view aNameString);
  uint16_t PlatformID() const { return FPlatformID; }
  void SetPlatformID(uint16_t aPlatformID);
  // UTF-16BE strings (Unicode and Windows platforms) against 8-bit ones.
  bool IsWide() const { return FPlatformID == 0 || FPlatformID == 3; }
  // EmbeddedOffset in bytes plus the containing field's own offset,
  // resolved through every containing field.
  uint32_t GetEmbeddedFieldStringOffset() const;

  uint16_t PlatformSpecificEncodingID = 0;
  uint16_t LanguageID = 0;
  uint16_t NameID = 0;
  uint32_t StringLength = 0;  // bytes
  uint32_t StringOffset = 0;
  const TExtendedNameField* EmbeddedField = nullptr;
  uint32_t EmbeddedOffset = 0;  // characters into the containing string

private:
  void UpdateLength();

  std::u16string FNameString;
  uint16_t FPlatformID = 0;
};

class TExtendedNameFieldList {
public:
  // One field per platform pair, language and name id, in list order.
  explicit TExtendedNameFieldList(const TNameList& aNameList);

  void AddExtendedNameField(uint16_t aPlatformID, uint16_t aEncodingID, std::u16string_view aNameString,
                            uint16_t aNameID, uint16_t aLanguageID);
  // Shares storage between strings found inside longer ones (when
  // compressed), sorts the fields by platform, encoding, language and name
  // id, and gives the others their running offsets.
  void CalculateOffsets(bool aCompressed);

  std::vector<std::unique_ptr<TExtendedNameField>> TheExtendedNameFields;
};

class TTableName : public TObjectEx {
  QV_OBJECT(TTableName, ESimpleTrueTypeFontException)

public:
  // Reads only the platform and encoding pairs, in the order first seen.
  void LoadFromStream(TStream& aStream);
  // Writes a format 0 table at the stream's position and leaves the stream
  // at its end; raises when the strings do not fit 16-bit offsets.
  void SaveToStream(TStream& aStreamData);

  bool FCompressTable = true;
  TNameList NameList;
};

} // namespace simpletruetypefont

} // namespace qv
