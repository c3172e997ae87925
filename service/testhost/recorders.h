#pragma once
// Modules and connectors that only write down what happens to them, for
// tests of the service's lifecycle, in process and in a service program
// built for tests. Each event is one line "<class>.<step>"; a chosen step can
// be made to raise.
#include <string>
#include <vector>

namespace qv::testhost {

// Registers TRecModuleA, TRecModuleB, TRecModuleC (modules, in that order)
// and TRecConnectorX, TRecConnectorY (connectors). The class lists must exist.
void RegisterRecorders();
void UnregisterRecorders();

std::vector<std::string> RecordedEvents();
void ClearRecordedEvents();

// What the recording modules A, B, C and connectors X, Y log from the stop
// on: every step in mirror order of the start.
inline const std::vector<std::string> kStopOrder = {
      "TRecConnectorX.ModulesStopping", "TRecConnectorY.ModulesStopping",
      "TRecModuleC.StopModule", "TRecModuleB.StopModule", "TRecModuleA.StopModule",
      "TRecModuleA.ModulesStopped", "TRecModuleB.ModulesStopped", "TRecModuleC.ModulesStopped",
      "TRecConnectorX.ModulesStopped", "TRecConnectorY.ModulesStopped",
      "TRecConnectorX.ModulesUnloading", "TRecConnectorY.ModulesUnloading",
      "TRecModuleC.UnloadModule", "TRecModuleB.UnloadModule", "TRecModuleA.UnloadModule",
      "TRecConnectorX.ModulesUnloaded", "TRecConnectorY.ModulesUnloaded",
      "TRecModuleC.Free", "TRecModuleB.Free", "TRecModuleA.Free",
      "TRecConnectorY.Stop", "TRecConnectorX.Stop", "TRecConnectorY.Unload", "TRecConnectorX.Unload",
      "TRecConnectorY.Free", "TRecConnectorX.Free"};
// Lines are also appended to this file (empty: none). Read from
// QV_TESTHOST_LOG when the first event is recorded, unless set before.
void SetRecordFile(std::string aPath);
// "<class>.<step>" that raises "<class>.<step> failed"; steps are Create,
// LoadModule, StartModule, StopModule, UnloadModule, ModulesStarted,
// ModulesStopped, Load, Start, Stop, Unload and the connector notifications.
// Read from QV_TESTHOST_FAIL unless set before.
void SetFailingStep(std::string aStep);
// QV_TESTHOST_HOLD="<class>.<step>=<path>": that step waits (up to 60 s)
// until the file <path> exists, so that a test can watch the service in the
// middle of its start or stop.

} // namespace qv::testhost
