/*
 * Manages the named instances of a variable font: their coordinates, names and classes, their
 * selection, and their storage in the project. TVarInstances owns the instances and keeps their
 * coordinate lists in step when axes are added, deleted or moved. Coordinates serve as the key for
 * finding or creating an instance, while fItemIndex records a position that is renumbered
 * separately after reordering. AddToName gives included instances their name IDs, and
 * ProcessNaming uses such IDs to bring name texts back to the instances. Project streams begin
 * with a version that tells the instance reader which fields to expect.
 */
#include "fontengine/model/varinstances.h"

#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/variationaxes.h"

#include <algorithm>

namespace qv::fontengine {

namespace {
// Flags, an empty coordinate list and two empty name lists.
constexpr int64_t kMinInstancePieceSize = 2 + 4 + 4 + 4;

// A name list whose count is all there.
void ReadNames(TStream& aStream, TSingleNameList& aNames, bool aEarlyForm = false) {
  // The four bytes are those of the count, which is present even for an empty list.
  NeedBytes(aStream, 4);
  aNames.LoadFromStream(aStream, aEarlyForm);
}

void ReadCoordinates(TStream& aStream, TVarCoordinates& aCoordinates) {
  NeedBytes(aStream, 4);
  aCoordinates.LoadFromStreamRC14(aStream);
}
} // namespace

// --- TVarInstance ----------------------------------------------------------------------

std::array<TSingleNameList*, 9> TVarInstance::LaterNames() {
  // The order is also the order of these lists in the project stream, and Assign pairs the two
  // overloads entry by entry. Both must therefore stay identical, and reordering them would make
  // stored projects load names into the wrong fields.
  return {&NameFontFamily,          &NameFontSubfamily,   &NameUniqueFontID,
          &NameFullFontName,        &NameVersion,         &NameCompatibleFull,
          &NamePostScriptCIDFindfontName, &NameWWSFamily, &NameWWSSubfamily};
}

std::array<const TSingleNameList*, 9> TVarInstance::LaterNames() const {
  return {&NameFontFamily,          &NameFontSubfamily,   &NameUniqueFontID,
          &NameFullFontName,        &NameVersion,         &NameCompatibleFull,
          &NamePostScriptCIDFindfontName, &NameWWSFamily, &NameWWSSubfamily};
}

// Copies the content but leaves fItemIndex and fSelected of the target alone, so an instance keeps
// its place in its own list.
void TVarInstance::Assign(const TVarInstance& aSource) {
  SubfamilyNameID = aSource.SubfamilyNameID;
  PostScriptNameID = aSource.PostScriptNameID;
  flags = aSource.flags;
  fInclude = aSource.fInclude;
  Coordinates.Assign(aSource.Coordinates);
  StyleName.Assign(aSource.StyleName);
  NamePostScript.Assign(aSource.NamePostScript);
  NameTypographicFamily.Assign(aSource.NameTypographicFamily);
  NameTypographicSubfamily.Assign(aSource.NameTypographicSubfamily);
  const auto from = aSource.LaterNames();
  const auto to = LaterNames();
  for (size_t i = 0; i < to.size(); ++i)
    to[i]->Assign(*from[i]);
  WeightClass = aSource.WeightClass;
  WidthClass = aSource.WidthClass;
  FamilyClass = aSource.FamilyClass;
  Panose = aSource.Panose;
  Selection = aSource.Selection;
}

// Writes the version 4 layout, which LoadFromProjectStream must mirror field by field.
// SubfamilyNameID, PostScriptNameID and Selection are not written.
void TVarInstance::SaveToProjectStream(TStream& aStream) const {
  WriteUInt16BE(aStream, flags);
  Coordinates.SaveToStreamRC14(aStream);
  StyleName.SaveToStream(aStream);
  NamePostScript.SaveToStream(aStream);
  WriteBoolean(aStream, fInclude);
  NameTypographicFamily.SaveToStream(aStream);
  NameTypographicSubfamily.SaveToStream(aStream);
  for (const TSingleNameList* names : LaterNames())
    names->SaveToStream(aStream);
  WriteInt32(aStream, WeightClass);
  WriteInt32(aStream, WidthClass);
  WritePanose(aStream, Panose);
  WriteInt32(aStream, FamilyClass);
}

void TVarInstance::LoadFromProjectStream(TStream& aStream, int32_t aVersion) {
  NeedBytes(aStream, 2);
  flags = ReadUInt16BE(aStream);
  ReadCoordinates(aStream, Coordinates);
  // Versions 0 and 1 hold these two lists in the early form, which is why the flag is passed only
  // here.
  ReadNames(aStream, StyleName, aVersion < 2);
  ReadNames(aStream, NamePostScript, aVersion < 2);
  // Older streams end the instance here. The next bytes already belong to the following instance,
  // so reading on would shift everything after it; the remaining fields keep the values they had.
  if (aVersion < 3)
    return;
  // Version 4 put these three fields before the nine later names, so a version 3 stream goes from
  // the PostScript name straight to the loop.
  if (aVersion >= 4) {
    fInclude = ReadBooleanChecked(aStream);
    ReadNames(aStream, NameTypographicFamily);
    ReadNames(aStream, NameTypographicSubfamily);
  }
  for (TSingleNameList* names : LaterNames())
    ReadNames(aStream, *names);
  WeightClass = ReadInt32Checked(aStream);
  WidthClass = ReadInt32Checked(aStream);
  // Panose takes ten bytes, one for each of its digits.
  NeedBytes(aStream, 10);
  Panose = ReadPanose(aStream);
  FamilyClass = ReadInt32Checked(aStream);
}

// --- TVarInstances -------------------------------------------------------------------

TVarInstances::TVarInstances(TVariationAxes& aAxes)
    : fVariationAxes(aAxes), fDummy(std::make_unique<TVarInstance>()) {}

int32_t TVarInstances::IncludesCount() const {
  return static_cast<int32_t>(std::count_if(fItems.begin(), fItems.end(), [](const auto& i) { return i->fInclude; }));
}

int32_t TVarInstances::FindByCoordinates(const TVarCoordinates& aCoordinates) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->Coordinates.Equals(aCoordinates))
      return i;
  return -1;
}

