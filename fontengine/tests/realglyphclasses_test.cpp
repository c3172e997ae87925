// Scripts and calculated GDEF classes of every mapped glyph of two real
// fonts against fontTools: its Unicode script data and the fonts' GDEF.
#include "fontengine/base/unicodenames.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "testing/corpus.h"
#include "testing/run_program.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

namespace {
namespace realglyphclasses_test {

using namespace qv;
using namespace qv::fontengine;

constexpr const char* kScript = QV_FONTENGINE_TEST_DATA "/../glyph_classes.py";

struct Reference {
  std::map<int32_t, std::string> ScriptTags;  // per code point
  std::vector<int32_t> GdefClasses;           // per glyph
};

// The font's glyphs and characters as fontTools reads them.
Reference Load(const std::string& aFile, TFontContainer& aFont) {
  int code = -1;
  std::istringstream dump(::qv::testing::RunProgram({"/usr/bin/python3", kScript, aFile}, &code));
  EXPECT_EQ(code, 0);
  Reference ref;
  std::string line;
  while (std::getline(dump, line)) {
    std::istringstream fields(line);
    std::string name, gdef, cps;
    std::getline(fields, name, '\t');
    std::getline(fields, gdef, '\t');
    std::getline(fields, cps, '\t');
    const int32_t index = aFont.AddGlyph(name).GlyphIndex();
    ref.GdefClasses.push_back(std::stoi(gdef));
    std::istringstream entries(cps);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
      const size_t colon = entry.find(':');
      const int32_t cp = std::stoi(entry.substr(0, colon));
      ref.ScriptTags[cp] = entry.substr(colon + 1);
      aFont.Characters().Add(cp, index);
    }
  }
  return ref;
}

bool SameScript(uint32_t aOurs, const std::string& aTheirs) {
  if (aTheirs == "common")
    return aOurs == kScriptCommon;
  if (aTheirs == "inherited")
    return aOurs == kScriptInherited;
  // No script of its own in fontTools (unassigned there): neutral.
  if (aTheirs == "DFLT")
    return true;
  // The registry gives these two scripts the special value.
  if (aTheirs == "cans" || aTheirs == "xsux")
    return aOurs == kScriptSpecial;
  std::istringstream tags(aTheirs);
  std::string tag;
  while (std::getline(tags, tag, '|'))
    if (ScriptTagFromText(tag) == aOurs)
      return true;
  return false;
}

void CheckFont(const std::string& aFile, const std::set<std::string>& aClassExceptions) {
  TFontContainer font;
  const Reference ref = Load(aFile, font);
  ASSERT_GT(font.Characters().Count(), 500);
  for (int32_t i = 0; i < font.Count(); ++i)
    font.Glyphs(i).InitOTTypeCalc(true);
  int32_t letters = 0, marks = 0;
  std::set<std::string> classMismatches;
  for (int32_t i = 0; i < font.Count(); ++i) {
    TGlyphContainer& glyph = font.Glyphs(i);
    if (!glyph.IsMapped())
      continue;
    const int32_t cp = glyph.PreferredCodePoint();
    EXPECT_TRUE(SameScript(glyph.GetScriptEnum(), ref.ScriptTags.at(cp)))
        << glyph.Name() << " U+" << std::hex << cp << " " << ScriptTagToText(glyph.GetScriptEnum()) << " against "
        << ref.ScriptTags.at(cp);
    const TUnicodeMapping* info = UnicodeNames().GetUnicodeCodePointInfo(glyph.FirstCodePoint());
    // Ligature classes are the font's own choice; the Unicode data cannot give them.
    const int32_t gdef = ref.GdefClasses[static_cast<size_t>(i)];
    if (!info || gdef == 0 || gdef == gotLigature)
      continue;
    const bool letter = info->GeneralCategory <= gcOtherLetter;
    const bool mark = info->GeneralCategory == gcNonspacingMark;
    if (!letter && !mark)
      continue;
    (letter ? letters : marks)++;
    const int32_t expected = letter ? gotBase : gotMark;
    EXPECT_EQ(glyph.OTTypeCalc(), expected) << glyph.Name();
    if (gdef != expected)
      classMismatches.insert(glyph.Name());
  }
  EXPECT_GT(letters, 100);
  EXPECT_GT(marks, 10);
  EXPECT_EQ(classMismatches, aClassExceptions);
}

TEST(RealGlyphClasses, DejaVuSans) {
  QV_CORPUS_FILE(font, "fonts-dejavu-core", "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  // Combining marks, Hebrew points and variation selectors the font classes as base glyphs.
  CheckFont(font.string(), {"uni0315", "uni031A", "uni031B", "uni0321", "uni0322", "uni0334", "uni0335", "uni0336",
                            "uni0337", "uni0338", "uni0343", "uni0345", "uni034F", "uni0358", "uni035C", "uni035F",
                            "uni0362", "uni05B9", "uni05BA", "uni05C1", "uni05C2", "uniFE00", "uniFE01", "uniFE02",
                            "uniFE03", "uniFE04", "uniFE05", "uniFE06", "uniFE07", "uniFE08", "uniFE09", "uniFE0A",
                            "uniFE0B", "uniFE0C", "uniFE0D", "uniFE0E", "uniFE0F", "uniFE20", "uniFE22"});
}

TEST(RealGlyphClasses, NotoNaskhArabic) {
  QV_CORPUS_FILE(font, "fonts-noto-core", "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf");
  // Presentation forms of ligatures with shadda the font classes as marks.
  CheckFont(font.string(), {"uniFC5E", "uniFC5F", "uniFC60", "uniFC61", "uniFC62", "uniFC63"});
}

} // namespace realglyphclasses_test
} // namespace
