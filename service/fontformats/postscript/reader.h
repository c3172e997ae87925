#pragma once
// Reads the metrics file (index 0) or the font program (index 1) of a
// PostScript Type 1 font. Made for one load.
#include "foundation/utils/exceptions.h"
#include "service/fontformats/postscript.h"

#include <string>
#include <string_view>

namespace qv {

class TPostScriptFontReader : public TObjectEx {
  QV_OBJECT(TPostScriptFontReader, Exception)

public:
  explicit TPostScriptFontReader(TPostScriptFont& aFont) : fFont(aFont) {}
  void LoadFromStream(TPointerStream& aStream, int aIndex);

private:
  void ReadPFB(TPointerStream& aStream);
  void ReadTextSegment(std::string_view aText);
  // Decrypts in place; the key and the byte count run on across segments.
  void Decrypt(std::string& aBytes);
  void ReadGlyphCount(std::string_view aPlain);

  TPostScriptFont& fFont;
  int fTotalDecodedBytes = 0;
  uint16_t fKey = 55665;
};

} // namespace qv
