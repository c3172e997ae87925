/*
 * Reads, edits and writes the character to glyph table, and turns it into one character list for
 * the import. Each platform and encoding pair owns a subtable, a plain list of mappings in which
 * the first match of a code answers a lookup; formats matter just while reading and writing.
 * Loading converts the Chinese and Korean Windows codes to Unicode and saving converts them back,
 * so the lists in memory hold Unicode for those. Edits that add, remove or swap glyphs have to run
 * over the whole table to keep the indexes in step with the font. Damaged input mostly ends in a
 * warning and a shorter list.
 */
#include "fontengine/tables/cmaptable.h"

#include "fontengine/base/codepages.h"
#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "fontengine/tables/fonttables.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace qv::fontengine {

namespace {

// Numbers of codes, not highest codes: 0x0000 to 0xFFFF and 0x0000 to 0x10FFFF. They serve as
// upper limits for the list sizes while reading.
constexpr size_t kBmpCodes = 0x10000;
constexpr size_t kUnicodeCodes = 0x110000;
// The mappings of all subtables of one table: records may point many
// times at one subtable that covers the whole code space.
constexpr size_t kTableMappings = 4 * kUnicodeCodes;
constexpr int64_t kMaxEncodingRecords = 1024;
// Format 4 segments may overlap; the codes visited are bounded as well.
constexpr uint32_t kFormat4Visits = 2 * kBmpCodes;

// The code page of the Chinese and Korean Windows encodings; 0 for others.
uint32_t WindowsCodePage(uint16_t aPlatform, uint16_t aEncoding) {
  if (aPlatform != 3)
    return 0;
  switch (aEncoding) {
  case 3: return 936;
  case 4: return 950;
  case 5: return 949;
  default: return 0;
  }
}

// Items of aItemSize bytes that fit between aPosition and the stream's end.
// A count just read, bounded by the items of aItemSize bytes that follow it.
int64_t CountLeft(TStream& s, int64_t aCount, int64_t aItemSize) {
  // Keeps a false count from driving a long loop over missing data: with 10 bytes left and items
  // of 4 bytes, a count of 1000 becomes 2.
  return std::clamp<int64_t>(aCount, 0, StreamRemaining(s) / aItemSize);
}

// Like CountLeft, but measured from a given position, which may lie past the end; the result is
// then 0.
int64_t FitCount(TStream& s, int64_t aPosition, int64_t aCount, int64_t aItemSize) {
  const int64_t left = std::max<int64_t>(s.Size() - aPosition, 0);
  return std::clamp<int64_t>(aCount, 0, left / aItemSize);
}

// Prepares a list for writing: codes outside 0 to aMaxCode are dropped, the rest is in ascending
// order with each code once. The writers rely on that order to build their runs.
std::vector<TCharacterToGlyphIndexMapping> SortedUnique(const std::vector<TCharacterToGlyphIndexMapping>& aMappings,
                                                        int64_t aMaxCode) {
  std::vector<TCharacterToGlyphIndexMapping> m;
  for (const auto& x : aMappings)
    if (x.Character >= 0 && x.Character <= aMaxCode)
      m.push_back(x);
  // Stable, so that of two mappings of one code the first in list order
  // (the one the lookups answer) is kept.
  std::stable_sort(m.begin(), m.end(), [](auto& a, auto& b) { return a.Character < b.Character; });
  m.erase(std::unique(m.begin(), m.end(), [](auto& a, auto& b) { return a.Character == b.Character; }), m.end());
  return m;
}

} // namespace

// --- Reading a subtable ------------------------------------------------------------

void TCmapEncodingSubTable::AddRead(int32_t aCharacter, int32_t aGlyphIndex, int32_t aNumGlyphs, size_t aCap) {
  // aNumGlyphs of 0 means that the number of glyphs is unknown and turns the check off. Otherwise
  // valid indexes are 0 to aNumGlyphs - 1.
  if (aNumGlyphs != 0 && aGlyphIndex >= aNumGlyphs) {
    TWarningCollector::AddFmt("[cmap encoding format %d] A character maps to an invalid glyphindex %d.",
                              {FSubTableFormat, aGlyphIndex});
    return;
  }
  // A full list drops further mappings silently. fReadCap is what the whole table has left, aCap
  // what the format can hold.
  if (Mappings.size() < std::min(aCap, fReadCap))
    Mappings.push_back({aCharacter, static_cast<uint16_t>(aGlyphIndex)});
}

