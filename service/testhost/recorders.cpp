/*
 * Records lifecycle calls made on test modules and connectors as lines such as
 * "TRecModuleA.Create". Two macros generate the classes, and their overrides do nothing but call
 * Record, which stores the line in one process-wide journal, appends it to a file if one is set,
 * optionally waits, and finally may raise. The journal also holds the settings, taken from the
 * setters or, failing those, from the environment. One mutex guards it all, so hooks and test code
 * may run on different threads.
 */
#include "service/testhost/recorders.h"

#include "service/lettermill/modules.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>

namespace qv::testhost {

namespace {

// An optional without a value means "not set and not yet read from the environment"; once it holds
// a string, even an empty one, Record no longer consults the variable.
struct Journal {
  std::mutex lock;
  std::vector<std::string> events;
  std::optional<std::string> file;
  std::optional<std::string> failing;
  std::optional<std::string> hold;
};

Journal& J() {
  static Journal journal;
  return journal;
}

std::string FromEnvironment(const char* aName) {
  const char* value = std::getenv(aName);
  return value ? value : "";
}

// The line is stored and written before the wait and before the raise, so a watcher can see that a
// held step was reached, and a failing step still appears in the log.
void Record(const std::string& aClass, const char* aStep) {
  const std::string line = aClass + "." + aStep;
  bool fail = false;
  std::string release;
  {
    Journal& j = J();
    std::lock_guard guard(j.lock);
    if (!j.file)
      j.file = FromEnvironment("QV_TESTHOST_LOG");
    if (!j.failing)
      j.failing = FromEnvironment("QV_TESTHOST_FAIL");
    j.events.push_back(line);
    if (!j.file->empty()) {
      // The file is opened anew for each event, and O_APPEND puts every line at the current end,
      // also when another process writes to it. If opening fails, the event is kept in memory
      // only.
      int fd = ::open(j.file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        const std::string text = line + "\n";
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
      }
    }
    if (!j.hold)
      j.hold = FromEnvironment("QV_TESTHOST_HOLD");
    fail = *j.failing == line;
    // The first '=' splits the setting and the part before it must equal the whole line:
    // "TRecModuleA.StopModule=/tmp/go" splits at 22 and holds that step until /tmp/go exists. The
    // wait itself runs after the lock is released, so other threads can still record and read
    // events.
    if (const auto eq = j.hold->find('='); eq != std::string::npos && j.hold->compare(0, eq, line) == 0)
      release = j.hold->substr(eq + 1);
  }
  // Bounded, so that a test that never releases the step cannot hang the service.
  for (int i = 0; !release.empty() && i < 6000 && ::access(release.c_str(), F_OK) != 0; ++i)
    ::usleep(10000);
  if (fail)
    throw ELettermillObjectException(line + " failed");
}

// The class name is turned into text by #cls, so renaming a class changes its log lines and breaks
// kStopOrder. A raise from Create leaves the constructor, so the destructor does not run and no
// Free line follows.
#define QV_RECORDING_MODULE(cls)                                         \
  class cls : public TLettermillModule {                                 \
    QV_OBJECT(cls, ELettermillModuleException)                           \
                                                                         \
  public:                                                                \
    explicit cls(TLettermillInstance& aService) : TLettermillModule(aService) { \
      Record(#cls, "Create");                                            \
    }                                                                    \
    ~cls() override { Record(#cls, "Free"); }                            \
    void LoadModule() override { Record(#cls, "LoadModule"); }           \
    void StartModule() override { Record(#cls, "StartModule"); }         \
    void StopModule() override { Record(#cls, "StopModule"); }           \
    void UnloadModule() override { Record(#cls, "UnloadModule"); }       \
    void ModulesStarted() override { Record(#cls, "ModulesStarted"); }   \
    void ModulesStopped() override { Record(#cls, "ModulesStopped"); }   \
  };

#define QV_RECORDING_CONNECTOR(cls)                                            \
  class cls : public TAbstractLettermillConnector {                            \
    QV_OBJECT(cls, ELettermillConnectorException)                              \
                                                                               \
  public:                                                                      \
    explicit cls(TLettermillInstance& aService) : TAbstractLettermillConnector(aService) { \
      Record(#cls, "Create");                                                  \
    }                                                                          \
    ~cls() override { Record(#cls, "Free"); }                                  \
    void Load() override { Record(#cls, "Load"); }                             \
    void Start() override { Record(#cls, "Start"); }                           \
    void Stop() override { Record(#cls, "Stop"); }                             \
    void Unload() override { Record(#cls, "Unload"); }                         \
    void ModulesLoading() override { Record(#cls, "ModulesLoading"); }         \
    void ModulesLoaded() override { Record(#cls, "ModulesLoaded"); }           \
    void ModulesStarting() override { Record(#cls, "ModulesStarting"); }       \
    void ModulesStarted() override { Record(#cls, "ModulesStarted"); }         \
    void ModulesStopping() override { Record(#cls, "ModulesStopping"); }       \
    void ModulesStopped() override { Record(#cls, "ModulesStopped"); }         \
    void ModulesUnloading() override { Record(#cls, "ModulesUnloading"); }     \
    void ModulesUnloaded() override { Record(#cls, "ModulesUnloaded"); }       \
  };

QV_RECORDING_MODULE(TRecModuleA)
QV_RECORDING_MODULE(TRecModuleB)
QV_RECORDING_MODULE(TRecModuleC)
QV_RECORDING_CONNECTOR(TRecConnectorX)
QV_RECORDING_CONNECTOR(TRecConnectorY)

} // namespace

// Modules are registered as A, B, C; kStopOrder relies on this when it expects StopModule,
// UnloadModule and Free as C, B, A.
void RegisterRecorders() {
  TAbstractLettermillConnector::Register<TRecConnectorX>();
  TAbstractLettermillConnector::Register<TRecConnectorY>();
  TAbstractLettermillModule::Register<TRecModuleA>();
  TAbstractLettermillModule::Register<TRecModuleB>();
  TAbstractLettermillModule::Register<TRecModuleC>();
}

// Leaves the journal alone, so events can still be read afterwards.
void UnregisterRecorders() {
  TAbstractLettermillConnector::Unregister<TRecConnectorX>();
  TAbstractLettermillConnector::Unregister<TRecConnectorY>();
  TAbstractLettermillModule::Unregister<TRecModuleA>();
  TAbstractLettermillModule::Unregister<TRecModuleB>();
  TAbstractLettermillModule::Unregister<TRecModuleC>();
}

std::vector<std::string> RecordedEvents() {
  std::lock_guard guard(J().lock);
  return J().events;
}

// Empties only the list in memory; the record file, the failing step and the held step stay as
// they are.
void ClearRecordedEvents() {
  std::lock_guard guard(J().lock);
  J().events.clear();
}

void SetRecordFile(std::string aPath) {
  std::lock_guard guard(J().lock);
  J().file = std::move(aPath);
}

void SetFailingStep(std::string aStep) {
  std::lock_guard guard(J().lock);
  J().failing = std::move(aStep);
}

} // namespace qv::testhost
