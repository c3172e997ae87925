#pragma once
#include "service/fontformats/sfntfont/reader.h"

namespace qv {

// The sfnt reader as TrueType fonts use it.
class TTrueTypeFontReader : public TSFNTFontReader {
public:
  using TSFNTFontReader::TSFNTFontReader;
};

} // namespace qv
