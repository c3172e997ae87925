/*
 * Translates between Unicode code points, glyph names, legacy one-byte codes and text shown to the
 * user. Name lookups use process-wide lists reached through holder functions; the getters return
 * null until a list is installed, and the free helpers test for that and go on with fixed names,
 * naming rules or an empty result. Mac OS Roman conversion works from the built-in glyph table,
 * while symbol codes and the fallbacks for characters without a Mac code ask the system code page,
 * so those results can differ between machines. One atomic display mode steers how code points are
 * written and read back.
 */
#include "fontengine/base/glyphnames.h"

#include "fontengine/base/encodingtables.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"
#include "platform/codepage.h"

#include <algorithm>
#include <atomic>

namespace qv::fontengine {

namespace {

// A function-local static is built on first use, so the holder is ready even when another file's
// static initialisation calls it. The language guards that first construction only, not later
// assignments through the returned reference.
std::unique_ptr<TAdobeGlyphList>& GlyphNameListHolder() {
  static std::unique_ptr<TAdobeGlyphList> list;
  return list;
}
std::unique_ptr<TAdobeGlyphList>& AlternateListHolder() {
  static std::unique_ptr<TAdobeGlyphList> list;
  return list;
}
std::unique_ptr<TGlyphNameMappingList>& MappingListHolder() {
  static std::unique_ptr<TGlyphNameMappingList> list;
  return list;
}

// Atomic because it is process-wide and may be read on one thread while another sets it.
std::atomic<uint8_t> gHexDisplayMode{1};

// substr cuts p.size() down to what s has, so a text shorter than the prefix compares unequal
// instead of raising. An empty prefix matches any text.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The value of a run of hexadecimal digits; -1 when a character is no digit
// or the run is empty or too long for a code point.
int64_t HexValue(std::string_view s) {
  // Eight digits give at most 0xFFFFFFFF, which int64_t holds as a positive number, so -1 cannot
  // be mistaken for a value.
  if (s.empty() || s.size() > 8)
    return -1;
  int64_t v = 0;
  for (char c : s) {
    if (!IsHexDigit(c))
      return -1;
    // Setting bit 0x20 turns an upper-case letter into its lower-case form, so one subtraction
    // serves both cases: "1F" gives 1, then 1 * 16 + 15 = 31.
    v = v * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return v;
}

// The precision pads with zeros but does not cut: with a minimum of 4, 0x41 becomes 0041 and
// 0x1F600 stays 1F600.
std::string UpperHex(int64_t v, int aMinDigits) {
  return Format("%.*x", {aMinDigits, static_cast<uint64_t>(v)});
}

std::string CodePointToUtf8(char32_t cp) { return Utf32ToUtf8(std::u32string(1, cp)); }

// The character the system code page gives for a byte; -1 when it has none.
int32_t AnsiByteToUnicode(uint8_t aByte) {
  std::u16string text;
  // A conversion to more than one UTF-16 unit counts as no character, so a result other than -1
  // lies between 0 and 0xFFFF.
  if (!platform::MultiByteToUtf16(platform::CP_ACP, std::string(1, static_cast<char>(aByte)), text, true) ||
      text.size() != 1)
    return -1;
  return text[0];
}

// The system code page's byte for a character; its default character "?"
// when it has none; -1 when it gives not exactly one byte.
int32_t UnicodeToAnsiByte(char32_t cp) {
  std::string bytes;
  platform::Utf16ToMultiByte(platform::CP_ACP, Utf8ToUtf16(CodePointToUtf8(cp)), bytes);
  // A double-byte code page answers many characters with two bytes; these come back as -1. The
  // cast through uint8_t keeps bytes from 0x80 up from turning negative.
  return bytes.size() == 1 ? static_cast<uint8_t>(bytes[0]) : -1;
}

} // namespace

// --- TAdobeGlyphList ----------------------------------------------------------------

const TAdobeGlyphListEntry& TAdobeGlyphList::Entries(int32_t aIndex) const {
  // The test runs on the signed index, before the cast would turn a negative value into a huge
  // one.
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fEntries[static_cast<size_t>(aIndex)];
}

// A new entry goes to the end and may break the order, so lookups by code point scan from the
// start until SortByCodepoint runs again.
void TAdobeGlyphList::Add(int32_t aCodePoint, std::string_view aName) {
  fEntries.push_back({aCodePoint, std::string(aName)});
  fSorted = false;
}

// The result points into the vector, so a later Add or SortByCodepoint can make it invalid or let
// it show another entry.
const TAdobeGlyphListEntry* TAdobeGlyphList::FindEntryByCodePoint(int32_t aCodePoint) const {
  if (fSorted) {
    auto it = std::lower_bound(fEntries.begin(), fEntries.end(), aCodePoint,
                               [](const TAdobeGlyphListEntry& e, int32_t cp) { return e.CodePoint < cp; });
    return it != fEntries.end() && it->CodePoint == aCodePoint ? &*it : nullptr;
  }
  for (const auto& e : fEntries)
    if (e.CodePoint == aCodePoint)
      return &e;
  return nullptr;
}

// Repeated calls cost nothing until Add clears the flag. std::sort does not keep the order of
// equal keys, so entries sharing a code point may swap places.
void TAdobeGlyphList::SortByCodepoint() {
  if (fSorted)
    return;
  fSorted = true;
  std::sort(fEntries.begin(), fEntries.end(),
            [](const TAdobeGlyphListEntry& a, const TAdobeGlyphListEntry& b) { return a.CodePoint < b.CodePoint; });
}

std::string TAdobeGlyphList::NameForCodePoint(int32_t aCodePoint) const {
  const TAdobeGlyphListEntry* e = FindEntryByCodePoint(aCodePoint);
  return e ? e->Name : std::string();
}

// For example, an unlisted 0x41 gives u0041 and 0x1F600 gives u1F600. A surrogate or a value out
// of range gives an empty name.
std::string TAdobeGlyphList::NameOrUniName(int32_t aCodePoint) const {
  std::string name = NameForCodePoint(aCodePoint);
  if (name.empty() && IsValidUnicodeScalar(aCodePoint))
    name = "u" + UpperHex(aCodePoint, 4);
  return name;
}

// Scans in storage order, since sorting by code point does not help a search by name; when a name
// occurs twice, the entry stored first wins.
int32_t TAdobeGlyphList::FindCodePointByName(std::string_view aName) const {
  for (const auto& e : fEntries)
    if (e.Name == aName)
      return e.CodePoint;
  return -1;
}

// The readings are tried in a fixed order: listed name, number, "0x" number, then uni or u form. A
// listed name therefore wins even when it would also read as a number.
int32_t TAdobeGlyphList::CodePointFromName(std::string_view aName) const {
  int32_t r = FindCodePointByName(aName);
  // A failed conversion may have written to r, so it is set back to -1 for the tests that follow.
  if (r == -1 && !TryStrToInt(aName, r))
    r = -1;
  // The conversion routine takes "$" as its hexadecimal sign, so "0x41" is passed on as "$41" and
  // gives 65.
  if (r == -1 && StartsWith(aName, "0x"))
    r = StrToInt("$" + std::string(aName.substr(2)));
  if (r != -1)
    return r;
  if (aName.size() <= 4 || (aName[0] != 'u' && aName[0] != 'U'))
    return -1;
  std::string prefix(aName.substr(0, 3));
  for (char& c : prefix)
    c = static_cast<char>(c | 0x20);
  // The whole remainder is read as one number, not as groups of four: "uni1F600" gives 0x1F600,
  // while "uni00410042" gives a value beyond Unicode and fails. A short form such as "uni41"
  // leaves "ni41", which holds non-digits and fails too.
  const std::string_view digits = (prefix == "uni" && aName.size() >= 7) ? aName.substr(3) : aName.substr(1);
  const int64_t v = HexValue(digits);
  // The test v <= 0 rejects both the -1 of HexValue and zero, so "u0000" gives -1 here.
  if (digits.size() < 4 || v <= 0 || !IsValidUnicodeScalar(v))
    return -1;
  return static_cast<int32_t>(v);
}

// --- TGlyphNameMappingList ------------------------------------------------------------

void TGlyphNameMappingList::Add(std::string_view aMappedName, std::string_view aName) {
  // The replacement comes first and the name it is looked up by second, in the order of the
  // struct's fields.
  fEntries.push_back({std::string(aMappedName), std::string(aName)});
}

const TGlyphNameMapping* TGlyphNameMappingList::FindMapping(std::string_view aName) const {
  for (const auto& e : fEntries)
    if (e.Name == aName)
      return &e;
  return nullptr;
}

// An empty result stands for "no mapping", so an entry with an empty replacement looks the same as
// a missing one.
std::string TGlyphNameMappingList::MappedName(std::string_view aName) const {
  const TGlyphNameMapping* m = FindMapping(aName);
  return m ? m->MappedName : std::string();
}

// --- Process-wide lists and the helpers over them ------------------------------------------

TAdobeGlyphList* GlyphNameList() { return GlyphNameListHolder().get(); }
TAdobeGlyphList* AlternateGlyphNameList() { return AlternateListHolder().get(); }
TGlyphNameMappingList* GlyphNameMappingList() { return MappingListHolder().get(); }
// Assigning to the holder destroys the list installed before, so pointers taken earlier from
// GlyphNameList must not be used afterwards. Passing null removes the list.
void InstallGlyphNameList(std::unique_ptr<TAdobeGlyphList> aList) { GlyphNameListHolder() = std::move(aList); }
void InstallAlternateGlyphNameList(std::unique_ptr<TAdobeGlyphList> aList) {
  AlternateListHolder() = std::move(aList);
}
void InstallGlyphNameMappingList(std::unique_ptr<TGlyphNameMappingList> aList) {
  MappingListHolder() = std::move(aList);
}

namespace {
// These names take precedence over an installed list. Null means the code point has no fixed name
// and the caller goes on to the list.
const char* FixedGlyphName(int32_t aCodePoint) {
  if (aCodePoint == 0)
    return ".null";
  if (aCodePoint == 9 || aCodePoint == 10 || aCodePoint == 13)
    return "nonmarkingreturn";
  return nullptr;
}
} // namespace

// The fixed names come first and need no list: 13 gives nonmarkingreturn even when none is
// installed.
std::string GlyphNameForCodePoint(int32_t aCodePoint) {
  if (const char* fixed = FixedGlyphName(aCodePoint))
    return fixed;
  const TAdobeGlyphList* list = GlyphNameList();
  return list ? list->NameForCodePoint(aCodePoint) : std::string();
}

std::string GlyphNameForCodePointEx(int32_t aCodePoint, std::string_view aFallback) {
  const TAdobeGlyphList* list = GlyphNameList();
  // Without a list the fallback is returned before the fixed names are looked at, so 13 with the
  // fallback "x" gives "x" here, unlike in GlyphNameForCodePoint.
  if (!list)
    return std::string(aFallback);
  if (const char* fixed = FixedGlyphName(aCodePoint))
    return fixed;
  // With no fallback given, an unlisted scalar value gets a made-up name such as u0041 instead of
  // an empty one.
  if (aFallback.empty())
    return list->NameOrUniName(aCodePoint);
  std::string name = list->NameForCodePoint(aCodePoint);
  return name.empty() ? std::string(aFallback) : name;
}

std::string GetAlternateGlyphName(int32_t aCodePoint) {
  const TAdobeGlyphList* list = AlternateGlyphNameList();
  return list ? list->NameForCodePoint(aCodePoint) : std::string();
}

int32_t AlternateGlyphNameToCodePoint(std::string_view aName) {
  const TAdobeGlyphList* list = AlternateGlyphNameList();
  return list ? list->FindCodePointByName(aName) : -1;
}

std::string MapGlyphName(std::string_view aName) {
  const TGlyphNameMappingList* list = GlyphNameMappingList();
  return list ? list->MappedName(aName) : std::string();
}

// Tries the alternate list, then the main list, then the uni and u forms, and stops at the first
// that applies. Use aCodePoints only on true: after a false it may hold the groups read before a
// bad one.
bool CodePointsFromGlyphName(std::string_view aName, TIntegerList& aCodePoints) {
  aCodePoints.Clear();
  const std::string_view name = Trim(aName);
  const int32_t alternate = AlternateGlyphNameToCodePoint(name);
  // The -1 of a failed lookup is no scalar value, so this one test covers both a missing name and
  // an unusable entry.
  if (IsValidUnicodeScalar(alternate)) {
    aCodePoints.Add(alternate);
    return true;
  }
  if (const TAdobeGlyphList* list = GlyphNameList()) {
    const int32_t cp = list->FindCodePointByName(name);
    if (IsValidUnicodeScalar(cp)) {
      aCodePoints.Add(cp);
      return true;
    }
  }
  if (StartsWith(name, "uni")) {
    const std::string_view rest = name.substr(3);
    // A name starting with "uni" is decided in this branch and does not go on to the u form.
    // "uni00410042" gives the two code points 0x41 and 0x42; "uni1F600" has five digits and fails.
    if (rest.empty() || rest.size() % 4 != 0)
      return false;
    for (size_t i = 0; i < rest.size(); i += 4) {
      const int64_t v = HexValue(rest.substr(i, 4));
      if (!IsValidUnicodeScalar(v))
        return false;
      aCodePoints.Add(static_cast<int32_t>(v));
    }
    return !aCodePoints.Empty();
  }
  // Five to seven characters mean four to six digits after the "u", as in u1F600. The prefix must
  // be lower case here, while CodePointFromName takes either case.
  if (StartsWith(name, "u") && name.size() >= 5 && name.size() <= 7) {
    const int64_t v = HexValue(name.substr(1));
    if (IsValidUnicodeScalar(v)) {
      aCodePoints.Add(static_cast<int32_t>(v));
      return true;
    }
  }
  return false;
}

// A name standing for several characters, such as uni00410042, has no single code point and gives
// -1.
int32_t CodePointFromGlyphName(std::string_view aName) {
  TIntegerList list;
  return CodePointsFromGlyphName(aName, list) && list.Count() == 1 ? list[0] : -1;
}

// Leaves out the surrogates 0xD800 to 0xDFFF but lets noncharacters such as 0xFFFE through;
// IsNoncharacterOrSurrogate finds those.
bool IsValidUnicodeScalar(int64_t cp) { return (cp >= 0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0x10FFFF); }

bool IsNoncharacterOrSurrogate(int64_t cp) {
  if (cp < 0 || cp > 0x10FFFF)
    return true;
  if ((cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xFDD0 && cp <= 0xFDEF))
    return true;
  // The mask drops the plane number, so the last two code points of each plane match, for example
  // 0x1FFFE and 0x1FFFF.
  return (cp & 0xFFFF) == 0xFFFE || (cp & 0xFFFF) == 0xFFFF;
}

// --- Name makers ---------------------------------------------------------------------------

std::string MakeValidGlyphName(std::string_view aName) {
  // The two dotted names must leave before the next step, which would turn .notdef into _.notdef.
  if (aName == ".notdef" || aName == ".null" || aName == "nonmarkingreturn")
    return std::string(aName);
  std::string in(aName);
  // A leading dot or digit gets an underscore in front: "1st" becomes "_1st".
  if (!in.empty() && (in[0] == '.' || (in[0] >= '0' && in[0] <= '9')))
    in.insert(0, "_");
  std::string out;
  for (char c : in) {
    if (c == '.' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
      out += c;
    else if (c == ' ')
      out += '_';
  }
  // Names are cut to 63 characters. Only ASCII is left at this point, so the cut cannot split a
  // multi-byte character.
  if (out.size() >= 64)
    out.resize(63);
  return out;
}

std::string MakeValidPostScriptName(std::string_view aText) {
  std::string out;
  for (char c : aText) {
    const auto u = static_cast<unsigned char>(c);
    // The range drops spaces, control characters and all bytes of non-ASCII UTF-8 characters; the
    // list holds characters that have a meaning in PostScript syntax.
    if (u >= 33 && u <= 126 && std::string_view("%()/<>[]{}").find(c) == std::string_view::npos)
      out += c;
  }
  return out;
}

std::string RemoveHyphens(std::string_view aText) {
  std::string out;
  for (char c : aText)
    if (c != '-')
      out += c;
  return out;
}

// Hyphens inside the parts are removed first so that the only one left separates family from
// style: "My-Font" and "Semi-Bold" give "MyFont-SemiBold".
std::string MakePostScriptFontName(std::string_view aFamily, std::string_view aStyle) {
  const std::string family = RemoveHyphens(aFamily), style = RemoveHyphens(aStyle);
  return MakeValidPostScriptName(style.empty() ? family : family + "-" + style);
}

std::string NormalizeSpaces(std::string_view aText) {
  std::string out;
  for (char c : aText) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 32) {
      // Looking at the output rather than the input also joins spaces around a dropped character,
      // so a letter outside ASCII standing between two spaces leaves one space.
      if (out.empty() || out.back() != ' ')
        out += ' ';
    } else if (u <= 126) {
      out += c;
    }
  }
  return std::string(Trim(out));
}

// Accepts only a dot followed by exactly three digits at the end: "a.001" gives "a" and 1, "a.01"
// fails. The outputs are left untouched on false.
bool SplitNumberSuffix(std::string_view aName, std::string& aBase, int32_t& aNumber) {
  if (aName.size() < 4 || aName[aName.size() - 4] != '.')
    return false;
  const std::string_view digits = aName.substr(aName.size() - 3);
  int32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9')
      return false;
    n = n * 10 + (c - '0');
  }
  // Rejects ".000", so a number handed back lies between 1 and 999.
  if (n <= 0)
    return false;
  aBase = aName.substr(0, aName.size() - 4);
  aNumber = n;
  return true;
}

