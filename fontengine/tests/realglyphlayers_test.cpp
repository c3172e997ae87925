// Glyph layers filled from real fonts: DejaVu Sans read from glyf and
// written back (against fontTools' decompiler, and reread identically),
// drawn on the recording canvas (against fontTools' RecordingPen), and the
// variable fonts Inter and Karla at every named instance, from their own
// variation data and through generated master layers (against fontTools'
// instancer and FreeType's advances); a master of Inter made compatible
// with the default master again after its contours were disturbed.
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/shaping/drawing.h"
#include "fontengine/tests/outline_font.h"
#include "fontengine/tools/engine-probe/tablewalker.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace qv::fontengine {
namespace {
namespace realglyphlayers_test {

constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kScript = QV_FONTENGINE_TEST_DATA "/../engine_probe_check.py";

std::string Bytes(TMemoryStream& s) { return std::string(reinterpret_cast<const char*>(s.Memory()), size_t(s.Size())); }

// Runs the check script; its report goes to the test log.
void Check(const std::vector<std::string>& aArguments) {
  std::vector<std::string> args = {"/usr/bin/python3", kScript};
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  int code = -1;
  const std::string report = ::qv::testing::RunProgram(args, &code);
  EXPECT_EQ(code, 0) << report;
  std::cout << report;
}

// engine-probe's JSON for the font, written to aOut.
void Probe(const std::vector<std::string>& aArguments, const std::filesystem::path& aOut) {
  std::vector<std::string> args = {QV_ENGINE_PROBE};
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  std::ofstream(aOut) << ::qv::testing::RunProgram(args);
}

TEST(RealGlyphLayers, DejaVuGlyfDataReadsAndWritesAsFontToolsDecompilesIt) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  const auto dir = ::qv::testing::ScratchDir("dejavu");
  Probe({font, "--write-glyf", (dir / "glyf.bin").string()}, dir / "default.json");
  Check({"default", font, (dir / "default.json").string()});
  Check({"glyf", font, (dir / "glyf.bin").string()});
}

TEST(RealGlyphLayers, DejaVuGlyfEntriesRereadIdentically) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  probe::TProbeFont probe(font);
  TFontContainer& container = probe.Font();
  TFontMaster& master = *container.FontMasters().DefaultMaster();
  TGlyphLayers& scratch = container.AddGlyph("scratch").Layers();
  TOutlineBase& back = scratch.AddMaster(master).Outline();
  int failures = 0, composites = 0;
  for (int32_t g = 0; g + 1 < container.Count(); ++g) {
    TOutlineBase& outline = container.Glyphs(g).Layers().Items(0).Outline();
    TMemoryStream first, second;
    outline.SaveToStreamTTF(first, false, true, false);
    back.LoadFromGlyfStream(first, g, 0, first.Size());
    back.InitCompositeConnections();
    back.SaveToStreamTTF(second, false, true, false);
    composites += outline.GlyphType() == gtComposite;
    const bool same = Bytes(first) == Bytes(second) && back.NumberOfPoints() == outline.NumberOfPoints() &&
                      back.NumberOfComponentsElements() == outline.NumberOfComponentsElements();
    if (!same && ++failures <= 10)
      ADD_FAILURE() << "glyph " << g;
  }
  EXPECT_EQ(failures, 0);
  EXPECT_GT(composites, 100);
}

TEST(RealGlyphLayers, DejaVuLayersDrawWhatRecordingPenDraws) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", kDejaVu);
  auto exported = testing::ExportGlyphElements(font, ::qv::testing::ScratchDir("pen") / "glyphs.bin");
  probe::TProbeFont probe(font);
  TFontContainer& container = probe.Font();
  ASSERT_EQ(container.Count(), exported->Font.Count());
  TOutlineDrawOptions options;
  options.FillOutline = true;
  TOutlinePositionScaleTransformData transform;
  transform.FlipY = false;
  int failures = 0;
  for (int32_t g = 0; g < container.Count(); ++g) {
    TRecordingCanvas canvas;
    container.Glyphs(g).Layers().Items(0).DrawOnBitmap(canvas, options, transform);
    TRecordingPathData drawn;
    if (!canvas.Calls().empty()) {
      ASSERT_EQ(canvas.Calls().size(), 1u);
      EXPECT_EQ(canvas.Calls()[0].Kind, TRecordingCanvas::ckFill);
      drawn = canvas.Calls()[0].Path;
    }
    std::string why;
    if (!testing::SameDrawing(testing::CanonicalFromPath(drawn, true),
                              testing::CanonicalFromPen(exported->Decomposed[size_t(g)]), 1e-2, why) &&
        ++failures <= 10)
      ADD_FAILURE() << "glyph " << g << ": " << why;
  }
  EXPECT_EQ(failures, 0);
}

