// Laying a shaped glyph run out in device pixels: pen positions with the
// GPOS adjustments and attachments, line (or column) breaking, alignment,
// hit tests and tabular figures.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/glyphrun.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::fontengine {

namespace {

// Goes through RoundToInt and back to double, so the rounded pen positions and metrics used below
// are whole pixels while the arithmetic stays in double.
double Round(double aValue) { return double(RoundToInt(aValue)); }

// Digits, spaces and other neutral classes are not strong: in CalcPositions they follow the
// direction of the last strong entry before them.
bool IsStrong(TBidiClass aClass) {
  return aClass == bcLeftToRight || aClass == bcRightToLeft || aClass == bcArabicLetter;
}

} // namespace

// --- Segment layout ---------------------------------------------------------------------------

void TScriptSegment::CalcPositions(TDoubleRect aRect, double aScale, TCoordinatePoint aOrigin,
                                   const TDoubleRect& aCurrentPos, bool aFirst, bool aSingleLine, bool aAutoWrap,
                                   TWritingMode aWritingMode, TLeftRight aAlign,
                                   const TVariationMetrics& aActiveMetrics, TGlyphDrawMode aGlyphDrawMode,
                                   bool& aIsNewLine) {
  // With nothing to place, the pen is handed on untouched, so the next segment continues exactly
  // where the previous one ended.
  if (fItems.empty() || !fRoot) {
    for (const auto& e : fItems)
      e->fBoundingBoxRetrieved = false;
    fNextPos = aCurrentPos;
    return;
  }
  TFontContainer& font = fRoot->FontContainer();
  // Rounded to whole pixels once, so that stepping down several lines adds no fraction from line
  // to line.
  const int32_t L = int32_t(RoundToInt(font.GetSafeLineHeight(aActiveMetrics) * aScale));
  const double A = Round(aActiveMetrics.Value("hcla") * aScale);
  // Subtracted from the base just as A is, so a negative value puts the bottom below the base:
  // with a base of 100, A = 12 and D = -3, the entry reaches from 88 to 103.
  const double D = Round(aActiveMetrics.Value("hcld") * aScale);
  const double m = aScale * double(font.UnitsPerEm() / 8);
  TDoubleRect pen = aCurrentPos;
  double x = pen.Left;
  double y = pen.Top;
  const bool vertical = aWritingMode == wmVerticalRL || aWritingMode == wmVerticalLR;
  // Horizontal text takes its draw mode, right edge and line height in the
  // pass that places it (each entry's own numbers only).
  const bool onePass = !fRoot->AllInstances && !vertical;
  // A line that is never broken is placed in that pass too: its top and
  // bottom, and the extent its alignment needs.
  const bool unbroken = onePass && aWritingMode == wmHorizontalTB && (aSingleLine || !aAutoWrap);
  // The two bounds start the wrong way round, so that the first entry placed sets both.
  double lo = std::numeric_limits<double>::max();
  double hi = std::numeric_limits<double>::lowest();
  if (!onePass)
    for (const auto& e : fItems)
      e->fGlyphDrawMode = aGlyphDrawMode;

  if (fRoot->AllInstances) {
    TGlyphPositioning& e = *fItems.front();
    const TDoubleRect ink = e.Layer().BoundingBoxByMode(aGlyphDrawMode);
    // Puts the left edge of the ink, not the glyph's origin, m pixels right of the pen. With x =
    // 10, m = 5, ink.Left = -20 and a scale of 0.1, fLeft is 17 and the ink begins at 15.
    e.fLeft = x + m - ink.Left * aScale;
    e.fBase = y;
  } else {
    // Starts from the segment's direction and is carried from entry to entry; a strong entry
    // changes it for itself and for the weaker ones after it.
    bool ltr = LTR();
    for (const auto& entry : fItems) {
      TGlyphPositioning& e = *entry;
      e.fBoundingBoxRetrieved = false;
      if (IsStrong(e.fBidiClass))
        ltr = e.fBidiClass == bcLeftToRight;
      // A cursive connection takes precedence over a mark attachment. The target's stored position
      // is read below, so it has to be placed before the entries that hang on it.
      TGlyphPositioning* target = e.fConnectGlyphCursPrev ? e.fConnectGlyphCursPrev : e.fPlacementGlyphMarkPos;
      const int32_t width = e.AdvanceWidth();
      const double advance = (width + e.fXAdvance) * aScale;
      // Worked out aside and stored once: the target is another entry.
      double left, base;
      // Numbers take the left-to-right branch even when they follow a right-to-left letter.
      if (ltr || e.fBidiClass == bcEuropeanNumber || e.fBidiClass == bcArabicNumber) {
        if (target) {
          left = target->fLeft;
          base = target->fBase;
          // Moves past the target's adjusted advance, so the entry starts where the target ends
          // instead of sharing its origin.
          if (e.fPlacementGlyphAdjkPos)
            left += (target->AdvanceWidth() + target->fXAdvance) * aScale;
        } else {
          left = x;
          base = y;
        }
        left += e.fXPlacementMrk * aScale;
        base -= e.fYPlacement * aScale;
        // Nonspacing marks and entries without any advance leave the pen alone, so the next base
        // starts behind the previous one. Otherwise the pen continues from the entry's own left:
        // at 100, with a width of 500, an adjustment of -20 and a scale of 0.02, it moves to
        // 109.6.
        if ((width != 0 || e.fXAdvance != 0) && e.fOriginalGeneralCategory != gcNonspacingMark)
          x = left + advance;
      } else {
        // Right to left, the pen marks the right edge, so the advance comes off before the entry
        // is placed: from 200 with an advance of 12, the entry's left is 188.
        x -= advance;
        if (target) {
          left = target->fLeft;
          base = target->fBase;
        } else {
          left = x;
          base = y;
        }
        base -= e.fYPlacement * aScale;
        left += e.fXPlacementMrk * aScale;
        // A mark's attachment offset must not reach the pen; for other glyphs the pen follows the
        // offset left edge.
        if (e.fGlyph->OTTypeUsed() != gotMark)
          x = left;
      }
      // Added after the pen has been updated, so this placement moves the entry's own drawing
      // without pushing the following entries. TabularFigures relies on this to centre digits in
      // their new width.
      left += e.fXPlacementVal * aScale;
      e.fLeft = left;
      e.fBase = base;
      if (onePass) {
        const double right = left + advance;
        e.fGlyphDrawMode = aGlyphDrawMode;
        e.fRight = right;
        e.fLineHeight = L;
        e.fScale = aScale;
        if (unbroken) {
          e.fTop = base - A;
          e.fBottom = base - D;
          lo = std::min(lo, left);
          hi = std::max(hi, right);
        }
      }
    }
  }

  if (!onePass) {
    // Vertical entries are first stacked in one endless column, each top taking over the bottom
    // before it; LayoutVerticalRL cuts that column afterwards.
    double running = aCurrentPos.Top;
    for (const auto& entry : fItems) {
      TGlyphPositioning& e = *entry;
      e.fBoundingBoxRetrieved = false;
      if (fRoot->AllInstances) {
        const TDoubleRect ink = e.Layer().BoundingBoxByMode(aGlyphDrawMode);
        e.fRight = e.fLeft + m + ((ink.Right - ink.Left) * aScale + m);
      } else if (vertical) {
        e.fRight = aCurrentPos.Right;
        e.fLeft = e.fRight - e.AdvanceWidth() * aScale;
        e.fTop = running;
        const double ah = e.Layer().Metrics().ValueAH();
        // The vertical advance counts only if the font has vertical metrics and the value is
        // positive; otherwise an entry is one em high, which is 20 pixels for 1000 units at a
        // scale of 0.02.
        const double height = font.IncludesVertical() && ah > 0 ? ah : double(font.UnitsPerEm());
        e.fBottom = e.fTop + height * aScale;
        running = e.fBottom;
      } else {
        e.fRight = e.fLeft + (e.AdvanceWidth() + e.fXAdvance) * aScale;
      }
      e.fLineHeight = L;
      e.fScale = aScale;
    }
  }

  if (unbroken) {
    // As LayoutHorizontal lays a line it never breaks: the first word
    // entry ends a new line, the whole line is aligned.
    if (aIsNewLine)
      for (const auto& e : fItems)
        if (e->fGlyph->OTTypeUsed() != gotMark && !e->IsSpaceChar()) {
          aIsNewLine = false;
          break;
        }
    const bool ltr = LTR();
    bool shift = true;
    double dx = 0;
    // The first segment of a left-aligned, left-to-right run stays where the pen put it, keeping
    // any placement offset of its first glyph. Later segments are moved so that their first entry
    // starts at the pen.
    if (aAlign == taLeftJustify && ltr) {
      shift = !aFirst;
      if (shift)
        dx = pen.Left - fItems.front()->fLeft;
    } else {
      // The other cases align by extent: with pen.Right = 300 and hi = 260, the line moves 40
      // pixels to the right.
      dx = aAlign == taLeftJustify ? pen.Left - lo : pen.Right - hi;
    }
    // Only across: the line's base, top and bottom stay.
    if (shift)
      for (const auto& entry : fItems) {
        TGlyphPositioning& e = *entry;
        e.fLeft += dx;
        e.fRight += dx;
      }
    // The pen keeps the room left on the line for the next segment: right of this one when aligned
    // left, left of it otherwise. In right-to-left text the front entry is the rightmost, so its
    // fRight is the end of the segment.
    if (aAlign == taLeftJustify) {
      pen.Left = ltr ? fItems.back()->fRight : fItems.front()->fRight;
      pen.Right = aRect.Right;
    } else {
      pen.Right = fItems.front()->fLeft;
      pen.Left = aRect.Left;
    }
    // The flag is still set if no word entry has followed the last line start, and then the line
    // break does not step down again. The step changes only the pen, as the entries already have
    // their place.
    if (fItems.back()->IsNewLine() && !aSingleLine && !aIsNewLine) {
      aIsNewLine = true;
      y += L;
      pen.Left = Round(aOrigin.X);
      pen.Right = aRect.Right;
    }
    fNextPos = pen;
    fNextPos.Top = y;
    fNextPos.Bottom = aRect.Bottom;
  } else if (aWritingMode == wmHorizontalTB) {
    LayoutHorizontal(aRect, pen, y, aFirst, aSingleLine, aAutoWrap, aAlign, L, aIsNewLine, Round(aOrigin.X));
    // Top and bottom are derived from the base after the breaking, because the breaking moves
    // bases down by whole lines and these two have no value of this layout before that.
    for (const auto& e : fItems) {
      e->fTop = e->fBase - A;
      e->fBottom = e->fBase - D;
    }
    fNextPos = pen;
    fNextPos.Top = y;
    fNextPos.Bottom = aRect.Bottom;
  } else if (aWritingMode == wmVerticalRL) {
    double penX = pen.Right;
    LayoutVerticalRL(aRect, pen, penX, aSingleLine, aAutoWrap, L, aIsNewLine);
    // The base follows from the final top, so it can be set only after the columns have been cut.
    for (const auto& entry : fItems) {
      TGlyphPositioning& e = *entry;
      e.fBase = font.IncludesVertical() ? e.fTop - A + e.Layer().Metrics().VerticalOffset() * aScale : e.fTop;
    }
    fNextPos = pen;
    fNextPos.Top = aRect.Top;
    fNextPos.Bottom = fItems.back()->fBottom;
    fNextPos.Left = aRect.Left;
  } else {
    fNextPos = pen;
  }
}

