/*
 * Turns the text of UnicodeData.txt into a sorted table and answers questions about it.
 * LoadFromStream passes each line to ParseLine, sorts the records by code point, and then derives
 * the canonical decompositions and a direct index for code points below 0x10000; both depend on
 * the sorted order. GetUnicodeCodePointInfo is the look-up behind the name, category, visibility
 * and reordering functions, while SearchPartOfName scans the records itself. Pointers and
 * references into the table hold only until the next load.
 */
#include "fontengine/base/unicodenames.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/textlines.h"
#include "fontengine/base/unicoderesources.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <memory>

namespace qv::fontengine {

namespace {

// A row holds no enum value of its own: its position is the value, so a row inserted in the middle
// shifts the categories after it.
struct TCategoryRow {
  const char* Code;
  const char* Description;
};

// In TGeneralCategory order.
constexpr std::array<TCategoryRow, 30> kCategories = {{
    {"Lu", "an uppercase letter"},
    {"Ll", "a lowercase letter"},
    {"Lt", "a digraphic character, with first part uppercase"},
    {"Lm", "a modifier letter"},
    {"Lo", "other letters, including syllables and ideographs"},
    {"Mn", "a nonspacing combining mark (zero advance width)"},
    {"Mc", "a spacing combining mark (positive advance width)"},
    {"Me", "an enclosing combining mark"},
    {"Nd", "a decimal digit"},
    {"Nl", "a letterlike numeric character"},
    {"No", "a numeric character of other type"},
    {"Pc", "a connecting punctuation mark, like a tie"},
    {"Pd", "a dash or hyphen punctuation mark"},
    {"Ps", "an opening punctuation mark (of a pair)"},
    {"Pe", "a closing punctuation mark (of a pair)"},
    {"Pi", "an initial quotation mark"},
    {"Pf", "a final quotation mark"},
    {"Po", "a punctuation mark of other type"},
    {"Sm", "a symbol of mathematical use"},
    {"Sc", "a currency sign"},
    {"Sk", "a non-letterlike modifier symbol"},
    {"So", "a symbol of other type"},
    {"Zs", "a space character (of various non-zero widths)"},
    {"Zl", "U+2028 LINE SEPARATOR only"},
    {"Zp", "U+2029 PARAGRAPH SEPARATOR only"},
    {"Cc", "a C0 or C1 control code"},
    {"Cf", "a format control character"},
    {"Cs", "a surrogate code point"},
    {"Co", "a private-use character"},
    {"Cn", "a reserved unassigned code point or a noncharacter"},
}};

// In TBidiClass order from bcLeftToRight.
constexpr std::array<const char*, 23> kBidiCodes = {"L",   "R",   "AL",  "EN",  "ES",  "ET",  "AN",  "CS",
                                                    "NSM", "BN",  "B",   "S",   "WS",  "ON",  "LRE", "LRO",
                                                    "RLE", "RLO", "PDF", "LRI", "RLI", "FSI", "PDI"};

// In TDecompositionType order from dtFont.
constexpr std::array<const char*, 16> kDecompositionTags = {
    "<font>",  "<noBreak>", "<initial>",  "<medial>", "<final>", "<isolated>", "<circle>", "<super>",
    "<sub>",   "<vertical>", "<wide>",    "<narrow>", "<small>", "<square>",   "<fraction>", "<compat>"};

// Decompositions whose code points the table keeps.
bool KeepsDecompositionCodePoints(TDecompositionType t) {
  return t == dtCanonical || t == dtInitial || t == dtMedial || t == dtFinal || t == dtIsolated ||
         t == dtCompatibility;
}

// Uses the -1 that TUnicodeMapping has as its default, so a field that does not parse looks the
// same as a mapping never set.
int32_t HexOrMinusOne(std::string_view aText) {
  int32_t v = 0;
  return TryParseHex(Trim(aText), v) ? v : -1;
}

// Splits "<compat> 0020 0308" into dtCompatibility, 0x20 and 0x308. Without a tag the type is
// canonical, so "0041 0300" gives dtCanonical, 0x41 and 0x300, with the last two mappings left at
// -1.
void ParseDecomposition(std::string_view aField, TUnicodeMapping& m) {
  std::string_view rest = Trim(aField);
  if (rest.empty())
    return;
  if (rest.front() == '<') {
    m.DecompositionType = DecompositionTypeFromTag(NextField(rest, ' '));
  } else {
    m.DecompositionType = dtCanonical;
  }
  // The type set above stays in the record even when its code points are not kept, so a "<font>"
  // character has a type but no mappings.
  if (!KeepsDecompositionCodePoints(m.DecompositionType))
    return;
  // Room for four code points, as many as the record has fields; further ones in the line are
  // ignored.
  std::array<int32_t, 4> cps = {-1, -1, -1, -1};
  for (int32_t& cp : cps) {
    rest = Trim(rest);
    if (rest.empty())
      break;
    cp = HexOrMinusOne(NextField(rest, ' '));
  }
  // The mappings are stored together or not at all: a first code point that is zero, unreadable or
  // the character itself leaves all four at -1.
  if (cps[0] > 0 && cps[0] != m.UnicodeValue) {
    m.DecompositionMapping1 = cps[0];
    m.DecompositionMapping2 = cps[1];
    m.DecompositionMapping3 = cps[2];
    m.DecompositionMapping4 = cps[3];
  }
}

// One line of UnicodeData.txt; false for a line to drop.
bool ParseLine(std::string_view aLine, TUnicodeMapping& m) {
  std::array<std::string_view, 15> f;
  std::string_view rest = aLine;
  for (std::string_view& field : f)
    field = NextField(rest, ';');

  const std::string_view code = Trim(f[0]);
  if (code.empty() || code.front() == '#' || !TryParseHex(code, m.UnicodeValue))
    return false;
  m.UnicodeName = f[1];
  // Control characters share one name, so the text of field 10 is added to tell them apart: with
  // NULL there, the name becomes "<control> [NULL]". The name search sees this longer form.
  if (m.UnicodeName == "<control>" && !f[10].empty())
    m.UnicodeName = "<control> [" + std::string(f[10]) + "]";
  m.GeneralCategory = GeneralCategoryFromCode(f[2]);
  const std::string_view ccc = Trim(f[3]);
  const auto parsed = std::from_chars(ccc.data(), ccc.data() + ccc.size(), m.CanonicalCombiningClass);
  // The whole field must be a number. from_chars stops at the first foreign character and still
  // reports success, so "12x" would pass as 12 without the test of the end pointer.
  if (ccc.empty() || parsed.ec != std::errc() || parsed.ptr != ccc.data() + ccc.size())
    m.CanonicalCombiningClass = -1;
  m.BidiClass = BidiClassFromCode(f[4]);
  ParseDecomposition(f[5], m);
  m.UppercaseMapping = HexOrMinusOne(f[12]);
  m.LowercaseMapping = HexOrMinusOne(f[13]);
  return true;
}

char UpperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Case is folded for ASCII letters only; other bytes must be equal in both modes.
bool SameText(std::string_view a, std::string_view b, bool aMatchCase) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (aMatchCase ? a[i] != b[i] : UpperAscii(a[i]) != UpperAscii(b[i]))
      return false;
  return true;
}

// Tries each start position in turn. An empty text is contained in every name, as it already
// matches at position 0.
bool ContainsText(std::string_view aName, std::string_view aText, bool aMatchCase) {
  if (aText.size() > aName.size())
    return false;
  for (size_t i = 0; i + aText.size() <= aName.size(); ++i)
    if (SameText(aName.substr(i, aText.size()), aText, aMatchCase))
      return true;
  return false;
}

// A character the table does not list counts as class 0, so ReorderCombiningMarks treats it as
// belonging to neither pass.
int32_t CombiningClass(const TUnicodeNames& aNames, int32_t aCodePoint) {
  const TUnicodeMapping* m = aNames.GetUnicodeCodePointInfo(aCodePoint);
  return m ? m->CanonicalCombiningClass : 0;
}

bool IsModifierCombiningMark(int32_t cp) {
  switch (cp) {
  case 0x0654: case 0x0655: case 0x0658: case 0x06DC: case 0x06E3: case 0x06E7: case 0x06E8: case 0x08D3:
  case 0x08F3:
    return true;
  default:
    return false;
  }
}

void ReplaceValues(TIntegerList& aList, const std::vector<int32_t>& aValues) {
  aList.Clear();
  for (int32_t v : aValues)
    aList.Add(v);
}

} // namespace

