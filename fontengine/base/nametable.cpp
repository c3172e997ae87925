/*
 * Reads, edits and writes the sfnt 'name' table. In memory the strings are UTF-8 text in a tree of
 * platform with encoding, language, and name ID. TTableName::Load decodes records into it, and
 * SaveToStream flattens it into a TExtendedNameFieldList, which encodes the strings, shares bytes
 * between them and sorts the records; CalculateOffsets must run before an offset is read. Lookups
 * by ID in the tree take the last match, and setting a string creates the missing levels. The
 * remaining queries choose a platform and language, in general Windows before Macintosh, to supply
 * the font's descriptive names.
 */
#include "fontengine/base/nametable.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/streams.h"
#include "foundation/rtl/unicode.h"
#include "platform/codepage.h"

#include <algorithm>
#include <cstring>

namespace qv::fontengine {

namespace {

constexpr const char* kTooLarge = "One or more naming fields too large. Check fields in Font Properties dialog.";

[[noreturn]] void NameNotFound() { RaiseFontException("Name string not found!"); }

// The code page of a Windows CJK encoding, 0 for the others.
unsigned CjkCodePage(uint16_t aPlatformID, uint16_t aEncodingID) {
  // Encodings 3, 4 and 5 of the Windows platform are PRC, Big5 and Wansung, which correspond to
  // code pages 936, 950 and 949.
  if (aPlatformID != 3)
    return 0;
  switch (aEncodingID) {
  case 3: return 936;
  case 4: return 950;
  case 5: return 949;
  default: return 0;
  }
}

bool IsTwoByte(uint16_t aPlatformID) { return aPlatformID == 0 || aPlatformID == 3; }

// Widens each byte to a unit from 0 to 255. The cast to uint8_t comes first because char may be
// signed, and byte 0xE9 would otherwise become 0xFFE9.
std::u16string BytesAsUnits(std::string_view aBytes) {
  std::u16string out;
  out.reserve(aBytes.size());
  for (char c : aBytes)
    out += static_cast<char16_t>(static_cast<uint8_t>(c));
  return out;
}

// The bytes of one record, as stored.
std::string DecodeName(uint16_t aPlatformID, uint16_t aEncodingID, const uint8_t* aData, size_t aLength) {
  if (const unsigned codePage = CjkCodePage(aPlatformID, aEncodingID)) {
    // Code-page bytes in 16-bit units: a unit from 256 up is a double-byte
    // character (lead byte high), a smaller one a single byte. Fonts store
    // both forms and the raw byte string, whose odd last byte is data too.
    std::string bytes;
    // Bytes 00 41 give the single byte 41, while B0 A1 gives both bytes; dropping the zero high
    // byte is what brings the stored forms down to one code-page string.
    for (size_t i = 0; i + 1 < aLength; i += 2) {
      if (aData[i] != 0)
        bytes += static_cast<char>(aData[i]);
      bytes += static_cast<char>(aData[i + 1]);
    }
    if (aLength % 2)
      bytes += static_cast<char>(aData[aLength - 1]);
    std::u16string text;
    if (!platform::MultiByteToUtf16(codePage, bytes, text, true))
      return {};
    return Utf16ToUtf8(text);
  }
  if (IsTwoByte(aPlatformID)) {
    std::u16string text;
    text.reserve(aLength / 2);
    // Big-endian units; an odd last byte is ignored here, unlike in the code-page branch above.
    for (size_t i = 0; i + 1 < aLength; i += 2)
      text += static_cast<char16_t>(aData[i] << 8 | aData[i + 1]);
    return Utf16ToUtf8(text);
  }
  const std::string_view bytes(reinterpret_cast<const char*>(aData), aLength);
  if (aPlatformID == 1)
    return MacRomanToUnicodeText(bytes);
  // Platforms other than 0, 1 and 3 are read in the system's ANSI code page, so the result depends
  // on the machine's settings.
  std::u16string text;
  platform::MultiByteToUtf16(platform::CP_ACP, bytes, text, false);
  return Utf16ToUtf8(text);
}

// The string as the writer stores it.
std::u16string EncodeName(uint16_t aPlatformID, uint16_t aEncodingID, std::string_view aText) {
  if (const unsigned codePage = CjkCodePage(aPlatformID, aEncodingID)) {
    // Each code-page byte as its own unit U+00XX: the reader takes the low
    // byte of such units, so the bytes come back as they were.
    std::string bytes;
    platform::Utf16ToMultiByte(codePage, Utf8ToUtf16(aText), bytes);
    return BytesAsUnits(bytes);
  }
  if (IsTwoByte(aPlatformID))
    return Utf8ToUtf16(aText);
  // One unit per byte, so that fields of every platform can be held and searched as u16string;
  // SaveToStream narrows the units again for fields that are not TwoByte.
  if (aPlatformID == 1)
    return BytesAsUnits(UnicodeTextToMacRoman(aText));
  std::string bytes;
  platform::Utf16ToMultiByte(platform::CP_ACP, Utf8ToUtf16(aText), bytes);
  return BytesAsUnits(bytes);
}

} // namespace

// --- TNameLanguageList ------------------------------------------------------------

TNameField& TNameLanguageList::Get(int32_t aIndex) const { return OwnedItemAt(fNames, aIndex); }

TNameField* TNameLanguageList::Find(uint16_t aNameID) const {
  TNameField* found = nullptr;
  for (const auto& n : fNames)
    if (n->NameID == aNameID)
      found = n.get();
  return found;
}

void TNameLanguageList::SetNameString(uint16_t aNameID, std::string_view aNameString) {
  TNameField* field = Find(aNameID);
  if (!field) {
    fNames.push_back(std::make_unique<TNameField>());
    field = fNames.back().get();
    field->NameID = aNameID;
  }
  // The text ends at the first NUL; with none, find gives npos and substr takes the whole string.
  field->NameString = aNameString.substr(0, aNameString.find('\0'));
}

// aNameString is left untouched when the ID is absent, and GetAdditionalFontNameInfoEx relies on
// that to keep the initial value of a member without a string.
bool TNameLanguageList::GetNameString(uint16_t aNameID, std::string& aNameString) const {
  const TNameField* field = Find(aNameID);
  if (!field)
    return false;
  aNameString = field->NameString;
  return true;
}

// Throws when the ID is absent. Erasing by address removes just the entry Find returned, not
// others with the same ID.
void TNameLanguageList::DeleteNameString(uint16_t aNameID) {
  const TNameField* field = Find(aNameID);
  if (!field)
    NameNotFound();
  std::erase_if(fNames, [&](const auto& n) { return n.get() == field; });
}

bool TNameLanguageList::ContainsNameId(uint16_t aNameID) const { return Find(aNameID) != nullptr; }

void TNameLanguageList::Delete(int32_t aIndex) {
  // Called only for its index check, since erase with an iterator out of range is undefined
  // behaviour.
  OwnedItemAt(fNames, aIndex);
  fNames.erase(fNames.begin() + aIndex);
}

// The platform arguments are unused: the text is held as UTF-8, so a copy between platforms needs
// no conversion until the table is saved.
void TNameLanguageList::Assign(const TNameLanguageList& aSource, uint16_t, uint16_t) {
  if (&aSource == this)
    return;
  Clear();
  for (const auto& n : aSource.fNames)
    fNames.push_back(std::make_unique<TNameField>(*n));
}

// --- TNamePlatformList ----------------------------------------------------------------

TNameLanguageList& TNamePlatformList::Get(int32_t aIndex) const { return OwnedItemAt(fLanguages, aIndex); }

TNameLanguageList* TNamePlatformList::GetNameLanguageList(uint16_t aLanguageID) const {
  TNameLanguageList* found = nullptr;
  for (const auto& l : fLanguages)
    if (l->LanguageID == aLanguageID)
      found = l.get();
  return found;
}

TNameLanguageList& TNamePlatformList::AddLanguage(uint16_t aLanguageID) {
  if (TNameLanguageList* l = GetNameLanguageList(aLanguageID))
    return *l;
  fLanguages.push_back(std::make_unique<TNameLanguageList>());
  fLanguages.back()->LanguageID = aLanguageID;
  return *fLanguages.back();
}

void TNamePlatformList::SetNameStringEx(uint16_t aLanguageID, uint16_t aNameID, std::string_view aNameString) {
  AddLanguage(aLanguageID).SetNameString(aNameID, aNameString);
}

bool TNamePlatformList::GetNameStringEx(uint16_t aLanguageID, uint16_t aNameID, std::string& aNameString) const {
  const TNameLanguageList* l = GetNameLanguageList(aLanguageID);
  return l && l->GetNameString(aNameID, aNameString);
}

void TNamePlatformList::Remove(TNameLanguageList* aList) {
  std::erase_if(fLanguages, [&](const auto& l) { return l.get() == aList; });
}

void TNamePlatformList::Delete(int32_t aIndex) {
  OwnedItemAt(fLanguages, aIndex);
  fLanguages.erase(fLanguages.begin() + aIndex);
}

void TNamePlatformList::DeleteNameString(uint16_t aLanguageID, uint16_t aNameID) {
  TNameLanguageList* l = GetNameLanguageList(aLanguageID);
  if (!l)
    NameNotFound();
  l->DeleteNameString(aNameID);
}

bool TNamePlatformList::ContainsNameId(uint16_t aNameID) const {
  return std::any_of(fLanguages.begin(), fLanguages.end(), [&](const auto& l) { return l->ContainsNameId(aNameID); });
}

void TNamePlatformList::Assign(const TNamePlatformList& aSource) {
  if (&aSource == this)
    return;
  Clear();
  for (const auto& l : aSource.fLanguages)
    AddLanguage(l->LanguageID).Assign(*l, aSource.PlatformID, PlatformID);
}

// --- TNameList --------------------------------------------------------------------------

TNamePlatformList& TNameList::Get(int32_t aIndex) const { return OwnedItemAt(fPlatforms, aIndex); }

// Appends without a search. Since GetNamePlatformList returns the last match, a second platform
// with the same pair of IDs hides the earlier one; SetNameString therefore looks first.
TNamePlatformList& TNameList::AddPlatform(uint16_t aPlatformID, uint16_t aEncodingID) {
  fPlatforms.push_back(std::make_unique<TNamePlatformList>());
  fPlatforms.back()->PlatformID = aPlatformID;
  fPlatforms.back()->PlatformSpecificEncodingID = aEncodingID;
  return *fPlatforms.back();
}

TNamePlatformList* TNameList::GetNamePlatformList(uint16_t aPlatformID, uint16_t aEncodingID) const {
  TNamePlatformList* found = nullptr;
  for (const auto& p : fPlatforms)
    if (p->PlatformID == aPlatformID && p->PlatformSpecificEncodingID == aEncodingID)
      found = p.get();
  return found;
}

void TNameList::DeletePlatform(uint16_t aPlatformID, uint16_t aEncodingID) {
  if (TNamePlatformList* p = GetNamePlatformList(aPlatformID, aEncodingID))
    std::erase_if(fPlatforms, [&](const auto& q) { return q.get() == p; });
}

void TNameList::SetNameString(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID, uint16_t aNameID,
                              std::string_view aNameString) {
  TNamePlatformList* p = GetNamePlatformList(aPlatformID, aEncodingID);
  if (!p)
    p = &AddPlatform(aPlatformID, aEncodingID);
  p->SetNameStringEx(aLanguageID, aNameID, aNameString);
}

void TNameList::DeleteNameString(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID,
                                 uint16_t aNameID) {
  TNamePlatformList* p = GetNamePlatformList(aPlatformID, aEncodingID);
  if (!p)
    NameNotFound();
  p->DeleteNameString(aLanguageID, aNameID);
}

uint16_t TNameList::GetNextAvailableFontSpecificNameId() const {
  // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
  // condition would stay true. IDs up to 255 are left out, being reserved for standard meanings.
  for (uint32_t id = 256; id <= 0xFFFF; ++id) {
    const bool used = std::any_of(fPlatforms.begin(), fPlatforms.end(),
                                  [&](const auto& p) { return p->ContainsNameId(static_cast<uint16_t>(id)); });
    if (!used)
      return static_cast<uint16_t>(id);
  }
  RaiseFontException("No free name ID left");
}

// Writes to platforms already in the table and creates none. Macintosh gets the default-language
// text alone, under its language 0 (English), and an empty string if aNames has no default entry.
// Windows gets one string per language, except for IDs 18 and 20, which are not written there.
void TNameList::FromSingleNameList(const TSingleNameList& aNames, uint16_t aNameID) {
  for (const auto& p : fPlatforms) {
    if (p->PlatformID == 1) {
      p->SetNameStringEx(0, aNameID, aNames.DefaultName());
    } else if (p->PlatformID == 3 && aNameID != 18 && aNameID != 20) {
      for (int32_t i = 0; i < aNames.Count(); ++i)
        p->SetNameStringEx(static_cast<uint16_t>(aNames.Items(i).Language), aNameID, aNames.Items(i).Value);
    }
  }
}

// Finds a name ID whose strings equal aNames, so that equal names share one ID, or stores them
// under a new one. The comparison looks at a single Windows platform, 3/1 or else 3/0; without
// either, ids stays empty and a new ID is taken.
uint16_t TNameList::ForceNameString(const TSingleNameList& aNames, TValidNameIds aValidNameIds) {
  const TNamePlatformList* p = GetNamePlatformList(3, 1);
  if (!p)
    p = GetNamePlatformList(3, 0);
  std::vector<uint16_t> ids;
  if (p)
    for (int32_t l = 0; l < p->Count(); ++l)
      for (int32_t n = 0; n < p->Get(l).Count(); ++n) {
        const uint16_t id = p->Get(l).Get(n).NameID;
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
          ids.push_back(id);
      }
  // IDs below 256 have fixed meanings, so reuse is limited to those that fit the purpose: 2 and 17
  // are subfamily names, 6 is the PostScript name.
  auto allowed = [&](uint16_t id) {
    switch (aValidNameIds) {
    case vniAll: return true;
    case vniFontSpecific: return id > 255;
    case vniSubfamily: return id > 255 || id == 2 || id == 17;
    case vniPostScript: return id > 255 || id == 6;
    }
    return false;
  };
  for (uint16_t id : ids) {
    if (!allowed(id))
      continue;
    int32_t languages = 0;
    bool equal = true;
    for (int32_t l = 0; l < p->Count(); ++l) {
      std::string value;
      if (!p->Get(l).GetNameString(id, value))
        continue;
      ++languages;
      const TSingleName* name = aNames.FindName(p->Get(l).LanguageID);
      equal &= name && name->Value == value;
    }
    // Both tests are needed. For English "Bold" and German "Fett", an ID that holds only English
    // "Bold" passes the text comparison, but languages is 1 and aNames.Count() is 2, so it is not
    // reused.
    if (equal && languages == aNames.Count())
      return id;
  }
  const uint16_t id = GetNextAvailableFontSpecificNameId();
  FromSingleNameList(aNames, id);
  return id;
}

// --- TExtendedNameField(List) --------------------------------------------------------------

TExtendedNameField::TExtendedNameField(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID,
                                       uint16_t aNameID, std::u16string aEncoded)
    : PlatformSpecificEncodingID(aEncodingID), LanguageID(aLanguageID), NameID(aNameID),
      FNameString(std::move(aEncoded)), FPlatformID(aPlatformID) {
  Recalculate();
}

void TExtendedNameField::SetNameString(std::u16string aValue) {
  FNameString = std::move(aValue);
  Recalculate();
}

void TExtendedNameField::SetPlatformID(uint16_t aValue) {
  FPlatformID = aValue;
  Recalculate();
}

// Call only for a field with EmbeddedField set. EmbeddedOffset counts units, so it is doubled for
// two-byte text: unit 5 of a container at byte 40 gives 50. The container may itself be embedded,
// and the recursion adds up the offsets until it reaches a field with its own storage.
int32_t TExtendedNameField::GetEmbeddedFieldStringOffset() const {
  const int32_t own = EmbeddedOffset * (TwoByte() ? 2 : 1);
  const TExtendedNameField* e = EmbeddedField;
  return own + (e->EmbeddedField ? e->GetEmbeddedFieldStringOffset() : e->StringOffset);
}

TExtendedNameFieldList::TExtendedNameFieldList(const TNameList& aNameList) {
  for (int32_t p = 0; p < aNameList.Count(); ++p) {
    const TNamePlatformList& platform = aNameList.Get(p);
    for (int32_t l = 0; l < platform.Count(); ++l) {
      const TNameLanguageList& language = platform.Get(l);
      for (int32_t n = 0; n < language.Count(); ++n)
        AddExtendedNameField(platform.PlatformID, platform.PlatformSpecificEncodingID, language.LanguageID,
                             language.Get(n).NameID, language.Get(n).NameString);
    }
  }
}

void TExtendedNameFieldList::AddExtendedNameField(uint16_t aPlatformID, uint16_t aEncodingID, uint16_t aLanguageID,
                                                  uint16_t aNameID, std::string_view aNameString) {
  fFields.push_back(std::make_unique<TExtendedNameField>(aPlatformID, aEncodingID, aLanguageID, aNameID,
                                                         EncodeName(aPlatformID, aEncodingID, aNameString)));
}

void TExtendedNameFieldList::CalculateOffsets() {
  // Longest first, so a string is looked for only in strings at least as long. A container always
  // precedes what it contains, so the links point backwards and cannot form a loop.
  std::stable_sort(fFields.begin(), fFields.end(),
                   [](const auto& a, const auto& b) { return a->StringLength > b->StringLength; });
  for (size_t i = 0; i < fFields.size(); ++i) {
    TExtendedNameField& a = *fFields[i];
    for (size_t j = i + 1; j < fFields.size(); ++j) {
      TExtendedNameField& b = *fFields[j];
      // A field is linked once. Empty strings are left out because find would report a hit in any
      // string, and one-byte and two-byte texts do not share since their stored bytes differ.
      if (b.EmbeddedField || b.NameString().empty() || a.TwoByte() != b.TwoByte())
        continue;
      const size_t at = a.NameString().find(b.NameString());
      if (at != std::u16string::npos) {
        b.EmbeddedField = &a;
        b.EmbeddedOffset = static_cast<int32_t>(at);
      }
    }
  }
  // Records go out ordered by platform, encoding, language and name ID, as the OpenType format
  // requires. Sorting moves the unique_ptrs, not the fields, so the EmbeddedField pointers stay
  // valid.
  std::stable_sort(fFields.begin(), fFields.end(), [](const auto& a, const auto& b) {
    auto key = [](const TExtendedNameField& f) {
      return uint64_t{f.PlatformID()} << 48 | uint64_t{f.PlatformSpecificEncodingID} << 32 |
             uint64_t{f.LanguageID} << 16 | f.NameID;
    };
    return key(*a) < key(*b);
  });
  int64_t offset = 0;
  for (const auto& f : fFields) {
    if (f->EmbeddedField)
      continue;
    // Only fields with bytes of their own take up space: lengths 20 and 10 give offsets 0 and 20.
    // The 64-bit sum is capped at INT32_MAX rather than wrapped, so SaveToStream still sees an
    // offset above 0xFFFF and refuses it.
    f->StringOffset = static_cast<int32_t>(std::min<int64_t>(offset, INT32_MAX));
    offset += f->StringLength;
  }
}

// --- TTableName ------------------------------------------------------------------------------

TTableName::TTableName(std::string_view aTableTag) : TFontTable(aTableTag) {
  if (fTableTag != "name")
    RaiseFontExceptionFmt("Creating Fonttable %s with tag %s", {"TTableName", fTableTag});
}

void TTableName::LoadFromStream(TStream& aStream) { Load(aStream, false); }

void TTableName::LoadFromStreamLight(TStream& aStream) { Load(aStream, true); }

// Records that repeat a platform, encoding, language and name ID overwrite each other, so the last
// one read stays. The light form keeps just the family, style, full and PostScript names, with the
// preferred family and style.
void TTableName::Load(TStream& aStream, bool aLight) {
  Clear();
  // Every read below is checked against the stream's end first.
  const int64_t start = aStream.Position();
  const int64_t size = aStream.Size();
  auto fits = [&](int64_t at, int64_t count) { return at >= 0 && count >= 0 && at + count <= size; };
  if (!fits(start, 6))
    return;  // no header: an empty table
  const uint16_t format = ReadUInt16BE(aStream), count = ReadUInt16BE(aStream), stringOffset = ReadUInt16BE(aStream);
  if (format != 0 && !aLight)
    TWarningCollector::AddFmt("(Warning level: low) FormatSelector is supposed to be zero but is %d", {format});
  std::vector<uint8_t> bytes;
  // Records may share their strings, but thousands of records each pointing
  // at most of the table would decode gigabytes: the strings read are
  // bounded by a multiple of the table's size.
  const int64_t budget = 16 * (size - start) + (1 << 20);
  int64_t decoded = 0;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t record = start + 6 + 12 * i;
    if (!fits(record, 12))
      break;  // the records end with the stream
    // Each record is sought afresh because reading the previous string moved the stream.
    aStream.SetPosition(record);
    const uint16_t platformID = ReadUInt16BE(aStream), encodingID = ReadUInt16BE(aStream),
                   languageID = ReadUInt16BE(aStream), nameID = ReadUInt16BE(aStream);
    if (format != 0 && platformID > 4 && encodingID > 10 && nameID > 20)
      break;
    if (aLight && nameID != 1 && nameID != 2 && nameID != 4 && nameID != 6 && nameID != 16 && nameID != 17)
      continue;
    const uint16_t length = ReadUInt16BE(aStream);
    // String offsets are relative to the storage area, whose own offset is relative to the table
    // start.
    const int64_t at = start + stringOffset + ReadUInt16BE(aStream);
    if (!fits(at, length))
      continue;  // a string beyond the end is skipped
    // Counted before the bytes are read, so the record that crosses the limit is not decoded. A
    // table of 1000 bytes may yield 16 * 1000 + 1048576 = 1064576 bytes.
    decoded += length;
    if (decoded > budget) {
      TWarningCollector::AddFmt("name table strings exceed %d bytes: the records from %d on are skipped",
                                {budget, i});
      break;
    }
    bytes.resize(length);
    aStream.SetPosition(at);
    aStream.ReadBuffer(bytes.data(), length);
    SetNameString(platformID, encodingID, languageID, nameID, DecodeName(platformID, encodingID, bytes.data(), length));
  }
}

