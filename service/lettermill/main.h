#pragma once
// The running service: one TLettermillInstance, a managed thread that brings
// up the connectors, checks the databases, makes the databases'
// synchronisers and walks every registered module through its lifecycle,
// then takes everything down again in mirror order. It keeps the detailed
// status, tells every connector and module about each change of it, and is
// the one place where a module finds another (GetModule).
//
// Modules and connectors are plug-in classes: a unit registers its class at
// start-up (Register<T> during the unit initialiser's run, priority 45 for
// connectors, 50 and later for modules); the instance makes one object of
// every registered class, in registration order.
#include "foundation/lists/threadlist.h"
#include "foundation/oop/patterns/singleton.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/initializer.h"
#include "protocol/tanglewood/errorcodes.h"
#include "service/lettermill/main/status.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>

namespace qv {

namespace platform {
class Event;
}

class TGlobalAtom;
class TNamedMutex;
class TMREWSynchronizer;
class TLettermillInstance;

QV_DECLARE_EXCEPTION(ELettermillException, Exception);
QV_DECLARE_EXCEPTION(ELettermillObjectException, ELettermillException);
QV_DECLARE_EXCEPTION(ELettermillModuleException, ELettermillObjectException);
QV_DECLARE_EXCEPTION(ELettermillConnectorException, ELettermillObjectException);
QV_DECLARE_EXCEPTION(ELettermillObjectListException, ELettermillException);

// The service's GUID; its global mutex is "Global\" + this, its global atom this.
inline constexpr std::string_view kLettermillGUID = "{5E7A2C41-93B8-4D6F-A1E2-7C3B9F08D4A6}";

// Base of modules and connectors: knows its service instance and hears
// about every status change.
class TLettermillObject : public TObjectEx {
  QV_OBJECT(TLettermillObject, ELettermillException)

public:
  explicit TLettermillObject(TLettermillInstance& aService) : fService(&aService) {}
  TLettermillObject(const TLettermillObject&) = delete;
  TLettermillObject& operator=(const TLettermillObject&) = delete;

  // Called on the instance thread or the service thread with the object
  // list's lock held: must not call back into the lists.
  virtual void StatusChanged(TLettermillStatus /*aNewStatus*/) {}

  TLettermillInstance& Service() const { return *fService; }

protected:
  TLettermillInstance* fService;
};

// A class reference: the class's name, its exact type and how to make one.
template <class TBase>
struct TLettermillClass {
  const char* Name;
  const std::type_info* Type;
  std::unique_ptr<TBase> (*Create)(TLettermillInstance& aService);
};

template <class TBase, class T>
const TLettermillClass<TBase>* LettermillClassOf() {
  static const TLettermillClass<TBase> info{
      T::StaticClassName(), &typeid(T),
      [](TLettermillInstance& aService) -> std::unique_ptr<TBase> { return std::make_unique<T>(aService); }};
  return &info;
}

class TAbstractLettermillModule;
class TAbstractLettermillConnector;
using TLettermillModuleClass = const TLettermillClass<TAbstractLettermillModule>*;
using TLettermillConnectorClass = const TLettermillClass<TAbstractLettermillConnector>*;
using TLettermillModuleClassList = TThreadList<TLettermillModuleClass>;
using TLettermillConnectorClassList = TThreadList<TLettermillConnectorClass>;

// The process-wide class lists; they exist from priority 40 of the unit
// initialiser until its finalisation (null outside).
TLettermillModuleClassList* LettermillModuleClasses();
TLettermillConnectorClassList* LettermillConnectorClasses();

// The initialisation procedure of this unit (priority 40): creates the class
// lists; at the end frees the service instance and then the lists. Tests that
// drive the instance without the unit initialiser call it themselves.
void LettermillMainUnit(TInitializerEvent aEvent);

class TAbstractLettermillModule : public TLettermillObject {
  QV_OBJECT(TAbstractLettermillModule, ELettermillException)

public:
  using TLettermillObject::TLettermillObject;

