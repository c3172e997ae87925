// How fast the engine's canvas on Qt's painter draws glyphs: every glyph of
// DejaVu Sans at 12 and 48 pixels to the em, each in a scene of its own on
// a cleared 2 x 2 em premultiplied QImage (the engine's outline, filled
// non-zero), against FreeType loading the same glyph unhinted from the same
// font and rendering it (FT_Load_Glyph with FT_LOAD_NO_HINTING,
// FT_Render_Glyph), in the same run. The engine has imported the font
// before the clock starts (a panel imports once and draws on every change);
// FreeType has its face open at the size.
//
// The load of a shared machine changes from second to second, so the two
// sides take turns: kRounds rounds, each a warm-up pass and kPasses timed
// passes of the canvas, then the same of FreeType; a round's ratio is of
// the two best passes. Prints per size glyphs per second of both sides, the
// best times' ratio canvas / FreeType and the median of the rounds' ratios
// (goal: at most 1.5).
//
//   canvas-bench
#include "desktop/panels/glyphcanvas.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "testing/corpus.h"

#include <QImage>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::fontengine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
constexpr int kPasses = 5;

// Where the read results go, so that no work is left out.
volatile int64_t gSink = 0;

struct TEngineSide {
  std::unique_ptr<TFontContainer> Font;
  std::vector<TBaseGlyphLayer*> Layers;
};

double CanvasOnce(const TEngineSide& aEngine, int aSize) {
  QImage image(2 * aSize, 2 * aSize, QImage::Format_ARGB32_Premultiplied);
  desktop::TPainterGlyphCanvas canvas(image);
  TOutlineDrawOptions options;
  options.GlyphOutlineMode = gomFMX_Winding;
  options.FillOutline = true;
  options.FillColor = 0xFF000000;
  TOutlinePositionScaleTransformData transform;
  transform.Scale = double(aSize) / aEngine.Font->UnitsPerEm();
  transform.OriginX = aSize / 2.0;
  transform.OriginY = 1.5 * aSize;
  const auto start = Clock::now();
  for (TBaseGlyphLayer* layer : aEngine.Layers) {
    if (!canvas.BeginScene())
      continue;
    canvas.Clear(0);
    layer->DrawOnBitmap(canvas, options, transform);
    canvas.EndScene();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  gSink = gSink + image.constBits()[image.sizeInBytes() / 2 + 3];
  return seconds;
}

double FreeTypeOnce(FT_Face aFace, int aGlyphs) {
  const auto start = Clock::now();
  int64_t ink = 0;
  for (int g = 0; g < aGlyphs; ++g) {
    if (FT_Load_Glyph(aFace, FT_UInt(g), FT_LOAD_NO_HINTING) != 0)
      continue;
    if (FT_Render_Glyph(aFace->glyph, FT_RENDER_MODE_NORMAL) != 0)
      continue;
    ink += aFace->glyph->bitmap.rows;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  gSink = gSink + ink;
  return seconds;
}

// The best of kPasses after one warm-up pass.
template <class F>
double Best(F&& aOnce) {
  aOnce();
  double best = 1e30;
  for (int i = 0; i < kPasses; ++i)
    best = std::min(best, aOnce());
  return best;
}

} // namespace

int main() {
  const std::filesystem::path file =
      testing::CorpusFile("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  if (file.empty()) {
    std::fprintf(stderr, "canvas-bench: DejaVuSans.ttf missing (run scripts/corpus.sh)\n");
    return 1;
  }
  TEngineSide engine;
  engine.Font = std::make_unique<TFontContainer>();
  {
    TOpenTypeImporter importer(*engine.Font);
    importer.IsReadOnly = true;
    importer.FixGlyphNames = fgnNever;
    importer.ImportFromFile(file.string());
  }
  for (int32_t g = 0; g < engine.Font->Count(); ++g)
    if (TGlyphLayerMaster* layer = engine.Font->Glyphs(g).Layers().DefaultMaster())
      engine.Layers.push_back(layer);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (FT_Init_FreeType(&library) != 0 || FT_New_Face(library, file.c_str(), 0, &face) != 0) {
    std::fprintf(stderr, "canvas-bench: FreeType cannot open %s\n", file.c_str());
    return 1;
  }
  const int glyphs = int(face->num_glyphs);
  std::printf("DejaVu Sans: %d glyphs drawn by the canvas, %d by FreeType\n", int(engine.Layers.size()), glyphs);
  for (const int size : {12, 48}) {
    FT_Set_Pixel_Sizes(face, 0, FT_UInt(size));
    double bestCanvas = 1e30, bestFreeType = 1e30;
    std::vector<double> ratios;
    for (int round = 0; round < kRounds; ++round) {
      const double canvas = Best([&] { return CanvasOnce(engine, size); });
      const double freetype = Best([&] { return FreeTypeOnce(face, glyphs); });
      bestCanvas = std::min(bestCanvas, canvas);
      bestFreeType = std::min(bestFreeType, freetype);
      ratios.push_back(canvas / freetype);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("%2d px: canvas %.0f glyphs/s (%.2f ms), FreeType %.0f glyphs/s (%.2f ms), ratio %.2f, median of "
                "rounds %.2f (goal <= 1.5)\n",
                size, double(engine.Layers.size()) / bestCanvas, bestCanvas * 1e3, glyphs / bestFreeType,
                bestFreeType * 1e3, bestCanvas / bestFreeType, ratios[ratios.size() / 2]);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return 0;
}
