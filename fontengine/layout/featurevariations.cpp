/*
 * Implements the conditional part of a layout table: a variation pairs axis ranges with feature
 * substitutions, and the list picks the first variation whose ranges hold a location.
 * FindReplacement does the choosing, and ApplyReplacement then redirects the affected feature
 * entries to their substitute features. Ranges are kept in user-scale values and converted to
 * normalized ones only when tested against a location. Conditions and substitutions point at axes
 * and features owned elsewhere, while project streams store them as indices, so axes and features
 * must be in place before anything here is loaded or assigned.
 */
#include "fontengine/layout/featurevariations.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationaxis.h"
#include "fontengine/shaping/glyphrun.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

namespace {

// Absolute tolerance for comparing user-scale axis values, which may carry rounding noise from
// conversions between scales.
constexpr double kEpsilon = 1e-7;

bool Same(double a, double b) { return std::fabs(a - b) <= kEpsilon; }

// Rounds a normalized value to whole 1/16384 steps, the precision of the font's F2Dot14 numbers:
// 0.5 gives 8192, and so does 0.50002 (8192.33 before rounding).
int64_t F2Dot14Units(double aValue) { return static_cast<int64_t>(std::nearbyint(aValue * 16384.0)); }

// Checks the index before use because callers pass indices read from a stream or taken from
// another font's model; one outside the axis list raises.
TVariationAxis& AxisAt(TOpenTypeFeatureSet& aFeatureSet, int32_t aIndex) {
  TVariationAxes& axes = aFeatureSet.Owner().VariationAxes();
  if (aIndex < 0 || aIndex >= axes.Count())
    RaiseFeatureSetListIndex();
  return axes.Items(aIndex);
}

} // namespace

// --- TVarCondition ------------------------------------------------------------------------

double TVarCondition::NormalizedMinValue() const { return fAxis->UserToNormalized(fMin); }
double TVarCondition::NormalizedMaxValue() const { return fAxis->UserToNormalized(fMax); }

// The axis is compared by identity, so equal ranges on two different axis objects do not match.
bool TVarCondition::Matches(const TVarCondition& aCondition) const {
  return fAxis == aCondition.fAxis && Same(fMin, aCondition.fMin) && Same(fMax, aCondition.fMax);
}

// Both ends are inclusive, and all three values are compared in F2Dot14 steps so that conversion
// noise cannot push a location off a boundary. With a maximum of 0.5 (8192), 0.50002 still
// matches, while 0.5001 rounds to 8194 and does not.
bool TVarCondition::MatchesT(double aNormalized) const {
  const int64_t lo = F2Dot14Units(NormalizedMinValue()), hi = F2Dot14Units(NormalizedMaxValue());
  const int64_t v = F2Dot14Units(aNormalized);
  return lo <= v && v <= hi;
}

// Ranges that only touch do not overlap: 400 to 600 and 600 to 700 give false, 400 to 600 and 500
// to 700 give true. The axes are not compared, so the answer has meaning only for two conditions
// on the same axis.
bool TVarCondition::Overlaps(const TVarCondition& aCondition) const {
  const bool otherAbove = aCondition.fMin > fMax || Same(aCondition.fMin, fMax);
  const bool thisAbove = fMin > aCondition.fMax || Same(fMin, aCondition.fMax);
  return !otherAbove && !thisAbove;
}

// --- TVarConditions -----------------------------------------------------------------------

TVarCondition& TVarConditions::AddConditionUser(TVariationAxis* aAxis, double aMin, double aMax) {
  return Add(std::make_unique<TVarCondition>(FeatureSet(), aAxis, aMin, aMax));
}

// Copies the axis pointers unchanged, so both lists must refer to the same font's axes; the
// variation list's Assign maps axes by index instead. The source must be a different list, since
// Clear runs first.
void TVarConditions::Assign(const TVarConditions& aSource) {
  Clear();
  for (TVarCondition* c : aSource.fItems)
    AddConditionUser(c->Axis(), c->MinValue(), c->MaxValue());
}

TVarCondition* TVarConditions::FindByAxis(const TVariationAxis* aAxis) const {
  for (TVarCondition* c : fItems)
    if (c->Axis() == aAxis)
      return c;
  return nullptr;
}

