/*
 * Keeps a font's variation axes as an owned list and turns whole locations from one value space
 * into another. Adding, deleting, moving and loading axes end in RebuildIds, which numbers the
 * used axes; the conversions pick coordinate entries by those numbers and leave the arithmetic for
 * a single value to TVariationAxis. axisUsed is a public field, so code that changes it must call
 * RebuildIds before the next conversion. The remaining code finds axes by tag, name or order,
 * combines the properties of selected axes, and stores the list as a version, a count and the
 * axes.
 */
#include "fontengine/model/variationaxes.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/masters.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>

namespace qv::fontengine {

namespace {
// The smallest axis piece: tag, name count, ordering, used flag, three
// values, hidden flag and map count.
constexpr int64_t kMinAxisPieceSize = 4 + 4 + 4 + 1 + 3 * 8 + 1 + 4;
} // namespace

void TVariationAxes::Assign(TVariationAxes& aSource) {
  Clear();
  // TVariationAxis::Assign also copies both indexes, overwriting those AddVariationAxis has just
  // given, and nothing renumbers after the last copy. The source is renumbered first so that the
  // copied indexes are right.
  aSource.RebuildIds();
  for (const auto& axis : aSource.fItems)
    AddVariationAxis(-1).Assign(*axis);
}

TVariationAxis& TVariationAxes::AddVariationAxis(int32_t aIndex) {
  auto axis = std::make_unique<TVariationAxis>();
  // The ordering is the old count even when the axis is inserted in the middle, so list position
  // and ordering may differ from then on.
  axis->axisOrdering = static_cast<uint16_t>(Count());
  TVariationAxis& result = *axis;
  if (aIndex < 0)
    fItems.push_back(std::move(axis));
  else {
    // An index equal to Count() is accepted and appends.
    if (aIndex > Count())
      throw EArgumentOutOfRangeException("Argument out of range");
    fItems.insert(fItems.begin() + aIndex, std::move(axis));
  }
  RebuildIds();
  // The list holds pointers, so this reference survives later insertions and moves; it ends when
  // the axis is deleted or the list is cleared.
  return result;
}

void TVariationAxes::RebuildIds() {
  int32_t used = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    TVariationAxis& axis = *fItems[size_t(i)];
    axis.fItemIndex = i;
    // For axes that are used, unused, used, the location indexes become 0, -1, 1.
    axis.fLocationIndex = axis.axisUsed ? used++ : -1;
  }
}

void TVariationAxes::DeleteVariationAxis(int32_t aIndex) {
  // Called for its range check alone; the iterator arithmetic below has none.
  Items(aIndex);
  fItems.erase(fItems.begin() + aIndex);
  RebuildIds();
}

void TVariationAxes::MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo) {
  Items(aIndexFrom);
  Items(aIndexTo);
  std::unique_ptr<TVariationAxis> axis = std::move(fItems[size_t(aIndexFrom)]);
  fItems.erase(fItems.begin() + aIndexFrom);
  // aIndexTo is the final position, counted after the removal: moving 0 to 2 in A B C D leaves B C
  // D, then gives B C A D.
  fItems.insert(fItems.begin() + aIndexTo, std::move(axis));
  RebuildIds();
}

int32_t TVariationAxes::Used() const {
  return static_cast<int32_t>(std::count_if(fItems.begin(), fItems.end(), [](const auto& a) { return a->axisUsed; }));
}

TVariationAxis* TVariationAxes::FirstUsed() const {
  for (const auto& axis : fItems)
    if (axis->axisUsed)
      return axis.get();
  return nullptr;
}

TVariationAxis& TVariationAxes::UsedAxis(int32_t aLocationIndex) const {
  // The axisUsed test passes over an axis switched off since the last renumbering, whose old
  // location index could still match.
  for (const auto& axis : fItems)
    if (axis->axisUsed && axis->fLocationIndex == aLocationIndex)
      return *axis;
  throw EArgumentOutOfRangeException("Argument out of range");
}

TVariationAxis* TVariationAxes::FindByTag(std::string_view aTag) const {
  const int32_t i = IndexByTag(aTag);
  return i < 0 ? nullptr : fItems[size_t(i)].get();
}