void SplitStyleSuffix(std::string_view aName, bool aWithBold, std::string& aBase, std::string& aStyle) {
  aBase = aName;
  std::vector<const char*> words;
  if (aWithBold)
    words = {"Bold Italic", "Bold"};
  words.push_back("Italic");
  // Order matters: "Bold Italic" has to be tried before "Italic", which would match the same
  // ending and leave "Bold" in the base name.
  for (const char* w : words) {
    if (RemoveTrailingText(aBase, w)) {
      aStyle = w;
      return;
    }
  }
  // Without a style word the style is Regular, whether or not the name says so.
  aStyle = "Regular";
  RemoveTrailingText(aBase, "Regular");
}

// --- Text utilities ---------------------------------------------------------------------------

void ExtractToken(std::string& aText, std::string_view aSeparator, std::string& aHead) {
  // An empty separator is treated as not found, so the whole text becomes the head.
  const size_t p = aSeparator.empty() ? std::string::npos : aText.find(aSeparator);
  if (p == std::string::npos) {
    aHead = std::move(aText);
    // A moved-from string has no guaranteed content; clearing it gives the caller an empty rest to
    // stop on.
    aText.clear();
    return;
  }
  aHead = aText.substr(0, p);
  aText.erase(0, p + aSeparator.size());
}

