#pragma once
#include "service/fontformats.h"

namespace qv {

// The format object of a file that is no font the service reads; it only
// carries the findings.
class TInvalidFont : public TFontFormat {
public:
  static const TFontFormatClass Class;
  TFontFormatClassRef ClassType() const override { return &Class; }

  static bool CanLoadFromStream(const TPointerStream&) { return false; }
  static bool IsKnownFileExtension(std::string_view) { return false; }
  void LoadFontData(TPointerStream&, int) override {}
};

} // namespace qv
