#pragma once
// GPOS values: the four adjustments a single or pair adjustment applies to
// a glyph, stored once per font master ("layers") and interpolated at any
// other location; the reading of an OpenType ValueRecord with the
// VariationIndex tables that carry the master differences.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TBaseLayer;
class TFontMaster;
class TLayerInterpolated;
class TGlyphClass;
class TOpenTypeFeatureSet;
class TVarTuple;
struct TGlyphPosValue;

// The ValueFormat bits of a ValueRecord, in the order its fields appear.
enum TValueFormat : uint8_t {
  vfXPlacement,
  vfYPlacement,
  vfXAdvance,
  vfYAdvance,
  vfXPlaDevice,
  vfYPlaDevice,
  vfXAdvDevice,
  vfYAdvDevice,
  vfReserved
};
using TValueFormats = uint16_t;

// 2 bytes per set bit among the eight low bits.
int32_t ValueRecordSize(TValueFormats aFormat);
// "[XPlacement,XAdvance]"; "[]" for none.
std::string ValueFormatsToText(TValueFormats aFormat);

class TOTGPOSValue : public TObjectEx {
public:
  int16_t XPlacement = 0;
  int16_t YPlacement = 0;
  int16_t XAdvance = 0;
  int16_t YAdvance = 0;

  void Assign(const TOTGPOSValue& aSource);
  void Clear() { XPlacement = YPlacement = XAdvance = YAdvance = 0; }
  bool Empty() const { return !XPlacement && !YPlacement && !XAdvance && !YAdvance; }
  bool Matches(const TOTGPOSValue* aOther) const;
  bool HasEqualValues(const TOTGPOSValue& aOther, int32_t aTolerance) const;
  // Ordinals vfXPlacement .. vfYAdvance; any other reads 0 and writes nothing.
  int16_t ValueByFormat(int32_t aOrdinal) const;
  void SetValueByFormat(int32_t aOrdinal, int16_t aValue);
  // Bits 0x01 .. 0x08 of the non-zero fields.
  TValueFormats ValueFormats() const;
  // "no change", "xy (%d, %d)", "wh (%d, %d)" or both.
  std::string ToInfoString() const;
  TGlyphPosValue PosValue() const;
  void LoadFromStreamRC14(TStream& aStream);
  void SaveToStreamRC14(TStream& aStream) const;
};

class TGPOSValueLayerMaster : public TObjectEx {
public:
  TGPOSValueLayerMaster() = default;
  TGPOSValueLayerMaster(const TGPOSValueLayerMaster&) = delete;
  TGPOSValueLayerMaster& operator=(const TGPOSValueLayerMaster&) = delete;

  virtual const TBaseLayer& BaseLayer() const = 0;
  TOTGPOSValue& Value() { return fValue; }
  const TOTGPOSValue& Value() const { return fValue; }

private:
  TOTGPOSValue fValue;
};

// The layer of one font master.
class TGPOSValueLayerMasterPrimary : public TGPOSValueLayerMaster {
public:
  explicit TGPOSValueLayerMasterPrimary(TFontMaster& aMaster) : fMaster(&aMaster) {}
  const TBaseLayer& BaseLayer() const override;
  TFontMaster& Master() const { return *fMaster; }
  // Set while the layer is re-interpolated: the interpolator leaves it out.
  bool Ignore = false;

private:
  TFontMaster* fMaster;
};

// A layer at a location of its own.
class TGPOSValueLayerIntermediate : public TGPOSValueLayerMaster {
public:
  explicit TGPOSValueLayerIntermediate(const TVarTuple& aTuple);
  ~TGPOSValueLayerIntermediate() override;
  const TBaseLayer& BaseLayer() const override;

private:
  std::unique_ptr<TLayerInterpolated> fLayer;
};

// Every computed instance.
class TGPOSValueLayerInterpolated : public TGPOSValueLayerIntermediate {
public:
  using TGPOSValueLayerIntermediate::TGPOSValueLayerIntermediate;
};

class TGPOSValueLayers;

