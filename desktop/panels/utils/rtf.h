#pragma once
// Plain text as a minimal RTF document that names the font it was shown
// in, and the clipboard filled with the text and, on request, that document,
// so that a word processor pasting it gets the same family, size, bold and
// italic. The RTF goes on the clipboard as "text/rtf", the text as UTF-8
// "text/plain;charset=utf-8" (and Qt's plain text); neither carries a
// terminating zero. GUI thread only.
#include "foundation/utils/exceptions.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QMimeData;

namespace qv::desktop {

QV_DECLARE_EXCEPTION(ERtfException, Exception);

// The font's style set: bit 0 bold, bit 1 italic.
enum TFontStyle : std::uint8_t { fsBold = 0, fsItalic = 1 };
using TFontStyles = std::uint8_t;
constexpr TFontStyles FontStyles(std::initializer_list<TFontStyle> aStyles) {
  TFontStyles styles = 0;
  for (const TFontStyle style : aStyles)
    styles = static_cast<TFontStyles>(styles | (1u << style));
  return styles;
}

// The clipboard formats.
inline constexpr const char* kRtfMimeType = "text/rtf";
inline constexpr const char* kUnicodeTextMimeType = "text/plain;charset=utf-8";

// One entry of the document's font table; its number is its position.
struct TRtfFontInfoItem {
  int fFontInfoId = 0;
  std::uint8_t fCharset = 1;  // an RTF character set number
};

class TRtfFontInfoList {
public:
  // The entry with that character set (the last of several), or a new one
  // at the end.
  TRtfFontInfoItem& ForceFont(std::uint8_t aCharset);
  // "{\f<n>\fnil\fcharset<c> <name>;}" for every entry in order.
  std::string ToRtfCode(std::string_view aFontName) const;
  const std::vector<std::unique_ptr<TRtfFontInfoItem>>& Items() const { return fItems; }

private:
  std::vector<std::unique_ptr<TRtfFontInfoItem>> fItems;
};

// One run of encoded text, or a paragraph break (no text).
struct TRtfTextBlock {
  int fFontInfoId = -1;  // -1: no font switch
  std::string fText;     // already RTF-encoded
  bool fNewLine = false;
};

class TRtfTextBlocks {
public:
  TRtfTextBlock& Add();
  // The body: every block with the style prefix and size at its start, a
  // paragraph break as "\par" CR LF.
  std::string ToRtfCode(TFontStyles aStyle, int aFontSize) const;
  const std::vector<std::unique_ptr<TRtfTextBlock>>& Items() const { return fItems; }

private:
  std::vector<std::unique_ptr<TRtfTextBlock>> fItems;
};

// The RTF form of one UTF-16 code unit (a larger code gives "\u63\'3f").
std::string RtfEncodeChar(std::uint32_t aCode);

// The whole document of a text (UTF-8; lines end with CR LF, CR or LF) in
// the named font; with aTrailingParagraph the last line ends in a paragraph
// break too, with aSymbol the font is a symbol font. Only ASCII bytes.
std::string TextToRtf(std::string_view aText, std::string_view aFontName, TFontStyles aFontStyle,
                      bool aTrailingParagraph, bool aSymbol, int aFontSize);

// Replaces the clipboard's contents with the text and, with aIncludeRtf, its
// document. The document is made completely before the clipboard changes;
// raises when the program has no clipboard.
void CopyTextWithRtf(std::string_view aText, bool aIncludeRtf, std::string_view aFontName, int aFontSize,
                     bool aSymbol, TFontStyles aFontStyle);

// Puts aCount bytes under aFormat into the contents being prepared.
void ClipboardPutBuffer(QMimeData& aData, const char* aFormat, const void* aBuffer, std::size_t aCount);

} // namespace qv::desktop
