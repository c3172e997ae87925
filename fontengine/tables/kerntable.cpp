/*
 * Reads, edits and writes the glyph pairs of a kern table. The pairs live in one vector with a
 * flag telling whether it is in (left, right) order; adding a pair clears the flag, and sorting,
 * which duplicate removal and saving rely on, sets it. Loading walks the subtable headers, hands
 * the first usable one to the format 0 reader and warns about formats it does not support. Two
 * further methods move a bare list of pairs through a stream.
 */
#include "fontengine/tables/kerntable.h"

#include "fontengine/base/streams.h"
#include "fontengine/tables/fonttables.h"

#include <algorithm>
#include <unordered_set>

namespace qv::fontengine {

namespace {

// The coverage's low byte; the high byte is the subtable format.
constexpr uint16_t kCoverageHorizontal = 0x0001;
constexpr uint16_t kCoverageCrossStream = 0x0004;

} // namespace

TTableKern::TTableKern(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableKern", "kern", aTableTag);
}

// Duplicates are accepted here; RemoveDuplicates deals with them later. Clearing the flag makes
// the next SortPairs do real work.
void TTableKern::AddKerningPairNew(uint16_t aLeft, uint16_t aRight, int16_t aValue) {
  if (Count() >= kMaxPairs)
    return;
  fPairs.push_back({aLeft, aRight, aValue});
  fPairsAreSorted = false;
}

int32_t TTableKern::KerningPairIndex(uint16_t aLeft, uint16_t aRight) const {
  // A linear scan, because the list may be unsorted at this point.
  for (size_t i = 0; i < fPairs.size(); ++i)
    if (fPairs[i].Left == aLeft && fPairs[i].Right == aRight)
      return static_cast<int32_t>(i);
  return -1;
}

void TTableKern::SortPairs() {
  if (fPairsAreSorted)
    return;
  // Stable: of two pairs for the same glyphs the first read keeps its value.
  std::stable_sort(fPairs.begin(), fPairs.end(), [](const TKerningPairEx& a, const TKerningPairEx& b) {
    return a.Left != b.Left ? a.Left < b.Left : a.Right < b.Right;
  });
  fPairsAreSorted = true;
}

void TTableKern::RemoveDuplicates() {
  // Besides saving work this protects the resize below, which would turn an empty list into one
  // with a pair.
  if (fPairs.size() < 2)
    return;
  SortPairs();
  // The first pair of each run stays; compacting in one pass keeps this
  // linear however the duplicates lie.
  size_t kept = 0;
  for (size_t i = 1; i < fPairs.size(); ++i) {
    if (fPairs[i].Left == fPairs[kept].Left && fPairs[i].Right == fPairs[kept].Right) {
      TWarningCollector::AddFmt("kern table has same kerning pair twice (%d, %d) (or more).",
                                {fPairs[i].Left, fPairs[i].Right});
      continue;
    }
    // For (1,2), (1,2), (1,3) the second is skipped and the third moves to index 1, so the list
    // ends with two pairs.
    fPairs[++kept] = fPairs[i];
  }
  fPairs.resize(kept + 1);
}

void TTableKern::LoadFromStream(TStream& s) {
  Clear();
  s.SetPosition(0);
  Version = ReadUInt16BE(s);
  const uint16_t count = ReadUInt16BE(s);
  int64_t header = 4;
  bool haveFormat0 = false;
  // Six bytes are the subtable's own version, length and coverage; a header cut off by the
  // stream's end ends the walk.
  for (uint16_t i = 0; i < count && header + 6 <= s.Size(); ++i) {
    s.SetPosition(header);
    const uint16_t subVersion = ReadUInt16BE(s);
    const uint16_t length = ReadUInt16BE(s);
    const uint16_t coverage = ReadUInt16BE(s);
    // Coverage 0x0201 gives format 2 with the horizontal bit set.
    const int format = coverage >> 8;
    // Vertical and cross-stream values move glyphs along another axis than
    // horizontal kerning does; such a subtable never becomes pair kerning.
    const bool horizontal = (coverage & kCoverageHorizontal) != 0 && (coverage & kCoverageCrossStream) == 0;
    if (format == 0 && subVersion == 0) {
      if (horizontal && !haveFormat0) {
        haveFormat0 = true;
        ReadFormat0(s);
      }
    } else if (format == 0) {
      TWarningCollector::AddFmt("Unsupported Kern SubtableVersion: FormatType %d SubtableVersion %d.",
                                {format, subVersion});
    } else if (format == 2) {
      TWarningCollector::AddFmt("Unsupported Kern FormatType %d Version %d.", {format, subVersion});
    } else {
      TWarningCollector::AddFmt("Unknown Kern FormatType %d Version %d.", {format, subVersion});
    }
    // A zero length would visit the same header again: nothing follows.
    if (length == 0)
      break;
    header += length;
  }
}

void TTableKern::ReadFormat0(TStream& s) {
  const uint16_t nPairs = ReadUInt16BE(s);
  TBinarySearchHeader found, expected;
  found.searchRange = ReadUInt16BE(s);
  found.entrySelector = ReadUInt16BE(s);
  found.rangeShift = ReadUInt16BE(s);
  // The stated search values are only checked, not used: reading depends on the pair count and the
  // bytes left. For 10 pairs the expected values are 48, 3 and 12.
  CalcBinarySearchHeader(nPairs, 6, expected);
  if (found.searchRange != expected.searchRange)
    TWarningCollector::AddFmt("Integrity: Kern SubtableFormat0 SearchRange not correct (%d should be %d).",
                              {found.searchRange, expected.searchRange});
  if (found.entrySelector != expected.entrySelector)
    TWarningCollector::AddFmt("Integrity: Kern SubtableFormat0 EntrySelector not correct (%d should be %d).",
                              {found.entrySelector, expected.entrySelector});
  if (found.rangeShift != expected.rangeShift)
    TWarningCollector::AddFmt("Integrity: Kern SubtableFormat0 RangeShift not correct (%d should be %d).",
                              {found.rangeShift, expected.rangeShift});
  // The pairs the table's bytes can hold.
  const int64_t pairs = std::min<int64_t>(nPairs, StreamRemaining(s) / 6);
  fPairs.reserve(size_t(std::max<int64_t>(pairs, 0)));
  for (int64_t i = 0; i < pairs; ++i) {
    // Both indices are read into locals first, since C++ leaves the evaluation order of call
    // arguments open; reading all three inside the call could mix them up.
    const uint16_t left = ReadUInt16BE(s);
    const uint16_t right = ReadUInt16BE(s);
    AddKerningPairNew(left, right, ReadInt16BE(s));
  }
  RemoveDuplicates();
}

void TTableKern::SaveToStream(TStream& s) {
  SortPairs();
  WriteUInt16BE(s, Version);
  if (fPairs.empty()) {
    WriteUInt16BE(s, 0);
    return;
  }
  WriteUInt16BE(s, 1);
  WriteUInt16BE(s, 0);
  // The length field has 16 bits: 10920 pairs give 65534, one more gives 65540 and is stored as 4.
  WriteUInt16BE(s, static_cast<uint32_t>((14 + 6 * fPairs.size()) & 0xFFFF));
  WriteUInt16BE(s, 0x0001);
  TBinarySearchHeader h;
  CalcBinarySearchHeader(uint32_t(fPairs.size()), 6, h);
  WriteUInt16BE(s, uint32_t(fPairs.size()));
  WriteUInt16BE(s, h.searchRange);
  WriteUInt16BE(s, h.entrySelector);
  WriteUInt16BE(s, h.rangeShift);
  for (const auto& p : fPairs) {
    WriteUInt16BE(s, p.Left);
    WriteUInt16BE(s, p.Right);
    WriteInt16BE(s, p.Value);
  }
}

void TTableKern::SaveKerningPairsToStream(TStream& s, const std::vector<int32_t>& aSelectedGlyphs) const {
  const std::unordered_set<int32_t> selected(aSelectedGlyphs.begin(), aSelectedGlyphs.end());
  // The number of matching pairs is known only after the loop, so a zero holds its place and is
  // overwritten. The stream then returns to the end for whatever the caller writes next.
  const int64_t countAt = s.Position();
  WriteUInt16BE(s, 0);
  uint32_t written = 0;
  for (auto it = fPairs.rbegin(); it != fPairs.rend(); ++it)
    if (selected.count(it->Left) != 0 || selected.count(it->Right) != 0) {
      WriteUInt16BE(s, it->Left);
      WriteUInt16BE(s, it->Right);
      WriteInt16BE(s, it->Value);
      ++written;
    }
  const int64_t end = s.Position();
  s.SetPosition(countAt);
  WriteUInt16BE(s, written);
  s.SetPosition(end);
}

// Appends to the pairs already held, in stream order, and leaves duplicates in place. The stated
// count is cut to the six-byte records the stream still has.
void TTableKern::LoadKerningPairsFromStream(TStream& s) {
  const int64_t stated = ReadUInt16BE(s);
  const int64_t count = std::min<int64_t>(stated, StreamRemaining(s) / 6);
  for (int64_t i = 0; i < count; ++i) {
    const uint16_t left = ReadUInt16BE(s);
    const uint16_t right = ReadUInt16BE(s);
    AddKerningPairNew(left, right, ReadInt16BE(s));
  }
}

} // namespace qv::fontengine
