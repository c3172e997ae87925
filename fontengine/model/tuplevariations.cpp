#include "fontengine/model/tuplevariations.h"

#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variationaxes.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

// --- TEntryReader --------------------------------------------------------------------------------

TEntryReader::TEntryReader(TStream& aStream, int64_t aEnd) {
  const int64_t start = aStream.Position();
  const int64_t end = aEnd < 0 ? aStream.Size() : std::min(aEnd, aStream.Size());
  if (end > start) {
    fBytes.resize(size_t(end - start));
    aStream.ReadBuffer(fBytes.data(), end - start);
  }
  aStream.SetPosition(start);
}

void TEntryReader::Need(size_t aCount) const {
  if (fPos + aCount > fBytes.size())
    RaiseFontExceptionFmt("Invalid variation data, as it exceeds boundary %d, %d",
                          {int64_t(fPos + aCount), int64_t(fBytes.size())});
}

uint8_t TEntryReader::U8() {
  Need(1);
  return fBytes[fPos++];
}

uint16_t TEntryReader::U16() {
  Need(2);
  const uint16_t v = uint16_t(fBytes[fPos] << 8 | fBytes[fPos + 1]);
  fPos += 2;
  return v;
}

void TEntryReader::Seek(size_t aPosition) {
  if (aPosition > fBytes.size())
    RaiseFontExceptionFmt("Invalid variation data, as it exceeds boundary %d, %d",
                          {int64_t(aPosition), int64_t(fBytes.size())});
  fPos = aPosition;
}

// --- Deltas --------------------------------------------------------------------------------------

void TVarDelta::ProcessDelta(double aDiffX, double aDiffY) {
  available = true;
  delta.X += aDiffX;
  delta.Y += aDiffY;
}

void TVarDelta::ProcessInferredDelta(double aDiffX, double aDiffY) {
  available = true;
  delta = {aDiffX, aDiffY};
}

int32_t TDeltaList::CheckIndex(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return aIndex;
}

void TDeltaList::Init(int32_t aCount) {
  fItems.clear();
  fItems.resize(size_t(std::max(aCount, 0)));
}

void TDeltaList::AddDelta(double x, double y) {
  TVarDelta& d = fItems.emplace_back();
  d.available = true;
  d.delta = {x, y};
}

int32_t TDeltaList::Active(int32_t aIndex, int32_t aCount) const {
  int32_t n = 0;
  for (int32_t i = aIndex; i < aIndex + aCount; ++i)
    n += Items(i).Active() ? 1 : 0;
  return n;
}

bool TDeltaList::Same(const TDeltaList& aOther) const {
  if (Count() != aOther.Count())
    return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (std::fabs(fItems[size_t(i)].delta.X - aOther.fItems[size_t(i)].delta.X) > 1e-7 ||
        std::fabs(fItems[size_t(i)].delta.Y - aOther.fItems[size_t(i)].delta.Y) > 1e-7)
      return false;
  return true;
}

bool TDeltaList::Same(int32_t aIndex, int32_t aCount) const {
  for (int32_t i = aIndex + 1; i < aIndex + aCount; ++i)
    if (std::fabs(Items(i).delta.X - Items(aIndex).delta.X) > 1e-7 ||
        std::fabs(Items(i).delta.Y - Items(aIndex).delta.Y) > 1e-7)
      return false;
  return true;
}

// --- Packed numbers ------------------------------------------------------------------------------

void TPackedPointNumbers::LoadFromFontStream(TEntryReader& aStream) {
  Reset();
  const uint8_t first = aStream.U8();
  if (first == 0) {
    fUseAll = true;
    return;
  }
  const int32_t count = (first & 0x80) ? ((first & 0x7F) << 8) | aStream.U8() : first;
  int32_t point = 0;
  while (Count() < count) {
    const uint8_t control = aStream.U8();
    const int32_t run = (control & 0x7F) + 1;
    for (int32_t i = 0; i < run; ++i) {
      point += (control & 0x80) ? aStream.U16() : aStream.U8();
      Add(point);
    }
  }
}

void TPackedPointNumbers::AssignEx(const TPackedPointNumbers& aSource) {
  Assign(aSource);
  fUseAll = aSource.fUseAll;
}

bool TPackedPointNumbers::MatchesEx(const TPackedPointNumbers& aOther) const {
  if (fUseAll || aOther.fUseAll)
    return fUseAll && aOther.fUseAll;
  return Matches(aOther);
}

