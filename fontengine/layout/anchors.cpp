/*
 * Keeps attachment points for each font master and ligature component, and works them out at other
 * locations by interpolation. A TVarAnchorLayers owns at most one layer per master, each layer
 * holds a list of anchors, and edits, comparisons and streaming pass down that chain. Readers at a
 * location go through a TVarAnchorLayerInstance, which borrows a master's own layer or runs the
 * interpolator over the whole set. Masters are reached through the feature set's owning font, so
 * the font's masters must exist before a project record naming them by index is read. A removed
 * component becomes a NULL slot while others follow it, which keeps the later indexes stable.
 */
#include "fontengine/layout/anchors.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/anchorinterpolator.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variablefonts.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace qv::fontengine {

int16_t AnchorCoord(double aValue) {
  if (!std::isfinite(aValue))
    return 0;
  // Only the low 16 bits are kept: bringing a far value into range by whole
  // multiples of 65536 first keeps those bits and the rounding.
  const double wrapped = aValue - 65536.0 * std::floor(aValue / 65536.0);
  // The mask is still needed after wrapping: -0.3 wraps to 65535.7, rounds to 65536 and is masked
  // to 0. A value beyond the signed range changes sign, so 40000 is stored as -25536.
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int64_t>(RoundToInt(wrapped)) & 0xFFFF));
}

// --- TOTGPOSAnchor ------------------------------------------------------------------------------

void TOTGPOSAnchor::Assign(const TOTGPOSAnchor& aSource) {
  fIsNULL = aSource.fIsNULL;
  fXCoord = aSource.fXCoord;
  fYCoord = aSource.fYCoord;
}

bool TOTGPOSAnchor::Matches(const TOTGPOSAnchor& aOther) const {
  // Two NULL anchors match whatever coordinates they still hold, since deleting an anchor leaves
  // its old numbers in place.
  if (fIsNULL || aOther.fIsNULL)
    return fIsNULL && aOther.fIsNULL;
  return fXCoord == aOther.fXCoord && fYCoord == aOther.fYCoord;
}

bool TOTGPOSAnchor::SameCoord(int32_t aX, int32_t aY) const { return !fIsNULL && fXCoord == aX && fYCoord == aY; }

TIntPoint TOTGPOSAnchor::Diff(const TOTGPOSAnchor& aOther) const {
  // The difference is formed in 32 bits because it can exceed the coordinate type: 32767 minus
  // -32768 is 65535. Passing the result to Move on aOther brings it onto this anchor, unless it is
  // locked.
  return {int32_t(fXCoord) - aOther.fXCoord, int32_t(fYCoord) - aOther.fYCoord};
}

void TOTGPOSAnchor::Move(const TIntPoint& aDiff) { Move(double(aDiff.X), double(aDiff.Y)); }

void TOTGPOSAnchor::Move(double aDiffX, double aDiffY) {
  if (Locked())
    return;
  // Each call rounds to whole units, so small moves do not add up: from 10, two moves of 0.4 leave
  // 10, while one move of 0.8 gives 11.
  fXCoord = AnchorCoord(fXCoord + aDiffX);
  fYCoord = AnchorCoord(fYCoord + aDiffY);
}

void TOTGPOSAnchor::TransMatrix(const TCM& aMatrix) {
  if (Locked())
    return;
  // Both old coordinates go into the transform before either is overwritten, as each result may
  // depend on both. A NULL anchor is transformed too and stays NULL.
  const TCoordinatePoint p = TransformPoint(aMatrix, {double(fXCoord), double(fYCoord)});
  fXCoord = AnchorCoord(p.X);
  fYCoord = AnchorCoord(p.Y);
}

void TOTGPOSAnchor::Lock(bool aLock) {
  if (aLock)
    fFlags.Include(afLocked);
  else
    fFlags.Exclude(afLocked);
}

void TOTGPOSAnchor::ClearInternalFlags() {
  // This also drops the lock and the used-by mark. The inherited state survives one call only:
  // {afInherited, afLocked} becomes {afWasInherited}, and a second call leaves no flags.
  // RemoveInheritedAnchors looks for afWasInherited, so it has to run between those two calls.
  fFlags = fFlags.Contains(afInherited) ? TAnchorFlags{afWasInherited} : TAnchorFlags{};
}