// The value at one location: a master's layer borrowed, or an interpolated
// one owned. Users free it right after reading the value.
class TGPOSLayerInstance : public TObjectEx {
public:
  TGPOSLayerInstance(TGPOSValueLayers& aLayers, const TBaseLayer& aLayer);
  TGPOSLayerInstance(const TGPOSLayerInstance&) = delete;
  TGPOSLayerInstance& operator=(const TGPOSLayerInstance&) = delete;

  TGPOSValueLayerMaster& Layer() const { return *fLayer; }
  bool OwnsLayer() const { return fOwned != nullptr; }
  const TOTGPOSValue& Value() const { return fLayer->Value(); }

private:
  TGPOSValueLayerMaster* fLayer = nullptr;
  std::unique_ptr<TGPOSValueLayerMaster> fOwned;
};

// The position of one device field's deltas in the item variation store.
class TVarValValueRecord {
public:
  uint16_t deltaSetOuterIndex = 0xFFFF;
  uint16_t deltaSetInnerIndex = 0xFFFF;
  TValueFormat ValueFormat = vfXPlaDevice;
};

// The layers of one value, one per font master at most; masters compared by
// identity.
class TGPOSValueLayers {
public:
  explicit TGPOSValueLayers(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(&aFeatureSet) {}
  TGPOSValueLayers(const TGPOSValueLayers&) = delete;
  TGPOSValueLayers& operator=(const TGPOSValueLayers&) = delete;

  TOpenTypeFeatureSet& FeatureSet() const { return *fFeatureSet; }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // The list's index error outside it.
  TGPOSValueLayerMasterPrimary& Items(int32_t aIndex) const;
  void Clear() { fItems.clear(); }

  // Appends without looking for an existing layer of the master.
  TGPOSValueLayerMasterPrimary& AddMaster(TFontMaster& aMaster);
  void SetEmpty();
  bool AllEmpty() const;
  void ClearValues();
  void LayersToDefault();
  // The default master's layer, else the first; null when empty.
  TGPOSValueLayerMasterPrimary* DefaultMaster() const;
  TGPOSValueLayerMasterPrimary* FindByLayer(const TBaseLayer& aLayer) const;
  TGPOSValueLayerMasterPrimary& ForceMaster(TFontMaster& aMaster, bool aInterpolate);
  void InterpolateValue(TGPOSValueLayerMaster& aLayer);
  void ForceDefault(TFontMaster& aMaster);
  void ForceIntersections();
  TGPOSValueLayerMasterPrimary& Reinterpolate(TFontMaster& aMaster);
  void DeleteMaster(const TFontMaster& aMaster);
  void DeleteVarLayers();
  std::unique_ptr<TGPOSLayerInstance> InstanceNeededEx(const TBaseLayer& aLayer);
  // The default value's bits 0x01..0x08 plus a device bit for every field
  // that some layer holds differently. 0 without layers.
  TValueFormats GetValueFormats() const;
  // Same locations and values, position by position.
  bool Matches(const TGPOSValueLayers& aOther) const;
  TDeleteRange ContainsMasterMarkedForDeletion() const;
  void Assign(const TGPOSValueLayers& aSource);

  // One ValueRecord of an sfnt table at the stream's position; device
  // offsets count from aParentStart. The stream ends after the record.
  void ReadValueRecord(TStream& aStream, int64_t aParentStart, TValueFormats aFormat);
  void LoadFromStreamRC13(TStream& aStream);
  void LoadFromStreamRC14(TStream& aStream);
  void SaveToStreamRC14(TStream& aStream) const;

private:
  TGPOSValueLayerMasterPrimary& Append(std::unique_ptr<TGPOSValueLayerMasterPrimary> aLayer);
  void ProcessVarValValue(TStream& aStream, int64_t aParentStart, uint16_t aOffset, TValueFormat aField,
                          std::vector<TVarValValueRecord>& aRecords);

  TOpenTypeFeatureSet* fFeatureSet;
  std::vector<std::unique_ptr<TGPOSValueLayerMasterPrimary>> fItems;
};

// Another font's class in this one, for importing master values: the
// single-glyph class of the glyph of the same name, or the class of the same
// name filled with this font's glyphs of the source's glyph names. None when
// a glyph is missing.
TGlyphClass* ImportGlyphClassByNames(TOpenTypeFeatureSet& aFeatureSet, const TGlyphClass& aSource);

} // namespace qv::fontengine
