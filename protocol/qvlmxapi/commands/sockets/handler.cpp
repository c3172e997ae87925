/*
 * Supplies the default bodies of the listener operations. The false result of the read default
 * also ends the dispatch, so listeners further down the chain do not get that packet.
 */
#include "protocol/qvlmxapi/commands/sockets/handler.h"

namespace qv {

bool TQVLMXSocketEventHandler::ISocketReadComplete(TQVLMXCommandSocket&, TQVLMXCommand&, bool&) { return false; }
bool TQVLMXSocketEventHandler::ISocketWriteComplete(TQVLMXCommandSocket&, TQVLMXCommand&, bool&) { return false; }
void TQVLMXSocketEventHandler::ISocketDestroying(TQVLMXCommandSocket& aSocket) { aSocket.RemoveHandler(this); }
void TQVLMXSocketEventHandler::ISocketDisconnected(TQVLMXCommandSocket&) {}
void TQVLMXSocketEventHandler::ISocketPrimaryHandler(TQVLMXCommandSocket&) {}
void TQVLMXSocketEventHandler::ISocketTimeOut(TQVLMXCommandSocket&, bool&, bool&) {}

} // namespace qv
