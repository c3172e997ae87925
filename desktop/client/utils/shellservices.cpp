/*
 * Forwards requests to one globally registered shell, or logs their text as an error when there is
 * none.
 */
#include "desktop/client/utils/shellservices.h"

#include "foundation/debug/logging.h"

#include <atomic>

namespace qv::desktop {

namespace {
std::atomic<IShellServices*> gServices{nullptr};
}

void SetShellServices(IShellServices* aServices) { gServices = aServices; }
IShellServices* ShellServices() { return gServices; }

void ShowMessageBox(const std::string& aText, TMessageIcon aIcon) {
  // The pointer is loaded once, so the test and the call use the same object even if it is
  // replaced in between. The installer keeps that object alive for the call.
  if (IShellServices* services = gServices)
    services->ShowMessageBox(aText, aIcon);
  else
    TLogCollector::LogError("Message box without a shell: %s", {aText});
}

void RunShellAction(const std::string& aAction) {
  if (IShellServices* services = gServices)
    services->RunAction(aAction);
  else
    TLogCollector::LogError("Shell action without a shell: %s", {aAction});
}

void ShowShellOptions(const std::string& aPage) {
  if (IShellServices* services = gServices)
    services->ShowOptions(aPage);
  else
    TLogCollector::LogError("Options dialog without a shell: %s", {aPage});
}

} // namespace qv::desktop