bool TVarInstances::FindByCoordinates(const TVarCoordinates& aCoordinates, TVarInstance*& aInstance) const {
  const int32_t i = FindByCoordinates(aCoordinates);
  aInstance = i < 0 ? nullptr : fItems[size_t(i)].get();
  return aInstance != nullptr;
}

TVarInstance* TVarInstances::FindBySubfamilyName(std::string_view aName) const {
  // Only the entry for the default language is compared; an instance without one is passed over
  // even if another language carries the text.
  for (const auto& instance : fItems)
    if (const TSingleName* name = instance->StyleName.FindName(kDefaultLanguage); name && name->Value == aName)
      return instance.get();
  return nullptr;
}

// Null stands for both no selection and more than one, so a caller cannot tell these apart from
// the result.
TVarInstance* TVarInstances::SingleSelected() const {
  TVarInstance* found = nullptr;
  for (const auto& instance : fItems)
    if (instance->fSelected) {
      if (found)
        return nullptr;
      found = instance.get();
    }
  return found;
}

TVarInstance& TVarInstances::AddInstance() {
  TVarInstance& instance = Add();
  // The new instance is last, so its index is Count() - 1, which holds until the list is reordered
  // or shortened.
  instance.fItemIndex = Count() - 1;
  return instance;
}

// Returns the first instance at these coordinates, or appends one that has nothing but the
// coordinates set. Calling it twice with the same coordinates does not add a second instance.
TVarInstance& TVarInstances::ForceInstance(const TVarCoordinates& aCoordinates) {
  TVarInstance* instance = nullptr;
  if (FindByCoordinates(aCoordinates, instance))
    return *instance;
  TVarInstance& added = AddInstance();
  added.Coordinates.Assign(aCoordinates);
  return added;
}

void TVarInstances::Assign(const TVarInstances& aSource) {
  Clear();
  // Going through AddInstance numbers the copies 0, 1, 2 and so on, whatever indexes the source
  // instances carry.
  for (const auto& instance : aSource.fItems)
    AddInstance().Assign(*instance);
}

void TVarInstances::SetFirst(const TVarCoordinates& aCoordinates) {
  const int32_t i = FindByCoordinates(aCoordinates);
  // Covers both -1 for no match and 0 for an instance that is already first.
  if (i <= 0)
    return;
  // Moves one instance to the front and keeps the order of the others: with i = 2, A B C D becomes
  // C A B D. The fItemIndex values still show the old positions until RebuildIds runs.
  std::rotate(fItems.begin(), fItems.begin() + i, fItems.begin() + i + 1);
}

// Throws if an instance has fewer than aCount coordinates; having more is fine. Callers use it
// before they index coordinates, so that a failure comes before anything has been changed.
void TVarInstances::CheckCoordinates(int32_t aCount) const {
  for (const auto& instance : fItems)
    if (instance->Coordinates.Count() < aCount)
      throw EArgumentOutOfRangeException("Argument out of range");
}