// Cuts one long, already placed line. When a word overflows, the finished part is aligned, the
// rest moves one line down to the left edge, and the scan starts again there. The segment must not
// be empty. On return aY is the base the next segment starts from, and aPen the room left on that
// line.
void TScriptSegment::LayoutHorizontal(const TDoubleRect& aRect, TDoubleRect& aPen, double& aY, bool aFirst,
                                      bool aSingleLine, bool aAutoWrap, TLeftRight aAlign, int32_t aL,
                                      bool& aIsNewLine, double aOriginX) {
  const bool ltr = LTR();
  const int32_t n = Count();
  // As TGlyphPositioning::Scroll, in the loop.
  auto shift = [&](int32_t aFrom, int32_t aTo, double aDX, double aDY) {
    for (int32_t k = aFrom; k < aTo; ++k) {
      TGlyphPositioning& e = *fItems[size_t(k)];
      e.fLeft += aDX;
      e.fRight += aDX;
      e.fBase += aDY;
      e.fTop += aDY;
      e.fBottom += aDY;
    }
  };
  auto span = [&](int32_t aFrom, int32_t aTo, double& aMin, double& aMax, bool aSkipSpaces) {
    aMin = std::numeric_limits<double>::max();
    aMax = std::numeric_limits<double>::lowest();
    for (int32_t k = aFrom; k < aTo; ++k) {
      const TGlyphPositioning& e = *fItems[size_t(k)];
      if (aSkipSpaces && e.IsSpaceChar())
        continue;
      aMin = std::min(aMin, e.fLeft);
      aMax = std::max(aMax, e.fRight);
    }
  };
  auto alignLine = [&](int32_t aFrom, int32_t aTo) {
    double lo, hi;
    span(aFrom, aTo, lo, hi, aAlign == taRightJustify);
    // Without an entry to measure, as in an empty range or a right-aligned line of spaces, the
    // bounds stay inverted and there is nothing to align.
    if (lo > hi)
      return;
    shift(aFrom, aTo, aAlign == taLeftJustify ? aPen.Left - lo : aPen.Right - hi, 0);
  };

  int32_t lineStart = 0;
  int32_t breakAfter = -1;  // the position after the last space that ended a word
  bool lineHasBreak = false;
  bool passedSpace = false;
  bool previousWasWord = false;
  bool firstLine = true;
  for (int32_t i = 0; i < n; ++i) {
    const TGlyphPositioning& e = *fItems[size_t(i)];
    const bool word = fRoot->AllInstances || (e.fGlyph->OTTypeUsed() != gotMark && !e.IsSpaceChar());
    if (!word) {
      if (e.IsSpaceChar()) {
        passedSpace = true;
        // A break point moves on over the spaces that directly follow it. In "ab  cd" the first
        // space sets it to 3 and the second to 4, so the next line starts with "c" and not with a
        // space.
        if (previousWasWord || (lineHasBreak && breakAfter == i)) {
          breakAfter = i + 1;
          lineHasBreak = true;
        }
        previousWasWord = false;
      }
      continue;
    }
    previousWasWord = true;
    // The first word entry after a line start is accepted without measuring. This is what keeps
    // the rescan after a break from breaking at the same entry again.
    if (aSingleLine || !aAutoWrap || aIsNewLine) {
      aIsNewLine = false;
      continue;
    }
    const TGlyphPositioning& first = *fItems[size_t(lineStart)];
    // Measured from the starting edge of the line's first entry to the far edge of this one, in
    // the segment's direction.
    const double width = ltr ? e.fRight - first.fLeft : first.fRight - e.fLeft;
    // A line that fills the room exactly is broken too: a width of 300 in a room of 300 goes on to
    // the break.
    if (width < aPen.Right - aPen.Left)
      continue;
    const bool spansRect = aPen.Left <= aRect.Left && aPen.Right >= aRect.Right;
    // With the pen beyond the left edge an earlier segment shares the line, and moving down to a
    // full line can still help.
    if (i == lineStart && !(aPen.Left > aRect.Left))
      continue;  // one character wider than the whole box stays where it is
    aIsNewLine = true;
    aY += aL;
    // If the line is shared with an earlier segment and no space has been passed, the word is not
    // cut: lineStart stays, and the whole piece moves down to a line of full width.
    if (passedSpace || spansRect) {
      // Prefers the position after the last space; without one on this line the break falls right
      // before the overflowing entry.
      int32_t breakPoint = lineHasBreak && breakAfter > lineStart && breakAfter <= i ? breakAfter : i;
      if (breakPoint <= lineStart)
        breakPoint = i;
      alignLine(lineStart, breakPoint);
      lineStart = breakPoint;
    }
    firstLine = false;
    aPen.Left = aRect.Left;
    aPen.Right = aRect.Right;
    double lo, hi;
    span(lineStart, n, lo, hi, false);
    // A provisional place: one common shift keeps the distances the width test needs, and the line
    // is aligned for good when it ends.
    const double dx = ltr ? aRect.Left - fItems[size_t(lineStart)]->fLeft : aRect.Left - lo;
    shift(lineStart, n, dx, aL);
    lineHasBreak = false;
    previousWasWord = false;
    // The loop's increment brings i back to lineStart, so the entries that moved down are measured
    // again against the new line.
    i = lineStart - 1;
  }

  // The last line.
  if (aAlign == taLeftJustify) {
    if (ltr) {
      // Only the first line of the first segment keeps its offset from the pen; a line begun by a
      // break or a later segment is set to start at it.
      if (!aFirst || !firstLine)
        shift(lineStart, n, aPen.Left - fItems[size_t(lineStart)]->fLeft, 0);
      aPen.Left = fItems.back()->fRight;
    } else {
      double lo, hi;
      span(lineStart, n, lo, hi, false);
      shift(lineStart, n, aPen.Left - lo, 0);
      aPen.Left = fItems[size_t(lineStart)]->fRight;
    }
    aPen.Right = aRect.Right;
  } else {
    double lo, hi;
    // Spaces count here, unlike in alignLine, so trailing spaces keep their room inside the line.
    span(lineStart, n, lo, hi, false);
    shift(lineStart, n, aPen.Right - hi, 0);
    aPen.Right = fItems[size_t(lineStart)]->fLeft;
    aPen.Left = aRect.Left;
  }

  if (fItems.back()->IsNewLine() && !aSingleLine && !aIsNewLine) {
    aIsNewLine = true;
    aY += aL;
    aPen.Left = aOriginX;
    aPen.Right = aRect.Right;
  }
}

