/*
 * Finds, creates, names, cleans up and streams the glyph classes of one feature set. The Find and
 * Get methods scan the list in order, and the Force methods append a class when the search fails,
 * so rules with equal content can share one class. Classes with source gcsSingle sit in the same
 * list but are looked up through their glyph, while lookups by class name or content skip them.
 * Deletion is a sequence: the flags are calculated, SaveToUndoStream records the flagged classes
 * by index, and CleanClasses then removes them.
 */
#include "fontengine/layout/glyphclasslist.h"

#include "fontengine/shaping/explorernodes.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"

#include <cctype>

namespace qv::fontengine {

// class0 is held beside the list, not in it, so loops over fItems do not see it. Its id of -1 is
// the index under which GetItem returns it.
TGlyphClassList::TGlyphClassList(TOpenTypeFeatureSet& aFeatureSet, bool aOwnsObjects)
    : TFeatureSetObjectList(aFeatureSet, aOwnsObjects),
      fClass0(std::make_unique<TGlyphClass>(aFeatureSet, gcsSystem)) {
  fClass0->SetId234(-1);
  fClass0->SetName("class0");
}

TGlyphClassList::~TGlyphClassList() = default;

// Only gcsSingle is left out; classes with source gcsAuto are counted.
int32_t TGlyphClassList::NonAutoCount() const {
  int32_t n = 0;
  for (TGlyphClass* item : fItems)
    if (item->Source() != gcsSingle)
      ++n;
  return n;
}

// The class is not in the list yet: the caller owns it and has to hand it over, for example
// through ForceByClass.
std::unique_ptr<TGlyphClass> TGlyphClassList::AddGlyphClass(TGlyphClassSource aSource, std::string_view aName) {
  auto result = std::make_unique<TGlyphClass>(FeatureSet(), aSource);
  result->SetName(std::string(aName));
  return result;
}

// The list is cleared before anything is read, so aSource must be another list.
void TGlyphClassList::Assign(const TGlyphClassList& aSource) {
  Clear();
  for (TGlyphClass* source : aSource.fItems) {
    TGlyphClass& added = Add(std::make_unique<TGlyphClass>(FeatureSet(), source->Source()));
    added.AssignByValue(*source);
  }
  RebuildIds();
}

// Classes are paired by name, and a pair takes over the source's content and source kind. Classes
// of this list without a counterpart stay as they are.
void TGlyphClassList::Merge(const TGlyphClassList& aSource) {
  for (TGlyphClass* source : aSource.fItems) {
    TGlyphClass& target = ForceByName(source->Name());
    target.SetSource(source->Source());
    target.AssignByValue(*source);
  }
  RebuildIds();
}

// Copies pointers, not classes. Both lists then hold the same objects, so a change to a class
// shows in both and only one list may own them.
void TGlyphClassList::AssignByRef(const TGlyphClassList& aList) {
  if (&aList == this)
    return;
  std::vector<TGlyphClass*> items = aList.fItems;
  Clear();
  fItems = items;
}

// Appends to what the list already holds, sharing the objects with aList. The reference counts
// must be up to date before the call, since they alone decide what is taken.
void TGlyphClassList::AssignReferenced(const TGlyphClassList& aList) {
  if (&aList == this)
    return;
  for (TGlyphClass* item : aList.fItems)
    if (item->RefCount() > 0)
      fItems.push_back(item);
}

// Compares the address of the glyph object, so an equal glyph of another font does not match. A
// miss sets aClass to null.
bool TGlyphClassList::FindByGlyph(const TGlyphContainer& aGlyph, TGlyphClass*& aClass) const {
  for (TGlyphClass* item : fItems)
    if (item->IsSingleClass() && item->Glyphs().Count() > 0 && &item->Glyphs().Items(0) == &aGlyph) {
      aClass = item;
      return true;
    }
  aClass = nullptr;
  return false;
}

bool TGlyphClassList::FindByGlyphId(int32_t aGlyphIndex, TGlyphClass*& aClass) const {
  for (TGlyphClass* item : fItems)
    if (item->IsSingleClass() && item->PrimaryGlyphIndex() == aGlyphIndex) {
      aClass = item;
      return true;
    }
  aClass = nullptr;
  return false;
}

bool TGlyphClassList::FindByGlyphName(std::string_view aName, TGlyphClass*& aClass) const {
  for (TGlyphClass* item : fItems)
    if (item->IsSingleClass() && item->Glyphs().Count() > 0 && item->Glyphs().Items(0).Name() == aName) {
      aClass = item;
      return true;
    }
  aClass = nullptr;
  return false;
}

// Returns the first hit in list order, which may be a single-glyph class or a larger one.
TGlyphClass* TGlyphClassList::FindClassByGlyph(const TGlyphContainer& aGlyph) const {
  for (TGlyphClass* item : fItems)
    if (item->ContainsGlyph(aGlyph))
      return item;
  return nullptr;
}

TGlyphClass& TGlyphClassList::AppendSingle(TGlyphContainer& aGlyph) {
  TGlyphClass& added = Add(std::make_unique<TGlyphClass>(FeatureSet(), gcsSingle));
  // The glyph has to be in the class before CreateUniqueName runs, because the name is built from
  // it: a glyph called "a" gives "_a", or "_a1" if a larger class already has that name.
  added.Glyphs().Add(aGlyph);
  CreateUniqueName(added, "");
  return added;
}

TGlyphClass& TGlyphClassList::ForceByGlyph(TGlyphContainer& aGlyph) {
  TGlyphClass* found = nullptr;
  if (FindByGlyph(aGlyph, found))
    return *found;
  return AppendSingle(aGlyph);
}

TGlyphClass& TGlyphClassList::ForceByGlyphId(int32_t aGlyphIndex) {
  TFontContainer& font = FeatureSet().Owner();
  if (aGlyphIndex < 0 || aGlyphIndex >= font.Count())
    aGlyphIndex = 0;
  if (IsInFastGlyphId()) {
    // The slot is taken by reference, so a class appended here is also entered in the table and
    // the next request for the glyph finds it. The table has 65536 slots, so the font may not hold
    // more glyphs than that.
    TGlyphClass*& slot = (*fSingles)[size_t(aGlyphIndex)];
    if (!slot)
      slot = &AppendSingle(font.Glyphs(aGlyphIndex));
    return *slot;
  }
  TGlyphClass* found = nullptr;
  if (FindByGlyphId(aGlyphIndex, found))
    return *found;
  return AppendSingle(font.Glyphs(aGlyphIndex));
}

void TGlyphClassList::ForceByGlyphIds(const TGlyphIdList& aGlyphs, TGlyphClass*& aClass) {
  auto created = std::make_unique<TGlyphClass>(FeatureSet(), gcsFont);
  created->AddGlyphByIDs(aGlyphs);
  ForceByClass(created, aClass);
}

// The new class takes aName as it stands, without going through CreateUniqueName. If the font has
// no such glyph, the result is false and aClass is null.
bool TGlyphClassList::ForceByGlyphName(std::string_view aName, TGlyphClass*& aClass) {
  if (FindByGlyphName(aName, aClass))
    return true;
  TGlyphContainer* glyph = nullptr;
  if (!FeatureSet().Owner().GlyphByName(aName, glyph) || !glyph)
    return false;
  TGlyphClass& added = Add(std::make_unique<TGlyphClass>(FeatureSet(), gcsSingle));
  added.Glyphs().Add(*glyph);
  added.SetName(std::string(aName));
  aClass = &added;
  return true;
}

// A class holding one glyph but with a source other than gcsSingle can match here, while a
// gcsSingle class with the same glyph is passed over.
bool TGlyphClassList::FindByClass(const TGlyphClass& aClass, TGlyphClass*& aFound) const {
  for (TGlyphClass* item : fItems)
    if (!item->IsSingleClass() && item->Matches(aClass)) {
      aFound = item;
      return true;
    }
  aFound = nullptr;
  return false;
}

// Takes over aClass in both cases, freeing it when an equal class exists. Callers must go on with
// aResult and not with a pointer they kept to the old object.
bool TGlyphClassList::ForceByClass(std::unique_ptr<TGlyphClass>& aClass, TGlyphClass*& aResult) {
  TGlyphClass* found = nullptr;
  if (FindByClass(*aClass, found)) {
    aClass.reset();
    aResult = found;
    return false;
  }
  aResult = &Add(std::move(aClass));
  return true;
}

// The name "class0" is reserved and answered before the scan, so a listed class of that name
// cannot be reached here.
TGlyphClass* TGlyphClassList::GetClassByName(std::string_view aName) const {
  if (aName == "class0")
    return fClass0.get();
  for (TGlyphClass* item : fItems)
    if (!item->IsSingleClass() && item->Name() == aName)
      return item;
  return nullptr;
}

TGlyphClass* TGlyphClassList::GetClassByFullName(std::string_view aText) const {
  if (aText == "@class0")
    return fClass0.get();
  for (TGlyphClass* item : fItems)
    if (!item->IsSingleClass() && "@" + item->Name() == aText)
      return item;
  return nullptr;
}

TGlyphClass* TGlyphClassList::GetClassByNameCI(std::string_view aName) const {
  for (TGlyphClass* item : fItems)
    if (!item->IsSingleClass() && SameTextCI(item->Name(), aName))
      return item;
  return nullptr;
}

TGlyphClass& TGlyphClassList::ForceByName(std::string_view aName) {
  if (TGlyphClass* found = GetClassByName(aName))
    return *found;
  TGlyphClass& added = Add(std::make_unique<TGlyphClass>(FeatureSet(), gcsFont));
  added.SetName(std::string(aName));
  return added;
}

// Class names are expected with a leading "@"; text that matches no class is tried as a glyph
// name. "@caps" thus finds the class "caps", and "a" ends in the single-glyph class of glyph "a".
bool TGlyphClassList::ForceFullByName(std::string_view aText, TGlyphClass*& aClass) {
  aClass = GetClassByFullName(aText);
  if (aClass)
    return true;
  return ForceByGlyphName(aText, aClass);
}

// Tries the prefix plus a suffix taken from the glyphs, then adds numbers until the name is free.
// With prefix "CG_", a class of several glyphs starting with the letter A becomes "CG__A", and the
// next such class "CG__A1". If aClass is already listed and not single, its present name counts as
// taken.
void TGlyphClassList::CreateUniqueName(TGlyphClass& aClass, std::string_view aPrefix, int32_t* aCounter) {
  if (fIsReadOnly) {
    aClass.SetName("RO");
    return;
  }
  // A missing or zero counter starts at 1. The counter keeps the last number used, so after
  // "M2B_M_1" the search resumes at 1, finds it taken and settles on 2 without rescanning from the
  // start on later calls.
  int32_t n = aCounter && *aCounter != 0 ? *aCounter : 1;
  std::string suffix;
  const TGlyphContainerList& glyphs = aClass.Glyphs();
  if (glyphs.Count() == 1) {
    suffix = "_" + std::string(Trim(glyphs.Items(0).Name()));
  } else if (glyphs.Count() > 1) {
    const int64_t cp = glyphs.Items(0).FirstCodePoint();
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z'))
      suffix = std::string("_") + static_cast<char>(cp);
  }
  std::string prefix(aPrefix);
  if (!suffix.empty()) {
    prefix += suffix;
    if (!GetClassByName(prefix)) {
      aClass.SetName(prefix);
      return;
    }
  }
  while (GetClassByName(prefix + std::to_string(n)))
    ++n;
  aClass.SetName(prefix + std::to_string(n));
  if (aCounter)
    *aCounter = n;
}

void TGlyphClassList::CreateUniqueAutoClassName(TGlyphClass& aClass, std::string_view aPrefix) {
  std::string prefix(aPrefix);
  const TGlyphContainerList& glyphs = aClass.Glyphs();
  // Needs exactly ten glyphs in the order 0 to 9, where glyph i has the code point of digit i
  // among its code points. If the first code point of the first glyph is the digit 0, no letter
  // suffix is added and the first such class is named "FIGS1".
  if (glyphs.Count() == 10) {
    bool figures = true;
    for (int32_t i = 0; i < 10 && figures; ++i)
      figures = glyphs.Items(i).CodePoints().IndexOf('0' + i) >= 0;
    if (figures)
      prefix = "FIGS";
  }
  CreateUniqueName(aClass, prefix);
}

// Each of the four kinds has its own counter, so their numbers run independently.
void TGlyphClassList::CreateUniqueM2XClassName(TGlyphClass& aClass, bool aMarkToBase, bool aBase) {
  if (aMarkToBase)
    CreateUniqueName(aClass, aBase ? "M2B_B_" : "M2B_M_", aBase ? &fM2BBCounter : &fM2BMCounter);
  else
    CreateUniqueName(aClass, aBase ? "M2M_B_" : "M2M_M_", aBase ? &fM2MBCounter : &fM2MMCounter);
}

// The earlier class keeps its name and the later one is renamed: "Caps" followed by "CAPS" leaves
// "Caps" and "CAPS_1". Single-glyph classes are not renamed, but one that comes earlier can still
// force a later class to change.
void TGlyphClassList::ForceUniqueCI() {
  for (int32_t i = 0; i < Count(); ++i)
    for (int32_t j = i + 1; j < Count(); ++j) {
      TGlyphClass& other = Items(j);
      if (other.IsSingleClass() || !SameTextCI(Items(i).Name(), other.Name()))
        continue;
      const std::string former = other.Name();
      other.SetName("");
      int32_t n = 1;
      while (GetClassByNameCI(former + "_" + std::to_string(n)))
        ++n;
      other.SetName(former + "_" + std::to_string(n));
    }
}

void TGlyphClassList::ForceValidNames() {
  for (TGlyphClass* item : fItems)
    item->ForceValidName();
}

// A glyph that belongs to two classes counts twice, and class0 is not included.
int32_t TGlyphClassList::GetCount() const {
  int32_t n = 0;
  for (TGlyphClass* item : fItems)
    n += item->Glyphs().Count();
  return n;
}

void TGlyphClassList::RemoveUnreferenced(TGlyphClass& aClass) {
  if (aClass.RefCount() == 0)
    Remove(&aClass);
}

void TGlyphClassList::CalculateClassDeletionFlags() {
  for (TGlyphClass* item : fItems)
    item->CalculateClassDeletionFlags();
}

// Works in one of two ways. With gcfDeleteMarked it acts on flags that CalculateClassDeletionFlags
// must have set before; otherwise it drops classes that nothing refers to. Both loops run
// backwards so that a deletion does not shift the indices still to be visited.
void TGlyphClassList::CleanClasses(TGlyphClassCleanFlags aFlags) {
  if (aFlags.Contains(gcfDeleteMarked)) {
    for (int32_t i = Count() - 1; i >= 0; --i) {
      TGlyphClass& item = Items(i);
      if (item.Flags().Contains(kgfMarkedForDeletion))
        Delete(i);
      else if (item.Flags().Contains(kgfHasGlyphsDeleting))
        item.RemoveDeletingGlyphs();
    }
    return;
  }
  // Old counts are cleared and taken afresh from the lookups, so a stale count neither keeps nor
  // drops a class. With gcfSingleOnly, unreferenced larger classes survive.
  ClearReferences();
  FeatureSet().Lookups().ReferenceClasses(true);
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TGlyphClass& item = Items(i);
    if (item.RefCount() == 0 && (item.IsSingleClass() || !aFlags.Contains(gcfSingleOnly)))
      Delete(i);
  }
}

