/*
 * Stores 32-bit pixels, copies and scales them between bitmaps, and lends drawing bitmaps out of a
 * shared list. A reservation looks for an idle bitmap of the wanted size, then for an idle one to
 * resize, and only then adds a new one; the bitmap stays marked as locked until its address is
 * handed back. One mutex guards the list and the locked marks, while the pixels belong to whoever
 * holds the bitmap.
 */
#include "fontengine/shaping/bitmappool.h"

#include <algorithm>
#include <cstring>

namespace qv::fontengine {

// --- TBGRABitmap --------------------------------------------------------------

void TBGRABitmap::SetSize(int32_t aWidth, int32_t aHeight) {
  fWidth = std::max(aWidth, 0);
  fHeight = std::max(aHeight, 0);
  // One zero side makes both zero, so that IsEmpty, Stride and the buffer size agree.
  if (fWidth == 0 || fHeight == 0)
    fWidth = fHeight = 0;
  // Clears every pixel even when the size stays the same, so old contents never survive a SetSize.
  fBits.assign(size_t(fWidth) * size_t(fHeight) * 4, 0);
}

uint32_t TBGRABitmap::Pixel(int32_t aX, int32_t aY) const {
  const uint8_t* p = ScanLine(aY) + size_t(aX) * 4;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void TBGRABitmap::SetPixel(int32_t aX, int32_t aY, uint32_t aColor) {
  uint8_t* p = ScanLine(aY) + size_t(aX) * 4;
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(aColor >> (8 * i));
}

void TBGRABitmap::Fill(uint32_t aColor) {
  const uint32_t c = PremultiplyColor(aColor);
  for (int32_t y = 0; y < fHeight; ++y)
    for (int32_t x = 0; x < fWidth; ++x)
      SetPixel(x, y, c);
}

uint32_t PremultiplyColor(uint32_t aColor) {
  const uint32_t a = aColor >> 24;
  // Adding 127 before the division rounds to nearest: 0x80FF0000 has alpha 128, so red becomes
  // (255 * 128 + 127) / 255 = 128 and the result is 0x80800000.
  auto channel = [&](int aShift) { return ((aColor >> aShift & 0xFF) * a + 127) / 255 << aShift; };
  return a << 24 | channel(16) | channel(8) | channel(0);
}

bool CopyBitmapPixels(TBGRABitmap& aScreenBitmap, TBGRABitmap& aDrawingBitmap, bool aToDrawing) {
  TBGRABitmap& source = aToDrawing ? aScreenBitmap : aDrawingBitmap;
  TBGRABitmap& target = aToDrawing ? aDrawingBitmap : aScreenBitmap;
  if (source.IsEmpty())
    return false;
  if (!aToDrawing)
    aScreenBitmap.SetPixelFormat32();
  // The row copy below needs equal strides and heights on both sides.
  if (target.Width() != source.Width() || target.Height() != source.Height())
    target.SetSize(source.Width(), source.Height());
  // Rows of the screen bitmap's height and 32-bit width, as raw bytes.
  for (int32_t row = 0; row < aScreenBitmap.Height(); ++row)
    std::memcpy(target.ScanLine(row), source.ScanLine(row), size_t(aScreenBitmap.Stride()));
  return true;
}

void StretchBitmapToCanvas(TBGRABitmap& aCanvas, const TIntRect& aDestRect, const TBGRABitmap& aBitmap) {
  const int64_t width = int64_t(aDestRect.Right) - aDestRect.Left;
  const int64_t height = int64_t(aDestRect.Bottom) - aDestRect.Top;
  if (width <= 0 || height <= 0 || aBitmap.IsEmpty())
    return;
  // Only the loop bounds are clipped; source positions still count from the unclipped rectangle,
  // so a partly hidden picture does not shift.
  const int32_t top = std::max(aDestRect.Top, 0), bottom = std::min(aDestRect.Bottom, aCanvas.Height());
  const int32_t left = std::max(aDestRect.Left, 0), right = std::min(aDestRect.Right, aCanvas.Width());
  for (int32_t y = top; y < bottom; ++y) {
    // The source pixel whose span holds the target pixel's centre.
    const auto sy = int32_t(((int64_t(y - aDestRect.Top) * 2 + 1) * aBitmap.Height()) / (2 * height));
    for (int32_t x = left; x < right; ++x) {
      // Four columns squeezed into two read columns 1 and 3. The numerator stays below 2 * width *
      // Width(), so the index never reaches the bitmap's width.
      const auto sx = int32_t(((int64_t(x - aDestRect.Left) * 2 + 1) * aBitmap.Width()) / (2 * width));
      aCanvas.SetPixel(x, y, aBitmap.Pixel(sx, sy));
    }
  }
}

// --- TBitmapPoolObject --------------------------------------------------------

bool TBitmapPoolObject::UnlockBitmap(const TBGRABitmap& aBitmap) {
  if (&aBitmap != fBitmap.get())
    return false;
  fLocked = false;
  return true;
}

// --- TBitmapPool --------------------------------------------------------------

TBGRABitmap& TBitmapPool::LockBitmapBySize(int32_t aWidth, int32_t aHeight) {
  {
    std::lock_guard guard(fLock);
    std::erase_if(fList, [](const auto& o) { return !o->Locked() && o->Flush(); });
    // Trims from the least recently used end and leaves room for one more: six idle bitmaps with a
    // limit of 4 shrink to three. Locked ones are passed over.
    if (int32_t(fList.size()) > fMaxPoolSize)
      for (auto it = fList.end(); it != fList.begin() && int32_t(fList.size()) >= fMaxPoolSize;) {
        --it;
        if (!(*it)->Locked())
          it = fList.erase(it);
      }
    auto idle = std::find_if(fList.begin(), fList.end(),
                             [&](const auto& o) { return !o->Locked() && o->HasSize(aWidth, aHeight); });
    if (idle == fList.end() && int32_t(fList.size()) >= fMaxPoolSize) {
      auto last = std::find_if(fList.rbegin(), fList.rend(), [](const auto& o) { return !o->Locked(); });
      if (last != fList.rend()) {
        // A reverse iterator's base is one past its element, hence the step back.
        idle = std::prev(last.base());
        (*idle)->SetSize(aWidth, aHeight);
      }
    }
    if (idle != fList.end()) {
      // Splicing relinks the node without moving the bitmap, so references held by other callers
      // stay valid. A bitmap matched by size still shows its last user's pixels.
      fList.splice(fList.begin(), fList, idle);
      return fList.front()->LockBitmap();
    }
  }
  // A new bitmap is made outside the lock: other reservations need not wait for it.
  auto object = std::make_unique<TBitmapPoolObject>(aWidth, aHeight);
  // The limit is not checked again here, so the list may grow past it.
  std::lock_guard guard(fLock);
  fList.push_front(std::move(object));
  return fList.front()->LockBitmap();
}

void TBitmapPool::UnlockBitmap(const TBGRABitmap& aBitmap) {
  std::lock_guard guard(fLock);
  for (const auto& o : fList)
    if (o->UnlockBitmap(aBitmap))
      return;
}

int32_t TBitmapPool::Count() const {
  std::lock_guard guard(fLock);
  return int32_t(fList.size());
}

int32_t TBitmapPool::LockedCount() const {
  std::lock_guard guard(fLock);
  return int32_t(std::count_if(fList.begin(), fList.end(), [](const auto& o) { return o->Locked(); }));
}

TBitmapPool& BitmapPool() {
  static TBitmapPool pool;
  return pool;
}

} // namespace qv::fontengine
