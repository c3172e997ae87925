#include "foundation/threading/threadex.h"

#include "foundation/threading/threadlist.h"
#include "foundation/utils/exceptionhandler.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/sysinfo.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <new>
#include <pthread.h>
#include <vector>
#include <unistd.h>

namespace qv {

namespace {

using threading::TThreadList;

thread_local TThreadEx* tCurrent = nullptr;

std::atomic<uint32_t> gMainThreadId{static_cast<uint32_t>(::getpid())};

// The main thread's queue of synchronised calls.
struct SyncRequest {
  const TThreadMethod* method;
  std::exception_ptr error;
  std::promise<void> done;
};

struct MainQueue {
  std::mutex lock;
  std::deque<SyncRequest*> items;
  std::function<void()> wakeUp;
  platform::Event signal{false, false, "TThreadEx.MainQueue"};
};

// Never destroyed: threads that end during static shutdown (a singleton's
// thread freed at exit) still wait through it.
MainQueue& Queue() {
  alignas(MainQueue) static unsigned char storage[sizeof(MainQueue)];
  static MainQueue* queue = ::new (storage) MainQueue();
  return *queue;
}

std::string HexId(uint32_t aId) { return SafeFormat("%.8X", {aId}); }

std::string ExceptionText(std::exception_ptr aError, std::string* aClassName = nullptr) {
  try {
    std::rethrow_exception(aError);
  } catch (const Exception& e) {
    if (aClassName)
      *aClassName = e.ClassName();
    return e.Message();
  } catch (const std::exception& e) {
    if (aClassName)
      *aClassName = "std::exception";
    return e.what();
  } catch (...) {
    if (aClassName)
      *aClassName = "unknown";
    return "unknown exception";
  }
}

// An exception that left a thread body: kept as an info item and written as
// an error report, so that a thread that dies never dies unnoticed.
void ReportThreadException(const std::string& aInfoName, const std::string& aValue) {
  TExceptionHandler::StoreInfo(aInfoName, aValue);
  TExceptionHandler::StoreException(aValue);
}

} // namespace

// A platform thread that runs one managed thread's body after the other.
struct TSubThread {
  std::mutex lock;
  std::condition_variable changed;
  std::function<void()> body;  // the body to run; empty while idle
  // Under lock: bodies handed over and bodies returned. A managed thread
  // waits for its own body by its number: the platform thread may already
  // run the next managed thread's body by then.
  std::uint64_t handed = 0;
  std::uint64_t returned = 0;
  std::thread thread;
};

namespace {

struct SubThreadPool {
  std::mutex lock;
  std::vector<std::shared_ptr<TSubThread>> idle;
};

SubThreadPool* gSubThreads = nullptr;

// A forked child has none of its parent's other threads: its pool starts
// empty (the parent's, with its lock in any state, is left alone). Nothing
// may be allocated here: an allocator lock may be held by a thread the child
// does not have, so the fresh pool is built in storage set aside for it.
alignas(SubThreadPool) unsigned char gChildPoolStorage[sizeof(SubThreadPool)];
void ForgetSubThreadsAfterFork() { gSubThreads = ::new (gChildPoolStorage) SubThreadPool(); }

// Never destroyed: idle threads wait on it until the process ends.
SubThreadPool& SubThreads() {
  static const int registered = [] {
    gSubThreads = new SubThreadPool();
    return ::pthread_atfork(nullptr, nullptr, ForgetSubThreadsAfterFork);
  }();
  (void)registered;
  return *gSubThreads;
}

void SubThreadLoop(std::shared_ptr<TSubThread> aSelf) {
  TSubThread& self = *aSelf;
  for (;;) {
    std::function<void()> body;
    {
      std::unique_lock guard(self.lock);
      self.changed.wait(guard, [&] { return static_cast<bool>(self.body); });
      body = std::move(self.body);
      self.body = nullptr;
    }
    body();
    body = nullptr;
    // An idle thread holds no descriptor.
    platform::ReleaseThreadWakeUp();
    {
      // The last touch of the managed thread's business: its destructor
      // may go on from here.
      std::lock_guard guard(self.lock);
      ++self.returned;
      self.changed.notify_all();
    }
    SubThreadPool& pool = SubThreads();
    std::lock_guard guard(pool.lock);
    if (pool.idle.size() >= TThreadEx::kIdlePlatformThreads) {
      // Enough wait already: this one ends (nobody joins it).
      std::lock_guard own(self.lock);  // its creator has let go of it by now
      self.thread.detach();
      return;
    }
    pool.idle.push_back(aSelf);
  }
}

// Hands aBody to an idle platform thread, or to a new one; aNumber is the
// body's number on that thread.
std::shared_ptr<TSubThread> RunOnSubThread(std::function<void()> aBody, std::uint64_t& aNumber) {
  std::shared_ptr<TSubThread> sub;
  {
    SubThreadPool& pool = SubThreads();
    std::lock_guard guard(pool.lock);
    if (!pool.idle.empty()) {
      sub = std::move(pool.idle.back());
      pool.idle.pop_back();
    }
  }
  if (!sub) {
    sub = std::make_shared<TSubThread>();
    // Under its lock, which the new thread takes first: it cannot reach its
    // own thread object before that is assigned.
    std::lock_guard guard(sub->lock);
    aNumber = ++sub->handed;
    sub->body = std::move(aBody);
    sub->thread = std::thread(SubThreadLoop, sub);
    return sub;
  }
  std::lock_guard guard(sub->lock);
  aNumber = ++sub->handed;
  sub->body = std::move(aBody);
  sub->changed.notify_all();
  return sub;
}

// Until body number aNumber has returned and its thread let go of it.
void WaitSubThread(TSubThread& aSub, std::uint64_t aNumber) {
  std::unique_lock guard(aSub.lock);
  aSub.changed.wait(guard, [&] { return aSub.returned >= aNumber; });
}

} // namespace

uint32_t MainThreadId() { return gMainThreadId.load(); }
void SetMainThreadId(uint32_t aThreadId) { gMainThreadId = aThreadId; }

void SetSynchronizeWakeUp(std::function<void()> aWakeUp) {
  MainQueue& q = Queue();
  std::lock_guard<std::mutex> guard(q.lock);
  q.wakeUp = std::move(aWakeUp);
}

bool CheckSynchronize(uint32_t aTimeOut) {
  if (threading::CurrentThreadId() != MainThreadId())
    return false;
  MainQueue& q = Queue();
  std::deque<SyncRequest*> batch;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    batch.swap(q.items);
  }
  if (batch.empty() && aTimeOut > 0) {
    q.signal.Wait(aTimeOut);
    std::lock_guard<std::mutex> guard(q.lock);
    batch.swap(q.items);
  }
  for (SyncRequest* request : batch) {
    try {
      (*request->method)();
    } catch (...) {
      request->error = std::current_exception();
    }
    request->done.set_value();
  }
  return !batch.empty();
}

