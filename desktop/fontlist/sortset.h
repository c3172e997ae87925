#pragma once
// The shape of the font list: the fonts of a view split into categories
// (by type, width, embedding, weight, foundry or rating, or one category of
// all), each split into families (or one group of all its fonts); the
// comparison of two fonts by a column with its tie-break chain; what makes
// two copies the same font and which copy is the best; a family's
// representative font and the category captions.
#include "desktop/fontlist/nodedata.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::desktop {

QV_DECLARE_EXCEPTION(ESortSetException, Exception);

enum TCategoryKind : std::uint8_t {
  ckFontType = 0,
  ckWidth = 1,
  ckEmbedding = 2,
  ckWeight = 3,
  ckFoundry = 4,
  ckRating = 5,
  ckNone = 255,
};

struct TSortSetEntry {
  TDBRow* Data = nullptr;
  TFontInfoRow* Info = nullptr;
  std::int32_t Index = -1;  // the rows' position in the two sets
  // 0 when both are copies of one font: family id, then style and italic
  // texts without regard to case.
  int CompFont(const TSortSetEntry& aOther) const;
};

class TDataList : public std::vector<TSortSetEntry> {
public:
  void SortByStaticColumn(int aColumn);
  void SortByFoundry();
  void SortByRating();
  // Copies of one font together, the best copy of each first.
  void SortByDupes();
  int IndexByFontId(std::int32_t aFontId) const;
};

using TSortFamilyGroup = TDataList;

struct TSortCategory {
  std::vector<TSortFamilyGroup> Families;
  int fColumn = 0;
};

class TSortSet {
public:
  // Neither set is owned.
  TSortSet(TDBResultSet* aFontData, TFontInfoSet* aFontInfo) : fFontData(aFontData), fFontInfo(aFontInfo) {}

  // Builds the categories; nothing happens when both values are the current
  // ones and the input is not empty. A dynamic set shorter than the static
  // one raises the list's range error.
  void Sort(std::uint8_t aCategory, bool aFamily);
  // Leaves in the input only the copies that are not the best of their font.
  void SortDupes();
  bool IsDupe(std::int32_t aFontId) const { return fSortInput.IndexByFontId(aFontId) >= 0; }

  int GetCategoryCount() const { return static_cast<int>(fCategories.size()); }
  int GetFamilyCount(int aCategory) const;
  int GetFontCount(int aCategory) const;
  int GetFontCount(int aCategory, int aFamily) const;
  // Logs "Unavailable node %d, %d, %d" and gives none for a position out of range.
  const TSortSetEntry* GetNode(int aCategory, int aFamily, int aIndex) const;
  int GetRootNodeCount() const;
  void Clear();

  std::uint8_t Category() const { return fCategory; }
  bool Family() const { return fFamily; }
  const TDataList& Input() const { return fSortInput; }

private:
  void BuildInput();
  void AddCategory(TDataList::const_iterator aBegin, TDataList::const_iterator aEnd);

  TDataList fSortInput;
  std::vector<TSortCategory> fCategories;
  std::uint8_t fCategory = ckNone;
  bool fFamily = false;
  int fColumn = 0;
  TDBResultSet* fFontData;
  TFontInfoSet* fFontInfo;
  bool fClearEntries = false;
};

// The key of a category that the list keeps across a rebuild (the first
// font's value; for ratings the raw rating).
std::int64_t CategoryTreeKey(std::uint8_t aCategory, const TDBRow& aData, const TFontInfoRow& aInfo);

// The values the tie-break chain compares, read once per row for sorts of
// many rows: the family text, width, weight, italic rank, version, created,
// modified, file size, glyphs and characters.
struct TChainKey {
  TText16 Family;
  std::int32_t FamilyRank = -1;  // the family text's place among the set's texts; -1 none
  std::int32_t Width = 0, Weight = 0, ItalicRank = 0, Version = 0, Created = 0, Modified = 0, Glyphs = 0, Chars = 0;
  std::uint32_t Size = 0;
};
TChainKey ChainKey(const TDBRow& aRow);
// Gives the keys the places of their family texts in text order, so that a
// sort compares numbers instead of reading texts again.
void RankFamilies(std::vector<TChainKey>& aKeys);
int CompareChain(const TChainKey& aA, const TChainKey& aB);
// The column's own rule alone (0: the chain decides).
int CompareColumn(const TDBRow& aA, TFontInfoRow& aAInfo, const TDBRow& aB, TFontInfoRow& aBInfo, int aColumn,
                  const TTagTextConverter& aTags = {});

// Two fonts by a column, ascending, with the tie-break chain.
int CompareFontRows(const TDBRow& aA, TFontInfoRow& aAInfo, const TDBRow& aB, TFontInfoRow& aBInfo, int aColumn,
                    const TTagTextConverter& aTags = {});
// The column a category kind sorts its nodes by; -1: by caption.
int CategorySortColumn(std::uint8_t aCategory);

// Whether aLater should replace aCurrent as the family's representative.
bool PrefersAsRepresentative(const TNodeInfo& aCurrent, const TNodeInfo& aLater);

// "%s (%s%s)": the category's name, the family count when families are
// grouped, the font count; counts with nouns when aFullCount.
std::string CategoryCaption(std::uint8_t aCategory, const TNodeInfo& aNode, bool aFamilyGrouping, bool aFullCount);

} // namespace qv::desktop
