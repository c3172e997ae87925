/*
 * Decodes the id-count-data requests that list nodes receive and encodes the result-set answers
 * they send. A handler starts with ReadNodeRequest, which cuts the data to the count in the head;
 * the field and id-list readers then work inside that data, not on the raw packet. Bad sizes and
 * lists that do not parse end in an exception, so a handler needs no error path of its own.
 */
#include "service/pipenodes/listreply.h"

#include "protocol/qvlmxapi/commands.h"
#include "protocol/qvlmxapi/commands/router.h"
#include "service/db/virtualset.h"

#include <cstring>
#include <string>

namespace qv {

namespace {

[[noreturn]] void Refuse(const char* aOperation, std::size_t aNeeded, std::size_t aHas) {
  throw ENodeRequestException(SafeFormat("%s: Invalid packet size, expecting %d bytes, got %d",
                                         {aOperation, static_cast<int64_t>(aNeeded), static_cast<int64_t>(aHas)}));
}

} // namespace

TNodeRequest ReadNodeRequest(const TQVLMXCommand& aCommand, const char* aOperation) {
  const std::size_t size = aCommand.PayloadSize();
  if (size < 8)
    Refuse(aOperation, 8, size);
  TNodeRequest request;
  request.Id = aCommand.ReadUInt32(0);
  const uint32_t count = aCommand.ReadUInt32(4);
  // The count is compared with size - 8, which cannot wrap after the check above. A 20-byte
  // payload may claim 12 data bytes; a claim of 13 is refused as expecting 21, got 20.
  if (count > size - 8)
    Refuse(aOperation, std::size_t{8} + count, size);
  // Data is a span and owns nothing, so the request must not outlive the bytes it views.
  request.Data = aCommand.ReadBytes(8, count);
  return request;
}

void CheckRequestData(const TNodeRequest& aRequest, std::size_t aOffset, std::size_t aCount, const char* aOperation) {
  if (aRequest.Data.size() < aOffset + aCount)
    Refuse(aOperation, 8 + aOffset + aCount, 8 + aRequest.Data.size());
}

uint32_t RequestUInt32(const TNodeRequest& aRequest, std::size_t aOffset, const char* aOperation) {
  CheckRequestData(aRequest, aOffset, 4, aOperation);
  const uint8_t* p = aRequest.Data.data() + aOffset;
  // Assembled byte by byte, low byte first, so neither alignment nor the host's byte order
  // matters: 01 02 00 00 gives 513.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

TCardinalList ReadIdList(std::span<const uint8_t> aData, const char* aOperation) {
  TCardinalList list;
  if (!list.DeSerialize(aData.data(), aData.size()))
    throw ENodeRequestException(std::string(aOperation) + ": Malformed id list");
  return list;
}

uint32_t PopLastValue(TCardinalList& aList) {
  if (aList.empty())
    throw EArgumentOutOfRangeException("Argument out of range");
  const uint32_t value = aList.back();
  aList.pop_back();
  return value;
}

void ReplyWithResultSet(TQVLMXCommandNode& aNode, uint32_t aCommandSig, const TQVLMXCommand& aRequest, uint32_t aId,
                        TDBResultSet& aResultSet) {
  std::string blob;
  SerializeResultSet(aResultSet, blob);
  // The 9 extra bytes are the 8-byte head and the pad: a 100-byte set makes a 109-byte payload
  // with the pad at 108.
  TQVLMXCommandRef reply(TQVLMXCommand::Create(static_cast<uint32_t>(blob.size() + 9)));
  reply->WriteUInt32(0, aId);
  reply->WriteUInt32(4, static_cast<uint32_t>(blob.size()));
  if (!blob.empty())
    reply->WriteBytes(8, blob.data(), blob.size());
  reply->WriteUInt8(8 + blob.size(), 0);
  aNode.Reply(aCommandSig, aRequest, *reply);
}

} // namespace qv
