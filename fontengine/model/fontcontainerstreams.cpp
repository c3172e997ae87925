// The container's project block (header of block offsets, then each part's
// block), the glyph-outline, character and variation-sequence blocks, the
// older projects' block readers, and the undo blocks.
#include "fontengine/base/streams.h"
#include "fontengine/base/tagsettings.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/colorglyphs.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/fontnaming.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/masters.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/statdata.h"
#include "fontengine/model/univarsequences.h"
#include "fontengine/model/variablefonts.h"
#include "fontengine/model/variationaxes.h"
#include "fontengine/model/varinstances.h"
#include "foundation/rtl/unicode.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace qv::fontengine {

namespace {

// Saving writes zeros where positions or counts are not known yet, streams the data, then seeks
// back to fill them in and returns to the end so the caller can write on. The project and outline
// loaders test offsets against the stream first, then rebuild inside a BeginUpdate and EndUpdate
// pair that is closed on failure too. Characters, sequences and their undo records name glyphs by
// index, so the glyphs must be in place before those are read. The character and sequence undo
// writers pick items by gsStoreDataForUndo, which DataForUndoStored clears, so they have to run
// before it.
constexpr int32_t kContainerVersion = 20;
// Stored at the head of the outline block and handed to each glyph's reader on load, so the glyph
// format is versioned apart from the container.
constexpr int32_t kGlyphOutlinesVersion = 10;
// Version, font id and four single bytes take 12 bytes, and the 17 offsets of TBlock take 68,
// which makes 80. A new block kind needs four more bytes here.
constexpr int64_t kHeaderSize = 80;

// The header's block offsets, in header order.
enum TBlock {
  // The values index the offset array, so their order is the file format. bkSubsets has to stay
  // the last slot, because the loader reads the slots before it for any version and that one only
  // from version 19 on.
  bkAxes, bkMasters, bkInstances, bkStat, bkGlobalMetrics, bkOldNaming, bkPalettes, bkTags, bkGlyphOutlines,
  bkCharacters, bkLayout, bkSequences, bkGasp, bkUnknownTables, bkHintingTables, bkNote, bkSubsets, bkCount
};

} // namespace

// --- Container block -----------------------------------------------------------------------------

void TFontContainer::SaveToProjectStreamEx(TStream& aStream) {
  // Offsets are counted from here and not from the start of the stream, so the block can be
  // embedded after other data.
  const int64_t start = aStream.Position();
  for (int64_t i = 0; i < kHeaderSize; ++i)
    WriteByte(aStream, 0);
  // A slot that is never marked stays 0, which the loader takes as "no such block". No real block
  // can have offset 0, since the header fills the first 80 bytes. The old naming and note slots
  // are left at 0 here.
  std::array<int32_t, bkCount> offsets{};
  auto mark = [&](TBlock aBlock) { offsets[aBlock] = int32_t(aStream.Position() - start); };
  mark(bkAxes);
  fVariationAxes->SaveToProjectStream(aStream);
  mark(bkMasters);
  fFontMasters->SaveToProjectStream(aStream);
  mark(bkInstances);
  fVarInstances->SaveToProjectStream(aStream);
  mark(bkStat);
  fStyleAttributes->SaveToProjectStream(aStream);
  mark(bkGlobalMetrics);
  fGlobalMetrics->SaveToStream(aStream);
  mark(bkPalettes);
  fPalettes->SaveToStream(aStream);
  mark(bkTags);
  fTags->SaveToStream(aStream);
  mark(bkGlyphOutlines);
  SaveGlyphOutlinesToProjectStream(aStream);
  mark(bkCharacters);
  SaveCharactersToStream(aStream);
  mark(bkLayout);
  fFeatureSet->SaveToProjectStreamEx(aStream);
  mark(bkSequences);
  fUniVarSequences->SaveToStream(aStream);
  mark(bkGasp);
  fGaspRanges->SaveToStream(aStream);
  mark(bkUnknownTables);
  fUnknownTables->SaveToStream(aStream);
  mark(bkHintingTables);
  fHintingTables->SaveToStream(aStream);
  // Without variable fonts nothing is written and the slot stays 0, so the loader skips the block.
  if (fVariableFonts->Count() > 0) {
    mark(bkSubsets);
    fVariableFonts->SaveToStream(aStream);
  }
  const int64_t end = aStream.Position();
  // The fields must follow in the order LoadFromProjectStreamEx reads them and add up to
  // kHeaderSize, or they would run into the axes block or leave a gap.
  aStream.SetPosition(start);
  WriteInt32(aStream, kContainerVersion);
  WriteCardinal(aStream, fFontId);
  WriteByte(aStream, fIsSymbol ? 1 : 0);
  WriteByte(aStream, fIncludesVertical ? 1 : 0);
  WriteByte(aStream, 0);
  WriteByte(aStream, 0);
  for (int32_t offset : offsets)
    WriteInt32(aStream, offset);
  aStream.SetPosition(end);
}

