/*
 * Stores 32-bit ids in a vector and converts them to and from a tagged binary blob and
 * comma-separated text. Writing and reading the blob must keep the same field order, since the
 * reader takes the fields in sequence. Reading text runs in three stages: it is split into items,
 * each item is trimmed, and each is parsed to a number, with 0 standing for whatever does not
 * parse.
 */
#include "foundation/lists/cardinallist.h"

#include "foundation/utils/serialization.h"

#include <algorithm>

namespace qv {

int32_t TCardinalList::Add(uint32_t aValue) {
  push_back(aValue);
  return Count() - 1;
}

void TCardinalList::AddUnique(uint32_t aValue) {
  if (IndexOf(aValue) < 0)
    push_back(aValue);
}

int32_t TCardinalList::IndexOf(uint32_t aValue) const {
  // A linear scan for the first match, so filling a list through AddUnique takes quadratic time.
  auto it = std::find(begin(), end(), aValue);
  return it == end() ? -1 : static_cast<int32_t>(it - begin());
}

void TCardinalList::Assign(const TCardinalList& aSource) {
  // A vector's assign must not be given iterators into itself, so self-assignment is skipped.
  if (&aSource != this)
    assign(aSource.begin(), aSource.end());
}

std::string TCardinalList::Serialize() const {
  TBinarySerializer w;
  w.WriteShortInt(1);
  w.WriteInteger(Count());
  w.WriteString(std::string_view());
  for (uint32_t id : *this)
    w.WriteCardinal(id);
  return w.AsRawByteString();
}

bool TCardinalList::DeSerialize(std::string_view aString) { return DeSerialize(aString.data(), aString.size()); }

bool TCardinalList::DeSerialize(const void* aBuffer, size_t aSize) {
  try {
    TBinaryDeSerializer r(aBuffer, aSize);
    if (r.ReadInteger() != 1)
      TObjectEx::RaiseError("TCardinalList can have only 1 column");
    // Each id is at least a one-byte integer value.
    const uint32_t count = r.ReadCount(TBinaryDeSerializer::kMinFixedValueSize);
    // The list is resized before the ids are read, so a read that fails in the loop leaves the ids
    // read so far followed by zeros.
    assign(count, 0);
    r.ReadString();
    for (uint32_t i = 0; i < count; ++i)
      (*this)[i] = static_cast<uint32_t>(r.ReadInteger());
    return true;
  } catch (const Exception&) {
    return false;
  }
}

std::string TCardinalList::ToCommaSeparated() const {
  std::string text;
  for (uint32_t id : *this) {
    if (!text.empty())
      text += ',';
    text += std::to_string(id);
  }
  return text;
}

namespace {

bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ')
    s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ')
    s.remove_suffix(1);
  return s;
}

// Decimal, optionally signed. Values up to 4294967295 are taken as they are;
// negative values of the 32-bit range wrap as a signed id would.
uint32_t ParseId(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty())
    return 0;
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return 0;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps the 64-bit value from overflowing on long digit strings.
    if (value > UINT32_MAX)
      return 0;
  }
  // -1 gives 4294967295 and -2147483648 gives 2147483648; anything lower gives 0.
  if (negative)
    return value <= 0x80000000u ? static_cast<uint32_t>(0 - value) : 0;
  return value <= UINT32_MAX ? static_cast<uint32_t>(value) : 0;
}

// The runtime's delimited-text split with "," as delimiter and '"' as quote,
// blanks also separating. The text ends at a NUL character.
std::vector<std::string> SplitDelimited(std::string_view aText) {
  const size_t end = std::min(aText.find('\0'), aText.size());
  const std::string_view text = aText.substr(0, end);
  std::vector<std::string> items;
  size_t p = 0;
  // Reading past the end yields NUL, which IsBlank rejects, so the blank-skipping loops stop there
  // without a bounds check of their own.
  auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  while (IsBlank(at(p)))
    ++p;
  while (p < text.size()) {
    std::string item;
    if (at(p) == '"') {
      ++p;
      for (;;) {
        if (p >= text.size())
          break;
        if (text[p] == '"') {
          // A doubled quote inside quotes stands for one quote character: "a""b" gives a"b.
          if (at(p + 1) == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        item += text[p++];
      }
    } else {
      const size_t start = p;
      while (p < text.size() && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',')
        ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    while (IsBlank(at(p)))
      ++p;
    if (at(p) == ',') {
      // A comma as the last character still opens an empty item, so "1," gives two items and the
      // list 1, 0.
      if (p + 1 >= text.size())
        items.emplace_back();
      do
        ++p;
      while (IsBlank(at(p)));
    }
  }
  return items;
}

} // namespace

void TCardinalList::FromCommaSeparated(std::string_view aString) {
  clear();
  for (const std::string& item : SplitDelimited(aString))
    push_back(ParseId(Trim(item)));
}

} // namespace qv
