#include "service/fontformats/raster.h"

#include "foundation/streams/pointerstream.h"

namespace qv {

constinit const TFontFormatClass TRasterFont::Class{"TRasterFont", &CreateFontFormat<TRasterFont>,
                                                    &TRasterFont::CanLoadFromStream, &TRasterFont::IsKnownFileExtension};

bool TRasterFont::CanLoadFromStream(const TPointerStream& aStream) {
  char head[2];
  return aStream.TryPeek(head, 2) && head[0] == 'M' && head[1] == 'Z';
}

} // namespace qv
