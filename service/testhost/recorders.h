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