// Not the opposite of RequiresZeroAW: gcControl and gcEnclosingMark, for example, answer false to
// both, so neither demand is made of their glyphs.
bool TUnicodeMapping::RequiresPositiveAW() const {
  switch (GeneralCategory) {
  case gcUppercaseLetter: case gcLowercaseLetter: case gcTitlecaseLetter: case gcOtherLetter: case gcSpacingMark:
  case gcDecimalNumber: case gcLetterNumber: case gcOtherNumber: case gcConnectorPunctuation:
  case gcDashPunctuation: case gcOpenPunctuation: case gcClosePunctuation: case gcInitialPunctuation:
  case gcFinalPunctuation: case gcMathSymbol: case gcCurrencySymbol: case gcOtherSymbol: case gcSpaceSeparator:
    return true;
  default:
    return false;
  }
}

// --- TCanonicals -----------------------------------------------------------------------

const TCanonical& TCanonicals::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fItems[static_cast<size_t>(aIndex)];
}

namespace {

// Packs the pair into one hash key: 0x41 and 0x300 give 0x0000004100000300. The casts to uint32_t
// come first because a second value of -1 would otherwise sign-extend and overwrite the upper
// half.
uint64_t PairKey(int32_t aFirst, int32_t aSecond) {
  return (uint64_t(uint32_t(aFirst)) << 32) | uint32_t(aSecond);
}

} // namespace

