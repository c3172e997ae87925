#pragma once
// TFontStatusMonitorThread: the common base of the installed and the loaded
// fonts monitor threads. It knows the service and, while loaded, the change
// notifier module, and tells a listener when its pass changed something.
#include "foundation/threading/threadex.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

namespace qv {

class TChangeNotifier;
class TDBConnection;
class TLettermillInstance;
class TMREWSClient;

// One transaction for one scope: begun at construction (a failure raises),
// rolled back at the end unless Commit succeeded (a failing commit raises
// and is rolled back too).
class TDBScopeTransaction {
public:
  explicit TDBScopeTransaction(TDBConnection& aConnection);
  ~TDBScopeTransaction();
  TDBScopeTransaction(const TDBScopeTransaction&) = delete;
  TDBScopeTransaction& operator=(const TDBScopeTransaction&) = delete;

  void Commit();

private:
  TDBConnection& fConnection;
  bool fOpen = false;
};

// A read or write section of a synchroniser client for one scope.
class TDBSection {
public:
  TDBSection(TMREWSClient& aClient, bool aWrite, uint8_t aPriority, uint8_t aDuration);
  ~TDBSection();
  TDBSection(const TDBSection&) = delete;
  TDBSection& operator=(const TDBSection&) = delete;

private:
  TMREWSClient& fClient;
  bool fWrite;
};

class TFontStatusMonitorThread : public TThreadEx {
  QV_OBJECT(TFontStatusMonitorThread, EThreadExException)

public:
  using TNotifyEvent = std::function<void(TFontStatusMonitorThread& aSender)>;

  // Named after its class; blocked until Start.
  TFontStatusMonitorThread(TLettermillInstance& aService, std::string_view aClassName);

  // Resolves the change notifier module; Unload drops it.
  virtual void Load();
  virtual void Unload();

  // Tells the OnChange listener, on the calling thread.
  void Changed();
  void SetOnChange(TNotifyEvent aHandler);

protected:
  TChangeNotifier& ChangeNotifier();

  TLettermillInstance* fService;
  TChangeNotifier* fChangeNotifier = nullptr;

private:
  std::mutex fOnChangeLock;
  TNotifyEvent fOnChange;
};

} // namespace qv
