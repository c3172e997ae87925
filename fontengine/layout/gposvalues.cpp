/*
 * Holds the four placement and advance numbers of a GPOS value, keeps one such value per font
 * master, and moves them between memory, project streams and font ValueRecords. The list of layers
 * is the shared state: lookups by location either lend a stored layer or have an interpolator work
 * a value out from the others. Reading a font record turns its variation deltas into full values
 * per master, and writing turns the differences back into deltas for the item variation store. A
 * layer is matched to its master by object identity, so copying to another font goes through
 * master names instead. An interpolator refers to the list it was prepared from, so new layers are
 * appended only after it has generated their values.
 */
#include "fontengine/layout/gposvalues.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/gposvalueinterpolator.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/shaping/glyphrun.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace qv::fontengine {

// Two bytes for each of the low eight format bits, whether it stands for a value or an offset.
// Format 0x0044 (XAdvance and its device offset) gives 4 bytes, format 0 gives 0.
int32_t ValueRecordSize(TValueFormats aFormat) { return 2 * std::popcount(unsigned(aFormat & 0xFF)); }

// Names follow the bit order, so 0x0044 becomes "[XAdvance,XAdvDevice]" and 0 becomes "[]".
std::string ValueFormatsToText(TValueFormats aFormat) {
  static const char* const kNames[] = {"XPlacement", "YPlacement", "XAdvance",   "YAdvance",
                                       "XPlaDevice", "YPlaDevice", "XAdvDevice", "YAdvDevice"};
  std::string text = "[";
  for (int i = 0; i < 8; ++i)
    if (aFormat & (1u << i)) {
      // The opening bracket already counts as one character, so a longer text means a name came
      // before and needs a comma.
      if (text.size() > 1)
        text += ",";
      text += kNames[i];
    }
  return text + "]";
}

// --- TOTGPOSValue ------------------------------------------------------------------------------------

void TOTGPOSValue::Assign(const TOTGPOSValue& aSource) {
  XPlacement = aSource.XPlacement;
  YPlacement = aSource.YPlacement;
  XAdvance = aSource.XAdvance;
  YAdvance = aSource.YAdvance;
}

// A null pointer matches nothing, not even an empty value.
bool TOTGPOSValue::Matches(const TOTGPOSValue* aOther) const {
  return aOther && XPlacement == aOther->XPlacement && YPlacement == aOther->YPlacement &&
         XAdvance == aOther->XAdvance && YAdvance == aOther->YAdvance;
}

// Compares field by field, with the tolerance included: 50 and 52 are equal at tolerance 2, not at
// 1. The subtraction runs in 32 bits, as 32767 minus -32768 does not fit the 16-bit fields.
bool TOTGPOSValue::HasEqualValues(const TOTGPOSValue& aOther, int32_t aTolerance) const {
  for (int32_t i = 0; i < 4; ++i)
    if (std::abs(int32_t{ValueByFormat(i)} - aOther.ValueByFormat(i)) > aTolerance)
      return false;
  return true;
}

// The ordinal is the bit position in the format word, 0 to 3, which lets the loops here pair bit 1
// << i with field i. Other ordinals read as 0, and the setter ignores them.
int16_t TOTGPOSValue::ValueByFormat(int32_t aOrdinal) const {
  switch (aOrdinal) {
  case vfXPlacement: return XPlacement;
  case vfYPlacement: return YPlacement;
  case vfXAdvance: return XAdvance;
  case vfYAdvance: return YAdvance;
  default: return 0;
  }
}

void TOTGPOSValue::SetValueByFormat(int32_t aOrdinal, int16_t aValue) {
  switch (aOrdinal) {
  case vfXPlacement: XPlacement = aValue; break;
  case vfYPlacement: YPlacement = aValue; break;
  case vfXAdvance: XAdvance = aValue; break;
  case vfYAdvance: YAdvance = aValue; break;
  default: break;
  }
}

// Sets a bit for each nonzero field, so a value with only XAdvance gives 0x0004. The device bits
// depend on several masters and are added by TGPOSValueLayers::GetValueFormats.
TValueFormats TOTGPOSValue::ValueFormats() const {
  TValueFormats f = 0;
  for (int32_t i = 0; i < 4; ++i)
    if (ValueByFormat(i))
      f |= TValueFormats(1u << i);
  return f;
}