// emplace does nothing when the key exists, which is what keeps the first entry of a character or
// pair. The positions must be taken before push_back, while size() is still the index of the new
// item.
void TCanonicals::Add(const TCanonical& aItem) {
  fByCodePoint.emplace(aItem.fUnicodeValue, fItems.size());
  fByPair.emplace(PairKey(aItem.fDecompositionMapping1, aItem.fDecompositionMapping2), fItems.size());
  fItems.push_back(aItem);
}

void TCanonicals::Clear() {
  fItems.clear();
  fByCodePoint.clear();
  fByPair.clear();
}

// The pointer leads into fItems, so a later Add or Clear may invalidate it.
const TCanonical* TCanonicals::ByCodePoint(int32_t aCodePoint) const {
  const auto it = fByCodePoint.find(aCodePoint);
  return it == fByCodePoint.end() ? nullptr : &fItems[it->second];
}

const TCanonical* TCanonicals::Find(int32_t aFirst, int32_t aSecond) const {
  const auto it = fByPair.find(PairKey(aFirst, aSecond));
  return it == fByPair.end() ? nullptr : &fItems[it->second];
}

// --- TUnicodeNames ----------------------------------------------------------------------

void TUnicodeNames::LoadFromStream(TStream& aStream) {
  fMappings.clear();
  fBmp.clear();
  fCanonicals.Clear();
  const std::string text = ReadStreamText(aStream);
  // Guesses one record per 48 bytes to save reallocations; a wrong guess costs only time or
  // memory, and the spare room is given back below.
  fMappings.reserve(text.size() / 48);
  ForEachLine(text, [this](std::string_view aLine) {
    TUnicodeMapping m;
    if (ParseLine(aLine, m))
      fMappings.push_back(std::move(m));
  });
  fMappings.shrink_to_fit();
  // The sort must be stable: lines with the same code point stay in file order, so that "first"
  // means first in the file for the index below and for lower_bound.
  std::stable_sort(fMappings.begin(), fMappings.end(),
                   [](const TUnicodeMapping& a, const TUnicodeMapping& b) { return a.UnicodeValue < b.UnicodeValue; });
  // Runs after the sort, so when several characters share a decomposition pair, Find returns the
  // one with the lowest code point.
  for (const TUnicodeMapping& m : fMappings)
    if (m.DecompositionType == dtCanonical)
      fCanonicals.Add({m.UnicodeValue, m.DecompositionMapping1, m.DecompositionMapping2});
  fBmp.assign(0x10000, -1);
  // Goes from the end to the start so that the earliest of several records for one code point is
  // written last and wins, in agreement with the binary search.
  for (size_t i = fMappings.size(); i-- > 0;)
    if (fMappings[i].UnicodeValue >= 0 && fMappings[i].UnicodeValue < 0x10000)
      fBmp[size_t(fMappings[i].UnicodeValue)] = int32_t(i);
}

void TUnicodeNames::LoadFromFile(const std::string& aFileName) {
  TFileStream file(aFileName, fmOpenRead);
  LoadFromStream(file);
}

const TUnicodeMapping& TUnicodeNames::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fMappings[static_cast<size_t>(aIndex)];
}

