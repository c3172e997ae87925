/*
 * Runs start-up as numbered steps on a single-shot-like timer: Tick stops the timer, Step executes
 * the case for fStep, and Advance moves to the next number unless the case returned early to be
 * polled again. Failures go through SetStatus, which rewrites fStep, so the same Advance carries a
 * failed start towards termination. The client, resource and shared action objects live in
 * file-level pointers that outlast the starter. StarterUnit releases them at finalisation in the
 * reverse order of their dependence.
 */
#include "desktop/shell/glyphwarden/starter.h"

#include "desktop/client/fontlibapi/loader.h"
#include "desktop/client/glyphwarden/settings.h"
#include "desktop/ncl/languagemanager.h"
#include "desktop/shell/datamodule/resources.h"
#include "desktop/shell/datamodule/shared.h"
#include "desktop/shell/glyphwarden/client.h"
#include "desktop/vcl/forms/qvbase.h"
#include "foundation/ncl/languagemanager.h"
#include "foundation/ncl/system.h"
#include "foundation/utils/initializer.h"
#include "platform/clock.h"

#include <QTimer>

namespace qv::glyphwarden {

namespace {

std::unique_ptr<TGlyphwardenClient> gClient;
std::unique_ptr<datamodule::TResourceModule> gResources;
std::unique_ptr<datamodule::TSharedModule> gShared;

// Only the clock is filled in here; the intervals come from the defaults in the struct.
TStarterTimings DefaultTimings() {
  TStarterTimings timings;
  timings.TickCount = [] { return platform::UptimeMs(); };
  return timings;
}

std::uint64_t Now() { return StarterTimings().TickCount(); }

void StarterUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    // The unit registers itself under priority 50, and the same function is then called back for
    // the later events.
    case ieRegister: TUnitInitializer::Register(StarterUnit, 50); break;
    case ieInitialize: break;
    case ieFinalize: {
      // The application's components go before the client: the actions
      // and the pictures of windows that are gone.
      datamodule::SetSharedModule(nullptr);
      // The global pointer was cleared just before, so no caller can fetch a module that is being
      // destroyed. The module was built on the client's settings and therefore has to go before
      // the client.
      gShared.reset();
      gResources.reset();
      // The variable is cleared first: nothing reaches a client that goes.
      std::unique_ptr<TGlyphwardenClient> client = std::move(gClient);
      // The client is null when the program ends without a starter ever having been made.
      if (client)
        client->Disconnect();
      break;
    }
  }
}

} // namespace

// Returns a changeable reference to one shared object. A new interval takes effect at the next
// setInterval call, not on a timer already running.
TStarterTimings& StarterTimings() {
  static TStarterTimings timings = DefaultTimings();
  return timings;
}

void ResetStarterTimingsForTesting() { StarterTimings() = DefaultTimings(); }

TGlyphwardenClient* GlyphwardenClient() { return gClient.get(); }
const datamodule::TResourceModule* ResourceModule() { return gResources.get(); }
datamodule::TSharedModule* SharedActions() { return gShared.get(); }

void RegisterStarterUnit() {
  StarterUnit(ieRegister);
  TUnitInitializer::RegisterDone();
}

// The timeout clock starts here, not in Start, so time spent between the two counts. If a client
// already exists it is kept and aLibraryPath is ignored.
TGlyphwardenStarter::TGlyphwardenStarter(std::string aLibraryPath)
    : fStart(Now()), fTimer(std::make_unique<QTimer>()) {
  fTimer->setInterval(StarterTimings().StepMs);
  QObject::connect(fTimer.get(), &QTimer::timeout, [this] { Tick(); });
  if (!gClient)
    gClient = std::make_unique<TGlyphwardenClient>(
        aLibraryPath.empty() ? desktop::TFontLibraryLoader::DefaultLibraryPath() : std::move(aLibraryPath));
}

TGlyphwardenStarter::~TGlyphwardenStarter() { fTimer->stop(); }

void TGlyphwardenStarter::Start() {
  fTimer->start();
  SetStatus("Initializing...", ssInfo);
}

std::uint64_t TGlyphwardenStarter::Elapsed() const { return Now() - fStart; }

int TGlyphwardenStarter::Interval() const { return fTimer->interval(); }

bool TGlyphwardenStarter::TimerActive() const { return fTimer->isActive(); }

// The step and the timer are changed before OnStatus is called, so a handler that asks for
// CurrentStep sees the new state. Inside a Step case that ends with break, a failure sets 998,
// Advance makes it 999, and the tick after FailMs terminates the program.
void TGlyphwardenStarter::SetStatus(const std::string& aText, TStarterStatus aStatus) {
  switch (aStatus) {
    case ssFail:
    case ssInvalidStep:
      fStep = kFailStep;
      fTimer->setInterval(StarterTimings().FailMs);
      break;
    case ssOops:
      // The fatal-error window ends the program; the timer stops firing.
      fStep = kStoppedStep;
      fTimer->stop();
      break;
    default: break;
  }
  if (OnStatus)
    OnStatus(aText, aStatus);
}

// Goes back to step 0 with a fresh connection. fStart is left alone, so repeated resets still run
// into the timeout counted from construction.
void TGlyphwardenStarter::Reset() {
  LogText("-- RESETTING STARTER --");
  fStep = 0;
  fTimer->stop();
  fTimer->setInterval(StarterTimings().ResetMs);
  // Restarts the timer when the function is left, even if Disconnect throws; a direct caller would
  // otherwise be left with a stalled start-up.
  struct TRestart {
    QTimer& timer;
    ~TRestart() { timer.start(); }
  } restart{*fTimer};
  if (gClient)
    gClient->Disconnect();
}

