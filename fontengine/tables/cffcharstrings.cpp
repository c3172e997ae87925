/*
 * Turns Type 2 charstrings into cubic contours and outlines back into charstrings. For decoding,
 * the caller sets a target outline, resets the glyph state and loads one item; Interpret then
 * reads operands onto a stack, runs each operator and calls itself for subroutines, while the
 * Append methods add points to the open contour. That stack, the budget, the current point and the
 * open contour are shared by nested calls. For encoding, SaveToStream makes one item per glyph of
 * the font container, and TCFFCharString writes rounded deltas as operands. An operator byte
 * follows its operands, so it is held back until the next operator shows whether the two can be
 * joined.
 */
#include "fontengine/tables/cffcharstrings.h"

#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/tables/cfftable.h"
#include "foundation/rtl/format.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

namespace {

[[noreturn]] void Fail(std::string_view aText) { throw FontException(std::string(aText)); }
[[noreturn]] void Fail(std::string_view aFormat, TVarArgs aArgs) { throw FontException(Format(aFormat, aArgs)); }

// Rounds halves away from zero, so 2.5 gives 3 and -2.5 gives -3. The negated comparison also
// catches NaN, which like infinities and magnitudes from 2147483647 up gives 0, so lround and the
// cast stay within range.
int32_t Rounded(double v) {
  if (!(std::fabs(v) < 2147483647.0))
    return 0;
  return static_cast<int32_t>(std::lround(v));
}

// Nested calls allowed below the glyph's own charstring. This also bounds the recursion of
// Interpret.
constexpr int kSubrLimit = 10;

// The operator of a single byte below 32 (12 is the escape).
constexpr TType2Operator kSingle[32] = {
  tt2Reserved, tt2hstem, tt2Reserved, tt2vstem, tt2vmoveto, tt2rlineto, tt2hlineto, tt2vlineto,
  tt2rrcurveto, tt2Reserved, tt2callsubr, tt2return, tt2NoOperator, tt2Reserved, tt2endchar, tt2Reserved,
  tt2Reserved, tt2Reserved, tt2hstemhm, tt2hintmask, tt2cntrmask, tt2rmoveto, tt2hmoveto, tt2vstemhm,
  tt2rcurveline, tt2rlinecurve, tt2vvcurveto, tt2hhcurveto, tt2NoOperator, tt2callgsubr, tt2vhcurveto,
  tt2hvcurveto};

// The operator after the escape byte 12, for second bytes 0..37.
constexpr TType2Operator kEscaped[38] = {
  tt2dotsection, tt2Reserved, tt2Reserved, tt2and, tt2or, tt2not, tt2Reserved, tt2Reserved, tt2Reserved,
  tt2abs, tt2add, tt2sub, tt2div, tt2Reserved, tt2neg, tt2eq, tt2Reserved, tt2Reserved, tt2drop,
  tt2Reserved, tt2put, tt2get, tt2ifelse, tt2random, tt2mul, tt2Reserved, tt2sqrt, tt2dup, tt2exch,
  tt2index, tt2roll, tt2Reserved, tt2Reserved, tt2Reserved, tt2hflex, tt2flex, tt2hflex1, tt2flex1};

// Depends on the declaration order of TType2Operator: hstem, vstem and vmoveto come first, and
// endchar to vstemhm form one unbroken run. Moving an enumerator into or out of these ranges
// changes which operators are checked for a width.
bool ClearsStack(TType2Operator op) { return op <= tt2vmoveto || (op >= tt2endchar && op <= tt2vstemhm); }

// Bytes of one charstring or subroutine; bytes past the end read as zero.
struct TCursor {
  const uint8_t* Data;
  int64_t Size;
  int64_t Pos = 0;
  // Pos moves on even past the end, so a number cut short is completed with zeros and loops
  // testing Pos < Size still stop.
  uint8_t Next() { return Pos < Size ? Data[Pos++] : (Pos++, 0); }
};

// Pushes numbers until an operator turns up and returns that operator. When the bytes run out
// first, the operands already pushed stay on the stack and tt2NoOperator is returned.
TType2Operator ReadOperator(TCursor& c, TCFFOperandStack& aStack) {
  while (c.Pos < c.Size) {
    const uint8_t b0 = c.Next();
    if (b0 >= 32 && b0 <= 246) {
      aStack.Push(b0 - 139);
    } else if (b0 >= 247 && b0 <= 250) {
      // Covers 108 to 1131: bytes 247 0 give 108, and 250 255 give 3 * 256 + 255 + 108 = 1131.
      aStack.Push((b0 - 247) * 256 + c.Next() + 108);
    } else if (b0 >= 251 && b0 <= 254) {
      // The mirror range, -108 to -1131: bytes 254 255 give -768 - 255 - 108 = -1131.
      aStack.Push(-(b0 - 251) * 256 - c.Next() - 108);
    } else if (b0 == 28) {
      // The high byte is read in a statement of its own because C++ does not fix which of two
      // Next() calls in one expression runs first. The cast restores the sign: FF FE becomes -2.
      const uint8_t hi = c.Next();
      aStack.Push(static_cast<int16_t>(hi << 8 | c.Next()));
    } else if (b0 == 255) {
      uint32_t v = c.Next();
      for (int i = 0; i < 3; ++i)
        v = v << 8 | c.Next();
      // A 16.16 fixed number: the high half is signed and the low half is a fraction that is
      // always added. FF FF 80 00 gives -1 + 0.5 = -0.5.
      aStack.Push(static_cast<int16_t>(v >> 16) + (v & 0xffff) / 65536.0);
    } else if (b0 == 12) {
      const uint8_t b1 = c.Next();
      // kEscaped has 38 entries, so a larger second byte would index past its end.
      if (b1 >= 38)
        Fail("Wrong Type 2 Operator bytes %d %d", {int32_t(b0), int32_t(b1)});
      return kEscaped[b1];
    } else {
      return kSingle[b0];
    }
  }
  return tt2NoOperator;
}

} // namespace

