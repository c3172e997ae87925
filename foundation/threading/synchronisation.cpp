/*
 * Wraps a platform mutex and keeps a count of its holds, which together with a trial lock reveals
 * who owns it. Release and CallerAcquired first take a probe hold, which only a free mutex or its
 * owner grants, then read the count to tell the two apart. A successful wait adds one to the count
 * and UndoOneHold takes one off, so the two must stay paired.
 */
#include "foundation/threading/synchronisation.h"

#include "foundation/threading/threadmanager.h"
#include "platform/named_mutex.h"

namespace qv {

namespace {

bool Owned(platform::WaitResult aResult) {
  // An abandoned mutex is owned all the same: its last owner died holding
  // it. Counting it as a failure would leave it owned with nobody to free it.
  return aResult == platform::WaitResult::Signaled || aResult == platform::WaitResult::Abandoned;
}

std::unique_ptr<platform::NamedMutex> CreateHandle(std::string_view aName, std::error_code& ec,
                                                   platform::MutexScope aScope = platform::MutexScope::Everyone) {
  return platform::NamedMutex::Create(aName, ec, aScope);
}

} // namespace

TThreadSynchronisationObject::TThreadSynchronisationObject(std::string_view aDebugName)
    : fDebugName(aDebugName), fDebugId(TThreadManager::RegisterObject(this, aDebugName)) {}

TCustomMutex::TCustomMutex(std::string_view aDebugName) : TThreadSynchronisationObject(aDebugName) {
  std::error_code ec;
  fHandle = CreateHandle({}, ec);
  if (!fHandle)
    RaiseError("Create: Failed to create mutex: %s", {ec.message()});
}

TCustomMutex::TCustomMutex(std::string_view aDebugName, std::unique_ptr<platform::NamedMutex> aHandle)
    : TThreadSynchronisationObject(aDebugName), fHandle(std::move(aHandle)) {}

TCustomMutex::~TCustomMutex() {
  if (!fHandle)
    return;
  int32_t left = fLockCount.load();
  if (left > 0) {
    LogError("Destroy: Mutex was not released! %d", {left});
    // Only the owning thread can release the platform mutex; on another thread the leftover holds
    // are logged and stay.
    if (fHandle->OwnedByCaller())
      while (fLockCount.load() > 0)
        UndoOneHold();
  }
}

bool TCustomMutex::TryAcquire() {
  if (!Owned(fHandle->Wait(0)))
    return false;
  ++fLockCount;
  return true;
}

void TCustomMutex::Acquire() {
  if (!Owned(fHandle->Wait(0xFFFFFFFFu)))
    RaiseError("Aquire: Failed to aquire mutex");
  ++fLockCount;
}

void TCustomMutex::UndoOneHold() {
  // The count drops while the mutex is still owned: after the release another thread may already
  // be counting its own hold.
  --fLockCount;
  fHandle->Release();
}

void TCustomMutex::Release() {
  // The probe tells ownership: only a free mutex or the owner gets it.
  if (!TryAcquire())
    RaiseError("Release: Thread not owning the mutex is trying to release it!");
  // The probe is counted too, so 1 means the mutex was free before it. With two real holds the
  // count is 3 here, and the two undos below, one for the probe and one for the caller, leave 1.
  if (fLockCount.load() == 1) {
    UndoOneHold();
    RaiseError("Release: Thread is trying to release an unlocked mutex!");
  }
  UndoOneHold();
  UndoOneHold();
}

bool TCustomMutex::CallerAcquired() {
  if (!TryAcquire())
    return false;
  bool held = fLockCount.load() > 1;
  // Undone directly: on a free mutex, Release would complain about the probe.
  UndoOneHold();
  return held;
}

void TCustomMutex::Close() {
  if (!fHandle)
    return;
  // Holds of whichever thread count here, and the handle stays open when this raises.
  if (fLockCount.load() > 0)
    RaiseError("Destroy: Mutex was not released! %d", {fLockCount.load()});
  fHandle.reset();
}

TNamedMutex::TNamedMutex(std::string_view aName, std::string_view aDebugName)
    : TNamedMutex(aName, aDebugName, platform::MutexScope::Everyone) {}

TNamedMutex::TNamedMutex(std::string_view aName, std::string_view aDebugName, platform::MutexScope aScope)
    : TCustomMutex(aDebugName, nullptr) {
  std::error_code ec;
  fHandle = CreateHandle(aName, ec, aScope);
  if (!fHandle)
    RaiseError("Create: Failed to create mutex: %s", {ec.message()});
  fFirstInstance = !fHandle->AlreadyExisted();
}

} // namespace qv