// Expects the stream at the subtable's format word and replaces the present contents. Offsets
// inside formats 2, 4 and 14 count from that start. N is the number of glyphs, 0 if unknown, and
// aMappingBudget limits the mappings this subtable may add.
void TCmapEncodingSubTable::LoadFromStream(TStream& s, int32_t N, size_t aMappingBudget) {
  Clear();
  fReadCap = aMappingBudget;
  const int64_t start = s.Position();
  FSubTableFormat = ReadUInt16BE(s);
  switch (FSubTableFormat) {
  case 0: {
    const uint16_t length = ReadUInt16BE(s);
    FSubTableLanguage = ReadUInt16BE(s);
    if (length <= 6) {
      TWarningCollector::AddFmt("Cmap Format 0 seems to be empty as the length value is %d bytes", {length});
      break;
    }
    // The header takes 6 bytes and each code one byte, so a full table has length 262 and gives
    // 256 codes. A shorter length gives fewer codes, all starting from 0.
    int32_t count = length - 6;
    if (length >= 263) {
      TWarningCollector::AddFmt("Length Cmap Format 0 is limited to 256 glyphs, while this table has a length "
                                "value of %d bytes",
                                {length});
      count = 256;
    }
    for (int32_t code = 0; code < count; ++code)
      AddRead(code, ReadByte(s), N, kBmpCodes);
    break;
  }
  case 2: {
    const uint16_t length = ReadUInt16BE(s);
    FSubTableLanguage = ReadUInt16BE(s);
    // The 256 keys alone take 512 bytes, so a shorter subtable has no usable subheaders and stays
    // empty.
    if (length < 512)
      break;
    std::array<uint16_t, 256> keys{};
    for (auto& k : keys)
      k = ReadUInt16BE(s);
    // The subheaders follow the 6-byte header and the 512 bytes of keys. A key is a byte offset
    // into them, a multiple of 8 in a well-formed table.
    const int64_t subHeaders = start + 6 + 512;
    bool zeroRead = false;
    for (int32_t high = 0; high < 256; ++high) {
      const uint16_t key = keys[size_t(high)];
      // Key 0 marks a high byte that has no subheader of its own and shares the first one, which
      // describes the single-byte codes. It is read once, for the first high byte with that key;
      // otherwise the same entries would come back under each unused high byte.
      if (key == 0) {
        if (zeroRead)
          continue;
        zeroRead = true;
      }
      s.SetPosition(subHeaders + key);
      const uint16_t firstCode = ReadUInt16BE(s);
      const uint16_t entryCount = ReadUInt16BE(s);
      const uint16_t idDelta = ReadUInt16BE(s);
      const int64_t rangeAddress = s.Position();
      const uint16_t idRangeOffset = ReadUInt16BE(s);
      // The range offset counts from the position of its own field, not from the subheader or the
      // subtable start.
      const int64_t array = rangeAddress + idRangeOffset;
      // The entries are bounded by the glyph array's bytes in the table.
      const int64_t count = FitCount(s, array, entryCount, 2);
      for (int64_t e = 0; e < count; ++e) {
        const int64_t low = firstCode + e;
        const int32_t code = high * 256 + static_cast<int32_t>(low);
        if (low >= 256) {
          AddRead(code, 0, N, kBmpCodes);
          continue;
        }
        s.SetPosition(array + 2 * e);
        const uint16_t value = ReadUInt16BE(s);
        // Glyph 0 in the array means no mapping and takes no delta. Other values are shifted
        // modulo 65536, so a delta of 65535 works as -1.
        if (value != 0)
          AddRead(code, (value + idDelta) & 0xFFFF, N, kBmpCodes);
      }
    }
    break;
  }
  case 4: {
    ReadUInt16BE(s);  // length: the arrays follow from segCountX2
    FSubTableLanguage = ReadUInt16BE(s);
    const uint16_t segCountX2 = ReadUInt16BE(s);
    TBinarySearchHeader found, expected;
    found.searchRange = ReadUInt16BE(s);
    found.entrySelector = ReadUInt16BE(s);
    found.rangeShift = ReadUInt16BE(s);
    const uint32_t segCount = segCountX2 / 2u;
    // The search fields can be computed from the segment count, and this reader does not use them.
    // Wrong ones are reported and the reading goes on.
    CalcBinarySearchHeader(segCount, 2, expected);
    if (found.searchRange != expected.searchRange)
      TWarningCollector::AddFmt("Integrity: Cmap SubtableFormat4 SearchRange not correct (%d should be %d).",
                                {found.searchRange, expected.searchRange});
    if (found.entrySelector != expected.entrySelector)
      TWarningCollector::AddFmt("Integrity: Cmap SubtableFormat4 EntrySelector not correct (%d should be %d).",
                                {found.entrySelector, expected.entrySelector});
    if (found.rangeShift != expected.rangeShift)
      TWarningCollector::AddFmt("Integrity: Cmap SubtableFormat4 RangeShift not correct (%d should be %d).",
                                {found.rangeShift, expected.rangeShift});
    if (segCount == 0)
      RaiseError("Cmap Format 4 NumberOfSegments=0 !");
    // The header is 14 bytes. Then come the end codes, a pad word, the start codes, the deltas and
    // the range offsets, each array with one word per segment. With 3 segments the ends are at 14,
    // the starts at 22, the deltas at 28 and the ranges at 34.
    const int64_t ends = start + 14;
    s.SetPosition(ends + 2 * segCount);
    const uint16_t pad = ReadUInt16BE(s);
    if (pad != 0)
      TWarningCollector::AddFmt("[cmap encoding format 4] ReservedPad in cmap should be 0 but is %d", {pad});
    const int64_t starts = ends + 2 * segCount + 2;
    const int64_t deltas = starts + 2 * segCount;
    const int64_t ranges = deltas + 2 * segCount;
    uint32_t visits = 0;
    // The last segment is not read: it is the closing one for 0xFFFF. The visits are counted apart
    // from the mappings, because codes rejected for an invalid glyph use up time without making
    // the list longer.
    for (uint32_t seg = 0; seg + 1 < segCount && Mappings.size() < kBmpCodes && visits < kFormat4Visits; ++seg) {
      s.SetPosition(ends + 2 * seg);
      const uint16_t endCode = ReadUInt16BE(s);
      s.SetPosition(starts + 2 * seg);
      const uint16_t startCode = ReadUInt16BE(s);
      s.SetPosition(deltas + 2 * seg);
      const uint16_t idDelta = ReadUInt16BE(s);
      const int64_t rangeAddress = ranges + 2 * seg;
      s.SetPosition(rangeAddress);
      const uint16_t idRangeOffset = ReadUInt16BE(s);
      if (endCode < startCode)
        continue;
      // c is wider than the 16-bit codes, so a segment ending at 0xFFFF still lets the loop end.
      for (uint32_t c = startCode; c <= endCode && Mappings.size() < kBmpCodes && visits < kFormat4Visits; ++c) {
        ++visits;
        uint32_t glyph;
        // Without a range offset the glyph is code plus delta modulo 65536: code 65 with delta
        // 65507 gives 65572, which is glyph 36.
        if (idRangeOffset == 0) {
          glyph = (c + idDelta) & 0xFFFF;
        } else {
          // The range offset counts from its own field and may reach past the range array into the
          // glyph array. Moving on by 2 bytes per code selects the entry.
          s.SetPosition(rangeAddress + idRangeOffset + 2 * int64_t(c - startCode));
          glyph = ReadUInt16BE(s);
          if (glyph != 0)
            glyph = (glyph + idDelta) & 0xFFFF;
        }
        AddRead(static_cast<int32_t>(c), static_cast<int32_t>(glyph), N, kBmpCodes);
      }
    }
    break;
  }
  case 6: {
    const uint16_t length = ReadUInt16BE(s);
    FSubTableLanguage = ReadUInt16BE(s);
    if (length == 0)
      break;
    const uint16_t firstCode = ReadUInt16BE(s);
    // The count is limited by the bytes that follow it, not by the length field, which is only
    // tested for 0.
    const int64_t count = CountLeft(s, ReadUInt16BE(s), 2);
    for (int64_t e = 0; e < count; ++e)
      AddRead(static_cast<int32_t>(firstCode + e), ReadUInt16BE(s), N, kBmpCodes);
    break;
  }
  case 12:
  case 13: {
    // These formats have a reserved word after the format, and 32-bit length and language fields.
    ReadUInt16BE(s);
    ReadUInt32BE(s);
    FSubTableLanguage = ReadUInt32BE(s);
    const int64_t groups = CountLeft(s, ReadUInt32BE(s), 12);
    for (int64_t g = 0; g < groups && Mappings.size() < kUnicodeCodes; ++g) {
      const uint32_t first = ReadUInt32BE(s);
      const uint32_t last = ReadUInt32BE(s);
      const uint32_t glyph = ReadUInt32BE(s);
      if (first > 0x10FFFF || last > 0x10FFFF || last < first) {
        TWarningCollector::AddFmt("[cmap encoding format %d] invalid character range %d-%d.",
                                  {FSubTableFormat, first, last});
        continue;
      }
      // Glyphs beyond the font end the group with one warning (a group may
      // cover the whole code space).
      uint32_t end = last;
      const uint32_t firstInvalid = FSubTableFormat == 12 ? std::max<uint32_t>(glyph, N) : glyph;
      // Format 13 gives one glyph to the whole group, so the group is valid or invalid as a whole.
      // In format 12 the glyph grows with the code, so its last glyph decides; the sum is made in
      // 64 bits so that it can't wrap.
      if (N != 0 && (FSubTableFormat == 13 ? glyph >= uint32_t(N) : uint64_t{glyph} + (last - first) >= uint32_t(N))) {
        TWarningCollector::AddFmt("[cmap encoding format %d] A character maps to an invalid glyphindex %d.",
                                  {FSubTableFormat, firstInvalid});
        if (FSubTableFormat == 13 || glyph >= uint32_t(N))
          continue;
        // Keeps the codes whose glyphs exist. With N = 100 and codes 65 to 90 starting at glyph
        // 90, end becomes 65 + 9 = 74, which maps to glyph 99.
        end = first + (uint32_t(N) - 1 - glyph);
      }
      for (uint32_t c = first; c <= end && Mappings.size() < std::min(kUnicodeCodes, fReadCap); ++c)
        AddRead(static_cast<int32_t>(c),
                static_cast<int32_t>(FSubTableFormat == 12 ? (glyph + (c - first)) & 0x7FFFFFFF : glyph & 0x7FFFFFFF),
                N, kUnicodeCodes);
    }
    break;
  }
  case 14: {
    ReadUInt32BE(s);
    const int64_t records = CountLeft(s, ReadUInt32BE(s), 11);
    for (int64_t r = 0; r < records; ++r) {
      // Reading a record's ranges and mappings moves the stream away, so each record is found
      // anew: 10 header bytes plus 11 per record.
      s.SetPosition(start + 10 + 11 * r);
      const int32_t selector = static_cast<int32_t>(ReadUInt24BE(s));
      const uint32_t defaultOffset = ReadUInt32BE(s);
      const uint32_t nonDefaultOffset = ReadUInt32BE(s);
      if (defaultOffset != 0) {
        s.SetPosition(start + defaultOffset);
        const int64_t ranges = CountLeft(s, ReadUInt32BE(s), 4);
        for (int64_t i = 0; i < ranges && VariationSequences.size() < kUnicodeCodes; ++i) {
          const int32_t base = static_cast<int32_t>(ReadUInt24BE(s));
          const int32_t extra = ReadByte(s);
          // A default sequence uses the base character's normal glyph, so no glyph is given here.
          // It is marked by a negative value, the negated code, which ImportCmap and WriteFormat14
          // test for. An extra count of 2 after base 0x4E00 covers 0x4E00 to 0x4E02.
          for (int32_t c = base; c <= base + extra; ++c)
            VariationSequences.push_back({c, selector, -c});
        }
      }
      if (nonDefaultOffset != 0) {
        s.SetPosition(start + nonDefaultOffset);
        const int64_t count = CountLeft(s, ReadUInt32BE(s), 5);
        for (int64_t i = 0; i < count && VariationSequences.size() < kUnicodeCodes; ++i) {
          const int32_t base = static_cast<int32_t>(ReadUInt24BE(s));
          const int32_t glyph = ReadUInt16BE(s);
          // An invalid glyph costs just this sequence, and the loop goes on with the next record
          // in step.
          if (N != 0 && glyph >= N)
            TWarningCollector::AddFmt("[cmap encoding format %d] A character maps to an invalid glyphindex %d.",
                                      {FSubTableFormat, glyph});
          else
            VariationSequences.push_back({base, selector, glyph});
        }
      }
    }
    break;
  }
  default:
    TWarningCollector::AddFmt("Unsupported cmap encoding format: Format %d", {FSubTableFormat});
    // The subtable becomes an empty one of format 4, so that SaveToStream, which raises an error
    // on unknown formats, can still write the table.
    FSubTableFormat = 4;
    FSubTableLanguage = 0;
    break;
  }
}