// --- Decoding -----------------------------------------------------------------

void TCFFCharStrings::Clear() {
  TCFFStreamIndex::Clear();
  ResetGlyph();
}

// The transient array is cleared here and not between subroutine calls, so values stored by put
// last for the whole glyph. The component codes and offsets are not cleared and hold the current
// glyph's values only while fIsComposite is set.
void TCFFCharStrings::ResetGlyph() {
  std::fill(std::begin(fTransientArray), std::end(fTransientArray), 0.0);
  CurrentCoordinate = {0, 0};
  fIsComposite = false;
  fCurrentContour = nullptr;
}

// A path is added when its first point arrives, so a charstring that draws nothing adds none. The
// target outline must have been set by then.
void TCFFCharStrings::EnsureContour() {
  if (!fCurrentContour)
    fCurrentContour = &fOutline->AddPath(bcCubicCFF).Contour();
}

// Adds the current point as an on-curve point, so the caller must move CurrentCoordinate first.
// Moves use it too, for the start point of a contour.
void TCFFCharStrings::AppendLinePoint() {
  fBudget.CountPoints(1);
  EnsureContour();
  fCurrentContour->AddNewCoordinatePoint(CurrentCoordinate, true, {});
}

// Takes its points from fCoordinateA, B and C, which the caller fills first. A and B are control
// points; C is on the curve and becomes the current point.
void TCFFCharStrings::AppendBezierCurve() {
  fBudget.CountPoints(3);
  EnsureContour();
  fCurrentContour->AddNewCoordinatePoint(fCoordinateA, false, {});
  fCurrentContour->AddNewCoordinatePoint(fCoordinateB, false, {});
  fCurrentContour->AddNewCoordinatePoint(fCoordinateC, true, {});
  CurrentCoordinate = fCoordinateC;
}

