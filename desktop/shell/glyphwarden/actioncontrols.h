#pragma once
// The registry through which panels take part in the shared edit commands
// (cut, copy, paste, delete, ignore, select all, invert selection): a panel
// registers its control with a probe that says which commands it supports
// now and an action that carries one out.
#include <cstdint>
#include <functional>
#include <vector>

class QObject;

namespace qv::glyphwarden {

enum TCtrlAction : std::uint8_t { caCut, caCopy, caPaste, caDelete, caIgnore, caSelectAll, caInvertSel };
// Bit n for action n.
using TCtrlActions = std::uint8_t;
constexpr TCtrlActions ActionBit(TCtrlAction aAction) { return static_cast<TCtrlActions>(1u << aAction); }

using TProbeCallback = std::function<void(QObject* aControl, TCtrlActions& aActions)>;
using TActionCallback = std::function<void(QObject* aControl, TCtrlAction aAction)>;

struct TActionControlRec {
  TProbeCallback Probe;
  TActionCallback Action;
};

class TActionControls {
public:
  // A control registered twice is found at its first entry.
  void RegisterControl(QObject* aControl, TActionCallback aAction, TProbeCallback aProbe);
  // Registered controls stay listed for the life of the registry (they live
  // as long as the main window, which the registry outlives).
  void UnRegisterControl(QObject* aControl);
  // True when the control is registered; the set is then what its probe says.
  bool ProbeSupportedActions(QObject* aControl, TCtrlActions& aActions) const;
  void DoSupportedAction(QObject* aControl, TCtrlAction aAction, bool& aHandled) const;
  std::size_t Count() const { return fControls.size(); }

private:
  std::ptrdiff_t IndexOf(QObject* aControl) const;

  std::vector<QObject*> fControls;
  std::vector<TActionControlRec> fCallbacks;  // parallel to fControls
};

} // namespace qv::glyphwarden