// Reads each axis's current index, so call it while the axis still exists and the indices are
// unchanged. Going backwards keeps a deletion from shifting conditions not yet visited.
void TVarConditions::DeleteVariationAxis(int32_t aAxisIndex) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i).Axis()->ItemIndex() == aAxisIndex)
      Delete(i);
}

// Compares position by position, so the same conditions in a different order count as different.
bool TVarConditions::Matches(const TVarConditions& aConditions) const {
  if (Count() != aConditions.Count())
    return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!Items(i).Matches(aConditions.Items(i)))
      return false;
  return true;
}

std::string TVarConditions::GetDisplayName() const {
  std::string text;
  for (TVarCondition* c : fItems)
    text += " (" + c->Axis()->AxisTag + ": " + FloatToDisplayText(true, c->MinValue()) + " to " +
            FloatToDisplayText(true, c->MaxValue()) + ")";
  // Each part starts with a space as separator; the leading one is dropped here, and a list
  // without conditions gives an empty string.
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// Clips each condition to the axis range that remains, given in design space, and returns false
// once a condition lies wholly outside it. With a condition of 600 to 900, a remaining range of
// 400 to 700 leaves 600 to 700, while 400 to 500 gives false. Ranges that just touch are kept, so
// 400 to 600 leaves 600 to 600. On false, earlier conditions may already be clipped; the list's
// SubSet deletes the whole variation then.
bool TVarConditions::SubSet(const TVarCoordinates& aMin, const TVarCoordinates& aMax) {
  for (TVarCondition* c : fItems) {
    const int32_t column = c->Axis()->LocationIndex();
    // An axis without a column in the coordinates keeps its condition unclipped.
    if (column < 0 || column >= aMin.Count() || column >= aMax.Count())
      continue;
    const double nmin = c->Axis()->DesignSpaceToUser(aMin[column]);
    const double nmax = c->Axis()->DesignSpaceToUser(aMax[column]);
    if ((nmin > c->MaxValue() && !Same(nmin, c->MaxValue())) || (nmax < c->MinValue() && !Same(nmax, c->MinValue())))
      return false;
    c->SetMaxValue(std::min(nmax, c->MaxValue()));
    c->SetMinValue(std::max(nmin, c->MinValue()));
  }
  return true;
}

void TVarConditions::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (TVarCondition* c : fItems) {
    WriteInt32(aStream, c->Axis()->ItemIndex());
    WriteDouble(aStream, c->MinValue());
    WriteDouble(aStream, c->MaxValue());
  }
}

void TVarConditions::LoadFromProjectStream(TStream& aStream, uint32_t) {
  Clear();
  // 20 is the size of one record as saved: a 4-byte axis index and two 8-byte doubles. Keep it in
  // step with SaveToProjectStream.
  const int32_t n = ReadCountChecked(aStream, 20);
  for (int32_t i = 0; i < n; ++i) {
    TVariationAxis& axis = AxisAt(FeatureSet(), ReadInt32(aStream));
    // The bounds are read in separate statements because C++ does not fix the order in which
    // function arguments are evaluated; reading them inside the call could swap minimum and
    // maximum.
    const double lo = ReadDouble(aStream);
    const double hi = ReadDouble(aStream);
    AddConditionUser(&axis, lo, hi);
  }
}

// --- TVarFeatureSubstitutions -------------------------------------------------------------

TVarFeatureSubstitution& TVarFeatureSubstitutions::AddSubstitution(TOpenTypeFeature* aFrom, TOpenTypeFeature* aTo) {
  return Add(std::make_unique<TVarFeatureSubstitution>(FeatureSet(), aFrom, aTo));
}

// Drops a pair only when both features have no lookups. A source with lookups and a target without
// any must stay, because that pair switches the feature off.
void TVarFeatureSubstitutions::CleanUp() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i).FeatureFrom->Lookups().Count() == 0 && Items(i).FeatureTo->Lookups().Count() == 0)
      Delete(i);
}

// Both sides count: replacing a feature that has lookups of this type by one without them still
// changes the result for that type.
bool TVarFeatureSubstitutions::ContainsLookupType(TLayoutTableType aLookupType) const {
  for (TVarFeatureSubstitution* s : fItems)
    if (s->FeatureFrom->Lookups().ContainsLookupType(aLookupType) ||
        s->FeatureTo->Lookups().ContainsLookupType(aLookupType))
      return true;
  return false;
}