// Does nothing when no contour is open, so a move at the start of a glyph may call it. The matrix
// is applied to the finished contour only; CurrentCoordinate stays untransformed, because the next
// move is relative to it in charstring units.
void TCFFCharStrings::CloseContour() {
  if (!fCurrentContour)
    return;
  fCurrentContour->DeleteLastPointIfEqualToFirst();
  if (fEntry && !IsIdentityMatrix(fEntry->Matrix2))
    fCurrentContour->TransMatrix(fEntry->Matrix2);
  fCurrentContour = nullptr;
}

// One operand stack and one budget serve the glyph together with all the subroutines it calls, so
// the budget is reset here and not in Interpret.
void TCFFCharStrings::LoadGlyphFromStream(TMemoryStream& aStream, TCFFSubroutines* aSubroutines) {
  TCFFOperandStack stack;
  stack.Init();
  fBudget.Reset();
  Interpret(aStream.Memory(), aStream.Size(), aSubroutines, stack);
}

// Runs one body, either the glyph's charstring or a subroutine. The cursor and the count of
// clearing operators belong to the body; operands, stem count, mask size and call depth travel in
// the shared stack.
void TCFFCharStrings::Interpret(const uint8_t* aData, int64_t aSize, TCFFSubroutines* aSubroutines,
                                TCFFOperandStack& s) {
  TCursor c{aData, aSize};
  int32_t clearing = 0;
  // These are references, so x and y also follow when AppendBezierCurve or a called subroutine
  // changes CurrentCoordinate.
  double& x = CurrentCoordinate.X;
  double& y = CurrentCoordinate.Y;
  // Each pair of deltas is relative to the point before it. From (10, 20), the deltas 1 2 3 4 5 6
  // give A (11, 22), B (14, 26) and C (19, 32).
  auto curve = [&](double d1, double d2, double d3, double d4, double d5, double d6) {
    fCoordinateA = {x + d1, y + d2};
    fCoordinateB = {fCoordinateA.X + d3, fCoordinateA.Y + d4};
    fCoordinateC = {fCoordinateB.X + d5, fCoordinateB.Y + d6};
    AppendBezierCurve();
  };
  auto line = [&](double dx, double dy) {
    x += dx;
    y += dy;
    AppendLinePoint();
  };
  while (c.Pos < c.Size) {
    const TType2Operator op = ReadOperator(c, s);
    // Only the end of the bytes gets here, since 12 and 28 are handled before kSingle is
    // consulted. Operands left over by a subroutine remain for its caller.
    if (op == tt2NoOperator)
      break;
    fBudget.CountOperator();
    // The first stack-clearing operator of a body may carry the advance
    // width below its operands; widths come from the metrics tables.
    if (ClearsStack(op) && ++clearing == 1) {
      // hmoveto and vmoveto take one operand, so a second one is the width. The other clearing
      // operators take an even number, so an odd count reveals it: a width before the dx and dy of
      // rmoveto makes three.
      if (op == tt2vmoveto || op == tt2hmoveto) {
        if (s.Count == 2)
          s.Shift();
        else if (s.Count > 2)
          Fail("Problem!");
      } else if (s.Count % 2 == 1) {
        s.Shift();
      }
    }
    switch (op) {
    case tt2rmoveto: {
      CloseContour();
      const double dx = s.Shift();
      const double dy = s.Shift();
      x += dx;
      y += dy;
      AppendLinePoint();
      break;
    }
    case tt2hmoveto:
    case tt2vmoveto:
      CloseContour();
      (op == tt2hmoveto ? x : y) += s.Shift();
      AppendLinePoint();
      break;
    case tt2rlineto:
      while (s.Count >= 2) {
        // dx is taken in a separate statement because C++ leaves the evaluation order of call
        // arguments open, and two Shift() calls in one call could swap x and y. The curve cases
        // below do the same.
        const double dx = s.Shift();
        line(dx, s.Shift());
      }
      break;
    case tt2hlineto:
    case tt2vlineto: {
      // The direction flips after each operand: 10 20 30 hlineto draws 10 across, 20 up and 30
      // across.
      bool horizontal = op == tt2hlineto;
      while (s.Count >= 1) {
        if (horizontal)
          line(s.Shift(), 0);
        else
          line(0, s.Shift());
        horizontal = !horizontal;
      }
      break;
    }
    case tt2rrcurveto:
      while (s.Count >= 6) {
        const double d1 = s.Shift(), d2 = s.Shift(), d3 = s.Shift(), d4 = s.Shift(), d5 = s.Shift();
        curve(d1, d2, d3, d4, d5, s.Shift());
      }
      break;
    case tt2rcurveline:
      // Stops at fewer than eight so that two operands remain for the closing line: 14 operands
      // make two curves and a line.
      while (s.Count >= 8) {
        const double d1 = s.Shift(), d2 = s.Shift(), d3 = s.Shift(), d4 = s.Shift(), d5 = s.Shift();
        curve(d1, d2, d3, d4, d5, s.Shift());
      }
      {
        const double dx = s.Shift();
        line(dx, s.Shift());
      }
      break;
    case tt2rlinecurve:
      // Stops at fewer than eight so that six operands remain for the closing curve: 10 operands
      // make two lines and a curve.
      while (s.Count >= 8) {
        const double dx = s.Shift();
        line(dx, s.Shift());
      }
      {
        const double d1 = s.Shift(), d2 = s.Shift(), d3 = s.Shift(), d4 = s.Shift(), d5 = s.Shift();
        curve(d1, d2, d3, d4, d5, s.Shift());
      }
      break;
    case tt2vvcurveto:
    case tt2hhcurveto: {
      const bool vv = op == tt2vvcurveto;
      double lead = 0;
      // An extra operand in front is the cross-axis delta of the first control point, and it
      // applies to the first curve only. With 5 1 2 3 4 hhcurveto the deltas are (1, 5), (2, 3)
      // and (4, 0).
      if (s.Count % 4 == 1)
        lead = s.Shift();
      while (s.Count >= 4) {
        const double d1 = s.Shift(), d2 = s.Shift(), d3 = s.Shift(), d4 = s.Shift();
        if (vv)
          curve(lead, d1, d2, d3, 0, d4);
        else
          curve(d1, lead, d2, d3, d4, 0);
        lead = 0;
      }
      break;
    }
    case tt2hvcurveto:
    case tt2vhcurveto: {
      bool horizontal = op == tt2hvcurveto;
      while (s.Count >= 4) {
        const double d1 = s.Shift(), d2 = s.Shift(), d3 = s.Shift(), d4 = s.Shift();
        // A single operand left after the four belongs to the final curve and lets it end off the
        // axis. With nine operands the first curve sees five left and gets 0, and the second gets
        // the ninth.
        const double last = s.Count == 1 ? s.Shift() : 0;
        if (horizontal)
          curve(d1, 0, d2, d3, last, d4);
        else
          curve(0, d1, d2, d3, d4, last);
        horizontal = !horizontal;
      }
      break;
    }
    case tt2flex:
      if (s.Count >= 13) {
        for (int i = 0; i < 2; ++i) {
          const double d1 = s.Shift(), d2 = s.Shift(), d3 = s.Shift(), d4 = s.Shift(), d5 = s.Shift();
          curve(d1, d2, d3, d4, d5, s.Shift());
        }
      }
      s.Shift();  // the flex depth
      break;
    case tt2hflex:
      if (s.Count >= 7) {
        // Both curves share one baseline: the last control point and the end point are set to this
        // y outright, so no y delta is written for them.
        const double startY = y;
        const double d1 = s.Shift(), d2 = s.Shift(), d3 = s.Shift(), d4 = s.Shift();
        curve(d1, 0, d2, d3, d4, 0);
        const double d5 = s.Shift(), d6 = s.Shift(), d7 = s.Shift();
        fCoordinateA = {x + d5, y};
        fCoordinateB = {fCoordinateA.X + d6, startY};
        fCoordinateC = {fCoordinateB.X + d7, startY};
        AppendBezierCurve();
      }
      break;
    case tt2hflex1:
      if (s.Count >= 9) {
        // Only the end point returns to this y. It is set directly, since the last operand carries
        // just its x delta.
        const double startY = y;
        const double d1 = s.Shift(), d2 = s.Shift(), d3 = s.Shift(), d4 = s.Shift(), d5 = s.Shift();
        curve(d1, d2, d3, d4, d5, 0);
        const double d6 = s.Shift(), d7 = s.Shift(), d8 = s.Shift(), d9 = s.Shift();
        fCoordinateA = {x + d6, y};
        fCoordinateB = {fCoordinateA.X + d7, fCoordinateA.Y + d8};
        fCoordinateC = {fCoordinateB.X + d9, startY};
        AppendBezierCurve();
      }
      break;
    case tt2flex1:
      while (s.Count >= 11) {
        const TCoordinatePoint start = CurrentCoordinate;
        const double d1 = s.Shift(), d2 = s.Shift(), d3 = s.Shift(), d4 = s.Shift(), d5 = s.Shift();
        curve(d1, d2, d3, d4, d5, s.Shift());
        const double d7 = s.Shift(), d8 = s.Shift(), d9 = s.Shift(), d10 = s.Shift(), d11 = s.Shift();
        fCoordinateA = {x + d7, y + d8};
        fCoordinateB = {fCoordinateA.X + d9, fCoordinateA.Y + d10};
        // The last operand is a single delta along the main direction, found from the distance
        // between the start and the fifth point. From (0, 0) with the fifth at (50, 4), x
        // dominates, so the end is (50 + d11, 0). Equal distances take the vertical branch.
        const double dx = start.X - fCoordinateB.X, dy = start.Y - fCoordinateB.Y;
        if (std::fabs(dy) < std::fabs(dx))
          fCoordinateC = {fCoordinateB.X + d11, start.Y};
        else
          fCoordinateC = {start.X, fCoordinateB.Y + d11};
        AppendBezierCurve();
      }
      break;
    case tt2hstem:
    case tt2vstem:
    case tt2hstemhm:
    case tt2vstemhm:
      // Each stem has two operands. Only the number of stems matters, because it sets the size of
      // the hint masks.
      s.StemCount += (s.Count + 1) / 2;
      s.Clear();
      break;
    case tt2hintmask:
    case tt2cntrmask:
      // Operands in front of a mask are stems without an operator of their own, so they are
      // counted before the mask size is worked out. The first mask fixes that size at one bit per
      // stem, rounded up: 9 stems give (9 + 7) / 8 = 2 bytes. Those bytes must be skipped or they
      // would be read as operators.
      s.StemCount += (s.Count + 1) / 2;
      if (s.MaskBytes == 0)
        s.MaskBytes = (s.StemCount + 7) / 8;
      c.Pos += s.MaskBytes;
      s.Clear();
      break;
    case tt2endchar:
      // Four operands left at this point describe an accented glyph: the accent's x and y offset,
      // then the base code B, then the accent code A. They are only recorded here, for the caller
      // to read through the getters.
      if (s.Count == 4) {
        fIsComposite = true;
        fCompositeCharacterCodeAOffsetX = Rounded(s.Shift());
        fCompositeCharacterCodeAOffsetY = Rounded(s.Shift());
        fCompositeCharacterCodeB = Rounded(s.Shift());
        fCompositeCharacterCodeA = Rounded(s.Shift());
      }
      s.CheckEmpty(true);
      CloseContour();
      break;
    case tt2callsubr:
    case tt2callgsubr: {
      TCFFSubroutines* subrs = op == tt2callsubr ? aSubroutines : &fParent->SubrsGlobal();
      // The index is popped from the top because operands meant for the subroutine may lie below
      // it. The bias is added to it: with a bias of 107, the operand -107 selects item 0.
      const int32_t index = Rounded(s.Pop()) + (subrs ? subrs->Bias() : 0);
      // Tested before the call, so ten nested calls run and an eleventh raises the exception.
      if (s.SubrDepth >= kSubrLimit)
        Fail(op == tt2callsubr ? "Subroutine stack limit exceeedd %d" : "Subroutine stack limit exceeded %d",
             {s.SubrDepth});
      if (!subrs)
        throw EArgumentOutOfRangeException("Argument out of range");
      TMemoryStream& subr = subrs->GetItem(index);
      // The depth is restored by the caller, so that a body ending without
      // return (or with more returns than calls) keeps the count right.
      const int32_t depth = s.SubrDepth++;
      Interpret(subr.Memory(), subr.Size(), aSubroutines, s);
      s.SubrDepth = depth;
      break;
    }
    case tt2return:
      // Leaves this body only. The calling Interpret carries on after its call operator with the
      // stack as it now stands.
      return;
    case tt2abs:
      s.Push(std::fabs(s.Pop()));
      break;
    case tt2put:
    case tt2get: {
      // The index lies on top and the value below it, so 7 3 put stores 7 in cell 3.
      const int32_t i = Rounded(s.Pop());
      if (i < 0 || i > 31)
        Fail("Transient array index %d out of range", {i});
      if (op == tt2put)
        fTransientArray[i] = s.Pop();
      else
        s.Push(fTransientArray[i]);
      break;
    }
    // No break is needed after these groups, since Fail never returns.
    case tt2add: case tt2sub: case tt2div: case tt2neg: case tt2drop: case tt2random: case tt2mul:
    case tt2sqrt: case tt2dup: case tt2exch: case tt2index: case tt2roll:
      Fail("Arithmetic Operators not implemented yet!");
    case tt2and: case tt2or: case tt2not: case tt2eq: case tt2ifelse:
      Fail("Conditional Operators not implemented yet!");
    // Reserved operators and dotsection land here and leave their operands on the stack.
    default:
      break;
    }
  }
}