TThreadEx::TThreadEx(std::string_view aName, bool aNeedsCom)
    : fName(SafeFormat("%s.@%d", {aName.empty() ? std::string_view("TThreadEx") : aName,
                                  static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this))})),
      fSleepEvent(std::make_unique<platform::Event>(true, false, fName + ".fSleepEvent")),
      fTermEvent(std::make_unique<platform::Event>(true, false, fName + ".fTermEvent")),
      fNeedsCom(aNeedsCom) {
  // Listed now, its id to follow from the thread itself: the creator does not
  // wait for the new thread to be scheduled (a pipe server makes one per
  // connection).
  TThreadList::AddThread(this, 0, fName);
  try {
    fVCLThread = RunOnSubThread([this] {
      tCurrent = this;
      platform::SetCurrentThreadName(fName);
      const uint32_t id = threading::CurrentThreadId();
      TThreadList::SetThreadId(this, id);
      fThreadId.store(id, std::memory_order_release);
      fThreadId.notify_all();
      ThreadMain();
      tCurrent = nullptr;
    }, fBodyNumber);
  } catch (...) {
    TThreadList::ThreadDestroyed(this, "Not created");
    throw;
  }
}

uint32_t TThreadEx::ThreadId() const {
  uint32_t id = 0;
  while ((id = fThreadId.load(std::memory_order_acquire)) == 0)
    fThreadId.wait(0, std::memory_order_acquire);
  return id;
}

TThreadEx::~TThreadEx() {
  SetState(threading::wsRunning, "Destroying...");
  if (!fTerminated)
    LogError("TThreadEx.Destroy: thread was not terminated: " + fName);
  Terminate();
  WaitFor(INFINITE);
  if (fVCLThread)
    WaitSubThread(*fVCLThread, fBodyNumber);
  TThreadList::ThreadDestroyed(this, "Destroyed");
}

void TThreadEx::ThreadMain() {
  CheckTerminated();
  bool failed = false;
  try {
    SetState(threading::wsInitializing, "Runnable");
    if (!CheckTerminated()) {
      SetState(threading::wsRunning, "Running");
      Execute();
    }
    if (!CheckTerminated())
      SetState(threading::wsFinished, "Finished");
  } catch (...) {
    failed = true;
    std::string className;
    std::string message = ExceptionText(std::current_exception(), &className);
    ReportThreadException(SafeFormat("TSubThread.Execute Exception %d", {platform::GetTickCount()}),
                          SafeFormat("%s: %s", {className, message}));
  }
  // Finished is visible to whoever WaitFor releases.
  if (!failed)
    fFinished = true;
  fEnded.store(true, std::memory_order_release);
  fTermEvent->Set();
}

