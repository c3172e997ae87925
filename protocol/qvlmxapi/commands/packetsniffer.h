#pragma once
// TQVLMXCommandSniffer: a diagnostic listener that notes one line per packet
// and per socket event of the connection it is attached to (AddHandler after
// the handshake, or before it to see the handshake itself). The lines go to
// the object log, which keeps nothing in the delivered programs, and to the
// optional Capture sink, which diagnostics and tests use to see the trace.
#include "protocol/qvlmxapi/commands/sockets/handler.h"

#include <functional>
#include <string>

namespace qv {

class TQVLMXCommandSniffer : public TQVLMXSocketEventHandler {
  QV_OBJECT(TQVLMXCommandSniffer, EQVLMXCommandSocketException)

public:
  // Receives every line; called on the connection's thread.
  std::function<void(const std::string& aLine)> Capture;

  // None of these sets handled; read and write complete return true.
  bool ISocketReadComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) override;
  bool ISocketWriteComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) override;
  void ISocketDestroying(TQVLMXCommandSocket& aSocket) override;
  void ISocketDisconnected(TQVLMXCommandSocket& aSocket) override;
  void ISocketPrimaryHandler(TQVLMXCommandSocket& aSocket) override;
  void ISocketTimeOut(TQVLMXCommandSocket& aSocket, bool& aHandled, bool& aFlag) override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  void Note(const std::string& aLine);
};

} // namespace qv
