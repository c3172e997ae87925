/*
 * Makes one pass per run: it waits, compares the stored time of the last check with the clock and,
 * if a check is due, walks the containers in slices. CheckNow and TerminateRequested wake the same
 * event, and fAbort tells the two apart. The settings must be set before the wait ends, or Execute
 * leaves without checking. After a walk the new time is stored only if it was complete, so an
 * aborted or failed one is due again at the next run.
 */
#include "service/lettermill/resourcevault/integrity.h"

#include "platform/event.h"
#include "service/lettermill/main.h"
#include "service/threading/readwritelock.h"
#include "foundation/utils/settings.h"
#include "service/zip.h"

#include <ctime>

namespace qv {

namespace {

constexpr const char* cIntegrityFailure =
    "Vault integrity check failed.\r\n\r\nPlease restore your most recent backup, or contact customer "
    "support.\r\n\r\nThe error returned was: ";

} // namespace

TVaultIntegrityThread::TVaultIntegrityThread(TVaultWorkerDataPool& aPool, TReadWriteLock& aRWLock,
                                             TLettermillInstance& aService, uint32_t aDelay,
                                             std::function<int64_t()> aNow)
    : TThreadEx("TVaultIntegrityThread"),
      fPool(aPool),
      fRWLock(aRWLock),
      fService(aService),
      fWaitEvent(std::make_unique<platform::Event>(false, false, "fWaitEvent")),
      fDelay(aDelay),
      fNow(std::move(aNow)) {}

int64_t TVaultIntegrityThread::Now() const {
  return fNow ? fNow() : static_cast<int64_t>(std::time(nullptr));
}

TVaultIntegrityThread::~TVaultIntegrityThread() {
  // Ends the thread while the event and the other members Execute uses still exist.
  Shutdown();
}

void TVaultIntegrityThread::SetServiceObjects(TAbstractSettings* aSettings) {
  fSettings.store(aSettings);
}

void TVaultIntegrityThread::CheckNow() {
  fWaitEvent->Set();
}

void TVaultIntegrityThread::TerminateRequested() {
  // The flag goes first, so that the thread finds it set when the event wakes it.
  fAbort.store(true);
  fWaitEvent->Set();
}

void TVaultIntegrityThread::StoreNow() {
  TAbstractSettings* settings = fSettings.load();
  if (!settings)
    return;
  settings->BeginUpdate();
  try {
    settings->WriteInt64(cSettingsSection, cSettingsName, Now());
  } catch (...) {
    settings->EndUpdate();
    throw;
  }
  settings->EndUpdate();
}

void TVaultIntegrityThread::Execute() {
  fWaitEvent->Wait(fDelay);
  if (fAbort.load() || CheckTerminated())
    return;
  TAbstractSettings* settings = fSettings.load();
  if (!settings)
    return;
  const int64_t lastCheck = settings->ReadInt64(cSettingsSection, cSettingsName, 0);
  // A first run only records the time, which puts the first walk at least 42 hours off.
  if (lastCheck == 0) {
    LogText("No LastCheck value found, assuming first time run of service");
    StoreNow();
    return;
  }
  // Example: a last check at 1000000 makes the next one due from 1151200 on, that second included.
  if (Now() < lastCheck + cCheckInterval) {
    LogText("No integrity check necessary");
    return;
  }
  LogText("Integrity check required! Doing it now");
  try {
    CheckContainers();
  } catch (const EVaultDataIntegrity& e) {
    fService.SetFatalError(std::string(cIntegrityFailure) + e.Message());
  }
}

void TVaultIntegrityThread::CheckContainers() {
  // The lease lasts for the whole walk, while the read lock is taken anew for each slice; offset
  // carries the position from one slice to the next.
  TObjectPoolLease<TVaultWorkerData> slot(fPool);
  for (std::size_t index = 0;; ++index) {
    uint32_t offset = 0;
    bool eod = false;
    bool more = true;
    while (!eod && !fAbort.load()) {
      std::unique_ptr<TReadWriteLockRequest> section;
      if (!fRWLock.BeginRead(section))
        return;
      // Containers are added under the write lock, so the list is read under the read lock.
      if (index >= slot->fDataFiles.size()) {
        // Past the last container: more also ends the outer loop, which has no limit of its own.
        more = false;
        break;
      }
      TVaultDataFile& file = *slot->fDataFiles[index]->fDataFile;
      if (!file.CheckIntegrity(fAbort, offset, eod, cSliceEntries))
        // Without this rule the walk would stand at the cut for ever.
        throw EVaultDataIntegrity(SafeFormat("Vault file \"%s\" ends before its end-of-data marker (offset 0x%.8x)",
                                             {file.Name(), offset}));
      section.reset();
      LogText("[INTEGRITY] - File: %d - Offset: %d - %d", {static_cast<int64_t>(index), offset, eod});
    }
    if (!more || fAbort.load())
      break;
    LogText("Integrity Check for vault file %d succeeded!", {static_cast<int64_t>(index)});
  }
  if (!fAbort.load())
    StoreNow();
}

} // namespace qv
