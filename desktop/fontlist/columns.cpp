/*
 * Turns the stored values of a font into the texts of the list's columns, and defines the columns
 * themselves. FontCellText picks the field for a column and passes it to a small formatter;
 * PreviewText and SharedCellText build on it, one to fill placeholders, the other to find the text
 * a family's fonts agree on. Out-of-range and unknown values become a dash or a fallback word
 * rather than an error. The CompareText overloads share one order, whether the text is UTF-8 or
 * UTF-16.
 */
#include "desktop/fontlist/columns.h"

#include "foundation/rtl/unicode.h"
#include "foundation/utils/format.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <cstdio>

namespace qv::desktop {

namespace {

constexpr Qt::Alignment L = Qt::AlignLeft;
constexpr Qt::Alignment C = Qt::AlignHCenter;
constexpr Qt::Alignment R = Qt::AlignRight;

// 1980-01-01 00:00 UTC: a time at or before it is no date.
constexpr std::uint32_t kNoDateLimit = 315532800;

// A flag other than Y or N counts as unknown and shows a dash.
std::string YesNoText(char16_t aFlag) { return aFlag == u'Y' ? "Yes" : aFlag == u'N' ? "No" : "-"; }

// Just -1 means unknown; a count of 0 is printed as 0.
std::string CountText(int aValue) { return aValue == -1 ? "--" : std::to_string(aValue); }

std::string KerningText(char16_t aFlag) {
  switch (aFlag) {
  case u'H': return "Both";
  case u'L': return "kern";
  case u'Y': return "OTLF";
  case u'N': return "None";
  default: return "-";
  }
}

// -1 shows a dash, while 0 and other numbers outside 1 to 5 show "Undefined".
std::string ClassificationText(int aValue) {
  switch (aValue) {
  case 1: return "Serif";
  case 2: return "Sans";
  case 3: return "Decorative";
  case 4: return "Script";
  case 5: return "Symbolic";
  case -1: return "-";
  default: return "Undefined";
  }
}

// Versions are stored in thousandths: 2015 shows as 2.015, with the decimal sign of the system
// locale. Negative values mean no version.
std::string VersionText(int aVersion) {
  if (aVersion < 0)
    return "--";
  return QLocale::system().toString(aVersion / 1000.0, 'f', 3).toStdString();
}

std::string DateText(std::int32_t aValue) {
  // The 32 bits are read as unsigned, so times after January 2038, which are negative in the
  // signed column, still give dates.
  const auto time = static_cast<std::uint32_t>(aValue);
  if (time <= kNoDateLimit)
    return "--";
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(time))
      .toLocalTime()
      .toString(QStringLiteral("dd-MM-yyyy hh:mm:ss"))
      .toStdString();
}

std::string FileSizeText(std::int32_t aValue) {
  QLocale locale = QLocale::system();
  // Clearing the flag forces digit grouping even where the system locale omits it. The size is
  // read as unsigned, so files from 2 to 4 GB do not show as negative.
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(static_cast<qlonglong>(static_cast<std::uint32_t>(aValue))).toStdString();
}

// Folds to upper case, which also decides where punctuation sorts: 'a' becomes 65 and so comes
// before '_' at 95.
char16_t Fold(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

// Replaces every occurrence of aKey (ASCII, upper case) ignoring case.
void ReplaceAll(std::string& aText, std::string_view aKey, const std::string& aValue) {
  std::size_t from = 0;
  // Each pass looks for the next match at or after from. The size test comes first because
  // subtracting the unsigned sizes could wrap when the key is longer than the text.
  while (from + aKey.size() <= aText.size()) {
    std::size_t i = from;
    bool found = false;
    for (; i + aKey.size() <= aText.size(); ++i) {
      bool same = true;
      for (std::size_t k = 0; k < aKey.size() && same; ++k) {
        char c = aText[i + k];
        if (c >= 'a' && c <= 'z')
          c = static_cast<char>(c - 32);
        same = c == aKey[k];
      }
      if (same) {
        found = true;
        break;
      }
    }
    if (!found)
      return;
    aText.replace(i, aKey.size(), aValue);
    // Continuing after the inserted value keeps a value that contains its own key from being
    // expanded again, which would never end.
    from = i + aValue.size();
  }
}

} // namespace

// Indexed by TFontTreeViewColumns, so the rows must stay in the order of that enumeration. A
// missing row would still compile: std::array fills the rest with zeros, leaving a null caption at
// the end. The first alignment is the caption's, the second the cells'.
const std::array<TFontTreeViewColumn, kFontTreeViewColumnCount> kFontTreeViewColumns = {{
    {"State", 40, L, C, true},
    {"Preview", 200, L, L, true},
    {"Full Font Name", 200, L, L, false},
    {"Family", 150, L, L, true},
    {"Style", 100, L, L, true},
    {"Type", 25, L, L, true},
    {"Regular", 50, C, C, false},
    {"Italic", 50, C, C, false},
    {"Symbol", 50, C, C, false},
    {"Mono", 50, C, C, false},
    {"Embedding", 90, L, L, false},
    {"Glyphs", 90, L, R, false},
    {"Characters", 90, L, R, true},
    {"Kerning", 90, L, L, true},
    {"Features", 90, L, C, false},
    {"Classification", 90, L, L, false},
    {"Sample Text", 150, L, L, false},
    {"Weight", 90, L, L, false},
    {"Width", 100, L, L, false},
    {"Version", 60, L, L, true},
    {"Foundry", 200, L, L, true},
    {"Rating", 93, L, C, true},
    {"Note", 120, L, L, true},
    {"Tags", 100, L, L, true},
    {"Grouped", 50, C, C, true},
    {"Date Created", 120, L, L, false},
    {"Date Modified", 120, L, L, false},
    {"Date Added", 120, L, L, false},
    {"File Size", 90, L, R, false},
}};

// Types count from 1, hence the shift by one: 3 gives "OpenType CFF". The bound must grow with the
// table.
std::string FontTypeText(int aType) {
  static const char* const kTexts[] = {"TrueType", "OpenType TT", "OpenType CFF", "OpenType Collection", "Type 1",
                                       "OpenType Collection TT", "OpenType Collection CFF"};
  return aType >= 1 && aType <= 7 ? kTexts[aType - 1] : "Unknown";
}

// Width classes run from 1 to 9 and index the table less one, so 5 gives "Medium".
std::string WidthText(int aWidth) {
  static const char* const kTexts[] = {"Ultra-condensed", "Extra-condensed", "Condensed",
                                       "Semi-condensed",  "Medium",          "Semi-expanded",
                                       "Expanded",        "Extra-expanded",  "Ultra-expanded"};
  return aWidth >= 1 && aWidth <= 9 ? kTexts[aWidth - 1] : "--";
}

// Last is the inclusive upper end of a range and the ranges ascend, so the first hit is the right
// one: 430 passes 374 and stops at 449, "Normal". Values below 1 land in "Thin" and those above
// 1000 in "Super-bold"; WeightText filters both out before calling.
std::string WeightName(int aWeight) {
  struct TRange {
    int Last;
    const char* Name;
  };
  static const TRange kRanges[] = {{149, "Thin"},      {249, "Extra-light"}, {324, "Light"},
                                   {374, "Semi-light"}, {449, "Normal"},     {549, "Medium"},
                                   {649, "Semi-bold"},  {749, "Bold"},       {849, "Extra-bold"},
                                   {924, "Black"},      {974, "Extra-black"}, {1000, "Super-bold"}};
  for (const TRange& range : kRanges)
    if (aWeight <= range.Last)
      return range.Name;
  return "Super-bold";
}

std::string WeightText(int aWeight) {
  if (aWeight < 1 || aWeight > 1000)
    return "--";
  // The nominal weight of each range in WeightName. These show the bare name, while others add the
  // number: 400 gives "Normal", 430 gives "Normal (430)".
  static const int kRound[] = {100, 200, 300, 350, 400, 500, 600, 700, 800, 900, 950, 1000};
  if (std::find(std::begin(kRound), std::end(kRound), aWeight) != std::end(kRound))
    return WeightName(aWeight);
  return WeightName(aWeight) + " (" + std::to_string(aWeight) + ")";
}

std::string EmbeddingText(int aEmbedding) {
  if (aEmbedding < 0)
    return "--";
  // When several permission bits are set, the most permissive one names the font: 0xC has both 0x8
  // and 0x4 and gives "Editable". The two higher bits are independent and only append, so 0x104
  // gives "Print and preview, No subsetting".
  std::string text = (aEmbedding & 0xE) == 0 ? "Installable"
                     : (aEmbedding & 0x8)   ? "Editable"
                     : (aEmbedding & 0x4)   ? "Print and preview"
                                            : "Restricted license";
  if (aEmbedding & 0x100)
    text += ", No subsetting";
  if (aEmbedding & 0x200)
    text += ", Bitmap only";
  return text;
}

// Five bands of twenty points with inclusive ends: 40 is "Bad", 41 is "Average". Zero, negative
// values and those above 100 count as not rated.
std::string RatingName(int aRating) {
  if (aRating >= 1 && aRating <= 20)
    return "Very bad";
  if (aRating >= 21 && aRating <= 40)
    return "Bad";
  if (aRating >= 41 && aRating <= 60)
    return "Average";
  if (aRating >= 61 && aRating <= 80)
    return "Good";
  if (aRating >= 81 && aRating <= 100)
    return "Very good";
  return "Not rated";
}

// Most columns read the static row aData; foundry, note, tags and grouping come from aInfo. An
// unknown column number gives an empty text, like the drawn columns.
std::string FontCellText(const TDBRow& aData, TFontInfoRow& aInfo, int aColumn, const TCellContext& aContext) {
  switch (aColumn) {
  case ctFullFontName: return StaticText(aData, scFullFontName);
  case ctFontFamilyName: return StaticText(aData, scFamily);
  case ctStyle: return StaticText(aData, scStyle);
  case ctFontType: {
    // The remainder keeps the low seven bits of a non-negative type, so 130 is looked up as 2,
    // "OpenType TT". A negative type leaves a remainder of zero or below and reads "Unknown".
    std::string text = FontTypeText(StaticInt(aData, scFontType) % 128);
    if (StaticFlag(aData, scVariation) == u'Y')
      text += " (VAR)";
    return text;
  }
  case ctRegular: return YesNoText(StaticFlag(aData, scRegular));
  case ctItalic: return YesNoText(StaticFlag(aData, scItalic));
  case ctSymbol: return YesNoText(StaticFlag(aData, scSymbol));
  case ctMonospaced: return YesNoText(StaticFlag(aData, scMonospaced));
  case ctFeatures: return YesNoText(StaticFlag(aData, scFeatures));
  case ctEmbedding: return EmbeddingText(StaticInt(aData, scEmbedding));
  case ctGlyphs: return CountText(StaticInt(aData, scGlyphs));
  case ctCharacters: return CountText(StaticInt(aData, scChars));
  case ctKerning: return KerningText(StaticFlag(aData, scKerning));
  case ctClassification: return ClassificationText(StaticInt(aData, scClassification));
  case ctSampleText: return StaticText(aData, scSampleText);
  case ctWeight: return WeightText(StaticInt(aData, scWeight));
  case ctWidth: return WidthText(StaticInt(aData, scWidth));
  case ctVersion: return VersionText(StaticInt(aData, scVersion));
  case ctFoundry: return aInfo.Foundry;
  case ctNote: return aInfo.Comment;
  case ctTags: return aInfo.TagText(aContext.TagConverter);
  case ctGrouped: return aInfo.Grouped ? "Yes" : "No";
  case ctCreated: return DateText(StaticInt(aData, scCreated));
  case ctModified: return DateText(StaticInt(aData, scModified));
  case ctAdded: return DateText(StaticInt(aData, scInserted));
  case ctFilesize: return FileSizeText(StaticInt(aData, scOriginalSize));
  default: return {};  // state, preview and rating are drawn
  }
}

std::string PreviewText(std::string_view aTemplate, const TDBRow& aData, TFontInfoRow& aInfo,
                        const TCellContext& aContext) {
  std::string text(aTemplate.empty() ? std::string_view(kDefaultPreviewText) : aTemplate);
  // Without a brace there can be no placeholder, so the cell texts need not be formatted at all.
  if (text.find('{') == std::string::npos)
    return text;
  const auto cell = [&](int aColumn) { return FontCellText(aData, aInfo, aColumn, aContext); };
  const QLocale locale = QLocale::system();
  // Read once, so that date and time in one preview belong to the same moment.
  const QDateTime now = QDateTime::currentDateTime();
  const auto size = static_cast<std::uint32_t>(StaticInt(aData, scOriginalSize));
  // Keys include both braces, so one never matches inside another: "{DATE}" does not hit
  // "{DATE_TIME}", nor "{FONT_NAME}" the end of "{FULL_FONT_NAME}". They must be written in upper
  // case here, since ReplaceAll folds just the template's letters.
  ReplaceAll(text, "{FONT_NAME}", StaticText(aData, scFamily) + " " + StaticText(aData, scStyle));
  ReplaceAll(text, "{FULL_FONT_NAME}", cell(ctFullFontName));
  ReplaceAll(text, "{FONT_FAMILY}", cell(ctFontFamilyName));
  ReplaceAll(text, "{FONT_STYLE}", cell(ctStyle));
  ReplaceAll(text, "{FONT_VERSION}", cell(ctVersion));
  ReplaceAll(text, "{FONT_TYPE}", cell(ctFontType));
  ReplaceAll(text, "{FONT_GLYPHS}", cell(ctGlyphs));
  ReplaceAll(text, "{FONT_CHARS}", cell(ctCharacters));
  ReplaceAll(text, "{FONT_FOUNDRY}", cell(ctFoundry));
  ReplaceAll(text, "{FONT_EMBEDDING}", cell(ctEmbedding));
  ReplaceAll(text, "{FONT_WEIGHT}", cell(ctWeight));
  ReplaceAll(text, "{FONT_WIDTH}", cell(ctWidth));
  ReplaceAll(text, "{DATE_TIME}", locale.toString(now, QLocale::ShortFormat).toStdString());
  ReplaceAll(text, "{DATE}", locale.toString(now.date(), QLocale::ShortFormat).toStdString());
  ReplaceAll(text, "{TIME}", locale.toString(now.time(), QLocale::ShortFormat).toStdString());
  // The plain byte count has no digit grouping, unlike the file size column.
  ReplaceAll(text, "{FONT_FILE_SIZE_BYTES}", std::to_string(size));
  ReplaceAll(text, "{FONT_FILE_SIZE}", FormatBytes("%.*f %sB", 2, 2, size));
  ReplaceAll(text, "{SAMPLE_TEXT}", cell(ctSampleText));
  return text;
}

std::string SharedCellText(const std::vector<const TNodeInfo*>& aFonts, int aColumn, const TCellContext& aContext) {
  std::string kept;
  for (const TNodeInfo* font : aFonts) {
    // Nodes without both rows have no text and do not take part in the comparison.
    if (font->Data == nullptr || font->Info == nullptr)
      continue;
    std::string text = FontCellText(*font->Data, *font->Info, aColumn, aContext);
    if (kept.empty()) {
      kept = std::move(text);
    } else if (text != kept) {
      // One difference settles the result: "Bold", "Bold", "Italic" gives an empty text, and later
      // fonts are not formatted.
      kept.clear();
      break;
    }
  }
  return kept;
}

namespace {

// The first differing unit after folding decides, otherwise the shorter text comes first. "abc"
// against "ABD" gives 'C' - 'D' = -1; "Ab" and "aB" give 0. Callers should rely on the sign, not
// on the size of the result.
template <class TText>
int CompareUnits(const TText& aLeft, const TText& aRight) {
  const std::size_t count = std::min(aLeft.size(), aRight.size());
  for (std::size_t i = 0; i < count; ++i) {
    const int a = Fold(aLeft[i]), b = Fold(aRight[i]);
    if (a != b)
      return a - b;
  }
  // The sizes are converted before subtracting, because an unsigned difference would wrap instead
  // of going negative.
  return static_cast<int>(aLeft.size()) - static_cast<int>(aRight.size());
}

} // namespace

int CompareText(const TText16& aLeft, const TText16& aRight) { return CompareUnits(aLeft, aRight); }

int CompareText(std::u16string_view aLeft, std::u16string_view aRight) { return CompareUnits(aLeft, aRight); }

int CompareText(std::string_view aLeft, std::string_view aRight) {
  // Byte order of UTF-8 is code point order, which differs from UTF-16
  // order only beyond the basic plane.
  const auto beyond = [](std::string_view s) {
    // Lead bytes from 0xEE on start U+E000 and above. UTF-16 sorts the surrogates of characters
    // beyond the basic plane (D800 to DFFF) below U+E000, UTF-8 sorts those characters above it.
    // U+FF21 against U+1F600 is less by bytes but greater by units, FF21 against D83D. Text
    // without such bytes has the same order in both forms.
    return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xEE; });
  };
  // One such text is enough to convert both, as both sides must be compared in the same form. The
  // converted temporaries live until the call returns.
  if (beyond(aLeft) || beyond(aRight))
    return CompareText(std::u16string_view(Utf8ToUtf16(aLeft)), std::u16string_view(Utf8ToUtf16(aRight)));
  const std::size_t count = std::min(aLeft.size(), aRight.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Bytes are widened as unsigned, since a signed char would put non-ASCII text before ASCII.
    int a = static_cast<unsigned char>(aLeft[i]), b = static_cast<unsigned char>(aRight[i]);
    // Bytes of multi-byte characters are 0x80 or higher, so folding cannot damage them.
    if (a >= 'a' && a <= 'z')
      a -= 32;
    if (b >= 'a' && b <= 'z')
      b -= 32;
    if (a != b)
      return a - b;
  }
  // Reached when one text is a prefix of the other up to case, so the byte lengths give the same
  // sign as the UTF-16 lengths.
  return static_cast<int>(aLeft.size()) - static_cast<int>(aRight.size());
}

} // namespace qv::desktop
