#pragma once
// Keeps the main window's floating panels usable on the screens present: a
// panel saved on a screen that is gone, or dragged almost out of sight,
// comes back where the user can reach it.
class QDockWidget;
class QMainWindow;

namespace qv::gui {

// A panel as large as no screen gets 200 x 200 pixels; then every floating
// panel whose title middle or centre lies outside the work area of the
// screen nearest to its centre moves, keeping its size, onto that screen's
// cascade: the i-th panel of the window (counted from 0, every panel
// counts) to the screen's top-left plus i twentieths of its width and
// height. Run after a docking layout was applied.
void RepairFloatingDockSites(QMainWindow* aMainWindow);

// For a floating panel: with m 32 pixels at the density of the screen
// nearest to the panel's window and W that screen's work area, the window's
// top is kept between W's top and W's bottom - m, and at least 2m of its
// width inside W. Run before a panel is shown.
void KeepFloatingPanelOnScreen(QDockWidget* aPanel);

} // namespace qv::gui
