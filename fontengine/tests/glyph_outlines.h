#pragma once
// Glyph outlines of a real font with fontTools' reference measures, exported
// point by point by glyph_outlines.py (see there for the file layout) and
// read back into contour sets through the contours' own project-stream form.
// Used by the outline geometry tests and benchmarks.
#include "fontengine/geometry/outlinecontours.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace qv::fontengine::testing {

struct TGlyphOutline {
  int32_t GlyphId = 0;
  bool HasBounds = false;
  // fontTools' ControlBoundsPen and BoundsPen boxes (Top is the smaller Y).
  TDoubleRect ControlBounds;
  TDoubleRect Bounds;
  // Per contour: AreaPen's signed area (negative for clockwise) and the
  // point count after fontTools.cu2qu (-1 when not asked for).
  std::vector<double> Areas;
  std::vector<int32_t> Cu2quPoints;
  std::unique_ptr<TOutlineContours> Contours;
};

struct TGlyphOutlineOptions {
  int Face = 0;
  int Limit = 0;          // 0: every glyph
  double Cu2qu = 0;       // 0: no cu2qu counts
  bool Reference = true;  // pens' boxes and areas
};

// Runs the export with /usr/bin/python3 into aOutFile and reads it. Throws
// std::runtime_error when the export fails.
std::vector<TGlyphOutline> ExportGlyphOutlines(const std::filesystem::path& aFont, const TGlyphOutlineOptions& aOptions,
                                               const std::filesystem::path& aOutFile);
std::vector<TGlyphOutline> ReadGlyphOutlines(const std::filesystem::path& aFile);

} // namespace qv::fontengine::testing
