/*
 * Decodes the dynamic rows of the font list from a binary blob, applies change notifications to
 * them, and reads typed values out of the static rows. TFontInfoSet::DeSerialize reads the header,
 * then builds the rows one after another from the same reader, so a row must consume exactly its
 * own values. Tag text arrives as ids and becomes names only when TagText is called; a tag change
 * in Update starts that cycle again. The TBasicFontInfo constructor joins the static and dynamic
 * row of a node in one descriptor.
 */
#include "desktop/fontlist/nodedata.h"

#include "foundation/rtl/unicode.h"
#include "foundation/utils/format.h"
#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/changenotifier.h"

namespace qv::desktop {

namespace {

// The flag texts compare exactly: only "Y" is true.
bool FlagText(TBinaryDeSerializer& aReader) { return aReader.ReadString() == "Y"; }

} // namespace

TFontInfoRow::TFontInfoRow(TBinaryDeSerializer& aReader) {
  // The reads run in wire order; swapping two of them would put values into the wrong fields and
  // misplace the reader for what follows.
  FontId = aReader.ReadInteger();
  CollectionId = aReader.ReadInteger();
  Available = FlagText(aReader);
  Installed = FlagText(aReader);
  Loaded = FlagText(aReader);
  FoundryId = aReader.ReadInteger();
  Foundry = aReader.ReadString();
  Rating = aReader.ReadInteger();
  Grouped = FlagText(aReader);
  TagString = aReader.ReadString();
  HasTags = false;
  Comment = aReader.ReadString();
}

void TFontInfoRow::Update(const TChangeNotification& aChange) {
  switch (aChange.Field()) {
  case nfAvailable: Available = aChange.Available(); break;
  case nfInstalled: Installed = aChange.Installed(); break;
  case nfLoaded: Loaded = aChange.Loaded(); break;
  case nfInstalledLoaded:
    Installed = aChange.Installed();
    Loaded = aChange.Loaded();
    break;
  case nfFoundry:
    FoundryId = aChange.FoundryId();
    Foundry = aChange.Foundry();
    break;
  case nfRating: Rating = aChange.Rating(); break;
  case nfGrouped: Grouped = aChange.Grouped(); break;
  case nfTags:
    TagString = aChange.Tags();
    // The new text holds ids again, so the next TagText call has to convert it.
    HasTags = false;
    TagsDirty = true;
    break;
  case nfComment: Comment = aChange.Comment(); break;
  default: break;
  }
}

// TagString holds ids while HasTags is false and the converted text afterwards; the flag keeps
// names from being converted as if they were ids. A call without a converter sets it too, so a
// converter passed later is used only after the next tag change.
const std::string& TFontInfoRow::TagText(const TTagTextConverter& aConverter) {
  if (!HasTags) {
    if (aConverter) {
      TagsDirty = aConverter(TagString, fTagIds);
    } else {
      // Without a tag manager the ids stay as they came.
      fTagIds.clear();
      TagsDirty = false;
    }
    // Set last, so that a converter that throws is tried again on the next call.
    HasTags = true;
  }
  return TagString;
}

bool TFontInfoSet::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  const std::int32_t columns = reader.ReadInteger();
  // Each row takes at least eleven values of the smallest kind.
  const std::uint32_t rows = reader.ReadCount(TBinaryDeSerializer::kMinFixedValueSize * 11);
  // The column names are read only to move past them: rows are decoded by position, not by name.
  for (std::int32_t i = 0; i < columns; ++i)
    reader.ReadString();
  fRows.reserve(fRows.size() + rows);
  for (std::uint32_t i = 0; i < rows; ++i)
    fRows.push_back(std::make_unique<TFontInfoRow>(reader));
  return true;
}

// The set keeps ownership. Rows are allocated singly, so the pointer survives later additions but
// not Clear.
TFontInfoRow* TFontInfoSet::Items(int aIndex) const {
  if (aIndex < 0 || static_cast<std::size_t>(aIndex) >= fRows.size())
    throw EFontInfoSetException(SafeFormat("List index out of bounds (%d)", {aIndex}));
  return fRows[static_cast<std::size_t>(aIndex)].get();
}

// Linear search; with duplicate ids the first row wins.
TFontInfoRow* TFontInfoSet::FindByFontId(std::int32_t aFontId) const {
  for (const auto& row : fRows)
    if (row->FontId == aFontId)
      return row.get();
  return nullptr;
}

// With both groupings the levels run category, family, font; with categories alone, level 1 is
// already a font.
TNodeKind NodeKindAt(int aLevel, bool aCategorization, bool aFamilyGrouping) {
  if (aLevel == 0)
    return aCategorization ? nkCategory : aFamilyGrouping ? nkFamily : nkFont;
  if (aLevel == 1 && aCategorization && aFamilyGrouping)
    return nkFamily;
  return nkFont;
}

std::int32_t StaticInt(const TDBRow& aRow, int aColumn) {
  const TDBField* field = aRow.GetFieldByIndex(aColumn);
  // The common case read here: sorts read millions of these.
  if (field->DataType() == ddtInteger && field->Size() == 4) {
    const std::uint8_t* b = field->AsBlob();
    // Little-endian: bytes 90 01 00 00 (hex) give 400.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                                     static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
  }
  return field->IsNull() ? 0 : static_cast<std::int32_t>(field->AsInt64());
}

std::string StaticText(const TDBRow& aRow, int aColumn) { return RowText(aRow, aColumn); }

bool TText16::operator==(std::u16string_view aText) const {
  if (aText.size() != fLength)
    return false;
  for (std::size_t i = 0; i < fLength; ++i)
    if ((*this)[i] != aText[i])
      return false;
  return true;
}

TText16 StaticText16(const TDBRow& aRow, int aColumn) {
  const TDBField* field = aRow.GetFieldByIndex(aColumn);
  if (field->DataType() != ddtString || field->Size() < 2)
    return {};
  // Size counts bytes, two to a unit; an odd last byte is dropped, so 5 bytes give 2 units.
  return {field->AsBlob(), field->Size() / 2};
}

char16_t StaticFlag(const TDBRow& aRow, int aColumn) {
  const TText16 text = StaticText16(aRow, aColumn);
  // A longer text gives '?', so "Yes" does not pass for 'Y'.
  return text.size() == 1 ? text[0] : (text.empty() ? u'\0' : u'?');
}

} // namespace qv::desktop

// The descriptor a node hands out is made here, where the node data is known.
qv::desktop::TBasicFontInfo::TBasicFontInfo(const TNodeInfo& aNode) {
  // Either row may be null; its part of the descriptor is then left unassigned here.
  if (aNode.Info != nullptr) {
    fCollectionId = aNode.Info->CollectionId;
    fFontId = aNode.Info->FontId;
    fLoaded = aNode.Info->Loaded;
  }
  if (aNode.Data != nullptr) {
    const TDBRow& row = *aNode.Data;
    fFullFontName = Utf8ToUtf16(StaticText(row, scFullFontName));
    fFamilyName = Utf8ToUtf16(StaticText(row, scFamily));
    fFontType = static_cast<TFontType>(StaticInt(row, scFontType));
    fIsItalic = StaticFlag(row, scItalic) == u'Y';
    fWeight = StaticInt(row, scWeight);
  }
}
