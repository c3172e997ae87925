/*
 * Turns typed selections into a list of code points and back, and sorts, thins out and compares
 * such lists. Both assigning methods run the same Parse, which returns an error text; one throws
 * it, the other reduces it to a bool. Parse empties the list before reading, so the former content
 * is lost even when the text turns out to be malformed. The sorting methods reorder the list
 * itself and notify only when something changed.
 */
#include "fontengine/base/characterselection.h"

#include "fontengine/base/glyphnames.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <unordered_set>

namespace qv::fontengine {

namespace {

// Number of characters of the remaining text quoted in an error message.
constexpr size_t kContextLength = 16;

// An x counts only straight after a leading 0, so "0x41" is one token while "x41" is none. A '-'
// is not accepted, which lets it separate the ends of a range.
bool IsTokenCharacter(char32_t c, std::u32string_view aToken) {
  return c == '$' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') ||
         (c == 'x' && aToken == U"0");
}

void SkipSpaces(std::u32string_view& aRest) {
  while (!aRest.empty() && aRest.front() == ' ')
    aRest.remove_prefix(1);
}

// Spaces, then the characters of one value; -1 when they are no number.
int64_t ReadToken(std::u32string_view& aRest) {
  SkipSpaces(aRest);
  size_t n = 0;
  while (n < aRest.size() && IsTokenCharacter(aRest[n], aRest.substr(0, n)))
    ++n;
  const std::string token = Utf32ToUtf8(aRest.substr(0, n));
  // The characters are consumed even if they form no number, so InvalidValue sees what follows
  // them.
  aRest.remove_prefix(n);
  return DisplayTextToCodePoint(token);
}

std::string Text(std::u32string_view aText) { return Utf32ToUtf8(aText); }

// The error of a value that is no code point, as step 3 of the grammar reads.
std::string InvalidValue(int64_t aValue, std::u32string_view aRest, const std::string& aContext) {
  // A value of 0 or more was a number but no valid code point. For -1 the message names the next
  // unread character, or quotes the context if nothing is left.
  if (aValue >= 0)
    return Format("Invalid code-point [%s].", {aContext});
  if (!aRest.empty())
    return Format("Unexpected character [%s] near [%s].", {Text(aRest.substr(0, 1)), aContext});
  return Format("Unexpected content [%s].", {aContext});
}

} // namespace

void TCharacterSelection::AssignStringEx(std::string_view aText, bool) {
  Clear();
  for (char32_t c : Utf8ToUtf32(aText))
    if (c > 0x20)
      Add(static_cast<int32_t>(c));
}

// Each pass reads one value or range plus the separator behind it, so the loop head always expects
// a value.
std::string TCharacterSelection::Parse(std::string_view aText) {
  Clear();
  const std::u32string text = Utf8ToUtf32(Trim(aText));
  std::u32string_view rest = text;
  while (!rest.empty()) {
    // Taken before the token is consumed, so that messages quote the text from the start of the
    // faulty entry.
    const std::string context = Text(rest.substr(0, kContextLength));
    const int64_t value = ReadToken(rest);
    if (!IsValidUnicodeScalar(value))
      return InvalidValue(value, rest, context);
    if (rest.empty()) {
      Add(static_cast<int32_t>(value));
    } else if (rest.front() == ' ') {
      Add(static_cast<int32_t>(value));
      // Spaces alone separate values, so "41 -5A" is not a range: the next pass finds '-' where a
      // value must start and fails.
      SkipSpaces(rest);
    } else if (rest.front() == ',') {
      Add(static_cast<int32_t>(value));
      rest.remove_prefix(1);
      SkipSpaces(rest);
      // The text was trimmed, so an empty rest means a comma with no value behind it, as in "41,".
      if (rest.empty())
        return Format("Unexpected end of content [%s].", {context});
    } else if (rest.front() == '-') {
      rest.remove_prefix(1);
      // ReadToken skips leading spaces, so "41- 5A" is a range although "41 -5A" is not.
      const int64_t last = ReadToken(rest);
      if (!IsValidUnicodeScalar(last))
        return InvalidValue(last, rest, context);
      // Equal ends are allowed: "41-41" adds one value.
      if (last < value)
        return Format("Invalid end of range [%s].", {context});
      for (int64_t v = value; v <= last; ++v)
        Add(static_cast<int32_t>(v));
      SkipSpaces(rest);
      // Other characters are left to the next pass. In "41-43-45" it meets the second '-' and
      // reports it, with 41 to 43 already in the list.
      if (!rest.empty() && rest.front() == ',') {
        rest.remove_prefix(1);
        SkipSpaces(rest);
        if (rest.empty())
          return Format("Unexpected end of content [%s].", {context});
      }
    } else {
      return Format("Unexpected character [%s] near [%s].", {Text(rest.substr(0, 1)), context});
    }
  }
  return {};
}

void TCharacterSelection::AssignCharactersEx(std::string_view aText) {
  const std::string error = Parse(aText);
  if (!error.empty())
    throw ECharacterSelectionException(error);
}

// On false the list holds the values read before the error, not its earlier content.
bool TCharacterSelection::TryAssignCharactersEx(std::string_view aText) { return Parse(aText).empty(); }

std::string TCharacterSelection::ToStringEx(bool aSort) {
  if (aSort)
    SortByValue();
  std::string text;
  const std::vector<int32_t>& v = Values();
  for (size_t i = 0; i < v.size();) {
    size_t j = i;
    // A run grows only while each value is exactly one more than the last, so unsorted 43, 42, 41
    // gives three entries. The 64-bit sum cannot overflow at the largest int32_t.
    while (j + 1 < v.size() && int64_t{v[j + 1]} == int64_t{v[j]} + 1)
      ++j;
    if (!text.empty())
      text += ", ";
    text += CodePointRangeToDisplayText(v[i], v[j]);
    i = j + 1;
  }
  return text;
}

void TCharacterSelection::SortByValue() {
  if (!std::is_sorted(fItems.begin(), fItems.end())) {
    std::sort(fItems.begin(), fItems.end());
    Notify();
  }
}

int32_t TCharacterSelection::RemoveDuplicates() {
  std::unordered_set<int32_t> seen;
  const size_t before = fItems.size();
  // insert reports false for a value already seen, which removes the later copies and keeps the
  // order: 42, 41, 42 becomes 42, 41.
  std::erase_if(fItems, [&seen](int32_t v) { return !seen.insert(v).second; });
  const auto removed = static_cast<int32_t>(before - fItems.size());
  if (removed > 0)
    Notify();
  return removed;
}

int32_t TCharacterSelection::SortAndRemoveDuplicates() {
  // std::unique drops only neighbouring equals, so the list must be sorted first. Listeners may be
  // notified twice, once for the order and once for the removal.
  SortByValue();
  const size_t before = fItems.size();
  fItems.erase(std::unique(fItems.begin(), fItems.end()), fItems.end());
  const auto removed = static_cast<int32_t>(before - fItems.size());
  if (removed > 0)
    Notify();
  return removed;
}

// Compares regardless of order by sorting both lists, so the argument is changed too. Repeated
// values are not removed beforehand.
bool TCharacterSelection::MatchesEx(TCharacterSelection& aOther) {
  SortByValue();
  aOther.SortByValue();
  return Matches(aOther);
}

} // namespace qv::fontengine
