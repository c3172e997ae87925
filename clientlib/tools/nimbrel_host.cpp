// A small client program of the client library: loads libNimbrel.so from its
// own folder, binds the seven exports by name and drives them. Each line it
// prints is one observation, so that scripts and tests can follow it.
//
//   qv-nimbrel-host appinfo        GetClientInterface with good and bad records
//   qv-nimbrel-host connect [s]    connect and report callbacks for up to s seconds
//   qv-nimbrel-host proxy          IsProxyRunning, IsProxyConnected, StartProxy, IsServiceRunning
//   qv-nimbrel-host fontstatus [s] connect, relay the session's WM_FONTCHANGE from a
//                                  window of its own to the font status monitor for s seconds
//   qv-nimbrel-host settings step...  connect, load the settings, then run the steps in
//                                  order: set:SECTION:NAME:TEXT, int:SECTION:NAME:N,
//                                  get:SECTION:NAME, delete:SECTION, save; wait for input end
//   qv-nimbrel-host previews DIR ID...
//                                  ask for the previews of collection ids (negative: a path),
//                                  print one line each; bytes go to DIR/preview-<n>.bin
//   qv-nimbrel-host summaries BLOCKS DIR ID...
//                                  ask for the summaries of font ids with the blocks given,
//                                  print one JSON line each (font information as the dump
//                                  tool prints a face); file bytes go to DIR/summary-<id>-<n>.bin
//   qv-nimbrel-host cycleinfo      print the service's cycle report
//   qv-nimbrel-host notifications [s]
//                                  register for change messages and print each that arrives,
//                                  for s seconds or until standard input closes
//   qv-nimbrel-host fontoperator [s]
//                                  connect, do the session's font work for s seconds and
//                                  send the operations read from standard input, one a
//                                  line: "<operation> <font id>..."; prints "sent <id>",
//                                  "feed <bytes>" and "done <id> <result>"; the line
//                                  "folders" asks for the library folder list and prints
//                                  "folders listed" once it arrived
//   qv-nimbrel-host rate FONT RATING
//                                  connect, rate one font as a second client would and
//                                  wait up to 30 s for the service's user-data change;
//                                  prints "rated" and "notified <bytes>" or "no notification"
//   qv-nimbrel-host unclocator [s] connect and lend the service this session's access to
//                                  network shares for s seconds
#include "clientlib/fontlib/interfaces.h"
#include "clientlib/tools/nimbrel_host_records.h"
#include "platform/window_messages.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <limits.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace qv::fontlib;