// --- Writing a subtable ------------------------------------------------------------

namespace {

// One segment of format 4: either a delta segment, where glyph minus code is constant, or an array
// segment, whose glyphs are listed one by one.
struct TFormat4Segment {
  uint16_t Start = 0, End = 0;
  bool IsArray = false;
  uint16_t Delta = 0;
  size_t First = 0;  // index of the first mapping
};

// Splits mappings, sorted and with unique codes, into segments of few bytes. A segment costs 8
// bytes and an array entry 2, and the limits of four and nine below weigh one against the other.
std::vector<TFormat4Segment> Format4Segments(const std::vector<TCharacterToGlyphIndexMapping>& m) {
  std::vector<TFormat4Segment> segments;
  auto consecutive = [&](size_t i) {  // mapping i+1 continues mapping i in code and glyph
    return m[i + 1].Character == m[i].Character + 1 && m[i + 1].GlyphIndex == m[i].GlyphIndex + 1;
  };
  size_t arrayGlyphs = 0;
  size_t f = 0;
  while (f < m.size()) {
    size_t last = f;  // inclusive
    while (last + 1 < m.size() && consecutive(last))
      ++last;
    if (last > f && m[last].Character == 0xFFFF)
      --last;
    TFormat4Segment seg;
    seg.First = f;
    // A run of fewer than four takes at most 6 bytes as array entries, less than a segment of its
    // own. It is joined to the codes after it, provided that they follow without a gap, because a
    // segment covers each code from start to end.
    if (last - f + 1 < 4 && last + 1 < m.size() && m[last + 1].Character == m[last].Character + 1) {
      seg.IsArray = true;
      last = f;
      while (last + 1 < m.size() && m[last + 1].Character == m[last].Character + 1)
        ++last;
      if (last - f + 1 > 9) {
        // Cut before the first stretch of nine that a delta segment holds.
        for (size_t k = f + 1; k + 8 <= last; ++k) {
          bool stretch = true;
          for (size_t j = k; j < k + 8 && stretch; ++j)
            stretch = consecutive(j);
          if (stretch) {
            last = k - 1;
            break;
          }
        }
      }
    }
    if (m[f].Character != 0xFFFF && m[last].Character == 0xFFFF)
      --last;
    seg.Start = static_cast<uint16_t>(m[f].Character);
    seg.End = static_cast<uint16_t>(m[last].Character);
    // The delta is kept modulo 65536, as the reader adds it: glyph 36 for code 65 gives 36 - 65 =
    // -29, stored as 65507. Array segments hold final glyphs and need no delta.
    seg.Delta = seg.IsArray ? 0 : static_cast<uint16_t>(m[f].GlyphIndex - m[f].Character);
    // The subtable must stay within 65535 bytes, the closing segment counted.
    const size_t glyphs = arrayGlyphs + (seg.IsArray ? last - f + 1 : 0);
    // 16 bytes are the header and the pad word; the 2 stands for this segment and the closing one.
    // When the limit is passed, the mappings from f on are left out, so the highest codes are lost
    // first.
    if (16 + 8 * (segments.size() + 2) + 2 * glyphs > 65535)
      break;
    arrayGlyphs = glyphs;
    segments.push_back(seg);
    // f moves on by at least one mapping, so the loop ends.
    f = last + 1;
  }
  return segments;
}

void WriteFormat4(TStream& s, const TCmapEncodingSubTable& t) {
  // 0xFFFF belongs to the closing segment.
  const auto m = SortedUnique(t.Mappings, 0xFFFE);
  auto segments = m.empty() ? std::vector<TFormat4Segment>{} : Format4Segments(m);
  // The format requires a last segment for 0xFFFF. With delta 1 the sum wraps to 0, so the code
  // leads to glyph 0. It is added to an empty list too, so the segment count is at least 1.
  TFormat4Segment closing;
  closing.Start = closing.End = 0xFFFF;
  closing.Delta = 1;
  segments.push_back(closing);
  const auto segCount = static_cast<uint32_t>(segments.size());
  std::vector<uint16_t> glyphs;
  std::vector<uint16_t> rangeOffsets(segCount, 0);
  for (uint32_t i = 0; i < segCount; ++i) {
    if (!segments[i].IsArray)
      continue;
    // The distance in bytes from this segment's own range field to its first glyph: the rest of
    // the range array, then the glyphs already listed. With 3 segments, segment 1 and no glyphs
    // yet, it is 2 * (3 - 1) = 4. Format4Segments limits the total size, so the value fits in 16
    // bits.
    rangeOffsets[i] = static_cast<uint16_t>(2 * (segCount - i) + 2 * glyphs.size());
    // The codes of an array segment have no gaps, so the k-th code belongs to the k-th mapping
    // after First.
    for (uint32_t c = segments[i].Start, k = 0; c <= segments[i].End; ++c, ++k)
      glyphs.push_back(m[segments[i].First + k].GlyphIndex);
  }
  TBinarySearchHeader h;
  CalcBinarySearchHeader(segCount, 2, h);
  WriteUInt16BE(s, 4);
  WriteUInt16BE(s, static_cast<uint32_t>(16 + 8 * segCount + 2 * glyphs.size()));
  WriteUInt16BE(s, t.FSubTableLanguage);
  WriteUInt16BE(s, 2 * segCount);
  WriteUInt16BE(s, h.searchRange);
  WriteUInt16BE(s, h.entrySelector);
  WriteUInt16BE(s, h.rangeShift);
  for (const auto& seg : segments)
    WriteUInt16BE(s, seg.End);
  WriteUInt16BE(s, 0);
  for (const auto& seg : segments)
    WriteUInt16BE(s, seg.Start);
  for (const auto& seg : segments)
    WriteUInt16BE(s, seg.Delta);
  for (uint16_t v : rangeOffsets)
    WriteUInt16BE(s, v);
  for (uint16_t g : glyphs)
    WriteUInt16BE(s, g);
}

// The codes that share one high byte. Count spans the first to the last low byte used, and gaps
// within it hold glyph 0. A group either has an array of its own or, when Lender is set, uses a
// stretch of another group's.
struct TFormat2Group {
  int32_t High = 0;
  int32_t FirstLow = 0;
  int32_t Count = 0;
  uint16_t IdDelta = 0;
  int32_t Lender = -1;  // group index whose array this one uses
  int32_t LenderStart = 0;
  std::array<uint16_t, 256> Glyphs{};  // by position from FirstLow
};

void WriteFormat2(TStream& s, const TCmapEncodingSubTable& t) {
  const auto m = SortedUnique(t.Mappings, 0xFFFF);
  std::vector<TFormat2Group> groups;  // ascending high byte; high byte 0 first
  std::array<int32_t, 256> groupOf;
  groupOf.fill(-1);
  // Group 0 stands for high byte 0 and exists even when it is empty, since high bytes without a
  // group get key 0 and so lead to its subheader.
  groups.push_back({});
  groupOf[0] = 0;
  for (const auto& x : m) {
    const int32_t high = x.Character >> 8, low = x.Character & 0xFF;
    if (groupOf[size_t(high)] < 0) {
      groupOf[size_t(high)] = static_cast<int32_t>(groups.size());
      groups.push_back({});
      groups.back().High = high;
    }
    auto& g = groups[size_t(groupOf[size_t(high)])];
    if (g.Count == 0)
      g.FirstLow = low;
    // The codes come in ascending order, so the first low byte is the smallest and the last one
    // seen sets the span. Low bytes 0x40 and 0x43 give a Count of 4 with two zero glyphs between
    // them.
    g.Count = low - g.FirstLow + 1;
    g.Glyphs[size_t(low - g.FirstLow)] = x.GlyphIndex;
  }
  // Glyph arrays are shared: a group takes a part of a lower group's array
  // when its glyphs are that part's glyphs plus one delta.
  for (int32_t count = 1; count <= 255; ++count)
    for (int32_t high = 255; high >= 0; --high) {
      const int32_t gi = groupOf[size_t(high)];
      if (gi < 0 || groups[size_t(gi)].Count != count)
        continue;
      auto& g = groups[size_t(gi)];
      for (int32_t lh = 0; lh < high && g.Lender < 0; ++lh) {
        const int32_t li = groupOf[size_t(lh)];
        // A lender must have an array of its own and at least as many entries. Lower high bytes
        // are tried first, and the first stretch that fits is taken.
        if (li < 0 || groups[size_t(li)].Lender >= 0 || groups[size_t(li)].Count < count)
          continue;
        const auto& lender = groups[size_t(li)];
        for (int32_t p = 0; p + count <= lender.Count; ++p) {
          // The reader adds no delta to a stored 0, so a missing glyph can be matched by a missing
          // glyph alone; the same holds for the other entries below. Glyphs 10, 0, 12 can borrow
          // from 5, 0, 7 with delta 5.
          if ((lender.Glyphs[size_t(p)] == 0) != (g.Glyphs[0] == 0))
            continue;
          const uint16_t delta = static_cast<uint16_t>(g.Glyphs[0] - lender.Glyphs[size_t(p)]);
          bool fits = true;
          for (int32_t j = 1; j < count && fits; ++j) {
            const uint16_t lg = lender.Glyphs[size_t(p + j)];
            fits = lg == 0 ? g.Glyphs[size_t(j)] == 0 : g.Glyphs[size_t(j)] == static_cast<uint16_t>(lg + delta);
          }
          if (fits) {
            g.Lender = li;
            g.LenderStart = p;
            g.IdDelta = delta;
            break;
          }
        }
      }
    }
  const auto n = static_cast<int64_t>(groups.size());
  const int64_t headers = 6 + 512;
  const int64_t arrays = headers + 8 * n;
  std::vector<int64_t> arrayAt(groups.size(), 0);
  int64_t at = arrays;
  // Groups with a lender take no room, so the arrays of the others lie one after another behind
  // the subheaders.
  for (size_t i = 0; i < groups.size(); ++i)
    if (groups[i].Lender < 0) {
      arrayAt[i] = at;
      at += 2 * groups[i].Count;
    }
  WriteUInt16BE(s, 2);
  WriteUInt16BE(s, static_cast<uint32_t>(at));
  WriteUInt16BE(s, t.FSubTableLanguage);
  // The key is the byte offset of an 8-byte subheader: group 3 gives 24.
  for (int32_t high = 0; high < 256; ++high)
    WriteUInt16BE(s, groupOf[size_t(high)] > 0 ? 8 * groupOf[size_t(high)] : 0);
  for (size_t i = 0; i < groups.size(); ++i) {
    const auto& g = groups[i];
    // A borrowed array starts LenderStart entries into the lender's. The stored offset is measured
    // from the range field at byte 6 of this subheader, which is how the reader resolves it.
    const int64_t array = g.Lender < 0 ? arrayAt[i] : arrayAt[size_t(g.Lender)] + 2 * g.LenderStart;
    const int64_t rangeField = headers + 8 * int64_t(i) + 6;
    WriteUInt16BE(s, static_cast<uint32_t>(g.FirstLow));
    WriteUInt16BE(s, static_cast<uint32_t>(g.Count));
    WriteUInt16BE(s, g.IdDelta);
    WriteUInt16BE(s, g.Count == 0 ? 0 : static_cast<uint32_t>(array - rangeField));
  }
  for (const auto& g : groups)
    if (g.Lender < 0)
      for (int32_t j = 0; j < g.Count; ++j)
        WriteUInt16BE(s, g.Glyphs[size_t(j)]);
}

// Writes the selector records first and the lists they point to after them. The lists are built in
// a separate stream because the records need their offsets.
void WriteFormat14(TStream& s, const TCmapEncodingSubTable& t) {
  auto seqs = t.VariationSequences;
  // Ascending selectors and bases are required by the format. They also let neighbouring default
  // sequences be joined into ranges below.
  std::stable_sort(seqs.begin(), seqs.end(), [](auto& a, auto& b) {
    return a.Selector != b.Selector ? a.Selector < b.Selector : a.Base < b.Base;
  });
  std::vector<int32_t> selectors;
  for (const auto& v : seqs)
    if (selectors.empty() || selectors.back() != v.Selector)
      selectors.push_back(v.Selector);
  TMemoryStream body;
  // Offsets count from the subtable start, so the header and the records are added in: with 2
  // selectors the lists start at 10 + 22 = 32.
  const int64_t bodyStart = 10 + 11 * int64_t(selectors.size());
  std::vector<std::array<uint32_t, 2>> offsets;
  for (int32_t selector : selectors) {
    std::vector<std::pair<int32_t, int32_t>> ranges;  // base, additional count
    std::vector<std::pair<int32_t, int32_t>> mapped;  // base, glyph
    for (const auto& v : seqs) {
      if (v.Selector != selector)
        continue;
      if (v.GlyphIndex < 0) {
        // The additional count is a single byte, so a range ends at 256 characters and the next
        // one starts a new range. A negative glyph is the mark of a default sequence set by the
        // reader.
        if (!ranges.empty() && ranges.back().first + ranges.back().second + 1 == v.Base && ranges.back().second < 255)
          ++ranges.back().second;
        else
          ranges.push_back({v.Base, 0});
      } else {
        mapped.push_back({v.Base, v.GlyphIndex});
      }
    }
    // Offset 0 tells the reader that the selector has no list of that kind.
    std::array<uint32_t, 2> o{0, 0};
    if (!ranges.empty()) {
      o[0] = static_cast<uint32_t>(bodyStart + body.Position());
      WriteUInt32BE(body, uint32_t(ranges.size()));
      for (auto [base, extra] : ranges) {
        WriteUInt24BE(body, uint32_t(base));
        WriteByte(body, uint8_t(extra));
      }
    }
    if (!mapped.empty()) {
      o[1] = static_cast<uint32_t>(bodyStart + body.Position());
      WriteUInt32BE(body, uint32_t(mapped.size()));
      for (auto [base, glyph] : mapped) {
        WriteUInt24BE(body, uint32_t(base));
        WriteUInt16BE(body, uint32_t(glyph));
      }
    }
    offsets.push_back(o);
  }
  WriteUInt16BE(s, 14);
  WriteUInt32BE(s, static_cast<uint32_t>(bodyStart + body.Size()));
  WriteUInt32BE(s, uint32_t(selectors.size()));
  for (size_t i = 0; i < selectors.size(); ++i) {
    WriteUInt24BE(s, uint32_t(selectors[i]));
    WriteUInt32BE(s, offsets[i][0]);
    WriteUInt32BE(s, offsets[i][1]);
  }
  if (body.Size() > 0)
    s.WriteBuffer(body.Memory(), body.Size());
}

} // namespace

