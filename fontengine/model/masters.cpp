/*
 * Keeps the masters that span a variable font's design space, together with their font-wide
 * metrics and the interpolators that compute metrics for positions in between. A primary master
 * carries its own metrics, while an intermediate one gets them by interpolation through
 * MetricsNeeded; ForcePrimary and ForceIntermediate switch between the two. A master stores its
 * position twice, as a tuple and as design-space coordinates, and the setters derive one from the
 * other. The two interpolators are built on first use and then shared, so code that changes
 * masters or axes has to drop them with InvalidateInstance. The remaining types refer to a layer
 * or an interpolated position, describe a location by tagged axis values, and order axes.
 */
#include "fontengine/model/masters.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/interpolators.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationmetrics.h"
#include "foundation/rtl/format.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

// Name, primary flag, tuple count, default, visible and locked flags, colour.
constexpr int64_t kMinMasterRecordSize = 4 + 1 + 4 + 1 + 1 + 1 + 4;
// Tag, value and unit byte, 13 bytes in total, as written by TDSLocation::SaveToStream.
constexpr int64_t kMinAxisValueSize = 4 + 8 + 1;

// Colours without alpha, which ForceColor adds. The length has to agree with the 12 used there for
// the remainder.
constexpr TAlphaColor kMasterPalette[12] = {0xB94030, 0x558416, 0x2A3BAB, 0xB24A90, 0xB19C1D, 0x497D87,
                                            0xDC762E, 0xA66712, 0x5E3DB7, 0xE9BC30, 0x9DBA24, 0x5083DE};

// Gives a list an entry for a new axis. A negative index appends, so [5, 7] becomes [5, 7, 0] for
// -1 and [0, 5, 7] for 0.
template <class L>
void InsertZero(L& aList, int32_t aIndex) {
  if (aIndex < 0)
    aList.Add(0);
  else
    aList.Insert(aIndex, 0);
}

// The target index counts positions after the removal. Moving entry 0 of [a, b, c, d] to 2 first
// leaves [b, c, d] and then gives [b, c, a, d].
template <class L>
void MoveEntry(L& aList, int32_t aFrom, int32_t aTo) {
  // This has to be a copy, because the entry is gone from the list before it is inserted again.
  const auto value = aList[aFrom];
  aList.Delete(aFrom);
  aList.Insert(aTo, value);
}

} // namespace

// --- TBaseLayer -------------------------------------------------------------------------

void TBaseLayer::SetEnabled(bool aValue) {
  // Changed runs even when the flag already had this value.
  fEnabled = aValue;
  Changed();
}

bool TBaseLayer::IsDefault() const {
  // A layer that is not a master fails the cast and so counts as not default. For a master,
  // identity decides, not an equal position.
  const auto* master = dynamic_cast<const TFontMaster*>(this);
  return master && master->Owner().DefaultMaster() == master;
}

bool TBaseLayer::IsVisible() const {
  const auto* master = dynamic_cast<const TFontMaster*>(this);
  return master && master->Visible();
}

// For callers that already know the layer is a master: any other layer raises an exception instead
// of giving null.
TFontMaster& TBaseLayer::AsMaster() {
  auto* master = dynamic_cast<TFontMaster*>(this);
  if (!master)
    throw Exception("Error TBaseLayer.GetAsMaster but no master!");
  return *master;
}

// Reuses the check of the non-const overload. The cast is harmless because that overload modifies
// nothing and the result is const again.
const TFontMaster& TBaseLayer::AsMaster() const { return const_cast<TBaseLayer*>(this)->AsMaster(); }

// Orders by position first; the name decides only between layers with equal tuples.
int32_t TBaseLayer::Compare(const TBaseLayer& aBaseLayer) const {
  const int32_t c = CompareVarTuples(Tuple(), aBaseLayer.Tuple());
  return c != 0 ? c : Name().compare(aBaseLayer.Name());
}

// Masters are left out because TFontMasters::AddVariationAxis extends their tuple and coordinates
// itself; handling them here too would insert the axis twice. A layer without a tuple of its own
// is left unchanged.
void TBaseLayer::AddVariationAxis(int32_t aIndex) {
  if (TVarTuple* tuple = IsMaster() ? nullptr : OwnTuple())
    InsertZero(*tuple, aIndex);
}

void TBaseLayer::DeleteVariationAxis(int32_t aIndex) {
  if (TVarTuple* tuple = IsMaster() ? nullptr : OwnTuple())
    tuple->Delete(aIndex);
}

// The index convention is that of MoveEntry: aIndexTo is the position once the entry has been
// taken out.
void TBaseLayer::MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo) {
  if (TVarTuple* tuple = IsMaster() ? nullptr : OwnTuple())
    MoveEntry(*tuple, aIndexFrom, aIndexTo);
}

// --- TFontMaster ---------------------------------------------------------------------------

TFontMaster::TFontMaster(TFontMasters& aOwner)
    : fOwner(aOwner),
      fMetrics(std::make_unique<TVariationMetricsPrimary>(*this)),
      fMetricsEx(std::make_unique<TVariationMetricsExPrimary>(*this)) {}

TFontMaster::~TFontMaster() = default;