// Every glyph at every named instance, from its gvar data and through
// master layers generated at every peak tuple.
void CheckInstances(const std::filesystem::path& aFont) {
  const auto dir = ::qv::testing::ScratchDir("instances");
  Probe({aFont, "--instances", "--source", "gvar"}, dir / "gvar.json");
  Probe({aFont, "--instances", "--source", "masters"}, dir / "masters.json");
  Check({"instances", aFont, (dir / "gvar.json").string(), (dir / "masters.json").string(), "--jobs", "2"});
}

TEST(RealGlyphLayers, KarlaEqualsTheInstancerAtEveryNamedInstance) {
  QV_CORPUS_FILE(font, "fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf");
  CheckInstances(font);
}

TEST(RealGlyphLayers, InterEqualsTheInstancerAtEveryNamedInstance) {
  QV_CORPUS_FILE(font, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  CheckInstances(font);
}

// Every point of every contour in order: x, y, on-curve.
using TNodes = std::vector<std::tuple<double, double, bool>>;
TNodes Nodes(TOutlineBase& aOutline) {
  TNodes nodes;
  TOutlineContours& contours = aOutline.Elements().OutlineContours();
  for (int32_t c = 0; c < contours.Count(); ++c)
    for (int32_t i = 0; i < contours[c]->Count(); ++i) {
      const TTrueTypePoint& p = *contours[c]->Items(i);
      nodes.emplace_back(p.Coordinate.X, p.Coordinate.Y, p.OnCurve);
    }
  return nodes;
}

TNodes NodesAt(TGlyphLayers& aLayers, const TBaseLayer& aLocation) {
  return Nodes(aLayers.InstanceNeededEx(aLocation)->Layer().Outline());
}

// On the heaviest master of some of Inter's glyphs, one contour reversed and
// another starting some points further on: the layers no longer
// interpolate. Made compatible with the default master, that master has its
// own outline back point for point, and the glyph's instances are what they
// were.
TEST(RealGlyphLayers, InterMastersMadeCompatibleAgainHaveTheirOutlinesBack) {
  QV_CORPUS_FILE(file, "fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf");
  TFontContainer font;
  TOpenTypeImporter importer(font);
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(file.string());
  TVarTuple heaviest, between;
  for (double v : {1.0, 0.0})
    heaviest.Add(v);
  for (double v : {0.37, 0.0})
    between.Add(v);
  const TLayerInterpolated heaviestLayer(heaviest), betweenLayer(between);
  const TBaseLayer& defaultLocation = *font.FontMasters().DefaultMaster();
  struct TCase {
    char32_t Character;
    int32_t Reversed, Rotated, By;
  };
  // Contours of other shapes, of one shape (the counters of 8, the rings
  // of %), and outer contours.
  for (const TCase& c : {TCase{'B', 0, 1, 3}, TCase{'R', 1, 0, 5}, TCase{'a', 1, 0, 7}, TCase{'8', 1, 2, 2},
                         TCase{'%', 3, 1, 2}}) {
    SCOPED_TRACE(std::string(1, char(c.Character)));
    int32_t entry = -1;
    ASSERT_TRUE(font.Characters().Find(c.Character, entry));
    TGlyphLayers& layers = font.Characters().GetItem(entry).Glyph().Layers();
    TGlyphLayerMaster* bold = layers.FindByLayer(heaviestLayer);
    TGlyphLayerMaster* regular = layers.DefaultMaster();
    ASSERT_TRUE(bold && regular && bold != regular);
    ASSERT_TRUE(layers.CompatibleLayers());
    const TNodes boldBefore = Nodes(bold->Outline()), regularBefore = Nodes(regular->Outline());
    const TNodes betweenBefore = NodesAt(layers, betweenLayer);
    ASSERT_EQ(betweenBefore.size(), regularBefore.size());
    EXPECT_NE(betweenBefore, regularBefore);

    TOutlineContours& contours = bold->Outline().Elements().OutlineContours();
    ASSERT_GT(contours.Count(), std::max(c.Reversed, c.Rotated));
    contours[c.Reversed]->ChangeDirection();
    contours[c.Rotated]->SetFirstPoint(c.By);
    bold->Outline().Changed();
    EXPECT_FALSE(layers.CompatibleLayers());
    EXPECT_TRUE(layers.AllowMakeCompatible());
    EXPECT_NE(NodesAt(layers, betweenLayer), betweenBefore);

    bold->MakeCompatible();
    EXPECT_TRUE(layers.CompatibleLayers());
    EXPECT_TRUE(layers.InterpolationIssues().Empty());
    EXPECT_TRUE(layers.InterpolationIssuesExtended().Empty());
    EXPECT_EQ(Nodes(bold->Outline()), boldBefore);
    EXPECT_EQ(NodesAt(layers, defaultLocation), regularBefore);
    EXPECT_EQ(NodesAt(layers, betweenLayer), betweenBefore);
    // The default master follows nothing: made compatible with itself it stays.
    regular->MakeCompatible();
    EXPECT_EQ(Nodes(regular->Outline()), regularBefore);
  }
}

} // namespace realglyphlayers_test
} // namespace
} // namespace qv::fontengine
