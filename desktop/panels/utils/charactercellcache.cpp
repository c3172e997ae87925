#include "desktop/panels/utils/charactercellcache.h"

#include "desktop/panels/utils/centredglyph.h"
#include "foundation/threading/threadex.h"

#include <QFontInfo>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <utility>

namespace qv::desktop {

namespace {

// Halves to the even neighbour, as the runtime's Round does.
int RoundEven(double aValue) { return static_cast<int>(std::nearbyint(aValue)); }

void DrawCaption(QPainter& aCanvas, const QRect& aRect, Qt::Alignment aAlignment, const QString& aText, int aVertical,
                 int aHorizontal) {
  const QRect r = aRect.adjusted(aHorizontal, aVertical, -aHorizontal, -aVertical);
  aCanvas.drawText(r, static_cast<int>(Qt::TextSingleLine | Qt::AlignTop | aAlignment), aText);
}

// A copy with a private of its own. A font keeps the engine it resolved to
// in its shared private, for the thread that resolved it; a private shared
// with another thread would have each thread throw the other's away. A size
// set to another value and back detaches without a change to what the font
// asks for.
QFont OwnCopy(const QFont& aFont) {
  QFont copy = aFont;
  if (copy.pixelSize() > 0) {
    const int size = copy.pixelSize();
    copy.setPixelSize(size + 1);
    copy.setPixelSize(size);
  } else {
    const double size = copy.pointSizeF();
    copy.setPointSizeF(size + 1);
    copy.setPointSizeF(size);
  }
  return copy;
}

QImage DrawImage(const TCharacterCellStyle& aStyle, const TCharacterCellFonts& aFonts,
                 const std::vector<TCharacterCellContent>& aCells) {
  const int width = aStyle.CellSize.width();
  QImage image(width * static_cast<int>(aCells.size()), aStyle.CellSize.height(), QImage::Format_RGB32);
  if (image.isNull())
    return image;
  // The captions' point size becomes pixels at the grid's own density.
  image.setDotsPerMeterX(static_cast<int>(std::lround(aStyle.LogicalDpiX / 0.0254)));
  image.setDotsPerMeterY(static_cast<int>(std::lround(aStyle.LogicalDpiY / 0.0254)));
  QPainter canvas(&image);
  for (std::size_t i = 0; i < aCells.size(); ++i)
    PaintCharacterCell(canvas, aStyle, aFonts, aStyle.Background, aStyle.Text, aCells[i],
                       QRect(QPoint(width * static_cast<int>(i), 0), aStyle.CellSize));
  return image;
}

// What tells one font's data from another's: a thread resolves a font by
// its family name in a font cache of its own, which Qt empties only on the
// thread that changes the font database. A worker whose cache still holds
// the font that had the name before tells by this that it must not draw.
// The names come from the font as resolved (a raw font of an engine without
// a family, such as the box engine, cannot name its family).
QByteArray Fingerprint(const QFont& aFont, const QRawFont& aRaw) {
  const QFontInfo resolved(aFont);
  return resolved.family().toUtf8() + '\0' + resolved.styleName().toUtf8() + '\0' + aRaw.fontTable("head") +
         aRaw.fontTable("maxp") + aRaw.fontTable("hhea");
}

} // namespace

TCharacterCellFonts::TCharacterCellFonts(const QFont& aGlyph, const QFont& aCaption)
    : Glyph(aGlyph), Caption(aCaption), Raw(QRawFont::fromFont(aGlyph)), Metrics(aGlyph) {}

void PaintCharacterCell(QPainter& aCanvas, const TCharacterCellStyle& aStyle, const TCharacterCellFonts& aFonts,
                        const QColor& aBackground, const QColor& aText, const TCharacterCellContent& aContent,
                        const QRect& aRect) {
  aCanvas.save();
  aCanvas.setClipRect(aRect);
  aCanvas.fillRect(aRect, aBackground);
  aCanvas.setFont(aFonts.Glyph);
  aCanvas.setPen(aText);
  const int x = (aRect.left() + aRect.left() + aRect.width()) / 2;
  const int y = aRect.top() + RoundEven((aRect.height() - aStyle.CharacterHeight) * 0.45) + 4;
  if (aContent.ByIndex) {
    DrawCentredGlyph(aCanvas, aFonts.Raw, aContent.Shown.empty() ? 0 : aContent.Shown.front(), x, y);
  } else {
    const QString character = QString::fromStdU16String(aContent.Shown);
    aCanvas.drawText(QPointF(x - aFonts.Metrics.horizontalAdvance(character) / 2, y + aFonts.Metrics.ascent()),
                     character);
  }
  if (!aContent.CodePoint.isEmpty() || !aContent.Latin1.isEmpty()) {
    aCanvas.setFont(aFonts.Caption);
    if (!aContent.CodePoint.isEmpty())
      DrawCaption(aCanvas, aRect, Qt::AlignLeft, aContent.CodePoint, aStyle.CaptionVertical,
                  aStyle.CaptionHorizontal);
    if (!aContent.Latin1.isEmpty())
      DrawCaption(aCanvas, aRect, Qt::AlignRight, aContent.Latin1, aStyle.CaptionVertical, aStyle.CaptionHorizontal);
  }
  aCanvas.restore();
}

// What the GUI thread and the workers share, under Mutex. A row is pending
// from the moment it is queued until its image is done (or its style goes);
// a claimed one is being drawn by one thread.
struct TCharacterCellCache::TShared {
  // One style as the workers see it: the style and a copy of its fonts for
  // each worker, made on the GUI thread.
  struct TStyle {
    TCharacterCellStyle Style;
    std::vector<QFont> GlyphFonts, CaptionFonts;
    QByteArray GlyphFingerprint, CaptionFingerprint;
  };
  struct TPending {
    std::vector<TCharacterCellContent> Cells;
    bool Urgent = false;
    bool Claimed = false;
    // A character the grid's font lacks: drawn with a fallback font, which
    // only the GUI thread looks up (see GuiOnly in Prepare).
    bool GuiOnly = false;
  };
  struct TDone {
    TKey Key;
    QImage Image;
  };

