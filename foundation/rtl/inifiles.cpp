/*
 * Parses INI text into an ordered list of sections, each with an ordered list of keys, and answers
 * reads, edits and writing back from that list. Reads and edits find names by linear search
 * through the same case-insensitive comparison. Integers and booleans are stored as text too, and
 * are converted only when read.
 */
#include "foundation/rtl/inifiles.h"

#include "foundation/rtl/sysutils.h"

#include <algorithm>

namespace qv {

namespace {

// Only A to Z are folded; bytes of non-ASCII characters must match exactly.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool TMemIniFile::SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

void TMemIniFile::SetText(std::string_view aText) {
  fSections.clear();
  // Points into fSections, which may reallocate when a section is added; it is therefore
  // reassigned from AddSection's result straight away.
  TSection* current = nullptr;
  size_t at = 0;
  // A position equal to the size is still valid and yields one empty line, which is skipped; the
  // next step moves past the size and ends the loop.
  while (at <= aText.size()) {
    size_t end = aText.find_first_of("\r\n", at);
    if (end == std::string_view::npos)
      end = aText.size();
    const std::string_view line = Trim(aText.substr(at, end - at));
    // CR LF is one line end; a lone CR or LF is one as well.
    at = end + (end + 1 < aText.size() && aText[end] == '\r' && aText[end + 1] == '\n' ? 2 : 1);
    if (line.empty() || line.front() == ';')
      continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      const std::string_view name = Trim(line.substr(1, line.size() - 2));
      current = FindSection(name);
      if (!current)
        current = &AddSection(name);
      continue;
    }
    const size_t equals = line.find('=');
    if (!current || equals == std::string_view::npos)
      continue;
    const std::string_view key = Trim(line.substr(0, equals));
    if (key.empty() || FindKey(*current, key))
      continue;
    // Only the first "=" separates, so "a=b=c" stores key "a" with value "b=c".
    current->Keys.push_back({std::string(key), std::string(Trim(line.substr(equals + 1)))});
  }
}

// Comments and skipped lines were never stored, so loading a text and writing it back drops them
// and merges repeated sections.
std::string TMemIniFile::Text() const {
  std::string text;
  for (const TSection& section : fSections) {
    text += "[" + section.Name + "]\r\n";
    for (const TKey& key : section.Keys)
      text += key.Name + "=" + key.Value + "\r\n";
  }
  return text;
}

// The reference holds only until fSections next changes; callers must not keep it. No check for an
// existing name is made here, so they search first.
TMemIniFile::TSection& TMemIniFile::AddSection(std::string_view aSection) {
  fSections.push_back({std::string(aSection), {}});
  return fSections.back();
}

bool TMemIniFile::SectionExists(std::string_view aSection) const { return FindSection(aSection) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view aSection, std::string_view aKey) const {
  const TSection* section = FindSection(aSection);
  return section && FindKey(*section, aKey);
}

std::vector<std::string> TMemIniFile::ReadSections() const {
  std::vector<std::string> names;
  for (const TSection& section : fSections)
    names.push_back(section.Name);
  return names;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view aSection) const {
  std::vector<std::string> names;
  if (const TSection* section = FindSection(aSection))
    for (const TKey& key : section->Keys)
      names.push_back(key.Name);
  return names;
}

std::string TMemIniFile::ReadString(std::string_view aSection, std::string_view aKey,
                                    std::string_view aDefault) const {
  const TSection* section = FindSection(aSection);
  const TKey* key = section ? FindKey(*section, aKey) : nullptr;
  // A key with an empty value counts as present and returns "", not the default.
  return std::string(key ? std::string_view(key->Value) : aDefault);
}

int32_t TMemIniFile::ReadInteger(std::string_view aSection, std::string_view aKey, int32_t aDefault) const {
  const TSection* section = FindSection(aSection);
  const TKey* key = section ? FindKey(*section, aKey) : nullptr;
  int32_t value = 0;
  return key && TryStrToInt(key->Value, value) ? value : aDefault;
}

bool TMemIniFile::ReadBool(std::string_view aSection, std::string_view aKey, bool aDefault) const {
  // The default travels as 1 or 0, so a missing key gives back exactly aDefault.
  return ReadInteger(aSection, aKey, aDefault ? 1 : 0) != 0;
}

// Names and values are stored as given, without the trimming SetText does. Replacing a value keeps
// the key's position and original spelling.
void TMemIniFile::WriteString(std::string_view aSection, std::string_view aKey, std::string_view aValue) {
  TSection* found = FindSection(aSection);
  TSection& section = found ? *found : AddSection(aSection);
  if (TKey* key = FindKey(section, aKey))
    key->Value = std::string(aValue);
  else
    section.Keys.push_back({std::string(aKey), std::string(aValue)});
}

void TMemIniFile::WriteInteger(std::string_view aSection, std::string_view aKey, int32_t aValue) {
  WriteString(aSection, aKey, std::to_string(aValue));
}

void TMemIniFile::WriteBool(std::string_view aSection, std::string_view aKey, bool aValue) {
  WriteString(aSection, aKey, aValue ? "1" : "0");
}

// An unknown name changes nothing.
void TMemIniFile::EraseSection(std::string_view aSection) {
  std::erase_if(fSections, [&](const TSection& s) { return SameName(s.Name, aSection); });
}

// The section stays even when its last key goes, so SectionExists remains true and Text still
// writes its header.
void TMemIniFile::DeleteKey(std::string_view aSection, std::string_view aKey) {
  if (TSection* section = FindSection(aSection))
    std::erase_if(section->Keys, [&](const TKey& k) { return SameName(k.Name, aKey); });
}

} // namespace qv
