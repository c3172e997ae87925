// The font readers over mutated fonts: real corpus fonts and fonts built in
// the test, with bytes flipped, fields set to extreme values and files cut
// short. Every outcome must be a loaded font or a finding; never a crash, an
// out-of-range read or a huge allocation. Each input sits in a heap block of
// exactly its size, so the AddressSanitizer build (label "fuzz") catches any
// read past the end. QV_FUZZ_ITERATIONS sets the mutants per seed.
#include "foundation/streams/pointerstream.h"
#include "service/filesystem/memoryfile.h"
#include "service/fontformatinformation.h"
#include "service/fontformats.h"
#include "service/fontformats/postscript.h"
#include "service/fontformats/raster.h"
#include "service/tests/font_fixtures.h"
#include "testing/corpus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace {
namespace fontreaders_fuzz {

using namespace qv;
using namespace qv::fixtures;

// A value that atoi reads as zero or less, such as a word or an empty string, counts as unset and
// gives 1500.
int Iterations() {
  const char* text = std::getenv("QV_FUZZ_ITERATIONS");
  return text && std::atoi(text) > 0 ? std::atoi(text) : 1500;
}

struct ExactBlock {
  // size keeps the true length, while an empty input still gets a block of one byte: 0 + !0 is 1,
  // but 10 + !10 is 10. Whoever takes the data must go by size.
  explicit ExactBlock(const std::string& aBytes)
      : size(static_cast<uint32_t>(aBytes.size())), data(std::make_unique<uint8_t[]>(aBytes.size() + !aBytes.size())) {
    std::memcpy(data.get(), aBytes.data(), aBytes.size());
  }
  uint32_t size;
  std::unique_ptr<uint8_t[]> data;
};

// Reads one file (and the outline file of a Type 1 font) the indexer's way.
// Only the readers' own findings may leave it.
void Read(const std::string& aBytes, const std::string& aSecond) {
  // Declared before the stream and the font, so the bytes outlive both.
  const ExactBlock main(aBytes);
  TPointerStream stream(main.data.get(), main.size);
  TFontFormatClassRef format = TFontFormats::FindSuitableFormat(stream);
  // A damaged header may match no format at all, which is an accepted outcome. Raster fonts are
  // left out here too.
  if (!format || format == &TRasterFont::Class)
    return;
  std::unique_ptr<TFontFormat> font = format->Create();
  std::unique_ptr<TFontFormatInformation> info = TFontFormatInformationFactory::CreateInstance(format->ClassName);
  const TFontFormatLoadFlags flags{lfCharacterCount, lfCharacterInformation, lfExtendedNaming};
  try {
    font->LoadFromStream(stream, 0, flags);
    // A Type 1 font comes in two files: the stream above went in as number 0, and the outlines
    // follow as number 1. The second block ends with this branch, so the extraction below must not
    // go back to its bytes.
    if (format == &TPostScriptFont::Class) {
      const ExactBlock second(aSecond);
      font->LoadFromMemory(second.data.get(), second.size, 1, flags);
    }
    info->ExtractFromFont(*font);
    info->Normalize();
  } catch (const EFontIntegrityException&) {
    EXPECT_TRUE(font->Integrity().ContainsErrors());
  }
}

std::string Mutate(std::string aBytes, std::mt19937& aRandom) {
  if (aBytes.empty())
    return aBytes;
  // About three mutants in ten are only cut. The new length is 0 to size - 1, so at least one byte
  // goes.
  if (aRandom() % 10 < 3) {
    aBytes.resize(aRandom() % aBytes.size());
    return aBytes;
  }
  static const uint32_t kValues[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x10000, 0x7FFFFFFF,
                                     0x80000000, 0xFFFFFFFF, 0xFFFFFFF0};
  for (int n = 1 + static_cast<int>(aRandom() % 8); n > 0; --n) {
    // Headers, directories and table starts lie mostly near the front.
    const size_t window = aRandom() % 10 < 7 ? std::min<size_t>(aBytes.size(), 2048) : aBytes.size();
    const size_t at = aRandom() % window;
    // Values 2 and 3 both reach the default, so about half of the edits overwrite a whole field
    // instead of one byte.
    switch (aRandom() % 4) {
    case 0: aBytes[at] = static_cast<char>(aRandom()); break;
    case 1: aBytes[at] = static_cast<char>(aBytes[at] ^ (1u << (aRandom() % 8))); break;
    default: {
      uint32_t value = kValues[aRandom() % std::size(kValues)];
      // About a third of the field values become the file's length less 0 to 7, to probe offsets
      // that end right at the limit: 993 to 1000 for a file of 1000 bytes.
      if (aRandom() % 3 == 0)
        value = static_cast<uint32_t>(aBytes.size() - aRandom() % 8);
      // The value is written high byte first, as sfnt tables store numbers, and stops at the end
      // of the file. Two bytes keep only the low half: 0x10000 becomes 00 00, but 00 01 00 00 with
      // four.
      const size_t width = aRandom() % 2 ? 2 : 4;
      for (size_t k = 0; k < width && at + k < aBytes.size(); ++k)
        aBytes[at + k] = static_cast<char>(value >> (8 * (width - 1 - k)));
    }
    }
  }
  return aBytes;
}

void Fuzz(const std::string& aName, const std::string& aMain, const std::string& aSecond = {}) {
  SCOPED_TRACE(aName);
  // The unchanged seed is read first, then the mutants.
  Read(aMain, aSecond);
  for (int i = 0; i < Iterations(); ++i) {
    // Each mutant has its own generator, seeded from the name and its number, so mutant i does not
    // depend on the ones before it and can be made again alone.
    std::mt19937 random(static_cast<uint32_t>(std::hash<std::string>{}(aName)) + static_cast<uint32_t>(i));
    if (!aSecond.empty() && random() % 2)
      Read(aMain, Mutate(aSecond, random));
    else
      Read(Mutate(aMain, random), aSecond);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "mutant " << i << " of " << aName;
      return;
    }
  }
}