  std::mutex Mutex;
  std::condition_variable WorkQueued, WorkDone;
  bool Stopping = false;
  std::uint64_t Generation = 0;
  std::shared_ptr<const TStyle> Style;
  std::unordered_map<TKey, TPending> Pending;
  std::deque<TKey> Urgent, Ahead;
  // Urgent rows not done yet.
  std::size_t UrgentLeft = 0;
  // A worker resolved the style's fonts to other fonts: the GUI thread
  // draws the style's rows itself.
  bool WorkersStale = false;
  std::vector<TDone> Done;
  std::size_t DrawnByWorkers = 0;
  std::size_t Workers = 0;

  // Whether thread aWorker (-1: the GUI thread, which with aGuiOnlyRows
  // takes only the rows left to it) may take aKey.
  bool Eligible(TKey aKey, int aWorker, bool aGuiOnlyRows) const {
    auto it = Pending.find(aKey);
    if (it == Pending.end() || it->second.Claimed)
      return false;
    return aWorker >= 0 ? !it->second.GuiOnly : !aGuiOnlyRows || it->second.GuiOnly;
  }

  // The next row thread aWorker of aWorkers may take, urgent ones first
  // (only urgent ones with aUrgentOnly), claimed; false when there is none.
  // A worker takes its own rows first: each thread keeps the glyphs it
  // rasterised in a glyph cache of its own, and a row drawn again goes to
  // the thread that has its glyphs.
  bool Claim(bool aUrgentOnly, int aWorker, std::size_t aWorkers, bool aGuiOnlyRows, TKey& aKey,
             std::vector<TCharacterCellContent>& aCells) {
    for (std::deque<TKey>* queue : {&Urgent, &Ahead}) {
      if (aUrgentOnly && queue == &Ahead)
        break;
      std::erase_if(*queue, [&](TKey aKey) {
        auto it = Pending.find(aKey);
        return it == Pending.end() || it->second.Claimed;
      });
      const auto eligible = [&](TKey aKey) { return Eligible(aKey, aWorker, aGuiOnlyRows); };
      auto at = std::find_if(queue->begin(), queue->end(), eligible);
      if (at == queue->end())
        continue;
      if (aWorker >= 0 && aWorkers > 0) {
        const auto own = std::find_if(at, queue->end(), [&](TKey aKey) {
          return eligible(aKey) && static_cast<int>((aKey ^ aKey >> 32) % aWorkers) == aWorker;
        });
        if (own != queue->end())
          at = own;
      }
      const TKey key = *at;
      queue->erase(at);
      TPending& pending = Pending.at(key);
      pending.Claimed = true;
      aKey = key;
      aCells = pending.Cells;
      return true;
    }
    return false;
  }

  bool UrgentFor(int aWorker, bool aGuiOnlyRows) const {
    return std::any_of(Urgent.begin(), Urgent.end(),
                       [&](TKey aKey) { return Eligible(aKey, aWorker, aGuiOnlyRows); });
  }

