// The client object and the connection thread against a stand-in of the
// client library that forwards to the real one and changes single answers.
#include "desktop/client/fontlibapi/loader.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/exceptionhandler.h"
#include "proxy/relaydesk/client.h"
#include "proxy/relaydesk/fontoperator.h"
#include "proxy/relaydesk/fontstatusmonitor.h"
#include "proxy/relaydesk/main.h"
#include "proxy/relaydesk/unclocator.h"
#include "desktop/client/windows/hooking/windowproc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace qv::relaydesk {
namespace {
namespace client_test {

using namespace std::chrono_literals;
using desktop::TFontLibraryLoader;

// The stub loaded with the given variables set; unloaded and cleared again.
class StubLibrary {
public:
  // The variables are set before the load because the stub reads them whenever its exports are
  // called, and needs QV_REAL_NIMBREL to find the real library.
  explicit StubLibrary(std::vector<std::pair<const char*, const char*>> aEnv) : fEnv(std::move(aEnv)) {
    ::setenv("QV_REAL_NIMBREL", QV_NIMBREL_LIBRARY, 1);
    for (const auto& [name, value] : fEnv)
      ::setenv(name, value, 1);
    EXPECT_TRUE(TFontLibraryLoader::LoadLibrary(QV_STUB_PROXY));
  }
  ~StubLibrary() {
    // Finalised first, while the library's code is still mapped. The variables go last, so the
    // stub's answers stay the same until it is unloaded.
    TFontLibraryLoader::FinalizeLibrary();
    TFontLibraryLoader::UnLoadLibrary();
    for (const auto& [name, value] : fEnv)
      ::unsetenv(name);
  }

private:
  std::vector<std::pair<const char*, const char*>> fEnv;
};

struct ConnectCase {
  const char* variable;
  const char* value;
  const char* lastError;
};

TEST(RelaydeskClient, FailedConnectLeavesItsTextAndStopsNothing) {
  // Codes 256 to 258 have texts of their own, while 300 falls to the general form with its number.
  // A failure of GetClientInterface is worded differently and pads its code to eight digits.
  const ConnectCase cases[] = {
      {"QV_STUB_CONNECT_RESULT", "257", "Service not running"},
      {"QV_STUB_CONNECT_RESULT", "256", "Service not installed"},
      {"QV_STUB_CONNECT_RESULT", "258", "Pipe not open"},
      {"QV_STUB_CONNECT_RESULT", "300", "Error: 300"},
      {"QV_STUB_GETCLIENT_RESULT", "1", "Failed to get client interface, errorcode: 00000001"},
  };
  for (const ConnectCase& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    // Declared before the client is made, so the library stays loaded until after _Release; each
    // case gets a fresh load with its own variable.
    StubLibrary stub(std::vector<std::pair<const char*, const char*>>{{c.variable, c.value}});
    auto* client = new TRelaydeskClient();
    EXPECT_FALSE(client->Connect());
    EXPECT_EQ(client->GetLastError(), c.lastError);
    // A disconnect before IOnConnected stops and unloads nothing.
    client->Disconnect();
    EXPECT_FALSE(client->HadConnection());
    EXPECT_TRUE(client->Modules().TakeFailures().empty());
    EXPECT_EQ(client->Status(), TClientStatus::csDisconnected);
    client->_Release();
  }
}

TEST(RelaydeskClient, AMissingFeatureIsLoggedAndTheOtherModulesRun) {
  windows::THookableWindow window("TApplication");
  // With 258 the stub answers IConnect itself and never asks the real one, so no service is
  // needed. GetClientInterface still succeeds, which leaves a client to ask for features.
  StubLibrary stub({{"QV_STUB_WITHOUT_UNCLOCATOR", "1"}, {"QV_STUB_CONNECT_RESULT", "258"}});
  auto* client = new TRelaydeskClient(&window);
  EXPECT_FALSE(client->Connect());
  // As the library calls it once the pipe is up.
  client->IOnConnected();
  EXPECT_EQ(client->Status(), TClientStatus::csConnected);
  const std::vector<std::string> failures = client->Modules().TakeFailures();
  // For the locator the stub answers 0 with a null interface. That must count as a failure of the
  // module at index 0 and of no other.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_NE(failures[0].find("index 0"), std::string::npos) << failures[0];
  // The quoted feature name is sixteen characters long: ten letters and six spaces.
  EXPECT_NE(failures[0].find("GUID dependency error. \"TRelaydeskUNCLocator\" requires \"UNCLOCATOR      \""),
            std::string::npos)
      << failures[0];
  EXPECT_FALSE(client->UNCLocator()->Bound());
  EXPECT_TRUE(client->FontStatusMonitor()->Bound());
  EXPECT_TRUE(client->FontOperator()->Bound());
  // Started: a font change on the window reaches the monitor without fault.
  windows::TMessage change;
  change.Msg = platform::WM_FONTCHANGE;
  window.Perform(change);

  // Unlike in the failed connects above, IOnConnected has run, so this disconnect has modules to
  // unload although IConnect answered an error.
  client->Disconnect();
  EXPECT_FALSE(client->FontStatusMonitor()->Bound());
  EXPECT_FALSE(client->FontOperator()->Bound());
  client->_Release();
}

TEST(RelaydeskClient, AppInfoIdentifiesTheProxy) {
  const fontlib::TQVLMXAppInfo info = ProxyAppInfo();
  EXPECT_EQ(info.Size, 167u);
  // Read through bytes: the record is packed.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&info);
  // Copies UTF-16 units from a byte offset. Offsets 5 and 21 are odd, so a char16_t pointer there
  // would be misaligned; the name's 65 units take bytes 21 to 150.
  const auto text = [&](std::size_t aOffset, std::size_t aUnits) {
    std::u16string out(aUnits, u'\0');
    std::memcpy(out.data(), bytes + aOffset, aUnits * 2);
    return out;
  };
  EXPECT_EQ(text(5, 4), u"LMXP");
  const std::u16string name = text(21, 65);
  EXPECT_EQ(name.substr(0, name.find(u'\0')), u"Quorvane Lmx Proxy");
  // The last of the 65 units stays null, which leaves at most 64 for the name.
  EXPECT_EQ(name[64], u'\0');
}

// Serves the connection thread's Synchronize calls until aDone.
bool ServeUntil(const std::function<bool()>& aDone, std::chrono::milliseconds aTimeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (!aDone()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // Runs the connection thread's queued calls here. A thread waiting in Synchronize would
    // otherwise stand still, and aDone might never come true.
    CheckSynchronize(20);
  }
  return true;
}

// Reads the phase the connection thread keeps among the exception handler's info items; empty when
// there is no such item.
std::string ExecutePhase() {
  for (const TInfoObject& item : TExceptionHandler::InfoItems())
    if (item.fName == "TRelaydesk.Execute")
      return item.fValue;
  return {};
}

TEST(RelaydeskThread, AnExceptionInOneAttemptIsRecordedAndTheNextAttemptRuns) {
  ::setenv("QV_REAL_NIMBREL", QV_NIMBREL_LIBRARY, 1);
  ::setenv("QV_STUB_THROW_ONCE", "1", 1);
  // Both counters belong to the whole process and may already have risen in earlier tests, so only
  // the difference is checked.
  const std::uint32_t reports = TExceptionHandler::ReportCount();
  const std::uint32_t attempts = TRelaydesk::AttemptCount();
  {
    // The block ends the proxy, and with it the thread, before Loaded is asked below.
    TRelaydesk proxy(QV_STUB_PROXY);
    proxy.Start();
    // The second attempt reaches the real library, which finds no service.
    EXPECT_TRUE(ServeUntil([&] {
      // The count rises when an attempt begins, not when it ends, so the error text is awaited
      // too.
      return TRelaydesk::AttemptCount() >= attempts + 2 && !TRelaydesk::LastClientError().empty();
    }));
    // The stub removes its variable before it throws, so the first attempt raises and the second
    // does not: two attempts, one report.
    EXPECT_EQ(TExceptionHandler::ReportCount(), reports + 1);
    // A prefix test: it accepts both "Service not running" and "Service not installed", as either
    // may hold on the test machine.
    EXPECT_EQ(TRelaydesk::LastClientError().rfind("Service not", 0), 0u) << TRelaydesk::LastClientError();
  }
  EXPECT_FALSE(TFontLibraryLoader::Loaded());
  ::unsetenv("QV_STUB_THROW_ONCE");
}

TEST(RelaydeskThread, ClosingDuringThePauseEndsTheThreadAtOnce) {
  auto proxy = std::make_unique<TRelaydesk>("/nonexistent/libNimbrel.so");
  const std::uint32_t attempts = TRelaydesk::AttemptCount();
  proxy->Start();
  ASSERT_TRUE(ServeUntil([&] { return TRelaydesk::AttemptCount() > attempts && ExecutePhase() == "wait to reconnect"; }));
  const auto start = std::chrono::steady_clock::now();
  proxy.reset();
  // The pause lasts 3000 ms, so an end within 500 ms shows that the destructor cut it short.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(ExecutePhase(), "ended");
}

} // namespace client_test
} // namespace
} // namespace qv::relaydesk
