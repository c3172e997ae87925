/*
 * Reads and writes the per-glyph tuple variation data of a TrueType variable font and applies its
 * deltas to outlines. On loading, a bounded byte reader supplies the tuple headers first, then
 * each header's point numbers and deltas, and points without a delta get an inferred one.
 * Interpolation copies the default master into a layer and adds the deltas of each header, scaled
 * by how far the layer's position lies within that header's region. On saving, each header
 * measures three candidate point lists, an optimizer looks for a list worth sharing between
 * headers, and the headers and data are built in two buffers before being joined. Candidates must
 * be prepared before the optimizer runs, and the sharing decision must be made before any header
 * is written.
 */
#include "fontengine/model/tuplevariations.h"

#include "fontengine/base/streams.h"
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
  // Copies the bytes from the current position up to aEnd, or to the end of the stream when aEnd
  // is negative. Positions in the reader therefore count from this start, which is what the data
  // offset in the glyph header relies on.
  const int64_t start = aStream.Position();
  const int64_t end = aEnd < 0 ? aStream.Size() : std::min(aEnd, aStream.Size());
  if (end > start) {
    fBytes.resize(size_t(end - start));
    aStream.ReadBuffer(fBytes.data(), end - start);
  }
  // The stream is put back where it was, so the caller has to advance it by the number of bytes
  // the reader really consumed.
  aStream.SetPosition(start);
}

// Each read checks here before touching the buffer, so truncated data raises a font exception
// instead of reading past the end.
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

// A position equal to the size is accepted, since it is a valid end; only a following read would
// then fail.
void TEntryReader::Seek(size_t aPosition) {
  if (aPosition > fBytes.size())
    RaiseFontExceptionFmt("Invalid variation data, as it exceeds boundary %d, %d",
                          {int64_t(aPosition), int64_t(fBytes.size())});
  fPos = aPosition;
}

// --- Deltas --------------------------------------------------------------------------------------

void TVarDelta::ProcessDelta(double aDiffX, double aDiffY) {
  // Adds to the present delta rather than replacing it, so a point number that occurs twice in the
  // data receives the sum of both deltas.
  available = true;
  delta.X += aDiffX;
  delta.Y += aDiffY;
}

// Replaces the delta instead of adding, and marks the point as available so that Apply moves it
// like an explicitly listed one.
void TVarDelta::ProcessInferredDelta(double aDiffX, double aDiffY) {
  available = true;
  delta = {aDiffX, aDiffY};
}

int32_t TDeltaList::CheckIndex(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return aIndex;
}

// Replaces the contents with default entries; a negative count gives an empty list.
void TDeltaList::Init(int32_t aCount) {
  fItems.clear();
  fItems.resize(size_t(std::max(aCount, 0)));
}

void TDeltaList::AddDelta(double x, double y) {
  TVarDelta& d = fItems.emplace_back();
  d.available = true;
  d.delta = {x, y};
}

// Counts the entries with an active delta in the aCount entries from aIndex on.
int32_t TDeltaList::Active(int32_t aIndex, int32_t aCount) const {
  int32_t n = 0;
  for (int32_t i = aIndex; i < aIndex + aCount; ++i)
    n += Items(i).Active() ? 1 : 0;
  return n;
}

// Compares the delta values only; two lists that differ just in which entries are available still
// count as the same.
bool TDeltaList::Same(const TDeltaList& aOther) const {
  if (Count() != aOther.Count())
    return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (std::fabs(fItems[size_t(i)].delta.X - aOther.fItems[size_t(i)].delta.X) > 1e-7 ||
        std::fabs(fItems[size_t(i)].delta.Y - aOther.fItems[size_t(i)].delta.Y) > 1e-7)
      return false;
  return true;
}

// Compares every entry of the range with its first one, so a range of one entry, or of none, is
// the same by definition.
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
  // A leading zero byte means every point of the glyph, phantom points included, and no list
  // follows.
  if (first == 0) {
    fUseAll = true;
    return;
  }
  // With the high bit set, the count takes 15 bits over two bytes: 0x81 0x2C gives 0x012C, or 300.
  // Otherwise the first byte is the count itself.
  const int32_t count = (first & 0x80) ? ((first & 0x7F) << 8) | aStream.U8() : first;
  int32_t point = 0;
  // Runs follow until the count is reached. Each control byte holds the run length minus one in
  // its low seven bits, and its high bit tells whether the numbers are words or bytes.
  while (Count() < count) {
    const uint8_t control = aStream.U8();
    const int32_t run = (control & 0x7F) + 1;
    for (int32_t i = 0; i < run; ++i) {
      // The stored numbers are increments and the sum carries over from run to run: 3, 2, 4 gives
      // the points 3, 5 and 9.
      point += (control & 0x80) ? aStream.U16() : aStream.U8();
      Add(point);
    }
  }
}

