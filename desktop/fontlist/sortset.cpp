/*
 * Turns two parallel result sets, static font data and changing font state, into the categories
 * and families of the font list, and compares rows. Sort refills the input through BuildInput,
 * orders it by the category's value and cuts it wherever SplitKey changes; AddCategory copies each
 * run and cuts it again by family id. SortDupes uses the same input for its own result and leaves
 * no categories. Comparing two rows stands apart from this: ColumnRule decides first and
 * CompareChain breaks ties. Entries point into the sets, which have to outlive them.
 */
#include "desktop/fontlist/sortset.h"

#include "desktop/fontlist/columns.h"
#include "foundation/debug/logging.h"

#include <algorithm>
#include <unordered_map>
#include <cstdlib>

namespace qv::desktop {

namespace {

constexpr std::uint32_t kNoDateLimit = 315532800;

int Sign(std::int64_t aValue) { return aValue < 0 ? -1 : aValue > 0 ? 1 : 0; }

// YesNoRule subtracts these ranks in reverse, so Y comes first and an unknown flag last.
// CompareChain and PrefersAsRepresentative take the smaller rank first, which puts an unknown
// italic flag before N.
int YesNoRank(char16_t aFlag) { return aFlag == u'Y' ? 2 : aFlag == u'N' ? 1 : 0; }

int YesNoRule(const TDBRow& aA, const TDBRow& aB, int aColumn) {
  return YesNoRank(StaticFlag(aB, aColumn)) - YesNoRank(StaticFlag(aA, aColumn));
}

int BoolRule(bool aA, bool aB) { return aA == aB ? 0 : aA ? -1 : 1; }

// The marker stands for a missing value and sorts after every other text, while two markers tie.
// The check has to come before CompareText, which would place "--" by its characters.
template <class TText>
int MarkerRule(const TText& aA, const TText& aB, const TText& aMarker) {
  const bool a = aA == aMarker, b = aB == aMarker;
  if (a && b)
    return 0;
  if (a)
    return 1;
  if (b)
    return -1;
  return CompareText(aA, aB);
}

int MarkerRule16(const TText16& aA, const TText16& aB, std::u16string_view aMarker) {
  const bool a = aA == aMarker, b = aB == aMarker;
  if (a && b)
    return 0;
  if (a)
    return 1;
  if (b)
    return -1;
  return CompareText(aA, aB);
}

// Values below 1 move up by 10000 and so land behind the usual ones: weight 0 becomes 10000 and
// follows 900. This holds as long as real values stay below 9999.
int PositiveRule(std::int64_t aA, std::int64_t aB) {
  if (aA < 1)
    aA += 10000;
  if (aB < 1)
    aB += 10000;
  return Sign(aA - aB);
}

// The limit itself still counts as no date. Two dates compare by time, two missing ones tie, and a
// missing one goes last. The values are read as unsigned, so a stored negative number is a late
// date, not a missing one.
int DateRule(std::int32_t aA, std::int32_t aB) {
  const bool a = static_cast<std::uint32_t>(aA) > kNoDateLimit, b = static_cast<std::uint32_t>(aB) > kNoDateLimit;
  if (a && b)
    return Sign(static_cast<std::int64_t>(static_cast<std::uint32_t>(aA)) - static_cast<std::uint32_t>(aB));
  if (a == b)
    return 0;
  return a ? -1 : 1;
}

// Subtracts in 64 bits, because the difference of two 32-bit values can overflow an int.
int Diff(const TDBRow& aA, const TDBRow& aB, int aColumn) {
  return Sign(static_cast<std::int64_t>(StaticInt(aA, aColumn)) - StaticInt(aB, aColumn));
}

// Negative means that aA goes first in ascending order. The info rows are not const because
// TagText may convert a row's tags on first use.
int ColumnRule(const TDBRow& aA, TFontInfoRow& aAI, const TDBRow& aB, TFontInfoRow& aBI, int aColumn,
               const TTagTextConverter& aTags) {
  switch (aColumn) {
  case ctState: {
    if (int r = BoolRule(aAI.Loaded, aBI.Loaded))
      return r;
    if (int r = BoolRule(aAI.Installed, aBI.Installed))
      return r;
    // Ids matter only if one of them is -1: against id 5 such a row gives 5 + 1, so it goes last.
    // Two other ids tie.
    if (aAI.FontId == -1 || aBI.FontId == -1)
      return Sign(static_cast<std::int64_t>(aBI.FontId) - aAI.FontId);
    return 0;
  }
  case ctFullFontName: return CompareText(StaticText16(aA, scFullFontName), StaticText16(aB, scFullFontName));
  case ctStyle: return CompareText(StaticText16(aA, scStyle), StaticText16(aB, scStyle));
  case ctFontType: {
    const int a = StaticInt(aA, scFontType), b = StaticInt(aB, scFontType);
    if (a == b)
      return 0;
    if (a == 0)
      return 1;
    if (b == 0)
      return -1;
    return Sign(static_cast<std::int64_t>(a) - b);
  }
  case ctRegular: return YesNoRule(aA, aB, scRegular);
  case ctItalic: return YesNoRule(aA, aB, scItalic);
  case ctSymbol: return YesNoRule(aA, aB, scSymbol);
  case ctMonospaced: return YesNoRule(aA, aB, scMonospaced);
  // Sorted by the shown text, not by the bits, so Editable (8) comes before Installable (0).
  case ctEmbedding:
    return MarkerRule(EmbeddingText(StaticInt(aA, scEmbedding)), EmbeddingText(StaticInt(aB, scEmbedding)),
                      std::string("--"));
  case ctGlyphs: return Diff(aA, aB, scGlyphs);
  case ctCharacters: return Diff(aA, aB, scChars);
  case ctKerning:
    return MarkerRule16(StaticText16(aA, scKerning), StaticText16(aB, scKerning), u"--");
  case ctFeatures: return YesNoRule(aA, aB, scFeatures);
  case ctClassification: return PositiveRule(StaticInt(aA, scClassification), StaticInt(aB, scClassification));
  case ctSampleText:
    return MarkerRule16(StaticText16(aA, scSampleText), StaticText16(aB, scSampleText), u"");
  case ctWeight: return PositiveRule(StaticInt(aA, scWeight), StaticInt(aB, scWeight));
  case ctWidth: return PositiveRule(StaticInt(aA, scWidth), StaticInt(aB, scWidth));
  case ctVersion: {
    const int a = StaticInt(aA, scVersion), b = StaticInt(aB, scVersion);
    if ((a < 0) != (b < 0))
      return a < 0 ? 1 : -1;
    return a < 0 ? 0 : Sign(static_cast<std::int64_t>(a) - b);
  }
  case ctFoundry: return MarkerRule(aAI.Foundry, aBI.Foundry, std::string("--"));
  // Unlike weight or width, a missing rating goes first: 0 turns into -10000.
  case ctRating: {
    const std::int64_t a = aAI.Rating == 0 ? -10000 : aAI.Rating, b = aBI.Rating == 0 ? -10000 : aBI.Rating;
    return Sign(a - b);
  }
  case ctNote: return MarkerRule(aAI.Comment, aBI.Comment, std::string());
  case ctTags: return CompareText(aAI.TagText(aTags), aBI.TagText(aTags));
  case ctGrouped: return BoolRule(aAI.Grouped, aBI.Grouped);
  case ctCreated: return DateRule(StaticInt(aA, scCreated), StaticInt(aB, scCreated));
  case ctModified: return DateRule(StaticInt(aA, scModified), StaticInt(aB, scModified));
  case ctAdded: return DateRule(StaticInt(aA, scInserted), StaticInt(aB, scInserted));
  // The column is signed but holds an unsigned size. Without the casts a file of 2 GiB or more
  // would count as negative and sort first.
  case ctFilesize:
    return Sign(static_cast<std::int64_t>(static_cast<std::uint32_t>(StaticInt(aA, scOriginalSize))) -
                static_cast<std::uint32_t>(StaticInt(aB, scOriginalSize)));
  default: return 0;  // preview, family: the chain decides
  }
}

// Types outside 0 to 7 score 0 and lose to every listed one. Types 2, 3, 6 and 7 tie at 100 here,
// which lets version, variation, dates and counts decide among them before Score2 tells them
// apart.
int Score1(int aType) {
  static const int kScores[] = {10, 30, 100, 100, 40, 20, 100, 100};
  return aType >= 0 && aType <= 7 ? kScores[aType] : 0;
}

int Score2(int aType) {
  static const int kScores[] = {10, 30, 100, 80, 40, 20, 55, 50};
  return aType >= 0 && aType <= 7 ? kScores[aType] : 0;
}

// Negative means that aA is the better copy. CompFont comes first so that copies of one font end
// up side by side, which SortDupes relies on. After that the larger value wins, hence the swapped
// arguments of Diff. Type 130 counts as 130 % 128 = 2. A type 5 copy scores 20, so even with
// version 3000 it loses to a type 2 copy with version 2000.
int DupeOrder(const TSortSetEntry& aA, const TSortSetEntry& aB) {
  if (int r = aA.CompFont(aB))
    return r;
  const TDBRow &a = *aA.Data, &b = *aB.Data;
  const int typeA = StaticInt(a, scFontType) % 128, typeB = StaticInt(b, scFontType) % 128;
  if (int r = Score1(typeB) - Score1(typeA))
    return r;
  if (int r = Diff(b, a, scVersion))
    return r;
  const bool varA = StaticFlag(a, scVariation) == u'Y', varB = StaticFlag(b, scVariation) == u'Y';
  if (varA != varB)
    return varA ? -1 : 1;
  for (int column : {scModified, scCreated, scGlyphs, scChars})
    if (int r = Diff(b, a, column))
      return r;
  if (int r = Score2(typeB) - Score2(typeA))
    return r;
  if (int r = Diff(b, a, scOriginalSize))
    return r;
  return Diff(b, a, scInserted);
}

// Ratings fall into steps of twenty by integer division: 20 gives 19 / 20 + 1 = 1, 21 gives 2, 100
// gives 5, and 0 has a bucket of its own. Sorting by the raw rating keeps each bucket in one run.
std::int64_t SplitKey(std::uint8_t aCategory, const TSortSetEntry& aEntry) {
  switch (aCategory) {
  case ckFoundry: return aEntry.Info->FoundryId;
  case ckRating: return aEntry.Info->Rating == 0 ? 0 : (aEntry.Info->Rating - 1) / 20 + 1;
  default: return CategoryTreeKey(aCategory, *aEntry.Data, *aEntry.Info);
  }
}

} // namespace

int TSortSetEntry::CompFont(const TSortSetEntry& aOther) const {
  if (int r = Diff(*Data, *aOther.Data, scFamilyId))
    return r;
  if (int r = CompareText(StaticText16(*Data, scStyle), StaticText16(*aOther.Data, scStyle)))
    return r;
  return CompareText(StaticText16(*Data, scItalic), StaticText16(*aOther.Data, scItalic));
}

void TDataList::SortByStaticColumn(int aColumn) {
  // Each key read once.
  std::vector<std::pair<std::int32_t, TSortSetEntry>> keyed;
  keyed.reserve(size());
  for (const TSortSetEntry& entry : *this)
    keyed.emplace_back(StaticInt(*entry.Data, aColumn), entry);
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i)
    (*this)[i] = keyed[i].second;
}

