// The splash pays the glyph drawing's first-use cost: showing it paints the
// warm-up scene once, on the canvas the program installed.
#include "desktop/shell/tests/shell_fixture.h"

#include "fontengine/shaping/bitmappool.h"
#include "fontengine/shaping/drawing.h"

#include <memory>
#include <vector>

namespace qv::glyphwarden::testing {
namespace {
namespace splashwarmup_test {

class SplashWarmUp : public ShellFixture {};

TEST_F(SplashWarmUp, ShowingTheSplashPaintsTheWarmUpSceneOnce) {
  // The canvases outlive their bitmaps: only their calls are read.
  std::vector<std::shared_ptr<fontengine::TRecordingCanvas>> canvases;
  std::vector<int32_t> widths;
  fontengine::TCanvasFactory previous = fontengine::SetCanvasFactory([&](fontengine::TBGRABitmap& aBitmap) {
    auto canvas = std::make_shared<fontengine::TRecordingCanvas>(aBitmap);
    canvases.push_back(canvas);
    widths.push_back(aBitmap.Width());
    return canvas;
  });
  std::size_t whileShown = 0;
  const SplashRun run =
      RunSplash("/nonexistent/libNimbrel.so", [&](forms::TSplashScreen&) { whileShown = canvases.size(); });
  fontengine::SetCanvasFactory(std::move(previous));
  EXPECT_NE(run.result, 1);
  EXPECT_EQ(whileShown, 1u);
  ASSERT_EQ(canvases.size(), 1u);
  // A 10 x 10 scene: the clear and a filled and an outlined ellipse.
  EXPECT_EQ(widths[0], 10);
  EXPECT_EQ(canvases[0]->Scenes(), 1);
  std::vector<fontengine::TRecordingCanvas::TKind> kinds;
  for (const auto& call : canvases[0]->Calls())
    kinds.push_back(call.Kind);
  EXPECT_EQ(kinds, (std::vector<fontengine::TRecordingCanvas::TKind>{fontengine::TRecordingCanvas::ckClear,
                                                                      fontengine::TRecordingCanvas::ckFillEllipse,
                                                                      fontengine::TRecordingCanvas::ckStrokeEllipse}));
}

} // namespace splashwarmup_test
} // namespace
} // namespace qv::glyphwarden::testing
