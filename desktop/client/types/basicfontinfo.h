#pragma once
// The small font descriptor the font list hands to the client modules: a
// font it shows, in or outside the catalogue. A negative font id is a font
// the catalogue does not know.
#include "foundation/fontlibrary.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::desktop {

class TBasicFontInfo {
public:
  std::int32_t fFontId = 0;
  std::int32_t fCollectionId = 0;
  TFontType fFontType = ftUnknown;
  std::u16string fFullFontName;
};

// Owns its descriptors.
class TBasicFontList : public std::vector<std::unique_ptr<TBasicFontInfo>> {};

} // namespace qv::desktop