// Replaces the whole content. A bad header throws before anything is cleared, while a failure in a
// later block leaves the container partly filled, and the exception goes on to the caller.
void TFontContainer::LoadFromProjectStreamEx(TStream& aStream) {
  const int64_t start = aStream.Position();
  // Only 76 bytes are demanded, because a header older than version 19 has no slot for the
  // subsets. These cover the unchecked reads below, and the 17th offset gets a checked read of its
  // own.
  NeedBytes(aStream, kHeaderSize - 4);
  const int32_t version = ReadInt32(aStream);
  ReadCardinal(aStream);  // the font id of the container that wrote it
  const bool isSymbol = ReadByte(aStream) != 0;
  const bool includesVertical = ReadByte(aStream) != 0;
  ReadByte(aStream);
  ReadByte(aStream);
  std::array<int32_t, bkCount> offsets{};
  for (int32_t i = 0; i < bkSubsets; ++i)
    offsets[size_t(i)] = ReadInt32(aStream);
  if (version >= 19)
    offsets[bkSubsets] = ReadInt32Checked(aStream);
  // Every offset must land inside the stream before anything changes.
  for (int32_t offset : offsets)
    if (offset < 0 || start + offset > aStream.Size())
      FailStreamRead();
  // Each block is found by its offset, so a reader that stops early or late cannot shift the
  // blocks after it.
  auto seek = [&](TBlock aBlock) { aStream.SetPosition(start + offsets[aBlock]); };

  BeginUpdate();
  try {
    ClearAll();
    fIsSymbol = isSymbol;
    fIncludesVertical = includesVertical;
    // The order matters more than the position in the file: old names need the global metrics,
    // masters and instances already loaded, and characters and sequences need the glyphs that the
    // outline block creates.
    seek(bkAxes);
    fVariationAxes->LoadFromProjectStream(aStream);
    seek(bkMasters);
    fFontMasters->LoadFromProjectStream(aStream);
    seek(bkInstances);
    fVarInstances->LoadFromProjectStream(aStream);
    seek(bkStat);
    fStyleAttributes->LoadFromProjectStream(aStream);
    seek(bkGlobalMetrics);
    fGlobalMetrics->LoadFromStream(aStream, version);
    if (offsets[bkOldNaming] > 0) {
      seek(bkOldNaming);
      LoadFontNamesFromStream(aStream);
    }
    seek(bkPalettes);
    fPalettes->LoadFromStream(aStream, version);
    seek(bkTags);
    fTags->LoadFromStream(aStream);
    seek(bkGlyphOutlines);
    LoadGlyphOutlinesFromStreamRC14(aStream);
    seek(bkCharacters);
    LoadChararactersFromStream(aStream);
    seek(bkLayout);
    fFeatureSet->LoadFromProjectStreamEx(aStream);
    seek(bkSequences);
    LoadUVSFromStream(aStream);
    seek(bkGasp);
    fGaspRanges->LoadFromStream(aStream);
    seek(bkUnknownTables);
    fUnknownTables->LoadFromStream(aStream);
    seek(bkHintingTables);
    fHintingTables->LoadFromStream(aStream);
    // The note belongs to a master, so it goes to the default one and is dropped if there is none.
    if (offsets[bkNote] > 0) {
      seek(bkNote);
      const std::string note = ReadUnicodeStringChecked(aStream);
      if (TFontMaster* master = fFontMasters->DefaultMaster())
        master->SetNote(note);
    }
    if (offsets[bkSubsets] > 0) {
      seek(bkSubsets);
      fVariableFonts->LoadFromStream(aStream);
    }
  } catch (...) {
    EndUpdate(false);
    throw;
  }
  // The loaded default master becomes the current layer. The instance at its coordinates is
  // selected with it, or the first instance if none sits there.
  if (TFontMaster* master = fFontMasters->DefaultMaster()) {
    fLayerInstance->SetLayer(*master);
    master->SetSelected(true);
    if (fVarInstances->Count() > 0) {
      TVarInstance* instance = nullptr;
      if (!fVarInstances->FindByCoordinates(master->Coordinates(), instance) || !instance)
        instance = &fVarInstances->Items(0);
      instance->SetSelected(true);
    }
  }
  EndUpdate(false);
}