std::string FileBytes(const std::filesystem::path& aPath) {
  TMemoryFile file;
  if (!file.LoadFromFile(aPath.string()))
    return std::string();
  return std::string(reinterpret_cast<const char*>(file.Memory()), file.Size());
}

TrueTypeParts VariableParts() {
  TrueTypeParts parts;
  // Name ids from 256 up are free for a font's own use; the fvar instances and STAT values below
  // refer to these two.
  parts.names[256] = "Bold";
  parts.names[257] = "Wide";
  parts.extra = {{"fvar", Fvar({{"wght", 100, 400, 900}, {"wdth", 75, 100, 125}}, {{256, {700, 100}}, {257, {400, 125}}}, true)},
                 {"STAT", Stat({{"wght", 0}, {"wdth", 1}}, {{1, 0, 0, 256, 700}, {2, 1, 0, 257, 125, 110, 130},
                                                            {3, 0, 2, 256, 400, 700}, {4, 0, 0, 257, 0}})},
                 {"GSUB", Layout({"liga", "kern"})}};
  // Three kinds of cmap subtable: format 4, format 12 and a hand-built format 0, whose length of
  // 262 is 6 bytes of head plus 256 glyph numbers.
  parts.cmap = Cmap({{3, 1, Cmap4({{0x20, 0x7E}, {0xA0, 0xFF}})},
                     {3, 10, Cmap12({{0x20, 0x7E}, {0x1F600, 0x1F64F}})},
                     {1, 0, U16(0) + U16(262) + U16(0) + std::string(256, '\1')}});
  return parts;
}

TEST(FontReadersFuzz, BuiltFonts) {
  setenv("LC_ALL", "en_US.UTF-8", 1);
  const TrueTypeParts variable = VariableParts();
  Fuzz("variable TrueType", variable.Build());
  TrueTypeParts cffParts;
  cffParts.maxp = Maxp05();
  std::vector<Table> cff = cffParts.Tables();
  cff.push_back({"CFF ", U32(0)});
  Fuzz("collection", Collection({variable.Tables(), cff, TrueTypeParts().Tables()}));
  Fuzz("Type 1", PfmParts().Build(), Pfb(Type1Header()));
}

TEST(FontReadersFuzz, CorpusFonts) {
  QV_CORPUS_FILE(times, "texlive-fonts-recommended", "usr/share/texlive/texmf-dist/fonts/type1/urw/times/utmr8a.pfm");
  setenv("LC_ALL", "en_US.UTF-8", 1);
  const std::pair<const char*, const char*> seeds[] = {
      {"librust-ttf-parser-dev", "usr/share/cargo/registry/ttf-parser-0.15.2/examples/wasm/TTC.ttc"},
      {"fonts-povray", "usr/share/fonts/truetype/povray/povlogo.ttf"},
      {"fonts-dclfonts", "usr/share/fonts/truetype/dclfonts/DCLMarker-Regular.ttf"},
      {"fonts-ldco", "usr/share/fonts/truetype/ldco/Neo.ttf"},
      {"fonts-ldco", "usr/share/fonts/opentype/ldco/Neo.otf"},
      {"fonts-karla", "usr/share/fonts/truetype/karla-variable/Karla[wght].ttf"},
  };
  for (const auto& [package, path] : seeds) {
    const std::filesystem::path file = ::qv::testing::CorpusFile(package, path);
    ASSERT_FALSE(file.empty()) << package << "/" << path;
    Fuzz(file.filename().string(), FileBytes(file));
  }
  // The outlines are looked for beside the metrics under the same name. If they cannot be loaded,
  // the second string is empty and Fuzz mutates the metrics alone.
  std::filesystem::path pfb = times;
  pfb.replace_extension(".pfb");
  Fuzz("utmr8a", FileBytes(times), FileBytes(pfb));
}

} // namespace fontreaders_fuzz
} // namespace