// Builds the whole table in memory and writes it with one call, so a table that is too large
// throws before anything reaches the stream. The name tree itself is not changed.
void TTableName::SaveToStream(TStream& aStream) {
  TExtendedNameFieldList fields(NameList);
  fields.CalculateOffsets();
  const size_t count = static_cast<size_t>(fields.Count());
  const size_t stringOffset = 6 + 12 * count;
  // Every 16-bit field must hold its value; a wrapped count, offset or
  // length would point other readers at the wrong bytes.
  int64_t storage = 0;
  for (size_t i = 0; i < count; ++i) {
    const TExtendedNameField& f = fields.Get(static_cast<int32_t>(i));
    const int64_t offset = f.EmbeddedField ? f.GetEmbeddedFieldStringOffset() : f.StringOffset;
    if (offset > 0xFFFF || f.StringLength > 0xFFFF)
      throw Exception(kTooLarge);
    if (!f.EmbeddedField)
      storage += f.StringLength;
  }
  // With 12 bytes per record this allows at most 5460 records (6 + 12 * 5460 = 65526), so the
  // count itself fits in 16 bits too.
  if (stringOffset > 0xFFFF)
    throw Exception(kTooLarge);

  std::vector<uint8_t> out(stringOffset + static_cast<size_t>(storage));
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v >> 8);
    out[at + 1] = static_cast<uint8_t>(v);
  };
  put16(0, 0);
  put16(2, static_cast<uint32_t>(count));
  put16(4, static_cast<uint32_t>(stringOffset));
  for (size_t i = 0; i < count; ++i) {
    const TExtendedNameField& f = fields.Get(static_cast<int32_t>(i));
    const size_t record = 6 + 12 * i;
    put16(record, f.PlatformID());
    put16(record + 2, f.PlatformSpecificEncodingID);
    put16(record + 4, f.LanguageID);
    put16(record + 6, f.NameID);
    put16(record + 8, static_cast<uint32_t>(f.StringLength));
    if (f.EmbeddedField) {
      put16(record + 10, static_cast<uint32_t>(f.GetEmbeddedFieldStringOffset()));
      continue;
    }
    put16(record + 10, static_cast<uint32_t>(f.StringOffset));
    size_t at = stringOffset + static_cast<size_t>(f.StringOffset);
    for (char16_t c : f.NameString()) {
      if (f.TwoByte()) {
        put16(at, c);
        at += 2;
      } else {
        out[at++] = static_cast<uint8_t>(c);
      }
    }
  }
  aStream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

