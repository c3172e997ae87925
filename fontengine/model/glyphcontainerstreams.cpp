// The glyph's stream records: the project glyph record and its pieces
// (expressions, COLR layers in two forms, SVG document), the older
// projects' property and outline pieces, and the glyph data record that
// carries chosen properties into another glyph.
#include "fontengine/base/streams.h"
#include "fontengine/base/tagsettings.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <array>

namespace qv::fontengine {

namespace {

// Reserves aCount 32-bit offsets at the stream's position; Fill writes them
// (counted from the record's start) and moves to the record's end.
class TRecordOffsets {
public:
  // The zeros only hold the place until Fill, so the body starts right behind the table: with
  // aCount 3 its first byte is at offset 12.
  TRecordOffsets(TStream& aStream, int32_t aCount) : fStream(aStream), fStart(aStream.Position()) {
    fValues.assign(size_t(aCount), 0);
    for (int32_t i = 0; i < aCount; ++i)
      WriteInt32(aStream, 0);
  }
  // Offset i := the current position.
  void Mark(int32_t aIndex) { fValues[size_t(aIndex)] = int32_t(fStream.Position() - fStart); }
  // Has to run last, after every Mark, because the table is written from fValues in one go; an
  // index that was not marked goes out as 0.
  void Fill() {
    const int64_t end = fStream.Position();
    fStream.SetPosition(fStart);
    for (int32_t v : fValues)
      WriteInt32(fStream, v);
    fStream.SetPosition(end);
  }

private:
  TStream& fStream;
  // Offsets count from here and not from the stream's beginning, so a record reads back wherever
  // it is embedded.
  int64_t fStart;
  std::vector<int32_t> fValues;
};

void WriteUTF16BE(TStream& aStream, std::string_view aText) { WriteUTF16BEString(aStream, Utf8ToUtf16(aText)); }

std::string ReadUTF16BE(TStream& aStream) { return Utf16ToUtf8(ReadUTF16BEStringChecked(aStream)); }

// The glyph's default master layer, made when the glyph has none yet.
TGlyphLayerMaster& DefaultLayer(TGlyphContainer& aGlyph) {
  // DefaultMaster falls back to the first layer not ignored, so this can be the layer of a master
  // other than the font's default.
  if (TGlyphLayerMaster* layer = aGlyph.Layers().DefaultMaster())
    return *layer;
  // The font must have a default master, as the pointer is dereferenced; false keeps the new layer
  // from being interpolated.
  return aGlyph.Layers().ForceMaster(*aGlyph.Font().FontMasters().DefaultMaster(), false);
}

} // namespace

// --- Pieces ------------------------------------------------------------------------------------

void TGlyphContainer::SaveExpressionsToStream(TStream& aStream) const {
  // No count goes out: the loader reads exactly six strings, so the number of expressions is part
  // of the format.
  for (const std::string& expression : Expressions)
    WriteUnicodeString(aStream, expression);
}

void TGlyphContainer::LoadExpressionsFromStream(TStream& aStream) {
  // Read into a local array first, so a read that fails halfway leaves the glyph's expressions as
  // they were.
  std::array<std::string, 6> expressions;
  for (std::string& expression : expressions)
    expression = ReadUnicodeStringChecked(aStream);
  Expressions = expressions;
}

void TGlyphContainer::SaveColorDataToStream(TStream& aStream) const {
  WriteInt32(aStream, ColorGlyphCount());
  for (int32_t i = 0; i < ColorGlyphCount(); ++i) {
    const TColorGlyph& layer = fColorGlyphs->GetItem(i);
    WriteInt32(aStream, layer.Glyph->GlyphIndex());
    WriteInt32(aStream, layer.PaletteEntryIndex);
  }
}

void TGlyphContainer::LoadColorDataFromStream(TStream& aStream) {
  ClearColorGlyphs();
  // One entry takes 8 bytes, two 32-bit numbers, which bounds the count by the bytes left.
  const int32_t count = ReadCountChecked(aStream, 8);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t glyph = ReadInt32(aStream);
    const int32_t entry = ReadInt32(aStream);
    // Both numbers are read before this test, so a dropped entry still uses up its 8 bytes and the
    // next one starts in the right place.
    if (fFont.ValidGlyphId(glyph) && fFont.ValidPaletteId(entry))
      ColorGlyphs().Add(fFont.Glyphs(glyph), entry);
  }
}

