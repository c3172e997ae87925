/*
 * Fetches font data from the font grabber, keeps copies of it and paints the pages made from them.
 * The base renderer requests a page's fonts in InitPage, reports through PageInitialized when they
 * are there, and supplies the header, footer, title, print fonts and glyphs. On top of it the
 * linear renderer maps a page number to a range of the font list, and three page kinds draw the
 * content. CalculateNumberOfPages has to run before pages are requested or painted, because it
 * sets the fonts per page. Fetched and given-up fonts are shared between threads under one lock,
 * while the grabber is reached only on the GUI thread.
 */
#include "desktop/printing/forms/printpreview/renderers.h"

#include "desktop/client/fontlibrary.h"
#include "desktop/client/glyphwarden/fontgrabber.h"
#include "desktop/client/types/basicfontinfo.h"
#include "desktop/printing/forms/printpreview.h"
#include "desktop/printing/preview.h"
#include "fontengine/base/unicodeblocks.h"
#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "foundation/threading/threadex.h"
#include "foundation/threading/threadlist.h"
#include "platform/fontconfig.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>

#include <algorithm>
#include <cmath>

namespace qv::forms {

using preview::TPrintPreview;

namespace {

// Millimetres as the component's units.
int MmX(double aMillimetres) { return TPrintPreview::HiMetricToX(static_cast<int>(std::lround(aMillimetres * 100))); }
int MmY(double aMillimetres) { return TPrintPreview::HiMetricToY(static_cast<int>(std::lround(aMillimetres * 100))); }

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// Callers subtract margins and text widths without checking, so a negative width can arrive here
// and counts as 0.
QString Elided(const QPainter& aCanvas, const QString& aText, Qt::TextElideMode aMode, int aWidth) {
  return aCanvas.fontMetrics().elidedText(aText, aMode, std::max(0, aWidth));
}

// One line in the rectangle, shortened to fit.
void DrawLine(QPainter& aCanvas, const TPageRect& aRect, const QString& aText, int aAlign,
              Qt::TextElideMode aElide = Qt::ElideRight) {
  // Measured with the canvas's current font, which therefore has to be set before the call.
  aCanvas.drawText(aRect.ToQRect(), aAlign | Qt::TextSingleLine, Elided(aCanvas, aText, aElide, aRect.Width()));
}

// A header's or footer's two texts on one band; the left one is shortened
// where it would run into the right one.
void DrawLeftAndRight(QPainter& aCanvas, const TPageRect& aBand, const QString& aLeft, const QString& aRight,
                      int aVertical) {
  DrawLine(aCanvas, aBand, aRight, Qt::AlignRight | aVertical);
  TPageRect left = aBand;
  // With a band of 1000, a right text of 300 and a gap of 20, the left text gets 680. The maximum
  // keeps the rectangle from turning inside out when the right text fills the band.
  if (!aRight.isEmpty())
    left.Right = std::max(left.Left, left.Right - aCanvas.fontMetrics().horizontalAdvance(aRight) - MmX(2.00));
  DrawLine(aCanvas, left, aLeft, Qt::AlignLeft | aVertical);
}

void HorizontalLine(QPainter& aCanvas, int aLeft, int aRight, int aY) { aCanvas.drawLine(aLeft, aY, aRight, aY); }

QPen GeometricPen(int aWidth) {
  QPen pen(Qt::black);
  // Width 0 would be a cosmetic pen to Qt, one pixel wide at any scale.
  pen.setWidth(std::max(1, aWidth));
  pen.setCapStyle(Qt::FlatCap);
  pen.setStyle(Qt::SolidLine);
  return pen;
}

} // namespace

TPrintFont::TPrintFont() = default;
// Defined here, where TFontSummary is a complete type, as deleting the Summary pointer requires.
TPrintFont::~TPrintFont() = default;

// Calls directly when no main thread is known or this is the main thread. The lambdas passed in
// write to their callers' locals, so the call must have finished when this returns.
void RunOnGuiThread(const char* aName, const std::function<void()>& aCall) {
  if (MainThreadId() == 0 || threading::CurrentThreadId() == MainThreadId())
    aCall();
  else
    TThreadEx::Synchronize(aName, aCall);
}

// ---- TPreviewFonts ----------------------------------------------------------

TPreviewFonts::TPreviewFonts(desktop::TBasicFontList& aIds, TPrintPreview& aPrintPreview,
                             const TPrintingContext& aContext)
    : vIds(aIds), PrintPreview(aPrintPreview), fContext(aContext), FCurrentDateTime(QDateTime::currentDateTime()) {
  // Has to come before the records are read below; the derived constructors then take their texts
  // and sizes from fSettings.
  if (fContext.Settings != nullptr)
    LoadPrintSettings(*fContext.Settings);
  fSettings = PrintSettingsRecords();
}

TPreviewFonts::~TPreviewFonts() = default;

void TPreviewFonts::Collect(const desktop::TBasicFontList& aFonts) {
  if (aFonts.empty() || fContext.FontGrabber == nullptr)
    return;
  RunOnGuiThread("TPreviewFonts.Collect", [&] { fContext.FontGrabber->Collect(aFonts, false); });
}

void TPreviewFonts::FlushOutdated() {
  if (fContext.FontGrabber != nullptr)
    RunOnGuiThread("TPreviewFonts.FlushOutdated", [&] { fContext.FontGrabber->FlushOutdated(); });
}

void TPreviewFonts::InitPage(int aPage) {
  desktop::TBasicFontList fonts;
  // The wanted page is requested first, then its neighbours so that paging finds them ready. For
  // page 1 this asks for 1, 2 and 0; page 0 has no fonts, and Collect ignores the empty list.
  for (int page : {aPage, aPage + 1, aPage - 1}) {
    GetPageFonts(page, fonts);
    Collect(fonts);
  }
}

// Null means given up, not available yet, or no grabber. A font once fetched is served from fFonts
// without going to the GUI thread again.
TPrintFontPtr TPreviewFonts::FontData(std::uint32_t aFontId) const {
  {
    std::lock_guard guard(fFontsLock);
    if (fGivenUp.count(aFontId) != 0)
      return nullptr;
    const auto found = fFonts.find(aFontId);
    if (found != fFonts.end())
      return found->second;
  }
  if (fContext.FontGrabber == nullptr)
    return nullptr;
  TPrintFontPtr font;
  // The lock is released before this point: the GUI thread takes it too, so holding it while
  // waiting for that thread could block both.
  RunOnGuiThread("TPreviewFonts.FontData", [&] {
    desktop::TFontGrabInfo* info = fContext.FontGrabber->FindFontGrabInfo(aFontId);
    if (info == nullptr || !info->Available())
      return;
    font = std::make_shared<TPrintFont>();
    font->FontId = aFontId;
    font->Summary = std::make_unique<TFontSummary>();
    // A copy, so painting on another thread does not depend on the grabber's record staying as it
    // is.
    font->Summary->Assign(*info->fSummary);
    font->FullNameLoad = info->fCachedInfo.FullNameLoad;
  });
  if (font) {
    std::lock_guard guard(fFontsLock);
    // When two threads fetched the same font at once, the first entry stays in the map and the
    // later caller uses its own copy.
    fFonts.emplace(aFontId, font);
  }
  return font;
}

// True once every font of the page is either fetched or given up, so a missing font cannot hold
// back its page forever. A page without fonts is ready at once.
bool TPreviewFonts::PageInitialized(int aPage) {
  desktop::TBasicFontList fonts;
  GetPageFonts(aPage, fonts);
  for (const auto& font : fonts) {
    const auto id = static_cast<std::uint32_t>(font->fFontId);
    {
      // Confined to this block, because FontData locks the same mutex, which is not recursive.
      std::lock_guard guard(fFontsLock);
      if (fGivenUp.count(id) != 0)
        continue;
    }
    if (!FontData(id))
      return false;
  }
  return true;
}

// Ends the wait for a page: fonts that are still missing on this last look are given up, after
// which PageInitialized answers true.
void TPreviewFonts::GiveUpWaiting(int aPage) {
  desktop::TBasicFontList fonts;
  GetPageFonts(aPage, fonts);
  for (const auto& font : fonts) {
    const auto id = static_cast<std::uint32_t>(font->fFontId);
    if (!FontData(id))
      GiveUpFont(id);
  }
}

void TPreviewFonts::GiveUpFont(std::uint32_t aFontId) {
  std::lock_guard guard(fFontsLock);
  // A font that arrived in the meantime is kept, and the message is logged only the first time a
  // font is given up.
  if (fFonts.count(aFontId) == 0 && fGivenUp.emplace(aFontId, true).second)
    TLogCollector::LogString("TPreviewFonts: font %d never became available, it is left out",
                             {static_cast<std::int64_t>(aFontId)});
}

// True as soon as the grabber has a record, even one without data yet. That tells a font still on
// its way from one that has to be requested.
bool TPreviewFonts::HasGrabRecord(std::uint32_t aFontId) const {
  bool found = false;
  if (fContext.FontGrabber != nullptr)
    RunOnGuiThread("TPreviewFonts.HasGrabRecord",
                   [&] { found = fContext.FontGrabber->FindFontGrabInfo(aFontId) != nullptr; });
  return found;
}

std::string TPreviewFonts::ExpandHeaderText(const std::string& aText, int aPage) const {
  // A preview page shows the time the preview began; a printed page the
  // time it is printed.
  const QDateTime now = PrintPreview.State() == preview::psEditing ? FCurrentDateTime : QDateTime::currentDateTime();
  const QLocale locale;
  const std::string date = locale.toString(now.date(), QLocale::ShortFormat).toStdString();
  const std::string time = locale.toString(now.time(), QLocale::LongFormat).toStdString();
  std::string text = aText;
  // Each replacement also scans the values inserted before it. The title comes last, so a font
  // name that happens to contain a placeholder is printed as it stands.
  ReplacePlaceholder(text, "{DATE_TIME}", date + " " + time, false);
  ReplacePlaceholder(text, "{DATE}", date, false);
  ReplacePlaceholder(text, "{TIME}", time, false);
  ReplacePlaceholder(text, "{Page_Number}", std::to_string(aPage), false);
  // For the character set pages this is the count reached so far, so a page painted during
  // counting can show a lower number than the final one.
  ReplacePlaceholder(text, "{Number_Of_Pages}", std::to_string(NumberOfPages()), false);
  ReplacePlaceholder(text, "{Title}", PageTitle(), false);
  return text;
}

QFont TPreviewFonts::ArialFont(double aPoints, bool aBold) {
  QFont font(QStringLiteral("Arial"));
  // Set in pixels, which are the page's units, so the size does not depend on a device's
  // resolution. Qt rejects pixel sizes of 0 or less, hence the minimum.
  font.setPixelSize(std::max(1, TPrintPreview::PointsToX(aPoints)));
  font.setBold(aBold);
  return font;
}

void TPreviewFonts::ResetPen(QPainter& aCanvas) const {
  QPen pen(Qt::black);
  pen.setWidth(1);
  pen.setStyle(Qt::SolidLine);
  aCanvas.setPen(pen);
  aCanvas.setBrush(Qt::NoBrush);
}

void TPreviewFonts::PaintHeader(QPainter& aCanvas, int aPage) const {
  const TPageRect content = TPageRect::From(FPageBounds);
  const TPageRect page = TPageRect::From(PrintPreview.PageBounds());
  aCanvas.save();
  if (fSettings.HeadersAndFooters.HeaderLine) {
    aCanvas.setPen(GeometricPen(MmX(0.30)));
    HorizontalLine(aCanvas, content.Left, content.Right + 1, content.Top);
  }
  aCanvas.setPen(Qt::black);
  aCanvas.setFont(ArialFont(8));
  // The text sits on the bottom of this band, which runs from the page's upper edge to 0.30 mm
  // above the content, just clear of the header line.
  const TPageRect band{content.Left, page.Top, content.Right, content.Top - MmY(0.30)};
  DrawLeftAndRight(aCanvas, band, Q(ExpandHeaderText(fSettings.HeadersAndFooters.HeaderLeft, aPage)),
                   Q(ExpandHeaderText(fSettings.HeadersAndFooters.HeaderRight, aPage)), Qt::AlignBottom);
  aCanvas.restore();
}

void TPreviewFonts::PaintFooter(QPainter& aCanvas, int aPage) const {
  const TPageRect content = TPageRect::From(FPageBounds);
  const TPageRect page = TPageRect::From(PrintPreview.PageBounds());
  aCanvas.save();
  if (fSettings.HeadersAndFooters.FooterLine) {
    aCanvas.setPen(GeometricPen(MmX(0.30)));
    HorizontalLine(aCanvas, content.Left, content.Right + 1, content.Bottom);
  }
  aCanvas.setPen(Qt::black);
  aCanvas.setFont(ArialFont(8));
  // Mirrors the header: the text hangs from the top of the band, 0.20 mm below the content.
  const TPageRect band{content.Left, content.Bottom + MmY(0.20), content.Right, page.Bottom};
  DrawLeftAndRight(aCanvas, band, Q(ExpandHeaderText(fSettings.HeadersAndFooters.FooterLeft, aPage)),
                   Q(ExpandHeaderText(fSettings.HeadersAndFooters.FooterRight, aPage)), Qt::AlignTop);
  aCanvas.restore();
}

// Takes its room out of the caller's rectangle, 10 mm at the top and 2 mm at the bottom. The
// character grid's page count subtracts the same 12 mm.
void TPreviewFonts::PaintTitle(QPainter& aCanvas, TPageRect& aRect, const std::string& aTitle) const {
  aRect.Bottom -= MmY(2.00);
  aCanvas.save();
  aCanvas.setFont(ArialFont(20, true));
  const TPageRect band{aRect.Left, aRect.Top, aRect.Right, aRect.Top + MmY(10.00)};
  DrawLine(aCanvas, band, Q(aTitle), Qt::AlignHCenter | Qt::AlignVCenter);
  aCanvas.restore();
  aRect.Top += MmY(10.00);
}

QFont TPreviewFonts::CreatePrintFont(const TPrintFont& aFont, double aPoints) const {
  const TFontInformation* info = aFont.Summary ? aFont.Summary->FontInfo() : nullptr;
  std::u16string face = aFont.FullNameLoad;
  QString style;
  // A variable font's instance is the face of its full name; the system
  // knows it only when the font is installed, else the cache's face draws.
  if (info != nullptr && info->fVariation == 'Y') {
    // The first match supplies both family and style. Without a match the face stays FullNameLoad
    // and no style name is set.
    const std::vector<platform::FontFace> found = platform::FindFontsByFullName(info->fFullFontName);
    if (!found.empty()) {
      face = Utf8ToUtf16(found.front().family);
      style = QString::fromStdString(found.front().style);
    }
  }
  // A missing or zero weight becomes 400, the regular weight.
  const int weight = info != nullptr && info->fWeight > 0 ? info->fWeight : 400;
  const bool italic = info != nullptr && info->fItalic == 'Y';
  QFont font = CreateFontByHeight(face, TPrintPreview::PointsToX(aPoints), weight, italic, fqDefault);
  // Once a style name is set, Qt matches the face by it rather than by weight and italic.
  if (!style.isEmpty())
    font.setStyleName(style);
  // The page shows the font's own glyphs, no fallback faces.
  font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoFontMerging));
  return font;
}

