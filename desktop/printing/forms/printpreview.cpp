#include "desktop/printing/forms/printpreview.h"

#include "desktop/client/glyphwarden/fontoperator.h"
#include "desktop/fontlist/texthelpers.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/rtl/unicode.h"
#include "foundation/threading/threadex.h"
#include "foundation/threading/threadlist.h"
#include "foundation/utils/format.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace qv::forms {

namespace {

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string AsciiUpperText(std::string_view aText) {
  std::string upper(aText.size(), '\0');
  std::transform(aText.begin(), aText.end(), upper.begin(), AsciiUpper);
  return upper;
}

bool ContainsPlaceholder(std::string_view aText, std::string_view aPlaceholder) {
  return AsciiUpperText(aText).find(AsciiUpperText(aPlaceholder)) != std::string::npos;
}

std::string_view Trim(std::string_view aText) {
  while (!aText.empty() && static_cast<unsigned char>(aText.front()) <= ' ')
    aText.remove_prefix(1);
  while (!aText.empty() && static_cast<unsigned char>(aText.back()) <= ' ')
    aText.remove_suffix(1);
  return aText;
}

std::string Joined(const std::vector<std::string>& aParts, std::string_view aSeparator) {
  std::string text;
  for (std::size_t i = 0; i < aParts.size(); ++i) {
    if (i > 0)
      text += aSeparator;
    text += aParts[i];
  }
  return text;
}

std::mutex& ConverterLock() {
  static std::mutex sLock;
  return sLock;
}

TPlaceholderTagConverter& Converter() {
  static TPlaceholderTagConverter sConverter;
  return sConverter;
}

// The summary's tag names, worked out once (the font list's rows do the
// same with their tag text).
const std::string& SummaryTags(TFontSummary& aSummary) {
  if (aSummary.HasTags)
    return aSummary.TagString;
  TPlaceholderTagConverter converter;
  {
    std::lock_guard guard(ConverterLock());
    converter = Converter();
  }
  if (converter) {
    auto convert = [&] { aSummary.TagsDirty = converter(aSummary.TagString, aSummary.TagIds); };
    // The tag list belongs to the GUI thread.
    if (MainThreadId() != 0 && threading::CurrentThreadId() != MainThreadId())
      TThreadEx::Synchronize("ReplaceFontPlaceholders.Tags", convert);
    else
      convert();
  } else {
    aSummary.TagIds.clear();
    aSummary.TagsDirty = false;
  }
  aSummary.HasTags = true;
  return aSummary.TagString;
}

// Whether a link may point at the address: http, https and mailto
// addresses and relative ones. A browser drops blanks, tabs and line breaks
// inside an address and control characters around it before it reads the
// scheme, so they are dropped here too before the scheme is judged.
bool IsSafeLinkAddress(std::string_view aAddress) {
  std::string probe;
  for (const char c : aAddress)
    if (static_cast<unsigned char>(c) > ' ')
      probe += AsciiUpper(c);
  const std::size_t colon = probe.find(':');
  if (colon == std::string::npos)
    return true;
  const std::string_view scheme = std::string_view(probe).substr(0, colon);
  const auto schemeChar = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  // Text before the colon that cannot be a scheme makes a relative address.
  if (scheme.empty() || !(scheme.front() >= 'A' && scheme.front() <= 'Z') ||
      !std::all_of(scheme.begin(), scheme.end(), schemeChar))
    return true;
  return scheme == "HTTP" || scheme == "HTTPS" || scheme == "MAILTO";
}

} // namespace

std::string FontTypeText(int aFontType, bool aVariable) {
  static constexpr std::array<const char*, 7> kTypes = {
      "TrueType", "OpenType TT", "OpenType CFF", "OpenType Collection", "Type 1", "OpenType Collection TT",
      "OpenType Collection CFF"};
  std::string text = aFontType >= 1 && aFontType <= 7 ? kTypes[static_cast<std::size_t>(aFontType - 1)] : "Unknown";
  if (aVariable)
    text += " (VAR)";
  return text;
}

std::string FontEmbeddingText(int aEmbedding) {
  if (aEmbedding < 0)
    return "--";
  std::string text;
  if ((aEmbedding & 0x0E) == 0)
    text = "Installable";
  else if ((aEmbedding & 0x08) != 0)
    text = "Editable";
  else if ((aEmbedding & 0x04) != 0)
    text = "Print and preview";
  else
    text = "Restricted license";
  if ((aEmbedding & 0x100) != 0)
    text += ", No subsetting";
  if ((aEmbedding & 0x200) != 0)
    text += ", Bitmap only";
  return text;
}

