/*
 * Folds the values of a selection, one call per item, into records that tell whether they agree.
 * Each Combine call moves a record's state from cpNone towards cpMultiple, and only a Clear call
 * takes it back, so a record has to be cleared before another selection is merged into it. The
 * IsSame functions then test a record against a plain value, and the SameCombined functions
 * compare two records. Panose and pair records carry a state of their own beside those of their
 * members.
 */
#include "fontengine/base/combinedproperties.h"

#include <algorithm>
#include <array>

namespace qv::fontengine {

namespace {

// The merge of one value: none -> single; single or same -> same, or
// multiple (value cleared) when it differs; multiple stays.
template <class R, class V, class Eq>
void Merge(R& r, const V& aValue, Eq aEqual) {
  // Merging 5, 5 and 7 gives cpSingle with 5, cpSame with 5, then cpMultiple with 0. A further 5
  // changes nothing, since cpMultiple is final.
  switch (r.fCombined) {
  case cpNone:
    r.fCombined = cpSingle;
    r.fValue = aValue;
    break;
  case cpSingle:
  case cpSame:
    r.fCombined = cpSame;
    if (!aEqual(r.fValue, aValue)) {
      r.fCombined = cpMultiple;
      // With the value reset, two cpMultiple records compare equal in the SameCombined functions
      // whatever values led there.
      r.fValue = {};
    }
    break;
  case cpMultiple: break;
  }
}

template <class R, class V, class Eq>
bool IsSame(const R& r, const V& aValue, Eq aEqual) {
  // The state is tested first so that the reset value of a cpMultiple or cpNone record is not
  // taken for a real 0, false or empty text.
  return (r.fCombined == cpSingle || r.fCombined == cpSame) && aEqual(r.fValue, aValue);
}

// The two parameter types are independent, so a stored std::string can be compared with a
// string_view without a copy. Doubles are compared bit-strictly enough that a NaN merged twice
// ends as cpMultiple.
auto kExact = [](const auto& a, const auto& b) { return a == b; };

// Pairs every member record with its byte of the Panose value, so that testing and merging walk
// the same ten members.
template <class F>
void ForEachPanoseMember(TCombinedPanose& r, const TPanose& p, F aDo) {
  aDo(r.fFamilyType, p.FamilyType);
  aDo(r.fSerifStyle, p.SerifStyle);
  aDo(r.fWeight, p.Weight);
  aDo(r.fProportion, p.Proportion);
  aDo(r.fContrast, p.Contrast);
  aDo(r.fStrokeVariation, p.StrokeVariation);
  aDo(r.fArmStyle, p.ArmStyle);
  aDo(r.fLetterform, p.Letterform);
  aDo(r.fMidline, p.Midline);
  aDo(r.fXHeight, p.XHeight);
}

std::array<const TCombinedInteger*, 10> PanoseMembers(const TCombinedPanose& r) {
  return {&r.fFamilyType, &r.fSerifStyle, &r.fWeight,   &r.fProportion, &r.fContrast,
          &r.fStrokeVariation, &r.fArmStyle, &r.fLetterform, &r.fMidline, &r.fXHeight};
}

bool MemberHolds(const TCombinedInteger& m, int32_t v) { return IsSameInteger(m, v); }

} // namespace

void CombineString(TCombinedString& r, std::string_view aValue) { Merge(r, std::string(aValue), kExact); }
void CombineBoolean(TCombinedBoolean& r, bool aValue) { Merge(r, aValue, kExact); }
void CombineInteger(TCombinedInteger& r, int32_t aValue) { Merge(r, aValue, kExact); }
void CombineDouble(TCombinedDouble& r, double aValue) { Merge(r, aValue, kExact); }
void CombineFixed(TCombinedFixed& r, const TFixedRec& aValue) { Merge(r, aValue, kExact); }

void CombineName(TCombinedName& r, const TSingleNameList& aNames) {
  const bool hasDefault = aNames.ContainsDefault();
  const std::string value = aNames.DefaultName();
  switch (r.fCombined) {
  case cpNone:
    r.fCombined = cpSingle;
    r.fHasDefault = hasDefault;
    r.fValue = value;
    break;
  case cpSingle:
  case cpSame:
    r.fCombined = cpSame;
    // Equal default names are not enough for cpSame: the lists must also agree on having a default
    // at all, and no list merged earlier may have held non-default names.
    if (r.fHasDefault != hasDefault || r.fValue != value || r.fNonDefaultCount > 0) {
      r.fCombined = cpMultiple;
      r.fValue.clear();
    }
    break;
  case cpMultiple: break;
  }
  // Runs in every state, so the highest count stays known even after the names have become
  // cpMultiple.
  r.fNonDefaultCount = std::max(r.fNonDefaultCount, aNames.NonDefaultCount());
}

void CombinePanose(TCombinedPanose& r, const TPanose& aPanose) {
  if (r.fCombined == cpNone) {
    // The first Panose goes straight to cpSame; cpSingle occurs only in the member records.
    r.fCombined = cpSame;
  } else if (r.fCombined == cpSame) {
    bool differs = false;
    // The comparison has to come before the merge below, which changes the very members it reads.
    ForEachPanoseMember(r, aPanose, [&](TCombinedInteger& m, uint8_t v) { differs |= !MemberHolds(m, v); });
    if (differs)
      r.fCombined = cpMultiple;
  }
  // Members are merged even when the whole is cpMultiple, so each digit keeps its own answer:
  // weights 5 and 5 with proportions 3 and 4 leave fWeight at cpSame and fProportion at
  // cpMultiple.
  ForEachPanoseMember(r, aPanose, [](TCombinedInteger& m, uint8_t v) { CombineInteger(m, v); });
}

void CombinePair(TCombinedPair& r, int32_t aMain, int32_t aSub) {
  if (r.fCombined == cpNone) {
    r.fCombined = cpSingle;
  } else if (r.fCombined != cpMultiple) {
    // Tested before the two members are merged. The pairs 8/1 and 8/2 make the whole cpMultiple,
    // while fMain stays cpSame with 8.
    r.fCombined = MemberHolds(r.fMain, aMain) && MemberHolds(r.fSub, aSub) ? cpSame : cpMultiple;
  }
  CombineInteger(r.fMain, aMain);
  CombineInteger(r.fSub, aSub);
}

bool IsSameString(const TCombinedString& r, std::string_view v) { return IsSame(r, v, kExact); }
bool IsSameName(const TCombinedName& r, std::string_view v) { return IsSame(r, v, kExact); }
bool IsSameBoolean(const TCombinedBoolean& r, bool v) { return IsSame(r, v, kExact); }
bool IsSameInteger(const TCombinedInteger& r, int32_t v) { return IsSame(r, v, kExact); }
// Uses SameValueFine, whereas merging compares doubles exactly.
bool IsSameDouble(const TCombinedDouble& r, double v) {
  return IsSame(r, v, [](double a, double b) { return SameValueFine(a, b); });
}
bool IsSameFixed(const TCombinedFixed& r, uint32_t aPattern) {
  return IsSame(r, aPattern, [](const TFixedRec& a, uint32_t p) { return SameFixedValue(a, p); });
}

bool IsSameOrMultipleString(const TCombinedString& r, std::string_view v) {
  // An empty text also matches a record of differing values, whose own value is empty; it does not
  // match a record in state cpNone.
  return (r.fCombined == cpMultiple && v.empty()) || IsSameString(r, v);
}

bool IsSameOrMultipleName(const TCombinedName& r, std::string_view v) {
  return (r.fCombined == cpMultiple && v.empty()) || IsSameName(r, v);
}

bool SameCombinedString(const TCombinedString& a, const TCombinedString& b) {
  return a.fCombined == b.fCombined && a.fValue == b.fValue;
}
bool SameCombinedName(const TCombinedName& a, const TCombinedName& b) {
  return a.fCombined == b.fCombined && a.fValue == b.fValue;
}
bool SameCombinedBoolean(const TCombinedBoolean& a, const TCombinedBoolean& b) {
  return a.fCombined == b.fCombined && a.fValue == b.fValue;
}
bool SameCombinedInteger(const TCombinedInteger& a, const TCombinedInteger& b) {
  return a.fCombined == b.fCombined && a.fValue == b.fValue;
}
bool SameCombinedDouble(const TCombinedDouble& a, const TCombinedDouble& b) {
  return a.fCombined == b.fCombined && a.fValue == b.fValue;
}
bool SameCombinedFixed(const TCombinedFixed& a, const TCombinedFixed& b) {
  return a.fCombined == b.fCombined && a.fValue == b.fValue;
}
bool SameCombinedPair(const TCombinedPair& a, const TCombinedPair& b) {
  return a.fCombined == cpSame && b.fCombined == cpSame && SameCombinedInteger(a.fMain, b.fMain) &&
         SameCombinedInteger(a.fSub, b.fSub);
}
bool SameCombinedPanose(const TCombinedPanose& a, const TCombinedPanose& b) {
  if (a.fCombined != b.fCombined)
    return false;
  const auto ma = PanoseMembers(a), mb = PanoseMembers(b);
  // Equal overall states do not settle it, because two cpMultiple records can differ in which
  // digits vary.
  for (size_t i = 0; i < ma.size(); ++i)
    if (!SameCombinedInteger(*ma[i], *mb[i]))
      return false;
  return true;
}

void ClearCombinedString(TCombinedString& r) { r = {}; }
void ClearCombinedName(TCombinedName& r) { r = {}; }
void ClearCombinedBoolean(TCombinedBoolean& r) { r = {}; }
void ClearCombinedInteger(TCombinedInteger& r) { r = {}; }
void ClearCombinedDouble(TCombinedDouble& r) { r = {}; }
void ClearCombinedFixed(TCombinedFixed& r) { r = {}; }
void ClearCombinedPair(TCombinedPair& r) { r = {}; }
void ClearCombinedPanose(TCombinedPanose& r) { r = {}; }

void ClearCombinedMasterProperties(TCombinedMasterProperties& r, int32_t aAxisCount) {
  r = {};
  // The assignment above empties the vector, so the size is set afterwards. Each axis starts at
  // cpNone, and a negative count gives no axes.
  r.fAxesLocation.resize(static_cast<size_t>(std::max(0, aAxisCount)));
}

void ClearCombinedInstanceProperties(TCombinedInstanceProperties& r, int32_t aAxisCount) {
  r = {};
  r.fAxesLocation.resize(static_cast<size_t>(std::max(0, aAxisCount)));
}

void ClearCombinedAxisProperties(TCombinedAxisProperties& r) { r = {}; }
void ClearCombinedAxisValueProperties(TCombinedAxisValueProperties& r) { r = {}; }

namespace {
void CombineAxisLocation(TAxesLocation& aLocation, int32_t aAxisIndex, double aValue) {
  if (aAxisIndex < 0)
    return;
  // The vector grows on demand: index 3 in a location of two axes makes four entries, and entry 2
  // stays at cpNone until it gets a value.
  if (aLocation.size() < static_cast<size_t>(aAxisIndex) + 1)
    aLocation.resize(static_cast<size_t>(aAxisIndex) + 1);
  CombineDouble(aLocation[static_cast<size_t>(aAxisIndex)], aValue);
}
} // namespace

void CombineMasterAxisLocation(TCombinedMasterProperties& r, int32_t aAxisIndex, double aValue) {
  CombineAxisLocation(r.fAxesLocation, aAxisIndex, aValue);
}

void CombineInstanceAxisLocation(TCombinedInstanceProperties& r, int32_t aAxisIndex, double aValue) {
  CombineAxisLocation(r.fAxesLocation, aAxisIndex, aValue);
}

} // namespace qv::fontengine
