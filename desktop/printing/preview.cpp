/*
 * Keeps a document of pages measured in hundredths of a millimetre and either shows it or prints
 * it. Between BeginDoc and EndDoc the caller draws through one QPainter, which records into a
 * QPicture per page or, with direct printing, paints scaled onto the component's own QPrinter.
 * paintEvent replays the current page's recording at the current zoom. Paper size comes from the
 * printer's page layout, so taking over another printer setup also changes zoom, scroll ranges and
 * paper rectangle. fState tells whether the recordings may be shown and edited.
 */
#include "desktop/printing/preview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QPicture>
#include <QPrintDialog>
#include <QScrollBar>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>

namespace qv::preview {

namespace {

// Returns the pointer by reference, so that Printer() can fill it and FreeProgramPrinter can put
// null back.
QPrinter*& ProgramPrinter() {
  static QPrinter* sPrinter = nullptr;
  return sPrinter;
}

// Runs when the application object goes. The pointer is null before the delete starts, so nothing
// can fetch the dying printer through it.
void FreeProgramPrinter() { delete std::exchange(ProgramPrinter(), nullptr); }

// The hundredths of a millimetre in a point.
constexpr double kHiMetricPerPoint = 2540.0 / 72.0;

// Keeps a job title from being read as a path: separators, colons and control characters become
// underscores, so "a/b: c" gives "a_b_ c".
QString CleanFileName(QString aName) {
  for (QChar& c : aName)
    if (c == u'/' || c == u'\\' || c == u':' || c.unicode() < 32)
      c = u'_';
  return aName;
}

} // namespace

QPrinter& Printer() {
  QPrinter*& printer = ProgramPrinter();
  if (printer == nullptr) {
    printer = new QPrinter(QPrinter::HighResolution);
    // Registered where the printer is made, so the routine is added once per printer and not on
    // each call.
    qAddPostRoutine(&FreeProgramPrinter);
  }
  return *printer;
}

QString PrinterDisplayName(const QPrinter& aPrinter) {
  if (aPrinter.outputFormat() == QPrinter::PdfFormat)
    return QStringLiteral("Print to File (PDF)");
  return aPrinter.printerName();
}

bool ShowPrinterSetup(QWidget* aParent) {
  // The dialog works on the program's printer itself; a preview component sees the new choice
  // after its next GetPrinterOptions.
  QPrintDialog dialog(&Printer(), aParent);
  dialog.setWindowTitle(QStringLiteral("Printer Setup"));
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
  dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
  dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
  return dialog.exec() == QDialog::Accepted;
}

QString NumberedFileName(const QString& aFileName, int aNumber) {
  const QFileInfo file(aFileName);
  // The number goes before the last extension: "a.tar.gz" with 2 gives "a.tar 2.gz", and "out"
  // without an extension gives "out 2".
  const QString suffix = file.suffix().isEmpty() ? QString() : QStringLiteral(".") + file.suffix();
  return QDir(file.path()).filePath(file.completeBaseName() + QStringLiteral(" ") + QString::number(aNumber) + suffix);
}

void AssignPrinterSetup(const QPrinter& aSource, QPrinter& aTarget) {
  // The device is set before the page layout, because which layouts a QPrinter accepts depends on
  // its device. A native printer without a name passes on its output format alone.
  if (aSource.outputFormat() == QPrinter::NativeFormat && !aSource.printerName().isEmpty()) {
    aTarget.setOutputFormat(QPrinter::NativeFormat);
    aTarget.setPrinterName(aSource.printerName());
  } else {
    aTarget.setOutputFormat(aSource.outputFormat());
  }
  // An empty name would switch a PDF printer back to the system's default.
  if (!aSource.outputFileName().isEmpty())
    aTarget.setOutputFileName(aSource.outputFileName());
  aTarget.setPageLayout(aSource.pageLayout());
  aTarget.setCopyCount(aSource.copyCount());
  aTarget.setCollateCopies(aSource.collateCopies());
  aTarget.setDuplex(aSource.duplex());
  aTarget.setColorMode(aSource.colorMode());
  // The title copied here lasts until a direct print, where BeginDoc replaces it with
  // PrintJobTitle.
  aTarget.setDocName(aSource.docName());
}

TPrintPreview::TPrintPreview(QWidget* aParent)
    : QAbstractScrollArea(aParent), fPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
  // Puts the origin at the sheet's corner instead of the printable area's, so the same coordinates
  // fit the printer and the preview paper.
  fPrinter->setFullPage(true);
  setFrameShape(QFrame::NoFrame);
  setBackgroundRole(QPalette::Dark);
  viewport()->setBackgroundRole(QPalette::Dark);
  viewport()->setAutoFillBackground(true);
  horizontalScrollBar()->setTracking(true);
  verticalScrollBar()->setTracking(true);
}