// Writes the contents in the subtable's present format and leaves the lists as they are. Mappings
// that the format can't hold are dropped without a message; an unknown format raises an error.
void TCmapEncodingSubTable::SaveToStream(TStream& s) const {
  switch (FSubTableFormat) {
  case 0: {
    // Entries start at 0, so codes without a mapping, or with a glyph above 255, lead to glyph 0.
    // The length is fixed: 6 bytes of header and 256 entries.
    std::array<uint8_t, 256> glyphs{};
    for (const auto& x : SortedUnique(Mappings, 255))
      if (x.GlyphIndex <= 255)
        glyphs[size_t(x.Character)] = static_cast<uint8_t>(x.GlyphIndex);
    WriteUInt16BE(s, 0);
    WriteUInt16BE(s, 262);
    WriteUInt16BE(s, FSubTableLanguage);
    s.WriteBuffer(glyphs.data(), 256);
    break;
  }
  case 2: WriteFormat2(s, *this); break;
  case 4: WriteFormat4(s, *this); break;
  case 6: {
    const auto m = SortedUnique(Mappings, 255);
    // One unbroken run from the first to the last code, with glyph 0 in the gaps. An empty list
    // still writes one entry, code 0 with glyph 0. Codes 65 and 68 give a count of 4 and a length
    // of 18.
    const int32_t first = m.empty() ? 0 : m.front().Character;
    const int32_t count = m.empty() ? 1 : m.back().Character - first + 1;
    std::vector<uint16_t> glyphs(size_t(count), 0);
    for (const auto& x : m)
      glyphs[size_t(x.Character - first)] = x.GlyphIndex;
    WriteUInt16BE(s, 6);
    WriteUInt16BE(s, static_cast<uint32_t>(10 + 2 * count));
    WriteUInt16BE(s, FSubTableLanguage);
    WriteUInt16BE(s, static_cast<uint32_t>(first));
    WriteUInt16BE(s, static_cast<uint32_t>(count));
    for (uint16_t g : glyphs)
      WriteUInt16BE(s, g);
    break;
  }
  case 12:
  case 13: {
    const auto m = SortedUnique(Mappings, 0x10FFFF);
    std::vector<std::array<uint32_t, 3>> groups;
    for (const auto& x : m) {
      const auto c = static_cast<uint32_t>(x.Character);
      // A group goes on while the codes have no gap and the glyph grows with the code in format
      // 12, or stays the same in format 13. In format 12, codes 65, 66, 67 with glyphs 5, 6, 9
      // give the groups 65-66 from 5 and 67-67 from 9, and a length of 40.
      if (!groups.empty() && groups.back()[1] + 1 == c &&
          (FSubTableFormat == 12 ? groups.back()[2] + (c - groups.back()[0]) == x.GlyphIndex
                                 : groups.back()[2] == x.GlyphIndex))
        groups.back()[1] = c;
      else
        groups.push_back({c, c, x.GlyphIndex});
    }
    WriteUInt16BE(s, FSubTableFormat);
    WriteUInt16BE(s, 0);
    WriteUInt32BE(s, static_cast<uint32_t>(16 + 12 * groups.size()));
    WriteUInt32BE(s, FSubTableLanguage);
    WriteUInt32BE(s, static_cast<uint32_t>(groups.size()));
    for (const auto& g : groups)
      for (uint32_t v : g)
        WriteUInt32BE(s, v);
    break;
  }
  case 14: WriteFormat14(s, *this); break;
  default:
    RaiseError("Unsupported cmap encoding format: Format %d Version %d", {FSubTableFormat, FSubTableLanguage});
  }
}