std::string TOTGPOSValue::ToInfoString() const {
  if (Empty())
    return "no change";
  char buffer[64];
  std::string text;
  if (XPlacement || YPlacement) {
    std::snprintf(buffer, sizeof buffer, "xy (%d, %d)", int(XPlacement), int(YPlacement));
    text = buffer;
  }
  // The part starts with a space to separate it from a placement part. When there is no placement,
  // the final Trim removes it.
  if (XAdvance || YAdvance) {
    std::snprintf(buffer, sizeof buffer, " wh (%d, %d)", int(XAdvance), int(YAdvance));
    text += buffer;
  }
  return std::string(Trim(text));
}

TGlyphPosValue TOTGPOSValue::PosValue() const { return {XPlacement, YPlacement, XAdvance, YAdvance}; }

// Checks for all 8 bytes before the first assignment, so a short stream is noticed before any
// field changes. The casts bring back the sign: a stored 0xFFEC becomes -20.
void TOTGPOSValue::LoadFromStreamRC14(TStream& aStream) {
  NeedBytes(aStream, 8);
  XPlacement = static_cast<int16_t>(ReadUInt16(aStream));
  YPlacement = static_cast<int16_t>(ReadUInt16(aStream));
  XAdvance = static_cast<int16_t>(ReadUInt16(aStream));
  YAdvance = static_cast<int16_t>(ReadUInt16(aStream));
}

void TOTGPOSValue::SaveToStreamRC14(TStream& aStream) const {
  WriteUInt16(aStream, static_cast<uint16_t>(XPlacement));
  WriteUInt16(aStream, static_cast<uint16_t>(YPlacement));
  WriteUInt16(aStream, static_cast<uint16_t>(XAdvance));
  WriteUInt16(aStream, static_cast<uint16_t>(YAdvance));
}

namespace {
// Compares addresses, not names or locations, so an equal master of another font does not count.
bool IsMasterOf(const TFontMasters& aMasters, const TFontMaster& aMaster) {
  for (int32_t i = 0; i < aMasters.Count(); ++i)
    if (&aMasters.Items(i) == &aMaster)
      return true;
  return false;
}
} // namespace

// --- Layers ------------------------------------------------------------------------------------------

const TBaseLayer& TGPOSValueLayerMasterPrimary::BaseLayer() const { return *fMaster; }

// An intermediate layer belongs to no master, so it owns a location object made from the tuple,
// and BaseLayer hands that out.
TGPOSValueLayerIntermediate::TGPOSValueLayerIntermediate(const TVarTuple& aTuple)
    : fLayer(std::make_unique<TLayerInterpolated>(aTuple)) {}

TGPOSValueLayerIntermediate::~TGPOSValueLayerIntermediate() = default;

const TBaseLayer& TGPOSValueLayerIntermediate::BaseLayer() const { return *fLayer; }

// Gives the value at a location, either lent from the list or worked out. In the lent case fLayer
// points into the list, so the instance must not outlive that layer. Otherwise fOwned holds a
// generated layer, and fLayer points to it.
TGPOSLayerInstance::TGPOSLayerInstance(TGPOSValueLayers& aLayers, const TBaseLayer& aLayer) {
  // A layer being re-interpolated is not lent: its value is what is asked.
  if (aLayer.Enabled())
    if (TGPOSValueLayerMasterPrimary* own = aLayers.FindByLayer(aLayer); own && !own->Ignore) {
      fLayer = own;
      return;
    }
  fOwned = std::make_unique<TGPOSValueLayerInterpolated>(aLayer.Tuple());
  fLayer = fOwned.get();
  // Prepare must come before Generate. The result goes into the owned layer, so the list itself
  // stays unchanged.
  TGPOSValueInterpolator interpolator(aLayers.FeatureSet().Owner().VariationAxes(), aLayers);
  interpolator.Prepare();
  interpolator.Generate(*fOwned);
}

TGPOSValueLayerMasterPrimary& TGPOSValueLayers::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