void TGlyphClassList::BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer& aGlyph) const {
  for (const TGlyphClass* item : fItems)
    if (!item->IsSingleClass() && item->ContainsGlyph(aGlyph))
      aGroup.Add<TOTLFExplorerClass>(*item);
}

// If two single-glyph classes hold the same glyph, the later one gets the slot, whereas the scan
// in FindByGlyphId returns the earlier one.
void TGlyphClassList::RebuildSingles() {
  if (!fSingles)
    fSingles = std::make_unique<std::array<TGlyphClass*, 65536>>();
  fSingles->fill(nullptr);
  for (TGlyphClass* item : fItems)
    if (item->IsSingleClass() && item->Glyphs().Count() > 0) {
      const int32_t index = item->PrimaryGlyphIndex();
      if (index >= 0 && index < 65536)
        (*fSingles)[size_t(index)] = item;
    }
}

void TGlyphClassList::SetItem(int32_t aIndex, std::unique_ptr<TGlyphClass> aClass) {
  // The index is checked before Delete changes the list. Replacing the last of three classes
  // deletes index 2 and then inserts at 2, which is by then the end.
  IndexChecked(aIndex);
  Delete(aIndex);
  Insert(aIndex, std::move(aClass));
}

// Calls may nest, and only the outermost one fills the table; each needs its EndFastGlyphId.
// Single-glyph classes must not be deleted in between, as their slots would keep pointing at them.
void TGlyphClassList::BeginFastGlyphId() {
  if (!IsInFastGlyphId())
    RebuildSingles();
  ++fSinglesInSync;
}

