#pragma once
// The colour-font tables: 'COLR' version 0 (base glyphs and their layers),
// 'CPAL' (palettes of 32-bit colour records) and 'SVG ' (one document per
// glyph range, plain or gzip-compressed), and the import that turns them
// into palettes, colour layers and per-glyph SVG documents for the font.
#include "fontengine/base/fonttable.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::fontengine {

class TPalettesList;

struct TColrBaseGlyph {
  uint16_t GlyphIndex = 0;
  uint16_t FirstLayerIndex = 0;
  uint16_t NumLayers = 0;
};

struct TColrGlyphLayer {
  uint16_t GlyphIndex = 0;
  uint16_t PaletteIndex = 0;
};

class TTableCOLR : public TFontTable {
public:
  explicit TTableCOLR(std::string_view aTableTag = "COLR");

  // Version 0 is read, version 1 is accepted and stays empty, others raise
  // "Unknown COLR table version (%d)". Record counts are bounded by the
  // bytes that hold them.
  void LoadFromStream(TStream& aStream) override;
  // Only a version-0 table writes anything.
  void SaveToStream(TStream& aStream) override;
  bool IsEmpty() override { return BaseGlyphs.empty(); }
  void Clear();

  uint16_t FVersion = 0;
  std::vector<TColrBaseGlyph> BaseGlyphs;
  std::vector<TColrGlyphLayer> GlyphLayers;
};

class TTableCPAL : public TFontTable {
public:
  explicit TTableCPAL(std::string_view aTableTag = "CPAL");

  // Versions 0 and 1 ("Unknown CPAL table version (%d)" for others); the
  // version-1 arrays are not read.
  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;
  void Clear();

  uint16_t FVersion = 0;
  uint16_t NumPaletteEntries = 0;
  std::vector<uint16_t> Palettes;  // first colour record index per palette
  std::vector<uint32_t> Colors;    // bytes blue, green, red, alpha as one little-endian value
};

struct TSVGDocument {
  uint16_t StartGlyphID = 0;
  uint16_t EndGlyphID = 0;
  std::string Document;  // uncompressed
};

// An inflated document larger than this is dropped with a warning.
inline constexpr size_t kMaxSVGDocumentSize = 32u << 20;

class TTableSVG : public TFontTable {
public:
  explicit TTableSVG(std::string_view aTableTag = "SVG ");

  // "Unknown SVG table version (%d)" for a version other than 0. Records
  // whose bytes lie outside the table and documents that do not inflate are
  // skipped with a warning.
  void LoadFromStream(TStream& aStream) override;
  // Every document deflated as gzip on its own.
  void SaveToStream(TStream& aStream) override;
  bool IsEmpty() override { return SVGDocuments.empty(); }
  void Clear() { SVGDocuments.clear(); }
  // The document for one glyph, its root's "id" set to "glyph" and the
  // index; text that is no XML is stored as it is.
  void AddDocument(int32_t aGlyphIndex, std::string_view aColorSVGDocument);

  uint16_t fVersion = 0;
  std::vector<TSVGDocument> SVGDocuments;
};

// What the colour import hands to the font besides the palettes.
struct TColorImportResult {
  struct TLayer {
    int32_t BaseGlyph = 0;
    int32_t LayerGlyph = 0;
    int32_t PaletteEntry = 0;
  };
  struct TSvg {
    int32_t Glyph = 0;
    std::string Document;
  };
  std::vector<TLayer> Layers;
  std::vector<TSvg> SvgDocuments;
};

// Appends one palette per CPAL palette; "Palette entries run past the colour
// records" (FontException) when a palette reaches beyond them.
void ImportPalettes(const TTableCPAL& aCpal, TPalettesList& aPalettes);
// Layers whose glyphs are valid glyph indexes and whose palette entry is
// valid in aPalettes, in order.
void ImportColorLayers(const TTableCOLR& aColr, int32_t aNumberOfGlyphs, const TPalettesList& aPalettes,
                       TColorImportResult& aResult);
// Each document goes to the first glyph of its range; a root "id" of
// "glyph<index>" is removed, text that is no XML stays as it is.
void ImportSVGDocuments(const TTableSVG& aSvg, int32_t aNumberOfGlyphs, TColorImportResult& aResult);

} // namespace qv::fontengine
