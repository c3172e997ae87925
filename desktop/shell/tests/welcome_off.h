#pragma once
// For process tests whose clicks and screenshots go where the welcome window
// would stand: the service stores "startup"/"showwelcome" off, as after a
// user unticked the window's box, so that the program starts without it.
#include "desktop/client/tests/client_host.h"
#include "desktop/shell/tests/stored_settings.h"

#include <gtest/gtest.h>

namespace qv::glyphwarden::testing {

inline void TurnOffWelcome() {
  WriteStoredSettings([](desktop::TGlyphwardenSettings& aSettings) {
    aSettings.WriteBool("startup", "showwelcome", false);
  });
  EXPECT_TRUE(desktop::testing::SpinUntil([] {
    return desktop::testing::Catalogue(
               "SELECT value FROM settings WHERE section = 'startup' AND name = 'showwelcome'") == "0\n";
  }));
}

} // namespace qv::glyphwarden::testing