  // aKey's image is done (under Mutex; aGeneration the style it was drawn in).
  void Finish(std::uint64_t aGeneration, TKey aKey, QImage aImage, bool aOnWorker) {
    if (aGeneration != Generation)
      return;
    auto it = Pending.find(aKey);
    if (it == Pending.end())
      return;
    if (it->second.Urgent && UrgentLeft > 0)
      --UrgentLeft;
    Pending.erase(it);
    Done.push_back({aKey, std::move(aImage)});
    if (aOnWorker)
      ++DrawnByWorkers;
  }
};

class TCharacterCellCache::TWorker : public TThreadEx {
  QV_OBJECT(TWorker, EThreadExException)

public:
  TWorker(std::shared_ptr<TShared> aShared, std::size_t aIndex)
      : TThreadEx("TCharacterCellWorker"), fShared(std::move(aShared)), fIndex(aIndex) {
    Start();
  }
  ~TWorker() override { Shutdown(); }

protected:
  void TerminateRequested() override {
    { const std::lock_guard<std::mutex> lock(fShared->Mutex); }
    fShared->WorkQueued.notify_all();
  }

  void Execute() override {
    // The fonts of the last style, made on this thread.
    std::shared_ptr<const TShared::TStyle> fontsOf;
    std::unique_ptr<TCharacterCellFonts> fonts;
    bool stale = false;
    while (!CheckTerminated()) {
      TKey key = 0;
      std::vector<TCharacterCellContent> cells;
      std::shared_ptr<const TShared::TStyle> style;
      std::uint64_t generation = 0;
      {
        std::unique_lock<std::mutex> lock(fShared->Mutex);
        // Terminate sets its flag before it takes the lock to wake us, so
        // seen here under the lock it cannot slip in before the wait.
        if (fShared->Stopping || Terminated())
          return;
        style = fShared->Style;
        generation = fShared->Generation;
        const auto claim = [&] {
          return fShared->Claim(false, static_cast<int>(fIndex), fShared->Workers, false, key, cells);
        };
        if (!style || (style == fontsOf && (stale || !claim()))) {
          // Woken by new rows, a new style, Stopping and Terminate, each
          // changed under the lock.
          fShared->WorkQueued.wait(lock);
          continue;
        }
      }
      if (style != fontsOf) {
        // A new style's fonts are made before any of its rows is taken:
        // until then the GUI thread draws the rows itself.
        fonts.reset();
        fonts = std::make_unique<TCharacterCellFonts>(style->GlyphFonts[fIndex], style->CaptionFonts[fIndex]);
        fontsOf = style;
        stale = Fingerprint(fonts->Glyph, fonts->Raw) != style->GlyphFingerprint ||
                Fingerprint(fonts->Caption, QRawFont::fromFont(fonts->Caption)) != style->CaptionFingerprint;
        if (!stale)
          Warm(*fonts);
        if (stale) {
          {
            const std::lock_guard<std::mutex> lock(fShared->Mutex);
            if (generation == fShared->Generation)
              fShared->WorkersStale = true;
          }
          fShared->WorkDone.notify_all();
        }
        continue;
      }
      QImage image = DrawImage(style->Style, *fonts, cells);
      {
        const std::lock_guard<std::mutex> lock(fShared->Mutex);
        fShared->Finish(generation, key, std::move(image), true);
      }
      fShared->WorkDone.notify_all();
    }
  }

private:
  // The thread's font engines set up (shaping tables, glyph caches) by a
  // cell drawn for nothing, before the first row a frame may wait for.
  static void Warm(const TCharacterCellFonts& aFonts) {
    QImage image(8, 8, QImage::Format_RGB32);
    QPainter canvas(&image);
    canvas.setFont(aFonts.Caption);
    canvas.drawText(QRect(0, 0, 8, 8), static_cast<int>(Qt::TextSingleLine | Qt::AlignTop), QStringLiteral("0x"));
  }

  std::shared_ptr<TShared> fShared;
  std::size_t fIndex;
};

TCharacterCellCache::TCharacterCellCache(int aWorkers)
    : fFonts(std::make_unique<TCharacterCellFonts>(QFont(), QFont())),
      fWorkerCount(std::max(0, aWorkers)),
      fShared(std::make_shared<TShared>()) {}

TCharacterCellCache::~TCharacterCellCache() {
  {
    const std::lock_guard<std::mutex> lock(fShared->Mutex);
    fShared->Stopping = true;
  }
  fShared->WorkQueued.notify_all();
  fWorkers.clear();
}

int TCharacterCellCache::DefaultWorkers() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(cores - 1, 0, 4);
}

