#include "desktop/client/requests.h"

namespace qv::desktop {

TGlobalRequestManager& TGlobalRequestManager::Instance() {
  static TGlobalRequestManager instance;
  return instance;
}

void TGlobalRequestManager::ClearRequestsAndNotifiers() {
  // A handler may remove itself: walk a copy.
  std::vector<TNotifyEvent> handlers;
  for (std::size_t i = 0; i < fHandlers.Count(); ++i)
    handlers.push_back(fHandlers.GetItem(i));
  for (const TNotifyEvent& handler : handlers)
    handler(this);
}

} // namespace qv::desktop
