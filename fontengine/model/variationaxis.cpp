/*
 * Converts single axis values between user, design and normalised space and reads and writes an
 * axis's maps. User values pass through the piecewise-linear maps to design values, which are then
 * scaled around the default to normalised ones; the way back inverts both steps. The maps stay in
 * user and design units in memory and become normalised pairs only in the big-endian segment map.
 * Conversions rely on the three user values and on sorted maps, so the axis limits must be set
 * before a segment map is loaded.
 */
#include "fontengine/model/variationaxis.h"

#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/masters.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qv::fontengine {

namespace {

// The runtime library's exact equality: a relative tolerance of 1e-12.
bool SameValueExact(double a, double b) {
  // Below a magnitude of 1 the tolerance stops shrinking and stays at 1e-12, so comparisons with 0
  // still allow for rounding.
  const double resolution = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
  return std::fabs(a - b) <= resolution;
}

// Serves both directions: aFrom picks the side that is searched and aTo the side that is returned.
// The searched side must ascend, so ToFrom needs ascending design values too.
template <class From, class To>
double MapValue(const std::vector<TAxisValueMap>& aMaps, double v, From aFrom, To aTo) {
  const size_t count = aMaps.size();
  if (count < 2)
    return v;
  size_t i = 1;
  // Stops at the first entry not below v, or at the last entry. Since i starts at 1 there is
  // always a previous entry, and values outside the maps extend the first or last segment.
  while (i < count - 1 && !(v <= aFrom(aMaps[i])))
    ++i;
  const TAxisValueMap& e = aMaps[i];
  if (SameValueCoarse(v, aFrom(e)))
    return aTo(e);
  const TAxisValueMap& p = aMaps[i - 1];
  // Two entries with nearly the same input form a step; returning here avoids dividing by a
  // difference close to zero.
  if (SameValueCoarse(aFrom(p), aFrom(e)))
    return aTo(p);
  // With maps 100 to 100, 400 to 380 and 900 to 900, the value 650 gives 380 + 520 * 250 / 500 =
  // 640.
  return aTo(p) + (aTo(e) - aTo(p)) * (v - aFrom(p)) / (aFrom(e) - aFrom(p));
}

double From(const TAxisValueMap& m) { return m.fromCoordinate; }
double To(const TAxisValueMap& m) { return m.toCoordinate; }

// A ratio whose denominator is (near) zero is written as 0.
double SegmentRatio(double aNumerator, double aDenominator) {
  return SameValueCoarse(aDenominator, 0) ? 0 : aNumerator / aDenominator;
}

} // namespace

// --- TAxisValueMaps -------------------------------------------------------------

void TAxisValueMaps::Assign(const TAxisValueMaps& aSource) { fItems = aSource.fItems; }

// Appends without sorting; entries added out of order need FixOrder before a conversion.
void TAxisValueMaps::AddMap(double aInput, double aOutput) { Add({aInput, aOutput}); }

double TAxisValueMaps::FromTo(double aValue) const { return MapValue(fItems, aValue, From, To); }

double TAxisValueMaps::ToFrom(double aValue) const { return MapValue(fItems, aValue, To, From); }

void TAxisValueMaps::FixOrder() {
  std::sort(fItems.begin(), fItems.end(), [](const TAxisValueMap& a, const TAxisValueMap& b) {
    return a.fromCoordinate != b.fromCoordinate ? a.fromCoordinate < b.fromCoordinate
                                                : a.toCoordinate < b.toCoordinate;
  });
}

void TAxisValueMaps::Optimize() {
  FixOrder();
  // Sorting has put repeats side by side. Going from the end keeps the indexes still to be visited
  // valid after a deletion.
  for (int32_t i = Count() - 1; i >= 1; --i)
    if (SameValueFine(fItems[i].fromCoordinate, fItems[i - 1].fromCoordinate) &&
        SameValueFine(fItems[i].toCoordinate, fItems[i - 1].toCoordinate))
      Delete(i);
  // An identity map can go because FromTo and ToFrom return the value itself when there are no
  // entries.
  if (!NonLinear())
    Clear();
}