namespace {

struct Exports {
  TGetClientInterface GetClientInterface = nullptr;
  TFinalizeLibrary FinalizeLibrary = nullptr;
  TIsServiceInstalled IsServiceInstalled = nullptr;
  TIsServiceRunning IsServiceRunning = nullptr;
  TIsProxyRunning IsProxyRunning = nullptr;
  TIsProxyConnected IsProxyConnected = nullptr;
  TStartProxy StartProxy = nullptr;
};

void Say(const char* aFormat, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* aFormat, ...) {
  static std::mutex lock;
  std::lock_guard guard(lock);
  va_list args;
  va_start(args, aFormat);
  std::vprintf(aFormat, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The library file beside this program, by absolute path: never through the
// loader's search path.
std::string LibraryPath() {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0)
    return {};
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + kLibraryFileName;
}

template <class F>
bool Bind(void* aLibrary, const char* aName, F& aFunction) {
  aFunction = reinterpret_cast<F>(dlsym(aLibrary, aName));
  if (!aFunction)
    Say("missing export %s", aName);
  return aFunction != nullptr;
}

TQVLMXAppInfo MakeAppInfo() {
  TQVLMXAppInfo info{};
  info.Size = kQVLMXAppInfoSize;
  const char16_t id[4] = {u'L', u'M', u'X', u'P'};
  std::memcpy(info.Id, id, sizeof id);
  const std::uint16_t version[4] = {12, 0, 0, 1};
  std::memcpy(info.Version, version, sizeof version);
  const char16_t name[] = u"Nimbrel host";
  std::memcpy(info.Name, name, sizeof name);
  info.AppGUID = FeatureGuid("NIMBRELHOST");
  return info;
}

class HostClient final : public IFontLibClient {
public:
  std::int32_t QueryInterface(const TGUID&, void** aObj) override {
    *aObj = nullptr;
    return kE_NOINTERFACE;
  }
  std::int32_t _AddRef() override { return ++fRefs; }
  std::int32_t _Release() override { return --fRefs; }
  void IOnConnectFailed(std::int32_t aCode) override { Say("event OnConnectFailed %d", aCode); }
  void IOnConnected() override { Say("event OnConnected"); }
  void IOnReadyToRock() override {
    Say("event OnReadyToRock");
    std::lock_guard guard(fLock);
    fReady = true;
    fCond.notify_all();
  }
  void IOnDisconnected() override {
    Say("event OnDisconnected");
    Signal();
  }
  void IOnServiceStarting() override { Say("event OnServiceStarting"); }
  void IOnServiceStopping() override { Say("event OnServiceStopping"); }
  void IOnReceiveError(std::int32_t aCode, const char16_t* aMessage, std::int32_t aLength) override {
    std::string text;
    for (std::int32_t i = 0; i < aLength; ++i)
      text.push_back(aMessage[i] < 128 ? static_cast<char>(aMessage[i]) : '?');
    Say("event OnReceiveError %d %s", aCode, text.c_str());
  }

  void Signal() {
    std::lock_guard guard(fLock);
    fDone = true;
    fCond.notify_all();
  }
  bool WaitDone(int aSeconds) {
    std::unique_lock guard(fLock);
    return fCond.wait_for(guard, std::chrono::seconds(aSeconds), [this] { return fDone; });
  }
  void Reset() {
    std::lock_guard guard(fLock);
    fDone = false;
  }
  // False when the connection ended first or the time ran out.
  bool WaitReady(int aSeconds) {
    std::unique_lock guard(fLock);
    return fCond.wait_for(guard, std::chrono::seconds(aSeconds), [this] { return fReady || fDone; }) && fReady;
  }
  int Refs() const { return fRefs.load(); }

private:
  std::atomic<int> fRefs{1};
  std::mutex fLock;
  std::condition_variable fCond;
  bool fDone = false;
  bool fReady = false;
};

int RunAppInfo(const Exports& aLib) {
  HostClient client;
  IQVLMXClient* intf = nullptr;
  TQVLMXAppInfo info = MakeAppInfo();
  for (std::uint32_t size : {166u, 168u}) {
    info.Size = size;
    Say("size %u: %d", size, aLib.GetClientInterface(&info, &client, &intf));
  }
  info.Size = kQVLMXAppInfoSize;
  Say("no callback: %d", aLib.GetClientInterface(&info, nullptr, &intf));
  Say("no record: %d", aLib.GetClientInterface(nullptr, &client, &intf));
  Say("first: %d", aLib.GetClientInterface(&info, &client, &intf));
  IQVLMXClient* second = nullptr;
  Say("second: %d %s", aLib.GetClientInterface(&info, &client, &second), second ? "interface" : "none");
  Say("has settings: %d", intf->IHasInterface(kFeatureSettings));
  intf->_Release();
  Say("after release: %d", aLib.GetClientInterface(&info, &client, &intf));
  intf->_Release();
  aLib.FinalizeLibrary();
  Say("callback references: %d", client.Refs());
  return 0;
}

void Stopped(std::uintptr_t aUserData) {
  Say("stop callback");
  reinterpret_cast<HostClient*>(aUserData)->Signal();
}

// Disconnects, waits for the stop callback and lets the library go.
void EndClient(const Exports& aLib, IQVLMXClient* aIntf, HostClient& aClient) {
  aClient.Reset();
  aIntf->IDisconnect(&Stopped, reinterpret_cast<std::uintptr_t>(&aClient));
  if (!aClient.WaitDone(30))
    Say("stop callback missing");
  aIntf->_Release();
  aLib.FinalizeLibrary();
}

// One client of the library for one mode: made on construction, ended
// (disconnected, stop callback awaited, library let go) on destruction.
class Session {
public:
  explicit Session(const Exports& aLib) : fLib(aLib) {
    const TQVLMXAppInfo info = MakeAppInfo();
    if (aLib.GetClientInterface(&info, &fClient, &fIntf) != kClientCreated)
      fIntf = nullptr;
  }
  ~Session() {
    if (fIntf)
      EndClient(fLib, fIntf, fClient);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // False when the library made no client; nothing else may be asked then.
  bool Made() const { return fIntf != nullptr; }
  std::int32_t Connect() {
    const std::int32_t result = fIntf->IConnect();
    Say("connect %d", result);
    return result;
  }
  // Connects and waits until the service is ready; says so when it is not.
  bool ConnectReady() {
    Connect();
    if (fClient.WaitReady(60))
      return true;
    Say("not ready");
    return false;
  }
  // The feature, or null when the service offers none.
  IInterface* Feature(const TGUID& aFeature) {
    IInterface* feature = nullptr;
    if (fIntf->IGetInterface(aFeature, &feature) == 1 && feature)
      return feature;
    return nullptr;
  }
  HostClient& Client() { return fClient; }

private:
  const Exports& fLib;
  HostClient fClient;
  IQVLMXClient* fIntf = nullptr;
};

// A feature interface held for one mode and released when it ends.
template <class I>
class FeatureRef {
public:
  explicit FeatureRef(IInterface* aFeature) : fFeature(static_cast<I*>(aFeature)) {}
  ~FeatureRef() {
    if (fFeature)
      fFeature->_Release();
  }
  FeatureRef(const FeatureRef&) = delete;
  FeatureRef& operator=(const FeatureRef&) = delete;
  explicit operator bool() const { return fFeature != nullptr; }
  I* operator->() const { return fFeature; }
  I* get() const { return fFeature; }

private:
  I* fFeature;
};

// Uses one feature of a ready client's session; aMissing is said when the
// service offers no such feature.
template <class I, class Use>
int WithFeatureOf(Session& aSession, const TGUID& aFeature, const char* aMissing, Use&& aUse) {
  const FeatureRef<I> feature(aSession.Feature(aFeature));
  if (feature)
    aUse(feature.get(), aSession.Client());
  else
    Say("%s", aMissing);
  return 0;
}

// The frame of a mode that uses one feature of a ready client. Exits 1 only
// when the library made no client.
template <class I, class Use>
int WithFeature(const Exports& aLib, const TGUID& aFeature, const char* aMissing, Use&& aUse) {
  Session session(aLib);
  if (!session.Made())
    return 1;
  if (!session.ConnectReady())
    return 0;
  return WithFeatureOf<I>(session, aFeature, aMissing, std::forward<Use>(aUse));
}

int RunConnect(const Exports& aLib, int aSeconds) {
  Say("installed %d", aLib.IsServiceInstalled() ? 1 : 0);
  Say("running %d", aLib.IsServiceRunning() ? 1 : 0);
  Session session(aLib);
  if (!session.Made())
    return 1;
  if (session.Connect() == kConnectStarted && !session.Client().WaitDone(aSeconds))
    Say("timeout");
  return 0;
}

// Reads standard input until the time is up, the connection ends or the
// input closes, and hands each whole line to aLine.
template <class Line>
void ReadInputLines(HostClient& aClient, int aSeconds, Line&& aLine) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  std::string pending;
  while (std::chrono::steady_clock::now() < end && !aClient.WaitDone(0)) {
    pollfd input{0, POLLIN, 0};
    if (poll(&input, 1, 200) <= 0)
      continue;
    char buffer[256];
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n <= 0)
      break;
    pending.append(buffer, static_cast<std::size_t>(n));
    for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
      aLine(pending.substr(0, eol));
      pending.erase(0, eol + 1);
    }
  }
}

