#pragma once
// Fonts as the characters panel's tests see them: a font's (or a
// collection member's) Windows subtable (3,10, else 3,1, else symbol 3,0),
// as the catalogue keeps it, cut out by fontTools, and a summary made of it.
#include "protocol/tanglewood/fontinformation.h"
#include "protocol/tanglewood/summarygenerator/summary.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace qv::desktop::testing {

// Python for argv[1]'s member argv[3]: writes the subtable to argv[2] and
// leaves font, enc, fmt and sub (the subtable's bytes) to the lines a test
// adds, which print what that test reads.
inline constexpr const char* kCmapSubtableScript = R"(
import sys, struct, bisect
from fontTools.ttLib import TTFont
font = TTFont(sys.argv[1], fontNumber=int(sys.argv[3]), lazy=True)
raw = font.reader['cmap']
count = struct.unpack('>H', raw[2:4])[0]
subs = {}
for i in range(count):
    p, e, off = struct.unpack('>HHI', raw[4 + 8 * i:12 + 8 * i])
    subs[(p, e)] = off
enc = 10 if (3, 10) in subs else 1 if (3, 1) in subs else 0
off = subs[(3, enc)]
fmt = struct.unpack('>H', raw[off:off + 2])[0]
length = struct.unpack('>H', raw[off + 2:off + 4])[0] if fmt < 8 else struct.unpack('>I', raw[off + 4:off + 8])[0]
sub = raw[off:off + length]
open(sys.argv[2], 'wb').write(sub)
)";

struct TCmapSubtable {
  std::string Bytes;
  // What the test's own lines printed.
  std::string Printed;
};

// kCmapSubtableScript followed by aLines, run on aFile's member aMember.
inline TCmapSubtable ReadCmapSubtable(const std::filesystem::path& aFile, int aMember, const char* aLines) {
  const std::filesystem::path bin = ::qv::testing::ScratchDir("cmapfixture") / "cmap.bin";
  TCmapSubtable subtable;
  subtable.Printed = ::qv::testing::RunProgram({"/usr/bin/python3", "-c", std::string(kCmapSubtableScript) + aLines,
                                                aFile.string(), bin.string(), std::to_string(aMember)});
  std::ifstream in(bin, std::ios::binary);
  subtable.Bytes.assign(std::istreambuf_iterator<char>(in), {});
  return subtable;
}

// A TrueType font's information around the subtable, named after the file.
inline std::unique_ptr<TFontInformation> SubtableInformation(std::string aSubtable, int aGlyphs, int aEncoding,
                                                             const std::filesystem::path& aFile) {
  auto info = std::make_unique<TFontInformation>();
  info->fCMAPData = std::move(aSubtable);
  info->fFontType = ftOpenTypeTT;
  info->fGlyphCount = static_cast<std::uint32_t>(aGlyphs);
  info->fPlatformId = 3;
  info->fEncodingId = aEncoding;
  info->fSymbol = aEncoding == 0 ? 'Y' : '-';
  info->fFullFontName = aFile.stem().string();
  info->fWeight = 400;
  return info;
}

inline std::unique_ptr<TFontSummary> SummaryOf(std::unique_ptr<TFontInformation> aInfo) {
  auto summary = std::make_unique<TFontSummary>();
  summary->SetFontId(1);
  summary->SetFontInfo(std::move(aInfo));
  return summary;
}

} // namespace qv::desktop::testing
