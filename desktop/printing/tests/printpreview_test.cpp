// The print preview window over the real service's fonts: the page box and
// the paging keys, the zoom keys, the print dialog's selection; the
// "Loading..." panel for fonts that take long; the character set pages
// arriving while they are counted, and the window closed while counting.
#include "desktop/printing/forms/printpreview.h"
#include "desktop/printing/forms/printpreview/renderers.h"
#include "desktop/printing/tests/printing_fixture.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace qv::forms {
namespace {
namespace printpreview_test {
namespace {

using namespace desktop::printing_testing;
using desktop::TBasicFontList;

class PreviewWindow : public ::testing::Test {
protected:
  void Begin(const std::vector<CorpusFont>& aFonts) {
    fPrinting = std::make_unique<PrintingFixture>(aFonts);
    if (!fPrinting->HaveCorpus())
      GTEST_SKIP() << "corpus missing";
    ASSERT_TRUE(fPrinting->Start());
    fFonts = FirstFonts(fPrinting->fFonts, fPrinting->fFonts.size());
  }
  std::unique_ptr<TPreviewForm> Open(TPrintOptions aOptions) {
    auto form = std::make_unique<TPreviewForm>(fPrinting->Context());
    form->Beep = [this] { ++fBeeps; };
    form->fIds = &fFonts;
    form->PrintOptions = aOptions;
    form->Initialize();
    form->show();
    return form;
  }
  void TearDown() override { fPrinting.reset(); }

