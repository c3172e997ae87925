#pragma once
// FreeType's own bitmaps of a font's glyphs, through python3-freetype: the
// oracle that drawn glyphs are held against.
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace qv::desktop::testing {

// FreeType's bitmaps at a pixel size: unhinted coverage, or with "color" the
// COLR glyphs in BGRA (palette 0, black foreground; a glyph without colour
// layers comes as coverage). Without a fifth argument every glyph of the
// mode at the pen; with one ("glyph:dx:dy,...", the pen's offset in 1/64
// pixel, x to the right and y down) those glyphs in that order, each moved
// by its offset before it is rendered; a sixth ("RRGGBB") is the colour of
// the layers that ask for the foreground. Records: glyph index, bitmap
// left, top, width, rows, bytes a pixel, then the rows unpadded.
inline constexpr const char* kFreeTypeScript = R"(
import struct, sys, freetype
path, size, mode, out = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
face = freetype.Face(path)
face.set_pixel_sizes(0, size)
if len(sys.argv) > 6:
    import ctypes
    class Color(ctypes.Structure):
        _fields_ = [("blue", ctypes.c_ubyte), ("green", ctypes.c_ubyte), ("red", ctypes.c_ubyte),
                    ("alpha", ctypes.c_ubyte)]
    rgb = int(sys.argv[6], 16)
    set_foreground = freetype.raw._lib.FT_Palette_Set_Foreground_Color
    set_foreground.argtypes = [ctypes.c_void_p, Color]
    if set_foreground(ctypes.cast(face._FT_Face, ctypes.c_void_p), Color(rgb & 255, rgb >> 8 & 255, rgb >> 16, 255)):
        sys.exit("no foreground colour")
flags = freetype.FT_LOAD_NO_HINTING | freetype.FT_LOAD_RENDER
if mode == "color":
    flags |= freetype.FT_LOAD_COLOR
if len(sys.argv) > 5:
    glyphs = [tuple(int(v) for v in item.split(":")) for item in sys.argv[5].split(",") if item]
elif mode == "color":
    from fontTools.ttLib import TTFont
    font = TTFont(path)
    glyphs = [(g, 0, 0) for g in sorted(font.getGlyphID(n) for n in font["COLR"].ColorLayers)]
else:
    glyphs = [(g, 0, 0) for g in range(face.num_glyphs)]
with open(out, "wb") as f:
    for g, dx, dy in glyphs:
        face.set_transform(freetype.Matrix(0x10000, 0, 0, 0x10000), freetype.Vector(dx, -dy))
        face.load_glyph(g, flags)
        s = face.glyph
        b = s.bitmap
        bpp = 4 if b.pixel_mode == 7 else 1  # FT_PIXEL_MODE_BGRA
        rows = bytes(b.buffer)
        f.write(struct.pack("<6i", g, s.bitmap_left, s.bitmap_top, b.width, b.rows, bpp))
        for y in range(b.rows):
            f.write(rows[y * b.pitch : y * b.pitch + b.width * bpp])
)";

struct TFreeTypeGlyph {
  int32_t Glyph = 0, Left = 0, Top = 0, Width = 0, Rows = 0, Bpp = 1;
  std::vector<uint8_t> Pixels;
};

// A glyph to render with the pen's offset from a whole pixel (1/64 pixel).
struct TFreeTypePlacement {
  int32_t Glyph = 0, DX = 0, DY = 0;
};

// aForeground: "RRGGBB", or empty for black (only with placed glyphs).
inline std::vector<TFreeTypeGlyph> FreeTypeGlyphs(const std::filesystem::path& aFont, int aSize, const char* aMode,
                                                  const std::vector<TFreeTypePlacement>& aPlaced = {},
                                                  const std::string& aForeground = {}) {
  const std::filesystem::path out = ::qv::testing::ScratchDir("freetype") / "glyphs.bin";
  std::vector<std::string> args = {"/usr/bin/python3", "-c", kFreeTypeScript, aFont.string(),
                                   std::to_string(aSize), aMode, out.string()};
  if (!aPlaced.empty()) {
    std::string placed;
    for (const TFreeTypePlacement& p : aPlaced)
      placed += std::to_string(p.Glyph) + ":" + std::to_string(p.DX) + ":" + std::to_string(p.DY) + ",";
    args.push_back(placed);
    if (!aForeground.empty())
      args.push_back(aForeground);
  }
  int code = -1;
  const std::string printed = ::qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << printed;
  std::ifstream in(out, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<TFreeTypeGlyph> glyphs;
  for (size_t at = 0; at + 24 <= data.size();) {
    int32_t header[6];
    std::memcpy(header, data.data() + at, sizeof header);
    at += sizeof header;
    TFreeTypeGlyph& g = glyphs.emplace_back();
    g.Glyph = header[0], g.Left = header[1], g.Top = header[2], g.Width = header[3], g.Rows = header[4],
    g.Bpp = header[5];
    const size_t n = size_t(g.Width) * size_t(g.Rows) * size_t(g.Bpp);
    if (at + n > data.size()) {
      ADD_FAILURE() << "short record of glyph " << g.Glyph;
      glyphs.pop_back();
      break;
    }
    g.Pixels.assign(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
    at += n;
  }
  return glyphs;
}

} // namespace qv::desktop::testing
