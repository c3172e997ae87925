#include "service/lettermill/fontstatusmonitor/monitorthread.h"

#include "service/db.h"
#include "service/lettermill/changenotifier.h"
#include "service/lettermill/main.h"
#include "service/threading/mrewsync.h"

namespace qv {

TDBSection::TDBSection(TMREWSClient& aClient, bool aWrite, uint8_t aPriority, uint8_t aDuration)
    : fClient(aClient), fWrite(aWrite) {
  if (fWrite)
    fClient.BeginWrite(aPriority, aDuration);
  else
    fClient.BeginRead(aPriority, aDuration);
}

TDBSection::~TDBSection() {
  try {
    if (fWrite)
      fClient.EndWrite();
    else
      fClient.EndRead();
  } catch (const Exception& e) {
    TObjectEx::LogError("Ending a database section failed: %s", {e.Message()});
  }
}

TDBScopeTransaction::TDBScopeTransaction(TDBConnection& aConnection) : fConnection(aConnection) {
  if (!fConnection.TransactionBegin())
    TDBConnection::RaiseError("Failed to begin a transaction: %s", {fConnection.GetLastError()});
  fOpen = true;
}

TDBScopeTransaction::~TDBScopeTransaction() {
  if (!fOpen)
    return;
  try {
    fConnection.TransactionRollback();
  } catch (const Exception&) {
    // A transaction a failed commit already ended: nothing to roll back.
  }
}

void TDBScopeTransaction::Commit() {
  if (!fOpen)
    return;
  if (!fConnection.TransactionCommit())
    TDBConnection::RaiseError("Failed to commit a transaction: %s", {fConnection.GetLastError()});
  fOpen = false;
}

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
  std::lock_guard guard(fOnChangeLock);
  if (fOnChange)
    fOnChange(*this);
}

} // namespace qv
