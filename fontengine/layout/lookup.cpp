/*
 * Implements the behaviour shared by lookups, the lists that hold them and the factories that
 * create them. Two numberings meet here: kinds, which cover both tables in one range and are used
 * in project streams, and types, which number the lookups of GSUB and GPOS separately in a font. A
 * lookup mostly passes a request on to its subtables, and a lookup list passes it on to its
 * lookups. Streams and copies identify lookups and glyph classes by position, so ids must be
 * current before saving, and references between lookups are resolved once the whole list is
 * filled.
 */
#include "fontengine/layout/lookup.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/gposcursive.h"
#include "fontengine/layout/gposmarktoligature.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/shaping/explorernodes.h"
#include "fontengine/shaping/glyphrun.h"

#include <algorithm>
#include <cctype>
#include <climits>

namespace qv::fontengine {

namespace {

// The returned lambda captures nothing, so a factory can be kept and called later with whichever
// feature set the lookup is for.
template <class L>
TLookupFactory Make() {
  return [](TOpenTypeFeatureSet& aFeatureSet) { return std::make_unique<L>(aFeatureSet); };
}

// The number after the table flag is the type within that table. Kind 3, for example, has type 4,
// and CreateGPOSLookupOfType(4) makes the same class as FactoryOfKind(3).
const TLookupKindInfo kKinds[] = {
    {0, "Unknown", false, 0, 183},
    {1, "SingleAdjustment", true, 1, 184},
    {2, "PairAdjustment", true, 2, 185},
    {3, "MarkToBase", true, 4, 186},
    {4, "MarkToMark", true, 6, 187},
    {5, "ChainedContextPositioning", true, 8, 190},
    {6, "MarkToLigature", true, 5, 188},
    {7, "CursiveAttachment", true, 3, 189},
    {8, "ContextPositioning", true, 7, 183},
    {11, "SingleSubstitution", false, 1, 191},
    {12, "MultipleSubstitution", false, 2, 192},
    {13, "Alternate", false, 3, 193},
    {14, "Ligature", false, 4, 194},
    {15, "ChainingContext", false, 6, 195},
    {16, "Context", false, 5, 183},
    {17, "ReverseChainingContext", false, 8, 183},
    {255, "Extension", false, 0, 183},
};

// Kinds 0, 8, 16 and 255 are listed in kKinds but give an empty function here, so a caller must
// test the factory before calling it.
TLookupFactory FactoryOfKind(int32_t aKind) {
  switch (aKind) {
  case 1: return Make<TGPOSSingleLookup>();
  case 2: return Make<TGPOSPairLookup>();
  case 3: return Make<TGPOSMarkToXXXLookup>();
  case 4: return Make<TGPOSMarkToMarkLookup>();
  case 5: return Make<TGPOSChainedContextLookup>();
  case 6: return Make<TGPOSMarkToLigatureLookup>();
  case 7: return Make<TGPOSCursiveLookup>();
  case 11: return Make<TGSUBSingleLookup>();
  case 12: return Make<TGSUBMultipleLookup>();
  case 13: return Make<TGSUBAlternateLookup>();
  case 14: return Make<TGSUBLigatureLookup>();
  case 15: return Make<TGSUBChainedContextLookup>();
  case 17: return Make<TGSUBRevChainingContextLookup>();
  default: return {};
  }
}

} // namespace

// Takes a bit number, not a mask: 3 gives "IgnoreMarks" and 4 "UseMarkFilteringSet". Negative
// numbers and those from 5 up give "Reserved".
std::string LookupFlagName(int32_t aBit) {
  static const char* const kNames[] = {"RightToLeft", "IgnoreBaseGlyphs", "IgnoreLigatures", "IgnoreMarks",
                                       "UseMarkFilteringSet"};
  return aBit >= 0 && aBit < 5 ? kNames[aBit] : "Reserved";
}

// The result points into the static table and must not be freed. Kinds without a row, such as 9,
// give null.
const TLookupKindInfo* LookupKindInfo(int32_t aKind) {
  for (const TLookupKindInfo& info : kKinds)
    if (info.Kind == aKind)
      return &info;
  return nullptr;
}

// Returns null for a kind without a factory; TFeatureSetLookupList::Assign turns that into an
// exception.
std::unique_ptr<TAbstractFeatureSetLookup> CreateLookupOfKind(TOpenTypeFeatureSet& aFeatureSet, int32_t aKind) {
  TLookupFactory factory = FactoryOfKind(aKind);
  return factory ? factory(aFeatureSet) : nullptr;
}

// A kind without a row gives an empty text, whereas kind 0 has one and gives "Unknown".
std::string LookupKindDescription(int32_t aKind) {
  const TLookupKindInfo* info = LookupKindInfo(aKind);
  return info ? info->Description : "";
}

// Takes the type from the font, not the kind. The result is not null for any number: what the
// switch does not list becomes an unknown lookup, so loading can go on.
std::unique_ptr<TAbstractFeatureSetLookup> CreateGSUBLookupOfType(TOpenTypeFeatureSet& aFeatureSet, int32_t aType) {
  switch (aType) {
  case 1: return std::make_unique<TGSUBSingleLookup>(aFeatureSet);
  case 2: return std::make_unique<TGSUBMultipleLookup>(aFeatureSet);
  case 3: return std::make_unique<TGSUBAlternateLookup>(aFeatureSet);
  case 4: return std::make_unique<TGSUBLigatureLookup>(aFeatureSet);
  case 5: return std::make_unique<TGSUBContextLookup>(aFeatureSet);
  case 6: return std::make_unique<TGSUBChainedContextLookup>(aFeatureSet);
  case 7: return std::make_unique<TGSUBExtensionLookup>(aFeatureSet);
  case 8: return std::make_unique<TGSUBRevChainingContextLookup>(aFeatureSet);
  default: return std::make_unique<TGSUBUnknownLookup>(aFeatureSet);
  }
}

// Type and kind differ most visibly here: type 3 is the cursive lookup, while kind 3 is
// mark-to-base and kind 7 is cursive.
std::unique_ptr<TAbstractFeatureSetLookup> CreateGPOSLookupOfType(TOpenTypeFeatureSet& aFeatureSet, int32_t aType) {
  switch (aType) {
  case 1: return std::make_unique<TGPOSSingleLookup>(aFeatureSet);
  case 2: return std::make_unique<TGPOSPairLookup>(aFeatureSet);
  case 3: return std::make_unique<TGPOSCursiveLookup>(aFeatureSet);
  case 4: return std::make_unique<TGPOSMarkToXXXLookup>(aFeatureSet);
  case 5: return std::make_unique<TGPOSMarkToLigatureLookup>(aFeatureSet);
  case 6: return std::make_unique<TGPOSMarkToMarkLookup>(aFeatureSet);
  case 7: return std::make_unique<TGPOSContextLookup>(aFeatureSet);
  case 8: return std::make_unique<TGPOSChainedContextLookup>(aFeatureSet);
  case 9: return std::make_unique<TGPOSExtensionLookup>(aFeatureSet);
  default: return std::make_unique<TGPOSUnknownLookup>(aFeatureSet);
  }
}

// --- Extension lookups -------------------------------------------------------------------------

TAbstractExtensionLookup::~TAbstractExtensionLookup() = default;

// The wrapped lookup is created on the first call and kept. Later subtables are added to that same
// lookup, whatever type they pass.
TAbstractFeatureSetLookup& TAbstractExtensionLookup::ForceTable(int32_t aLookupType) {
  if (!fTable)
    fTable = GetExtensionLookupType(aLookupType);
  return *fTable;
}

// Type 7 is the extension itself. Mapping it to the unknown lookup keeps an extension from
// wrapping another one.
std::unique_ptr<TAbstractFeatureSetLookup> TGSUBExtensionLookup::GetExtensionLookupType(int32_t aLookupType) {
  if (aLookupType == 7)
    return std::make_unique<TGSUBUnknownLookup>(FeatureSet());
  return CreateGSUBLookupOfType(FeatureSet(), aLookupType);
}

// The same rule for GPOS, where the extension has type 9.
std::unique_ptr<TAbstractFeatureSetLookup> TGPOSExtensionLookup::GetExtensionLookupType(int32_t aLookupType) {
  if (aLookupType == 9)
    return std::make_unique<TGPOSUnknownLookup>(FeatureSet());
  return CreateGPOSLookupOfType(FeatureSet(), aLookupType);
}

void TAbstractExtensionLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  // The offset counts from the start of this subtable, not from the end of its header. With start
  // 100 and offset 8 the target is 108, the first byte after the eight header bytes.
  const int64_t start = aStream.Position();
  NeedBytes(aStream, 8);
  ReadUInt16BE(aStream);  // the format
  const uint16_t type = ReadUInt16BE(aStream);
  const uint32_t offset = ReadUInt32BE(aStream);
  auto& parent = static_cast<TAbstractExtensionLookup&>(Parent());
  TAbstractFeatureSetLookup& table = parent.ForceTable(type);
  // A wrapped lookup of kind 0 gets no subtable, and the offset is left unfollowed.
  if (table.GetLookupKind() == 0)
    return;
  // Added in 64 bits, so that a large 32-bit offset cannot wrap round to a position inside the
  // stream. A target equal to the stream size is refused too, as nothing could be read there.
  const int64_t target = start + int64_t{offset};
  if (target >= aStream.Size())
    throw EOTLFTableReaderException("Extension subtable offset lies outside the table");
  aStream.SetPosition(target);
  // The subtable joins the list before it is read, so a failed read has to take it out again;
  // otherwise a half-filled subtable would remain.
  TAbstractFeatureSetLookupSub& sub = table.AddSubTable();
  try {
    sub.LoadFromFontStream(aStream);
  } catch (...) {
    table.SubTables().Remove(&sub);
    throw;
  }
  // Adds the bytes read from the target onwards, without the extension header. The difference is
  // limited to INT32_MAX before the narrowing cast.
  parent.InfoOrgStreamSize += static_cast<int32_t>(std::min<int64_t>(aStream.Position() - target, INT32_MAX));
}

