// The settings module against the real service: values written and saved
// land in the catalogue and survive a restart, change handlers run on the
// GUI thread and a raising one does not stop the next; quality values map.
#include "client_host.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/utils/guisync.h"

#include "foundation/threading/threadlist.h"
#include "platform/paths.h"

#include <gtest/gtest.h>

namespace qv::desktop {
namespace {
namespace settings_test {

using testing::ClientHost;
using testing::Catalogue;
using testing::ServiceProgram;
using testing::SpinUntil;

// Saves values through the settings module to a running service, then reads them back twice:
// straight from the catalogue once the service has stopped, and through a fresh module after it
// has started again. Both change handlers live in one shared object, and the thread ids stored
// there show where and how often the second one ran. The two smaller tests need no service: one
// checks the quality mapping tables, the other calls a module that was refused a client.
struct Handlers {
  std::vector<std::uint32_t> threads;
  void Raise() { throw Exception("a handler failed"); }
  void Record() { threads.push_back(threading::CurrentThreadId()); }
};

TEST(SettingsModule, ValuesSavedReachTheCatalogueSurviveARestartAndHandlersRunOnTheGuiThread) {
  TGuiSynchronizeHook hook;
  ServiceProgram service;
  ASSERT_TRUE(service.Start());
  Handlers handlers;
  {
    TGlyphwardenClientModuleList modules;
    auto* settings = modules.Add(std::make_unique<TGlyphwardenSettings>());
    ClientHost host(modules);
    ASSERT_TRUE(host.Connect());
    ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));
    settings->RegisterNotifier(TOnSettingsChange::Of<&Handlers::Raise>(&handlers));
    // Registered after Raise, so an entry in threads shows that the exception before it did not
    // end the round of handlers.
    settings->RegisterNotifier(TOnSettingsChange::Of<&Handlers::Record>(&handlers));

    settings->BeginUpdate();
    settings->WriteBool("DesktopTest", "Flag", true);
    settings->WriteInteger("DesktopTest", "Count", -42);
    // 2 to the power 40 does not fit in 32 bits; a cut anywhere on the way would show as something
    // other than 1099511627776.
    settings->WriteInt64("DesktopTest", "Big", 1LL << 40);
    settings->WriteFloat("DesktopTest", "Ratio", 0.25);
    settings->WriteString("DesktopTest", "Name", "Zoë's \"font\"");
    settings->WriteQualityValue("DesktopTest", "Quality", kQualityClearType);
    settings->EndUpdate();
    // Saved from a library-less thread too the handlers run on this one.
    std::thread saver([&] { settings->SaveChanges(); });
    // The handlers are delivered on this thread, so its loop has to turn before threads can fill.
    ASSERT_TRUE(SpinUntil([&] { return !handlers.threads.empty(); }));
    saver.join();
    EXPECT_EQ(handlers.threads, std::vector<std::uint32_t>{threading::CurrentThreadId()});
    EXPECT_EQ(settings->HandlerFailures(), 1u);
    settings->UnRegisterNotifier(TOnSettingsChange::Of<&Handlers::Raise>(&handlers));
    settings->UnRegisterNotifier(TOnSettingsChange::Of<&Handlers::Record>(&handlers));
  }
  // Read once the service has ended: its save may still be on the way.
  ASSERT_TRUE(service.Stop());
  // The stored forms differ from the written ones in places: true is kept as -1, and the quality
  // as its stored number 2, not as the constant passed in.
  EXPECT_EQ(Catalogue("select name, value from settings where section='DesktopTest' order by name"),
            "Big|1099511627776\nCount|-42\nFlag|-1\nName|Zoë's \"font\"\nQuality|2\nRatio|0.25\n");

  ASSERT_TRUE(service.Start());
  // A new module list holds nothing from the first half, so what it reads must have come from the
  // restarted service.
  TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<TGlyphwardenSettings>());
  ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(SpinUntil([&] { return settings->SettingsLoaded(); }));
  // Each default passed to these reads differs from the value saved, so a lost value cannot pass
  // as a found one.
  EXPECT_TRUE(settings->ReadBool("DesktopTest", "Flag", false));
  EXPECT_EQ(settings->ReadInteger("DesktopTest", "Count", 0), -42);
  EXPECT_EQ(settings->ReadInt64("DesktopTest", "Big", 0), 1LL << 40);
  EXPECT_EQ(settings->ReadFloat("DesktopTest", "Ratio", 0), 0.25);
  EXPECT_EQ(settings->ReadString("DesktopTest", "Name", ""), "Zoë's \"font\"");
  EXPECT_EQ(settings->ReadQualityValue("DesktopTest", "Quality", 0), kQualityClearType);
  std::string missing;
  EXPECT_FALSE(settings->ReadStringEx("DesktopTest", "Missing", missing));
  EXPECT_EQ(settings->ReadString("DesktopTest", "Missing", "fallback"), "fallback");
  EXPECT_TRUE(settings->SectionExists("DesktopTest"));
  // The abstract view reads the same store.
  ASSERT_NE(settings->Wrapper(), nullptr);
  EXPECT_EQ(settings->Wrapper()->ReadInteger("DesktopTest", "Count", 0), -42);
}

TEST(SettingsModule, QualityValuesMapBothWays) {
  // Stored numbers outside 0 to 3 fall back to quality 0, as 4 and -1 show.
  const struct {
    std::int32_t stored, quality;
  } read[] = {{0, 0}, {1, 3}, {2, 5}, {3, 4}, {4, 0}, {-1, 0}};
  for (const auto& c : read)
    EXPECT_EQ(StoredToQuality(c.stored), c.quality) << c.stored;
  // Writing loses detail: qualities 1 and 2 are both stored as 0 and so read back as 0, while 5 is
  // stored as 2 and returns as 5.
  const struct {
    std::int32_t quality, stored;
  } write[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 3}, {5, 2}, {6, 0}};
  for (const auto& c : write)
    EXPECT_EQ(QualityToStored(c.quality), c.stored) << c.quality;
}

TEST(SettingsModule, WithoutItsFeatureTheModuleRaisesItsDependencyErrorAndCallsNothing) {
  TGlyphwardenSettings settings;
  try {
    settings.Load(nullptr);
    ADD_FAILURE() << "bound without a client";
  } catch (const EGlyphwardenClientModuleException& e) {
    // The feature name is padded with blanks to sixteen characters, the size of a GUID, and the
    // message keeps that padding.
    EXPECT_EQ(e.Message(), "GUID dependency error. \"TGlyphwardenSettings\" requires \"SETTINGS        \"");
  }
  settings.Start();  // not bound: nothing is called
  EXPECT_FALSE(settings.SettingsLoaded());
  settings.SaveChanges();
  settings.Unload();
}

} // namespace settings_test
} // namespace
} // namespace qv::desktop
