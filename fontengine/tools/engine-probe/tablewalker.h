#pragma once
// A minimal walker over the tables of one TrueType font that fills the font
// model's glyph layers: glyf and loca into the default master's outlines,
// hmtx into its metrics, fvar and avar into the axes, and gvar into one
// tuple variation list per glyph. It reads what the developer tool needs
// and nothing more; the font importer replaces it.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/tuplevariations.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine::probe {

struct TNamedInstance {
  std::vector<double> User;  // one user value per axis
};

class TProbeFont {
public:
  // FontException for a file that lacks glyf, loca, head, hhea, hmtx or maxp.
  explicit TProbeFont(const std::string& aFile);

  TFontContainer& Font() { return *fFont; }
  const std::vector<TNamedInstance>& Instances() const { return fInstances; }
  bool Variable() const { return fFont->VariationAxes().Count() > 0; }
  // The glyph's gvar headers (empty for a glyph without variations).
  TTupleVariationHeaders& Variations(int32_t aGlyph) { return *fVariations[size_t(aGlyph)]; }
  // A normalised location from user values (one per axis, the rest default).
  TVarTuple Normalize(const std::vector<double>& aUser) const;
  // One master per distinct peak tuple of the variations, and every glyph's
  // layer at each of them generated from its deltas.
  void GenerateMasters();
  // The glyf entry of one glyph as the font stores it.
  std::string GlyfEntry(int32_t aGlyph);

private:
  void LoadAxes();
  void LoadGlyphs();
  void LoadVariations();
  bool Table(const char* aTag, TMemoryStream& aTable);

  TMemoryStream fFile;
  std::unique_ptr<TFontContainer> fFont;
  std::vector<TNamedInstance> fInstances;
  std::vector<std::unique_ptr<TTupleVariationHeaders>> fVariations;
  std::vector<uint32_t> fLoca;
  TMemoryStream fGlyf;
};

} // namespace qv::fontengine::probe
