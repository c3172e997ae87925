/*
 * Keeps the OpenType layout model consistent while it is built, edited, copied, saved and loaded.
 * Scripts hold language systems, which refer to features; features refer to lookups, and lookups
 * to glyph classes and anchors, so an item is unhooked from its users before it is freed.
 * Reference counters are recomputed from the scripts and variations downwards after an edit,
 * unless an update is open; the outermost EndUpdate then does it once. RebuildIds runs before the
 * model is written to a project stream. Heavier passes go to the optimizer and the font table
 * writers.
 */
#include "fontengine/layout/featureset.h"

#include "fontengine/base/lists.h"
#include "fontengine/base/namelists.h"
#include "fontengine/base/streams.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/layout/featureparams.h"
#include "fontengine/layout/featuresetoptimizer.h"
#include "fontengine/layout/featuresetwriter.h"
#include "fontengine/layout/gdefwriter.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphnamedata.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/shaping/explorernodes.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <cstring>

namespace qv::fontengine {

// --- The model ------------------------------------------------------------------------

TOpenTypeFeatureSet::TOpenTypeFeatureSet(TFontContainer& aOwner)
    : fOwner(aOwner), fAnchorClasses(std::make_unique<TAnchorClassList>(true)),
      fGlyphAnchors(std::make_unique<TGlyphAnchors>(*this)), fGlyphClasses(std::make_unique<TGlyphClassList>(*this, true)),
      fScripts(std::make_unique<TOpenTypeFeatureScriptList>(*this, true)),
      fFeatures(std::make_unique<TOpenTypeFeatureList>(*this, true)),
      fLookups(std::make_unique<TFeatureSetLookupList>(*this, true)),
      fVarFeatures(std::make_unique<TOpenTypeFeatureList>(*this, true)),
      fVariations(std::make_unique<TOpenTypeFeatureVariationList>(*this, true)),
      fTempRevLookups(std::make_unique<TFeatureSetLookupList>(*this, true)),
      fAttachClasses(std::make_unique<TGlyphClassReferenceList>(*this)),
      fFilterClasses(std::make_unique<TGlyphClassReferenceList>(*this)),
      fFeatureParams(std::make_unique<TFeatureParams>()) {}

// Users go before what they use: language systems before features, features
// before lookups, lookups before classes.
TOpenTypeFeatureSet::~TOpenTypeFeatureSet() {
  fGlyphAnchors.reset();
  fAttachClasses.reset();
  fFilterClasses.reset();
  fScripts.reset();
  fVariations.reset();
  fVarFeatures.reset();
  fFeatures.reset();
  fTempRevLookups.reset();
  fLookups.reset();
  // The anchor classes are not reset here. They go with the remaining members after this body,
  // when the glyph anchors and lookups that refer to them are gone.
  fGlyphClasses.reset();
}

void TOpenTypeFeatureSet::SetIsReadOnly(bool aValue) {
  fIsReadOnly = aValue;
  // The class list keeps a flag of its own, so both have to change together.
  fGlyphClasses->SetIsReadOnly(aValue);
}

// The argument has no effect; both values clear the same lists.
void TOpenTypeFeatureSet::Clear(bool) {
  // Users before what they use.
  fScripts->Clear();
  fVariations->Clear();
  fFeatures->Clear();
  fLookups->Clear();
  fFeatureParams->Clear();
  fAttachClasses->Clear();
  fFilterClasses->Clear();
  fGlyphClasses->Clear();
  // Glyph anchors refer to anchor classes and so go first.
  fGlyphAnchors->Clear();
  fAnchorClasses->Clear();
}

// Glyph anchors, variations and feature parameters do not count: a model holding nothing else is
// still reported as empty.
bool TOpenTypeFeatureSet::IsEmpty() const {
  return fScripts->Count() == 0 && fFeatures->Count() == 0 && fLookups->Count() == 0 &&
         fGlyphClasses->Count() == 0 && fAttachClasses->Count() == 0 && fFilterClasses->Count() == 0 &&
         fAnchorClasses->Count() == 0;
}

// Calls may nest. With two updates open the first EndUpdate brings the count to 1 and leaves the
// counters alone; the second brings it to 0 and recomputes them. A surplus call cannot push the
// count below zero, it merely recomputes.
void TOpenTypeFeatureSet::EndUpdate() {
  if (fUpdateCount > 0)
    --fUpdateCount;
  RefreshCounters();
}

void TOpenTypeFeatureSet::RefreshCounters() {
  if (fUpdateCount == 0)
    UpdateReferenceCounters();
}

// The new lookup belongs to the caller and is not in the lookup list yet. A kind that cannot be
// created raises an error that shows its low byte, so 0x0105 is reported as 5.
std::unique_ptr<TAbstractFeatureSetLookup> TOpenTypeFeatureSet::AddLookupOfKind(int32_t aKind) {
  std::unique_ptr<TAbstractFeatureSetLookup> lookup = CreateLookupOfKind(*this, aKind);
  if (!lookup)
    RaiseError("Unsupported Lookup type \"%d\"", {aKind & 0xFF});
  return lookup;
}

// Callable on a const model, although it renumbers the items in the lists. The variation axes
// belong to the font container but are numbered here too, because the conditions of variations
// point at them.
void TOpenTypeFeatureSet::RebuildIds() const {
  fScripts->RebuildIds();
  fFeatures->RebuildIds();
  fLookups->RebuildIds();
  fGlyphClasses->RebuildIds();
  fVariations->RebuildIds();
  fAnchorClasses->RebuildIds();
  fOwner.VariationAxes().RebuildIds();
}

// --- Adding ---------------------------------------------------------------------------------

TOpenTypeFeature& TOpenTypeFeatureSet::AddFeature(TOpenTypeFeatureTagRec aTag, bool aInsertFirst) {
  // The list owns the feature. No language system uses it until a reference is added, and its name
  // is not made unique here; callers that need that use ForceUniqueName.
  auto feature = std::make_unique<TOpenTypeFeature>(*this, aTag);
  return aInsertFirst ? fFeatures->Insert(0, std::move(feature)) : fFeatures->Add(std::move(feature));
}

// Kept in a list apart from the ordinary features, so walks over fFeatures do not meet it.
TOpenTypeFeature& TOpenTypeFeatureSet::AddVarFeature(TOpenTypeFeatureTagRec aTag) {
  return fVarFeatures->Add(std::make_unique<TOpenTypeFeature>(*this, aTag));
}

TOpenTypeFeatureScript& TOpenTypeFeatureSet::AddScript(uint32_t aTag) {
  TOpenTypeFeatureScript& added = fScripts->Add(std::make_unique<TOpenTypeFeatureScript>(*this, aTag));
  // Sorting moves the entries of the list, not the script itself, so the reference taken before
  // stays good.
  fScripts->SortByName();
  return added;
}

TOpenTypeFeatureLanguage& TOpenTypeFeatureSet::AddLanguage(TOpenTypeFeatureScript& aScript, uint32_t aTag) {
  return aScript.AddLanguage(aTag);
}

TAbstractFeatureSetLookup& TOpenTypeFeatureSet::AddLookup(std::unique_ptr<TAbstractFeatureSetLookup> aLookup) {
  return fLookups->Add(std::move(aLookup));
}

TAbstractFeatureSetLookup& TOpenTypeFeatureSet::AddLookup(int32_t aKind) { return AddLookup(AddLookupOfKind(aKind)); }

TAbstractFeatureSetLookup& TOpenTypeFeatureSet::AddTempRevLookup(std::unique_ptr<TAbstractFeatureSetLookup> aLookup) {
  return fTempRevLookups->Add(std::move(aLookup));
}

// Taking the first entry each time keeps the order, and ownership passes from one list to the
// other.
void TOpenTypeFeatureSet::MoveRevToActualLookups() {
  while (fTempRevLookups->Count() > 0)
    fLookups->Add(fTempRevLookups->Extract(0));
}

TAbstractFeatureSetLookup& TOpenTypeFeatureSet::CloneLookup(TAbstractFeatureSetLookup& aLookup) {
  // The copy goes right behind the original, from position 3 to position 4 for example, or to the
  // end when the original is not in the list. No feature refers to it yet.
  const int32_t at = fLookups->IndexOf(&aLookup);
  TAbstractFeatureSetLookup& copy = fLookups->Insert(at < 0 ? fLookups->Count() : at + 1,
                                                     AddLookupOfKind(aLookup.GetLookupKind()));
  copy.Clone(aLookup);
  // The name is settled last, once the copy has taken over the content of the original.
  fLookups->ForceUniqueName(copy, false);
  return copy;
}

// The test is by tag, not by object: a language system that already has a different feature under
// the same tag is left alone.
void TOpenTypeFeatureSet::AddFeatureToAll(TOpenTypeFeature& aFeature) {
  auto add = [&](TOpenTypeFeatureLanguage* aLanguage) {
    if (aLanguage && !aLanguage->ContainsFeature(aFeature.Tag()))
      aLanguage->Features().AddRef(aFeature);
  };
  for (TOpenTypeFeatureScript* script : fScripts->Values()) {
    add(script->DefaultLanguage());
    for (TOpenTypeFeatureLanguage* language : script->Languages().Values())
      add(language);
  }
}

// Puts the lookup under the tag in every language system of one script, creating the script, its
// default language system and features where they are missing. For 'latn' an existing 'DFLT'
// script gets the same treatment.
void TOpenTypeFeatureSet::AddLookupToFeature(uint32_t aScriptTag, TOpenTypeFeatureTagRec aFeatureTag, bool aReplace,
                                             TAbstractFeatureSetLookup& aLookup) {
  auto addTo = [&](TOpenTypeFeature& aFeature) {
    // A feature shared by several language systems comes by more than once. Clearing and adding
    // again still ends with aLookup as its single reference, and without aReplace the test below
    // prevents a second one.
    if (aReplace)
      aFeature.Lookups().Clear();
    if (!aFeature.Lookups().Contains(&aLookup))
      aFeature.Lookups().AddRef(aLookup);
  };
  auto newFeature = [&]() -> TOpenTypeFeature& {
    TOpenTypeFeature& feature = AddFeature(aFeatureTag, false);
    // Further features under a tag that is already in use need a name that tells them apart.
    fFeatures->ForceUniqueName(feature);
    return feature;
  };
  // The default language system already has the feature: every further
  // language system gets (or keeps) a feature of its own under the tag.
  auto addToExisting = [&](TOpenTypeFeatureScript& aScript, TOpenTypeFeature& aExisting) {
    // The default language system comes first. If a further one shares this feature, the second
    // visit changes nothing.
    addTo(aExisting);
    for (TOpenTypeFeatureLanguage* language : aScript.Languages().Values()) {
      TOpenTypeFeature* feature = language->Features().FindByTag(aFeatureTag);
      if (!feature) {
        feature = &newFeature();
        language->Features().AddRef(*feature);
      }
      addTo(*feature);
    }
  };

  TOpenTypeFeatureScript* script = fScripts->FindByTag(aScriptTag);
  if (!script)
    script = &fScripts->Add(std::make_unique<TOpenTypeFeatureScript>(*this, aScriptTag));
  // Tag 0 stands for the default language system.
  TOpenTypeFeatureLanguage& defaultLanguage = script->ForceLanguage(0);
  TOpenTypeFeature* carried = defaultLanguage.Features().FindByTag(aFeatureTag);
  if (carried) {
    addToExisting(*script, *carried);
  } else {
    // Nothing under the tag in the default language system: one new feature is made and shared by
    // all language systems of the script that lack the tag. Those that have their own feature keep
    // it and just gain the lookup.
    carried = &newFeature();
    addTo(*carried);
    defaultLanguage.Features().AddRef(*carried);
    for (TOpenTypeFeatureLanguage* language : script->Languages().Values()) {
      if (TOpenTypeFeature* feature = language->Features().FindByTag(aFeatureTag))
        addTo(*feature);
      else
        language->Features().AddRef(*carried);
    }
  }

  // The rest concerns 'latn' alone: text that falls under the 'DFLT' script should get the lookup
  // as well.
  if (aScriptTag != LayoutTag("latn"))
    return;
  TOpenTypeFeatureScript* dflt = fScripts->FindByTag(LayoutTag("DFLT"));
  if (!dflt)
    return;
  TOpenTypeFeatureLanguage& dfltDefault = dflt->ForceLanguage(0);
  if (TOpenTypeFeature* existing = dfltDefault.Features().FindByTag(aFeatureTag)) {
    // 'DFLT' already has the feature in its default language system, so its own features are
    // extended and the one from 'latn' is not shared with it.
    addToExisting(*dflt, *existing);
    return;
  }
  // Here both scripts refer to the same feature object, so a later change of its lookups shows in
  // both.
  dfltDefault.Features().AddRef(*carried);
  for (TOpenTypeFeatureLanguage* language : dflt->Languages().Values()) {
    if (TOpenTypeFeature* feature = language->Features().FindByTag(aFeatureTag))
      addTo(*feature);
    else
      language->Features().AddRef(*carried);
  }
}

void TOpenTypeFeatureSet::AddLookupToFeature(TOpenTypeFeatureTagRec aFeatureTag, TAbstractFeatureSetLookup& aLookup,
                                             int32_t aDirection) {
  // Works on the scripts that exist and match the direction; no script is created, so a model
  // without a matching one stays unchanged.
  for (TOpenTypeFeatureScript* script : fScripts->Values()) {
    if (!ScriptMatchesDirection(script->Tag(), aDirection))
      continue;
    // One new feature serves every language system of the script that lacks one.
    TOpenTypeFeature* created = nullptr;
    auto add = [&](TOpenTypeFeatureLanguage& aLanguage) {
      TOpenTypeFeature* feature = aLanguage.Features().FindByTag(aFeatureTag);
      if (!feature) {
        if (!created) {
          created = &AddFeature(aFeatureTag, false);
          fFeatures->ForceUniqueName(*created);
        }
        feature = created;
        aLanguage.Features().AddRef(*feature);
      }
      if (!feature->Lookups().Contains(&aLookup))
        feature->Lookups().AddRef(aLookup);
    };
    // The default language system is created if need be and handled first; the further ones then
    // reuse the feature made for it.
    add(script->ForceLanguage(0));
    for (TOpenTypeFeatureLanguage* language : script->Languages().Values())
      add(*language);
  }
}

// --- Finding --------------------------------------------------------------------------------

TOpenTypeFeature* TOpenTypeFeatureSet::FindFeature(uint32_t aScriptTag, uint32_t aLanguageTag,
                                                   TOpenTypeFeatureTagRec aFeatureTag) {
  TOpenTypeFeatureScript* script = fScripts->FindByTag(aScriptTag);
  if (!script)
    return nullptr;
  return script->ForceLanguage(aLanguageTag).Features().FindByTag(aFeatureTag);
}

int32_t TOpenTypeFeatureSet::GetMaxContext() const { return fLookups->GetMaxContext(); }

// --- Deleting, removing, replacing --------------------------------------------------------

namespace {

// The default language system is not part of Languages() and may be null, so it needs a visit of
// its own. Calls come in the order default first, then the others, script by script.
template <class F>
void ForEachLanguage(const TOpenTypeFeatureScriptList& aScripts, F aCall) {
  for (TOpenTypeFeatureScript* script : aScripts.Values()) {
    if (TOpenTypeFeatureLanguage* language = script->DefaultLanguage())
      aCall(*language);
    for (TOpenTypeFeatureLanguage* language : script->Languages().Values())
      aCall(*language);
  }
}

} // namespace

// References in language systems and variations must be gone before the feature list lets go of
// the feature. aFeature is not to be used after the call.
void TOpenTypeFeatureSet::DeleteFeature(TOpenTypeFeature& aFeature) {
  ForEachLanguage(*fScripts, [&](TOpenTypeFeatureLanguage& l) { l.Features().RemoveAll(aFeature); });
  fVariations->DeleteFeature(aFeature);
  fFeatures->Remove(&aFeature);
  RefreshCounters();
}

// Takes the feature out of the language systems only; it stays in the feature list, and variations
// keep referring to it.
void TOpenTypeFeatureSet::RemoveFeature(TOpenTypeFeature& aFeature) {
  ForEachLanguage(*fScripts, [&](TOpenTypeFeatureLanguage& l) { l.Features().RemoveAll(aFeature); });
  RefreshCounters();
}

void TOpenTypeFeatureSet::DeleteLanguage(TOpenTypeFeatureLanguage& aLanguage) {
  TOpenTypeFeatureLanguageList* parent = aLanguage.Parent();
  // A language system sits either in the list of its script or in the separate place for the
  // default one. In the second case it is not found in the list, and the way to the script leads
  // over the list's own parent.
  if (parent && parent->Contains(&aLanguage)) {
    parent->Remove(&aLanguage);
  } else if (parent && parent->Parent() && parent->Parent()->DefaultLanguage() == &aLanguage) {
    // Releasing hands over ownership, and the reset then frees the language system.
    parent->Parent()->ReleaseDefaultLanguage().reset();
  }
  RefreshCounters();
}

void TOpenTypeFeatureSet::DeleteScript(TOpenTypeFeatureScript& aScript) {
  // Remove gives a negative index when the script is not in this model; nothing changed then, and
  // the counters stay valid.
  if (fScripts->Remove(&aScript) >= 0)
    RefreshCounters();
}

void TOpenTypeFeatureSet::DeleteVariation(TOpenTypeFeatureVariation& aVariation) {
  if (fVariations->Remove(&aVariation) >= 0)
    RefreshCounters();
}

// Compares variations in pairs, axis by axis, and cuts ranges that overlap. The shared part ends
// up with the lookups of both, and the parts outside keep their own. For P from 0.2 to 0.6 and Q
// from 0.4 to 0.8 the result is P 0.2 to 0.4, Q 0.4 to 0.6 with the lookups of both, and a new
// variation 0.6 to 0.8 with those of Q. Variations that end up with equal conditions are joined at
// the end.
void TOpenTypeFeatureSet::SplitOverlappingVariations() {
  // Limits closer than this count as equal, so rounding does not produce tiny leftover ranges.
  auto same = [](double a, double b) { return std::abs(a - b) <= 1e-7; };
  // B's lookups appended to A: those of the first substitute features.
  auto append = [](TOpenTypeFeatureVariation& aFrom, TOpenTypeFeatureVariation& aTo) {
    if (aFrom.Substitutions().Count() == 0 || aTo.Substitutions().Count() == 0)
      return;
    TOpenTypeFeature* from = aFrom.Substitutions().Items(0).FeatureTo;
    TOpenTypeFeature* to = aTo.Substitutions().Items(0).FeatureTo;
    if (!from || !to)
      return;
    // A copy of the references, so that the loop does not walk a list it may be adding to.
    const std::vector<TAbstractFeatureSetLookup*> lookups = from->Lookups().Values();
    for (TAbstractFeatureSetLookup* lookup : lookups)
      to->Lookups().AddRef(*lookup);
  };
  auto setRange = [](TVarCondition& aCondition, double aMin, double aMax) {
    aCondition.SetMinValue(aMin);
    aCondition.SetMaxValue(aMax);
  };
  // Copies all conditions of a variation, gives one axis a new range, and hands the lookups to the
  // variation with exactly these conditions, which is created when there is none.
  auto splitOff = [&](TOpenTypeFeatureVariation& aVariation, TVariationAxis* aAxis, double aMin, double aMax) {
    TVarConditions conditions(*this, true);
    conditions.Assign(aVariation.Conditions());
    if (TVarCondition* c = conditions.FindByAxis(aAxis))
      setRange(*c, aMin, aMax);
    TOpenTypeFeatureVariation* target = fVariations->FindByConditions(conditions);
    if (!target) {
      target = &fVariations->AddVariation();
      target->Conditions().Assign(conditions);
      if (aVariation.Substitutions().Count() > 0) {
        TVarFeatureSubstitution& first = aVariation.Substitutions().Items(0);
        // The new piece needs a substitute feature of its own. With a shared one, lookups added
        // later for one range would also act in the other. It starts empty and is filled by the
        // append below.
        TOpenTypeFeature& substitute = AddFeature(first.FeatureTo ? first.FeatureTo->Tag() : TOpenTypeFeatureTagRec{}, false);
        fFeatures->ForceUniqueName(substitute);
        target->Substitutions().AddSubstitution(first.FeatureFrom, &substitute);
      }
    }
    append(aVariation, *target);
  };
  TVariationAxes& axes = fOwner.VariationAxes();
  // Both counts are read again in each round, so pieces split off on the way are compared as well.
  for (int32_t p = 0; p < fVariations->Count(); ++p)
    for (int32_t q = p + 1; q < fVariations->Count(); ++q)
      for (int32_t x = 0; x < axes.Used(); ++x) {
        TOpenTypeFeatureVariation& P = fVariations->Items(p);
        TOpenTypeFeatureVariation& Q = fVariations->Items(q);
        TVariationAxis* axis = &axes.Items(x);
        TVarCondition* cp = P.Conditions().FindByAxis(axis);
        TVarCondition* cq = Q.Conditions().FindByAxis(axis);
        // A pair is cut only on an axis that both have a condition for and where the ranges
        // overlap.
        if (!cp || !cq || !cp->Overlaps(*cq))
          continue;
        const double a = cp->MinValue(), b = cp->MaxValue(), c = cq->MinValue(), d = cq->MaxValue();
        if (same(a, c)) {
          // The ranges agree on this axis, so there is nothing to cut. Variations equal on all
          // axes are joined further down.
          if (same(b, d))
            continue;
          if (d > b) {
            // Same start, Q longer: P 0 to 0.5 and Q 0 to 1 leave Q with 0.5 to 1, and P, now the
            // shared part, gains Q's lookups.
            setRange(*cq, b, d);
            append(Q, P);
          } else {
            // The mirror case: P keeps what lies beyond Q, and Q becomes the shared part.
            setRange(*cp, d, b);
            append(P, Q);
          }
        } else if (c > a) {
          if (same(d, b)) {
            // P starts earlier and both end together: P 0 to 1 and Q 0.5 to 1 leave P with 0 to
            // 0.5, and Q is the shared part.
            setRange(*cp, a, c);
          } else if (d > b) {
            // The end of Q is split off before Q takes P's lookups; done later, the new piece
            // would carry them too.
            splitOff(Q, axis, b, d);
            setRange(*cq, c, b);
            setRange(*cp, a, c);
          } else {
            // Q lies inside P: P 0 to 1 and Q 0.3 to 0.6 give P 0 to 0.3, a new piece 0.6 to 1,
            // and Q unchanged as the shared part.
            splitOff(P, axis, d, b);
            setRange(*cp, a, c);
          }
          append(P, Q);
        } else {
          if (same(d, b)) {
            // Q starts earlier and both end together, so Q keeps the part before P.
            setRange(*cq, c, a);
          } else if (d > b) {
            // P lies inside Q: the end of Q becomes a new piece, Q keeps its beginning, and P is
            // the shared part.
            splitOff(Q, axis, b, d);
            setRange(*cq, c, a);
          } else {
            // Q starts and ends earlier: with Q 0 to 0.6 and P 0.3 to 1, the new piece is 0.6 to
            // 1, P shrinks to 0.3 to 0.6 and Q to 0 to 0.3.
            splitOff(P, axis, d, b);
            setRange(*cp, a, d);
            setRange(*cq, c, a);
          }
          append(Q, P);
        }
      }
  // Joins variations with matching conditions into the earlier one. The inner loop runs backwards
  // because deleting an entry moves those behind it.
  for (int32_t p = 0; p < fVariations->Count(); ++p)
    for (int32_t q = fVariations->Count() - 1; q > p; --q) {
      TOpenTypeFeatureVariation& P = fVariations->Items(p);
      TOpenTypeFeatureVariation& Q = fVariations->Items(q);
      if (!Q.Conditions().Matches(P.Conditions()))
        continue;
      append(Q, P);
      fVariations->Delete(q);
    }
}

// Drops the references to the lookup from features and from other lookups. The lookup itself stays
// in the model.
void TOpenTypeFeatureSet::RemoveLookup(TAbstractFeatureSetLookup& aLookup) {
  fFeatures->RemoveLookup(aLookup);
  fLookups->RemoveLookup(aLookup);
  RefreshCounters();
}

// The references go first, then the lookup; aLookup is not to be used after the call.
void TOpenTypeFeatureSet::DeleteLookup(TAbstractFeatureSetLookup& aLookup) {
  RemoveLookup(aLookup);
  fLookups->Remove(&aLookup);
}

// An unknown name is ignored.
void TOpenTypeFeatureSet::DeleteLookup(std::string_view aName) {
  if (TAbstractFeatureSetLookup* lookup = fLookups->FindByName(aName))
    DeleteLookup(*lookup);
}

void TOpenTypeFeatureSet::RemoveEmptyLookups() {
  // Subtables first: a lookup that loses its last one here is then caught by the second step.
  fLookups->DeleteEmptySubTables();
  fLookups->DeleteEmptyLookups();
}

void TOpenTypeFeatureSet::RemoveClass(TGlyphClass& aClass) {
  // Single classes are left untouched.
  if (aClass.IsSingleClass())
    return;
  // Lookups let go of the class before the last line takes it out of the model. aClass is not to
  // be used after that.
  fLookups->RemoveClass(aClass);
  // The attach and filter lists only point at classes: they must not keep a freed one.
  fAttachClasses->RemoveAll(aClass);
  fFilterClasses->RemoveAll(aClass);
  fGlyphClasses->Remove(&aClass);
}

void TOpenTypeFeatureSet::BreakClass(TGlyphClass& aClass) {
  if (aClass.IsSingleClass())
    return;
  fLookups->BreakClass(aClass);
}

void TOpenTypeFeatureSet::BreakReferencedClasses() {
  // Breaking one class may take more than one out of the list, hence the second look at the count
  // before each access.
  for (int32_t i = fGlyphClasses->Count() - 1; i >= 0; --i)
    if (i < fGlyphClasses->Count())
      BreakClass(fGlyphClasses->Items(i));
}

void TOpenTypeFeatureSet::DeleteEmptyGlyphClasses() {
  // Backwards, because deleting an entry moves those behind it. As in RemoveClass, the users are
  // cleared before the class goes.
  for (int32_t i = fGlyphClasses->Count() - 1; i >= 0; --i) {
    TGlyphClass& item = fGlyphClasses->Items(i);
    if (item.Glyphs().Count() != 0)
      continue;
    fLookups->RemoveClass(item);
    fAttachClasses->RemoveAll(item);
    fFilterClasses->RemoveAll(item);
    fGlyphClasses->Delete(i);
  }
}

void TOpenTypeFeatureSet::ReplaceFeature(TOpenTypeFeature& aOld, TOpenTypeFeature& aNew) {
  ForEachLanguage(*fScripts, [&](TOpenTypeFeatureLanguage& l) {
    TOpenTypeFeatureReferenceList& features = l.Features();
    // The new feature takes the place of the old one, so A, old, B becomes A, new, B. If the new
    // one is already in the list it stays where it is and no second reference is added. The old
    // feature remains in the model.
    const int32_t at = features.IndexOf(&aOld);
    if (at < 0)
      return;
    features.RemoveAll(aOld);
    if (!features.Contains(&aNew))
      features.InsertRef(std::min(at, features.Count()), aNew);
  });
  fVariations->ReplaceFeature(aOld, aNew);
}

void TOpenTypeFeatureSet::ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew,
                                        bool aRecursive, bool aSwap) {
  // Lookups are applied in the order of the lookup list, so aSwap lets the new lookup take over
  // the old one's turn. It needs both to be in the list.
  if (aSwap) {
    const int32_t a = fLookups->IndexOf(&aOld);
    const int32_t b = fLookups->IndexOf(&aNew);
    if (a >= 0 && b >= 0)
      fLookups->Exchange(a, b);
  }
  for (TOpenTypeFeature* feature : fFeatures->Values()) {
    TFeatureSetLookupReferenceList& lookups = feature->Lookups();
    const int32_t at = lookups.IndexOf(&aOld);
    if (at < 0)
      continue;
    lookups.RemoveAll(aOld);
    if (!lookups.Contains(&aNew))
      lookups.InsertRef(std::min(at, lookups.Count()), aNew);
  }
  // Features have been dealt with above; this also changes the references that lookups hold to one
  // another.
  if (aRecursive)
    fLookups->ReplaceLookup(aOld, aNew);
}

