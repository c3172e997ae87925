#pragma once
// The font anchor store: every anchor of the font, for all glyphs, anchor
// classes and masters, and the font-wide list of anchor classes. A tree:
// glyph (TAnchorContainer) -> one anchor set per class and side
// (TVarAnchorSet) -> per-master layers (TVarAnchorLayers) -> anchors by
// ligature component (TOTGPOSAnchorList).
//
// Records (integers little-endian 32-bit unless said):
// - anchor class list: count; per class its name as a big-endian 16-bit
//   byte length and UTF-16BE text;
// - glyph anchors: container count; per container the glyph index and the
//   set list: set count; per set the class Id (-1 the cursive class), the
//   side byte (1 mark/entry) and the layers record (anchors.h);
// - undo: the glyph anchors of the glyphs marked for deletion (count written
//   back), and the sets whose layers include a master marked for deletion;
// - glyph copy: per set is-cursive byte, class name (counted UTF-16LE) unless
//   cursive, side byte, then per layer its location and anchors (all
//   masters), or the anchors of one instance (defined byte, x and y).
// Every reader checks its counts against the bytes left before it
// allocates, and a glyph index, class Id or master index outside its list
// is the list's index error; what was read before stays.
#include "fontengine/layout/anchors.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TAnchorSelection;
class TFontMaster;
class TGlyphContainer;
struct TDoubleRect;

// The kind of a set: cursive class mark side (entry) or base side (exit),
// any other class base or mark side.
enum TAnchorType : uint8_t { atEntry, atExit, atBase, atMark };

struct TMarkAnchorClasses {
  TAnchorClass* AnchorClassBase = nullptr;
  TAnchorClass* AnchorClassMark = nullptr;
};

// The font-wide anchor classes (owned) and the one cursive class of the
// model, which is not an entry of the list.
class TAnchorClassList {
public:
  explicit TAnchorClassList(bool aOwnsObjects = true);
  virtual ~TAnchorClassList();
  TAnchorClassList(const TAnchorClassList&) = delete;
  TAnchorClassList& operator=(const TAnchorClassList&) = delete;

  bool OwnsObjects() const { return fOwnsObjects; }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TAnchorClass& Items(int32_t aIndex) const;
  int32_t IndexOf(const TAnchorClass* aClass) const;
  TAnchorClass& EntryExitClass() const { return *fEntryExitClass; }
  // A class by reference (a list that does not own its entries).
  void Add(TAnchorClass& aClass);
  // Taken out of the list, and freed when the list owns it.
  void Remove(TAnchorClass& aClass);
  void Clear();

  TAnchorClass& CreateClass(std::string aName);
  // "Anchor_" and the next counter value no class has.
  TAnchorClass& CreateUniqueClass();
  // Case-sensitive.
  TAnchorClass* FindClass(std::string_view aName) const;
  TAnchorClass& ForceClass(std::string_view aName);
  // -1 the cursive class; outside the list null.
  TAnchorClass* FindClassByIndex(int32_t aIndex) const;
  void RebuildIds();
  void ForceValidNames();
  void Assign(const TAnchorClassList& aSource);
  void Merge(const TAnchorClassList& aSource);
  bool Matches(const TAnchorClassList& aOther) const;
  void ClearReferences();
  // The classes a nonspacing mark of the code point attaches with, by its
  // canonical combining class.
  TMarkAnchorClasses GetMarkAnchorClasses(int64_t aCodePoint) const;

  // Reading appends the classes named as read and sets Ids by position.
  void LoadFromStreamRC14(TStream& aStream);
  void SaveToStreamRC14(TStream& aStream) const;
  // The older form: count, counted UTF-16 names, the first skipped.
  void LoadFromStreamRC13(TStream& aStream);

private:
  bool fOwnsObjects;
  int32_t fAnchorCounter = 0;
  std::unique_ptr<TAnchorClassCursive> fEntryExitClass;
  std::vector<TAnchorClass*> fItems;
  std::vector<std::unique_ptr<TAnchorClass>> fOwned;
};

class TAnchorClassReferenceList : public TAnchorClassList {
public:
  TAnchorClassReferenceList() : TAnchorClassList(false) {}
};

class TAnchorClassRefs : public std::vector<TAnchorClass*> {
public:
  // The sum of the bits of the words in the name ("stacked" 2^20 ... "overlay" 2^5).
  static int32_t Importance(std::string_view aName);
  // Descending importance; equal scores keep their order.
  void SortByImportance();
};

class TVarAnchorSetList;

class TVarAnchorSet {
public:
  TVarAnchorSet(TVarAnchorSetList& aParent, bool aMark, TAnchorClass& aAnchorClass);
  TVarAnchorSet(const TVarAnchorSet&) = delete;
  TVarAnchorSet& operator=(const TVarAnchorSet&) = delete;