void TOTGPOSAnchor::LoadFromStreamRC14(TStream& aStream) {
  // One NULL byte and two 4-byte singles make nine bytes, requested together before any field
  // changes. A stored single that is not finite loads as 0 through AnchorCoord.
  NeedBytes(aStream, 9);
  fIsNULL = ReadByte(aStream) != 0;
  fXCoord = AnchorCoord(ReadSingle(aStream));
  fYCoord = AnchorCoord(ReadSingle(aStream));
}

void TOTGPOSAnchor::SaveToStreamRC14(TStream& aStream) const {
  WriteByte(aStream, fIsNULL ? 1 : 0);
  WriteSingle(aStream, float(fXCoord));
  WriteSingle(aStream, float(fYCoord));
}

void TOTGPOSAnchor::LoadFromStreamProject(TStream& aStream, bool aWithNullByte) {
  // Without the byte fIsNULL keeps its present value, which is false for an anchor just made by
  // Add.
  if (aWithNullByte)
    fIsNULL = ReadByteChecked(aStream) != 0;
  NeedBytes(aStream, 6);
  const uint16_t format = ReadUInt16BE(aStream);
  fXCoord = ReadInt16BE(aStream);
  fYCoord = ReadInt16BE(aStream);
  // The two extra bytes have to be passed over, or the next anchor in a list would be read from
  // the wrong position. They are not kept, and SaveToStream writes the anchor back as format 1.
  if (format == 2) {
    NeedBytes(aStream, 2);
    aStream.SetPosition(aStream.Position() + 2);
  }
}

void TOTGPOSAnchor::SaveToStream(TStream& aStream, bool aWithNullByte) const {
  if (aWithNullByte)
    WriteByte(aStream, fIsNULL ? 1 : 0);
  WriteUInt16BE(aStream, 1);
  WriteInt16BE(aStream, fXCoord);
  WriteInt16BE(aStream, fYCoord);
}

// --- TOTGPOSAnchorList ----------------------------------------------------------------------------

TOTGPOSAnchor& TOTGPOSAnchorList::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

TOTGPOSAnchor& TOTGPOSAnchorList::Add() {
  // Anchors are allocated one by one, so a reference returned here stays valid when the vector
  // grows. It ends when the slot is removed by Clear, Compact or Assign.
  fItems.push_back(std::make_unique<TOTGPOSAnchor>());
  return *fItems.back();
}

TOTGPOSAnchor* TOTGPOSAnchorList::FindAnchor(int32_t aIndex) const {
  return IsValidIndex(aIndex) ? fItems[size_t(aIndex)].get() : nullptr;
}

bool TOTGPOSAnchorList::ValidAnchor(int32_t aIndex, TOTGPOSAnchor*& aAnchor) const {
  // The out parameter is set even when the result is false: it then holds null for an index
  // outside the list, or the NULL anchor found there.
  aAnchor = FindAnchor(aIndex);
  return TOTGPOSAnchor::IsDefined(aAnchor);
}

bool TOTGPOSAnchorList::ValidAnchor(int32_t aIndex) const { return TOTGPOSAnchor::IsDefined(FindAnchor(aIndex)); }

TOTGPOSAnchor& TOTGPOSAnchorList::ForceAnchor(int32_t aIndex) {
  if (aIndex < 0)
    throw EArgumentOutOfRangeException("Argument out of range");
  // With one anchor present and index 3 requested, slots 1 to 3 are appended as NULL and only slot
  // 3 is then made defined, at (0, 0). The negative case is refused first because the index is
  // later cast to an unsigned type.
  while (Count() <= aIndex)
    Add().fIsNULL = true;
  TOTGPOSAnchor& anchor = *fItems[size_t(aIndex)];
  anchor.fIsNULL = false;
  return anchor;
}

void TOTGPOSAnchorList::DeleteAnchor(int32_t aIndex) {
  // The slot is marked, not erased, so later components keep their indexes. An index outside the
  // list does nothing.
  if (TOTGPOSAnchor* anchor = FindAnchor(aIndex))
    anchor->fIsNULL = true;
}