void TDataList::SortByFoundry() {
  std::sort(begin(), end(),
            [](const TSortSetEntry& a, const TSortSetEntry& b) { return a.Info->FoundryId < b.Info->FoundryId; });
}

void TDataList::SortByRating() {
  std::sort(begin(), end(),
            [](const TSortSetEntry& a, const TSortSetEntry& b) { return a.Info->Rating < b.Info->Rating; });
}

void TDataList::SortByDupes() {
  std::sort(begin(), end(), [](const TSortSetEntry& a, const TSortSetEntry& b) { return DupeOrder(a, b) < 0; });
}

int TDataList::IndexByFontId(std::int32_t aFontId) const {
  for (std::size_t i = 0; i < size(); ++i)
    if ((*this)[i].Info->FontId == aFontId)
      return static_cast<int>(i);
  return -1;
}

// Pairs the sets by position, so both have to list the same fonts in the same order. The entries
// keep pointers to the rows, not copies. If either set is null, the input stays empty.
void TSortSet::BuildInput() {
  Clear();
  if (fFontData == nullptr || fFontInfo == nullptr)
    return;
  fSortInput.reserve(static_cast<std::size_t>(fFontInfo->Count()));
  fFontData->Rewind();
  TDBRow* row = nullptr;
  for (int i = 0; fFontData->FetchRow(row); ++i)
    fSortInput.push_back({row, fFontInfo->Items(i), i});
}

