#pragma once
// For process tests that set the program up before it starts: settings
// written into the service through the real client, and the main window's
// default layout as the service stores it, with some dock panels floating
// at given places and the others docked, written with the test's own
// settings beside it.
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/client/tests/client_host.h"
#include "desktop/client/utils/guisync.h"

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QRect>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

namespace qv::glyphwarden::testing {

// A dock panel that floats at its place.
struct TFloatingPanel {
  const char* Name;
  QRect Place;
};

// The main window's state as it stores it (version 8, in base64): the
// program's dock panels as placeholders in the bottom area, those of
// aFloating floating at their places.
inline std::string StoredLayout(std::initializer_list<TFloatingPanel> aFloating) {
  QMainWindow window;
  window.setCentralWidget(new QLabel("Font list", &window));
  const char* const names[] = {"dpViews",     "dpTagsSearch", "dpGroups",   "dpCharacters", "dpInformation",
                               "dpIntegrity", "dpNote",       "dpFontTags", "dpSample",     "dpZoom"};
  for (const char* name : names) {
    auto* dock = new QDockWidget(name, &window);
    dock->setObjectName(name);
    dock->setWidget(new QLabel(name, dock));
    window.addDockWidget(Qt::BottomDockWidgetArea, dock);
    for (const TFloatingPanel& floating : aFloating)
      if (std::string(name) == floating.Name) {
        dock->setFloating(true);
        dock->setGeometry(floating.Place);
      }
  }
  return window.saveState(8).toBase64().toStdString();
}

// What aWrite(settings) writes, in one update of the settings, saved.
template <class F>
void WriteStoredSettings(F&& aWrite) {
  desktop::TGuiSynchronizeHook hook;
  desktop::TGlyphwardenClientModuleList modules;
  auto* settings = modules.Add(std::make_unique<desktop::TGlyphwardenSettings>());
  desktop::testing::ClientHost host(modules);
  ASSERT_TRUE(host.Connect());
  ASSERT_TRUE(desktop::testing::SpinUntil([&] { return settings->SettingsLoaded(); }));
  settings->BeginUpdate();
  aWrite(*settings);
  settings->EndUpdate();
  settings->SaveChanges();
}

// StoredLayout(aFloating) as the default layout, and beside it what
// aMore(settings) writes, in one update of the settings, saved.
template <class F>
void WriteStoredLayout(std::initializer_list<TFloatingPanel> aFloating, F&& aMore) {
  const std::string layout = StoredLayout(aFloating);
  WriteStoredSettings([&](desktop::TGlyphwardenSettings& aSettings) {
    aSettings.WriteString("layout.default", "dockpositions", layout);
    aSettings.WriteInteger("layout.default", "layout.version", 8);
    aMore(aSettings);
  });
}

} // namespace qv::glyphwarden::testing
