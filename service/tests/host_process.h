#pragma once
// HostProcess is the old name of HostProgram, kept for the tests that use it.
#include "service/tests/host_program.h"
namespace qv::testing { using HostProcess = HostProgram; }