bool TVarFeatureSubstitutions::Matches(const TVarFeatureSubstitutions& aOther) const {
  if (Count() != aOther.Count())
    return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!Items(i).FeatureFrom->Matches(*aOther.Items(i).FeatureFrom) ||
        !Items(i).FeatureTo->Matches(*aOther.Items(i).FeatureTo))
      return false;
  return true;
}

// Orders the pairs by feature index, as the font format requires, and leaves one pair per source
// feature. The ids are rebuilt first because they are the sort key. Sorting puts equal sources
// side by side, so comparing neighbours is enough: sources 7, 3, 7 become 3, 7, 7, and the last is
// deleted.
void TVarFeatureSubstitutions::SortAndRemoveDupes() {
  FeatureSet().Features().RebuildIds();
  Sort([](const TVarFeatureSubstitution& a, const TVarFeatureSubstitution& b) {
    return a.FeatureFrom->Id234() < b.FeatureFrom->Id234();
  });
  for (int32_t i = Count() - 1; i >= 1; --i)
    if (Items(i).FeatureFrom == Items(i - 1).FeatureFrom)
      Delete(i);
}

// An empty list is useless too, since all_of is true when there is nothing to test.
bool TVarFeatureSubstitutions::Useless() const {
  return std::all_of(fItems.begin(), fItems.end(), [](const TVarFeatureSubstitution* s) {
    return s->FeatureFrom->Empty() && s->FeatureTo->Empty();
  });
}

// The ids are written as they stand and read back as positions in the feature list, so they must
// be up to date when this runs.
void TVarFeatureSubstitutions::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (TVarFeatureSubstitution* s : fItems) {
    WriteInt32(aStream, s->FeatureFrom->Id234());
    WriteInt32(aStream, s->FeatureTo->Id234());
  }
}

void TVarFeatureSubstitutions::LoadFromProjectStream(TStream& aStream, uint32_t) {
  Clear();
  TOpenTypeFeatureList& features = FeatureSet().Features();
  // One record is two 4-byte feature indices, source first.
  const int32_t n = ReadCountChecked(aStream, 8);
  for (int32_t i = 0; i < n; ++i) {
    TOpenTypeFeature& from = features.Items(ReadInt32(aStream));
    TOpenTypeFeature& to = features.Items(ReadInt32(aStream));
    AddSubstitution(&from, &to);
  }
}

// --- TOpenTypeFeatureVariation ------------------------------------------------------------

TOpenTypeFeatureVariation::TOpenTypeFeatureVariation(TOpenTypeFeatureSet& aFeatureSet)
    : TAbstractFeatureSetObject(aFeatureSet), fConditions(std::make_unique<TVarConditions>(aFeatureSet, true)),
      fSubstitutions(std::make_unique<TVarFeatureSubstitutions>(aFeatureSet, true)) {}

TOpenTypeFeatureVariation::~TOpenTypeFeatureVariation() = default;

// Takes normalized bounds but stores user values, like every other condition; the comparison in
// F2Dot14 steps later absorbs small differences from converting back.
void TOpenTypeFeatureVariation::AddCondition(TVariationAxis* aAxis, double aNormalizedMin, double aNormalizedMax) {
  fConditions->AddConditionUser(aAxis, aAxis->NormalizedToUserRounded(aNormalizedMin),
                                aAxis->NormalizedToUserRounded(aNormalizedMax));
}

// Replaces the conditions but appends to the substitutions already here. Only the source's first
// substitution is taken, so there must be at least one. Its target becomes a new feature with the
// same tag and a unique name, so the two variations do not share a target; the source feature is
// shared, which requires both variations to belong to the same feature set.
void TOpenTypeFeatureVariation::Assign(const TOpenTypeFeatureVariation& aSource) {
  fConditions->Assign(*aSource.fConditions);
  const TVarFeatureSubstitution& first = aSource.fSubstitutions->Items(0);
  TOpenTypeFeatureList& features = FeatureSet().Features();
  TOpenTypeFeature& added = features.Add(std::make_unique<TOpenTypeFeature>(FeatureSet(), first.FeatureTo->Tag()));
  features.ForceUniqueName(added);
  added.Lookups().AssignByRef(first.FeatureTo->Lookups());
  fSubstitutions->AddSubstitution(first.FeatureFrom, &added);
}

