#pragma once
// TQVLMXCommandSocket: one pipe connection, on either end. It owns the pipe
// socket and a thread of its own that reads every message, turns it into a
// packet and hands it to a chain of listeners, and sends the packets that any
// thread queues, in queue order.
//
// Sending does not wait for the connection's thread: a thread that queues a
// packet while nothing else is being written writes it itself, at once; only
// a write that has to wait for room is left to the connection's thread. A
// listener learns of a completed write on the thread that completed it when
// it can at once, else on the connection's thread, always in write order.
//
// Using it on the client end (the server end is driven by the router):
//
//   auto pipe = std::make_unique<TNamedPipeClientSocket>();
//   if (!pipe->Connect(kQVLMXServicePipeName)) ...;          // pipe not there
//   auto socket = std::make_unique<TQVLMXCommandSocket>(0, std::move(pipe));
//   auto handshake = std::make_unique<TQVLMXCommandSocketHandshake>(*socket);
//   handshake->OnFinished = ...;  handshake->OnAbort = ...;  // socket thread
//   auto* hs = handshake.get();
//   socket->AttachOwned(std::move(handshake));               // freed with it
//   hs->Start();       // queues INIT
//   socket->Start();   // sends it and begins reading
//
// Listener operations run on the socket's thread (write completions also on
// the writing thread) and must not wait for work of that thread. Disconnect
// and the destructor must not be called there.
#include "foundation/threading/threadex.h"
#include "protocol/namedpipes.h"
#include "protocol/qvlmxapi/clienttypes.h"
#include "protocol/qvlmxapi/commands.h"
#include "protocol/qvlmxapi/commands/sockets/peer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

QV_DECLARE_EXCEPTION(EQVLMXCommandSocketException, Exception);
// The peer broke the protocol: its connection ends, and since the fault is
// the peer's, no error report is written for it.
QV_DECLARE_EXCEPTION(EQVLMXProtocolViolation, EQVLMXCommandSocketException);

// The service's one pipe.
inline constexpr const char* kQVLMXServicePipeName = "{40E33C4F-9FC7-4200-A644-EDFA14AF1D74}";

enum TQVLMXCommandSocketStatus : std::uint32_t {
  cssConnecting = 0,
  cssConnected = 1,
  cssActive = 2,
  cssDisconnecting = 3,
  cssDisconnected = 4,
  cssError = 5,
};
// "Connecting", "Connected", "Active", "Disconnecting", "Disconnected", "Error".
std::string SocketStatusName(TQVLMXCommandSocketStatus aStatus);

class TQVLMXCommandSocket;

// A listener of a command socket. Not reference counted: its owner frees it.
class IQVLMXSocketEventHandler {
public:
  // A packet was read. Setting aHandled, or returning false, ends the dispatch;
  // the last listener's result decides whether reading goes on.
  virtual bool ISocketReadComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) = 0;
  virtual bool ISocketWriteComplete(TQVLMXCommandSocket& aSocket, TQVLMXCommand& aCommand, bool& aHandled) = 0;
  // The socket is being destroyed; the listener must detach itself.
  virtual void ISocketDestroying(TQVLMXCommandSocket& aSocket) = 0;
  virtual void ISocketDisconnected(TQVLMXCommandSocket& aSocket) = 0;
  // This listener is now the first of the chain.
  virtual void ISocketPrimaryHandler(TQVLMXCommandSocket& aSocket) = 0;
  // The socket's wait ran out (its TimeOut) or failed.
  virtual void ISocketTimeOut(TQVLMXCommandSocket& aSocket, bool& aHandled, bool& aFlag) = 0;

protected:
  ~IQVLMXSocketEventHandler() = default;
};

class TQVLMXCommandSocket : public TThreadEx {
  QV_OBJECT(TQVLMXCommandSocket, EQVLMXCommandSocketException)

public:
  // Takes a connected pipe socket; the thread runs at once and waits for Start.
  TQVLMXCommandSocket(std::uint32_t aSocketID, std::unique_ptr<TNamedPipeSocket> aSocket);
  ~TQVLMXCommandSocket() override;

  void AddHandler(IQVLMXSocketEventHandler* aHandler);
  void RemoveHandler(IQVLMXSocketEventHandler* aHandler);
  bool HasHandler(IQVLMXSocketEventHandler* aHandler);
  // Begins reading and sending. Raises "Cannot start a socket without a
  // handler" while no listener is attached. (The thread itself is already
  // running: this hides the thread's own Start.)
  void Start();

