/*
 * Builds the sample texts that a list starts with when nothing usable is stored, generating the
 * character tables from code point ranges.
 */
#include "desktop/fontlist/glyphwarden/samples.h"

#include "foundation/rtl/unicode.h"

namespace qv::desktop {

namespace {

std::string Range(char16_t aFirst, char16_t aLast) {
  std::u16string text;
  // The counter is wider than aLast, so the loop would end even for 0xFFFF, where a 16-bit counter
  // would wrap to 0.
  for (char32_t c = aFirst; c <= aLast; ++c)
    text.push_back(static_cast<char16_t>(c));
  return Utf16ToUtf8(text);
}

// U+037E lies below the loop's range and is put in first. The loop covers 75 code points and skips
// 3, so the text has 73 characters.
std::string Greek() {
  std::u16string text(1, u'\u037E');
  for (char16_t c = 0x0384; c <= 0x03CE; ++c)
    if (c != 0x038B && c != 0x038D && c != 0x03A2)  // not assigned
      text.push_back(c);
  return Utf16ToUtf8(text);
}

} // namespace

void TSampleList::AddDefaults() {
  // The list then stays empty, and RestoreDefaults ends with item index -1.
  if (fTarget != atGlyphwarden)
    return;
  Add("Pangrams",
      "The quick brown fox jumps over the lazy dog.\r\n"
      "Jackdaws love my big sphinx of quartz.\r\n"
      "Cozy lummox gives smart squid who asks for job pen.\r\n"
      "How razorback-jumping frogs can level six piqued gymnasts!\r\n"
      "Pack my box with five dozen liquor jugs.");
  // Four lines of 15, 17, 32 and 30 characters, together the 94 printable ASCII characters without
  // the space.
  Add("ASCII Character Set",
      Range(u'!', u'/') + "\r\n" + Range(u'0', u'@') + "\r\n" + Range(u'A', u'`') + "\r\n" + Range(u'a', u'~'));
  Add("Latin Extended A", Range(0x0100, 0x017F));
  Add("Greek", Greek());
  Add("Geometric Shapes", Range(0x25A0, 0x25E6));
  Add("From Any to Zanily",
      "Any Bloke Can Define Eternity Formally Given a Humongous Identity Juxtaposed with Klutzy  Libations "
      "Meritoriously Notarized Openly in Portentous yet Quizzically Rambunctious Stupefying Tantrums Undulating "
      "Visually While Xylophones Yammer Zanily.");
  Add("Lorem Ipsum",
      "Lorem ipsum dolor sit amet, consectetur adipisicing elit, sed do eiusmod tempor incididunt ut labore et "
      "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex "
      "ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu fugiat "
      "nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt mollit "
      "anim id est laborum.");
}

} // namespace qv::desktop