// Copies by writing and reading back, so the result holds what the source's format can store,
// sorted by code, and not the exact list. An unsupported format raises an error. The glyph count
// of 0 turns off the index check.
void TCmapEncodingSubTable::Assign(const TCmapEncodingSubTable& aSource) {
  TMemoryStream bytes;
  aSource.SaveToStream(bytes);
  bytes.SetPosition(0);
  LoadFromStream(bytes, 0);
}

// --- Queries and editing --------------------------------------------------------------

void TCmapEncodingSubTable::Clear() {
  Mappings.clear();
  VariationSequences.clear();
}

// Appends without looking for the code. If the code is already there, lookups go on answering the
// older mapping.
void TCmapEncodingSubTable::AddCharacterToGlyphIndexMappings(int32_t aGlyphIndex, int32_t aCharacter) {
  Mappings.push_back({aCharacter, static_cast<uint16_t>(aGlyphIndex)});
}

// Searches in list order and returns the first match. -1 means not mapped, while 0 is a real
// mapping to glyph 0, so callers should test for a negative value.
int32_t TCmapEncodingSubTable::GetGlyphIndex(int32_t aCharacter) const {
  for (const auto& m : Mappings)
    if (m.Character == aCharacter)
      return m.GlyphIndex;
  return -1;
}

bool TCmapEncodingSubTable::GlyphHasMappings(int32_t aGlyphIndex) const { return GlyphsFirstMapping(aGlyphIndex) >= 0; }

// First means first in the list, which is the lowest code only if the list is sorted.
int32_t TCmapEncodingSubTable::GlyphsFirstMapping(int32_t aGlyphIndex) const {
  for (const auto& m : Mappings)
    if (m.GlyphIndex == aGlyphIndex)
      return m.Character;
  return -1;
}

bool TCmapEncodingSubTable::HasCharacterInUnicodeRange(int32_t aRangeStart, int32_t aRangeEnd) const {
  return std::any_of(Mappings.begin(), Mappings.end(), [&](auto& m) {
    return m.GlyphIndex != 0 && m.Character >= aRangeStart && m.Character <= aRangeEnd;
  });
}

void TCmapEncodingSubTable::DeleteCharacterValue(int32_t aGlyphIndex, int32_t aCharacter) {
  std::erase_if(Mappings, [&](auto& m) { return m.GlyphIndex == aGlyphIndex && m.Character == aCharacter; });
}

// For a glyph that is being removed from the font: its mappings go and higher indexes move down by
// one. The erasing must come first, or glyph 6 would become 5 and be lost when glyph 5 is deleted.
// Default sequences have negative values and stay as they are.
void TCmapEncodingSubTable::DeleteGlyphMappings(int32_t aGlyphIndex) {
  ClearGlyphMappings(aGlyphIndex);
  for (auto& m : Mappings)
    if (m.GlyphIndex > aGlyphIndex)
      --m.GlyphIndex;
  std::erase_if(VariationSequences, [&](auto& v) { return v.GlyphIndex == aGlyphIndex; });
  for (auto& v : VariationSequences)
    if (v.GlyphIndex > aGlyphIndex)
      --v.GlyphIndex;
}

// The glyph itself stays in the font, so no index moves, and variation sequences are not touched.
void TCmapEncodingSubTable::ClearGlyphMappings(int32_t aGlyphIndex) {
  std::erase_if(Mappings, [&](auto& m) { return m.GlyphIndex == aGlyphIndex; });
}

// Makes room for a glyph inserted at aGlyphIndex: with 5, old glyph 5 becomes 6 and glyph 4 stays.
// The new glyph has no mappings until they are added.
void TCmapEncodingSubTable::InsertGlyphMappings(int32_t aGlyphIndex) {
  for (auto& m : Mappings)
    if (m.GlyphIndex >= aGlyphIndex)
      ++m.GlyphIndex;
  for (auto& v : VariationSequences)
    if (v.GlyphIndex >= aGlyphIndex)
      ++v.GlyphIndex;
}

// Each mapping is tested once with either-or branches. Two separate passes would turn the first
// index into the second and then back again.
void TCmapEncodingSubTable::Swap(int32_t aIndex1, int32_t aIndex2) {
  for (auto& m : Mappings)
    if (m.GlyphIndex == aIndex1)
      m.GlyphIndex = static_cast<uint16_t>(aIndex2);
    else if (m.GlyphIndex == aIndex2)
      m.GlyphIndex = static_cast<uint16_t>(aIndex1);
  for (auto& v : VariationSequences)
    if (v.GlyphIndex == aIndex1)
      v.GlyphIndex = aIndex2;
    else if (v.GlyphIndex == aIndex2)
      v.GlyphIndex = aIndex1;
}

// Returns true if something was removed. Removed mappings are reported one by one, variation
// sequences are not; default sequences are negative and so pass the test.
bool TCmapEncodingSubTable::RemoveInvalidMappings(int32_t aNumberOfGlyphs) {
  const size_t before = Mappings.size() + VariationSequences.size();
  std::erase_if(Mappings, [&](auto& m) {
    if (m.GlyphIndex < aNumberOfGlyphs)
      return false;
    TWarningCollector::AddFmt("[fixed] TCmapEncodingSubTable with FSubTableFormat %d has illegal mapping from "
                              "glyph index %d to character %d.",
                              {FSubTableFormat, m.GlyphIndex, m.Character});
    return true;
  });
  std::erase_if(VariationSequences, [&](auto& v) { return v.GlyphIndex >= aNumberOfGlyphs; });
  return Mappings.size() + VariationSequences.size() != before;
}

void TCmapEncodingSubTable::RemoveAbove64K() {
  std::erase_if(Mappings, [](auto& m) { return m.Character > 0xFFFF; });
}

void TCmapEncodingSubTable::ConvertFromMacToMicrosoftUnicodeBMPOnly() {
  // One pass filters and converts: the predicate rewrites the code of a mapping that it keeps.
  // Code 0, codes without a Unicode value and mappings to glyph 0 are removed.
  std::erase_if(Mappings, [](auto& m) {
    const int32_t u = m.Character >= 0 && m.Character < 256 ? MacCodeToUnicode(m.Character) : -1;
    if (u <= 0 || m.GlyphIndex == 0)
      return true;
    m.Character = u;
    return false;
  });
}

// The sort is stable, so among mappings of one code the one that answered lookups before still
// does.
void TCmapEncodingSubTable::SortByCharacter() {
  std::stable_sort(Mappings.begin(), Mappings.end(), [](auto& a, auto& b) { return a.Character < b.Character; });
}

// --- The table ---------------------------------------------------------------------------

TTableCmap::TTableCmap(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableCmap", "cmap", aTableTag);
}

