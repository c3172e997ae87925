/*
 * Turns UTF-8 text into a small RTF document and puts it on the clipboard beside the plain text.
 * TextToRtf cuts the decoded text into lines and collects runs and paragraph breaks as blocks,
 * while the font list numbers the fonts those runs ask for; the font table and the body are
 * written after that, so the table holds each font in use. CopyTextWithRtf fills one QMimeData
 * with the formats and gives it to the clipboard as its last step.
 */
#include "desktop/panels/utils/rtf.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QString>

#include <cstdio>

namespace qv::desktop {

namespace {

constexpr std::uint8_t kAnsiCharset = 0;
constexpr std::uint8_t kSymbolCharset = 2;

std::string Encode(QStringView aText) {
  std::string encoded;
  for (const QChar c : aText)
    encoded += RtfEncodeChar(c.unicode());
  return encoded;
}

// The text's lines; every line break (CR LF, CR or LF) ends one, so a text
// that ends in a break has an empty last line.
std::vector<QStringView> SplitLines(QStringView aText) {
  // The views borrow aText's characters, so the string behind them must outlive the result. An
  // empty text still gives one empty line.
  std::vector<QStringView> lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < aText.size(); ++i) {
    if (aText[i] != u'\r' && aText[i] != u'\n')
      continue;
    lines.push_back(aText.mid(start, i - start));
    // Steps over the LF of a CR LF; otherwise "a\r\nb" would gain an empty line between a and b.
    if (aText[i] == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n')
      ++i;
    start = i + 1;
  }
  lines.push_back(aText.mid(start));
  return lines;
}

} // namespace

TRtfFontInfoItem& TRtfFontInfoList::ForceFont(std::uint8_t aCharset) {
  for (auto it = fItems.rbegin(); it != fItems.rend(); ++it)
    if ((*it)->fCharset == aCharset)
      return **it;
  auto item = std::make_unique<TRtfFontInfoItem>();
  // The number is the index the entry is about to take. Entries are allocated one by one, so a
  // returned reference stays valid when the list grows.
  item->fFontInfoId = static_cast<int>(fItems.size());
  item->fCharset = aCharset;
  fItems.push_back(std::move(item));
  return *fItems.back();
}

std::string TRtfFontInfoList::ToRtfCode(std::string_view aFontName) const {
  // The name is encoded like the text: a brace or backslash in it would end
  // the table early, a character beyond ASCII would not survive the 8-bit
  // document.
  const std::string name = Encode(QString::fromUtf8(aFontName.data(), static_cast<qsizetype>(aFontName.size())));
  std::string code;
  for (const auto& item : fItems)
    code += "{\\f" + std::to_string(item->fFontInfoId) + "\\fnil\\fcharset" + std::to_string(item->fCharset) + " " +
            name + ";}";
  return code;
}

TRtfTextBlock& TRtfTextBlocks::Add() {
  fItems.push_back(std::make_unique<TRtfTextBlock>());
  return *fItems.back();
}

std::string TRtfTextBlocks::ToRtfCode(TFontStyles aStyle, int aFontSize) const {
  std::string prefix;
  if (aStyle & FontStyles({fsBold}))
    prefix += "\\b";
  if (aStyle & FontStyles({fsItalic}))
    prefix += "\\i";
  // \fs counts half points, so size 12 gives \fs24. The space ends the control word and is
  // swallowed by the reader; without it a text starting with a digit would run into the number.
  const std::string size = "\\fs" + std::to_string(aFontSize * 2) + " ";
  std::string code;
  for (const auto& block : fItems) {
    if (block->fNewLine)
      code += "\\par\r\n";
    else if (block->fText.empty())
      continue;
    else if (block->fFontInfoId < 0)
      code += prefix + size + block->fText;
    else
      code += prefix + "\\f" + std::to_string(block->fFontInfoId) + size + block->fText;
  }
  return code;
}

std::string RtfEncodeChar(std::uint32_t aCode) {
  char text[16];
  if (aCode >= 256) {
    // RTF numbers are signed 16-bit: code units from 32768 up are negative.
    const int number = aCode < 65536 ? static_cast<std::int16_t>(aCode) : 63;
    std::snprintf(text, sizeof text, "\\u%d\\'3f", number);
    return text;
  }
  // Two hex digits are required, hence the padding: a tab gives \'09, and U+00E9 gives \'e9.
  if (aCode < 32 || aCode >= 127) {
    std::snprintf(text, sizeof text, "\\'%.2x", aCode);
    return text;
  }
  const char c = static_cast<char>(aCode);
  if (c == '\\' || c == '{' || c == '}')
    return {'\\', c};
  return {c};
}

std::string TextToRtf(std::string_view aText, std::string_view aFontName, TFontStyles aFontStyle,
                      bool aTrailingParagraph, bool aSymbol, int aFontSize) {
  const QString text = QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
  const std::vector<QStringView> lines = SplitLines(text);
  TRtfFontInfoList fonts;
  TRtfTextBlocks blocks;
  const int symbolFont = aSymbol ? fonts.ForceFont(kSymbolCharset).fFontInfoId : -1;
  TRtfTextBlock* current = nullptr;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (aSymbol) {
      TRtfTextBlock& block = blocks.Add();
      block.fFontInfoId = symbolFont;
      block.fText = Encode(lines[i]);
    } else {
      for (const QChar c : lines[i]) {
        const int font = fonts.ForceFont(kAnsiCharset).fFontInfoId;
        // A paragraph break carries font -1, so the first character after it opens a new run. Bold
        // "ab\ncd" at size 12 thus becomes \b\f0\fs24 ab, \par, \b\f0\fs24 cd.
        if (!current || current->fFontInfoId != font) {
          current = &blocks.Add();
          current->fFontInfoId = font;
        }
        current->fText += RtfEncodeChar(c.unicode());
      }
    }
    if (i + 1 < lines.size() || aTrailingParagraph) {
      current = &blocks.Add();
      current->fNewLine = true;
    }
  }
  return "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl" + fonts.ToRtfCode(aFontName) + "}\r\n\\pard" +
         blocks.ToRtfCode(aFontStyle, aFontSize) + "}";
}

