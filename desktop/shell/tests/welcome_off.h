#pragma once
// For process tests whose clicks and screenshots go where the welcome window
// would stand: the service stores "startup"/"showwelcome" off, as after a
// user unticked the window's box, so that the program starts without it.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/guisync.h"

#include <gtest/gtest.h>

namespace qv::glyphwarden::testing {

inline void TurnOffWelcome() {
  desktop::TGuiSynchronizeHook hook;
  desktop::TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
  desktop::testing::ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(desktop::testing::SpinUntil([&] { return settings->SettingsLoaded(); }));
  settings->BeginUpdate();
  settings->WriteBool("startup", "showwelcome", false);
  settings->EndUpdate();
  EXPECT_TRUE(desktop::testing::SpinUntil([] {
    return desktop::testing::Catalogue(
               "SELECT value FROM settings WHERE section = 'startup' AND name = 'showwelcome'") == "0\n";
  }));
}

} // namespace qv::glyphwarden::testing
