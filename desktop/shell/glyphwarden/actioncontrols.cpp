/*
 * Finds a panel's control and calls the callbacks stored at the same index. RegisterControl grows
 * both vectors together, and the probe and the action both go through IndexOf, so a position in
 * fControls is valid in fCallbacks too.
 */
#include "desktop/shell/glyphwarden/actioncontrols.h"

#include <algorithm>

namespace qv::glyphwarden {

std::ptrdiff_t TActionControls::IndexOf(QObject* aControl) const {
  const auto it = std::find(fControls.begin(), fControls.end(), aControl);
  return it == fControls.end() ? -1 : it - fControls.begin();
}

void TActionControls::RegisterControl(QObject* aControl, TActionCallback aAction, TProbeCallback aProbe) {
  fControls.push_back(aControl);
  fCallbacks.push_back({std::move(aProbe), std::move(aAction)});
}

void TActionControls::UnRegisterControl(QObject*) {}

bool TActionControls::ProbeSupportedActions(QObject* aControl, TCtrlActions& aActions) const {
  const std::ptrdiff_t index = IndexOf(aControl);
  if (index < 0)
    return false;
  aActions = 0;
  // An empty callback is legal here: the control still counts as registered, with no supported
  // actions.
  if (const TProbeCallback& probe = fCallbacks[static_cast<std::size_t>(index)].Probe)
    probe(aControl, aActions);
  return true;
}

void TActionControls::DoSupportedAction(QObject* aControl, TCtrlAction aAction, bool& aHandled) const {
  aHandled = false;
  const std::ptrdiff_t index = IndexOf(aControl);
  if (index < 0)
    return;
  if (const TActionCallback& action = fCallbacks[static_cast<std::size_t>(index)].Action) {
    action(aControl, aAction);
    aHandled = true;
  }
}

} // namespace qv::glyphwarden
