#pragma once
// The font list's 29 columns: identities in header order (the numbering
// layouts save and the sort rules use), captions, default widths at 96 dots
// per inch, alignments and default visibility; the text each cell shows for
// a font and for a family; the preview text with its placeholders; and the
// text forms the category captions share.
#include "desktop/fontlist/nodedata.h"

#include <Qt>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::desktop {

enum TFontTreeViewColumns : int {
  ctState = 0,
  ctPreview,
  ctFullFontName,
  ctFontFamilyName,
  ctStyle,
  ctFontType,
  ctRegular,
  ctItalic,
  ctSymbol,
  ctMonospaced,
  ctEmbedding,
  ctGlyphs,
  ctCharacters,
  ctKerning,
  ctFeatures,
  ctClassification,
  ctSampleText,
  ctWeight,
  ctWidth,
  ctVersion,
  ctFoundry,
  ctRating,
  ctNote,
  ctTags,
  ctGrouped,
  ctCreated,
  ctModified,
  ctAdded,
  ctFilesize,
};
inline constexpr int kFontTreeViewColumnCount = 29;

struct TFontTreeViewColumn {
  const char* Caption;  // English; the translation key
  int Width;            // pixels at 96 dots per inch
  Qt::Alignment CaptionAlignment;
  Qt::Alignment CellAlignment;
  bool Visible;
};

extern const std::array<TFontTreeViewColumn, kFontTreeViewColumnCount> kFontTreeViewColumns;

inline constexpr const char* kDefaultPreviewText = "The quick brown fox";

// Text forms shared by the cells and the category captions.
std::string FontTypeText(int aType);
std::string WidthText(int aWidth);
std::string WeightName(int aWeight);
std::string WeightText(int aWeight);
std::string EmbeddingText(int aEmbedding);
std::string RatingName(int aRating);

// What a cell needs besides the node: the tag names converter.
struct TCellContext {
  TTagTextConverter TagConverter;
};

// The text of a font row's cell (static and dynamic row of one font).
std::string FontCellText(const TDBRow& aData, TFontInfoRow& aInfo, int aColumn, const TCellContext& aContext);

// The template with every placeholder filled for the font; an empty
// template counts as the default text.
std::string PreviewText(std::string_view aTemplate, const TDBRow& aData, TFontInfoRow& aInfo,
                        const TCellContext& aContext);

// A family's text for a column: the text its visible fonts share, or empty.
// aFonts are the family's visible fonts in order.
std::string SharedCellText(const std::vector<const TNodeInfo*>& aFonts, int aColumn, const TCellContext& aContext);

// Compares by UTF-16 code unit after folding only a-z to A-Z.
int CompareText(std::u16string_view aLeft, std::u16string_view aRight);
int CompareText(const TText16& aLeft, const TText16& aRight);
int CompareText(std::string_view aLeft, std::string_view aRight);

} // namespace qv::desktop
