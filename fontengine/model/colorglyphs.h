#pragma once
// Colour glyphs of the COLR/CPAL kind: a glyph's stack of layer glyphs,
// each filled with a palette entry (0xFFFF: the foreground colour), and the
// font's palettes of ARGB colours (alpha in the top byte).
//
// Palette stream, version 20 and later: Int32 LE count, foreground and
// background, then the colours (all Int32 LE ARGB). Older versions: UInt16
// BE count, foreground and background as Int32 BE Windows colour values,
// then UInt32 BE ARGB colours. A palette list is a UInt16 BE count of
// palettes, each in that form.
#include "fontengine/geometry/selection.h"
#include "fontengine/model/glyphlayers.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TBaseLayer;
class TGlyphCanvas;
class TGlyphContainer;
class TFontPalette;
struct TOutlinePositionScaleTransformData;

inline constexpr int32_t kForegroundPaletteEntry = 0xFFFF;

struct TColorGlyph {
  TGlyphContainer* Glyph = nullptr;
  int32_t PaletteEntryIndex = 0;
};

class TColorGlyphs {
public:
  TColorGlyphs();
  ~TColorGlyphs();
  TColorGlyphs(const TColorGlyphs&) = delete;
  TColorGlyphs& operator=(const TColorGlyphs&) = delete;

  // After every change of the layer list / of the selection.
  std::function<void()> OnChange;
  std::function<void()> OnSelectionChange;

  int32_t Count() const { return static_cast<int32_t>(fColorGlyphs.size()); }
  bool ValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  // The list's index error outside 0 .. Count - 1.
  TColorGlyph& GetItem(int32_t aIndex) const;
  TElementSelection& ColorGlyphSelection() { return fSelection; }
  const TLayerStates& States() const { return fStates; }

  void Add(TGlyphContainer& aGlyph, int32_t aPaletteEntryIndex);
  void Insert(int32_t aIndex, TGlyphContainer& aGlyph, int32_t aPaletteEntryIndex);
  void Delete(int32_t aIndex);
  void Clear();
  void ChangeGlyphOrder(int32_t aFrom, int32_t aTo);
  void SetPaletteEntryIndex(int32_t aIndex, int32_t aPaletteEntryIndex);
  // The same glyph objects and entries.
  void Assign(const TColorGlyphs& aSource);
  bool Contains(const TGlyphContainer& aGlyph) const;
  bool HasMemberChanges() const;
  void ResetStates() { fStates.Clear(); }
  // Union of the layer glyphs' ink boxes at the location; zero without layers.
  TDoubleRect GetBoundingBox(const TBaseLayer& aLayer) const;
  // The layers bottom first, each glyph's outline at aLayer filled (with
  // FillOutline) in its palette colour; the background and metric lines
  // (as the options ask) once before the layers, which then draw neither.
  // The caller's options stay as they are.
  void DrawOnBitmap(TGlyphCanvas& aCanvas, const TOutlineDrawOptions& aOutlineDrawOptions,
                    const TOutlinePositionScaleTransformData& aOutlinePositionScaleTransformData,
                    const TBaseLayer& aLayer, const TFontPalette& aFontPalette) const;

private:
  void DoChange();

  std::vector<std::unique_ptr<TColorGlyph>> fColorGlyphs;
  TElementSelection fSelection;
  TLayerStates fStates;
};

class TFontPalette {
public:
  uint32_t ForegroundColor = 0xFF000000;
  uint32_t BackgroundColor = 0xFFFFFFFF;

  int32_t Count() const { return static_cast<int32_t>(fColors.size()); }
  uint32_t& Items(int32_t aIndex);
  void Add(uint32_t aColor) { fColors.push_back(aColor); }
  void Clear() { fColors.clear(); }
  // The list's index error outside 0 .. Count (insertion) / Count - 1.
  void Insert(int32_t aIndex, uint32_t aColor);
  void Delete(int32_t aIndex);
  // 0xFFFF: the foreground; a valid entry: its colour; else opaque black.
  uint32_t GetColor(int32_t aEntryIndex) const;
  bool IsValidEntry(int32_t aEntryIndex) const;
  // The entry nearest in red, green and blue; the first of equally near
  // ones; 0 for an empty palette.
  int32_t FindClosestColor(uint32_t aColor) const;
  void Assign(const TFontPalette& aSource);
  void SaveToStream(TStream& aStream) const;
  // Clears first. A count beyond the bytes left fails with the stream read
  // error before anything is allocated.
  void LoadFromStream(TStream& aStream, int32_t aVersion);

private:
  std::vector<uint32_t> fColors;
};

class TPalettesList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TFontPalette& Items(int32_t aIndex) const;
  TFontPalette& Add();
  void Clear() { fItems.clear(); }
  // A new, empty palette; the list's index error outside 0 .. Count.
  TFontPalette& Insert(int32_t aIndex);
  void Delete(int32_t aIndex);
  bool ValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  // Whether the first palette has the entry; false without palettes.
  bool ValidEntryIndex(int32_t aEntryIndex) const;
  void Assign(const TPalettesList& aSource);
  void SaveToStream(TStream& aStream) const;
  void LoadFromStream(TStream& aStream, int32_t aVersion);

private:
  std::vector<std::unique_ptr<TFontPalette>> fItems;
};

} // namespace qv::fontengine
