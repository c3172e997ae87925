#pragma once
// TFontStatusMonitorThread: the common base of the installed and the loaded
// fonts monitor threads. It knows the service and, while loaded, the change
// notifier module, and tells a listener when its pass changed something.
#include "foundation/threading/threadex.h"
#include "service/db.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace qv {

class TChangeNotifier;
class TLettermillInstance;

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

// A statement of a monitor, prepared once at construction; a failure raises
// "Create: Failed to prepare query <field>: <error>" in T's family.
template <class T>
std::unique_ptr<TDBQuery> PrepareMonitorQuery(TDBConnection& aConn, const char* aField, const char* aSQL) {
  std::unique_ptr<TDBQuery> query = aConn.NewQuery();
  if (!query->Prepare(std::string_view(aSQL)))
    T::RaiseError("Create: Failed to prepare query %s: %s", {aField, aConn.GetLastError()});
  return query;
}

} // namespace qv
