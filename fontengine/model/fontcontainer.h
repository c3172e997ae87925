#pragma once
// The in-memory font as far as glyph layers need it so far: the glyphs by
// index and name, the axes and masters, the tag settings and the layout
// model. The importer, the project streams and the update bracket complete
// it later.
#include "fontengine/base/tagsettings.h"
#include "fontengine/geometry/outlinehost.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variationaxes.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class IFontContainerEventListener;
class TCharacterList;
class TPalettesList;
class TUniVarSequences;
class TFontContainerEventManager;
class TGlyphContainer;
class TOpenTypeFeatureSet;

class TFontContainer : public TObjectEx, public TOutlineFont {
  QV_OBJECT(TFontContainer, FontException)

public:
  // One default master at the default location.
  TFontContainer();
  ~TFontContainer() override;
  TFontContainer(const TFontContainer&) = delete;
  TFontContainer& operator=(const TFontContainer&) = delete;

  int32_t UnitsPerEm = 1000;
  // A symbol font maps its characters to U+F000 .. U+F100.
  bool IsSymbol = false;

  TVariationAxes& VariationAxes() const { return *fVariationAxes; }
  TFontMasters& FontMasters() const { return *fFontMasters; }
  TTagSettings& Tags() const { return *fTags; }
  TOpenTypeFeatureSet& FeatureSet() const { return *fFeatureSet; }
  TFontContainerEventManager& EventManager() const { return *fEventManager; }
  // The character map; the entries keep their glyphs' code points in step.
  TCharacterList& Characters() const { return *fCharacters; }
  TUniVarSequences& UniVarSequences() const { return *fUniVarSequences; }
  TPalettesList& Palettes() const { return *fPalettes; }
  // Views register here; a listener must unregister before the font is freed.
  void AddListener(std::shared_ptr<IFontContainerEventListener> aListener);
  void RemoveListener(const IFontContainerEventListener* aListener);

  int32_t Count() const { return static_cast<int32_t>(fGlyphs.size()); }
  // The list's index error outside the glyphs.
  TGlyphContainer& Glyphs(int32_t aIndex) const;
  // Appended with the next index; a name already taken is refused with a
  // FontException.
  TGlyphContainer& AddGlyph(std::string_view aName);
  TGlyphContainer* FindGlyph(std::string_view aName) const;

  // The italic angle (degrees) of the font-wide metrics at the location.
  double ItalicAngle(const TBaseLayer& aLayer) const;
  // Components referring to aMember move by aDiffX in the default master
  // layer of every glyph, so that composites keep their look when the
  // member's outline moves the other way.
  void MoveCompositeMembers(TGlyphContainer& aMember, double aDiffX);

  bool ValidGlyphId(int32_t aGlyphIndex) const override { return aGlyphIndex >= 0 && aGlyphIndex < Count(); }
  TOutlineGlyph& Glyph(int32_t aGlyphIndex) override;
  TOutlineGlyph* GlyphByName(std::string_view aName) override;

private:
  std::unique_ptr<TVariationAxes> fVariationAxes;
  std::unique_ptr<TFontMasters> fFontMasters;
  std::unique_ptr<TTagSettings> fTags;
  std::unique_ptr<TOpenTypeFeatureSet> fFeatureSet;
  std::unique_ptr<TFontContainerEventManager> fEventManager;
  std::unique_ptr<TCharacterList> fCharacters;
  std::unique_ptr<TUniVarSequences> fUniVarSequences;
  std::unique_ptr<TPalettesList> fPalettes;
  std::vector<std::unique_ptr<TGlyphContainer>> fGlyphs;
  std::map<std::string, int32_t, std::less<>> fByName;
};

} // namespace qv::fontengine