// Keeps the entries in ascending order of platform and encoding, as the file format requires. An
// entry with an existing pair goes behind the others of that pair, so a lookup still finds the
// oldest.
TCmapEncodingTableEntry& TTableCmap::Insert(uint16_t aPlatformID, uint16_t aEncodingID) {
  auto at = std::upper_bound(fEntries.begin(), fEntries.end(), std::pair{aPlatformID, aEncodingID},
                             [](const auto& key, const auto& e) {
                               return key < std::pair{e->PlatFormID, e->PlatformSpecificEncodingID};
                             });
  auto entry = std::make_unique<TCmapEncodingTableEntry>();
  entry->PlatFormID = aPlatformID;
  entry->PlatformSpecificEncodingID = aEncodingID;
  return **fEntries.insert(at, std::move(entry));
}

// Replaces all entries. The table must start at position 0 of the stream, because record and
// subtable offsets are used as positions.
void TTableCmap::LoadFromStream(TStream& s) {
  fEntries.clear();
  s.SetPosition(0);
  FTableVersionNumber = ReadUInt16BE(s);
  int64_t records = CountLeft(s, ReadUInt16BE(s), 8);
  // Fonts carry a handful of subtables; thousands of records are garbage,
  // each costing a search among the entries and a subtable read.
  if (records > kMaxEncodingRecords) {
    TWarningCollector::AddFmt("cmap with %d encoding records: only the first %d are read",
                              {records, kMaxEncodingRecords});
    records = kMaxEncodingRecords;
  }
  size_t total = 0;
  for (int64_t j = 0; j < records; ++j) {
    // The subtable read before has moved the stream, so each record is found again: 4 header bytes
    // plus 8 per record.
    s.SetPosition(4 + 8 * j);
    const uint16_t platform = ReadUInt16BE(s);
    const uint16_t encoding = ReadUInt16BE(s);
    const uint32_t offset = ReadUInt32BE(s);
    // A repeated pair is skipped, except on the Macintosh platform, where subtables of one
    // encoding may differ by language.
    if (platform != 1 && GetCmapEncodingTableEntryFromPP(platform, encoding) != nullptr) {
      TWarningCollector::AddFmt("CmapEncodingSubTable with PlatFormID %d and PlatformSpecificEncodingID %d already exists",
                                {platform, encoding});
      continue;
    }
    auto& entry = Insert(platform, encoding);
    auto& sub = *entry.CmapEncodingSubTable;
    s.SetPosition(offset);
    // This test also keeps the subtraction below from wrapping round. The entry has been inserted
    // already, so it stays in the table with an empty subtable.
    if (total >= kTableMappings) {
      TWarningCollector::AddFmt("cmap subtable of PlatFormID %d and PlatformSpecificEncodingID %d skipped: the "
                                "table maps too many characters",
                                {platform, encoding});
      continue;
    }
    sub.LoadFromStream(s, FInitialNumGlyphs, kTableMappings - total);
    total += sub.Mappings.size() + sub.VariationSequences.size();
    if (const uint32_t cp = WindowsCodePage(platform, encoding)) {
      // From here on these subtables hold Unicode, and SaveToStream turns them back. Codes that
      // the code page can't convert are removed.
      std::erase_if(sub.Mappings, [cp](auto& m) {
        const int32_t u = CodePageToUnicode(m.Character, cp);
        m.Character = u;
        return u < 0;
      });
    }
    // The language field has a meaning for Macintosh subtables alone. It is set to 0 elsewhere and
    // for Macintosh Roman, and kept for other Macintosh encodings.
    if (sub.FSubTableLanguage != 0) {
      if (platform == 1 && encoding == 0) {
        TWarningCollector::AddFmt("cmap. The Macintosh Roman subtable has a non-zero language value. PID %d PSEID %d LV %d",
                                  {platform, encoding, sub.FSubTableLanguage});
        sub.FSubTableLanguage = 0;
      } else if (platform != 1) {
        TWarningCollector::AddFmt("cmap. A non-mac subtable has a non-zero language value. PID %d PSEID %d LV %d",
                                  {platform, encoding, sub.FSubTableLanguage});
        sub.FSubTableLanguage = 0;
      }
    }
  }
  // The glyph count serves one load. Unless it is set again, the next load runs with 0, which
  // means without the index check.
  FInitialNumGlyphs = 0;
}

// Builds each subtable in memory first, because the records at the front need the offsets. Offsets
// count from the stream position at the call.
void TTableCmap::SaveToStream(TStream& s) {
  const int64_t start = s.Position();
  std::vector<TMemoryStream> streams(fEntries.size());
  std::vector<uint32_t> offsets(fEntries.size(), 0);
  // The first subtable follows the 4-byte header and the 8-byte records: with 2 entries it is at
  // 20.
  uint32_t next = 4 + 8 * static_cast<uint32_t>(fEntries.size());
  for (size_t i = 0; i < fEntries.size(); ++i) {
    const auto& e = *fEntries[i];
    // The codes are converted back on a copy, so the subtable in memory keeps its Unicode values.
    TCmapEncodingSubTable copy;
    copy.Assign(*e.CmapEncodingSubTable);
    if (const uint32_t cp = WindowsCodePage(e.PlatFormID, e.PlatformSpecificEncodingID))
      std::erase_if(copy.Mappings, [cp](auto& m) {
        const int64_t code = UnicodeToCodePage(m.Character, cp);
        // The code page's default character stands for a missing one.
        if (code < 0 || code > 0xFFFF || (code == '?' && m.Character != '?'))
          return true;
        m.Character = static_cast<int32_t>(code);
        return false;
      });
    copy.SaveToStream(streams[i]);
    offsets[i] = next;
    for (size_t k = 0; k < i; ++k)
      if (streams[k].Size() > 0 && SameMemoryStreams(streams[k], streams[i])) {
        // Identical subtables are stored once.
        streams[i].Clear();
        // The emptied stream adds nothing to the next offset and is passed over in later
        // comparisons, so an offset is taken from the entry that really holds the bytes. Of two
        // equal subtables both records then point to 20.
        offsets[i] = offsets[k];
        break;
      }
    next += static_cast<uint32_t>(streams[i].Size());
  }
  WriteUInt16BE(s, FTableVersionNumber);
  WriteUInt16BE(s, static_cast<uint32_t>(fEntries.size()));
  for (size_t i = 0; i < fEntries.size(); ++i) {
    WriteUInt16BE(s, fEntries[i]->PlatFormID);
    WriteUInt16BE(s, fEntries[i]->PlatformSpecificEncodingID);
    WriteUInt32BE(s, offsets[i]);
  }
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (streams[i].Size() > 0) {
      s.SetPosition(start + offsets[i]);
      s.WriteBuffer(streams[i].Memory(), streams[i].Size());
    }
}

// Not a plain test: it removes entries whose subtable is empty, which frees them, so pointers to
// such entries are invalid afterwards.
bool TTableCmap::IsEmpty() {
  std::erase_if(fEntries, [](auto& e) { return e->CmapEncodingSubTable->IsEmpty(); });
  return fEntries.empty();
}

uint32_t TTableCmap::GetEncodingEntry(int32_t aIndex) const {
  const auto& e = GetCmapEncodingTableEntry(aIndex);
  // The platform is in the low and the encoding in the high 16 bits: platform 3 with encoding 10
  // gives 0x000A0003.
  return uint32_t{e.PlatFormID} | uint32_t{e.PlatformSpecificEncodingID} << 16;
}

TCmapEncodingTableEntry* TTableCmap::GetCmapEncodingTableEntryFromPP(int32_t aPlatformID, int32_t aEncodingID) const {
  for (const auto& e : fEntries)
    if (e->PlatFormID == aPlatformID && e->PlatformSpecificEncodingID == aEncodingID)
      return e.get();
  return nullptr;
}

TCmapEncodingSubTable* TTableCmap::GetCmapEncodingSubTable(int32_t aPlatformID, int32_t aEncodingID) const {
  auto* e = GetCmapEncodingTableEntryFromPP(aPlatformID, aEncodingID);
  return e == nullptr ? nullptr : e->CmapEncodingSubTable.get();
}

int32_t TTableCmap::GetGlyphIndexFromUnicode(int32_t aCodePoint) const {
  // Codes up to 0xFFFF are looked up in the Windows BMP subtable and higher ones in the full
  // Unicode one. Neither stands in for the other, so a missing subtable gives -1.
  const auto* sub = GetCmapEncodingSubTable(3, aCodePoint > 0xFFFF ? 10 : 1);
  return sub == nullptr ? -1 : sub->GetGlyphIndex(aCodePoint);
}

