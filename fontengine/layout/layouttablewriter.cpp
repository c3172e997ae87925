/*
 * Derives two pruned models from one combined feature set and serialises them as separate tables.
 * TableModel copies the source and thins the copy from the bottom up: lookups first, then the
 * features they leave empty, then language systems, scripts and variations. SaveToStreams calls it
 * once per table in a fixed order, because the filter classes of the GSUB copy are cloned into the
 * GPOS copy, and GDEF is produced from the GPOS copy at the end. Deletions touch the copies, so
 * the caller's model keeps its lookups.
 */
#include "fontengine/layout/layouttablewriter.h"

#include "fontengine/base/features.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"

#include <set>

namespace qv::fontengine {

namespace {

bool OfTable(const TAbstractFeatureSetLookup& aLookup, TLayoutTableType aTable) {
  return aTable == ltGSUB ? aLookup.IsGSUB() : aLookup.IsGPOS();
}

bool HasContent(const TOpenTypeFeatureSet& aModel) {
  return aModel.Lookups().Count() > 0 || aModel.Scripts().Count() > 0;
}

} // namespace

TLayoutTableWriter::TLayoutTableWriter(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}

TLayoutTableWriter::~TLayoutTableWriter() = default;

std::unique_ptr<TOpenTypeFeatureSet> TLayoutTableWriter::TableModel(TOpenTypeFeatureSet& aFeatureSet,
                                                                    TLayoutTableType aTable) {
  auto copy = std::make_unique<TOpenTypeFeatureSet>(aFeatureSet.Owner());
  copy->AssignRC14(aFeatureSet);
  TOpenTypeFeatureSet& model = *copy;
  // Each way out of the block below has to call EndUpdate, which is why the handler does so before
  // it rethrows.
  model.BeginUpdate();
  try {
    // What had content before, so that only what the other table's lookups
    // filled is dropped.
    std::set<const TOpenTypeFeature*> hadLookups;
    // The sets hold addresses of objects in the copy, not in aFeatureSet, so they can be matched
    // against the copy's own lists later.
    for (TOpenTypeFeature* feature : model.Features().Values())
      if (!feature->Empty())
        hadLookups.insert(feature);
    std::set<const TOpenTypeFeatureLanguage*> hadFeatures;
    for (TOpenTypeFeatureScript* script : model.Scripts().Values()) {
      if (TOpenTypeFeatureLanguage* standard = script->DefaultLanguage(); standard && !standard->Empty())
        hadFeatures.insert(standard);
      for (TOpenTypeFeatureLanguage* language : script->Languages().Values())
        if (!language->Empty())
          hadFeatures.insert(language);
    }
    std::set<const TOpenTypeFeatureVariation*> hadSubstitutions;
    for (TOpenTypeFeatureVariation* variation : model.Variations().Values())
      if (variation->Substitutions().Count() > 0)
        hadSubstitutions.insert(variation);

    TFeatureSetLookupList& lookups = model.Lookups();
    // Walking down keeps the indexes still to be visited unchanged when an entry is deleted.
    for (int32_t i = lookups.Count() - 1; i >= 0; --i)
      if (!OfTable(lookups.Items(i), aTable))
        model.DeleteLookup(lookups.Items(i));
    // A feature without lookups of its own stays with the table its kind
    // belongs to: 'size' with GPOS, any other with GSUB.
    const TOpenTypeFeatureTagRec size = TOpenTypeFeatureTagRec::FromTag("size");
    TOpenTypeFeatureList& features = model.Features();
    for (int32_t i = features.Count() - 1; i >= 0; --i) {
      TOpenTypeFeature& feature = features.Items(i);
      if (!feature.Empty())
        continue;
      // Traced for an empty 'size' that had no lookups: for GSUB the test is true != false, so it
      // goes; for GPOS it is true != true, so it stays.
      if (hadLookups.count(&feature) || (feature.Tag() == size) != (aTable == ltGPOS))
        model.DeleteFeature(feature);
    }
    for (TOpenTypeFeatureScript* script : model.Scripts().Values()) {
      // A default language that was empty before the pruning is kept; one emptied by it is
      // released.
      if (TOpenTypeFeatureLanguage* standard = script->DefaultLanguage();
          standard && standard->Empty() && hadFeatures.count(standard))
        script->ReleaseDefaultLanguage();
      TOpenTypeFeatureLanguageList& languages = script->Languages();
      for (int32_t i = languages.Count() - 1; i >= 0; --i)
        if (languages.Items(i).Empty() && hadFeatures.count(&languages.Items(i)))
          languages.Delete(i);
    }
    TOpenTypeFeatureScriptList& scripts = model.Scripts();
    // Scripts have no such record of earlier content: whichever is empty now is deleted, even if
    // it was empty in the source.
    for (int32_t i = scripts.Count() - 1; i >= 0; --i)
      if (scripts.Items(i).Empty())
        scripts.Delete(i);
    TOpenTypeFeatureVariationList& variations = model.Variations();
    for (int32_t i = variations.Count() - 1; i >= 0; --i)
      if (variations.Items(i).Substitutions().Count() == 0 && hadSubstitutions.count(&variations.Items(i)))
        variations.Delete(i);
  } catch (...) {
    model.EndUpdate();
    throw;
  }
  model.EndUpdate();
  return copy;
}

void TLayoutTableWriter::SaveToStreams(TStream& aGSUB, TStream& aGPOS, TStream& aGDEF) {
  fWroteGSUB = fWroteGPOS = fWroteGDEF = false;
  fGSUB = TableModel(fFeatureSet, ltGSUB);
  if (fNames)
    fGSUB->FeatureParams().AddToName(*fNames, fGSUB->Features());
  if (HasContent(*fGSUB)) {
    fGSUB->SaveToFontStream(aGSUB);
    fWroteGSUB = true;
  }
  fGPOS = TableModel(fFeatureSet, ltGPOS);
  // The sets GSUB gave out keep their indexes; GPOS adds its own behind.
  TGlyphClassList& classes = fGPOS->GlyphClasses();
  // The class list takes ownership of the clone and the filter list refers to it. Order counts
  // here, since lookups name a set by its index.
  for (TGlyphClass* set : fGSUB->FilterClasses().Values()) {
    auto copy = std::make_unique<TGlyphClass>(*fGPOS, gcsGDEF);
    copy->AssignByValue(*set);
    fGPOS->FilterClasses().AddRef(classes.Add(std::move(copy)));
  }
  // The mark attachment classes go into GDEF as they were read.
  const TGlyphClassReferenceList& attach = fFeatureSet.AttachClasses();
  for (int32_t v = 0; v < attach.Count(); ++v) {
    // Entry 0 is the class list's own Class0, not a clone, so the others keep their indexes.
    if (v == 0) {
      fGPOS->AttachClasses().AddRef(classes.Class0());
      continue;
    }
    auto copy = std::make_unique<TGlyphClass>(*fGPOS, gcsFont);
    copy->AssignByValue(attach.Items(v));
    fGPOS->AttachClasses().AddRef(classes.Add(std::move(copy)));
  }
  if (fNames)
    fGPOS->FeatureParams().AddToName(*fNames, fGPOS->Features());
  if (HasContent(*fGPOS)) {
    fGPOS->SaveToFontStream(aGPOS);
    fWroteGPOS = true;
  }
  // Built in memory first, so that its size can be tested before the caller's stream is touched.
  TMemoryStream gdef;
  fGPOS->SaveToFontGDEFStream(gdef);
  // A bare header names nothing.
  if (gdef.Size() > 12) {
    aGDEF.WriteBuffer(gdef.Memory(), gdef.Size());
    fWroteGDEF = true;
  }
}

} // namespace qv::fontengine
