#pragma once
// TrueType and OpenType collections: several sfnt fonts in one file that may
// share tables. The collection owns every table object; each member lists
// the tables it uses and keeps findings of its own.
#include "service/fontformats/sfntfont.h"

#include <memory>
#include <vector>

namespace qv {

class TTrueTypeCollection;

class TTrueTypeCollectionFont : public TSFNTFont {
public:
  static const TFontFormatClass Class;
  explicit TTrueTypeCollectionFont(TTrueTypeCollection* aParentFont = nullptr);
  TFontFormatClassRef ClassType() const override { return &Class; }

  static bool CanLoadFromStream(const TPointerStream&) { return false; }
  static bool IsKnownFileExtension(std::string_view aExtension);
  // Members are filled by the collection's reader.
  void LoadFontData(TPointerStream&, int) override {}

  TTrueTypeCollection* fParentFont;
  bool fContainsCFFBasedOutlines = false;
};

using TTrueTypeCollectionFonts = std::vector<std::unique_ptr<TTrueTypeCollectionFont>>;

class TTrueTypeCollection : public TSFNTFont {
public:
  static const TFontFormatClass Class;
  TFontFormatClassRef ClassType() const override { return &Class; }

  static bool CanLoadFromStream(const TPointerStream& aStream);
  // ".ttc" or ".otc", exactly.
  static bool IsKnownFileExtension(std::string_view aExtension);
  void LoadFontData(TPointerStream& aStream, int aIndex) override;
  // Frees the members, then the tables and the findings.
  void Clear() override;

  TTrueTypeCollectionFonts fFonts;
};

} // namespace qv
