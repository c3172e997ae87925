/*
 * Holds the anchor data of a font: named anchor classes, and for each glyph the sets of anchor
 * points that attach marks to bases and join cursive glyphs. TGlyphAnchors finds a glyph's
 * container, which holds one list of sets; a set is picked by class and side, then by master
 * layer, then by component index. Find calls return null where a step is missing, while Force
 * calls create what is missing on the way down. Sets and classes are matched by address, so a
 * class must outlive the sets that use it. Edits leave empty layers and sets behind, which the
 * Compact calls remove. The rest reads OpenType tables and reads and writes project, undo and
 * glyph copy records.
 */
#include "fontengine/layout/anchorstore.h"

#include "fontengine/base/streams.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/geometry/selection.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/itemvariationstore.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/variationregions.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <array>

namespace qv::fontengine {

// Overwrites bytes at an earlier place in the stream and then returns to where writing had
// stopped, so the caller can go on appending.
void WriteBackAt(TStream& aStream, const void* aBuffer, int32_t aSize, int64_t aPosition) {
  const int64_t current = aStream.Position();
  aStream.SetPosition(aPosition);
  aStream.WriteBuffer(aBuffer, aSize);
  aStream.SetPosition(current);
}

namespace {

[[noreturn]] void RaiseIndexError() { throw EArgumentOutOfRangeException("Argument out of range"); }

// A count written back into a slot reserved before the items.
class TCountSlot {
public:
  // The position is taken in the initializer list, before the body writes the placeholder zero, so
  // it points at the slot itself.
  explicit TCountSlot(TStream& aStream) : fStream(aStream), fPosition(aStream.Position()) { WriteInt32(aStream, 0); }
  // Must be called once the items are written, or the count stays 0. The four bytes are copied
  // straight from memory, so they have to match the layout that WriteInt32 gives the placeholder.
  void Finish(int32_t aCount) { WriteBackAt(fStream, &aCount, 4, fPosition); }

private:
  TStream& fStream;
  int64_t fPosition;
};

} // namespace

// --- TAnchorClassList -------------------------------------------------------------------------------

TAnchorClassList::TAnchorClassList(bool aOwnsObjects)
    : fOwnsObjects(aOwnsObjects), fEntryExitClass(std::make_unique<TAnchorClassCursive>()) {}

TAnchorClassList::~TAnchorClassList() = default;

TAnchorClass& TAnchorClassList::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseIndexError();
  return *fItems[size_t(aIndex)];
}

// Returns -1 when the class is not listed. Don't pass that on to FindClassByIndex, where -1 means
// the cursive class.
int32_t TAnchorClassList::IndexOf(const TAnchorClass* aClass) const {
  const auto at = std::find(fItems.begin(), fItems.end(), aClass);
  return at == fItems.end() ? -1 : static_cast<int32_t>(at - fItems.begin());
}

void TAnchorClassList::Add(TAnchorClass& aClass) { fItems.push_back(&aClass); }

// Sets keep a plain pointer to their class, so drop them first with DeleteClassReferences. If the
// list owns the class, the second erase destroys it and aClass is dangling on return; a class
// brought in through Add is merely unlisted.
void TAnchorClassList::Remove(TAnchorClass& aClass) {
  std::erase(fItems, &aClass);
  std::erase_if(fOwned, [&](const auto& owned) { return owned.get() == &aClass; });
}

// The entry/exit class is held apart from both vectors and survives, as does the counter used by
// CreateUniqueClass.
void TAnchorClassList::Clear() {
  fItems.clear();
  fOwned.clear();
}

TAnchorClass& TAnchorClassList::CreateClass(std::string aName) {
  auto created = std::make_unique<TAnchorClass>();
  created->SetName(std::move(aName));
  // Taken before the push, so the id equals the position the class is about to get: the third
  // class gets id 2.
  created->SetId(Count());
  TAnchorClass& result = *created;
  fItems.push_back(&result);
  // A list that does not own its entries still owns what it creates.
  fOwned.push_back(std::move(created));
  return result;
}

// The counter is kept between calls, so a number once tried is not tried again. With the counter
// at 0 and a class Anchor_1 already present, the loop rejects 1 and creates Anchor_2.
TAnchorClass& TAnchorClassList::CreateUniqueClass() {
  std::string name;
  do
    name = "Anchor_" + std::to_string(++fAnchorCounter);
  while (FindClass(name));
  return CreateClass(name);
}

TAnchorClass* TAnchorClassList::FindClass(std::string_view aName) const {
  for (TAnchorClass* item : fItems)
    if (item->Name() == aName)
      return item;
  return nullptr;
}

// Names are compared exactly, including case. When several classes share a name, the first in list
// order is returned.
TAnchorClass& TAnchorClassList::ForceClass(std::string_view aName) {
  if (TAnchorClass* found = FindClass(aName))
    return *found;
  return CreateClass(std::string(aName));
}

// Looks up by list position, not by the stored id, with -1 standing for the shared entry/exit
// class. Other values out of range give null rather than an exception, so loaders can test the
// result themselves.
TAnchorClass* TAnchorClassList::FindClassByIndex(int32_t aIndex) const {
  if (aIndex == -1)
    return fEntryExitClass.get();
  return aIndex >= 0 && aIndex < Count() ? fItems[size_t(aIndex)] : nullptr;
}

// Makes ids equal to positions again. Removing the middle one of three classes leaves ids 0 and 2,
// and this turns them into 0 and 1. Project records store the id but are read back by position, so
// the two must agree when saving.
void TAnchorClassList::RebuildIds() {
  for (int32_t i = 0; i < Count(); ++i)
    fItems[size_t(i)]->SetId(i);
}

void TAnchorClassList::ForceValidNames() {
  for (TAnchorClass* item : fItems)
    item->ForceValidName();
}

// An owning list builds its own classes and copies name and id. A list that does not own its
// entries shares the source's objects, so these must live at least as long as this list refers to
// them.
void TAnchorClassList::Assign(const TAnchorClassList& aSource) {
  if (&aSource == this)
    return;
  Clear();
  for (TAnchorClass* item : aSource.fItems) {
    // CreateClass has just set the id to the position; the source id replaces it, so gaps in the
    // source numbering carry over.
    if (fOwnsObjects)
      CreateClass(item->Name()).SetId(item->Id());
    else
      Add(*item);
  }
}

// Adds the names that are not here yet and leaves existing classes as they are. New classes get
// ids from this list, not from the source.
void TAnchorClassList::Merge(const TAnchorClassList& aSource) {
  for (TAnchorClass* item : aSource.fItems)
    ForceClass(item->Name());
}

// Compares the pointers in order, so two lists with equal names but separate class objects do not
// match.
bool TAnchorClassList::Matches(const TAnchorClassList& aOther) const { return fItems == aOther.fItems; }

void TAnchorClassList::ClearReferences() {
  for (TAnchorClass* item : fItems)
    item->ClearReferences();
}

// Picks classes for a nonspacing mark from its Unicode combining class. U+0301, the acute, has
// class 230 and gets "top" on both sides; U+031B, the horn, has class 216 and gets "horn" as its
// mark class, with no base class. A field is also null when the list has no class of that name.
TMarkAnchorClasses TAnchorClassList::GetMarkAnchorClasses(int64_t aCodePoint) const {
  TMarkAnchorClasses result;
  // Checked on the 64-bit value, before the cast below narrows it to 32 bits.
  if (aCodePoint < 0 || aCodePoint > 0x10FFFF)
    return result;
  const TUnicodeMapping* info = UnicodeNames().GetUnicodeCodePointInfo(static_cast<int32_t>(aCodePoint));
  if (!info || info->GeneralCategory != gcNonspacingMark)
    return result;
  switch (info->CanonicalCombiningClass) {
  case 1: result.AnchorClassMark = FindClass("center"); break;
  // Class 202 covers marks attached below. The cedilla U+0327 and the ogonek U+0328 have classes
  // of their own, and others in the group fall back to "bottom".
  case 202:
    if (aCodePoint == 0x327) {
      result.AnchorClassBase = FindClass("cedilla");
      result.AnchorClassMark = result.AnchorClassBase;
    } else {
      result.AnchorClassMark = FindClass(aCodePoint == 0x328 ? "ogonek" : "bottom");
    }
    break;
  case 216: result.AnchorClassMark = FindClass("horn"); break;
  case 220:
    result.AnchorClassBase = FindClass("bottom");
    result.AnchorClassMark = result.AnchorClassBase;
    break;
  case 230:
    result.AnchorClassBase = FindClass("top");
    result.AnchorClassMark = result.AnchorClassBase;
    break;
  case 232: result.AnchorClassMark = FindClass("topright"); break;
  default: break;
  }
  return result;
}