TNamePlatformList* TTableName::GetPlatform(int32_t aPlatformID, int32_t aEncodingID) const {
  // Checked before the casts: -1 would otherwise become 65535 and could match a real entry. A
  // value out of range simply finds nothing.
  if (aPlatformID < 0 || aEncodingID < 0 || aPlatformID > 0xFFFF || aEncodingID > 0xFFFF)
    return nullptr;
  return NameList.GetNamePlatformList(static_cast<uint16_t>(aPlatformID), static_cast<uint16_t>(aEncodingID));
}

// Relabels the platform without touching its strings. As they are encoded at save time, 3/1
// changed to 3/3 is then written through code page 936.
void TTableName::ChangePlatform(uint16_t aPlatformID, uint16_t aSourceEncodingID, uint16_t aDestEncodingID) {
  if (TNamePlatformList* p = NameList.GetNamePlatformList(aPlatformID, aSourceEncodingID))
    p->PlatformSpecificEncodingID = aDestEncodingID;
}

void TTableName::RemoveEmptyLanguageLists() {
  for (int32_t p = 0; p < NameList.Count(); ++p) {
    TNamePlatformList& platform = NameList.Get(p);
    // Runs backwards because Delete shifts the lists after l. A platform left with no languages
    // stays.
    for (int32_t l = platform.Count() - 1; l >= 0; --l)
      if (platform.Get(l).Count() == 0)
        platform.Delete(l);
  }
}

