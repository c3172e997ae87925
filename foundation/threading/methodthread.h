#pragma once
// A managed thread that runs one method once, when told to (Run) or, failing
// that, when it is terminated, so that work handed to it is never skipped. A
// failing method is logged and does not keep the ready callback from running.
#include "foundation/threading/threadex.h"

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

private:
  TMethodThreadReadyCallback fCallback;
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
