/*
 * Converts between text and numbers, and between delimited text and lists of strings. The float
 * routines take the decimal separator from the settings passed in, which default to the shared,
 * changeable ones from FormatSettings(). The Try functions report bad text as false and leave the
 * output unchanged; the StrTo functions wrap them and raise EConvertError instead. Both integer
 * widths share ParseInteger, and the join quotes parts in the form the split reads.
 */
#include "foundation/rtl/sysutils.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace qv {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

const TFormatSettings& InvariantFormatSettings() {
  static const TFormatSettings settings;
  return settings;
}

std::string_view Trim(std::string_view aText) {
  size_t b = 0, e = aText.size();
  // The cast keeps UTF-8 bytes from 0x80 up, which a signed char would make negative and so trim
  // as blanks.
  while (b < e && static_cast<unsigned char>(aText[b]) <= ' ')
    ++b;
  while (e > b && static_cast<unsigned char>(aText[e - 1]) <= ' ')
    --e;
  return aText.substr(b, e - b);
}

// --- FormatFloat -------------------------------------------------------------

std::string FormatFloat(std::string_view aFormat, double aValue, const TFormatSettings& aSettings) {
  if (std::isnan(aValue))
    return "NAN";
  if (std::isinf(aValue))
    return aValue < 0 ? "-INF" : "INF";

  // A '#' before the point counts for nothing, and other characters in the pattern are ignored,
  // not copied to the output. For "0.0#" this gives minInt 1, minDec 1 and maxDec 2.
  int minInt = 0, minDec = 0, maxDec = 0;
  bool inFraction = false;
  for (char c : aFormat) {
    if (c == '.')
      inFraction = true;
    else if (c == '0')
      (inFraction ? (++minDec, ++maxDec) : ++minInt);
    else if (c == '#' && inFraction)
      ++maxDec;
  }

  // Fifteen significant digits, as the runtime keeps a double for display.
  constexpr int kDigits = 15;
  // The text has the form d.ddde+xx. Only its digits are gathered, so the locale's decimal point
  // does not matter: 1234.5 gives the digits 12345 followed by ten zeros, and exponent 3.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", kDigits - 1, std::fabs(aValue));
  std::string digits;
  const char* p = buf;
  for (; *p && *p != 'e'; ++p)
    if (*p >= '0' && *p <= '9')
      digits += *p;
  int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
  if (aValue == 0)
    exponent = 0, digits.assign(kDigits, '0');

  // digits[i] has weight 10^(exponent - i); keep the places down to 10^-maxDec.
  const int keep = exponent + 1 + maxDec;
  // Even the first digit lies too far below the last place shown to round up into it: 0.0004 with
  // two decimals gives keep = -4 + 1 + 2 = -1.
  if (keep < 0) {
    digits.clear();
  } else if (keep < static_cast<int>(digits.size())) {
    // Rounding works on the decimal digits, not the binary value: 2.675 with two decimals keeps
    // 267, sees the 5 and becomes 2.68.
    const bool up = digits[keep] >= '5';
    digits.resize(keep);
    if (up) {
      // The carry runs left through nines. If it leaves the front, a new leading 1 raises the
      // exponent: 9.996 with two decimals keeps 999, turns into 1000 with exponent 1 and prints as
      // 10 under "0.##".
      int i = keep - 1;
      for (; i >= 0 && digits[i] == '9'; --i)
        digits[i] = '0';
      if (i >= 0)
        ++digits[i];
      else
        digits.insert(digits.begin(), '1'), ++exponent;
    }
  }

  std::string intPart, fraction;
  const int intDigits = exponent + 1;
  for (int i = 0; i < intDigits; ++i)
    intPart += i < static_cast<int>(digits.size()) ? digits[i] : '0';
  for (int place = 1; place <= maxDec; ++place) {
    const int i = exponent + place;  // index of the digit of weight 10^-place
    fraction += (i >= 0 && i < static_cast<int>(digits.size())) ? digits[i] : '0';
  }
  while (static_cast<int>(fraction.size()) > minDec && !fraction.empty() && fraction.back() == '0')
    fraction.pop_back();
  // Leading zeros go first and are then padded back to minInt, so 0.5 prints as "0.5" under "0.##"
  // but as ".5" under "#.##".
  size_t firstNonZero = intPart.find_first_not_of('0');
  intPart = firstNonZero == std::string::npos ? std::string() : intPart.substr(firstNonZero);
  if (static_cast<int>(intPart.size()) < minInt)
    intPart.insert(0, minInt - intPart.size(), '0');

  const bool nonZero = intPart.find_first_not_of('0') != std::string::npos ||
                       fraction.find_first_not_of('0') != std::string::npos;
  std::string out = aValue < 0 && nonZero ? "-" : "";
  out += intPart;
  if (!fraction.empty())
    out += aSettings.DecimalSeparator + fraction;
  return out.empty() ? "0" : out;
}

// --- Float parsing -------------------------------------------------------------

bool TryStrToFloat(std::string_view aText, double& aValue, const TFormatSettings& aSettings) {
  const std::string_view text = Trim(aText);
  // std::from_chars accepts only '.' as the point and no leading plus, so the number is rebuilt in
  // that form while its syntax is checked.
  std::string normal;
  size_t i = 0;
  auto digitsRun = [&]() {
    size_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
      normal += text[i++], ++n;
    return n;
  };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-')
      normal += '-';
    ++i;
  }
  size_t mantissa = digitsRun();
  if (i < text.size() && text[i] == aSettings.DecimalSeparator) {
    normal += '.';
    ++i;
    mantissa += digitsRun();
  }
  if (mantissa == 0)
    return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    normal += 'e';
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
      normal += text[i++];
    if (digitsRun() == 0)
      return false;
  }
  if (i != text.size())
    return false;
  double v = 0;
  const auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), v);
  if (ec != std::errc() || end != normal.data() + normal.size())
    return false;
  aValue = v;
  return true;
}

