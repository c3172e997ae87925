#pragma once
// Off-screen bitmaps of the glyph drawing: 32-bit BGRA memory bitmaps (the
// screen side keeps what a window shows, the drawing side is what a canvas
// paints on, premultiplied), the pixel copies between the two, the scaled
// copy onto a window bitmap, and the process-wide pool that hands drawing
// bitmaps out by exact size so that repeated previews reuse them.
#include "fontengine/base/types.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::fontengine {

// Rows top-down, 4 bytes a pixel in the order blue, green, red, alpha, no
// padding between rows.
class TBGRABitmap {
public:
  TBGRABitmap() = default;
  TBGRABitmap(int32_t aWidth, int32_t aHeight) { SetSize(aWidth, aHeight); }

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  bool IsEmpty() const { return fWidth <= 0 || fHeight <= 0; }
  // Bytes of one row.
  int32_t Stride() const { return fWidth * 4; }
  // New pixels are 0 (transparent); a size below 0 counts as 0.
  void SetSize(int32_t aWidth, int32_t aHeight);
  // Screen bitmaps of the window toolkit may hold other depths; these hold
  // 32 bits a pixel only, so setting the depth changes nothing.
  void SetPixelFormat32() {}
  uint8_t* ScanLine(int32_t aRow) { return fBits.data() + size_t(aRow) * size_t(Stride()); }
  const uint8_t* ScanLine(int32_t aRow) const { return fBits.data() + size_t(aRow) * size_t(Stride()); }
  std::vector<uint8_t>& Bits() { return fBits; }
  const std::vector<uint8_t>& Bits() const { return fBits; }
  // The pixel as 0xAARRGGBB, as stored.
  uint32_t Pixel(int32_t aX, int32_t aY) const;
  void SetPixel(int32_t aX, int32_t aY, uint32_t aColor);
  // Every pixel set to the colour premultiplied by its alpha.
  void Fill(uint32_t aColor);

private:
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  std::vector<uint8_t> fBits;
};

// An ARGB colour with red, green and blue scaled by its alpha.
uint32_t PremultiplyColor(uint32_t aColor);

// Copies every pixel one way as raw bytes: with aToDrawing the drawing
// bitmap takes the screen bitmap's size and pixels, else the screen bitmap
// takes the drawing bitmap's. False, copying nothing, when the source is empty.
bool CopyBitmapPixels(TBGRABitmap& aScreenBitmap, TBGRABitmap& aDrawingBitmap, bool aToDrawing);
// Scales the bitmap into the rectangle of the window bitmap (nearest pixel,
// clipped to the target); an empty rectangle or bitmap copies nothing.
void StretchBitmapToCanvas(TBGRABitmap& aCanvas, const TIntRect& aDestRect, const TBGRABitmap& aBitmap);

class TBitmapPoolObject : public TObjectEx {
  QV_OBJECT(TBitmapPoolObject, FontException)

public:
  TBitmapPoolObject(int32_t aWidth, int32_t aHeight) : fBitmap(std::make_unique<TBGRABitmap>(aWidth, aHeight)) {}

  bool HasSize(int32_t aWidth, int32_t aHeight) const {
    return fBitmap->Width() == aWidth && fBitmap->Height() == aHeight;
  }
  void SetSize(int32_t aWidth, int32_t aHeight) { fBitmap->SetSize(aWidth, aHeight); }
  TBGRABitmap& LockBitmap() {
    fLocked = true;
    return *fBitmap;
  }
  bool UnlockBitmap(const TBGRABitmap& aBitmap);
  bool Locked() const { return fLocked; }
  bool Flush() const { return fFlush; }

private:
  bool fLocked = false;
  bool fFlush = false;
  std::unique_ptr<TBGRABitmap> fBitmap;
};

// Drawing bitmaps reused by exact size; the pool never refuses: while every
// bitmap is held it grows, and idle ones are trimmed at a later reservation.
// Reservations may come from any thread.
class TBitmapPool : public TObjectEx {
  QV_OBJECT(TBitmapPool, FontException)

public:
  // The bitmap belongs to the caller until it is given back.
  TBGRABitmap& LockBitmapBySize(int32_t aWidth, int32_t aHeight);
  // A bitmap that is not in the pool is ignored.
  void UnlockBitmap(const TBGRABitmap& aBitmap);
  int32_t Count() const;
  int32_t LockedCount() const;

private:
  mutable std::mutex fLock;
  // Most recently used first.
  std::list<std::unique_ptr<TBitmapPoolObject>> fList;
  int32_t fMaxPoolSize = 4;
};

// The process's pool.
TBitmapPool& BitmapPool();

// Holds one pooled bitmap for a scope.
class TPooledBitmap {
public:
  TPooledBitmap(TBitmapPool& aPool, int32_t aWidth, int32_t aHeight)
      : fPool(aPool), fBitmap(aPool.LockBitmapBySize(aWidth, aHeight)) {}
  ~TPooledBitmap() { fPool.UnlockBitmap(fBitmap); }
  TPooledBitmap(const TPooledBitmap&) = delete;
  TPooledBitmap& operator=(const TPooledBitmap&) = delete;
  TBGRABitmap& Bitmap() { return fBitmap; }

private:
  TBitmapPool& fPool;
  TBGRABitmap& fBitmap;
};

} // namespace qv::fontengine
