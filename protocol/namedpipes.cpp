#include "protocol/namedpipes.h"

#include "foundation/debug/logging.h"
#include "foundation/threading/threadlist.h"
#include "platform/event.h"

#include <new>
#include <unistd.h>

namespace qv {

namespace {

// A large block may not be there at once when memory is tight; give the
// system a second before the read fails for good.
TQVLMXPacketBlock AllocateWithRetry(std::size_t aSize) {
  for (int attempt = 0;; ++attempt) {
    try {
      return TQVLMXPacketBlock::Allocate(aSize);
    } catch (const std::bad_alloc&) {
      if (attempt >= 10)
        throw;
      TThreadEx::SleepFor(100);
    }
  }
}

} // namespace

// ---------------------------------------------------------------------------
// TNamedPipeRWStatus

TNamedPipeRWStatus::TNamedPipeRWStatus() : fOpCompleted(NewObjectEvent(this, "fOpCompleted")) {}

TNamedPipeRWStatus::~TNamedPipeRWStatus() = default;

void TNamedPipeRWStatus::SetBuffer(TQVLMXPacketBlock&& aBlock, std::size_t aBufferSize) {
  if (!aBlock.Data)
    RaiseError("Buffer (SetBuffer) is nil while expecting %d bytes!", {static_cast<int64_t>(aBufferSize)});
  fOwned = std::move(aBlock);
  fBuffer = fOwned.Data.get();
  fBufferSize = aBufferSize;
  fOwnsBuffer = true;
}

void TNamedPipeRWStatus::SetBuffer(const void* aBuffer, std::size_t aBufferSize) {
  if (!aBuffer && aBufferSize > 0)
    RaiseError("Buffer (SetBuffer) is nil while expecting %d bytes!", {static_cast<int64_t>(aBufferSize)});
  fOwned = {};
  fBuffer = static_cast<const std::uint8_t*>(aBuffer);
  fBufferSize = aBufferSize;
  fOwnsBuffer = false;
}

TQVLMXPacketBlock TNamedPipeRWStatus::TakeBuffer() {
  if (!fOwnsBuffer || !fOwned.Data)
    RaiseError("Buffer (GetBuffer) is nil while expecting %d bytes!", {static_cast<int64_t>(fBufferSize)});
  TQVLMXPacketBlock block = std::move(fOwned);
  fOwned = {};
  fBuffer = nullptr;
  fBufferSize = 0;
  fOwnsBuffer = false;
  return block;
}

void TNamedPipeRWStatus::Fail(uint32_t aError) {
  fErrorCode = aError;
  fErrorMsg = platform::PipeErrorText(aError);
  fResult = false;
  fStatus = ssError;
}

// ---------------------------------------------------------------------------
// TNamedPipeSocket

TNamedPipeSocket::TNamedPipeSocket()
    : fReadStatus(std::make_unique<TNamedPipeRWStatus>()), fWriteStatus(std::make_unique<TNamedPipeRWStatus>()) {}

TNamedPipeSocket::~TNamedPipeSocket() {
  if (Connected())
    Disconnect();
}

int TNamedPipeSocket::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("PipeSocket");
  return tag;
}

bool TNamedPipeSocket::Connected() const { return fHandle && fHandle->Connected(); }

platform::PeerCredentials TNamedPipeSocket::Peer() const {
  return fHandle ? fHandle->Peer() : platform::PeerCredentials{};
}

void TNamedPipeSocket::Attach(std::unique_ptr<platform::PipeConnection> aHandle) { fHandle = std::move(aHandle); }

void TNamedPipeSocket::SetSocketError(uint32_t aError) { fSocketError = platform::PipeErrorText(aError); }

void TNamedPipeSocket::RaiseClassError(std::string_view aFormat, TVarArgs aArgs) const {
  throw ENamedPipeSocketException(ClassName() + SafeFormat(aFormat, aArgs), QV_CALLER_ADDRESS());
}

void TNamedPipeSocket::RecordThread() {
  if (fActiveThreadId == 0)
    fActiveThreadId = threading::CurrentThreadId();
}