void ExtractTokenAlt(std::string& aText, std::string_view aSeparator, std::string& aHead) {
  ExtractToken(aText, aSeparator, aHead);
}

// Splits at the first separator only: "a=b=c" with "=" gives "a" and "b=c". Both outputs stay
// untouched on false.
bool SplitAtSeparator(std::string_view aText, std::string_view aSeparator, std::string& aLeft, std::string& aRight) {
  const size_t p = aSeparator.empty() ? std::string_view::npos : aText.find(aSeparator);
  if (p == std::string_view::npos)
    return false;
  aLeft = aText.substr(0, p);
  aRight = aText.substr(p + aSeparator.size());
  return true;
}

// Ignores case for ASCII letters only and returns the text unchanged when the prefix does not
// match. RemoveTrailingText, by contrast, compares exactly.
std::string RemoveLeadingText(std::string_view aText, std::string_view aPrefix) {
  if (aText.size() < aPrefix.size())
    return std::string(aText);
  for (size_t i = 0; i < aPrefix.size(); ++i) {
    char a = aText[i], b = aPrefix[i];
    if (a >= 'A' && a <= 'Z')
      a = static_cast<char>(a | 0x20);
    if (b >= 'A' && b <= 'Z')
      b = static_cast<char>(b | 0x20);
    if (a != b)
      return std::string(aText);
  }
  return std::string(aText.substr(aPrefix.size()));
}