TPrintPreview::~TPrintPreview() {
  // A painter has to end before its device is destroyed; here fPrinter and fPages still exist.
  if (fCanvas && fCanvas->isActive())
    fCanvas->end();
}

// An inch is 72 points or 2540 units, so 18 points give 635.
int TPrintPreview::PointsToX(double aPoints) { return static_cast<int>(std::lround(aPoints * kHiMetricPerPoint)); }
int TPrintPreview::PointsToY(double aPoints) { return static_cast<int>(std::lround(aPoints * kHiMetricPerPoint)); }

QSize TPrintPreview::PaperSize() const {
  // The full rectangle follows the orientation: A4 upright gives 21000 by 29700, landscape the
  // reverse.
  const QSizeF mm = fPrinter->pageLayout().fullRect(QPageLayout::Millimeter).size();
  return {static_cast<int>(std::lround(mm.width() * 100)), static_cast<int>(std::lround(mm.height() * 100))};
}

QRect TPrintPreview::PageBounds() const {
  QPageLayout layout = fPrinter->pageLayout();
  // Changes a copy, so the minimum margins come in millimetres while the printer's layout keeps
  // its own units.
  layout.setUnits(QPageLayout::Millimeter);
  const QMarginsF minimum = layout.minimumMargins();
  const QSize paper = PaperSize();
  const int left = static_cast<int>(std::lround(minimum.left() * 100));
  const int top = static_cast<int>(std::lround(minimum.top() * 100));
  const int right = static_cast<int>(std::lround(minimum.right() * 100));
  const int bottom = static_cast<int>(std::lround(minimum.bottom() * 100));
  // A QRect made from two points includes both, hence the -1: on A4 with margins of 5 mm, left is
  // 500 and right 20499, a width of 20000.
  return QRect(QPoint(left, top), QPoint(paper.width() - right - 1, paper.height() - bottom - 1));
}

// A file name that was set is used as it stands; only a job title goes through CleanFileName, and
// an empty title becomes "Print.pdf".
QString TPrintPreview::JobFileName() const {
  if (!PrintFileName.isEmpty())
    return PrintFileName;
  if (!fPrinter->outputFileName().isEmpty())
    return fPrinter->outputFileName();
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty())
    folder = QDir::homePath();
  return QDir(folder).filePath(CleanFileName(PrintJobTitle.isEmpty() ? QStringLiteral("Print") : PrintJobTitle) +
                               QStringLiteral(".pdf"));
}

bool TPrintPreview::BeginDoc() {
  fAborted = false;
  // Closes a document left open, so that its painter is off the printer or recording before either
  // is used again or freed.
  if (fCanvas && fCanvas->isActive())
    fCanvas->end();
  fCanvas = std::make_unique<QPainter>();
  if (fDirectPrint) {
    fPrinter->setDocName(PrintJobTitle);
    fPrinter->setFullPage(true);
    if (fPrinter->outputFormat() == QPrinter::PdfFormat) {
      const QString file = JobFileName();
      // Makes the missing folders first, since opening the output file does not create them.
      QDir().mkpath(QFileInfo(file).absolutePath());
      fPrinter->setOutputFileName(file);
    }
    if (!fCanvas->begin(fPrinter.get())) {
      // Without a print job Canvas() must give null; fState keeps its former value.
      fCanvas.reset();
      return false;
    }
    // Maps units to device pixels: at 600 dpi the factor is about 0.236, so an A4 width of 21000
    // becomes about 4961 pixels.
    fCanvas->scale(fPrinter->resolution() / 2540.0, fPrinter->resolution() / 2540.0);
    fState = psPrinting;
    return true;
  }
  // Reached for a preview only, so a direct print leaves the recorded pages as they were.
  fPages.clear();
  fPages.push_back(std::make_unique<QPicture>());
  fEditPage = 1;
  fCanvas->begin(fPages.back().get());
  fState = psCreating;
  return true;
}