void ClipboardPutBuffer(QMimeData& aData, const char* aFormat, const void* aBuffer, std::size_t aCount) {
  // QByteArray copies the bytes here, so the caller's buffer may go right afterwards.
  aData.setData(QString::fromLatin1(aFormat),
                QByteArray(static_cast<const char*>(aBuffer), static_cast<qsizetype>(aCount)));
}

void CopyTextWithRtf(std::string_view aText, bool aIncludeRtf, std::string_view aFontName, int aFontSize,
                     bool aSymbol, TFontStyles aFontStyle) {
  // Everything is made before the clipboard changes hands.
  auto data = std::make_unique<QMimeData>();
  if (aIncludeRtf) {
    const std::string rtf = TextToRtf(aText, aFontName, aFontStyle, false, aSymbol, aFontSize);
    ClipboardPutBuffer(*data, kRtfMimeType, rtf.data(), rtf.size());
  }
  // Qt's plain text is what most programs ask for (UTF8_STRING on X11);
  // the explicit UTF-8 type is for those that name the character set.
  const QString text = QString::fromUtf8(aText.data(), static_cast<qsizetype>(aText.size()));
  // Encoding the decoded text again, rather than passing aText on, keeps both plain formats equal
  // when the input holds invalid UTF-8.
  const QByteArray utf8 = text.toUtf8();
  data->setText(text);
  ClipboardPutBuffer(*data, kUnicodeTextMimeType, utf8.constData(), static_cast<std::size_t>(utf8.size()));
  // A program running on a bare QCoreApplication, or with no application object, has no clipboard;
  // the cast gives null for both.
  QClipboard* clipboard =
      qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr;
  if (!clipboard)
    throw ERtfException("CopyTextWithRtf: Cannot open the clipboard");
  // The clipboard takes ownership. Until this point the unique_ptr frees the data if anything
  // throws.
  clipboard->setMimeData(data.release());
}

} // namespace qv::desktop