// --- Encoding -----------------------------------------------------------------

void TCFFCharStrings::SaveToStream(TStream& aStream) {
  // Existing items are dropped and rebuilt from the glyphs, so without a font container the index
  // written has no items. If the parent's layer instance has a layer, glyphs are encoded at that
  // location, otherwise from their default master.
  TCFFStreamIndex::Clear();
  TFontContainer* font = fEntry ? fEntry->FontContainer : nullptr;
  const TBaseLayer* location = fParent ? fParent->LayerInstance().Layer() : nullptr;
  if (font) {
    for (int32_t i = 0; i < font->Count(); ++i) {
      TGlyphLayers& layers = font->Glyphs(i).Layers();
      TMemoryStream& item = AddItem();
      if (location) {
        // An interpolated instance is freed with its holder.
        const std::unique_ptr<TLayerInstance> instance = layers.InstanceNeededEx(*location);
        TGlyphLayerNew& layer = instance->Layer();
        TCFFCharString(fParent, layer.Outline().Elements(), layer.Metrics().ValueAW(), fEntry).SaveToStream(item);
        continue;
      }
      TGlyphLayerMaster* layer = layers.DefaultMaster();
      // A glyph without a default master still gets an item, with no contours and width 0, because
      // item numbers must match glyph numbers.
      if (!layer) {
        TOutlineElements empty(nullptr);
        TCFFCharString(fParent, empty, 0, fEntry).SaveToStream(item);
        continue;
      }
      TCFFCharString(fParent, layer->Outline().Elements(), layer->Metrics().ValueAW(), fEntry).SaveToStream(item);
    }
  }
  TCFFStreamIndex::SaveToStream(aStream);
}

