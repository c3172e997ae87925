#pragma once
// Shaped runs as drawn: each glyph's id and where it stands (pen position
// plus offset), and the pen's end, from the engine (read-only import, the
// default features in layout mode, as the sample panel shapes) and from
// hb-shape on the same file. Two runs that place the same glyphs at the
// same points draw the same, however the kerning is split between the
// advances.
#include "fontengine/base/unicodescripts.h"
#include "fontengine/import/opentypeimporter.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/glyphrun.h"
#include "testing/run_program.h"

#include <filesystem>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace qv::fontengine::shapingtest {

struct TPlaced {
  int32_t Glyph, X, Y;
  bool operator==(const TPlaced&) const = default;
};

inline std::ostream& operator<<(std::ostream& aOut, const TPlaced& aGlyph) {
  return aOut << aGlyph.Glyph << "@" << aGlyph.X << "," << aGlyph.Y;
}

struct TPlacedRun {
  std::vector<TPlaced> Glyphs;
  // The pen position of each glyph, before its offset.
  std::vector<int32_t> Pens;
  int32_t End = 0;
  std::vector<std::string> Scripts;
};

inline std::unique_ptr<TFontContainer> ImportReadOnly(const std::filesystem::path& aFile) {
  auto font = std::make_unique<TFontContainer>();
  TOpenTypeImporter importer(*font);
  importer.IsReadOnly = true;
  importer.FixGlyphNames = fgnNever;
  importer.ImportFromFile(aFile.string());
  return font;
}

// Left-to-right text at the default location.
inline TPlacedRun ShapeOurs(TFontContainer& aFont, const std::string& aText) {
  TOpenTypeFeatureTagRecList tags;
  tags.AddDefaultFeatures();
  TGlyphRun run(aFont);
  run.AddString(aText, *aFont.FontMasters().DefaultMaster());
  run.Prepare(0);
  TPlacedRun placed;
  for (int32_t s = 0; s < run.Count(); ++s) {
    TScriptSegment& segment = run.Items(s);
    aFont.FeatureSet().ApplyToRun(segment, tags, 0, true);
    placed.Scripts.push_back(ScriptTagToText(segment.ScriptTag()));
    for (int32_t n = 0; n < segment.Count(); ++n) {
      const TGlyphPositioning& e = segment.Items(n);
      placed.Glyphs.push_back({e.Glyph().GlyphIndex(), placed.End + e.XPlacementVal() + e.XPlacementMrk(),
                               e.YPlacement()});
      placed.Pens.push_back(placed.End);
      placed.End += e.AdvanceWidth() + e.XAdvance();
    }
  }
  return placed;
}

// hb-shape's text output: [gid@dx,dy+ax|...].
inline TPlacedRun ShapeHb(const std::filesystem::path& aFont, const std::string& aText,
                          const std::string& aFeatures = "") {
  std::vector<std::string> args = {"hb-shape", "--no-glyph-names", "--no-clusters", aFont.string(), aText};
  if (!aFeatures.empty())
    args.push_back("--features=" + aFeatures);
  const std::string out = ::qv::testing::RunProgram(args);
  TPlacedRun placed;
  static const std::regex item(R"((\d+)(?:@(-?\d+),(-?\d+))?\+(-?\d+))");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    placed.Glyphs.push_back({std::stoi(m[1]), placed.End + (m[2].matched ? std::stoi(m[2]) : 0),
                             m[3].matched ? std::stoi(m[3]) : 0});
    placed.Pens.push_back(placed.End);
    placed.End += std::stoi(m[4]);
  }
  return placed;
}

// engine-probe shape's JSON: {"glyphs":[{"g":..,"ax":..,"dx":..,"dy":..},...],...}.
inline TPlacedRun ShapeProbe(const std::string& aProbe, const std::filesystem::path& aFont, const std::string& aText) {
  const std::string out = ::qv::testing::RunProgram({aProbe, "shape", aFont.string(), aText});
  TPlacedRun placed;
  static const std::regex item(R"(\{"g":(\d+),"ax":(-?\d+),"dx":(-?\d+),"dy":(-?\d+)\})");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), item); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    placed.Glyphs.push_back({std::stoi(m[1]), placed.End + std::stoi(m[3]), std::stoi(m[4])});
    placed.Pens.push_back(placed.End);
    placed.End += std::stoi(m[2]);
  }
  return placed;
}

inline std::vector<int32_t> GlyphIds(const TPlacedRun& aRun) {
  std::vector<int32_t> ids;
  for (const TPlaced& g : aRun.Glyphs)
    ids.push_back(g.Glyph);
  return ids;
}

} // namespace qv::fontengine::shapingtest
