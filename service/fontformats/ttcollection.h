#pragma once
// TrueType and OpenType collections: several sfnt fonts in one file that may
// share tables. The collection owns every table object; each member lists
// the tables it uses and keeps findings of its own.
#include "service/fontformats/sfntfont.h"

#include <memory>
#include <vector>

namespace qv {

class TTrueTypeCollection;

// One member, never recognised by itself.
class TTrueTypeCollectionFont : public TSFNTFont {
  QV_FONT_FORMAT(TTrueTypeCollectionFont)

public:
  explicit TTrueTypeCollectionFont(TTrueTypeCollection* aParentFont = nullptr);
  void LoadFontData(TPointerStream&, int) override {}

  TTrueTypeCollection* fParentFont;
  bool fContainsCFFBasedOutlines = false;
};

using TTrueTypeCollectionFonts = std::vector<std::unique_ptr<TTrueTypeCollectionFont>>;

// Recognised by "ttcf"; its extensions are ".ttc" and ".otc", exactly.
class TTrueTypeCollection : public TSFNTFont {
  QV_FONT_FORMAT(TTrueTypeCollection)

public:
  void LoadFontData(TPointerStream& aStream, int aIndex) override;
  // Frees the members, then the tables and the findings.
  void Clear() override;

  TTrueTypeCollectionFonts fFonts;
};

} // namespace qv
