#include "protocol/qvlmxapi/commands/sockets.h"

#include "foundation/debug/logging.h"
#include "platform/event.h"

#include <algorithm>

namespace qv {

namespace {

std::atomic<std::int64_t> gLiveSockets{0};

} // namespace

std::string SocketStatusName(TQVLMXCommandSocketStatus aStatus) {
  switch (aStatus) {
    case cssConnecting: return "Connecting";
    case cssConnected: return "Connected";
    case cssActive: return "Active";
    case cssDisconnecting: return "Disconnecting";
    case cssDisconnected: return "Disconnected";
    case cssError: return "Error";
  }
  return "Unknown";
}

// ---------------------------------------------------------------------------
// TQVLMXCommandSocket

TQVLMXCommandSocket::TQVLMXCommandSocket(std::uint32_t aSocketID, std::unique_ptr<TNamedPipeSocket> aSocket)
    : TThreadEx("TQVLMXCommandSocket"),
      fPipeSocket(std::move(aSocket)),
      fReadWakeup(NewObjectEvent(this, "fReadWakeup")),
      fTermEvent(NewObjectEvent(this, "fTermEvent")),
      fWriteWakeup(NewObjectEvent(this, "fWriteWakeup")),
      fSocketID(aSocketID) {
  if (!fPipeSocket)
    RaiseError("Create: no pipe socket");
  fPeer = MakePeerIdentity(fPipeSocket->Peer());
  fEventList = {fTermEvent.get(), fReadWakeup.get(), fWriteWakeup.get(), &fPipeSocket->ReadStatus().OpCompleted(),
                &fPipeSocket->WriteStatus().OpCompleted()};
  ++gLiveSockets;
  TThreadEx::Start();
}

TQVLMXCommandSocket::~TQVLMXCommandSocket() {
  Shutdown();
  // Listeners detach themselves here, last first.
  {
    TThreadListLock<IQVLMXSocketEventHandler*> guard(fHandlers);
    for (std::size_t i = fHandlers.Count(); i-- > 0;) {
      if (i >= fHandlers.Count())
        continue;
      fHandlers.Items(i)->ISocketDestroying(*this);
    }
  }
  fFreeObject.clear();
  fOwned.clear();
  fCurrentCommand = {};
  fPipeSocket.reset();
  --gLiveSockets;
}

std::int64_t TQVLMXCommandSocket::LiveCount() { return gLiveSockets.load(); }

int TQVLMXCommandSocket::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Sockets.CommandSocket");
  return tag;
}

void TQVLMXCommandSocket::AddHandler(IQVLMXSocketEventHandler* aHandler) {
  TThreadListLock<IQVLMXSocketEventHandler*> guard(fHandlers);
  fHandlers.Add(aHandler);
  if (fHandlers.Count() == 1)
    aHandler->ISocketPrimaryHandler(*this);
}

void TQVLMXCommandSocket::RemoveHandler(IQVLMXSocketEventHandler* aHandler) {
  TThreadListLock<IQVLMXSocketEventHandler*> guard(fHandlers);
  const bool wasFirst = fHandlers.Count() > 0 && fHandlers.First() == aHandler;
  if (!fHandlers.Remove(aHandler))
    return;
  if (wasFirst && fHandlers.Count() > 0)
    fHandlers.First()->ISocketPrimaryHandler(*this);
}

bool TQVLMXCommandSocket::HasHandler(IQVLMXSocketEventHandler* aHandler) {
  TThreadListLock<IQVLMXSocketEventHandler*> guard(fHandlers);
  return fHandlers.IndexOf(aHandler) >= 0;
}

void TQVLMXCommandSocket::Start() {
  {
    TThreadListLock<IQVLMXSocketEventHandler*> guard(fHandlers);
    if (fHandlers.Count() == 0)
      RaiseError("Cannot start a socket without a handler");
  }
  TQVLMXCommandSocketStatus expected = cssConnected;
  fStatus.compare_exchange_strong(expected, cssActive);
  fReadWakeup->Set();
  fWriteWakeup->Set();
}

