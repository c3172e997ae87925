#pragma once
// The client module that owns the program's one notification manager; the
// other parts of the program create their notifications through it.
#include "desktop/client/gwmodule.h"
#include "desktop/client/utils/appnotifications.h"

namespace qv::desktop {

class TGlyphwardenNotificationManager : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenNotificationManager, EGlyphwardenClientModuleException)

public:
  TGlyphwardenNotificationManager() = default;

  // A notification with its style, message and click handler, not yet shown.
  TAppNotification* CreateNotification(TAppNotificationStyle aStyle, const std::string& aMessage,
                                       TAppNotificationClick aOnClick);
  TAppNotificationManager& AppNotifications() { return fAppNotifications; }

private:
  TAppNotificationManager fAppNotifications{nqtFirstInLastPriority};
};

} // namespace qv::desktop