void TOpenTypeFeatureSet::ResolveReferences(TLookupList& aLookups) {
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values())
    lookup->ResolveLookupReferences(&aLookups);
}

// --- Copying and comparing ----------------------------------------------------------------

void TOpenTypeFeatureSet::AssignRC14(const TOpenTypeFeatureSet& aSource) { AssignParts(aSource, false); }

// Merging concerns the anchor classes and glyph anchors. Scripts, features, lookups, classes,
// parameters and variations are replaced, just as in AssignRC14.
void TOpenTypeFeatureSet::Merge(const TOpenTypeFeatureSet& aSource) { AssignParts(aSource, true); }

void TOpenTypeFeatureSet::AssignParts(const TOpenTypeFeatureSet& aSource, bool aMergeAnchors) {
  // Copying from itself would empty the source before it is read.
  if (&aSource == this)
    return;
  BeginUpdate();
  try {
    aSource.RebuildIds();
    fScripts->Clear();
    fVariations->Clear();
    fFeatures->Clear();
    fLookups->Clear();
    fAttachClasses->Clear();
    fFilterClasses->Clear();
    // The glyph anchors refer to the anchor classes: replaced classes are
    // let go only once no anchor set names them.
    if (aMergeAnchors) {
      fAnchorClasses->Merge(*aSource.fAnchorClasses);
    } else {
      fGlyphAnchors->Clear();
      fAnchorClasses->Assign(*aSource.fAnchorClasses);
    }
    // Copied in the opposite order of use: classes, lookups, features, scripts. What an item
    // refers to is thus there before the item arrives.
    fGlyphClasses->Assign(*aSource.fGlyphClasses);
    fLookups->Assign(*aSource.fLookups);
    fFeatures->Assign(*aSource.fFeatures);
    fScripts->Assign(*aSource.fScripts);
    fFeatureParams->Assign(*aSource.fFeatureParams);
    fVariations->Assign(*aSource.fVariations);
    if (aMergeAnchors)
      fGlyphAnchors->Merge(*aSource.fGlyphAnchors);
    else
      fGlyphAnchors->Assign(*aSource.fGlyphAnchors);
  } catch (...) {
    // The update must be closed on failure too, or the count would stay raised and the counters
    // would no longer be refreshed. The model may be left partly copied.
    EndUpdate();
    throw;
  }
  EndUpdate();
}

