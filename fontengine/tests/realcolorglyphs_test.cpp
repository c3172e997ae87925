// The COLR glyphs of Amiri Quran Colored as fontTools reads its COLR and
// CPAL tables: drawn layer by layer in the palette's colours, each layer as
// its glyph draws alone, and the colour metric issue exactly where a layer
// glyph's advance differs from the colour glyph's.
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/shaping/drawing.h"
#include "fontengine/tools/engine-probe/tablewalker.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace realcolorglyphs_test {

// The test runs in two passes over the script's dump. The first reads the palette colours from its
// opening line, then one colour glyph per line, and adds each layer both to the font and to a
// reference list. The second draws every colour glyph on a recording canvas and matches the
// recorded calls, in order, with its layer glyphs drawn one at a time. The layers have to be added
// before anything is drawn.
constexpr const char* kScript = QV_FONTENGINE_TEST_DATA "/../colr_layers.py";
constexpr const char* kAmiri = "usr/share/fonts/opentype/fonts-hosny-amiri/AmiriQuranColored.ttf";

// Entry is an index into the palette, except that 0xFFFF selects the foreground colour.
struct TColorLayerRef {
  int32_t Glyph = 0;
  int32_t Entry = 0;
  int32_t Advance = 0;
};

struct TColorGlyphRef {
  int32_t Glyph = 0;
  int32_t Advance = 0;
  std::vector<TColorLayerRef> Layers;
};

// Coordinates are compared exactly, without a tolerance, since both paths come from the same
// drawing code with the same options. The size checks come first because the loops index both
// sides by the size of one.
bool SamePath(const TRecordingPathData& a, const TRecordingPathData& b) {
  if (a.Commands().size() != b.Commands().size())
    return false;
  for (size_t i = 0; i < a.Commands().size(); ++i) {
    const TPathCommand &x = a.Commands()[i], &y = b.Commands()[i];
    if (x.Kind != y.Kind || x.Points.size() != y.Points.size())
      return false;
    for (size_t k = 0; k < x.Points.size(); ++k)
      if (x.Points[k].X != y.Points[k].X || x.Points[k].Y != y.Points[k].Y)
        return false;
  }
  return true;
}

TEST(RealColorGlyphs, AmiriQuranColoredDrawsAsItsColrAndCpalTables) {
  QV_CORPUS_FILE(file, "fonts-hosny-amiri", kAmiri);
  int code = -1;
  std::istringstream dump(::qv::testing::RunProgram({"/usr/bin/python3", kScript, file.string()}, &code));
  ASSERT_EQ(code, 0);
  probe::TProbeFont probe(file);
  TFontContainer& font = probe.Font();

  TFontPalette palette;
  palette.ForegroundColor = 0xFF101010;
  std::string line;
  std::getline(dump, line);
  std::istringstream colors(line);
  for (std::string c; colors >> c;)
    palette.Add(uint32_t(std::stoul(c, nullptr, 16)));
  ASSERT_EQ(palette.Count(), 4);

  std::vector<TColorGlyphRef> refs;
  while (std::getline(dump, line)) {
    std::istringstream fields(line);
    TColorGlyphRef ref;
    std::string layers;
    fields >> ref.Glyph >> ref.Advance >> layers;
    std::istringstream entries(layers);
    // An entry "12:0:600" gives glyph 12, palette entry 0 and advance 600; the separators are read
    // into colon and not checked.
    for (std::string entry; std::getline(entries, entry, ',');) {
      TColorLayerRef layer;
      char colon = 0;
      std::istringstream(entry) >> layer.Glyph >> colon >> layer.Entry >> colon >> layer.Advance;
      ref.Layers.push_back(layer);
      font.Glyphs(ref.Glyph).ColorGlyphs().Add(font.Glyphs(layer.Glyph), layer.Entry);
    }
    refs.push_back(ref);
  }
  ASSERT_GT(refs.size(), 600u);

  TFontMaster& master = *font.FontMasters().DefaultMaster();
  TOutlineDrawOptions options;
  options.FillOutline = true;
  TOutlinePositionScaleTransformData position;
  int layersDrawn = 0, foreground = 0, issues = 0;
  for (const TColorGlyphRef& ref : refs) {
    TGlyphContainer& glyph = font.Glyphs(ref.Glyph);
    TRecordingCanvas canvas;
    glyph.ColorGlyphs().DrawOnBitmap(canvas, options, position, master, palette);
    // Counts the calls matched so far. It falls behind the layer index when a layer draws nothing:
    // of three layers with an empty second one, the first and third match calls 0 and 1.
    size_t call = 0;
    bool otherAdvance = false;
    for (const TColorLayerRef& layer : ref.Layers) {
      // Taken before the empty layer is skipped below, so a layer without outline still counts for
      // the metrics issue.
      otherAdvance = otherAdvance || layer.Advance != ref.Advance;
      TRecordingCanvas alone;
      font.Glyphs(layer.Glyph).Layers().Items(0).DrawOnBitmap(alone, options, position);
      if (alone.Calls().empty())
        continue;  // a layer glyph without outline draws nothing
      ASSERT_LT(call, canvas.Calls().size()) << ref.Glyph;
      const TRecordingCanvas::TCall& drawn = canvas.Calls()[call++];
      const uint32_t expected = layer.Entry == 0xFFFF ? palette.ForegroundColor : palette.Items(layer.Entry);
      EXPECT_EQ(drawn.Color, expected) << ref.Glyph;
      EXPECT_TRUE(SamePath(drawn.Path, alone.Calls()[0].Path)) << ref.Glyph << " layer glyph " << layer.Glyph;
      foreground += layer.Entry == 0xFFFF;
      ++layersDrawn;
    }
    // Catches calls left over after the last layer.
    EXPECT_EQ(call, canvas.Calls().size()) << ref.Glyph;
    EXPECT_EQ(glyph.HasColorMetricsIssues(), otherAdvance) << ref.Glyph;
    issues += otherAdvance;
  }
  // These floors keep the test from passing without having met enough layers, a foreground layer
  // and differing advances.
  EXPECT_GT(layersDrawn, 1000);
  EXPECT_GT(foreground, 0);
  EXPECT_GT(issues, 10);
}

} // namespace realcolorglyphs_test
} // namespace
} // namespace qv::fontengine
