#include "desktop/client/utils/guisync.h"

#include "foundation/threading/threadex.h"
#include "foundation/threading/threadlist.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qv::desktop {

TGuiSynchronizeHook::TGuiSynchronizeHook() {
  SetMainThreadId(threading::CurrentThreadId());
  SetSynchronizeWakeUp([] {
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(app, [] { CheckSynchronize(); }, Qt::QueuedConnection);
  });
}

TGuiSynchronizeHook::~TGuiSynchronizeHook() {
  SetSynchronizeWakeUp({});
  // Calls queued after the loop's last turn still run.
  CheckSynchronize();
}

} // namespace qv::desktop
