/*
 * Reads the variation tables of a variable font into the container and builds masters and glyph
 * layers from them. The fvar axes must come first: the other loaders size their tuples by the used
 * axes or read one map per axis. The gvar and MVAR loaders only store their data in members, and
 * InstantiateMasters later turns it into masters, metrics and layers. HVAR and VVAR keep nothing
 * and write straight into the layers found for existing masters, so they belong after
 * InstantiateMasters, as does ImportItalicAngles, which walks the finished masters.
 */
#include "fontengine/import/varimporter.h"

#include "fontengine/base/lists.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/tuplevariations.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/variationregions.h"
#include "fontengine/model/varinstances.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

// Selectors for ApplyMetricVariation: they decide which metric of the default layer is read and
// which setter of the other layers gets the result.
constexpr int32_t kMetricAdvanceWidth = 2;
constexpr int32_t kMetricAdvanceHeight = 5;
constexpr int32_t kMetricVerticalOrigin = 6;

TFixedRec ReadVersion(TStream& aStream) { return TFixedRec::FromPattern(ReadUInt32BE(aStream)); }

// Positions a stream at a table-relative offset; an offset past the table
// reads as the table's end, so the next read fails inside the table.
void SeekTo(TStream& aStream, int64_t aOffset) { aStream.SetPosition(std::min(aOffset, aStream.Size())); }

// Glyph i's (outer, inner) delta-set index; glyphs past the map keep the
// last entry read.
std::vector<std::pair<int32_t, int32_t>> ReadDeltaSetIndexMap(TStream& aStream, int32_t aGlyphCount) {
  // The format byte and the entry format byte are read as one number; the masks below use only the
  // low byte. For 0x0013 an entry takes ((0x13 >> 4) & 3) + 1 = 2 bytes and its inner index 3 + 1
  // = 4 bits, so the entry 0x0025 means outer 2, inner 5.
  const uint16_t format = ReadUInt16BE(aStream);
  const uint16_t mapCount = ReadUInt16BE(aStream);
  const int32_t entrySize = ((format >> 4) & 3) + 1;
  const int32_t innerBits = (format & 0xF) + 1;
  // Bounded by the bytes that hold the entries.
  const int64_t available = (aStream.Size() - aStream.Position()) / entrySize;
  const int32_t count = static_cast<int32_t>(std::min<int64_t>(mapCount, available));
  std::vector<std::pair<int32_t, int32_t>> result;
  // Stays (0, 0) for every glyph if the map has no entries. With 3 entries and 5 glyphs, glyphs 3
  // and 4 repeat the entry of glyph 2.
  std::pair<int32_t, int32_t> last{0, 0};
  for (int32_t g = 0; g < aGlyphCount; ++g) {
    if (g < count) {
      uint32_t entry = 0;
      for (int32_t b = 0; b < entrySize; ++b)
        entry = (entry << 8) | ReadUInt8(aStream);
      last = {static_cast<int32_t>(entry >> innerBits), static_cast<int32_t>(entry & ((1u << innerBits) - 1))};
    }
    result.push_back(last);
  }
  return result;
}

} // namespace

TVarImporter::TVarImporter(TFontContainer& aFontContainer)
    : fFontContainer(aFontContainer),
      fValueRecords(std::make_unique<TMVValueRecords>()),
      fItemVariationStore(std::make_unique<TItemVariationStore>()) {}

TVarImporter::~TVarImporter() = default;