// Adds the strings of aNameID from one chosen platform to aNames, which is not cleared. Windows
// with US English (1033) is preferred, then Macintosh Roman with English (0).
void TTableName::FillSingleNameList(TSingleNameList& aNames, uint16_t aNameID, bool aIsSymbol) const {
  const TNamePlatformList* chosen = nullptr;
  const TNamePlatformList* windows = GetPlatform(3, aIsSymbol ? 0 : 1);
  const TNamePlatformList* mac = GetPlatform(1, 0);
  std::string value;
  if (windows && windows->GetNameStringEx(1033, aNameID, value))
    chosen = windows;
  else if (mac && mac->GetNameStringEx(0, aNameID, value))
    chosen = mac;
  // Neither preferred place has the ID: pass 0 tries Windows platforms of any encoding, pass 1 the
  // others, and the first one containing the ID is taken.
  for (int pass = 0; pass < 2 && !chosen; ++pass)
    for (int32_t i = 0; i < NameList.Count() && !chosen; ++i) {
      const TNamePlatformList& p = NameList.Get(i);
      if ((p.PlatformID == 3) == (pass == 0) && p.ContainsNameId(aNameID))
        chosen = &p;
    }
  if (!chosen)
    return;
  for (int32_t l = 0; l < chosen->Count(); ++l) {
    const TNameLanguageList& language = chosen->Get(l);
    if (language.GetNameString(aNameID, value))
      aNames.ForceName(chosen->PlatformID == 3 ? language.LanguageID : kDefaultLanguage, value);
  }
}

