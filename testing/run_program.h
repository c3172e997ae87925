#pragma once
#include <string>
#include <vector>

namespace qv::testing {

// Runs a program with an argument vector (argv[0] searched on PATH, no
// shell) and returns what it printed on standard output. aExitCode receives
// its exit code (-1 when it did not exit normally); without it, a program
// that fails is a test failure.
std::string RunProgram(const std::vector<std::string>& aArgs, int* aExitCode = nullptr);

} // namespace qv::testing