void TFontContainer::LoadFontNamesFromStream(TStream& aStream) {
  // The naming object lives only for this call: its reader gets the global metrics and the default
  // instance to work on. If no instance matches the default master, GetDefaultVarInstance hands
  // over the list's dummy instead.
  TFontNaming naming;
  naming.LoadFromStream(aStream, *fGlobalMetrics, GetDefaultVarInstance());
  FixFontNames();
}

// --- Glyph outlines, characters, sequences ---------------------------------------------------------

void TFontContainer::SaveGlyphOutlinesToProjectStream(TStream& aStream) {
  const int64_t start = aStream.Position();
  const int32_t n = Count();
  WriteInt32(aStream, kGlyphOutlinesVersion);
  WriteInt32(aStream, n);
  const int64_t table = aStream.Position();
  // Holds room for n + 1 values, one more than there are glyphs, for the list written over them at
  // the end. That list must fit this room, or it would overwrite the first glyph. With 3 glyphs, 8
  // bytes of head and 16 bytes of table put glyph 0 at start + 24.
  for (int32_t i = 0; i <= n; ++i)
    WriteInt32(aStream, 0);
  TIntegerList ends;
  for (int32_t i = 0; i < n; ++i) {
    Glyphs(i).SaveGlyphToStreamRC14(aStream);
    PadStreamToBoundary(aStream, 4);
    // The end is taken after padding, so it is also where the next glyph starts, and it is
    // relative to the block's start.
    ends.Add(int32_t(aStream.Position() - start));
    DoProgress("Processing glyph outlines", int32_t(std::lround(double(i) / n * 100)));
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(table);
  ends.SaveToStream(aStream);
  aStream.SetPosition(end);
}

void TFontContainer::LoadGlyphOutlinesFromStreamRC14(TStream& aStream) {
  const int64_t start = aStream.Position();
  const int32_t version = ReadInt32Checked(aStream);
  const int32_t n = ReadInt32Checked(aStream);
  TIntegerList ends;
  NeedBytes(aStream, 4);
  ends.LoadFromStream(aStream);
  // The glyph count is stored twice, once by itself and once in the list, and the two have to
  // agree before SetGlyphCount is given the number.
  if (n < 0 || ends.Count() != n)
    FailStreamRead();
  for (int32_t end : ends.Values())
    if (end < 0 || start + end > aStream.Size())
      FailStreamRead();
  BeginUpdate();
  try {
    SetGlyphCount(n);
    for (int32_t i = 0; i < n; ++i) {
      Glyphs(i).LoadGlyphFromStreamRC14(aStream, version);
      // Moves to the recorded end whatever the glyph's reader consumed, which skips the padding
      // and keeps one glyph's length from affecting the next.
      aStream.SetPosition(start + ends[i]);
    }
    // Runs after the loop because a composite may refer to a glyph that comes later in the order.
    InitCompositeConnections();
  } catch (...) {
    EndUpdate(false);
    throw;
  }
  EndUpdate(false);
}

// Writes a big-endian count and then 8 bytes for each character, code point first, which is the
// record size LoadChararactersFromStream checks for. Two characters take 4 + 16 = 20 bytes.
void TFontContainer::SaveCharactersToStream(TStream& aStream) const {
  WriteUInt32BE(aStream, uint32_t(fCharacters->Count()));
  for (int32_t i = 0; i < fCharacters->Count(); ++i) {
    const TCharacterContainer& c = fCharacters->GetItem(i);
    WriteUInt32BE(aStream, uint32_t(c.Codepoint()));
    WriteUInt32BE(aStream, uint32_t(c.Glyph().GlyphIndex()));
  }
}

namespace {

// A big-endian count of aItemSize-byte records that must all be there.
int32_t ReadCountBEChecked(TStream& aStream, int64_t aItemSize) {
  const uint32_t n = ReadUInt32BEChecked(aStream);
  // A count above INT32_MAX would turn negative in the cast below, and the callers' loops would
  // then silently read nothing.
  if (n > uint32_t(INT32_MAX))
    FailStreamRead();
  CheckStreamItems(aStream, n, aItemSize);
  return int32_t(n);
}

} // namespace

void TFontContainer::LoadChararactersFromStream(TStream& aStream) {
  const int32_t n = ReadCountBEChecked(aStream, 8);
  fCharacters->Clear();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t codepoint = ReadInt32BE(aStream);
    const int32_t glyph = ReadInt32BE(aStream);
    // One glyph index out of range fails the whole load here, whereas LoadUVSFromStream drops just
    // the record concerned.
    if (!ValidGlyphId(glyph))
      FailStreamRead();
    AddCharacter(codepoint, glyph);
  }
}