// Waits until the time is up, the connection ends or standard input closes.
void WaitForInputEnd(HostClient& aClient, int aSeconds) {
  ReadInputLines(aClient, aSeconds, [](const std::string&) {});
}

// The host program's part in the session's font changes: it announces that
// it relays them, and reports every WM_FONTCHANGE its window receives.
int RunFontStatus(const Exports& aLib, int aSeconds) {
  return WithFeature<IFontLibFontStatusMonitor>(
      aLib, kFeatureFontStatMonitor, "no font status monitor",
      [aSeconds](IFontLibFontStatusMonitor* aMonitor, HostClient& aClient) {
        qv::platform::MessageWindow window("TNimbrelHost", [aMonitor](const qv::platform::WindowMessage& aMessage) {
          if (aMessage.message == qv::platform::WM_FONTCHANGE) {
            Say("bus WM_FONTCHANGE");
            aMonitor->IFontChangeReceived();
          }
          return std::intptr_t{0};
        });
        aMonitor->IAnnouncePassthrough();
        Say("announced");
        WaitForInputEnd(aClient, aSeconds);
      });
}

void SettingsChanged(void* aUserData) {
  Say("settings notified %s", static_cast<const char*>(aUserData));
}

std::u16string Wide(const std::string& aText) { return std::u16string(aText.begin(), aText.end()); }