TGPOSValueLayerMasterPrimary& TGPOSValueLayers::Append(std::unique_ptr<TGPOSValueLayerMasterPrimary> aLayer) {
  fItems.push_back(std::move(aLayer));
  return *fItems.back();
}

TGPOSValueLayerMasterPrimary& TGPOSValueLayers::AddMaster(TFontMaster& aMaster) {
  return Append(std::make_unique<TGPOSValueLayerMasterPrimary>(aMaster));
}

// Leaves one layer for the default master, or an empty list when the font has no default master.
// Code that uses the first layer has to allow for the second case.
void TGPOSValueLayers::SetEmpty() {
  fItems.clear();
  if (TFontMaster* master = fFeatureSet->Owner().FontMasters().DefaultMaster())
    AddMaster(*master);
}

bool TGPOSValueLayers::AllEmpty() const {
  return std::all_of(fItems.begin(), fItems.end(), [](const auto& layer) { return layer->Value().Empty(); });
}

void TGPOSValueLayers::ClearValues() {
  for (auto& layer : fItems)
    layer->Value().Clear();
}

// Copies the default layer's value over the others. ReadValueRecord needs this because deltas are
// added to the default value, not to zero.
void TGPOSValueLayers::LayersToDefault() {
  TGPOSValueLayerMasterPrimary* source = DefaultMaster();
  if (!source)
    return;
  for (auto& layer : fItems)
    if (layer.get() != source)
      layer->Value().Assign(source->Value());
}

// Falls back to the first layer when none belongs to the default master, so the result is null
// only for an empty list.
TGPOSValueLayerMasterPrimary* TGPOSValueLayers::DefaultMaster() const {
  for (const auto& layer : fItems)
    if (layer->Master().IsDefault())
      return layer.get();
  return fItems.empty() ? nullptr : fItems.front().get();
}

// Looks for the same object, not an equal tuple: another layer object at the same location is not
// found.
TGPOSValueLayerMasterPrimary* TGPOSValueLayers::FindByLayer(const TBaseLayer& aLayer) const {
  for (const auto& layer : fItems)
    if (&layer->BaseLayer() == &aLayer)
      return layer.get();
  return nullptr;
}

// Returns an existing layer with its value untouched, whatever aInterpolate says. A new one gets
// its interpolated value only on request and only if there are layers to interpolate from.
TGPOSValueLayerMasterPrimary& TGPOSValueLayers::ForceMaster(TFontMaster& aMaster, bool aInterpolate) {
  if (TGPOSValueLayerMasterPrimary* layer = FindByLayer(aMaster))
    return *layer;
  auto layer = std::make_unique<TGPOSValueLayerMasterPrimary>(aMaster);
  // Done before Append, so the new layer with its unset value takes no part in its own
  // interpolation.
  if (aInterpolate && !fItems.empty())
    InterpolateValue(*layer);
  return Append(std::move(layer));
}

// If the layer is already in the list, enabled and not set to Ignore, the instance lends that very
// layer and its value is copied onto itself. Reinterpolate sets Ignore to get a generated value
// instead.
void TGPOSValueLayers::InterpolateValue(TGPOSValueLayerMaster& aLayer) {
  const std::unique_ptr<TGPOSLayerInstance> instance = InstanceNeededEx(aLayer.BaseLayer());
  aLayer.Value().Assign(instance->Value());
}

// Generates the value directly instead of asking for an instance, and does nothing if the master
// already has a layer.
void TGPOSValueLayers::ForceDefault(TFontMaster& aMaster) {
  if (FindByLayer(aMaster))
    return;
  auto layer = std::make_unique<TGPOSValueLayerMasterPrimary>(aMaster);
  TGPOSValueLayerInterpolated generated(aMaster.Tuple());
  TGPOSValueInterpolator interpolator(fFeatureSet->Owner().VariationAxes(), *this);
  interpolator.Prepare();
  interpolator.Generate(generated);
  layer->Value().Assign(generated.Value());
  Append(std::move(layer));
}