// The run is copied so that ordering it by family id leaves fSortInput alone, which Sort is still
// walking. A family starts at the first row and wherever the id changes: ids 4, 4, 7 give groups
// of two and one. Without family grouping the whole run is the single group. Sort has to set
// fFamily before calling this.
void TSortSet::AddCategory(TDataList::const_iterator aBegin, TDataList::const_iterator aEnd) {
  TSortCategory& category = fCategories.emplace_back();
  category.fColumn = fColumn;
  TDataList run;
  run.assign(aBegin, aEnd);
  if (!fFamily) {
    category.Families.push_back(std::move(run));
    return;
  }
  run.SortByStaticColumn(scFamilyId);
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (i == 0 || StaticInt(*run[i].Data, scFamilyId) != StaticInt(*run[i - 1].Data, scFamilyId))
      category.Families.emplace_back();
    category.Families.back().push_back(run[i]);
  }
}

void TSortSet::Sort(std::uint8_t aCategory, bool aFamily) {
  if (aCategory == fCategory && aFamily == fFamily && !fSortInput.empty())
    return;
  BuildInput();
  fCategory = aCategory;
  fFamily = aFamily;
  if (aCategory == ckNone) {
    // Even an empty input gets its one category here, with one empty group, or with none when
    // families are grouped.
    AddCategory(fSortInput.begin(), fSortInput.end());
    return;
  }
  switch (aCategory) {
  case ckFoundry: fSortInput.SortByFoundry(); break;
  case ckRating: fSortInput.SortByRating(); break;
  case ckFontType: fSortInput.SortByStaticColumn(scFontType); break;
  case ckWidth: fSortInput.SortByStaticColumn(scWidth); break;
  case ckEmbedding: fSortInput.SortByStaticColumn(scEmbedding); break;
  case ckWeight: fSortInput.SortByStaticColumn(scWeight); break;
  default: break;
  }
  // Equal keys have to be side by side, hence the sorts above. A run is added once the first row
  // of the next one is met, so the last run needs the call after the loop: keys 1, 1, 2 give one
  // category inside it and one after.
  auto start = fSortInput.cbegin();
  for (auto it = fSortInput.cbegin(); it != fSortInput.cend(); ++it)
    if (SplitKey(aCategory, *it) != SplitKey(aCategory, *start)) {
      AddCategory(start, it);
      start = it;
    }
  if (start != fSortInput.cend())
    AddCategory(start, fSortInput.cend());
}

