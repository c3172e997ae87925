#include "service/fontformats/invalid.h"

namespace qv {

constinit const TFontFormatClass TInvalidFont::Class{"TInvalidFont", &CreateFontFormat<TInvalidFont>,
                                                     &TInvalidFont::CanLoadFromStream,
                                                     &TInvalidFont::IsKnownFileExtension};

} // namespace qv