void TGlyphClassList::SaveToProjectStream(TStream& aStream) const {
  TFeatureSetObjectList::SaveToProjectStream(aStream);
  // Subclass lists refer to other classes, so they follow after all class records; loading reads
  // them in the same order, once every class exists.
  for (TGlyphClass* item : fItems)
    item->SubClasses().SaveToProjectStream(aStream);
}

void TGlyphClassList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  // A class record holds at least its name, comment, source and count.
  LoadItems(aStream, aVersion, [this] { return std::make_unique<TGlyphClass>(FeatureSet(), gcsUndefined); }, 13);
  for (TGlyphClass* item : fItems)
    item->SubClasses().LoadFromProjectStream(aStream, aVersion);
  // Streams below version 5 get their one-glyph classes turned into gcsSingle here, except those
  // with source gcsFont or gcsUser.
  if (aVersion < 5)
    for (TGlyphClass* item : fItems)
      if (item->Glyphs().Count() == 1 && item->Source() != gcsFont && item->Source() != gcsUser)
        item->SetSource(gcsSingle);
}

// Must run before CleanClasses, because it records positions in the full list. The count is
// written as 0 first and patched at the end, so the stream has to allow seeking back.
void TGlyphClassList::SaveToUndoStream(TStream& aStream) const {
  const int64_t position = aStream.Position();
  WriteInt32(aStream, 0);
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    TGlyphClass& item = Items(i);
    if (!item.Flags().Contains(kgfHasGlyphsDeleting))
      continue;
    const bool whole = item.Flags().Contains(kgfMarkedForDeletion);
    // Kind 1 is a class that goes entirely and is stored whole; kind 2 is one that loses only some
    // glyphs.
    WriteByte(aStream, whole ? 1 : 2);
    WriteInt32(aStream, i);
    if (whole)
      item.SaveToProjectStreamRC14(aStream);
    else
      item.SaveToUndoStream(aStream);
    ++n;
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(position);
  WriteInt32(aStream, n);
  aStream.SetPosition(end);
}