void TOTGPOSAnchorList::Compact() {
  // Only the tail is trimmed: defined, NULL, defined, NULL becomes defined, NULL, defined.
  // Removing the inner NULL would renumber the component after it.
  while (!fItems.empty() && fItems.back()->fIsNULL)
    fItems.pop_back();
}

bool TOTGPOSAnchorList::ContainsExistingAnchors() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const auto& a) { return a->IsDefined(); });
}

bool TOTGPOSAnchorList::Matches(const TOTGPOSAnchorList& aOther) const {
  // Slots count even when NULL, so a list with a trailing NULL anchor differs from the same list
  // after Compact.
  if (Count() != aOther.Count())
    return false;
  for (size_t i = 0; i < fItems.size(); ++i)
    if (!fItems[i]->Matches(*aOther.fItems[i]))
      return false;
  return true;
}

void TOTGPOSAnchorList::Assign(const TOTGPOSAnchorList& aSource) {
  // Clearing first would destroy the source if it were this list. The copies are new anchors, so
  // they start without flags and with a reference count of zero.
  if (&aSource == this)
    return;
  fItems.clear();
  for (const auto& anchor : aSource.fItems)
    Add().Assign(*anchor);
}

void TOTGPOSAnchorList::ReferenceAnchor(int32_t aIndex) {
  TOTGPOSAnchor* anchor = nullptr;
  if (ValidAnchor(aIndex, anchor))
    anchor->Ref();
}

void TOTGPOSAnchorList::LockAnchors(bool aLock) {
  for (const auto& anchor : fItems)
    anchor->Lock(aLock);
}

void TOTGPOSAnchorList::ClearInternalFlags() {
  for (const auto& anchor : fItems)
    anchor->ClearInternalFlags();
}

void TOTGPOSAnchorList::ClearReferences() {
  for (const auto& anchor : fItems)
    anchor->ClearReferences();
}

void TOTGPOSAnchorList::TransMatrix(const TCM& aMatrix) {
  for (const auto& anchor : fItems)
    anchor->TransMatrix(aMatrix);
}

void TOTGPOSAnchorList::RemoveInheritedAnchors() {
  for (const auto& anchor : fItems)
    if (anchor->WasInherited())
      anchor->fIsNULL = true;
}

void TOTGPOSAnchorList::LoadFromStreamRC14(TStream& aStream) {
  const int32_t count = ReadCountChecked(aStream, 9);
  for (int32_t i = 0; i < count; ++i)
    Add().LoadFromStreamRC14(aStream);
}

void TOTGPOSAnchorList::SaveToStreamRC14(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& anchor : fItems)
    anchor->SaveToStreamRC14(aStream);
}

void TOTGPOSAnchorList::LoadFromStream(TStream& aStream) {
  // Seven is the smallest record: a NULL byte, then format, x and y of two bytes each. A format 2
  // record is longer, and its extra bytes are checked when it is read.
  const int32_t count = ReadCountChecked(aStream, 7);
  for (int32_t i = 0; i < count; ++i)
    Add().LoadFromStreamProject(aStream, true);
}

void TOTGPOSAnchorList::LoadFromStreamLegacyV2(TStream& aStream) {
  const int32_t count = ReadCountChecked(aStream, 6);
  for (int32_t i = 0; i < count; ++i)
    Add().LoadFromStreamProject(aStream, false);
}

void TOTGPOSAnchorList::LoadFromStreamLegacyV1(TStream& aStream) { Add().LoadFromStreamProject(aStream, false); }

void TOTGPOSAnchorList::SaveToStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& anchor : fItems)
    anchor->SaveToStream(aStream, true);
}

// --- Anchor classes --------------------------------------------------------------------------------

namespace {
// Unique among live classes, as the provisional name only needs to be.
std::atomic<uint32_t> gAnchorClassIdentity{0};
} // namespace

