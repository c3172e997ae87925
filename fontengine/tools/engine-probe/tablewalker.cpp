/*
 * Reads one TrueType font into a font container during construction, and can afterwards turn its
 * variation data into masters. Axes load first, then glyphs, then gvar data, since LoadVariations
 * fills lists that LoadGlyphs creates. Table copies each table out of fFile into its own stream,
 * so positions elsewhere count from that table's start. The glyf bytes and their offsets stay in
 * memory so that GlyfEntry can return raw entries later. GenerateMasters is left to the caller.
 */
#include "fontengine/tools/engine-probe/tablewalker.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/model/variationregions.h"

#include <cstdio>

namespace qv::fontengine::probe {

TProbeFont::TProbeFont(const std::string& aFile) : fFont(std::make_unique<TFontContainer>()) {
  fFile.LoadFromFile(aFile);
  LoadAxes();
  LoadGlyphs();
  LoadVariations();
}

// Scans the table directory, whose 16-byte records begin at byte 12, so record 2 sits at 12 + 16 *
// 2 = 44. The first matching tag wins; without a match the result is false and aTable keeps its
// contents.
bool TProbeFont::Table(const char* aTag, TMemoryStream& aTable) {
  fFile.SetPosition(4);
  const uint16_t count = ReadUInt16BE(fFile);
  for (uint16_t i = 0; i < count; ++i) {
    fFile.SetPosition(12 + 16 * int64_t(i));
    const TTag tag = ReadTag(fFile);
    ReadUInt32BE(fFile);
    const uint32_t offset = ReadUInt32BE(fFile), length = ReadUInt32BE(fFile);
    if (tag != aTag)
      continue;
    // The 64-bit sum cannot wrap: in 32 bits, 0xFFFFFFF0 + 0x20 would give 0x10 and pass.
    if (int64_t(offset) + length > fFile.Size())
      RaiseFontExceptionFmt("Table %s lies beyond the file", {std::string(aTag)});
    aTable.Clear();
    if (length)
      aTable.WriteBuffer(static_cast<const uint8_t*>(fFile.Memory()) + offset, length);
    // Callers such as the loca loop read straight away without positioning first.
    aTable.SetPosition(0);
    return true;
  }
  return false;
}

void TProbeFont::LoadAxes() {
  TMemoryStream fvar;
  if (!Table("fvar", fvar))
    return;
  TVariationAxes& axes = fFont->VariationAxes();
  fvar.SetPosition(4);
  const uint16_t axesOffset = ReadUInt16BE(fvar);
  ReadUInt16BE(fvar);
  const uint16_t axisCount = ReadUInt16BE(fvar), axisSize = ReadUInt16BE(fvar);
  const uint16_t instanceCount = ReadUInt16BE(fvar), instanceSize = ReadUInt16BE(fvar);
  for (uint16_t i = 0; i < axisCount; ++i) {
    // Stepping by the stored record size keeps axes aligned even when records are longer than the
    // 20 bytes read here.
    fvar.SetPosition(axesOffset + i * axisSize);
    TVariationAxis& axis = axes.AddVariationAxis(-1);
    axis.InitByTag(ReadTag(fvar));
    axis.minValue = FixedToDouble(ReadFixedBE(fvar));
    axis.defaultValue = FixedToDouble(ReadFixedBE(fvar));
    axis.maxValue = FixedToDouble(ReadFixedBE(fvar));
    axis.axisHidden = (ReadUInt16BE(fvar) & 1) != 0;
    axis.axisNameID = ReadUInt16BE(fvar);
  }
  for (uint16_t i = 0; i < instanceCount; ++i) {
    // Instances follow the axis records, and the extra 4 skips two 16-bit fields before the
    // coordinates. With axesOffset 16, two 20-byte axes and 12-byte instances, instance 1 has its
    // coordinates at 16 + 40 + 12 + 4 = 72.
    fvar.SetPosition(axesOffset + axisCount * axisSize + i * instanceSize + 4);
    TNamedInstance instance;
    for (uint16_t a = 0; a < axisCount; ++a)
      instance.User.push_back(FixedToDouble(ReadFixedBE(fvar)));
    fInstances.push_back(instance);
  }
  TMemoryStream avar;
  if (Table("avar", avar)) {
    // The maps lie back to back in axis order, so each load continues where the previous one
    // stopped.
    avar.SetPosition(8);
    for (int32_t i = 0; i < axes.Count(); ++i)
      axes.Items(i).LoadValueMapsFromStream(avar);
  }
  axes.RebuildIds();
  // The default master stands at the default location of every axis.
  TVarTuple origin;
  for (int32_t i = 0; i < axes.Count(); ++i)
    origin.Add(0);
  fFont->FontMasters().DefaultMaster()->SetTuple(origin);
}

// Values beyond the axis count are ignored.
TVarTuple TProbeFont::Normalize(const std::vector<double>& aUser) const {
  TVarTuple tuple;
  const TVariationAxes& axes = fFont->VariationAxes();
  for (int32_t i = 0; i < axes.Count(); ++i)
    tuple.Add(size_t(i) < aUser.size() ? axes.Items(i).UserToNormalized(aUser[size_t(i)]) : 0.0);
  return tuple;
}

void TProbeFont::LoadGlyphs() {
  TMemoryStream head, maxp, loca, hhea, hmtx;
  if (!Table("head", head) || !Table("maxp", maxp) || !Table("loca", loca) || !Table("glyf", fGlyf) ||
      !Table("hhea", hhea) || !Table("hmtx", hmtx))
    RaiseFontException("Not a TrueType font with glyf data");
  head.SetPosition(18);
  fFont->GlobalMetrics().UnitsPerEm = ReadUInt16BE(head);
  head.SetPosition(50);
  const bool longOffsets = ReadInt16BE(head) != 0;
  maxp.SetPosition(4);
  const uint16_t numGlyphs = ReadUInt16BE(maxp);
  // There is one more offset than glyphs, so the last glyph has an end too. Short offsets are
  // stored halved: 150 means byte 300. The 32-bit counter lets the loop end even with 65535
  // glyphs.
  for (uint32_t i = 0; i <= numGlyphs; ++i)
    fLoca.push_back(longOffsets ? ReadUInt32BE(loca) : uint32_t(ReadUInt16BE(loca)) * 2);
  hhea.SetPosition(34);
  const uint16_t numberOfHMetrics = ReadUInt16BE(hhea);
  TFontMaster& master = *fFont->FontMasters().DefaultMaster();
  for (uint16_t g = 0; g < numGlyphs; ++g) {
    char name[16];
    std::snprintf(name, sizeof name, "g%05u", unsigned(g));
    TGlyphContainer& glyph = fFont->AddGlyph(name);
    TGlyphLayerMaster& layer = glyph.Layers().AddMaster(master);
    glyph.States.Include(gsLoading);
    // An end below the start is raised to it, which makes the entry empty instead of giving it a
    // negative length.
    layer.Outline().LoadFromGlyfStream(fGlyf, g, fLoca[g], std::max(fLoca[g], fLoca[g + 1u]));
    // Glyphs past the last full metric share its advance: with 3 metrics, glyph 10 reads record 2
    // at byte 8.
    hmtx.SetPosition(4 * int64_t(std::min<uint16_t>(g, uint16_t(numberOfHMetrics - 1))));
    const uint16_t advance = ReadUInt16BE(hmtx);
    layer.Metrics().InitAW(advance);
    glyph.States.Exclude(gsLoading);
  }
  // Needs its own pass, because a composite may use a component with a higher index, whose outline
  // the first loop loads later.
  for (int32_t g = 0; g < fFont->Count(); ++g)
    fFont->Glyphs(g).Layers().Items(0).Outline().InitCompositeConnections();
  fVariations.clear();
  // Every glyph gets a list, even without gvar, so glyph indices can be used directly on
  // fVariations.
  for (int32_t g = 0; g < fFont->Count(); ++g)
    fVariations.push_back(std::make_unique<TTupleVariationHeaders>(&fFont->Glyphs(g).Layers()));
}

// An index outside the font throws std::out_of_range through at(); a glyph without data gives an
// empty string.
std::string TProbeFont::GlyfEntry(int32_t aGlyph) {
  const uint32_t start = fLoca.at(size_t(aGlyph)), end = std::max(start, fLoca.at(size_t(aGlyph) + 1));
  std::string bytes(end - start, '\0');
  fGlyf.SetPosition(start);
  fGlyf.Read(bytes.data(), int64_t(bytes.size()));
  return bytes;
}

void TProbeFont::LoadVariations() {
  TMemoryStream gvar;
  if (!Table("gvar", gvar))
    return;
  gvar.SetPosition(4);
  const uint16_t axisCount = ReadUInt16BE(gvar), sharedCount = ReadUInt16BE(gvar);
  const uint32_t sharedOffset = ReadUInt32BE(gvar);
  const uint16_t glyphCount = ReadUInt16BE(gvar), flags = ReadUInt16BE(gvar);
  const uint32_t dataOffset = ReadUInt32BE(gvar);
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i <= glyphCount; ++i)
    offsets.push_back((flags & 1) ? ReadUInt32BE(gvar) : uint32_t(ReadUInt16BE(gvar)) * 2);
  TVarTuples shared;
  gvar.SetPosition(sharedOffset);
  shared.LoadFromStream(gvar, sharedCount, axisCount);
  for (uint32_t g = 0; g < glyphCount && int32_t(g) < fFont->Count(); ++g) {
    // Equal offsets mark a glyph without variations, whose list stays empty.
    if (offsets[g + 1] <= offsets[g])
      continue;
    // Offsets count from dataOffset: with 1000 there and offsets 40 and 90, the data runs from
    // 1040 to 1090.
    gvar.SetPosition(int64_t(dataOffset) + offsets[g]);
    fVariations[g]->LoadFromStream(gvar, shared, int64_t(dataOffset) + offsets[g + 1]);
  }
}

void TProbeFont::GenerateMasters() {
  TFontMasters& masters = fFont->FontMasters();
  for (auto& variations : fVariations)
    for (int32_t h = 0; h < variations->Count(); ++h) {
      const TVarTuple& peak = variations->Items(h).PeakTuple();
      TFontMaster* master = nullptr;
      if (!masters.FindByTuple(peak, master))
        masters.AddMaster(peak);
    }
  // Runs after all masters exist, so a glyph also gets layers at peaks that only other glyphs
  // contributed.
  for (int32_t g = 0; g < fFont->Count(); ++g)
    for (int32_t m = 0; m < masters.Count(); ++m)
      fVariations[size_t(g)]->GenerateLayer(masters.Items(m));
}

} // namespace qv::fontengine::probe
