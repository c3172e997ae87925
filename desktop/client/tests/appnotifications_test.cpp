// The notification queue in priority order, click mapping, closing, and a
// delayed notification shown by the GUI thread's timer.
#include "desktop/client/glyphwarden/notifications.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::desktop {
namespace {
namespace appnotifications_test {

// The display: remembers which notification each activation showed.
struct Display {
  std::vector<std::int32_t> shown;  // 0 for none
  void OnActive(TAppNotification* aActive) { shown.push_back(aActive != nullptr ? aActive->Id() : 0); }
};

// A handler that leaves aClose alone shows the manager's own default; with setClose on, closeValue
// overrides it. Both kinds of call are recorded for the checks.
struct Clicks {
  std::vector<TAppNotificationButton> seen;
  bool setClose = false;
  bool closeValue = false;
  std::vector<std::pair<std::int32_t, TAppNotificationEventType>> events;
  void OnClick(TAppNotification*, TAppNotificationButton aButton, bool& aClose) {
    seen.push_back(aButton);
    if (setClose)
      aClose = closeValue;
  }
  // The id is stored rather than the pointer, because one of the events reports the notification's
  // destruction.
  void OnEvent(TAppNotification* aNotification, TAppNotificationEventType aEvent) {
    events.emplace_back(aNotification->Id(), aEvent);
  }
};

// All three notifications get the same timestamp, so only style and id can decide their order.
TEST(AppNotifications, HigherStylesAndNewerNotificationsComeFirstAndClosingShowsTheNext) {
  TAppNotificationManager manager;
  Display display;
  manager.SetOnActiveChange(TAppNotificationActiveChange::Of<&Display::OnActive>(&display));
  // Setting the handler calls it at once, even with nothing to show.
  EXPECT_EQ(display.shown, std::vector<std::int32_t>{0});  // empty queue: none

  TAppNotification* info = manager.CreateNotification();
  EXPECT_EQ(info->Id(), 1);
  info->SetTimestampForTesting(100);
  manager.ShowNotification(info);
  TAppNotification* warning = manager.CreateNotification();
  warning->Style = nsWarning;
  warning->SetTimestampForTesting(100);
  manager.ShowNotification(warning);
  // The warning passes the earlier info notification on style alone.
  EXPECT_EQ(manager.Active(), warning);
  TAppNotification* warning2 = manager.CreateNotification();
  warning2->Style = nsWarning;
  warning2->SetTimestampForTesting(100);  // same tick: the newer id first
  manager.ShowNotification(warning2);
  EXPECT_EQ(manager.Active(), warning2);

  manager.CloseNotification(warning2);
  EXPECT_EQ(manager.Active(), warning);
  manager.CloseNotification(warning);
  EXPECT_EQ(manager.Active(), info);
  // The first 0 comes from attaching, 1, 2 and 3 from each new notification taking the front, and
  // the last 2 and 1 from the closes uncovering those below.
  EXPECT_EQ(display.shown, (std::vector<std::int32_t>{0, 1, 2, 3, 2, 1}));

  // A second close of a freed notification only logs.
  const std::size_t count = manager.Count();
  manager.CloseNotification(warning);
  EXPECT_EQ(manager.RefusedCloses(), 1u);
  EXPECT_EQ(manager.Count(), count);

  // Attaching a display to a filled queue shows its first at once.
  Display late;
  manager.SetOnActiveChange(TAppNotificationActiveChange::Of<&Display::OnActive>(&late));
  EXPECT_EQ(late.shown, std::vector<std::int32_t>{1});
}

// In 32-bit arithmetic 0x10 - 0xFFFFFFF0 is 0x20, so the second timestamp lies 32 ticks after the
// first, although a plain comparison would call it smaller. Swapping the arguments must swap the
// sign.
TEST(AppNotifications, CompareWrapsTheTickCount) {
  TAppNotificationManager manager;
  TAppNotification* older = manager.CreateNotification();
  TAppNotification* newer = manager.CreateNotification();
  older->SetTimestampForTesting(0xFFFFFFF0u);
  newer->SetTimestampForTesting(0x10u);  // shown after the counter wrapped
  EXPECT_GT(CompareNotifications(*older, *newer), 0);
  EXPECT_LT(CompareNotifications(*newer, *older), 0);
}

TEST(AppNotifications, ClicksAreMappedAndCloseAsTheFlagSays) {
  // Unless raw is set, the handler hears nbClose as nbCancel and nbBar as nbDefault. By default
  // every button listed closes except nbSettings; a handler that sets the flag overrides this both
  // ways, as the third and seventh rows show. Rows without a handler leave heard unchecked.
  const struct {
    TAppNotificationButton button;
    bool raw;
    bool handler;
    bool setClose, closeValue;
    TAppNotificationButton heard;
    bool closed;
  } cases[] = {
      {nbDefault, false, true, false, false, nbDefault, true},
      {nbSettings, false, true, false, false, nbSettings, false},
      {nbSettings, false, true, true, true, nbSettings, true},
      {nbClose, false, true, false, false, nbCancel, true},
      {nbBar, false, true, false, false, nbDefault, true},
      {nbClose, true, true, false, false, nbClose, true},
      {nbBar, true, true, true, false, nbBar, false},
      {nbCancel, false, false, false, false, nbCancel, true},
      {nbSettings, false, false, false, false, nbSettings, false},
  };
  // Each case gets a fresh module, so the count afterwards is 0 or 1 for this notification alone.
  for (const auto& c : cases) {
    TGlyphwardenNotificationManager module;
    Clicks clicks;
    clicks.setClose = c.setClose;
    clicks.closeValue = c.closeValue;
    TAppNotification* n = module.CreateNotification(
        nsInfo, "message", c.handler ? TAppNotificationClick::Of<&Clicks::OnClick>(&clicks) : TAppNotificationClick{});
    EXPECT_EQ(n->Message, "message");
    n->RawEvent = c.raw;
    // The event handler is attached before Show, so the exact list checked below also proves that
    // showing raises no event.
    n->OnEvent = TAppNotificationEvent::Of<&Clicks::OnEvent>(&clicks);
    n->Show();
    // The id is read before the click, since the click may free the notification.
    const std::int32_t id = n->Id();
    module.AppNotifications().NotificationClicked(n, c.button);
    if (c.handler) {
      // The assertion stops the test before seen[0] could be read from an empty list.
      ASSERT_EQ(clicks.seen.size(), 1u);
      EXPECT_EQ(clicks.seen[0], c.heard) << int(c.button);
    }
    EXPECT_EQ(module.AppNotifications().Count(), c.closed ? 0u : 1u) << int(c.button);
    if (c.closed) {
      EXPECT_EQ(clicks.events, (std::vector<std::pair<std::int32_t, TAppNotificationEventType>>{{id, neDestroying}}));
    }
  }
}

TEST(AppNotifications, ADelayedNotificationIsTriggeredByTheGuiTimer) {
  TAppNotificationManager manager;
  Display display;
  Clicks clicks;
  manager.SetOnActiveChange(TAppNotificationActiveChange::Of<&Display::OnActive>(&display));
  TAppNotification* n = manager.CreateNotification();
  n->OnEvent = TAppNotificationEvent::Of<&Clicks::OnEvent>(&clicks);
  n->ShowDelayed(30);
  QElapsedTimer elapsed;
  elapsed.start();
  // The timer needs a running event loop. The 5000 ms limit ends the wait if it never fires, and
  // the next check then fails.
  while (manager.Active() == nullptr && elapsed.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  EXPECT_EQ(manager.Active(), n);
  // The clock starts after ShowDelayed, so it can read slightly less than 30 ms; the check leaves
  // 5 ms of slack.
  EXPECT_GE(elapsed.elapsed(), 25);
  EXPECT_EQ(clicks.events, (std::vector<std::pair<std::int32_t, TAppNotificationEventType>>{{1, neTimedTrigger}}));

  // A cancelled delay never shows.
  TAppNotification* cancelled = manager.CreateNotification();
  cancelled->ShowDelayed(10);
  // The event loop does not turn between ShowDelayed and Cancel, so the 10 ms timer cannot be
  // served first.
  cancelled->Cancel();
  elapsed.restart();
  // The loop runs well beyond the 10 ms delay, so a timer that was still alive would have fired.
  while (elapsed.elapsed() < 60)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  // Only the first notification is left; the cancelled one no longer counts.
  EXPECT_EQ(manager.Count(), 1u);
}

} // namespace appnotifications_test
} // namespace
} // namespace qv::desktop
