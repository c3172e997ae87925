/*
 * Turns ranges of glyph names such as "a-e" or "uni0041-uni0043" into full lists and folds lists
 * back into ranges. DetectLoop decides from two end names whether they span a loop and describes
 * it in a TLoopInfo, from which LoopName generates single names. Expansion splits the text into
 * names and range marks and sends its results through Expander, which drops duplicates and
 * enforces a limit. Compaction applies the same detection to a list and extends a run only while
 * the generated names match the listed ones.
 */
#include "fontengine/base/glyphnameloops.h"

#include "fontengine/base/glyphnames.h"
#include "foundation/rtl/format.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/rtl/unicode.h"

#include <unordered_set>

namespace qv::fontengine {

namespace {

// The index is the digit's value; DigitName and DigitFromName both rely on it.
constexpr const char* kDigitNames[] = {"zero", "one", "two",   "three", "four",
                                       "five", "six", "seven", "eight", "nine"};

struct SplitName {
  std::string prefix, middle, suffix;
};

// The suffix runs from the first "." on; the first n characters of the stem
// are the prefix and the rest the middle.
SplitName SplitLoopName(std::string_view aName, size_t n) {
  // With n = 3, uni0041.sc splits into uni, 0041 and .sc; a stem no longer than n leaves the
  // middle empty, which HexOf rejects.
  const size_t dot = aName.find('.');
  const std::string_view stem = aName.substr(0, dot);
  SplitName p;
  p.suffix = dot == std::string_view::npos ? std::string() : std::string(aName.substr(dot));
  p.prefix = stem.substr(0, n);
  p.middle = stem.size() > n ? std::string(stem.substr(n)) : std::string();
  return p;
}

int64_t HexOf(std::string_view s) {
  if (s.empty() || s.size() > 8)
    return -1;
  int64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return -1;
    v = v * 16 + d;
  }
  return v;
}

int64_t DecimalOf(std::string_view s) {
  // At most nine digits keep the value within int32_t, the type of the loop bounds.
  if (s.empty() || s.size() > 9)
    return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9')
      return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::string Hex(int64_t v, int aMinDigits) { return Format("%.*x", {aMinDigits, static_cast<uint64_t>(v)}); }

bool DetectHex(std::string_view aFirst, std::string_view aLast, size_t n, std::string_view aPrefix,
               bool aSupplementary, TLoopInfo& aInfo) {
  const SplitName a = SplitLoopName(aFirst, n), b = SplitLoopName(aLast, n);
  if (a.prefix != aPrefix || a.suffix != b.suffix)
    return false;
  const int64_t first = HexOf(a.middle), last = HexOf(b.middle);
  // The range check must come before the casts below. It also turns away names such as
  // uni00410042, whose digits make 0x410042, above 0xFFFF.
  if (first < 0 || last < 0 || !IsValidCodePointRange(first, last, aSupplementary))
    return false;
  aInfo.vLoopType = ltHex;
  aInfo.vFirst = static_cast<int32_t>(first);
  aInfo.vLast = static_cast<int32_t>(last);
  aInfo.vBefore = aPrefix;
  aInfo.vAfter = a.suffix;
  // The u, $ and 0x forms take the width of the last value, at least four digits, so u1F600-u1F64F
  // uses five.
  aInfo.vLength = aSupplementary ? static_cast<int32_t>(Hex(last, 4).size()) : 4;
  return true;
}

// A name split at its first ".": the base before it, the suffix from it on.
void SplitBaseSuffix(std::string_view aName, std::string& aBase, std::string& aSuffix) {
  const size_t dot = aName.find('.');
  aBase = aName.substr(0, dot);
  aSuffix = dot == std::string_view::npos ? std::string() : std::string(aName.substr(dot));
}

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' ||
         c == '=' || c == '_';
}

// The hyphen is the range mark, so a name containing one must be quoted to be read back as a
// single name; an empty name becomes a pair of quotes.
std::string Quoted(const std::string& aName) {
  bool plain = !aName.empty();
  for (char c : aName)
    plain &= IsNameChar(c);
  if (plain)
    return aName;
  std::string out = "\"";
  for (char c : aName) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

class Expander {
public:
  explicit Expander(std::vector<std::string>& aNames) : fNames(aNames) { fNames.clear(); }

  // False once the limit is reached.
  bool Add(std::string_view aEntry) {
    const std::string entry(Trim(aEntry));
    // Text from "=" on is stored with the entry but takes no part in the duplicate test; the first
    // entry for a name wins.
    const std::string name = entry.substr(0, entry.find('='));
    if (fSeen.insert(Canonical(name)).second)
      fNames.push_back(entry);
    // The entry that reaches the limit is still stored, yet the result is already false.
    return fNames.size() < kMaxExpandedGlyphNames;
  }

private:
  // Reduces a name to one spelling per code point, so two names for the same character count as
  // duplicates; the suffix is kept, so a and a.sc stay apart. Without a glyph list, names are
  // compared as written.
  static std::string Canonical(const std::string& aName) {
    const TAdobeGlyphList* list = GlyphNameList();
    if (!list)
      return aName;
    std::string base, suffix;
    SplitBaseSuffix(aName, base, suffix);
    int32_t cp = -1;
    try {
      cp = list->CodePointFromName(base);
    } catch (const Exception&) {
      cp = -1;  // "0x" without digits names no code point
    }
    return cp >= 0 ? list->NameOrUniName(cp) + suffix : aName;
  }

  std::vector<std::string>& fNames;
  std::unordered_set<std::string> fSeen;
};

} // namespace

bool IsValidCodePointRange(int64_t a, int64_t b, bool aAllowSupplementary) {
  if (a < 0 || a > b || b > (aAllowSupplementary ? 0x10FFFF : 0xFFFF))
    return false;
  // Both ends must lie on the same side of the surrogates, so D700 to E000 is refused though
  // neither end is one.
  return (a < 0xD800 && b < 0xD800) || (a > 0xDFFF && b > 0xDFFF);
}

std::string DigitName(char aCharacter) {
  return aCharacter >= '0' && aCharacter <= '9' ? kDigitNames[aCharacter - '0'] : "";
}

int32_t DigitFromName(std::string_view aName) {
  for (int32_t i = 0; i < 10; ++i)
    if (aName == kDigitNames[i])
      return i;
  return -1;
}

// Tries the hexadecimal forms first, then characters, numbers and digit names on the part before
// the dot, where the suffixes must be equal. On false, aInfo is left as ltNone.
bool DetectLoop(std::string_view aFirst, std::string_view aLast, TLoopInfo& aInfo) {
  aInfo = TLoopInfo();
  if (aFirst.size() > 4 && aLast.size() > 4 && SplitLoopName(aLast, 3).prefix == "uni" &&
      DetectHex(aFirst, aLast, 3, "uni", false, aInfo))
    return true;
  aInfo = TLoopInfo();
  if (aFirst.size() > 4 && aLast.size() > 4 && DetectHex(aFirst, aLast, 1, "u", true, aInfo))
    return true;
  aInfo = TLoopInfo();
  if (DetectHex(aFirst, aLast, 1, "$", true, aInfo) || DetectHex(aFirst, aLast, 2, "0x", true, aInfo))
    return true;
  aInfo = TLoopInfo();

  std::string baseA, suffixA, baseB, suffixB;
  SplitBaseSuffix(aFirst, baseA, suffixA);
  SplitBaseSuffix(aLast, baseB, suffixB);
  if (suffixA != suffixB)
    return false;
  aInfo.vAfter = suffixA;
  const std::u16string ua = Utf8ToUtf16(baseA), ub = Utf8ToUtf16(baseB);
  if (ua.size() == 1 && ub.size() == 1) {
    if (ub[0] >= ua[0]) {
      aInfo.vLoopType = ltChar;
      aInfo.vFirst = ua[0];
      aInfo.vLast = ub[0];
    }
  } else {
    // Equal widths are required: 008-010 gives 008, 009 and 010 through a vLength of 3, while 9-10
    // is no loop.
    const int64_t first = baseA.size() == baseB.size() ? DecimalOf(baseA) : -1;
    const int64_t last = first >= 0 ? DecimalOf(baseB) : -1;
    const int32_t digitA = DigitFromName(baseA), digitB = DigitFromName(baseB);
    if (first >= 0 && last >= first) {
      aInfo.vLoopType = ltNumber;
      aInfo.vLength = static_cast<int32_t>(baseA.size());
      aInfo.vFirst = static_cast<int32_t>(first);
      aInfo.vLast = static_cast<int32_t>(last);
    } else if (digitA >= 0 && digitB >= digitA) {
      aInfo.vLoopType = ltDigit;
      // Kept as character codes, so one-three runs from '1' to '3' and DigitName turns each back
      // into a word.
      aInfo.vFirst = '0' + digitA;
      aInfo.vLast = '0' + digitB;
    }
  }
  if (aInfo.vLoopType == ltNone)
    aInfo.vAfter.clear();
  return aInfo.vLoopType != ltNone;
}

std::string LoopName(const TLoopInfo& aInfo, int32_t aIndex) {
  const int32_t v = aInfo.vFirst + aIndex;
  std::string varying;
  switch (aInfo.vLoopType) {
  case ltChar: varying = Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(v))); break;
  case ltDigit: varying = DigitName(static_cast<char>(v)); break;
  case ltNumber: varying = Format("%.*d", {aInfo.vLength, v}); break;
  case ltHex: varying = Hex(v, aInfo.vLength); break;
  case ltNone: break;
  }
  return aInfo.vBefore + varying + aInfo.vAfter;
}