TAnchorClass::TAnchorClass() {
  char name[32];
  // The counter is raised atomically, so classes made on different threads get different numbers;
  // the first is named Anchor_00000001. The cursive class takes a number as well, because this
  // constructor runs before its own replaces the name.
  std::snprintf(name, sizeof name, "Anchor_%.8x", static_cast<unsigned>(++gAnchorClassIdentity));
  fName = name;
}

std::string TAnchorClass::TypeName(bool aMark) const {
  if (fIsCursive)
    return aMark ? "Entry" : "Exit";
  return aMark ? "Mark" : "Base";
}

void TAnchorClass::ForceValidName() { fName = MakeValidPostScriptName(fName); }

TAnchorClassCursive::TAnchorClassCursive() {
  fIsCursive = true;
  fId = -1;
  fName = "Cursive";
}

// --- Layers --------------------------------------------------------------------------------------------

const TBaseLayer& TVarAnchorLayerPrimary::BaseLayer() const { return *fMaster; }

TVarAnchorLayerIntermediate::TVarAnchorLayerIntermediate(const TVarTuple& aTuple)
    : fLayer(std::make_unique<TLayerInterpolated>(aTuple)) {}

// Defined here because destroying the unique_ptr needs the complete TLayerInterpolated, which the
// header only declares.
TVarAnchorLayerIntermediate::~TVarAnchorLayerIntermediate() = default;

const TBaseLayer& TVarAnchorLayerIntermediate::BaseLayer() const { return *fLayer; }

TVarAnchorLayerInstance::TVarAnchorLayerInstance(TVarAnchorLayers& aLayers, const TBaseLayer& aLayer) {
  // A disabled layer is never borrowed, and neither is one whose anchors are all NULL; both cases
  // go on to interpolation. A borrowed layer still belongs to aLayers, so it must outlive this
  // instance, and edits made through Anchors() change the stored layer.
  TVarAnchorLayerPrimary* own = aLayer.Enabled() ? aLayers.FindByLayer(aLayer) : nullptr;
  if (own && own->Anchors().ContainsExistingAnchors()) {
    fLayer = own;
    return;
  }
  fOwned = std::make_unique<TVarAnchorLayerInterpolated>(aLayer.Tuple());
  fOwnsLayer = true;
  fLayer = fOwned.get();
  TFontContainer& font = aLayers.FeatureSet().Owner();
  TAnchorLayerInterpolator interpolator(font.VariationAxes(), aLayers);
  interpolator.Prepare();
  interpolator.Generate(*fOwned);
}

TVarAnchorLayerInstance::TVarAnchorLayerInstance(const TBaseLayer& aLayer)
    : fOwnsLayer(true), fOwned(std::make_unique<TVarAnchorLayerInterpolated>(aLayer.Tuple())) {
  // Assigned in the body because fLayer is declared before fOwned: in the initializer list it
  // would be set while fOwned was still empty.
  fLayer = fOwned.get();
}

TVarAnchorLayerPrimary& TVarAnchorLayers::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