void TFontContainer::LoadUVSFromStream(TStream& aStream) {
  // Three 4-byte values per record: base, selector and glyph index.
  const int32_t n = ReadCountBEChecked(aStream, 12);
  fUniVarSequences->Clear();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t base = ReadInt32BE(aStream), selector = ReadInt32BE(aStream), glyph = ReadInt32BE(aStream);
    if (ValidGlyphId(glyph))
      fUniVarSequences->AddSequence(base, selector, Glyphs(glyph));
  }
}

// --- Older projects --------------------------------------------------------------------------------

void TFontContainer::LoadGlyphOutlinesFromStreamRC13(TStream& aStream, bool aUpdate) {
  // Differs from the RC14 reader in that it does not set the glyph count: the glyphs must exist
  // already, and those beyond the stored list are left as they are.
  const int64_t start = aStream.Position();
  const int32_t version = ReadInt32BEChecked(aStream);
  TIntegerList ends;
  NeedBytes(aStream, 4);
  ends.LoadFromStreamRC13(aStream);
  if (ends.Count() > Count())
    FailStreamRead();
  for (int32_t end : ends.Values())
    if (end < 0 || start + end > aStream.Size())
      FailStreamRead();
  BeginUpdate();
  try {
    // A pass of its own, so that while glyph 0 is being read the later ones are already marked as
    // loading.
    for (int32_t i = 0; i < ends.Count(); ++i)
      Glyphs(i).States.Include(gsLoading);
    for (int32_t i = 0; i < ends.Count(); ++i) {
      Glyphs(i).LoadGlyphOutlineFromProjectStreamRC13(aStream, version);
      aStream.SetPosition(start + ends[i]);
    }
    InitCompositeConnections();
  } catch (...) {
    // Clears the mark from all glyphs, since a failure can come at any point in the loop and would
    // otherwise leave the unread ones marked.
    for (int32_t i = 0; i < Count(); ++i)
      Glyphs(i).States.Exclude(gsLoading);
    EndUpdate(false);
    throw;
  }
  EndUpdate(aUpdate);
}