bool RemoveTrailingText(std::string& aText, std::string_view aSuffix) {
  if (aText.size() < aSuffix.size() || std::string_view(aText).substr(aText.size() - aSuffix.size()) != aSuffix)
    return false;
  aText.resize(aText.size() - aSuffix.size());
  return true;
}

std::string XmlEscape(std::string_view aText) {
  std::string out;
  for (char c : aText) {
    // Each input character is replaced once in a single pass, so the ampersands of the inserted
    // entities are not escaped again.
    switch (c) {
    case '"': out += "&quot;"; break;
    case '&': out += "&amp;"; break;
    case '\'': out += "&apos;"; break;
    case '<': out += "&lt;"; break;
    case '>': out += "&gt;"; break;
    default: out += c;
    }
  }
  return out;
}

std::string GlyphTypeToString(int aType) {
  switch (aType) {
  case gtEmpty: return "Empty";
  case gtSimple: return "Simple";
  case gtComposite: return "Composite";
  case gtHybrid: return "Hybrid";
  default: return "Unknown";
  }
}

// --- Character codes -------------------------------------------------------------------------------

int32_t StandardEncodingToUnicode(int32_t aCode) {
  return aCode >= 0 && aCode < 256 ? StandardEncodingTable()[static_cast<size_t>(aCode)] : -1;
}