// Gives each layer's glyph by name instead of by index, so the list keeps its meaning in a font
// with another glyph order.
void TGlyphContainer::SaveColorDataToStreamCB(TStream& aStream) const {
  WriteUInt16BE(aStream, uint32_t(ColorGlyphCount()));
  for (int32_t i = 0; i < ColorGlyphCount(); ++i) {
    const TColorGlyph& layer = fColorGlyphs->GetItem(i);
    WriteUTF16BE(aStream, layer.Glyph->Name());
    WriteUInt32BE(aStream, uint32_t(layer.PaletteEntryIndex));
  }
}

void TGlyphContainer::LoadColorDataFromStreamCB(TStream& aStream) {
  ClearColorGlyphs();
  const uint16_t count = ReadUInt16BEChecked(aStream);
  // The count is checked against 6 bytes per item, four of them the palette entry, before any item
  // is read.
  CheckStreamItems(aStream, count, 6);
  for (uint16_t i = 0; i < count; ++i) {
    const std::string name = ReadUTF16BE(aStream);
    const int32_t entry = int32_t(ReadUInt32BEChecked(aStream));
    TGlyphContainer* glyph = nullptr;
    // A name the font does not have drops the layer, but an invalid palette entry keeps it with
    // entry 0; the index form drops the layer in both cases.
    if (fFont.GlyphByName(name, glyph) && glyph)
      ColorGlyphs().Add(*glyph, fFont.ValidPaletteId(entry) ? entry : 0);
  }
}

// --- Project glyph record ------------------------------------------------------------------------

void TGlyphContainer::SaveGlyphToStreamRC14(TStream& aStream) {
  // Slot 0 is the record's end, slot 1 the layers and slot 2 the colour data, the order in which
  // the loader reads them.
  TRecordOffsets offsets(aStream, 3);
  // A time before 1904 (never changed) goes as 0, which reads back as 1904
  // and is written as 0 again.
  WriteInt64(aStream, std::max<int64_t>(DateTimeToLongDateTime(LastChange), 0));
  WriteUTF16BE(aStream, fName);
  WriteUTF16BE(aStream, GlyphNote);
  TagObject().SaveToStream(aStream);
  WriteUInt16(aStream, fOTType);
  WriteUInt16(aStream, uint16_t(fLigaCompCount));
  WriteUInt16(aStream, uint16_t(fExportOptions.Bits()));
  WriteByte(aStream, fAutoAttach ? 1 : 0);
  SaveExpressionsToStream(aStream);
  offsets.Mark(1);
  fLayers.SaveToStreamRC14(aStream);
  offsets.Mark(2);
  SaveColorDataToStream(aStream);
  ColorSVGDocumentToStreamEx(aStream);
  // The end is marked last although it has slot 0; it lets the loader step over whatever it did
  // not read.
  offsets.Mark(0);
  offsets.Fill();
}