// Draws a valid character as text and other codes, such as negative ones, as the outline of the
// glyph index. Code 0 marks an empty cell. A negative aTop asks for the vertical position to be
// worked out here; callers drawing many cells pass it to avoid measuring again.
void TPreviewFonts::DrawGlyph(QPainter& aCanvas, const TPageRect& aCell,
                              const fontengine::TGlyphIndexAndCharMapping& aMapping, int aTop) const {
  if (aMapping.CharMapping == 0)
    return;
  if (aTop < 0) {
    static const QString kReference = QStringLiteral("1!_{]bdpqXHQPDByYjWgq\\|~',./");
    const int height = aCanvas.fontMetrics().boundingRect(kReference).height();
    // Puts 45% of the spare height above the text: a cell of 50 and a reference of 30 give 9.
    aTop = aCell.Top + static_cast<int>(std::lround((aCell.Height() - height) * 0.45));
  }
  aCanvas.save();
  aCanvas.setClipRect(aCell.ToQRect());
  const std::int64_t code = aMapping.CharMapping;
  // Surrogate values are excluded, because on their own they are not characters.
  if (code > 0 && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) {
    // The character itself (one beyond the basic plane as its pair).
    std::u16string text;
    if (code > 0xFFFF) {
      // 0xD7C0 is 0xD800 less the 0x40 that 0x10000 contributes after the shift. For 0x1F600 the
      // halves are 0xD7C0 + 0x7D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      text.push_back(static_cast<char16_t>(0xD7C0 + (code >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(code));
    }
    // At least one unit high, even when aTop lies at or below the cell's bottom. Text may run past
    // this rectangle, but the clip set above holds it inside the cell.
    const TPageRect target{aCell.Left, aTop, aCell.Right, std::max(aCell.Bottom, aTop + 1)};
    aCanvas.drawText(target.ToQRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
                     QString::fromStdU16String(text));
  } else if (aMapping.GlyphIndex >= 0) {
    // A glyph no character maps to: its outline.
    const QRawFont raw = QRawFont::fromFont(aCanvas.font());
    if (raw.isValid()) {
      const auto glyph = static_cast<quint32>(aMapping.GlyphIndex);
      const QPainterPath path = raw.pathForGlyph(glyph);
      const QList<QPointF> advances = raw.advancesForGlyphIndexes(QList<quint32>{glyph});
      const qreal advance = advances.isEmpty() ? 0 : advances.front().x();
      // The path's origin is on the baseline, so the ascent is added to bring its top to aTop. It
      // is centred by its advance: a cell of 60 and an advance of 40 leave 10 on the left.
      aCanvas.fillPath(path.translated(aCell.Left + (aCell.Width() - advance) / 2, aTop + raw.ascent()),
                       aCanvas.pen().color());
    }
  }
  aCanvas.restore();
}