void TFontContainer::LoadGlyphPropsFromStreamRC13(TStream& aStream, int32_t aGlyphCount) {
  // Version 0 means that nothing more follows, so only these four bytes are consumed.
  const int32_t version = ReadInt32Checked(aStream);
  if (version == 0)
    return;
  ReadInt32Checked(aStream);
  // If the block holds more glyphs than the container, the surplus records stay unread and the
  // stream is left in the middle of the block.
  for (int32_t i = 0; i < std::min(aGlyphCount, Count()); ++i)
    Glyphs(i).LoadPropertiesFromStreamRC13(aStream, version);
}

// No count is written, so the loader has to be told how many glyphs the block covers.
void TFontContainer::SaveGlyphColorToStream(TStream& aStream) const {
  for (int32_t i = 0; i < Count(); ++i)
    Glyphs(i).SaveColorDataToStream(aStream);
}

void TFontContainer::LoadGlyphColorFromStream(TStream& aStream, int32_t aGlyphCount) {
  for (int32_t i = 0; i < std::min(aGlyphCount, Count()); ++i)
    Glyphs(i).LoadColorDataFromStream(aStream);
}

void TFontContainer::SaveGlyphColorSVGToStream(TStream& aStream) {
  for (int32_t i = 0; i < Count(); ++i)
    Glyphs(i).ColorSVGDocumentToStreamEx(aStream);
}

void TFontContainer::LoadGlyphColorSVGFromStream(TStream& aStream, int32_t aGlyphCount) {
  for (int32_t i = 0; i < std::min(aGlyphCount, Count()); ++i)
    Glyphs(i).ColorSVGDocumentFromStreamEx(aStream);
}

void TFontContainer::SavePalettesToStream(TStream& aStream) const { fPalettes->SaveToStream(aStream); }

void TFontContainer::LoadPalettesFromStream(TStream& aStream, int32_t aVersion) {
  // The palette reader expects a container version, as LoadFromProjectStreamEx gives it, so this
  // block's own version is mapped: 2 and above read as 20, 0 and 1 as 19.
  fPalettes->LoadFromStream(aStream, aVersion > 1 ? 20 : 19);
  InitPalette();
}

void TFontContainer::SaveGlyphNamesToStream(TStream& aStream) const {
  for (int32_t i = 0; i < Count(); ++i)
    WriteUTF16BEString(aStream, Utf8ToUtf16(Glyphs(i).Name()));
}

void TFontContainer::LoadGlyphNamesFromStream(TStream& aStream) {
  // The names carry neither count nor index, so the container must have the same glyphs in the
  // same order as when they were saved.
  for (int32_t i = 0; i < Count(); ++i)
    Glyphs(i).SetName(Utf16ToUtf8(ReadUTF16BEStringChecked(aStream)));
}

void TFontContainer::SaveGlyphOrderToStream(TStream& aStream) const {
  for (int32_t i = 0; i < Count(); ++i)
    WriteInt32(aStream, Glyphs(i).GlyphIndex());
}

void TFontContainer::RestoreGlyphOrderFromStream(TStream& aStream) {
  // One check for the whole table lets the loop use unchecked reads. The values are only noted in
  // GlyphReorderIndex, and no glyph is moved here.
  NeedBytes(aStream, 4 * int64_t(Count()));
  for (int32_t i = 0; i < Count(); ++i)
    Glyphs(i).GlyphReorderIndex = ReadInt32(aStream);
}

// --- Undo blocks ------------------------------------------------------------------------------------