  // Queues the packet (taking a reference of its own) unless the connection
  // is ending; ppHigh and above go to the front of the queue. Once started,
  // the packet is written at once when nothing else is being written.
  void SendCommand(TQVLMXCommand* aCommand);
  void SendCommandEx(std::uint32_t aCommandSig, TQVLMXCommand* aCommand);
  // SendCommand in two steps, for a sender that finds the connection under a
  // list's lock: QueueCommand there (true: the packet is to be written now),
  // then, once the lock is let go, WriteQueued. Between the two the sender
  // holds the connection's send gate, taken under that same lock, so that
  // the connection is not freed under it (the destructor waits for every
  // sender inside the gate; a connection out of its list gains none).
  bool QueueCommand(TQVLMXCommand* aCommand);
  void WriteQueued() { PumpWrites(); }
  void EnterSendGate() { fSendGate.lock_shared(); }
  void LeaveSendGate() { fSendGate.unlock_shared(); }
  // The thread ends after the packets queued so far have been written.
  void DisconnectAfterQueueIsEmpty();
  // Ends the connection and waits for the thread; not on the socket's thread.
  void Disconnect();
  // Ends the connection without waiting; from any thread, however soon after
  // the socket was made. A packet already written still reaches the peer,
  // and so does one queued before, when the pipe takes it at once.
  void Abort();

  // Frees aObject right after the read dispatch that is running (or with the
  // socket), so that a listener can have itself freed from its own operation.
  // aObject must be one that AttachOwned handed over.
  void HandshakeBugFix(TObjectEx* aObject);
  // The socket owns aObject from now on and frees it with itself at the latest.
  void AttachOwned(std::unique_ptr<TObjectEx> aObject);

  // Until the connection is trusted, no message longer than aBytes is taken
  // from it (a longer one ends it); LiftMessageLimit restores the limit the
  // pipe was made with.
  void LimitMessageSize(std::uint32_t aBytes);
  void LiftMessageLimit();

  std::uint32_t SocketID() const { return fSocketID; }
  TQVLMXCommandSocketStatus Status() const { return fStatus.load(); }
  TQVLMXClientType ClientType() const { return fClientType.load(); }
  void SetClientType(TQVLMXClientType aValue) { fClientType = aValue; }
  // The longest the thread waits with nothing happening before its listeners
  // get ISocketTimeOut; INFINITE at creation. Bytes that trickle in without
  // making a whole message do not count as something happening.
  std::uint32_t TimeOut() const { return fTimeOut.load(); }
  void SetTimeOut(std::uint32_t aValue);
  // The kernel's record of the peer, taken when the connection was made.
  const TQVLMXPeerIdentity& Peer() const { return fPeer; }
  // The thread has ended and will not touch the connection any more.
  bool Ended() { return Status() == cssDisconnected && WaitFor(0); }

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

  // The longest the connection's thread waits, at its end, for a writer at
  // work on another thread (ms).
  static constexpr std::uint32_t kEndWriteWait = 1000;

  // Live command sockets of the process, for leak checks.
  static std::int64_t LiveCount();

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  using Clock = std::chrono::steady_clock;
  enum TDrainResult { drIdle, drWaiting, drStopped };

  // Socket thread: reads and dispatches every message there is.
  void ReadNextCommand(bool aPolled);
  void ContinueReading();
  bool ReadComplete();
  // Socket thread: the writer's work that waited for it.
  void SendNextCommand();
  void ContinueWriting();
  // Any thread: writes queued packets while this thread may be the writer.
  void PumpWrites();
  void WriterLoop(bool aHolding);
  TDrainResult DrainQueue();
  bool WriteComplete();
  bool NotifyWritten(TQVLMXCommandRef aCommand);
  void FlushWritten();
  void NotifyDisconnected();
  // Socket thread, at the end: writes what is still queued, as far as the
  // pipe takes it at once.
  void SendQueuedAtEnd();
  void NotifyTimeOut();
  // The connection ends (its thread leaves its loop and closes it).
  void EndConnection();
  bool Ending() const { return fEnding.load() || Terminated(); }
  void WaitTimedOut();
  std::uint32_t WaitTime() const;
  template <class F>
  bool DispatchPacket(TQVLMXCommand& aCommand, F aCall);