// One step: kind:section:name:value; the value keeps its colons.
void RunSettingsStep(IFontLibSettings* aSettings, const std::string& aStep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t colon; parts.size() < 3 && (colon = aStep.find(':', start)) != std::string::npos;
       start = colon + 1)
    parts.push_back(aStep.substr(start, colon - start));
  parts.push_back(aStep.substr(start));
  if (parts[0] == "set" && parts.size() == 4) {
    const std::u16string text = Wide(parts[3]);
    aSettings->IWriteString(Wide(parts[1]).c_str(), Wide(parts[2]).c_str(), text.c_str(),
                            static_cast<std::int32_t>(text.size()));
  } else if (parts[0] == "int" && parts.size() == 4) {
    aSettings->IWriteInteger(Wide(parts[1]).c_str(), Wide(parts[2]).c_str(), std::atoi(parts[3].c_str()));
  } else if (parts[0] == "get" && parts.size() == 3) {
    char16_t buffer[256];
    std::int32_t length = 256;
    if (aSettings->IReadStringEx(Wide(parts[1]).c_str(), Wide(parts[2]).c_str(), buffer, length))
      Say("get %s %s = %s", parts[1].c_str(), parts[2].c_str(), std::string(buffer, buffer + length).c_str());
    else
      Say("get %s %s missing", parts[1].c_str(), parts[2].c_str());
  } else if (parts[0] == "delete" && parts.size() >= 2) {
    aSettings->IDeleteSection(Wide(parts[1]).c_str());
  } else if (parts[0] == "save") {
    aSettings->ISaveChanges();
    Say("saved");
  } else {
    Say("unknown step %s", aStep.c_str());
  }
}

// The settings as a client program uses them: load, wait until they are
// there, enable notifications, then read, write and save as told.
int RunSettings(const Exports& aLib, const std::vector<std::string>& aSteps) {
  // A service without settings is as good as one that never got ready.
  return WithFeature<IFontLibSettings>(aLib, kFeatureSettings, "not ready", [&](IFontLibSettings* aSettings, HostClient&) {
    aSettings->ILoadSettings();
    for (int i = 0; i < 600 && !aSettings->ISettingsLoaded(); ++i)
      poll(nullptr, 0, 100);
    Say("loaded %d", aSettings->ISettingsLoaded() ? 1 : 0);
    static char tag[] = "host";
    aSettings->IRegisterNotifier(&SettingsChanged, tag);
    aSettings->ISetNotificationsEnabled(true);
    for (const std::string& step : aSteps)
      RunSettingsStep(aSettings, step);
    Say("done");
    // Until standard input closes: the service has the time to apply what was sent.
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    aSettings->IUnRegisterNotifier(&SettingsChanged, tag);
  });
}

// One answer: its bytes, once it arrived.
class Answer {
public:
  static void Arrived(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize) {
    auto* self = static_cast<Answer*>(aUserData);
    std::lock_guard guard(self->fLock);
    self->fId = aRequestId;
    self->fBytes.assign(static_cast<const char*>(aData), aSize);
    self->fDone = true;
    self->fCond.notify_all();
  }
  bool Wait(int aSeconds) {
    std::unique_lock guard(fLock);
    return fCond.wait_for(guard, std::chrono::seconds(aSeconds), [this] { return fDone; });
  }
  const std::string& Bytes() const { return fBytes; }
  std::uint32_t Id() const { return fId; }

private:
  std::mutex fLock;
  std::condition_variable fCond;
  bool fDone = false;
  std::uint32_t fId = 0;
  std::string fBytes;
};