int32_t TVariationAxes::IndexByTag(std::string_view aTag) const {
  const TTag tag = NormalizeTag(aTag);
  // Both sides are normalised before comparing, and with duplicate tags the lowest index wins.
  for (int32_t i = 0; i < Count(); ++i)
    if (NormalizeTag(fItems[size_t(i)]->AxisTag) == tag)
      return i;
  return -1;
}

// Goes on past an unused axis with the same tag, so a used one later in the list is still found;
// FindByTag would stop at the first. aAxis is null when the result is false.
bool TVariationAxes::FindUsedByTag(std::string_view aTag, TVariationAxis*& aAxis) const {
  const TTag tag = NormalizeTag(aTag);
  aAxis = nullptr;
  for (const auto& axis : fItems)
    if (axis->axisUsed && NormalizeTag(axis->AxisTag) == tag) {
      aAxis = axis.get();
      return true;
    }
  return false;
}

TVariationAxis* TVariationAxes::FindByName(std::string_view aName) const {
  const int32_t i = IndexByName(aName);
  return i < 0 ? nullptr : fItems[size_t(i)].get();
}

int32_t TVariationAxes::IndexByName(std::string_view aName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->Names.DefaultName() == aName)
      return i;
  return -1;
}

int32_t TVariationAxes::IndexByInternalName(std::string_view aName) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->fInternalName == aName)
      return i;
  return -1;
}

TVariationAxis* TVariationAxes::AxisByOrder(int32_t aOrder) const {
  // While orderings are not yet valid, two axes can share one; the first in the list is returned.
  for (const auto& axis : fItems)
    if (axis->axisOrdering == aOrder)
      return axis.get();
  return nullptr;
}

void TVariationAxes::ZeroCoordinates(TVarCoordinates& aCoordinates) const {
  aCoordinates.Clear();
  for (int32_t i = Used(); i > 0; --i)
    aCoordinates.Add(0);
}

// The list is sized by Used() but written by location index, so the numbering must be current: an
// axis switched on without RebuildIds would still carry -1 here.
template <class F>
void TVariationAxes::FillCoordinates(TVarCoordinates& aCoordinates, F aValue) const {
  ZeroCoordinates(aCoordinates);
  for (const auto& axis : fItems)
    if (axis->axisUsed)
      aCoordinates[axis->fLocationIndex] = static_cast<float>(aValue(*axis));
}

void TVariationAxes::DefaultCoordinates(TVarCoordinates& aCoordinates) const {
  FillCoordinates(aCoordinates, [](const TVariationAxis& a) { return a.DesignSpaceDef(); });
}

void TVariationAxes::SetDSMin(TVarCoordinates& aCoordinates) const {
  FillCoordinates(aCoordinates, [](const TVariationAxis& a) { return a.DesignSpaceMin(); });
}

void TVariationAxes::SetDSMax(TVarCoordinates& aCoordinates) const {
  FillCoordinates(aCoordinates, [](const TVariationAxis& a) { return a.DesignSpaceMax(); });
}

// User limits are taken directly from the axis, whereas SetDSMin and SetDSMax send the same limits
// through its maps.
void TVariationAxes::SetUSMin(TVarCoordinates& aCoordinates) const {
  FillCoordinates(aCoordinates, [](const TVariationAxis& a) { return a.minValue; });
}

void TVariationAxes::SetUSMax(TVarCoordinates& aCoordinates) const {
  FillCoordinates(aCoordinates, [](const TVariationAxis& a) { return a.maxValue; });
}

void TVariationAxes::DefaultTuple(TVarTuple& aTuple) const {
  aTuple.Clear();
  // The design default is 0 in normalised space whatever the axis's maps, so no axis needs to be
  // asked.
  for (int32_t i = Used(); i > 0; --i)
    aTuple.Add(0.0);
}

bool TVariationAxes::IsDefault(const TVarCoordinates& aCoordinates) {
  // Renumbering here is what keeps this method from being const. aCoordinates still needs an entry
  // for each used axis.
  RebuildIds();
  for (const auto& axis : fItems)
    if (axis->axisUsed && !SameValueCoarse(aCoordinates[axis->fLocationIndex], axis->DesignSpaceDef()))
      return false;
  return true;
}

