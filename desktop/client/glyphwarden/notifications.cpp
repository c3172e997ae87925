/*
 * Creates a notification in the module's own manager and fills in its content; the caller can
 * still set buttons, texts and an event handler before calling Show.
 */
#include "desktop/client/glyphwarden/notifications.h"

namespace qv::desktop {

TAppNotification* TGlyphwardenNotificationManager::CreateNotification(TAppNotificationStyle aStyle,
                                                                       const std::string& aMessage,
                                                                       TAppNotificationClick aOnClick) {
  TAppNotification* notification = fAppNotifications.CreateNotification();
  notification->Message = aMessage;
  notification->OnClick = aOnClick;
  notification->Style = aStyle;
  return notification;
}

} // namespace qv::desktop
