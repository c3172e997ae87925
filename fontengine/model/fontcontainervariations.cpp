// The font container's axes, masters and named instances kept in step.
#include "fontengine/base/glyphnames.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/layout/scripts.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/univarsequences.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"
#include "foundation/rtl/sysutils.h"

#include <algorithm>
#include <cmath>

namespace qv::fontengine {

// A missing default master or its instance is created here, and both are made current. The rest of
// the code keeps the axis list, the coordinates of masters and instances, and the data tied to a
// master in step. Coordinates are design-space with a column per used axis, axis limits and style
// values are user-space, and layer tuples are normalized, so values are converted before they are
// compared. Axis changes pass through the container so that all holders of coordinates follow, and
// a master's layers go before the master does. ImportMaster brings another container in as one
// master.
void TFontContainer::ForceDefaultInstance() {
  TFontMaster* master = fFontMasters->DefaultMaster();
  if (!master)
    master = &fFontMasters->AddDefault();
  TVarInstance* instance = nullptr;
  if (!fVarInstances->FindByCoordinates(master->Coordinates(), instance)) {
    instance = &fVarInstances->AddInstance();
    // The new instance is included only when no axis is used, that is, when the font is static.
    instance->SetInclude(fVariationAxes->Used() == 0);
    instance->SubfamilyNameID = 17;
    instance->PostScriptNameID = 6;
    fVariationAxes->DefaultCoordinates(instance->Coordinates);
  }
  instance->SetSelected(true);
  fLayerInstance->SetLayer(*master);
}

// Always returns a usable reference: without a default master, or an instance at its coordinates,
// the caller gets the list's dummy. Changes made to that do not reach a real instance.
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

// Derives each used axis's limits from the data that lies on it. With a map from 100 to 900 and
// masters at 400 and 700 in user values, the limits become 100 and 900.
void TFontContainer::UpdateAxesValues() {
  fVariationAxes->RebuildIds();
  // One flag for every axis: the feature variations below widen with
  // whatever state the last used axis left it in.
  bool first = true;
  auto widenAxis = [&first](TVariationAxis& axis, double v) {
    // The first value replaces the old limits and later ones only widen them, so a range can
    // shrink after a master has been removed.
    if (first) {
      axis.minValue = axis.maxValue = v;
      first = false;
    } else {
      axis.minValue = std::min(axis.minValue, v);
      axis.maxValue = std::max(axis.maxValue, v);
    }
  };
  for (int32_t a = 0; a < fVariationAxes->Count(); ++a) {
    TVariationAxis& axis = fVariationAxes->Items(a);
    if (!axis.axisUsed)
      continue;
    first = true;
    auto widen = [&](double v) { widenAxis(axis, v); };
    // Only the two ends of the map are looked at, which relies on its entries being sorted by
    // fromCoordinate.
    if (axis.AxisValueMaps.Count() > 0) {
      widen(axis.AxisValueMaps[0].fromCoordinate);
      widen(axis.AxisValueMaps.Last().fromCoordinate);
    }
    for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
      const TFontMaster& master = fFontMasters->Items(m);
      // Guards against a master whose coordinates have no column for this axis yet.
      if (axis.LocationIndex() >= master.Coordinates().Count())
        continue;
      const double v = axis.DesignSpaceToUser(master.Coordinates()[axis.LocationIndex()]);
      if (&master == fFontMasters->DefaultMaster())
        axis.defaultValue = v;
      widen(v);
    }
  }
  TOpenTypeFeatureVariationList& variations = fFeatureSet->FeatureVariations();
  for (int32_t v = 0; v < variations.Count(); ++v)
    for (TVarCondition* condition : variations.Items(v).Conditions().Values()) {
      widenAxis(*condition->Axis(), condition->MinValue());
      widenAxis(*condition->Axis(), condition->MaxValue());
    }
  // Tuples are normalized against the axis limits, so they are recalculated after the last limit
  // has changed.
  for (int32_t m = 0; m < fFontMasters->Count(); ++m)
    fFontMasters->Items(m).RecalcTuple();
}

