#pragma once
// TQVLMXSocketEventHandler: a listener that does nothing by default, for
// listeners that care about a few notifications only. Its owner frees it.
#include "protocol/qvlmxapi/commands/sockets.h"

namespace qv {

class TQVLMXSocketEventHandler : public TIObjectExNonRef, public IQVLMXSocketEventHandler {
  QV_OBJECT(TQVLMXSocketEventHandler, EQVLMXCommandSocketException)

public:
  // Read and write complete return false (reading stops), destroying detaches
  // the listener, the other three do nothing.
  bool ISocketReadComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) override;
  bool ISocketWriteComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) override;
  void ISocketDestroying(TQVLMXCommandSocket& aSocket) override;
  void ISocketDisconnected(TQVLMXCommandSocket& aSocket) override;
  void ISocketPrimaryHandler(TQVLMXCommandSocket& aSocket) override;
  void ISocketTimeOut(TQVLMXCommandSocket& aSocket, bool& aHandled, bool& aFlag) override;
};

} // namespace qv
