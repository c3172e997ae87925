#pragma once
// Regions of the normalised design space (start, peak and end tuples), the
// scalar that says how strongly a region applies at a location, the base of
// every variation header, tuple lists, and the region list of an item
// variation store with its binary form.
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"
#include "fontengine/model/ownedlist.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TVariationAxes;

class TVariationRegion : public TObjectEx {
  QV_OBJECT(TVariationRegion, FontException)

public:
  TVariationRegion() = default;
  TVariationRegion(const TVarTuple& aStartTuple, const TVarTuple& aPeakTuple, const TVarTuple& aEndTuple,
                   const TVariationAxes* aVariationAxes);
  TVariationRegion(const TVariationRegion&) = delete;
  TVariationRegion& operator=(const TVariationRegion&) = delete;

  const TVarTuple& StartTuple() const { return fStartTuple; }
  const TVarTuple& PeakTuple() const { return fPeakTuple; }
  const TVarTuple& EndTuple() const { return fEndTuple; }
  TVarTuple& StartTuple() { return fStartTuple; }
  TVarTuple& PeakTuple() { return fPeakTuple; }
  TVarTuple& EndTuple() { return fEndTuple; }
  const TVariationAxes* VariationAxes() const { return fVariationAxes; }

  // Takes the source's axes and copies its tuples.
  void Assign(const TVariationRegion& aSource);
  // The OpenType scalar; with aAllowExtrapolation (and axes) a region that
  // reaches the end of an axis continues linearly beyond it.
  double CalcAxisScalar(const TVarTuple& aVarTuple, bool aAllowExtrapolation) const;
  bool EqualsEx(const TVariationRegion& aOther) const;
  // Contains aOther on every axis but aIgnoreIndex (within 1e-7).
  bool HoldsRegion(const TVariationRegion& aOther, int32_t aIgnoreIndex) const;
  // Of the start and end tuple the one farther from the default location,
  // and the other; the region's own tuples. Always true.
  bool GetExtremeTuples(const TVarTuple*& aTupleFar, const TVarTuple*& aTupleClose) const;

protected:
  const TVariationAxes* fVariationAxes = nullptr;
  TVarTuple fStartTuple;
  TVarTuple fPeakTuple;
  TVarTuple fEndTuple;

private:
  double CalcOpenTypeScalar(const TVarTuple& aVarTuple) const;
  double CalcExtrapolatingScalar(const TVarTuple& aVarTuple) const;
};

// The base of every variation header: a region whose master could not be
// expressed as deltas is Incompatible; Useless says its deltas are negligible.
class TVarBaseHeader : public TVariationRegion {
public:
  using TVariationRegion::TVariationRegion;

  bool Incompatible() const { return fIncompatible; }
  void SetIncompatible(bool aValue) { fIncompatible = aValue; }
  virtual bool Useless() const = 0;

private:
  bool fIncompatible = false;
};

// The shared tuples of a glyph variations table.
class TVarTuples : public TOwnedList<TVarTuple> {
public:
  // aTupleCount tuples of aAxisCount big-endian 2.14 values, appended.
  void LoadFromStream(TStream& aStream, int32_t aTupleCount, int32_t aAxisCount);
  void SaveToStream(TStream& aStream) const;
  // The index of an equal tuple, else of an appended copy.
  int32_t Force(const TVarTuple& aVarTuple);
};

// Distinct tuples by reference; their owners outlive the list.
class TVarTupleRefs {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  const TVarTuple& Items(int32_t aIndex) const;
  void Clear() { fItems.clear(); }
  void AddUnique(const TVarTuple& aVarTuple);

private:
  std::vector<const TVarTuple*> fItems;
};

// The regions of one item variation store.
class TVariationRegionList : public TOwnedList<TVariationRegion> {
public:

  // A VariationRegionList. An axis count other than aAxesCount reads nothing
  // more and leaves the list as it was (true). False when the regions need
  // more bytes than remain: nothing is read or allocated then.
  bool LoadFromStream(TStream& aStream, int32_t aAxesCount);
  // Axis count = the used axes; the list's index error for a region with
  // fewer entries.
  void SaveToStream(TStream& aStream, const TVariationAxes& aVariationAxes) const;
  int32_t FindEqualRegion(const TVariationRegion& aVariationRegion) const;
};

} // namespace qv::fontengine
