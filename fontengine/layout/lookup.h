#pragma once
// Lookups of the layout model: one GSUB or GPOS lookup with its kind, its
// lookup flags, its mark filtering class and its subtables; the owning list
// of a model's lookups, the reference list of a feature's lookups and the
// kind table that ties kinds to classes, texts and table types.
#include "fontengine/layout/lookupsub.h"
#include "fontengine/layout/namingcounters.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv::fontengine {

class TAbstractFeatureSetLookup;
class TAnchorClass;
class TBaseLayer;
enum TLayoutTableType : uint8_t;

using TOTLFLookupFlags = uint16_t;
constexpr TOTLFLookupFlags kLookupRightToLeft = 0x0001;
constexpr TOTLFLookupFlags kLookupIgnoreMarks = 0x0008;
constexpr TOTLFLookupFlags kLookupUseMarkFilteringSet = 0x0010;

// The name of a lookupFlag bit ("RightToLeft" ... "Reserved").
std::string LookupFlagName(int32_t aBit);

using TLookupFactory = std::function<std::unique_ptr<TAbstractFeatureSetLookup>(TOpenTypeFeatureSet&)>;

struct TLookupKindInfo {
  int32_t Kind;
  const char* Description;
  bool GPOS;
  int32_t LookupType;  // the OpenType lookup type written; 0 without one
  int32_t ImageIndex;
};

// The row of the kind; nullptr outside the table.
const TLookupKindInfo* LookupKindInfo(int32_t aKind);
// The lookup made for a kind; empty for kinds without a class.
std::unique_ptr<TAbstractFeatureSetLookup> CreateLookupOfKind(TOpenTypeFeatureSet& aFeatureSet, int32_t aKind);
std::string LookupKindDescription(int32_t aKind);
inline bool IsGPOSKind(int32_t aKind) { return aKind >= 1 && aKind <= 8; }
inline bool IsGSUBKind(int32_t aKind) { return aKind >= 11 && aKind <= 17; }
inline bool IsContextKind(int32_t aKind) {
  return aKind == 5 || aKind == 8 || aKind == 15 || aKind == 16 || aKind == 17;
}
// The lookups a GSUB and a GPOS table's lookup type numbers are read into.
std::unique_ptr<TAbstractFeatureSetLookup> CreateGSUBLookupOfType(TOpenTypeFeatureSet& aFeatureSet, int32_t aType);
std::unique_ptr<TAbstractFeatureSetLookup> CreateGPOSLookupOfType(TOpenTypeFeatureSet& aFeatureSet, int32_t aType);

class TAbstractFeatureSetLookup : public TAbstractFeatureSetObject {
  QV_OBJECT(TAbstractFeatureSetLookup, Exception)

public:
  explicit TAbstractFeatureSetLookup(TOpenTypeFeatureSet& aFeatureSet);
  ~TAbstractFeatureSetLookup() override;

  TOTLFLookupFlags Flags() const { return fFlags; }
  void SetFlags(TOTLFLookupFlags aValue) { fFlags = aValue; }
  TGlyphClass* FilterClass() const { return fFilterClass; }
  // Bit 4 follows the class.
  void SetFilterClass(TGlyphClass* aClass);
  TFeatureSetLookupSubList& SubTables() const { return *fSubTables; }
  int32_t ItemCount() const { return GetItemCount(); }
  int32_t FullItemCount() const { return fSubTables->FullItemCount(); }
  int32_t ContextInputCount() const { return GetContextInputCount(); }

  std::string DisplayNameEx() const override;
  bool Empty() const override { return fSubTables->Count() == 0; }
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void SaveToUndoStream(TStream& aStream) const override;
  void Clear() override;
  void LoadFromUndoStream(TStream& aStream) override;

