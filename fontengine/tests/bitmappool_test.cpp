// The drawing bitmaps: byte-exact pixel copies both ways, the scaled copy
// onto a window bitmap, and the pool's reservations by exact size (reuse,
// growth while every bitmap is held, trimming, resizing the least recently
// used one) also from several threads at once.
#include "fontengine/shaping/bitmappool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace qv::fontengine {
namespace {
namespace bitmappool_test {

TBGRABitmap Noise(int32_t aWidth, int32_t aHeight, uint32_t aSeed) {
  TBGRABitmap bitmap(aWidth, aHeight);
  std::mt19937 random(aSeed);
  for (uint8_t& b : bitmap.Bits())
    b = uint8_t(random());
  return bitmap;
}

TEST(BitmapPixels, CopiesAreByteExactBothWays) {
  struct Case {
    int32_t width, height;
  };
  for (const Case& c : {Case{1, 1}, Case{7, 3}, Case{64, 40}}) {
    TBGRABitmap screen = Noise(c.width, c.height, 123);
    TBGRABitmap drawing(2, 2);
    ASSERT_TRUE(CopyBitmapPixels(screen, drawing, true));
    EXPECT_EQ(drawing.Width(), c.width);
    EXPECT_EQ(drawing.Height(), c.height);
    EXPECT_EQ(drawing.Bits(), screen.Bits());
    // Back into a screen bitmap of another size: it takes the drawing's.
    drawing = Noise(c.width, c.height, 321);
    TBGRABitmap other(3, 9);
    ASSERT_TRUE(CopyBitmapPixels(other, drawing, false));
    EXPECT_EQ(other.Width(), c.width);
    EXPECT_EQ(other.Height(), c.height);
    EXPECT_EQ(other.Bits(), drawing.Bits());
  }
  // An empty source copies nothing.
  TBGRABitmap empty, kept = Noise(2, 2, 1);
  const std::vector<uint8_t> before = kept.Bits();
  EXPECT_FALSE(CopyBitmapPixels(empty, kept, true));
  EXPECT_EQ(kept.Bits(), before);
  EXPECT_FALSE(CopyBitmapPixels(kept, empty, false));
  EXPECT_EQ(kept.Bits(), before);
}

TEST(BitmapPixels, PremultipliedFill) {
  struct Case {
    uint32_t color, stored;
  };
  for (const Case& c : {Case{0xFF102030, 0xFF102030}, Case{0x80FF0000, 0x80800000}, Case{0x00FFFFFF, 0},
                        Case{0x40FF8000, 0x40402000}}) {
    TBGRABitmap bitmap(2, 1);
    bitmap.Fill(c.color);
    EXPECT_EQ(bitmap.Pixel(1, 0), c.stored) << std::hex << c.color;
    // Blue first in memory.
    EXPECT_EQ(bitmap.Bits()[0], uint8_t(c.stored));
    EXPECT_EQ(bitmap.Bits()[3], uint8_t(c.stored >> 24));
  }
}

TEST(BitmapPixels, StretchScalesIntoTheRectangle) {
  TBGRABitmap source(2, 2);
  source.SetPixel(0, 0, 1);
  source.SetPixel(1, 0, 2);
  source.SetPixel(0, 1, 3);
  source.SetPixel(1, 1, 4);
  struct Case {
    TIntRect rect;
    std::vector<uint32_t> rows;  // the 6 x 4 target, row by row; 9 untouched
  };
  const Case cases[] = {
      {{1, 0, 5, 4}, {9, 1, 1, 2, 2, 9, 9, 1, 1, 2, 2, 9, 9, 3, 3, 4, 4, 9, 9, 3, 3, 4, 4, 9}},
      // Shrunk to one pixel: the source pixel under its centre.
      {{0, 0, 1, 1}, {4, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}},
      // Clipped to the target.
      {{4, 2, 8, 6}, {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 1, 9, 9, 9, 9, 1, 1}},
      {{3, 3, 3, 9}, std::vector<uint32_t>(24, 9)},
  };
  for (const Case& c : cases) {
    TBGRABitmap target(6, 4);
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x)
        target.SetPixel(x, y, 9);
    StretchBitmapToCanvas(target, c.rect, source);
    std::vector<uint32_t> got;
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 6; ++x)
        got.push_back(target.Pixel(x, y));
    EXPECT_EQ(got, c.rows) << c.rect.Left << "," << c.rect.Top;
  }
  TBGRABitmap target(2, 2);
  StretchBitmapToCanvas(target, {0, 0, 2, 2}, TBGRABitmap());
  EXPECT_EQ(target.Bits(), std::vector<uint8_t>(16, 0));
}

