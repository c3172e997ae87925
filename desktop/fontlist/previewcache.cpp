/*
 * Keeps painted pictures of font rows so that a repaint can copy them instead of rendering the
 * text again. Force finds or creates the font's entry, moves it to the end of the list and lets
 * Match compare the request with what the picture was made for; a difference makes it outdated.
 * Draw then copies nothing and returns false until InitBitmap has cleared the flag, so the text
 * has to be painted into Bitmap right after that call.
 */
#include "desktop/fontlist/previewcache.h"

#include <QPainter>
#include <QRect>

#include <algorithm>

namespace qv::desktop {

bool TCachedFontPreview::Draw(QPainter& aCanvas, const QRect& aRect) const {
  if (fOutdated)
    return false;
  aCanvas.drawImage(aRect.topLeft(), fBitmap, QRect(0, 0, aRect.width(), aRect.height()));
  return true;
}

void TCachedFontPreview::InitBitmap() {
  // The picture takes memory only once it is drawn: fonts that cannot be
  // drawn yet keep an entry without one.
  if (fBitmap.width() != fWidth || fBitmap.height() != fHeight)
    fBitmap = fWidth > 0 && fHeight > 0 ? QImage(fWidth, fHeight, QImage::Format_ARGB32_Premultiplied) : QImage();
  fBitmap.fill(fColor);
  fOutdated = false;
}

// A wider picture still serves a narrower request: one of width 300 is kept for 200, but a request
// for 400 outdates it.
void TCachedFontPreview::Match(const std::string& aText, int aHeight, int aWidth, QColor aColor) {
  aHeight = std::max(0, aHeight);
  aWidth = std::max(0, aWidth);
  if (fFontId < 0 || aText != fText || aColor != fColor || fWidth < aWidth || fHeight != aHeight)
    fOutdated = true;
  if (fOutdated) {
    fText = aText;
    fColor = aColor;
    fWidth = aWidth;
    fHeight = aHeight;
  }
}

std::uint64_t TFontPreviewCache::Size() const {
  std::uint64_t size = 0;
  for (const auto& item : fItems)
    size += item->ByteSize();
  return size;
}

const TCachedFontPreview* TFontPreviewCache::Find(std::int32_t aFontId) const {
  for (const auto& item : fItems)
    if (item->FontId() == aFontId)
      return item.get();
  return nullptr;
}

void TFontPreviewCache::Trim() {
  if (Size() <= kMaxSize)
    return;
  // Integer division: 25 entries lose the first 2. References that Force returned for erased
  // entries end here.
  fItems.erase(fItems.begin(), fItems.begin() + static_cast<std::ptrdiff_t>(fItems.size() / 10));
}

TCachedFontPreview& TFontPreviewCache::Force(std::int32_t aFontId, const std::string& aText, int aHeight, int aWidth,
                                             QColor aColor) {
  // The newest entries sit at the end, where a repaint finds them first.
  auto it = std::find_if(fItems.rbegin(), fItems.rend(), [aFontId](const auto& p) { return p->FontId() == aFontId; });
  if (it != fItems.rend()) {
    auto item = std::move(*it);
    // A reverse iterator's base() points one past its element, hence the next. The slot emptied by
    // the move must go before another search dereferences it.
    fItems.erase(std::next(it).base());
    fItems.push_back(std::move(item));
  } else {
    Trim();
    fItems.push_back(std::make_unique<TCachedFontPreview>(aFontId));
  }
  TCachedFontPreview& entry = *fItems.back();
  entry.Match(aText, aHeight, aWidth, aColor);
  return entry;
}

} // namespace qv::desktop
