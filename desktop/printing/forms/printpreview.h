#pragma once
// Printing and previewing font lists, and the font placeholder texts that
// printed pages and the HTML export share.
//
// Font placeholders: texts the user writes for printed pages and the HTML
// export's templates may hold placeholders in braces ("{FONT_NAME}",
// "{FONT_COPYRIGHT_100}", ...) that stand for facts of one font, taken from
// its summary. Placeholders match without regard to letter case and every
// occurrence is replaced. For HTML output the inserted values can be encoded;
// the vendor and designer links are HTML already and go in as they are.
#include <functional>
#include <string>
#include <string_view>

namespace qv {
class TCardinalList;
class TFontSummary;
} // namespace qv

namespace qv::forms {

// How ReplacePlaceholder replaces; it always replaces every occurrence and
// ignores letter case, whatever the flags say.
enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
using TReplaceFlags = unsigned;

// The template with every font placeholder replaced by the summary's value,
// the values HTML-encoded when aEncodeAsHtml (a vendor or designer
// without an address too). "{FONT_TAGS}" turns the
// summary's tag ids into names on first use and keeps them in the summary.
std::string ReplaceFontPlaceholders(const std::string& aTemplate, TFontSummary& aSummary, bool aEncodeAsHtml);

// Encodes the value when asked, then replaces every occurrence of the
// placeholder (any letter case) in aText with it.
void ReplacePlaceholder(std::string& aText, std::string_view aPlaceholder, std::string_view aValue, bool aEncode,
                        TReplaceFlags aFlags = rfReplaceAll | rfIgnoreCase);

// Every UTF-16 code unit of the text as "&quot;", "&amp;", "&lt;", "&gt;",
// "&#<n>;" below 32 and above 126 (so a character beyond the basic plane is
// two references), or itself.
std::string HtmlEncode(std::string_view aText);

// <a href="address" title="title">text</a> with all three trimmed and
// encoded; an empty address gives the trimmed text as it is, an empty text
// the address; an address without ":" that starts with neither ".", "/"
// nor "\" gets "http://" in front. Only http, https and mailto addresses
// (and relative ones) are linked; any other gives the encoded text.
std::string MakeHtmlLink(std::string_view aText, std::string_view aAddress, std::string_view aTitle);

// What turns a summary's tag ids into names for "{FONT_TAGS}": replaces
// aTags (ids joined by ",") with the names, fills aIds, answers whether any
// tag was known (the tag manager's IdsToStrings). The program sets it while
// its client modules run and clears it before they go; without one the
// text keeps the ids. It is called on the GUI thread only: a call from
// another thread is handed there (Synchronize).
using TPlaceholderTagConverter = std::function<bool(std::string& aTags, TCardinalList& aIds)>;
void SetPlaceholderTagConverter(TPlaceholderTagConverter aConverter);

// The texts of the tables, for the pages that show them on their own.
std::string FontTypeText(int aFontType, bool aVariable);
std::string FontEmbeddingText(int aEmbedding);
std::string FontWeightText(int aWeight);
std::string FontWidthText(int aWidth);
// The version in thousandths as "%.3f"; "--" when negative.
std::string FontVersionText(int aVersion);

} // namespace qv::forms
