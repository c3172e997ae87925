/*
 * Reads a CFF font set into one font entry, writes a set of one font back, and hands out glyph
 * names and outlines through the font table classes. Loading runs from the header through the
 * name, Top DICT, string and global subroutine indexes to the entry, whose Top DICT leads to the
 * rest. Saving has two phases: the parts are first written to memory streams, then the Top DICT
 * fixes their offsets and they are placed there. Strings belong to the font but are added while
 * the entry is prepared, so the order of the saving steps matters.
 */
#include "fontengine/tables/cfftable.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "fontengine/geometry/outlineelements.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/tables/cmaptable.h"
#include "fontengine/tables/fonttables.h"
#include "foundation/rtl/format.h"

namespace qv::fontengine {

// --- Save streams -------------------------------------------------------------

void TCFFFontEntrySaveStreams::Rewind() {
  for (TMemoryStream* s : {&fCharSetStream, &fCharStringStream, &fEncodingStream, &fSubroutineStream, &fPrivateDictStream})
    s->SetPosition(0);
}

void TCFFFontSaveStreams::Clear() {
  fNonStdStringStream.Clear();
  fSubrsGlobalStream.Clear();
}

void TCFFFontSaveStreams::Rewind() {
  fNonStdStringStream.SetPosition(0);
  fSubrsGlobalStream.SetPosition(0);
}

// --- Font entry ---------------------------------------------------------------

TCFFFontEntry::TCFFFontEntry(TCFFFont* aParent)
    : TCFFObject(aParent, this),
      fCharSet(std::make_unique<TCFFCharset>(aParent, this)),
      fCharStrings(std::make_unique<TCFFCharStrings>(aParent, this)),
      fEncoding(std::make_unique<TCFFEncoding>(aParent, this)),
      fFDSelect(std::make_unique<TCFFFDSelect>(aParent, this)),
      fFDArray(std::make_unique<TCFFFDArray>(aParent, this)),
      fSubr(std::make_unique<TCFFSubroutines>(aParent, this)) {
  IdentityMatrix(Matrix2);
}

TCFFFontEntry::~TCFFFontEntry() = default;

void TCFFFontEntry::LoadFromStream(TStream& aFontStream, TStream& aDictStream) {
  TCFFTopDICT dict(fParent, this);
  dict.LoadFromStream(aFontStream, aDictStream);
}

// The charstring interpreter is one object shared by the glyphs of the entry. It is reset before
// the run, and its composite state is read straight after, before another glyph can replace it. An
// accented composite ends as two components, base first, then the accent with its offset.
void TCFFFontEntry::GetGlyphOutline(int32_t aIndex, const TTableCmap* aCMAPTable, TOutlineElements& aOutline) {
  TMemoryStream& charString = fCharStrings->GetItem(aIndex);
  TCFFSubroutines* subrs = fSubr.get();
  // A CID-keyed glyph calls the subroutines of its own Font DICT.
  if (IsCIDFont)
    subrs = &fFDArray->GetItem(fFDSelect->GetItem(aIndex)).SubRoutines();
  fCharStrings->ResetGlyph();
  fCharStrings->SetTarget(&aOutline);
  fCharStrings->LoadGlyphFromStream(charString, subrs);
  fCharStrings->SetTarget(nullptr);
  if (!fCharStrings->IsComposite())
    return;
  // A is the accent and B the base letter, both as codes of Adobe StandardEncoding, not as glyph
  // indexes. For an A with acute they are 194 and 65.
  const int32_t accentCode = fCharStrings->CompositeCharacterCodeA();
  const int32_t baseCode = fCharStrings->CompositeCharacterCodeB();
  const int32_t base = aCMAPTable ? aCMAPTable->GetGlyphIndexFromAdobeStandardEncodingVector(baseCode) : -1;
  const int32_t accent = aCMAPTable ? aCMAPTable->GetGlyphIndexFromAdobeStandardEncodingVector(accentCode) : -1;
  // Without a cmap both indexes are -1, so a composite fails here, while a plain glyph has already
  // returned above.
  if (base < 0 || accent < 0)
    throw FontException(Format("CFF - Can't create composite for encodings %d and %d.", {accentCode, baseCode}));
  TOutlineComponent& baseMember = aOutline.AddComponent();
  baseMember.Component().GlyphIndexOrg = static_cast<uint16_t>(base);
  TOutlineComponent& accentMember = aOutline.AddComponent();
  accentMember.Component().GlyphIndexOrg = static_cast<uint16_t>(accent);
  accentMember.Component().offsetX = fCharStrings->CompositeCharacterCodeAOffsetX();
  accentMember.Component().offsetY = fCharStrings->CompositeCharacterCodeAOffsetY();
}

void TCFFFontEntry::GetGlyphOutline(int32_t aIndex, const TTableCmap* aCMAPTable, TBaseGlyphLayer& aLayer) {
  GetGlyphOutline(aIndex, aCMAPTable, aLayer.Outline().Elements());
}

// Fills the memory streams that SaveToStream places later. The streams are reused when they exist,
// so they are emptied first and a second call does not append to old data.
void TCFFFontEntry::PrepareForSave() {
  if (!fSaveStreams)
    fSaveStreams = std::make_unique<TCFFFontEntrySaveStreams>();
  TCFFFontEntrySaveStreams& s = *fSaveStreams;
  for (TMemoryStream* m : {&s.fCharSetStream, &s.fCharStringStream, &s.fEncodingStream, &s.fSubroutineStream, &s.fPrivateDictStream})
    m->Clear();
  // The glyph names of the font being written replace those read.
  if (FontContainer) {
    fCharSet->Clear();
    // Glyph 0 is entered as .notdef whatever name the container gives it. The others follow in
    // container order, so a name's place in the charset is its glyph index.
    for (int32_t i = 0; i < FontContainer->Count(); ++i)
      fCharSet->Add(i == 0 ? std::string(".notdef") : FontContainer->Glyphs(i).Name());
  }
  fCharSet->SaveToStream(s.fCharSetStream);
  fCharStrings->SaveToStream(s.fCharStringStream);
  fSubr->SaveToStream(s.fSubroutineStream);
  // This pass throws the Top DICT bytes away, but it runs before the font writes its String INDEX,
  // so a string the dictionary adds still gets in. The offsets it leaves in the fields are based
  // on 0 and are replaced by the real write in TCFFFont::SaveToStream.
  TDevNullStream measure;
  SaveDictToStream(measure, 0);
  SavePrivateDict(s.fPrivateDictStream);
  s.Rewind();
}

// Writes the Top DICT and keeps the three offsets it chose. SaveToStream places the data by these
// fields, so the last call before it has to be the one with the true position.
void TCFFFontEntry::SaveDictToStream(TStream& aStream, int64_t aAssumedOffset) {
  TCFFTopDICT dict(fParent, this);
  dict.SaveDict(aStream, aAssumedOffset);
  fOffsetCharset = dict.vOffsetCharset;
  fOffsetCharStrings = dict.vOffsetCharStrings;
  fOffsetPrivate = dict.vOffsetPrivate;
}

void TCFFFontEntry::SavePrivateDict(TStream& aStream) {
  TCFFPrivateDICT dict(fParent, this);
  dict.SaveToStream(aStream);
}

// Needs PrepareForSave for the streams and SaveDictToStream for the offsets beforehand. The
// offsets are compared with the stream position itself, so aStream must begin with the CFF header.
void TCFFFontEntry::SaveToStream(TStream& aStream) {
  TCFFFontEntrySaveStreams& s = *fSaveStreams;
  auto place = [&](TMemoryStream& aData, int64_t aOffset) {
    // The room reserved in the Top DICT is never short: the gap is zeros.
    if (aStream.Position() > aOffset)
      RaiseError("CFF data overlap at offset %d", {static_cast<int32_t>(aOffset)});
    while (aStream.Position() < aOffset)
      WriteUInt8(aStream, 0);
    if (aData.Size() > 0)
      aStream.WriteBuffer(aData.Memory(), aData.Size());
  };
  // The parts go out in ascending order of offset, because the stream is moved forward only and a
  // lower offset after a higher one would raise the overlap error.
  place(s.fCharSetStream, fOffsetCharset);
  place(s.fCharStringStream, fOffsetCharStrings);
  place(s.fPrivateDictStream, fOffsetPrivate);
}

// --- Font set -----------------------------------------------------------------

TCFFFont::TCFFFont()
    : fNonStdStrings(std::make_unique<TCFFStringIndex>(this, nullptr)),
      fSubrsGlobal(std::make_unique<TCFFSubroutines>(this, nullptr)),
      fLayerInstance(std::make_unique<TBaseLayerInstance>()) {}

TCFFFont::~TCFFFont() = default;

TCFFFontEntry& TCFFFont::GetItem(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  return *fFonts[static_cast<size_t>(aIndex)];
}

// Entries are held by pointer, so the returned reference stays valid when the vector grows, until
// Clear.
TCFFFontEntry& TCFFFont::AddEntry() { return *fFonts.emplace_back(std::make_unique<TCFFFontEntry>(this)); }

void TCFFFont::Clear() { fFonts.clear(); }

// Replaces the fonts held so far. The four indexes are read one after another without seeking, so
// their order is that of the format: names, Top DICTs, strings, global subroutines.
void TCFFFont::LoadFromStream(TStream& aStream) {
  Clear();
  const int64_t start = aStream.Position();
  if (aStream.Size() - start < 4)
    RaiseError("Invalid CFF header");
  const uint8_t major = ReadUInt8(aStream);
  ReadUInt8(aStream);
  const uint8_t headerSize = ReadUInt8(aStream);
  const uint8_t offSize = ReadUInt8(aStream);
  if (major > 1 || headerSize < 4 || offSize > 4)
    RaiseError("Invalid CFF header");
  // The header states its own size, so bytes beyond the four known ones are skipped.
  aStream.SetPosition(start + headerSize);
  TCFFStringIndex names(this, nullptr);
  names.InitForLoading();
  names.LoadFromStream(aStream);
  TCFFTopDictIndex topDicts(this, nullptr);
  topDicts.LoadFromStream(aStream);
  fNonStdStrings->InitForLoading();
  fNonStdStrings->LoadFromStream(aStream);
  fSubrsGlobal->LoadFromStream(aStream);
  if (names.Count() != topDicts.Count())
    RaiseError("Invalid CFF data, name index count does not match top dictionary count");
  if (names.Count() > 0) {
    // The strings and global subroutines are loaded by now, so the entry can use them while its
    // dictionary is read. Further fonts in the set are left alone.
    TCFFFontEntry& entry = AddEntry();
    entry.Name = names.GetString(0);
    TMemoryStream& dict = topDicts.GetItem(0);
    dict.SetPosition(0);
    entry.LoadFromStream(aStream, dict);
  }
  // The bias depends on the charstring type, which is known only once the entry's Top DICT has
  // been read.
  if (Count() > 0)
    fSubrsGlobal->CalculateBias(GetItem(0).CharStringType);
}

// Has to follow the entry's own PrepareForSave, since strings added after this point would be
// missing from the written index.
void TCFFFont::PrepareForSave() {
  fSaveStreams->Clear();
  fNonStdStrings->SaveToStream(fSaveStreams->fNonStdStringStream);
  fSubrsGlobal->SaveToStream(fSaveStreams->fSubrsGlobalStream);
  fSaveStreams->Rewind();
}

// Writes header, names, Top DICT, strings, global subroutines and then the entry's data.
void TCFFFont::SaveToStream(TStream& aStream) {
  if (Count() != 1)
    RaiseError("OpenType fonts with CFF based outlines require exactly one font!");
  TCFFFontEntry& entry = GetItem(0);
  // Drops the save streams on every way out, exceptions included. The check above guarantees that
  // entry 0 exists when the destructor runs.
  struct TFree {
    TCFFFont& Font;
    ~TFree() {
      Font.fSaveStreams.reset();
      Font.GetItem(0).FreeSaveStreams();
    }
  } freeStreams{*this};
  // Header: major version 1, minor version 0, header size 4, offset size 4.
  WriteUInt8(aStream, 1);
  WriteUInt8(aStream, 0);
  WriteUInt8(aStream, 4);
  WriteUInt8(aStream, 4);
  TCFFStringIndex names(this, nullptr);
  names.AddUnique(entry.Name);
  names.SaveToStream(aStream);
  fSaveStreams = std::make_unique<TCFFFontSaveStreams>();
  // The entry first: the String INDEX must hold every string it uses.
  fNonStdStrings->Clear();
  entry.PrepareForSave();
  PrepareForSave();
  TCFFTopDictIndex topDicts(this, nullptr);
  TMemoryStream& dict = topDicts.AddItem();
  // The position after the Name INDEX is where the Top DICT INDEX will start, and the dictionary
  // works out its offsets from it. Nothing may be written between this call and the index below.
  entry.SaveDictToStream(dict, aStream.Position());
  topDicts.SaveToStream(aStream);
  aStream.CopyFrom(fSaveStreams->fNonStdStringStream, 0);
  aStream.CopyFrom(fSaveStreams->fSubrsGlobalStream, 0);
  entry.SaveToStream(aStream);
}

// SIDs 0 to 390 are the standard strings, and the font's own follow: 391 is item 0 of the String
// INDEX, 400 is item 9. A negative or unknown SID gives an empty string.
std::string TCFFFont::GetStringBySID(int32_t aSID) const {
  if (aSID < 0)
    return {};
  if (aSID < 391)
    return CFFStandardStrings()[static_cast<size_t>(aSID)];
  if (aSID - 391 < fNonStdStrings->Count())
    return fNonStdStrings->GetString(aSID - 391);
  return {};
}

// The reverse of GetStringBySID. A text already in the String INDEX should keep its number through
// AddUnique, so equal texts share one SID.
int32_t TCFFFont::SetStringBySID(std::string_view aText) {
  const int32_t sid = CFFStandardStringSID(aText);
  if (sid >= 0)
    return sid;
  return 391 + fNonStdStrings->AddUnique(aText);
}

// --- Tables -------------------------------------------------------------------

TTableCFF::TTableCFF(std::string_view aTableTag) : TFontTable(aTableTag), fCFFFont(std::make_unique<TCFFFont>()) {
  CheckTableTag("TTableCFF", "CFF ", aTableTag);
}

TTableCFF::~TTableCFF() = default;

void TTableCFF::LoadFromStream(TStream& aStream) {
  // Offsets count from the table start: the table is read from a copy of its own.
  TMemoryStream data;
  const int64_t left = aStream.Size() - aStream.Position();
  if (left > 0)
    data.CopyFrom(aStream, left);
  data.SetPosition(0);
  // The load frees the old entry. Clearing the pointer first keeps it from dangling if the load
  // throws.
  fFirstFont = nullptr;
  fCFFFont->UnitsPerEm = UnitsPerEm;
  fCFFFont->LoadFromStream(data);
  fFirstFont = fCFFFont->Count() > 0 ? &fCFFFont->GetItem(0) : nullptr;
}

// The set is built in a stream of its own, so the offsets in it count from 0 wherever the table
// lands in aStream.
void TTableCFF::SaveToStream(TStream& aStream) {
  TMemoryStream data;
  fCFFFont->UnitsPerEm = UnitsPerEm;
  fCFFFont->SaveToStream(data);
  data.SetPosition(0);
  aStream.CopyFrom(data, 0);
}

int32_t TTableCFF::GlyphCount() const { return fFirstFont ? fFirstFont->GlyphCount() : 0; }

// An index outside the charset, or a table with no font loaded, gives an empty name.
std::string TTableCFF::GetGlyphName(int32_t aIndex) const {
  if (!fFirstFont || aIndex < 0 || aIndex >= fFirstFont->CharSet().Count())
    return {};
  return fFirstFont->CharSet().GetGlyphName(aIndex);
}

void TTableCFF::GetGlyphOutlines(int32_t aIndex, const TTableCmap* aCMAPTable, TOutlineElements& aOutline) {
  if (fFirstFont)
    fFirstFont->GetGlyphOutline(aIndex, aCMAPTable, aOutline);
}

void TTableCFF::GetGlyphOutlines(int32_t aIndex, const TTableCmap* aCMAPTable, TBaseGlyphLayer& aLayer) {
  if (fFirstFont)
    fFirstFont->GetGlyphOutline(aIndex, aCMAPTable, aLayer);
}

TTableCFF2::TTableCFF2(std::string_view aTableTag) : TTableStream(aTableTag) {
  CheckTableTag("TTableCFF2", "CFF2", aTableTag);
}

} // namespace qv::fontengine
