#pragma once
#include "foundation/fontlibrary.h"

#include <string>

namespace qv {

// The Fonts registry key names TrueType and OpenType fonts "<name> (TrueType)".
std::string AppendTrueTypeSuffix(const std::string& aFontName);

} // namespace qv
