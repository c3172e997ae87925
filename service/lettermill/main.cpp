/*
 * Runs the service's lifecycle: plug-in classes are collected in two process-wide lists, and the
 * instance thread makes one object of each entry and leads these objects through their phases. On
 * that thread the connectors come up first, then the databases are checked, and only then are the
 * modules created, loaded and started; after the stop request the modules go down before the
 * connectors. The phases share a few list helpers that decide direction, locking and whether a
 * failure ends the walk. Each status change goes through SetStatus, which tells connectors,
 * modules and the observer, and a fatal error holds its place there until the stop begins. The
 * class lists must exist before a class is registered and must outlive the instance.
 */
#include "service/lettermill/main.h"

#include "foundation/threading/synchronisation.h"
#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/garbagecollector.h"
#include "foundation/utils/watchdog.h"
#include "foundation/windows/atom.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/named_mutex.h"
#include "service/db/sqlite3/api/loader.h"
#include "service/lettermill/dbmgr/check.h"
#include "service/lettermill/folders.h"
#include "service/threading/mrewsync.h"

#include <chrono>
#include <random>
#include <thread>
#include <type_traits>

namespace qv {

// ---------------------------------------------------------------------------
// Class lists

namespace {

// One lock guards both pointers, not the contents of the lists; those have their own Acquire and
// Release.
struct ClassLists {
  std::mutex lock;
  std::unique_ptr<TLettermillModuleClassList> modules;
  std::unique_ptr<TLettermillConnectorClassList> connectors;
};

// A function-local static is built on first use, so callers do not depend on the order in which
// static objects are initialised.
ClassLists& Lists() {
  static ClassLists lists;
  return lists;
}

// Null stands for the built-in check; see GetDatabaseCheckProc.
std::atomic<TDatabaseCheckProc> gDatabaseCheck{nullptr};

const TUnitRegistration gRegistration(LettermillMainUnit);

} // namespace

// The lock covers only the reading of the pointer. The caller gets a bare pointer that dies at
// ieFinalize, so it must not be kept beyond that; null means the lists are not there.
TLettermillModuleClassList* LettermillModuleClasses() {
  std::lock_guard guard(Lists().lock);
  return Lists().modules.get();
}

TLettermillConnectorClassList* LettermillConnectorClasses() {
  std::lock_guard guard(Lists().lock);
  return Lists().connectors.get();
}

void LettermillMainUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
  case ieRegister:
    // Priority 40 comes ahead of the connectors' 45 and the modules' 50, whose registrations raise
    // an error when the class lists do not exist yet.
    TUnitInitializer::Register(LettermillMainUnit, 40);
    break;
  case ieInitialize: {
    std::lock_guard guard(Lists().lock);
    // A list that already exists is kept, so a repeated ieInitialize does not lose the classes
    // registered so far.
    if (!Lists().modules)
      Lists().modules = std::make_unique<TLettermillModuleClassList>();
    if (!Lists().connectors)
      Lists().connectors = std::make_unique<TLettermillConnectorClassList>();
    break;
  }
  case ieFinalize: {
    // The instance goes first: its objects were made from these classes.
    if (TLettermill::HasInstance())
      TLettermill::FreeInstance();
    // Taken only after the instance is gone: its destructor waits for the instance thread, and
    // that thread takes this same lock when it fetches a class list. Holding it earlier could
    // leave the two waiting for each other.
    std::lock_guard guard(Lists().lock);
    Lists().modules.reset();
    Lists().connectors.reset();
    break;
  }
  }
}

// Stores the pointer itself. LettermillClassOf gives one static record per class, so the same
// pointer later finds the entry again in UnregisterClass.
void TAbstractLettermillModule::RegisterClass(TLettermillModuleClass aClass) {
  TLettermillModuleClassList* list = LettermillModuleClasses();
  if (!list)
    RaiseError("Registering module %s: the module class list does not exist", {aClass->Name});
  list->Add(aClass);
  LogText("Registering module %s", {aClass->Name});
}

