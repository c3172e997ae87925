/*
 * Adjusts the position of one glyph at a time (GPOS lookup type 1): each item joins a glyph class
 * to layered values, one set per font master. Items arrive from the font, project or undo stream,
 * or from another font's lookup, and are edited in the list. Before a font is written they are
 * broken up, numbered, sorted by glyph and cleared of marked duplicates, then saved as one shared
 * value or one value per glyph. Shaping reads the same list through a glyph index that is
 * refreshed before use. ItemIndex is shared by numbering, sorting and duplicate removal, which
 * therefore have to run in that order.
 */
#include "fontengine/layout/gpossingle.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/kernconverters.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/explorernodes.h"
#include "fontengine/shaping/glyphrun.h"

#include <algorithm>

namespace qv::fontengine {

namespace {
// Streams above this version hold the RC14 form of the layers, streams up to and including it the
// RC13 form.
constexpr uint32_t kSingleLayersVersion = 10;
} // namespace

// --- TGPOSSingle -------------------------------------------------------------------------------------

bool TGPOSSingle::Matches(const TGPOSSingle& aOther) const {
  // An item without a class matches nothing, not even another item without a class.
  if (!GlyphClass || !aOther.GlyphClass || !GlyphClass->Matches(*aOther.GlyphClass))
    return false;
  // All layers: items that differ only in another master stay apart.
  return fLayers.Matches(aOther.fLayers);
}

// A source of another type makes the reference cast throw std::bad_cast, by which time the base
// part has already been assigned.
void TGPOSSingle::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::AssignRC14(aSource);
  const auto& source = dynamic_cast<const TGPOSSingle&>(aSource);
  // The class is asked of this item's own feature set instead of copying the pointer, because the
  // source may belong to another feature set with its own class list.
  GlyphClass = source.GlyphClass ? &FeatureSet().GlyphClasses().GetClass(*source.GlyphClass) : nullptr;
  fLayers.Assign(source.fLayers);
}

void TGPOSSingle::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  GlyphClass = &FeatureSet().GlyphClasses().GetItem(ReadInt32Checked(aStream));
  if (aVersion > kSingleLayersVersion)
    fLayers.LoadFromStreamRC14(aStream);
  else {
    fLayers.Clear();
    fLayers.LoadFromStreamRC13(aStream);
  }
}

void TGPOSSingle::SaveToProjectStreamRC14(TStream& aStream) const {
  // -1 stands for an item without a class.
  WriteInt32(aStream, GlyphClass ? GlyphClass->Id234() : -1);
  fLayers.SaveToStreamRC14(aStream);
}

// --- TGPOSSingleList ---------------------------------------------------------------------------------

void TGPOSSingleList::AssignRC14(const TGPOSSingleList& aSource) {
  // The source must be another list: clearing comes first, so a list assigned to itself would have
  // nothing left to copy.
  Clear();
  for (TGPOSSingle* source : aSource.fItems)
    Add(std::make_unique<TGPOSSingle>(FeatureSet(), nullptr)).AssignRC14(*source);
}

// Sets aItem to each item as it is tried, so after a result of false it holds the last item of the
// list, and null only when the list is empty. Callers have to go by the return value.
bool TGPOSSingleList::FindSingle(const TGlyphClass& aClass, TGPOSSingle*& aItem) const {
  aItem = nullptr;
  for (TGPOSSingle* item : fItems) {
    aItem = item;
    if (item->GlyphClass && item->GlyphClass->Matches(aClass))
      return true;
  }
  return false;
}

// Compares each item with the first, so the list must hold at least one item; callers test Count()
// beforehand. A single item gives true.
bool TGPOSSingleList::AllValuesMatch() const {
  const TGPOSSingle& first = Items(0);
  for (int32_t i = 1; i < Count(); ++i)
    if (!fItems[size_t(i)]->Layers().Matches(first.Layers()))
      return false;
  return true;
}

// The union of the formats, since one subtable has a single format word for all its records. An
// item using 0x0001 and one using 0x0004 give 0x0005, and both are then written with both fields.
// An empty list gives 0.
TValueFormats TGPOSSingleList::GetValueFormats() const {
  TValueFormats f = 0;
  for (TGPOSSingle* item : fItems)
    f |= item->GetValueFormats();
  return f;
}

