/*
 * Appends a fixed suffix: "Sample" becomes "Sample (TrueType)".
 */
#include "service/fontlibrary.h"

namespace qv {

std::string AppendTrueTypeSuffix(const std::string& aFontName) { return aFontName + " (TrueType)"; }

} // namespace qv
