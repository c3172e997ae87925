#pragma once
// Small 'cmap' subtables built byte by byte, for the character-grid tests
// and the fuzz loops.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qv::fontengine::cmaptest {

inline void Put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v);
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, v >> 16);
  Put16(s, v & 0xFFFF);
}

// Format 0: glyph (code % 251) for every code.
inline std::string Format0() {
  std::string s;
  Put16(s, 0), Put16(s, 262), Put16(s, 0);
  for (int code = 0; code < 256; ++code)
    s += static_cast<char>(code % 251);
  return s;
}

// Format 2: single bytes 0x20..0x7E, and the lead byte 0xA4 with trail
// bytes 0x40..0x7E, each through its own subheader and glyph array.
inline std::string Format2() {
  std::string s;
  Put16(s, 2), Put16(s, 0), Put16(s, 0);
  for (int high = 0; high < 256; ++high)
    Put16(s, high == 0xA4 ? 8 : 0);
  // Subheader 0: firstCode, entryCount, idDelta, idRangeOffset (from its own field).
  Put16(s, 0x20), Put16(s, 95), Put16(s, 0), Put16(s, 2 * 8 - 6);
  Put16(s, 0x40), Put16(s, 63), Put16(s, 5), Put16(s, 8 - 6 + 2 * 95);
  for (int i = 0; i < 95; ++i)
    Put16(s, i + 1);
  for (int i = 0; i < 63; ++i)
    Put16(s, i % 9);
  return s;
}

// Format 4 mapping each segment's characters to glyphs 1, 2, ... through
// idDelta, closed by the 0xFFFF segment.
inline std::string Format4(std::vector<std::pair<uint16_t, uint16_t>> aSegments) {
  aSegments.push_back({0xFFFF, 0xFFFF});
  const auto n = static_cast<uint32_t>(aSegments.size());
  std::string s;
  Put16(s, 4), Put16(s, 16 + 8 * n), Put16(s, 0), Put16(s, 2 * n);
  Put16(s, 0), Put16(s, 0), Put16(s, 0);
  for (auto& seg : aSegments)
    Put16(s, seg.second);
  Put16(s, 0);
  for (auto& seg : aSegments)
    Put16(s, seg.first);
  for (auto& seg : aSegments)
    Put16(s, seg.first == 0xFFFF ? 1 : (1 - seg.first) & 0xFFFF);
  for (size_t i = 0; i < n; ++i)
    Put16(s, 0);
  return s;
}

// Format 12 (or 13) groups {start, end, glyph}; aClaimedGroups overrides
// the count it states.
inline std::string Format12(const std::vector<std::array<uint32_t, 3>>& aGroups, uint32_t aClaimedGroups = UINT32_MAX,
                            uint16_t aFormat = 12) {
  std::string s;
  Put16(s, aFormat), Put16(s, 0);
  Put32(s, static_cast<uint32_t>(16 + 12 * aGroups.size()));
  Put32(s, 0);
  Put32(s, aClaimedGroups == UINT32_MAX ? static_cast<uint32_t>(aGroups.size()) : aClaimedGroups);
  for (const auto& g : aGroups)
    Put32(s, g[0]), Put32(s, g[1]), Put32(s, g[2]);
  return s;
}

} // namespace qv::fontengine::cmaptest