int32_t MacCodeToUnicode(int32_t aCode) {
  // The name table decodes every Mac Roman byte through here: the byte
  // codes are looked up once (the last glyph with a code wins).
  static const std::array<int32_t, 256> kByCode = [] {
    std::array<int32_t, 256> table;
    table.fill(-1);
    // Codes from 256 up do not fit this table; the scan at the end of the function finds them.
    for (const TMacGlyph& g : StandardMacGlyphs())
      if (g.MacCode < 256)
        table[g.MacCode] = g.Unicode;
    return table;
  }();
  int32_t r = -1;
  // 0xFFFF marks a glyph without a Mac code, so searching for it would return the character of
  // some unrelated glyph.
  if (aCode < 0 || aCode == 0xFFFF)
    return r;
  if (aCode < 256)
    return kByCode[static_cast<size_t>(aCode)];
  for (const TMacGlyph& g : StandardMacGlyphs())
    if (g.MacCode == aCode)
      r = g.Unicode;
  return r;
}

// The first glyph with the code point decides, and a glyph marked 0xFFFF ends the search with -1.
// The euro sign, carriage return and zero are answered separately when the table does not have
// them.
int32_t UnicodeToMacCode(int32_t aCodePoint) {
  for (const TMacGlyph& g : StandardMacGlyphs())
    if (g.Unicode == aCodePoint && aCodePoint != -1)
      return g.MacCode == 0xFFFF ? -1 : g.MacCode;
  if (aCodePoint == 0x20AC)
    return 219;
  if (aCodePoint == 13 || aCodePoint == 0)
    return aCodePoint;
  return -1;
}

