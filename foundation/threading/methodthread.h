#pragma once
// A managed thread that runs one method once, when told to (Run) or, failing
// that, when it is terminated, so that work handed to it is never skipped. A
// failing method is logged and does not keep the ready callback from running.
#include "foundation/threading/threadex.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string_view>

namespace qv {

QV_DECLARE_EXCEPTION(EMethodThreadException, EThreadExException);

class TAbstractMethodThread;
using TMethodThreadReadyCallback = std::function<void(TAbstractMethodThread& aSender)>;

class TAbstractMethodThread : public TThreadEx {
  QV_OBJECT(TAbstractMethodThread, EMethodThreadException)

public:
  // Sets the thread off; the method runs once.
  void Run();

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  TAbstractMethodThread(std::string_view aDebugName, TMethodThreadReadyCallback aCallback);
  ~TAbstractMethodThread() override;

  virtual void DoMethod() = 0;
  void Execute() override;
  void TerminateRequested() override;
  // After Shutdown in a subclass destructor: a thread terminated before its
  // body began still owes its one run, made here on the destroying thread.
  void RunIfNeverRan();

private:
  void RunOnce();

  TMethodThreadReadyCallback fCallback;
  std::atomic<bool> fRan{false};
  std::unique_ptr<platform::Event> fRunWait;
};

class TMethodThread final : public TAbstractMethodThread {
  QV_OBJECT(TMethodThread, EMethodThreadException)

public:
  // Starts at once and waits for Run; an empty method raises
  // "Method is not assigned".
  TMethodThread(std::string_view aDebugName, TMethodThreadReadyCallback aCallback, TThreadMethod aMethod);
  // Terminates (which runs a method that never ran) and waits.
  ~TMethodThread() override;

protected:
  void DoMethod() override;

private:
  TThreadMethod fMethod;
};

} // namespace qv