void TPrintPreview::NewPage() {
  if (!fCanvas || !fCanvas->isActive())
    return;
  if (fDirectPrint) {
    fPrinter->newPage();
    // A new page starts from the painter's state; keep the unit's scale.
    fCanvas->resetTransform();
    fCanvas->scale(fPrinter->resolution() / 2540.0, fPrinter->resolution() / 2540.0);
    return;
  }
  // Ending the painter completes the recording. The next begin resets pen, brush and font, whereas
  // a printer page keeps them, so drawing code should set them on every page.
  fCanvas->end();
  fPages.push_back(std::make_unique<QPicture>());
  fEditPage = TotalPages();
  fCanvas->begin(fPages.back().get());
}

void TPrintPreview::EndDoc() {
  if (fCanvas && fCanvas->isActive())
    fCanvas->end();
  fCanvas.reset();
  fState = psReady;
  // A direct print may end on a worker thread, so the view is touched for a preview only.
  if (!fDirectPrint) {
    UpdateZoom();
    viewport()->update();
  }
}

void TPrintPreview::Abort() {
  // Stays set until the next BeginDoc, so a caller can still ask after the painter is gone.
  fAborted = true;
  if (fDirectPrint && fCanvas && fCanvas->isActive()) {
    // Comes before end(), which would otherwise finish the job normally.
    fPrinter->abort();
    fCanvas->end();
  }
  fCanvas.reset();
  fState = psReady;
}

bool TPrintPreview::PrinterPrinting() const {
  return fCanvas && fCanvas->isActive() && fPrinter->printerState() == QPrinter::Active;
}

// Page numbers out of range are ignored. Call it before BeginEdit, because a painter at work on
// the page would be left with a destroyed picture.
void TPrintPreview::ClearPage(int aPage) {
  if (aPage >= 1 && aPage <= TotalPages())
    fPages[static_cast<std::size_t>(aPage - 1)] = std::make_unique<QPicture>();
}

bool TPrintPreview::BeginEdit(int aPage) {
  // Refused while a document or another edit is open, because the new painter would replace the
  // one in use.
  if (aPage < 1 || aPage > TotalPages() || fState != psReady)
    return false;
  fCanvas = std::make_unique<QPainter>();
  fEditPage = aPage;
  fCanvas->begin(fPages[static_cast<std::size_t>(aPage - 1)].get());
  fState = psEditing;
  return true;
}

void TPrintPreview::EndEdit() {
  if (fState != psEditing)
    return;
  if (fCanvas && fCanvas->isActive())
    fCanvas->end();
  fCanvas.reset();
  fState = psReady;
  viewport()->update();
}

int TPrintPreview::PrinterOwnCopies() const {
  if (fOwnCopiesForTesting > 0)
    return fOwnCopiesForTesting;
  return fPrinter->supportsMultipleCopies() ? std::max(1, fPrinter->copyCount()) : 1;
}

void TPrintPreview::GetPrinterOptions() {
  AssignPrinterSetup(preview::Printer(), *fPrinter);
  // The copied page layout brings the source's page mode with it, so full page has to be set
  // again.
  fPrinter->setFullPage(true);
  UpdateZoom();
  viewport()->update();
}

// ---- view ----

double TPrintPreview::PixelsPerUnit() const { return fZoom / 100.0 * logicalDpiX() / 2540.0; }

void TPrintPreview::SetZoom(int aPercent) {
  // An explicit percentage ends fitting, so later resizes keep it. Values outside 5 to 400 are
  // clamped, so 500 gives 400.
  fZoomState = zsZoomOther;
  fZoom = std::clamp(aPercent, kZoomMin, kZoomMax);
  UpdateScrollBars();
  viewport()->update();
  if (OnZoomChange)
    OnZoomChange();
}

void TPrintPreview::SetZoomState(TZoomState aState) {
  fZoomState = aState;
  UpdateZoom();
  viewport()->update();
  if (OnZoomChange)
    OnZoomChange();
}