// Moves the rectangle down by one line, or not at all when both texts are empty. An empty value
// still keeps its label's row, and a value without a label stays in the value column.
void TPreviewFonts::DrawLabelValueRow(QPainter& aCanvas, TPageRect& aRect, int aLabelWidth,
                                      const std::string& aValue, const std::string& aLabel) const {
  int height = 0;
  if (!aLabel.empty()) {
    const TPageRect label{aRect.Left, aRect.Top, aRect.Left + aLabelWidth, aRect.Bottom};
    DrawLine(aCanvas, label, Q(aLabel), Qt::AlignLeft | Qt::AlignTop);
    height = std::max(height, aCanvas.fontMetrics().height());
  }
  if (!aValue.empty()) {
    // A value of several lines shows its first.
    const QString value = Q(aValue.substr(0, aValue.find_first_of("\r\n")));
    const TPageRect box{aRect.Left + aLabelWidth + MmX(4.00), aRect.Top, aRect.Right, aRect.Bottom};
    DrawLine(aCanvas, box, value, Qt::AlignLeft | Qt::AlignTop);
    height = std::max(height, aCanvas.fontMetrics().height());
  }
  aRect.Top += height;
}

// ---- TPreviewFontsLinear ----------------------------------------------------

int TPreviewFontsLinear::NumberOfPages() const {
  const int count = static_cast<int>(vIds.size());
  // Needs its own answer, since the formula below would give 1 for an empty list.
  if (count == 0)
    return 0;
  // Rounds up: 7 fonts at 3 a page give 6 / 3 + 1 = 3 pages, and 6 fonts give 5 / 3 + 1 = 2.
  return (count - 1) / std::max(1, fNumberOfFontsPerPage) + 1;
}

