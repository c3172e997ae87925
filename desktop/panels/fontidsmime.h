#pragma once
// Fonts dragged from the font list carry their ids in a private MIME type:
// the ids as 32-bit little-endian numbers, one after the other.
#include "foundation/lists/cardinallist.h"

class QMimeData;

namespace qv::desktop {

inline constexpr const char* kFontIdsMimeType = "application/x-glyphwarden-fontids";
// A new object the caller owns (or hands to a drag).
QMimeData* NewFontIdsMimeData(const TCardinalList& aFontIds);
// The ids; none when the data holds no such list.
TCardinalList FontIdsFromMimeData(const QMimeData& aData);

} // namespace qv::desktop