// --- TAbstractFeatureSetLookup ---------------------------------------------------------------

TAbstractFeatureSetLookup::TAbstractFeatureSetLookup(TOpenTypeFeatureSet& aFeatureSet)
    : TAbstractFeatureSetObject(aFeatureSet),
      fSubTables(std::make_unique<TFeatureSetLookupSubList>(aFeatureSet, true, *this)) {}

TAbstractFeatureSetLookup::~TAbstractFeatureSetLookup() = default;

// Keeps pointer and flag in step: the filtering bit is set exactly when a class is given. Code
// that writes fFilterClass directly bypasses this.
void TAbstractFeatureSetLookup::SetFilterClass(TGlyphClass* aClass) {
  fFilterClass = aClass;
  if (aClass)
    fFlags |= kLookupUseMarkFilteringSet;
  else
    fFlags &= static_cast<TOTLFLookupFlags>(~kLookupUseMarkFilteringSet);
}

// Derives the filtering bit again from the current class, for use after either of them was written
// directly.
void TAbstractFeatureSetLookup::UpdateFlags() { SetFilterClass(fFilterClass); }

// A lookup that skips marks altogether has no use for a mark filter. This changes the pointer and
// leaves fFlags alone.
void TAbstractFeatureSetLookup::NormalizeMarks() {
  if (fFlags & kLookupIgnoreMarks)
    fFilterClass = nullptr;
}

