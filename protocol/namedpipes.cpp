/*
 * Carries whole messages over a named pipe, with separate state for reading and writing, and runs
 * the server thread that accepts clients. ReadNP or WriteNP starts an operation. If it returns
 * false, the socket can be polled through Fd and WaitEvents, and ContinueRead or ContinueWrite
 * repeated until it returns true. UpdateReadResult or UpdateWriteResult must then close the
 * operation, since the next one cannot start while the status is ssBusy. On the server side,
 * Execute makes a fresh socket for each pass, waits on one shared listener and hands the connected
 * socket to ClientConnected.
 */
#include "protocol/namedpipes.h"

#include "foundation/debug/logging.h"
#include "foundation/threading/threadlist.h"

#include <exception>
#include <poll.h>
#include <unistd.h>

namespace qv {

// ---------------------------------------------------------------------------
// TNamedPipeRWStatus

TNamedPipeRWStatus::TNamedPipeRWStatus() = default;

TNamedPipeRWStatus::~TNamedPipeRWStatus() = default;

// Takes over the block. The raw pointer in fBuffer points into fOwned, so it holds only until the
// next SetBuffer or TakeBuffer.
void TNamedPipeRWStatus::SetBuffer(TQVLMXPacketBlock&& aBlock, std::size_t aBufferSize) {
  if (!aBlock.Data)
    RaiseError("Buffer (SetBuffer) is nil while expecting %d bytes!", {static_cast<int64_t>(aBufferSize)});
  fOwned = std::move(aBlock);
  fBuffer = fOwned.Data.get();
  fBufferSize = aBufferSize;
  fOwnsBuffer = true;
}

// Borrows the caller's memory and lets go of any block owned before. The caller must keep the
// memory alive while the status refers to it. Null with size 0 is allowed and serves to clear the
// buffer.
void TNamedPipeRWStatus::SetBuffer(const void* aBuffer, std::size_t aBufferSize) {
  if (!aBuffer && aBufferSize > 0)
    RaiseError("Buffer (SetBuffer) is nil while expecting %d bytes!", {static_cast<int64_t>(aBufferSize)});
  fOwned = {};
  fBuffer = static_cast<const std::uint8_t*>(aBuffer);
  fBufferSize = aBufferSize;
  fOwnsBuffer = false;
}

// Hands the owned block to the caller and leaves the status empty, so a second call raises. It
// also raises after an empty message or a borrowed buffer. The size is reset as well and must be
// read beforehand.
TQVLMXPacketBlock TNamedPipeRWStatus::TakeBuffer() {
  if (!fOwnsBuffer || !fOwned.Data)
    RaiseError("Buffer (GetBuffer) is nil while expecting %d bytes!", {static_cast<int64_t>(fBufferSize)});
  TQVLMXPacketBlock block = std::move(fOwned);
  // A move need not reset every member of the block, so an empty one replaces it.
  fOwned = {};
  fBuffer = nullptr;
  fBufferSize = 0;
  fOwnsBuffer = false;
  return block;
}

// Code and text are stored before the status turns to ssError, so that code acting on the status
// finds them in place.
void TNamedPipeRWStatus::Fail(uint32_t aError) {
  fErrorCode = aError;
  fErrorMsg = platform::PipeErrorText(aError);
  fResult = false;
  SetStatus(ssError);
}

// ---------------------------------------------------------------------------
// TNamedPipeSocket

TNamedPipeSocket::TNamedPipeSocket()
    : fReadStatus(std::make_unique<TNamedPipeRWStatus>()), fWriteStatus(std::make_unique<TNamedPipeRWStatus>()) {}

TNamedPipeSocket::~TNamedPipeSocket() {
  if (Connected())
    Disconnect();
}

// The tag is registered on the first call only; initialising a local static is thread-safe in C++.
int TNamedPipeSocket::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("PipeSocket");
  return tag;
}

bool TNamedPipeSocket::Connected() const { return fHandle && fHandle->Connected(); }

int TNamedPipeSocket::Fd() const { return fHandle ? fHandle->Fd() : -1; }