// A string that is present but empty counts as found and ends the search.
std::string TTableName::GetBestNameString(bool aIsSymbol, uint16_t aNameID) const {
  std::string value;
  if (const TNamePlatformList* p = GetPlatform(3, aIsSymbol ? 0 : 1); p && p->GetNameStringEx(1033, aNameID, value))
    return value;
  // 18 and 20 never come from a platform other than Windows, the Macintosh
  // one included.
  const bool windowsOnly = aNameID == 18 || aNameID == 20;
  if (const TNamePlatformList* p = GetPlatform(1, 0); !windowsOnly && p && p->GetNameStringEx(0, aNameID, value))
    return value;
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1 && windowsOnly)
      break;
    for (int32_t i = 0; i < NameList.Count(); ++i) {
      const TNamePlatformList& p = NameList.Get(i);
      if ((p.PlatformID == 3) != (pass == 0))
        continue;
      for (int32_t l = 0; l < p.Count(); ++l)
        if (p.Get(l).GetNameString(aNameID, value))
          return value;
    }
  }
  return {};
}

// The Unicode encodings of Windows come first, then symbol and CJK ones, then Macintosh Roman;
// failing these, the first platform in the list. The result is null only when there are no
// platforms.
TNamePlatformList* TTableName::PreferredPlatform() const {
  static constexpr uint16_t kOrder[][2] = {{3, 1}, {3, 10}, {3, 0}, {3, 2}, {3, 3}, {3, 4}, {3, 5}, {3, 6}, {1, 0}};
  for (const auto& pe : kOrder)
    if (TNamePlatformList* p = NameList.GetNamePlatformList(pe[0], pe[1]))
      return p;
  return NameList.Count() > 0 ? &NameList.Get(0) : nullptr;
}