// The column counterpart of LayoutHorizontal: entries arrive stacked downwards, and an overflow
// moves the rest to the top of the next column, aL further left. The segment must not be empty.
void TScriptSegment::LayoutVerticalRL(const TDoubleRect& aRect, TDoubleRect& aPen, double& aX, bool aSingleLine,
                                      bool aAutoWrap, int32_t aL, bool& aIsNewLine) {
  const int32_t n = Count();
  auto shift = [&](int32_t aFrom, int32_t aTo, double aDX, double aDY) {
    for (int32_t k = aFrom; k < aTo; ++k)
      fItems[size_t(k)]->Scroll(aDX, aDY);
  };
  int32_t colStart = 0;
  int32_t breakAfter = -1;
  bool passedSpace = false;
  bool previousWasWord = false;
  for (int32_t i = 0; i < n; ++i) {
    const TGlyphPositioning& e = *fItems[size_t(i)];
    const bool word = fRoot->AllInstances || (!e.ActsAsMark() && !e.IsSpaceChar());
    if (!word) {
      if (e.IsSpaceChar()) {
        passedSpace = true;
        // Only the first of several spaces sets the break point, so further ones go to the top of
        // the next column.
        if (previousWasWord)
          breakAfter = i + 1;
        previousWasWord = false;
      }
      continue;
    }
    previousWasWord = true;
    if (aSingleLine || !aAutoWrap || aIsNewLine) {
      aIsNewLine = false;
      continue;
    }
    const double height = e.fBottom - fItems[size_t(colStart)]->fTop;
    // An entry that is first in its column stays there even if it is higher than the room, so the
    // rescan gets past it.
    if (height < aPen.Bottom - aPen.Top || i == colStart)
      continue;
    aIsNewLine = true;
    aX -= aL;
    const bool spansRect = aPen.Top <= aRect.Top && aPen.Bottom >= aRect.Bottom;
    if (passedSpace || spansRect) {
      int32_t breakPoint = breakAfter > colStart && breakAfter <= i ? breakAfter : i;
      shift(colStart, breakPoint, 0, aPen.Top - fItems[size_t(colStart)]->fTop);
      colStart = breakPoint;
    }
    aPen.Top = aRect.Top;
    aPen.Bottom = aRect.Bottom;
    // Moves the rest by one column and lines its first entry up with the top of the rectangle; the
    // scan then restarts at that entry.
    shift(colStart, n, -aL, aRect.Top - fItems[size_t(colStart)]->fTop);
    previousWasWord = false;
    i = colStart - 1;
  }
  shift(colStart, n, 0, aPen.Top - fItems[size_t(colStart)]->fTop);
  // Hands on the column reached, so that the next segment continues in it.
  aPen.Right = aX;
}

