/*
 * Builds font rows from a binary blob and keeps them current from change notifications. One reader
 * passes through the whole blob: the set takes the counts and skips the names, then each row's
 * constructor consumes its own values, leaving the reader at the next row.
 */
#include "desktop/client/types/fontinfoset.h"

#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/changenotifier.h"

namespace qv::desktop {

namespace {

// The fewest bytes of a column name ("a", the character, "|") and of a row
// (eleven values of at least three bytes each).
constexpr std::uint64_t kMinNameSize = TBinaryDeSerializer::kMinFixedValueSize;
// The 11 must match the number of reads in the row constructor. At three bytes a value, a row
// needs at least 33 bytes, which limits the row count a blob may claim.
constexpr std::uint64_t kMinRowSize = 11 * TBinaryDeSerializer::kMinFixedValueSize;

bool ReadFlag(TBinaryDeSerializer& aReader) { return aReader.ReadString() == "Y"; }

} // namespace

// The order of the reads is the wire order; moving one would put values into the wrong fields.
TFontInfoRow::TFontInfoRow(TBinaryDeSerializer& aReader) {
  FontId = aReader.ReadInteger();
  CollectionId = aReader.ReadInteger();
  Available = ReadFlag(aReader);
  Installed = ReadFlag(aReader);
  Loaded = ReadFlag(aReader);
  FoundryId = aReader.ReadInteger();
  Foundry = aReader.ReadString();
  Rating = aReader.ReadInteger();
  Grouped = ReadFlag(aReader);
  TagString = aReader.ReadString();
  HasTags = false;
  Comment = aReader.ReadString();
}

void TFontInfoRow::Update(const TChangeNotification& aNotification) {
  switch (aNotification.Field()) {
    case nfAvailable: Available = aNotification.Available(); break;
    case nfInstalled: Installed = aNotification.Installed(); break;
    case nfLoaded: Loaded = aNotification.Loaded(); break;
    case nfInstalledLoaded:
      Installed = aNotification.Installed();
      Loaded = aNotification.Loaded();
      break;
    case nfFoundry:
      FoundryId = aNotification.FoundryId();
      Foundry = aNotification.Foundry();
      break;
    case nfRating: Rating = aNotification.Rating(); break;
    case nfGrouped: Grouped = aNotification.Grouped(); break;
    // The new text holds ids again, so any names resolved earlier no longer count.
    case nfTags:
      TagString = aNotification.Tags();
      HasTags = false;
      TagsDirty = true;
      break;
    case nfComment: Comment = aNotification.Comment(); break;
    default: break;
  }
}

bool TFontInfoSet::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  const std::uint32_t columns = reader.ReadCount(kMinNameSize);
  const std::uint32_t rows = reader.ReadCount(kMinRowSize);
  // The names are read only to bring the reader to the first row.
  for (std::uint32_t c = 0; c < columns; ++c)
    reader.ReadString();
  // Rows are appended, so existing ones count too: 10 held and 5 arriving reserve 15.
  fRows.reserve(fRows.size() + rows);
  // A row is added only once its constructor has finished, so a failed read leaves no partial row
  // behind.
  for (std::uint32_t r = 0; r < rows; ++r)
    fRows.push_back(std::make_unique<TFontInfoRow>(reader));
  return true;
}

} // namespace qv::desktop
