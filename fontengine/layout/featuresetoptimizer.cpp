/*
 * Tidies a feature set by removing what is empty, temporary, unused or duplicated. Each entry
 * point runs its own sequence of steps over the one shared feature set: after loading, after
 * compiling, before a split or for saving. Order matters, because one deletion can leave a larger
 * object empty or a glyph class without users. Only the sequence after loading also merges anchor
 * classes and names them by the marks that use them.
 */
#include "fontengine/layout/featuresetoptimizer.h"

#include "fontengine/base/features.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"

#include <initializer_list>
#include <iterator>
#include <string>

namespace qv::fontengine {

namespace {

// The naming rules by the marks of a class: a class is named when the glyph
// of one of the code points carries a mark anchor of it. The first two rows
// serve while classes are merged, the next two name every class, the rest
// name the classes that are neither "top" nor "bottom".
struct TAnchorNamingRule {
  const char* Name;
  std::initializer_list<int32_t> CodePoints;
};

const TAnchorNamingRule kNamingRules[] = {
    {"top", {0x0301}},
    {"bottom", {0x0323}},
    {"top", {0x0301, 0x030C, 0x030F, 0x0312}},
    {"bottom", {0x0323, 0x0347, 0x035F}},
    {"bottom", {0x0326}},
    {"horn", {0x031B}},
    {"cedilla", {0x0327}},
    {"ogonek", {0x0328}},
    {"caronslovak", {0x0315}},
    {"hook", {0x0309}},
    {"center", {0x0338}},
    {"stroke", {0x0335}},
    {"top-arab", {0x0653, 0x0654}},
    {"bottom-arab", {0x064D, 0x0650, 0x0655, 0x0656}},
    {"top-hebr", {0x05BF}},
    {"topleft-hebr", {0x05B9, 0x05BA, 0x05C2}},
    {"topright-hebr", {0x05C1}},
    {"center-hebr", {0x05BC}},
    {"bottom-hebr", {0x05B0, 0x05C7}},
    {"bottomleft-hebr", {0x0591, 0x05AD}},
    {"top-tml2", {0x0B82, 0x0BCD}},
    {"top-yezi", {0x10EAB, 0x10EAC}},
};
// Each pass covers the rows from its own start up to, but not including, the next start: rows 0
// and 1, then 2 and 3, then 4 to the end. Adding a row to the first two groups means changing
// these numbers.
constexpr int32_t kMergeRules = 0, kTopBottomRules = 2, kFurtherRules = 4;
constexpr int32_t kRuleCount = int32_t(std::size(kNamingRules));

bool IsDigit(uint32_t aChar) { return aChar >= '0' && aChar <= '9'; }

} // namespace

// The first character sits in the lowest byte. A match is "z", then a digit or a second "z", then
// two digits, so "z012" and "zz01" are temporary while the feature tag "zero" fails at its "e".
bool IsTemporaryTag(uint32_t aTag) {
  const uint32_t c0 = aTag & 0xFF, c1 = (aTag >> 8) & 0xFF, c2 = (aTag >> 16) & 0xFF, c3 = aTag >> 24;
  return c0 == 'z' && (IsDigit(c1) || c1 == 'z') && IsDigit(c2) && IsDigit(c3);
}

template <class F>
void TOpenTypeFeatureSetOptimizer::Bracket(F aSteps) {
  // EndUpdate runs once for this call even when a step throws, and the exception is passed on.
  // Steps open brackets of their own inside an outer one, so these calls nest.
  fFeatureSet.BeginUpdate();
  try {
    aSteps();
  } catch (...) {
    fFeatureSet.EndUpdate();
    throw;
  }
  fFeatureSet.EndUpdate();
}

// --- Entry points -----------------------------------------------------------------------------

void TOpenTypeFeatureSetOptimizer::OptimizeAfterFontLoad() {
  Bracket([this] {
    DeleteReservedTags();
    DeleteEmptyLookups();
    DeleteEmptyFeatures();
    DeleteEmptyLanguages();
    DeleteEmptyScripts();
    OptimizeDuplicateFeatures();
    PrepareVariations();
    OptimizeAnchorClasses();
    ClosingSteps();
  });
}

void TOpenTypeFeatureSetOptimizer::OptimizeAfterFontCompile() {
  // Unlike the run after loading, this one has no step for empty languages and scripts, and it
  // compacts anchors without merging or naming their classes.
  Bracket([this] {
    DeleteReservedTags();
    DeleteEmptyLookups();
    DeleteEmptyFeatures();
    OptimizeDuplicateFeatures();
    PrepareVariations();
    CompactAnchors();
    ClosingSteps();
  });
}

void TOpenTypeFeatureSetOptimizer::OptimizeBeforeSplit() {
  Bracket([this] {
    OptimizeDuplicateFeatures();
    DeleteUnreferenced();
  });
}

void TOpenTypeFeatureSetOptimizer::OptimizeForSave() {
  Bracket([this] {
    DeleteEmptyFeatures();
    DeleteUnreferencedFeatures();
    OptimizeDuplicateFeatures();
  });
}

void TOpenTypeFeatureSetOptimizer::ClosingSteps() {
  fFeatureSet.CreatePrettyNamesEx(false, false);
  fFeatureSet.GlyphClasses().CleanClasses({gcfSingleOnly, gcfEmpty});
  fFeatureSet.DeleteEmptyGlyphClasses();
}

// --- Steps ------------------------------------------------------------------------------------

void TOpenTypeFeatureSetOptimizer::DeleteReservedTags() {
  Bracket([this] {
    TOpenTypeFeatureScriptList& scripts = fFeatureSet.Scripts();
    for (int32_t s = 0; s < scripts.Count(); ++s) {
      TOpenTypeFeatureLanguageList& languages = scripts.Items(s).Languages();
      // Walked from the end because a deletion moves later items down, and a forward walk would
      // skip one.
      for (int32_t l = languages.Count() - 1; l >= 0; --l)
        if (IsTemporaryTag(languages.Items(l).Tag()))
          fFeatureSet.DeleteLanguage(languages.Items(l));
    }
    TOpenTypeFeatureList& features = fFeatureSet.Features();
    for (int32_t f = features.Count() - 1; f >= 0; --f)
      if (IsTemporaryTag(features.Items(f).Tag().Signature))
        fFeatureSet.DeleteFeature(features.Items(f));
  });
}

void TOpenTypeFeatureSetOptimizer::DeleteEmptyLookups() { fFeatureSet.Lookups().DeleteEmptyLookups(); }

void TOpenTypeFeatureSetOptimizer::DeleteEmptySubTables() { fFeatureSet.Lookups().DeleteEmptySubTables(); }

void TOpenTypeFeatureSetOptimizer::DeleteEmptyFeatures() {
  Bracket([this] {
    TOpenTypeFeatureList& features = fFeatureSet.Features();
    for (int32_t f = features.Count() - 1; f >= 0; --f) {
      TOpenTypeFeature& feature = features.Items(f);
      if (!feature.Empty())
        continue;
      // An optical size feature carries its parameters without lookups.
      if (GetFeatureParamGroup(feature.Tag()) == fpgOpticalSize &&
          fFeatureSet.FeatureParams().OpticalSize().IncludesContent())
        continue;
      // A variation may still use a feature that is empty itself, so such a feature stays.
      if (fFeatureSet.Variations().FeatureInUse(feature))
        continue;
      fFeatureSet.DeleteFeature(feature);
    }
  });
}

void TOpenTypeFeatureSetOptimizer::DeleteEmptyLanguages() { fFeatureSet.Scripts().DeleteEmptyLanguages(); }

void TOpenTypeFeatureSetOptimizer::DeleteEmptyScripts() { fFeatureSet.Scripts().DeleteEmptyScripts(); }

void TOpenTypeFeatureSetOptimizer::DeleteUnreferencedFeatures() {
  // RefCount is a stored number, so it is brought up to date before zero is taken to mean unused.
  fFeatureSet.UpdateReferenceCounters();
  TOpenTypeFeatureList& features = fFeatureSet.Features();
  for (int32_t f = features.Count() - 1; f >= 0; --f)
    if (features.Items(f).RefCount() == 0)
      fFeatureSet.DeleteFeature(features.Items(f));
}

void TOpenTypeFeatureSetOptimizer::DeleteUselessVariations() {
  TOpenTypeFeatureVariationList& variations = fFeatureSet.Variations();
  for (int32_t v = variations.Count() - 1; v >= 0; --v)
    if (variations.Items(v).Substitutions().Useless())
      fFeatureSet.DeleteVariation(variations.Items(v));
}

void TOpenTypeFeatureSetOptimizer::OptimizeDuplicateFeatures() {
  Bracket([this] {
    TOpenTypeFeatureList& features = fFeatureSet.Features();
    TOpenTypeFeatureVariationList& variations = fFeatureSet.Variations();
    // Each feature is folded into the nearest earlier match it may be replaced by. If 0, 2 and 3
    // all match, 3 goes into 2 and then 2 into 0, so the first one remains.
    for (int32_t i = features.Count() - 1; i >= 1; --i) {
      TOpenTypeFeature& later = features.Items(i);
      for (int32_t j = i - 1; j >= 0; --j) {
        TOpenTypeFeature& earlier = features.Items(j);
        if (!earlier.Matches(later) || !variations.CanReplaceFeature(later, earlier))
          continue;
        // Users must move to the earlier feature before the later one is deleted. The break is
        // then needed because the reference to the later feature is no longer valid.
        fFeatureSet.ReplaceFeature(later, earlier);
        fFeatureSet.DeleteFeature(later);
        break;
      }
    }
  });
}

void TOpenTypeFeatureSetOptimizer::PrepareVariations() { fFeatureSet.Variations().PrepareForFontSave(); }

void TOpenTypeFeatureSetOptimizer::CompactAnchors() { fFeatureSet.GlyphAnchors().CompactAll(); }

void TOpenTypeFeatureSetOptimizer::DeleteUnreferenced() {
  fFeatureSet.UpdateReferenceCounters();
  TOpenTypeFeatureList& features = fFeatureSet.Features();
  for (int32_t f = features.Count() - 1; f >= 0; --f)
    if (features.Items(f).RefCount() == 0) {
      // Variations drop the feature first, while the reference passed to them is still valid; the
      // list deletes it next.
      fFeatureSet.Variations().DeleteFeature(features.Items(f));
      features.Delete(f);
    }
  TFeatureSetLookupList& lookups = fFeatureSet.Lookups();
  for (int32_t l = lookups.Count() - 1; l >= 0; --l)
    if (lookups.Items(l).RefCount() == 0)
      lookups.Delete(l);
  DeleteEmptySubTables();
  fFeatureSet.Optimize();
  DeleteEmptyLookups();
  // This comes before the empty features are deleted, because DeleteEmptyFeatures keeps a feature
  // that a variation still uses.
  DeleteUselessVariations();
  DeleteEmptyFeatures();
  DeleteEmptyLanguages();
  DeleteEmptyScripts();
  TGlyphClassList& classes = fFeatureSet.GlyphClasses();
  // Class counts restart from zero and are rebuilt from the remaining lookups, so uses by lookups
  // deleted above no longer keep a class.
  classes.ClearReferences();
  lookups.ReferenceClasses(true);
  for (int32_t c = classes.Count() - 1; c >= 0; --c) {
    TGlyphClass& item = classes.Items(c);
    if (item.RefCount() != 0)
      continue;
    // The mark attachment classes and filtering sets only point at classes:
    // they must not keep one that is freed.
    fFeatureSet.AttachClasses().RemoveAll(item);
    fFeatureSet.FilterClasses().RemoveAll(item);
    classes.Delete(c);
  }
}

// --- Anchor classes ---------------------------------------------------------------------------

bool TOpenTypeFeatureSetOptimizer::CanMergeAnchorClasses(const TAnchorClass& aOld, const TAnchorClass& aNew) const {
  const TAnchorClassList& list = fFeatureSet.AnchorClasses();
  if (&aOld == &aNew || &aOld == &list.EntryExitClass() || &aNew == &list.EntryExitClass())
    return false;
  const TGlyphAnchors& anchors = fFeatureSet.GlyphAnchors();
  // Index 0 counts lists found with mark false, index 1 those with mark true. The totals cover
  // glyphs that have the new class; glyphs with the old class alone do not count. For a total of
  // 30, 3 agreeing glyphs are enough on that side (10 * 3 >= 30), but 2 are not.
  int32_t total[2] = {0, 0}, agreed[2] = {0, 0};
  for (int32_t g = 0; g < anchors.Count(); ++g) {
    const TGlyphContainer& glyph = anchors.Items(g).Glyph();
    for (bool mark : {false, true}) {
      const TOTGPOSAnchorList* newList = anchors.FindAnchorList(glyph, aNew, nullptr, mark);
      if (!newList)
        continue;
      ++total[mark];
      const TOTGPOSAnchorList* oldList = anchors.FindAnchorList(glyph, aOld, nullptr, mark);
      if (!oldList)
        continue;
      // One glyph whose anchors differ between the classes rules out the merge, however many
      // others agree.
      if (!oldList->Matches(*newList))
        return false;
      ++agreed[mark];
    }
  }
  // At least a tenth, counted in whole numbers.
  return agreed[0] + agreed[1] != 0 && (10 * agreed[0] >= total[0] || 10 * agreed[1] >= total[1]);
}

const char* TOpenTypeFeatureSetOptimizer::NameByMarks(const TAnchorClass& aClass, int32_t aFirstRule,
                                                      int32_t aEndRule) const {
  TFontContainer& font = fFeatureSet.FontContainer();
  const char* name = "";
  // The break leaves only the code point loop, so a later matching rule overrides an earlier one.
  // Over rows 0 and 1, a class with mark anchors on both U+0301 and U+0323 gets "bottom". Without
  // a match the name stays empty.
  for (int32_t r = aFirstRule; r < aEndRule; ++r)
    for (int32_t codePoint : kNamingRules[r].CodePoints) {
      TGlyphContainer* glyph = nullptr;
      if (font.GlyphByCodepoint(codePoint, glyph) &&
          fFeatureSet.GlyphAnchors().FindAnchor(*glyph, aClass, nullptr, 0, true)) {
        name = kNamingRules[r].Name;
        break;
      }
    }
  return name;
}

void TOpenTypeFeatureSetOptimizer::NameAnchorClass(TAnchorClass& aClass, int32_t aFirstRule, int32_t aEndRule) {
  const std::string name = NameByMarks(aClass, aFirstRule, aEndRule);
  // A name already in the list is not given again: of two classes that match "top", the first one
  // visited takes it and the other keeps its old name.
  if (!name.empty() && !fFeatureSet.AnchorClasses().FindClass(name))
    aClass.SetName(name);
}

void TOpenTypeFeatureSetOptimizer::OptimizeAnchorClasses() {
  CompactAnchors();
  TAnchorClassList& list = fFeatureSet.AnchorClasses();
  // Each visited class absorbs at most one earlier class. With five classes, if class 4 absorbs
  // class 1, it moves to index 3 and the walk goes on at 2, which is the former class 3.
  for (int32_t n = list.Count() - 1; n >= 1;) {
    TAnchorClass& merged = list.Items(n);
    for (int32_t o = n - 1; o >= 0; --o) {
      TAnchorClass& old = list.Items(o);
      if (!CanMergeAnchorClasses(old, merged))
        continue;
      // Glyph anchors and lookups must both switch to the merged class before the old one is
      // deleted, since DeleteAnchorClass also removes what still refers to it.
      fFeatureSet.GlyphAnchors().ReplaceAnchorClass(old, merged);
      fFeatureSet.ReplaceAnchorClass(old, merged);
      NameAnchorClass(merged, kMergeRules, kTopBottomRules);
      fFeatureSet.DeleteAnchorClass(old);
      break;
    }
    // The class before the one just visited, wherever a deletion moved it.
    n = list.IndexOf(&merged) - 1;
  }
  for (int32_t c = 0; c < list.Count(); ++c)
    NameAnchorClass(list.Items(c), kTopBottomRules, kFurtherRules);
  // A separate pass, so that each class has had its try at "top" or "bottom" first. One that found
  // its name taken can still get a more specific one here.
  for (int32_t c = 0; c < list.Count(); ++c) {
    TAnchorClass& item = list.Items(c);
    if (item.Name() != "top" && item.Name() != "bottom")
      NameAnchorClass(item, kFurtherRules, kRuleCount);
  }
}

} // namespace qv::fontengine