// Copies the content but not the owner, so the source may belong to another TFontMasters.
void TFontMaster::Assign(const TFontMaster& aSource) {
  SetItemIndex(aSource.ItemIndex());
  SetEnabled(aSource.Enabled());
  fLayerType = aSource.fLayerType;
  fName = aSource.fName;
  // An intermediate master's metrics come from interpolation, so the stored ones are not worth
  // copying.
  if (fLayerType == ltPrimaryMaster) {
    fMetrics->Assign(*aSource.fMetrics);
    fMetricsEx->Assign(*aSource.fMetricsEx);
  }
  fNote = aSource.fNote;
  // Tuple and coordinates are copied as a pair rather than derived, so the result does not depend
  // on the axes of this master's owner.
  fTuple.Assign(aSource.fTuple);
  fCoordinates.Assign(aSource.fCoordinates);
  fVisible = aSource.fVisible;
  SetLocked(aSource.Locked());
  fColor = aSource.fColor;
}

// Orders by coordinates, unlike TBaseLayer::Compare, which uses the tuples; the name again breaks
// ties.
int32_t TFontMaster::Compare(const TFontMaster& aMaster) const {
  const int32_t c = CompareVarCoordinates(fCoordinates, aMaster.fCoordinates);
  return c != 0 ? c : fName.compare(aMaster.fName);
}

void TFontMaster::SetNameFromCoordinates() { fName = fOwner.VariationAxes().DisplayName(fCoordinates); }

// Sets the position from the tuple side and brings the coordinates into line. SetCoordinates does
// the reverse, so callers change one and need not touch the other.
void TFontMaster::SetTuple(const TVarTuple& aTuple) {
  fTuple.Assign(aTuple);
  RecalcCoordinates();
}

void TFontMaster::SetCoordinates(const TVarCoordinates& aCoordinates) {
  fCoordinates.Assign(aCoordinates);
  RecalcTuple();
}

void TFontMaster::RecalcCoordinates() { fOwner.VariationAxes().SetCoordinates(fCoordinates, fTuple, true); }

void TFontMaster::RecalcTuple() { fOwner.VariationAxes().SetTuple(fTuple, fCoordinates); }

// Compares the position on the used axes alone; tags in the location that belong to no used axis
// have no influence. With no used axes, each location matches.
bool TFontMaster::MatchLocation(const TDSLocation& aLocation) const {
  const TVariationAxes& axes = fOwner.VariationAxes();
  for (int32_t i = 0; i < axes.Count(); ++i) {
    const TVariationAxis& axis = axes.Items(i);
    if (!axis.axisUsed)
      continue;
    const TAxisValue* entry = aLocation.FindAxis(axis.AxisTag);
    // An axis the location does not mention is taken to be at its default, so a location listing
    // just a weight matches masters that are at the default on the other axes.
    const double expected = entry ? axis.AxisValueToDesignSpace(*entry) : axis.defaultValue;
    // The coordinates are indexed by LocationIndex, which need not equal the axis's position i in
    // the list. The comparison is a coarse one because the coordinates are stored as float and the
    // expected value is a double.
    if (!SameValueCoarse(fCoordinates[axis.LocationIndex()], expected))
      return false;
  }
  return true;
}

void TFontMaster::ForceColor() {
  // The remainder of a negative number is negative in C++, so 12 is added before taking it again:
  // index 13 gives 1, and -1 gives 11 rather than an invalid index.
  const int32_t n = ((ItemIndex() % 12) + 12) % 12;
  // Sets the alpha byte to opaque, so palette entry 0xB94030 becomes 0xFFB94030.
  fColor = 0xFF000000u | kMasterPalette[n];
}

// A rise of 1 with a run of 0 is an upright caret, which needs no offset. Intermediate masters are
// skipped since their metrics are not their own.
void TFontMaster::NormalizeCaret() {
  if (IsPrimary() && fMetrics->CaretSlopeRun() == 0 && fMetrics->CaretSlopeRise() == 1)
    fMetrics->SetCaretOffset(0);
}

// Reads one record in the order SaveToProjectStream writes it, with fields depending on the
// version: the note from 2, extended metrics from 3, the newer tuple format from 4 and stored
// coordinates from 5. Returns whether the record was flagged as default; the caller has to act on
// that, because the default is held by the owner.
bool TFontMaster::LoadFromProjectStream(TStream& aStream, int32_t aVersion) {
  fName = ReadUnicodeStringChecked(aStream);
  fLayerType = ReadBooleanChecked(aStream) ? ltPrimaryMaster : ltIntermediateMaster;
  NeedBytes(aStream, 4);
  if (aVersion > 3)
    fTuple.LoadFromStreamEx2(aStream);
  else {
    fTuple.Clear();
    fTuple.LoadFromStreamExOld(aStream);
  }
  if (aVersion > 4) {
    NeedBytes(aStream, 4);
    fCoordinates.LoadFromStreamRC14(aStream);
  } else {
    // Older records have no coordinates, so they are derived from the tuple, which must have been
    // read by now.
    RecalcCoordinates();
  }
  const bool isDefault = ReadBooleanChecked(aStream);
  fVisible = ReadBooleanChecked(aStream);
  SetLocked(ReadBooleanChecked(aStream));
  fColor = static_cast<TAlphaColor>(ReadInt32Checked(aStream));
  // The layer type read at the start of the record decides whether metrics follow. Reading them
  // for an intermediate master would run into the next record.
  if (IsPrimary()) {
    fMetrics->LoadFromProjectStream(aStream);
    if (aVersion > 2)
      fMetricsEx->LoadFromProjectStream(aStream);
    if (aVersion > 1)
      fNote = ReadUnicodeStringChecked(aStream);
  }
  return isDefault;
}

