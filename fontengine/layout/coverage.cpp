/*
 * Reads and writes OpenType Coverage tables in both binary formats. Loading checks the bytes left
 * before each array and appends glyphs in file order, so a glyph's list position is its coverage
 * index. Saving builds both formats in memory and copies out the shorter.
 */
#include "fontengine/layout/coverage.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/featuresetobject.h"
#include "fontengine/layout/rangelist.h"

namespace qv::fontengine {

namespace {

// Arrays reaching past the end of the table are refused, never read as zeros.
void NeedCoverageBytes(TStream& aStream, int64_t aBytes) {
  if (aBytes > aStream.Size() - aStream.Position())
    throw EOTLFTableReaderException("Coverage table reaches past the end of the table");
}

} // namespace

void TOpenTypeCoverageTable::LoadFromStream(TStream& aStream) {
  Clear();
  NeedCoverageBytes(aStream, 4);
  const uint16_t format = ReadUInt16BE(aStream);
  if (format == 1) {
    LoadFromStreamFormat1(aStream, false);
    return;
  }
  if (format != 2)
    throw EOTLFTableReaderException("Unsupported Coverage table format");
  const uint16_t ranges = ReadUInt16BE(aStream);
  NeedCoverageBytes(aStream, 6 * int64_t{ranges});
  // Ranges may not overlap, so together they cover at most every glyph id
  // once; a table whose ranges cover more would make billions of entries.
  uint32_t covered = 0;
  for (uint32_t i = 0; i < ranges; ++i) {
    const uint16_t start = ReadUInt16BE(aStream);
    const uint16_t end = ReadUInt16BE(aStream);
    ReadUInt16BE(aStream);  // the start coverage index follows from the order
    // A reversed range (end below start) adds nothing here, and the loop below skips it too. The
    // total is checked before any glyph of the range is added: 0 to 0xFFFF gives exactly 0x10000
    // and passes, one more glyph throws.
    if (end >= start && (covered += end - start + 1u) > 0x10000u)
      throw EOTLFTableReaderException("Coverage table ranges overlap");
    // The counter is 32 bits wide because a 16-bit one would wrap at an end of 0xFFFF and never
    // finish.
    for (uint32_t glyph = start; glyph <= end; ++glyph)
      Add(static_cast<GlyphID>(glyph));
  }
}

void TOpenTypeCoverageTable::LoadFromStreamFormat1(TStream& aStream, bool aStartWithSecondGlyph) {
  NeedCoverageBytes(aStream, 2);
  uint32_t count = ReadUInt16BE(aStream);
  // A stored count of 3 means two glyphs follow; a count of 0 stays 0 instead of wrapping.
  if (aStartWithSecondGlyph && count > 0)
    --count;
  NeedCoverageBytes(aStream, 2 * int64_t{count});
  for (uint32_t i = 0; i < count; ++i)
    Add(ReadUInt16BE(aStream));
}

void TOpenTypeCoverageTable::SaveToStreamFormat1(TStream& aStream) const {
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, static_cast<uint32_t>(Count()));
  for (GlyphID glyph : fItems)
    WriteUInt16BE(aStream, glyph);
}

void TOpenTypeCoverageTable::SaveToStream(TStream& aStream) const {
  TMemoryStream format1;
  SaveToStreamFormat1(format1);
  TMemoryStream format2;
  WriteUInt16BE(format2, 2);
  TCoverageRangeList runs;
  runs.Assign(*this);
  WriteUInt16BE(format2, static_cast<uint32_t>(runs.Count()));
  for (int32_t i = 0; i < runs.Count(); ++i) {
    const TGlyphRangeEntry& run = runs.Items(i);
    WriteUInt16BE(format2, static_cast<uint32_t>(run.StartGlyph));
    WriteUInt16BE(format2, static_cast<uint32_t>(run.EndGlyph));
    WriteUInt16BE(format2, static_cast<uint32_t>(run.Data));
  }
  // Format 1 takes 4 + 2 bytes per glyph, format 2 takes 4 + 6 per run: five scattered glyphs give
  // 14 against 34, a run of five 14 against 10.
  TMemoryStream& chosen = format1.Size() < format2.Size() ? format1 : format2;
  aStream.WriteBuffer(chosen.Memory(), chosen.Size());
}

} // namespace qv::fontengine