// Adds glyphs in item order, and all glyphs of a class together. WriteFormat2 writes one record
// per item, so there the items have to be single glyphs in glyph order for coverage index and
// record index to agree.
void TGPOSSingleList::BuildCoverageTable(TOpenTypeCoverageTable& aCoverage) const {
  aCoverage.Clear();
  for (TGPOSSingle* item : fItems)
    if (item->GlyphClass)
      for (int32_t g = 0; g < item->GlyphClass->Glyphs().Count(); ++g)
        aCoverage.Add(static_cast<GlyphID>(item->GlyphClass->Glyphs().Items(g).GlyphIndex()));
}

void TGPOSSingleList::DeleteMarkedGlyphs() {
  // Runs from the end, as the other deleting loops do, so that a deletion doesn't shift the items
  // still to be visited.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->GlyphClass && fItems[size_t(i)]->GlyphClass->Flags().Contains(kgfMarkedForDeletion))
      Delete(i);
}

void TGPOSSingleList::ReferenceClasses(bool aAll) {
  for (TGPOSSingle* item : fItems) {
    TGlyphClass* c = item->GlyphClass;
    // With aAll false, a single-glyph class is referenced only if its source is gcsFont or
    // gcsUser; classes that aren't single are referenced in either case.
    if (c && (aAll || !c->IsSingleClass() || c->Source() == gcsFont || c->Source() == gcsUser))
      c->Reference();
  }
}

// Compares by address, so an equal class held as another object keeps its items.
void TGPOSSingleList::RemoveClass(const TGlyphClass& aClass) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->GlyphClass == &aClass)
      Delete(i);
}

// Deletes what SortByGlyphIndex marked with ItemIndex -1. It compares nothing itself, so it has to
// follow a sort.
void TGPOSSingleList::RemoveDuplicates() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->ItemIndex == -1)
      Delete(i);
}

// Only a missing class counts as invalid; an item whose class is empty stays.
void TGPOSSingleList::RemoveInvalidItems() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (!fItems[size_t(i)]->GlyphClass)
      Delete(i);
}

// Numbering by current position also wipes earlier -1 marks. SortByGlyphIndex relies on these
// numbers to tell which of two equal items came first.
void TGPOSSingleList::RebuildIds() {
  TFeatureSetObjectList::RebuildIds();
  for (size_t i = 0; i < fItems.size(); ++i)
    fItems[i]->ItemIndex = static_cast<int32_t>(i);
}

void TGPOSSingleList::SortByGlyphIndex() {
  auto glyphOf = [](const TGPOSSingle& a) {
    // Only the primary glyph is compared, so a class and a single glyph that share it count as
    // equal. Items with no class or an empty one get -1: they sort to the front and count as equal
    // to each other.
    return a.GlyphClass && !a.GlyphClass->Empty() ? a.GlyphClass->PrimaryGlyphIndex() : -1;
  };
  // Equal glyphs are marked first, so that the comparison the sort uses is
  // a strict order: the earlier item of a glyph survives.
  std::vector<TGPOSSingle*> order(fItems);
  std::stable_sort(order.begin(), order.end(),
                   [&](const TGPOSSingle* a, const TGPOSSingle* b) { return glyphOf(*a) < glyphOf(*b); });
  // Glyphs 7, 3, 7 numbered 0, 1, 2 are ordered as 1, 0, 2; the two sevens are then neighbours,
  // and number 2 becomes -1.
  for (size_t i = 1; i < order.size(); ++i) {
    TGPOSSingle& a = *order[i - 1];
    TGPOSSingle& b = *order[i];
    if (glyphOf(a) != glyphOf(b) || a.ItemIndex == -1 || b.ItemIndex == -1)
      continue;
    (a.ItemIndex < b.ItemIndex ? b : a).ItemIndex = -1;
  }
  // Within one glyph the smaller ItemIndex goes first, so a marked item stands before the one that
  // is kept until RemoveDuplicates deletes it.
  Sort([&](const TGPOSSingle& a, const TGPOSSingle& b) {
    const int32_t ga = glyphOf(a), gb = glyphOf(b);
    return ga != gb ? ga < gb : a.ItemIndex < b.ItemIndex;
  });
}

void TGPOSSingleList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  LoadItems(aStream, aVersion, [this] { return std::make_unique<TGPOSSingle>(FeatureSet(), nullptr); }, 12);
}

// --- TGPOSSingleLookupSub ----------------------------------------------------------------------------