void TGlyphClassList::LoadFromUndoStream(TStream& aStream) {
  // The smallest record is five bytes: one for the kind and four for the index.
  const int32_t n = ReadCountChecked(aStream, 5);
  // Records come in ascending index order, which puts each class back in its old place. If classes
  // 1 and 3 of five were deleted, inserting at 1 first makes index 3 right for the second.
  for (int32_t e = 0; e < n; ++e) {
    const uint8_t kind = ReadByteChecked(aStream);
    const int32_t index = ReadInt32Checked(aStream);
    // A whole class may be put back at the end; a partial one must exist.
    const int32_t limit = kind == 2 ? Count() - 1 : Count();
    if (index < 0 || index > limit)
      throw Exception(SafeFormat("Undo/Redo data corrupted: Invalid class index %d", {index}));
    if (kind == 1) {
      auto created = std::make_unique<TGlyphClass>(FeatureSet(), gcsUndefined);
      // Reads what SaveToProjectStreamRC14 wrote, with 12 as the fixed version, so a change to
      // that record's layout has to keep the two in step.
      created->LoadFromProjectStreamRC13(aStream, 12);
      Insert(index, std::move(created));
    } else if (kind == 2) {
      Items(index).LoadFromUndoStream(aStream);
    }
  }
}

} // namespace qv::fontengine