// The host program as a session client of the font operator: it does the
// session's font work and sends the operations it is told.
int RunFontOperator(const Exports& aLib, int aSeconds) {
  Session session(aLib);
  if (!session.Made())
    return 1;
  if (!session.ConnectReady())
    return 0;
  return WithFeatureOf<IFontLibFontOperator>(
      session, kFeatureFontOperator, "no font operator",
      [aSeconds, &session](IFontLibFontOperator* aOperator, HostClient& aClient) {
        aOperator->ISetOnFeedback([](void*, const void*, std::uint32_t aSize) { Say("feed %u", aSize); }, nullptr);
        IFontLibFontOperatorRequest* made = nullptr;
        if (!aOperator->ICreateRequest(&made) || !made)
          return;
        const FeatureRef<IFontLibFontOperatorRequest> request(made);
        Say("loader announced");
        // "<operation> <font id>...", one request a line; or "folders".
        ReadInputLines(aClient, aSeconds, [&request, &session](const std::string& aLine) {
          if (aLine == "folders") {
            const FeatureRef<IFontLibLibraryManager> library(session.Feature(kFeatureLibraryManager));
            Answer answer;
            if (library && library->IRequestList(&Answer::Arrived, &answer) != 0 && answer.Wait(60))
              Say("folders listed");
            else
              Say("no folders");
            return;
          }
          char* cursor = const_cast<char*>(aLine.c_str());
          request->IBeginUpdate(static_cast<std::uint32_t>(std::strtoul(cursor, &cursor, 10)));
          for (char* next = cursor;; cursor = next) {
            const unsigned long id = std::strtoul(cursor, &next, 10);
            if (next == cursor)
              break;
            request->IAddFontId(static_cast<std::uint32_t>(id));
          }
          const std::int32_t id = request->IEndUpdate(
              [](void*, std::uint32_t aRequestId, std::uint32_t aResult) { Say("done %u %u", aRequestId, aResult); },
              nullptr);
          Say("sent %d", id);
        });
      });
}

// The host program's part in network folders: obtaining the feature is all
// it takes; the service drives the rest until the host ends.
int RunUNCLocator(const Exports& aLib, int aSeconds) {
  return WithFeature<IFontLibUNCLocator>(aLib, kFeatureUNCLocator, "no unc locator",
                                         [aSeconds](IFontLibUNCLocator*, HostClient& aClient) {
                                           Say("unc locator");
                                           WaitForInputEnd(aClient, aSeconds);
                                         });
}

int RunProxy(const Exports& aLib) {
  Say("proxy running %d", aLib.IsProxyRunning() ? 1 : 0);
  Say("proxy connected %d", aLib.IsProxyConnected() ? 1 : 0);
  Say("start proxy %d", aLib.StartProxy());
  // As every host ends its use: the units the last question started end
  // before the library is unloaded.
  Say("running %d", aLib.IsServiceRunning() ? 1 : 0);
  aLib.FinalizeLibrary();
  return 0;
}

// Asks one feature one question and prints its answer with aPrint.
template <class I, class Ask, class Print>
int RunRequest(const Exports& aLib, const TGUID& aFeature, Ask&& aAsk, Print&& aPrint) {
  Session session(aLib);
  if (!session.Made() || !session.ConnectReady())
    return 1;
  const FeatureRef<I> feature(session.Feature(aFeature));
  if (!feature) {
    Say("no feature");
    return 1;
  }
  Answer answer;
  const std::uint32_t id = aAsk(feature.get(), answer);
  Say("request %u", id);
  if (!answer.Wait(60)) {
    Say("no answer");
    return 1;
  }
  return aPrint(answer.Bytes()) ? 0 : 1;
}

// Says each line of a list answer, then what kept the rest from reading;
// true when the whole list read.
bool SayListLines(const std::vector<std::string>& aLines, const std::string& aError, const char* aPrefix,
                  const char* aWhat) {
  for (const std::string& line : aLines)
    Say("%s%s", aPrefix, line.c_str());
  if (!aError.empty())
    Say("unreadable %s: %s", aWhat, aError.c_str());
  return aError.empty();
}

