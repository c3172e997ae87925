// How fast a whole font imports: DejaVuSans read by the font importer into
// a font container (as the sample panel loads it), against fontTools
// decompiling every table of the same file (TTFont(path, lazy=False) and
// ensureDecompiled()) in the same run. Both sides do the same work under
// the clock: reading the file, making the font and reading every table
// they model; neither frees the previous font under it (the loader hands
// its container on). fontTools times itself, so its interpreter start and
// first module imports are not counted.
//
// The load of a shared machine changes from second to second, so the two
// sides take turns: kRounds rounds, each a warm-up pass and timed passes of
// the engine, then the same of fontTools; a round's ratio is of the two best
// passes. The engine takes kEnginePasses passes and fontTools kPasses, so
// that each side's timed passes span a tenth of a second or more: a short
// stall of the host then cannot slow every pass of a round on one side.
// Prints the best times of both (wall and process CPU time), the ratio of
// those, the median of the rounds' ratios and the machine's load.
//
//   fontimport-bench [FONT]
//   fontimport-bench --profile N [FONT]   N engine imports only (for perf),
//                                         with their best and median time
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/model/fontcontainer.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace qv;
using namespace qv::fontengine;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
constexpr int kPasses = 3;
constexpr int kEnginePasses = 12;

// Prints the best wall and CPU time of argv[2] passes after a warm-up.
constexpr const char* kDecompile =
    "import sys, time\n"
    "from fontTools.ttLib import TTFont\n"
    "wall, cpu = [], []\n"
    "for _ in range(int(sys.argv[2]) + 1):\n"
    "    start, startCpu = time.perf_counter(), time.process_time()\n"
    "    font = TTFont(sys.argv[1], lazy=False)\n"
    "    font.ensureDecompiled()\n"
    "    wall.append(time.perf_counter() - start)\n"
    "    cpu.append(time.process_time() - startCpu)\n"
    "    del font\n"
    "print(min(wall[1:]), min(cpu[1:]))\n";

struct TTimes {
  double Wall = 1e300;
  double Cpu = 1e300;

  void Best(const TTimes& aOther) {
    Wall = std::min(Wall, aOther.Wall);
    Cpu = std::min(Cpu, aOther.Cpu);
  }
};

double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

// Seconds for one import of aFile: reading its bytes and importing them.
// The container outlives the clock: the loader hands it on, it is not
// freed after reading.
TTimes ImportOnce(const std::string& aFile, int32_t& aGlyphs) {
  std::unique_ptr<TFontContainer> container;
  const auto start = Clock::now();
  const double startCpu = CpuSeconds();
  {
    TMemoryStream bytes;
    bytes.LoadFromFile(aFile);
    bytes.SetPosition(0);
    container = std::make_unique<TFontContainer>();
    TOpenTypeImporter importer(*container);
    importer.IsReadOnly = true;
    importer.FixGlyphNames = fgnNever;
    importer.ImportFromStream(bytes, TImportContext::Normal);
  }
  const TTimes times{std::chrono::duration<double>(Clock::now() - start).count(), CpuSeconds() - startCpu};
  aGlyphs = container->Count();
  return times;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char** argv) {
  int profile = 0;
  int arg = 1;
  if (argc > 2 && std::string(argv[1]) == "--profile") {
    profile = std::max(1, std::stoi(argv[2]));
    arg = 3;
  }
  std::string file = argc > arg ? argv[arg] : "";
  if (file.empty())
    file = qv::testing::CorpusFile("fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf").string();
  if (file.empty()) {
    std::fprintf(stderr, "corpus missing (run scripts/corpus.sh)\n");
    return 1;
  }
  int32_t glyphs = 0;
  try {
    if (profile > 0) {
      std::vector<double> walls;
      for (int pass = 0; pass < profile; ++pass)
        walls.push_back(ImportOnce(file, glyphs).Wall);
      std::printf("%d imports of %s (%d glyphs): best %.2f ms, median %.2f ms\n", profile, file.c_str(), glyphs,
                  *std::min_element(walls.begin(), walls.end()) * 1e3, Median(walls) * 1e3);
      return 0;
    }
    const std::string loadBefore = LoadAverage();
    TTimes ours, theirs;
    std::vector<double> wallRatios, cpuRatios;
    for (int round = 0; round < kRounds; ++round) {
      TTimes oursRound, theirsRound;
      for (int pass = 0; pass <= kEnginePasses; ++pass) {
        const TTimes times = ImportOnce(file, glyphs);
        if (pass > 0)
          oursRound.Best(times);
      }
      int code = -1;
      const std::string output =
          qv::testing::RunProgram({"/usr/bin/python3", "-c", kDecompile, file, std::to_string(kPasses)}, &code);
      if (code != 0) {
        std::fprintf(stderr, "fontTools did not run: %s\n", output.c_str());
        return 1;
      }
      std::istringstream(output) >> theirsRound.Wall >> theirsRound.Cpu;
      ours.Best(oursRound);
      theirs.Best(theirsRound);
      wallRatios.push_back(theirsRound.Wall / oursRound.Wall);
      cpuRatios.push_back(theirsRound.Cpu / oursRound.Cpu);
    }
    std::printf("font: %s (%d glyphs), %d rounds of %d engine and %d fontTools passes after a warm-up\n",
                file.c_str(), glyphs, kRounds, kEnginePasses, kPasses);
    std::printf("engine import:       best wall %.4f s, CPU %.4f s\n", ours.Wall, ours.Cpu);
    std::printf("fontTools decompile: best wall %.4f s, CPU %.4f s\n", theirs.Wall, theirs.Cpu);
    std::printf("ratio (engine time / fontTools time): best wall 1/%.1f, CPU 1/%.1f; "
                "median of the rounds wall 1/%.1f, CPU 1/%.1f\n",
                theirs.Wall / ours.Wall, theirs.Cpu / ours.Cpu, Median(wallRatios), Median(cpuRatios));
    std::printf("load average: before %s, after %s\n", loadBefore.c_str(), LoadAverage().c_str());
  } catch (const Exception& e) {
    std::fprintf(stderr, "import failed: %s\n", e.Message().c_str());
    return 1;
  }
  return 0;
}
