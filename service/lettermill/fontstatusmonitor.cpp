/*
 * Ties the two font monitors and the registry mirror to the life of the module. The mirror is
 * started before the threads and stopped after both have ended, so it is there for as long as they
 * run. fMirrorLock guards the mirror pointer and fEventLock the handler; neither is taken while
 * the other is held.
 */
#include "service/lettermill/fontstatusmonitor.h"

#include "platform/font_registry_mirror.h"
#include "service/fontstatusmonitor/installed.h"
#include "service/fontstatusmonitor/loaded.h"

namespace qv {

TFontStatusMonitor::TFontStatusMonitor(TLettermillInstance& aService) : TLettermillModule(aService) {
  fInstalled = std::make_unique<TInstalledFontsMonitor>(aService);
  fLoaded = std::make_unique<TLoadedFontsMonitor>(aService, *fInstalled);
}

// The loaded monitor was given a reference to the installed one, so it has to go first.
TFontStatusMonitor::~TFontStatusMonitor() {
  fLoaded.reset();
  fInstalled.reset();
}

void TFontStatusMonitor::LoadModule() {
  fInstalled->Load();
  fLoaded->Load();
}

void TFontStatusMonitor::StartModule() {
  // The system font folders' files stand in the registry before the first
  // pass reads it, and follow the folders while the service runs.
  auto mirror = std::make_shared<platform::FontRegistryMirror>();
  mirror->Start();
  {
    std::lock_guard guard(fMirrorLock);
    fMirror = std::move(mirror);
  }
  fLoaded->Start();
  fInstalled->Start();
}

void TFontStatusMonitor::StopModule() {
  fLoaded->Terminate();
  fLoaded->WaitFor();
  fInstalled->Terminate();
  fInstalled->WaitFor();
  // Moved out under the lock but stopped outside it, so callers of RegistryMirror need not wait
  // for Stop. From here on they get null.
  std::shared_ptr<platform::FontRegistryMirror> mirror;
  {
    std::lock_guard guard(fMirrorLock);
    mirror = std::move(fMirror);
  }
  if (mirror)
    mirror->Stop();
}

std::shared_ptr<platform::FontRegistryMirror> TFontStatusMonitor::RegistryMirror() {
  std::lock_guard guard(fMirrorLock);
  return fMirror;
}

void TFontStatusMonitor::UnloadModule() {
  fInstalled->Unload();
  fLoaded->Unload();
}

void TFontStatusMonitor::FontChangeNeeded(uint32_t aUpdateId) {
  // The handler runs with this lock held, and the mutex is not recursive: a handler must not call
  // back into this method or SetOnBroadcastNeeded.
  std::lock_guard guard(fEventLock);
  LogText("FontChangeNeeded. Assigned=%s", {fOnFontChangeNeeded ? "True" : "False"});
  if (fOnFontChangeNeeded)
    fOnFontChangeNeeded(aUpdateId);
}

void TFontStatusMonitor::SetOnBroadcastNeeded(TOnFontChangeNeeded aHandler) {
  std::lock_guard guard(fEventLock);
  fOnFontChangeNeeded = std::move(aHandler);
}

void LettermillFontStatusMonitorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(LettermillFontStatusMonitorUnit, 50);
      break;
    case ieInitialize:
      TAbstractLettermillModule::Register<TFontStatusMonitor>();
      break;
    case ieFinalize:
      break;
  }
}

namespace {
const TUnitRegistration gRegistration(LettermillFontStatusMonitorUnit);
} // namespace

} // namespace qv
