/*
 * Logs one line for each packet read or sent on a socket and for the socket's other events. The
 * listener callbacks format their line and pass it to Note, which writes the log and then calls
 * Capture when one is set. Packets and the callbacks' flag arguments are left unchanged.
 */
#include "protocol/qvlmxapi/commands/packetsniffer.h"

#include "foundation/debug/logging.h"

namespace qv {

namespace {
// Widens from unsigned, so an id of 0xFFFFFFFF is logged as 4294967295 and not as -1.
int64_t I(std::uint32_t aValue) { return static_cast<int64_t>(aValue); }
} // namespace

int TQVLMXCommandSniffer::LogTagId() {
  // The static registers the tag once, on first use.
  static const int tag = TLogCollector::RegLogTag("Sockets.Sniffer");
  return tag;
}

void TQVLMXCommandSniffer::Note(const std::string& aLine) {
  LogText(aLine);
  if (Capture)
    Capture(aLine);
}

bool TQVLMXCommandSniffer::ISocketReadComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& c, bool&) {
  Note(SafeFormat("Socket[%d] - READ - [SCID: %d] [SNID: %d] [SPID: %d] [DNID: %d] [CMD: %s] [SIZE: %d]",
                  {I(aSocket.SocketID()), I(c.SourceCID()), I(c.SourceNID()), I(c.SourcePID()), I(c.DestNID()),
                   c.CommandTagAsString(), I(c.TotalSize())}));
  return true;
}

bool TQVLMXCommandSniffer::ISocketWriteComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& c, bool&) {
  Note(SafeFormat("Socket[%d] - SENT - [DCID: %d] [DNID: %d] [SNID: %d] [CMD: %s] [SIZE: %d]",
                  {I(aSocket.SocketID()), I(c.DestCID()), I(c.DestNID()), I(c.SourceNID()), c.CommandTagAsString(),
                   I(c.TotalSize())}));
  return true;
}

void TQVLMXCommandSniffer::ISocketDestroying(TQVLMXCommandSocket& aSocket) {
  Note(SafeFormat("Socket[%d] - Destroying", {I(aSocket.SocketID())}));
  // Detaches while the socket still exists, so it keeps no pointer to this listener.
  aSocket.RemoveHandler(this);
}

void TQVLMXCommandSniffer::ISocketDisconnected(TQVLMXCommandSocket& aSocket) {
  Note(SafeFormat("Socket[%d] - Disconnected", {I(aSocket.SocketID())}));
}

void TQVLMXCommandSniffer::ISocketPrimaryHandler(TQVLMXCommandSocket& aSocket) {
  Note(SafeFormat("Socket[%d] - Sniffer = primary handler", {I(aSocket.SocketID())}));
}

void TQVLMXCommandSniffer::ISocketTimeOut(TQVLMXCommandSocket& aSocket, bool&, bool&) {
  Note(SafeFormat("Socket[%d] - Timeout!", {I(aSocket.SocketID())}));
}

} // namespace qv
