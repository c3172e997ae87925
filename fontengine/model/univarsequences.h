#pragma once
// The font's Unicode variation sequences (a base code point and a
// variation selector mapped to a glyph), with their binary form (UInt32 BE
// count, then base, selector and glyph index per sequence, all UInt32 BE)
// and their text file: two comment lines, then "base selector glyphname"
// per line, the code points as display texts.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class TStream;
}

namespace qv::fontengine {

class TFontContainer;
class TGlyphContainer;

struct TUniVarSequence {
  int32_t Base = 0;
  int32_t Selector = 0;
  TGlyphContainer* Glyph = nullptr;
  bool IsSame(int32_t aBase, int32_t aSelector) const { return Base == aBase && Selector == aSelector; }
};

class TUniVarSequences {
public:
  explicit TUniVarSequences(TFontContainer& aFont) : fFontContainer(aFont) {}

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  // The list's index error outside 0 .. Count - 1.
  TUniVarSequence& Items(int32_t aIndex) const;
  void Clear() { fItems.clear(); }
  // No duplicate check.
  TUniVarSequence& AddSequence(int32_t aBase, int32_t aSelector, TGlyphContainer& aGlyph);
  bool Exists(int32_t aBase, int32_t aSelector) const;
  void DeleteMarkedGlyphs();
  // The glyphs with the same indexes in this list's font.
  void Assign(const TUniVarSequences& aSource);
  void SortByBase();
  void SaveToStream(TStream& aStream) const;
  bool EqualsBinary(const TUniVarSequences& aOther) const;

  // UTF-8 text; the stream's error when the file cannot be written or read.
  void SaveToFile(const std::string& aFileName) const;
  void LoadFromFile(const std::string& aFileName);
  // Clears, then adds every line that names two code points that are not
  // negative and a glyph of the font; other lines are skipped.
  void LoadFromStrings(const std::vector<std::string>& aLines);

private:
  TFontContainer& fFontContainer;
  std::vector<std::unique_ptr<TUniVarSequence>> fItems;
};

} // namespace qv::fontengine
