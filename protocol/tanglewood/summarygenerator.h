#pragma once
// The blocks a font summary is made of. A request names the blocks it wants
// as a 16-bit set (bit n = block n); the number of a block is its number on
// the wire.
#include <cstdint>

namespace qv {

enum TSummaryBlock : std::uint8_t {
  sbFontInfo = 0,
  sbFontStatus = 1,
  sbIntegrity = 2,
  sbCMAPData = 3,
  sbResources = 4,
  sbGroupInfo = 5,
  sbTagInfo = 6,
  sbExtendedNaming = 7,
  sbResBlob = 8,
  sbResPath = 9,
};

inline constexpr int kSummaryBlockCount = 10;

class TSummaryBlocks {
public:
  constexpr TSummaryBlocks() = default;
  constexpr explicit TSummaryBlocks(std::uint16_t aBits) : fBits(aBits) {}

  constexpr bool Contains(TSummaryBlock aBlock) const { return (fBits >> aBlock & 1u) != 0; }
  constexpr void Include(TSummaryBlock aBlock) { fBits = static_cast<std::uint16_t>(fBits | 1u << aBlock); }
  constexpr void Exclude(TSummaryBlock aBlock) { fBits = static_cast<std::uint16_t>(fBits & ~(1u << aBlock)); }
  constexpr std::uint16_t Bits() const { return fBits; }
  // Set bits among all 16.
  constexpr int Count() const {
    int count = 0;
    for (int i = 0; i < 16; ++i)
      count += fBits >> i & 1;
    return count;
  }
  constexpr bool operator==(const TSummaryBlocks&) const = default;

private:
  std::uint16_t fBits = 0;
};

} // namespace qv