  // Enters T into the module class list; a class registered twice is made twice.
  template <class T>
  static void Register() {
    RegisterClass(LettermillClassOf<TAbstractLettermillModule, T>());
  }
  // Takes one registration of T out again.
  template <class T>
  static void Unregister() {
    UnregisterClass(LettermillClassOf<TAbstractLettermillModule, T>());
  }
  static void RegisterClass(TLettermillModuleClass aClass);
  static void UnregisterClass(TLettermillModuleClass aClass);

  // Find other modules (GetModule) and prepare.
  virtual void LoadModule() {}
  // Start workers, pools and threads.
  virtual void StartModule() {}
  virtual void StopModule() {}
  // Drop the references to other modules.
  virtual void UnloadModule() {}
  virtual void ModulesStarted() {}
  virtual void ModulesStopped() {}
};

class TAbstractLettermillConnector : public TLettermillObject {
  QV_OBJECT(TAbstractLettermillConnector, ELettermillException)

public:
  using TLettermillObject::TLettermillObject;

  template <class T>
  static void Register() {
    RegisterClass(LettermillClassOf<TAbstractLettermillConnector, T>());
  }
  template <class T>
  static void Unregister() {
    UnregisterClass(LettermillClassOf<TAbstractLettermillConnector, T>());
  }
  static void RegisterClass(TLettermillConnectorClass aClass);
  static void UnregisterClass(TLettermillConnectorClass aClass);

  virtual void Load() {}
  virtual void Start() {}
  virtual void Stop() {}
  virtual void Unload() {}
  // Each phase of the modules, before and after it.
  virtual void ModulesLoading() {}
  virtual void ModulesLoaded() {}
  virtual void ModulesStarting() {}
  virtual void ModulesStarted() {}
  virtual void ModulesStopping() {}
  virtual void ModulesStopped() {}
  virtual void ModulesUnloading() {}
  virtual void ModulesUnloaded() {}
};

// The objects of one kind that the instance made. The list owns them: the
// free step takes each out and frees it, and whatever is left goes with the list.
template <class T>
class TLettermillObjectList : public TThreadList<T*> {
public:
  using ExceptionClass = ELettermillObjectListException;

  explicit TLettermillObjectList(TLettermillInstance& aService) : fService(&aService) {}
  ~TLettermillObjectList() override {
    this->Acquire();
    while (this->Count() > 0) {
      std::unique_ptr<T> object(this->Items(this->Count() - 1));
      this->Delete(this->Count() - 1);
    }
    this->Release();
  }

  // Tells every object in order; one object's failure is logged and the
  // next is still told.
  void DispatchStatus(TLettermillStatus aNewStatus) {
    this->Acquire();
    struct Releaser {
      TLettermillObjectList& list;
      ~Releaser() { list.Release(); }
    } releaser{*this};
    for (std::size_t i = 0; i < this->Count(); ++i) {
      T* object = this->Items(i);
      try {
        this->LogText("[DispatchStatus][%d] Notifying object \"%s\" of status change",
                      {static_cast<int64_t>(i), object->ClassName()});
        object->StatusChanged(aNewStatus);
      } catch (const Exception& e) {
        this->LogError("Dispatching a status change to object at index %d caused an exceptoion: %s",
                       {static_cast<int64_t>(i), e.Message()});
      }
    }
  }

protected:
  TLettermillInstance* fService;
};

enum TConnectorNotification {
  cnModulesLoading,
  cnModulesLoaded,
  cnModulesStarting,
  cnModulesStarted,
  cnModulesStopping,
  cnModulesStopped,
  cnModulesUnloading,
  cnModulesUnloaded,
};

class TLettermillModuleList : public TLettermillObjectList<TAbstractLettermillModule> {
public:
  using TLettermillObjectList::TLettermillObjectList;

  // Forward over the class list; the first failure is raised again.
  void ModulesCreate();
  void ModulesLoad();
  void ModulesStart();
  void ModulesStarted();
  // Last registered first; each failure is logged and the walk goes on.
  void ModulesStop();
  // Forward; raises the first failure.
  void ModulesStopped();
  void ModulesUnload();
  void ModulesFree();
};

class TLettermillConnectorList : public TLettermillObjectList<TAbstractLettermillConnector> {
public:
  using TLettermillObjectList::TLettermillObjectList;