int32_t TTableCmap::GetGlyphIndexFromSymbol(int32_t aCode) const {
  const auto* sub = GetCmapEncodingSubTable(3, 0);
  // Symbol fonts keep their characters at 0xF000 and up, so code 0x41 is looked up as 0xF041.
  return sub == nullptr ? -1 : sub->GetGlyphIndex(aCode + 0xF000);
}

int32_t TTableCmap::GetGlyphIndexFromMacintosh(int32_t aCode) const {
  const auto* sub = GetCmapEncodingSubTable(1, 0);
  return sub == nullptr ? -1 : sub->GetGlyphIndex(aCode);
}

int32_t TTableCmap::GetFirstSymbolCharMappingFromGlyphIndex(int32_t aGlyphIndex) const {
  const auto* sub = GetCmapEncodingSubTable(3, 0);
  if (sub == nullptr)
    return -1;
  const int32_t code = sub->GlyphsFirstMapping(aGlyphIndex);
  // Takes the 0xF000 off again. A lower code is returned as stored, and so is -1 for a glyph
  // without a mapping.
  return code >= 0xF000 ? code - 0xF000 : code;
}

bool TTableCmap::GetGlyphIndexFromCharMapping(int32_t aPlatformID, int32_t aEncodingID, int32_t& aGlyphIndex,
                                              int32_t aCharValue) const {
  const auto* sub = GetCmapEncodingSubTable(aPlatformID, aEncodingID);
  const int32_t found = sub == nullptr ? -1 : sub->GetGlyphIndex(aCharValue);
  // aGlyphIndex is also an input: a glyph below the value passed in counts as not found, and the
  // value is then left unchanged.
  if (found < 0 || found < aGlyphIndex)
    return false;
  aGlyphIndex = found;
  return true;
}

// Goes by Unicode first and then by Macintosh Roman. -1 means that neither has the character; the
// CFF reader turns this into an error for accented composites.
int32_t TTableCmap::GetGlyphIndexFromAdobeStandardEncodingVector(int32_t aCode) const {
  const int32_t unicode = aCode >= 0 && aCode < 256 ? StandardEncodingToUnicode(aCode) : -1;
  if (unicode < 0)
    return -1;
  const int32_t glyph = GetGlyphIndexFromUnicode(unicode);
  if (glyph >= 0)
    return glyph;
  const int32_t mac = UnicodeToMacCode(unicode);
  return mac < 0 ? -1 : GetGlyphIndexFromMacintosh(mac);
}

// Finds the lowest and highest mapped code and the glyph of each. Mappings to glyph 0 don't count.
// With nothing found the codes are 0 and the glyphs -1, so it is the glyphs that tell an empty
// result.
void TTableCmap::GetMinMaxIndexValues(int32_t& aFirstIndex, int32_t& aLastIndex, int32_t& aLastCharIndexIndex,
                                      int32_t& aFirstCharIndexIndex) const {
  aFirstIndex = 0;
  aLastIndex = 0;
  aLastCharIndexIndex = -1;
  aFirstCharIndexIndex = -1;
  bool any = false;
  auto scan = [&](const TCmapEncodingSubTable* sub) {
    if (sub == nullptr)
      return;
    for (const auto& m : sub->Mappings) {
      if (m.GlyphIndex == 0)
        continue;
      if (!any || m.Character < aFirstIndex)
        aFirstIndex = m.Character, aFirstCharIndexIndex = m.GlyphIndex;
      if (!any || m.Character > aLastIndex)
        aLastIndex = m.Character, aLastCharIndexIndex = m.GlyphIndex;
      any = true;
    }
  };
  const auto* symbol = GetCmapEncodingSubTable(3, 0);
  // The symbol subtable takes the place of the BMP one when both exist. The full Unicode subtable
  // is added to either, and the flag is shared, so the second scan widens the first result.
  scan(symbol != nullptr ? symbol : GetCmapEncodingSubTable(3, 1));
  scan(GetCmapEncodingSubTable(3, 10));
}

// --- Editing the table -------------------------------------------------------------------

TCmapEncodingTableEntry& TTableCmap::AddNewPlatform(int32_t aPlatformID, int32_t aEncodingID, int32_t aFormat) {
  // A negative format asks for the usual one: 14 for variation sequences, 12 for full Unicode, 4
  // for the other Unicode and Windows encodings, and 0 for the rest.
  if (aFormat < 0) {
    if (aPlatformID == 0 && aEncodingID == 5)
      aFormat = 14;
    else if ((aPlatformID == 0 && aEncodingID == 4) || (aPlatformID == 3 && aEncodingID == 10))
      aFormat = 12;
    else if (aPlatformID == 3 || aPlatformID == 0)
      aFormat = 4;
    else
      aFormat = 0;
  }
  auto& e = Insert(static_cast<uint16_t>(aPlatformID), static_cast<uint16_t>(aEncodingID));
  e.CmapEncodingSubTable->FSubTableFormat = static_cast<uint16_t>(aFormat);
  return e;
}

void TTableCmap::Add(int32_t aPlatformID, int32_t aEncodingID, int32_t aCharacter, int32_t aGlyphIndex) {
  auto* sub = GetCmapEncodingSubTable(aPlatformID, aEncodingID);
  if (sub == nullptr)
    sub = AddNewPlatform(aPlatformID, aEncodingID, 4).CmapEncodingSubTable.get();
  sub->AddCharacterToGlyphIndexMappings(aGlyphIndex, aCharacter);
}

void TTableCmap::DeletePlatform(int32_t aPlatformID, int32_t aEncodingID) {
  std::erase_if(fEntries, [&](auto& e) {
    return e->PlatFormID == aPlatformID && e->PlatformSpecificEncodingID == aEncodingID;
  });
}

// Removes the source encoding and builds the destination afresh from Macintosh Roman. Destination
// 0 gets symbol codes, so Macintosh code 0x41 becomes 0xF041, and 1 gets Unicode. With another
// destination, or without a Macintosh subtable, the new subtable stays empty.
void TTableCmap::ChangePlatform(int32_t aPlatformID, int32_t aSource, int32_t aDest) {
  DeletePlatform(aPlatformID, aSource);
  auto& sub = *AddNewPlatform(aPlatformID, aDest, 4).CmapEncodingSubTable;
  if (const auto* mac = GetCmapEncodingSubTable(1, 0))
    for (const auto& m : mac->Mappings) {
      const int32_t u = m.Character >= 0 && m.Character < 256 ? MacCodeToUnicode(m.Character) : -1;
      if (m.GlyphIndex == 0 || u < 0)
        continue;
      if (aDest == 0)
        sub.AddCharacterToGlyphIndexMappings(m.GlyphIndex, 0xF000 + m.Character);
      else if (aDest == 1)
        sub.AddCharacterToGlyphIndexMappings(m.GlyphIndex, u);
    }
}

void TTableCmap::CopyFromMacintoshRomanToSymbol() {
  const auto* mac = GetCmapEncodingSubTable(1, 0);
  auto* symbol = GetCmapEncodingSubTable(3, 0);
  if (mac == nullptr || symbol == nullptr)
    return;
  // Both subtables are known to exist here, so the symbol mappings are not thrown away without a
  // source to replace them.
  symbol->Clear();
  symbol->FSubTableFormat = 4;
  for (const auto& m : mac->Mappings)
    if (m.GlyphIndex != 0 && m.Character >= 0 && m.Character < 256 && MacCodeToUnicode(m.Character) >= 0)
      symbol->AddCharacterToGlyphIndexMappings(m.GlyphIndex, 0xF000 + m.Character);
}

// Adds one character to each subtable that can hold it. mac stays -1 when there is no Macintosh
// code, and those subtables are then left out.
void TTableCmap::AddCharacterEx(int32_t aGlyphIndex, int32_t aCodepoint, bool aIsUnicodeFont) {
  int32_t mac = -1;
  if (aIsUnicodeFont) {
    if (aCodepoint == 0 || aCodepoint == 8 || aCodepoint == 9 || aCodepoint == 13 || aCodepoint == 29)
      mac = aCodepoint;
    else
      mac = UnicodeToMacCode(aCodepoint);
  } else if (aCodepoint >= 0xF000 && aCodepoint <= 0xF0FF) {
    // In a symbol font the low byte is the Macintosh code, so 0xF041 becomes 0x41.
    mac = aCodepoint - 0xF000;
  }
  for (auto& e : fEntries) {
    auto& sub = *e->CmapEncodingSubTable;
    if (e->PlatFormID == 1) {
      if (mac >= 0)
        sub.AddCharacterToGlyphIndexMappings(mac == 240 ? 0 : aGlyphIndex, mac);
    } else if (sub.FSubTableFormat != 14 && (aCodepoint <= 0xFFFF || sub.SupportsSupplementaryPlanes())) {
      sub.AddCharacterToGlyphIndexMappings(aGlyphIndex, aCodepoint);
    }
  }
}

