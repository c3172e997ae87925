#pragma once
// The font cache's trial render: the 31 characters "1!_{]bdpXHeEaAQPDByYjWgq\|~',./"
// drawn once, on one line, into a 500 x 100 bitmap at the size of 16
// points, straight from the loaded font's bytes (or its file) through
// FreeType, the engine every panel draws with. It runs the font's glyph
// loading and rasterising, where a damaged font fails or crashes, without
// a lookup in the font database (which matches fallback families against
// every font of the machine and weighs many times more than the load).
#include <cstddef>
#include <string>

namespace qv::desktop {

enum class TTrialRenderResult {
  Drawn,      // every character went through the rasteriser
  NoCanvas,   // no bitmap to draw into
  NoFont,     // FreeType could not open the font or set its size
};

// aData/aSize: an sfnt font's bytes; else aFile: a font file.
TTrialRenderResult TrialRender(const char* aData, std::size_t aSize, const std::string& aFile, int aPixelSize);

} // namespace qv::desktop