void TCharacterCellCache::SetStyle(const TCharacterCellStyle& aStyle) {
  if (aStyle == fStyle && fShared->Style)
    return;
  fStyle = aStyle;
  fFonts = std::make_unique<TCharacterCellFonts>(aStyle.GlyphFont, aStyle.CaptionFont);
  auto style = std::make_shared<TShared::TStyle>();
  style->Style = aStyle;
  for (int i = 0; i < fWorkerCount; ++i) {
    style->GlyphFonts.push_back(OwnCopy(aStyle.GlyphFont));
    style->CaptionFonts.push_back(OwnCopy(aStyle.CaptionFont));
  }
  style->GlyphFingerprint = Fingerprint(fFonts->Glyph, fFonts->Raw);
  style->CaptionFingerprint = Fingerprint(aStyle.CaptionFont, QRawFont::fromFont(aStyle.CaptionFont));
  {
    const std::lock_guard<std::mutex> lock(fShared->Mutex);
    ++fShared->Generation;
    fShared->Style = std::move(style);
    fShared->Pending.clear();
    fShared->Urgent.clear();
    fShared->Ahead.clear();
    fShared->UrgentLeft = 0;
    fShared->WorkersStale = false;
    fShared->Done.clear();
  }
  fImages.clear();
  fOrder.clear();
  if (fWorkerCount > 0) {
    StartWorkers();
    fShared->WorkQueued.notify_all();
  }
}

void TCharacterCellCache::StartWorkers() {
  {
    const std::lock_guard<std::mutex> lock(fShared->Mutex);
    fShared->Workers = static_cast<std::size_t>(fWorkerCount);
  }
  while (static_cast<int>(fWorkers.size()) < fWorkerCount)
    fWorkers.push_back(std::make_unique<TWorker>(fShared, fWorkers.size()));
}

void TCharacterCellCache::Insert(TKey aKey, QImage aImage) {
  if (aImage.isNull())
    return;
  auto it = fImages.find(aKey);
  if (it != fImages.end()) {
    it->second.Image = std::move(aImage);
    fOrder.splice(fOrder.begin(), fOrder, it->second.At);
    return;
  }
  fOrder.push_front(aKey);
  fImages.emplace(aKey, TEntry{std::move(aImage), fOrder.begin()});
  while (fImages.size() > std::max<std::size_t>(fCapacity, 1)) {
    fImages.erase(fOrder.back());
    fOrder.pop_back();
  }
}

void TCharacterCellCache::Harvest() {
  std::vector<TShared::TDone> done;
  {
    const std::lock_guard<std::mutex> lock(fShared->Mutex);
    done.swap(fShared->Done);
  }
  for (TShared::TDone& d : done)
    Insert(d.Key, std::move(d.Image));
}

const QImage* TCharacterCellCache::Find(TKey aKey) {
  auto it = fImages.find(aKey);
  if (it == fImages.end())
    return nullptr;
  fOrder.splice(fOrder.begin(), fOrder, it->second.At);
  return &it->second.Image;
}

