#pragma once
// The horizontal and vertical metrics of one glyph layer: origins and
// advances, side bearings derived from the layer's outline, and six metric
// expressions that link a metric to other glyphs (lsb(o), rsb("H")+10,
// snap(capheight), comp(a), base()).
//
// Pieces (little-endian; texts as 32-bit UTF-16 count and units):
// - expression block: the six expressions LSB, RSB, AW, TSB, BSB, AH, then
//   the six targets as one byte each;
// - RC14: horizontal offset, advance width, vertical offset, advance height
//   as singles, then the expression block (versions above 5);
// - universal: LSB, RSB, AW, TSB, BSB, AH as doubles, then the expression
//   block.
#include "fontengine/base/expressions.h"
#include "fontengine/base/sparsetexts.h"
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv::fontengine {

class TBaseGlyphLayer;
class TOutlineBase;

class TOutlineMetrics : public TObjectEx {
  QV_OBJECT(TOutlineMetrics, FontException)

public:
  using TChangeEvent = std::function<void(TOutlineMetrics& aSender)>;

  explicit TOutlineMetrics(TBaseGlyphLayer* aParent) : fParent(aParent) {}
  TOutlineMetrics(const TOutlineMetrics&) = delete;
  TOutlineMetrics& operator=(const TOutlineMetrics&) = delete;

  TChangeEvent OnChange;

  double HorizontalOffset() const { return fHorizontalOffset; }
  double VerticalOffset() const { return fVerticalOffset; }
  double ValueAW() const { return fAdvanceWidth; }
  double ValueAH() const { return fAdvanceHeight; }
  double HorDiff() const { return fHorDiff; }

  // --- Derived values ---
  double ValueLSB();
  double ValueRSB();
  double ValueLSBSlanted();
  double ValueRSBSlanted();
  double ValueTSB();
  double ValueBSB();
  int32_t IntValueHmxtLSB();
  int32_t IntValueHmxtRSB();
  int32_t IntValueHmxtTSB();
  int32_t IntValueHmxtBSB();
  int32_t PosLSB() const { return int32_t(RoundToInt(fHorizontalOffset)); }
  int32_t PosRSB() const { return int32_t(RoundToInt(fHorizontalOffset + fAdvanceWidth)); }
  int32_t PosTSB() const { return int32_t(RoundToInt(fVerticalOffset)); }
  int32_t PosBSB() const { return int32_t(RoundToInt(fVerticalOffset - fAdvanceHeight)); }
  int32_t IntValueLSB() { return int32_t(RoundToInt(ValueLSB())); }
  int32_t IntValueRSB() { return int32_t(RoundToInt(ValueRSB())); }
  int32_t IntValueLSBSlanted() { return int32_t(RoundToInt(ValueLSBSlanted())); }
  int32_t IntValueRSBSlanted() { return int32_t(RoundToInt(ValueRSBSlanted())); }
  int32_t IntValueTSB() { return int32_t(RoundToInt(ValueTSB())); }
  int32_t IntValueBSB() { return int32_t(RoundToInt(ValueBSB())); }
  int32_t IntValueAW() const { return int32_t(RoundToInt(fAdvanceWidth)); }
  int32_t IntValueAH() const { return int32_t(RoundToInt(fAdvanceHeight)); }

  // --- Copying ---
  // Numbers, targets and expressions; no change is signalled.
  void Assign(const TOutlineMetrics& aSource);
  void Clear();
  void Changed();
  bool EqualHorizontal(TOutlineMetrics& aOther) { return IntValueLSB() == aOther.IntValueLSB() && IntValueAW() == aOther.IntValueAW(); }
  bool EqualHorizontalSlanted(TOutlineMetrics& aOther) {
    return IntValueLSBSlanted() == aOther.IntValueLSBSlanted() && IntValueAW() == aOther.IntValueAW();
  }

  // --- Setting values ---
  void InitAW(double aAW);
  void InitAH(double aAH);
  void SetVerticalOffset(double Value);
  void SetLSBValueRC14(double aLSB);
  void SetRSBValueRC14(int32_t aRSB);
  void SetTSBValueRC14(int32_t aTSB);
  void SetBSBValueRC14(int32_t aBSB);
  void InitMetrics(double aLSB, double aAW, bool aPropagate);
  void InitMetricsRC13(double aLSB, double aAW);
  void FixLSB();
  void InitHmtxMetrics(double aLSB, double aAW);
  void InitSB(int32_t aLSB, int32_t aRSB);
  void InitVerticalMetrics(double aTSB, double aAH);
  void InitVerticalMetricsOffset(double aOffset, double aAH);
  void InitVerticalMetricsOrigin(double aVertOrigin, double aVertWidth) { InitVerticalMetricsOffset(aVertOrigin, aVertWidth); }
  void VFInc(double aDeltaHorOffset, double aDeltaHorAdvWth, double aDeltaVerOffset, double aDeltaVerAdvHgt);

  // --- Expressions and targets (index by TExpressionDestination) ---
  const std::string& Expression(TExpressionDestination aMetric) const { return fExpressions[aMetric]; }
  void SetExpression(TExpressionDestination aMetric, std::string_view aValue);
  TExpressionTarget Target(TExpressionDestination aMetric) const { return fTargets[aMetric]; }
  void SetTarget(TExpressionDestination aMetric, TExpressionTarget aValue);
  bool ExpressionValid(TExpressionDestination aMetric) const { return fValid[aMetric]; }
  void ClearExpressions();
  void ClearInvalidExpressions();
  bool UseBaseLeft() const { return EffectiveExpression(edLSB) == "base()"; }
  bool UseBaseWidth() const { return EffectiveExpression(edAW) == "base()"; }
  bool UseBaseRight() const {
    return EffectiveExpression(edRSB) == "base()" || (UseBaseLeft() && UseBaseWidth());
  }
  void UpdateLinkedMetrics();

  // --- Streams ---
  void SaveToStreamRC14(TStream& aStream) const;
  void LoadFromStreamRC14(TStream& aStream, int32_t aVersion);
  void SaveToUniversalStream(TStream& aStream);
  void LoadFromUniversalStream(TStream& aStream, double aScale, TGlyphPropertyFlags aGlyphPropertyFlags,
                               TMetricsPropertyFlags aMetricsPropertyFlags);

private:
  TOutlineBase& Outline() const;
  void ApplyHorizontalOffset(double aOffset);
  // The glyph's text for etGlyph, the own for etLayer, else empty.
  std::string EffectiveExpression(TExpressionDestination aMetric) const;
  void Resolve(TExpressionDestination aDestination, double& aValue, bool& aSuccess,
               const std::vector<std::string>& aParameters, std::string aFunction);
  void SaveExpressionBlock(TStream& aStream) const;
  void LoadExpressionBlock(TStream& aStream);

  TBaseGlyphLayer* fParent;
  double fHorizontalOffset = 0;
  double fAdvanceWidth = 0;
  double fVerticalOffset = 0;
  double fAdvanceHeight = 0;
  std::array<TExpressionTarget, 6> fTargets{etValue, etValue, etValue, etValue, etValue, etValue};
  TSparseTexts<6> fExpressions;
  std::array<bool, 6> fValid{true, true, true, true, true, true};
  double fLegacyRC13LSB = 0;
  double fHorDiff = 0;
};

} // namespace qv::fontengine