// Reached when a descendant has not supplied its own subtable type; it raises and returns nothing.
std::unique_ptr<TAbstractFeatureSetLookupSub> TAbstractFeatureSetLookup::NewSubTable() {
  RaiseError("Implement me in ancestor, and DO NOT call inherited!! \"%s\"", {ClassName()});
}

std::unique_ptr<TAbstractFeatureSetLookupSub> TAbstractFeatureSetLookup::CreateSubTable() { return NewSubTable(); }

// Numbers the new subtable from the count before adding: with two present, the next is "Subtable
// 3".
TAbstractFeatureSetLookupSub& TAbstractFeatureSetLookup::AddSubTable() {
  return AddSubTable(SafeFormat("Subtable %d", {fSubTables->Count() + 1}));
}

TAbstractFeatureSetLookupSub& TAbstractFeatureSetLookup::AddSubTable(std::string_view aName) {
  TAbstractFeatureSetLookupSub& added = fSubTables->Add(CreateSubTable());
  added.SetName(std::string(aName));
  return added;
}

// The first subtable answers for the whole lookup; without subtables the answer is 1.
int32_t TAbstractFeatureSetLookup::GetContextInputCount() const {
  return fSubTables->Count() == 0 ? 1 : fSubTables->Items(0).GetContextInputCount();
}

std::string TAbstractFeatureSetLookup::DisplayNameEx() const {
  std::string text;
  // A negative item count means there is none to show, and a negative full count means there is no
  // total. A lookup "kern1" with 5 of 12 items reads "kern1 (5/12)", and "kern1 (5)" without the
  // total.
  const int32_t items = GetItemCount();
  const int32_t full = FullItemCount();
  if (items < 0)
    text = fName;
  else if (full < 0)
    text = SafeFormat("%s (%d)", {fName, items});
  else
    text = SafeFormat("%s (%d/%d)", {fName, items, full});
  if (fRefCount == 0)
    text += " <- not used!";
  return text;
}

void TAbstractFeatureSetLookup::Clear() {
  TAbstractFeatureSetObject::Clear();
  fFlags = 0;
  fFilterClass = nullptr;
  fSubTables->Clear();
}

void TAbstractFeatureSetLookup::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetObject::LoadFromProjectStreamRC13(aStream, aVersion);
  // Fields came in with later versions: the flags are read from version 3 on, the class indexes
  // from version 7 on. Reading a field too early would shift everything behind it.
  if (aVersion >= 3)
    fFlags = ReadUInt16Checked(aStream);
  if (aVersion >= 7) {
    TGlyphClassList& classes = FeatureSet().GlyphClasses();
    // Two index slots are read and the last valid one wins. The writer puts -1 in the first, so
    // the second carries the class.
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t index = ReadInt32Checked(aStream);
      if (classes.ValidIndex(index))
        fFilterClass = &classes.Items(index);
    }
    NormalizeMarks();
  }
  fSubTables->LoadFromProjectStream(aStream, aVersion);
}

void TAbstractFeatureSetLookup::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetObject::SaveToProjectStreamRC14(aStream);
  WriteUInt16(aStream, fFlags);
  WriteInt32(aStream, -1);
  // Id234 is read back as a position in the glyph class list, so the ids must match that list when
  // this is written.
  WriteInt32(aStream, fFilterClass ? fFilterClass->Id234() : -1);
  fSubTables->SaveToProjectStream(aStream);
}