std::string UnicodeTextToMacRoman(std::string_view aText) {
  std::string out;
  for (char32_t cp : Utf8ToUtf32(aText)) {
    if (cp == '\r' || cp == '\n') {
      out += static_cast<char>(cp);
      continue;
    }
    int32_t code = UnicodeToMacCode(static_cast<int32_t>(cp));
    // A character without a Mac code gets a second try: its system code page byte is looked up as
    // if it were a code point. One that the page answers with "?" is thus looked up as 63.
    if (code < 0) {
      const int32_t ansi = UnicodeToAnsiByte(cp);
      code = ansi >= 0 ? UnicodeToMacCode(ansi) : -1;
    }
    // Drops characters still without a code, and zero as well.
    if (code > 0)
      out += static_cast<char>(code);
  }
  return out;
}

std::string MacRomanToUnicodeText(std::string_view aBytes) {
  std::string out;
  for (char c : aBytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b == '\r' || b == '\n') {
      out += c;
      continue;
    }
    int32_t u = MacCodeToUnicode(b);
    // Control bytes without a character become spaces; other such bytes are read through the
    // system code page and dropped if that has none either.
    if (u < 0)
      u = b < 0x20 ? ' ' : AnsiByteToUnicode(b);
    if (u >= 0)
      out += CodePointToUtf8(static_cast<char32_t>(u));
  }
  return out;
}

