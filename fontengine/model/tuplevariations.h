#pragma once
// One glyph's tuple variations (the glyph's record in a glyph variations
// table): regions of the design space, each with one x/y delta per outline
// point (or per component) plus four phantom points that move the metrics.
// Reads the OpenType GlyphVariationData format (packed point numbers,
// packed deltas, shared and private point numbers, embedded and
// intermediate tuples), infers the deltas of untouched points, and computes
// a layer at any location as default + sum of scalar x deltas.
//
// Every read stays inside the glyph's entry: data that would run past it
// fails with FontException and changes nothing the caller keeps.
//
// The writer puts one glyph's tuples back into that format, choosing per
// tuple the cheapest point numbers (all points, the moved contours, or the
// fewest points from which inference restores the rest) and one list of
// shared point numbers when several tuples can use it. The caller owns the
// table's shared tuple list and passes the same one to every glyph.
#include "fontengine/base/lists.h"
#include "fontengine/base/types.h"
#include "fontengine/model/interpolators.h"
#include "fontengine/model/variationregions.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TBaseLayer;
class TContour;
class TFontMaster;
class TGlyphLayerNew;
class TGlyphLayers;
class TVariationAxes;

class TVarDelta : public TObjectEx {
public:
  bool available = false;
  TCoordinatePoint delta;

  void ProcessDelta(double aDiffX, double aDiffY);
  void ProcessInferredDelta(double aDiffX, double aDiffY);
  bool Active() const { return delta.X != 0 || delta.Y != 0; }
};

// One delta per point index (or component), then the four phantom points.
class TDeltaList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TVarDelta& Items(int32_t aIndex) { return fItems[CheckIndex(aIndex)]; }
  const TVarDelta& Items(int32_t aIndex) const { return fItems[CheckIndex(aIndex)]; }
  TVarDelta& operator[](int32_t aIndex) { return Items(aIndex); }
  const TVarDelta& operator[](int32_t aIndex) const { return Items(aIndex); }
  void Init(int32_t aCount);
  void AddDelta(double x, double y);
  int32_t Active(int32_t aIndex, int32_t aCount) const;
  bool Same(const TDeltaList& aOther) const;
  bool Same(int32_t aIndex, int32_t aCount) const;

private:
  int32_t CheckIndex(int32_t aIndex) const;
  std::vector<TVarDelta> fItems;
};

struct TVarCompMatrix {
  double DeltaxScale = 0, DeltayScale = 0, Deltascale01 = 0, Deltascale10 = 0;
};
using TVarCompMatrixList = std::vector<TVarCompMatrix>;

// A big-endian reader over one glyph's entry: a read past its end fails
// with FontException ("Invalid variation data, as it exceeds boundary").
class TEntryReader {
public:
  // The bytes from the stream's position up to aEnd (the stream's end when
  // negative or beyond it).
  TEntryReader(TStream& aStream, int64_t aEnd);
  explicit TEntryReader(std::vector<uint8_t> aBytes) : fBytes(std::move(aBytes)) {}

  uint8_t U8();
  uint16_t U16();
  int16_t I16() { return int16_t(U16()); }
  double F2Dot14() { return F2Dot14ToDouble(U16()); }
  size_t Position() const { return fPos; }
  void Seek(size_t aPosition);
  size_t Size() const { return fBytes.size(); }

private:
  void Need(size_t aCount) const;

  std::vector<uint8_t> fBytes;
  size_t fPos = 0;
};

class TPackedPointNumbers : public TIntegerList {
public:
  bool UseAll() const { return fUseAll; }
  void SetUseAll(bool aValue) { fUseAll = aValue; }
  bool IsEmpty() const { return !fUseAll && Empty(); }
  void LoadFromFontStream(TEntryReader& aStream);
  void AssignEx(const TPackedPointNumbers& aSource);
  bool MatchesEx(const TPackedPointNumbers& aOther) const;
  void Reset();
  // 0 for an empty list or all points; else the count and the runs of
  // increments (16-bit runs for increments above 128).
  void SaveToFontStream(TStream& aStream) const;
  // The bytes SaveToFontStream writes.
  int32_t CalcDataSize() const;

private:
  bool fUseAll = false;
};

class TPackedDeltas : public TIntegerList {
public:
  // 2 x aTotal values: all x, then all y.
  void LoadFromStream(TEntryReader& aStream, int32_t aTotal);
  // Runs of zeros, bytes and words of at most 64 values; short runs of
  // another class between two runs of one class are absorbed into them.
  void SaveToStream(TStream& aStream) const;
  int32_t CalcDataSize() const;
};

class TTupleVariationHeader : public TVarBaseHeader {
public:
  explicit TTupleVariationHeader(TGlyphLayers* aLayers) : fLayers(aLayers) {}
  TTupleVariationHeader(TGlyphLayers* aLayers, const TVarTuple& aStartTuple, const TVarTuple& aPeakTuple,
                        const TVarTuple& aEndTuple, const TVariationAxes* aVariationAxes);

  bool HasPrivatePointNumbers() const { return fHasPrivatePointNumbers; }
  const TPackedPointNumbers& PrivatePointNumbers() const { return fPrivatePointNumbers; }
  uint16_t VariationDataSize() const { return fVariationDataSize; }
  TDeltaList& Deltas() { return fDeltas; }
  const TDeltaList& Deltas() const { return fDeltas; }
  TVarCompMatrixList& Transform() { return fTransform; }

