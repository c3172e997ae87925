#pragma once
// The page renderers of a font list print: a renderer turns a list of fonts
// into numbered pages and paints any page, by its logical number, on the
// print preview component's canvas (a preview page, or the printer during a
// print job). TPreviewFonts keeps the font list, the page bounds, the header
// and footer and the text and glyph drawing helpers; TPreviewFontsLinear a
// fixed number of fonts per page for the font information pages, the font
// listing and the compact font listing.
//
// Fonts are drawn with the faces the private font cache loaded for the
// program, so every page first needs its fonts from the font grabber. The
// grabber's records belong to the GUI thread: the renderer reads them there
// only (a print or counting thread hands the reading over with
// Synchronize) and keeps a copy of each available font's summary and load
// name, which any painting thread then reads.
#include "desktop/printing/forms/printsettings.h"
#include "foundation/utils/exceptions.h"

#include <QDateTime>
#include <QFont>
#include <QRect>

#include <array>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QPainter;

namespace qv {
class TFontSummary;
}

namespace qv::fontengine {
class TFontCharacterMappings;
struct TGlyphIndexAndCharMapping;
} // namespace qv::fontengine

namespace qv::desktop {
class TBasicFontInfo;
class TBasicFontList;
} // namespace qv::desktop

namespace qv::preview {
class TPrintPreview;
}

namespace qv::forms {

QV_DECLARE_EXCEPTION(EPreviewFontsException, Exception);

// What a page knows of one font once the font grabber has it.
struct TPrintFont {
  std::uint32_t FontId = 0;
  std::unique_ptr<TFontSummary> Summary;  // a copy of the grab record's
  std::u16string FullNameLoad;            // the font cache's face name
  TPrintFont();
  ~TPrintFont();
};
using TPrintFontPtr = std::shared_ptr<TPrintFont>;

// Runs aCall on the GUI thread: at once there, else through Synchronize.
void RunOnGuiThread(const char* aName, const std::function<void()>& aCall);

// A rectangle as the page arithmetic works with it: right and bottom are
// the first unit outside.
struct TPageRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  QRect ToQRect() const { return QRect(Left, Top, Width(), Height()); }
  static TPageRect From(const QRect& aRect) {
    return {aRect.left(), aRect.top(), aRect.left() + aRect.width(), aRect.top() + aRect.height()};
  }
};

class TPreviewFonts : public TObjectEx {
  QV_OBJECT(TPreviewFonts, EPreviewFontsException)

public:
  // The list (print order) and the component are the caller's and outlive
  // the renderer; the print settings are read now and copied.
  TPreviewFonts(desktop::TBasicFontList& aIds, preview::TPrintPreview& aPrintPreview, const TPrintingContext& aContext);
  ~TPreviewFonts() override;

  virtual std::string PageTitle() const = 0;
  virtual int NumberOfPages() const = 0;
  // Clears aList and adds the fonts shown on the page.
  virtual void GetPageFonts(int aPage, desktop::TBasicFontList& aList) const = 0;
  // Asks the font grabber for the page's fonts and its neighbours'.
  virtual void InitPage(int aPage);
  virtual void Finalize() {}
  virtual void PaintPage(int aPage) = 0;
  // Every font of the page is available (or given up on).
  virtual bool PageInitialized(int aPage);
  virtual void CalculateNumberOfPages() = 0;

  // The content rectangle: the page bounds less the margins.
  void SetPageBounds(const QRect& aBounds) { FPageBounds = aBounds; }
  const QRect& PageBounds() const { return FPageBounds; }
  bool CalculationCompleted() const { return FCalculationCompleted.load(); }
  // How long a page waits for a font before it goes on without it (ms).
  std::int32_t FontWaitTime() const { return fSettings.FontWaitTime; }
  const TPrintSettingsRecords& Settings() const { return fSettings; }
  desktop::TBasicFontList& Fonts() const { return vIds; }
  preview::TPrintPreview& Preview() const { return PrintPreview; }

  // The fonts of the page that are still not available, from now on left
  // empty wherever they appear (each skipped with a log line).
  void GiveUpWaiting(int aPage);
  void GiveUpFont(std::uint32_t aFontId);
  // Whether the font grabber holds a record of the font at all.
  bool HasGrabRecord(std::uint32_t aFontId) const;
  // Asks the font grabber for the fonts (a new collect pass).
  void Collect(const desktop::TBasicFontList& aFonts);
  // Drops the font grabber's records no page asked for recently.
  void FlushOutdated();