void TAnchorClassList::LoadFromStreamRC14(TStream& aStream) {
  const int32_t count = ReadCountChecked(aStream, 2);
  for (int32_t i = 0; i < count; ++i)
    CreateClass(Utf16ToUtf8(ReadUTF16BEStringChecked(aStream)));
  RebuildIds();
}

void TAnchorClassList::SaveToStreamRC14(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (TAnchorClass* item : fItems)
    WriteUTF16BEString(aStream, Utf8ToUtf16(item->Name()));
}

// The first stored name is read to move the stream on but gets no class, so stored entry 1 becomes
// the class with id 0.
void TAnchorClassList::LoadFromStreamRC13(TStream& aStream) {
  const int32_t count = ReadCountChecked(aStream, 4);
  for (int32_t i = 0; i < count; ++i) {
    std::string name = ReadUnicodeStringChecked(aStream);
    if (i > 0)
      CreateClass(std::move(name));
  }
  RebuildIds();
}

// --- TAnchorClassRefs -----------------------------------------------------------------------------

int32_t TAnchorClassRefs::Importance(std::string_view aName) {
  // Each word has its own bit, in falling order, so an earlier word outweighs all later ones
  // together: "top" gives 32768, while the ten words after it add up to 32736.
  static constexpr std::array<std::pair<std::string_view, int32_t>, 12> kWords{{
      {"stacked", 1 << 20}, {"top", 1 << 15}, {"bottom", 1 << 14}, {"left", 1 << 13}, {"right", 1 << 12},
      {"cedilla", 1 << 11}, {"ogonek", 1 << 10}, {"horn", 1 << 9}, {"hook", 1 << 8}, {"ring", 1 << 7},
      {"caron", 1 << 6}, {"overlay", 1 << 5},
  }};
  // Words are found anywhere in the name and their bits add up. "topright" scores 32768 + 4096 =
  // 36864 and so ranks above plain "top"; a name with none of the words scores 0.
  int32_t score = 0;
  for (const auto& [word, bit] : kWords)
    if (aName.find(word) != std::string_view::npos)
      score += bit;
  return score;
}

// Highest score first. The sort is stable, so classes with equal scores keep the order in which
// they were collected.
void TAnchorClassRefs::SortByImportance() {
  std::stable_sort(begin(), end(), [](const TAnchorClass* a, const TAnchorClass* b) {
    return Importance(a->Name()) > Importance(b->Name());
  });
}

// --- TVarAnchorSet ----------------------------------------------------------------------------------

TVarAnchorSet::TVarAnchorSet(TVarAnchorSetList& aParent, bool aMark, TAnchorClass& aAnchorClass)
    : fParent(&aParent), fMark(aMark),
      fAnchorsLayers(std::make_unique<TVarAnchorLayers>(aParent.Parent().FeatureSet())),
      fAnchorClass(&aAnchorClass) {}

// The mark flag doubles as the cursive side: for the entry/exit class, true means entry and false
// means exit.
TAnchorType TVarAnchorSet::AnchorType() const {
  if (fAnchorClass->IsCursive())
    return fMark ? atEntry : atExit;
  return fMark ? atMark : atBase;
}

std::string TVarAnchorSet::AnchorClassTypeName() const {
  // Indexed by the value of TAnchorType, so the order here must follow the enumeration.
  static constexpr const char* kNames[] = {"Entry", "Exit", "Base", "Mark"};
  return kNames[AnchorType()];
}

// Null means the set has no layer of its own for aLayer. The index is not tested here, so use
// TGlyphAnchors::FindAnchor when the component may be missing.
TOTGPOSAnchor* TVarAnchorSet::FindAnchor(int32_t aIndex, const TBaseLayer& aLayer) const {
  TVarAnchorLayerPrimary* layer = fAnchorsLayers->FindByLayer(aLayer);
  return layer ? &layer->Anchors().Items(aIndex) : nullptr;
}

// A ligature takes one base anchor per component, so its count comes from the glyph. Marks,
// entries, exits and bases on other glyphs use a single anchor.
int32_t TVarAnchorSet::UsedAnchorCount() const {
  const TGlyphContainer& glyph = fParent->Parent().Glyph();
  if (AnchorType() == atBase && glyph.OTTypeUsed() == gotLigature)
    return glyph.LigaCompCountUsed();
  return 1;
}

void TVarAnchorSet::SaveToProjectStream(TStream& aStream) const {
  // The cursive class is not in the class list, so it is written as -1, the value that
  // FindClassByIndex turns back into it.
  WriteInt32(aStream, fAnchorClass->IsCursive() ? -1 : fAnchorClass->Id());
  WriteByte(aStream, fMark ? 1 : 0);
  fAnchorsLayers->SaveToProjectStream(aStream);
}

// --- TVarAnchorSetList --------------------------------------------------------------------------------

TVarAnchorSet& TVarAnchorSetList::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

void TVarAnchorSetList::Delete(int32_t aIndex) {
  Items(aIndex);
  fItems.erase(fItems.begin() + aIndex);
}

// Matches the class by address, so a class of the same name from another list is not found. Go
// through MapClass first when the class comes from another font.
TVarAnchorSet* TVarAnchorSetList::FindAnchorSet(const TAnchorClass& aClass, bool aMark) const {
  for (const auto& set : fItems)
    if (&set->AnchorClass() == &aClass && set->Mark() == aMark)
      return set.get();
  return nullptr;
}

// Adding sets through here keeps at most one set per class and side in a glyph. The sets are held
// by pointer, so a returned reference stays valid when later sets are added, until its own set is
// deleted.
TVarAnchorSet& TVarAnchorSetList::ForceAnchorSet(TAnchorClass& aClass, bool aMark) {
  if (TVarAnchorSet* set = FindAnchorSet(aClass, aMark))
    return *set;
  fItems.push_back(std::make_unique<TVarAnchorSet>(*this, aMark, aClass));
  return *fItems.back();
}

bool TVarAnchorSetList::HasMarkAnchors() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const auto& set) { return set->AnchorType() == atMark; });
}

void TVarAnchorSetList::Compact() {
  // Runs backwards so that an erase does not shift the entries still to be visited. References to
  // erased sets are dangling afterwards.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TVarAnchorLayers& layers = fItems[size_t(i)]->AnchorsLayers();
    layers.Compact();
    if (layers.IsNull())
      fItems.erase(fItems.begin() + i);
  }
}

void TVarAnchorSetList::DeleteClassReferences(const TAnchorClass& aClass) {
  std::erase_if(fItems, [&](const auto& set) { return &set->AnchorClass() == &aClass; });
}

// Removes one master's anchors from the sets. A set left with nothing in its other layers goes
// too, but the container stays, even with no sets, until CompactGlyph or CompactAll runs.
void TVarAnchorSetList::DeleteLayer(const TBaseLayer& aLayer) {
  for (const auto& set : fItems)
    if (const TVarAnchorLayerPrimary* layer = set->AnchorsLayers().FindByLayer(aLayer))
      set->AnchorsLayers().DeleteMaster(layer->Master());
  Compact();
}

// Finds the class in this font that stands for one from another font: cursive goes to cursive,
// others are matched by name. Although const, it can add a class to the font's list when the name
// is new.
TAnchorClass& TVarAnchorSetList::MapClass(const TAnchorClass& aSourceClass) const {
  TAnchorClassList& classes = fParent.FeatureSet().AnchorClasses();
  return aSourceClass.IsCursive() ? classes.EntryExitClass() : classes.ForceClass(aSourceClass.Name());
}

