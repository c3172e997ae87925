#include "protocol/qvlmxapi/commands/sockets.h"

#include "foundation/debug/logging.h"
#include "platform/event.h"

#include <algorithm>
#include <poll.h>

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
      fWriterFree(NewObjectEvent(this, "fWriterFree")),
      fSocketID(aSocketID) {
  if (!fPipeSocket)
    RaiseError("Create: no pipe socket");
  fPeer = MakePeerIdentity(fPipeSocket->Peer());
  fFullMessageSize = fPipeSocket->MaxMessageSize();
  // The pipe's descriptor is the rest of what the thread waits on.
  fEventList = {fTermEvent.get(), fReadWakeup.get(), fWriteWakeup.get()};
  ++gLiveSockets;
  TThreadEx::Start();
}

TQVLMXCommandSocket::~TQVLMXCommandSocket() {
  // Senders that found the connection in its list before it left are done
  // with it first; none can come after.
  { std::unique_lock gate(fSendGate); }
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
  fWritten.clear();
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
  // The last touch: from here on the connection may end and be freed at any
  // moment (its thread sends what was queued before it reads).
  fReadWakeup->Set();
}

void TQVLMXCommandSocket::SendCommand(TQVLMXCommand* aCommand) {
  if (QueueCommand(aCommand))
    PumpWrites();
}

