#pragma once
// "cmap": per subtable the number of characters it covers and, on request,
// its bytes. Characters are not mapped to glyphs here.
#include "service/sfntfont/tables.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

class TCmapPlatform;

// One subtable, under its platform.
class TCmapEncoding {
public:
  TCmapEncoding(uint16_t aEncodingID, TCmapPlatform* aPlatform) : fEncodingID(aEncodingID), fPlatForm(aPlatform) {}

  // Reads the subtable at aOffset of the table; false drops it (a format 4
  // subtable whose segments are out of order).
  bool LoadFromStream(const TPointerStream& aTable, uint32_t aOffset, TFontIntegrity& aIntegrity,
                      TFontFormatLoadFlags aFlags);

  uint16_t fEncodingID;
  TCmapPlatform* fPlatForm;
  uint16_t fFormat = 0;
  std::string fTableData;
  uint32_t fCharCount = 0;

private:
  bool ReadFormat2(TPointerStream& aSub, TFontIntegrity& aIntegrity, bool aCount);
  bool ReadFormat4(TPointerStream& aSub, TFontIntegrity& aIntegrity, bool aCount);
  bool ReadGroups(TPointerStream& aSub, TFontIntegrity& aIntegrity, bool aCount);
  void AddCount(uint64_t aCharacters);
};

class TCmapPlatform {
public:
  explicit TCmapPlatform(TPlatformID aPlatformID) : fPlatformID(aPlatformID) {}

  int IndexOf(uint16_t aEncodingID) const;
  int Add(uint16_t aEncodingID);
  void Delete(int aIndex);
  int Count() const { return static_cast<int>(fEncodings.size()); }
  TCmapEncoding* Items(int aIndex) const { return fEncodings[static_cast<size_t>(aIndex)].get(); }

  TPlatformID fPlatformID;

private:
  std::vector<std::unique_ptr<TCmapEncoding>> fEncodings;
  TFirstIndex<uint16_t> fIndex;
};

class TCmapPlatforms {
public:
  int IndexOf(uint16_t aPlatformID) const;
  int Add(uint16_t aPlatformID);
  int Count() const { return static_cast<int>(fPlatforms.size()); }
  TCmapPlatform* Items(int aIndex) const { return fPlatforms[static_cast<size_t>(aIndex)].get(); }

private:
  std::vector<std::unique_ptr<TCmapPlatform>> fPlatforms;
  TFirstIndex<uint16_t> fIndex;
};

class TSFNTCmapTable : public TSFNTTable {
  QV_SFNT_TABLE(TSFNTCmapTable, TSFNTTable, "cmap")

public:
  bool LoadFromStream(TPointerStream& aStream, TFontFormatLoadFlags aFlags) override;
  TCmapEncoding* GetSubTable(uint16_t aPlatformID, uint16_t aEncodingID) const;
  TCmapPlatform* GetPlatform(uint16_t aPlatformID) const;

  TCmapPlatforms fPlatforms;
};

} // namespace qv