void TThreadEx::SetState(int aState, const std::string& aInfo) {
  TThreadList::SetObjectState(this, static_cast<threading::TThreadExWaitState>(aState), aInfo);
}

void TThreadEx::Start() {
  fMayRun.store(true, std::memory_order_release);
  fSleepEvent->Set();
}

void TThreadEx::Pause() {
  fMayRun.store(false, std::memory_order_release);
  fSleepEvent->Reset();
}
bool TThreadEx::Running() const { return fSleepEvent->IsSet(); }

bool TThreadEx::CheckTerminated() {
  if (threading::CurrentThreadId() == fThreadId) {
    fSleepEvent->Wait(INFINITE);
    (void)fMayRun.load(std::memory_order_acquire);
  }
  return fTerminated.load();
}

void TThreadEx::Terminate() {
  if (fTerminated.load())
    return;
  SetState(threading::wsTerminating, "Terminating by " + HexId(threading::CurrentThreadId()));
  if (fTerminated.exchange(true))
    return;
  fMayRun.store(true, std::memory_order_release);
  fSleepEvent->Set();
  TerminateRequested();
  SetState(threading::wsTerminated, "You have been Terminated");
}

bool TThreadEx::Ended() const { return fEnded.load(std::memory_order_acquire); }

void TThreadEx::Shutdown() {
  Terminate();
  WaitFor(INFINITE);
}

bool TThreadEx::WaitFor(uint32_t uTimeOut) {
  if (threading::CurrentThreadId() != MainThreadId() || MainThreadId() == 0)
    return fTermEvent->Wait(uTimeOut) == platform::WaitResult::Signaled && Ended();
  // On the main thread: keep serving synchronised calls, or a body that
  // synchronises would wait for us while we wait for it.
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(uTimeOut == INFINITE ? 0 : uTimeOut);
  platform::Event* events[] = {fTermEvent.get(), &Queue().signal};
  for (;;) {
    uint32_t wait = INFINITE;
    if (uTimeOut != INFINITE) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0)
        return fTermEvent->IsSet() && Ended();
      wait = static_cast<uint32_t>(left);
    }
    auto r = platform::WaitForAny(events, wait);
    if (r.result == platform::WaitResult::Signaled && r.index == 0)
      return Ended();
    CheckSynchronize(0);
  }
}

void TThreadEx::Synchronize(std::string_view aMethodName, const TThreadMethod& aMethod) {
  std::string name(aMethodName);
  if (name.empty()) {
    auto target = aMethod.target<void (*)()>();
    const void* address = target ? reinterpret_cast<const void*>(*target) : static_cast<const void*>(&aMethod);
    name = SafeFormat("0x%.8x", {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address))});
  }
  const uint32_t main = MainThreadId();
  if (main == 0)
    RaiseError("Trying to call Synchronize from a DLL context?");
  if (threading::CurrentThreadId() == main) {
    LogError("TThreadEx.Synchronize within main thread context!!!");
    aMethod();
    return;
  }
  const bool managed = tCurrent != nullptr;
  if (managed)
    TThreadList::SetThreadWaitState(true, "Synchronizing...");
  SyncRequest request{&aMethod, nullptr, {}};
  std::future<void> done = request.done.get_future();
  MainQueue& q = Queue();
  std::function<void()> wakeUp;
  {
    std::lock_guard<std::mutex> guard(q.lock);
    q.items.push_back(&request);
    wakeUp = q.wakeUp;
  }
  q.signal.Set();
  if (wakeUp)
    wakeUp();
  done.wait();
  if (managed)
    TThreadList::SetThreadWaitState(false, "Synchronized");
  if (request.error)
    throw ESynchronizedException(
        SafeFormat("Synchronize (%s) raised an exception: %s", {name, ExceptionText(request.error)}));
}

void TThreadEx::SleepFor(uint32_t aMilliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(aMilliseconds));
}

TThreadEx* TThreadEx::CurrentThread() { return tCurrent; }

int TThreadEx::GetLogTag() const {
  static const int tag = RegLogTag("TThreadEx");
  return tag;
}

TCrashInstance::TCrashInstance(std::string aError, int aDelay)
    : TThreadEx("TCrashInstance"), fError(std::move(aError)), fDelay(aDelay) {
  Start();
}

TCrashInstance::~TCrashInstance() { Shutdown(); }

void TCrashInstance::Execute() {
  if (fDelay > 0)
    SleepFor(static_cast<uint32_t>(fDelay));
  throw Exception(fError);
}

std::unique_ptr<platform::Event> NewObjectEvent(const TObjectEx* aObject, std::string_view aFieldName) {
  std::string name = SafeFormat("%s.%s@%d", {aObject ? aObject->ClassName() : std::string("nil"), aFieldName,
                                             static_cast<uint64_t>(reinterpret_cast<uintptr_t>(aObject))});
  return std::make_unique<platform::Event>(false, false, std::move(name));
}

} // namespace qv
