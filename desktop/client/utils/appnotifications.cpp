/*
 * Decides which notification is visible and tells the display through a handler. Show stamps the
 * time and passes the notification to the manager, which places it in the queue and activates it
 * only when it lands in front. Closing takes it out of the queue, activates the next one if it was
 * in front, sends neDestroying and then frees it. The queue borrows its pointers from the owning
 * list, so an entry has to leave the queue before its owner is erased.
 */
#include "desktop/client/utils/appnotifications.h"

#include "platform/clock.h"

#include <QTimer>

#include <algorithm>

namespace qv::desktop {

// ---- TAppNotification --------------------------------------------------------

TAppNotification::TAppNotification(TAppNotificationManager& aManager, std::int32_t aId)
    : fManager(aManager), fId(aId) {}

TAppNotification::~TAppNotification() = default;

void TAppNotification::Show() {
  fTimestamp = platform::GetTickCount();
  fManager.ShowNotification(this);
}

void TAppNotification::ShowDelayed(std::uint32_t aMilliseconds) {
  if (!fDelayTimer) {
    fDelayTimer = std::make_unique<QTimer>();
    fDelayTimer->setSingleShot(true);
    // The lambda may capture this because the notification owns the timer, so the timer dies with
    // it.
    QObject::connect(fDelayTimer.get(), &QTimer::timeout, [this] { DelayElapsed(); });
  }
  // QTimer takes a signed int, so longer delays are capped; 0xFFFFFFFF would otherwise turn into
  // -1. Calling again while a delay runs restarts it.
  fDelayTimer->start(static_cast<int>(std::min<std::uint32_t>(aMilliseconds, 0x7FFFFFFF)));
}

void TAppNotification::DelayElapsed() {
  fDelayTimer->stop();
  // Stamped before the handler runs, so it sees the trigger time; Show stamps once more.
  fTimestamp = platform::GetTickCount();
  if (OnEvent)
    OnEvent(this, neTimedTrigger);
  Show();
}

void TAppNotification::Cancel() {
  if (fDelayTimer)
    fDelayTimer->stop();
  // This frees the notification, so nothing may touch its members afterwards.
  fManager.CloseNotification(this);
}

std::int32_t CompareNotifications(const TAppNotification& aLeft, const TAppNotification& aRight) {
  // An error (3) against an info (0) gives 0 - 3 = -3, so the error goes first.
  if (aLeft.Style != aRight.Style)
    return static_cast<std::int32_t>(aRight.Style) - static_cast<std::int32_t>(aLeft.Style);
  // Tick counts wrap: their 32-bit difference read as signed orders them.
  const auto ticks = static_cast<std::int32_t>(aRight.Timestamp() - aLeft.Timestamp());
  // A left stamp of 5 taken after the wrap and a right one of 0xFFFFFFFB give -10, so the newer
  // left one goes first.
  if (ticks != 0)
    return ticks;
  return aRight.Id() - aLeft.Id();
}

// ---- TAppNotificationManager ---------------------------------------------------

TAppNotificationManager::TAppNotificationManager(TAppNotificationQueueType aQueueType) : fQueueType(aQueueType) {
  if (aQueueType == nqtFirstInFirstOutPriority)
    RaiseError("Queue type nqtFirstInFirstOutPriority is not supported");
}

TAppNotificationManager::~TAppNotificationManager() {
  fDisplayQueue.clear();
  fNotifications.clear();
}

TAppNotification* TAppNotificationManager::CreateNotification() {
  const std::int32_t id = ++fIdCounter;
  fNotifications.push_back(std::make_unique<TAppNotification>(*this, id));
  return fNotifications.back().get();
}

bool TAppNotificationManager::Contains(const TAppNotification* aNotification) const {
  return std::any_of(fNotifications.begin(), fNotifications.end(),
                     [&](const auto& n) { return n.get() == aNotification; });
}

TAppNotification* TAppNotificationManager::Active() const {
  return fDisplayQueue.empty() ? nullptr : fDisplayQueue.front();
}

void TAppNotificationManager::Activate(TAppNotification* aNotification) {
  if (fOnActiveChange)
    fOnActiveChange(aNotification);
}

void TAppNotificationManager::ShowNotification(TAppNotification* aNotification) {
  // Showing a queued notification again moves it instead of listing it twice.
  std::erase(fDisplayQueue, aNotification);
  switch (fQueueType) {
    case nqtFirstInFirstOut: fDisplayQueue.push_back(aNotification); break;
    case nqtFirstInLastOut: fDisplayQueue.insert(fDisplayQueue.begin(), aNotification); break;
    case nqtFirstInLastPriority:
      fDisplayQueue.push_back(aNotification);
      std::stable_sort(fDisplayQueue.begin(), fDisplayQueue.end(),
                       [](const TAppNotification* a, const TAppNotification* b) {
                         return CompareNotifications(*a, *b) < 0;
                       });
      break;
    case nqtFirstInFirstOutPriority: break;  // refused at construction
  }
  if (!fDisplayQueue.empty() && fDisplayQueue.front() == aNotification)
    Activate(aNotification);
}

void TAppNotificationManager::CloseNotification(TAppNotification* aNotification) {
  // The search compares addresses only, so a pointer to a freed notification is not dereferenced.
  auto owned = std::find_if(fNotifications.begin(), fNotifications.end(),
                            [&](const auto& n) { return n.get() == aNotification; });
  if (owned == fNotifications.end()) {
    LogError("Trying to close a notification that has already been freed!");
    ++fRefusedCloses;
    return;
  }
  const bool wasActive = !fDisplayQueue.empty() && fDisplayQueue.front() == aNotification;
  std::erase(fDisplayQueue, aNotification);
  // The next notification is activated before neDestroying goes out; with an empty queue the
  // handler receives nullptr.
  if (wasActive)
    ShowNextNotification();
  if (aNotification->OnEvent)
    aNotification->OnEvent(aNotification, neDestroying);
  // The handler may have closed other notifications: look again.
  owned = std::find_if(fNotifications.begin(), fNotifications.end(),
                       [&](const auto& n) { return n.get() == aNotification; });
  if (owned != fNotifications.end())
    fNotifications.erase(owned);
}

void TAppNotificationManager::NotificationClicked(TAppNotification* aNotification, TAppNotificationButton aButton) {
  if (!Contains(aNotification))
    return;
  if (!aNotification->RawEvent) {
    if (aButton == nbClose)
      aButton = nbCancel;
    else if (aButton == nbBar)
      aButton = nbDefault;
  }
  // A settings click keeps the notification open by default; OnClick gets the flag by reference
  // and can reverse either choice.
  bool close = aButton != nbSettings;
  if (aNotification->OnClick)
    aNotification->OnClick(aNotification, aButton, close);
  if (close)
    CloseNotification(aNotification);
}

void TAppNotificationManager::SetOnActiveChange(TAppNotificationActiveChange aHandler) {
  fOnActiveChange = aHandler;
  ShowNextNotification();
}

void TAppNotificationManager::ShowNextNotification() { Activate(Active()); }

} // namespace qv::desktop
