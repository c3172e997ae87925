#pragma once
// The print preview component: a document of pages in a unit of its own
// (hundredths of a millimetre on both axes), laid out over the printer's
// QPageLayout. For the preview its pages are recordings (QPicture) that the
// view replays at any zoom; for direct printing the same drawing goes
// straight onto its QPrinter, one print job between BeginDoc and EndDoc,
// also from a worker thread (QPainter on a QPrinter is thread-safe; nothing
// here touches a widget then).
//
// The program's printer (Printer()) is the user's choice of printer, paper
// and output file; a component reads a copy of its options
// (GetPrinterOptions) and prints on that copy.
#include <QAbstractScrollArea>
#include <QPageLayout>
#include <QPrinter>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QPicture;
class QPainter;

namespace qv::preview {

enum TPreviewState : int { psReady, psCreating, psPrinting, psEditing };
enum TZoomState : int { zsZoomOther, zsZoomToWidth, zsZoomToFit };

// The program's printer (GUI thread); made on first use, gone with the
// application.
QPrinter& Printer();
// The name the print settings show for a printer: its device name, or for
// Qt's PDF output "Print to File (PDF)".
QString PrinterDisplayName(const QPrinter& aPrinter);
// The printer setup (device, output, paper) of the program's printer; true
// for OK.
bool ShowPrinterSetup(QWidget* aParent);
// Copies what a print needs of a printer's setup (device, output, paper,
// copies, collation, duplex, colour) onto another.
void AssignPrinterSetup(const QPrinter& aSource, QPrinter& aTarget);

// The file of one of several print jobs to a PDF printer: aNumber after the
// file's stem ("out.pdf", 4: "out 4.pdf").
QString NumberedFileName(const QString& aFileName, int aNumber);

class TPrintPreview : public QAbstractScrollArea {
  Q_OBJECT

public:
  static constexpr int kZoomMax = 400;
  static constexpr int kZoomMin = 5;
  static constexpr int kZoomStep = 25;
  static constexpr int kPageMargin = 10;  // pixels around the paper

  explicit TPrintPreview(QWidget* aParent = nullptr);
  ~TPrintPreview() override;

  // ---- units ----
  // Lengths come in hundredths of a millimetre or in points; the component's
  // unit is the hundredth of a millimetre, on both axes.
  static int HiMetricToX(int aValue) { return aValue; }
  static int HiMetricToY(int aValue) { return aValue; }
  static int PointsToX(double aPoints);
  static int PointsToY(double aPoints);
  // The sheet and the part of it the printer can print on.
  QSize PaperSize() const;
  QRect PageBounds() const;

  // ---- the document ----
  // Preview: starts a fresh document with one page to draw on. Direct
  // printing: opens a print job titled PrintJobTitle on the printer (to
  // PrintFileName for a PDF printer); false when it cannot be opened.
  bool BeginDoc();
  // Preview: ends the page drawn on. Direct printing: ends the print job.
  void EndDoc();
  // Ends the page and starts the next one.
  void NewPage();
  // Direct printing: abandons the open print job.
  void Abort();
  bool Aborted() const { return fAborted.load(); }
  int TotalPages() const { return static_cast<int>(fPages.size()); }
  // Empties a page of the preview (1-based) and draws on it anew.
  void ClearPage(int aPage);
  bool BeginEdit(int aPage);
  void EndEdit();
  // What draws on the page (while creating, editing or printing); none
  // otherwise. Coordinates are in the component's unit.
  QPainter* Canvas() const { return fCanvas.get(); }
  TPreviewState State() const { return fState.load(); }
  // Whether the printer is taking the print job's pages.
  bool PrinterPrinting() const;

  // ---- direct printing ----
  void SetDirectPrint(bool aValue) { fDirectPrint = aValue; }
  bool DirectPrint() const { return fDirectPrint; }
  QString PrintJobTitle;
  // For a PDF printer, the file a print job writes; empty: the printer's own
  // output file name, or failing that "<documents>/<job title>.pdf".
  QString PrintFileName;

  // ---- view ----
  int Zoom() const { return fZoom; }
  void SetZoom(int aPercent);
  TZoomState ZoomState() const { return fZoomState; }
  void SetZoomState(TZoomState aState);
  // The page the view shows (1-based).
  int CurrentPage() const { return fCurrentPage; }
  void SetCurrentPage(int aPage);
  void ScrollToTop();
  // The paper's place in the viewport (for tests and screenshots).
  QRect PaperRect() const;
  std::function<void()> OnZoomChange;

  // ---- printer ----
  // Takes over the program printer's setup.
  void GetPrinterOptions();
  QPrinter& Printer() { return *fPrinter; }
  const QPrinter& Printer() const { return *fPrinter; }
  // Qt's PDF output is always there, so there is always a printer.
  bool PrinterInstalled() const { return true; }
  // The copies the printer makes of each page itself: the dialog's count
  // for a printer that makes copies, 1 for one that does not (the program
  // then prints them).
  int PrinterOwnCopies() const;
  // Test seam: the copies a printer makes itself (0: ask the printer).
  void SetOwnCopiesForTesting(int aCopies) { fOwnCopiesForTesting = aCopies; }
  // The file a print job to a PDF printer writes now.
  QString JobFileName() const;

protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void scrollContentsBy(int aDx, int aDy) override;

private:
  double PixelsPerUnit() const;
  void UpdateZoom();
  void UpdateScrollBars();

  std::unique_ptr<QPrinter> fPrinter;
  std::vector<std::unique_ptr<QPicture>> fPages;
  std::unique_ptr<QPainter> fCanvas;
  int fEditPage = 0;
  std::atomic<TPreviewState> fState{psReady};
  std::atomic<bool> fAborted{false};
  bool fDirectPrint = false;
  int fZoom = 100;
  TZoomState fZoomState = zsZoomToFit;
  int fCurrentPage = 1;
  int fOwnCopiesForTesting = 0;
};

} // namespace qv::preview
