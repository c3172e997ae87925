#pragma once
// TQVLMXCommandSocketHandshake: the handshake of one connection, for either
// end. The client identifies itself (INIT), the service identifies itself
// (IDEN) and challenges the client (CHAL), the client answers (HAND), and the
// service accepts (HSOK); either side refuses with a fail code (HSFL) and
// ends the connection.
//
// While attached, the handshake is the socket's first listener and takes every
// packet. All its steps run on the socket's thread. The local ident (who this
// end is) is process-wide, set once at start-up with SetLibIdent/SetAppIdent;
// a router may give its handshakes another one (tests run both ends in one
// process).
//
// A handshake that has not finished within the settings' TimeOut ends its
// connection (OnAbort follows, as for any connection that ends meanwhile).
// Until the connection is ready, no message longer than
// kQVLMXMaxUnreadyMessage is taken from it.
#include "protocol/qvlmxapi/commands/handshake/packets.h"
#include "protocol/qvlmxapi/commands/sockets/handler.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

namespace qv {

QV_DECLARE_EXCEPTION(EQVLMXHandshakeException, EQVLMXCommandSocketException);

// The longest message a connection takes before it is ready: a packet header
// with the larger of an HSFL's payload and that of the STAT a client gets
// before its connection becomes active. A longer one ends the connection, so
// that nobody can make the service hold large blocks without a handshake.
inline constexpr std::uint32_t kQVLMXStatusPayloadSize = 4106;
inline constexpr std::uint32_t kQVLMXMaxUnreadyMessage =
    TQVLMXCommand::kHeaderSize + std::max<std::uint32_t>(kQVLMXFailSize, kQVLMXStatusPayloadSize);

enum TQVLMXHandshakeStatus : std::uint32_t {
  hssUninitialized = 0,
  hssSVRIdentified = 1,
  hssSVRChallenged = 2,
  hssCLIIdentified = 3,
  hssCLIWaitForChallenge = 4,
  hssCLIHandshaked = 5,
  hssCompleted = 6,
};

class TQVLMXCommandSocketHandshake : public TQVLMXSocketEventHandler {
  QV_OBJECT(TQVLMXCommandSocketHandshake, EQVLMXHandshakeException)

public:
  using TQVLMXHandshakeEvent = std::function<void(TQVLMXCommandSocketHandshake& aHandshake)>;

  // The Major version a "GWCL" application must have.
  static constexpr std::uint16_t kGlyphwardenMajor = 12;

  // Attaches itself to the socket as a listener.
  explicit TQVLMXCommandSocketHandshake(TQVLMXCommandSocket& aSocket,
                                        std::optional<TQVLMXClientAppIdentInfo> aLocalIdent = std::nullopt,
                                        std::optional<TQVLMXHandshakeSettings> aSettings = std::nullopt);
  ~TQVLMXCommandSocketHandshake() override;  // detaches

  // Client end: sends INIT. Raises when the handshake already started.
  void Start();

  TQVLMXHandshakeStatus Status() const { return fStatus; }
  TQVLMXCommandSocket& Socket() const { return *fSocket; }
  TQVLMXHandshakeFailCode FailCode() const { return fFailCode; }
  const std::string& FailMessage() const { return fFailMessage; }
  // The other end's ident as received.
  const TQVLMXClientAppIdentInfo& ClientIdent() const { return fClientIdent; }
  const TQVLMXClientAppIdentInfo& LocalIdent() const { return fLocalIdent; }

  // A verdict: completed, or an HSFL received (FailCode, FailMessage set).
  TQVLMXHandshakeEvent OnFinished;
  // The connection ended during the handshake.
  TQVLMXHandshakeEvent OnAbort;

  // The process's own ident: each call fills one half, marks it valid and
  // gives it a fresh session id.
  static void SetLibIdent(const TQVLMXIdentInfo& aIdent);
  static void SetAppIdent(const TQVLMXIdentInfo& aIdent);
  static TQVLMXClientAppIdentInfo LocalClientAppIdent();

  bool ISocketReadComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) override;
  bool ISocketWriteComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) override;
  void ISocketDestroying(TQVLMXCommandSocket& aSocket) override;
  void ISocketDisconnected(TQVLMXCommandSocket& aSocket) override;
  void ISocketTimeOut(TQVLMXCommandSocket& aSocket, bool& aHandled, bool& aFlag) override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

private:
  void FailAndDisconnect(TQVLMXHandshakeFailCode aCode, std::string_view aText = {});
  // The checks INIT and IDEN share; hsfcSuccess when the ident passes.
  TQVLMXHandshakeFailCode CheckIdent(const TQVLMXCommand& aCommand);
  void HandleINIT(const TQVLMXCommand& aCommand);
  void HandleIDEN(const TQVLMXCommand& aCommand);
  void HandleCHAL(const TQVLMXCommand& aCommand);
  void HandleHAND(const TQVLMXCommand& aCommand);
  void HandleHSOK(const TQVLMXCommand& aCommand);
  void HandleHSFL(const TQVLMXCommand& aCommand);
  void Finish();
  void Send(TQVLMXCommandRef aPacket);

  // Set by Start on the caller's thread, then by the socket's thread.
  std::atomic<TQVLMXHandshakeStatus> fStatus{hssUninitialized};
  TQVLMXHandshakeFailCode fFailCode = hsfcSuccess;
  TQVLMXCommandSocket* fSocket;
  TQVLMXClientAppIdentInfo fClientIdent;
  std::string fFailMessage;
  TQVLMXClientAppIdentInfo fLocalIdent;
  TQVLMXHandshakeSettings fSettings;
  std::uint64_t fStartTick;
  bool fAborted = false;
};

} // namespace qv