  // "{Title}", "{Date_Time}", "{Date}", "{Time}", "{Page_Number}" and
  // "{Number_Of_Pages}" in any letter case.
  std::string ExpandHeaderText(const std::string& aText, int aPage) const;

  // The copy of the font's grab record; none while it is not available
  // (or after it was given up on).
  TPrintFontPtr FontData(std::uint32_t aFontId) const;

protected:
  void PaintHeader(QPainter& aCanvas, int aPage) const;
  void PaintFooter(QPainter& aCanvas, int aPage) const;
  void PaintTitle(QPainter& aCanvas, TPageRect& aRect, const std::string& aTitle) const;
  // The face the cache loaded (a variable font by its full name when the
  // system knows it) at the size in points.
  QFont CreatePrintFont(const TPrintFont& aFont, double aPoints) const;
  // aTop < 0: the top is found from the reference text's height.
  void DrawGlyph(QPainter& aCanvas, const TPageRect& aCell, const fontengine::TGlyphIndexAndCharMapping& aMapping,
                 int aTop = -1) const;
  void DrawLabelValueRow(QPainter& aCanvas, TPageRect& aRect, int aLabelWidth, const std::string& aValue,
                         const std::string& aLabel) const;
  // Arial at a size in points.
  static QFont ArialFont(double aPoints, bool aBold = false);
  void ResetPen(QPainter& aCanvas) const;

  desktop::TBasicFontList& vIds;
  preview::TPrintPreview& PrintPreview;
  TPrintingContext fContext;
  TPrintSettingsRecords fSettings;
  QDateTime FCurrentDateTime;
  std::atomic<bool> FCalculationCompleted{false};
  QRect FPageBounds;

private:
  mutable std::mutex fFontsLock;
  mutable std::map<std::uint32_t, TPrintFontPtr> fFonts;
  std::map<std::uint32_t, bool> fGivenUp;  // under fFontsLock
};

class TPreviewFontsLinear : public TPreviewFonts {
public:
  using TPreviewFonts::TPreviewFonts;

  int NumberOfPages() const override;
  void GetPageFonts(int aPage, desktop::TBasicFontList& aList) const override;
  // Never raises: a failure is logged and the page stays as far as it got.
  void PaintPage(int aPage) override;
  int NumberOfFontsPerPage() const { return fNumberOfFontsPerPage; }

protected:
  virtual void PaintPageContent(int aPage) = 0;
  // The fonts of the page by index in the list.
  std::pair<int, int> PageRange(int aPage) const;

  int fNumberOfFontsPerPage = 1;
};

class TPreviewFontsFontInformation : public TPreviewFontsLinear {
public:
  static constexpr std::array<int, 11> kSampleSizes = {6, 8, 10, 12, 14, 18, 24, 30, 36, 48, 72};

  TPreviewFontsFontInformation(desktop::TBasicFontList& aIds, preview::TPrintPreview& aPrintPreview,
                               const TPrintingContext& aContext);
  ~TPreviewFontsFontInformation() override;
  std::string PageTitle() const override;
  void CalculateNumberOfPages() override;

  std::string TextSingleLine;
  std::string TextParagraph;

protected:
  void PaintPageContent(int aPage) override;

private:
  std::unique_ptr<fontengine::TFontCharacterMappings> TheFontCharacterMappings;
};

class TPreviewFontsFontListing : public TPreviewFontsLinear {
public:
  TPreviewFontsFontListing(desktop::TBasicFontList& aIds, preview::TPrintPreview& aPrintPreview,
                           const TPrintingContext& aContext);
  std::string PageTitle() const override { return "Font Listing"; }
  void CalculateNumberOfPages() override;

  int FontSize = 18;  // 5 .. 128
  std::string TextSingleLine1;
  std::string TextSingleLine2;

protected:
  void PaintPageContent(int aPage) override;
};

class TPreviewFontsFontListingCompact : public TPreviewFontsLinear {
public:
  TPreviewFontsFontListingCompact(desktop::TBasicFontList& aIds, preview::TPrintPreview& aPrintPreview,
                                  const TPrintingContext& aContext);
  std::string PageTitle() const override { return "Compact Font Listing"; }
  void CalculateNumberOfPages() override;

  int FontSize = 18;  // 5 .. 128
  std::string TextSingleLine;

protected:
  void PaintPageContent(int aPage) override;
};

} // namespace qv::forms
