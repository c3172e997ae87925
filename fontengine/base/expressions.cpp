/*
 * Evaluates an expression in one pass by recursive descent. NextToken keeps one token of
 * look-ahead in fTokenType, and Expression, Term and Factor consume tokens from lowest to highest
 * precedence. Names and calls that are not built in are collected in fFunction and fParameters,
 * and CallBack passes them to the owner. Any failure sets fFailed, which ends the loops and makes
 * Process return false. The scanner's position and input live in the object, so a callback must
 * not call Process on the expression that is calling it.
 */
#include "fontengine/base/expressions.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/types.h"
#include "foundation/rtl/character.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

namespace {

bool IsAsciiLetter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsDigit(char32_t c) { return c >= '0' && c <= '9'; }

} // namespace

TBasicExpression::TBasicExpression(TExpressionDestination aDestination, TBasicExpressionCallback aCallback)
    : fDestination(aDestination), fCallback(std::move(aCallback)) {}

bool TBasicExpression::Process(std::string_view aText) {
  std::string text(aText);
  // "+=10" is evaluated as "self()+10", so the callback has to answer a function named self
  // without arguments.
  if (text.starts_with("+="))
    text.replace(0, 2, "self()+");
  else if (text.starts_with("-="))
    text.replace(0, 2, "self()-");
  else if (text.starts_with("="))
    text.erase(0, 1);
  fInput = Utf8ToUtf32(text);
  fFailed = false;
  fNextCharPos = 0;
  // An exception derived from std::exception, whether from the callback or from a conversion,
  // counts as a failed expression.
  try {
    NextToken();
    const double v = Expression();
    if (!fFailed)
      fValue = static_cast<int32_t>(RoundToInt(v));
  } catch (const std::exception&) {
    fFailed = true;
  }
  // Leftover input is a failure too: in "2 3" the expression ends after the 2 with a number as the
  // current token.
  return !fFailed && fTokenType == etEOS;
}

// --- Scanner -----------------------------------------------------------------

bool TBasicExpression::ReadName() {
  const size_t n = fInput.size();
  while (fNextCharPos < n && fInput[fNextCharPos] == ' ')
    ++fNextCharPos;
  const bool quoted = fNextCharPos < n && fInput[fNextCharPos] == '"';
  if (quoted)
    ++fNextCharPos;
  const size_t start = fNextCharPos;
  while (fNextCharPos < n) {
    const char32_t c = fInput[fNextCharPos];
    // A digit may continue a name but not start one. The hyphen is a name character, so the
    // unquoted "A-5" is one name, while "A - 5" subtracts.
    const bool nameChar =
        IsLetter(c) || c == '-' || c == '.' || c == '_' || (IsDigit(c) && fNextCharPos > start);
    if (!nameChar)
      break;
    ++fNextCharPos;
  }
  const std::u32string name = fInput.substr(start, fNextCharPos - start);
  if (quoted) {
    if (fNextCharPos >= n || fInput[fNextCharPos] != '"')
      return false;
    ++fNextCharPos;
  }
  while (fNextCharPos < n && fInput[fNextCharPos] == ' ')
    ++fNextCharPos;
  // Empty names are not stored, which lets "f()" through with no parameters.
  if (!name.empty())
    fParameters.push_back(Utf32ToUtf8(name));
  return true;
}

bool TBasicExpression::ReadArguments() {
  for (;;) {
    if (!ReadName() || fNextCharPos >= fInput.size())
      return false;
    // The separator is consumed here, so scanning resumes after the closing parenthesis. Arguments
    // are names only: "f(5)" fails because the 5 is neither a comma nor a parenthesis.
    const char32_t c = fInput[fNextCharPos++];
    if (c == ')')
      return true;
    if (c != ',')
      return false;
  }
}

