#pragma once
// TTagStringList: the one place where a line of tag names typed by a user
// ("Serif, sans ,SERIF") is cut into clean tag names. Entries are trimmed,
// at most 128 characters, never empty, unique and kept sorted without
// regard to case; only the comma separates (blanks and quotation marks are
// part of a name).
//
// Case is folded in the ASCII range only, as SQLite's NOCASE collation does
// when the service looks tag names up, so that the list and the catalogue
// agree on which names are the same.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TCardinalList;

QV_DECLARE_EXCEPTION(ETagStringListException, Exception);

class TTagStringList : public TObjectEx {
  QV_OBJECT(TTagStringList, ETagStringListException)

public:
  static constexpr size_t kMaxTagLength = 128;  // characters

  struct TEntry {
    std::string Name;  // UTF-8
    uint32_t Id = 0;   // the entry's object: a tag id (FromTagIds), else 0
  };

  TTagStringList() = default;

  // Cuts aText to its first 128 characters, trims it and adds it in sorted
  // position; returns its index, or that of the entry already held for a
  // name equal without regard to case, or -1 for a name that is empty.
  int Add(std::string_view aText, uint32_t aId = 0);
  void Clear() { fEntries.clear(); }
  void Delete(int aIndex);
  // The index of the name, compared without regard to case; -1 when absent.
  int IndexOf(std::string_view aName) const;

  int Count() const { return static_cast<int>(fEntries.size()); }
  const TEntry& Entry(int aIndex) const;
  const std::string& Strings(int aIndex) const { return Entry(aIndex).Name; }
  uint32_t Objects(int aIndex) const { return Entry(aIndex).Id; }

  // The names in list order joined by ", ".
  std::string TagString() const;
  // Replaces the contents with the pieces of aText split at every comma.
  void SetTagString(std::string_view aText);

  // Clears, then adds "Tag<i>" with the id at position i as its object for
  // every id; the names are placeholders (they sort as text).
  void FromTagIds(const TCardinalList& aList);

  // Orders two names without regard to ASCII case (<0, 0, >0).
  static int CompareNames(std::string_view a, std::string_view b);

private:
  std::vector<TEntry> fEntries;
};

} // namespace qv
