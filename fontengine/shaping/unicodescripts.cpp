#include "fontengine/shaping/unicodescripts.h"

#include "fontengine/base/textlines.h"
#include "fontengine/base/unicoderesources.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

} // namespace

void TUnicodeScripts::LoadFromStream(TStream& aStream) {
  fRanges.clear();
  ForEachLine(ReadStreamText(aStream), [this](std::string_view aLine) {
    aLine = aLine.substr(0, aLine.find('#'));
    std::string_view rest = aLine;
    const std::string_view codes = TrimSpaces(NextField(rest, ';'));
    const std::string_view name = TrimSpaces(rest);
    if (codes.empty() || name.empty())
      return;
    const size_t dots = codes.find("..");
    TRange range;
    if (!TryParseHex(codes.substr(0, dots), range.First))
      return;
    range.Last = range.First;
    if (dots != std::string_view::npos && !TryParseHex(codes.substr(dots + 2), range.Last))
      return;
    range.Tag = ScriptTagFromName(name);
    if (range.Last >= range.First)
      fRanges.push_back(range);
  });
  std::stable_sort(fRanges.begin(), fRanges.end(),
                   [](const TRange& a, const TRange& b) { return a.First < b.First; });
}

TScriptTag TUnicodeScripts::GetScript(int64_t aCodePoint) const {
  auto it = std::upper_bound(fRanges.begin(), fRanges.end(), aCodePoint,
                             [](int64_t cp, const TRange& r) { return cp < r.First; });
  if (it == fRanges.begin())
    return 0;
  --it;
  return aCodePoint <= it->Last ? it->Tag : 0;
}

const TUnicodeScripts& UnicodeScripts() {
  static const auto table = MakeUnicodeTable<TUnicodeScripts>("Scripts.txt", [](auto&) {});
  return *table;
}

} // namespace qv::fontengine
