#pragma once
// Cleans a layout model at fixed moments (after a font was read, after
// features were compiled, before a project is split, before saving, on
// request): what nothing uses goes, duplicate features become one, and
// after loading the anchor classes that describe the same attachment are
// merged and named after the marks that use them. It changes the model only
// through the model's own operations and lives for one call.
#include "foundation/utils/exceptions.h"

#include <cstdint>

namespace qv::fontengine {

class TAnchorClass;
class TOpenTypeFeatureSet;

// Tags of the form z000 to z999 and zz00 to zz99: features and language
// systems a compiler makes for itself.
bool IsTemporaryTag(uint32_t aTag);

class TOpenTypeFeatureSetOptimizer : public TObjectEx {
  QV_OBJECT(TOpenTypeFeatureSetOptimizer, Exception)

public:
  explicit TOpenTypeFeatureSetOptimizer(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}

  // Each runs inside one update bracket of the model (closed on failure too),
  // except OptimizeGeneric.
  void OptimizeAfterFontLoad();
  void OptimizeAfterFontCompile();
  void OptimizeBeforeSplit();
  void OptimizeForSave();
  void OptimizeGeneric() { DeleteUnreferenced(); }

  // The steps.
  void DeleteReservedTags();
  void DeleteEmptyLookups();
  void DeleteEmptySubTables();
  void DeleteEmptyFeatures();
  void DeleteEmptyLanguages();
  void DeleteEmptyScripts();
  void DeleteUnreferencedFeatures();
  void DeleteUselessVariations();
  void OptimizeDuplicateFeatures();
  void PrepareVariations();
  void CompactAnchors();
  void DeleteUnreferenced();
  void OptimizeAnchorClasses();

  // Whether the glyphs' anchors of aOld may move to aNew: some glyphs carry
  // both with equal default-master anchors, at least a tenth of aNew's
  // glyphs on one side, and none carries both at different places.
  bool CanMergeAnchorClasses(const TAnchorClass& aOld, const TAnchorClass& aNew) const;

private:
  template <class F>
  void Bracket(F aSteps);
  void ClosingSteps();
  // The name the rules give the class ("" when none fires): the rules of
  // one table in order, a later one that fires overriding an earlier one.
  const char* NameByMarks(const TAnchorClass& aClass, int32_t aFirstRule, int32_t aEndRule) const;
  // The name when one results and no class has it yet.
  void NameAnchorClass(TAnchorClass& aClass, int32_t aFirstRule, int32_t aEndRule);

  TOpenTypeFeatureSet& fFeatureSet;
};

} // namespace qv::fontengine
