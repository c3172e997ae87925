#pragma once
#include <string>
#include <vector>

namespace qv::testing {

// Runs a program (looked up on PATH) with an argument vector, without a
// shell, and returns what it printed on standard output. The test fails when
// the program does not exit with 0.
std::string RunProgram(const std::vector<std::string>& aArgs);

} // namespace qv::testing