void TPackedPointNumbers::Reset() {
  Clear();
  fUseAll = false;
}

void TPackedDeltas::LoadFromStream(TEntryReader& aStream, int32_t aTotal) {
  Clear();
  while (Count() < 2 * aTotal) {
    const uint8_t control = aStream.U8();
    const int32_t run = (control & 0x3F) + 1;
    for (int32_t i = 0; i < run; ++i) {
      if (control & 0x80)
        Add(0);
      else if (control & 0x40)
        Add(aStream.I16());
      else
        Add(int8_t(aStream.U8()));
    }
  }
}

// --- TTupleVariationHeader -----------------------------------------------------------------------

TTupleVariationHeader::TTupleVariationHeader(TGlyphLayers* aLayers, const TVarTuple& aStartTuple,
                                             const TVarTuple& aPeakTuple, const TVarTuple& aEndTuple,
                                             const TVariationAxes* aVariationAxes)
    : TVarBaseHeader(aStartTuple, aPeakTuple, aEndTuple, aVariationAxes), fLayers(aLayers) {}

void TTupleVariationHeader::LoadFromStream(TEntryReader& aStream, int32_t aAxisCount,
                                           const TVarTuples& fSharedTuples) {
  if (fLayers)
    fVariationAxes = &fLayers->GlyphObject().Font().VariationAxes();
  fVariationDataSize = aStream.U16();
  const uint16_t tupleIndex = aStream.U16();
  fHasPrivatePointNumbers = (tupleIndex & 0x2000) != 0;
  fPeakTuple.Clear();
  if (tupleIndex & 0x8000) {
    for (int32_t a = 0; a < aAxisCount; ++a)
      fPeakTuple.Add(aStream.F2Dot14());
  } else {
    fPeakTuple.Assign(fSharedTuples.Items(tupleIndex & 0x0FFF));
  }
  fStartTuple.Clear();
  fEndTuple.Clear();
  if (tupleIndex & 0x4000) {
    for (int32_t a = 0; a < aAxisCount; ++a)
      fStartTuple.Add(aStream.F2Dot14());
    for (int32_t a = 0; a < aAxisCount; ++a)
      fEndTuple.Add(aStream.F2Dot14());
  } else {
    for (int32_t a = 0; a < fPeakTuple.Count(); ++a) {
      const double p = fPeakTuple[a];
      fStartTuple.Add(p > 0 ? 0 : p);
      fEndTuple.Add(p > 0 ? p : 0);
    }
  }
}

void TTupleVariationHeader::LoadVariationData(TEntryReader& aStream, const TPackedPointNumbers& aSharedPointNumbers) {
  const size_t start = aStream.Position();
  if (fHasPrivatePointNumbers)
    fPrivatePointNumbers.LoadFromFontStream(aStream);
  const TPackedPointNumbers& points = fHasPrivatePointNumbers ? fPrivatePointNumbers : aSharedPointNumbers;
  if (points.IsEmpty())
    RaiseError("No Point Numbers");
  int32_t n = 0;
  if (TOutlineBase* outline = fLayers ? fLayers->MainOutline() : nullptr)
    n = outline->GlyphType() == gtComposite ? outline->NumberOfComponentsElements() : outline->NumberOfPoints();
  fDeltas.Init(n + 4);
  const int32_t count = points.UseAll() ? n + 4 : points.Count();
  TPackedDeltas deltas;
  deltas.LoadFromStream(aStream, count);
  for (int32_t k = 0; k < count; ++k)
    fDeltas.Items(points.UseAll() ? k : points[k]).ProcessDelta(deltas[k], deltas[count + k]);
  if (!points.UseAll())
    InferDeltas();
  const size_t consumed = aStream.Position() - start;
  if (consumed != fVariationDataSize)
    FontWarningFmt("Variation data size mismatch: fVariationDataSize: %d vDeterminedSize: %d",
                   {int32_t(fVariationDataSize), int64_t(consumed)});
}

