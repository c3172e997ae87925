#pragma once
// What a client needs to draw a font: the font's file, as a path it can
// open or as the file's bytes. The previews of one request travel in the
// tagged serialised form, written by the service and read by the client
// with the same code:
//
//   preview   Integer CollectionId, Boolean ByPath, then String ResPath
//             (ByPath) or Integer ResSize and a data block of ResSize bytes
//   list      Integer count, then each preview in list order
//
// A preview the service could not deliver is written like any other: with
// ByPath and an empty path, or with size 0 and an empty block.
//
// PREQ and PRDY share one payload layout: RequestId (int32 at 0), DataSize
// (uint32 at 4), DataSize bytes from 8 (PREQ: the collection id list,
// PRDY: the serialised preview list), one zero byte.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TBinaryDeSerializer;
class TBinarySerializer;

QV_DECLARE_EXCEPTION(EFontPreviewException, Exception);

class TFontPreview : public TObjectEx {
  QV_OBJECT(TFontPreview, EFontPreviewException)

public:
  TFontPreview() = default;

  std::int32_t CollectionId() const { return fCollectionId; }
  void SetCollectionId(std::int32_t aValue) { fCollectionId = aValue; }
  // The file's bytes; empty when the preview carries a path or nothing.
  const std::string& ResBlob() const { return fResBlob; }
  std::uint32_t ResSize() const { return static_cast<std::uint32_t>(fResBlob.size()); }
  void SetResBlob(std::string aBytes) { fResBlob = std::move(aBytes); }
  const std::string& ResPath() const { return fResPath; }
  void SetResPath(std::string aPath) { fResPath = std::move(aPath); }
  bool ByPath() const { return fByPath; }
  void SetByPath(bool aValue) { fByPath = aValue; }

  void Serialize(TBinarySerializer& aSerializer) const;
  std::string Serialize() const;
  // Reads one preview; a data block whose length is not the size before it
  // raises the reader's error.
  void DeSerialize(TBinaryDeSerializer& aDeserializer);
  void DeSerialize(std::string_view aString);
  void DeSerialize(const void* aBuffer, std::size_t aSize);

private:
  std::int32_t fCollectionId = 0;
  std::string fResBlob;
  std::string fResPath;
  bool fByPath = false;
};

class TFontPreviewList : public std::vector<std::unique_ptr<TFontPreview>> {
public:
  std::string Serialize() const;
  // The same bytes written straight into a caller's block of
  // SerializedSize() bytes: a list of font files is megabytes long, and the
  // reply that carries it need not be copied from another block.
  std::size_t SerializedSize() const;
  void SerializeInto(void* aBuffer, std::size_t aSize) const;
  // Appends the previews of a serialised list; read errors raise the
  // reader's exception (the previews read before stay in the list).
  void DeSerialize(std::string_view aString);
  void DeSerialize(const void* aBuffer, std::size_t aSize);
};

// The PREQ/PRDY payload.
struct TPreviewGeneratorPacket {
  static constexpr std::size_t kHeadSize = 8;
  // [aRequestId][size][aData][0].
  static std::string Build(std::int32_t aRequestId, std::string_view aData);
};

} // namespace qv