// Sets the instance's weight and width classes from its place on the axes. Without a used wght or
// wdth axis the class in question keeps its value.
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
      // The limits lie midway between neighbouring widths of the table in AxisValueText, for
      // example 93.75 between 87.5 and 100. They fall, so the first one exceeded decides: 100
      // passes 93.75 at i = 4 and gives class 5. Exactly 175 gives 8, and 56.25 or less keeps
      // class 1.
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
  // Comes after the axis loop so that it sees the new weight class. The digit applies to family
  // types 2 to 4 alone, and the others keep theirs.
  const uint8_t kind = aVarInstance.Panose.FamilyType;
  if (kind >= 2 && kind <= 4) {
    const int32_t weight = aVarInstance.WeightClass;
    uint8_t panoseWeight = 11;
    // Steps of 100 centred on the round weights: 400 is first below 450 at i = 3 and gives 5, and
    // 700 gives 8. From 950 upwards no step matches and 11 stays.
    for (int32_t i = 0; i < 9; ++i)
      if (weight < 150 + 100 * i) {
        panoseWeight = static_cast<uint8_t>(2 + i);
        break;
      }
    aVarInstance.Panose.Weight = panoseWeight;
  }
}

// Gives the style word for a value on an axis. Regular positions such as wght 400 return an empty
// string, so callers must be ready for no text at all.
std::string TFontContainer::AxisValueText(std::string_view aTag, double aValue) {
  struct TNamed {
    const char* Tag;
    double Value;
    const char* Text;
  };
  static constexpr TNamed kNamed[] = {
      {"wght", 100, "Thin"},           {"wght", 200, "ExtraLight"},     {"wght", 300, "Light"},
      {"wght", 400, ""},               {"wght", 500, "Medium"},         {"wght", 600, "SemiBold"},
      {"wght", 700, "Bold"},           {"wght", 800, "ExtraBold"},      {"wght", 900, "Black"},
      {"wght", 1000, "ExtraBlack"},    {"wdth", 50, "UltraCondensed"},  {"wdth", 62.5, "ExtraCondensed"},
      {"wdth", 75, "Condensed"},       {"wdth", 87.5, "SemiCondensed"}, {"wdth", 100, ""},
      {"wdth", 112.5, "SemiExpanded"}, {"wdth", 125, "Expanded"},       {"wdth", 150, "ExtraExpanded"},
      {"wdth", 200, "UltraExpanded"},  {"ital", 0, ""},                 {"ital", 1, "Italic"},
  };
  // Only listed values match, with no nearest choice: wght 450, or a tag missing from the table,
  // falls through to the tag, an equals sign and the number.
  for (const TNamed& named : kNamed)
    if (SameTag(aTag, named.Tag) && SameValueFine(aValue, named.Value))
      return named.Text;
  return TagToString(aTag).substr(0, 4) + "=" + FloatToDisplayText(false, aValue);
}

