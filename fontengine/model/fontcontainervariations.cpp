// The font container's axes, masters and named instances kept in step.
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/varinstances.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

void TFontContainer::ForceDefaultInstance() {
  TFontMaster* master = fFontMasters->DefaultMaster();
  if (!master)
    master = &fFontMasters->AddDefault();
  TVarInstance* instance = nullptr;
  if (!fVarInstances->FindByCoordinates(master->Coordinates(), instance)) {
    instance = &fVarInstances->AddInstance();
    instance->SetInclude(fVariationAxes->Used() == 0);
    instance->SubfamilyNameID = 17;
    instance->PostScriptNameID = 6;
    fVariationAxes->DefaultCoordinates(instance->Coordinates);
  }
  instance->SetSelected(true);
  fLayerInstance->SetLayer(*master);
}

TVarInstance& TFontContainer::GetDefaultVarInstance() const {
  TVarInstance* instance = nullptr;
  if (const TFontMaster* master = fFontMasters->DefaultMaster())
    if (fVarInstances->FindByCoordinates(master->Coordinates(), instance))
      return *instance;
  return fVarInstances->Dummy();
}

TVarInstance& TFontContainer::AddVarInstance() {
  TVarInstance& instance = fVarInstances->AddInstance();
  fVariationAxes->DefaultCoordinates(instance.Coordinates);
  return instance;
}

void TFontContainer::DeleteInstance(int32_t aIndex) { fVarInstances->DeleteInstance(aIndex); }

void TFontContainer::UpdateAxesValues() {
  fVariationAxes->RebuildIds();
  for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
    TVariationAxis& axis = fVariationAxes->Items(a);
    if (!axis.axisUsed)
      continue;
    bool first = true;
    auto widen = [&](double v) {
      if (first) {
        axis.minValue = axis.maxValue = v;
        first = false;
      } else {
        axis.minValue = std::min(axis.minValue, v);
        axis.maxValue = std::max(axis.maxValue, v);
      }
    };
    if (axis.AxisValueMaps.Count() > 0) {
      widen(axis.AxisValueMaps[0].fromCoordinate);
      widen(axis.AxisValueMaps.Last().fromCoordinate);
    }
    for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
      const TFontMaster& master = fFontMasters->Items(m);
      if (axis.LocationIndex() >= master.Coordinates().Count())
        continue;
      const double v = axis.DesignSpaceToUser(master.Coordinates()[axis.LocationIndex()]);
      if (&master == fFontMasters->DefaultMaster())
        axis.defaultValue = v;
      widen(v);
    }
  }
  // The layout model's feature variations would widen the axes here; it holds none.
  for (int32_t m = 0; m < fFontMasters->Count(); ++m)
    fFontMasters->Items(m).RecalcTuple();
}

void TFontContainer::UpdateAxisValues(TVarInstance& aVarInstance) {
  for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
    const TVariationAxis& axis = fVariationAxes->Items(a);
    if (!axis.axisUsed || axis.LocationIndex() >= aVarInstance.Coordinates.Count())
      continue;
    // Instance coordinates are design-space; the classes follow the user value.
    const double user = axis.DesignSpaceToUser(aVarInstance.Coordinates[axis.LocationIndex()]);
    if (SameTag(axis.AxisTag, "wght"))
      aVarInstance.WeightClass = static_cast<int32_t>(RoundToInt(user));
    else if (SameTag(axis.AxisTag, "wdth")) {
      static constexpr double kLimits[] = {175, 137.5, 118.75, 106.25, 93.75, 81.25, 68.75, 56.25};
      int32_t widthClass = 1;
      for (int32_t i = 0; i < 8; ++i)
        if (user > kLimits[i]) {
          widthClass = 9 - i;
          break;
        }
      aVarInstance.WidthClass = widthClass;
    }
  }
  const uint8_t kind = aVarInstance.Panose.FamilyType;
  if (kind >= 2 && kind <= 4) {
    const int32_t weight = aVarInstance.WeightClass;
    uint8_t panoseWeight = 11;
    for (int32_t i = 0; i < 9; ++i)
      if (weight < 150 + 100 * i) {
        panoseWeight = static_cast<uint8_t>(2 + i);
        break;
      }
    aVarInstance.Panose.Weight = panoseWeight;
  }
}

} // namespace qv::fontengine
