/*
 * One event wakes the waiting body, and both Run and termination set it, so the method gets its
 * call either way. RunOnce makes that call and then invokes the ready callback on the same thread.
 * An atomic flag, shared by the body and the destructor's fallback, keeps the call single.
 */
#include "foundation/threading/methodthread.h"

#include "platform/event.h"

namespace qv {

int TAbstractMethodThread::LogTagId() {
  static const int tag = RegLogTag("MethodThread");
  return tag;
}

TAbstractMethodThread::TAbstractMethodThread(std::string_view aDebugName, TMethodThreadReadyCallback aCallback)
    : TThreadEx(aDebugName), fCallback(std::move(aCallback)), fRunWait(NewObjectEvent(this, "fRunWait")) {}

TAbstractMethodThread::~TAbstractMethodThread() = default;

void TAbstractMethodThread::Run() { fRunWait->Set(); }

void TAbstractMethodThread::TerminateRequested() { fRunWait->Set(); }

void TAbstractMethodThread::Execute() {
  fRunWait->Wait(INFINITE);
  RunOnce();
}

void TAbstractMethodThread::RunIfNeverRan() {
  if (!fRan.load())
    RunOnce();
}

void TAbstractMethodThread::RunOnce() {
  // Claims the run in one atomic step before the method starts, so a failing method is not tried
  // again.
  if (fRan.exchange(true))
    return;
  try {
    LogText("TMethodThread.DoMethod");
    DoMethod();
  } catch (const Exception& e) {
    LogError("TAbstractMethodThread.DoMethod raised exception: %s", {e.Message()});
  }
  if (fCallback)
    fCallback(*this);
}

TMethodThread::TMethodThread(std::string_view aDebugName, TMethodThreadReadyCallback aCallback,
                             TThreadMethod aMethod)
    : TAbstractMethodThread(aDebugName, std::move(aCallback)), fMethod(std::move(aMethod)) {
  if (!fMethod)
    RaiseError("Method is not assigned");
  Start();
}

TMethodThread::~TMethodThread() {
  // The body must end while fMethod and this class's DoMethod still exist.
  Shutdown();
  RunIfNeverRan();
}

void TMethodThread::DoMethod() {
  if (fMethod)
    fMethod();
}

} // namespace qv
