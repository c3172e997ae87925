// Devanagari with Noto Sans Devanagari, whose features stand under both
// Indic script tags: the engine's segments take the newer tag, which gives
// hb-shape the same result as the older one; syllables that need no
// reordering shape as hb-shape shapes them.
#include "fontengine/tests/shaping_compare.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::fontengine {
namespace {
namespace indicshaping_test {
namespace {

using shapingtest::ImportReadOnly;
using shapingtest::ShapeHb;
using shapingtest::ShapeOurs;

constexpr const char* kDevanagari = "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
constexpr const char* kFixtures = QV_FONTENGINE_TEST_DATA "/../kern_fixtures.py";

TEST(DevanagariShaping, SegmentsTakeTheNewerScriptTagWhichShapesAsTheOlderOne) {
  QV_CORPUS_FILE(file, "fonts-noto-core", kDevanagari);
  const auto dir = ::qv::testing::ScratchDir("devanagari");
  std::vector<std::filesystem::path> copies;
  for (const char* tag : {"dev2", "deva"}) {
    copies.push_back(dir / (std::string("without-") + tag + ".ttf"));
    ::qv::testing::RunProgram(
        {"/usr/bin/python3", kFixtures, "drop-script", file.string(), copies.back().string(), tag});
  }
  auto font = ImportReadOnly(file);
  // Reph with a pre-base vowel sign, a conjunct, a below-base form.
  for (const char* text : {"र्कि", "द्ध", "श्र"}) {
    EXPECT_EQ(ShapeOurs(*font, text).Scripts, std::vector<std::string>{"dev2"}) << text;
    const auto both = ShapeHb(file, text);
    EXPECT_FALSE(both.Glyphs.empty()) << text;
    for (const auto& copy : copies) {
      const auto one = ShapeHb(copy, text);
      EXPECT_EQ(one.Glyphs, both.Glyphs) << text << " " << copy.filename();
      EXPECT_EQ(one.End, both.End) << text << " " << copy.filename();
    }
  }
}

// Every glyph, marks on their bases included, stands where hb-shape puts it
// (as the engine's probe places the laid-out run).
TEST(DevanagariShaping, SyllablesWithoutReorderingShapeAsHbShape) {
  QV_CORPUS_FILE(file, "fonts-noto-core", kDevanagari);
  auto font = ImportReadOnly(file);
  const char* const cases[] = {
      // Vowel signs and anusvara on consonants: marks, ligatures with the sign.
      "कु", "कू", "कृ", "के", "कै", "कं",
      "दु", "दू", "दृ", "दे", "दै", "दं",
      "टु", "टू", "टृ", "टे", "टै", "टं",
      "हु", "हू", "हृ", "हे", "है", "हं",
      "जु", "जू", "जृ", "जे", "जै", "जं",
      "सु", "सू", "सृ", "से", "सै", "सं",
      "लु", "लू", "लृ", "ले", "लै", "लं",
      "रु", "रू", "रे", "रं",
      // Nukta composed into the consonant's own glyph.
      "\u0915\u093C", "\u091C\u093C", "\u0921\u093C", "\u092B\u093C",
      // The two conjuncts that are one glyph, alone and with a sign.
      "क्ष", "ज्ञ", "क्षु", "ज्ञे",
  };
  for (const char* text : cases) {
    EXPECT_EQ(ShapeOurs(*font, text).Scripts, std::vector<std::string>{"dev2"}) << text;
    const auto ours = shapingtest::ShapeProbe(QV_ENGINE_PROBE, file, text);
    const auto theirs = ShapeHb(file, text);
    EXPECT_EQ(ours.Glyphs, theirs.Glyphs) << text;
    EXPECT_EQ(ours.Pens, theirs.Pens) << text;
    EXPECT_EQ(ours.End, theirs.End) << text;
  }
}

} // namespace
} // namespace indicshaping_test
} // namespace
} // namespace qv::fontengine
