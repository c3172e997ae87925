#pragma once
// The character set pages: for each font (at most ten) every character it
// maps, grouped by Unicode block, in a grid of cells with the glyph and its
// code and character captions. How many pages a font needs depends on its
// character map, so a worker thread counts them while the preview already
// shows the first; the preview learns the growing count through
// OnNumberOfPagesChange, at most every 750 ms while counting goes on.
//
// The page list is appended to by the counting thread and read by the GUI
// and print threads, always under its lock. The thread reads the fonts
// through the renderer (whose grabber reads go to the GUI thread) and keeps
// character mappings of its own. A font whose summary never arrives is
// waited for at most the renderer's font wait time; it then gets no pages.
#include "desktop/printing/forms/printpreview/renderers.h"
#include "foundation/threading/threadex.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::forms {

struct TPageCharacterGrid {
  int Index = 0;     // the font's index in the list
  int FirstRow = 0;  // grid rows of the font on the page;
  int LastRow = -1;  // LastRow below FirstRow: a page without rows
};

using TNotifyNumberOfPagesEvent = std::function<void(TObjectEx* aSender, int aNumberOfPages)>;

class TPreviewFontsCharacterGrid;

class TCalcNumberOfPagesThread : public TThreadEx {
  QV_OBJECT(TCalcNumberOfPagesThread, EThreadExException)

public:
  static constexpr std::chrono::milliseconds kNotifyInterval{750};

  // Created suspended; the renderer (borrowed) outlives the thread.
  TCalcNumberOfPagesThread(TPreviewFontsCharacterGrid& aOwner, int aNumberOfColumns, int aGridHeight, int aHeaderHeight,
                           int aRowHeight);
  ~TCalcNumberOfPagesThread() override;

  int NumberOfPages() const { return fNumberOfPages.load(); }
  // Run on the GUI thread, only while the thread is not terminated.
  std::function<void(TCalcNumberOfPagesThread* aSender, int aNumberOfPages)> OnNumberOfPagesChange;
  std::function<void(TCalcNumberOfPagesThread* aSender)> OnFinished;

protected:
  void Execute() override;

private:
  enum class TFontState { NoRecord, NotAvailable, Available };
  // Waits (bounded) for the font's data; none when it was given up on.
  TPrintFontPtr WaitForFont(int aIndex);
  void CountFont(int aIndex, const TPrintFont& aFont);
  void AddPage(int aIndex, int aFirst, int aLast);
  void SendCount();

  TPreviewFontsCharacterGrid& fOwner;
  int fNumberOfColumns;
  int fGridHeight;
  int fHeaderHeight;
  int fRowHeight;
  std::atomic<int> fNumberOfPages{0};
  std::chrono::steady_clock::time_point UpdateTime;
  std::unique_ptr<fontengine::TFontCharacterMappings> TheFontCharacterMappings;
};

class TPreviewFontsCharacterGrid : public TPreviewFonts {
public:
  static constexpr std::size_t kMaxFonts = 10;

  // Leaves at most ten fonts in the caller's list (it drops them from its
  // end).
  TPreviewFontsCharacterGrid(desktop::TBasicFontList& aIds, preview::TPrintPreview& aPrintPreview,
                             const TPrintingContext& aContext);
  // Stops a counting thread first.
  ~TPreviewFontsCharacterGrid() override;

  std::string PageTitle() const override;
  int NumberOfPages() const override;
  void GetPageFonts(int aPage, desktop::TBasicFontList& aList) const override;
  void PaintPage(int aPage) override;
  // Stops a running count, then counts afresh on a new thread.
  void CalculateNumberOfPages() override;
  // Stops the counting thread and waits for it (GUI thread: the waiting
  // serves the calls it hands over); its notifications stop at once.
  void StopCounting();

  int NumberOfColumns() const { return FNumberOfColumns; }
  int HeaderHeight() const { return FHeaderHeight; }
  int MinColumnWidth() const { return FMinColumnWidth; }
  int RowHeight() const { return FRowHeight; }
  void SetHeaderHeight(int aValue) { FHeaderHeight = aValue; }
  void SetMinColumnWidth(int aValue) { FMinColumnWidth = aValue; }
  void SetRowHeight(int aValue) { FRowHeight = aValue; }
  TNotifyNumberOfPagesEvent OnNumberOfPagesChange;

  // The page's entry (a copy); false outside the list.
  bool PageEntry(int aPage, TPageCharacterGrid& aEntry) const;
  void Clear();

private:
  friend class TCalcNumberOfPagesThread;
  void AppendPage(const TPageCharacterGrid& aPage);
  void PaintRow(QPainter& aCanvas, TPageRect& aRect, const TPrintFont& aFont, int aRow) const;

  mutable std::mutex fPageListLock;
  std::vector<TPageCharacterGrid> PageList;
  int FRowHeight = 0;
  int FNumberOfColumns = 0;
  int FHeaderHeight = 0;
  int FMinColumnWidth = 0;
  std::unique_ptr<TCalcNumberOfPagesThread> TheThread;
  // Painting uses the renderer's own mappings (GUI or print thread).
  mutable std::mutex fPaintLock;
  std::unique_ptr<fontengine::TFontCharacterMappings> TheFontCharacterMappings;
};

} // namespace qv::forms