void TVariationAxes::SetTuple(TVarTuple& aTuple, const TVarCoordinates& aCoordinates) const {
  aTuple.Clear();
  // Appending in list order puts each result at its own location index, because RebuildIds numbers
  // the used axes in that same order.
  for (const auto& axis : fItems)
    if (axis->axisUsed)
      aTuple.Add(axis->DesignSpaceToNormalized(aCoordinates[axis->fLocationIndex]));
}

void TVariationAxes::SetCoordinates(TVarCoordinates& aCoordinates, const TVarTuple& aTuple,
                                    bool aAllowExtrapolation) const {
  aCoordinates.Clear();
  for (const auto& axis : fItems)
    if (axis->axisUsed)
      aCoordinates.Add(
          static_cast<float>(axis->NormalizedToDesignSpace(aTuple[axis->fLocationIndex], aAllowExtrapolation)));
}

void TVariationAxes::UserToDesignSpace(const TVarCoordinates& aCoordinatesUser,
                                       TVarCoordinates& aCoordinatesDS) const {
  // The output is emptied before the input is read, so the two arguments must be different lists.
  // The same holds for DesignSpaceToUser.
  aCoordinatesDS.Clear();
  for (const auto& axis : fItems)
    if (axis->axisUsed)
      aCoordinatesDS.Add(static_cast<float>(axis->UserToDesignSpace(aCoordinatesUser[axis->fLocationIndex])));
}

void TVariationAxes::DesignSpaceToUser(const TVarCoordinates& aCoordinatesDS,
                                       TVarCoordinates& aCoordinatesUser) const {
  aCoordinatesUser.Clear();
  for (const auto& axis : fItems)
    if (axis->axisUsed)
      aCoordinatesUser.Add(static_cast<float>(axis->DesignSpaceToUser(aCoordinatesDS[axis->fLocationIndex])));
}

void TVariationAxes::NeutralizeTuple(TVarTuple& aTuple) const {
  for (const auto& axis : fItems) {
    if (!axis->axisUsed)
      continue;
    double& v = aTuple[axis->fLocationIndex];
    // With a minimum and default of 400 and a maximum of 900, -0.3 becomes 0 while 0.5 stays. The
    // test uses user values, not design values.
    if ((v < 0 && SameValueFine(axis->defaultValue, axis->minValue)) ||
        (v > 0 && SameValueFine(axis->maxValue, axis->defaultValue)))
      v = 0;
  }
}

void TVariationAxes::SetLocation(TDSLocation& aLocation, const TBaseLayer& aBaseLayer) const {
  aLocation.Clear();
  aLocation.SetName(aBaseLayer.Name());
  const auto* master = dynamic_cast<const TFontMaster*>(&aBaseLayer);
  for (const auto& axis : fItems) {
    if (!axis->axisUsed)
      continue;
    const int32_t k = axis->fLocationIndex;
    // A master stores design coordinates, which are taken as they are. Another layer has its tuple
    // converted, with entries outside -1..1 clamped first.
    const double value =
        master ? master->Coordinates()[k] : axis->NormalizedToDesignSpace(aBaseLayer.Tuple()[k], false);
    aLocation.AddAxisValue(axis->AxisTag, value, luDesign, psNone);
  }
}

std::string TVariationAxes::DisplayName(const TVarCoordinates& aCoordinates) const {
  std::string text;
  // UsedAxis throws when the list has more entries than there are used axes.
  for (int32_t k = 0; k < aCoordinates.Count(); ++k)
    text += UsedAxis(k).AxisTag + " " + FormatFloat("0.##", aCoordinates[k]) + " ";
  return std::string(Trim(text));
}

std::string TVariationAxes::DisplayName(const TVarTuple& aTuple) const {
  TVarCoordinates coordinates;
  // Extrapolation is allowed so that a tuple beyond -1 or 1 is shown at its real place, not at the
  // axis limit.
  SetCoordinates(coordinates, aTuple, true);
  return DisplayName(coordinates);
}

std::string TVariationAxes::DisplayName(const TBaseLayer& aLayer) const {
  return aLayer.IsMaster() ? aLayer.Name() : DisplayName(aLayer.Tuple());
}