// Adds the axes, then the named instances. Instance coordinates stay in user units here;
// InstantiateMasters converts them once the avar maps can be applied.
void TVarImporter::LoadFromStreamFvar(TStream& aStream) {
  const int64_t start = aStream.Position();
  const TFixedRec version = ReadVersion(aStream);
  if (version.Major != 1)
    RaiseFontExceptionFmt("Unknown fvar table version (%d.%d)", {int32_t(version.Major), int32_t(version.Minor)});
  const uint16_t axesArrayOffset = ReadUInt16BE(aStream);
  ReadUInt16BE(aStream);
  const uint16_t axisCount = ReadUInt16BE(aStream);
  const uint16_t axisSize = ReadUInt16BE(aStream);
  const uint16_t instanceCount = ReadUInt16BE(aStream);
  const uint16_t instanceSize = ReadUInt16BE(aStream);
  TVariationAxes& axes = fFontContainer.VariationAxes();
  // An axis record is 20 bytes: smaller sizes would read records on top of
  // each other, and the count is bounded by the bytes left.
  const int64_t left = aStream.Size() - (start + axesArrayOffset);
  // An axes offset past the table's end makes the bytes left negative, so even an axis count of
  // zero is refused then.
  if (axisSize < 20 || int64_t(axisCount) * axisSize > left)
    RaiseFontException("Unexpected value for AxisCount in fvar");
  for (uint16_t i = 0; i < axisCount; ++i) {
    // Steps by the size the table states, so fields added after the known 20 bytes are passed
    // over.
    SeekTo(aStream, start + axesArrayOffset + int64_t(axisSize) * i);
    TVariationAxis& axis = fFontContainer.AddVariationAxis(-1, false);
    // Tuples and variation stores are read with the count from Used(), and the gvar axis count is
    // checked against it, so every fvar axis needs this flag.
    axis.axisUsed = true;
    axis.InitByTag(ReadTag(aStream));
    axis.minValue = FixedToDouble(ReadFixedBE(aStream));
    axis.defaultValue = FixedToDouble(ReadFixedBE(aStream));
    axis.maxValue = FixedToDouble(ReadFixedBE(aStream));
    axis.axisHidden = (ReadUInt16BE(aStream) & 1) != 0;
    axis.axisNameID = ReadUInt16BE(aStream);
    if (i == 0)
      axis.SetSelected(true);
  }
  axes.RebuildIds();
  const int64_t instancesStart = start + axesArrayOffset + int64_t(axisCount) * axisSize;
  // An instance needs two 16-bit fields and one 4-byte coordinate per axis, 12 bytes for two axes.
  // With smaller records the axes are kept and the instances dropped; the test also rules out a
  // zero divisor below.
  if (instanceSize < 4 + 4 * axisCount)
    return;
  const int64_t instancesLeft = std::max<int64_t>(0, aStream.Size() - instancesStart);
  // A table that ends early yields just its whole records.
  const int64_t instances = std::min<int64_t>(instanceCount, instancesLeft / instanceSize);
  for (int64_t i = 0; i < instances; ++i) {
    SeekTo(aStream, instancesStart + instanceSize * i);
    TVarInstance& instance = fFontContainer.AddVarInstance();
    instance.SetInclude(true);
    instance.SubfamilyNameID = ReadUInt16BE(aStream);
    instance.flags = ReadUInt16BE(aStream);
    // Emptied first so that coordinate a belongs to axis a, whatever a new instance starts with.
    instance.Coordinates.Clear();
    for (uint16_t a = 0; a < axisCount; ++a)
      instance.Coordinates.Add(static_cast<float>(FixedToDouble(ReadFixedBE(aStream))));
    // The PostScript name is optional and shows only in the record size: with two axes 12 bytes
    // lack it and 14 have it.
    if (instanceSize == axisCount * 4 + 6)
      instance.PostScriptNameID = ReadUInt16BE(aStream);
  }
}

// The maps have no offsets and follow each other in axis order, so each axis must consume exactly
// its own. Run this while the container holds fvar's axes alone: an axis added by STAT would take
// a map too. Another major version leaves the axes without maps and raises nothing.
void TVarImporter::LoadFromStreamAvar(TStream& aStream) {
  const TFixedRec version = ReadVersion(aStream);
  if (version.Major != 1)
    return;
  ReadUInt16BE(aStream);
  ReadUInt16BE(aStream);  // the axis count: the maps follow fvar's axes
  TVariationAxes& axes = fFontContainer.VariationAxes();
  for (int32_t i = 0; i < axes.Count(); ++i)
    axes.Items(i).LoadValueMapsFromStream(aStream);
}

