/*
 * Holds what the monitor threads have in common: the service, the change notifier borrowed from it
 * between Load and Unload, and one listener behind its own lock.
 */
#include "service/lettermill/fontstatusmonitor/monitorthread.h"

#include "service/lettermill/changenotifier.h"
#include "service/lettermill/main.h"

namespace qv {

TFontStatusMonitorThread::TFontStatusMonitorThread(TLettermillInstance& aService, std::string_view aClassName)
    : TThreadEx(aClassName), fService(&aService) {}

void TFontStatusMonitorThread::Load() { fChangeNotifier = &fService->GetModule<TChangeNotifier>(); }

void TFontStatusMonitorThread::Unload() { fChangeNotifier = nullptr; }

TChangeNotifier& TFontStatusMonitorThread::ChangeNotifier() {
  if (!fChangeNotifier)
    RaiseError("The change notifier is not loaded");
  return *fChangeNotifier;
}

void TFontStatusMonitorThread::SetOnChange(TNotifyEvent aHandler) {
  std::lock_guard guard(fOnChangeLock);
  fOnChange = std::move(aHandler);
}

void TFontStatusMonitorThread::Changed() {
  LogText("I have changed, calling notify event");
  // The listener is called under the lock, so it must not call SetOnChange or Changed itself; the
  // mutex is not recursive.
  std::lock_guard guard(fOnChangeLock);
  if (fOnChange)
    fOnChange(*this);
}

} // namespace qv