// Two models are equal when their saved parts agree byte for byte, so the order of items matters
// as well as their content. Both are renumbered first, so that ids left from earlier edits make no
// difference. The comparison ends at the first part that differs.
bool TOpenTypeFeatureSet::EqualContent(const TOpenTypeFeatureSet& aSource) const {
  RebuildIds();
  aSource.RebuildIds();
  auto same = [](const auto& aWrite) {
    TMemoryStream a;
    TMemoryStream b;
    aWrite(a, b);
    // The sizes are compared first, which keeps memcmp within both buffers.
    return a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), size_t(a.Size())) == 0;
  };
  return same([&](TStream& a, TStream& b) {
           fAnchorClasses->SaveToStreamRC14(a);
           aSource.fAnchorClasses->SaveToStreamRC14(b);
         }) &&
         same([&](TStream& a, TStream& b) {
           fGlyphAnchors->SaveToProjectStream(a);
           aSource.fGlyphAnchors->SaveToProjectStream(b);
         }) &&
         same([&](TStream& a, TStream& b) {
           fGlyphClasses->SaveToProjectStream(a);
           aSource.fGlyphClasses->SaveToProjectStream(b);
         }) &&
         same([&](TStream& a, TStream& b) {
           fFeatures->SaveToProjectStream(a);
           aSource.fFeatures->SaveToProjectStream(b);
         }) &&
         same([&](TStream& a, TStream& b) {
           fScripts->SaveToProjectStream(a);
           aSource.fScripts->SaveToProjectStream(b);
         }) &&
         same([&](TStream& a, TStream& b) {
           fFeatureParams->SaveToProjectStream(a);
           aSource.fFeatureParams->SaveToProjectStream(b);
         }) &&
         same([&](TStream& a, TStream& b) {
           fVariations->SaveToProjectStream(a);
           aSource.fVariations->SaveToProjectStream(b);
         }) &&
         same([&](TStream& a, TStream& b) {
           fLookups->SaveToProjectStream(a);
           aSource.fLookups->SaveToProjectStream(b);
         });
}

