#pragma once
// The service pipe's ends: a listening server thread that hands every
// connected client to its owner, and a socket per pipe end that reads whole
// messages of any length and writes whole messages.
//
// A socket does its I/O on the thread that drives it: each operation takes
// what the pipe gives at once and says whether it completed; when it has to
// wait, the driving thread waits until Fd() is ready for WaitEvents() (with
// its own events, platform::WaitForAnyOrFd) and goes on with ContinueRead or
// ContinueWrite. No thread and no event of its own per connection.
#include "foundation/threading/threadex.h"
#include "platform/pipe.h"
#include "protocol/qvlmxapi/packets.h"

#include <atomic>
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
  // Read by the thread that waits for the socket while another may write.
  TNamedPipeSocketStatus Status() const { return fStatus.load(std::memory_order_acquire); }

private:
  friend class TNamedPipeSocket;
  void Fail(uint32_t aError);
  void SetStatus(TNamedPipeSocketStatus aStatus) { fStatus.store(aStatus, std::memory_order_release); }

  TQVLMXPacketBlock fOwned;
  const std::uint8_t* fBuffer = nullptr;
  std::size_t fBufferSize = 0;
  bool fOwnsBuffer = false;
  uint32_t fBytesRequested = 0;
  uint32_t fBytesTransferred = 0;
  uint32_t fErrorCode = 0;
  std::string fErrorMsg;
  // The operation under way: kPipeIoPending until it completed, then its outcome.
  uint32_t fOutcome = 0;
  bool fResult = false;
  std::atomic<TNamedPipeSocketStatus> fStatus{ssIdle};
};

// One end of a connected pipe. Reading belongs to the thread that drives the
// connection; writing to one thread at a time (the owner serialises its
// writers); Disconnect may come from any thread.
class TNamedPipeSocket : public TObjectEx {
  QV_OBJECT(TNamedPipeSocket, ENamedPipeSocketException)

public:
  TNamedPipeSocket();
  ~TNamedPipeSocket() override;  // Disconnect

  bool Connected() const;
  // What the driving thread waits on: the descriptor, readable for a read
  // under way (POLLIN), writable for a write that waits for room (POLLOUT).
  int Fd() const;
  short WaitEvents() const;
  // When the message being read must be complete by; max() when none is
  // under way.
  platform::PipeClock::time_point ReadDeadline() const;
  // Messages longer than this fail the read and end the connection, from
  // the next message on.
  void SetMaxMessageSize(uint32_t aBytes);
  uint32_t MaxMessageSize() const;

  // Starts reading the next message. True when the read completed at once
  // (UpdateReadResult collects it); false while it waits for data.
  // aPolled: see platform::PipeConnection::Receive.
  bool ReadNP(bool aPolled = true);
  // Goes on with the read under way (Fd was readable, or its deadline
  // passed); true once it completed.
  bool ContinueRead();
  // After the read completed: false when it failed; otherwise the whole
  // message is in the read status's block, BytesTransferred long.
  bool UpdateReadResult();
  // Starts writing one message; aBuffer must stay valid until the write
  // completed. True when it completed at once (or failed at once);
  // UpdateWriteResult collects it. False while it waits for room.
  bool WriteNP(const void* aBuffer, uint32_t aSize);
  bool ContinueWrite();
  bool UpdateWriteResult();
  // Ends the connection for both ends; reads and writes under way fail.
  void Disconnect();

  TNamedPipeRWStatus& ReadStatus() { return *fReadStatus; }
  TNamedPipeRWStatus& WriteStatus() { return *fWriteStatus; }
  // The last error's text. The reading and the writing thread of a
  // connection may both fail at once, so the text has a lock of its own.
  std::string SocketError() const {
    std::lock_guard guard(fSocketErrorLock);
    return fSocketError;
  }
  uint32_t ActiveThreadId() const { return fActiveThreadId.load(std::memory_order_relaxed); }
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

  std::unique_ptr<platform::PipeConnection> fHandle;

private:
  void RecordThread();
  // Takes the completed message into the read status.
  void TakeMessage(platform::PipeMessage& aMessage);

  std::unique_ptr<TNamedPipeRWStatus> fReadStatus;
  std::unique_ptr<TNamedPipeRWStatus> fWriteStatus;
  mutable std::mutex fSocketErrorLock;
  std::string fSocketError;
  // The first thread that read or wrote; the reading and a writing thread
  // may both be the first.
  std::atomic<uint32_t> fActiveThreadId{0};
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
  // kPipeOperationAborted when aWake was set, another code on failure
  // (kPipeBusy: a client turned away because its user has all its
  // connections; aPeer says whose).
  uint32_t WaitForClient(platform::Event& aWake, platform::PeerCredentials& aPeer);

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
  // After the system could not give a client what it needs (descriptors,
  // memory, a thread), the server waits this long (ms) before it listens
  // again; the client is turned away.
  static constexpr uint32_t kAcceptRetryPause = 50;
  // Connections one user (other than root) may have open at once.
  static constexpr uint32_t kDefaultMaxConnectionsPerUser = 64;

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
  // A message must be whole this long (ms) after its first byte (before Start).
  void SetMessageTimeOut(uint32_t aMs) { fMessageTimeOut = aMs; }
  // Open connections per user other than root; 0: no limit (before Start).
  void SetMaxConnectionsPerUser(uint32_t aCount) { fMaxPerUser = aCount; }
  uint32_t MaxConnectionsPerUser() const { return fMaxPerUser.load(); }
  // Clients turned away so far (their user had all its connections, or the
  // system had no room for them).
  uint32_t Refused() const { return fRefused.load(); }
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
  std::atomic<uint32_t> fMessageTimeOut{platform::kDefaultPipeMessageTimeOut};
  std::atomic<uint32_t> fMaxPerUser{kDefaultMaxConnectionsPerUser};
  std::atomic<uint32_t> fRefused{0};
  std::unique_ptr<platform::PipeListener> fListener;  // while listening
};

} // namespace qv