void TScriptSegment::Scroll(double aX, double aY) {
  for (const auto& e : fItems)
    e->Scroll(aX, aY);
}

void TScriptSegment::Adjust(double aDX) {
  for (const auto& e : fItems)
    e->fLeft += aDX;
}

void TScriptSegment::ResetPositions() {
  for (const auto& e : fItems)
    e->ResetPosition();
}

// Marks are tried before bases, so a mark lying over its base can be hit. Entries without
// contours, such as spaces, come last and answer for their whole cell. The position is in unscaled
// units, and null means no hit.
TGlyphPositioning* TScriptSegment::GlyphAtPos(TCoordinatePoint aPos, bool aPrecise) const {
  auto hasOutline = [](TGlyphPositioning& e) { return e.Layer().Outline().Elements().OutlineContours().Count() > 0; };
  for (bool marks : {true, false})
    for (const auto& e : fItems)
      if (e->ActsAsMark() == marks && hasOutline(*e) && e->GlyphAtPos(aPos, aPrecise))
        return e;
  for (const auto& e : fItems)
    if (!hasOutline(*e) && e->InCell(aPos))
      return e;
  return nullptr;
}

// --- Entry geometry ---------------------------------------------------------------------------

TIntRect TGlyphPositioning::SelectedRect() const {
  return {int32_t(RoundToInt(fLeft)), int32_t(RoundToInt(fTop)), int32_t(RoundToInt(fRight)),
          int32_t(RoundToInt(fBottom))};
}