void TFontContainer::ProcessFontMasters() {
  fVariationAxes->RebuildIds();
  std::vector<int32_t> order;
  // The words of a name follow the axes' own ordering when it is valid, and otherwise the order of
  // the list.
  if (fVariationAxes->HasValidOrdering()) {
    for (int32_t i = 0; i < fVariationAxes->Count(); ++i)
      order.push_back(fVariationAxes->AxisByOrder(i)->ItemIndex());
  } else
    for (int32_t i = 0; i < fVariationAxes->Count(); ++i)
      order.push_back(i);
  const TStatAxisValues& stat = fStyleAttributes->StatAxisValues;
  for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
    TFontMaster& master = fFontMasters->Items(m);
    // Masters that have a name keep it, so running this again does not rename them.
    if (!master.Name().empty())
      continue;
    std::string name;
    TVarInstance* instance = nullptr;
    // An instance at the same place lends its style name. If that name is empty, one is put
    // together from the axes instead.
    if (fVarInstances->FindByCoordinates(master.Coordinates(), instance))
      name = instance->StyleName.DefaultName();
    bool allElided = true;
    if (name.empty())
      for (int32_t index : order) {
        const TVariationAxis& axis = fVariationAxes->Items(index);
        if (!axis.axisUsed) {
          // An unused axis has no coordinate, so its style value is looked up with 0 and counts
          // only if it is not elidable.
          const TStatAxisValue* best = stat.GetBestValue(axis, 0);
          if (best && !best->Elidable()) {
            name += " " + best->ValueNames.DefaultName();
            allElided = false;
          }
          continue;
        }
        if (axis.LocationIndex() >= master.Coordinates().Count())
          continue;
        // Master coordinates are design-space, STAT values user-space.
        const double value = axis.DesignSpaceToUser(master.Coordinates()[axis.LocationIndex()]);
        const TStatAxisValue* best = stat.GetBestValue(axis, value);
        // The best value may still be a poor fit, so its name is used only if the coordinate lies
        // in its range. An elidable one adds nothing and leaves allElided as it was.
        if (best && best->InRange(value)) {
          if (!best->Elidable()) {
            name += " " + best->ValueNames.DefaultName();
            allElided = false;
          }
        } else {
          // With no style value, wght 700 adds " Bold". For wght 400 the text is empty, yet
          // allElided turns false, so the master ends up with the display name of its coordinates
          // and not the elided fallback.
          name += " " + AxisValueText(axis.AxisTag, value);
          allElided = false;
        }
      }
    if (Trim(name).empty()) {
      if (!IsVariable())
        name = GetDefaultVarInstance().StyleName.DefaultName();
      else if (allElided)
        name = fStyleAttributes->ElidedFallbackNames.DefaultName();
      else
        name = fVariationAxes->DisplayName(master.Coordinates());
    }
    master.SetName(Trim(name));
  }
  // Two masters can arrive at the same name above, for instance when both fall back to the elided
  // name, so duplicates are resolved once all have one.
  fFontMasters->ForceUniqueNames();
  fFontMasters->ForceColors();
}

TVariationAxis& TFontContainer::AddVariationAxis(int32_t aIndex, bool aIsGlobal) {
  TVariationAxis& axis = fVariationAxes->AddVariationAxis(aIndex);
  axis.axisUsed = !aIsGlobal;
  // The ids are rebuilt after axisUsed is set and before LocationIndex is read, because only used
  // axes have a column. A global axis therefore leaves all coordinates alone.
  fVariationAxes->RebuildIds();
  if (axis.axisUsed) {
    // Coordinates are kept by location index, which is where the new column goes.
    const int32_t column = axis.LocationIndex();
    fFontMasters->AddVariationAxis(column);
    fVarInstances->AddVariationAxis(column);
    fLayerInstance->AddVariationAxis(column);
  }
  return axis;
}

// aIndex is the place in the axis list and column the place in the coordinates. With axes used,
// global, used, deleting the third means index 2 but column 1.
void TFontContainer::DeleteVariationAxis(int32_t aIndex) {
  TVariationAxis& axis = fVariationAxes->Items(aIndex);
  fStyleAttributes->StatAxisValues.DeleteVariationAxis(aIndex);
  if (axis.axisUsed) {
    const int32_t column = axis.LocationIndex();
    fFontMasters->DeleteVariationAxis(column);
    fVarInstances->DeleteVariationAxis(column);
    fLayerInstance->DeleteVariationAxis(column);
  }
  // Conditions name their axis by its position in the axis list.
  fFeatureSet->FeatureVariations().DeleteVariationAxis(aIndex);
  // Has to be last: axis refers into this list, and its column is needed by the calls above.
  fVariationAxes->DeleteVariationAxis(aIndex);
}

void TFontContainer::MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo) {
  fVariationAxes->MoveVariationAxis(aIndexFrom, aIndexTo);
  // Both references are taken after the move, so "to" is the axis that was moved and "from" is the
  // one now standing at its old place.
  const TVariationAxis& from = fVariationAxes->Items(aIndexFrom);
  const TVariationAxis& to = fVariationAxes->Items(aIndexTo);
  if (from.axisUsed && to.axisUsed && from.LocationIndex() != to.LocationIndex()) {
    fFontMasters->MoveVariationAxis(from.LocationIndex(), to.LocationIndex());
    fVarInstances->MoveVariationAxis(from.LocationIndex(), to.LocationIndex());
    fLayerInstance->MoveVariationAxis(from.LocationIndex(), to.LocationIndex());
  }
  FontSettingsChanged();
}

