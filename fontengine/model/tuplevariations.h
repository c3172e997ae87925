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

private:
  bool fUseAll = false;
};

class TPackedDeltas : public TIntegerList {
public:
  // 2 x aTotal values: all x, then all y.
  void LoadFromStream(TEntryReader& aStream, int32_t aTotal);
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

private:
  void InferDeltas();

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

private:
  TGlyphLayers* fLayers;
};

} // namespace qv::fontengine