// Writes the newest layout, matching the version number that TFontMasters::SaveToProjectStream
// puts before the records. The item index is not stored, since the order of the records implies
// it.
void TFontMaster::SaveToProjectStream(TStream& aStream) const {
  WriteUnicodeString(aStream, fName);
  WriteBoolean(aStream, IsPrimary());
  fTuple.SaveToStreamEx2(aStream);
  fCoordinates.SaveToStreamRC14(aStream);
  WriteBoolean(aStream, IsDefault());
  WriteBoolean(aStream, fVisible);
  WriteBoolean(aStream, Locked());
  WriteInt32(aStream, static_cast<int32_t>(fColor));
  // The loader makes the same test on the flag written above, so both conditions must change
  // together.
  if (IsPrimary()) {
    fMetrics->SaveToProjectStream(aStream);
    fMetricsEx->SaveToProjectStream(aStream);
    WriteUnicodeString(aStream, fNote);
  }
}

// Restores the name and metrics alone; position, type and flags stay as they are. There is no
// version or type check, so the order must be exactly that of SaveToUndoStream.
void TFontMaster::LoadFromUndoStream(TStream& aStream) {
  fName = ReadUnicodeStringChecked(aStream);
  fMetrics->LoadFromProjectStream(aStream);
  fMetricsEx->LoadFromProjectStream(aStream);
}

// Writes the metrics whatever the layer type is, unlike the project format, because the undo
// loader reads them unconditionally.
void TFontMaster::SaveToUndoStream(TStream& aStream) const {
  WriteUnicodeString(aStream, fName);
  fMetrics->SaveToProjectStream(aStream);
  fMetricsEx->SaveToProjectStream(aStream);
}

// --- TFontMasters ---------------------------------------------------------------------------

TFontMasters::TFontMasters(TVariationAxes& aVariationAxes) : fVariationAxes(aVariationAxes) {}

TFontMasters::~TFontMasters() {
  // The interpolators refer to the masters.
  InvalidateInstance();
}

TFontMaster& TFontMasters::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

// Searches by identity, so a layer that merely has an equal position, or belongs to another list,
// gives -1.
int32_t TFontMasters::IndexOf(const TBaseLayer& aLayer) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)].get() == &aLayer)
      return i;
  return -1;
}

// The default master must have metrics of its own, so an intermediate one is first given its
// interpolated metrics, while the previous default is still in place.
void TFontMasters::SetDefaultMaster(TFontMaster& aValue) {
  ForcePrimary(aValue);
  fDefaultMaster = &aValue;
  // Needed even though ForcePrimary may already have done this: that method returns early for a
  // primary master, yet the change of default alone makes the interpolators stale.
  InvalidateInstance();
}

// Falls back on the axes' own default position while no default master is set, as when the first
// master is being created.
TVarTuple TFontMasters::DefaultMasterTuple() const {
  if (fDefaultMaster)
    return fDefaultMaster->Tuple();
  TVarTuple tuple;
  fVariationAxes.DefaultTuple(tuple);
  return tuple;
}

