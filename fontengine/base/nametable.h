#pragma once
// The sfnt 'name' table as a tree platform/encoding -> language -> name ID,
// one text per leaf (UTF-8 in memory), read and written in format 0, with the
// best-name rules the font importer and the font lists use.
//
// Platform strings: 0 and 3 are UTF-16 big-endian; 3 with encodings 3, 4 and
// 5 hold code page 936, 950 or 949 bytes, one byte per 16-bit unit when
// written (so a read-write round trip keeps them); 1 is Mac OS Roman; the
// other platforms are single bytes of the ANSI code page.
#include "fontengine/base/fonttable.h"
#include "fontengine/base/namelists.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TNameField {
public:
  uint16_t NameID = 0;
  std::string NameString;
};

class TNameLanguageList {
public:
  uint16_t LanguageID = 0;

  int32_t Count() const { return static_cast<int32_t>(fNames.size()); }
  TNameField& Get(int32_t aIndex) const;
  // Stored up to its first U+0000.
  void SetNameString(uint16_t aNameID, std::string_view aNameString);
  bool GetNameString(uint16_t aNameID, std::string& aNameString) const;
  void DeleteNameString(uint16_t aNameID);
  bool ContainsNameId(uint16_t aNameID) const;
  void Delete(int32_t aIndex);
  void Clear() { fNames.clear(); }
  void Assign(const TNameLanguageList& aSource, uint16_t aSourcePlatformID, uint16_t aDestPlatformID);

private:
  TNameField* Find(uint16_t aNameID) const;
  std::vector<std::unique_ptr<TNameField>> fNames;
};

class TNamePlatformList {
public:
  uint16_t PlatformID = 0;
  uint16_t PlatformSpecificEncodingID = 0;

  int32_t Count() const { return static_cast<int32_t>(fLanguages.size()); }
  TNameLanguageList& Get(int32_t aIndex) const;
  void SetNameStringEx(uint16_t aLanguageID, uint16_t aNameID, std::string_view aNameString);
  bool GetNameStringEx(uint16_t aLanguageID, uint16_t aNameID, std::string& aNameString) const;
  TNameLanguageList* GetNameLanguageList(uint16_t aLanguageID) const;
  TNameLanguageList& AddLanguage(uint16_t aLanguageID);
  void Remove(TNameLanguageList* aList);
  void Delete(int32_t aIndex);
  void DeleteNameString(uint16_t aLanguageID, uint16_t aNameID);
  bool ContainsNameId(uint16_t aNameID) const;
  void Clear() { fLanguages.clear(); }
  void Assign(const TNamePlatformList& aSource);

private:
  std::vector<std::unique_ptr<TNameLanguageList>> fLanguages;
};

enum TValidNameIds : uint8_t { vniAll, vniFontSpecific, vniSubfamily, vniPostScript };

class TNameList {
public:
  int32_t Count() const { return static_cast<int32_t>(fPlatforms.size()); }
  TNamePlatformList& Get(int32_t aIndex) const;
  // Appends a new empty entry (no duplicate check).
  TNamePlatformList& AddPlatform(uint16_t aPlatformID, uint16_t aEncodingID);
  TNamePlatformList* GetNamePlatformList(uint16_t aPlatformID, uint16_t aEncodingID) const;
  void DeletePlatform(uint16_t aPlatformID, uint16_t aEncodingID);
  void SetNameString(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID, uint16_t aNameID,
                     std::string_view aNameString);
  // FontException "Name string not found!" when any level is missing.
  void DeleteNameString(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID, uint16_t aNameID);
  uint16_t GetNextAvailableFontSpecificNameId() const;
  void FromSingleNameList(const TSingleNameList& aNames, uint16_t aNameID);
  uint16_t ForceNameString(const TSingleNameList& aNames, TValidNameIds aValidNameIds);
  void Clear() { fPlatforms.clear(); }

private:
  std::vector<std::unique_ptr<TNamePlatformList>> fPlatforms;
};

// One flattened record as the writer stores it.
class TExtendedNameField {
public:
  TExtendedNameField(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID, uint16_t aNameID,
                     std::u16string aEncoded);

  // The string as it will be stored: UTF-16 code units for platforms 0 and
  // 3, one byte per unit (U+0000..U+00FF) for the others.
  const std::u16string& NameString() const { return FNameString; }
  void SetNameString(std::u16string aValue);
  uint16_t PlatformID() const { return FPlatformID; }
  void SetPlatformID(uint16_t aValue);
  bool TwoByte() const { return FPlatformID == 0 || FPlatformID == 3; }
  int32_t GetEmbeddedFieldStringOffset() const;

