#pragma once
// The shared-data store of the GSUB, GPOS and GDEF writers. A subtable
// writes its fixed part itself and hands every piece it references by offset
// (Coverage and ClassDef tables, sequences, sets, rules, condition sets,
// feature substitutions, anchors, carets) to the optimiser as a candidate
// holding the piece's bytes, writing a placeholder into the offset field.
// ProcessAll then appends the candidates behind the written data, shares
// equal and overlapping byte strings, and patches every offset field. In
// dummy mode the same placement runs into a scratch stream only to measure
// the size of the shared data.
#include "fontengine/base/types.h"
#include "fontengine/layout/glyphidlist.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qv::fontengine {

class TAnchorClass;
class TAnchorLayerInterpolator;
class TContextRule;
class TFontContainer;
class TGlyphClass;
class TGlyphContainer;
class TMarkBaseSetAnchorPairList;
class TVarAnchorSet;
class TVarValueRecord;
class TChainedContextFormat2Helper;
class TGSUBSimpleItem;
class TGlyphClassReferenceList;
class TOpenTypeCoverageTable;
class TOpenTypeFeature;
class TOpenTypeFeatureVariation;
class TOTClassDef;
class TOpenTypeFeatureSet;
class TVarFeatureSubstitutions;

// One glyph-level ligature: the ligature glyph and its components.
struct TLigatureEntry {
  GlyphID Ligature = 0;
  std::vector<GlyphID> Components;
};

// An offset that does not fit its field.
QV_DECLARE_EXCEPTION(TableOptimizerOffsetException, Exception);

// The global setting "optimize storage of OpenType layout features" (on by
// default; with it off candidates are appended in their order unshared).
bool OptimizeLayoutStorage();
void SetOptimizeLayoutStorage(bool aValue);

// One candidate: a piece of bytes and the offset field that points to it.
class TTableOptimizerBase : public TObjectEx {
  QV_OBJECT(TTableOptimizerBase, Exception)

public:
  TTableOptimizerBase() = default;
  TTableOptimizerBase(const TTableOptimizerBase&) = delete;
  TTableOptimizerBase& operator=(const TTableOptimizerBase&) = delete;

  TMemoryStream& Stream() { return fStream; }
  const TMemoryStream& Stream() const { return fStream; }
  int64_t ByteCount() const { return fStream.Size(); }
  const uint8_t* Bytes() const { return fStream.Memory(); }
  // The same length and the same bytes.
  virtual bool Matches(const TTableOptimizerBase& aOther) const;
  void SetUse(TTableOptimizerBase* aOther) {
    fUse = aOther;
    fRegularCandidate = false;
  }
  // The place that the offset field is to name.
  int64_t Target() const { return fUse ? fUse->Target() : fOffset; }
  // Writes the final offset into its field (nothing in dummy mode).
  void StoreOffset(TStream& aStream, int64_t aBase, bool aDummy);

  TOffsetFormat fOffsetFormat = ofuint16;
  // Where the offset field stands in the destination stream.
  int64_t fPosition = 0;
  // The position of the table that holds the field, the optimiser's base
  // when negative.
  int64_t fSubOffset = -1;
  // Where the candidate was placed.
  int64_t fOffset = 0;
  TTableOptimizerBase* fUse = nullptr;
  bool fRegularCandidate = true;

protected:
  mutable TMemoryStream fStream;
};

// A candidate that writes its own header only when it is placed; its offset
// fields point to sub-candidates, which then learn where their field stands
// and that their base is this candidate.
class TTableOptimizerRecursive : public TTableOptimizerBase {
public:
  bool fComplex = false;
  virtual void WriteContent(TStream& aStream) = 0;
  virtual bool SameEx(const TTableOptimizerRecursive& aOther) const = 0;
  // Forgets the sub-candidates (freed when this one shares another).
  virtual void DropSubs() = 0;
  // Equal for candidates SameEx finds equal.
  virtual uint64_t SameKey() const = 0;
  void SaveToStream(TStream& aStream);

protected:
  // A placeholder field for aSub at the stream's position.
  void WriteSubField(TStream& aStream, TTableOptimizerBase* aSub);
};

// A count, then one offset per sub-candidate in its own format.
class TTableOptimizerRefs : public TTableOptimizerRecursive {
public:
  std::vector<TTableOptimizerBase*> fBaseRefs;
  void WriteContent(TStream& aStream) override;
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
  void DropSubs() override { fBaseRefs.clear(); }
  uint64_t SameKey() const override;
};