// The range is half open. With 7 fonts at 3 a page, page 3 is 6 to 7; page 4 would be 9 to 7, over
// which the callers' loops do nothing.
std::pair<int, int> TPreviewFontsLinear::PageRange(int aPage) const {
  const int perPage = std::max(1, fNumberOfFontsPerPage);
  const int first = std::max(0, (aPage - 1) * perPage);
  const int last = std::min(static_cast<int>(vIds.size()), aPage * perPage);
  return {first, last};
}

void TPreviewFontsLinear::GetPageFonts(int aPage, desktop::TBasicFontList& aList) const {
  aList.clear();
  // InitPage asks for page 0 when it prepares page 1, and that must give an empty list.
  if (aPage < 1)
    return;
  const auto [first, last] = PageRange(aPage);
  for (int i = first; i < last; ++i)
    aList.push_back(std::make_unique<desktop::TBasicFontInfo>(*vIds[static_cast<std::size_t>(i)]));
}

void TPreviewFontsLinear::PaintPage(int aPage) {
  // A failure while painting stays with this page: it is logged, and what was drawn before it
  // remains.
  try {
    PaintPageContent(aPage);
  } catch (const std::exception& e) {
    TLogCollector::LogString("TPreviewFontsFontListingCompact.PaintPage failed %d", {aPage});
    LogText(e.what());
  } catch (...) {
    TLogCollector::LogString("TPreviewFontsFontListingCompact.PaintPage failed %d", {aPage});
  }
}