// Tests for a departure from identity, not for curvature: 100 to 200 and 900 to 1000 lie on a
// straight line, yet the result is true.
bool TAxisValueMaps::NonLinear() const {
  return std::any_of(fItems.begin(), fItems.end(),
                     [](const TAxisValueMap& m) { return !SameValueCoarse(m.fromCoordinate, m.toCoordinate); });
}

void TAxisValueMaps::LoadFromProjectStream(TStream& aStream) {
  Clear();
  // Each entry takes 16 bytes, two doubles.
  const int32_t n = ReadCountChecked(aStream, 16);
  for (int32_t i = 0; i < n; ++i) {
    // Read into a variable first, because C++ does not fix the order in which call arguments are
    // evaluated and the two values could be swapped.
    const double from = ReadDouble(aStream);
    AddMap(from, ReadDouble(aStream));
  }
}

void TAxisValueMaps::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const TAxisValueMap& m : fItems) {
    WriteDouble(aStream, m.fromCoordinate);
    WriteDouble(aStream, m.toCoordinate);
  }
}

// --- TVariationAxis ----------------------------------------------------------------

void TVariationAxis::Assign(const TVariationAxis& aSource) {
  // The indexes describe the source's place in its list. If this axis stands elsewhere, its list
  // must run RebuildIds afterwards.
  fItemIndex = aSource.fItemIndex;
  fLocationIndex = aSource.fLocationIndex;
  AxisTag = aSource.AxisTag;
  axisNameID = aSource.axisNameID;
  Names.Assign(aSource.Names);
  axisOrdering = aSource.axisOrdering;
  axisUsed = aSource.axisUsed;
  minValue = aSource.minValue;
  defaultValue = aSource.defaultValue;
  maxValue = aSource.maxValue;
  axisHidden = aSource.axisHidden;
  axisDiscrete = aSource.axisDiscrete;
  AxisValueMaps.Assign(aSource.AxisValueMaps);
}

void TVariationAxis::InitByTag(std::string_view aTag) {
  AxisTag = TTag(aTag.substr(0, 4));
  std::string name;
  // NormalizeTag supplies the fallback name when the tag is not a registered axis.
  if (!GetRegisteredAxisName(AxisTag, name))
    name = NormalizeTag(AxisTag);
  Names.ForceName(name);
}

bool TVariationAxis::ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aNameString) {
  if (aNameID != axisNameID)
    return false;
  Names.ForceName(aLanguageID, aNameString);
  return true;
}

void TVariationAxis::AddToName(TTableName& aNameTable) {
  // Replaces the old ID, so later ProcessNaming calls match against the ID the table gave.
  axisNameID = aNameTable.NameList.ForceNameString(Names, vniAll);
}

double TVariationAxis::DesignSpaceToNormalized(double v) const {
  const double min = DesignSpaceMin(), def = DesignSpaceDef(), max = DesignSpaceMax();
  // An axis reduced to a point has no scale; answering 0 for any value keeps the divisions below
  // away from a zero range.
  if (SameValueCoarse(min, def) && SameValueCoarse(def, max))
    return 0;
  if (SameValueCoarse(v, def))
    return 0;
  // With design values 100, 400, 900, the value 650 gives 250 / 500 = 0.5. With 100, 400, 400, the
  // value 460 gives 60 / 300 + 1 = 1.2, beyond the normal range.
  if (v > def)
    // An axis without extent above its default continues over the whole range.
    return SameValueCoarse(def, max) ? (v - def) / (max - min) + 1 : (v - def) / (max - def);
  return SameValueCoarse(min, def) ? (v - def) / (max - min) - 1 : (v - def) / (def - min);
}

