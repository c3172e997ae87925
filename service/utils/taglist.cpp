#include "service/utils/taglist.h"

#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>

namespace qv {

std::string LeftChars(std::string_view aText, std::size_t aCount) {
  if (Utf16Length(aText) <= aCount)
    return std::string(aText);
  std::u16string wide = Utf8ToUtf16(aText);
  wide.resize(aCount);
  if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
    wide.pop_back();
  return Utf16ToUtf8(wide);
}

std::string TTagStringList::CleanName(std::string_view aText) {
  return std::string(Trim(LeftChars(aText, kMaxNameLength)));
}

int TTagStringList::CompareNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y + 32);
    if (x != y)
      return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

std::size_t TTagStringList::LowerBound(std::string_view aName) const {
  return static_cast<std::size_t>(
      std::lower_bound(fItems.begin(), fItems.end(), aName,
                       [](const TItem& item, std::string_view name) { return CompareNames(item.Name, name) < 0; }) -
      fItems.begin());
}

int TTagStringList::IndexOf(std::string_view aName) const {
  const std::size_t at = LowerBound(aName);
  return at < fItems.size() && CompareNames(fItems[at].Name, aName) == 0 ? static_cast<int>(at) : -1;
}

int TTagStringList::Add(std::string_view aText) {
  std::string name = CleanName(aText);
  if (name.empty())
    return -1;
  const std::size_t at = LowerBound(name);
  if (at < fItems.size() && CompareNames(fItems[at].Name, name) == 0)
    return static_cast<int>(at);
  fItems.insert(fItems.begin() + static_cast<std::ptrdiff_t>(at), TItem{std::move(name), 0});
  return static_cast<int>(at);
}

std::string TTagStringList::TagString() const {
  std::string text;
  for (const TItem& item : fItems) {
    if (!text.empty())
      text += ", ";
    text += item.Name;
  }
  return text;
}

void TTagStringList::SetTagString(std::string_view aText) {
  Clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = aText.find(',', start);
    Add(aText.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos)
      break;
    start = comma + 1;
  }
}

void TTagStringList::FromTagIds(const TCardinalList& aList) {
  Clear();
  for (std::size_t i = 0; i < aList.size(); ++i) {
    const int at = Add("Tag" + std::to_string(i));
    fItems[static_cast<std::size_t>(at)].Object = aList[i];
  }
}

} // namespace qv
