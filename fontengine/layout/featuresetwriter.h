#pragma once
// Writes a layout model as one GSUB or GPOS table (version 1.0, or 1.1 with
// FeatureVariations). The lookup list planner measures every lookup before
// anything is written, lets equal lookups share one Lookup table and makes
// the largest lookups Extension lookups until every 16-bit offset of the
// lookup list fits; LangSys tables with equal bytes are shared, and so are
// Script tables that hold only the same default LangSys. Subtables write
// their own bodies; what they reference by offset goes through the table
// optimiser (tableoptimizer.h).
#include "fontengine/layout/featuresetobject.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TAbstractFeatureSetLookup;
class TAbstractFeatureSetLookupSub;
class TTableOptimizer;

// One subtable as measured, and where its parts went when written.
class TLookupSub {
public:
  explicit TLookupSub(TAbstractFeatureSetLookupSub& aLookupSub) : fLookupSub(&aLookupSub) {}
  TOpenTypeFeatureFontStream fStream;
  // The real subtable's place in the extension stream.
  int64_t fExtensionOffset = 0;
  // The extension subtable's place in the subtable stream.
  int64_t fLookupOffset = 0;
  TAbstractFeatureSetLookupSub* fLookupSub;
};

class TLookup {
public:
  explicit TLookup(TAbstractFeatureSetLookup& aLookup) : fLookup(&aLookup) {}
  int32_t SubCount() const { return static_cast<int32_t>(fSubs.size()); }
  TLookupSub& Subs(int32_t aIndex) const { return *fSubs.at(size_t(aIndex)); }
  // The sort key of the planner: what becoming an Extension lookup saves.
  int64_t Key() const { return fSize + fOptiSize - 8 * int64_t{SubCount()}; }

  std::vector<std::unique_ptr<TLookupSub>> fSubs;
  int64_t fSize = 0;      // the subtables' bytes
  int64_t fOptiSize = 0;  // the shared data they reference
  TAbstractFeatureSetLookup* fLookup;
  bool fExtended = false;
  int64_t fOffset = 0;    // its Lookup table in the lookup stream
  TLookup* fDupe = nullptr;
};

// The lookup plan, one entry per model lookup in lookup-list order.
class TLookupObjectList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TLookup& Items(int32_t aIndex) const { return *fItems.at(size_t(aIndex)); }
  void Build(TOpenTypeFeatureSet& aFeatureSet);

  std::vector<std::unique_ptr<TLookup>> fItems;
  int64_t fLookupHeaderSize = 0;
  int32_t fOverrunPercentage = 0;
  int64_t fOptimizerOffset = 0;
};

class TOpenTypeFeatureSetWriter : public TObjectEx {
  QV_OBJECT(TOpenTypeFeatureSetWriter, Exception)

public:
  explicit TOpenTypeFeatureSetWriter(TOpenTypeFeatureSet& aFeatureSet);
  ~TOpenTypeFeatureSetWriter() override;

  // The whole table at the stream's position; the model is prepared for
  // saving first. Every offset that does not fit its field raises; the
  // stream then holds a partial table.
  void SaveToStream(TStream& aStream);
  const TLookupObjectList& Plan() const { return *fHelper; }

private:
  void WriteLookupList(TStream& aStream);
  void WriteLookup(TLookup& aLookup, TTableOptimizer& aOptimizer);
  void WriteExtendedSubTables(TLookup& aLookup, bool aPoolPerSubTable);
  void WriteSubTableOffset(int64_t aOffset);
  void WriteFeatureList(TStream& aStream);
  void WriteScriptList(TStream& aStream);
  void WriteFeatureVariations(TStream& aStream);

  TOpenTypeFeatureSet& fFeatureSet;
  std::unique_ptr<TLookupObjectList> fHelper;
  TOpenTypeFeatureFontStream fLookupStream;
  TOpenTypeFeatureFontStream fSubTableStream;
  TOpenTypeFeatureFontStream fExtensionStream;
  int64_t fExtensionOffset = 0;
  int64_t fLookupListSize = 0;
};

// A 16-bit offset of the table's own structure; past 16 bits the write ends
// with the writer's "too many OpenType features" message.
void CheckLayoutOffset16(int64_t aOffset);

} // namespace qv::fontengine
