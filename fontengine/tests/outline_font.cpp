/*
 * Loads a script's binary dump of a font into an in-memory test font and reduces outlines to a
 * canonical form in which drawings from different sources can be compared. ExportGlyphElements
 * runs the script, then reads the dump strictly front to back, so reads must keep the order of the
 * stored fields. CanonicalFromPen and CanonicalFromPath feed the same builder, and SameDrawing
 * compares what they return.
 */
#include "fontengine/tests/outline_font.h"

#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "testing/run_program.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace qv::fontengine::testing {

namespace {
namespace outline_font {

// The glyph's own outline, lent to the caller.
class TBorrowedInstance : public TOutlineInstance {
public:
  explicit TBorrowedInstance(TOutlineElements& aElements) : fElements(aElements) {}
  TOutlineElements& Elements() override { return fElements; }

private:
  // A reference, not a copy: edits through the instance change the glyph, and the glyph must
  // outlive the instance.
  TOutlineElements& fElements;
};

} // namespace outline_font
} // namespace

TTestGlyph::TTestGlyph(TTestFont& aFont, std::string aName, int32_t aIndex)
    : fFont(aFont), fName(std::move(aName)), fIndex(aIndex), fOutline(std::make_unique<TOutlineElements>(this)) {}

TOutlineFont& TTestGlyph::FontContainer() { return fFont; }

std::unique_ptr<TOutlineInstance> TTestGlyph::InstanceNeededEx(TBaseLayer*) {
  ++Instances;
  return std::make_unique<outline_font::TBorrowedInstance>(*fOutline);
}

bool TTestGlyph::MainOutlineUsesGlyph(int32_t aGlyphIndex) {
  // An outline met again while it is being examined is a reference cycle.
  if (fChecking)
    return true;
  // Set before the call because UsesGlyph may come back to this glyph through its components; the
  // nested call then ends the recursion by answering true for whatever index was asked.
  fChecking = true;
  const bool uses = fOutline->UsesGlyph(aGlyphIndex);
  fChecking = false;
  return uses;
}

TTestGlyph& TTestFont::AddGlyph(const std::string& aName) {
  // Count() is taken before the vector grows, so it is the new glyph's index; the line below needs
  // Count() - 1 for the same number. Glyphs are held by pointer, so references returned earlier
  // survive growth.
  fGlyphs.push_back(std::make_unique<TTestGlyph>(*this, aName, Count()));
  // emplace keeps the first entry for a repeated name, so a later duplicate can be reached by
  // index only.
  fByName.emplace(aName, Count() - 1);
  return *fGlyphs.back();
}

TOutlineGlyph& TTestFont::Glyph(int32_t aGlyphIndex) {
  if (!ValidGlyphId(aGlyphIndex))
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fGlyphs[size_t(aGlyphIndex)];
}

TOutlineGlyph* TTestFont::GlyphByName(std::string_view aName) { return Find(aName); }

TTestGlyph* TTestFont::Find(std::string_view aName) {
  const auto it = fByName.find(aName);
  return it == fByName.end() ? nullptr : fGlyphs[size_t(it->second)].get();
}

namespace {
namespace outline_font {

std::vector<TPenOperation> ReadOperations(TStream& s) {
  std::vector<TPenOperation> ops(size_t(ReadInt32(s)));
  for (TPenOperation& op : ops) {
    // The byte is the enumerator's position in TCode, so reordering that enum changes how existing
    // dumps are read.
    op.Code = TPenOperation::TCode(ReadByte(s));
    // Read for every operation to keep the stream in step, though a component ignores it and goes
    // on to an index and six numbers.
    const int32_t points = ReadInt32(s);
    op.NoneLast = ReadByte(s) != 0;
    if (op.Code == TPenOperation::AddComponent) {
      op.GlyphIndex = ReadInt32(s);
      double t[6];
      for (double& v : t)
        v = ReadDouble(s);
      // The dump's order differs from the argument order: values 4 and 5 go first, then 0 and 3,
      // then 1 and 2. Composite members are read with the same mapping, so change both together.
      op.Matrix = MakeMatrix(t[4], t[5], t[0], t[3], t[1], t[2]);
      continue;
    }
    for (int32_t i = 0; i < points; ++i) {
      const double x = ReadDouble(s);
      op.Points.push_back({x, ReadDouble(s)});
    }
  }
  return ops;
}

} // namespace outline_font
} // namespace

