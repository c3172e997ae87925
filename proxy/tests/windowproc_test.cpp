// Window-procedure hooks on the program's bus window, the application
// message's commands and the main window's visibility.
#include "proxy/forms/main.h"
#include "proxy/qvapi/messages.h"
#include "proxy/qvapi/messages/hook.h"
#include "desktop/client/utils/fontchangenotifier.h"
#include "desktop/client/windows/hooking/windowproc.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace qv::windows {
namespace {
namespace windowproc_test {

using namespace std::chrono_literals;

// Records its calls and answers the messages it owns with its tag.
class TagHook final : public TWindowProcHook {
public:
  TagHook(THookableWindow* aWindow, std::vector<int>& aLog, int aTag, std::uint32_t aOwnMessage)
      : TWindowProcHook(aWindow), fLog(aLog), fTag(aTag), fOwn(aOwnMessage) {}
  // Logs before it decides, so the log gives the order in which the hooks were reached. An owned
  // message stops here; the rest go to the replaced hook through the base class.
  void WndProc(TMessage& aMessage) override {
    fLog.push_back(fTag);
    if (aMessage.Msg == fOwn) {
      aMessage.Result = fTag;
      return;
    }
    TWindowProcHook::WndProc(aMessage);
  }

private:
  // A reference, so the log must outlive the hook.
  std::vector<int>& fLog;
  int fTag;
  std::uint32_t fOwn;
};

// Empties the log first, so that it holds the path of this one message. Perform runs the chain on
// the calling thread, so log and answer are complete on return.
std::intptr_t Send(THookableWindow& aWindow, std::uint32_t aMsg, std::vector<int>& aLog) {
  aLog.clear();
  TMessage message;
  message.Msg = aMsg;
  return aWindow.Perform(message);
}

TEST(WindowProcHook, TheChainPassesOnRestoresAndIgnoresRepeats) {
  THookableWindow window("THookTest");
  std::vector<int> log;
  auto first = std::make_unique<TagHook>(&window, log, 1, 0x401);
  auto second = std::make_unique<TagHook>(&window, log, 2, 0x402);
  EXPECT_EQ(Send(window, 0x401, log), 0);
  EXPECT_TRUE(log.empty());  // created disabled

  first->Enable();
  second->Enable();
  second->Enable();  // no second link
  // An unrelated message passes every hook and gets the replaced procedure's answer.
  EXPECT_EQ(Send(window, 0x401, log), 1);
  // Hook 2 was enabled last and is therefore on top: it logs first and passes 0x401 down to hook
  // 1, which answers 1.
  EXPECT_EQ(log, (std::vector<int>{2, 1}));
  EXPECT_EQ(Send(window, 0x999, log), 0);
  EXPECT_EQ(log, (std::vector<int>{2, 1}));

  // Freeing an enabled hook restores the procedure it replaced.
  second.reset();
  // Nobody owns 0x402 any more: hook 1 logs it and passes it on, and the end of the chain answers
  // 0.
  EXPECT_EQ(Send(window, 0x402, log), 0);
  EXPECT_EQ(log, (std::vector<int>{1}));
  first->Disable();
  first->Disable();
  EXPECT_EQ(Send(window, 0x401, log), 0);
  EXPECT_TRUE(log.empty());

  // Taken out of order, the chain stays whole.
  auto third = std::make_unique<TagHook>(&window, log, 3, 0x403);
  first->Enable();
  third->Enable();
  // Hook 3 is on top and had replaced hook 1. Freeing hook 1 hands its own predecessor, none, to
  // hook 3, so 0x401 passes hook 3 alone and ends with 0.
  first.reset();
  EXPECT_EQ(Send(window, 0x401, log), 0);
  EXPECT_EQ(log, (std::vector<int>{3}));
}

TEST(WindowProcHook, BusMessagesReachTheChainOnTheWindowsThread) {
  THookableWindow window("TFontTest");
  // Atomic because the handler runs on the window's thread while the test reads the count here.
  std::atomic<int> changes{0};
  utils::TFontChangeNotifier notifier(&window);
  notifier.OnChange = [&] { ++changes; };
  notifier.Enable();
  // Two broadcasts in quick succession are two changes, not one.
  ASSERT_TRUE(platform::PostMessage(platform::HWND_BROADCAST, platform::WM_FONTCHANGE, 0, 0));
  std::intptr_t result = -1;
  // The send waits for the window's answer. The count of 2 relies on the earlier post having been
  // handled by the time it returns.
  ASSERT_TRUE(platform::SendMessageTimeout(window.Handle(), platform::WM_FONTCHANGE, 0, 0, platform::SMTO_NORMAL,
                                           10000, &result));
  EXPECT_EQ(changes.load(), 2);
  notifier.Disable();
  // With the notifier out of the chain the window still answers, so the send succeeds and the
  // count stays at 2.
  ASSERT_TRUE(platform::SendMessageTimeout(window.Handle(), platform::WM_FONTCHANGE, 0, 0, platform::SMTO_NORMAL,
                                           10000, &result));
  EXPECT_EQ(changes.load(), 2);
}

TEST(QVAppMessageHook, OnlyRootAndTheOwnUserCommandIt) {
  THookableWindow window("TAppTest");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> received;
  qvapi::TQVAppMessageHook hook([&](std::uint32_t w, std::uint32_t l) { received.emplace_back(w, l); }, &window);
  hook.Enable();
  const std::uint32_t id = qvapi::AppMessageId();
  ASSERT_NE(id, 0u);
  // If the test itself runs as root, the last two ids are both 0 and two messages are still taken.
  for (uid_t uid : {static_cast<uid_t>(65534), ::geteuid(), static_cast<uid_t>(0)}) {
    TMessage message;
    message.Msg = id;
    message.WParam = qvapi::kAppIdProxy;
    message.LParam = qvapi::kAppCmdShutdown;
    // Set by hand because Perform is called directly; for a message from the bus, Dispatch copies
    // the sender.
    message.Sender.uid = uid;
    window.Perform(message);
  }
  // 65534 is dropped; the own user and root are taken.
  const std::size_t trusted = 2;
  EXPECT_EQ(received.size(), trusted);
  for (const auto& [w, l] : received) {
    EXPECT_EQ(w, qvapi::kAppIdProxy);
    // The number is written out so that a change of the command's value shows here.
    EXPECT_EQ(l, 0x44544853u);
  }
  // Another message is not the hook's.
  TMessage other;
  other.Msg = id + 1;
  window.Perform(other);
  EXPECT_EQ(received.size(), trusted);
}

TEST(MainForm, ShownOnlyWithQvdebugFirst) {
  struct Case {
    std::vector<const char*> args;
    bool shown;
  };
  // Only the second case shows the form: the switch must be the first argument and in lower case.
  const Case cases[] = {{{"Relaydesk"}, false},
                        {{"Relaydesk", "/qvdebug"}, true},
                        {{"Relaydesk", "/QVDEBUG"}, false},
                        {{"Relaydesk", "/other", "/qvdebug"}, false}};
  THookableWindow window("TApplication");
  THookableWindow::SetApplication(&window);
  for (const Case& c : cases) {
    forms::TMainForm form("/nonexistent/libNimbrel.so");
    if (forms::ShowMainForm(static_cast<int>(c.args.size()), c.args.data()))
      form.show();
    // Lets Qt handle the events of show before the form's state is read.
    QApplication::processEvents();
    EXPECT_EQ(form.isVisible(), c.shown) << c.args.back();
    EXPECT_EQ(form.size(), QSize(321, 85));
    EXPECT_EQ(form.windowTitle().toStdString(), "Quorvane Lmx Service Proxy");
    form.FreeProxy();
  }
  // The application pointer does not own its window, so it is cleared before the local window
  // goes.
  THookableWindow::SetApplication(nullptr);
}

} // namespace windowproc_test
} // namespace
} // namespace qv::windows
