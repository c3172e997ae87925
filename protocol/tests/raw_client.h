#pragma once
// A blocking client for tests: speaks the wire protocol packet by packet over
// the platform pipe, without threads, so that it also works in a forked child
// and can send what a well-behaved client never would.
#include "platform/clock.h"
#include "platform/pipe.h"
#include "protocol/qvlmxapi/commands.h"
#include "protocol/qvlmxapi/commands/handshake/packets.h"
#include "protocol/qvlmxapi/commands/sockets.h"

#include <memory>
#include <string>
#include <vector>

namespace qv::testing {

inline constexpr std::uint32_t kLongWait = 60000;  // "it happens" waits on a loaded machine

// A client library's ident, the one the service expects by default.
// (Forked children get theirs from the parent: they must not take locks that
// another thread of the parent may have held when it forked.)
inline TQVLMXClientAppIdentInfo ClientIdent(const char* aAppId = "LMXP", std::uint16_t aMajor = 3) {
  TQVLMXClientAppIdentInfo ident;
  ident.LibIdent.Valid = 1;
  ident.LibIdent.Id = TQVLMXIdentInfoId::FromText("NMBL");
  ident.LibIdent.SetName("Client library");
  ident.LibIdent.AppGUID = QVLMXHandshakeSettings().LibraryGUID;
  ident.LibIdent.SessGUID = NewRandomGUID();
  ident.AppIdent.Valid = 1;
  ident.AppIdent.Id = TQVLMXIdentInfoId::FromText(aAppId);
  ident.AppIdent.Version.Major = aMajor;
  ident.AppIdent.SetName("Test application");
  ident.AppIdent.SessGUID = NewRandomGUID();
  return ident;
}

// The service's side of an ident.
inline TQVLMXClientAppIdentInfo ServiceIdent() {
  TQVLMXClientAppIdentInfo ident;
  ident.LibIdent.Valid = 1;
  ident.LibIdent.Id = TQVLMXIdentInfoId::FromText("LMX ");
  ident.LibIdent.Version = {1, 2, 3, 4};
  ident.LibIdent.SetName("Quorvane Lettermill");
  ident.LibIdent.AppGUID = NewRandomGUID();
  ident.LibIdent.SessGUID = NewRandomGUID();
  return ident;
}

// Waits until a server listens on the name.
inline bool WaitForPipe(const std::string& aName = kQVLMXServicePipeName) {
  const std::uint64_t deadline = platform::GetTickCount64() + kLongWait;
  std::uint32_t error = 0;
  while (!platform::WaitNamedPipe(aName, 0, error)) {
    if (platform::GetTickCount64() > deadline)
      return false;
    TThreadEx::SleepFor(5);
  }
  return true;
}

class RawClient {
public:
  RawClient() : fSettings(QVLMXHandshakeSettings()) {}
  explicit RawClient(TQVLMXHandshakeSettings aSettings) : fSettings(std::move(aSettings)) {}

  bool Connect(const std::string& aName = kQVLMXServicePipeName) {
    std::uint32_t error = 0;
    fPipe = platform::PipeConnect(aName, kLongWait, error);
    return fPipe != nullptr;
  }
  bool SendBytes(const void* aData, std::size_t aSize) {
    std::uint32_t error = 0;
    return fPipe && fPipe->WriteMessage(aData, aSize, kLongWait, error);
  }
  bool Send(const TQVLMXCommandRef& aPacket) { return SendBytes(aPacket->Block(), aPacket->TotalSize()); }
  // The next packet, or null when the connection ended (or nothing came).
  TQVLMXCommandRef Receive(std::uint32_t aTimeOut = kLongWait) {
    std::vector<std::uint8_t> message;
    LastError = platform::kPipeNotConnected;
    if (!fPipe || !fPipe->ReadMessage(message, aTimeOut, LastError) || message.size() < TQVLMXCommand::kHeaderSize)
      return {};
    return TQVLMXCommandRef(TQVLMXCommand::CreateFromPacket(message.data(), message.size()));
  }
  // True when the service closed the connection (no more packets come).
  bool Closed() { return !Receive(); }
  // True when the service closes the connection within aTimeOut ms, packets
  // before that being skipped; false when it is still open then.
  bool EndsWithin(std::uint32_t aTimeOut) {
    const std::uint64_t deadline = platform::GetTickCount64() + aTimeOut;
    for (;;) {
      const std::uint64_t now = platform::GetTickCount64();
      if (now >= deadline)
        return false;
      if (!Receive(static_cast<std::uint32_t>(deadline - now)))
        return LastError == platform::kPipeBrokenPipe;
    }
  }

  // INIT, IDEN, CHAL, HAND, HSOK by hand; the service's ident stays in Service.
  bool Handshake() { return Handshake(ClientIdent()); }
  bool Handshake(const TQVLMXClientAppIdentInfo& aIdent) {
    if (!Send(BuildIdentPacket(cmdINIT, aIdent)))
      return false;
    TQVLMXCommandRef iden = Receive();
    if (!iden || iden->CommandSig() != cmdIDEN || iden->PayloadSize() < TQVLMXClientAppIdentInfo::kWireSize)
      return false;
    Service = TQVLMXClientAppIdentInfo::Decode(iden->Payload().data());
    TQVLMXCommandRef chal = Receive();
    if (!chal || chal->CommandSig() != cmdCHAL ||
        !ReadChallengePacket(*chal, fSettings, Challenge))
      return false;
    if (!Send(BuildAnswerPacket(platform::GetTickCount(), Service.LibIdent.SessGUID, fSettings)))
      return false;
    TQVLMXCommandRef ok = Receive();
    return ok && ok->CommandSig() == cmdHSOK;
  }

  void Close() { fPipe.reset(); }
  // The connection's socket, for bytes that no well-behaved client sends.
  int Fd() const { return fPipe ? fPipe->Fd() : -1; }

  TQVLMXClientAppIdentInfo Service;
  TQVLMXChallenge Challenge;
  std::uint32_t LastError = platform::kPipeSuccess;  // of the last Receive

private:
  TQVLMXHandshakeSettings fSettings;
  std::unique_ptr<platform::PipeConnection> fPipe;
};

} // namespace qv::testing