// Creates a master at a list position, where aIndex equal to Count() appends. The name is derived
// from the coordinates, so the tuple has to be set first.
TFontMaster& TFontMasters::NewMasterAt(int32_t aIndex, const TVarTuple& aTuple, bool aInterpolateMetrics) {
  if (aIndex < 0 || aIndex > Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  auto master = std::make_unique<TFontMaster>(*this);
  master->SetTuple(aTuple);
  master->SetNameFromCoordinates();
  // Runs before the insertion, so the interpolation works from the masters that already exist and
  // not from the unfinished one.
  if (aInterpolateMetrics)
    InterpolateMetrics(master->Metrics(), master->MetricsEx());
  // Taken before the pointer is moved away. It stays valid when the list grows or is sorted,
  // because the list holds pointers and the master itself does not move.
  TFontMaster& result = *master;
  fItems.insert(fItems.begin() + aIndex, std::move(master));
  RebuildIds();
  InvalidateInstance();
  return result;
}

TFontMaster& TFontMasters::NewMaster(const TVarTuple& aTuple, bool aInterpolateMetrics) {
  return NewMasterAt(Count(), aTuple, aInterpolateMetrics);
}

// Creates the master at the default position and makes it both default and selected. Its metrics
// are not interpolated, so this also works on an empty list.
TFontMaster& TFontMasters::AddDefault() {
  TVarTuple zeros;
  fVariationAxes.DefaultTuple(zeros);
  TFontMaster& master = NewMaster(zeros, false);
  SetDefaultMaster(master);
  master.SetSelected(true);
  return master;
}

// Starts the new master with the default master's metrics instead of interpolated ones. Without a
// default it keeps the metrics it was constructed with.
TFontMaster& TFontMasters::AddMaster(const TVarTuple& aTuple) {
  TFontMaster& master = NewMaster(aTuple, false);
  if (fDefaultMaster) {
    master.Metrics().Assign(fDefaultMaster->Metrics());
    master.MetricsEx().Assign(fDefaultMaster->MetricsEx());
  }
  return master;
}

TFontMaster& TFontMasters::AddMaster() { return AddMaster(DefaultMasterTuple()); }

TFontMaster& TFontMasters::InsertMaster(int32_t aIndex) { return NewMasterAt(aIndex, DefaultMasterTuple(), false); }

// Returns the master at this position, creating one only if there is none, so repeated calls with
// the same tuple give the same master. The optional neutralizing happens before the search, so
// that search and creation use the same tuple.
TFontMaster& TFontMasters::ForceMaster(const TVarTuple& aTuple, bool aNeutralize) {
  TVarTuple tuple(aTuple);
  if (aNeutralize)
    fVariationAxes.NeutralizeTuple(tuple);
  TFontMaster* existing = nullptr;
  if (FindByTuple(tuple, existing))
    return *existing;
  TFontMaster& master = NewMaster(tuple, true);
  // A position that counts as on-axis becomes a primary master with the metrics just interpolated;
  // other positions become intermediate.
  master.fLayerType = tuple.OnAxis() ? ltPrimaryMaster : ltIntermediateMaster;
  InvalidateInstance();
  return master;
}

// Several masters may share a location, so the name decides between them. With masters A and B
// both matching, a location named B gives B; one named C gives A, the first match, or null if
// aSameName is set.
TFontMaster* TFontMasters::FindByLocation(const TDSLocation& aLocation, bool aSameName) const {
  TFontMaster* remembered = nullptr;
  for (const auto& master : fItems) {
    if (!master->MatchLocation(aLocation))
      continue;
    if (master->Name() == aLocation.Name())
      return master.get();
    if (!aSameName && !remembered)
      remembered = master.get();
  }
  return remembered;
}

// Finds the master for a location or creates one that starts at the default master's position.
// Axes the location does not mention keep that position, and tags of unused or unknown axes are
// ignored.
TFontMaster& TFontMasters::ForceByLocation(const TDSLocation& aLocation, bool aSameName) {
  if (TFontMaster* found = FindByLocation(aLocation, aSameName))
    return *found;
  TFontMaster& master = AddMaster();
  for (int32_t i = 0; i < aLocation.Count(); ++i) {
    const TAxisValue& entry = aLocation.Items(i);
    TVariationAxis* axis = nullptr;
    if (fVariationAxes.FindUsedByTag(entry.Tag, axis))
      master.fCoordinates[axis->LocationIndex()] = static_cast<float>(axis->AxisValueToDesignSpace(entry));
  }
  // The loop wrote the coordinates directly, bypassing SetCoordinates, so the tuple still
  // describes the default position until this call.
  master.RecalcTuple();
  master.SetName(aLocation.Name());
  return master;
}

// Fills the grid formed by the axis values in use, so that there is a primary master at each
// crossing. Values come from the three given positions and from the existing masters. With 100,
// 400 and 900 on one axis and 75 and 100 on another there are 3 * 2 = 6 locations, of which just
// the vacant ones get a new master.
void TFontMasters::ForceIntersections(const TVarCoordinates& aCoordinatesMin, const TVarCoordinates& aCoordinatesDef,
                                      const TVarCoordinates& aCoordinatesMax) {
  const int32_t used = fVariationAxes.Used();
  std::vector<TSingleList> values(size_t(std::max(used, 0)));
  auto valuesOf = [&values](int32_t aAxis) -> TSingleList& {
    if (aAxis < 0 || aAxis >= static_cast<int32_t>(values.size()))
      throw EArgumentOutOfRangeException("Argument out of range");
    return values[size_t(aAxis)];
  };
  if (used > 0) {
    for (int32_t i = 0; i < aCoordinatesDef.Count(); ++i) {
      valuesOf(i).AddUnique(aCoordinatesMin[i]);
      valuesOf(i).AddUnique(aCoordinatesDef[i]);
      valuesOf(i).AddUnique(aCoordinatesMax[i]);
    }
    for (const auto& master : fItems)
      for (int32_t i = 0; i < master->fCoordinates.Count(); ++i)
        valuesOf(i).AddUnique(master->fCoordinates[i]);
    // k values on each of n axes make k^n locations: refuse before creating any.
    int64_t combinations = 1;
    for (const TSingleList& v : values) {
      // Checking after each factor, rather than at the end, keeps the product from overflowing
      // when there are many axes. An axis without values counts as 1 so that it cannot turn the
      // product into 0.
      combinations *= std::max(v.Count(), 1);
      if (combinations > kMaxIntersections)
        RaiseError("ForceIntersections: More than %d master locations would be created",
                   {static_cast<int64_t>(kMaxIntersections)});
    }
    TVarCoordinates current;
    current.Assign(aCoordinatesDef);
    // Recurses one axis deeper per level and handles a complete location at the last axis. The
    // lambda receives itself as a parameter because it cannot refer to its own name.
    auto walk = [&](auto& self, int32_t aAxis) -> void {
      for (float v : values[size_t(aAxis)].Values()) {
        current[aAxis] = v;
        if (aAxis + 1 < used) {
          self(self, aAxis + 1);
          continue;
        }
        TFontMaster* existing = nullptr;
        if (FindByCoordinates(current, existing))
          continue;
        // The new masters are added as intermediate ones without metrics; they get them below,
        // once the whole grid is in place.
        auto master = std::make_unique<TFontMaster>(*this);
        master->SetCoordinates(current);
        master->fLayerType = ltIntermediateMaster;
        fItems.push_back(std::move(master));
      }
    };
    walk(walk, 0);
  }
  // The walk added to the list directly, so interpolators built earlier do not know the new
  // masters and must go before ForcePrimary uses them.
  InvalidateInstance();
  for (const auto& master : fItems)
    ForcePrimary(*master);
  RebuildIds();
  InvalidateInstance();
}

// Turns an intermediate master into a primary one without changing its effective metrics: what was
// interpolated for it becomes its own. A primary master is left alone.
void TFontMasters::ForcePrimary(TFontMaster& aFontMaster) {
  if (aFontMaster.IsPrimary())
    return;
  {
    // Must happen while the master is still intermediate, since its own metrics would count once
    // the type is switched. The enclosing block ends the interpolated instance before the
    // interpolators are dropped.
    const std::unique_ptr<TMetricsInstance> interpolated = MetricsNeeded(aFontMaster);
    aFontMaster.fLayerType = ltPrimaryMaster;
    aFontMaster.Metrics().Assign(interpolated->Metrics());
    aFontMaster.MetricsEx().Assign(interpolated->MetricsEx());
  }
  InvalidateInstance();
}

// The stored metrics are not cleared, but readers such as CalcCombinedProperties use interpolated
// ones from here on.
void TFontMasters::ForceIntermediate(TFontMaster& aFontMaster) {
  if (aFontMaster.fLayerType == ltIntermediateMaster)
    return;
  aFontMaster.fLayerType = ltIntermediateMaster;
  InvalidateInstance();
}

// Replaces a primary master's metrics by the interpolated ones: demoting it drops the
// interpolators, and promoting it again fetches fresh metrics that are computed without treating
// it as primary.
void TFontMasters::Reinterpolate(TFontMaster& aFontMaster) {
  if (!aFontMaster.IsPrimary())
    return;
  ForceIntermediate(aFontMaster);
  ForcePrimary(aFontMaster);
}

void TFontMasters::DeleteMaster(int32_t aIndex) {
  TFontMaster& master = Items(aIndex);
  // The interpolators refer to the masters, so they go before the master is destroyed.
  InvalidateInstance();
  const bool wasDefault = fDefaultMaster == &master;
  // The pointer is cleared before the erase so that it does not dangle; SetDefaultMaster then
  // chooses the first remaining master and makes it primary if necessary.
  if (wasDefault)
    fDefaultMaster = nullptr;
  fItems.erase(fItems.begin() + aIndex);
  if (wasDefault)
    SetDefaultMaster(Items(0));
  RebuildIds();
  InvalidateInstance();
}

void TFontMasters::DeleteNonDefault() {
  InvalidateInstance();
  // Runs backwards so that an erase does not shift the entries still to be visited. If no default
  // is set, the list ends up empty.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)].get() != fDefaultMaster)
      fItems.erase(fItems.begin() + i);
  InvalidateInstance();
}

void TFontMasters::ClearFull() {
  InvalidateInstance();
  fItems.clear();
  fDefaultMaster = nullptr;
}

// Shared search of the FindBy methods: the first match in list order wins, and the output pointer
// is null when there is none, so callers need not initialize it.
template <class F>
bool TFontMasters::FindFirst(F aMatches, TFontMaster*& aFontMaster) const {
  aFontMaster = nullptr;
  for (const auto& master : fItems)
    if (aMatches(*master)) {
      aFontMaster = master.get();
      return true;
    }
  return false;
}

bool TFontMasters::FindByCoordinates(const TVarCoordinates& aCoordinates, TFontMaster*& aFontMaster) const {
  return FindFirst([&](const TFontMaster& m) { return m.fCoordinates.Equals(aCoordinates); }, aFontMaster);
}

bool TFontMasters::FindByTuple(const TVarTuple& aTuple, TFontMaster*& aFontMaster) const {
  return FindFirst([&](const TFontMaster& m) { return m.fTuple.Equals(aTuple); }, aFontMaster);
}

bool TFontMasters::FindByLayer(const TBaseLayer& aLayer, TFontMaster*& aFontMaster) const {
  const int32_t i = IndexOf(aLayer);
  aFontMaster = i < 0 ? nullptr : fItems[size_t(i)].get();
  return aFontMaster != nullptr;
}

bool TFontMasters::FindByName(std::string_view aName, TFontMaster*& aFontMaster) const {
  return FindFirst([&](const TFontMaster& m) { return m.fName == aName; }, aFontMaster);
}

bool TFontMasters::FindByID(std::string_view aID, TFontMaster*& aFontMaster) const {
  return FindFirst([&](const TFontMaster& m) { return m.fID == aID; }, aFontMaster);
}

// Steps through the masters in a circle: with three of them, index 2 is followed by 0. A layer
// that is not in the list starts at the first master.
TFontMaster& TFontMasters::FindNextLayer(const TBaseLayer& aLayer) const {
  const int32_t i = IndexOf(aLayer);
  return Items(i < 0 ? 0 : (i + 1) % Count());
}

// Adding Count() before subtracting keeps the operand from going negative: with three masters,
// index 0 gives (0 + 3 - 1) % 3 = 2.
TFontMaster& TFontMasters::FindPreviousLayer(const TBaseLayer& aLayer) const {
  const int32_t i = IndexOf(aLayer);
  return Items(i < 0 ? 0 : (i + Count() - 1) % Count());
}

// Gives null both when nothing is selected and when there is more than one selected master.
TFontMaster* TFontMasters::SingleSelected() const {
  TFontMaster* selected = nullptr;
  for (const auto& master : fItems)
    if (master->fSelected) {
      if (selected)
        return nullptr;
      selected = master.get();
    }
  return selected;
}

std::unique_ptr<TMetricsInstance> TFontMasters::MetricsNeeded(const TBaseLayer& aLayer) {
  return std::make_unique<TMetricsInstance>(*this, aLayer);
}

bool TFontMasters::HasVariableMetrics() { return GetInterpolator().HasVariableMetrics(); }

void TFontMasters::InterpolateMetrics(TVariationMetrics& aMetrics, TMetricsExtended& aMetricsEx) {
  GetInterpolator().Generate(aMetrics);
  GetInterpolatorEx().Generate(aMetricsEx);
}

// The reference lasts until the next InvalidateInstance, so it must not be kept across changes to
// the masters.
TFontMetricsInterpolator& TFontMasters::GetInterpolator() {
  if (!fInterpolator)
    PrepareInterpolators();
  return *fInterpolator;
}

TFontMetricsExInterpolator& TFontMasters::GetInterpolatorEx() {
  if (!fInterpolatorEx)
    PrepareInterpolators();
  return *fInterpolatorEx;
}

void TFontMasters::PrepareInterpolators() {
  if (!fInterpolator) {
    auto interpolator = std::make_unique<TFontMetricsInterpolator>(fVariationAxes, *this);
    // The interpolator is stored after Prepare has succeeded. If Prepare throws, the member stays
    // empty and the next request tries again instead of using a half-prepared one.
    interpolator->Prepare();
    fInterpolator = std::move(interpolator);
  }
  if (!fInterpolatorEx) {
    auto interpolator = std::make_unique<TFontMetricsExInterpolator>(fVariationAxes, *this);
    interpolator->Prepare();
    fInterpolatorEx = std::move(interpolator);
  }
}

// To be called before masters are destroyed, because the interpolators refer to them, and after
// changes to the list, the layer types or the default. The next request rebuilds them.
void TFontMasters::InvalidateInstance() {
  fInterpolator.reset();
  fInterpolatorEx.reset();
}

// Folds the properties of the selected masters into one record by passing each value to the
// Combine functions. With nothing selected, the result is just the cleared record.
TCombinedMasterProperties TFontMasters::CalcCombinedProperties() {
  TCombinedMasterProperties r;
  ClearCombinedMasterProperties(r, fVariationAxes.Used());
  for (int32_t m = 0; m < Count(); ++m) {
    TFontMaster& master = *fItems[size_t(m)];
    if (!master.fSelected)
      continue;
    CombineString(r.fName, master.fName);
    for (int32_t a = 0; a < fVariationAxes.Count(); ++a) {
      const TVariationAxis& axis = fVariationAxes.Items(a);
      if (axis.axisUsed)
        CombineMasterAxisLocation(r, axis.LocationIndex(), master.fCoordinates[axis.LocationIndex()]);
    }
    CombineBoolean(r.fIncludeMetrics, master.IsPrimary());
    // Declared outside the branch because metrics and metricsEx may point into it until the end of
    // this pass.
    std::unique_ptr<TMetricsInstance> interpolated;
    const TVariationMetrics* metrics = &master.Metrics();
    const TMetricsExtended* metricsEx = &master.MetricsEx();
    CombineBoolean(r.fInterpolated, !master.IsPrimary());
    if (master.IsPrimary()) {
      // Intermediate masters contribute no note, in line with the project format, which stores
      // none for them.
      CombineString(r.fNote, master.fNote);
    } else {
      interpolated = MetricsNeeded(master);
      metrics = &interpolated->Metrics();
      metricsEx = &interpolated->MetricsEx();
    }
    const TVariationMetrics& v = *metrics;
    // Pairs each destination with its value so that a single loop can combine them; a new integer
    // metric needs just one more row here.
    const std::pair<TCombinedInteger*, int32_t> integers[] = {{&r.fTypoAscender, v.TypoAscender()},
                                 {&r.fTypoDescender, v.TypoDescender()},
                                 {&r.fTypoLineGap, v.TypoLineGap()},
                                 {&r.fWinAscent, v.WinAscent()},
                                 {&r.fWinDescent, v.WinDescent()},
                                 {&r.fVertTypoAscender, v.VertTypoAscender()},
                                 {&r.fVertTypoDescender, v.VertTypoDescender()},
                                 {&r.fVertTypoLineGap, v.VertTypoLineGap()},
                                 {&r.fCapHeight, v.CapHeight()},
                                 {&r.fxHeight, v.xHeight()},
                                 {&r.fCaretOffset, v.CaretOffset()},
                                 {&r.fVertCaretOffset, v.VertCaretOffset()},
                                 {&r.fSubscriptXSize, v.SubscriptXSize()},
                                 {&r.fSubscriptYSize, v.SubscriptYSize()},
                                 {&r.fSubscriptXOffset, v.SubscriptXOffset()},
                                 {&r.fSubscriptYOffset, v.SubscriptYOffset()},
                                 {&r.fSuperscriptXSize, v.SuperscriptXSize()},
                                 {&r.fSuperscriptYSize, v.SuperscriptYSize()},
                                 {&r.fSuperscriptXOffset, v.SuperscriptXOffset()},
                                 {&r.fSuperscriptYOffset, v.SuperscriptYOffset()},
                                 {&r.fStrikeoutSize, v.StrikeoutSize()},
                                 {&r.fStrikeoutPosition, v.StrikeoutPosition()},
                                 {&r.fUnderlineThickness, v.UnderlineThickness()},
                                 {&r.fUnderlinePosition, v.UnderlinePosition()},
                                 {&r.fAscender, metricsEx->Ascender()},
                                 {&r.fDescender, metricsEx->Descender()},
                                 {&r.fLineGap, metricsEx->LineGap()}};
    for (const auto& [member, value] : integers)
      CombineInteger(*member, value);
    for (int32_t g = 0; g < 10; ++g)
      CombineInteger(r.fGaspRange[g], v.GetGasp(g));
    // Rise and run are combined as one angle rather than as two numbers, since different pairs can
    // describe the same slope.
    CombineDouble(r.fCaretSlope, VectorAngle(v.CaretSlopeRise(), v.CaretSlopeRun()));
    CombineDouble(r.fVertCaretSlope, VectorAngle(v.VertCaretSlopeRise(), v.VertCaretSlopeRun()));
    CombineDouble(r.fItalicAngle, metricsEx->ItalicAngle());
  }
  return r;
}

void TFontMasters::NormalizeCaret() {
  for (const auto& master : fItems)
    master->NormalizeCaret();
}

// Inserts the axis in coordinates and tuple alike, as both must have the same axis order. A
// negative index appends.
void TFontMasters::AddVariationAxis(int32_t aIndex) {
  // Cached headers hold tuples of the old length.
  InvalidateInstance();
  for (const auto& master : fItems) {
    InsertZero(master->fCoordinates, aIndex);
    InsertZero(master->fTuple, aIndex);
  }
}

void TFontMasters::DeleteVariationAxis(int32_t aIndex) {
  InvalidateInstance();
  for (const auto& master : fItems) {
    master->fCoordinates.Delete(aIndex);
    master->fTuple.Delete(aIndex);
  }
}

void TFontMasters::MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo) {
  InvalidateInstance();
  for (const auto& master : fItems) {
    MoveEntry(master->fCoordinates, aIndexFrom, aIndexTo);
    MoveEntry(master->fTuple, aIndexFrom, aIndexTo);
  }
}