void TVarInstances::SortByTags() {
  const int32_t used = fVariationAxes.Used();
  CheckCoordinates(used);
  // Compares axis by axis and lets the first difference decide: (100, 5) comes before (100, 7),
  // and both before (200, 0). The stable sort leaves instances at equal coordinates in their
  // former order. Indexes are not renumbered here.
  std::stable_sort(fItems.begin(), fItems.end(), [used](const auto& a, const auto& b) {
    for (int32_t k = 0; k < used; ++k)
      if (a->Coordinates[k] != b->Coordinates[k])
        return a->Coordinates[k] < b->Coordinates[k];
    return false;
  });
}

void TVarInstances::RebuildIds() {
  for (int32_t i = 0; i < Count(); ++i)
    fItems[size_t(i)]->fItemIndex = i;
}

void TVarInstances::ClearSelection() {
  for (const auto& instance : fItems)
    instance->fSelected = false;
}

void TVarInstances::SyncSelection(TIntegerList& aSelection, bool aToList) {
  // SetFirst and SortByTags move instances without renumbering them, so the indexes are brought in
  // line with the present order before the selection goes to the list.
  if (aToList)
    RebuildIds();
  SyncSelectionOf(fItems, aSelection, aToList, [](TVarInstance& a) -> bool& { return a.fSelected; });
}

// Gives the instances a coordinate of 0 for the new axis, at its position or, for a negative
// index, at the end. The index must be the one at which the axis enters the coordinate order, or
// later coordinates would belong to the wrong axes.
void TVarInstances::AddVariationAxis(int32_t aIndex) {
  for (const auto& instance : fItems)
    if (aIndex < 0)
      instance->Coordinates.Add(0);
    else
      instance->Coordinates.Insert(aIndex, 0);
}

void TVarInstances::DeleteVariationAxis(int32_t aIndex) {
  for (const auto& instance : fItems)
    instance->Coordinates.Delete(aIndex);
}

// aIndexTo counts in the list after the removal: moving 0 to 2 in (10, 20, 30) first leaves (20,
// 30) and then gives (20, 30, 10). The value has to be fetched before Delete drops it.
void TVarInstances::MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo) {
  for (const auto& instance : fItems) {
    const float value = instance->Coordinates[aIndexFrom];
    instance->Coordinates.Delete(aIndexFrom);
    instance->Coordinates.Insert(aIndexTo, value);
  }
}

// Writes the coordinate lists one after another without an instance count. Reading them back
// therefore needs the same number of instances in the same order as at the time of saving.
void TVarInstances::SaveToUndoStreamAxis(TStream& aStream) const {
  for (const auto& instance : fItems)
    instance->Coordinates.SaveToStreamRC14(aStream);
}

void TVarInstances::LoadFromUndoStreamAxis(TStream& aStream) {
  for (const auto& instance : fItems)
    ReadCoordinates(aStream, instance->Coordinates);
}

// Derives axis value maps for the weight and width axes from the classes of the instances. Axes
// that are not used or already have maps are left as they are.
void TVarInstances::ForceAxisMappings() {
  auto force = [this](std::string_view aTag, auto aUserValue) {
    TVariationAxis* axis = nullptr;
    if (!fVariationAxes.FindUsedByTag(aTag, axis) || axis->HasAxisValueMaps())
      return;
    // LocationIndex is zero-based, so index 2 needs three coordinates. The check comes before the
    // first AddMap so that a short list cannot leave the axis with only some of its maps.
    CheckCoordinates(axis->LocationIndex() + 1);
    // Each instance yields one pair, its coordinate on the axis and the user value. Several
    // instances may yield the same pair, and Optimize runs once after they are all in.
    for (const auto& instance : fItems)
      axis->AddMap(instance->Coordinates[axis->LocationIndex()], aUserValue(*instance));
    axis->AxisValueMaps.Optimize();
  };
  // Must precede the two calls below, which use the location index of the axis they find.
  fVariationAxes.RebuildIds();
  force("wght", [](const TVarInstance& i) { return double(i.WeightClass); });
  // The width class is converted to a percentage first, whereas the weight class serves as the
  // user value directly.
  force("wdth", [](const TVarInstance& i) { return WidthClassToPercent(i.WidthClass); });
}