void TVarAnchorSetList::Assign(const TVarAnchorSetList& aSource) {
  if (&aSource == this)
    return;
  fItems.clear();
  Merge(aSource);
}

// Where both sides have a set of the same class and side, the source's layers are assigned over
// the existing ones; sets found just here are kept.
void TVarAnchorSetList::Merge(const TVarAnchorSetList& aSource) {
  for (const auto& source : aSource.fItems)
    ForceAnchorSet(MapClass(source->AnchorClass()), source->Mark()).AnchorsLayers().Assign(source->AnchorsLayers());
}

// Uses the ids, not the list positions, so run RebuildIds first if classes were removed. Base and
// mark sets of one class share an id and keep their relative order.
void TVarAnchorSetList::SortByAnchorClass() {
  std::stable_sort(fItems.begin(), fItems.end(),
                   [](const auto& a, const auto& b) { return a->AnchorClass().Id() < b->AnchorClass().Id(); });
}

// Expects the layout of SaveToProjectStream: class id, mark flag, then the layers. The anchor
// classes must already be loaded, since ids are looked up in the current list and an unknown one
// raises. The list is not cleared first, so records are added to the sets already here.
void TVarAnchorSetList::LoadFromStreamRC14(TStream& aStream) {
  const int32_t count = ReadCountChecked(aStream, 9);
  TAnchorClassList& classes = fParent.FeatureSet().AnchorClasses();
  for (int32_t i = 0; i < count; ++i) {
    const int32_t id = ReadInt32Checked(aStream);
    const bool mark = ReadBooleanChecked(aStream);
    TAnchorClass* anchorClass = classes.FindClassByIndex(id);
    if (!anchorClass)
      RaiseIndexError();
    ForceAnchorSet(*anchorClass, mark).AnchorsLayers().LoadFromStreamRC14(aStream);
  }
}

void TVarAnchorSetList::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& set : fItems)
    set->SaveToProjectStream(aStream);
}

// --- TGlyphAnchors: lookups ---------------------------------------------------------------------------

TAnchorClassList& TGlyphAnchors::AnchorClasses() const { return fFeatureSet.AnchorClasses(); }

TAnchorContainer& TGlyphAnchors::Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }

// Null stands for the font's default master. A font without one raises EAnchorException, so calls
// that pass null need a default master.
TFontMaster& TGlyphAnchors::MasterOf(TFontMaster* aMaster) const {
  if (aMaster)
    return *aMaster;
  TFontMaster* master = fFeatureSet.Owner().FontMasters().DefaultMaster();
  if (!master)
    throw EAnchorException("The font has no default master");
  return *master;
}

const TBaseLayer& TGlyphAnchors::LayerOf(const TBaseLayer* aLayer) const {
  if (aLayer)
    return *aLayer;
  return MasterOf(nullptr);
}

// A linear search by glyph address, so looking up many glyphs in a loop costs the square of their
// number.
TAnchorContainer* TGlyphAnchors::ByGlyph(const TGlyphContainer& aGlyph) const {
  for (const auto& container : fItems)
    if (&container->Glyph() == &aGlyph)
      return container.get();
  return nullptr;
}

bool TGlyphAnchors::FindByGlyph(const TGlyphContainer& aGlyph, TVarAnchorSetList*& aSetList) const {
  TAnchorContainer* container = ByGlyph(aGlyph);
  aSetList = container ? &container->VarAnchorSetList() : nullptr;
  return container != nullptr;
}

TAnchorContainer& TGlyphAnchors::ForceByGlyph(TGlyphContainer& aGlyph) {
  if (TAnchorContainer* container = ByGlyph(aGlyph))
    return *container;
  // Growing the vector moves the pointers, not the containers, so references to containers and
  // their set lists stay valid while new glyphs are added. The copying methods below rely on this.
  fItems.push_back(std::make_unique<TAnchorContainer>(fFeatureSet, aGlyph));
  return *fItems.back();
}

TVarAnchorSet* TGlyphAnchors::FindAnchorSet(const TGlyphContainer& aGlyph, const TAnchorClass& aClass,
                                            bool aMark) const {
  TAnchorContainer* container = ByGlyph(aGlyph);
  return container ? container->VarAnchorSetList().FindAnchorSet(aClass, aMark) : nullptr;
}

TVarAnchorSet* TGlyphAnchors::FindAnchorSetBase(const TGlyphContainer& aGlyph, const TAnchorClass& aClass) const {
  return FindAnchorSet(aGlyph, aClass, false);
}

TVarAnchorSet* TGlyphAnchors::FindAnchorSetMark(const TGlyphContainer& aGlyph, const TAnchorClass& aClass) const {
  return FindAnchorSet(aGlyph, aClass, true);
}

TVarAnchorSet* TGlyphAnchors::FindAnchorSetEntry(const TGlyphContainer& aGlyph) const {
  return FindAnchorSet(aGlyph, AnchorClasses().EntryExitClass(), true);
}

TVarAnchorSet* TGlyphAnchors::FindAnchorSetExit(const TGlyphContainer& aGlyph) const {
  return FindAnchorSet(aGlyph, AnchorClasses().EntryExitClass(), false);
}

TVarAnchorSet& TGlyphAnchors::ForceAnchorSet(TGlyphContainer& aGlyph, TAnchorClass& aClass, bool aMark) {
  return ForceByGlyph(aGlyph).VarAnchorSetList().ForceAnchorSet(aClass, aMark);
}

TOTGPOSAnchorList* TGlyphAnchors::FindAnchorList(const TGlyphContainer& aGlyph, const TAnchorClass& aClass,
                                                 const TBaseLayer* aLayer, bool aMark) const {
  TVarAnchorSet* set = FindAnchorSet(aGlyph, aClass, aMark);
  if (!set)
    return nullptr;
  // The default layer is looked up after the set is found, so a glyph without the set gives null
  // even in a font that has no default master.
  TVarAnchorLayerPrimary* layer = set->AnchorsLayers().FindByLayer(LayerOf(aLayer));
  return layer ? &layer->Anchors() : nullptr;
}

TOTGPOSAnchor* TGlyphAnchors::FindAnchor(const TGlyphContainer& aGlyph, const TAnchorClass& aClass,
                                         const TBaseLayer* aLayer, int32_t aComponent, bool aMark) const {
  TOTGPOSAnchorList* list = FindAnchorList(aGlyph, aClass, aLayer, aMark);
  return list ? list->FindAnchor(aComponent) : nullptr;
}

TOTGPOSAnchorList* TGlyphAnchors::FindBaseAnchors(const TGlyphContainer& aGlyph, const TAnchorClass& aClass,
                                                  const TBaseLayer* aLayer) const {
  return FindAnchorList(aGlyph, aClass, aLayer, false);
}

TOTGPOSAnchor* TGlyphAnchors::FindEntry(const TGlyphContainer& aGlyph, const TBaseLayer* aLayer) const {
  return FindAnchor(aGlyph, AnchorClasses().EntryExitClass(), aLayer, 0, true);
}

TOTGPOSAnchor* TGlyphAnchors::FindExit(const TGlyphContainer& aGlyph, const TBaseLayer* aLayer) const {
  return FindAnchor(aGlyph, AnchorClasses().EntryExitClass(), aLayer, 0, false);
}

TOTGPOSAnchorList& TGlyphAnchors::ForceAnchors(TGlyphContainer& aGlyph, TAnchorClass& aClass, TFontMaster* aMaster,
                                               bool aMark) {
  // Resolved before a set is created, so a missing default master raises without leaving an empty
  // container or set behind.
  TFontMaster& master = MasterOf(aMaster);
  return ForceAnchorSet(aGlyph, aClass, aMark).AnchorsLayers().ForceMaster(master, false).Anchors();
}

TOTGPOSAnchor& TGlyphAnchors::ForceAnchor(TGlyphContainer& aGlyph, TAnchorClass& aClass, TFontMaster* aMaster,
                                          int32_t aComponent, bool aMark) {
  return ForceAnchors(aGlyph, aClass, aMaster, aMark).ForceAnchor(aComponent);
}

