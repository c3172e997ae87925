// The hook chain without waiting: changes from inside a hook and from other
// threads while a message is inside one, posted messages on the making
// thread, and freeing a hook that another thread is still in.
#include "desktop/client/windows/hooking/windowproc.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qv::windows {
namespace {
namespace windowproc_test {

using namespace std::chrono_literals;

// Runs aWork inside its WndProc, then passes the message on.
class WorkHook final : public TWindowProcHook {
public:
  WorkHook(THookableWindow* aWindow, std::function<void(TMessage&)> aWork)
      : TWindowProcHook(aWindow), fWork(std::move(aWork)) {}
  ~WorkHook() override { Disable(); }
  void WndProc(TMessage& aMessage) override {
    if (fWork)
      fWork(aMessage);
    TWindowProcHook::WndProc(aMessage);
  }

private:
  std::function<void(TMessage&)> fWork;
};

class AnswerHook final : public TWindowProcHook {
public:
  AnswerHook(THookableWindow* aWindow, std::intptr_t aAnswer) : TWindowProcHook(aWindow), fAnswer(aAnswer) {}
  ~AnswerHook() override { Disable(); }
  void WndProc(TMessage& aMessage) override {
    ++fCalls;
    aMessage.Result = fAnswer;
  }
  std::atomic<int> fCalls{0};

private:
  std::intptr_t fAnswer;
};

TEST(WindowProcHookChain, ChangesFromInsideAHookDoNotWait) {
  THookableWindow window("THookInside");
  AnswerHook bottom(&window, 7);
  bottom.Enable();
  std::unique_ptr<WorkHook> other = std::make_unique<WorkHook>(&window, nullptr);
  WorkHook top(&window, [&](TMessage&) {
    // A modal window in a hook runs the event loop, and with it code that
    // changes the chain: disabling, enabling and freeing hooks here.
    other->Enable();
    other->Disable();
    other.reset();
  });
  top.Enable();
  TMessage message;
  message.Msg = 0x401;
  EXPECT_EQ(window.Perform(message), 7);
  EXPECT_EQ(bottom.fCalls.load(), 1);
}

TEST(WindowProcHookChain, AnotherThreadChangesTheChainWhileAMessageIsInside) {
  THookableWindow window("THookBusy");
  AnswerHook bottom(&window, 3);
  bottom.Enable();
  std::promise<void> inside;
  std::promise<void> release;
  auto middle = std::make_unique<WorkHook>(&window, [&](TMessage&) {
    inside.set_value();
    release.get_future().wait();
  });
  middle->Enable();
  std::thread sender([&] {
    TMessage message;
    message.Msg = 0x402;
    // The message was inside the middle hook when it was taken out: it
    // goes on down the chain as it stood.
    EXPECT_EQ(window.Perform(message), 3);
  });
  inside.get_future().wait();
  // Neither waits for the message inside the middle hook.
  AnswerHook fresh(&window, 9);
  fresh.Enable();
  middle->Disable();
  fresh.Disable();
  EXPECT_FALSE(middle->Enabled());
  // Freeing it waits until the message has left it.
  std::atomic<bool> freed{false};
  std::thread freer([&] {
    middle.reset();
    freed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(freed.load());
  release.set_value();
  freer.join();
  sender.join();
  EXPECT_TRUE(freed.load());
  TMessage after;
  after.Msg = 0x402;
  EXPECT_EQ(window.Perform(after), 3);
}

TEST(WindowProcHookChain, PostedMessagesRunOnTheMakingThread) {
  THookableWindow window("THookPost");
  std::atomic<int> calls{0};
  std::thread::id where;
  WorkHook hook(&window, [&](TMessage& aMessage) {
    if (aMessage.Msg == WM_USER + 0x1234 && aMessage.Sender.pid == ::getpid()) {
      where = std::this_thread::get_id();
      ++calls;
    }
  });
  hook.Enable();
  std::thread([&] { window.Post(WM_USER + 0x1234); }).join();
  EXPECT_EQ(calls.load(), 0);  // queued, not run by the posting thread
  QElapsedTimer timer;
  timer.start();
  while (calls.load() == 0 && timer.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(where, std::this_thread::get_id());
}

TEST(WindowProcHookChain, APostedMessageOfAWindowThatIsGoneIsDropped) {
  std::atomic<int> calls{0};
  {
    THookableWindow window("THookGone");
    WorkHook hook(&window, [&](TMessage&) { ++calls; });
    hook.Enable();
    window.Post(WM_USER + 1);
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(calls.load(), 0);
}

} // namespace windowproc_test
} // namespace
} // namespace qv::windows