namespace {

// One coordinate of an untouched point between two touched ones.
double InferCoordinate(double c, double c1, double d1, double c2, double d2) {
  constexpr double kEps = 1e-7;
  if (std::fabs(c1 - c2) <= kEps)
    return std::fabs(d1 - d2) <= kEps ? d1 : 0;
  if (c <= std::min(c1, c2) + kEps)
    return c1 < c2 - kEps ? d1 : d2;
  if (c >= std::max(c1, c2) - kEps)
    return c1 > c2 + kEps ? d1 : d2;
  const double t = (c - c1) / (c2 - c1);
  return double(RoundToInt(d1 * (1 - t) + d2 * t));
}

} // namespace

void TTupleVariationHeader::InferDeltas() {
  TOutlineBase* outline = fLayers ? fLayers->MainOutline() : nullptr;
  if (!outline || outline->GlyphType() == gtComposite)
    return;
  TOutlineContours& contours = outline->Elements().OutlineContours();
  int32_t offset = 0;
  for (int32_t c = 0; c < contours.Count(); ++c) {
    const TContour& contour = *contours[c];
    const int32_t count = contour.Count();
    std::vector<int32_t> touched;
    for (int32_t i = 0; i < count; ++i)
      if (fDeltas.Items(offset + i).available)
        touched.push_back(i);
    if (!touched.empty() && int32_t(touched.size()) < count) {
      // Snapshot the explicit deltas first: inferred values never feed
      // other inferences.
      std::vector<TCoordinatePoint> explicitDeltas(static_cast<size_t>(count));
      for (int32_t i : touched)
        explicitDeltas[size_t(i)] = fDeltas.Items(offset + i).delta;
      for (size_t j = 0; j < touched.size(); ++j) {
        const int32_t t1 = touched[j], t2 = touched[(j + 1) % touched.size()];
        const TCoordinatePoint p1 = contour.Items(t1)->Coordinate, p2 = contour.Items(t2)->Coordinate;
        const TCoordinatePoint d1 = explicitDeltas[size_t(t1)], d2 = explicitDeltas[size_t(t2)];
        for (int32_t i = (t1 + 1) % count; i != t2; i = (i + 1) % count) {
          const TCoordinatePoint p = contour.Items(i)->Coordinate;
          fDeltas.Items(offset + i)
              .ProcessInferredDelta(InferCoordinate(p.X, p1.X, d1.X, p2.X, d2.X),
                                    InferCoordinate(p.Y, p1.Y, d1.Y, p2.Y, d2.Y));
        }
      }
    }
    offset += count;
  }
}

bool TTupleVariationHeader::Apply(TGlyphLayerNew& aGlyphOutlineLayer, bool aAllowExtrapolation) const {
  const double s = CalcAxisScalar(aGlyphOutlineLayer.BaseLayer()->Tuple(), aAllowExtrapolation);
  if (SameValueCoarse(s, 0))
    return true;
  if (Incompatible())
    return false;
  TOutlineElements& elements = aGlyphOutlineLayer.Outline().Elements();
  int32_t index = 0;
  TOutlineContours& contours = elements.OutlineContours();
  for (int32_t c = 0; c < contours.Count(); ++c)
    for (int32_t i = 0; i < contours[c]->Count(); ++i, ++index) {
      const TVarDelta& d = fDeltas.Items(index);
      if (!d.available)
        continue;
      TTrueTypePoint& p = *contours[c]->Items(i);
      p.Coordinate.X += s * d.delta.X;
      p.Coordinate.Y += s * d.delta.Y;
    }
  int32_t position = 0;
  for (TCompositeMember* member : elements.OutlineComponents()) {
    const TVarDelta& d = fDeltas.Items(index++);
    if (d.available)
      member->Move(s * d.delta.X, s * d.delta.Y);
    if (size_t(position) < fTransform.size()) {
      const TVarCompMatrix& m = fTransform[size_t(position)];
      member->xScale += s * m.DeltaxScale;
      member->yScale += s * m.DeltayScale;
      member->scale01 += s * m.Deltascale01;
      member->scale10 += s * m.Deltascale10;
    }
    ++position;
  }
  const int32_t n = fDeltas.Count();
  aGlyphOutlineLayer.Metrics().VFInc(s * fDeltas.Items(n - 4).delta.X, s * fDeltas.Items(n - 3).delta.X,
                                     s * fDeltas.Items(n - 2).delta.Y, s * fDeltas.Items(n - 1).delta.Y);
  return true;
}