void TTableCmap::AddForLastResort() { AddNewPlatform(3, 10, 13); }

void TTableCmap::DeleteGlyphMappings(int32_t aGlyphIndex) {
  for (auto& e : fEntries)
    e->CmapEncodingSubTable->DeleteGlyphMappings(aGlyphIndex);
}

void TTableCmap::InsertGlyphMappings(int32_t aGlyphIndex) {
  for (auto& e : fEntries)
    e->CmapEncodingSubTable->InsertGlyphMappings(aGlyphIndex);
}

void TTableCmap::Swap(int32_t aIndex1, int32_t aIndex2) {
  for (auto& e : fEntries)
    e->CmapEncodingSubTable->Swap(aIndex1, aIndex2);
}

bool TTableCmap::RemoveInvalidMappings(int32_t aNumberOfGlyphs) {
  bool removed = false;
  // The call stands before the || so that it runs for each subtable, even after one has reported a
  // removal.
  for (auto& e : fEntries)
    removed = e->CmapEncodingSubTable->RemoveInvalidMappings(aNumberOfGlyphs) || removed;
  return removed;
}

// Writes one block per entry, a 16-bit count and then 32-bit codes, with no platform stored.
// LoadGlyphMappingsFromStream goes by position, so the table must have the same entries in the
// same order. The limit of 0xFFFF keeps the count within its field.
void TTableCmap::SaveGlyphMappingsToStream(TStream& s, int32_t aGlyphIndex) const {
  for (auto it = fEntries.rbegin(); it != fEntries.rend(); ++it) {
    std::vector<int32_t> codes;
    for (const auto& m : (*it)->CmapEncodingSubTable->Mappings)
      if (m.GlyphIndex == aGlyphIndex && codes.size() < 0xFFFF)
        codes.push_back(m.Character);
    WriteUInt16BE(s, uint32_t(codes.size()));
    for (int32_t c : codes)
      WriteUInt32BE(s, uint32_t(c));
  }
}

// The blocks are read in the reverse entry order used for writing. The glyph index is not in the
// stream, so the codes can be given to another glyph than the one saved.
void TTableCmap::LoadGlyphMappingsFromStream(TStream& s, int32_t aGlyphIndex) {
  for (auto it = fEntries.rbegin(); it != fEntries.rend(); ++it) {
    const int64_t count = CountLeft(s, ReadUInt16BE(s), 4);
    for (int64_t i = 0; i < count; ++i)
      (*it)->CmapEncodingSubTable->AddCharacterToGlyphIndexMappings(aGlyphIndex, ReadInt32BE(s));
  }
}

// Stores platform and encoding with each code, 8 bytes in all, so that a font with other entries
// can find the right subtable.
void TTableCmap::SaveToOtherFontGlyphMappingsToStream(TStream& s, int32_t aGlyphIndex) const {
  std::vector<std::array<int32_t, 3>> out;
  for (auto it = fEntries.rbegin(); it != fEntries.rend(); ++it)
    for (const auto& m : (*it)->CmapEncodingSubTable->Mappings)
      if (m.GlyphIndex == aGlyphIndex && out.size() < 0xFFFF)
        out.push_back({(*it)->PlatFormID, (*it)->PlatformSpecificEncodingID, m.Character});
  WriteUInt16BE(s, uint32_t(out.size()));
  for (const auto& o : out) {
    WriteUInt16BE(s, uint32_t(o[0]));
    WriteUInt16BE(s, uint32_t(o[1]));
    WriteUInt32BE(s, uint32_t(o[2]));
  }
}

// --- Character import ----------------------------------------------------------------------

TCmapImportResult ImportCmap(const TTableCmap& aCmap, int32_t aNumberOfGlyphs, bool aGlyph0IsNotdef) {
  TCmapImportResult r;
  // Codes taken so far: Unicode code points in a bit set, anything else
  // (a 32-bit code beyond Unicode) in a hash set.
  std::vector<uint64_t> takenBits;
  std::unordered_set<int64_t> takenOthers;
  auto take = [&](int64_t aCode) {
    if (aCode < 0 || aCode > 0x10FFFF)
      return takenOthers.insert(aCode).second;
    const size_t word = size_t(aCode) >> 6;
    const uint64_t bit = uint64_t(1) << (aCode & 63);
    // The bit set grows as needed and at least doubles, which keeps the copying low for ascending
    // codes. Code 0x41 is bit 1 of word 1.
    if (word >= takenBits.size())
      takenBits.resize(std::max(word + 1, takenBits.size() * 2), 0);
    if (takenBits[word] & bit)
      return false;
    takenBits[word] |= bit;
    return true;
  };
  const bool skipNotdef = aNumberOfGlyphs > 0 && aGlyph0IsNotdef;
  auto add = [&](int64_t aCode, int32_t aGlyph) {
    // The notdef test comes first, so a skipped mapping does not take the code and a later
    // subtable can still supply a glyph for it.
    if ((aGlyph == 0 && skipNotdef) || !take(aCode))
      return;
    r.Characters.push_back({aCode, aGlyph});
  };
  auto addAll = [&](const TCmapEncodingSubTable* aSub) {
    if (aSub != nullptr)
      for (const auto& m : aSub->Mappings)
        add(m.Character, m.GlyphIndex);
  };
  addAll(aCmap.GetCmapEncodingSubTable(3, 1));
  const auto* full = aCmap.GetCmapEncodingSubTable(3, 10);
  addAll(full);
  r.LastResort = full != nullptr && full->FSubTableFormat == 13;
  if (r.Characters.empty()) {
    if (const auto* symbol = aCmap.GetCmapEncodingSubTable(3, 0)) {
      // Set as soon as the symbol subtable is used, even if it adds nothing; the Macintosh and
      // platform 0 subtables are then not tried.
      r.IsSymbol = true;
      addAll(symbol);
    }
  }
  if (!r.IsSymbol) {
    if (r.Characters.empty())
      for (int32_t i = 0; i < aCmap.NumberOfEncodingTables(); ++i) {
        const auto& e = aCmap.GetCmapEncodingTableEntry(i);
        if (e.PlatFormID == 3 && e.PlatformSpecificEncodingID > 1 && e.PlatformSpecificEncodingID != 10)
          addAll(e.CmapEncodingSubTable.get());
      }
    if (const auto* mac = aCmap.GetCmapEncodingSubTable(1, 0)) {
      const bool wasEmpty = r.Characters.empty();
      for (const auto& m : mac->Mappings) {
        const int32_t c = m.Character;
        // These control codes have the same value in Unicode and are added even if Windows
        // characters were found. Other Macintosh codes are converted, and only if the list was
        // empty before this loop; the flag is taken beforehand because the loop itself fills the
        // list.
        if (c == 0 || c == 8 || c == 9 || c == 13 || c == 29) {
          add(c, m.GlyphIndex);
        } else if (wasEmpty && c >= 0 && c < 256) {
          const int32_t u = MacCodeToUnicode(c);
          if (u >= 0)
            add(u, m.GlyphIndex);
        }
      }
    }
    if (r.Characters.empty())
      for (int32_t i = 0; i < aCmap.NumberOfEncodingTables(); ++i) {
        const auto& e = aCmap.GetCmapEncodingTableEntry(i);
        if (e.PlatFormID == 0)
          addAll(e.CmapEncodingSubTable.get());
      }
  }
  if (const auto* uvs = aCmap.GetCmapEncodingSubTable(0, 5)) {
    std::unordered_map<int64_t, int32_t> glyphOf;
    for (const auto& c : r.Characters)
      glyphOf.emplace(c.Codepoint, c.GlyphIndex);
    for (const auto& v : uvs->VariationSequences) {
      if (v.GlyphIndex < 0) {
        // A default sequence gets the glyph its base character has in the collected list, and is
        // dropped if the base is missing. Sequences with a glyph of their own are kept if that
        // glyph exists.
        auto it = glyphOf.find(v.Base);
        if (it != glyphOf.end())
          r.Sequences.push_back({v.Base, v.Selector, it->second});
      } else if (v.GlyphIndex < aNumberOfGlyphs) {
        r.Sequences.push_back(v);
      }
    }
  }
  return r;
}

} // namespace qv::fontengine
