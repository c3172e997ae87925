/*
 * Draws a fixed line of text with one font into a throwaway canvas, to find out whether FreeType
 * can open, size and rasterise it. TrialRender opens the face on its thread's own library, picks a
 * size, then loads glyph after glyph and hands each bitmap to Blend. The canvas is dropped on
 * return, so the caller learns only the result code. A glyph that fails to load is skipped and
 * does not change that code.
 */
#include "desktop/client/glyphwarden/fontcache/trialrender.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

namespace qv::desktop {

namespace {

constexpr std::string_view kTrialText = "1!_{]bdpXHeEaAQPDByYjWgq\\|~',./";
constexpr int kWidth = 500;
constexpr int kHeight = 100;

// One FreeType library per thread: a library serves one thread at a time.
struct TLibrary {
  FT_Library Handle = nullptr;
  TLibrary() {
    // A failed start leaves null, so the destructor skips it and each later call on this thread
    // returns NoFont.
    if (FT_Init_FreeType(&Handle) != 0)
      Handle = nullptr;
  }
  ~TLibrary() {
    if (Handle != nullptr)
      FT_Done_FreeType(Handle);
  }
};

struct TFaceCloser {
  void operator()(FT_Face aFace) const { FT_Done_Face(aFace); }
};

// Coverage of aBitmap added into the canvas at (aX, aY) (top left).
void Blend(std::vector<unsigned char>& aCanvas, const FT_Bitmap& aBitmap, int aX, int aY) {
  const int bytesPerPixel = aBitmap.pixel_mode == FT_PIXEL_MODE_BGRA ? 4 : 1;
  for (unsigned row = 0; row < aBitmap.rows; ++row) {
    const int y = aY + static_cast<int>(row);
    // Pixels off the canvas are dropped here, after FreeType has already rasterised the whole
    // glyph.
    if (y < 0 || y >= kHeight)
      continue;
    const unsigned char* line = aBitmap.buffer + static_cast<std::ptrdiff_t>(row) * aBitmap.pitch;
    for (unsigned column = 0; column < aBitmap.width; ++column) {
      const int x = aX + static_cast<int>(column);
      if (x < 0 || x >= kWidth)
        continue;
      // Mono packs eight pixels to a byte, leftmost in the high bit: column 10 is byte 1, mask
      // 0x20. BGRA keeps alpha last: column 2 reads byte 11.
      unsigned char coverage = 0;
      if (aBitmap.pixel_mode == FT_PIXEL_MODE_MONO)
        coverage = (line[column / 8] & (0x80 >> (column % 8))) ? 255 : 0;
      else if (aBitmap.pixel_mode == FT_PIXEL_MODE_GRAY || aBitmap.pixel_mode == FT_PIXEL_MODE_BGRA)
        coverage = line[column * static_cast<unsigned>(bytesPerPixel) + static_cast<unsigned>(bytesPerPixel - 1)];
      unsigned char& pixel = aCanvas[static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x)];
      pixel = std::max(pixel, coverage);
    }
  }
}

} // namespace

TTrialRenderResult TrialRender(const char* aData, std::size_t aSize, const std::string& aFile, int aPixelSize) {
  std::vector<unsigned char> canvas;
  try {
    canvas.assign(static_cast<std::size_t>(kWidth) * kHeight, 0);
  } catch (const std::bad_alloc&) {
    return TTrialRenderResult::NoCanvas;
  }
  thread_local TLibrary library;
  if (library.Handle == nullptr || (aSize == 0 && aFile.empty()))
    return TTrialRenderResult::NoFont;
  FT_Face raw = nullptr;
  // Bytes win over the file when both are given. FreeType does not copy them, so aData must stay
  // valid until the face closes at return.
  const FT_Error opened =
      aSize > 0 ? FT_New_Memory_Face(library.Handle, reinterpret_cast<const FT_Byte*>(aData),
                                     static_cast<FT_Long>(aSize), 0, &raw)
                : FT_New_Face(library.Handle, aFile.c_str(), 0, &raw);
  if (opened != 0 || raw == nullptr)
    return TTrialRenderResult::NoFont;
  const std::unique_ptr<FT_FaceRec, TFaceCloser> face(raw);
  // A bitmap-only font draws at the strike nearest to the size.
  if (FT_IS_SCALABLE(face.get())) {
    if (FT_Set_Pixel_Sizes(face.get(), 0, static_cast<FT_UInt>(std::max(1, aPixelSize))) != 0)
      return TTrialRenderResult::NoFont;
  } else {
    if (face->num_fixed_sizes <= 0)
      return TTrialRenderResult::NoFont;
    int best = 0;
    // The strict comparison keeps the earlier strike on a tie: for size 16, heights 12 and 20 give
    // the first.
    for (int i = 1; i < face->num_fixed_sizes; ++i)
      if (std::abs(face->available_sizes[i].height - aPixelSize) < std::abs(face->available_sizes[best].height - aPixelSize))
        best = i;
    if (FT_Select_Size(face.get(), best) != 0)
      return TTrialRenderResult::NoFont;
  }
  // One line, vertically centred on its ascender and descender.
  const long ascender = face->size->metrics.ascender >> 6, descender = face->size->metrics.descender >> 6;
  // Metrics are 26.6 fixed point and the descender is normally negative: 15 and -4 give baseline
  // 55, so the line spans rows 40 to 59.
  const int baseline = static_cast<int>((kHeight + ascender + descender) / 2);
  long pen = 0;
  for (const char c : kTrialText) {
    // A character the font does not map yields index 0, the missing-glyph shape, which is rendered
    // too.
    const FT_UInt glyph = FT_Get_Char_Index(face.get(), static_cast<unsigned char>(c));
    // Light hinting, as Qt asks of FreeType under the desktop's default
    // font configuration ("hintslight").
    if (FT_Load_Glyph(face.get(), glyph, FT_LOAD_RENDER | FT_LOAD_COLOR | FT_LOAD_TARGET_LIGHT) != 0)
      continue;  // as a panel draws nothing for a glyph that does not load
    const FT_GlyphSlot slot = face->glyph;
    Blend(canvas, slot->bitmap, static_cast<int>(pen) + slot->bitmap_left, baseline - slot->bitmap_top);
    pen += slot->advance.x >> 6;
  }
  return TTrialRenderResult::Drawn;
}

} // namespace qv::desktop