void TGlyphwardenStarter::InitLanguage() {
  // String collection needs a developer's source folders; the delivered
  // program has none, so only the translations are loaded.
  TLanguageManager& manager = LanguageManager();
  WindowLocalization();
  std::string folder;
  if (TSystemUtils::GetAppResourceFolder("Lang", folder))
    manager.Load(folder);
  else
    manager.Load("");
  // The language falls back to "auto" when there is no client or no settings object, so this can
  // be called before step 6 has passed.
  std::string lang = "auto";
  if (gClient && gClient->Settings() != nullptr)
    lang = gClient->Settings()->ReadString("appearance", "lang", "auto");
  manager.TrySetLang(lang, true);
}

void TGlyphwardenStarter::Tick() {
  // One step at a time: the timer is off while a step runs and on again
  // after it, also when the step raised.
  const bool wasActive = fTimer->isActive();
  fTimer->stop();
  try {
    Step();
  } catch (const std::exception& e) {
    // A step that threw never reached Advance, so fStep normally still names it and the next tick
    // tries it again until the timeout.
    LogError("Starter step %d raised: %s", {static_cast<int64_t>(fStep), std::string(e.what())});
  }
  // wasActive was read before the step ran, so it cannot show that ssOops stopped the timer; the
  // test for kStoppedStep keeps it off.
  if (wasActive && fStep != kStoppedStep)
    fTimer->start();
}

void TGlyphwardenStarter::Step() {
  // Within 250 seconds of boot the limit is 150 seconds, later 30. It is worked out anew at each
  // step: a start at uptime 240000 that is still waiting at 271000 has used 31000 ms and fails,
  // although 150000 applied at 249000.
  const std::uint64_t timeout = Now() < 250000 ? 150000 : 30000;
  // The failure sets fStep to 998, which also skips the timeout test below; the switch then passes
  // through kFailStep. Steps from 900 up are the ending itself and are not aborted again.
  if (fAbort && fStep < 900)
    SetStatus("Aborted by user.", ssFail);
  if (fStep < 900 && Elapsed() > timeout) {
    SetStatus("Failed to start Glyphwarden.", ssFail);
    return;
  }
  using desktop::TFontLibraryLoader;
  // The constructor made sure the client exists, and only the unit finalisation clears it, so no
  // step may run after that.
  TGlyphwardenClient& client = *gClient;
  switch (fStep) {
    case 0:
      // The first tick comes after StepMs; from here the steps follow each other at FastMs, which
      // is also the polling rate of steps 5 and 6.
      fTimer->setInterval(StarterTimings().FastMs);
      break;
    case 1:
      if (!client.LoadLibrary())
        SetStatus("Unable to load the font service library! Please re-install Glyphwarden.", ssFail);
      break;
    case 2:
      if (!TFontLibraryLoader::IsServiceInstalled())
        SetStatus("The font service is not installed! Please re-install Glyphwarden.", ssFail);
      break;
    case 3:
      if (!TFontLibraryLoader::IsServiceRunning()) {
        SetStatus("The font service is not running!", ssFail);
        SetStatus("Please run Millwright or contact customer support.", ssFail);
      }
      break;
    case 4:
      SetStatus("Connecting to the font service...", ssInfo);
      if (!client.Connect())
        SetStatus("Failed to connect to the font service: \"" + client.LastError() + "\"", ssFail);
      break;
    case 5:
      // Only csReadyToRock leads on to step 6. The other states return without Advance, so step 5
      // is polled again unless Reset or SetStatus has changed fStep.
      switch (client.Status()) {
        case csDisconnectedInternal:
        case csDisconnectedExternal:
          switch (client.DisconnectReason()) {
            case cdrUnknown: LogText("Disconnected for unknown reason"); return;
            case cdrStarting:
              SetStatus("The font service is still starting...", ssPause);
              // The return after Reset matters: Advance would turn step 0 into 1 and leave the
              // timer at the slow ResetMs interval.
              Reset();
              return;
            case cdrStopping:
              SetStatus("Failed to connect; font service is shutting down...", ssFail);
              return;
            case cdrFatalError: return;
          }
          return;
        case csConnected: LogText("Connected !!"); return;
        case csReadyToRock: SetStatus("Loading settings...", ssInfo); break;
        case csFatalError: SetStatus("Failed to connect to the font service.", ssOops); return;
        default: return;
      }
      break;
    case 6:
      // Waits for both the settings object and its contents; steps 9 and 10 use the settings and
      // rely on this.
      if (client.Settings() == nullptr || !client.Settings()->SettingsLoaded())
        return;
      client.NotifyModuleSettingsChanged();
      break;
    case 7: SetStatus("Loading modules...", ssInfo); break;
    case 8:
      // The icons and loaders; the Unicode tables are filled on the way.
      if (!gResources)
        gResources = std::make_unique<datamodule::TResourceModule>();
      break;
    case 9:
      // The null test lets the step be repeated after an exception without building a second
      // module.
      if (!gShared) {
        gShared = std::make_unique<datamodule::TSharedModule>(client.Settings());
        datamodule::SetSharedModule(gShared.get());
      }
      break;
    case 10:
      SetStatus("Starting Glyphwarden...", ssOk);
      InitLanguage();
      fTimer->setInterval(StarterTimings().StepMs);
      break;
    case kFailStep: break;
    case kTerminateStep: vcl::forms::TerminateApplication(); break;
    case kStoppedStep: return;
    // Any number without a case ends here and is treated as a failure, including 11, which a tick
    // after step 10 would find.
    default: SetStatus("", ssInvalidStep); break;
  }
  Advance();
}

} // namespace qv::glyphwarden
