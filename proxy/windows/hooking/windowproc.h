#pragma once
// Window-procedure hooks on the program's window on the session message
// bus. A THookableWindow owns the bus window and a chain of hooks: its
// messages go to the hook enabled last, whose WndProc does its own work and
// passes the message on to the procedure it replaced, down to the window's
// own procedure (which answers 0). Enabling keeps the procedure that was in
// place, disabling puts it back; hooks are disabled in the reverse order of
// enabling, and one taken out of order is spliced out so the chain stays
// whole.
//
// WndProc runs on the window's handler thread. Enable and Disable may be
// called from any thread except from inside a WndProc of the same window:
// they wait only for a message that is being handled to leave the chain, so
// that a disabled hook is never called again and can be freed at once.
#include "foundation/utils/exceptions.h"
#include "platform/window_messages.h"

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

namespace qv::windows {

QV_DECLARE_EXCEPTION(EWindowProcHookException, Exception);

struct TMessage {
  std::uint32_t Msg = 0;
  std::uint64_t WParam = 0;
  std::int64_t LParam = 0;
  std::intptr_t Result = 0;
  platform::MessageSender Sender;  // as the bus recorded it
};

class TWindowProcHook;

class THookableWindow {
public:
  // Opens the window on the session's bus under aClassName.
  explicit THookableWindow(std::string aClassName);
  ~THookableWindow();
  THookableWindow(const THookableWindow&) = delete;
  THookableWindow& operator=(const THookableWindow&) = delete;

  platform::HWND Handle() const;

  // Hands a message through the chain as the bus would (for the window's own
  // thread and for tests).
  std::intptr_t Perform(TMessage& aMessage);

  // The application's hidden window: set by the program for its lifetime.
  static THookableWindow* Application();
  static void SetApplication(THookableWindow* aWindow);

private:
  friend class TWindowProcHook;
  std::intptr_t Dispatch(const platform::WindowMessage& aMessage);

  std::shared_mutex fChainLock;
  TWindowProcHook* fTop = nullptr;  // under fChainLock
  // Last: closed first, so no message arrives while the rest goes.
  std::unique_ptr<platform::MessageWindow> fWindow;
};

class TWindowProcHook : public TObjectEx {
  QV_OBJECT(TWindowProcHook, EWindowProcHookException)

public:
  // Starts disabled.
  explicit TWindowProcHook(THookableWindow* aWindow);
  // Disables the hook.
  ~TWindowProcHook() override;
  TWindowProcHook(const TWindowProcHook&) = delete;
  TWindowProcHook& operator=(const TWindowProcHook&) = delete;

  void Enable() { SetEnabled(true); }
  void Disable() { SetEnabled(false); }
  void SetEnabled(bool aValue);
  bool Enabled() const;
  THookableWindow* Window() const { return fWindow; }

  // Descendants do their work first, then call the base, which passes the
  // message to the replaced procedure and stores its result.
  virtual void WndProc(TMessage& aMessage);

private:
  friend class THookableWindow;
  THookableWindow* fWindow;
  TWindowProcHook* fOldWndProc = nullptr;  // under the window's chain lock
  bool fEnabled = false;                   // under the window's chain lock
};

} // namespace qv::windows
