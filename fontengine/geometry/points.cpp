#include "fontengine/geometry/points.h"

#include "fontengine/base/streams.h"
#include "foundation/lists/methodlist.h"

namespace qv::fontengine {

void RaiseListIndexError() { throw EArgumentOutOfRangeException("Argument out of range"); }
void RaiseDivByZero() { throw EDivByZero("Division by zero"); }

bool TTrueTypePoint::IsEqual(const TTrueTypePoint& aPoint) const {
  return OnCurve == aPoint.OnCurve && SamePoint(Coordinate, aPoint.Coordinate);
}

void TTrueTypePoint::Transform(double CompOffsetX, double CompOffsetY, double Compxscale, double Compyscale,
                               double Compscale01, double Compscale10) {
  const double x = Coordinate.X, y = Coordinate.Y;
  Coordinate.X = x * Compxscale + y * Compscale10 + CompOffsetX;
  Coordinate.Y = y * Compyscale + x * Compscale01 + CompOffsetY;
}

void TTrueTypePoint::TransMatrix(const TCM& aTransformationMatrix) {
  Coordinate = TransformPoint(aTransformationMatrix, Coordinate);
}

namespace {
void RequireBytes(TStream& s, int64_t aCount) {
  if (StreamRemaining(s) < aCount)
    throw EReadError("Stream read error");
}
} // namespace

void TTrueTypePoint::SaveToStream(TStream& StreamData) const {
  WriteCoordinatePoint(StreamData, Coordinate);
  WriteByteBool(StreamData, OnCurve ? 1 : 0);
}

void TTrueTypePoint::LoadFromStream(TStream& StreamData) {
  RequireBytes(StreamData, kPointElementStreamSize);
  Coordinate = ReadCoordinatePoint(StreamData);
  OnCurve = ReadByteBool(StreamData) != 0;
  Flags.Clear();
}

void TTrueTypePoint::SaveToProjectStream(TStream& StreamData) const {
  WriteUInt16BE(StreamData, OnCurve ? 1 : 0);
  WriteDouble(StreamData, Coordinate.X);
  WriteDouble(StreamData, Coordinate.Y);
}

void TTrueTypePoint::LoadFromProjectStream(TStream& StreamData) {
  RequireBytes(StreamData, kPointProjectStreamSize);
  OnCurve = ReadUInt16BE(StreamData) == 1;
  Coordinate.X = ReadDouble(StreamData);
  Coordinate.Y = ReadDouble(StreamData);
  Flags.Clear();
}

} // namespace qv::fontengine
