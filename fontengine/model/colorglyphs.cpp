/*
 * Holds the layer stack of a colour glyph and the palettes that colour it, and draws and stores
 * them. TColorGlyphs points at layer glyphs it does not own and calls OnChange after each edit of
 * the stack, while selection changes travel through fSelection's callback into fStates and
 * OnSelectionChange. Drawing takes each layer's entry index to TFontPalette::GetColor, which gives
 * a colour for any index, so a stack may name entries the palette lacks. TPalettesList saves and
 * loads the palettes one after another behind a common count, and the version passed to loading
 * picks the stream form.
 */
#include "fontengine/model/colorglyphs.h"

#include "fontengine/base/lists.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/shaping/drawing.h"
#include "foundation/utils/colors.h"

#include <algorithm>

namespace qv::fontengine {

namespace {

// The bytes of one palette colour in either stream form.
constexpr int64_t kColorSize = 4;

} // namespace

// --- TColorGlyphs -----------------------------------------------------------

TColorGlyphs::TColorGlyphs() {
  // The callback captures this, which is one reason the class cannot be copied: a copied callback
  // would report to the first object.
  fSelection.OnChange = [this] {
    fStates.Include(lsSelectionChanged);
    if (OnSelectionChange)
      OnSelectionChange();
  };
}

// fStates is declared after fSelection and so is destroyed before it. Detaching the callback keeps
// a notification during the selection's own teardown from reaching members that are gone.
TColorGlyphs::~TColorGlyphs() { fSelection.OnChange = nullptr; }

void TColorGlyphs::DoChange() {
  if (OnChange)
    OnChange();
}

TColorGlyph& TColorGlyphs::GetItem(int32_t aIndex) const { return OwnedItemAt(fColorGlyphs, aIndex); }

void TColorGlyphs::Add(TGlyphContainer& aGlyph, int32_t aPaletteEntryIndex) {
  fColorGlyphs.push_back(std::make_unique<TColorGlyph>(TColorGlyph{&aGlyph, aPaletteEntryIndex}));
  DoChange();
}

void TColorGlyphs::Insert(int32_t aIndex, TGlyphContainer& aGlyph, int32_t aPaletteEntryIndex) {
  if (aIndex < 0 || aIndex > Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  fColorGlyphs.insert(fColorGlyphs.begin() + aIndex,
                      std::make_unique<TColorGlyph>(TColorGlyph{&aGlyph, aPaletteEntryIndex}));
  DoChange();
}

void TColorGlyphs::Delete(int32_t aIndex) {
  // The call is there for its range check; the result is not used.
  GetItem(aIndex);
  fColorGlyphs.erase(fColorGlyphs.begin() + aIndex);
  DoChange();
}

void TColorGlyphs::Clear() {
  fColorGlyphs.clear();
  // Notifies even when the list was empty already.
  DoChange();
}

void TColorGlyphs::ChangeGlyphOrder(int32_t aFrom, int32_t aTo) {
  GetItem(aFrom);
  GetItem(aTo);
  // aTo is the index the layer has afterwards, counted with the layer taken out. Moving 0 to 2 in
  // A, B, C leaves B, C after the erase and gives B, C, A. Both indexes are checked before
  // anything moves, so a bad one leaves the stack as it was.
  std::unique_ptr<TColorGlyph> moved = std::move(fColorGlyphs[static_cast<size_t>(aFrom)]);
  fColorGlyphs.erase(fColorGlyphs.begin() + aFrom);
  fColorGlyphs.insert(fColorGlyphs.begin() + aTo, std::move(moved));
  DoChange();
}

void TColorGlyphs::SetPaletteEntryIndex(int32_t aIndex, int32_t aPaletteEntryIndex) {
  // The entry index is not checked against a palette; an unknown one is drawn in GetColor's
  // fallback colour.
  GetItem(aIndex).PaletteEntryIndex = aPaletteEntryIndex;
  DoChange();
}

void TColorGlyphs::Assign(const TColorGlyphs& aSource) {
  if (&aSource == this)
    return;
  // Clear and each Add notify separately: copying three layers calls OnChange four times.
  Clear();
  for (const auto& layer : aSource.fColorGlyphs)
    Add(*layer->Glyph, layer->PaletteEntryIndex);
}

bool TColorGlyphs::Contains(const TGlyphContainer& aGlyph) const {
  return std::any_of(fColorGlyphs.begin(), fColorGlyphs.end(), [&](const auto& l) { return l->Glyph == &aGlyph; });
}

bool TColorGlyphs::HasMemberChanges() const {
  // TFontContainer::ProcessChanges asks this to report a colour glyph as changed when only the
  // outline of one of its layers was edited.
  return std::any_of(fColorGlyphs.begin(), fColorGlyphs.end(),
                     [](const auto& l) { return l->Glyph->States.Contains(gsOutlineChanged); });
}

TDoubleRect TColorGlyphs::GetBoundingBox(const TBaseLayer& aLayer) const {
  TDoubleRect box{};
  for (size_t i = 0; i < fColorGlyphs.size(); ++i) {
    const TDoubleRect ink = fColorGlyphs[i]->Glyph->BoundingBoxInk(aLayer);
    // The first ink box replaces the zero box instead of being joined to it, which could pull the
    // origin in: boxes spanning 100 to 200 and 150 to 300 give 100 to 300, not 0 to 300.
    box = i == 0 ? ink : UnionDoubleRect(box, ink);
  }
  return box;
}

void TColorGlyphs::DrawOnBitmap(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOutlineDrawOptions,
                                const TOutlinePositionScaleTransformData& aOutlinePositionScaleTransformData,
                                const TBaseLayer& aLayer, const TFontPalette& aFontPalette) const {
  TOutlineDrawOptions options = aOutlineDrawOptions;
  const TOutlinePositionScaleTransformData position = aOutlinePositionScaleTransformData;
  // The layers draw no background of their own: it goes under all of them.
  DrawGlyphBackground(aCanvas, options, position);
  options.FillBackground = false;
  options.ShowMetrics = false;
  for (const auto& layer : fColorGlyphs) {
    // Without FillOutline the caller's FillColor stays in force for all layers.
    if (options.FillOutline)
      options.FillColor = aFontPalette.GetColor(layer->PaletteEntryIndex);
    // The instance is held in a local so that the layer it gives lives until the drawing on the
    // next line is done.
    const std::unique_ptr<TLayerInstance> instance = layer->Glyph->Layers().InstanceNeededEx(aLayer);
    instance->Layer().Outline().DrawOnBitmap(aCanvas, options, position);
  }
}

// --- TFontPalette -----------------------------------------------------------

uint32_t& TFontPalette::Items(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return fColors[static_cast<size_t>(aIndex)];
}

uint32_t TFontPalette::GetColor(int32_t aEntryIndex) const {
  // Tested before the range, so 0xFFFF means the foreground even in a palette long enough to have
  // an entry at that position.
  if (aEntryIndex == kForegroundPaletteEntry)
    return ForegroundColor;
  if (aEntryIndex >= 0 && aEntryIndex < Count())
    return fColors[static_cast<size_t>(aEntryIndex)];
  return 0xFF000000;
}

bool TFontPalette::IsValidEntry(int32_t aEntryIndex) const {
  return (aEntryIndex >= 0 && aEntryIndex < Count()) || aEntryIndex == kForegroundPaletteEntry;
}

int32_t TFontPalette::FindClosestColor(uint32_t aColor) const {
  // Above the largest possible distance, 3 * 255 * 255 = 195075 against 196608, so the first entry
  // is always taken as a start.
  int64_t best = 0x30000;
  int32_t bestIndex = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    int64_t distance = 0;
    // Shifts 0, 8 and 16 cover blue, green and red; alpha is left out. 0xFF102030 against
    // 0x00102033 gives 3 * 3 = 9.
    for (int shift = 0; shift < 24; shift += 8) {
      const int64_t d = int64_t((aColor >> shift) & 0xFF) - int64_t((fColors[static_cast<size_t>(i)] >> shift) & 0xFF);
      distance += d * d;
    }
    // Strictly less, so the earlier of two equally near entries is kept.
    if (distance < best) {
      best = distance;
      bestIndex = i;
    }
  }
  return bestIndex;
}

void TFontPalette::Assign(const TFontPalette& aSource) {
  ForegroundColor = aSource.ForegroundColor;
  BackgroundColor = aSource.BackgroundColor;
  fColors = aSource.fColors;
}

void TFontPalette::SaveToStream(TStream& aStream) const {
  // Always the form of version 20 and later, so the data must be loaded with such a version. The
  // casts keep the bits: 0xFF000000 is written as a negative Int32 and comes back unchanged.
  WriteInt32(aStream, Count());
  WriteInt32(aStream, static_cast<int32_t>(ForegroundColor));
  WriteInt32(aStream, static_cast<int32_t>(BackgroundColor));
  for (uint32_t color : fColors)
    WriteInt32(aStream, static_cast<int32_t>(color));
}

void TFontPalette::LoadFromStream(TStream& aStream, int32_t aVersion) {
  // The old colours are gone before the first check, so a failed load does not leave the former
  // palette in place.
  Clear();
  int32_t count = 0;
  if (aVersion >= 20) {
    CheckStreamItems(aStream, 3, 4);
    count = ReadInt32(aStream);
    ForegroundColor = static_cast<uint32_t>(ReadInt32(aStream));
    BackgroundColor = static_cast<uint32_t>(ReadInt32(aStream));
  } else {
    // The older header takes 2 + 4 + 4 = 10 bytes, the newer one 3 * 4 = 12.
    CheckStreamItems(aStream, 1, 10);
    count = ReadUInt16BE(aStream);
    ForegroundColor = ColorToOpaqueARGB(ReadUInt32BE(aStream));
    BackgroundColor = ColorToOpaqueARGB(ReadUInt32BE(aStream));
  }
  CheckStreamItems(aStream, count, kColorSize);
  // The lower bound of 0 matters for the signed count of the newer form: a negative one would turn
  // into a huge size_t.
  fColors.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i)
    fColors.push_back(aVersion >= 20 ? static_cast<uint32_t>(ReadInt32(aStream)) : ReadUInt32BE(aStream));
}