int RunPreviews(const Exports& aLib, const std::string& aFolder, const std::vector<std::int32_t>& aIds) {
  const std::string list = SerializeIdList(aIds);
  return RunRequest<IFontLibPreviewGenerator>(
      aLib, kFeaturePreviewGenerator,
      [&](IFontLibPreviewGenerator* aFeature, Answer& aAnswer) {
        return aFeature->IRequestPreviews(&Answer::Arrived, &aAnswer, list.data(),
                                          static_cast<std::uint32_t>(list.size()));
      },
      [&](const std::string& aBytes) {
        std::string error;
        const std::vector<std::string> lines = PreviewLines(aBytes, aFolder, error);
        return SayListLines(lines, error, "", "previews");
      });
}

int RunSummaries(const Exports& aLib, std::uint16_t aBlocks, const std::string& aFolder,
                 const std::vector<std::int32_t>& aIds) {
  const std::string list = SerializeIdList(aIds);
  return RunRequest<IFontLibSummaryGenerator>(
      aLib, kFeatureSummaryGenerator,
      [&](IFontLibSummaryGenerator* aFeature, Answer& aAnswer) {
        return aFeature->IRequestSummaries(&Answer::Arrived, aBlocks, &aAnswer, list.data(),
                                           static_cast<std::uint32_t>(list.size()));
      },
      [&](const std::string& aBytes) {
        std::string error;
        const std::vector<std::string> lines = SummaryLines(aBytes, aFolder, error);
        return SayListLines(lines, error, "summary ", "summaries");
      });
}

int RunCycleInfo(const Exports& aLib) {
  return RunRequest<IFontLibCycleManager>(
      aLib, kFeatureCycleManager,
      [&](IFontLibCycleManager* aFeature, Answer& aAnswer) {
        return aFeature->IRequestCycleInfo(&Answer::Arrived, &aAnswer);
      },
      [&](const std::string& aBytes) {
        Say("cycleinfo %zu bytes", aBytes.size());
        std::string text = Utf16LEText(aBytes);
        std::size_t at = 0;
        while (at < text.size()) {
          std::size_t end = text.find('\n', at);
          if (end == std::string::npos)
            end = text.size();
          std::string line = text.substr(at, end - at);
          if (!line.empty() && line.back() == '\r')
            line.pop_back();
          Say("%s", line.c_str());
          at = end + 1;
        }
        return true;
      });
}

void Changed(void* aUserData) { Say("notification %s", static_cast<const char*>(aUserData)); }
void TwoValuesChanged(void* aUserData, std::uint32_t aFirst, std::uint32_t aSecond) {
  Say("notification %s %u %u", static_cast<const char*>(aUserData), aFirst, aSecond);
}
void UserDataChanged(void* aUserData, const void*, std::uint32_t aSize) {
  Say("notification %s %u bytes", static_cast<const char*>(aUserData), aSize);
}

int RunNotifications(const Exports& aLib, int aSeconds) {
  Session session(aLib);
  if (!session.Made() || !session.ConnectReady())
    return 1;
  const FeatureRef<IFontLibChangeNotifier> notifier(session.Feature(kFeatureChangeNotifier));
  if (!notifier) {
    Say("no feature");
    return 0;
  }
  static char kACHG[] = "ACHG", kLCHG[] = "LCHG", kLMCH[] = "LMCH", kPMCH[] = "PMCH", kTMCH[] = "TMCH",
              kGCHG[] = "GCHG", kFCHG[] = "FCHG", kUCHG[] = "UCHG";
  notifier->ISetActiveChangedHandler(kACHG, &Changed);
  notifier->ISetLibraryChangedHandler(kLCHG, &Changed);
  notifier->ISetLibraryManagerChangedHandler(kLMCH, &Changed);
  notifier->ISetPluginManagerChangedHandler(kPMCH, &Changed);
  notifier->ISetTagManagerChangedHandler(kTMCH, &Changed);
  notifier->ISetGroupChangedHandler(kGCHG, &TwoValuesChanged);
  notifier->ISetRegistryFixerChangedHandler(kFCHG, &TwoValuesChanged);
  notifier->ISetUserDataChangedHandler(kUCHG, &UserDataChanged);
  Say("registered");
  WaitForInputEnd(session.Client(), aSeconds);
  return 0;
}

