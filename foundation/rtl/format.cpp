/*
 * Turns a format string and a list of tagged arguments into text, and holds the small
 * number-to-text helpers that the formatting shares. Format walks the string once; each specifier
 * reads its optional index, width and precision, takes an argument, checks its kind against the
 * type letter, builds the bare text and finally pads it. Floating-point values go through snprintf
 * and are then reshaped where the exponent or thousands grouping differs. A mismatch or a missing
 * argument throws EConvertError, so no partial text is returned.
 */
#include "foundation/rtl/format.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace qv {

namespace {

[[noreturn]] void InvalidFormat(std::string_view fmt) {
  throw EConvertError("Format '" + std::string(fmt) + "' invalid or incompatible with argument");
}

[[noreturn]] void MissingArgument(std::string_view fmt) {
  throw EConvertError("No argument for format '" + std::string(fmt) + "'");
}

// Width is a minimum counted in bytes: longer text passes through uncut.
std::string Pad(std::string text, int width, bool left) {
  if (width > 0 && static_cast<int>(text.size()) < width) {
    std::string fill(width - text.size(), ' ');
    text = left ? text + fill : fill + text;
  }
  return text;
}

// The precision counts digits without the sign, so zeros go in after the minus: "-5" with
// precision 3 becomes "-005". A precision of -1, meaning none given, changes nothing.
std::string ZeroExtend(std::string digits, int prec) {
  bool neg = !digits.empty() && digits[0] == '-';
  std::string body = neg ? digits.substr(1) : digits;
  if (prec > static_cast<int>(body.size()))
    body.insert(0, prec - body.size(), '0');
  return neg ? "-" + body : body;
}

// The format must take an int precision and then a double. snprintf returns the full length needed
// even when it truncates, so a result that does not fit is printed again into a buffer of exactly
// that size plus the terminator.
std::string Printf(const char* fmt, int prec, double v) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, fmt, prec, v);
  if (n < 0)
    return {};
  if (n >= static_cast<int>(sizeof buf)) {
    std::vector<char> big(n + 1);
    std::snprintf(big.data(), big.size(), fmt, prec, v);
    return std::string(big.data(), n);
  }
  return std::string(buf, n);
}

// A comma follows a digit when a positive multiple of three integer digits is still to come; sign
// and decimals are left alone. "-1234567.50" becomes "-1,234,567.50".
std::string GroupThousands(const std::string& fixed) {
  size_t start = (!fixed.empty() && fixed[0] == '-') ? 1 : 0;
  size_t dot = fixed.find('.');
  size_t intEnd = dot == std::string::npos ? fixed.size() : dot;
  std::string out = fixed.substr(0, start);
  for (size_t i = start; i < intEnd; ++i) {
    out += fixed[i];
    size_t remaining = intEnd - i - 1;
    if (remaining > 0 && remaining % 3 == 0)
      out += ',';
  }
  out += fixed.substr(intEnd);
  return out;
}

// printf writes exponents as "E+05"; the runtime's texts want their own
// number of digits and may leave out the plus sign.
std::string ReshapeExponent(const std::string& aText, size_t aMinDigits, bool aPlusSign) {
  const size_t e = aText.find('E');
  if (e == std::string::npos)
    return aText;
  std::string out(aText, 0, e + 1);
  size_t i = e + 1;
  if (i < aText.size() && (aText[i] == '+' || aText[i] == '-')) {
    if (aText[i] == '-' || aPlusSign)
      out += aText[i];
    ++i;
  }
  std::string digits = aText.substr(i);
  // Leading zeros are stripped before padding to the minimum, so "1.5E-05" gives "1.5E-5" with a
  // minimum of 1 and "1.5E-005" with 3.
  while (digits.size() > 1 && digits[0] == '0')
    digits.erase(0, 1);
  if (digits.size() < aMinDigits)
    digits.insert(0, aMinDigits - digits.size(), '0');
  return out + digits;
}

// Anything outside 1 to 18, including the -1 of an absent precision, falls back to 15 rather than
// to the nearest bound.
int ClampPrecision(int prec) { return (prec < 1 || prec > 18) ? 15 : prec; }

// Scientific notation as the runtime writes it: mantissa with prec-1
// decimals, "E", sign and at least three exponent digits.
std::string Scientific(double v, int prec) {
  return ReshapeExponent(Printf("%.*E", ClampPrecision(prec) - 1, v), 3, true);
}

std::string General(double v, int prec) { return ReshapeExponent(Printf("%.*G", ClampPrecision(prec), v), 1, true); }

std::string Hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
  return buf;
}

} // namespace

std::string IntToStr(int64_t aValue) { return std::to_string(aValue); }

std::string FloatToStrF(double aValue, int aDecimals) { return Printf("%.*f", aDecimals, aValue); }

// Fifteen digits hide binary rounding noise: 0.1 + 0.2 gives "0.3".
std::string FloatToStr(double aValue) { return ReshapeExponent(Printf("%.*G", 15, aValue), 1, false); }

