#include "fontengine/layout/lookupsub.h"

#include "fontengine/base/fonttable.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/glyphindex.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/shaping/glyphrun.h"

namespace qv::fontengine {

namespace {
constexpr uint32_t kTagRand = 'r' | ('a' << 8) | ('n' << 16) | (uint32_t('d') << 24);
}

bool TAbstractFeatureSetLookupSub::IsGPOS() const { return fParent->IsGPOS(); }
bool TAbstractFeatureSetLookupSub::IsGSUB() const { return fParent->IsGSUB(); }

void TAbstractFeatureSetLookupSub::BreakReferencedClasses() {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  classes.ClearReferences();
  ReferenceClasses(false);
  for (int32_t i = 0; i < classes.Count(); ++i) {
    TGlyphClass& item = classes.Items(i);
    if (item.RefCount() > 0 && item.Source() != gcsSingle)
      BreakClass(item);
  }
  SortItems();
}

void TAbstractFeatureSetLookupSub::BuildExplorer(TOTLFExplorerGroup&, const TGlyphContainer*, const TGlyphClass*) {
  throw EAbstractError("Abstract Error");
}

std::string TAbstractFeatureSetLookupSub::GetDisplayName() const {
  const int32_t items = GetItemCount();
  if (items < 0)
    return fName;
  const int32_t full = FullItemCount();
  if (full < 0)
    return SafeFormat("%s (%d)", {fName, items});
  return SafeFormat("%s (%d/%d)", {fName, items, full});
}

void TAbstractFeatureSetLookupSub::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetObject::LoadFromProjectStreamRC13(aStream, aVersion);
  if (aVersion < 10)
    return;
  fInternalFlags = ReadUInt16Checked(aStream);
  if (fInternalFlags & 1) {
    const uint32_t size = static_cast<uint32_t>(ReadInt32Checked(aStream));
    NeedBytes(aStream, size);
    aStream.Seek(size, soCurrent);
  }
}

void TAbstractFeatureSetLookupSub::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetObject::SaveToProjectStreamRC14(aStream);
  TMemoryStream scratch;
  auto& self = const_cast<TAbstractFeatureSetLookupSub&>(*this);
  self.UpdateInternalFlags(scratch);
  if (scratch.Size() > 0)
    self.fInternalFlags |= 1;
  WriteUInt16(aStream, fInternalFlags);
  if (scratch.Size() > 0) {
    WriteInt32(aStream, static_cast<int32_t>(scratch.Size()));
    aStream.WriteBuffer(scratch.Memory(), scratch.Size());
  }
}

// --- TFeatureSetLookupSubList ---------------------------------------------------------------

int32_t TFeatureSetLookupSubList::GetItemCount() const {
  int32_t n = 0;
  for (TAbstractFeatureSetLookupSub* item : fItems)
    n += item->GetItemCount();
  return n;
}

int32_t TFeatureSetLookupSubList::FullItemCount() const {
  int32_t result = -1;
  for (TAbstractFeatureSetLookupSub* item : fItems) {
    const int32_t n = item->FullItemCount();
    if (n == -1)
      return result;
    result = result == -1 ? n : result + n;
  }
  return result;
}

int32_t TFeatureSetLookupSubList::GetMaxContext() const {
  int32_t result = 0;
  for (TAbstractFeatureSetLookupSub* item : fItems)
    result = std::max(result, item->GetMaxContext());
  return result;
}

bool TFeatureSetLookupSubList::CollectGlyphNameInfo(TGlyphNameData& aData) {
  for (TAbstractFeatureSetLookupSub* item : fItems)
    if (item->CollectGlyphNameInfo(aData))
      return true;
  return false;
}

int32_t TFeatureSetLookupSubList::MarkGlyphFlags() {
  int32_t n = 0;
  for (TAbstractFeatureSetLookupSub* item : fItems)
    n += item->MarkGlyphFlags();
  return n;
}

bool TFeatureSetLookupSubList::AddInputGlyphsTo(int32_t aPosition, TGlyphClass& aClass) {
  for (TAbstractFeatureSetLookupSub* item : fItems)
    if (!item->AddInputGlyphsTo(aPosition, aClass))
      return false;
  return true;
}

bool TFeatureSetLookupSubList::MatchesSub(const TFeatureSetLookupSubList& aOther) const {
  if (Count() != aOther.Count())
    return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!fItems[size_t(i)]->MatchesSub(aOther.Items(i)))
      return false;
  return true;
}

bool TFeatureSetLookupSubList::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) {
  const TShapingPass pass;
  return ApplySubTables(aSegment, aIndex, aSegment.CurrentFeatureTag() == kTagRand ? -1 : aAlternateIndex);
}

bool TFeatureSetLookupSubList::ApplySubTables(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) {
  if (aSegment.DebugData()) {
    for (TAbstractFeatureSetLookupSub* item : fItems) {
      aSegment.TraceSubTable(item);
      if (item->ApplyAtIndex(aSegment, aIndex, aAlternateIndex))
        return true;
    }
    return false;
  }
  // Without a trace the tries record nothing.
  for (TAbstractFeatureSetLookupSub* item : fItems)
    if (item->ApplyAtIndex(aSegment, aIndex, aAlternateIndex))
      return true;
  return false;
}