TOTGPOSAnchor& TGlyphAnchors::ForceEntry(TGlyphContainer& aGlyph, TFontMaster* aMaster) {
  return ForceAnchor(aGlyph, AnchorClasses().EntryExitClass(), aMaster, 0, true);
}

TOTGPOSAnchor& TGlyphAnchors::ForceExit(TGlyphContainer& aGlyph, TFontMaster* aMaster) {
  return ForceAnchor(aGlyph, AnchorClasses().EntryExitClass(), aMaster, 0, false);
}

// A missing set or a null class gives an empty instance instead of null, so callers can read
// Anchors() at once. Unlike FindAnchorList, the layer is resolved first, so a null aLayer raises
// without a default master even if there is no set.
std::unique_ptr<TVarAnchorLayerInstance> TGlyphAnchors::InstanceNeededEx(const TGlyphContainer& aGlyph,
                                                                         const TAnchorClass* aAnchorClass, bool aMark,
                                                                         const TBaseLayer* aLayer) const {
  const TBaseLayer& layer = LayerOf(aLayer);
  TVarAnchorSet* set = aAnchorClass ? FindAnchorSet(aGlyph, *aAnchorClass, aMark) : nullptr;
  if (!set)
    return std::make_unique<TVarAnchorLayerInstance>(layer);
  return set->AnchorsLayers().InstanceNeededEx(layer);
}

std::unique_ptr<TVarAnchorLayerInstance> TGlyphAnchors::InstanceNeededEntry(const TGlyphContainer& aGlyph,
                                                                            const TBaseLayer* aLayer) const {
  return InstanceNeededEx(aGlyph, &AnchorClasses().EntryExitClass(), true, aLayer);
}

std::unique_ptr<TVarAnchorLayerInstance> TGlyphAnchors::InstanceNeededExit(const TGlyphContainer& aGlyph,
                                                                           const TBaseLayer* aLayer) const {
  return InstanceNeededEx(aGlyph, &AnchorClasses().EntryExitClass(), false, aLayer);
}

bool TGlyphAnchors::GlyphHasMarkAnchors(const TGlyphContainer& aGlyph) const {
  TAnchorContainer* container = ByGlyph(aGlyph);
  return container && container->VarAnchorSetList().HasMarkAnchors();
}

// Collects the classes for which aMark has a mark set and aBase a base set, and returns the
// highest ranked one. With "top" and "bottom" shared, scores 32768 and 16384 give "top". It
// compacts both glyphs, so earlier references to their sets may be dangling afterwards.
TAnchorClass* TGlyphAnchors::GetBestMarkAnchorClass(TGlyphContainer* aBase, TGlyphContainer* aMark) {
  if (!aBase || !aMark)
    return nullptr;
  TAnchorContainer* base = ByGlyph(*aBase);
  TAnchorContainer* mark = ByGlyph(*aMark);
  if (!base || !mark)
    return nullptr;
  // Done before comparing, so that sets whose layers are empty do not count as a match.
  base->VarAnchorSetList().Compact();
  mark->VarAnchorSetList().Compact();
  TAnchorClassRefs classes;
  const TVarAnchorSetList& marks = mark->VarAnchorSetList();
  for (int32_t i = 0; i < marks.Count(); ++i) {
    TVarAnchorSet& set = marks.Items(i);
    if (set.AnchorType() != atMark)
      continue;
    TVarAnchorSet* baseSet = base->VarAnchorSetList().FindAnchorSet(set.AnchorClass(), false);
    if (baseSet && std::find(classes.begin(), classes.end(), &set.AnchorClass()) == classes.end())
      classes.push_back(&set.AnchorClass());
  }
  // Compaction may have left a glyph without sets.
  CompactGlyph(*aBase);
  // Either call may delete a container, so base and mark must not be used from here on. The
  // collected pointers stay valid because they refer to classes, not sets.
  CompactGlyph(*aMark);
  if (classes.empty())
    return nullptr;
  classes.SortByImportance();
  return classes.front();
}

// Chooses from the glyph's own sets. The first class present as both base and mark fills both
// fields. If there is none, the base field holds the last base class seen and the mark field is
// left unset.
TMarkAnchorClasses TGlyphAnchors::GetMarkAnchorClassesFallback(const TGlyphContainer& aGlyph) const {
  TMarkAnchorClasses result;
  TAnchorContainer* container = ByGlyph(aGlyph);
  if (!container)
    return result;
  const TVarAnchorSetList& sets = container->VarAnchorSetList();
  for (int32_t i = 0; i < sets.Count(); ++i) {
    TVarAnchorSet& set = sets.Items(i);
    if (set.AnchorType() != atBase)
      continue;
    result.AnchorClassBase = &set.AnchorClass();
    if (sets.FindAnchorSet(set.AnchorClass(), true)) {
      result.AnchorClassMark = &set.AnchorClass();
      return result;
    }
  }
  return result;
}

// --- Automatic attachment --------------------------------------------------------------------------------

void TGlyphAnchors::CopyInherited(const TOTGPOSAnchor& aSource, TOTGPOSAnchor& aTarget, double aDx, double aDy) {
  // The target is unlocked before it is changed, and AutoAttached comes after Assign, so state
  // copied from the source cannot undo it.
  aTarget.Lock(false);
  aTarget.Assign(aSource);
  aTarget.Move(aDx, aDy);
  aTarget.AutoAttached();
}

// Copies the base anchors of aFrom to aTo, shifted by the offset at which aFrom is placed. Source
// index i lands on component aComponent + i, so a single-anchor glyph used as component 2 fills
// component 2. Anchors that are already there are overwritten.
void TGlyphAnchors::AssignKnownBaseMarks(TGlyphContainer& aFrom, TGlyphContainer& aTo, TFontMaster& aMaster,
                                         int32_t aDx, int32_t aDy, int32_t aComponent) {
  TAnchorContainer* from = ByGlyph(aFrom);
  // Copying a glyph onto itself would add to and change the very sets being walked.
  if (!from || &aFrom == &aTo)
    return;
  const TVarAnchorSetList& sets = from->VarAnchorSetList();
  for (int32_t s = 0; s < sets.Count(); ++s) {
    TVarAnchorSet& set = sets.Items(s);
    if (set.AnchorType() != atBase)
      continue;
    const auto instance = set.AnchorsLayers().InstanceNeededEx(aMaster);
    const TOTGPOSAnchorList& anchors = instance->Anchors();
    for (int32_t i = 0; i < anchors.Count(); ++i) {
      TOTGPOSAnchor& source = anchors.Items(i);
      if (!source.IsDefined())
        continue;
      source.UsedByOther();
      CopyInherited(source, ForceAnchor(aTo, set.AnchorClass(), &aMaster, aComponent + i, false), aDx, aDy);
    }
  }
}

void TGlyphAnchors::AssignKnownCursiveExit(TGlyphContainer& aFrom, TGlyphContainer& aTo, TFontMaster& aMaster,
                                           int32_t aDx, int32_t aDy) {
  // The set is tested first because an instance is returned even when the glyph has no exit set.
  if (&aFrom == &aTo || !FindAnchorSetExit(aFrom))
    return;
  const auto instance = InstanceNeededExit(aFrom, &aMaster);
  TOTGPOSAnchor* source = nullptr;
  if (!instance->Anchors().ValidAnchor(0, source))
    return;
  source->UsedByOther();
  CopyInherited(*source, ForceExit(aTo, &aMaster), aDx, aDy);
}

void TGlyphAnchors::AssignKnownCursiveEntry(TGlyphContainer& aFrom, TGlyphContainer& aTo, TFontMaster& aMaster,
                                            int32_t aDx, int32_t aDy) {
  if (&aFrom == &aTo || !FindAnchorSetEntry(aFrom))
    return;
  const auto instance = InstanceNeededEntry(aFrom, &aMaster);
  TOTGPOSAnchor* source = nullptr;
  if (!instance->Anchors().ValidAnchor(0, source))
    return;
  source->UsedByOther();
  CopyInherited(*source, ForceEntry(aTo, &aMaster), aDx, aDy);
}