// --- Masters ----------------------------------------------------------------------------------

void TOpenTypeFeatureSet::ForceDefault(TFontMaster& aMaster) {
  fLookups->ForceDefault(aMaster);
  fGlyphAnchors->ForceDefault(aMaster);
}

void TOpenTypeFeatureSet::ForceIntersections() {
  fLookups->ForceIntersections();
  fGlyphAnchors->ForceIntersections();
}

// The store lets go of the master too: it would otherwise keep layers of a
// freed master.
void TOpenTypeFeatureSet::DeleteMaster(TFontMaster& aMaster) {
  fLookups->DeleteMaster(aMaster);
  fGlyphAnchors->DeleteMaster(aMaster);
}

void TOpenTypeFeatureSet::DeleteVarLayers() {
  fLookups->DeleteVarLayers();
  fGlyphAnchors->DeleteVarLayers();
  fVariations->Clear();
}

void TOpenTypeFeatureSet::Reinterpolate(TFontMaster& aMaster) {
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values())
    lookup->Reinterpolate(aMaster);
  fGlyphAnchors->Reinterpolate(aMaster);
}

void TOpenTypeFeatureSet::ImportMaster(TFontMaster& aDstMaster, TOpenTypeFeatureSet& aSource,
                                       TFontMaster& aSrcMaster) {
  fGlyphAnchors->ImportMaster(aDstMaster, *aSource.fGlyphAnchors, aSrcMaster);
  for (TAbstractFeatureSetLookup* source : aSource.fLookups->Values()) {
    TAbstractFeatureSetLookup* target = fLookups->FindByName(source->Name());
    // Lookups are paired by name and must also agree in kind, since the values are taken over from
    // a lookup of the same kind. Those without a partner keep their values.
    if (target && target->GetLookupKind() == source->GetLookupKind())
      target->ImportMasterValues(aDstMaster, *source, aSrcMaster);
  }
}