// Gives a layer to each font master that lacks one. All new values come from the layers present at
// the start, so the result does not depend on the order of the masters.
void TGPOSValueLayers::ForceIntersections() {
  TFontContainer& font = fFeatureSet->Owner();
  TFontMasters& masters = font.FontMasters();
  TGPOSValueInterpolator interpolator(font.VariationAxes(), *this);
  interpolator.Prepare();
  std::vector<std::unique_ptr<TGPOSValueLayerMasterPrimary>> made;
  for (int32_t i = 0; i < masters.Count(); ++i) {
    TFontMaster& master = masters.Items(i);
    if (FindByLayer(master))
      continue;
    auto layer = std::make_unique<TGPOSValueLayerMasterPrimary>(master);
    TGPOSValueLayerInterpolated generated(master.Tuple());
    interpolator.Generate(generated);
    layer->Value().Assign(generated.Value());
    made.push_back(std::move(layer));
  }
  // Appended after the loop: the prepared interpolator refers to this list.
  for (auto& layer : made)
    Append(std::move(layer));
}

// Replaces a master's value with what the interpolator gives for its location, and adds a layer if
// there is none.
TGPOSValueLayerMasterPrimary& TGPOSValueLayers::Reinterpolate(TFontMaster& aMaster) {
  if (TGPOSValueLayerMasterPrimary* layer = FindByLayer(aMaster)) {
    // Stops TGPOSLayerInstance from lending this layer back. The flag must be cleared on both the
    // normal and the throwing path, or later requests for this location would pass over the stored
    // value.
    layer->Ignore = true;
    try {
      InterpolateValue(*layer);
    } catch (...) {
      layer->Ignore = false;
      throw;
    }
    layer->Ignore = false;
    return *layer;
  }
  auto layer = std::make_unique<TGPOSValueLayerMasterPrimary>(aMaster);
  InterpolateValue(*layer);
  return Append(std::move(layer));
}

void TGPOSValueLayers::DeleteMaster(const TFontMaster& aMaster) {
  std::erase_if(fItems, [&](const auto& layer) { return &layer->Master() == &aMaster; });
}

// Keeps only layers of the default master. If there are none, the list ends up empty, although
// DefaultMaster would have offered the first layer as a substitute.
void TGPOSValueLayers::DeleteVarLayers() {
  std::erase_if(fItems, [&](const auto& layer) { return !layer->Master().IsDefault(); });
}

std::unique_ptr<TGPOSLayerInstance> TGPOSValueLayers::InstanceNeededEx(const TBaseLayer& aLayer) {
  return std::make_unique<TGPOSLayerInstance>(*this, aLayer);
}

// The low four bits come from the nonzero fields of the default value, the next four from fields
// in which some layer differs from it. With XAdvance 50 in the default and 70 in another master
// the result is 0x0044. With 0 and 70 it is 0x0040, an offset without a base value.
TValueFormats TGPOSValueLayers::GetValueFormats() const {
  const TGPOSValueLayerMasterPrimary* source = DefaultMaster();
  if (!source)
    return 0;
  const TOTGPOSValue& dflt = source->Value();
  TValueFormats f = dflt.ValueFormats();
  for (const auto& layer : fItems)
    for (int32_t i = 0; i < 4; ++i)
      if (layer->Value().ValueByFormat(i) != dflt.ValueByFormat(i))
        f |= TValueFormats(0x10u << i);
  return f;
}

// Compares position by position, so the same layers in another order do not match. Locations are
// compared by tuple, not by master object, which also works for lists of different fonts.
bool TGPOSValueLayers::Matches(const TGPOSValueLayers& aOther) const {
  if (Count() != aOther.Count())
    return false;
  for (size_t i = 0; i < fItems.size(); ++i) {
    const TGPOSValueLayerMasterPrimary& a = *fItems[i];
    const TGPOSValueLayerMasterPrimary& b = *aOther.fItems[i];
    if (!a.BaseLayer().Tuple().Equals(b.BaseLayer().Tuple()) || !a.Value().Matches(&b.Value()))
      return false;
  }
  return true;
}