bool TQVLMXCommandSocket::QueueCommand(TQVLMXCommand* aCommand) {
  if (!aCommand)
    return false;
  const TQVLMXCommandSocketStatus status = Status();
  if (status == cssDisconnecting || status == cssDisconnected || status == cssError) {
    LogText("Trying to call Socket.SendCommand, but it's in the \"%s\" state", {SocketStatusName(status)});
    return false;
  }
  {
    TThreadListLock<TQVLMXCommand*> guard(fOutQueue);
    aCommand->RefInc();
    const TQVLMXPacketPriority priority = aCommand->Priority();
    if (priority == ppHigh || priority == ppUltraHigh || priority == ppEmergency)
      fOutQueue.Insert(0, aCommand);
    else
      fOutQueue.Add(aCommand);
    ++fQueued;
  }
  // Before Start the queue waits; Start has the socket's thread send it.
  return Status() == cssActive;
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

void TQVLMXCommandSocket::Abort() { EndConnection(); }

void TQVLMXCommandSocket::EndConnection() {
  // Not the thread's Terminate: a thread told to end before its body began
  // would skip the body, and with it the end of the connection (pipe closed,
  // listeners told, cleaned up). The body sees this however early it comes.
  fEnding = true;
  fTermEvent->Set();  // the last touch
}

void TQVLMXCommandSocket::TerminateRequested() { fTermEvent->Set(); }

void TQVLMXCommandSocket::SetTimeOut(std::uint32_t aValue) {
  if (fTimeOut.exchange(aValue) != aValue)
    fTermEvent->Set();  // wakes the wait so that it takes the new value
}

void TQVLMXCommandSocket::LimitMessageSize(std::uint32_t aBytes) {
  if (fPipeSocket)
    fPipeSocket->SetMaxMessageSize(std::min(aBytes, fFullMessageSize));
}

void TQVLMXCommandSocket::LiftMessageLimit() {
  if (fPipeSocket)
    fPipeSocket->SetMaxMessageSize(fFullMessageSize);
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

// ---- Reading (the socket's thread) ----

void TQVLMXCommandSocket::ReadNextCommand(bool aPolled) {
  // Every message that is there already is taken and dispatched in turn.
  while (!Ending() && fPipeSocket->Connected()) {
    const TNamedPipeSocketStatus status = fPipeSocket->ReadStatus().Status();
    if (status != ssIdle && status != ssReady)
      return;  // a read is under way
    if (!fPipeSocket->ReadNP(aPolled) || !ReadComplete())
      return;
    aPolled = false;
  }
}

void TQVLMXCommandSocket::ContinueReading() {
  if (fPipeSocket->ContinueRead() && ReadComplete())
    ReadNextCommand(false);
}

bool TQVLMXCommandSocket::ReadComplete() {
  bool ok = false;
  try {
    ok = fPipeSocket->UpdateReadResult();
  } catch (const ENamedPipeSocketException& e) {
    LogError("Read failed: %s", {e.Message()});
  }
  if (!ok) {
    EndConnection();
    return false;
  }
  fQuietSince = Clock::now();
  const std::size_t size = fPipeSocket->ReadStatus().BytesTransferred();
  if (size < TQVLMXCommand::kHeaderSize) {
    // Not a packet at all: dropped, the connection goes on.
    if (size > 0)
      fPipeSocket->ReadStatus().TakeBuffer();
    LogError("Dropped a message of %d bytes: shorter than a packet header", {static_cast<int64_t>(size)});
    return true;
  }
  TQVLMXCommandRef command(TQVLMXCommand::CreateFromPacket(fPipeSocket->ReadStatus().TakeBuffer(), size));
  command->SetSourceCID(fSocketID);
  bool result = true;
  {
    // Writes completed during the dispatch are told after it, not inside it.
    struct Depth {
      int& depth;
      explicit Depth(int& d) : depth(d) { ++depth; }
      ~Depth() { --depth; }
    } depth(fDispatchDepth);
    result = DispatchPacket(*command, [this](IQVLMXSocketEventHandler& h, TQVLMXCommand& c, bool& handled) {
      return h.ISocketReadComplete(*this, c, handled);
    });
  }
  std::vector<std::unique_ptr<TObjectEx>> freeNow;
  {
    std::lock_guard guard(fOwnedLock);
    freeNow.swap(fFreeObject);
  }
  FlushWritten();
  return result;
}

// ---- Writing (any thread, one at a time) ----

void TQVLMXCommandSocket::PumpWrites() { WriterLoop(false); }

void TQVLMXCommandSocket::WriterLoop(bool aHolding) {
  for (;;) {
    // Sequentially consistent with the queue count: a sender that finds the
    // writer busy and a writer that lets go cannot both miss the packet.
    if (!aHolding && fWriter.exchange(true))
      return;  // the writer that is at work takes this packet too
    aHolding = false;
    const TDrainResult result = DrainQueue();
    if (result != drWaiting)
      fWriter.store(false);
    if (Ending()) {
      // The socket's thread, at its end, looks again: it writes what is left
      // once we let go, and leaves a write that waits for room.
      fWriterFree->Set();
      return;
    }
    if (result != drIdle)
      return;  // drWaiting: the socket's thread goes on when there is room
    // A packet queued while this thread let go found the writer still busy
    // and was left to it; so was the end of a connection that is ending.
    if (fQueued.load() == 0 && Status() != cssDisconnecting)
      return;
  }
}

TQVLMXCommandSocket::TDrainResult TQVLMXCommandSocket::DrainQueue() {
  for (;;) {
    if (fCurrentCommand)
      return drWaiting;
    TQVLMXCommand* next = nullptr;
    {
      TThreadListLock<TQVLMXCommand*> guard(fOutQueue);
      if (fOutQueue.Count() > 0) {
        next = fOutQueue.First();
        fOutQueue.Delete(0);  // its queue reference moves to fCurrentCommand
        --fQueued;
      }
    }
    if (!next) {
      // The connection that is ending ends once the last packet is out.
      if (Status() == cssDisconnecting)
        EndConnection();
      return drIdle;
    }
    fCurrentCommand = TQVLMXCommandRef(next);
    if (!fPipeSocket->Connected()) {
      fCurrentCommand = {};
      return drStopped;  // the connection is over: the rest is not sent
    }
    bool done = true;
    try {
      done = fPipeSocket->WriteNP(next->Block(), next->TotalSize());
    } catch (const ENamedPipeSocketException& e) {
      LogError("Write failed: %s", {e.Message()});
      fCurrentCommand = {};
      EndConnection();
      return drStopped;
    }
    if (!done) {
      // The socket's thread waits for room and goes on with this write.
      if (CurrentThread() != this)
        fWriteWakeup->Set();
      return drWaiting;
    }
    if (!WriteComplete() && Status() != cssDisconnecting)
      return drStopped;
  }
}

bool TQVLMXCommandSocket::WriteComplete() {
  TQVLMXCommandRef written = std::move(fCurrentCommand);
  bool ok = false;
  try {
    ok = fPipeSocket->UpdateWriteResult();
  } catch (const ENamedPipeSocketException& e) {
    LogError("Write failed: %s", {e.Message()});
  }
  if (!ok || !written) {
    EndConnection();
    return false;
  }
  return NotifyWritten(std::move(written));
}

bool TQVLMXCommandSocket::NotifyWritten(TQVLMXCommandRef aCommand) {
  auto dispatch = [this](TQVLMXCommand& aWritten) {
    return DispatchPacket(aWritten, [this](IQVLMXSocketEventHandler& h, TQVLMXCommand& c, bool& handled) {
      return h.ISocketWriteComplete(*this, c, handled);
    });
  };
  if (CurrentThread() == this && fDispatchDepth == 0) {
    FlushWritten();
    return dispatch(*aCommand);
  }
  if (CurrentThread() != this) {
    std::unique_lock written(fWrittenLock);
    // Only when no earlier write still waits to be told, and without waiting
    // for the listeners' lock: the socket's thread may hold it and want ours.
    if (fWritten.empty() && fHandlers.TryAcquire()) {
      written.unlock();
      struct Unlock {
        TThreadList<IQVLMXSocketEventHandler*>& list;
        ~Unlock() { list.Release(); }
      } unlock{fHandlers};
      return dispatch(*aCommand);
    }
  }
  // The socket's thread holds the listeners (it is in a dispatch): it tells
  // them of this write as soon as it lets go of them, before it waits again,
  // so nobody needs to wake it for that.
  {
    std::lock_guard written(fWrittenLock);
    fWritten.push_back(std::move(aCommand));
    fHasWritten = true;
  }
  return true;
}

// The socket's thread, outside a dispatch: listeners hear of the writes that
// completed while they could not be told, oldest first.
void TQVLMXCommandSocket::FlushWritten() {
  if (!fHasWritten.load())
    return;
  TThreadListLock<IQVLMXSocketEventHandler*> guard(fHandlers);
  for (;;) {
    TQVLMXCommandRef next;
    {
      std::lock_guard written(fWrittenLock);
      if (fWritten.empty()) {
        fHasWritten = false;
        return;
      }
      next = std::move(fWritten.front());
      fWritten.erase(fWritten.begin());
    }
    DispatchPacket(*next, [this](IQVLMXSocketEventHandler& h, TQVLMXCommand& c, bool& handled) {
      return h.ISocketWriteComplete(*this, c, handled);
    });
  }
}

void TQVLMXCommandSocket::SendNextCommand() {
  FlushWritten();
  if (Status() == cssActive || Status() == cssDisconnecting)
    PumpWrites();
}

void TQVLMXCommandSocket::ContinueWriting() {
  // The writer's role stays with a write that waits for room; without one
  // (a hang-up is reported whatever was asked) another thread may be the
  // writer, and its packet is not this thread's to touch.
  if (!(fPipeSocket->WaitEvents() & POLLOUT) || !fPipeSocket->ContinueWrite())
    return;
  const bool more = WriteComplete();
  // A connection that is ending looks at its queue after every write,
  // whatever the listeners answered, so it does end.
  if (more || Status() == cssDisconnecting)
    WriterLoop(true);
  else
    fWriter.store(false);
}

void TQVLMXCommandSocket::SendQueuedAtEnd() {
  if (!fPipeSocket->Connected())
    return;
  // A writer at work on another thread (a node's reply, a stop's STAT that
  // found it busy) is let finish first: the pipe closed under it would drop
  // what it was left to write. It holds the writer's role only for writes
  // that go at once and for telling the listeners, so the wait is short;
  // bounded all the same.
  const auto deadline = Clock::now() + std::chrono::milliseconds(kEndWriteWait);
  while (fWriter.exchange(true)) {
    // A write that waits for room is this thread's own to go on with: the
    // peer does not read, and nothing more goes.
    if (fPipeSocket->WaitEvents() & POLLOUT)
      return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      LogError("Connection %d ends while another thread still writes to it", {static_cast<int64_t>(fSocketID)});
      return;
    }
    fWriterFree->Wait(static_cast<std::uint32_t>(left));
  }
  // The role stays taken: nothing is written after this.
  DrainQueue();
}

// ---- The thread ----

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

// Until the time-out runs out or a message that has begun must be complete.
std::uint32_t TQVLMXCommandSocket::WaitTime() const {
  const auto now = Clock::now();
  auto until = Clock::time_point::max();
  const std::uint32_t timeOut = fTimeOut.load();
  if (timeOut != INFINITE)
    until = fQuietSince + std::chrono::milliseconds(timeOut);
  until = std::min(until, fPipeSocket->ReadDeadline());
  if (until == Clock::time_point::max())
    return INFINITE;
  if (until <= now)
    return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<std::uint32_t>(std::min<long long>(left, INFINITE - 1));
}

void TQVLMXCommandSocket::WaitTimedOut() {
  const auto now = Clock::now();
  if (fPipeSocket->ReadDeadline() <= now)
    ContinueReading();  // the message came too slowly: the read fails
  const std::uint32_t timeOut = fTimeOut.load();
  if (timeOut != INFINITE && now - fQuietSince >= std::chrono::milliseconds(timeOut)) {
    fQuietSince = now;
    NotifyTimeOut();
  }
}

void TQVLMXCommandSocket::Execute() {
  std::exception_ptr failure;
  try {
    fQuietSince = Clock::now();
    while (!CheckTerminated() && !fEnding) {
      FlushWritten();
      pollfd pipe{fPipeSocket->Fd(), fPipeSocket->WaitEvents(), 0};
      if (pipe.events == 0)
        pipe.fd = -1;
      const platform::WaitAnyResult woke =
          platform::WaitForAnyOrFd(fEventList, std::span<pollfd>(&pipe, 1), WaitTime());
      if (CheckTerminated() || fEnding)
        break;
      if (woke.result == platform::WaitResult::Failed) {
        // Nothing to wait with (no descriptor left for the wake-up): this
        // connection cannot be served.
        LogError("Connection %d cannot wait: it ends", {static_cast<int64_t>(fSocketID)});
        break;
      }
      if (woke.result == platform::WaitResult::Timeout) {
        WaitTimedOut();
        continue;
      }
      switch (woke.index) {
        case 0: fQuietSince = Clock::now(); break;  // a new time-out (termination is seen above)
        case 1:  // Start: what was queued before goes out, then reading begins
          SendNextCommand();
          ReadNextCommand(true);
          break;
        case 2: SendNextCommand(); break;
        default:
          if (pipe.revents & (POLLOUT | POLLERR | POLLHUP))
            ContinueWriting();
          if (!Ending() && (pipe.revents & (POLLIN | POLLERR | POLLHUP)))
            ContinueReading();
          break;
      }
    }
  } catch (const EQVLMXProtocolViolation& e) {
    LogError("Connection %d ended: %s", {static_cast<int64_t>(fSocketID), e.Message()});
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever ended the loop, the connection ends the same way: what was
  // queued before goes out as far as the pipe takes it at once (a stop's last
  // STAT), status, pipe closed (a write on another thread fails now), every
  // listener told; then a failure goes on to the thread's own reporting.
  try {
    SendQueuedAtEnd();
  } catch (...) {
    if (!failure)
      failure = std::current_exception();
  }
  fStatus = cssDisconnected;
  fPipeSocket->Disconnect();
  try {
    FlushWritten();
  } catch (...) {
    if (!failure)
      failure = std::current_exception();
  }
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
  TQVLMXCommandSocket* socket = aSocket.get();
  fList.push_back(std::move(aSocket));
  fById.try_emplace(socket->SocketID(), socket);
}

void TQVLMXCommandSocketList::Unindex(TQVLMXCommandSocket* aSocket) {
  const std::uint32_t id = aSocket->SocketID();
  auto it = fById.find(id);
  if (it == fById.end() || it->second != aSocket)
    return;
  fById.erase(it);
  for (auto& s : fList)
    if (s && s.get() != aSocket && s->SocketID() == id) {
      fById.emplace(id, s.get());
      break;
    }
}

std::unique_ptr<TQVLMXCommandSocket> TQVLMXCommandSocketList::Extract(TQVLMXCommandSocket* aSocket) {
  std::lock_guard guard(fLock);
  auto it = std::find_if(fList.begin(), fList.end(), [&](const auto& s) { return s.get() == aSocket; });
  if (it == fList.end())
    return nullptr;
  std::unique_ptr<TQVLMXCommandSocket> socket = std::move(*it);
  fList.erase(it);
  Unindex(socket.get());
  return socket;
}

std::vector<std::unique_ptr<TQVLMXCommandSocket>> TQVLMXCommandSocketList::ExtractEnded() {
  // Nothing is waited for here: a connection's thread may still be telling
  // its listeners that it left, and they may send, which takes this lock.
  std::lock_guard guard(fLock);
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> ended;
  for (std::size_t i = fList.size(); i-- > 0;) {
    if (fList[i]->Status() != cssDisconnected)
      continue;
    ended.push_back(std::move(fList[i]));
    fList.erase(fList.begin() + static_cast<std::ptrdiff_t>(i));
    Unindex(ended.back().get());
  }
  return ended;
}

std::vector<std::unique_ptr<TQVLMXCommandSocket>> TQVLMXCommandSocketList::ExtractAll() {
  std::lock_guard guard(fLock);
  std::vector<std::unique_ptr<TQVLMXCommandSocket>> all;
  for (std::size_t i = fList.size(); i-- > 0;)
    all.push_back(std::move(fList[i]));
  fList.clear();
  fById.clear();
  return all;
}

TQVLMXCommandSocket* TQVLMXCommandSocketList::SocketById(std::uint32_t aSocketId) {
  std::lock_guard guard(fLock);
  auto it = fById.find(aSocketId);
  return it == fById.end() ? nullptr : it->second;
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