bool TGPOSSingleLookupSub::ItemExists(const TGlyphClass& aClass) const {
  TGPOSSingle* item = nullptr;
  return fItems.FindSingle(aClass, item);
}

// Returns the first item in list order whose class has exactly this name, or null.
TGPOSSingle* TGPOSSingleLookupSub::FindSingleByName(std::string_view aName) const {
  for (TGPOSSingle* item : fItems.Values())
    if (item->GlyphClass && item->GlyphClass->Name() == aName)
      return item;
  return nullptr;
}

// Moves the items from aFirst on to the end of aTarget in their order. With five items and aFirst
// 3, items 3 and 4 move and 0 to 2 stay.
void TGPOSSingleLookupSub::MoveItemsTo(TGPOSSingleLookupSub& aTarget, int32_t aFirst) {
  fItems.SetOwnsObjects(false);
  try {
    // The index stays at aFirst, because each extraction brings the next item to that place.
    while (fItems.Count() > aFirst) {
      TGPOSSingle& item = fItems.Items(aFirst);
      fItems.Extract(aFirst);
      aTarget.fItems.Add(std::unique_ptr<TGPOSSingle>(&item));
    }
  } catch (...) {
    // Ownership is off only during the move; it has to come back on this path too, or the list
    // would no longer own the items it still holds.
    fItems.SetOwnsObjects(true);
    throw;
  }
  fItems.SetOwnsObjects(true);
}

// How many value records fit in 65535 bytes with 20 set aside. An x advance alone takes 2 bytes,
// which gives 65515 / 2 = 32757. A format without fields gives 0, which AutoSplit takes as no
// limit.
int32_t TGPOSSingleLookupSub::SplitLimit(TValueFormats aFormat) {
  const int32_t size = ValueRecordSize(aFormat);
  return size > 0 ? (65535 - 20) / size : 0;
}

void TGPOSSingleLookupSub::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::AssignRC14(aSource);
  fItems.AssignRC14(dynamic_cast<const TGPOSSingleLookupSub&>(aSource).fItems);
}

// The base part comes first, in the order SaveToProjectStreamRC14 writes it.
void TGPOSSingleLookupSub::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetLookupSub::LoadFromProjectStreamRC13(aStream, aVersion);
  fItems.LoadFromProjectStream(aStream, aVersion);
}

void TGPOSSingleLookupSub::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetLookupSub::SaveToProjectStreamRC14(aStream);
  fItems.SaveToProjectStream(aStream);
}

// Writes the items whose class is marked for deletion, each with its position in the full list, so
// it has to run before they are deleted. The count isn't known in advance: a zero holds its place
// and is overwritten at the end.
void TGPOSSingleLookupSub::SaveToUndoStream(TStream& aStream) const {
  const int64_t at = aStream.Position();
  WriteInt32(aStream, 0);
  int32_t n = 0;
  for (int32_t i = 0; i < fItems.Count(); ++i) {
    const TGPOSSingle& item = fItems.Items(i);
    if (!item.GlyphClass || !item.GlyphClass->Flags().Contains(kgfMarkedForDeletion))
      continue;
    WriteInt32(aStream, i);
    item.SaveToProjectStreamRC14(aStream);
    ++n;
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(at);
  WriteInt32(aStream, n);
  // Back to the end, so that whatever is written next doesn't overwrite the records.
  aStream.SetPosition(end);
}

void TGPOSSingleLookupSub::Clear() {
  TAbstractFeatureSetLookupSub::Clear();
  fItems.Clear();
}

// Puts deleted items back at their old positions. The records are in ascending order, so each
// insertion makes the next index right: with items 1 and 3 of five deleted, inserting at 1 leaves
// four items, and 3 is then the old place again.
void TGPOSSingleLookupSub::LoadFromUndoStream(TStream& aStream) {
  const int32_t n = ReadCountChecked(aStream, 8);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = ReadInt32Checked(aStream);
    // An index equal to the count is valid and appends.
    if (index < 0 || index > fItems.Count())
      RaiseError("Undo/Redo stream error: Single index out of bounds (%d)", {index});
    auto item = std::make_unique<TGPOSSingle>(FeatureSet(), nullptr);
    // The undo records are written by SaveToProjectStreamRC14, so the version passed has to be
    // above kSingleLayersVersion for the layers to be read in the same form.
    item->LoadFromProjectStreamRC13(aStream, 12);
    fItems.Insert(index, std::move(item));
  }
}