void TFontContainer::DeleteMaster(int32_t aIndex) {
  TFontMaster& master = fFontMasters->Items(aIndex);
  // Layers and layout data that refer to the master are removed while it still exists, since the
  // reference is dead after the deletion below.
  for (const auto& glyph : fGlyphs)
    glyph->Layers().DeleteMaster(master);
  fFeatureSet->DeleteMaster(master);
  const bool current = fLayerInstance->Layer() == &master;
  // Lets go of the master but stays at its location, so the current layer never points to a
  // deleted master. If a default master remains, it becomes the current layer afterwards.
  if (current)
    fLayerInstance->SetInstance(master.Tuple());
  fFontMasters->DeleteMaster(aIndex);
  if (current && fFontMasters->DefaultMaster())
    fLayerInstance->SetLayer(*fFontMasters->DefaultMaster());
}

void TFontContainer::ForceDefault(TFontMaster& aMaster) {
  // Layout data and glyphs get their data for this master before it becomes the default.
  fFeatureSet->ForceDefault(aMaster);
  for (const auto& glyph : fGlyphs)
    glyph->Layers().ForceMaster(aMaster, true);
  fFontMasters->SetDefaultMaster(aMaster);
}

void TFontContainer::ForceSingleInstance() {
  fFeatureSet->DeleteVarLayers();
  for (const auto& glyph : fGlyphs)
    glyph->Layers().DeleteVarLayers();
}

void TFontContainer::ForceGlobalAxes() {
  // Changes the flags only. The location indexes stay as they were until the caller runs
  // RebuildIds, as RemoveVar does.
  for (int32_t i = 0; i < fVariationAxes->Count(); ++i)
    fVariationAxes->Items(i).axisUsed = false;
}

// Reduces the font to its default master. Without one there is nothing to reduce to, and the font
// stays unchanged.
void TFontContainer::RemoveVar() {
  TFontMaster* keep = fFontMasters->DefaultMaster();
  if (!keep)
    return;
  // Through DeleteMaster, so that no glyph keeps a layer of a freed master.
  for (int32_t i = fFontMasters->Count() - 1; i >= 0; --i)
    if (&fFontMasters->Items(i) != keep)
      DeleteMaster(i);
  // Counts down because each deletion shifts the indexes of the instances behind it.
  for (int32_t i = fVarInstances->Count() - 1; i >= 0; --i)
    if (!fVarInstances->Items(i).Coordinates.Equals(keep->Coordinates()))
      fVarInstances->DeleteInstance(i);
  TVarCoordinates user;
  // Style values are user-space, so the kept location is converted first, and passing it as both
  // limits narrows them to that one point. This needs the axes still in use, hence before
  // ForceGlobalAxes.
  fVariationAxes->DesignSpaceToUser(keep->Coordinates(), user);
  fStyleAttributes->StatAxisValues.SubSet(user, user);
  ForceGlobalAxes();
  fVariationAxes->RebuildIds();
}

void TFontContainer::TruncateVariableFont() {
  // The axes fill in these four locations. Instances and feature variations are cut by the
  // design-space pair, style values by the user-space pair, and mixing them up would cut at the
  // wrong places on an axis with a map.
  TVarCoordinates dsMin, dsMax, usMin, usMax;
  fVariationAxes->SetDSMin(dsMin);
  fVariationAxes->SetDSMax(dsMax);
  fVariationAxes->SetUSMin(usMin);
  fVariationAxes->SetUSMax(usMax);
  for (int32_t i = fVarInstances->Count() - 1; i >= 0; --i) {
    const TVarCoordinates& c = fVarInstances->Items(i).Coordinates;
    if (c.Less(dsMin) || c.More(dsMax))
      fVarInstances->DeleteInstance(i);
  }
  fFeatureSet->FeatureVariations().SubSet(dsMin, dsMax);
  fStyleAttributes->StatAxisValues.SubSet(usMin, usMax);
}

void TFontContainer::ApplyVariations(const TBaseLayer& aLayer) {
  // Looks for the GSUB replacement that applies at the layer's location. If there is none, the
  // code points stay where they are.
  TOpenTypeFeatureVariation* variation = fFeatureSet->FeatureVariations().FindReplacement(aLayer.Tuple(), ltGSUB);
  if (!variation)
    return;
  for (TVarFeatureSubstitution* substitution : variation->Substitutions().Values())
    for (TAbstractFeatureSetLookup* lookup : substitution->FeatureTo->Lookups().Values())
      lookup->MoveCodepoints();
}

