// Change broadcasts of the real service reach the subscribers on the GUI
// thread in subscription order; the cycle manager client polls one request
// at a time and the statistics take the catalogue's counts; a client
// library without a cycle manager fails only that module.
#include "client_host.h"
#include "desktop/client/glyphwarden/changenotifier.h"
#include "desktop/client/glyphwarden/cyclemanager.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/guisync.h"

#include "foundation/rtl/inifiles.h"
#include "foundation/threading/threadlist.h"
#include "foundation/oop/patterns/singleton.h"
#include "foundation/utils/initializer.h"
#include "platform/paths.h"
#include "protocol/tanglewood/groupmanager.h"

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace changenotifier_test {

using testing::ClientHost;
using testing::Catalogue;
using testing::Units;
using testing::ServiceProgram;
using testing::SpinUntil;

struct GroupSubscriber {
  std::vector<std::string>* journal;
  std::string name;
  void Changed(std::uint32_t aSource, std::uint32_t aDest) {
    journal->push_back(name + " " + std::to_string(aSource) + " " + std::to_string(aDest) + " " +
                       (threading::CurrentThreadId() == MainThreadId() ? "gui" : "other"));
  }
};

// Another client program: this test program started again for the helper
// test below, in the caller's machine root; it adds one group under aParent.
int AddGroupFromAnotherClient(std::uint32_t aParent) {
  ::setenv("QV_ADD_GROUP_ROOT", ::getenv("QUORVANE_ROOT"), 1);
  ::setenv("QV_ADD_GROUP_PARENT", std::to_string(aParent).c_str(), 1);
  int code = -1;
  qv::testing::RunProgram({"/proc/self/exe", "--gtest_filter=ChildProgramOnly.ChangeNotifierAddsAGroup"}, &code);
  ::unsetenv("QV_ADD_GROUP_ROOT");
  ::unsetenv("QV_ADD_GROUP_PARENT");
  return code;
}

// Not a test of its own: ctest leaves the ChildProgramOnly suite out.
TEST(ChildProgramOnly, ChangeNotifierAddsAGroup) {
  const char* root = ::getenv("QV_ADD_GROUP_ROOT");
  ASSERT_NE(root, nullptr) << "run by another test only";
  ::setenv("QUORVANE_ROOT", root, 1);
  const auto parent = static_cast<std::uint32_t>(std::stoul(::getenv("QV_ADD_GROUP_PARENT")));
  TGlyphwardenClientModuleList none;
  ClientHost other(none);
  ASSERT_TRUE(other.Connect());
  fontlib::IInterface* feature = nullptr;
  ASSERT_EQ(other.Interface()->IGetInterface(fontlib::kFeatureGroupManager, &feature), 1);
  auto* groups = static_cast<fontlib::IFontLibGroupManager*>(feature);
  TGroupItem item;
  item.GroupID = parent;
  item.Name = "From another client";
  const std::string record = item.Serialize();
  static std::atomic<bool> answered{false};
  groups->IAddGroup([](void*, std::uint32_t, const void*, std::uint32_t) { answered = true; }, nullptr,
                    record.data(), static_cast<std::uint32_t>(record.size()));
  for (int i = 0; i < 600 && !answered; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  groups->_Release();
  EXPECT_TRUE(answered);
}

TEST(ChangeNotifierModule, AGroupAddedByAnotherClientReachesTheSubscribersInOrderOnTheGuiThread) {
  TGuiSynchronizeHook hook;
  Units units;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<TGlyphwardenSettings>());
  auto* cycle = modules.Add(std::make_unique<TGlyphwardenCycleManager>());
  auto* statistics = modules.Add(std::make_unique<TGlyphwardenStatistics>(*cycle, *settings));
  auto* notifier = modules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  std::vector<std::string> journal;
  GroupSubscriber first{&journal, "first"}, second{&journal, "second"};
  // Subscriptions do not depend on the binding.
  notifier->AddGroupChangeNotifier(TGroupChangedEvent::Of<&GroupSubscriber::Changed>(&first));
  notifier->AddGroupChangeNotifier(TGroupChangedEvent::Of<&GroupSubscriber::Changed>(&second));

  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  EXPECT_TRUE(modules.TakeFailures().empty());
  ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));

  EXPECT_EQ(AddGroupFromAnotherClient(0), 0);
  ASSERT_TRUE(SpinUntil([&] { return journal.size() >= 2; }));
  EXPECT_EQ(journal, (std::vector<std::string>{"first 0 0 gui", "second 0 0 gui"}));

  // Statistics come from the cycle reports once the settings are loaded.
  ASSERT_TRUE(SpinUntil([&] { return cycle->RequestCount() >= 2; }));
  EXPECT_EQ(std::to_string(statistics->FontCount()) + "\n", Catalogue("select count(*) from fonts where available='Y'"));

  notifier->RemoveGroupChangeNotifier(TGroupChangedEvent::Of<&GroupSubscriber::Changed>(&first));
  notifier->RemoveGroupChangeNotifier(TGroupChangedEvent::Of<&GroupSubscriber::Changed>(&second));
  host.Disconnect();
  // Stopped: no further request goes out.
  const std::uint64_t requests = cycle->RequestCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(cycle->RequestCount(), requests);
}

TEST(ChangeNotifierModule, ALibraryWithoutCycleManagerFailsOnlyThatModule) {
  TGuiSynchronizeHook hook;
  Units units;
  ::setenv("QV_REAL_NIMBREL", QV_NIMBREL_LIBRARY, 1);
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<TGlyphwardenSettings>());
  auto* cycle = modules.Add(std::make_unique<TGlyphwardenCycleManager>());
  modules.Add(std::make_unique<TGlyphwardenStatistics>(*cycle, *settings));
  modules.Add(std::make_unique<TGlyphwardenChangeNotifier>());
  ClientHost host(modules, QV_STUB_NOCYCLE);
  ASSERT_TRUE(host.Connect());
  EXPECT_EQ(modules.TakeFailures(),
            std::vector<std::string>{"  [Load] Loading module at index 1 caused an exception: GUID dependency error. "
                                     "\"TGlyphwardenCycleManager\" requires \"CYCLEMANAGER    \""});
  ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(cycle->RequestCount(), 0u);  // never started: no tick calls the missing interface
}

} // namespace changenotifier_test
} // namespace
} // namespace qv::desktop