// Gives the poll events the socket waits for: POLLIN for a pending read, POLLOUT for unsent bytes,
// both together if both are under way, and 0 when there is nothing to wait for.
short TNamedPipeSocket::WaitEvents() const {
  if (!fHandle)
    return 0;
  short events = 0;
  // A read can be ssBusy and already finished, waiting for UpdateReadResult. Asking for POLLIN
  // then would wait for another message instead of the one at hand.
  if (fReadStatus->Status() == ssBusy && fReadStatus->fOutcome == platform::kPipeIoPending)
    events |= POLLIN;
  if (fWriteStatus->Status() == ssBusy && fHandle->SendPending())
    events |= POLLOUT;
  return events;
}

// Without a handle there is no deadline, which time_point::max() expresses.
platform::PipeClock::time_point TNamedPipeSocket::ReadDeadline() const {
  return fHandle ? fHandle->ReceiveDeadline() : platform::PipeClock::time_point::max();
}

// Does nothing before Attach, as the limit is kept by the handle and not by the socket.
void TNamedPipeSocket::SetMaxMessageSize(uint32_t aBytes) {
  if (fHandle)
    fHandle->SetMaxMessageSize(aBytes);
}

uint32_t TNamedPipeSocket::MaxMessageSize() const { return fHandle ? fHandle->MaxMessageSize() : 0; }

platform::PeerCredentials TNamedPipeSocket::Peer() const {
  return fHandle ? fHandle->Peer() : platform::PeerCredentials{};
}

void TNamedPipeSocket::Attach(std::unique_ptr<platform::PipeConnection> aHandle) { fHandle = std::move(aHandle); }

// The text is built before the lock is taken, which keeps the locked part to a single move. Reads
// and writes both report errors here.
void TNamedPipeSocket::SetSocketError(uint32_t aError) {
  std::string text = platform::PipeErrorText(aError);
  std::lock_guard guard(fSocketErrorLock);
  fSocketError = std::move(text);
}

// Keeps the id of the first thread that reads or writes; 0 means none yet. The exchange succeeds
// only while the value is still 0, so when two threads race, one wins and the other's id is
// dropped.
void TNamedPipeSocket::RecordThread() {
  if (fActiveThreadId.load(std::memory_order_relaxed) != 0)
    return;
  std::uint32_t none = 0;
  fActiveThreadId.compare_exchange_strong(none, threading::CurrentThreadId(), std::memory_order_relaxed);
}

void TNamedPipeSocket::TakeMessage(platform::PipeMessage& aMessage) {
  TNamedPipeRWStatus& status = *fReadStatus;
  status.fBytesTransferred = static_cast<uint32_t>(aMessage.size);
  if (aMessage.data) {
    TQVLMXPacketBlock block;
    block.Data = std::move(aMessage.data);
    block.Capacity = aMessage.size;
    status.SetBuffer(std::move(block), aMessage.size);
  } else {
    status.SetBuffer(nullptr, 0);  // an empty message
  }
}

// True means the read is over, not that it succeeded: an error also returns true, and
// UpdateReadResult tells the two apart. With kPipeIoPending it returns false and ContinueRead has
// to follow. In either case the status stays ssBusy until UpdateReadResult.
bool TNamedPipeSocket::ReadNP(bool aPolled) {
  if (!Connected())
    throw ENamedPipeNotConnected(ClassName() + ".Not connected", QV_CALLER_ADDRESS());
  TNamedPipeRWStatus& status = *fReadStatus;
  if (status.Status() > ssReady)
    RaiseError("Read: Socket is not idle or ready");
  RecordThread();
  status.SetStatus(ssBusy);
  status.fResult = false;
  status.fBytesTransferred = 0;
  platform::PipeMessage message;
  status.fOutcome = fHandle->Receive(message, aPolled);
  if (status.fOutcome == platform::kPipeSuccess)
    TakeMessage(message);
  return status.fOutcome != platform::kPipeIoPending;
}