double StrToFloat(std::string_view aText, const TFormatSettings& aSettings) {
  double v = 0;
  if (!TryStrToFloat(aText, v, aSettings))
    throw EConvertError("'" + std::string(aText) + "' is not a valid floating point value");
  return v;
}

// --- Integer parsing -------------------------------------------------------------

namespace {

bool ParseInteger(std::string_view aText, int aBits, int64_t& aValue) {
  size_t i = 0;
  while (i < aText.size() && aText[i] == ' ')
    ++i;
  bool negative = false;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-'))
    negative = aText[i++] == '-';
  bool hex = false;
  if (i < aText.size() && (aText[i] == '$' || aText[i] == 'x' || aText[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < aText.size() && aText[i] == '0' && (aText[i + 1] == 'x' || aText[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= aText.size())
    return false;
  // A negative decimal may reach one further than a positive one: for 32 bits the limit is
  // 2147483648 with a minus and 2147483647 without.
  const uint64_t limit = hex ? (aBits == 64 ? std::numeric_limits<uint64_t>::max() : 0xFFFFFFFFull)
                             : (uint64_t{1} << (aBits - 1)) - (negative ? 0 : 1);
  uint64_t v = 0;
  for (; i < aText.size(); ++i) {
    const char c = aText[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    const unsigned base = hex ? 16 : 10;
    // Testing before multiplying keeps v from overflowing. For "2147483648" in 32 bits, v is
    // 214748364 at the last digit and (2147483647 - 8) / 10 is 214748363, so it is refused.
    if (v > (limit - d) / base)
      return false;
    v = v * base + d;
  }
  if (!hex) {
    aValue = negative ? static_cast<int64_t>(0ull - v) : static_cast<int64_t>(v);
    return true;
  }
  // Hexadecimal uses the full unsigned width and wraps into the signed type.
  uint64_t bits = negative ? 0ull - v : v;
  // For 32 bits the low half is reinterpreted as signed, so $FFFFFFFF gives -1, which also fits
  // the int32_t cast in TryStrToInt.
  aValue = aBits == 32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bits)))
                       : static_cast<int64_t>(bits);
  return true;
}

} // namespace

bool TryStrToInt(std::string_view aText, int32_t& aValue) {
  int64_t v = 0;
  if (!ParseInteger(aText, 32, v))
    return false;
  aValue = static_cast<int32_t>(v);
  return true;
}

bool TryStrToInt64(std::string_view aText, int64_t& aValue) { return ParseInteger(aText, 64, aValue); }

int32_t StrToInt(std::string_view aText) {
  int32_t v = 0;
  if (!TryStrToInt(aText, v))
    throw EConvertError("'" + std::string(aText) + "' is not a valid integer value");
  return v;
}

// --- Delimited text ---------------------------------------------------------------

namespace {
// NUL is not a blank here because it ends the whole text when met in an unquoted part.
bool IsBlank(char c) { return c >= 1 && static_cast<unsigned char>(c) <= ' '; }
} // namespace

std::vector<std::string> SplitDelimitedText(std::string_view aText, char aDelimiter, char aQuote,
                                            bool aStrictDelimiter) {
  std::vector<std::string> parts;
  size_t p = 0;
  const size_t n = aText.size();
  auto skipBlanks = [&] {
    if (!aStrictDelimiter)
      while (p < n && IsBlank(aText[p]))
        ++p;
  };
  skipBlanks();
  while (p < n) {
    std::string s;
    // An unclosed quote takes the rest of the text. Text right after a closing quote becomes a
    // part of its own, so "a"b gives a and b.
    if (aText[p] == aQuote) {
      ++p;
      while (p < n) {
        if (aText[p] == aQuote) {
          if (p + 1 < n && aText[p + 1] == aQuote) {
            s += aQuote;
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        s += aText[p++];
      }
    } else {
      const size_t start = p;
      while (p < n && aText[p] != aDelimiter && (aStrictDelimiter || !IsBlank(aText[p])) && aText[p] != '\0')
        ++p;
      s.assign(aText.substr(start, p - start));
      if (p < n && aText[p] == '\0')
        p = n;  // the runtime's texts end at a NUL
    }
    parts.push_back(std::move(s));
    skipBlanks();
    if (p < n && aText[p] == aDelimiter) {
      if (p + 1 == n)
        parts.emplace_back();
      ++p;
      skipBlanks();
    }
  }
  return parts;
}

std::string JoinDelimitedText(const std::vector<std::string>& aParts, char aDelimiter, char aQuote) {
  std::string out;
  for (size_t i = 0; i < aParts.size(); ++i) {
    if (i)
      out += aDelimiter;
    const std::string& s = aParts[i];
    bool quote = false;
    // These are the characters at which the split's unquoted scan may stop, or which it could take
    // for an opening quote; NUL counts too, being below the blank.
    for (char c : s)
      if (static_cast<unsigned char>(c) <= ' ' || c == aDelimiter || c == aQuote)
        quote = true;
    if (!quote) {
      out += s;
      continue;
    }
    out += aQuote;
    for (char c : s) {
      if (c == aQuote)
        out += aQuote;
      out += c;
    }
    out += aQuote;
  }
  return out;
}

} // namespace qv
