/*
 * Converts font operation data between memory and its packet layouts, in both directions. Two
 * packets have a fixed layout: little-endian integers at set offsets, a length, then that many
 * bytes and a closing zero which the length leaves out. The lists go through the binary serializer
 * instead, where writer and reader must agree on the order of the fields, so a change on one side
 * needs the same change on the other.
 */
#include "protocol/qvlmxapi/nodes/fontoperator.h"

#include "foundation/utils/serialization.h"
#include "platform/byteorder.h"

namespace qv {

// On false aPacket is left untouched. On success Data is a view into aPayload, so the payload's
// bytes must outlive every use of it.
bool TFontOperatorPacket::Read(std::span<const std::uint8_t> aPayload, TFontOperatorPacket& aPacket) {
  if (aPayload.size() < kHeaderSize)
    return false;
  const std::uint8_t* p = aPayload.data();
  const std::uint32_t size = platform::GetLE32(p + 13);
  // The header check above keeps this subtraction from wrapping below zero. Bytes beyond the
  // stated size are accepted, among them the closing zero that Build adds.
  if (size > aPayload.size() - kHeaderSize)
    return false;
  aPacket.RequestId = static_cast<std::int32_t>(platform::GetLE32(p));
  aPacket.SessionId = static_cast<std::int32_t>(platform::GetLE32(p + 4));
  aPacket.Operation = platform::GetLE32(p + 8);
  aPacket.DataType = p[12];
  aPacket.Data = aPayload.subspan(kHeaderSize, size);
  return true;
}

std::string TFontOperatorPacket::Build(std::int32_t aRequestId, std::int32_t aSessionId, std::uint32_t aOperation,
                                       std::uint8_t aDataType, std::string_view aData) {
  // With 5 bytes of data the length field says 5 while the payload holds kHeaderSize + 6 bytes,
  // the last one zero.
  std::string payload(kHeaderSize + aData.size() + 1, '\0');
  auto* p = reinterpret_cast<std::uint8_t*>(payload.data());
  platform::PutLE32(p, static_cast<std::uint32_t>(aRequestId));
  platform::PutLE32(p + 4, static_cast<std::uint32_t>(aSessionId));
  platform::PutLE32(p + 8, aOperation);
  p[12] = aDataType;
  platform::PutLE32(p + 13, static_cast<std::uint32_t>(aData.size()));
  payload.replace(kHeaderSize, aData.size(), aData);
  return payload;
}

std::string SerializeStringList(const std::vector<std::string>& aItems) {
  TBinarySerializer writer;
  writer.WriteShortInt(1);
  writer.WriteInteger(static_cast<std::int32_t>(aItems.size()));
  // An empty column name fills the place that DeSerializeStringList reads and drops before the
  // rows.
  writer.WriteString(std::string_view());
  for (const std::string& item : aItems)
    writer.WriteString(std::string_view(item));
  return writer.AsRawByteString();
}

void DeSerializeStringList(const void* aData, std::size_t aSize, std::vector<std::string>& aItems) {
  TBinaryDeSerializer reader(aData, aSize);
  if (reader.ReadInteger() != 1)
    TRemoteFontOpList::RaiseError("TStringList can have only 1 column");
  // Each row takes at least a String header and its terminator.
  const std::uint32_t rows = reader.ReadCount(TBinaryDeSerializer::kMinValueSize);
  reader.ReadString();  // the column name
  // Rows are appended, so earlier contents of aItems stay, and so do the rows already read if a
  // later one raises.
  for (std::uint32_t i = 0; i < rows; ++i)
    aItems.push_back(reader.ReadString());
}

// Writes one item in the order DeSerialize reads it; the item count that starts the list is left
// to the caller.
void WriteRemoteFontOpItem(TBinarySerializer& aWriter, std::int32_t aFontId, std::uint32_t aStatus,
                           TFontOperationFlags aFlags, std::string_view aOldPath, std::string_view aNewPath,
                           std::string_view aPath1, std::string_view aBlob1, std::string_view aPath2,
                           std::string_view aBlob2) {
  aWriter.WriteInteger(aFontId);
  aWriter.WriteInteger(static_cast<std::int32_t>(aStatus));
  aWriter.WriteInteger(aFlags.Bits());
  aWriter.WriteString(aOldPath);
  aWriter.WriteString(aNewPath);
  if (!aFlags.Has(fifSaveResource))
    return;
  // The second path alone decides the file count: with aPath2 empty, aBlob2 is not written.
  const bool two = !aPath2.empty();
  aWriter.WriteShortInt(two ? 2 : 1);
  aWriter.WriteString(aPath1);
  // The size goes out ahead of the block because DeSerialize compares it with the length of the
  // block it gets.
  aWriter.WriteCardinal(static_cast<std::uint32_t>(aBlob1.size()));
  aWriter.WriteData(aBlob1.data(), aBlob1.size());
  if (two) {
    aWriter.WriteString(aPath2);
    aWriter.WriteCardinal(static_cast<std::uint32_t>(aBlob2.size()));
    aWriter.WriteData(aBlob2.data(), aBlob2.size());
  }
}

// Items is not cleared first, and after a false result it keeps the items completed before the
// failure.
bool TRemoteFontOpList::DeSerialize(const void* aBuffer, std::size_t aSize) {
  try {
    TBinaryDeSerializer reader(aBuffer, aSize);
    // The five base fields take at least 3 + 3 + 3 + 6 + 6 bytes.
    const std::uint32_t count = reader.ReadCount(21);
    for (std::uint32_t i = 0; i < count; ++i) {
      auto item = std::make_unique<TRemoteFontOpItem>();
      item->fFontOpId = reader.ReadInteger();
      item->fStatus = static_cast<std::uint32_t>(reader.ReadInteger());
      item->fOpFlags = TFontOperationFlags(static_cast<std::uint16_t>(reader.ReadInteger()));
      item->fOldPath = reader.ReadString();
      item->fNewPath = reader.ReadString();
      if (item->fOpFlags.Has(fifSaveResource)) {
        const std::int32_t files = reader.ReadInteger();
        if (files != 1 && files != 2)
          RaiseError("DeSerialize: %d files in one item", {files});
        const auto readFile = [&](std::string& aPath, std::string& aBlob) {
          aPath = reader.ReadString();
          const std::int32_t size = reader.ReadInteger();
          // The announced size is tested before the block is read: 500 announced with 200 bytes
          // remaining raises here.
          if (size < 0 || static_cast<std::uint64_t>(size) > reader.Remaining())
            RaiseError("InternalRead: Insufficient data available");
          aBlob = reader.ReadDataBlock();
          if (aBlob.size() != static_cast<std::size_t>(size))
            RaiseError("DeSerialize: a data block of %u bytes where %d were announced", {aBlob.size(), size});
        };
        readFile(item->fPath1, item->fBlob1);
        if (files == 2)
          readFile(item->fPath2, item->fBlob2);
      }
      // An item joins the list once all its fields are read; one cut short is freed by its
      // unique_ptr.
      Items.push_back(std::move(item));
    }
    return true;
  } catch (const Exception&) {
    return false;
  }
}

std::string TRemoteFontOpList::Serialize() const {
  TBinarySerializer writer;
  writer.WriteInteger(static_cast<std::int32_t>(Items.size()));
  for (const auto& item : Items) {
    writer.WriteInteger(item->fFontOpId);
    writer.WriteInteger(static_cast<std::int32_t>(item->fStatus));
    writer.WriteInteger(item->fOpFlags.Bits());
    writer.WriteString(std::string_view(item->fOldPath));
    writer.WriteString(std::string_view(item->fNewPath));
  }
  return writer.AsRawByteString();
}

// A list of 10 bytes gives a payload of 19: the id at 0, the size 10 at 4, the text from 8 and the
// zero at 18.
TQVLMXCommandRef BuildSessionWorkPacket(std::uint32_t aRequestId, std::string_view aList) {
  const auto size = static_cast<std::uint32_t>(aList.size());
  TQVLMXCommandRef packet(TQVLMXCommand::Create(8 + size + 1));
  std::uint8_t* p = packet->MutablePayload().data();
  platform::PutLE32(p, aRequestId);
  platform::PutLE32(p + 4, size);
  std::copy(aList.begin(), aList.end(), p + 8);
  p[8 + size] = 0;
  return packet;
}

bool ReadSessionWorkPacket(const TQVLMXCommand& aCommand, std::uint32_t& aRequestId, std::string_view& aList) {
  // The first eight bytes must exist before the size among them can be read. Both outputs stay
  // unchanged on false.
  if (!aCommand.HasPayload(0, 8))
    return false;
  const std::uint32_t size = aCommand.ReadUInt32(4);
  if (!aCommand.HasPayload(8, size))
    return false;
  aRequestId = aCommand.ReadUInt32(0);
  // The view points into the command's payload, so the caller must keep aCommand alive while using
  // aList.
  aList = std::string_view(reinterpret_cast<const char*>(aCommand.Payload().data()) + 8, size);
  return true;
}

} // namespace qv
