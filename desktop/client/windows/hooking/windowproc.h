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
// Bus messages reach the chain on the window's handler thread; messages
// posted with Post reach it on the thread that made the window, through
// that thread's Qt event loop (the program's GUI thread). Enable and Disable
// may be called from any thread, also from inside a WndProc, and never wait:
// no lock is held while a hook runs. A message already inside a hook that is
// disabled goes on down the chain as it stood. Freeing a hook waits only
// until the messages of other threads have left it, so it is never called
// once freed.
#include "foundation/utils/exceptions.h"
#include "platform/window_messages.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QObject;

namespace qv::windows {

QV_DECLARE_EXCEPTION(EWindowProcHookException, Exception);

// The first message number a program may use for its own messages.
inline constexpr std::uint32_t WM_USER = 0x0400;

struct TMessage {
  std::uint32_t Msg = 0;
  std::uint64_t WParam = 0;
  std::int64_t LParam = 0;
  std::intptr_t Result = 0;
  platform::MessageSender Sender;  // as the bus recorded it; this process for Post
  // WM_COPYDATA: dwData and the bytes.
  std::uint64_t CopyDataId = 0;
  std::string CopyData;
};

class TWindowProcHook;

class THookableWindow {
public:
  // Opens the window on the session's bus under aClassName. Made and freed
  // on one thread, whose Qt event loop runs the posted messages.
  explicit THookableWindow(std::string aClassName);
  ~THookableWindow();
  THookableWindow(const THookableWindow&) = delete;
  THookableWindow& operator=(const THookableWindow&) = delete;

  platform::HWND Handle() const;

  // Hands a message through the chain at once on the calling thread (for
  // the window's own threads and for tests).
  std::intptr_t Perform(TMessage& aMessage);
  // PostMessage to this window: queued for the thread that made it, then
  // handed through the chain there. Dropped when the window goes first.
  void Post(std::uint32_t aMsg, std::uint64_t aWParam = 0, std::int64_t aLParam = 0);

  // The application's hidden window: set by the program for its lifetime.
  static THookableWindow* Application();
  static void SetApplication(THookableWindow* aWindow);

private:
  friend class TWindowProcHook;
  std::intptr_t Dispatch(const platform::WindowMessage& aMessage);
  // Calls aHook (whose call count the caller raised) and lowers the count.
  void Call(TWindowProcHook* aHook, TMessage& aMessage);
  TWindowProcHook* Acquire(TWindowProcHook* aHook);  // under fChainLock

  // Guards the links, never held while a hook runs.
  std::mutex fChainLock;
  std::condition_variable fCallLeft;
  TWindowProcHook* fTop = nullptr;
  std::vector<TWindowProcHook*> fHooks;  // every hook on the window, enabled or not
  std::unique_ptr<QObject> fPoster;      // lives on the making thread
  // Last: closed first, so no message arrives while the rest goes.
  std::unique_ptr<platform::MessageWindow> fWindow;
};

class TWindowProcHook : public TObjectEx {
  QV_OBJECT(TWindowProcHook, EWindowProcHookException)

public:
  // Starts disabled.
  explicit TWindowProcHook(THookableWindow* aWindow);
  // Disables the hook and waits until no other thread's message is in it.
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
  // Under the window's chain lock.
  TWindowProcHook* fOldWndProc = nullptr;
  bool fEnabled = false;
  int fCalls = 0;  // messages inside this hook now
};

} // namespace qv::windows
