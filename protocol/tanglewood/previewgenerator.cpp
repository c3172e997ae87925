/*
 * Turns previews and lists of them into tagged bytes and back, and frames such bytes as a packet
 * payload. The overloads for strings and buffers only set up a serializer or reader; the ones that
 * take a serializer or reader handle the fields. The three list writers share WriteList, so
 * SerializedSize matches what SerializeInto writes as long as the list does not change between the
 * two calls.
 */
#include "protocol/tanglewood/previewgenerator.h"

#include "foundation/utils/serialization.h"
#include "protocol/tanglewood/blockserializer.h"

namespace qv {

void TFontPreview::Serialize(TBinarySerializer& aSerializer) const {
  aSerializer.WriteInteger(fCollectionId);
  aSerializer.WriteBoolean(fByPath);
  // fByPath alone picks the form: a blob that is set beside a path is not written.
  if (fByPath) {
    aSerializer.WriteString(std::string_view(fResPath));
    return;
  }
  aSerializer.WriteInteger(static_cast<std::int32_t>(fResBlob.size()));
  aSerializer.WriteData(fResBlob.data(), fResBlob.size());
}

std::string TFontPreview::Serialize() const {
  TBinarySerializer serializer;
  Serialize(serializer);
  return serializer.AsRawByteString();
}

void TFontPreview::DeSerialize(TBinaryDeSerializer& aDeserializer) {
  fCollectionId = aDeserializer.ReadInteger();
  fByPath = aDeserializer.ReadBoolean();
  // Both sources are emptied first, so an object that is read into again keeps nothing of its
  // earlier file.
  fResBlob.clear();
  fResPath.clear();
  if (fByPath) {
    fResPath = aDeserializer.ReadString();
    return;
  }
  const std::uint32_t size = aDeserializer.ReadCardinal();
  std::string bytes = aDeserializer.ReadDataBlock();
  // The block carries its own length, which must agree with the size read before it. On a mismatch
  // the id is already set but the blob stays empty.
  if (bytes.size() != size)
    RaiseError("Preview of collection %d: data block of %d bytes where %d were announced",
               {fCollectionId, static_cast<std::int64_t>(bytes.size()), size});
  fResBlob = std::move(bytes);
}

void TFontPreview::DeSerialize(std::string_view aString) { DeSerialize(aString.data(), aString.size()); }

void TFontPreview::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  DeSerialize(reader);
}

namespace {

void WriteList(const TFontPreviewList& aList, TBinarySerializer& aSerializer) {
  aSerializer.WriteInteger(static_cast<std::int32_t>(aList.size()));
  for (const auto& preview : aList)
    preview->Serialize(aSerializer);
}

} // namespace

std::string TFontPreviewList::Serialize() const {
  TBinarySerializer serializer;
  WriteList(*this, serializer);
  return serializer.AsRawByteString();
}

std::size_t TFontPreviewList::SerializedSize() const {
  // Runs the real writer against a counter, so a change to the wire form needs no second size
  // formula.
  TCountingSerializer counter;
  WriteList(*this, counter);
  return static_cast<std::size_t>(counter.Counted());
}

void TFontPreviewList::SerializeInto(void* aBuffer, std::size_t aSize) const {
  TBlockSerializer writer(aBuffer, aSize);
  WriteList(*this, writer);
  writer.Finish();
}

void TFontPreviewList::DeSerialize(std::string_view aString) { DeSerialize(aString.data(), aString.size()); }

void TFontPreviewList::DeSerialize(const void* aBuffer, std::size_t aSize) {
  // A private copy: the caller's block may go while the list is read.
  TBinaryDeSerializer reader(std::string(static_cast<const char*>(aBuffer), aSize));
  // Every preview takes at least an Integer and a Boolean (9 bytes).
  const std::uint32_t count = reader.ReadCount(9);
  for (std::uint32_t i = 0; i < count; ++i) {
    // A preview joins the list only once it is read in full; one that fails midway is freed by its
    // unique_ptr.
    auto preview = std::make_unique<TFontPreview>();
    preview->DeSerialize(reader);
    push_back(std::move(preview));
  }
}

std::string TPreviewGeneratorPacket::Build(std::int32_t aRequestId, std::string_view aData) {
  // The zero fill also supplies the closing zero byte: 3 data bytes make a payload of 8 + 3 + 1 =
  // 12.
  std::string payload(kHeadSize + aData.size() + 1, '\0');
  // Unsigned, so that the shifts below are plain bit moves for a negative id too.
  const auto id = static_cast<std::uint32_t>(aRequestId);
  const auto size = static_cast<std::uint32_t>(aData.size());
  for (int i = 0; i < 4; ++i) {
    // Lowest byte first, whatever the machine's own order: id 258 (0x102) becomes the bytes 2, 1,
    // 0, 0.
    payload[static_cast<std::size_t>(i)] = static_cast<char>(id >> (8 * i));
    payload[static_cast<std::size_t>(4 + i)] = static_cast<char>(size >> (8 * i));
  }
  payload.replace(kHeadSize, aData.size(), aData);
  return payload;
}

} // namespace qv