const TUnicodeMapping* TUnicodeNames::GetUnicodeCodePointInfo(int64_t aCodePoint) const {
  // Below 0x10000 the index answers in one step. Before the first load fBmp is empty, and the
  // search below then runs over an empty table and returns nullptr.
  if (aCodePoint >= 0 && aCodePoint < 0x10000 && !fBmp.empty()) {
    const int32_t at = fBmp[size_t(aCodePoint)];
    return at < 0 ? nullptr : &fMappings[size_t(at)];
  }
  auto it = std::lower_bound(fMappings.begin(), fMappings.end(), aCodePoint,
                             [](const TUnicodeMapping& m, int64_t cp) { return m.UnicodeValue < cp; });
  return it != fMappings.end() && it->UnicodeValue == aCodePoint ? &*it : nullptr;
}

std::string TUnicodeNames::GetUnicode(int64_t aCodePoint) const {
  const TUnicodeMapping* m = aCodePoint < 0 ? nullptr : GetUnicodeCodePointInfo(aCodePoint);
  return m ? m->UnicodeName : std::string();
}

std::string TUnicodeNames::GetCharacterDescription(bool aIsSymbol, int64_t aCodePoint) const {
  // A code beyond 32 bits signed would not survive the cast, so it becomes -1, for which
  // GetUnicode returns an empty name.
  if (aIsSymbol && aCodePoint > 0xEFFF)
    aCodePoint = aCodePoint > 0x7FFFFFFF ? -1 : SymbolCodeToUnicode(static_cast<int32_t>(aCodePoint));
  std::string text = AsciiLower(GetUnicode(aCodePoint));
  if (text.empty())
    return text;
  // Restores the one capital that lower-casing took away: "LATIN CAPITAL LETTER A WITH GRAVE"
  // becomes "Latin capital letter A with grave".
  constexpr std::string_view kCapital = "capital letter ";
  const size_t at = text.find(kCapital);
  if (at != std::string::npos && at + kCapital.size() < text.size())
    text[at + kCapital.size()] = UpperAscii(text[at + kCapital.size()]);
  text[0] = UpperAscii(text[0]);
  return text;
}

std::string TUnicodeNames::GetCharacterGeneralCategory(bool aIsSymbol, int64_t aCodePoint) const {
  if (aIsSymbol)
    return {};
  const TUnicodeMapping* m = aCodePoint < 0 ? nullptr : GetUnicodeCodePointInfo(aCodePoint);
  return m ? GeneralCategoryDescription(m->GeneralCategory) : std::string();
}

// Both comparisons with aStart are strict, so passing the last result back in moves on to the next
// match. A forward search that is to include code point 0 has to start at -1.
int64_t TUnicodeNames::SearchPartOfName(std::string_view aText, bool aMatchCase, bool aBackward, bool aExact,
                                        int64_t aStart) const {
  const auto matches = [&](const TUnicodeMapping& m) {
    return aExact ? SameText(m.UnicodeName, aText, aMatchCase) : ContainsText(m.UnicodeName, aText, aMatchCase);
  };
  if (aBackward) {
    for (auto it = fMappings.rbegin(); it != fMappings.rend(); ++it)
      if (it->UnicodeValue < aStart && matches(*it))
        return it->UnicodeValue;
  } else {
    for (const TUnicodeMapping& m : fMappings)
      if (m.UnicodeValue > aStart && matches(m))
        return m.UnicodeValue;
  }
  return -1;
}

const TUnicodeNames& UnicodeNames() {
  // A local static is built once even when several threads arrive together. The finishing step is
  // empty because LoadFromStream already sorts and indexes; if the resource cannot be read, the
  // table stays empty and look-ups find nothing.
  static const auto names = MakeUnicodeTable<TUnicodeNames>("UnicodeData.txt", [](auto&) {});
  return *names;
}

// --- Category, class and tag tables ---------------------------------------------------

TGeneralCategory GeneralCategoryFromCode(std::string_view aCode) {
  for (size_t i = kCategories.size(); i-- > 0;)
    if (aCode == kCategories[i].Code)
      return static_cast<TGeneralCategory>(i);
  return gcUnassigned;
}

std::string GeneralCategoryDescription(TGeneralCategory aCategory) {
  return aCategory < kCategories.size() ? kCategories[aCategory].Description : "";
}

TBidiClass BidiClassFromCode(std::string_view aCode) {
  for (size_t i = 0; i < kBidiCodes.size(); ++i)
    if (aCode == kBidiCodes[i])
      return static_cast<TBidiClass>(i + 1);
  return bcUnknown;
}