// Returns true at once when no read is pending. A missing handle becomes kPipeNotConnected, which
// UpdateReadResult then reports like any other failure.
bool TNamedPipeSocket::ContinueRead() {
  TNamedPipeRWStatus& status = *fReadStatus;
  if (status.Status() != ssBusy || status.fOutcome != platform::kPipeIoPending)
    return true;
  platform::PipeMessage message;
  status.fOutcome = fHandle ? fHandle->Receive(message) : platform::kPipeNotConnected;
  if (status.fOutcome == platform::kPipeSuccess)
    TakeMessage(message);
  return status.fOutcome != platform::kPipeIoPending;
}

// Closes a finished read and raises if it is still pending or was never started. A status already
// at ssError returns false without touching the stored error.
bool TNamedPipeSocket::UpdateReadResult() {
  TNamedPipeRWStatus& status = *fReadStatus;
  if (status.Status() == ssError)
    return false;
  if (status.Status() != ssBusy || status.fOutcome == platform::kPipeIoPending)
    RaiseError("UpdateReadResult: Socket is not in busy state!");
  if (status.fOutcome == platform::kPipeSuccess) {
    status.fResult = true;
    status.SetStatus(ssReady);
  } else {
    SetSocketError(status.fOutcome);
    status.Fail(status.fOutcome);
  }
  return status.fResult;
}

// The buffer is borrowed, not copied into the status, so it must outlive the write up to
// UpdateWriteResult. The return value means finished or pending, as in ReadNP.
bool TNamedPipeSocket::WriteNP(const void* aBuffer, uint32_t aSize) {
  if (!Connected())
    throw ENamedPipeNotConnected(ClassName() + ".Not connected", QV_CALLER_ADDRESS());
  TNamedPipeRWStatus& status = *fWriteStatus;
  if (status.Status() > ssReady)
    RaiseError("Write: Socket is not idle or ready");
  RecordThread();
  status.fResult = false;
  status.fBytesRequested = aSize;
  status.fBytesTransferred = 0;
  // Comes before ssBusy: a null buffer with a size raises here, and the status is not left busy
  // with a write that never began.
  status.SetBuffer(aBuffer, aSize);
  status.SetStatus(ssBusy);
  status.fOutcome = fHandle->Send(aBuffer, aSize);
  return status.fOutcome != platform::kPipeIoPending;
}

bool TNamedPipeSocket::ContinueWrite() {
  TNamedPipeRWStatus& status = *fWriteStatus;
  if (status.Status() != ssBusy || status.fOutcome != platform::kPipeIoPending)
    return true;
  status.fOutcome = fHandle ? fHandle->ContinueSend() : platform::kPipeNotConnected;
  return status.fOutcome != platform::kPipeIoPending;
}

bool TNamedPipeSocket::UpdateWriteResult() {
  TNamedPipeRWStatus& status = *fWriteStatus;
  if (status.Status() == ssError)
    return false;
  if (status.Status() != ssBusy || status.fOutcome == platform::kPipeIoPending)
    RaiseError("UpdateWriteResult: Socket is not in busy state!");
  if (status.fOutcome == platform::kPipeSuccess) {
    // Bytes are reported for the whole message or not at all: a 500-byte write shows 500 on
    // success and keeps the 0 set by WriteNP on failure.
    status.fBytesTransferred = status.fBytesRequested;
    status.fResult = true;
    status.SetStatus(ssReady);
  } else {
    SetSocketError(status.fOutcome);
    status.Fail(status.fOutcome);
  }
  // The caller's block was only lent for the write.
  status.SetBuffer(nullptr, 0);
  return status.fResult;
}

void TNamedPipeSocket::Disconnect() {
  // The handle stays until the socket goes: a writer on another thread may
  // still be in its last system call, which now fails.
  if (fHandle)
    fHandle->Disconnect();
}

// ---------------------------------------------------------------------------
// TNamedPipeServerSocket

TNamedPipeServerSocket::TNamedPipeServerSocket(TNamedPipeServer* aServer) : fServer(aServer) {}

