#pragma once
// TTagStringList: the one place where a line of tag names typed by a user
// becomes clean tag names. Only the comma separates (blanks and quotation
// marks are part of a name); every name is cut to 128 characters and
// trimmed; empty names are dropped and a name equal to one held, without
// regard to case, is ignored. The list is kept sorted without regard to case.
//
// Case is compared for A-Z only, as the catalogue's NOCASE collation does, so
// that the list and the catalogue agree on which names are the same.
#include "foundation/lists/cardinallist.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The first aCount characters (UTF-16 code units, as the catalogue and the
// wire count them) of a UTF-8 text; a surrogate pair is never cut in half.
std::string LeftChars(std::string_view aText, std::size_t aCount);

// Hashing and equality of tag names without regard to case (A-Z), in step
// with TTagStringList::CompareNames, for lookups that must stay linear.
struct TTagNameHash {
  std::size_t operator()(std::string_view aName) const noexcept;
};
struct TTagNameEqual {
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

class TTagStringList {
public:
  static constexpr std::size_t kMaxNameLength = 128;  // characters (UTF-16 code units)

  // Adds the cleaned text in sorted position and returns its index; for a
  // name already held, or one that is empty after cleaning, nothing is
  // added (the held name's index, or -1).
  int Add(std::string_view aText);
  // The index of a name, without regard to case; -1 when absent.
  int IndexOf(std::string_view aName) const;
  void Clear() { fItems.clear(); }

  // The names in list order joined by ", ".
  std::string TagString() const;
  // Replaces the contents with the comma-separated pieces of aText; linear
  // in the number of pieces apart from one sort, however many there are.
  void SetTagString(std::string_view aText);
  // Placeholder names "Tag0", "Tag1", ... each carrying the id at that
  // position of aList as its object.
  void FromTagIds(const TCardinalList& aList);

  std::size_t Count() const { return fItems.size(); }
  const std::string& Strings(std::size_t aIndex) const { return fItems.at(aIndex).Name; }
  // The number carried with a name (a tag id; -1 when unknown).
  int64_t Objects(std::size_t aIndex) const { return fItems.at(aIndex).Object; }
  void SetObject(std::size_t aIndex, int64_t aValue) { fItems.at(aIndex).Object = aValue; }

  // The text as it is kept: the first 128 characters, trimmed.
  static std::string CleanName(std::string_view aText);
  // -1, 0 or 1: a compared with b without regard to case (A-Z).
  static int CompareNames(std::string_view a, std::string_view b);

private:
  struct TItem {
    std::string Name;
    int64_t Object = 0;
  };
  // Where aName is or would go.
  std::size_t LowerBound(std::string_view aName) const;
  // Replaces the contents with aItems, cleaned already: the first of names
  // equal without regard to case stays, then the list is sorted.
  void AssignUnique(std::vector<TItem> aItems);

  std::vector<TItem> fItems;
};

} // namespace qv
