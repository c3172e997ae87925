#pragma once
// Hands Synchronize calls to the GUI thread's Qt event loop: while a
// TGuiSynchronizeHook lives, every call another thread queues with
// TThreadEx::Synchronize schedules CheckSynchronize in the loop of the
// thread that made the hook, which must be the thread QCoreApplication runs
// on. Replies and events of the client library reach GUI objects this way.
namespace qv::desktop {

class TGuiSynchronizeHook {
public:
  TGuiSynchronizeHook();
  ~TGuiSynchronizeHook();
  TGuiSynchronizeHook(const TGuiSynchronizeHook&) = delete;
  TGuiSynchronizeHook& operator=(const TGuiSynchronizeHook&) = delete;
};

} // namespace qv::desktop
