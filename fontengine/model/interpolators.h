#pragma once
// Interpolators turn a set of masters into variation headers (a region of
// the design space plus deltas, the model of the OpenType variation tables)
// and evaluate them at any location. This unit holds what every kind shares:
// the region search, the header lists with their combine step and the
// evaluation, and the two interpolators of the font-wide metrics. Outline,
// anchor and positioning-value interpolators derive from the same base.
//
// An interpolator is created over one set of masters, prepared once, used
// for any number of Generate calls and freed by its owner when the masters
// change.
#include "fontengine/base/lists.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/variationregions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TVariationAxes;

// A header whose deltas are a list of numbers (integers or singles).
template <class TDeltaList>
class TVarDeltaHeader : public TVarBaseHeader {
public:
  using TVarBaseHeader::TVarBaseHeader;

  TDeltaList& Deltas() { return fDeltas; }
  const TDeltaList& Deltas() const { return fDeltas; }
  // Each accumulator grows by the scalar at the tuple times its delta; a
  // scalar within 1e-4 of 0 adds nothing.
  void Apply(std::vector<float>& aAccumulators, const TVarTuple& aTuple, bool aAllowExtrapolation) const;

protected:
  TDeltaList fDeltas;
};

class TVarIntegerHeader : public TVarDeltaHeader<TIntegerList> {
public:
  using TVarDeltaHeader::TVarDeltaHeader;
  // Every delta exactly 0.
  bool Useless() const override { return fDeltas.AllZero(); }
};

class TVarSingleHeader : public TVarDeltaHeader<TSingleList> {
public:
  using TVarDeltaHeader::TVarDeltaHeader;
  // Every delta below 0.5 in absolute value.
  bool Useless() const override;
};

// 38 deltas, one per metric tag in table order.
class TFontMetricsHeader : public TVarIntegerHeader {
public:
  using TVarIntegerHeader::TVarIntegerHeader;
  int32_t Delta(int32_t aIndex) const { return fDeltas[aIndex]; }
  // aMasterPeak minus aMasterDefault, value by value.
  void BuildDeltas(const TVariationMetrics& aMasterDefault, const TVariationMetrics& aMasterPeak);
};

// Ascender, descender, line gap and italic angle.
class TFontMetricsExHeader : public TVarSingleHeader {
public:
  using TVarSingleHeader::TVarSingleHeader;
  void BuildDeltas(const TMetricsExtended& aMasterDefault, const TMetricsExtended& aMasterPeak);
};

// An owning list of headers.
class TObjectVarHeaderListBase {
public:
  virtual ~TObjectVarHeaderListBase() = default;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TVarBaseHeader& Header(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }
  void Delete(int32_t aIndex);
  void Clear() { fItems.clear(); }
  // Every header is Useless.
  bool Useless() const;
  // Farthest peak from the default location first (not stable).
  void SortForCombine();
  // Merges headers whose regions differ on one axis where the merged one
  // reproduces the removed one's deltas at its peak within a quarter unit.
  void DoCombineEx();
  // The largest |delta of aRemove - aFactor x delta of aKeep|.
  virtual double MaxDeviation(int32_t aRemove, int32_t aKeep, double aFactor) const = 0;

protected:
  bool Absorb(int32_t aKeep, int32_t aRemove);

  std::vector<std::unique_ptr<TVarBaseHeader>> fItems;
};

// Headers of one kind with numeric deltas and the object that holds the
// default values (none: evaluation leaves its target alone).
template <class THeaderType, class TDefaultType>
class TObjectVarDeltaHeaderList : public TObjectVarHeaderListBase {
public:
  using THeader = THeaderType;
  using TDefault = TDefaultType;

  explicit TObjectVarDeltaHeaderList(const TDefault* aDefault) : fDefault(aDefault) {}

  const TDefault* Default() const { return fDefault; }
  THeader& Items(int32_t aIndex) const { return static_cast<THeader&>(Header(aIndex)); }
  THeader& Add(std::unique_ptr<THeader> aHeader);
  double MaxDeviation(int32_t aRemove, int32_t aKeep, double aFactor) const override;

protected:
  // aCount single-precision sums of scalar x delta over every header.
  std::vector<float> Accumulate(const TVarTuple& aTuple, bool aAllowExtrapolation, int32_t aCount) const;

  const TDefault* fDefault;
};

// The lists of integer and of single deltas (positioning values, metrics).
template <class THeader, class TDefault>
using TObjectVarIntegerHeaderList = TObjectVarDeltaHeaderList<THeader, TDefault>;
template <class THeader, class TDefault>
using TObjectVarSingleHeaderList = TObjectVarDeltaHeaderList<THeader, TDefault>;

class TFontMetricsHeaders : public TObjectVarIntegerHeaderList<TFontMetricsHeader, TVariationMetrics> {
public:
  using TInterpolated = TVariationMetricsInterpolated;
  using TObjectVarDeltaHeaderList::TObjectVarDeltaHeaderList;
  static const TVariationMetrics& MasterValues(const TFontMaster& aMaster);
  // The default values plus each accumulated delta rounded once (ties to
  // even), at the target's own location.
  void InterpolateFromDeltas(TVariationMetrics& aTarget, bool aAllowExtrapolation) const;
};

class TFontMetricsExHeaders : public TObjectVarSingleHeaderList<TFontMetricsExHeader, TMetricsExtended> {
public:
  using TInterpolated = TVariationMetricsExInterpolated;
  using TObjectVarDeltaHeaderList::TObjectVarDeltaHeaderList;
  static const TMetricsExtended& MasterValues(const TFontMaster& aMaster);
  // As for the metrics; the italic angle grows by its sum unrounded.
  void InterpolateFromDeltas(TMetricsExtended& aTarget, bool aAllowExtrapolation) const;
};