bool ExpandGlyphNameLoops(const std::vector<std::string>& aLines, std::vector<std::string>& aNames) {
  // Joined before aNames is cleared, so both arguments may be the same vector.
  std::string text;
  for (size_t i = 0; i < aLines.size(); ++i)
    text += (i ? "\n" : "") + aLines[i];
  return ExpandGlyphNameLoops(text, aNames);
}

bool ExpandGlyphNameLoops(std::string_view aText, std::vector<std::string>& aNames) {
  std::string text(aText);
  for (char& c : text)
    if (c == '\b' || c == '\n' || c == '\r' || c == ',')
      c = ' ';
  Expander out(aNames);
  enum Kind { kEnd, kName, kRange };
  size_t pos = 0;
  auto next = [&](std::string& aToken) -> Kind {
    for (;;) {
      while (pos < text.size() && static_cast<unsigned char>(text[pos]) <= ' ')
        ++pos;
      if (pos >= text.size())
        return kEnd;
      if (text[pos] == '"') {
        const size_t close = text.find('"', pos + 1);
        if (close == std::string::npos) {
          ++pos;  // the opening quote is dropped and the rest read again
          continue;
        }
        aToken = text.substr(pos + 1, close - pos - 1);
        pos = close + 1;
        return kName;
      }
      if (text[pos] == '-') {
        ++pos;
        return kRange;
      }
      const size_t start = pos;
      while (pos < text.size() && text[pos] != ' ' && text[pos] != '-' &&
             static_cast<unsigned char>(text[pos]) > ' ')
        ++pos;
      aToken = text.substr(start, pos - start);
      // A bar stands for a hyphen in an unquoted name, where a real hyphen would end the token.
      for (char& c : aToken)
        if (c == '|')
          c = '-';
      return kName;
    }
  };

  // pending is the last name read, held back because a hyphen may follow. For "a-e b", a waits,
  // the hyphen takes e as the end, a to e are added, and b is then dropped as a duplicate.
  std::string pending, token;
  bool hasPending = false;
  for (Kind kind; (kind = next(token)) != kEnd;) {
    if (kind == kName) {
      if (hasPending && !out.Add(pending))
        return false;
      pending = token;
      hasPending = true;
      continue;
    }
    std::string last;
    if (next(last) != kName)
      last.clear();
    TLoopInfo info;
    // Ends that form no loop are joined into one literal name, so foo-bar survives as a glyph
    // name.
    if (DetectLoop(pending, last, info)) {
      for (int32_t v = info.vFirst; v <= info.vLast; ++v)
        if (!out.Add(LoopName(info, v - info.vFirst)))
          return false;
    } else if (!out.Add(pending + "-" + last)) {
      return false;
    }
    pending.clear();
    hasPending = false;
  }
  return !hasPending || out.Add(pending);
}

