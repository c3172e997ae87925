#include "foundation/rtl/character.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace qv {

namespace {
// The C library's Unicode classification, independent of the process locale.
locale_t UnicodeLocale() {
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}
} // namespace

bool IsLetter(char32_t aCodePoint) {
  if (aCodePoint < 0x80)
    return (aCodePoint >= 'A' && aCodePoint <= 'Z') || (aCodePoint >= 'a' && aCodePoint <= 'z');
  return iswalpha_l(static_cast<wint_t>(aCodePoint), UnicodeLocale()) != 0;
}

} // namespace qv