// Lets further marks stack on a mark that is already placed. Where aFrom's mark anchor meets aTo's
// base anchor gives the shift, and aFrom's own base anchors are copied to aTo with that shift, one
// master at a time.
void TGlyphAnchors::AssignKnownMarkMarksCool(TGlyphContainer& aFrom, TGlyphContainer& aTo, int32_t aComponent,
                                             TAnchorClass& aAnchorClass) {
  TVarAnchorSet* target = FindAnchorSet(aTo, aAnchorClass, false);
  TAnchorContainer* from = ByGlyph(aFrom);
  if (!target || !from || &aFrom == &aTo)
    return;
  // The masters are gathered into a separate list before anchors are written, so the loop does not
  // walk the layers it may change.
  TFontMasterReferenceList masters;
  target->AnchorsLayers().CollectMasters(masters);
  for (TFontMaster* master : masters.Values()) {
    const auto markInstance = InstanceNeededEx(aFrom, &aAnchorClass, true, master);
    TOTGPOSAnchor* mark = nullptr;
    // The base anchor must exist in this very master, while the mark anchor comes from an instance
    // made for it. A master in which either is undefined is skipped.
    TOTGPOSAnchor* base = FindAnchor(aTo, aAnchorClass, master, aComponent, false);
    if (!markInstance->Anchors().ValidAnchor(0, mark) || !TOTGPOSAnchor::IsDefined(base))
      continue;
    // Worked out once, before the inner loop. If aFrom also has a base set of aAnchorClass,
    // copying it moves this same base anchor, and a shift computed later would be wrong.
    const TIntPoint d = base->Diff(*mark);
    const TVarAnchorSetList& sets = from->VarAnchorSetList();
    for (int32_t s = 0; s < sets.Count(); ++s) {
      TVarAnchorSet& set = sets.Items(s);
      if (set.AnchorType() != atBase)
        continue;
      const auto instance = set.AnchorsLayers().InstanceNeededEx(*master);
      TOTGPOSAnchor* source = nullptr;
      if (!instance->Anchors().ValidAnchor(0, source))
        continue;
      source->UsedByOther();
      // A separate copy, so the values stay put while ForceAnchor changes the store.
      const TOTGPOSAnchor copy = *source;
      CopyInherited(copy, ForceAnchor(aTo, set.AnchorClass(), master, aComponent, false), d.X, d.Y);
    }
  }
}

// --- Deleting and compacting ------------------------------------------------------------------------------

void TGlyphAnchors::DeleteAnchor(TGlyphContainer& aGlyph, const TAnchorClass& aClass, const TBaseLayer* aLayer,
                                 int32_t aComponent, bool aMark) {
  if (TOTGPOSAnchorList* list = FindAnchorList(aGlyph, aClass, aLayer, aMark))
    list->DeleteAnchor(aComponent);
  // Removing the last anchor can empty the set and the glyph's container, so both may be gone on
  // return. The glyph is notified even if there was nothing to delete.
  CompactGlyph(aGlyph);
  aGlyph.AnchorsChanged();
}

void TGlyphAnchors::DeleteByGlyph(const TGlyphContainer& aGlyph) {
  std::erase_if(fItems, [&](const auto& container) { return &container->Glyph() == &aGlyph; });
}

// Reads the state from the glyphs, so it must run while they still exist. SaveToUndoStream picks
// its records by the same state and has to come first, or there is nothing left to save.
void TGlyphAnchors::DeleteMarkedGlyphs() {
  std::erase_if(fItems, [](const auto& container) { return container->Glyph().States.Contains(gsDeletePending); });
}

void TGlyphAnchors::DeleteClassReferences(const TAnchorClass& aClass) {
  for (const auto& container : fItems)
    container->VarAnchorSetList().DeleteClassReferences(aClass);
  CompactAll();
}

// The loops remove layers but no sets, so the set index stays valid; empty sets and containers are
// dropped together at the end.
void TGlyphAnchors::DeleteMaster(const TFontMaster& aMaster) {
  for (const auto& container : fItems)
    for (int32_t s = 0; s < container->VarAnchorSetList().Count(); ++s)
      container->VarAnchorSetList().Items(s).AnchorsLayers().DeleteMaster(aMaster);
  CompactAll();
}

void TGlyphAnchors::DeleteVarLayers() {
  for (const auto& container : fItems)
    for (int32_t s = 0; s < container->VarAnchorSetList().Count(); ++s)
      container->VarAnchorSetList().Items(s).AnchorsLayers().DeleteVarLayers();
}

void TGlyphAnchors::CompactAll() {
  for (const auto& container : fItems)
    container->VarAnchorSetList().Compact();
  std::erase_if(fItems, [](const auto& container) { return container->VarAnchorSetList().Count() == 0; });
}

// May destroy the glyph's container with its sets and anchors. Look up references again after this
// call.
void TGlyphAnchors::CompactGlyph(const TGlyphContainer& aGlyph) {
  TAnchorContainer* container = ByGlyph(aGlyph);
  if (!container)
    return;
  container->VarAnchorSetList().Compact();
  if (container->VarAnchorSetList().Count() == 0)
    DeleteByGlyph(aGlyph);
}

// Moves sets from one class to another and restores the rule of one set per class and side. If a
// glyph has base sets of aTo at index 0 and of aFrom at index 1, both become aTo and the backward
// pass keeps index 1, so the moved anchors win here.
void TGlyphAnchors::ReplaceAnchorClass(const TAnchorClass& aFrom, TAnchorClass& aTo) {
  for (const auto& container : fItems) {
    TVarAnchorSetList& sets = container->VarAnchorSetList();
    for (int32_t i = sets.Count() - 1; i >= 0; --i)
      if (&sets.Items(i).AnchorClass() == &aFrom)
        sets.Items(i).SetAnchorClass(aTo);
    // Of the sets now of class aTo, the last on each side remains.
    bool seen[2] = {false, false};
    for (int32_t i = sets.Count() - 1; i >= 0; --i) {
      TVarAnchorSet& set = sets.Items(i);
      if (&set.AnchorClass() != &aTo)
        continue;
      if (seen[set.Mark()])
        sets.Delete(i);
      else
        seen[set.Mark()] = true;
    }
  }
}

void TGlyphAnchors::ReferenceAnchor(const TGlyphContainer& aGlyph, const TAnchorClass& aClass, int32_t aComponent,
                                    bool aMark) {
  if (TVarAnchorSet* set = FindAnchorSet(aGlyph, aClass, aMark))
    set->AnchorsLayers().ReferenceAnchor(aComponent);
}

namespace {
// The callback may change the sets but must not add or remove containers, since that would
// invalidate the loop over the vector.
template <class F>
void ForEachSet(const std::vector<std::unique_ptr<TAnchorContainer>>& aItems, F aCall) {
  for (const auto& container : aItems)
    for (int32_t s = 0; s < container->VarAnchorSetList().Count(); ++s)
      aCall(container->VarAnchorSetList().Items(s));
}

// Accepts null, so the result of ByGlyph can be passed in directly; a glyph without anchors is
// then a no-op.
template <class F>
void ForEachSetOf(TAnchorContainer* aContainer, F aCall) {
  if (aContainer)
    for (int32_t s = 0; s < aContainer->VarAnchorSetList().Count(); ++s)
      aCall(aContainer->VarAnchorSetList().Items(s));
}
} // namespace

void TGlyphAnchors::ClearInternalFlags() {
  ForEachSet(fItems, [](TVarAnchorSet& aSet) { aSet.AnchorsLayers().ClearInternalFlags(); });
}

void TGlyphAnchors::ClearReferences() {
  ForEachSet(fItems, [](TVarAnchorSet& aSet) { aSet.AnchorsLayers().ClearReferences(); });
}

void TGlyphAnchors::ForceDefault(TFontMaster& aMaster) {
  ForEachSet(fItems, [&](TVarAnchorSet& aSet) { aSet.AnchorsLayers().ForceDefault(aMaster); });
}

void TGlyphAnchors::ForceIntersections() {
  ForEachSet(fItems, [](TVarAnchorSet& aSet) { aSet.AnchorsLayers().ForceIntersections(); });
}

void TGlyphAnchors::Reinterpolate(TFontMaster& aMaster) {
  ForEachSet(fItems, [&](TVarAnchorSet& aSet) { aSet.AnchorsLayers().Reinterpolate(aMaster); });
}

