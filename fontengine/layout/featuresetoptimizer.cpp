#include "fontengine/layout/featuresetoptimizer.h"

#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/scripts.h"

namespace qv::fontengine {

namespace {

// The bracket closes also when a step fails.
template <class F>
void InUpdate(TOpenTypeFeatureSet& aFeatureSet, F aStep) {
  aFeatureSet.BeginUpdate();
  try {
    aStep();
  } catch (...) {
    aFeatureSet.EndUpdate();
    throw;
  }
  aFeatureSet.EndUpdate();
}

} // namespace

void TOpenTypeFeatureSetOptimizer::OptimizeForSave() {
  InUpdate(fFeatureSet, [&] {
    DeleteEmptyFeatures();
    DeleteUnreferencedFeatures();
    OptimizeDuplicateFeatures();
  });
}

void TOpenTypeFeatureSetOptimizer::DeleteEmptyFeatures() {
  InUpdate(fFeatureSet, [&] {
    TOpenTypeFeatureList& features = fFeatureSet.Features();
    for (int32_t i = features.Count() - 1; i >= 0; --i) {
      TOpenTypeFeature& feature = features.Items(i);
      if (!feature.Empty())
        continue;
      if (GetFeatureParamGroup(feature.Tag()) == fpgOpticalSize &&
          fFeatureSet.FeatureParams().OpticalSize().IncludesContent())
        continue;
      if (fFeatureSet.Variations().FeatureInUse(feature))
        continue;
      fFeatureSet.DeleteFeature(feature);
    }
  });
}

void TOpenTypeFeatureSetOptimizer::DeleteUnreferencedFeatures() {
  fFeatureSet.UpdateReferenceCounters();
  TOpenTypeFeatureList& features = fFeatureSet.Features();
  for (int32_t i = features.Count() - 1; i >= 0; --i)
    if (features.Items(i).RefCount() == 0)
      fFeatureSet.DeleteFeature(features.Items(i));
}

void TOpenTypeFeatureSetOptimizer::OptimizeDuplicateFeatures() {
  InUpdate(fFeatureSet, [&] {
    TOpenTypeFeatureList& features = fFeatureSet.Features();
    for (int32_t i = features.Count() - 1; i >= 1; --i) {
      TOpenTypeFeature& feature = features.Items(i);
      for (int32_t j = i - 1; j >= 0; --j) {
        TOpenTypeFeature& earlier = features.Items(j);
        if (earlier.Matches(feature) && fFeatureSet.Variations().CanReplaceFeature(feature, earlier)) {
          fFeatureSet.ReplaceFeature(feature, earlier);
          fFeatureSet.DeleteFeature(feature);
          break;
        }
      }
    }
  });
}

} // namespace qv::fontengine