void TQVLMXCommandSocket::SendCommand(TQVLMXCommand* aCommand) {
  if (!aCommand)
    return;
  const TQVLMXCommandSocketStatus status = Status();
  if (status == cssDisconnecting || status == cssDisconnected || status == cssError) {
    LogText("Trying to call Socket.SendCommand, but it's in the \"%s\" state", {SocketStatusName(status)});
    return;
  }
  {
    TThreadListLock<TQVLMXCommand*> guard(fOutQueue);
    aCommand->RefInc();
    const TQVLMXPacketPriority priority = aCommand->Priority();
    if (priority == ppHigh || priority == ppUltraHigh || priority == ppEmergency)
      fOutQueue.Insert(0, aCommand);
    else
      fOutQueue.Add(aCommand);
  }
  fWriteWakeup->Set();
}

void TQVLMXCommandSocket::SendCommandEx(std::uint32_t aCommandSig, TQVLMXCommand* aCommand) {
  if (aCommand && aCommandSig != 0)
    aCommand->SetCommandSig(aCommandSig);
  SendCommand(aCommand);
}

void TQVLMXCommandSocket::DisconnectAfterQueueIsEmpty() {
  if (CurrentThread() != this)
    LogText("DisconnectAfterQueueIsEmpty called from outside the socket's thread");
  TQVLMXCommandSocketStatus status = Status();
  while (status != cssDisconnected && !fStatus.compare_exchange_weak(status, cssDisconnecting)) {
  }
  // With nothing queued and nothing being written the thread would otherwise
  // never look at the queue again.
  fWriteWakeup->Set();
}

void TQVLMXCommandSocket::Disconnect() {
  if (CurrentThread() == this)
    RaiseError("Commandsocket may not call disconnect in it's own thread context (waitfor will deadlock!)");
  Terminate();
  fTermEvent->Set();
  WaitFor(INFINITE);
}

void TQVLMXCommandSocket::Abort() {
  Terminate();
  fTermEvent->Set();
}

void TQVLMXCommandSocket::TerminateRequested() { fTermEvent->Set(); }

void TQVLMXCommandSocket::SetTimeOut(std::uint32_t aValue) {
  if (fTimeOut.exchange(aValue) != aValue)
    fTermEvent->Set();  // wakes the wait so that it takes the new value
}

void TQVLMXCommandSocket::AttachOwned(std::unique_ptr<TObjectEx> aObject) {
  std::lock_guard guard(fOwnedLock);
  fOwned.push_back(std::move(aObject));
}

void TQVLMXCommandSocket::HandshakeBugFix(TObjectEx* aObject) {
  std::lock_guard guard(fOwnedLock);
  auto it = std::find_if(fOwned.begin(), fOwned.end(), [&](const auto& o) { return o.get() == aObject; });
  if (it == fOwned.end())
    return;
  fFreeObject.push_back(std::move(*it));
  fOwned.erase(it);
}

template <class F>
bool TQVLMXCommandSocket::DispatchPacket(TQVLMXCommand& aCommand, F aCall) {
  // Held for the whole dispatch; listeners may add and remove listeners
  // (the lock is recursive), which is why a dispatch ends at the first one
  // that reports handled.
  TThreadListLock<IQVLMXSocketEventHandler*> guard(fHandlers);
  bool result = true;
  for (std::size_t i = 0; i < fHandlers.Count(); ++i) {
    bool handled = false;
    result = aCall(*fHandlers.Items(i), aCommand, handled);
    if (handled || !result)
      break;
  }
  return result;
}

void TQVLMXCommandSocket::ReadNextCommand() {
  if (!fPipeSocket->Connected())
    return;
  const TNamedPipeSocketStatus status = fPipeSocket->ReadStatus().Status();
  if (status == ssIdle || status == ssReady)
    fPipeSocket->ReadNP(kReadSlice);
}

