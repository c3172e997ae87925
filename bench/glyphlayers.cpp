// How fast glyph layers are generated at a location: every glyph of Inter
// at one named instance, each asked for its layer (InstanceNeededEx, the
// glyph's interpolator built over master layers generated from the gvar
// data) and drawn into a recording path, against fontTools drawing the same
// glyphs at the same location into a RecordingPen, in the same run. Prints
// both times and their ratio, for the first pass (interpolators built) and
// the best of three later passes.
//
//   glyphlayers-bench [FONT [INSTANCE]]
#include "fontengine/geometry/pathdata.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/tools/engine-probe/tablewalker.h"
#include "foundation/utils/initializer.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

using namespace qv;
using namespace qv::fontengine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kScript = R"(
import sys, time
from fontTools.ttLib import TTFont
from fontTools.pens.recordingPen import RecordingPen
font = TTFont(sys.argv[1])
axes = [a.axisTag for a in font["fvar"].axes]
location = dict(zip(axes, font["fvar"].instances[int(sys.argv[2])].coordinates.values()))
best = None
for run in range(4):
    start = time.perf_counter()
    glyphs = TTFont(sys.argv[1], lazy=True).getGlyphSet(location=location) if run == 0 else glyphs
    for name in font.getGlyphOrder():
        glyphs[name].draw(RecordingPen())
    elapsed = time.perf_counter() - start
    if run == 0:
        first = elapsed
    else:
        best = elapsed if best is None else min(best, elapsed)
print(first, best)
)";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int Run(int argc, char** argv) {
  std::string font = argc > 1 ? argv[1] : "";
  if (font.empty())
    font = ::qv::testing::CorpusFile("fonts-inter-variable", "usr/share/fonts/truetype/inter-vf/Inter.var.ttf").string();
  if (font.empty()) {
    std::fprintf(stderr, "glyphlayers-bench: Inter.var.ttf not found (run scripts/corpus.sh)\n");
    return 1;
  }
  const int instance = argc > 2 ? std::stoi(argv[2]) : 4;
  probe::TProbeFont probe(font);
  if (instance < 0 || size_t(instance) >= probe.Instances().size()) {
    std::fprintf(stderr, "glyphlayers-bench: no named instance %d\n", instance);
    return 1;
  }
  probe.GenerateMasters();
  TFontContainer& container = probe.Font();
  TLayerInterpolated location(probe.Normalize(probe.Instances()[size_t(instance)].User));
  TOutlineDrawOptions options;
  TCM identity;
  IdentityMatrix(identity);
  size_t commands = 0;
  auto pass = [&] {
    const auto start = Clock::now();
    for (int32_t g = 0; g < container.Count(); ++g) {
      auto layer = container.Glyphs(g).Layers().InstanceNeededEx(location);
      TRecordingPathData closed, open;
      layer->Layer().Outline().Elements().AddToPath(closed, open, options, identity);
      commands += closed.Commands().size();
    }
    return Seconds(Clock::now() - start);
  };
  const double first = pass();
  double best = pass();
  for (int i = 0; i < 2; ++i)
    best = std::min(best, pass());
  const std::string reference =
      ::qv::testing::RunProgram({"/usr/bin/python3", "-c", kScript, font, std::to_string(instance)});
  double toolsFirst = 0, toolsBest = 0;
  if (std::sscanf(reference.c_str(), "%lf %lf", &toolsFirst, &toolsBest) != 2) {
    std::fprintf(stderr, "glyphlayers-bench: fontTools answered %s\n", reference.c_str());
    return 1;
  }
  std::printf("%d glyphs at named instance %d (%zu path commands)\n", container.Count(), instance, commands);
  std::printf("first pass: engine %.3f s, fontTools %.3f s, ratio %.3f\n", first, toolsFirst, first / toolsFirst);
  std::printf("best later pass: engine %.3f s, fontTools %.3f s, ratio %.3f\n", best, toolsBest, best / toolsBest);
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  TUnitInitializer::RegisterDone();
  TUnitInitializer::Initialize();
  const int code = Run(argc, argv);
  TUnitInitializer::Finalize();
  return code;
}