void TGlyphAnchors::CollectMasters(const TGlyphContainer& aGlyph, TFontMasterReferenceList& aMasters) const {
  ForEachSetOf(ByGlyph(aGlyph), [&](TVarAnchorSet& aSet) { aSet.AnchorsLayers().CollectMasters(aMasters); });
}

void TGlyphAnchors::LockAnchors(const TGlyphContainer& aGlyph, bool aLock) {
  ForEachSetOf(ByGlyph(aGlyph), [&](TVarAnchorSet& aSet) { aSet.AnchorsLayers().LockAnchors(aLock); });
}

bool TGlyphAnchors::AnchorsLocked(const TGlyphContainer& aGlyph) const {
  // Two flags are needed because a glyph without defined anchors must report false, while "all"
  // alone would stay true for it. Undefined anchors are left out of the test.
  bool any = false, all = true;
  ForEachSetOf(ByGlyph(aGlyph), [&](TVarAnchorSet& aSet) {
    for (int32_t l = 0; l < aSet.AnchorsLayers().Count(); ++l) {
      const TOTGPOSAnchorList& anchors = aSet.AnchorsLayers().Items(l).Anchors();
      for (int32_t i = 0; i < anchors.Count(); ++i)
        if (anchors.Items(i).IsDefined()) {
          any = true;
          all = all && anchors.Items(i).Locked();
        }
    }
  });
  return any && all;
}

void TGlyphAnchors::RemoveInheritedAnchors(const TGlyphContainer& aGlyph) {
  ForEachSetOf(ByGlyph(aGlyph), [](TVarAnchorSet& aSet) { aSet.AnchorsLayers().RemoveInheritedAnchors(); });
  CompactGlyph(aGlyph);
}

void TGlyphAnchors::TransMatrix(const TGlyphContainer& aGlyph, const TBaseLayer* aLayer, const TCM& aMatrix) {
  TAnchorContainer* container = ByGlyph(aGlyph);
  if (!container)
    return;
  const TBaseLayer& layer = LayerOf(aLayer);
  ForEachSetOf(container, [&](TVarAnchorSet& aSet) { aSet.AnchorsLayers().TransMatrix(layer, aMatrix); });
}

// Tests the anchors as they stand in aLayer, with the edges counted as inside. Top is the smaller
// y here and Bottom the larger, so a rectangle given the other way round finds nothing. With a
// selection, hits not yet in it are added; without one, the result just tells whether there was a
// hit.
bool TGlyphAnchors::AnchorsInRectangle(const TGlyphContainer& aGlyph, const TBaseLayer& aLayer,
                                       const TDoubleRect& aRectangle, TAnchorSelection* aSelection) {
  bool found = false;
  ForEachSetOf(ByGlyph(aGlyph), [&](TVarAnchorSet& aSet) {
    const auto instance = aSet.AnchorsLayers().InstanceNeededEx(aLayer);
    const TOTGPOSAnchorList& anchors = instance->Anchors();
    for (int32_t i = 0; i < anchors.Count(); ++i) {
      const TOTGPOSAnchor& a = anchors.Items(i);
      if (!a.IsDefined() || a.fXCoord < aRectangle.Left || a.fXCoord > aRectangle.Right ||
          a.fYCoord < aRectangle.Top || a.fYCoord > aRectangle.Bottom)
        continue;
      found = true;
      if (aSelection && !aSelection->AnchorSelectionExists(aSet.AnchorClass().Id(), aSet.Mark(), i))
        aSelection->AddSelection(aSet.AnchorClass().Id(), aSet.Mark(), i);
    }
  });
  return found;
}

// Drops selection entries whose class, layer or anchor is gone or undefined. Call it after the
// glyph's anchors or the active layer have changed. It walks backwards so that Delete does not
// shift entries still to be tested.
void TGlyphAnchors::ValidateSelection(TGlyphContainer& aGlyph, const TBaseLayer& aLayer) {
  TAnchorSelection& selection = aGlyph.AnchorSelection();
  for (int32_t i = selection.Count() - 1; i >= 0; --i) {
    const TAnchorSelectionItem item = selection.Items(i);
    TAnchorClass* anchorClass = AnchorClasses().FindClassByIndex(item.AnchorClassIndex);
    TOTGPOSAnchor* anchor =
        anchorClass ? FindAnchor(aGlyph, *anchorClass, &aLayer, item.ComponentIndex, item.Mark) : nullptr;
    if (!TOTGPOSAnchor::IsDefined(anchor))
      selection.Delete(i);
  }
}

// --- Copying between models -------------------------------------------------------------------------------------

void TGlyphAnchors::Assign(const TGlyphAnchors& aSource) {
  if (&aSource == this)
    return;
  fItems.clear();
  Merge(aSource);
}

// Glyphs are paired by index, so both fonts need the same glyph order. An index this font lacks
// raises, and the glyphs merged before it stay merged.
void TGlyphAnchors::Merge(const TGlyphAnchors& aSource) {
  TFontContainer& font = fFeatureSet.Owner();
  for (const auto& source : aSource.fItems) {
    const int32_t index = source->Glyph().GlyphIndex();
    if (!font.ValidGlyphId(index))
      RaiseIndexError();
    ForceByGlyph(font.Glyphs(index)).VarAnchorSetList().Merge(source->VarAnchorSetList());
  }
}

// Brings one master's anchors over from another font. Glyphs are paired by name here, unlike in
// Merge, so glyph orders may differ and names unknown to this font are skipped.
void TGlyphAnchors::ImportMaster(TFontMaster& aDestination, const TGlyphAnchors& aSource,
                                 const TFontMaster& aSourceMaster) {
  // Gives the sets already here a layer for the new master, including those for which the source
  // has no match.
  ForEachSet(fItems, [&](TVarAnchorSet& aSet) { aSet.AnchorsLayers().ForceMaster(aDestination, false); });
  TFontContainer& font = fFeatureSet.Owner();
  for (const auto& source : aSource.fItems) {
    TGlyphContainer* glyph = nullptr;
    if (!font.GlyphByName(source->Glyph().Name(), glyph) || !glyph)
      continue;
    const TVarAnchorSetList& sets = source->VarAnchorSetList();
    for (int32_t s = 0; s < sets.Count(); ++s) {
      TVarAnchorSet& set = sets.Items(s);
      TAnchorClass& anchorClass = set.AnchorClass().IsCursive() ? AnchorClasses().EntryExitClass()
                                                                 : AnchorClasses().ForceClass(set.AnchorClass().Name());
      // Read through an instance, so the source set need not have a layer of its own for
      // aSourceMaster.
      const auto instance = set.AnchorsLayers().InstanceNeededEx(aSourceMaster);
      ForceAnchorSet(*glyph, anchorClass, set.Mark())
          .AnchorsLayers()
          .ForceMaster(aDestination, false)
          .Anchors()
          .Assign(instance->Anchors());
    }
  }
}

// Orders containers by glyph index and then their sets by class id. It moves pointers, so
// references to containers and sets stay valid, but indices held from before do not.
void TGlyphAnchors::SortEx() {
  std::stable_sort(fItems.begin(), fItems.end(), [](const auto& a, const auto& b) {
    return a->Glyph().GlyphIndex() < b->Glyph().GlyphIndex();
  });
  for (const auto& container : fItems)
    container->VarAnchorSetList().SortByAnchorClass();
}

// --- Reading OpenType Anchor tables and caret values --------------------------------------------------

namespace {

// The device or VariationIndex table at aStart + aOffset (none for offset 0);
// only a VariationIndex table (delta format 0x8000) varies the value.
TDeviceVariation ReadDeviceVariation(TStream& aStream, int64_t aStart, uint16_t aOffset) {
  TDeviceVariation v;
  if (aOffset == 0)
    return v;
  // OpenType counts device offsets from the start of the anchor or caret table, not from the
  // offset field.
  SeekChecked(aStream, aStart + aOffset);
  NeedBytes(aStream, 6);
  v.Outer = ReadUInt16BE(aStream);
  v.Inner = ReadUInt16BE(aStream);
  // In a plain Device table these three words are a start size, an end size and a delta format of
  // 1 to 3. Varies then stays false, and ApplyStoreVariations does not use Outer and Inner.
  v.Varies = ReadUInt16BE(aStream) == 0x8000;
  return v;
}

} // namespace