TDeleteRange TGPOSValueLayers::ContainsMasterMarkedForDeletion() const {
  const auto marked = std::count_if(fItems.begin(), fItems.end(),
                                    [](const auto& layer) { return layer->Master().MarkedForDeletion(); });
  // The empty list is kept out of this case and falls through to drAll, since 0 marked equals 0
  // layers. One marked layer of three gives drSome.
  if (marked == 0 && !fItems.empty())
    return drNone;
  return size_t(marked) == fItems.size() ? drAll : drSome;
}

void TGPOSValueLayers::Assign(const TGPOSValueLayers& aSource) {
  // Clearing the list would otherwise destroy the source before it is copied.
  if (&aSource == this)
    return;
  fItems.clear();
  TFontMasters& masters = fFeatureSet->Owner().FontMasters();
  // Within one feature set the master objects are shared and can be used directly. Layers whose
  // master is no longer in the font are dropped.
  if (aSource.fFeatureSet == fFeatureSet) {
    for (const auto& layer : aSource.fItems)
      if (IsMasterOf(masters, layer->Master()))
        ForceMaster(layer->Master(), false).Value().Assign(layer->Value());
    return;
  }
  TFontMasters& sourceMasters = aSource.fFeatureSet->Owner().FontMasters();
  // With one master on each side the names do not matter, so the only value goes to the default
  // master even if the two are named differently.
  if (masters.Count() == 1 && sourceMasters.Count() == 1 && aSource.Count() == 1) {
    if (TFontMaster* master = masters.DefaultMaster())
      ForceMaster(*master, false).Value().Assign(aSource.fItems.front()->Value());
    return;
  }
  // Between fonts, layers are paired by master name, and those without a namesake are left out. If
  // two source layers lead to the same master, the later value wins.
  for (const auto& layer : aSource.fItems) {
    TFontMaster* master = nullptr;
    if (masters.FindByName(layer->Master().Name(), master) && master)
      ForceMaster(*master, false).Value().Assign(layer->Value());
  }
}

// Reads the table behind one device offset, notes its delta-set indices for the field and makes
// sure each location its deltas apply to has a master and a layer. It adds no deltas itself and
// leaves the stream wherever it stopped, so the caller has to restore the position.
void TGPOSValueLayers::ProcessVarValValue(TStream& aStream, int64_t aParentStart, uint16_t aOffset,
                                          TValueFormat aField, std::vector<TVarValValueRecord>& aRecords) {
  if (aOffset == 0)
    return;
  // Offsets count from the start of the parent table, not from the ValueRecord that holds them.
  SeekChecked(aStream, aParentStart + aOffset);
  NeedBytes(aStream, 6);
  TVarValValueRecord record;
  record.deltaSetOuterIndex = ReadUInt16BE(aStream);
  record.deltaSetInnerIndex = ReadUInt16BE(aStream);
  // Delta format 0x8000 marks a VariationIndex table. Other formats are device tables with pixel
  // corrections for certain sizes, which are not kept.
  if (ReadUInt16BE(aStream) != 0x8000)
    return;
  record.ValueFormat = aField;
  aRecords.push_back(record);
  TFontContainer& font = fFeatureSet->Owner();
  TVarTupleRefs tuples;
  font.ItemVariationStore().ApplicableTuples(record.deltaSetOuterIndex, tuples);
  // Copies: creating masters must not depend on the store's own tuples.
  std::vector<TVarTuple> locations(size_t(tuples.Count()));
  for (int32_t i = 0; i < tuples.Count(); ++i)
    locations[size_t(i)].Assign(tuples.Items(i));
  // The new layers get no interpolated value here, because ReadValueRecord fills them once the
  // offsets of all four fields are done.
  for (const TVarTuple& tuple : locations)
    ForceMaster(font.FontMasters().ForceMaster(tuple, true), false);
}

