/*
 * Keeps a font's tables in a list sorted by tag, with one table per tag, and holds the loading
 * code of two table classes. Lookups go through IndexOf and removals by index or name through
 * Extract, which hands ownership to the caller. A second list records a preferred order with plain
 * pointers into the first, so removing tables clears it and InitialisePreferredTableOffsetOrder
 * has to run again afterwards.
 */
#include "fontengine/tables/fonttables.h"

#include "fontengine/base/streams.h"
#include "fontengine/base/textlines.h"
#include "foundation/rtl/unicode.h"
#include "foundation/streams/substream.h"

#include <algorithm>

namespace qv::fontengine {

void CheckTableTag(std::string_view aClassName, std::string_view aOwnTag, std::string_view aGivenTag) {
  if (!SameTag(aOwnTag, aGivenTag))
    RaiseFontExceptionFmt("Creating Fonttable %s with tag %s", {std::string(aClassName), std::string(aGivenTag)});
}

// --- TFontTables ----------------------------------------------------------------

int32_t TFontTables::IndexOf(std::string_view aTableTag) const {
  // Both sides are normalised, so callers may pass any spelling that normalises to the same tag.
  const TTag tag = NormalizeTag(aTableTag);
  for (size_t i = 0; i < fTables.size(); ++i)
    if (NormalizeTag(fTables[i]->TableTag()) == tag)
      return static_cast<int32_t>(i);
  return -1;
}

void TFontTables::Add(std::unique_ptr<TFontTable> aTable) {
  const TTag tag = NormalizeTag(aTable->TableTag());
  // Defaults to the end, for a tag greater than all present. Adding "glyf" to "cmap" and "head"
  // stops at "head" and inserts at 1. A duplicate raises before the list changes.
  size_t at = fTables.size();
  for (size_t i = 0; i < fTables.size(); ++i) {
    const TTag other = NormalizeTag(fTables[i]->TableTag());
    if (other == tag)
      RaiseError("Table %s already exists!", {tag});
    if (other > tag) {  // std::string compares bytes unsigned
      at = i;
      break;
    }
  }
  fTables.insert(fTables.begin() + static_cast<std::ptrdiff_t>(at), std::move(aTable));
}

TFontTable* TFontTables::TableByName(std::string_view aTableTag) const {
  const int32_t i = IndexOf(aTableTag);
  return i < 0 ? nullptr : fTables[size_t(i)].get();
}

void TFontTables::DeleteTableByName(std::string_view aTableTag) {
  const int32_t i = IndexOf(aTableTag);
  if (i >= 0)
    Delete(i);
}

std::unique_ptr<TFontTable> TFontTables::ExtractTableByName(std::string_view aTableTag) {
  const int32_t i = IndexOf(aTableTag);
  return i < 0 ? nullptr : Extract(i);
}

// The returned pointer is discarded, which destroys the table.
void TFontTables::Delete(int32_t aIndex) { Extract(aIndex); }

std::unique_ptr<TFontTable> TFontTables::Extract(int32_t aIndex) {
  // The bounds check in at() throws for a bad index before anything is erased.
  auto table = std::move(fTables.at(size_t(aIndex)));
  fTables.erase(fTables.begin() + aIndex);
  // The order must not keep a pointer to a table that left the directory.
  fPreferredOrder.Clear();
  return table;
}

void TFontTables::RemoveEmptyTables() {
  std::erase_if(fTables, [](const std::unique_ptr<TFontTable>& t) { return t->IsEmpty(); });
  fPreferredOrder.Clear();
}

void TFontTables::Clear() {
  fPreferredOrder.Clear();
  fTables.clear();
}

void TFontTables::InitialisePreferredTableOffsetOrder(const std::vector<std::string>& aTags) {
  fPreferredOrder.Clear();
  std::vector<bool> placed(fTables.size(), false);
  auto place = [&](size_t i) {
    placed[i] = true;
    fPreferredOrder.Add({fTables[i].get(), static_cast<int16_t>(i)});
  };
  // Tags from the caller are compared as given, so they must already be in normalised form. For
  // cmap, glyf and head with the single tag "head", the order becomes head, cmap, glyf with
  // indexes 2, 0, 1. Unknown or repeated tags place nothing.
  for (const auto& text : aTags)
    for (size_t i = 0; i < fTables.size(); ++i)
      if (!placed[i] && NormalizeTag(fTables[i]->TableTag()) == text)
        place(i);
  for (size_t i = 0; i < fTables.size(); ++i)
    if (!placed[i])
      place(i);
}

// --- TTableOTBase -------------------------------------------------------------------

void TTableOTBase::LoadFromStream(TStream& aStream) {
  fData.Clear();
  aStream.SetPosition(0);
  fData.CopyFrom(aStream, aStream.Size());
  fData.SetPosition(0);
}

void TTableOTBase::SaveToStream(TStream& aStream) {
  if (fData.Size() > 0)
    aStream.WriteBuffer(fData.Memory(), fData.Size());
}

void TTableOTBase::CopyFrom(TStream& aStream, int64_t aLength) {
  const int64_t start = aStream.Position();
  if (aLength < 0 || aLength > StreamRemaining(aStream) || start > UINT32_MAX)
    TStream::RaiseError("Stream read error");
  // LoadFromStream seeks to 0 and takes the whole stream, so the window makes the wanted bytes
  // look like a stream of their own. The call is virtual, so a derived class reads them with its
  // own loader.
  TSubStream window(aStream, static_cast<uint32_t>(start), static_cast<uint32_t>(aLength));
  LoadFromStream(window);
}

// --- TTableTSIV ---------------------------------------------------------------------

void TTableTSIV::LoadFromStream(TStream& aStream) {
  fData.clear();
  aStream.SetPosition(0);
  // Zeroed so that a stream shorter than 2 bytes matches neither mark.
  uint8_t mark[2] = {0, 0};
  aStream.Read(mark, 2);
  const bool little = mark[0] == 0xFF && mark[1] == 0xFE, big = mark[0] == 0xFE && mark[1] == 0xFF;
  std::string text;
  if (little || big) {
    // UTF-16 after its byte-order mark.
    std::u16string units;
    // Works in whole units; an odd last byte is left out.
    for (int64_t left = StreamRemaining(aStream); left >= 2; left -= 2)
      units += static_cast<char16_t>(little ? ReadUInt16(aStream) : ReadUInt16BE(aStream));
    text = Utf16ToUtf8(units);
  } else {
    aStream.SetPosition(0);
    const std::string raw = ReadStreamText(aStream);  // a UTF-8 mark is dropped
    aStream.SetPosition(0);
    // A dropped mark shows only in the length: 7 bytes of text from a 10-byte stream mean it was
    // there.
    const bool utf8 = aStream.Size() >= 3 && raw.size() + 3 == size_t(aStream.Size());
    // Without a mark the text is in the system's code page.
    text = utf8 ? raw : ReadAnsiChars(aStream, static_cast<int32_t>(std::min<int64_t>(aStream.Size(), INT32_MAX)));
  }
  ForEachLine(text, [this](std::string_view aLine) { fData.emplace_back(aLine); });
}

} // namespace qv::fontengine