void TFontContainer::ImportMaster(TFontContainer& aSource, const TVarCoordinates& aCoordinates) {
  // A container that holds no glyph and at most its first, untouched master
  // takes the source as its first master.
  const bool first = fGlyphs.empty() && fFontMasters->Count() <= 1;
  TFontMaster* master = fFontMasters->DefaultMaster();
  // An existing default master is reused only in the first case. Otherwise a master is added at
  // aCoordinates, or a default one if the list is empty, which then also becomes the current
  // layer.
  if (!first || !master) {
    if (fFontMasters->Count() > 0) {
      TVarTuple tuple;
      fVariationAxes->SetTuple(tuple, aCoordinates);
      master = &fFontMasters->AddMaster(tuple);
      master->SetCoordinates(aCoordinates);
    } else {
      master = &fFontMasters->AddDefault();
      fLayerInstance->SetLayer(*master);
    }
  }
  TFontMaster* sourceMaster = aSource.FontMasters().DefaultMaster();
  BeginUpdate();
  try {
    if (sourceMaster) {
      master->SetName(sourceMaster->Name());
      master->Metrics().Assign(sourceMaster->Metrics());
      master->MetricsEx().Assign(sourceMaster->MetricsEx());
      master->SetNote(sourceMaster->Note());
    }
    TVarInstance& sourceInstance = aSource.GetDefaultVarInstance();
    TVarInstance* existing = nullptr;
    // Read before Assign overwrites it: an instance already at this place keeps its own include
    // setting, and a new one takes the source's.
    const bool include = fVarInstances->FindByCoordinates(aCoordinates, existing) ? existing->Include()
                                                                                : sourceInstance.Include();
    TVarInstance& instance = fVarInstances->ForceInstance(aCoordinates);
    instance.Assign(sourceInstance);
    instance.SetInclude(include);
    // Assign also brought the source's coordinates, so the intended location is put back.
    instance.Coordinates.Assign(aCoordinates);
    // The second test catches an empty container with one master that is not the default.
    // AddMaster has made it two by now, so the source is merged and not copied whole.
    if (!first || fFontMasters->Count() > 1) {
      if (sourceMaster)
        ImportMasterData(*master, aSource, *sourceMaster);
    } else {
      fIsSymbol = aSource.fIsSymbol;
      fTags->Assign(*aSource.fTags);
      fGlobalMetrics->Assign(*aSource.fGlobalMetrics);
      // Glyphs come before the characters, sequences and features, which refer to them.
      SetGlyphCount(aSource.Count());
      for (int32_t i = 0; i < Count(); ++i)
        fGlyphs[size_t(i)]->AssignRC14(aSource.Glyphs(i));
      fCharacters->Assign(*aSource.fCharacters);
      fUnknownTables->Assign(*aSource.fUnknownTables);
      fHintingTables->Assign(*aSource.fHintingTables);
      fGaspRanges->Assign(*aSource.fGaspRanges);
      fUniVarSequences->Assign(*aSource.fUniVarSequences);
      fFeatureSet->AssignRC14(*aSource.fFeatureSet);
    }
  } catch (...) {
    EndUpdate(false);
    throw;
  }
  EndUpdate(false);
}

void TFontContainer::ImportMasterData(TFontMaster& aDstMaster, TFontContainer& aSrcContainer,
                                      TFontMaster& aSrcMaster) {
  for (int32_t i = 0; i < aSrcContainer.Count(); ++i) {
    TGlyphContainer& source = aSrcContainer.Glyphs(i);
    TGlyphContainer* target = nullptr;
    // Glyphs are paired by preferred code point, and by name if there is none or no glyph here has
    // it. Source glyphs without a partner are skipped, so no glyphs are added.
    const int32_t cp = source.PreferredCodePoint();
    if (cp < 0 || !GlyphByCodepoint(cp, target))
      GlyphByName(source.Name(), target);
    if (!target)
      continue;
    TGlyphLayerMaster& layer = target->Layers().ForceMaster(aDstMaster, false);
    // An outline already in the layer is kept. If two source glyphs lead to the same target, the
    // first one to bring an outline wins.
    if (layer.Outline().Elements().Count() > 0)
      continue;
    std::unique_ptr<TLayerInstance> instance = source.Layers().InstanceNeededEx(aSrcMaster);
    if (instance)
      layer.CopyFrom(instance->Layer());
  }
  fFeatureSet->ImportMaster(aDstMaster, *aSrcContainer.fFeatureSet, aSrcMaster);
}