bool TTupleVariationHeader::Useless() const {
  for (int32_t i = 0; i < fDeltas.Count(); ++i)
    if (std::fabs(fDeltas[i].delta.X) >= 0.5 || std::fabs(fDeltas[i].delta.Y) >= 0.5)
      return false;
  // A header that only changes component matrices still matters.
  for (const TVarCompMatrix& m : fTransform)
    if (std::fabs(m.DeltaxScale) > 1e-4 || std::fabs(m.DeltayScale) > 1e-4 || std::fabs(m.Deltascale01) > 1e-4 ||
        std::fabs(m.Deltascale10) > 1e-4)
      return false;
  return true;
}

// --- TTupleVariationHeaders ----------------------------------------------------------------------

TTupleVariationHeader& TTupleVariationHeaders::Add(std::unique_ptr<TTupleVariationHeader> aHeader) {
  TTupleVariationHeader& header = *aHeader;
  fItems.push_back(std::move(aHeader));
  return header;
}

const TBaseLayer* TTupleVariationHeaders::Default() const {
  TGlyphLayerMaster* layer = fLayers ? fLayers->DefaultMaster() : nullptr;
  return layer ? layer->BaseLayer() : nullptr;
}

void TTupleVariationHeaders::LoadFromStream(TStream& aStream, const TVarTuples& aSharedTuples, int64_t aEndPos) {
  const int64_t start = aStream.Position();
  TEntryReader reader(aStream, aEndPos);
  const uint16_t tupleVariationCount = reader.U16();
  const uint16_t dataOffset = reader.U16();
  const int32_t axisCount = fLayers ? fLayers->GlyphObject().Font().VariationAxes().Count() : 0;
  std::vector<std::unique_ptr<TTupleVariationHeader>> headers;
  for (int32_t i = 0; i < (tupleVariationCount & 0x0FFF); ++i) {
    auto header = std::make_unique<TTupleVariationHeader>(fLayers);
    header->LoadFromStream(reader, axisCount, aSharedTuples);
    headers.push_back(std::move(header));
  }
  reader.Seek(dataOffset);
  TPackedPointNumbers shared;
  if (tupleVariationCount & 0x8000)
    shared.LoadFromFontStream(reader);
  for (auto& header : headers)
    header->LoadVariationData(reader, shared);
  for (auto& header : headers)
    fItems.push_back(std::move(header));
  aStream.SetPosition(start + int64_t(reader.Position()));
}

bool TTupleVariationHeaders::InterpolateFromDeltas(TGlyphLayerNew& aGlyphOutlineLayer,
                                                   bool aAllowExtrapolation) const {
  TGlyphLayerMaster* main = fLayers ? fLayers->DefaultMaster() : nullptr;
  TOutlineBase& outline = aGlyphOutlineLayer.Outline();
  if (!main) {
    outline.Clear();
    return false;
  }
  if (&aGlyphOutlineLayer != main) {
    outline.CopyFromEx(main->Outline());
    aGlyphOutlineLayer.Metrics().Assign(main->Metrics());
  }
  for (int32_t i = 0; i < Count(); ++i)
    if (!Items(i).Apply(aGlyphOutlineLayer, aAllowExtrapolation)) {
      outline.Clear();
      aGlyphOutlineLayer.Metrics().Assign(main->Metrics());
      return false;
    }
  outline.Elements().Changed();
  return true;
}

void TTupleVariationHeaders::GenerateLayer(TFontMaster& aMaster) {
  if (!fLayers || fLayers->FindByMaster(aMaster))
    return;
  InterpolateFromDeltas(fLayers->AddMaster(aMaster), false);
}

bool TTupleVariationHeaders::FullyCompatible() const {
  for (int32_t i = 0; i < Count(); ++i)
    if (Items(i).Incompatible())
      return false;
  return true;
}

double TTupleVariationHeaders::MaxDeviation(int32_t aRemove, int32_t aKeep, double aFactor) const {
  const TDeltaList& removed = Items(aRemove).Deltas();
  const TDeltaList& kept = Items(aKeep).Deltas();
  double deviation = 0;
  for (int32_t i = 0; i < std::min(removed.Count(), kept.Count()); ++i) {
    deviation = std::max(deviation, std::fabs(removed[i].delta.X - aFactor * kept[i].delta.X));
    deviation = std::max(deviation, std::fabs(removed[i].delta.Y - aFactor * kept[i].delta.Y));
  }
  return deviation;
}

} // namespace qv::fontengine