// Folds the selected instances into one record, property by property. With nothing selected the
// result is the cleared record.
TCombinedInstanceProperties TVarInstances::CalcCombinedProperties() const {
  TCombinedInstanceProperties r;
  const int32_t used = fVariationAxes.Used();
  ClearCombinedInstanceProperties(r, used);
  for (const auto& instance : fItems) {
    if (!instance->fSelected)
      continue;
    // Stops at the shorter of the two, so an instance with too few coordinates is combined as far
    // as it goes, without the exception that CheckCoordinates would throw.
    for (int32_t k = 0; k < used && k < instance->Coordinates.Count(); ++k)
      CombineInstanceAxisLocation(r, k, instance->Coordinates[k]);
    CombineBoolean(r.fInclude, instance->fInclude);
    CombineName(r.fName, instance->StyleName);
    CombineName(r.fNamePostscript, instance->NamePostScript);
    CombineName(r.fNameTypographicFamily, instance->NameTypographicFamily);
    CombineName(r.fNameTypographicSubfamily, instance->NameTypographicSubfamily);
    CombineName(r.fNameFontFamily, instance->NameFontFamily);
    CombineName(r.fNameFontSubfamily, instance->NameFontSubfamily);
    CombineName(r.fNameUniqueFontID, instance->NameUniqueFontID);
    CombineName(r.fNameFullFontName, instance->NameFullFontName);
    CombineName(r.fNameVersion, instance->NameVersion);
    CombineName(r.fNameWWSFamily, instance->NameWWSFamily);
    CombineName(r.fNameWWSSubfamily, instance->NameWWSSubfamily);
    CombineName(r.fNamePostScriptCIDFindfontName, instance->NamePostScriptCIDFindfontName);
    CombineName(r.fNameCompatibleFull, instance->NameCompatibleFull);
    CombineInteger(r.fWeightClass, instance->WeightClass);
    CombineInteger(r.fWidthClass, instance->WidthClass);
    CombinePanose(r.fPanose, instance->Panose);
    // Splits the number into its high and low byte, class and subclass: 2051 gives 8 and 3.
    CombinePair(r.fFamilyClass, instance->FamilyClass / 256, instance->FamilyClass % 256);
  }
  return r;
}

// Name ID 6 is the font's own PostScript name and 0xFFFF means no name, so neither counts as a
// name of the instance. The answer rests on the stored IDs, which AddToName sets.
bool TVarInstances::IncludesPostScriptNames() const {
  for (const auto& instance : fItems)
    if (instance->fInclude && instance->PostScriptNameID != 6 && instance->PostScriptNameID != 0xFFFF)
      return true;
  return false;
}

void TVarInstances::AddToName(TTableName& aNameTable) {
  for (const auto& instance : fItems) {
    // Instances that are not included add no strings to the name table and keep their former IDs.
    if (!instance->fInclude)
      continue;
    instance->SubfamilyNameID = aNameTable.NameList.ForceNameString(instance->StyleName, vniSubfamily);
    // Without a default entry the instance gets 0xFFFF, the value that IncludesPostScriptNames
    // takes for no name.
    instance->PostScriptNameID = instance->NamePostScript.ContainsDefault()
                                     ? aNameTable.NameList.ForceNameString(instance->NamePostScript, vniPostScript)
                                     : 0xFFFF;
  }
}

// Stores the text in the instances that refer to this name ID and tells whether there was one. The
// loop does not stop at the first match because several instances can share an ID, and one
// instance can use the same ID for both names. Included or not makes no difference.
bool TVarInstances::ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText) {
  bool taken = false;
  for (const auto& instance : fItems) {
    if (aNameID == instance->SubfamilyNameID) {
      instance->StyleName.ForceName(aLanguageID, aText);
      taken = true;
    }
    if (aNameID == instance->PostScriptNameID) {
      instance->NamePostScript.ForceName(aLanguageID, aText);
      taken = true;
    }
  }
  return taken;
}

void TVarInstances::SaveToProjectStream(TStream& aStream) const {
  // This number describes the layout written by TVarInstance::SaveToProjectStream. A change of
  // that layout needs a higher number and a matching branch in the loader.
  WriteInt32(aStream, 4);
  WriteInt32(aStream, Count());
  for (const auto& instance : fItems)
    instance->SaveToProjectStream(aStream);
}

void TVarInstances::LoadFromProjectStream(TStream& aStream) {
  Clear();
  const int32_t version = ReadInt32Checked(aStream);
  // The size given is the smallest an instance can have in the oldest layout, 14 bytes. Later
  // versions need more, so it serves as a lower bound for them too.
  const int32_t n = ReadCountChecked(aStream, kMinInstancePieceSize);
  for (int32_t i = 0; i < n; ++i)
    Add().LoadFromProjectStream(aStream, version);
  // The loop uses Add, which does not set fItemIndex the way AddInstance does, so the indexes are
  // assigned here in one pass.
  RebuildIds();
}

} // namespace qv::fontengine
