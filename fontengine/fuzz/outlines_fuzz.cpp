// The outline readers over truncated and mutated input: element streams
// (project and universal), the index stream, the undo records of point
// moves and deletions, the selection copy streams and the older component
// record. Every failure must be one of the readers' own errors, and the
// outline a read leaves behind must draw, stream and decompose or fail with
// one of those errors.
// Run under AddressSanitizer in the sanitizer build (scripts/test.sh).
#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/geometry/pathdata.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/tests/outline_font.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {
namespace outlines_fuzz {

using namespace qv;
using namespace qv::fontengine;
using namespace qv::fontengine::testing;

void Survives(const std::function<void()>& aRead) {
  try {
    aRead();
  } catch (const EStreamError&) {
  } catch (const FontException&) {
  } catch (const EArgumentOutOfRangeException&) {
  }
}

// Glyph "a" with paths of both kinds, an open contour and a component of
// "b&c" (whose own outline has a component of "d").
struct TFixture {
  TTestFont Font;
  TTestGlyph& A = Font.AddGlyph("a");
  TTestGlyph& B = Font.AddGlyph("b&c");
  TTestGlyph& D = Font.AddGlyph("d");

  TFixture() {
    AddPath(D.Outline(), bcQuadraticTTF, 0, true);
    AddPath(B.Outline(), bcCubicCFF, 50, true);
    B.Outline().AddComponent().Component().SetGlyph(&D);
    AddPath(A.Outline(), bcQuadraticTTF, 0, true);
    TCompositeMember& m = A.Outline().AddComponent().Component();
    m.SetGlyph(&B);
    m.SetMatrix(MakeMatrix(100, -20, 0.5, 1.5, 0.25, 0));
    m.OppositeDirection = true;
    AddPath(A.Outline(), bcCubicCFF, 300, true);
    AddPath(A.Outline(), bcQuadraticTTF, 600, false);
  }