  void LoadFromStream(TEntryReader& aStream, int32_t aAxisCount, const TVarTuples& fSharedTuples);
  void LoadVariationData(TEntryReader& aStream, const TPackedPointNumbers& aSharedPointNumbers);
  // False for an incompatible header; true when applied (or not active).
  bool Apply(TGlyphLayerNew& aGlyphOutlineLayer, bool aAllowExtrapolation) const;
  bool Useless() const override;

  // Writer side. PrepareForSave builds the three point-number candidates
  // (all points, the moved contours, the fewest points inference needs)
  // and keeps the cheapest as private point numbers; Empty when the tuple
  // moves no point.
  void PrepareForSave();
  bool Empty() const { return fEmpty; }
  int32_t TotalSizeMin() const { return fTotalSizeMin; }
  const TPackedPointNumbers& Candidate(int32_t aIndex) const;
  int32_t CandidateVarSize(int32_t aIndex) const { return fVarSize[size_t(aIndex)]; }
  void DropPrivatePointNumbers() { fHasPrivatePointNumbers = false; }
  // The deltas (after the private point numbers) into aStreamData, the
  // header into StreamData; the peak goes into aSharedTuples.
  void SaveToStreams(TStream& StreamData, TStream& aStreamData, const TPackedPointNumbers& aSharedPointNumbers,
                     TVarTuples& aSharedTuples) const;

private:
  void InferDeltas();
  void CollectCandidate(TPackedPointNumbers& aPoints, bool aInfer) const;
  void ReduceContour(const TContour& aContour, int32_t aOffset, TPackedPointNumbers& aPoints) const;
  bool SpanInfers(const TContour& aContour, int32_t aOffset, int32_t aStart, int32_t aCount) const;
  int32_t PackedDeltaSize(const TPackedPointNumbers& aPoints) const;
  // The rounded x deltas and y deltas of the points, each packed on its own.
  void PackDeltas(const TPackedPointNumbers& aPoints, TPackedDeltas& aX, TPackedDeltas& aY) const;
  bool Intermediate() const;

  TPackedPointNumbers fPPN[3];
  int32_t fVarSize[3] = {0, 0, 0};
  int32_t fTotalSize[3] = {0, 0, 0};
  int32_t fTotalSizeMin = 0;
  bool fEmpty = false;
  bool fHasPrivatePointNumbers = false;
  TPackedPointNumbers fPrivatePointNumbers;
  uint16_t fVariationDataSize = 0;
  TGlyphLayers* fLayers;
  TDeltaList fDeltas;
  TVarCompMatrixList fTransform;
};

class TTupleVariationHeaders : public TObjectVarHeaderListBase {
public:
  explicit TTupleVariationHeaders(TGlyphLayers* aLayers) : fLayers(aLayers) {}

  TTupleVariationHeader& Items(int32_t aIndex) const { return static_cast<TTupleVariationHeader&>(Header(aIndex)); }
  TTupleVariationHeader& Add(std::unique_ptr<TTupleVariationHeader> aHeader);
  // The default master layer's location, or null.
  const TBaseLayer* Default() const;

  // One glyph's GlyphVariationData from the stream's position; the entry
  // ends at aEndPos (the stream's end when negative).
  void LoadFromStream(TStream& aStream, const TVarTuples& aSharedTuples, int64_t aEndPos = -1);
  bool InterpolateFromDeltas(TGlyphLayerNew& aGlyphOutlineLayer, bool aAllowExtrapolation) const;
  // A master layer for aMaster, interpolated from the deltas, when the glyph
  // has none yet.
  void GenerateLayer(TFontMaster& aMaster);
  bool FullyCompatible() const;
  double MaxDeviation(int32_t aRemove, int32_t aKeep, double aFactor) const override;
  // The glyph's GlyphVariationData; nothing for an incompatible tuple or
  // when no tuple moves a point (those that move none are dropped).
  // FontException for more than 4095 tuples or shared tuples.
  void SaveToStream(TStream& aStream, TVarTuples& aSharedTuples);

private:
  TGlyphLayers* fLayers;
};

// Shared point numbers: one candidate list of one tuple.
struct TPackedMatch {
  TTupleVariationHeader* TupleVariationHeader = nullptr;
  const TPackedPointNumbers* PackedPointNumbers = nullptr;
  int32_t DeltaDataSize = 0;
};

// Matches whose point lists are equal.
class TPackedSet {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  const TPackedMatch& Items(int32_t aIndex) const { return fItems.at(size_t(aIndex)); }
  const TPackedPointNumbers& Points() const { return *fItems.front().PackedPointNumbers; }
  void AddMatch(TTupleVariationHeader& aTupleVariationHeader, const TPackedPointNumbers& aPackedPointNumbers,
                int32_t aDeltaDataSize);
  // Bytes saved when the set's list is shared by its members; 0 below two.
  int32_t CalcSavings() const;

private:
  std::vector<TPackedMatch> fItems;
};

class TPackedOptimizer {
public:
  // Files the tuple's distinct candidates into the sets.
  void AddItem(TTupleVariationHeader& aTupleVariationHeader);
  // The first set of two or more members with the largest savings (at
  // least 0), or null.
  TPackedSet* CalcCandidate();

private:
  void File(TTupleVariationHeader& aHeader, int32_t aCandidate);

  std::vector<std::unique_ptr<TPackedSet>> fItems;
};

} // namespace qv::fontengine
