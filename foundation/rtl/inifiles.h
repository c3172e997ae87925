#pragma once
// TMemIniFile: an INI document held in memory. Sections of "key=value"
// lines; section and key names are compared without regard to ASCII case.
//
// Reading text: lines end with CR, LF or CR LF; each line is trimmed; empty
// lines and lines starting with ";" are skipped; "[name]" opens a section
// (a name seen before continues that section); a line with "=" inside a
// section is a key and its value, both trimmed; every other line (no "=",
// an empty key, anything before the first section) is skipped. The first
// line of a key wins over later ones. Values are kept as written: quotes
// have no meaning.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EIniFileException, Exception);

class TMemIniFile : public TObjectEx {
  QV_OBJECT(TMemIniFile, EIniFileException)

public:
  TMemIniFile() = default;
  explicit TMemIniFile(std::string_view aText) { SetText(aText); }

  // Replaces the whole document with the one in aText.
  void SetText(std::string_view aText);
  // The document with CR LF line ends: "[section]", then "key=value" lines,
  // sections in the order they were made.
  std::string Text() const;
  void Clear() { fSections.clear(); }

  bool SectionExists(std::string_view aSection) const;
  bool ValueExists(std::string_view aSection, std::string_view aKey) const;
  // Names as first written.
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(std::string_view aSection) const;

  std::string ReadString(std::string_view aSection, std::string_view aKey, std::string_view aDefault) const;
  // Decimal, or hexadecimal after "$" or "0x"; aDefault for a missing key
  // or a value that is not an integer.
  int32_t ReadInteger(std::string_view aSection, std::string_view aKey, int32_t aDefault) const;
  // An integer other than 0 is true; otherwise as ReadInteger with aDefault.
  bool ReadBool(std::string_view aSection, std::string_view aKey, bool aDefault) const;

  // Adds or replaces; the section is made when missing.
  void WriteString(std::string_view aSection, std::string_view aKey, std::string_view aValue);
  void WriteInteger(std::string_view aSection, std::string_view aKey, int32_t aValue);
  // Written as 1 or 0.
  void WriteBool(std::string_view aSection, std::string_view aKey, bool aValue);
  void EraseSection(std::string_view aSection);
  void DeleteKey(std::string_view aSection, std::string_view aKey);

  // Whether two names are equal without regard to ASCII case.
  static bool SameName(std::string_view a, std::string_view b);

private:
  struct TKey {
    std::string Name;
    std::string Value;
  };
  struct TSection {
    std::string Name;
    std::vector<TKey> Keys;
  };

  // The first item of aList whose Name is aName, or null (for sections and keys).
  template <class L>
  static auto FindNamed(L& aList, std::string_view aName) -> decltype(&aList[0]) {
    for (auto& item : aList)
      if (SameName(item.Name, aName))
        return &item;
    return nullptr;
  }
  TSection* FindSection(std::string_view aSection) { return FindNamed(fSections, aSection); }
  const TSection* FindSection(std::string_view aSection) const { return FindNamed(fSections, aSection); }
  template <class S>
  static auto FindKey(S& aSection, std::string_view aKey) {
    return FindNamed(aSection.Keys, aKey);
  }
  TSection& AddSection(std::string_view aSection);

  std::vector<TSection> fSections;
};

} // namespace qv