// Stores one set of tuple variations per glyph, tied to that glyph's layers, and creates no
// masters yet. Glyphs and fvar axes must already be in the container, as both counts are checked
// against it.
void TVarImporter::LoadFromStreamGvar(TStream& aStream) {
  const int64_t start = aStream.Position();
  const TFixedRec version = ReadVersion(aStream);
  if (version.Major != 1)
    RaiseFontExceptionFmt("Unknown gvar table version (%d.%d)", {int32_t(version.Major), int32_t(version.Minor)});
  const uint16_t axisCount = ReadUInt16BE(aStream);
  if (axisCount != fFontContainer.VariationAxes().Used())
    throw EVARException("Unexpected value for AxisCount in gvar");
  const uint16_t sharedTupleCount = ReadUInt16BE(aStream);
  const uint32_t sharedTuplesOffset = ReadUInt32BE(aStream);
  const uint16_t glyphCount = ReadUInt16BE(aStream);
  if (glyphCount != fFontContainer.Count())
    throw EVARException("Unexpected value for GlyphCount in gvar");
  const uint16_t flags = ReadUInt16BE(aStream);
  const uint32_t dataOffset = ReadUInt32BE(aStream);
  const int64_t offsetsPosition = aStream.Position();
  // The shared tuples and the offsets must lie in the table (bounded by
  // the bytes left before anything is allocated).
  const int64_t tableEnd = aStream.Size();
  // Tuple coordinates take 2 bytes, so 3 shared tuples on 2 axes need 12. There is one offset more
  // than glyphs, to mark the end of the last one: 100 glyphs with short offsets need 202 bytes.
  if (int64_t(sharedTuplesOffset) + 2 * int64_t(sharedTupleCount) * axisCount > tableEnd - start ||
      offsetsPosition + int64_t(glyphCount + 1) * ((flags & 1) ? 4 : 2) > tableEnd)
    RaiseFontException("Unexpected value for GlyphCount in gvar");
  TVarTuples shared;
  SeekTo(aStream, start + sharedTuplesOffset);
  shared.LoadFromStream(aStream, sharedTupleCount, axisCount);
  // Reading the shared tuples moved the stream, so it returns to the offsets that follow the
  // header.
  SeekTo(aStream, offsetsPosition);
  std::vector<uint32_t> offsets(size_t(glyphCount) + 1);
  // Short offsets are stored halved: a stored 50 means byte 100 of the variation data.
  for (auto& offset : offsets)
    offset = (flags & 1) ? ReadUInt32BE(aStream) : uint32_t(ReadUInt16BE(aStream)) * 2;
  fGlyphVariations.clear();
  for (int32_t g = 0; g < glyphCount; ++g) {
    auto variations = std::make_unique<TTupleVariationHeaders>(&fFontContainer.Glyphs(g).Layers());
    const int64_t begin = start + int64_t(dataOffset) + offsets[size_t(g)];
    const int64_t end = std::min(start + int64_t(dataOffset) + offsets[size_t(g) + 1], tableEnd);
    // Equal offsets mean the glyph does not vary. Reversed ranges and those starting past the
    // table are passed over as well, yet the entry is still added, which keeps the list parallel
    // to the glyphs.
    if (end > begin && begin < tableEnd) {
      aStream.SetPosition(begin);
      variations->LoadFromStream(aStream, shared, end);
    }
    fGlyphVariations.push_back(std::move(variations));
  }
}

