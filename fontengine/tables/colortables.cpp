/*
 * Reads and writes three colour-font tables and turns their records into palettes, layers and
 * documents for a font. Each loader empties its lists, seeks to the stored offsets and cuts the
 * stored counts to what the stream can hold, so a short table yields fewer records. References
 * from one record to another are not checked while loading; the import functions do that.
 * ImportPalettes has to run before ImportColorLayers, because a layer is kept only when its entry
 * is valid in the palettes passed in. SVG documents are held inflated in memory and compressed
 * again on saving.
 */
#include "fontengine/tables/colortables.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/tables/fonttables.h"

#include <pugixml.hpp>
#include <zlib.h>

#include <algorithm>
#include <sstream>

namespace qv::fontengine {

namespace {

// A count just read, bounded by the items of aItemSize bytes that follow it.
int64_t CountLeft(TStream& s, int64_t aCount, int64_t aItemSize) {
  // The count has been read before the call, so the remaining bytes start right behind it. The
  // division drops a partial last item: 30 bytes left at 12 each allow 2.
  return std::clamp<int64_t>(aCount, 0, StreamRemaining(s) / aItemSize);
}

// Like CountLeft, but for items at an absolute position, so it can run before the seek. A position
// past the end leaves 0 bytes and gives 0 items. With size 40, position 14 and 6-byte items, a
// count of 10 becomes 4, since 26 / 6 is 4.
int64_t FitCount(TStream& s, int64_t aPosition, int64_t aCount, int64_t aItemSize) {
  const int64_t left = std::max<int64_t>(s.Size() - aPosition, 0);
  return std::clamp<int64_t>(aCount, 0, left / aItemSize);
}

bool IsGzip(std::string_view b) {
  return b.size() >= 3 && uint8_t(b[0]) == 0x1F && uint8_t(b[1]) == 0x8B && uint8_t(b[2]) == 0x08;
}

// Inflates a gzip stream; false when it is damaged or inflates past the cap.
bool Gunzip(std::string_view aIn, std::string& aOut, bool& aTooLarge) {
  aOut.clear();
  aTooLarge = false;
  z_stream z{};
  // 31 is the largest window (15) plus 16, which makes zlib expect a gzip header and trailer
  // instead of its own wrapper.
  if (inflateInit2(&z, 31) != Z_OK)
    return false;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aIn.data()));
  z.avail_in = static_cast<uInt>(aIn.size());
  char buffer[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END)
      break;
    aOut.append(buffer, sizeof buffer - z.avail_out);
    // Tested after every chunk, so a small input that inflates enormously is stopped at most one
    // 16 KB buffer past the cap.
    if (aOut.size() > kMaxSVGDocumentSize) {
      aTooLarge = true;
      break;
    }
    // Unused output space with no input left means inflate has nothing more to give. A full buffer
    // does not end the loop, because zlib may still hold output for the next pass.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0)
      break;  // the input ended early
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END && !aTooLarge;
}

