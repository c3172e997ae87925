// Compiles a UTF-8 pattern once through PCRE2 and then searches subjects with it. The compiled
// code lives in fCode from constructor to destructor, and Match only reads it, keeping its working
// state in match data created for each call. A PCRE2 failure while matching gives an unsuccessful
// TMatch, not an exception.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "foundation/rtl/regularexpressions.h"

#include <memory>
#include <pcre2.h>

namespace qv {

namespace {

pcre2_code* Code(void* aCode) { return static_cast<pcre2_code*>(aCode); }

} // namespace

TRegEx::TRegEx(std::string_view aPattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  fCode = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(aPattern.data()), aPattern.size(), PCRE2_UTF, &error, &offset,
                        nullptr);
  if (!fCode) {
    PCRE2_UCHAR text[256];
    pcre2_get_error_message(error, text, sizeof text);
    throw ERegularExpressionError(std::string(reinterpret_cast<const char*>(text)) + " at offset " +
                                  std::to_string(offset));
  }
}

TRegEx::~TRegEx() { pcre2_code_free(Code(fCode)); }

TMatch TRegEx::Match(std::string_view aSubject) const {
  TMatch match;
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(Code(fCode), nullptr), &pcre2_match_data_free);
  if (!data)
    return match;
  // Subjects come from outside; invalid UTF-8 simply does not match.
  const int rc = pcre2_match(Code(fCode), reinterpret_cast<PCRE2_SPTR>(aSubject.data()), aSubject.size(), 0, 0,
                             data.get(), nullptr);
  // Negative codes cover both no match and errors such as invalid UTF-8, so callers cannot tell
  // them apart.
  if (rc <= 0)
    return match;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  match.Success = true;
  match.Index = ovector[0];
  match.Value = std::string(aSubject.substr(ovector[0], ovector[1] - ovector[0]));
  return match;
}

} // namespace qv
