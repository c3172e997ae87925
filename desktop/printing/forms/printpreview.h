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
#include "desktop/printing/forms/printsettings.h"
#include "desktop/vcl/forms/qvbase.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPrinter;
class QTimer;
class QToolBar;

namespace qv {
class TCardinalList;
class TFontSummary;
} // namespace qv

namespace qv::desktop {
class TBasicFontList;
}

namespace qv::preview {
class TPrintPreview;
}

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

// ---- the print preview window -------------------------------------------
//
// Shows the pages of a font list print one at a time: paging, zoom, the
// printer setup and the print dialog's choice of pages and copies. Pages are
// not rendered ahead: the window keeps one page of the component and paints
// the current logical page on it once the font grabber has its fonts; a
// page that takes longer than 400 ms shows "Loading...". For a direct print
// the window is initialised without being shown and its renderer goes to the
// print job.

class TPreviewFonts;

enum TLoaderAction : int { laLoaderPreShow, laLoaderShowing, laLoaderPreHide, laLoaderHidden };

class TPreviewForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  static constexpr int kLoaderShowMs = 400;
  static constexpr int kLoaderHideMs = 100;

  explicit TPreviewForm(const TPrintingContext& aContext, QWidget* aOwner = nullptr);
  ~TPreviewForm() override;

  // Before Initialize: the fonts in print order (the caller's, outliving the
  // window; the character set pages keep the first ten) and the page kind.
  desktop::TBasicFontList* fIds = nullptr;
  TPrintOptions PrintOptions = poFontInformation;

  void Initialize();
  // Always before the renderer prints.
  void Finalize();

  // The print dialog's choice after the result OK.
  int PrintPageStart = -1;  // -1: all pages
  int PrintPageEnd = -1;
  int Copies = 1;
  bool Collate = true;

  preview::TPrintPreview& PrintPreview() const { return *fPrintPreview; }
  TPreviewFonts* PreviewFonts() const { return ThePreviewFonts.get(); }
  int LogicalTotalPages() const { return fLogicalTotalPages; }
  int LogicalCurrentPage() const { return FLogicalCurrentPage; }
  int PaintedPage() const { return fPaintedPage; }
  TLoaderAction LoaderAction() const { return fLoaderAction; }
  bool LoaderVisible() const;

  // Paging, zoom and the page box as the toolbar and keys reach them.
  void GoToPage(int aPage);
  void FirstPage();
  void PreviousPage();
  void NextPage();
  void LastPage();
  // A page number typed into the page box (Enter).
  void PageBoxEntered();
  void PrintClicked();
  void PrintSettingsClicked();
  // What the print dialog does; the Qt print dialog unless a test sets it.
  // True for OK.
  std::function<bool(QPrinter& aPrinter, int aPageCount)> ExecPrintDialog;
  // The refusal of a page number; the system's beep unless a test sets it.
  std::function<void()> Beep;

  QToolBar* tbPreview = nullptr;
  QAction* acPrint = nullptr;
  QAction* acPrintSettings = nullptr;
  QAction* acFitWidth = nullptr;
  QAction* acFitPage = nullptr;
  QAction* acFirstPage = nullptr;
  QAction* acPreviousPage = nullptr;
  QAction* acNextPage = nullptr;
  QAction* acLastPage = nullptr;
  QAction* acClose = nullptr;
  QComboBox* cmbZoom = nullptr;
  QLineEdit* edtPage = nullptr;
  QFrame* pnlLoader = nullptr;
  QLabel* imgLoader = nullptr;
  QLabel* lblLoader = nullptr;

protected:
  void resizeEvent(QResizeEvent* aEvent) override;

private:
  void CreateToolbar();
  void LayoutPages();
  void ShowCurrentPage();
  void PaintWhenReady();
  void GrabberReady(std::int32_t aId);
  void NumberOfPagesChange(int aNumberOfPages);
  void SetLoaderAction(TLoaderAction aAction);
  void LoaderTimer();
  void WaitTimer();
  void UpdateToolbar();
  void ZoomChosen(int aIndex);
  void ZoomEntered();
  void SetZoomBy(double aFactor);
  void PlaceLoader();
  void RemoveGrabberCallback();

  TPrintingContext fContext;
  preview::TPrintPreview* fPrintPreview = nullptr;
  std::unique_ptr<TPreviewFonts> ThePreviewFonts;
  int fLogicalTotalPages = 0;
  int FLogicalCurrentPage = 0;
  int fPaintedPage = -1;
  TLoaderAction fLoaderAction = laLoaderHidden;
  QTimer* tmrLoader = nullptr;
  // Gives up waiting for a page's fonts after the font wait time.
  QTimer* tmrWait = nullptr;
  bool fCallbackSet = false;
  bool fPlacementRestored = false;
};

} // namespace qv::forms