bool TNamedPipeServerSocket::Connect(bool aFirst) {
  // One listening socket serves every instance of the name: the first
  // instance creates it, later ones wait on it.
  if (!fServer->fListener) {
    // Only a first instance may create the listener. A later one that finds none fails with
    // kPipeFileNotFound instead of opening the name again.
    if (!aFirst) {
      SetSocketError(platform::kPipeFileNotFound);
      return false;
    }
    uint32_t error = platform::kPipeSuccess;
    fServer->fListener = platform::PipeListener::Create(fServer->fRealName, error);
    if (!fServer->fListener) {
      SetSocketError(error);
      return false;
    }
    // The limits are set before the first Accept, so they already hold for the first client.
    fServer->fListener->SetMaxMessageSize(fServer->fMaxMessageSize);
    fServer->fListener->SetMessageTimeOut(fServer->fMessageTimeOut);
    fServer->fListener->SetMaxConnectionsPerUser(fServer->fMaxPerUser);
  }
  return true;
}

// Blocks without a time limit until a client arrives, an error occurs or aWake is set. It returns
// the code itself because Execute treats an aborted wait, a user at the limit and other failures
// differently.
uint32_t TNamedPipeServerSocket::WaitForClient(platform::Event& aWake, platform::PeerCredentials& aPeer) {
  if (!fServer->fListener)
    return platform::kPipeNotConnected;
  uint32_t error = platform::kPipeSuccess;
  auto handle = fServer->fListener->Accept(&aWake, platform::kInfinite, error, &aPeer);
  if (!handle) {
    SetSocketError(error);
    return error;
  }
  Attach(std::move(handle));
  return platform::kPipeSuccess;
}

// ---------------------------------------------------------------------------
// TNamedPipeClientSocket

bool TNamedPipeClientSocket::Connect(const std::string& aPipeName, uint32_t aTimeOut) {
  // The old connection is closed first, so a failed attempt leaves the socket disconnected.
  if (Connected())
    Disconnect();
  uint32_t error = platform::kPipeSuccess;
  auto handle = platform::PipeConnect(aPipeName, aTimeOut, error);
  if (!handle) {
    SetSocketError(error);
    return false;
  }
  // Whoever serves the name must be the service (root) or our own user,
  // never another local user who got to the name first.
  const uid_t server = handle->Peer().uid;
  // A client running as user 1000 accepts a server of user 0 or 1000 and refuses one of user 1001.
  // The check precedes Attach, so a refused connection never becomes this socket's handle.
  if (server != 0 && server != ::geteuid()) {
    handle->Disconnect();
    SetSocketError(platform::kPipeAccessDenied);
    return false;
  }
  Attach(std::move(handle));
  return true;
}

// ---------------------------------------------------------------------------
// TNamedPipeServer

TNamedPipeServer::TNamedPipeServer(const std::string& aName)
    : TThreadEx("TNamedPipeServer"), fPipeEvent(NewObjectEvent(this, "fPipeEvent")) {
  SetName(aName);
}

// Called while this class's members still exist: Execute works on them, and they are destroyed
// before the base class destructor runs.
TNamedPipeServer::~TNamedPipeServer() { Shutdown(); }

// The event is also set when Execute ends without ever listening, so a failed start returns false
// early instead of using up the timeout. That is why fListening is checked as well.
bool TNamedPipeServer::WaitUntilListening(uint32_t aTimeOut) {
  return fListenAttempted.Wait(aTimeOut) == platform::WaitResult::Signaled && fListening.load();
}

// Takes a bare name without backslashes. Execute copies the name when it starts, so a change made
// while it runs does not move the current listener.
void TNamedPipeServer::SetName(const std::string& aValue) {
  if (aValue.find('\\') != std::string::npos)
    throw ENamedPipeSocketException(
        ClassName() + SafeFormat(".SetName: \"%s\" is not a valid pipe name", {aValue}), QV_CALLER_ADDRESS());
  std::lock_guard guard(fSettingsLock);
  fName = aValue;
}

std::string TNamedPipeServer::GetName() const {
  std::lock_guard guard(fSettingsLock);
  return fName;
}