void TFontContainer::SaveCharactersMarkedForDeletion(TStream& aStream) const {
  const int64_t start = aStream.Position();
  // The number of marked characters is known only after the loop, so a zero holds its place. With
  // 2 of 5 marked, the block is 4 + 16 bytes and the count becomes 2.
  WriteUInt32BE(aStream, 0);
  uint32_t count = 0;
  for (int32_t i = fCharacters->Count() - 1; i >= 0; --i) {
    const TCharacterContainer& c = fCharacters->GetItem(i);
    if (!c.Glyph().States.Contains(gsStoreDataForUndo))
      continue;
    WriteUInt32BE(aStream, uint32_t(c.Codepoint()));
    WriteUInt32BE(aStream, uint32_t(c.Glyph().GlyphIndex()));
    ++count;
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(start);
  WriteUInt32BE(aStream, count);
  aStream.SetPosition(end);
}

// Adds to the existing characters without clearing them. The glyphs must be back at their saved
// indexes first, because the records find them by index alone.
void TFontContainer::LoadChararactersUndo(TStream& aStream) {
  const int32_t n = ReadCountBEChecked(aStream, 8);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t codepoint = ReadInt32BE(aStream);
    const int32_t glyph = ReadInt32BE(aStream);
    if (!ValidGlyphId(glyph))
      FailStreamRead();
    AddCharacter(codepoint, glyph);
  }
}

void TFontContainer::SaveUVSMarkedForDeletion(TStream& aStream) const {
  const int64_t start = aStream.Position();
  WriteUInt32BE(aStream, 0);
  uint32_t count = 0;
  for (int32_t i = 0; i < fUniVarSequences->Count(); ++i) {
    const TUniVarSequence& s = fUniVarSequences->Items(i);
    if (!s.Glyph->States.Contains(gsStoreDataForUndo))
      continue;
    WriteUInt32BE(aStream, uint32_t(s.Base));
    WriteUInt32BE(aStream, uint32_t(s.Selector));
    WriteUInt32BE(aStream, uint32_t(s.Glyph->GlyphIndex()));
    ++count;
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(start);
  WriteUInt32BE(aStream, count);
  aStream.SetPosition(end);
}

// Also adds without clearing, but a record whose glyph index is out of range is skipped instead of
// failing the undo.
void TFontContainer::LoadUVSUndo(TStream& aStream) {
  const int32_t n = ReadCountBEChecked(aStream, 12);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t base = ReadInt32BE(aStream), selector = ReadInt32BE(aStream), glyph = ReadInt32BE(aStream);
    if (ValidGlyphId(glyph))
      fUniVarSequences->AddSequence(base, selector, Glyphs(glyph));
  }
}

void TFontContainer::SaveOTLFMarkedForDeletion(TStream& aStream) { fFeatureSet->SaveToUndoStream(aStream); }

void TFontContainer::LoadKerningPairsUndo(TStream& aStream) { fFeatureSet->LoadFromUndoStream(aStream); }

// The four parts follow each other with no offsets or sizes between them, so
// LoadFromUndoStreamAxis must read them in this order.
void TFontContainer::SaveToUndoStreamAxis(TStream& aStream) const {
  fFontMasters->SaveToUndoStreamAxis(aStream);
  fVarInstances->SaveToUndoStreamAxis(aStream);
  fStyleAttributes->StatAxisValues.SaveToUndoStreamAxis(aStream);
  fFeatureSet->FeatureVariations().SaveToUndoStreamAxis(aStream);
}

void TFontContainer::LoadFromUndoStreamAxis(TStream& aStream) {
  fFontMasters->LoadFromUndoStreamAxis(aStream);
  fVarInstances->LoadFromUndoStreamAxis(aStream);
  fStyleAttributes->StatAxisValues.LoadFromUndoStreamAxis(aStream);
  fFeatureSet->FeatureVariations().LoadFromUndoStreamAxis(aStream);
}

void TFontContainer::SaveToUndoStreamMasters(TStream& aStream) const {
  // One record per glyph and no count, so the glyph count and order at loading must equal those at
  // saving.
  for (int32_t i = 0; i < Count(); ++i)
    Glyphs(i).Layers().SaveToUndoStreamMasters(aStream);
  fFeatureSet->SaveToUndoStreamMasters(aStream);
}

