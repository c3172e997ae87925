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

// Marks placed by mark-to-base attachment are not positioned yet: those
// syllables are held to hb-shape's glyphs and advances only; the others to
// where every glyph stands.
TEST(DevanagariShaping, SyllablesWithoutReorderingShapeAsHbShape) {
  QV_CORPUS_FILE(file, "fonts-noto-core", kDevanagari);
  auto font = ImportReadOnly(file);
  struct TCase {
    const char* Text;
    bool MarkAttachmentPending;
  };
  const TCase cases[] = {
      // Vowel signs and anusvara on consonants: marks, ligatures with the sign.
      {"कु", true}, {"कू", true}, {"कृ", true}, {"के", true}, {"कै", true}, {"कं", true},
      {"दु", false}, {"दू", false}, {"दृ", false}, {"दे", true}, {"दै", true}, {"दं", true},
      {"टु", true}, {"टू", true}, {"टृ", true}, {"टे", true}, {"टै", true}, {"टं", true},
      {"हु", false}, {"हू", false}, {"हृ", false}, {"हे", false}, {"है", false}, {"हं", false},
      {"जु", false}, {"जू", false}, {"जृ", false}, {"जे", false}, {"जै", false}, {"जं", false},
      {"सु", false}, {"सू", false}, {"सृ", false}, {"से", false}, {"सै", false}, {"सं", false},
      {"लु", false}, {"लू", false}, {"लृ", false}, {"ले", false}, {"लै", false}, {"लं", false},
      {"रु", false}, {"रू", false}, {"रे", false}, {"रं", false},
      // Nukta composed into the consonant's own glyph.
      {"\u0915\u093C", false}, {"\u091C\u093C", false}, {"\u0921\u093C", false}, {"\u092B\u093C", false},
      // The two conjuncts that are one glyph, alone and with a sign.
      {"क्ष", false}, {"ज्ञ", false}, {"क्षु", false}, {"ज्ञे", false},
  };
  for (const TCase& c : cases) {
    const auto ours = ShapeOurs(*font, c.Text);
    const auto theirs = ShapeHb(file, c.Text);
    EXPECT_EQ(ours.Scripts, std::vector<std::string>{"dev2"}) << c.Text;
    EXPECT_EQ(shapingtest::GlyphIds(ours), shapingtest::GlyphIds(theirs)) << c.Text;
    EXPECT_EQ(ours.Pens, theirs.Pens) << c.Text;
    EXPECT_EQ(ours.End, theirs.End) << c.Text;
    if (!c.MarkAttachmentPending) {
      EXPECT_EQ(ours.Glyphs, theirs.Glyphs) << c.Text;
    } else {
      // hb-shape does move a mark off its pen position here: the case
      // rightly waits for mark attachment.
      bool moved = false;
      for (size_t i = 0; i < theirs.Glyphs.size(); ++i)
        moved = moved || theirs.Glyphs[i].X != theirs.Pens[i] || theirs.Glyphs[i].Y != 0;
      EXPECT_TRUE(moved) << c.Text;
    }
  }
}

} // namespace
} // namespace qv::fontengine
