#pragma once
// The character grid's cells drawn ahead of the frame that shows them: a
// bounded cache of images of rows of cells (each cell's background, its
// character or glyph, its corner captions) that the grid blits, filled by
// worker threads and the GUI thread together. A row is the unit, so that
// one image and one painter serve a row's cells. Qt keeps a font engine,
// and so a glyph cache, per thread: a worker rasterises glyphs with a copy
// of the grid's fonts of its own, and the image it draws is, pixel for
// pixel, the cell the grid would draw on its own canvas (both go through
// PaintCharacterCell). What only the GUI thread can draw the same way stays
// with it: a row with a character the font lacks (its fallback font is
// looked up per thread), and every row of a font whose name a worker's own
// font cache still resolves to the font that had the name before.
//
// A frame asks for its visible rows at once (Prepare): those missing are
// drawn by the workers and the GUI thread side by side, the GUI thread
// waiting a bounded time for the last ones the workers hold; the rows just
// below and above are queued behind them, so that the workers draw them
// while the frame paints and the next frame finds them ready.
#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QRawFont>
#include <QSize>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QPainter;
class QRect;

namespace qv::desktop {

// What the cells share: fonts, colours, size, the height of the character
// line, the captions' insets and the density of the canvas; the columns,
// which decide the cells of a row. Contents changes whenever the cells'
// contents do (another font's mappings, another mode, other caption
// options).
struct TCharacterCellStyle {
  QFont GlyphFont, CaptionFont;
  QColor Background, Text;
  QSize CellSize;
  int Columns = 0;
  int CharacterHeight = 0;
  int CaptionVertical = 0, CaptionHorizontal = 0;
  int LogicalDpiX = 96, LogicalDpiY = 96;
  std::uint64_t Contents = 0;
  bool operator==(const TCharacterCellStyle&) const = default;
};

// One cell's own part: the text drawn (with ByIndex its one unit is a glyph
// index) and the two corner captions (empty: not drawn).
struct TCharacterCellContent {
  std::u16string Shown;
  bool ByIndex = false;
  QString CodePoint, Latin1;
};

// The fonts one thread draws cells with: the raw font and the metrics
// belong to the thread that made them.
struct TCharacterCellFonts {
  TCharacterCellFonts(const QFont& aGlyph, const QFont& aCaption);
  QFont Glyph, Caption;
  QRawFont Raw;
  QFontMetrics Metrics;
};

// A cell drawn in aRect of aCanvas; everything it draws stays inside aRect.
void PaintCharacterCell(QPainter& aCanvas, const TCharacterCellStyle& aStyle, const TCharacterCellFonts& aFonts,
                        const QColor& aBackground, const QColor& aText, const TCharacterCellContent& aContent,
                        const QRect& aRect);

class TCharacterCellCache {
public:
  // A row's key, unique among the rows of one style's contents.
  using TKey = std::uint64_t;
  // Fills aCells with the cells of row aKey, from its left; false when one
  // of them has nothing to draw (the grid draws that row itself).
  using TContentFunction = std::function<bool(TKey aKey, std::vector<TCharacterCellContent>& aCells)>;

  // How long a frame waits at most for the visible rows the workers hold.
  static constexpr int kWaitMs = 250;

  // aWorkers threads, started with the first rows to draw; 0: the GUI
  // thread draws every row itself.
  explicit TCharacterCellCache(int aWorkers);
  ~TCharacterCellCache();
  TCharacterCellCache(const TCharacterCellCache&) = delete;
  TCharacterCellCache& operator=(const TCharacterCellCache&) = delete;

  // The workers a grid's cache uses on this machine.
  static int DefaultWorkers();

  // Another style drops every image and every queued row of the old one.
  void SetStyle(const TCharacterCellStyle& aStyle);
  const TCharacterCellStyle& Style() const { return fStyle; }
  // The GUI thread's fonts of the present style.
  const TCharacterCellFonts& Fonts() const { return *fFonts; }
  // At most this many row images are kept.
  void SetCapacity(std::size_t aImages) { fCapacity = aImages; }
  std::size_t Size() const { return fImages.size(); }

  // Makes aVisible's rows ready (see the header's comment) and queues
  // aAhead's for the workers, in their order, behind what is queued already.
  void Prepare(const std::vector<TKey>& aVisible, const std::vector<TKey>& aAhead, const TContentFunction& aContent);
  // The image of aKey, or null: not prepared, nothing to draw, or not ready
  // in time (the caller draws that cell itself).
  const QImage* Find(TKey aKey);

  // For tests: the calling thread leaves every row to the workers (when
  // there are any) and waits up to aWaitMs for them, so that what the
  // workers draw can be compared with what the grid draws itself.
  void LeaveRowsToWorkers(int aWaitMs) {
    fLeaveToWorkers = true;
    fWaitMs = aWaitMs;
  }
  int Workers() const { return fWorkerCount; }
  // Counts, for tests: rows drawn by the workers and by the calling thread.
  std::size_t DrawnByWorkers() const;
  std::size_t DrawnHere() const { return fDrawnHere; }

  struct TShared;

private:
  class TWorker;

  void Harvest();
  void Insert(TKey aKey, QImage aImage);
  void StartWorkers();

  TCharacterCellStyle fStyle;
  std::unique_ptr<TCharacterCellFonts> fFonts;
  std::size_t fCapacity = 1024;
  // Most recently used first.
  std::list<TKey> fOrder;
  struct TEntry {
    QImage Image;
    std::list<TKey>::iterator At;
  };
  std::unordered_map<TKey, TEntry> fImages;
  std::size_t fDrawnHere = 0;
  int fWorkerCount = 0;
  bool fLeaveToWorkers = false;
  int fWaitMs = kWaitMs;
  std::shared_ptr<TShared> fShared;
  // Last: they end before what they use goes.
  std::vector<std::unique_ptr<TWorker>> fWorkers;
};

} // namespace qv::desktop
