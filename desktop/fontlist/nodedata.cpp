#include "desktop/fontlist/nodedata.h"

#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/changenotifier.h"

namespace qv::desktop {

namespace {

// The fewest bytes of a column name ("a", the character, "|") and of a row
// (eleven values of at least three bytes each).
constexpr std::uint64_t kMinNameSize = TBinaryDeSerializer::kMinFixedValueSize;
constexpr std::uint64_t kMinRowSize = 11 * TBinaryDeSerializer::kMinFixedValueSize;

// The flag texts compare exactly: only "Y" is true.
bool FlagText(TBinaryDeSerializer& aReader) { return aReader.ReadString() == "Y"; }

} // namespace

TFontInfoRow::TFontInfoRow(TBinaryDeSerializer& aReader) {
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
      HasTags = false;
      TagsDirty = true;
      break;
    case nfComment: Comment = aChange.Comment(); break;
    default: break;
  }
}

bool TFontInfoSet::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  const std::uint32_t columns = reader.ReadCount(kMinNameSize);
  const std::uint32_t rows = reader.ReadCount(kMinRowSize);
  for (std::uint32_t c = 0; c < columns; ++c)
    reader.ReadString();
  fRows.reserve(fRows.size() + rows);
  for (std::uint32_t r = 0; r < rows; ++r)
    fRows.push_back(std::make_unique<TFontInfoRow>(reader));
  return true;
}

TFontInfoRow* TFontInfoSet::Items(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    throw EFontInfoSetException("List index out of bounds (" + std::to_string(aIndex) + ")");
  return fRows[static_cast<std::size_t>(aIndex)].get();
}

TFontInfoRow* TFontInfoSet::FindByFontId(std::int32_t aFontId) const {
  for (const auto& row : fRows)
    if (row->FontId == aFontId)
      return row.get();
  return nullptr;
}

} // namespace qv::desktop
