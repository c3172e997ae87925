/*
 * Reads a CFF2 table into the outlines of the font container, one layer for each glyph and master.
 * LoadFromCFF2Table follows the offsets of the Top DICT to the charstrings, the Font DICTs with
 * their Private DICTs, the FDSelect and the variation store, and only then lets
 * ImportMasterOutlines create the masters and decode. Each decoding runs a charstring through
 * TCFF2Decoder, which blends numbers for the master's location and turns operators into contour
 * points. DICTs and charstrings use the same kind of operand stack, which raises an exception when
 * it overflows or runs empty.
 */
#include "fontengine/tables/cff2importer.h"

#include "fontengine/base/streams.h"
#include "fontengine/geometry/contour.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/variationregions.h"
#include "fontengine/tables/cffobjects.h"
#include "foundation/rtl/format.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <new>

namespace qv::fontengine {

namespace {

[[noreturn]] void Fail(std::string_view aText) { throw Exception(std::string(aText)); }
[[noreturn]] void Fail(std::string_view aFormat, TVarArgs aArgs) { throw Exception(Format(aFormat, aArgs)); }

// A two-byte operator becomes 12 * 256 plus its second byte, which keeps it apart from the
// one-byte operators: 12 36 is 3072 + 36 = 3108.
constexpr int32_t kEscape = 3072;
constexpr int kSubrLimit = 10;

int64_t BytesLeft(TStream& aStream) { return aStream.Size() - aStream.Position(); }

// Reads a DICT of aSize bytes from the stream's position. aProcess handles
// an operator (true: handled, its unused operands stay on the stack).
void ReadDict(TStream& aStream, int64_t aSize, TDictStack& aStack,
              const std::function<bool(int32_t aOperator)>& aProcess) {
  if (aSize < 0 || aSize > BytesLeft(aStream))
    Fail("Invalid DICT data");
  const int64_t end = aStream.Position() + aSize;
  aStack.Clear();
  while (aStream.Position() < end) {
    const uint8_t b0 = ReadUInt8(aStream);
    if (b0 == 28) {
      aStack.Push(int32_t(ReadInt16BE(aStream)));
    } else if (b0 == 29) {
      aStack.Push(static_cast<int32_t>(ReadUInt32BE(aStream)));
    } else if (b0 == 30) {
      const std::string text = TCFFObject::ReadRealText(aStream);
      double v = 0;
      const auto [at, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      // The number must use up the whole text, so an empty text or trailing characters are
      // refused.
      if (ec != std::errc() || at != text.data() + text.size())
        Fail("Invalid CFFReal " + text);
      aStack.Push(v);
    } else if (b0 >= 32 && b0 <= 254) {
      aStack.Push(TCFFObject::ReadInteger(aStream, b0));
    } else {
      const int32_t op = b0 == 12 ? kEscape + ReadUInt8(aStream) : b0;
      // Operands stand before their operator. Those of an operator that aProcess does not take are
      // dropped, or they would be left lying under the operands of the next one.
      if (!aProcess(op))
        aStack.Clear();
    }
  }
}

// Builds the contours of one charstring: a moveto starts a new path without
// a point; each segment adds its start point (and a curve its two control
// points); closing adds the current point unless the contour already ends
// where it started.
class TCFF2Decoder {
public:
  // The variation data index starts with the value of the Private DICT; operator 15 can replace it
  // for the rest of the charstring.
  TCFF2Decoder(const TIndex& aGlobal, const TPrivateDICT& aPrivate, const TItemVariationStore& aStore,
               const TVarTuple& aLocation, TOutlineElements& aOutline)
      : fGlobal(aGlobal), fPrivate(aPrivate), fStore(aStore), fLocation(aLocation), fOutline(aOutline),
        fVariationStoreIndex(aPrivate.VariationStoreIndex) {}

  void Decode(const uint8_t* aData, int64_t aSize) {
    fStack.Clear();
    Interpret(aData, aSize);
    // A CFF2 charstring has no operator for its end, so the last contour is closed once the bytes
    // are used up.
    CloseContour();
  }

private:
  void CloseContour() {
    if (!fContour)
      return;
    // Segments add only their start points, so the end of the last one is still missing here.
    // After a moveto to (10,20) and linetos by (30,0) and (0,40) the contour holds (10,20) and
    // (40,20), and this adds (40,60). A moveto with no segment after it gives a contour of one
    // point.
    if (!(fContour->Count() > 1 && fContour->EqualFirstLastOn())) {
      fBudget.CountPoints(1);
      fContour->AddNewCoordinatePoint(fPoint, true, {});
    }
    fContour = nullptr;
  }
  void MoveTo(double dx, double dy) {
    // Must come before fPoint moves, since closing adds the current point to the old contour. It
    // also sets fContour to null before AddPath, so no pointer to an earlier path is used after
    // the outline has grown.
    CloseContour();
    fBudget.CountPoints(1);
    fContour = &fOutline.AddPath(bcCubicCFF).Contour();
    fPoint.X += dx;
    fPoint.Y += dy;
  }
  TContour& Contour() {
    // Reached only when a segment comes before the first moveto; the path then starts at the
    // current point, (0,0) for a new decoder.
    if (!fContour) {
      fBudget.CountPoints(1);
      fContour = &fOutline.AddPath(bcCubicCFF).Contour();
    }
    return *fContour;
  }
  void LineTo(double dx, double dy) {
    fBudget.CountPoints(1);
    Contour().AddNewCoordinatePoint(fPoint, true, {});
    fPoint.X += dx;
    fPoint.Y += dy;
  }
  void CurveTo(const TCoordinatePoint& a, const TCoordinatePoint& b, const TCoordinatePoint& c) {
    fBudget.CountPoints(3);
    TContour& contour = Contour();
    contour.AddNewCoordinatePoint(fPoint, true, {});
    contour.AddNewCoordinatePoint(a, false, {});
    contour.AddNewCoordinatePoint(b, false, {});
    fPoint = c;
  }
  void Curve(double d1, double d2, double d3, double d4, double d5, double d6) {
    // Each pair is relative to the point before it, not to the start of the curve: from (0,0) the
    // operands 10 0 10 10 0 10 give (10,0), (20,10) and (20,20).
    const TCoordinatePoint a{fPoint.X + d1, fPoint.Y + d2};
    const TCoordinatePoint b{a.X + d3, a.Y + d4};
    CurveTo(a, b, {b.X + d5, b.Y + d6});
  }

  void Blend() {
    const auto& subtables = fStore.ItemVariationDataSubtables();
    if (!subtables.ValidIndex(fVariationStoreIndex))
      throw EArgumentOutOfRangeException("Argument out of range");
    // One delta belongs to each region of the chosen subtable, so k depends on the index in force
    // when the operator is met.
    const int32_t k = subtables.Items(fVariationStoreIndex).RegionIndexes.Count();
    const int32_t n = fStack.PopInteger();
    // The stack holds n default values, then k deltas for the first value, k for the second and so
    // on. With n = 2 and k = 3 that is 8 items, and the deltas of the second value are at base + 5
    // to base + 7. The product is taken in 64 bits, and the check below comes before anything is
    // sized by n.
    const int64_t taken = int64_t(n) * (k + 1);
    if (n < 0 || taken > fStack.Count())
      Fail("Stack index out of bounds (%d)", {static_cast<int32_t>(fStack.Count() - taken)});
    const int32_t base = fStack.Count() - static_cast<int32_t>(taken);
    std::vector<double> values(static_cast<size_t>(n));
    TIntegerList deltas;
    for (int32_t i = 0; i < n; ++i) {
      deltas.Clear();
      for (int32_t r = 0; r < k; ++r)
        deltas.Add(static_cast<int32_t>(std::lround(fStack.Get(base + n + i * k + r))));
      values[size_t(i)] = fStack.Get(base + i) + fStore.GetCFF2Delta(fLocation, fVariationStoreIndex, deltas);
    }
    // The n results take the place of all n * (k + 1) operands; values below base stay for the
    // operator that follows.
    while (fStack.Count() > base)
      fStack.PopFloat();
    // Results go back as reals, so PopInteger refuses them: a blended value cannot serve as a
    // subroutine number or as a count.
    for (const double v : values)
      fStack.Push(v);
  }

  void CallSubr(const TIndex& aIndex, bool aLocal) {
    const int32_t i = fStack.PopInteger();
    if (aLocal && aIndex.GetCount() == 0)
      Fail("No subroutine for callsubr");
    const TIndex::TIndexItemInfo info = aIndex.GetSubrInfo(i);
    // An empty subroutine ends the call before the depth is looked at.
    if (info.Length == 0)
      return;
    // fSubrDepth counts the calls still open, local and global together, so ten may be nested and
    // the eleventh fails. This also stops a subroutine that calls itself.
    if (fSubrDepth >= kSubrLimit)
      Fail("Subroutine stack limit exceeded %d", {fSubrDepth});
    ++fSubrDepth;
    // Lowers the depth on every way out of the call, an exception included.
    struct TLower {
      int32_t& Depth;
      ~TLower() { --Depth; }
    } lower{fSubrDepth};
    Interpret(aIndex.Data() + info.Position, info.Length);
  }

  // Runs one charstring or subroutine. The read position is local to the call, while the operand
  // stack, current point, stem count and variation index are shared with the caller, so a
  // subroutine can take operands from its caller and leave results for it.
  void Interpret(const uint8_t* aData, int64_t aSize) {
    int64_t pos = 0;
    // Past the end this gives 0 but still advances pos, so a number cut off at the end is filled
    // up with zeros and the loop stops.
    auto next = [&]() -> uint8_t { return pos < aSize ? aData[pos++] : (pos++, uint8_t(0)); };
    while (pos < aSize) {
      const uint8_t b0 = next();
      if (b0 >= 32 && b0 <= 246) {
        fStack.Push(int32_t(b0) - 139);
        continue;
      }
      // Two-byte numbers continue where the one-byte range of -107 to 107 ends: 247 0 is 108 and
      // 250 255 is 768 + 255 + 108 = 1131. The next branch mirrors this for -108 to -1131.
      if (b0 >= 247 && b0 <= 250) {
        fStack.Push((b0 - 247) * 256 + next() + 108);
        continue;
      }
      if (b0 >= 251 && b0 <= 254) {
        fStack.Push(-(b0 - 251) * 256 - next() - 108);
        continue;
      }
      if (b0 == 28) {
        const uint8_t hi = next();
        fStack.Push(int32_t(static_cast<int16_t>(hi << 8 | next())));
        continue;
      }
      if (b0 == 255) {
        uint32_t v = next();
        for (int i = 0; i < 3; ++i)
          v = v << 8 | next();
        // A 16.16 fixed-point number: the upper half is signed and the fraction is added to it.
        // 0xFFFF8000 gives -1 + 0.5 = -0.5.
        fStack.Push(static_cast<int16_t>(v >> 16) + (v & 0xffff) / 65536.0);
        continue;
      }
      const int32_t op = b0 == 12 ? kEscape + next() : b0;
      fBudget.CountOperator();
      const int32_t count = fStack.Count();
      auto arg = [&](int32_t i) { return fStack.Get(i); };
      switch (op) {
      case 21:
        MoveTo(arg(0), arg(1));
        break;
      case 22:
        MoveTo(arg(0), 0);
        break;
      case 4:
        MoveTo(0, arg(0));
        break;
      case 5:
        // Operands that do not fill a whole pair are ignored; the curve loops treat an unfinished
        // group of six or four the same way.
        for (int32_t i = 0; i + 1 < count; i += 2)
          LineTo(arg(i), arg(i + 1));
        break;
      case 6:
      case 7: {
        // The operator sets only the direction of the first line; after that horizontal and
        // vertical lines take turns.
        bool horizontal = op == 6;
        for (int32_t i = 0; i < count; ++i, horizontal = !horizontal)
          horizontal ? LineTo(arg(i), 0) : LineTo(0, arg(i));
        break;
      }
      case 8:
        for (int32_t i = 0; i + 5 < count; i += 6)
          Curve(arg(i), arg(i + 1), arg(i + 2), arg(i + 3), arg(i + 4), arg(i + 5));
        break;
      case 27:
      case 26: {
        int32_t i = 0;
        double lead = 0;
        // A count of 4n + 1 means that an extra operand comes first. It is the cross-direction
        // start of the first curve only, so the loop sets lead back to 0 after one turn.
        if (count % 4 == 1)
          lead = arg(i++);
        for (; i + 3 < count; i += 4, lead = 0) {
          if (op == 27)
            Curve(arg(i), lead, arg(i + 1), arg(i + 2), arg(i + 3), 0);
          else
            Curve(lead, arg(i), arg(i + 1), arg(i + 2), 0, arg(i + 3));
        }
        break;
      }
      case 31:
      case 30: {
        bool horizontal = op == 31;
        for (int32_t i = 0; i + 3 < count; i += 4, horizontal = !horizontal) {
          // Only the last curve can have a fifth operand, which bends its otherwise straight end.
          // With 9 operands the first curve sees 5 left and uses 0, the second sees 1 left and
          // uses arg(8).
          const double last = count - (i + 4) == 1 ? arg(i + 4) : 0;
          if (horizontal)
            Curve(arg(i), 0, arg(i + 1), arg(i + 2), last, arg(i + 3));
          else
            Curve(0, arg(i), arg(i + 1), arg(i + 2), arg(i + 3), last);
        }
        break;
      }
      case 24: {
        int32_t i = 0;
        // Stops with two operands left for the closing line: 14 operands make two curves and one
        // line.
        for (; count - i > 2 && i + 5 < count; i += 6)
          Curve(arg(i), arg(i + 1), arg(i + 2), arg(i + 3), arg(i + 4), arg(i + 5));
        if (i + 1 < count)
          LineTo(arg(i), arg(i + 1));
        break;
      }
      case 25: {
        int32_t i = 0;
        // The reverse of the case above: lines until six operands are left for the final curve, so
        // 10 operands make two lines and one curve.
        for (; count - i > 6; i += 2)
          LineTo(arg(i), arg(i + 1));
        if (i + 5 < count)
          Curve(arg(i), arg(i + 1), arg(i + 2), arg(i + 3), arg(i + 4), arg(i + 5));
        break;
      }
      case kEscape + 35:
        // The thirteenth operand, the flex depth, is required but not used; both curves are always
        // drawn as curves.
        if (count >= 13) {
          Curve(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
          Curve(arg(6), arg(7), arg(8), arg(9), arg(10), arg(11));
        }
        break;
      case kEscape + 34:
        if (count >= 7) {
          // Kept before the first curve moves fPoint, because the second curve must come back to
          // this height.
          const double startY = fPoint.Y;
          Curve(arg(0), 0, arg(1), arg(2), arg(3), 0);
          const TCoordinatePoint a{fPoint.X + arg(4), fPoint.Y};
          const TCoordinatePoint b{a.X + arg(5), startY};
          CurveTo(a, b, {b.X + arg(6), startY});
        }
        break;
      case kEscape + 36:
        if (count >= 9) {
          const double startY = fPoint.Y;
          Curve(arg(0), arg(1), arg(2), arg(3), arg(4), 0);
          const TCoordinatePoint a{fPoint.X + arg(5), fPoint.Y};
          const TCoordinatePoint b{a.X + arg(6), a.Y + arg(7)};
          CurveTo(a, b, {b.X + arg(8), startY});
        }
        break;
      case kEscape + 37:
        if (count >= 11) {
          const TCoordinatePoint start = fPoint;
          Curve(arg(0), arg(1), arg(2), arg(3), arg(4), arg(5));
          const TCoordinatePoint a{fPoint.X + arg(6), fPoint.Y + arg(7)};
          const TCoordinatePoint b{a.X + arg(8), a.Y + arg(9)};
          // The last operand moves along the longer of the two distances covered so far, and the
          // other coordinate returns to the start. If the five pairs add up to (50,3), it is an x
          // step and the end gets start.Y.
          const double dx = start.X - b.X, dy = start.Y - b.Y;
          if (std::fabs(dy) < std::fabs(dx))
            CurveTo(a, b, {b.X + arg(10), start.Y});
          else
            CurveTo(a, b, {start.X, b.Y + arg(10)});
        }
        break;
      case 1:
      case 3:
      case 18:
      case 23:
        // Two operands make one stem. Hints are not kept, but their number is needed to find the
        // length of the mask bytes further on.
        fNumStems += count / 2;
        break;
      case 19:
      case 20:
        // Operands still on the stack here are stems without an operator of their own, so they
        // must be counted before the mask is skipped. The mask has one bit per stem in whole
        // bytes: 8 stems take 1 byte, 9 take 2. A wrong count would make mask bytes run as
        // operators.
        fNumStems += count / 2;
        pos += (fNumStems - 1) / 8 + 1;
        break;
      case 10:
        CallSubr(fPrivate.LocalSubrINDEX, true);
        // Goes round the clearing of the stack below, so that what the subroutine left there
        // reaches the next operator. Blend does the same for its results.
        continue;
      case 29:
        CallSubr(fGlobal, false);
        continue;
      case 15:
        fVariationStoreIndex = fStack.PopInteger();
        break;
      case 16:
        Blend();
        continue;
      default:
        break;
      }
      // The other operators use up the whole stack, and so do unknown ones, which have no other
      // effect.
      fStack.Clear();
    }
  }

  const TIndex& fGlobal;
  const TPrivateDICT& fPrivate;
  const TItemVariationStore& fStore;
  const TVarTuple& fLocation;
  TOutlineElements& fOutline;
  TDictStack fStack;
  TCharStringBudget fBudget;
  TContour* fContour = nullptr;
  TCoordinatePoint fPoint{0, 0};
  int32_t fSubrDepth = 0;
  int32_t fNumStems = 0;
  int32_t fVariationStoreIndex;
};

} // namespace

// --- Stack --------------------------------------------------------------------

void TDictStack::CheckIndex(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= kMaxItems)
    Fail("Stack index out of bounds (%d)", {aIndex});
}

void TDictStack::Push(int32_t aValue) {
  CheckIndex(fNumberOfItems);
  // An integer is stored as a real too, so Get and PopFloat work for both kinds.
  fItems[fNumberOfItems++] = {true, aValue, double(aValue)};
}

void TDictStack::Push(double aValue) {
  CheckIndex(fNumberOfItems);
  fItems[fNumberOfItems++] = {false, 0, aValue};
}

double TDictStack::PopFloat() {
  CheckIndex(fNumberOfItems - 1);
  return fItems[--fNumberOfItems].Real;
}

int32_t TDictStack::PopInteger() {
  CheckIndex(fNumberOfItems - 1);
  const TItem& item = fItems[--fNumberOfItems];
  // The check is on how the value was pushed, not on its size: a real 3.0 is refused as well.
  if (!item.IsInteger)
    Fail("Stack contains float, expect Integer");
  return item.Integer;
}

double TDictStack::Get(int32_t aIndex) const {
  // Checked against the number of items in use, not the capacity, so an operator with too few
  // operands fails instead of reading old values.
  if (aIndex < 0 || aIndex >= fNumberOfItems)
    Fail("Stack index out of bounds (%d)", {aIndex});
  return fItems[aIndex].Real;
}

// --- INDEX --------------------------------------------------------------------

void TIndex::Clear() {
  fOffsets.Clear();
  fData.Clear();
  fBias = 0;
}

void TIndex::LoadFromStream(TStream& aStream) {
  Clear();
  if (BytesLeft(aStream) < 4)
    Fail("Invalid INDEX data");
  const uint32_t count = ReadUInt32BE(aStream);
  // An empty INDEX is the count alone, with no offset size or offsets after it.
  if (count == 0)
    return;
  // Charstrings store subroutine numbers less this bias, so that small indexes fit short
  // encodings: with 200 subroutines, number -107 means index 0.
  fBias = count < 1240 ? 107 : count < 33900 ? 1131 : 32768;
  const int32_t offSize = ReadUInt8(aStream);
  if (offSize == 0 || offSize > 4)
    Fail("Invalid INDEX OffsetSize");
  // Done in 64 bits and before the loop, so that a huge count is refused before the offset list
  // grows.
  if ((int64_t(count) + 1) * offSize > BytesLeft(aStream))
    Fail("Invalid INDEX data");
  uint32_t previous = 1;
  for (uint32_t i = 0; i <= count; ++i) {
    const uint32_t offset = TCFFObject::ReadOffset(aStream, offSize);
    // Offsets start at 1 and must not fall, which keeps the item lengths in GetItemInfo from being
    // negative. They are held as int32_t, hence the upper limit.
    if (offset < previous || (i == 0 && offset != 1) || offset > 0x7fffffffu)
      Fail("Invalid INDEX data");
    fOffsets.Add(static_cast<int32_t>(offset));
    previous = offset;
  }
  const int64_t dataSize = int64_t(previous) - 1;
  if (dataSize > BytesLeft(aStream))
    Fail("Invalid INDEX data");
  if (dataSize > 0)
    fData.CopyFrom(aStream, dataSize);
}

TIndex::TIndexItemInfo TIndex::GetItemInfo(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetCount())
    throw EArgumentOutOfRangeException("Argument out of range");
  // Turns the 1-based offsets into positions in fData. Offsets 1, 4, 4, 9 give item 0 position 0
  // and length 3, item 1 length 0, and item 2 position 3 and length 5.
  return {fOffsets[aIndex] - 1, int64_t(fOffsets[aIndex + 1]) - fOffsets[aIndex]};
}

// --- FDSelect -----------------------------------------------------------------

void TFontDICTSelect::LoadFromStream(TStream& aStream, int32_t aNumGlyphs, int32_t aFontDICTs) {
  fNumGlyphs = aNumGlyphs;
  fMappings.Clear();
  fRanges.clear();
  auto check = [&](int32_t aFD) {
    if (aFD >= aFontDICTs)
      Fail("Invalid FDSelect entry %d", {aFD});
    return aFD;
  };
  fFormat = ReadUInt8(aStream);
  if (fFormat == 0) {
    if (aNumGlyphs > BytesLeft(aStream))
      Fail("Invalid FDSelect data");
    for (int32_t i = 0; i < aNumGlyphs; ++i)
      fMappings.Add(check(ReadUInt8(aStream)));
  } else if (fFormat == 3 || fFormat == 4) {
    const int64_t ranges = fFormat == 3 ? ReadUInt16BE(aStream) : ReadUInt32BE(aStream);
    // A range takes 2 + 1 bytes in format 3 and 4 + 2 bytes in format 4.
    if (ranges * (fFormat == 3 ? 3 : 6) > BytesLeft(aStream))
      Fail("Invalid FDSelect data");
    for (int64_t r = 0; r < ranges; ++r) {
      const int32_t first = fFormat == 3 ? ReadUInt16BE(aStream) : static_cast<int32_t>(ReadUInt32BE(aStream));
      const int32_t fd = fFormat == 3 ? ReadUInt8(aStream) : ReadUInt16BE(aStream);
      fRanges.push_back({first, check(fd)});
    }
    // The sentinel is the glyph index just past the last range, and so the upper limit in
    // GetFontDICTIndex.
    fSentinel = fFormat == 3 ? ReadUInt16BE(aStream) : static_cast<int32_t>(ReadUInt32BE(aStream));
  } else {
    Fail("Invalid FontDICTSelect Format");
  }
}

int32_t TFontDICTSelect::GetFontDICTIndex(int32_t aGlyph) const {
  if (fFormat == 0) {
    if (aGlyph >= 0 && aGlyph < fMappings.Count())
      return fMappings[aGlyph];
  } else if (aGlyph >= 0 && aGlyph < fSentinel) {
    // Takes the last range that starts at or before the glyph and counts on ranges in ascending
    // order. With starts 0 and 100 and a sentinel of 300, glyph 150 belongs to the second range
    // and glyph 300 is out of bounds. A glyph before the first range fails too.
    int32_t found = -1;
    for (const TRange& r : fRanges) {
      if (r.First > aGlyph)
        break;
      found = r.FontDICTID;
    }
    if (found < 0)
      Fail("TFontDICTSelect.GetFontDICTIndex failed");
    return found;
  }
  Fail("Glyph index %d out of bounds", {aGlyph});
}

// --- Importer -----------------------------------------------------------------

TCFF2Importer::TCFF2Importer(TFontContainer& aFontContainer) : fFontContainer(aFontContainer) {}
TCFF2Importer::~TCFF2Importer() = default;

void TCFF2Importer::LoadFromCFF2Table(TStream& aStream) {
  const uint8_t major = ReadUInt8(aStream);
  ReadUInt8(aStream);
  const uint8_t headerSize = ReadUInt8(aStream);
  const uint16_t topDictLength = ReadUInt16BE(aStream);
  if (major != 2 || headerSize != 5)
    RaiseError("Invalid CFF2 header");
  const int64_t afterTop = int64_t(headerSize) + topDictLength;
  TDictStack stack;
  int32_t charStrings = 0, vstore = 0, fdArray = 0, fdSelect = 0;
  // Positions here are absolute, so the table must begin at the start of the stream.
  aStream.SetPosition(headerSize);
  ReadDict(aStream, topDictLength, stack, [&](int32_t op) {
    switch (op) {
    case 17:
      charStrings = stack.PopInteger();
      return true;
    case 24:
      vstore = stack.PopInteger();
      return true;
    case kEscape + 36:
      fdArray = stack.PopInteger();
      return true;
    case kEscape + 37:
      fdSelect = stack.PopInteger();
      return true;
    case kEscape + 7: {
      // The last operand lies on top, so the matrix is filled from its end.
      double m[6];
      for (int i = 5; i >= 0; --i)
        m[i] = stack.PopFloat();
      // Only an even scale without slant or shift is accepted, such as 0.001 0 0 0.001 0 0. The
      // scale itself is not used.
      if (!(m[0] > 0 && m[3] > 0 && m[0] == m[3] && m[1] == 0 && m[2] == 0 && m[4] == 0 && m[5] == 0))
        Fail("Invalid matrix");
      return true;
    }
    default:
      return false;
    }
  });
  aStream.SetPosition(afterTop);
  fGlobalSubrINDEX.LoadFromStream(aStream);
  // Also catches a Top DICT without this operator, as the offset is then still 0; the same goes
  // for the Font DICTs below.
  if (charStrings < afterTop)
    Fail("Invalid CharStringINDEXOffset");
  aStream.SetPosition(charStrings);
  fCharStringINDEX.LoadFromStream(aStream);
  // The container must already hold its glyphs, because charstring g is later written to glyph g.
  if (fCharStringINDEX.GetCount() != fFontContainer.Count())
    Fail("Glyph count mismatch");
  if (fdArray < afterTop)
    Fail("Invalid CharStringINDEXOffset");
  aStream.SetPosition(fdArray);
  fFontDICTINDEX.LoadFromStream(aStream);
  for (int32_t i = 0; i < fFontDICTINDEX.GetCount(); ++i) {
    const TIndex::TIndexItemInfo info = fFontDICTINDEX.GetItemInfo(i);
    if (info.Length <= 0)
      continue;
    int32_t privateSize = 0, privateOffset = 0;
    fFontDICTINDEX.DataStream().SetPosition(info.Position);
    ReadDict(fFontDICTINDEX.DataStream(), info.Length, stack, [&](int32_t op) {
      if (op != 18)
        return false;
      // The operands are the size and then the offset, so the offset comes off the stack first.
      privateOffset = stack.PopInteger();
      privateSize = stack.PopInteger();
      return true;
    });
    auto& priv = *fPrivateDICTs.emplace_back(std::make_unique<TPrivateDICT>());
    if (privateOffset <= 0 || privateSize <= 0)
      continue;
    aStream.SetPosition(privateOffset);
    ReadDict(aStream, privateSize, stack, [&](int32_t op) {
      if (op == 19)
        priv.LocalSubrINDEXOffset = stack.PopInteger();
      else if (op == 22)
        priv.VariationStoreIndex = stack.PopInteger();
      return true;
    });
    if (priv.LocalSubrINDEXOffset > 0) {
      // This offset counts from the start of the Private DICT, not of the table: 40 in a Private
      // DICT at 2000 means 2040.
      aStream.SetPosition(int64_t(privateOffset) + priv.LocalSubrINDEXOffset);
      priv.LocalSubrINDEX.LoadFromStream(aStream);
    }
  }
  // FDSelect after the Font DICTs, so that an entry beyond them is refused.
  if (fdSelect > 0) {
    aStream.SetPosition(fdSelect);
    fFontDICTSelect = std::make_unique<TFontDICTSelect>();
    fFontDICTSelect->LoadFromStream(aStream, fCharStringINDEX.GetCount(), static_cast<int32_t>(fPrivateDICTs.size()));
  }
  if (vstore > 0) {
    // The store in a CFF2 table has a 16-bit length in front, which is stepped over.
    aStream.SetPosition(int64_t(vstore) + 2);
    CheckRegionCount(aStream);
    // CheckRegionCount has moved the stream, so it is set back for the real reading.
    aStream.SetPosition(int64_t(vstore) + 2);
    fItemVariationStore.LoadFromStream(aStream, fFontContainer.VariationAxes().Used());
  }
  ImportMasterOutlines();
}

void TCFF2Importer::CheckRegionCount(TStream& aStream) {
  // Peeks at the region list the store points to; a store the item
  // variation store's reader would refuse is left to it.
  const int64_t start = aStream.Position();
  if (BytesLeft(aStream) < 8 || ReadUInt16BE(aStream) != 1)
    return;
  const uint32_t regionListOffset = ReadUInt32BE(aStream);
  // The offset counts from the start of the store, and the 4 bytes are the axis and region counts
  // read next.
  if (int64_t{regionListOffset} + 4 > aStream.Size() - start)
    return;
  aStream.SetPosition(start + regionListOffset);
  const uint16_t axisCount = ReadUInt16BE(aStream);
  const uint16_t regionCount = ReadUInt16BE(aStream);
  if (axisCount == fFontContainer.VariationAxes().Used() && regionCount > kMaxRegions)
    RaiseError("Too many variation regions in the CFF2 table: %d", {int32_t(regionCount)});
}

void TCFF2Importer::DecodeGlyph(int32_t aGlyph, const TFontMaster& aMaster, TOutlineElements& aOutline) {
  const TIndex::TIndexItemInfo info = fCharStringINDEX.GetItemInfo(aGlyph);
  // An empty charstring is a glyph without contours, such as a blank, and no error.
  if (info.Length == 0)
    return;
  // Without an FDSelect all glyphs use the first Font DICT.
  const int32_t fd = fFontDICTSelect ? fFontDICTSelect->GetFontDICTIndex(aGlyph) : 0;
  if (fd < 0 || fd >= static_cast<int32_t>(fPrivateDICTs.size()))
    throw EArgumentOutOfRangeException("Argument out of range");
  // A new decoder for each glyph and master, so the current point, stem count and budget start
  // afresh.
  TCFF2Decoder decoder(fGlobalSubrINDEX, *fPrivateDICTs[size_t(fd)], fItemVariationStore, aMaster.GetTuple(), aOutline);
  decoder.Decode(fCharStringINDEX.Data() + info.Position, info.Length);
}

void TCFF2Importer::ImportMasterOutlines() {
  TFontMasters& masters = fFontContainer.FontMasters();
  TVarTupleRefs tuples;
  fItemVariationStore.AllTuples(tuples);
  // Every master costs a decoding of every glyph and a layer per glyph.
  if (tuples.Count() > kMaxMasters)
    RaiseError("Too many masters in the CFF2 table: %d", {tuples.Count()});
  // All masters are made before the first glyph is decoded, so the loop below sees the full list,
  // including masters the container had before.
  for (int32_t i = 0; i < tuples.Count(); ++i)
    masters.ForceMaster(tuples.Items(i), false);
  for (int32_t m = 0; m < masters.Count(); ++m) {
    TFontMaster& master = masters.Items(m);
    for (int32_t g = 0; g < fCharStringINDEX.GetCount(); ++g) {
      TGlyphLayerMaster& layer = fFontContainer.Glyphs(g).Layers().ForceMaster(master, false);
      try {
        DecodeGlyph(g, master, layer.Outline().Elements());
      } catch (const std::bad_alloc&) {
        // Memory running out on one glyph leaves that glyph empty; the
        // other glyphs are still read.
        layer.Outline().Clear();
        // Recorded for each master that fails, so one glyph can appear several times. Only running
        // out of memory is handled here; the exception for a malformed charstring leaves the
        // method and ends the import.
        fGlyphFaults.push_back({g, "Out of memory"});
      }
    }
  }
}

} // namespace qv::fontengine