  uint16_t PlatformSpecificEncodingID;
  uint16_t LanguageID;
  uint16_t NameID;
  int32_t StringLength = 0;  // bytes
  int32_t StringOffset = 0;
  TExtendedNameField* EmbeddedField = nullptr;
  int32_t EmbeddedOffset = 0;  // characters into the embedding string

private:
  void Recalculate() { StringLength = static_cast<int32_t>(FNameString.size()) * (TwoByte() ? 2 : 1); }
  std::u16string FNameString;
  uint16_t FPlatformID;
};

class TExtendedNameFieldList {
public:
  explicit TExtendedNameFieldList(const TNameList& aNameList);

  int32_t Count() const { return static_cast<int32_t>(fFields.size()); }
  TExtendedNameField& Get(int32_t aIndex) const { return *fFields.at(static_cast<size_t>(aIndex)); }
  void AddExtendedNameField(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID, uint16_t aNameID,
                            std::string_view aNameString);
  // Shares strings that occur inside longer ones, sorts the records and
  // gives the others their storage offsets.
  void CalculateOffsets();

private:
  std::vector<std::unique_ptr<TExtendedNameField>> fFields;
};

struct TAdditionalFontNameInfo {
  std::string PreferredFamily, PreferredSubfamily, UniqueFontIdentifier, Copyright, Trademark, VersionString,
      Description, FontManufacturerName, FontVendorLink, FontDesigner, FontDesignerLink, LicenseAgreement,
      LicenseAgreementLink;
};

class TTableName : public TFontTable {
public:
  // FontException "Creating Fonttable %s with tag %s" for another tag.
  explicit TTableName(std::string_view aTableTag = "name");

  TNameList NameList;

  int32_t PlatformCount() const { return NameList.Count(); }
  TNamePlatformList& GetPlatforms(int32_t aIndex) const { return NameList.Get(aIndex); }
  void Clear() { NameList.Clear(); }

  // From the stream's position to its end.
  void LoadFromStream(TStream& aStream) override;
  // Only name IDs 1, 2, 4, 6, 16 and 17, without warnings.
  void LoadFromStreamLight(TStream& aStream);
  // Refuses a table whose string storage, a string or its record count does
  // not fit the format's 16-bit fields ("One or more naming fields too
  // large. Check fields in Font Properties dialog.") before writing anything.
  void SaveToStream(TStream& aStream) override;

  TNamePlatformList* GetPlatform(int32_t aPlatformID, int32_t aEncodingID) const;
  TNamePlatformList& AddPlatform(uint16_t aPlatformID, uint16_t aEncodingID) {
    return NameList.AddPlatform(aPlatformID, aEncodingID);
  }
  void DeletePlatform(uint16_t aPlatformID, uint16_t aEncodingID) { NameList.DeletePlatform(aPlatformID, aEncodingID); }
  void DeleteNameString(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID, uint16_t aNameID) {
    NameList.DeleteNameString(aPlatformID, aEncodingID, aLanguageID, aNameID);
  }
  void SetNameString(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID, uint16_t aNameID,
                     std::string_view aNameString) {
    NameList.SetNameString(aPlatformID, aEncodingID, aLanguageID, aNameID, aNameString);
  }
  void FromSingleNameList(const TSingleNameList& aNames, uint16_t aNameID) {
    NameList.FromSingleNameList(aNames, aNameID);
  }
  void ChangePlatform(uint16_t aPlatformID, uint16_t aSourceEncodingID, uint16_t aDestEncodingID);
  void RemoveEmptyLanguageLists();

  void FillSingleNameList(TSingleNameList& aNames, uint16_t aNameID, bool aIsSymbol) const;
  std::string GetBestNameString(bool aIsSymbol, uint16_t aNameID) const;
  TAdditionalFontNameInfo GetAdditionalFontNameInfoEx(int32_t aPrefPlatformID, int32_t aPrefEncodingID) const;
  void AddFontNameInfo(TGeneralFontInfoItem& aItem, int32_t aPrefPlatformID, int32_t aPrefEncodingID) const;

private:
  void Load(TStream& aStream, bool aLight);
  TNamePlatformList* PreferredPlatform() const;
};

} // namespace qv::fontengine