// Run after fvar, so that axes already present are found by tag: they keep their name ID and only
// get their ordering here. Axes that fvar lacks are added as unused ones.
void TVarImporter::LoadFromStreamSTAT(TStream& aStream) {
  const int64_t start = aStream.Position();
  const TFixedRec version = ReadVersion(aStream);
  if (version.Major != 1)
    return;
  const uint16_t designAxisSize = ReadUInt16BE(aStream);
  const uint16_t designAxisCount = ReadUInt16BE(aStream);
  const uint32_t designAxesOffset = ReadUInt32BE(aStream);
  const uint16_t axisValueCount = ReadUInt16BE(aStream);
  const uint32_t offsetToAxisValueOffsets = ReadUInt32BE(aStream);
  TStyleAttributes& style = fFontContainer.StyleAttributes();
  // A version 1.0 header ends before this field.
  if (version.Minor != 0)
    style.ElidedFallbackNameID = ReadUInt16BE(aStream);
  TVariationAxes& axes = fFontContainer.VariationAxes();
  std::vector<std::string> designAxes;
  // A design axis record holds a 4-byte tag and two 16-bit numbers, 8 bytes in all.
  if (designAxisCount > 0 && designAxesOffset > 0 && designAxisSize > 7) {
    const int64_t count =
        std::min<int64_t>(designAxisCount, std::max<int64_t>(0, aStream.Size() - start - designAxesOffset) / designAxisSize);
    for (int64_t i = 0; i < count; ++i) {
      SeekTo(aStream, start + designAxesOffset + designAxisSize * i);
      const std::string tag = ReadTag(aStream);
      const uint16_t nameID = ReadUInt16BE(aStream);
      const uint16_t ordering = ReadUInt16BE(aStream);
      designAxes.push_back(tag);
      TVariationAxis* axis = axes.FindByTag(tag);
      if (axis == nullptr) {
        // Not used: it takes no part in locations.
        axis = &fFontContainer.AddVariationAxis(-1, true);
        axis->InitByTag(tag);
        axis->axisNameID = nameID;
      }
      axis->axisOrdering = ordering;
    }
    axes.RebuildIds();
  }
  // Axis values refer to an axis by its place in this table's own list, which need not match the
  // container's order, so the index leads to a tag and the tag to the axis. An index past the
  // records read ends the load with an exception.
  auto axisAt = [&](uint16_t aIndex) -> TVariationAxis& {
    TVariationAxis* axis = aIndex < designAxes.size() ? axes.FindByTag(designAxes[aIndex]) : nullptr;
    if (axis == nullptr)
      throw EVARException("Axis not found in VariationAxes");
    return *axis;
  };
  const int64_t valuesBase = start + offsetToAxisValueOffsets;
  const int64_t count = std::min<int64_t>(axisValueCount, std::max<int64_t>(0, aStream.Size() - valuesBase) / 2);
  bool first = true;
  for (int64_t i = 0; i < count; ++i) {
    SeekTo(aStream, valuesBase + 2 * i);
    // Value offsets count from the start of the offset array, not of the table. With the array at
    // 40, the second offset is read at 42, and a 10 found there leads to 50.
    SeekTo(aStream, valuesBase + ReadUInt16BE(aStream));
    const uint16_t format = ReadUInt16BE(aStream);
    if (format < 1 || format > 4)
      continue;
    TStatAxisValue& value = style.StatAxisValues.AddStatAxisValue();
    value.format = format;
    if (first)
      value.SetSelected(true);
    first = false;
    // Format 4 combines several axes and puts their count where the other formats have the axis
    // index; its index and value pairs come after the name ID.
    if (format == 4) {
      const uint16_t axisCount = ReadUInt16BE(aStream);
      value.SetFlags(ReadUInt16BE(aStream));
      value.valueNameID = ReadUInt16BE(aStream);
      for (uint16_t a = 0; a < axisCount; ++a) {
        // Read in a statement of its own, because the order in which call arguments are evaluated
        // is not fixed and the index precedes the value in the stream.
        const uint16_t axisIndex = ReadUInt16BE(aStream);
        value.AddAxisValue(axisAt(axisIndex), FixedToDouble(ReadFixedBE(aStream)));
      }
      continue;
    }
    TVariationAxis& axis = axisAt(ReadUInt16BE(aStream));
    value.SetFlags(ReadUInt16BE(aStream));
    value.valueNameID = ReadUInt16BE(aStream);
    value.AddAxisValue(axis, FixedToDouble(ReadFixedBE(aStream)));
    if (format == 2) {
      value.rangeMinValue = TFixedRec::FromPattern(ReadFixedBE(aStream));
      value.rangeMaxValue = TFixedRec::FromPattern(ReadFixedBE(aStream));
    } else if (format == 3) {
      value.linkedValue = FixedToDouble(ReadFixedBE(aStream));
    }
  }
}

// Only keeps the records and their store: the masters they apply to come from gvar's tuples and
// are made later, in InstantiateMasters.
void TVarImporter::LoadFromStreamMVAR(TStream& aStream) {
  const int64_t start = aStream.Position();
  const TFixedRec version = ReadVersion(aStream);
  if (version.Major != 1)
    RaiseFontExceptionFmt("Unknown MVAR table version (%d.%d)", {int32_t(version.Major), int32_t(version.Minor)});
  ReadUInt16BE(aStream);
  const uint16_t valueRecordSize = ReadUInt16BE(aStream);
  const uint16_t valueRecordCount = ReadUInt16BE(aStream);
  const uint16_t itemVariationStoreOffset = ReadUInt16BE(aStream);
  // A record is a 4-byte tag and two 16-bit indices. The 12 below is the header: 4 bytes of
  // version and four 16-bit fields.
  if (valueRecordSize >= 8) {
    const int64_t count =
        std::min<int64_t>(valueRecordCount, std::max<int64_t>(0, aStream.Size() - start - 12) / valueRecordSize);
    for (int64_t i = 0; i < count; ++i) {
      SeekTo(aStream, start + 12 + valueRecordSize * i);
      auto record = std::make_unique<TMVValueRecord>();
      record->valueTag = ReadTag(aStream);
      record->deltaSetOuterIndex = ReadUInt16BE(aStream);
      record->deltaSetInnerIndex = ReadUInt16BE(aStream);
      fValueRecords->Add(std::move(record));
    }
  }
  if (itemVariationStoreOffset != 0) {
    SeekTo(aStream, start + itemVariationStoreOffset);
    fItemVariationStore->LoadFromStream(aStream, fFontContainer.VariationAxes().Used());
  }
}