// The undo record is shorter than the project record: it has no flags, but the same two index
// slots before the subtables. LoadFromUndoStream has to read exactly this layout.
void TAbstractFeatureSetLookup::SaveToUndoStream(TStream& aStream) const {
  WriteInt32(aStream, -1);
  WriteInt32(aStream, fFilterClass ? fFilterClass->Id234() : -1);
  fSubTables->SaveToUndoStream(aStream);
}

void TAbstractFeatureSetLookup::LoadFromUndoStream(TStream& aStream) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t index = ReadInt32Checked(aStream);
    if (classes.ValidIndex(index))
      fFilterClass = &classes.Items(index);
  }
  fSubTables->LoadFromUndoStream(aStream);
}

void TAbstractFeatureSetLookup::DeleteMarkedGlyphs() {
  fSubTables->ForEach([](TAbstractFeatureSetLookupSub& s) { s.DeleteMarkedItems(); });
  // Lets go of a filter class that is itself marked for deletion, and clears the filtering bit
  // with it.
  if (fFilterClass && fFilterClass->Flags().Contains(kgfMarkedForDeletion))
    SetFilterClass(nullptr);
}

void TAbstractFeatureSetLookup::ForwardToSubTables(TGlyphClass& aClass) {
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.BreakClass(aClass); });
}

// Copies the subtables by writing them to memory and reading them back. The filter class is taken
// over as a pointer, so both lookups must belong to the same feature set. The source must be
// another lookup, since Clear empties this one before the source is read.
void TAbstractFeatureSetLookup::Clone(const TAbstractFeatureSetLookup& aSource) {
  if (aSource.GetLookupKind() != GetLookupKind())
    throw EFeatureSetException("Lookup type mismatch");
  Clear();
  fName = aSource.fName;
  SetFlags(aSource.fFlags);
  SetFilterClass(aSource.fFilterClass);
  // The records identify objects by id, so the ids are brought up to date before anything is
  // written.
  FeatureSet().RebuildIds();
  TMemoryStream records;
  aSource.fSubTables->SaveToProjectStream(records);
  records.SetPosition(0);
  // The version given here must fit the layout that SaveToProjectStream writes; change them
  // together.
  fSubTables->LoadFromProjectStream(records, 12);
  ResolveLookupReferences(nullptr);
}

bool TAbstractFeatureSetLookup::GetInputClass(int32_t aPosition, TGlyphClass& aClass) {
  return fSubTables->AddInputGlyphsTo(aPosition, aClass);
}

// Numbers go by position, counting named subtables too: if just the third is blank, it becomes
// "Subtable 3".
void TAbstractFeatureSetLookup::CreatePrettySubTableNames(bool aForce) {
  for (int32_t i = 0; i < fSubTables->Count(); ++i) {
    TAbstractFeatureSetLookupSub& sub = fSubTables->Items(i);
    if (aForce || Trim(sub.Name()).empty())
      sub.SetName(SafeFormat("Subtable %d", {i + 1}));
  }
}

bool TAbstractFeatureSetLookup::ApplyToRun1255(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) {
  return fSubTables->ApplyAtIndex(aSegment, aIndex, aAlternateIndex);
}

void TAbstractFeatureSetLookup::ApplyToRunFull(TScriptSegment& aSegment, int32_t aAlternateIndex) {
  // Checked once per lookup before any subtable runs, so a long run stops between lookups with an
  // exception.
  if (aSegment.OutOfTime())
    throw Exception("Shaping engine out of time");
  fSubTables->ApplyToRun(aSegment, aAlternateIndex);
  // Kind 7 is the cursive lookup. Its glyphs are aligned after the subtables have been applied to
  // the whole segment, because the alignment builds on the attachments they made.
  if (GetLookupKind() == 7 && (fFlags & kLookupRightToLeft))
    aSegment.AlignCursive();
}

// Filter classes are compared by address, so two classes with equal glyphs still count as
// different. Names play no part.
bool TAbstractFeatureSetLookup::Matches(const TAbstractFeatureSetLookup& aLookup) const {
  return GetLookupKind() == aLookup.GetLookupKind() && fFlags == aLookup.fFlags &&
         fFilterClass == aLookup.fFilterClass && fSubTables->MatchesSub(*aLookup.fSubTables);
}

// Moves the subtables of aLookup behind the present ones and names them after it: two from "kern"
// become "kern_1" and "kern_2", a single one becomes "kern". Passing this lookup itself just
// renames its subtables.
void TAbstractFeatureSetLookup::MergeWith(TAbstractFeatureSetLookup& aLookup) {
  TFeatureSetLookupSubList& source = *aLookup.fSubTables;
  const int32_t n = source.Count();
  for (int32_t i = 0; i < n; ++i) {
    TAbstractFeatureSetLookupSub& sub = source.Items(i);
    sub.SetName(n < 2 ? aLookup.Name() : SafeFormat("%s_%d", {aLookup.Name(), i + 1}));
    if (&aLookup != this)
      fSubTables->AddRef(sub);
  }
  if (&aLookup != this) {
    // The subtables now belong to this lookup.
    source.SetOwnsObjects(false);
    // Ownership has to be given up before this call, or clearing the source would destroy the
    // subtables that were just taken over.
    source.Clear();
  }
}