void TGlyphContainer::LoadGlyphFromStreamRC14(TStream& aStream, int32_t aVersion) {
  const int64_t start = aStream.Position();
  const int32_t end = ReadInt32Checked(aStream);
  const int32_t layers = ReadInt32Checked(aStream);
  const int32_t color = ReadInt32Checked(aStream);
  // Every offset must land inside the stream before anything changes.
  for (int32_t offset : {end, layers, color})
    if (offset < 0 || start + offset > aStream.Size())
      FailStreamRead();
  LastChange = LongDateTimeToDateTime(ReadInt64Checked(aStream));
  fName = ReadUTF16BE(aStream);
  GlyphNote = ReadUTF16BE(aStream);
  NeedBytes(aStream, 6);
  TagObject().LoadFromStream(aStream);
  // Three 16-bit numbers and one byte make the 7 bytes that the unchecked reads below take.
  NeedBytes(aStream, 7);
  SetOTType(static_cast<TGlyphOpenTypeType>(ReadUInt16(aStream)));
  SetLigaCompCount(ReadUInt16(aStream));
  SetExportOptions(TGlyphExportOptions::FromBits(ReadUInt16(aStream)));
  SetAutoAttach(ReadByte(aStream) != 0);
  if (aVersion >= 6)
    LoadExpressionsFromStream(aStream);
  // Going by offset and not reading on makes the layers independent of what came before, such as
  // expressions left unread for versions below 6.
  SeekChecked(aStream, start + layers);
  fLayers.LoadGlyphFromStreamRC14(aStream, aVersion);
  SeekChecked(aStream, start + color);
  // From version 8 on the colour layers name their glyph by index, before that by glyph name.
  if (aVersion >= 8)
    LoadColorDataFromStream(aStream);
  else
    LoadColorDataFromStreamCB(aStream);
  ColorSVGDocumentFromStreamEx(aStream);
  SeekChecked(aStream, start + end);
}

// --- Older projects ------------------------------------------------------------------------------

void TGlyphContainer::LoadPropertiesFromStreamRC13(TStream& aStream, int32_t aVersion) {
  SetName(ReadUTF16BE(aStream));
  // The tag index is stored plus one, which leaves 0 for no tag: 5 in the stream is index 4.
  const int32_t tag = ReadInt32Checked(aStream);
  if (tag == 0)
    TagObject().SetTagType(ttNone);
  else
    TagObject().SetTagIndex(tag - 1);
  if (aVersion >= 2) {
    SetOTType(static_cast<TGlyphOpenTypeType>(ReadInt32Checked(aStream) & 0xFF));
    fLigaCompCount = ReadInt32Checked(aStream);
  }
  if (aVersion >= 3) {
    // The reads in one declaration run from left to right, as the stream needs; as arguments of a
    // call their order would be open.
    const int32_t lsb = ReadInt32BEChecked(aStream), aw = ReadInt32BEChecked(aStream);
    const int32_t tsb = ReadInt32BEChecked(aStream), ah = ReadInt32BEChecked(aStream);
    TOutlineMetrics& metrics = DefaultLayer(*this).Metrics();
    metrics.InitMetricsRC13(lsb, aw);
    metrics.InitVerticalMetrics(tsb, ah);
  }
  if (aVersion >= 4)
    SetExportOptions(TGlyphExportOptions::FromBits(ReadUInt16BEChecked(aStream)));
  if (aVersion >= 5)
    SetAutoAttach(ReadByteChecked(aStream) != 0);
  if (aVersion >= 6) {
    // Goes with the first three slots of Expressions, in this order; the other slots are not
    // touched.
    const TExpressionDestination targets[3] = {edLSB, edRSB, edAW};
    for (int32_t i = 0; i < 3; ++i) {
      Expressions[size_t(i)] = ReadUTF16BE(aStream);
      // An empty expression leaves the metric's target as it is.
      if (!Expressions[size_t(i)].empty())
        DefaultLayer(*this).Metrics().SetTarget(targets[i], etGlyph);
    }
  }
}

void TGlyphContainer::LoadGlyphOutlineFromProjectStreamRC13(TStream& aStream, int32_t aVersion) {
  TGlyphLayerMaster& layer = DefaultLayer(*this);
  layer.Outline().LoadFromProjectStream(aStream, aVersion);
  // The selection holds indexes into the outline that was just replaced.
  layer.Selection().Clear();
  // Only these early records carry the metrics behind the outline; from version 3 on
  // LoadPropertiesFromStreamRC13 reads them.
  if (aVersion <= 1) {
    const int32_t lsb = ReadInt32BEChecked(aStream), aw = ReadInt32BEChecked(aStream);
    layer.Metrics().InitMetrics(lsb, aw, true);
  }
}

