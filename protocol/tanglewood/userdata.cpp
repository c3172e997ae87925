/*
 * Turns four small request records into tagged blobs and back. Each Serialize writes its fields in
 * a fixed order into a fresh writer, and the matching DeSerialize reads them in that same order,
 * so a change to one has to be mirrored in the other. Id lists go through one shared pair of
 * helpers.
 */
#include "protocol/tanglewood/userdata.h"

#include "foundation/utils/serialization.h"

namespace qv {

namespace {

void WriteIdList(TBinarySerializer& aWriter, const TCardinalList& aList) {
  aWriter.WriteInteger(aList.Count());
  for (uint32_t id : aList)
    aWriter.WriteCardinal(id);
}

} // namespace

// Adds to aList without clearing it first, so a record that already holds ids keeps them when it
// is read into again.
void ReadIdList(TBinaryDeSerializer& aReader, TCardinalList& aList) {
  const uint32_t count = aReader.ReadCount(TBinaryDeSerializer::kMinFixedValueSize);
  for (uint32_t i = 0; i < count; ++i)
    aList.Add(aReader.ReadCardinal());
}

std::string TFontExportData::Serialize() const {
  TBinarySerializer writer;
  writer.WriteString(std::string_view(Filename));
  return writer.AsRawByteString();
}

void TFontExportData::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  Filename = reader.ReadString();
}

std::string TFontNoteData::Serialize() const {
  TBinarySerializer writer;
  WriteIdList(writer, FontIds);
  writer.WriteString(std::string_view(Note));
  return writer.AsRawByteString();
}

void TFontNoteData::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  ReadIdList(reader, FontIds);
  Note = reader.ReadString();
}

std::string TFontTagData::Serialize() const {
  TBinarySerializer writer;
  WriteIdList(writer, FontIds);
  writer.WriteString(std::string_view(Tags));
  return writer.AsRawByteString();
}

void TFontTagData::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  ReadIdList(reader, FontIds);
  Tags = reader.ReadString();
}

std::string TFontTagDataById::Serialize() const {
  TBinarySerializer writer;
  WriteIdList(writer, FontIds);
  // Nothing in the blob marks which list is which: only the order tells fonts from tags. An empty
  // list still writes its count of 0, which keeps the second list findable.
  WriteIdList(writer, TagIds);
  return writer.AsRawByteString();
}

void TFontTagDataById::DeSerialize(const void* aBuffer, std::size_t aSize) {
  TBinaryDeSerializer reader(aBuffer, aSize);
  ReadIdList(reader, FontIds);
  ReadIdList(reader, TagIds);
}

} // namespace qv
