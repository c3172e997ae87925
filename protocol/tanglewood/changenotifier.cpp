/*
 * Writes and reads lists of font change records. A record goes out as font id, field selector and
 * then only the values that selector calls for, so the two switches must stay in step: a value
 * written but not read would shift everything after it. Reading goes through the record's setters,
 * which restore the selector along with the value.
 */
#include "protocol/tanglewood/changenotifier.h"

#include "foundation/utils/serialization.h"

namespace qv {

TChangeNotification& TChangeNotificationList::Add(int32_t aFontId) {
  fItems.push_back(std::make_unique<TChangeNotification>(aFontId));
  return *fItems.back();
}

std::string TChangeNotificationList::Serialize() const {
  TBinarySerializer writer;
  writer.WriteInteger(static_cast<int32_t>(fItems.size()));
  for (const auto& item : fItems) {
    writer.WriteInteger(item->FontId());
    writer.WriteShortInt(static_cast<int8_t>(item->Field()));
    switch (item->Field()) {
    // These four share one stored flag, which Available() returns whatever the selector is.
    case nfAvailable:
    case nfInstalled:
    case nfLoaded:
    case nfGrouped:
      writer.WriteBoolean(item->Available());
      break;
    case nfInstalledLoaded:
      writer.WriteBoolean(item->Installed());
      writer.WriteBoolean(item->Loaded());
      break;
    case nfFoundry:
      writer.WriteInteger(item->FoundryId());
      writer.WriteString(item->Foundry());
      break;
    case nfRating:
      writer.WriteInteger(item->Rating());
      break;
    case nfTags:
    // Tags() returns the comment here, since both setters fill the same string.
    case nfComment:
      writer.WriteString(item->Tags());
      break;
    case nfUnknown:
    case nfResources:
      break;
    }
  }
  return writer.AsRawByteString();
}

void TChangeNotificationList::DeSerialize(const void* aData, std::size_t aSize) {
  TBinaryDeSerializer reader(aData, aSize);
  // The fewest bytes of one record: its font id and selector.
  const uint32_t count = reader.ReadCount(6 + TBinaryDeSerializer::kMinFixedValueSize);
  fItems.reserve(fItems.size() + count);
  for (uint32_t i = 0; i < count; ++i) {
    auto item = std::make_unique<TChangeNotification>(reader.ReadInteger());
    // Only the low seven bits choose the case: -126 is read as 2, nfInstalled.
    const int32_t selector = reader.ReadInteger() & 0x7F;
    switch (selector) {
    case nfAvailable: item->SetAvailable(reader.ReadBoolean()); break;
    case nfInstalled: item->SetInstalled(reader.ReadBoolean()); break;
    case nfLoaded: item->SetLoaded(reader.ReadBoolean()); break;
    case nfGrouped: item->SetGrouped(reader.ReadBoolean()); break;
    case nfInstalledLoaded: {
      // Read in its own statement because C++ does not fix the order in which arguments are
      // evaluated; the foundry id below needs the same.
      const bool installed = reader.ReadBoolean();
      item->SetInstalledLoaded(installed, reader.ReadBoolean());
      break;
    }
    case nfFoundry: {
      const int32_t id = reader.ReadInteger();
      item->SetFoundry(id, reader.ReadString());
      break;
    }
    case nfRating: item->SetRating(reader.ReadInteger()); break;
    case nfTags: item->SetTags(reader.ReadString()); break;
    case nfComment: item->SetComment(reader.ReadString()); break;
    case nfResources: item->SetResources(); break;
    default: break;  // nothing to read; the record keeps nfUnknown
    }
    // Added only once fully decoded, so a read error drops the unfinished record.
    fItems.push_back(std::move(item));
  }
}

} // namespace qv