int32_t SymbolCodeToUnicode(int32_t aCode) {
  if (aCode < 0)
    return -1;
  // Symbol fonts place their 256 codes at 0xF000, so 0xF041 and plain 0x41 both mean byte 0x41.
  // Codes from 0x100 to 0xEFFF, or above 0xF0FF, fail the next test.
  if (aCode > 0xEFFF)
    aCode -= 0xF000;
  if (aCode >= 256)
    return -1;
  return AnsiByteToUnicode(static_cast<uint8_t>(aCode));
}

int32_t UnicodeToSymbolCode(int32_t aCodePoint) {
  if (!IsValidUnicodeScalar(aCodePoint))
    return -1;
  const int32_t b = UnicodeToAnsiByte(static_cast<char32_t>(aCodePoint));
  // Converting the byte back shows whether it really stands for this character; a substitute such
  // as "?" comes back as something else and gives -1.
  return b >= 0 && AnsiByteToUnicode(static_cast<uint8_t>(b)) == aCodePoint ? b + 0xF000 : -1;
}

// --- Numbers as text -------------------------------------------------------------------------------

uint8_t HexDisplayMode() { return gHexDisplayMode.load(); }
void SetHexDisplayMode(uint8_t aMode) { gHexDisplayMode.store(aMode); }
bool IsHexDisplay() { return HexDisplayMode() != 0; }

std::string HexDisplayPrefix() {
  switch (HexDisplayMode()) {
  case 1: return "$";
  case 2: return "0x";
  default: return "";
  }
}

std::string CodePointToDisplayText(int64_t aValue) {
  if (!IsHexDisplay())
    return std::to_string(aValue);
  // Values below 256 get at least two digits, others at least four: in mode 1, 10 shows as $0A and
  // 0x2022 as $2022.
  return HexDisplayPrefix() + UpperHex(aValue, aValue < 256 ? 2 : 4);
}

// When b is not greater than a, only a is shown, so a range of one reads as a single value.
std::string CodePointRangeToDisplayText(int64_t a, int64_t b) {
  return a < b ? CodePointToDisplayText(a) + "-" + CodePointToDisplayText(b) : CodePointToDisplayText(a);
}

std::string IndexToDisplayText(int64_t aValue) { return aValue < 0 ? std::string() : std::to_string(aValue); }

int32_t DisplayTextToCodePoint(std::string_view aText) {
  std::string text(Trim(aText));
  // Mode 3 shows hexadecimal without a prefix, so text without one must be read the same way:
  // "0041" gives 65. In the other modes plain digits are decimal.
  if (HexDisplayMode() == 3 && !StartsWith(text, "$") && !StartsWith(text, "0x"))
    text.insert(0, "$");
  int32_t v = 0;
  return TryStrToInt(text, v) ? v : -1;
}

// Uses fixed separators, so the text does not depend on the user's regional settings;
// FloatToDisplayText follows those settings and keeps fewer decimals.
std::string FloatToInvariantText(double aValue) {
  return FormatFloat("0.##########", aValue, InvariantFormatSettings());
}

std::string FloatToDisplayText(bool aPrecise, double aValue) {
  return FormatFloat(aPrecise ? "0.#####" : "0.##", aValue, FormatSettings());
}

bool TryDisplayTextToFloat(std::string_view aText, double& aValue) {
  return TryStrToFloat(aText, aValue, FormatSettings());
}

bool TryInvariantTextToFloat(std::string_view aText, double& aValue) {
  return TryStrToFloat(aText, aValue, InvariantFormatSettings());
}

// Raises the conversion error on text that is no number; InvariantTextToFloatDef returns its
// default instead.
double InvariantTextToFloat(std::string_view aText) { return StrToFloat(aText, InvariantFormatSettings()); }

double InvariantTextToFloatDef(std::string_view aText, double aDefault) {
  double v = 0;
  return TryInvariantTextToFloat(aText, v) ? v : aDefault;
}

} // namespace qv::fontengine