TEST(BitmapPool, NestedReservationsDifferAndTheMostRecentIsReused) {
  TBitmapPool pool;
  TBGRABitmap& a = pool.LockBitmapBySize(10, 20);
  TBGRABitmap& b = pool.LockBitmapBySize(10, 20);
  EXPECT_NE(&a, &b);
  EXPECT_EQ(b.Width(), 10);
  EXPECT_EQ(b.Height(), 20);
  pool.UnlockBitmap(b);
  pool.UnlockBitmap(a);
  // The most recently made one is at the front.
  EXPECT_EQ(&pool.LockBitmapBySize(10, 20), &b);
  EXPECT_EQ(pool.Count(), 2);
  EXPECT_EQ(pool.LockedCount(), 1);
  // Another size while fewer than four are pooled: a new one.
  TBGRABitmap& c = pool.LockBitmapBySize(5, 5);
  EXPECT_NE(&c, &a);
  EXPECT_EQ(pool.Count(), 3);
  // A bitmap the pool does not hold is ignored.
  TBGRABitmap stranger(5, 5);
  pool.UnlockBitmap(stranger);
  EXPECT_EQ(pool.LockedCount(), 2);
}

TEST(BitmapPool, SixHeldThenTrimmedToThree) {
  TBitmapPool pool;
  std::vector<TBGRABitmap*> held;
  for (int i = 0; i < 6; ++i)
    held.push_back(&pool.LockBitmapBySize(8, 8));
  EXPECT_EQ(std::set<TBGRABitmap*>(held.begin(), held.end()).size(), 6u);
  EXPECT_EQ(pool.Count(), 6);
  for (TBGRABitmap* b : held)
    pool.UnlockBitmap(*b);
  EXPECT_EQ(pool.Count(), 6);
  // The least recently used go first: the three made last stay.
  TBGRABitmap& again = pool.LockBitmapBySize(8, 8);
  EXPECT_EQ(pool.Count(), 3);
  EXPECT_EQ(&again, held[5]);
}

TEST(BitmapPool, AFullPoolResizesItsLeastRecentlyUsedIdleBitmap) {
  TBitmapPool pool;
  std::vector<TBGRABitmap*> held;
  for (int i = 0; i < 4; ++i)
    held.push_back(&pool.LockBitmapBySize(8 + i, 8));
  // Held: the pool grows.
  TBGRABitmap& fifth = pool.LockBitmapBySize(30, 30);
  EXPECT_EQ(pool.Count(), 5);
  pool.UnlockBitmap(fifth);
  pool.UnlockBitmap(*held[0]);
  pool.UnlockBitmap(*held[1]);
  // Five pooled: trimmed from the end while idle (held[0], then held[1]),
  // then no idle one of the size: three left, fewer than four, a new one.
  TBGRABitmap& sixth = pool.LockBitmapBySize(40, 40);
  EXPECT_EQ(pool.Count(), 4);
  EXPECT_EQ(sixth.Width(), 40);
  // Four pooled, one idle (fifth): resized and reused.
  TBGRABitmap& resized = pool.LockBitmapBySize(50, 10);
  EXPECT_EQ(&resized, &fifth);
  EXPECT_EQ(resized.Width(), 50);
  EXPECT_EQ(resized.Height(), 10);
  EXPECT_EQ(pool.Count(), 4);
  EXPECT_EQ(pool.LockedCount(), 4);
}

TEST(BitmapPool, ReservationsFromManyThreadsNeverShareABitmap) {
  TBitmapPool pool;
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::atomic<int> shared{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      std::mt19937 random(123 + t);
      for (int round = 0; round < kRounds; ++round) {
        const int32_t width = 4 + int32_t(random() % 3);
        TPooledBitmap pooled(pool, width, 4);
        TBGRABitmap& bitmap = pooled.Bitmap();
        if (bitmap.Width() != width || bitmap.Height() != 4)
          ++shared;
        // Our mark must survive until we give the bitmap back.
        const uint32_t mark = uint32_t(t) << 16 | uint32_t(round);
        for (int32_t x = 0; x < width; ++x)
          bitmap.SetPixel(x, 0, mark);
        std::this_thread::yield();
        for (int32_t x = 0; x < width; ++x)
          if (bitmap.Pixel(x, 0) != mark)
            ++shared;
      }
    });
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(shared.load(), 0);
  EXPECT_EQ(pool.LockedCount(), 0);
}

TEST(BitmapPool, TheProcessPoolIsOne) {
  EXPECT_EQ(&BitmapPool(), &BitmapPool());
  TPooledBitmap a(BitmapPool(), 3, 3);
  EXPECT_EQ(BitmapPool().LockedCount(), 1);
}

} // namespace bitmappool_test
} // namespace
} // namespace qv::fontengine