// Gives the master the wanted name, with a number added if another master has it. With Bold and
// Bold (1) taken, Bold is tried first, then Bold (1), and Bold (2) is kept.
void TFontMasters::ForceUniqueName(TFontMaster& aFontMaster, std::string_view aName) {
  aFontMaster.fName = aName;
  int32_t counter = 0;
  for (bool clash = true; clash;) {
    clash = false;
    for (const auto& other : fItems)
      if (other.get() != &aFontMaster && other->fName == aFontMaster.fName) {
        // Built from the requested name, not the current one, so suffixes do not pile up. The scan
        // then restarts, because the new name may clash with a master already passed.
        aFontMaster.fName = Format("%s (%d)", {std::string(aName), ++counter});
        clash = true;
        break;
      }
  }
}

void TFontMasters::ForceUniqueNames() {
  for (size_t i = 0; i < fItems.size(); ++i) {
    int32_t counter = 0;
    const std::string name = fItems[i]->fName;
    for (size_t j = i + 1; j < fItems.size(); ++j)
      while (fItems[j]->fName == name)
        fItems[j]->fName = Format("%s (%d)", {name, ++counter});
  }
}

void TFontMasters::ForceColors() {
  // ForceColor picks the colour by item index, so the indexes must match the list order first.
  RebuildIds();
  for (const auto& master : fItems)
    master->ForceColor();
}

