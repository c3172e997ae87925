#pragma once
// Reads one GSUB or GPOS table into a layout model: lookups with their
// subtables, features with their lookups and parameters, scripts with their
// language systems, and feature variations. GPOS read after GSUB into the
// same model appends its features and lookups and joins its scripts into
// those of the same tag. Every count and offset is checked against the
// table's bytes: a structure reaching past the end is refused with
// EOTLFTableReaderException, never read as zeros.
#include "fontengine/layout/featuresetobject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TAbstractFeatureSetLookup;
class TOpenTypeFeature;
class TOpenTypeFeatureLanguage;
class TOpenTypeFeatureScript;
class TOpenTypeFeatureVariation;

// A warning text and whether reading goes on (true when called).
using TOnOTLFTableReaderWarning = std::function<void(const std::string& aMsg, bool& aContinue)>;

// One lookup record of the table: where its table lies and the lookup kept
// for it (none when it was not kept).
class TReaderLookup {
public:
  int64_t fOffset = 0;
  TAbstractFeatureSetLookup* fLookup = nullptr;
};

class TReaderLookupList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TReaderLookup& Items(int32_t aIndex) { return fItems.at(size_t(aIndex)); }
  void AddLookup(int64_t aOffset, TAbstractFeatureSetLookup* aLookup) { fItems.push_back({aOffset, aLookup}); }
  TReaderLookup* FindByOffset(int64_t aOffset);

private:
  std::vector<TReaderLookup> fItems;
};

class TOpenTypeFeatureSetReader : public TObjectEx {
  QV_OBJECT(TOpenTypeFeatureSetReader, Exception)

public:
  explicit TOpenTypeFeatureSetReader(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}

  // The table that starts at the stream's position and ends with the stream.
  void LoadFromStream(TStream& aStream);
  // The handler may clear the flag to turn the warning into an exception.
  void DoWarning(const std::string& aText);
  // A replacement for a blank tag: the index, padded on the left with "_".
  static uint32_t IndexTag(int32_t aIndex);

  TOnOTLFTableReaderWarning fOnWarning;

protected:
  TOpenTypeFeatureSet& FeatureSet() const { return fFeatureSet; }
  // The lookup class of a table's lookup type.
  virtual std::unique_ptr<TAbstractFeatureSetLookup> GetLookupClass(int32_t aLookupType) = 0;

private:
  void ReadLookupList(int64_t aStart);
  void ReadLookup(int64_t aStart);
  void ReadFeatureList(int64_t aStart);
  void ReadFeature(int64_t aStart, TOpenTypeFeature& aFeature);
  void ReadFeatureParams(int64_t aStart, TOpenTypeFeature& aFeature);
  void ReadScriptList(int64_t aStart);
  void ReadScript(int64_t aStart, TOpenTypeFeatureScript& aScript);
  void ReadLangSys(int64_t aStart, TOpenTypeFeatureLanguage& aLanguage);
  void JoinScript(TOpenTypeFeatureScript& aNew, TOpenTypeFeatureScript& aExisting);
  void ReadFeatureVariations(int64_t aStart);
  void ReadConditionSet(int64_t aStart, TOpenTypeFeatureVariation& aVariation);
  void ReadFeatureTableSubstitution(int64_t aStart, TOpenTypeFeatureVariation& aVariation);

  // Checked reads of the table's bytes.
  void Need(int64_t aPosition, int64_t aBytes) const;
  uint16_t U16(int64_t aPosition) const;
  uint32_t U32(int64_t aPosition) const;
  uint32_t Tag(int64_t aPosition) const;

  // Tables share their structures through offsets, so that what they list
  // could grow far beyond their bytes: the references one table may add to
  // the model (features of language systems, lookups of features) are held
  // to a budget in proportion to its size.
  void SpendReferences(int64_t aCount);
  // The same for the objects a table makes (subtables, conditions,
  // substituted features), which weigh more.
  void SpendObjects(int64_t aCount);

  TOpenTypeFeatureSet& fFeatureSet;
  int64_t fReferenceBudget = 0;
  int64_t fObjectBudget = 0;
  int32_t fFeatureOffset = 0;
  bool fScriptLangCheck = false;
  TReaderLookupList fLookupList;
  mutable TOpenTypeFeatureFontStream fData;
};

class TGSUBOpenTypeFeatureSetReader : public TOpenTypeFeatureSetReader {
public:
  using TOpenTypeFeatureSetReader::TOpenTypeFeatureSetReader;

protected:
  std::unique_ptr<TAbstractFeatureSetLookup> GetLookupClass(int32_t aLookupType) override;
};

class TGPOSOpenTypeFeatureSetReader : public TOpenTypeFeatureSetReader {
public:
  using TOpenTypeFeatureSetReader::TOpenTypeFeatureSetReader;

protected:
  std::unique_ptr<TAbstractFeatureSetLookup> GetLookupClass(int32_t aLookupType) override;
};

} // namespace qv::fontengine