// All conditions must hold, so a variation without conditions matches at any location. The lookup
// type is tested as well, so that a variation with nothing for the wanted table does not end the
// search in FindReplacement.
bool TOpenTypeFeatureVariation::Matches(const TVarTuple& aLocation, TLayoutTableType aLookupType) const {
  for (TVarCondition* c : fConditions->Values()) {
    const int32_t column = c->Axis()->LocationIndex();
    // An axis the location does not cover counts as being at its default, which is 0 on the
    // normalized scale.
    const double v = column >= 0 && column < aLocation.Count() ? aLocation[column] : 0.0;
    if (!c->MatchesT(v))
      return false;
  }
  return fSubstitutions->ContainsLookupType(aLookupType);
}

// Refuses only when this variation substitutes both features and their targets differ in content.
// If it substitutes just one of them, or neither, the answer is true.
bool TOpenTypeFeatureVariation::CanReplaceFeature(const TOpenTypeFeature& aOld, const TOpenTypeFeature& aNew) const {
  const TOpenTypeFeature* oldTo = nullptr;
  const TOpenTypeFeature* newTo = nullptr;
  for (TVarFeatureSubstitution* s : fSubstitutions->Values()) {
    if (s->FeatureFrom == &aOld)
      oldTo = s->FeatureTo;
    if (s->FeatureFrom == &aNew)
      newTo = s->FeatureTo;
  }
  return !(oldTo && newTo && !oldTo->Matches(*newTo));
}

// Removes the whole pair when the feature is on either side, so no substitution keeps a pointer to
// a feature about to go away.
void TOpenTypeFeatureVariation::DeleteFeature(const TOpenTypeFeature& aFeature) {
  for (int32_t i = fSubstitutions->Count() - 1; i >= 0; --i) {
    const TVarFeatureSubstitution& s = fSubstitutions->Items(i);
    if (s.FeatureFrom == &aFeature || s.FeatureTo == &aFeature)
      fSubstitutions->Delete(i);
  }
}

bool TOpenTypeFeatureVariation::FeatureInUse(const TOpenTypeFeature& aFeature) const {
  return std::any_of(fSubstitutions->Values().begin(), fSubstitutions->Values().end(),
                     [&](const TVarFeatureSubstitution* s) { return s->FeatureFrom == &aFeature || s->FeatureTo == &aFeature; });
}

bool TOpenTypeFeatureVariation::FeatureInUseAsFrom(const TOpenTypeFeature& aFeature) const {
  return std::any_of(fSubstitutions->Values().begin(), fSubstitutions->Values().end(),
                     [&](const TVarFeatureSubstitution* s) { return s->FeatureFrom == &aFeature; });
}

// Redirects both sides. If the new feature already was a source here, two pairs now share that
// source; SortAndRemoveDupes reduces them to one before the font is saved.
void TOpenTypeFeatureVariation::ReplaceFeature(const TOpenTypeFeature& aOld, TOpenTypeFeature& aNew) {
  for (TVarFeatureSubstitution* s : fSubstitutions->Values()) {
    if (s->FeatureFrom == &aOld)
      s->FeatureFrom = &aNew;
    if (s->FeatureTo == &aOld)
      s->FeatureTo = &aNew;
  }
}

// Marks only the targets; a source feature gets no reference from here.
void TOpenTypeFeatureVariation::ReferenceFeatures() {
  for (TVarFeatureSubstitution* s : fSubstitutions->Values())
    s->FeatureTo->Reference();
}

void TOpenTypeFeatureVariation::ReferenceLookups() {
  for (TVarFeatureSubstitution* s : fSubstitutions->Values())
    s->FeatureTo->ReferenceLookups(true);
}

void TOpenTypeFeatureVariation::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  fConditions->LoadFromProjectStream(aStream, aVersion);
  fSubstitutions->LoadFromProjectStream(aStream, aVersion);
}

void TOpenTypeFeatureVariation::SaveToProjectStream(TStream& aStream) const {
  fConditions->SaveToProjectStream(aStream);
  fSubstitutions->SaveToProjectStream(aStream);
}

// --- TOpenTypeFeatureVariationList --------------------------------------------------------