void TAbstractFeatureSetLookup::ReferenceClasses(bool aIncludeSingle) {
  if (fFilterClass)
    fFilterClass->Reference();
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.ReferenceClasses(aIncludeSingle); });
}

void TAbstractFeatureSetLookup::RemoveClass(TGlyphClass& aClass) {
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.RemoveClass(aClass); });
  // Goes through SetFilterClass, so the filtering bit disappears together with the pointer.
  if (fFilterClass == &aClass)
    SetFilterClass(nullptr);
}

void TAbstractFeatureSetLookup::MoveCodepoints() {
  fSubTables->ForEach([](TAbstractFeatureSetLookupSub& s) { s.MoveCodepoints(); });
}

void TAbstractFeatureSetLookup::ReferenceLookups(bool aIncludeRev) {
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.ReferenceLookups(aIncludeRev); });
}

void TAbstractFeatureSetLookup::BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph,
                                              const TGlyphClass* aClass) const {
  // Each subtable gets a group of its own, even if it then adds nothing to it.
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
    aSub.BuildExplorer(aGroup.Add<TOTLFExplorerGroup>(aSub.DisplayName()), aGlyph, aClass);
  });
}

void TAbstractFeatureSetLookup::AutoClass() {
  fSubTables->ForEach([](TAbstractFeatureSetLookupSub& s) { s.OptimizeItems(); });
}

void TAbstractFeatureSetLookup::BreakReferencedClasses() {
  fSubTables->ForEach([](TAbstractFeatureSetLookupSub& s) { s.BreakReferencedClasses(); });
}

void TAbstractFeatureSetLookup::CalculateDeletionFlags() {
  fSubTables->ForEach([](TAbstractFeatureSetLookupSub& s) { s.UpdateRuleFlags(); });
}

void TAbstractFeatureSetLookup::ClearValues() {
  fSubTables->ForEach([](TAbstractFeatureSetLookupSub& s) { s.ClearValues(); });
}

void TAbstractFeatureSetLookup::ReferenceAnchors() {
  fSubTables->ForEach([](TAbstractFeatureSetLookupSub& s) { s.ReferenceAnchors(); });
}

void TAbstractFeatureSetLookup::RemoveAnchorClass(TAnchorClass& aClass) {
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.RemoveAnchorClass(aClass); });
}

void TAbstractFeatureSetLookup::ReplaceAnchorClass(TAnchorClass& aOld, TAnchorClass& aNew) {
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.ReplaceAnchorClass(aOld, aNew); });
}

void TAbstractFeatureSetLookup::SortItems() {
  fSubTables->ForEach([](TAbstractFeatureSetLookupSub& s) { s.SortItems(); });
}

void TAbstractFeatureSetLookup::ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew) {
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.ReplaceLookup(aOld, aNew); });
}

void TAbstractFeatureSetLookup::Reinterpolate(TFontMaster& aMaster) {
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.Reinterpolate(aMaster); });
}

void TAbstractFeatureSetLookup::LoadFromUndoStreamMasters(TStream& aStream) {
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.LoadFromUndoStreamMasters(aStream); });
}

// Writes the subtables' data one after another without a count, so loading needs the same
// subtables in the same order.
void TAbstractFeatureSetLookup::SaveToUndoStreamMasters(TStream& aStream) const {
  fSubTables->ForEach([&](const TAbstractFeatureSetLookupSub& s) { s.SaveToUndoStreamMasters(aStream); });
}

void TAbstractFeatureSetLookup::ResolveLookupReferences(TLookupList* aList) {
  fSubTables->ForEach([&](TAbstractFeatureSetLookupSub& s) { s.ResolveLookupReferences(aList); });
}

void TAbstractFeatureSetLookup::DoAssign(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::DoAssign(aSource);
  const auto& source = static_cast<const TAbstractFeatureSetLookup&>(aSource);
  fFlags = source.fFlags;
  // Looks up the counterpart in this lookup's own feature set; copying the pointer would tie the
  // copy to a class of the source model.
  fFilterClass = source.fFilterClass ? &FeatureSet().GlyphClasses().GetClass(*source.fFilterClass) : nullptr;
  fSubTables->AssignRC14(*source.fSubTables);
}

// Takes the flags, and neither the filter class nor the subtables; those stay as they were in this
// lookup.
void TAbstractFeatureSetLookup::DoAssignByRef(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::DoAssignByRef(aSource);
  fFlags = static_cast<const TAbstractFeatureSetLookup&>(aSource).fFlags;
}

// --- TFeatureSetLookupList --------------------------------------------------------------------

