#pragma once
// Type 2 charstrings: decoding one glyph's charstring into cubic contours
// (and the two components of a seac accent), and encoding a glyph outline
// back into a charstring. Hints are counted, never kept; hint masks are
// skipped; of the arithmetic operators only abs, put and get run.
#include "fontengine/base/types.h"
#include "fontengine/tables/cffobjects.h"

#include <cstdint>

namespace qv::fontengine {

class TContour;
class TOutlineElements;

enum TType2Operator : uint8_t {
  tt2hstem, tt2vstem, tt2vmoveto, tt2rlineto, tt2hlineto, tt2vlineto, tt2rrcurveto, tt2callsubr, tt2return,
  tt2endchar, tt2hstemhm, tt2hintmask, tt2cntrmask, tt2rmoveto, tt2hmoveto, tt2vstemhm, tt2rcurveline,
  tt2rlinecurve, tt2vvcurveto, tt2hhcurveto, tt2callgsubr, tt2vhcurveto, tt2hvcurveto, tt2dotsection, tt2and,
  tt2or, tt2not, tt2abs, tt2add, tt2sub, tt2div, tt2neg, tt2eq, tt2drop, tt2put, tt2get, tt2ifelse, tt2random,
  tt2mul, tt2sqrt, tt2dup, tt2exch, tt2index, tt2roll, tt2hflex, tt2flex, tt2hflex1, tt2flex1, tt2NoOperator,
  tt2Reserved
};

// The CharStrings INDEX of a font entry, with the decoding state of the
// glyph being read.
class TCFFCharStrings : public TCFFStreamIndex {
public:
  using TCFFStreamIndex::TCFFStreamIndex;

  void Clear() override;
  // Encodes every glyph of the entry's font container and writes the INDEX.
  void SaveToStream(TStream& aStream) override;
  using TCFFStreamIndex::LoadFromStream;

  // The outline that receives the contours; set before each glyph.
  void SetTarget(TOutlineElements* aOutline) { fOutline = aOutline; }
  // Decodes charstring item aStream (from position 0) with the local
  // subroutines (none for a font without them). The caller resets the
  // current point, contour and composite flag first (ResetGlyph).
  void LoadGlyphFromStream(TMemoryStream& aStream, TCFFSubroutines* aSubroutines);
  void ResetGlyph();

  bool IsComposite() const { return fIsComposite; }
  int32_t CompositeCharacterCodeA() const { return fCompositeCharacterCodeA; }
  int32_t CompositeCharacterCodeB() const { return fCompositeCharacterCodeB; }
  int32_t CompositeCharacterCodeAOffsetX() const { return fCompositeCharacterCodeAOffsetX; }
  int32_t CompositeCharacterCodeAOffsetY() const { return fCompositeCharacterCodeAOffsetY; }

  TCoordinatePoint CurrentCoordinate;

private:
  void Interpret(const uint8_t* aData, int64_t aSize, TCFFSubroutines* aSubroutines, TCFFOperandStack& aStack);
  void EnsureContour();
  void AppendLinePoint();
  void AppendBezierCurve();
  void CloseContour();

  double fTransientArray[32] = {};
  TCharStringBudget fBudget;
  TOutlineElements* fOutline = nullptr;
  TContour* fCurrentContour = nullptr;
  TCoordinatePoint fCoordinateA, fCoordinateB, fCoordinateC;
  bool fIsComposite = false;
  int32_t fCompositeCharacterCodeA = 0;
  int32_t fCompositeCharacterCodeB = 0;
  int32_t fCompositeCharacterCodeAOffsetX = 0;
  int32_t fCompositeCharacterCodeAOffsetY = 0;
};

// Encodes one outline. Like operators share one operator byte: the byte is
// written only when the next operator begins.
class TCFFCharString : public TCFFObject {
public:
  // aOutline is encoded with advance width aAdvanceWidth; the entry gives
  // the default and nominal widths.
  TCFFCharString(TCFFFont* aParent, TOutlineElements& aOutline, double aAdvanceWidth, TCFFFontEntry* aEntry);

  void LoadFromStream(TStream&) override {}
  // The outline's contours (component elements are not encoded) as a
  // charstring ending in endchar. Contours are rotated to start on-curve.
  void SaveToStream(TStream& aStream) override;

private:
  void SaveMoveTo(TStream& aStream, int32_t dx, int32_t dy);
  void SaveLineTo(TStream& aStream, int32_t dx, int32_t dy);
  void SaveCurveTo(TStream& aStream, const int32_t (&d)[6]);
  void SaveEndChar(TStream& aStream);
  void BeginSaveOperator(TStream& aStream, TType2Operator aOperator, int32_t aArgumentCount);
  void SaveArgument(TStream& aStream, int32_t aValue);
  void EndSaveOperator();
  static void WriteOperator(TStream& aStream, TType2Operator aOperator);

  TOutlineElements& fOutline;
  double fAdvanceWidth;
  TType2Operator fCurrentOperator = tt2NoOperator;
  int32_t fActualArgumentCount = 0;
  int32_t fArgumentCount = 0;
  int32_t fSaveCount = 0;
  int32_t fNumberOfProcessedOperators = 0;
  bool fNeedToStoreWidth = true;
};

} // namespace qv::fontengine