void TFontContainer::LoadFromUndoStreamMasters(TStream& aStream) {
  for (int32_t i = 0; i < Count(); ++i)
    Glyphs(i).Layers().LoadFromUndoStreamMasters(aStream);
  fFeatureSet->LoadFromUndoStreamMasters(aStream);
}

void TFontContainer::MoveGlyphsMarkedForDeletion() {
  // Gathers the pending glyphs at the end in their old order. Of glyphs 0 to 4 with 1 and 3
  // pending, 3 goes to 4 and then 1 goes to 3. Going backwards keeps the indexes still to be
  // visited unchanged, and last marks the next free place from the end.
  int32_t last = Count() - 1;
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (Glyphs(i).States.Contains(gsDeletePending)) {
      if (i != last)
        MoveGlyph(i, last);
      --last;
    }
}

// Call this once the undo blocks are written, as it removes both the marks they select by and the
// glyphs themselves. UpdateIndexes comes last because the deletion changes the glyph count.
void TFontContainer::DataForUndoStored() {
  MoveGlyphsMarkedForDeletion();
  for (int32_t i = 0; i < Count(); ++i)
    Glyphs(i).States.Exclude(gsStoreDataForUndo);
  DeleteMarkedGlyphs();
  UpdateIndexes();
}

// --- Copies ----------------------------------------------------------------------------------------

void TFontContainer::AssignRC14(TFontContainer& aSource) {
  BeginUpdate();
  try {
    // Empties this container before copying, so aSource must be a different one.
    ClearAll();
    fPalettes->Assign(*aSource.fPalettes);
    fFontId = aSource.fFontId;
    fIncludesVertical = aSource.fIncludesVertical;
    fIsSymbol = aSource.fIsSymbol;
    fColorPaletteIndex = aSource.fColorPaletteIndex;
    fColorPaletteEntryIndex = aSource.fColorPaletteEntryIndex;
    fVariationAxes->Assign(*aSource.fVariationAxes);
    fFontMasters->Assign(*aSource.fFontMasters);
    fVarInstances->Assign(*aSource.fVarInstances);
    fStyleAttributes->Assign(*aSource.fStyleAttributes);
    fVariableFonts->Assign(*aSource.fVariableFonts);
    // The current location: the master of the source's current layer's
    // name, else the source layer's location.
    if (TBaseLayer* current = aSource.fLayerInstance->Layer()) {
      TFontMaster* master = nullptr;
      if (fFontMasters->FindByName(current->Name(), master) && master)
        fLayerInstance->SetLayer(*master);
      else
        fLayerInstance->SetInstance(current->Tuple());
    }
    fTags->Assign(*aSource.fTags);
    fGlobalMetrics->Assign(*aSource.fGlobalMetrics);
    // Glyphs are created before they are assigned, and the characters, sequences and features that
    // refer to them are copied afterwards.
    SetGlyphCount(aSource.Count());
    for (int32_t i = 0; i < Count(); ++i)
      Glyphs(i).AssignRC14(aSource.Glyphs(i));
    fCharacters->Assign(*aSource.fCharacters);
    fUnknownTables->Assign(*aSource.fUnknownTables);
    fHintingTables->Assign(*aSource.fHintingTables);
    fGaspRanges->Assign(*aSource.fGaspRanges);
    fUniVarSequences->Assign(*aSource.fUniVarSequences);
    fFeatureSet->AssignRC14(*aSource.fFeatureSet);
  } catch (...) {
    EndUpdate(false);
    throw;
  }
  EndUpdate(false);
}

void TFontContainer::AssignOtherFields(TFontContainer& aSource) {
  // Pairs glyphs by index and stops at the shorter container.
  for (int32_t i = 0; i < std::min(Count(), aSource.Count()); ++i)
    Glyphs(i).SetOTTypeCalc(aSource.Glyphs(i).OTTypeCalc());
}

} // namespace qv::fontengine