void TFeatureSetLookupList::ForceUniqueName(TAbstractFeatureSetLookup& aLookup, bool aUseTypeDesc) {
  // The suffix is put on the original name each time, so "kern" is tried as "kern_1" and then
  // "kern_2", not "kern_1_2". A name that is already unique is kept, as the test comes before the
  // first change.
  const std::string remembered = aLookup.Name();
  for (int32_t n = 1; !HasUniqueName(aLookup); ++n)
    aLookup.SetName(aUseTypeDesc ? SafeFormat("%s%d", {aLookup.LookupTypeDescription(), n})
                                 : SafeFormat("%s_%d", {remembered, n}));
}

void TFeatureSetLookupList::InitForFirstUse(TAbstractFeatureSetLookup& aLookup) {
  // A fresh lookup whose name is taken is named after its type here, rather than by a suffix.
  ForceUniqueName(aLookup, true);
  TAbstractFeatureSetLookupSub& sub = aLookup.AddSubTable();
  // A contextual subtable starts with one empty rule to fill in.
  if (auto* context = dynamic_cast<TAbstractContextBaseLookupSub*>(&sub)) {
    context->AddRule();
    context->CreatePrettyRuleNames(false);
  }
}

void TFeatureSetLookupList::Assign(const TFeatureSetLookupList& aSource) {
  // The source must be another list, because this empties the target first.
  Clear();
  for (TAbstractFeatureSetLookup* source : aSource.fItems) {
    std::unique_ptr<TAbstractFeatureSetLookup> created = CreateLookupOfKind(FeatureSet(), source->GetLookupKind());
    if (!created)
      throw EFeatureSetException(
          SafeFormat("Unsupported Lookup type \"%d\"", {source->GetLookupKind() & 0xFF}));
    // Added before it is filled. An unsupported kind further on therefore leaves the lookups
    // copied so far in the list.
    Add(std::move(created)).Assign(source);
  }
  // A rule may refer to a lookup later in the list. Ids are therefore rebuilt and references
  // resolved once all are present, in this order.
  RebuildIds();
  ResolveLookupReferences();
}

void TFeatureSetLookupList::CreatePrettyNames(bool aForce) {
  TLookupNamingCounter counter;
  for (TAbstractFeatureSetLookup* item : fItems) {
    // The counter advances for named lookups as well, so filling in one blank name gives the
    // number it would have had if all were renamed.
    const int32_t n = counter.IncGetCount(*item);
    if (aForce || Trim(item->Name()).empty())
      item->SetName(SafeFormat("%s%d", {item->LookupTypeDescription(), n}));
    item->CreatePrettySubTableNames(aForce);
  }
}

void TFeatureSetLookupList::ForceValidNames() {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->ForceValidName();
  // Runs second, so that names left blank by the first pass are filled in, while the others stay.
  CreatePrettyNames(false);
}

// A bit is set in the result if at least one lookup has it; an empty list gives 0.
TOTLFLookupFlags TFeatureSetLookupList::UsedLookupFlags() const {
  TOTLFLookupFlags flags = 0;
  for (TAbstractFeatureSetLookup* item : fItems)
    flags |= item->Flags();
  return flags;
}

int32_t TFeatureSetLookupList::GetMaxContext() const {
  int32_t result = 0;
  for (TAbstractFeatureSetLookup* item : fItems)
    result = std::max(result, item->GetMaxContext());
  return result;
}

// Substitutions go before positioning, as in shaping, because GSUB can bring in glyphs that GPOS
// then has to deal with. Lookups without references are skipped in both passes. The result adds up
// what the lookups return.
int32_t TFeatureSetLookupList::MarkGlyphFlags() {
  int32_t n = 0;
  for (TAbstractFeatureSetLookup* item : fItems)
    if (item->RefCount() > 0 && item->IsGSUB())
      n += item->MarkGlyphFlags();
  for (TAbstractFeatureSetLookup* item : fItems)
    if (item->RefCount() > 0 && item->IsGPOS())
      n += item->MarkGlyphFlags();
  return n;
}

void TFeatureSetLookupList::DeleteEmptySubTables() {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->RemoveEmptySubTables();
}

void TFeatureSetLookupList::DeleteEmptyLookups() {
  // Deleting a lookup may take more than one entry out of the list, so the index is tested again.
  // If the count falls from 5 to 3 at index 4, index 3 is skipped and the walk goes on at 2.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (i < Count() && Items(i).Empty())
      FeatureSet().DeleteLookup(Items(i));
}

void TFeatureSetLookupList::ReferenceClasses(bool aIncludeSingle) {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->ReferenceClasses(aIncludeSingle);
}

void TFeatureSetLookupList::ReferenceLookups(bool aIncludeRev) {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->ReferenceLookups(aIncludeRev);
}

void TFeatureSetLookupList::RemoveClass(TGlyphClass& aClass) {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->RemoveClass(aClass);
}

void TFeatureSetLookupList::BreakClass(TGlyphClass& aClass) {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->ForwardToSubTables(aClass);
}

// Asks each lookup to drop its references to aLookup. The entry in this list stays; removing it is
// a separate step.
void TFeatureSetLookupList::RemoveLookup(TAbstractFeatureSetLookup& aLookup) {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->RemoveLookup(aLookup);
}