// Reverses the deletion of masters. A flag of 1 means the item went as a whole and is inserted
// anew; 0 means it is still in the list and is loaded over. Ascending order matters here too, as
// later indexes count the items inserted before them.
void TGPOSSingleLookupSub::LoadFromUndoStreamMasters(TStream& aStream) {
  const int32_t n = ReadCountChecked(aStream, 9);
  for (int32_t i = 0; i < n; ++i) {
    const bool created = ReadByteChecked(aStream) != 0;
    const int32_t index = ReadInt32Checked(aStream);
    TGPOSSingle* item = nullptr;
    if (created)
      item = &fItems.Insert(index, std::make_unique<TGPOSSingle>(FeatureSet(), nullptr));
    else
      item = &fItems.Items(index);
    item->LoadFromProjectStreamRC13(aStream, 12);
  }
}

// Writes the items that would lose layers with the marked masters, flagged 1 when the range is
// drAll. The count is filled in afterwards, as in SaveToUndoStream.
void TGPOSSingleLookupSub::SaveToUndoStreamMasters(TStream& aStream) const {
  const int64_t at = aStream.Position();
  WriteInt32(aStream, 0);
  int32_t n = 0;
  for (int32_t i = 0; i < fItems.Count(); ++i) {
    const TDeleteRange range = fItems.Items(i).Layers().ContainsMasterMarkedForDeletion();
    if (range == drNone)
      continue;
    WriteByte(aStream, range == drAll ? 1 : 0);
    WriteInt32(aStream, i);
    fItems.Items(i).SaveToProjectStreamRC14(aStream);
    ++n;
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(at);
  WriteInt32(aStream, n);
  aStream.SetPosition(end);
}

// Format 1 has one value record for all covered glyphs. It is read into scratch layers first,
// because it follows the format word directly and the seek to the coverage leaves that place; each
// glyph then gets its own copy.
void TGPOSSingleLookupSub::ReadFormat1(TStream& aStream, int64_t aStart) {
  NeedBytes(aStream, 4);
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t format = ReadUInt16BE(aStream);
  TGPOSValueLayers scratch(FeatureSet());
  scratch.ReadValueRecord(aStream, aStart, format);
  TOpenTypeCoverageTable coverage(&FeatureSet());
  // Offsets count from aStart, the position of the subtable's format number, not from the current
  // position.
  SeekChecked(aStream, aStart + coverageOffset);
  coverage.LoadFromStream(aStream);
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (GlyphID glyph : coverage.Values()) {
    TGPOSSingle& item = fItems.Add(std::make_unique<TGPOSSingle>(FeatureSet(), &classes.ForceByGlyphId(glyph)));
    item.Layers().Assign(scratch);
  }
}

void TGPOSSingleLookupSub::ReadFormat2(TStream& aStream, int64_t aStart) {
  NeedBytes(aStream, 6);
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t format = ReadUInt16BE(aStream);
  const uint16_t valueCount = ReadUInt16BE(aStream);
  TOpenTypeCoverageTable coverage(&FeatureSet());
  SeekChecked(aStream, aStart + coverageOffset);
  coverage.LoadFromStream(aStream);
  if (coverage.Count() != valueCount)
    LogText("Coverage count does not match valuecount!! Ignoring missing values!");
  // Only glyphs that have both a coverage entry and a record are taken: with five covered glyphs
  // and three records, the last two glyphs get no item.
  const int32_t n = std::min<int32_t>(coverage.Count(), valueCount);
  // The records begin after four 16-bit fields: format number, coverage offset, value format and
  // count. Reading the coverage has moved the stream away from them.
  SeekChecked(aStream, aStart + 8);
  NeedBytes(aStream, int64_t{n} * ValueRecordSize(format));
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (int32_t i = 0; i < n; ++i) {
    TGPOSSingle& item =
        fItems.Add(std::make_unique<TGPOSSingle>(FeatureSet(), &classes.ForceByGlyphId(coverage.Values()[size_t(i)])));
    item.Layers().ReadValueRecord(aStream, aStart, format);
  }
}

// The start is taken before the format number is read, since the subtable's offsets count from
// there. A format other than 1 or 2 adds no items.
void TGPOSSingleLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  const int64_t start = aStream.Position();
  const uint16_t format = ReadUInt16BEChecked(aStream);
  if (format == 1)
    ReadFormat1(aStream, start);
  else if (format == 2)
    ReadFormat2(aStream, start);
}

void TGPOSSingleLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  TAbstractGPOSLookupSub::SaveToFontStream(aStream, aOptimizer);
  // An empty subtable (the format choice needs an item) is written as
  // format 1 over an empty coverage, which applies nowhere.
  if (fItems.Count() == 0 || fItems.AllValuesMatch())
    WriteFormat1(aStream, aOptimizer);
  else
    WriteFormat2(aStream, aOptimizer);
}

void TGPOSSingleLookupSub::WriteFormat1(TStream& aStream, TTableOptimizer& aOptimizer) {
  const int64_t start = aStream.Position();
  aOptimizer.SetSubOffset(start);
  const TValueFormats format = fItems.GetValueFormats();
  TOpenTypeCoverageTable coverage(&FeatureSet());
  fItems.BuildCoverageTable(coverage);
  WriteUInt16BE(aStream, 1);
  // start + 2 is the position of the coverage offset field itself, which this line then fills with
  // the result.
  WriteUInt16BE(aStream, static_cast<uint16_t>(aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16)));
  WriteUInt16BE(aStream, format);
  if (fItems.Count() > 0)
    WriteValueRecord(aStream, format, aOptimizer, fItems.Items(0).Layers());
}

// Each record is written with the union format, so all have the same size and a reader can find
// one by its coverage index. The count written is the number of items, which equals the coverage
// count only when each item is one distinct glyph.
void TGPOSSingleLookupSub::WriteFormat2(TStream& aStream, TTableOptimizer& aOptimizer) {
  const int64_t start = aStream.Position();
  aOptimizer.SetSubOffset(start);
  const TValueFormats format = fItems.GetValueFormats();
  TOpenTypeCoverageTable coverage(&FeatureSet());
  fItems.BuildCoverageTable(coverage);
  WriteUInt16BE(aStream, 2);
  WriteUInt16BE(aStream, static_cast<uint16_t>(aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16)));
  WriteUInt16BE(aStream, format);
  WriteUInt16BE(aStream, static_cast<uint16_t>(fItems.Count()));
  for (TGPOSSingle* item : fItems.Values())
    WriteValueRecord(aStream, format, aOptimizer, item->Layers());
}

void TGPOSSingleLookupSub::ForceDefault(TFontMaster& aMaster) {
  for (TGPOSSingle* item : fItems.Values())
    item->Layers().ForceDefault(aMaster);
}

void TGPOSSingleLookupSub::ForceIntersections() {
  for (TGPOSSingle* item : fItems.Values())
    item->Layers().ForceIntersections();
}

void TGPOSSingleLookupSub::DeleteVarLayers() {
  for (TGPOSSingle* item : fItems.Values())
    item->Layers().DeleteVarLayers();
}

void TGPOSSingleLookupSub::DeleteMaster(TFontMaster& aMaster) {
  for (int32_t i = fItems.Count() - 1; i >= 0; --i) {
    TGPOSValueLayers& layers = fItems.Items(i).Layers();
    layers.DeleteMaster(aMaster);
    // An item left without layers has no values to apply and is dropped.
    if (layers.Count() == 0)
      fItems.Delete(i);
  }
}

void TGPOSSingleLookupSub::Reinterpolate(TFontMaster& aMaster) {
  for (TGPOSSingle* item : fItems.Values())
    item->Layers().Reinterpolate(aMaster);
}

// Replaces each item of the class by one item per glyph, with the same values and at the same
// place. An empty class just loses its items.
void TGPOSSingleLookupSub::BreakClass(TGlyphClass& aClass) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (int32_t i = fItems.Count() - 1; i >= 0; --i) {
    if (fItems.Items(i).GlyphClass != &aClass)
      continue;
    // Held until the glyph loop ends, because the new items copy its layers.
    std::unique_ptr<TGPOSSingle> old = fItems.Extract(i);
    // Glyphs go in backwards at the same index, which leaves them in class order: for A, B, C at
    // position 2, C is inserted, then B, then A, and they end at 2, 3 and 4.
    for (int32_t g = aClass.Glyphs().Count() - 1; g >= 0; --g) {
      auto item = std::make_unique<TGPOSSingle>(FeatureSet(), &classes.ForceByGlyph(aClass.Glyphs().Items(g)));
      item->Layers().Assign(old->Layers());
      fItems.Insert(i, std::move(item));
    }
  }
}

