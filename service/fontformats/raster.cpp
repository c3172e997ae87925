/*
 * Recognises the format by a leading "MZ" or the extension ".fon" in lower case, peeking so that
 * the stream does not move.
 */
#include "service/fontformats/raster.h"

#include "foundation/streams/pointerstream.h"

namespace qv {

QV_FONT_FORMAT_CLASS(TRasterFont);

bool TRasterFont::IsKnownFileExtension(std::string_view aExtension) { return aExtension == ".fon"; }

bool TRasterFont::CanLoadFromStream(const TPointerStream& aStream) {
  char head[2];
  return aStream.TryPeek(head, 2) && head[0] == 'M' && head[1] == 'Z';
}

} // namespace qv