  TQVLMXCommandRef fCurrentCommand;  // the writer's
  std::vector<platform::Event*> fEventList;
  TThreadList<IQVLMXSocketEventHandler*> fHandlers;
  TQVLMXCommandList fOutQueue;
  std::atomic<std::size_t> fQueued{0};  // packets in fOutQueue
  std::unique_ptr<TNamedPipeSocket> fPipeSocket;
  std::unique_ptr<platform::Event> fReadWakeup;
  std::unique_ptr<platform::Event> fTermEvent;
  std::unique_ptr<platform::Event> fWriteWakeup;
  // Set when a writer lets go while the connection ends (SendQueuedAtEnd
  // waits for it).
  std::unique_ptr<platform::Event> fWriterFree;
  std::uint32_t fSocketID;
  std::atomic<std::uint32_t> fTimeOut{INFINITE};
  std::atomic<TQVLMXCommandSocketStatus> fStatus{cssConnected};
  std::atomic<TQVLMXClientType> fClientType{sctUnknown};
  TQVLMXPeerIdentity fPeer;
  std::uint32_t fFullMessageSize = 0;
  std::mutex fOwnedLock;
  std::vector<std::unique_ptr<TObjectEx>> fOwned;
  std::vector<std::unique_ptr<TObjectEx>> fFreeObject;
  // One writer at a time: whoever sets this writes until the queue is empty
  // or a write has to wait for room (then it stays set for that write).
  std::atomic<bool> fWriter{false};
  // Written packets whose listeners are told on the socket's thread.
  std::mutex fWrittenLock;
  std::vector<TQVLMXCommandRef> fWritten;
  std::atomic<bool> fHasWritten{false};
  std::atomic<bool> fEnding{false};
  std::shared_mutex fSendGate;
  // Socket thread only.
  int fDispatchDepth = 0;
  Clock::time_point fQuietSince{};
};

// The connections of one router. The list owns its sockets.
class TQVLMXCommandSocketList {
public:
  TQVLMXCommandSocketList() = default;
  ~TQVLMXCommandSocketList();
  TQVLMXCommandSocketList(const TQVLMXCommandSocketList&) = delete;
  TQVLMXCommandSocketList& operator=(const TQVLMXCommandSocketList&) = delete;

  void Acquire() { fLock.lock(); }
  void Release() { fLock.unlock(); }

  void Add(std::unique_ptr<TQVLMXCommandSocket> aSocket);
  // Takes the socket out of the list; null when it is not there.
  std::unique_ptr<TQVLMXCommandSocket> Extract(TQVLMXCommandSocket* aSocket);
  // Takes out every socket whose connection has ended (status
  // cssDisconnected); its thread may still be telling its listeners, so the
  // caller waits for it, outside the list's lock, before freeing it.
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> ExtractEnded();
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> ExtractAll();
  // Between Acquire and Release (each also locks on its own).
  TQVLMXCommandSocket* SocketById(std::uint32_t aSocketId);
  bool SocketIdExists(std::uint32_t aSocketId);
  bool Contains(TQVLMXCommandSocket* aSocket);
  std::size_t Count();
  TQVLMXCommandSocket* Items(std::size_t aIndex);

private:
  // Under fLock: the index forgets aSocket (the next one of its id, if any,
  // takes its place).
  void Unindex(TQVLMXCommandSocket* aSocket);

  std::recursive_mutex fLock;
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> fList;
  // The first socket of each id in list order, so that a packet finds its
  // connection without a walk over all of them.
  std::unordered_map<std::uint32_t, TQVLMXCommandSocket*> fById;
};

// The listening server of a pipe name: every accepted client becomes a
// command socket with the next connection id (1, 2, 3, ...) and is handed to
// OnClientConnect, which owns it from then on.
class TQVLMXCommandSocketServer : public TNamedPipeServer {
  QV_OBJECT(TQVLMXCommandSocketServer, ENamedPipeSocketException)

public:
  using TOnCommandSocketServerConnect =
      std::function<void(TQVLMXCommandSocketServer& aServer, std::unique_ptr<TQVLMXCommandSocket> aSocket)>;

  explicit TQVLMXCommandSocketServer(const std::string& aName = kQVLMXServicePipeName);
  ~TQVLMXCommandSocketServer() override;

  // Set before the server is started.
  TOnCommandSocketServerConnect OnClientConnect;

  std::uint32_t LastSocketID() const { return fSocketID.load(); }

protected:
  void ClientConnected(std::unique_ptr<TNamedPipeServerSocket> aSocket) override;

private:
  std::atomic<std::uint32_t> fSocketID{0};
};

} // namespace qv