// --- Passes -------------------------------------------------------------------------------------

void TOpenTypeFeatureSet::Optimize() {
  // The update keeps the counters from being recomputed during the pass; EndUpdate does it once
  // afterwards, unless an outer update is still open.
  BeginUpdate();
  fLookups->UpdateSubTableReferences();
  EndUpdate();
}

void TOpenTypeFeatureSet::PrepareAfterLoad() { TOpenTypeFeatureSetOptimizer(*this).OptimizeAfterFontLoad(); }

void TOpenTypeFeatureSet::PrepareAfterCompile() { TOpenTypeFeatureSetOptimizer(*this).OptimizeAfterFontCompile(); }

void TOpenTypeFeatureSet::PrepareBeforeSplit() { TOpenTypeFeatureSetOptimizer(*this).OptimizeBeforeSplit(); }

void TOpenTypeFeatureSet::OptimizeAfterGenerate() {
  BeginUpdate();
  try {
    // OpenType expects features and scripts in the order of their tags.
    fFeatures->SortByTag();
    fScripts->SortByTag();
    TOpenTypeFeatureSetOptimizer(*this).OptimizeForSave();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TOpenTypeFeatureSet::CleanUp() { TOpenTypeFeatureSetOptimizer(*this).OptimizeGeneric(); }

void TOpenTypeFeatureSet::AutoClass() {
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values())
    lookup->AutoClass();
}

void TOpenTypeFeatureSet::SortLookupItems() {
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values())
    lookup->SortItems();
}

