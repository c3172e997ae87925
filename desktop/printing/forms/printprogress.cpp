/*
 * Prints a range of pages on a worker thread and shows its progress in a small dialog. The form's
 * Initialize creates the thread, sets its handlers and starts it; Execute runs Print and then
 * reports the finish or an error. Page counts pass from the print loop through atomics to
 * ReportPage, which hands them to the form on the GUI thread. The form's Finalize terminates the
 * thread and waits for it, so the component and the renderer must stay alive until then.
 */
#include "desktop/printing/forms/printprogress.h"

#include "desktop/client/glyphwarden/settings.h"
#include "desktop/printing/forms/printpreview/renderers.h"
#include "desktop/printing/preview.h"
#include "foundation/debug/logging.h"
#include "foundation/utils/format.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qv::forms {

// ---- the print thread -------------------------------------------------------

TPrintProgressThread::TPrintProgressThread(preview::TPrintPreview& aPrintPreview, int aMaxNumberOfPagesPerPrintJob,
                                           bool aCollate, int aCopies, int aPrintPageEnd, int aPrintPageStart,
                                           TPreviewFonts& aPreviewFonts)
    : TThreadEx("TPrintProgressThread"),
      UpdateTime(std::chrono::steady_clock::now()),
      PrintPreview(aPrintPreview),
      PreviewFonts(aPreviewFonts),
      PrintPageStart(aPrintPageStart),
      PrintPageEnd(aPrintPageEnd),
      Copies(aCopies),
      Collate(aCollate),
      MaxNumberOfPagesPerPrintJob(std::max(1, aMaxNumberOfPagesPerPrintJob)) {}

TPrintProgressThread::~TPrintProgressThread() { Shutdown(); }

// Reports at most once per 250 ms unless aFinal is set: after a report, pages 100 ms apart are
// next reported at 300 ms. The final call makes sure the window gets the last count.
void TPrintProgressThread::ReportPage(bool aFinal) {
  const auto now = std::chrono::steady_clock::now();
  if (!aFinal && now - UpdateTime <= kReportInterval)
    return;
  UpdateTime = now;
  if (Terminated() || !OnPagePrinted)
    return;
  try {
    Synchronize(aFinal ? "PagePrinted" : "DoSynchronizePagePrinted", [this] {
      // Tested again here because the thread can be terminated between the request and its run on
      // the GUI thread.
      if (!Terminated() && OnPagePrinted)
        OnPagePrinted(this, PageNumber.load(), fTotalNumberOfPrintedPages.load(), fTotalNumberOfPages.load());
    });
  } catch (...) {
  }
}

// Returns false only on termination; a page whose wait time has run out counts as ready and gives
// true. The steady clock keeps the deadline independent of changes to the system time.
bool TPrintProgressThread::WaitForPage(int aPage) {
  PreviewFonts.InitPage(aPage);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PreviewFonts.FontWaitTime());
  while (!CheckTerminated()) {
    if (PreviewFonts.PageInitialized(aPage))
      return true;
    // Fonts that never come would hold the job for good; the page goes
    // without them.
    if (std::chrono::steady_clock::now() >= deadline) {
      PreviewFonts.GiveUpWaiting(aPage);
      return true;
    }
    SleepFor(10);
  }
  return false;
}