void TPackedPointNumbers::AssignEx(const TPackedPointNumbers& aSource) {
  Assign(aSource);
  fUseAll = aSource.fUseAll;
}

// A list that stands for all points matches only another such list. Its stored numbers must not be
// compared, because they say nothing about the points meant.
bool TPackedPointNumbers::MatchesEx(const TPackedPointNumbers& aOther) const {
  if (fUseAll || aOther.fUseAll)
    return fUseAll && aOther.fUseAll;
  return Matches(aOther);
}

void TPackedPointNumbers::Reset() {
  Clear();
  fUseAll = false;
}

// Reads the x deltas and then the y deltas into one list of 2 * aTotal values, so a run that
// crosses from x into y is accepted too.
void TPackedDeltas::LoadFromStream(TEntryReader& aStream, int32_t aTotal) {
  Clear();
  while (Count() < 2 * aTotal) {
    const uint8_t control = aStream.U8();
    // The low six bits hold the run length minus one. 0x82 stands for three zeros without data
    // bytes, 0x41 for two words and 0x01 for two signed bytes.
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

// Reads only the header part. The deltas come later through LoadVariationData, because all headers
// of a glyph precede all of its data.
void TTupleVariationHeader::LoadFromStream(TEntryReader& aStream, int32_t aAxisCount,
                                           const TVarTuples& fSharedTuples) {
  if (fLayers)
    fVariationAxes = &fLayers->GlyphObject().Font().VariationAxes();
  fVariationDataSize = aStream.U16();
  const uint16_t tupleIndex = aStream.U16();
  // The tuple index word carries flags above its 12-bit index: 0x8000 for a peak stored here
  // rather than shared, 0x4000 for an explicit start and end, 0x2000 for private point numbers.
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
    // Without an explicit region, it runs from zero to the peak: a peak of 0.5 gives 0 to 0.5, and
    // a peak of -1 gives -1 to 0. Intermediate tests for exactly this default when saving.
    for (int32_t a = 0; a < fPeakTuple.Count(); ++a) {
      const double p = fPeakTuple[a];
      fStartTuple.Add(p > 0 ? 0 : p);
      fEndTuple.Add(p > 0 ? p : 0);
    }
  }
}

void TTupleVariationHeader::LoadVariationData(TEntryReader& aStream, const TPackedPointNumbers& aSharedPointNumbers) {
  // Remembered so that the bytes used, private point numbers included, can be compared with the
  // size announced in the header.
  const size_t start = aStream.Position();
  if (fHasPrivatePointNumbers)
    fPrivatePointNumbers.LoadFromFontStream(aStream);
  const TPackedPointNumbers& points = fHasPrivatePointNumbers ? fPrivatePointNumbers : aSharedPointNumbers;
  if (points.IsEmpty())
    RaiseError("No Point Numbers");
  // Without a main outline n stays 0 and only the four phantom points have deltas. A composite
  // glyph has one delta per component element instead of one per point.
  int32_t n = 0;
  if (TOutlineBase* outline = fLayers ? fLayers->MainOutline() : nullptr)
    n = outline->GlyphType() == gtComposite ? outline->NumberOfComponentsElements() : outline->NumberOfPoints();
  // The four extra entries are the phantom points, which carry the metrics changes and always come
  // last.
  fDeltas.Init(n + 4);
  const int32_t count = points.UseAll() ? n + 4 : points.Count();
  TPackedDeltas deltas;
  deltas.LoadFromStream(aStream, count);
  // The x values fill the first half of the unpacked list and the y values the second, hence the
  // offset by count.
  for (int32_t k = 0; k < count; ++k)
    fDeltas.Items(points.UseAll() ? k : points[k]).ProcessDelta(deltas[k], deltas[count + k]);
  // With all points listed there is nothing left to infer.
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
  // Both neighbours share this coordinate, so no blend is possible: an equal delta is taken over,
  // differing ones give 0.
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
  // Component offsets have no contour neighbours, so a composite glyph leaves unlisted components
  // without a delta.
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
    // A contour without touched points does not move at all, and one with every point touched
    // needs no inference.
    if (!touched.empty() && int32_t(touched.size()) < count) {
      // Snapshot the explicit deltas first: inferred values never feed
      // other inferences.
      std::vector<TCoordinatePoint> explicitDeltas(static_cast<size_t>(count));
      for (int32_t i : touched)
        explicitDeltas[size_t(i)] = fDeltas.Items(offset + i).delta;
      for (size_t j = 0; j < touched.size(); ++j) {
        // The last touched point is paired with the first, which closes the contour. With a single
        // touched point both ends are the same point, so the walk visits all others and gives them
        // its delta, moving the contour as a whole.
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

// Adds this header's scaled deltas to a layer that already holds the default outline. The deltas
// are consumed in a fixed order: contour points, then components, then the four phantom points.
// Returns false only when the header matters here but is incompatible.
bool TTupleVariationHeader::Apply(TGlyphLayerNew& aGlyphOutlineLayer, bool aAllowExtrapolation) const {
  const double s = CalcAxisScalar(aGlyphOutlineLayer.BaseLayer()->Tuple(), aAllowExtrapolation);
  // Tested before compatibility, so an incompatible header whose region does not reach this layer
  // does not spoil the result.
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
    // Matrix changes are optional and may cover fewer components than the glyph has; the remaining
    // members are only moved.
    if (size_t(position) < fTransform.size()) {
      const TVarCompMatrix& m = fTransform[size_t(position)];
      member->xScale += s * m.DeltaxScale;
      member->yScale += s * m.DeltayScale;
      member->scale01 += s * m.Deltascale01;
      member->scale10 += s * m.Deltascale10;
    }
    ++position;
  }
  // The phantom points are addressed from the end of the list: the first two contribute their x
  // values, the last two their y values.
  const int32_t n = fDeltas.Count();
  aGlyphOutlineLayer.Metrics().VFInc(s * fDeltas.Items(n - 4).delta.X, s * fDeltas.Items(n - 3).delta.X,
                                     s * fDeltas.Items(n - 2).delta.Y, s * fDeltas.Items(n - 1).delta.Y);
  return true;
}

// Deltas are rounded to whole units when saved, so a header whose values all stay below half a
// unit would have no effect.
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

// Appends the tuples of one glyph to the list and leaves the stream just after the last byte used.
void TTupleVariationHeaders::LoadFromStream(TStream& aStream, const TVarTuples& aSharedTuples, int64_t aEndPos) {
  const int64_t start = aStream.Position();
  TEntryReader reader(aStream, aEndPos);
  const uint16_t tupleVariationCount = reader.U16();
  const uint16_t dataOffset = reader.U16();
  const int32_t axisCount = fLayers ? fLayers->GlyphObject().Font().VariationAxes().Count() : 0;
  // Headers are gathered in a local list first, so an exception on bad data leaves the existing
  // items untouched.
  std::vector<std::unique_ptr<TTupleVariationHeader>> headers;
  // The low 12 bits are the number of tuples; the top bit, tested below, announces shared point
  // numbers ahead of the delta data.
  for (int32_t i = 0; i < (tupleVariationCount & 0x0FFF); ++i) {
    auto header = std::make_unique<TTupleVariationHeader>(fLayers);
    header->LoadFromStream(reader, axisCount, aSharedTuples);
    headers.push_back(std::move(header));
  }
  reader.Seek(dataOffset);
  TPackedPointNumbers shared;
  if (tupleVariationCount & 0x8000)
    shared.LoadFromFontStream(reader);
  // The data blocks have no offsets of their own. Each begins where the previous one ended, so
  // they must be read in header order.
  for (auto& header : headers)
    header->LoadVariationData(reader, shared);
  for (auto& header : headers)
    fItems.push_back(std::move(header));
  aStream.SetPosition(start + int64_t(reader.Position()));
}

// Rebuilds a layer as the default master plus all deltas. Without a default master, or when a
// header fails to apply, the outline is cleared and the result is false, so a half-moved outline
// is never left behind.
bool TTupleVariationHeaders::InterpolateFromDeltas(TGlyphLayerNew& aGlyphOutlineLayer,
                                                   bool aAllowExtrapolation) const {
  TGlyphLayerMaster* main = fLayers ? fLayers->DefaultMaster() : nullptr;
  TOutlineBase& outline = aGlyphOutlineLayer.Outline();
  if (!main) {
    outline.Clear();
    return false;
  }
  // The default layer is its own starting point and must not be copied onto itself.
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

// Does nothing when the glyph already has a layer for this master, so an existing outline is not
// overwritten.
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

// Tells how badly one header's deltas are reproduced by another's times aFactor, as the largest
// difference in x or y: a delta of 10 against 4 with factor 2 deviates by 2. Only indexes present
// in both lists are compared.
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

// --- Writer: packed numbers ----------------------------------------------------------------------

namespace qv::fontengine {

namespace {

int32_t StreamSize(TMemoryStream& aStream) { return static_cast<int32_t>(aStream.Size()); }

} // namespace

// Writes the form that LoadFromFontStream reads. The numbers must be in ascending order, since
// only unsigned increments are stored.
void TPackedPointNumbers::SaveToFontStream(TStream& aStream) const {
  // Zero is also the code for all points, so an empty list would be read back as every point.
  // Headers with nothing to save are therefore removed before writing.
  if (fUseAll || Empty()) {
    WriteByte(aStream, 0);
    return;
  }
  const int32_t count = Count();
  if (count <= 127) {
    WriteByte(aStream, uint8_t(count));
  } else {
    WriteByte(aStream, uint8_t((count >> 8) | 0x80));
    WriteByte(aStream, uint8_t(count & 0xFF));
  }
  const std::vector<int32_t>& points = Values();
  auto increment = [&points](size_t i) { return i == 0 ? points[0] : points[i] - points[i - 1]; };
  for (size_t i = 0; i < points.size();) {
    // Increments above 128 go into word runs and the others into byte runs. The points 3, 5, 205
    // have increments 3, 2, 200 and become a byte run of two followed by a word run of one.
    const bool words = increment(i) > 128;
    size_t end = i + 1;
    // A run ends at 128 numbers, because its length minus one must fit in seven bits.
    while (end < points.size() && end - i < 128 && (increment(end) > 128) == words)
      ++end;
    WriteByte(aStream, uint8_t((end - i - 1) | (words ? 0x80 : 0)));
    for (size_t k = i; k < end; ++k) {
      if (words)
        WriteUInt16BE(aStream, uint32_t(increment(k)));
      else
        WriteByte(aStream, uint8_t(increment(k)));
    }
    i = end;
  }
}

// Measures by really writing to memory, so the size cannot drift from what SaveToFontStream
// produces.
int32_t TPackedPointNumbers::CalcDataSize() const {
  TMemoryStream bytes;
  SaveToFontStream(bytes);
  return StreamSize(bytes);
}

namespace {

enum class TDeltaClass { Zero, Byte, Word };

struct TDeltaRun {
  TDeltaClass cls;
  size_t start;
  size_t length;
};

TDeltaClass ClassOf(int32_t aValue) {
  if (aValue == 0)
    return TDeltaClass::Zero;
  return aValue >= -128 && aValue <= 127 ? TDeltaClass::Byte : TDeltaClass::Word;
}

// A run of one class absorbs a following run of its class, or one value of
// the cheaper class between it and another run of its class, while it stays
// within 63 values: one control byte less for at most one value's bytes more.
std::vector<TDeltaRun> DeltaRuns(const std::vector<int32_t>& aValues) {
  std::vector<TDeltaRun> runs;
  for (size_t i = 0; i < aValues.size();) {
    const TDeltaClass cls = ClassOf(aValues[i]);
    size_t end = i + 1;
    // The first pass splits the values into runs of one class, at most 64 long to fit the six-bit
    // length.
    while (end < aValues.size() && end - i < 64 && ClassOf(aValues[end]) == cls)
      ++end;
    runs.push_back({cls, i, end - i});
    i = end;
  }
  for (size_t i = 0; i < runs.size(); ++i) {
    const TDeltaClass cls = runs[i].cls;
    // A run of zeros stores no values, so it can never take in a value of another class.
    if (cls == TDeltaClass::Zero)
      continue;
    // The values 5, 0, 7 take five bytes as three runs but four as one byte run. For words the gap
    // class is Byte, not Zero: a lone zero between two words costs one control byte, and absorbing
    // it would add two bytes to save two.
    const TDeltaClass gap = cls == TDeltaClass::Byte ? TDeltaClass::Zero : TDeltaClass::Byte;
    while (i + 1 < runs.size()) {
      const TDeltaRun& next = runs[i + 1];
      if (next.cls == cls && runs[i].length + next.length <= 63) {
        runs[i].length += next.length;
        runs.erase(runs.begin() + std::ptrdiff_t(i + 1));
      } else if (next.cls == gap && next.length == 1 && i + 2 < runs.size() && runs[i + 2].cls == cls &&
                 runs[i].length + 1 <= 63) {
        // Only the gap is absorbed here; the next turn of the loop then tries to join the run
        // behind it, now adjacent and of the same class.
        runs[i].length += 1;
        runs.erase(runs.begin() + std::ptrdiff_t(i + 1));
      } else {
        break;
      }
    }
  }
  return runs;
}

} // namespace

void TPackedDeltas::SaveToStream(TStream& aStream) const {
  const std::vector<int32_t>& values = Values();
  for (const TDeltaRun& run : DeltaRuns(values)) {
    const uint8_t flag = run.cls == TDeltaClass::Zero ? 0x80 : run.cls == TDeltaClass::Word ? 0x40 : 0;
    WriteByte(aStream, uint8_t((run.length - 1) | flag));
    // Zero runs consist of the control byte alone.
    for (size_t k = run.start; k < run.start + run.length && run.cls != TDeltaClass::Zero; ++k) {
      if (run.cls == TDeltaClass::Word)
        WriteInt16BE(aStream, int16_t(values[k]));
      else
        WriteByte(aStream, uint8_t(int8_t(values[k])));
    }
  }
}

int32_t TPackedDeltas::CalcDataSize() const {
  TMemoryStream bytes;
  SaveToStream(bytes);
  return StreamSize(bytes);
}

// --- Writer: one tuple ---------------------------------------------------------------------------

const TPackedPointNumbers& TTupleVariationHeader::Candidate(int32_t aIndex) const {
  if (aIndex < 0 || aIndex > 2)
    throw EArgumentOutOfRangeException("Argument out of range");
  return fPPN[aIndex];
}

// Splits the deltas of the listed points into separate x and y lists, rounded to whole units, in
// the order of the point list, which is how a reader pairs them up again.
void TTupleVariationHeader::PackDeltas(const TPackedPointNumbers& aPoints, TPackedDeltas& aX,
                                       TPackedDeltas& aY) const {
  aX.Clear();
  aY.Clear();
  const int32_t count = aPoints.UseAll() ? fDeltas.Count() : aPoints.Count();
  for (int32_t k = 0; k < count; ++k) {
    const TVarDelta& d = fDeltas.Items(aPoints.UseAll() ? k : aPoints[k]);
    aX.Add(int32_t(RoundToInt(d.delta.X)));
    aY.Add(int32_t(RoundToInt(d.delta.Y)));
  }
}

int32_t TTupleVariationHeader::PackedDeltaSize(const TPackedPointNumbers& aPoints) const {
  TPackedDeltas x, y;
  PackDeltas(aPoints, x, y);
  return x.CalcDataSize() + y.CalcDataSize();
}

// Tells whether the points strictly between the two ends of a span get exactly their own delta by
// inference from those ends. Such points can be left out of the point list. The span may wrap past
// the end of the contour.
bool TTupleVariationHeader::SpanInfers(const TContour& aContour, int32_t aOffset, int32_t aStart,
                                       int32_t aCount) const {
  const int32_t n = aContour.Count();
  const int32_t end = (aStart + aCount - 1) % n;
  const TCoordinatePoint c1 = aContour.Items(aStart)->Coordinate, c2 = aContour.Items(end)->Coordinate;
  const double x1 = double(RoundToInt(c1.X)), y1 = double(RoundToInt(c1.Y));
  const double x2 = double(RoundToInt(c2.X)), y2 = double(RoundToInt(c2.Y));
  const TCoordinatePoint d1 = fDeltas.Items(aOffset + aStart).delta, d2 = fDeltas.Items(aOffset + end).delta;
  for (int32_t k = 1; k < aCount - 1; ++k) {
    const int32_t i = (aStart + k) % n;
    const TCoordinatePoint p = aContour.Items(i)->Coordinate;
    const TCoordinatePoint own = fDeltas.Items(aOffset + i).delta;
    if (std::fabs(InferCoordinate(p.X, x1, d1.X, x2, d2.X) - own.X) > 1e-7 ||
        std::fabs(InferCoordinate(p.Y, y1, d1.Y, y2, d2.Y) - own.Y) > 1e-7)
      return false;
  }
  return true;
}

// Lists the points of one contour that must be stored so that the others can be inferred. It fixes
// the longest inferable span first, then walks from its end round to its start, skipping the
// inside of further spans. Points are added in walking order, not sorted.
void TTupleVariationHeader::ReduceContour(const TContour& aContour, int32_t aOffset,
                                          TPackedPointNumbers& aPoints) const {
  const int32_t n = aContour.Count();
  // Points from a to b, both included, walking forward around the contour.
  auto range = [n](int32_t a, int32_t b) { return (b - a + n) % n + 1; };
  int32_t firstStart = -1, firstEnd = -1;
  // At least three points are needed for a span to have an inside. Contours of three points or
  // fewer have no span to try, because a span stops short of the full contour, and keep all their
  // points.
  for (int32_t len = std::min(n - 1, 64); len >= 3 && firstStart < 0; --len)
    for (int32_t s = 0; s < n; ++s)
      if (SpanInfers(aContour, aOffset, s, len)) {
        firstStart = s;
        firstEnd = (s + len - 1) % n;
        break;
      }
  if (firstStart < 0) {
    for (int32_t i = 0; i < n; ++i)
      aPoints.Add(aOffset + i);
    return;
  }
  // The inside of the first span is done, so only the way from its end round to its start remains:
  // on 8 points with a span from 2 to 5 that is 5, 6, 7, 0, 1, 2.
  const int32_t limit = firstStart;
  int32_t b = firstEnd;
  for (;;) {
    aPoints.Add(aOffset + b);
    if (b == limit)
      break;
    const int32_t room = range(b, limit);
    int32_t bestStart = -1, bestEnd = -1;
    for (int32_t len = std::min(room, 64); len >= 3; --len)
      for (int32_t k = 0; k + len <= room; ++k) {
        const int32_t s = (b + k) % n;
        if (!SpanInfers(aContour, aOffset, s, len))
          continue;
        const int32_t e = (s + len - 1) % n;
        // Lengths are tried from long to short. A later span replaces the chosen one only if it
        // ends at or before the chosen start, so the walk handles the nearer one first and can
        // still find the longer one on a later turn.
        if (bestStart < 0 || range(b, e) <= range(b, bestStart)) {
          bestStart = s;
          bestEnd = e;
        }
      }
    // Points up to the start of the chosen span are kept, and without a span all points up to the
    // limit are kept and the walk ends.
    const int32_t upTo = bestStart >= 0 ? bestStart : limit;
    for (int32_t i = b; i != upTo;) {
      i = (i + 1) % n;
      aPoints.Add(aOffset + i);
    }
    if (bestStart < 0)
      break;
    b = bestEnd;
  }
}

// Builds a point list that leaves out whatever a reader would restore by itself: unmoved contours,
// all but one point of a contour that moves as a whole and, with aInfer, points that can be
// inferred.
void TTupleVariationHeader::CollectCandidate(TPackedPointNumbers& aPoints, bool aInfer) const {
  aPoints.Reset();
  const int32_t total = fDeltas.Count();
  TOutlineBase* outline = fLayers ? fLayers->MainOutline() : nullptr;
  int32_t index = 0;
  if (outline && outline->GlyphType() != gtComposite) {
    TOutlineContours& contours = outline->Elements().OutlineContours();
    int32_t points = 0;
    for (int32_t c = 0; c < contours.Count(); ++c)
      points += contours[c]->Count();
    // If the outline has more points than there are deltas, the contours cannot be matched, and
    // the deltas are treated as a plain list below.
    if (points <= total) {
      for (int32_t c = 0; c < contours.Count(); ++c) {
        const TContour& contour = *contours[c];
        const int32_t count = contour.Count();
        // As soon as one point of a contour moves, its unmoved points have to be considered too:
        // left out, they would be given an inferred delta instead of zero.
        if (count > 0 && fDeltas.Active(index, count) > 0) {
          // One listed point is enough here, as inference hands its delta to the whole contour.
          if (fDeltas.Same(index, count))
            aPoints.Add(index);
          else if (aInfer)
            ReduceContour(contour, index, aPoints);
          else
            for (int32_t i = 0; i < count; ++i)
              aPoints.Add(index + i);
        }
        index += count;
      }
    }
  }
  // The rest are phantom points, or component offsets in a composite glyph. They are never
  // inferred, so each active one is listed.
  for (int32_t i = index; i < total; ++i)
    if (fDeltas.Items(i).Active())
      aPoints.Add(i);
  // ReduceContour may start anywhere on a contour, while the packed form stores increments and
  // needs ascending numbers.
  std::vector<int32_t> sorted = aPoints.Values();
  std::sort(sorted.begin(), sorted.end());
  aPoints.Clear();
  for (int32_t p : sorted)
    aPoints.Add(p);
}

// Builds the three candidates, namely all points, the moved contours in full, and the reduced
// contours, and keeps the smallest as the private list. On equal size the earlier one wins.
void TTupleVariationHeader::PrepareForSave() {
  fHasPrivatePointNumbers = true;
  fPPN[0].Reset();
  fPPN[0].SetUseAll(true);
  CollectCandidate(fPPN[1], false);
  CollectCandidate(fPPN[2], true);
  // With no active delta the collected lists are empty, and the header is marked so that it can be
  // dropped.
  fEmpty = fDeltas.Count() == 0 || fPPN[1].Empty() || fPPN[2].Empty();
  int32_t best = 0;
  for (int32_t k = 0; k < 3; ++k) {
    fVarSize[k] = PackedDeltaSize(fPPN[k]);
    // The delta size is also kept on its own, because with a shared list the point numbers are no
    // longer paid for by each header.
    fTotalSize[k] = fVarSize[k] + fPPN[k].CalcDataSize();
    if (fTotalSize[k] < fTotalSize[best])
      best = k;
  }
  fTotalSizeMin = fTotalSize[best];
  fPrivatePointNumbers.AssignEx(fPPN[best]);
}

// Tells whether start and end differ from those a reader derives from the peak alone. A peak of
// 0.5 with 0 to 0.5 needs no explicit region, but 0.25 to 0.5 does.
bool TTupleVariationHeader::Intermediate() const {
  for (int32_t a = 0; a < fPeakTuple.Count(); ++a) {
    const double peak = fPeakTuple[a];
    const double start = a < fStartTuple.Count() ? double(fStartTuple[a]) : 0;
    const double end = a < fEndTuple.Count() ? double(fEndTuple[a]) : 0;
    if (peak < 0 ? (std::fabs(start - peak) > 1e-4 || std::fabs(end) > 1e-4)
                 : (std::fabs(end - peak) > 1e-4 || std::fabs(start) > 1e-4))
      return true;
  }
  return false;
}

// Writes the header to the first stream and its point numbers and deltas to the second. The data
// goes first, because the header begins with its size.
void TTupleVariationHeader::SaveToStreams(TStream& StreamData, TStream& aStreamData,
                                          const TPackedPointNumbers& aSharedPointNumbers,
                                          TVarTuples& aSharedTuples) const {
  const int64_t start = aStreamData.Position();
  if (fHasPrivatePointNumbers)
    fPrivatePointNumbers.SaveToFontStream(aStreamData);
  // x and y are packed apart: a run never spans the two.
  TPackedDeltas x, y;
  PackDeltas(fHasPrivatePointNumbers ? fPrivatePointNumbers : aSharedPointNumbers, x, y);
  x.SaveToStream(aStreamData);
  y.SaveToStream(aStreamData);
  WriteUInt16BE(StreamData, uint32_t(aStreamData.Position() - start));
  const int32_t index = aSharedTuples.Force(fPeakTuple);
  // The index has only 12 bits in the header word, and the bits above it hold the flags.
  if (aSharedTuples.Count() > 4095)
    RaiseError("Too many shared tuples.");
  const bool intermediate = Intermediate();
  // The peak always refers to a shared tuple, so the flag for an embedded peak is not set.
  WriteUInt16BE(StreamData, uint32_t(index | (intermediate ? 0x4000 : 0) | (fHasPrivatePointNumbers ? 0x2000 : 0)));
  if (intermediate) {
    for (int32_t a = 0; a < fPeakTuple.Count(); ++a)
      WriteF2Dot14BE(StreamData, a < fStartTuple.Count() ? double(fStartTuple[a]) : 0);
    for (int32_t a = 0; a < fPeakTuple.Count(); ++a)
      WriteF2Dot14BE(StreamData, a < fEndTuple.Count() ? double(fEndTuple[a]) : 0);
  }
}

// --- Writer: shared point numbers ----------------------------------------------------------------

void TPackedSet::AddMatch(TTupleVariationHeader& aTupleVariationHeader, const TPackedPointNumbers& aPackedPointNumbers,
                          int32_t aDeltaDataSize) {
  fItems.push_back({&aTupleVariationHeader, &aPackedPointNumbers, aDeltaDataSize});
}

// Sums what each header saves by storing only its deltas instead of its best private form, then
// subtracts the one shared list. Three headers of 20 bytes with 16 bytes of deltas and a list of 5
// bytes save 3 * 4 - 5 = 7. The result may be negative.
int32_t TPackedSet::CalcSavings() const {
  if (fItems.size() < 2)
    return 0;
  int32_t savings = 0;
  for (const TPackedMatch& m : fItems)
    savings += m.TupleVariationHeader->TotalSizeMin() - m.DeltaDataSize;
  return savings - Points().CalcDataSize();
}

// Adds the header to the set with the same points or opens a new set. The sets keep pointers to
// the header and its candidate, so both must outlive the optimizer and stay unchanged meanwhile.
void TPackedOptimizer::File(TTupleVariationHeader& aHeader, int32_t aCandidate) {
  const TPackedPointNumbers& points = aHeader.Candidate(aCandidate);
  for (auto& set : fItems)
    if (set->Points().MatchesEx(points)) {
      set->AddMatch(aHeader, points, aHeader.CandidateVarSize(aCandidate));
      return;
    }
  fItems.push_back(std::make_unique<TPackedSet>());
  fItems.back()->AddMatch(aHeader, points, aHeader.CandidateVarSize(aCandidate));
}

void TPackedOptimizer::AddItem(TTupleVariationHeader& aTupleVariationHeader) {
  const TPackedPointNumbers& c0 = aTupleVariationHeader.Candidate(0);
  const TPackedPointNumbers& c1 = aTupleVariationHeader.Candidate(1);
  const TPackedPointNumbers& c2 = aTupleVariationHeader.Candidate(2);
  File(aTupleVariationHeader, 0);
  // Equal candidates are filed once only; otherwise a header would appear twice in one set and its
  // savings would count double.
  if (!c1.MatchesEx(c0))
    File(aTupleVariationHeader, 1);
  if (!c2.MatchesEx(c0) && !c2.MatchesEx(c1))
    File(aTupleVariationHeader, 2);
}

// Returns the set that saves most, the first on a tie, or null when no list used by at least two
// headers breaks even. The set remains owned by the optimizer.
TPackedSet* TPackedOptimizer::CalcCandidate() {
  TPackedSet* best = nullptr;
  int32_t bestSavings = 0;
  for (auto& set : fItems) {
    if (set->Count() < 2)
      continue;
    const int32_t savings = set->CalcSavings();
    if (savings >= 0 && (!best || savings > bestSavings)) {
      best = set.get();
      bestSavings = savings;
    }
  }
  return best;
}

// --- Writer: one glyph ---------------------------------------------------------------------------

void TTupleVariationHeaders::SaveToStream(TStream& aStream, TVarTuples& aSharedTuples) {
  // If one header is incompatible, nothing is written for the glyph, so the caller sees a stream
  // that has not grown.
  if (!FullyCompatible())
    return;
  if (Count() > 4095)
    RaiseFontExceptionFmt("Too many tuple variation headers (%d) for glyph %d",
                          {Count(), fLayers ? fLayers->GlyphObject().GlyphIndex() : -1});
  // Runs backwards so that deleting an empty header does not shift the ones still to be visited.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    Items(i).PrepareForSave();
    if (Items(i).Empty())
      Delete(i);
  }
  if (Count() == 0)
    return;
  TPackedPointNumbers shared;
  {
    TPackedOptimizer optimizer;
    for (int32_t i = 0; i < Count(); ++i)
      optimizer.AddItem(Items(i));
    if (TPackedSet* set = optimizer.CalcCandidate()) {
      // The points are copied because the set disappears with the optimizer at the end of this
      // block.
      shared.AssignEx(set->Points());
      // Only headers in the chosen set give up their private list; the others keep theirs and
      // write it ahead of their deltas.
      for (int32_t m = 0; m < set->Count(); ++m)
        set->Items(m).TupleVariationHeader->DropPrivatePointNumbers();
    }
  }
  TMemoryStream headers, data;
  for (int32_t i = 0; i < Count(); ++i)
    Items(i).SaveToStreams(headers, data, shared, aSharedTuples);
  WriteUInt16BE(aStream, uint32_t(Count() | (shared.IsEmpty() ? 0 : 0x8000)));
  // The data offset counts from the start of the glyph's data, so it includes the four bytes of
  // the count and the offset itself.
  WriteUInt16BE(aStream, uint32_t(headers.Size() + 4));
  aStream.WriteBuffer(headers.Memory(), headers.Size());
  // The shared list stands exactly at the data offset, before the first header's data, where
  // LoadFromStream looks for it.
  if (!shared.IsEmpty())
    shared.SaveToFontStream(aStream);
  aStream.WriteBuffer(data.Memory(), data.Size());
}

} // namespace qv::fontengine
