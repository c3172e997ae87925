#pragma once
#include "service/fontformats/sfntfont/reader.h"

namespace qv {

// The sfnt reader for fonts with CFF outlines; only its checksum warning
// reads differently.
class TOpenTypeFontReader : public TSFNTFontReader {
public:
  using TSFNTFontReader::TSFNTFontReader;
  void DoTableChecksumFailed(const TSFNTTable& aTable, uint32_t aExpected) override;
};

} // namespace qv
