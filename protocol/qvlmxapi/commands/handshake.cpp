/*
 * Runs either side of the connection handshake as a handler attached to a command socket. The
 * client goes through Start, IDEN, CHAL and HSOK; the server answers INIT with its identification
 * and a challenge, checks the answer in HAND and replies HSOK. ISocketReadComplete routes packets
 * by command, and fStatus lets each step except the failure packet through only at its place in
 * that order. The local identity comes from a process-wide slot, copied when a handshake is
 * constructed. Completion, or a readable failure packet from the peer, ends in Finish.
 */
#include "protocol/qvlmxapi/commands/handshake.h"

#include "foundation/debug/logging.h"
#include "platform/clock.h"

#include <algorithm>
#include <mutex>

namespace qv {

namespace {

// IdentSlot hands out a bare reference, so its callers hold this lock for as long as they use it.
std::mutex gIdentLock;
TQVLMXClientAppIdentInfo& IdentSlot() {
  static TQVLMXClientAppIdentInfo ident;
  return ident;
}

} // namespace

// Valid and SessGUID in aIdent are overwritten: each call marks the half valid and draws a new
// session GUID. Handshakes already constructed keep the copy they took.
void TQVLMXCommandSocketHandshake::SetLibIdent(const TQVLMXIdentInfo& aIdent) {
  std::lock_guard guard(gIdentLock);
  TQVLMXIdentInfo& half = IdentSlot().LibIdent;
  half = aIdent;
  half.Valid = 1;
  half.SessGUID = NewRandomGUID();
}

// Replaces only the application half; the library half keeps its session GUID.
void TQVLMXCommandSocketHandshake::SetAppIdent(const TQVLMXIdentInfo& aIdent) {
  std::lock_guard guard(gIdentLock);
  TQVLMXIdentInfo& half = IdentSlot().AppIdent;
  half = aIdent;
  half.Valid = 1;
  half.SessGUID = NewRandomGUID();
}

TQVLMXClientAppIdentInfo TQVLMXCommandSocketHandshake::LocalClientAppIdent() {
  std::lock_guard guard(gIdentLock);
  return IdentSlot();
}

int TQVLMXCommandSocketHandshake::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Sockets.Handshake");
  return tag;
}

// Working on a copy of the identity keeps the session GUID that was sent equal to the one
// HandleHAND compares later, even if the shared slot changes in between.
TQVLMXCommandSocketHandshake::TQVLMXCommandSocketHandshake(TQVLMXCommandSocket& aSocket,
                                                           std::optional<TQVLMXClientAppIdentInfo> aLocalIdent,
                                                           std::optional<TQVLMXHandshakeSettings> aSettings)
    : fSocket(&aSocket),
      fLocalIdent(aLocalIdent ? *aLocalIdent : LocalClientAppIdent()),
      fSettings(aSettings ? *aSettings : QVLMXHandshakeSettings()),
      fStartTick(platform::GetTickCount64()) {
  // Bounded: a peer that stops half-way must not keep its connection.
  fSocket->SetTimeOut(std::max<std::uint32_t>(fSettings.TimeOut, 1));
  fSocket->LimitMessageSize(kQVLMXMaxUnreadyMessage);
  fSocket->AddHandler(this);
}

TQVLMXCommandSocketHandshake::~TQVLMXCommandSocketHandshake() {
  if (fSocket)
    fSocket->RemoveHandler(this);
}

void TQVLMXCommandSocketHandshake::Start() {
  if (fStatus != hssUninitialized)
    RaiseError("StartHandshake: Handshake already started or finished");
  // The state advances before the packet goes out, so the reply finds the state that HandleIDEN
  // requires.
  fStatus = hssCLIIdentified;
  Send(BuildIdentPacket(cmdINIT, fLocalIdent));
}

// The reference passed in by value is released when this returns.
void TQVLMXCommandSocketHandshake::Send(TQVLMXCommandRef aPacket) { fSocket->SendCommand(aPacket.Get()); }

// The failure packet is sent first and the disconnect waits for the queue to empty, so the reason
// can still go out. On this side no fail code is set and OnFinished is not called.
void TQVLMXCommandSocketHandshake::FailAndDisconnect(TQVLMXHandshakeFailCode aCode, std::string_view aText) {
  LogError("Handshake failed on connection %d: code %d %s",
           {static_cast<int64_t>(fSocket->SocketID()), static_cast<int64_t>(aCode), aText});
  Send(BuildFailPacket(aCode, aText));
  fSocket->DisconnectAfterQueueIsEmpty();
}

