#pragma once
// Extraction of the font information of an sfnt font (TrueType, OpenType
// and collection members), including the named instances of a variable font.
#include "service/fontformatinformation.h"
#include "service/sfntfont/tables/fvar/types.h"
#include "service/sfntfont/tables/stat/types.h"

#include <array>
#include <unordered_set>
#include <vector>

namespace qv {

class TFontIntegrity;
class TSFNTFont;
class TPlatform;
class TEncoding;
class TLanguage;

// Up to four languages, tried in order when a name is looked up; empty
// slots are skipped.
using TLanguageSlots = std::array<TLanguage*, 4>;

// The STAT axis values that match one instance of a variable font. Made
// once per font and cleared for each instance; look-ups take constant time.
class TAxisValueParts {
public:
  TAxisValueParts(const TAxisRecords& aAxisRecords, const TVariationAxisRecords& aVariationAxisRecords);

  bool IsMatch(const TAxisValueTable& aValue, const TCoordinates& aCoordinates) const;
  // The first matching value per axis wins.
  void AddMatch(const TAxisValueTable* aValue);
  // Orders the values by their axes' ordering and drops elidable ones.
  void Prepare();
  void Clear();

  int Count() const { return static_cast<int>(fItems.size()); }
  const TAxisValueTable* Items(int aIndex) const { return fItems[static_cast<size_t>(aIndex)]; }

private:
  const TAxisRecords& fAxisRecords;
  // The first fvar axis with each design axis's tag, or -1.
  std::vector<int> fVariationAxis;
  std::vector<const TAxisValueTable*> fItems;
  std::unordered_set<uint16_t> fRankedAxes;  // axes that have a value of format 1 to 3
};

// Width class 1 to 9 of a width axis value in percent.
int WidthClassOfPercentage(double aPercentage);

// The system's default locale ID to what the name look-ups use: the
// locale ID of the language's main country, and its Macintosh language code.
uint16_t PrimaryDefaultLocale(uint16_t aLocaleId);
int MacintoshLanguageOf(uint16_t aLocaleId);

class TSFNTFontInformation : public TFontFormatInformation {
public:
  void ExtractFromFont(TFontFormat& aFont) override;
  void Normalize() override;
  virtual void ReadNames(TPlatform* aPlatform, TEncoding* aEncoding, const TLanguageSlots& aSlots);

protected:
  // The name in the chosen encoding: the language slots first, then the
  // English languages, then every language.
  bool GetName(uint16_t aNameId, std::string& aValue, bool aAllowEmpty = false);
  // The same without the language slots.
  bool GetFallbackName(uint16_t aNameId, std::string& aValue, bool aAllowEmpty = false);
  TFontIntegrity& Integrity() { return *fIntegrity; }
  // Outlines and maxp version must agree: 1.0 for TrueType, 0.5 for CFF.
  void RefuseMaxpVersion(bool aCffOutlines);

  TSFNTFont* fFont = nullptr;
  TFontIntegrity* fIntegrity = nullptr;
  bool fTrueTypeOnly = false;
  // The chosen naming platform and encoding.
  uint16_t fNamePlatformId = 0;
  uint16_t fNameEncodingId = 0;

private:
  void ReadNamesAndCharacterMap();
  void ReadVariations();
  bool LanguageHasName(TLanguage* aLanguage, uint16_t aNameId, bool aAllowEmpty, std::string& aValue);
  void NamesFromStat(TAxisValueParts& aParts, const std::vector<const TAxisValueTable*>& aValues,
                     size_t aDesignAxes, const TCoordinates& aCoordinates, std::string& aNameGen,
                     std::string& aNamePart);

  TEncoding* fEncoding = nullptr;
  TLanguageSlots fSlots{};
};

} // namespace qv
