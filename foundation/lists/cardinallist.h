#pragma once
// The list of unsigned 32-bit ids (fonts, collections, tags, groups) that
// requests and replies carry, with its tagged blob form and a text form.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TCardinalList : public std::vector<uint32_t> {
public:
  using std::vector<uint32_t>::vector;

  int32_t Count() const { return static_cast<int32_t>(size()); }
  int32_t Add(uint32_t aValue);
  // Appends only a value not in the list yet.
  void AddUnique(uint32_t aValue);
  int32_t IndexOf(uint32_t aValue) const;
  void Assign(const TCardinalList& aSource);

  // Tagged form: column count 1 (ShortInt), id count (Integer), an empty
  // column name (String), then each id (Cardinal).
  std::string Serialize() const;
  // Replaces the contents from a tagged blob; false when anything in it is
  // wrong. Never raises, and a count the blob cannot hold allocates nothing.
  bool DeSerialize(std::string_view aString);
  bool DeSerialize(const void* aBuffer, size_t aSize);

  // "1,2,4294967295"; empty for an empty list.
  std::string ToCommaSeparated() const;
  // Delimited-text rules: commas and blanks separate, double quotes group;
  // each item trimmed; an item that is no 32-bit number becomes 0.
  void FromCommaSeparated(std::string_view aString);
};

} // namespace qv