std::unique_ptr<TExportedFont> ExportGlyphElements(const std::filesystem::path& aFont,
                                                    const std::filesystem::path& aOutFile, int aLimit) {
  std::vector<std::string> args = {"export", aFont.string(), "--out", aOutFile.string()};
  if (aLimit > 0)
    args.insert(args.end(), {"--limit", std::to_string(aLimit)});
  std::string output;
  if (RunGlyphElementsScript(args, output) != 0)
    throw std::runtime_error("glyph element export failed for " + aFont.string() + ": " + output);
  TMemoryStream s;
  s.LoadFromFile(aOutFile.string());
  char magic[4] = {};
  s.ReadBuffer(magic, 4);
  // The second test also consumes the number after the magic, which leaves the stream at the glyph
  // count.
  if (std::string(magic, 4) != "QVGE" || ReadCardinal(s) != 1)
    throw std::runtime_error("not a glyph element export: " + aOutFile.string());
  auto result = std::make_unique<TExportedFont>();
  const uint32_t count = ReadCardinal(s);
  for (uint32_t g = 0; g < count; ++g) {
    std::string name(ReadUInt16(s), '\0');
    s.ReadBuffer(name.data(), int64_t(name.size()));
    TOutlineElements& outline = result->Font.AddGlyph(name).Outline();
    const int32_t elements = ReadInt32(s);
    for (int32_t e = 0; e < elements; ++e) {
      if (ReadByte(s) == 0) {
        auto c = std::make_unique<TContour>(bcQuadraticTTF);
        c->LoadFromProjectStream(s, 3);
        outline.AddPath(std::move(c));
        continue;
      }
      TCompositeMember& m = outline.AddComponent().Component();
      // Just a number for now, since the glyph it names may come later in the dump.
      m.GlyphIndexOrg = uint16_t(ReadInt32(s));
      double t[6];
      for (double& v : t)
        v = ReadDouble(s);
      m.SetMatrix(MakeMatrix(t[4], t[5], t[0], t[3], t[1], t[2]));
    }
    // Both lists get one entry per glyph, empty or not, so they share the font's indices. The
    // plain list is stored first.
    result->Plain.push_back(outline_font::ReadOperations(s));
    result->Decomposed.push_back(outline_font::ReadOperations(s));
  }
  // Runs after the reading loop because a component can refer to a glyph with a higher index.
  for (int32_t g = 0; g < result->Font.Count(); ++g)
    result->Font[g].Outline().InitCompositeConnections();
  return result;
}

int RunGlyphElementsScript(const std::vector<std::string>& aArguments, std::string& aOutput) {
  std::vector<std::string> args = {"/usr/bin/python3", QV_GLYPH_ELEMENTS_SCRIPT};
  args.insert(args.end(), aArguments.begin(), aArguments.end());
  // Starts nonzero so that a run which sets no exit code counts as failed.
  int code = -1;
  aOutput = ::qv::testing::RunProgram(args, &code);
  return code;
}

// --- Canonical drawings ------------------------------------------------------------------------------

namespace {
namespace outline_font {

// Collects contours from pen-like calls. Move has to come before a contour's first Segment, as it
// sets the point that segment starts from.
class TCanonicalBuilder {
public:
  std::vector<TCanonicalContour> Contours;

  void Move(const TCoordinatePoint& p) {
    Close();
    fStart = fCurrent = p;
    fOpen = true;
  }
  void Segment(std::vector<TCoordinatePoint> aPoints) {
    // Callers pass only controls and end. After Move to (0,0), Segment({(10,0)}) stores
    // (0,0),(10,0).
    aPoints.insert(aPoints.begin(), fCurrent);
    fCurrent = aPoints.back();
    // Lines of no length draw nothing.
    if (aPoints.size() == 2 && aPoints[0] == aPoints[1])
      return;
    fSegments.push_back(std::move(aPoints));
  }
  void Close() {
    if (!fOpen)
      return;
    // Draws the closing line. If the pen is already back at the start, Segment drops it, so
    // explicit and implied closing lines give the same contour.
    Segment({fStart});
    // A move with nothing drawn still adds an empty contour, which counts in SameDrawing.
    Contours.push_back(std::move(fSegments));
    fSegments.clear();
    fOpen = false;
  }

private:
  TCoordinatePoint fStart, fCurrent;
  bool fOpen = false;
  std::vector<std::vector<TCoordinatePoint>> fSegments;
};

} // namespace outline_font
} // namespace