std::string CompactGlyphNameLoops(const std::vector<std::string>& aNames) {
  std::string out;
  const size_t n = aNames.size();
  for (size_t i = 0; i < n;) {
    size_t runEnd = i;
    TLoopInfo verified;
    // Starting two ahead means a range needs at least three names: a, b, c, x gives "a-c x". The
    // span must equal the number of names, so a gap ends the run.
    for (size_t j = i + 2; j < n; ++j) {
      TLoopInfo info;
      if (!DetectLoop(aNames[i], aNames[j], info) ||
          static_cast<size_t>(int64_t{info.vLast} - info.vFirst + 1) != j - i + 1)
        break;
      // The names between were checked for the same loop already; only a
      // loop that generates differently needs them all checked again.
      const bool sameLoop = runEnd > i && info.vLoopType == verified.vLoopType &&
                            info.vLength == verified.vLength && info.vBefore == verified.vBefore &&
                            info.vAfter == verified.vAfter && info.vFirst == verified.vFirst;
      bool ok = aNames[j] == LoopName(info, static_cast<int32_t>(j - i));
      // When vLength grows from 4 to 5 past U+FFFF, the earlier names would gain a leading zero;
      // the recheck then ends the run before that point.
      for (size_t k = sameLoop ? j : i + 1; ok && k < j; ++k)
        ok = aNames[k] == LoopName(info, static_cast<int32_t>(k - i));
      if (!ok)
        break;
      runEnd = j;
      verified = info;
    }
    if (!out.empty())
      out += ' ';
    if (runEnd > i) {
      out += Quoted(aNames[i]) + "-" + Quoted(aNames[runEnd]);
      i = runEnd + 1;
    } else {
      out += Quoted(aNames[i]);
      ++i;
    }
  }
  return out;
}

} // namespace qv::fontengine
