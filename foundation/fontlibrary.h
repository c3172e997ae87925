#pragma once
// The font types and usage states the service, the client layer and the
// desktop panels share: the numbers are stored in the catalogue, in font
// summaries and in the desktop's font cache, so they never change.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// The kind of a catalogued font; the numbers are stored in the catalogue.
enum TFontType : int {
  ftUnknown = 0,
  ftTrueType_Obsolete = 1,
  ftOpenTypeTT = 2,
  ftOpenTypeCFF = 3,
  ftTrueTypeCollection_Obsolete = 4,
  ftPostScript = 5,
  ftOpenTypeCollectionTT = 6,
  ftOpenTypeCollectionCFF = 7,
};

// The state of the font a panel shows.
enum TFontUsageStatus : int {
  fsNoFontSelected = 0,
  fsUnknownFont = 1,
  fsAvailable = 2,
  fsFailed = 3,
  fsTooComplex = 4,
};

// What a panel shows for each state; empty for an available font.
inline constexpr std::array<std::string_view, 5> kFontUsageTexts = {
    "No font selected.", "Unknown font selected.", "", "Font not available.", "Font too complex."};

// The text of a state; empty for a number outside the enumeration.
std::string_view FontUsageText(TFontUsageStatus aStatus);

// The vendor tag: four one-byte characters, also read as a little-endian number.
using TFoundryTag = char[4];
union TFontFoundry {
  TFoundryTag Tag;
  uint32_t Signature;
};

// The PANOSE classification, one byte each.
struct TPanose {
  uint8_t FamilyType = 0, SerifStyle = 0, Weight = 0, Proportion = 0, Contrast = 0, StrokeVariation = 0, ArmStyle = 0,
          Letterform = 0, Midline = 0, XHeight = 0;
};
static_assert(sizeof(TFontFoundry) == 4 && sizeof(TPanose) == 10);

// The Fonts registry key names TrueType and OpenType fonts "<name> (TrueType)";
// this is the name without that suffix (only at the end), unchanged otherwise.
std::string StripTrueTypeSuffix(std::string_view aName);

} // namespace qv