double TVariationAxis::NormalizedToDesignSpace(double n, bool aAllowExtrapolation) const {
  if (!aAllowExtrapolation)
    n = std::clamp(n, -1.0, 1.0);
  const double min = DesignSpaceMin(), def = DesignSpaceDef(), max = DesignSpaceMax();
  if (SameValueFine(n, 0))
    return def;
  // Reverses the no-extent case of DesignSpaceToNormalized: with 100, 400, 400, an n of 1.2 gives
  // 300 * 0.2 + 400 = 460. Between 0 and 1 such an axis stays at its default.
  if (n > 0)
    return n > 1 && SameValueFine(def, max) ? (max - min) * (n - 1) + max : def + n * (max - def);
  return n < -1 && SameValueFine(min, def) ? (max - min) * (n + 1) + min : def + n * (def - min);
}

double TVariationAxis::RoundToAxisPrecision(double x) const {
  const double tolerance = (maxValue - minValue) / 32768;
  double m = 1;
  for (int decimals = 0;; ++decimals, m *= 10) {
    const double r = std::nearbyint(m * x);
    // Both sides are scaled by m. On a 100..900 axis the tolerance is about 0.024, so 400.01
    // becomes 400 and 512.49 becomes 512.5. An empty range has tolerance 0 and runs on to six
    // decimals.
    if (decimals == 6 || std::fabs(r - m * x) < m * tolerance)
      return r / m;
  }
}

double TVariationAxis::AxisValueToDesignSpace(const TAxisValue& aAxisValue) const {
  double n = aAxisValue.Value;
  // Brings the value to normalised space first, since the plus and minus steps below are defined
  // there.
  switch (aAxisValue.UnitType) {
  case luUser: n = UserToNormalized(n); break;
  case luDesign: n = DesignSpaceToNormalized(n); break;
  case luNormalized: break;
  }
  switch (aAxisValue.PositionSpecifier) {
  // One step of the 2.14 fixed-point format, 1/16384, places the value just above the named
  // position; psMinus places it just below.
  case psPlus: n += 1.0 / 16384; break;
  case psMinus: n -= 1.0 / 16384; break;
  case psNone: break;
  }
  // Extrapolation is allowed so that a step beyond -1 or 1 is not clamped away.
  return NormalizedToDesignSpace(n, true);
}

bool TVariationAxis::InRange(double aValue) const {
  return !axisUsed || (minValue <= aValue && aValue <= maxValue);
}

bool TVariationAxis::HasAxisValueMaps() const {
  // Minimum, default and maximum are the least a usable map needs. SaveValueMapsToStream depends
  // on the default entry tested for below.
  if (AxisValueMaps.Count() < 3)
    return false;
  return std::any_of(AxisValueMaps.Values().begin(), AxisValueMaps.Values().end(),
                     [this](const TAxisValueMap& m) { return SameValueCoarse(m.fromCoordinate, defaultValue); });
}

void TVariationAxis::LoadValueMapsFromStream(TStream& aStream) {
  struct TEntry {
    double from, to;
  };
  AxisValueMaps.Clear();
  const uint16_t count = ReadUInt16BE(aStream);
  std::vector<TEntry> entries(count);
  for (TEntry& e : entries) {
    e.from = ReadF2Dot14BE(aStream);
    e.to = ReadF2Dot14BE(aStream);
  }
  auto isPair = [](const TEntry& e, double v) { return SameValueExact(e.from, v) && SameValueExact(e.to, v); };
  const bool hasMin = count > 0 && isPair(entries.front(), -1);
  const bool hasMax = count > 0 && isPair(entries.back(), 1);
  bool hasDefault = false;
  // The ends are left out, so the pair for the default must lie strictly between the first and
  // last entries.
  for (int32_t i = 1; i + 1 < count; ++i)
    hasDefault = hasDefault || isPair(entries[size_t(i)], 0);

  // The maps are kept in user units: the axis extent alone converts them.
  auto toUser = [this](double n) {
    // Returns the default itself, unrounded, so that HasAxisValueMaps can later find this entry by
    // its user value.
    if (SameValueCoarse(n, 0))
      return defaultValue;
    // For an axis of 100, 400, 900, -0.5 becomes 250 and 0.5 becomes 650.
    return RoundToAxisPrecision(n < 0 ? defaultValue + n * (defaultValue - minValue)
                                      : defaultValue + n * (maxValue - defaultValue));
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    double to = toUser(entries[i].to);
    if (i > 0) {
      const TEntry& previous = entries[i - 1];
      // Compared with the entry before it in the stream, even if that one was skipped. Inputs must
      // rise strictly; outputs may stay level but not fall.
      if (entries[i].from <= previous.from || entries[i].to < previous.to)
        continue;
      // Two equal outputs would make the inverse map ambiguous.
      if (SameValueExact(entries[i].to, previous.to))
        to += 0.0002;
    }
    AxisValueMaps.AddMap(toUser(entries[i].from), to);
  }
  // The pairs for -1, 0 and 1 alone change nothing, so a map is kept only with at least one
  // further entry.
  if (!(hasMin && hasMax && hasDefault && AxisValueMaps.Count() >= 4))
    AxisValueMaps.Clear();
}

