/*
 * Clears tables first, as they were created with the findings object the base class looks after.
 */
#include "service/fontformats/sfntfont.h"

namespace qv {

void TSFNTFont::Clear() {
  fTables.Clear();
  TFontFormat::Clear();
}

} // namespace qv
