#pragma once
// Turns a command line handed over by another instance into arguments for
// the main window: blanks separate arguments, double quotes group blanks
// into one (the quotes themselves are dropped).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::module {

enum TCommandLineArgsSource : std::uint8_t { casUnknown, casShell, casOtherInstance, casInternal };

using TProcessArgsEvent = std::function<void(TCommandLineArgsSource aSource, const std::vector<std::string>& aArgs)>;

// Set by the main window while it lives; processed arguments go nowhere
// without it. Called on the thread that processes the arguments.
void SetOnProcessArgs(TProcessArgsEvent aHandler);

class TCommandLineArgsProcessor {
public:
  static std::vector<std::string> Split(std::string_view aCommandLine);
  static void ProcessManually(TCommandLineArgsSource aSource, std::string_view aCommandLine);
};

const char* CommandLineArgsSourceName(TCommandLineArgsSource aSource);

} // namespace qv::module