std::string FontWeightText(int aWeight) {
  struct TBand {
    int Last;
    const char* Name;
  };
  static constexpr std::array<TBand, 12> kBands = {{{149, "Thin"},
                                                    {249, "Extra-light"},
                                                    {324, "Light"},
                                                    {374, "Semi-light"},
                                                    {449, "Normal"},
                                                    {549, "Medium"},
                                                    {649, "Semi-bold"},
                                                    {749, "Bold"},
                                                    {849, "Extra-bold"},
                                                    {924, "Black"},
                                                    {974, "Extra-black"},
                                                    {1000, "Super-bold"}}};
  static constexpr std::array<int, 12> kExact = {100, 200, 300, 350, 400, 500, 600, 700, 800, 900, 950, 1000};
  if (aWeight < 1 || aWeight > 1000)
    return "--";
  const auto band = std::find_if(kBands.begin(), kBands.end(), [&](const TBand& b) { return aWeight <= b.Last; });
  if (std::find(kExact.begin(), kExact.end(), aWeight) != kExact.end())
    return band->Name;
  return SafeFormat("%s (%d)", {band->Name, aWeight});
}

std::string FontWidthText(int aWidth) {
  static constexpr std::array<const char*, 9> kWidths = {
      "Ultra-condensed", "Extra-condensed", "Condensed",      "Semi-condensed", "Medium",
      "Semi-expanded",   "Expanded",        "Extra-expanded", "Ultra-expanded"};
  return aWidth >= 1 && aWidth <= 9 ? kWidths[static_cast<std::size_t>(aWidth - 1)] : "--";
}

std::string FontVersionText(int aVersion) {
  return aVersion < 0 ? "--" : SafeFormat("%.3f", {static_cast<double>(aVersion) / 1000});
}

std::string HtmlEncode(std::string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (char16_t unit : Utf8ToUtf16(aText)) {
    switch (unit) {
    case u'"': out += "&quot;"; break;
    case u'&': out += "&amp;"; break;
    case u'<': out += "&lt;"; break;
    case u'>': out += "&gt;"; break;
    default:
      if (unit < 32 || unit > 126)
        out += "&#" + std::to_string(static_cast<unsigned>(unit)) + ";";
      else
        out += static_cast<char>(unit);
    }
  }
  return out;
}

std::string MakeHtmlLink(std::string_view aText, std::string_view aAddress, std::string_view aTitle) {
  std::string text(Trim(aText));
  std::string address(Trim(aAddress));
  const std::string title(Trim(aTitle));
  if (address.empty())
    return text;
  if (text.empty())
    text = address;
  if (address.find(':') == std::string::npos && address.front() != '.' && address.front() != '/' &&
      address.front() != '\\')
    address = "http://" + address;
  // A font's addresses are outside input: only web and mail addresses
  // become links (no "javascript:" or "data:" ones), others give the text.
  if (!IsSafeLinkAddress(address))
    return HtmlEncode(text);
  return "<a href=\"" + HtmlEncode(address) + "\" title=\"" + HtmlEncode(title) + "\">" + HtmlEncode(text) + "</a>";
}

void ReplacePlaceholder(std::string& aText, std::string_view aPlaceholder, std::string_view aValue, bool aEncode,
                        TReplaceFlags /*aFlags*/) {
  if (aPlaceholder.empty())
    return;
  const std::string upper = AsciiUpperText(aText);
  const std::string key = AsciiUpperText(aPlaceholder);
  std::size_t at = upper.find(key);
  if (at == std::string::npos)
    return;
  const std::string value = aEncode ? HtmlEncode(aValue) : std::string(aValue);
  std::string out;
  std::size_t from = 0;
  for (; at != std::string::npos; at = upper.find(key, from)) {
    out.append(aText, from, at - from);
    out += value;
    from = at + key.size();
  }
  out.append(aText, from, std::string::npos);
  aText = std::move(out);
}

void SetPlaceholderTagConverter(TPlaceholderTagConverter aConverter) {
  std::lock_guard guard(ConverterLock());
  Converter() = std::move(aConverter);
}