void TVariationAxis::SaveValueMapsToStream(TStream& aStream) const {
  if (!HasAxisValueMaps()) {
    WriteUInt16BE(aStream, 0);
    return;
  }
  const std::vector<TAxisValueMap>& maps = AxisValueMaps.Values();
  const int32_t count = AxisValueMaps.Count();
  int32_t d = 0;
  // Needs no bound, because HasAxisValueMaps has confirmed that such an entry exists.
  while (!SameValueCoarse(maps[size_t(d)].fromCoordinate, defaultValue))
    ++d;
  const TAxisValueMap &first = maps.front(), &last = maps.back(), &def = maps[size_t(d)];

  const int64_t start = aStream.Position();
  // Holds the place of the count, which is known only once the pairs are written.
  WriteUInt16BE(aStream, 0);
  uint32_t written = 0;
  auto pair = [&](double f, double t) {
    WriteF2Dot14BE(aStream, f);
    WriteF2Dot14BE(aStream, t);
    ++written;
  };
  // The end pairs are fixed, and the first and last entries serve only as scales. With 400 to 400,
  // 600 to 500, 900 to 900 and a default of 400, the output is -1, 0, then 0.4 with 0.2, then 1:
  // four pairs from three entries.
  pair(-1, -1);
  for (int32_t i = 0; i < count; ++i) {
    const TAxisValueMap& m = maps[size_t(i)];
    if (i == d)
      pair(0, 0);
    else if (i > 0 && i < count - 1) {
      if (i < d)
        pair(SegmentRatio(m.fromCoordinate - def.fromCoordinate, def.fromCoordinate - first.fromCoordinate),
             SegmentRatio(m.toCoordinate - def.toCoordinate, def.toCoordinate - first.toCoordinate));
      else
        pair(SegmentRatio(m.fromCoordinate - def.fromCoordinate, last.fromCoordinate - def.fromCoordinate),
             SegmentRatio(m.toCoordinate - def.toCoordinate, last.toCoordinate - def.toCoordinate));
    }
  }
  pair(1, 1);
  aStream.SetPosition(start);
  WriteUInt16BE(aStream, written);
  // Goes to the end of the stream, not to the byte after the last pair; the two agree when the map
  // is written at the end.
  aStream.Seek(0, soEnd);
}

std::string TVariationAxis::MappingsString() const {
  std::string text;
  for (const TAxisValueMap& m : AxisValueMaps.Values()) {
    if (!text.empty())
      text += " | ";
    text += FormatFloat("0.#####", m.fromCoordinate) + " " + FormatFloat("0.#####", m.toCoordinate);
  }
  return text;
}