void TFeatureSetLookupList::ResolveLookupReferences() {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->ResolveLookupReferences(nullptr);
}

void TFeatureSetLookupList::PrepareForFontSave() {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->PrepareForFontSave();
}

namespace {

// Every subtable of every lookup in turn.
template <class F>
void ForEverySubTable(const std::vector<TAbstractFeatureSetLookup*>& aLookups, F aCall) {
  // The lists below use this to reach the subtables directly, without the per-lookup method of the
  // same name. An override of that method in a lookup class is therefore not called on this path.
  for (TAbstractFeatureSetLookup* lookup : aLookups)
    lookup->SubTables().ForEach(aCall);
}

} // namespace

void TFeatureSetLookupList::AutoClass() { ForEverySubTable(fItems, [](auto& s) { s.OptimizeItems(); }); }
void TFeatureSetLookupList::ReferenceAnchors() { ForEverySubTable(fItems, [](auto& s) { s.ReferenceAnchors(); }); }
void TFeatureSetLookupList::RemoveAnchorClass(TAnchorClass& aClass) {
  ForEverySubTable(fItems, [&](auto& s) { s.RemoveAnchorClass(aClass); });
}
void TFeatureSetLookupList::ReplaceAnchorClass(TAnchorClass& aOld, TAnchorClass& aNew) {
  ForEverySubTable(fItems, [&](auto& s) { s.ReplaceAnchorClass(aOld, aNew); });
}
void TFeatureSetLookupList::SortItems() { ForEverySubTable(fItems, [](auto& s) { s.SortItems(); }); }
// Calls ExpandSimpleItems on the subtables, just as RemoveInvalidItems below calls
// UpdateReferences; search for those names to find the work itself.
void TFeatureSetLookupList::CheckRanges() { ForEverySubTable(fItems, [](auto& s) { s.ExpandSimpleItems(); }); }
void TFeatureSetLookupList::RemoveInvalidItems() { ForEverySubTable(fItems, [](auto& s) { s.UpdateReferences(); }); }
void TFeatureSetLookupList::CalculateDeletionFlags() { ForEverySubTable(fItems, [](auto& s) { s.UpdateRuleFlags(); }); }
void TFeatureSetLookupList::ForceIntersections() { ForEverySubTable(fItems, [](auto& s) { s.ForceIntersections(); }); }
void TFeatureSetLookupList::DeleteVarLayers() { ForEverySubTable(fItems, [](auto& s) { s.DeleteVarLayers(); }); }

void TFeatureSetLookupList::ForceDefault(TFontMaster& aMaster) {
  ForEverySubTable(fItems, [&](auto& s) { s.ForceDefault(aMaster); });
}

void TFeatureSetLookupList::DeleteMaster(TFontMaster& aMaster) {
  ForEverySubTable(fItems, [&](auto& s) { s.DeleteMaster(aMaster); });
}

void TFeatureSetLookupList::ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew) {
  ForEverySubTable(fItems, [&](auto& s) { s.ReplaceLookup(aOld, aNew); });
}

void TFeatureSetLookupList::AutoSplit() {
  // Splitting is a request to the subtable list as a whole, not to single subtables.
  for (TAbstractFeatureSetLookup* lookup : fItems)
    lookup->SubTables().AutoSplit();
}

void TFeatureSetLookupList::UpdateSubTableReferences() {
  for (TAbstractFeatureSetLookup* lookup : fItems)
    lookup->UpdateSubTableReferences();
}

void TFeatureSetLookupList::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (TAbstractFeatureSetLookup* item : fItems) {
    // The kind comes before the record, because the loader must create the right class before it
    // can read the rest.
    WriteInt32(aStream, item->GetLookupKind() & 0xFF);
    item->SaveToProjectStreamRC14(aStream);
  }
}

void TFeatureSetLookupList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  Clear();
  // A lookup record holds at least its kind, name, comment and subtable count.
  const int32_t n = ReadCountChecked(aStream, 16);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t kind = ReadInt32Checked(aStream);
    Add(FeatureSet().AddLookupOfKind(kind)).LoadFromProjectStreamRC13(aStream, aVersion);
  }
  // Waits until the last record is in, since a rule can refer to a lookup that is read after its
  // own.
  ResolveLookupReferences();
}

// Writes neither count nor kinds. The undo data therefore fits a list that holds the same lookups
// in the same order as when it was saved.
void TFeatureSetLookupList::SaveToUndoStream(TStream& aStream) const {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->SaveToUndoStream(aStream);
}

void TFeatureSetLookupList::LoadFromUndoStream(TStream& aStream) {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->LoadFromUndoStream(aStream);
}

// --- TFeatureSetLookupReferenceList -----------------------------------------------------------

void TFeatureSetLookupReferenceList::AssignByRef(const TFeatureSetObjectList<TAbstractFeatureSetLookup>& aLookups) {
  // Clearing comes first, so aLookups must not be this list itself.
  Clear();
  AppendByRef(aLookups);
}