// Call it once, after fvar, avar, gvar and MVAR are loaded: the instance coordinates are converted
// in place, so a second run would convert them again.
void TVarImporter::InstantiateMasters() {
  TVariationAxes& axes = fFontContainer.VariationAxes();
  TVarInstances& instances = fFontContainer.VarInstances();
  for (int32_t i = 0; i < instances.Count(); ++i) {
    TVarCoordinates& coordinates = instances.Items(i).Coordinates;
    for (int32_t a = 0; a < coordinates.Count() && a < axes.Count(); ++a)
      coordinates.Items(a) = static_cast<float>(axes.Items(a).UserToDesignSpace(coordinates.Items(a)));
  }
  TFontMasters& masters = fFontContainer.FontMasters();
  // Visits the peak, start and end tuple of every stored variation and passes on the master for
  // that location. Start and end are empty for a variation without an intermediate region and are
  // then left out.
  auto forceAll = [&](auto&& aEach) {
    for (auto& variations : fGlyphVariations)
      for (int32_t h = 0; h < variations->Count(); ++h) {
        const TTupleVariationHeader& header = variations->Items(h);
        for (const TVarTuple* tuple : {&header.PeakTuple(), &header.StartTuple(), &header.EndTuple()})
          if (tuple->Count() > 0)
            aEach(*variations, masters.ForceMaster(*tuple, true));
      }
  };
  // This pass only makes the masters exist. ApplyMVARValues can then adjust the metrics of them
  // all before the second pass generates the first layer.
  forceAll([](TTupleVariationHeaders&, TFontMaster&) {});
  ApplyMVARValues();
  forceAll([](TTupleVariationHeaders& aVariations, TFontMaster& aMaster) { aVariations.GenerateLayer(aMaster); });
}

void TVarImporter::ApplyMVARValues() {
  TFontMasters& masters = fFontContainer.FontMasters();
  if (fValueRecords->Count() > 0 && !fItemVariationStore->IsEmpty())
    for (int32_t m = 0; m < masters.Count(); ++m) {
      TFontMaster& master = masters.Items(m);
      // The deltas count from the default master's values, so that master keeps its own.
      if (master.LayerType() != ltPrimaryMaster || master.IsDefault())
        continue;
      for (int32_t r = 0; r < fValueRecords->Count(); ++r) {
        const TMVValueRecord& record = fValueRecords->Items(r);
        master.Metrics().ProcessDelta(
            record.valueTag,
            fItemVariationStore->GetDelta(master.GetTuple(), record.deltaSetOuterIndex, record.deltaSetInnerIndex));
      }
    }
  masters.InvalidateInstance();
}

void TVarImporter::LoadFromStreamHVAR(TStream& aStream) { LoadMetricVariations(aStream, false); }

void TVarImporter::LoadFromStreamVVAR(TStream& aStream) { LoadMetricVariations(aStream, true); }