// --- Glyph data record ---------------------------------------------------------------------------

namespace {

// The values are the slots of the offset table, so their order is part of the format, and both the
// writer's and the reader's table size of 9 must follow a change here.
enum TDataPart { dpEnd, dpName, dpNote, dpType, dpAutoAttach, dpExpressions, dpCodePoints, dpColor, dpSVG };

} // namespace

void TGlyphContainer::SaveInstanceToUniversalStream(TStream& aStream, const TBaseLayer& aBaseLayer) {
  const int64_t start = aStream.Position();
  WriteInt32(aStream, 0);
  WriteInt32(aStream, 0);
  const int32_t layerOffset = int32_t(aStream.Position() - start);
  // The instance is a temporary that lives to the end of this statement, long enough for the
  // interpolated layer it may own.
  fLayers.InstanceNeededEx(aBaseLayer)->Layer().SaveToUniversalStream(aStream);
  const int32_t anchorsOffset = int32_t(aStream.Position() - start);
  fFont.FeatureSet().GlyphAnchors().SaveToUniversalStreamInstance(*this, aBaseLayer, aStream);
  const int64_t end = aStream.Position();
  aStream.SetPosition(start);
  WriteInt32(aStream, layerOffset);
  WriteInt32(aStream, anchorsOffset);
  aStream.SetPosition(end);
}

void TGlyphContainer::LoadInstanceFromUniversalStream(TStream& aStream, TFontMaster& aBaseLayer, bool aSameFont,
                                                      double aScale, TGlyphPropertyFlags aGlyphPropertyFlags,
                                                      TMetricsPropertyFlags aMetricsPropertyFlags) {
  const int64_t start = aStream.Position();
  const int32_t layerOffset = ReadInt32Checked(aStream);
  const int32_t anchorsOffset = ReadInt32Checked(aStream);
  // A missing layer is added without interpolation, since its contents come from the stream.
  TGlyphLayerMaster* layer = fLayers.FindByMaster(aBaseLayer);
  if (!layer)
    layer = &fLayers.ForceMaster(aBaseLayer, false);
  SeekChecked(aStream, start + layerOffset);
  layer->LoadFromUniversalStream(aStream, aSameFont, aScale, aGlyphPropertyFlags, aMetricsPropertyFlags);
  // The record has no end offset, so where the stream stands afterwards depends on whether the
  // anchors were read.
  if (aGlyphPropertyFlags.Contains(gpAnchors)) {
    SeekChecked(aStream, start + anchorsOffset);
    fFont.FeatureSet().GlyphAnchors().LoadFromUniversalStreamInstance(*this, aBaseLayer, aScale, aStream);
  }
}

void TGlyphContainer::SaveGlyphDataToStream(TStream& aStream) {
  TRecordOffsets offsets(aStream, 9);
  offsets.Mark(dpName);
  WriteUnicodeString(aStream, fName);
  offsets.Mark(dpNote);
  WriteUnicodeString(aStream, GlyphNote);
  // The tag and the export options have no slot of their own: they belong to the note's part and
  // are read right after it.
  TagObject().SaveToStream(aStream);
  WriteUInt16(aStream, uint16_t(fExportOptions.Bits()));
  offsets.Mark(dpType);
  WriteByte(aStream, fOTType);
  WriteUInt16(aStream, uint16_t(fLigaCompCount));
  offsets.Mark(dpAutoAttach);
  WriteByte(aStream, fAutoAttach ? 1 : 0);
  offsets.Mark(dpExpressions);
  SaveExpressionsToStream(aStream);
  offsets.Mark(dpCodePoints);
  fCodepoints.SaveToStream(aStream);
  offsets.Mark(dpColor);
  SaveColorDataToStreamCB(aStream);
  offsets.Mark(dpSVG);
  ColorSVGDocumentToStreamEx(aStream);
  offsets.Mark(dpEnd);
  offsets.Fill();
}