// Sorts by coordinates. Only the owning pointers change places, so fDefaultMaster and references
// held elsewhere stay valid; the order of masters with equal coordinates is unspecified.
void TFontMasters::SortByTags() {
  std::sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) {
    return CompareVarCoordinates(a->fCoordinates, b->fCoordinates) < 0;
  });
  RebuildIds();
}

// Makes the item index equal to the list position again; needed after insertions, removals and
// sorting.
void TFontMasters::RebuildIds() {
  for (int32_t i = 0; i < Count(); ++i)
    fItems[size_t(i)]->SetItemIndex(i);
}

void TFontMasters::ClearSelection() {
  for (const auto& master : fItems)
    master->fSelected = false;
}

void TFontMasters::SyncSelection(TIntegerList& aSelection, bool aToList) {
  RebuildIds();
  SyncSelectionOf(fItems, aSelection, aToList, [](TFontMaster& m) -> bool& { return m.fSelected; });
}

void TFontMasters::Assign(const TFontMasters& aSource) {
  ClearFull();
  for (const auto& source : aSource.fItems) {
    auto master = std::make_unique<TFontMaster>(*this);
    master->Assign(*source);
    fItems.push_back(std::move(master));
  }
  // The source's pointer refers to a master in the source list, so the counterpart is looked up by
  // name among the copies; the first one with that name is taken.
  if (aSource.fDefaultMaster)
    FindByName(aSource.fDefaultMaster->fName, fDefaultMaster);
}