TDecompositionType DecompositionTypeFromTag(std::string_view aTag) {
  for (size_t i = 0; i < kDecompositionTags.size(); ++i)
    if (aTag == kDecompositionTags[i])
      return static_cast<TDecompositionType>(i + dtFont);
  return dtNone;
}

// --- Character classes and reordering ---------------------------------------------------------

bool IsInvisibleCharacter(int64_t cp, const TUnicodeNames& aNames) {
  // The fixed ranges come before the look-up and hold without a loaded table. Negative values also
  // count as invisible here.
  if (cp <= 32 || (cp >= 127 && cp <= 160) || (cp >= 0xFFF9 && cp <= 0xFFFD))
    return true;
  switch (cp) {
  case 173: case 847: case 4447: case 4448: case 10240: case 11644: case 12644: case 65440:
  case 0x1680: case 0x180E: case 0x2011: case 0x3000: case 0xFEFF:
    return true;
  default:
    break;
  }
  if ((cp >= 0x2000 && cp <= 0x200F) || (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x2063) ||
      (cp >= 0xFE00 && cp <= 0xFE0F))
    return true;
  const TUnicodeMapping* m = aNames.GetUnicodeCodePointInfo(cp);
  return m && (m->GeneralCategory == gcControl || m->GeneralCategory == gcFormat);
}

void NFCReorder(TIntegerList& aCodePoints, const TUnicodeNames& aNames) {
  // An insertion sort: the comparison is no ordering once unknown characters
  // take part, and this sort stays within the list whatever it answers.
  std::vector<int32_t> v = aCodePoints.Values();
  const auto compare = [&](int32_t a, int32_t b) {
    const TUnicodeMapping* ma = aNames.GetUnicodeCodePointInfo(a);
    const TUnicodeMapping* mb = aNames.GetUnicodeCodePointInfo(b);
    // An unknown character compares equal to everything, which stops the walk of a mark towards
    // the front. Equal classes also give 0 and so keep their order.
    return ma && mb ? ma->CanonicalCombiningClass - mb->CanonicalCombiningClass : 0;
  };
  bool moved = false;
  for (size_t i = 1; i < v.size(); ++i)
    for (size_t j = i; j > 0 && compare(v[j - 1], v[j]) > 0; --j) {
      std::swap(v[j - 1], v[j]);
      moved = true;
    }
  if (moved)
    ReplaceValues(aCodePoints, v);
}

void ReorderCombiningMarks(TIntegerList& aCodePoints, const TUnicodeNames& aNames) {
  // This access must come first: it raises the error for an empty list before begin() + 1 is
  // formed.
  const int32_t base = aCodePoints[0];
  std::vector<int32_t> marks(aCodePoints.Values().begin() + 1, aCodePoints.Values().end());
  const auto cls = [&](int32_t cp) { return CombiningClass(aNames, cp); };
  // Shaddas to the front, keeping their order among themselves.
  std::stable_partition(marks.begin(), marks.end(), [&](int32_t cp) { return cls(cp) == 33; });
  // Class 220 runs last and therefore ends up ahead of 230. The marks 064E 0655 0654 (classes 30,
  // 220, 230) become 0654 064E 0655 after the first pass and 0655 0654 064E after the second.
  for (int32_t pass : {230, 220}) {
    size_t k = 0;
    bool blocked = false;
    for (size_t i = 0; i < marks.size(); ++i) {
      // A mark of another class ends the run, so the next run starts afresh and inserts at the
      // front again.
      if (cls(marks[i]) != pass) {
        k = 0;
        blocked = false;
      } else if (!blocked) {
        if (IsModifierCombiningMark(marks[i])) {
          // Moves the mark to position k and shifts those between back by one. Nothing after i
          // changes, so the loop can go on, and k keeps the marks of one run in order.
          std::rotate(marks.begin() + static_cast<ptrdiff_t>(k), marks.begin() + static_cast<ptrdiff_t>(i),
                      marks.begin() + static_cast<ptrdiff_t>(i) + 1);
          ++k;
        } else {
          // Only modifier marks that open a run are moved; after an ordinary mark of the same
          // class the rest of the run stays in place.
          blocked = true;
        }
      }
    }
  }
  marks.insert(marks.begin(), base);
  ReplaceValues(aCodePoints, marks);
}

} // namespace qv::fontengine