TOpenTypeFeatureVariation& TOpenTypeFeatureVariationList::AddVariation() {
  return Add(std::make_unique<TOpenTypeFeatureVariation>(FeatureSet()));
}

// Copies between feature sets by position: axes by item index, features by their place in the
// list. The features must therefore have been copied already, in the same order, and the axis
// lists must correspond.
void TOpenTypeFeatureVariationList::Assign(const TOpenTypeFeatureVariationList& aSource) {
  Clear();
  TOpenTypeFeatureList& features = FeatureSet().Features();
  const TOpenTypeFeatureList& sourceFeatures = aSource.FeatureSet().Features();
  for (TOpenTypeFeatureVariation* source : aSource.fItems) {
    TOpenTypeFeatureVariation& added = AddVariation();
    for (TVarCondition* c : source->Conditions().Values())
      added.Conditions().AddConditionUser(&AxisAt(FeatureSet(), c->Axis()->ItemIndex()), c->MinValue(), c->MaxValue());
    for (TVarFeatureSubstitution* s : source->Substitutions().Values())
      added.Substitutions().AddSubstitution(&features.Items(sourceFeatures.IndexOf(s->FeatureFrom)),
                                            &features.Items(sourceFeatures.IndexOf(s->FeatureTo)));
  }
  RebuildIds();
}

// List order is priority: where several variations match, the first wins and the others are
// ignored. Null means the default features apply.
TOpenTypeFeatureVariation* TOpenTypeFeatureVariationList::FindReplacement(const TVarTuple& aLocation,
                                                                         TLayoutTableType aLookupType) const {
  for (TOpenTypeFeatureVariation* v : fItems)
    if (v->Matches(aLocation, aLookupType))
      return v;
  return nullptr;
}

TOpenTypeFeatureVariation* TOpenTypeFeatureVariationList::FindByConditions(const TVarConditions& aConditions) const {
  for (TOpenTypeFeatureVariation* v : fItems)
    if (v->Conditions().Matches(aConditions))
      return v;
  return nullptr;
}

// Entries are found by the source feature, and only their target is redirected. A source feature
// absent from the entries is skipped, so a variation never switches on a feature that was not
// requested. Each replacement is reported to the segment's trace.
void TOpenTypeFeatureVariationList::ApplyReplacement(TOpenTypeFeatureVariation& aVariation,
                                                     TOpenTypeFeatureExList& aEntries, TScriptSegment& aSegment) const {
  for (TVarFeatureSubstitution* s : aVariation.Substitutions().Values()) {
    const int32_t i = aEntries.FindByFeature(s->FeatureFrom);
    if (i < 0)
      continue;
    TOpenTypeFeatureEx& entry = aEntries.Items(i);
    entry.TargetFeature = s->FeatureTo;
    entry.TargetLookups = &s->FeatureTo->Lookups();
    aSegment.TraceVariation(&aVariation, s->FeatureFrom, s->FeatureTo);
  }
}

bool TOpenTypeFeatureVariationList::CanReplaceFeature(const TOpenTypeFeature& aOld, const TOpenTypeFeature& aNew) const {
  return std::all_of(fItems.begin(), fItems.end(),
                     [&](const TOpenTypeFeatureVariation* v) { return v->CanReplaceFeature(aOld, aNew); });
}

bool TOpenTypeFeatureVariationList::FeatureInUse(const TOpenTypeFeature& aFeature) const {
  return std::any_of(fItems.begin(), fItems.end(),
                     [&](const TOpenTypeFeatureVariation* v) { return v->FeatureInUse(aFeature); });
}

bool TOpenTypeFeatureVariationList::FeatureInUseAsFrom(const TOpenTypeFeature& aFeature) const {
  return std::any_of(fItems.begin(), fItems.end(),
                     [&](const TOpenTypeFeatureVariation* v) { return v->FeatureInUseAsFrom(aFeature); });
}

void TOpenTypeFeatureVariationList::DeleteFeature(const TOpenTypeFeature& aFeature) {
  for (TOpenTypeFeatureVariation* v : fItems)
    v->DeleteFeature(aFeature);
}