bool TGlyphPositioning::InCell(TCoordinatePoint aPos) const {
  // The position arrives divided by the scale and is brought back to pixels here. Edges count as
  // inside, so neighbouring cells share their common edge.
  const double x = aPos.X * fScale, y = aPos.Y * fScale;
  return x >= fLeft && x <= fRight && y >= fTop && y <= fBottom;
}

bool TGlyphPositioning::InBoundingBox(TCoordinatePoint aPos) {
  const TDoubleRect box = OutlineBoundingBox();
  const double x = aPos.X * fScale, y = aPos.Y * fScale;
  return x >= box.Left && x <= box.Right && y >= box.Top && y <= box.Bottom;
}

bool TGlyphPositioning::GlyphAtPos(TCoordinatePoint aPos, bool aPrecise) {
  if (!InBoundingBox(aPos))
    return false;
  // A zero scale cannot be divided by below, so the box hit stands.
  if (!aPrecise || fScale == 0)
    return true;
  // Turns the position into glyph coordinates, with the origin on the base and y upwards. With a
  // scale of 0.02, fLeft = 100 and fBase = 60, the position (5500, 2500) becomes (500, 500).
  const TCoordinatePoint local{aPos.X - fLeft / fScale, fBase / fScale - aPos.Y};
  switch (fGlyph->ModeNormalized(fGlyphDrawMode)) {
  case gdmColorCOLR:
  case gdmColorIfAvailable:
  case gdmColorDev:
    return Layer().ColorGlyphAtPos(local, nullptr);
  // For these two modes the box hit already made is the answer; no contour is tested.
  case gdmColorSVG:
  case gdmColorSBIX:
    return true;
  default:
    return Layer().OutlineAtPos(local);
  }
}

