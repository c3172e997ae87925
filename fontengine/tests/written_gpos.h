#pragma once
// A model's GPOS (and GDEF) as the layout writer writes it, spliced with
// fontTools into a copy of the font it came from, without the copy's 'kern'
// table (gpos_splice.py): hb-shape places every text on the copy exactly as
// on the original, when the model still positions as the font did.
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/layouttablewriter.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/tests/shaping_compare.h"
#include "foundation/rtl/stream.h"
#include "testing/run_program.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv::fontengine::shapingtest {

inline void ExpectWrittenGposShapesAsOriginal(TFontContainer& aFont, const std::filesystem::path& aFile,
                                              const std::vector<std::string>& aTexts) {
  TLayoutTableWriter writer(aFont.FeatureSet());
  TMemoryStream gsub, gpos, gdef;
  writer.SaveToStreams(gsub, gpos, gdef);
  ASSERT_TRUE(writer.WroteGPOS());
  const std::filesystem::path tables = ::qv::testing::ScratchDir("gpos-written") / aFile.stem();
  std::filesystem::create_directories(tables);
  gpos.SaveToFile((tables / "GPOS.bin").string());
  if (writer.WroteGDEF())
    gdef.SaveToFile((tables / "GDEF.bin").string());
  const std::filesystem::path copy = tables / ("copy" + aFile.extension().string());
  int code = -1;
  const std::string report = ::qv::testing::RunProgram(
      {"/usr/bin/python3", QV_FONTENGINE_TEST_DATA "/../gpos_splice.py", aFile.string(), tables.string(),
       copy.string()},
      &code);
  ASSERT_EQ(code, 0) << report;
  for (const std::string& text : aTexts) {
    const TPlacedRun written = ShapeHb(copy, text);
    const TPlacedRun original = ShapeHb(aFile, text);
    EXPECT_EQ(written.Glyphs, original.Glyphs) << text;
    EXPECT_EQ(written.End, original.End) << text;
  }
}

} // namespace qv::fontengine::shapingtest