// Returns a copy made under the lock; changes to it reach the server only through SetConfig.
TNamedPipeConfig TNamedPipeServer::GetConfig() const {
  std::lock_guard guard(fSettingsLock);
  return fConfig;
}

void TNamedPipeServer::SetConfig(const TNamedPipeConfig& aValue) {
  std::lock_guard guard(fSettingsLock);
  fConfig.Assign(aValue);
}

// Ends the unlimited wait in WaitForClient and cuts short the retry pauses, so that the loop gets
// to CheckTerminated.
void TNamedPipeServer::TerminateRequested() { fPipeEvent->Set(); }

void TNamedPipeServer::Execute() {
  {
    // Name and configuration are copied under one lock, and the loop then works without holding
    // it.
    std::lock_guard settings(fSettingsLock);
    fRealConfig.Assign(fConfig);
    fRealName = fName;
  }
  fPipeName = platform::PipePath(fRealName).string();
  // The name is given up when listening ends, whatever the reason.
  struct ListenerGuard {
    // A reference, so the guard resets the server's own member, also when the loop is left by an
    // exception.
    std::unique_ptr<platform::PipeListener>& listener;
    ~ListenerGuard() { listener.reset(); }
  } guard{fListener};
  // Whatever happens to the first listen, those waiting for it are told.
  struct AttemptGuard {
    platform::Event& attempted;
    ~AttemptGuard() { attempted.Set(); }
  } attempt{fListenAttempted};

  while (!CheckTerminated()) {
    std::unique_ptr<TNamedPipeServerSocket> socket;
    try {
      socket = std::make_unique<TNamedPipeServerSocket>(this);
    } catch (const std::exception& e) {
      LogError(".Execute: no room for a new pipe client: %s", {std::string(e.what())});
      fPipeEvent->Wait(kAcceptRetryPause);
      continue;
    }
    // fCount stays 0 until a client has been served, so failed passes before that still count as
    // the first instance. They reuse the listener if it exists.
    const bool connected = socket->Connect(fCount == 0);
    // exchange returns the old value, so the event is set here only on the pass that first turns
    // fListening to true.
    if (connected && fListener && !fListening.exchange(true))
      fListenAttempted.Set();
    if (!connected)
      throw ENamedPipeSocketException(
          ClassName() + SafeFormat(".Execute: Failed to connect new named pipe client: %s", {socket->SocketError()}),
          QV_CALLER_ADDRESS());
    platform::PeerCredentials peer;
    const uint32_t error = socket->WaitForClient(*fPipeEvent, peer);
    if (error == platform::kPipeOperationAborted)
      continue;  // woken: terminated, or nothing
    if (error == platform::kPipeBusy) {
      // That user has all its connections: this one is turned away, the
      // others (and every other user) go on.
      ++fRefused;
      LogError(".Execute: user %d has %d connections; a new one was turned away",
               {static_cast<int64_t>(peer.uid), static_cast<int64_t>(fMaxPerUser.load())});
      continue;
    }
    if (error != platform::kPipeSuccess) {
      // One client that could not be taken (out of descriptors or memory,
      // gone before its credentials were read) costs that client only: the
      // server keeps listening, after a pause so that a lasting shortage
      // does not spin.
      ++fRefused;
      LogError(".Execute: ConnectNamedPipe failed: %s", {socket->SocketError()});
      // Waiting on fPipeEvent instead of sleeping lets a request to terminate end the pause.
      fPipeEvent->Wait(kAcceptRetryPause);
      continue;
    }
    try {
      ClientConnected(std::move(socket));
      // Reached only when ClientConnected returns normally; a client that makes it throw is
      // counted in fRefused instead.
      ++fCount;
    } catch (const std::exception& e) {
      // What the client needs (a thread, memory) could not be made: that
      // client goes (the socket was freed with the exception), listening
      // goes on.
      ++fRefused;
      LogError(".Execute: a pipe client could not be served: %s", {std::string(e.what())});
      fPipeEvent->Wait(kAcceptRetryPause);
    }
  }
}

} // namespace qv
