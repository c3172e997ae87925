// How fast the engine shapes a sample text: a 5,000-character Latin text
// with DejaVuSans and a 5,000-character Arabic text with NotoNaskhArabic,
// each run filled, prepared, shaped in layout mode with the default
// features and laid out on one line (as the sample panel and engine-probe
// shape do), against HarfBuzz's hb_shape with its default features on the
// same font and text, in the same run. Both sides have the font loaded
// before the clock starts (the panel imports once and shapes on every
// change); under the clock are the run or buffer, the text and the shaping.
//
// The load of a shared machine changes from second to second, so the two
// sides take turns: kRounds rounds, each a warm-up pass and kPasses timed
// passes of the engine, then the same of HarfBuzz; a round's ratio is of the
// two best passes. Prints per text the best times, the ratio engine /
// HarfBuzz of those and the median of the rounds' ratios (goal: at most 1).
//
//   shaping-bench
//   shaping-bench --profile N latin|arabic   N engine passes only (for perf)
#include "fontengine/base/features.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/shaping/glyphrun.h"
#include "testing/corpus.h"

#include <hb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::fontengine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
constexpr int kPasses = 10;
constexpr size_t kCharacters = 5000;

// Prose with the pairs and ligatures a Latin font kerns and joins.
constexpr const char* kLatin =
    "The office of AVATAR Type Wave published a new flat fly-leaf for its Yearbook. "
    "To Vy. Yo, LT: we waited at the Tavern for the official affidavit, "
    "and after coffee walked by the fjord. Quickly, the brown fox jumps over the lazy dog; "
    "VAT and WAY taxes were paid on 12,345 items at 7.5%. ";

constexpr const char* kArabic =
    "اللغة العربية من أكثر اللغات تحدثا ونطقا ضمن مجموعة اللغات السامية، وإحدى أكثر اللغات انتشارا في العالم، "
    "يتحدثها أكثر من أربعمئة مليون نسمة، ويتوزع متحدثوها في الوطن العربي وفي مناطق أخرى مجاورة. "
    "وهي لغة القرآن الكريم ولغة الشعر والأدب، وقد أثرت في كثير من اللغات الأخرى في العالم الإسلامي. ";

// The text repeated to aCount characters (code points; every character of
// both texts is one UTF-16 code unit).
std::string Repeated(const std::string& aText, size_t aCount) {
  std::string out;
  size_t characters = 0;
  while (characters < aCount)
    for (size_t i = 0; i < aText.size() && characters < aCount;) {
      const unsigned char lead = static_cast<unsigned char>(aText[i]);
      const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
      out.append(aText, i, length);
      i += length;
      ++characters;
    }
  return out;
}

struct TSample {
  const char* Name;
  std::string File;
  std::string Text;
  std::unique_ptr<TFontContainer> Font;
  hb_blob_t* Blob = nullptr;
  hb_face_t* Face = nullptr;
  hb_font_t* HbFont = nullptr;

  TSample() = default;
  TSample(const TSample&) = delete;
  TSample& operator=(const TSample&) = delete;
  ~TSample() {
    hb_font_destroy(HbFont);
    hb_face_destroy(Face);
    hb_blob_destroy(Blob);
  }

  void Load() {
    Font = std::make_unique<TFontContainer>();
    TOpenTypeImporter importer(*Font);
    importer.IsReadOnly = true;
    importer.FixGlyphNames = fgnNever;
    importer.ImportFromFile(File);
    Blob = hb_blob_create_from_file(File.c_str());
    Face = hb_face_create(Blob, 0);
    HbFont = hb_font_create(Face);
  }
};

// Where the read results go, so that no work is left out.
volatile int64_t gSink = 0;

