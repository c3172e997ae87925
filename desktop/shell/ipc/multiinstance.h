#pragma once
// One working instance of the program per machine. The first process makes
// the single-instance mutex and is the primary instance; a later one finds
// the primary's main window on the session's bus by its class name, hands
// over its command line (WM_COPYDATA) and ends. The hook on the primary's
// main window answers the instance questions and takes the command line.
// Messages are taken only from the program's own user and from root.
#include "desktop/client/windows/hooking/windowproc.h"
#include "platform/window_messages.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {
class TNamedMutex;
}

namespace qv::ipc {

QV_DECLARE_EXCEPTION(EMultiInstanceException, Exception);

class TMultiInstanceHandler;

struct TOtherInstance {
  platform::HWND fWindowHandle = 0;
  bool fIsPrimary = false;
};
using TOtherInstanceList = std::vector<TOtherInstance>;
// The first primary entry, or none.
const TOtherInstance* GetPrimary(const TOtherInstanceList& aList);

class TMultiInstanceWindowHook : public windows::TWindowProcHook {
  QV_OBJECT(TMultiInstanceWindowHook, windows::EWindowProcHookException)

public:
  TMultiInstanceWindowHook(windows::THookableWindow* aWindow, TMultiInstanceHandler& aHandler);
  ~TMultiInstanceWindowHook() override;

  void WndProc(windows::TMessage& aMessage) override;
  void HandleCopyData(windows::TMessage& aMessage);
  void HandleInstanceMessage(windows::TMessage& aMessage);

private:
  TMultiInstanceHandler& fHandler;
};

class TMultiInstanceHandler : public TObjectEx {
  QV_OBJECT(TMultiInstanceHandler, EMultiInstanceException)

public:
  static constexpr std::uint32_t kTimeoutMs = 2000;
  static constexpr std::uint64_t kCopyDataId = 700000;
  static constexpr std::uint64_t kAskPrimary = 1;
  static constexpr std::uint64_t kBecomePrimary = 2;
  static constexpr std::intptr_t kAnswerNo = 1;
  static constexpr std::intptr_t kAnswerPrimary = 2;
  // How long the hand-over of the arguments may take.
  static constexpr std::uint32_t kCopyDataTimeoutMs = 10000;

  explicit TMultiInstanceHandler(std::string aUniqueId);
  ~TMultiInstanceHandler() override;
  TMultiInstanceHandler(const TMultiInstanceHandler&) = delete;
  TMultiInstanceHandler& operator=(const TMultiInstanceHandler&) = delete;

  bool PrimaryInstance() const { return fPrimaryInstance.load(); }
  void SetPrimaryInstance(bool aValue) { fPrimaryInstance = aValue; }
  std::uint32_t OtherInstanceMsg() const { return fOtherInstanceMsg; }
  const std::string& UniqueId() const { return fUniqueId; }

  TOtherInstanceList FindOtherInstances();
  bool AskBecomePrimary(platform::HWND aWindow);
  // aArgs: the arguments without the program name.
  bool SendArgsToPrimaryInstance(const std::vector<std::string>& aArgs);
  void SetMainWindow(windows::THookableWindow* aWindow);

  // The transfer block: each argument in UTF-16LE with a zero character,
  // then one more zero character.
  static std::string BuildArgBlock(const std::vector<std::string>& aArgs);
  // The block's strings up to the first empty one, each after a blank.
  static std::string JoinArgBlock(std::string_view aBlock);
  static bool SenderTrusted(const platform::MessageSender& aSender);

private:
  std::string fUniqueId;
  std::unique_ptr<TNamedMutex> fMutex;
  std::atomic<bool> fPrimaryInstance{false};
  std::uint32_t fOtherInstanceMsg = 0;
  std::unique_ptr<TMultiInstanceWindowHook> fWindowHook;
};

} // namespace qv::ipc
