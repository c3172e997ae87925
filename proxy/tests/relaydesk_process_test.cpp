// Relaydesk as a real program under the test's machine root: what other
// processes see of it, its commands on the session bus, and its connection
// to the real service.
#include "desktop/client/tests/client_host.h"
#include "foundation/utils/exceptionhandler.h"
#include "proxy/tests/proxy_host.h"
#include "testing/eventually.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv::proxy::testing {
namespace {
namespace relaydesk_process_test {

using qv::testing::Eventually;

std::filesystem::path Root() { return std::getenv("QUORVANE_ROOT"); }

std::size_t ReportsContaining(const std::u16string& aText) {
  std::size_t count = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(TExceptionHandler::ReportFolder(), ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory())
      continue;
    std::ifstream file(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    if (text.find(aText) != std::u16string::npos)
      ++count;
  }
  return count;
}

TEST(RelaydeskProcess, WithoutServiceItRunsHiddenRetriesAndShutsDownClean) {
  const std::vector<std::string> before = FilesBelow(Root());
  ProxyProcess proxy;
  ASSERT_TRUE(Eventually([] { return AskLibrary().running; }, 30s));
  EXPECT_FALSE(AskLibrary().connected);
  // Every attempt loads the library (which opens its loaded-mutex) and
  // finalises it again (which closes it): over about two cycles both are
  // seen, and the connected mutex never.
  bool seenLoaded = false;
  bool seenUnloaded = false;
  for (int i = 0; i < 200; ++i) {
    const bool loaded = platform::NamedMutex::Exists(fontlib::kLibraryLoadedMutex);
    (loaded ? seenLoaded : seenUnloaded) = true;
    EXPECT_FALSE(ConnectedMutexExists());
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(seenLoaded);
  EXPECT_TRUE(seenUnloaded);
  EXPECT_TRUE(proxy.Running());

  // Only the proxy's own addressee shuts it down.
  ASSERT_TRUE(WaitUntilAttempting());
  ASSERT_TRUE(PostAppCommand(qvapi::kAppIdEveryProgram, qvapi::kAppCmdShutdown));
  EXPECT_EQ(proxy.Wait(1500ms), -1);
  EXPECT_TRUE(proxy.Running());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(PostAppCommand(qvapi::kAppIdProxy, qvapi::kAppCmdShutdown));
  EXPECT_EQ(proxy.Wait(30s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(AskLibrary().running);
  EXPECT_FALSE(RunningMutexExists());
  // The lock files of named mutexes and the session's message table are the
  // platform's lasting objects; anything else the proxy made is gone.
  std::vector<std::string> after;
  for (const std::string& file : FilesBelow(Root()))
    if (!file.starts_with("run/mutex/") && file != "run/sessions/0/messages")
      after.push_back(file);
  EXPECT_EQ(after, before);
}

TEST(RelaydeskProcess, ForcedErrorReportIsWrittenAndTheProxyRunsOn) {
  ProxyProcess proxy;
  ASSERT_TRUE(Eventually([] { return RunningMutexExists(); }, 30s));
  const std::u16string text = u"Forced Error Report - QUORVANE_LERRORREPORT";
  const std::size_t before = ReportsContaining(text);
  ASSERT_TRUE(WaitUntilAttempting());
  ASSERT_TRUE(PostAppCommand(qvapi::kAppIdProxy, qvapi::kAppCmdErrorReport));
  EXPECT_TRUE(Eventually([&] { return ReportsContaining(text) > before; }, 30s));
  // Crash with no client between attempts does nothing.
  ASSERT_TRUE(PostAppCommand(qvapi::kAppIdEveryProgram, qvapi::kAppCmdCrash));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(proxy.Running());
  ASSERT_TRUE(PostAppCommand(qvapi::kAppIdProxy, qvapi::kAppCmdShutdown));
  EXPECT_EQ(proxy.Wait(30s), 0);
}

TEST(RelaydeskProcess, TwoProxiesKeepTheMutexesUntilBothHaveEnded) {
  ProxyProcess first;
  ProxyProcess second;
  ASSERT_TRUE(Eventually([] { return platform::EnumWindows().size() >= 2; }, 30s));
  ASSERT_TRUE(RunningMutexExists());
  ::kill(first.Pid(), SIGKILL);
  first.Wait(30s);
  EXPECT_TRUE(RunningMutexExists());
  ASSERT_TRUE(WaitUntilAttempting());
  EXPECT_TRUE(AskLibrary().running);
  ASSERT_TRUE(PostAppCommand(qvapi::kAppIdProxy, qvapi::kAppCmdShutdown));
  EXPECT_EQ(second.Wait(30s), 0);
  EXPECT_FALSE(RunningMutexExists());
}

TEST(RelaydeskProcess, ConnectsToTheServiceAndReconnectsAfterARestart) {
  desktop::testing::ServiceProgram service;
  ProxyProcess proxy;
  ASSERT_TRUE(Eventually([] { return RunningMutexExists(); }, 30s));
  ASSERT_TRUE(service.Start());
  EXPECT_TRUE(Eventually([] { return AskLibrary().connected; }, 30s));

  const auto stopping = std::chrono::steady_clock::now();
  ASSERT_TRUE(service.Stop());
  EXPECT_TRUE(Eventually([] { return !ConnectedMutexExists(); }, 30s));
  // The stop itself takes its time; the proxy follows within about a second.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 20s);
  EXPECT_FALSE(AskLibrary().connected);

  ASSERT_TRUE(service.Start());
  EXPECT_TRUE(Eventually([] { return AskLibrary().connected; }, 30s));
  ASSERT_TRUE(WaitUntilAttempting());
  ASSERT_TRUE(PostAppCommand(qvapi::kAppIdProxy, qvapi::kAppCmdShutdown));
  EXPECT_EQ(proxy.Wait(30s), 0);
  EXPECT_FALSE(ConnectedMutexExists());
}

} // namespace relaydesk_process_test
} // namespace
} // namespace qv::proxy::testing
