#pragma once
// The font's character map: entries of a code point and its glyph, sorted
// by code point and searched by bisection. Each entry keeps its code point
// in the glyph's own code-point list and classifies it (invalid, undefined,
// non-visual) on demand.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TFontContainer;
class TGlyphContainer;

class TCharacterContainer : public TObjectEx {
public:
  // Adds the code point to the glyph's list; the glyph enters gsPropertyChanged.
  TCharacterContainer(int64_t aCodepoint, TGlyphContainer& aGlyph);
  // Removes one occurrence of a code point that is not negative.
  ~TCharacterContainer() override;
  TCharacterContainer(const TCharacterContainer&) = delete;
  TCharacterContainer& operator=(const TCharacterContainer&) = delete;

  int64_t Codepoint() const { return fCodepoint; }
  void SetCodepoint(int64_t aCodepoint);
  TGlyphContainer& Glyph() const { return *fGlyph; }
  void InvalidateFlags() { fUpdateRequired = true; }
  void MarkForDeletion() { fMarkedForDeletion = true; }
  bool MarkedForDeletion() const { return fMarkedForDeletion; }

  bool IsInvalid();
  bool IsUndefined();
  bool GetIsNonVisualChar();
  // A visible character calls for outlines.
  bool MissingOutlines() { return !GetIsNonVisualChar(); }
  // A visible character without outlines, or a glyph without layers.
  bool IsIncomplete();
  // A non-visual character whose glyph draws something.
  bool IsOvercomplete();

private:
  void UpdateFlags();
  void RemoveFromGlyph();

  int64_t fCodepoint;
  TGlyphContainer* fGlyph;
  bool fUpdateRequired = true;
  bool fIsNonVisualChar = false;
  bool fIsInvalid = false;
  bool fIsUndefined = false;
  bool fMarkedForDeletion = false;
};

// References to entries owned elsewhere.
using TCharacterRange = std::vector<TCharacterContainer*>;

class TCharacterList : public TObjectEx {
public:
  explicit TCharacterList(TFontContainer& aFont) : fFontContainer(aFont) {}
  ~TCharacterList() override { Clear(); }
  TCharacterList(const TCharacterList&) = delete;
  TCharacterList& operator=(const TCharacterList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(fCharacterList.size()); }
  // The list's index error outside 0 .. Count - 1 (also First and Last of
  // an empty list).
  TCharacterContainer& GetItem(int32_t aIndex) const;
  TCharacterContainer& First() const { return GetItem(0); }
  TCharacterContainer& Last() const { return GetItem(Count() - 1); }

  void Clear();
  // Sorted: appended when above the last code point, else inserted before
  // the first equal one. Unsorted: appended. Returns the position.
  int32_t Add(std::unique_ptr<TCharacterContainer> aEntry);
  // The font's glyph at the index (the list's index error outside the font).
  int32_t Add(int64_t aCodepoint, int32_t aGlyphIndex);
  // Sorts first when needed. Found: the first entry of the code point;
  // otherwise the insertion position.
  bool Find(int64_t aCodepoint, int32_t& aIndex);
  // Entries for the glyphs with the same indexes in this list's font.
  void Assign(const TCharacterList& aSource);
  // Removed without freeing; null when absent.
  std::unique_ptr<TCharacterContainer> Extract(TCharacterContainer& aEntry);
  void Delete(int32_t aIndex);
  void DeleteMarkedForDeletion();
  void DeleteMarkedGlyphs();
  // Keeps the first entry of each code point; whether any was deleted.
  bool RemoveDuplicates();
  void SortByCodepoint();
  void CheckSorted();
  bool SortedByCodepoint() const { return fSortedByCodepoint; }

private:
  TFontContainer& fFontContainer;
  std::vector<std::unique_ptr<TCharacterContainer>> fCharacterList;
  bool fSortedByCodepoint = false;
};

} // namespace qv::fontengine
