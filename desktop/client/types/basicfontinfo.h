#pragma once
// The small font descriptor the font list hands to the client modules: a
// font it shows, in or outside the catalogue. A negative font id is a font
// the catalogue does not know.
#include "foundation/fontlibrary.h"

#include <cstdint>
#include <string>

namespace qv::desktop {

class TBasicFontInfo {
public:
  std::int32_t fFontId = 0;
  std::int32_t fCollectionId = 0;
  TFontType fFontType = ftUnknown;
  std::u16string fFullFontName;
};

} // namespace qv::desktop