// Keeps a reference to the outline, which must outlive this object.
TCFFCharString::TCFFCharString(TCFFFont* aParent, TOutlineElements& aOutline, double aAdvanceWidth,
                               TCFFFontEntry* aEntry)
    : TCFFObject(aParent, aEntry), fOutline(aOutline), fAdvanceWidth(aAdvanceWidth) {}

void TCFFCharString::SaveToStream(TStream& aStream) {
  fNumberOfProcessedOperators = 0;
  fNeedToStoreWidth = true;
  // Deltas are taken between rounded absolute positions, so rounding errors do not add up: x at
  // 0.4, 0.8 and 1.2 gives positions 0, 1, 1 and deltas 0, 1, 0. The position carries over between
  // contours because a move is relative to the last point written.
  int32_t prevX = 0, prevY = 0;
  for (int32_t e = 0; e < fOutline.Count(); ++e) {
    auto* path = dynamic_cast<TOutlinePath*>(&fOutline[e]);
    if (!path)
      continue;
    TContour& contour = path->Contour();
    if (contour.Count() == 0)
      continue;
    // Rotates the caller's contour in place, so that the move goes to an on-curve point where
    // there is one.
    contour.StartWithON();
    const int32_t n = contour.Count();
    // Moves prevX and prevY on as well, so each point must pass through once and in writing order.
    auto delta = [&](const TTrueTypePoint* p, int32_t& dx, int32_t& dy) {
      const int32_t px = Rounded(p->Coordinate.X), py = Rounded(p->Coordinate.Y);
      dx = px - prevX;
      dy = py - prevY;
      prevX = px;
      prevY = py;
    };
    int32_t i = 0;
    while (i < n) {
      const TTrueTypePoint* p = contour[i];
      if (i == 0 || p->OnCurve) {
        int32_t dx, dy;
        delta(p, dx, dy);
        if (i == 0)
          SaveMoveTo(aStream, dx, dy);
        else
          SaveLineTo(aStream, dx, dy);
        ++i;
        continue;
      }
      // An off-curve point opens a cubic made of itself, the next control point and the end point.
      // When the closing curve ends on the contour's first point, the end index equals n, one past
      // the last point.
      int32_t d[6];
      delta(p, d[0], d[1]);
      delta(contour.PointNear(i, 1), d[2], d[3]);
      delta(contour.PointNear(i, 2), d[4], d[5]);
      SaveCurveTo(aStream, d);
      i += 3;
    }
  }
  SaveEndChar(aStream);
}