void TOpenTypeFeatureSet::CheckRanges() { fLookups->CheckRanges(); }

void TOpenTypeFeatureSet::ForceFeatureLookupOrder() {
  // The lookup list of the model is passed in as the order that the references of each feature
  // have to follow.
  for (TOpenTypeFeature* feature : fFeatures->Values())
    feature->Lookups().ForceFeatureLookupOrder(*fLookups);
}

void TOpenTypeFeatureSet::PrepareForGlyphDeletion() {
  RebuildIds();
  // Classes are flagged before the lookups that use them.
  fGlyphClasses->CalculateClassDeletionFlags();
  fLookups->CalculateDeletionFlags();
}

// Relies on flags worked out beforehand by PrepareForGlyphDeletion; the lists below are filtered
// by them.
void TOpenTypeFeatureSet::DeleteMarkedGlyphs() {
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values())
    lookup->DeleteMarkedGlyphs();
  // Classes about to be freed leave the attach and filter lists first.
  for (TGlyphClassReferenceList* list : {fAttachClasses.get(), fFilterClasses.get()})
    for (int32_t i = list->Count() - 1; i >= 0; --i)
      if (list->Items(i).Flags().Contains(kgfMarkedForDeletion))
        list->Delete(i);
  fGlyphClasses->CleanClasses({gcfDeleteMarked});
  fGlyphAnchors->DeleteMarkedGlyphs();
}