void TSortSet::SortDupes() {
  BuildInput();
  fClearEntries = true;
  // Going backwards keeps the entry at i - 1 in place for the comparison. Of A1 A2 A3 B1, B1 goes
  // because it differs from A3, A3 and A2 stay, and A1 goes as the first entry.
  fSortInput.SortByDupes();
  // From the back: an entry that starts its font's group (the best copy)
  // goes, every other copy stays.
  for (std::size_t i = fSortInput.size(); i-- > 0;)
    if (i == 0 || fSortInput[i].CompFont(fSortInput[i - 1]) != 0)
      fSortInput.erase(fSortInput.begin() + static_cast<std::ptrdiff_t>(i));
}

int TSortSet::GetFamilyCount(int aCategory) const {
  if (aCategory < 0 || aCategory >= GetCategoryCount())
    return 0;
  return static_cast<int>(fCategories[static_cast<std::size_t>(aCategory)].Families.size());
}

int TSortSet::GetFontCount(int aCategory) const {
  if (aCategory < 0 || aCategory >= GetCategoryCount())
    return 0;
  int count = 0;
  for (const TSortFamilyGroup& group : fCategories[static_cast<std::size_t>(aCategory)].Families)
    count += static_cast<int>(group.size());
  return count;
}

int TSortSet::GetFontCount(int aCategory, int aFamily) const {
  if (aFamily < 0 || aFamily >= GetFamilyCount(aCategory))
    return 0;
  return static_cast<int>(
      fCategories[static_cast<std::size_t>(aCategory)].Families[static_cast<std::size_t>(aFamily)].size());
}

// The range check runs through the counting methods, so a bad category or family ends here too.
// The pointer leads into fCategories and is void after the next rebuild or Clear.
const TSortSetEntry* TSortSet::GetNode(int aCategory, int aFamily, int aIndex) const {
  if (aIndex < 0 || aIndex >= GetFontCount(aCategory, aFamily)) {
    TLogCollector::LogString("Unavailable node %d, %d, %d", {aCategory, aFamily, aIndex});
    return nullptr;
  }
  return &fCategories[static_cast<std::size_t>(aCategory)]
              .Families[static_cast<std::size_t>(aFamily)][static_cast<std::size_t>(aIndex)];
}