TAdditionalFontNameInfo TTableName::GetAdditionalFontNameInfoEx(int32_t aPrefPlatformID,
                                                                int32_t aPrefEncodingID) const {
  TAdditionalFontNameInfo info;
  const TNamePlatformList* p = GetPlatform(aPrefPlatformID, aPrefEncodingID);
  if (!p)
    p = PreferredPlatform();
  if (!p)
    return info;
  const TNameLanguageList* l = p->Count() == 1 ? &p->Get(0) : p->GetNameLanguageList(1033);
  if (!l)
    return info;
  const std::pair<uint16_t, std::string*> fields[] = {
      {16, &info.PreferredFamily}, {17, &info.PreferredSubfamily}, {3, &info.UniqueFontIdentifier},
      {0, &info.Copyright},        {7, &info.Trademark},           {5, &info.VersionString},
      {10, &info.Description},     {8, &info.FontManufacturerName}, {11, &info.FontVendorLink},
      {9, &info.FontDesigner},     {12, &info.FontDesignerLink},    {13, &info.LicenseAgreement},
      {14, &info.LicenseAgreementLink}};
  for (const auto& [id, target] : fields)
    l->GetNameString(id, *target);
  return info;
}

// Collects the names first and sets them on aItem at the end, so no setter is called for a name
// that was not found. With a Windows platform its US English strings have priority, then its other
// languages, then Macintosh Roman; otherwise the platforms are visited in list order.
void TTableName::AddFontNameInfo(TGeneralFontInfoItem& aItem, int32_t aPrefPlatformID,
                                 int32_t aPrefEncodingID) const {
  const TNamePlatformList* p = GetPlatform(aPrefPlatformID, aPrefEncodingID);
  if (!p)
    p = PreferredPlatform();
  if (!p)
    return;
  std::optional<std::string> fullName, fullWindows, family, style, prefFamily, prefStyle, postScript;
  // Fills only what is still unset, so the order of the calls is the order of priority. The
  // optionals separate a name not found from an empty one.
  auto fill = [&](const TNameLanguageList& l) {
    std::string v;
    if (l.GetNameString(4, v)) {
      if (!fullName)
        fullName = v;
      if (!fullWindows)
        fullWindows = v;
    }
    if (!family && l.GetNameString(1, v))
      family = v;
    if (!style && l.GetNameString(2, v))
      style = v;
    if (!prefFamily && l.GetNameString(16, v))
      prefFamily = v;
    if (!prefStyle && l.GetNameString(17, v))
      prefStyle = v;
  };
  auto fillPlatform = [&](const TNamePlatformList* platform) {
    // The four basic names decide whether to go on; a missing preferred name alone does not cause
    // a further platform to be read.
    if (!platform || (fullName && fullWindows && family && style))
      return;
    for (int32_t l = 0; l < platform->Count(); ++l)
      fill(platform->Get(l));
  };
  if (p->PlatformID == 3) {
    if (const TNameLanguageList* l = p->GetNameLanguageList(1033)) {
      std::string v;
      if (l->GetNameString(1, v))
        family = v;
      if (l->GetNameString(2, v))
        style = v;
      // Without ID 4 the full name is composed, "Sample" and "Bold" giving "Sample Bold".
      // fullWindows then stays unset, so a full name stored in another language can still supply
      // it.
      if (l->GetNameString(4, v))
        fullName = fullWindows = v;
      else if (family && style)
        fullName = *family + " " + *style;
      if (l->GetNameString(16, v))
        prefFamily = v;
      if (l->GetNameString(17, v))
        prefStyle = v;
      if (l->GetNameString(6, v))
        postScript = v;
    }
    fillPlatform(p);
    fillPlatform(GetPlatform(1, 0));
  } else {
    for (int32_t i = 0; i < NameList.Count(); ++i)
      fillPlatform(&NameList.Get(i));
  }
  if (fullName)
    aItem.SetFullFontName(*fullName);
  if (fullWindows)
    aItem.SetFullFontNameKnownByWindows(*fullWindows);
  if (family)
    aItem.SetFontFamilyName(*family);
  if (style)
    aItem.SetFontStyle(*style);
  if (prefFamily)
    aItem.SetPreferredFontFamilyName(*prefFamily);
  if (prefStyle)
    aItem.SetPreferredFontStyle(*prefStyle);
  // Must follow the setter above: for CFF fonts the PostScript name replaces the full name as the
  // one known by Windows. postScript is set only from the US English strings of a Windows
  // platform.
  if (aItem.FVFontType == fdtOpenTypeCFF && postScript)
    aItem.SetFullFontNameKnownByWindows(*postScript);
}

} // namespace qv::fontengine