void TVariationAxis::SetMappingsString(std::string_view aText) {
  TAxisValueMaps parsed;
  if (!Trim(aText).empty()) {
    size_t begin = 0;
    // The <= lets a text ending in a bar produce one last empty piece, which fails to parse and
    // leaves the old maps in place.
    while (begin <= aText.size()) {
      const size_t bar = std::min(aText.find('|', begin), aText.size());
      const std::string_view piece = Trim(aText.substr(begin, bar - begin));
      const size_t space = piece.find(' ');
      double from = 0, to = 0;
      if (space == std::string_view::npos || !TryStrToFloat(piece.substr(0, space), from) ||
          !TryStrToFloat(piece.substr(space + 1), to))
        return;
      parsed.AddMap(from, to);
      begin = bar + 1;
    }
  }
  AxisValueMaps.Assign(parsed);
}

bool TVariationAxis::SubSet(double aMin, double aDef, double aMax) {
  if (SameValueCoarse(aMin, aDef) && SameValueCoarse(aDef, aMax))
    return false;
  if (AxisValueMaps.Empty())
    return true;
  const TAxisValueMaps& old = AxisValueMaps;
  TAxisValueMaps maps;
  // Limits that fall between entries get their design value from the old maps. Cutting 100 to 100,
  // 400 to 380, 900 to 900 down to 250, 400, 700 gives 250 to 240, 400 to 380, 700 to 692.
  maps.AddMap(aMin, old.FromTo(aMin));
  bool reached = false;
  for (const TAxisValueMap& m : old.Values()) {
    if (!reached && GreaterOrSameValue(m.fromCoordinate, aDef)) {
      reached = true;
      if (GreaterValue(m.fromCoordinate, aDef))
        maps.AddMap(aDef, old.FromTo(aDef));
    }
    if (!reached) {
      // An entry at aMin is skipped because that point has already been added.
      if (!LessOrSameValue(m.fromCoordinate, aMin))
        maps.Add(m);
    } else {
      // The end point is added after the loop, so an entry at aMax is left out here.
      if (GreaterOrSameValue(m.fromCoordinate, aMax))
        break;
      maps.Add(m);
    }
  }
  if (reached) {
    maps.AddMap(aMax, old.FromTo(aMax));
    // Replaced only now, since old refers to these same maps and the FromTo calls above still
    // needed them.
    AxisValueMaps.Assign(maps);
  } else {
    AxisValueMaps.Clear();
  }
  return true;
}

void TVariationAxis::LoadFromProjectStream(TStream& aStream, int32_t aVersion) {
  AxisTag = ReadTagChecked(aStream);
  NeedBytes(aStream, 4);
  // Versions below 2 pass true, which selects a different reading of the names.
  Names.LoadFromStream(aStream, aVersion < 2);
  axisOrdering = static_cast<uint16_t>(ReadInt32Checked(aStream));
  axisUsed = ReadBooleanChecked(aStream);
  minValue = ReadDoubleChecked(aStream);
  defaultValue = ReadDoubleChecked(aStream);
  maxValue = ReadDoubleChecked(aStream);
  axisHidden = ReadBooleanChecked(aStream);
  // For older versions the flag keeps the value it had, which is false on a new axis.
  if (aVersion > 2)
    axisDiscrete = ReadBooleanChecked(aStream);
  AxisValueMaps.LoadFromProjectStream(aStream);
}

// Writes the fields in the order LoadFromProjectStream reads them and always includes the discrete
// flag, so the list must store a version above 2.
void TVariationAxis::SaveToProjectStream(TStream& aStream) const {
  WriteTag(aStream, AxisTag);
  Names.SaveToStream(aStream);
  WriteInt32(aStream, axisOrdering);
  WriteBoolean(aStream, axisUsed);
  WriteDouble(aStream, minValue);
  WriteDouble(aStream, defaultValue);
  WriteDouble(aStream, maxValue);
  WriteBoolean(aStream, axisHidden);
  WriteBoolean(aStream, axisDiscrete);
  AxisValueMaps.SaveToProjectStream(aStream);
}

} // namespace qv::fontengine
