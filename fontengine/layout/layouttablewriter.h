#pragma once
// Writes a layout model that holds both tables' lookups as GSUB, GPOS and
// GDEF. Each of GSUB and GPOS is written from a copy of the model that keeps
// only that table's lookups, the features and language systems that still
// use them, and drops what was left empty. GSUB goes first; the GPOS copy
// starts from the mark filtering sets GSUB gave out, so that the set indexes
// of both tables agree with the GDEF written last from that list.
#include "fontengine/layout/featuresetobject.h"
#include "fontengine/layout/featurevariations.h"

#include <memory>

namespace qv::fontengine {

class TNameList;

class TLayoutTableWriter : public TObjectEx {
  QV_OBJECT(TLayoutTableWriter, Exception)

public:
  explicit TLayoutTableWriter(TOpenTypeFeatureSet& aFeatureSet);
  ~TLayoutTableWriter() override;

  // The name table that receives the names of the 'size', 'ssNN' and 'cvNN'
  // parameters under fresh name ids; without one those features are written
  // without parameters.
  void SetNames(TNameList* aNames) { fNames = aNames; }

  // A table without lookups or scripts is not written (its stream stays as
  // it was), nor a GDEF without content.
  void SaveToStreams(TStream& aGSUB, TStream& aGPOS, TStream& aGDEF);
  bool WroteGSUB() const { return fWroteGSUB; }
  bool WroteGPOS() const { return fWroteGPOS; }
  bool WroteGDEF() const { return fWroteGDEF; }

  // The copies as written (after SaveToStreams).
  TOpenTypeFeatureSet* GSUBModel() const { return fGSUB.get(); }
  TOpenTypeFeatureSet* GPOSModel() const { return fGPOS.get(); }

  // The copy of the model for one table, not yet prepared for saving.
  static std::unique_ptr<TOpenTypeFeatureSet> TableModel(TOpenTypeFeatureSet& aFeatureSet, TLayoutTableType aTable);

private:
  TOpenTypeFeatureSet& fFeatureSet;
  TNameList* fNames = nullptr;
  std::unique_ptr<TOpenTypeFeatureSet> fGSUB;
  std::unique_ptr<TOpenTypeFeatureSet> fGPOS;
  bool fWroteGSUB = false;
  bool fWroteGPOS = false;
  bool fWroteGDEF = false;
};

} // namespace qv::fontengine