void TFeatureSetLookupSubList::ApplyToRun(TScriptSegment& aSegment, int32_t aAlternateIndex) {
  // The subtables' glyph indexes are checked once for the whole walk, and
  // the feature applied stays the same during it.
  const TShapingPass pass;
  const uint32_t feature = aSegment.CurrentFeatureTag();
  const int32_t alternate = feature == kTagRand ? -1 : aAlternateIndex;
  aSegment.SetRunMode(fParent->IsReverse());
  aSegment.ResetRunIndex();
  // At an entry whose glyph no subtable can start with, the walk changes
  // nothing, and a walk that meets no such glyph at all meets no other
  // glyph either: it is left out.
  [[gnu::tls_model("initial-exec")]] thread_local TGlyphBits starts;
  [[gnu::tls_model("initial-exec")]] thread_local TSegmentGlyphs collected;
  starts.Clear();
  bool known = true;
  for (TAbstractFeatureSetLookupSub* item : fItems)
    known = item->AddStartGlyphs(starts) && known;
  // The trace records every subtable tried at an entry the walk processes.
  // Entries left out in a row, where every subtable is tried and none
  // applies, leave the tree as one such entry does: the tries of one are
  // recorded for the row.
  const bool traced = aSegment.DebugData() != nullptr;
  auto traceTries = [&] {
    for (TAbstractFeatureSetLookupSub* item : fItems)
      aSegment.TraceSubTable(item);
  };
  // Tries that would record nothing new (no subtable, or the one subtable
  // whose node is the last one) need no entry to be found for them.
  auto triesChangeTrace = [&] {
    return fItems.size() > 1 || (fItems.size() == 1 && !aSegment.DebugData()->LookupSubStored(fItems.front()));
  };
  // The segment's kept glyphs when it keeps them (the ones it held before
  // included), else the ones it holds, collected now.
  TSegmentGlyphs* kept = aSegment.KeptGlyphs();
  TSegmentGlyphs& glyphs = kept ? *kept : collected;
  if (!kept)
    collected.Clear();
  if (known) {
    if (!kept)
      aSegment.CollectGlyphs(collected);
    if (!glyphs.AnyIn(starts)) {
      if (traced && triesChangeTrace())
        for (int32_t i = 0; i < aSegment.Count(); ++i)
          if (aSegment.DoProcess(feature, i)) {
            traceTries();
            break;
          }
      aSegment.FinishRun();
    }
    glyphs.SetStarts(starts);
  }
  auto passedBy = [&glyphs](const TGlyphContainer& aGlyph) { return !glyphs.MayStart(aGlyph); };
  if (known && !traced) {
    // The common walk: no trace, the starts known. It stops only where a
    // subtable may start.
    TAbstractFeatureSetLookupSub* const only = fItems.size() == 1 ? fItems.front() : nullptr;
    const int32_t form = TScriptSegment::JoiningFormOf(feature);
    while (aSegment.Running()) {
      aSegment.PassRunWhile(passedBy);
      if (!aSegment.Running())
        break;
      const int32_t at = aSegment.RunIndex();
      if (aSegment.ProcessesForm(form, at)) {
        if (only)
          only->ApplyAtIndex(aSegment, at, alternate);
        else
          for (TAbstractFeatureSetLookupSub* item : fItems)
            if (item->ApplyAtIndex(aSegment, at, alternate))
              break;
      }
      aSegment.NextRunIndex();
    }
    aSegment.SetRunMode(false);
    aSegment.NumberTail();
    return;
  }
  bool triesTraced = false;
  while (aSegment.Running()) {
    // Entries passed by change nothing, the trace included once the row's
    // tries are recorded (or without a trace): the walk moves over them at once.
    // The entry the walk stops at then may start something (or lies
    // outside the entries): it is not passed by.
    const bool moved = known && (!traced || triesTraced);
    if (moved) {
      aSegment.PassRunWhile(passedBy);
      if (!aSegment.Running())
        break;
    }
    const int32_t at = aSegment.RunIndex();
    const bool passed = !moved && known && aSegment.ValidIndex(at) && !glyphs.MayStart(aSegment.GlyphAt(at));
    if (!passed) {
      if (aSegment.DoProcess(feature, at)) {
        ApplySubTables(aSegment, at, alternate);
        triesTraced = false;
      }
    } else if (traced && !triesTraced) {
      // Nothing changes the trace while the walk passes entries by: the
      // row's tries are recorded once, or known to record nothing.
      if (!triesChangeTrace()) {
        triesTraced = true;
      } else if (aSegment.DoProcess(feature, at)) {
        traceTries();
        triesTraced = true;
      }
    }
    aSegment.NextRunIndex();
  }
  aSegment.SetRunMode(false);
  aSegment.NumberTail();
}

void TFeatureSetLookupSubList::AssignRC14(const TFeatureSetLookupSubList& aSource) {
  Clear();
  for (TAbstractFeatureSetLookupSub* source : aSource.fItems) {
    TAbstractFeatureSetLookupSub& added = Add(fParent->CreateSubTable());
    added.AssignRC14(*source);
  }
}

void TFeatureSetLookupSubList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  LoadItems(aStream, aVersion, [this] { return fParent->CreateSubTable(); }, 8);
}

void TFeatureSetLookupSubList::SaveToUndoStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (TAbstractFeatureSetLookupSub* item : fItems)
    item->SaveToUndoStream(aStream);
}

void TFeatureSetLookupSubList::LoadFromUndoStream(TStream& aStream) {
  const int32_t n = ReadInt32Checked(aStream);
  if (n > Count())
    RaiseFeatureSetListIndex();
  for (int32_t i = 0; i < n; ++i)
    Items(i).LoadFromUndoStream(aStream);
  for (TAbstractFeatureSetLookupSub* item : fItems)
    item->ResolveLookupReferences(nullptr);
}

void TFeatureSetLookupSubList::RemoveEmpty() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Items(i).Empty())
      Delete(i);
}

void TFeatureSetLookupSubList::PrepareForFontSave() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    Items(i).PrepareForFontSave();
}

void TFeatureSetLookupSubList::AutoSplit() {
  for (int32_t i = 0; i < Count(); ++i)
    Items(i).AutoSplit();
}

} // namespace qv::fontengine