void TFontMasters::SaveToProjectStream(TStream& aStream) const {
  // The format version that TFontMaster::LoadFromProjectStream tests. It has to be raised whenever
  // the record layout changes.
  WriteInt32(aStream, 5);
  WriteInt32(aStream, Count());
  for (const auto& master : fItems)
    master->SaveToProjectStream(aStream);
}

// Appends the stored masters to the list without clearing it. If several records carry the default
// flag, the last one wins; if none does, the present default stays.
void TFontMasters::LoadFromProjectStream(TStream& aStream) {
  const int32_t version = ReadInt32Checked(aStream);
  const int32_t count = ReadCountChecked(aStream, kMinMasterRecordSize);
  // Records are collected here first, so a read error partway leaves the list, the default and the
  // interpolators untouched.
  std::vector<std::unique_ptr<TFontMaster>> read;
  TFontMaster* newDefault = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    read.push_back(std::make_unique<TFontMaster>(*this));
    if (read.back()->LoadFromProjectStream(aStream, version))
      newDefault = read.back().get();
  }
  InvalidateInstance();
  for (auto& master : read)
    fItems.push_back(std::move(master));
  if (newDefault)
    fDefaultMaster = newDefault;
  RebuildIds();
}

// Stores bare tuples without a count, so restoring relies on the same number of masters in the
// same order.
void TFontMasters::SaveToUndoStreamAxis(TStream& aStream) const {
  for (const auto& master : fItems)
    master->fTuple.SaveToStreamEx2(aStream);
}

void TFontMasters::LoadFromUndoStreamAxis(TStream& aStream) {
  // All tuples are read before the first one is applied, so a failed read cannot leave some
  // masters moved and others not. The coordinates are then derived, as the undo data does not hold
  // them.
  std::vector<TVarTuple> tuples(fItems.size());
  for (TVarTuple& tuple : tuples) {
    NeedBytes(aStream, 4);
    tuple.LoadFromStreamEx2(aStream);
  }
  InvalidateInstance();
  for (size_t i = 0; i < fItems.size(); ++i) {
    fItems[i]->fTuple.Assign(tuples[i]);
    fVariationAxes.SetCoordinates(fItems[i]->fCoordinates, tuples[i], false);
  }
}