void TCFFCharString::SaveMoveTo(TStream& aStream, int32_t dx, int32_t dy) {
  // A move of (0, 0) is still written, as a vmoveto of 0, because the move is what starts the new
  // contour.
  if (dx == 0) {
    BeginSaveOperator(aStream, tt2vmoveto, 1);
    SaveArgument(aStream, dy);
  } else if (dy == 0) {
    BeginSaveOperator(aStream, tt2hmoveto, 1);
    SaveArgument(aStream, dx);
  } else {
    BeginSaveOperator(aStream, tt2rmoveto, 2);
    SaveArgument(aStream, dx);
    SaveArgument(aStream, dy);
  }
  EndSaveOperator();
}

void TCFFCharString::SaveLineTo(TStream& aStream, int32_t dx, int32_t dy) {
  // A line of no length can be dropped without shifting later points, since prevX and prevY
  // already hold this position.
  if (dx == 0 && dy == 0)
    return;
  if (dx == 0) {
    BeginSaveOperator(aStream, tt2vlineto, 1);
    SaveArgument(aStream, dy);
  } else if (dy == 0) {
    BeginSaveOperator(aStream, tt2hlineto, 1);
    SaveArgument(aStream, dx);
  } else {
    BeginSaveOperator(aStream, tt2rlineto, 2);
    SaveArgument(aStream, dx);
    SaveArgument(aStream, dy);
  }
  EndSaveOperator();
}