void TNamedPipeSocket::ReadNP(uint32_t aSize) {
  if (!Connected())
    throw ENamedPipeNotConnected(ClassName() + ".Not connected", QV_CALLER_ADDRESS());
  TNamedPipeRWStatus& status = *fReadStatus;
  if (status.fStatus > ssReady)
    RaiseError("Read: Socket is not idle or ready");
  RecordThread();
  status.fStatus = ssBusy;
  status.fResult = false;
  status.fBytesRequested = aSize;
  status.fBytesTransferred = 0;
  status.SetBuffer(AllocateWithRetry(aSize), aSize);
  uint32_t error = platform::kPipeSuccess;
  if (!fHandle->ReadAsync(status.fOwned.Data.get(), aSize, *status.fOpCompleted, error)) {
    SetSocketError(error);
    status.Fail(error);
    status.fOpCompleted->Set();
  }
}

bool TNamedPipeSocket::UpdateReadResult() {
  TNamedPipeRWStatus& status = *fReadStatus;
  if (status.fStatus == ssError)
    return false;
  if (status.fStatus != ssBusy)
    RaiseError("UpdateReadResult: Socket is not in busy state!");
  platform::PipeIoResult result = fHandle ? fHandle->GetReadResult()
                                          : platform::PipeIoResult{platform::kPipeNotConnected, 0, 0};
  if (result.error == platform::kPipeSuccess) {
    status.fBytesTransferred = static_cast<uint32_t>(result.bytesTransferred);
    status.fResult = true;
    status.fStatus = ssReady;
  } else if (result.error == platform::kPipeMoreData) {
    status.fBytesTransferred = static_cast<uint32_t>(result.bytesTransferred);
    ReadMoreData();
    status.fResult = true;
    status.fStatus = ssReady;
  } else {
    SetSocketError(result.error);
    status.Fail(result.error);
  }
  return status.fResult;
}

// The first slice filled the block and the message goes on: grow the block
// to the whole message and read the rest into its tail.
void TNamedPipeSocket::ReadMoreData() {
  TNamedPipeRWStatus& status = *fReadStatus;
  const std::size_t avail = fHandle->MessageBytesLeft();
  if (avail == 0)
    RaiseError("ReadMoreData failed");
  const std::size_t read = status.fBytesTransferred;
  TQVLMXPacketBlock block = status.TakeBuffer();
  TQVLMXPacketBlock whole = AllocateWithRetry(read + avail);
  std::copy(block.Data.get(), block.Data.get() + read, whole.Data.get());
  block = {};
  uint32_t error = platform::kPipeSuccess;
  const bool ok = fHandle->ReadRemainder(whole.Data.get() + read, avail, kReadMoreDataTimeOut, error);
  status.SetBuffer(std::move(whole), read + avail);
  if (!ok) {
    SetSocketError(error);
    status.Fail(error);
    RaiseError("ReadMoreData, ReadFile failed ???");
  }
  status.fBytesTransferred = static_cast<uint32_t>(read + avail);
}

void TNamedPipeSocket::WriteNP(const void* aBuffer, uint32_t aSize) {
  if (!Connected())
    throw ENamedPipeNotConnected(ClassName() + ".Not connected", QV_CALLER_ADDRESS());
  TNamedPipeRWStatus& status = *fWriteStatus;
  if (status.fStatus > ssReady)
    RaiseError("Write: Socket is not idle or ready");
  RecordThread();
  status.fStatus = ssBusy;
  status.fResult = false;
  status.fBytesRequested = aSize;
  status.fBytesTransferred = 0;
  status.SetBuffer(aBuffer, aSize);
  uint32_t error = platform::kPipeSuccess;
  if (!fHandle->WriteAsync(aBuffer, aSize, *status.fOpCompleted, error)) {
    SetSocketError(error);
    status.Fail(error);
    status.fOpCompleted->Set();
  }
}