class TTableOptimizerRuleSet : public TTableOptimizerRefs {};
class TTableOptimizerLigatureSet : public TTableOptimizerRefs {};
class TTableOptimizerConditionSet : public TTableOptimizerRefs {};
// An alternate Feature table of a feature table substitution.
class TTableOptimizerFeatSubst : public TTableOptimizerBase {};

// A FeatureTableSubstitution table: version 1.0, the count, and per
// substitution the replaced feature's index and a 32-bit offset to its
// alternate Feature table.
class TTableOptimizerFeatureSubsts : public TTableOptimizerRecursive {
public:
  std::vector<TTableOptimizerBase*> fBaseRefs;
  std::vector<uint16_t> fFeatureIndexes;
  void WriteContent(TStream& aStream) override;
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
  void DropSubs() override {
    fBaseRefs.clear();
    fFeatureIndexes.clear();
  }
  uint64_t SameKey() const override;
};

// An anchor of format 3: coordinates and the VariationIndex tables of
// those that vary.
class TTableOptimizerAnchorFmt3 : public TTableOptimizerRecursive {
public:
  int16_t fXCoord = 0;
  int16_t fYCoord = 0;
  TTableOptimizerBase* fVariationX = nullptr;
  TTableOptimizerBase* fVariationY = nullptr;
  void WriteContent(TStream& aStream) override;
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
  void DropSubs() override { fVariationX = fVariationY = nullptr; }
  uint64_t SameKey() const override;
};

// A caret of format 3: the coordinate and its VariationIndex table.
class TTableOptimizerCaretFmt3 : public TTableOptimizerRecursive {
public:
  int16_t fCoord = 0;
  TTableOptimizerBase* fVariation = nullptr;
  void WriteContent(TStream& aStream) override;
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
  void DropSubs() override { fVariation = nullptr; }
  uint64_t SameKey() const override;
};

// The tables built from the model's anchors, whose equality is decided on
// what they are built from, before their anchors are made: a shared one
// makes none.
class TTableOptimizerComplex : public TTableOptimizerRecursive {
public:
  TTableOptimizerComplex() { fComplex = true; }
  // The anchor (or caret) candidates, null where there is none.
  std::vector<TTableOptimizerBase*> fBaseRefs;
  void DropSubs() override { fBaseRefs.clear(); }
};

// MarkArray: the mark count, then per mark its class index and anchor.
class TTableOptimizerMarkArrayTable : public TTableOptimizerComplex {
public:
  struct TMarkRecord {
    const TGlyphContainer* Glyph = nullptr;
    const TAnchorClass* AnchorClass = nullptr;
    int32_t AnchorClassId = 0;
    bool operator==(const TMarkRecord&) const = default;
  };
  std::vector<TMarkRecord> fMarkArrayList;
  void WriteContent(TStream& aStream) override;
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
  uint64_t SameKey() const override;
};

// BaseArray: the glyph count, then per glyph and class an anchor.
class TTableOptimizerBaseArrayTable : public TTableOptimizerComplex {
public:
  std::vector<const TGlyphContainer*> fGlyphs;
  std::vector<TAnchorClass*> fRefAnchors;
  void WriteContent(TStream& aStream) override;
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
  uint64_t SameKey() const override;
};

// LigatureAttach: the component count, then per component and class an
// anchor.
class TTableOptimizerLigatureAttach : public TTableOptimizerComplex {
public:
  int32_t fComponentCount = 0;
  // The ligature's base-side anchor set of each class (null without one).
  std::vector<const TVarAnchorSet*> fInternalList;
  void WriteContent(TStream& aStream) override;
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
  uint64_t SameKey() const override;
};

// LigGlyph of GDEF: the caret count, then the carets.
class TTableOptimizerLigatureGlyph : public TTableOptimizerComplex {
public:
  const TVarAnchorSet* fVarAnchorSet = nullptr;
  void WriteContent(TStream& aStream) override;
  bool SameEx(const TTableOptimizerRecursive& aOther) const override;
  uint64_t SameKey() const override;
};

class TTableOptimizer : public TObjectEx {
  QV_OBJECT(TTableOptimizer, Exception)

public:
  // Measuring only: no destination.
  TTableOptimizer();
  TTableOptimizer(TStream& aStreamDest, int64_t aOffset);
  ~TTableOptimizer() override;
  TTableOptimizer(const TTableOptimizer&) = delete;
  TTableOptimizer& operator=(const TTableOptimizer&) = delete;

