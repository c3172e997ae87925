#pragma once
// The item model shared by the GSUB lookups that replace glyphs without
// context (single, multiple, alternate, ligature): an item maps a sequence
// of input classes to a sequence of output classes, so that one item can
// stand for many glyph-level substitutions. The subtable base holds the
// items and the editing operations the four types share.
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/glyphindex.h"
#include "fontengine/layout/lookupsub.h"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace qv::fontengine {

enum TGSUBSimpleItemFlag : uint8_t { sifMarkedForDeletion, sifMarkedAsAlternate };
using TGSUBSimpleItemFlags = TEnumSet<TGSUBSimpleItemFlag>;
enum TGSUBSimpleItemType : uint8_t { sitInvalid, sitSingle, sitMultiple, sitAlternate, sitLigature };

TGSUBSimpleItemType CombineSimpleItemTypes(TGSUBSimpleItemType aAccumulated, TGSUBSimpleItemType aNext);

class TGSUBSimpleItem : public TAbstractFeatureSetObject {
  QV_OBJECT(TGSUBSimpleItem, Exception)

public:
  explicit TGSUBSimpleItem(TOpenTypeFeatureSet& aFeatureSet);
  ~TGSUBSimpleItem() override;

  TGlyphClassReferenceList& Input() const { return *fInput; }
  TGlyphClassReferenceList& Output() const { return *fOutput; }
  int32_t ItemIndex = 0;
  TGSUBSimpleItemFlags Flags;
  TGSUBSimpleItemType ItemType() const;
  // Product of the glyph counts of the classes; 0 for an empty list.
  static int64_t GlyphProduct(const TGlyphClassReferenceList& aClasses);

  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;

private:
  std::unique_ptr<TGlyphClassReferenceList> fInput;
  std::unique_ptr<TGlyphClassReferenceList> fOutput;
};

class TGSUBSimpleList : public TFeatureSetObjectList<TGSUBSimpleItem> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  TGSUBSimpleItemType ItemType() const;
  bool InputExists(const TGSUBSimpleItem& aItem) const;
  void AssignMove(TGSUBSimpleList& aOther);
  void AssignCopy(const TGSUBSimpleList& aSource);
  // The glyph-level items of one class item; empty when the item cannot be
  // flattened (more than one multi-glyph output class, or nothing to split).
  void BuildFlattened(const TGSUBSimpleItem& aItem);
  int32_t Deleting() const;
  void DeleteDeletingItems();
  void DeleteMarkedGlyphs();
  void SaveToUndoStreamGlyphsDel(TStream& aStream);
  // "Undo/Redo stream error: Pair index out of bounds (%d)" for a position
  // past the list; entries read before stay applied.
  void LoadFromUndoStreamGlyphsDel(TStream& aStream);
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
  void NumberItems();
  // Sorts by first input glyph and marks later duplicates (ItemIndex -1).
  void SortByGlyphIndex();
  void RemoveDuplicates();
  void PrepareForFontSave() {
    SortByGlyphIndex();
    RemoveDuplicates();
  }
  void RemoveInvalidReferences();
  void ReferenceClasses(bool aIncludeSingle);
  // The script most input glyphs have (the first to reach the count on a
  // tie); 4 when there is none.
  uint32_t GetBestInputScript() const;
};

// Glyph pairs for writing (input glyph, substitute), the first pair of an
// input glyph winning.
struct TFlatListItem {
  TGlyphContainer* Left = nullptr;
  TGlyphContainer* Right = nullptr;
};

class TFlatItemList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  const TFlatListItem& Items(int32_t aIndex) const { return fItems.at(size_t(aIndex)); }
  void Clear() { fItems.clear(); }
  bool Empty() const { return fItems.empty(); }
  // Only when no pair has the same Left.
  void AddUnique(TGlyphContainer& aLeft, TGlyphContainer& aRight);
  // Ascending by the Left glyph's index.
  void SortByGlyphId();

private:
  std::vector<TFlatListItem> fItems;
  std::unordered_set<const TGlyphContainer*> fLefts;
};

class TAbstractGSUBLookupSub : public TAbstractFeatureSetLookupSub {
public:
  using TAbstractFeatureSetLookupSub::TAbstractFeatureSetLookupSub;
  void BreakClass(TGlyphClass&) override {}
  void RemoveClass(TGlyphClass&) override {}
};

class TAbstractGSUBSimpleLookupSub : public TAbstractGSUBLookupSub {
public:
  TAbstractGSUBSimpleLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent);
  ~TAbstractGSUBSimpleLookupSub() override;

  TGSUBSimpleList& Items() const { return *fItems; }
  // Adds an item of the given classes (single-glyph classes by glyph id).
  TGSUBSimpleItem& AddItem(const std::vector<TGlyphClass*>& aInput, const std::vector<TGlyphClass*>& aOutput);

  bool Empty() const override { return fItems->Empty(); }
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void SaveToUndoStream(TStream& aStream) const override;
  void LoadFromUndoStream(TStream& aStream) override;
  void Clear() override;
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;
  void BreakClass(TGlyphClass& aClass) override;
  void RemoveClass(TGlyphClass& aClass) override;
  int32_t GetContextInputCount() const override;
  int32_t GetItemCount() const override { return fItems->Count(); }
  int32_t FullItemCount() const override { return fItems->Count(); }
  int32_t GetMaxContext() const override { return 1; }
  bool MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const override;
  void OptimizeItems() override;
  void DeleteMarkedItems() override;
  bool AddInputGlyphsTo(int32_t aPosition, TGlyphClass& aClass) override;
  // "Lookup %s subtable %s has too many input items (%d)" past 65535
  // glyph-level inputs or outputs.
  void ExpandSimpleItems() override;
  void UpdateReferences() override { fItems->RemoveInvalidReferences(); }
  void ReferenceClasses(bool aIncludeSingle) override;
  void AutoSplit() override;
  void PrepareForFontSave() override;
  void SortItems() override;
  // A node per item whose input or output holds the glyph, and one per item
  // whose input or output uses the class.
  void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph, const TGlyphClass* aClass) override;
  // Replaces one class item by glyph-level items.
  virtual void ExpandItem(int32_t aPosition);
  virtual void CompactItems() {}

protected:
  bool ReferencesClass(const TGSUBSimpleItem& aItem, const TGlyphClass& aClass) const;
  // The parent lookup's flags and filter class for skipping glyphs.
  uint16_t LookupFlags() const;
  const TGlyphClass* LookupFilterClass() const;
  // The items whose first input class holds the glyph, in item order, with
  // the glyph's first position in that class (shaping).
  std::span<const TGlyphItem> ItemsStartingWith(const TGlyphContainer& aGlyph) {
    if (!fFirstGlyphs.Fresh())
      RefreshFirstGlyphs();
    return fFirstGlyphs.Items(aGlyph);
  }

  std::unique_ptr<TGSUBSimpleList> fItems;

public:
  // Every kind applies only where ItemsStartingWith finds an item.
  bool AddStartGlyphs(TGlyphBits& aStarts) override;

private:
  void RefreshFirstGlyphs();

  TFirstGlyphIndex fFirstGlyphs;
};

// A GSUB lookup type the engine does not know keeps the simple model.
class TGSUBUnknownLookupSub : public TAbstractGSUBSimpleLookupSub {
public:
  using TAbstractGSUBSimpleLookupSub::TAbstractGSUBSimpleLookupSub;
};

} // namespace qv::fontengine