// ---- font information -------------------------------------------------------

TPreviewFontsFontInformation::TPreviewFontsFontInformation(desktop::TBasicFontList& aIds,
                                                           TPrintPreview& aPrintPreview,
                                                           const TPrintingContext& aContext)
    : TPreviewFontsLinear(aIds, aPrintPreview, aContext),
      TextSingleLine(fSettings.Texts.Line1),
      TextParagraph(fSettings.Texts.Paragraph),
      TheFontCharacterMappings(std::make_unique<fontengine::TFontCharacterMappings>()) {}

TPreviewFontsFontInformation::~TPreviewFontsFontInformation() = default;

std::string TPreviewFontsFontInformation::PageTitle() const {
  if (vIds.size() == 1)
    return Utf16ToUtf8(vIds.front()->fFullFontName) + " Font Information";
  return "Font Information";
}

void TPreviewFontsFontInformation::CalculateNumberOfPages() {
  // One font a page, which is why PaintPageContent can use the page number less one as the index.
  // No counting thread is needed, so the result is complete at once.
  fNumberOfFontsPerPage = 1;
  FCalculationCompleted = true;
}

void TPreviewFontsFontInformation::PaintPageContent(int aPage) {
  QPainter* canvas = PrintPreview.Canvas();
  if (canvas == nullptr || aPage < 1 || aPage > static_cast<int>(vIds.size()))
    return;
  QPainter& c = *canvas;
  const auto id = static_cast<std::uint32_t>(vIds[static_cast<std::size_t>(aPage - 1)]->fFontId);
  const TPrintFontPtr font = FontData(id);
  // Leaves the page entirely blank, without header and footer.
  if (!font || font->Summary->FontInfo() == nullptr) {
    TLogCollector::LogString("PaintFontInformation but vFontGrabInfo not Available!");
    return;
  }
  // A copy of its own, because ReplaceFontPlaceholders may write tag names into the summary, while
  // the fetched font is shared with other threads.
  TFontSummary summary;
  summary.Assign(*font->Summary);
  const TFontInformation& info = *summary.FontInfo();
  // 1.
  const QPen separator = GeometricPen(MmX(0.30));
  ResetPen(c);
  // 2.
  PaintHeader(c, aPage);
  PaintFooter(c, aPage);
  TPageRect rect = TPageRect::From(FPageBounds);
  PaintTitle(c, rect, info.fFullFontName);
  // 3.
  rect.Bottom -= MmY(2.00);
  c.save();
  c.setPen(separator);
  HorizontalLine(c, rect.Left, rect.Right + 1, rect.Top);
  c.restore();
  rect.Top += MmY(2.00);
  // 4.
  c.setFont(ArialFont(11));
  const int labelWidth = MmX(35.00);
  const TFontExtendedNaming& naming = info.fExtendedNaming;
  const std::pair<const char*, std::string> rows[] = {
      {"Font Name", info.fFullFontName},
      {"Font Family Name", info.fFamilyPref},
      {"Font Style", info.fSubFamilyPref},
      {"Font Type", FontTypeText(info.fFontType, info.fVariation == 'Y')},
      {"Revision Version", FontVersionText(static_cast<std::int32_t>(info.fVersion))},
      {"Glyphs", std::to_string(info.fGlyphCount)},
      {"Characters", std::to_string(info.fCharCount)},
      {"Units per Em", std::to_string(info.fUnitsPerEM)},
      {"Embedding", FontEmbeddingText(info.fEmbedding)},
      {"Copyright", naming.Copyright},
      {"Trademark", naming.Trademark},
      {"Foundry", info.fFoundryStr}};
  for (const auto& [label, value] : rows)
    DrawLabelValueRow(c, rect, labelWidth, value, label);
  // 5. The ASCII block.
  rect.Top += MmY(2.50);
  // For size 15 the cell is 25 points wide (24.75 rounded) and 27 points high.
  const int cellWidth = TPrintPreview::PointsToX(std::lround(15 * 1.65));
  const int cellHeight = TPrintPreview::PointsToY(std::lround(15 * 1.8));
  const int columns = std::max(1, rect.Width() / std::max(1, cellWidth));
  // Codes 32 to 126 are 95 characters, and this rounds 95 / columns up. Sixteen columns give 5 + 1
  // = 6 rows, or 96 cells, of which the last stays empty.
  const int rows94 = 94 / columns + 1;
  c.setFont(ArialFont(8));
  const QString caption = QStringLiteral("ASCII Character Set (font size 15)");
  const QRect captionBox(rect.Left, rect.Top, columns * cellWidth, std::max(1, rect.Height()));
  // Measured first because a narrow grid makes the caption wrap, and the grid has to start below
  // all its lines.
  const QRect captionUsed = c.boundingRect(captionBox, Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap, caption);
  c.drawText(captionBox, Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap, caption);
  rect.Top += captionUsed.height() + MmY(0.30);
  TheFontCharacterMappings->Rebuild(static_cast<std::int32_t>(id), info.fFullFontName, info.fFontType,
                                    static_cast<std::int32_t>(info.fGlyphCount), summary.CMAPData(),
                                    info.fEncodingId, info.fPlatformId);
  c.setFont(CreatePrintFont(*font, 18));
  static const QString kReference = QStringLiteral("1!_{]bdpqXHQPDByYjWgq\\|~',./");
  const int referenceHeight = c.fontMetrics().boundingRect(kReference).height();
  const int blockTop = rect.Top;
  for (int r = 0; r < rows94; ++r)
    for (int col = 0; col < columns; ++col) {
      // Row by row from the space: with 16 columns, column 2 of row 1 is 2 + 16 + 32 = 50, the
      // digit 2.
      const int code = col + r * columns + 32;
      if (code > 126)
        continue;
      fontengine::TCharacterMappingInfo found;
      TheFontCharacterMappings->GetGlyphIndexFromStream(code, found);
      fontengine::TGlyphIndexAndCharMapping mapping;
      mapping.GlyphIndex = found.GlyphIndex;
      // The requested code is entered here, so DrawGlyph takes its text path for the whole block.
      mapping.CharMapping = code;
      const TPageRect cell{rect.Left + col * cellWidth, blockTop + r * cellHeight, rect.Left + (col + 1) * cellWidth,
                           blockTop + (r + 1) * cellHeight};
      DrawGlyph(c, cell, mapping, cell.Top + static_cast<int>(std::lround((cellHeight - referenceHeight) * 0.45)));
    }
  c.save();
  c.setPen(GeometricPen(MmX(0.15)));
  // One line more than there are columns, to close the right side. The extra unit in length lets
  // the lines meet the bottom one.
  for (int col = 0; col <= columns; ++col)
    c.drawLine(rect.Left + col * cellWidth, blockTop, rect.Left + col * cellWidth, blockTop + rows94 * cellHeight + 1);
  for (int r = 0; r <= rows94; ++r)
    HorizontalLine(c, rect.Left, rect.Left + columns * cellWidth + 1, blockTop + r * cellHeight);
  c.restore();
  rect.Top += rows94 * cellHeight;
  // 6. The sizes, in two columns.
  rect.Top += MmY(4.00);
  const int gap = MmX(5.00);
  // Two equal columns beside the gap: a width of 1000 and a gap of 50 leave 475 each.
  const int leftWidth = (rect.Width() - gap) / 2;
  const int labelColumn = MmX(4.00);
  const auto sizeLabel = [&](int aSize, int aTop, int aHeight, int aLeft) {
    c.save();
    c.setFont(ArialFont(6));
    const int twoDigits = c.fontMetrics().horizontalAdvance(QStringLiteral("00"));
    // A size below 10 is right-aligned in the width of two digits, so its digit stands under the
    // units of the larger sizes.
    const TPageRect box{aLeft, aTop, aSize >= 10 ? aLeft + labelColumn : aLeft + twoDigits, aTop + aHeight};
    c.drawText(box.ToQRect(), (aSize >= 10 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter | Qt::TextSingleLine,
               QString::number(aSize));
    c.restore();
  };
  // 7. Left: the single line at every size.
  const QString line = Q(ReplaceFontPlaceholders(TextSingleLine, summary, false));
  // A separate position, so that rect.Top still marks where the right column begins.
  int top = rect.Top;
  for (int size : kSampleSizes) {
    c.setFont(CreatePrintFont(*font, size));
    const int height = c.fontMetrics().height();
    const TPageRect box{rect.Left + labelColumn, top, rect.Left + leftWidth, top + height};
    c.save();
    c.setClipRect(box.ToQRect());
    c.drawText(box.ToQRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, line);
    c.restore();
    sizeLabel(size, top, height, rect.Left);
    top = std::min(top + height + MmY(1.50), rect.Bottom);
  }
  // 8. Right: the paragraph at every size, while there is room.
  const QString paragraph = Q(ReplaceFontPlaceholders(TextParagraph, summary, false)).replace("\r\n", "\n");
  const int rightLeft = rect.Left + leftWidth + gap;
  top = rect.Top;
  for (int size : kSampleSizes) {
    // Reached when the previous paragraph used up the room, since its end is capped at the
    // content's bottom.
    if (top >= rect.Bottom)
      break;
    c.setFont(CreatePrintFont(*font, size));
    const QRect box(rightLeft + labelColumn, top, rect.Right - rightLeft - labelColumn, rect.Bottom - top);
    // Gives the height of the whole wrapped paragraph, even where it exceeds the box. With the top
    // at 900, the bottom at 1000 and a height of 150, the drawing is clipped at 1000 and the loop
    // ends.
    const QRect used = c.boundingRect(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, paragraph);
    c.save();
    c.setClipRect(box);
    c.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, paragraph);
    c.restore();
    // One line high, so the label stands beside the paragraph's first line.
    sizeLabel(size, top, c.fontMetrics().height(), rightLeft);
    top = std::min(top + used.height() + MmY(1.50), rect.Bottom);
  }
}