// Counts glyphs per item, so a glyph in the classes of two items counts twice.
int32_t TGPOSSingleLookupSub::FullItemCount() const {
  int32_t n = 0;
  for (TGPOSSingle* item : fItems.Values())
    n += item->GlyphClass ? item->GlyphClass->Glyphs().Count() : 0;
  return n;
}

void TGPOSSingleLookupSub::RefreshFirstGlyphs() {
  fFirstGlyphs.Refresh([this](std::vector<const TGlyphClass*>& aClasses) {
    // An item without values still takes a slot, as null. The slots have to line up with the list,
    // because ApplyAtIndex uses a candidate's Item as an index into fItems.
    for (const TGPOSSingle* item : fItems.Values())
      aClasses.push_back(item->Layers().Count() > 0 ? item->GlyphClass : nullptr);
  });
}

bool TGPOSSingleLookupSub::AddStartGlyphs(TGlyphBits& aStarts) {
  RefreshFirstGlyphs();
  return fFirstGlyphs.AddStartsTo(aStarts);
}

// Applies at most one item: the loop returns after its first candidate, and false means none takes
// the glyph. The alternate index plays no part.
bool TGPOSSingleLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t) {
  if (aSegment.AtBreakPoint() || aIndex >= aSegment.Count() || aIndex < 0)
    return false;
  TGlyphContainer& glyph = aSegment.Items(aIndex).Glyph();
  // The first item whose class holds the glyph and that has values.
  RefreshFirstGlyphs();
  for (const TGlyphItem& candidate : fFirstGlyphs.Items(glyph)) {
    TGPOSSingle* item = &fItems.Items(candidate.Item);
    // The instance InstanceNeededEx would make, held here.
    const TGPOSLayerInstance instance(item->Layers(), aSegment.LayerRef());
    const TGlyphPosValue value = instance.Value().PosValue();
    aSegment.StoreSingle(aIndex, value,
                         aSegment.ValueTextNeeded(value) ? instance.Value().ToInfoString() : std::string(), item);
    return true;
  }
  return false;
}

// Compares items position by position, so the same items in another order don't match. A subtable
// doesn't match itself, while two empty ones do match.
bool TGPOSSingleLookupSub::MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const {
  if (&aOther == this || aOther.Parent().GetLookupKind() != Parent().GetLookupKind())
    return false;
  const auto* other = dynamic_cast<const TGPOSSingleLookupSub*>(&aOther);
  if (!other || other->fItems.Count() != fItems.Count())
    return false;
  for (int32_t i = 0; i < fItems.Count(); ++i)
    if (!fItems.Items(i).Matches(other->fItems.Items(i)))
      return false;
  return true;
}

void TGPOSSingleLookupSub::ClearValues() {
  for (TGPOSSingle* item : fItems.Values())
    item->Layers().ClearValues();
}

// The position is ignored, as this lookup type has one input glyph.
bool TGPOSSingleLookupSub::AddInputGlyphsTo(int32_t, TGlyphClass& aClass) {
  for (TGPOSSingle* item : fItems.Values())
    if (item->GlyphClass)
      aClass.AddByClass(*item->GlyphClass);
  return true;
}

void TGPOSSingleLookupSub::AutoSplit() {
  // Items equal in every layer are written as one ValueRecord, however many.
  if (fItems.Count() == 0 || fItems.AllValuesMatch())
    return;
  // The limit is on records, so items have to be one glyph each by now. With 40000 items holding
  // only an x advance, 32757 stay and 7243 move.
  const int32_t limit = SplitLimit(fItems.GetValueFormats());
  if (limit <= 0 || fItems.Count() <= limit)
    return;
  TFeatureSetLookupSubList& list = Parent().SubTables();
  const int32_t at = list.IndexOf(this);
  auto created = std::make_unique<TGPOSSingleLookupSub>(FeatureSet(), Parent());
  TGPOSSingleLookupSub& split = *created;
  // The new subtable goes directly after this one. The reference above was taken before ownership
  // passes to the list and stays valid, since the object itself doesn't move.
  list.Insert(at + 1, std::move(created));
  MoveItemsTo(split, limit);
  split.PrepareForFontSave();
}