// One pass of the engine; aCheck is the glyph count.
double EngineOnce(TSample& aSample, int64_t& aCheck) {
  const auto start = Clock::now();
  TFontContainer& font = *aSample.Font;
  const TBaseLayer& layer = *font.FontMasters().DefaultMaster();
  TGlyphRun run(font);
  // As the sample panel and engine-probe shape: no trace is shown.
  run.SetTraceRecording(false);
  run.AddString(aSample.Text, layer);
  run.Prepare(0);
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  for (int32_t s = 0; s < run.Count(); ++s)
    font.FeatureSet().ApplyToRun(run.Items(s), tags, 0, true);
  TMetricsInstance metrics(font.FontMasters(), layer);
  run.CalcPositions({0, 0, 1e9, 1e5}, 1, {0, 0}, true, false, wmHorizontalTB, metrics.Metrics(), false, false,
                    gdmMonochrome);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  int64_t glyphs = 0;
  for (int32_t s = 0; s < run.Count(); ++s)
    glyphs += run.Items(s).Count();
  aCheck = glyphs;
  return seconds;
}

double HarfBuzzOnce(TSample& aSample, int64_t& aCheck) {
  const auto start = Clock::now();
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, aSample.Text.data(), int(aSample.Text.size()), 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(aSample.HbFont, buffer, nullptr, 0);
  unsigned int count = 0;
  hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
  int64_t end = 0;
  for (unsigned int i = 0; i < count; ++i)
    end += positions[i].x_advance;
  hb_buffer_destroy(buffer);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  gSink = end;
  aCheck = count;
  return seconds;
}

double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char** argv) {
  TSample samples[2];
  samples[0].Name = "latin";
  samples[0].File =
      qv::testing::CorpusFile("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").string();
  samples[0].Text = Repeated(kLatin, kCharacters);
  samples[1].Name = "arabic";
  samples[1].File =
      qv::testing::CorpusFile("fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf").string();
  samples[1].Text = Repeated(kArabic, kCharacters);
  for (const TSample& s : samples)
    if (s.File.empty()) {
      std::fprintf(stderr, "corpus missing (run scripts/corpus.sh)\n");
      return 1;
    }
  try {
    for (TSample& s : samples)
      s.Load();
    if (argc > 3 && std::string(argv[1]) == "--profile") {
      const int passes = std::max(1, std::stoi(argv[2]));
      TSample& sample = std::string(argv[3]) == "arabic" ? samples[1] : samples[0];
      std::vector<double> times;
      int64_t check = 0;
      for (int pass = 0; pass < passes; ++pass)
        times.push_back(EngineOnce(sample, check));
      std::printf("%d passes of %s (%lld glyphs): best %.2f ms, median %.2f ms\n", passes, sample.Name,
                  static_cast<long long>(check), *std::min_element(times.begin(), times.end()) * 1e3,
                  Median(times) * 1e3);
      return 0;
    }
    std::printf("%d rounds of %d passes per side after a warm-up; %zu characters per text\n", kRounds, kPasses,
                kCharacters);
    const std::string loadBefore = LoadAverage();
    for (TSample& s : samples) {
      double oursBest = 1e300, theirsBest = 1e300;
      std::vector<double> ratios;
      int64_t ourGlyphs = 0, theirGlyphs = 0;
      for (int round = 0; round < kRounds; ++round) {
        double ours = 1e300, theirs = 1e300;
        for (int pass = 0; pass <= kPasses; ++pass) {
          const double t = EngineOnce(s, ourGlyphs);
          if (pass > 0)
            ours = std::min(ours, t);
        }
        for (int pass = 0; pass <= kPasses; ++pass) {
          const double t = HarfBuzzOnce(s, theirGlyphs);
          if (pass > 0)
            theirs = std::min(theirs, t);
        }
        oursBest = std::min(oursBest, ours);
        theirsBest = std::min(theirsBest, theirs);
        ratios.push_back(ours / theirs);
      }
      std::printf("%s (%s): engine best %.3f ms (%lld glyphs), hb_shape best %.3f ms (%lld glyphs); "
                  "ratio engine / hb_shape: best %.2f, median of the rounds %.2f\n",
                  s.Name, s.File.c_str(), oursBest * 1e3, static_cast<long long>(ourGlyphs), theirsBest * 1e3,
                  static_cast<long long>(theirGlyphs), oursBest / theirsBest, Median(ratios));
    }
    std::printf("load average: before %s, after %s\n", loadBefore.c_str(), LoadAverage().c_str());
  } catch (const Exception& e) {
    std::fprintf(stderr, "shaping failed: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