void TGlyphContainer::LoadGlyphDataFromStream(TStream& aStream, TGlyphPropertyFlags aGlyphPropertyFlags,
                                              TCharacterPropertyFlag aCharacterPropertyFlag) {
  const int64_t start = aStream.Position();
  std::array<int32_t, 9> offsets{};
  for (int32_t& offset : offsets) {
    offset = ReadInt32Checked(aStream);
    if (offset < 0 || start + offset > aStream.Size())
      FailStreamRead();
  }
  // Each part is reached through its offset, so parts whose flag is not set are simply skipped.
  auto seek = [&](TDataPart aPart) { SeekChecked(aStream, start + offsets[aPart]); };
  if (aGlyphPropertyFlags.Contains(gpfName)) {
    seek(dpName);
    const std::string name = ReadUnicodeStringChecked(aStream);
    // Another glyph of this font may already have the name, so the name that ForceUniqueGlyphName
    // returns is used.
    SetName(fFont.ForceUniqueGlyphName(this, name));
  }
  if (aGlyphPropertyFlags.Contains(gpNoteTagExport)) {
    seek(dpNote);
    GlyphNote = ReadUnicodeStringChecked(aStream);
    NeedBytes(aStream, 6);
    // Read into a temporary object, because an index tag refers to a tag list: its colour goes
    // through ForceColor to get the index set here.
    TTagObject tag(&fFont.Tags());
    tag.LoadFromStream(aStream);
    if (tag.TagType() == ttIndex)
      TagObject().SetTagIndex(fFont.Tags().ForceColor(tag.GetTagColor()));
    else
      TagObject().Assign(tag);
    SetExportOptions(TGlyphExportOptions::FromBits(ReadUInt16Checked(aStream)));
  }
  if (aGlyphPropertyFlags.Contains(gpType)) {
    seek(dpType);
    SetOTType(static_cast<TGlyphOpenTypeType>(ReadByteChecked(aStream)));
    SetLigaCompCount(ReadUInt16Checked(aStream));
  }
  if (aGlyphPropertyFlags.Contains(gpAllLayers)) {
    seek(dpAutoAttach);
    SetAutoAttach(ReadByteChecked(aStream) != 0);
  }
  if (aGlyphPropertyFlags.Contains(gpExpressions)) {
    seek(dpExpressions);
    LoadExpressionsFromStream(aStream);
  }
  seek(dpCodePoints);
  TIntegerList codePoints;
  NeedBytes(aStream, 4);
  codePoints.LoadFromStream(aStream);
  switch (aCharacterPropertyFlag) {
  // Characters already mapped in the font stay where they are; only code points without a glyph
  // come to this one.
  case cpfKeep:
    for (int32_t codePoint : codePoints.Values())
      if (fFont.GlyphIndexByCodepoint(codePoint) < 0)
        fFont.AddCharacter(codePoint, fIndex);
    break;
  // Afterwards the glyph has exactly the record's code points. With U+0041 on the glyph and U+0042
  // in the record, only U+0042 remains, taken from any glyph that had it.
  case cpfOverrule:
    fFont.DeleteCharactersByCodepoint(codePoints);
    fFont.DeleteByGlyph(*this);
    fFont.AddCharacters(codePoints, fIndex);
    break;
  // Takes the code points from other glyphs too but keeps the glyph's own: the same example ends
  // with both U+0041 and U+0042.
  case cpfAdd:
    fFont.DeleteCharactersByCodepoint(codePoints);
    fFont.AddCharacters(codePoints, fIndex);
    break;
  case cpfNone:
    break;
  }
  if (aGlyphPropertyFlags.Contains(gpOutlineColor)) {
    seek(dpColor);
    LoadColorDataFromStreamCB(aStream);
    seek(dpSVG);
    ColorSVGDocumentFromStreamEx(aStream);
  }
  // Leaves the stream behind the record whatever parts were read.
  seek(dpEnd);
}

} // namespace qv::fontengine
