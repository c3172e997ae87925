#pragma once
// Window messages inside one login session: the stand-in for registered
// window messages, SendMessageTimeoutW, PostMessageW, broadcasts to every
// top-level window (HWND_BROADCAST) and WM_COPYDATA.
//
// A window is an AF_UNIX datagram socket in the session's folder
// run/sessions/<id>/windows/, named "<handle in hex>.<class name>"; the
// folder belongs to the session's user alone. Every datagram carries its
// sender's credentials as the kernel recorded them (SCM_CREDENTIALS), so a
// window knows who wrote to it: it takes messages only from its own user
// and from root, and a sender takes answers only from them too.
//
// A window handles its messages on a thread of its own, one at a time, in
// the order they arrive. A message sent to a window of this process from
// that window's own thread is handled at once, as Windows does.
#include "platform/session.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qv::platform {

using HWND = std::uint64_t;
inline constexpr HWND HWND_BROADCAST = 0xFFFF;

inline constexpr std::uint32_t WM_FONTCHANGE = 0x001D;
inline constexpr std::uint32_t WM_COPYDATA = 0x004A;
// Registered messages take ids from here on, per session.
inline constexpr std::uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr std::uint32_t kLastRegisteredMessage = 0xFFFF;

inline constexpr std::uint32_t SMTO_NORMAL = 0x0000;
inline constexpr std::uint32_t SMTO_BLOCK = 0x0001;
inline constexpr std::uint32_t SMTO_ABORTIFHUNG = 0x0002;

// The most bytes one WM_COPYDATA carries.
inline constexpr std::size_t kMaxCopyData = 64 * 1024;

struct MessageSender {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
};

struct WindowMessage {
  HWND window = 0;            // the receiving window
  std::uint32_t message = 0;
  std::uint64_t wParam = 0;
  std::int64_t lParam = 0;
  std::uint64_t copyDataId = 0;  // dwData of WM_COPYDATA
  std::string copyData;          // the bytes of WM_COPYDATA
  bool sent = false;             // the sender waits for the result
  MessageSender sender;          // as the kernel recorded it
};

class MessageWindow {
public:
  // The result goes back to a sender that waits for it.
  using Handler = std::function<std::intptr_t(const WindowMessage& aMessage)>;

  // Opens the window in the session's folder and starts its thread. Throws
  // std::system_error when the socket cannot be made, and
  // std::filesystem::filesystem_error when the session folder is not the
  // caller's own.
  MessageWindow(std::string aClassName, Handler aHandler, std::uint32_t aSessionId = CurrentSessionId());
  // Closes the window: no handler runs once this returns.
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND Handle() const;
  const std::string& ClassName() const;
  std::uint32_t SessionId() const;

  // Messages handled so far (dropped ones are not counted).
  std::uint64_t HandledCount() const;

  struct State;  // the window's inside, shared with its thread

private:
  std::shared_ptr<State> fState;
};

// The id of a message name in the session, the same in every process of it
// (names compare without regard to case). 0 when the session's table cannot
// be read or written, or is full.
std::uint32_t RegisterWindowMessage(std::string_view aName, std::uint32_t aSessionId = CurrentSessionId());

// The windows of the session, and the first of a class (0 when none).
std::vector<HWND> EnumWindows(std::uint32_t aSessionId = CurrentSessionId());
HWND FindWindow(std::string_view aClassName, std::uint32_t aSessionId = CurrentSessionId());
// Every window of a class, as FindWindowEx walks them.
std::vector<HWND> FindWindows(std::string_view aClassName, std::uint32_t aSessionId = CurrentSessionId());

// Queues the message for one window (or every window) and returns at once.
// False when no window took it.
bool PostMessage(HWND aWindow, std::uint32_t aMessage, std::uint64_t aWParam, std::int64_t aLParam,
                 std::uint32_t aSessionId = CurrentSessionId());

// Sends the message to one window, or to every window of the session for
// HWND_BROADCAST, and waits up to aTimeoutMs for the answers (the windows
// of a broadcast all at once). True when every window answered in time;
// aResult (may be null) gets the answer, for a broadcast the first one.
bool SendMessageTimeout(HWND aWindow, std::uint32_t aMessage, std::uint64_t aWParam, std::int64_t aLParam,
                        std::uint32_t aFlags, std::uint32_t aTimeoutMs, std::intptr_t* aResult,
                        std::uint32_t aSessionId = CurrentSessionId());

// WM_COPYDATA: wParam is the sending window, the bytes travel with the
// message (at most kMaxCopyData; more fails).
bool SendCopyData(HWND aWindow, HWND aSender, std::uint64_t aDataId, std::string_view aData, std::uint32_t aTimeoutMs,
                  std::intptr_t* aResult, std::uint32_t aSessionId = CurrentSessionId());

} // namespace qv::platform
