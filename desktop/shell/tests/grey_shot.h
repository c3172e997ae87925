#pragma once
// Grey images for the process tests: cut from a screenshot or read from the
// binary PGM an oracle script wrote, their ink boxes and how far two inks
// differ.
#include "desktop/shell/tests/process_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::glyphwarden::testing {

// Outside the image reads white.
struct Grey {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  int At(int x, int y) const { return x < 0 || y < 0 || x >= width || y >= height ? 255 : pixels[y * width + x]; }
};

// A binary PGM ("P5", 8 bits).
inline Grey ReadPgm(const std::filesystem::path& aFile) {
  Grey grey;
  std::ifstream in(aFile, std::ios::binary);
  std::string magic;
  int maximum = 0;
  in >> magic >> grey.width >> grey.height >> maximum;
  in.get();
  grey.pixels.resize(static_cast<std::size_t>(grey.width) * grey.height);
  in.read(reinterpret_cast<char*>(grey.pixels.data()), static_cast<std::streamsize>(grey.pixels.size()));
  EXPECT_EQ(magic, "P5") << aFile;
  return grey;
}

// A rectangle of a screenshot as luma.
inline Grey Cut(const Shot& aShot, int aLeft, int aTop, int aWidth, int aHeight) {
  Grey grey{aWidth, aHeight, {}};
  for (int y = 0; y < aHeight; ++y)
    for (int x = 0; x < aWidth; ++x) {
      const std::uint32_t p = aShot.Pixel(aLeft + x, aTop + y);
      grey.pixels.push_back(
          static_cast<std::uint8_t>(((p >> 16 & 0xFF) * 299 + (p >> 8 & 0xFF) * 587 + (p & 0xFF) * 114) / 1000));
    }
  return grey;
}

// The ink's box: left, top, right, bottom (right < 0 without ink).
struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;
  int Width() const { return right - left + 1; }
  int Height() const { return bottom - top + 1; }
};

inline Box InkBox(const Grey& aGrey) {
  Box box{aGrey.width, aGrey.height, -1, -1};
  for (int y = 0; y < aGrey.height; ++y)
    for (int x = 0; x < aGrey.width; ++x)
      if (aGrey.At(x, y) < 160) {
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
  return box;
}

// The mean grey difference of two inks laid on each other at their boxes'
// corners, over the larger box and a pixel around it.
inline double MeanDifference(const Grey& aA, const Box& aBoxA, const Grey& aB, const Box& aBoxB) {
  const int width = std::max(aBoxA.Width(), aBoxB.Width()) + 2, height = std::max(aBoxA.Height(), aBoxB.Height()) + 2;
  double sum = 0;
  for (int y = -1; y < height - 1; ++y)
    for (int x = -1; x < width - 1; ++x)
      sum += std::abs(aA.At(aBoxA.left + x, aBoxA.top + y) - aB.At(aBoxB.left + x, aBoxB.top + y));
  return sum / (width * height);
}

} // namespace qv::glyphwarden::testing