TQVLMXHandshakeFailCode TQVLMXCommandSocketHandshake::CheckIdent(const TQVLMXCommand& aCommand) {
  // The claimed size must match exactly, and the bytes that arrived must cover it as well, because
  // DataSize is only the sender's claim.
  if (aCommand.DataSize() != TQVLMXClientAppIdentInfo::kWireSize ||
      aCommand.PayloadSize() < TQVLMXClientAppIdentInfo::kWireSize)
    return hsfcFailInvalidSize;
  // Holds the peer's identity on either side, so on the client it is the service's. It stays
  // filled even when a check below refuses it.
  fClientIdent = TQVLMXClientAppIdentInfo::Decode(aCommand.ReadBytes(0, TQVLMXClientAppIdentInfo::kWireSize).data());
  if (fClientIdent.Magic != kQVLMXIdentMagic)
    return hsfcFailInvalidMagic;
  // Together the two tests accept only an equal version: if kQVLMXProtocolVersion were 5, 6 would
  // be too high and 4 too low.
  if (fClientIdent.Version >= kQVLMXProtocolVersion + 1)
    return hsfcFailVersionHigh;
  if (fClientIdent.Version <= kQVLMXProtocolVersion - 1)
    return hsfcFailVersionLow;
  return hsfcSuccess;
}

void TQVLMXCommandSocketHandshake::HandleINIT(const TQVLMXCommand& aCommand) {
  if (fStatus != hssUninitialized)
    return FailAndDisconnect(hsfcProtocolError, "Not expecting client identification");
  TQVLMXHandshakeFailCode code = CheckIdent(aCommand);
  // The id GWCL must also match kGlyphwardenMajor exactly; other ids skip this. Later tests run
  // only while code is still success, so the first failure is the one reported.
  if (code == hsfcSuccess && fClientIdent.AppIdent.Id == TQVLMXIdentInfoId::FromText("GWCL")) {
    if (fClientIdent.AppIdent.Version.Major > kGlyphwardenMajor)
      code = hsfcFailVersionHigh;
    else if (fClientIdent.AppIdent.Version.Major < kGlyphwardenMajor)
      code = hsfcFailVersionLow;
  }
  if (code == hsfcSuccess && fClientIdent.LibIdent.AppGUID != fSettings.LibraryGUID)
    code = hsfcFailInvalidApp;
  if (code != hsfcSuccess)
    return FailAndDisconnect(code);
  // The identification has to go before the challenge, because the client's HandleCHAL accepts a
  // challenge only after HandleIDEN has moved its state on.
  fStatus = hssSVRIdentified;
  Send(BuildIdentPacket(cmdIDEN, fLocalIdent));
  fStatus = hssSVRChallenged;
  Send(BuildChallengePacket(fLocalIdent.LibIdent.SessGUID, fClientIdent.LibIdent.SessGUID,
                            fClientIdent.AppIdent.SessGUID, fSettings, platform::GetTickCount()));
}

void TQVLMXCommandSocketHandshake::HandleHAND(const TQVLMXCommand& aCommand) {
  if (fStatus != hssSVRChallenged)
    return FailAndDisconnect(hsfcProtocolError, "Not expecting client handshake");
  if (aCommand.DataSize() != kQVLMXAnswerSize || aCommand.PayloadSize() < kQVLMXAnswerSize)
    return FailAndDisconnect(hsfcFailInvalidSize);
  std::array<std::uint8_t, kQVLMXAnswerSize> answer{};
  const std::span<const std::uint8_t> raw = aCommand.ReadBytes(0, kQVLMXAnswerSize);
  std::copy(raw.begin(), raw.end(), answer.begin());
  // Undone in place on the copy, as the packet's bytes are read-only here. The first 4 bytes are
  // not compared; the rest must equal this side's own library session GUID, which the client
  // received in the identification.
  AnswerTransformInverse(answer, fSettings);
  // Whoever cannot answer the challenge is not told why.
  if (!std::equal(answer.begin() + 4, answer.end(), fLocalIdent.LibIdent.SessGUID.begin()))
    throw EQVLMXProtocolViolation("YOU SUCK!.. Trying to trick me?!", QV_CALLER_ADDRESS());
  TQVLMXCommandRef ok(TQVLMXCommand::CreateEmpty());
  ok->SetCommandSig(cmdHSOK);
  Send(std::move(ok));
  fStatus = hssCompleted;
  Finish();
}

void TQVLMXCommandSocketHandshake::HandleIDEN(const TQVLMXCommand& aCommand) {
  if (fStatus != hssCLIIdentified)
    return FailAndDisconnect(hsfcProtocolError, "Not expecting Server identification");
  fStatus = hssCLIWaitForChallenge;
  const TQVLMXHandshakeFailCode code = CheckIdent(aCommand);
  if (code != hsfcSuccess)
    FailAndDisconnect(code);
}

