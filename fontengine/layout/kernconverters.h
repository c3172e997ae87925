#pragma once
// Glyph-by-glyph GPOS adjustments back into class items: a single
// adjustment subtable's glyph items of one value (four or more) become one
// class item; a pair adjustment subtable's glyph pairs are grouped into
// rectangles of left glyphs (of one right side bearing) by right glyphs (of
// one left side bearing) that share one value pair, each rectangle of four
// or more pairs becoming one class pair. Values are compared and kept at
// every master, so a variable font's kerning stays as it was everywhere.
#include "fontengine/layout/kerngrid.h"
#include "fontengine/layout/kerningclasses.h"

#include <memory>
#include <vector>

namespace qv::fontengine {

QV_DECLARE_EXCEPTION(EKernConverterException, Exception);

class TAbstractFeatureSetLookup;
class TGlyphClass;
class TGPOSSingle;
class TGPOSSingleLookupSub;
class TOpenTypeFeatureSet;

class TAbstractKernConverter : public TObjectEx {
  QV_OBJECT(TAbstractKernConverter, EKernConverterException)

public:
  explicit TAbstractKernConverter(TOpenTypeFeatureSet& aFeatureSet);
  ~TAbstractKernConverter() override;

  // Every single (kind 1) and pair (kind 2) adjustment lookup of the model
  // in list order, each sorted afterwards; then AfterConvert.
  void Convert();
  virtual void ConvertLookups();
  virtual void AfterConvert() {}
  virtual void ConvertPairLookupSub(TGPOSPairLookupSub&) {}
  virtual void ConvertSingleLookupSub(TGPOSSingleLookupSub&) {}
  virtual void ConvertPairLookup(TAbstractFeatureSetLookup& aLookup);
  virtual void ConvertSingleLookup(TAbstractFeatureSetLookup& aLookup);

protected:
  // An equal class of the model (not a single-glyph one) instead of the new
  // one, else the new one registered under a name made from aBase.
  TGlyphClass& RegisterClass(std::unique_ptr<TGlyphClass> aClass, const char* aBase);

  TFontContainer& fFontContainer;
  TOpenTypeFeatureSet& fFeatureSet;
};

// The glyph items of one value, in item order.
struct TSingeAdjArrayRow {
  explicit TSingeAdjArrayRow(TOpenTypeFeatureSet& aFeatureSet) : Value(aFeatureSet) {}
  TGPOSValueLayers Value;
  std::vector<TGPOSSingle*> Entries;
};

class TAdvancedSingleToClassKernConverter : public TAbstractKernConverter {
public:
  using TAbstractKernConverter::TAbstractKernConverter;
  void ConvertSingleLookupSub(TGPOSSingleLookupSub& aSubTable) override;
  const std::vector<std::unique_ptr<TSingeAdjArrayRow>>& Rows() const { return fArray; }

private:
  void BuildValueRows();
  void MergeRow(TSingeAdjArrayRow& aRow);

  TGPOSSingleLookupSub* fLookup = nullptr;
  std::vector<std::unique_ptr<TSingeAdjArrayRow>> fArray;
};

class TAdvancedPairToClassKernConverter : public TAbstractKernConverter {
public:
  explicit TAdvancedPairToClassKernConverter(TOpenTypeFeatureSet& aFeatureSet);
  ~TAdvancedPairToClassKernConverter() override;
  void ConvertPairLookupSub(TGPOSPairLookupSub& aSubTable) override;

  // The classes of equal side bearings the last conversion grouped by.
  const TFontKerningClasses& LeftClasses() const { return fLeftClasses; }
  const TFontKerningClasses& RightClasses() const { return fRightClasses; }

private:
  void BuildSideBearingClasses();
  void ClearClasses();
  void CollectPairGlyphs(TGlyphContainerList& aLeft, TGlyphContainerList& aRight) const;
  void ConvertClassPairs();
  void BuildGrid(TFontKerningClass& aLeft, TFontKerningClass& aRight);
  void ProcessGrid();
  void CountValuePairs(TValuePairList& aPairs) const;
  void MarkGrid(const TValuePair& aValuePair);
  void ReduceGrid();
  // False when the reduced grid held no pair.
  bool ExtractGroup(const TValuePair& aValuePair);
  // The class of the visible columns or rows: a single-glyph class for one
  // line, else a class of their glyphs by glyph index.
  TGlyphClass& CreateLineClass(bool aColumns);

  TKernPairSearchTree fSearchTree;
  TKernGrid fGrid;
  TGPOSPairLookupSub* fLookup = nullptr;
  TFontKerningClasses fLeftClasses;
  TFontKerningClasses fRightClasses;
  // Pairs taken out of the subtable, freed with the converter.
  std::vector<std::unique_ptr<TGPOSPair>> fExtracted;
};

} // namespace qv::fontengine
