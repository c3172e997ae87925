#pragma once
#include "service/fontformats.h"

namespace qv {

// The format object of a file that is no font the service reads; it only
// carries the findings.
class TInvalidFont : public TFontFormat {
  QV_FONT_FORMAT(TInvalidFont)

public:
  void LoadFontData(TPointerStream&, int) override {}
};

} // namespace qv