void TPrintProgressThread::Print() {
  while (!PreviewFonts.CalculationCompleted() && !CheckTerminated())
    SleepFor(50);
  if (Terminated())
    return;
  int first = PrintPageStart;
  int last = PrintPageEnd;
  if (first == -1) {
    first = 1;
    last = PreviewFonts.NumberOfPages();
  }
  // Clamps the range to the pages that exist: 3 to 9 of 5 pages becomes 3 to 5, a range of 3. A
  // start past the end gives range 0, so no job is opened.
  first = std::max(1, first);
  last = std::min(last, PreviewFonts.NumberOfPages());
  const int range = std::max(0, last - first + 1);
  int total = range;
  int outerPasses = 1;
  int copiesPerPage = 1;
  QPrinter& printer = PrintPreview.Printer();
  // Pages 2 to 4 in 2 copies make a total of 6, sent as 2 3 4 2 3 4 when collated (two passes) or
  // 2 2 3 3 4 4 when not. If the printer makes the copies, each page is sent once and the total
  // stays 3.
  if (PrintPreview.PrinterOwnCopies() < 2 && Copies >= 2) {
    total = Copies * range;
    if (Collate)
      outerPasses = Copies;
    else
      copiesPerPage = Copies;
    // The program makes the copies.
    printer.setCopyCount(1);
  }
  fTotalNumberOfPages = total;
  const bool oneJob = MaxNumberOfPagesPerPrintJob >= total;
  const std::string title = PreviewFonts.PageTitle();
  const bool pdf = printer.outputFormat() == QPrinter::PdfFormat;
  const QString chosenFile = printer.outputFileName();
  PrintPreview.SetDirectPrint(true);
  int jobPages = 0;
  int printed = 0;
  const auto stopped = [&] { return Terminated() || PrintPreview.Aborted(); };
  try {
    for (int pass = 0; pass < outerPasses && !stopped(); ++pass)
      for (int page = first; page <= last && !stopped(); ++page)
        for (int copy = 0; copy < copiesPerPage && !stopped(); ++copy) {
          // A job is opened just before its first page, so no empty job follows a full last one.
          // With 10 pages per job and 25 in all, the jobs get the numbers 1, 11 and 21, after
          // their first pages.
          if (!fJobOpen) {
            PrintPreview.PrintJobTitle =
                QString::fromStdString(oneJob ? SafeFormat("Glyphwarden - %s", {title})
                                              : SafeFormat("Glyphwarden - %s %d", {title, printed + 1}));
            // A PDF printer writes each of several jobs to a file of its own.
            PrintPreview.PrintFileName =
                pdf && !oneJob && !chosenFile.isEmpty() ? preview::NumberedFileName(chosenFile, printed + 1) : QString();
            if (!PrintPreview.BeginDoc())
              throw EThreadExException("The print job could not be started");
            fJobOpen = true;
            jobPages = 0;
          }
          // The job is aborted here, and fJobOpen is cleared so that the code after the loops does
          // not close it a second time.
          if (!PrintPreview.PrinterPrinting()) {
            PrintPreview.Abort();
            fJobOpen = false;
            break;
          }
          if (!WaitForPage(page))
            break;
          PreviewFonts.PaintPage(page);
          ++jobPages;
          ++printed;
          // The counters are stored before the report, because its lambda reads them on the GUI
          // thread.
          PageNumber = page;
          fTotalNumberOfPrintedPages = printed;
          ReportPage(false);
          // A full job ends here and the next page opens another. NewPage is called only when more
          // pages are due, so the last page is not followed by a blank one.
          if (jobPages >= MaxNumberOfPagesPerPrintJob) {
            PrintPreview.EndDoc();
            fJobOpen = false;
          } else if (printed < total) {
            PrintPreview.NewPage();
          }
          PreviewFonts.FlushOutdated();
        }
  } catch (...) {
    // An error ends the open job with the pages it has, while termination aborts it. The printer
    // state is restored before the exception goes on to Execute, which logs and reports it.
    if (fJobOpen) {
      if (Terminated())
        PrintPreview.Abort();
      else
        PrintPreview.EndDoc();
      fJobOpen = false;
    }
    PrintPreview.SetDirectPrint(false);
    PrintPreview.PrintFileName.clear();
    if (!chosenFile.isEmpty())
      printer.setOutputFileName(chosenFile);
    throw;
  }
  if (fJobOpen) {
    if (Terminated())
      PrintPreview.Abort();
    else
      PrintPreview.EndDoc();
    fJobOpen = false;
  }
  PrintPreview.SetDirectPrint(false);
  PrintPreview.PrintFileName.clear();
  if (!chosenFile.isEmpty())
    printer.setOutputFileName(chosenFile);
}