void TCFFCharString::SaveCurveTo(TStream& aStream, const int32_t (&d)[6]) {
  BeginSaveOperator(aStream, tt2rrcurveto, 6);
  for (const int32_t v : d)
    SaveArgument(aStream, v);
  EndSaveOperator();
}

void TCFFCharString::SaveEndChar(TStream& aStream) {
  BeginSaveOperator(aStream, tt2endchar, 0);
  EndSaveOperator();
  // No further operator will push endchar out, so it is written here. BeginSaveOperator has
  // already written the one before it and, for a glyph without contours, the width.
  WriteOperator(aStream, fCurrentOperator);
  fCurrentOperator = tt2NoOperator;
}

// Must come before the operands of aOperator. It either joins them to the pending operator or
// writes that operator's byte first, and it adds the width once, at the first clearing operator.
void TCFFCharString::BeginSaveOperator(TStream& aStream, TType2Operator aOperator, int32_t aArgumentCount) {
  if (fSaveCount != 0)
    Fail("BeginSaveOperator not expected!");
  fSaveCount = 1;
  bool join = false;
  if (fCurrentOperator != tt2NoOperator && fArgumentCount + aArgumentCount <= TCFFOperandStack::kMaxOperands) {
    const bool lines = (fCurrentOperator == tt2hlineto || fCurrentOperator == tt2vlineto) &&
                       (aOperator == tt2hlineto || aOperator == tt2vlineto);
    if (lines && aOperator == fCurrentOperator)
      join = fArgumentCount % 2 == 0;
    else if (lines)
      join = fArgumentCount % 2 == 1;
    else
      join = aOperator == fCurrentOperator && (aOperator == tt2rlineto || aOperator == tt2rrcurveto);
  }
  if (join) {
    fArgumentCount += aArgumentCount;
  } else {
    if (fCurrentOperator != tt2NoOperator) {
      WriteOperator(aStream, fCurrentOperator);
      ++fNumberOfProcessedOperators;
    }
    fActualArgumentCount = 0;
    fCurrentOperator = aOperator;
    fArgumentCount = aArgumentCount;
  }
  // Comes after the previous operator's byte and before the new operands, so that the width lies
  // lowest on the stack. It is left out when it equals the default and is otherwise stored
  // relative to the nominal width: with default 500 and nominal 600, an advance of 620 writes 20.
  if (fNeedToStoreWidth && ClearsStack(aOperator)) {
    fNeedToStoreWidth = false;
    const int32_t width = std::clamp(Rounded(fAdvanceWidth), -32768, 32767);
    if (width != fEntry->DefaultWidthX) {
      ++fArgumentCount;
      SaveArgument(aStream, width - fEntry->NominalWidthX);
    }
  }
}

