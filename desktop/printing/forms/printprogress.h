#pragma once
// A print job with progress: TPrintProgressThread sends the pages of a page
// renderer straight to the print preview component's printer, while the
// modal TPrintProgressForm shows how many pages are done and offers to stop.
// Long prints are cut into print jobs of at most "maxpages" pages each (a
// PDF printer writes a file per job); copies and collation are made by the
// program when the printer does not make them itself. The thread begins
// only once the renderer's page count is final, so a character set print
// waits for its counting thread; a page waits for its fonts at most the
// renderer's font wait time, then goes without the ones still missing.
#include "desktop/printing/forms/printsettings.h"
#include "desktop/vcl/forms/qvbase.h"
#include "foundation/threading/threadex.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace qv::preview {
class TPrintPreview;
}

namespace qv::forms {

class TPreviewFonts;

using TNotifyPagePrintedEvent =
    std::function<void(TObjectEx* aSender, int aPageNumber, int aTotalNumberOfPrintedPages, int aTotalNumberOfPages)>;
using TNotifyPrintErrorEvent = std::function<void(TObjectEx* aSender, const std::string& aErrorMessage)>;
using TNotifyPrintFinishedEvent = std::function<void(TObjectEx* aSender)>;

class TPrintProgressThread : public TThreadEx {
  QV_OBJECT(TPrintProgressThread, EThreadExException)

public:
  static constexpr std::chrono::milliseconds kReportInterval{250};
  static constexpr const char* kErrorText = "An error occured. Please try again.";

  // Created suspended. The component and the renderer are borrowed and
  // outlive the thread; aPrintPageStart -1 prints every page.
  TPrintProgressThread(preview::TPrintPreview& aPrintPreview, int aMaxNumberOfPagesPerPrintJob, bool aCollate,
                       int aCopies, int aPrintPageEnd, int aPrintPageStart, TPreviewFonts& aPreviewFonts);
  ~TPrintProgressThread() override;

  // Run on the GUI thread while the thread is not terminated.
  TNotifyPrintFinishedEvent OnFinished;
  TNotifyPagePrintedEvent OnPagePrinted;
  TNotifyPrintErrorEvent OnPrintError;

  int TotalNumberOfPages() const { return fTotalNumberOfPages.load(); }
  int TotalNumberOfPrintedPages() const { return fTotalNumberOfPrintedPages.load(); }
  const std::string& ErrorMessage() const { return fErrorMessage; }

protected:
  void Execute() override;

private:
  void Print();
  void ReportPage(bool aFinal);
  bool WaitForPage(int aPage);

  std::chrono::steady_clock::time_point UpdateTime;
  preview::TPrintPreview& PrintPreview;
  TPreviewFonts& PreviewFonts;
  std::atomic<int> PageNumber{0};
  std::atomic<int> fTotalNumberOfPages{0};
  std::atomic<int> fTotalNumberOfPrintedPages{0};
  int PrintPageStart;
  int PrintPageEnd;
  int Copies;
  bool Collate;
  std::string fErrorMessage;
  int MaxNumberOfPagesPerPrintJob;
  bool fJobOpen = false;
};

class TPrintProgressForm : public vcl::forms::TQVBaseForm {
  Q_OBJECT

public:
  explicit TPrintProgressForm(const TPrintingContext& aContext, QWidget* aOwner = nullptr);
  ~TPrintProgressForm() override;

  // Before Initialize.
  preview::TPrintPreview* PrintPreview = nullptr;
  TPreviewFonts* PreviewFonts = nullptr;
  int PrintPageStart = -1;
  int PrintPageEnd = -1;
  int Copies = 1;
  bool Collate = true;

  // "Preparing print job...", then the thread starts.
  void Initialize();
  // Stops the thread and waits for it.
  void Finalize();

  TPrintProgressThread* TheThread() const { return fThread.get(); }

  QLabel* lblAction = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QPushButton* btnStop = nullptr;

private:
  void PagePrinted(int aPageNumber, int aPrinted, int aTotal);
  void PrintError(const std::string& aMessage);

  TPrintingContext fContext;
  std::unique_ptr<TPrintProgressThread> fThread;
};

} // namespace qv::forms
