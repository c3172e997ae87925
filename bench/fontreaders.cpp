// How fast the font readers catalogue real fonts: every font of the test
// corpus (scripts/corpus.sh) read the way the indexer reads it (whole file,
// format by content, load, information, normalisation), against fc-scan
// scanning the same files in the same run. Prints fonts per second of both
// and their ratio; the best of three passes counts for each.
//
//   fontreaders-bench [CORPUS_DIR]
#include "foundation/streams/pointerstream.h"
#include "service/filesystem/memoryfile.h"
#include "service/fontformatinformation.h"
#include "service/fontformats.h"
#include "service/fontformats/postscript.h"
#include "service/fontformats/raster.h"
#include "bench/timedrun.h"
#include "testing/corpus.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

using namespace qv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using qv::bench::Font;
using qv::bench::CorpusFonts;

// One font as the indexer reads it; true when it was read without an error.
bool ReadFont(const Font& aFont) {
  TMemoryFile file;
  if (!file.LoadFromFile(aFont.main))
    return false;
  TPointerStream stream(file.Memory(), file.Size());
  TFontFormatClassRef format = TFontFormats::FindSuitableFormat(stream);
  if (!format || format == &TRasterFont::Class)
    return false;
  std::unique_ptr<TFontFormat> font = TFontFormats::DoCreateInstance(format);
  std::unique_ptr<TFontFormatInformation> info = TFontFormatInformationFactory::CreateInstance(format->ClassName);
  try {
    font->LoadFromStream(stream, 0, {lfCharacterCount});
    if (format == &TPostScriptFont::Class) {
      TMemoryFile outline;
      if (!outline.LoadFromFile(aFont.outline))
        return false;
      font->LoadFromMemory(outline.Memory(), outline.Size(), 1, {lfCharacterCount});
    }
    info->ExtractFromFont(*font);
    info->Normalize();
  } catch (const EFontIntegrityException&) {
    return false;
  }
  return true;
}

double ReadAll(const std::vector<Font>& aFonts, int& aRead) {
  const auto start = Clock::now();
  aRead = 0;
  for (const Font& f : aFonts)
    aRead += ReadFont(f);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// fc-scan over the same files (the outline file of a Type 1 font, which is
// what FreeType reads), output discarded; seconds, or -1 when it failed.
double FcScan(const std::vector<Font>& aFonts) {
  std::vector<std::string> args = {"/usr/bin/fc-scan", "--format", "%{file}\n"};
  for (const Font& f : aFonts)
    args.push_back(f.outline.empty() ? f.main : f.outline);
  return qv::bench::TimedRun(std::move(args));
}

} // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : qv::testing::CorpusDir();
  const std::vector<Font> fonts = CorpusFonts(dir);
  if (fonts.empty()) {
    std::fprintf(stderr, "no fonts below %s (run scripts/corpus.sh)\n", dir.c_str());
    return 1;
  }
  double readers = 1e9, scan = 1e9;
  int read = 0;
  for (int pass = 0; pass < 3; ++pass) {
    readers = std::min(readers, ReadAll(fonts, read));
    const double s = FcScan(fonts);
    if (s < 0) {
      std::fprintf(stderr, "fc-scan failed\n");
      return 1;
    }
    scan = std::min(scan, s);
  }
  const double n = static_cast<double>(fonts.size());
  std::printf("font files: %zu (%d read without an error)\n", fonts.size(), read);
  std::printf("font readers: %8.1f ms  %8.0f fonts/s\n", readers * 1000, n / readers);
  std::printf("fc-scan:      %8.1f ms  %8.0f fonts/s\n", scan * 1000, n / scan);
  std::printf("font readers / fc-scan: %.2fx the speed\n", scan / readers);
  return 0;
}
