#include "service/utils/taglist.h"

#include "foundation/lists/cardinallist.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>

namespace qv {

namespace {

unsigned char Fold(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// The first aCount characters (code points) of UTF-8 text.
std::string_view FirstChars(std::string_view aText, size_t aCount) {
  size_t at = 0;
  for (size_t chars = 0; at < aText.size(); ++at) {
    // A character starts at every byte that is not a continuation byte.
    if ((static_cast<unsigned char>(aText[at]) & 0xC0) != 0x80 && chars++ == aCount)
      break;
  }
  return aText.substr(0, at);
}

} // namespace

int TTagStringList::CompareNames(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = Fold(a[i]), y = Fold(b[i]);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int TTagStringList::Add(std::string_view aText, uint32_t aId) {
  const std::string_view name = Trim(FirstChars(aText, kMaxTagLength));
  if (name.empty())
    return -1;
  auto at = std::lower_bound(fEntries.begin(), fEntries.end(), name,
                             [](const TEntry& e, std::string_view n) { return CompareNames(e.Name, n) < 0; });
  if (at != fEntries.end() && CompareNames(at->Name, name) == 0)
    return static_cast<int>(at - fEntries.begin());
  at = fEntries.insert(at, TEntry{std::string(name), aId});
  return static_cast<int>(at - fEntries.begin());
}

void TTagStringList::Delete(int aIndex) {
  Entry(aIndex);
  fEntries.erase(fEntries.begin() + aIndex);
}

int TTagStringList::IndexOf(std::string_view aName) const {
  auto at = std::lower_bound(fEntries.begin(), fEntries.end(), aName,
                             [](const TEntry& e, std::string_view n) { return CompareNames(e.Name, n) < 0; });
  return at != fEntries.end() && CompareNames(at->Name, aName) == 0 ? static_cast<int>(at - fEntries.begin()) : -1;
}

const TTagStringList::TEntry& TTagStringList::Entry(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseError("List index out of bounds (%d)", {aIndex});
  return fEntries[static_cast<size_t>(aIndex)];
}

std::string TTagStringList::TagString() const {
  std::string text;
  for (const TEntry& entry : fEntries) {
    if (!text.empty())
      text += ", ";
    text += entry.Name;
  }
  return text;
}

void TTagStringList::SetTagString(std::string_view aText) {
  fEntries.clear();
  size_t at = 0;
  for (;;) {
    const size_t comma = aText.find(',', at);
    Add(aText.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
    if (comma == std::string_view::npos)
      break;
    at = comma + 1;
  }
}

void TTagStringList::FromTagIds(const TCardinalList& aList) {
  fEntries.clear();
  for (size_t i = 0; i < aList.size(); ++i)
    Add("Tag" + std::to_string(i), aList[i]);
}

} // namespace qv
