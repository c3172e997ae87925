/*
 * Brings floating dock panels back within reach after a layout is restored or before a panel is
 * shown. Both entry points pick a screen first, one by the panel's centre and the other by its
 * whole window, then compare the window with that screen's work area and move it only if needed.
 * Sizes and positions are read from the widgets on each call; nothing is kept between calls.
 */
#include "desktop/shell/gui/dockplacement.h"

#include <QDockWidget>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

#include <cmath>
#include <cstdint>
#include <limits>

namespace qv::gui {

namespace {

// Beyond this a panel is no real size (a damaged or foreign layout).
constexpr int kMaxSiteExtent = 20000;
constexpr int kRepairedSiteExtent = 200;
constexpr int kCascadeSteps = 20;
constexpr int kKeepVisible = 32;  // at 96 dots per inch

// The distance is 0 on an axis where the point lies within the rectangle. QRect's right() is left
// + width - 1, so for a screen 0 to 1919 wide a point at x 2000 is 81 away, giving 6561 when y is
// inside. The sum is 64-bit because squares of large coordinates overflow an int.
std::int64_t SquaredDistance(const QRect& aRect, const QPoint& aPoint) {
  const std::int64_t dx = aPoint.x() < aRect.left()    ? aRect.left() - aPoint.x()
                          : aPoint.x() > aRect.right() ? aPoint.x() - aRect.right()
                                                       : 0;
  const std::int64_t dy = aPoint.y() < aRect.top()      ? aRect.top() - aPoint.y()
                          : aPoint.y() > aRect.bottom() ? aPoint.y() - aRect.bottom()
                                                        : 0;
  return dx * dx + dy * dy;
}

// On a tie the first screen in the list wins. The primary screen is the fallback for an empty list
// and may itself be null, which callers check.
QScreen* ScreenNearestPoint(const QPoint& aPoint) {
  QScreen* nearest = nullptr;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (QScreen* screen : QGuiApplication::screens()) {
    const std::int64_t distance = SquaredDistance(screen->geometry(), aPoint);
    if (distance < best) {
      best = distance;
      nearest = screen;
    }
  }
  return nearest != nullptr ? nearest : QGuiApplication::primaryScreen();
}

// The screen showing most of aRect; the one nearest to it when none does.
QScreen* ScreenNearestRect(const QRect& aRect) {
  QScreen* largest = nullptr;
  std::int64_t bestArea = 0;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect common = screen->geometry().intersected(aRect);
    const std::int64_t area = common.isEmpty() ? 0 : std::int64_t{common.width()} * common.height();
    // Starting from 0, a screen that shares no area with the rectangle is never chosen here; the
    // gap search below handles that case.
    if (area > bestArea) {
      bestArea = area;
      largest = screen;
    }
  }
  if (largest != nullptr)
    return largest;
  QScreen* nearest = nullptr;
  std::int64_t best = std::numeric_limits<std::int64_t>::max();
  for (QScreen* screen : QGuiApplication::screens()) {
    const QRect r = screen->geometry();
    // Distance between the rectangles: per axis the gap, 0 where they overlap.
    const std::int64_t dx = std::max<std::int64_t>({0, std::int64_t{r.left()} - (aRect.right() + 1),
                                                    std::int64_t{aRect.left()} - (r.right() + 1)});
    const std::int64_t dy = std::max<std::int64_t>({0, std::int64_t{r.top()} - (aRect.bottom() + 1),
                                                    std::int64_t{aRect.top()} - (r.bottom() + 1)});
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < best) {
      best = distance;
      nearest = screen;
    }
  }
  return nearest != nullptr ? nearest : QGuiApplication::primaryScreen();
}

void RepairSize(QMainWindow* aMainWindow, QDockWidget* aPanel) {
  const QSize size = aPanel->isFloating() ? aPanel->size() : aPanel->geometry().size();
  // A side of exactly 20000 is still accepted; if either side is larger, both are reset.
  if (size.width() <= kMaxSiteExtent && size.height() <= kMaxSiteExtent)
    return;
  if (aPanel->isFloating()) {
    aPanel->resize(kRepairedSiteExtent, kRepairedSiteExtent);
  } else {
    // A docked panel's size belongs to the main window's layout, so it is changed through
    // resizeDocks, once per direction.
    aMainWindow->resizeDocks({aPanel}, {kRepairedSiteExtent}, Qt::Horizontal);
    aMainWindow->resizeDocks({aPanel}, {kRepairedSiteExtent}, Qt::Vertical);
  }
}

} // namespace

void RepairFloatingDockSites(QMainWindow* aMainWindow) {
  if (aMainWindow == nullptr)
    return;
  int i = 0;
  for (QDockWidget* panel : aMainWindow->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly)) {
    // The index advances before docked panels are skipped, so a panel's cascade place does not
    // depend on which others float.
    const int index = i++;
    RepairSize(aMainWindow, panel);
    if (!panel->isFloating())
      continue;
    const QRect window = panel->frameGeometry();
    const QPoint centre(window.left() + window.width() / 2, window.top() + window.height() / 2);
    QScreen* screen = ScreenNearestPoint(centre);
    if (screen == nullptr)
      continue;
    const QRect area = screen->availableGeometry();
    const QPoint topMiddle(centre.x(), window.top());
    // The screen is chosen by its full geometry but tested by its work area, so a title hidden
    // behind a desktop bar also counts as out of reach.
    if (area.contains(topMiddle) && area.contains(centre))
      continue;
    const QRect monitor = screen->geometry();
    // On a 1920 x 1080 screen at 0,0 the steps are 96 and 54, so the panel with index 3 goes to
    // 288,162.
    panel->move(monitor.left() + index * (monitor.width() / kCascadeSteps),
                monitor.top() + index * (monitor.height() / kCascadeSteps));
  }
}

void KeepFloatingPanelOnScreen(QDockWidget* aPanel) {
  if (aPanel == nullptr || !aPanel->isFloating())
    return;
  const QRect window = aPanel->frameGeometry();
  QScreen* screen = ScreenNearestRect(window);
  if (screen == nullptr)
    return;
  // At 144 dots per inch m becomes 48.
  const int m = static_cast<int>(std::lround(kKeepVisible * screen->logicalDotsPerInchY() / 96.0));
  const QRect area = screen->availableGeometry();
  // Edges as the work area's bounds: right and bottom lie just outside it.
  const int areaRight = area.left() + area.width();
  const int areaBottom = area.top() + area.height();
  int top = window.top();
  if (top < area.top())
    top = area.top();
  else if (top > areaBottom - m)
    top = areaBottom - m;
  int left = window.left();
  // With a work area 1920 wide from 0, m 32 and a window 300 wide, left is held between -236 and
  // 1856; at either end 64 pixels remain visible.
  if (left < area.left() + 2 * m - window.width())
    left = area.left() + 2 * m - window.width();
  else if (left > areaRight - 2 * m)
    left = areaRight - 2 * m;
  // frameGeometry and move both count from the window frame's corner, so the values can be
  // compared and passed on directly.
  if (left != window.left() || top != window.top())
    aPanel->move(left, top);
}

} // namespace qv::gui