// --- TBaseLayerInstance ------------------------------------------------------------------------

void TBaseLayerInstance::SetLayer(TBaseLayer& aLayer) {
  // An interpolated layer is copied by its tuple, so it may be temporary. Other layers are merely
  // pointed to and must outlive this reference or be replaced in it.
  if (aLayer.LayerType() == ltInterpolated) {
    SetInstance(aLayer.Tuple());
    return;
  }
  fOwned.reset();
  fOwnsLayer = false;
  fLayer = &aLayer;
}

void TBaseLayerInstance::SetInstance(const TVarTuple& aTuple) {
  // The copy comes first: aTuple may be the current location's own tuple.
  auto layer = std::make_unique<TLayerInterpolated>(aTuple);
  fOwned = std::move(layer);
  fOwnsLayer = true;
  fLayer = fOwned.get();
}

// Copies the kind of reference as well: an owned position is duplicated, a foreign layer is
// shared, and an empty source empties this one.
void TBaseLayerInstance::Assign(const TBaseLayerInstance& aSource) {
  if (!aSource.fLayer) {
    fOwned.reset();
    fOwnsLayer = false;
    fLayer = nullptr;
  } else if (aSource.fOwnsLayer)
    SetInstance(aSource.fLayer->Tuple());
  else
    SetLayer(*aSource.fLayer);
}

// Interpolated layers match by position, since each reference owns its own copy; other layers
// match by identity. An empty reference matches nothing.
bool TBaseLayerInstance::Matches(const TBaseLayer& aLayer) const {
  if (!fLayer || fLayer->LayerType() != aLayer.LayerType())
    return false;
  if (fLayer->LayerType() == ltInterpolated)
    return fLayer->Tuple().Equals(aLayer.Tuple());
  return fLayer == &aLayer;
}

// Only an owned position is adjusted here; a referenced layer belongs to someone else, and
// adjusting it would apply the axis change twice.
void TBaseLayerInstance::AddVariationAxis(int32_t aIndex) {
  if (fOwned)
    fOwned->AddVariationAxis(aIndex);
}

void TBaseLayerInstance::DeleteVariationAxis(int32_t aIndex) {
  if (fOwned)
    fOwned->DeleteVariationAxis(aIndex);
}

void TBaseLayerInstance::MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo) {
  if (fOwned)
    fOwned->MoveVariationAxis(aIndexFrom, aIndexTo);
}

// --- TDSLocation ------------------------------------------------------------------------------

TAxisValue& TDSLocation::AddAxisValue(std::string_view aTag, double aValue, TLocationUnit aUnitType,
                                      TPositionSpecifier aPositionSpecifier) {
  TAxisValue& entry = Add();
  // Tags are cut to four characters, so a longer name such as "weight" is stored as "weig";
  // shorter ones are passed on unchanged.
  entry.Tag = TTag(aTag.substr(0, 4));
  entry.Value = aValue;
  entry.UnitType = aUnitType;
  entry.PositionSpecifier = aPositionSpecifier;
  return entry;
}

// Both sides are normalized, so different spellings of a tag that normalize alike are found. The
// first entry wins if a tag occurs twice, and the result is null if it is absent.
TAxisValue* TDSLocation::FindAxis(std::string_view aTag) const {
  const TTag tag = NormalizeTag(aTag);
  for (const auto& entry : fItems)
    if (NormalizeTag(entry->Tag) == tag)
      return entry.get();
  return nullptr;
}

void TDSLocation::LoadFromStream(TStream& aStream) {
  // Name and count are read before anything is changed, so a failure in either leaves the old
  // location intact.
  std::string name = ReadUnicodeStringChecked(aStream);
  const int32_t count = ReadCountChecked(aStream, kMinAxisValueSize);
  fName = std::move(name);
  Clear();
  for (int32_t i = 0; i < count; ++i) {
    const TTag tag = ReadTag(aStream);
    const double value = ReadDouble(aStream);
    const uint8_t unit = ReadByte(aStream);
    // A unit outside the enumeration reads as a user value.
    AddAxisValue(tag, value, unit <= luNormalized ? static_cast<TLocationUnit>(unit) : luUser, psNone);
  }
}

// The position specifier is not part of the format, which is why loaded entries get psNone.
void TDSLocation::SaveToStream(TStream& aStream) const {
  WriteUnicodeString(aStream, fName);
  WriteInt32(aStream, Count());
  for (const auto& entry : fItems) {
    WriteTag(aStream, entry->Tag);
    WriteDouble(aStream, entry->Value);
    WriteByte(aStream, entry->UnitType);
  }
}

// --- TVariationAxesRef ----------------------------------------------------------------------------

void TVariationAxesRef::SortByOrder() {
  // Axes with equal ordering values fall back on their location index, which gives a definite
  // order although std::sort is not stable. The list holds plain pointers, so the axes themselves
  // are not moved.
  std::sort(fItems.begin(), fItems.end(), [](const TVariationAxis* a, const TVariationAxis* b) {
    if (a->axisOrdering != b->axisOrdering)
      return int64_t{a->axisOrdering} < int64_t{b->axisOrdering};
    return int64_t{a->LocationIndex()} < int64_t{b->LocationIndex()};
  });
}

} // namespace qv::fontengine