void TPrintProgressThread::Execute() {
  try {
    Print();
    if (Terminated())
      return;
    ReportPage(true);
    Synchronize("DoSynchronizeFinished", [this] {
      if (!Terminated() && OnFinished)
        OnFinished(this);
    });
  } catch (const std::exception& e) {
    TLogCollector::LogString("TPrintProgressThread failed: %s", {std::string(e.what())});
    fErrorMessage = kErrorText;
    if (Terminated() || !OnPrintError)
      return;
    try {
      Synchronize("PrintError", [this] {
        if (!Terminated() && OnPrintError)
          OnPrintError(this, fErrorMessage);
      });
    } catch (...) {
    }
  }
}

// ---- the window -------------------------------------------------------------

TPrintProgressForm::TPrintProgressForm(const TPrintingContext& aContext, QWidget* aOwner)
    : TQVBaseForm(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), fContext(aContext) {
  setObjectName("PrintProgressForm");
  setWindowTitle("Print Progress");
  setFixedSize(436, 126);
  auto* layout = new QVBoxLayout(this);
  lblAction = new QLabel(this);
  lblAction->setObjectName("lblAction");
  layout->addWidget(lblAction);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName("ProgressBar1");
  QFont bold = ProgressBar1->font();
  bold.setBold(true);
  ProgressBar1->setFont(bold);
  ProgressBar1->setRange(0, 100);
  layout->addWidget(ProgressBar1);
  auto* buttons = new QHBoxLayout;
  btnStop = new QPushButton("&Stop", this);
  btnStop->setObjectName("btnStop");
  buttons->addStretch(1);
  buttons->addWidget(btnStop);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  connect(btnStop, &QPushButton::clicked, this, [this] { reject(); });
  CenterOnScreen();
  AfterConstruction();
}

TPrintProgressForm::~TPrintProgressForm() { Finalize(); }

void TPrintProgressForm::Initialize() {
  lblAction->setText("Preparing print job...");
  ProgressBar1->setValue(0);
  int maxPages = kDefaultMaxPages;
  if (fContext.Settings != nullptr)
    maxPages = fContext.Settings->ReadInteger(kPrintingSection, "maxpages", kDefaultMaxPages);
  if (PrintPreview == nullptr || PreviewFonts == nullptr)
    return;
  fThread = std::make_unique<TPrintProgressThread>(*PrintPreview, maxPages, Collate, Copies, PrintPageEnd,
                                                   PrintPageStart, *PreviewFonts);
  // The handlers are set before Start because the running thread reads them. They capture this, so
  // the thread must be gone before the form is.
  fThread->OnPagePrinted = [this](TObjectEx*, int aPage, int aPrinted, int aTotal) {
    PagePrinted(aPage, aPrinted, aTotal);
  };
  fThread->OnFinished = [this](TObjectEx*) { done(QDialog::Accepted); };
  fThread->OnPrintError = [this](TObjectEx*, const std::string& aMessage) { PrintError(aMessage); };
  fThread->Start();
}

// Can be called more than once: the destructor calls it again, and once fThread is reset it does
// nothing.
void TPrintProgressForm::Finalize() {
  if (fThread) {
    fThread->Terminate();
    fThread->WaitFor();
    fThread.reset();
  }
}

void TPrintProgressForm::PagePrinted(int, int aPrinted, int aTotal) {
  lblAction->setText(QString::fromStdString(SafeFormat("Printed %d out of %d pages", {aPrinted, aTotal})));
  // Whole percent: 7 of 25 pages gives 28. A total of 0 would divide by zero, so the bar is left
  // alone.
  if (aTotal > 0)
    ProgressBar1->setValue(aPrinted * 100 / aTotal);
}

void TPrintProgressForm::PrintError(const std::string& aMessage) {
  lblAction->setText(QString::fromStdString(aMessage));
  btnStop->setText("&Close");
}

} // namespace qv::forms
