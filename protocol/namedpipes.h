#pragma once
// The service pipe's ends: a listening server thread that hands every
// connected client to its owner, and a socket per pipe end that reads whole
// messages of any length and writes whole messages, each operation signalling
// completion through its own event so that one thread can drive both
// directions together.
#include "foundation/threading/threadex.h"
#include "platform/pipe.h"
#include "protocol/qvlmxapi/packets.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

QV_DECLARE_EXCEPTION(ENamedPipeSocketException, Exception);
QV_DECLARE_EXCEPTION(ENamedPipeNotConnected, ENamedPipeSocketException);

enum TPipeMode { pmMessage = 0, pmByte = 1 };
enum TPipeBlockingMode { pbmBlocking = 0, pbmNonBlocking = 1 };
enum TPipeOpMode { pomAsynchronous = 0, pomSynchronous = 1 };
// The state of one direction of a socket.
enum TNamedPipeSocketStatus { ssIdle = 0, ssReady = 1, ssBusy = 2, ssError = 3 };

// How pipe instances are made. Kept for callers that set it; the message
// framing of the platform pipe does not depend on it.
class TNamedPipeConfig {
public:
  void Assign(const TNamedPipeConfig& aSource) { *this = aSource; }

  uint32_t Access = 3;  // 1 inbound, 2 outbound
  TPipeBlockingMode BlockMode = pbmBlocking;
  uint32_t DefaultWait = 0;  // ms; 0 = the system's default
  TPipeOpMode OpMode = pomAsynchronous;
  TPipeMode ReadMode = pmMessage;
  uint32_t ReadSize = 0;
  TPipeMode WriteMode = pmMessage;
  uint32_t WriteSize = 0;
};

// One direction (read or write) of a socket.
class TNamedPipeRWStatus : public TObjectEx {
  QV_OBJECT(TNamedPipeRWStatus, ENamedPipeSocketException)

public:
  TNamedPipeRWStatus();
  ~TNamedPipeRWStatus() override;

  // Owns aBlock (a read block) or lends aBuffer (a write's data); the block
  // owned before is freed. A nil block raises.
  void SetBuffer(TQVLMXPacketBlock&& aBlock, std::size_t aBufferSize);
  void SetBuffer(const void* aBuffer, std::size_t aBufferSize);
  // Hands the owned block out and forgets it. A nil block raises.
  TQVLMXPacketBlock TakeBuffer();
  const std::uint8_t* Buffer() const { return fBuffer; }
  std::size_t BufferSize() const { return fBufferSize; }
  bool OwnsBuffer() const { return fOwnsBuffer; }

  uint32_t BytesRequested() const { return fBytesRequested; }
  uint32_t BytesTransferred() const { return fBytesTransferred; }
  uint32_t ErrorCode() const { return fErrorCode; }
  const std::string& ErrorMsg() const { return fErrorMsg; }
  bool Result() const { return fResult; }
  TNamedPipeSocketStatus Status() const { return fStatus; }
  // Auto-reset; set when the direction's operation completed or failed.
  platform::Event& OpCompleted() const { return *fOpCompleted; }

private:
  friend class TNamedPipeSocket;
  void Fail(uint32_t aError);

  TQVLMXPacketBlock fOwned;
  const std::uint8_t* fBuffer = nullptr;
  std::size_t fBufferSize = 0;
  bool fOwnsBuffer = false;
  uint32_t fBytesRequested = 0;
  uint32_t fBytesTransferred = 0;
  uint32_t fErrorCode = 0;
  std::string fErrorMsg;
  std::unique_ptr<platform::Event> fOpCompleted;
  bool fResult = false;
  TNamedPipeSocketStatus fStatus = ssIdle;
};

// One end of a connected pipe. Reads, writes and Disconnect belong to one
// thread (the one that drives the connection); the events are what other
// threads share.
class TNamedPipeSocket : public TObjectEx {
  QV_OBJECT(TNamedPipeSocket, ENamedPipeSocketException)

public:
  // A plain blocking read of the rest of a long message gives up after this
  // long without progress: a stalled peer must not hold the thread forever.
  static constexpr uint32_t kReadMoreDataTimeOut = 30000;

  TNamedPipeSocket();
  ~TNamedPipeSocket() override;  // Disconnect

  bool Connected() const;
  // Starts reading the next message with a first slice of aSize bytes.
  void ReadNP(uint32_t aSize);
  // After the read event fired: false when the read failed; otherwise the
  // whole message is in the read status's block, BytesTransferred long.
  bool UpdateReadResult();
  // Starts writing one message; aBuffer must stay valid until it completed.
  void WriteNP(const void* aBuffer, uint32_t aSize);
  bool UpdateWriteResult();
  // Cancels pending I/O and closes the pipe end.
  void Disconnect();

