/*
 * Keeps the state of one running progress and passes its changes to the registered listeners. A
 * run goes from BeginProgress through SetProgress and SetProgressState to EndProgress, and runs
 * cannot be nested. The unit function at the end creates and frees the shared instance on the
 * initializer's events.
 */
#include "desktop/gui/applicationprogress.h"

#include "foundation/utils/initializer.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

namespace qv::gui {

TApplicationProgress::~TApplicationProgress() {
  // Listeners are not owned: the list holds plain pointers, and leftovers are reported, not
  // deleted.
  if (!fListeners.empty())
    LogError("Not all application progress listeners have unregistered themselves!");
}

void TApplicationProgress::RequireGuiThread() const {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr || QThread::currentThread() != application->thread())
    RaiseError("ApplicationProgress not updated from main thread context! Make sure you synchronize!!");
}

void TApplicationProgress::RequireRunning() const {
  if (!fInProgress)
    RaiseError("Not in Begin/EndProgress!");
}

void TApplicationProgress::BeginProgress() {
  // Checked first: a refused call leaves the running progress as it was.
  RequireGuiThread();
  if (fInProgress)
    RaiseError("Cannot nest Begin/EndProgress calls!");
  fProgress = 0;
  fLastAction.clear();
  fInProgress = true;
  // The loop runs over a copy, so a listener may add or remove listeners from its callback without
  // invalidating the iteration; one removed meanwhile is still called in this round.
  for (IApplicationProcessListener* listener : std::vector(fListeners))
    listener->ProgressBegin(this);
}

void TApplicationProgress::SetProgress(const std::string& aAction, int aPercentage) {
  // Right after BeginProgress an empty action with 0 percent counts as unchanged and notifies
  // nobody.
  if (aAction == fLastAction && aPercentage == fProgress)
    return;
  RequireGuiThread();
  RequireRunning();
  // The one-argument overload passes fLastAction itself, so this can be a self-assignment, which
  // std::string permits.
  fLastAction = aAction;
  fProgress = aPercentage;
  for (IApplicationProcessListener* listener : std::vector(fListeners))
    listener->ProgressChanged(this, fLastAction, fProgress);
}

void TApplicationProgress::SetProgressState(TApplicationProgressState aState) {
  RequireGuiThread();
  RequireRunning();
  for (IApplicationProcessListener* listener : std::vector(fListeners))
    listener->ProgressState(this, aState);
}

void TApplicationProgress::EndProgress() {
  RequireGuiThread();
  RequireRunning();
  for (IApplicationProcessListener* listener : std::vector(fListeners))
    listener->ProgressEnd(this);
  // Cleared last, so listeners still see InProgress as true during ProgressEnd and cannot begin a
  // new progress from there.
  fInProgress = false;
}

void TApplicationProgress::AddListener(IApplicationProcessListener* aListener) {
  RequireGuiThread();
  // Duplicates are not filtered: a listener added twice is called twice and needs two removals.
  fListeners.push_back(aListener);
}

void TApplicationProgress::RemoveListener(IApplicationProcessListener* aListener) {
  RequireGuiThread();
  const auto it = std::find(fListeners.begin(), fListeners.end(), aListener);
  if (it != fListeners.end())
    fListeners.erase(it);
}

namespace {

void ApplicationProgressUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(ApplicationProgressUnit, 7); break;
    case ieInitialize: TApplicationProgressSingleton::Instance(); break;
    case ieFinalize:
      // Instance would create a missing object just to free it, hence the test.
      if (TApplicationProgressSingleton::HasInstance())
        TApplicationProgressSingleton::FreeInstance();
      break;
  }
}

} // namespace

void RegisterApplicationProgressUnit() { ApplicationProgressUnit(ieRegister); }

} // namespace qv::gui