  TVarAnchorSetList& Parent() const { return *fParent; }
  bool Mark() const { return fMark; }
  TVarAnchorLayers& AnchorsLayers() const { return *fAnchorsLayers; }
  TAnchorClass& AnchorClass() const { return *fAnchorClass; }
  void SetAnchorClass(TAnchorClass& aClass) { fAnchorClass = &aClass; }
  TAnchorType AnchorType() const;
  std::string AnchorClassTypeName() const;
  // The anchor at the index in the layer of that master; null without such
  // a layer; an index beyond the list is the list's index error.
  TOTGPOSAnchor* FindAnchor(int32_t aIndex, const TBaseLayer& aLayer) const;
  // The glyph's effective component count for a base set of a ligature, else 1.
  int32_t UsedAnchorCount() const;
  void SaveToProjectStream(TStream& aStream) const;

private:
  TVarAnchorSetList* fParent;
  bool fMark;
  std::unique_ptr<TVarAnchorLayers> fAnchorsLayers;
  TAnchorClass* fAnchorClass;
};

class TAnchorContainer;

// At most one set per class and side.
class TVarAnchorSetList {
public:
  explicit TVarAnchorSetList(TAnchorContainer& aParent) : fParent(aParent) {}
  TVarAnchorSetList(const TVarAnchorSetList&) = delete;
  TVarAnchorSetList& operator=(const TVarAnchorSetList&) = delete;

  TAnchorContainer& Parent() const { return fParent; }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TVarAnchorSet& Items(int32_t aIndex) const;
  void Delete(int32_t aIndex);
  void Clear() { fItems.clear(); }

  TVarAnchorSet* FindAnchorSet(const TAnchorClass& aClass, bool aMark) const;
  TVarAnchorSet& ForceAnchorSet(TAnchorClass& aClass, bool aMark);
  bool HasMarkAnchors() const;
  // Layers compacted; sets without layers removed.
  void Compact();
  void DeleteClassReferences(const TAnchorClass& aClass);
  void DeleteLayer(const TBaseLayer& aLayer);
  // Classes mapped by name into this model (the cursive class to its own).
  void Assign(const TVarAnchorSetList& aSource);
  void Merge(const TVarAnchorSetList& aSource);
  void SortByAnchorClass();

  void LoadFromStreamRC14(TStream& aStream);
  void SaveToProjectStream(TStream& aStream) const;

private:
  TAnchorClass& MapClass(const TAnchorClass& aSourceClass) const;

  TAnchorContainer& fParent;
  std::vector<std::unique_ptr<TVarAnchorSet>> fItems;
};

class TAnchorContainer {
public:
  TAnchorContainer(TOpenTypeFeatureSet& aFeatureSet, TGlyphContainer& aGlyph)
      : fFeatureSet(aFeatureSet), fGlyph(aGlyph), fVarAnchorSetList(*this) {}
  TAnchorContainer(const TAnchorContainer&) = delete;
  TAnchorContainer& operator=(const TAnchorContainer&) = delete;

  TOpenTypeFeatureSet& FeatureSet() const { return fFeatureSet; }
  TGlyphContainer& Glyph() const { return fGlyph; }
  TVarAnchorSetList& VarAnchorSetList() const { return fVarAnchorSetList; }

private:
  TOpenTypeFeatureSet& fFeatureSet;
  TGlyphContainer& fGlyph;
  mutable TVarAnchorSetList fVarAnchorSetList;
};

// Where a value of a device or VariationIndex table varies: only a
// VariationIndex table (delta format 0x8000) names a delta set.
struct TDeviceVariation {
  bool Varies = false;
  int32_t Outer = 0;
  int32_t Inner = 0;
};

// The anchors of the glyphs: at most one container per glyph. A null layer
// or master means the font's default master.
class TGlyphAnchors {
public:
  explicit TGlyphAnchors(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}
  TGlyphAnchors(const TGlyphAnchors&) = delete;
  TGlyphAnchors& operator=(const TGlyphAnchors&) = delete;

  TOpenTypeFeatureSet& FeatureSet() const { return fFeatureSet; }
  TAnchorClassList& AnchorClasses() const;
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TAnchorContainer& Items(int32_t aIndex) const;
  void Clear() { fItems.clear(); }

  TAnchorContainer* ByGlyph(const TGlyphContainer& aGlyph) const;
  bool FindByGlyph(const TGlyphContainer& aGlyph, TVarAnchorSetList*& aSetList) const;
  TAnchorContainer& ForceByGlyph(TGlyphContainer& aGlyph);