void TOpenTypeFeatureVariationList::ReplaceFeature(const TOpenTypeFeature& aOld, TOpenTypeFeature& aNew) {
  for (TOpenTypeFeatureVariation* v : fItems)
    v->ReplaceFeature(aOld, aNew);
}

void TOpenTypeFeatureVariationList::ReferenceFeatures() {
  for (TOpenTypeFeatureVariation* v : fItems)
    v->ReferenceFeatures();
}

void TOpenTypeFeatureVariationList::ReferenceLookups() {
  for (TOpenTypeFeatureVariation* v : fItems)
    v->ReferenceLookups();
}

// Only substitutions are removed; a variation left without any stays in the list.
void TOpenTypeFeatureVariationList::CleanUp() {
  for (TOpenTypeFeatureVariation* v : fItems)
    v->Substitutions().CleanUp();
}

void TOpenTypeFeatureVariationList::DeleteVariationAxis(int32_t aAxisIndex) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    Items(i).Conditions().DeleteVariationAxis(aAxisIndex);
}

// The feature list must have its final order by now, because the pairs are sorted by feature
// index.
void TOpenTypeFeatureVariationList::PrepareForFontSave() {
  for (TOpenTypeFeatureVariation* v : fItems)
    v->Substitutions().SortAndRemoveDupes();
}

// A variation that can no longer apply in the remaining design space is deleted; the others keep
// their clipped ranges.
void TOpenTypeFeatureVariationList::SubSet(const TVarCoordinates& aMin, const TVarCoordinates& aMax) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (!Items(i).Conditions().SubSet(aMin, aMax))
      Delete(i);
}

void TOpenTypeFeatureVariationList::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (TOpenTypeFeatureVariation* v : fItems)
    v->SaveToProjectStream(aStream);
}

void TOpenTypeFeatureVariationList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  Clear();
  // 8 bytes is the smallest saved variation: two 4-byte counts, both zero.
  const int32_t n = ReadCountChecked(aStream, 8);
  for (int32_t i = 0; i < n; ++i)
    AddVariation().LoadFromProjectStream(aStream, aVersion);
  RebuildIds();
}

// Saves the conditions that deleting the marked axes will remove, so call it before the deletion.
// Every variation writes a count, even zero, but the number of variations is not stored; loading
// relies on the same variations in the same order.
void TOpenTypeFeatureVariationList::SaveToUndoStreamAxis(TStream& aStream) const {
  for (TOpenTypeFeatureVariation* v : fItems) {
    const int64_t position = aStream.Position();
    // Placeholder for the count, which is known only after the loop. The code then seeks back to
    // fill it in and returns to the end, so the stream must be seekable.
    WriteInt32(aStream, 0);
    int32_t n = 0;
    for (int32_t i = 0; i < v->Conditions().Count(); ++i) {
      const TVarCondition& c = v->Conditions().Items(i);
      if (!c.Axis()->MarkedForDeletion())
        continue;
      WriteInt32(aStream, i);
      WriteInt32(aStream, c.Axis()->ItemIndex());
      WriteDouble(aStream, c.MinValue());
      WriteDouble(aStream, c.MaxValue());
      ++n;
    }
    const int64_t end = aStream.Position();
    aStream.SetPosition(position);
    WriteInt32(aStream, n);
    aStream.SetPosition(end);
  }
}

// Expects the deleted axes back at their old indices and the variation list as it was when saved.
void TOpenTypeFeatureVariationList::LoadFromUndoStreamAxis(TStream& aStream) {
  for (TOpenTypeFeatureVariation* v : fItems) {
    // One record is 24 bytes: position and axis index at 4 bytes each, then two 8-byte doubles.
    const int32_t n = ReadCountChecked(aStream, 24);
    for (int32_t i = 0; i < n; ++i) {
      const int32_t position = ReadInt32(aStream);
      TVariationAxis& axis = AxisAt(FeatureSet(), ReadInt32(aStream));
      const double lo = ReadDouble(aStream);
      const double hi = ReadDouble(aStream);
      // Positions were saved in ascending order, so each insertion lands where the condition used
      // to be. If conditions 1 and 3 of four were removed, two remain; inserting at 1 makes three,
      // and position 3 is then the end of the list.
      v->Conditions().Insert(position, std::make_unique<TVarCondition>(FeatureSet(), &axis, lo, hi));
    }
  }
}

} // namespace qv::fontengine
