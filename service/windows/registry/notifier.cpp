/*
 * Delivers registry changes from many notifiers through one thread that polls their event
 * descriptors. Open arms a key and registers the notifier; the watcher then loops through poll,
 * Changed and a new arming until Close takes the notifier out. Registration changes fNotifierList
 * under fListLock, wakes the thread through fListChanged and waits for fListUpdated, which
 * RebuildList sets once the thread's private copies match. Handlers run with fListLock held, so
 * removing a notifier waits for a running handler.
 */
#include "service/windows/registry/notifier.h"

#include "foundation/utils/exceptionhandler.h"
#include "platform/event.h"

#include <poll.h>

#include <cerrno>
#include <mutex>

namespace qv {

// ---------------------------------------------------------------- notifier

TCustomRegistryChangeNotifier::TCustomRegistryChangeNotifier()
    : fRegistryEvent(std::make_unique<platform::RegChangeEvent>()) {}

TCustomRegistryChangeNotifier::~TCustomRegistryChangeNotifier() { Close(); }

bool TCustomRegistryChangeNotifier::Open(platform::RegRoot aRootKey, std::string_view aKeyPath,
                                         uint32_t aNotifyFilter, bool aRecursive) {
  // Reopening drops the earlier watch first, so a notifier is in the list at most once.
  Close();
  fEvents = aNotifyFilter;
  fRecursive = aRecursive;
  platform::RegKey key;
  if (platform::RegOpenKeyEx(aRootKey, aKeyPath, platform::KEY_NOTIFY, key) != platform::ERROR_SUCCESS)
    return false;
  fRegistry = key;
  // Armed before the watcher waits on it, so no change in between is missed.
  if (!Arm()) {
    fRegistry.Close();
    return false;
  }
  try {
    TRegistryChangeNotifierThread::Watcher().RegisterNotifier(this);
  } catch (...) {
    fRegistry.Close();
    fRegistryEvent = std::make_unique<platform::RegChangeEvent>();  // drops the armed notification
    throw;
  }
  fOpened = true;
  return true;
}

void TCustomRegistryChangeNotifier::Close() {
  // Makes a repeated call harmless, as when a subclass destructor and then the base destructor
  // both close.
  if (!fOpened)
    return;
  // The watcher must let go of the event before it is replaced, or poll would still hold a
  // descriptor that no longer belongs to this notifier.
  TRegistryChangeNotifierThread::Watcher().UnRegisterNotifier(this);
  fRegistry.Close();
  fRegistryEvent = std::make_unique<platform::RegChangeEvent>();
  fOpened = false;
}

bool TCustomRegistryChangeNotifier::Arm() {
  return platform::RegNotifyChangeKeyValue(fRegistry, fRecursive, fEvents, *fRegistryEvent) ==
         platform::ERROR_SUCCESS;
}

// ----------------------------------------------------------------- watcher

TRegistryChangeNotifierThread::TRegistryChangeNotifierThread()
    : TThreadEx(""),
      fListChanged(NewObjectEvent(this, "fListChanged")),
      fListUpdated(NewObjectEvent(this, "fListUpdated")) {
  // Started in the body, after both list events exist, because the new thread uses them at once.
  Start();
}

TRegistryChangeNotifierThread::~TRegistryChangeNotifierThread() { Shutdown(); }

TRegistryChangeNotifierThread& TRegistryChangeNotifierThread::Watcher() {
  static TRegistryChangeNotifierThread watcher;
  return watcher;
}

void TRegistryChangeNotifierThread::RegisterNotifier(TCustomRegistryChangeNotifier* aNotifier) {
  // One registration at a time: fListUpdated is shared, and a second caller's reset could swallow
  // the answer the first is waiting for.
  std::lock_guard registering(fRegisterLock);
  {
    std::lock_guard guard(fListLock);
    if (fNotifierList.size() >= kMaxNotifiers)
      RaiseError("Cannot create more than %d registry change notifiers", {static_cast<int64_t>(kMaxNotifiers)});
    fNotifierList.push_back(aNotifier);
  }
  // The reset comes before the wake-up. The other way round, it could erase the watcher's answer
  // and the wait would not end.
  fListUpdated->Reset();
  fListChanged->Set();
  fListUpdated->Wait(platform::kInfinite);
}

void TRegistryChangeNotifierThread::UnRegisterNotifier(TCustomRegistryChangeNotifier* aNotifier) {
  std::lock_guard registering(fRegisterLock);
  {
    std::lock_guard guard(fListLock);
    // Taking fListLock waits out a handler in progress; after the erase, Changed no longer finds
    // this notifier.
    std::erase(fNotifierList, aNotifier);
  }
  fListUpdated->Reset();
  fListChanged->Set();
  fListUpdated->Wait(platform::kInfinite);
}

void TRegistryChangeNotifierThread::RebuildList() {
  {
    std::lock_guard guard(fListLock);
    fEventList.clear();
    fWatched = fNotifierList;
    for (TCustomRegistryChangeNotifier* notifier : fNotifierList)
      fEventList.push_back(notifier->fRegistryEvent->Fd());
    // The list event goes last, so its index equals fEventCount and each lower index matches the
    // same place in fWatched.
    fEventList.push_back(fListChanged->Fd());
    fEventCount = fNotifierList.size();
  }
  fListUpdated->Set();
}

// The poll has no timeout, so the list event is also what wakes the thread to notice the
// termination.
void TRegistryChangeNotifierThread::TerminateRequested() { fListChanged->Set(); }

bool TRegistryChangeNotifierThread::Changed(std::size_t aIndex, TCustomRegistryChangeNotifier* aSeen) {
  std::lock_guard guard(fListLock);
  // The list may have changed since the wait began; only the notifier that
  // is still at that place is served (its list event is pending too).
  if (aIndex >= fNotifierList.size() || fNotifierList[aIndex] != aSeen) {
    TExceptionHandler::StoreInfo("TRegistryChangeNotifierThread.Execute Mismatch",
                                 SafeFormat("Total: %d - Index: %d", {static_cast<int64_t>(fNotifierList.size()),
                                                                      static_cast<int64_t>(aIndex)}));
    return false;
  }
  // Reset before the handler and armed after it, so the arming starts from a cleared event.
  aSeen->fRegistryEvent->Reset();
  if (aSeen->Enabled()) {
    try {
      aSeen->DoChange();
    } catch (const std::exception& e) {
      // One failing handler must not end the watcher for every other notifier.
      LogError("Registry change handler failed: %s", {std::string(e.what())});
    }
  }
  aSeen->Arm();
  return true;
}

void TRegistryChangeNotifierThread::Execute() {
  RebuildList();
  std::vector<pollfd> fds;
  while (!Terminated()) {
    fds.clear();
    for (int fd : fEventList)
      fds.push_back({fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (Terminated())
      break;
    std::size_t fired = fds.size();
    // One event is served per round. Others that fired stay signalled and are found by the next
    // poll.
    for (std::size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents & POLLIN) {
        fired = i;
        break;
      }
    if (fired == fds.size())
      continue;
    if (fired == fEventCount) {
      // Consumed before the rebuild: a registration arriving in between sets the event again and
      // causes another rebuild, rather than being lost.
      fListChanged->TryConsume();
      RebuildList();
      continue;
    }
    // fWatched is the list this poll was built from, so Changed can tell by pointer whether the
    // place still belongs to the same notifier, without touching one that has left.
    if (!Changed(fired, fWatched[fired])) {
      // Waiting on a stale list: take up the new one at once.
      fListChanged->TryConsume();
      RebuildList();
    }
  }
}

} // namespace qv
