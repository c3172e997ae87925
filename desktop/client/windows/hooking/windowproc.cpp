/*
 * Passes window messages down a linked chain of hooks that may change while messages are inside
 * it. Bus messages enter through Dispatch and posted ones through a queued Qt call; both end in
 * Perform, which starts at the top hook. Each step picks a hook and raises its call count under
 * the chain lock, then runs it unlocked, and the base WndProc repeats that step for the hook
 * below. The counts tell a hook's destructor whether messages are still inside.
 */
#include "desktop/client/windows/hooking/windowproc.h"

#include <QObject>
#include <QMetaObject>

#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace qv::windows {

namespace {
std::atomic<THookableWindow*> gApplication{nullptr};

// The hooks whose WndProc runs on this thread now, innermost last: a hook
// freed from inside its own WndProc does not wait for itself.
thread_local std::vector<const TWindowProcHook*> tInside;
} // namespace

THookableWindow::THookableWindow(std::string aClassName) : fPoster(std::make_unique<QObject>()) {
  fWindow = std::make_unique<platform::MessageWindow>(
      std::move(aClassName), [this](const platform::WindowMessage& aMessage) { return Dispatch(aMessage); });
}

THookableWindow::~THookableWindow() {
  // No handler runs once the bus window is closed; posted messages still
  // queued are dropped with their receiver.
  fWindow.reset();
  fPoster.reset();
}

platform::HWND THookableWindow::Handle() const { return fWindow->Handle(); }

THookableWindow* THookableWindow::Application() { return gApplication.load(); }

void THookableWindow::SetApplication(THookableWindow* aWindow) { gApplication.store(aWindow); }

// The count goes up under the same lock that read the pointer, so a destructor on another thread
// sees the call before it starts. Null marks the end of the chain and passes through.
TWindowProcHook* THookableWindow::Acquire(TWindowProcHook* aHook) {
  if (aHook != nullptr)
    ++aHook->fCalls;
  return aHook;
}

void THookableWindow::Call(TWindowProcHook* aHook, TMessage& aMessage) {
  // Leaving is done in a destructor so that an exception thrown out of WndProc still lowers the
  // count.
  struct TLeave {
    THookableWindow& window;
    TWindowProcHook* hook;
    ~TLeave() {
      tInside.pop_back();
      std::lock_guard guard(window.fChainLock);
      if (--hook->fCalls == 0)
        window.fCallLeft.notify_all();
    }
  };
  tInside.push_back(aHook);
  TLeave leave{*this, aHook};
  aHook->WndProc(aMessage);
}

std::intptr_t THookableWindow::Perform(TMessage& aMessage) {
  TWindowProcHook* top;
  {
    std::lock_guard guard(fChainLock);
    top = Acquire(fTop);
  }
  if (top != nullptr)
    Call(top, aMessage);
  else
    aMessage.Result = 0;
  return aMessage.Result;
}

void THookableWindow::Post(std::uint32_t aMsg, std::uint64_t aWParam, std::int64_t aLParam) {
  QMetaObject::invokeMethod(
      fPoster.get(),
      [this, aMsg, aWParam, aLParam] {
        TMessage message;
        message.Msg = aMsg;
        message.WParam = aWParam;
        message.LParam = aLParam;
        message.Sender = {::getpid(), ::geteuid(), ::getegid()};
        Perform(message);
      },
      Qt::QueuedConnection);
}

std::intptr_t THookableWindow::Dispatch(const platform::WindowMessage& aMessage) {
  TMessage message;
  message.Msg = aMessage.message;
  message.WParam = aMessage.wParam;
  message.LParam = aMessage.lParam;
  message.Sender = aMessage.sender;
  message.CopyDataId = aMessage.copyDataId;
  message.CopyData = aMessage.copyData;
  return Perform(message);
}

TWindowProcHook::TWindowProcHook(THookableWindow* aWindow) : fWindow(aWindow) {
  if (fWindow == nullptr)
    RaiseError("No window to hook");
  std::lock_guard guard(fWindow->fChainLock);
  fWindow->fHooks.push_back(this);
}

TWindowProcHook::~TWindowProcHook() {
  Disable();
  const auto own = std::count(tInside.begin(), tInside.end(), this);
  std::unique_lock guard(fWindow->fChainLock);
  auto& hooks = fWindow->fHooks;
  hooks.erase(std::remove(hooks.begin(), hooks.end(), this), hooks.end());
  fWindow->fCallLeft.wait(guard, [&] { return fCalls <= own; });
}

bool TWindowProcHook::Enabled() const {
  std::lock_guard guard(fWindow->fChainLock);
  return fEnabled;
}

void TWindowProcHook::SetEnabled(bool aValue) {
  std::lock_guard guard(fWindow->fChainLock);
  // Enabling twice must do nothing: a hook already on top would otherwise store itself as its own
  // fOldWndProc, and a message would circle in it forever.
  if (aValue == fEnabled)
    return;
  fEnabled = aValue;
  if (aValue) {
    fOldWndProc = fWindow->fTop;
    fWindow->fTop = this;
    return;
  }
  // With A, B and C enabled in that order, C links to B and B to A. Disabling B leaves fTop at C
  // and relinks C to A. Disabled hooks are relinked too, since a message may still be inside them.
  if (fWindow->fTop == this)
    fWindow->fTop = fOldWndProc;
  // Whatever passed to this hook now passes to what it replaced. This hook
  // keeps its link for a message that is inside it now.
  for (TWindowProcHook* hook : fWindow->fHooks)
    if (hook != this && hook->fOldWndProc == this)
      hook->fOldWndProc = fOldWndProc;
}

void TWindowProcHook::WndProc(TMessage& aMessage) {
  TWindowProcHook* next;
  {
    std::lock_guard guard(fWindow->fChainLock);
    next = fWindow->Acquire(fOldWndProc);
  }
  if (next != nullptr)
    fWindow->Call(next, aMessage);
  else
    aMessage.Result = 0;
}

} // namespace qv::windows