// ---- font listing -----------------------------------------------------------

namespace {

// Keeps a stored size within 5 to 128, so the entry heights derived from it stay above zero: 0
// becomes 5 and 200 becomes 128.
int ClampedSize(int aSize) { return std::clamp(aSize, 5, 128); }

// One entry's name row and sample line(s), at the entry's top.
struct TListingEntry {
  QFont NameFont;
  void Name(QPainter& aCanvas, const TPageRect& aRow, const TFontInformation& aInfo) const {
    aCanvas.save();
    aCanvas.setFont(NameFont);
    const QString glyphs = QString::number(aInfo.fGlyphCount) + QStringLiteral(" glyphs");
    // Measured in the name font before the name is drawn, so the name leaves room for the count
    // plus 2 mm. A long name is shortened in the middle and keeps its beginning and its end.
    const int glyphsWidth = aCanvas.fontMetrics().horizontalAdvance(glyphs);
    DrawLine(aCanvas, {aRow.Left, aRow.Top, aRow.Right - glyphsWidth - MmX(2.0), aRow.Bottom},
             QString::fromStdString(aInfo.fFullFontName), Qt::AlignLeft | Qt::AlignTop, Qt::ElideMiddle);
    DrawLine(aCanvas, aRow, glyphs, Qt::AlignRight | Qt::AlignTop, Qt::ElideMiddle);
    aCanvas.restore();
  }
  // Draws in the font the caller has set. Text longer than the band is cut off at its edge, not
  // shortened with an ellipsis.
  static void Sample(QPainter& aCanvas, const TPageRect& aBand, const QString& aText) {
    aCanvas.save();
    aCanvas.setClipRect(aBand.ToQRect());
    aCanvas.drawText(aBand.ToQRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, aText);
    aCanvas.restore();
  }
};

} // namespace