// Adds an anchor for each variation region that affects x or y, creating masters where needed. aX
// and aY are the default coordinates. Deltas are added to them, so x = 250 with a delta of -30
// stores 220, an absolute position and not an offset.
void TGlyphAnchors::ApplyStoreVariations(TGlyphContainer& aGlyph, TAnchorClass& aClass, int32_t aComponent,
                                         bool aMark, int16_t aX, int16_t aY, const TDeviceVariation& aXVariation,
                                         const TDeviceVariation& aYVariation) {
  if (!aXVariation.Varies && !aYVariation.Varies)
    return;
  TFontContainer& font = fFeatureSet.Owner();
  const TItemVariationStore& store = font.ItemVariationStore();
  TVarTupleRefs tuples;
  for (const TDeviceVariation* v : {&aXVariation, &aYVariation})
    if (v->Varies)
      store.ApplicableTuples(v->Outer, tuples);
  // Copies, so that nothing here depends on the store staying as it is.
  std::vector<TVarTuple> locations(size_t(tuples.Count()));
  for (int32_t i = 0; i < tuples.Count(); ++i)
    locations[size_t(i)].Assign(tuples.Items(i));
  for (const TVarTuple& tuple : locations) {
    // A coordinate that does not vary gets delta 0 and so keeps its default value in the new
    // master. The anchor needs both coordinates even when one of them varies alone.
    const int32_t dx = aXVariation.Varies ? store.GetDelta(tuple, aXVariation.Outer, aXVariation.Inner) : 0;
    const int32_t dy = aYVariation.Varies ? store.GetDelta(tuple, aYVariation.Outer, aYVariation.Inner) : 0;
    TFontMaster& master = font.FontMasters().ForceMaster(tuple, true);
    TOTGPOSAnchor& varied = ForceAnchor(aGlyph, aClass, &master, aComponent, aMark);
    varied.SetXCoord(aX + dx);
    varied.SetYCoord(aY + dy);
  }
}

// Stores the default position first and adds variations for format 3 in a variable font. Formats 1
// and 2 differ in what follows the coordinates, which is not read. The stream may end up in a
// device table, so callers must seek before reading on.
TOTGPOSAnchor& TGlyphAnchors::ReadAnchorTable(TStream& aStream, TGlyphContainer& aGlyph, TAnchorClass& aClass,
                                              int32_t aComponent, bool aMark) {
  // Saved before the first read, since the device offsets are relative to it.
  const int64_t start = aStream.Position();
  NeedBytes(aStream, 6);
  const uint16_t format = ReadUInt16BE(aStream);
  const int16_t x = ReadInt16BE(aStream);
  const int16_t y = ReadInt16BE(aStream);
  TOTGPOSAnchor& anchor = ForceAnchor(aGlyph, aClass, nullptr, aComponent, aMark);
  anchor.fXCoord = x;
  anchor.fYCoord = y;
  if (format != 3 || !fFeatureSet.Owner().IsVariable())
    return anchor;
  NeedBytes(aStream, 4);
  const uint16_t xOffset = ReadUInt16BE(aStream);
  const uint16_t yOffset = ReadUInt16BE(aStream);
  const TDeviceVariation xVariation = ReadDeviceVariation(aStream, start, xOffset);
  const TDeviceVariation yVariation = ReadDeviceVariation(aStream, start, yOffset);
  ApplyStoreVariations(aGlyph, aClass, aComponent, aMark, x, y, xVariation, yVariation);
  // Looked up again because ApplyStoreVariations can add masters and layers, which might leave the
  // first reference out of date.
  return ForceAnchor(aGlyph, aClass, nullptr, aComponent, aMark);
}

// Stores ligature carets as base anchors of a class named "caret", with the caret index as
// component. Format 2 gives a contour point instead of a coordinate and returns null, before the
// class is created.
TOTGPOSAnchor* TGlyphAnchors::ReadCaretValue(TStream& aStream, TGlyphContainer& aGlyph, int32_t aCaretIndex) {
  const int64_t start = aStream.Position();
  NeedBytes(aStream, 2);
  const uint16_t format = ReadUInt16BE(aStream);
  if (format != 1 && format != 3)
    return nullptr;
  NeedBytes(aStream, 2);
  const int16_t coordinate = ReadInt16BE(aStream);
  TAnchorClass& caret = AnchorClasses().ForceClass("caret");
  TOTGPOSAnchor& anchor = ForceAnchor(aGlyph, caret, nullptr, aCaretIndex, false);
  anchor.fXCoord = coordinate;
  if (format != 3)
    return &anchor;
  NeedBytes(aStream, 2);
  const uint16_t deviceOffset = ReadUInt16BE(aStream);
  const TDeviceVariation variation = ReadDeviceVariation(aStream, start, deviceOffset);
  // The table gives one coordinate, kept in x. The present y is passed along so that the varied
  // anchors get the same one, and the empty variation leaves it without a delta.
  const int16_t y = anchor.fYCoord;
  ApplyStoreVariations(aGlyph, caret, aCaretIndex, false, coordinate, y, variation, TDeviceVariation{});
  return &ForceAnchor(aGlyph, caret, nullptr, aCaretIndex, false);
}

// --- Project and undo records ----------------------------------------------------------------------------

void TGlyphAnchors::LoadFromStreamRC14(TStream& aStream) {
  fItems.clear();
  LoadGlyphRecords(aStream);
}

void TGlyphAnchors::LoadGlyphRecords(TStream& aStream) {
  TFontContainer& font = fFeatureSet.Owner();
  // A record takes at least eight bytes, four for the glyph index and four for the number of sets.
  const int32_t count = ReadCountChecked(aStream, 8);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t index = ReadInt32Checked(aStream);
    if (!font.ValidGlyphId(index))
      RaiseIndexError();
    ForceByGlyph(font.Glyphs(index)).VarAnchorSetList().LoadFromStreamRC14(aStream);
  }
}

void TGlyphAnchors::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& container : fItems) {
    WriteInt32(aStream, container->Glyph().GlyphIndex());
    container->VarAnchorSetList().SaveToProjectStream(aStream);
  }
}

// Saves the glyphs about to be deleted, in the record form of SaveToProjectStream. How many there
// are is known after the loop, hence the slot in front.
void TGlyphAnchors::SaveToUndoStream(TStream& aStream) const {
  TCountSlot slot(aStream);
  int32_t count = 0;
  for (const auto& container : fItems) {
    if (!container->Glyph().States.Contains(gsDeletePending))
      continue;
    WriteInt32(aStream, container->Glyph().GlyphIndex());
    container->VarAnchorSetList().SaveToProjectStream(aStream);
    ++count;
  }
  slot.Finish(count);
}

// The glyphs must be back at their saved indices before this runs, since records are matched by
// index and an invalid one raises.
void TGlyphAnchors::LoadFromUndoStream(TStream& aStream) { LoadGlyphRecords(aStream); }

// Works per set, not per glyph: the glyph index is repeated before each set, so a glyph with three
// affected sets gives three records. A set is saved as a whole, including the layers of masters
// that stay.
void TGlyphAnchors::SaveToUndoStreamMasters(TStream& aStream) const {
  TCountSlot slot(aStream);
  int32_t count = 0;
  ForEachSet(fItems, [&](TVarAnchorSet& aSet) {
    if (aSet.AnchorsLayers().ContainsMasterMarkedForDeletion() == 0)
      return;
    WriteInt32(aStream, aSet.Parent().Parent().Glyph().GlyphIndex());
    aSet.SaveToProjectStream(aStream);
    ++count;
  });
  slot.Finish(count);
}