void TBasicExpression::NextToken() {
  const size_t n = fInput.size();
  while (fNextCharPos < n && fInput[fNextCharPos] == ' ')
    ++fNextCharPos;
  fTokenStart = fNextCharPos;
  if (fNextCharPos >= n) {
    fTokenType = etEOS;
    return;
  }
  const char32_t c = fInput[fNextCharPos];
  // Numbers carry no sign, which Factor handles, and must begin with a digit: ".5" does not scan
  // as a number.
  if (IsDigit(c)) {
    while (fNextCharPos < n && IsDigit(fInput[fNextCharPos]))
      ++fNextCharPos;
    if (fNextCharPos < n && fInput[fNextCharPos] == '.') {
      ++fNextCharPos;
      while (fNextCharPos < n && IsDigit(fInput[fNextCharPos]))
        ++fNextCharPos;
    }
    fNumber = InvariantTextToFloat(Utf32ToUtf8(fInput.substr(fTokenStart, fNextCharPos - fTokenStart)));
    fTokenType = etNumber;
    return;
  }
  if (c == '"') {
    const size_t close = fInput.find(U'"', fNextCharPos + 1);
    if (close == std::u32string::npos) {
      fFailed = true;
      fTokenType = etUnknown;
      fNextCharPos = n;
      return;
    }
    fFunction.clear();
    // Unlike ReadName, this takes every character up to the closing quote, so a quoted name may
    // hold spaces or leading digits.
    fParameters = {Utf32ToUtf8(fInput.substr(fNextCharPos + 1, close - fNextCharPos - 1))};
    fNextCharPos = close + 1;
    fTokenType = etCallback;
    return;
  }
  if (IsAsciiLetter(c)) {
    size_t end = fNextCharPos;
    while (end < n && IsAsciiLetter(fInput[end]))
      ++end;
    // Only a parenthesis directly after the letters makes a call; with a space between, the word
    // is read as a name.
    if (end < n && fInput[end] == '(') {
      const std::string ident = Utf32ToUtf8(fInput.substr(fNextCharPos, end - fNextCharPos));
      // The opening parenthesis is skipped here, so for min, max, abs and round the next token
      // already belongs to the first argument.
      fNextCharPos = end + 1;
      if (ident == "min")
        fTokenType = etMin;
      else if (ident == "max")
        fTokenType = etMax;
      else if (ident == "abs")
        fTokenType = etAbs;
      else if (ident == "round")
        fTokenType = etRound;
      else {
        fFunction = ident;
        fParameters.clear();
        fTokenType = etCallback;
        if (!ReadArguments())
          fFailed = true;
      }
      return;
    }
    // No call: read again from the identifier's start as a plain name.
    fFunction.clear();
    fParameters.clear();
    fTokenType = ReadName() ? etCallback : etUnknown;
    if (fTokenType == etUnknown)
      fFailed = true;
    return;
  }
  ++fNextCharPos;
  switch (c) {
  case '(': fTokenType = etLeftParenthesis; break;
  case ')': fTokenType = etRightParenthesis; break;
  case '*': fTokenType = etMultiply; break;
  case '+': fTokenType = etPlus; break;
  case ',': fTokenType = etComma; break;
  case '-': fTokenType = etMinus; break;
  case '/': fTokenType = etDivide; break;
  default: fTokenType = etUnknown;
  }
}

// --- Grammar ---------------------------------------------------------------------

bool TBasicExpression::Expect(TExpressionTokenType aType) {
  // On a mismatch the callers return 0 at once, and fFailed keeps that 0 from being used as a
  // result.
  if (fFailed || fTokenType != aType) {
    fFailed = true;
    return false;
  }
  NextToken();
  return true;
}

double TBasicExpression::Expression() {
  double v = Term();
  while (!fFailed && (fTokenType == etPlus || fTokenType == etMinus)) {
    const bool plus = fTokenType == etPlus;
    NextToken();
    const double r = Term();
    // Folding into v as it goes makes the operators left-associative: 10-3-2 gives 7, then 5.
    v = plus ? v + r : v - r;
  }
  return v;
}

double TBasicExpression::Term() {
  double v = Factor();
  while (!fFailed && (fTokenType == etMultiply || fTokenType == etDivide)) {
    const bool multiply = fTokenType == etMultiply;
    NextToken();
    const double r = Factor();
    if (multiply)
      v *= r;
    else if (r == 0)
      fFailed = true;
    else
      v /= r;
  }
  return v;
}

double TBasicExpression::CallBack() {
  double value = 0;
  bool success = false;
  if (!fCallback) {
    fFailed = true;
    return 0;
  }
  // Copies, so that what the callback receives does not refer to fields the scanner rewrites.
  const std::vector<std::string> parameters = fParameters;
  const std::string function = fFunction;
  fCallback(*this, fDestination, value, success, parameters, function);
  if (!success)
    fFailed = true;
  return value;
}

double TBasicExpression::Factor() {
  if (fFailed)
    return 0;
  switch (fTokenType) {
  case etNumber: {
    // Saved before NextToken, which overwrites fNumber when it reads another number.
    const double v = fNumber;
    NextToken();
    return v;
  }
  case etCallback: {
    // The callback has to run before NextToken, since scanning another name replaces fFunction and
    // fParameters.
    const double v = CallBack();
    NextToken();
    return v;
  }
  case etPlus:
    NextToken();
    return Factor();
  case etMinus:
    NextToken();
    // The sign applies to one factor and may repeat: "--5" gives 5, and "-2*3" is (-2)*3.
    return -Factor();
  case etMin:
  case etMax: {
    // Remembered now because NextToken replaces fTokenType. Exactly two arguments are accepted;
    // three values need nesting, as in max(a, max(b, c)).
    const bool isMin = fTokenType == etMin;
    NextToken();
    const double a = Expression();
    if (!Expect(etComma))
      return 0;
    const double b = Expression();
    if (!Expect(etRightParenthesis))
      return 0;
    return isMin ? std::min(a, b) : std::max(a, b);
  }
  case etAbs:
  case etRound: {
    const bool isAbs = fTokenType == etAbs;
    NextToken();
    const double a = Expression();
    if (!Expect(etRightParenthesis))
      return 0;
    // Rounding here happens inside the calculation: round(2.6)*2 gives 6, while 2.6*2 is 5.2 and
    // ends as 5.
    return isAbs ? std::fabs(a) : double(RoundToInt(a));
  }
  case etLeftParenthesis: {
    NextToken();
    const double a = Expression();
    if (!Expect(etRightParenthesis))
      return 0;
    return a;
  }
  default:
    fFailed = true;
    return 0;
  }
}

} // namespace qv::fontengine