  static constexpr uint16_t kPlaceholder16 = 0xFFFF;
  static constexpr uint32_t kPlaceholder32 = 0xFFFFFFFF;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TTableOptimizerBase& Items(int32_t aIndex) const { return *fItems.at(size_t(aIndex)); }
  bool DummyMode() const { return fDummyMode; }
  // The base for the candidates created next: the start of the table that
  // holds their offset fields.
  int64_t SubOffset() const { return fSubOffset; }
  void SetSubOffset(int64_t aValue) { fSubOffset = aValue; }
  int64_t Offset() const { return fOffset; }
  // The layout model whose anchors the anchor and caret stores take.
  TOpenTypeFeatureSet& FeatureSet() const;
  void SetFeatureSet(TOpenTypeFeatureSet& aFeatureSet) { fFeatureSet = &aFeatureSet; }
  void SetOffset(int64_t aValue) { fOffset = aValue; }

  // Each returns the placeholder the caller writes into the offset field
  // at aPosition of aStream; "TTableOptimizer.CheckStream Mismatch!" when
  // aStream is not the destination.
  uint32_t OptStoreCoverage(TStream& aStream, int64_t aPosition, const TOpenTypeCoverageTable& aCoverage,
                            TOffsetFormat aFormat);
  uint32_t OptStoreClassDefinition(TStream& aStream, int64_t aPosition, TOTClassDef& aClassDef,
                                   TOffsetFormat aFormat);
  // A 16-bit field at the stream's position, its placeholder written here.
  void OptStoreInstantCoverage(TStream& aStream, const TOpenTypeCoverageTable& aCoverage);
  void OptStoreInstantClassDefinition(TStream& aStream, TOTClassDef& aClassDef);
  void OptStoreInstantFormat2ClassSet(TStream& aStream, const TChainedContextFormat2Helper& aClasses,
                                      const std::vector<TContextRule*>& aRules);
  // The sequence that input glyph aInputIndex of the item's first input
  // class becomes: per output class its glyph at that index, or its first
  // glyph when the class is shorter.
  uint32_t OptStoreSequence(TStream& aStream, int64_t aPosition, const TGSUBSimpleItem& aItem, int32_t aInputIndex,
                            TOffsetFormat aFormat);
  uint32_t OptStoreAlternateSet(TStream& aStream, int64_t aPosition, const TGSUBSimpleItem& aItem,
                                TOffsetFormat aFormat);
  uint32_t OptStoreLigatureSet(TStream& aStream, int64_t aPosition, const std::vector<TLigatureEntry>& aLigatures,
                               TOffsetFormat aFormat);
  uint32_t OptStoreChainedSequenceRuleSet(TStream& aStream, int64_t aPosition, const std::vector<TContextRule*>& aRules,
                                          TOffsetFormat aFormat);
  uint32_t OptStoreFormat2ClassSet(TStream& aStream, int64_t aPosition, const std::vector<TContextRule*>& aRules,
                                   const TChainedContextFormat2Helper& aClasses, TOffsetFormat aFormat);
  // A VariationIndex table (outer, inner, 0x8000).
  uint32_t OptStoreVariationIndex(TStream& aStream, int64_t aPosition, const TVarValueRecord& aRecord,
                                  TOffsetFormat aFormat);
  // The glyph's anchor of the class (mark or base side) at the component,
  // from the default master; in a variable font with variation indexes of
  // its coordinates in the font's item variation store (format 3). An
  // absent anchor gives 0 when optional, else a format 1 anchor at (0, 0).
  uint32_t OptStoreAnchorEx(TStream& aStream, int64_t aPosition, bool aOptional, int32_t aComponentIndex, bool aMark,
                            TAnchorClass& aAnchorClass, TGlyphContainer& aGlyph, TOffsetFormat aFormat);
  uint32_t OptStoreBaseArray(TStream& aStream, int64_t aPosition, const std::vector<TAnchorClass*>& aAnchorClasses,
                             const TGlyphClass& aGlyphClass, TOffsetFormat aFormat);
  // Per glyph of the class: its anchor class (from the pairs), that class's
  // index in aAnchorClasses, and its mark anchor (a MarkRecord always names
  // one: format 1 at (0, 0) for a mark without).
  uint32_t OptStoreMarkArray(TStream& aStream, int64_t aPosition, const std::vector<TAnchorClass*>& aAnchorClasses,
                             const TGlyphClass& aGlyphClass, const TMarkBaseSetAnchorPairList& aPairs,
                             TOffsetFormat aFormat);
  // As many components as the glyph's effective ligature component count.
  uint32_t OptStoreLigatureAttach(TStream& aStream, int64_t aPosition, const std::vector<TAnchorClass*>& aAnchorClasses,
                                  TGlyphContainer& aLigatureGlyph, TOffsetFormat aFormat);
  // One caret per anchor of the set's default master: the anchor's x.
  uint32_t OptStoreLigatureGlyph(TStream& aStream, int64_t aPosition, const TVarAnchorSet& aAnchorSet,
                                 TFontContainer& aFontContainer, TOffsetFormat aFormat);
  uint32_t OptStoreFeatVarConditionSet(TStream& aStream, int64_t aPosition, const TOpenTypeFeatureVariation& aVariation);
  // The substitutions are sorted and cleared of duplicates first.
  uint32_t OptStoreFeatVarFeatureSubst(TStream& aStream, int64_t aPosition, TOpenTypeFeatureVariation& aVariation);
  // Plain bytes (the other stores build theirs and come here).
  uint32_t OptStoreBytes(TStream& aStream, int64_t aPosition, TMemoryStream& aBytes, TOffsetFormat aFormat);
  // A candidate of the caller's own kind (it has filled its bytes); kept by
  // the optimiser.
  uint32_t OptStoreCandidate(TStream& aStream, int64_t aPosition, std::unique_ptr<TTableOptimizerBase> aCandidate,
                             TOffsetFormat aFormat);
  // A recursive candidate whose sub-candidates were added with AddSub; an
  // equal one found earlier is shared and the new sub-candidates go.
  uint32_t OptStoreRecursive(TStream& aStream, int64_t aPosition, std::unique_ptr<TTableOptimizerRecursive> aCandidate,
                             size_t aFirstSub, TOffsetFormat aFormat);
  // A sub-candidate of a recursive candidate being built.
  TTableOptimizerBase& AddSub(std::unique_ptr<TTableOptimizerBase> aCandidate, TOffsetFormat aFormat);
  // The position in the candidate list where the next sub-candidates go.
  size_t MarkSubs() const { return fItems.size(); }

