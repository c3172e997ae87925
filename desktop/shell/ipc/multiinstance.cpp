/*
 * Lets a later start of the program hand its arguments to one already running. A named mutex marks
 * the first instance as primary, and a hook on the main window answers the other instances'
 * messages. The sending side lists the windows found under the unique id, picks or appoints a
 * primary and sends it the arguments as one block of UTF-16 text. The hook and the sender share
 * the constants and the registered message, so both sides must agree on them.
 */
#include "desktop/shell/ipc/multiinstance.h"

#include "desktop/shell/module/commandlineargs.h"
#include "foundation/rtl/unicode.h"
#include "foundation/threading/synchronisation.h"

#include <unistd.h>

#include <cstring>

namespace qv::ipc {

// Returns a pointer into aList, valid only while that list lives; null when no instance called
// itself primary.
const TOtherInstance* GetPrimary(const TOtherInstanceList& aList) {
  for (const TOtherInstance& instance : aList)
    if (instance.fIsPrimary)
      return &instance;
  return nullptr;
}

// ------------------------------------------------------------------- hook

TMultiInstanceWindowHook::TMultiInstanceWindowHook(windows::THookableWindow* aWindow, TMultiInstanceHandler& aHandler)
    : TWindowProcHook(aWindow), fHandler(aHandler) {}

// Unhooks while the object still has this class's WndProc.
TMultiInstanceWindowHook::~TMultiInstanceWindowHook() { Disable(); }

void TMultiInstanceWindowHook::WndProc(windows::TMessage& aMessage) {
  // A registered message of 0 means there is none, so message number 0 must not be taken for it.
  const bool ours = aMessage.Msg == platform::WM_COPYDATA ||
                    (fHandler.OtherInstanceMsg() != 0 && aMessage.Msg == fHandler.OtherInstanceMsg());
  // Tested before either handler runs, since these messages can start argument processing or
  // change the primary role. A refused message goes on to the base class like any foreign one.
  if (ours && !TMultiInstanceHandler::SenderTrusted(aMessage.Sender)) {
    LogWarning("Ignored an instance message from uid %d", {static_cast<int64_t>(aMessage.Sender.uid)});
    TWindowProcHook::WndProc(aMessage);
    return;
  }
  if (aMessage.Msg == platform::WM_COPYDATA) {
    // A secondary instance neither handles nor passes it on: the sender sees 0.
    if (fHandler.PrimaryInstance()) {
      // SendArgsToPrimaryInstance counts the arguments as delivered only on this 1.
      aMessage.Result = 1;
      HandleCopyData(aMessage);
    }
    return;
  }
  if (ours) {
    HandleInstanceMessage(aMessage);
    return;
  }
  TWindowProcHook::WndProc(aMessage);
}

void TMultiInstanceWindowHook::HandleCopyData(windows::TMessage& aMessage) {
  std::string text;
  // A block with another id still reaches ProcessManually, but with empty text.
  if (aMessage.CopyDataId == TMultiInstanceHandler::kCopyDataId)
    text = TMultiInstanceHandler::JoinArgBlock(aMessage.CopyData);
  module::TCommandLineArgsProcessor::ProcessManually(module::casOtherInstance, text);
}

void TMultiInstanceWindowHook::HandleInstanceMessage(windows::TMessage& aMessage) {
  if (aMessage.WParam == TMultiInstanceHandler::kAskPrimary) {
    aMessage.Result = fHandler.PrimaryInstance() ? TMultiInstanceHandler::kAnswerPrimary : TMultiInstanceHandler::kAnswerNo;
  } else if (aMessage.WParam == TMultiInstanceHandler::kBecomePrimary) {
    // The role is taken without asking back; the answer tells the sender that this window is now
    // its target.
    fHandler.SetPrimaryInstance(true);
    aMessage.Result = TMultiInstanceHandler::kAnswerPrimary;
  }
}

// ---------------------------------------------------------------- handler

TMultiInstanceHandler::TMultiInstanceHandler(std::string aUniqueId) : fUniqueId(std::move(aUniqueId)) {
  // Never waited on: its existence alone marks the first instance.
  fMutex = std::make_unique<TNamedMutex>("Global\\" + fUniqueId);
  fPrimaryInstance = fMutex->FirstInstance();
  fOtherInstanceMsg = platform::RegisterWindowMessage(fUniqueId);
}

TMultiInstanceHandler::~TMultiInstanceHandler() {
  // The hook holds a reference to this handler, so it goes first.
  fWindowHook.reset();
  fMutex.reset();
}

// Accepts root and processes with this process's effective user id.
bool TMultiInstanceHandler::SenderTrusted(const platform::MessageSender& aSender) {
  return aSender.uid == 0 || aSender.uid == ::geteuid();
}

TOtherInstanceList TMultiInstanceHandler::FindOtherInstances() {
  TOtherInstanceList list;
  for (const platform::HWND window : platform::FindWindows(fUniqueId)) {
    std::intptr_t answer = 0;
    if (fOtherInstanceMsg == 0 ||
        !platform::SendMessageTimeout(window, fOtherInstanceMsg, kAskPrimary, 0, platform::SMTO_NORMAL, kTimeoutMs,
                                      &answer)) {
      LogError("Failed to send message: %s", {std::string("no answer within the time-out")});
      answer = 0;
    }
    // A window that gave no answer stays in the list as not primary, so AskBecomePrimary can still
    // try it.
    list.push_back({window, answer == kAnswerPrimary});
  }
  return list;
}

bool TMultiInstanceHandler::AskBecomePrimary(platform::HWND aWindow) {
  std::intptr_t answer = 0;
  if (fOtherInstanceMsg == 0 ||
      !platform::SendMessageTimeout(aWindow, fOtherInstanceMsg, kBecomePrimary, 0, platform::SMTO_NORMAL, kTimeoutMs,
                                    &answer))
    return false;
  return answer == kAnswerPrimary;
}

// Prefers a window that already calls itself primary; otherwise the first one that accepts the
// role gets the arguments. If A stays silent and B accepts, B is the target. False means no
// instance confirmed taking them.
bool TMultiInstanceHandler::SendArgsToPrimaryInstance(const std::vector<std::string>& aArgs) {
  const TOtherInstanceList others = FindOtherInstances();
  if (others.empty())
    return false;
  platform::HWND target = 0;
  if (const TOtherInstance* primary = GetPrimary(others))
    target = primary->fWindowHandle;
  else
    for (const TOtherInstance& other : others)
      if (AskBecomePrimary(other.fWindowHandle)) {
        target = other.fWindowHandle;
        break;
      }
  if (target == 0)
    return false;
  std::intptr_t answer = 0;
  const bool sent = platform::SendCopyData(target, 0, kCopyDataId, BuildArgBlock(aArgs), kCopyDataTimeoutMs, &answer);
  // The primary instance brings itself to the front when it takes the
  // arguments; nothing else may raise another program's window here.
  return sent && answer == 1;
}

void TMultiInstanceHandler::SetMainWindow(windows::THookableWindow* aWindow) {
  // The new hook is built before the assignment destroys the old one, and is enabled only after
  // that.
  fWindowHook = std::make_unique<TMultiInstanceWindowHook>(aWindow, *this);
  fWindowHook->Enable();
}

// Writes each argument as little-endian UTF-16 closed by a zero character, with one more zero at
// the end. "a" and "b" give 61 00 00 00 62 00 00 00 00 00, ten bytes.
std::string TMultiInstanceHandler::BuildArgBlock(const std::vector<std::string>& aArgs) {
  std::string block;
  auto put = [&block](char16_t c) {
    block += static_cast<char>(c & 0xFF);
    block += static_cast<char>(c >> 8);
  };
  for (const std::string& arg : aArgs) {
    for (const char16_t c : Utf8ToUtf16(arg))
      put(c);
    put(0);
  }
  put(0);
  return block;
}

// Reverses BuildArgBlock into one string with a space before each argument: "a" and "b" become " a
// b". Characters not closed by a zero are left out.
std::string TMultiInstanceHandler::JoinArgBlock(std::string_view aBlock) {
  std::string joined;
  std::u16string current;
  // Bytes from another process: read only whole characters inside the block.
  for (std::size_t i = 0; i + 1 < aBlock.size(); i += 2) {
    // Without the unsigned casts a byte such as E9 could be sign-extended and spoil the high half;
    // E9 00 must give 00E9.
    const auto c = static_cast<char16_t>(static_cast<unsigned char>(aBlock[i]) |
                                         static_cast<unsigned char>(aBlock[i + 1]) << 8);
    if (c != 0) {
      current += c;
      continue;
    }
    // A zero with no characters before it is the closing one.
    if (current.empty())
      break;
    joined += " " + Utf16ToUtf8(current);
    current.clear();
  }
  return joined;
}

} // namespace qv::ipc