bool TNamedPipeSocket::UpdateWriteResult() {
  TNamedPipeRWStatus& status = *fWriteStatus;
  if (status.fStatus == ssError)
    return false;
  if (status.fStatus != ssBusy)
    RaiseError("UpdateWriteResult: Socket is not in busy state!");
  platform::PipeIoResult result = fHandle ? fHandle->GetWriteResult()
                                          : platform::PipeIoResult{platform::kPipeNotConnected, 0, 0};
  if (result.error == platform::kPipeSuccess) {
    status.fBytesTransferred = static_cast<uint32_t>(result.bytesTransferred);
    status.fResult = true;
    status.fStatus = ssReady;
  } else {
    SetSocketError(result.error);
    status.Fail(result.error);
  }
  // The caller's block was only lent for the write.
  status.SetBuffer(nullptr, 0);
  return status.fResult;
}

void TNamedPipeSocket::Disconnect() {
  if (fHandle)
    fHandle->Disconnect();
  fHandle.reset();
}

// ---------------------------------------------------------------------------
// TNamedPipeServerSocket

TNamedPipeServerSocket::TNamedPipeServerSocket(TNamedPipeServer* aServer) : fServer(aServer) {}

bool TNamedPipeServerSocket::Connect(bool aFirst) {
  // One listening socket serves every instance of the name: the first
  // instance creates it, later ones wait on it.
  if (!fServer->fListener) {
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
    fServer->fListener->SetMaxMessageSize(fServer->fMaxMessageSize);
  }
  return true;
}

uint32_t TNamedPipeServerSocket::WaitForClient(platform::Event& aWake) {
  if (!fServer->fListener)
    return platform::kPipeNotConnected;
  uint32_t error = platform::kPipeSuccess;
  auto handle = fServer->fListener->Accept(&aWake, platform::kInfinite, error);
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

TNamedPipeServer::~TNamedPipeServer() { Shutdown(); }

bool TNamedPipeServer::WaitUntilListening(uint32_t aTimeOut) {
  return fListenAttempted.Wait(aTimeOut) == platform::WaitResult::Signaled && fListening.load();
}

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

TNamedPipeConfig TNamedPipeServer::GetConfig() const {
  std::lock_guard guard(fSettingsLock);
  return fConfig;
}

void TNamedPipeServer::SetConfig(const TNamedPipeConfig& aValue) {
  std::lock_guard guard(fSettingsLock);
  fConfig.Assign(aValue);
}

void TNamedPipeServer::TerminateRequested() { fPipeEvent->Set(); }

void TNamedPipeServer::Execute() {
  {
    std::lock_guard settings(fSettingsLock);
    fRealConfig.Assign(fConfig);
    fRealName = fName;
  }
  fPipeName = platform::PipePath(fRealName).string();
  // The name is given up when listening ends, whatever the reason.
  struct ListenerGuard {
    std::unique_ptr<platform::PipeListener>& listener;
    ~ListenerGuard() { listener.reset(); }
  } guard{fListener};
  // Whatever happens to the first listen, those waiting for it are told.
  struct AttemptGuard {
    platform::Event& attempted;
    ~AttemptGuard() { attempted.Set(); }
  } attempt{fListenAttempted};

  while (!CheckTerminated()) {
    auto socket = std::make_unique<TNamedPipeServerSocket>(this);
    const bool connected = socket->Connect(fCount == 0);
    if (connected && fListener && !fListening.exchange(true))
      fListenAttempted.Set();
    if (!connected)
      throw ENamedPipeSocketException(
          ClassName() + SafeFormat(".Execute: Failed to connect new named pipe client: %s", {socket->SocketError()}),
          QV_CALLER_ADDRESS());
    uint32_t error = socket->WaitForClient(*fPipeEvent);
    if (error == platform::kPipeOperationAborted)
      continue;  // woken: terminated, or nothing
    if (error != platform::kPipeSuccess) {
      // One client that could not be taken (out of descriptors, gone before
      // its credentials were read) costs that instance only: the server
      // keeps listening, after a pause so that a lasting shortage does not spin.
      LogError(".Execute: ConnectNamedPipe failed: %s", {socket->SocketError()});
      fPipeEvent->Wait(kAcceptRetryPause);
      continue;
    }
    ClientConnected(std::move(socket));
    ++fCount;
  }
}

} // namespace qv
