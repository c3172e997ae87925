// Window messages of one session between real processes: sends with
// answers, posts, broadcasts, registered names, copy-data, time-outs, the
// leftovers of dead processes and datagrams that are no messages.
#include "platform/window_messages.h"

#include "testing/child_process.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace qv::platform {
namespace {
namespace window_messages_test {

using namespace std::chrono_literals;

// Collects what a window receives.
struct Inbox {
  // The handler appends on the thread that runs the window's handler while the test body reads
  // from its own, so the list is guarded by this lock.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<WindowMessage> messages;

  // The returned function keeps a pointer to this inbox, so the inbox has to outlive the window.
  // The tests declare the inbox first: the window is then destroyed first, and its destructor
  // joins the thread that calls the handler.
  MessageWindow::Handler Handler(std::intptr_t aAnswer = 0) {
    return [this, aAnswer](const WindowMessage& aMessage) {
      std::lock_guard guard(lock);
      messages.push_back(aMessage);
      changed.notify_all();
      return aAnswer;
    };
  }
  bool WaitFor(std::size_t aCount) {
    std::unique_lock guard(lock);
    // Checks for at least aCount, so a message too many does not fail here; the tests that care
    // compare Count() afterwards. After ten seconds without enough messages this gives false.
    return changed.wait_for(guard, 10s, [&] { return messages.size() >= aCount; });
  }
  std::size_t Count() {
    std::lock_guard guard(lock);
    return messages.size();
  }
};

// Rebuilds the path of the window's socket file: the handle in lower-case hex without leading
// zeros, a dot, the class name. It has to stay in step with WindowName in window_messages.cpp.
std::filesystem::path WindowPath(const MessageWindow& aWindow) {
  char hex[24];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(aWindow.Handle()));
  return SessionDir(CurrentSessionId()) / "windows" / (std::string(hex) + "." + aWindow.ClassName());
}

TEST(WindowMessages, SendAndPostReachTheWindowWithTheirSender) {
  Inbox inbox;
  MessageWindow window("TTestWindow", [&](const WindowMessage& aMessage) {
    inbox.Handler()(aMessage);
    return static_cast<std::intptr_t>(aMessage.wParam * 2);
  });
  EXPECT_EQ(FindWindow("TTestWindow"), window.Handle());
  // Compares the whole list, so the session may hold no other window while this test runs.
  EXPECT_EQ(EnumWindows(), std::vector<HWND>{window.Handle()});

  std::intptr_t result = 0;
  ASSERT_TRUE(SendMessageTimeout(window.Handle(), 0x401, 21, -5, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(result, 42);
  ASSERT_TRUE(PostMessage(window.Handle(), 0x402, 1, 2));
  // A post returns without waiting for the handler, so both messages must have been collected
  // before the list is indexed without its lock.
  ASSERT_TRUE(inbox.WaitFor(2));
  const WindowMessage& sent = inbox.messages[0];
  EXPECT_EQ(sent.window, window.Handle());
  EXPECT_EQ(sent.message, 0x401u);
  EXPECT_EQ(sent.wParam, 21u);
  // The negative value crosses the socket as an unsigned 64-bit number and has to come back with
  // its sign.
  EXPECT_EQ(sent.lParam, -5);
  EXPECT_TRUE(sent.sent);
  EXPECT_EQ(sent.sender.pid, ::getpid());
  EXPECT_EQ(sent.sender.uid, ::geteuid());
  EXPECT_FALSE(inbox.messages[1].sent);
  EXPECT_EQ(inbox.messages[1].message, 0x402u);

  // A window that is not there takes nothing.
  EXPECT_FALSE(SendMessageTimeout(window.Handle() + 1, 0x401, 0, 0, SMTO_NORMAL, 100, &result));
  EXPECT_FALSE(PostMessage(window.Handle() + 1, 0x401, 0, 0));
}

TEST(WindowMessages, ABroadcastReachesEveryWindowOfTheSessionInEveryProcess) {
  testing::ReadySignal ready;
  // The exit code tells the parent what went wrong: 1 when no message came within ten seconds, 2
  // when the message or its sender's user was not the expected one.
  testing::ChildProcess child([&] {
    Inbox inbox;
    MessageWindow window("TChildWindow", inbox.Handler(7));
    // Signalled only once the window exists, so the parent's count of two windows below cannot run
    // ahead of the child.
    ready.Signal();
    if (!inbox.WaitFor(1))
      return 1;
    return inbox.messages[0].message == WM_FONTCHANGE && inbox.messages[0].sender.uid == ::geteuid() ? 0 : 2;
  });
  ASSERT_TRUE(ready.WaitFor(10s));
  Inbox inbox;
  MessageWindow window("TParentWindow", inbox.Handler(9));
  ASSERT_EQ(EnumWindows().size(), 2u);

  std::intptr_t result = 0;
  ASSERT_TRUE(SendMessageTimeout(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_NORMAL, 5000, &result));
  // The result is the first answer to arrive, and either process may be the faster one.
  EXPECT_TRUE(result == 7 || result == 9) << result;
  ASSERT_TRUE(inbox.WaitFor(1));
  EXPECT_EQ(inbox.messages[0].message, WM_FONTCHANGE);
  EXPECT_EQ(child.Wait(10s), 0);
}

TEST(WindowMessages, RegisteredNamesHaveOneIdInEveryProcessOfTheSession) {
  const std::uint32_t app = RegisterWindowMessage("WM_QUORVANE_APPLICATION");
  ASSERT_GE(app, kFirstRegisteredMessage);
  EXPECT_EQ(RegisterWindowMessage("wm_quorvane_application"), app);
  const std::uint32_t other = RegisterWindowMessage("TMainFormGlyphwarden");
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, app);
  // A name the other process registers first is found from the session's table.
  testing::ChildProcess child([] {
    // An exit status carries only eight bits, so the child returns the distance from the first id,
    // not the id. In a table that was empty before, the two names above take distances 0 and 1 and
    // this one 2.
    return static_cast<int>(RegisterWindowMessage("ChildsOwnMessage") - kFirstRegisteredMessage);
  });
  const int childId = child.Wait(10s);
  ASSERT_GE(childId, 0);
  // This process has not asked for the name before, so the id must come from the table the child
  // wrote, and the other spelling must match the capitals stored there.
  EXPECT_EQ(RegisterWindowMessage("CHILDSOWNMESSAGE"), kFirstRegisteredMessage + static_cast<std::uint32_t>(childId));
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
  // The table holds one name per line, so a name with a line break is refused.
  EXPECT_EQ(RegisterWindowMessage("two\nlines"), 0u);
}

TEST(WindowMessages, CopyDataCarriesItsBytesAndTheSendingWindow) {
  Inbox inbox;
  MessageWindow receiver("TReceiver", inbox.Handler(1));
  MessageWindow sender("TSender", nullptr);
  // The explicit length keeps the zeros inside: 5 + 1 + 6 + 2 bytes, and the literal's own
  // terminator as the 15th. With the 1000 bytes added next, 1015 bytes must arrive unchanged.
  std::string data("first\0second\0\0", 15);
  data += std::string(1000, 'x');
  std::intptr_t result = 0;
  ASSERT_TRUE(SendCopyData(receiver.Handle(), sender.Handle(), 700000, data, 5000, &result));
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(inbox.WaitFor(1));
  EXPECT_EQ(inbox.messages[0].message, WM_COPYDATA);
  EXPECT_EQ(inbox.messages[0].wParam, sender.Handle());
  EXPECT_EQ(inbox.messages[0].copyDataId, 700000u);
  EXPECT_EQ(inbox.messages[0].copyData, data);
  // One byte over the limit is refused before anything is sent, so the inbox still holds one
  // message.
  EXPECT_FALSE(SendCopyData(receiver.Handle(), sender.Handle(), 1, std::string(kMaxCopyData + 1, 'y'), 1000, &result));
  EXPECT_EQ(inbox.Count(), 1u);
}

TEST(WindowMessages, AWindowThatDoesNotAnswerHoldsTheSenderOnlyUntilItsTimeOut) {
  std::mutex lock;
  std::condition_variable released;
  bool release = false;
  // Blocks its window's thread until the test releases it, or for 20 seconds at most.
  MessageWindow hung("THung", [&](const WindowMessage&) {
    std::unique_lock guard(lock);
    released.wait_for(guard, 20s, [&] { return release; });
    return std::intptr_t{0};
  });
  Inbox inbox;
  MessageWindow good("TGood", inbox.Handler(5));
  const auto start = std::chrono::steady_clock::now();
  std::intptr_t result = 0;
  // Long enough for the good window to answer on a loaded machine.
  EXPECT_FALSE(SendMessageTimeout(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_NORMAL, 1000, &result));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 5s);  // all windows are waited for at once
  // The answer of the good window is handed out although the call as a whole failed.
  EXPECT_EQ(result, 5);
  EXPECT_EQ(inbox.Count(), 1u);
  {
    // The destructor of the hung window joins its thread, so without this release the test would
    // sit there until the handler's 20 seconds were over.
    std::lock_guard guard(lock);
    release = true;
  }
  released.notify_all();
}

TEST(WindowMessages, AWindowSendingToItselfIsAnsweredAtOnce) {
  std::atomic<std::intptr_t> inner{0};
  // The handler needs the window's handle before the window is constructed, so it goes through
  // this pointer, which is set before the first message is sent.
  MessageWindow* self = nullptr;
  MessageWindow window("TSelf", [&](const WindowMessage& aMessage) -> std::intptr_t {
    if (aMessage.message == 1) {
      std::intptr_t answer = 0;
      // Runs on the window's own thread. Sent through the socket, message 2 would lie unread until
      // this handler returned, and the call would last its full 60 seconds; the two-second check
      // below would catch that.
      SendMessageTimeout(self->Handle(), 2, 0, 0, SMTO_NORMAL, 60000, &answer);
      inner = answer;
      return answer + 1;
    }
    return 10;
  });
  self = &window;
  std::intptr_t result = 0;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SendMessageTimeout(window.Handle(), 1, 0, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(inner.load(), 10);
  EXPECT_EQ(result, 11);
}

TEST(WindowMessages, TheWindowOfAProcessThatDiedIsRemovedByTheNextMessage) {
  testing::ReadySignal ready;
  testing::ChildProcess child([&] {
    // Never deleted, so no destructor removes the socket file, and the kill leaves it behind as a
    // crash would.
    static MessageWindow* window = new MessageWindow("TDoomed", nullptr);  // never closed: the process dies
    (void)window;
    ready.Signal();
    ::pause();
    return 0;
  });
  ASSERT_TRUE(ready.WaitFor(10s));
  ASSERT_EQ(EnumWindows().size(), 1u);
  child.Kill(SIGKILL);
  child.Wait(10s);
  std::intptr_t result = 0;
  // The broadcast still finds the file, but delivery is refused because no socket is bound to it
  // any more. That removes the file, and with no window reached the call gives false.
  EXPECT_FALSE(SendMessageTimeout(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_NORMAL, 100, &result));
  EXPECT_TRUE(EnumWindows().empty());
}

TEST(WindowMessages, DatagramsThatAreNoMessagesAreDropped) {
  Inbox inbox;
  MessageWindow window("TTarget", inbox.Handler(3));
  const std::string path = WindowPath(window).string();
  // The test fills in the socket address itself, without the detour for long paths, so the path
  // and its terminating zero must fit.
  ASSERT_LT(path.size(), sizeof(sockaddr_un{}.sun_path));
  sockaddr_un to{};
  to.sun_family = AF_UNIX;
  std::memcpy(to.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);

  // A good header to mutate: a post of message 0x400 to the window.
  const auto put = [](std::string& aBytes, std::size_t aAt, std::uint64_t aValue, int aCount) {
    // Writes the lowest byte first, as the header has it: 0x400 in four bytes becomes 00 04 00 00.
    for (int i = 0; i < aCount; ++i)
      aBytes[aAt + static_cast<std::size_t>(i)] = static_cast<char>(aValue >> (8 * i));
  };
  std::string good(56, '\0');
  put(good, 0, 0x4D575651, 4);
  put(good, 12, 0x400, 4);
  put(good, 16, window.Handle(), 8);
  // A fixed seed gives the same damaged datagrams in every run.
  std::mt19937 random(20240611);
  for (int i = 0; i < 3000; ++i) {
    std::string bytes = good;
    // Each change must break the header for certain: at most 55 of 56 bytes, an XOR with 1 to 255
    // that cannot leave the byte as it was, a data size of at least 1 with no data following, and
    // a kind from 3 to 252.
    switch (i % 4) {
      case 0: bytes.resize(random() % 56); break;                                    // cut short
      case 1: bytes[random() % 4] ^= static_cast<char>(1 + random() % 255); break;  // no magic
      case 2: put(bytes, 48, 1 + random() % 100000, 4); break;                       // data beyond the bytes
      case 3: bytes[4] = static_cast<char>(3 + random() % 250); break;               // no kind of ours
    }
    ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  // Addressed to another window, or a reply nobody asked for.
  std::string other = good;
  other[16] ^= 1;
  ::sendto(fd, other.data(), other.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  std::string reply = good;
  reply[4] = 2;
  ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::sendto(fd, good.data(), good.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  ::close(fd);
  // The good post goes last through the same queue, so once it has arrived, the datagrams before
  // it have been dealt with.
  ASSERT_TRUE(inbox.WaitFor(1));
  std::intptr_t result = 0;
  ASSERT_TRUE(SendMessageTimeout(window.Handle(), 0x401, 0, 0, SMTO_NORMAL, 5000, &result));
  EXPECT_EQ(result, 3);
  EXPECT_EQ(inbox.Count(), 2u);  // only the good post and the send
  EXPECT_EQ(inbox.messages[0].message, 0x400u);
}

} // namespace window_messages_test
} // namespace
} // namespace qv::platform