// The steps depend on their order: sorting and optimizing settle which items there are, then
// variations and lookups are prepared, and lookups are split last.
void TOpenTypeFeatureSet::PrepareForSave() {
  BeginUpdate();
  try {
    fFeatures->SortByTag();
    fScripts->SortByTag();
    TOpenTypeFeatureSetOptimizer(*this).OptimizeForSave();
    fVariations->PrepareForFontSave();
    // The class list may have changed in the optimizer, so classes are renumbered before the
    // lookups are prepared.
    fGlyphClasses->RebuildIds();
    fLookups->PrepareForFontSave();
    fLookups->AutoSplit();
    // Splitting can change the lookup list, so the final ids are given out after it.
    RebuildIds();
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TOpenTypeFeatureSet::SaveToFontStream(TStream& aStream) { TOpenTypeFeatureSetWriter(*this).SaveToStream(aStream); }

void TOpenTypeFeatureSet::SaveToFontGDEFStream(TStream& aStream) {
  TGDEFOpenTypeFeatureSetWriter(*this).SaveToStream(aStream);
}

// --- Layout explorer ------------------------------------------------------------------------

void TOpenTypeFeatureSet::BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph,
                                        const TGlyphClass* aClass) const {
  // Without a glyph the class part is left out, and the lookups are searched with a null glyph.
  if (aGlyph)
    fGlyphClasses->BuildExplorer(aGroup, *aGlyph);
  for (const TAbstractFeatureSetLookup* lookup : fLookups->Values()) {
    TOTLFExplorerGroup& group = aGroup.Add<TOTLFExplorerGroup>(lookup->DisplayNameEx());
    lookup->BuildExplorer(group, aGlyph, aClass);
    group.RemoveUnused();
    // The group was added before it was known whether anything would go in. It is the last entry,
    // so an empty one can be dropped from the end.
    if (group.IsEmpty())
      aGroup.Delete(aGroup.Count() - 1);
  }
}

// --- Naming, counters and flags -------------------------------------------------------------

void TOpenTypeFeatureSet::CreatePrettyNamesEx(bool aForce, bool aSort) {
  if (aSort) {
    fScripts->SortByName();
    fScripts->SortScriptLanguagesByName();
    fFeatures->SortByNaturalName();
  }
  fFeatures->CreatePrettyNames(aForce);
  fLookups->CreatePrettyNames(aForce);
}

void TOpenTypeFeatureSet::ForceValidNames() {
  fFeatures->ForceValidNames();
  fLookups->ForceValidNames();
  fAnchorClasses->ForceValidNames();
  fGlyphClasses->ForceValidNames();
}

void TOpenTypeFeatureSet::ClearReferences() {
  fLookups->ClearReferences();
  fFeatures->ClearReferences();
  fGlyphClasses->ClearReferences();
}

// All counters start from zero, then the walk begins at scripts and variations. A feature or
// lookup that neither of them reaches stays at zero.
void TOpenTypeFeatureSet::UpdateReferenceCounters() {
  fFeatures->ClearReferences();
  fLookups->ClearReferences();
  fGlyphClasses->ClearReferences();
  fGlyphAnchors->ClearReferences();
  fScripts->ReferenceFeatures();
  fScripts->ReferenceLookups();
  fVariations->ReferenceFeatures();
  fVariations->ReferenceLookups();
  fLookups->ReferenceAnchors();
}

// Recounts the anchors alone; the counters of features, lookups and classes are not touched.
void TOpenTypeFeatureSet::UpdateReferenceAnchorCounters() {
  fGlyphAnchors->ClearReferences();
  fLookups->ReferenceAnchors();
}

void TOpenTypeFeatureSet::MarkGlyphFlags(bool aRecalcOTType) {
  // Marks from an earlier run are removed first, since the passes below only add marks.
  for (int32_t i = 0; i < fOwner.Count(); ++i)
    fOwner.Glyphs(i).DoFlagChange({}, {gfOTLFGPOS, gfOTLFGSUB});
  // The container's pass finds component glyphs by name through its fast
  // name index; glyph by glyph each search would walk the whole font.
  fOwner.InitOTTypeCalc(aRecalcOTType);
  // Recounted from scripts and variations, so that lookups used by neither stand at zero when
  // marking starts.
  fLookups->ClearReferences();
  fScripts->ReferenceLookups();
  fVariations->ReferenceLookups();
  // Each pass can only mark glyphs not marked before, so the number of
  // glyphs bounds the passes.
  for (int32_t pass = 0; pass <= fOwner.Count(); ++pass)
    if (fLookups->MarkGlyphFlags() == 0)
      break;
}

namespace {

// The tag that names a glyph better of the two: the first of the preferred
// tags that is either of them, else the first.
std::string PreferredTag(const std::string& aFirst, const std::string& aSecond) {
  // Built on the first call and kept. The position in the list is the rank: "ss01" and "smcp" give
  // "smcp", "kern" and "ss01" give "ss01", while "kern" and "mark" are both missing and give the
  // first, "kern".
  static const std::vector<std::string> kPreferred = [] {
    std::vector<std::string> tags = {"liga", "dlig", "hlig", "rlig", "smcp", "pcap", "c2sc", "c2pc",
                                     "sups", "subs", "tnum", "onum", "numr", "case", "lnum", "pnum",
                                     "dnom", "frac", "salt", "init", "fina", "medi", "isol", "locl"};
    char text[16];
    for (int i = 0; i <= 99; ++i) {
      std::snprintf(text, sizeof text, "ss%.2d", i);
      tags.emplace_back(text);
    }
    for (int i = 1; i <= 99; ++i) {
      std::snprintf(text, sizeof text, "cv%.2d", i);
      tags.emplace_back(text);
    }
    return tags;
  }();
  for (const std::string& tag : kPreferred)
    if (tag == aFirst || tag == aSecond)
      return tag;
  return aFirst;
}

} // namespace

// Lets each lookup add what it knows about the glyph, then derives a name suffix from the features
// that use the lookup. The result is true when at least one lookup had something to add.
bool TOpenTypeFeatureSet::GetSuggestedGlyphNameInfo(TGlyphNameData& aData) {
  bool result = false;
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values()) {
    if (!lookup->GetSuggestedGlyphNameInfo(aData))
      continue;
    std::string suffix;
    for (TOpenTypeFeature* feature : fFeatures->Values()) {
      // The lookup counters serve as scratch space: cleared and counted for one feature alone, a
      // positive count says that this feature reaches the lookup. Their earlier values are lost.
      fLookups->ClearReferences();
      feature->ReferenceLookups(true);
      if (lookup->RefCount() <= 0)
        continue;
      const std::string tag = feature->Tag().Tag();
      // Keeps the best tag so far. With features 'kern', 'ss01' and 'smcp' the suffix goes from
      // "kern" to "ss01" to "smcp".
      suffix = suffix.empty() ? tag : (suffix == tag ? suffix : PreferredTag(suffix, tag));
    }
    aData.SetSuffix(suffix);
    result = true;
  }
  aData.SortByPreferredPrefix();
  return result;
}

// --- Project block -------------------------------------------------------------------------

namespace {

// The version written by SaveToProjectStreamEx and the highest one that loading accepts.
constexpr int32_t kProjectVersion = 12;
// The section numbers below are positions in the stored offset table and so part of the format.
// They also set the order of loading.
constexpr int32_t kSections = 8;
constexpr int32_t kAnchorClassesSection = 0;
constexpr int32_t kGlyphAnchorsSection = 1;
constexpr int32_t kGlyphClassesSection = 2;
constexpr int32_t kLookupsSection = 3;
constexpr int32_t kFeaturesSection = 4;
constexpr int32_t kScriptsSection = 5;
constexpr int32_t kFeatureParamsSection = 6;
constexpr int32_t kVariationsSection = 7;

} // namespace

// Writes the version, a table of eight offsets and then the sections. Offsets count from the start
// of the table, so the first section lies at 8 * 4 = 32 and 0 is free to mean "not present".
void TOpenTypeFeatureSet::SaveToProjectStreamEx(TStream& aStream) const {
  WriteInt32(aStream, kProjectVersion);
  RebuildIds();
  const int64_t start = aStream.Position();
  std::array<int32_t, kSections> offsets{};
  // Holds the place of the table; the real offsets are known only after the sections have been
  // written.
  for (int32_t i = 0; i < kSections; ++i)
    WriteInt32(aStream, 0);
  auto section = [&](int32_t aIndex, bool aPresent, const auto& aWrite) {
    if (!aPresent)
      return;
    offsets[size_t(aIndex)] = static_cast<int32_t>(aStream.Position() - start);
    aWrite();
  };
  section(kAnchorClassesSection, fAnchorClasses->Count() > 0, [&] { fAnchorClasses->SaveToStreamRC14(aStream); });
  section(kGlyphAnchorsSection, fGlyphAnchors->Count() > 0, [&] { fGlyphAnchors->SaveToProjectStream(aStream); });
  section(kGlyphClassesSection, fGlyphClasses->Count() > 0, [&] { fGlyphClasses->SaveToProjectStream(aStream); });
  section(kLookupsSection, fLookups->Count() > 0, [&] { fLookups->SaveToProjectStream(aStream); });
  section(kFeaturesSection, fFeatures->Count() > 0, [&] { fFeatures->SaveToProjectStream(aStream); });
  section(kScriptsSection, fScripts->Count() > 0, [&] { fScripts->SaveToProjectStream(aStream); });
  // The parameters are written in any case, unlike the other sections, which are left out when
  // empty.
  section(kFeatureParamsSection, true, [&] { fFeatureParams->SaveToProjectStream(aStream); });
  section(kVariationsSection, fVariations->Count() > 0, [&] { fVariations->SaveToProjectStream(aStream); });
  const int64_t end = aStream.Position();
  // Goes back to fill in the table, then returns to the end so that whatever the caller writes
  // next follows the block.
  aStream.SetPosition(start);
  for (int32_t offset : offsets)
    WriteInt32(aStream, offset);
  aStream.SetPosition(end);
}