void TVarAnchorLayers::Delete(int32_t aIndex) {
  // The lookup result is dropped; it is called for its handling of a bad index, since erase checks
  // nothing itself.
  Items(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

TVarAnchorLayerPrimary& TVarAnchorLayers::Append(std::unique_ptr<TVarAnchorLayerPrimary> aLayer) {
  fItems.push_back(std::move(aLayer));
  return *fItems.back();
}

TVarAnchorLayerPrimary* TVarAnchorLayers::FindByLayer(const TBaseLayer& aLayer) const {
  for (const auto& layer : fItems)
    if (&layer->BaseLayer() == &aLayer)
      return layer.get();
  return nullptr;
}

TVarAnchorLayerPrimary* TVarAnchorLayers::FindByMasterIndex(int32_t aIndex) const {
  TFontMasters& masters = fFeatureSet.Owner().FontMasters();
  if (aIndex < 0 || aIndex >= masters.Count())
    return nullptr;
  return FindByLayer(masters.Items(aIndex));
}

TVarAnchorLayerPrimary& TVarAnchorLayers::ForceByMasterIndex(int32_t aIndex) {
  TFontMaster& master = fFeatureSet.Owner().FontMasters().Items(aIndex);
  if (TVarAnchorLayerPrimary* layer = FindByLayer(master))
    return *layer;
  return Append(std::make_unique<TVarAnchorLayerPrimary>(master));
}

TVarAnchorLayerPrimary& TVarAnchorLayers::ForceMaster(TFontMaster& aMaster, bool aInterpolate) {
  if (TVarAnchorLayerPrimary* layer = FindByLayer(aMaster))
    return *layer;
  auto layer = std::make_unique<TVarAnchorLayerPrimary>(aMaster);
  // The new layer is filled before it joins the list, so its empty anchors take no part in their
  // own interpolation. In an empty set there is nothing to interpolate from, and the first layer
  // stays empty.
  if (aInterpolate && !fItems.empty())
    FillFromInstance(*layer);
  return Append(std::move(layer));
}

void TVarAnchorLayers::FillFromInstance(TVarAnchorLayerMaster& aLayer) {
  const std::unique_ptr<TVarAnchorLayerInstance> instance = InstanceNeededEx(aLayer.BaseLayer());
  // The anchors are copied because an interpolated instance is freed on return. If aLayer itself
  // was borrowed, this is a self-assignment and changes nothing.
  aLayer.Anchors().Assign(instance->Anchors());
}

std::unique_ptr<TVarAnchorLayerInstance> TVarAnchorLayers::InstanceNeededEx(const TBaseLayer& aLayer) {
  return std::make_unique<TVarAnchorLayerInstance>(*this, aLayer);
}

TVarAnchorLayerPrimary* TVarAnchorLayers::DefaultMaster() const {
  if (fItems.empty())
    return nullptr;
  if (TFontMaster* master = fFeatureSet.Owner().FontMasters().DefaultMaster())
    if (TVarAnchorLayerPrimary* layer = FindByLayer(*master))
      return layer;
  return fItems.front().get();
}

void TVarAnchorLayers::ForceDefault(TFontMaster& aMaster) {
  if (FindByLayer(aMaster))
    return;
  auto layer = std::make_unique<TVarAnchorLayerPrimary>(aMaster);
  FillFromInstance(*layer);
  Append(std::move(layer));
}

void TVarAnchorLayers::ForceIntersections() {
  TFontContainer& font = fFeatureSet.Owner();
  TFontMasters& masters = font.FontMasters();
  TAnchorLayerInterpolator interpolator(font.VariationAxes(), *this);
  interpolator.Prepare();
  // Holding the results back means every new layer is computed from the layers present at the
  // start, not from others made in this loop. If generation throws, the set is unchanged.
  std::vector<std::unique_ptr<TVarAnchorLayerPrimary>> made;
  for (int32_t i = 0; i < masters.Count(); ++i) {
    TFontMaster& master = masters.Items(i);
    if (FindByLayer(master))
      continue;
    auto layer = std::make_unique<TVarAnchorLayerPrimary>(master);
    TVarAnchorLayerInterpolated generated(master.Tuple());
    interpolator.Generate(generated);
    layer->Anchors().Assign(generated.Anchors());
    made.push_back(std::move(layer));
  }
  // Appended after the loop: the prepared interpolator refers to this list.
  for (auto& layer : made)
    Append(std::move(layer));
}

TVarAnchorLayerPrimary& TVarAnchorLayers::Reinterpolate(TFontMaster& aMaster) {
  if (TVarAnchorLayerPrimary* layer = FindByLayer(aMaster)) {
    // The layer stays in the list but is left out as a source, so its old anchors cannot influence
    // the new ones. The result is built in a separate object, which keeps the old anchors if
    // interpolation throws.
    layer->fIgnore = true;
    try {
      TVarAnchorLayerInterpolated generated(aMaster.Tuple());
      TAnchorLayerInterpolator interpolator(fFeatureSet.Owner().VariationAxes(), *this);
      interpolator.Prepare();
      interpolator.Generate(generated);
      layer->Anchors().Assign(generated.Anchors());
    } catch (...) {
      // The mark must be cleared on failure too, or the layer would be missing from every later
      // interpolation.
      layer->fIgnore = false;
      throw;
    }
    layer->fIgnore = false;
    return *layer;
  }
  auto layer = std::make_unique<TVarAnchorLayerPrimary>(aMaster);
  FillFromInstance(*layer);
  return Append(std::move(layer));
}

void TVarAnchorLayers::DeleteMaster(const TFontMaster& aMaster) {
  std::erase_if(fItems, [&](const auto& layer) { return &layer->Master() == &aMaster; });
}

void TVarAnchorLayers::DeleteVarLayers() {
  const TFontMaster* master = fFeatureSet.Owner().FontMasters().DefaultMaster();
  // If the font has no default master the pointer is null, no layer equals it, and all layers are
  // removed.
  std::erase_if(fItems, [&](const auto& layer) { return &layer->Master() != master; });
}

void TVarAnchorLayers::Compact() {
  // Walking backwards keeps the remaining indexes right: erasing layer 2 moves only layers that
  // were already handled.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TOTGPOSAnchorList& anchors = fItems[size_t(i)]->Anchors();
    anchors.Compact();
    if (anchors.Count() == 0)
      fItems.erase(fItems.begin() + i);
  }
}

bool TVarAnchorLayers::ContainsAnchor(int32_t aIndex) const {
  return std::any_of(fItems.begin(), fItems.end(), [&](const auto& l) { return l->Anchors().ValidAnchor(aIndex); });
}

int32_t TVarAnchorLayers::ContainsMasterMarkedForDeletion() const {
  const auto marked = std::count_if(fItems.begin(), fItems.end(),
                                    [](const auto& layer) { return layer->Master().MarkedForDeletion(); });
  // Tested first so that an empty set gives 0; the comparison below would otherwise find 0 equal
  // to 0 and report 2.
  if (marked == 0)
    return 0;
  return marked == static_cast<std::ptrdiff_t>(fItems.size()) ? 2 : 1;
}

void TVarAnchorLayers::CollectMasters(TFontMasterReferenceList& aMasters) const {
  for (const auto& layer : fItems)
    aMasters.AddUnique(&layer->Master());
}

int32_t TVarAnchorLayers::MaxComponents() const {
  int32_t result = 0;
  for (const auto& layer : fItems)
    result = std::max(result, layer->Anchors().Count());
  return result;
}

bool TVarAnchorLayers::SameEx(const TVarAnchorLayers& aOther) const {
  if (Count() != aOther.Count())
    return false;
  for (size_t i = 0; i < fItems.size(); ++i)
    if (!fItems[i]->Anchors().Matches(aOther.fItems[i]->Anchors()))
      return false;
  return true;
}

bool TVarAnchorLayers::SameCoordinate(int32_t aIndex, bool aX, int32_t& aValue) const {
  aValue = 0;
  bool found = false;
  for (const auto& layer : fItems) {
    TOTGPOSAnchor* anchor = nullptr;
    if (!layer->Anchors().ValidAnchor(aIndex, anchor))
      continue;
    const int32_t value = aX ? anchor->fXCoord : anchor->fYCoord;
    // Layers without a defined anchor at the index are passed over. X values 100, NULL, 100 give
    // true and 100; 100 and 120 give false and 0, as does a set where no layer has the anchor.
    if (found && value != aValue) {
      aValue = 0;
      return false;
    }
    aValue = value;
    found = true;
  }
  return found;
}

bool TVarAnchorLayers::SameX(int32_t aIndex, int32_t& aValue) const { return SameCoordinate(aIndex, true, aValue); }

bool TVarAnchorLayers::SameY(int32_t aIndex, int32_t& aValue) const { return SameCoordinate(aIndex, false, aValue); }

bool TVarAnchorLayers::MatchesComponent(const TVarAnchorLayers& aOther, int32_t aIndex) const {
  if (MaxComponents() != 1 || !aOther.ContainsAnchor(aIndex))
    return false;
  // The masters of both sets are joined so that a layer found on one side only is noticed. This
  // set's slot 0 is compared with slot aIndex of the other; an absent slot does not match a NULL
  // one, but a master lacking the slot on both sides is passed over.
  TFontMasterReferenceList masters;
  CollectMasters(masters);
  aOther.CollectMasters(masters);
  for (TFontMaster* master : masters.Values()) {
    const TVarAnchorLayerPrimary* mine = FindByLayer(*master);
    const TVarAnchorLayerPrimary* theirs = aOther.FindByLayer(*master);
    const TOTGPOSAnchor* a = mine ? mine->Anchors().FindAnchor(0) : nullptr;
    const TOTGPOSAnchor* b = theirs ? theirs->Anchors().FindAnchor(aIndex) : nullptr;
    if (!a && !b)
      continue;
    if (a && b && a->Matches(*b))
      continue;
    return false;
  }
  return true;
}

void TVarAnchorLayers::Assign(const TVarAnchorLayers& aSource) {
  if (&aSource == this)
    return;
  fItems.clear();
  // Masters are matched by their index in this set's own font, so the source may belong to another
  // font. An index this font lacks raises the list's error after the old layers are already gone.
  for (const auto& layer : aSource.fItems)
    ForceByMasterIndex(layer->Master().ItemIndex()).Anchors().Assign(layer->Anchors());
}

void TVarAnchorLayers::AssignToComponent(const TVarAnchorLayers& aSource, int32_t aIndex) {
  // Component 0 starts the set afresh, so a ligature has to be assembled with component 0 first;
  // doing it later would discard the others.
  if (aIndex == 0)
    fItems.clear();
  for (const auto& layer : aSource.fItems) {
    if (layer->Anchors().Count() == 0)
      continue;
    TVarAnchorLayerPrimary& target = ForceByMasterIndex(layer->Master().ItemIndex());
    // Slot 0 of the source goes to slot aIndex of the target. Assign also copies the NULL state,
    // so a NULL source anchor makes the slot just forced NULL again.
    target.Anchors().ForceAnchor(aIndex).Assign(layer->Anchors().Items(0));
  }
}

void TVarAnchorLayers::ReferenceAnchor(int32_t aIndex) {
  for (const auto& layer : fItems)
    layer->Anchors().ReferenceAnchor(aIndex);
}

void TVarAnchorLayers::LockAnchors(bool aLock) {
  for (const auto& layer : fItems)
    layer->Anchors().LockAnchors(aLock);
}

void TVarAnchorLayers::RemoveInheritedAnchors() {
  for (const auto& layer : fItems)
    layer->Anchors().RemoveInheritedAnchors();
}

void TVarAnchorLayers::ClearInternalFlags() {
  for (const auto& layer : fItems)
    layer->Anchors().ClearInternalFlags();
}

void TVarAnchorLayers::ClearReferences() {
  for (const auto& layer : fItems)
    layer->Anchors().ClearReferences();
}

void TVarAnchorLayers::TransMatrix(const TBaseLayer& aLayer, const TCM& aMatrix) {
  if (TVarAnchorLayerPrimary* layer = FindByLayer(aLayer))
    layer->Anchors().TransMatrix(aMatrix);
}

void TVarAnchorLayers::LoadFromStreamRC14(TStream& aStream) {
  fItems.clear();
  // Eight bytes is the smallest layer record: a master index and an anchor count of four bytes
  // each, with no anchors.
  const int32_t count = ReadCountChecked(aStream, 8);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t masterIndex = ReadInt32Checked(aStream);
    // Read first: a master index outside the list fails before the layer is made.
    TOTGPOSAnchorList anchors;
    anchors.LoadFromStreamRC14(aStream);
    TVarAnchorLayerPrimary& layer = ForceByMasterIndex(masterIndex);
    // Two records naming the same master share one layer, and the second appends to it: records of
    // one and two anchors fill slots 0 to 2.
    for (int32_t a = 0; a < anchors.Count(); ++a)
      layer.Anchors().Add() = anchors.Items(a);
  }
}

void TVarAnchorLayers::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& layer : fItems) {
    // The master is stored as an index, so the font's masters must be in the same order when the
    // record is read. NULL anchors are written as well, which preserves component indexes.
    WriteInt32(aStream, layer->Master().ItemIndex());
    layer->Anchors().SaveToStreamRC14(aStream);
  }
}

} // namespace qv::fontengine