// The box is rounded to pixels and touching counts as overlap: a left edge at 100.4 still meets a
// rectangle that ends at 100.
bool TGlyphPositioning::GlyphInRect(const TDoubleRect& aRect) {
  const TDoubleRect box = OutlineBoundingBox();
  return Round(box.Left) <= aRect.Right && Round(box.Right) >= aRect.Left && Round(box.Top) <= aRect.Bottom &&
         Round(box.Bottom) >= aRect.Top;
}

// --- Run layout -------------------------------------------------------------------------------

void TGlyphRun::CalcPositions(TDoubleRect aRect, double aScale, TCoordinatePoint aOrigin, bool aSingleLine,
                              bool aAutoWrap, TWritingMode aWritingMode, const TVariationMetrics& aActiveMetrics,
                              bool aFixBaseLine, bool aForceLeftJustify, TGlyphDrawMode aGlyphDrawMode) {
  // Each segment forgets its entries' outline boxes as it places them.
  if (fSegments.empty())
    return;
  fScale = aScale;
  fOrigin = aOrigin;
  const double ascent = Round(aScale * aActiveMetrics.Value("hcla"));
  // With aFixBaseLine the origin is taken as the top of the first line and moved down to its base;
  // otherwise it is the base already.
  if (aFixBaseLine)
    fOrigin.Y += ascent;
  TDoubleRect pen{Round(fOrigin.X), Round(fOrigin.Y), aRect.Right, aRect.Bottom};
  // The rectangle's left and top give way to the origin, so broken lines return to the origin's x;
  // of the caller's rectangle only right and bottom count.
  aRect.Left = Round(fOrigin.X);
  aRect.Top = Round(fOrigin.Y);
  const TLeftRight align = aForceLeftJustify ? taLeftJustify : fSegments.front()->Alignment();
  // Starts set, so that the first word is accepted whatever its width. The flag and the pen then
  // pass from segment to segment, which is why these must be laid out in order.
  bool isNewLine = true;
  for (size_t s = 0; s < fSegments.size(); ++s) {
    fSegments[s]->CalcPositions(aRect, aScale, fOrigin, pen, s == 0, aSingleLine, aAutoWrap, aWritingMode, align,
                                aActiveMetrics, aGlyphDrawMode, isNewLine);
    pen = fSegments[s]->fNextPos;
  }
  fBottom = Round(pen.Top) - ascent;
  const int64_t h = RoundToInt(aScale * fFontContainer.GetSafeLineHeight(aActiveMetrics));
  // Whole line heights above the last base, plus one: with h = 20 and a pen at 55 this is 2 + 1 =
  // 3. The test keeps a zero height out of the division.
  fLineCount = h <= 0 ? 1 : int32_t(RoundToInt(pen.Top) / h + 1);
}

