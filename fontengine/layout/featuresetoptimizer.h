#pragma once
// Clean-up passes of a layout model at fixed moments. Before a GSUB or GPOS
// table is written: features without lookups and features no language
// system uses go, and of two equal features the earlier one stays.
#include "fontengine/layout/featuresetobject.h"

namespace qv::fontengine {

class TOpenTypeFeatureSetOptimizer : public TObjectEx {
  QV_OBJECT(TOpenTypeFeatureSetOptimizer, Exception)

public:
  explicit TOpenTypeFeatureSetOptimizer(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}

  void OptimizeForSave();
  // An empty 'size' feature stays while the optical size parameters hold
  // content, and so does a feature a feature variation uses.
  void DeleteEmptyFeatures();
  void DeleteUnreferencedFeatures();
  void OptimizeDuplicateFeatures();

private:
  TOpenTypeFeatureSet& fFeatureSet;
};

} // namespace qv::fontengine