// Unlike registering, a missing list is no error here: at shutdown the lists may already have been
// finalised, and then there is nothing to take out.
void TAbstractLettermillModule::UnregisterClass(TLettermillModuleClass aClass) {
  if (TLettermillModuleClassList* list = LettermillModuleClasses())
    list->Remove(aClass);
  LogText("Unregistering module %s", {aClass->Name});
}

void TAbstractLettermillConnector::RegisterClass(TLettermillConnectorClass aClass) {
  TLettermillConnectorClassList* list = LettermillConnectorClasses();
  if (!list)
    RaiseError("Registering connector %s: the connector class list does not exist", {aClass->Name});
  list->Add(aClass);
  LogText("Registering connector %s", {aClass->Name});
}

void TAbstractLettermillConnector::UnregisterClass(TLettermillConnectorClass aClass) {
  if (TLettermillConnectorClassList* list = LettermillConnectorClasses())
    list->Remove(aClass);
}

// ---------------------------------------------------------------------------
// Object list steps

namespace {

// Raise ends the walk at the first failure, as a start must not go on with a broken object; GoOn
// lets the remaining objects still be stopped or unloaded.
enum class OnError { Raise, GoOn };

// Holds a list's lock for one scope, so that it is also given back when an exception leaves the
// scope. A copy would release the same lock twice, hence no copying.
template <class List>
class Held {
public:
  explicit Held(List& aList) : fList(aList) { fList.Acquire(); }
  ~Held() { fList.Release(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

private:
  List& fList;
};

// One lifecycle step over an object list. Only the suite's own exceptions
// are caught; anything else is a bug that must not be mistaken for a failing
// module. The list changes only on the instance thread, which also runs every
// walk, so the lock is held to read an item but never during the call: a
// module's stop waits for its threads, and one of them may be dispatching a
// status (a fatal error) through this very list.
template <class List, class Call>
void Walk(List& aList, bool aForward, OnError aOnError, const char* aStartLine, const char* aObjectLine,
          const char* aErrorLine, Call aCall) {
  TObjectEx::LogText(aStartLine);
  // Read once, before the walk: it fixes both the number of steps and the starting point of a
  // backward walk.
  std::size_t count = 0;
  {
    Held guard(aList);
    count = aList.Count();
  }
  for (std::size_t n = 0; n < count; ++n) {
    // With three objects a forward walk visits 0, 1, 2; a backward one turns n = 0, 1, 2 into 2,
    // 1, 0. The logged index is therefore the list position, not the step.
    const std::size_t i = aForward ? n : count - 1 - n;
    std::remove_cvref_t<decltype(aList.Items(0))> object = nullptr;
    {
      Held guard(aList);
      if (i >= aList.Count())
        continue;
      object = aList.Items(i);
    }
    try {
      TObjectEx::LogText(aObjectLine, {static_cast<int64_t>(i), object->ClassName()});
      aCall(*object);
    } catch (const Exception& e) {
      TObjectEx::LogError(aErrorLine, {static_cast<int64_t>(i), e.Message()});
      // The plain rethrow keeps the exception's own type for the caller. The objects after this
      // one are not visited, and the closing "done" line is not logged.
      if (aOnError == OnError::Raise)
        throw;
    }
  }
  TObjectEx::LogText(std::string(aStartLine) + " done");
}

// The free step: each object is taken out of the list before it is freed,
// so that a failure leaves it out and the rest are still freed.
template <class List>
void FreeAll(List& aList, const char* aStartLine, const char* aObjectLine, const char* aErrorLine,
             bool aStoreInfo) {
  TObjectEx::LogText(aStartLine);
  // Held for the whole loop, unlike in Walk, so count and index stay valid between reading an item
  // and deleting it.
  Held guard(aList);
  while (aList.Count() > 0) {
    // Goes from the end, so objects are freed in the reverse of the order in which they were
    // added.
    const std::size_t i = aList.Count() - 1;
    auto* raw = aList.Items(i);
    const std::string name = raw->ClassName();
    std::string infoName;
    try {
      TObjectEx::LogText(aObjectLine, {static_cast<int64_t>(i), name});
      if (aStoreInfo) {
        infoName = SafeFormat(aObjectLine, {static_cast<int64_t>(i), name});
        TExceptionHandler::StoreInfo(infoName, "Freeing");
      }
      aList.Delete(i);
      // Ownership passes from the list to this pointer only after Delete has succeeded; taken
      // earlier, a failing Delete would leave a freed object in the list.
      std::unique_ptr<std::remove_pointer_t<decltype(raw)>> object(raw);
      object.reset();
      if (aStoreInfo)
        TExceptionHandler::StoreInfo(SafeFormat("[ModulesFree][%d] Destroying module", {static_cast<int64_t>(i)}),
                                     "Freed");
    } catch (const Exception& e) {
      TObjectEx::LogError(aErrorLine, {static_cast<int64_t>(i), e.Message()});
    }
  }
  TObjectEx::LogText(std::string(aStartLine) + " done");
}

// Makes one object per class entry, in registration order, with both lists locked throughout; a
// constructor therefore must not wait for another thread that needs either list. On a failure the
// objects made so far stay in the list, where the later free step finds them.
template <class List, class ClassList>
void CreateAll(List& aList, TLettermillInstance& aService, ClassList* aClasses, const char* aStartLine,
               const char* aObjectLine, const char* aErrorLine) {
  TObjectEx::LogText(aStartLine);
  // Without a class list there is nothing to make, and this counts as success.
  if (!aClasses)
    return;
  Held classGuard(*aClasses);
  Held guard(aList);
  for (std::size_t i = 0; i < aClasses->Count(); ++i) {
    auto cls = aClasses->Items(i);
    try {
      auto object = cls->Create(aService);
      // The list stores a raw pointer, so the unique_ptr keeps ownership until Add has returned;
      // if Add raises, the object is freed here instead of leaking.
      const std::size_t index = aList.Add(object.get());
      object.release();  // owned by the list from here on
      TObjectEx::LogText(aObjectLine, {static_cast<int64_t>(i), cls->Name, static_cast<int64_t>(index)});
    } catch (const Exception& e) {
      TObjectEx::LogError(aErrorLine, {static_cast<int64_t>(i), e.Message()});
      throw;
    }
  }
}

} // namespace

void TLettermillModuleList::ModulesCreate() {
  CreateAll(*this, *fService, LettermillModuleClasses(), "Creating modules",
            "[ModulesCreate][%d] Module \"%s\" created at index [%d]",
            "Creating module at index %d caused an exception: %s");
}

void TLettermillModuleList::ModulesLoad() {
  Walk(*this, true, OnError::Raise, "Loading modules", "[ModulesLoad][%d] Loading Module \"%s\"",
       "Loading module at index %d caused an exception: %s", [](TAbstractLettermillModule& m) { m.LoadModule(); });
}

void TLettermillModuleList::ModulesStart() {
  Walk(*this, true, OnError::Raise, "Starting modules", "[ModulesStart][%d] Starting Module \"%s\"",
       "Starting module at index %d caused an exception: %s", [](TAbstractLettermillModule& m) { m.StartModule(); });
}

void TLettermillModuleList::ModulesStarted() {
  Walk(*this, true, OnError::Raise, "Notifying ModulesStarted",
       "[ModulesStarted][%d] Notifying \"Modules Started\" Module \"%s\"",
       "Notifying \"Modules Started\" at index %d caused an exception: %s",
       [](TAbstractLettermillModule& m) { m.ModulesStarted(); });
}

// Runs backwards, so a module is stopped while the modules started before it, which it may use,
// are still running.
void TLettermillModuleList::ModulesStop() {
  Walk(*this, false, OnError::GoOn, "Stoppping modules", "[ModulesStop][%d] Stopping Module \"%s\"",
       "Stopping module at index %d caused an exception: %s", [](TAbstractLettermillModule& m) { m.StopModule(); });
}

void TLettermillModuleList::ModulesStopped() {
  Walk(*this, true, OnError::Raise, "Notifying ModulesStopped",
       "[ModulesStopped][%d] Notifying \"Modules Stopped\" Module \"%s\"",
       "Notifying \"Modules Stopped\" at index %d caused an exception: %s",
       [](TAbstractLettermillModule& m) { m.ModulesStopped(); });
}

void TLettermillModuleList::ModulesUnload() {
  Walk(*this, false, OnError::GoOn, "Unloading modules", "[ModulesUnload][%d] Unloading Module \"%s\"",
       "Unloading module at index %d caused an exception: %s",
       [](TAbstractLettermillModule& m) { m.UnloadModule(); });
}

void TLettermillModuleList::ModulesFree() {
  FreeAll(*this, "Destroying modules", "[ModulesFree][%d] Destroying module \"%s\"",
          "Destroying module at index %d caused an exception: %s", true);
}

void TLettermillConnectorList::ConnectorsCreate() {
  CreateAll(*this, *fService, LettermillConnectorClasses(), "Creating connectors",
            "[ConnectorsCreate][%d] Connector \"%s\" created at index [%d]",
            "Creating connector at index %d caused an exception: %s");
}

void TLettermillConnectorList::ConnectorsLoad() {
  Walk(*this, true, OnError::Raise, "Loading connectors", "[ConnectorsLoad][%d] Loading Connector \"%s\"",
       "Loading connector at index %d caused an exception: %s", [](TAbstractLettermillConnector& c) { c.Load(); });
}

void TLettermillConnectorList::ConnectorsStart() {
  Walk(*this, true, OnError::Raise, "Starting connectors", "[ConnectorsStart][%d] Starting Connector \"%s\"",
       "Starting connector at index %d caused an exception: %s", [](TAbstractLettermillConnector& c) { c.Start(); });
}

void TLettermillConnectorList::ConnectorsStop() {
  Walk(*this, false, OnError::GoOn, "Stoppping connectors", "[ConnectorsStop][%d] Stopping Connector \"%s\"",
       "Stopping connector at index %d caused an exception: %s", [](TAbstractLettermillConnector& c) { c.Stop(); });
}

void TLettermillConnectorList::ConnectorsUnload() {
  Walk(*this, false, OnError::GoOn, "Unloading connectors", "[ConnectorsUnload][%d] Unloading Connector \"%s\"",
       "Unloading connector at index %d caused an exception: %s",
       [](TAbstractLettermillConnector& c) { c.Unload(); });
}

void TLettermillConnectorList::ConnectorsFree() {
  FreeAll(*this, "Destroying connectors", "[ConnectorsFree][%d] Destroying connector \"%s\"",
          "Destroying connector at index %d caused an exception: %s", false);
}

// Turns the event into a member function pointer and calls it on each connector in list order, for
// the stop events too.
void TLettermillConnectorList::Notify(TConnectorNotification aEvent) {
  struct EventInfo {
    const char* name;
    void (TAbstractLettermillConnector::*call)();
  };
  // Indexed directly by TConnectorNotification, so the rows must keep the order of that enum:
  // cnModulesStopping is 4 and must find the fifth row. A new event needs its row at the same
  // place.
  static constexpr EventInfo kEvents[] = {
      {"ModulesLoading", &TAbstractLettermillConnector::ModulesLoading},
      {"ModulesLoaded", &TAbstractLettermillConnector::ModulesLoaded},
      {"ModulesStarting", &TAbstractLettermillConnector::ModulesStarting},
      {"ModulesStarted", &TAbstractLettermillConnector::ModulesStarted},
      {"ModulesStopping", &TAbstractLettermillConnector::ModulesStopping},
      {"ModulesStopped", &TAbstractLettermillConnector::ModulesStopped},
      {"ModulesUnloading", &TAbstractLettermillConnector::ModulesUnloading},
      {"ModulesUnloaded", &TAbstractLettermillConnector::ModulesUnloaded},
  };
  const EventInfo& event = kEvents[aEvent];
  const std::string startLine = SafeFormat("Notifying connectors of event \"%s\"", {event.name});
  // Only the event name is filled in here; %d and %s stay for Walk to fill per object, giving
  // "[ModulesLoaded][0] Notifying Connector ..." for the first one.
  const std::string objectLine = std::string("[") + event.name + "][%d] Notifying Connector \"%s\"";
  // The comparison relies on the start events being the first four of the enum, values 0 to 3; 4
  // and above go on after a failure.
  Walk(*this, true, aEvent <= cnModulesStarted ? OnError::Raise : OnError::GoOn, startLine.c_str(),
       objectLine.c_str(), "Notifying connector at index %d caused an exception: %s",
       [&event](TAbstractLettermillConnector& c) { (c.*event.call)(); });
}

// ---------------------------------------------------------------------------
// The instance

namespace {

// The start-up check of the SQLite library and the three databases.
bool DatabaseStartupCheck(TLettermillInstance& aInstance) {
  std::string message;
  if (CheckDatabasesAtStart(message, cSQLite3DefaultLibrary))
    return true;
  // A check that answers false has to record the error itself, because Execute only skips the
  // modules and reports nothing of its own.
  aInstance.SetFatalError(message);
  return false;
}

} // namespace

void SetDatabaseCheckProc(TDatabaseCheckProc aProc) { gDatabaseCheck.store(aProc); }
// Loads the pointer once into a local, so a SetDatabaseCheckProc(nullptr) on another thread cannot
// fall between the test and the use.
TDatabaseCheckProc GetDatabaseCheckProc() {
  TDatabaseCheckProc proc = gDatabaseCheck.load();
  return proc ? proc : DatabaseStartupCheck;
}

TLettermillInstance::TLettermillInstance()
    : TThreadEx("TLettermillInstance"), fStopEvent(std::make_unique<platform::Event>(true, false)) {
  // Neither object list exists yet; SetStatus leaves out the dispatch for this status.
  SetStatus(lmsCreating);
  // Only the service's user can open it: nobody else can keep the service
  // from starting by holding it or by making it first.
  const std::string mutexName = "Global\\" + std::string(kLettermillGUID);
  fMutex = std::make_unique<TNamedMutex>(mutexName, mutexName, platform::MutexScope::Service);
  // The atom outlives the process, so only the first start since the
  // machine started finds it missing.
  fAtom = std::make_unique<TGlobalAtom>(kLettermillGUID, true);
  // Asked before Open, since afterwards the atom would be found on every start.
  fFirstSessionRun = !fAtom->Exists();
  fAtom->Open();
  fModules = std::make_unique<TLettermillModuleList>(*this);
  fConnectors = std::make_unique<TLettermillConnectorList>(*this);
  SetStatus(lmsCreated);
}

TLettermillInstance::~TLettermillInstance() {
  // The thread has to be finished before anything is taken apart, as Execute works with the lists
  // and members released below. This wait has no limit, unlike the one in StopService.
  Terminate();
  WaitFor(INFINITE);
  SetStatus(lmsDestroying);
  // Finds an empty list after a normal run, because Execute has already freed the connectors; it
  // matters when Execute did not get that far.
  fConnectors->ConnectorsFree();
  {
    // DestroyPhase should have emptied the list. Modules still in it are reported here and then
    // freed by the list's own destructor at the reset below.
    fModules->Acquire();
    const bool empty = fModules->Count() == 0;
    fModules->Release();
    LogTagged(empty, "A ServiceModule did not unregister itself!");
  }
  fConnectors.reset();
  fModules.reset();
  // An exception that leaves a destructor ends the process, so failures while giving up the mutex
  // or the atom are swallowed, each in its own block so that one does not skip the other.
  try {
    fMutex.reset();
  } catch (...) {
  }
  try {
    if (fAtom && fAtom->IsOpen())
      fAtom->Close();
    fAtom.reset();
  } catch (...) {
  }
  SetStatus(lmsDestroyed);
}

// Execute sleeps on this event without a timeout; unless it is set, a stop request would go
// unnoticed.
void TLettermillInstance::TerminateRequested() { fStopEvent->Set(); }

void TLettermillInstance::SetStatusObserver(TStatusObserver aObserver) {
  std::lock_guard guard(fObserverLock);
  fObserver = std::move(aObserver);
}

void TLettermillInstance::StartService() {
  TExceptionHandler::StoreInfo("Lettermill", "Starting");
  // Tried before any status change and before the thread starts, so a refused start leaves the
  // instance as it was. The acquiring thread owns the mutex, which is why StopService belongs on
  // the same thread.
  if (!fMutex->TryAcquire()) {
    LogError("Service already exists!");
    RaiseError("Start: Another service is already running");
  }
  SetStatus(lmsStartingService);
  // Entered before the thread runs: set afterwards, it could overwrite a
  // status the thread has already reached (RUNNING among them) and leave
  // the service reporting "starting" for good.
  SetStatus(lmsStartedService);
  Start();
  TExceptionHandler::StoreInfo("Lettermill", "Started");
}

void TLettermillInstance::StopService() {
  TExceptionHandler::StoreInfo("Lettermill", "Stopping");
  TExceptionHandler::SetTerminateOnUnhandledException(1);
  TWatchDog::WatchIt(true, 30);
  // Once termination has been requested, a further call ends here and does not repeat the wait,
  // the release or the status changes.
  if (Terminated())
    return;
  SetStatus(lmsStoppingService);
  Terminate();
  // A timeout is only logged and the stop goes on, so lmsStoppedService does not prove that the
  // instance thread has ended; the destructor waits for that.
  if (!WaitFor(15000))
    LogError("StopService WaitFor LettermillInstance failed");
  try {
    // Only the thread that acquired a mutex can release it, so ownership is asked first.
    if (fMutex->CallerAcquired())
      fMutex->Release();
  } catch (const Exception&) {
  }
  if (TGarbageCollector::HasInstance())
    TGarbageCollector::Instance().SetActive(false);
  SetStatus(lmsStoppedService);
  TExceptionHandler::StoreInfo("Lettermill", "Stopped");
}

// Stores the status, then tells connectors, modules, log and observer, in that order and on the
// calling thread. Because the store comes first, an object that reads Status() while being told
// already sees the new value.
void TLettermillInstance::SetStatus(TLettermillStatus aNewStatus) {
  // A fatal error is sticky: a start-up status that arrives after it is dropped without being
  // dispatched, and only lmsStopping and the statuses ordered after it replace it.
  if (fIntStatus.load() == lmsFatalError && aNewStatus < lmsStopping)
    return;
  fIntStatus.store(aNewStatus);
  // At these two ends of the instance's life the lists are not yet made or already gone.
  if (aNewStatus != lmsCreating && aNewStatus != lmsDestroyed) {
    if (fConnectors)
      fConnectors->DispatchStatus(aNewStatus);
    if (fModules)
      fModules->DispatchStatus(aNewStatus);
  }
  if (const char* text = LettermillStatusLogText(aNewStatus))
    LogText(text);
  else
    LogTagged(false, "Unknown status");
  // Copied under the lock and called outside it, so the observer may itself change the status or
  // set another observer without blocking on fObserverLock.
  TStatusObserver observer;
  {
    std::lock_guard guard(fObserverLock);
    observer = fObserver;
  }
  if (observer)
    observer(*this, aNewStatus);
}

void TLettermillInstance::SetFatalError(std::string_view aMessage, TQVLMXErrorCode aErrorCode) {
  {
    // Message and code change together under this lock, so a reader does not get the text of one
    // error with the code of another through a half-done write.
    std::lock_guard guard(fErrorLock);
    if (fIntStatus.load() == lmsFatalError) {
      LogError("SetFatalError while already in an errorstate: \"%s\"", {aMessage});
      return;
    }
    fLastError = std::string(aMessage);
    fLastErrorCode = aErrorCode;
  }
  // Outside the lock on purpose: the dispatch reaches modules, connectors and the observer, and
  // any of them may call LastError, which takes fErrorLock again and would block on itself.
  SetStatus(lmsFatalError);
}

// Returns a copy made under the lock; a reference could be read while SetFatalError replaces the
// text.
std::string TLettermillInstance::LastError() const {
  std::lock_guard guard(fErrorLock);
  return fLastError;
}

TQVLMXErrorCode TLettermillInstance::LastErrorCode() const {
  std::lock_guard guard(fErrorLock);
  return fLastErrorCode;
}

TAbstractLettermillModule& TLettermillInstance::GetModule(const std::type_info& aClass,
                                                          std::string_view aClassName) {
  // These two checks only log a wrong use; the search still takes place.
  LogTagged(TThreadEx::CurrentThread() == this, "Use GetModule only in the TLettermillInstance context!");
  const uint8_t status = fIntStatus.load();
  // lmsFatalError lies outside the range but is accepted, because modules made before the failure
  // stay in the list until the stop.
  LogTagged((status >= lmsLoadingSVCObjects && status <= lmsUnloadingSVCObjects) || status == lmsFatalError,
            "GetModule only works if the modules are actually there...");
  fModules->Acquire();
  // Gives the list back both on the return inside the loop and when the error below is raised.
  struct Releaser {
    TLettermillModuleList& list;
    ~Releaser() { list.Release(); }
  } releaser{*fModules};
  for (std::size_t i = 0; i < fModules->Count(); ++i) {
    TAbstractLettermillModule* module = fModules->Items(i);
    // Compares the object's dynamic type, and that exact match is what makes the static_cast in
    // the GetModule template valid. With a class registered twice, the first object is returned.
    if (typeid(*module) == aClass)
      return *module;
  }
  RaiseError("Module \"%s\" does not exist!", {aClassName});
}

bool TLettermillInstance::CheckDatabases() {
  // The databases live in these folders; the checks create and upgrade them.
  EnsureServiceFolders();
  return GetDatabaseCheckProc()(*this);
}

// The synchronisers are made and started before the modules, so a module can already fetch them
// through MainDBSync and ViewDBSync in its constructor.
void TLettermillInstance::CreatePhase() {
  SetStatus(lmsCreatingSVCObjects);
  fMainDBSync = std::make_unique<TMREWSynchronizer>("DBMain");
  fMainDBSync->Start();
  fViewDBSync = std::make_unique<TMREWSynchronizer>("DBView");
  fViewDBSync->Start();
  fModules->ModulesCreate();
  SetStatus(lmsCreatedSVCObjects);
}

// If a module fails to load, the exception leaves at once: the connectors do not hear
// cnModulesLoaded and lmsLoadedSVCObjects is not entered.
void TLettermillInstance::LoadPhase() {
  SetStatus(lmsLoadingSVCObjects);
  fConnectors->Notify(cnModulesLoading);
  fModules->ModulesLoad();
  fConnectors->Notify(cnModulesLoaded);
  SetStatus(lmsLoadedSVCObjects);
}

void TLettermillInstance::StartPhase() {
  SetStatus(lmsStartingSVCObjects);
  fConnectors->Notify(cnModulesStarting);
  fModules->ModulesStart();
  // A second walk of its own, so that each module is told only after StartModule has returned for
  // all of them and can count on the others running.
  fModules->ModulesStarted();
  fConnectors->Notify(cnModulesStarted);
  SetStatus(lmsStartedSVCObjects);
}

// Execute also comes here after a failed start, so StopModule and UnloadModule must cope with
// modules that never got that far. If creating the third module fails, the first two are stopped
// and unloaded without having been loaded.
void TLettermillInstance::StopPhase() {
  SetStatus(lmsStoppingSVCObjects);
  fConnectors->Notify(cnModulesStopping);
  fModules->ModulesStop();
  fModules->ModulesStopped();
  fConnectors->Notify(cnModulesStopped);
  SetStatus(lmsStoppedSVCObjects);
}

void TLettermillInstance::UnloadPhase() {
  SetStatus(lmsUnloadingSVCObjects);
  fConnectors->Notify(cnModulesUnloading);
  fModules->ModulesUnload();
  fConnectors->Notify(cnModulesUnloaded);
  SetStatus(lmsUnloadedSVCObjects);
}

void TLettermillInstance::DestroyPhase() {
  SetStatus(lmsDestroyingSVCObjects);
  // Before the synchronisers go, because modules may still refer to them while being destroyed.
  // The synchronisers then follow in the reverse order of their creation.
  fModules->ModulesFree();
  try {
    fViewDBSync.reset();
    fMainDBSync.reset();
  } catch (...) {
  }
  SetStatus(lmsDestroyedSVCObjects);
}

void TLettermillInstance::Execute() {
  SetStatus(lmsStarting);
  try {
    fConnectors->ConnectorsCreate();
    fConnectors->ConnectorsLoad();
    SetStatus(lmsStartingCONObjects);
    fConnectors->ConnectorsStart();
    // On false the modules are left out, but the connectors stay up and the thread goes on to the
    // idle loop.
    if (CheckDatabases()) {
      CreatePhase();
      LoadPhase();
      StartPhase();
    }
    // Also reached after a failed check; the fatal error recorded by then makes SetStatus drop
    // this status.
    SetStatus(lmsStarted);
  } catch (const Exception& e) {
    // The thread does not end on a failed start: it records the error and idles like a running
    // service, so the error can be read until someone stops it.
    SetFatalError(e.Message());
  }

  // Idle until the stop: Terminate sets the event, so the thread sleeps
  // without waking up now and then to look.
  while (!CheckTerminated())
    fStopEvent->Wait(INFINITE);

  // The first status that can replace a fatal error; LastError still returns the message
  // afterwards.
  SetStatus(lmsStopping);
  StopPhase();
  UnloadPhase();
  DestroyPhase();
  // Connectors stop only now, having received each notification of the modules' way down.
  fConnectors->ConnectorsStop();
  fConnectors->ConnectorsUnload();
  fConnectors->ConnectorsFree();
  SetStatus(lmsStopped);
}

// ---------------------------------------------------------------------------

void NewRandomGUID(TGUID& aGUID) {
  // Mixed from several sources so that two processes started in the same
  // instant still draw different identities.
  static std::mutex lock;
  static std::mt19937 engine{std::random_device{}()};
  // The engine is shared by all callers and is not thread-safe, so reseeding and drawing happen
  // under one lock.
  std::lock_guard guard(lock);
  // The engine's result type may be wider than 32 bits, hence the cast.
  auto generator = [] { return static_cast<uint32_t>(engine()); };
  engine.seed(static_cast<uint32_t>(std::random_device{}()) ^
                 static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const uint32_t values[4] = {
      static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())) * generator(),
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(TThreadEx::CurrentThread())) * generator(),
      static_cast<uint32_t>(platform::GetTickCount()) * generator(),
      static_cast<uint32_t>(generator()),
  };
  // Writes each value lowest byte first, independent of the machine's byte order: values[1] =
  // 0x11223344 fills Bytes[4] to Bytes[7] with 44, 33, 22, 11.
  for (int i = 0; i < 4; ++i)
    for (int b = 0; b < 4; ++b)
      aGUID.Bytes[i * 4 + b] = static_cast<uint8_t>(values[i] >> (8 * b));
}

} // namespace qv
