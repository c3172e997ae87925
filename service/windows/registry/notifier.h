#pragma once
// Registry change notification for any part of the service: a notifier
// watches one key (or its subtree) and calls its handler when the key
// changes. One process-wide watcher thread waits on the change events of all
// open notifiers at once, calls the handler on its own thread and re-arms the
// notification after every report, so changes made while a handler runs are
// reported afterwards (possibly folded into one report).
#include "foundation/threading/synchronisation.h"
#include "foundation/threading/threadex.h"
#include "platform/registry.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace qv {

namespace platform {
class Event;
}

QV_DECLARE_EXCEPTION(ERegistryChangeNotifierException, Exception);

class TCustomRegistryChangeNotifier : public TObjectEx {
  QV_OBJECT(TCustomRegistryChangeNotifier, ERegistryChangeNotifierException)

public:
  TCustomRegistryChangeNotifier();
  ~TCustomRegistryChangeNotifier() override;
  TCustomRegistryChangeNotifier(const TCustomRegistryChangeNotifier&) = delete;
  TCustomRegistryChangeNotifier& operator=(const TCustomRegistryChangeNotifier&) = delete;

  // Opens the key (never creating it) with notify access and starts
  // watching; false when the key cannot be opened. Raises "Cannot create
  // more than 63 registry change notifiers" when the watcher is full. Not
  // on the watcher thread (a handler must not open or close notifiers).
  bool Open(platform::RegRoot aRootKey, std::string_view aKeyPath, uint32_t aNotifyFilter, bool aRecursive);
  // Stops watching; once it returns, no handler of this notifier runs.
  void Close();

  // While false, changes are re-armed but not reported. False after creation.
  bool Enabled() const { return fEnabled.load(); }
  void SetEnabled(bool aValue) { fEnabled.store(aValue); }
  bool Opened() const { return fOpened; }

protected:
  // On the watcher thread, with the watcher's list lock held. A subclass
  // calls Close in its own destructor.
  virtual void DoChange() = 0;

private:
  friend class TRegistryChangeNotifierThread;
  bool Arm();

  std::atomic<bool> fEnabled{false};
  std::unique_ptr<platform::RegChangeEvent> fRegistryEvent;
  platform::RegKey fRegistry;
  bool fRecursive = false;
  uint32_t fEvents = 0;
  bool fOpened = false;
};

class TRegistryChangeNotifier : public TCustomRegistryChangeNotifier {
  QV_OBJECT(TRegistryChangeNotifier, ERegistryChangeNotifierException)

public:
  TRegistryChangeNotifier() = default;
  // Closed here already: the watcher must not reach a half-destroyed handler.
  ~TRegistryChangeNotifier() override { Close(); }

  using TRegistryChangeNotifierEvent = std::function<void(TRegistryChangeNotifier& aSender)>;
  // Set before enabling; runs on the watcher thread.
  TRegistryChangeNotifierEvent OnChange;

protected:
  void DoChange() override {
    if (OnChange)
      OnChange(*this);
  }
};

class TRegistryChangeNotifierThread : public TThreadEx {
  QV_OBJECT(TRegistryChangeNotifierThread, ERegistryChangeNotifierException)

public:
  // One wait covers 64 handles on Windows, one of them the list's own.
  static constexpr std::size_t kMaxNotifiers = 63;

  TRegistryChangeNotifierThread();
  ~TRegistryChangeNotifierThread() override;

  // Both return once the watcher waits on the new list.
  void RegisterNotifier(TCustomRegistryChangeNotifier* aNotifier);
  void UnRegisterNotifier(TCustomRegistryChangeNotifier* aNotifier);

  // The process-wide watcher, started on first use and ended at process exit.
  static TRegistryChangeNotifierThread& Watcher();

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  void RebuildList();
  bool Changed(std::size_t aIndex, TCustomRegistryChangeNotifier* aSeen);

  std::vector<TCustomRegistryChangeNotifier*> fNotifierList;
  TCriticalSection fListLock;
  TCriticalSection fRegisterLock;
  std::unique_ptr<platform::Event> fListChanged;
  std::unique_ptr<platform::Event> fListUpdated;
  // The watcher's own copy: the notifiers' events in list order, then the list event.
  std::vector<int> fEventList;
  std::vector<TCustomRegistryChangeNotifier*> fWatched;
  std::size_t fEventCount = 0;
};

} // namespace qv
