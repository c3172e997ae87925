// Prints the machine folders the suite uses on this machine.
#include "platform/paths.h"

#include <iostream>

// Takes no arguments and prints what each path function returns when called here, so the list
// holds for the user and the surroundings the tool is run in.
int main() {
  using namespace qv::platform;
  std::cout << "Quorvane machine layout\n"
            << "  common application data: " << CommonAppDataDir().string() << '\n'
            << "  registry hives:          " << RegistryDir().string() << '\n'
            << "  run-time objects:        " << RuntimeDir().string() << '\n'
            << "  fonts folder:            " << FontsDir().string() << '\n'
            << "  user application data:   " << UserAppDataDir().string() << '\n';
  return 0;
}