  static void AddPath(TOutlineElements& aOutline, TBezierCurve aKind, double x, bool aClosed) {
    TContour& c = aOutline.AddPath(aKind).Contour();
    c.SetClosed(aClosed);
    c.AddNewPointDouble(x, 0, true);
    c.AddNewPointDouble(x, 100, false);
    c.AddNewPointDouble(x + 100, 100, aKind == bcQuadraticTTF);
    c.AddNewPointDouble(x + 100, 0, true);
  }
};

// What a read left behind is used as the editor would use it.
void UseOutline(TOutlineElements& aOutline) {
  TRecordingPathData closed, open;
  TCM identity;
  IdentityMatrix(identity);
  aOutline.AddToPath(closed, open, TOutlineDrawOptions{}, identity);
  TOutlineElements flat(aOutline.Parent());
  aOutline.Decompose(flat);
  aOutline.OutlineContours();
  aOutline.CalcBoundings(12);
  TMemoryStream s;
  aOutline.SaveToStreamEx(s);
  aOutline.SaveToStreamUniversal(s);
  std::vector<std::string> glif;
  aOutline.ExportToUFO(glif);
}

struct TInput {
  const char* Name;
  std::string Bytes;
  std::function<void(TFixture&, TStream&)> Read;
};

std::vector<TInput> Inputs(TFixture& f) {
  TOutlineElements& a = f.A.Outline();
  std::vector<TInput> inputs;
  inputs.push_back({"project", Saved([&](TStream& s) { a.SaveToStreamEx(s); }),
                    [](TFixture& x, TStream& s) { x.A.Outline().LoadFromStreamEx(s); }});
  inputs.push_back({"universal", Saved([&](TStream& s) { a.SaveToStreamUniversal(s); }),
                    [](TFixture& x, TStream& s) { x.A.Outline().LoadFromStreamUniversal(s); }});
  a.ForceValidIndexes();
  a.Move(0, 3);
  inputs.push_back({"indexes", Saved([&](TStream& s) { a.SaveIndexesToStream(s); }),
                    [](TFixture& x, TStream& s) { x.A.Outline().RestoreIndexesFromStream(s); }});
  a.Move(3, 0);
  a[0].AsPath()->Contour()[1]->Flags.Include(ttpfSelected);
  a[2].AsPath()->Contour()[2]->Flags.Include(ttpfC1);
  inputs.push_back({"moved points", Saved([&](TStream& s) { a.SaveMovedPointsUndo(s); }),
                    [](TFixture& x, TStream& s) { x.A.Outline().RestoreMovedPointsUndo(s); }});
  {
    TFixture scratch;
    TOutlineElements& o = scratch.A.Outline();
    o[0].AsPath()->Contour()[2]->MarkForDeletion();
    for (TTrueTypePoint* p : o[3].AsPath()->Contour())
      p->MarkForDeletion();
    inputs.push_back({"deleted points", Saved([&](TStream& s) { o.SaveDeletedPointsUndo(s); }),
                      [](TFixture& x, TStream& s) { x.A.Outline().RestoreDeletedPointsUndo(s); }});
  }
  TPointSelection points;
  points.SetPointSelectionMode(psmRotateAndSkew);
  for (int i = 0; i < 4; ++i)
    points.AddSelection(i % 2, i);
  inputs.push_back({"point selection", Saved([&](TStream& s) { points.SaveToStream(s); }),
                    [](TFixture&, TStream& s) { TPointSelection().LoadFromStream(s); }});
  TAnchorSelection anchors;
  anchors.AddSelection(3, true, 1);
  anchors.AddSelection(1, false, 0);
  inputs.push_back({"anchor selection", Saved([&](TStream& s) { anchors.SaveToStream(s); }),
                    [](TFixture&, TStream& s) { TAnchorSelection().LoadFromStream(s); }});
  TContourSelection contours;
  contours.AddSelection(2);
  inputs.push_back({"contour selection", Saved([&](TStream& s) { contours.SaveToStream(s); }),
                    [](TFixture&, TStream& s) {
                      TContourSelection c;
                      c.LoadFromStream(s);
                      TElementSelection e;
                      e.LoadFromStream(s);
                    }});
  std::string older(62, '\0');
  older[1] = 1;
  older[2] = 1;
  inputs.push_back({"older component record", older, [](TFixture&, TStream& s) {
                      TCompositeMember m;
                      m.LoadFromStream(s);
                    }});
  return inputs;
}

void ReadAndUse(const TInput& aInput, const std::string& aBytes) {
  TFixture f;
  TMemoryStream s;
  s.WriteBuffer(aBytes.data(), int64_t(aBytes.size()));
  s.SetPosition(0);
  Survives([&] { aInput.Read(f, s); });
  // A component may now refer back to its own glyph: decomposing it ends
  // with the nesting error.
  Survives([&] { UseOutline(f.A.Outline()); });
}

TEST(OutlineReadersFuzz, EveryTruncationOfValidInput) {
  TFixture source;
  for (const TInput& input : Inputs(source)) {
    SCOPED_TRACE(input.Name);
    for (size_t n = 0; n <= input.Bytes.size(); ++n)
      ReadAndUse(input, input.Bytes.substr(0, n));
  }
}

TEST(OutlineReadersFuzz, MutatedInput) {
  std::mt19937 rng(20261217);
  TFixture source;
  const std::vector<TInput> inputs = Inputs(source);
  for (int round = 0; round < 1500; ++round)
    for (const TInput& input : inputs) {
      SCOPED_TRACE(input.Name);
      std::string bytes = input.Bytes;
      for (int flips = 1 + int(rng() % 4); flips > 0; --flips) {
        // Small values where counts, types and indexes live.
        const size_t at = rng() % bytes.size();
        bytes[at] = static_cast<char>(rng() % 3 == 0 ? rng() % 4 : rng());
      }
      if (rng() % 4 == 0)
        bytes.resize(rng() % (bytes.size() + 1));
      ReadAndUse(input, bytes);
    }
}

} // namespace outlines_fuzz
} // namespace
