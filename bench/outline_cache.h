#pragma once
// Glyph outlines of a corpus font for the outline benchmarks: exported once
// with fontTools into bench-data/ beside the program (keyed by the font's
// size and time) and read from there afterwards.
#include "fontengine/tests/glyph_outlines.h"
#include "testing/corpus.h"

#include <filesystem>
#include <string>
#include <vector>

namespace qv::bench {

// Null with aError set when the font is missing or the export fails.
inline const std::vector<fontengine::testing::TGlyphOutline>* CachedGlyphOutlines(const char* aPackage,
                                                                                  const char* aFont,
                                                                                  const char* aName,
                                                                                  std::vector<fontengine::testing::TGlyphOutline>& aGlyphs,
                                                                                  std::string& aError) {
  const std::filesystem::path font = ::qv::testing::CorpusFile(aPackage, aFont);
  if (font.empty()) {
    aError = std::string("corpus file missing: ") + aPackage + "/" + aFont + " (run scripts/corpus.sh)";
    return nullptr;
  }
  std::error_code ec;
  const auto dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "bench-data";
  std::filesystem::create_directories(dir, ec);
  const auto stamp = std::to_string(std::filesystem::file_size(font, ec)) + "-" +
                     std::to_string(std::filesystem::last_write_time(font, ec).time_since_epoch().count());
  const auto cache = dir / (std::string(aName) + "-" + stamp + ".outlines");
  try {
    if (std::filesystem::exists(cache, ec)) {
      aGlyphs = fontengine::testing::ReadGlyphOutlines(cache);
    } else {
      fontengine::testing::TGlyphOutlineOptions options;
      options.Reference = false;
      const auto partial = dir / (std::string(aName) + ".partial");
      aGlyphs = fontengine::testing::ExportGlyphOutlines(font, options, partial);
      std::filesystem::rename(partial, cache, ec);
    }
  } catch (const std::exception& e) {
    aError = e.what();
    return nullptr;
  }
  return &aGlyphs;
}

} // namespace qv::bench