void TGlyphAnchors::LoadFromUndoStreamMasters(TStream& aStream) {
  TFontContainer& font = fFeatureSet.Owner();
  // The fixed part of a record is nine bytes: glyph index, class id and mark flag. The layers
  // follow.
  const int32_t count = ReadCountChecked(aStream, 13);
  for (int32_t i = 0; i < count; ++i) {
    const int32_t index = ReadInt32Checked(aStream);
    const int32_t id = ReadInt32Checked(aStream);
    const bool mark = ReadBooleanChecked(aStream);
    TAnchorClass* anchorClass = AnchorClasses().FindClassByIndex(id);
    if (!font.ValidGlyphId(index) || !anchorClass)
      RaiseIndexError();
    // Uses the existing set if there is one, since deleting a master may have left its other
    // layers in place.
    ForceAnchorSet(font.Glyphs(index), *anchorClass, mark).AnchorsLayers().LoadFromStreamRC14(aStream);
  }
}

// --- Glyph copy records -------------------------------------------------------------------------------------

namespace {

void SaveUniversalAnchors(TStream& aStream, const TOTGPOSAnchorList& aAnchors) {
  WriteInt32(aStream, aAnchors.Count());
  for (int32_t i = 0; i < aAnchors.Count(); ++i) {
    const TOTGPOSAnchor& a = aAnchors.Items(i);
    // Undefined anchors still take one byte, so the positions of later ones are kept. A list with
    // component 0 undefined and component 1 at (100, 200) reads back with the point still at
    // component 1.
    WriteByte(aStream, a.IsDefined() ? 1 : 0);
    if (a.IsDefined()) {
      WriteInt32(aStream, a.fXCoord);
      WriteInt32(aStream, a.fYCoord);
    }
  }
}

void LoadUniversalAnchors(TStream& aStream, TOTGPOSAnchorList& aAnchors, double aScale) {
  const int32_t count = ReadCountChecked(aStream, 1);
  for (int32_t i = 0; i < count; ++i) {
    TOTGPOSAnchor& a = aAnchors.Add();
    // The stored byte says defined while the field says null, hence the negation.
    a.fIsNULL = !ReadBooleanChecked(aStream);
    if (a.fIsNULL)
      continue;
    const int32_t x = ReadInt32Checked(aStream);
    const int32_t y = ReadInt32Checked(aStream);
    // Scaled while reading, so the record keeps the units of the source: 200 with a scale of 0.5
    // becomes 100.
    a.fXCoord = AnchorCoord(x * aScale);
    a.fYCoord = AnchorCoord(y * aScale);
  }
}

// Classes are written by name instead of id, because ids have no meaning in another font. The
// cursive class has no name in the record; its flag is enough, since each class list has exactly
// one.
void SaveUniversalSetHead(TStream& aStream, const TVarAnchorSet& aSet) {
  WriteByte(aStream, aSet.AnchorClass().IsCursive() ? 1 : 0);
  if (!aSet.AnchorClass().IsCursive())
    WriteUnicodeString(aStream, aSet.AnchorClass().Name());
  WriteByte(aStream, aSet.Mark() ? 1 : 0);
}

} // namespace

// Masters are written as design space locations rather than indices, so the record can be loaded
// into a font with other masters. A glyph without anchors writes a count of 0, which clears the
// target glyph on load.
void TGlyphAnchors::SaveToUniversalStream(const TGlyphContainer& aGlyph, TStream& aStream) const {
  TAnchorContainer* container = ByGlyph(aGlyph);
  WriteInt32(aStream, container ? container->VarAnchorSetList().Count() : 0);
  const TVariationAxes& axes = fFeatureSet.Owner().VariationAxes();
  ForEachSetOf(container, [&](TVarAnchorSet& aSet) {
    SaveUniversalSetHead(aStream, aSet);
    const TVarAnchorLayers& layers = aSet.AnchorsLayers();
    WriteInt32(aStream, layers.Count());
    for (int32_t l = 0; l < layers.Count(); ++l) {
      TDSLocation location;
      axes.SetLocation(location, layers.Items(l).Master());
      location.SaveToStream(aStream);
      SaveUniversalAnchors(aStream, layers.Items(l).Anchors());
    }
  });
}

namespace {
struct TUniversalSetHead {
  bool Cursive = false;
  std::string Name;
  bool Mark = false;
};

// The name is present just for classes that are not cursive, so the flag has to be read first.
// This must stay in step with SaveUniversalSetHead.
TUniversalSetHead LoadUniversalSetHead(TStream& aStream) {
  TUniversalSetHead head;
  head.Cursive = ReadBooleanChecked(aStream);
  if (!head.Cursive)
    head.Name = ReadUnicodeStringChecked(aStream);
  head.Mark = ReadBooleanChecked(aStream);
  return head;
}
} // namespace

// Replaces all anchors of the glyph, in contrast to the instance version below. Classes are
// matched by name and masters by location, and both are created if this font lacks them.
void TGlyphAnchors::LoadFromUniversalStream(TGlyphContainer& aGlyph, TStream& aStream) {
  DeleteByGlyph(aGlyph);
  TFontMasters& masters = fFeatureSet.Owner().FontMasters();
  // The shortest set takes six bytes: a cursive flag, a mark flag and a four-byte layer count.
  const int32_t count = ReadCountChecked(aStream, 6);
  for (int32_t s = 0; s < count; ++s) {
    const TUniversalSetHead head = LoadUniversalSetHead(aStream);
    TAnchorClass& anchorClass = head.Cursive ? AnchorClasses().EntryExitClass() : AnchorClasses().ForceClass(head.Name);
    TVarAnchorLayers& layers = ForceAnchorSet(aGlyph, anchorClass, head.Mark).AnchorsLayers();
    const int32_t layerCount = ReadCountChecked(aStream, 12);
    for (int32_t l = 0; l < layerCount; ++l) {
      TDSLocation location;
      location.LoadFromStream(aStream);
      TOTGPOSAnchorList read;
      LoadUniversalAnchors(aStream, read, 1.0);
      TFontMaster& master = masters.ForceByLocation(location, true);
      layers.ForceMaster(master, false).Anchors().Assign(read);
    }
  }
  // Sets that came in without defined content are dropped, and the glyph is told once after the
  // whole load.
  CompactGlyph(aGlyph);
  aGlyph.AnchorsChanged();
}

// Writes the anchors as they stand in one layer, without locations, so the receiver chooses the
// master. The sets still need their heads, as several can follow one another.
void TGlyphAnchors::SaveToUniversalStreamInstance(const TGlyphContainer& aGlyph, const TBaseLayer& aLayer,
                                                  TStream& aStream) const {
  TAnchorContainer* container = ByGlyph(aGlyph);
  WriteInt32(aStream, container ? container->VarAnchorSetList().Count() : 0);
  ForEachSetOf(container, [&](TVarAnchorSet& aSet) {
    SaveUniversalSetHead(aStream, aSet);
    SaveUniversalAnchors(aStream, aSet.AnchorsLayers().InstanceNeededEx(aLayer)->Anchors());
  });
}

// Puts a one-layer record into aMaster and leaves the anchors of other masters alone. aScale
// converts between the units of the two fonts.
void TGlyphAnchors::LoadFromUniversalStreamInstance(TGlyphContainer& aGlyph, TFontMaster& aMaster, double aScale,
                                                    TStream& aStream) {
  // Clears this master's old anchors first, so that classes absent from the record do not keep
  // theirs. This may leave the container without sets, which the load fills again or CompactGlyph
  // removes.
  if (TAnchorContainer* container = ByGlyph(aGlyph))
    container->VarAnchorSetList().DeleteLayer(aMaster);
  const int32_t count = ReadCountChecked(aStream, 7);
  for (int32_t s = 0; s < count; ++s) {
    const TUniversalSetHead head = LoadUniversalSetHead(aStream);
    TOTGPOSAnchorList read;
    LoadUniversalAnchors(aStream, read, aScale);
    TAnchorClass& anchorClass = head.Cursive ? AnchorClasses().EntryExitClass() : AnchorClasses().ForceClass(head.Name);
    ForceAnchorSet(aGlyph, anchorClass, head.Mark).AnchorsLayers().ForceMaster(aMaster, false).Anchors().Assign(read);
  }
  CompactGlyph(aGlyph);
  aGlyph.AnchorsChanged();
}

} // namespace qv::fontengine