void TCharacterCellCache::Prepare(const std::vector<TKey>& aVisible, const std::vector<TKey>& aAhead,
                                  const TContentFunction& aContent) {
  Harvest();
  std::vector<TKey> missing, ahead, unknown;
  for (TKey key : aVisible) {
    auto it = fImages.find(key);
    if (it == fImages.end())
      missing.push_back(key);
    else
      fOrder.splice(fOrder.begin(), fOrder, it->second.At);
  }
  // Without workers nothing draws ahead.
  for (TKey key : aAhead)
    if (fWorkerCount > 0 && fImages.find(key) == fImages.end())
      ahead.push_back(key);
  if (missing.empty() && ahead.empty())
    return;

  // Rows already queued are only moved up; the others need their contents,
  // which are looked up with nothing held.
  {
    const std::lock_guard<std::mutex> lock(fShared->Mutex);
    // Rows a frame gave up waiting for are no longer urgent.
    if (fShared->UrgentLeft != 0) {
      for (auto& [key, pending] : fShared->Pending)
        pending.Urgent = false;
      fShared->UrgentLeft = 0;
    }
    // Rows queued ahead of an earlier frame and not near this one are
    // dropped: the workers go on with the rows around the page as it is
    // now, however fast it moves.
    const std::unordered_set<TKey> near(aAhead.begin(), aAhead.end());
    std::erase_if(fShared->Pending, [&](const auto& aEntry) {
      return !aEntry.second.Claimed && near.count(aEntry.first) == 0 &&
             std::find(missing.begin(), missing.end(), aEntry.first) == missing.end();
    });
    for (TKey key : missing) {
      auto it = fShared->Pending.find(key);
      if (it == fShared->Pending.end()) {
        unknown.push_back(key);
        continue;
      }
      if (!it->second.Urgent) {
        it->second.Urgent = true;
        ++fShared->UrgentLeft;
        if (!it->second.Claimed)
          fShared->Urgent.push_back(key);
      }
    }
  }
  struct TFound {
    TKey Key;
    std::vector<TCharacterCellContent> Cells;
    bool GuiOnly;
  };
  // A character the font lacks is drawn in a fallback font. The fallbacks
  // are looked up, and kept, per thread: that stays with the GUI thread,
  // which draws such rows as it would draw them without the cache.
  const auto lacking = [&](const std::vector<TCharacterCellContent>& aCells) {
    for (const TCharacterCellContent& cell : aCells) {
      if (cell.ByIndex)
        continue;
      for (char32_t c : QString::fromStdU16String(cell.Shown).toUcs4())
        if (!fFonts->Raw.supportsCharacter(c))
          return true;
    }
    return false;
  };
  const auto contents = [&](const std::vector<TKey>& aKeys, bool aSkipPending) {
    std::vector<TFound> found;
    found.reserve(aKeys.size());
    std::vector<TKey> keys = aKeys;
    if (aSkipPending) {
      const std::lock_guard<std::mutex> lock(fShared->Mutex);
      keys.erase(std::remove_if(keys.begin(), keys.end(),
                                [&](TKey aKey) { return fShared->Pending.count(aKey) != 0; }),
                 keys.end());
    }
    for (TKey key : keys) {
      std::vector<TCharacterCellContent> cells;
      try {
        if (aContent(key, cells)) {
          const bool guiOnly = lacking(cells);
          found.push_back({key, std::move(cells), guiOnly});
        }
      } catch (const std::exception&) {
        // A row whose contents cannot be read is drawn (or not) by the grid.
      }
    }
    return found;
  };
  const auto urgentContents = contents(unknown, false);
  const auto aheadContents = contents(ahead, true);
  {
    const std::lock_guard<std::mutex> lock(fShared->Mutex);
    for (const TFound& f : urgentContents) {
      TShared::TPending& pending = fShared->Pending[f.Key];
      pending.Cells = f.Cells;
      pending.GuiOnly = f.GuiOnly;
      pending.Urgent = true;
      ++fShared->UrgentLeft;
      fShared->Urgent.push_back(f.Key);
    }
    for (const TFound& f : aheadContents) {
      auto [it, added] = fShared->Pending.try_emplace(f.Key);
      if (!added)
        continue;
      it->second.Cells = f.Cells;
      it->second.GuiOnly = f.GuiOnly;
      fShared->Ahead.push_back(f.Key);
    }
  }
  fShared->WorkQueued.notify_all();

  // The GUI thread draws urgent rows beside the workers, then waits for
  // the ones they hold, with nothing held while it waits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(fWaitMs);
  std::unique_lock<std::mutex> lock(fShared->Mutex);
  const std::uint64_t generation = fShared->Generation;
  for (;;) {
    TKey key = 0;
    std::vector<TCharacterCellContent> cells;
    const bool leftHere = fLeaveToWorkers && fWorkerCount > 0 && !fShared->WorkersStale;
    if (fShared->Claim(true, -1, 0, leftHere, key, cells)) {
      lock.unlock();
      QImage image = DrawImage(fStyle, *fFonts, cells);
      ++fDrawnHere;
      lock.lock();
      fShared->Finish(generation, key, std::move(image), false);
      continue;
    }
    if (fShared->UrgentLeft == 0)
      break;
    // Woken when a worker finishes a row or hands one back.
    if (!fShared->WorkDone.wait_until(lock, deadline, [&] {
          return fShared->UrgentLeft == 0 ||
                 fShared->UrgentFor(-1, fLeaveToWorkers && fWorkerCount > 0 && !fShared->WorkersStale);
        }))
      break;
  }
  lock.unlock();
  Harvest();
}

std::size_t TCharacterCellCache::DrawnByWorkers() const {
  const std::lock_guard<std::mutex> lock(fShared->Mutex);
  return fShared->DrawnByWorkers;
}

} // namespace qv::desktop
