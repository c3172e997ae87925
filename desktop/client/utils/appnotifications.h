#pragma once
// In-app notifications shown one at a time in a bar of the main window. The
// manager owns every notification created and not yet closed and keeps the
// display queue, whose first entry is the visible one; the bar only shows
// the active notification and reports clicks. Everything runs on the GUI
// thread (the delay timer is a Qt timer of that thread).
#include "foundation/lists/methodlist.h"
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QTimer;

namespace qv::desktop {

enum TAppNotificationStyle : std::uint8_t { nsInfo = 0, nsSuccess = 1, nsWarning = 2, nsError = 3 };
enum TAppNotificationEventType : std::uint8_t { neTimedTrigger = 0, neDestroying = 1 };
enum TAppNotificationButton : std::uint8_t { nbDefault = 0, nbSettings = 1, nbCancel = 2, nbClose = 3, nbBar = 4 };
using TAppNotificationButtons = std::uint8_t;  // bit n for button n
constexpr TAppNotificationButtons ButtonBit(TAppNotificationButton aButton) {
  return static_cast<TAppNotificationButtons>(1u << aButton);
}
enum TAppNotificationQueueType : std::uint8_t {
  nqtFirstInFirstOut = 0,
  nqtFirstInLastOut = 1,
  nqtFirstInFirstOutPriority = 2,  // not supported
  nqtFirstInLastPriority = 3,
};

class TAppNotification;
class TAppNotificationManager;
using TAppNotificationEvent = TMethod<TAppNotification*, TAppNotificationEventType>;
using TAppNotificationClick = TMethod<TAppNotification*, TAppNotificationButton, bool&>;
using TAppNotificationActiveChange = TMethod<TAppNotification*>;

class TAppNotification : public TObjectEx {
  QV_OBJECT(TAppNotification, Exception)

public:
  TAppNotification(TAppNotificationManager& aManager, std::int32_t aId);
  ~TAppNotification() override;
  TAppNotification(const TAppNotification&) = delete;
  TAppNotification& operator=(const TAppNotification&) = delete;

  // Stamps the time and queues it for display.
  void Show();
  // Shows it after aMilliseconds (the lifecycle handler hears neTimedTrigger first).
  void ShowDelayed(std::uint32_t aMilliseconds);
  // Stops a pending delay and closes it; the notification is freed.
  void Cancel();

  TAppNotificationButtons Buttons = ButtonBit(nbDefault) | ButtonBit(nbCancel) | ButtonBit(nbClose) | ButtonBit(nbBar);
  TAppNotificationEvent OnEvent;
  TAppNotificationClick OnClick;
  std::string CancelText = "Cancel";
  std::string DefaultText = "Default";
  std::string Message;
  bool RawEvent = false;
  std::string SettingText = "Settings";
  TAppNotificationStyle Style = nsInfo;
  void* UserData = nullptr;

  std::int32_t Id() const { return fId; }
  std::uint32_t Timestamp() const { return fTimestamp; }
  TAppNotificationManager& Manager() const { return fManager; }
  // For tests: a clock other than the tick count.
  void SetTimestampForTesting(std::uint32_t aTicks) { fTimestamp = aTicks; }

private:
  void DelayElapsed();

  TAppNotificationManager& fManager;
  std::int32_t fId;
  std::uint32_t fTimestamp = 0;
  std::unique_ptr<QTimer> fDelayTimer;
};

// The priority order: higher style first, then the most recently shown,
// then the newer id. Negative when aLeft goes before aRight.
std::int32_t CompareNotifications(const TAppNotification& aLeft, const TAppNotification& aRight);

class TAppNotificationManager : public TObjectEx {
  QV_OBJECT(TAppNotificationManager, Exception)

public:
  explicit TAppNotificationManager(TAppNotificationQueueType aQueueType = nqtFirstInLastPriority);
  // Frees the notifications still open, without neDestroying events.
  ~TAppNotificationManager() override;
  TAppNotificationManager(const TAppNotificationManager&) = delete;
  TAppNotificationManager& operator=(const TAppNotificationManager&) = delete;

  // A new notification (owned by the manager), not yet shown.
  TAppNotification* CreateNotification();
  void ShowNotification(TAppNotification* aNotification);
  // Frees the notification; a second close only logs.
  void CloseNotification(TAppNotification* aNotification);
  // A click the display reports.
  void NotificationClicked(TAppNotification* aNotification, TAppNotificationButton aButton);
  // Attaching a display shows it the current first notification at once.
  void SetOnActiveChange(TAppNotificationActiveChange aHandler);
  void ShowNextNotification();

  // The visible notification, or none.
  TAppNotification* Active() const;
  std::size_t Count() const { return fNotifications.size(); }
  bool Contains(const TAppNotification* aNotification) const;
  // Closes that were refused because the notification was gone; for tests.
  std::size_t RefusedCloses() const { return fRefusedCloses; }

private:
  void Activate(TAppNotification* aNotification);

  std::vector<std::unique_ptr<TAppNotification>> fNotifications;
  std::vector<TAppNotification*> fDisplayQueue;
  std::atomic<std::int32_t> fIdCounter{0};
  TAppNotificationQueueType fQueueType;
  TAppNotificationActiveChange fOnActiveChange;
  std::size_t fRefusedCloses = 0;
};

} // namespace qv::desktop
