#pragma once
// The request layout the list-keeping nodes share: request id (uint32 at 0),
// byte count n (uint32 at 4), n data bytes at 8; and their answer: the
// request id, the byte count m of the list, the list as a serialised result
// set, one pad byte (0). A request whose payload is shorter than its head
// claims is refused before anything is read.
#include "foundation/utils/exceptions.h"

#include "foundation/lists/cardinallist.h"

#include <cstdint>
#include <span>

namespace qv {

class TDBResultSet;
class TQVLMXCommand;
class TQVLMXCommandNode;

QV_DECLARE_EXCEPTION(ENodeRequestException, Exception);

struct TNodeRequest {
  uint32_t Id = 0;
  std::span<const uint8_t> Data;
};

// Raises ENodeRequestException ("%s: Invalid packet size, ...", with
// aOperation) for a payload that cannot hold the head or the data it claims.
TNodeRequest ReadNodeRequest(const TQVLMXCommand& aCommand, const char* aOperation);
// A fixed field of the request data: raises as above unless the data holds
// aCount bytes at aOffset.
void CheckRequestData(const TNodeRequest& aRequest, std::size_t aOffset, std::size_t aCount, const char* aOperation);
uint32_t RequestUInt32(const TNodeRequest& aRequest, std::size_t aOffset, const char* aOperation);

// A cardinal list that fills a whole blob; a malformed one is refused
// ("%s: Malformed id list").
TCardinalList ReadIdList(std::span<const uint8_t> aData, const char* aOperation);
// Takes the last value off a list (trailing values come off last first);
// an empty list raises the list's index error.
uint32_t PopLastValue(TCardinalList& aList);

// Sends the answer to aRequest under aCommandSig: [id][m][set][0].
void ReplyWithResultSet(TQVLMXCommandNode& aNode, uint32_t aCommandSig, const TQVLMXCommand& aRequest, uint32_t aId,
                        TDBResultSet& aResultSet);

} // namespace qv