  virtual int32_t GetItemCount() const { return fSubTables->GetItemCount(); }
  virtual void ImportMasterValues(TFontMaster&, TAbstractFeatureSetLookup&, const TBaseLayer&) {}
  virtual bool IsReverse() const { return false; }
  virtual int32_t GetContextInputCount() const;
  virtual int32_t GetLookupKind() const { return 0; }
  // A new subtable of the lookup's own class, not yet in the list.
  virtual std::unique_ptr<TAbstractFeatureSetLookupSub> CreateSubTable();
  virtual void DeleteMarkedGlyphs();
  virtual void PrepareForFontSave() { fSubTables->PrepareForFontSave(); }
  virtual void ForwardToSubTables(TGlyphClass& aClass);
  virtual void RemoveLookup(TAbstractFeatureSetLookup&) {}
  virtual void UpdateSubTableReferences() {}
  // Copies a lookup of the same kind ("Lookup type mismatch" otherwise).
  virtual void Clone(const TAbstractFeatureSetLookup& aSource);
  virtual bool GetInputClass(int32_t aPosition, TGlyphClass& aClass);
  virtual bool IsGPOS() const { return IsGPOSKind(GetLookupKind()); }
  virtual bool IsGSUB() const { return IsGSUBKind(GetLookupKind()); }
  virtual void CreatePrettySubTableNames(bool aForce);
  virtual void GetUsedLookups(TLookupList&, int32_t) {}

  bool IsChainedContext() const { return IsContextKind(GetLookupKind()); }
  bool IsUnknown() const { return GetLookupKind() == 0; }
  std::string LookupTypeDescription() const { return LookupKindDescription(GetLookupKind()); }
  void NormalizeMarks();
  void UpdateFlags();

  TAbstractFeatureSetLookupSub& AddSubTable();
  TAbstractFeatureSetLookupSub& AddSubTable(std::string_view aName);
  bool ApplyToRun1255(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex);
  // "Shaping engine out of time" when the segment's budget is used up.
  void ApplyToRunFull(TScriptSegment& aSegment, int32_t aAlternateIndex);
  bool Matches(const TAbstractFeatureSetLookup& aLookup) const;
  void MergeWith(TAbstractFeatureSetLookup& aLookup);
  void ReferenceClasses(bool aIncludeSingle);
  void RemoveClass(TGlyphClass& aClass);
  int32_t GetMaxContext() const { return fSubTables->GetMaxContext(); }
  int32_t MarkGlyphFlags() { return fSubTables->MarkGlyphFlags(); }
  void RemoveEmptySubTables() { fSubTables->RemoveEmpty(); }
  // The subtables move code points between substituted glyphs.
  virtual void MoveCodepoints();
  // Each subtable in turn.
  void AutoClass();
  void BreakReferencedClasses();
  void CalculateDeletionFlags();
  void ClearValues();
  void SortItems();
  void ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew);
  void Reinterpolate(TFontMaster& aMaster);
  // Every subtable counts its anchor references, drops the mark attachment
  // items of a class, or lets the items of one class use another.
  void ReferenceAnchors();
  void RemoveAnchorClass(TAnchorClass& aClass);
  void ReplaceAnchorClass(TAnchorClass& aOld, TAnchorClass& aNew);
  void AutoSplit() { fSubTables->AutoSplit(); }
  void LoadFromUndoStreamMasters(TStream& aStream);
  void SaveToUndoStreamMasters(TStream& aStream) const;
  // The subtables' suggestions until one ends the search.
  bool GetSuggestedGlyphNameInfo(TGlyphNameData& aData) { return fSubTables->CollectGlyphNameInfo(aData); }
  void ReferenceLookups(bool aIncludeRev);
  void ResolveLookupReferences(TLookupList* aList);
  // A group per subtable (its display name) with the explorer nodes of its
  // items that hold the glyph or use the class.
  void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph, const TGlyphClass* aClass) const;

protected:
  void DoAssign(const TAbstractFeatureSetObject& aSource) override;
  void DoAssignByRef(const TAbstractFeatureSetObject& aSource) override;
  // The subtable class of the lookup's kind.
  virtual std::unique_ptr<TAbstractFeatureSetLookupSub> NewSubTable();

  TOTLFLookupFlags fFlags = 0;
  TGlyphClass* fFilterClass = nullptr;
  std::unique_ptr<TFeatureSetLookupSubList> fSubTables;
};

