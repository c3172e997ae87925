#pragma once
// Glyph ids as the layout tables hold them: unsigned 16-bit values.
#include "fontengine/base/lists.h"

#include <algorithm>
#include <cstdint>

namespace qv::fontengine {

using GlyphID = uint16_t;

class TGlyphIdList : public TValueList<GlyphID> {
public:
  void Assign(const TGlyphIdList& aSource) { fItems = aSource.fItems; }
  void Sort() { std::sort(fItems.begin(), fItems.end()); }
  bool Contains(GlyphID aGlyph) const { return IndexOf(aGlyph) >= 0; }
};

} // namespace qv::fontengine