void TGlyphRun::Scroll(double aX, double aY) {
  for (const auto& segment : fSegments)
    segment->Scroll(aX, aY);
}

void TGlyphRun::Adjust(double aDX) {
  for (const auto& segment : fSegments)
    segment->Adjust(aDX);
}

void TGlyphRun::ResetPositions() {
  for (const auto& segment : fSegments)
    segment->ResetPositions();
}

TGlyphPositioning* TGlyphRun::GlyphAtPos(double aX, double aY, bool aPrecise) const {
  // Guards the division that turns pixels into the unscaled units the segments expect.
  if (fScale == 0)
    return nullptr;
  const TCoordinatePoint pos{aX / fScale, aY / fScale};
  for (const auto& segment : fSegments)
    if (TGlyphPositioning* hit = segment->GlyphAtPos(pos, aPrecise))
      return hit;
  return nullptr;
}

// Hits are appended in segment order and the list is not cleared first. The pointers refer to
// entries the segments hold.
void TGlyphRun::AddGlyphsInRect(const TDoubleRect& aRect, TGlyphPositioningList& aList) const {
  for (const auto& segment : fSegments)
    for (const auto& e : segment->fItems)
      if (e->GlyphInRect(aRect))
        aList.push_back(e);
}

void TGlyphRun::TabularFigures(int32_t aSetting, double aUpemPerc) {
  auto isDigit = [](const TGlyphPositioning& e) { return e.fOriginalCodepoint >= '0' && e.fOriginalCodepoint <= '9'; };
  // Setting 2 drops the digits' advance adjustment, setting 0 equalises their widths, and other
  // values change nothing. Only the characters 0 to 9 count as digits, judged by their original
  // code point.
  if (aSetting == 2) {
    for (const auto& segment : fSegments)
      for (const auto& e : segment->fItems)
        if (isDigit(*e))
          e->fXAdvance = 0;
    return;
  }
  if (aSetting != 0 || fSegments.empty())
    return;
  auto inkWidth = [](TGlyphLayerNew& aLayer) {
    const TDoubleRect box = aLayer.BoundingBoxByMode(gdmMonochrome);
    return box.Right - box.Left;
  };
  // The average is taken at the first segment's design location, over those digits the font maps.
  const TBaseLayer& location = fSegments.front()->LayerRef();
  double sum = 0;
  int32_t count = 0;
  for (int32_t cp = '0'; cp <= '9'; ++cp) {
    TGlyphContainer* glyph = nullptr;
    if (!fFontContainer.GlyphByCodepoint(cp, glyph) || !glyph)
      continue;
    sum += inkWidth(glyph->Layers().InstanceNeededEx(location)->Layer());
    ++count;
  }
  // A font without digits has nothing to equalise.
  if (count == 0)
    return;
  // The common width is the average ink width with 5 percent added, then enlarged by aUpemPerc: an
  // average of 500 gives 525 for 0 and 630 for 0.2.
  const int32_t w = int32_t(RoundToInt((aUpemPerc + 1) * 1.05 * sum / count));
  for (const auto& segment : fSegments)
    for (const auto& e : segment->fItems) {
      if (!isDigit(*e) || !e->fGlyph->Layers().FindByLayer(segment->LayerRef()))
        continue;
      const int32_t ink = int32_t(RoundToInt(inkWidth(e->Layer())));
      // Brings width plus adjustment to w: a digit 560 wide with w = 525 gets -35. An adjustment
      // already present is kept and added to.
      e->fXAdvance = int16_t(e->fXAdvance + w - e->AdvanceWidth());
      // Centres the ink in the new width: with w = 525, ink of 425 and a bearing of 40 the shift
      // is 50 - 40 = 10, leaving 50 on either side.
      e->fXPlacementVal = int16_t((w - ink) / 2 - e->fLeftSideBearing);
    }
}

} // namespace qv::fontengine
