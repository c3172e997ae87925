// The disconnect wait: bounded on every thread, serving the GUI thread's
// Synchronize queue meanwhile so that a library thread handing a reply to
// the GUI completes; a confirmation after the time-out is harmless.
#include "desktop/client/glyphwarden/disconnecter.h"
#include "foundation/threading/threadex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qv::desktop {
namespace {
namespace disconnecter_test {

// A client interface whose library confirms after aConfirmAfter (or only
// when the test lets it), with a library thread that Synchronizes into the
// GUI thread first.
class FakeClient final : public fontlib::IQVLMXClient {
public:
  explicit FakeClient(std::chrono::milliseconds aConfirmAfter, bool aNever = false)
      : fConfirmAfter(aConfirmAfter), fNever(aNever) {}
  ~FakeClient() {
    fRelease = true;
    if (fThread.joinable())
      fThread.join();
  }
  std::int32_t QueryInterface(const fontlib::TGUID&, void**) override { return fontlib::kE_NOINTERFACE; }
  std::int32_t _AddRef() override { return ++fRefs; }
  std::int32_t _Release() override { return --fRefs; }
  std::int32_t IGetInterface(fontlib::TGUID, fontlib::IInterface**) override { return 0; }
  std::int32_t IHasInterface(fontlib::TGUID) override { return 0; }
  std::int32_t IConnect() override { return 0; }
  void IForceCrash() override {}
  std::int32_t IDisconnect(fontlib::TThunkMethod aMethod, std::uintptr_t aUserData) override {
    fThread = std::thread([this, aMethod, aUserData] {
      TThreadEx::Synchronize("Reply", [this] { fSynchronized = true; });
      const auto until = std::chrono::steady_clock::now() + fConfirmAfter;
      while ((fNever && !fRelease) || std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      aMethod(aUserData);
    });
    return 0;
  }

  std::atomic<bool> fSynchronized{false};
  std::atomic<int> fRefs{1};

private:
  std::chrono::milliseconds fConfirmAfter;
  bool fNever;
  std::atomic<bool> fRelease{false};
  std::thread fThread;
};

TEST(Disconnecter, OnTheGuiThreadItServesSynchronizeAndReturnsOnConfirmation) {
  FakeClient client(std::chrono::milliseconds(150));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(DisconnectClient(&client, std::chrono::seconds(10)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(client.fSynchronized);
  EXPECT_EQ(client.fRefs, 1);  // the reference it took is given back
}

TEST(Disconnecter, WithoutConfirmationItReturnsAfterTheBoundAndALateConfirmationIsHarmless) {
  FakeClient client(std::chrono::milliseconds(0), true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(DisconnectClient(&client, std::chrono::milliseconds(300)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_TRUE(client.fSynchronized);  // the library thread blocked in Synchronize completed
  // The client's destructor lets the library confirm now, after the wait.
}

TEST(Disconnecter, OnAnotherThreadTheWaitIsBoundedToo) {
  FakeClient client(std::chrono::milliseconds(0), true);
  bool confirmed = true;
  std::thread other([&] { confirmed = DisconnectClient(&client, std::chrono::milliseconds(200)); });
  other.join();
  EXPECT_FALSE(confirmed);
  // The library thread's Synchronize is served by the GUI thread's queue.
  for (int i = 0; i < 100 && !client.fSynchronized; ++i)
    CheckSynchronize(10);
  EXPECT_TRUE(client.fSynchronized);
}

} // namespace disconnecter_test
} // namespace
} // namespace qv::desktop
