/*
 * Turns comma-separated text into a list of tag names sorted by CompareNames, and back. Text first
 * goes through CleanName, then joins the list singly through Add or in bulk through AssignUnique.
 * Lookups are binary searches, so fItems must stay in CompareNames order after each change. The
 * hash and equality functors fold the same letters as CompareNames, which makes the bulk route and
 * the single route agree on what counts as a duplicate.
 */
#include "service/utils/taglist.h"

#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <unordered_set>

namespace qv {

std::string LeftChars(std::string_view aText, std::size_t aCount) {
  if (Utf16Length(aText) <= aCount)
    return std::string(aText);
  std::u16string wide = Utf8ToUtf16(aText);
  wide.resize(aCount);
  // A high surrogate left at the cut has lost its low half, so it goes too. With aCount 2, "a"
  // followed by U+1F600 is cut to 0061 D83D and comes back as just "a".
  if (!wide.empty() && wide.back() >= 0xD800 && wide.back() <= 0xDBFF)
    wide.pop_back();
  return Utf16ToUtf8(wide);
}

namespace {

unsigned char FoldCase(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + 32) : u;
}

} // namespace

// Names that CompareNames calls equal must hash alike, or AssignUnique would keep both; folding
// each byte before it is mixed in ensures that.
std::size_t TTagNameHash::operator()(std::string_view aName) const noexcept {
  // FNV-1a over the folded bytes.
  uint64_t hash = 14695981039346656037ULL;
  for (char c : aName) {
    hash ^= FoldCase(c);
    hash *= 1099511628211ULL;
  }
  return static_cast<std::size_t>(hash);
}

bool TTagNameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  return TTagStringList::CompareNames(a, b) == 0;
}

// A UTF-8 character never has more UTF-16 units than bytes, so a byte length within the limit
// needs no count. A longer text is cut before it is trimmed: blanks exposed by the cut go, but
// leading blanks use up the limit.
std::string TTagStringList::CleanName(std::string_view aText) {
  // Most names are short: they are trimmed in place, without a copy first.
  if (aText.size() <= kMaxNameLength)
    return std::string(Trim(aText));
  return std::string(Trim(LeftChars(aText, kMaxNameLength)));
}

int TTagStringList::CompareNames(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned bytes put non-ASCII text after ASCII whether or not char is signed.
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y + 32);
    if (x != y)
      return x < y ? -1 : 1;
  }
  // With one name a prefix of the other, the shorter comes first: "Tag" against "tags" gives -1.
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
  // LowerBound gives the first name not less than aName, which may be a different one or the end,
  // so equality is still checked.
  return at < fItems.size() && CompareNames(fItems[at].Name, aName) == 0 ? static_cast<int>(at) : -1;
}

int TTagStringList::Add(std::string_view aText) {
  std::string name = CleanName(aText);
  if (name.empty())
    return -1;
  const std::size_t at = LowerBound(name);
  // The held spelling and its number stay as they are; adding "ROCK" to a list with "Rock" changes
  // nothing.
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

void TTagStringList::AssignUnique(std::vector<TItem> aItems) {
  // Names are seen through views into aItems, which does not move while
  // they are collected: each name is kept or dropped in one hash lookup
  // instead of a sorted insert that shifts the list.
  std::vector<TItem> kept;
  kept.reserve(aItems.size());
  {
    std::unordered_set<std::string_view, TTagNameHash, TTagNameEqual> seen;
    seen.reserve(aItems.size());
    std::vector<bool> keep(aItems.size(), false);
    for (std::size_t i = 0; i < aItems.size(); ++i)
      keep[i] = !aItems[i].Name.empty() && seen.insert(std::string_view(aItems[i].Name)).second;
    // The views must be gone before the names are moved out: a short string can keep its bytes
    // inside the object, and moving it would change what the set sees.
    seen.clear();
    for (std::size_t i = 0; i < aItems.size(); ++i)
      if (keep[i])
        kept.push_back(std::move(aItems[i]));
  }
  // Names are unique without regard to case now, so the order is total.
  std::sort(kept.begin(), kept.end(),
            [](const TItem& a, const TItem& b) { return CompareNames(a.Name, b.Name) < 0; });
  fItems = std::move(kept);
}

void TTagStringList::SetTagString(std::string_view aText) {
  std::vector<TItem> items;
  items.reserve(static_cast<std::size_t>(std::count(aText.begin(), aText.end(), ',')) + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = aText.find(',', start);
    // Empty pieces are collected too and dropped by AssignUnique, so "a,,b" gives two names and an
    // empty text clears the list.
    items.push_back(
        TItem{CleanName(aText.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)),
              0});
    if (comma == std::string_view::npos)
      break;
    start = comma + 1;
  }
  AssignUnique(std::move(items));
}

void TTagStringList::FromTagIds(const TCardinalList& aList) {
  std::vector<TItem> items;
  items.reserve(aList.size());
  // The list is sorted by name, not by number: with eleven ids "Tag10" stands before "Tag2". A
  // list index is therefore not a position in aList, and the id has to be read through Objects.
  for (std::size_t i = 0; i < aList.size(); ++i)
    items.push_back(TItem{"Tag" + std::to_string(i), aList[i]});
  AssignUnique(std::move(items));
}

} // namespace qv
