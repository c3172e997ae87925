// STAT axis values and named instances derived from each other: default
// values of the registered axes, values named after the words the named
// instances share, and instances for every combination of the values.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"
#include "foundation/rtl/format.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>

namespace qv::fontengine {

namespace {

// Converts between STAT axis values and named instances in both directions.
// GenerateDefaultAxisValues adds stock names for well-known axes, and
// GenerateAxisValuesFromInstances lets ProcessAxis take words off the instance names axis by axis.
// Both store their results through the AddAxisValue family, which appends to the style attributes
// without clearing them first. GenerateInstancesFromAxisValues goes the other way and walks the
// combinations of the stored values to fill a list of instances.
bool IsTag(const TVariationAxis& aAxis, std::string_view aTag) { return SameTag(aAxis.AxisTag, aTag); }

// Splits at white space, so leading, trailing and repeated blanks produce no empty words.
std::vector<std::string> Words(const std::string& aText) {
  std::vector<std::string> words;
  std::istringstream in(aText);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

// Joins at most the first aCount words with single spaces; a count beyond the end is cut to the
// number of words.
std::string Join(const std::vector<std::string>& aWords, size_t aCount) {
  std::string out;
  for (size_t i = 0; i < aCount && i < aWords.size(); ++i)
    out += (i ? " " : "") + aWords[i];
  return out;
}

// A named instance while STAT values are derived: what is left of its
// style name once earlier axes took their words.
struct TVarInstanceName {
  TVarInstance* fVarInstance = nullptr;
  bool fIsDefault = false;
  // Shrinks from the front as axes are accepted; the style name stored in the instance is not
  // touched.
  std::string fName;
};

// The instances that share one value on the axis being examined. The pointers lead into the
// caller's vector of names, which must not grow or move while groups are in use.
struct TVarAxisValueGroup {
  std::vector<TVarInstanceName*> fVarInstanceNamesRef;
  double fValue = 0;
  std::string fName;
  // All words of the group's first instance name. Only the first fMatchCount of them are common to
  // the group.
  std::vector<std::string> fMatchingWords;
  int32_t fMatchCount = 0;
};

// The OS/2 Panose weight digit of a weight class.
uint8_t PanoseWeight(int32_t aWeightClass) {
  // Each step is centred on a full hundred: 400 is below 450 and gives 5, 700 is below 750 and
  // gives 8, and 950 or more gives 11.
  for (int32_t i = 0; i < 9; ++i)
    if (aWeightClass < 150 + 100 * i)
      return uint8_t(2 + i);
  return 11;
}

// The width class of a width percentage.
int32_t WidthClassOf(double aPercent) {
  // The limits lie halfway between neighbouring width percentages, and a value exactly on a limit
  // falls to the narrower class. 100 first exceeds 93.75, at index 4, which gives class 5.
  static constexpr double kLimits[] = {175, 137.5, 118.75, 106.25, 93.75, 81.25, 68.75, 56.25};
  for (int32_t i = 0; i < 8; ++i)
    if (aPercent > kLimits[i])
      return 9 - i;
  return 1;
}

double RoundToTenth(double aValue) { return std::round(aValue * 10) / 10; }

} // namespace

// --- Adding values ---------------------------------------------------------------------------------

TStatAxisValue* TFontContainer::AddAxisValue(TVariationAxis& aVariationAxis, double aValue, std::string_view aName,
                                             bool aElided) {
  // A value outside the axis range adds nothing and returns null. The other Add methods build on
  // this check, and the default tables rely on it to drop names the font cannot reach.
  if (!aVariationAxis.InRange(aValue))
    return nullptr;
  TStatAxisValue& value = fStyleAttributes->StatAxisValues.AddStatAxisValue();
  value.format = 1;
  value.AddAxisValue(aVariationAxis, aValue);
  value.ValueNames.SetDefaultName(aName);
  value.SetElidable(aElided);
  return &value;
}

// The value itself must lie on the axis, while the two range ends are stored without a check, so a
// range may reach past the axis limits.
TStatAxisValue* TFontContainer::AddAxisValueRange(TVariationAxis& aVariationAxis, double aMin, double aValue,
                                                  double aMax, std::string_view aName, bool aElided) {
  TStatAxisValue* value = AddAxisValue(aVariationAxis, aValue, aName, aElided);
  if (value) {
    value->format = 2;
    value->rangeMinValue = DoubleToFixedRec(aMin);
    value->rangeMaxValue = DoubleToFixedRec(aMax);
  }
  return value;
}

TStatAxisValue* TFontContainer::AddAxisValueLinked(TVariationAxis& aVariationAxis, double aValue,
                                                   double aLinkedValue, std::string_view aName, bool aElided) {
  TStatAxisValue* value = AddAxisValue(aVariationAxis, aValue, aName, aElided);
  // If the linked value is out of range, the entry stays a plain format 1 value. On a weight axis
  // from 300 to 600, "Regular" at 400 is kept without its link to 700.
  if (value && aVariationAxis.InRange(aLinkedValue)) {
    value->format = 3;
    value->linkedValue = aLinkedValue;
  }
  return value;
}

// Only the first value is tested against its axis range. The first axis also becomes item 0 of the
// combination, which GenerateInstancesFromAxisValues uses to decide where the value takes effect.
TStatAxisValue* TFontContainer::AddAxisValueCombi(TVariationAxis& aVariationAxis1, double aValue1,
                                                  TVariationAxis& aVariationAxis2, double aValue2,
                                                  std::string_view aName, bool aElided) {
  TStatAxisValue* value = AddAxisValue(aVariationAxis1, aValue1, aName, aElided);
  if (value) {
    value->format = 4;
    value->AddAxisValue(aVariationAxis2, aValue2);
  }
  return value;
}

// --- Default values of the registered axes -----------------------------------------------------------

void TFontContainer::GenerateDefaultAxisValues() {
  struct TNamed {
    double Value;
    const char* Name;
    bool Elided = false;
  };
  auto addAll = [this](TVariationAxis& aAxis, std::initializer_list<TNamed> aValues) {
    for (const TNamed& v : aValues)
      AddAxisValue(aAxis, v.Value, v.Name, v.Elided);
  };
  TVariationAxis* axis = nullptr;
  if (fVariationAxes->FindUsedByTag("wght", axis)) {
    // An axis that starts below 75 puts "Thin" at 50 and shifts the lighter names down one step,
    // so 100 is "ExtraLight" there and "Thin" otherwise. From 400 upwards both scales agree.
    if (axis->minValue < 75)
      addAll(*axis, {{50, "Thin"}, {100, "ExtraLight"}, {200, "Light"}, {300, "SemiLight"}});
    else
      addAll(*axis, {{100, "Thin"}, {200, "ExtraLight"}, {300, "Light"}});
    // The link joins regular to bold; "Bold" still needs its own entry in the table below to have
    // a name.
    AddAxisValueLinked(*axis, 400, 700, "Regular", true);
    addAll(*axis, {{500, "Medium"}, {600, "SemiBold"}, {700, "Bold"}, {800, "ExtraBold"}, {900, "Black"},
                   {1000, "ExtraBlack"}});
  }
  if (fVariationAxes->FindUsedByTag("wdth", axis))
    addAll(*axis, {{50, "UltraCondensed"}, {62.5, "ExtraCondensed"}, {75, "Condensed"}, {87.5, "SemiCondensed"},
                   {100, "Normal", true}, {112.5, "SemiExpanded"}, {125, "Expanded"}, {150, "ExtraExpanded"},
                   {200, "UltraExpanded"}});
  if (fVariationAxes->FindUsedByTag("opsz", axis))
    addAll(*axis, {{8, "8pt"}, {12, "12pt"}, {16, "14pt"}, {24, "24pt"}, {36, "36pt"}, {48, "48pt"}, {72, "72pt"},
                   {96, "96pt"}});
  // This axis is looked up even when unused, because a font that does not vary in it can still
  // state whether it is upright or italic.
  if (TVariationAxis* ital = fVariationAxes->FindByTag("ital")) {
    if (ital->axisUsed) {
      AddAxisValueLinked(*ital, 0, 1, "Roman", true);
      // For an unused axis, the italic angle of the default master decides: practically zero gives
      // "Roman", any other angle gives "Italic".
      AddAxisValue(*ital, 1, "Italic", false);
    } else if (std::abs(fFontMasters->DefaultMaster()->MetricsEx().ItalicAngle()) < 1e-4) {
      AddAxisValueLinked(*ital, 0, 1, "Roman", true);
    } else {
      AddAxisValue(*ital, 1, "Italic", false);
    }
  }
  if (fVariationAxes->FindUsedByTag("CASL", axis))
    addAll(*axis, {{0, "Linear", true}, {1, "Casual"}});
  if (fVariationAxes->FindUsedByTag("slnt", axis)) {
    TVariationAxis* crsv = nullptr;
    // With both axes present, one combined value names the pair, so neither axis adds a word of
    // its own to an instance name.
    if (fVariationAxes->FindUsedByTag("CRSV", crsv) && axis->minValue < 0) {
      AddAxisValueCombi(*axis, 0, *crsv, 0.5, "Upright", true);
      AddAxisValueCombi(*axis, axis->minValue, *crsv, 1, "Italic", false);
    } else {
      // An axis from -10 to 0 gets "Slanted" at -10 and an elidable "Upright" at 0 linked to -10,
      // but no "Backslanted", since that needs a maximum above zero.
      if (axis->minValue < 0) {
        AddAxisValue(*axis, axis->minValue, "Slanted", false);
        AddAxisValueLinked(*axis, 0, axis->minValue, "Upright", true);
      } else {
        AddAxisValue(*axis, 0, "Upright", false);
      }
      if (axis->maxValue > 0)
        AddAxisValue(*axis, axis->maxValue, "Backslanted", false);
    }
  }
  if (fVariationAxes->FindUsedByTag("FILL", axis))
    addAll(*axis, {{0, "Normal", true}, {1, "Fill"}});
  if (fVariationAxes->FindUsedByTag("MONO", axis))
    addAll(*axis, {{0, "Proportional", true}, {1, "Mono"}});
  if (fVariationAxes->FindUsedByTag("WONK", axis))
    addAll(*axis, {{0, "Normal", true}, {1, "Wonky"}});
}

// --- Values from the named instances -----------------------------------------------------------------

namespace {

// Whether the axis explains the instance names; on success the groups
// carry their names and the instance names lost the words the axis took.
bool ProcessAxis(TVariationAxis& aAxis, std::vector<TVarInstanceName>& aNames,
                 std::vector<TVarAxisValueGroup>& aGroups) {
  // aNames must not be empty, since the code below reads the first group. A refusal returns before
  // any name is changed, though aGroups has been filled by then.
  aGroups.clear();
  for (TVarInstanceName& name : aNames) {
    double value = 0;
    if (aAxis.axisUsed) {
      const TVarCoordinates& coordinates = name.fVarInstance->Coordinates;
      // A coordinate missing from the instance leaves the value at 0. Values are compared in user
      // units, not design units.
      if (aAxis.LocationIndex() >= 0 && aAxis.LocationIndex() < coordinates.Count())
        value = aAxis.DesignSpaceToUser(coordinates[aAxis.LocationIndex()]);
    } else if (IsTag(aAxis, "wght")) {
      value = name.fVarInstance->WeightClass;
    } else if (IsTag(aAxis, "wdth")) {
      value = WidthClassToPercent(name.fVarInstance->WidthClass);
    } else if (IsTag(aAxis, "ital")) {
      // The whole remaining name must be "Italic", so the result depends on the axes handled
      // before: "Bold Italic" counts as 1 only after the weight axis has taken "Bold".
      value = name.fName == "Italic" ? 1 : 0;
    }
    // The tolerance keeps values that differ by conversion rounding in one group.
    auto group = std::find_if(aGroups.begin(), aGroups.end(),
                              [&](const TVarAxisValueGroup& g) { return std::abs(g.fValue - value) <= 1e-4; });
    if (group == aGroups.end()) {
      aGroups.emplace_back();
      // Adding a group can move the vector's storage, so the iterator is taken anew.
      group = aGroups.end() - 1;
      group->fValue = value;
    }
    group->fVarInstanceNamesRef.push_back(&name);
  }
  // Ascending order is needed by the caller, which computes optical size ranges from neighbouring
  // groups.
  std::stable_sort(aGroups.begin(), aGroups.end(),
                   [](const TVarAxisValueGroup& a, const TVarAxisValueGroup& b) { return a.fValue < b.fValue; });
  int32_t matching = 0;
  for (TVarAxisValueGroup& group : aGroups) {
    // The default instance goes last, because its name may be empty and would then supply no words
    // to compare with.
    std::stable_partition(group.fVarInstanceNamesRef.begin(), group.fVarInstanceNamesRef.end(),
                          [](const TVarInstanceName* n) { return !n->fIsDefault; });
    group.fMatchingWords = Words(group.fVarInstanceNamesRef.front()->fName);
    size_t count = group.fMatchingWords.size();
    for (size_t i = 1; i < group.fVarInstanceNamesRef.size(); ++i) {
      const TVarInstanceName* other = group.fVarInstanceNamesRef[i];
      // An empty default name means its words were left out, so it does not reduce the match.
      if (other->fIsDefault && other->fName.empty())
        continue;
      const std::vector<std::string> words = Words(other->fName);
      size_t shared = 0;
      // Counts the common leading words: "Bold Condensed" and "Bold Italic" share one, "Bold".
      while (shared < count && shared < words.size() && words[shared] == group.fMatchingWords[shared])
        ++shared;
      count = shared;
    }
    group.fMatchCount = int32_t(count);
    matching += count > 0;
  }
  const int32_t groups = int32_t(aGroups.size());
  // At most one group may lack a common word, namely the one whose name is left out. Three groups
  // thus need two matches, while a single group passes even without a match.
  if (matching <= groups - 2)
    return false;
  // Words that end every group's match alike belong to a later axis.
  while (groups > 1) {
    bool same = true;
    const TVarAxisValueGroup& first = aGroups.front();
    for (const TVarAxisValueGroup& group : aGroups)
      same = same && group.fMatchCount > 0 && first.fMatchCount > 0 &&
             group.fMatchingWords[size_t(group.fMatchCount - 1)] ==
                 first.fMatchingWords[size_t(first.fMatchCount - 1)];
    if (!same)
      break;
    for (TVarAxisValueGroup& group : aGroups)
      --group.fMatchCount;
  }
  for (TVarAxisValueGroup& group : aGroups) {
    group.fName = Join(group.fMatchingWords, size_t(group.fMatchCount));
    const std::vector<std::string> taken(group.fMatchingWords.begin(),
                                         group.fMatchingWords.begin() + group.fMatchCount);
    for (TVarInstanceName* name : group.fVarInstanceNamesRef) {
      const std::vector<std::string> words = Words(name->fName);
      // A name that does not start with the group's words, such as an empty default name, is left
      // as it is.
      if (words.size() >= taken.size() && std::equal(taken.begin(), taken.end(), words.begin()))
        name->fName = Join(std::vector<std::string>(words.begin() + ptrdiff_t(taken.size()), words.end()),
                           words.size());
    }
  }
  // The earlier test recognises just the bare word, so a font with only "Italic Text" and "Italic
  // Display" arrives here as one group with value 0 and is corrected to 1.
  if (!aAxis.axisUsed && IsTag(aAxis, "ital") && groups == 1 && aGroups.front().fName == "Italic")
    aGroups.front().fValue = 1;
  return true;
}

} // namespace

// Accepts axes one at a time and records a value for each of their groups. Axes that still do not
// fit the remaining words at the end get no values. Excluded instances play no part.
void TFontContainer::GenerateAxisValuesFromInstances() {
  std::vector<TVarInstanceName> names;
  for (int32_t i = 0; i < fVarInstances->Count(); ++i) {
    TVarInstance& instance = fVarInstances->Items(i);
    if (instance.Include())
      names.push_back({&instance, fVariationAxes->IsDefault(instance.Coordinates), instance.StyleName.DefaultName()});
  }
  TVariationAxesRef remaining;
  for (int32_t a = 0; a < fVariationAxes->Count(); ++a)
    remaining.Add(&fVariationAxes->Items(a));
  remaining.SortByOrder();
  const std::string fallback = fStyleAttributes->ElidedFallbackNames.DefaultName();
  std::vector<TVarAxisValueGroup> groups;
  bool found = true;
  // After each success the search restarts at the first remaining axis, because the words just
  // removed can make an axis fit that was refused before. It ends when a full round finds none.
  while (found && !names.empty()) {
    found = false;
    for (int32_t r = 0; r < remaining.Count(); ++r) {
      TVariationAxis& axis = *remaining[r];
      if (!ProcessAxis(axis, names, groups))
        continue;
      for (size_t g = 0; g < groups.size(); ++g) {
        const TVarAxisValueGroup& group = groups[g];
        std::string name = group.fName;
        // A regular weight that has a name is elidable only if that name equals the fallback,
        // which stands in when no other word remains.
        bool elided = IsTag(axis, "wght") && std::abs(group.fValue - 400) <= 1e-4 && name == fallback;
        // A group without words was invisible in the instance names, so it gets a stock name and
        // is marked elidable to keep it out of them.
        if (name.empty()) {
          name = "Regular";
          if (IsTag(axis, "wdth") && std::abs(group.fValue - 100) <= 1e-4)
            name = "Normal";
          else if (IsTag(axis, "ital") && std::abs(group.fValue) <= 1e-4)
            name = "Roman";
          else if (IsTag(axis, "YTDE"))
            name = "Default";
          elided = true;
        }
        if (IsTag(axis, "wght") && std::abs(group.fValue - 400) <= 1e-4)
          AddAxisValueLinked(axis, 400, 700, name, elided);
        else if (IsTag(axis, "ital") && std::abs(group.fValue) <= 1e-4)
          AddAxisValueLinked(axis, 0, 1, name, elided);
        else if (IsTag(axis, "opsz")) {
          // Neighbouring optical sizes meet halfway, the first range starts at 0 and the last is
          // open towards the top. With 8, 12 and 17.5, the value 12 covers 10 to 14.8.
          const double min = g == 0 ? 0 : RoundToTenth((groups[g - 1].fValue + group.fValue) / 2);
          const double max = g + 1 == groups.size() ? FixedRecToDouble(TFixedRec::FromPattern(0x7FFFFFFF))
                                                    : RoundToTenth((groups[g + 1].fValue + group.fValue) / 2);
          AddAxisValueRange(axis, min, group.fValue, max, name, elided);
        } else
          AddAxisValue(axis, group.fValue, name, elided);
      }
      // Deleting shifts the indices, so the inner loop is left at once and starts over.
      remaining.Delete(r);
      found = true;
      break;
    }
  }
}

// --- Instances from the values -------------------------------------------------------------------------

void TFontContainer::GenerateInstancesFromAxisValues(TVarInstances& aVarInstances) {
  // Copied by value because the list cleared below may be the one that holds the default instance.
  const TPanose panose = GetDefaultVarInstance().Panose;
  fVariationAxes->RebuildIds();
  std::vector<TVariationAxis*> axes;
  for (int32_t a = 0; a < fVariationAxes->Count(); ++a)
    axes.push_back(&fVariationAxes->Items(a));
  // The axis order sets the order of the words in the generated names. Without a valid ordering,
  // the axes stay in list order.
  if (fVariationAxes->HasValidOrdering())
    std::stable_sort(axes.begin(), axes.end(),
                     [](const TVariationAxis* a, const TVariationAxis* b) { return a->axisOrdering < b->axisOrdering; });
  const TStatAxisValues& values = fStyleAttributes->StatAxisValues;

  // The branches of each axis: its own single-axis values, else the
  // combined values that include it, else one.
  struct TBranch {
    const TStatAxisValue* Value;
    bool Combined;
  };
  std::vector<std::vector<TBranch>> branches(axes.size());
  for (size_t a = 0; a < axes.size(); ++a) {
    for (int32_t v = 0; v < values.Count(); ++v) {
      const TStatAxisValue& value = values.Items(v);
      if (value.format >= 1 && value.format <= 3 && value.axisCombinations.Count() > 0 &&
          value.axisCombinations.Items(0).axis == axes[a])
        branches[a].push_back({&value, false});
    }
    // Combined values are a fallback: they are used only for an axis that has no value of its own.
    if (branches[a].empty())
      for (int32_t v = 0; v < values.Count(); ++v) {
        const TStatAxisValue& value = values.Items(v);
        if (value.format == 4 && value.axisCombinations.IncludesAxis(*axes[a]))
          branches[a].push_back({&value, true});
      }
  }
  // The combinations grow as the product of the branches: the same limit
  // as for master intersections keeps a font from being flooded.
  int64_t combinations = 1;
  for (const auto& b : branches) {
    // The limit is tested after each factor, so the product cannot grow unchecked. Nine weights,
    // nine widths and two slopes make 162. The throw comes before the target list is cleared, so
    // its instances survive a failure.
    combinations *= std::max<int64_t>(1, int64_t(b.size()));
    if (combinations > TFontMasters::kMaxIntersections)
      throw FontException(Format("Too many instances (more than %d) from the STAT values.",
                                 {int64_t(TFontMasters::kMaxIntersections)}));
  }

  aVarInstances.Clear();
  TVarCoordinates start;
  fVariationAxes->ZeroCoordinates(start);
  const std::string fallback = fStyleAttributes->ElidedFallbackNames.DefaultName();

  auto setAxis = [](TVariationAxis& aAxis, double aValue, TVarCoordinates& aCoordinates, int32_t& aWeight,
                    int32_t& aWidth) {
    // An unused axis has no coordinate to set. Its value can still add a word to the name, but
    // leaves weight and width class unchanged.
    if (!aAxis.axisUsed)
      return;
    aCoordinates[aAxis.LocationIndex()] = aAxis.UserToDesignSpace(aValue);
    if (IsTag(aAxis, "wght"))
      aWeight = int32_t(RoundToInt(aValue));
    else if (IsTag(aAxis, "wdth"))
      aWidth = WidthClassOf(aValue);
  };
  // Each word is appended with a space in front, so the first one, or a value with an empty name,
  // would leave stray blanks.
  auto trimmed = [](std::string aText) {
    const size_t first = aText.find_first_not_of(' ');
    if (first == std::string::npos)
      return std::string();
    return aText.substr(first, aText.find_last_not_of(' ') - first + 1);
  };

  // Goes one axis deeper per call. Name, classes and coordinates are handed down as separate
  // copies, so one branch does not affect its siblings.
  std::function<void(size_t, const std::string&, int32_t, int32_t, TVarCoordinates)> walk =
      [&](size_t aAxis, const std::string& aName, int32_t aWeight, int32_t aWidth, TVarCoordinates aCoordinates) {
        if (aAxis == axes.size()) {
          // Different paths can end at the same place, for example through the second axis of a
          // combined value, which changes nothing. The first path to arrive supplies the instance.
          if (aVarInstances.FindByCoordinates(aCoordinates) >= 0)
            return;
          TVarInstance& instance = aVarInstances.AddInstance();
          instance.SetInclude(true);
          std::string name = aName;
          // The name is empty when every value on the path was elidable. The fallback name is
          // tried first, then the master at this location, then "Regular".
          if (name.empty())
            name = fallback;
          if (name.empty())
            if (TFontMaster* master = MasterAt(aCoordinates))
              name = master->Name();
          if (name.empty())
            name = "Regular";
          instance.StyleName.SetDefaultName(name);
          instance.WeightClass = aWeight;
          instance.WidthClass = aWidth;
          instance.Panose = panose;
          // For other family types the weight digit stays as in the default instance, like the
          // remaining digits.
          if (panose.FamilyType >= 2 && panose.FamilyType <= 4)
            instance.Panose.Weight = PanoseWeight(aWeight);
          instance.Coordinates = aCoordinates;
          return;
        }
        TVariationAxis& axis = *axes[aAxis];
        // An axis without any value stays at its design default and adds no word.
        if (branches[aAxis].empty()) {
          if (axis.axisUsed)
            aCoordinates[axis.LocationIndex()] = axis.DesignSpaceDef();
          walk(aAxis + 1, aName, aWeight, aWidth, aCoordinates);
          return;
        }
        for (const TBranch& branch : branches[aAxis]) {
          const TStatAxisValue& value = *branch.Value;
          TVarCoordinates coordinates = aCoordinates;
          int32_t weight = aWeight, width = aWidth;
          std::string name = aName;
          // A combined value takes effect at its first axis, where it sets all its axes and adds
          // its name once. At its other axes the walk passes through unchanged.
          if (!branch.Combined || value.axisCombinations.Items(0).axis == &axis) {
            for (int32_t i = 0; i < value.axisCombinations.Count(); ++i) {
              const TAxisItem& item = value.axisCombinations.Items(i);
              // A single-axis value is read from its first item alone.
              if (!branch.Combined && i > 0)
                break;
              setAxis(*item.axis, item.value, coordinates, weight, width);
            }
            if (!value.Elidable())
              name += " " + value.ValueNames.DefaultName();
          }
          walk(aAxis + 1, trimmed(name), weight, width, coordinates);
        }
      };
  // Weight class 400 and width class 5 hold wherever no used weight or width axis sets another.
  walk(0, std::string(), 400, 5, start);
  aVarInstances.SortByTags();
}

} // namespace qv::fontengine