  // Appends the candidates to aStreamDest, shares what can be shared and
  // patches the offsets (aOffset: the base of candidates without one).
  void ProcessAll(TStream& aStreamDest, int64_t aOffset);
  // ProcessAll into the destination given at creation.
  void ProcessAll();
  // The size ProcessAll would append, measured in a scratch stream.
  int64_t StreamSize();
  void ClearFull();

private:
  void CheckStream(const TStream& aStream) const;
  // Registers a recursive candidate whose sub-candidates (from aFirstSub)
  // exist already; an equal earlier one is shared and the new ones go.
  TTableOptimizerRecursive& AddRecursive(std::unique_ptr<TTableOptimizerRecursive> aCandidate, size_t aFirstSub,
                                         TOffsetFormat aFormat);
  // Registers a complex candidate; only when no equal one exists does
  // aBuild make its sub-candidates.
  template <class F>
  uint32_t OptStoreComplex(TStream& aStream, int64_t aPosition, std::unique_ptr<TTableOptimizerComplex> aCandidate,
                           TOffsetFormat aFormat, F aBuild);
  // An anchor or caret as a sub-candidate; null for an absent optional one.
  TTableOptimizerBase* AddAnchor(bool aOptional, int32_t aComponentIndex, bool aMark, TAnchorClass& aAnchorClass,
                                 TGlyphContainer& aGlyph);
  TTableOptimizerBase* AddCaret(const TVarAnchorSet& aAnchorSet, int32_t aIndex, TFontContainer& aFontContainer);
  TTableOptimizerBase* AddVariationIndex(const TVarValueRecord& aRecord);
  // The prepared interpolator of a set in a variable font, kept for the
  // optimiser's life.
  const TAnchorLayerInterpolator* Interpolator(const TVarAnchorSet& aAnchorSet, TFontContainer& aFontContainer);
  size_t IndexOfRecursive(const TTableOptimizerRecursive* aCandidate) const;
  void PlaceAll(TStream& aDest);
  void PlacePlain(TStream& aDest, std::vector<TTableOptimizerBase*>& aPlain);

  std::vector<std::unique_ptr<TTableOptimizerBase>> fItems;
  std::vector<TTableOptimizerRecursive*> fRecursiveRefs;
  // The recursive candidates that share no other, by SameKey.
  std::unordered_multimap<uint64_t, TTableOptimizerRecursive*> fSameIndex;
  std::unordered_map<const TVarAnchorSet*, std::unique_ptr<TAnchorLayerInterpolator>> fInterpolators;
  int64_t fOffset = 0;
  int64_t fSubOffset = -1;
  TStream* fStreamDest = nullptr;
  TOpenTypeFeatureSet* fFeatureSet = nullptr;
  bool fDummyMode = false;
};

} // namespace qv::fontengine
