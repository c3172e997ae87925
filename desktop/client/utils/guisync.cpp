#include "desktop/client/utils/guisync.h"

#include "foundation/threading/threadex.h"
#include "foundation/threading/threadlist.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace qv::desktop {

namespace {

// Qt hands a posted call to the GUI thread under a lock of its own that the
// thread sanitizer cannot see. Posting under this lock, and taking it in the
// call, shows it that the call was made before the GUI thread frees it.
std::mutex gPostLock;

} // namespace

TGuiSynchronizeHook::TGuiSynchronizeHook() {
  SetMainThreadId(threading::CurrentThreadId());
  SetSynchronizeWakeUp([] {
    if (QCoreApplication* app = QCoreApplication::instance()) {
      const std::lock_guard lock(gPostLock);
      QMetaObject::invokeMethod(
          app,
          [] {
            { const std::lock_guard posted(gPostLock); }
            CheckSynchronize();
          },
          Qt::QueuedConnection);
    }
  });
}

TGuiSynchronizeHook::~TGuiSynchronizeHook() {
  SetSynchronizeWakeUp({});
  // Calls queued after the loop's last turn still run.
  CheckSynchronize();
}

} // namespace qv::desktop