std::string Format(std::string_view fmt, TVarArgs aArgs) {
  const TVarRec* args = aArgs.begin();
  const size_t argc = aArgs.size();
  size_t next = 0;
  std::string out;
  size_t i = 0;
  auto takeArg = [&]() -> const TVarRec& {
    if (next >= argc)
      MissingArgument(fmt);
    return args[next++];
  };
  auto takeInt = [&]() -> int {
    const TVarRec& a = takeArg();
    if (a.kind == TVarRec::vtInteger)
      return static_cast<int>(a.i);
    if (a.kind == TVarRec::vtUInt64)
      return static_cast<int>(a.u);
    InvalidFormat(fmt);
  };
  auto readNumber = [&](int& value) -> bool {
    if (i < fmt.size() && fmt[i] == '*') {
      ++i;
      value = takeInt();
      return true;
    }
    bool any = false;
    value = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      value = value * 10 + (fmt[i] - '0');
      // Checking after every digit keeps the value far below int overflow, however long the digit
      // run is.
      if (value > 100000)
        InvalidFormat(fmt);
      ++i;
      any = true;
    }
    return any;
  };

  while (i < fmt.size()) {
    char ch = fmt[i++];
    if (ch != '%') {
      out += ch;
      continue;
    }
    if (i >= fmt.size())
      InvalidFormat(fmt);
    if (fmt[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    // Optional argument index "n:".
    size_t save = i;
    // Digits here may be an index or already the width. In "%5d" no colon follows the 5, so the
    // position goes back and the 5 is read again as width.
    int index = 0;
    if (readNumber(index) && i < fmt.size() && fmt[i] == ':') {
      ++i;
      if (index < 0 || static_cast<size_t>(index) >= argc)
        MissingArgument(fmt);
      // The index moves the running position, so later specifiers continue from there: "%1:s %s"
      // uses arguments 1 and 2.
      next = static_cast<size_t>(index);
    } else {
      i = save;
    }
    bool left = false;
    if (i < fmt.size() && fmt[i] == '-') {
      left = true;
      ++i;
    }
    int width = 0;
    readNumber(width);
    int prec = -1;
    if (i < fmt.size() && fmt[i] == '.') {
      ++i;
      if (!readNumber(prec))
        prec = 0;
    }
    if (i >= fmt.size())
      InvalidFormat(fmt);
    // Setting bit 0x20 lowercases the letter, so "%D" works like "%d".
    char type = static_cast<char>(fmt[i++] | 0x20);
    const TVarRec& a = takeArg();
    std::string text;
    switch (type) {
    case 'd':
      if (a.kind == TVarRec::vtInteger)
        text = std::to_string(a.i);
      else if (a.kind == TVarRec::vtUInt64)
        text = std::to_string(a.u);
      else
        InvalidFormat(fmt);
      text = ZeroExtend(text, prec);
      break;
    case 'u':
      // A negative value that fits 32 bits is shown as a 32-bit unsigned number: -1 gives
      // 4294967295. Smaller values keep all 64 bits.
      if (a.kind == TVarRec::vtInteger)
        text = std::to_string(static_cast<uint64_t>(a.i) & (a.i < 0 && a.i >= INT32_MIN ? 0xFFFFFFFFull : ~0ull));
      else if (a.kind == TVarRec::vtUInt64)
        text = std::to_string(a.u);
      else
        InvalidFormat(fmt);
      text = ZeroExtend(text, prec);
      break;
    case 'x':
      if (a.kind == TVarRec::vtInteger)
        text = Hex(a.i < 0 && a.i >= INT32_MIN ? static_cast<uint32_t>(a.i) : static_cast<uint64_t>(a.i));
      else if (a.kind == TVarRec::vtUInt64)
        text = Hex(a.u);
      else
        InvalidFormat(fmt);
      text = ZeroExtend(text, prec);
      break;
    case 'e':
    case 'f':
    case 'g':
    case 'n':
    case 'm': {
      double v;
      if (a.kind == TVarRec::vtExtended)
        v = a.d;
      else
        InvalidFormat(fmt);
      if (type == 'e')
        text = Scientific(v, prec);
      else if (type == 'g')
        text = General(v, prec);
      else {
        // Two decimals by default, at most 18; 12345.678 gives "12345.68" for f and "12,345.68"
        // for n and m.
        int p = prec < 0 ? 2 : std::min(prec, 18);
        text = Printf("%.*f", p, v);
        if (type == 'n' || type == 'm')
          text = GroupThousands(text);
      }
      break;
    }
    case 'p':
      if (a.kind != TVarRec::vtPointer)
        InvalidFormat(fmt);
      text = ZeroExtend(Hex(reinterpret_cast<uintptr_t>(a.p)), 16);
      break;
    case 's':
      if (a.kind == TVarRec::vtString)
        text = std::string(a.s);
      else if (a.kind == TVarRec::vtChar)
        text = std::string(1, a.c);
      else
        InvalidFormat(fmt);
      // For strings the precision is a maximum length in bytes: "%.3s" of "abcdef" gives "abc".
      if (prec >= 0 && static_cast<size_t>(prec) < text.size())
        text.resize(prec);
      break;
    default:
      InvalidFormat(fmt);
    }
    out += Pad(std::move(text), width, left);
  }
  return out;
}

} // namespace qv