  TVarAnchorSet* FindAnchorSet(const TGlyphContainer& aGlyph, const TAnchorClass& aClass, bool aMark) const;
  TVarAnchorSet* FindAnchorSetBase(const TGlyphContainer& aGlyph, const TAnchorClass& aClass) const;
  TVarAnchorSet* FindAnchorSetMark(const TGlyphContainer& aGlyph, const TAnchorClass& aClass) const;
  TVarAnchorSet* FindAnchorSetEntry(const TGlyphContainer& aGlyph) const;
  TVarAnchorSet* FindAnchorSetExit(const TGlyphContainer& aGlyph) const;
  TVarAnchorSet& ForceAnchorSet(TGlyphContainer& aGlyph, TAnchorClass& aClass, bool aMark);

  // In the layer of that master (no interpolation), or null.
  TOTGPOSAnchor* FindAnchor(const TGlyphContainer& aGlyph, const TAnchorClass& aClass, const TBaseLayer* aLayer,
                            int32_t aComponent, bool aMark) const;
  TOTGPOSAnchorList* FindAnchorList(const TGlyphContainer& aGlyph, const TAnchorClass& aClass,
                                    const TBaseLayer* aLayer, bool aMark) const;
  TOTGPOSAnchorList* FindBaseAnchors(const TGlyphContainer& aGlyph, const TAnchorClass& aClass,
                                     const TBaseLayer* aLayer) const;
  TOTGPOSAnchor* FindEntry(const TGlyphContainer& aGlyph, const TBaseLayer* aLayer) const;
  TOTGPOSAnchor* FindExit(const TGlyphContainer& aGlyph, const TBaseLayer* aLayer) const;
  // Set, master layer (without interpolation) and slot forced; non-NULL.
  TOTGPOSAnchor& ForceAnchor(TGlyphContainer& aGlyph, TAnchorClass& aClass, TFontMaster* aMaster,
                             int32_t aComponent, bool aMark);
  TOTGPOSAnchorList& ForceAnchors(TGlyphContainer& aGlyph, TAnchorClass& aClass, TFontMaster* aMaster, bool aMark);
  TOTGPOSAnchor& ForceEntry(TGlyphContainer& aGlyph, TFontMaster* aMaster);
  TOTGPOSAnchor& ForceExit(TGlyphContainer& aGlyph, TFontMaster* aMaster);

  // The instance at the layer of the glyph's set; without such a set (or
  // class) one owning an empty layer. The caller frees it.
  std::unique_ptr<TVarAnchorLayerInstance> InstanceNeededEx(const TGlyphContainer& aGlyph,
                                                            const TAnchorClass* aAnchorClass, bool aMark,
                                                            const TBaseLayer* aLayer) const;
  std::unique_ptr<TVarAnchorLayerInstance> InstanceNeededEntry(const TGlyphContainer& aGlyph,
                                                               const TBaseLayer* aLayer) const;
  std::unique_ptr<TVarAnchorLayerInstance> InstanceNeededExit(const TGlyphContainer& aGlyph,
                                                              const TBaseLayer* aLayer) const;

  bool GlyphHasMarkAnchors(const TGlyphContainer& aGlyph) const;
  TAnchorClass* GetBestMarkAnchorClass(TGlyphContainer* aBase, TGlyphContainer* aMark);
  TMarkAnchorClasses GetMarkAnchorClassesFallback(const TGlyphContainer& aGlyph) const;

  // Automatic attachment of composite components: aFrom's anchors copied
  // into aTo (unlocked, moved by the component's offset, marked inherited;
  // the source marked used).
  void AssignKnownBaseMarks(TGlyphContainer& aFrom, TGlyphContainer& aTo, TFontMaster& aMaster, int32_t aDx,
                            int32_t aDy, int32_t aComponent);
  void AssignKnownCursiveExit(TGlyphContainer& aFrom, TGlyphContainer& aTo, TFontMaster& aMaster, int32_t aDx,
                              int32_t aDy);
  void AssignKnownCursiveEntry(TGlyphContainer& aFrom, TGlyphContainer& aTo, TFontMaster& aMaster, int32_t aDx,
                               int32_t aDy);
  void AssignKnownMarkMarksCool(TGlyphContainer& aFrom, TGlyphContainer& aTo, int32_t aComponent,
                                TAnchorClass& aAnchorClass);