  std::unique_ptr<PrintingFixture> fPrinting;
  TBasicFontList fFonts;
  int fBeeps = 0;
};

TEST_F(PreviewWindow, PagesZoomAndThePrintDialogsSelection) {
  Begin({DejaVu("DejaVuSans.ttf"), DejaVu("DejaVuSans-Bold.ttf"), DejaVu("DejaVuSansMono.ttf"),
         DejaVu("DejaVuSerif.ttf")});
  if (IsSkipped())
    return;
  ASSERT_EQ(fFonts.size(), 4u);
  auto form = Open(poFontInformation);
  TPreviewForm& f = *form;
  EXPECT_EQ(f.windowTitle(), "Print Preview");
  ASSERT_TRUE(SpinUntil([&] { return f.PaintedPage() == 1; }));
  EXPECT_EQ(f.LogicalTotalPages(), 4);
  EXPECT_EQ(f.edtPage->text(), "1 of 4");
  EXPECT_FALSE(f.acFirstPage->isEnabled());
  EXPECT_TRUE(f.acNextPage->isEnabled());
  EXPECT_TRUE(f.acPrint->isEnabled());

  // The page shows ink within the white paper.
  const QRect paper = f.PrintPreview().PaperRect();
  const QImage shot = f.PrintPreview().viewport()->grab().toImage();
  int ink = 0;
  for (int y = paper.top() + 2; y < paper.bottom() - 2; y += 2)
    for (int x = paper.left() + 2; x < paper.right() - 2; x += 2)
      ink += qGray(shot.pixel(x, y)) < 128;
  EXPECT_GT(ink, 100);
  EXPECT_EQ(QColor(shot.pixel(paper.left() + 3, paper.top() + 3)), QColor(Qt::white));

  // Numbers outside 1 .. 4 are refused with a beep; the box keeps the page.
  for (const char* typed : {"0", "5", "two"}) {
    f.edtPage->setText(typed);
    QTest::keyClick(f.edtPage, Qt::Key_Return);
    EXPECT_EQ(f.edtPage->text(), "1 of 4") << typed;
  }
  EXPECT_EQ(fBeeps, 3);
  f.edtPage->setText("3");
  QTest::keyClick(f.edtPage, Qt::Key_Return);
  EXPECT_EQ(fBeeps, 3);
  EXPECT_EQ(f.LogicalCurrentPage(), 3);
  EXPECT_EQ(f.edtPage->text(), "3 of 4");
  ASSERT_TRUE(SpinUntil([&] { return f.PaintedPage() == 3; }));

  f.activateWindow();
  QTest::keyClick(&f, Qt::Key_PageDown);
  EXPECT_EQ(f.LogicalCurrentPage(), 4);
  QTest::keyClick(&f, Qt::Key_PageDown);
  EXPECT_EQ(f.LogicalCurrentPage(), 4);
  QTest::keyClick(&f, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(f.LogicalCurrentPage(), 1);
  QTest::keyClick(&f, Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(f.LogicalCurrentPage(), 4);
  QTest::keyClick(&f, Qt::Key_Comma);
  EXPECT_EQ(f.LogicalCurrentPage(), 3);
  QTest::keyClick(&f, Qt::Key_Right);
  EXPECT_EQ(f.LogicalCurrentPage(), 4);
  EXPECT_EQ(f.edtPage->text(), "4 of 4");

  // Zoom: the box's items, the keys; Ctrl with Shift leaves it.
  f.cmbZoom->setCurrentIndex(2);
  emit f.cmbZoom->activated(2);
  EXPECT_EQ(f.PrintPreview().Zoom(), 150);
  EXPECT_EQ(f.cmbZoom->currentText(), "150%");
  QTest::keyClick(&f, Qt::Key_0, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(f.PrintPreview().Zoom(), 150);
  QTest::keyClick(&f, Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_EQ(f.PrintPreview().Zoom(), 120);
  QTest::keyClick(&f, Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_EQ(f.PrintPreview().Zoom(), 150);
  QTest::keyClick(&f, Qt::Key_0, Qt::ControlModifier);
  EXPECT_EQ(f.PrintPreview().ZoomState(), preview::zsZoomToFit);
  EXPECT_TRUE(f.acFitPage->isChecked());

  // The print dialog's "selection" is the page shown.
  int dialogPages = -1;
  f.ExecPrintDialog = [&](QPrinter& aPrinter, int aPageCount) {
    dialogPages = aPageCount;
    aPrinter.setPrintRange(QPrinter::Selection);
    aPrinter.setCopyCount(2);
    aPrinter.setCollateCopies(false);
    return true;
  };
  f.PrintClicked();
  EXPECT_EQ(dialogPages, 4);
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(f.PrintPageStart, 4);
  EXPECT_EQ(f.PrintPageEnd, 4);
  EXPECT_EQ(f.Copies, 2);
  EXPECT_FALSE(f.Collate);
  f.Finalize();
}

// Every load of the font cache held until released (at most two minutes).
std::mutex gHoldLock;
std::condition_variable gHoldChanged;
bool gHoldReleased = false;

void HoldLoads(std::uint32_t) {
  std::unique_lock guard(gHoldLock);
  gHoldChanged.wait_for(guard, std::chrono::minutes(2), [] { return gHoldReleased; });
}

struct HeldLoads {
  HeldLoads() { desktop::SetFontCacheLoadHookForTesting(&HoldLoads); }
  void Release() {
    {
      std::lock_guard guard(gHoldLock);
      gHoldReleased = true;
    }
    gHoldChanged.notify_all();
  }
  ~HeldLoads() {
    Release();
    desktop::SetFontCacheLoadHookForTesting(nullptr);
  }
};

TEST_F(PreviewWindow, SlowFontsShowLoadingAfter400ms) {
  Begin({DejaVu("DejaVuSans.ttf"), DejaVu("DejaVuSerif.ttf")});
  if (IsSkipped())
    return;
  HeldLoads held;
  QElapsedTimer elapsed;
  elapsed.start();
  auto form = Open(poFontListing);
  TPreviewForm& f = *form;
  EXPECT_EQ(f.LoaderAction(), laLoaderPreShow);
  EXPECT_EQ(f.PaintedPage(), -1);
  ASSERT_TRUE(SpinUntil([&] { return f.LoaderAction() == laLoaderShowing; }));
  EXPECT_GE(elapsed.elapsed(), TPreviewForm::kLoaderShowMs);
  EXPECT_TRUE(f.LoaderVisible());
  EXPECT_EQ(f.lblLoader->text(), "Loading...");
  EXPECT_EQ(f.PaintedPage(), -1);
  held.Release();
  ASSERT_TRUE(SpinUntil([&] { return f.PaintedPage() == 1; }));
  ASSERT_TRUE(SpinUntil([&] { return f.LoaderAction() == laLoaderHidden; }));
  EXPECT_FALSE(f.LoaderVisible());
  f.Finalize();
}

TEST_F(PreviewWindow, CharacterSetPagesArriveWhileCountedAndClosingStopsTheCount) {
  Begin({DejaVu("DejaVuSans.ttf"), DejaVu("DejaVuSerif.ttf"), DejaVu("DejaVuSansMono.ttf")});
  if (IsSkipped())
    return;
  auto form = Open(poCharacterSet);
  TPreviewForm& f = *form;
  // No page until the count brings the first.
  ASSERT_TRUE(SpinUntil([&] { return f.PaintedPage() == 1; }, std::chrono::seconds(120)));
  EXPECT_GT(f.LogicalTotalPages(), 0);
  EXPECT_EQ(f.edtPage->text(), QStringLiteral("1 of %1").arg(f.LogicalTotalPages()));
  ASSERT_TRUE(SpinUntil([&] { return f.PreviewFonts()->CalculationCompleted(); }, std::chrono::seconds(120)));
  EXPECT_EQ(f.LogicalTotalPages(), f.PreviewFonts()->NumberOfPages());
  // A new count (as after a printer change) and the window closed while it
  // runs: the thread stops and nothing reaches the window any more.
  f.PreviewFonts()->CalculateNumberOfPages();
  f.Finalize();
  form.reset();
  // Whatever the thread had queued finds no window.
  QTest::qWait(200);
}

} // namespace
} // namespace printpreview_test
} // namespace
} // namespace qv::forms