void TQVLMXCommandSocketHandshake::HandleCHAL(const TQVLMXCommand& aCommand) {
  if (fStatus != hssCLIWaitForChallenge)
    return FailAndDisconnect(hsfcProtocolError, "Not expecting Server challenge");
  TQVLMXChallenge challenge;
  if (!ReadChallengePacket(aCommand, fSettings, challenge))
    return FailAndDisconnect(hsfcFailInvalidSize);
  LogText("Challenge %d from the service, tick %d", {static_cast<int64_t>(challenge.Kind),
                                                     static_cast<int64_t>(challenge.TickCount)});
  fStatus = hssCLIHandshaked;
  // Sends back the session GUID that the service put in its identification, the value its
  // HandleHAND compares.
  Send(BuildAnswerPacket(platform::GetTickCount(), fClientIdent.LibIdent.SessGUID, fSettings));
}

void TQVLMXCommandSocketHandshake::HandleHSOK(const TQVLMXCommand&) {
  if (fStatus != hssCLIHandshaked)
    return FailAndDisconnect(hsfcProtocolError, "Not expecting service handshake OK");
  fStatus = hssCompleted;
  Finish();
}

void TQVLMXCommandSocketHandshake::HandleHSFL(const TQVLMXCommand& aCommand) {
  // There is no status test, since the peer may refuse at any step. A packet that cannot be read
  // ends the connection without reaching Finish.
  std::uint8_t code = 0;
  std::string text;
  if (!ReadFailPacket(aCommand, code, text)) {
    fSocket->Abort();
    return;
  }
  fFailCode = static_cast<TQVLMXHandshakeFailCode>(code);
  fFailMessage = "Handshake error: " + HandshakeFailText(code, text);
  // OnFinished therefore runs after a failure too; fStatus does not become hssCompleted on this
  // path.
  Finish();
}

void TQVLMXCommandSocketHandshake::Finish() {
  const TQVLMXIdentInfoId& id = fClientIdent.AppIdent.Id;
  // Set before the callback, so that OnFinished already finds the peer's type on the socket.
  fSocket->SetClientType(ClientTypeFromAppId(std::u16string_view(id.Name.data(), id.Name.size())));
  if (OnFinished)
    OnFinished(*this);
}

bool TQVLMXCommandSocketHandshake::ISocketReadComplete(TQVLMXCommandSocket&, TQVLMXCommand& aCommand,
                                                       bool& aHandled) {
  aHandled = true;
  // One object can take either side; once Start has run, packets meant for a server fail their
  // status tests.
  switch (aCommand.CommandSig()) {
    case cmdHAND: HandleHAND(aCommand); break;
    case cmdHSOK: HandleHSOK(aCommand); break;
    case cmdCHAL: HandleCHAL(aCommand); break;
    case cmdHSFL: HandleHSFL(aCommand); break;
    case cmdIDEN: HandleIDEN(aCommand); break;
    case cmdINIT: HandleINIT(aCommand); break;
    default: FailAndDisconnect(hsfcUnknownCommand); break;
  }
  return true;
}

bool TQVLMXCommandSocketHandshake::ISocketWriteComplete(TQVLMXCommandSocket&, TQVLMXCommand&, bool& aHandled) {
  aHandled = true;
  return true;
}

void TQVLMXCommandSocketHandshake::ISocketDestroying(TQVLMXCommandSocket& aSocket) {
  aSocket.HandshakeBugFix(this);
  aSocket.RemoveHandler(this);
  // Keeps the destructor from calling RemoveHandler on a socket that is gone.
  fSocket = nullptr;
}

void TQVLMXCommandSocketHandshake::ISocketDisconnected(TQVLMXCommandSocket&) {
  if (OnAbort)
    OnAbort(*this);
}

void TQVLMXCommandSocketHandshake::ISocketTimeOut(TQVLMXCommandSocket& aSocket, bool& aHandled, bool&) {
  aHandled = true;
  // After completion the time-out is claimed but must not abort the working connection.
  if (fStatus == hssCompleted)
    return;
  const std::uint64_t elapsed = platform::GetTickCount64() - fStartTick;
  if (elapsed >= fSettings.TimeOut) {
    LogError("Handshake on connection %d timed out", {static_cast<int64_t>(aSocket.SocketID())});
    fAborted = true;
    aSocket.Abort();
    return;
  }
  // Arms only the time that is left, so repeated time-outs cannot stretch the total: with a limit
  // of 5000 and 1200 elapsed, 3800 is set. The test above keeps the difference above 0.
  aSocket.SetTimeOut(static_cast<std::uint32_t>(fSettings.TimeOut - elapsed));
}

} // namespace qv
