/*
 * Both tests answer false, so a search by content never selects this class.
 */
#include "service/fontformats/invalid.h"

namespace qv {

QV_FONT_FORMAT_CLASS(TInvalidFont);

bool TInvalidFont::CanLoadFromStream(const TPointerStream&) { return false; }

bool TInvalidFont::IsKnownFileExtension(std::string_view) { return false; }

} // namespace qv
