#pragma once
#include <string>

namespace qv {

// The kind of a catalogued font; the numbers are stored in the catalogue.
enum TFontType : int {
  ftUnknown = 0,
  ftTrueType_Obsolete = 1,
  ftOpenTypeTT = 2,
  ftOpenTypeCFF = 3,
  ftTrueTypeCollection_Obsolete = 4,
  ftPostScript = 5,
  ftOpenTypeCollectionTT = 6,
  ftOpenTypeCollectionCFF = 7,
};

// The Fonts registry key names TrueType and OpenType fonts "<name> (TrueType)".
std::string AppendTrueTypeSuffix(const std::string& aFontName);

} // namespace qv