// --- TPalettesList ----------------------------------------------------------

TFontPalette& TPalettesList::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

void TFontPalette::Insert(int32_t aIndex, uint32_t aColor) {
  if (aIndex < 0 || aIndex > Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  fColors.insert(fColors.begin() + aIndex, aColor);
}

void TFontPalette::Delete(int32_t aIndex) {
  Items(aIndex);
  fColors.erase(fColors.begin() + aIndex);
}

TFontPalette& TPalettesList::Insert(int32_t aIndex) {
  if (aIndex < 0 || aIndex > Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  // Palettes live on the heap, so the returned reference stays valid while others are added or
  // removed.
  return **fItems.insert(fItems.begin() + aIndex, std::make_unique<TFontPalette>());
}

void TPalettesList::Delete(int32_t aIndex) {
  Items(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

TFontPalette& TPalettesList::Add() {
  fItems.push_back(std::make_unique<TFontPalette>());
  return *fItems.back();
}

bool TPalettesList::ValidEntryIndex(int32_t aEntryIndex) const {
  // The first palette speaks for all, which fits CPAL, where the palettes of a font have the same
  // number of entries.
  return !fItems.empty() && fItems.front()->IsValidEntry(aEntryIndex);
}

void TPalettesList::Assign(const TPalettesList& aSource) {
  if (&aSource == this)
    return;
  Clear();
  for (const auto& palette : aSource.fItems)
    Add().Assign(*palette);
}

void TPalettesList::SaveToStream(TStream& aStream) const {
  WriteUInt16BE(aStream, static_cast<uint32_t>(Count()));
  for (const auto& palette : fItems)
    palette->SaveToStream(aStream);
}

void TPalettesList::LoadFromStream(TStream& aStream, int32_t aVersion) {
  Clear();
  CheckStreamItems(aStream, 1, 2);
  const int32_t count = ReadUInt16BE(aStream);
  // Each palette takes at least its header.
  CheckStreamItems(aStream, count, aVersion >= 20 ? 12 : 10);
  for (int32_t i = 0; i < count; ++i)
    Add().LoadFromStream(aStream, aVersion);
}

} // namespace qv::fontengine
