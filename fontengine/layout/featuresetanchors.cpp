// The layout model's operations on anchor classes, kept beside the store
// they reach into.
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/lookup.h"

namespace qv::fontengine {

void TOpenTypeFeatureSet::RemoveAnchorClass(TAnchorClass& aClass) { fLookups->RemoveAnchorClass(aClass); }

void TOpenTypeFeatureSet::DeleteAnchorClass(TAnchorClass& aClass) {
  RemoveAnchorClass(aClass);
  fGlyphAnchors->DeleteClassReferences(aClass);
  fAnchorClasses->Remove(aClass);
}

void TOpenTypeFeatureSet::ReplaceAnchorClass(TAnchorClass& aOld, TAnchorClass& aNew) {
  fLookups->ReplaceAnchorClass(aOld, aNew);
}

} // namespace qv::fontengine