// Tries names from the most specific on: the master's own, an instance at the same place, a master
// with the same tuple, and finally text made from the location. An instance with an empty name
// does not end the search.
std::string TFontContainer::GetLayerName(const TBaseLayer& aLayer) {
  if (aLayer.IsMaster())
    return aLayer.Name();
  TVarCoordinates coordinates;
  fVariationAxes->SetCoordinates(coordinates, aLayer.Tuple(), true);
  TVarInstance* instance = nullptr;
  std::string name;
  if (fVarInstances->FindByCoordinates(coordinates, instance))
    name = instance->StyleName.DefaultName();
  if (!name.empty())
    return name;
  TFontMaster* master = nullptr;
  if (fFontMasters->FindByTuple(aLayer.Tuple(), master))
    return master->Name();
  return fVariationAxes->DisplayName(aLayer.Tuple());
}

// Works from the glyph at code point 0x49, the capital I. A caret offset already set in the
// default master stops the calculation for all masters, not only for that one.
void TFontContainer::CalcCaretOffsets() {
  TGlyphContainer* glyph = nullptr;
  TFontMaster* defaultMaster = fFontMasters->DefaultMaster();
  if (!defaultMaster || !GlyphByCodepoint(0x49, glyph) || defaultMaster->Metrics().CaretOffset() != 0)
    return;
  for (int32_t i = 0; i < fFontMasters->Count(); ++i)
    CalcCaretOffset(fFontMasters->Items(i), *glyph);
}

void TFontContainer::CalcCaretOffset(TFontMaster& aMaster, TGlyphContainer& aGlyph) {
  // Upright masters, with an angle within 1e-4 of zero, need no offset and keep what they have.
  if (!aMaster.IsPrimary() || std::fabs(aMaster.MetricsEx().ItalicAngle()) <= 1e-4)
    return;
  std::unique_ptr<TLayerInstance> instance = aGlyph.Layers().InstanceNeededEx(aMaster);
  if (!instance || instance->Layer().Outline().Elements().Count() == 0)
    return;
  TOutlineMetrics& metrics = instance->Layer().Metrics();
  // Half the difference of the slanted side bearings is the shift that centres the glyph. Bearings
  // of 60 and 20 give an offset of 20.
  aMaster.Metrics().SetCaretOffset(
      static_cast<int32_t>(RoundToInt((metrics.ValueLSBSlanted() - metrics.ValueRSBSlanted()) / 2)));
}

TSlantData TFontContainer::SlantData(const TBaseLayer& aLayer) {
  TSlantData data;
  std::unique_ptr<TMetricsInstance> metrics = fFontMasters->MetricsNeeded(aLayer);
  data.SlantOffset = metrics->Metrics().CaretOffset();
  data.SlantAngle = metrics->MetricsEx().ItalicAngle();
  TVariationAxis* slant = nullptr;
  // A used slnt axis overrides the angle from the metrics. The tuple is normalized, so it is
  // converted to the user value, which is the angle itself.
  if (fVariationAxes->FindUsedByTag("slnt", slant) && slant->LocationIndex() < aLayer.Tuple().Count())
    data.SlantAngle = slant->NormalizedToUser(aLayer.Tuple()[slant->LocationIndex()]);
  // Keeps the angle well away from 90 degrees, where its tangent has no limit. A value of -75
  // becomes -60.
  data.SlantAngle = std::clamp(data.SlantAngle, -60.0, 60.0);
  return data;
}

double TFontContainer::ItalicAngle(const TBaseLayer& aLayer) { return SlantData(aLayer).SlantAngle; }

} // namespace qv::fontengine