struct UserDataArrival {
  std::mutex Lock;
  std::condition_variable Arrived;
  std::uint32_t Bytes = 0;
  bool Done = false;
  static void Changed(void* aSelf, const void*, std::uint32_t aSize) {
    auto& self = *static_cast<UserDataArrival*>(aSelf);
    std::lock_guard guard(self.Lock);
    self.Bytes = aSize;
    self.Done = true;
    self.Arrived.notify_all();
  }
};

int RunRate(const Exports& aLib, std::uint32_t aFontId, std::int32_t aRating) {
  Session session(aLib);
  if (!session.Made() || !session.ConnectReady())
    return 1;
  const FeatureRef<IFontLibChangeNotifier> notifier(session.Feature(kFeatureChangeNotifier));
  const FeatureRef<IFontLibUserDataManager> userData(session.Feature(kFeatureUserDataManager));
  if (!notifier || !userData) {
    Say("no feature");
    return 1;
  }
  // Lives on: a change may still be on its way when the handler goes.
  static UserDataArrival arrival;
  notifier->ISetUserDataChangedHandler(&arrival, &UserDataArrival::Changed);
  userData->IRateFont(aFontId, aRating);
  Say("rated");
  std::unique_lock guard(arrival.Lock);
  if (arrival.Arrived.wait_for(guard, std::chrono::seconds(30), [&] { return arrival.Done; }))
    Say("notified %u", arrival.Bytes);
  else
    Say("no notification");
  guard.unlock();
  notifier->ISetUserDataChangedHandler(nullptr, nullptr);
  return 0;
}

std::vector<std::int32_t> Ids(int argc, char** argv, int aFrom) {
  std::vector<std::int32_t> ids;
  for (int i = aFrom; i < argc; ++i)
    ids.push_back(static_cast<std::int32_t>(std::strtol(argv[i], nullptr, 10)));
  return ids;
}

} // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "appinfo";
  const std::string path = LibraryPath();
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    Say("cannot load %s: %s", path.c_str(), dlerror());
    return 2;
  }
  Exports lib;
  const bool bound = Bind(library, "GetClientInterface", lib.GetClientInterface) &&
                     Bind(library, "FinalizeLibrary", lib.FinalizeLibrary) &&
                     Bind(library, "IsServiceInstalled", lib.IsServiceInstalled) &&
                     Bind(library, "IsServiceRunning", lib.IsServiceRunning) &&
                     Bind(library, "IsProxyRunning", lib.IsProxyRunning) &&
                     Bind(library, "IsProxyConnected", lib.IsProxyConnected) &&
                     Bind(library, "StartProxy", lib.StartProxy);
  if (!bound)
    return 2;
  int rc = 2;
  if (command == "appinfo")
    rc = RunAppInfo(lib);
  else if (command == "connect")
    rc = RunConnect(lib, argc > 2 ? std::atoi(argv[2]) : 20);
  else if (command == "proxy")
    rc = RunProxy(lib);
  else if (command == "fontstatus")
    rc = RunFontStatus(lib, argc > 2 ? std::atoi(argv[2]) : 60);
  else if (command == "settings")
    rc = RunSettings(lib, std::vector<std::string>(argv + 2, argv + argc));
  else if (command == "previews" && argc > 2)
    rc = RunPreviews(lib, argv[2], Ids(argc, argv, 3));
  else if (command == "summaries" && argc > 3)
    rc = RunSummaries(lib, static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], Ids(argc, argv, 4));
  else if (command == "cycleinfo")
    rc = RunCycleInfo(lib);
  else if (command == "notifications")
    rc = RunNotifications(lib, argc > 2 ? std::atoi(argv[2]) : 60);
  else if (command == "fontoperator")
    rc = RunFontOperator(lib, argc > 2 ? std::atoi(argv[2]) : 60);
  else if (command == "rate" && argc > 3)
    rc = RunRate(lib, static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                 static_cast<std::int32_t>(std::strtol(argv[3], nullptr, 10)));
  else if (command == "unclocator")
    rc = RunUNCLocator(lib, argc > 2 ? std::atoi(argv[2]) : 60);
  else
    Say("unknown command %s", command.c_str());
  dlclose(library);
  return rc;
}