bool TQVLMXCommandSocket::ReadComplete() {
  bool ok = false;
  try {
    ok = fPipeSocket->UpdateReadResult();
  } catch (const ENamedPipeSocketException& e) {
    // The rest of a long message did not come: a pipe failure like any other.
    LogError("Read failed: %s", {e.Message()});
    ok = false;
  }
  if (!ok) {
    Terminate();
    return false;
  }
  const std::size_t size = fPipeSocket->ReadStatus().BytesTransferred();
  TQVLMXPacketBlock block = fPipeSocket->ReadStatus().TakeBuffer();
  if (size < TQVLMXCommand::kHeaderSize) {
    // Not a packet at all: dropped, the connection goes on.
    LogError("Dropped a message of %d bytes: shorter than a packet header", {static_cast<int64_t>(size)});
    return true;
  }
  TQVLMXCommandRef command(TQVLMXCommand::CreateFromPacket(std::move(block), size));
  command->SetSourceCID(fSocketID);
  const bool result = DispatchPacket(*command, [this](IQVLMXSocketEventHandler& h, TQVLMXCommand& c, bool& handled) {
    return h.ISocketReadComplete(*this, c, handled);
  });
  std::vector<std::unique_ptr<TObjectEx>> freeNow;
  {
    std::lock_guard guard(fOwnedLock);
    freeNow.swap(fFreeObject);
  }
  return result;
}

void TQVLMXCommandSocket::SendNextCommand() {
  if (!fPipeSocket->Connected())
    return;
  const TNamedPipeSocketStatus status = fPipeSocket->WriteStatus().Status();
  if (status == ssBusy || status == ssError) {
    LogText("Socket is not Idle or ready");
    return;
  }
  TQVLMXCommand* next = nullptr;
  {
    TThreadListLock<TQVLMXCommand*> guard(fOutQueue);
    if (fOutQueue.Count() > 0) {
      next = fOutQueue.First();
      fOutQueue.Delete(0);  // its queue reference moves to fCurrentCommand
    } else if (Status() == cssDisconnecting) {
      // The last packet may still be on its way: ending now would cut it
      // off. Its completion comes back here and ends the connection then.
      if (!fCurrentCommand)
        Terminate();
      return;
    }
  }
  if (!next)
    return;
  fCurrentCommand = TQVLMXCommandRef(next);
  fPipeSocket->WriteNP(next->Block(), next->TotalSize());
}

bool TQVLMXCommandSocket::WriteComplete() {
  TQVLMXCommandRef written = std::move(fCurrentCommand);
  if (!fPipeSocket->UpdateWriteResult() || !written) {
    Terminate();
    return false;
  }
  return DispatchPacket(*written, [this](IQVLMXSocketEventHandler& h, TQVLMXCommand& c, bool& handled) {
    return h.ISocketWriteComplete(*this, c, handled);
  });
}

void TQVLMXCommandSocket::NotifyTimeOut() {
  TThreadListLock<IQVLMXSocketEventHandler*> guard(fHandlers);
  for (std::size_t i = 0; i < fHandlers.Count(); ++i) {
    bool handled = false;
    bool flag = true;
    fHandlers.Items(i)->ISocketTimeOut(*this, handled, flag);
    if (handled)
      break;
  }
}

void TQVLMXCommandSocket::NotifyDisconnected() {
  TThreadListLock<IQVLMXSocketEventHandler*> guard(fHandlers);
  for (std::size_t i = fHandlers.Count(); i-- > 0;) {
    if (i >= fHandlers.Count())
      continue;  // an earlier listener removed more than itself
    fHandlers.Items(i)->ISocketDisconnected(*this);
  }
}

