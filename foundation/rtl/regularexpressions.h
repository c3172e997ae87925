#pragma once
// The runtime's regular expressions (Perl-compatible, through PCRE2). A
// compiled expression may be matched from several threads at once.
#include "foundation/rtl/exception.h"

#include <string>
#include <string_view>

namespace qv {

QV_DECLARE_EXCEPTION(ERegularExpressionError, Exception);

struct TMatch {
  bool Success = false;
  size_t Index = 0;  // byte offset of the match
  std::string Value;
};

class TRegEx {
public:
  // UTF-8 pattern; a pattern that does not compile raises ERegularExpressionError.
  explicit TRegEx(std::string_view aPattern);
  ~TRegEx();
  TRegEx(const TRegEx&) = delete;
  TRegEx& operator=(const TRegEx&) = delete;

  // The first match in the UTF-8 subject.
  TMatch Match(std::string_view aSubject) const;
  bool IsMatch(std::string_view aSubject) const { return Match(aSubject).Success; }

private:
  void* fCode;
};

} // namespace qv