// Replaces the layers with those of one font ValueRecord. In a variable font the work has two
// passes: first all masters are created, then the deltas are added. On return the stream stands
// just after the record, which lets callers read records in a row.
void TGPOSValueLayers::ReadValueRecord(TStream& aStream, int64_t aParentStart, TValueFormats aFormat) {
  fItems.clear();
  NeedBytes(aStream, ValueRecordSize(aFormat));
  TOTGPOSValue value;
  for (int32_t i = 0; i < 4; ++i)
    if (aFormat & (1u << i))
      value.SetValueByFormat(i, ReadInt16BE(aStream));
  TFontContainer& font = fFeatureSet->Owner();
  if (TFontMaster* master = font.FontMasters().DefaultMaster())
    AddMaster(*master).Value().Assign(value);
  // Offsets are read even if they go unused, since they are part of the record and must be passed
  // over. Fields without a device bit keep 0, which ProcessVarValValue takes as no table.
  uint16_t offsets[4] = {0, 0, 0, 0};
  for (int32_t i = 0; i < 4; ++i)
    if (aFormat & (0x10u << i))
      offsets[i] = ReadUInt16BE(aStream);
  if (!font.IsVariable() || fItems.empty())
    return;
  // The end of the record, saved before the jumps to the variation tables. It is restored on
  // failure as well.
  const int64_t after = aStream.Position();
  std::vector<TVarValValueRecord> records;
  try {
    for (int32_t i = 0; i < 4; ++i)
      ProcessVarValValue(aStream, aParentStart, offsets[i], TValueFormat(vfXPlaDevice + i), records);
  } catch (...) {
    aStream.SetPosition(after);
    throw;
  }
  // Must come after all four fields, as each may add layers, and before the deltas. A master
  // created for YAdvance then also receives the default XAdvance and any XAdvance delta.
  LayersToDefault();
  const TItemVariationStore& store = font.ItemVariationStore();
  // Each record is applied to each layer at its own location. A default XAdvance of 50 with a
  // delta of 20 at a master gives 70 there.
  for (const TVarValValueRecord& record : records)
    for (auto& layer : fItems) {
      const int32_t delta =
          store.GetDelta(layer->Master().Tuple(), record.deltaSetOuterIndex, record.deltaSetInnerIndex);
      if (delta == 0)
        continue;
      TOTGPOSValue& target = layer->Value();
      const int32_t field = record.ValueFormat - vfXPlaDevice;
      // The sum is computed in 32 bits and wraps when cut to 16: 32767 plus 1 is stored as -32768.
      target.SetValueByFormat(field, static_cast<int16_t>(static_cast<uint16_t>(target.ValueByFormat(field) + delta)));
    }
  aStream.SetPosition(after);
}

void TGPOSValueLayers::LoadFromStreamRC13(TStream& aStream) {
  TOTGPOSValue value;
  value.LoadFromStreamRC14(aStream);
  if (TFontMaster* master = fFeatureSet->Owner().FontMasters().DefaultMaster())
    AddMaster(*master).Value().Assign(value);
}

void TGPOSValueLayers::LoadFromStreamRC14(TStream& aStream) {
  fItems.clear();
  // Each entry takes 12 bytes, a 4-byte master index and an 8-byte value, which bounds the count
  // by what the stream can hold.
  const int32_t n = ReadCountChecked(aStream, 12);
  TFontMasters& masters = fFeatureSet->Owner().FontMasters();
  for (int32_t i = 0; i < n; ++i) {
    // The layer is tied to its master by index, so the font's masters must be loaded beforehand
    // and in the order they had on saving.
    TFontMaster& master = masters.Items(ReadInt32Checked(aStream));
    TOTGPOSValue value;
    value.LoadFromStreamRC14(aStream);
    ForceMaster(master, false).Value().Assign(value);
  }
}

void TGPOSValueLayers::SaveToStreamRC14(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& layer : fItems) {
    WriteInt32(aStream, layer->Master().ItemIndex());
    layer->Value().SaveToStreamRC14(aStream);
  }
}

// Finds the counterpart of a class in another feature set by names, since glyph and class objects
// belong to their own font. A single class is looked up by its glyph's name, and null is returned
// if that fails. For other classes, one already present under the name is returned as it is,
// without comparing glyphs.
TGlyphClass* ImportGlyphClassByNames(TOpenTypeFeatureSet& aFeatureSet, const TGlyphClass& aSource) {
  TGlyphClassList& classes = aFeatureSet.GlyphClasses();
  TGlyphClass* found = nullptr;
  if (aSource.IsSingleClass()) {
    if (aSource.Empty() || !classes.ForceByGlyphName(aSource.PrimaryGlyph().Name(), found))
      return nullptr;
  } else if (!(found = classes.GetClassByName(aSource.Name()))) {
    found = &classes.ForceByName(aSource.Name());
    TFontContainer& font = aFeatureSet.Owner();
    for (int32_t g = 0; g < aSource.Glyphs().Count(); ++g) {
      TGlyphContainer* glyph = nullptr;
      if (!font.GlyphByName(aSource.Glyphs().Items(g).Name(), glyph) || !glyph)
        return nullptr;
      found->AddUniqueByGlyph(*glyph);
    }
  }
  return found;
}