std::string Gzip(std::string_view aIn) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  // The output is sized for the worst case up front, which lets one deflate call with Z_FINISH
  // complete the stream without a loop.
  std::string out(deflateBound(&z, static_cast<uLong>(aIn.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aIn.data()));
  z.avail_in = static_cast<uInt>(aIn.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The default options drop the XML declaration and the doctype. Both are kept here so that parsing
// and serialising a document does not lose them.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration | pugi::parse_doctype;

std::string Serialise(const pugi::xml_document& aDoc) {
  std::ostringstream out;
  // Raw format adds no indentation or line breaks. The second flag only stops pugixml from adding
  // a declaration of its own; one that was parsed is still written.
  aDoc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

} // namespace

// --- COLR -------------------------------------------------------------------------------

TTableCOLR::TTableCOLR(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableCOLR", "COLR", aTableTag);
}

void TTableCOLR::Clear() {
  BaseGlyphs.clear();
  GlyphLayers.clear();
}

void TTableCOLR::LoadFromStream(TStream& s) {
  Clear();
  s.SetPosition(0);
  FVersion = ReadUInt16BE(s);
  // Returning with empty lists makes IsEmpty true, and the kept version number makes SaveToStream
  // write nothing.
  if (FVersion == 1)
    return;
  if (FVersion != 0)
    RaiseFontExceptionFmt("Unknown COLR table version (%d)", {FVersion});
  const uint16_t numBase = ReadUInt16BE(s);
  const uint32_t baseOffset = ReadUInt32BE(s);
  const uint32_t layerOffset = ReadUInt32BE(s);
  const uint16_t numLayers = ReadUInt16BE(s);
  const int64_t bases = FitCount(s, baseOffset, numBase, 6);
  s.SetPosition(baseOffset);
  for (int64_t i = 0; i < bases; ++i) {
    TColrBaseGlyph b;
    b.GlyphIndex = ReadUInt16BE(s);
    b.FirstLayerIndex = ReadUInt16BE(s);
    b.NumLayers = ReadUInt16BE(s);
    BaseGlyphs.push_back(b);
  }
  const int64_t layers = FitCount(s, layerOffset, numLayers, 4);
  s.SetPosition(layerOffset);
  for (int64_t i = 0; i < layers; ++i) {
    TColrGlyphLayer l;
    l.GlyphIndex = ReadUInt16BE(s);
    l.PaletteIndex = ReadUInt16BE(s);
    GlyphLayers.push_back(l);
  }
}

void TTableCOLR::SaveToStream(TStream& s) {
  if (FVersion != 0)
    return;
  WriteUInt16BE(s, 0);
  WriteUInt16BE(s, uint32_t(BaseGlyphs.size()));
  WriteUInt32BE(s, 14);
  // The header takes 14 bytes (2 + 2 + 4 + 4 + 2) and the base glyphs follow directly. With 3 of
  // them the layers start at 14 + 18 = 32.
  WriteUInt32BE(s, uint32_t(14 + 6 * BaseGlyphs.size()));
  WriteUInt16BE(s, uint32_t(GlyphLayers.size()));
  for (const auto& b : BaseGlyphs) {
    WriteUInt16BE(s, b.GlyphIndex);
    WriteUInt16BE(s, b.FirstLayerIndex);
    WriteUInt16BE(s, b.NumLayers);
  }
  for (const auto& l : GlyphLayers) {
    WriteUInt16BE(s, l.GlyphIndex);
    WriteUInt16BE(s, l.PaletteIndex);
  }
}

// --- CPAL -------------------------------------------------------------------------------

TTableCPAL::TTableCPAL(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableCPAL", "CPAL", aTableTag);
}

void TTableCPAL::Clear() {
  NumPaletteEntries = 0;
  Palettes.clear();
  Colors.clear();
}

void TTableCPAL::LoadFromStream(TStream& s) {
  Clear();
  s.SetPosition(0);
  FVersion = ReadUInt16BE(s);
  if (FVersion > 1)
    RaiseFontExceptionFmt("Unknown CPAL table version (%d)", {FVersion});
  NumPaletteEntries = ReadUInt16BE(s);
  const uint16_t numPalettes = ReadUInt16BE(s);
  const uint16_t numColors = ReadUInt16BE(s);
  const uint32_t colorsOffset = ReadUInt32BE(s);
  // Without entries, palettes or colours there is nothing to index, so both lists stay empty.
  // NumPaletteEntries keeps the value read.
  if (NumPaletteEntries == 0 || numPalettes == 0 || numColors == 0)
    return;
  const int64_t palettes = FitCount(s, 12, numPalettes, 2);
  for (int64_t i = 0; i < palettes; ++i)
    Palettes.push_back(ReadUInt16BE(s));
  // If the records are cut short here, a palette that needs the lost ones is rejected later by
  // ImportPalettes.
  const int64_t colors = FitCount(s, colorsOffset, numColors, 4);
  s.SetPosition(colorsOffset);
  for (int64_t i = 0; i < colors; ++i)
    Colors.push_back(ReadCardinal(s));
}

void TTableCPAL::SaveToStream(TStream& s) {
  if (FVersion != 0)
    return;
  WriteUInt16BE(s, 0);
  WriteUInt16BE(s, NumPaletteEntries);
  WriteUInt16BE(s, uint32_t(Palettes.size()));
  WriteUInt16BE(s, uint32_t(Colors.size()));
  // The palette indexes follow the 12-byte header and the colours follow them, so 2 palettes put
  // the colours at 16.
  WriteUInt32BE(s, uint32_t(12 + 2 * Palettes.size()));
  for (uint16_t p : Palettes)
    WriteUInt16BE(s, p);
  for (uint32_t c : Colors)
    WriteCardinal(s, c);
}

// --- SVG ---------------------------------------------------------------------------------

TTableSVG::TTableSVG(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableSVG", "SVG ", aTableTag);
}

void TTableSVG::LoadFromStream(TStream& s) {
  Clear();
  s.SetPosition(0);
  fVersion = ReadUInt16BE(s);
  if (fVersion != 0)
    RaiseFontExceptionFmt("Unknown SVG table version (%d)", {fVersion});
  const int64_t list = ReadUInt32BE(s);
  const int64_t size = s.Size();
  s.SetPosition(list);
  const int64_t records = CountLeft(s, ReadUInt16BE(s), 12);
  for (int64_t i = 0; i < records; ++i) {
    // The seek is repeated for each record because reading the previous document moved the stream
    // away from the record list.
    s.SetPosition(list + 2 + 12 * i);
    TSVGDocument doc;
    doc.StartGlyphID = ReadUInt16BE(s);
    doc.EndGlyphID = ReadUInt16BE(s);
    // Document offsets count from the start of the list, not of the table. The 64-bit sums cannot
    // wrap, so the range test below holds for any stored values, and it runs before memory for the
    // document is allocated.
    const int64_t offset = list + ReadUInt32BE(s);
    const int64_t length = ReadUInt32BE(s);
    if (offset + length > size) {
      TWarningCollector::AddFmt("SVG document of glyph %d lies outside the table", {doc.StartGlyphID});
      continue;
    }
    std::string bytes(size_t(length), '\0');
    s.SetPosition(offset);
    if (length > 0)
      s.ReadBuffer(bytes.data(), length);
    if (IsGzip(bytes)) {
      bool tooLarge = false;
      if (!Gunzip(bytes, doc.Document, tooLarge)) {
        if (tooLarge)
          TWarningCollector::AddFmt("SVG document of glyph %d is larger than %d bytes when inflated",
                                    {doc.StartGlyphID, int64_t(kMaxSVGDocumentSize)});
        else
          TWarningCollector::AddFmt("SVG document of glyph %d does not inflate", {doc.StartGlyphID});
        continue;
      }
    } else {
      doc.Document = std::move(bytes);
    }
    SVGDocuments.push_back(std::move(doc));
  }
}

void TTableSVG::SaveToStream(TStream& s) {
  // Compression comes first because the records, which precede the data, need every packed size.
  std::vector<std::string> packed;
  for (const auto& d : SVGDocuments)
    packed.push_back(Gzip(d.Document));
  WriteUInt16BE(s, 0);
  WriteUInt32BE(s, 10);
  WriteUInt32BE(s, 0);
  WriteUInt16BE(s, uint32_t(SVGDocuments.size()));
  // The first document follows the count and the records. With 2 documents it starts at 2 + 24 =
  // 26 from the list, and if it packs to 100 bytes the second starts at 126.
  uint32_t offset = 2 + 12 * uint32_t(SVGDocuments.size());
  for (size_t i = 0; i < SVGDocuments.size(); ++i) {
    WriteUInt16BE(s, SVGDocuments[i].StartGlyphID);
    WriteUInt16BE(s, SVGDocuments[i].EndGlyphID);
    WriteUInt32BE(s, offset);
    WriteUInt32BE(s, uint32_t(packed[i].size()));
    offset += uint32_t(packed[i].size());
  }
  for (const auto& p : packed)
    s.WriteBuffer(p.data(), int64_t(p.size()));
}

void TTableSVG::AddDocument(int32_t aGlyphIndex, std::string_view aColorSVGDocument) {
  TSVGDocument doc;
  doc.StartGlyphID = doc.EndGlyphID = static_cast<uint16_t>(aGlyphIndex);
  pugi::xml_document xml;
  // The root id names the glyph the document draws, so an existing id is overwritten. Parsing
  // without error is not enough; there must also be a root element to carry the id.
  if (xml.load_buffer(aColorSVGDocument.data(), aColorSVGDocument.size(), kParseOptions) &&
      xml.document_element()) {
    auto root = xml.document_element();
    auto id = root.attribute("id");
    if (!id)
      id = root.append_attribute("id");
    id.set_value(("glyph" + std::to_string(aGlyphIndex)).c_str());
    doc.Document = Serialise(xml);
  } else {
    doc.Document = std::string(aColorSVGDocument);
  }
  SVGDocuments.push_back(std::move(doc));
}

// --- Import ------------------------------------------------------------------------------

void ImportPalettes(const TTableCPAL& aCpal, TPalettesList& aPalettes) {
  for (uint16_t first : aCpal.Palettes) {
    // The sum is taken as size_t so it cannot wrap at 16 bits. A palette starting at 4 with 3
    // entries needs 7 colours and raises if there are 6. Palettes added before the failing one
    // stay in aPalettes.
    if (size_t{first} + aCpal.NumPaletteEntries > aCpal.Colors.size())
      RaiseFontException("Palette entries run past the colour records");
    auto& palette = aPalettes.Add();
    for (uint16_t e = 0; e < aCpal.NumPaletteEntries; ++e)
      palette.Add(aCpal.Colors[size_t(first) + e]);
  }
}

void ImportColorLayers(const TTableCOLR& aColr, int32_t aNumberOfGlyphs, const TPalettesList& aPalettes,
                       TColorImportResult& aResult) {
  for (const auto& base : aColr.BaseGlyphs) {
    if (base.GlyphIndex >= aNumberOfGlyphs || base.NumLayers == 0)
      continue;
    // The end is computed as size_t because a first index near 65535 plus the count would not fit
    // 16 bits. A base glyph whose layers run past the list keeps those that exist; an invalid
    // layer is skipped on its own.
    for (size_t i = base.FirstLayerIndex; i < size_t{base.FirstLayerIndex} + base.NumLayers; ++i) {
      if (i >= aColr.GlyphLayers.size())
        break;
      const auto& layer = aColr.GlyphLayers[i];
      if (layer.GlyphIndex < aNumberOfGlyphs && aPalettes.ValidEntryIndex(layer.PaletteIndex))
        aResult.Layers.push_back({base.GlyphIndex, layer.GlyphIndex, layer.PaletteIndex});
    }
  }
}

void ImportSVGDocuments(const TTableSVG& aSvg, int32_t aNumberOfGlyphs, TColorImportResult& aResult) {
  for (const auto& doc : aSvg.SVGDocuments) {
    // A reversed range is skipped as a whole. A range of 5 to 9 yields one document, for glyph 5.
    if (doc.EndGlyphID < doc.StartGlyphID || doc.StartGlyphID >= aNumberOfGlyphs)
      continue;
    TColorImportResult::TSvg out;
    out.Glyph = doc.StartGlyphID;
    pugi::xml_document xml;
    if (xml.load_buffer(doc.Document.data(), doc.Document.size(), kParseOptions) && xml.document_element()) {
      auto root = xml.document_element();
      auto id = root.attribute("id");
      // Undoes what AddDocument sets, and only on an exact match: for glyph 5 the id "glyph5"
      // goes, while any other id stays.
      if (id && std::string_view(id.value()) == "glyph" + std::to_string(doc.StartGlyphID))
        root.remove_attribute(id);
      out.Document = Serialise(xml);
    } else {
      out.Document = doc.Document;
    }
    aResult.SvgDocuments.push_back(std::move(out));
  }
}

} // namespace qv::fontengine