  TNamedPipeRWStatus& ReadStatus() { return *fReadStatus; }
  TNamedPipeRWStatus& WriteStatus() { return *fWriteStatus; }
  const std::string& SocketError() const { return fSocketError; }
  uint32_t ActiveThreadId() const { return fActiveThreadId; }
  // The kernel's credentials of the process at the other end, taken when the
  // connection was made; empty when not connected.
  platform::PeerCredentials Peer() const;

  std::function<void(TNamedPipeSocket*)> OnError;  // not raised by this unit

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  // Takes over a connected platform pipe end.
  void Attach(std::unique_ptr<platform::PipeConnection> aHandle);
  void SetSocketError(uint32_t aError);
  // Raises the family exception with the class name in front of the text.
  [[noreturn]] void RaiseClassError(std::string_view aFormat, TVarArgs aArgs) const;

  std::unique_ptr<platform::PipeConnection> fHandle;

private:
  void RecordThread();
  void ReadMoreData();

  std::unique_ptr<TNamedPipeRWStatus> fReadStatus;
  std::unique_ptr<TNamedPipeRWStatus> fWriteStatus;
  std::string fSocketError;
  uint32_t fActiveThreadId = 0;
};

class TNamedPipeServer;

// The server's end of one client connection.
class TNamedPipeServerSocket : public TNamedPipeSocket {
  QV_OBJECT(TNamedPipeServerSocket, ENamedPipeSocketException)

public:
  explicit TNamedPipeServerSocket(TNamedPipeServer* aServer);

  // Makes the pipe instance ready for a client. The first instance claims the
  // name and fails while another live server holds it.
  bool Connect(bool aFirst);
  // Waits for a client (ConnectNamedPipe). kPipeSuccess when connected,
  // kPipeOperationAborted when aWake was set, another code on failure.
  uint32_t WaitForClient(platform::Event& aWake);

  TNamedPipeServer* Server() const { return fServer; }

private:
  TNamedPipeServer* fServer;
};

// The client's end: opens the pipe of a running server on this machine.
class TNamedPipeClientSocket : public TNamedPipeSocket {
  QV_OBJECT(TNamedPipeClientSocket, ENamedPipeSocketException)

public:
  static constexpr uint32_t kDefaultConnectTimeOut = 5000;

  TNamedPipeClientSocket() = default;
  // True when the pipe was opened and its server is one this process
  // trusts: root or the process's own user. A pipe of that name served by
  // anyone else is closed again ("Access is denied.").
  bool Connect(const std::string& aPipeName, uint32_t aTimeOut = kDefaultConnectTimeOut);
};

// The listening thread: one client after the other is accepted and handed to
// ClientConnected. Created suspended; Start begins listening under the name
// and configuration set by then.
class TNamedPipeServer : public TThreadEx {
  QV_OBJECT(TNamedPipeServer, ENamedPipeSocketException)

public:
  // After a client could not be accepted, the server waits this long (ms)
  // before it listens again.
  static constexpr uint32_t kAcceptRetryPause = 50;

  explicit TNamedPipeServer(const std::string& aName);
  // Descendants call Shutdown() first in their own destructors, because
  // ClientConnected runs on this thread.
  ~TNamedPipeServer() override;

  std::string GetName() const;
  // A name with a backslash is refused; takes effect at the next start.
  void SetName(const std::string& aValue);
  TNamedPipeConfig GetConfig() const;
  void SetConfig(const TNamedPipeConfig& aValue);
  // Messages over this size end their connection (set before Start).
  void SetMaxMessageSize(uint32_t aBytes) { fMaxMessageSize = aBytes; }
  // After Start: waits until the server listens on its name (true) or could
  // not (false), at most aTimeOut ms. A caller that reports "running" waits
  // here first, so that its clients find the pipe.
  bool WaitUntilListening(uint32_t aTimeOut);
  uint32_t MaxMessageSize() const { return fMaxMessageSize; }

  // Connections accepted so far.
  uint32_t Count() const { return fCount.load(); }
  // The socket file clients connect to, while listening.
  const std::string& PipeName() const { return fPipeName; }
  const TNamedPipeConfig& RealConfig() const { return fRealConfig; }
  const std::string& RealName() const { return fRealName; }

protected:
  void Execute() override;
  void TerminateRequested() override;
  // On the server thread, for every connected client; takes ownership.
  virtual void ClientConnected(std::unique_ptr<TNamedPipeServerSocket> aSocket) = 0;

private:
  friend class TNamedPipeServerSocket;

  mutable std::mutex fSettingsLock;  // fConfig and fName change on callers' threads
  TNamedPipeConfig fConfig;
  std::string fName;
  std::unique_ptr<platform::Event> fPipeEvent;
  platform::Event fListenAttempted{true, false};  // manual reset: set once the first listen was tried
  std::atomic<bool> fListening{false};
  std::string fPipeName;
  TNamedPipeConfig fRealConfig;
  std::string fRealName;
  std::atomic<uint32_t> fCount{0};
  std::atomic<uint32_t> fMaxMessageSize{platform::kDefaultMaxPipeMessage};
  std::unique_ptr<platform::PipeListener> fListener;  // while listening
};

} // namespace qv
