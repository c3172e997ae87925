/*
 * Declares plain records that pair a merged value with a state, and the free functions that fill,
 * test, compare and reset them. The small records hold one value each, and the master, instance,
 * axis and axis value records group them by the kind of object selected. A caller starts with a
 * default or cleared record, passes in the value of each selected object, and reads fCombined
 * before relying on fValue. The state lives in the records alone, so separate records can be
 * merged in any order.
 */
#pragma once
// Combined properties: when several masters, instances, axes or axis values
// are selected together, each property is merged over the selection into a
// record that says whether no, one, the same or differing values were seen.
#include "fontengine/base/namelists.h"
#include "fontengine/base/types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

// cpNone means nothing merged yet, cpSingle one value, cpSame two or more equal values, and
// cpMultiple differing ones. The values 400, 400 and 700 pass through cpSingle and cpSame to
// cpMultiple.
enum TCombinedProperty : uint8_t { cpNone, cpSingle, cpSame, cpMultiple };

// fValue carries a merged value only in the states cpSingle and cpSame; otherwise it is empty.
struct TCombinedString {
  TCombinedProperty fCombined = cpNone;
  std::string fValue;
};

struct TCombinedName {
  TCombinedProperty fCombined = cpNone;
  // Taken from the first list merged; a later list that disagrees makes the record cpMultiple.
  bool fHasDefault = false;
  std::string fValue;  // the default name
  // The highest number of non-default names in any one list merged so far, not their sum.
  int32_t fNonDefaultCount = 0;
};

struct TCombinedBoolean {
  TCombinedProperty fCombined = cpNone;
  bool fValue = false;
};

struct TCombinedInteger {
  TCombinedProperty fCombined = cpNone;
  int32_t fValue = 0;
};

struct TCombinedDouble {
  TCombinedProperty fCombined = cpNone;
  double fValue = 0;
};

// Merged from TFixedRec values, but tested by IsSameFixed against a 32-bit pattern.
struct TCombinedFixed {
  TCombinedProperty fCombined = cpNone;
  TFixedRec fValue;
};

// fCombined speaks for both numbers together, while each member has its own state, so one half can
// agree while the pair does not.
struct TCombinedPair {
  TCombinedProperty fCombined = cpNone;
  TCombinedInteger fMain, fSub;
};

// fCombined goes from cpNone directly to cpSame, even after a single Panose; the ten members do
// pass through cpSingle.
struct TCombinedPanose {
  TCombinedProperty fCombined = cpNone;
  TCombinedInteger fFamilyType, fSerifStyle, fWeight, fProportion, fContrast, fStrokeVariation, fArmStyle,
      fLetterform, fMidline, fXHeight;
};

using TAxesLocation = std::vector<TCombinedDouble>;

struct TCombinedAxisProperties {
  TCombinedString fTag;
  TCombinedName fName;
  TCombinedInteger fOrdering;
  TCombinedBoolean fAxisUse, fAxisHidden, fAxisDiscrete;
  // One string record, so the mappings agree or differ only as a whole text.
  TCombinedString fAxisMappings;
};

struct TCombinedAxisValueProperties {
  TCombinedInteger fFormat;
  TCombinedName fName;
  TCombinedInteger fAxisIndex;
  // The two bounds are fixed records, while the default and linked values are doubles, so they
  // need different Combine and IsSame functions.
  TCombinedFixed fValueMin;
  TCombinedDouble fValueDefault;
  TCombinedFixed fValueMax;
  TCombinedDouble fValueLinked;
  TCombinedBoolean fElidable, fOlderSiblingFont;
};

struct TCombinedMasterProperties {
  TCombinedBoolean fInterpolated;
  TCombinedString fName;
  TCombinedBoolean fIncludeMetrics;
  // One record per axis, indexed by axis number. The Clear function sets the length, and merging a
  // location for a higher index extends it.
  TAxesLocation fAxesLocation;
  TCombinedInteger fTypoAscender, fTypoDescender, fTypoLineGap, fWinAscent, fWinDescent, fVertTypoAscender,
      fVertTypoDescender, fVertTypoLineGap, fCapHeight, fxHeight;
  TCombinedDouble fCaretSlope;
  TCombinedInteger fCaretOffset;
  TCombinedDouble fVertCaretSlope;
  TCombinedInteger fVertCaretOffset, fSubscriptXSize, fSubscriptYSize, fSubscriptXOffset, fSubscriptYOffset,
      fSuperscriptXSize, fSuperscriptYSize, fSuperscriptXOffset, fSuperscriptYOffset, fStrikeoutSize,
      fStrikeoutPosition, fUnderlineThickness, fUnderlinePosition;
  TCombinedInteger fGaspRange[10];  // fGaspRange0 .. fGaspRange9
  TCombinedInteger fAscender, fDescender, fLineGap;
  TCombinedDouble fItalicAngle;
  TCombinedString fNote;
};