TPreviewFontsFontListing::TPreviewFontsFontListing(desktop::TBasicFontList& aIds, TPrintPreview& aPrintPreview,
                                                   const TPrintingContext& aContext)
    : TPreviewFontsLinear(aIds, aPrintPreview, aContext),
      FontSize(ClampedSize(fSettings.Texts.FontSize)),
      TextSingleLine1(fSettings.Texts.Line1),
      TextSingleLine2(fSettings.Texts.Line2) {}

void TPreviewFontsFontListing::CalculateNumberOfPages() {
  // Entry heights grow with the size, in hundredths of a millimetre. Size 18 gives 14 mm for one
  // sample line and 25 mm for two; size 12 gives 9.33 and 16.66 mm.
  const int entry = TPrintPreview::HiMetricToY(TextSingleLine2.empty() ? FontSize * 1400 / 18 : FontSize * 2500 / 18);
  // A content area lower than one entry still shows one font a page.
  fNumberOfFontsPerPage = std::max(1, (FPageBounds.height() + MmY(2.00)) / std::max(1, entry));
  FCalculationCompleted = true;
}

void TPreviewFontsFontListing::PaintPageContent(int aPage) {
  QPainter* canvas = PrintPreview.Canvas();
  if (canvas == nullptr)
    return;
  QPainter& c = *canvas;
  ResetPen(c);
  PaintHeader(c, aPage);
  PaintFooter(c, aPage);
  TPageRect rect = TPageRect::From(FPageBounds);
  rect.Top += MmY(2.00);
  const TListingEntry entry{ArialFont(8)};
  // Must be the same expression as in CalculateNumberOfPages, or the entries would not match the
  // number of fonts assigned to a page.
  const int step = TPrintPreview::HiMetricToY(TextSingleLine2.empty() ? FontSize * 1400 / 18 : FontSize * 2500 / 18);
  const auto [first, last] = PageRange(aPage);
  // The step is in the loop header, so a font skipped by continue leaves its place empty and the
  // others keep theirs.
  for (int i = first; i < last; ++i, rect.Top += step) {
    const auto id = static_cast<std::uint32_t>(vIds[static_cast<std::size_t>(i)]->fFontId);
    const TPrintFontPtr font = FontData(id);
    if (!font || font->Summary->FontInfo() == nullptr) {
      TLogCollector::LogString("PaintFontListing but vFontGrabInfo not Available!");
      continue;
    }
    TFontSummary summary;
    summary.Assign(*font->Summary);
    entry.Name(c, {rect.Left, rect.Top, rect.Right, rect.Top + step}, *summary.FontInfo());
    c.setFont(CreatePrintFont(*font, FontSize));
    // At size 18 the sample starts 3 mm below the name's top and is 11 mm high, ending at the 14
    // mm of a one-line entry.
    TPageRect band{rect.Left, rect.Top + TPrintPreview::HiMetricToY(FontSize * 300 / 18), rect.Right, 0};
    band.Bottom = band.Top + TPrintPreview::HiMetricToY(FontSize * 1100 / 18);
    TListingEntry::Sample(c, band, Q(ReplaceFontPlaceholders(TextSingleLine1, summary, false)));
    if (!TextSingleLine2.empty()) {
      // At size 18 the second line runs from 13 to 23 mm, within the 25 mm of a two-line entry.
      band.Top += TPrintPreview::HiMetricToY(FontSize * 1000 / 18);
      band.Bottom = band.Top + TPrintPreview::HiMetricToY(FontSize * 1000 / 18);
      TListingEntry::Sample(c, band, Q(ReplaceFontPlaceholders(TextSingleLine2, summary, false)));
    }
  }
}

