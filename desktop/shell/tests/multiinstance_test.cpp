// Single instance: the instance questions and the hand-over of the command
// line between two handlers on the session's bus, the splitting of the
// handed-over text, and the argument block read from another process.
#include "desktop/shell/ipc/multiinstance.h"
#include "desktop/shell/module/commandlineargs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <random>

namespace qv::ipc {
namespace {
namespace multiinstance_test {

using module::TCommandLineArgsProcessor;
using Args = std::vector<std::string>;

TEST(CommandLineArgs, SplitsAtBlanksOutsideQuotes) {
  struct Case {
    std::string text;
    Args args;
  };
  const Case cases[] = {
      {"", {}},
      {" ", {}},
      {" a b c", {"a", "b", "c"}},
      {" /home/me/My Fonts", {"/home/me/My", "Fonts"}},
      {" \"a b\" c", {"a b", "c"}},
      {"x\"a b\"y", {"xa b", "y"}},
      {"\t a\t\tb ", {"a", "b"}},
      {"\"unterminated quote", {"unterminated quote"}},
      {"\" \" \"\"", {}},
      {"a\x01", {"a"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TCommandLineArgsProcessor::Split(c.text), c.args) << c.text;
}

TEST(MultiInstance, TheBlockCarriesEveryArgumentAndEndsAtTheFirstEmptyOne) {
  EXPECT_EQ(TMultiInstanceHandler::BuildArgBlock({}), std::string(2, '\0'));
  const std::string block = TMultiInstanceHandler::BuildArgBlock({"a b", "c", "ü"});
  EXPECT_EQ(block.size(), 2u * (4 + 2 + 2) + 2);
  EXPECT_EQ(TMultiInstanceHandler::JoinArgBlock(block), " a b c ü");
  // An empty string ends the block; an odd byte or a string without its
  // terminator at the end is not read.
  EXPECT_EQ(TMultiInstanceHandler::JoinArgBlock(std::string("a\0\0\0\0\0b\0\0\0", 10)), " a");
  EXPECT_EQ(TMultiInstanceHandler::JoinArgBlock(std::string("a\0b\0c", 5)), "");
  EXPECT_EQ(TMultiInstanceHandler::JoinArgBlock({}), "");
}

TEST(MultiInstance, ArgumentBlocksFromAnotherProcessAreReadSafely) {
  std::mt19937 random(40);
  for (int i = 0; i < 20000; ++i) {
    std::string block(random() % 64, '\0');
    for (char& c : block)
      c = static_cast<char>(random() % 4 == 0 ? 0 : random());
    const std::string joined = TMultiInstanceHandler::JoinArgBlock(block);
    EXPECT_LE(joined.size(), block.size() * 3 / 2 + block.size() / 2 + 1);
    TCommandLineArgsProcessor::Split(joined);
  }
}

// Collects what the primary's main window would get.
struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::pair<module::TCommandLineArgsSource, Args>> calls;

  Received() {
    module::SetOnProcessArgs([this](module::TCommandLineArgsSource aSource, const Args& aArgs) {
      std::lock_guard guard(lock);
      calls.emplace_back(aSource, aArgs);
      changed.notify_all();
    });
  }
  ~Received() { module::SetOnProcessArgs(nullptr); }
};

TEST(MultiInstance, TheSecondInstanceHandsItsArgumentsToThePrimary) {
  Received received;
  // The window outlives the handler whose hook sits on it.
  windows::THookableWindow mainWindow("TMultiTest");
  TMultiInstanceHandler primary("TMultiTest");
  ASSERT_TRUE(primary.PrimaryInstance());
  // No main window yet: nothing to hand over to.
  {
    TMultiInstanceHandler early("TMultiTest");
    EXPECT_FALSE(early.PrimaryInstance());
    EXPECT_FALSE(early.SendArgsToPrimaryInstance({"x"}));
  }
  primary.SetMainWindow(&mainWindow);

  TMultiInstanceHandler second("TMultiTest");
  EXPECT_FALSE(second.PrimaryInstance());
  const TOtherInstanceList others = second.FindOtherInstances();
  ASSERT_EQ(others.size(), 1u);
  EXPECT_TRUE(others[0].fIsPrimary);
  EXPECT_TRUE(second.SendArgsToPrimaryInstance({"a b", "c"}));
  EXPECT_TRUE(second.SendArgsToPrimaryInstance({}));
  std::lock_guard guard(received.lock);
  ASSERT_EQ(received.calls.size(), 2u);
  EXPECT_EQ(received.calls[0].first, module::casOtherInstance);
  EXPECT_EQ(received.calls[0].second, (Args{"a", "b", "c"}));
  EXPECT_EQ(received.calls[1].second, Args{});
}

TEST(MultiInstance, TheHookAnswersOnlyTrustedSendersAndOnlyWhilePrimary) {
  Received received;
  windows::THookableWindow mainWindow("THookTest");
  TMultiInstanceHandler handler("THookTest");
  handler.SetMainWindow(&mainWindow);
  auto message = [&](std::uint32_t aMsg, std::uint64_t aWParam, uid_t aUid, std::uint64_t aDataId = 0) {
    windows::TMessage m;
    m.Msg = aMsg;
    m.WParam = aWParam;
    m.Sender.uid = aUid;
    m.CopyDataId = aDataId;
    m.CopyData = TMultiInstanceHandler::BuildArgBlock({"z"});
    return mainWindow.Perform(m);
  };
  const std::uint32_t instance = handler.OtherInstanceMsg();
  ASSERT_NE(instance, 0u);
  const uid_t me = ::geteuid();
  EXPECT_EQ(message(instance, 1, me), 2);
  EXPECT_EQ(message(instance, 3, me), 0);      // untouched
  EXPECT_EQ(message(instance, 1, 65534), 0);   // another user: not answered
  EXPECT_EQ(message(platform::WM_COPYDATA, 0, 65534, 700000), 0);
  // Another dwData: answered, with no arguments.
  EXPECT_EQ(message(platform::WM_COPYDATA, 0, me, 12), 1);
  handler.SetPrimaryInstance(false);
  EXPECT_EQ(message(instance, 1, me), 1);
  EXPECT_EQ(message(platform::WM_COPYDATA, 0, me, 700000), 0);  // not primary: not handled
  EXPECT_EQ(message(instance, 2, 0), 2);                        // root makes it primary
  EXPECT_TRUE(handler.PrimaryInstance());
  EXPECT_EQ(message(platform::WM_COPYDATA, 0, me, 700000), 1);
  std::lock_guard guard(received.lock);
  ASSERT_EQ(received.calls.size(), 2u);
  EXPECT_EQ(received.calls[0].second, Args{});
  EXPECT_EQ(received.calls[1].second, Args{"z"});
}

} // namespace multiinstance_test
} // namespace
} // namespace qv::ipc