void TCFFCharString::SaveArgument(TStream& aStream, int32_t aValue) {
  WriteCharStringInteger(aStream, aValue);
  ++fActualArgumentCount;
}

// Checks that the operands announced match those written. Joined operators add to both counts, so
// the comparison covers the whole run since the last operator byte.
void TCFFCharString::EndSaveOperator() {
  if (--fSaveCount != 0)
    Fail("EndSaveOperator not expected!");
  if (fArgumentCount != fActualArgumentCount)
    Fail("ArgumentCount out of sync!");
}

// Looks the byte up by searching the decoding tables backwards, so both directions share one
// mapping. tt2NoOperator and tt2Reserved are the last enumerators, so the first test turns both
// away.
void TCFFCharString::WriteOperator(TStream& aStream, TType2Operator aOperator) {
  if (aOperator >= tt2NoOperator)
    return;
  for (int b = 0; b < 32; ++b)
    if (kSingle[b] == aOperator && b != 12) {
      WriteUInt8(aStream, uint8_t(b));
      return;
    }
  for (int b = 0; b < 38; ++b)
    if (kEscaped[b] == aOperator && aOperator != tt2Reserved) {
      WriteUInt8(aStream, 12);
      WriteUInt8(aStream, uint8_t(b));
      return;
    }
}

} // namespace qv::fontengine