class TGlyphLayerInterpolatorBase : public TObjectEx {
  QV_OBJECT(TGlyphLayerInterpolatorBase, FontException)

public:
  explicit TGlyphLayerInterpolatorBase(TVariationAxes& aVariationAxes) : fVariationAxes(aVariationAxes) {}
  TGlyphLayerInterpolatorBase(const TGlyphLayerInterpolatorBase&) = delete;
  TGlyphLayerInterpolatorBase& operator=(const TGlyphLayerInterpolatorBase&) = delete;

  int GetLogTag() const override;
  TVariationAxes& VariationAxes() const { return fVariationAxes; }
  const TFontMasterReferenceList& Masters() const { return fMasters; }

  // BeginPrepare, the variations of every master but the default (nearest
  // first), EndPrepare. Called once.
  void Prepare();
  // The region of a master bounded by its nearest surrounding masters: false
  // when no pair of masters encloses it.
  bool FindRegion(const TFontMaster& aMaster, TVarTuple& aStart, TVarTuple& aEnd) const;

protected:
  virtual TFontMaster* GetDefaultMaster() const = 0;
  virtual void AddMasterVariation(TFontMaster& aMaster, const TVarTuple& aStart, const TVarTuple& aEnd) = 0;
  // Fills the masters the interpolator works over.
  virtual void BeginPrepare() = 0;
  virtual void EndPrepare() {}

  TVariationAxes& fVariationAxes;
  TFontMasterReferenceList fMasters;
};

// The metrics interpolators: over every enabled primary master, each master
// a header of its metrics minus what the headers built so far give there.
template <class THeaders>
class TMasterMetricsInterpolator : public TGlyphLayerInterpolatorBase {
public:
  using TTarget = typename THeaders::TDefault;

  TMasterMetricsInterpolator(TVariationAxes& aVariationAxes, TFontMasters& aMasters);

  // The values at the instance's own location (extrapolating).
  void Generate(TTarget& aInstance) const { fHeaders.InterpolateFromDeltas(aInstance, true); }

protected:
  TFontMaster* GetDefaultMaster() const override { return fFontMasters.DefaultMaster(); }
  void AddMasterVariation(TFontMaster& aMaster, const TVarTuple& aStart, const TVarTuple& aEnd) override;
  void BeginPrepare() override;
  void EndPrepare() override { fHeaders.DoCombineEx(); }

  TFontMasters& fFontMasters;
  THeaders fHeaders;
};

class TFontMetricsInterpolator : public TMasterMetricsInterpolator<TFontMetricsHeaders> {
public:
  using TMasterMetricsInterpolator::TMasterMetricsInterpolator;
  TFontMetricsHeaders& FontMetricsHeaders() { return fHeaders; }
  // Some header is not Useless.
  bool HasVariableMetrics() const { return !fHeaders.Useless(); }
};

class TFontMetricsExInterpolator : public TMasterMetricsInterpolator<TFontMetricsExHeaders> {
public:
  using TMasterMetricsInterpolator::TMasterMetricsInterpolator;
  TFontMetricsExHeaders& FontMetricsExHeaders() { return fHeaders; }
};

// --- Template members -----------------------------------------------------------------

template <class TDeltaList>
void TVarDeltaHeader<TDeltaList>::Apply(std::vector<float>& aAccumulators, const TVarTuple& aTuple,
                                        bool aAllowExtrapolation) const {
  const double s = CalcAxisScalar(aTuple, aAllowExtrapolation);
  if (SameValueCoarse(s, 0))
    return;
  for (size_t i = 0; i < aAccumulators.size(); ++i)
    aAccumulators[i] = static_cast<float>(aAccumulators[i] + s * fDeltas[static_cast<int32_t>(i)]);
}

template <class THeaderType, class TDefaultType>
THeaderType& TObjectVarDeltaHeaderList<THeaderType, TDefaultType>::Add(std::unique_ptr<THeader> aHeader) {
  THeader& header = *aHeader;
  fItems.push_back(std::move(aHeader));
  return header;
}

template <class THeaderType, class TDefaultType>
double TObjectVarDeltaHeaderList<THeaderType, TDefaultType>::MaxDeviation(int32_t aRemove, int32_t aKeep,
                                                                          double aFactor) const {
  const auto& removed = Items(aRemove).Deltas();
  const auto& kept = Items(aKeep).Deltas();
  double deviation = 0;
  for (int32_t i = 0; i < removed.Count(); ++i)
    deviation = std::max(deviation, std::fabs(removed[i] - aFactor * kept[i]));
  return deviation;
}

template <class THeaderType, class TDefaultType>
std::vector<float> TObjectVarDeltaHeaderList<THeaderType, TDefaultType>::Accumulate(const TVarTuple& aTuple,
                                                                                    bool aAllowExtrapolation,
                                                                                    int32_t aCount) const {
  std::vector<float> accumulators(static_cast<size_t>(aCount), 0.0f);
  for (int32_t i = 0; i < Count(); ++i)
    Items(i).Apply(accumulators, aTuple, aAllowExtrapolation);
  return accumulators;
}

extern template class TMasterMetricsInterpolator<TFontMetricsHeaders>;
extern template class TMasterMetricsInterpolator<TFontMetricsExHeaders>;

} // namespace qv::fontengine