std::string ReplaceFontPlaceholders(const std::string& aTemplate, TFontSummary& aSummary, bool aEncodeAsHtml) {
  static const TFontInformation kNoInformation;
  const TFontInformation& info = aSummary.FontInfo() != nullptr ? *aSummary.FontInfo() : kNoInformation;
  const TFontExtendedNaming& naming = info.fExtendedNaming;
  std::string text = aTemplate;
  const auto put = [&](std::string_view aPlaceholder, const std::string& aValue) {
    ReplacePlaceholder(text, aPlaceholder, aValue, aEncodeAsHtml);
  };
  desktop::TPanoseBytes panose{};
  static_assert(sizeof(panose) == sizeof(info.fPanose));
  std::memcpy(panose.data(), &info.fPanose, panose.size());

  put("{FONT_NAME}", info.FullFontNameGenerated());
  put("{FULL_FONT_NAME}", info.fFullFontName);
  put("{FONT_FAMILY}", info.fFamilyPref);
  put("{FONT_STYLE}", info.fSubFamilyPref);
  put("{FONT_VERSION}", FontVersionText(static_cast<std::int32_t>(info.fVersion)));
  put("{FONT_TYPE}", FontTypeText(info.fFontType, info.fVariation == 'Y'));
  put("{FONT_GLYPHS}", std::to_string(info.fGlyphCount));
  put("{FONT_CHARS}", std::to_string(info.fCharCount));
  put("{FONT_FOUNDRY}", info.fFoundryStr);
  put("{FONT_EMBEDDING}", FontEmbeddingText(info.fEmbedding));
  put("{FONT_CLASSIFICATION}", desktop::PanoseFamilyKindName(panose));
  put("{SAMPLE_TEXT}", info.fSampleText);
  put("{FONT_PANOSE}", desktop::PanoseToNumbers(panose));
  put("{FONT_PANOSE_TEXT}", desktop::PanoseToNames(panose));
  put("{FONT_WEIGHT}", FontWeightText(info.fWeight));
  put("{FONT_WIDTH}", FontWidthText(info.fWidth));
  put("{FONT_OS2_VERSION}", std::to_string(info.fOS2Version));
  put("{FONT_TYPO_ASCENDER}", std::to_string(info.fTypoAscender));
  put("{FONT_TYPO_DESCENDER}", std::to_string(info.fTypoDescender));
  put("{FONT_TYPO_LINEGAP}", std::to_string(info.fTypoLineGap));
  put("{FONT_CAP_HEIGHT}", std::to_string(info.fCapHeight));
  put("{FONT_X_HEIGHT}", std::to_string(info.fxheight));
  const std::int32_t fileSize = aSummary.FontStatus().FileSize;
  put("{FONT_FILE_SIZE_BYTES}", std::to_string(fileSize));
  put("{FONT_FILE_SIZE}", FormatBytes("%.*f %sB", 2, busBinaryLetters,
                                      static_cast<std::uint64_t>(std::max<std::int32_t>(fileSize, 0))));
  std::vector<std::string> paths, names;
  for (const TFontSummaryGroup& group : aSummary.Groups()) {
    paths.push_back(group.Path);
    names.push_back(group.Name);
  }
  put("{FONT_GROUPS_FULL}", paths.empty() ? "<None>" : Joined(paths, " - "));
  put("{FONT_GROUPS}", names.empty() ? "<None>" : Joined(names, " - "));
  // Tags are looked up only when the text asks for them.
  if (ContainsPlaceholder(text, "{FONT_TAGS}"))
    put("{FONT_TAGS}", SummaryTags(aSummary));
  put("{FONT_COPYRIGHT_100}", desktop::TruncateWithEllipsis(naming.Copyright, 100));
  put("{FONT_COPYRIGHT_150}", desktop::TruncateWithEllipsis(naming.Copyright, 150));
  put("{FONT_COPYRIGHT}", naming.Copyright);
  put("{FONT_TRADEMARK_100}", desktop::TruncateWithEllipsis(naming.Trademark, 100));
  put("{FONT_TRADEMARK_150}", desktop::TruncateWithEllipsis(naming.Trademark, 150));
  put("{FONT_TRADEMARK}", naming.Trademark);
  // The links are HTML already. A name without an address is no link: in
  // HTML output it is encoded like every other value, so that a font's name
  // never becomes markup.
  const auto link = [aEncodeAsHtml](const std::string& aName, const std::string& aAddress) {
    const std::string shortened = desktop::TruncateWithEllipsis(aName, 42);
    if (aEncodeAsHtml && Trim(aAddress).empty())
      return HtmlEncode(Trim(shortened));
    return MakeHtmlLink(shortened, aAddress, aName);
  };
  ReplacePlaceholder(text, "{FONT_VENDOR}", link(naming.Manufacturer, naming.URLVendor), false);
  ReplacePlaceholder(text, "{FONT_DESIGNER}", link(naming.Designer, naming.URLDesigner), false);
  return text;
}

} // namespace qv::forms