// The store is local, since the deltas are applied at once. As long as the default master is the
// only one, nothing changes.
void TVarImporter::LoadMetricVariations(TStream& aStream, bool aVertical) {
  const int64_t start = aStream.Position();
  const TFixedRec version = ReadVersion(aStream);
  if (version.Major != 1)
    return;
  const uint32_t storeOffset = ReadUInt32BE(aStream);
  const uint32_t advanceOffset = ReadUInt32BE(aStream);
  // These two are the offsets of the side bearing maps. They are not used but must be read past,
  // because VVAR's origin offset follows them.
  ReadUInt32BE(aStream);
  ReadUInt32BE(aStream);
  const uint32_t originOffset = aVertical ? ReadUInt32BE(aStream) : 0;
  TItemVariationStore store;
  SeekTo(aStream, start + storeOffset);
  store.LoadFromStream(aStream, fFontContainer.VariationAxes().Used());
  const int32_t glyphs = fFontContainer.Count();
  const int32_t kind = aVertical ? kMetricAdvanceHeight : kMetricAdvanceWidth;
  if (advanceOffset != 0) {
    SeekTo(aStream, start + advanceOffset);
    const auto map = ReadDeltaSetIndexMap(aStream, glyphs);
    for (int32_t g = 0; g < glyphs; ++g)
      ApplyMetricVariation(g, store, map[size_t(g)].first, map[size_t(g)].second, kind);
  } else {
    // Without a map the glyph index is itself the inner index in the first data set: glyph 7 uses
    // (0, 7). This holds for advances alone; without an origin map the vertical origins stay as
    // they are.
    for (int32_t g = 0; g < glyphs; ++g)
      ApplyMetricVariation(g, store, 0, g, kind);
  }
  if (aVertical && originOffset != 0) {
    SeekTo(aStream, start + originOffset);
    const auto map = ReadDeltaSetIndexMap(aStream, glyphs);
    for (int32_t g = 0; g < glyphs; ++g)
      ApplyMetricVariation(g, store, map[size_t(g)].first, map[size_t(g)].second, kMetricVerticalOrigin);
  }
}

// Computes each master's value from the default layer plus the delta at that master's location: an
// advance of 600 with a delta of -40 becomes 560. No layers are created, so a glyph without a
// default layer, or a master in which the glyph has no layer, is left alone.
void TVarImporter::ApplyMetricVariation(int32_t aGlyph, TItemVariationStore& aStore, int32_t aOuter, int32_t aInner,
                                        int32_t aKind) {
  TGlyphLayers& layers = fFontContainer.Glyphs(aGlyph).Layers();
  TFontMaster* defaultMaster = fFontContainer.FontMasters().DefaultMaster();
  TGlyphLayerMaster* base = defaultMaster ? layers.FindByMaster(*defaultMaster) : nullptr;
  if (base == nullptr)
    return;
  TOutlineMetrics& baseMetrics = base->Metrics();
  const int32_t value = aKind == kMetricAdvanceWidth    ? baseMetrics.IntValueAW()
                        : aKind == kMetricAdvanceHeight ? baseMetrics.IntValueAH()
                                                        : baseMetrics.PosTSB();
  TFontMasters& masters = fFontContainer.FontMasters();
  for (int32_t m = 0; m < masters.Count(); ++m) {
    TFontMaster& master = masters.Items(m);
    if (&master == defaultMaster)
      continue;
    TGlyphLayerMaster* layer = layers.FindByMaster(master);
    if (layer == nullptr)
      continue;
    const int32_t varied = value + aStore.GetDelta(master.GetTuple(), aOuter, aInner);
    if (aKind == kMetricAdvanceWidth)
      layer->Metrics().InitAW(varied);
    else if (aKind == kMetricAdvanceHeight)
      layer->Metrics().InitAH(varied);
    else
      layer->Metrics().SetVerticalOffset(varied);
  }
}

// Takes each primary master's angle from its place on the slnt axis. If that axis runs from -12 to
// a default of 0, a master at normalized -1 gets -12. The default master is included, and fonts
// without the axis keep their angles.
void ImportItalicAngles(TFontContainer& aFontContainer) {
  TFontMasters& masters = aFontContainer.FontMasters();
  TVariationAxes& axes = aFontContainer.VariationAxes();
  for (int32_t m = 0; m < masters.Count(); ++m) {
    TFontMaster& master = masters.Items(m);
    if (master.LayerType() != ltPrimaryMaster)
      continue;
    for (int32_t a = 0; a < axes.Used() && a < master.GetTuple().Count(); ++a)
      if (axes.UsedAxis(a).AxisTag == "slnt")
        master.MetricsEx().SetItalicAngle(axes.UsedAxis(a).NormalizedToUser(master.GetTuple().Items(a)));
  }
  // Comes last, so that the caret offsets are calculated with the new angles in place.
  aFontContainer.CalcCaretOffsets();
}

} // namespace qv::fontengine