class TFeatureSetLookupList : public TFeatureSetObjectList<TAbstractFeatureSetLookup> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  void ForceUniqueName(TAbstractFeatureSetLookup& aLookup, bool aUseTypeDesc);
  void InitForFirstUse(TAbstractFeatureSetLookup& aLookup);
  void Assign(const TFeatureSetLookupList& aSource);
  void CreatePrettyNames(bool aForce);
  void ForceValidNames();
  void NeedIds() { RebuildIds(); }
  TOTLFLookupFlags UsedLookupFlags() const;
  int32_t GetMaxContext() const;
  int32_t MarkGlyphFlags();
  void DeleteEmptySubTables();
  // Last to first, every empty lookup goes through the model's
  // DeleteLookup, so that the references to it go too.
  void DeleteEmptyLookups();
  void ReferenceClasses(bool aIncludeSingle);
  void ReferenceLookups(bool aIncludeRev);
  void RemoveClass(TGlyphClass& aClass);
  void BreakClass(TGlyphClass& aClass);
  void RemoveLookup(TAbstractFeatureSetLookup& aLookup);
  void ResolveLookupReferences();
  void PrepareForFontSave();
  void AutoClass();
  void SortItems();
  void AutoSplit();
  void CheckRanges();
  void RemoveInvalidItems();
  void UpdateSubTableReferences();
  void CalculateDeletionFlags();
  // Every lookup's operation of the same name.
  void ReferenceAnchors();
  void RemoveAnchorClass(TAnchorClass& aClass);
  void ReplaceAnchorClass(TAnchorClass& aOld, TAnchorClass& aNew);
  void ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew);
  void ForceDefault(TFontMaster& aMaster);
  void ForceIntersections();
  void DeleteMaster(TFontMaster& aMaster);
  void DeleteVarLayers();

  // The kind's low byte, then the lookup's record, per lookup.
  void SaveToProjectStream(TStream& aStream) const override;
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
  void SaveToUndoStream(TStream& aStream) const override;
  void LoadFromUndoStream(TStream& aStream) override;
};

class TFeatureSetLookupReferenceList : public TFeatureSetReferenceList<TAbstractFeatureSetLookup> {
public:
  using TFeatureSetReferenceList::TFeatureSetReferenceList;

  void AssignByRef(const TFeatureSetObjectList<TAbstractFeatureSetLookup>& aLookups);
  void AppendByRef(const TFeatureSetObjectList<TAbstractFeatureSetLookup>& aLookups);
  // The lookups of this model at the source lookups' ids.
  void Assign(const TFeatureSetLookupReferenceList& aSource);
  bool ContainsLookupType(TLayoutTableType aLookupType) const;
  void ForceFeatureLookupOrder(const TFeatureSetLookupList& aLookups);
  void SortByType();
  void ReferenceLookups(bool aIncludeRev);
  // "Lookup index out of bounds (%d)" for an id the lookup list lacks.
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
};

// A plain list that gathers lookups.
class TLookupList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TAbstractFeatureSetLookup& Items(int32_t aIndex) const;
  bool Contains(const TAbstractFeatureSetLookup& aLookup) const;
  void Add(TAbstractFeatureSetLookup& aLookup) { fItems.push_back(&aLookup); }
  // A place without a lookup (a table's lookup that was not kept), so
  // that the later lookups keep their indexes.
  void AddNil() { fItems.push_back(nullptr); }
  // The lookup at the index; none outside the list or at a place without one.
  TAbstractFeatureSetLookup* Find(int32_t aIndex) const {
    return aIndex >= 0 && aIndex < Count() ? fItems[size_t(aIndex)] : nullptr;
  }
  void AddUnique(TAbstractFeatureSetLookup& aLookup);
  void AddUniqueRange(const TLookupList& aRange);
  void Insert(int32_t aIndex, TAbstractFeatureSetLookup& aLookup);
  // The first occurrence, when there is one.
  void Remove(const TAbstractFeatureSetLookup& aLookup);
  void RemoveRange(const TLookupList& aRange);
  void Clear() { fItems.clear(); }

private:
  std::vector<TAbstractFeatureSetLookup*> fItems;
};

} // namespace qv::fontengine
