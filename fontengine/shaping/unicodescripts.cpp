/*
 * Parses a text table of code point ranges into a sorted array without overlaps and looks code
 * points up in it by binary search. LoadFromFile checks the path and the size and hands an open
 * stream to LoadFromStream, which reads line by line, gathers the script values in the list and
 * then sorts and thins the ranges. GetScript builds on GetScriptBlock, which counts on that order,
 * so a change to the loading must keep it. UnicodeScripts gives one shared table to the whole
 * process.
 */
#include "fontengine/shaping/unicodescripts.h"

#include "fontengine/base/textlines.h"
#include "fontengine/base/unicoderesources.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <filesystem>

namespace qv::fontengine {

namespace {

constexpr int32_t kLastCodePoint = 0x10FFFF;

// A hexadecimal field of a range; -1 when it is none.
int32_t HexOrMinusOne(std::string_view aText) {
  int32_t value = 0;
  return TryParseHex(Trim(aText), value) ? value : -1;
}

} // namespace

// --- Script list ---------------------------------------------------------------------------------------------

const TUnicodeScriptItem& TScriptList::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fItems[static_cast<size_t>(aIndex)];
}

int32_t TScriptList::IndexOf(TScriptTag aScript) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].Script == aScript)
      return static_cast<int32_t>(i);
  return -1;
}

int32_t TScriptList::Add(TScriptTag aScript) {
  const int32_t index = IndexOf(aScript);
  if (index >= 0)
    return index;
  fItems.push_back(TUnicodeScriptItem{aScript});
  return Count() - 1;
}

// --- Script table --------------------------------------------------------------------------------------------

std::string UnicodeScriptDisplayName(std::string_view aName) {
  if (aName == "Phags_Pa")
    return "Phags-Pa";
  std::string name(aName);
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

void TUnicodeScripts::LoadFromStream(TStream& aStream) {
  fRanges.clear();
  ForEachLine(ReadStreamText(aStream), [this](std::string_view aLine) {
    std::string_view rest = aLine;
    const std::string_view codes = NextField(rest, ';');
    if (codes.empty() || codes.front() == '#')
      return;
    // For "0041..005A ; Latin # L&" the codes split into 0041 and 005A, and the name is what
    // stands between the semicolon and the "#". Without dots, substr takes the whole field as the
    // start and the range holds one code point.
    const size_t dots = codes.find("..");
    const std::string_view startText = codes.substr(0, dots);
    const std::string_view endText = dots == std::string_view::npos ? std::string_view() : codes.substr(dots + 2);
    TUnicodeScript range;
    range.StartCode = HexOrMinusOne(startText);
    range.EndCode = Trim(endText).empty() ? range.StartCode : HexOrMinusOne(endText);
    // A field that is no number arrives as -1 and is refused here too: as a start it is negative,
    // as an end it lies below any valid start.
    if (range.StartCode < 0 || range.EndCode < range.StartCode || range.EndCode > kLastCodePoint)
      return;
    const std::string_view name = Trim(NextField(rest, '#'));
    range.Name = UnicodeScriptDisplayName(name);
    range.Script = ScriptTagFromName(name);
    // Done before overlaps are dropped, so the list can hold a script none of whose ranges stays
    // in the table.
    fScripts.Add(range.Script);
    fRanges.push_back(std::move(range));
  });
  // The sort is stable, so of two ranges with the same start the one earlier in the file comes
  // first and is the one kept.
  std::stable_sort(fRanges.begin(), fRanges.end(),
                   [](const TUnicodeScript& a, const TUnicodeScript& b) { return a.StartCode < b.StartCode; });
  // Of overlapping ranges the first one in code point order stays.
  size_t kept = 0;
  for (size_t i = 0; i < fRanges.size(); ++i) {
    // The comparison is with the last range kept, not the last one seen: of 10..20, 15..30 and
    // 25..40 the second is dropped and the third stays.
    if (kept > 0 && fRanges[i].StartCode <= fRanges[kept - 1].EndCode)
      continue;
    if (kept != i)
      fRanges[kept] = std::move(fRanges[i]);
    ++kept;
  }
  fRanges.resize(kept);
}

void TUnicodeScripts::LoadFromFile(const std::string& aFileName) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(aFileName, ec);
  // Tested before ec, because a missing file can set ec as well.
  if (status.type() == fs::file_type::not_found) {
    fRanges.clear();
    return;
  }
  if (ec || status.type() != fs::file_type::regular)
    throw EUnicodeScriptsException("The script table \"" + aFileName + "\" is no file that can be read.");
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(aFileName, fmOpenRead);
  } catch (const Exception& e) {
    throw EUnicodeScriptsException("The script table \"" + aFileName + "\" cannot be read: " + e.Message());
  }
  const int64_t size = file->Size();
  // Checked before LoadFromStream, which drops the old ranges first and takes in the whole text at
  // once.
  if (size > kMaxFileSize)
    throw EUnicodeScriptsException("The script table \"" + aFileName + "\" is too long (" + std::to_string(size) +
                                   " bytes, at most " + std::to_string(kMaxFileSize) + ").");
  LoadFromStream(*file);
}

const TUnicodeScript& TUnicodeScripts::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fRanges[static_cast<size_t>(aIndex)];
}

// Halves the span low..high until it hits a range or is empty. This needs ranges in ascending
// order without overlaps; an empty table starts with high at -1 and gives nullptr.
const TUnicodeScript* TUnicodeScripts::GetScriptBlock(int64_t aCodePoint) const {
  int64_t low = 0;
  int64_t high = static_cast<int64_t>(fRanges.size()) - 1;
  while (low <= high) {
    const int64_t middle = (low + high) / 2;
    const TUnicodeScript& range = fRanges[static_cast<size_t>(middle)];
    if (aCodePoint < range.StartCode)
      high = middle - 1;
    else if (aCodePoint > range.EndCode)
      low = middle + 1;
    else
      return &range;
  }
  return nullptr;
}

TScriptTag TUnicodeScripts::GetScript(int64_t aCodePoint) const {
  const TUnicodeScript* range = GetScriptBlock(aCodePoint);
  // 0 has two meanings for the caller: no range holds the code point, or its range has a name
  // without a tag.
  return range ? range->Script : 0;
}

const TUnicodeScripts& UnicodeScripts() {
  static const auto table = MakeUnicodeTable<TUnicodeScripts>("Scripts.txt", [](auto&) {});
  return *table;
}

} // namespace qv::fontengine