  void ConnectorsCreate();
  void ConnectorsLoad();
  void ConnectorsStart();
  void ConnectorsStop();
  void ConnectorsUnload();
  void ConnectorsFree();
  // The four start-side notifications raise the first failure; the four
  // stop-side ones log it and go on.
  void Notify(TConnectorNotification aEvent);
};

// The database start-up check that CheckDatabases runs after the service
// folders exist: true when the service may go on; on false it has passed
// its failure to SetFatalError. The built-in one checks the SQLite library
// and the three databases (installing the base databases where none exist);
// a test may put another in place, nullptr restores the built-in one.
using TDatabaseCheckProc = bool (*)(TLettermillInstance& aInstance);
void SetDatabaseCheckProc(TDatabaseCheckProc aProc);
TDatabaseCheckProc GetDatabaseCheckProc();

class TLettermillInstance : public TThreadEx {
  QV_OBJECT(TLettermillInstance, ELettermillException)

public:
  // Made on the service thread; the thread waits for StartService.
  TLettermillInstance();
  ~TLettermillInstance() override;

  // Takes the service's global mutex and starts the instance thread; raises
  // "Start: Another service is already running" when another process holds it.
  void StartService();
  // Stops the instance thread and waits for it (bounded); on the thread
  // that called StartService.
  void StopService();

  // Keeps the first message and code; later calls are only logged.
  void SetFatalError(std::string_view aMessage, TQVLMXErrorCode aErrorCode = ecUnknown);
  void SetStatus(TLettermillStatus aNewStatus);

  TLettermillStatus Status() const { return static_cast<TLettermillStatus>(fIntStatus.load()); }
  std::string LastError() const;
  TQVLMXErrorCode LastErrorCode() const;
  bool FirstSessionRun() const { return fFirstSessionRun; }
  TMREWSynchronizer* MainDBSync() const { return fMainDBSync.get(); }
  TMREWSynchronizer* ViewDBSync() const { return fViewDBSync.get(); }

  // The module whose class is exactly aClass (a subclass does not match);
  // raises "Module "%s" does not exist!" when there is none.
  TAbstractLettermillModule& GetModule(const std::type_info& aClass, std::string_view aClassName);
  template <class T>
  T& GetModule() {
    return static_cast<T&>(GetModule(typeid(T), T::StaticClassName()));
  }

  // The database step of the start: true when the service may go on.
  bool CheckDatabases();

  TLettermillModuleList& Modules() { return *fModules; }
  TLettermillConnectorList& Connectors() { return *fConnectors; }

  // Called after each status change has been dispatched, on the thread that
  // made it. Set it before StartService; it must not raise.
  using TStatusObserver = std::function<void(TLettermillInstance&, TLettermillStatus)>;
  void SetStatusObserver(TStatusObserver aObserver);

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  void CreatePhase();
  void LoadPhase();
  void StartPhase();
  void StopPhase();
  void UnloadPhase();
  void DestroyPhase();

  std::unique_ptr<platform::Event> fStopEvent;  // set by Terminate
  std::unique_ptr<TGlobalAtom> fAtom;
  std::unique_ptr<TNamedMutex> fMutex;
  bool fFirstSessionRun = false;
  std::atomic<uint8_t> fIntStatus{lmsCreating};
  mutable std::mutex fErrorLock;  // the message is read from other threads
  std::string fLastError;
  TQVLMXErrorCode fLastErrorCode = ecUnknown;
  std::unique_ptr<TMREWSynchronizer> fMainDBSync;
  std::unique_ptr<TMREWSynchronizer> fViewDBSync;
  std::unique_ptr<TLettermillConnectorList> fConnectors;
  std::unique_ptr<TLettermillModuleList> fModules;
  std::mutex fObserverLock;
  TStatusObserver fObserver;
};

// The process-wide service instance.
class TLettermill : public TSingleton<TLettermillInstance> {};

// 16 random bytes without GUID version bits (session and container identities).
struct TGUID {
  std::array<uint8_t, 16> Bytes{};
  bool operator==(const TGUID&) const = default;
};
void NewRandomGUID(TGUID& aGUID);

} // namespace qv
