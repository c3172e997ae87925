/*
 * Keeps a chain of hooks in front of a window's messages. Dispatch copies a bus message into a
 * TMessage, and Perform hands it to the hook on top; what a hook does not answer goes to the one
 * it replaced, and the end of the chain answers 0. Messages hold the chain lock shared while
 * switching a hook takes it exclusively, so WndProc must not switch a hook of its own window.
 * Hooks keep a plain pointer to the window, which must outlive them.
 */
#include "proxy/windows/hooking/windowproc.h"

#include <atomic>
#include <mutex>

namespace qv::windows {

namespace {
std::atomic<THookableWindow*> gApplication{nullptr};
}

THookableWindow::THookableWindow(std::string aClassName) {
  fWindow = std::make_unique<platform::MessageWindow>(
      std::move(aClassName), [this](const platform::WindowMessage& aMessage) { return Dispatch(aMessage); });
}

THookableWindow::~THookableWindow() {
  // No handler runs once the bus window is closed.
  fWindow.reset();
}

platform::HWND THookableWindow::Handle() const { return fWindow->Handle(); }

THookableWindow* THookableWindow::Application() { return gApplication.load(); }

void THookableWindow::SetApplication(THookableWindow* aWindow) { gApplication.store(aWindow); }

std::intptr_t THookableWindow::Perform(TMessage& aMessage) {
  std::shared_lock guard(fChainLock);
  if (fTop != nullptr)
    fTop->WndProc(aMessage);
  else
    aMessage.Result = 0;
  return aMessage.Result;
}

std::intptr_t THookableWindow::Dispatch(const platform::WindowMessage& aMessage) {
  TMessage message;
  message.Msg = aMessage.message;
  message.WParam = aMessage.wParam;
  message.LParam = aMessage.lParam;
  message.Sender = aMessage.sender;
  return Perform(message);
}

TWindowProcHook::TWindowProcHook(THookableWindow* aWindow) : fWindow(aWindow) {
  if (fWindow == nullptr)
    RaiseError("No window to hook");
}

TWindowProcHook::~TWindowProcHook() { Disable(); }

bool TWindowProcHook::Enabled() const {
  std::shared_lock guard(fWindow->fChainLock);
  return fEnabled;
}

void TWindowProcHook::SetEnabled(bool aValue) {
  std::unique_lock guard(fWindow->fChainLock);
  // Linking an enabled hook again would make it its own predecessor, and WndProc would then call
  // itself without end.
  if (aValue == fEnabled)
    return;
  fEnabled = aValue;
  if (aValue) {
    fOldWndProc = fWindow->fTop;
    fWindow->fTop = this;
    return;
  }
  if (fWindow->fTop == this) {
    fWindow->fTop = fOldWndProc;
  } else {
    // Out of order: the hook above this one now replaces what this one did.
    for (TWindowProcHook* hook = fWindow->fTop; hook != nullptr; hook = hook->fOldWndProc)
      if (hook->fOldWndProc == this) {
        hook->fOldWndProc = fOldWndProc;
        break;
      }
  }
  fOldWndProc = nullptr;
}

void TWindowProcHook::WndProc(TMessage& aMessage) {
  // Called under the window's shared chain lock.
  if (fOldWndProc != nullptr)
    fOldWndProc->WndProc(aMessage);
  else
    aMessage.Result = 0;
}

} // namespace qv::windows