struct TCombinedInstanceProperties {
  TCombinedBoolean fInclude;
  TAxesLocation fAxesLocation;
  TCombinedName fName, fNamePostscript, fNameTypographicFamily, fNameTypographicSubfamily, fNameFontFamily,
      fNameFontSubfamily, fNameUniqueFontID, fNameFullFontName, fNameVersion, fNameWWSFamily, fNameWWSSubfamily,
      fNamePostScriptCIDFindfontName, fNameCompatibleFull;
  TCombinedInteger fWeightClass, fWidthClass;
  TCombinedPanose fPanose;
  TCombinedPair fFamilyClass;
};

// Call these once per selected object. Merging the same object twice turns cpSingle into cpSame,
// as if two objects had agreed.
void CombineString(TCombinedString& r, std::string_view aValue);
void CombineBoolean(TCombinedBoolean& r, bool aValue);
void CombineInteger(TCombinedInteger& r, int32_t aValue);
void CombineDouble(TCombinedDouble& r, double aValue);
void CombineFixed(TCombinedFixed& r, const TFixedRec& aValue);
void CombineName(TCombinedName& r, const TSingleNameList& aNames);
void CombinePanose(TCombinedPanose& r, const TPanose& aPanose);
void CombinePair(TCombinedPair& r, int32_t aMain, int32_t aSub);

// These answer false for records in state cpNone or cpMultiple, whatever the value.
bool IsSameString(const TCombinedString& r, std::string_view aValue);
bool IsSameName(const TCombinedName& r, std::string_view aValue);
bool IsSameBoolean(const TCombinedBoolean& r, bool aValue);
bool IsSameInteger(const TCombinedInteger& r, int32_t aValue);
bool IsSameDouble(const TCombinedDouble& r, double aValue);
bool IsSameFixed(const TCombinedFixed& r, uint32_t aPattern);
bool IsSameOrMultipleString(const TCombinedString& r, std::string_view aValue);
bool IsSameOrMultipleName(const TCombinedName& r, std::string_view aValue);

// The state counts as well as the value: a 5 seen once (cpSingle) is not equal to a 5 seen twice
// (cpSame).
bool SameCombinedString(const TCombinedString& a, const TCombinedString& b);
bool SameCombinedName(const TCombinedName& a, const TCombinedName& b);
bool SameCombinedBoolean(const TCombinedBoolean& a, const TCombinedBoolean& b);
bool SameCombinedInteger(const TCombinedInteger& a, const TCombinedInteger& b);
bool SameCombinedDouble(const TCombinedDouble& a, const TCombinedDouble& b);
bool SameCombinedFixed(const TCombinedFixed& a, const TCombinedFixed& b);
bool SameCombinedPair(const TCombinedPair& a, const TCombinedPair& b);
bool SameCombinedPanose(const TCombinedPanose& a, const TCombinedPanose& b);

void ClearCombinedString(TCombinedString& r);
void ClearCombinedName(TCombinedName& r);
void ClearCombinedBoolean(TCombinedBoolean& r);
void ClearCombinedInteger(TCombinedInteger& r);
void ClearCombinedDouble(TCombinedDouble& r);
void ClearCombinedFixed(TCombinedFixed& r);
void ClearCombinedPair(TCombinedPair& r);
void ClearCombinedPanose(TCombinedPanose& r);
// The axis count gives the new length of fAxesLocation; all other members return to their
// defaults.
void ClearCombinedMasterProperties(TCombinedMasterProperties& r, int32_t aAxisCount);
void ClearCombinedInstanceProperties(TCombinedInstanceProperties& r, int32_t aAxisCount);
void ClearCombinedAxisProperties(TCombinedAxisProperties& r);
void ClearCombinedAxisValueProperties(TCombinedAxisValueProperties& r);
// A negative axis index is ignored.
void CombineMasterAxisLocation(TCombinedMasterProperties& r, int32_t aAxisIndex, double aValue);
void CombineInstanceAxisLocation(TCombinedInstanceProperties& r, int32_t aAxisIndex, double aValue);

} // namespace qv::fontengine