// The plain form without version or offset table. The order of the parts is the one that
// LoadFromProjectStreamRC14 reads.
void TOpenTypeFeatureSet::SaveToProjectStream(TStream& aStream) const {
  RebuildIds();
  fAnchorClasses->SaveToStreamRC14(aStream);
  fGlyphAnchors->SaveToProjectStream(aStream);
  fGlyphClasses->SaveToProjectStream(aStream);
  fLookups->SaveToProjectStream(aStream);
  fFeatures->SaveToProjectStream(aStream);
  fScripts->SaveToProjectStream(aStream);
  fFeatureParams->SaveToProjectStream(aStream);
  fVariations->SaveToProjectStream(aStream);
}

void TOpenTypeFeatureSet::LoadFromProjectStreamEx(TStream& aStream) {
  const int32_t version = ReadInt32Checked(aStream);
  // Versions 2 to 12 are accepted. The error shows the number in hexadecimal, so 13 appears as
  // 0000000D.
  if (version < 2 || version > kProjectVersion) {
    char text[64];
    std::snprintf(text, sizeof text, "Unsupported OpenType feature format %.8X", static_cast<unsigned>(version));
    RaiseError(text);
  }
  // 2 to 10 have the parts in sequence without anchors and variations, 11 has all parts in
  // sequence, and 12 has the offset table.
  if (version <= 10)
    LoadFromProjectStreamRC13(aStream, static_cast<uint32_t>(version));
  else if (version == 11)
    LoadFromProjectStreamRC14(aStream);
  else
    LoadFromProjectStreamRecent(aStream);
}

void TOpenTypeFeatureSet::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  fGlyphClasses->LoadFromProjectStream(aStream, aVersion);
  fLookups->LoadFromProjectStream(aStream, aVersion);
  fFeatures->LoadFromProjectStream(aStream, aVersion);
  fScripts->LoadFromProjectStream(aStream, aVersion);
  // Feature parameters are present from version 9 on, in their older form.
  if (aVersion > 8)
    fFeatureParams->LoadFromProjectStreamRC13(aStream);
}

void TOpenTypeFeatureSet::LoadFromProjectStreamRC14(TStream& aStream) {
  // The parts follow each other without lengths or markers, so each load has to end exactly where
  // the next part begins.
  Clear(true);
  fAnchorClasses->LoadFromStreamRC14(aStream);
  fGlyphAnchors->LoadFromStreamRC14(aStream);
  fGlyphClasses->LoadFromProjectStream(aStream, 11);
  fLookups->LoadFromProjectStream(aStream, 11);
  fFeatures->LoadFromProjectStream(aStream, 11);
  fScripts->LoadFromProjectStream(aStream, 11);
  fFeatureParams->LoadFromProjectStream(aStream);
  fVariations->LoadFromProjectStream(aStream, 11);
}

void TOpenTypeFeatureSet::LoadFromProjectStreamRecent(TStream& aStream) {
  const uint32_t v = kProjectVersion;
  Clear(true);
  // Taken after the version number, which the caller has read, so it is the same base that the
  // offsets were counted from when saving.
  const int64_t start = aStream.Position();
  std::array<int32_t, kSections> offsets{};
  for (int32_t& offset : offsets)
    offset = ReadInt32Checked(aStream);
  // Sections are loaded by number, not by their place in the stream, so classes come before
  // lookups, lookups before features and features before scripts. A missing section leaves its
  // list empty after the Clear above.
  for (int32_t i = kAnchorClassesSection; i < kSections; ++i) {
    if (offsets[size_t(i)] <= 0)
      continue;
    SeekChecked(aStream, start + offsets[size_t(i)]);
    switch (i) {
    case kAnchorClassesSection: fAnchorClasses->LoadFromStreamRC14(aStream); break;
    case kGlyphAnchorsSection: fGlyphAnchors->LoadFromStreamRC14(aStream); break;
    case kGlyphClassesSection: fGlyphClasses->LoadFromProjectStream(aStream, v); break;
    case kLookupsSection: fLookups->LoadFromProjectStream(aStream, v); break;
    case kFeaturesSection: fFeatures->LoadFromProjectStream(aStream, v); break;
    case kScriptsSection: fScripts->LoadFromProjectStream(aStream, v); break;
    case kFeatureParamsSection: fFeatureParams->LoadFromProjectStream(aStream); break;
    case kVariationsSection: fVariations->LoadFromProjectStream(aStream, v); break;
    default: break;
    }
  }
}

// --- Undo ---------------------------------------------------------------------------------------

void TOpenTypeFeatureSet::SaveToUndoStream(TStream& aStream) {
  // Brings the ids and deletion flags up to date before the state is written, which is why this
  // method is not const.
  PrepareForGlyphDeletion();
  fGlyphClasses->SaveToUndoStream(aStream);
  fLookups->SaveToUndoStream(aStream);
  fGlyphAnchors->SaveToUndoStream(aStream);
}

void TOpenTypeFeatureSet::LoadFromUndoStream(TStream& aStream) {
  // Same order as in SaveToUndoStream; nothing in the stream tells the parts apart.
  fGlyphClasses->LoadFromUndoStream(aStream);
  fLookups->LoadFromUndoStream(aStream);
  fGlyphAnchors->LoadFromUndoStream(aStream);
}

// Writes one record after another in list order, with no count or lookup id between them.
void TOpenTypeFeatureSet::SaveToUndoStreamMasters(TStream& aStream) const {
  RebuildIds();
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values())
    lookup->SaveToUndoStreamMasters(aStream);
  fGlyphAnchors->SaveToUndoStreamMasters(aStream);
}

void TOpenTypeFeatureSet::LoadFromUndoStreamMasters(TStream& aStream) {
  RebuildIds();
  // Each lookup reads its own part by position, so the model must hold the same lookups in the
  // same order as when the stream was saved.
  for (TAbstractFeatureSetLookup* lookup : fLookups->Values())
    lookup->LoadFromUndoStreamMasters(aStream);
  fGlyphAnchors->LoadFromUndoStreamMasters(aStream);
}

} // namespace qv::fontengine
