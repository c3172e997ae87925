#pragma once
// Glyph outlines of a corpus font for the outline benchmarks: exported once
// with fontTools into bench-data/ beside the program (keyed by the font's
// size and time) and read from there afterwards.
#include "fontengine/tests/glyph_outlines.h"
#include "testing/corpus.h"

#include <benchmark/benchmark.h>

#include <chrono>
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

// Times aBaseline and aMeasured over the same glyphs in every iteration and
// reports glyphs per second of the measured pass and its ratio to the
// baseline under aRatioName.
template <class Baseline, class Measured>
void TimeAgainstBaseline(benchmark::State& state, const std::vector<fontengine::testing::TGlyphOutline>& aGlyphs,
                         Baseline aBaseline, Measured aMeasured, const char* aRatioName) {
  using Clock = std::chrono::steady_clock;
  double baseline = 0, measured = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    aBaseline(aGlyphs);
    const auto t1 = Clock::now();
    aMeasured(aGlyphs);
    const auto t2 = Clock::now();
    baseline += std::chrono::duration<double>(t1 - t0).count();
    measured += std::chrono::duration<double>(t2 - t1).count();
  }
  const double count = double(aGlyphs.size()) * double(state.iterations());
  state.counters["glyphs"] = double(aGlyphs.size());
  state.counters["glyphs_per_second"] = count / measured;
  state.counters[aRatioName] = measured / baseline;
}

} // namespace qv::bench