// ---- compact font listing ---------------------------------------------------

TPreviewFontsFontListingCompact::TPreviewFontsFontListingCompact(desktop::TBasicFontList& aIds,
                                                                 TPrintPreview& aPrintPreview,
                                                                 const TPrintingContext& aContext)
    : TPreviewFontsLinear(aIds, aPrintPreview, aContext),
      FontSize(ClampedSize(fSettings.Texts.FontSize)),
      TextSingleLine(fSettings.Texts.Line1) {}

void TPreviewFontsFontListingCompact::CalculateNumberOfPages() {
  // Entries have the one-line height of the plain listing. Since two stand side by side, 18 rows
  // hold 36 fonts; if not even one row fits, a page still takes one font.
  const int entry = TPrintPreview::HiMetricToY(FontSize * 1400 / 18);
  fNumberOfFontsPerPage = std::max(1, ((FPageBounds.height() + MmY(2.00)) / std::max(1, entry)) * 2);
  FCalculationCompleted = true;
}

void TPreviewFontsFontListingCompact::PaintPageContent(int aPage) {
  QPainter* canvas = PrintPreview.Canvas();
  if (canvas == nullptr)
    return;
  QPainter& c = *canvas;
  ResetPen(c);
  PaintHeader(c, aPage);
  PaintFooter(c, aPage);
  TPageRect rect = TPageRect::From(FPageBounds);
  rect.Top += MmY(2.00);
  // Half the width less 3 mm on each side, which leaves 6 mm between the columns.
  const int columnWidth = rect.Width() / 2 - MmX(3.00);
  const TListingEntry entry{ArialFont(8)};
  const int step = TPrintPreview::HiMetricToY(FontSize * 1400 / 18);
  const auto [first, last] = PageRange(aPage);
  // Rounds up, so the left column takes the odd font: 7 fonts split into 4 and 3, and index 4
  // starts the right column at row 0. A last page that is not full is thus divided evenly too.
  const int leftCount = (last - first + 1) / 2;
  for (int i = first; i < last; ++i) {
    const int index = i - first;
    const bool left = index < leftCount;
    const int row = left ? index : index - leftCount;
    const int columnLeft = left ? rect.Left : rect.Right - columnWidth;
    // Derived from the index, so a font without data leaves a gap and does not shift the ones
    // after it.
    const int top = rect.Top + row * step;
    const auto id = static_cast<std::uint32_t>(vIds[static_cast<std::size_t>(i)]->fFontId);
    const TPrintFontPtr font = FontData(id);
    if (!font || font->Summary->FontInfo() == nullptr) {
      TLogCollector::LogString("PaintFontListing but vFontGrabInfo not Available!");
      continue;
    }
    TFontSummary summary;
    summary.Assign(*font->Summary);
    entry.Name(c, {columnLeft, top, columnLeft + columnWidth, top + step}, *summary.FontInfo());
    c.setFont(CreatePrintFont(*font, FontSize));
    TPageRect band{columnLeft, top + TPrintPreview::HiMetricToY(FontSize * 300 / 18), columnLeft + columnWidth, 0};
    // Band offsets match the plain listing's first line, so the sample ends where the next row
    // begins.
    band.Bottom = band.Top + TPrintPreview::HiMetricToY(FontSize * 1100 / 18);
    TListingEntry::Sample(c, band, Q(ReplaceFontPlaceholders(TextSingleLine, summary, false)));
  }
}

} // namespace qv::forms