// --- Writing ValueRecords -----------------------------------------------------------------------------

void TAbstractGPOSLookupSub::WriteValueRecordValues(TStream& aStream, TValueFormats aFormat,
                                                    const TOTGPOSValue& aValue) {
  for (int32_t i = 0; i < 4; ++i)
    if (aFormat & (1u << i))
      WriteInt16BE(aStream, aValue.ValueByFormat(i));
}

// Writes a zero for each value and offset bit, so the record keeps the length ValueRecordSize
// gives and the records after it stay in place.
void TAbstractGPOSLookupSub::WriteEmptyValueRecord(TStream& aStream, TValueFormats aFormat) {
  for (int32_t i = 0; i < 8; ++i)
    if (aFormat & (1u << i))
      WriteUInt16BE(aStream, 0);
}

// Writes the default value's fields first, then the variation offsets, each group in bit order,
// matching the order ReadValueRecord expects. The format decides what is written, so a field that
// needs no entry still takes its two bytes.
void TAbstractGPOSLookupSub::WriteValueRecord(TStream& aStream, TValueFormats aFormat, TTableOptimizer& aOptimizer,
                                              TGPOSValueLayers& aLayers) {
  const TGPOSValueLayerMasterPrimary* def = aLayers.DefaultMaster();
  if (!def) {
    WriteEmptyValueRecord(aStream, aFormat);
    return;
  }
  WriteValueRecordValues(aStream, aFormat, def->Value());
  if (!(aFormat & 0x00F0))
    return;
  TGPOSValueInterpolator interpolator(FeatureSet().Owner().VariationAxes(), aLayers);
  interpolator.Prepare();
  // Preparing once serves all four fields. The offset word is worked out before it is written, so
  // StoreValueVariation sees the stream at the position of that word.
  for (int32_t i = 0; i < 4; ++i)
    if (aFormat & (0x10u << i))
      WriteUInt16BE(aStream, StoreValueVariation(aStream, TValueFormat(vfXPlaDevice + i), aOptimizer, interpolator));
}

// Builds a delta table with a single row for one field and merges it into the font's variation
// store. The record that comes back goes to the optimizer together with the position of the offset
// word.
uint16_t TAbstractGPOSLookupSub::StoreValueVariation(TStream& aStream, TValueFormat aField,
                                                     TTableOptimizer& aOptimizer,
                                                     const TGPOSValueInterpolator& aInterpolator) {
  TItemVariationStore& store = FeatureSet().Owner().ItemVariationStore();
  TItemVariationDataSubtable value;
  TDeltaSet& row = value.AddDeltaSet();
  const TGPOSValueHeaders& headers = aInterpolator.GPOSValueHeaders();
  for (int32_t i = 0; i < headers.Count(); ++i) {
    const TGPOSValueHeader& header = headers.Items(i);
    const int32_t delta = header.GetSingleValue(aField);
    // Regions without a change get neither a column nor a delta, which keeps both lists the same
    // length. Deltas of 20, 0 and -5 give two regions and the row 20, -5.
    if (delta == 0)
      continue;
    value.RegionIndexes.Add(store.ForceRegion(header));
    row.Add(delta);
  }
  // The field does not vary, so a null offset is written and nothing is added to the store.
  if (value.RegionIndexes.Count() == 0)
    return 0;
  TVarValueRecord record;
  store.MergeVariation(value, record);
  return static_cast<uint16_t>(aOptimizer.OptStoreVariationIndex(aStream, aStream.Position(), record, ofuint16));
}

} // namespace qv::fontengine
