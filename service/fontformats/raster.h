#pragma once
#include "service/fontformats.h"

namespace qv {

// A Windows executable or bitmap font file ("MZ"): recognised so that it can
// be refused as an ancient format; nothing is read.
class TRasterFont : public TFontFormat {
  QV_FONT_FORMAT(TRasterFont)

public:
  void LoadFontData(TPointerStream&, int) override {}
};

} // namespace qv