  void DeleteAnchor(TGlyphContainer& aGlyph, const TAnchorClass& aClass, const TBaseLayer* aLayer,
                    int32_t aComponent, bool aMark);
  void DeleteByGlyph(const TGlyphContainer& aGlyph);
  void DeleteMarkedGlyphs();
  void DeleteClassReferences(const TAnchorClass& aClass);
  void DeleteMaster(const TFontMaster& aMaster);
  void DeleteVarLayers();
  void CompactAll();
  void CompactGlyph(const TGlyphContainer& aGlyph);
  void ReplaceAnchorClass(const TAnchorClass& aFrom, TAnchorClass& aTo);
  void ReferenceAnchor(const TGlyphContainer& aGlyph, const TAnchorClass& aClass, int32_t aComponent, bool aMark);
  void ClearInternalFlags();
  void ClearReferences();
  void ForceDefault(TFontMaster& aMaster);
  void ForceIntersections();
  void Reinterpolate(TFontMaster& aMaster);
  void CollectMasters(const TGlyphContainer& aGlyph, TFontMasterReferenceList& aMasters) const;
  void LockAnchors(const TGlyphContainer& aGlyph, bool aLock);
  // The glyph holds a defined anchor and every one is locked.
  bool AnchorsLocked(const TGlyphContainer& aGlyph) const;
  void RemoveInheritedAnchors(const TGlyphContainer& aGlyph);
  void TransMatrix(const TGlyphContainer& aGlyph, const TBaseLayer* aLayer, const TCM& aMatrix);
  // A defined anchor at the layer's location inside the rectangle (edges
  // included); each such anchor added to the selection when given.
  bool AnchorsInRectangle(const TGlyphContainer& aGlyph, const TBaseLayer& aLayer, const TDoubleRect& aRectangle,
                          TAnchorSelection* aSelection);
  void ValidateSelection(TGlyphContainer& aGlyph, const TBaseLayer& aLayer);

  // Glyphs matched by index (the list's index error when missing); classes by name.
  void Assign(const TGlyphAnchors& aSource);
  void Merge(const TGlyphAnchors& aSource);
  // Every set gets a layer for aDestination; the source's sets of glyphs
  // whose names this font has replace that layer by their instance at aSourceMaster.
  void ImportMaster(TFontMaster& aDestination, const TGlyphAnchors& aSource, const TFontMaster& aSourceMaster);
  // Containers by glyph index, sets by class Id.
  void SortEx();

  // A big-endian OpenType Anchor table at the stream's position, read into
  // the default master's anchor of the glyph's set (class, side, component);
  // every read is checked against the stream's bytes. Format 1 and 2 give x
  // and y (a contour point is not used); any other format but 3 keeps the
  // first six bytes. Format 3 in a variable font: each device offset that
  // leads to a VariationIndex table (delta format 0x8000) makes the anchor
  // vary with the font's item variation store, written into the masters at
  // the region tuples (created when missing). Returns the default master's anchor.
  TOTGPOSAnchor& ReadAnchorTable(TStream& aStream, TGlyphContainer& aGlyph, TAnchorClass& aClass,
                                 int32_t aComponent, bool aMark);
  // A GDEF CaretValue table at the stream's position, read into the base
  // side of the class "caret" (created when missing), component slot
  // aCaretIndex, x only. Formats 1 and 3; format 3's VariationIndex table
  // varies the caret whether or not the font is variable. Any other format
  // gives no caret (null).
  TOTGPOSAnchor* ReadCaretValue(TStream& aStream, TGlyphContainer& aGlyph, int32_t aCaretIndex);

  void LoadFromStreamRC14(TStream& aStream);
  void SaveToProjectStream(TStream& aStream) const;
  void SaveToUndoStream(TStream& aStream) const;
  void LoadFromUndoStream(TStream& aStream);
  void SaveToUndoStreamMasters(TStream& aStream) const;
  void LoadFromUndoStreamMasters(TStream& aStream);
  void SaveToUniversalStream(const TGlyphContainer& aGlyph, TStream& aStream) const;
  void LoadFromUniversalStream(TGlyphContainer& aGlyph, TStream& aStream);
  void SaveToUniversalStreamInstance(const TGlyphContainer& aGlyph, const TBaseLayer& aLayer, TStream& aStream) const;
  void LoadFromUniversalStreamInstance(TGlyphContainer& aGlyph, TFontMaster& aMaster, double aScale, TStream& aStream);

private:
  // The glyph records of a project or undo stream, each glyph index checked.
  void LoadGlyphRecords(TStream& aStream);
  TFontMaster& MasterOf(TFontMaster* aMaster) const;
  const TBaseLayer& LayerOf(const TBaseLayer* aLayer) const;
  void CopyInherited(const TOTGPOSAnchor& aSource, TOTGPOSAnchor& aTarget, double aDx, double aDy);
  void ApplyStoreVariations(TGlyphContainer& aGlyph, TAnchorClass& aClass, int32_t aComponent, bool aMark, int16_t aX,
                            int16_t aY, const TDeviceVariation& aXVariation,
                            const TDeviceVariation& aYVariation);

  TOpenTypeFeatureSet& fFeatureSet;
  std::vector<std::unique_ptr<TAnchorContainer>> fItems;
};

// Writes aSize bytes of aBuffer at the earlier aPosition and returns the
// stream to where it stood.
void WriteBackAt(TStream& aStream, const void* aBuffer, int32_t aSize, int64_t aPosition);

} // namespace qv::fontengine