bool TVariationAxes::HasAxisValueMaps() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const auto& a) { return a->HasAxisValueMaps(); });
}

void TVariationAxes::Optimize() {
  for (const auto& axis : fItems)
    axis->AxisValueMaps.Optimize();
}

bool TVariationAxes::HasValidOrdering() const {
  std::vector<int32_t> orders;
  for (const auto& axis : fItems)
    orders.push_back(axis->axisOrdering);
  std::sort(orders.begin(), orders.end());
  // After sorting, a gap or a repeat shows as a mismatch: 2, 0, 1 passes, while 0, 0, 1 fails at
  // position 1. An empty list is valid.
  for (size_t i = 0; i < orders.size(); ++i)
    if (orders[i] != static_cast<int32_t>(i))
      return false;
  return true;
}

void TVariationAxes::FixOrder() {
  if (HasValidOrdering())
    return;
  // The old orderings are discarded, not compacted: 0, 5, 3 becomes 0, 1, 2 by list position.
  for (int32_t i = 0; i < Count(); ++i)
    fItems[size_t(i)]->axisOrdering = static_cast<uint16_t>(i);
}

void TVariationAxes::ClearSelection() {
  for (const auto& axis : fItems)
    axis->fSelected = false;
}

void TVariationAxes::SyncSelection(TIntegerList& aSelection, bool aToList) {
  RebuildIds();
  // The accessor returns a reference so that the flag can be either read or set, depending on
  // aToList.
  SyncSelectionOf(fItems, aSelection, aToList, [](TVariationAxis& a) -> bool& { return a.fSelected; });
}

TCombinedAxisProperties TVariationAxes::CalcCombinedProperties() const {
  TCombinedAxisProperties r;
  // With nothing selected, the result stays in this cleared state.
  ClearCombinedAxisProperties(r);
  for (const auto& axis : fItems) {
    if (!axis->fSelected)
      continue;
    CombineString(r.fTag, axis->AxisTag);
    CombineName(r.fName, axis->Names);
    CombineInteger(r.fOrdering, axis->axisOrdering);
    CombineBoolean(r.fAxisUse, axis->axisUsed);
    CombineBoolean(r.fAxisHidden, axis->axisHidden);
    CombineBoolean(r.fAxisDiscrete, axis->axisDiscrete);
    CombineString(r.fAxisMappings, axis->MappingsString());
  }
  return r;
}

bool TVariationAxes::ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aNameString) {
  bool taken = false;
  // The call stands before the || so that it runs for each axis even after one has taken the name;
  // several axes may share a name ID.
  for (const auto& axis : fItems)
    taken = axis->ProcessNaming(aLanguageID, aNameID, aNameString) || taken;
  return taken;
}

void TVariationAxes::AddToName(TTableName& aNameTable) {
  for (const auto& axis : fItems)
    axis->AddToName(aNameTable);
}

void TVariationAxes::LoadFromProjectStream(TStream& aStream) {
  const int32_t version = ReadInt32Checked(aStream);
  // The smallest piece is 42 bytes. It leaves out the discrete flag, which is present only from
  // version 3 on.
  const int32_t count = ReadCountChecked(aStream, kMinAxisPieceSize);
  // Axes are collected apart from fItems, so an exception in the middle of the block leaves the
  // existing list as it was.
  std::vector<std::unique_ptr<TVariationAxis>> read;
  for (int32_t i = 0; i < count; ++i) {
    read.push_back(std::make_unique<TVariationAxis>());
    read.back()->LoadFromProjectStream(aStream, version);
  }
  for (auto& axis : read)
    fItems.push_back(std::move(axis));
  RebuildIds();
}

void TVariationAxes::SaveToProjectStream(TStream& aStream) const {
  // This number must match the layout TVariationAxis::SaveToProjectStream writes; the reader uses
  // it to decide whether a discrete flag follows the hidden flag.
  WriteInt32(aStream, 3);
  WriteInt32(aStream, Count());
  for (const auto& axis : fItems)
    axis->SaveToProjectStream(aStream);
}

} // namespace qv::fontengine
