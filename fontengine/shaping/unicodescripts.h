#pragma once
// The Unicode script table of the shaper: the ranges of Scripts.txt with the
// OpenType script tag of each, read from the copy compiled into the engine.
#include "fontengine/base/unicodescripts.h"
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <vector>

namespace qv::fontengine {

class TUnicodeScripts {
public:
  struct TRange {
    int32_t First = 0;
    int32_t Last = 0;
    TScriptTag Tag = 0;
  };

  // Parses the text format of Scripts.txt from the stream's position; the
  // ranges end up sorted by their first code point. Lines that name no
  // script or carry no code point are skipped.
  void LoadFromStream(TStream& aStream);
  // The script tag of the range that holds the code point; 0 outside every
  // range.
  TScriptTag GetScript(int64_t aCodePoint) const;
  int32_t Count() const { return static_cast<int32_t>(fRanges.size()); }

private:
  std::vector<TRange> fRanges;
};

// The process-wide table, read once from the engine's Scripts.txt.
const TUnicodeScripts& UnicodeScripts();

} // namespace qv::fontengine