void TQVLMXCommandSocket::Execute() {
  std::exception_ptr failure;
  try {
    while (!CheckTerminated()) {
      platform::WaitAnyResult woke = platform::WaitForAny(fEventList, fTimeOut.load());
      if (CheckTerminated())
        break;
      if (woke.result != platform::WaitResult::Signaled) {
        NotifyTimeOut();
        continue;
      }
      switch (woke.index) {
        case 0: break;  // a new time-out, or termination seen above
        case 1: ReadNextCommand(); break;
        case 2: SendNextCommand(); break;
        case 3:
          if (ReadComplete() && !Terminated())
            ReadNextCommand();
          break;
        case 4: {
          // A connection that is ending looks at its queue after every write,
          // whatever the listeners answered, so it does end.
          const bool more = WriteComplete();
          if (!Terminated() && (more || Status() == cssDisconnecting))
            SendNextCommand();
          break;
        }
        default: break;
      }
    }
  } catch (const EQVLMXProtocolViolation& e) {
    LogError("Connection %d ended: %s", {static_cast<int64_t>(fSocketID), e.Message()});
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever ended the loop, the connection ends the same way: status, pipe
  // closed, every listener told; then a failure goes on to the thread's
  // own reporting.
  fStatus = cssDisconnected;
  fPipeSocket->Disconnect();
  fCurrentCommand = {};
  NotifyDisconnected();
  if (failure)
    std::rethrow_exception(failure);
}

// ---------------------------------------------------------------------------
// TQVLMXCommandSocketList

TQVLMXCommandSocketList::~TQVLMXCommandSocketList() {
  // Last first.
  while (!fList.empty())
    fList.pop_back();
}

void TQVLMXCommandSocketList::Add(std::unique_ptr<TQVLMXCommandSocket> aSocket) {
  std::lock_guard guard(fLock);
  fList.push_back(std::move(aSocket));
}

std::unique_ptr<TQVLMXCommandSocket> TQVLMXCommandSocketList::Extract(TQVLMXCommandSocket* aSocket) {
  std::lock_guard guard(fLock);
  auto it = std::find_if(fList.begin(), fList.end(), [&](const auto& s) { return s.get() == aSocket; });
  if (it == fList.end())
    return nullptr;
  std::unique_ptr<TQVLMXCommandSocket> socket = std::move(*it);
  fList.erase(it);
  return socket;
}

std::vector<std::unique_ptr<TQVLMXCommandSocket>> TQVLMXCommandSocketList::ExtractEnded() {
  std::lock_guard guard(fLock);
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> ended;
  for (std::size_t i = fList.size(); i-- > 0;) {
    if (fList[i]->Status() != cssDisconnected)
      continue;
    // Past its loop, the thread only tells its listeners; let it finish.
    fList[i]->WaitFor(INFINITE);
    ended.push_back(std::move(fList[i]));
    fList.erase(fList.begin() + static_cast<std::ptrdiff_t>(i));
  }
  return ended;
}

std::vector<std::unique_ptr<TQVLMXCommandSocket>> TQVLMXCommandSocketList::ExtractAll() {
  std::lock_guard guard(fLock);
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> all;
  for (std::size_t i = fList.size(); i-- > 0;)
    all.push_back(std::move(fList[i]));
  fList.clear();
  return all;
}

TQVLMXCommandSocket* TQVLMXCommandSocketList::SocketById(std::uint32_t aSocketId) {
  std::lock_guard guard(fLock);
  for (auto& s : fList)
    if (s->SocketID() == aSocketId)
      return s.get();
  return nullptr;
}

bool TQVLMXCommandSocketList::SocketIdExists(std::uint32_t aSocketId) { return SocketById(aSocketId) != nullptr; }

bool TQVLMXCommandSocketList::Contains(TQVLMXCommandSocket* aSocket) {
  std::lock_guard guard(fLock);
  return std::any_of(fList.begin(), fList.end(), [&](const auto& s) { return s.get() == aSocket; });
}

std::size_t TQVLMXCommandSocketList::Count() {
  std::lock_guard guard(fLock);
  return fList.size();
}

TQVLMXCommandSocket* TQVLMXCommandSocketList::Items(std::size_t aIndex) {
  std::lock_guard guard(fLock);
  return aIndex < fList.size() ? fList[aIndex].get() : nullptr;
}

// ---------------------------------------------------------------------------
// TQVLMXCommandSocketServer

TQVLMXCommandSocketServer::TQVLMXCommandSocketServer(const std::string& aName) : TNamedPipeServer(aName) {}

TQVLMXCommandSocketServer::~TQVLMXCommandSocketServer() { Shutdown(); }

void TQVLMXCommandSocketServer::ClientConnected(std::unique_ptr<TNamedPipeServerSocket> aSocket) {
  if (!OnClientConnect)
    return;
  const std::uint32_t id = ++fSocketID;
  OnClientConnect(*this, std::make_unique<TQVLMXCommandSocket>(id, std::move(aSocket)));
}

} // namespace qv
