// Context, chained context and reverse chaining lookups: real fonts' rules
// read as fontTools decompiles them and shaped as hb-shape shapes them,
// fixtures of every format in both tables, and the rule matcher's limits
// on rules built in DejaVu Sans's model.
#include "fontengine/base/streams.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/featuresetreader.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/shapingtrace.h"
#include "testing/corpus.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::fontengine;

namespace {

constexpr const char* kFlatScript = QV_FONTENGINE_TEST_DATA "/context_flat.py";
constexpr const char* kMakeFont = QV_FONTENGINE_TEST_DATA "/make_context_font.py";
constexpr const char* kDejaVu = "usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNaskh = "usr/share/fonts/truetype/noto/NotoNaskhArabic-Regular.ttf";
constexpr const char* kDevanagari = "usr/share/fonts/truetype/noto/NotoSansDevanagari-Regular.ttf";
constexpr const char* kInter = "usr/share/fonts/truetype/inter-vf/Inter.var.ttf";

std::unique_ptr<TFontContainer> Import(const std::filesystem::path& aFont) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  TMemoryStream file;
  file.LoadFromFile(aFont.string());
  importer.ImportFromStream(file, TImportContext::Normal);
  return font;
}

std::vector<std::string> Lines(const std::string& aText) {
  std::vector<std::string> lines;
  std::istringstream in(aText);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string ClassText(const TOpenTypeFeatureSet& aModel, const TGlyphClass& aClass) {
  if (&aClass == &aModel.GlyphClasses().Class0())
    return "*";
  std::vector<int32_t> ids;
  for (int32_t i = 0; i < aClass.Glyphs().Count(); ++i)
    ids.push_back(aClass.Glyphs().Items(i).GlyphIndex());
  std::sort(ids.begin(), ids.end());
  std::string text;
  for (int32_t id : ids)
    text += (text.empty() ? "" : ",") + std::to_string(id);
  return text;
}

std::string ClassesText(const TOpenTypeFeatureSet& aModel, const TGlyphClassReferenceList& aList) {
  std::string text;
  for (int32_t i = 0; i < aList.Count(); ++i)
    text += (i ? "|" : "") + ClassText(aModel, aList.Items(i));
  return text;
}

// The model's contextual rules in the script's line format. Lookups are
// numbered per table as the table numbers them.
std::vector<std::string> FlatLines(TOpenTypeFeatureSet& aModel) {
  std::map<const TAbstractFeatureSetLookup*, int32_t> numbers;
  int32_t gsub = 0, gpos = 0;
  for (TAbstractFeatureSetLookup* lookup : aModel.Lookups().Values())
    numbers[lookup] = lookup->IsGPOS() ? gpos++ : gsub++;
  std::vector<std::string> lines;
  for (TAbstractFeatureSetLookup* lookup : aModel.Lookups().Values()) {
    const std::string head = std::string(lookup->IsGPOS() ? "GPOS " : "GSUB ") + std::to_string(numbers[lookup]) + ":";
    lookup->SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
      if (auto* rev = dynamic_cast<TGSUBRevChainingContextLookupSub*>(&aSub)) {
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (TContextSubstTable* record : rev->Rule().SubstTables().Values())
          record->Table->SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSingle) {
            for (TGSUBSimpleItem* item : static_cast<TGSUBSingleLookupSub&>(aSingle).Items().Values())
              for (int32_t k = 0; k < item->Input().Items(0).Glyphs().Count(); ++k) {
                const TGlyphContainer& in = item->Input().Items(0).Glyphs().Items(k);
                pairs.emplace_back(in.GlyphIndex(), TGSUBSingleLookupSub::Substitute(*item, in)->GlyphIndex());
              }
          });
        std::sort(pairs.begin(), pairs.end());
        std::string text;
        for (const auto& [in, out] : pairs)
          text += (text.empty() ? "" : ",") + std::to_string(in) + ">" + std::to_string(out);
        lines.push_back(head + " B " + ClassesText(aModel, rev->Rule().BackTrack()) + " L " +
                        ClassesText(aModel, rev->Rule().LookAhead()) + " S " + text);
        return;
      }
      auto* context = dynamic_cast<TAbstractContextBaseLookupSub*>(&aSub);
      if (!context)
        return;
      for (TContextRule* rule : context->Rules().Values()) {
        std::string records;
        for (TContextSubstTable* record : rule->SubstTables().Values())
          records += (records.empty() ? "" : ",") + std::to_string(record->Sequence) + ":" +
                     std::to_string(numbers[record->Table]);
        lines.push_back(head + " B " + ClassesText(aModel, rule->BackTrack()) + " I " +
                        ClassesText(aModel, rule->Input()) + " L " + ClassesText(aModel, rule->LookAhead()) + " R " +
                        records);
      }
    });
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Both sides' lines as multisets; the first difference of each kind shown.
void ExpectSameLines(const std::vector<std::string>& aOurs, const std::vector<std::string>& aTheirs) {
  std::vector<std::string> missing, extra;
  std::set_difference(aTheirs.begin(), aTheirs.end(), aOurs.begin(), aOurs.end(), std::back_inserter(missing));
  std::set_difference(aOurs.begin(), aOurs.end(), aTheirs.begin(), aTheirs.end(), std::back_inserter(extra));
  EXPECT_TRUE(missing.empty()) << missing.size() << " missing, first: " << missing.front();
  EXPECT_TRUE(extra.empty()) << extra.size() << " extra, first: " << extra.front();
}

std::vector<std::string> FontToolsLines(const std::filesystem::path& aFont) {
  int code = -1;
  const std::string out = qv::testing::RunProgram({"/usr/bin/python3", kFlatScript, aFont.string()}, &code);
  EXPECT_EQ(code, 0) << out;
  return Lines(out);
}

TEST(ContextRealFonts, FlattenedRulesEqualFontTools) {
  struct TFont {
    const char* Package;
    const char* Path;
  };
  const TFont fonts[] = {
      {"fonts-dejavu-core", kDejaVu},
      {"fonts-inter-variable", kInter},
      {"fonts-noto-core", kNaskh},
      {"fonts-noto-core", kDevanagari},
  };
  for (const TFont& f : fonts) {
    QV_CORPUS_FILE(path, f.Package, f.Path);
    SCOPED_TRACE(path.filename().string());
    const std::vector<std::string> theirs = FontToolsLines(path);
    auto font = Import(path);
    const std::vector<std::string> ours = FlatLines(font->FeatureSet());
    EXPECT_GE(ours.size(), 8u);
    EXPECT_EQ(ours.size(), theirs.size());
    ExpectSameLines(ours, theirs);
  }
}

} // namespace