void TPrintPreview::UpdateZoom() {
  const QSize paper = PaperSize();
  const double unit = logicalDpiX() / 2540.0;  // pixels per unit at 100 %
  if (fZoomState != zsZoomOther && paper.width() > 0 && paper.height() > 0) {
    const double width = std::max(1, viewport()->width() - 2 * kPageMargin);
    const double height = std::max(1, viewport()->height() - 2 * kPageMargin);
    // At 96 dpi an A4 width is about 794 pixels, so a viewport of 820, less both margins, gives
    // 100 %. Fitting the whole sheet into a height of 600 takes 580 / 1122.5 and gives 51 %.
    double zoom = width / (paper.width() * unit);
    if (fZoomState == zsZoomToFit)
      zoom = std::min(zoom, height / (paper.height() * unit));
    // The cast rounds down, so the fitted paper does not outgrow its room unless the lower limit
    // applies.
    fZoom = std::clamp(static_cast<int>(zoom * 100), kZoomMin, kZoomMax);
  }
  UpdateScrollBars();
}

void TPrintPreview::UpdateScrollBars() {
  const QSize paper = PaperSize();
  const double scale = PixelsPerUnit();
  const int width = static_cast<int>(std::lround(paper.width() * scale)) + 2 * kPageMargin;
  const int height = static_cast<int>(std::lround(paper.height() * scale)) + 2 * kPageMargin;
  // The range is what does not fit: 1000 pixels of paper plus margins in a viewport of 600 leave
  // 420 to scroll, and paper that fits leaves 0.
  horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
  verticalScrollBar()->setRange(0, std::max(0, height - viewport()->height()));
  horizontalScrollBar()->setPageStep(viewport()->width());
  verticalScrollBar()->setPageStep(viewport()->height());
}

QRect TPrintPreview::PaperRect() const {
  const QSize paper = PaperSize();
  const double scale = PixelsPerUnit();
  const int width = static_cast<int>(std::lround(paper.width() * scale));
  const int height = static_cast<int>(std::lround(paper.height() * scale));
  int left = kPageMargin - horizontalScrollBar()->value();
  int top = kPageMargin - verticalScrollBar()->value();
  // Paper that fits with its margins is centred in that direction; otherwise its place follows the
  // scroll bar.
  if (width + 2 * kPageMargin < viewport()->width())
    left = (viewport()->width() - width) / 2;
  if (height + 2 * kPageMargin < viewport()->height())
    top = (viewport()->height() - height) / 2;
  return {left, top, width, height};
}

void TPrintPreview::SetCurrentPage(int aPage) {
  // There is no upper limit here, so a page can be chosen before it exists; paintEvent limits the
  // number to the pages there are.
  fCurrentPage = std::max(1, aPage);
  viewport()->update();
}

void TPrintPreview::ScrollToTop() { verticalScrollBar()->setValue(0); }

void TPrintPreview::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.fillRect(viewport()->rect(), palette().color(QPalette::Dark));
  const QRect paper = PaperRect();
  painter.fillRect(paper.translated(3, 3), Qt::black);
  painter.fillRect(paper, Qt::white);
  // Recordings are incomplete while a painter works on them, so the blank sheet is shown.
  if (fState == psCreating || fState == psEditing)
    return;
  const int page = std::clamp(fCurrentPage, 1, std::max(1, TotalPages()));
  // True only for an empty document, where the clamp gives page 1 of 0.
  if (page > TotalPages())
    return;
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  // Clip and translation are set in viewport pixels, so they must come before the scaling; the
  // clip keeps drawing from spilling past the sheet.
  painter.setClipRect(paper);
  painter.translate(paper.topLeft());
  const double scale = PixelsPerUnit();
  painter.scale(scale, scale);
  painter.drawPicture(0, 0, *fPages[static_cast<std::size_t>(page - 1)]);
}

void TPrintPreview::resizeEvent(QResizeEvent* aEvent) {
  QAbstractScrollArea::resizeEvent(aEvent);
  const int before = fZoom;
  UpdateZoom();
  // Tells the listener only when the whole percentage has changed, not at each resize.
  if (before != fZoom && OnZoomChange)
    OnZoomChange();
}

// Repaints everything instead of shifting pixels, because PaperRect works out the paper's place
// from the scroll bars.
void TPrintPreview::scrollContentsBy(int, int) { viewport()->update(); }

} // namespace qv::preview