void TFeatureSetLookupReferenceList::AppendByRef(const TFeatureSetObjectList<TAbstractFeatureSetLookup>& aLookups) {
  for (TAbstractFeatureSetLookup* item : aLookups.Values())
    AddRef(*item);
}

void TFeatureSetLookupReferenceList::Assign(const TFeatureSetLookupReferenceList& aSource) {
  Clear();
  // Translates by position: the source lookup with id 3 becomes lookup 3 of this feature set. The
  // lookups must already have been copied in the same order, with current ids on the source side.
  for (TAbstractFeatureSetLookup* item : aSource.fItems)
    AddRef(FeatureSet().Lookups().Items(item->Id234()));
}

bool TFeatureSetLookupReferenceList::ContainsLookupType(TLayoutTableType aLookupType) const {
  for (TAbstractFeatureSetLookup* item : fItems)
    if (aLookupType == ltGSUB ? item->IsGSUB() : item->IsGPOS())
      return true;
  return false;
}

// Brings the references into the order of the main list, which is the order in which OpenType
// applies lookups. With a main list A, B, C, the references C, A become A, C.
void TFeatureSetLookupReferenceList::ForceFeatureLookupOrder(const TFeatureSetLookupList& aLookups) {
  std::stable_sort(fItems.begin(), fItems.end(), [&](const TAbstractFeatureSetLookup* a,
                                                     const TAbstractFeatureSetLookup* b) {
    return aLookups.IndexOf(a) < aLookups.IndexOf(b);
  });
}

void TFeatureSetLookupReferenceList::SortByType() {
  std::stable_sort(fItems.begin(), fItems.end(), [](const TAbstractFeatureSetLookup* a,
                                                    const TAbstractFeatureSetLookup* b) {
    // Orders by kind, then by id: kind 14 with id 0, kind 11 with id 5 and kind 11 with id 2 come
    // out as 11/2, 11/5, 14/0.
    const int32_t ka = a->GetLookupKind() & 0xFF, kb = b->GetLookupKind() & 0xFF;
    return ka != kb ? ka < kb : a->Id234() < b->Id234();
  });
}

void TFeatureSetLookupReferenceList::ReferenceLookups(bool aIncludeRev) {
  for (TAbstractFeatureSetLookup* item : fItems)
    item->ReferenceLookups(aIncludeRev);
}

void TFeatureSetLookupReferenceList::LoadFromProjectStream(TStream& aStream, uint32_t) {
  Clear();
  TFeatureSetLookupList& lookups = FeatureSet().Lookups();
  // Each entry is one 32-bit index into the feature set's lookup list, so that list has to be
  // loaded before this one.
  const int32_t n = ReadCountChecked(aStream, 4);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = ReadInt32(aStream);
    // Stops at the first bad index; references read before it remain in the list.
    if (!lookups.ValidIndex(index))
      throw EFeatureSetException(SafeFormat("Lookup index out of bounds (%d)", {index}));
    AddRef(lookups.Items(index));
  }
}

// --- TLookupList ------------------------------------------------------------------------------

TAbstractFeatureSetLookup& TLookupList::Items(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseFeatureSetListIndex();
  // A slot may hold null, and reading one raises the same error as an index out of range, so a
  // returned reference is valid.
  if (!fItems[size_t(aIndex)])
    RaiseFeatureSetListIndex();
  return *fItems[size_t(aIndex)];
}

bool TLookupList::Contains(const TAbstractFeatureSetLookup& aLookup) const {
  return std::find(fItems.begin(), fItems.end(), &aLookup) != fItems.end();
}

// A lookup that is already present keeps its place.
void TLookupList::AddUnique(TAbstractFeatureSetLookup& aLookup) {
  if (!Contains(aLookup))
    fItems.push_back(&aLookup);
}

void TLookupList::Insert(int32_t aIndex, TAbstractFeatureSetLookup& aLookup) {
  // An index equal to the count is allowed and appends. Unlike AddUnique, this does not look for
  // duplicates.
  if (aIndex < 0 || aIndex > Count())
    RaiseFeatureSetListIndex();
  fItems.insert(fItems.begin() + aIndex, &aLookup);
}

// Takes out the first occurrence; a lookup that is not in the list changes nothing.
void TLookupList::Remove(const TAbstractFeatureSetLookup& aLookup) {
  auto it = std::find(fItems.begin(), fItems.end(), &aLookup);
  if (it != fItems.end())
    fItems.erase(it);
}

void TLookupList::AddUniqueRange(const TLookupList& aRange) {
  // Null slots of the range are passed over, and so are lookups already here.
  for (TAbstractFeatureSetLookup* item : aRange.fItems)
    if (item)
      AddUnique(*item);
}

void TLookupList::RemoveRange(const TLookupList& aRange) {
  // Each entry of the range removes one occurrence. The range must be another list, because
  // erasing from the vector being walked would invalidate the loop.
  for (TAbstractFeatureSetLookup* item : aRange.fItems) {
    auto it = std::find(fItems.begin(), fItems.end(), item);
    if (it != fItems.end())
      fItems.erase(it);
  }
}

} // namespace qv::fontengine
