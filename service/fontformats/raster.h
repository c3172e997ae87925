#pragma once
#include "service/fontformats.h"

namespace qv {

// A Windows executable or bitmap font file ("MZ"): recognised so that it can
// be refused as an ancient format; nothing is read.
class TRasterFont : public TFontFormat {
public:
  static const TFontFormatClass Class;
  TFontFormatClassRef ClassType() const override { return &Class; }

  static bool CanLoadFromStream(const TPointerStream& aStream);
  static bool IsKnownFileExtension(std::string_view aExtension) { return aExtension == ".fon"; }
  void LoadFontData(TPointerStream&, int) override {}
};

} // namespace qv