// Without a category kind the single category is no level of the tree: its families are the roots,
// or its fonts when families are not grouped either.
int TSortSet::GetRootNodeCount() const {
  if (fCategory != ckNone)
    return GetCategoryCount();
  if (fFamily)
    return GetFamilyCount(0);
  return GetFontCount(0, 0);
}

void TSortSet::Clear() {
  fCategories.clear();
  fSortInput.clear();
  fClearEntries = false;
}

std::int64_t CategoryTreeKey(std::uint8_t aCategory, const TDBRow& aData, const TFontInfoRow& aInfo) {
  switch (aCategory) {
  case ckFontType: return StaticInt(aData, scFontType);
  case ckWidth: return StaticInt(aData, scWidth);
  case ckEmbedding: return StaticInt(aData, scEmbedding);
  case ckWeight: return StaticInt(aData, scWeight);
  case ckFoundry: return aInfo.FoundryId;
  case ckRating: return aInfo.Rating;
  default: return 0;
  }
}

TChainKey ChainKey(const TDBRow& aRow) {
  TChainKey key;
  key.Family = StaticText16(aRow, scFamily);
  key.Width = StaticInt(aRow, scWidth);
  key.Weight = StaticInt(aRow, scWeight);
  key.ItalicRank = YesNoRank(StaticFlag(aRow, scItalic));
  key.Version = StaticInt(aRow, scVersion);
  key.Created = StaticInt(aRow, scCreated);
  key.Modified = StaticInt(aRow, scModified);
  key.Size = static_cast<std::uint32_t>(StaticInt(aRow, scOriginalSize));
  key.Glyphs = StaticInt(aRow, scGlyphs);
  key.Chars = StaticInt(aRow, scChars);
  return key;
}

// The place rises only where the text changes: Arial, ARIAL and Bodoni get 0, 0 and 1. Places are
// comparable only among keys ranked in the same call; CompareChain can't tell keys of two calls
// apart.
void RankFamilies(std::vector<TChainKey>& aKeys) {
  // Keyed by the texts' bytes: equal texts, equal bytes.
  std::unordered_map<std::string_view, std::int32_t> ranks;
  std::vector<TText16> texts;
  for (const TChainKey& key : aKeys)
    if (ranks.emplace(key.Family.Bytes(), 0).second)
      texts.push_back(key.Family);
  std::sort(texts.begin(), texts.end(), [](const TText16& a, const TText16& b) { return CompareText(a, b) < 0; });
  // Texts equal but for the case of a-z share a place.
  std::int32_t rank = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0 && CompareText(texts[i - 1], texts[i]) != 0)
      ++rank;
    ranks[texts[i].Bytes()] = rank;
  }
  for (TChainKey& key : aKeys)
    key.FamilyRank = ranks[key.Family.Bytes()];
}

// If either key has no place, the texts are compared, which is the way CompareFontRows takes. The
// numbers are compared raw, so weight 0 or a negative version goes first here although the column
// rules put it last; missing dates stay last.
int CompareChain(const TChainKey& aA, const TChainKey& aB) {
  if (aA.FamilyRank >= 0 && aB.FamilyRank >= 0) {
    if (aA.FamilyRank != aB.FamilyRank)
      return aA.FamilyRank < aB.FamilyRank ? -1 : 1;
  } else if (int r = CompareText(aA.Family, aB.Family)) {
    return r;
  }
  const auto diff = [](std::int64_t a, std::int64_t b) { return Sign(a - b); };
  if (int r = diff(aA.Width, aB.Width))
    return r;
  if (int r = diff(aA.Weight, aB.Weight))
    return r;
  // Upright before italic.
  if (int r = aA.ItalicRank - aB.ItalicRank)
    return r;
  if (int r = diff(aA.Version, aB.Version))
    return r;
  if (int r = DateRule(aA.Created, aB.Created))
    return r;
  if (int r = DateRule(aA.Modified, aB.Modified))
    return r;
  if (int r = diff(aA.Size, aB.Size))
    return r;
  if (int r = diff(aA.Glyphs, aB.Glyphs))
    return r;
  return diff(aA.Chars, aB.Chars);
}