// Duplicates are removed before the converter groups glyphs into classes, so it works on the
// cleaned list. The second sort puts the grouped items in the order of their primary glyphs.
void TGPOSSingleLookupSub::OptimizeItems() {
  BreakReferencedClasses();
  fItems.RebuildIds();
  fItems.SortByGlyphIndex();
  fItems.RemoveDuplicates();
  TAdvancedSingleToClassKernConverter(FeatureSet()).ConvertSingleLookupSub(*this);
  fItems.SortByGlyphIndex();
}

// The same steps as OptimizeItems without the grouping, because format 2 needs one glyph per
// record.
void TGPOSSingleLookupSub::PrepareForFontSave() {
  BreakReferencedClasses();
  SortItems();
  fItems.RemoveDuplicates();
}

// A null glyph or class switches its test off. The tests are independent, so an item that meets
// both is added twice.
void TGPOSSingleLookupSub::BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph,
                                         const TGlyphClass* aClass) {
  for (const TGPOSSingle* item : fItems.Values()) {
    if (aGlyph && item->GlyphClass && item->GlyphClass->ContainsGlyph(*aGlyph))
      aGroup.Add<TOTLFExplorerGPOSSingle>(*item);
    if (aClass && item->GlyphClass == aClass)
      aGroup.Add<TOTLFExplorerGPOSSingle>(*item);
  }
}

// Numbers first: the sort needs the current positions to settle ties, and marks left by an earlier
// sort would otherwise remain.
void TGPOSSingleLookupSub::SortItems() {
  fItems.RebuildIds();
  fItems.SortByGlyphIndex();
}

// --- TGPOSSingleLookup -------------------------------------------------------------------------------

TGPOSSingle* TGPOSSingleLookup::FindSingleByName(std::string_view aName) const {
  for (TAbstractFeatureSetLookupSub* sub : SubTables().Values())
    if (auto* single = dynamic_cast<TGPOSSingleLookupSub*>(sub))
      if (TGPOSSingle* found = single->FindSingleByName(aName))
        return found;
  return nullptr;
}

namespace {

// Forces every master of the font for an item just created by an import, before the imported
// master gets its value.
void ZeroLayers(TGPOSValueLayers& aLayers) {
  TFontMasters& masters = aLayers.FeatureSet().Owner().FontMasters();
  for (int32_t m = 0; m < masters.Count(); ++m)
    aLayers.ForceMaster(masters.Items(m), false);
}

} // namespace

// Takes the values of another font's lookup at aLocation as the values of aMaster here. Items are
// paired by class name over the whole lookup, so a value goes to whichever subtable already has
// the class. If the source has a name twice, the later value replaces the earlier.
void TGPOSSingleLookup::ImportMasterValues(TFontMaster& aMaster, TAbstractFeatureSetLookup& aSource,
                                           const TBaseLayer& aLocation) {
  if (SubTables().Count() == 0)
    return;
  auto& source = dynamic_cast<TGPOSSingleLookup&>(aSource);
  TGPOSSingleLookupSub* target = nullptr;
  for (int32_t s = 0; s < source.SubTables().Count(); ++s) {
    // Past the last own subtable the target stays as it was: with two here and four in the source,
    // new items from the third and fourth go into the second.
    if (s < SubTables().Count())
      target = dynamic_cast<TGPOSSingleLookupSub*>(&SubTables().Items(s));
    auto* from = dynamic_cast<TGPOSSingleLookupSub*>(&source.SubTables().Items(s));
    if (!target || !from)
      continue;
    for (TGPOSSingle* item : from->Items().Values()) {
      if (!item->GlyphClass)
        continue;
      TGPOSSingle* own = FindSingleByName(item->GlyphClass->Name());
      if (!own) {
        TGlyphClass* cls = ImportGlyphClassByNames(FeatureSet(), *item->GlyphClass);
        if (!cls)
          continue;
        // The source's name is set so that FindSingleByName finds this item if the name comes up
        // again.
        cls->SetName(item->GlyphClass->Name());
        own = &target->Items().Add(std::make_unique<TGPOSSingle>(FeatureSet(), cls));
        ZeroLayers(own->Layers());
      }
      // The source item is evaluated at one location, and only that result is stored, in the layer
      // of aMaster.
      const std::unique_ptr<TGPOSLayerInstance> value = item->Layers().InstanceNeededEx(aLocation);
      own->Layers().ForceMaster(aMaster, false).Value().Assign(value->Value());
    }
  }
}

} // namespace qv::fontengine