std::vector<TCanonicalContour> CanonicalFromPen(const std::vector<TPenOperation>& aOperations) {
  outline_font::TCanonicalBuilder b;
  for (const TPenOperation& op : aOperations) {
    switch (op.Code) {
    case TPenOperation::MoveTo: b.Move(op.Points[0]); break;
    case TPenOperation::LineTo: b.Segment({op.Points[0]}); break;
    case TPenOperation::CurveTo: b.Segment({op.Points[0], op.Points[1], op.Points[2]}); break;
    case TPenOperation::QCurveTo: {
      // Off-curve points with implied on-curve points between them.
      std::vector<TCoordinatePoint> offs(op.Points.begin(), op.Points.end() - (op.NoneLast ? 0 : 1));
      // Without an on-curve point the loop starts midway between the last and first controls. For
      // (0,0),(10,0),(10,10),(0,10) that is (0,5), and the first segment is (0,5),(0,0),(5,0).
      TCoordinatePoint end = op.NoneLast ? MidPoint(offs.back(), offs.front()) : op.Points.back();
      if (op.NoneLast)
        b.Move(end);
      for (size_t i = 0; i < offs.size(); ++i)
        b.Segment({offs[i], i + 1 < offs.size() ? MidPoint(offs[i], offs[i + 1]) : end});
      break;
    }
    case TPenOperation::ClosePath:
    case TPenOperation::EndPath: b.Close(); break;
    // Components add nothing here, so composites need their decomposed operations to be compared
    // in full.
    case TPenOperation::AddComponent: break;
    }
  }
  b.Close();
  return b.Contours;
}

std::vector<TCanonicalContour> CanonicalFromPath(const TRecordingPathData& aPath, bool aReversed) {
  outline_font::TCanonicalBuilder b;
  auto point = [](const TSinglePoint& p) { return TCoordinatePoint{p.X, p.Y}; };
  for (const TPathCommand& c : aPath.Commands()) {
    std::vector<TCoordinatePoint> pts;
    for (const TSinglePoint& p : c.Points)
      pts.push_back(point(p));
    if (c.Kind == pcMoveTo)
      b.Move(pts[0]);
    else if (c.Kind == pcClose)
      b.Close();
    else
      b.Segment(pts);
  }
  b.Close();
  if (aReversed)
    for (TCanonicalContour& contour : b.Contours) {
      // Both levels must be reversed for the segments to stay joined: AB, BC, CA becomes AC, CB,
      // BA.
      std::reverse(contour.begin(), contour.end());
      for (auto& segment : contour)
        std::reverse(segment.begin(), segment.end());
    }
  return b.Contours;
}

bool SameDrawing(const std::vector<TCanonicalContour>& a, const std::vector<TCanonicalContour>& b, double aTolerance,
                 std::string& aWhy) {
  if (a.size() != b.size()) {
    aWhy = std::to_string(a.size()) + " contours against " + std::to_string(b.size());
    return false;
  }
  auto same = [&](const std::vector<TCoordinatePoint>& x, const std::vector<TCoordinatePoint>& y) {
    // A line and a curve differ by point count, even if they cover the same path.
    if (x.size() != y.size())
      return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (std::fabs(x[i].X - y[i].X) > aTolerance || std::fabs(x[i].Y - y[i].Y) > aTolerance)
        return false;
    return true;
  };
  for (size_t c = 0; c < a.size(); ++c) {
    const size_t n = a[c].size();
    // Two empty contours match here, because the loop below does not run for them.
    bool found = n == b[c].size() && n == 0;
    // Tries each segment of a as the partner of b's first. With n = 4 and r = 1, segments 1,2,3,0
    // of a meet 0,1,2,3 of b. Direction is not tried, so opposite windings have to be reversed
    // beforehand.
    for (size_t r = 0; r < n && !found && n == b[c].size(); ++r) {
      found = true;
      for (size_t i = 0; i < n && found; ++i)
        found = same(a[c][(i + r) % n], b[c][i]);
    }
    if (!found) {
      aWhy = "contour " + std::to_string(c) + " differs (" + std::to_string(n) + " segments against " +
             std::to_string(b[c].size()) + ")";
      return false;
    }
  }
  return true;
}

} // namespace qv::fontengine::testing