int CompareColumn(const TDBRow& aA, TFontInfoRow& aAInfo, const TDBRow& aB, TFontInfoRow& aBInfo, int aColumn,
                  const TTagTextConverter& aTags) {
  return ColumnRule(aA, aAInfo, aB, aBInfo, aColumn, aTags);
}

int CompareFontRows(const TDBRow& aA, TFontInfoRow& aAInfo, const TDBRow& aB, TFontInfoRow& aBInfo, int aColumn,
                    const TTagTextConverter& aTags) {
  if (int r = ColumnRule(aA, aAInfo, aB, aBInfo, aColumn, aTags))
    return r;
  return CompareChain(ChainKey(aA), ChainKey(aB));
}

int CategorySortColumn(std::uint8_t aCategory) {
  switch (aCategory) {
  case ckFontType: return ctFontType;
  case ckWidth: return ctWidth;
  case ckEmbedding: return ctEmbedding;
  case ckWeight: return ctWeight;
  case ckFoundry: return ctFoundry;
  case ckRating: return ctRating;
  default: return -1;
  }
}

// True only for a strict gain, so a tie keeps the current font. The first differing property
// settles the matter, and closeness counts in both directions: weights 300 and 500 are each 100
// away from 400 and tie. Data must be set on both nodes, while a null Info only makes the loaded
// test false.
bool PrefersAsRepresentative(const TNodeInfo& aCurrent, const TNodeInfo& aLater) {
  const TDBRow &current = *aCurrent.Data, &later = *aLater.Data;
  const int italicCurrent = YesNoRank(StaticFlag(current, scItalic)),
            italicLater = YesNoRank(StaticFlag(later, scItalic));
  if (italicCurrent != italicLater)
    return italicCurrent > italicLater;
  const int widthCurrent = std::abs(5 - StaticInt(current, scWidth)), widthLater = std::abs(5 - StaticInt(later, scWidth));
  if (widthCurrent != widthLater)
    return widthLater < widthCurrent;
  const int weightCurrent = std::abs(400 - StaticInt(current, scWeight)),
            weightLater = std::abs(400 - StaticInt(later, scWeight));
  if (weightCurrent != weightLater)
    return weightLater < weightCurrent;
  const int versionCurrent = StaticInt(current, scVersion), versionLater = StaticInt(later, scVersion);
  if (versionCurrent != versionLater)
    return versionLater > versionCurrent;
  const bool regularCurrent = StaticText16(current, scStyle) == u"Regular",
             regularLater = StaticText16(later, scStyle) == u"Regular";
  if (regularCurrent != regularLater)
    return regularLater;
  return aLater.Info != nullptr && aCurrent.Info != nullptr && aLater.Info->Loaded && !aCurrent.Info->Loaded;
}

// Two families with five fonts of rating 21 give "Bad (2 families / 5 fonts)" in full and "Bad (2
// / 5)" in short form. A node without data or info still shows its counts, behind an empty name.
std::string CategoryCaption(std::uint8_t aCategory, const TNodeInfo& aNode, bool aFamilyGrouping, bool aFullCount) {
  std::string name;
  if (aNode.Data != nullptr && aNode.Info != nullptr) {
    const TDBRow& row = *aNode.Data;
    switch (aCategory) {
    case ckFontType: name = FontTypeText(StaticInt(row, scFontType) % 256); break;
    case ckWidth: name = WidthText(StaticInt(row, scWidth)); break;
    case ckEmbedding: name = EmbeddingText(StaticInt(row, scEmbedding)); break;
    case ckWeight: name = WeightText(StaticInt(row, scWeight)); break;
    case ckFoundry: name = aNode.Info->Foundry; break;
    case ckRating: name = RatingName(aNode.Info->Rating); break;
    default: break;
    }
  }
  const auto count = [aFullCount](std::uint32_t aCount, const char* aSingular, const char* aPlural) {
    if (!aFullCount)
      return std::to_string(aCount);
    return aCount == 1 ? std::string("1 ") + aSingular : std::to_string(aCount) + " " + aPlural;
  };
  std::string text = name + " (";
  if (aFamilyGrouping)
    text += count(aNode.FamilyCount, "family", "families") + " / ";
  return text + count(aNode.FontCount, "font", "fonts") + ")";
}

} // namespace qv::desktop
