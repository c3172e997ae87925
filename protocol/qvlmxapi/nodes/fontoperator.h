#pragma once
// The records of font operations on the pipe, shared by the service and the
// client library:
//
//   PERF      a client asks the service for an operation (TFontOperatorPacket):
//             [0] RequestId int32, [4] SessionId int32, [8] Operation 4 bytes,
//             [12] DataType 1 byte, [13] DataSize uint32, [17] the data,
//             then one zero byte. Ids are a TCardinalList blob; names (and
//             group names) a one-column string list (below).
//   QLOD QUNL QDEL QSAV
//             the service's session work and the client's answer:
//             [0] work request id uint32, [4] n uint32, [8] n bytes of a
//             serialised TRemoteFontOpList, then (service to client) one
//             zero byte.
//
// A TRemoteFontOpList is tagged values: Integer item count, then per item
// Integer font op id, Integer status, Integer flags (the 16-bit set),
// String old path, String new path and, only when the flags hold
// fifSaveResource, ShortInt file count (1 or 2), String Path1, Cardinal
// Size1, Data Size1 bytes, and for 2 files the same for Path2.
#include "foundation/utils/exceptions.h"
#include "protocol/qvlmxapi/commands.h"
#include "protocol/tanglewood/fontoperator.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TBinarySerializer;

QV_DECLARE_EXCEPTION(EFontOperatorRecordException, Exception);

inline constexpr std::uint32_t kFontOperatorNodeId = QVLMXSig("OPER");
inline constexpr std::uint32_t cmdPERF = QVLMXSig("PERF");
inline constexpr std::uint32_t cmdFEED = QVLMXSig("FEED");
inline constexpr std::uint32_t cmdPERD = QVLMXSig("PERD");
inline constexpr std::uint32_t cmdSLOD = QVLMXSig("SLOD");
inline constexpr std::uint32_t cmdQLOD = QVLMXSig("QLOD");
inline constexpr std::uint32_t cmdQUNL = QVLMXSig("QUNL");
inline constexpr std::uint32_t cmdQDEL = QVLMXSig("QDEL");
inline constexpr std::uint32_t cmdQSAV = QVLMXSig("QSAV");

// A PERF payload, read. Data points into the packet.
struct TFontOperatorPacket {
  static constexpr std::size_t kHeaderSize = 17;

  std::int32_t RequestId = 0;
  std::int32_t SessionId = 0;
  std::uint32_t Operation = 0;
  std::uint8_t DataType = 0;
  std::span<const std::uint8_t> Data;

  // False when the payload is shorter than the header or than the data its
  // DataSize claims.
  static bool Read(std::span<const std::uint8_t> aPayload, TFontOperatorPacket& aPacket);
  // The payload: header, aData, one zero byte.
  static std::string Build(std::int32_t aRequestId, std::int32_t aSessionId, std::uint32_t aOperation,
                           std::uint8_t aDataType, std::string_view aData);
};

// The one-column string list form: column count (written as ShortInt 1),
// row count, an ignored column name, one String per row.
std::string SerializeStringList(const std::vector<std::string>& aItems);
// Appends the rows to aItems; read errors raise (a column count other than
// 1: "TStringList can have only 1 column").
void DeSerializeStringList(const void* aData, std::size_t aSize, std::vector<std::string>& aItems);

class TRemoteFontOpItem : public TObjectEx {
  QV_OBJECT(TRemoteFontOpItem, EFontOperatorRecordException)

public:
  TRemoteFontOpItem() = default;
  TRemoteFontOpItem(std::int32_t aFontId, std::uint32_t aStatus, TFontOperationFlags aOpFlags, std::string aOldPath,
                    std::string aNewPath)
      : fFontOpId(aFontId), fStatus(aStatus), fOpFlags(aOpFlags), fOldPath(std::move(aOldPath)),
        fNewPath(std::move(aNewPath)) {}

  std::int32_t fFontOpId = 0;
  std::uint32_t fStatus = ifsProcessing;
  TFontOperationFlags fOpFlags;
  std::string fOldPath;  // UTF-8 inside the programs, UTF-16LE on the wire
  std::string fNewPath;
  std::string fPath1;
  std::string fPath2;
  std::string fBlob1;  // fSize1 = its size
  std::string fBlob2;
};

class TRemoteFontOpList : public TObjectEx {
  QV_OBJECT(TRemoteFontOpList, EFontOperatorRecordException)

public:
  std::vector<std::unique_ptr<TRemoteFontOpItem>> Items;

  // Appends the items of the blob; true when the whole list was read. On a
  // read error the items read before it stay. Counts and sizes are checked
  // against the bytes that remain before anything is allocated.
  bool DeSerialize(const void* aBuffer, std::size_t aSize);
  bool DeSerialize(std::string_view aData) { return DeSerialize(aData.data(), aData.size()); }
  // The count and the five base fields of every item (never file data).
  std::string Serialize() const;
};

// One item of a session request, file data included when aFlags holds
// fifSaveResource: the writer the service's work queue uses.
void WriteRemoteFontOpItem(TBinarySerializer& aWriter, std::int32_t aFontId, std::uint32_t aStatus,
                           TFontOperationFlags aFlags, std::string_view aOldPath, std::string_view aNewPath,
                           std::string_view aPath1, std::string_view aBlob1, std::string_view aPath2,
                           std::string_view aBlob2);

// [aRequestId][n][n bytes of aList][0]: the framing of session work.
TQVLMXCommandRef BuildSessionWorkPacket(std::uint32_t aRequestId, std::string_view aList);
// Reads the framing; false when the payload is shorter than 8 bytes or than
// the n it claims. aList points into the packet.
bool ReadSessionWorkPacket(const TQVLMXCommand& aCommand, std::uint32_t& aRequestId, std::string_view& aList);

} // namespace qv
